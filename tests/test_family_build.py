"""addVars over big families: the mapping, the names and the failures come
out the same whatever the family's size.

From BIG variables on, the library call runs on a thread of its own beside
the handles, and the mapping of plain keys is filled at its final size; each
behaviour is checked on families just under and just over that size, and
the mapping on the sizes where its table changes index width.
"""
import pytest

import halvexpy as hp
from building_kit import counts, lazy, m  # noqa: F401

BIG = 200000
SIZES = [pytest.param(7, id="small"), pytest.param(BIG - 1, id="under"),
         pytest.param(BIG + 1, id="over")]


def text(member):
    return member if isinstance(member, str) else str(member)


def expected_name(base, key):
    if isinstance(key, tuple):
        return "%s[%s]" % (base, ",".join(text(k) for k in key))
    return "%s[%s]" % (base, text(key))


class Tag:
    """A key member with text of its own."""

    def __init__(self, i):
        self.i = i

    def __str__(self):
        return "tag%d" % self.i

    def __hash__(self):
        return hash(self.i)

    def __eq__(self, other):
        return isinstance(other, Tag) and other.i == self.i


KEY_KINDS = {
    "ints": lambda n: list(range(n)),
    "negative-and-big-ints": lambda n: [(-1) ** i * (2 ** 70 + i) if i % 3 else -i
                                        for i in range(n)],
    "strs": lambda n: ["k%d" % i for i in range(n)],
    "int-str-tuples": lambda n: [(i // 2, "ab"[i % 2]) for i in range(n)],
    "float-and-none-members": lambda n: [(i, 0.5 + i, None) for i in range(n)],
    "floats": lambda n: [i + 0.25 for i in range(n)],
    "nested-tuples": lambda n: [(i, (1, "u")) for i in range(n)],
    "objects": lambda n: [(Tag(i), i) for i in range(n)],
    "empty-tuple-first": lambda n: [()] + [(i,) for i in range(1, n)],
}


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("kind", KEY_KINDS)
def test_names_and_mapping_whatever_the_keys(m, kind, n):
    keys = KEY_KINDS[kind](n)
    m.addVar(name="first")
    x = m.addVars(keys, name="v")
    m.update()
    got = m.getVars()[1:]
    assert [v.VarName for v in got] == [expected_name("v", k) for k in keys]
    # The mapping: the keys in their order, each finding its own variable.
    assert list(x.keys()) == keys
    assert list(x.values()) == got
    assert all(x[k] is v for k, v in zip(keys, got))


def test_names_from_a_product_and_a_list_base(m):
    x = m.addVars(range(300), ["p", "q"], range(100), name="w")
    y = m.addVars(BIG + 1, name=["y"] + ["z"] * (BIG - 1) + ["y"])
    m.update()
    keys = [(i, s, j) for i in range(300) for s in "pq" for j in range(100)]
    assert list(x.keys()) == keys
    assert [v.VarName for v in x.values()] == ["w[%d,%s,%d]" % k for k in keys]
    assert [v.VarName for v in y.values()] == ["y[%d]" % i for i in range(BIG + 1)]


@pytest.mark.parametrize("n", [2, 5, 6, 85, 86, 21845, 21846, BIG + 1])
def test_mapping_is_a_working_dict_at_every_table_size(m, n):
    keys = [(i, -i) for i in range(n)]
    x = m.addVars(keys)
    assert len(x) == n and list(x) == keys
    assert all(x[k].index == i for i, k in enumerate(keys))
    # Keys equal to the stored ones, other objects and other types.
    assert x[(0.0, 0)] is x[0, 0] and (n, -n) not in x
    # It grows, loses entries and copies as any dict does.
    for i in range(n, 2 * n + 10):
        x[i] = i
    for k in keys[::2]:
        del x[k]
    assert len(x) == n + 10 + n // 2
    assert [k for k in x if isinstance(k, tuple)] == keys[1::2]
    assert dict(x) == {**{k: x[k] for k in keys[1::2]}, **{i: i for i in range(n, 2 * n + 10)}}


@pytest.mark.parametrize("n", SIZES)
def test_lazy_numbering_of_a_big_family(lazy, n):
    x = lazy.addVars(n, name="q")
    assert {v.__cindex__() for v in x.values()} == {-1}
    lazy.update()
    assert [v.__cindex__() for v in x.values()] == list(range(n))
    assert x[n - 1].VarName == "q[%d]" % (n - 1)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("keys, kwargs, error", [
    pytest.param(lambda n: range(n), {"vtype": "Q"}, hp.HalvexError, id="library-refuses"),
    pytest.param(lambda n: [(i, "ab") for i in range(n)], {"vtype": "Q"}, hp.HalvexError,
                 id="library-refuses-tuple-keys"),
    pytest.param(lambda n: [[i] for i in range(n)], {"vtype": "Q"}, hp.HalvexError,
                 id="library-refuses-unhashable-keys"),
    pytest.param(lambda n: ["k%d" % i for i in range(n - 1)] + ["nul\0"], {"name": "v"},
                 ValueError, id="nul-in-a-key"),
    pytest.param(lambda n: range(n), {"name": "v\0"}, ValueError, id="nul-in-the-base"),
    pytest.param(lambda n: ["k%d" % i for i in range(n - 1)] + ["\u00e9"], {"name": "v"},
                 OverflowError, id="not-ascii-key"),
    pytest.param(lambda n: range(n), {"lb": [0.0]}, AssertionError, id="short-bounds"),
])
def test_refused_family_adds_nothing(m, n, keys, kwargs, error):
    m.addVar(name="first")
    m.update()
    with pytest.raises(error):
        m.addVars(keys(n), **kwargs)
    assert m._Model__vars == m.getVars()
    m.update()
    assert counts(m) == (1, 0, 0)
    assert [v.VarName for v in m.getVars()] == ["first"]


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("where", ["first", "middle", "last"])
@pytest.mark.parametrize("twin", [pytest.param(lambda k: k, id="same-object"),
                                  pytest.param(lambda k: (float(k[0]), k[1]), id="equal-float"),
                                  pytest.param(lambda k: tuple(k), id="equal-copy")])
def test_duplicate_keys_keep_the_variables(m, n, where, twin):
    keys = [(i, "s") for i in range(n - 1)]
    at = {"first": 0, "middle": n // 2, "last": n - 2}[where]
    keys.insert(at + 1, twin(keys[at]))
    with pytest.raises(KeyError) as info:
        m.addVars(keys, name="d")
    assert info.value.args == ("Duplicate keys in Model.addVars()",)
    m.update()
    assert m.NumVars == n and m.getVars()[at + 1].VarName == expected_name("d", keys[at + 1])


class Hashing:
    """A key whose hash runs caller code: it fails, or calls back into the
    model (reading how many variables are in by then)."""

    def __init__(self, i, model=None, seen=None, fail=False):
        self.i, self.model, self.seen, self.fail = i, model, seen, fail

    def __hash__(self):
        if self.fail:
            raise RuntimeError("no hash for %d" % self.i)
        if self.model is not None:
            self.model.update()
            self.seen.append(self.model.NumVars)
        return hash(self.i)

    def __eq__(self, other):
        return isinstance(other, Hashing) and other.i == self.i

    def __str__(self):
        return "h%d" % self.i


@pytest.mark.parametrize("n", SIZES)
def test_keys_hashed_after_the_library_call(m, n):
    seen = []
    keys = list(range(n - 1)) + [Hashing(-1, m, seen)]
    x = m.addVars(keys, name="h")
    # Hashed once the family was in the model, its handles listed.
    assert seen == [n]
    assert list(x.keys()) == keys and x[keys[-1]].VarName == "h[h-1]"
    assert m._Model__vars == m.getVars()


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("bad, error", [
    pytest.param(lambda i: Hashing(i, fail=True), RuntimeError, id="hash-raises"),
    pytest.param(lambda i: (i, [i]), TypeError, id="unhashable"),
])
def test_keys_that_make_no_mapping_keep_the_variables(m, n, bad, error):
    keys = list(range(n - 1)) + [bad(n)]
    with pytest.raises(error):
        m.addVars(keys, name="u")
    m.update()
    assert m.NumVars == n and m.getVars()[-1].VarName == expected_name("u", keys[-1])
    assert m._Model__vars == m.getVars()


def answer(get, key):
    """get(key) as a value, or the type and text of what it raised."""
    try:
        return ("value", get(key))
    except Exception as exc:  # noqa: BLE001 - the answer is compared whole
        return (type(exc), str(exc))


def probes(index_set):
    """Keys of one index set: its ends, their neighbours outside, and
    objects equal to members that are no exact ints."""
    import numpy as np
    members = list(range(index_set)) if isinstance(index_set, int) else list(index_set)
    ints = [v for v in members if isinstance(v, int)] or [0, 1]
    lo, hi = min(ints), max(ints)
    return [lo, hi, lo - 1, hi + 1, True, float(lo), np.int64(hi), 2 ** 70, -2 ** 70, "a"]


FAMILY_SETS = {
    "range": (range(40),),
    "int": (25,),
    "range-with-start": (range(3, 9), range(-2, 5)),
    "int-and-range": (4, range(1, 30)),
    "lists-of-consecutive-ints": ([5, 6, 7], (-1, 0, 1, 2)),
    "three-sets": (3, range(2, 6), [0, 1]),
    "gaps": ([0, 2, 3], range(3)),
    "strs": (["a", "b"], range(3)),
    "step-2": (range(0, 9, 2), 3),
    "ints-at-the-edge": ([-2 ** 63, 1 - 2 ** 63], range(2 ** 63 - 2, 2 ** 63)),
}


@pytest.mark.parametrize("sets", FAMILY_SETS.values(), ids=list(FAMILY_SETS))
def test_family_lookup_answers_as_the_dict_through_every_change(m, sets):
    import itertools
    x = m.addVars(*sets)
    if len(sets) == 1:
        keys = probes(sets[0]) + [(0,), (), [0]]
    else:
        keys = list(itertools.product(*map(probes, sets)))
        keys += [0, (0,) * (len(sets) + 1), (0,) * (len(sets) - 1), [0] * len(sets)]

    def check():
        for k in keys:
            # x[k] against the dict's own method, which no class slot reaches.
            assert answer(lambda k: x[k], k) == answer(lambda k: dict.__getitem__(x, k), k), k

    check()
    first, last = next(iter(x)), list(x)[-1]
    for change in [lambda: x.__setitem__(first, "new"),
                   lambda: dict.__setitem__(x, last, "plain"),
                   lambda: x.pop(first),
                   lambda: dict.__delitem__(x, last),
                   lambda: dict.update(x, {first: 1.5}),
                   lambda: x.__ior__({last: 2.5}),
                   lambda: x.clear()]:
        change()
        check()
