"""Python threads re-solving their own models, at once or alone, each changing
its model's Threads (and Method) between solves: every solve ends with the
status and objective the same sequence of models has with fixed settings.

Run in a subprocess with a generous timeout, so that a deadlock fails."""
import json
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent("""
    import json, random, sys, threading
    import halvexpy as hp
    from halvexpy import HVX

    kind, nthreads, nsolves = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    ncols, nrows = (12, 6) if kind == "mip" else (30, 20)

    def build(seed):
        rng = random.Random(seed)
        env = hp.Env(params={"OutputFlag": 0, "MIPGap": 0})
        m = hp.Model(env=env)
        vtype = HVX.INTEGER if kind == "mip" else HVX.CONTINUOUS
        x = [m.addVar(ub=10, obj=-rng.random(), vtype=vtype) for _ in range(ncols)]
        for _ in range(nrows):
            m.addConstr(hp.quicksum(rng.random() * v for v in x) <= 10 + 5 * rng.random())
        if kind == "qp":
            m.setObjective(hp.quicksum(-rng.random() * v + 0.1 * v * v for v in x))
        return m, x

    def steps(seed):
        # (column, new upper bound, Threads or None, Method or None) per solve
        rng = random.Random(1000 + seed)
        out = []
        for k in range(nsolves):
            threads = rng.choice([0, 1, 2, 3]) if k % 3 == 0 else None
            method = rng.choice([-1, 0, 1, 2, 3, 4, 5]) if kind == "lp" and k % 4 == 0 else None
            out.append((k % ncols, rng.uniform(0, 10), threads, method))
        return out

    def solve_all(seed, vary):
        m, x = build(seed)
        got = []
        for col, ub, threads, method in steps(seed):
            x[col].UB = ub
            if vary and threads is not None:
                m.Params.Threads = threads
            if vary and method is not None:
                m.Params.Method = method
            m.optimize()
            got.append((m.Status, m.ObjVal if m.Status == HVX.OPTIMAL else None))
        return got

    results = {}
    def work(seed):
        results[seed] = solve_all(seed, True)
    ts = [threading.Thread(target=work, args=(s,)) for s in range(nthreads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    wrong = []
    for seed in range(nthreads):
        alone = solve_all(seed, False)
        for k, (got, want) in enumerate(zip(results[seed], alone)):
            if got[0] != want[0] or (want[1] is not None and
                                     abs(got[1] - want[1]) > 1e-6 * (1 + abs(want[1]))):
                wrong.append([seed, k, got, want])
    print(json.dumps({"wrong": wrong[:10], "count": len(wrong)}))
""")


NESTED = textwrap.dedent("""
    import json, random
    import halvexpy as hp
    from halvexpy import HVX

    def lp(seed, n, m, ub):
        rng = random.Random(seed)
        model = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
        x = [model.addVar(ub=ub, obj=-rng.random()) for _ in range(n)]
        for _ in range(m):
            model.addConstr(hp.quicksum(rng.random() * x[rng.randrange(n)]
                                        for _ in range(20)) <= 17)
        return model, x

    outer, _ = lp(3, 300, 200, 5)
    outer.Params.Threads = 2
    inner = [lp(s, 20, 10, 10) for s in range(3)]
    for (m, _), threads in zip(inner, (0, 1, 3)):
        m.Params.Threads = threads
    got = []
    def cb(model, where):
        if len(got) < 9:
            m, x = inner[len(got) % 3]
            x[len(got) % 20].UB = 1 + len(got) % 4
            m.optimize()
            got.append((m.Status, m.ObjVal if m.Status == HVX.OPTIMAL else None))
    outer.optimize(cb)
    alone = []
    for k in range(len(got)):
        m, x = lp(k % 3, 20, 10, 10)
        for j in range(k % 3, k + 1, 3):
            x[j % 20].UB = 1 + j % 4
        m.optimize()
        alone.append((m.Status, m.ObjVal if m.Status == HVX.OPTIMAL else None))
    print(json.dumps({"outer": outer.Status, "got": got, "alone": alone}))
""")


def run_script(script, *args):
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("kind,nthreads,nsolves", [
    ("lp", 1, 800),   # Method switched between interior point and simplex runs
    ("lp", 6, 240),
    ("mip", 4, 60),
    ("qp", 4, 90),
])
def test_threads_changed_while_other_threads_solve(kind, nthreads, nsolves):
    res = run_script(SCRIPT, kind, nthreads, nsolves)
    assert res["count"] == 0, res["wrong"]


def test_solves_in_a_callback_with_other_threads_than_the_running_solve():
    res = run_script(NESTED)
    assert res["outer"] == 2
    assert len(res["got"]) == 9
    for got, want in zip(res["got"], res["alone"]):
        assert got[0] == want[0]
        assert got[1] == pytest.approx(want[1], rel=1e-9, abs=1e-9)
