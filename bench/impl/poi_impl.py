"""PyOptInterface over HiGHS: variables and constraints go straight into the solver."""
import itertools

import pyoptinterface as poi
from pyoptinterface import highs

from . import Unsupported, by_end


_LOADED = False


def _model():
    global _LOADED
    if not _LOADED:
        highs.autoload_library()
        _LOADED = True
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    return m


def fac(d):
    raise Unsupported("HiGHS takes no quadratic constraints")


def lqcp(d):
    n, mm, dx, dt, h2, a, yt = d["n"], d["m"], d["dx"], d["dt"], d["h2"], d["a"], d["yt"]
    m = _model()
    y = {(i, j): m.add_variable(lb=0.0, ub=1.0) for i in range(mm + 1) for j in range(n + 1)}
    u = {i: m.add_variable(lb=-1.0, ub=1.0) for i in range(1, mm + 1)}
    obj = poi.ExprBuilder()
    const = 0.0
    for j in range(n + 1):
        w = 0.25 * dx * (1 if j in (0, n) else 2)
        obj.add_quadratic_term(y[mm, j], y[mm, j], w)
        obj.add_affine_term(y[mm, j], -2 * w * yt[j])
        const += w * yt[j] * yt[j]
    for i in range(1, mm + 1):
        obj.add_quadratic_term(u[i], u[i], 0.25 * a * dt * (1 if i == mm else 2))
    obj += const
    m.set_objective(obj, poi.ObjectiveSense.Minimize)
    for i in range(mm):
        for j in range(1, n):
            e = poi.ExprBuilder()
            e.add_affine_term(y[i + 1, j], 1 / dt + 1 / h2)
            e.add_affine_term(y[i, j], -1 / dt + 1 / h2)
            for yy in (y[i, j - 1], y[i, j + 1], y[i + 1, j - 1], y[i + 1, j + 1]):
                e.add_affine_term(yy, -0.5 / h2)
            m.add_linear_constraint(e, poi.Eq, 0.0)
    for j in range(n + 1):
        m.add_linear_constraint(y[0, j], poi.Eq, 0.0)
    for i in range(1, mm + 1):
        m.add_linear_constraint(y[i, 2] - 4 * y[i, 1] + 3 * y[i, 0], poi.Eq, 0.0)
        c = 1 / (2 * dx)
        m.add_linear_constraint(c * y[i, n - 2] - 4 * c * y[i, n - 1] + (3 * c + 1) * y[i, n] - u[i],
                                poi.Eq, 0.0)
    return m


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = _model()
    B = poi.VariableDomain.Binary
    x = {(i, j): m.add_variable(domain=B) for i in range(n) for j in range(n)}
    y = {j: m.add_variable(domain=B) for j in range(n)}
    m.set_objective(poi.quicksum(dist[k] * x[k] for k in x), poi.ObjectiveSense.Minimize)
    for i in range(n):
        m.add_linear_constraint(poi.quicksum(x[i, j] for j in range(n)), poi.Eq, 1.0)
    for i, j in itertools.product(range(n), range(n)):
        m.add_linear_constraint(x[i, j] - y[j], poi.Leq, 0.0)
    m.add_linear_constraint(poi.quicksum(y.values()), poi.Eq, p)
    return m


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    m = _model()
    x = {k: m.add_variable(lb=0.0) for k in arcs}
    m.set_objective(poi.quicksum(c * x[k] for k, c in arcs.items()), poi.ObjectiveSense.Minimize)
    out, into = by_end(d, x.items())
    for i, vs in out.items():
        m.add_linear_constraint(poi.quicksum(vs), poi.Leq, supply[i])
    for j, vs in into.items():
        m.add_linear_constraint(poi.quicksum(vs), poi.Geq, demand[j])
    return m
