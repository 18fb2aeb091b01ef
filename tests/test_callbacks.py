"""The callback bridge: the solver-callback entry, the per-solve wrapper
CallbackClass, and user callbacks in real solves."""
import ctypes

import pytest

import halvexpy as hp
from halvexpy import HVX, CallbackClass, HalvexError

from callback_kit import knapsack, knapsack_best


# ---------------------------------------------------------------- helpers

def _entry():
    """The solver-callback entry from the capsule table, callable via ctypes."""
    cap = hp.__capi__["callbackstub"]
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    get_ptr = ctypes.pythonapi.PyCapsule_GetPointer
    get_ptr.restype, get_ptr.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    proto = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                             ctypes.c_void_p)
    return proto(get_ptr(cap, get_name(cap)))


class Owner:
    """Stands in for a Model: the entry only reads its `_callback`."""


# ---------------------------------------------------------------- the entry

def test_entry_without_user_data_calls_nothing(unraisable):
    assert _entry()(None, 1234, HVX.Callback.MIP, None) == 0
    assert unraisable == []


@pytest.mark.parametrize("cbdata, handle_kind", [
    pytest.param(None, "NoneType", id="null-data"),
    pytest.param(0x1000, "PyCapsule", id="data"),
])
def test_entry_forwards_to_the_wrapper(unraisable, cbdata, handle_kind):
    calls = []

    class Recorder:
        def callback(self, model, handle, where):
            calls.append((model, type(handle).__name__, where))

    owner = Owner()
    owner._callback = Recorder()
    assert _entry()(None, cbdata, HVX.Callback.MIPSOL, id(owner)) == 0
    assert calls == [(owner, handle_kind, 4)]
    assert unraisable == []


@pytest.mark.parametrize("exc", [ValueError("bad value"), SystemExit(3), KeyboardInterrupt()],
                         ids=["error", "system-exit", "keyboard-interrupt"])
def test_entry_reports_a_failure_once_and_returns(unraisable, exc):
    def fails(model, where):
        raise exc

    owner = Owner()
    owner._callback = CallbackClass(None, fails)
    assert _entry()(None, None, HVX.Callback.POLLING, id(owner)) == 0
    assert len(unraisable) == 1
    report = unraisable[0]
    assert report.exc_value is exc
    assert report.object == "halvexpy.callbackstub"
    # The traceback reaches into the user's function.
    tb = report.exc_traceback
    while tb.tb_next:
        tb = tb.tb_next
    assert tb.tb_frame.f_code.co_name == "fails"


def test_entry_reports_a_missing_wrapper(unraisable):
    assert _entry()(None, None, 0, id(Owner())) == 0
    assert [type(r.exc_value) for r in unraisable] == [AttributeError]


# ---------------------------------------------------------------- the wrapper

def test_callback_calls_the_function_with_fresh_caches():
    seen = []

    def user(model, where):
        seen.append((model, where, w._sol, w._noderel, w._setsol, w._where))
        w._sol, w._noderel = [1.0], [2.0]

    w = CallbackClass(None, user)
    w._sol, w._noderel, w._setsol = "stale", "stale", "stale"
    assert w.callback("m", None, 5) is None
    assert seen == [("m", 5, None, None, None, 5)]
    assert (w._sol, w._noderel, w._setsol, w._cbdata) == (None, None, None, None)


def test_callback_exception_leaves_caches_and_propagates():
    def user(model, where):
        w._sol = [1.0]
        raise RuntimeError("inside")

    w = CallbackClass(None, user)
    with pytest.raises(RuntimeError, match="inside"):
        w.callback(None, None, 3)
    assert w._sol == [1.0]


def test_solnow_with_nothing_pending_returns_none():
    w = CallbackClass(None, None)
    w._setsol = None
    assert w._solnow() is None


@pytest.mark.parametrize("cbdata, error", [
    pytest.param(None, HalvexError, id="no-callback"),
    pytest.param(object(), ValueError, id="not-a-handle"),
])
def test_solnow_without_running_callback_keeps_the_pending_solution(cbdata, error):
    w = CallbackClass(None, None)
    w._n, w._cbdata, w._setsol = 2, cbdata, [1.0, 2.0]
    with pytest.raises(error) as info:
        w._solnow()
    if error is HalvexError:
        assert info.value.errno == HVX.ERROR_CALLBACK
    assert w._setsol == [1.0, 2.0]


def test_init_records_the_variable_count(env):
    m = hp.Model(env=env)
    m.addVar()
    m.addVar()
    m.update()
    w = CallbackClass(m, print)
    assert w._n == 2 and w._CallbackClass__cbfunc is print
    assert not hasattr(CallbackClass(None, print), "_n")


# ---------------------------------------------------------------- real solves

def test_mipsol_objectives_are_collected(env):
    m = knapsack(env)
    found = []

    def cb(model, where):
        if where == HVX.Callback.MIPSOL:
            found.append(model.cbGet(HVX.Callback.MIPSOL_OBJ))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert found and max(found) == pytest.approx(m.ObjVal)
    assert isinstance(m._callback, CallbackClass)


def test_terminate_from_a_callback_interrupts(env):
    m = knapsack(env)
    m.optimize(lambda model, where: model.terminate())
    assert m.Status == HVX.INTERRUPTED


@pytest.mark.parametrize("exc", [ZeroDivisionError, SystemExit],
                         ids=["error", "system-exit"])
def test_callback_exception_is_reported_and_the_solve_goes_on(env, unraisable, exc):
    m = knapsack(env)
    calls = []

    def cb(model, where):
        calls.append(where)
        raise exc()

    m.optimize(cb)                      # returns: the errors are reported, not raised
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(knapsack_best(m)[0])
    assert len(calls) > 1               # called again after each failure
    assert [type(r.exc_value) for r in unraisable] == [exc] * len(calls)


def _submit_at_first_mip_callback(m, via_solnow):
    """Sets a poor solution (only the lightest item) pending at the first MIP
    callback; returns what _solnow gave and the MIPSOL candidates' objectives."""
    light = m._weights.index(min(m._weights))
    poor = [1.0 if i == light else 0.0 for i in range(len(m._weights))]
    submitted, candidates = [], []

    def cb(model, where):
        w = model._callback
        if where == HVX.Callback.MIP and not submitted:
            w._setsol = list(poor)
            if via_solnow:
                submitted.append(w._solnow())
                submitted.append(w._setsol)
            else:
                submitted.append(True)
        elif where == HVX.Callback.MIPSOL:
            candidates.append(model.cbGet(HVX.Callback.MIPSOL_OBJ))

    m.optimize(cb)
    return submitted, candidates, float(m._values[light])


def test_solnow_inside_a_callback_returns_the_objective(env):
    m = knapsack(env)
    (result, pending), _, value = _submit_at_first_mip_callback(m, True)
    assert pending is None               # taken before the library call
    assert result == pytest.approx(value)


def test_pending_solution_is_submitted_once_after_the_function(env, unraisable):
    m = knapsack(env)
    _, candidates, value = _submit_at_first_mip_callback(m, False)
    assert m._callback._setsol is None
    assert candidates.count(value) == 1   # shown once as a candidate
    assert unraisable == []


def test_expired_callback_data_is_refused_after_the_solve(env):
    m = knapsack(env)
    m.optimize(lambda model, where: None)
    w = m._callback
    w._setsol = [0.0] * w._n
    with pytest.raises(HalvexError) as info:
        w._solnow()
    assert info.value.errno == HVX.ERROR_CALLBACK
