"""Rows of two-dimensional matrix expressions (one LinExpr per element):
every row checked against the element's expression written out by hand."""
import math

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


# (the rows from X (2 x 3) and Y (2), the variables of element (a, b) as
#  (i, j) of X and i of Y)
VISITS = [
    ("in order", lambda X, Y: X <= Y[:, None], lambda a, b: ((a, b), a)),
    ("reversed", lambda X, Y: X[:, ::-1] <= Y[:, None], lambda a, b: ((a, 2 - b), a)),
    ("transposed", lambda X, Y: X.T <= Y[None, :], lambda a, b: ((b, a), b)),
    ("repeated", lambda X, Y: X[:, [0, 0, 1]] <= Y[:, None], lambda a, b: ((a, [0, 0, 1][b]), a)),
]


@pytest.mark.parametrize("name,make,at", VISITS, ids=[v[0] for v in VISITS])
@pytest.mark.parametrize("x_last", [False, True])
@pytest.mark.parametrize("update_first", [False, True])
def test_rows_visiting_the_variables_in_any_order(env, name, make, at, x_last, update_first):
    """Each row's columns are its element's variables, whichever matrix
    variable was made last and in whatever order the rows visit it."""
    m = hp.Model(env=env)
    if x_last:
        Y = m.addMVar(2)
        X = m.addMVar((2, 3))
    else:
        X = m.addMVar((2, 3))
        Y = m.addMVar(2)
    if update_first:
        m.update()
    c = m.addConstr(make(X, Y))
    m.update()
    for a, b in np.ndindex(c.shape):
        (i, j), k = at(a, b)
        want = {X[i, j].item().index: 1.0, Y[k].item().index: -1.0}
        assert terms_of(m, c[a, b].item()) == want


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


# (shape of the left and of the right matrix variable, both sides of the
#  operator with NumPy's broadcasting)
PAIR_SHAPES = [
    ((2, 3), (2, 1)),
    ((2, 3), (3,)),
    ((2, 3), (2, 3)),
    ((2, 3), ()),
    ((2, 1), (2, 3)),
    ((3,), (2, 3)),
    ((2, 1), (1, 3)),
    ((2, 2, 3), (2, 3)),
    ((2, 0, 3), (3,)),
]


def handles(V):
    """The variables of a matrix variable as an object array of its shape."""
    out = np.empty(V.shape, dtype=object)
    for idx in np.ndindex(V.shape):
        out[idx] = V[idx].item() if idx else V.item()
    return out


@pytest.mark.parametrize("left,right", PAIR_SHAPES, ids=[str(s) for s in PAIR_SHAPES])
@pytest.mark.parametrize("op", ["+", "-", "<=", ">=", "=="])
def test_variable_pairs_give_each_element(env, left, right, op):
    """X op Y for two matrix variables without a compact shape: every element
    is 1.0 * x +/- 1.0 * y, the left variable first, each its own object."""
    m = hp.Model(env=env)
    X = m.addMVar(left, name="X")
    Y = m.addMVar(right, name="Y")
    m.update()
    made = {"+": lambda: X + Y, "-": lambda: X - Y, "<=": lambda: X <= Y,
            ">=": lambda: X >= Y, "==": lambda: X == Y}[op]()
    expr = made if op in "+-" else made._lhs
    sign = 1.0 if op == "+" else -1.0
    shape = np.broadcast_shapes(left, right)
    xv, yv = (np.broadcast_to(handles(V), shape) for V in (X, Y))
    assert isinstance(expr, hp.MLinExpr) and expr.shape == xv.shape
    elements = list(expr._learr.flat)
    assert len({id(e) for e in elements}) == len(elements) == xv.size
    for e, x, y in zip(elements, xv.flat, yv.flat):
        assert type(e) is hp.LinExpr and e.getConstant() == 0.0
        assert [(e.getVar(k).VarName, e.getCoeff(k)) for k in range(e.size())] == \
            [(x.VarName, 1.0), (y.VarName, sign)]
    if elements:
        elements[0] += 5.0
        assert all(e.getConstant() == 0.0 for e in elements[1:])


@pytest.mark.parametrize("left,right", [((2, 3), (2, 2)), ((2, 3), (4,)), ((3, 2), (3, 1, 3))])
def test_variable_pairs_that_do_not_broadcast(env, left, right):
    m = hp.Model(env=env)
    X, Y = m.addMVar(left), m.addMVar(right)
    for make in (lambda: X - Y, lambda: X + Y, lambda: X <= Y):
        with pytest.raises(ValueError, match="could not be broadcast"):
            make()


@pytest.mark.parametrize("left,right", PAIR_SHAPES, ids=[str(s) for s in PAIR_SHAPES])
@pytest.mark.parametrize("op,sense", [("<=", "<"), (">=", ">"), ("==", "="), ("swapped", "<")])
def test_variable_pair_rows(env, left, right, op, sense):
    """The rows of X op Y, added before anything reads the elements, are the
    elements' rows, in row-major order; the comparison's expression then
    still gives its elements as written."""
    m = hp.Model(env=env)
    X = m.addMVar(left, name="X")
    Y = m.addMVar(right, name="Y")
    m.update()
    tc = {"<=": lambda: X <= Y, ">=": lambda: X >= Y, "==": lambda: X == Y,
          "swapped": lambda: Y <= X}[op]()
    c = m.addConstr(tc, name="c")
    m.update()
    shape = np.broadcast_shapes(left, right)
    xv, yv = (np.broadcast_to(handles(V), shape) for V in (X, Y))
    first, second = (yv, xv) if op == "swapped" else (xv, yv)
    assert c.shape == shape and m.NumConstrs == xv.size
    for k, idx in enumerate(np.ndindex(shape)):
        row = c[idx].item()
        assert row.index == k and row.Sense == sense and row.RHS == 0.0
        assert row.ConstrName == "c[%s]" % ",".join(map(str, idx))
        want = {}
        for v, coeff in ((first[idx], 1.0), (second[idx], -1.0)):
            want[v.index] = want.get(v.index, 0.0) + coeff
        assert terms_of(m, row) == {j: a for j, a in want.items() if a != 0.0}
        e = tc._lhs._learr[idx]
        assert [(e.getVar(i).VarName, e.getCoeff(i)) for i in range(e.size())] == \
            [(first[idx].VarName, 1.0), (second[idx].VarName, -1.0)]


def test_variable_pair_rows_of_one_variable_cancel(env):
    """X - X in one row: its two terms merge to nothing, as the element's do."""
    m = hp.Model(env=env)
    X = m.addMVar((2, 3))
    m.update()
    c = m.addConstr(X <= X)
    m.update()
    assert m.NumConstrs == 6 and all(m.getRow(r).size() == 0 for r in c.tolist()[0])


def test_variable_pair_elements_made_once(env):
    """Copies of an expression whose elements were not read yet share them
    once read, as copies of one made the usual way share its array."""
    import copy
    m = hp.Model(env=env)
    X, Y = m.addMVar((2, 3)), m.addMVar(2)
    e = X - Y[:, None]
    c = copy.copy(e)
    assert c._learr is e._learr and list(vars(e)) == ["_learr", "_matmulparts", "_const"]
    e2 = X - Y[:, None]
    e2 += 1.0
    assert all(v.getConstant() == 1.0 for v in e2._learr.flat)
    with pytest.raises(TypeError, match="cannot pickle"):
        copy.deepcopy(X - Y[:, None])


def test_variable_pair_with_a_foreign_variable(env):
    """A pair over another model's variables is refused as the elements are."""
    m, other = hp.Model(env=env), hp.Model(env=env)
    X = m.addMVar((2, 3))
    Z = other.addMVar(2)
    m.update()
    other.update()
    with pytest.raises(hp.HalvexError, match="Variable not in model"):
        m.addConstr(X <= Z[:, None])
    m.update()
    assert m.NumConstrs == 0


# (the expression from X (2 x 3) and Y (2), the sign of Y[i], the elements'
#  constant; None: the general path's error)
SHIFTED = [
    ("minus int", lambda X, Y: X - Y[:, None] - 5, -1.0, -5.0),
    ("plus float", lambda X, Y: X + Y[:, None] + 2.5, 1.0, 2.5),
    ("twice", lambda X, Y: (X - Y[:, None] - 1) - 2, -1.0, -3.0),
    ("zero", lambda X, Y: X - Y[:, None] - 0, -1.0, 0.0),
    ("minus zero", lambda X, Y: X - Y[:, None] - (-0.0), -1.0, 0.0),
    ("bool", lambda X, Y: X + Y[:, None] + True, 1.0, 1.0),
    ("huge int", lambda X, Y: X - Y[:, None] - 10 ** 400, -1.0, None),
]


@pytest.mark.parametrize("name,make,sign,constant", SHIFTED, ids=[s[0] for s in SHIFTED])
def test_variable_pair_shifted_by_a_number(env, name, make, sign, constant):
    """A number added to a pair moves each element's constant, and the rows
    of `pair <= 4` take it into their right-hand side."""
    m = hp.Model(env=env)
    X, Y = m.addMVar((2, 3)), m.addMVar(2)
    m.update()
    if constant is None:
        with pytest.raises(OverflowError):
            make(X, Y)
        return
    for a, b in np.ndindex(2, 3):
        e = make(X, Y)._learr[a, b]
        assert e.getConstant() == constant and math.copysign(1.0, e.getConstant()) == \
            math.copysign(1.0, constant)
        assert [(e.getVar(k).index, e.getCoeff(k)) for k in range(e.size())] == \
            [(X[a, b].item().index, 1.0), (Y[a].item().index, sign)]
    c = m.addConstr(make(X, Y) <= 4)
    m.update()
    for a, b in np.ndindex(2, 3):
        row = c[a, b].item()
        assert row.RHS == 4 - constant
        assert terms_of(m, row) == {X[a, b].item().index: 1.0, Y[a].item().index: sign}
