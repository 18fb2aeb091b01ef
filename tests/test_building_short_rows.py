"""Short rows added by addConstrs, comparisons of variables and tupledict
lookups: the quick ways through them give what the general ways give, and
anything a user replaced on the classes is still what runs."""
import pytest

import halvexpy as hp
from halvexpy import HVX, LinExpr, TempConstr, Var, tupledict
from building_kit import m, other  # noqa: F401

HE = hp.HalvexError


class GeneralModel(hp.Model):
    """A model whose addConstr is its own: addConstrs hands it every item."""

    def addConstr(self, constr, name=""):
        return super().addConstr(constr, name)


def row_of(m, c):
    """{variable name: coefficient}, sense, right-hand side and name of a row,
    read back through the model."""
    m.update()
    r = m.getRow(c)
    terms = {}
    for k in range(r.size()):
        terms[r.getVar(k).VarName] = terms.get(r.getVar(k).VarName, 0.0) + r.getCoeff(k)
    return terms, c.Sense, c.RHS, c.ConstrName


# Each row as written, and as read back, written out by hand.
ROWS = [
    ("x<=y", lambda x, y: x <= y, ({"x": 1.0, "y": -1.0}, "<", 0.0)),
    ("x>=2", lambda x, y: x >= 2, ({"x": 1.0}, ">", 2.0)),
    ("x==2.5", lambda x, y: x == 2.5, ({"x": 1.0}, "=", 2.5)),
    ("2x+1<=y-3", lambda x, y: 2 * x + 1 <= y - 3, ({"x": 2.0, "y": -1.0}, "<", -4.0)),
    ("x+y>=x", lambda x, y: x + y >= x, ({"y": 1.0}, ">", 0.0)),
    ("x+y<=3x+y", lambda x, y: x + y <= 3 * x + y, ({"x": -2.0}, "<", 0.0)),
    ("sum==1", lambda x, y: LinExpr([1.0, 1.0], [x, y]) == 1, ({"x": 1.0, "y": 1.0}, "=", 1.0)),
    ("empty<=-1", lambda x, y: LinExpr() <= -1, ({}, "<", -1.0)),
    ("x<=2**40", lambda x, y: x <= 2 ** 40, ({"x": 1.0}, "<", 2.0 ** 40)),
]


@pytest.mark.parametrize("make, expected", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
@pytest.mark.parametrize("model_class", [hp.Model, GeneralModel], ids=["short", "general"])
@pytest.mark.parametrize("update_mode", [1, 0])
@pytest.mark.parametrize("one_by_one", [False, True], ids=["addConstrs", "addConstr"])
def test_rows_as_written(env, model_class, update_mode, one_by_one, make, expected):
    m = model_class("m", env)
    m.Params.UpdateMode = update_mode
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.update()
    if one_by_one:
        cs = {k: m.addConstr(make(x, y), "row[%d]" % k) for k in range(3)}
    else:
        cs = m.addConstrs((make(x, y) for k in range(3)), name="row")
    assert list(cs) == [0, 1, 2]
    assert [c.index for c in cs.values()] == ([0, 1, 2] if update_mode else [-1, -1, -1])
    for k, c in cs.items():
        assert row_of(m, c) == expected + ("row[%d]" % k,)
    assert m.NumConstrs == 3
    m.dispose()


@pytest.mark.parametrize("key_text, make_key", [
    ("3,a", lambda: (3, "a")),
    ("-7", lambda: -7),
    ("b", lambda: "b"),
])
def test_names_from_keys_as_the_general_path_writes_them(env, key_text, make_key):
    names = []
    for cls in (hp.Model, GeneralModel):
        m = cls("m", env)
        x = m.addVar(name="x")
        k = make_key()
        c = m.addConstrs((x <= 1 for k in [k]), name="link")
        m.update()
        names.append(c[k].ConstrName)
        m.dispose()
    assert names == ["link[%s]" % key_text] * 2


def test_refusals_as_the_general_path_words_them(m, other):
    x = m.addVar(name="x")
    z = other.addVar(name="z")
    other.update()
    for item in ([x <= z], [z <= x]):
        with pytest.raises(HE, match="Variable not in model"):
            m.addConstrs(c for c in item)
    with pytest.raises(ValueError):
        m.addConstrs((x <= 1 for k in ["a\0b"]), name="c")
    for cls in (hp.Model, GeneralModel):
        with pytest.raises(TypeError):
            cls.addConstrs(m, (x <= 10 ** 400 for k in [1]))
    m.update()
    assert m.NumConstrs == 0


# A repeated key takes item assignment from then on, as it always did:
# the dict keeps its first place, the mapping's positions move it last.
@pytest.mark.parametrize("keys, order, rows, positions", [
    ([1, 2, 1], [1, 2], [("c[1]", 2), ("c[2]", 1)], {1: 2, 2: 1}),
    ([1, 1, 2], [1, 2], [("c[1]", 1), ("c[2]", 2)], {1: 1, 2: 1}),
    ([1.0, 2.0, 1.0], [1.0, 2.0], [("c[1.0]", 2), ("c[2.0]", 1)], {1.0: 2, 2.0: 1}),
    ([(1, "a"), 3, (1, "a"), 4], [(1, "a"), 3, 4], [("c[1,a]", 2), ("c[3]", 1), ("c[4]", 3)],
     {(1, "a"): 2, 3: 1, 4: 2}),
])
def test_repeated_keys(m, keys, order, rows, positions):
    x = m.addVar(name="x")
    cs = m.addConstrs((x <= 1 for k in keys), name="c")
    m.update()
    assert list(cs) == order and cs._tupledict__pos == positions
    assert [(c.ConstrName, c.index) for c in cs.values()] == rows
    assert m.NumConstrs == len(keys)


def test_generator_that_disposes_the_model(env):
    m = hp.Model("m", env)
    x = m.addVar(name="x")

    def rows():
        yield x <= 1
        m.dispose()
        yield x <= 2

    with pytest.raises(HE, match="Model has already been freed"):
        m.addConstrs(c for c in rows())


def test_generator_that_changes_the_update_mode(m):
    x = m.addVar(name="x")
    m.update()

    def rows():
        for k in range(4):
            if k == 2:
                m.Params.UpdateMode = 0   # taken at the next update
                m.update()
            yield x <= k

    cs = list(m.addConstrs(c for c in rows()).values())
    assert [c.index for c in cs] == [0, 1, -1, -1]
    m.update()
    assert [c.index for c in cs] == [0, 1, 2, 3]
    assert [c.RHS for c in cs] == [0.0, 1.0, 2.0, 3.0]


def test_comparison_object_as_the_class_keeps_it(m):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    for tc, sense in ((x <= y, HVX.LESS_EQUAL), (x >= 1, HVX.GREATER_EQUAL), (x == y, HVX.EQUAL)):
        assert type(tc) is TempConstr
        assert list(vars(tc)) == ["_lhs", "_sense", "_rhs"]
        assert type(tc._lhs) is LinExpr and tc._lhs.size() == 1 and tc._lhs.getVar(0) is x
        assert tc._sense == sense
    assert (x <= y)._rhs is y
    assert (x <= y)._lhs is not (x <= y)._lhs


def test_replaced_comparisons_and_constants_are_honoured(m, monkeypatch):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    monkeypatch.setattr(Var, "__le__", lambda self, other: ("le", self, other))
    monkeypatch.setattr(Var, "__lt__", lambda self, other: "lt", raising=False)
    assert (x <= y) == ("le", x, y)
    assert (x < y) == "lt"
    assert (1 >= x) == ("le", x, 1)
    monkeypatch.undo()
    with pytest.raises(TypeError):
        x < y
    assert type(x <= y) is TempConstr

    monkeypatch.setattr(HVX, "LESS_EQUAL", "<=")
    assert (x <= y)._sense == "<="
    monkeypatch.undo()
    # The module's own names, replaced or removed after comparisons read them.
    monkeypatch.setattr(hp, "HVX", type("Other", (), {"GREATER_EQUAL": "ge"}))
    assert (x >= y)._sense == "ge"
    monkeypatch.delattr(hp, "HVX")
    assert (x >= y)._sense == ">"
    monkeypatch.undo()
    assert (x >= y)._sense == ">" and (x <= y)._sense == "<"

    class Mine(TempConstr):
        pass

    monkeypatch.setattr(hp, "TempConstr", Mine)
    tc = x <= 1
    assert type(tc) is Mine and vars(tc) == {"_lhs": tc._lhs, "_sense": "<", "_rhs": 1}
    monkeypatch.undo()

    class Sub(Var):
        def __le__(self, other):
            return "sub"

    assert (Sub.__new__(Sub) <= 1) == "sub"
    assert type(x <= 1) is TempConstr


def test_side_descriptor_on_the_class_is_used(m, monkeypatch):
    x = m.addVar(name="x")
    m.update()
    tc = x <= 1
    stored = {}

    class Side:
        def __get__(self, obj, cls):
            return stored.get(id(obj), 5.0)

        def __set__(self, obj, value):
            stored[id(obj)] = 7.0

    monkeypatch.setattr(TempConstr, "_rhs", Side(), raising=False)
    made = x <= 1
    assert made._rhs == 7.0 and "_rhs" not in vars(made)
    cs = m.addConstrs(c for c in [made, tc])
    m.update()
    # The one made under the descriptor stored nothing of its own; the one
    # made before keeps its entry, which the descriptor now hides.
    assert [c.RHS for c in cs.values()] == [7.0, 5.0]


def test_tupledict_lookup_honours_the_class(monkeypatch):
    td = tupledict({(1, 2): "a", 3: "b"})
    assert td[1, 2] == "a" and td[3] == "b"
    with pytest.raises(KeyError):
        td[4]

    class Missing(tupledict):
        def __missing__(self, key):
            return ("missing", key)

    assert Missing({1: 2})[5] == ("missing", 5)
    monkeypatch.setattr(tupledict, "__getitem__", lambda self, key: ("mine", key), raising=False)
    assert td[3] == ("mine", 3)
    monkeypatch.undo()
    assert td[3] == "b"


def test_handles_whose_entries_moved_to_a_dict_of_their_own(m):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.update()
    vars(x)["note"] = 1
    rows = [m.addConstr(x <= y), m.addLConstr(x - y, "<", 0.0)]
    rows += list(m.addConstrs(x <= y for k in [0]).values())
    for c in rows:
        assert row_of(m, c)[:3] == ({"x": 1.0, "y": -1.0}, "<", 0.0)
    assert [c.index for c in rows] == [0, 1, 2]
