"""Several objectives: Model.setObjectiveN and the solve by priority and weight."""
import random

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


# ---------------------------------------------------------------- with quadratic terms

def quadratic_model(seed):
    """Objective 0 with convex quadratic terms (concave when maximising) and
    one or two linear objectives, by priority and tolerance drawn; integer,
    binary and continuous columns; sometimes a quadratic row."""
    r = random.Random(seed)
    n = r.randint(3, 6)
    cols = []
    for _ in range(n):
        t = r.choice("CCIB")
        cols.append((0, 1, t) if t == "B" else (r.choice([0, -3]), r.choice([4, 5, 10]), t))
    rows = []
    for _ in range(r.randint(1, 3)):
        idx = r.sample(range(n), r.randint(2, n))
        rows.append((idx, [r.randint(-4, 4) or 1 for _ in idx], r.randint(-3, 3), r.randint(4, 12)))
    quad = []
    for _ in range(r.randint(1, 2)):   # sums of squares of integer combinations, halved
        idx = r.sample(range(n), r.randint(1, 3))
        a = [r.randint(-2, 2) or 1 for _ in idx]
        quad += [(i, j, ai * aj * 0.5) for i, ai in zip(idx, a) for j, aj in zip(idx, a)]
    priorities = r.sample([1, 2, 3], r.randint(2, 3))
    objectives = [([r.randint(-5, 5) for _ in range(n)], 0.0, quad, priorities[0],
                   r.choice([1e-6, 0.5, 2.0]), r.choice([0.0, 0.1]))]
    for p in priorities[1:]:
        objectives.append(([r.randint(-5, 5) for _ in range(n)], float(r.randint(-2, 2)), [], p,
                           r.choice([1e-6, 0.5]), 0.0))
    qrow = (r.sample(range(n), 2), r.randint(10, 40)) if r.random() < 0.4 else None
    sense = r.choice([1, -1])
    # Quadratic terms as the sense needs them (concave when maximising).
    objectives[0] = objectives[0][:2] + ([(i, j, sense * q) for i, j, q in quad],) + objectives[0][3:]
    return dict(cols=cols, rows=rows, objectives=objectives, qrow=qrow, sense=sense)


def value_of(objective, x):
    lin, con, quad = objective[:3]
    return con + sum(a * v for a, v in zip(lin, x)) + sum(q * x[i] * x[j] for i, j, q in quad)


def scip_by_priority(md):
    """PySCIPOpt, pass by pass: each objective (its quadratic terms through
    an epigraph column) optimised, then held at its optimum plus what its
    tolerances allow.  The optimum of every pass, by priority."""
    ps = pytest.importorskip("pyscipopt")
    s = ps.Model()
    s.hideOutput()
    s.setParam("limits/gap", 1e-9)
    x = [s.addVar(lb=lo, ub=hi, vtype=t) for lo, hi, t in md["cols"]]
    for idx, val, lo, hi in md["rows"]:
        e = ps.quicksum(a * x[i] for i, a in zip(idx, val))
        s.addCons(e >= lo)
        s.addCons(e <= hi)
    if md["qrow"]:
        idx, rhs = md["qrow"]
        s.addCons(ps.quicksum(x[i] * x[i] for i in idx) <= rhs)
    optima = []
    order = sorted(range(len(md["objectives"])), key=lambda k: -md["objectives"][k][3])
    for k in order:
        lin, con, quad, _, abstol, reltol = md["objectives"][k]
        e = con + ps.quicksum(a * v for a, v in zip(lin, x)) + \
            ps.quicksum(q * x[i] * x[j] for i, j, q in quad)
        t = s.addVar(lb=None, ub=None)
        s.addCons(t >= e if md["sense"] == 1 else t <= e)
        s.setObjective(t, "minimize" if md["sense"] == 1 else "maximize")
        s.optimize()
        if s.getStatus() != "optimal":
            return s.getStatus(), optima
        opt = value_of(md["objectives"][k], [s.getVal(v) for v in x])
        optima.append((k, opt))
        allowed = max(abstol, reltol * abs(opt))
        s.freeTransform()
        s.addCons(e <= opt + allowed if md["sense"] == 1 else e >= opt - allowed)
    return "optimal", optima


@pytest.mark.parametrize("seed", [1, 3, 5, 8, 13, 17, 21, 26, 30, 34, 43, 52])
def test_quadratic_objective_among_several_against_passes_by_scip(env, seed):
    """The quadratic objective's pass is a QP or MIQP, and the later passes
    hold it by a quadratic row: each objective ends within what its pass
    allows of the reference's optimum, the last one at it."""
    md = quadratic_model(seed)
    status, optima = scip_by_priority(md)
    m = hp.Model("quad", env=env)
    x = [m.addVar(lo, hi, vtype=t) for lo, hi, t in md["cols"]]
    for idx, val, lo, hi in md["rows"]:
        e = hp.quicksum(a * x[i] for i, a in zip(idx, val))
        m.addConstr(e >= lo)
        m.addConstr(e <= hi)
    if md["qrow"]:
        idx, rhs = md["qrow"]
        m.addQConstr(hp.quicksum(x[i] * x[i] for i in idx) <= rhs)
    lin, con, quad = md["objectives"][0][:3]
    m.setObjective(hp.quicksum(q * x[i] * x[j] for i, j, q in quad),
                   HVX.MINIMIZE if md["sense"] == 1 else HVX.MAXIMIZE)
    for k, (lin, con, _, priority, abstol, reltol) in enumerate(md["objectives"]):
        m.setObjectiveN(hp.quicksum(a * v for a, v in zip(lin, x)) + con, k, priority=priority,
                        abstol=abstol, reltol=reltol)
    m.optimize()
    if status != "optimal":
        assert m.Status != HVX.OPTIMAL
        return
    assert m.Status == HVX.OPTIMAL
    point = [v.X for v in x]
    for (lo, hi, t), v in zip(md["cols"], point):
        assert lo - 1e-6 <= v <= hi + 1e-6 and (t == "C" or abs(v - round(v)) <= 1e-5)
    for idx, val, lo, hi in md["rows"]:
        assert lo - 1e-6 <= sum(a * point[i] for i, a in zip(idx, val)) <= hi + 1e-6
    if md["qrow"]:
        idx, rhs = md["qrow"]
        assert sum(point[i] ** 2 for i in idx) <= rhs + 1e-5
    for n, (k, opt) in enumerate(optima):
        got = value_of(md["objectives"][k], point)
        allowed = max(md["objectives"][k][4], md["objectives"][k][5] * abs(opt))
        tol = 1e-4 * (1 + abs(opt))
        assert md["sense"] * (got - opt) <= allowed + tol
        if n == len(optima) - 1:
            assert got == pytest.approx(opt, abs=tol)
        m.Params.ObjNumber = k
        assert m.ObjNVal == pytest.approx(got, abs=1e-6)
    assert m.ObjVal == pytest.approx(value_of(md["objectives"][0], point), abs=1e-6)


@pytest.mark.parametrize("vtype", [HVX.CONTINUOUS, HVX.BINARY])
def test_later_pass_over_quadratic_rows_takes_its_own_objective(env, vtype):
    """Most output first, then the least x: the second pass moves x along
    the circle, in a MIP too (whose passes once kept the first objective
    in the continuous step of the approximation)."""
    m = hp.Model("circle", env=env)
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=4, name="y")
    b = m.addVar(lb=1, ub=1, vtype=vtype, name="b")
    m.addQConstr(x * x + y * y <= 4 + b)
    m.ModelSense = HVX.MAXIMIZE
    m.setObjectiveN(x + y, 0, priority=2, abstol=0.01)
    m.setObjectiveN(-x, 1, priority=1)
    m.optimize()
    # x + y = sqrt(10) - 0.01 on x^2 + y^2 = 5, x the smaller root.
    s = 10 ** 0.5 - 0.01
    best_x = (s - (10 - s * s) ** 0.5) / 2
    assert m.Status == HVX.OPTIMAL
    assert x.X == pytest.approx(best_x, abs=1e-4)
    assert x.X + y.X >= s - 1e-6 and x.X ** 2 + y.X ** 2 <= 5 + 1e-5


@pytest.mark.parametrize("priority", [1, 0, -1])
def test_unbounded_quadratic_objective_among_several(env, priority):
    """(x - y)^2 - x falls without end along x = y: the solve is unbounded,
    whichever pass holds the quadratic objective (it ended OPTIMAL at a far
    point of the cut loop's box)."""
    m = hp.Model("ray", env=env)
    x, y = (m.addVar(lb=-HVX.INFINITY) for _ in range(2))
    u = m.addVar(ub=4)
    m.setObjective((x - y) * (x - y) - x + u * u - u)
    m.setObjectiveN(u, 1, priority=priority)
    m.optimize()
    assert m.Status in (HVX.UNBOUNDED, HVX.INF_OR_UNBD)
    assert m.SolCount == 0


def test_quadratic_objective_with_negative_weight_is_refused(plants):
    """A weight below 0 turns the convex form concave in its pass."""
    m, x, y = plants
    m.setObjective(x * x)
    m.setObjectiveN(x, 0, priority=1, weight=-1.0)
    m.setObjectiveN(y, 1)
    with pytest.raises(HalvexError) as info:
        m.optimize()
    assert info.value.errno == HVX.ERROR_Q_NOT_PSD


# ---------------------------------------------------------------- stopping one pass

CB = HVX.Callback


@pytest.fixture
def knapsack2(env):
    """Most value first, then the fewest items; an empty knapsack as MIP start."""
    import random
    rng = random.Random(7)
    weights = [rng.randint(10, 60) for _ in range(30)]
    worth = [w + rng.randint(-5, 5) for w in weights]
    m = hp.Model("knap2", env=env)
    x = [m.addVar(vtype=HVX.BINARY) for _ in weights]
    cap = sum(weights) // 2
    m.addConstr(hp.quicksum(w * v for w, v in zip(weights, x)) <= cap)
    m.ModelSense = HVX.MAXIMIZE
    m.setObjectiveN(hp.quicksum(c * v for c, v in zip(worth, x)), 0, priority=1)
    m.setObjectiveN(-hp.quicksum(x), 1, priority=0)
    for v in x:
        v.Start = 0
    return m, x, weights, worth, cap


def test_stopped_mip_pass_bounds_the_next_by_its_best_solution(env, knapsack2):
    m, x, weights, worth, cap = knapsack2
    unstopped = hp.Model("plain", env=env)
    y = [unstopped.addVar(vtype=HVX.BINARY, obj=c) for c in worth]
    unstopped.addConstr(hp.quicksum(w * v for w, v in zip(weights, y)) <= cap)
    unstopped.ModelSense = HVX.MAXIMIZE
    unstopped.optimize()
    best_worth = unstopped.ObjVal
    passes = []

    def cb(model, where):
        if where == CB.MIPSOL and not passes:
            model.cbStopOneMultiObj(0)          # the first candidate: the empty start
            passes.append("stopped")
        elif where == CB.MULTIOBJ:
            sol = model.cbGetSolution(x)
            passes.append((model.cbGet(CB.MULTIOBJ_OBJCNT),
                           sum(c * v for c, v in zip(worth, sol)), sum(sol)))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert [p[0] for p in passes[1:]] == [1, 2]
    _, pass0_worth, pass0_items = passes[1]
    assert pass0_worth < best_worth - 0.5        # a solution short of the optimum
    worth_now, items = values(m)
    # Held to the stopped pass's best (unbounded, the second pass would
    # take no item at all), and no worse in the second objective.
    assert worth_now >= pass0_worth - 1e-6
    assert sum(v.X for v in x) == -items <= pass0_items


def test_mip_pass_stopped_before_its_search_leaves_the_next_unbounded(knapsack2):
    m, x, *_ = knapsack2

    def cb(model, where):
        if where == CB.POLLING and not hasattr(model, "_stopped"):
            model._stopped = True
            model.cbStopOneMultiObj(0)

    m.optimize(cb)
    # Only the fewest items count then: the empty knapsack.
    assert m.Status == HVX.OPTIMAL
    assert [v.X for v in x] == [0.0] * len(x)
    assert values(m) == [0.0, 0.0]


@pytest.mark.parametrize("at, objnum, status, xy, objvals", [
    # The first callback comes before pass 0 begins: it is skipped and the
    # second objective alone decides.
    pytest.param("first", 0, HVX.OPTIMAL, (2, 8), [28, 18], id="pass-0-before-it-begins"),
    # Between the passes the next one is current; stopping the last pass
    # leaves the solution of the one before it.
    pytest.param("multiobj-1", 1, HVX.INTERRUPTED, (8, 2), [22, 42], id="last-pass-between-passes"),
])
def test_lp_pass_stopped_from_a_callback(plants, at, objnum, status, xy, objvals):
    m, x, y = plants
    m.setObjectiveN(2 * x + 3 * y, 0, priority=2)
    m.setObjectiveN(5 * x + y, 1, priority=1)
    wheres = []

    def cb(model, where):
        wheres.append(where)
        due = len(wheres) == 1 if at == "first" else (
            where == CB.MULTIOBJ and model.cbGet(CB.MULTIOBJ_OBJCNT) == 1)
        if due:
            model.cbStopOneMultiObj(objnum)

    m.optimize(cb)
    assert m.Status == status
    assert (x.X, y.X) == pytest.approx(xy, abs=1e-5)
    assert values(m) == pytest.approx(objvals, abs=1e-5)
    assert wheres.count(CB.MULTIOBJ) == 2


@pytest.mark.parametrize("multi, at, objnum, errno", [
    pytest.param(False, "first", 0, HVX.ERROR_CALLBACK, id="single-objective"),
    pytest.param(True, "first", -1, HVX.ERROR_INVALID_ARGUMENT, id="negative"),
    pytest.param(True, "first", 1, HVX.ERROR_INVALID_ARGUMENT, id="not-the-current-pass"),
    pytest.param(True, "first", 2, HVX.ERROR_INVALID_ARGUMENT, id="no-such-pass"),
    pytest.param(True, "multiobj-1", 0, HVX.ERROR_INVALID_ARGUMENT, id="pass-already-done"),
    pytest.param(True, "multiobj-2", 1, HVX.ERROR_INVALID_ARGUMENT, id="every-pass-done"),
    pytest.param(True, "after", 0, HVX.ERROR_CALLBACK, id="after-the-solve"),
])
def test_stop_one_multiobj_refusals(plants, multi, at, objnum, errno):
    m, x, y = plants
    if multi:
        m.setObjectiveN(2 * x + 3 * y, 0, priority=2)
        m.setObjectiveN(5 * x + y, 1, priority=1)
    else:
        m.setObjective(2 * x + 3 * y)
    errors = []

    def attempt(model):
        try:
            model.cbStopOneMultiObj(objnum)
        except HalvexError as exc:
            errors.append((exc.errno, str(exc)))
        else:
            errors.append(None)

    def cb(model, where):
        if at == "first" and not errors:
            attempt(model)
        elif at.startswith("multiobj-") and where == CB.MULTIOBJ and \
                model.cbGet(CB.MULTIOBJ_OBJCNT) == int(at[-1]):
            attempt(model)

    m.optimize(cb)
    if at == "after":
        attempt(m)
    assert len(errors) == 1 and errors[0] is not None
    assert errors[0][0] == errno and errors[0][1]
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(22, abs=1e-5)
