"""Piecewise-linear objectives: Model.setPWLObj, Model.getPWLObj and their solves."""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError


@pytest.fixture
def mx(env):
    m = hp.Model("pwl", env=env)
    x = m.addVar(lb=-10, ub=10, name="x")
    m.update()
    return m, x


# ---------------------------------------------------------------- setting and reading

def test_round_trip_gives_float_pairs(mx):
    m, x = mx
    assert m.getPWLObj(x) == []
    assert m.setPWLObj(x, [0, 1, 3], (0, 2, 3)) is None
    m.update()
    points = m.getPWLObj(var=x)
    assert points == [(0.0, 0.0), (1.0, 2.0), (3.0, 3.0)]
    assert all(type(p) is tuple and all(type(v) is float for v in p) for p in points)
    assert m.NumPWLObjVars == 1 and x.PWLObjCvx == 0


def test_numpy_arrays_and_removal(mx):
    np = pytest.importorskip("numpy")
    m, x = mx
    m.setPWLObj(x, np.array([0.0, 1.0, 2.0]), np.array([1.0, 0.0, 1.0]))
    m.update()
    assert m.getPWLObj(x) == [(0.0, 1.0), (1.0, 0.0), (2.0, 1.0)] and x.PWLObjCvx == 1
    m.setPWLObj(x, [], [])              # no points: the variable's objective is linear again
    m.update()
    assert m.getPWLObj(x) == [] and m.NumPWLObjVars == 0


@pytest.mark.parametrize("call, exc, code, text", [
    pytest.param(lambda m, x: m.setPWLObj(1, [0], [0, 1]), HalvexError, -1,
                 "First argument must be a Var", id="set-not-a-var-before-lengths"),
    pytest.param(lambda m, x: m.setPWLObj("x", [0, 1], [0, 1]), HalvexError, -1,
                 "First argument must be a Var", id="set-string"),
    pytest.param(lambda m, x: m.getPWLObj(None), HalvexError, -1,
                 "First argument must be a Var", id="get-not-a-var"),
    pytest.param(lambda m, x: m.setPWLObj(x, [0, 1], [0]), HalvexError, -1,
                 "Arguments x and y must have the same length", id="lengths"),
    pytest.param(lambda m, x: m.setPWLObj(x, [0, "1"], [0, 1]), TypeError, None, None,
                 id="string-point"),
    pytest.param(lambda m, x: m.setPWLObj(x, [1, 0], [0, 1]), HalvexError,
                 HVX.ERROR_INVALID_PIECEWISE_OBJ, None, id="decreasing-x"),
    pytest.param(lambda m, x: m.setPWLObj(x, [1], [0]), HalvexError,
                 HVX.ERROR_INVALID_PIECEWISE_OBJ, None, id="one-point"),
])
def test_refusals_leave_the_objective(mx, call, exc, code, text):
    m, x = mx
    m.setPWLObj(x, [0, 1], [0, 1])
    with pytest.raises(exc) as info:
        call(m, x)
    if code is not None:
        assert info.value.errno == code
    if text is not None:
        assert str(info.value) == text
    m.update()
    assert m.getPWLObj(x) == [(0.0, 0.0), (1.0, 1.0)]


@pytest.mark.parametrize("xs, ys", [
    pytest.param([0, math.inf], [0, 1], id="x-inf"),
    pytest.param([0, 1], [0, -math.inf], id="y-minus-inf"),
    pytest.param([-HVX.INFINITY, 0], [0, 1], id="x-at-infinity-value"),
    pytest.param([0, 1], [1e101, 1], id="y-beyond-infinity-value"),
    pytest.param([0, math.nan], [0, 1], id="x-nan"),
])
def test_unbounded_breakpoints_refused_as_a_pwl_constraint_refuses_them(mx, xs, ys):
    m, x = mx
    y = m.addVar()
    m.update()
    with pytest.raises(HalvexError) as as_constraint:
        m.addGenConstrPWL(x, y, xs, ys)
    m.setPWLObj(x, [0, 1], [0, 1])
    with pytest.raises(HalvexError) as as_objective:
        m.setPWLObj(x, xs, ys)
    assert as_objective.value.errno == as_constraint.value.errno == HVX.ERROR_INVALID_ARGUMENT
    # The same reason after the name of the library call.
    assert str(as_objective.value).split(": ", 1)[1] == str(as_constraint.value).split(": ", 1)[1]
    m.update()
    assert m.getPWLObj(x) == [(0.0, 0.0), (1.0, 1.0)]


def test_unnumbered_variable(env):
    m = hp.Model(env=env)
    m.Params.UpdateMode = 0
    v = m.addVar()
    with pytest.raises(HalvexError) as info:
        m.getPWLObj(v)                   # no library call for an unnumbered variable
    assert info.value.errno == HVX.ERROR_NOT_IN_MODEL
    with pytest.raises(HalvexError) as info:
        m.setPWLObj(v, [0, 1], [0, 1])   # its -1 goes to the library, which refuses
    assert info.value.errno == HVX.ERROR_INDEX_OUT_OF_RANGE


# ---------------------------------------------------------------- solving
#
# Convex f through (-1, 1), (0, 0), (2, 4): slope -1, then 2, continued
# beyond the ends.  Non-convex g through (0, 0), (1, 3), (2, 1), (3, 2),
# continued with slope 1 after x = 3.

CONVEX = ([-1, 0, 2], [1, 0, 4])
NONCONVEX = ([0, 1, 2, 3], [0, 3, 1, 2])


@pytest.mark.parametrize("points, lb, ub, sense, x_opt, obj", [
    pytest.param(CONVEX, -10, 10, HVX.MINIMIZE, 0.0, 0.0, id="convex-min"),
    pytest.param(CONVEX, 1, 10, HVX.MINIMIZE, 1.0, 2.0, id="convex-inside"),
    pytest.param(CONVEX, -10, -3, HVX.MINIMIZE, -3.0, 3.0, id="convex-left-of-breakpoints"),
    pytest.param(CONVEX, 3, 10, HVX.MINIMIZE, 3.0, 6.0, id="convex-right-of-breakpoints"),
    pytest.param(NONCONVEX, 0.5, 4, HVX.MINIMIZE, 2.0, 1.0, id="nonconvex-min"),
    pytest.param(NONCONVEX, 2.5, 4, HVX.MAXIMIZE, 4.0, 3.0, id="nonconvex-max-extended"),
    pytest.param(NONCONVEX, 0, 1.5, HVX.MAXIMIZE, 1.0, 3.0, id="nonconvex-max"),
])
def test_pwl_optimum(env, points, lb, ub, sense, x_opt, obj):
    m = hp.Model(env=env)
    x = m.addVar(lb=lb, ub=ub, obj=100.0, name="x")   # Obj is ignored while f is set
    m.ModelSense = sense
    m.setPWLObj(x, *points)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert x.X == pytest.approx(x_opt, abs=1e-6)
    assert m.ObjVal == pytest.approx(obj, abs=1e-6)
    assert m.NumVars == 1 and len(m.getVars()) == 1


def test_pwl_with_other_terms_and_constraints(env):
    # Transport t at unit cost 2.5 plus a concave purchase cost of q
    # (2 per unit up to 10, then 1), q + t >= 16, q <= 20, t <= 16.
    # q = 16 costs 20 + 6 = 26; buying 10 and shipping 6 costs 35, shipping
    # everything 40.
    m = hp.Model(env=env)
    q = m.addVar(ub=20, name="q")
    t = m.addVar(ub=16, obj=2.5, name="t")
    m.addConstr(q + t >= 16)
    m.setPWLObj(q, [0, 10, 20], [0, 20, 30])
    m.optimize()
    assert (q.X, t.X) == pytest.approx((16.0, 0.0), abs=1e-6)
    assert m.ObjVal == pytest.approx(26.0, abs=1e-6)


def test_nonconvex_goes_on_beyond_its_breakpoints_without_a_bound(env):
    # Beyond 20 the last slope (1) goes on; the ray is held to the last breakpoint by a set,
    # once refused without an upper bound.
    m = hp.Model(env=env)
    x = m.addVar(name="x")              # upper bound infinite
    m.setPWLObj(x, [0, 10, 20], [0, 20, 30])
    m.addConstr(x >= 25)
    m.optimize()
    assert x.X == pytest.approx(25.0) and m.ObjVal == pytest.approx(35.0)
    x.UB = 50
    m.optimize()
    assert x.X == pytest.approx(25.0) and m.ObjVal == pytest.approx(35.0)
