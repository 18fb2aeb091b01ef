"""Index-set expansion, per-key values and subscripted names of the Model helpers."""
import collections
import inspect

import pytest

import halvexpy as hp

indexname = hp.Model._Model__indexname
listify = hp.Model._Model__listify
nd_names = hp.Model._nd_indexed_names

Pair = collections.namedtuple("Pair", "a b")


@pytest.mark.parametrize("name, index, expected", [
    pytest.param("x", (1, 2), "x[1,2]", id="tuple"),
    pytest.param("x", 5, "x[5]", id="int"),
    pytest.param("x", "ab", "x[ab]", id="str-whole"),
    pytest.param("x", ("a", 1), "x[a,1]", id="mixed"),
    pytest.param("x", [1, 2], "x[1,2]", id="list"),
    pytest.param("x", ((1, 2), 3), "x[(1, 2),3]", id="nested"),
    pytest.param("x", (), "x[]", id="empty-tuple"),
    pytest.param("x", 1.5, "x[1.5]", id="float"),
    pytest.param("x", None, "x[None]", id="none"),
    pytest.param(5, 1, "5[1]", id="int-name"),
    pytest.param("", (1, 2), "", id="empty-name"),
    pytest.param(None, 1, "", id="none-name"),
])
def test_subscripted_name(name, index, expected):
    assert indexname(name, index) == expected


@pytest.mark.parametrize("sets, keys", [
    pytest.param((3,), [0, 1, 2], id="int"),
    pytest.param((0,), [], id="zero"),
    pytest.param((-2,), [], id="negative"),
    pytest.param((2, 0), [], id="empty-product"),
    pytest.param((2, ["a", "b"]), [(0, "a"), (0, "b"), (1, "a"), (1, "b")], id="int-list"),
    pytest.param((["a", "b"], 2), [("a", 0), ("a", 1), ("b", 0), ("b", 1)], id="list-int"),
    pytest.param(([(1, 2), (3, 4)],), [(1, 2), (3, 4)], id="one-set-keeps-tuples"),
    pytest.param(([(1, 2), (3, 4)], ["u"]), [(1, 2, "u"), (3, 4, "u")], id="tuples-spliced"),
    pytest.param(([(1, 2), (3, 4)], range(2)), [(1, 2, 0), (1, 2, 1), (3, 4, 0), (3, 4, 1)],
                 id="tuples-range"),
    pytest.param(([((1, 2), 3)], [0]), [((1, 2), 3, 0)], id="one-level-only"),
    pytest.param(([Pair(1, 2)], [0]), [(Pair(1, 2), 0)], id="namedtuple-whole"),
    pytest.param(("ab",), ["a", "b"], id="str-chars"),
    pytest.param(({"p": 1, "q": 2},), ["p", "q"], id="dict-keys"),
    pytest.param(([1, 1],), [1, 1], id="repeats-kept"),
    pytest.param((hp.tuplelist([(1, 2), (3, 4)]), "c"), [(1, 2, "c"), (3, 4, "c")],
                 id="tuplelist"),
])
def test_index_sets_expand_in_product_order(sets, keys):
    f = listify(*sets)
    assert f.index == keys
    assert f.len == len(keys)
    assert f.kwargs == {}


@pytest.mark.parametrize("sets, error", [
    pytest.param((), IndexError, id="no-set"),
    pytest.param((True,), TypeError, id="bool"),
    pytest.param((1.5,), TypeError, id="float"),
    pytest.param((2, None), TypeError, id="none-in-product"),
])
def test_index_sets_refused(sets, error):
    with pytest.raises(error):
        listify(*sets)


@pytest.mark.parametrize("x, expected", [
    pytest.param([[1, 2], [3]], [1, 2, 3], id="lists"),
    pytest.param([["a", "b"], ["c"]], ["a", "b", "c"], id="stops-at-str"),
    pytest.param([("a", 1), ("b", 2)], ["a", 1, "b", 2], id="pairs"),
    pytest.param([[[1], [2]], [[3]]], [1, 2, 3], id="two-levels"),
    pytest.param([1, [2, 3]], [1, [2, 3]], id="mixed-unchanged"),
    pytest.param([[1, 2], 3], [[1, 2], 3], id="mixed-unchanged-2"),
    pytest.param([], [], id="empty"),
    pytest.param([[]], [], id="empty-inner"),
    pytest.param([b"ab"], [97, 98], id="bytes"),
])
def test_flatten(x, expected):
    assert listify(1).flatten(x) == expected


@pytest.mark.parametrize("kwargs, expected", [
    pytest.param({}, [0.0, 0.0, 0.0], id="default"),
    pytest.param({"lb": {1: 5}}, [0.0, 5, 0.0], id="dict"),
    pytest.param({"lb": hp.tupledict({2: 7})}, [0.0, 0.0, 7], id="tupledict"),
    pytest.param({"lb": "x"}, ["x", "x", "x"], id="str"),
    pytest.param({"lb": None}, [None, None, None], id="none"),
    pytest.param({"lb": 4}, [4, 4, 4], id="number"),
    pytest.param({"lb": [[1, 2], [3]]}, [1, 2, 3], id="nested"),
    pytest.param({"lb": [1, 2]}, [1, 2], id="short-list-unchecked"),
    pytest.param({"lb": (v for v in (1, 2, 3))}, [1, 2, 3], id="generator"),
])
def test_per_key_values(kwargs, expected):
    f = listify(3, **kwargs)
    assert f.kwargs == kwargs
    assert f.listify("lb", 0.0) == expected


@pytest.mark.parametrize("shape, names", [
    pytest.param((), ["x"], id="scalar"),
    pytest.param((3,), ["x[0]", "x[1]", "x[2]"], id="vector"),
    pytest.param((0,), [], id="empty"),
    pytest.param((2, 0), [], id="empty-2d"),
    pytest.param((1, 3), ["x[0,0]", "x[0,1]", "x[0,2]"], id="row"),
    pytest.param((3, 1), ["x[0,0]", "x[1,0]", "x[2,0]"], id="column"),
    pytest.param((1, 1, 1), ["x[0,0,0]"], id="single"),
    pytest.param((2, 2), ["x[0,0]", "x[0,1]", "x[1,0]", "x[1,1]"], id="matrix"),
    pytest.param((1, 2, 2), ["x[0,0,0]", "x[0,0,1]", "x[0,1,0]", "x[0,1,1]"], id="3d"),
])
def test_names_for_a_shape(shape, names):
    assert nd_names("x", shape) == names


def test_names_for_an_empty_list_shape_fail_in_max():
    with pytest.raises(ValueError):
        nd_names("x", [])


def test_listify_is_a_private_nested_class():
    assert listify.__name__ == "__listify"
    assert listify.__qualname__ == "Model._Model__listify"
    assert [k for k in vars(listify) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "flatten", "listify"]
    assert not hasattr(hp.Model, "__listify")


@pytest.mark.parametrize("member, params", [
    pytest.param("addVar", ["self", "lb=0.0", "ub=1e+100", "obj=0.0", "vtype='C'", "name=''",
                            "column=None"], id="addVar"),
    pytest.param("addVars", ["self", "*indexes", "**kwargs"], id="addVars"),
    pytest.param("addLConstr", ["self", "lhs", "sense=None", "rhs=None", "name=''"],
                 id="addLConstr"),
    pytest.param("_Model__addConstr", ["self", "expr", "sense", "lower", "upper", "name"],
                 id="row-adder"),
    pytest.param("addConstr", ["self", "lhs", "sense=None", "rhs=None", "name=''"],
                 id="addConstr"),
    pytest.param("addQConstr", ["self", "lhs", "sense=None", "rhs=None", "name=''"],
                 id="addQConstr"),
    pytest.param("addRange", ["self", "expr", "lower", "upper", "name=''"], id="addRange"),
    pytest.param("addConstrs", ["self", "constrs", "name=''"], id="addConstrs"),
    pytest.param("_Model__indexname", ["name", "index"], id="indexname"),
    pytest.param("_Model__genexpr_key", ["x"], id="genexpr_key"),
    pytest.param("_nd_indexed_names", ["prefix", "shape"], id="nd_names"),
])
def test_member_signatures(member, params):
    sig = inspect.signature(getattr(hp.Model, member))
    assert [str(p) for p in sig.parameters.values()] == params


def read_on_default_env(filename):
    try:
        hp.read(filename)
    finally:
        hp.disposeDefaultEnv()


@pytest.mark.parametrize("call", [
    pytest.param(lambda m, x: m.addVar(name="a\x00b"), id="addVar"),
    pytest.param(lambda m, x: m.addVar(name=b"a\x00b"), id="addVar-bytes"),
    pytest.param(lambda m, x: m.addVars(2, name="v\x00"), id="addVars-base"),
    pytest.param(lambda m, x: m.addVars(["a\x00", "b"], name="v"), id="addVars-key"),
    pytest.param(lambda m, x: m.addVars(2, name=["a", "b\x00"]), id="addVars-list"),
    pytest.param(lambda m, x: m.addConstr(x <= 1, name="c\x00d"), id="addConstr"),
    pytest.param(lambda m, x: m.addRange(x, 0, 1, name="r\x00"), id="addRange"),
    pytest.param(lambda m, x: setattr(x, "VarName", "q\x00"), id="VarName"),
    pytest.param(lambda m, x: m.setAttr("VarName", [x], ["q\x00"]), id="VarName-list"),
    pytest.param(lambda m, x: x.getAttr("LB\x00junk"), id="attr-name"),
    pytest.param(lambda m, x: m.getVarByName("x\x00y"), id="getVarByName"),
    pytest.param(lambda m, x: m.setParam("Threads\x00junk", 3), id="setParam"),
    pytest.param(lambda m, x: m.getParamInfo("Threads\x00"), id="getParamInfo"),
    pytest.param(lambda m, x: m.write("model\x00.lp"), id="write"),
    pytest.param(lambda m, x: hp.Model("m\x00", env=m._uenv), id="model-name"),
    pytest.param(lambda m, x: read_on_default_env("model\x00.lp"), id="read"),
])
def test_names_with_a_nul_are_refused(model, call):
    x = model.addVar(name="x")
    model.update()
    with pytest.raises(ValueError, match="null character"):
        call(model, x)
    model.update()
    assert [v.VarName for v in model.getVars()] == ["x"] and model.NumConstrs == 0
    assert model.getParamInfo("Threads")[2] == 0


def test_addlconstr_name_with_a_nul_is_an_invalid_argument(model):
    x = model.addVar(name="x")
    with pytest.raises(hp.HalvexError) as err:
        model.addLConstr(x, "<", 1, name="c\x00d")
    assert isinstance(err.value.__context__, ValueError)
    model.update()
    assert model.NumConstrs == 0
