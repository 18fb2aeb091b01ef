"""Semi-continuous and semi-integer variables in a MIP solved with a callback
(on CBC) and without one (on HiGHS): answers checked against PySCIPOpt over a hand-written model with a
binary per variable, every returned point checked against the model as
written, and what the callback sees and sets."""
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

ps = pytest.importorskip("pyscipopt")

CB = HVX.Callback
INF = HVX.INFINITY
TOL = 1e-6


def dispatch(seed):
    """Units that are off or run within a range: a demand to meet, a cap on
    pairs, costs per unit; some ranges without an upper end, some below 0
    (a unit that takes up), some holding 0, some semi-integer."""
    r = random.Random(seed)
    units = []
    for k in range(r.randint(3, 6)):
        kind = r.choice(["S", "S", "N"])
        shape = r.choice(["finite", "finite", "open", "below", "around"])
        lo = r.randint(1, 4)
        hi = lo + r.randint(0, 5)
        if shape == "open":
            hi = INF
        elif shape == "below":
            lo, hi = -hi, -lo
        elif shape == "around":
            lo = -r.randint(0, 2)
        # A unit without an upper end costs, or the model has no optimum.
        sign = 1 if shape == "open" else r.choice([1, 1, -1])
        units.append(dict(kind=kind, lo=float(lo), hi=float(hi), cost=sign * r.randint(1, 9)))
    rows = [([k for k in range(len(units))], [1.0] * len(units), float(r.randint(3, 9)), INF)]
    for _ in range(r.randint(1, 2)):
        a, b = r.sample(range(len(units)), 2)
        rows.append(([a, b], [1.0, float(r.randint(1, 2))], -INF, float(r.randint(5, 14))))
    b = r.random() < 0.5   # a binary that lifts the demand
    return dict(units=units, rows=rows, binary=b, bcost=r.randint(-5, 5))


def build(m, md):
    vt = {"S": HVX.SEMICONT, "N": HVX.SEMIINT}
    x = [m.addVar(lb=u["lo"], ub=u["hi"], vtype=vt[u["kind"]]) for u in md["units"]]
    z = m.addVar(vtype=HVX.BINARY)
    for k, (idx, val, lo, hi) in enumerate(md["rows"]):
        e = hp.quicksum(v * x[i] for i, v in zip(idx, val)) - (2 * z if k == 0 and md["binary"] else 0)
        if lo > -INF:
            m.addConstr(e >= lo)
        if hi < INF:
            m.addConstr(e <= hi)
    m.setObjective(hp.quicksum(u["cost"] * v for u, v in zip(md["units"], x)) + md["bcost"] * z)
    return x, z


def reference(md):
    """PySCIPOpt over x = 0 or lo <= x <= hi written with a binary (a big
    value the rows keep out of reach where hi is infinite)."""
    s = ps.Model()
    s.hideOutput()
    x = []
    for u in md["units"]:
        lo, hi = u["lo"], u["hi"]
        big = hi if hi < INF else 1e4
        v = s.addVar(lb=min(0.0, lo), ub=max(0.0, big), vtype="I" if u["kind"] == "N" else "C")
        if not (lo <= 0 <= hi):
            on = s.addVar(vtype="B")
            s.addCons(v >= lo * on)
            s.addCons(v <= big * on)
        x.append(v)
    z = s.addVar(vtype="B")
    for k, (idx, val, lo, hi) in enumerate(md["rows"]):
        e = ps.quicksum(v * x[i] for i, v in zip(idx, val)) - (2 * z if k == 0 and md["binary"] else 0)
        if lo > -INF:
            s.addCons(e >= lo)
        if hi < INF:
            s.addCons(e <= hi)
    s.setObjective(ps.quicksum(u["cost"] * v for u, v in zip(md["units"], x)) + md["bcost"] * z)
    s.optimize()
    return s.getStatus(), (s.getObjVal() if s.getStatus() == "optimal" else None)


def holds(md, xs, zv):
    """The point keeps every range, integrality and row of the model as written."""
    for u, v in zip(md["units"], xs):
        if abs(v) > TOL and not (u["lo"] - TOL <= v <= u["hi"] + TOL):
            return False
        if u["kind"] == "N" and abs(v - round(v)) > 1e-5:
            return False
    if abs(zv - round(zv)) > 1e-5:
        return False
    for k, (idx, val, lo, hi) in enumerate(md["rows"]):
        a = sum(v * xs[i] for i, v in zip(idx, val)) - (2 * zv if k == 0 and md["binary"] else 0)
        if a < lo - 1e-5 or a > hi + 1e-5:
            return False
    return True


@pytest.mark.parametrize("seed", range(12))
def test_semicontinuous_models_on_cbc_agree_with_the_reference(env, seed):
    md = dispatch(seed)
    status, best = reference(md)
    m = hp.Model("dispatch", env)
    x, z = build(m, md)
    candidates = []

    def cb(model, where):
        if where == CB.MIPSOL:
            candidates.append(model.cbGetSolution(model.getVars()))

    m.optimize(cb)
    if status != "optimal":
        assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD, HVX.UNBOUNDED)
        return
    assert m.Status == HVX.OPTIMAL
    xs = [v.X for v in x]
    assert holds(md, xs, z.X)
    value = sum(u["cost"] * v for u, v in zip(md["units"], xs)) + md["bcost"] * z.X
    assert m.ObjVal == pytest.approx(value, abs=1e-6)
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    # The callback saw points over the model's own variables only.
    assert all(len(c) == m.NumVars for c in candidates)
    # Without the callback HiGHS solves it (a range below 0 as its mirror
    # above 0, a range around 0 as a plain column) and agrees.
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert holds(md, [v.X for v in x], z.X)
    assert m.ObjVal == pytest.approx(best, abs=1e-6)


def test_callback_sets_and_reads_the_models_own_variables(env):
    """A point injected over the model's variables, a unit off among them,
    is completed and taken; the search still ends at the optimum, and the
    branching variable is one of the model's."""
    m = hp.Model("plants", env)
    a = m.addVar(lb=4, ub=10, vtype=HVX.SEMICONT, name="a")
    b = m.addVar(lb=3, ub=INF, vtype=HVX.SEMICONT, name="b")
    c = m.addVar(lb=2, ub=6, vtype=HVX.SEMIINT, name="c")
    m.addConstr(a + b + c >= 7.5)
    m.addConstr(a + c <= 9)
    m.setObjective(3 * a + 2.5 * b + 2 * c)
    # By hand, over c = 0, 2, ..., 6 with b (then a) making up the rest:
    # 18.75, 17.75, 17.25, 16.75, 17.5, 19.5; with a on, 20 at best.
    injected, branched, lengths = [], set(), set()

    def cb(model, where):
        if where == CB.MIPNODE:
            branched.add(model.cbGet(CB.MIPNODE_BRVAR))
            if not injected:
                model.cbSetSolution([a, b, c], [0.0, 4.5, 3.0])
                injected.append(model.cbUseSolution())
        elif where == CB.MIPSOL:
            lengths.add(len(model.cbGetSolution(model.getVars())))

    m.optimize(cb)
    assert injected == [pytest.approx(17.25)]
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(16.75)
    assert (a.X, b.X, c.X) == (pytest.approx(0.0), pytest.approx(3.5), pytest.approx(4.0))
    assert lengths == {3}
    assert branched <= {-1, 0, 1, 2}


@pytest.mark.parametrize("lo, hi, vtype, cost, best", [
    # x in {0} U [lo, hi], y in [0, 10], x + y >= -1, min cost x + 0.1 y;
    # by hand over x = 0 and each end of the range.
    (-5, -2, HVX.SEMICONT, 1.0, -4.6),    # x = -5, y = 4
    (-5, -2, HVX.SEMICONT, -1.0, 0.0),    # x = 0
    (-5, 3, HVX.SEMICONT, 1.0, -4.6),     # the range holds 0: x = -5, y = 4
    (-5.5, -2.5, HVX.SEMIINT, 1.0, -4.6),  # x = -5, y = 4
    (-INF, -2, HVX.SEMICONT, 1.0, -10.0),  # x = -11, y = 10
])
def test_range_below_zero_on_highs(env, lo, hi, vtype, cost, best):
    m = hp.Model("below", env)
    x = m.addVar(lb=lo, ub=hi, vtype=vtype)
    y = m.addVar(ub=10)
    m.addConstr(x + y >= -1)
    m.setObjective(cost * x + 0.1 * y)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    assert m.NumVars == 2 and m.NumConstrs == 1
    assert abs(x.X) <= TOL or lo - TOL <= x.X <= hi + TOL
    assert vtype != HVX.SEMIINT or x.X == pytest.approx(round(x.X), abs=1e-6)
    assert x.X + y.X >= -1 - TOL and -TOL <= y.X <= 10 + TOL
    assert m.ObjVal == pytest.approx(cost * x.X + 0.1 * y.X, abs=1e-6)
