"""Rows of two-dimensional matrix expressions (one LinExpr per element):
every row checked against the element's expression written out by hand."""
import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HVX


@pytest.fixture
def env():
    return hp.Env(params={"OutputFlag": 0})


def terms_of(model, row):
    """The row's terms as {column: coefficient}."""
    expr = model.getRow(row)
    out = {}
    for k in range(expr.size()):
        j = expr.getVar(k).index
        out[j] = out.get(j, 0.0) + expr.getCoeff(k)
    return out


# (build the expression from X (2 x 3) and Y (2), sense, the expected
#  coefficients of X[i, j] and Y[i] and the right-hand side)
CASES = [
    ("link", lambda X, Y: X <= Y[:, None], "<", 1.0, -1.0, 0.0),
    ("repeated", lambda X, Y: X + 2 * X - Y[:, None] + 5 >= 1, ">", 3.0, -1.0, -4.0),
    ("cancelled", lambda X, Y: X - X + Y[:, None] == 2, "=", None, 1.0, 2.0),
    ("scaled", lambda X, Y: 0.5 * Y[:, None] >= X, ">", -1.0, 0.5, 0.0),
]


@pytest.mark.parametrize("name,make,sense,cx,cy,rhs", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("given", ["", "r"])
def test_rows_match_each_element(env, name, make, sense, cx, cy, rhs, given):
    m = hp.Model(env=env)
    X = m.addMVar((2, 3), ub=1.0)
    Y = m.addMVar(2)
    m.update()
    c = m.addConstr(make(X, Y), name=given)
    m.update()
    assert c.shape == (2, 3) and m.NumConstrs == 6
    for i in range(2):
        for j in range(3):
            row = c[i, j].item()
            want = {Y[i].item().index: cy}
            if cx is not None:
                want[X[i, j].item().index] = cx
            got = terms_of(m, row)
            assert got == pytest.approx(want)
            assert row.Sense == sense and row.RHS == rhs
            assert row.ConstrName == ("r[%d,%d]" % (i, j) if given else "R%d" % row.index)
    # The rows in the order of the elements, right after the earlier rows.
    assert [c[i, j].item().index for i in range(2) for j in range(3)] == list(range(6))


def test_rows_solve_like_the_elementwise_model(env):
    """A small facility model with link rows X <= Y[:, None]: the same optimum
    as the link rows added one by one."""
    cost = np.array([[1.0, 4.0, 6.0], [5.0, 2.0, 1.0]])
    opening = np.array([3.0, 4.0])
    objs = []
    for matrix in (True, False):
        m = hp.Model(env=env)
        X = m.addMVar((2, 3), ub=1.0, obj=cost)
        Y = m.addMVar(2, vtype=HVX.BINARY, obj=opening)
        m.addConstr(X.sum(axis=0) == 1)
        if matrix:
            m.addConstr(X <= Y[:, None])
        else:
            for i in range(2):
                for j in range(3):
                    m.addLConstr(X[i, j].item() - Y[i].item(), HVX.LESS_EQUAL, 0.0)
        m.optimize()
        x, y = X.X, Y.X
        assert np.all(x <= y[:, None] + 1e-9) and np.allclose(x.sum(axis=0), 1.0)
        assert m.ObjVal == pytest.approx((cost * x).sum() + opening @ y)
        objs.append(m.ObjVal)
    # By enumeration of the open sets: {0}: 3+11, {1}: 4+8, both: 7+1+2+1.
    assert objs[0] == pytest.approx(11.0) and objs[1] == pytest.approx(11.0)


def test_foreign_variable_keeps_the_rows_before_it(env):
    m, other = hp.Model(env=env), hp.Model(env=env)
    X = m.addMVar((2, 3))
    Y = m.addMVar(2)
    Z = other.addMVar((2, 3))
    m.update()
    other.update()
    elements = (X - Y[:, None])._learr.copy()
    elements[1, 1] = elements[1, 1] + Z[1, 1].item()
    with pytest.raises(hp.HalvexError, match="Variable not in model"):
        m.addConstr(hp.MLinExpr(elements) <= 0)
    m.update()
    assert m.NumConstrs == 4
