"""Dense transportation LP built the idiomatic way, against linopy's
whole-array build (not tests: nothing asserts).

n suppliers and n customers, every pair an arc (n*n variables, 2n rows):
halvexpy with `addVars(range(n), range(n))`, `addConstrs` over
`x.sum(i, '*')` and `x.sum('*', j)` and the objective `x.prod(cost)`, ended
by `update()`; linopy with one variable array over (i, j), the row sums over
each axis and `(cost * x).sum()`, ended by `to_highspy()` (the solver holds
the model, as everywhere in bench/).  The data (a cost dict for halvexpy, a
cost array for linopy) is made before the clock starts.  Each (interface,
size) runs in a fresh process; the figure is the median of the repeats.

Run: .venv/bin/python bench/bench_dense_transport.py [--sizes 1000,2000] [--repeats 3]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

from timing import build_times


def data(n):
    import numpy as np
    rng = np.random.default_rng(5)
    cost = np.round(1 + 99 * rng.random((n, n)), 3)
    demand = np.round(1 + 9 * rng.random(n), 3)
    supply = np.full(n, round(1.5 * demand.sum() / n, 3))
    return cost, supply, demand


def build_halvexpy(n, cost, supply, demand):
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0})
    rows = cost.tolist()
    c = {(i, j): rows[i][j] for i in range(n) for j in range(n)}
    sup, dem = supply.tolist(), demand.tolist()

    def build():
        m = hp.Model("dense", env)
        x = m.addVars(range(n), range(n), name="x")
        m.addConstrs((x.sum(i, "*") <= sup[i] for i in range(n)), name="supply")
        m.addConstrs((x.sum("*", j) >= dem[j] for j in range(n)), name="demand")
        m.setObjective(x.prod(c))
        m.update()
        return m
    return build


def build_linopy(n, cost, supply, demand):
    import linopy
    import pandas as pd
    import xarray as xr
    I = pd.RangeIndex(n, name="i")
    J = pd.RangeIndex(n, name="j")
    C = xr.DataArray(cost, coords=[I, J])
    S = xr.DataArray(supply, coords=[I])
    D = xr.DataArray(demand, coords=[J])

    def build():
        m = linopy.Model()
        x = m.add_variables(lower=0, coords=[I, J], name="x")
        m.add_constraints(x.sum("j") <= S, name="supply")
        m.add_constraints(x.sum("i") >= D, name="demand")
        m.add_objective((C * x).sum())
        return m.to_highspy()
    return build


BUILDERS = {"halvexpy": build_halvexpy, "linopy": build_linopy}


def worker(name, n, repeats):
    cost, supply, demand = data(n)
    build = BUILDERS[name](n, cost, supply, demand)

    def drop(model):
        if hasattr(model, "dispose"):
            model.dispose()
    return build_times(build, repeats, drop)


def run(sizes=(1000, 2000), repeats=3, timeout=1800):
    """One row per size: median seconds per interface and the ratio."""
    rows = []
    for n in sizes:
        row = {"n": n, "arcs": n * n}
        for name in BUILDERS:
            cmd = [sys.executable, os.path.abspath(__file__), "--worker", name, str(n),
                   str(repeats if n * n <= 10 ** 6 else max(1, repeats - 1))]
            try:
                p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
                times = json.loads(p.stdout.strip().splitlines()[-1])
                row[name] = statistics.median(times)
            except (subprocess.TimeoutExpired, ValueError, IndexError) as e:
                row[name + "_note"] = "%s: %s" % (type(e).__name__, str(e)[:100])
        if row.get("halvexpy") and row.get("linopy"):
            row["ratio"] = row["halvexpy"] / row["linopy"]
        rows.append(row)
        print("dense transport %d x %d (%d arcs): halvexpy %s  linopy %s  ratio %s" % (
            n, n, n * n, "%.2f s" % row["halvexpy"] if "halvexpy" in row else row.get("halvexpy_note"),
            "%.2f s" % row["linopy"] if "linopy" in row else row.get("linopy_note"),
            "%.2f" % row["ratio"] if "ratio" in row else "-"), flush=True)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,2000")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--worker", nargs=3)
    args = ap.parse_args()
    if args.worker:
        name, n, repeats = args.worker
        print(json.dumps(worker(name, int(n), int(repeats))))
        return
    run([int(s) for s in args.sizes.split(",")], args.repeats)


if __name__ == "__main__":
    main()
