"""Stops that arrive while one long step runs: an LP of CBC's search, the
piecewise build of a function constraint, the deletion filter of computeIIS.
Each case runs in a child process with generous limits; the stop comes
early in a solve whose own time limit is long, so a stop that is not
honoured fails the child's timeout instead of hanging the suite."""
import json
import subprocess
import sys
import textwrap

import pytest

from halvexpy import HVX

SCRIPT = textwrap.dedent("""
    import json, os, random, signal, sys, threading
    import numpy as np, scipy.sparse as sp
    import halvexpy as hp

    env = hp.Env(params={"OutputFlag": 0})
    case, how = sys.argv[1], sys.argv[2]
    m = hp.Model(env=env)
    if case == "cbc-lp":
        # A MIP whose root LP alone takes far longer than the stop's delay;
        # the callback sends it to CBC.
        n, per = 6000, 12
        rng = np.random.default_rng(1)
        rows = np.concatenate([rng.choice(n, per, replace=False) for _ in range(n)])
        a = sp.csr_matrix((rng.uniform(1, 10, n * per), (rows, np.repeat(np.arange(n), per))),
                          shape=(n, n))
        vtype = np.array(["C"] * n)
        vtype[::50] = "I"
        x = m.addMVar(n, ub=100, obj=-rng.uniform(1, 10, n), vtype=vtype)
        m.addMConstr(a, x, "<", 50 * rng.uniform(1, 10, n))
        callback = lambda model, where: None
    else:
        # A polynomial of many terms: every value costs 100,000 operations,
        # and the approximation needs thousands of pieces.
        rnd = random.Random(1)
        x = m.addVar(lb=-0.99, ub=0.99)
        y = m.addVar(lb=-1e9, ub=1e9)
        m.addGenConstrPoly(x, y, [rnd.uniform(-1, 1) for _ in range(100000)])
        m.setObjective(y)
        callback = None
    m.Params.TimeLimit = 1 if how == "time-limit" else 300
    if how == "thread":
        threading.Timer(1, m.terminate).start()
    elif how == "sigint":
        threading.Timer(1, os.kill, (os.getpid(), signal.SIGINT)).start()
    m.optimize(callback)
    print(json.dumps({"status": m.Status, "solcount": m.SolCount}))
""")


def run(*args):
    out = subprocess.run([sys.executable, "-c", SCRIPT, *args], capture_output=True, text=True,
                         timeout=90)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case, how, status", [
    ("cbc-lp", "thread", HVX.INTERRUPTED),
    ("cbc-lp", "sigint", HVX.INTERRUPTED),
    ("cbc-lp", "time-limit", HVX.TIME_LIMIT),
    ("poly", "thread", HVX.INTERRUPTED),
    ("poly", "time-limit", HVX.TIME_LIMIT),
])
def test_a_stop_during_a_long_step_ends_the_solve_with_its_status(case, how, status):
    res = run(case, how)
    assert res["status"] == status
    if case == "poly":
        assert res["solcount"] == 0    # the build never reached a solver


def test_a_polynomial_that_needs_too_many_pieces_is_refused_before_the_build():
    # 20,000 terms, steep towards both ends of [-1.01, 1.01]: the halving
    # would evaluate them millions of times before reaching the piece limit.
    # The refusal comes before a stop sent after five seconds would.
    script = textwrap.dedent("""
        import random, threading
        import halvexpy as hp
        env = hp.Env(params={"OutputFlag": 0})
        m = hp.Model(env=env)
        x = m.addVar(lb=-1.01, ub=1.01)
        y = m.addVar(lb=-1e90, ub=1e90)
        rnd = random.Random(3)
        m.addGenConstrPoly(x, y, [rnd.uniform(-1, 1) for _ in range(20000)])
        m.Params.TimeLimit = 300
        threading.Timer(5, m.terminate).start()
        try:
            m.optimize()
            print("status", m.Status)
        except hp.HalvexError as e:
            print(e)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=90)
    assert out.returncode == 0, out.stderr
    assert "POLY" in out.stdout and "more than 20000 pieces" in out.stdout, out.stdout


def test_compute_iis_stops_at_its_time_limit():
    # 20,000 rows whose deletion filter needs thousands of LP solves: with
    # a time limit of half a second it ends with what it has, not minimal.
    script = textwrap.dedent("""
        import random
        import halvexpy as hp
        env = hp.Env(params={"OutputFlag": 0})
        m = hp.Model(env=env)
        rnd = random.Random(2)
        n = 20000
        x = m.addVars(n, ub=10)
        for i in range(n):
            m.addConstr(x[i] + 0.5 * x[rnd.randrange(n)] - 0.3 * x[rnd.randrange(n)] >= 1)
        m.addConstr(x.sum() <= n * 0.1)
        m.Params.TimeLimit = 0.5
        m.computeIIS()
        print(m.IISMinimal)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-1] == "0"
