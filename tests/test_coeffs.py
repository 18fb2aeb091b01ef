"""Coefficient queries and changes: getCoeff, chgCoeff, getCol, getRow, getQCRow."""
import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError, LinExpr, QuadExpr


@pytest.fixture
def small(env):
    """x, y, z; c0: x + 2y <= 4; c1: 3x - z >= 1; q0: x^2 + 2y + xy <= 5."""
    m = hp.Model("coeffs", env=env)
    x, y, z = (m.addVar(name=n) for n in "xyz")
    c0 = m.addConstr(x + 2 * y <= 4, name="c0")
    c1 = m.addConstr(3 * x - z >= 1, name="c1")
    q0 = m.addQConstr(x * x + 2 * y + x * y <= 5, name="q0")
    m.update()
    return m, (x, y, z), (c0, c1), q0


def lin_terms(e):
    return [(e.getCoeff(i), e.getVar(i).VarName) for i in range(e.size())]


def quad_terms(q):
    return [(q.getCoeff(i), q.getVar1(i).VarName, q.getVar2(i).VarName) for i in range(q.size())]


# ---------------------------------------------------------------- reading

def test_single_coefficients(small):
    m, (x, y, z), (c0, c1), _ = small
    assert [m.getCoeff(c0, v) for v in (x, y, z)] == [1.0, 2.0, 0.0]
    assert m.getCoeff(constr=c1, var=z) == -1.0
    assert type(m.getCoeff(c0, x)) is float


def test_rows_and_columns_use_the_models_handles(small):
    m, (x, y, z), (c0, c1), q0 = small
    row = m.getRow(c1)
    assert type(row) is LinExpr and lin_terms(row) == [(3.0, "x"), (-1.0, "z")]
    assert row.getConstant() == 0.0 and row.getVar(0) is x
    col = m.getCol(x)
    assert [col.getCoeff(i) for i in range(col.size())] == [1.0, 3.0]
    assert [col.getConstr(i) for i in range(col.size())] == [c0, c1]
    assert col.getConstr(0) is c0
    qrow = m.getQCRow(q0)                # linear part first, then the quadratic terms
    assert type(qrow) is QuadExpr
    assert lin_terms(qrow.getLinExpr()) == [(2.0, "y")] and qrow.getLinExpr().getConstant() == 0
    assert quad_terms(qrow) == [(1.0, "x", "x"), (1.0, "x", "y")]


def test_empty_row_and_column(env):
    m = hp.Model(env=env)
    v = m.addVar()
    c = m.addLConstr(LinExpr(), "<", 1.0)
    m.update()
    col, row = m.getCol(v), m.getRow(c)
    assert col.size() == 0
    assert row.size() == 0 and row.getConstant() == 0.0


# ---------------------------------------------------------------- changing

def test_change_update_read_solve(small):
    m, (x, y, z), (c0, c1), _ = small
    m.chgCoeff(c0, y, 4)                 # pending until the update
    m.chgCoeff(c1, y, 1.5)               # a new entry
    m.chgCoeff(c1, z, 0.0)               # removes the entry
    assert m.getCoeff(c0, y) == 2.0 and m.NumNZs == 4
    m.update()
    assert m.getCoeff(c0, y) == 4.0
    assert lin_terms(m.getRow(c1)) == [(3.0, "x"), (1.5, "y")]
    assert m.NumNZs == 4
    # maximise x + y with x + 4y <= 4, 3x + 1.5y >= 1, q0 dropped
    m.remove(m.getQConstrs())
    m.setObjective(x + y, HVX.MAXIMIZE)
    m.optimize()
    assert (x.X, y.X, m.ObjVal) == pytest.approx((4.0, 0.0, 4.0))
    m.chgCoeff(c0, x, 2.0)               # now 2x + 4y <= 4
    m.optimize()
    assert m.ObjVal == pytest.approx(2.0)


def test_change_accepts_real_numbers_only(small):
    m, (x, *_), (c0, _), _ = small
    with pytest.raises(TypeError):
        m.chgCoeff(c0, x, "2")
    m.update()
    assert m.getCoeff(c0, x) == 1.0


# ---------------------------------------------------------------- refusals

@pytest.fixture
def pending(env):
    """A model in UpdateMode 0 with one numbered and one unnumbered var and row."""
    m = hp.Model(env=env)
    m.Params.UpdateMode = 0
    x = m.addVar(name="x")
    m.update()
    c = m.addConstr(x <= 1)
    m.update()
    return m, x, c, m.addVar(name="late"), m.addConstr(x >= 0)


@pytest.mark.parametrize("call, text", [
    pytest.param(lambda m, x, c, v, d: m.getCoeff(d, v), "Variable not in model",
                 id="getCoeff-both-unnumbered-reports-variable"),
    pytest.param(lambda m, x, c, v, d: m.getCoeff(d, x), "Constraint not in model",
                 id="getCoeff-unnumbered-constraint"),
    pytest.param(lambda m, x, c, v, d: m.getCol(v), "Variable not in model", id="getCol"),
    pytest.param(lambda m, x, c, v, d: m.chgCoeff(c, v, 1.0), "Variable not in model",
                 id="chgCoeff-variable"),
    pytest.param(lambda m, x, c, v, d: m.getRow(d), "Constraint not in model", id="getRow"),
])
def test_unnumbered_objects_are_not_in_model(pending, call, text):
    with pytest.raises(HalvexError) as info:
        call(*pending)
    assert info.value.errno == HVX.ERROR_NOT_IN_MODEL and str(info.value) == text


def test_argument_helpers_refuse_other_types_and_models(small, env):
    m, (x, *_), (c0, _), _ = small
    with pytest.raises(TypeError, match=r"^\[1\] is not a variable$"):
        m.chgCoeff([2], [1], 1.0)        # the variable is looked at first
    with pytest.raises(TypeError, match=r"is not a constraint$"):
        m.chgCoeff([2], x, 1.0)
    other = hp.Model(env=env)
    oc = other.addConstr(other.addVar() <= 1)
    other.update()
    for call in (lambda: m.chgCoeff(oc, x, 1.0), lambda: m.getRow(oc)):
        with pytest.raises(HalvexError) as info:
            call()
        assert info.value.errno == HVX.ERROR_NOT_IN_MODEL
    with pytest.raises(AttributeError):
        m.getCoeff(c0, "x")              # no __cindex__


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, x, c, q: m.getCoeff(q, x), id="getCoeff-qconstr"),
    pytest.param(lambda m, x, c, q: m.getCoeff(c, c), id="getCoeff-constr-as-variable"),
    pytest.param(lambda m, x, c, q: m.chgCoeff(q, x, 9.0), id="chgCoeff-qconstr"),
    pytest.param(lambda m, x, c, q: m.getRow(q), id="getRow-qconstr"),
    pytest.param(lambda m, x, c, q: m.getQCRow(c), id="getQCRow-constr"),
    pytest.param(lambda m, x, c, q: m.getCol(c), id="getCol-constr"),
])
def test_a_handle_of_the_other_kind_is_refused(small, call):
    # q0 and c0 both stand at position 0 of their own kind: reading or
    # changing "position 0" would touch the wrong constraint.
    m, (x, *_), (c0, _), q0 = small
    with pytest.raises(HalvexError) as info:
        call(m, x, c0, q0)
    assert info.value.errno == HVX.ERROR_INVALID_ARGUMENT
    m.update()
    assert m.getCoeff(c0, x) == 1.0
    assert lin_terms(m.getQCRow(q0).getLinExpr()) == [(2.0, "y")]
