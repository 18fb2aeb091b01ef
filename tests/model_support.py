"""Helpers for the model tests: add objects through the library directly and
append their handles the way the model's builders do, so the core (lists,
update, removal, lookup) is tested on its own."""
import ctypes

import pytest

import halvexpy as hp

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

KINDS = ("var", "constr", "sos", "qconstr", "genconstr")
LISTS = {
    "var": "_Model__vars",
    "constr": "_Model__constrs",
    "sos": "_Model__sos",
    "qconstr": "_Model__qconstrs",
    "genconstr": "_Model__genconstrs",
}
INDEX = {
    "var": "_colno",
    "constr": "_rowno",
    "sos": "_sosno",
    "qconstr": "_qconstrno",
    "genconstr": "_genconstrno",
}
COUNT = {
    "var": "NumVars",
    "constr": "NumConstrs",
    "sos": "NumSOS",
    "qconstr": "NumQConstrs",
    "genconstr": "NumGenConstrs",
}

FREED = "Model has already been freed"


# Fixtures shared by the model tests (a test module imports the ones it uses;
# `env` and `model` come from conftest.py).
@pytest.fixture
def build(libhvx):
    return Builder(libhvx)


def pointer(model):
    return ctypes.c_void_p(_capsule_pointer(model._cmodel, None))


def index_of(handle, kind):
    return getattr(handle, INDEX[kind])


def handles(model, kind):
    return getattr(model, LISTS[kind])


def _ints(values):
    return (ctypes.c_int * len(values))(*values)


def _doubles(values):
    return (ctypes.c_double * len(values))(*values)


class Builder:
    """Adds one object of a kind to the library and appends its handle."""

    def __init__(self, lib):
        self.lib = lib

    def _call(self, model, fn, *args):
        rc = getattr(self.lib, fn)(pointer(model), *args)
        assert rc == 0, (fn, rc)

    def add(self, model, kind, name=None):
        model._Model__setup()
        cname = name.encode() if name else None
        if kind == "var":
            self._call(model, "HVXaddvar", 0, None, None, ctypes.c_double(0.0),
                       ctypes.c_double(0.0), ctypes.c_double(10.0), ctypes.c_char(b"C"), cname)
        elif kind == "constr":
            self._call(model, "HVXaddconstr", 0, None, None, ctypes.c_char(b"<"),
                       ctypes.c_double(1.0), cname)
        elif kind == "sos":
            self._call(model, "HVXaddsos", 1, 2, _ints([1]), _ints([0]), _ints([0, 1]),
                       _doubles([1.0, 2.0]))
        elif kind == "qconstr":
            self._call(model, "HVXaddqconstr", 0, None, None, 1, _ints([0]), _ints([0]),
                       _doubles([1.0]), ctypes.c_char(b"<"), ctypes.c_double(4.0), cname)
        elif kind == "genconstr":
            self._call(model, "HVXaddgenconstrAbs", cname, 0, 1)
        lst = handles(model, kind)
        numbered = kind in ("var", "constr") and model._Model__getupdatemode() == 1
        cls = {"var": hp.Var, "constr": hp.Constr, "sos": hp.SOS, "qconstr": hp.QConstr,
               "genconstr": hp.GenConstr}[kind]
        handle = cls(model._cmodel, len(lst) if numbered else -1)
        lst.append(handle)
        return handle

    def add_range(self, model, lower, upper, name=None):
        """A range row counted as the range builder counts it."""
        model._Model__setup()
        mode = model._Model__getupdatemode()
        self._call(model, "HVXaddrangeconstr", 0, None, None, ctypes.c_double(lower),
                   ctypes.c_double(upper), name.encode() if name else None)
        lst = model._Model__constrs
        handle = hp.Constr(model._cmodel, len(lst) if mode == 1 else -1)
        lst.append(handle)
        if mode == 1 and (lower <= -1e25) == (upper >= 1e25):
            model._Model__newranges += 1
        return handle
