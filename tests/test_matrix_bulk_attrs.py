"""Bulk attributes of matrix objects: getAttr, setAttr, prefetchAttr, the
attribute syntax and dir(), and their refusals."""
import copy
import ctypes
import math

import numpy as np
import pytest

import halvexpy as hp
from model_support import build, pointer  # noqa: F401

NOT_IN_MODEL = 20001
FREED = "Model has already been freed"
INF = float("inf")


@pytest.fixture
def xs(model):
    v = [model.addVar(lb=i, ub=10 + i, name="x%d" % i) for i in range(6)]
    model.update()
    return v


@pytest.fixture
def X(xs):
    """[[x0, x1, x2], [x3, x4, x5]]."""
    return hp.MVar.fromlist([xs[:3], xs[3:]])


@pytest.fixture
def C(model, xs):
    cs = [model.addConstr(xs[i] + xs[i + 1] <= i, name="c%d" % i) for i in range(3)]
    model.update()
    return hp.MConstr.fromlist(cs)


@pytest.fixture
def Q(model, xs):
    qs = [model.addQConstr(xs[i] * xs[i] <= i + 1, name="q%d" % i) for i in range(2)]
    model.update()
    return hp.MQConstr.fromlist(qs)


# ---------------------------------------------------------------- reading

@pytest.mark.parametrize("name, dtype, expected", [
    pytest.param("LB", np.float64, [[0, 1, 2], [3, 4, 5]], id="double"),
    pytest.param("VType", np.dtype("U1"), [["C"] * 3] * 2, id="char"),
    pytest.param("BranchPriority", np.int32, [[0] * 3] * 2, id="int"),
    pytest.param("VarName", object, [["x0", "x1", "x2"], ["x3", "x4", "x5"]], id="string"),
])
def test_read_dtypes(X, name, dtype, expected):
    got = X.getAttr(name)
    assert got.dtype == dtype and got.shape == (2, 3)
    assert got.tolist() == expected
    assert getattr(X, name).tolist() == expected


def test_read_follows_element_positions(X):
    assert X.T.LB.tolist() == [[0, 3], [1, 4], [2, 5]]
    assert X[:, ::2].UB.tolist() == [[10, 12], [13, 15]]
    assert X[1, 2].LB.shape == () and X[1, 2].LB.item() == 5.0


def test_read_of_constraint_arrays(C, Q):
    assert C.RHS.tolist() == [0.0, 1.0, 2.0] and C.Sense.tolist() == ["<"] * 3
    assert C.ConstrName.tolist() == ["c0", "c1", "c2"]
    assert Q.getAttr("QCRHS").tolist() == [1.0, 2.0]


def test_infinity_and_undefined_read_back(model, X):
    X[0].setAttr("LB", -1e100)
    model.update()
    assert X.LB.tolist() == [[-INF] * 3, [3.0, 4.0, 5.0]]
    assert X.Start.tolist() == [[1e101] * 3] * 2


# ---------------------------------------------------------------- writing

@pytest.mark.parametrize("value, expected", [
    pytest.param(7, [[7.0] * 3] * 2, id="number"),
    pytest.param(np.float32(2.5), [[2.5] * 3] * 2, id="numpy-number"),
    pytest.param(np.array([[3.0]]), [[3.0] * 3] * 2, id="one-element-array"),
    pytest.param([8], [[8.0] * 3] * 2, id="one-element-list"),
    pytest.param((8,), [[8.0] * 3] * 2, id="one-element-tuple"),
    pytest.param({9}, [[9.0] * 3] * 2, id="one-element-set"),
    pytest.param((v for v in [6]), [[6.0] * 3] * 2, id="one-element-generator"),
    pytest.param(range(5, 6), [[5.0] * 3] * 2, id="one-element-range"),
    pytest.param(np.arange(6).reshape(2, 3), [[0, 1, 2], [3, 4, 5]], id="int-array"),
    pytest.param(np.array([[1, 2, 3], [4, 5, 6]], dtype=object), [[1, 2, 3], [4, 5, 6]],
                 id="object-array"),
    pytest.param(np.full((2, 3), np.inf), [[INF] * 3] * 2, id="infinite-array"),
    pytest.param(math.inf, [[INF] * 3] * 2, id="infinite-number"),
])
def test_write_value_forms(model, X, value, expected):
    X.setAttr("UB", value)
    model.update()
    assert X.UB.tolist() == expected


def test_write_other_types(model, X):
    X.VType = "I"
    X.VarName = "v"
    X.BranchPriority = 2.7
    X[0].VarName = ["a", "b", "c"]
    model.update()
    assert X.VType.tolist() == [["I"] * 3] * 2
    assert X.VarName.tolist() == [["a", "b", "c"], ["v"] * 3]
    assert X.BranchPriority.tolist() == [[2] * 3] * 2


def test_infinity_reaches_the_library_as_its_infinity(model, X, libhvx):
    X.UB = np.inf
    model.update()
    get = libhvx.HVXgetdblattrelement
    get.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
    out = ctypes.c_double()
    assert get(pointer(model), b"UB", 4, ctypes.byref(out)) == 0
    assert out.value == 1e100


def test_zero_dimensional_write(model, X):
    one = X[1, 1]
    for value in (1.5, [2.5], np.array([3.5])):
        one.UB = value
        model.update()
        assert X.UB[1, 1] == one.UB.item() and one.UB.item() == float(np.ravel(value)[0])


def test_column_shaped_values(model, xs):
    col = hp.MVar.fromlist([[v] for v in xs[:3]])
    col.LB = np.array([[1.0], [2.0], [3.0]])
    model.update()
    assert col.LB.tolist() == [[1.0], [2.0], [3.0]]


@pytest.mark.parametrize("target, value, error, text", [
    pytest.param(lambda X: X, np.ones((3, 2)), AttributeError, "Shape mismatch", id="array-shape"),
    pytest.param(lambda X: X, [1, 2], AttributeError, "Shape mismatch", id="list-on-2d"),
    pytest.param(lambda X: X[0], [1, 2], AttributeError, "Shape mismatch", id="list-length"),
    pytest.param(lambda X: X[:, :1], np.ones((1, 2)), AttributeError, "Shape mismatch",
                 id="row-for-column"),
    pytest.param(lambda X: X[:, :1], [1, 2], AttributeError, "Shape mismatch",
                 id="list-for-column"),
    pytest.param(lambda X: X, None, AttributeError, "Use scalar or ndarray to set attribute",
                 id="none"),
    pytest.param(lambda X: X, object(), AttributeError, "Use scalar or ndarray to set attribute",
                 id="object"),
    pytest.param(lambda X: X, np.array(["abc"]), ValueError, None, id="text-in-array"),
    pytest.param(lambda X: X, ["a", "b", "c", "d", "e", "f"], AttributeError, "Shape mismatch",
                 id="flat-list-for-2d"),
    pytest.param(lambda X: X[0], ["a", 1, 2], TypeError, None, id="unconvertible-item"),
])
def test_write_refusals_change_nothing(model, X, target, value, error, text):
    with pytest.raises(error) as err:
        target(X).setAttr("UB", value)
    if text is not None:
        assert str(err.value) == text
    model.update()
    assert X.UB.tolist() == [[10, 11, 12], [13, 14, 15]]


def test_text_in_array_is_converted_but_plain_text_is_broadcast(model, X):
    with pytest.raises(ValueError):
        X.setAttr("VarName", np.array(["abc"]))
    X.setAttr("VarName", np.str_("abc"))
    model.update()
    assert X.VarName.tolist() == [["abc"] * 3] * 2


# ---------------------------------------------------------------- names and kinds

@pytest.mark.parametrize("target, name, get_text, set_text", [
    pytest.param("X", "RHS", "'halvexpy.Var' object has no attribute 'RHS'",
                 "'halvexpy.Var' object has no attribute 'RHS'", id="mvar"),
    pytest.param("C", "LB", "'halvexpy.Constr' object has no attribute 'LB'",
                 "'halvexpy.Constr' object has no attribute 'LB'", id="mconstr"),
    pytest.param("Q", "RHS", "'halvexpy.MQConstr' object has no attribute 'RHS'",
                 "'halvexpy.MQConstr' object has no attribute 'RHS'", id="mqconstr"),
])
def test_attribute_of_another_kind(request, target, name, get_text, set_text):
    obj = request.getfixturevalue(target)
    with pytest.raises(AttributeError) as err:
        obj.getAttr(name)
    assert str(err.value) == get_text
    with pytest.raises(AttributeError) as err:
        obj.setAttr(name, 1.0)
    assert str(err.value) == set_text
    with pytest.raises(AttributeError) as err:
        obj.prefetchAttr(name)
    assert str(err.value) == "'halvexpy.%s' object has no attribute '%s'" % (obj._typename, name)


def test_unknown_and_read_only_names(X):
    with pytest.raises(AttributeError) as err:
        X.getAttr("Nope")
    assert str(err.value) == "'halvexpy.MVar' object has no attribute 'Nope'"
    assert not hasattr(X, "Nope") and getattr(X, "Nope", 3) == 3
    with pytest.raises(AttributeError) as err:
        X.X = 1.0
    assert str(err.value) == "Attribute 'X' cannot be set"
    assert X.prefetchAttr("LB") is None


def test_underscore_names_stay_in_the_instance(X):
    X._mine = 5
    assert X.__dict__["_mine"] == 5 and X._mine == 5


def test_dir_lists_attributes_and_members(X):
    names = dir(X)
    assert names == sorted(set(names))
    assert {"LB", "VarName", "getAttr", "reshape", "_vararr", "_cmodel"} <= set(names)
    assert "RHS" not in names


# ---------------------------------------------------------------- objects without a model

@pytest.mark.parametrize("cls", [hp.MVar, hp.MConstr, hp.MQConstr, hp.MGenConstr])
def test_object_without_elements(cls):
    empty = cls.fromlist([])
    for name in ("LB", "Nope"):
        got = empty.getAttr(name)
        assert got.dtype == np.float64 and got.shape == (0,)
    assert empty.Anything.shape == (0,)
    assert empty.setAttr("Nope", None) is None
    empty.Anything = 3
    assert "Anything" not in vars(empty)
    if cls is not hp.MGenConstr:
        assert empty.prefetchAttr("Nope") is None


def test_object_made_of_detached_elements(model, xs):
    model.dispose()
    X = hp.MVar.fromlist(xs[:2])
    assert X._cmodel is None
    with pytest.raises(ValueError):
        X.getAttr("LB")
    assert X.setAttr("LB", 1.0) is None


# ---------------------------------------------------------------- elements outside the model

@pytest.mark.parametrize("state, message", [
    pytest.param("new", "Var has not yet been added to the model", id="awaiting"),
    pytest.param("queued", "Var was removed from the model", id="removal-queued"),
    pytest.param("removed", "Var was removed from the model", id="removed"),
])
def test_elements_outside_the_model_are_refused(model, xs, state, message):
    model.Params.UpdateMode = 0
    if state == "new":
        odd = model.addVar(lb=99)
    else:
        odd = xs[0]
        model.remove(odd)
        if state == "removed":
            model.update()
    V = hp.MVar.fromlist([xs[1], odd])
    for call in (lambda: V.getAttr("LB"), lambda: V.setAttr("LB", 3.0)):
        with pytest.raises(hp.HalvexError) as err:
            call()
        assert err.value.errno == NOT_IN_MODEL and str(err.value) == message
    model.update()
    assert xs[1].LB == 1.0


def test_constraint_awaiting_update_is_refused(model, xs):
    model.Params.UpdateMode = 0
    c = model.addConstr(xs[0] <= 1)
    with pytest.raises(hp.HalvexError, match="Constr has not yet been added to the model"):
        hp.MConstr.fromlist([c]).RHS


def test_general_constraint_index_checks_come_after_the_value(model):
    g = hp.MGenConstr.fromlist([hp.GenConstr(model._cmodel, -1), hp.GenConstr(model._cmodel, -2)])
    with pytest.raises(hp.HalvexError) as err:
        g.getAttr("GenConstrName")
    assert err.value.errno == NOT_IN_MODEL
    assert str(err.value) == "GenConstr has not yet been added to the model"
    with pytest.raises(AttributeError, match="Shape mismatch"):
        g.setAttr("GenConstrName", ["a", "b", "c"])
    with pytest.raises(AttributeError) as err:
        g.setAttr("LB", 1.0)
    assert str(err.value) == "'halvexpy.MGenConstr' object has no attribute 'LB'"
    with pytest.raises(AttributeError) as err:
        g.getAttr("LB")
    assert str(err.value) == "'halvexpy.GenConstr' object has no attribute 'LB'"
    removed = hp.MGenConstr.fromlist([hp.GenConstr(model._cmodel, -5)])
    with pytest.raises(hp.HalvexError, match="^GenConstr was removed from the model$"):
        removed.setAttr("GenConstrName", "g")


# ---------------------------------------------------------------- a disposed model

@pytest.mark.parametrize("call", [
    pytest.param(lambda o: o.getAttr("LB"), id="getAttr"),
    pytest.param(lambda o: o.setAttr("LB", 1.0), id="setAttr"),
    pytest.param(lambda o: o.prefetchAttr("LB"), id="prefetchAttr"),
    pytest.param(lambda o: o.LB, id="attribute-read"),
    pytest.param(lambda o: setattr(o, "UB", 2.0), id="attribute-write"),
])
def test_disposed_model_refuses_library_calls(model, xs, call):
    X = hp.MVar.fromlist(xs)
    model.dispose()
    assert X._cmodel is not None
    with pytest.raises(hp.HalvexError) as err:
        call(X)
    assert err.value.errno == 0 and str(err.value) == FREED


def test_error_message_of_a_disposed_model_is_not_asked_of_the_library(model, xs):
    X = hp.MVar.fromlist(xs)
    model.dispose()
    assert str(hp.HalvexError(10005, X)) == FREED


def test_disposed_model_seen_through_a_removed_first_element(model, xs):
    # The first element left the model's lists before the disposal, so it
    # was not detached; the capsule still tells that the model is gone.
    model.remove(xs[0])
    model.update()
    X = hp.MVar.fromlist(xs)
    model.dispose()
    with pytest.raises(hp.HalvexError, match=FREED):
        X.getAttr("Nope")


def test_disposed_model_constraint_arrays(model, C, Q):
    model.dispose()
    for arr, count in ((C, "_numrows"), (Q, "_numqconstrs")):
        with pytest.raises(hp.HalvexError, match=FREED):
            getattr(arr, count)()
        with pytest.raises(hp.HalvexError, match=FREED):
            arr.getAttr("RHS")
        assert repr(arr).endswith("*awaiting model update*>")
        assert "RHS" not in dir(arr)


# ---------------------------------------------------------------- instances without state

@pytest.mark.parametrize("cls", [hp.MVar, hp.MConstr, hp.MQConstr, hp.MGenConstr])
def test_instance_without_model_entry_does_not_recurse(cls):
    bare = object.__new__(cls)
    with pytest.raises(AttributeError) as err:
        bare.LB
    assert "object has no attribute '_" in str(err.value)
    assert not hasattr(bare, "__setstate__x")


def test_instance_that_lost_its_model_entry(X):
    del X.__dict__["_cmodel"]
    with pytest.raises(AttributeError, match="_cmodel"):
        X.LB
    with pytest.raises(AttributeError, match="_cmodel"):
        dir(X)


def test_copy_module_copies(X):
    shallow = copy.copy(X)
    assert shallow._vararr is X._vararr and shallow._cmodel is X._cmodel
