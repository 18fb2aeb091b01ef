"""Parameters that reach the solvers, the log line for those that reach none,
and the README table of where each one takes effect."""
import itertools
import pathlib
import random
import subprocess
import sys

import pytest

import halvexpy as hp
from halvexpy import HVX

ROOT = pathlib.Path(__file__).resolve().parents[1]
WEIGHTS = [[12, 7, 11, 8, 9, 6, 14, 5, 10, 4], [5, 13, 6, 9, 11, 8, 3, 12, 7, 10]]
CAPS = [40, 38]
VALUES = [10, 8, 11, 7, 9, 6, 12, 4, 8, 5]


def knapsack(m):
    """Two-row knapsack over 10 binaries: small enough to enumerate."""
    x = [m.addVar(vtype=HVX.BINARY, name=f"x{j}") for j in range(len(VALUES))]
    for w, cap in zip(WEIGHTS, CAPS):
        m.addConstr(hp.quicksum(wj * xj for wj, xj in zip(w, x)) <= cap)
    m.setObjective(hp.quicksum(v * xj for v, xj in zip(VALUES, x)), HVX.MAXIMIZE)
    return x


def knapsack_best():
    best = 0
    for pick in itertools.product((0, 1), repeat=len(VALUES)):
        if all(sum(w * p for w, p in zip(row, pick)) <= cap for row, cap in zip(WEIGHTS, CAPS)):
            best = max(best, sum(v * p for v, p in zip(VALUES, pick)))
    return best


def lp(m):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(x + 2 * y >= 4)
    m.setObjective(x + y)
    return [x, y]


def qcp(m):
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(x * x + y * y <= 2)
    m.setObjective(x + y, HVX.MAXIMIZE)
    return [x, y]


def twin_curves(m):
    """Two units on one curve sharing a demand row: SOS2 chains for CBC."""
    x = [m.addVar(ub=4, name=f"x{k}") for k in range(2)]
    y = [m.addVar(lb=-HVX.INFINITY, name=f"y{k}") for k in range(2)]
    for xk, yk in zip(x, y):
        m.addGenConstrPWL(xk, yk, [0, 1, 2, 3, 4], [0, 3, 1, 4, 2])
    m.addConstr(x[0] + x[1] == 6)
    m.setObjective(y[0] + y[1])
    return x


def solve(tmp_path, build, params, callback=False):
    """Solves on a fresh environment logging to a file; the model, its
    variables and the log's lines."""
    log = tmp_path / "solve.log"
    log.unlink(missing_ok=True)
    env = hp.Env(params={"OutputFlag": 1, "LogToConsole": 0, "LogFile": str(log), **params})
    m = hp.Model(env=env)
    x = build(m)
    if callback:
        m.optimize(lambda model, where: None)
    else:
        m.optimize()
    return m, x, log.read_text().splitlines()


def no_effect_lines(lines):
    return [ln for ln in lines if ln.endswith("has no effect on this solver")]


@pytest.mark.parametrize("build, callback, params, expected", [
    pytest.param(knapsack, False, {}, [], id="defaults-say-nothing"),
    pytest.param(knapsack, False, {"MIPFocus": 2, "NumericFocus": 1, "Cuts": 0, "Symmetry": 0,
                                   "VarBranch": 3, "IntegralityFocus": 1},
                 ["MIPFocus 2 has no effect on this solver", "VarBranch 3 has no effect on this solver",
                  "Cuts 0 has no effect on this solver"], id="highs"),
    pytest.param(knapsack, False, {"MIPFocus": 1}, [], id="highs-feasibility-focus"),
    pytest.param(knapsack, True, {"MIPFocus": 1, "Cuts": 0, "ZeroHalfCuts": 2, "Symmetry": 0,
                                  "NumericFocus": 2, "VarBranch": 0, "IntegralityFocus": 1},
                 ["MIPFocus 1 has no effect on this solver", "Symmetry 0 has no effect on this solver",
                  "NumericFocus 2 has no effect on this solver"],
                 id="cbc"),
    pytest.param(knapsack, True, {"VarBranch": 2}, ["VarBranch 2 has no effect on this solver"],
                 id="cbc-no-maximum-infeasibility"),
    pytest.param(twin_curves, False, {"Symmetry": 0}, [], id="cbc-sets-unordered"),
    pytest.param(qcp, False, {"IntegralityFocus": 1, "CoverCuts": 0, "Threads": 1, "MIPFocus": 3},
                 ["CoverCuts 0 has no effect on this solver", "IntegralityFocus 1 has no effect on this solver",
                  "MIPFocus 3 has no effect on this solver"], id="outer-approximation"),
    pytest.param(lp, False, {"TuneTrials": 2, "FuncPieces": 5, "IISMethod": 1},
                 ["IISMethod 1 has no effect on this solver"], id="library-settings-are-no-solver-business"),
])
def test_unhonoured_parameters_are_named_once(tmp_path, build, callback, params, expected):
    m, _, lines = solve(tmp_path, build, params, callback)
    assert m.Status == HVX.OPTIMAL
    assert sorted(no_effect_lines(lines)) == sorted(expected)


def test_unhonoured_lines_follow_output_flag(tmp_path):
    log = tmp_path / "quiet.log"
    env = hp.Env(params={"OutputFlag": 0, "LogFile": str(log), "MIPFocus": 3})
    m = hp.Model(env=env)
    knapsack(m)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert not log.exists() or not no_effect_lines(log.read_text().splitlines())


ALL = {"Probing", "Gomory", "Knapsack", "Clique", "MixedIntegerRounding2", "FlowCover", "TwoMirCuts",
       "ZeroHalf"}


@pytest.mark.parametrize("params, present, absent", [
    pytest.param({}, ALL, {"LiftAndProject"}, id="defaults"),
    pytest.param({"Cuts": 0}, set(), ALL | {"LiftAndProject"}, id="cuts-off"),
    pytest.param({"Cuts": 0, "MIRCuts": 1}, {"MixedIntegerRounding2"}, ALL - {"MixedIntegerRounding2"},
                 id="family-over-cuts"),
    pytest.param({"CliqueCuts": 0, "CoverCuts": 0, "FlowCoverCuts": 0, "ImpliedCuts": 0, "MIRCuts": 0,
                  "ZeroHalfCuts": 0},
                 {"Gomory", "TwoMirCuts"},
                 {"Probing", "Knapsack", "Clique", "MixedIntegerRounding2", "FlowCover", "ZeroHalf"},
                 id="families-off"),
    pytest.param({"LiftProjectCuts": 2, "CutPasses": 3}, ALL | {"LiftAndProject"}, set(),
                 id="lift-and-project-on"),
])
def test_cut_parameters_set_cbc_generators(tmp_path, params, present, absent):
    m, x, lines = solve(tmp_path, knapsack, params, callback=True)
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(knapsack_best())
    pick = [round(v.X) for v in x]
    assert all(sum(w * p for w, p in zip(row, pick)) <= cap for row, cap in zip(WEIGHTS, CAPS))
    assert sum(v * p for v, p in zip(VALUES, pick)) == pytest.approx(m.ObjVal)
    summary = [ln for ln in lines if ln.startswith("Cut generators:")]
    assert len(summary) == 1
    ran = set(summary[0].split(":", 1)[1].split()) - {"none"}
    assert present <= ran and not (absent & ran)


@pytest.mark.parametrize("name", ["MemLimit", "SoftMemLimit"])
@pytest.mark.parametrize("build, callback", [
    pytest.param(lp, False, id="highs-lp"),
    pytest.param(knapsack, True, id="cbc"),
    pytest.param(qcp, False, id="outer-approximation"),
])
def test_memory_limits_stop_with_their_status(tmp_path, name, build, callback):
    # A limit below what any process holds stops the solve; a generous one
    # changes nothing.
    m, _, lines = solve(tmp_path, build, {name: 0.001}, callback)
    assert m.Status == HVX.MEM_LIMIT
    assert m.SolCount == 0
    assert "Memory limit reached" in lines
    with pytest.raises(AttributeError, match="no solution available"):
        m.ObjVal
    m, _, lines = solve(tmp_path, build, {name: 1000.0}, callback)
    assert m.Status == HVX.OPTIMAL and "Memory limit reached" not in lines


def big_m(m):
    """b > 0 only through x + y <= 1e6 b: the relaxation puts b near 1e-6,
    within the default integrality tolerance of 0."""
    b = m.addVar(vtype=HVX.INTEGER, ub=10, name="b")
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(x + y <= 1e6 * b)
    m.addConstr(x + 2 * y >= 1)
    m.addConstr(2 * x + y >= 1)
    m.setObjective(b + 1e-7 * x)
    return [b, x, y]


def near_miss_lp(m):
    """Rows 5e-7 apart: feasible within the default tolerance, not within a
    tenth of it."""
    x, y = m.addVar(name="x"), m.addVar(name="y")
    m.addConstr(x + y <= 1)
    m.addConstr(x - y >= 1 + 5e-7)
    m.setObjective(x)
    return [x, y]


def near_miss_mip(m):
    x, y, b = m.addVar(name="x"), m.addVar(name="y"), m.addVar(vtype=HVX.BINARY, name="b")
    m.addConstr(x + y + b <= 1)
    m.addConstr(x - y >= 1 + 5e-7)
    m.setObjective(x)
    return [x, y, b]


@pytest.mark.parametrize("callback", [False, True], ids=["highs", "cbc"])
def test_integrality_focus_takes_no_integer_at_a_fraction(tmp_path, callback):
    if not callback:
        m, (b, x, y), _ = solve(tmp_path, big_m, {})
        assert m.Status == HVX.OPTIMAL and 0 < b.X < 1e-5 and m.ObjVal < 1e-3
    # Enumerated: b = 0 leaves x = y = 0, so b = 1 and the objective 1.
    m, (b, x, y), _ = solve(tmp_path, big_m, {"IntegralityFocus": 1}, callback)
    assert m.Status == HVX.OPTIMAL
    assert b.X == pytest.approx(1, abs=1e-9) and m.ObjVal == pytest.approx(1, abs=1e-6)
    assert m.ObjVal == pytest.approx(b.X + 1e-7 * x.X)
    assert min(x.X, y.X) >= -1e-9 and x.X + y.X <= 1e6 * b.X + 1e-6
    assert x.X + 2 * y.X >= 1 - 1e-6 and 2 * x.X + y.X >= 1 - 1e-6


@pytest.mark.parametrize("build, focus", [
    pytest.param(near_miss_lp, 1, id="lp"),
    pytest.param(near_miss_mip, 2, id="mip"),
])
def test_numeric_focus_tightens_feasibility(tmp_path, build, focus):
    m, v, _ = solve(tmp_path, build, {})
    assert m.Status == HVX.OPTIMAL and v[0].X == pytest.approx(1, abs=1e-6)
    assert v[0].X - v[1].X >= 1 - 1e-6
    m, _, _ = solve(tmp_path, build, {"NumericFocus": focus})
    assert m.Status == HVX.INFEASIBLE


def test_var_branch_sets_cbc_branching(tmp_path):
    nodes = {}
    for rule in (-1, 0, 3):
        m, x, _ = solve(tmp_path, knapsack, {"VarBranch": rule, "Cuts": 0, "Heuristics": 0}, callback=True)
        assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(knapsack_best())
        pick = [round(v.X) for v in x]
        assert all(sum(w * p for w, p in zip(row, pick)) <= cap for row, cap in zip(WEIGHTS, CAPS))
        nodes[rule] = m.NodeCount
    # Strong branching at every node settles the knapsack in fewer nodes
    # than pseudocosts alone.
    assert nodes[3] < nodes[0]


def seeded_knapsack(m, n=25, rows=4, seed=4):
    rng = random.Random(seed)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
    m.setObjective(hp.quicksum(rng.randint(10, 100) * v for v in x), HVX.MAXIMIZE)
    for _ in range(rows):
        w = [rng.randint(5, 60) for _ in range(n)]
        m.addConstr(hp.quicksum(wj * v for wj, v in zip(w, x)) <= sum(w) / 2)
    return x


def heuristic_iterations(lines):
    counts = [int(ln.split()[0]) for ln in lines if ln.strip().endswith("(heuristics)")]
    assert len(counts) == 1
    return counts[0]


def test_mip_focus_one_raises_highs_heuristic_work(tmp_path):
    seen = {}
    for focus in (0, 1):
        m, _, lines = solve(tmp_path, seeded_knapsack, {"MIPFocus": focus, "Threads": 1})
        assert m.Status == HVX.OPTIMAL
        seen[focus] = (m.ObjVal, heuristic_iterations(lines))
    assert seen[0][0] == pytest.approx(seen[1][0])
    assert seen[1][1] > seen[0][1]


@pytest.mark.parametrize("callback", [False, True], ids=["highs", "cbc"])
def test_branch_priority_is_said_to_have_no_effect(tmp_path, callback):
    def prioritised(m):
        x = knapsack(m)
        x[3].BranchPriority = 5
        return x
    m, _, lines = solve(tmp_path, prioritised, {}, callback)
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(knapsack_best())
    assert no_effect_lines(lines) == ["BranchPriority has no effect on this solver"]


def test_iis_method_is_said_to_have_no_effect(tmp_path):
    log = tmp_path / "iis.log"
    env = hp.Env(params={"OutputFlag": 1, "LogToConsole": 0, "LogFile": str(log), "IISMethod": 1})
    m = hp.Model(env=env)
    x = m.addVar(ub=1, name="x")
    c = m.addConstr(x >= 2, name="c")
    m.computeIIS()
    assert c.IISConstr and x.IISUB
    assert no_effect_lines(log.read_text().splitlines()) == ["IISMethod 1 has no effect on this solver"]


def test_readme_table_matches_the_library_tables():
    run = subprocess.run([sys.executable, str(ROOT / "libhalvex/tools/param_paths.py"), "--check"],
                         capture_output=True, text=True)
    assert run.returncode == 0, "README.md's parameter table is stale: run libhalvex/tools/param_paths.py"


def basis_matrix(m, rows, ncols):
    """The optimal basis as columns of [A I] (a row's logical as its unit column)."""
    np = pytest.importorskip("numpy")
    a = np.array(rows, dtype=float)
    vb = m.getAttr("VBasis", m.getVars())
    cb = m.getAttr("CBasis", m.getConstrs())
    cols = [a[:, j] for j in range(ncols) if vb[j] == 0]
    cols += [np.eye(len(rows))[:, i] for i in range(len(rows)) if cb[i] == 0]
    return np.column_stack(cols)


@pytest.mark.parametrize("rows, rhs, obj", [
    pytest.param([[1, 2, 0], [3, 1, 1], [0, 1, 4]], [8, 9, 10], [3, 2, 4], id="dense"),
    pytest.param([[1e3, 1, 0], [1, 1e-2, 0], [0, 1, 1]], [1e3, 5, 6], [1, 1, 1], id="badly-scaled"),
    pytest.param([[1, 1, 0, 0], [0, 1, 1, 0], [0, 0, 1, 1], [1, 0, 0, 1]], [3, 4, 5, 6], [1, 2, 3, 1],
                 id="slacks-in-basis"),
])
def test_kappa_of_the_optimal_basis(rows, rhs, obj):
    np = pytest.importorskip("numpy")
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = [m.addVar(name=f"x{j}") for j in range(len(obj))]
    for r, b in zip(rows, rhs):
        m.addConstr(hp.quicksum(c * v for c, v in zip(r, x)) <= b)
    m.setObjective(hp.quicksum(c * v for c, v in zip(obj, x)), HVX.MAXIMIZE)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    exact = np.linalg.cond(basis_matrix(m, rows, len(obj)), 1)
    assert m.KappaExact == pytest.approx(exact, rel=1e-9)
    # The estimate never exceeds the exact value and is exact on these.
    assert m.Kappa <= m.KappaExact * (1 + 1e-12)
    assert m.Kappa == pytest.approx(exact, rel=1e-6)


def test_kappa_needs_an_lp_basis_from_highs():
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = m.addVar(vtype=HVX.INTEGER, ub=3)
    m.addConstr(2 * x <= 5)
    m.setObjective(x, HVX.MAXIMIZE)
    for attr in ("Kappa", "KappaExact"):
        with pytest.raises(AttributeError):
            getattr(m, attr)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    for attr in ("Kappa", "KappaExact"):
        with pytest.raises(AttributeError, match="no optimal simplex basis"):
            getattr(m, attr)


def test_kappa_is_available_before_its_first_read(libhvx):
    from lib_model_support import Model, bind, dbls, ints, new_env
    lib = bind(libhvx)
    env = new_env(lib, quiet=True)
    m = Model.create(lib, env)
    assert m.addvar(lb=0, ub=1e100, obj=1, vtype=b"C") == 0
    assert m.addconstr([(0, 2)], b"<", 5) == 0
    assert lib.HVXsetobjective(m.ptr, -1, 0.0, 1, ints([0]), dbls([1.0]), 0, ints([]), ints([]), dbls([])) == 0
    assert lib.HVXoptimize(m.ptr) == 0
    assert [lib.HVXisattravailable(m.ptr, n) for n in (b"Kappa", b"KappaExact")] == [1, 1]
    assert m.get("KappaExact") == (0, pytest.approx(1.0))   # B = [2]
    assert m.get("Kappa") == (0, pytest.approx(1.0))


def test_remote_and_cloud_services_set_after_start_are_said_to_have_no_effect(tmp_path):
    # Refused when an environment starts; set afterwards they change nothing.
    def with_services(m):
        m.Params.CloudHost = "c"
        m.Params.WorkerPool = "w"
        return knapsack(m)
    m, _, lines = solve(tmp_path, with_services, {})
    assert m.Status == HVX.OPTIMAL and m.ObjVal == pytest.approx(knapsack_best())
    assert no_effect_lines(lines) == ["WorkerPool w has no effect on this solver",
                                      "CloudHost c has no effect on this solver"]
