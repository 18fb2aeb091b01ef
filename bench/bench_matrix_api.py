"""Micro-benchmarks of the model's matrix API (not tests: nothing asserts).

Targets: addMConstr with a 10**5-row sparse matrix of 10**6 nonzeros under
0.5 s; setMObjective with a 10**4 x 10**4 sparse Q of 10**5 nonzeros under
0.2 s; an LP built with the matrix API (addMVar, addMConstr, update) within
1.5 times the CSR floor, HiGHS taking the same arrays in one passModel call.

Run: .venv/bin/python bench/bench_matrix_api.py
"""
import halvexpy
from timing import best, print_rows
from workloads import highs_pass_model, random_lp


def matrix_lp(np, A, cost, rhs):
    m = halvexpy.Model(env=ENV)
    x = m.addMVar(A.shape[1], ub=10.0, obj=cost)
    m.addMConstr(A, x, ">", rhs)
    m.update()
    return m


ENV = None


def main():
    global ENV
    if not hasattr(halvexpy.Model, "addMConstr"):
        print("halvexpy binds no Model.addMConstr yet; nothing to measure")
        return
    import numpy as np
    import scipy.sparse as sp
    ENV = halvexpy.Env(params={"OutputFlag": 0})

    rows = []
    A, cost, rhs = random_lp(10 ** 5, 10 ** 5, seed=1)
    m = halvexpy.Model(env=ENV)
    x = m.addMVar(10 ** 5)
    m.update()

    def add_rows():
        m.addMConstr(A, x, "<", rhs)
    rows.append(("addMConstr, 1e5 rows, 1e6 nonzeros", best(add_rows, 3), 0.5))
    rows.append(("addConstr(A @ x <= b), the same rows", best(lambda: m.addConstr(A @ x <= rhs), 3),
                 0.5))
    rows.append(("update after 6 x 1e5 rows", best(m.update, 1), None))
    m.dispose()

    m = halvexpy.Model(env=ENV)
    y = m.addMVar(10 ** 4)
    m.update()
    Q = sp.random(10 ** 4, 10 ** 4, density=1e-3, format="coo", random_state=3)
    c = np.ones(10 ** 4)
    rows.append(("setMObjective, Q 1e4 x 1e4, 1e5 nonzeros",
                 best(lambda: m.setMObjective(Q, c, 0.0, y, y, y), 5), 0.2))
    rev = y[::-1]
    rows.append(("  the same with decreasing operands (merged)",
                 best(lambda: m.setMObjective(Q, c, 0.0, rev, rev, y), 5), None))
    m.dispose()

    try:
        import highspy
    except ImportError:
        highspy = None
    for size in (10 ** 4, 10 ** 5):
        A, cost, rhs = random_lp(size, size, seed=2)
        built = []
        got = best(lambda: built.append(matrix_lp(np, A, cost, rhs)), 3)
        for m in built:
            m.dispose()
        rows.append(("LP with the matrix API, %g rows, %g nonzeros" % (size, A.nnz), got, None))
        # The same calls over a matrix without entries: what making the
        # variable and constraint handles costs on its own.
        empty = sp.csr_matrix(A.shape)
        built = []
        handles = best(lambda: built.append(matrix_lp(np, empty, cost, rhs)), 3)
        for m in built:
            m.dispose()
        rows.append(("  the same calls without nonzeros (handles and bounds only)", handles, None))
        if highspy is not None:
            floor = best(highs_pass_model(A, cost, rhs), 3)
            rows.append(("  CSR floor (HiGHS passModel), ratio %.2f (target 1.5)" % (got / floor),
                         floor, None))
            rows.append(("  handles alone against the floor, ratio %.2f" % (handles / floor),
                         handles, None))

    print_rows(rows)
    ENV.dispose()


if __name__ == "__main__":
    main()
