"""Re-solve loops (not tests: nothing asserts).

- bound change: a 50-variable LP (one covering row per pair of neighbours),
  one variable's upper bound changed before each of many re-solves;
- column generation: a covering LP re-solved after each added column.

Each loop runs through halvexpy, through highspy keeping its own model and
through PyOptInterface (the peers when installed), single-threaded and with
the default thread setting.  The figure is milliseconds per solve; the
ratio is halvexpy's time over highspy's.  Objectives are compared along the
loop.

With --interleaved, both loops of the three interfaces run in one process
in alternating chunks of 50 solves: the fastest chunk of the bound change
is kept, and the mean over all chunks of the column generation (its model
grows); on a loaded machine that compares the three under the same load,
where separate timings drift apart.

Run: .venv/bin/python bench/bench_resolve.py [--solves N] [--columns N]
     .venv/bin/python bench/bench_resolve.py --interleaved [--chunks N]
"""
import argparse
import random
import time

import halvexpy as hp

N = 50


def lp_data(n=N, seed=1):
    rnd = random.Random(seed)
    cost = [1.0 + rnd.random() for _ in range(n)]
    rows = [(i, (i + 1) % n, 1.0 + rnd.random()) for i in range(n)]
    return cost, rows


def new_ub(k):
    return 1.0 + (k % 7) * 0.1


def colgen_columns(count, seed=2):
    rnd = random.Random(seed)
    return [(1.0 + rnd.random(), rnd.sample(range(N), 3)) for _ in range(count)]


def timed_colgen(add, count):
    """Seconds per column of `count` add-and-solve steps, and the objectives."""
    objs = []
    t0 = time.perf_counter()
    for c, rows in colgen_columns(count):
        objs.append(add(c, rows))
    return (time.perf_counter() - t0) / count, objs


# ---------------------------------------------------------------- halvexpy

def _halvexpy_bound_model(threads):
    """The bound-change LP, built and solved once: (env, model, variables)."""
    cost, rows = lp_data()
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("loop", env)
    if threads:
        m.Params.Threads = threads
    x = [m.addVar(ub=10.0, obj=c) for c in cost]
    for i, j, r in rows:
        m.addConstr(x[i] + x[j] >= r)
    m.optimize()
    return env, m, x


def halvexpy_bound_loop(solves, threads):
    env, m, x = _halvexpy_bound_model(threads)
    objs = []
    t0 = time.perf_counter()
    for k in range(solves):
        x[k % N].UB = new_ub(k)
        m.optimize()
        objs.append(m.ObjVal)
    t = time.perf_counter() - t0
    m.dispose()
    env.dispose()
    return t / solves, objs


def _halvexpy_colgen_model(threads):
    """The master of the column-generation loop (a slack per row), solved
    once, and the step that adds one column and solves again."""
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("colgen", env)
    if threads:
        m.Params.Threads = threads
    slack = [m.addVar(obj=100.0) for _ in range(N)]
    cons = [m.addConstr(s >= 1.0) for s in slack]
    m.optimize()

    def add(c, rows):
        m.addVar(obj=c, column=hp.Column([1.0] * len(rows), [cons[i] for i in rows]))
        m.optimize()
        return m.ObjVal
    return env, m, add


def halvexpy_colgen(count, threads):
    env, m, add = _halvexpy_colgen_model(threads)
    out = timed_colgen(add, count)
    m.dispose()
    env.dispose()
    return out


# ---------------------------------------------------------------- highspy

def _highs(threads):
    import highspy
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if threads:
        h.setOptionValue("threads", threads)
    return h, highspy.kHighsInf


def _highspy_bound_model(threads):
    """The bound-change LP, built and solved once."""
    import numpy as np
    cost, rows = lp_data()
    h, inf = _highs(threads)
    none_i, none_d = np.array([], dtype=np.int32), np.array([])
    h.addCols(N, np.array(cost), np.zeros(N), np.full(N, 10.0), 0, none_i, none_i, none_d)
    for i, j, r in rows:
        h.addRow(r, inf, 2, np.array([i, j], dtype=np.int32), np.array([1.0, 1.0]))
    h.run()
    return h


def highspy_bound_loop(solves, threads):
    h = _highspy_bound_model(threads)
    objs = []
    t0 = time.perf_counter()
    for k in range(solves):
        h.changeColBounds(k % N, 0.0, new_ub(k))
        h.run()
        objs.append(h.getInfo().objective_function_value)
    t = time.perf_counter() - t0
    return t / solves, objs


def _highspy_colgen_model(threads):
    """The column-generation master in highspy and its add-and-solve step."""
    import numpy as np
    h, inf = _highs(threads)
    none_i, none_d = np.array([], dtype=np.int32), np.array([])
    h.addCols(N, np.full(N, 100.0), np.zeros(N), np.full(N, inf), 0, none_i, none_i, none_d)
    for i in range(N):
        h.addRow(1.0, inf, 1, np.array([i], dtype=np.int32), np.array([1.0]))
    h.run()

    def add(c, rows):
        h.addCol(c, 0.0, inf, len(rows), np.array(rows, dtype=np.int32), np.ones(len(rows)))
        h.run()
        return h.getInfo().objective_function_value
    return add


def highspy_colgen(count, threads):
    return timed_colgen(_highspy_colgen_model(threads), count)


# ---------------------------------------------------------------- PyOptInterface

def _poi(threads):
    import pyoptinterface as poi
    from pyoptinterface import highs
    highs.autoload_library()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    if threads:
        m.set_raw_parameter("threads", threads)
    return poi, m


def _poi_bound_model(threads):
    """The bound-change LP, built and solved once: (poi, model, variables)."""
    poi, m = _poi(threads)
    cost, rows = lp_data()
    x = [m.add_variable(lb=0.0, ub=10.0) for _ in range(N)]
    for i, j, r in rows:
        m.add_linear_constraint(x[i] + x[j], poi.Geq, r)
    m.set_objective(poi.quicksum(c * v for c, v in zip(cost, x)), poi.ObjectiveSense.Minimize)
    m.optimize()
    return poi, m, x


def poi_bound_loop(solves, threads):
    poi, m, x = _poi_bound_model(threads)
    ub, objval = poi.VariableAttribute.UpperBound, poi.ModelAttribute.ObjectiveValue
    objs = []
    t0 = time.perf_counter()
    for k in range(solves):
        m.set_variable_attribute(x[k % N], ub, new_ub(k))
        m.optimize()
        objs.append(m.get_model_attribute(objval))
    t = time.perf_counter() - t0
    return t / solves, objs


def _poi_colgen_model(threads):
    """The column-generation master in PyOptInterface and its add-and-solve step."""
    poi, m = _poi(threads)
    slack = [m.add_variable(lb=0.0) for _ in range(N)]
    cons = [m.add_linear_constraint(poi.ExprBuilder(s), poi.Geq, 1.0) for s in slack]
    m.set_objective(poi.quicksum(100.0 * s for s in slack), poi.ObjectiveSense.Minimize)
    m.optimize()
    objval = poi.ModelAttribute.ObjectiveValue

    def add(c, rows):
        v = m.add_variable(lb=0.0)
        for i in rows:
            m.set_normalized_coefficient(cons[i], v, 1.0)
        m.set_objective_coefficient(v, c)
        m.optimize()
        return m.get_model_attribute(objval)
    return add


def poi_colgen(count, threads):
    return timed_colgen(_poi_colgen_model(threads), count)


LOOPS = [
    ("bound change", halvexpy_bound_loop, highspy_bound_loop, poi_bound_loop, "solves"),
    ("column generation", halvexpy_colgen, highspy_colgen, poi_colgen, "columns"),
]


# ---------------------------------------------------------------- interleaved

def _bound_steppers(threads):
    """One function per interface: step(k0, n) runs solves k0 .. k0+n-1 of
    the bound-change loop on a model built once."""
    steps = {}
    env, m, x = _halvexpy_bound_model(threads)

    def ours(k0, n):
        for k in range(k0, k0 + n):
            x[k % N].UB = new_ub(k)
            m.optimize()
            m.ObjVal
    steps["halvexpy"] = ours
    try:
        h = _highspy_bound_model(threads)

        def highs_step(k0, n):
            for k in range(k0, k0 + n):
                h.changeColBounds(k % N, 0.0, new_ub(k))
                h.run()
                h.getInfo().objective_function_value
        steps["highspy"] = highs_step
    except ImportError:
        pass
    try:
        poi, pm, px = _poi_bound_model(threads)
        ub, objval = poi.VariableAttribute.UpperBound, poi.ModelAttribute.ObjectiveValue

        def poi_step(k0, n):
            for k in range(k0, k0 + n):
                pm.set_variable_attribute(px[k % N], ub, new_ub(k))
                pm.optimize()
                pm.get_model_attribute(objval)
        steps["poi"] = poi_step
    except ImportError:
        pass
    return steps


def _colgen_steppers(threads, count):
    """One function per interface: step(k0, n) adds columns k0 .. k0+n-1 of
    the column-generation loop, each followed by a solve."""
    cols = colgen_columns(count)

    def stepper(add):
        def step(k0, n):
            for c, rows in cols[k0:k0 + n]:
                add(c, rows)
        return step

    steps = {"halvexpy": stepper(_halvexpy_colgen_model(threads)[2])}
    for name, model in (("highspy", _highspy_colgen_model), ("poi", _poi_colgen_model)):
        try:
            steps[name] = stepper(model(threads))
        except ImportError:
            pass
    return steps


def run_interleaved(chunks=40, size=50):
    """Per loop and thread setting, us per solve of each interface: for the
    bound change the fastest chunk, for column generation (whose model grows
    from chunk to chunk) the mean over all chunks, each chunk run by the
    interfaces one after the other."""
    out = []
    for threads, label in [(1, "Threads 1"), (0, "default threads")]:
        for loop, make, keep_best in [("bound change", lambda t: _bound_steppers(t), True),
                                      ("column generation",
                                       lambda t: _colgen_steppers(t, chunks * size), False)]:
            steps = make(threads)
            best = {name: float("inf") for name in steps}
            total = {name: 0.0 for name in steps}
            for c in range(chunks):
                for name, step in steps.items():
                    t0 = time.perf_counter()
                    step(c * size, size)
                    t = (time.perf_counter() - t0) / size
                    best[name] = min(best[name], t)
                    total[name] += t / chunks
            figures = best if keep_best else total
            out.append(("%s, %s" % (loop, label), {k: v * 1e6 for k, v in figures.items()}))
    return out


def same(a, b):
    return b is None or all(abs(p - q) <= 1e-6 * (1 + abs(q)) for p, q in zip(a, b))


def run(solves=2000, columns=500):
    """One row per (loop, thread setting): ms per solve of each interface."""
    rows = []
    for name, ours, highs_fn, poi_fn, what in LOOPS:
        n = solves if what == "solves" else columns
        for threads, label in [(1, "Threads 1"), (0, "default threads")]:
            row = {"loop": name, "threads": label}
            a, oa = ours(n, threads)
            row["halvexpy"] = a * 1e3
            for peer, fn in [("highspy", highs_fn), ("poi", poi_fn)]:
                try:
                    b, ob = fn(n, threads)
                except ImportError:
                    continue
                except Exception as e:  # a peer failing must not stop the run
                    row[peer + "_note"] = "%s: %s" % (type(e).__name__, e)
                    continue
                row[peer] = b * 1e3
                if not same(oa, ob):
                    row[peer + "_note"] = "objectives differ"
            if row.get("highspy"):
                row["ratio"] = row["halvexpy"] / row["highspy"]
            rows.append(row)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--solves", type=int, default=2000)
    ap.add_argument("--columns", type=int, default=500)
    ap.add_argument("--interleaved", action="store_true")
    ap.add_argument("--chunks", type=int, default=40)
    args = ap.parse_args()
    if args.interleaved:
        print("%-36s %10s %10s %10s %8s %8s" % ("us per solve", "halvexpy", "highspy",
                                                "PyOptInt.", "/highs", "/poi"))
        for label, b in run_interleaved(args.chunks):
            h, p = b.get("highspy"), b.get("poi")
            print("%-36s %10.1f %10s %10s %8s %8s" % (
                label, b["halvexpy"], "%.1f" % h if h else "-", "%.1f" % p if p else "-",
                "%.2f" % (b["halvexpy"] / h) if h else "-", "%.2f" % (b["halvexpy"] / p) if p else "-"))
        return
    rows = run(args.solves, args.columns)
    print("%-36s %12s %12s %12s %8s" % ("loop (ms per solve)", "halvexpy", "highspy",
                                          "PyOptInterf.", "ratio"))
    for r in rows:
        cell = lambda k: "%12.3f" % r[k] if k in r else "%12s" % "-"
        print("%-36s %s %s %s %8s %s" % ("%s, %s" % (r["loop"], r["threads"]), cell("halvexpy"),
                                        cell("highspy"), cell("poi"),
                                        "%.2f" % r["ratio"] if "ratio" in r else "-",
                                        " ".join(r.get(k, "") for k in ("highspy_note", "poi_note"))))


if __name__ == "__main__":
    main()
