"""quicksum: one expression grown in place, whatever the terms."""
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
