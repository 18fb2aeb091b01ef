"""Curves whose x and y the breakpoint weights stand in for.

Where a PWL constraint's x and y (or the x and y that rows of the model link
to the weights of an SOS2 set summing to 1) are continuous columns used
nowhere else but in linear rows and the objective, and the curve keeps their
bounds, the solve puts x and y in terms of the weights and gives them their
values back afterwards.  Each model, written with `addGenConstrPWL` or as
SOS2 sets, is checked against the model as written (bounds, rows, y = f(x)
or the sets' rows, integrality, the objective recomputed) and against
PySCIPOpt on the same curves as SOS2 sets.  The variants are those where the
substitution applies (curves on rows and the objective, x bounded at an
inner breakpoint) and those where it must not (a bound of x inside a piece,
y bounds that cut the curve, x integer, x in two curves, y in a quadratic
term; for sets a weight that may go negative, weights summing to at most
1), each of which the substitution would answer wrongly.
"""
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

ps = pytest.importorskip("pyscipopt")

TOL = 1e-6
VARIANTS = ["plain", "inner-bound", "cut-bound", "y-bounds", "integer", "shared-x", "quadratic"]
SET_VARIANTS = ["negative-weight", "no-convexity"]   # sets only: no PWL constraint is like them
CASES = [(form, v) for form in ("pwl", "sets") for v in VARIANTS] + \
    [("sets", v) for v in SET_VARIANTS]


def f_at(X, Y, x):
    """The curve through (X, Y) at x, which must lie within its ends."""
    for k in range(len(X) - 1):
        if X[k] - TOL <= x <= X[k + 1] + TOL:
            t = (x - X[k]) / (X[k + 1] - X[k])
            return Y[k] + t * (Y[k + 1] - Y[k])
    raise AssertionError(f"{x} outside [{X[0]}, {X[-1]}]")


def make_spec(seed, variant, form="pwl"):
    """Columns [lb, ub, vtype], curves (x, y, X, Y), rows (coefs, lo, hi),
    objective coefficients, quadratic terms (j, j, q), sense; the form of
    the curves and, for sets, the first set's weights' lower bound and the
    sense of its row sum w = 1."""
    rnd = random.Random(seed)
    cols, curves = [], []
    for _ in range(rnd.randint(2, 3)):
        n = rnd.randint(3, 6)
        X = [float(v) for v in sorted(rnd.sample(range(-6, 12), n))]
        Y = [float(rnd.randint(-9, 9)) for _ in X]
        cols.append([X[0], X[-1], "C"])
        cols.append([-HVX.INFINITY if rnd.random() < 0.5 else -50.0, 50.0, "C"])
        curves.append((len(cols) - 2, len(cols) - 1, X, Y))
    z = len(cols)
    cols.append([0.0, float(rnd.randint(1, 5)), "C"])
    quad, sense = [], rnd.choice([HVX.MINIMIZE, HVX.MAXIMIZE])
    x0, y0, X0, Y0 = curves[0]
    if variant == "no-convexity":   # all weights 0 would put x0 at 0, below its range
        X0[:] = [v - X0[0] + 1 for v in X0]
        cols[x0][:2] = [X0[0], X0[-1]]
    if variant == "inner-bound":
        cols[x0][0] = X0[1]
    elif variant == "cut-bound":
        cols[x0][1] = 0.5 * (X0[-2] + X0[-1])
    elif variant == "y-bounds":
        cols[y0] = [min(Y0) + 1, max(Y0) - 1, "C"]
    elif variant == "integer":
        cols[x0][2] = "I"
    elif variant == "shared-x":
        x1, y1, X1, Y1 = curves[1]
        lo, hi = X0[0], X0[-1]
        X1 = [lo + (hi - lo) * k / 3 for k in range(4)]
        curves[1] = (x0, y1, X1, Y1[:4] + [0.0] * (4 - len(Y1[:4])))
        cols[x1] = [0.0, 0.0, "C"]
    elif variant == "quadratic":
        quad, sense = [(y0, y0, 0.25)], HVX.MINIMIZE
    # A point of the curves, for right-hand sides that some point meets.
    at = {}
    for x, y, X, Y in curves:
        if x not in at:
            lo, hi = max(X[0], cols[x][0]), min(X[-1], cols[x][1])
            at[x] = float(round(rnd.uniform(lo, hi))) if cols[x][2] == "I" else \
                rnd.uniform(lo, hi)
    xs = sorted(at)
    rows = [({**{x: 1.0 for x in xs}, z: 1.0}, None, None)]
    demand = sum(at.values()) + rnd.uniform(0, cols[z][1])
    rows[0] = (rows[0][0], demand, demand)
    coefs = {j: float(rnd.randint(-3, 3)) for j in range(len(cols)) if rnd.random() < 0.7}
    value = 0.0
    for x, y, X, Y in curves:
        value += coefs.get(x, 0.0) * at[x] + coefs.get(y, 0.0) * f_at(X, Y, at[x])
    rows.append((coefs, None, value + rnd.uniform(0, 4)))
    obj = [float(rnd.randint(-4, 4)) for _ in cols]
    # Pushed towards the side the bounds cut off: x0 up, y0 down.
    up = 1.0 if sense == HVX.MAXIMIZE else -1.0
    if variant in ("cut-bound", "negative-weight"):
        obj[x0] = 100 * up
    elif variant == "no-convexity":
        obj[x0] = -100 * up
    elif variant == "y-bounds":
        obj[y0] = -100 * up
    return {"cols": cols, "curves": curves, "rows": rows, "obj": obj, "quad": quad,
            "sense": sense, "form": form,
            "wlb": -1.0 if variant == "negative-weight" else 0.0,   # and the upper bound 2
            "convex": "<=" if variant == "no-convexity" else "=="}


def add_weights(m, model, spec, first, X):
    """The weights of a curve written as a set (first: the curve the
    variants change), with their row sum = 1 (or <= 1)."""
    lb = spec["wlb"] if first else 0.0
    w = [m.addVar(lb=lb, ub=1.0 if lb == 0 else 2.0) for _ in X]
    total = (hp if model == "halvexpy" else ps).quicksum(w)
    row = total <= 1 if first and spec["convex"] == "<=" else total == 1
    (m.addConstr if model == "halvexpy" else m.addCons)(row)
    return w


def solve_halvexpy(env, spec, route="branching"):
    """Status, objective, the point and, for sets, the weights' values."""
    with hp.Model(env=env) as m:
        if route == "rows":   # an idle integer column: the chains become rows over binaries
            m.addVar(vtype=HVX.INTEGER, lb=0, ub=2)
        v = [m.addVar(lb=lb, ub=ub, vtype=HVX.INTEGER if t == "I" else HVX.CONTINUOUS)
             for lb, ub, t in spec["cols"]]
        weights = []
        for c, (x, y, X, Y) in enumerate(spec["curves"]):
            if spec.get("form", "pwl") == "pwl":
                m.addGenConstrPWL(v[x], v[y], X, Y)
                continue
            w = add_weights(m, "halvexpy", spec, c == 0, X)
            m.addConstr(v[x] == hp.quicksum(a * b for a, b in zip(X, w)))
            m.addConstr(v[y] == hp.quicksum(a * b for a, b in zip(Y, w)))
            m.addSOS(HVX.SOS_TYPE2, w, list(range(1, len(X) + 1)))
            weights.append(w)
        for coefs, lo, hi in spec["rows"]:
            e = hp.quicksum(c * v[j] for j, c in coefs.items())
            if lo is not None and lo == hi:
                m.addConstr(e == lo)
            else:
                if lo is not None:
                    m.addConstr(e >= lo)
                if hi is not None:
                    m.addConstr(e <= hi)
        obj = hp.quicksum(c * x for c, x in zip(spec["obj"], v)) + \
            hp.quicksum(q * v[i] * v[j] for i, j, q in spec["quad"])
        m.setObjective(obj, spec["sense"])
        m.optimize()
        point = [x.X for x in v] if m.SolCount > 0 else None
        ws = [[x.X for x in w] for w in weights] if point else None
        return m.Status, (m.ObjVal if point else None), point, ws


def solve_scip(spec):
    m = ps.Model()
    m.hideOutput()
    v = [m.addVar(lb=None if lb <= -HVX.INFINITY else lb, ub=ub, vtype="I" if t == "I" else "C")
         for lb, ub, t in spec["cols"]]
    for c, (x, y, X, Y) in enumerate(spec["curves"]):
        w = add_weights(m, "scip", spec, c == 0, X)
        m.addCons(v[x] == ps.quicksum(a * b for a, b in zip(X, w)))
        m.addCons(v[y] == ps.quicksum(a * b for a, b in zip(Y, w)))
        m.addConsSOS2(w, list(range(1, len(X) + 1)))
    for coefs, lo, hi in spec["rows"]:
        e = ps.quicksum(c * v[j] for j, c in coefs.items())
        if lo is not None:
            m.addCons(e >= lo)
        if hi is not None:
            m.addCons(e <= hi)
    obj = ps.quicksum(c * x for c, x in zip(spec["obj"], v))
    for i, j, q in spec["quad"]:   # a convex term, minimised: its epigraph
        t = m.addVar(lb=None)
        m.addCons(t >= v[i] * v[j])
        obj += q * t
    m.setObjective(obj, "minimize" if spec["sense"] == HVX.MINIMIZE else "maximize")
    m.optimize()
    status = m.getStatus()
    return status, (m.getObjVal() if status == "optimal" else None)


def check_point(spec, point, objval, weights=None):
    """The point against the model as written; its objective recomputed."""
    for (lb, ub, t), x in zip(spec["cols"], point):
        assert lb - TOL <= x <= ub + TOL
        if t == "I":
            assert x == pytest.approx(round(x), abs=TOL)
    for c, (x, y, X, Y) in enumerate(spec["curves"]):
        if spec.get("form", "pwl") == "pwl":
            assert point[y] == pytest.approx(f_at(X, Y, point[x]), abs=1e-5)
            continue
        w = weights[c]
        lb = spec["wlb"] if c == 0 else 0.0
        assert all(lb - TOL <= a <= (1 if lb == 0 else 2) + TOL for a in w)
        total = sum(w)
        assert total <= 1 + 1e-5 and (spec["convex"] == "<=" and c == 0 or total >= 1 - 1e-5)
        on = [k for k, a in enumerate(w) if abs(a) > TOL]
        assert len(on) <= 2 and (len(on) < 2 or on[1] == on[0] + 1), w
        assert point[x] == pytest.approx(sum(a * b for a, b in zip(X, w)), abs=1e-5)
        assert point[y] == pytest.approx(sum(a * b for a, b in zip(Y, w)), abs=1e-5)
    for coefs, lo, hi in spec["rows"]:
        a = sum(c * point[j] for j, c in coefs.items())
        assert lo is None or a >= lo - 1e-5
        assert hi is None or a <= hi + 1e-5
    obj = sum(c * x for c, x in zip(spec["obj"], point)) + \
        sum(q * point[i] * point[j] for i, j, q in spec["quad"])
    assert objval == pytest.approx(obj, abs=1e-5)


@pytest.mark.parametrize("route", ["branching", "rows"])
@pytest.mark.parametrize("form, variant", CASES)
@pytest.mark.parametrize("seed", range(6))
def test_points_match_the_model_and_an_independent_solver(env, seed, form, variant, route):
    spec = make_spec(seed, variant, form)
    status, objval, point, weights = solve_halvexpy(env, spec, route)
    ref_status, ref_obj = solve_scip(spec)
    if ref_status == "infeasible":
        assert status == HVX.INFEASIBLE
        return
    assert ref_status == "optimal" and status == HVX.OPTIMAL
    check_point(spec, point, objval, weights)
    assert objval == pytest.approx(ref_obj, rel=1e-6, abs=1e-6)


@pytest.mark.parametrize("x_bounds, y_bounds", [
    ([0.0, 2.5], [-HVX.INFINITY, HVX.INFINITY]),
    ([0.0, 3.0], [-2.5, HVX.INFINITY]),
], ids=["x-bound-in-a-piece", "y-bound-under-the-curve"])
@pytest.mark.parametrize("route", ["branching", "rows"])
def test_pushed_against_a_bound_the_curve_does_not_keep(env, x_bounds, y_bounds, route):
    """min y on y = -x over [0, 3] with x <= 2.5 or y >= -2.5: both at 2.5."""
    spec = {"cols": [x_bounds + ["C"], y_bounds + ["C"]],
            "curves": [(0, 1, [0.0, 2.0, 3.0], [0.0, -2.0, -3.0])], "rows": [],
            "obj": [0.0, 1.0], "quad": [], "sense": HVX.MINIMIZE}
    status, objval, point, _ = solve_halvexpy(env, spec, route)
    assert status == HVX.OPTIMAL
    check_point(spec, point, objval)
    assert point[0] == pytest.approx(2.5, abs=TOL) and objval == pytest.approx(-2.5, abs=TOL)


@pytest.mark.parametrize("wlb, convex, sense, want", [
    (0.0, "<=", HVX.MINIMIZE, 1.0),    # all weights 0 would put x at 0
    (-1.0, "==", HVX.MAXIMIZE, 3.0),   # w = (0, -1, 2) would put x at 4
    (0.0, "==", HVX.MINIMIZE, 1.0),
], ids=["sum-at-most-1", "negative-weight", "convex"])
@pytest.mark.parametrize("route", ["branching", "rows"])
def test_a_set_linked_column_keeps_its_bounds(env, wlb, convex, sense, want, route):
    """x in [1, 3] linked by x = w1 + 2 w2 + 3 w3 to the weights of a set."""
    spec = {"cols": [[1.0, 3.0, "C"], [-HVX.INFINITY, HVX.INFINITY, "C"]],
            "curves": [(0, 1, [1.0, 2.0, 3.0], [0.0, 0.0, 0.0])], "rows": [],
            "obj": [1.0, 0.0], "quad": [], "sense": sense, "form": "sets", "wlb": wlb,
            "convex": convex}
    status, objval, point, weights = solve_halvexpy(env, spec, route)
    assert status == HVX.OPTIMAL
    check_point(spec, point, objval, weights)
    assert objval == pytest.approx(want, abs=TOL) == solve_scip(spec)[1]


@pytest.mark.parametrize("demand, want", [(100.0, HVX.INFEASIBLE), (-1.0, HVX.INFEASIBLE),
                                          (None, HVX.UNBOUNDED)],
                         ids=["above", "below", "unbounded"])
@pytest.mark.parametrize("route", ["branching", "rows"])
def test_infeasible_and_unbounded(env, demand, want, route):
    """Two curves on [0, 4] and [1, 5]; a demand row they cannot meet, or a
    free column the objective drives away."""
    with hp.Model(env=env) as m:
        if route == "rows":
            m.addVar(vtype=HVX.INTEGER, lb=0, ub=2)
        x1, x2 = m.addVar(lb=0, ub=4), m.addVar(lb=1, ub=5)
        y1, y2 = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
        m.addGenConstrPWL(x1, y1, [0, 2, 4], [0, 3, 1])
        m.addGenConstrPWL(x2, y2, [1, 3, 5], [2, 0, 4])
        if demand is not None:
            m.addConstr(x1 + x2 == demand)
            m.setObjective(y1 + y2)
        else:
            t = m.addVar(lb=-HVX.INFINITY)
            m.addConstr(t <= x1 + y2)   # t free below
            m.setObjective(y1 + y2 + t, HVX.MINIMIZE)
        m.Params.DualReductions = 0
        m.optimize()
        assert m.Status == want
