"""Operators of LinExpr and QuadExpr: arithmetic in both operand orders,
in-place forms, scaling workers and comparisons."""
import math
import operator

import pytest

import halvexpy
from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, xyz, value  # noqa: F401

INF = float("inf")
NAN = float("nan")
HE = halvexpy.HalvexError


class Other:
    """An operand the expressions do not know, with reflected methods (as the
    matrix classes have)."""

    def __radd__(self, o):
        return "radd"

    def __rsub__(self, o):
        return "rsub"

    def __rmul__(self, o):
        return "rmul"


def operand(name, x, y):
    if name == "L":
        return LinExpr(x) + 1
    if name == "Lc":
        return LinExpr(3.0)
    if name == "Q":
        q = QuadExpr(y)
        q.addTerms(2, x, y)
        return q
    if name == "Qlin":
        return QuadExpr(y)
    return {"x": x, "2": 2, "0": 0, "nan": NAN, "inf": INF, "None": None, "text": "a",
            "other": Other()}[name]


OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv,
       "**": operator.pow}

DIV = (HE, "Divisor must be a constant")
QMUL = (HE, "Invalid argument to QuadExpr multiplication")

ARITHMETIC = [
    ("L", "+", "2", ("L", 3.0, [(1.0, "x")])),
    ("2", "+", "L", ("L", 3.0, [(1.0, "x")])),
    ("L", "+", "x", ("L", 1.0, [(1.0, "x"), (1.0, "x")])),
    ("L", "+", "L", ("L", 2.0, [(1.0, "x"), (1.0, "x")])),
    ("L", "+", "Q", ("Q", (1.0, [(1.0, "y"), (1.0, "x")]), [(2.0, "x", "y")])),
    ("Q", "+", "L", ("Q", (1.0, [(1.0, "y"), (1.0, "x")]), [(2.0, "x", "y")])),
    ("Q", "+", "2", ("Q", (2.0, [(1.0, "y")]), [(2.0, "x", "y")])),
    ("Q", "+", "Q", ("Q", (0.0, [(1.0, "y"), (1.0, "y")]), [(2.0, "x", "y"), (2.0, "x", "y")])),
    ("L", "+", "None", TypeError),
    ("L", "+", "text", TypeError),
    ("Q", "+", "None", TypeError),
    ("L", "+", "other", "radd"),
    ("Q", "+", "other", "radd"),
    ("L", "-", "2", ("L", -1.0, [(1.0, "x")])),
    ("2", "-", "L", ("L", 1.0, [(-1.0, "x")])),
    ("L", "-", "L", ("L", 0.0, [(1.0, "x"), (-1.0, "x")])),
    ("L", "-", "Q", ("Q", (1.0, [(-1.0, "y"), (1.0, "x")]), [(-2.0, "x", "y")])),
    ("Q", "-", "L", ("Q", (-1.0, [(1.0, "y"), (-1.0, "x")]), [(2.0, "x", "y")])),
    ("L", "-", "other", "rsub"),
    ("text", "-", "L", TypeError),
    ("L", "*", "2", ("L", 2.0, [(2.0, "x")])),
    ("2", "*", "L", ("L", 2.0, [(2.0, "x")])),
    ("L", "*", "0", ("L", 0.0, [(0.0, "x")])),
    ("L", "*", "x", ("Q", (0.0, [(1.0, "x")]), [(1.0, "x", "x")])),
    ("L", "*", "L", ("Q", (1.0, [(1.0, "x"), (1.0, "x")]), [(1.0, "x", "x")])),
    ("Lc", "*", "x", ("L", 0.0, [(3.0, "x")])),
    ("L", "*", "Lc", ("L", 3.0, [(3.0, "x")])),
    ("Lc", "*", "inf", ("L", INF, [])),
    ("L", "*", "nan", (HE, "Multiplier is Nan or Inf")),
    ("L", "*", "Q", QMUL),
    ("L", "*", "other", "rmul"),
    ("L", "*", "None", TypeError),
    ("Q", "*", "2", ("Q", (0.0, [(2.0, "y")]), [(4.0, "x", "y")])),
    ("2", "*", "Q", ("Q", (0.0, [(2.0, "y")]), [(4.0, "x", "y")])),
    ("Q", "*", "x", QMUL),
    ("Q", "*", "Q", QMUL),
    ("Qlin", "*", "x", ("Q", (0.0, []), [(1.0, "y", "x")])),
    ("Qlin", "*", "Qlin", QMUL),
    ("Q", "*", "nan", (HE, "Constant is Nan")),
    ("Q", "*", "inf", (HE, "Multiplier is Nan or Inf")),
    ("L", "/", "2", ("L", 0.5, [(0.5, "x")])),
    ("L", "/", "inf", ("L", 0.0, [(0.0, "x")])),
    ("L", "/", "0", ZeroDivisionError),
    ("L", "/", "x", DIV),
    ("L", "/", "None", DIV),
    ("L", "/", "other", DIV),
    ("L", "/", "nan", (HE, "Multiplier is Nan or Inf")),
    ("Q", "/", "2", ("Q", (0.0, [(0.5, "y")]), [(1.0, "x", "y")])),
    ("Q", "/", "0", DIV),
    ("2", "/", "L", TypeError),
    ("L", "**", "2", ("Q", (1.0, [(1.0, "x"), (1.0, "x")]), [(1.0, "x", "x")])),
    ("L", "**", "0", TypeError),
    ("Q", "**", "2", TypeError),
]


@pytest.mark.parametrize("left, op, right, expected", ARITHMETIC,
                         ids=["%s%s%s" % c[:3] for c in ARITHMETIC])
def test_arithmetic(xyz, left, op, right, expected):
    x, y, _ = xyz
    a, b = operand(left, x, y), operand(right, x, y)
    before = [value(o) for o in (a, b) if isinstance(o, (LinExpr, QuadExpr))]
    if isinstance(expected, type) or isinstance(expected, tuple) and isinstance(expected[0], type):
        error, message = expected if isinstance(expected, tuple) else (expected, None)
        with pytest.raises(error) as exc:
            OPS[op](a, b)
        if message:
            assert (exc.value.errno, str(exc.value)) == (10003, message)
    elif isinstance(expected, str):
        assert OPS[op](a, b) == expected
    else:
        r = OPS[op](a, b)
        assert r is not a and r is not b
        assert value(r) == expected
    assert [value(o) for o in (a, b) if isinstance(o, (LinExpr, QuadExpr))] == before


def test_powers_and_negation(xyz):
    x, _, _ = xyz
    e = LinExpr(x) + 1
    assert value(e ** 2.0) == value(e * e)
    assert value(-e) == ("L", -1.0, [(-1.0, "x")])
    with pytest.raises(TypeError):
        pow(e, 2, 5)
    assert value(LinExpr(5) * INF) == ("L", INF, [])
    assert math.isnan((LinExpr() * INF).getConstant())


# ---------------------------------------------------------------- in place

@pytest.mark.parametrize("left, op, right, same, expected", [
    ("L", "+=", "x", True, ("L", 1.0, [(1.0, "x"), (1.0, "x")])),
    ("L", "+=", "2", True, ("L", 3.0, [(1.0, "x")])),
    ("L", "-=", "x", True, ("L", 1.0, [(1.0, "x"), (-1.0, "x")])),
    ("L", "*=", "2", True, ("L", 2.0, [(2.0, "x")])),
    ("L", "+=", "Q", False, ("Q", (1.0, [(1.0, "y"), (1.0, "x")]), [(2.0, "x", "y")])),
    ("L", "*=", "x", False, ("Q", (0.0, [(1.0, "x")]), [(1.0, "x", "x")])),
    ("L", "*=", "Lc", False, ("L", 3.0, [(3.0, "x")])),
    ("Q", "+=", "L", True, ("Q", (1.0, [(1.0, "y"), (1.0, "x")]), [(2.0, "x", "y")])),
    ("Q", "-=", "Q", True, ("Q", (0.0, [(1.0, "y"), (-1.0, "y")]), [(2.0, "x", "y"), (-2.0, "x", "y")])),
    ("Q", "*=", "2", True, ("Q", (0.0, [(2.0, "y")]), [(4.0, "x", "y")])),
    ("Qlin", "*=", "x", True, ("Q", (0.0, []), [(1.0, "y", "x")])),
], ids=lambda v: v if isinstance(v, str) else None)
def test_in_place(xyz, left, op, right, same, expected):
    x, y, _ = xyz
    a, b = operand(left, x, y), operand(right, x, y)
    before = value(a)
    r = a
    if op == "+=":
        r += b
    elif op == "-=":
        r -= b
    else:
        r *= b
    assert (r is a) == same
    assert value(r) == expected
    if not same:
        assert value(a) == before


@pytest.mark.parametrize("left, right, error", [
    ("L", "nan", (HE, "Multiplier is Nan or Inf")),
    ("L", "None", TypeError),
    ("Q", "x", QMUL),
    ("Q", "nan", (HE, "Constant is Nan")),
    ("Q", "inf", (HE, "Multiplier is Nan or Inf")),
])
def test_in_place_product_refusals_keep_the_value(xyz, left, right, error):
    x, y, _ = xyz
    a = operand(left, x, y)
    before = value(a)
    error, message = error if isinstance(error, tuple) else (error, None)
    with pytest.raises(error):
        a *= operand(right, x, y)
    assert value(a) == before


# ---------------------------------------------------------------- scaling workers

def test_linexpr_scaling_worker(xyz, make_var):
    x, y, _ = xyz
    e = LinExpr(x) + 1
    for _ in range(250):
        e = e + y
    assert e._mul(1) is None and e._is_nested()            # 1 changes nothing
    e._mul(True)
    assert e._is_nested()
    e._mul(2)
    assert not e._is_nested() and value(e)[1:3] == (2.0, [(2.0, "x")] + [(2.0, "y")] * 250)[:2]
    for bad, message in [(NAN, "Multiplier is Nan or Inf"), (None, "Invalid argument to LinExpr multiplication"),
                         (x, "Invalid argument to LinExpr multiplication")]:
        with pytest.raises(HE, match="^" + message + "$"):
            e._mul(bad)


@pytest.mark.parametrize("multiplier, message", [
    (NAN, "Constant is Nan"),
    (INF, "Multiplier is Nan or Inf"),
    (-INF, "Multiplier is Nan or Inf"),
])
def test_quadexpr_non_finite_scaling_leaves_it_unchanged(xyz, multiplier, message):
    x, y, z = xyz
    q = QuadExpr(y)
    q.addTerms(2, x, y)
    for v in [z] * 200:
        q = q + v                   # chained: the refusal must not even flatten it
    assert q.__reduce__()[2][2] is not None
    before = value(q.copy())
    with pytest.raises(HE, match="^" + message + "$"):
        q._mul(multiplier)
    assert q.__reduce__()[2][2] is not None
    assert value(q) == before


def test_quadexpr_products(xyz):
    x, y, _ = xyz
    rows = [
        (LinExpr(x) * 2 + 3, LinExpr(y) * 4 + 5, ((15.0, [(10.0, "x"), (12.0, "y")]), [(8.0, "x", "y")])),
        (LinExpr(x) * 2 + 3, y, ((0.0, [(3.0, "y")]), [(2.0, "x", "y")])),
        (LinExpr(x) + y, LinExpr([1, -1], [x, y]),
         ((0.0, []), [(1.0, "x", "x"), (-1.0, "x", "y"), (1.0, "y", "x"), (-1.0, "y", "y")])),
        (LinExpr(3.0), LinExpr(y) * 4 + 5, ((15.0, [(12.0, "y")]), [])),
        (LinExpr(), LinExpr(y) * 4 + 5, ((0.0, []), [])),
    ]
    for left, factor, expected in rows:
        q = QuadExpr(left)
        q._mul(factor)
        assert value(q)[1:] == expected
    q = QuadExpr(LinExpr(x) + 1)
    q._mul(q.getLinExpr())                                     # squares its own linear part
    assert value(q)[1:] == ((1.0, [(1.0, "x"), (1.0, "x")]), [(1.0, "x", "x")])
    q = QuadExpr(x)
    q._mul("3")                                                # numeric text scales both parts
    assert value(q)[1:] == ((0.0, [(3.0, "x")]), [])


# ---------------------------------------------------------------- comparisons

@pytest.mark.parametrize("kind", ["L", "Q"])
def test_comparisons(xyz, kind):
    x, y, _ = xyz
    e = operand(kind, x, y)
    for t, sense, rhs in [(e <= 1, "<", 1), (e >= x, ">", x), (e == 2, "=", 2), (1 <= e, ">", 1),
                          (3 >= e, "<", 3)]:
        assert (t._lhs, t._sense, t._rhs) == (e, sense, rhs) and t._lhs is e
    assert (e == None) is False  # noqa: E711
    for bad in (lambda: e != None, lambda: e != 0):  # noqa: E711
        with pytest.raises(HE) as exc:
            bad()
        assert (exc.value.errno, str(exc.value)) == (0, "Inequality constraints not supported")
    for bad in (lambda: e < 1, lambda: e > 1, lambda: 1 > e):
        with pytest.raises(NotImplementedError) as exc:
            bad()
        assert exc.value.args == ()


def test_compared_expression_is_held_not_copied(xyz):
    x, y, _ = xyz
    e = LinExpr(x)
    t = e <= 1
    e += y
    assert value(t._lhs)[2] == [(1.0, "x"), (1.0, "y")]
