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

    # An integer without a finite bound, at a value strictly inside its
    # bounds, cannot be excluded by a row: refused, not answered wrongly.
    f = hp.Model("free", env)
    z = f.addVar(lb=-INF, vtype="I")
    f.addConstr(z >= -3.5)
    f.setObjective(z + 0.0)
    f.Params.PoolSearchMode = 2
    with pytest.raises(HalvexError) as info:
        f.optimize()
    assert info.value.errno == HVX.ERROR_NOT_SUPPORTED
    assert "finite bounds" in str(info.value)

    # Models solved by outer approximation are refused before they are
    # solved: its incumbents come from the model's own rows.
    # (A quadratic over binaries alone is linear for the solve: a continuous square.)
    q = hp.Model("quad", env)
    b = q.addVars(3, vtype="B")
    y = q.addVar(ub=1)
    q.addConstr(b.sum() >= 1)
    q.setObjective((y - 0.6) * (y - 0.6) + b[1] * b[1] + b[2])
    q.Params.PoolSearchMode = 1
    with pytest.raises(HalvexError) as info:
        q.optimize()
    assert info.value.errno == HVX.ERROR_NOT_SUPPORTED and "solution pool" in str(info.value)
    assert q.Status == HVX.LOADED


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

    m.Params.ResultFile = ""
    m.Params.SolFiles = str(tmp_path / "inc")
    with pytest.raises(HalvexError) as info:
        m.optimize()
    assert info.value.errno == HVX.ERROR_NOT_SUPPORTED and "SolFiles" in str(info.value)
    assert m.Status == HVX.LOADED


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
