"""SOS sets and indicators over variables without finite bounds (CBC's SOS
branching), against the same models with big finite bounds (binaries and
big-M rows, solved on HiGHS).

    python bench/bench_sos_free.py [--sizes 10,20,40] [--seeds 0,1,2] [--baseline DIR]

Two families, each solve in a fresh process, one thread:
  sos  n groups of 3 free variables x[g, k], SOS1 over each group; the
       group's sum of k * x[g, k] is at least a target (with a free x it may
       be reached by one member going negative), costs random in both
       directions, and the rows x[g, k] + x[g, k+1] (in one direction or
       both) keep the model bounded without bounding a variable by itself.
  ind  n free variables y and binaries b; b = 1 -> y <= -t (a target below
       zero), b = 0 -> y >= 0; rows y[i] + y[i+1] >= -c bound them in pairs.
--baseline DIR also measures another halvexpy build (installed in DIR) in
the same run.  Prints time, objective and status per instance ("crash":
the process died) and the median time ratios.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys

BIG = 1e3


def build(hp, family, n, seed, boxed):
    rnd = random.Random(seed)
    env = hp.Env(empty=True)
    env.setParam("OutputFlag", 0)
    env.setParam("Threads", 1)
    env.start()
    m = hp.Model(env=env)
    inf = hp.HVX.INFINITY
    lo, hi = (-BIG, BIG) if boxed else (-inf, inf)
    objective = 0
    if family == "sos":
        for g in range(n):
            xs = [m.addVar(lb=lo, ub=hi) for _ in range(3)]
            m.addSOS(1, xs, [1, 2, 3])
            m.addConstr(sum((k + 1) * x for k, x in enumerate(xs)) >= rnd.randint(-6, 6))
            for a, b in zip(xs, xs[1:]):
                m.addConstr(a + b <= 10)
                m.addConstr(a - b >= -10)
                m.addConstr(a - b <= 10)
                m.addConstr(a + b >= -10)
            objective += sum(rnd.choice([-2, -1, 1, 2]) * x for x in xs)
        m.setObjective(objective)
    else:
        ys = [m.addVar(lb=lo, ub=hi) for _ in range(n)]
        bs = [m.addVar(vtype="B") for _ in range(n)]
        for y, b in zip(ys, bs):
            m.addGenConstrIndicator(b, 1, y <= -rnd.randint(1, 5))
            m.addGenConstrIndicator(b, 0, y >= 0)
        for a, c in zip(ys, ys[1:] + ys[:1]):
            m.addConstr(a + c >= -rnd.randint(3, 8))
            m.addConstr(a - c <= 20)
            m.addConstr(a - c >= -20)
        m.setObjective(sum(rnd.choice([0.5, 1, 2]) * y for y in ys) +
                       sum(rnd.choice([0.5, 1, 3]) * b for b in bs))
    return env, m


def run_one(family, n, seed, boxed):
    import time
    import halvexpy as hp
    env, m = build(hp, family, n, seed, boxed)
    m.Params.TimeLimit = 60
    t0 = time.perf_counter()
    m.optimize()
    t = time.perf_counter() - t0
    obj = m.ObjVal if m.SolCount else None
    return {"time": t, "obj": obj, "status": m.Status}


def in_fresh_process(family, n, seed, boxed, path=None):
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [path, env.get("PYTHONPATH")]))
    code = ("import json, sys; sys.path.insert(0, %r); import bench_sos_free as b; "
            "print(json.dumps(b.run_one(%r, %d, %d, %r)))"
            % (os.path.dirname(os.path.abspath(__file__)), family, n, seed, boxed))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=300)
    if out.returncode != 0 or not out.stdout.strip():
        return {"time": float("nan"), "obj": None, "status": "crash"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10,20,40")
    ap.add_argument("--seeds", default="0,1,2")
    ap.add_argument("--baseline")
    args = ap.parse_args()
    runs = [("cbc", False, None), ("boxed", True, None)]
    if args.baseline:
        runs.append(("baseline", False, args.baseline))
    names = [r[0] for r in runs]
    for family in ("sos", "ind"):
        print(f"\n{family}: time, objective, status")
        print("%5s %4s " % ("n", "seed") + " ".join("%26s" % k for k in names))
        ratios = {k: [] for k in names[1:]}
        for n in map(int, args.sizes.split(",")):
            for seed in map(int, args.seeds.split(",")):
                res = {k: in_fresh_process(family, n, seed, boxed, path) for k, boxed, path in runs}
                cells = ["%8.3fs %11s %5s" % (r["time"], "-" if r["obj"] is None else
                                             "%.4f" % r["obj"], r["status"])
                         for r in res.values()]
                print("%5d %4d " % (n, seed) + " ".join("%26s" % c for c in cells))
                for k in ratios:
                    ratios[k].append(res[k]["time"] / max(res["cbc"]["time"], 1e-6))
        for k, v in ratios.items():
            v = [r for r in v if r == r]   # crashed runs have no time
            if v:
                print(f"{family}: median {k}/cbc time ratio {statistics.median(v):.2f}")


if __name__ == "__main__":
    main()
