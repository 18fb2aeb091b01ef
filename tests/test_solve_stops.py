"""Stops of the calls that solve on their own: tune() and feasRelaxS with
minrelax end on Ctrl-C and on their limits as optimize() does, each call
run in a process of its own on a search no solver finishes soon."""
import json
import signal
import subprocess
import sys
import textwrap
import time

import pytest


SCRIPT = textwrap.dedent("""
    import json, random, signal, sys, time
    import halvexpy as hp

    # Python's own Ctrl-C handler, also where the test runs with SIGINT
    # ignored (a background job), which the child would inherit.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    call, limit = sys.argv[1], float(sys.argv[2])
    env = hp.Env(params={"OutputFlag": 0})
    # Market split: forty binaries that must split five random weight
    # vectors in half.  No search settles it within minutes.
    rnd = random.Random(7)
    m = hp.Model("split", env)
    x = m.addVars(40, vtype="B")
    for i in range(5):
        a = [rnd.randint(0, 99) for _ in range(40)]
        m.addConstr(hp.quicksum(a[j] * x[j] for j in range(40)) == sum(a) // 2)
    m.setObjective(hp.quicksum(rnd.randint(1, 9) * x[j] for j in range(40)))
    m.Params.Threads = 1
    m.Params.TuneTrials = 8
    m.Params.TimeLimit = limit if call == "feasrelax-limit" else 300
    m.Params.TuneTimeLimit = limit if call == "tune-limit" else 300
    m.update()
    print("ready", flush=True)
    out = {}
    t0 = time.monotonic()
    try:
        if call.startswith("tune"):
            m.tune()
            out["results"] = m.TuneResultCount
            m.getTuneResult(0)
        else:
            m.feasRelaxS(0, True, False, True)
    except KeyboardInterrupt:
        out["raised"] = "KeyboardInterrupt"
    except hp.HalvexError as e:
        out["raised"] = str(e)
    out["seconds"] = time.monotonic() - t0
    out["ended"] = time.monotonic()
    out["size"] = [m.NumVars, m.NumConstrs]
    print(json.dumps(out), flush=True)
""")


def run(call, limit=300.0, sigint_after=None):
    proc = subprocess.Popen([sys.executable, "-c", SCRIPT, call, str(limit)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    sent = None
    if sigint_after is not None:
        time.sleep(sigint_after)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    res = json.loads(out.strip().splitlines()[-1])
    if sent is not None:
        res["after_stop"] = res["ended"] - sent
    return res


def test_ctrl_c_ends_tuning_with_the_trials_done():
    res = run("tune-sigint", sigint_after=1.0)
    assert "raised" not in res
    assert res["results"] >= 1   # the baseline at least, loadable
    # Generous: the run would go on for minutes otherwise.
    assert res["after_stop"] < 20


def test_tune_time_limit_bounds_the_whole_run():
    # Six trials of a search that never ends: each bounded by the limit
    # alone, the run would take 30 s.
    res = run("tune-limit", limit=5.0)
    assert "raised" not in res
    assert res["results"] >= 1
    assert res["seconds"] < 20


@pytest.mark.parametrize("call, limit, sigint, raised", [
    ("feasrelax-sigint", 300.0, 1.0, "KeyboardInterrupt"),
    ("feasrelax-limit", 1.0, None, "time limit"),
])
def test_a_stopped_minimal_relaxation_leaves_the_model_as_it_was(call, limit, sigint, raised):
    res = run(call, limit, sigint)
    assert raised in res.get("raised", "")
    assert res["size"] == [40, 5]
    assert res["seconds"] < 20
