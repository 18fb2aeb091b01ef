"""SOS2 sets and piecewise-linear curves solved exactly, against enumeration.

Two curves f1, f2 share x1 + x2 = D; along that line the objective is
piecewise linear with kinks only where x1 or x2 sits at a breakpoint, so the
optimum is at one of those points or an end of the range.  Each curve is
written three ways: weights on the breakpoints in an SOS2 set, a PWL general
constraint, and a piecewise-linear objective.  Sets over members with other
bounds are checked against a linear program per pair of neighbours.  Each
model is solved twice: as written (its sets are the only discrete part, so
they are branched on) and with an idle integer column beside them (the sets
become rows over binaries).
"""
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

TOL = 1e-6


def f_at(X, Y, x):
    """The curve through (X, Y) at x (X increasing, x within the ends)."""
    for k in range(len(X) - 1):
        if X[k] - TOL <= x <= X[k + 1] + TOL:
            t = 0.0 if X[k + 1] == X[k] else (x - X[k]) / (X[k + 1] - X[k])
            return Y[k] + t * (Y[k + 1] - Y[k])
    raise ValueError(x)


def best_on_line(c1, c2, demand, sense):
    """min (max) f1(x1) + f2(demand - x1) by enumeration of the kinks."""
    (X1, Y1), (X2, Y2) = c1, c2
    lo, hi = max(X1[0], demand - X2[-1]), min(X1[-1], demand - X2[0])
    cands = [lo, hi] + [x for x in X1 if lo <= x <= hi] + \
        [demand - x for x in X2 if lo <= demand - x <= hi]
    values = [f_at(X1, Y1, x) + f_at(X2, Y2, demand - x) for x in cands]
    return min(values) if sense == HVX.MINIMIZE else max(values)


def random_curve(rnd, n, lo):
    X = sorted(rnd.sample(range(lo, lo + 4 * n), n))
    return [float(x) for x in X], [float(rnd.randint(-9, 9)) for _ in X]


CURVES = {
    "zigzag": ([0, 1, 2, 3, 4, 5, 6], [0, 3, 1, 4, 0, 2, 1]),
    "concave": ([float(k) for k in range(10)], [3.0 * k ** 0.5 for k in range(10)]),
    "negative-range": ([-5, -3, -2, 0, 1], [2, -1, 3, 0, -2]),
    "one-segment": ([0, 4], [1, -3]),
}
for n in (4, 5, 9, 17, 33):
    CURVES[f"random{n}"] = random_curve(random.Random(n), n, -n)
PARTNER = ([-2, 0, 1, 3, 4, 7], [1, -2, 2, 0, 3, -1])


def add_curve(m, form, X, Y):
    """x and its cost y = f(x) (None for the objective form)."""
    x = m.addVar(lb=X[0], ub=X[-1])
    if form == "obj":
        m.setPWLObj(x, X, Y)
        return x, None, None
    y = m.addVar(lb=-HVX.INFINITY)
    lam = None
    if form == "pwl":
        m.addGenConstrPWL(x, y, X, Y)
    else:
        lam = [m.addVar(ub=1.0) for _ in X]
        m.addConstr(hp.quicksum(lam) == 1)
        m.addConstr(x == hp.quicksum(v * w for v, w in zip(X, lam)))
        m.addConstr(y == hp.quicksum(v * w for v, w in zip(Y, lam)))
        m.addSOS(HVX.SOS_TYPE2, lam[::-1], list(range(len(X), 0, -1)))   # any order in
    return x, y, lam


ROUTES = ["branching", "rows"]


def steer(m, route):
    """An integer column in no row or objective: the sets become rows."""
    if route == "rows":
        m.addVar(vtype=HVX.INTEGER, lb=0, ub=2)


def assert_sos2(values, order=None):
    """At most two members nonzero, and those neighbours."""
    on = [k for k, v in enumerate(values) if abs(v) > TOL]
    assert len(on) <= 2 and (len(on) < 2 or on[1] == on[0] + 1), values


@pytest.mark.parametrize("form", ["sos", "pwl", "obj"])
@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize("curve", list(CURVES))
@pytest.mark.parametrize("route", ROUTES)
def test_two_curves_on_a_line_reach_the_enumerated_optimum(env, form, sense, curve, route):
    c1 = tuple([float(v) for v in vs] for vs in CURVES[curve])
    c2 = tuple([float(v) for v in vs] for vs in PARTNER)
    demand = 0.5 * (c1[0][0] + c1[0][-1]) + 1.5
    with hp.Model(env=env) as m:
        steer(m, route)
        parts = [add_curve(m, form, *c) for c in (c1, c2)]
        (x1, y1, l1), (x2, y2, l2) = parts
        m.addConstr(x1 + x2 == demand)
        if form != "obj":
            m.setObjective(y1 + y2, sense)
        else:
            m.ModelSense = sense
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        want = best_on_line(c1, c2, demand, sense)
        assert m.ObjVal == pytest.approx(want, abs=TOL)
        got = f_at(*c1, x1.X) + f_at(*c2, x2.X)
        assert got == pytest.approx(want, abs=TOL)
        assert x1.X + x2.X == pytest.approx(demand, abs=TOL)
        for (x, y, lam), c in zip(parts, (c1, c2)):
            assert c[0][0] - TOL <= x.X <= c[0][-1] + TOL
            if y is not None:
                assert y.X == pytest.approx(f_at(*c, x.X), abs=TOL)
            if lam is not None:
                assert_sos2([w.X for w in lam])


@pytest.mark.parametrize("X, Y, x_at, sense, want", [
    ([0, 1, 1, 2], [0, 1, 3, 4], 1.0, HVX.MINIMIZE, 1.0),
    ([0, 1, 1, 2], [0, 1, 3, 4], 1.0, HVX.MAXIMIZE, 3.0),
    ([0, 0, 1], [0, 2, 3], 0.0, HVX.MAXIMIZE, 2.0),
    ([0, 0, 1], [0, 2, 3], 0.0, HVX.MINIMIZE, 0.0),
    ([0, 1, 2, 2], [0, 1, 2, -5], 2.0, HVX.MINIMIZE, -5.0),
    ([0, 1, 1, 2], [0, 1, 3, 4], 1.5, HVX.MAXIMIZE, 3.5),
], ids=["inner-low", "inner-high", "start-high", "start-low", "end-low", "beyond-jump"])
def test_a_jump_takes_one_of_its_two_values(env, X, Y, x_at, sense, want):
    with hp.Model(env=env) as m:
        x, y = m.addVar(lb=x_at, ub=x_at), m.addVar(lb=-HVX.INFINITY)
        m.addGenConstrPWL(x, y, X, Y)
        m.setObjective(y, sense)
        m.optimize()
        assert m.Status == HVX.OPTIMAL and y.X == pytest.approx(want, abs=TOL)


def test_a_value_inside_a_jump_is_infeasible(env):
    with hp.Model(env=env) as m:
        x, y = m.addVar(lb=-1, ub=3), m.addVar(lb=2, ub=2)   # the jump at x = 1 is from 1 to 3
        m.addGenConstrPWL(x, y, [0, 1, 1, 2], [0, 1, 3, 4])
        m.optimize()
        assert m.Status == HVX.INFEASIBLE


def random_set_model(seed):
    """n members with bounds of either sign, rows over them and a column t."""
    rnd = random.Random(seed)
    n = rnd.choice([3, 4, 5, 6, 9])
    lo = [rnd.choice([0.0, 0.0, -rnd.randint(1, 4)]) for _ in range(n)]
    hi = [float(rnd.randint(1, 5)) for _ in range(n)]
    rows = []
    if rnd.random() < 0.6:   # a row over all members and t caps their sum
        rows.append(([1.0] * n + [1.0], -1e30, float(rnd.randint(1, 6))))
    for _ in range(rnd.randint(1, 3)):
        rows.append(([float(rnd.randint(-3, 3)) for _ in range(n + 1)],
                     float(rnd.randint(-4, 2)), 1e30))
    cost = [float(rnd.randint(-5, 5)) for _ in range(n + 1)]
    return n, lo + [-2.0], hi + [3.0], rows, cost


def lp_reference(n, lo, hi, rows, cost, pair):
    """The best objective with only members pair, pair + 1 free (None: infeasible)."""
    linprog = pytest.importorskip("scipy.optimize").linprog
    bounds = [(lo[j], hi[j]) if j in (pair, pair + 1) or j == n else (0, 0)
              for j in range(n + 1)]
    a_ub, b_ub = [], []
    for a, rl, rh in rows:
        if rh < 1e30:
            a_ub.append(a)
            b_ub.append(rh)
        if rl > -1e30:
            a_ub.append([-v for v in a])
            b_ub.append(-rl)
    r = linprog(cost, A_ub=a_ub, b_ub=b_ub, bounds=bounds, method="highs")
    return r.fun if r.status == 0 else None


@pytest.mark.parametrize("seed", range(24))
@pytest.mark.parametrize("route", ROUTES)
def test_sets_over_bounded_members_match_a_program_per_pair(env, seed, route):
    n, lo, hi, rows, cost = random_set_model(seed)
    refs = [lp_reference(n, lo, hi, rows, cost, k) for k in range(n - 1)]
    refs = [r for r in refs if r is not None]
    with hp.Model(env=env) as m:
        steer(m, route)
        v = [m.addVar(lb=lo[j], ub=hi[j]) for j in range(n + 1)]
        for a, rl, rh in rows:
            e = hp.quicksum(c * x for c, x in zip(a, v))
            if rh < 1e30:
                m.addConstr(e <= rh)
            if rl > -1e30:
                m.addConstr(e >= rl)
        m.addSOS(HVX.SOS_TYPE2, v[:n], [float(k) for k in range(n)])
        m.setObjective(hp.quicksum(c * x for c, x in zip(cost, v)))
        m.optimize()
        if not refs:
            assert m.Status == HVX.INFEASIBLE
            return
        assert m.Status == HVX.OPTIMAL
        assert m.ObjVal == pytest.approx(min(refs), abs=TOL)
        x = [var.X for var in v]
        assert_sos2(x[:n])
        assert sum(c * xj for c, xj in zip(cost, x)) == pytest.approx(min(refs), abs=TOL)
        assert all(lo[j] - TOL <= x[j] <= hi[j] + TOL for j in range(n + 1))
        for a, rl, rh in rows:
            act = sum(c * xj for c, xj in zip(a, x))
            assert rl - TOL <= act <= rh + TOL
