"""Indicators, ABS and MAX over variables without finite bounds, against SCIP
(PySCIPOpt) on the same models.

    python bench/bench_genfree.py [--sizes 5,10,20] [--seeds 0,1,2] [--baseline DIR]
                                  [--case FILE] [--time-limit 60]

A model of size n: n free variables (half integer), n // 2 rows through a
random point, n // 2 indicators over two or three of them (a binary with a
cost either way), every variable's |x| costed (pushed down: one-sided rows),
n // 3 more |x| and n // 3 MAX of two variables pushed up (the set form:
SOS1 sets, branched on by CBC), so the model stays bounded.  `--case FILE`
adds a model file of tests/data/wrong_answers.  Each solve runs in a fresh
process, one thread, timed from the model's build to the end of its
solve; `--baseline DIR` also measures another halvexpy build
(installed in DIR) in the same run.  Prints time, objective and status per
instance and the median time ratios against SCIP.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 1e100


def model(n, seed):
    r = random.Random(f"genfree:{n}:{seed}")
    vars_ = [[-BIG, BIG, "I" if k % 2 else "C"] for k in range(n)]
    x0 = [float(r.randint(-5, 5)) for _ in range(n)]
    obj = [0.0] * n
    rows, gen = [], []
    for _ in range(n // 2):
        idx = sorted(r.sample(range(n), min(n, 3)))
        val = [float(r.randint(-6, 6) or 1) for _ in idx]
        a = sum(v * x0[i] for i, v in zip(idx, val))
        lo, hi = (a, a) if r.random() < 0.3 else (a - r.randint(1, 6), a + r.randint(0, 6))
        rows.append([idx, val, lo, hi])

    def column(cost, lb=-BIG, ub=BIG, vt="C"):
        vars_.append([lb, ub, vt])
        obj.append(cost)
        return len(vars_) - 1

    for j in range(n):   # |x_j| costed: the model stays bounded
        gen.append({"k": "abs", "r": column(float(r.randint(2, 4))), "xs": [j]})
    for _ in range(n // 3):
        gen.append({"k": "abs", "r": column(-1.0), "xs": [r.randrange(n)]})
    for _ in range(n // 3):
        a, b = r.sample(range(n), 2)
        gen.append({"k": "max", "r": column(-0.5), "xs": sorted([a, b]), "c": None})
    for _ in range(n // 2):
        bv = column(float(r.choice([-3, -2, 2, 3])), 0.0, 1.0, "B")
        idx = sorted(r.sample(range(n), r.randint(2, min(3, n))))
        val = [float(r.randint(-5, 5) or 1) for _ in idx]
        a = sum(v * x0[i] for i, v in zip(idx, val))
        gen.append({"k": "ind", "r": bv, "bv": r.choice([0, 1]), "idx": idx, "val": val,
                    "sense": r.choice("<>="), "rhs": a + r.randint(-6, 6)})
    return {"sense": 1, "vars": vars_, "obj": obj, "objcon": 0.0, "Q": [], "rows": rows,
            "qcons": [], "sos": [], "gen": gen, "pwlobj": [], "call": "solve"}


def instance(spec):
    if spec.get("case"):
        sys.path.insert(0, os.path.join(HERE, "..", "tests"))
        import diffkit
        with open(spec["case"]) as f:
            return diffkit.from_case(json.load(f))
    return model(spec["n"], spec["seed"])


def run_one(spec, solver, time_limit):
    import time
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    import diffkit
    md = instance(spec)
    if solver == "scip":
        t0 = time.perf_counter()
        s, xv, f, sense = diffkit._scip_model(md)
        s.setParam("limits/time", time_limit)
        s.setParam("parallel/maxnthreads", 1)
        st = diffkit._scip_solve(s, xv, f, sense)
        t = time.perf_counter() - t0
        obj = s.getObjVal() if s.getNSols() and st == "optimal" else None
        return {"time": t, "obj": obj, "status": st}
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0, "Threads": 1})
    try:
        t0 = time.perf_counter()
        m, _xv = diffkit.build_library(hp, env, md)
        m.Params.TimeLimit = time_limit
        m.optimize()
        t = time.perf_counter() - t0
    except hp.HalvexError as e:
        return {"time": float("nan"), "obj": None, "status": f"refused {e.errno}"}
    obj = m.ObjVal if m.SolCount else None
    names = {2: "optimal", 3: "infeasible", 5: "unbounded", 9: "timelimit"}
    return {"time": t, "obj": obj, "status": names.get(m.Status, str(m.Status))}


def in_fresh_process(spec, solver, time_limit, path=None):
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [path, env.get("PYTHONPATH")]))
    code = ("import json, sys; sys.path.insert(0, %r); import bench_genfree as b; "
            "print(json.dumps(b.run_one(%r, %r, %r)))" % (HERE, spec, solver, time_limit))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=10 * time_limit + 60)
    if out.returncode != 0 or not out.stdout.strip():
        return {"time": float("nan"), "obj": None, "status": "crash"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="5,10,20")
    ap.add_argument("--seeds", default="0,1,2")
    ap.add_argument("--baseline")
    ap.add_argument("--case", action="append", default=[])
    ap.add_argument("--time-limit", type=float, default=60.0)
    args = ap.parse_args()
    runs = [("halvexpy", "halvexpy", None), ("scip", "scip", None)]
    if args.baseline:
        runs.append(("baseline", "halvexpy", args.baseline))
    specs = [{"case": c, "name": os.path.basename(c)} for c in args.case]
    specs += [{"n": n, "seed": s, "name": f"n={n} seed={s}"}
              for n in map(int, args.sizes.split(",")) for s in map(int, args.seeds.split(","))]
    print("%-28s " % "model" + " ".join("%30s" % k for k, _s, _p in runs) + "   hvx/scip")
    ratios = {k: [] for k, _s, _p in runs if k != "scip"}
    for spec in specs:
        res = {k: in_fresh_process(spec, solver, args.time_limit, path)
               for k, solver, path in runs}
        cells = ["%8.3fs %11s %9s" % (v["time"], "-" if v["obj"] is None else "%.4f" % v["obj"],
                                      v["status"][:9]) for v in res.values()]
        ratio = res["halvexpy"]["time"] / max(res["scip"]["time"], 1e-6)
        print("%-28s " % spec["name"] + " ".join("%30s" % c for c in cells) + "   %8.2f" % ratio,
              flush=True)
        for k in ratios:
            ratios[k].append(res[k]["time"] / max(res["scip"]["time"], 1e-6))
    for k, v in ratios.items():
        v = [x for x in v if x == x]
        if v:
            print(f"median {k}/scip time ratio {statistics.median(v):.2f} over {len(v)} models")


if __name__ == "__main__":
    main()
