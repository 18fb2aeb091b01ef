"""Single reads repeated over every element (`[v.X for v in xs]`) answer
exactly what the library answers, after every kind of change.

Such loops are served from one list read of the library once they have read
enough values since the last change; these tests first read each attribute
several times over all elements, so that any copy the binding keeps is
taken, then change the model, and compare every single read with the
engine's own read of the element (`getAttr`) and with the model's list read:
the same value, or the same refusal."""
import copy
import threading

import pytest

import callback_kit
import halvexpy as hp
from halvexpy import HVX, HalvexError

N = 40   # variables: every warm-up loop reads more values than a copy needs
WARM = 3   # loops over all elements before the change


def outcome(read):
    try:
        return read()
    except (AttributeError, HalvexError) as e:
        return (type(e).__name__, str(e))


def scalar(objs, name):
    return [outcome(lambda: getattr(o, name)) for o in objs]


def engine(objs, name):
    return [outcome(lambda: o.getAttr(name)) for o in objs]


def assert_fresh(m, objs, name):
    """Every single read equals the engine's read of that element and, when
    the model can answer them all, the model's list read."""
    got = scalar(objs, name)
    assert got == engine(objs, name), name
    if all(not isinstance(v, tuple) for v in got):
        assert got == m.getAttr(name, objs), name
    return got


def warm(objs, name):
    for _ in range(WARM):
        scalar(objs, name)


def lp(env):
    """max sum (j % 7 + 1) x_j over x_j <= 1 + j % 3, with rows coupling
    neighbours, so that values, duals and slacks differ by position."""
    m = hp.Model("fresh", env)
    xs = [m.addVar(ub=1 + j % 3, obj=-(j % 7 + 1), name="x%d" % j) for j in range(N)]
    cs = [m.addConstr(xs[j] + xs[j + 1] <= 2 + j % 2, name="c%d" % j) for j in range(N - 1)]
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m, xs, cs


# (what is read, the change, whether the values must differ afterwards)
def bound_then_update(m, xs, cs):
    xs[0].UB = 0.0
    m.update()


def bounds_then_optimize(m, xs, cs):
    m.setAttr("UB", xs[::2], [0.5] * len(xs[::2]))
    m.optimize()


def objective_then_optimize(m, xs, cs):
    m.setObjective(hp.quicksum(-(j % 5 + 1) * v for j, v in enumerate(xs)))
    m.optimize()


def reset(m, xs, cs):
    m.reset()


def reset_then_optimize(m, xs, cs):
    m.reset()
    xs[5].LB = 1.0
    m.optimize()


def add_variable_then_optimize(m, xs, cs):
    v = m.addVar(ub=1.0, obj=-50.0, name="extra")
    m.addConstr(v + xs[0] <= 1)
    m.optimize()


def remove_then_optimize(m, xs, cs):
    # Every later variable moves up one position.
    m.remove(xs[3])
    m.optimize()


def remove_then_update(m, xs, cs):
    m.remove(xs[3])
    m.update()


def remove_constraint_then_update(m, xs, cs):
    m.remove(cs[0])
    m.update()


def remove_constraint_then_optimize(m, xs, cs):
    m.remove(cs[0])
    m.optimize()


def rhs_then_optimize(m, xs, cs):
    cs[4].RHS = 0.5
    m.optimize()


def pending_lower_bound(m, xs, cs):
    # Queued until the next update: the library still reports the old bound.
    xs[1].LB = 0.25


def pending_then_update(m, xs, cs):
    xs[1].LB = 0.25
    m.update()


def coefficient_then_optimize(m, xs, cs):
    m.chgCoeff(cs[2], xs[2], 3.0)
    m.optimize()


def new_env_parameter_then_optimize(m, xs, cs):
    m.setParam("Method", 0)
    m.optimize()


def dispose(m, xs, cs):
    m.dispose()


CHANGES = [bound_then_update, bounds_then_optimize, objective_then_optimize, reset,
           reset_then_optimize, add_variable_then_optimize, remove_then_optimize,
           remove_then_update, remove_constraint_then_update, remove_constraint_then_optimize, rhs_then_optimize, pending_lower_bound,
           pending_then_update, coefficient_then_optimize, new_env_parameter_then_optimize,
           dispose]


@pytest.mark.parametrize("change", CHANGES, ids=lambda f: f.__name__)
@pytest.mark.parametrize("kind, name", [("var", "X"), ("var", "RC"), ("var", "LB"), ("var", "UB"),
                                        ("var", "Obj"), ("constr", "Pi"), ("constr", "Slack"),
                                        ("constr", "RHS")])
def test_single_reads_after_a_change(env, change, kind, name):
    m, xs, cs = lp(env)
    objs = xs if kind == "var" else cs
    assert_fresh(m, objs, name)
    warm(objs, name)
    change(m, xs, cs)
    after = assert_fresh(m, objs, name)
    # And again, now that the loops since the change may have been copied.
    warm(objs, name)
    assert scalar(objs, name) == after
    if change is not dispose:
        every = m.getVars() if kind == "var" else m.getConstrs()
        assert_fresh(m, every, name)


def test_changed_values_are_seen(env):
    """The cases above compare with the library; this one pins values that
    must move, so that a stale copy cannot agree by accident."""
    m, xs, cs = lp(env)
    warm(xs, "X")
    warm(xs, "UB")
    assert [v.X for v in xs] != [0.5] * N
    m.setAttr("UB", xs, [0.5] * N)
    assert [v.UB for v in xs] == [1 + j % 3 for j in range(N)]   # not yet applied
    m.update()
    assert [v.UB for v in xs] == [0.5] * N
    with pytest.raises(AttributeError, match="no solution"):
        [v.X for v in xs]
    m.optimize()
    assert [v.X for v in xs] == [0.5] * N


def test_model_never_solved_refuses_every_read(env):
    m = hp.Model("unsolved", env)
    xs = [m.addVar(ub=1.0, obj=-1.0) for _ in range(N)]
    m.update()
    for _ in range(WARM):
        got = assert_fresh(m, xs, "X")
        assert all(isinstance(v, tuple) and v[0] == "AttributeError" for v in got)
    m.optimize()
    assert assert_fresh(m, xs, "X") == [1.0] * N


def test_reads_of_an_early_numbered_variable(env):
    m, xs, cs = lp(env)
    warm(xs, "X")
    m.Params.UpdateMode = 1
    v = m.addVar(ub=1.0)   # numbered at once, beyond the library's count
    assert outcome(lambda: v.X) == outcome(lambda: v.getAttr("X"))
    assert_fresh(m, xs, "X")


def test_copy_of_a_handle_reads_as_the_handle(env):
    m, xs, cs = lp(env)
    twins = [copy.copy(v) for v in xs]
    warm(xs, "X")
    assert scalar(twins, "X") == scalar(xs, "X")
    m.dispose()
    # The copies keep the freed model's capsule: refused, not read from a copy.
    got = scalar(twins, "X")
    assert got == engine(twins, "X")
    assert all(isinstance(v, tuple) for v in got)


def knapsack(env):
    m = hp.Model("pool", env)
    xs = [m.addVar(vtype=HVX.BINARY, obj=-(3 + j % 11), name="b%d" % j) for j in range(N)]
    m.addConstr(hp.quicksum((2 + j % 9) * v for j, v in enumerate(xs)) <= 60)
    return m, xs


def test_solution_number_selects_the_values_read(env):
    m = callback_kit.knapsack(env)
    xs = m._x

    def offer_empty_knapsacks(model, where):
        # Each offered solution is kept besides the search's own.
        if where == HVX.Callback.MIPNODE:
            model.cbSetSolution(xs, [0.0] * len(xs))

    m.optimize(offer_empty_knapsacks)
    assert m.SolCount >= 2
    pools = []
    for k in range(m.SolCount):
        warm(xs, "Xn")
        if k % 2:
            m.Params.SolutionNumber = k
        else:
            m.setParam("SolutionNumber", k)
        pools.append(assert_fresh(m, xs, "Xn"))
    assert pools[0] == [v.X for v in xs]
    assert len({tuple(p) for p in pools}) >= 2
    m.Params.SolutionNumber = m.SolCount   # out of range: refused
    got = assert_fresh(m, xs, "Xn")
    assert all(isinstance(v, tuple) for v in got)


def test_objective_number_selects_the_coefficients_read(env):
    m, xs, cs = lp(env)
    m.NumObj = 3
    for k in range(3):
        m.Params.ObjNumber = k
        m.setAttr("ObjN", xs, [float(k * 100 + j) for j in range(N)])
    m.update()
    seen = []
    for k in (0, 1, 2, 1):
        warm(xs, "ObjN")
        m.Params.ObjNumber = k
        seen.append(assert_fresh(m, xs, "ObjN"))
    assert seen[1] == [100.0 + j for j in range(N)] == seen[3]
    assert seen[2] == [200.0 + j for j in range(N)]


def test_scenario_number_selects_the_values_read(env):
    m, xs, cs = lp(env)
    j = next(j for j, v in enumerate(xs) if v.X > 0)
    base = xs[j].X
    m.NumScenarios = 2
    m.Params.ScenarioNumber = 1
    xs[j].ScenNUB = 0.0
    m.optimize()
    for k in (0, 1, 0):
        warm(xs, "ScenNX")
        m.Params.ScenarioNumber = k
        got = assert_fresh(m, xs, "ScenNX")
        assert got[j] == (base if k == 0 else 0.0)


def test_reads_inside_a_callback(env):
    m, xs = knapsack(env)
    m.optimize()
    warm(xs, "X")
    seen = []

    def cb(model, where):
        if where == HVX.Callback.MIPSOL or where == HVX.Callback.MIP:
            seen.append((scalar(xs, "X"), engine(xs, "X")))

    m.setObjective(hp.quicksum(-(1 + j % 4) * v for j, v in enumerate(xs)))
    m.optimize(cb)
    assert seen
    for got, expected in seen:
        assert got == expected
    assert_fresh(m, xs, "X")


def test_reads_from_another_thread_during_a_solve(env):
    m, xs = knapsack(env)
    m.optimize()
    warm(xs, "X")
    seen = []
    started = threading.Event()

    def cb(model, where):
        if not started.is_set():
            started.set()
            t = threading.Thread(target=lambda: seen.append((scalar(xs, "X"),
                                                             engine(xs, "X"))))
            # The reading thread runs while this one has the lock; the library
            # answers it as a call from another thread during the solve.
            t.start()
            t.join()

    m.optimize(cb)
    assert seen and seen[0][0] == seen[0][1]


def test_instance_and_class_entries_still_come_first(env):
    m, xs, cs = lp(env)
    warm(xs, "X")
    v = xs[7]
    library = v.getAttr("X")
    object.__setattr__(v, "X", "own entry")   # the generic store, as a subclass could
    assert v.X == "own entry" and xs[8].X == xs[8].getAttr("X")
    object.__delattr__(v, "X")
    assert v.X == library
    hp.Var.X = property(lambda self: "class entry")
    try:
        assert [w.X for w in xs[:3]] == ["class entry"] * 3
    finally:
        del hp.Var.X
    assert assert_fresh(m, xs, "X")[7] == library
    vars(xs[9])["X"] = "in the dictionary"
    assert xs[9].X == "in the dictionary" and xs[10].X == xs[10].getAttr("X")

