"""tupledict.sum and tupledict.prod over variables: the terms, in key order,
whatever the kind of coefficients and values."""
from fractions import Fraction

import numpy as np
import pytest

import halvexpy as hp


@pytest.fixture
def x(env):
    m = hp.Model("t", env)
    keys = hp.tuplelist([(i, j) for i in range(3) for j in "ab"])
    x = m.addVars(keys, name="x")
    m.update()
    yield x
    m.dispose()


def terms(e):
    if isinstance(e, hp.Var):
        return [(1.0, e.VarName)], 0.0
    return [(e.getCoeff(k), e.getVar(k).VarName) for k in range(e.size())], e.getConstant()


@pytest.mark.parametrize("pattern, names", [
    pytest.param((), ["x[0,a]", "x[0,b]", "x[1,a]", "x[1,b]", "x[2,a]", "x[2,b]"], id="all"),
    pytest.param((1, "*"), ["x[1,a]", "x[1,b]"], id="first-fixed"),
    pytest.param(("*", "b"), ["x[0,b]", "x[1,b]", "x[2,b]"], id="second-fixed"),
    pytest.param((2, "a"), ["x[2,a]"], id="both-fixed"),
])
def test_sum_takes_matching_keys_in_order(x, pattern, names):
    assert terms(x.sum(*pattern)) == ([(1.0, n) for n in names], 0.0)


def test_sum_of_no_match_is_empty(x):
    assert terms(x.sum(7, "*")) == ([], 0.0)


@pytest.mark.parametrize("coeff", [
    pytest.param(lambda v: float(v), id="float"),
    pytest.param(lambda v: int(v), id="int"),
    pytest.param(lambda v: np.float64(v), id="numpy"),
    pytest.param(lambda v: Fraction(int(v)), id="fraction"),
])
def test_prod_terms_whatever_the_coefficients(x, coeff):
    full = {k: coeff(1 + n) for n, k in enumerate(x.keys())}
    part = {(1, "b"): coeff(5), (0, "a"): coeff(2), (9, "z"): coeff(3)}   # fewer keys, one foreign
    assert terms(x.prod(full)) == ([(float(1 + n), f"x[{k[0]},{k[1]}]")
                                    for n, k in enumerate(x.keys())], 0.0)
    assert terms(x.prod(part)) == ([(5.0, "x[1,b]"), (2.0, "x[0,a]")], 0.0)
    assert terms(x.prod(full, "*", "a")) == ([(1.0, "x[0,a]"), (3.0, "x[1,a]"), (5.0, "x[2,a]")],
                                             0.0)


def test_prod_and_sum_of_other_values(x):
    d = hp.tupledict({k: 2 * v + 1 for k, v in x.items()})
    assert terms(d.sum(0, "*")) == ([(2.0, "x[0,a]"), (2.0, "x[0,b]")], 2.0)
    assert terms(d.prod({(0, "a"): 3.0})) == ([(6.0, "x[0,a]")], 3.0)
    numbers = hp.tupledict({1: 2.0, 2: 3.0})
    assert numbers.prod({1: 4.0, 2: 0.5}).getValue() == 9.5
