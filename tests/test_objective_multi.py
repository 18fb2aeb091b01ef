"""Several objectives: Model.setObjectiveN and the solve by priority and weight."""
import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError, QuadExpr


@pytest.fixture
def xyz(env):
    m = hp.Model("multi", env=env)
    x, y, z = (m.addVar(name=n) for n in "xyz")
    m.update()
    return m, x, y, z


def objective(m, k):
    """(coefficients, constant, priority, weight, abstol, reltol, name) of objective k."""
    m.update()
    m.Params.ObjNumber = k
    try:
        return ([v.ObjN for v in m.getVars()], m.ObjNCon, m.ObjNPriority, m.ObjNWeight,
                m.ObjNAbsTol, m.ObjNRelTol, m.ObjNName)
    finally:
        m.Params.ObjNumber = 0


# ---------------------------------------------------------------- setting

def test_defaults_and_given_values_reach_the_model(xyz):
    m, x, y, z = xyz
    assert m.setObjectiveN(2 * x - y + 1, 1) is None
    m.setObjectiveN(z, index=2, priority=3, weight=0.5, abstol=2.0, reltol=0.1, name="third")
    assert objective(m, 1) == ([2.0, -1.0, 0.0], 1.0, 0, 1.0, 1e-6, 0.0, "")
    assert objective(m, 2) == ([0.0, 0.0, 1.0], 0.0, 3, 0.5, 2.0, 0.1, "third")
    assert m.NumObj == 3 and m.IsMultiObj == 1


@pytest.mark.parametrize("build, coeffs, constant", [
    pytest.param(lambda x, y: 5, [0.0, 0.0, 0.0], 5.0, id="number"),
    pytest.param(lambda x, y: x, [1.0, 0.0, 0.0], 0.0, id="var"),
    # Terms go as they stand; the library sums a repeated variable.
    pytest.param(lambda x, y: x + x + 0 * y, [2.0, 0.0, 0.0], 0.0, id="repeated"),
])
def test_linear_forms(xyz, build, coeffs, constant):
    m, x, y, z = xyz
    m.setObjectiveN(build(x, y), 1)
    assert objective(m, 1)[:2] == (coeffs, constant)


def test_bytes_name_passes_unchanged(xyz):
    m, x, *_ = xyz
    m.setObjectiveN(x, 1, name="émissions".encode())
    assert objective(m, 1)[-1] == "émissions"


@pytest.fixture
def foreign(env):
    other = hp.Model("other", env=env)
    v = other.addVar(name="f")
    other.update()
    yield v
    other.dispose()


@pytest.mark.parametrize("build, exc, code, text", [
    pytest.param(lambda x, f: x * x, HalvexError, -1,
                 "Objective must be linear for multi-objective model", id="quadratic"),
    pytest.param(lambda x, f: QuadExpr(x), HalvexError, -1,
                 "Objective must be linear for multi-objective model", id="quadexpr-no-terms"),
    pytest.param(lambda x, f: None, HalvexError, -1,
                 "Unable to convert argument to an expression", id="none"),
    pytest.param(lambda x, f: x + f, HalvexError, HVX.ERROR_NOT_IN_MODEL,
                 "Variable not in model", id="foreign-variable"),
])
def test_refusals_leave_the_objective(xyz, foreign, build, exc, code, text):
    m, x, y, z = xyz
    m.setObjectiveN(y, 1)
    with pytest.raises(exc) as info:
        m.setObjectiveN(build(x, foreign), 1)
    assert info.value.errno == code and str(info.value) == text
    assert objective(m, 1)[0] == [0.0, 1.0, 0.0]


def test_bad_name_and_index(xyz):
    m, x, *_ = xyz
    with pytest.raises((TypeError, AttributeError)):
        m.setObjectiveN(x, 1, name=None)
    with pytest.raises(HalvexError) as info:
        m.setObjectiveN(x, -1)          # the library judges the index
    assert info.value.errno == HVX.ERROR_INVALID_ARGUMENT
    assert m.NumObj == 0


# ---------------------------------------------------------------- solving
#
# Two plants x and y (at most 8 each) meet a demand of 10.  Cost 2x + 3y,
# emissions 5x + y.  Cost alone: x = 8, y = 2 (cost 22, emissions 42).
# Emissions alone: x = 2, y = 8 (emissions 18, cost 28).  With the cost
# allowed to grow to 22 + d, the emissions fall to the smallest x with
# 2x + 3(10 - x) <= 22 + d, i.e. x = 8 - d.

@pytest.fixture
def plants(env):
    m = hp.Model("plants", env=env)
    x = m.addVar(ub=8, name="x")
    y = m.addVar(ub=8, name="y")
    m.addConstr(x + y >= 10, name="demand")
    return m, x, y


def values(m):
    out = []
    for k in range(m.NumObj):
        m.Params.ObjNumber = k
        out.append(m.ObjNVal)
    m.Params.ObjNumber = 0
    return out


@pytest.mark.parametrize("cost_args, emis_args, xy, objvals", [
    pytest.param({"priority": 2}, {"priority": 1}, (8, 2), [22, 42], id="cost-first"),
    pytest.param({"priority": 1}, {"priority": 2}, (2, 8), [28, 18], id="emissions-first"),
    pytest.param({"priority": 2, "reltol": 0.1}, {"priority": 1}, (5.8, 4.2), [24.2, 33.2],
                 id="cost-first-relative-degradation"),
    pytest.param({"priority": 2, "abstol": 1.0}, {"priority": 1}, (7, 3), [23, 38],
                 id="cost-first-absolute-degradation"),
    # One priority: the weighted sum 4.5x + 3.5y, then 2.5x + 3.1y.
    pytest.param({"weight": 1.0}, {"weight": 0.5}, (2, 8), [28, 18], id="weighted-emissions"),
    pytest.param({"weight": 1.0}, {"weight": 0.1}, (8, 2), [22, 42], id="weighted-cost"),
])
def test_two_objectives(plants, cost_args, emis_args, xy, objvals):
    m, x, y = plants
    m.setObjectiveN(2 * x + 3 * y, 0, name="cost", **cost_args)
    m.setObjectiveN(5 * x + y, 1, name="emissions", **emis_args)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    # The default absolute tolerance lets a first objective give up 1e-6.
    assert (x.X, y.X) == pytest.approx(xy, abs=1e-5)
    assert values(m) == pytest.approx(objvals, abs=1e-5)
    assert m.ObjVal == pytest.approx(objvals[0], abs=1e-5)


def test_maximising_degrades_downward(plants):
    m, x, y = plants
    m.ModelSense = HVX.MAXIMIZE
    # Profit -2x - 3y first (at best -22), allowed down to -24.2; then the
    # largest -5x - y, i.e. the fewest emissions: x = 5.8 as when minimising.
    m.setObjectiveN(-2 * x - 3 * y, 0, priority=2, reltol=0.1)
    m.setObjectiveN(-5 * x - y, 1, priority=1)
    m.optimize()
    assert (x.X, y.X) == pytest.approx((5.8, 4.2), abs=1e-5)


def test_multiobj_callback_after_each_pass(plants):
    m, x, y = plants
    m.setObjectiveN(2 * x + 3 * y, 0, priority=2)
    m.setObjectiveN(5 * x + y, 1, priority=1)
    m.setObjectiveN(x, 2, priority=0)
    wheres, passes = [], []

    def callback(model, where):
        wheres.append(where)
        if where == HVX.Callback.MULTIOBJ and hasattr(model, "cbGet"):
            passes.append((model.cbGet(HVX.Callback.MULTIOBJ_OBJCNT),
                           model.cbGetSolution([x, y])))

    m.optimize(callback)
    assert wheres.count(HVX.Callback.MULTIOBJ) == 3
    assert m.Status == HVX.OPTIMAL
    if passes:                           # the callback-time methods are built
        assert [p[0] for p in passes] == [1, 2, 3]
        assert passes[0][1] == pytest.approx([8.0, 2.0])


def test_infeasible_first_pass_ends_the_solve(plants):
    m, x, y = plants
    m.addConstr(x + y <= 5)
    m.setObjectiveN(x, 0, priority=1)
    m.setObjectiveN(y, 1)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE and m.SolCount == 0


def test_quadratic_objective_with_several_objectives_is_refused(plants):
    m, x, y = plants
    m.setObjective(x * x)
    m.setObjectiveN(y, 1)
    with pytest.raises(HalvexError) as info:
        m.optimize()
    assert info.value.errno == HVX.ERROR_NOT_SUPPORTED
