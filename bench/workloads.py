"""Model-building workloads: the data each interface builds its model from.

Every generator is deterministic (fixed seeds), so all interfaces build the
same model.  SIZES gives three sizes per workload, each about ten times the
previous one in number of nonzeros.
"""
import math
import random

SIZES = {
    "fac": [(8, 8), (20, 16), (50, 24)],          # (G, F): grid size, facilities
    "lqcp": [50, 150, 450],                       # n: grid points per axis
    "pmedian": [30, 100, 300],                    # n: locations (n^2 binaries)
    "transport": [(100, 1000), (1000, 10000), (3000, 100000)],   # (suppliers, customers)
}


def fac(size):
    G, F = size
    return {"G": G, "F": F, "M": 2 * math.sqrt(2.0)}


def lqcp(n):
    m = n
    dx = 1.0 / n
    T = 1.58
    dt = T / n
    return {"n": n, "m": m, "dx": dx, "dt": dt, "h2": dx * dx, "a": 0.001,
            "yt": [0.5 * (1 - (j * dx) ** 2) for j in range(n + 1)]}


def pmedian(n):
    rng = random.Random(7)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    dist = {(i, j): math.hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1])
            for i in range(n) for j in range(n)}
    return {"n": n, "p": max(2, n // 10), "dist": dist}


def transport(size):
    S, D = size
    rng = random.Random(11)
    per_customer = 10
    arcs = {}
    for j in range(D):
        for i in rng.sample(range(S), min(per_customer, S)):
            arcs[(i, j)] = round(1 + 99 * rng.random(), 3)
    demand = [round(1 + 9 * rng.random(), 3) for _ in range(D)]
    total = sum(demand)
    supply = [round(1.5 * total / S, 3) for _ in range(S)]
    return {"S": S, "D": D, "arcs": arcs, "supply": supply, "demand": demand}


LP_KINDS = ("covering", "spread")


def random_lp(rows, cols, per_row=10, seed=2, kind="covering"):
    """(A csr, cost, rhs) of the matrix-built LP: min cost x, A x >= rhs,
    0 <= x <= 10, `per_row` random entries in [1, 2] per row.

    kind "covering": costs in [1, 100], every rhs in [10, 20].  With as many
    rows as columns this is a tight random covering LP whose simplex solve
    runs for minutes at 10**5 rows (its basis fills in as most rows bind).
    kind "spread": the same matrix, costs spread over six decades (10**U(0, 6))
    and rhs in [-10, 20], so a third of the rows hold at x = 0 and the cheap
    columns settle most of the others: at 10**5 x 10**5 HiGHS's dual simplex
    takes about 28,500 iterations and a few seconds on one thread."""
    import numpy as np
    import scipy.sparse as sp
    if kind not in LP_KINDS:
        raise ValueError("kind is one of %s" % (LP_KINDS,))
    rng = np.random.default_rng(seed)
    indices = rng.integers(0, cols, size=rows * per_row).astype(np.int32)
    indptr = np.arange(0, rows * per_row + 1, per_row, dtype=np.int32)
    data = rng.uniform(1.0, 2.0, size=rows * per_row)
    A = sp.csr_matrix((data, indices, indptr), shape=(rows, cols))
    A.sum_duplicates()
    cost, rhs = rng.uniform(1.0, 100.0, size=cols), rng.uniform(10.0, 20.0, size=rows)
    if kind == "spread":
        cost = 10.0 ** rng.uniform(0.0, 6.0, size=cols)
        rhs = rng.uniform(-10.0, 20.0, size=rows)
    return A, cost, rhs


def highs_pass_model(A, cost, rhs):
    """The CSR floor of that LP: a function handing the arrays, made here
    before the clock starts, to a new HiGHS in one passModel call."""
    import numpy as np
    import highspy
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


GENERATORS = {"fac": fac, "lqcp": lqcp, "pmedian": pmedian, "transport": transport}


def size_label(workload, size):
    if workload == "fac":
        return "G=%d,F=%d" % size
    if workload == "transport":
        return "S=%d,D=%d" % size
    return "n=%d" % size
