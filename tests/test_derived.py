"""Models derived from a model, conversion to fixed, and feasibility relaxation."""
import math
import os

import numpy as np
import pytest

import diffkit
import halvexpy as hp
from halvexpy import HVX


def lp(env, sense=HVX.MAXIMIZE):
    """max 2x + 3y, x + 2y <= 8, 3x + y <= 10, x <= 4, y <= 3 (optimum 13.2)."""
    m = hp.Model("lp", env)
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=3, name="y")
    m.addConstr(x + 2 * y <= 8, "c0")
    m.addConstr(3 * x + y <= 10, "c1")
    m.setObjective(2 * x + 3 * y, sense)
    m.update()
    return m


def mip(env):
    """max 5a + 4b + 3c with 2a + 3b + c <= 5, 4a + b + 2c <= 11, 3a + 4b + 2c <= 8 (a, b, c integer)."""
    m = hp.Model("mip", env)
    a, b, c = (m.addVar(vtype=HVX.INTEGER, ub=10, name=n) for n in "abc")
    m.addConstr(2 * a + 3 * b + c <= 5, "r0")
    m.addConstr(4 * a + b + 2 * c <= 11, "r1")
    m.addConstr(3 * a + 4 * b + 2 * c <= 8, "r2")
    m.setObjective(5 * a + 4 * b + 3 * c, HVX.MAXIMIZE)
    m.update()
    return m


def solved(model):
    model.optimize()
    assert model.Status == HVX.OPTIMAL
    return model.ObjVal


# ---------------------------------------------------------------- derived models

@pytest.mark.parametrize("build", [
    pytest.param(lambda env: lp(env), id="max-with-bounds"),
    pytest.param(lambda env: equality_min(env), id="min-equality-range-free"),
])
def test_dual_has_the_primal_optimum(env, build):
    primal = build(env)
    dual = primal.dualize()
    assert dual.ModelSense == -primal.ModelSense
    assert solved(dual) == pytest.approx(solved(primal), abs=1e-7)


def equality_min(env):
    m = hp.Model("eq", env)
    x = m.addVar(lb=-5, ub=5, name="x")
    y = m.addVar(lb=-HVX.INFINITY, name="y")
    z = m.addVar(name="z")
    m.addConstr(x + y + z == 4)
    m.addConstr(x - y >= -2)
    m.addRange(x + 2 * z, 1, 6)
    m.setObjective(3 * x + y + 2 * z + 1.5)
    m.update()
    return m


def qcp(env):
    m = lp(env)
    x, y = m.getVars()
    m.addQConstr(x * x + y * y <= 9)
    m.update()
    return m


def nonconvex_qp(env, sense):
    """x^2 - y^2 is convex for neither sense."""
    m = hp.Model("nc", env)
    x, y = m.addVar(ub=2), m.addVar(ub=2)
    m.setObjective(x * x - y * y + x, sense)
    m.update()
    return m


@pytest.mark.parametrize("make, code, why", [
    pytest.param(lambda env: mip(env), HVX.ERROR_NOT_FOR_MIP, "continuous models only", id="mip"),
    pytest.param(qcp, HVX.ERROR_NOT_SUPPORTED, "linear models and convex quadratic objectives only",
                 id="quadratic-row"),
    pytest.param(lambda env: nonconvex_qp(env, HVX.MINIMIZE), HVX.ERROR_Q_NOT_PSD, "convex",
                 id="nonconvex-min"),
    pytest.param(lambda env: qp(env, HVX.MAXIMIZE), HVX.ERROR_Q_NOT_PSD, "convex",
                 id="convex-objective-maximised"),
])
def test_dual_refuses_what_has_no_dual_of_the_same_optimum(env, make, code, why):
    m = make(env)
    with pytest.raises(hp.HalvexError) as e:
        m.dualize()
    assert e.value.errno == code
    assert "HVXdualmodel" in str(e.value) and why in str(e.value)


def qp(env, sense=HVX.MINIMIZE):
    """min x^2 - x over [0, 2]: x = 1/2, value -1/4 (maximised: x = 2, value 2)."""
    m = hp.Model("qp", env)
    x = m.addVar(ub=2, name="x")
    m.setObjective(x * x - x, sense)
    m.update()
    return m


def point_violations(m, x, tol=1e-6):
    """What x breaks of model m as written: its rows, read as a matrix, and its bounds."""
    A = m.getA().toarray()
    act = A @ np.array(x) if A.size else np.zeros(0)
    bad = []
    for c, a in zip(m.getConstrs(), act):
        rhs, sense = c.RHS, c.Sense
        if (sense in "<=" and a > rhs + tol * (1 + abs(rhs))) or \
           (sense in ">=" and a < rhs - tol * (1 + abs(rhs))):
            bad.append((c.index, a, sense, rhs))
    for v, xv in zip(m.getVars(), x):
        if xv < v.LB - tol or xv > v.UB + tol:
            bad.append((v.VarName, xv, v.LB, v.UB))
    return bad


def objective_at(m, x):
    """The objective of m at x, term by term."""
    o = m.getObjective()
    pos = {v.index: k for k, v in enumerate(m.getVars())}
    value = o.getConstant() if isinstance(o, hp.LinExpr) else o.getLinExpr().getConstant()
    lin = o if isinstance(o, hp.LinExpr) else o.getLinExpr()
    value += sum(lin.getCoeff(k) * x[pos[lin.getVar(k).index]] for k in range(lin.size()))
    if isinstance(o, hp.QuadExpr):
        value += sum(o.getCoeff(k) * x[pos[o.getVar1(k).index]] * x[pos[o.getVar2(k).index]]
                     for k in range(o.size()))
    return value


def concave_max(env):
    """max 3x - x^2 over [0, 2]: x = 3/2, value 9/4."""
    m = hp.Model("qp", env)
    x = m.addVar(ub=2, name="x")
    m.setObjective(3 * x - x * x, HVX.MAXIMIZE)
    m.update()
    return m


# min x^2 - x over [0, 2]: the dual maximises 2 w_u - z^2 over w_l + w_u - 2 z = -1 with
# w_l >= 0 >= w_u; w = 0, z = 1/2 give -1/4.  The maximised one mirrors it: 9/4.
@pytest.mark.parametrize("build, best", [(qp, -0.25), (concave_max, 2.25)])
def test_dual_of_a_qp_by_hand(env, build, best):
    m = build(env)
    d = m.dualize()
    assert (d.ModelSense, d.NumVars, d.NumConstrs, d.NumQNZs) == (-m.ModelSense, 3, 1, 1)
    assert solved(d) == pytest.approx(best, abs=1e-7)
    assert solved(m) == pytest.approx(best, abs=1e-7)


@pytest.mark.parametrize("seed", [260000, 260003, 260007, 260013, 260015, 260025, 260030, 260033,
                                  260036, 260057])
def test_dual_of_a_random_convex_qp_has_its_optimum(env, seed):
    """Seeded convex QPs (maximised concave ones among them, with equations, ranges and free
    columns): the dual's optimum is the primal's, by PySCIPOpt, at a point of the dual as
    written."""
    pytest.importorskip("pyscipopt")
    md = diffkit.generate("qp", seed)
    ref = diffkit.reference(md)
    assert ref.status == "OPTIMAL"
    primal, _ = diffkit.build_library(hp, env, md)
    primal.update()
    d = primal.dualize()
    assert d.ModelSense == -primal.ModelSense
    d.optimize()
    assert d.Status == HVX.OPTIMAL
    x = d.getAttr("X", d.getVars())
    assert point_violations(d, x) == []
    assert objective_at(d, x) == pytest.approx(d.ObjVal, rel=1e-9, abs=1e-9)
    assert d.ObjVal == pytest.approx(ref.obj, rel=1e-6, abs=1e-6)


def test_fixed_model_resolves_as_lp_with_the_same_objective(env):
    m = mip(env)
    best = solved(m)
    f = m.fixed()
    assert f.IsMIP == 0
    assert [v.VType for v in f.getVars()] == ["C"] * 3
    assert solved(f) == pytest.approx(best)
    assert [v.LB for v in f.getVars()] == [v.X for v in m.getVars()]


def test_fixed_without_solution_raises_with_the_environments_message(env):
    m = mip(env)
    with pytest.raises(hp.HalvexError) as e:
        m.fixed()
    assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE
    assert "HVXfixmodel" in str(e.value) and "solution" in str(e.value)


def test_relaxation_bounds_the_mip(env):
    m = mip(env)
    best = solved(m)
    r = m.relax()
    assert r.IsMIP == 0 and r.NumVars == m.NumVars and r.NumConstrs == m.NumConstrs
    assert solved(r) >= best - 1e-9


def test_relax_keeps_binary_bounds(env, model):
    model.addVar(vtype=HVX.BINARY, lb=-3, ub=7)
    model.update()
    relaxed = model.relax()
    rb, = relaxed.getVars()
    assert (rb.LB, rb.UB, rb.VType) == (0.0, 1.0, "C")


def test_feasibility_model_has_zero_objective(env):
    m = lp(env)
    f = m.feasibility()
    assert solved(f) == 0.0
    assert f.getObjective().size() == 0
    assert solved(m) == pytest.approx(13.2)   # the parent keeps its objective


# max 3by + b^2 - y with b + y <= 2.5: b = y = 1 gives 3 for a binary y;
# b = 1, y = 1.5 gives 4 for y in [0, 2.5].
@pytest.mark.parametrize("vtype2, ub2, best", [
    pytest.param(HVX.BINARY, 1, 3.0, id="binary-binary"),
    pytest.param(HVX.CONTINUOUS, 2.5, 4.0, id="binary-bounded"),
])
def test_linearize_replaces_products_and_keeps_the_optimum(env, vtype2, ub2, best):
    m = hp.Model("prod", env)
    b = m.addVar(vtype=HVX.BINARY, name="b")
    y = m.addVar(vtype=vtype2, ub=ub2, name="y")
    m.addConstr(b + y <= 2.5)
    m.setObjective(3 * b * y + b * b - y, HVX.MAXIMIZE)
    m.update()
    lin = m.linearize()
    assert lin.NumQNZs == 0 and lin.NumVars == 3
    assert solved(lin) == pytest.approx(best)
    assert m.NumQNZs == 2


def test_linearize_leaves_other_products(env):
    m = hp.Model("free", env)
    x = m.addVar(lb=-HVX.INFINITY, name="x")
    b = m.addVar(vtype=HVX.BINARY, name="b")
    m.setObjective(x * b + x * x)
    m.update()
    lin = m.linearize()
    assert lin.NumVars == 2 and lin.NumQNZs == m.NumQNZs


def gen_model(env):
    """x in [-3, 4], y in [-2, 5], r in [-20, 20], binaries b1, b2, b3 and c in [0, 1]."""
    m = hp.Model("gen", env)
    v = {"x": m.addVar(lb=-3, ub=4, name="x"), "y": m.addVar(lb=-2, ub=5, name="y"),
         "r": m.addVar(lb=-20, ub=20, name="r"), "c": m.addVar(ub=1, name="c")}
    for n in ("b1", "b2", "b3"):
        v[n] = m.addVar(vtype=HVX.BINARY, name=n)
    return m, v


# Each objective pulls against the constraint, so a linear relaxation
# without the binaries would give a different optimum.
@pytest.mark.parametrize("build, best", [
    pytest.param(lambda m, v: (m.addGenConstrMax(v["r"], [v["x"], v["y"]], 1.0),
                               m.setObjective(v["r"] - v["x"] - v["y"], HVX.MAXIMIZE)),
                 6.0, id="max"),
    pytest.param(lambda m, v: (m.addGenConstrMin(v["r"], [v["x"], v["y"]], 2.0),
                               m.setObjective(v["r"] - v["x"] - v["y"])),
                 -7.0, id="min"),
    pytest.param(lambda m, v: (m.addGenConstrAbs(v["r"], v["x"]),
                               m.setObjective(v["r"] - 0.5 * v["x"], HVX.MAXIMIZE)),
                 4.5, id="abs"),
    pytest.param(lambda m, v: (m.addGenConstrAnd(v["b3"], [v["b1"], v["c"]]),
                               m.setObjective(2 * v["b3"] - v["b1"] - 0.5 * v["c"], HVX.MAXIMIZE)),
                 0.5, id="and-with-continuous-operand"),
    pytest.param(lambda m, v: (m.addGenConstrOr(v["b3"], [v["b1"], v["b2"]]),
                               m.setObjective(v["b1"] + v["b2"] - 1.5 * v["b3"], HVX.MAXIMIZE)),
                 0.5, id="or"),
    pytest.param(lambda m, v: (m.addGenConstrIndicator(v["b1"], True, v["x"] + v["y"], "<", 1),
                               m.setObjective(v["x"] + v["y"] + 10 * v["b1"], HVX.MAXIMIZE)),
                 11.0, id="indicator"),
    pytest.param(lambda m, v: (m.addGenConstrIndicator(v["b1"], False, v["x"] + v["y"], "=", 1),
                               m.setObjective(v["x"] + v["y"] - 9 * v["b1"], HVX.MAXIMIZE)),
                 1.0, id="indicator-on-zero-equality"),
    pytest.param(lambda m, v: (m.addGenConstrPWL(v["x"], v["y"], [-3, 0, 2, 4], [0, 3, -1, 3]),
                               m.setObjective(v["y"] - v["x"], HVX.MAXIMIZE)),
                 3.0, id="pwl"),
    pytest.param(lambda m, v: (m.addGenConstrNorm(v["r"], [v["x"], v["y"]], 1),
                               m.setObjective(v["r"], HVX.MAXIMIZE)),
                 9.0, id="norm-1"),
    pytest.param(lambda m, v: (m.addGenConstrNorm(v["r"], [v["x"], v["y"]], HVX.INFINITY),
                               m.setObjective(v["r"] - 0.5 * v["y"], HVX.MAXIMIZE)),
                 5.0, id="norm-inf"),
])
def test_linearize_replaces_general_constraints_and_keeps_the_optimum(env, build, best):
    m, v = gen_model(env)
    build(m, v)
    m.update()
    lin = m.linearize()
    assert (lin.NumGenConstrs, lin.NumSOS, lin.NumQConstrs, lin.NumQNZs) == (0, 0, 0, 0)
    assert lin.NumVars > m.NumVars or lin.NumConstrs > m.NumConstrs
    assert {w.VType for w in lin.getVars()[m.NumVars:]} <= {"B", "C"}
    assert [w.VarName for w in lin.getVars()[:m.NumVars]] == [w.VarName for w in m.getVars()]
    # Within the MIP tolerances: a binary may sit 1e-5 off its value.
    assert solved(lin) == pytest.approx(best, abs=1e-4)
    assert solved(m) == pytest.approx(best, abs=1e-4)
    assert m.NumGenConstrs == 1


def test_linearize_makes_logical_operands_binary(env):
    m, v = gen_model(env)
    m.addGenConstrAnd(v["b3"], [v["b1"], v["c"]])
    m.update()
    lin = m.linearize()
    c = lin.getVarByName("c")
    assert (c.VType, c.LB, c.UB) == ("B", 0.0, 1.0)
    assert v["c"].VType == "C"


def test_linearize_leaves_function_constraints_sos_and_two_norms(env):
    m, v = gen_model(env)
    m.addGenConstrMax(v["r"], [v["x"], v["y"]])
    m.addGenConstrNorm(v["r"], [v["x"], v["y"]], 2, name="n2")
    m.addGenConstrExp(v["x"], v["y"], name="e")
    m.addSOS(HVX.SOS_TYPE1, [v["x"], v["y"]], [1, 2])
    m.update()
    lin = m.linearize()
    assert [g.GenConstrName for g in lin.getGenConstrs()] == ["n2", "e"]
    assert [g.GenConstrType for g in lin.getGenConstrs()] == [HVX.GENCONSTR_NORM,
                                                              HVX.GENCONSTR_EXP]
    assert lin.NumSOS == 1


@pytest.mark.parametrize("build, name", [
    pytest.param(lambda m, x, v: m.addGenConstrMax(v["r"], [x, v["y"]], name="gmax"), "gmax",
                 id="max-operand-unbounded-below"),
    pytest.param(lambda m, x, v: m.addGenConstrIndicator(v["b1"], True, x + v["y"], "<", 1,
                                                         name="ind"), "ind",
                 id="indicator-row-unbounded"),
    pytest.param(lambda m, x, v: m.addGenConstrPWL(x, v["y"], [0, 1], [1, 2], name="pw"), "pw",
                 id="pwl-beyond-breakpoints"),
])
def test_linearize_refuses_an_infinite_needed_bound(env, build, name):
    m, v = gen_model(env)
    x = m.addVar(lb=-HVX.INFINITY, name="free")
    build(m, x, v)
    m.update()
    with pytest.raises(hp.HalvexError) as e:
        m.linearize()
    assert e.value.errno == HVX.ERROR_NOT_SUPPORTED
    assert "HVXlinearizemodel" in str(e.value) and name in str(e.value)
    assert m.NumGenConstrs == 1


def test_linearize_without_anything_to_replace_is_a_plain_copy(env):
    m = lp(env)
    lin = m.linearize()
    assert (lin.NumVars, lin.NumConstrs, lin.NumGenConstrs) == (m.NumVars, m.NumConstrs, 0)
    assert [c.ConstrName for c in lin.getConstrs()] == ["c0", "c1"]
    assert solved(lin) == pytest.approx(13.2)


def test_linearized_big_m_holds_in_every_scenario(env):
    # Scenario 0 lowers x to -30: big-M values from the base bounds alone
    # would cut x off at -10 there.
    m, v = gen_model(env)
    m.addGenConstrMax(v["r"], [v["x"], v["y"]])
    m.setObjective(v["x"] + 0 * v["r"])
    m.NumScenarios = 1
    m.Params.ScenarioNumber = 0
    v["x"].ScenNLB = -30
    m.update()
    lin = m.linearize()
    assert lin.NumGenConstrs == 0 and lin.NumScenarios == 1
    lin.Params.ScenarioNumber = 0
    assert solved(lin.singleScenarioModel()) == pytest.approx(-30)
    assert solved(m.singleScenarioModel()) == pytest.approx(-30)


def test_linearized_product_keeps_the_bounds_of_every_scenario(env):
    m = hp.Model("prod", env)
    b = m.addVar(vtype=HVX.BINARY, name="b")
    y = m.addVar(ub=2, name="y")
    m.setObjective(b * y, HVX.MAXIMIZE)
    m.NumScenarios = 1
    m.Params.ScenarioNumber = 0
    y.ScenNUB = 10
    m.update()
    lin = m.linearize()
    assert lin.NumQNZs == 0
    lin.Params.ScenarioNumber = 0
    assert solved(lin.singleScenarioModel()) == pytest.approx(10)


def test_single_scenario_model_applies_the_scenario(env):
    m = lp(env)
    x, y = m.getVars()
    m.NumScenarios = 2
    m.Params.ScenarioNumber = 1
    y.ScenNUB = 0.0
    m.update()
    m.Params.ScenarioNumber = 1
    s = m.singleScenarioModel()
    assert s.NumScenarios == 0
    assert [v.UB for v in s.getVars()] == [4.0, 0.0]
    assert solved(s) == pytest.approx(20 / 3)


def test_single_scenario_model_without_scenarios(env):
    with pytest.raises(hp.HalvexError) as e:
        lp(env).singleScenarioModel()
    assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE


def test_presolved_instance_solves_to_the_same_optimum(env, instances):
    for name in ("afiro", "lseu"):
        m = hp.read(os.path.join(instances, name + ".mps"), env)
        p = m.presolve()
        assert p.NumVars < m.NumVars
        assert solved(p) == pytest.approx(solved(m), rel=1e-6)
        m.dispose()


@pytest.mark.parametrize("sense, best", [
    pytest.param(HVX.MAXIMIZE, 10.0, id="max"),
    pytest.param(HVX.MINIMIZE, 6.0, id="min"),
])
def test_presolve_that_reduces_everything_keeps_sense_and_optimum(env, model, sense, best):
    x = model.addVar(ub=4, name="x")
    y = model.addVar(lb=1, ub=1, name="y")
    model.addConstr(x + y <= 3)
    model.setObjective(2 * x + y + 5, sense)
    p = model.presolve()
    assert p.ModelSense == sense and p.NumVars <= 1
    assert solved(p) == pytest.approx(best) == solved(model)


def test_presolve_applies_pending_changes_and_relax_does_not(env, model):
    model.Params.UpdateMode = 0
    model.addVar(ub=1, name="x")
    model.update()
    z = model.addVar(ub=3, name="z")
    assert model.relax().NumVars == 1 and z.index == -1
    assert model.presolve().NumVars <= 2 and z.index == 1


@pytest.mark.parametrize("method", ["relax", "fixed", "feasibility", "linearize",
                                    "singleScenarioModel", "presolve", "dualize"])
def test_derived_model_of_disposed_model_raises_with_a_message(env, method):
    m = lp(env)
    m.dispose()
    with pytest.raises(hp.HalvexError) as e:
        getattr(m, method)()
    assert str(e.value)
    if method in ("presolve", "dualize"):
        assert (e.value.errno, str(e.value)) == (0, "Model has already been freed")
    else:
        assert e.value.errno == HVX.ERROR_NULL_ARGUMENT


def test_derived_models_share_the_user_environment_and_stand_alone(env):
    class Sub(hp.Model):
        pass

    parent = Sub("p", env)
    x = parent.addVar(ub=2, name="x")
    parent.setObjective(x, HVX.MAXIMIZE)
    parent.update()
    child = parent.relax()
    grandchild = child.feasibility()
    assert type(child) is hp.Model
    assert child._uenv is env and grandchild._uenv is env
    with pytest.raises(hp.HalvexError) as e:
        child.chgCoeff(child.addConstr(child.getVars()[0] <= 1), x, 2.0)
    assert e.value.errno == HVX.ERROR_NOT_IN_MODEL
    parent.dispose()
    assert solved(child) == 1.0


# ---------------------------------------------------------------- convertToFixed

def test_convert_to_fixed_keeps_handles_and_fixes_integers(env):
    m = mip(env)
    best = solved(m)
    vars_before, constrs_before = m.getVars(), m.getConstrs()
    values = [v.X for v in vars_before]
    assert m.convertToFixed() is None
    assert m.IsMIP == 0
    assert m.getVars() == vars_before and m.getConstrs() == constrs_before
    assert [(v.LB, v.UB, v.VType) for v in vars_before] == [(x, x, "C") for x in values]
    assert m.getSOSs() == [] and m.getGenConstrs() == []
    assert solved(m) == pytest.approx(best)


def test_convert_to_fixed_without_solution_changes_nothing(env):
    m = mip(env)
    constrs = m.getConstrs()
    with pytest.raises(hp.HalvexError) as e:
        m.convertToFixed()
    assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE
    assert "HVXconverttofixed" in str(e.value)
    assert m.getConstrs() == constrs and m.IsMIP == 1


def test_convert_to_fixed_on_disposed_model(env):
    m = mip(env)
    m.dispose()
    with pytest.raises(hp.HalvexError, match="Model has already been freed"):
        m.convertToFixed()


# ---------------------------------------------------------------- feasibility relaxation

def infeasible(env):
    """x + y >= 10 and x + y <= 4: the least total violation is 6."""
    m = hp.Model("inf", env)
    x = m.addVar(ub=100, name="x")
    y = m.addVar(ub=100, name="y")
    m.addConstr(x + y >= 10, "lo")
    m.addConstr(x + y <= 4, "hi")
    m.setObjective(x + 2 * y)
    m.update()
    return m


# Linear: s1 + s2 = 6.  Quadratic: s1^2 + s2^2 with s1 + s2 = 6 is least at
# 3, 3 (18).  Cardinality: one constraint relaxed.  With minrelax the model
# keeps min x + 2y: x + y = 4 (linear), x + y = 7 (quadratic), 0 (one side
# dropped entirely).
@pytest.mark.parametrize("relaxobjtype, violation, objective", [
    pytest.param(0, 6.0, 4.0, id="linear"),
    pytest.param(1, 18.0, 7.0, id="quadratic"),
    pytest.param(2, 1.0, 0.0, id="cardinality"),
])
def test_feasrelax_minimal_violation(env, relaxobjtype, violation, objective):
    m = infeasible(env)
    got = m.feasRelax(relaxobjtype, True, None, None, None, m.getConstrs(), [1.0, 1.0])
    assert isinstance(got, float)
    assert got == pytest.approx(violation, rel=1e-6)
    assert solved(m) == pytest.approx(objective, abs=1e-5)

    s = infeasible(env)
    assert s.feasRelaxS(relaxobjtype, False, False, True) == 0.0
    assert solved(s) == pytest.approx(violation, rel=1e-6)


def test_feasrelax_of_a_bound(env, model):
    x = model.addVar(ub=3, name="x")
    model.addConstr(x >= 5)
    model.update()
    assert model.feasRelax(0, True, [x], None, [2.0], None, None) == pytest.approx(4.0)
    vars_after = model.getVars()
    assert len(vars_after) == model.NumVars > 1 and vars_after[0] is not x
    assert solved(model) == 0.0


def test_feasrelax_later_penalty_of_a_repeated_variable_wins(env, model):
    x = model.addVar(ub=3, name="x")
    model.addConstr(x >= 5)
    model.update()
    assert model.feasRelax(0, True, [x, x], None, [2.0, 5.0], None, None) == pytest.approx(10.0)


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda m: m.feasRelaxS(3, False, True, True),
                 "Invalid argument of relaxobjtype", id="type-high"),
    pytest.param(lambda m: m.feasRelax(-1, False, None, None, None, None, None),
                 "Invalid argument of relaxobjtype", id="type-low"),
    pytest.param(lambda m: m.feasRelax(0, False, None, [1.0], None, None, None),
                 "Length of penalty list differs from length of variable list", id="lbpen"),
    pytest.param(lambda m: m.feasRelax(0, False, m.getVars(), None, [1.0, 2.0, 3.0], None, None),
                 "Length of penalty list differs from length of variable list", id="ubpen"),
    pytest.param(lambda m: m.feasRelax(0, False, None, None, None, m.getConstrs(), [1.0]),
                 "Length of penalty list differs from length of constraint list", id="rhspen"),
])
def test_feasrelax_argument_errors(env, call, message):
    m = infeasible(env)
    with pytest.raises(hp.HalvexError) as e:
        call(m)
    assert (e.value.errno, str(e.value)) == (0, message)
    assert m.NumVars == 2


def test_feasrelax_with_nothing_to_relax_applies_pending_changes(env, model):
    model.Params.UpdateMode = 0
    x = model.addVar(name="x")
    assert model.feasRelax(0, False, None, None, None, None, None) == 0
    assert model.feasRelaxS(1, False, False, False) == 0
    assert x.index == 0 and model.NumVars == 1


@pytest.mark.parametrize("foreign", [
    pytest.param(lambda m, other: ([other.getVars()[0]], None, [1.0], None, None),
                 id="variable-of-another-model"),
    pytest.param(lambda m, other: (None, None, None, [other.getConstrs()[0]], [1.0]),
                 id="constraint-of-another-model"),
])
def test_feasrelax_refuses_objects_of_another_model(env, foreign):
    m, other = infeasible(env), infeasible(env)
    vars_, lbpen, ubpen, constrs, rhspen = foreign(m, other)
    with pytest.raises(hp.HalvexError) as e:
        m.feasRelax(0, False, vars_, lbpen, ubpen, constrs, rhspen)
    assert e.value.errno == HVX.ERROR_NOT_IN_MODEL
    assert m.NumVars == 2 and m.NumConstrs == 2


def test_feasrelax_refuses_a_quadratic_constraint(env):
    m = infeasible(env)
    x, y = m.getVars()
    q = m.addQConstr(x * x <= 4)
    m.update()
    with pytest.raises(hp.HalvexError) as e:
        m.feasRelax(0, False, None, None, None, [q], [1.0])
    assert e.value.errno == HVX.ERROR_INVALID_ARGUMENT
    assert m.NumVars == 2


def test_feasrelax_entry_without_cindex_raises_pythons_error(env):
    m = infeasible(env)
    with pytest.raises(AttributeError):
        m.feasRelax(0, False, None, None, None, ["c0"], [1.0])
    with pytest.raises(ValueError):
        m.feasRelax(0, False, None, None, None, m.getConstrs()[:1], ["high"])
    assert m.NumVars == 2


def test_quadratic_minimal_relaxation_of_a_mip_is_solved(env):
    # Least at violations 3 and 3 as without integers; then x + y = 7 and
    # min x + 2y puts integer x at 7.
    m = infeasible(env)
    x, y = m.getVars()
    x.VType = HVX.INTEGER
    m.update()
    assert m.feasRelaxS(1, True, False, True) == pytest.approx(18.0, rel=1e-6)
    assert solved(m) == pytest.approx(7.0, abs=1e-4)
    assert (x.X, y.X) == (7.0, pytest.approx(0.0, abs=1e-4))


def test_relaxation_that_stays_infeasible(env):
    m = infeasible(env)
    # Only the bounds may move, and the two rows contradict each other.
    assert m.feasRelax(0, True, m.getVars(), [1.0, 1.0], [1.0, 1.0], None, None) == HVX.INFINITY
    assert (m.NumVars, m.NumConstrs) == (2, 2)


def test_feasrelax_refuses_a_removed_constraint(env):
    m = infeasible(env)
    c = m.getConstrs()[0]
    m.remove(c)
    m.update()
    with pytest.raises(hp.HalvexError) as e:
        m.feasRelax(0, False, None, None, None, [c], [1.0])
    assert e.value.errno == HVX.ERROR_NOT_IN_MODEL


def test_feasrelax_that_cannot_be_solved_leaves_the_lists_true(env):
    # Quadratic constraints are solved now; scenarios still are not.
    m = infeasible(env)
    m.NumScenarios = 1
    m.update()
    with pytest.raises(hp.HalvexError) as e:
        m.feasRelaxS(0, True, False, True)
    assert e.value.errno == HVX.ERROR_NOT_SUPPORTED
    assert len(m.getVars()) == m.NumVars == 2
    assert len(m.getConstrs()) == m.NumConstrs == 2


def _unbounded(m):
    x, y = m.addVar(name="x"), m.addVar(ub=1, name="y")
    m.addConstr(x - y >= 0)
    m.setObjective(x + y, HVX.MAXIMIZE)


def _infeasible(m):
    x, y = m.addVar(ub=1), m.addVar(ub=1)
    m.addConstr(x + y >= 3)
    m.setObjective(x - y)


@pytest.mark.parametrize("build, status", [
    pytest.param(_unbounded, HVX.UNBOUNDED, id="unbounded"),
    pytest.param(_infeasible, HVX.INFEASIBLE, id="infeasible"),
])
def test_presolved_model_keeps_the_verdict_of_the_model(env, build, status):
    m = hp.Model("p", env)
    build(m)
    p = m.presolve()
    p.Params.DualReductions = 0   # a definite verdict, not "infeasible or unbounded"
    p.optimize()
    assert p.Status == status


def test_dual_of_an_unbounded_lp_is_infeasible(env):
    m = hp.Model("u", env)
    x = m.addVar(lb=-HVX.INFINITY)
    m.setObjective(x)
    d = m.dualize()
    d.optimize()
    assert d.NumVars == 0 and d.Status == HVX.INFEASIBLE


@pytest.mark.parametrize("vrelax, crelax, count, objective", [
    pytest.param(True, True, 1.0, 12.5, id="bounds-and-rows"),   # x's bound alone: x = 7.5
    pytest.param(True, False, 1.0, 12.5, id="bounds-only"),
    pytest.param(False, True, 2.0, 2.0, id="rows-only"),
])
@pytest.mark.parametrize("minrelax", [True, False])
def test_fewest_violations_are_counted_whole(env, vrelax, crelax, count, objective, minrelax):
    # A violation switched by a binary that sits just above 0 counted as
    # none at the usual integrality tolerance; the model held to the least
    # count must still solve at the default settings.
    m = hp.Model("c", env)
    x, y = m.addVar(ub=4), m.addVar(lb=1, ub=3)
    m.addConstr(x + y >= 10)
    m.addConstr(x - y == 5)
    m.setObjective(x + 2 * y)
    assert m.feasRelaxS(2, minrelax, vrelax, crelax) == (count if minrelax else 0.0)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    on = {v.VarName[:-3]: v.X for v in m.getVars() if v.VarName.endswith("_on")}
    assert all(abs(s - round(s)) < 1e-12 for s in on.values())
    assert sum(round(s) for s in on.values()) == count
    # A switch at 0 leaves its violation at 0.
    assert all(m.getVarByName(a).X < 1e-6 for a, s in on.items() if round(s) == 0)
    assert m.ObjVal == pytest.approx(objective if minrelax else count, abs=1e-6)
    assert m.Params.IntFeasTol == pytest.approx(1e-9)


@pytest.mark.parametrize("minrelax", [True, False])
def test_counted_violations_are_whole_and_named_after_what_they_relax(env, minrelax):
    # Ten rows x_i >= 2 over x_i <= 1 must all be violated: the count is 10,
    # every switch is 0 or 1 at the default tolerances, and the added
    # columns and rows are named after the row or bound they relax.
    m = hp.Model("count", env)
    x = [m.addVar(ub=1, name=f"x{i}") for i in range(10)]
    for i in range(10):
        m.addConstr(x[i] >= 2 + 0.1 * i, name=f"need{i}")
    m.addConstr(hp.quicksum(x) <= 100, name="cap")
    m.setObjective(hp.quicksum(x))
    m.update()
    value = m.feasRelax(2, minrelax, [x[0]], [1.0], [1.0], m.getConstrs(), [1.0] * 11)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    names = [v.VarName for v in m.getVars()]
    switches = [v for v in m.getVars() if v.VarName.endswith("_on")]
    assert all(s.X in (0.0, 1.0) or abs(s.X - round(s.X)) < 1e-9 for s in switches)
    assert sum(round(s.X) for s in switches) == 10
    assert (value if minrelax else m.ObjVal) == 10
    # A row over x0, whose bounds are relaxed, can be violated without end: its switch
    # weighs FeasRelaxBigM and ties the violation to whole units.
    assert {"need0_under", "cap_over", "x0_under_lb", "x0_over_ub", "need0_under_on",
            "x0_over_ub_on", "need0_under_units"} <= set(names)
    assert "need3_under_units" not in names
    assert m.getVarByName("need0_under_units").VType == HVX.INTEGER
    rows = {c.ConstrName for c in m.getConstrs()}
    assert {"x0_lb", "x0_ub", "need0_under_switch", "need0_under_units",
            "cap_over_switch"} <= rows
    # need3 asks for 2.3 of x3 <= 1: its artificial covers the rest.
    assert m.getVarByName("need3_under").X >= 2.3 - x[3].X - 1e-9
