"""The library's batch, derived-model and solve-environment calls, called directly:
the stale, NULL and out-of-range handles that the module never hands over."""
import ctypes as C

import pytest

from lib_model_support import INF, Model, bind, new_env


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture
def env(lib, tmp_path, monkeypatch):
    monkeypatch.setenv("HALVEX_BATCH_DIR", str(tmp_path / "store"))
    monkeypatch.delenv("HALVEX_BATCH_DEFER", raising=False)
    e = new_env(lib, quiet=True)
    assert lib.HVXsetintparam(e, b"JHBatchMode", 1) == 0
    assert lib.HVXsetstrparam(e, b"JHManager", b"local") == 0
    yield e
    lib.HVXfreeenv(e)


@pytest.fixture
def model(lib, env):
    m = Model.create(lib, env)
    assert m.addvar(ub=4.0, obj=-1.0, name="x") == 0
    assert m.update() == 0
    yield m
    m.free()


def test_batch_handle_after_free(lib, env, model):
    batch_id = C.create_string_buffer(513)
    assert lib.HVXoptimizebatch(model.ptr, batch_id) == 0
    batch = C.c_void_p()
    assert lib.HVXgetbatch(env, batch_id.value, C.byref(batch)) == 0
    benv = lib.HVXgetbatchenv(batch)
    assert lib.HVXgetnumbatchattributes(benv) == 4
    flags, status = C.c_int(), C.c_int()
    assert lib.HVXgetbatchattrflags(batch, b"batchstatus", C.byref(flags)) == 0
    assert flags.value == 0x11
    assert lib.HVXgetbatchintattr(batch, b"batchstatus", C.byref(status)) == 0
    assert status.value == 5
    name = C.c_char_p()
    assert lib.HVXgetbatchattrname(benv, 4, C.byref(name)) == 10006
    assert lib.HVXfreebatch(batch) == 0
    assert lib.HVXfreebatch(batch) == 0   # a second free is harmless
    assert lib.HVXupdatebatch(batch) == 10002
    assert lib.HVXgetbatchenv(batch) is None
    assert lib.HVXgetnumbatchattributes(benv) == 0
    assert lib.HVXgetbatchattrflags(None, b"batchstatus", C.byref(flags)) == 10002


def test_derived_model_needs_a_result_pointer(lib, model):
    assert lib.HVXrelaxmodel(model.ptr, None) == 10002
    out = C.c_void_p()
    assert lib.HVXrelaxmodel(None, C.byref(out)) == 10002 and not out


def test_fixed_model_needs_a_solution_and_says_so_on_the_env(lib, env, model):
    out = C.c_void_p()
    assert lib.HVXfixmodel(model.ptr, C.byref(out)) == 10005 and not out
    assert b"HVXfixmodel" in lib.HVXgeterrormsg(env)
    assert lib.HVXconverttofixed(model.ptr) == 10005
    assert b"HVXconverttofixed" in lib.HVXgeterrormsg(env)


def test_feasrelax_needs_its_result_and_a_known_type(lib, model):
    obj = C.c_double(0.0)
    assert lib.HVXfeasrelax(model.ptr, 0, 0, None, None, None, None) == 10002
    assert lib.HVXfeasrelax(model.ptr, 3, 0, None, None, None, C.byref(obj)) == 10003
    pen = (C.c_double * 1)(float("nan"))
    assert lib.HVXfeasrelax(model.ptr, 0, 0, pen, None, None, C.byref(obj)) == 10003
    n = C.c_int()
    assert lib.HVXgetintattr(model.ptr, b"NumVars", C.byref(n)) == 0 and n.value == 1


def test_solve_environments_are_refused_once_discarded(lib, model):
    assert lib.HVXgetmultiobjenv(model.ptr, 64) is None
    assert lib.HVXgetmultiobjenv(model.ptr, -1) is None
    e = lib.HVXgetmultiobjenv(model.ptr, 3)
    assert e and lib.HVXgetmultiobjenv(model.ptr, 3) == e
    assert lib.HVXsetintparam(e, b"Method", 1) == 0
    lib.HVXdiscardmultiobjenvs(model.ptr)
    assert lib.HVXsetintparam(e, b"Method", 1) == 10002
    assert lib.HVXgettuneresult(model.ptr, 0) == 10006
