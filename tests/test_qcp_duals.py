"""Dual values of quadratic constraints (QCPi) of continuous convex models.

Each model is written from a small table (columns, objective, linear and
quadratic rows), and the duals the solve returns are checked against that
table by hand: the gradient of the Lagrangian vanishes at the returned point
(objective gradient = sum Pi a_i + sum QCPi grad g_k + RC), the multipliers
have the signs of their sense, and each is 0 unless its row binds.  Where
the optimum is known in closed form, the values themselves are checked.
"""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX

INF = HVX.INFINITY
SENSE = {"<": HVX.LESS_EQUAL, ">": HVX.GREATER_EQUAL, "=": HVX.EQUAL}


def build(spec):
    """The model of `spec`: cols [(lb, ub)], obj (lin {j: c}, quad {(i, j): q},
    sense), rows [(coef {j: a}, sense, rhs)], qrows [(lin, quad, sense, rhs)]."""
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = [m.addVar(lb, ub) for lb, ub in spec["cols"]]

    def quad(lin, q):
        e = hp.QuadExpr()
        for j, a in lin.items():
            e += a * x[j]
        for (i, j), a in q.items():
            e += a * x[i] * x[j]
        return e

    olin, oquad, osense = spec["obj"]
    m.setObjective(quad(olin, oquad), osense)
    rows = [m.addLConstr(hp.quicksum(a * x[j] for j, a in coef.items()), SENSE[s], rhs)
            for coef, s, rhs in spec.get("rows", [])]
    qrows = [m.addQConstr(quad(lin, q), SENSE[s], rhs) for lin, q, s, rhs in spec["qrows"]]
    return m, x, rows, qrows


def value_and_gradient(lin, q, x):
    v = sum(a * x[j] for j, a in lin.items())
    g = [0.0] * len(x)
    for j, a in lin.items():
        g[j] += a
    for (i, j), a in q.items():
        v += a * x[i] * x[j]
        g[i] += a * x[j]
        g[j] += a * x[i]
    return v, g


def check_kkt(spec, m, x, rows, qrows, tol=2e-3):
    # The point keeps the rows within 1e-6; along a curved boundary that
    # leaves it about the square root of that from the optimum, and the
    # gradients there off by as much: hence `tol` for stationarity.
    xs = [v.X for v in x]
    n = len(xs)
    olin, oquad, osense = spec["obj"]
    obj, resid = value_and_gradient(olin, oquad, xs)
    assert m.ObjVal == pytest.approx(obj, abs=1e-6)
    flip = 1 if osense == HVX.MINIMIZE else -1   # min: a binding <= row has a dual <= 0
    scale = 1 + max(abs(v) for v in resid)

    def multiplier(y, s, slack):
        # Sign of its sense, and 0 unless the row binds.
        if s == "<":
            assert flip * y <= 1e-6 * scale
        elif s == ">":
            assert flip * y >= -1e-6 * scale
        assert abs(y * slack) <= tol * scale

    for (coef, s, rhs), c in zip(spec.get("rows", []), rows):
        act = sum(a * xs[j] for j, a in coef.items())
        assert (act <= rhs + 1e-6) if s == "<" else (act >= rhs - 1e-6) if s == ">" else \
            act == pytest.approx(rhs, abs=1e-6)
        multiplier(c.Pi, s, rhs - act)
        for j, a in coef.items():
            resid[j] -= c.Pi * a
    for (lin, q, s, rhs), c in zip(spec["qrows"], qrows):
        g, grad = value_and_gradient(lin, q, xs)
        # A cone is kept as a norm within 1e-6: its square within about
        # 2 * norm * 1e-6.
        size = 1 + sum(abs(a * xs[i] * xs[j]) for (i, j), a in q.items())
        assert (g <= rhs + 1e-5 * size) if s == "<" else (g >= rhs - 1e-5 * size)
        multiplier(c.QCPi, s, rhs - g)
        for j in range(n):
            resid[j] -= c.QCPi * grad[j]
    for j, (v, (lb, ub)) in enumerate(zip(x, spec["cols"])):
        assert lb - 1e-6 <= xs[j] <= ub + 1e-6
        rc = v.RC
        # A reduced cost pushes only against a bound the column is at.
        if abs(rc) > tol * scale:
            at_lb, at_ub = abs(xs[j] - lb) <= 1e-5, abs(xs[j] - ub) <= 1e-5
            assert at_lb or at_ub
            assert flip * rc >= 0 if at_lb and not at_ub else True
            assert flip * rc <= 0 if at_ub and not at_lb else True
        resid[j] -= rc
    assert max(abs(r) for r in resid) <= tol * scale, resid


MIN, MAX = HVX.MINIMIZE, HVX.MAXIMIZE
R2 = 1 / math.sqrt(2)

# (spec, the quadratic rows' duals where known in closed form)
CASES = {
    # min x + y over the unit disc: (-1, -1)/sqrt 2, c = QCPi * 2x.
    "disc": ({"cols": [(-10, 10)] * 2, "obj": ({0: 1, 1: 1}, {}, MIN),
              "qrows": [({}, {(0, 0): 1, (1, 1): 1}, "<", 1)]}, [-R2]),
    "disc-max": ({"cols": [(-10, 10)] * 2, "obj": ({0: -1, 1: -1}, {}, MAX),
                  "qrows": [({}, {(0, 0): 1, (1, 1): 1}, "<", 1)]}, [R2]),
    "disc-as->=": ({"cols": [(-10, 10)] * 2, "obj": ({0: 1, 1: 1}, {}, MIN),
                    "qrows": [({}, {(0, 0): -1, (1, 1): -1}, ">", -1)]}, [R2]),
    # A shifted disc written with linear terms: (x-1)^2 + (y+2)^2 <= 4 as
    # x^2 - 2x + y^2 + 4y <= -1; min x at (-1, -2), 1 = QCPi * (2x - 2).
    "shifted": ({"cols": [(-INF, INF)] * 2, "obj": ({0: 1}, {}, MIN),
                 "qrows": [({0: -2, 1: 4}, {(0, 0): 1, (1, 1): 1}, "<", -1)]}, [-0.25]),
    # A cone: min t, x^2 + y^2 <= t^2, x + 2y >= 5 at (1, 2, sqrt 5):
    # on t, 1 = QCPi * (-2t).
    "cone": ({"cols": [(-INF, INF), (-INF, INF), (0, INF)], "obj": ({2: 1}, {}, MIN),
              "rows": [({0: 1, 1: 2}, ">", 5)],
              "qrows": [({}, {(0, 0): 1, (1, 1): 1, (2, 2): -1}, "<", 0)]},
             [-1 / (2 * math.sqrt(5))]),
    # A rotated cone: min y + z, x^2 <= y z, x >= 1 at (1, 1, 1): on y,
    # 1 = QCPi * (-z).
    "rotated": ({"cols": [(-INF, INF), (0, INF), (0, INF)], "obj": ({1: 1, 2: 1}, {}, MIN),
                 "rows": [({0: 1}, ">", 1)],
                 "qrows": [({}, {(0, 0): 1, (1, 2): -1}, "<", 0)]}, [-1.0]),
    # A quadratic objective, a tilted ellipse that binds, a ball that does
    # not, a bound that binds and a linear row.
    "qp": ({"cols": [(-5, 5), (-5, 5), (-1, 0.25)],
            "obj": ({0: -3, 1: -2, 2: -1}, {(0, 0): 1, (1, 1): 1, (0, 1): 0.5}, MIN),
            "rows": [({0: 1, 1: 1, 2: 1}, ">", 0.5)],
            "qrows": [({}, {(0, 0): 2, (0, 1): 1, (1, 1): 1}, "<", 1),
                      ({}, {(0, 0): 1, (1, 1): 1, (2, 2): 1}, "<", 10)]}, None),
    # Two rows that bind together, one of them a >= row, maximising.
    "two-binding": ({"cols": [(-INF, INF)] * 3, "obj": ({0: 1, 1: 2, 2: 3}, {}, MAX),
                     "qrows": [({}, {(0, 0): 1, (1, 1): 1, (2, 2): 1}, "<", 4),
                               ({2: -4}, {(2, 2): -1, (0, 0): -1}, ">", -6)]}, None),
}


@pytest.mark.parametrize("name", list(CASES))
def test_duals_of_quadratic_rows_satisfy_kkt(name):
    spec, expected = CASES[name]
    m, x, rows, qrows = build(spec)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    check_kkt(spec, m, x, rows, qrows)
    got = m.getAttr("QCPi", m.getQConstrs())
    assert got == pytest.approx([c.QCPi for c in qrows])
    if expected is not None:
        assert got == pytest.approx(expected, abs=1e-4)


def test_a_quadratic_constraint_without_quadratic_terms_has_its_rows_dual():
    # min x + y over the disc with x + y >= -1 written as a quadratic
    # constraint: the disc does not bind, the line does with dual 1.
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x, y = m.addVar(-10, 10), m.addVar(-10, 10)
    disc = m.addQConstr(x * x + y * y <= 1)
    line = m.addQConstr(hp.QuadExpr(x + y), HVX.GREATER_EQUAL, -1)
    m.setObjective(x + y)
    m.optimize()
    assert m.ObjVal == pytest.approx(-1, abs=1e-6)
    assert disc.QCPi == pytest.approx(0, abs=1e-6)
    assert line.QCPi == pytest.approx(1, abs=1e-6)


def disc(m, x):
    return m.addConstr(x[0] * x[0] + x[1] * x[1] <= 1)


def integer(m, x):
    x[0].VType = HVX.INTEGER
    m.setObjective(x[0] + x[1])
    return disc(m, x)


def infeasible(m, x):
    m.addConstr(x[0] >= 2)
    return disc(m, x)


def apex(m, x):
    # A cone whose head the rows hold at 0, and an objective that pushes on
    # it there, where the gradient of x^2 + y^2 - t^2 is 0.
    m.addConstr(x[2] >= 0)
    m.addConstr(x[2] <= 0)
    m.setObjective(x[2] + 0.5 * x[0])
    return m.addConstr(x[0] * x[0] + x[1] * x[1] <= x[2] * x[2])


@pytest.mark.parametrize("make, solve", [
    (integer, True), (infeasible, True), (disc, False), (apex, True)],
    ids=["integer", "infeasible", "not-solved", "apex"])
def test_no_duals_of_quadratic_rows_where_the_path_has_none(make, solve):
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = [m.addVar(-10, 10), m.addVar(-10, 10), m.addVar(-INF, INF)]
    c = make(m, x)
    m.update()
    if solve:
        m.optimize()
    with pytest.raises(AttributeError, match="not computed"):
        c.QCPi
