"""BarX, the interior point before crossover, and VarPreStat, what presolve
keeps of each variable."""
import pytest

import halvexpy as hp
from halvexpy import HVX

TOL = 1e-6


def build_lp(m, rows, lb, ub, obj, sense):
    x = [m.addVar(lb=l, ub=u, obj=c, name=f"x{j}") for j, (l, u, c) in enumerate(zip(lb, ub, obj))]
    for coef, op, rhs in rows:
        e = hp.quicksum(a * v for a, v in zip(coef, x))
        m.addConstr(e <= rhs if op == "<" else (e >= rhs if op == ">" else e == rhs))
    m.ModelSense = sense
    return x


INF = HVX.INFINITY
LPS = {
    # unique optimum at (1.5, 3.5, 0)
    "max-le": ([([1, 1, 1], "<", 5), ([1, -1, 0], ">", -2)], [0] * 3, [4] * 3, [1, 2, 1], -1),
    # a free column and an equality row; unique optimum (2, 3, -1)
    "min-eq-free": ([([1, 1, 1], "=", 4), ([1, 0, 1], ">", 1), ([0, 1, -1], ">", 4)],
                    [0, 0, -INF], [2, 10, INF], [-1, 1, 0.5], 1),
}


def check_point(x, rows, lb, ub):
    for v, l, u in zip(x, lb, ub):
        assert l - TOL <= v <= u + TOL
    for coef, op, rhs in rows:
        act = sum(a * v for a, v in zip(coef, x))
        assert {"<": act <= rhs + TOL, ">": act >= rhs - TOL, "=": abs(act - rhs) <= TOL}[op]


@pytest.mark.parametrize("name", sorted(LPS))
@pytest.mark.parametrize("presolve", [-1, 0])
def test_barrier_point_is_feasible_optimal_and_near_the_vertex(name, presolve):
    rows, lb, ub, obj, sense = LPS[name]
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = build_lp(m, rows, lb, ub, obj, sense)
    m.Params.Method = 2
    m.Params.Presolve = presolve
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    if m.BarIterCount == 0:
        # Presolve solved the LP: no interior point ran.
        assert presolve != 0
        with pytest.raises(AttributeError, match="barrier"):
            x[0].BarX
        return
    bar = [v.BarX for v in x]
    check_point(bar, rows, lb, ub)
    check_point([v.X for v in x], rows, lb, ub)
    assert sum(c * v for c, v in zip(obj, bar)) == pytest.approx(m.ObjVal, abs=1e-6)
    # The optimum is unique: the interior point lies next to the vertex
    # crossover ends at, which has a basis.
    assert [v.BarX for v in x] == pytest.approx([v.X for v in x], abs=1e-5)
    assert len(m.getAttr("VBasis", x)) == len(x)


@pytest.mark.parametrize("setup", [
    pytest.param(lambda m, x: m.update(), id="no-solve"),
    pytest.param(lambda m, x: (m.setParam("Method", 1), m.optimize()), id="dual-simplex"),
    pytest.param(lambda m, x: (m.setParam("Method", -1), m.optimize()), id="default"),
    pytest.param(lambda m, x: (setattr(x[0], "VType", HVX.INTEGER), m.setParam("Method", 2),
                               m.optimize()), id="mip"),
])
def test_barrier_point_only_after_an_interior_point_solve(setup):
    rows, lb, ub, obj, sense = LPS["max-le"]
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = build_lp(m, rows, lb, ub, obj, sense)
    setup(m, x)
    with pytest.raises(AttributeError, match="barrier"):
        x[0].BarX


def test_barrier_point_without_crossover_is_the_solution():
    rows, lb, ub, obj, sense = LPS["max-le"]
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0, "Method": 2, "Crossover": 0}))
    x = build_lp(m, rows, lb, ub, obj, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert [v.BarX for v in x] == [v.X for v in x]


def presolvable(m, vtype=HVX.CONTINUOUS):
    """a is fixed and e appears in no row: presolve removes both; b, c, d
    meet in three rows that it cannot reduce."""
    a = m.addVar(lb=2, ub=2, obj=1, name="a")
    b, c, d = (m.addVar(ub=10, obj=1, vtype=vtype, name=n) for n in "bcd")
    e = m.addVar(ub=5, obj=-1, name="e")
    m.addConstr(b + c + d <= 8 + a)
    m.addConstr(b - d + c >= 1)
    m.addConstr(b + 2 * c + 3 * d >= 3)
    return [a, b, c, d, e]


@pytest.mark.parametrize("vtype", [HVX.CONTINUOUS, HVX.INTEGER])
def test_presolve_status_of_obvious_reductions(vtype):
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    v = presolvable(m, vtype)
    m.update()
    with pytest.raises(AttributeError, match="presolve"):
        v[0].VarPreStat
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    stat = m.getAttr("VarPreStat", v)
    assert stat[0] == stat[4] == -1
    if vtype == HVX.CONTINUOUS:
        assert stat[1:4] == [0, 0, 0]
    else:
        assert set(stat[1:4]) <= {0, -1}   # integer presolve may go further
    m.Params.Presolve = 0
    m.optimize()
    assert m.getAttr("VarPreStat", v) == [0] * 5


def test_presolve_status_refused_where_presolve_does_not_apply():
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    v = presolvable(m)
    m.addQConstr(v[1] * v[1] + v[2] * v[2] <= 4)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    with pytest.raises(AttributeError, match="presolve"):
        v[1].VarPreStat
