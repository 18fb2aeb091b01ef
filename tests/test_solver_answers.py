"""Answers of the solver paths checked against references that share none of
the library's code: enumeration of what to violate, with each choice decided
by an independent solver, and models the same solver answers whole.

Models are given as data: `vars` [lb, ub, vtype] (1e100 is infinite), `rows`
[indices, values, lo, hi] meaning lo <= a x <= hi, `obj` and `sense`.
"""
import itertools
import math

import pytest

import halvexpy as hp
from halvexpy import HVX

INF = 1e100
TOL = 1e-6


def build(env, spec, skip=()):
    m = hp.Model(env=env)
    m.Params.OutputFlag = 0
    m.Params.Threads = 1
    for name, value in spec.get("params", {}).items():
        setattr(m.Params, name, value)

    def bound(v):
        return HVX.INFINITY if v >= INF else -HVX.INFINITY if v <= -INF else v

    x = [m.addVar(lb=bound(lb), ub=bound(ub), vtype=t, name=f"x{j}")
         for j, (lb, ub, t) in enumerate(spec["vars"])]
    for i, (ind, val, lo, hi) in enumerate(spec["rows"]):
        if i in skip:
            continue
        e = hp.LinExpr(val, [x[k] for k in ind])
        if lo == hi:
            m.addConstr(e == lo, f"r{i}")
        elif lo <= -INF:
            m.addConstr(e <= hi, f"r{i}")
        elif hi >= INF:
            m.addConstr(e >= lo, f"r{i}")
        else:
            m.addRange(e, lo, hi, f"r{i}")
    m.setObjective(hp.LinExpr(spec["obj"], x),
                   HVX.MINIMIZE if spec["sense"] == 1 else HVX.MAXIMIZE)
    m.update()
    return m, x


def activity(row, point):
    ind, val, _, _ = row
    return sum(v * point[k] for k, v in zip(ind, val))


def row_violation(row, point):
    a = activity(row, point)
    return max(row[2] - a, a - row[3], 0.0)


def violations(spec, point, tol=TOL):
    """The rows and bounds the point violates by more than tol."""
    out = []
    for i, r in enumerate(spec["rows"]):
        if row_violation(r, point) > tol:
            out.append(("row", i))
    for j, (lb, ub, _) in enumerate(spec["vars"]):
        if point[j] < lb - tol:
            out.append(("lb", j))
        if point[j] > ub + tol:
            out.append(("ub", j))
    return out


def objective(spec, point):
    return sum(c * v for c, v in zip(spec["obj"], point))


def scip_model(spec, drop_rows=(), drop_bounds=(), reach=INF):
    """The model in PySCIPOpt with the given rows and bounds moved by reach
    (left out when infinite)."""
    scip = pytest.importorskip("pyscipopt")
    s = scip.Model()
    s.hideOutput()
    # Its tolerances are relative; the model's are absolute (1e-6), so the
    # reference is held to tighter ones.
    s.setParam("numerics/feastol", 1e-9)
    types = {"C": "C", "B": "B", "I": "I"}
    x = []
    for j, (lb, ub, t) in enumerate(spec["vars"]):
        lo = None if lb <= -INF else lb - reach if ("lb", j) in drop_bounds else lb
        hi = None if ub >= INF else ub + reach if ("ub", j) in drop_bounds else ub
        lo = None if lo is not None and lo <= -INF else lo
        hi = None if hi is not None and hi >= INF else hi
        x.append(s.addVar(lb=lo, ub=hi, vtype=types[t]))
    for i, (ind, val, lo, hi) in enumerate(spec["rows"]):
        if i in drop_rows:
            lo, hi = lo - reach, hi + reach
        e = scip.quicksum(v * x[k] for k, v in zip(ind, val))
        if lo > -INF:
            s.addCons(e >= lo)
        if hi < INF:
            s.addCons(e <= hi)
    return s, x


def scip_optimum(spec, drop_rows=(), drop_bounds=(), reach=INF):
    """(status, objective) of the model with those rows and bounds moved."""
    scip = pytest.importorskip("pyscipopt")
    s, x = scip_model(spec, drop_rows, drop_bounds, reach)
    s.setObjective(scip.quicksum(c * v for c, v in zip(spec["obj"], x)),
                   "minimize" if spec["sense"] == 1 else "maximize")
    s.optimize()
    st = s.getStatus()
    return st, (s.getObjVal() if st == "optimal" else None)


def least_count(spec, rows, bounds, reach=1e6):
    """The fewest of the relaxable rows and bounds that, each moved by at
    most reach (FeasRelaxBigM), leave a feasible model, and the best
    objective among the choices of that size."""
    items = [("row", i) for i in rows] + [b for b in bounds]
    for size in range(len(items) + 1):
        best = None
        for choice in itertools.combinations(items, size):
            st, val = scip_optimum(spec, {i for k, i in choice if k == "row"},
                                   {b for b in choice if b[0] != "row"}, reach)
            if st == "optimal":
                better = best is None or (val < best if spec["sense"] == 1 else val > best)
                best = val if better else best
        if best is not None:
            return size, best
    raise AssertionError("no relaxation is feasible")


# ----------------------------------------------------------------- feasRelaxS counts

# Rows over one variable whose least count needs both a row below its lower
# side and another above its upper one; two rows sit in a sliver of 3e-5.
COUNT_LEAK = {
    "sense": -1,
    "vars": [[-5.0, -5.0, "C"], [3.0, 14.0, "C"]],
    "obj": [-0.836, 0.0],
    "rows": [
        [[1], [9.25], 64.8394, INF], [[1], [-0.617], -4.325, INF],
        [[1], [-5.0], -35.0483, INF], [[1], [3.0], -INF, 21.029],
        [[1], [7.927], 55.5656, 55.5656], [[1], [9.25], 64.8394, INF],
        [[1], [9.25], 67.8394, INF], [[1], [9.25], -INF, 61.8394],
    ],
}
COUNT_TWO = {
    "sense": 1,
    "vars": [[-3.0, 7.0, "C"], [5.0, 10.0, "C"]],
    "obj": [-6.0, 0.0],
    "rows": [
        [[0], [2.0], -INF, 7.5354], [[0], [6.0], 22.6063, INF],
        [[0], [6.052], 19.5311, INF], [[0], [2.0], 10.5354, INF],
        [[0], [2.0], -INF, 7.5354],
    ],
}
# Integer rows with a bound: a relaxation of bounds and rows together.
COUNT_MIXED = {
    "sense": 1,
    "vars": [[0.0, 3.0, "I"], [0.0, 2.0, "I"], [-1.0, 4.0, "C"]],
    "obj": [1.0, -2.0, 1.0],
    "rows": [
        [[0, 1], [1.0, 1.0], 6.0, INF], [[0, 2], [1.0, -1.0], -INF, -3.5],
        [[1, 2], [2.0, 1.0], 1.0, 1.0], [[0, 1, 2], [1.0, 1.0, 1.0], -INF, 2.0],
    ],
}

# A row over a free column may be violated without end: its switch weighs
# FeasRelaxBigM, and two rows 5e-5 apart need one of them broken.
COUNT_FREE = {
    "sense": -1,
    "vars": [[-INF, INF, "C"], [0.0, 4.0, "C"]],
    "obj": [1.0, 1.0],
    "rows": [
        [[0], [1.0], 2.0, INF], [[0], [1.0], -INF, 2.0 - 5e-5],
        [[0, 1], [1.0, 1.0], -INF, 5.0], [[1], [1.0], 3.5, INF],
        [[0, 1], [1.0, -1.0], -4.2, 4.2],
    ],
}
# The same with FeasRelaxBigM past what whole units of violation hold.
COUNT_CHAIN = dict(COUNT_FREE, params={"FeasRelaxBigM": 1e13})
# An equation of large coefficients an integer cannot meet, beside rows that
# clash over a continuous column.
COUNT_LARGE = {
    "sense": 1,
    "vars": [[-10.0, 0.0, "I"], [-6.0, -3.0, "C"], [-5.0, 3.0, "I"]],
    "obj": [8.0, -0.814, 2.176],
    "rows": [
        [[1], [-1.65], -INF, 7.6767], [[0], [9807.0], -29000.0, -29000.0],
        [[1], [-1.65], 10.6767, INF], [[1], [-1.65], -INF, 4.6767],
        [[0], [6.0], -9.0, INF], [[0, 2], [6.0, 1.0], -INF, 30.0],
        [[1], [9.426], -12.0, INF], [[1, 2], [9.426, 2.0], -INF, 10.0],
    ],
}


def relaxed_point(m, n):
    return [v.X for v in m.getVars()[:n]]


@pytest.mark.parametrize("spec, vrelax", [
    pytest.param(COUNT_LEAK, False, id="switch-leak"),
    pytest.param(COUNT_TWO, False, id="two-sides"),
    pytest.param(COUNT_MIXED, False, id="integer-rows"),
    pytest.param(COUNT_MIXED, True, id="integer-rows-and-bounds"),
    pytest.param(COUNT_FREE, False, id="free-column"),
    pytest.param(COUNT_FREE, True, id="free-column-and-bounds"),
    pytest.param(COUNT_CHAIN, True, id="bigm-past-units"),
    pytest.param(COUNT_LARGE, False, id="large-coefficients"),
    pytest.param(COUNT_LARGE, True, id="large-coefficients-and-bounds"),
])
@pytest.mark.parametrize("minrelax", [False, True], ids=["count", "minrelax"])
def test_count_relaxation_counts_the_violations_of_its_point(env, spec, vrelax, minrelax):
    n = len(spec["vars"])
    bounds = [(k, j) for j, (lb, ub, _) in enumerate(spec["vars"])
              for k, b in (("lb", lb), ("ub", ub)) if vrelax and abs(b) < INF]
    least, best = least_count(spec, range(len(spec["rows"])), bounds,
                              spec.get("params", {}).get("FeasRelaxBigM", 1e6))
    m, _ = build(env, spec)
    got = m.feasRelaxS(2, minrelax, vrelax, True)
    assert got == (least if minrelax else 0.0)
    m.optimize()
    # A feasibility relaxation is feasible by construction.
    assert m.Status == HVX.OPTIMAL
    point = relaxed_point(m, n)
    broken = violations(spec, point)
    assert len(broken) == least
    if minrelax:
        assert m.ObjVal == pytest.approx(objective(spec, point), abs=1e-6)
        assert m.ObjVal == pytest.approx(best, rel=1e-6, abs=1e-6)
    else:
        assert m.ObjVal == pytest.approx(least, abs=1e-6)


# ----------------------------------------------------------------- feasRelaxS squares

SQUARES_INTEGER = {
    "sense": -1,
    "vars": [[-10.0, -5.0, "C"], [-9.0, 2.0, "I"], [4.0, 12.0, "C"], [-5.0, 5.0, "C"]],
    "obj": [0.878, 6.0, -6.202, -8.0],
    "rows": [
        [[1], [-2.0], 16.0, INF], [[2], [7.0], -INF, 72.1803],
        [[2], [-2.0], -INF, -15.9431], [[2], [-1.157], -INF, -11.9304],
        [[1, 2], [5.557, -8.0], -126.9478, -126.9478], [[3], [-5.0], -INF, -19.1575],
        [[0, 3], [1.0, 1.0], -3.6254, INF], [[1], [-2.0], 19.0, INF],
        [[1], [-2.0], -INF, 13.0],
    ],
}


def scip_least_squares(spec, vrelax):
    """min sum of squared violations of every row (and bound), and the best
    objectives of the model among the points that reach it and among those
    within 1e-4 (relative) of it.  Near its least the sum moves as the
    square of the point: the objective moves with the square root of the
    tolerance on the sum (1e-6 relative for this reference)."""
    scip = pytest.importorskip("pyscipopt")

    def solve(limit):
        s = scip.Model()
        s.hideOutput()
        x = []
        slack = []
        for lb, ub, t in spec["vars"]:
            x.append(s.addVar(lb=None if vrelax or lb <= -INF else lb,
                              ub=None if vrelax or ub >= INF else ub, vtype=t))
            if vrelax:
                for b, sign in ((lb, 1), (ub, -1)):
                    if abs(b) < INF:
                        a = s.addVar(lb=0)
                        slack.append(a)
                        s.addCons(sign * x[-1] + a >= sign * b)
        for ind, val, lo, hi in spec["rows"]:
            e = scip.quicksum(v * x[k] for k, v in zip(ind, val))
            if lo > -INF:
                a = s.addVar(lb=0)
                slack.append(a)
                s.addCons(e + a >= lo)
            if hi < INF:
                a = s.addVar(lb=0)
                slack.append(a)
                s.addCons(e - a <= hi)
        t = s.addVar(lb=0)
        s.addCons(scip.quicksum(a * a for a in slack) <= t)
        if limit is None:
            s.setObjective(t, "minimize")
        else:
            s.addCons(t <= limit)
            s.setObjective(scip.quicksum(c * v for c, v in zip(spec["obj"], x)),
                           "minimize" if spec["sense"] == 1 else "maximize")
        s.optimize()
        assert s.getStatus() == "optimal"
        return s.getObjVal()

    least = solve(None)
    return least, solve(least), solve(least * (1 + 1e-4))


def squared_violation(spec, point):
    total = sum(row_violation(r, point) ** 2 for r in spec["rows"])
    for j, (lb, ub, _) in enumerate(spec["vars"]):
        total += max(lb - point[j], 0.0) ** 2 + max(point[j] - ub, 0.0) ** 2
    return total


@pytest.mark.parametrize("minrelax", [False, True], ids=["squares", "minrelax"])
def test_sum_of_squares_relaxation_of_an_integer_model(env, minrelax):
    spec, vrelax = SQUARES_INTEGER, False
    n = len(spec["vars"])
    least, tight, loose = scip_least_squares(spec, vrelax)
    m, x = build(env, spec)
    got = m.feasRelaxS(1, minrelax, vrelax, True)
    if minrelax:
        assert got == pytest.approx(least, rel=1e-6)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    point = relaxed_point(m, n)
    assert x[1].X == round(x[1].X)
    assert squared_violation(spec, point) == pytest.approx(least, rel=1e-5)
    if minrelax:
        assert m.ObjVal == pytest.approx(objective(spec, point), abs=1e-6)
        sense = spec["sense"]
        assert sense * loose - 1e-6 <= sense * m.ObjVal <= sense * tight + 1e-2
    else:
        assert m.ObjVal == pytest.approx(least, rel=1e-6)


# Continuous models whose sum of squares HiGHS's QP solver ended in a solve
# error once the violations were bounded: one feasible (least 0), one not.
SQUARES_FEASIBLE = {
    "sense": 1,
    "vars": [[-1.0, 10.0, "C"], [-5.0, -4.0, "C"], [2.0, 4.0, "C"]],
    "obj": [0.0, -2.281, 2.0],
    "rows": [
        [[0, 1, 2], [-3.0, -7.0, 2.0], 25.517, 25.517], [[1, 2], [-6.067, 6.0], -INF, 36.3597],
        [[1, 2], [4.014, 4.0], -17.0, INF], [[1, 2], [4.014, 4.0], -INF, -4.0],
    ],
}
SQUARES_CLASH = {
    "sense": 1,
    "vars": [[1.0, 10.0, "C"], [-4.0, -1.0, "C"], [1.0, 5.0, "C"], [2.0, 3.0, "C"],
             [-10.0, -5.0, "C"]],
    "obj": [4.0, 9.308, 7.0, -8.594, -4.0],
    "rows": [
        [[0, 2, 4], [-2.0, 7.0, -0.384], 5.8384, INF], [[0, 1, 3], [-1.0, 6.71, 7.642], 1.9619, 1.9619],
        [[0, 1], [3.0, -6.709], 30.4941, 31.4293], [[1, 4], [1.18, 4.956], -33.594, INF],
        [[0, 2, 4], [-2.0, 7.0, -0.384], 12.67, INF], [[0, 2, 4], [-2.0, 7.0, -0.384], -INF, 6.67],
        [[4], [4.363], -30.0, INF], [[4], [4.363], -INF, 30.0],
    ],
}


@pytest.mark.parametrize("spec", [SQUARES_FEASIBLE, SQUARES_CLASH], ids=["feasible", "clash"])
def test_sum_of_squares_relaxation_of_a_continuous_model(env, spec):
    least, _tight, _loose = scip_least_squares(spec, False)
    m, _ = build(env, spec)
    assert m.feasRelaxS(1, False, False, True) == 0.0
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    point = relaxed_point(m, len(spec["vars"]))
    assert not [j for j, (lb, ub, _) in enumerate(spec["vars"])
                if not lb - 1e-6 <= point[j] <= ub + 1e-6]
    assert squared_violation(spec, point) == pytest.approx(least, rel=1e-5, abs=1e-6)
    assert m.ObjVal == pytest.approx(least, rel=1e-5, abs=1e-6)


# An integer column 5.6e-6 off its value reaches a violation of 9; every
# whole point needs 9.0000319 (SCIP): a limit held at 9 left the relaxed
# model infeasible.
LINEAR_INTEGER_EDGE = {
    "sense": -1,
    "vars": [[2.0, 6.0, "C"], [1.0, 11.0, "C"], [2.0, 7.0, "C"], [3.0, 10.0, "I"],
             [-7.0, -4.0, "I"]],
    "obj": [5.0, 0.0, 0.0, 0.0, -5.038],
    "rows": [
        [[1, 2], [-2.0, 6.0], 36.4368, INF], [[2, 3, 4], [7.212, -3.561, -7.0], 67.5007, 67.5007],
        [[1, 3, 4], [3.0, 4.0, 1.0], 12.805, INF], [[2], [0.122], 0.8489, INF],
        [[1, 3], [-9.239, 5.161], 0.6853, 0.6853], [[4], [-4.0], -15.0, INF],
        [[4], [-4.0], -INF, 7.0],
    ],
}


def test_least_linear_relaxation_of_an_integer_model_stays_feasible(env):
    spec = LINEAR_INTEGER_EDGE
    m, x = build(env, spec)
    got = m.feasRelaxS(0, True, False, True)
    assert got == pytest.approx(9.0000319, abs=1e-4)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    point = relaxed_point(m, len(spec["vars"]))
    assert all(abs(v - round(v)) <= 1e-5 for v in point[3:])
    measure = sum(row_violation(r, point) for r in spec["rows"])
    assert measure == pytest.approx(9.0000319, abs=1e-4)
    assert m.ObjVal == pytest.approx(objective(spec, point), abs=1e-6)


# ----------------------------------------------------------------- HiGHS failures

# Rows 0 and 3 have the same left side, = 41 and >= 44: infeasible.  HiGHS's
# simplex ended this one in "Solve error".
LP_INFEASIBLE = {
    "sense": -1,
    "vars": [[0, 6, "C"], [0, 4, "C"], [0, INF, "C"], [0, INF, "C"], [-5, -2, "C"],
             [-INF, INF, "C"], [0, 20, "C"], [0, INF, "C"], [-INF, 5, "C"], [0, INF, "C"],
             [-3, INF, "C"], [-7, INF, "C"], [-INF, INF, "C"], [0, 20, "C"], [-10, -1, "C"],
             [0, INF, "C"], [-INF, INF, "C"]],
    "obj": [0] * 5 + [6.979] + [0] * 10 + [5.448],
    "rows": [
        [[1, 2, 4, 6, 7, 8, 9, 11, 12, 16], [3, -4, 3, 7, -2, 5, 6, -7, -5, 9], 41, 41],
        [[0, 1, 2, 3, 9, 10, 13, 15], [0.397, 7.166, 5.757, -9.969, 3, -7.842, 9, -5],
         -INF, 10.5707],
        [[2, 5, 9, 10, 11, 13, 14], [1, -4, -7, -1, -9, 3, -3], -INF, 50],
        [[1, 2, 4, 6, 7, 8, 9, 11, 12, 16], [3, -4, 3, 7, -2, 5, 6, -7, -5, 9], 44, INF],
    ],
}


@pytest.mark.parametrize("params", [
    pytest.param({}, id="defaults"),
    pytest.param({"Presolve": 0}, id="presolve-off"),
    pytest.param({"Method": 0}, id="primal"),
    pytest.param({"Method": 1}, id="dual"),
    pytest.param({"Method": 2}, id="barrier"),
    pytest.param({"DualReductions": 0}, id="definite"),
])
def test_plainly_infeasible_lp_is_infeasible(env, params):
    m, _ = build(env, LP_INFEASIBLE)
    for k, v in params.items():
        m.setParam(k, v)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE
    assert m.SolCount == 0
    # The same model again on the instance the model keeps.
    m.reset()
    m.optimize()
    assert m.Status == HVX.INFEASIBLE
    assert scip_optimum(LP_INFEASIBLE)[0] == "infeasible"


# ----------------------------------------------------------------- lazy rows

# Rows 0, 2, 3 and 6 are given by cbLazy at MIPSOL, each side on its own
# when a candidate violates it.  CBC's incumbent, its continuous columns
# solved again over the model's rows alone, moved x8 to a point of the same
# objective that breaks the other side of equation 3, never handed.
LAZY = {
    "sense": 1,
    "vars": [[-1, 4, "I"], [-10, -3, "C"], [5, 7, "I"], [0, 1, "B"], [-10, -8, "C"],
             [3, 6, "C"], [2, 9, "C"], [-1, 7, "I"], [-8, 4, "C"]],
    "obj": [0, -9, 0, -7, 4, 0, -3.742, -2.351, 0],
    "rows": [
        [[3], [9.555], -INF, 12.2282], [[0, 4], [-9, 4], -54.24, -52.24],
        [[3, 5, 7, 8], [-3.942, -8.45, 3, -9], 32.6026, INF], [[0, 8], [9, 3], -1.363, -1.363],
        [[0, 1, 7], [0.817, 7.874, 6], 1.2307, 1.2307], [[2, 3, 4, 5], [-2, 4, -4, -4.815], 4.672, INF],
        [[3], [-5.172], -INF, -5.172], [[4, 5, 7, 8], [4, 2, -2, 9.264], -INF, -96.7216],
        [[0, 6, 8], [1, 2, -9], -INF, 78.9214],
    ],
    "lazy": [0, 2, 3, 6],
}


def violated_side(x, row, point):
    ind, val, lo, hi = row
    e = hp.LinExpr(val, [x[k] for k in ind])
    return e >= lo if activity(row, point) < lo else e <= hi


@pytest.mark.parametrize("presolve", [-1, 0])
def test_lazy_rows_point_is_an_accepted_candidate(env, presolve):
    spec = LAZY
    hidden = [spec["rows"][i] for i in spec["lazy"]]
    m, x = build(env, spec, skip=set(spec["lazy"]))
    m.Params.LazyConstraints = 1
    m.Params.Presolve = presolve
    accepted = []

    def cb(model, where):
        if where == HVX.Callback.MIPSOL:
            point = model.cbGetSolution(x)
            broken = [r for r in hidden if row_violation(r, point) > 1e-6]
            for r in broken:
                model.cbLazy(violated_side(x, r, point))
            if not broken:
                accepted.append(point)

    m.optimize(cb)
    st, val = scip_optimum(spec)
    assert (m.Status, st) == (HVX.OPTIMAL, "optimal")
    point = [v.X for v in x]
    assert violations(spec, point) == []
    assert any(max(abs(a - b) for a, b in zip(point, c)) <= 1e-6 for c in accepted)
    assert m.ObjVal == pytest.approx(objective(spec, point), abs=1e-6)
    assert m.ObjVal == pytest.approx(val, rel=1e-6)
