"""The attribute engine (_getattrinfo, _getattr, _setattr, the list forms,
_prefetchattr, _attrlist) over objects that follow the element protocol.

The engine needs only `_cmodel`, `__cindex__()`, `_typename` and `_typeenum`
of an element, and `isinstance(obj, halvexpy.Model)` for a whole model, so
these tests drive it with small stand-ins over a model made directly through
the library.
"""
import contextlib
import ctypes
import io
import sys
from types import SimpleNamespace

import numpy as np
import pytest

import halvexpy
from halvexpy import HalvexError

INF = float("inf")
CHAR, INT, DBL, STR = 0, 1, 2, 3


def capsule(address):
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new(address, None, None)


class Elem:
    """A handle as the engine sees it."""

    def __init__(self, cmodel, index, typename="Var", typeenum=1):
        self._cmodel = cmodel
        self.index = index
        self._typename = typename
        self._typeenum = typeenum

    def __cindex__(self):
        return self.index


class FakeModel:
    _typename = "Model"
    _typeenum = 0

    def __init__(self, cmodel):
        self._cmodel = cmodel

    def _owns(self, obj):
        return obj._cmodel is self._cmodel


@pytest.fixture
def model_class(monkeypatch):
    """The engine tells a model by isinstance against the module's Model."""
    monkeypatch.setattr(halvexpy, "Model", FakeModel, raising=False)
    return FakeModel


# ---------------------------------------------------------------- no library model

detached = Elem(None, 0)


@pytest.mark.parametrize("call", [
    pytest.param(lambda: halvexpy._getattrinfo(detached, "LB"), id="getattrinfo"),
    pytest.param(lambda: halvexpy._getattr(detached, "LB"), id="getattr"),
    pytest.param(lambda: halvexpy._setattr(detached, "LB", 1.0), id="setattr"),
    pytest.param(lambda: halvexpy._prefetchattr(detached, "LB"), id="prefetch"),
    pytest.param(lambda: halvexpy._getattr(Elem(None, -2), "LB"), id="info-before-index"),
])
def test_null_model_reads_as_unknown_attribute(call):
    with pytest.raises(AttributeError) as err:
        call()
    assert str(err.value) == "'halvexpy.Var' object has no attribute 'LB'"


def test_null_model_list_forms():
    with pytest.raises(HalvexError) as err:
        halvexpy._gettypedattrlist(detached, "LB", DBL, [0])
    assert err.value.errno == 10002
    with pytest.raises(AttributeError, match="^No model \\(null pointer\\)$"):
        halvexpy._settypedattrlist(detached, "LB", DBL, [0], [1.0])


def test_names_pass_through_text_conversion():
    with pytest.raises(AttributeError, match="encode"):
        halvexpy._getattrinfo(detached, None)
    with pytest.raises(UnicodeEncodeError):
        halvexpy._getattr(detached, "\ud800")


class NoFloat:
    pass


@pytest.mark.parametrize("attrtype, positions, values, exc", [
    pytest.param(DBL, ["0"], [1.0], TypeError, id="text-position"),
    pytest.param(DBL, [2 ** 31], [1.0], OverflowError, id="position-overflow"),
    pytest.param(DBL, [0, 1], [1.0], IndexError, id="values-short"),
    pytest.param(DBL, [0], [NoFloat()], TypeError, id="double-without-float"),
    pytest.param(DBL, [0], ["1.0"], TypeError, id="double-from-text"),
    pytest.param(INT, [0], ["1"], TypeError, id="int-from-text"),
    pytest.param(INT, [0], [2 ** 31], OverflowError, id="int-overflow"),
    pytest.param(CHAR, [0], ["ab"], ValueError, id="char-two-letters"),
    pytest.param(CHAR, [0], [""], ValueError, id="char-empty"),
    pytest.param(CHAR, [0], [66], TypeError, id="char-from-int"),
    pytest.param(CHAR, [0], [b"ab"], TypeError, id="char-two-bytes"),
    pytest.param(CHAR, [0], ["\u0100"], ValueError, id="char-beyond-byte"),
    pytest.param(STR, [0], ["a", 5], AttributeError, id="text-beyond-positions"),
])
def test_list_write_converts_before_library(attrtype, positions, values, exc):
    # The handle is detached: reaching the library would raise the
    # "No model" AttributeError instead.
    with pytest.raises(exc) as err:
        halvexpy._settypedattrlist(detached, "LB", attrtype, positions, values)
    assert "No model" not in str(err.value)


@pytest.mark.parametrize("positions, exc", [
    pytest.param(["1"], TypeError, id="text"),
    pytest.param([None], TypeError, id="none"),
    pytest.param([-2 ** 31 - 1], OverflowError, id="overflow"),
    pytest.param(iter([0]), TypeError, id="no-length"),
])
def test_list_read_converts_positions_first(positions, exc):
    with pytest.raises(exc):
        halvexpy._gettypedattrlist(detached, "LB", DBL, positions)


def test_function_signatures():
    import inspect
    expected = {
        "_geterrormsg": ["obj"],
        "_getattrinfo": ["obj", "attrname"],
        "_getattr": ["obj", "attrname"],
        "_gettypedattrlist": ["obj", "attrname", "attrtype", "inputlist"],
        "_setattr": ["obj", "attrname", "newval"],
        "_settypedattrlist": ["obj", "attrname", "attrtype", "indlist", "newval"],
        "_prefetchattr": ["obj", "attrname"],
    }
    for name, params in expected.items():
        assert list(inspect.signature(getattr(halvexpy, name)).parameters) == params


# ---------------------------------------------------------------- library model

def _bind(lib):
    c_int, c_dbl, vp, cp = ctypes.c_int, ctypes.c_double, ctypes.c_void_p, ctypes.c_char_p
    sig = {
        "HVXemptyenvadvinternal": [ctypes.POINTER(vp), c_int, c_int, c_int, c_int] + [vp] * 7,
        "HVXstartenv": [vp],
        "HVXfreeenv": [vp],
        "HVXnewmodel": [vp, ctypes.POINTER(vp), cp, c_int, vp, vp, vp, vp, vp],
        "HVXfreemodel": [vp],
        "HVXupdatemodel": [vp],
        "HVXaddvar": [vp, c_int, vp, vp, c_dbl, c_dbl, c_dbl, ctypes.c_char, cp],
        "HVXaddconstr": [vp, c_int, ctypes.POINTER(c_int), ctypes.POINTER(c_dbl),
                         ctypes.c_char, c_dbl, cp],
        "HVXgetdblattrelement": [vp, cp, c_int, ctypes.POINTER(c_dbl)],
        "HVXsetdblattrelement": [vp, cp, c_int, c_dbl],
        "HVXgetintattrelement": [vp, cp, c_int, ctypes.POINTER(c_int)],
        "HVXgetattrinfo": [vp, cp, vp, vp, vp],
    }
    for name, args in sig.items():
        getattr(lib, name).argtypes = args
    lib.HVXfreeenv.restype = None
    return lib


@pytest.fixture
def lib(libhvx):
    return _bind(libhvx)


@pytest.fixture
def m(lib, model_class):
    """A model with variables x (0) and y (1), constraint c (0): x + y <= 4."""
    env = ctypes.c_void_p()
    if lib.HVXemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7)) != 0:
        pytest.skip("library environments not in this build")
    lib.HVXstartenv(env)
    ptr = ctypes.c_void_p()
    rc = lib.HVXnewmodel(env, ctypes.byref(ptr), b"m", 0, None, None, None, None, None)
    if rc != 0:
        lib.HVXfreeenv(env)
        pytest.skip("library model store not in this build")
    for name in (b"x", b"y"):
        assert lib.HVXaddvar(ptr, 0, None, None, 0.0, 0.0, 1e100, b"C", name) == 0
    ind = (ctypes.c_int * 2)(0, 1)
    val = (ctypes.c_double * 2)(1.0, 1.0)
    assert lib.HVXaddconstr(ptr, 2, ind, val, b"<", 4.0, b"c") == 0
    assert lib.HVXupdatemodel(ptr) == 0
    cm = capsule(ptr.value)
    ns = SimpleNamespace(
        lib=lib, ptr=ptr, cmodel=cm, model=model_class(cm),
        x=Elem(cm, 0), y=Elem(cm, 1), c=Elem(cm, 0, "Constr", 2),
        update=lambda: lib.HVXupdatemodel(ptr),
    )
    yield ns
    lib.HVXfreemodel(ptr)
    lib.HVXfreeenv(env)


def raw_dbl(m, name, index):
    v = ctypes.c_double()
    assert m.lib.HVXgetdblattrelement(m.ptr, name.encode(), index, ctypes.byref(v)) == 0
    return v.value


def raw_int(m, name, index):
    v = ctypes.c_int()
    assert m.lib.HVXgetintattrelement(m.ptr, name.encode(), index, ctypes.byref(v)) == 0
    return v.value


@pytest.mark.parametrize("target, name, info", [
    ("x", "LB", (DBL, 1, 1)),
    ("x", "lb", (DBL, 1, 1)),
    ("x", "X", (DBL, 1, 0)),
    ("x", "VType", (CHAR, 1, 1)),
    ("x", "VarName", (STR, 1, 1)),
    ("c", "RHS", (DBL, 2, 1)),
    ("model", "NumVars", (INT, 0, 0)),
])
def test_getattrinfo(m, target, name, info):
    assert halvexpy._getattrinfo(getattr(m, target), attrname=name) == info


@pytest.mark.parametrize("target, name, value", [
    ("x", "LB", 0.0),
    ("x", "UB", INF),
    ("x", "VType", "C"),
    ("y", "VarName", "y"),
    ("c", "RHS", 4.0),
    ("c", "Sense", "<"),
    ("c", "ConstrName", "c"),
    ("model", "NumVars", 2),
    ("model", "ModelName", "m"),
    ("model", "ObjCon", 0.0),
])
def test_single_read(m, target, name, value):
    got = halvexpy._getattr(getattr(m, target), name)
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize("stored, read", [
    pytest.param(1e100, INF, id="infinity"),
    pytest.param(2e100, INF, id="beyond-infinity"),
    pytest.param(-1e100, -INF, id="minus-infinity"),
    pytest.param(1e101, 1e101, id="undefined-kept"),
    pytest.param(-1e101, -INF, id="minus-undefined"),
    pytest.param(9.9e99, 9.9e99, id="finite"),
])
def test_double_read_rule(m, stored, read):
    assert m.lib.HVXsetdblattrelement(m.ptr, b"Start", 0, stored) == 0
    m.update()
    assert halvexpy._getattr(m.x, "Start") == read
    assert halvexpy._gettypedattrlist(m.model, "Start", DBL, [0, 1])[0] == read


@pytest.mark.parametrize("name, value, raw", [
    pytest.param("UB", INF, 1e100, id="inf"),
    pytest.param("LB", -INF, -1e100, id="minus-inf"),
    pytest.param("UB", 7, 7.0, id="int"),
    pytest.param("UB", np.float32(2.5), 2.5, id="numpy"),
])
def test_double_write_rule(m, name, value, raw):
    assert halvexpy._setattr(m.x, name, value) is None
    m.update()
    assert raw_dbl(m, name, 0) == raw


@pytest.mark.parametrize("target, name, value, text", [
    ("x", "BranchPriority", 1.0, "' takes integer value"),
    ("x", "BranchPriority", np.int64(2), "' takes integer value"),
    ("x", "UB", "abc", "' takes double value"),
    ("x", "UB", None, "' takes double value"),
    ("x", "VType", 66, "' takes character value"),
    ("x", "VarName", 5, "' takes string value"),
    ("x", "X", 1.0, "' cannot be set"),
    ("model", "ModelSense", 1.0, "' takes integer value"),
    ("model", "ModelName", b"m2", "' takes string value"),
])
def test_single_write_refuses_value(m, target, name, value, text):
    with pytest.raises(AttributeError) as err:
        halvexpy._setattr(getattr(m, target), name, value)
    assert str(err.value) == "Attribute '" + name + text


@pytest.mark.parametrize("name, value, exc", [
    ("BranchPriority", 2 ** 31, OverflowError),
    ("UB", "1e3", TypeError),
    ("VType", "", IndexError),
])
def test_single_write_conversion_errors(m, name, value, exc):
    with pytest.raises(exc):
        halvexpy._setattr(m.x, name, value)


def test_single_writes(m):
    halvexpy._setattr(m.x, "BranchPriority", True)
    halvexpy._setattr(m.x, "VType", "BX")
    halvexpy._setattr(m.y, "VarName", "ÿname")
    halvexpy._setattr(m.model, "ModelName", "renamed")
    halvexpy._setattr(m.model, "ObjCon", 2)
    m.update()
    assert raw_int(m, "BranchPriority", 0) == 1
    assert halvexpy._getattr(m.x, "VType") == "B"
    assert halvexpy._getattr(m.y, "VarName") == "ÿname"
    assert halvexpy._getattr(m.model, "ModelName") == "renamed"
    assert halvexpy._getattr(m.model, "ObjCon") == 2.0


@pytest.mark.parametrize("index, text", [
    (-1, "Var has not yet been added to the model"),
    (-2, "Var was removed from the model"),
    (-7, "Var was removed from the model"),
])
@pytest.mark.parametrize("call", [
    pytest.param(lambda o: halvexpy._getattr(o, "LB"), id="read"),
    pytest.param(lambda o: halvexpy._setattr(o, "LB", 1.0), id="write"),
])
def test_unplaced_element_refused(m, index, text, call):
    with pytest.raises(HalvexError) as err:
        call(Elem(m.cmodel, index))
    assert (err.value.errno, str(err.value)) == (0, text)


@pytest.mark.parametrize("call", [
    pytest.param(lambda m: halvexpy._getattr(m.x, "RHS"), id="read"),
    pytest.param(lambda m: halvexpy._setattr(m.x, "RHS", 1.0), id="write"),
    pytest.param(lambda m: halvexpy._prefetchattr(m.x, "RHS"), id="prefetch"),
    pytest.param(lambda m: halvexpy._getattr(m.x, "Nope"), id="unknown"),
    pytest.param(lambda m: halvexpy._getattr(Elem(m.cmodel, -2), "Nope"), id="unknown-removed"),
])
def test_other_kind_reads_as_unknown_attribute(m, call):
    with pytest.raises(AttributeError) as err:
        call(m)
    assert str(err.value).startswith("'halvexpy.Var' object has no attribute '")


@pytest.mark.parametrize("call", [
    pytest.param(lambda m: halvexpy._getattr(Elem(m.cmodel, 99), "LB"), id="read-range"),
    pytest.param(lambda m: halvexpy._setattr(Elem(m.cmodel, 99), "LB", 1.0), id="write-range"),
    pytest.param(lambda m: halvexpy._setattr(m.model, "ModelSense", 5), id="model-value"),
    pytest.param(lambda m: halvexpy._getattr(m.model, "ObjVal"), id="no-solution"),
    pytest.param(lambda m: halvexpy._settypedattrlist(m.model, "LB", DBL, [99], [1.0]),
                 id="list-write"),
])
def test_library_refusal_carries_library_message(m, call):
    with pytest.raises(AttributeError) as err:
        call(m)
    assert str(err.value) == halvexpy._geterrormsg(m.model)
    assert str(err.value).startswith("HVX")


def test_list_read(m):
    assert halvexpy._gettypedattrlist(m.model, "UB", DBL, [0, 1]) == [INF, INF]
    assert halvexpy._gettypedattrlist(m.model, "VarName", STR, np.array([1, 0])) == ["y", "x"]
    assert halvexpy._gettypedattrlist(m.model, "VType", CHAR, (0.9, 1)) == ["C", "C"]
    assert halvexpy._gettypedattrlist(m.model, "Sense", CHAR, [0]) == ["<"]
    assert halvexpy._gettypedattrlist(m.model, "BranchPriority", INT, [1]) == [0]
    assert halvexpy._gettypedattrlist(m.model, "UB", DBL, []) == []


def test_list_read_failure_is_halvex_error(m):
    with pytest.raises(HalvexError) as err:
        halvexpy._gettypedattrlist(m.model, "LB", DBL, [0, 99])
    assert err.value.errno == 10006
    assert str(err.value) == halvexpy._geterrormsg(m.model)


@pytest.mark.parametrize("name, attrtype, values, expected", [
    pytest.param("BranchPriority", INT, [1.7, -2.9], [1, -2], id="int-truncates"),
    pytest.param("UB", DBL, [INF, 5.0], [1e100, 5.0], id="double-inf"),
    pytest.param("LB", DBL, [-INF, np.float64(1.0)], [-1e100, 1.0], id="double-minus-inf"),
    pytest.param("VType", CHAR, ["B", b"I"], ["B", "I"], id="char"),
    pytest.param("VarName", STR, ["p", "q", "ignored"], ["p", "q"], id="text-extra-ignored"),
])
def test_list_write(m, name, attrtype, values, expected):
    assert halvexpy._settypedattrlist(m.model, name, attrtype, [0, 1], values) is None
    m.update()
    if attrtype == DBL:
        got = [raw_dbl(m, name, 0), raw_dbl(m, name, 1)]
    elif attrtype == INT:
        got = [raw_int(m, name, 0), raw_int(m, name, 1)]
    else:
        got = halvexpy._gettypedattrlist(m.model, name, attrtype, [0, 1])
    assert got == expected


def test_empty_list_write(m):
    assert halvexpy._settypedattrlist(m.model, "UB", DBL, [], []) is None


def test_prefetch(m):
    assert halvexpy._prefetchattr(m.model, "X") is None           # any kind on a model
    assert halvexpy._prefetchattr(m.x, "LB") is None
    assert halvexpy._prefetchattr(Elem(m.cmodel, -2), "LB") is None  # no index test
    with pytest.raises(AttributeError, match="'halvexpy.Model' object has no attribute 'Nope'"):
        halvexpy._prefetchattr(m.model, "Nope")


def test_error_messages_decode_with_replacement(m):
    # A failing call whose text holds the invalid name bytes.
    assert m.lib.HVXgetattrinfo(m.ptr, b"\xff\xfeBad", None, None, None) != 0
    text = halvexpy._geterrormsg(m.model)
    assert "\ufffd" in text
    assert str(HalvexError(1, text)) == text


def test_error_keeps_message_of_its_failure(m):
    assert m.lib.HVXgetattrinfo(m.ptr, b"FirstBad", None, None, None) != 0
    first = HalvexError(10004, m.model)
    assert m.lib.HVXgetattrinfo(m.ptr, b"SecondBad", None, None, None) != 0
    assert "FirstBad" in str(first) and "SecondBad" in halvexpy._geterrormsg(m.model)


def test_attrlist(m):
    attrlist = getattr(halvexpy, "_attrlist", None)
    if attrlist is None:
        pytest.skip("_attrlist is bound with the constants class")
    var_names = attrlist(m.cmodel, 1)
    assert "LB" in var_names and "X" in var_names and "RHS" not in var_names
    assert all(halvexpy._getattrinfo(m.x, n)[1] == 1 for n in var_names)
    assert attrlist(m.cmodel, 1.0) == var_names
    assert attrlist(cmodel=m.cmodel, type=9) == []
    assert "NumVars" in attrlist(m.cmodel, 0)
    assert attrlist(None, 1) == []


# ---------------------------------------------------------------- through Model

@pytest.fixture
def real_model(lib):
    """A Model holding x (ub 3) and c: x <= 1, with handles made directly."""
    for cls in ("Env", "Model", "Var", "Constr"):
        if not hasattr(halvexpy, cls):
            pytest.skip(cls + " class not in this build")
    env = halvexpy.Env(empty=True)
    env.OutputFlag = 0
    env.start()
    model = halvexpy.Model(env=env)
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    raw = ctypes.c_void_p(get_pointer(model._cmodel, None))
    one = (ctypes.c_int * 1)(0)
    coef = (ctypes.c_double * 1)(1.0)
    assert lib.HVXaddvar(raw, 0, None, None, 0.0, 0.0, 3.0, b"C", b"x") == 0
    assert lib.HVXaddconstr(raw, 1, one, coef, b"<", 1.0, b"c") == 0
    assert lib.HVXupdatemodel(raw) == 0
    x = halvexpy.Var(model._cmodel, 0)
    c = halvexpy.Constr(model._cmodel, 0)
    yield SimpleNamespace(model=model, x=x, c=c)
    model.dispose()
    env.dispose()


@pytest.mark.parametrize("objs, values", [
    pytest.param(lambda r: [r.c], 5.0, id="constraint-alone"),
    pytest.param(lambda r: [r.x, r.c], [5.0, 5.0], id="constraint-after-variable"),
    pytest.param(lambda r: {"a": r.x, "b": r.c}, 5.0, id="dictionary"),
])
def test_model_object_write_refuses_other_kind_before_writing(real_model, objs, values):
    r = real_model
    with pytest.raises(AttributeError, match="'halvexpy.Constr' object has no attribute 'UB'"):
        r.model.setAttr("UB", objs(r), values)
    r.model.update()
    assert r.x.UB == 3.0


def test_model_and_handle_share_the_library_message(real_model):
    r = real_model
    with pytest.raises(AttributeError) as err:
        r.x.X                                   # no solution yet
    text = halvexpy._geterrormsg(r.model)
    assert str(err.value) == text == halvexpy._geterrormsg(r.x)
    assert str(HalvexError(10005, r.model)) == str(HalvexError(10005, r.x)) == text


@pytest.mark.parametrize("read", [
    pytest.param(lambda m, x: x.X, id="var-X"),
    pytest.param(lambda m, x: m.ObjVal, id="model-ObjVal"),
])
def test_unavailable_attribute_offers_no_similar_names(model, read):
    x = model.addVar(name="x")
    model.update()
    with pytest.raises(AttributeError) as err:
        read(model, x)
    # The interpreter's own display, which adds "Did you mean" hints.
    shown = io.StringIO()
    with contextlib.redirect_stderr(shown):
        sys.__excepthook__(err.type, err.value, err.value.__traceback__)
    assert "no solution available" in shown.getvalue()
    assert "Did you mean" not in shown.getvalue()
