"""PWL constraints over an integer x of finite bounds (or one that a row holds integral),
taken as one binary per integer value: concave costs minimised along a chain (the
guaranteed-service model) against dynamic programming, and curves whose breakpoints
are not the integers (spaced apart, beyond x's bounds, x's bounds beyond them) against
PySCIPOpt.  Every point keeps y = f(x), the rows and integrality, and its objective is
recomputed."""
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

ps = pytest.importorskip("pyscipopt")

TOL = 1e-6


def f_at(X, Y, x):
    """The curve through (X, Y) at x, extended by its outer pieces."""
    k = 0
    while k + 2 < len(X) and X[k + 1] < x:
        k += 1
    return Y[k] + (Y[k + 1] - Y[k]) * (x - X[k]) / (X[k + 1] - X[k])


def chain(n, power, seed):
    r = random.Random(seed)
    t = [r.randint(1, 4) for _ in range(n)]
    h, v = [], 0.0
    for _ in range(n):
        v += r.uniform(1, 5)
        h.append(v)
    reach = [sum(t[:i + 1]) for i in range(n)]
    return t, reach, [[h[i] * k ** power for k in range(reach[i] + 1)] for i in range(n)]


def chain_optimum(t, reach, ys):
    best = {0: 0.0}
    for i, y in enumerate(ys):
        nxt = {}
        for before, v in best.items():
            for s in [0] if i == len(ys) - 1 else range(reach[i] + 1):
                k = before + t[i] - s
                if 0 <= k <= reach[i]:
                    nxt[s] = min(nxt.get(s, 1e100), v + y[k])
        best = nxt
    return best[0]


@pytest.mark.parametrize("n, power, seed, tau_type", [
    (4, 0.5, 1, HVX.INTEGER), (6, 0.3, 2, HVX.INTEGER), (7, 0.7, 3, HVX.INTEGER),
    (5, 0.5, 4, HVX.CONTINUOUS),   # tau integral through its row over integer S
    (6, 0.4, 5, HVX.CONTINUOUS),
])
def test_concave_chain_costs_agree_with_dynamic_programming(env, n, power, seed, tau_type):
    t, reach, ys = chain(n, power, seed)
    with hp.Model(env=env) as m:
        serve = [m.addVar(ub=reach[i], vtype=HVX.INTEGER) for i in range(n - 1)]
        taus, costs = [], []
        for i, y in enumerate(ys):
            tau = m.addVar(ub=reach[i], vtype=tau_type)
            c = m.addVar(lb=-HVX.INFINITY)
            m.addConstr(tau == (serve[i - 1] if i else 0) + t[i] - (serve[i] if i < n - 1 else 0))
            m.addGenConstrPWL(tau, c, [float(k) for k in range(len(y))], y)
            taus.append(tau)
            costs.append(c)
        m.setObjective(hp.quicksum(costs))
        m.Params.MIPGap = 1e-9
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        assert m.ObjVal == pytest.approx(chain_optimum(t, reach, ys), abs=1e-6)
        sv = [s.X for s in serve]
        for i, (tau, c) in enumerate(zip(taus, costs)):
            k = round(tau.X)
            assert abs(tau.X - k) <= 1e-5
            assert tau.X == pytest.approx((sv[i - 1] if i else 0) + t[i] -
                                          (sv[i] if i < n - 1 else 0), abs=TOL)
            assert c.X == pytest.approx(ys[i][k], abs=1e-5)
        assert m.ObjVal == pytest.approx(sum(c.X for c in costs), abs=1e-5)


CURVES = [
    # breakpoints, x's bounds, sense
    ([0, 2, 5, 9], [1, 3, 0, 4], (0, 9), 1),        # spaced apart: values between them
    ([0, 2, 5, 9], [1, 3, 0, 4], (0, 9), -1),
    ([2, 3, 4, 5], [0, 2, 1, 4], (-1, 8), 1),       # x's bounds beyond the breakpoints
    ([-3, 0, 1, 4, 6], [2, -1, 3, 0, 5], (-2, 5), -1),   # x's bounds inside them
]


@pytest.mark.parametrize("X, Y, box, sense", CURVES)
def test_curves_over_an_integer_agree_with_scip(env, X, Y, box, sense):
    r = random.Random(len(X) * 7 + sense)
    w = [r.uniform(-1, 1) for _ in range(3)]
    X, Y = [float(v) for v in X], [float(v) for v in Y]

    def scip():
        s = ps.Model()
        s.hideOutput()
        ex = [X[0] - 20] + X + [X[-1] + 20]
        ey = [f_at(X, Y, ex[0])] + Y + [f_at(X, Y, ex[-1])]
        xs_, ys_ = [], []
        for j in range(3):
            x = s.addVar(lb=box[0], ub=box[1], vtype="I")
            y = s.addVar(lb=None)
            lam = [s.addVar(lb=0, ub=1) for _ in ex]
            s.addCons(ps.quicksum(lam) == 1)
            s.addCons(x == ps.quicksum(a * b for a, b in zip(ex, lam)))
            s.addCons(y == ps.quicksum(a * b for a, b in zip(ey, lam)))
            s.addConsSOS2(lam, list(range(1, len(ex) + 1)))
            xs_.append(x)
            ys_.append(y)
        s.addCons(ps.quicksum(xs_) <= box[1] + 1)
        s.addCons(ps.quicksum(xs_) >= box[0] + 2)
        s.setObjective(ps.quicksum(ys_) + ps.quicksum(wj * x for wj, x in zip(w, xs_)),
                       "minimize" if sense > 0 else "maximize")
        s.optimize()
        return s.getObjVal()

    with hp.Model(env=env) as m:
        xs, ys = [], []
        for j in range(3):
            x = m.addVar(box[0], box[1], vtype=HVX.INTEGER)
            y = m.addVar(lb=-HVX.INFINITY)
            m.addGenConstrPWL(x, y, X, Y)
            xs.append(x)
            ys.append(y)
        m.addConstr(hp.quicksum(xs) <= box[1] + 1)
        m.addConstr(hp.quicksum(xs) >= box[0] + 2)
        m.setObjective(hp.quicksum(ys) + hp.quicksum(wj * x for wj, x in zip(w, xs)),
                       HVX.MINIMIZE if sense > 0 else HVX.MAXIMIZE)
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        assert m.ObjVal == pytest.approx(scip(), abs=1e-6)
        for x, y in zip(xs, ys):
            assert abs(x.X - round(x.X)) <= 1e-5 and box[0] - TOL <= x.X <= box[1] + TOL
            assert y.X == pytest.approx(f_at(X, Y, x.X), abs=1e-5)
        total = sum(x.X for x in xs)
        assert box[0] + 2 - TOL <= total <= box[1] + 1 + TOL
        assert m.ObjVal == pytest.approx(sum(y.X for y in ys) +
                                         sum(wj * x.X for wj, x in zip(w, xs)), abs=1e-5)


@pytest.mark.parametrize("shift, coef", [(0.5, 1.0), (0.0, 0.5), (0.0, 1.0)])
def test_a_row_that_leaves_x_fractional_keeps_the_curve_between_integers(env, shift, coef):
    # x = coef z + shift over an integer z: integral only for (0, 1); else x sits
    # between the breakpoints, where the curve is interpolated.
    X, Y = [0.0, 1.0, 2.0, 3.0, 4.0], [3.0, 0.0, 2.0, 1.0, 4.0]
    with hp.Model(env=env) as m:
        z = m.addVar(0, 3, vtype=HVX.INTEGER)
        x = m.addVar(0, 4)
        y = m.addVar(lb=-HVX.INFINITY)
        m.addConstr(x == coef * z + shift)
        m.addGenConstrPWL(x, y, X, Y)
        m.setObjective(y + 0.1 * z)
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        best = min(f_at(X, Y, coef * v + shift) + 0.1 * v for v in range(4))
        assert m.ObjVal == pytest.approx(best, abs=1e-6)
        assert x.X == pytest.approx(coef * round(z.X) + shift, abs=TOL)
        assert y.X == pytest.approx(f_at(X, Y, x.X), abs=1e-5)
