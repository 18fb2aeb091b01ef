"""PySCIPOpt: the model is built inside SCIP."""
import itertools

from pyscipopt import Model, quicksum

from . import by_end


def _model():
    m = Model()
    m.hideOutput()
    return m


def fac(d):
    G, F, M = d["G"], d["F"], d["M"]
    m = _model()
    grid = list(itertools.product(range(G + 1), range(G + 1), range(F)))
    y = {(f, k): m.addVar(lb=0.0, ub=1.0) for f in range(F) for k in range(2)}
    s = {g: m.addVar(lb=0.0) for g in grid}
    z = {g: m.addVar(vtype="B") for g in grid}
    r = {(g, k): m.addVar(lb=None) for g in grid for k in range(2)}
    dmax = m.addVar(lb=0.0)
    m.setObjective(dmax, "minimize")
    for i in range(G + 1):
        for j in range(G + 1):
            m.addCons(quicksum(z[i, j, f] for f in range(F)) == 1)
    for g in grid:
        i, j, f = g
        m.addCons(s[g] == dmax + M * (1 - z[g]))
        m.addCons(r[g, 0] == i / G - y[f, 0])
        m.addCons(r[g, 1] == j / G - y[f, 1])
        m.addCons(r[g, 0] * r[g, 0] + r[g, 1] * r[g, 1] <= s[g] * s[g])
    return m


def lqcp(d):
    n, mm, dx, dt, h2, a, yt = d["n"], d["m"], d["dx"], d["dt"], d["h2"], d["a"], d["yt"]
    m = _model()
    y = {(i, j): m.addVar(lb=0.0, ub=1.0) for i in range(mm + 1) for j in range(n + 1)}
    u = {i: m.addVar(lb=-1.0, ub=1.0) for i in range(1, mm + 1)}
    # SCIP takes a linear objective: the quadratic one goes through an epigraph variable.
    t = m.addVar(lb=None)
    obj = 0.25 * dx * ((y[mm, 0] - yt[0]) ** 2 + 2 * quicksum((y[mm, j] - yt[j]) ** 2 for j in range(1, n))
                       + (y[mm, n] - yt[n]) ** 2) \
        + 0.25 * a * dt * (2 * quicksum(u[i] ** 2 for i in range(1, mm)) + u[mm] ** 2)
    m.addCons(obj <= t)
    m.setObjective(t, "minimize")
    for i in range(mm):
        for j in range(1, n):
            m.addCons((y[i + 1, j] - y[i, j]) * (1 / dt)
                      == 0.5 * (y[i, j - 1] - 2 * y[i, j] + y[i, j + 1]
                                + y[i + 1, j - 1] - 2 * y[i + 1, j] + y[i + 1, j + 1]) * (1 / h2))
    for j in range(n + 1):
        m.addCons(y[0, j] == 0)
    for i in range(1, mm + 1):
        m.addCons(y[i, 2] - 4 * y[i, 1] + 3 * y[i, 0] == 0)
        m.addCons((y[i, n - 2] - 4 * y[i, n - 1] + 3 * y[i, n]) * (1 / (2 * dx)) == u[i] - y[i, n])
    return m


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = _model()
    x = {(i, j): m.addVar(vtype="B") for i in range(n) for j in range(n)}
    y = {j: m.addVar(vtype="B") for j in range(n)}
    m.setObjective(quicksum(dist[k] * x[k] for k in x), "minimize")
    for i in range(n):
        m.addCons(quicksum(x[i, j] for j in range(n)) == 1)
    for i, j in itertools.product(range(n), range(n)):
        m.addCons(x[i, j] <= y[j])
    m.addCons(quicksum(y.values()) == p)
    return m


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    m = _model()
    x = {k: m.addVar(lb=0.0) for k in arcs}
    m.setObjective(quicksum(c * x[k] for k, c in arcs.items()), "minimize")
    out, into = by_end(d, x.items())
    for i, vs in out.items():
        m.addCons(quicksum(vs) <= supply[i])
    for j, vs in into.items():
        m.addCons(quicksum(vs) >= demand[j])
    return m
