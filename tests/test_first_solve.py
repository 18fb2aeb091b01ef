"""A model's first solve hands HiGHS the matrix column by column, made from
the model's rows; a large matrix is made by another path than a small one.
Either way HiGHS must hold the model's own matrix.  With every variable
fixed at a point x* and every row an equality A x = A x*, any entry HiGHS
holds in the wrong row or column, or with the wrong value, leaves it with
rows that x* does not meet: the model turns infeasible."""
import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp


def skewed_matrix(rows, cols, nnz, seed):
    """A fifth of the entries in a few dense columns, every tenth column
    without any, repeated positions summed; and a point x* in [1, 9]."""
    rng = np.random.default_rng(seed)
    dense = rng.choice(cols, size=min(5, cols), replace=False)
    spread = np.setdiff1d(np.arange(cols), np.arange(0, cols, 10))
    n_dense = nnz // 5
    col = np.concatenate([rng.choice(dense, size=n_dense),
                          rng.choice(spread, size=nnz - n_dense)])
    row = rng.integers(0, rows, size=nnz)
    A = sp.csr_matrix((rng.uniform(1.0, 2.0, size=nnz), (row, col)), shape=(rows, cols))
    A.sum_duplicates()
    return A, rng.uniform(1.0, 9.0, size=cols), rng.uniform(-1.0, 1.0, size=cols)


def fixed_model(env, A, point, cost):
    m = hp.Model("first", env)
    x = m.addMVar(A.shape[1], lb=point, ub=point, obj=cost)
    rows = m.addMConstr(A, x, "=", A @ point)
    return m, x, rows


# (rows, columns, entries): the small one is scattered straight from the rows,
# the others through runs of columns (wide, tall, with a partly filled last run).
SHAPES = [(300, 400, 3000), (2000, 50000, 200000), (40000, 3000, 250000),
          (7001, 9999, 120001)]


@pytest.mark.parametrize("rows, cols, nnz", SHAPES)
def test_first_solve_hands_over_the_model_matrix(env, rows, cols, nnz):
    A, point, cost = skewed_matrix(rows, cols, nnz, seed=rows + cols)
    m, x, _ = fixed_model(env, A, point, cost)
    m.optimize()
    assert m.Status == hp.HVX.OPTIMAL
    assert np.allclose(x.X, point, rtol=0, atol=1e-12)
    assert m.ObjVal == pytest.approx(cost @ point, rel=1e-9)


def test_resolve_after_first_solve_of_large_matrix(env):
    """The first solve's problem is what the kept instance compares the next
    one with: a re-solve after changes matches a solve from scratch."""
    A, point, cost = skewed_matrix(3000, 20000, 150000, seed=5)
    m, x, con = fixed_model(env, A, point, cost)
    m.optimize()
    assert m.Status == hp.HVX.OPTIMAL
    v, rows = x.tolist(), con.tolist()
    j = int(A[0].indices[0])   # a column with an entry in row 0
    m.chgCoeff(rows[0], v[j], float(A[0, j]) + 1.0)
    rows[0].RHS = float((A[0] @ point)[0] + point[j])
    free = int(A[1].indices[0])
    v[free].LB, v[free].UB, v[free].Obj = 0.0, 10.0, -5.0
    m.addConstr(v[1] + v[2] <= point[1] + point[2] + 0.5)
    m.optimize()
    c = m.copy()
    c.optimize()
    assert m.Status == c.Status == hp.HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(c.ObjVal, rel=1e-9)
    assert m.ObjVal == pytest.approx(cost @ point + (-5.0 - cost[free]) * point[free], rel=1e-9)
    c.dispose()
