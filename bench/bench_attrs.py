"""Attribute reads (not tests: nothing asserts).

Targets: a single read of a solution value (`v.X`) under 0.5 us; a list
read of 10**6 values (`Model.getAttr("X", vars)`) under 0.1 s; converting a
list of 10**5 variables with `np.array` under 0.05 s; `setParam` with an
unknown name fast.  Each figure is the best of a few runs.  The peers'
figures for the same reads (highspy's solution array, PyOptInterface's
get_value, python-mip's v.x) come beside them when those are installed.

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

    def loop_x():
        for v in vs:
            v.X

    out["scalar X, per read"] = best(loop_x, rep) / n
    out["scalar Pi, per read"] = best(lambda: [c.Pi for _ in range(10 ** 5)], rep) / 1e5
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

    def loop_x():
        for v in vs:
            m.get_value(v)

    return {"scalar X, per read": best(loop_x, rep) / n,
            "X of a list": best(lambda: [m.get_value(v) for v in vs], rep)}


def mip_reads(n, rep):
    """python-mip's v.x over n variables (CBC, its default solver)."""
    import mip
    m = mip.Model(sense=mip.MINIMIZE, solver_name=mip.CBC)
    m.verbose = 0
    vs = [m.add_var(lb=0.0, ub=1.0, obj=1.0) for _ in range(n)]
    m.optimize()

    def loop_x():
        for v in vs:
            v.x

    return {"scalar X, per read": best(loop_x, rep) / n,
            "X of a list": best(lambda: [v.x for v in vs], rep)}


TARGETS = {"scalar X, per read": 0.5e-6, "X of a list": 0.1, "np.array of 10**5 variables": 0.05}


def run(n=10 ** 6, rep=3):
    """One row per read: seconds for halvexpy and each installed peer."""
    ours = halvexpy_reads(n, rep)
    peers = {}
    for name, fn in [("highspy", highspy_reads), ("poi", poi_reads), ("mip", mip_reads)]:
        try:
            peers[name] = fn(n, rep)
        except ImportError:
            pass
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
    print("%-30s %12s %12s %12s %12s %8s %10s" % ("read (s)", "halvexpy", "highspy",
                                                  "PyOptInterf.", "python-mip", "ratio", "target"))
    for r in rows:
        cell = lambda k: "%12.3g" % r[k] if k in r else "%12s" % "-"
        print("%-30s %s %s %s %s %8s %10s" % (r["read"], cell("halvexpy"), cell("highspy"),
                                             cell("poi"), cell("mip"),
                                          "%.2f" % r["ratio"] if "ratio" in r else "-",
                                          r["target"] or ""))


if __name__ == "__main__":
    main()
