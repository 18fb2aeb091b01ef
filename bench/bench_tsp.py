"""TSP with lazy subtour elimination: halvexpy's callback path against
python-mip's lazy-constraint generator, both on CBC, on the same instances.

    python bench/bench_tsp.py [--sizes 20,40,60] [--seeds 1,2,3] [--time-limit 120]

Each solve runs in a fresh process.  The model is the symmetric TSP with
degree constraints only; every integer candidate with subtours gets one
subtour constraint per subtour.  Reported: wall time of the solve, the tour
length and the status; the ratio is python-mip's time over halvexpy's.
"""
import argparse
import itertools
import json
import math
import os
import random
import statistics
import subprocess
import sys
import time


def instance(n, seed):
    rng = random.Random(seed)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    return {(i, j): math.dist(pts[i], pts[j]) for i in range(n) for j in range(i + 1, n)}


def subtours(values, n):
    """The cycles of the edges chosen (value above 0.5), as vertex lists."""
    adj = {i: [] for i in range(n)}
    for (i, j), v in values.items():
        if v > 0.5:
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


def run_halvexpy(n, seed, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    dist = instance(n, seed)
    env = hp.Env(params={"OutputFlag": 0})
    m = hp.Model(env=env)
    x = m.addVars(dist.keys(), obj=dist, vtype=HVX.BINARY)
    for i in range(n):
        m.addConstr(x.sum(i, "*") + x.sum("*", i) == 2)
    m.Params.TimeLimit = time_limit

    def cb(model, where):
        if where == HVX.Callback.MIPSOL:
            parts = subtours(model.cbGetSolution(x), n)
            if len(parts) > 1:
                for part in parts:
                    model.cbLazy(hp.quicksum(x[min(i, j), max(i, j)]
                                             for i, j in itertools.combinations(part, 2))
                                 <= len(part) - 1)

    t0 = time.perf_counter()
    m.optimize(cb)
    seconds = time.perf_counter() - t0
    return {"seconds": seconds, "objective": m.ObjVal if m.SolCount else None,
            "status": {2: "optimal", 9: "time limit"}.get(m.Status, str(m.Status))}


def run_mip(n, seed, time_limit):
    import mip
    dist = instance(n, seed)
    m = mip.Model(sense=mip.MINIMIZE, solver_name=mip.CBC)
    m.verbose = 0
    m.threads = 1
    x = {e: m.add_var(var_type=mip.BINARY, obj=c) for e, c in dist.items()}
    for i in range(n):
        m += mip.xsum(x[e] for e in dist if i in e) == 2

    class Subtours(mip.ConstrsGenerator):
        def generate_constrs(self, model, depth=0, npass=0):
            xs = {e: model.translate(v) for e, v in x.items()}
            values = {e: v.x for e, v in xs.items() if v is not None}
            parts = subtours(values, n)
            if len(parts) > 1:
                for part in parts:
                    model += mip.xsum(xs[min(i, j), max(i, j)]
                                      for i, j in itertools.combinations(part, 2)) \
                        <= len(part) - 1

    m.lazy_constrs_generator = Subtours()
    t0 = time.perf_counter()
    status = m.optimize(max_seconds=time_limit)
    seconds = time.perf_counter() - t0
    return {"seconds": seconds, "objective": m.objective_value if m.num_solutions else None,
            "status": {mip.OptimizationStatus.OPTIMAL: "optimal"}.get(status, status.name.lower())}


RUNNERS = {"halvexpy": run_halvexpy, "python-mip": run_mip}


def in_fresh_process(peer, n, seed, time_limit):
    code = (f"import json, sys; sys.path.insert(0, {os.path.dirname(__file__)!r});"
            f"import bench_tsp; print(json.dumps(bench_tsp.RUNNERS[{peer!r}]({n}, {seed}, "
            f"{time_limit})))")
    try:
        # A peer that overruns its own time limit by far is stopped.
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=2 * time_limit + 30)
    except subprocess.TimeoutExpired:
        return {"error": "overran its time limit"}
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="20,40,60")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--time-limit", type=float, default=120)
    args = ap.parse_args()
    peers = ["halvexpy"]
    try:
        import mip  # noqa: F401
        peers.append("python-mip")
    except ImportError:
        print("python-mip is not installed: halvexpy alone")
    print(f"{'n':>4} {'seed':>4} " + " ".join(f"{p:>22}" for p in peers) + "   ratio",
          flush=True)
    ratios = {}
    for n in [int(s) for s in args.sizes.split(",")]:
        for seed in [int(s) for s in args.seeds.split(",")]:
            res = {p: in_fresh_process(p, n, seed, args.time_limit) for p in peers}
            cells = []
            for p in peers:
                r = res[p]
                cells.append(f"{r['error'][:22]:>22}" if "error" in r else
                             f"{r['seconds']:8.2f}s {r['objective'] or 0:7.4f} {r['status'][:4]:>4}")
            ratio = ""
            if len(peers) == 2 and all("seconds" in res[p] for p in peers):
                q = res["python-mip"]["seconds"] / res["halvexpy"]["seconds"]
                ratios.setdefault(n, []).append(q)
                ratio = f"{q:6.2f}"
            print(f"{n:>4} {seed:>4} " + " ".join(cells) + f"   {ratio}", flush=True)
    for n, qs in ratios.items():
        print(f"n={n}: median python-mip/halvexpy time ratio {statistics.median(qs):.2f}")


if __name__ == "__main__":
    main()
