"""How soon a running solve ends once it is asked to stop, and how far the
iteration and node limits overshoot, on each solver path.

    python bench/bench_stop_latency.py [--paths oa,highs,cbc] [--seeds 205000-205003]
                                       [--at 0.5,1.5] [--stop thread,callback,sigint]
                                       [--limits] [--baseline DIR] [--jobs 3]

Models, made afresh from the seed, each solve in a fresh process (one
thread):
- oa: a convex MIQCP by outer approximation, maximise mu'x over 40 assets
  with the risk x'Sx (S of 3 factors plus a diagonal) in a quadratic row,
  at most 6 assets held (x_i <= z_i, z binary), and a least squares over 30
  free integers (random A 45 x 30) as a MIQP, alternating with the seed;
- highs: a multi-dimensional knapsack, 150 binaries under 40 rows;
- cbc: the same knapsack solved with a callback that does nothing (the
  CBC path).
--stop: thread calls terminate() from another thread `at` seconds after
optimize() started; callback calls it from the callback at the first
callback past `at`; sigint sends SIGINT to the process at `at`.  The
latency is optimize()'s return less the moment of the stop (the callback's
own moment for callback).  A solve that ends before the stop is not
counted.
--limits: IterationLimit 500 and NodeLimit 200 on each path instead; the
table shows the status and IterCount / NodeCount.

--baseline DIR also measures another halvexpy build in the same run (its
extension module installed in DIR with pip install --target).
"""
import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import time


def oa_model(hp, HVX, env, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    m = hp.Model(env=env)
    if seed % 2 == 0:
        n = 40
        f = rng.normal(0, 0.1, (n, 3))
        s = f @ f.T + np.diag(rng.uniform(0.01, 0.05, n))
        mu = rng.uniform(0.02, 0.15, n)
        x = [m.addVar(0, 1) for _ in range(n)]
        z = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
        m.addConstr(hp.quicksum(x) == 1)
        for i in range(n):
            m.addConstr(x[i] <= z[i])
            m.addConstr(x[i] >= 0.05 * z[i])
        m.addConstr(hp.quicksum(z) <= 6)
        m.addQConstr(hp.quicksum(float(s[i, j]) * x[i] * x[j]
                                 for i in range(n) for j in range(n)) <= 0.004)
        m.setObjective(hp.quicksum(float(mu[i]) * x[i] for i in range(n)), HVX.MAXIMIZE)
    else:
        a = rng.random((45, 30))
        b = rng.normal(size=45) * 3
        x = [m.addVar(-HVX.INFINITY, HVX.INFINITY, vtype=HVX.INTEGER) for _ in range(30)]
        r = [hp.quicksum(float(a[i, j]) * x[j] for j in range(30)) - float(b[i])
             for i in range(45)]
        m.setObjective(hp.quicksum(ri * ri for ri in r), HVX.MINIMIZE)
    return m


def knapsack(hp, HVX, env, seed, n=150, rows=40):
    import random
    rng = random.Random(seed)
    m = hp.Model(env=env)
    x = [m.addVar(vtype=HVX.BINARY, obj=-rng.randint(10, 100)) for _ in range(n)]
    for _ in range(rows):
        w = [rng.randint(5, 60) for _ in range(n)]
        m.addConstr(hp.quicksum(w[j] * x[j] for j in range(n)) <= sum(w) // 3)
    return m


def run(path, seed, at, stop, limits):
    import signal
    import threading
    import halvexpy as hp
    from halvexpy import HVX
    env = hp.Env(params={"OutputFlag": 0, "Threads": 1})
    m = oa_model(hp, HVX, env, seed) if path == "oa" else knapsack(hp, HVX, env, seed)
    m.Params.TimeLimit = 60
    stopped = []
    t0 = time.perf_counter()
    cb = None
    if limits:
        m.Params.IterationLimit = 500 if limits == "iter" else HVX.INFINITY
        m.Params.NodeLimit = 200 if limits == "node" else HVX.INFINITY
    elif stop == "callback":
        def cb(model, where):
            if not stopped and time.perf_counter() - t0 >= at:
                stopped.append(time.perf_counter())
                model.terminate()
    else:
        def fire():
            stopped.append(time.perf_counter())
            if stop == "thread":
                m.terminate()
            else:
                os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(at, fire)
        timer.daemon = True
    if path == "cbc" and cb is None:
        def cb(model, where):
            pass
    if not limits and stop != "callback":
        timer.start()
    t0 = time.perf_counter()
    m.optimize(cb) if cb else m.optimize()
    end = time.perf_counter()
    if not limits and stop != "callback":
        timer.cancel()
    out = {"status": m.Status, "wall": end - t0, "iters": m.IterCount, "nodes": m.NodeCount,
           "sols": m.SolCount}
    out["latency"] = end - stopped[0] if stopped and stopped[0] <= end else None
    return out


def in_process(args):
    path, seed, at, stop, limits, baseline = args
    env = dict(os.environ)
    if baseline:
        env["PYTHONPATH"] = baseline + os.pathsep + env.get("PYTHONPATH", "")
    code = ("import json, sys; sys.path.insert(0, %r); import bench_stop_latency as b; "
            "print(json.dumps(b.run(%r, %d, %r, %r, %r)))"
            % (os.path.dirname(os.path.abspath(__file__)), path, seed, at, stop, limits))
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                       timeout=120)
    lines = [ln for ln in p.stdout.splitlines() if ln.startswith("{")]
    if not lines:
        return {"error": p.stderr[-300:]}
    return json.loads(lines[-1])


def seeds_of(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.extend(range(int(a), int(b or a) + 1))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--paths", default="oa,highs,cbc")
    ap.add_argument("--seeds", default="205000-205003")
    ap.add_argument("--at", default="0.5,1.5")
    ap.add_argument("--stop", default="thread,callback,sigint")
    ap.add_argument("--limits", action="store_true")
    ap.add_argument("--baseline")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    builds = [("this", None)] + ([("baseline", a.baseline)] if a.baseline else [])
    jobs = []
    for path in a.paths.split(","):
        for seed in seeds_of(a.seeds):
            if a.limits:
                for lim in ("iter", "node"):
                    for name, b in builds:
                        jobs.append(((path, seed, 0.0, "-", lim, b), (name, path, lim)))
                continue
            for stop in a.stop.split(","):
                for at in (float(t) for t in a.at.split(",")):
                    for name, b in builds:
                        jobs.append(((path, seed, at, stop, None, b), (name, path, stop)))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        results = list(ex.map(lambda j: (j[1], j[0], in_process(j[0])), jobs))
    groups = {}
    for key, args, out in results:
        groups.setdefault(key, []).append((args, out))
        print(key, "seed", args[1], "at", args[2], json.dumps(out), flush=True)
    print()
    if a.limits:
        print("%-9s %-6s %-5s %-40s" % ("build", "path", "limit", "status: iterations / nodes"))
        for (name, path, lim), rows in sorted(groups.items()):
            cells = ["%d:%g/%g" % (o["status"], o["iters"], o["nodes"]) for _, o in rows
                     if "status" in o]
            print("%-9s %-6s %-5s %s" % (name, path, lim, "  ".join(cells)))
        return
    print("%-9s %-6s %-9s %6s %8s %8s %8s %6s" % ("build", "path", "stop", "runs", "median",
                                                 "max", "over 1s", "ended"))
    for (name, path, stop), rows in sorted(groups.items()):
        lat = [o["latency"] for _, o in rows if o.get("latency") is not None
               and o.get("wall", 0) >= 0]
        early = sum(1 for _, o in rows if o.get("latency") is None)
        if not lat:
            print("%-9s %-6s %-9s %6d %8s %8s %8s %6d" % (name, path, stop, 0, "-", "-", "-",
                                                         early))
            continue
        print("%-9s %-6s %-9s %6d %8.3f %8.3f %8d %6d" % (
            name, path, stop, len(lat), statistics.median(lat), max(lat),
            sum(1 for v in lat if v > 1.0), early))


if __name__ == "__main__":
    main()
