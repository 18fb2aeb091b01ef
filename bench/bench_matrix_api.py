"""Micro-benchmarks of the model's matrix API (not tests: nothing asserts).

Targets: addMConstr with a 10**5-row sparse matrix of 10**6 nonzeros under
0.5 s; setMObjective with a 10**4 x 10**4 sparse Q of 10**5 nonzeros under
0.2 s; an LP built with the matrix API (addMVar, addMConstr, update) within
1.5 times the CSR floor, HiGHS taking the same arrays in one passModel call.

Run: .venv/bin/python bench/bench_matrix_api.py
"""
import halvexpy
from timing import best, print_rows


def lp_data(np, sp, rows, cols, per_row, seed):
    rng = np.random.default_rng(seed)
    indices = rng.integers(0, cols, size=rows * per_row).astype(np.int32)
    indptr = np.arange(0, rows * per_row + 1, per_row, dtype=np.int32)
    data = rng.uniform(1.0, 2.0, size=rows * per_row)
    A = sp.csr_matrix((data, indices, indptr), shape=(rows, cols))
    A.sum_duplicates()
    return A, rng.uniform(1.0, 100.0, size=cols), rng.uniform(10.0, 20.0, size=rows)


def matrix_lp(np, A, cost, rhs):
    m = halvexpy.Model(env=ENV)
    x = m.addMVar(A.shape[1], ub=10.0, obj=cost)
    m.addMConstr(A, x, ">", rhs)
    m.update()
    return m


def floor_lp(np, highspy, A, cost, rhs):
    csc = A.tocsc()
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = A.shape[1], A.shape[0]
    lp.col_cost_ = cost
    lp.col_lower_ = np.zeros(A.shape[1])
    lp.col_upper_ = np.full(A.shape[1], 10.0)
    lp.row_lower_ = rhs
    lp.row_upper_ = np.full(A.shape[0], highspy.kHighsInf)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = csc.indptr
    lp.a_matrix_.index_ = csc.indices
    lp.a_matrix_.value_ = csc.data

    def hand_over():
        h = highspy.Highs()
        h.silent()
        h.passModel(lp)
        return h
    return hand_over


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
    A, cost, rhs = lp_data(np, sp, 10 ** 5, 10 ** 5, 10, 1)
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
        A, cost, rhs = lp_data(np, sp, size, size, 10, 2)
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
            floor = best(floor_lp(np, highspy, A, cost, rhs), 3)
            rows.append(("  CSR floor (HiGHS passModel), ratio %.2f (target 1.5)" % (got / floor),
                         floor, None))
            rows.append(("  handles alone against the floor, ratio %.2f" % (handles / floor),
                         handles, None))

    print_rows(rows)
    ENV.dispose()


if __name__ == "__main__":
    main()
