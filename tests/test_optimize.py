"""Model.optimize and Model.computeIIS: hand-checked small models, the
public instances with their known outcomes, the callback argument, errors and
the interpreter lock."""
import ctypes
import itertools
import os
import threading

import pytest
from conftest import instances_dir

import halvexpy as hp
from halvexpy import HVX, CallbackClass, HalvexError

# Instances that take more than a couple of seconds; run with -m slow.
SLOW = {"dcmulti"}


def noop(model, where):
    pass


def lp(env):
    """min 2x + 3y + 5z  s.t.  x + y + z >= 4,  x + 3y >= 6,  x, y, z >= 0.
    Optimum x = 3, y = 1, z = 0 (value 9); duals 1.5 and 0.5; z costs 5 - 1.5."""
    m = hp.Model("lp", env=env)
    x, y, z = m.addVar(obj=2, name="x"), m.addVar(obj=3, name="y"), m.addVar(obj=5, name="z")
    c1 = m.addConstr(x + y + z >= 4, "c1")
    c2 = m.addConstr(x + 3 * y >= 6, "c2")
    return m, [x, y, z], [c1, c2]


# ---------------------------------------------------------------- small models

def test_lp_solution_duals_and_reduced_costs(env):
    m, xs, cs = lp(env)
    assert m.optimize() is None
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(9.0)
    assert [v.X for v in xs] == pytest.approx([3.0, 1.0, 0.0])
    assert [c.Pi for c in cs] == pytest.approx([1.5, 0.5])
    assert [v.RC for v in xs] == pytest.approx([0.0, 0.0, 3.5])
    assert [c.Slack for c in cs] == pytest.approx([0.0, 0.0], abs=1e-9)


def test_mip_matches_enumeration(env):
    values, weights, cap = [8, 11, 6, 4, 7], [5, 7, 4, 3, 6], 14
    m = hp.Model("mip", env=env)
    x = [m.addVar(vtype=HVX.BINARY, obj=v) for v in values]
    y = m.addVar(vtype=HVX.INTEGER, ub=3, obj=2.5)
    m.addConstr(hp.quicksum(w * xi for w, xi in zip(weights, x)) + 2 * y <= cap)
    m.ModelSense = HVX.MAXIMIZE
    m.optimize()
    best = max(sum(v * b for v, b in zip(values, bits)) + 2.5 * k
               for bits in itertools.product((0, 1), repeat=5) for k in range(4)
               if sum(w * b for w, b in zip(weights, bits)) + 2 * k <= cap)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(best)
    assert all(abs(v.X - round(v.X)) < 1e-6 for v in x + [y])


def test_convex_qp(env):
    # min (x-1)^2 + (y-2)^2 - 5 over x + y <= 2: the projection (0.5, 1.5).
    m = hp.Model("qp", env=env)
    x, y = m.addVar(lb=-10), m.addVar(lb=-10)
    m.addConstr(x + y <= 2)
    m.setObjective(x * x + y * y - 2 * x - 4 * y)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert (x.X, y.X) == pytest.approx((0.5, 1.5), abs=1e-5)
    assert m.ObjVal == pytest.approx(-4.5, abs=1e-6)


def test_infeasible_model_and_its_iis(env):
    m = hp.Model("inf", env=env)
    x, y, z = m.addVar(ub=1, name="x"), m.addVar(ub=1, name="y"), m.addVar(ub=1, name="z")
    need = m.addConstr(x + y >= 5, "need")
    loose = m.addConstr(x - z <= 10, "loose")
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    assert m.computeIIS() is None
    assert m.IISMinimal == 1
    assert (need.IISConstr, loose.IISConstr) == (1, 0)
    assert [v.IISUB for v in (x, y, z)] == [1, 1, 0]
    assert [v.IISLB for v in (x, y, z)] == [0, 0, 0]


def test_iis_of_a_feasible_model_is_refused(env):
    m, *_ = lp(env)
    with pytest.raises(HalvexError) as info:
        m.computeIIS()
    assert info.value.errno == HVX.ERROR_IIS_NOT_INFEASIBLE


def test_unbounded(env):
    m = hp.Model("unb", env=env)
    x, y = m.addVar(), m.addVar()
    m.addConstr(x - y <= 1)
    m.setObjective(-x - y)
    m.Params.DualReductions = 0
    m.optimize()
    assert m.Status == HVX.UNBOUNDED


def test_time_limit(env, instances):
    m = hp.read(os.path.join(instances, "p0548.mps"), env)
    m.Params.TimeLimit = 0.0
    m.optimize()
    assert m.Status == HVX.TIME_LIMIT


def test_nonconvex_objective_fails_with_the_same_text_with_or_without_callback(env):
    m = hp.Model("nc", env=env)
    x = m.addVar(ub=1)
    m.setObjective(-x * x)
    with pytest.raises(HalvexError) as plain:
        m.optimize()
    with pytest.raises(HalvexError) as with_cb:
        m.optimize(noop)
    assert with_cb.value.errno == plain.value.errno != 0
    assert str(with_cb.value) == str(plain.value) != ""


# ---------------------------------------------------------------- the callback argument

def test_callback_wrapper_lives_until_the_next_solve(env):
    m, *_ = lp(env)
    assert m._callback is None
    m.optimize(noop)
    first = m._callback
    assert isinstance(first, CallbackClass) and first._n == 3
    m.optimize()
    assert m._callback is None
    m.addConstr(m.getVars()[0] <= 1)
    m.addConstr(m.getVars()[0] >= 2)
    m.computeIIS(noop)
    assert isinstance(m._callback, CallbackClass) and m._callback is not first


def test_uncallable_callback_is_refused_after_the_update(env):
    m, *_ = lp(env)
    m.optimize(noop)
    wrapper = m._callback
    m.Params.UpdateMode = 0
    m.addVar()
    with pytest.raises(HalvexError, match="^Callback argument must be a callable$") as info:
        m.optimize(5)
    assert info.value.errno == -1
    assert m.NumVars == 4              # updated first
    assert m._callback is wrapper      # kept
    assert m.Status == HVX.LOADED      # not solved again since the change


@pytest.mark.parametrize("method", ["optimize", "computeIIS"])
def test_disposed_model(env, method):
    m, *_ = lp(env)
    m.dispose()
    with pytest.raises(HalvexError, match="Model has already been freed"):
        getattr(m, method)()


# ---------------------------------------------------------------- the interpreter lock

def test_other_threads_run_and_can_stop_the_solve(env, libhvx, instances):
    m = hp.read(os.path.join(instances, "p0548.mps"), env)
    m.Params.Presolve = 0
    get_ptr = ctypes.pythonapi.PyCapsule_GetPointer
    get_ptr.restype, get_ptr.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    cmodel = ctypes.c_void_p(get_ptr(m._cmodel, None))
    done = threading.Event()

    def stopper():
        # Python code in this thread can only run while optimize has given
        # the interpreter lock up.
        while not done.is_set():
            libhvx.HVXterminate(cmodel)
            done.wait(0.001)

    t = threading.Thread(target=stopper)
    t.start()
    try:
        m.optimize()
    finally:
        done.set()
        t.join()
    assert m.Status == HVX.INTERRUPTED


# ---------------------------------------------------------------- public instances

def _known():
    rows = []
    folder = instances_dir()
    if folder is None:
        return rows
    with open(os.path.join(folder, "known-optima.tsv")) as f:
        lines = f.read().splitlines()
    for line in lines:
        if not line or line.startswith("#"):
            continue
        name, kind, status, objective = (line.split("\t") + [""])[:4]
        marks = [pytest.mark.slow] if name in SLOW else []
        rows.append(pytest.param(name, status, float(objective) if objective else None,
                                 id=name, marks=marks))
    return rows


@pytest.mark.parametrize("name, status, objective", _known())
def test_instance_reaches_its_known_outcome(env, instances, name, status, objective):
    m = hp.read(os.path.join(instances, f"{name}.mps"), env)
    m.optimize()
    assert m.Status == getattr(HVX, status)
    if objective is not None:
        assert m.ObjVal == pytest.approx(objective, rel=1e-6)
