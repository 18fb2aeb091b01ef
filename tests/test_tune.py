"""Tuning, the per-solve environments and singular vectors."""
import pytest

import halvexpy as hp
from halvexpy import HVX


@pytest.fixture
def lp(model):
    x = model.addVar(ub=4, name="x")
    y = model.addVar(ub=3, name="y")
    model.addConstr(x + 2 * y <= 8, "c0")
    model.addConstr(3 * x + y <= 10, "c1")
    model.setObjective(2 * x + 3 * y, HVX.MAXIMIZE)
    model.update()
    return model


def test_tuning_keeps_at_least_the_baseline_and_loads_the_best(lp):
    lp.Params.TuneTrials = 3
    lp.Params.TuneTimeLimit = 5
    assert lp.tune() is None
    count = lp.TuneResultCount
    assert 1 <= count <= 4
    lp.getTuneResult(0)
    lp.optimize()
    assert lp.ObjVal == pytest.approx(13.2)
    with pytest.raises(hp.HalvexError) as e:
        lp.getTuneResult(count)
    assert e.value.errno == HVX.ERROR_INDEX_OUT_OF_RANGE


def test_tuning_results_are_parameter_settings(lp):
    lp.Params.TuneTrials = 1
    lp.tune()
    assert lp.TuneResultCount in (1, 2)
    for i in range(lp.TuneResultCount):
        lp.getTuneResult(i)   # each result loads without touching the model
    assert (lp.NumVars, lp.NumConstrs) == (2, 2)


def test_tune_result_before_tuning(lp):
    assert lp.TuneResultCount == 0
    with pytest.raises(hp.HalvexError) as e:
        lp.getTuneResult(0)
    assert e.value.errno == HVX.ERROR_INDEX_OUT_OF_RANGE


@pytest.mark.parametrize("arg, error, text", [
    pytest.param("0", TypeError, "an integer is required", id="str"),
    pytest.param(2**40, OverflowError, "value too large to convert to int", id="too-large"),
])
def test_tune_result_number_conversion(lp, arg, error, text):
    with pytest.raises(error, match=text):
        lp.getTuneResult(arg)


def test_tune_result_number_truncates_a_float(lp):
    lp.tune()
    lp.getTuneResult(0.9)


def test_tune_applies_pending_changes(lp):
    lp.Params.UpdateMode = 0
    lp.update()
    v = lp.addVar(name="late")
    lp.tune()
    assert v.index == 2


def test_tune_of_disposed_model(lp):
    lp.dispose()
    with pytest.raises(hp.HalvexError, match="Model has already been freed"):
        lp.tune()


@pytest.mark.parametrize("get, discard", [
    pytest.param("getMultiobjEnv", "discardMultiobjEnvs", id="multiobj"),
    pytest.param("getConcurrentEnv", "discardConcurrentEnvs", id="concurrent"),
])
def test_solve_environments(lp, get, discard):
    e0 = getattr(lp, get)(0)
    assert isinstance(e0, hp.Env)
    e0.setParam("Method", 1)
    again = getattr(lp, get)(0)
    assert again is not e0 and again.getParam("Method") == 1
    assert lp.Params.Method != 1   # the model's own settings stay
    assert getattr(lp, get)(64) is None
    with pytest.raises(hp.HalvexError) as e:
        getattr(lp, get)(-1)
    assert (e.value.errno, str(e.value)) == (-1, "Environment number must be non-negative")
    assert getattr(lp, discard)() is None
    with pytest.raises(hp.HalvexError):
        e0.setParam("Method", 2)
    fresh = getattr(lp, get)(0)
    assert fresh.getParam("Method") != 1


def test_multiobjective_pass_runs_with_its_environment(lp):
    x, y = lp.getVars()
    lp.setObjectiveN(2 * x + 3 * y, 0, priority=2)
    lp.setObjectiveN(x, 1, priority=1)
    lp.ModelSense = HVX.MAXIMIZE
    lp.optimize()
    assert lp.Status == HVX.OPTIMAL
    # The last pass may not iterate: it ends at its limit.
    last = lp.getMultiobjEnv(1)
    last.setParam("Presolve", 0)
    last.setParam("IterationLimit", 0)
    lp.reset()
    lp.optimize()
    assert lp.Status == HVX.ITERATION_LIMIT
    lp.discardMultiobjEnvs()
    lp.reset()
    lp.optimize()
    assert lp.Status == HVX.OPTIMAL


def test_concurrent_environment_zero_governs_a_concurrent_solve(lp):
    first = lp.getConcurrentEnv(0)
    first.setParam("Presolve", 0)
    first.setParam("IterationLimit", 0)
    lp.optimize()
    assert lp.Status == HVX.OPTIMAL   # not a concurrent method: the model's settings
    lp.Params.Method = 3
    lp.reset()   # from nothing: a re-solve would start at the optimal basis
    lp.optimize()
    assert lp.Status == HVX.ITERATION_LIMIT
    lp.discardConcurrentEnvs()
    lp.optimize()
    assert lp.Status == HVX.OPTIMAL


def test_solve_environments_end_with_the_model(lp):
    env = lp.getMultiobjEnv(1)
    lp.dispose()
    with pytest.raises(hp.HalvexError):
        env.setParam("Method", 1)


# ---------------------------------------------------------------- singular vectors

def test_singular_vectors_of_a_scaled_identity(model):
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    model.addConstr(3 * x <= 1)
    model.addConstr(y <= 1)
    model.update()
    first, second = model.singularVectors()
    assert first == pytest.approx([1.0, 0.0], abs=1e-9)
    assert second == pytest.approx([0.0, 1.0], abs=1e-9)
    assert all(isinstance(v, float) for v in first + second)


def test_singular_vectors_count_the_last_update(model):
    assert model.singularVectors() == ([], [])
    x = model.addVar(name="x")
    model.addConstr(x <= 1)
    assert model.singularVectors() == ([], [])
    model.update()
    assert model.singularVectors() == ([1.0], [1.0])


def test_singular_vectors_of_disposed_model(model):
    model.dispose()
    with pytest.raises(hp.HalvexError, match="Model has already been freed"):
        model.singularVectors()


# Models of every kind that optimize solves, each with its optimum worked
# out by hand: tuning runs its trials on the normal solve path, and every
# result it keeps solves the model to that optimum.
def sos_model(m):
    """max x + 2y + 3z over [0, 1]^3, at most one nonzero: z = 1."""
    x, y, z = (m.addVar(ub=1) for _ in range(3))
    m.addSOS(HVX.SOS_TYPE1, [x, y, z], [1, 2, 3])
    m.setObjective(x + 2 * y + 3 * z, HVX.MAXIMIZE)
    return 3.0, [(x, 0), (y, 0), (z, 1)]


def pwl_model(m):
    """min of the broken line (0, 2) (1, 0) (3, 4) plus y, x + y >= 2:
    at x = 1, y = 1 the sum is 1; left of 1 it falls by 2 per unit, y
    rises by 1; right of 1 it rises by 2, y falls by 1."""
    x = m.addVar(ub=3)
    y = m.addVar()
    m.addConstr(x + y >= 2)
    m.setPWLObj(x, [0, 1, 3], [2, 0, 4])
    m.setObjective(y)
    return 1.0, [(x, 1), (y, 1)]


def multiobj_model(m):
    """First min x + y with x + y >= 2, then max x in x <= 1.5: the
    first objective is 2 at every split; the second takes x = 1.5."""
    x = m.addVar(ub=1.5)
    y = m.addVar()
    m.addConstr(x + y >= 2)
    m.setObjectiveN(x + y, 0, priority=2)
    m.setObjectiveN(-x, 1, priority=1)
    return 2.0, [(x, 1.5), (y, 0.5)]


def max_model(m):
    """min z with z = max(x, y), x >= 1.5, y >= 0.5 + x / 2: z = 1.5."""
    x = m.addVar(lb=1.5, ub=4)
    y = m.addVar(ub=4)
    z = m.addVar(ub=10)
    m.addConstr(y >= 0.5 + 0.5 * x)
    m.addGenConstrMax(z, [x, y])
    m.setObjective(z)
    return 1.5, [(x, 1.5), (z, 1.5)]


def quadratic_row_model(m):
    """max x + y in the disc x^2 + y^2 <= 2: 2 at (1, 1)."""
    x, y = (m.addVar(lb=-2, ub=2) for _ in range(2))
    m.addQConstr(x * x + y * y <= 2)
    m.setObjective(x + y, HVX.MAXIMIZE)
    return 2.0, [(x, 1), (y, 1)]


def each_tune_result(m, trials=2):
    """Tunes m, then loads and solves each of its results in turn."""
    m.Params.TuneTrials = trials
    m.tune()
    assert m.TuneResultCount >= 1
    for i in range(m.TuneResultCount):
        m.getTuneResult(i)
        m.optimize()
        yield i


@pytest.mark.parametrize("build", [sos_model, pwl_model, multiobj_model, max_model,
                                   quadratic_row_model])
def test_tuning_takes_every_model_optimize_solves(model, build):
    optimum, point = build(model)
    for _ in each_tune_result(model):
        assert model.Status == HVX.OPTIMAL
        assert model.ObjVal == pytest.approx(optimum, abs=1e-6)
        assert [v.X for v, _ in point] == pytest.approx([x for _, x in point], abs=1e-3)


def test_tuning_models_together_takes_general_and_quadratic_rows(env):
    models = []
    for build in (max_model, quadratic_row_model):
        m = hp.Model(build.__name__, env)
        models.append((m, *build(m)))
        m.update()
    env.setParam("TuneTrials", 2)
    env.tuneModels([m for m, _, _ in models])
    for m, optimum, point in models:
        m.optimize()
        assert m.ObjVal == pytest.approx(optimum, abs=1e-6)
        assert [v.X for v, _ in point] == pytest.approx([x for _, x in point], abs=1e-3)
        m.dispose()
