"""Fixtures and library readers shared by the building tests.

Rows and quadratic constraints are read back through the library itself,
so the tests see what the builders handed over, in stored order.
"""
import ctypes as C

import pytest

import halvexpy as hp

INF = float("inf")

_capsule_pointer = C.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = C.c_void_p
_capsule_pointer.argtypes = [C.py_object, C.c_char_p]

_SIZE = C.POINTER(C.c_size_t)
_INTS = C.POINTER(C.c_int)
_DBLS = C.POINTER(C.c_double)


class Reader:
    """Reads committed rows and quadratic constraints (the model is updated first)."""

    def __init__(self, libhvx):
        lib = C.CDLL(libhvx._name)
        self._rows = lib.HVXXgetconstrs
        self._rows.restype = C.c_int
        self._rows.argtypes = [C.c_void_p, _SIZE, _SIZE, _INTS, _DBLS, C.c_int, C.c_int]
        self._qc = lib.HVXgetqconstr
        self._qc.restype = C.c_int
        self._qc.argtypes = [C.c_void_p, C.c_int, _INTS, _INTS, _DBLS, _INTS, _INTS, _INTS, _DBLS]

    @staticmethod
    def _names(model):
        return [v.VarName for v in model.getVars()]

    def row(self, model, constr):
        """{variable name: coefficient} of a linear constraint."""
        model.update()
        ptr = _capsule_pointer(model._cmodel, None)
        i = constr.__cindex__()
        n = C.c_size_t()
        assert self._rows(ptr, C.byref(n), None, None, None, i, 1) == 0
        beg = (C.c_size_t * 1)()
        ind = (C.c_int * max(n.value, 1))()
        val = (C.c_double * max(n.value, 1))()
        assert self._rows(ptr, C.byref(n), beg, ind, val, i, 1) == 0
        names = self._names(model)
        return {names[ind[k]]: val[k] for k in range(n.value)}

    def qrow(self, model, qconstr):
        """({name: coefficient}, {(name1, name2): coefficient}) of a quadratic constraint."""
        model.update()
        ptr = _capsule_pointer(model._cmodel, None)
        i = qconstr.__cindex__()
        ln, qn = C.c_int(), C.c_int()
        assert self._qc(ptr, i, C.byref(ln), None, None, C.byref(qn), None, None, None) == 0
        lind, lval = (C.c_int * max(ln.value, 1))(), (C.c_double * max(ln.value, 1))()
        qr, qc = (C.c_int * max(qn.value, 1))(), (C.c_int * max(qn.value, 1))()
        qv = (C.c_double * max(qn.value, 1))()
        assert self._qc(ptr, i, C.byref(ln), lind, lval, C.byref(qn), qr, qc, qv) == 0
        names = self._names(model)
        lin = {names[lind[k]]: lval[k] for k in range(ln.value)}
        quad = {(names[qr[k]], names[qc[k]]): qv[k] for k in range(qn.value)}
        return lin, quad


@pytest.fixture
def reader(libhvx):
    return Reader(libhvx)


@pytest.fixture
def m(model):
    """The shared model fixture, in the default (immediate) update mode."""
    return model


@pytest.fixture
def lazy(m):
    """The same model outside immediate update mode."""
    m.Params.UpdateMode = 0
    return m


@pytest.fixture
def xyz(m):
    """Three named continuous variables."""
    return m.addVar(name="x"), m.addVar(name="y"), m.addVar(name="z")


@pytest.fixture
def other(env):
    """A second model, for objects that belong elsewhere."""
    model = hp.Model("", env)
    yield model
    model.dispose()


def counts(model):
    """(NumVars, NumConstrs, NumQConstrs) after an update, checked against the handle lists."""
    model.update()
    n = (model.NumVars, model.NumConstrs, model.NumQConstrs)
    assert (len(model.getVars()), len(model.getConstrs()), len(model.getQConstrs())) == n
    return n


def raises_halvex(fn, errno, message):
    """Runs fn and checks the HalvexError it raises."""
    with pytest.raises(hp.HalvexError) as info:
        fn()
    assert (info.value.errno, info.value.message) == (errno, message)
    return info.value
