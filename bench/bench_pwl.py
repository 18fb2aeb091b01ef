"""Piecewise-linear costs, halvexpy against PySCIPOpt.

    python bench/bench_pwl.py [--models valve_sos,valve_pwl,stock_sos,stock_pwl]
                              [--time-limit 120] [--baseline DIR]

Models (the same data for every interface):
  valve_*  economic dispatch of 13 thermal units with valve-point loading:
           unit i costs a + b p + c p^2 + |e sin(f (pmin - p))| for p in
           [pmin, pmax], sampled at 100 points per valve interval (pi / f)
           plus pmax; one row sum p = demand; minimise the total cost,
           MIPGap 1e-12.  The units (pmin, pmax, a, b, c, e, f):
             1      0 680 550 8.10 0.00028 300 0.035
             2, 3   0 360 309 8.10 0.00056 200 0.042   (3: a = 307)
             4..9  60 180 240 7.74 0.00324 150 0.063
             10,11 40 120 126 8.60 0.00284 100 0.084
             12,13 55 120 126 8.60 0.00284 100 0.084
           demand 1800.
  stock_*  safety stock along a serial chain of 30 stages: stage i takes
           T_i in 1..7 periods, quotes the service time S_i >= 0 (S_0 = 0
           upstream, S_30 = 0 to the customer) and holds stock for its net
           replenishment time k_i = S_{i-1} + T_i - S_i in [0, K],
           K = sum T = 119, at the concave cost c_i sqrt(k_i) (breakpoints
           at the integers); c_i grows downstream by 1..5 a stage.  Minimise
           the total, MIPGap 1e-9; T and c from a fixed seed.
  *_sos    each curve as weights lam_k in [0, 1], sum lam = 1,
           x = sum X_k lam_k, cost = sum Y_k lam_k, an SOS2 set over lam.
  *_pwl    halvexpy: each curve as addGenConstrPWL(x, cost, X, Y).  SCIP
           has no such constraint and solves the SOS2 model again.
Each solve runs in a fresh process with one thread; reported are the wall
time of optimize(), the objective and the bound, the ratio of halvexpy's
time to SCIP's, and the nodes of each search (they do not move with the
machine's load, the times do).  halvexpy's optimum must agree to 1e-6 (relative) with
SCIP's (valve) or with the safety-stock optimum by dynamic programming; a
row that disagrees is marked "DIFFERENT".  --baseline DIR runs another build of
halvexpy beside them (one installed with `pip install --target DIR`).
"""
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_convex import arguments_or_worker, in_workers  # noqa: E402

UNITS = ([(0, 680, 550, 8.10, 0.00028, 300, 0.035),
          (0, 360, 309, 8.10, 0.00056, 200, 0.042),
          (0, 360, 307, 8.10, 0.00056, 200, 0.042)] +
         [(60, 180, 240, 7.74, 0.00324, 150, 0.063)] * 6 +
         [(40, 120, 126, 8.60, 0.00284, 100, 0.084)] * 2 +
         [(55, 120, 126, 8.60, 0.00284, 100, 0.084)] * 2)
DEMAND = 1800.0


def valve_curves():
    """Per unit the breakpoints (X, Y)."""
    curves = []
    for pmin, pmax, a, b, c, e, f in UNITS:
        step = math.pi / f / 100
        xs = [pmin + k * step for k in range(int((pmax - pmin) / step) + 1)]
        if pmax - xs[-1] > 1e-9:
            xs.append(float(pmax))
        ys = [a + b * p + c * p * p + abs(e * math.sin(f * (pmin - p))) for p in xs]
        curves.append((xs, ys))
    return curves


def stock_data(n=30, seed=30):
    """Per stage its curve, its processing time T_i; the chain's length K."""
    rnd = random.Random(seed)
    t = [rnd.randint(1, 7) for _ in range(n)]
    top = sum(t)
    value, c = 0.0, []
    for _ in range(n):
        value += rnd.uniform(1, 5)   # holding cost grows downstream
        c.append(value)
    xs = [float(k) for k in range(top + 1)]
    curves = [(xs, [ci * math.sqrt(k) for k in xs]) for ci in c]
    return curves, t, top


def stock_optimum():
    """The safety-stock optimum by dynamic programming over integer service
    times (the rows form an interval matrix with integer data and the cost
    is concave, so an integral vertex is optimal)."""
    curves, t, top = stock_data()
    best = {0: 0.0}   # cost so far by the last stage's service time
    for i, (_, Y) in enumerate(curves):
        nxt = {}
        for before, v in best.items():
            for s in [0] if i == len(curves) - 1 else range(top + 1):
                k = before + t[i] - s
                if 0 <= k <= top and v + Y[k] < nxt.get(s, math.inf):
                    nxt[s] = v + Y[k]
        best = nxt
    return best[0]


def model_data(name):
    family = name.split("_")[0]
    if family == "valve":
        curves = valve_curves()
        return curves, [(u[0], u[1]) for u in UNITS], None, 1e-12
    curves, t, top = stock_data()
    return curves, [(0.0, float(top))] * len(curves), t, 1e-9


def run_halvexpy(name, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    curves, ranges, chain, gap = model_data(name)
    form = name.split("_")[1]
    with hp.Env(params={"OutputFlag": 0, "Threads": 1}) as env, hp.Model(env=env) as m:
        xs, costs = [], []
        for (X, Y), (lo, hi) in zip(curves, ranges):
            x = m.addVar(lb=lo, ub=hi)
            y = m.addVar(lb=-HVX.INFINITY)
            if form == "pwl":
                m.addGenConstrPWL(x, y, X, Y)
            else:
                lam = list(m.addVars(len(X), ub=1.0).values())
                m.addConstr(hp.quicksum(lam) == 1)
                m.addConstr(x == hp.quicksum(v * l for v, l in zip(X, lam)))
                m.addConstr(y == hp.quicksum(v * l for v, l in zip(Y, lam)))
                m.addSOS(HVX.SOS_TYPE2, lam, list(range(1, len(X) + 1)))
            xs.append(x)
            costs.append(y)
        objective = hp.quicksum(costs)
        if chain is None:
            m.addConstr(hp.quicksum(xs) == DEMAND)
        else:
            # k_i = S_{i-1} + T_i - S_i over the service times S (S_0 = S_n = 0)
            serve = [m.addVar(ub=hi) for _, hi in ranges[:-1]]
            for i, x in enumerate(xs):
                m.addConstr(x == (serve[i - 1] if i else 0) + chain[i] -
                            (serve[i] if i < len(serve) else 0))
        m.setObjective(objective)
        m.Params.MIPGap = gap
        m.Params.TimeLimit = time_limit
        t = time.perf_counter()
        m.optimize()
        wall = time.perf_counter() - t
        ok = m.SolCount > 0
        return {"time": wall, "status": m.Status, "obj": m.ObjVal if ok else None,
                "bound": m.ObjBound if ok else None, "nodes": int(m.NodeCount)}


def run_scip(name, time_limit):
    import pyscipopt as ps
    curves, ranges, chain, gap = model_data(name)
    m = ps.Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)
    m.setParam("limits/gap", gap)
    m.setParam("lp/threads", 1)
    xs, costs = [], []
    for (X, Y), (lo, hi) in zip(curves, ranges):
        x = m.addVar(lb=lo, ub=hi)
        y = m.addVar(lb=None)
        lam = [m.addVar(lb=0, ub=1) for _ in X]
        m.addCons(ps.quicksum(lam) == 1)
        m.addCons(x == ps.quicksum(v * l for v, l in zip(X, lam)))
        m.addCons(y == ps.quicksum(v * l for v, l in zip(Y, lam)))
        m.addConsSOS2(lam, list(range(1, len(X) + 1)))
        xs.append(x)
        costs.append(y)
    objective = ps.quicksum(costs)
    if chain is None:
        m.addCons(ps.quicksum(xs) == DEMAND)
    else:
        serve = [m.addVar(lb=0, ub=hi) for _, hi in ranges[:-1]]
        for i, x in enumerate(xs):
            m.addCons(x == (serve[i - 1] if i else 0) + chain[i] -
                      (serve[i] if i < len(serve) else 0))
    m.setObjective(objective, "minimize")
    t = time.perf_counter()
    m.optimize()
    wall = time.perf_counter() - t
    ok = m.getNSols() > 0
    return {"time": wall, "status": m.getStatus(), "obj": m.getObjVal() if ok else None,
            "bound": m.getDualbound(), "nodes": m.getNNodes()}


def main():
    args = arguments_or_worker("valve_sos,valve_pwl,stock_sos,stock_pwl", 120,
                               run_halvexpy, run_scip)
    if args is None:
        return
    base = args.baseline
    curves = valve_curves()
    reference = stock_optimum()
    print(f"valve: {sum(len(X) for X, _ in curves)} breakpoints; stock: optimum "
          f"{reference:.10g} by dynamic programming; "
          f"load average {os.getloadavg()[0]:.1f} at the start")
    print("| model | halvexpy s | " + ("baseline s | " if base else "") +
          "SCIP s | ratio | " + ("baseline ratio | " if base else "") +
          "halvexpy obj / bound | SCIP obj / bound | nodes halvexpy / " +
          ("baseline / " if base else "") + "SCIP |")
    print("|---" * (9 if base else 7) + "|")
    for name in args.models.split(","):
        out = in_workers(__file__, name, args.time_limit, base)
        h, s = out["halvexpy"], out["scip"]

        def fmt(v):
            return "-" if v is None else f"{v:.10g}"

        def run(r):
            return f"{r['time']:.2f} ({r['status']})"

        want = reference if name.startswith("stock") else s["obj"]
        same = (h["obj"] is not None and want is not None and
                abs(h["obj"] - want) <= 1e-6 * max(1.0, abs(want)))
        b = out.get("baseline")
        print(f"| {name} | {run(h)} | " + (f"{run(b)} | " if b else "") + f"{run(s)} | "
              f"{h['time'] / s['time']:.2f} | " +
              (f"{b['time'] / s['time']:.2f} | " if b else "") +
              f"{fmt(h['obj'])} / {fmt(h['bound'])}{'' if same else ' DIFFERENT'} | "
              f"{fmt(s['obj'])} / {fmt(s['bound'])} | {h['nodes']} / " +
              (f"{b['nodes']} / " if b else "") + f"{s['nodes']} |", flush=True)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
