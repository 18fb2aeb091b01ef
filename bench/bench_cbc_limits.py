"""How far past its TimeLimit a MIP solved with a callback (the CBC path)
runs, and whether the searches that end by themselves end optimal.

    python bench/bench_cbc_limits.py [--rows-seeds 0-29] [--rows-scale 1] [--tsp-seeds 1,2,3]
                                     [--time-limits 1,5,20] [--settle 120]
                                     [--stop limit|terminate|sigint]
                                     [--baseline DIR] [--jobs 4]

Two families, each solve in a fresh process, one thread:
- rows: 120 binaries and 5 integers in [0, 5] with random costs, twelve
  random <= rows in the model and twelve more given lazily at MIPSOL (as in
  tests/test_callbacks_mip.py's rows_model), or --rows-scale times as many
  columns and rows of each kind;
- tsp: 100 random cities, degree rows only, subtour rows given lazily.
For each TimeLimit, the overrun is the wall time of optimize() less the
limit (it matters for the solves that end on the limit); with --stop
terminate (--stop sigint), the limit is when another thread calls
terminate() (sends SIGINT to the process).  --settle L solves each
instance with TimeLimit L and compares the status and objective with the
whole model solved without a callback (rows family only).

--baseline DIR also measures another halvexpy build in the same run: DIR
holds its extension module (and its .libs), put first on the module path.
"""
import argparse
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import time

from bench_tsp import halvexpy_tsp


def rows_model(hp, HVX, env, seed, with_hidden_rows, scale=1):
    rng = random.Random(seed)
    sense = rng.choice([HVX.MINIMIZE, HVX.MAXIMIZE])
    m = hp.Model(env=env)
    xs = [m.addVar(vtype=HVX.BINARY, obj=rng.uniform(-1, 1)) for _ in range(120 * scale)]
    xs += [m.addVar(vtype=HVX.INTEGER, ub=5, obj=rng.uniform(-1, 1)) for _ in range(5 * scale)]
    m.ModelSense = sense
    rows = []
    for _ in range(24 * scale):
        idx = rng.sample(range(len(xs)), rng.randint(5, 25))
        rows.append(([(rng.randint(1, 9), i) for i in idx], rng.randint(5, 4 * len(idx))))
    for terms, rhs in rows[:12 * scale] + (rows[12 * scale:] if with_hidden_rows else []):
        m.addConstr(hp.quicksum(c * xs[i] for c, i in terms) <= rhs)
    return m, xs, rows[12 * scale:]


def run(family, seed, time_limit, whole, stop="limit"):
    import threading
    import halvexpy as hp
    from halvexpy import HVX
    env = hp.Env(params={"OutputFlag": 0})
    if family.startswith("rows"):
        scale = int(family[4:] or 1)
        m, xs, hidden = rows_model(hp, HVX, env, seed, False, scale)

        def cb(model, where):
            if where == HVX.Callback.MIPSOL:
                values = model.cbGetSolution(xs)
                for terms, rhs in hidden:
                    if sum(c * values[i] for c, i in terms) > rhs + 1e-6:
                        model.cbLazy(hp.quicksum(c * xs[i] for c, i in terms) <= rhs)
    else:
        m, cb = halvexpy_tsp(env, 100, seed)
    if stop == "limit":
        m.Params.TimeLimit = time_limit
    else:
        # terminate() from another thread, or SIGINT to the process, once
        # time_limit seconds have passed
        import signal
        timer = threading.Timer(time_limit, m.terminate if stop == "terminate" else
                                lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.daemon = True
        timer.start()
    t0 = time.perf_counter()
    m.optimize(cb)
    out = {"seconds": time.perf_counter() - t0, "status": m.Status,
           "objective": m.ObjVal if m.SolCount else None}
    if whole:
        w, _, _ = rows_model(hp, HVX, env, seed, True, int(family[4:] or 1))
        w.optimize()
        out["whole"] = w.ObjVal if w.SolCount else None
    return out


def in_fresh_process(build, family, seed, time_limit, whole=False, stop="limit"):
    code = (f"import json, sys; sys.path.insert(0, {os.path.dirname(__file__)!r});"
            f"import bench_cbc_limits as b; print(json.dumps(b.run({family!r}, {seed}, "
            f"{time_limit}, {whole}, {stop!r})))")
    env = dict(os.environ)
    if build:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [build, env.get("PYTHONPATH")]))
    t0 = time.perf_counter()
    try:
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=3 * time_limit + 60, env=env)
    except subprocess.TimeoutExpired:
        return {"seconds": time.perf_counter() - t0, "status": "hung", "objective": None}
    if out.returncode != 0:
        return {"seconds": 0, "status": "failed: " + (out.stderr.strip().splitlines() or ["?"])[-1],
                "objective": None}
    return json.loads(out.stdout.strip().splitlines()[-1])


def seeds(text):
    if "-" in text:
        a, b = text.split("-")
        return list(range(int(a), int(b) + 1))
    return [int(s) for s in text.split(",") if s]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows-seeds", default="0-29")
    ap.add_argument("--rows-scale", type=int, default=1,
                    help="rows family with this many times the columns and rows")
    ap.add_argument("--tsp-seeds", default="1,2,3")
    ap.add_argument("--time-limits", default="1,5,20")
    ap.add_argument("--settle", type=float, default=0)
    ap.add_argument("--baseline")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--stop", choices=["limit", "terminate", "sigint"], default="limit",
                    help="end each solve by TimeLimit, or by terminate() from another "
                         "thread (or SIGINT) after that many seconds")
    args = ap.parse_args()
    rows = "rows" if args.rows_scale == 1 else f"rows{args.rows_scale}"
    builds = [("halvexpy", None)] + ([("baseline", args.baseline)] if args.baseline else [])
    jobs = []
    for tl in [float(t) for t in args.time_limits.split(",") if t]:
        for family, ss in ((rows, seeds(args.rows_seeds)), ("tsp", seeds(args.tsp_seeds))):
            for seed in ss:
                for name, build in builds:
                    jobs.append((name, build, family, seed, tl, False))
    if args.settle:
        for seed in seeds(args.rows_seeds):
            for name, build in builds:
                jobs.append((name, build, rows, seed, args.settle, True))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: in_fresh_process(*j[1:], stop=args.stop), jobs))
    worst = {}
    for (name, _, family, seed, tl, whole), r in zip(jobs, results):
        over = r["seconds"] - tl
        line = (f"{name:>9} {family:>5} {seed:>3} TL {tl:>5.0f}  {r['seconds']:7.2f}s "
                f"over {over:+6.2f}  status {r['status']}  obj {r['objective']}")
        if whole:
            same = (r["objective"] is not None and r.get("whole") is not None and
                    abs(r["objective"] - r["whole"]) <= 1e-6)
            line += f"  whole {r.get('whole')}  {'same' if same and r['status'] == 2 else 'DIFF'}"
        print(line, flush=True)
        if not whole:
            key = (name, family, tl)
            worst[key] = max(worst.get(key, -1e9), over)
    for (name, family, tl), over in sorted(worst.items()):
        print(f"worst overrun {name} {family} TL {tl:g}: {over:+.2f}s")
    if args.settle:
        for name, _ in builds:
            diff = [j[3] for j, r in zip(jobs, results) if j[5] and j[0] == name and not (
                r["status"] == 2 and r["objective"] is not None and r.get("whole") is not None
                and abs(r["objective"] - r["whole"]) <= 1e-6)]
            print(f"{name}: not settled as the whole model: seeds {diff}")


if __name__ == "__main__":
    main()
