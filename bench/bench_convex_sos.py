"""Convex models whose indicators hold free variables, halvexpy against PySCIPOpt.

    python bench/bench_convex_sos.py [--models plain,qrow,ind8x10,...] [--time-limit 60]

Models (the same data for both, built with a fixed seed):
  plain      min x^2 + y^2 - 5b, b = 1 -> x + y <= -3, x, y free
  qrow       the same with x^2 + y^2 <= 50 and -20b
  ind<n>x<k> n free x, k binaries b_i -> (a_i'x <= -r_i) over 4 of them,
             min sum (x_j - c_j)(x_j - d_j) - sum w_i b_i
  ind<n>x<k>b  the same with -100 <= x <= 100: big-M rows (HiGHS masters)
Each solve runs in a fresh process; reported are the wall time of
optimize(), status and objective, and the ratio of halvexpy's time to SCIP's.
"""
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_convex import arguments_or_worker, in_workers  # noqa: E402


def data(n, k, seed=1):
    rnd = random.Random(seed)
    rows = []
    for _ in range(k):
        idx = rnd.sample(range(n), 4)
        rows.append(([(j, rnd.choice([-1, 1])) for j in idx], -rnd.uniform(1, 5)))
    centres = [(rnd.uniform(-1, 1), rnd.uniform(-1, 1)) for _ in range(n)]
    weights = [rnd.uniform(1, 4) for _ in range(k)]
    return rows, centres, weights


def spec(name):
    if name in ("plain", "qrow"):
        return name, None
    m = re.fullmatch(r"ind(\d+)x(\d+)(b?)", name)
    return "ind", (int(m.group(1)), int(m.group(2)), m.group(3) == "b")


def run_halvexpy(name, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    kind, args = spec(name)
    with hp.Env(params={"OutputFlag": 0}) as env, hp.Model(env=env) as m:
        if kind != "ind":
            x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
            b = m.addVar(vtype=HVX.BINARY)
            m.addGenConstrIndicator(b, 1, x + y <= -3)
            if kind == "qrow":
                m.addQConstr(x * x + y * y <= 50)
            m.setObjective(x * x + y * y - (20 if kind == "qrow" else 5) * b)
        else:
            n, k, bounded = args
            rows, centres, weights = data(n, k)
            lb, ub = (-100, 100) if bounded else (-HVX.INFINITY, HVX.INFINITY)
            x = [m.addVar(lb=lb, ub=ub) for _ in range(n)]
            bs = [m.addVar(vtype=HVX.BINARY) for _ in range(k)]
            for b, (terms, rhs) in zip(bs, rows):
                m.addGenConstrIndicator(b, 1, hp.quicksum(a * x[j] for j, a in terms) <= rhs)
            m.setObjective(hp.quicksum((x[j] - c) * (x[j] - d) for j, (c, d) in enumerate(centres))
                           - hp.quicksum(w * b for w, b in zip(weights, bs)))
        m.Params.TimeLimit = time_limit
        t = time.perf_counter()
        m.optimize()
        dt = time.perf_counter() - t
        return {"time": dt, "status": m.Status, "obj": m.ObjVal if m.SolCount else None}


def run_scip(name, time_limit):
    from pyscipopt import Model, quicksum
    kind, args = spec(name)
    m = Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)
    inf = m.infinity()
    t_obj = m.addVar(lb=-inf)
    if kind != "ind":
        x, y = m.addVar(lb=-inf), m.addVar(lb=-inf)
        b = m.addVar(vtype="B")
        m.addConsIndicator(x + y <= -3, b)
        if kind == "qrow":
            m.addCons(x * x + y * y <= 50)
        m.addCons(x * x + y * y - (20 if kind == "qrow" else 5) * b <= t_obj)
    else:
        n, k, bounded = args
        rows, centres, weights = data(n, k)
        lb, ub = (-100, 100) if bounded else (-inf, inf)
        x = [m.addVar(lb=lb, ub=ub) for _ in range(n)]
        bs = [m.addVar(vtype="B") for _ in range(k)]
        for b, (terms, rhs) in zip(bs, rows):
            m.addConsIndicator(quicksum(a * x[j] for j, a in terms) <= rhs, b)
        m.addCons(quicksum((x[j] - c) * (x[j] - d) for j, (c, d) in enumerate(centres))
                  - quicksum(w * b for w, b in zip(weights, bs)) <= t_obj)
    m.setObjective(t_obj, "minimize")
    t = time.perf_counter()
    m.optimize()
    dt = time.perf_counter() - t
    return {"time": dt, "status": m.getStatus(),
            "obj": m.getObjVal() if m.getNSols() else None}


def main():
    a = arguments_or_worker("plain,qrow,ind8x10,ind8x10b,ind12x15,ind12x15b", 60, run_halvexpy,
                            run_scip)
    if a is None:
        return
    print("| model | halvexpy s | status | objective | SCIP s | status | objective | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    for name in a.models.split(","):
        out = in_workers(__file__, name, a.time_limit)
        h, s = out["halvexpy"], out["scip"]
        fmt = lambda v: "-" if v is None else "%.6g" % v  # noqa: E731
        print(f"| {name} | {h['time']:.3f} | {h['status']} | {fmt(h['obj'])} | "
              f"{s['time']:.3f} | {s['status']} | {fmt(s['obj'])} | {h['time'] / s['time']:.2f} |")


if __name__ == "__main__":
    main()
