"""Text helpers, the number test, HalvexError and _geterrormsg."""
import ctypes
import inspect
import sys

import numpy as np
import pytest

import halvexpy


def capsule(address, name=None):
    """A capsule around an arbitrary address, as the module's handles are."""
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new(address, name, None)


class Holder:
    """Any object carrying a model or environment handle."""

    def __init__(self, **handles):
        self.__dict__.update(handles)


# ---------------------------------------------------------------- text helpers

def test_stringtobytes():
    b = "abc".encode()
    assert halvexpy._stringtobytes("abc") == b"abc"
    assert halvexpy._stringtobytes(b) is b
    assert halvexpy._stringtobytes(string_in="é") == b"\xc3\xa9"
    with pytest.raises(AttributeError):
        halvexpy._stringtobytes(None)
    with pytest.raises(UnicodeEncodeError):
        halvexpy._stringtobytes("\ud800")


def test_bytestostring():
    assert halvexpy._bytestostring(b"abc") == "abc"
    s = "abc"
    assert halvexpy._bytestostring(s) is s
    assert halvexpy._bytestostring(bytes_in=None) is None
    with pytest.raises(UnicodeDecodeError):
        halvexpy._bytestostring(b"\xff")


@pytest.mark.parametrize("fn", ["_stringtobytes", "_bytestostring", "_isscalar"])
def test_one_argument_helpers_refuse_other_counts(fn):
    f = getattr(halvexpy, fn)
    with pytest.raises(TypeError):
        f()
    with pytest.raises(TypeError):
        f(1, 2)


# ---------------------------------------------------------------- number test

class FloatRaises:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class IndexOnly:
    def __index__(self):
        return 3


@pytest.mark.parametrize("value, expected", [
    pytest.param(3, True, id="int"),
    pytest.param(2.5, True, id="float"),
    pytest.param(True, True, id="bool"),
    pytest.param(float("nan"), True, id="nan"),
    pytest.param(float("-inf"), True, id="inf"),
    pytest.param("1e3", True, id="text-number"),
    pytest.param(" 7 ", True, id="text-blanks"),
    pytest.param("1_000", True, id="text-underscores"),
    pytest.param(b"2.5", True, id="bytes-number"),
    pytest.param(np.float32(1.5), True, id="numpy-float"),
    pytest.param(np.int64(4), True, id="numpy-int"),
    pytest.param(IndexOnly(), True, id="index-only"),
    pytest.param("abc", False, id="text"),
    pytest.param("", False, id="empty-text"),
    pytest.param(None, False, id="none"),
    pytest.param(1 + 2j, False, id="complex"),
    pytest.param([1], False, id="list"),
    pytest.param(10 ** 400, False, id="int-overflow"),
    pytest.param(FloatRaises(ValueError()), False, id="float-raises-value"),
    pytest.param(FloatRaises(KeyError()), False, id="float-raises-key"),
])
def test_isscalar(value, expected):
    assert halvexpy._isscalar(value) is expected


def test_isscalar_keeps_handled_exception():
    try:
        raise KeyError("outer")
    except KeyError as outer:
        assert halvexpy._isscalar(value="abc") is False
        assert sys.exc_info()[1] is outer


# ---------------------------------------------------------------- HalvexError

def test_error_with_text():
    e = halvexpy.HalvexError(-1, "Invalid Environment")
    assert isinstance(e, Exception)
    assert e.errno == -1
    assert e.message == str(e) == "Invalid Environment"
    assert e.args == (-1, "Invalid Environment")
    assert e._get_message() == "Invalid Environment"
    e._set_message("other")
    assert str(e) == "other"


def test_error_keywords_leave_args_empty():
    e = halvexpy.HalvexError(errno=5, argument="text")
    assert (e.errno, str(e), e.args) == (5, "text", ())


def test_error_without_message():
    e = halvexpy.HalvexError(0, 42)
    assert e.errno == 0 and e.args == (0, 42)
    with pytest.raises(AttributeError):
        str(e)
    e.message = "set later"
    assert str(e) == "set later"
    e.message = 7
    with pytest.raises(TypeError):
        str(e)


def test_error_argument_count():
    with pytest.raises(TypeError):
        halvexpy.HalvexError(1)
    with pytest.raises(TypeError):
        halvexpy.HalvexError(1, "a", "b")


def test_error_class_shape():
    cls = halvexpy.HalvexError
    assert cls.__bases__ == (Exception,)
    assert cls.__module__ == "halvexpy" and cls.__qualname__ == "HalvexError"
    assert isinstance(cls.__dict__["message"], property)
    assert cls.__dict__["message"].fget is cls.__dict__["_get_message"]
    with pytest.raises(halvexpy.HalvexError):
        raise cls(3, "raised")


@pytest.fixture
def fake_class(monkeypatch):
    """Binds a stand-in class under a module-global name for one test."""
    def bind(name):
        cls = type(name, (), {})
        monkeypatch.setattr(halvexpy, name, cls, raising=False)
        return cls
    return bind


@pytest.mark.parametrize("cls_name, text", [
    ("Env", "Failed to create environment"),
    ("Batch", "Failed to create batch request"),
])
def test_error_from_environment_holder_without_handle(fake_class, cls_name, text):
    obj = fake_class(cls_name)()
    obj._cenv = None
    e = halvexpy.HalvexError(10002, obj)
    assert (e.errno, str(e)) == (10002, text)
    assert e.args[1] is obj


@pytest.mark.parametrize("cls_name", ["Model", "Var", "Constr", "SOS", "QConstr", "GenConstr",
                                      "MVar", "MConstr", "MQConstr", "MGenConstr"])
def test_error_from_model_holder(fake_class, cls_name):
    obj = fake_class(cls_name)()
    obj._cmodel = None
    assert str(halvexpy.HalvexError(1, obj)) == "No model (null pointer)"
    obj._cmodel = capsule(0x10)
    assert str(halvexpy.HalvexError(1, obj)) == "Unknown model handle"


def test_error_from_env_with_handle(fake_class):
    env = fake_class("Env")()
    env._cenv = capsule(0x10)
    assert str(halvexpy.HalvexError(1, env)) == "Unknown environment handle"


def test_error_from_holder_with_bad_handle(fake_class):
    env = fake_class("Env")()
    with pytest.raises(AttributeError):         # no _cenv at all
        halvexpy.HalvexError(1, env)
    env._cenv = 5                              # not a capsule
    with pytest.raises(ValueError):
        halvexpy.HalvexError(1, env)
    env._cenv = capsule(0x10, b"named")        # a capsule with a name is not a handle
    with pytest.raises(ValueError):
        halvexpy.HalvexError(1, env)


def test_error_sets_errno_before_failing(fake_class):
    model = fake_class("Model")()
    model._cmodel = "not a capsule"
    e = halvexpy.HalvexError.__new__(halvexpy.HalvexError)
    with pytest.raises(ValueError):
        e.__init__(77, model)
    assert e.errno == 77


# ---------------------------------------------------------------- _geterrormsg

class Broken:
    @property
    def _cmodel(self):
        raise RuntimeError("lookup fails")

    _cenv = None


@pytest.mark.parametrize("obj, text", [
    pytest.param(5, "", id="no-handle"),
    pytest.param(Holder(_cmodel=None), "No model (null pointer)", id="model-none"),
    pytest.param(Holder(_cmodel=capsule(0x20)), "Unknown model handle", id="model-unknown"),
    pytest.param(Holder(_cenv=None), "No environment (null pointer)", id="env-none"),
    pytest.param(Holder(_cmodel=None, _cenv=None), "No model (null pointer)", id="model-first"),
    pytest.param(Broken(), "No environment (null pointer)", id="failing-lookup-is-absent"),
])
def test_geterrormsg(obj, text):
    assert halvexpy._geterrormsg(obj) == text


def test_geterrormsg_refuses_non_capsule():
    with pytest.raises(ValueError):
        halvexpy._geterrormsg(obj=Holder(_cmodel=5))


@pytest.mark.parametrize("fn, defaults, kwdefaults", [
    pytest.param(halvexpy.quicksum, None, None, id="required-only"),
    pytest.param(halvexpy.paramHelp, (None,), None, id="module-function"),
    pytest.param(halvexpy.max_, None, {"constant": None}, id="keyword-only"),
    pytest.param(halvexpy.Model.addVar, (0.0, 1e100, 0.0, "C", "", None), None, id="method"),
])
def test_function_defaults_read_as_python_functions_have_them(fn, defaults, kwdefaults):
    assert (fn.__defaults__, fn.__kwdefaults__) == (defaults, kwdefaults)


@pytest.fixture
def restore_defaults():
    saved = []

    def keep(fn):
        saved.append((fn, fn.__defaults__, fn.__kwdefaults__))
        return fn
    yield keep
    for fn, defaults, kwdefaults in saved:
        fn.__defaults__, fn.__kwdefaults__ = defaults, kwdefaults


def test_function_defaults_set_are_what_calls_use(model, restore_defaults):
    add_var = restore_defaults(halvexpy.Model.addVar)
    add_var.__defaults__ = (5.0, 0.0, "I", "v", None)
    assert str(inspect.signature(add_var)) == \
        "(self, lb, ub=5.0, obj=0.0, vtype='I', name='v', column=None)"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'lb'"):
        model.addVar()
    x = model.addVar(1.0)
    model.update()
    assert (x.LB, x.UB, x.VType, x.VarName) == (1.0, 5.0, "I", "v")
    add_var.__defaults__ = (0.0, 1e100, 0.0, "C", "", None)
    max_ = restore_defaults(halvexpy.max_)
    max_.__kwdefaults__ = {"constant": 2.5}
    assert str(inspect.signature(max_)) == "(*args, constant=2.5)"
    assert max_(x).constant == 2.5
    max_.__kwdefaults__ = {}
    with pytest.raises(TypeError, match="constant"):
        max_(x)
    with pytest.raises(TypeError, match="tuple"):
        add_var.__defaults__ = [1.0]
