"""What the check behind an infeasible verdict costs (not a test: nothing
asserts).

An LP that presolve calls infeasible is solved again without presolve; a MIP
has its relaxation solved without presolve.  The figures are milliseconds
(best of --reps) of: a solve of an infeasible transport model (supply short
of demand) as LP and as MIP, a feasible MIP ending optimal (which the check
leaves alone), and computeIIS on a smaller infeasible LP (its deletion
filter solves many infeasible LPs).  Run it under two builds in turn, e.g.
with PYTHONPATH pointing at the build before, and compare the lines.

Run: .venv/bin/python bench/bench_unbounded_guard.py [--n N] [--reps R]
"""
import argparse
import time

import halvexpy as hp
from halvexpy import HVX


def transport(n, integer, short):
    m = hp.Model("t")
    m.Params.OutputFlag = 0
    vt = HVX.INTEGER if integer else HVX.CONTINUOUS
    x = [[m.addVar(vtype=vt, obj=1 + (i * 7 + j * 13) % 17) for j in range(n)] for i in range(n)]
    for i in range(n):
        m.addConstr(hp.quicksum(x[i]) <= 10 - short)
    for j in range(n):
        m.addConstr(hp.quicksum(x[i][j] for i in range(n)) >= 10)
    m.update()
    return m


def best_ms(m, reps, run):
    best = float("inf")
    for _ in range(reps):
        m.reset()
        t = time.perf_counter()
        run(m)
        best = min(best, time.perf_counter() - t)
    return 1000 * best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=60)
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    for label, n, integer, short, run in [
            ("infeasible LP", a.n, False, 1, hp.Model.optimize),
            ("infeasible MIP", a.n, True, 1, hp.Model.optimize),
            ("optimal MIP", a.n, True, 0, hp.Model.optimize),
            ("computeIIS, LP", a.n // 4, False, 1, hp.Model.computeIIS)]:
        m = transport(n, integer, short)
        print(f"| {label} {n}x{n} | {best_ms(m, a.reps, run):.2f} |")


if __name__ == "__main__":
    main()
