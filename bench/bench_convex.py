"""Convex quadratic and conic models, halvexpy against PySCIPOpt.

    python bench/bench_convex.py [--models portfolio_miqp12,...] [--time-limit 120]
                                 [--baseline DIR] [--rounds N]

Models (the same data for both, built with a fixed seed):
  portfolio_miqp<n>  minimise x'Sx, S = FF' + D (3 factors), mu'x >= 0.08,
                     x_i <= z_i, sum z <= 5, sum x = 1, z binary
  portfolio_qcp<n>   maximise mu'x with x'Sx <= 0.02 (a quadratic row),
                     sum x = 1, x >= 0
  lsq25              minimise ||Ax - b||^2 over 25 free integers (A 40 x 25)
  l1                 minimise ||Ax - b||_1 over 30 free variables (A 100 x 30)
Each solve runs in a fresh process; reported are the wall time of
optimize(), the objective, the bound and the status, and the ratio of
halvexpy's time to SCIP's.  --baseline DIR runs another build of halvexpy
beside them (one installed with `pip install --target DIR`), with its ratio
to SCIP of the same run.  --rounds N runs the interfaces of a model in turn N
times; the table then shows median times and the median and range of the
ratios taken within each round.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def portfolio_data(n, seed=1):
    import numpy as np
    rng = np.random.default_rng(seed)
    f = rng.normal(0, 0.1, (n, 3))
    d = rng.uniform(0.01, 0.05, n)
    mu = rng.uniform(0.02, 0.15, n)
    return f @ f.T + np.diag(d), mu


def lsq_data():
    import numpy as np
    np.random.seed(1)
    a = np.random.rand(40, 25)
    b = np.random.randn(40)
    return a, b


def l1_data():
    import numpy as np
    rng = np.random.default_rng(3)
    a = rng.normal(size=(100, 30))
    b = a @ rng.normal(size=30) + rng.laplace(size=100)
    return a, b


def build_halvexpy(name, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    env = hp.Env(params={"OutputFlag": int(os.environ.get("HVX_LOG", "0"))})
    m = hp.Model(env=env)
    m.Params.TimeLimit = time_limit
    if name.startswith("portfolio"):
        n = int(name.split("miqp")[-1] if "miqp" in name else name.split("qcp")[-1])
        s, mu = portfolio_data(n)
        x = [m.addVar(0, 1) for _ in range(n)]
        risk = hp.quicksum(float(s[i, j]) * x[i] * x[j] for i in range(n) for j in range(n))
        m.addConstr(hp.quicksum(x) == 1)
        if "miqp" in name:
            z = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
            m.addConstr(hp.quicksum(float(mu[i]) * x[i] for i in range(n)) >= 0.08)
            for i in range(n):
                m.addConstr(x[i] <= z[i])
            m.addConstr(hp.quicksum(z) <= 5)
            m.setObjective(risk, HVX.MINIMIZE)
        else:
            m.addQConstr(risk <= 0.02)
            m.setObjective(hp.quicksum(float(mu[i]) * x[i] for i in range(n)), HVX.MAXIMIZE)
    elif name == "lsq25":
        a, b = lsq_data()
        x = [m.addVar(-HVX.INFINITY, HVX.INFINITY, vtype=HVX.INTEGER) for _ in range(25)]
        r = [hp.quicksum(float(a[i, j]) * x[j] for j in range(25)) - float(b[i])
             for i in range(40)]
        m.setObjective(hp.quicksum(ri * ri for ri in r), HVX.MINIMIZE)
    elif name == "l1":
        a, b = l1_data()
        x = [m.addVar(-HVX.INFINITY, HVX.INFINITY) for _ in range(30)]
        r = [m.addVar(-HVX.INFINITY, HVX.INFINITY) for _ in range(100)]
        t = [m.addVar(0, HVX.INFINITY) for _ in range(100)]
        for i in range(100):
            m.addConstr(r[i] == hp.quicksum(float(a[i, j]) * x[j] for j in range(30)) - float(b[i]))
            m.addGenConstrAbs(t[i], r[i])
        m.setObjective(hp.quicksum(t), HVX.MINIMIZE)
    return timed_halvexpy(m)


def timed_halvexpy(m):
    """optimize() timed: wall seconds, objective, bound, status."""
    m.update()
    t0 = time.perf_counter()
    m.optimize()
    wall = time.perf_counter() - t0
    obj = m.ObjVal if m.SolCount else None
    bound = m.ObjBound if m.IsMIP else obj
    return {"time": wall, "obj": obj, "bound": bound, "status": m.Status}


def build_scip(name, time_limit):
    import pyscipopt as ps
    m = ps.Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)
    if name.startswith("portfolio"):
        n = int(name.split("miqp")[-1] if "miqp" in name else name.split("qcp")[-1])
        s, mu = portfolio_data(n)
        x = [m.addVar(lb=0, ub=1) for _ in range(n)]
        risk = ps.quicksum(float(s[i, j]) * x[i] * x[j] for i in range(n) for j in range(n))
        m.addCons(ps.quicksum(x) == 1)
        if "miqp" in name:
            z = [m.addVar(vtype="B") for _ in range(n)]
            m.addCons(ps.quicksum(float(mu[i]) * x[i] for i in range(n)) >= 0.08)
            for i in range(n):
                m.addCons(x[i] <= z[i])
            m.addCons(ps.quicksum(z) <= 5)
            t = m.addVar(lb=0)
            m.addCons(risk <= t)
            m.setObjective(t, "minimize")
        else:
            m.addCons(risk <= 0.02)
            m.setObjective(ps.quicksum(float(mu[i]) * x[i] for i in range(n)), "maximize")
    elif name == "lsq25":
        # SCIP is fastest on the residual form.
        a, b = lsq_data()
        x = [m.addVar(lb=None, vtype="I") for _ in range(25)]
        r = [m.addVar(lb=None) for _ in range(40)]
        for i in range(40):
            m.addCons(r[i] == ps.quicksum(float(a[i, j]) * x[j] for j in range(25)) - float(b[i]))
        t = m.addVar(lb=0)
        m.addCons(ps.quicksum(ri * ri for ri in r) <= t)
        m.setObjective(t, "minimize")
    elif name == "l1":
        a, b = l1_data()
        x = [m.addVar(lb=None) for _ in range(30)]
        t = [m.addVar(lb=0) for _ in range(100)]
        for i in range(100):
            ri = ps.quicksum(float(a[i, j]) * x[j] for j in range(30)) - float(b[i])
            m.addCons(ri <= t[i])
            m.addCons(-ri <= t[i])
        m.setObjective(ps.quicksum(t), "minimize")
    t0 = time.perf_counter()
    m.optimize()
    wall = time.perf_counter() - t0
    obj = m.getObjVal() if m.getNSols() else None
    return {"time": wall, "obj": obj, "bound": m.getDualbound(), "status": m.getStatus()}


def in_workers(script, name, time_limit, baseline=None):
    """Runs `script --worker <who> <name>` for halvexpy and SCIP, each in a
    fresh process; the results by interface.  With `baseline` (a folder
    holding another build of halvexpy) that build runs too, as "baseline"."""
    out = {}
    runs = [("halvexpy", "halvexpy", None), ("scip", "scip", None)]
    if baseline:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [baseline] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
        runs.insert(1, ("baseline", "halvexpy", env))
    for key, who, env in runs:
        p = subprocess.run([sys.executable, script, "--worker", who, name,
                            "--time-limit", str(time_limit)],
                           capture_output=True, text=True, env=env)
        try:
            out[key] = json.loads(p.stdout.strip().splitlines()[-1])
        except (IndexError, ValueError):
            out[key] = {"time": float("nan"), "obj": None, "bound": None,
                        "status": p.stderr.strip().splitlines()[-1] if p.stderr else "?"}
    return out


def arguments_or_worker(models, time_limit, halvexpy_fn, scip_fn):
    """The command line; None when it asked for one worker, whose result has
    been printed."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=models)
    ap.add_argument("--time-limit", type=float, default=time_limit)
    ap.add_argument("--worker", nargs=2)
    ap.add_argument("--baseline", help="a folder with another build of halvexpy to run beside")
    ap.add_argument("--rounds", type=int, default=1,
                    help="runs of each interface per model, alternated (A B S A B S ...)")
    args = ap.parse_args()
    if not args.worker:
        return args
    who, name = args.worker
    fn = halvexpy_fn if who == "halvexpy" else scip_fn
    print(json.dumps(fn(name, args.time_limit)))
    return None


def print_header(base, extra=""):
    """The table's first two lines; `extra` names columns the caller adds."""
    cols = ["model", "halvexpy s"] + (["baseline s"] if base else []) + ["SCIP s", "ratio"] + \
        (["baseline ratio"] if base else []) + ["halvexpy obj / bound", "SCIP obj / bound"] + \
        ([extra] if extra else [])
    print("| " + " | ".join(cols) + " |")
    print("|---" * len(cols) + "|")


def print_row(name, outs, tail=False):
    """One row of the table: the rounds' times (median and range), ratios to SCIP taken
    within each round, and the last round's objectives and bounds.  With `tail` the row
    is returned without its closing bar, for the caller to add columns, and not printed."""
    h, s = outs[-1]["halvexpy"], outs[-1]["scip"]

    def fmt(v):
        return "-" if v is None else f"{v:.6g}"

    def run(key):
        # One round: its time; several: the median, then the range.
        ts = sorted(o[key]["time"] for o in outs)
        status = outs[-1][key]["status"]
        if len(ts) == 1:
            return f"{ts[0]:.3f} ({status})"
        return f"{statistics.median(ts):.3f} ({ts[0]:.3f}-{ts[-1]:.3f}, {status})"

    def ratio(key):
        # The ratio within each round (same load for both), median and range.
        rs = sorted(o[key]["time"] / o["scip"]["time"] for o in outs)
        if len(rs) == 1:
            return f"{rs[0]:.2f}"
        return f"{statistics.median(rs):.2f} ({rs[0]:.2f}-{rs[-1]:.2f})"
    b = "baseline" in outs[-1]
    row = (f"| {name} | {run('halvexpy')} | " + (f"{run('baseline')} | " if b else "") +
           f"{run('scip')} | {ratio('halvexpy')} | " + (f"{ratio('baseline')} | " if b else "") +
           f"{fmt(h['obj'])} / {fmt(h['bound'])} | {fmt(s['obj'])} / {fmt(s['bound'])} |")
    if tail:
        return row
    print(row, flush=True)


def main():
    args = arguments_or_worker("portfolio_miqp12,portfolio_miqp20,portfolio_qcp50,lsq25,l1", 120,
                               build_halvexpy, build_scip)
    if args is None:
        return
    base = args.baseline
    print(f"load average {os.getloadavg()[0]:.1f} at the start")
    print_header(base)
    for name in args.models.split(","):
        outs = [in_workers(__file__, name, args.time_limit, base) for _ in range(args.rounds)]
        print_row(name, outs)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
