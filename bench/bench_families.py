"""Generated families, halvexpy against PySCIPOpt: models drawn afresh from a seed at
several sizes, not tuned for.

    python bench/bench_families.py [--models lsq-25x40-w-1,...] [--family lsq|stock|gpp]
                                   [--time-limit 120] [--baseline DIR] [--rounds N]

Model names are family-size-...-seed:
  lsq-<n>x<m>-<c>-<s>   minimise ||Ax - b||^2 over n free integers, A m x n; c = w: A
                        uniform on [0, 1) (well conditioned for m >> n), c = i: A = U diag(g) V'
                        with singular values g spread over three decades (ill
                        conditioned); b = A x* + noise for an integer x* (w: b standard normal)
  stock-<n>-<p>-<s>     the guaranteed-service model of a serial chain of n stages:
                        stage i takes T_i in 1..7 periods, quotes an integer service time
                        S_i >= 0 (S_0 = 0 at the source, S_n = 0 to the customer) and holds
                        stock for its integer net replenishment time
                        tau_i = S_{i-1} + T_i - S_i >= 0 at the concave cost h_i tau_i^(p/10),
                        a PWL with breakpoints at the integers 0..T_1 + .. + T_i (what S_i
                        and tau_i can reach); h_i grows downstream by 1..5 a stage.
                        halvexpy: addGenConstrPWL(tau_i, cost_i); SCIP (no PWL constraint):
                        weights in an SOS2 set.  MIPGap 1e-9, one thread; the optimum is
                        checked against dynamic programming.  stocks-...: tau continuous
                        (S integer); stockc-...: both continuous.
  gpp-<n>-<p>-<s>       graph partitioning of a random n-node graph of edge probability
                        p/10 as rows (x_i + x_j - 1)^2 <= s_ij, (x_j - x_i)^2 <= z_ij,
                        s + z = 1, minimise sum z, sum x = n/2 (bench_binary_quad's gpp_soco)
--family picks the default list of one family.  Each solve runs in a fresh process; the
table and --baseline / --rounds are those of bench_convex.py (the ratio is halvexpy's wall
time over SCIP's within a round).
"""
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_binary_quad  # noqa: E402
import bench_convex  # noqa: E402

FAMILIES = {
    "lsq": ["lsq-15x20-w-1", "lsq-15x30-i-2", "lsq-20x30-w-3", "lsq-20x40-i-4",
            "lsq-25x40-w-5", "lsq-25x40-i-6", "lsq-30x45-w-7", "lsq-30x50-i-8",
            "lsq-35x60-w-9", "lsq-40x60-w-10", "lsq-40x60-i-11"],
    "stock": ["stock-8-5-1", "stock-10-3-2", "stock-12-5-3", "stock-12-7-4", "stock-16-5-5",
              "stock-20-4-6", "stock-30-5-7", "stock-40-5-8", "stocks-12-5-3", "stockc-12-5-3"],
    "gpp": ["gpp-16-5-1", "gpp-16-7-2", "gpp-20-3-3", "gpp-20-5-4", "gpp-20-7-5",
            "gpp-24-3-6", "gpp-24-5-7", "gpp-24-7-8", "gpp-28-3-9", "gpp-28-5-10",
            "gpp-30-3-11", "gpp-30-4-12"],
}


def lsq_data(name):
    import numpy as np
    _, size, cond, seed = name.split("-")
    n, m = map(int, size.split("x"))
    rng = np.random.default_rng(int(seed))
    if cond == "w":
        a = rng.random((m, n))
        return a, rng.normal(size=m)
    u, _ = np.linalg.qr(rng.normal(size=(m, n)))
    v, _ = np.linalg.qr(rng.normal(size=(n, n)))
    a = u @ np.diag(np.logspace(1, -2, n)) @ v.T
    xstar = rng.integers(-5, 6, size=n)
    return a, a @ xstar + rng.normal(scale=0.3, size=m)


def stock_data(name):
    """T_i, the curve values h_i k^p at k = 0..K, K = sum T."""
    _, n, p, seed = name.split("-")
    n, p = int(n), int(p) / 10
    rnd = random.Random(int(seed))
    t = [rnd.randint(1, 7) for _ in range(n)]
    h, value = [], 0.0
    for _ in range(n):
        value += rnd.uniform(1, 5)
        h.append(value)
    reach = [sum(t[:i + 1]) for i in range(n)]   # tau_i and S_i stay within these
    return t, reach, [[hi * k ** p for k in range(reach[i] + 1)] for i, hi in enumerate(h)]


def stock_optimum(name):
    """Dynamic programming over the integer service times."""
    t, reach, ys = stock_data(name)
    best = {0: 0.0}
    for i, y in enumerate(ys):
        nxt = {}
        for before, v in best.items():
            for s in [0] if i == len(ys) - 1 else range(reach[i] + 1):
                k = before + t[i] - s
                if 0 <= k <= reach[i] and v + y[k] < nxt.get(s, math.inf):
                    nxt[s] = v + y[k]
        best = nxt
    return best[0]


def build_halvexpy(name, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    family = name.split("-")[0]
    env = hp.Env(params={"OutputFlag": int(os.environ.get("HVX_LOG", "0"))})
    m = hp.Model(env=env)
    m.Params.TimeLimit = time_limit
    if family == "lsq":
        a, b = lsq_data(name)
        rows, n = a.shape
        x = [m.addVar(-HVX.INFINITY, HVX.INFINITY, vtype=HVX.INTEGER) for _ in range(n)]
        r = [hp.quicksum(float(a[i, j]) * x[j] for j in range(n)) - float(b[i])
             for i in range(rows)]
        m.setObjective(hp.quicksum(ri * ri for ri in r), HVX.MINIMIZE)
    elif family.startswith("stock"):
        t, reach, ys = stock_data(name)
        m.Params.Threads = 1
        m.Params.MIPGap = 1e-9
        kind = {"stock": "II", "stocks": "IC", "stockc": "CC"}[family]
        serve = [m.addVar(ub=reach[i], vtype=kind[0]) for i in range(len(t) - 1)]
        cost = []
        for i, y in enumerate(ys):
            xs = [float(k) for k in range(len(y))]
            tau = m.addVar(ub=reach[i], vtype=kind[1])
            c = m.addVar(lb=-HVX.INFINITY)
            m.addConstr(tau == (serve[i - 1] if i else 0) + t[i] -
                        (serve[i] if i < len(serve) else 0))
            m.addGenConstrPWL(tau, c, xs, y)
            cost.append(c)
        m.setObjective(hp.quicksum(cost), HVX.MINIMIZE)
    else:
        api = (hp.quicksum, lambda: m.addVar(vtype=HVX.BINARY), lambda: m.addVar(),
               m.addConstr, m.addQConstr,
               lambda e, s: m.setObjective(e, HVX.MINIMIZE if s > 0 else HVX.MAXIMIZE))
        build_gpp(api, name)
    return dict(bench_convex.timed_halvexpy(m), nodes=int(m.NodeCount) if m.IsMIP else 0)


def build_gpp(api, name):
    _, n, p, seed = name.split("-")
    n = int(n)
    x = [api[1]() for _ in range(n)]
    api[3](api[0](x) == n // 2)
    bench_binary_quad.soco_rows(api, x, bench_binary_quad.graph(n, int(seed), int(p) / 10))


def build_scip(name, time_limit):
    import pyscipopt as ps
    family = name.split("-")[0]
    m = ps.Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)
    if family == "lsq":
        # The residual form, SCIP's fastest.
        a, b = lsq_data(name)
        rows, n = a.shape
        x = [m.addVar(lb=None, vtype="I") for _ in range(n)]
        r = [m.addVar(lb=None) for _ in range(rows)]
        for i in range(rows):
            m.addCons(r[i] == ps.quicksum(float(a[i, j]) * x[j] for j in range(n)) - float(b[i]))
        t = m.addVar(lb=0)
        m.addCons(ps.quicksum(ri * ri for ri in r) <= t)
        m.setObjective(t, "minimize")
    elif family.startswith("stock"):
        t, reach, ys = stock_data(name)
        m.setParam("limits/gap", 1e-9)
        m.setParam("lp/threads", 1)
        kind = {"stock": "II", "stocks": "IC", "stockc": "CC"}[family]
        serve = [m.addVar(lb=0, ub=reach[i], vtype=kind[0]) for i in range(len(t) - 1)]
        cost = []
        for i, y in enumerate(ys):
            tau = m.addVar(lb=0, ub=reach[i], vtype=kind[1])
            c = m.addVar(lb=None)
            m.addCons(tau == (serve[i - 1] if i else 0) + t[i] -
                      (serve[i] if i < len(serve) else 0))
            lam = [m.addVar(lb=0, ub=1) for _ in y]
            m.addCons(ps.quicksum(lam) == 1)
            m.addCons(tau == ps.quicksum(k * lk for k, lk in enumerate(lam)))
            m.addCons(c == ps.quicksum(v * lk for v, lk in zip(y, lam)))
            m.addConsSOS2(lam, list(range(1, len(y) + 1)))
            cost.append(c)
        m.setObjective(ps.quicksum(cost), "minimize")
    else:
        def objective(e, s):
            m.setObjective(e, "minimize" if s > 0 else "maximize")
        api = (ps.quicksum, lambda: m.addVar(vtype="B"), lambda: m.addVar(lb=0),
               m.addCons, m.addCons, objective)
        build_gpp(api, name)
    t0 = time.perf_counter()
    m.optimize()
    wall = time.perf_counter() - t0
    obj = m.getObjVal() if m.getNSols() else None
    return {"time": wall, "obj": obj, "bound": m.getDualbound(), "status": m.getStatus(),
            "nodes": m.getNNodes()}


def main():
    fam = None
    if "--family" in sys.argv:
        at = sys.argv.index("--family")
        fam = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    default = ",".join(FAMILIES[fam] if fam else sum(FAMILIES.values(), []))
    args = bench_convex.arguments_or_worker(default, 120, build_halvexpy, build_scip)
    if args is None:
        return
    base = args.baseline
    print(f"load average {os.getloadavg()[0]:.1f} at the start")
    bench_convex.print_header(base, "nodes")
    ratios = []
    for name in args.models.split(","):
        outs = [bench_convex.in_workers(__file__, name, args.time_limit, base)
                for _ in range(args.rounds)]
        row = bench_convex.print_row(name, outs, tail=True)
        h, s = outs[-1]["halvexpy"], outs[-1]["scip"]
        want = stock_optimum(name) if name.startswith("stock") else s["obj"]
        same = (h["obj"] is not None and want is not None and
                abs(h["obj"] - want) <= 1e-6 * max(1.0, abs(want)))
        nodes = " / ".join(str(o.get("nodes", "-")) for o in
                           [h] + ([outs[-1]["baseline"]] if base else []) + [s])
        print(row + f" {nodes}{'' if same else ' DIFFERENT'} |", flush=True)
        ratios.append(sorted(o["halvexpy"]["time"] / o["scip"]["time"] for o in outs)[
            len(outs) // 2])
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"geometric mean of the ratios {geo:.2f}, largest {max(ratios):.2f}")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
