"""A MIP solved with a callback ends when asked and settles trivial models
as it would without one.  Each case runs in a child process with generous
limits, so a solve that never ends fails the test instead of hanging it."""
import json
import subprocess
import sys
import textwrap

import pytest

from halvexpy import HVX

SCRIPT = textwrap.dedent("""
    import json, os, random, signal, sys, threading, time
    import halvexpy as hp
    from halvexpy import HVX

    env = hp.Env(params={"OutputFlag": 0})

    def market_split(seed, n=40, rows=5):
        # Equality rows over binaries with no objective: hard for a
        # branch-and-bound search, and a feasibility model.
        rnd = random.Random(seed)
        m = hp.Model("split", env)
        x = m.addVars(n, vtype="B")
        for _ in range(rows):
            a = [rnd.randint(0, 99) for _ in range(n)]
            m.addConstr(hp.quicksum(a[j] * x[j] for j in range(n)) == sum(a) // 2)
        return m

    def trivial(kind, seed):
        rnd = random.Random(seed)
        m = hp.Model(kind, env)
        if kind == "one-binary":
            m.addVar(vtype="B")
        elif kind == "cover":
            x = m.addVars(20, vtype="B")
            m.addConstr(x.sum() >= 1)
        elif kind == "fixed-costs":
            # Costs only on columns the rows fix.
            x = m.addVar(ub=3)
            y = m.addVars(2, vtype="B", obj=[-1, 2])
            m.addConstr(-x + 2 * y[0] + 2 * y[1] == -2)
            m.addConstr(5 * x - 4 * y[0] - y[1] >= 6)
        else:   # three equality rows over binaries with a point that meets them
            n = rnd.randint(5, 40)
            x = m.addVars(n, vtype="B")
            point = [rnd.randint(0, 1) for _ in range(n)]
            for _ in range(3):
                a = [rnd.randint(-5, 5) for _ in range(n)]
                m.addConstr(hp.quicksum(a[j] * x[j] for j in range(n))
                            == sum(a[j] * point[j] for j in range(n)))
        return m

    case, arg = sys.argv[1], sys.argv[2]
    out = {}
    if case == "settle":
        kind, seed = arg.split(":")
        for label, cb in (("plain", None), ("callback", lambda model, where: None)):
            m = trivial(kind, int(seed))
            m.Params.TimeLimit = 20
            m.optimize(cb)
            out[label] = [m.Status, round(m.ObjVal, 9) if m.SolCount else None]
    else:
        m = market_split(1)
        m.Params.TimeLimit = 1 if arg == "time-limit" else 60
        asked = []

        def ask():
            asked.append(time.monotonic())
            if arg == "sigint":
                os.kill(os.getpid(), signal.SIGINT)
            else:
                m.terminate()

        def cb(model, where):
            if arg == "callback" and not asked and time.monotonic() - began > 0.5:
                ask()

        if arg in ("thread", "sigint"):
            timer = threading.Timer(0.5, ask)
            timer.start()
        began = time.monotonic()
        m.optimize(cb)
        ended = time.monotonic()
        out = {"status": m.Status, "seconds": ended - began,
               "after_ask": ended - asked[0] if asked else None}
    print(json.dumps(out))
""")


def run(case, arg):
    out = subprocess.run([sys.executable, "-c", SCRIPT, case, arg], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("model", [
    "one-binary:0", "cover:0", "fixed-costs:0", "equalities:1", "equalities:2", "equalities:3",
    "equalities:4", "equalities:5",
])
def test_trivial_model_settles_as_without_a_callback(model):
    res = run("settle", model)
    assert res["callback"] == res["plain"]
    assert res["callback"][0] in (HVX.OPTIMAL, HVX.INFEASIBLE)


@pytest.mark.parametrize("how, status", [
    ("time-limit", HVX.TIME_LIMIT),
    ("callback", HVX.INTERRUPTED),
    ("thread", HVX.INTERRUPTED),
    ("sigint", HVX.INTERRUPTED),
])
def test_search_with_a_callback_ends_when_asked(how, status):
    res = run("stop", how)
    assert res["status"] == status
    # Generous: the search itself ends within a second of the request.
    if how == "time-limit":
        assert res["seconds"] < 20
    else:
        assert res["after_ask"] is not None and res["after_ask"] < 20
