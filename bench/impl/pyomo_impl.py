"""Pyomo with its direct (persistent) HiGHS interface: set_instance hands the model over."""
import pyomo.environ as pyo
from pyomo.contrib.appsi.solvers.highs import Highs

from . import Unsupported, by_end


def _hand_over(m):
    opt = Highs()
    opt.config.stream_solver = False
    opt.set_instance(m)
    return opt


def fac(d):
    raise Unsupported("HiGHS takes no quadratic constraints")


def lqcp(d):
    raise Unsupported("the direct HiGHS interface takes no quadratic objective")


def _lqcp_model(d):
    n, mm, dx, dt, h2, a, yt = d["n"], d["m"], d["dx"], d["dt"], d["h2"], d["a"], d["yt"]
    m = pyo.ConcreteModel()
    m.I = pyo.RangeSet(0, mm)
    m.J = pyo.RangeSet(0, n)
    m.U = pyo.RangeSet(1, mm)
    m.y = pyo.Var(m.I, m.J, bounds=(0, 1))
    m.u = pyo.Var(m.U, bounds=(-1, 1))
    m.obj = pyo.Objective(expr=0.25 * dx * ((m.y[mm, 0] - yt[0]) * (m.y[mm, 0] - yt[0])
                                            + 2 * sum((m.y[mm, j] - yt[j]) * (m.y[mm, j] - yt[j]) for j in range(1, n))
                                            + (m.y[mm, n] - yt[n]) * (m.y[mm, n] - yt[n]))
                          + 0.25 * a * dt * (2 * sum(m.u[i] * m.u[i] for i in range(1, mm)) + m.u[mm] * m.u[mm]))

    def pde(m, i, j):
        if i == mm or j == 0 or j == n:
            return pyo.Constraint.Skip
        return (m.y[i + 1, j] - m.y[i, j]) / dt == 0.5 * (
            m.y[i, j - 1] - 2 * m.y[i, j] + m.y[i, j + 1]
            + m.y[i + 1, j - 1] - 2 * m.y[i + 1, j] + m.y[i + 1, j + 1]) / h2
    m.pde = pyo.Constraint(m.I, m.J, rule=pde)
    m.init = pyo.Constraint(m.J, rule=lambda m, j: m.y[0, j] == 0)
    m.left = pyo.Constraint(m.U, rule=lambda m, i: m.y[i, 2] - 4 * m.y[i, 1] + 3 * m.y[i, 0] == 0)
    m.right = pyo.Constraint(m.U, rule=lambda m, i: (m.y[i, n - 2] - 4 * m.y[i, n - 1] + 3 * m.y[i, n])
                             / (2 * dx) == m.u[i] - m.y[i, n])
    return _hand_over(m)


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = pyo.ConcreteModel()
    m.N = pyo.RangeSet(0, n - 1)
    m.x = pyo.Var(m.N, m.N, within=pyo.Binary)
    m.y = pyo.Var(m.N, within=pyo.Binary)
    m.obj = pyo.Objective(expr=sum(dist[i, j] * m.x[i, j] for i in m.N for j in m.N))
    m.assign = pyo.Constraint(m.N, rule=lambda m, i: sum(m.x[i, j] for j in m.N) == 1)
    m.open = pyo.Constraint(m.N, m.N, rule=lambda m, i, j: m.x[i, j] <= m.y[j])
    m.count = pyo.Constraint(expr=sum(m.y[j] for j in m.N) == p)
    return _hand_over(m)


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    out, into = by_end(d, ((k, k) for k in arcs))
    m = pyo.ConcreteModel()
    m.A = pyo.Set(initialize=list(arcs.keys()), dimen=2)
    m.x = pyo.Var(m.A, within=pyo.NonNegativeReals)
    m.obj = pyo.Objective(expr=sum(c * m.x[k] for k, c in arcs.items()))
    m.supply = pyo.Constraint(range(d["S"]), rule=lambda m, i: sum(m.x[k] for k in out[i]) <= supply[i])
    m.demand = pyo.Constraint(range(d["D"]), rule=lambda m, j: sum(m.x[k] for k in into[j]) >= demand[j])
    return _hand_over(m)
