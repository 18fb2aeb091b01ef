"""Normal form: merging the terms of one variable, ordering quadratic pairs
and dropping zero coefficients."""
import math

import pytest

from halvexpy import LinExpr, QuadExpr
from exprkit import MODEL_B, make_var, xyz, lin, quad  # noqa: F401

NAN = float("nan")


@pytest.mark.parametrize("coeffs, names, expected", [
    pytest.param([2, 3, 4], "xyx", [(6.0, "x"), (3.0, "y")], id="merge-into-first"),
    pytest.param([1, -1], "xx", [], id="cancel"),
    pytest.param([0.0, 1], "xy", [(1.0, "y")], id="zero-dropped"),
    pytest.param([-0.0, 1], "xy", [(1.0, "y")], id="minus-zero-dropped"),
    pytest.param([1e-300, 1], "xy", [(1e-300, "x"), (1.0, "y")], id="tiny-kept"),
    pytest.param([1, 2, 3, -3], "yxzz", [(1.0, "y"), (2.0, "x")], id="first-occurrence-order"),
    pytest.param([1, 2], "xX", [(1.0, "x"), (2.0, "X")], id="other-model-same-position"),
    pytest.param([1, 2], "uw", [(3.0, "u")], id="unnumbered-merge"),
    pytest.param([1, 2, 5], "xBx", [(6.0, "x"), (2.0, "B")], id="far-positions"),
])
def test_linear_normal_form(make_var, coeffs, names, expected):
    pool = {"x": make_var("x", 0), "y": make_var("y", 1), "z": make_var("z", 2),
            "X": make_var("X", 0, MODEL_B), "u": make_var("u", -1), "w": make_var("w", -1),
            "B": make_var("B", 10 ** 9)}
    e = LinExpr(coeffs, [pool[n] for n in names]) + 5
    assert e._normalize() is None
    assert lin(e) == (5.0, expected)
    e._normalize()
    assert lin(e) == (5.0, expected)


def test_nan_coefficient_stays(xyz):
    x, y, _ = xyz
    e = LinExpr(NAN, x) + y
    e._normalize()
    assert math.isnan(e.getCoeff(0)) and e.size() == 2


def test_chained_sum_normalises_by_first_appearance(make_var):
    vs = [make_var("v%d" % i, i) for i in range(10)]
    e = LinExpr(vs[3])
    for i in range(449):
        e = e + vs[(3 + i + 1) % 10]
    assert e._is_nested()
    e._normalize()
    assert not e._is_nested()
    assert lin(e) == (0.0, [(45.0, "v%d" % ((3 + i) % 10)) for i in range(10)])


@pytest.mark.parametrize("terms, expected", [
    pytest.param([(2, "y", "x"), (3, "x", "y")], [(5.0, "x", "y")], id="pair-merge"),
    pytest.param([(1, "y", "x")], [(1.0, "x", "y")], id="ordered"),
    pytest.param([(4, "x", "x")], [(4.0, "x", "x")], id="square"),
    pytest.param([(1, "x", "y"), (-1, "y", "x")], [], id="cancel"),
    pytest.param([(1, "x", "X"), (2, "X", "x")], [(3.0, {"x", "X"})], id="other-model-pair-merges"),
    pytest.param([(1, "x", "x"), (2, "X", "X")], [(1.0, "x", "x"), (2.0, "X", "X")], id="other-model-squares"),
])
def test_quadratic_normal_form(make_var, terms, expected):
    pool = {"x": make_var("x", 0), "y": make_var("y", 1), "X": make_var("X", 0, MODEL_B)}
    q = QuadExpr(pool["x"])
    q.addTerms(1, pool["x"], pool["x"])
    q.remove(0)
    for c, a, b in terms:
        q.addTerms(c, pool[a], pool[b])
    q.addTerms(2, pool["x"])
    q._normalize()
    linear, got = quad(q)
    assert linear == (0.0, [(3.0, "x")])                # linear and quadratic x never merge
    # Two models at one position: one term, whichever variable comes first.
    assert len(got) == len(expected)
    got = [(c, {a, b}) if isinstance(e[1], set) else (c, a, b) for (c, a, b), e in zip(got, expected)]
    assert got == expected
