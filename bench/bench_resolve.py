"""Re-solve loops (not tests: nothing asserts).

- bound change: a 50-variable LP (one covering row per pair of neighbours),
  one variable's upper bound changed before each of many re-solves;
- column generation: a covering LP re-solved after each added column.

Each loop runs through halvexpy and through highspy keeping its own model
(the same HiGHS release), single-threaded and with the default thread
setting; the report shows milliseconds per solve and the ratio.

Run: .venv/bin/python bench/bench_resolve.py [--solves N]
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


def halvexpy_bound_loop(solves, threads):
    cost, rows = lp_data()
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("loop", env)
    if threads:
        m.Params.Threads = threads
    x = [m.addVar(ub=10.0, obj=c) for c in cost]
    for i, j, r in rows:
        m.addConstr(x[i] + x[j] >= r)
    m.optimize()
    objs = []
    t0 = time.perf_counter()
    for k in range(solves):
        x[k % N].UB = 1.0 + (k % 7) * 0.1
        m.optimize()
        objs.append(m.ObjVal)
    t = time.perf_counter() - t0
    m.dispose()
    env.dispose()
    return t / solves, objs


def highspy_bound_loop(solves, threads):
    import highspy
    import numpy as np
    cost, rows = lp_data()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if threads:
        h.setOptionValue("threads", threads)
    inf = highspy.kHighsInf
    h.addCols(N, np.array(cost), np.zeros(N), np.full(N, 10.0), 0, np.array([], dtype=np.int32),
              np.array([], dtype=np.int32), np.array([]))
    for i, j, r in rows:
        h.addRow(r, inf, 2, np.array([i, j], dtype=np.int32), np.array([1.0, 1.0]))
    h.run()
    objs = []
    t0 = time.perf_counter()
    for k in range(solves):
        h.changeColBounds(k % N, 0.0, 1.0 + (k % 7) * 0.1)
        h.run()
        objs.append(h.getInfo().objective_function_value)
    t = time.perf_counter() - t0
    return t / solves, objs


def colgen_columns(count, seed=2):
    rnd = random.Random(seed)
    cols = []
    for _ in range(count):
        rows = rnd.sample(range(N), 3)
        cols.append((1.0 + rnd.random(), rows))
    return cols


def halvexpy_colgen(count, threads):
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("colgen", env)
    if threads:
        m.Params.Threads = threads
    slack = [m.addVar(obj=100.0) for _ in range(N)]
    cons = [m.addConstr(s >= 1.0) for s in slack]
    m.optimize()
    objs = []
    t0 = time.perf_counter()
    for c, rows in colgen_columns(count):
        m.addVar(obj=c, column=hp.Column([1.0] * len(rows), [cons[i] for i in rows]))
        m.optimize()
        objs.append(m.ObjVal)
    t = time.perf_counter() - t0
    m.dispose()
    env.dispose()
    return t / count, objs


def highspy_colgen(count, threads):
    import highspy
    import numpy as np
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if threads:
        h.setOptionValue("threads", threads)
    inf = highspy.kHighsInf
    h.addCols(N, np.full(N, 100.0), np.zeros(N), np.full(N, inf), 0,
              np.array([], dtype=np.int32), np.array([], dtype=np.int32), np.array([]))
    for i in range(N):
        h.addRow(1.0, inf, 1, np.array([i], dtype=np.int32), np.array([1.0]))
    h.run()
    objs = []
    t0 = time.perf_counter()
    for c, rows in colgen_columns(count):
        h.addCol(c, 0.0, inf, len(rows), np.array(rows, dtype=np.int32), np.ones(len(rows)))
        h.run()
        objs.append(h.getInfo().objective_function_value)
    t = time.perf_counter() - t0
    return t / count, objs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--solves", type=int, default=2000)
    ap.add_argument("--columns", type=int, default=500)
    args = ap.parse_args()
    print("%-34s %12s %12s %8s" % ("loop", "halvexpy ms", "highspy ms", "ratio"))
    for name, ours, peer, n in [
        ("bound change", halvexpy_bound_loop, highspy_bound_loop, args.solves),
        ("column generation", halvexpy_colgen, highspy_colgen, args.columns),
    ]:
        for threads, label in [(1, "Threads 1"), (0, "default threads")]:
            a, oa = ours(n, threads)
            try:
                b, ob = peer(n, threads)
            except ImportError:
                b, ob = None, None
            same = "" if ob is None or all(abs(p - q) <= 1e-6 * (1 + abs(q))
                                          for p, q in zip(oa, ob)) else "  (objectives differ!)"
            ratio = "%8.2f" % (a / b) if b else "       -"
            print("%-34s %12.3f %12s %s%s" % ("%s, %s" % (name, label), a * 1e3,
                                            "%.3f" % (b * 1e3) if b else "-", ratio, same))


if __name__ == "__main__":
    main()
