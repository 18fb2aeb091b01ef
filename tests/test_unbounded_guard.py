"""A feasible, unbounded model that HiGHS's presolve calls infeasible, and
whose MIP search without presolve claims an optimum without solving an LP:
the statuses reported must never say infeasible or optimal."""
import pytest

import halvexpy as hp
from halvexpy import HVX

INF = HVX.INFINITY
NOT_BOUNDED = (HVX.UNBOUNDED, HVX.INF_OR_UNBD)


def trap(env, integer=True, sense=HVX.MAXIMIZE):
    """x2 up and x3 down by the same step stays feasible and raises the
    objective by 4 per unit; x2 = 1, the rest 0, is feasible."""
    m = hp.Model("trap", env=env)
    x = [m.addVar(lb=-INF, name=f"x{j}") for j in range(4)]
    x.append(m.addVar(ub=3, vtype=HVX.INTEGER if integer else HVX.CONTINUOUS, name="x4"))
    x0, x1, x2, x3, x4 = x
    m.addConstr(-2 * x0 + x1 + x4 <= 4)
    m.addConstr(-x0 - 2 * x1 - x2 - 2 * x4 <= 0)
    m.addConstr(-x0 - 2 * x2 + x3 + 2 * x4 <= -1)
    m.addConstr(x0 + x1 + x2 + x3 >= -8)
    m.addConstr(x0 + x1 + x2 + x3 <= 8)
    m.addConstr(x0 - x1 <= 7)
    m.addConstr(x0 - x1 >= -7)
    obj = x0 + x1 + 2 * x2 - 2 * x3 - x4
    m.setObjective(obj if sense == HVX.MAXIMIZE else -obj, sense)
    return m


@pytest.mark.parametrize("sense", [HVX.MAXIMIZE, HVX.MINIMIZE])
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("form", ["mip", "lp", "relax"])
def test_unbounded_model_is_never_called_infeasible_or_optimal(env, form, presolve, sense):
    m = trap(env, integer=form != "lp", sense=sense)
    if form == "relax":
        m.update()   # relax() takes the model as last updated
        m = m.relax()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.optimize()
    # x2 = 1 is feasible: a definite answer in every form.
    assert m.Status == HVX.UNBOUNDED
    assert m.SolCount == 0
    # Solved again on the same model, with presolve as it was set.
    m.optimize()
    assert m.Status in NOT_BOUNDED


@pytest.mark.parametrize("integer", [True, False])
def test_bounded_again_after_the_guard_is_optimal(env, integer):
    """Boxing the free columns after the unbounded verdict: the same model
    then has an optimum, found again with presolve on."""
    m = trap(env, integer=integer)
    m.Params.OutputFlag = 0
    m.optimize()
    for v in m.getVars()[:4]:
        v.LB, v.UB = -10, 10
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal >= 40 - 1e-6   # x2 = 10, x3 = -10, the rest 0, is feasible


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("integer", [True, False])
def test_infeasible_model_stays_infeasible(env, integer, presolve):
    """The guard must not soften a true infeasibility: rows x + y >= 3 and
    x + y <= 2 with a free, unbounded direction in z."""
    m = hp.Model("inf", env=env)
    x = m.addVar(ub=5, vtype=HVX.INTEGER if integer else HVX.CONTINUOUS)
    y = m.addVar(lb=-INF)
    z = m.addVar(lb=-INF)
    m.addConstr(x + y >= 3)
    m.addConstr(x + y <= 2)
    m.setObjective(x + z, HVX.MAXIMIZE)
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.Params.DualReductions = 0
    m.optimize()
    assert m.Status == HVX.INFEASIBLE


@pytest.mark.parametrize("presolve", [-1, 0])
def test_integer_infeasible_mip_with_unbounded_relaxation_is_never_unbounded(env, presolve):
    """2x = 1 over an integer x has no solution, while its relaxation
    (x = 1/2) leaves z free to rise without end: infeasible, or at most
    undecided between the two, but never unbounded."""
    m = hp.Model("halves", env=env)
    x = m.addVar(ub=4, vtype=HVX.INTEGER)
    z = m.addVar(lb=-INF)
    m.addConstr(2 * x == 1)
    m.addConstr(z - x >= 0)
    m.setObjective(z, HVX.MAXIMIZE)
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    assert m.SolCount == 0


def lone_integer(env):
    """min -2 x over an integer x >= 0 in no row."""
    m = hp.Model("lone", env=env)
    x = m.addVar(vtype=HVX.INTEGER)
    m.setObjective(-2 * x)
    return m


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("build", [trap, lone_integer])
def test_feasible_mip_with_an_improving_ray_is_unbounded(env, build, presolve):
    """With the default dual reductions too, a MIP with a point and a ray of
    its relaxation is reported unbounded, not left undecided."""
    m = build(env)
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.optimize()
    assert m.Status == HVX.UNBOUNDED
    assert m.SolCount == 0


def test_mip_feasible_only_inside_the_integrality_tolerance_is_never_unbounded(env):
    """x = 2 gives y = 2.736 / 1.845 = 1.482927, short of 10.3805 / 7 =
    1.482929: no point, though x = 2 - 1e-6 leaves one within the
    tolerances; z rises without end in the relaxation."""
    m = hp.Model("edge", env=env)
    x = m.addVar(lb=-1, ub=2, vtype=HVX.INTEGER)
    y = m.addVar(lb=-9, ub=7)
    z = m.addVar(lb=1)
    m.addConstr(7 * y >= 10.3805)
    m.addConstr(1.845 * y - 3 * x == -3.264)
    m.setObjective(3 * z + 9.649 * x, HVX.MAXIMIZE)
    m.Params.OutputFlag = 0
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    assert m.SolCount == 0


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("cap", [None, 10.0])
def test_semicontinuous_model_solved_by_presolve(env, presolve, cap):
    """min -y, y - x - 3 z <= 1, x - 2 y <= -1, z in {0} or [2, 6]: x = y grows for ever
    (HiGHS's presolve reduced it to nothing and called it optimal).  With y <= 10 the
    optimum is -10 (x = 9, z = 0)."""
    m = hp.Model("semi", env=env)
    x = m.addVar(lb=-INF)
    y = m.addVar(lb=-INF, ub=INF if cap is None else cap)
    z = m.addVar(lb=2, ub=6, vtype=HVX.SEMICONT)
    m.addConstr(y - x - 3 * z <= 1)
    m.addConstr(x - 2 * y <= -1)
    m.setObjective(-y)
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.optimize()
    if cap is None:
        assert m.Status == HVX.UNBOUNDED
        assert m.SolCount == 0
        return
    assert m.Status == HVX.OPTIMAL
    xv, yv, zv = x.X, y.X, z.X
    assert m.ObjVal == pytest.approx(-10.0, abs=1e-6) == pytest.approx(-yv, abs=1e-6)
    assert yv - xv - 3 * zv <= 1 + 1e-6 and xv - 2 * yv <= -1 + 1e-6
    assert abs(zv) <= 1e-6 or 2 - 1e-6 <= zv <= 6 + 1e-6
