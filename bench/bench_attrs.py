"""Attribute reads (not tests: nothing asserts).

Targets: a single read of a solution value (`v.X`) under 0.5 us; a list
read of 10**6 values (`Model.getAttr("X", vars)`) under 0.1 s; converting a
list of 10**5 variables with `np.array` under 0.05 s; `setParam` with an
unknown name fast.  Each figure is the best of a few runs.  The peers'
figures for the same reads (highspy's solution array, PyOptInterface's
get_value, python-mip's v.x) come beside them when those are installed.

Single reads (`v.X`, `v.RC`, `c.Pi`, ...) are timed in interleaved rounds
beside PyOptInterface's `get_value` and python-mip's `v.x` loops, in one
process, after a solve and in the first loop after a re-solve.

Run: .venv/bin/python bench/bench_attrs.py [--n N]
"""
import argparse

import halvexpy as hp
from timing import best


def halvexpy_reads(n, rep):
    """{read: seconds} for halvexpy on an LP of n variables."""
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("reads", env)
    x = m.addVars(n, ub=1.0, obj=1.0)
    m.optimize()
    vs = list(x.values())
    c = m.addConstr(vs[0] + vs[1] >= 1)
    m.optimize()
    out = {}
    out["X of a list"] = best(lambda: m.getAttr("X", vs), rep)
    out["X of a tupledict"] = best(lambda: m.getAttr("X", x), rep)
    out["X of the model"] = best(lambda: m.getAttr("X"), rep)
    try:
        import numpy as np
        few = vs[:10 ** 5]
        out["np.array of 10**5 variables"] = best(lambda: np.array(few), rep)
    except ImportError:
        pass

    def unknown_params():
        for _ in range(1000):
            try:
                m.setParam("NoSuchParameter", 1)
            except hp.HalvexError:
                pass

    out["setParam, unknown name"] = best(unknown_params, rep) / 1000
    m.dispose()
    env.dispose()
    return out


def highspy_reads(n, rep):
    import highspy
    import numpy as np
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    none_i = np.array([], dtype=np.int32)
    h.addCols(n, np.ones(n), np.zeros(n), np.ones(n), 0, none_i, none_i, np.array([]))
    h.run()
    return {"X of a list": best(lambda: list(h.getSolution().col_value), rep)}


def poi_reads(n, rep):
    import pyoptinterface as poi
    from pyoptinterface import highs
    highs.autoload_library()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    vs = [m.add_variable(lb=0.0, ub=1.0) for _ in range(n)]
    m.set_objective(poi.quicksum(vs), poi.ObjectiveSense.Minimize)
    m.optimize()
    return {"X of a list": best(lambda: [m.get_value(v) for v in vs], rep)}


def mip_reads(n, rep):
    """python-mip's v.x over n variables (CBC, its default solver)."""
    import mip
    m = mip.Model(sense=mip.MINIMIZE, solver_name=mip.CBC)
    m.verbose = 0
    vs = [m.add_var(lb=0.0, ub=1.0, obj=1.0) for _ in range(n)]
    m.optimize()
    return {"X of a list": best(lambda: [v.x for v in vs], rep)}


# ---------------------------------------------------------------- scalar reads, interleaved
#
# One model per interface, all in this process; each round times every
# interface's loop in turn (the order rotating from round to round), so that
# the load of a shared machine falls on all of them alike.  A read's figure
# is the shortest round.  "after a re-solve" rows time the first loop after
# an (untimed) optimize of the unchanged model: the loop a user runs once per
# solve.


def halvexpy_scalar(n):
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("reads", env)
    x = m.addVars(n, ub=1.0, obj=1.0)
    vs = list(x.values())
    c = m.addConstr(vs[0] + vs[1] >= 1)
    m.optimize()

    def loop(name):
        def run():
            for v in vs:
                getattr(v, name)
        return run

    def x_loop():
        for v in vs:
            v.X

    def resolve():
        m.optimize()

    def pi_loop():
        for _ in range(n // 10):
            c.Pi

    return {"scalar X, per read": (x_loop, n, None),
            "scalar X, first loop after a re-solve": (x_loop, n, resolve),
            "scalar RC, per read": (loop("RC"), n, None),
            "scalar LB, per read": (loop("LB"), n, None),
            "scalar Obj, per read": (loop("Obj"), n, None),
            "scalar Pi (one row), per read": (pi_loop, n // 10, None),
            # An integer attribute: every read asks the library.
            "scalar VarHintPri, per read": (loop("VarHintPri"), n, None)}


def poi_scalar(n):
    import pyoptinterface as poi
    from pyoptinterface import highs
    highs.autoload_library()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    vs = [m.add_variable(lb=0.0, ub=1.0) for _ in range(n)]
    m.set_objective(poi.quicksum(vs), poi.ObjectiveSense.Minimize)
    m.optimize()

    def x_loop():
        for v in vs:
            m.get_value(v)

    def resolve():
        m.optimize()

    return {"scalar X, per read": (x_loop, n, None),
            "scalar X, first loop after a re-solve": (x_loop, n, resolve)}


def mip_scalar(n):
    import mip
    m = mip.Model(sense=mip.MINIMIZE, solver_name=mip.CBC)
    m.verbose = 0
    vs = [m.add_var(lb=0.0, ub=1.0, obj=1.0) for _ in range(n)]
    c = m.add_constr(vs[0] + vs[1] >= 1)
    m.optimize()

    def loop(name):
        def run():
            for v in vs:
                getattr(v, name)
        return run

    def x_loop():
        for v in vs:
            v.x

    def resolve():
        m.optimize()

    def pi_loop():
        for _ in range(n // 10):
            c.pi

    return {"scalar X, per read": (x_loop, n, None),
            "scalar X, first loop after a re-solve": (x_loop, n, resolve),
            "scalar RC, per read": (loop("rc"), n, None),
            "scalar LB, per read": (loop("lb"), n, None),
            "scalar Obj, per read": (loop("obj"), n, None),
            "scalar Pi (one row), per read": (pi_loop, n // 10, None)}


def scalar_reads(n, rep):
    """{read: {interface: seconds per read}}, timed in interleaved rounds."""
    import gc
    import time
    loops = {"halvexpy": halvexpy_scalar(n)}
    for name, fn in [("poi", poi_scalar), ("mip", mip_scalar)]:
        try:
            loops[name] = fn(n)
        except ImportError:
            pass
    names = list(loops)
    out = {}
    for r in range(rep):
        order = names[r % len(names):] + names[:r % len(names)]
        for read in loops["halvexpy"]:
            for iface in order:
                if read not in loops[iface]:
                    continue
                loop, reads, before = loops[iface][read]
                if before is not None:
                    before()
                gc.collect()
                t0 = time.perf_counter()
                loop()
                t = (time.perf_counter() - t0) / reads
                cell = out.setdefault(read, {})
                cell[iface] = min(cell.get(iface, t), t)
    return out


TARGETS = {"scalar X, per read": 0.5e-6, "X of a list": 0.1, "np.array of 10**5 variables": 0.05}


def run(n=10 ** 6, rep=3):
    """One row per read: seconds for halvexpy and each installed peer."""
    scalar = scalar_reads(n, max(rep, 5))
    ours = {read: got["halvexpy"] for read, got in scalar.items()}
    ours.update(halvexpy_reads(n, rep))
    peers = {}
    for name, fn in [("highspy", highspy_reads), ("poi", poi_reads), ("mip", mip_reads)]:
        try:
            peers[name] = fn(n, rep)
        except ImportError:
            pass
    for read, got in scalar.items():
        for name, t in got.items():
            if name != "halvexpy":
                peers.setdefault(name, {})[read] = t
    rows = []
    for read, t in ours.items():
        row = {"read": read, "halvexpy": t, "target": TARGETS.get(read)}
        for name, got in peers.items():
            if read in got:
                row[name] = got[read]
        best_peer = min((row[k] for k in ("highspy", "poi", "mip") if k in row), default=None)
        if best_peer:
            row["ratio"] = t / best_peer
        rows.append(row)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=10 ** 6)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    rows = run(args.n, args.repeat)
    print("%-40s %12s %12s %12s %12s %8s %10s" % ("read (s)", "halvexpy", "highspy",
                                                  "PyOptInterf.", "python-mip", "ratio", "target"))
    for r in rows:
        cell = lambda k: "%12.3g" % r[k] if k in r else "%12s" % "-"
        print("%-40s %s %s %s %s %8s %10s" % (r["read"], cell("halvexpy"), cell("highspy"),
                                             cell("poi"), cell("mip"),
                                          "%.2f" % r["ratio"] if "ratio" in r else "-",
                                          r["target"] or ""))


if __name__ == "__main__":
    main()
