"""Re-solving a model after changes gives what solving it from scratch gives,
whatever the change: the solver's kept state never leaks a stale model."""
import os
import random
import time

import pytest

import halvexpy as hp
from halvexpy import HVX


@pytest.fixture
def lp(env):
    """A small covering LP: min sum c x, x_i + x_{i+1} >= r_i, 0 <= x <= 10."""
    rnd = random.Random(7)
    m = hp.Model("lp", env)
    x = [m.addVar(ub=10, obj=1 + rnd.random(), name=f"x{i}") for i in range(8)]
    rows = [m.addConstr(x[i] + x[(i + 1) % 8] >= 1 + rnd.random(), name=f"r{i}")
            for i in range(8)]
    m.optimize()
    yield m, x, rows
    m.dispose()


def from_scratch(m):
    c = m.copy()
    c.optimize()
    out = (c.Status, c.ObjVal if c.SolCount else None)
    c.dispose()
    return out


def check_same(m):
    m.optimize()
    status, obj = from_scratch(m)
    assert m.Status == status
    if obj is not None:
        assert m.ObjVal == pytest.approx(obj, rel=1e-9, abs=1e-9)
        # the point reported is a solution of the changed model
        assert all(v.LB - 1e-6 <= v.X <= v.UB + 1e-6 for v in m.getVars())
        assert all(c.Slack * (1 if c.Sense == "<" else -1) >= -1e-6 or c.Sense == "="
                   for c in m.getConstrs())


def add_row(m, x, rows):
    m.addConstr(x[0] + 2 * x[3] >= 5)


def add_column(m, x, rows):
    m.addVar(obj=0.1, column=hp.Column([1.0, 1.0, 1.0], [rows[0], rows[1], rows[2]]))


def add_column_and_coefficient(m, x, rows):
    add_column(m, x, rows)
    m.chgCoeff(rows[4], x[4], 2.5)


def add_column_and_row(m, x, rows):
    y = m.addVar(obj=0.5)
    m.addConstr(y + x[5] >= 3)


def remove_row(m, x, rows):
    m.remove(rows[2])


def remove_column(m, x, rows):
    m.remove(x[4])


def to_mip(m, x, rows):
    x[1].VType = "I"
    x[1].LB = 1.5


def general_constraint(m, x, rows):
    y = m.addVar(ub=10, obj=1.0)
    m.addGenConstrMax(y, [x[0], x[1]], 1.5)


def quadratic(m, x, rows):
    m.setObjective(x[0] * x[0] + hp.quicksum(x))


def quadratic_row(m, x, rows):
    m.addQConstr(x[0] * x[0] + x[1] * x[1] <= 0.5)


def every_row_removed(m, x, rows):
    for r in rows:
        m.remove(r)
    x[1].LB = 0.5


def several_bounds_and_costs(m, x, rows):
    x[1].UB, x[4].UB, x[7].LB = 0.25, 0.5, 0.75
    x[0].Obj, x[3].Obj = 5.0, 0.25
    rows[1].RHS, rows[6].RHS = 1.75, 0.25


@pytest.mark.parametrize("change", [
    pytest.param(lambda m, x, r: setattr(x[2], "UB", 0.0), id="upper-bound"),
    pytest.param(lambda m, x, r: setattr(x[2], "LB", 3.0), id="lower-bound"),
    pytest.param(lambda m, x, r: setattr(x[5], "Obj", -1.0), id="cost-unbounded-then-back"),
    pytest.param(lambda m, x, r: setattr(r[3], "RHS", 4.0), id="right-side"),
    pytest.param(lambda m, x, r: setattr(r[3], "Sense", "<"), id="row-sense"),
    pytest.param(lambda m, x, r: m.chgCoeff(r[0], x[0], 3.0), id="coefficient"),
    pytest.param(lambda m, x, r: m.chgCoeff(r[0], x[3], 2.0), id="new-coefficient"),
    pytest.param(lambda m, x, r: m.chgCoeff(r[0], x[0], 0.0), id="dropped-coefficient"),
    pytest.param(lambda m, x, r: setattr(m, "ModelSense", HVX.MAXIMIZE), id="sense"),
    pytest.param(lambda m, x, r: setattr(m, "ObjCon", 2.5), id="offset"),
    pytest.param(lambda m, x, r: setattr(x[0], "UB", -1.0), id="infeasible"),
    pytest.param(add_row, id="add-row"),
    pytest.param(add_column, id="add-column"),
    pytest.param(add_column_and_row, id="add-column-and-row"),
    pytest.param(add_column_and_coefficient, id="add-column-and-coefficient"),
    pytest.param(remove_row, id="remove-row"),
    pytest.param(remove_column, id="remove-column"),
    pytest.param(to_mip, id="to-mip"),
    pytest.param(quadratic, id="quadratic"),
    pytest.param(general_constraint, id="general-constraint"),
    pytest.param(quadratic_row, id="quadratic-row"),
    pytest.param(every_row_removed, id="every-row-removed"),
    pytest.param(several_bounds_and_costs, id="several-bounds-and-costs"),
])
def test_resolve_after_change_matches_solve_from_scratch(lp, change):
    m, x, rows = lp
    change(m, x, rows)
    check_same(m)
    # a second round on top of the first, then the change undone in part
    x[6].UB = 0.5
    check_same(m)
    x[6].UB = 10.0
    x[5].Obj = 1.0
    check_same(m)


def test_resolve_loop_and_reset(lp):
    m, x, rows = lp
    rnd = random.Random(3)
    for k in range(30):
        x[rnd.randrange(8)].UB = rnd.choice([0.0, 0.5, 1.0, 10.0])
        rows[rnd.randrange(8)].RHS = rnd.choice([0.5, 1.0, 1.5])
        check_same(m)
    m.reset()
    check_same(m)
    assert m.IterCount >= 0


def test_unchanged_resolve_repeats_the_answer(lp):
    m = lp[0]
    first = (m.ObjVal, m.getAttr("X"))
    m.optimize()
    assert (m.ObjVal, m.getAttr("X")) == first


@pytest.mark.parametrize("name, objective", [
    pytest.param("afiro", -464.75314286, id="afiro"),
    pytest.param("adlittle", 225494.96316, id="adlittle"),
    pytest.param("etamacro", -755.71523330, id="etamacro"),
    pytest.param("stair", -251.26695119, id="stair"),
    pytest.param("flugpl", 1201500, id="flugpl-mip"),
])
def test_instance_back_at_its_optimum_after_changes(env, instances, name, objective):
    m = hp.read(os.path.join(instances, f"{name}.mps"), env)
    m.optimize()
    rnd = random.Random(11)
    saved = [(v, v.LB, v.UB, v.Obj) for v in rnd.sample(m.getVars(), 6)]
    for v, lb, ub, obj in saved:
        v.UB = min(ub, v.X + 1.0)
        v.Obj = obj * 1.5 + 0.1
        check_same(m)
    for v, lb, ub, obj in saved:
        v.UB, v.Obj = ub, obj
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(objective, rel=1e-6)


def test_thread_counts_change_between_solves(env):
    models = []
    for name in ["a", "b"]:
        m = hp.Model(name, env)
        x = [m.addVar(obj=1) for _ in range(4)]
        m.addConstr(hp.quicksum(x) >= 2)
        models.append((m, x))
    for k, threads in enumerate([1, 4, 0, 2, 1, 0]):
        for m, x in models:
            m.Params.Threads = threads if m.ModelName == "a" else (threads + 1) % 3
            x[k % 4].UB = 1.5 + k
            m.optimize()
            assert (m.Status, m.ObjVal) == (HVX.OPTIMAL, 2.0)
    for m, _ in models:
        m.dispose()


def test_default_thread_resolves_on_several_threads(env):
    # Re-solves at the default thread count on the main thread and on others,
    # between solves at set counts, each give the fresh solve's optimum.
    import threading

    def model(name):
        m = hp.Model(name, env)
        x = [m.addVar(ub=3, obj=1 + k) for k in range(4)]
        m.addConstr(x[0] + x[1] >= 2)
        m.addConstr(x[2] + x[3] + x[0] >= 1)
        return m, x

    main, xm = model("main")
    other, xo = model("other")
    failures = []

    def solve(m, x, k, threads):
        m.Params.Threads = threads
        x[0].UB = 0.5 * (k % 3)
        m.optimize()
        got = (m.Status, m.ObjVal)
        want = from_scratch(m)
        if got[0] != want[0] or abs(got[1] - want[1]) > 1e-9:
            failures.append((m.ModelName, k, threads, got, want))

    for k, threads in enumerate([0, 0, 2, 0, 1, 0, 0]):
        solve(main, xm, k, threads)
        t = threading.Thread(target=solve, args=(other, xo, k, 0))
        t.start()
        t.join()
        solve(other, xo, k, threads)
    assert failures == []
    main.dispose()
    other.dispose()


def test_time_limit_counts_each_solve_alone(lp):
    # The solver's clocks must start afresh for every solve: re-solves whose
    # times add up to well beyond the limit each run on their own clock.  A
    # solve may reach the limit by itself (a loaded or sanitized run can
    # take that long), but then its own call lasted the limit; one stopped
    # by the time of the solves before it returns at once.
    m, x, rows = lp
    limit = 0.05
    m.Params.TimeLimit = limit
    spent, solves = 0.0, 0
    while spent < 3 * limit and solves < 20000:
        x[solves % 8].UB = 1.0 + (solves % 5) * 0.5
        began = time.perf_counter()
        m.optimize()
        took = time.perf_counter() - began
        assert m.Status in (HVX.OPTIMAL, HVX.TIME_LIMIT)
        if m.Status == HVX.TIME_LIMIT:
            assert took >= limit / 2, (solves, took)
        spent += m.Runtime
        solves += 1
    assert spent >= 3 * limit


def test_random_edits_with_removals_match_solve_from_scratch(env):
    rnd = random.Random(5)
    m = hp.Model("edits", env)
    xs = [m.addVar(ub=5, obj=1 + rnd.random()) for _ in range(10)]
    rows = [m.addConstr(xs[i] + xs[(i + 3) % 10] >= 1) for i in range(10)]
    m.optimize()
    for _ in range(40):
        for _ in range(rnd.randint(1, 3)):
            op = rnd.randrange(6)
            if op == 0 and len(xs) > 3:
                m.remove(xs.pop(rnd.randrange(len(xs))))
            elif op == 1 and len(rows) > 3:
                m.remove(rows.pop(rnd.randrange(len(rows))))
            elif op == 2:
                picked = rnd.sample(rows, min(2, len(rows)))
                xs.append(m.addVar(ub=5, obj=rnd.random(),
                                   column=hp.Column([1.0] * len(picked), picked)))
            elif op == 3:
                a, b = rnd.sample(xs, 2)
                rows.append(m.addConstr(a + 2 * b >= rnd.random() * 3))
            elif op == 4:
                rnd.choice(xs).UB = rnd.choice([0.5, 2.0, 5.0])
            else:
                m.chgCoeff(rnd.choice(rows), rnd.choice(xs), rnd.choice([0.0, 0.5, 3.0]))
        check_same(m)
    m.dispose()


SA_COLUMNS = ["SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp"]
SA_ROWS = ["SARHSLow", "SARHSUp"]


def ranges(m):
    return ([v for a in SA_COLUMNS for v in m.getAttr(a, m.getVars())]
            + [v for a in SA_ROWS for v in m.getAttr(a, m.getConstrs())])


def test_sensitivity_ranges_of_a_resolve_match_solve_from_scratch(lp):
    m, x, rows = lp
    ranges(m)
    x[2].UB = 0.5
    rows[4].RHS = 2.5
    m.optimize()
    c = m.copy()
    c.optimize()
    got, want = ranges(m), ranges(c)
    c.dispose()
    assert got == pytest.approx(want, rel=1e-9, abs=1e-9)
    assert x[0].SAObjLow == got[0]   # single reads agree with list reads


def _unbounded_lp(m):
    x0 = m.addVar(lb=-2, ub=5)
    x1 = m.addVar(lb=-HVX.INFINITY)
    x2 = m.addVar(lb=1, ub=10)
    m.addConstr(-2 * x0 - 2 * x2 <= 0)
    m.addConstr(3 * x2 - 2 * x0 >= 10)
    m.addConstr(3 * x2 + 2 * x0 + x1 <= 1)
    m.setObjective(2 * x0 + 2 * x1 + 2 * x2)   # x1 falls for ever
    return lambda: None


def _infeasible_under_a_cutoff(m):
    x = m.addVars(3, ub=5)
    m.addConstr(x[0] + x[1] + x[2] >= 2)
    m.setObjective(x[0] + 2 * x[1] + 3 * x[2])
    m.Params.Cutoff = 1
    m.optimize()
    assert m.Status == HVX.CUTOFF   # the optimum 2 is worse than 1

    def no_point():
        x[0].UB = x[1].UB = 0
        x[2].UB = 1
    return no_point


@pytest.mark.parametrize("build, status", [
    pytest.param(_unbounded_lp, HVX.UNBOUNDED, id="unbounded"),
    pytest.param(_infeasible_under_a_cutoff, HVX.INFEASIBLE, id="infeasible-with-cutoff"),
])
def test_resolve_from_the_kept_basis_reaches_the_verdict_of_a_fresh_solve(env, build, status):
    m = hp.Model("v", env)
    change = build(m)
    m.optimize()
    change()
    for _ in range(2):   # the second from the basis the first left
        m.optimize()
        assert m.Status == status
    m.update()
    fresh = m.copy()
    fresh.optimize()
    assert fresh.Status == status
