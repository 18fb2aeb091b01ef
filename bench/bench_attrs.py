"""Attribute reads (not tests: nothing asserts).

Targets: a single read of a solution value (`v.X`) under 0.5 us; a list
read of 10**6 values (`Model.getAttr("X", vars)`) under 0.1 s; converting a
list of 10**5 variables with `np.array` under 0.05 s; `setParam` with an
unknown name fast.  Each figure is the best of a few runs.

Run: .venv/bin/python bench/bench_attrs.py [--n N]
"""
import argparse

import halvexpy as hp
from timing import best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=10 ** 6)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    n, rep = args.n, args.repeat
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("reads", env)
    x = m.addVars(n, ub=1.0, obj=1.0)
    m.optimize()
    vs = list(x.values())
    c = m.addConstr(vs[0] + vs[1] >= 1)
    m.optimize()

    rows = []

    def loop_x():
        for v in vs:
            v.X

    rows.append(("v.X, per read (us)", best(loop_x, rep) / n * 1e6, 0.5))
    rows.append(("c.Pi, per read (us)",
                 best(lambda: [c.Pi for _ in range(10 ** 5)], rep) / 1e5 * 1e6, None))
    rows.append(("getAttr('X', list of %d) (s)" % n, best(lambda: m.getAttr("X", vs), rep), 0.1))
    rows.append(("getAttr('X', tupledict of %d) (s)" % n,
                 best(lambda: m.getAttr("X", x), rep), None))
    rows.append(("getAttr('X') of the model (s)", best(lambda: m.getAttr("X"), rep), None))
    try:
        import numpy as np
        k = min(n, 10 ** 5)
        few = vs[:k]
        rows.append(("np.array of %d variables (s)" % k, best(lambda: np.array(few), rep), 0.05))
    except ImportError:
        pass

    def unknown_params():
        for _ in range(1000):
            try:
                m.setParam("NoSuchParameter", 1)
            except hp.HalvexError:
                pass

    rows.append(("setParam, unknown name (us)", best(unknown_params, rep) / 1000 * 1e6, None))
    print("%-44s %12s %10s" % ("read", "figure", "target"))
    for name, value, target in rows:
        print("%-44s %12.4f %10s" % (name, value, "" if target is None else target))
    m.dispose()
    env.dispose()


if __name__ == "__main__":
    main()
