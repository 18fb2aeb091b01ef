"""addVar and addVars, checked by reading the model back."""
import pytest

import halvexpy as hp
from building_kit import INF, counts, lazy, m, other, raises_halvex, reader  # noqa: F401

NOT_IN_MODEL = 20001


def var_data(v):
    return (v.LB, v.UB, v.Obj, v.VType)


# ---------------------------------------------------------------- addVar

def test_addvar_defaults(m):
    x = m.addVar()
    m.update()
    assert var_data(x) == (0.0, INF, 0.0, "C")
    assert counts(m) == (1, 0, 0)


def test_addvar_all_arguments_by_position(m, reader):
    c = m.addConstr(hp.LinExpr() <= 1)
    x = m.addVar(-1, 10, 2.5, "I", "v", hp.Column(3.0, c))
    m.update()
    assert var_data(x) == (-1.0, 10.0, 2.5, "I")
    assert x.VarName == "v"
    assert reader.row(m, c) == {"v": 3.0}
    with pytest.raises(TypeError):
        m.addVar(0, 1, 0, "C", "w", None, 7)


def test_addvar_numbering_follows_the_update_mode(m):
    m.addVar()
    assert m.addVar().__cindex__() == 1
    m.Params.UpdateMode = 0
    m.update()
    x = m.addVar()
    assert x.__cindex__() == -1
    m.update()
    assert x.__cindex__() == 2


@pytest.mark.parametrize("vtype, stored", [
    pytest.param("Binary", "B", id="first-char"),
    pytest.param("I", "I", id="integer"),
    pytest.param(["S"], "S", id="list"),
    pytest.param([b"N"], "N", id="bytes-item"),
])
def test_addvar_type_is_the_first_character(m, vtype, stored):
    x = m.addVar(vtype=vtype)
    m.update()
    assert x.VType == stored


@pytest.mark.parametrize("vtype, error", [
    pytest.param("", IndexError, id="empty"),
    pytest.param(b"B", TypeError, id="bytes"),
    pytest.param(["BI"], ValueError, id="long-item"),
    pytest.param(5, TypeError, id="number"),
])
def test_addvar_type_refused(m, vtype, error):
    with pytest.raises(error):
        m.addVar(vtype=vtype)
    assert counts(m) == (0, 0, 0)


@pytest.mark.parametrize("kwargs, error", [
    pytest.param({"lb": "x"}, TypeError, id="lb-text"),
    pytest.param({"lb": "1.5"}, TypeError, id="lb-numeric-text"),
    pytest.param({"ub": "7"}, TypeError, id="ub-numeric-text"),
    pytest.param({"obj": b"2"}, TypeError, id="obj-bytes"),
    pytest.param({"ub": None}, TypeError, id="ub-none"),
    pytest.param({"obj": [1.0]}, TypeError, id="obj-list"),
])
def test_addvar_bounds_refused_before_anything_is_added(m, kwargs, error):
    with pytest.raises(error):
        m.addVar(**kwargs)
    m.update()
    assert counts(m) == (0, 0, 0)


def test_addvar_type_judged_by_the_library(m):
    with pytest.raises(hp.HalvexError) as info:
        m.addVar(vtype="Q")
    assert info.value.errno != 0
    assert counts(m) == (0, 0, 0)


@pytest.mark.parametrize("name, stored", [
    pytest.param(b"x", "x", id="bytes"),
    pytest.param("\u00e9t\u00e9", "\u00e9t\u00e9", id="utf8"),
])
def test_addvar_names(m, name, stored):
    x = m.addVar(name=name)
    m.update()
    assert x.VarName == stored


def test_addvar_name_none_refused(m):
    with pytest.raises(AttributeError):
        m.addVar(name=None)
    assert counts(m) == (0, 0, 0)


def test_addvar_column_is_normalised_in_place(m, reader):
    c, d = m.addConstr(hp.LinExpr() <= 1), m.addConstr(hp.LinExpr() <= 2)
    col = hp.Column([1.0, 2.0, 1.0, -1.0], [c, c, d, d])
    m.addVar(name="v", column=col)
    assert col.size() == 1
    assert reader.row(m, c) == {"v": 3.0}
    assert reader.row(m, d) == {}


def unnumbered_constr(m, other):
    m.Params.UpdateMode = 0
    m.update()
    return m.addConstr(hp.LinExpr() <= 1)


def removed_constr(m, other):
    c = m.addConstr(hp.LinExpr() <= 1)
    m.remove(c)
    m.update()
    return c


def foreign_constr(m, other):
    return other.addConstr(hp.LinExpr() <= 1)


@pytest.mark.parametrize("make", [unnumbered_constr, removed_constr, foreign_constr])
def test_addvar_column_constraint_not_in_model(m, other, make):
    c = make(m, other)
    raises_halvex(lambda: m.addVar(column=hp.Column(1.0, c)), NOT_IN_MODEL,
                  "Constraint not in model")
    assert counts(m)[0] == 0


def test_addvar_on_a_disposed_model(env):
    model = hp.Model("", env)
    model.dispose()
    raises_halvex(model.addVar, 0, "Model has already been freed")


# ---------------------------------------------------------------- addVars

def test_addvars_keys_order_and_names(m):
    x = m.addVars(2, 3, name="x")
    keys = [(i, j) for i in range(2) for j in range(3)]
    assert isinstance(x, hp.tupledict)
    assert list(x.keys()) == keys
    assert x.select(1, "*") == [x[1, j] for j in range(3)]
    m.update()
    assert [x[k].VarName for k in keys] == ["x[%d,%d]" % k for k in keys]
    assert [v.VarName for v in m.getVars()] == ["x[%d,%d]" % k for k in keys]


def test_addvars_immediate_numbering(m):
    m.addVar()
    x = m.addVars(["a", "b", "c"])
    assert [x[k].__cindex__() for k in "abc"] == [1, 2, 3]


def test_addvars_lazy_numbering(lazy):
    x = lazy.addVars(3)
    assert [v.__cindex__() for v in x.values()] == [-1, -1, -1]
    lazy.update()
    assert [v.__cindex__() for v in x.values()] == [0, 1, 2]


@pytest.mark.parametrize("sets", [
    pytest.param((0,), id="zero"),
    pytest.param(([],), id="empty-list"),
    pytest.param((2, 0), id="empty-product"),
])
def test_addvars_empty_family(m, sets):
    x = m.addVars(*sets, name="x")
    assert isinstance(x, hp.tupledict) and len(x) == 0
    assert counts(m) == (0, 0, 0)


@pytest.mark.parametrize("sets, name, names", [
    pytest.param((["a", "b"],), "y", ["y[a]", "y[b]"], id="base-str-keys"),
    pytest.param((3,), ["p", "q", "r"], ["p", "q", "r"], id="list"),
    pytest.param((3,), ["p", "q", "p"], ["p[0]", "p[1]", "p[2]"], id="list-as-base"),
    pytest.param((["k"],), ["z"], ["z[k]"], id="single-key-list-as-base"),
    pytest.param((3,), 5, ["5[0]", "5[1]", "5[2]"], id="int-as-base"),
    pytest.param(([(1, "u"), (2, "v")],), "t", ["t[1,u]", "t[2,v]"], id="tuple-keys"),
    pytest.param((2,), {0: "a", 1: "b"}, ["a", "b"], id="dict"),
])
def test_addvars_names(m, sets, name, names):
    x = m.addVars(*sets, name=name)
    m.update()
    assert [v.VarName for v in x.values()] == names


@pytest.mark.parametrize("name", [
    pytest.param(None, id="none"),
    pytest.param("", id="empty"),
    pytest.param(["", "", ""], id="empty-list"),
])
def test_addvars_without_names(m, name):
    x = m.addVars(3, name=name)
    plain = m.addVars(3)
    m.update()
    # Unnamed variables all read back the library's default names.
    assert [v.VarName for v in x.values()] == ["C0", "C1", "C2"]
    assert [v.VarName for v in plain.values()] == ["C3", "C4", "C5"]


@pytest.mark.parametrize("kwargs, data", [
    pytest.param({"lb": 1}, [(1.0, INF, 0.0, "C")] * 3, id="int-repeated"),
    pytest.param({"lb": [1, 2, 3]}, [(1.0, INF, 0.0, "C"), (2.0, INF, 0.0, "C"),
                                     (3.0, INF, 0.0, "C")], id="list"),
    pytest.param({"lb": {0: 5.0}}, [(5.0, INF, 0.0, "C"), (0.0, INF, 0.0, "C"),
                                    (0.0, INF, 0.0, "C")], id="dict-lb"),
    pytest.param({"ub": {0: 5.0}}, [(0.0, 5.0, 0.0, "C"), (0.0, INF, 0.0, "C"),
                                    (0.0, INF, 0.0, "C")], id="dict-ub"),
    pytest.param({"obj": (float(i) for i in range(3))}, [(0.0, INF, float(i), "C")
                                                         for i in range(3)], id="generator"),
    pytest.param({"vtype": hp.HVX.BINARY}, [(0.0, INF, 0.0, "B")] * 3, id="binary"),
    pytest.param({"vtype": ["B", "I", b"C"], "ub": 9.0},
                 [(0.0, 9.0, 0.0, "B"), (0.0, 9.0, 0.0, "I"), (0.0, 9.0, 0.0, "C")],
                 id="types-per-key"),
])
def test_addvars_values_per_key(m, kwargs, data):
    x = m.addVars(3, **kwargs)
    m.update()
    assert [var_data(v) for v in x.values()] == data


KEYS_2x3 = [(i, j) for i in range(2) for j in ("a", "b", 300 + 3)]


@pytest.mark.parametrize("values", [
    pytest.param({(i, j): 1.0 + n for n, (i, j) in enumerate(KEYS_2x3)}, id="same-order"),
    pytest.param({k: 1.0 + n for n, k in reversed(list(enumerate(KEYS_2x3)))}, id="reversed"),
    pytest.param({k: 1.0 + n for n, k in enumerate(KEYS_2x3) if n != 2}, id="one-missing"),
    pytest.param({(float(i), j): 1.0 + n for n, (i, j) in enumerate(KEYS_2x3)},
                 id="equal-floats"),
    pytest.param({**{k: 1.0 + n for n, k in enumerate(KEYS_2x3[:3])}, "other": 9.0,
                  **{k: 1.0 + n for n, k in enumerate(KEYS_2x3[3:], 3)}}, id="extra-between"),
    pytest.param({(i, j, 0): 5.0 for i, j in KEYS_2x3}, id="longer-keys"),
])
def test_addvars_values_from_a_dict_of_equal_keys(m, values):
    # Dicts built over the same sets hold equal keys, not the same objects.
    x = m.addVars(2, ["a", "b", 303], obj=values)
    m.update()
    assert list(x) == KEYS_2x3
    assert [v.Obj for v in x.values()] == [values.get(k, 0.0) for k in KEYS_2x3]


@pytest.mark.parametrize("sets, kwargs, error", [
    pytest.param((3,), {"lb": [1, 2]}, AssertionError, id="short-list"),
    pytest.param((3,), {"vtype": "BI"}, ValueError, id="long-type"),
    pytest.param((3,), {"vtype": [1, 2, 3]}, TypeError, id="type-not-str"),
    pytest.param((3,), {"lb": [1, None, 3]}, TypeError, id="value-not-number"),
    pytest.param((3,), {"name": [1, 2, 3]}, TypeError, id="name-not-str"),
    pytest.param((3,), {"name": "\u00e9"}, OverflowError, id="not-ascii"),
    pytest.param((3,), {"name": ["a", "\u00e9", "c"]}, OverflowError, id="not-ascii-list"),
    pytest.param((3,), {"column": None}, TypeError, id="unknown-keyword"),
    pytest.param((1.5,), {}, TypeError, id="not-an-index-set"),
])
def test_addvars_refusal_adds_nothing(m, sets, kwargs, error):
    m.addVar()
    with pytest.raises(error):
        m.addVars(*sets, **kwargs)
    assert counts(m) == (1, 0, 0)


@pytest.mark.parametrize("sets, error, names", [
    pytest.param(([[1], [2]],), TypeError, ["v[1]", "v[2]"], id="unhashable-key"),
    pytest.param(([1, 1],), KeyError, ["v[1]", "v[1]"], id="duplicate-key"),
    pytest.param((["a", "b"], [0, 0]), KeyError, ["v[a,0]", "v[a,0]", "v[b,0]", "v[b,0]"],
                 id="duplicate-product-key"),
])
def test_addvars_keys_that_make_no_mapping_keep_the_variables(m, sets, error, names):
    m.addVar()
    with pytest.raises(error):
        m.addVars(*sets, name="v")
    m.update()
    assert [v.VarName for v in m.getVars()[1:]] == names
    assert counts(m) == (1 + len(names), 0, 0)


def test_addvars_error_texts(m):
    with pytest.raises(TypeError, match=r"^addVars\(\) got unexpected keyword argument\(s\) "
                                        r"\['column'\]$"):
        m.addVars(2, column=None)
    with pytest.raises(KeyError) as info:
        m.addVars([1, 1])
    assert info.value.args == ("Duplicate keys in Model.addVars()",)
    with pytest.raises(OverflowError) as info:
        m.addVars(["b"], name="\u00e9")
    assert info.value.args == (("Cannot convert ", "\u00e9[b]", "to ASCII characters"),)


def test_addvars_on_a_disposed_model_before_keyword_check(env):
    model = hp.Model("", env)
    model.dispose()
    raises_halvex(lambda: model.addVars(2, column=None), 0, "Model has already been freed")


def test_addvars_library_refusal_adds_nothing(m):
    with pytest.raises(hp.HalvexError) as info:
        m.addVars(2, vtype="Q")
    assert info.value.errno != 0
    assert counts(m) == (0, 0, 0)
    assert m._Model__vars == []


class Box:
    pass


@pytest.mark.parametrize("make", [
    pytest.param(lambda m: m.addVar(), id="addVar"),
    pytest.param(lambda m: m.addVars(3)[1], id="addVars"),
    pytest.param(lambda m: m.addConstr(m.addVar() <= 1), id="addConstr"),
])
def test_cycle_through_a_private_entry_of_a_handle_is_collected(env, make):
    import gc
    import weakref
    m = hp.Model(env=env)
    h = make(m)
    box = Box()
    box.handle, h._box = h, box
    gone = weakref.ref(box)
    del box, h
    m.dispose()
    del m
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("keys", [
    pytest.param([2, 3, 4], id="keys-are-positions"),
    pytest.param([0, 1, 2], id="keys-before-positions"),
    pytest.param([4, 3, 2], id="keys-reversed"),
    pytest.param([2, 2 ** 70, True], id="big-and-bool-keys"),
])
def test_addvars_numbers_by_position_whatever_the_keys(m, keys):
    m.addVar(), m.addVar()
    x = m.addVars(keys)
    assert [x[k].index for k in keys] == [2, 3, 4]
    m.update()
    assert [x[k].index for k in keys] == [2, 3, 4] and m.NumVars == 5
