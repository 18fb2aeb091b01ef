"""TSP with lazy subtour elimination: halvexpy's callback path (CBC) against
SCIP's constraint handler (PySCIPOpt) and python-mip's lazy-constraint
generator (its own CBC), on the same instances.

    python bench/bench_tsp.py [--sizes 30,50,70,100] [--seeds 1,2,3] [--time-limit 60]
                              [--peers pyscipopt,python-mip] [--baseline DIR]

--baseline DIR also measures another halvexpy build, in the same run: DIR
holds its extension module (and its .libs), put first on the module path.

Each solve runs in a fresh process.  The model is the symmetric TSP with
degree constraints only; every integer candidate with subtours gets one
subtour constraint per subtour.  Reported: wall time of the solve, the tour
length and the status; each ratio is halvexpy's time over the peer's.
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


def halvexpy_tsp(env, n, seed):
    """The halvexpy model of the instance and its callback."""
    import halvexpy as hp
    from halvexpy import HVX
    dist = instance(n, seed)
    m = hp.Model(env=env)
    x = m.addVars(dist.keys(), obj=dist, vtype=HVX.BINARY)
    for i in range(n):
        m.addConstr(x.sum(i, "*") + x.sum("*", i) == 2)

    def cb(model, where):
        if where == HVX.Callback.MIPSOL:
            parts = subtours(model.cbGetSolution(x), n)
            if len(parts) > 1:
                for part in parts:
                    model.cbLazy(hp.quicksum(x[min(i, j), max(i, j)]
                                             for i, j in itertools.combinations(part, 2))
                                 <= len(part) - 1)
    return m, cb


def run_halvexpy(n, seed, time_limit):
    import halvexpy as hp
    m, cb = halvexpy_tsp(hp.Env(params={"OutputFlag": 0}), n, seed)
    m.Params.TimeLimit = time_limit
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


def run_scip(n, seed, time_limit):
    """SCIP with a constraint handler that separates the same subtour rows at
    integral points only (enforcement and check), as the callback does."""
    import pyscipopt as scip
    dist = instance(n, seed)
    m = scip.Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)
    m.setParam("parallel/maxnthreads", 1)
    x = {e: m.addVar(vtype="B", obj=c) for e, c in dist.items()}
    for i in range(n):
        m.addCons(scip.quicksum(x[e] for e in dist if i in e) == 2)

    class Subtours(scip.Conshdlr):
        def parts(self, sol):
            return subtours({e: self.model.getSolVal(sol, v) for e, v in x.items()}, n)

        def conscheck(self, constraints, solution, checkintegrality, checklprows,
                      printreason, completely):
            if len(self.parts(solution)) > 1:
                return {"result": scip.SCIP_RESULT.INFEASIBLE}
            return {"result": scip.SCIP_RESULT.FEASIBLE}

        def consenfolp(self, constraints, nusefulconss, solinfeasible):
            parts = self.parts(None)
            if len(parts) == 1:
                return {"result": scip.SCIP_RESULT.FEASIBLE}
            for part in parts:
                self.model.addCons(scip.quicksum(x[min(i, j), max(i, j)]
                                                 for i, j in itertools.combinations(part, 2))
                                   <= len(part) - 1)
            return {"result": scip.SCIP_RESULT.CONSADDED}

        def conslock(self, constraint, locktype, nlockspos, nlocksneg):
            for v in x.values():
                self.model.addVarLocks(v, nlocksneg, nlockspos)

    m.includeConshdlr(Subtours(), "subtours", "subtour elimination", chckpriority=-10,
                      needscons=False)
    t0 = time.perf_counter()
    m.optimize()
    seconds = time.perf_counter() - t0
    status = m.getStatus()
    return {"seconds": seconds, "objective": m.getObjVal() if m.getNSols() else None,
            "status": {"optimal": "optimal", "timelimit": "time limit"}.get(status, status)}


RUNNERS = {"halvexpy": run_halvexpy, "python-mip": run_mip, "pyscipopt": run_scip,
           "baseline": run_halvexpy}


def in_fresh_process(peer, n, seed, time_limit, baseline=None):
    code = (f"import json, sys; sys.path.insert(0, {os.path.dirname(__file__)!r});"
            f"import bench_tsp; print(json.dumps(bench_tsp.RUNNERS[{peer!r}]({n}, {seed}, "
            f"{time_limit})))")
    env = dict(os.environ)
    if peer == "baseline":
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [baseline, env.get("PYTHONPATH")]))
    try:
        # A peer that overruns its own time limit by far is stopped.
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=2 * time_limit + 30, env=env)
    except subprocess.TimeoutExpired:
        return {"error": "overran its time limit"}
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="30,50,70,100")
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--time-limit", type=float, default=60)
    ap.add_argument("--peers", default="pyscipopt,python-mip")
    ap.add_argument("--baseline", help="directory of another halvexpy build to measure too")
    args = ap.parse_args()
    peers = ["halvexpy"] + (["baseline"] if args.baseline else [])
    for peer, module in (("pyscipopt", "pyscipopt"), ("python-mip", "mip")):
        if peer not in args.peers.split(","):
            continue
        try:
            __import__(module)
            peers.append(peer)
        except ImportError:
            print(f"{peer} is not installed: left out")
    print(f"{'n':>4} {'seed':>4} " + " ".join(f"{p:>22}" for p in peers) +
          "".join(f" {'hvx/' + p[:4]:>9}" for p in peers[1:]), flush=True)
    ratios = {}
    for n in [int(s) for s in args.sizes.split(",")]:
        for seed in [int(s) for s in args.seeds.split(",")]:
            res = {p: in_fresh_process(p, n, seed, args.time_limit, args.baseline)
                   for p in peers}
            cells = []
            for p in peers:
                r = res[p]
                cells.append(f"{r['error'][:22]:>22}" if "error" in r else
                             f"{r['seconds']:8.2f}s {r['objective'] or 0:7.4f} {r['status'][:4]:>4}")
            qs = []
            for p in peers[1:]:
                if "seconds" in res[p] and "seconds" in res["halvexpy"]:
                    q = res["halvexpy"]["seconds"] / res[p]["seconds"]
                    ratios.setdefault((n, p), []).append(q)
                    qs.append(f" {q:9.2f}")
                else:
                    qs.append(f" {'':>9}")
            print(f"{n:>4} {seed:>4} " + " ".join(cells) + "".join(qs), flush=True)
    for (n, p), qs in ratios.items():
        print(f"n={n}: median halvexpy/{p} time ratio {statistics.median(qs):.2f}")


if __name__ == "__main__":
    main()
