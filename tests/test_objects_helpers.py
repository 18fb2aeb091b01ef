"""Argument helpers _extract_varlike_cindex, _extract_constrlike_cindex and
_simpleexpr."""
import pytest

import halvexpy
from halvexpy import Constr, GenConstr, HalvexError, QConstr, SOS, TempConstr, Var


CAP = object()


class Owner:
    """A model stand-in: owns the handles holding its capsule."""

    def __init__(self, cap):
        self._cmodel = cap
        self.asked = 0

    def _owns(self, obj):
        self.asked += 1
        return obj._cmodel == self._cmodel


class OneElement:
    """Stands in for a one-element matrix object."""

    def __init__(self, element):
        self.element = element

    def item(self):
        if self.element is None:
            raise ValueError("can only convert an array of size 1 to a Python scalar")
        return self.element


@pytest.fixture
def matrix_classes(monkeypatch):
    for name in ("MVar", "MConstr", "MQConstr", "MLinExpr", "MQuadExpr"):
        monkeypatch.setattr(halvexpy, name, type(name, (OneElement,), {}), raising=False)
    return halvexpy


@pytest.mark.parametrize("source, model, result", [
    pytest.param(Var(CAP, 3), None, 3, id="var"),
    pytest.param(Var(CAP, -5), Owner(CAP), 2, id="queued-removal"),
    pytest.param(Var(object(), 3), None, 3, id="foreign-without-model"),
    pytest.param(Var(object(), 3), Owner(CAP), "Variable not in model", id="foreign"),
    pytest.param(Var(CAP, -1), None, "Variable not in model", id="awaiting"),
    pytest.param(Var(CAP, -2), Owner(CAP), "Variable not in model", id="removed"),
])
def test_extract_varlike(source, model, result):
    if isinstance(result, int):
        assert halvexpy._extract_varlike_cindex(source, model) == result
    else:
        with pytest.raises(HalvexError) as info:
            halvexpy._extract_varlike_cindex(source, model=model)
        assert (info.value.errno, str(info.value)) == (20001, result)


@pytest.mark.parametrize("source, model, result", [
    pytest.param(Constr(CAP, 4), Owner(CAP), 4, id="constr"),
    pytest.param(QConstr(CAP, 2), None, 2, id="qconstr"),
    pytest.param(Constr(CAP, -3), None, 0, id="queued-removal"),
    pytest.param(Constr(object(), 1), Owner(CAP), "Constraint not in model", id="foreign"),
    pytest.param(QConstr(CAP, -1), Owner(CAP), "Constraint not in model", id="awaiting"),
])
def test_extract_constrlike(source, model, result):
    if isinstance(result, int):
        assert halvexpy._extract_constrlike_cindex(source, model) == result
    else:
        with pytest.raises(HalvexError) as info:
            halvexpy._extract_constrlike_cindex(source, model)
        assert (info.value.errno, str(info.value)) == (20001, result)


def test_ownership_order():
    # Variables: ownership is asked even for an unnumbered variable.
    # Constraints: a negative position is refused before asking.
    owner = Owner(CAP)
    for call, handle in [(halvexpy._extract_varlike_cindex, Var(CAP, -1)),
                         (halvexpy._extract_constrlike_cindex, Constr(CAP, -1))]:
        with pytest.raises(HalvexError):
            call(handle, owner)
    assert owner.asked == 1


@pytest.mark.parametrize("call, source, text", [
    pytest.param("_extract_varlike_cindex", Constr(None, -1),
                 "<halvex.Constr *Awaiting Model Update*> is not a variable", id="constr-as-var"),
    pytest.param("_extract_varlike_cindex", 5, "5 is not a variable", id="number-as-var"),
    pytest.param("_extract_constrlike_cindex", SOS(None, -1),
                 "<halvex.SOS *Awaiting Model Update*> is not a constraint", id="sos"),
    pytest.param("_extract_constrlike_cindex", GenConstr(None, 2),
                 "<halvex.GenConstr 2> is not a constraint", id="genconstr"),
])
def test_extract_refuses_other_types(call, source, text):
    with pytest.raises(TypeError) as info:
        getattr(halvexpy, call)(source)
    assert str(info.value) == text


@pytest.mark.parametrize("call, cls, element, result", [
    pytest.param("_extract_varlike_cindex", "MVar", Var(CAP, 6), 6, id="mvar"),
    pytest.param("_extract_constrlike_cindex", "MConstr", Constr(CAP, 1), 1, id="mconstr"),
    pytest.param("_extract_constrlike_cindex", "MQConstr", QConstr(CAP, 0), 0, id="mqconstr"),
])
def test_extract_one_element_matrix(matrix_classes, call, cls, element, result):
    fn = getattr(halvexpy, call)
    matrix_cls = getattr(halvexpy, cls)
    assert fn(matrix_cls(element), Owner(CAP)) == result
    with pytest.raises(ValueError):
        fn(matrix_cls(None))


@pytest.mark.parametrize("arg", [
    pytest.param(None, id="none"),
    pytest.param("abc", id="text"),
    pytest.param(TempConstr(1, "<", 2), id="tempconstr"),
])
def test_simpleexpr_refusals(arg):
    with pytest.raises(HalvexError) as info:
        halvexpy._simpleexpr(arg)
    assert (info.value.errno, str(info.value)) == (-1, "Unable to convert argument to an expression")


def test_simpleexpr_conversions():
    LinExpr, QuadExpr = halvexpy.LinExpr, halvexpy.QuadExpr
    x = Var(CAP, 0)
    const = halvexpy._simpleexpr(3)
    assert type(const) is LinExpr and const.getConstant() == 3.0 and const.size() == 0
    one = halvexpy._simpleexpr(x)
    assert type(one) is LinExpr and one.size() == 1 and one.getVar(0) is x
    twice = LinExpr([1.0, 2.0], [x, x])
    merged = halvexpy._simpleexpr(twice)
    assert merged is not twice and merged.size() == 1 and twice.size() == 2
    quad_without_terms = halvexpy._simpleexpr(QuadExpr(twice))
    assert type(quad_without_terms) is LinExpr and quad_without_terms.size() == 1


def test_simpleexpr_matrix_element_not_normalised(matrix_classes):
    x = Var(CAP, 0)
    element = halvexpy.LinExpr([1.0, 1.0], [x, x])
    result = halvexpy._simpleexpr(halvexpy.MLinExpr(element))
    assert result is not element and result.size() == 2


def test_simpleexpr_refuses_compact_mquadexpr(matrix_classes):
    m = halvexpy.MQuadExpr(halvexpy.QuadExpr())
    m._is_compact = True
    with pytest.raises(AssertionError):
        halvexpy._simpleexpr(m)


def test_ownership_against_real_models(env):
    a, b = halvexpy.Model("a", env=env), halvexpy.Model("b", env=env)
    xa, xb = a.addVar(), b.addVar()
    ca = a.addConstr(xa <= 1)
    a.update()
    b.update()
    assert halvexpy._extract_varlike_cindex(xb) == 0
    assert halvexpy._extract_constrlike_cindex(ca, a) == 0
    with pytest.raises(HalvexError, match="Variable not in model"):
        halvexpy._extract_varlike_cindex(xb, a)
    with pytest.raises(HalvexError, match="Constraint not in model"):
        halvexpy._extract_constrlike_cindex(ca, b)
    for m in (a, b):
        m.dispose()
