"""quicksum: one expression grown in place, whatever the terms."""
import copy
import warnings

import pytest

import halvexpy
from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, xyz, value  # noqa: F401

pytestmark = pytest.mark.skipif(not hasattr(halvexpy, "quicksum"),
                                reason="the module binds no quicksum yet")


@pytest.mark.parametrize("terms, expected", [
    pytest.param(lambda x, y, z: [], ("L", 0.0, []), id="empty-list"),
    pytest.param(lambda x, y, z: (), ("L", 0.0, []), id="empty-tuple"),
    pytest.param(lambda x, y, z: [x, y, 2.0], ("L", 2.0, [(1.0, "x"), (1.0, "y")]), id="vars-and-number"),
    pytest.param(lambda x, y, z: [x, x], ("L", 0.0, [(1.0, "x"), (1.0, "x")]), id="no-merge"),
    pytest.param(lambda x, y, z: (LinExpr(2, v) for v in (x, y)), ("L", 0.0, [(2.0, "x"), (2.0, "y")]),
                 id="generator"),
    pytest.param(lambda x, y, z: [x, QuadExpr(y) * z, 1, y],
                 ("Q", (1.0, [(1.0, "x"), (1.0, "y")]), [(1.0, "y", "z")]), id="turns-quadratic"),
])
def test_sums(xyz, terms, expected):
    assert value(halvexpy.quicksum(terms(*xyz))) == expected


class Grows:
    """A term whose addition appends `more` to the list being summed."""

    def __init__(self, terms, more):
        self.terms, self.more = terms, more

    def __radd__(self, expr):
        self.terms.append(self.more)
        return expr


def test_items_are_read_as_the_sum_goes(xyz):
    x, y, z = xyz
    # Each item is added as it comes: one added while summing is met too.
    terms = [x, None, y]
    terms[1] = Grows(terms, 3 * z)
    assert value(halvexpy.quicksum(terms)) == ("L", 0.0, [(1.0, "x"), (1.0, "y"), (3.0, "z")])
    # A term held elsewhere, met twice, and one in list form (a copy shares
    # its lists) are read, not taken.
    held = 2 * x + 1
    twice = halvexpy.quicksum(held for _ in range(2))
    assert value(twice) == ("L", 2.0, [(2.0, "x"), (2.0, "x")])
    assert value(held) == ("L", 1.0, [(2.0, "x")])
    listed = copy.copy(3 * y)
    assert value(halvexpy.quicksum([listed, x])) == ("L", 0.0, [(3.0, "y"), (1.0, "x")])
    # Temporaries given up to the sum leave nothing behind in later ones.
    assert value(halvexpy.quicksum(c * v for c, v in zip((1, 2, 3), xyz))) == (
        "L", 0.0, [(1.0, "x"), (2.0, "y"), (3.0, "z")])
    assert [value(2 * v) for v in xyz] == [("L", 0.0, [(2.0, n)]) for n in "xyz"]


def test_sum_is_one_block_and_a_new_object(make_var):
    vs = [make_var("v%d" % i, i) for i in range(1000)]
    e = halvexpy.quicksum(vs)
    assert not e._is_nested() and e.size() == 1000
    assert halvexpy.quicksum([]) is not halvexpy.quicksum([])


@pytest.mark.parametrize("terms", [5, ["a"], [None]])
def test_refusals(terms):
    with pytest.raises(TypeError):
        halvexpy.quicksum(terms)


def test_tupledict_warns(xyz):
    if not hasattr(halvexpy, "tupledict"):
        pytest.skip("the module binds no tupledict yet")
    x, y, _ = xyz
    td = halvexpy.tupledict({1: x, 2: y})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        e = halvexpy.quicksum(td)
    assert caught and caught[0].category is DeprecationWarning
    assert value(e) == ("L", 0.0, [(1.0, "x"), (1.0, "y")])


def linear_terms(e):
    assert type(e) is LinExpr
    return e.getConstant(), [(e.getCoeff(i), e.getVar(i)) for i in range(e.size())]


@pytest.mark.parametrize("make", [
    pytest.param(lambda xs: list(xs), id="list"),
    pytest.param(lambda xs: tuple(xs) + (xs[0], 2.5), id="tuple-repeat-number"),
    pytest.param(lambda xs: (float(i) * v for i, v in enumerate(xs)), id="generator-of-products"),
    pytest.param(lambda xs: [v if i % 2 else 2 * v + 1 for i, v in enumerate(xs)], id="mixed"),
])
def test_sums_of_model_variables_match_the_operator(make):
    m = halvexpy.Model(env=halvexpy.Env(params={"OutputFlag": 0}))
    xs = list(m.addVars(40).values())
    by_operator = LinExpr()
    for t in make(xs):
        by_operator += t
    assert linear_terms(halvexpy.quicksum(make(xs))) == linear_terms(by_operator)
    # A sum turned quadratic takes every later term through the operator.
    q = halvexpy.quicksum([xs[0], xs[1] * xs[2]] + xs[3:])
    assert isinstance(q, QuadExpr) and q.getLinExpr().size() == 38 and q.size() == 1
    m.dispose()
