"""Solving through the library's C interface: statuses, solution values, IIS and callbacks."""
import ctypes as C

import pytest

from lib_model_support import CBFN, INF, P, Model, bind, dbls, ints, new_env

@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture
def env(lib):
    e = new_env(lib, quiet=True)
    yield e
    lib.HVXfreeenv(e)


def build(lib, env, vars_, rows, sense=1, q=()):
    """vars_: [(lb, ub, obj, vtype)], rows: [(terms, sense, rhs)]."""
    m = Model.create(lib, env)
    for lb, ub, obj, vt in vars_:
        assert m.addvar(lb=lb, ub=ub, obj=obj, vtype=vt) == 0
    for terms, s, rhs in rows:
        assert m.addconstr(terms, s, rhs) == 0
    lin = [(j, v[2]) for j, v in enumerate(vars_)]
    assert lib.HVXsetobjective(m.ptr, sense, 0.0, len(lin), ints(j for j, _ in lin), dbls(v for _, v in lin),
                               len(q), ints(i for i, _, _ in q), ints(j for _, j, _ in q),
                               dbls(v for _, _, v in q)) == 0
    return m


def test_lp_solution_duals_and_basis(lib, env):
    # max 3x + 2y  s.t. x + y <= 4, x + 3y <= 7, x <= 3
    m = build(lib, env, [(0, 3, 3, b"C"), (0, INF, 2, b"C")],
              [([(0, 1), (1, 1)], b"<", 4), ([(0, 1), (1, 3)], b"<", 7)], sense=-1)
    assert m.get("Status") == (0, 1)
    assert m.elem("X", 0, "d")[0] == 10005
    assert lib.HVXoptimize(m.ptr) == 0
    assert m.get("Status") == (0, 2)
    assert m.get("ObjVal")[1] == pytest.approx(11.0)
    assert m.values("X", "d") == pytest.approx([3.0, 1.0])
    assert m.values("Pi", "d") == pytest.approx([2.0, 0.0])
    assert m.values("RC", "d") == pytest.approx([1.0, 0.0])
    assert m.values("Slack", "d") == pytest.approx([0.0, 1.0])
    assert m.values("VBasis", "i")[1] == 0
    assert m.count("SolCount") == 1
    assert m.count("BarIterCount") == 0 and m.get("IterCount")[1] >= 1   # no -1 for a solver not run


@pytest.mark.parametrize("rows, vtype, status", [
    pytest.param([([(0, 1)], b">", 5)], b"C", 3, id="infeasible"),
    pytest.param([], b"C", 5, id="unbounded"),
    pytest.param([([(0, 2)], b"<", 7)], b"I", 2, id="mip"),
])
def test_statuses(lib, env, rows, vtype, status):
    m = build(lib, env, [(0, 4 if rows else INF, -1, vtype)], rows)
    lib.HVXsetintparam(lib.HVXgetenv(m.ptr), b"DualReductions", 0)
    assert lib.HVXoptimize(m.ptr) == 0
    assert m.get("Status")[1] == status
    if status == 2:
        assert m.values("X", "d") == pytest.approx([3.0])
    else:
        assert m.get("ObjVal")[0] == 10005


def test_convex_qp_and_nonconvex_refusal(lib, env):
    # min x^2 + y^2 - x - y  -> x = y = 0.5
    m = build(lib, env, [(-INF, INF, -1, b"C"), (-INF, INF, -1, b"C")], [],
              q=[(0, 0, 1.0), (1, 1, 1.0)])
    assert lib.HVXoptimize(m.ptr) == 0
    assert m.values("X", "d") == pytest.approx([0.5, 0.5], abs=1e-5)
    n = build(lib, env, [(-1, 1, 0, b"C")], [], q=[(0, 0, -1.0)])
    assert lib.HVXoptimize(n.ptr) == 10020


def test_nonconvex_quadratic_constraint_is_refused(lib, env):
    m = build(lib, env, [(0, 1, 1, b"C"), (0, 1, 1, b"C")], [])
    assert m.addqconstr([], [(0, 1, 1.0)], b"<", 1.0) == 0
    assert lib.HVXoptimize(m.ptr) == 10020
    assert "not convex" in m.error()


def test_iis_of_conflicting_rows(lib, env):
    # x + y >= 5 and x + y <= 3 conflict; z <= 1 is unrelated
    m = build(lib, env, [(0, INF, 0, b"C"), (0, INF, 0, b"C"), (0, 1, 0, b"C")],
              [([(0, 1), (1, 1)], b">", 5), ([(0, 1), (1, 1)], b"<", 3), ([(2, 1)], b"<", 1)])
    assert lib.HVXcomputeIIS(m.ptr) == 0
    assert m.values("IISConstr", "i") == [1, 1, 0]
    assert m.count("IISMinimal") == 1
    ok = build(lib, env, [(0, 1, 0, b"C")], [])
    assert lib.HVXcomputeIIS(ok.ptr) == 10015


def test_time_limit_and_terminate(lib, env):
    m = build(lib, env, [(0, 10, -1, b"I")] * 3, [([(0, 1), (1, 1), (2, 1)], b"<", 10.5)])
    lib.HVXsetdblparam(lib.HVXgetenv(m.ptr), b"TimeLimit", 0.0)
    assert lib.HVXoptimize(m.ptr) == 0
    assert m.get("Status")[1] in (2, 9)


def test_callback_sees_events_and_stale_data_is_refused(lib, env):
    m = build(lib, env, [(0, 10, -1 - k / 10, b"I") for k in range(6)],
              [([(j, 2 + j) for j in range(6)], b"<", 20.5)])
    seen, kept = [], []

    @CBFN
    def cb(model, cbdata, where, usr):
        seen.append(where)
        kept.append(cbdata)
        if where == 6:
            s = C.c_char_p()
            assert lib.HVXcbget(cbdata, 6, 6001, C.byref(s)) == 0
        rt = C.c_double()
        assert lib.HVXcbget(cbdata, where, 6002, C.byref(rt)) == 0
        assert lib.HVXcbget(cbdata, where + 1, 6002, C.byref(rt)) == 10011
        return 0

    lib.HVXsetintparam(lib.HVXgetenv(m.ptr), b"OutputFlag", 1)
    assert lib.HVXsetcallbackfunc(m.ptr, cb, None) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert lib.HVXsetcallbackfunc(m.ptr, CBFN(), None) == 0
    assert 0 in seen and 6 in seen
    rt = C.c_double()
    assert lib.HVXcbget(kept[0], 0, 6002, C.byref(rt)) == 10011
    t, a = C.c_int(), C.c_int()
    assert lib.HVXgetcbwhatinfo(kept[0], 4001, C.byref(t), C.byref(a)) == 10011


def test_callback_data_answers_from_the_solve(lib, env):
    # max sum (1 + k/10) x_k  s.t.  sum (2 + k) x_k <= 20.5, x integer in [0, 10]
    coeffs = [2 + j for j in range(6)]
    m = build(lib, env, [(0, 10, -1 - k / 10, b"I") for k in range(6)],
              [([(j, c) for j, c in enumerate(coeffs)], b"<", 20.5)])
    incumbents, bounds = [], []

    @CBFN
    def cb(model, cbdata, where, usr):
        if where == 4:
            x = (C.c_double * 6)()
            obj = C.c_double()
            assert lib.HVXcbget(cbdata, 4, 4001, x) == 0
            assert lib.HVXcbget(cbdata, 4, 4002, C.byref(obj)) == 0
            incumbents.append((list(x), obj.value))
        elif where == 3:
            best, bound = C.c_double(), C.c_double()
            assert lib.HVXcbget(cbdata, 3, 3000, C.byref(best)) == 0
            assert lib.HVXcbget(cbdata, 3, 3001, C.byref(bound)) == 0
            bounds.append((best.value, bound.value))
        return 0

    assert lib.HVXsetcallbackfunc(m.ptr, cb, None) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert incumbents
    for x, obj in incumbents:
        assert sum(c * v for c, v in zip(coeffs, x)) <= 20.5 + 1e-6
        assert obj == pytest.approx(sum((-1 - k / 10) * v for k, v in enumerate(x)))
    assert all(bound <= best + 1e-6 for best, bound in bounds)


CALLBACK_CALLS = [
    pytest.param(lambda lib, cb: lib.HVXcbcut(cb, 0, None, None, b"<", 0.0), 10011, "HVXcbcut", id="cut"),
    pytest.param(lambda lib, cb: lib.HVXcblazy(cb, 0, None, None, b"<", 0.0), 10011, "HVXcblazy", id="lazy"),
    pytest.param(lambda lib, cb: lib.HVXcbsolution(cb, None, None), 10011, "HVXcbsolution", id="solution"),
    pytest.param(lambda lib, cb: lib.HVXcbstoponemultiobj(None, cb, 0), 10011, "multi-objective", id="stop-multiobj"),
    pytest.param(lambda lib, cb: lib.HVXgetcbwhatinfo(cb, 1234, None, None), 10003, "1234", id="unknown-what"),
    pytest.param(lambda lib, cb: lib.HVXcbget(cb, 0, 4001, None), 10011, "4001", id="what-of-another-where"),
    pytest.param(lambda lib, cb: lib.HVXcbget(cb, 0, 6002, None), 10002, "no result", id="no-result-pointer"),
    pytest.param(lambda lib, cb: lib.HVXcbproceed(cb), 0, None, id="proceed"),
]


@pytest.mark.parametrize("call, code, text", CALLBACK_CALLS)
def test_callback_time_calls_at_polling(lib, env, call, code, text):
    m = build(lib, env, [(0, 1, -1, b"C")], [])
    got = []

    @CBFN
    def cb(model, cbdata, where, usr):
        if where == 0 and not got:
            got.append(call(lib, cbdata))
            got.append(m.error())
        return 0

    assert lib.HVXsetcallbackfunc(m.ptr, cb, None) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert got[0] == code
    if text:
        assert text in got[1]
    # Outside a callback every one of them is refused without reading the pointer.
    assert call(lib, None) == 10002


def test_stop_one_multiobj_names_the_model_being_solved(lib, env):
    m = build(lib, env, [(0, 4, 1, b"C"), (0, 4, 0, b"C")], [([(0, 1), (1, 1)], b">", 3)])
    for k, priority, coef in ((0, 1, 1.0), (1, 0, -1.0)):   # min x0 first, then max x0
        assert lib.HVXsetobjectiven(m.ptr, k, priority, 1.0, 0.0, 0.0, b"", 0.0, 1, ints([0]), dbls([coef])) == 0
    other = build(lib, env, [(0, 1, 1, b"C")], [])
    got = []

    @CBFN
    def cb(model, cbdata, where, usr):
        if not got:
            for target in (None, other.ptr, m.ptr):
                got.append(lib.HVXcbstoponemultiobj(target, cbdata, 0))
        return 0

    assert lib.HVXsetcallbackfunc(m.ptr, cb, None) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert got == [10002, 10003, 0]
    # The first pass was stopped before it began: the second alone decides.
    assert m.values("X", "d")[0] == pytest.approx(4.0)


def test_terminate_from_callback(lib, env):
    m = build(lib, env, [(0, 10, -1 - k / 7, b"I") for k in range(12)],
              [([(j, 3 + j) for j in range(12)], b"<", 40.5)])

    @CBFN
    def cb(model, cbdata, where, usr):
        lib.HVXterminate(m.ptr)
        return 0

    assert lib.HVXsetcallbackfunc(m.ptr, cb, None) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert m.get("Status")[1] in (11, 2)


def test_ctrl_c_interrupts_an_armed_solve(lib, env, instances):
    import os
    import signal
    import threading
    path = os.path.join(instances, "dcmulti.mps")
    mp = P()
    assert lib.HVXreadmodel(env, path.encode(), C.byref(mp)) == 0
    m = Model(lib, mp)
    lib.HVXsetintparam(lib.HVXgetenv(mp), b"Threads", 1)
    previous = signal.getsignal(signal.SIGINT)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    lib.HVXsetsignal(mp)
    timer.start()
    try:
        assert lib.HVXoptimize(mp) == 0
    finally:
        timer.join()
    assert m.get("Status")[1] == 11
    assert signal.getsignal(signal.SIGINT) is previous


def test_tuning_models_together(capsys):
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0, "TuneTrials": 2})
    models = []
    for extra in (0.5, 1.5):
        m = hp.Model(env=env)
        x = m.addVars(4, vtype="I", ub=10)
        m.addConstr(x.sum() <= 7 + extra)
        m.setObjective(-x.sum())
        m.update()
        models.append(m)
    assert env.tuneModels(models) is None
    lp = hp.Model(env=env)
    lp.addVar()
    lp.update()
    with pytest.raises(hp.HalvexError) as err:
        env.tuneModels([models[0], lp])
    assert err.value.errno == 10031
