"""Operators of Var: each wraps the variable into a one-term LinExpr; only
multiplication, division, power and the comparisons decide something."""
import inspect
import math

import pytest

import halvexpy
from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, value  # noqa: F401

INF = float("inf")
NAN = float("nan")
HE = halvexpy.HalvexError
DIV = (HE, 10003, "Divisor must be a constant")
X = ("L", 0.0, [(1.0, "x")])


class Other:
    def __radd__(self, o):
        return "radd"

    def __rmul__(self, o):
        return "rmul"


@pytest.fixture
def xy(make_var):
    return make_var("x", 0), make_var("y", 1)


def q_xy(x, y):
    q = QuadExpr(y)
    q.addTerms(2, x, y)
    return q


CASES = [
    ("x*3", lambda x, y: x * 3, ("L", 0.0, [(3.0, "x")])),
    ("3*x", lambda x, y: 3 * x, ("L", 0.0, [(3.0, "x")])),
    ("x*'2'", lambda x, y: x * "2", ("L", 0.0, [(2.0, "x")])),
    ("x*y", lambda x, y: x * y, ("Q", (0.0, []), [(1.0, "x", "y")])),
    ("x*e", lambda x, y: x * (LinExpr(y) + 1), ("Q", (0.0, [(1.0, "x")]), [(1.0, "x", "y")])),
    ("x**2", lambda x, y: x ** 2, ("Q", (0.0, []), [(1.0, "x", "x")])),
    ("x**2.0", lambda x, y: x ** 2.0, ("Q", (0.0, []), [(1.0, "x", "x")])),
    ("x**3", lambda x, y: x ** 3, TypeError),
    ("x**True", lambda x, y: x ** True, TypeError),
    ("pow3", lambda x, y: pow(x, 2, 3), TypeError),
    ("x/4", lambda x, y: x / 4, ("L", 0.0, [(0.25, "x")])),
    ("x/inf", lambda x, y: x / INF, ("L", 0.0, [(0.0, "x")])),
    ("x/0", lambda x, y: x / 0, DIV),
    ("x/-0.0", lambda x, y: x / -0.0, DIV),
    ("x/y", lambda x, y: x / y, DIV),
    ("x/'a'", lambda x, y: x / "a", DIV),
    ("x/None", lambda x, y: x / None, DIV),
    ("x/nan", lambda x, y: x / NAN, (HE, 10003, "Multiplier is Nan or Inf")),
    ("x/1e-320", lambda x, y: x / 1e-320, (HE, 10003, "Multiplier is Nan or Inf")),
    ("__div__", lambda x, y: x.__div__(2), ("L", 0.0, [(0.5, "x")])),
    ("1/x", lambda x, y: 1 / x, TypeError),
    ("-x", lambda x, y: -x, ("L", 0.0, [(-1.0, "x")])),
    ("x+1", lambda x, y: x + 1, ("L", 1.0, [(1.0, "x")])),
    ("1+x", lambda x, y: 1 + x, ("L", 1.0, [(1.0, "x")])),
    ("x+y", lambda x, y: x + y, ("L", 0.0, [(1.0, "x"), (1.0, "y")])),
    ("x-y", lambda x, y: x - y, ("L", 0.0, [(1.0, "x"), (-1.0, "y")])),
    ("1-x", lambda x, y: 1 - x, ("L", 1.0, [(-1.0, "x")])),
    ("x+q", lambda x, y: x + q_xy(x, y), ("Q", (0.0, [(1.0, "y"), (1.0, "x")]), [(2.0, "x", "y")])),
    ("x-q", lambda x, y: x - q_xy(x, y), ("Q", (0.0, [(-1.0, "y"), (1.0, "x")]), [(-2.0, "x", "y")])),
    ("x+'a'", lambda x, y: x + "a", TypeError),
    ("'a'-x", lambda x, y: "a" - x, TypeError),
    ("x+other", lambda x, y: x + Other(), "radd"),
    ("x*other", lambda x, y: x * Other(), "rmul"),
    ("x<y", lambda x, y: x < y, TypeError),
    ("x!=y", lambda x, y: x != y, (HE, 0, "Inequality constraints not supported")),
    ("+x", lambda x, y: +x, TypeError),
]


@pytest.mark.parametrize("build, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_operators(xy, build, expected):
    x, y = xy
    before = dict(vars(x))
    if isinstance(expected, type):
        with pytest.raises(expected):
            build(x, y)
    elif isinstance(expected, tuple) and isinstance(expected[0], type):
        with pytest.raises(expected[0]) as exc:
            build(x, y)
        assert (exc.value.errno, str(exc.value)) == expected[1:]
    elif isinstance(expected, str):
        assert build(x, y) == expected
    else:
        assert value(build(x, y)) == expected
    assert vars(x) == before


def test_number_coefficients_are_not_tested(xy):
    x, _ = xy
    assert math.isnan((x * NAN).getCoeff(0))
    assert (INF * x).getCoeff(0) == INF


def test_in_place_forms_rebind_and_leave_the_variable(xy):
    x, y = xy
    v = x
    v += 1
    assert isinstance(v, LinExpr) and value(v) == ("L", 1.0, [(1.0, "x")])
    v = x
    v *= 2
    assert value(v) == ("L", 0.0, [(2.0, "x")])
    v = x
    v -= y
    assert value(v) == ("L", 0.0, [(1.0, "x"), (-1.0, "y")])
    assert vars(x) == {"_cmodel": x._cmodel, "_colno": 0, "_name": "x"}


def test_comparisons(xy):
    x, y = xy
    assert (x == None) is False and (None == x) is False  # noqa: E711
    assert (x != None) is True and (None != x) is True  # noqa: E711
    for t, sense, rhs in [(x <= 1, "<", 1), (x >= y, ">", y), (x == y, "=", y), (1 <= x, ">", 1),
                          (x <= None, "<", None)]:
        assert isinstance(t._lhs, LinExpr) and value(t._lhs) == X
        assert t._sense == sense and t._rhs is rhs


def test_members_are_plain_methods_with_named_parameters():
    var = halvexpy.Var
    assert str(inspect.signature(var.__mul__)) == "(self, expr)"
    assert str(inspect.signature(var.__truediv__)) == "(self, constant)"
    assert str(inspect.signature(var.__pow__)) == "(self, exponent)"
    assert str(inspect.signature(var.__le__)) == "(self, rhs)"
    assert var.__mul__.__qualname__ == "Var.__mul__"
