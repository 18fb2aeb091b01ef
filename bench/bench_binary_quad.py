"""Quadratic models over binaries, halvexpy against PySCIPOpt.

    python bench/bench_binary_quad.py [--models gpp_soco-16-1,...] [--time-limit 120]
                                      [--baseline DIR] [--rounds N]

Models are named family-size-seed (the data drawn afresh from the seed):
  gpp_soco-<n>-<s>  graph partitioning of a random n-node graph (edge probability 0.5) as
                    rows (x_i + x_j - 1)^2 <= s_ij, (x_j - x_i)^2 <= z_ij, s + z = 1,
                    minimise sum z, sum x = n/2
  gpp_ps-<n>-<s>    the same partition with the convex objective sum (x_i - x_j)^2
  flp-<c>x<f>-<s>   facility location with square-root costs: c customers with demands d_i,
                    f facilities, minimise sum c_ij d_i x_ij + sum u_j with
                    sum_i f_j^2 d_i x_ij^2 <= u_j^2 (u_j >= f_j sqrt(load)), sum_j x_ij = 1
and, for the non-convex models that were refused before:
  maxcut-<n>-<s>    maximise sum over edges x_i + x_j - 2 x_i x_j
  gpp_qo-<n>-<s>    graph partitioning with x_i (1 - x_j) + x_j (1 - x_i) per edge
  qap-<n>-<s>       quadratic assignment sum f_ab d_ij x_ai x_bj under assignment rows
Both interfaces get the model as written (SCIP an epigraph row for a quadratic objective);
each solve runs in a fresh process.  The table and --baseline / --rounds are those of
bench_convex.py.
"""
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_convex  # noqa: E402

DEFAULT = ("gpp_soco-16-1,gpp_soco-16-2,gpp_soco-20-3,gpp_soco-24-4,"
           "gpp_ps-16-1,gpp_ps-16-2,gpp_ps-20-3,gpp_ps-24-4,"
           "flp-25x5-1,flp-25x5-2,flp-25x5-3,flp-30x6-4,flp-40x5-5")


def graph(n, seed, p=0.5):
    r = random.Random(seed)
    return [(i, j) for i in range(n) for j in range(i + 1, n) if r.random() < p]


def soco_rows(api, x, E):
    """The partition of the binaries x over the edges E as quadratic rows (gpp_soco)."""
    qs, B, C, cons, qcons, objective = api
    s = {e: C() for e in E}
    z = {e: C() for e in E}
    for i, j in E:
        qcons((x[i] + x[j] - 1) * (x[i] + x[j] - 1) <= s[i, j])
        qcons((x[j] - x[i]) * (x[j] - x[i]) <= z[i, j])
        cons(s[i, j] + z[i, j] == 1)
    objective(qs(z.values()), 1)


def facility_data(nc, nf, seed):
    r = random.Random(seed)
    d = [r.randint(10, 100) for _ in range(nc)]
    cx = [(r.random(), r.random()) for _ in range(nc)]
    fx = [(r.random(), r.random()) for _ in range(nf)]
    c = [[math.dist(cx[i], fx[j]) * 10 for j in range(nf)] for i in range(nc)]
    f = [r.uniform(20, 60) for _ in range(nf)]
    return d, c, f


def assignment_data(n, seed):
    r = random.Random(seed)
    flow = [[0 if a == b else r.randint(0, 9) for b in range(n)] for a in range(n)]
    dist = [[0 if i == j else r.randint(1, 9) for j in range(n)] for i in range(n)]
    return flow, dist


def build(api, m, name):
    """The model `name` into m through `api` (a small table of the two interfaces' calls)."""
    family, size, seed = name.split("-")
    seed = int(seed)
    qs, B, C, cons, qcons, objective = api
    if family in ("gpp_soco", "gpp_ps", "gpp_qo", "maxcut"):
        n = int(size)
        E = graph(n, seed)
        x = [B() for _ in range(n)]
        if family != "maxcut":
            cons(qs(x) == n // 2)
        if family == "gpp_soco":
            soco_rows(api, x, E)
        elif family == "gpp_ps":
            objective(qs((x[i] - x[j]) * (x[i] - x[j]) for i, j in E), 1)
        elif family == "gpp_qo":
            objective(qs(x[i] * (1 - x[j]) + x[j] * (1 - x[i]) for i, j in E), 1)
        else:
            objective(qs(x[i] + x[j] - 2 * x[i] * x[j] for i, j in E), -1)
    elif family == "flp":
        nc, nf = map(int, size.split("x"))
        d, c, f = facility_data(nc, nf, seed)
        x = [[B() for _ in range(nf)] for _ in range(nc)]
        u = [C() for _ in range(nf)]
        for i in range(nc):
            cons(qs(x[i]) == 1)
        for j in range(nf):
            qcons(qs(f[j] ** 2 * d[i] * x[i][j] * x[i][j] for i in range(nc)) <= u[j] * u[j])
        objective(qs(c[i][j] * d[i] * x[i][j] for i in range(nc) for j in range(nf)) + qs(u), 1)
    elif family == "qap":
        n = int(size)
        flow, dist = assignment_data(n, seed)
        x = [[B() for _ in range(n)] for _ in range(n)]
        for k in range(n):
            cons(qs(x[k][i] for i in range(n)) == 1)
            cons(qs(x[a][k] for a in range(n)) == 1)
        objective(qs(flow[a][b] * dist[i][j] * x[a][i] * x[b][j]
                     for a in range(n) for b in range(n) for i in range(n) for j in range(n)
                     if flow[a][b] and dist[i][j]), 1)
    else:
        raise ValueError(name)


def build_halvexpy(name, time_limit):
    import halvexpy as hp
    from halvexpy import HVX
    env = hp.Env(params={"OutputFlag": int(os.environ.get("HVX_LOG", "0"))})
    m = hp.Model(env=env)
    m.Params.TimeLimit = time_limit
    api = (hp.quicksum, lambda: m.addVar(vtype=HVX.BINARY), lambda: m.addVar(),
           m.addConstr, m.addQConstr,
           lambda e, s: m.setObjective(e, HVX.MINIMIZE if s > 0 else HVX.MAXIMIZE))
    build(api, m, name)
    return bench_convex.timed_halvexpy(m)


def build_scip(name, time_limit):
    import pyscipopt as ps
    m = ps.Model()
    m.hideOutput()
    m.setParam("limits/time", time_limit)

    def objective(e, s):
        sense = "minimize" if s > 0 else "maximize"
        if e.degree() <= 1:
            m.setObjective(e, sense)
            return
        t = m.addVar(lb=None)
        m.addCons(t >= e if s > 0 else t <= e)
        m.setObjective(t, sense)

    api = (ps.quicksum, lambda: m.addVar(vtype="B"), lambda: m.addVar(lb=0),
           m.addCons, m.addCons, objective)
    build(api, m, name)
    t0 = time.perf_counter()
    m.optimize()
    wall = time.perf_counter() - t0
    obj = m.getObjVal() if m.getNSols() else None
    return {"time": wall, "obj": obj, "bound": m.getDualbound(), "status": m.getStatus()}


def main():
    args = bench_convex.arguments_or_worker(DEFAULT, 120, build_halvexpy, build_scip)
    if args is None:
        return
    base = args.baseline
    print(f"load average {os.getloadavg()[0]:.1f} at the start")
    bench_convex.print_header(base)
    for name in args.models.split(","):
        outs = [bench_convex.in_workers(__file__, name, args.time_limit, base)
                for _ in range(args.rounds)]
        bench_convex.print_row(name, outs)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
