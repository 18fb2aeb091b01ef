"""The floor: the model as prebuilt column-wise arrays passed to HiGHS in one passModel call.

Only the hand-over is timed; the arrays are built beforehand by prepare().
"""
import numpy as np
import highspy

from . import Unsupported, by_end

INF = highspy.kHighsInf


def prepare(workload, d):
    """Column-wise arrays for the workload (not timed)."""
    if workload == "fac":
        raise Unsupported("HiGHS takes no quadratic constraints")
    if workload == "lqcp":
        raise Unsupported("the floor covers linear workloads")
    cols_lb, cols_ub, cost, integ, rows = [], [], [], [], []
    if workload == "pmedian":
        n, p, dist = d["n"], d["p"], d["dist"]
        X = lambda i, j: i * n + j
        Y = lambda j: n * n + j
        cols_lb = [0.0] * (n * n + n)
        cols_ub = [1.0] * (n * n + n)
        cost = [dist[i, j] for i in range(n) for j in range(n)] + [0.0] * n
        integ = [1] * (n * n + n)
        for i in range(n):
            rows.append(([X(i, j) for j in range(n)], [1.0] * n, 1.0, 1.0))
        for i in range(n):
            for j in range(n):
                rows.append(([X(i, j), Y(j)], [1.0, -1.0], -INF, 0.0))
        rows.append(([Y(j) for j in range(n)], [1.0] * n, p, p))
    elif workload == "transport":
        keys = list(d["arcs"].keys())
        pos = {k: c for c, k in enumerate(keys)}
        cols_lb = [0.0] * len(keys)
        cols_ub = [INF] * len(keys)
        cost = [d["arcs"][k] for k in keys]
        integ = [0] * len(keys)
        out, into = by_end(d, pos.items())
        for i, cs in out.items():
            rows.append((cs, [1.0] * len(cs), -INF, d["supply"][i]))
        for j, cs in into.items():
            rows.append((cs, [1.0] * len(cs), d["demand"][j], INF))
    ncols = len(cost)
    counts = np.zeros(ncols + 1, dtype=np.int32)
    for idx, _, _, _ in rows:
        for c in idx:
            counts[c + 1] += 1
    start = np.cumsum(counts).astype(np.int32)
    fill = start[:-1].copy()
    index = np.empty(start[-1], dtype=np.int32)
    value = np.empty(start[-1], dtype=np.float64)
    for r, (idx, val, _, _) in enumerate(rows):
        for c, v in zip(idx, val):
            index[fill[c]] = r
            value[fill[c]] = v
            fill[c] += 1
    lp = highspy.HighsLp()
    lp.num_col_ = ncols
    lp.num_row_ = len(rows)
    lp.col_cost_ = np.array(cost)
    lp.col_lower_ = np.array(cols_lb)
    lp.col_upper_ = np.array(cols_ub)
    lp.row_lower_ = np.array([r[2] for r in rows])
    lp.row_upper_ = np.array([r[3] for r in rows])
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = start
    lp.a_matrix_.index_ = index
    lp.a_matrix_.value_ = value
    if any(integ):
        lp.integrality_ = [highspy.HighsVarType.kInteger if t else highspy.HighsVarType.kContinuous
                           for t in integ]
    return lp


def hand_over(lp):
    h = highspy.Highs()
    h.silent()
    h.passModel(lp)
    return h
