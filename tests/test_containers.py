import collections.abc
import copy
import inspect
import pickle
import warnings

import pytest

import halvexpy as hp
from halvexpy import multidict, tupledict, tuplelist


@pytest.fixture
def tl():
    return tuplelist([(1, "a"), (2, "b"), (1, "c")])


# ---------------------------------------------------------------- tuplelist


@pytest.mark.parametrize("data, error", [
    pytest.param([(1, 2), 3], "Cannot mix scalar and tuple values in a tuplelist", id="tuple-then-scalar"),
    pytest.param([3, (1, 2)], "Cannot mix scalar and tuple values in a tuplelist", id="scalar-then-tuple"),
    pytest.param([(1, 2), [3, 4]], "Cannot mix scalar and tuple values in a tuplelist", id="list-is-scalar"),
    pytest.param([(1, 2), (3, 4, 5)], "All tuples in a tuplelist must be the same length", id="lengths"),
    pytest.param([(1, 2), (3, 4, 5), 6], "Cannot mix scalar and tuple values in a tuplelist", id="kind-first"),
])
def test_member_checks(data, error):
    with pytest.raises(ValueError, match=error):
        tuplelist(data)


def test_kind_state_survives_failed_batch_and_resets_when_emptied():
    t = tuplelist()
    with pytest.raises(ValueError):
        t.extend([(1, 2), 3])
    assert len(t) == 0
    with pytest.raises(ValueError, match="Cannot mix"):
        t.append(5)
    t.append((1, 2, 3))
    with pytest.raises(ValueError, match="same length"):
        t.append((1, 2))
    t.pop()
    t.append(5)                      # emptied: either kind again
    assert t == [5]


def test_construction_defaults_and_operators():
    a, b = tuplelist(), tuplelist()
    a.append(1)
    assert b == []                   # the shared default list stays empty
    assert str(inspect.signature(tuplelist.__init__)) == "(self, data=[], wild='*')"
    t = tuplelist([(1, 2)], "-")
    assert t._tuplelist__wild == "-"
    same = t
    t += [(3, 4)]
    assert t is same and len(t) == 2
    u = t + [(5, 6)]
    assert isinstance(u, tuplelist) and len(u) == 3 and len(t) == 2
    assert u._tuplelist__wild == "-"
    t.insert(-1, (9, 9))
    assert t[1] == (9, 9)
    t.insert(100, (8, 8))
    assert t[-1] == (8, 8)
    assert t.pop() == (8, 8) and t.pop(0) == (1, 2)
    assert tuplelist._tuplelist__repl((1, 2, 3), 1, "x") == [1, "x", 3]
    assert not hasattr(tuplelist, "__repl")
    with pytest.raises(AttributeError):
        t.__getslice__(0, 1)


def test_select_shares_buckets_and_returns_self(tl):
    first = tl.select(1, "*")
    assert list(first) == [(1, "a"), (1, "c")]
    assert tl.select(1) is first
    assert tl.select(5, "*") is not first and tl.select(5, "*") == []
    for pattern in [(), ("*",), ("*", "*")]:
        assert tl.select(*pattern) is tl
    assert list(tl.select("*", "b")) == [(2, "b")]


@pytest.mark.parametrize("members, pattern, expected", [
    pytest.param([(1, "a"), (2, "b"), (1, "c")], (1, "-"), [(1, "a"), (1, "c")], id="tuples"),
    pytest.param([1, 2, 1], (1,), [1, 1], id="scalars"),
])
def test_buckets_are_tuplelists_as_constructed(members, pattern, expected):
    bucket = tuplelist(members, "-").select(*pattern)
    made = tuplelist(expected[:1])   # what the constructor gives one member, default wildcard
    assert type(bucket) is tuplelist and list(bucket) == expected
    assert list(vars(bucket)) == list(vars(made))
    for name, value in vars(made).items():
        assert getattr(bucket, name) == value, name
    with pytest.raises(ValueError, match="Cannot mix"):
        bucket.append("z" if isinstance(members[0], tuple) else ("z",))


def test_select_survives_members_that_change_the_list_while_indexed():
    class Shrinking:
        def __hash__(self):
            if len(tl) > 1:
                list.pop(tl)   # behind the list's back, while the index is built
            return 1

    tl = tuplelist([Shrinking() for _ in range(6)])
    first = tl[0]
    assert list(tl.select(first)) == [first]


@pytest.mark.parametrize("pattern, expected", [
    pytest.param(([1, 2], "*"), [(1, "a"), (1, "c"), (2, "b")], id="alternatives"),
    pytest.param(([2, 1],), [(2, "b"), (1, "a"), (1, "c")], id="alternatives-order"),
    pytest.param(([1, 1],), [(1, "a"), (1, "c"), (1, "a"), (1, "c")], id="repeats"),
    pytest.param((["*", 2],), [(1, "a"), (2, "b"), (1, "c"), (2, "b")], id="wildcard-alternative"),
    pytest.param(((1, 2), "*"), [(1, "a"), (1, "c"), (2, "b")], id="tuple-is-alternatives"),
    pytest.param((3,), [], id="no-match"),
])
def test_select_patterns(tl, pattern, expected):
    assert list(tl.select(*pattern)) == expected


def test_select_errors_and_scalar_lists(tl):
    with pytest.raises(IndexError, match="Too many indices for tuplelist with 2-tuple keys"):
        tl.select(1, "*", "*")
    s = tuplelist([1, 2, 1])
    assert list(s.select(1)) == [1, 1] == list(s.select(1.0)) == list(s.select(True))
    assert s.select("*") is s
    with pytest.raises(IndexError, match="scalar keys"):
        s.select("*", "*")
    assert tuplelist().select(1, 2, 3) == []
    n = tuplelist([(None, 1), ("*", 2)], None)
    assert list(n.select(None, 2)) == [("*", 2)]
    assert list(n.select("*")) == [("*", 2)]


def test_contains_and_neighbours(tl):
    assert (1, "a") in tl and (1, "z") not in tl
    with pytest.raises(TypeError):
        [1, "a"] in tl
    tl.remove((1, "a"))
    assert (1, "a") not in tl
    t = tuplelist([(1, 2), (3, 4), (5, 6)])
    assert t.next((1, 2)) == (3, 4) and t.nextc((5, 6)) == (1, 2) and t.prevc((1, 2)) == (5, 6)
    for meth, arg in [("next", (5, 6)), ("prev", (1, 2)), ("next", (7, 8))]:
        with pytest.raises(KeyError):
            getattr(t, meth)(arg)
    dup = tuplelist([1, 2, 1])
    with pytest.raises(KeyError, match="Duplicate values in tupledict"):
        dup.nextc(1)
    assert dup.next(1) == 2 and dup.next(2) == 1 and dup.prev(1) == 2
    with pytest.raises(KeyError, match="Duplicate"):
        tuplelist([1, 1.0, 2]).next(2)


@pytest.mark.parametrize("members, text", [
    pytest.param([], "[]", id="empty"),
    pytest.param([1, "a", 2.5], "[1, 'a', 2.5]", id="scalar"),
    pytest.param([(1, "a"), (10, "bb")],
                 "<halvex.tuplelist (2 tuples, 2 values each):\n ( 1  , a  )\n ( 10 , bb )\n>", id="table"),
    pytest.param([(), ()], "<halvex.tuplelist (2 tuples, 0 values each):\n ( )\n ( )\n>", id="empty-tuples"),
])
def test_printed_form(members, text):
    assert repr(tuplelist(members)) == text == str(tuplelist(members))


@pytest.mark.parametrize("mutate", [
    pytest.param(lambda t: t.append((9, "z")), id="append"),
    pytest.param(lambda t: t.__setitem__(0, (9, "z")), id="setitem"),
    pytest.param(lambda t: t.__setitem__(slice(0, 1), [(9, "z")]), id="setslice"),
    pytest.param(lambda t: t.__delitem__(0), id="delitem"),
    pytest.param(lambda t: t.clear(), id="clear"),
    pytest.param(lambda t: t.sort(reverse=True), id="sort"),
    pytest.param(lambda t: t.reverse(), id="reverse"),
    pytest.param(lambda t: t.__imul__(2), id="imul"),
])
def test_every_mutation_keeps_queries_true(tl, mutate):
    tl.select(1, "*"), (1, "a") in tl, tl.nextc((1, "a")) if len(set(tl)) == len(tl) else None
    mutate(tl)
    members = list(tl)
    assert list(tl.select(9, "*")) == [m for m in members if m[0] == 9]
    assert list(tl.select(1)) == [m for m in members if m[0] == 1]
    assert ((9, "z") in tl) == ((9, "z") in members)


def test_item_assignment_checks_members(tl):
    with pytest.raises(ValueError, match="Cannot mix"):
        tl[0] = 5
    with pytest.raises(ValueError, match="same length"):
        tl[1:2] = [(1, 2, 3)]
    assert tl == [(1, "a"), (2, "b"), (1, "c")]


@pytest.mark.parametrize("start, index, value, exc", [
    pytest.param([(1, 2)], 5, (7, 8, 9), IndexError, id="index-out-of-range"),
    pytest.param([(1, 2)], "a", 5, TypeError, id="bad-index"),
    pytest.param([], 0, (7, 8, 9), IndexError, id="empty"),
])
def test_refused_item_assignment_keeps_the_kind(start, index, value, exc):
    t = tuplelist(start)
    with pytest.raises(exc):
        t[index] = value
    assert t == start
    t.append((3, 4))   # the kind of (1, 2), or any kind for an empty list
    for wrong in (9, (5, 6, 7)):
        with pytest.raises(ValueError):
            t.append(wrong)
    assert t == start + [(3, 4)]


def test_isstr():
    assert hp._isstr("a") and not hp._isstr(b"a") and not hp._isstr(1) and not hp._isstr(["a"])


# ---------------------------------------------------------------- tupledict


def test_key_order_and_positions():
    d = tupledict({(1,): 10, (2,): 20})
    d[(3,)] = 30
    assert list(d.keys()) == [(1,), (2,), (3,)]
    assert list(d._keys_internal()) == [(3,), (1,), (2,)]
    d = tupledict(a=1, b=2, c=3)
    d.setord(["a", "b", "c"])
    d["a"] = 5
    assert list(d._keys_internal()) == ["b", "c", "a"] and list(d) == ["a", "b", "c"]
    d["d"] = 4
    assert list(d._keys_internal()) == ["b", "c", "a", "d"]
    d = tupledict(a=1, b=2, c=3)
    d.setord(["a", "a", "a", "a", "b"])
    assert d._tupledict__pos == {"a": 3, "b": 4}
    assert list(d._keys_internal()) == ["a", "c", "b"]


def test_constructor_state():
    d = tupledict(wild=1)
    assert d == {"wild": 1} and d.wild == "*" and d._tupledict__pos == {} and d._tupledict__keys is None
    e = tupledict()
    e[(1, 2)] = 0
    assert e._tupledict__pos == {(1, 2): 0}
    assert e._keys_internal()._tuplelist__wild == "*"
    assert tupledict()._keys_internal() is not tupledict()._keys_internal()


def test_removals_keep_positions_and_update_reuses_them():
    d = tupledict()
    for k in "abc":
        d[k] = k
    del d["a"]
    d.update([("a", 1), ("e", 2)])
    assert list(d._keys_internal()) == ["a", "b", "c", "e"]
    d.clear()
    d.update([("c", 1), ("a", 2)])
    assert list(d._keys_internal()) == ["a", "c"]
    assert d.pop("zz", 7) == 7
    with pytest.raises(TypeError):
        d.update(x=1)
    with pytest.raises(KeyError):
        d.pop("zz")


@pytest.mark.parametrize("mutate", [
    pytest.param(lambda d: d.__setitem__((9, "z"), 0), id="setitem"),
    pytest.param(lambda d: d.setdefault((9, "z"), 0), id="setdefault"),
    pytest.param(lambda d: d.__ior__({(9, "z"): 0}), id="ior"),
    pytest.param(lambda d: d.update({(9, "z"): 0}), id="update"),
    pytest.param(lambda d: d.pop((1, "a")), id="pop"),
    pytest.param(lambda d: d.popitem(), id="popitem"),
    pytest.param(lambda d: d.clear(), id="clear"),
])
def test_every_mutation_drops_the_key_list(mutate):
    d = tupledict({(1, "a"): 1, (2, "b"): 2})
    d.select(1, "*"), d.select(9, "*")
    mutate(d)
    assert d.select(9, "*") == [v for k, v in d.items() if k[0] == 9]
    assert d.select(1, "*") == [v for k, v in d.items() if k[0] == 1]


def test_queries():
    d = tupledict({(1, "a"): 1, (1, "b"): 2, (2, "a"): 3})
    assert d.select() == [1, 2, 3] and d.select("*", "a") == [1, 3] and d.select([1, 1], "a") == [1, 1]
    s = d.subset(1, "*")
    assert type(s) is tupledict and s == {(1, "a"): 1, (1, "b"): 2}
    d.wild = "?"
    d.clean()
    assert d.subset("?", "a").select("?", "a") == [1, 3]
    assert tupledict().select() == []
    with pytest.raises(IndexError):
        d.select(1, 2, 3)


def test_prod_argument_forms():
    d = tupledict({0: 1, 1: 2, 2: 3})
    with pytest.raises(TypeError, match="tupledict.prod requires a dictionary"):
        d.prod([1, 2], "*")
    for coeffs in [(1, 2), {1, 2}]:
        with pytest.raises(TypeError, match="requires a dictionary"):
            d.prod(coeffs)
    with pytest.raises(TypeError, match="Invalid tupledict.prod argument") as err:
        d.prod([1, None])
    assert err.value.__context__ is not None


class Interrupting:
    def __init__(self, exc):
        self.exc = exc

    def __mul__(self, other):
        raise self.exc


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_prod_over_a_list_lets_interrupts_through(exc):
    d = tupledict({0: 1, 1: 2})
    with pytest.raises(exc):
        d.prod([1, Interrupting(exc)])


def test_legacy_switch_lists_in_key_order():
    d = tupledict({"b": 1, "a": 2})
    d.setord(["a", "b"])
    tupledict._legacy_tupledict_behavior = True
    try:
        with pytest.warns(DeprecationWarning, match="legacy"):
            k1 = d.keys()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert d.keys() is k1 and list(k1) == ["a", "b"]
            assert d.values() == [2, 1] and d.items() == [("a", 2), ("b", 1)]
    finally:
        tupledict._legacy_tupledict_behavior = False
    assert list(d.keys()) == ["b", "a"]


class _Value:
    """A value whose addition replaces another entry of its tupledict and
    queries it again, once."""
    fired = False

    def __init__(self, td, n):
        self.td, self.n = td, n

    def __radd__(self, total):
        if not _Value.fired:
            _Value.fired = True
            self.td[5] = 0.0              # frees the value held for key 5
            self.td.select()              # and builds the lookup table anew
            _Value.churn = [bytearray(40) for _ in range(1000)]
        return total + self.n


@pytest.mark.parametrize("size", [63, 100])
def test_sum_reads_values_changed_while_it_adds(size):
    _Value.fired = False
    td = tupledict()
    for i in range(size):
        td[i] = _Value(td, i)
    assert td.sum().getConstant() == sum(range(size)) - 5


class _ClearingKey:
    """A key whose hash empties the key list it sits in, once armed."""
    armed = None

    def __init__(self, i):
        self.i = i

    def __hash__(self):
        if _ClearingKey.armed is not None and self.i == 0:
            _ClearingKey.armed.clear()
        return self.i


@pytest.mark.parametrize("legacy", [False, True])
def test_queries_survive_a_key_list_emptied_while_they_walk_it(legacy):
    td = tupledict((_ClearingKey(i), float(i)) for i in range(10))
    _ClearingKey.armed = td._keys_internal()
    tupledict._legacy_tupledict_behavior = legacy
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = td.values() if legacy else td.select()
    finally:
        tupledict._legacy_tupledict_behavior = False
        _ClearingKey.armed = None
    assert got == [0.0]


class _ListItems(dict):
    def __init__(self, data, shape):
        super().__init__(data)
        self.shape = shape

    def items(self):
        return [self.shape(k, v) for k, v in dict.items(self)]


@pytest.mark.parametrize("shape, expected", [
    pytest.param(lambda k, v: [k, v], 8.0, id="lists"),
    pytest.param(lambda k, v: iter((k, v)), 8.0, id="iterators"),
    pytest.param(lambda k, v: [k], ValueError, id="one-item"),
    pytest.param(lambda k, v: (k, v, 0), ValueError, id="three-items"),
    pytest.param(lambda k, v: k, TypeError, id="not-iterable"),
])
def test_prod_unpacks_the_items_of_a_mapping(shape, expected):
    td = tupledict((i, float(i)) for i in range(5))
    d = _ListItems({1: 2.0, 2: 3.0}, shape)
    if isinstance(expected, float):
        assert td.prod(d).getConstant() == expected
    else:
        with pytest.raises(expected, match="unpack"):
            td.prod(d)


@pytest.mark.parametrize("call", [
    lambda o: tupledict.prod(o, {i: 1.0 for i in range(100)}),
    lambda o: tupledict.sum(o),
    lambda o: tupledict.select(o),
])
@pytest.mark.parametrize("other", [5, object()])
def test_queries_refuse_what_is_no_dict(call, other):
    with pytest.raises(TypeError, match="requires a 'tupledict' object"):
        call(other)


def test_generator_methods_run_lazily():
    d = tupledict({1: 1})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g = d.iteritems()                     # no warning until advanced
    assert isinstance(g, collections.abc.Generator) and isinstance(iter(d), collections.abc.Generator)
    with pytest.warns(DeprecationWarning, match=r"iteritems\(\) is deprecated"):
        assert list(g) == [(1, 1)]
    with pytest.warns(DeprecationWarning, match=r"iterkeys\(\) is deprecated"):
        assert list(d.iterkeys()) == [1]
    with pytest.warns(DeprecationWarning, match=r"itervalues\(\) is deprecated"):
        assert list(d.itervalues()) == [1]


# ---------------------------------------------------------------- multidict


@pytest.mark.parametrize("data, expected", [
    pytest.param({}, [[]], id="empty"),
    pytest.param({"x": [1, 2], "y": [3, 4]}, [["x", "y"], {"x": 1, "y": 3}, {"x": 2, "y": 4}], id="split"),
    pytest.param({"x": [1, 2, 3], "y": [3, 4]}, [["x", "y"], {"x": 1, "y": 3}, {"x": 2, "y": 4}], id="shortest"),
    pytest.param({"x": [], "y": [3]}, [["x", "y"]], id="empty-value"),
    pytest.param({"x": 1, "y": [3]}, [["x", "y"], {"x": 1, "y": [3]}], id="unsplittable"),
    pytest.param({"x": "ab", "y": "cd"}, [["x", "y"], {"x": "a", "y": "c"}, {"x": "b", "y": "d"}], id="strings"),
])
def test_multidict(data, expected):
    result = multidict(data)
    assert [list(result[0])] + result[1:] == expected
    assert isinstance(result[0], tuplelist) and all(type(r) is tupledict for r in result[1:])


def test_multidict_refuses_mixed_keys():
    with pytest.raises(ValueError, match="Cannot mix"):
        multidict({(1, 2): [1], 3: [2]})


# ---------------------------------------------------------------- copies and pickles


def ordered_tupledict():
    td = tupledict({("b", 2): 20, ("a", 1): 10})
    td.setord([("a", 1), ("b", 2)])
    td[("c", 3)] = 30
    td.wild = "?"
    return td


@pytest.mark.parametrize("dup", [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(lambda d: pickle.loads(pickle.dumps(d)), id="pickle"),
])
def test_tupledict_copies_own_their_state(dup):
    td = ordered_tupledict()
    order = list(td.select())
    other = dup(td)
    assert type(other) is tupledict and other == td
    assert list(other.select()) == order and other.wild == "?"
    assert list(other.select("?", 1)) == [10]
    other[("d", 0)] = 40
    other.setord([("c", 3)])
    assert list(td.select()) == order and ("d", 0) not in td._keys_internal()


@pytest.mark.parametrize("dup", [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(lambda d: pickle.loads(pickle.dumps(d)), id="pickle"),
])
@pytest.mark.parametrize("members", [
    pytest.param([(1, "a"), (2, "b")], id="tuples"),
    pytest.param([3, 1, 2], id="scalars"),
    pytest.param([], id="empty"),
])
def test_tuplelist_copies_keep_members_and_checks(dup, members):
    tl = tuplelist(members, wild="?")
    assert 99 not in tl and tl.select() == members
    other = dup(tl)
    assert type(other) is tuplelist and list(other) == members
    assert other.select() == members and (members[0] in other if members else True)
    if members:
        with pytest.raises(ValueError, match="Cannot mix"):
            other.append((7, 8, 9) if isinstance(members[0], int) else 7)
    other.append(members[0] if members else (1, 2))
    assert list(tl) == members


def test_multidict_results_round_trip_through_pickle():
    keys, cost, size = multidict({("x", 1): [1, 2], ("y", 2): [3, 4]})
    keys2, cost2, size2 = pickle.loads(pickle.dumps([keys, cost, size]))
    assert list(keys2) == list(keys) and keys2.select("x", "*") == [("x", 1)]
    assert cost2 == cost and size2.sum("*", 2).getValue() == 4


def test_tupledict_signature():
    assert str(inspect.signature(tupledict)) == "(data=(), /, **kwargs)"


# A family from addVars keeps its key order without a position map of its
# own; every mutation must then order its keys as a tupledict filled key by
# key does.
FAMILY_MUTATIONS = [
    pytest.param(lambda d: d.__setitem__((0, 1), "v"), id="set-existing"),
    pytest.param(lambda d: d.__setitem__((9, 9), "v"), id="set-new"),
    pytest.param(lambda d: (d.__delitem__((0, 1)), d.update({(0, 1): "v"})), id="del-update"),
    pytest.param(lambda d: (d.pop((1, 0)), d.setdefault((1, 0), "v")), id="pop-setdefault"),
    pytest.param(lambda d: (d.popitem(), d.__ior__({(1, 1): "v", (5, 5): "w"})), id="popitem-ior"),
    pytest.param(lambda d: (d.clear(), d.update({(1, 1): 1, (0, 0): 2})), id="clear-update"),
    pytest.param(lambda d: d.setord([(1, 1), (0, 0)]), id="setord"),
]


@pytest.mark.parametrize("mutate", FAMILY_MUTATIONS)
def test_family_key_order_follows_mutations_as_a_filled_tupledict(model, mutate):
    family = model.addVars(2, 2)
    filled = tupledict()
    for k, v in family.items():
        filled[k] = v
    for d in (family, filled):
        mutate(d)
    assert list(family._keys_internal()) == list(filled._keys_internal())
    assert family.select("*", 1) == filled.select("*", 1)
    assert list(copy.copy(family)._keys_internal()) == list(family._keys_internal())
    sub = family.subset("*", 1)
    sub[(7, 1)] = 0
    assert list(sub._keys_internal()) == [k for k in family._keys_internal() if k[1] == 1] + [(7, 1)]


class Coefficient(float):
    """A float subclass whose product with a variable is counted."""
    calls = 0

    def __mul__(self, other):
        Coefficient.calls += 1
        return float(self) * other


@pytest.mark.parametrize("coeffs", [
    pytest.param({(0, 0): 2.0, (0, 1): 3, (1, 1): -1.5}, id="numbers"),
    pytest.param({(0, 0): 2 ** 1100, (1, 0): 1.0}, id="int-beyond-float"),
    pytest.param({(0, 0): Coefficient(2.0), (1, 1): 4.0}, id="float-subclass"),
])
def test_prod_and_sum_give_the_terms_of_their_products(model, coeffs):
    x = model.addVars(2, 2, name="x")
    model.update()
    expected = hp.LinExpr()
    for k in x.keys():
        if k in coeffs:
            try:
                expected += coeffs[k] * x[k]
            except (OverflowError, TypeError) as e:
                expected = e
                break
    Coefficient.calls = 0
    if isinstance(expected, Exception):
        with pytest.raises(type(expected)):
            x.prod(coeffs)
        return
    got = x.prod(coeffs)
    assert type(got) is hp.LinExpr and str(got) == str(expected)
    assert Coefficient.calls == sum(type(c) is Coefficient for c in coeffs.values())
    row = x.sum(0, "*")
    assert [(row.getCoeff(i), row.getVar(i).VarName) for i in range(row.size())] == [
        (1.0, "x[0,0]"), (1.0, "x[0,1]")]
    column = sum((coeffs[k] * x[k] for k in x.keys() if k in coeffs and k[1] == 1), hp.LinExpr())
    assert str(x.prod(coeffs, "*", 1)) == str(column)


class _Member:
    """An index-set member the collector tracks, hashable by identity."""


@pytest.mark.parametrize("index_sets", [
    pytest.param(lambda m: ([m], range(3)), id="product"),
    pytest.param(lambda m: ([(m, 1), (m, 2)],), id="one-set-of-tuples"),
    pytest.param(lambda m: ([(m, 1)], ["a", "b"]), id="spliced-tuple"),
])
def test_addvars_keys_holding_objects_stay_collectable(env, index_sets):
    # A cycle through a family's keys (member -> family -> key -> member)
    # is found by the collector; keys of plain ints and strs need no watch.
    import gc
    import weakref
    m = hp.Model("keys", env)
    member = _Member()
    x = m.addVars(*index_sets(member))
    member.family = x
    gone = weakref.ref(member)
    plain = m.addVars(range(2), ["a", "b"])
    assert not any(gc.is_tracked(k) for k in plain.keys())
    del member, x
    gc.collect()
    assert gone() is None
    m.dispose()


@pytest.mark.parametrize("enabled", [True, False])
def test_select_leaves_the_collector_as_it_found_it(enabled):
    import gc
    tl = tuplelist([(i, j) for i in range(30) for j in range(30)])
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        assert tl.select("*", 3) == [(i, 3) for i in range(30)]   # builds the index
        assert gc.isenabled() == enabled
    finally:
        gc.enable() if was else gc.disable()
