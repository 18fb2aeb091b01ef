"""TempConstr: what it stores, how it prints, what it refuses, and how it
folds a matrix operand into lhs - rhs."""
import pytest

import halvexpy
from halvexpy import HalvexError, TempConstr, Var

NO_BOOL = 'Constraint has no bool value (are you trying "lb <= expr <= ub"?)'


def test_members_and_signature():
    own = [k for k in vars(TempConstr)
           if k not in {"__module__", "__doc__", "__dict__", "__weakref__"}]
    assert own == ["__init__", "__repr__", "__rshift__", "__le__", "__ge__", "__bool__"]
    assert TempConstr.__bases__ == (object,)


@pytest.mark.parametrize("lhs, sense, rhs", [
    pytest.param(1, "<", 2, id="numbers"),
    pytest.param("e", "=", [1, 2], id="range-list"),
    pytest.param(halvexpy.max_(1), "?", None, id="genexpr-left"),
    pytest.param(Var(None, 0), ">", halvexpy.abs_(1), id="var-genexpr"),
])
def test_operands_stored_unchanged(lhs, sense, rhs):
    t = TempConstr(lhs, sense, rhs)
    assert (t._lhs, t._sense, t._rhs) == (lhs, sense, rhs)
    assert t._lhs is lhs and t._rhs is rhs
    assert list(vars(t)) == ["_lhs", "_sense", "_rhs"]


def test_keywords_accepted():
    t = TempConstr(rhs=2, sense="<", lhs=1)
    assert (t._lhs, t._sense, t._rhs) == (1, "<", 2)


@pytest.mark.parametrize("sense, middle", [
    ("<", " <= "), (">", " >= "), ("=", " == "), ("I", " == "), ("?", " == "),
])
def test_printed_form(sense, middle):
    t = TempConstr(1, sense, [2, 3])
    assert repr(t) == str(t) == f"<halvex.TempConstr: 1{middle}[2, 3]>"


def test_indicator_joins_two_constraints():
    a, b = TempConstr(1, "=", 1), TempConstr(2, "<", 3)
    ind = a >> b
    assert (ind._lhs, ind._sense, ind._rhs) == (a, "I", b)
    assert repr(ind) == ("<halvex.TempConstr: <halvex.TempConstr: 1 == 1> == "
                         "<halvex.TempConstr: 2 <= 3>>")
    assert (a >> 5)._rhs == 5
    with pytest.raises(TypeError):
        5 >> b


@pytest.mark.parametrize("action, message", [
    pytest.param(lambda t: t <= 2, "Constraint comparison not implemented", id="le"),
    pytest.param(lambda t: t >= 2, "Constraint comparison not implemented", id="ge"),
    pytest.param(lambda t: 2 >= t, "Constraint comparison not implemented", id="reflected-le"),
    pytest.param(lambda t: 2 <= t, "Constraint comparison not implemented", id="reflected-ge"),
    pytest.param(bool, NO_BOOL, id="bool"),
    pytest.param(lambda t: not t, NO_BOOL, id="not"),
    pytest.param(lambda t: t and 1, NO_BOOL, id="and"),
    pytest.param(lambda t: 1 if t else 0, NO_BOOL, id="if"),
])
def test_refusals(action, message):
    with pytest.raises(HalvexError) as info:
        action(TempConstr(1, "<", 2))
    assert (info.value.errno, str(info.value)) == (0, message)


def test_identity_equality_and_hash():
    t, u = TempConstr(1, "<", 2), TempConstr(1, "<", 2)
    assert t == t and not (t == u) and t != u
    assert len({t, u}) == 2
    with pytest.raises(TypeError):
        t < u


# ---------------------------------------------------------------- matrix folding

class FakeMatrix:
    """Stands in for a matrix class: records subtraction."""

    def __init__(self, name):
        self.name = name

    def __sub__(self, other):
        return ("sub", self.name, other)

    def __rsub__(self, other):
        return ("rsub", other, self.name)

    def item(self):
        return self.name


@pytest.fixture
def matrix_classes(monkeypatch):
    classes = {n: type(n, (FakeMatrix,), {}) for n in ("MVar", "MLinExpr", "MQuadExpr")}
    for name, cls in classes.items():
        monkeypatch.setattr(halvexpy, name, cls, raising=False)
    return classes


@pytest.mark.parametrize("kind", ["MVar", "MLinExpr", "MQuadExpr"])
@pytest.mark.parametrize("matrix_left", [True, False], ids=["matrix-lhs", "matrix-rhs"])
def test_matrix_operand_folds_into_difference(matrix_classes, kind, matrix_left):
    m = matrix_classes[kind]("m")
    lhs, rhs = (m, 3) if matrix_left else (3, m)
    t = TempConstr(lhs, "<", rhs)
    assert t._lhs == (("sub", "m", 3) if matrix_left else ("rsub", 3, "m"))
    assert t._rhs == 0.0 and type(t._rhs) is float
    assert repr(t).endswith(" <= 0.0>")


def test_matrix_difference_failure_passes_through(matrix_classes):
    class Plain(matrix_classes["MLinExpr"]):
        __sub__ = None
    with pytest.raises(TypeError):
        TempConstr(Plain("m"), "<", halvexpy.abs_(1))


@pytest.mark.skipif(not hasattr(halvexpy, "LinExpr"), reason="needs LinExpr")
def test_mvar_equal_to_genexpr_uses_its_variable(matrix_classes):
    x = Var(None, 0)
    g = halvexpy.max_(x)
    t = TempConstr(matrix_classes["MVar"](x), "=", g)
    assert isinstance(t._lhs, halvexpy.LinExpr)
    assert t._lhs.size() == 1 and t._lhs.getVar(0) is x
    assert t._rhs is g
