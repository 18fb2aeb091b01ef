"""MIP solves with a callback: node relaxations, incumbent candidates, cuts,
lazy constraints, injected solutions, termination, and the callback-time
methods' refusals."""
import itertools
import json
import math
import pathlib
import random
import re
import subprocess
import sys
import threading
import time

import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError

from callback_kit import knapsack, knapsack_best
from conftest import instances_dir

CB = HVX.Callback
INF = HVX.INFINITY


# ---------------------------------------------------------------- models

def knapsack_lp(m):
    """The LP relaxation's optimal point (greedy by value per weight)."""
    cap = sum(m._weights) // 2
    order = sorted(range(len(m._weights)), key=lambda i: -m._values[i] / m._weights[i])
    x = [0.0] * len(m._weights)
    for i in order:
        take = min(1.0, cap / m._weights[i])
        x[i] = take
        cap -= take * m._weights[i]
        if cap <= 0:
            break
    return x


def tsp(env, n, seed):
    rng = random.Random(seed)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    dist = {(i, j): math.dist(pts[i], pts[j]) for i in range(n) for j in range(i + 1, n)}
    m = hp.Model("tsp", env=env)
    x = m.addVars(dist.keys(), obj=dist, vtype=HVX.BINARY, name="e")
    for i in range(n):
        m.addConstr(x.sum(i, "*") + x.sum("*", i) == 2)
    m._x, m._n = x, n
    return m, dist


def components(values, n, tol):
    """The vertex sets of the graph of edges with a value above tol."""
    adj = {i: [] for i in range(n)}
    for (i, j), v in values.items():
        if v > tol:
            adj[i].append(j)
            adj[j].append(i)
    left, parts = set(range(n)), []
    while left:
        start = left.pop()
        part, stack = [start], [start]
        while stack:
            for k in adj[stack.pop()]:
                if k in left:
                    left.remove(k)
                    part.append(k)
                    stack.append(k)
        parts.append(part)
    return parts


def subtour_constraint(model, part):
    x = model._x
    return hp.quicksum(x[min(i, j), max(i, j)] for i, j in itertools.combinations(part, 2)) \
        <= len(part) - 1


def lazy_subtours(model, where):
    if where == CB.MIPSOL:
        parts = components(model.cbGetSolution(model._x), model._n, 0.5)
        if len(parts) > 1:
            for part in parts:
                model.cbLazy(subtour_constraint(model, part))


def tour_length_brute_force(dist, n):
    def d(i, j):
        return dist[min(i, j), max(i, j)]
    return min(sum(d(a, b) for a, b in zip((0,) + p, p + (0,)))
               for p in itertools.permutations(range(1, n)) if p[0] < p[-1])


# ---------------------------------------------------------------- lazy constraints and cuts

@pytest.mark.parametrize("seed", [1, 2, 3])
def test_tsp_with_lazy_subtours_at_mipsol_matches_brute_force(env, seed):
    m, dist = tsp(env, 7, seed)
    m.optimize(lazy_subtours)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(tour_length_brute_force(dist, 7))
    chosen = {k: v.X for k, v in m._x.items()}
    assert len(components(chosen, 7, 0.5)) == 1


def test_lazy_rows_survive_the_restarts_of_the_search(env):
    # 70 cities whose search CBC would restart on fewer columns after fixing
    # by reduced costs; the optimal tour is known from another solver.
    m, _ = tsp(env, 70, 2)
    m.optimize(lazy_subtours)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(6.796776679840, abs=1e-6)
    values = {e: v.X for e, v in m._x.items()}
    assert len(components(values, 70, 0.5)) == 1


# The shortest tours of tsp(n, seed), from SCIP (PySCIPOpt) by row
# generation: solve, add the subtours of the solution as rows, repeat.
# Kept as numbers, since that takes longer than the searches tested here.
SHORTEST_TOUR = {(100, 0): 7.65652012997821, (70, 6): 6.798651316023772}


def test_each_solution_of_a_search_in_rounds_counts_once(env):
    # The search of these 70 cities runs in many rounds, each starting from
    # the best tour of the one before.
    m, dist = tsp(env, 70, 2)
    counts = []

    def cb(model, where):
        lazy_subtours(model, where)
        if where == CB.MIP:
            counts.append(model.cbGet(CB.MIP_SOLCNT))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL and m.SolCount >= 2
    tours, objs = set(), []
    for k in range(m.SolCount):
        m.Params.SolutionNumber = k
        values = {e: v.Xn for e, v in m._x.items()}
        assert len(components(values, 70, 0.5)) == 1
        assert sum(values.values()) == pytest.approx(70)
        assert m.PoolObjVal == pytest.approx(sum(dist[e] * v for e, v in values.items()))
        tours.add(frozenset(e for e, v in values.items() if v > 0.5))
        objs.append(m.PoolObjVal)
    assert len(tours) == m.SolCount
    assert objs == sorted(objs) and objs[0] == pytest.approx(m.ObjVal)
    assert max(counts) <= m.SolCount


@pytest.mark.parametrize("n, seed, sense", [(70, 6, HVX.MINIMIZE), (70, 6, HVX.MAXIMIZE),
                                           (100, 0, HVX.MINIMIZE)])
def test_searches_restarted_by_cbc_end_with_the_proven_optimum(env, n, seed, sense):
    # Once a tour is kept, CBC would fix most edges by reduced cost and
    # restart on the others; these searches used to end there, SUBOPTIMAL,
    # 1% to 3% above the shortest tour.  As a maximisation of a constant
    # less the length, the same tour.
    m, _ = tsp(env, n, seed)
    m.Params.TimeLimit = 120
    if sense == HVX.MAXIMIZE:
        m.update()
        m.setObjective(10 - m.getObjective(), HVX.MAXIMIZE)
    m.optimize(lazy_subtours)
    best = SHORTEST_TOUR[n, seed]
    assert m.Status == HVX.OPTIMAL
    expected = best if sense == HVX.MINIMIZE else 10 - best
    assert m.ObjVal == pytest.approx(expected, abs=1e-6)
    assert abs(m.ObjBound - m.ObjVal) <= 1e-4 * abs(m.ObjVal) + 1e-6
    assert len(components({e: v.X for e, v in m._x.items()}, n, 0.5)) == 1


def rows_model(env, seed, with_hidden_rows):
    """120 binaries and 5 integers in [0, 5] with random costs, twelve
    random <= rows, and twelve more either as rows or returned apart."""
    rng = random.Random(seed)
    sense = rng.choice([HVX.MINIMIZE, HVX.MAXIMIZE])
    m = hp.Model(env=env)
    xs = [m.addVar(vtype=HVX.BINARY, obj=rng.uniform(-1, 1)) for _ in range(120)]
    xs += [m.addVar(vtype=HVX.INTEGER, ub=5, obj=rng.uniform(-1, 1)) for _ in range(5)]
    m.ModelSense = sense
    rows = []
    for _ in range(24):
        idx = rng.sample(range(len(xs)), rng.randint(5, 25))
        rows.append(([(rng.randint(1, 9), i) for i in idx], rng.randint(5, 4 * len(idx))))
    for terms, rhs in rows[:12] + (rows[12:] if with_hidden_rows else []):
        m.addConstr(hp.quicksum(c * xs[i] for c, i in terms) <= rhs)
    return m, xs, rows[12:]


def solve_rows_lazily(env, seed, time_limit):
    """rows_model with its second twelve rows given by cbLazy at MIPSOL."""
    m, xs, hidden = rows_model(env, seed, False)

    def cb(model, where):
        if where == CB.MIPSOL:
            values = model.cbGetSolution(xs)
            for terms, rhs in hidden:
                if sum(c * values[i] for c, i in terms) > rhs + 1e-6:
                    model.cbLazy(hp.quicksum(c * xs[i] for c, i in terms) <= rhs)

    m.Params.TimeLimit = time_limit
    m.optimize(cb)
    return m


def solve_tsp_lazily(env, seed, time_limit):
    """100 cities with subtour rows given lazily."""
    m, _ = tsp(env, 100, seed)
    m.Params.TimeLimit = time_limit
    m.optimize(lazy_subtours)
    return m


@pytest.mark.parametrize("seed", [4, 9, 11])
def test_rows_given_lazily_give_the_optimum_of_the_whole_model(env, seed):
    # Searches (one minimisation, two maximisations) that CBC would restart
    # once it holds a point; they used to end SUBOPTIMAL, 0.2% to 0.7% from
    # the optimum.
    m = solve_rows_lazily(env, seed, 60)
    whole, _, _ = rows_model(env, seed, True)
    whole.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(whole.ObjVal, abs=1e-6)


HANG_CHILD = """
import json, sys
sys.path.insert(0, {tests!r})
import halvexpy as hp
import test_callbacks_mip as t
env = hp.Env(params={{"OutputFlag": 0}})
m = t.{solve}(env, {seed}, {time_limit})
whole = None
if {whole}:
    w, _, _ = t.rows_model(env, {seed}, True)
    w.optimize()
    whole = w.ObjVal
print(json.dumps([m.Status, m.ObjVal if m.SolCount else None, whole]))
"""


@pytest.mark.parametrize("solve, seed, time_limit, status", [
    # CBC used to restart this search on the columns its reduced costs left
    # free, and the feasibility pump of the restarted search ran for minutes
    # past the limit; the whole search takes well under a second.
    ("solve_rows_lazily", 13, 20, HVX.OPTIMAL),
    # Stopped by the limit in the middle of the search (about 10 s to solve).
    ("solve_tsp_lazily", 2, 1, HVX.TIME_LIMIT),
])
def test_searches_with_lazy_rows_end_by_their_time_limit(solve, seed, time_limit, status):
    tests = str(pathlib.Path(__file__).parent)
    whole = solve == "solve_rows_lazily"
    code = HANG_CHILD.format(tests=tests, solve=solve, seed=seed, time_limit=time_limit,
                             whole=whole)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=time_limit + 90)
    assert out.returncode == 0, out.stderr
    got, objval, best = json.loads(out.stdout.strip().splitlines()[-1])
    assert got == status
    if whole:
        assert objval == pytest.approx(best, abs=1e-6)


def test_bound_of_a_search_stopped_while_edges_are_fixed_by_reduced_cost_holds(env):
    # Past 600 nodes this search runs on the edges left free by fixing.
    m, _ = tsp(env, 100, 0)
    m.Params.NodeLimit = 1000
    m.optimize(lazy_subtours)
    assert m.Status == HVX.NODE_LIMIT and m.SolCount >= 1
    best = SHORTEST_TOUR[100, 0]
    assert m.ObjBound <= best + 1e-6 <= m.ObjVal + 2e-6
    assert len(components({e: v.X for e, v in m._x.items()}, 100, 0.5)) == 1


@pytest.mark.parametrize("lo, hi", [(0, 5e5), (-1e6, 1e6), (0, 1e7), (-INF, 10)])
def test_integer_with_a_far_bound_reaches_a_small_improvement(env, lo, hi):
    """min -7x + 2.45t, 5.7197x - t <= 4.00758, t >= 0, x integer: x = 1,
    t = 1.71212 gives -2.805306 (x = 0 gives 0; further out t grows 5.7197 a
    unit).  A far bound of x once set the step by which CBC's incumbents
    must improve above 2.8: x = 0 was called optimal."""
    m = hp.Model("step", env)
    x = m.addVar(lb=lo, ub=hi, vtype=HVX.INTEGER)
    t = m.addVar()
    m.addConstr(5.7197 * x - t <= 4.00758)
    m.setObjective(-7 * x + 2.45 * t)
    m.optimize(lambda model, where: None)
    assert m.Status == HVX.OPTIMAL
    assert (x.X, t.X) == (pytest.approx(1.0), pytest.approx(1.71212, abs=1e-6))
    assert m.ObjVal == pytest.approx(-7 + 2.45 * 1.71212, abs=1e-6)


@pytest.mark.parametrize("seed", [4, 5])
def test_tsp_with_fractional_separation_at_mipnode(env, seed):
    lazy_only, _ = tsp(env, 16, seed)
    lazy_only.optimize(lazy_subtours)
    m, dist = tsp(env, 16, seed)
    separated = []

    def cb(model, where):
        if where == CB.MIPNODE and model.cbGet(CB.MIPNODE_STATUS) == HVX.OPTIMAL:
            parts = components(model.cbGetNodeRel(model._x), model._n, 1e-6)
            if len(parts) > 1:
                separated.append(len(parts))
                for part in parts:
                    model.cbCut(subtour_constraint(model, part))
        lazy_subtours(model, where)

    m.optimize(cb)
    assert separated
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(lazy_only.ObjVal)
    assert len(components({k: v.X for k, v in m._x.items()}, 16, 0.5)) == 1


def test_user_cut_tightens_the_node_relaxation(env):
    # max x + y + z with 2x + 2y + 2z <= 3: the LP gives 1.5, the cut
    # x + y + z <= 1 brings the node LP down to 1.
    m = hp.Model(env=env)
    x = [m.addVar(vtype=HVX.BINARY, obj=1) for _ in range(3)]
    m.addConstr(2 * x[0] + 2 * x[1] + 2 * x[2] <= 3)
    m.ModelSense = HVX.MAXIMIZE
    relaxations = []

    def cb(model, where):
        if where == CB.MIPNODE and model.cbGet(CB.MIPNODE_STATUS) == HVX.OPTIMAL:
            rel = model.cbGetNodeRel(x)
            relaxations.append(sum(rel))
            if sum(rel) > 1 + 1e-6:
                model.cbCut(x[0] + x[1] + x[2], HVX.LESS_EQUAL, 1)

    m.optimize(cb)
    assert relaxations[0] == pytest.approx(1.5)
    assert relaxations[1] == pytest.approx(1.0)
    assert m.ObjVal == pytest.approx(1.0)


def test_lazy_constraint_rejects_candidates_that_violate_it(env):
    m = knapsack(env)
    x = m._x
    found = []

    def cb(model, where):
        if where == CB.MIPSOL:
            sol = model.cbGetSolution(x)
            found.append(sol[0] + sol[1])
            if sol[0] + sol[1] > 1.5:
                model.cbLazy(x[0] + x[1] <= 1)

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert x[0].X + x[1].X <= 1 + 1e-6
    check = knapsack(env)
    check.addConstr(check._x[0] + check._x[1] <= 1)
    check.optimize()
    assert m.ObjVal == pytest.approx(check.ObjVal)


@pytest.mark.parametrize("add", [
    pytest.param(lambda m, x, y: m.cbLazy(x + y <= 1), id="tempconstr"),
    pytest.param(lambda m, x, y: m.cbLazy(x + y, HVX.LESS_EQUAL, 1), id="sides"),
    pytest.param(lambda m, x, y: m.cbLazy(x + y + 2, "<=", 3), id="constant-and-long-sense"),
    pytest.param(lambda m, x, y: m.cbLazy(x, HVX.LESS_EQUAL, 1 - y), id="variables-on-the-right"),
    pytest.param(lambda m, x, y: m.cbLazy(x + y <= 1, HVX.GREATER_EQUAL, 100), id="tempconstr-ignores-extras"),
])
def test_lazy_constraint_forms(env, add):
    m = hp.Model(env=env)
    x = m.addVar(vtype=HVX.BINARY, obj=1)
    y = m.addVar(vtype=HVX.BINARY, obj=1)
    m.ModelSense = HVX.MAXIMIZE

    def cb(model, where):
        if where == CB.MIPSOL:
            add(model, x, y)

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(1.0)


@pytest.mark.parametrize("method", ["cbCut", "cbLazy"])
@pytest.mark.parametrize("sense, error, text", [
    pytest.param(None, TypeError, "'NoneType' object is not subscriptable", id="none"),
    pytest.param("", IndexError, "string index out of range", id="empty"),
    pytest.param(b"<", TypeError, None, id="bytes"),
])
def test_sense_that_is_not_a_string_is_refused_as_python_does(env, method, sense, error, text):
    m = knapsack(env)
    caught = []

    def cb(model, where):
        if where == CB.MIPNODE and not caught:
            try:
                getattr(model, method)(model._x[0] + model._x[1], sense, 1)
            except Exception as exc:   # noqa: BLE001 - the type is what is checked
                caught.append(exc)

    m.optimize(cb)
    assert len(caught) == 1 and type(caught[0]) is error
    if text is not None:
        assert str(caught[0]) == text


def removed_var(m):
    """A binary added to `m` and removed again by the updates."""
    gone = m.addVar(vtype=HVX.BINARY)
    m.update()
    m.remove(gone)
    m.update()
    return gone


def test_foreign_or_removed_variable_in_a_lazy_constraint_is_refused(env):
    m = knapsack(env)
    other = hp.Model(env=env)
    foreign = other.addVar()
    other.update()
    gone = removed_var(m)
    errors = []

    def cb(model, where):
        if where == CB.MIPSOL and not errors:
            for v in (foreign, gone):
                try:
                    model.cbLazy(model._x[0] + v <= 1)
                except HalvexError as exc:
                    errors.append((exc.errno, str(exc)))

    m.optimize(cb)
    assert errors == [(0, "Variable not in model")] * 2


# ---------------------------------------------------------------- queries

def test_node_relaxation_at_the_root_is_the_lp_relaxation(env):
    m = knapsack(env)
    root = []

    def cb(model, where):
        if where == CB.MIPNODE and not root:
            root.append((model.cbGet(CB.MIPNODE_NODCNT), model.cbGetNodeRel(model._x)))

    m.optimize(cb)
    nodes, rel = root[0]
    assert nodes == 0
    assert rel == pytest.approx(knapsack_lp(m), abs=1e-6)


def test_cbget_answers_from_the_running_solve(env):
    m = knapsack(env)
    m.optimize()                                    # a previous solve with solutions
    seen = {}

    def cb(model, where):
        if where == CB.MIPNODE and "first" not in seen:
            seen["first"] = (model.cbGet(CB.MIPNODE_OBJBST), model.cbGet(CB.MIPNODE_SOLCNT))
        if where == CB.MIPSOL:
            seen.setdefault("sols", []).append(
                (model.cbGet(CB.MIPSOL_SOLCNT), model.cbGet(CB.MIPSOL_OBJ)))
        if where == CB.MESSAGE:
            seen.setdefault("messages", []).append(model.cbGet(CB.MSG_STRING))
        if where == CB.MIP:
            seen["mip"] = (model.cbGet(CB.MIP_OBJBST), model.cbGet(CB.MIP_OBJBND),
                           model.cbGet(CB.MIP_SOLCNT), model.cbGet(CB.RUNTIME))
            seen["iterations"] = model.cbGet(CB.MIP_ITRCNT)

    m.optimize(cb)
    assert seen["first"] == (-1e100, 0)             # nothing found yet in this solve
    assert seen["sols"][0][0] == 0
    assert all(isinstance(s, str) for s in seen["messages"])
    best, bound, count, runtime = seen["mip"]       # the last MIP callback: the end
    assert best == pytest.approx(m.ObjVal) and bound == pytest.approx(m.ObjVal)
    assert isinstance(count, int) and count >= 1
    assert isinstance(runtime, float)
    assert seen["iterations"] > 0                   # the node LPs' simplex iterations


def test_open_nodes_are_read_from_the_search(env):
    m, _ = tsp(env, 70, 1)
    left = []

    def cb(model, where):
        lazy_subtours(model, where)
        if where == CB.MIP:
            left.append(model.cbGet(CB.MIP_NODLFT))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert max(left) >= 1 and min(left) >= 0


def multi_knapsack(env, n, rows, seed):
    """A 0/1 knapsack with several capacity rows: CBC's search over it
    processes most of its nodes in dives that show no node LP."""
    rng = random.Random(seed)
    m = hp.Model("knaps", env=env)
    x = [m.addVar(vtype=HVX.BINARY, obj=rng.randint(50, 150)) for _ in range(n)]
    for _ in range(rows):
        w = [rng.randint(20, 120) for _ in range(n)]
        m.addConstr(hp.quicksum(a * v for a, v in zip(w, x)) <= sum(w) // 2)
    m.ModelSense = HVX.MAXIMIZE
    m._x = x
    return m


SEARCHES = [
    pytest.param(lambda env: multi_knapsack(env, 40, 3, 3), None, id="knapsack-dives"),
    pytest.param(lambda env: tsp(env, 70, 2)[0], lazy_subtours, id="tsp-in-rounds"),
]


@pytest.mark.parametrize("make, rows", SEARCHES)
def test_counts_of_the_search_never_go_back_and_agree(env, tmp_path, make, rows):
    log = tmp_path / "search.log"
    m = make(env)
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.Params.OutputFlag = 1
    nodes, iters, left = [], [], []

    def cb(model, where):
        if rows:
            rows(model, where)
        if where == CB.MIP:
            nodes.append(model.cbGet(CB.MIP_NODCNT))
            iters.append(model.cbGet(CB.MIP_ITRCNT))
            left.append(model.cbGet(CB.MIP_NODLFT))
        elif where == CB.MIPNODE:
            nodes.append(model.cbGet(CB.MIPNODE_NODCNT))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL
    assert nodes == sorted(nodes) and iters == sorted(iters)
    assert (nodes[-1], iters[-1], left[-1]) == (m.NodeCount, m.IterCount, 0)
    assert iters[-1] > iters[0] and min(left) >= 0
    text = log.read_text()
    explored = re.search(r"Explored (\d+) nodes \((\d+) simplex iterations\)", text)
    assert (float(explored[1]), float(explored[2])) == (m.NodeCount, m.IterCount)
    table = [float(line.split()[0]) for line in text.splitlines() if re.match(r"^ +\d+  ", line)]
    assert table == sorted(table) and table[-1] == m.NodeCount


@pytest.mark.parametrize("make, rows", SEARCHES)
def test_branching_variable_is_the_column_branched_on(env, make, rows):
    m = make(env)
    branched = []

    def cb(model, where):
        if rows:
            rows(model, where)
        if where == CB.MIPNODE:
            j = model.cbGet(CB.MIPNODE_BRVAR)
            v = model.getVars()[j] if j >= 0 else None
            branched.append((j, model.cbGetNodeRel(v) if v is not None else None))

    m.optimize(cb)
    assert branched[0] == (-1, None)                # the root: no branch led there
    assert all(-1 <= j < m.NumVars for j, _ in branched)
    # A branch on a binary column fixes it: the node LP holds it at 0 or 1.
    values = [x for j, x in branched if j >= 0]
    assert values and all(x in (0.0, 1.0) for x in values)


def test_vector_reads_are_cached_within_one_callback(env):
    m = knapsack(env)
    shapes = []

    def cb(model, where):
        if where == CB.MIPSOL and not shapes:
            x = model._x
            whole = model.cbGetSolution(x)
            assert model._callback._sol is not None
            shapes.append((model.cbGetSolution(x[3]), whole[3]))
            shapes.append(model.cbGetSolution([]))
            td = model.cbGetSolution(hp.tupledict({("a", 1): x[0], ("b", 2): x[1]}))
            shapes.append((type(td).__name__, list(td.keys()), list(td.values())))
            shapes.append(whole[:2])

    m.optimize(cb)
    (single, from_list), empty, (kind, keys, values), first_two = shapes
    assert single == from_list
    assert empty == []
    assert (kind, keys, values) == ("tupledict", [("a", 1), ("b", 2)], first_two)
    assert m._callback._sol is None                 # cleared when the function returned


def test_removed_variable_is_not_read_from_the_end_of_the_vector(env):
    m = knapsack(env)
    gone = removed_var(m)
    errors = []

    def cb(model, where):
        if where == CB.MIPSOL and not errors:
            with pytest.raises(HalvexError) as info:
                model.cbGetSolution(gone)
            errors.append((info.value.errno, str(info.value)))

    m.optimize(cb)
    assert errors == [(0, "Variable not in model")]


def test_cbget_refuses_array_items_and_unknown_codes(env):
    m = knapsack(env)
    outcomes = []

    def cb(model, where):
        if where == CB.MIPSOL and not outcomes:
            for what in (CB.MIPSOL_SOL, 12345, CB.MIPNODE_OBJBST):
                try:
                    model.cbGet(what)
                except HalvexError as exc:
                    outcomes.append((exc.errno, str(exc)))

    m.optimize(cb)
    array, unknown, wrong_where = outcomes
    assert array == (0, "Array data requested from cbGet()")
    assert unknown[0] == HVX.ERROR_INVALID_ARGUMENT
    assert wrong_where == (HVX.ERROR_CALLBACK, "Callback error")


def copied_knapsack(env):
    original = knapsack(env)
    original.optimize()
    return original.copy()


def read_flugpl(env):
    return hp.read(str(pathlib.Path(instances_dir()) / "flugpl.mps"), env=env)


@pytest.mark.parametrize("make, at", [
    pytest.param(copied_knapsack, CB.MIPSOL, id="copied-model"),
    pytest.param(read_flugpl, CB.MIPNODE, id="model-read-from-a-file",
                 marks=pytest.mark.skipif(instances_dir() is None,
                                          reason="the shared instances are not available")),
])
def test_getvars_inside_a_callback(env, unraisable, make, at):
    m = make(env)
    counts = []

    def cb(model, where):
        if where == at:
            counts.append(len(model.getVars()))

    m.optimize(cb)
    assert counts and set(counts) == {m.NumVars}
    assert unraisable == []


def small_lp(env):
    m = hp.Model(env=env)
    x = m.addVar(ub=3, obj=-1)
    y = m.addVar(ub=4, obj=-2)
    m.addConstr(x + y <= 5)
    return m


@pytest.mark.parametrize("make, expected", [
    pytest.param(small_lp, {CB.POLLING, CB.PRESOLVE, CB.SIMPLEX, CB.MESSAGE}, id="lp"),
    pytest.param(knapsack, {CB.POLLING, CB.PRESOLVE, CB.MIP, CB.MIPNODE, CB.MIPSOL, CB.MESSAGE},
                 id="mip"),
])
def test_where_codes_of_a_solve(env, make, expected):
    m = make(env)
    seen, threads = [], set()

    def cb(model, where):
        seen.append(where)
        threads.add(threading.get_ident())

    m.optimize(cb)
    assert threads == {threading.get_ident()}       # one after another, on the solving thread
    assert seen[0] == CB.POLLING
    assert seen.count(CB.PRESOLVE) == 1
    assert expected <= set(seen)


# ---------------------------------------------------------------- refusals

VAR = object()          # stands for a variable of the model in the argument lists
METHODS = {
    "cbGetSolution": ((VAR,), {CB.MIPSOL, CB.MULTIOBJ}, "where != HVX.Callback.MIPSOL"),
    "cbGetNodeRel": ((VAR,), {CB.MIPNODE}, "where != HVX.Callback.MIPNODE"),
    "cbSetSolution": ((VAR, 0.0), {CB.MIP, CB.MIPNODE, CB.MIPSOL},
                      "where != HVX.Callback.MIP, HVX.Callback.MIPNODE, or HVX.Callback.MIPSOL"),
    "cbUseSolution": ((), {CB.MIP, CB.MIPNODE, CB.MIPSOL},
                      "where != HVX.Callback.MIP, HVX.Callback.MIPNODE, or HVX.Callback.MIPSOL"),
    "cbCut": (("le",), {CB.MIPNODE}, "where != HVX.Callback.MIPNODE"),
    "cbLazy": (("le",), {CB.MIPNODE, CB.MIPSOL},
               "where != HVX.Callback.MIPNODE or HVX.Callback.MIPSOL"),
}


@pytest.mark.parametrize("name", list(METHODS))
def test_where_code_refusals(env, name):
    args, allowed, message = METHODS[name]
    m = knapsack(env, n=12)
    v = m._x[0]
    refused, passed = set(), set()

    def cb(model, where):
        call = [v if a is VAR else (v <= 1) if a == "le" else a for a in args]
        try:
            getattr(model, name)(*call)
        except HalvexError as exc:
            assert (exc.errno, str(exc)) == (HVX.ERROR_CALLBACK, message)
            refused.add(where)
        else:
            passed.add(where)
            model._callback._setsol = None          # nothing to submit

    m.optimize(cb)
    assert passed == allowed & passed and passed
    assert {CB.POLLING, CB.PRESOLVE, CB.MESSAGE} <= refused
    assert not refused & allowed


@pytest.mark.parametrize("name, args", [
    ("cbGet", (CB.RUNTIME,)), ("cbGetSolution", ([],)), ("cbGetNodeRel", ([],)),
    ("cbSetSolution", ([], [])), ("cbUseSolution", ()), ("cbCut", (None,)),
    ("cbLazy", (None,)), ("cbProceed", ()), ("cbStopOneMultiObj", (0,)),
])
def test_callback_methods_without_a_callback_raise_attribute_error(env, name, args):
    m = knapsack(env, n=5)
    m.optimize()
    with pytest.raises(AttributeError, match=rf"^{name}: no callback is in progress on this model; "
                       r"callback methods are called from within the callback function passed "
                       r"to optimize\(\)$"):
        getattr(m, name)(*args)


def test_callback_methods_after_the_solve_never_reach_ended_callback_data(env):
    m = knapsack(env, n=5)
    m.optimize(lambda model, where: None)
    for call in (lambda: m.cbGet(CB.RUNTIME), m.cbProceed):
        with pytest.raises(HalvexError) as info:
            call()
        assert info.value.errno == HVX.ERROR_CALLBACK


def test_cbstoponemultiobj_converts_its_number(env):
    m = knapsack(env, n=5)
    outcomes = []

    def cb(model, where):
        if where == CB.MIP and not outcomes:
            for arg in (1.9, "1"):
                try:
                    model.cbStopOneMultiObj(arg)
                except (HalvexError, TypeError) as exc:
                    outcomes.append(type(exc).__name__)

    m.optimize(cb)
    assert outcomes == ["HalvexError", "TypeError"]   # not a multi-objective solve


# ---------------------------------------------------------------- solutions

def test_set_solution_of_a_known_optimum_becomes_the_incumbent(env):
    m = knapsack(env)
    value, point = knapsack_best(m)
    seen = []

    def cb(model, where):
        if where == CB.MIPNODE and not seen:
            model.cbSetSolution(model._x, point)
            seen.append(model.cbUseSolution())
        elif where == CB.MIPNODE and len(seen) == 1:
            seen.append(model.cbGet(CB.MIPNODE_OBJBST))

    m.optimize(cb)
    assert seen == [pytest.approx(value), pytest.approx(value)]
    assert m.ObjVal == pytest.approx(value)


def test_partial_solution_is_completed(env):
    m = knapsack(env)
    light = m._weights.index(min(m._weights))
    results = []

    def cb(model, where):
        if where == CB.MIP and not results:
            # Only one item given: the rest is solved for.
            model.cbSetSolution(model._x[light], 1.0)
            results.append(model.cbUseSolution())
            results.append(model.cbUseSolution())    # nothing pending any more

    m.optimize(cb)
    value, _ = knapsack_best(m)
    assert results[1] is None
    assert m._values[light] <= results[0] <= value + 1e-6


@pytest.mark.parametrize("value", [1.0, math.nan], ids=["far-too-heavy", "nan"])
def test_unusable_injected_point_is_reported_as_infinite(env, value):
    m = knapsack(env)
    results = []

    def cb(model, where):
        if where == CB.MIP and not results:
            model.cbSetSolution(model._x, [value] * len(model._x))
            results.append(model.cbUseSolution())

    m.optimize(cb)
    assert results == [-1e100]                 # maximising
    assert m.ObjVal == knapsack_best(m)[0]


def test_remove_inside_a_callback_is_refused_like_other_changes(env):
    m = knapsack(env)
    m.update()
    row = m.getConstrs()[0]
    errors = []

    def cb(model, where):
        if where == CB.MIPNODE and not errors:
            for item in (row, model._x[0]):
                with pytest.raises(HalvexError, match="optimization in progress") as exc:
                    model.remove(item)
                errors.append(exc.value.errno)

    m.optimize(cb)
    assert errors == [HVX.ERROR_OPTIMIZATION_IN_PROGRESS] * 2
    m.update()
    assert (m.NumVars, m.NumConstrs) == (len(m._x), 1)
    m.remove(row)                              # after the solve it is a change as before
    m.update()
    assert m.NumConstrs == 0


@pytest.mark.parametrize("name, call", [
    ("write()", lambda model, d: model.write(str(d / "m.lp"))),
    ("write()", lambda model, d: model.write(str(d / "m.mps"))),
    ("update()", lambda model, d: model.update()),
    ("optimize()", lambda model, d: model.optimize()),
    ("computeIIS()", lambda model, d: model.computeIIS()),
    ("getA()", lambda model, d: model.getA()),
])
def test_a_refusal_inside_a_callback_names_the_method_called(env, tmp_path, name, call):
    m = knapsack(env)
    texts = []

    def cb(model, where):
        if where == CB.MIPNODE and not texts:
            with pytest.raises(HalvexError) as exc:
                call(model, tmp_path)
            texts.append((exc.value.errno, str(exc.value)))

    m.optimize(cb)
    [(errno, text)] = texts
    assert errno == HVX.ERROR_OPTIMIZATION_IN_PROGRESS
    assert text.startswith(name + ": optimization in progress") and "after optimize() returns" in text
    assert "HVX" not in text


def test_mip_start_is_the_first_candidate(env):
    m = knapsack(env)
    value, point = knapsack_best(m)
    for v, b in zip(m._x, point):
        v.Start = b
    first = []

    def cb(model, where):
        if where == CB.MIPSOL and not first:
            first.append(model.cbGet(CB.MIPSOL_OBJ))
        if where == CB.MIPNODE and len(first) == 1:
            first.append(model.cbGet(CB.MIPNODE_OBJBST))

    m.optimize(cb)
    assert first == [pytest.approx(value)] * 2


def fewest_items(env, sense, worth=474, n=30):
    """The fewest items of a knapsack worth at least `worth`; maximising
    the negated count plus 100 when `sense` is MAXIMIZE."""
    rng = random.Random(7)
    weights = [rng.randint(10, 60) for _ in range(n)]
    values = [w + rng.randint(-5, 5) for w in weights]
    m = hp.Model("fewest", env=env)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
    m.addConstr(hp.quicksum(w * xi for w, xi in zip(weights, x)) <= sum(weights) // 2)
    m.addConstr(hp.quicksum(v * xi for v, xi in zip(values, x)) >= worth)
    count = hp.quicksum(x)
    m.setObjective(count if sense == HVX.MINIMIZE else 100 - count, sense)
    m._x = x
    return m


def one_item_more(env, sense, items):
    """A feasible point with one item more than the optimum."""
    m = fewest_items(env, sense)
    m.addConstr(hp.quicksum(m._x) == items + 1)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return [round(v.X) for v in m._x]


@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize("callback", [None, lambda model, where: None], ids=["highs", "cbc"])
@pytest.mark.parametrize("start", ["none", "complete", "ones-only"])
def test_mip_start_worse_than_the_optimum_does_not_end_the_search(env, sense, callback, start):
    reference = fewest_items(env, sense)
    reference.optimize()
    assert reference.Status == HVX.OPTIMAL
    items = round(sum(v.X for v in reference._x))
    point = one_item_more(env, sense, items)

    m = fewest_items(env, sense)
    if start != "none":
        for v, b in zip(m._x, point):
            if b or start == "complete":
                v.Start = b
    m.optimize(callback)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(reference.ObjVal)
    assert round(sum(v.X for v in m._x)) == items


@pytest.mark.parametrize("vars_of, values, expected", [
    pytest.param(lambda x: x[2], 1.0, {2: 1.0}, id="var"),
    pytest.param(lambda x: [x[0], x[1]], [1.0, 0.0, 7.0], {0: 1.0, 1: 0.0}, id="shorter-list"),
    pytest.param(lambda x: hp.tupledict({"a": x[0], "b": x[3]}), {"a": 0.0, "b": 1.0},
                 {0: 0.0, 3: 1.0}, id="tupledict"),
    pytest.param(lambda x: [x[1], x[1]], [1.0, 0.0], {1: 0.0}, id="last-value-wins"),
])
def test_set_solution_forms(env, vars_of, values, expected):
    m = knapsack(env, n=6)
    pending = []

    def cb(model, where):
        if where == CB.MIP and not pending:
            model.cbSetSolution(vars_of(model._x), values)
            pending.append(list(model._callback._setsol))
            model._callback._setsol = None

    m.optimize(cb)
    given = {i: v for i, v in enumerate(pending[0]) if v != HVX.UNDEFINED}
    assert given == expected


@pytest.mark.parametrize("vars_of, values, error", [
    pytest.param(lambda x: [x[0], x[1]], [1.0], IndexError, id="longer-list"),
    pytest.param(lambda x: hp.tupledict({"a": x[0]}), {}, KeyError, id="missing-key"),
    pytest.param(lambda x: 5, [1.0], TypeError, id="no-length"),
])
def test_set_solution_failures_keep_earlier_values(env, vars_of, values, error):
    m = knapsack(env, n=6)
    seen = []

    def cb(model, where):
        if where == CB.MIP and not seen:
            with pytest.raises(error):
                model.cbSetSolution(vars_of(model._x), values)
            seen.append(model._callback._setsol)
            model._callback._setsol = None

    m.optimize(cb)
    assert len(seen) == 1


# ---------------------------------------------------------------- termination and polling

def test_terminate_from_mipsol(env):
    m, _ = tsp(env, 30, 1)
    calls = []

    def cb(model, where):
        if where == CB.MIPSOL:
            calls.append(where)
            model.terminate()

    m.optimize(cb)
    assert m.Status == HVX.INTERRUPTED
    assert calls


def test_terminate_from_another_thread(env):
    m, _ = tsp(env, 60, 1)
    m.Params.TimeLimit = 30
    started = threading.Event()

    def cb(model, where):
        if where == CB.MIP:
            started.set()
        lazy_subtours(model, where)

    def stopper():
        started.wait(10)
        m.terminate()

    t = threading.Thread(target=stopper)
    t.start()
    began = time.monotonic()
    m.optimize(cb)
    t.join()
    assert m.Status == HVX.INTERRUPTED
    assert time.monotonic() - began < 10


def test_polling_repeats_during_a_long_solve(env):
    # A search of about ten seconds, stopped from its fifth poll: at any
    # speed of the machine it ends there, never by running to its end.
    m, _ = tsp(env, 100, 2)
    m.Params.TimeLimit = 600
    polls = []

    def cb(model, where):
        if where == CB.POLLING:
            polls.append(time.monotonic())
            if len(polls) == 5:
                model.terminate()
        lazy_subtours(model, where)

    m.optimize(cb)
    assert m.Status == HVX.INTERRUPTED
    assert len(polls) >= 5


@pytest.mark.parametrize("output", [0, 1])
def test_search_log_goes_through_the_log_settings(tmp_path, output):
    log = tmp_path / "search.log"
    env = hp.Env(params={"OutputFlag": output, "LogToConsole": 0, "LogFile": str(log)})
    m, _ = tsp(env, 30, 1)
    m.optimize(lazy_subtours)
    text = log.read_text() if log.exists() else ""
    if not output:
        assert "Explored" not in text
        return
    lines = text.splitlines()
    head = lines.index("     Nodes  Incumbent      BestBound      Gap      Lazy    Cuts     Time")
    row = lines[head + 1].split()                  # the last line of the table
    assert float(row[1]) == pytest.approx(m.ObjVal, rel=1e-5)
    assert row[3] == "0.00%" and int(row[4]) > 0
    summary = next(i for i, line in enumerate(lines) if line.startswith("Explored "))
    assert lines[summary].endswith("seconds")
    assert lines[summary + 1] == f"Lazy constraints added: {row[4]}, user cuts added: 0"
    assert lines[summary + 2].startswith("Best objective ")


def test_terminate_outside_a_solve_returns_none(env):
    m = knapsack(env, n=5)
    assert m.terminate() is None
    m.optimize()
    assert m.Status == HVX.OPTIMAL                 # the flag does not outlive the call
    m.dispose()
    assert m.terminate() is None                   # a disposed model: nothing to stop


# ---------------------------------------------------------------- limits

@pytest.mark.parametrize("callback", [None, lambda model, where: None], ids=["highs", "cbc"])
@pytest.mark.parametrize("param, value, status", [
    pytest.param("Cutoff", 700, HVX.CUTOFF, id="cutoff-above-optimum"),
    pytest.param("Cutoff", 600, HVX.OPTIMAL, id="cutoff-below-optimum"),
    pytest.param("BestBdStop", 700, HVX.USER_OBJ_LIMIT, id="best-bound-stop"),
    pytest.param("BestObjStop", 600, HVX.USER_OBJ_LIMIT, id="best-objective-stop"),
])
def test_limits_end_with_their_status(env, callback, param, value, status):
    m = knapsack(env)
    m.setParam(param, value)
    m.optimize(callback)
    assert m.Status == status
    if status == HVX.CUTOFF:
        assert m.SolCount == 0


@pytest.mark.parametrize("callback, limit", [
    pytest.param(None, 0.0, id="highs"),
    pytest.param(lazy_subtours, 0.0, id="cbc-at-once"),
    pytest.param(lazy_subtours, 0.3, id="cbc-during-the-search"),
])
def test_work_limit_ends_with_its_status(env, callback, limit):
    # 120 cities take seconds of search even on a fast machine
    m, _ = tsp(env, 120, 1)
    m.Params.WorkLimit = limit
    m.optimize(callback)
    assert m.Status == HVX.WORK_LIMIT


# ---------------------------------------------------------------- both solvers agree

MIP_INSTANCES = [
    pytest.param(name, marks=pytest.mark.slow) if name in {"bell5", "p0548"} else name
    for name in ["flugpl", "lseu", "egout", "gt2", "rgn", "bell5", "p0548", "dcmulti"]
]


@pytest.mark.skipif(instances_dir() is None, reason="the shared instances are not available")
@pytest.mark.parametrize("name", MIP_INSTANCES)
def test_shared_mips_solve_alike_with_and_without_a_callback(env, name):
    path = pathlib.Path(instances_dir()) / f"{name}.mps"
    outcomes = []
    for callback in (None, lambda model, where: None):
        m = hp.read(str(path), env=env)
        m.optimize(callback)
        outcomes.append((m.Status, m.ObjVal))
    (s1, v1), (s2, v2) = outcomes
    assert s1 == s2 == HVX.OPTIMAL
    assert v1 == pytest.approx(v2, rel=1e-6)


def test_lazy_row_in_a_quadratic_mip_is_refused_saying_why(env):
    # A quadratic MIP runs its cut loop over HiGHS even with a callback:
    # its incumbents come without a node to add a row to.
    m = hp.Model("qlazy", env)
    x = m.addVars(2, vtype=HVX.INTEGER, lb=-5, ub=5)
    m.Params.LazyConstraints = 1
    m.setObjective((x[0] - 1.3) * (x[0] - 1.3) + (x[1] + 2.6) * (x[1] + 2.6))
    errors = []

    def cb(model, where):
        if where == CB.MIPSOL and not errors:
            with pytest.raises(HalvexError) as info:
                model.cbLazy(x[1] >= -1)
            errors.append((info.value.errno, info.value.message))

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(0.25)
    [(errno, message)] = errors
    assert errno == HVX.ERROR_CALLBACK
    assert "not supported in a MIP with a quadratic objective" in message



SOLVE_CHILD = """
import json
import halvexpy as hp
from halvexpy import HVX
md = json.loads({model!r})
env = hp.Env(params={{"OutputFlag": 0}})
m = hp.Model("child", env)
v = [m.addVar(lb=lb, ub=ub, vtype=vt) for lb, ub, vt in md["vars"]]
for coefs, lo, hi in md["rows"]:
    e = hp.LinExpr([c for _, c in coefs], [v[j] for j, _ in coefs])
    if lo == hi:
        m.addConstr(e == lo)
    else:
        if lo is not None:
            m.addConstr(e >= lo)
        if hi is not None:
            m.addConstr(e <= hi)
m.setObjective(hp.LinExpr(md["obj"], v), HVX.MINIMIZE if md["sense"] == 1 else HVX.MAXIMIZE)
m.Params.TimeLimit = 60
m.optimize(lambda model, where: None)
point = [u.X for u in v] if m.SolCount else None
print(json.dumps([m.Status, point, m.ObjVal if m.SolCount else None]))
"""


def solve_with_a_callback_in_a_child(md):
    code = SOLVE_CHILD.format(model=json.dumps(md))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=150)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


def assert_point_of(md, point, objval, tol=1e-6):
    for (lb, ub, vt), x in zip(md["vars"], point):
        assert lb - tol <= x <= ub + tol
        if vt != HVX.CONTINUOUS:
            assert x == pytest.approx(round(x), abs=1e-9)
    for coefs, lo, hi in md["rows"]:
        a = sum(c * point[j] for j, c in coefs)
        assert lo is None or a >= lo - tol
        assert hi is None or a <= hi + tol
    assert objval == pytest.approx(sum(c * x for c, x in zip(md["obj"], point)), abs=1e-9)


def big_m_model(big_m, shift, sense):
    # b, x, y; x + y <= M (b - shift), x + 2y >= 1, 2x + y >= 1
    return {"sense": sense, "obj": [sense * 1.0, sense * 1e-7, 0.0],
            "vars": [[shift, 10, HVX.INTEGER], [0, 1e100, HVX.CONTINUOUS],
                     [0, 1e100, HVX.CONTINUOUS]],
            "rows": [[[[0, -big_m], [1, 1.0], [2, 1.0]], None, -big_m * shift],
                     [[[1, 1.0], [2, 2.0]], 1, None], [[[1, 2.0], [2, 1.0]], 1, None]]}


@pytest.mark.parametrize("big_m, shift, sense", [
    (1e6, 0, 1), (1e6, 0, -1), (1e6, 3, 1), (1e8, 0, 1), (1e11, 3, 1),
    # The node LP's b is 6.7e-14 here: no integrality tolerance CBC can
    # branch at tells it from 0, and the search goes on with b made whole.
    (1e13, 0, 1), (1e13, 3, -1),
])
def test_big_m_row_with_an_integer_inside_its_tolerance_is_branched_on(big_m, shift, sense):
    # The root LP puts b at shift + 2/3 / M, within the integrality
    # tolerance of shift, where x + y <= 0 holds no point with
    # x + 2y >= 1: neither CBC nor the handler can accept the node's point
    # and CBC, with nothing to branch on, offered it again until the time
    # limit.  Over b = shift, ..., 10 the best is b = shift + 1, x = 0, y = 1
    # (b = shift forces x = y = 0).
    md = big_m_model(big_m, shift, sense)
    status, point, objval = solve_with_a_callback_in_a_child(md)
    assert status == HVX.OPTIMAL
    assert_point_of(md, point, objval)
    assert point[0] == pytest.approx(shift + 1, abs=1e-9)
    assert objval == pytest.approx(sense * (shift + 1), abs=1e-6)



@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE])
def test_objective_fixed_by_rows_ends_at_its_first_solution(env, sense):
    # r = max(x, 3) over x in [-8, 0] as rows: r >= x, r >= 3, r <= 3.  The rows fix the
    # objective, and CBC went on offering the point it had taken until the time limit.
    m = hp.Model("fixedobj", env)
    x = m.addVar(lb=-8, ub=0, vtype=HVX.INTEGER)
    r = m.addVar(lb=-100, ub=100)
    m.addConstr(r - x >= 0)
    m.addConstr(r >= 3)
    m.addConstr(r <= 3)
    m.setObjective(1.0 * r, sense)
    m.Params.TimeLimit = 60
    m.optimize(lambda model, where: None)
    assert m.Status == HVX.OPTIMAL
    assert r.X == pytest.approx(3.0, abs=1e-9) and -8 <= x.X <= 0 and x.X == round(x.X)
    assert m.ObjVal == pytest.approx(3.0, abs=1e-9)


def test_lazy_rows_over_continuous_variables_hold_at_the_point(env):
    # An LP whose rows come lazily: its points are the candidates, and the answer is the
    # optimum of the LP with every row (x + 2y <= 4 given lazily).
    m = hp.Model("lazylp", env)
    x = m.addVar(ub=10)
    y = m.addVar(ub=10)
    m.addConstr(x + y <= 6)
    m.setObjective(x + 0.5 * y, HVX.MAXIMIZE)
    m.Params.LazyConstraints = 1
    seen = []

    def cb(model, where):
        if where == CB.MIPSOL:
            a, b = model.cbGetSolution([x, y])
            seen.append((a, b))
            if a + 2 * b > 4 + 1e-6:
                model.cbLazy(x + 2 * y <= 4)

    m.optimize(cb)
    assert m.Status == HVX.OPTIMAL and seen
    assert x.X + 2 * y.X <= 4 + 1e-6 and x.X + y.X <= 6 + 1e-6
    # The feasible polygon with both rows has the vertices (0, 0), (4, 0) and (0, 2).
    best = max(a + 0.5 * b for a, b in [(0, 0), (4, 0), (0, 2)])
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
