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


# A family large enough that sum and select answer from the table of values
# built beside the key list; every change to the entries must still show.
@pytest.fixture
def big():
    return hp.tupledict({(i, j): float(10 * i + j) for i in range(20) for j in range(10)})


def replace_by_dict_method(d):
    dict.__setitem__(d, (3, 4), 1000.0)   # no tupledict method: the key list stays


def replace_by_item(d):
    d[3, 4] = 1000.0


def replace_by_update(d):
    d.update({(3, 4): 1000.0})


def replace_by_dict_update(d):
    dict.update(d, {(3, 4): 1000.0})


def replace_by_dict_or(d):
    dict.__ior__(d, {(3, 4): 1000.0})


def replace_by_setdefault_after_pop(d):
    dict.pop(d, (3, 4))
    dict.setdefault(d, (3, 4), 1000.0)


@pytest.mark.parametrize("change", [
    pytest.param(replace_by_dict_method, id="dict-method"),
    pytest.param(replace_by_item, id="item"),
    pytest.param(replace_by_update, id="update"),
    pytest.param(replace_by_dict_update, id="dict-update"),
    pytest.param(replace_by_dict_or, id="dict-or"),
    pytest.param(replace_by_setdefault_after_pop, id="pop-setdefault"),
])
def test_sum_and_select_see_a_replaced_value(big, change):
    assert big.sum(3, "*").getConstant() == sum(30.0 + j for j in range(10))
    change(big)
    assert big.select(3, 4) == [1000.0]
    assert big.sum(3, "*").getConstant() == sum(30.0 + j for j in range(10)) - 34.0 + 1000.0
    assert big.sum("*", 4).getConstant() == sum(10.0 * i + 4 for i in range(20)) - 34.0 + 1000.0


def test_changes_seen_through_rebuilt_tables_and_between_two_dicts():
    def make():
        return hp.tupledict({(i, j): float(10 * i + j) for i in range(20) for j in range(10)})

    a, b = make(), make()
    base = sum(30.0 + j for j in range(10))
    for d in (a, b):
        assert d.sum(3, "*").getConstant() == base
    # Changes to the two dicts in turn, each seen by its own queries.
    dict.__setitem__(a, (3, 0), 100.0)
    dict.__setitem__(b, (3, 1), 100.0)
    dict.__setitem__(a, (3, 2), 100.0)
    assert a.sum(3, "*").getConstant() == base - 30.0 - 32.0 + 200.0
    assert b.sum(3, "*").getConstant() == base - 31.0 + 100.0
    # A new key list builds the table again; later changes still show.
    for round in range(3):
        a[50, round] = 1.0
        assert a.sum(50, "*").getConstant() == 5.0 * round + 1.0
        dict.__setitem__(a, (50, round), 5.0)
        assert a.sum(50, "*").getConstant() == 5.0 * round + 5.0
        assert a.select(50, round) == [5.0]
    a.clear()
    assert a.sum(3, "*").getConstant() == 0.0


def test_sum_with_values_that_change_the_dict_while_added(big):
    class Shrinking:
        def __radd__(self, other):
            dict.pop(big, (5, 9))   # the last key of the bucket, by the back door
            return other + 1.0

    big.sum(5, "*")   # the table is built
    dict.__setitem__(big, (5, 0), Shrinking())
    # The bucket's keys are taken as selected; the key removed on the way is
    # looked up again and missed.
    with pytest.raises(KeyError):
        big.sum(5, "*")


def test_sum_of_keys_equal_but_not_the_dict_own(big):
    bucket = big._keys_internal().select(2, "*")
    bucket.append(tuple([2, int("3")]))   # an equal key, another object
    assert big.sum(2, "*").getConstant() == sum(20.0 + j for j in range(10)) + 23.0


def test_sums_of_tupledicts_made_one_after_another():
    # Each new tupledict may take the place of the last one in memory.
    for r in range(20):
        d = hp.tupledict({(i, j): float(r) for i in range(10) for j in range(10)})
        assert d.sum(r % 10, "*").getConstant() == 10.0 * r
        assert d.select("*", 3) == [float(r)] * 10
        del d


class Key:
    """A key equal to the tuple it wraps, as dict lookup sees it."""

    def __init__(self, t):
        self.t = t

    def __hash__(self):
        return hash(self.t)

    def __eq__(self, other):
        return self.t == (other.t if isinstance(other, Key) else other)


@pytest.mark.parametrize("coeffs", [
    pytest.param(lambda keys: {(i, j): float(i + j) for i, j in keys}, id="same-order-new-keys"),
    pytest.param(lambda keys: {k: float(sum(k)) for k in keys}, id="same-keys"),
    pytest.param(lambda keys: {(i, j): float(i + j) for i, j in reversed(keys)}, id="reversed"),
    pytest.param(lambda keys: {(i, j): float(i + j) for i, j in keys if (i, j) != (2, 1)},
                 id="one-missing"),
    pytest.param(lambda keys: {(float(i), j): float(i + j) for i, j in keys}, id="float-fields"),
    pytest.param(lambda keys: {Key((i, j)): float(i + j) for i, j in keys}, id="own-key-class"),
    pytest.param(lambda keys: dict([((i, j), float(i + j)) for i, j in keys] + [((9, 9), 1.0)]),
                 id="one-extra"),
])
def test_prod_pairs_each_key_with_its_coefficient(coeffs):
    keys = [(i, j) for i in range(8) for j in range(10)]
    d = hp.tupledict({k: float(10 * k[0] + k[1]) for k in keys})
    c = coeffs(keys)
    expected = sum((k[0] + k[1]) * d[k] for k in keys if k in c)
    assert d.prod(c).getConstant() == expected


@pytest.mark.parametrize("later", [
    pytest.param((0, 3), id="same-block"),
    pytest.param((7, 9), id="later-block"),
])
def test_prod_sees_a_value_replaced_while_it_multiplies(later):
    keys = [(i, j) for i in range(8) for j in range(10)]
    d = hp.tupledict({k: float(10 * k[0] + k[1]) for k in keys})
    d.sum(0, "*")   # the key list and its table of values exist

    class Replacing(float):
        def __mul__(self, other):
            dict.__setitem__(d, later, 1000.0)   # past the tupledict's own methods
            return float(self) * other

    c = {k: 1.0 for k in keys}
    c[0, 0] = Replacing(1.0)
    expected = sum(float(10 * k[0] + k[1]) for k in keys if k != later) + 1000.0
    assert d.prod(c).getConstant() == expected


# Sums and selects over a family of variables large enough to be answered
# from runs of values grouped by the pattern's positions.  The reference is
# the plain walk over the key list.
@pytest.fixture
def family(env):
    m = hp.Model("runs", env)
    keys = hp.tuplelist([(i, "ab"[j % 2], j) for j in range(12) for i in range(10)])
    x = m.addVars(keys, name="x")
    m.update()
    yield x
    m.dispose()


def matching(x, pattern):
    return [x[k] for k in x.keys()
            if all(p == "*" or k[n] == p for n, p in enumerate(pattern))]


def same_vars(got, want):
    return len(got) == len(want) and all(a.sameAs(b) for a, b in zip(got, want))


def summed(e):
    return [e.getVar(k) for k in range(e.size())]


@pytest.mark.parametrize("pattern", [
    pytest.param((3, "*", "*"), id="first"),
    pytest.param(("*", "b"), id="second-short-pattern"),
    pytest.param(("*", "*", 7), id="third"),
    pytest.param((3.0, "*", "*"), id="float-equal-to-int"),
    pytest.param((3, "a", "*"), id="two-positions"),
    pytest.param((3, "b", 5), id="all-positions"),
    pytest.param((3, "a", 5), id="two-positions-no-match"),
    pytest.param((42, "*", "*"), id="no-match"),
])
def test_sum_and_select_by_runs_follow_the_key_list(family, pattern):
    want = matching(family, pattern)
    for _ in range(2):   # the first query makes the runs, the second reads them
        assert same_vars(family.select(*pattern), want)
        assert same_vars(summed(family.sum(*pattern)), want)


def swap_two_vars(x):
    a, b = (3, "b", 1), (4, "a", 2)
    va, vb = x[a], x[b]
    dict.__setitem__(x, a, vb)   # past the tupledict's own methods
    dict.__setitem__(x, b, va)


def reverse_order(x):
    x.setord(list(reversed(list(x.keys()))))


def delete_one(x):
    del x[3, "b", 1]


def grow_a_bucket(x):
    # The key list's own bucket, handed out by its select, is changed by hand.
    bucket = x._keys_internal().select(3, "*", "*")
    bucket.append((4, "a", 2))


def shrink_a_bucket(x):
    bucket = x._keys_internal().select(3, "*", "*")
    list.pop(bucket, 0)


def replace_in_a_bucket(x):
    bucket = x._keys_internal().select(3, "*", "*")
    list.__setitem__(bucket, 0, (5, "a", 0))


def other_values(x):
    dict.__setitem__(x, (3, "b", 1), 2 * x[3, "b", 1])   # an expression, not a Var


@pytest.mark.parametrize("change", [swap_two_vars, reverse_order, delete_one, grow_a_bucket,
                                    shrink_a_bucket, replace_in_a_bucket, other_values])
def test_sum_and_select_by_runs_see_changes(family, change):
    patterns = [(3, "*", "*"), ("*", "b", "*"), (3, "b", "*")]
    for p in patterns:
        family.sum(*p)
    change(family)
    for p in patterns:
        keys = family._keys_internal().select(*p)
        want = [family[k] for k in keys]
        got = family.select(*p)
        assert len(got) == len(want) and all(a is b for a, b in zip(got, want))
        total = hp.quicksum(want)
        assert str(family.sum(*p)) == str(total)


@pytest.mark.parametrize("change", [None, swap_two_vars, reverse_order, delete_one,
                                    other_values])
def test_prod_over_a_family_follows_its_key_list(family, change):
    # Values are read walking the dict alongside a key list in its order;
    # any change must show as the plain walk over the key list sees it.
    family.sum(3, "*", "*")
    if change:
        change(family)
    coeffs = {k: float(n % 7 + 1) for n, k in enumerate(family.keys())}
    want = hp.quicksum(coeffs[k] * family[k] for k in family.keys())
    assert str(family.prod(coeffs)) == str(want)
