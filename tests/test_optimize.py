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


@pytest.mark.parametrize("vtype, x_opt, obj", [
    pytest.param(HVX.INTEGER, 1.0, 0.16, id="integer"),
    pytest.param(HVX.BINARY, 1.0, 0.16, id="binary"),
    pytest.param(HVX.SEMICONT, 1.4, 0.0, id="semicontinuous"),
])
def test_quadratic_objective_with_integer_variables_is_solved(env, vtype, x_opt, obj):
    # (x - 1.4)^2 + (y - 0.3)^2: an integral x stops at 1, 0.4 away.
    m = hp.Model("miqp", env=env)
    x = m.addVar(lb=0, ub=3, vtype=vtype)
    y = m.addVar(lb=-10)
    m.setObjective((x - 1.4) * (x - 1.4) + (y - 0.3) * (y - 0.3))
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(obj, abs=1e-5)
    assert (x.X, y.X) == pytest.approx((x_opt, 0.3), abs=1e-4)


@pytest.mark.parametrize("build, status, objective", [
    # x free falls for ever while y*y stays within its box.
    pytest.param(lambda m, x, y: (m.addConstr(x + y <= 3), x + y * y), HVX.UNBOUNDED, None,
                 id="unbounded"),
    pytest.param(lambda m, x, y: (m.addConstr(-2 * x + y >= 0), 2 * x + 2 * y * y),
                 HVX.UNBOUNDED, None, id="unbounded-along-a-row"),
    pytest.param(lambda m, x, y: (m.addConstr(y >= 2), x + y * y), HVX.INFEASIBLE, None,
                 id="infeasible"),
    # (x - y)^2 + (x - y) is flat along x = y, where its linear part is too.
    pytest.param(lambda m, x, y: (None, x * x - 2 * x * y + y * y + x - y), HVX.OPTIMAL, -0.25,
                 id="flat-but-bounded"),
])
def test_convex_qp_without_a_finite_optimum(env, build, status, objective):
    m = hp.Model("u", env)
    x = m.addVar(lb=-HVX.INFINITY)
    y = m.addVar(lb=-HVX.INFINITY) if objective is not None else m.addVar(lb=-2, ub=1)
    _, obj = build(m, x, y)
    m.setObjective(obj)
    m.optimize()
    assert m.Status == status
    if objective is not None:
        assert m.ObjVal == pytest.approx(objective, abs=1e-6)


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


# ---------------------------------------------------------------- sensitivity and rays


def ranged_max(env):
    # max 3x + 2y  s.t.  c1: x + y <= 4,  c2: x + 3y <= 7,  0 <= x <= 3,  y >= 0.
    # Optimum x = 3 (at its upper bound), y = 1 (basic in c1); c2 is slack.
    m = hp.Model("ranged", env=env)
    x, y = m.addVar(ub=3, name="x"), m.addVar(name="y")
    c1, c2 = m.addConstr(x + y <= 4), m.addConstr(x + 3 * y <= 7)
    m.setObjective(3 * x + 2 * y, HVX.MAXIMIZE)
    return m, (x, y), (c1, c2)


def ranged_min(env):
    # min 2x + 3y  s.t.  c1: x + y >= 2,  c2: x - y >= -1,  x, y >= 0.
    # Optimum x = 2 (basic in c1), y = 0 (at its lower bound); c2 is slack.
    m = hp.Model("ranged", env=env)
    x, y = m.addVar(name="x"), m.addVar(name="y")
    c1, c2 = m.addConstr(x + y >= 2), m.addConstr(x - y >= -1)
    m.setObjective(2 * x + 3 * y)
    return m, (x, y), (c1, c2)


INF = float("inf")


@pytest.mark.parametrize("build, columns, rows", [
    # Each range worked out by hand from the optimal basis: how far a cost,
    # bound or right-hand side may move before the basis changes.
    pytest.param(ranged_max, {
        "SAObjLow": (2.0, 0.0), "SAObjUp": (INF, 3.0),
        "SALBLow": (-INF, -INF), "SALBUp": (3.0, 1.0),
        "SAUBLow": (2.5, 1.0), "SAUBUp": (4.0, INF),
    }, {"SARHSLow": (3.0, 6.0), "SARHSUp": (13 / 3, INF)}, id="max-at-upper-bound"),
    pytest.param(ranged_min, {
        "SAObjLow": (0.0, 2.0), "SAObjUp": (3.0, INF),
        "SALBLow": (-INF, -INF), "SALBUp": (2.0, 1.5),
        "SAUBLow": (2.0, 0.0), "SAUBUp": (INF, INF),
    }, {"SARHSLow": (0.0, -INF), "SARHSUp": (INF, 2.0)}, id="min-at-lower-bound"),
])
def test_sensitivity_ranges_of_an_lp(env, build, columns, rows):
    m, xs, cs = build(env)
    m.update()
    for name in list(columns) + list(rows):
        with pytest.raises(AttributeError, match="no sensitivity information"):
            (xs if name in columns else cs)[0].getAttr(name)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    for name, expected in columns.items():
        assert tuple(v.getAttr(name) for v in xs) == pytest.approx(expected), name
        assert m.getAttr(name, list(xs)) == pytest.approx(list(expected)), name
    for name, expected in rows.items():
        assert tuple(c.getAttr(name) for c in cs) == pytest.approx(expected), name


def test_sensitivity_needs_an_lp(env):
    m = hp.Model("mip", env=env)
    x = m.addVar(ub=3, vtype=HVX.INTEGER)
    m.addConstr(2 * x <= 5)
    m.setObjective(x, HVX.MAXIMIZE)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    with pytest.raises(AttributeError, match="no sensitivity information"):
        x.SAObjLow


@pytest.mark.parametrize("infunbd_info", [0, 1])
def test_unbounded_ray(env, infunbd_info):
    m = hp.Model("unbd", env=env)
    m.Params.InfUnbdInfo = infunbd_info
    x, y = m.addVar(), m.addVar()
    m.addConstr(x - y <= 1)
    m.setObjective(x + y, HVX.MAXIMIZE)
    m.optimize()
    assert m.Status == HVX.UNBOUNDED
    if not infunbd_info:
        with pytest.raises(AttributeError, match="no ray information"):
            x.UnbdRay
        return
    ray = [x.UnbdRay, y.UnbdRay]
    # A direction that stays feasible (x - y does not grow, x, y >= 0) and
    # improves the objective.
    assert ray[0] - ray[1] <= 1e-9 and min(ray) >= 0 and ray[0] + ray[1] > 0


def test_unbounded_where_the_solver_ends_without_a_verdict(env):
    # The solver ends this LP without a verdict whichever way it solves it
    # (two equal rows, a column no row holds improving without end): the
    # model is unbounded, with that column's direction as its ray.
    m = hp.Model("equal rows", env=env)
    m.Params.InfUnbdInfo = 1
    x0 = m.addVar(lb=-20, ub=-4)
    x1 = m.addVar(lb=2, ub=5)
    x2 = m.addVar(lb=-2, ub=-2)
    x3 = m.addVar(lb=3)
    x4 = m.addVar(ub=20)
    m.addConstr(-6.468 * x1 <= -15.6021)
    m.addConstr(-6.468 * x1 <= -15.6021)
    m.addConstr(-x0 - x4 <= 0)
    m.addConstr(x0 - x4 <= 0)
    m.setObjective(-7.05 * x1 - x2 - 0.52 * x3 - 2 * x4 + 5)
    m.optimize()
    assert m.Status == HVX.UNBOUNDED
    ray = m.getAttr("UnbdRay", m.getVars())
    assert ray[3] > 0 and ray[:3] == [0, 0, 0] and ray[4] == 0


@pytest.mark.parametrize("infunbd_info", [0, 1])
def test_farkas_certificate(env, infunbd_info):
    m = hp.Model("inf", env=env)
    m.Params.InfUnbdInfo = infunbd_info
    z = m.addVar(lb=-HVX.INFINITY, ub=5)
    ge, le = m.addConstr(z + 0 >= 1), m.addConstr(z + 0 <= 0)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE
    if not infunbd_info:
        for read in (lambda: ge.FarkasDual, lambda: m.FarkasProof):
            with pytest.raises(AttributeError, match="no ray information"):
                read()
        return
    # Weight 1 on the lower side of z >= 1 and -1 on the upper side of
    # z <= 0: together 0 >= 1, violated by 1.
    assert (ge.FarkasDual, le.FarkasDual) == pytest.approx((1.0, -1.0))
    assert m.FarkasProof == pytest.approx(1.0)
