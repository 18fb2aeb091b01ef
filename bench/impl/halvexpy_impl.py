"""halvexpy: idiomatic building with addVars/addConstrs/quicksum; the clock stops when update() returns."""
import itertools

import halvexpy as hp
from halvexpy import HVX, quicksum

ENV = None


def _model():
    global ENV
    if ENV is None:
        ENV = hp.Env(params={"OutputFlag": 0})
    return hp.Model(env=ENV)


def fac(d):
    G, F, M = d["G"], d["F"], d["M"]
    m = _model()
    grid = list(itertools.product(range(G + 1), range(G + 1), range(F)))
    y = m.addVars(F, 2, ub=1.0, name="y")
    s = m.addVars(grid, name="s")
    z = m.addVars(grid, vtype=HVX.BINARY, name="z")
    r = m.addVars(grid, [0, 1], lb=-HVX.INFINITY, name="r")
    dmax = m.addVar(name="d")
    m.setObjective(dmax)
    m.addConstrs((z.sum(i, j, "*") == 1 for i in range(G + 1) for j in range(G + 1)), name="assign")
    m.addConstrs((s[i, j, f] == dmax + M * (1 - z[i, j, f]) for i, j, f in grid), name="dist")
    m.addConstrs((r[i, j, f, 0] == i / G - y[f, 0] for i, j, f in grid), name="rx")
    m.addConstrs((r[i, j, f, 1] == j / G - y[f, 1] for i, j, f in grid), name="ry")
    m.addConstrs((r[i, j, f, 0] * r[i, j, f, 0] + r[i, j, f, 1] * r[i, j, f, 1] <= s[i, j, f] * s[i, j, f]
                  for i, j, f in grid), name="soc")
    m.update()
    return m


def lqcp(d):
    n, mm, dx, dt, h2, a, yt = d["n"], d["m"], d["dx"], d["dt"], d["h2"], d["a"], d["yt"]
    m = _model()
    y = m.addVars(mm + 1, n + 1, ub=1.0, name="y")
    u = m.addVars(range(1, mm + 1), lb=-1.0, ub=1.0, name="u")
    obj = 0.25 * dx * ((y[mm, 0] - yt[0]) * (y[mm, 0] - yt[0])
                       + 2 * quicksum((y[mm, j] - yt[j]) * (y[mm, j] - yt[j]) for j in range(1, n))
                       + (y[mm, n] - yt[n]) * (y[mm, n] - yt[n])) \
        + 0.25 * a * dt * (2 * quicksum(u[i] * u[i] for i in range(1, mm)) + u[mm] * u[mm])
    m.setObjective(obj)
    m.addConstrs(((y[i + 1, j] - y[i, j]) * (1 / dt)
                  == 0.5 * (y[i, j - 1] - 2 * y[i, j] + y[i, j + 1]
                            + y[i + 1, j - 1] - 2 * y[i + 1, j] + y[i + 1, j + 1]) * (1 / h2)
                  for i in range(mm) for j in range(1, n)), name="pde")
    m.addConstrs((y[0, j] == 0 for j in range(n + 1)), name="init")
    m.addConstrs((y[i, 2] - 4 * y[i, 1] + 3 * y[i, 0] == 0 for i in range(1, mm + 1)), name="left")
    m.addConstrs(((y[i, n - 2] - 4 * y[i, n - 1] + 3 * y[i, n]) * (1 / (2 * dx)) == u[i] - y[i, n]
                  for i in range(1, mm + 1)), name="right")
    m.update()
    return m


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = _model()
    x = m.addVars(n, n, vtype=HVX.BINARY, name="x")
    y = m.addVars(n, vtype=HVX.BINARY, name="y")
    m.setObjective(x.prod(dist))
    m.addConstrs((x.sum(i, "*") == 1 for i in range(n)), name="assign")
    m.addConstrs((x[i, j] <= y[j] for i in range(n) for j in range(n)), name="open")
    m.addConstr(y.sum() == p, name="count")
    m.update()
    return m


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    m = _model()
    keys = hp.tuplelist(arcs.keys())
    x = m.addVars(keys, obj=arcs, name="x")
    m.addConstrs((x.sum(i, "*") <= supply[i] for i in range(d["S"])), name="supply")
    m.addConstrs((x.sum("*", j) >= demand[j] for j in range(d["D"])), name="demand")
    m.update()
    return m
