"""What a solve leaves beyond its one solution: the bound of a search stopped
without a solution, the solution pool, the result file, and a definite
verdict for a MIP whose relaxation is unbounded.  Pools are checked against
enumeration of every integer point of the model."""
import itertools
import json
import random
import subprocess
import sys
import textwrap

import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError

INF = HVX.INFINITY
TOL = 1e-6


def noop(model, where):
    pass


# ---------------------------------------------------------------- the bound of a stopped search

def split_model(env, n=30, rows=4, seed=3):
    """Equality rows over binaries with costs: the root LP gives a bound
    long before a search finds a point, if there is one at all."""
    rnd = random.Random(seed)
    m = hp.Model("split", env)
    x = m.addVars(n, vtype="B")
    for _ in range(rows):
        a = [rnd.randint(0, 99) for _ in range(n)]
        m.addConstr(hp.quicksum(a[j] * x[j] for j in range(n)) == sum(a) // 2)
    m.setObjective(hp.quicksum(rnd.randint(1, 20) * x[j] for j in range(n)))
    return m


@pytest.mark.parametrize("callback", [None, noop], ids=["highs", "cbc"])
def test_search_stopped_before_any_solution_reports_its_bound(env, callback):
    m = split_model(env)
    relaxed = m.relax()
    relaxed.optimize()
    assert relaxed.Status == HVX.OPTIMAL
    m.Params.NodeLimit = 1
    m.Params.Heuristics = 0
    m.optimize(callback)
    assert m.Status == HVX.NODE_LIMIT and m.SolCount == 0
    # A bound of a minimisation: at least the relaxation's optimum, finite.
    assert relaxed.ObjVal - TOL <= m.ObjBound < INF
    assert m.ObjBoundC == m.ObjBound
    assert m.MIPGap >= INF   # infinite
    with pytest.raises(AttributeError, match="no solution available"):
        m.ObjVal


def test_infeasible_search_has_no_bound(env):
    m = hp.Model("odd", env)
    x = m.addVars(3, vtype="B")
    m.addConstr(x[0] + x[1] + x[2] >= 4)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE
    for name in ("ObjBound", "ObjBoundC", "MIPGap"):
        with pytest.raises(AttributeError, match="no solution available"):
            getattr(m, name)


# ---------------------------------------------------------------- the solution pool

def enumerate_points(domains, feasible, objective, sense):
    """Every integer point of the box with its objective, best first."""
    points = [p for p in itertools.product(*domains) if feasible(p)]
    points.sort(key=lambda p: sense * objective(p))
    return [(p, objective(p)) for p in points]


def read_pool(m, xs):
    pool = []
    for k in range(m.SolCount):
        m.Params.SolutionNumber = k
        pool.append((tuple(round(v.Xn) for v in xs), m.PoolObjVal, [v.Xn for v in xs]))
    m.Params.SolutionNumber = 0
    return pool


def check_pool(pool, expected, count, within=None):
    """The pool holds `count` distinct points of the model, best first, with
    the objectives of the `count` best points of `expected` (within the
    allowed objective, when given)."""
    feasible = dict(expected)
    ranked = [z for _, z in expected if within is None or within(z)]
    assert len(pool) == min(count, len(ranked))
    assert len({p for p, _, _ in pool}) == len(pool)
    for point, z, raw in pool:
        assert point in feasible
        assert all(abs(v - round(v)) <= 1e-5 for v in raw)
        assert z == pytest.approx(feasible[point], abs=1e-6)
    assert [z for _, z, _ in pool] == pytest.approx(ranked[:len(pool)], abs=1e-6)


def binaries(env, n=4, limit=2, sense=HVX.MAXIMIZE, costs=None):
    m = hp.Model("bin", env)
    x = [m.addVar(vtype="B") for _ in range(n)]
    costs = costs or [1] * n
    m.addConstr(hp.quicksum(x) <= limit)
    m.setObjective(hp.quicksum(c * v for c, v in zip(costs, x)), sense)
    expected = enumerate_points([(0, 1)] * n, lambda p: sum(p) <= limit,
                                lambda p: sum(c * v for c, v in zip(costs, p)), sense)
    return m, x, expected


@pytest.mark.parametrize("callback", [None, noop], ids=["highs", "cbc"])
@pytest.mark.parametrize("solutions,gap,gap_abs,count", [
    (6, INF, INF, 6),        # the six optima of 4 binaries with sum <= 2
    (10, INF, INF, 10),      # six optima, then four points of one
    (20, INF, INF, 11),      # every point there is
    (20, 0.0, INF, 6),       # no gap: the optima only
    (20, INF, 1.5, 10),      # within 1.5 of the optimum: sum >= 1
    (20, 0.5, INF, 10),      # within half the optimum
], ids=["optima", "ten", "all", "gap0", "gapabs", "gaprel"])
def test_pool_of_binaries_holds_the_best_points(env, callback, solutions, gap, gap_abs, count):
    m, x, expected = binaries(env)
    m.Params.PoolSearchMode = 2
    m.Params.PoolSolutions = solutions
    m.Params.PoolGap = gap
    m.Params.PoolGapAbs = gap_abs
    m.optimize(callback)
    assert m.Status == HVX.OPTIMAL
    best = expected[0][1]
    allowed = min(gap_abs, gap * abs(best))
    pool = read_pool(m, x)
    check_pool(pool, expected, count, lambda z: z >= best - allowed - 1e-9)
    assert m.ObjVal == pytest.approx(best) and [v.X for v in x] == pool[0][2]
    # No point outside the pool is better than PoolObjBound.
    outside = [z for p, z in expected if p not in {q for q, _, _ in pool}]
    if outside:
        assert max(outside) <= m.PoolObjBound + 1e-6


@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize("mode", [1, 2])
def test_pool_of_general_integers_against_enumeration(env, sense, mode):
    """Integers inside their bounds are excluded as well as those at a
    bound; a continuous column follows the integer part of each point."""
    m = hp.Model("ints", env)
    x = m.addVar(lb=-2, ub=3, vtype="I")
    y = m.addVar(lb=0, ub=4, vtype="I")
    w = m.addVar(lb=0, ub=1, vtype="B")
    c = m.addVar(lb=0, ub=10)   # c = 0.5 (x + y) at its best for min, its bound for max
    m.addConstr(x + y + 2 * w <= 5)
    m.addConstr(x - y >= -3)
    m.addConstr(2 * c >= x + y)
    m.setObjective(3 * x - 2 * y + 4 * w + c, sense)

    def feasible(p):
        return p[0] + p[1] + 2 * p[2] <= 5 and p[0] - p[1] >= -3

    def best_c(p):   # the continuous column at its best for the integers p
        return 0.5 * max(0, p[0] + p[1]) if sense == HVX.MINIMIZE else 10.0

    def objective(p):
        return 3 * p[0] - 2 * p[1] + 4 * p[2] + best_c(p)

    expected = enumerate_points([range(-2, 4), range(0, 5), (0, 1)], feasible, objective, sense)
    m.Params.PoolSearchMode = mode
    m.Params.PoolSolutions = 12
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    pool = read_pool(m, [x, y, w])
    if mode == 2:
        check_pool(pool, expected, 12)
    else:
        # More good points, not necessarily the best ones: distinct model
        # points, best first, the first optimal.
        points = dict(expected)
        assert len(pool) == 12 and len({p for p, _, _ in pool}) == 12
        assert pool[0][1] == pytest.approx(expected[0][1])
        for point, z, _ in pool:
            assert z == pytest.approx(points[point])
        assert sorted((z for _, z, _ in pool), key=lambda z: sense * z) == [z for _, z, _ in pool]
    # Each point's continuous part is the best for its integers.
    for k, (point, z, _) in enumerate(pool):
        m.Params.SolutionNumber = k
        assert c.Xn == pytest.approx(best_c(point), abs=1e-6)


def test_pool_mode_0_keeps_one_solution_and_what_the_pool_refuses(env):
    m, x, expected = binaries(env)
    m.optimize()
    assert m.PoolObjBound == pytest.approx(m.ObjBound)
    m.Params.SolutionNumber = 0
    assert m.PoolObjVal == pytest.approx(expected[0][1])

    # Semi-continuous variables: solutions that differ in them alone cannot
    # be told apart by exclusions over the integer variables.
    s = hp.Model("semi", env)
    z = s.addVar(lb=2, ub=5, vtype=HVX.SEMICONT)
    b = s.addVar(vtype="B")
    s.addConstr(z + b >= 1)
    s.setObjective(z + b)
    s.Params.PoolSearchMode = 2
    with pytest.raises(HalvexError) as info:
        s.optimize()
    assert info.value.errno == HVX.ERROR_NOT_SUPPORTED and "semi-continuous" in str(info.value)


def check_any_pool(pool, expected, count, mode):
    """Mode 2: the `count` best points (check_pool); mode 1: `count`
    distinct points of the model, best first, the first of them optimal."""
    if mode == 2:
        return check_pool(pool, expected, count)
    points = dict(expected)
    assert len(pool) == count and len({p for p, _, _ in pool}) == count
    assert pool[0][1] == pytest.approx(expected[0][1], abs=1e-6)
    for point, z, raw in pool:
        assert all(abs(v - round(v)) <= 1e-5 for v in raw)
        assert z == pytest.approx(points[point], abs=1e-6)
    assert [z for _, z, _ in pool] == sorted(z for _, z, _ in pool)


INT = {"vtype": HVX.INTEGER, "lb": -INF}


def free_above(m):
    """x >= -3.5 by a row, y in [x, x + 2]: both integers, without a finite
    bound above, which not even the rows give."""
    x, y = m.addVar(**INT), m.addVar(**INT)
    m.addConstr(x >= -3.5)
    m.addConstr(y >= x)
    m.addConstr(y <= x + 2)
    m.setObjective(x + 0.1 * y)
    return [x, y], lambda p: p[0] >= -3.5 and p[0] <= p[1] <= p[0] + 2, \
        lambda p: p[0] + 0.1 * p[1]


def boxed_by_rows(m):
    """Free integers that the rows keep within [-3, 3]."""
    x, y, w = m.addVar(**INT), m.addVar(**INT), m.addVar(vtype="B")
    m.addConstr(x + y <= 3)
    m.addConstr(x + y >= -3)
    m.addConstr(x - y <= 3)
    m.addConstr(x - y >= -3)
    m.setObjective(2 * x - y + 3 * w)
    return [x, y, w], lambda p: abs(p[0] + p[1]) <= 3 and abs(p[0] - p[1]) <= 3, \
        lambda p: 2 * p[0] - p[1] + 3 * p[2]


def quadratic_free(m):
    """A convex quadratic objective over free integers one apart at most:
    solved by outer approximation."""
    x, y = m.addVar(**INT), m.addVar(**INT)
    m.addConstr(x - y <= 1)
    m.addConstr(x - y >= -1)
    m.setObjective((x - 0.3) * (x - 0.3) + 0.5 * (y - 1.2) * (y - 1.2))
    return [x, y], lambda p: abs(p[0] - p[1]) <= 1, \
        lambda p: (p[0] - 0.3) ** 2 + 0.5 * (p[1] - 1.2) ** 2


def quadratic_row(m):
    """Integers within a disc, a linear objective: outer approximation."""
    x, y, w = m.addVar(-3, 3, vtype="I"), m.addVar(-3, 3, vtype="I"), m.addVar(vtype="B")
    m.addQConstr(x * x + y * y + 2 * w <= 6)
    m.setObjective(-x - 2 * y + w, HVX.MINIMIZE)
    return [x, y, w], lambda p: p[0] ** 2 + p[1] ** 2 + 2 * p[2] <= 6, \
        lambda p: -p[0] - 2 * p[1] + p[2]


def quadratic_objective(m):
    """Binaries and a bounded integer under a convex quadratic objective."""
    x = [m.addVar(vtype="B") for _ in range(3)] + [m.addVar(0, 3, vtype="I")]
    m.addConstr(x[0] + x[1] + x[2] + x[3] >= 2)
    m.setObjective((x[0] - 0.6) * (x[0] - 0.6) + x[1] * x[1] + x[2] + (x[3] - 1.4) * (x[3] - 1.4)
                   + 0.5 * x[1] * x[3])
    return x, lambda p: sum(p) >= 2, \
        lambda p: (p[0] - 0.6) ** 2 + p[1] + p[2] + (p[3] - 1.4) ** 2 + 0.5 * p[1] * p[3]


def continuous_square(m):
    """Binaries beside a continuous column under a convex square: the
    continuous rest of each point is its best, y = 0.8 where b0 lets it."""
    b = [m.addVar(vtype="B") for _ in range(4)]
    y = m.addVar(ub=1)
    m.addConstr(y <= 0.5 + 0.5 * b[0])
    m.addConstr(b[0] + b[1] + b[2] + b[3] >= 2)
    m.setObjective((y - 0.8) * (y - 0.8) + 0.3 * b[0] + b[1] + 0.5 * b[2] + 0.2 * b[3])
    return b, lambda p: sum(p) >= 2, \
        lambda p: (0.0 if p[0] else 0.09) + 0.3 * p[0] + p[1] + 0.5 * p[2] + 0.2 * p[3]


DOMAINS = {free_above: [range(-3, 9)] * 2, boxed_by_rows: [range(-4, 5)] * 2 + [(0, 1)],
           quadratic_free: [range(-8, 9)] * 2, quadratic_row: [range(-3, 4)] * 2 + [(0, 1)],
           quadratic_objective: [(0, 1)] * 3 + [range(4)], continuous_square: [(0, 1)] * 4}


@pytest.mark.parametrize("mode", [1, 2])
@pytest.mark.parametrize("make", list(DOMAINS), ids=lambda f: f.__name__)
def test_pool_of_free_integers_and_of_outer_approximation_against_enumeration(env, make, mode):
    """Integers without a finite bound strictly inside are excluded too (by
    an SOS1 set where no row bounds them), and models solved by outer
    approximation fill the pool as well; the box enumerated holds every
    point better than the ones asked for."""
    m = hp.Model(make.__name__, env)
    xs, feasible, objective = make(m)
    expected = enumerate_points(DOMAINS[make], feasible, objective, HVX.MINIMIZE)
    m.Params.PoolSearchMode = mode
    m.Params.PoolSolutions = 7
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    pool = read_pool(m, xs)
    check_any_pool(pool, expected, 7, mode)
    assert m.ObjVal == pytest.approx(expected[0][1], abs=1e-6)


POOL_STOP = textwrap.dedent("""
    import json, sys, threading
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("many", env)
    x = m.addVars(40, vtype="B")
    m.addConstr(x.sum() <= 20)
    m.setObjective(hp.quicksum((j % 7 + 1) * x[j] for j in range(40)), -1)
    m.Params.PoolSearchMode = int(sys.argv[1])
    m.Params.PoolSolutions = 2000000000
    if sys.argv[2] == "time":
        m.Params.TimeLimit = 1.0
    else:
        threading.Timer(1.0, m.terminate).start()
    m.optimize()
    pool = []
    for k in range(m.SolCount):
        m.Params.SolutionNumber = k
        pool.append([round(v.Xn) for v in x.values()])
    print(json.dumps({"status": m.Status, "obj": m.ObjVal, "pool": pool}))
""")


@pytest.mark.parametrize("mode", [1, 2])
@pytest.mark.parametrize("stop,status", [("time", HVX.TIME_LIMIT), ("terminate", HVX.INTERRUPTED)])
def test_a_stop_ends_the_pool_search_with_the_points_found(mode, stop, status):
    """Far more points than a second finds: the time limit or terminate()
    ends the pool search, which keeps distinct points of the model."""
    out = subprocess.run([sys.executable, "-c", POOL_STOP, str(mode), stop], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout)
    assert res["status"] == status
    pool = res["pool"]
    assert len(pool) >= 1 and len({tuple(p) for p in pool}) == len(pool)
    assert all(sum(p) <= 20 for p in pool)
    assert res["obj"] == sum(j % 7 + 1 for j in sorted(range(40), key=lambda j: -(j % 7))[:20])


# ---------------------------------------------------------------- the result file

def small_mip(env):
    m = hp.Model("small", env)
    x = m.addVar(ub=3, vtype="I", name="x")
    y = m.addVar(ub=2.5, name="y")
    m.addConstr(x + 2 * y <= 6, name="cap")
    m.setObjective(2 * x + y, HVX.MAXIMIZE)
    m.update()
    return m


def small_lp(env):
    m = hp.Model("small", env)
    x = m.addVar(ub=3, name="x")
    y = m.addVar(ub=2.5, name="y")
    m.addConstr(x + 2 * y <= 6, name="cap")
    m.setObjective(2 * x + y, HVX.MAXIMIZE)
    m.update()
    return m


@pytest.mark.parametrize("name", ["out.sol", "out.sol.gz", "out.json", "out.mps", "out.lp.gz",
                                  "out.bas", "out.prm"])
def test_result_file_is_written_after_each_optimize(env, tmp_path, name):
    m = small_lp(env) if name == "out.bas" else small_mip(env)
    path = tmp_path / name
    m.Params.ResultFile = str(path)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    optimum = m.ObjVal
    assert path.exists()
    kind = name.split(".")[1]
    if kind in ("mps", "lp"):
        back = hp.read(str(path), env)
        back.optimize()
        assert back.ObjVal == pytest.approx(optimum)
    elif kind == "json":
        assert json.loads(path.read_text())["SolutionInfo"]["ObjVal"] == pytest.approx(optimum)
    elif kind == "prm":
        assert str(path) in path.read_text()   # ResultFile itself is a non-default setting
    else:
        # A solution or basis file reads back into a fresh copy.
        fresh = small_lp(env) if kind == "bas" else small_mip(env)
        fresh.read(str(path))
        fresh.update()
        if kind == "sol":
            assert [v.Start for v in fresh.getVars()] == pytest.approx([v.X for v in m.getVars()])
        else:   # the optimal basis: nothing left to pivot
            fresh.optimize()
            assert fresh.IterCount == 0
    # The next optimize writes it anew, after a change.
    path.unlink()
    m.getVars()[1].UB = 1.0
    m.optimize()
    assert path.exists()
    if kind == "json":
        assert json.loads(path.read_text())["SolutionInfo"]["ObjVal"] == pytest.approx(m.ObjVal)
        assert m.ObjVal != pytest.approx(optimum)


@pytest.mark.log
def test_result_file_without_a_solution_and_refused_settings(env, tmp_path, capsys):
    m = small_mip(env)
    m.addConstr(m.getVars()[0] >= 4)
    m.Params.ResultFile = str(tmp_path / "none.sol")
    m.Params.LogToConsole = 1
    m.optimize()   # what the solve did not leave is said in the log
    assert m.Status == HVX.INFEASIBLE
    assert not (tmp_path / "none.sol").exists()
    assert "none.sol not written" in capsys.readouterr().out

    m = small_mip(env)
    m.Params.ResultFile = str(tmp_path / "out.xyz")
    with pytest.raises(HalvexError) as info:
        m.optimize()
    assert info.value.errno == HVX.ERROR_INVALID_ARGUMENT and "out.xyz" in str(info.value)
    assert m.Status == HVX.LOADED   # refused before solving

    # Files of incumbents that cannot be written fail the call once the
    # solve is over; its results stand.
    m.Params.ResultFile = ""
    m.Params.SolFiles = str(tmp_path / "missing" / "inc")
    with pytest.raises(HalvexError) as info:
        m.optimize()
    assert info.value.errno == HVX.ERROR_FILE_WRITE and "SolFiles" in str(info.value)
    assert "missing" in str(info.value)
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(7.5)


# ---------------------------------------------------------------- files of incumbents

def read_sol(path):
    """The objective line and the values of a solution file."""
    lines = path.read_text().splitlines()
    assert lines[0].startswith("# Objective value = ")
    values = dict(line.split() for line in lines[1:])
    return float(lines[0].split("=")[1]), {k: float(v) for k, v in values.items()}


def knapsack_for_files(env, quadratic=False, second=False):
    """Binaries under one capacity, most value first: a search that meets
    several incumbents; with a small concave term (outer approximation),
    or a second objective of fewer items."""
    m = hp.Model("files", env)
    n = 30
    weight = [(7 * j) % 11 + 3 for j in range(n)]
    worth = [(5 * j) % 13 + 2 for j in range(n)]
    x = [m.addVar(vtype="B", name=f"x{j}") for j in range(n)]
    m.addConstr(hp.quicksum(w * v for w, v in zip(weight, x)) <= 60)
    value = hp.quicksum(c * v for c, v in zip(worth, x))

    def objective(p):
        return sum(c * p[f"x{j}"] for j, c in enumerate(worth)) - \
            (0.05 * sum(p[f"x{j}"] ** 2 for j in range(n)) + 0.01 * p["x0"] * p["x1"]
             if quadratic else 0)

    if quadratic:
        value -= 0.05 * hp.quicksum(v * v for v in x) + 0.01 * x[0] * x[1]
    m.setObjective(value, HVX.MAXIMIZE)
    if second:
        m.setObjectiveN(hp.quicksum(c * v for c, v in zip(worth, x)), 0, priority=2, abstol=3)
        m.setObjectiveN(-hp.quicksum(x), 1, priority=1)

    def feasible(p):
        return sum(w * p[f"x{j}"] for j, w in enumerate(weight)) <= 60 + 1e-6 and \
            all(abs(v - round(v)) <= 1e-5 for v in p.values())
    return m, objective, feasible


@pytest.mark.parametrize("path", ["highs", "cbc", "cuts", "passes"])
def test_sol_files_hold_each_new_incumbent(env, tmp_path, path):
    """<SolFiles>_<n>.sol for the n-th new incumbent, in the solution file's
    format: every point a solution of the model, its objective line the
    objective there, each better than the one before within a search, the
    last one the optimum."""
    m, objective, feasible = knapsack_for_files(env, quadratic=path == "cuts",
                                                second=path == "passes")
    m.Params.SolFiles = str(tmp_path / "inc")
    m.optimize((lambda model, where: None) if path == "cbc" else None)
    assert m.Status == HVX.OPTIMAL
    files = sorted(tmp_path.glob("inc_*.sol"), key=lambda f: int(f.stem.split("_")[1]))
    assert [f.name for f in files] == [f"inc_{k}.sol" for k in range(len(files))]
    assert len(files) >= 2
    found = [read_sol(f) for f in files]
    for obj, point in found:
        assert set(point) == {v.VarName for v in m.getVars()}
        assert feasible(point)
        assert obj == pytest.approx(objective(point), abs=1e-9)
    if path != "passes":
        assert all(b[0] > a[0] for a, b in zip(found, found[1:]))
    assert found[-1][0] == pytest.approx(m.ObjVal, abs=1e-6)
    if path == "cbc":
        assert len(found) == m.SolCount
    # A file reads back into the model as a start.
    m.read(str(files[-1]))
    m.update()
    assert [v.Start for v in m.getVars()] == pytest.approx([found[-1][1][v.VarName]
                                                             for v in m.getVars()])


# ---------------------------------------------------------------- a definite verdict

def halves(env, feasible):
    """x integer with 2x = 1 (no integer point) or 2x = 2, beside a free z
    that the relaxation lets rise without end."""
    m = hp.Model("halves", env)
    x = m.addVar(ub=4, vtype="I")
    z = m.addVar(lb=-INF)
    m.addConstr(2 * x == (2 if feasible else 1))
    m.addConstr(z - x >= 0)
    m.setObjective(z, HVX.MAXIMIZE)
    return m


@pytest.mark.parametrize("callback", [None, noop], ids=["highs", "cbc"])
@pytest.mark.parametrize("setting", [("DualReductions", 0), ("InfUnbdInfo", 1)],
                         ids=["dualreductions0", "infunbdinfo1"])
@pytest.mark.parametrize("presolve", [-1, 0], ids=["presolve", "nopresolve"])
@pytest.mark.parametrize("feasible,status", [(False, HVX.INFEASIBLE), (True, HVX.UNBOUNDED)],
                         ids=["infeasible", "unbounded"])
def test_definite_verdict_for_a_mip_with_unbounded_relaxation(env, callback, setting, presolve,
                                                              feasible, status):
    m = halves(env, feasible)
    m.setParam(*setting)
    m.Params.Presolve = presolve
    m.optimize(callback)
    assert m.Status == status
    assert m.SolCount == 0
