"""Multi-scenario models: every scenario solved, its results through the
ScenN attributes, the base model's through the usual ones, each scenario
equal to its single-scenario model, and one time limit and one terminate
for the whole run."""
import copy
import math
import random

import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError
from test_tune import each_tune_result

INF = float("inf")


def lp(env):
    """min 2x + 3y + 5z  s.t.  c1: x + y + z >= 4,  c2: x + 3y >= 6,  x, y, z >= 0.
    Optimum x = 3, y = 1, z = 0 (value 9)."""
    m = hp.Model("lp", env=env)
    x, y, z = m.addVar(obj=2, name="x"), m.addVar(obj=3, name="y"), m.addVar(obj=5, name="z")
    c1 = m.addConstr(x + y + z >= 4, "c1")
    c2 = m.addConstr(x + 3 * y >= 6, "c2")
    return m, [x, y, z], [c1, c2]


def add_scenarios(m, xs, cs):
    """Five scenarios of `lp`, each with its optimum worked out by hand."""
    x, y, z = xs
    c1, _ = cs
    m.NumScenarios = 5
    changes = [
        ("base", lambda: None),                           # nothing changed: value 9
        ("bound", lambda: setattr(x, "ScenNUB", 1)),      # x <= 1: x=1, y=3 (11)
        ("cost", lambda: setattr(y, "ScenNObj", 10)),     # y costs 10: x=6 (12)
        ("rhs", lambda: setattr(c1, "ScenNRHS", 8)),      # c1 >= 8: x=8 (16)
        ("none fits", lambda: [setattr(v, "ScenNUB", 1) for v in xs]),   # x+y+z <= 3 < 4
    ]
    for k, (name, change) in enumerate(changes):
        m.Params.ScenarioNumber = k
        m.ScenNName = name
        change()
    m.update()


EXPECTED = [(9.0, [3, 1, 0]), (11.0, [1, 3, 0]), (12.0, [6, 0, 0]), (16.0, [8, 0, 0]), None]


def scenario(m, k):
    m.Params.ScenarioNumber = k
    return m.ScenNObjVal, m.ScenNObjBound


def scenario_x(m, k, xs):
    m.Params.ScenarioNumber = k
    return [v.ScenNX for v in xs]


def test_every_scenario_gets_its_hand_worked_optimum(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    m.optimize()
    # The usual attributes describe the base model.
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(9.0)
    assert [v.X for v in xs] == pytest.approx([3, 1, 0])
    for k, expected in enumerate(EXPECTED):
        val, bound = scenario(m, k)
        if expected is None:
            assert (val, bound) == (INF, INF)
            with pytest.raises(AttributeError, match="no solution"):
                scenario_x(m, k, xs)
        else:
            assert val == pytest.approx(expected[0]) and bound == pytest.approx(expected[0])
            assert scenario_x(m, k, xs) == pytest.approx(expected[1])
    # The scenario values themselves are where they were.
    assert [v.UB for v in xs] == [INF, INF, INF] and xs[1].Obj == 3 and cs[0].RHS == 4


def test_scenario_zero_unchanged_equals_a_plain_solve(env):
    plain, pxs, _ = lp(env)
    plain.optimize()
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    m.optimize()
    assert scenario(m, 0)[0] == pytest.approx(plain.ObjVal)
    assert scenario_x(m, 0, xs) == pytest.approx([v.X for v in pxs])
    assert [c.Pi for c in cs] == pytest.approx([c.Pi for c in plain.getConstrs()])


def test_single_scenario_models_give_the_same_results(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    m.optimize()
    for k in range(m.NumScenarios):
        m.Params.ScenarioNumber = k
        single = m.singleScenarioModel()
        single.optimize()
        val, _ = scenario(m, k)
        if single.Status == HVX.OPTIMAL:
            assert val == pytest.approx(single.ObjVal)
            assert scenario_x(m, k, xs) == pytest.approx([v.X for v in single.getVars()])
        else:
            assert single.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD) and val == INF


def knapsack(env):
    """max 5a + 4b + 3c  s.t.  2a + 3b + c <= 5, a, b, c binary: a=1, b=1 (9)."""
    m = hp.Model("knap", env=env)
    a, b, c = (m.addVar(vtype=HVX.BINARY, obj=o, name=n) for n, o in (("a", 5), ("b", 4), ("c", 3)))
    cap = m.addConstr(2 * a + 3 * b + c <= 5, "cap")
    m.ModelSense = HVX.MAXIMIZE
    m.NumScenarios = 3
    m.Params.ScenarioNumber = 0
    cap.ScenNRHS = 3          # a, c (8)
    m.Params.ScenarioNumber = 1
    a.ScenNUB = 0             # b, c (7)
    m.Params.ScenarioNumber = 2
    c.ScenNObj = -1           # c left out: a, b (9)
    m.update()
    return m, [a, b, c]


def test_mip_scenarios_and_their_single_models(env):
    m, xs = knapsack(env)
    m.optimize()
    assert m.ObjVal == pytest.approx(9.0)       # base: a, b
    expected = [(8.0, [1, 0, 1]), (7.0, [0, 1, 1]), (9.0, [1, 1, 0])]
    for k, (val, x) in enumerate(expected):
        assert scenario(m, k) == pytest.approx((val, val))
        assert scenario_x(m, k, xs) == pytest.approx(x)
        m.Params.ScenarioNumber = k
        single = m.singleScenarioModel()
        single.optimize()
        assert single.ObjVal == pytest.approx(val)


def test_maximised_infeasible_scenario_reads_minus_infinity(env):
    m, xs = knapsack(env)
    m.Params.ScenarioNumber = 1
    xs[0].ScenNLB = 1
    xs[1].ScenNLB = 1
    xs[2].ScenNLB = 1          # 2 + 3 + 1 > 5
    m.optimize()
    assert scenario(m, 1) == (-INF, -INF)
    assert scenario(m, 0)[0] == pytest.approx(8.0)


def test_general_constraints_take_each_scenarios_bounds(env):
    m = hp.Model("gen", env)
    x = m.addVar(lb=-3, ub=4, name="x")
    y = m.addVar(lb=-2, ub=5, name="y")
    r = m.addVar(lb=-40, ub=40, name="r")
    m.addGenConstrMax(r, [x, y])
    m.setObjective(r)
    m.NumScenarios = 2
    m.Params.ScenarioNumber = 1
    x.ScenNLB = -30
    y.ScenNLB = -30
    m.update()
    m.optimize()
    assert m.ObjVal == pytest.approx(-2.0)
    assert scenario(m, 0)[0] == pytest.approx(-2.0)
    assert scenario(m, 1)[0] == pytest.approx(-30.0)


def test_results_go_with_a_change_of_the_model(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    with pytest.raises(AttributeError, match="multi-scenario"):
        scenario(m, 0)
    m.optimize()
    assert scenario(m, 1)[0] == pytest.approx(11.0)
    m.Params.ScenarioNumber = 1
    xs[0].ScenNUB = 2           # a scenario change is a model change
    m.update()
    with pytest.raises(AttributeError):
        scenario(m, 1)
    m.optimize()
    assert scenario(m, 1)[0] == pytest.approx(10.0)    # x = 2, y = 2
    m.Params.ScenarioNumber = 7
    with pytest.raises(AttributeError, match="out of range"):
        m.ScenNObjVal


def test_plain_model_has_no_scenario_results(env):
    m, xs, _ = lp(env)
    m.optimize()
    with pytest.raises(AttributeError):
        m.ScenNObjVal


def test_callbacks_see_the_scenarios_still_open(env):
    m, xs = knapsack(env)
    seen = []

    def cb(model, where):
        if where == HVX.Callback.MIP:
            seen.append(model.cbGet(HVX.Callback.MIP_OPENSCENARIOS))
        elif where == HVX.Callback.MIPSOL:
            seen.append(model.cbGet(HVX.Callback.MIPSOL_OPENSCENARIOS))
        elif where == HVX.Callback.MIPNODE:
            seen.append(model.cbGet(HVX.Callback.MIPNODE_OPENSCENARIOS))

    m.optimize(cb)
    # The base solve and scenario 0 see all three open, scenario 2 one.
    assert seen == sorted(seen, reverse=True)
    assert sorted(set(seen), reverse=True) == [3, 2, 1]
    assert scenario(m, 2)[0] == pytest.approx(9.0)


def test_terminate_ends_the_whole_run(env):
    m, xs = knapsack(env)

    def cb(model, where):
        if where == HVX.Callback.MIP and model.cbGet(HVX.Callback.MIP_OPENSCENARIOS) == 2:
            model.terminate()

    m.optimize(cb)
    assert m.Status == HVX.INTERRUPTED
    assert m.ObjVal == pytest.approx(9.0)         # the base model was solved
    assert scenario(m, 0)[0] == pytest.approx(8.0)
    assert scenario(m, 2) == (-INF, INF)           # never reached
    with pytest.raises(AttributeError):
        scenario_x(m, 2, xs)


def test_time_limit_covers_the_whole_run(env):
    m, xs = knapsack(env)
    m.Params.TimeLimit = 0.0
    m.optimize()
    assert m.Status == HVX.TIME_LIMIT
    for k in range(3):
        with pytest.raises(AttributeError):
            scenario_x(m, k, xs)


def test_refused_by_the_minimal_feasibility_relaxation(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    with pytest.raises(HalvexError) as e:
        m.feasRelaxS(0, True, False, True)
    assert e.value.errno == HVX.ERROR_NOT_SUPPORTED


def test_tuning_solves_every_scenario_and_its_results_keep_the_optima(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    for _ in each_tune_result(m):
        for k, expected in enumerate(EXPECTED):
            if expected is None:
                assert scenario(m, k) == (INF, INF)
            else:
                assert scenario(m, k)[0] == pytest.approx(expected[0])
                assert scenario_x(m, k, xs) == pytest.approx(expected[1])


def test_scenario_the_solver_refuses_leaves_the_base_model_as_it_was(env):
    # Scenario 1 frees x: y = sin(x) then has no range to approximate over.
    m = hp.Model("sin", env)
    x = m.addVar(lb=-3, ub=4, name="x")
    y = m.addVar(lb=-HVX.INFINITY, name="y")
    m.addGenConstrSin(x, y)
    m.setObjective(-y - 2 * x)
    m.NumScenarios = 2
    m.Params.ScenarioNumber = 1
    x.ScenNLB = -HVX.INFINITY
    x.ScenNUB = HVX.INFINITY
    m.update()
    with pytest.raises(HalvexError) as e:
        m.optimize()
    assert e.value.errno == HVX.ERROR_NOT_SUPPORTED
    assert (x.LB, x.UB, m.Status, m.SolCount) == (-3, 4, HVX.LOADED, 0)
    x.ScenNLB = -10                 # scenario 1: x in [-10, 10]: x = 10 (-cos x - 2 < 0)
    x.ScenNUB = 10
    m.update()
    m.optimize()
    assert m.ObjVal == pytest.approx(-math.sin(4) - 8, abs=1e-2)
    assert scenario(m, 1)[0] == pytest.approx(-math.sin(10) - 20, abs=1e-2)


# ---------------------------------------------------------------- model files, dual models

def scenario_data(m):
    """Every scenario's name and the values it gives (None: the base value), by name."""
    out = []
    for k in range(m.NumScenarios):
        m.Params.ScenarioNumber = k
        given = lambda objs, attr: {o.VarName if isinstance(o, hp.Var) else o.ConstrName: v
                                    for o, v in zip(objs, m.getAttr(attr, objs)) if v != HVX.UNDEFINED}
        out.append((m.ScenNName, given(m.getVars(), "ScenNLB"), given(m.getVars(), "ScenNUB"),
                    given(m.getVars(), "ScenNObj"), given(m.getConstrs(), "ScenNRHS")))
    return out


def everything_a_scenario_holds(env):
    """`lp` with its five scenarios, a range row (never binding) whose scenario right side goes
    unused, bounds taken away and given, an unnamed scenario and one that changes nothing."""
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    x, y, z = xs
    r = m.addRange(x - z, -1, 50, "r")
    m.NumScenarios = 7
    m.Params.ScenarioNumber = 5           # unnamed: y free below, z cheaper, r's side unused
    y.ScenNLB = -INF
    z.ScenNUB = INF
    z.ScenNObj = 1.5
    r.ScenNRHS = 3
    m.Params.ScenarioNumber = 1
    y.ScenNUB = 1e6
    m.update()
    return m, xs


@pytest.mark.parametrize("name", ["m.lp", "m.mps", "m.lp.gz", "m.mps.gz"])
def test_model_file_keeps_the_scenarios_and_their_optima(env, tmp_path, name):
    m, xs = everything_a_scenario_holds(env)
    path = str(tmp_path / name)
    m.write(path)
    back = hp.read(path, env)
    assert scenario_data(back) == scenario_data(m)
    assert [c.ConstrName for c in back.getConstrs()] == ["c1", "c2", "r"]
    m.optimize()
    back.optimize()
    for k in range(7):
        got = scenario(back, k)
        assert got == pytest.approx(scenario(m, k))
        if k < len(EXPECTED) and EXPECTED[k] is None:
            assert got == (INF, INF)
            continue
        x = scenario_x(back, k, back.getVars()[:3])   # then the range's own column
        assert x == pytest.approx(scenario_x(m, k, xs), abs=1e-9)
        if k < len(EXPECTED):
            assert got[0] == pytest.approx(EXPECTED[k][0])
            assert x == pytest.approx(EXPECTED[k][1], abs=1e-9)


def test_dual_of_a_multi_scenario_model_has_each_scenarios_optimum(env):
    m, xs, cs = lp(env)
    add_scenarios(m, xs, cs)
    d = m.dualize()
    assert (d.NumScenarios, d.ModelSense) == (5, HVX.MAXIMIZE)
    d.optimize()
    assert d.ObjVal == pytest.approx(9.0)
    for k, expected in enumerate(EXPECTED):
        d.Params.ScenarioNumber = k
        assert d.ScenNName == ["base", "bound", "cost", "rhs", "none fits"][k]
        if expected is None:
            # the primal has no point: its dual no optimum (unbounded)
            assert d.ScenNObjVal == -INF
        else:
            assert d.ScenNObjVal == pytest.approx(expected[0])


def built_rows(md):
    """The rows diffkit.build_library makes of md's: (md row, side) each."""
    out = []
    for k, (_idx, _val, lo, hi) in enumerate(md["rows"]):
        if lo == hi:
            out.append((k, "="))
            continue
        out += [(k, ">")] * (lo > -1e100) + [(k, "<")] * (hi < 1e100)
    return out


def with_random_scenarios(env, md, seed, count=4):
    """md built through the API with `count` seeded scenarios, each changing a few costs,
    bounds (finite or taken away) and right sides; and md as each scenario makes it."""
    diffkit = pytest.importorskip("diffkit")
    r = random.Random(seed)
    m, xv = diffkit.build_library(hp, env, md)
    m.update()
    rows, cons = built_rows(md), m.getConstrs()
    m.NumScenarios = count
    mds = []
    for k in range(count):
        m.Params.ScenarioNumber = k
        mk = copy.deepcopy(md)
        for _ in range(r.randint(1, 3)):
            what = r.choice(["lb", "ub", "obj", "rhs"] if rows else ["lb", "ub", "obj"])
            if what == "rhs":
                i = r.randrange(len(rows))
                row, side = rows[i]
                cons[i].ScenNRHS = v = round(r.uniform(-20, 20), 2)
                if side in "=>":
                    mk["rows"][row][2] = v
                if side in "=<":
                    mk["rows"][row][3] = v
            elif what == "obj":
                j = r.randrange(len(xv))
                xv[j].ScenNObj = mk["obj"][j] = float(r.randint(-6, 6))
            else:
                j = r.randrange(len(xv))
                v = r.choice([float(r.randint(-8, 8)), -1e100 if what == "lb" else 1e100])
                setattr(xv[j], "ScenNLB" if what == "lb" else "ScenNUB", v)
                mk["vars"][j][0 if what == "lb" else 1] = v
        mds.append(mk)
    m.update()
    return m, mds


@pytest.mark.parametrize("kind, seed", [("lp", s) for s in range(261000, 261012)] +
                         [("qp", s) for s in range(261100, 261106)])
def test_dual_scenarios_against_each_scenario_solved_by_pyscipopt(env, kind, seed):
    """Seeded LPs and convex QPs with scenarios that move costs, bounds (to and from
    infinity) and right sides: scenario k of the dual has the optimum of scenario k of the
    primal, solved as a model of its own by PySCIPOpt, and none where that has none."""
    diffkit = pytest.importorskip("diffkit")
    pytest.importorskip("pyscipopt")
    m, mds = with_random_scenarios(env, diffkit.generate(kind, seed), seed)
    d = m.dualize()
    assert d.NumScenarios == len(mds)
    d.optimize()
    for k, mk in enumerate(mds):
        ref = diffkit.reference(mk)
        assert ref.status in diffkit.DEFINITE
        d.Params.ScenarioNumber = k
        if ref.status == "OPTIMAL":
            assert d.ScenNObjVal == pytest.approx(ref.obj, rel=1e-6, abs=1e-6)
        else:
            assert abs(d.ScenNObjVal) == INF
