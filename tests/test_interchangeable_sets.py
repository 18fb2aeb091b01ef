"""Models whose curves come in identical copies: dispatch of identical units.

Units of one type share a curve and their place in the demand row, so any
point has twins with the units' outputs swapped; the solve may order such
units to spare the search the copies.  Each model, written with
`addGenConstrPWL` or as SOS2 sets, is checked against the model as written
(bounds, rows, y = f(x) or the sets' rows, the objective recomputed) and
against PySCIPOpt on the same curves as SOS2 sets.  The variants keep the
twins exact or break them by one detail that a swap would not keep (a
bound, a coefficient of the demand row, a row of one unit's own, a cost),
order a set's weights against its x values, maximise, or give a start.
"""
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

ps = pytest.importorskip("pyscipopt")

TOL = 1e-6
VARIANTS = ["twins", "other-bound", "other-coefficient", "own-row", "other-cost",
            "unsorted-weights", "maximise", "start"]


def make_spec(seed, variant):
    """Per unit (X, Y, lb, ub, demand coefficient, cost of x, weight order);
    the demand; the rows of one unit's own (unit, coefficient, upper side);
    the sense; a start for unit 0's x."""
    rnd = random.Random(seed)
    units = []
    for _ in range(rnd.randint(1, 3)):
        n = rnd.randint(4, 7)
        X = [float(v) for v in sorted(rnd.sample(range(0, 15), n))]
        Y = [float(rnd.randint(0, 12)) for _ in X]
        order = list(range(1, n + 1))
        if variant == "unsorted-weights":   # the set's order is not the x order
            rnd.shuffle(X)
        for _ in range(rnd.randint(2, 4)):
            units.append({"X": X, "Y": Y, "lb": min(X), "ub": max(X), "a": 1.0, "cost": 0.0,
                          "order": order})
    twin = units[1] = dict(units[1])
    own = []
    if variant == "other-bound":
        twin["ub"] = 0.5 * (sorted(twin["X"])[-2] + max(twin["X"]))
    elif variant == "other-coefficient":
        twin["a"] = 1.5
    elif variant == "own-row":
        own.append((1, 1.0, 0.5 * (min(twin["X"]) + max(twin["X"]))))
    elif variant == "other-cost":
        twin["cost"] = 0.25
    low = sum(u["a"] * u["lb"] for u in units)
    high = sum(u["a"] * u["ub"] for u in units)
    demand = round(rnd.uniform(low, high), 3)
    sense = HVX.MAXIMIZE if variant == "maximise" else HVX.MINIMIZE
    return {"units": units, "demand": demand, "own": own, "sense": sense,
            "start": variant == "start"}


def f_at(X, Y, x):
    pts = sorted(zip(X, Y))
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x0 - TOL <= x <= x1 + TOL:
            return y0 + (x - x0) / (x1 - x0) * (y1 - y0)
    raise AssertionError(f"{x} outside the curve")


def solve_halvexpy(env, spec, form):
    with hp.Model(env=env) as m:
        xs, ys, weights = [], [], []
        for u in spec["units"]:
            x = m.addVar(lb=u["lb"], ub=u["ub"])
            y = m.addVar(lb=-HVX.INFINITY)
            if form == "pwl":
                pts = sorted(zip(u["X"], u["Y"]))
                m.addGenConstrPWL(x, y, [p[0] for p in pts], [p[1] for p in pts])
            else:
                w = [m.addVar(ub=1.0) for _ in u["X"]]
                m.addConstr(hp.quicksum(w) == 1)
                m.addConstr(x == hp.quicksum(a * b for a, b in zip(u["X"], w)))
                m.addConstr(y == hp.quicksum(a * b for a, b in zip(u["Y"], w)))
                m.addSOS(HVX.SOS_TYPE2, w, u["order"])
                weights.append(w)
            xs.append(x)
            ys.append(y)
        m.addConstr(hp.quicksum(u["a"] * x for u, x in zip(spec["units"], xs)) == spec["demand"])
        for k, a, hi in spec["own"]:
            m.addConstr(a * xs[k] <= hi)
        m.setObjective(hp.quicksum(ys) + hp.quicksum(u["cost"] * x
                                                     for u, x in zip(spec["units"], xs)),
                       spec["sense"])
        if spec["start"]:
            xs[0].Start = spec["units"][0]["ub"]
        m.optimize()
        if m.SolCount == 0:
            return m.Status, None, None, None
        return (m.Status, m.ObjVal, [(x.X, y.X) for x, y in zip(xs, ys)],
                [[v.X for v in w] for w in weights])


def solve_scip(spec):
    m = ps.Model()
    m.hideOutput()
    # Its propagation cut off the optimum of two models of this kind in 4,500
    # (seeds 310 and 328: 23.2275 against 22.4908, 75.924 against 75.886, a
    # point that holds the model as written); without it it finds them.
    m.setParam("propagating/maxrounds", 0)
    m.setParam("propagating/maxroundsroot", 0)
    xs, obj = [], 0
    for u in spec["units"]:
        x = m.addVar(lb=u["lb"], ub=u["ub"])
        w = [m.addVar(lb=0, ub=1) for _ in u["X"]]
        m.addCons(ps.quicksum(w) == 1)
        m.addCons(x == ps.quicksum(a * b for a, b in zip(u["X"], w)))
        m.addConsSOS2(w, u["order"])
        obj += ps.quicksum(a * b for a, b in zip(u["Y"], w)) + u["cost"] * x
        xs.append(x)
    m.addCons(ps.quicksum(u["a"] * x for u, x in zip(spec["units"], xs)) == spec["demand"])
    for k, a, hi in spec["own"]:
        m.addCons(a * xs[k] <= hi)
    m.setObjective(obj, "maximize" if spec["sense"] == HVX.MAXIMIZE else "minimize")
    m.optimize()
    return m.getStatus(), (m.getObjVal() if m.getStatus() == "optimal" else None)


def check_point(spec, form, objval, point, weights):
    units = spec["units"]
    for k, (u, (x, y)) in enumerate(zip(units, point)):
        assert u["lb"] - TOL <= x <= u["ub"] + TOL
        if form == "pwl":
            assert y == pytest.approx(f_at(u["X"], u["Y"], x), abs=1e-5)
            continue
        w = weights[k]
        assert all(-TOL <= v <= 1 + TOL for v in w) and sum(w) == pytest.approx(1, abs=1e-5)
        on = sorted(u["order"][t] for t, v in enumerate(w) if v > TOL)
        assert len(on) <= 2 and (len(on) < 2 or on[1] == on[0] + 1), w
        assert x == pytest.approx(sum(a * b for a, b in zip(u["X"], w)), abs=1e-5)
        assert y == pytest.approx(sum(a * b for a, b in zip(u["Y"], w)), abs=1e-5)
    assert sum(u["a"] * x for u, (x, _) in zip(units, point)) == \
        pytest.approx(spec["demand"], abs=1e-5)
    for k, a, hi in spec["own"]:
        assert a * point[k][0] <= hi + 1e-5
    obj = sum(y + u["cost"] * x for u, (x, y) in zip(units, point))
    assert objval == pytest.approx(obj, abs=1e-5)


# (A PWL constraint takes its points in x order: unsorted weights are sets only.)
@pytest.mark.parametrize("variant, form", [(v, f) for v in VARIANTS for f in ("pwl", "sets")
                                           if not (f == "pwl" and v == "unsorted-weights")])
@pytest.mark.parametrize("seed", range(4))
def test_identical_units_keep_the_optimum(env, seed, variant, form):
    spec = make_spec(seed, variant)
    status, objval, point, weights = solve_halvexpy(env, spec, form)
    ref_status, ref_obj = solve_scip(spec)
    if ref_status == "infeasible":   # a unit's own row may leave the demand out of reach
        assert status == HVX.INFEASIBLE
        return
    assert ref_status == "optimal" and status == HVX.OPTIMAL
    check_point(spec, form, objval, point, weights)
    assert objval == pytest.approx(ref_obj, rel=1e-6, abs=1e-6)


def test_twins_end_apart_when_the_optimum_asks(env):
    """Two units on y = [0, 3, 1, 4, 2] over x = 0..4 that must make 6
    together: the optimum 3 puts one at 2 and the other at 4, which neither
    order of the pair may lose; the same with a third twin held at 4 by a
    row of its own."""
    for third in (False, True):
        units = [{"X": [0.0, 1, 2, 3, 4], "Y": [0.0, 3, 1, 4, 2], "lb": 0.0, "ub": 4.0,
                  "a": 1.0, "cost": 0.0, "order": [1, 2, 3, 4, 5]} for _ in range(2 + third)]
        spec = {"units": units, "demand": 6.0 + 4 * third, "sense": HVX.MINIMIZE,
                "own": [(2, -1.0, -4.0)] if third else [], "start": False}
        for form in ("pwl", "sets"):
            status, objval, point, weights = solve_halvexpy(env, spec, form)
            assert status == HVX.OPTIMAL
            check_point(spec, form, objval, point, weights)
            assert objval == pytest.approx(3.0 + 2 * third, abs=TOL)
            assert sorted(x for x, _ in point[:2]) == pytest.approx([2.0, 4.0], abs=TOL)
