"""highspy's own modelling layer (highs_var / highs_linear_expression)."""
import itertools

import highspy

from . import Unsupported, by_end


def _model():
    h = highspy.Highs()
    h.silent()
    return h


def fac(d):
    raise Unsupported("HiGHS takes no quadratic constraints")


def lqcp(d):
    raise Unsupported("the modelling layer builds no quadratic objective")


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    h = _model()
    x = {(i, j): h.addBinary() for i in range(n) for j in range(n)}
    y = {j: h.addBinary() for j in range(n)}
    for i in range(n):
        h.addConstr(h.qsum(x[i, j] for j in range(n)) == 1)
    for i, j in itertools.product(range(n), range(n)):
        h.addConstr(x[i, j] - y[j] <= 0)
    h.addConstr(h.qsum(y.values()) == p)
    h.setObjective(h.qsum(dist[k] * x[k] for k in x), sense=highspy.ObjSense.kMinimize)
    return h


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    h = _model()
    x = {k: h.addVariable(lb=0.0) for k in arcs}
    out, into = by_end(d, x.items())
    for i, vs in out.items():
        h.addConstr(h.qsum(vs) <= supply[i])
    for j, vs in into.items():
        h.addConstr(h.qsum(vs) >= demand[j])
    h.setObjective(h.qsum(c * x[k] for k, c in arcs.items()), sense=highspy.ObjSense.kMinimize)
    return h
