"""How soon a stop takes effect in the calls that solve: optimize, tune and
feasRelaxS with minrelax, each asked to stop by Ctrl-C or bounded by a limit.

    python bench/bench_stops.py [--seeds 1,2,3] [--after 1.0] [--long 60]
                                [--baseline DIR [--baseline-seeds 1]]

Each call runs in a fresh process on a market-split model (40 binaries, five
rows that split random weights in half: hard for every search), made anew
for each seed.  Workloads:
- optimize-sigint, tune-sigint, feasrelax-sigint: SIGINT sent `--after`
  seconds after the call began (TimeLimit and TuneTimeLimit `--long`); the
  figure is the time from the signal to the call's return (the child
  reports the instant, on the shared monotonic clock);
- optimize-limit (TimeLimit 1), tune-limit-1 and tune-limit-3 (TuneTimeLimit
  1 and 3), feasrelax-limit (TimeLimit 1): the call's wall time less the
  limit.
A figure far past a second means the stop was not seen.  --baseline DIR
also measures another halvexpy build (DIR first on the module path) in the
same run, side by side.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

CHILD = r"""
import json, random, signal, sys, time
import halvexpy as hp

# Python's own Ctrl-C handler, also where the bench runs with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)

workload, seed, long = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
env = hp.Env(params={"OutputFlag": 0})
rnd = random.Random(seed)
m = hp.Model("split", env)
x = m.addVars(40, vtype="B")
for i in range(5):
    a = [rnd.randint(0, 99) for _ in range(40)]
    m.addConstr(hp.quicksum(a[j] * x[j] for j in range(40)) == sum(a) // 2)
m.setObjective(hp.quicksum(rnd.randint(1, 9) * x[j] for j in range(40)))
m.Params.Threads = 1
if workload.endswith("limit"):
    m.Params.TimeLimit = 1
elif workload.startswith("tune-limit"):
    m.Params.TuneTimeLimit = float(workload.rsplit("-", 1)[1])
    m.Params.TuneTrials = 8
else:
    m.Params.TimeLimit = long
    m.Params.TuneTimeLimit = long
    m.Params.TuneTrials = 8
m.update()
outcome = "returned"
print("ready", time.monotonic(), flush=True)
t0 = time.monotonic()
try:
    if workload.startswith("optimize"):
        m.optimize()
        outcome = "status %d" % m.Status
    elif workload.startswith("tune"):
        m.tune()
        outcome = "%d results" % m.TuneResultCount
    else:
        m.feasRelaxS(0, True, False, True)
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except hp.HalvexError as e:
    outcome = "HalvexError %s" % e
t1 = time.monotonic()
print(json.dumps({"began": t0, "ended": t1, "outcome": outcome}), flush=True)
"""

WORKLOADS = ("optimize-sigint", "tune-sigint", "feasrelax-sigint", "optimize-limit",
             "tune-limit-1", "tune-limit-3", "feasrelax-limit")


def measure(workload, seed, after, path, long):
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path + os.pathsep + env.get("PYTHONPATH", "")
    proc = subprocess.Popen([sys.executable, "-c", CHILD, workload, str(seed), str(long)],
                            stdout=subprocess.PIPE, text=True, env=env)
    line = proc.stdout.readline()
    assert line.startswith("ready"), line
    sent = None
    if workload.endswith("sigint"):
        time.sleep(after)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
    try:
        out, _ = proc.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None, "no return within 600 s"
    res = json.loads(out.strip().splitlines()[-1])
    if sent is not None:
        return res["ended"] - sent, res["outcome"]
    limit = {"tune-limit-1": 1.0, "tune-limit-3": 3.0}.get(workload, 1.0)
    return res["ended"] - res["began"] - limit, res["outcome"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--after", type=float, default=1.0)
    ap.add_argument("--workloads", default=",".join(WORKLOADS))
    ap.add_argument("--baseline", default=None)
    ap.add_argument("--long", type=float, default=60.0,
                    help="TimeLimit and TuneTimeLimit of the Ctrl-C workloads: where the stop "
                         "is missed, the call still ends")
    ap.add_argument("--baseline-seeds", default=None, help="seeds for the baseline (default: --seeds)")
    args = ap.parse_args()
    seeds = [int(s) for s in args.seeds.split(",")]
    base_seeds = [int(s) for s in (args.baseline_seeds or args.seeds).split(",")]
    builds = [("this", None)] + ([("baseline", args.baseline)] if args.baseline else [])
    print("| workload | build | seconds past the stop (per seed) | worst | outcome |")
    print("| --- | --- | --- | ---: | --- |")
    for w in args.workloads.split(","):
        for name, path in builds:
            figures, outcomes = [], set()
            for s in (base_seeds if path else seeds):
                f, o = measure(w, s, args.after, path, args.long)
                figures.append(f)
                outcomes.add(o)
            shown = ", ".join("-" if f is None else "%.2f" % f for f in figures)
            worst = max((f for f in figures if f is not None), default=float("nan"))
            print(f"| {w} | {name} | {shown} | {worst:.2f} | {'; '.join(sorted(outcomes))} |",
                  flush=True)


if __name__ == "__main__":
    main()
