"""IterationLimit and NodeLimit bound the whole search of a MIP on each
solver path: every LP of HiGHS's branch and bound, every round of a search
on CBC, every master and side solve of an outer approximation.  A solve that
reaches one ends with its status and the best point found, which must keep
the model as written.

The stops that reach a running solve (terminate() from another thread or
from the callback, SIGINT) are checked on the outer approximation in a
child process, with a generous bound: how soon they are answered is
measured by bench/bench_stop_latency.py."""
import json
import random
import subprocess
import sys
import textwrap

import pytest

import halvexpy as hp
from halvexpy import HVX

TOL = 1e-6


def knapsack(seed, quadratic=False, n=60, rows=30):
    """Binaries under random knapsack rows: a search of thousands of LP
    iterations and nodes on every path.  With `quadratic` five continuous
    sums of the binaries are held in a ball (a quadratic row: outer
    approximation).  Returns the model and a checker of a point."""
    rng = random.Random(seed)
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = [m.addVar(vtype=HVX.BINARY, obj=-rng.randint(10, 100)) for _ in range(n)]
    weights = []
    for _ in range(rows):
        w = [rng.randint(5, 60) for _ in range(n)]
        weights.append((w, sum(w) // 3))
        m.addConstr(hp.quicksum(w[j] * x[j] for j in range(n)) <= sum(w) // 3)
    groups = []
    if quadratic:
        y = [m.addVar(lb=-10, ub=10) for _ in range(5)]
        for k in range(5):
            groups.append([(j % 7 - 3, j) for j in range(k, n, 5)])
            m.addConstr(y[k] == hp.quicksum(c * x[j] for c, j in groups[-1]))
        m.addQConstr(hp.quicksum(v * v for v in y) <= 30)

    def check(values):
        # The point as the model is written: binaries whole, every row kept.
        xs = values[:n]
        assert all(abs(v - round(v)) <= 1e-5 and -TOL <= v <= 1 + TOL for v in xs)
        for w, cap in weights:
            assert sum(w[j] * xs[j] for j in range(n)) <= cap + TOL
        if quadratic:
            ys = values[n:n + 5]
            for yk, g in zip(ys, groups):
                assert abs(yk - sum(c * xs[j] for c, j in g)) <= TOL
            assert sum(v * v for v in ys) <= 30 + 1e-4
    return m, check


PATHS = {
    # A plain MIP goes to HiGHS, one with a callback to CBC, one with a
    # quadratic row to the outer approximation.
    "highs": (False, None),
    "cbc": (False, lambda model, where: None),
    "oa": (True, None),
}


@pytest.mark.parametrize("path", sorted(PATHS))
@pytest.mark.parametrize("param, limit, status, count", [
    ("IterationLimit", 500, HVX.ITERATION_LIMIT, "IterCount"),
    ("NodeLimit", 40, HVX.NODE_LIMIT, "NodeCount"),
])
def test_limit_ends_the_whole_search(path, param, limit, status, count):
    quadratic, callback = PATHS[path]
    m, check = knapsack(1, quadratic)
    m.Params.TimeLimit = 60
    m.setParam(param, limit)
    m.optimize(callback)
    assert m.Status == status
    spent = getattr(m, count)
    # The search stops at its next check past the limit: an LP, or a node
    # of HiGHS's root work (its heuristics' searches report their LPs once
    # they end), may run over it.
    assert limit <= spent <= (20 * limit if count == "IterCount" else limit + 10)
    if m.SolCount:
        check(m.getAttr("X", m.getVars()))


# The best return of at most `held` of n assets whose risk x'Cx is held
# in a ball: an outer approximation over several masters.  Source text, so
# that the child process of the stop test builds the same model.
PORTFOLIO = textwrap.dedent("""
    def portfolio(seed, n, held, cap):
        rng = random.Random(seed)
        m = hp.Model(env=hp.Env(params={"OutputFlag": 0, "Threads": 1}))
        x = [m.addVar(ub=1) for _ in range(n)]
        z = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
        f = [[rng.gauss(0, 0.1) for _ in range(3)] for _ in range(n)]
        cov = [[sum(f[i][k] * f[j][k] for k in range(3))
                + (rng.uniform(0.01, 0.05) if i == j else 0) for j in range(n)]
               for i in range(n)]
        mu = [rng.uniform(0.02, 0.15) for _ in range(n)]
        m.addConstr(hp.quicksum(x) == 1)
        for i in range(n):
            m.addConstr(x[i] <= z[i])
            m.addConstr(x[i] >= 0.05 * z[i])
        m.addConstr(hp.quicksum(z) <= held)
        m.addQConstr(hp.quicksum(cov[i][j] * x[i] * x[j] for i in range(n) for j in range(n))
                     <= cap)
        m.setObjective(hp.quicksum(mu[i] * x[i] for i in range(n)), HVX.MAXIMIZE)
        return m, x, z, cov
""")
exec(PORTFOLIO)


def test_node_limit_spans_the_masters_of_an_approximation():
    # About 50 nodes in all.  Each master used to start with the whole
    # limit, so that the search went on past it.
    n = 30
    m, x, z, cov = portfolio(4, n, 5, 0.003)  # noqa: F821 (made by exec above)
    m.Params.NodeLimit = 15
    m.Params.TimeLimit = 60
    m.optimize()
    assert m.Status == HVX.NODE_LIMIT
    assert 15 <= m.NodeCount <= 16
    if m.SolCount:
        xs, zs = [v.X for v in x], [v.X for v in z]
        assert abs(sum(xs) - 1) <= TOL and sum(zs) <= 5 + TOL
        assert all(abs(v - round(v)) <= 1e-5 for v in zs)
        assert all(-TOL <= xi <= zi + TOL and (zi < 0.5 or xi >= 0.05 - TOL)
                   for xi, zi in zip(xs, zs))
        assert sum(cov[i][j] * xs[i] * xs[j] for i in range(n) for j in range(n)) <= 0.003 + 1e-6


def test_iteration_limit_counts_a_continuous_approximation():
    # A continuous model with a quadratic row: the rounds of LPs share the
    # limit, which ends the loop before it converges.
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    n = 6
    x = [m.addVar(lb=-1, ub=1, obj=-(1 + j % 5)) for j in range(n)]
    m.addQConstr(hp.quicksum((1 + j % 3) * x[j] * x[j] for j in range(n)) <= 1)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    whole = m.IterCount
    m.reset()
    m.Params.IterationLimit = max(1, whole // 4)
    m.optimize()
    assert m.Status == HVX.ITERATION_LIMIT
    assert whole // 4 <= m.IterCount < whole


STOP = textwrap.dedent("""
    import json, os, random, signal, sys, threading, time
    import halvexpy as hp
    from halvexpy import HVX
""") + PORTFOLIO + textwrap.dedent("""

    how = sys.argv[1]
    # About 50 nodes over its masters, seconds long.
    m = portfolio(3, 40, 6, 0.004)[0]
    m.Params.TimeLimit = 300
    asked = []

    def ask():
        asked.append(time.monotonic())
        if how == "sigint":
            os.kill(os.getpid(), signal.SIGINT)
        else:
            m.terminate()

    def cb(model, where):
        if how == "callback" and not asked and time.monotonic() - began > 1.0:
            ask()

    if how in ("thread", "sigint"):
        threading.Timer(1.0, ask).start()
    began = time.monotonic()
    m.optimize(cb if how == "callback" else None)
    ended = time.monotonic()
    print(json.dumps({"status": m.Status, "solcount": m.SolCount,
                      "after_ask": ended - asked[0] if asked else None}))
""")


@pytest.mark.parametrize("how", ["thread", "callback", "sigint"])
def test_stop_reaches_the_masters_of_an_approximation(how):
    out = subprocess.run([sys.executable, "-c", STOP, how], capture_output=True, text=True,
                         timeout=200)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    assert res["status"] == HVX.INTERRUPTED
    # Generous: the stop ends the solve (seconds long) within a second as a
    # rule (bench/bench_stop_latency.py).
    assert res["after_ask"] is not None and res["after_ask"] < 60
