"""python-mip over CBC: the model is built inside CBC."""
import itertools

import mip

from . import Unsupported, by_end


def _model():
    m = mip.Model(solver_name=mip.CBC)
    m.verbose = 0
    return m


def fac(d):
    raise Unsupported("no quadratic constraints")


def lqcp(d):
    raise Unsupported("no quadratic objective")


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = _model()
    x = {(i, j): m.add_var(var_type=mip.BINARY) for i in range(n) for j in range(n)}
    y = {j: m.add_var(var_type=mip.BINARY) for j in range(n)}
    m.objective = mip.minimize(mip.xsum(dist[k] * x[k] for k in x))
    for i in range(n):
        m += mip.xsum(x[i, j] for j in range(n)) == 1
    for i, j in itertools.product(range(n), range(n)):
        m += x[i, j] <= y[j]
    m += mip.xsum(y.values()) == p
    return m


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    m = _model()
    x = {k: m.add_var(lb=0.0) for k in arcs}
    m.objective = mip.minimize(mip.xsum(c * x[k] for k, c in arcs.items()))
    out, into = by_end(d, x.items())
    for i, vs in out.items():
        m += mip.xsum(vs) <= supply[i]
    for j, vs in into.items():
        m += mip.xsum(vs) >= demand[j]
    return m
