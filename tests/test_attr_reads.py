"""Attribute reads through the handles themselves: single reads, the object
forms of Model.getAttr, and names that are not attributes."""
import numpy as np
import pytest

import halvexpy as hp


@pytest.fixture
def solved(env):
    """min x + 2y s.t. x + y >= 1, both in [0, 4]: x = 1, y = 0, pi = 1."""
    m = hp.Model("r", env)
    x = m.addVar(ub=4, obj=1, name="x")
    y = m.addVar(ub=4, obj=2, name="y")
    c = m.addConstr(x + y >= 1, name="c")
    m.optimize()
    yield m, x, y, c
    m.dispose()


def test_single_and_list_reads_agree(solved):
    m, x, y, c = solved
    assert (x.X, y.X, c.Pi, c.Slack) == (1.0, 0.0, 1.0, 0.0)
    assert m.getAttr("X", [x, y]) == [x.X, y.getAttr("X")] == m.getAttr("X")
    assert m.getAttr("X", (v for v in [y, x])) == [0.0, 1.0]
    assert m.getAttr("Pi", [c]) == [c.Pi]
    td = hp.tupledict({("a", 1): x, ("b", 2): y})
    got = m.getAttr("X", td)
    assert isinstance(got, hp.tupledict) and dict(got) == {("a", 1): 1.0, ("b", 2): 0.0}
    assert m.getAttr("VarName", {"k": y}) == {"k": "y"}
    assert x.UB == 4.0 and m.getAttr("UB", [x]) == [4.0]


def test_dict_reads_keep_keys_order_and_refusals(solved, env):
    m, x, y, c = solved
    keys = [("b", 2), ("a", 1), ("c", 3)]
    for source in (hp.tupledict(zip(keys, [y, x, y])), dict(zip(keys, [y, x, y]))):
        got = m.getAttr("X", source)
        assert type(got) is hp.tupledict
        assert list(got.items()) == [(("b", 2), 0.0), (("a", 1), 1.0), (("c", 3), 0.0)]
        assert got.select("a", "*") == [1.0] and got["c", 3] == 0.0
    with pytest.raises(AttributeError, match="'halvexpy.Constr' object has no attribute 'X'"):
        m.getAttr("X", {"k": x, "c": c})
    other = hp.Model("o", env)
    try:
        with pytest.raises(hp.HalvexError, match="not in model"):
            m.getAttr("X", {"k": x, "f": other.addVar()})
    finally:
        other.dispose()

    ordered = hp.tupledict(zip(keys, [y, x, y]))
    ordered.setord([("a", 1), ("c", 3), ("b", 2)])
    hp.tupledict._legacy_tupledict_behavior = True   # keys listed in the set order
    try:
        with pytest.warns(DeprecationWarning):
            got = m.getAttr("X", ordered)
    finally:
        hp.tupledict._legacy_tupledict_behavior = False
    assert list(got) == [("a", 1), ("c", 3), ("b", 2)] and got["a", 1] == 1.0

    class Shown(hp.tupledict):   # a subclass's own values() is honoured
        def values(self):
            return [x for _ in self]
    assert dict(m.getAttr("X", Shown({"p": y, "q": y}))) == {"p": 1.0, "q": 1.0}


@pytest.mark.parametrize("state, exc, text", [
    pytest.param(lambda m, x: m.addVar(), AttributeError,
                 "variable 2 is awaiting model update", id="awaiting"),
    pytest.param(lambda m, x: (m.remove(x), m.update(), x)[-1], hp.HalvexError,
                 "Var was removed from the model", id="removed"),
])
def test_single_read_of_unplaced_variable(solved, state, exc, text):
    m, x = solved[:2]
    v = state(m, x)
    for _ in range(2):   # the second read answers as the first
        with pytest.raises(exc, match=text):
            v.LB


@pytest.mark.parametrize("name", ["Pi", "NoSuchAttr", "__array_interface__", "__array_struct__"])
def test_name_that_is_no_attribute_of_the_kind(solved, name):
    x = solved[1]
    for _ in range(2):
        with pytest.raises(AttributeError, match=f"'halvexpy.Var' object has no attribute '{name}'"):
            getattr(x, name)
    assert not hasattr(x, name)


def test_queued_removal_still_reads_its_position(solved):
    m, x, y = solved[:3]
    m.remove(y)
    assert y.VarName == "y" and m.getAttr("VarName", [x, y]) == ["x", "y"]


def test_list_read_with_a_variable_awaiting_update(solved):
    m, x = solved[:2]
    with pytest.raises(hp.HalvexError):
        m.getAttr("LB", [x, m.addVar()])


def test_reads_after_dispose_are_refused(env):
    m = hp.Model("d", env)
    x = m.addVar(name="x")
    m.update()
    assert x.VarName == "x"
    m.dispose()
    for name in ["VarName", "VarName"]:
        with pytest.raises(AttributeError):
            getattr(x, name)


def test_numpy_array_of_variables(solved):
    m, x, y = solved[:3]
    a = np.array([x, y])
    assert a.dtype == object and a.shape == (2,) and a[0] is x


def test_attribute_names_any_case(solved):
    x = solved[1]
    assert x.x == x.X == x.getAttr("x") == 1.0
    assert x.varname == "x"
