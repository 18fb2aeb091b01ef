"""Matrix objects given to the scalar builders: taken where the scalar form
takes them, refused otherwise with a message that names the call to use."""
import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HalvexError


@pytest.fixture
def mx(model):
    x = model.addMVar(3, lb=-5, ub=5, name="x")
    s = model.addVar(lb=-10, name="s")
    t = model.addVar(name="t")
    model.update()
    return model, x, s, t


def counts(m):
    m.update()
    return (m.NumConstrs, m.NumQConstrs, m.NumGenConstrs)


@pytest.mark.parametrize("method", ["addGenConstrMax", "addGenConstrMin", "addGenConstrAnd",
                                    "addGenConstrOr"])
def test_operand_mvar_refused_naming_the_list_to_pass(mx, method):
    m, x, s, t = mx
    with pytest.raises(TypeError) as err:
        getattr(m, method)(s, x)
    assert str(err.value).startswith(f"Model.{method} takes its operands as a list of variables")
    assert "mvar.tolist()" in str(err.value)
    assert counts(m) == (0, 0, 0)


def test_operands_as_the_suggested_list(mx):
    m, x, s, t = mx
    m.addGenConstrMax(s, x.tolist(), constant=1)
    m.addGenConstrNorm(t, x, 2)   # the norm takes a one-dimensional MVar itself
    m.addConstr(x == np.array([-3.0, 4.0, 2.0]))
    m.setObjective(s + t)
    m.optimize()
    assert s.X == pytest.approx(4) and t.X == pytest.approx(29 ** 0.5)


@pytest.mark.parametrize("make", [
    pytest.param(lambda x: hp.abs_(x), id="abs_"),
    pytest.param(lambda x: hp.max_(x), id="max_"),
])
def test_general_expression_of_many_elements_names_what_to_pass(mx, make):
    m, x, s, t = mx
    with pytest.raises(ValueError) as err:
        m.addConstr(t == make(x))
    assert str(err.value).startswith(
        "MVar of shape (3,) given where one variable is expected: pass a single element")
    assert counts(m) == (0, 0, 0)


def test_many_element_mvar_equal_to_a_general_expression_names_the_call(mx):
    m, x, s, t = mx
    r = m.addMVar(3)
    with pytest.raises(ValueError) as err:
        r == hp.abs_(x[0])
    assert str(err.value) == (
        "MVar of shape (3,) set equal to a general expression, which has one resultant "
        "variable: add one constraint per element, such as model.addConstr(mvar[i] == abs_(x[i]))")
    # What it names works.
    for i in range(3):
        m.addConstr(r[i] == hp.abs_(x[i]))
    assert counts(m) == (0, 0, 3)


def test_general_expression_of_one_element_is_taken(mx):
    m, x, s, t = mx
    m.addConstr(t == hp.abs_(x[1]))
    m.addConstr(s == hp.max_(x.tolist()))
    m.addConstr(x == np.array([-3.0, -4.0, -2.0]))
    m.optimize()
    assert (t.X, s.X) == (pytest.approx(4), pytest.approx(-2))


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, x: m.addQConstr(x @ x <= 1), id="matmul"),
    pytest.param(lambda m, x: m.addQConstr(x * x <= 1), id="elementwise"),
    pytest.param(lambda m, x: m.addQConstr(x @ x, "<", 1), id="three-pieces"),
    pytest.param(lambda m, x: m.addQConstr(x.sum(), "<", 1), id="linear"),
])
def test_addqconstr_of_a_matrix_expression_names_addconstr(mx, call):
    m, x, s, t = mx
    with pytest.raises(HalvexError) as err:
        call(m, x)
    assert str(err.value) == ("Invalid argument to Model.addQConstr: add a constraint of a "
                              "matrix expression with Model.addConstr")
    assert counts(m) == (0, 0, 0)
    # The call it names takes the same constraint.
    m.addConstr(x @ x <= 1)
    assert counts(m) == (0, 1, 0)


def test_addrange_of_a_matrix_expression_names_addconstr(mx):
    m, x, s, t = mx
    with pytest.raises(HalvexError) as err:
        m.addRange(x + 1, 0, 2)
    assert str(err.value).startswith("Invalid argument to Model.addRange: ")
    assert "Model.addConstr" in str(err.value)
    assert counts(m) == (0, 0, 0)
