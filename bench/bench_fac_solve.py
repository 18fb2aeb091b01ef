"""Facility location with quadratic (second-order cone) distance constraints,
built as workloads.fac builds it and solved end to end.

For each size: halvexpy's solve time, status, objective and bound, and the
same for PySCIPOpt when it is installed (bench/requirements.txt lists it).
Sizes are small (G+1)^2 * F grids: the model is a MISOCP, much harder to
solve than to build.

    python bench/bench_fac_solve.py [--time-limit 60] [--sizes 2x2,4x2,4x3,6x3]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import workloads  # noqa: E402
from impl import halvexpy_impl  # noqa: E402

STATUS = {2: "optimal", 9: "time limit"}


def solve_halvexpy(size, limit):
    m = halvexpy_impl.fac(workloads.fac(size))
    m.Params.TimeLimit = limit
    t = time.perf_counter()
    m.optimize()
    took = time.perf_counter() - t
    obj = m.ObjVal if m.SolCount else None
    return took, STATUS.get(m.Status, str(m.Status)), obj, m.ObjBound


def solve_scip(size, limit):
    from impl import scip_impl
    m = scip_impl.fac(workloads.fac(size))
    m.setParam("limits/time", limit)
    t = time.perf_counter()
    m.optimize()
    took = time.perf_counter() - t
    obj = m.getObjVal() if m.getNSols() else None
    return took, m.getStatus(), obj, m.getDualbound()


def fmt(v):
    return "-" if v is None else "%.6f" % v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--time-limit", type=float, default=60.0)
    ap.add_argument("--sizes", default="2x2,4x2,4x3,6x3")
    args = ap.parse_args()
    sizes = [tuple(int(p) for p in s.split("x")) for s in args.sizes.split(",")]
    try:
        import pyscipopt  # noqa: F401
        peers = [("halvexpy", solve_halvexpy), ("pyscipopt", solve_scip)]
    except ImportError:
        peers = [("halvexpy", solve_halvexpy)]
    print("| size | interface | time (s) | status | objective | bound |")
    print("|---|---|---|---|---|---|")
    for size in sizes:
        for name, solve in peers:
            took, status, obj, bound = solve(size, args.time_limit)
            print("| %s | %s | %.2f | %s | %s | %s |" % (workloads.size_label("fac", size), name,
                                                         took, status, fmt(obj), fmt(bound)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
