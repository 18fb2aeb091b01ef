"""Answers of models the library reformulates before solving: sets over members
without a finite bound, indicators over free columns, NORM 2 results pushed
up, and results that big-M rows or a narrow feasible interval put at the
tolerance's edge.  Each optimum follows by hand (noted beside the model), and
every point returned is checked against the model as written."""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

INF = HVX.INFINITY
NOT_SUPPORTED = 10024
TOL = 1e-6


def check_point(m):
    """Bounds, linear rows and integrality at the returned point, and no
    stand-in for infinity anywhere in it."""
    for v in m.getVars():
        assert abs(v.X) < 1e15, v.VarName
        assert v.LB - TOL <= v.X <= v.UB + TOL, v.VarName
        if v.VType in "BI":
            assert abs(v.X - round(v.X)) <= TOL, v.VarName
    for c in m.getConstrs():
        row = m.getRow(c)
        act = sum(row.getCoeff(k) * row.getVar(k).X for k in range(row.size()))
        scale = 1 + abs(c.RHS)
        if c.Sense in "<=":
            assert act <= c.RHS + TOL * scale, c.ConstrName
        if c.Sense in ">=":
            assert act >= c.RHS - TOL * scale, c.ConstrName
    assert abs(m.ObjVal) < 1e15


def solved_at(m, optimum, **tol):
    """Solves m and checks that it ends OPTIMAL at `optimum` (within `tol`,
    as pytest.approx takes it) with a point that holds the model."""
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, **tol)
    check_point(m)


def sos_holds(xs, weights, kind):
    order = [x.X for _, x in sorted(zip(weights, xs), key=lambda t: t[0])]
    on = [k for k, v in enumerate(order) if abs(v) > TOL]
    return len(on) <= kind and (not on or on[-1] - on[0] < kind)


# ---------------------------------------------------------------- sets over unbounded members

def unbounded_sos2_pair(m):
    # Two members are always adjacent: the set forbids nothing, x1 grows.
    x0, x1 = m.addVar(0, 11), m.addVar(0, INF)
    m.addSOS(2, [x0, x1], [22, 39])
    m.setObjective(8.478 * x1, HVX.MAXIMIZE)


def unbounded_integer_member(m):
    x0, x1 = m.addVar(0, INF), m.addVar(0, INF, vtype="I")
    m.addSOS(2, [x1, x0], [25, 27])
    m.setObjective(-2 * x1)


def unbounded_through_rows(m):
    # x4 = 21 with the rest at 0 keeps every row and set; x4 then grows.
    x = [m.addVar(-6, 2), m.addVar(0, INF), m.addVar(0, INF), m.addVar(0, INF),
         m.addVar(0, INF, vtype="I"), m.addVar(0, 11), m.addVar(0, INF)]
    m.addConstr(x[0] - 7 * x[2] + 10 * x[3] + 4 * x[4] >= 83)
    m.addConstr(-3 * x[0] - 9 * x[1] + 5 * x[6] <= 15)
    m.addSOS(2, [x[3], x[0], x[4], x[5]], [1, 22, 32, 40])
    m.addSOS(1, [x[0], x[6]], [31, 33])
    m.setObjective(-5 * x[4] - 8 * x[6])


@pytest.mark.parametrize("build", [unbounded_sos2_pair, unbounded_integer_member,
                                   unbounded_through_rows])
def test_set_over_an_unbounded_member_is_unbounded(m, build):
    build(m)
    m.optimize()
    assert m.Status == HVX.UNBOUNDED
    assert m.SolCount == 0


def test_set_over_an_unbounded_member_with_a_finite_optimum(m):
    # Each ray of the relaxation moves both members: x - y <= 2, y - x <= 2,
    # SOS1 {x, y} leaves x = 2 (y = 0) or y = 2 (x = 0); max x + 0.5 y is 2.
    x, y = m.addVar(0, INF), m.addVar(0, INF)
    m.addConstr(x - y <= 2)
    m.addConstr(y - x <= 2)
    m.addSOS(1, [x, y], [1, 2])
    m.setObjective(x + 0.5 * y, HVX.MAXIMIZE)
    solved_at(m, 2, abs=1e-6)
    assert sos_holds([x, y], [1, 2], 1)


# ---------------------------------------------------------------- set members that may not be 0

def sos1_positive_member(y_ub):
    def build(m):
        # x in [2, 5] is never 0: the set holds y at 0; max x + 4 y is 5.
        x, y = m.addVar(2, 5, vtype="I"), m.addVar(0, y_ub)
        m.addSOS(1, [x, y], [1, 2])
        m.setObjective(x + 4 * y, HVX.MAXIMIZE)
        return 5.0, [([x, y], [1, 2], 1)]
    return build


def sos1_negative_member(m):
    # x in [-4, -1] is never 0: y stays at 0 although min x - y pulls it up.
    x, y = m.addVar(-4, -1), m.addVar(0, INF)
    m.addSOS(1, [y, x], [1, 2])
    m.setObjective(x - y)
    return -4.0, [([y, x], [1, 2], 1)]


def sos2_positive_member(c_ub):
    def build(m):
        # x in [1, 3] second of four: a or b may join it, c never does;
        # max a + x + b + 2 c is 10 + 3.
        a, x, b, c = m.addVar(0, 10), m.addVar(1, 3), m.addVar(0, 10), m.addVar(0, c_ub)
        m.addSOS(2, [a, x, b, c], [1, 2, 3, 4])
        m.setObjective(a + x + b + 2 * c, HVX.MAXIMIZE)
        return 13.0, [([a, x, b, c], [1, 2, 3, 4], 2)]
    return build


def member_forced_by_a_row(m):
    # x is kept from 0 by its row alone: 0.734 y - x = -6.7448 with y in
    # [0, 1] puts x in [6.7448, 7.4788], so w stays at 0.
    x, y, w = m.addVar(0, 11), m.addVar(0, 1), m.addVar(0, 4)
    m.addConstr(0.734 * y - x == -6.7448)
    m.addSOS(1, [x, w], [6, 41])
    m.setObjective(4.641 * w + x, HVX.MAXIMIZE)
    return 6.7448 + 0.734, [([x, w], [6, 41], 1)]


@pytest.mark.parametrize("build", [
    pytest.param(sos1_positive_member(4), id="sos1-bounded"),
    pytest.param(sos1_positive_member(INF), id="sos1-unbounded-other"),
    pytest.param(sos1_negative_member, id="sos1-negative"),
    pytest.param(sos2_positive_member(10), id="sos2-bounded"),
    pytest.param(sos2_positive_member(INF), id="sos2-unbounded-other"),
    pytest.param(member_forced_by_a_row, id="forced-by-row"),
])
def test_set_member_that_may_not_be_zero(m, build):
    optimum, sets = build(m)
    solved_at(m, optimum, rel=1e-6)
    for xs, wts, kind in sets:
        assert sos_holds(xs, wts, kind)


@pytest.mark.parametrize("kind", [1, 2])
def test_two_members_the_set_cannot_allow_together(m, kind):
    # x and z are never 0; SOS1 allows one, SOS2 two neighbours only (y
    # stands between them).
    x, y, z = m.addVar(1, 2), m.addVar(0, INF), m.addVar(-3, -1)
    m.addSOS(kind, [x, y, z], [1, 2, 3])
    m.setObjective(x + y + z, HVX.MAXIMIZE)
    m.optimize()
    assert m.Status in (HVX.INFEASIBLE, HVX.INF_OR_UNBD)
    assert m.SolCount == 0


# ---------------------------------------------------------------- indicators over free columns

@pytest.mark.parametrize("b_lb, optimum", [
    pytest.param(1, (-10 + 1.498 * 9) / 9, id="on"),   # 9 x0 - 1.498 x1 <= -10, x1 <= 9
    pytest.param(0, 0.0, id="free"),                    # b = 0 leaves x0 to the row: at 0
])
def test_indicator_over_an_unbounded_column(m, b_lb, optimum):
    x0, x1 = m.addVar(-4, INF), m.addVar(0, 9)
    x2, x3 = m.addVar(-8, INF), m.addVar(-INF, 13, vtype="I")
    x4, b = m.addVar(-5, INF), m.addVar(b_lb, 1, vtype="B")
    m.addConstr(8.073 * x0 + x2 - 2 * x3 - 0.578 * x4 <= 27.9321)
    m.addGenConstrIndicator(b, 1, 9 * x0 - 1.498 * x1, HVX.LESS_EQUAL, -10)
    # With b free, b = 0 lets x0 grow; the row's x4 has no upper bound:
    # capping x0 at 0 keeps the optimum finite.
    if not b_lb:
        m.addConstr(x0 <= 0)
    m.setObjective(x0, HVX.MAXIMIZE)
    solved_at(m, optimum, abs=1e-6)
    if b.X > 0.5:
        assert 9 * x0.X - 1.498 * x1.X <= -10 + TOL


def test_indicator_over_free_integers_beside_convex_results(m):
    # max -3.828 |x1| is 0 at x1 = 0, whatever the free integers under the
    # indicator and the NORM inf do; the search must not wander off over
    # huge values of the free columns (a limit that ends it is a failure).
    x0, x1 = m.addVar(3, INF), m.addVar(-INF, INF)
    x2, x3 = m.addVar(-INF, INF, vtype="I"), m.addVar(-INF, INF, vtype="I")
    x4, r5 = m.addVar(-INF, -2), m.addVar(-INF, INF)
    b, r7 = m.addVar(vtype="B"), m.addVar(-INF, INF)
    m.addGenConstrAbs(r5, x1)
    m.addGenConstrIndicator(b, 0, 2 * x2, HVX.GREATER_EQUAL, 0)
    m.addGenConstrNorm(r7, [x0, x3, x4], INF)
    m.setObjective(-3.828 * r5, HVX.MAXIMIZE)
    m.Params.TimeLimit = 60
    solved_at(m, 0, abs=1e-9)
    assert r5.X == pytest.approx(abs(x1.X), abs=TOL)
    assert r7.X == pytest.approx(max(abs(x0.X), abs(x3.X), abs(x4.X)), abs=TOL)
    assert b.X > 0.5 or 2 * x2.X >= -TOL


# ---------------------------------------------------------------- NORM 2 pushed up

def test_norm2_result_pushed_up_over_a_box(m):
    # max ||(x, y)||_2 over [-1, 1]^2 is sqrt(2), at a corner; the answer
    # is that optimum or a refusal, never unbounded.
    x, y, r = m.addVar(-1, 1), m.addVar(-1, 1), m.addVar(0, INF)
    m.addGenConstrNorm(r, [x, y], 2)
    m.setObjective(r, HVX.MAXIMIZE)
    try:
        m.optimize()
    except hp.HalvexError as e:
        assert e.errno == NOT_SUPPORTED
        return
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(math.sqrt(2), abs=1e-6)
    assert r.X == pytest.approx(math.hypot(x.X, y.X), abs=1e-6)


def test_norm2_unbounded_cone_pushed_up_is_refused(m):
    # x + y = 0 and x - y = 0 leave only x = y = 0 (r = 0), which no bound
    # shows: the cone r >= ||(x, y)|| alone lets r grow.
    x, y, r = m.addVar(-INF, INF), m.addVar(-INF, INF), m.addVar(0, INF)
    m.addConstr(x + y == 0)
    m.addConstr(x - y == 0)
    m.addGenConstrNorm(r, [x, y], 2)
    m.setObjective(r, HVX.MAXIMIZE)
    with pytest.raises(hp.HalvexError) as info:
        m.optimize()
    assert info.value.errno == NOT_SUPPORTED and "NORM 2" in info.value.message


def test_norm2_unbounded_cone_pushed_down_stays_unbounded(m):
    # min r - 2 x with r = ||(x, y)||: along x -> -inf the objective grows
    # by 3 |x|, along x -> +inf it falls by |x|: unbounded.
    x, y, r = m.addVar(-INF, INF), m.addVar(-1, 1), m.addVar(0, INF)
    m.addGenConstrNorm(r, [x, y], 2)
    m.setObjective(r - 2 * x)
    m.optimize()
    assert m.Status in (HVX.UNBOUNDED, HVX.INF_OR_UNBD)


# ---------------------------------------------------------------- the tolerance's edge

def abs_pushed_up(m):
    # max r - 9.833 x0 + ..., r = |x0|: x0 = -2 (r = 2) gives 944.992.
    x0, x1, x2 = m.addVar(-2, 3), m.addVar(-5, 3), m.addVar(-4, -3)
    x3, r = m.addVar(-100, 100), m.addVar(-100, 100)
    m.addGenConstrAbs(r, x0)
    m.setObjective(-9.833 * x0 - 9.834 * x1 - 8.164 * x2 + 8.415 * x3 + r, HVX.MAXIMIZE)
    return 944.992, lambda: r.X == pytest.approx(abs(x0.X), abs=TOL)


def max_pushed_up(m):
    # r = max(x0, x1) pushed up: x0 = -2, x1 = -5, r = -2 gives 66.836.
    x0, x1, r = m.addVar(-2, 3), m.addVar(-5, 3), m.addVar(-100, 100)
    m.addGenConstrMax(r, [x0, x1])
    m.setObjective(r - 9.833 * x0 - 9.834 * x1, HVX.MAXIMIZE)
    return 66.836, lambda: r.X == pytest.approx(max(x0.X, x1.X), abs=TOL)


def min_pushed_down(m):
    # r = min(x0, x1) pushed down: r = x1 = -5 below x0 = -2 gives -73.836
    # (r = x0 <= x1 gives at best -41.334).
    x0, x1, r = m.addVar(-2, 3), m.addVar(-5, 3), m.addVar(-100, 100)
    m.addGenConstrMin(r, [x0, x1])
    m.setObjective(r + 9.833 * x0 + 9.834 * x1)
    return -73.836, lambda: r.X == pytest.approx(min(x0.X, x1.X), abs=TOL)


def sos_narrow_interval(m):
    # x1 in [-2.950925, -2.95091667] (8.3e-6 wide); min -9 x1 wants its top.
    x0, x1, b = m.addVar(0, 5), m.addVar(-9, 0), m.addVar(vtype="B")
    m.addConstr(-6 * x1 >= 17.7055)
    m.addConstr(-4 * x1 <= 11.8037)
    m.addSOS(1, [x0, x1, b], [4, 30, 49])
    m.setObjective(-9 * x1)
    return 9 * 17.7055 / 6, lambda: sos_holds([x0, x1, b], [4, 30, 49], 1)


def semicont_narrow_interval(m):
    # x2 semi-continuous in {0} u [2, 6], held by two rows within
    # [2.7729133, 2.7729210] (7.7e-6 wide); max 2.155 x2 wants its top.
    # The rest sits at its bounds (x1 = 7 by its rows).
    x0, x1 = m.addVar(1, 6, vtype="N"), m.addVar(1, 7, vtype="N")
    x2, x3 = m.addVar(2, 6, vtype="S"), m.addVar(3, 3, vtype="N")
    m.addConstr(-8.353 * x1 + 4 * x3 >= -47.471)
    m.addConstr(-8.353 * x1 + 4 * x3 <= -45.471)
    m.addConstr(-9.668 * x2 >= -26.8086)
    m.addConstr(7.174 * x2 - 2.19 * x3 >= 13.3229)
    m.setObjective(7 * x0 - 5.699 * x1 + 2.155 * x2, HVX.MAXIMIZE)
    x2_top = 26.8086 / 9.668
    return 42 - 5.699 * 7 + 2.155 * x2_top, lambda: x2.X == 0 or x2.X >= 2 - TOL


@pytest.mark.parametrize("build", [abs_pushed_up, max_pushed_up, min_pushed_down,
                                   sos_narrow_interval, semicont_narrow_interval])
def test_answer_at_the_tolerance_edge(m, build):
    optimum, holds = build(m)
    solved_at(m, optimum, rel=1e-6, abs=1e-9)
    assert holds()


# ---------------------------------------------------------------- piecewise-linear objectives

def pwl_value(xs, ys, t):
    k = max(i for i in range(len(xs) - 1) if xs[i] <= t) if t > xs[0] else 0
    return ys[k] + (ys[k + 1] - ys[k]) * (t - xs[k]) / (xs[k + 1] - xs[k])


def test_pwl_objective_value_is_that_of_the_point(m):
    # The slope of f jumps from -5/6 to 14 at x1 = 0, where the optimum
    # lies: x0 = (8.12 x1 - 77.4683) / 9 and min 0.292 x0 + f(x1) + 9.576 x2
    # - 9.275 x3 gives 0.292 * -77.4683 / 9 - 6 + 19.152 - 46.375.
    xs, ys = [-6, 0, 1, 8, 10], [-1, -6, 8, 10, 5]
    x0, x1 = m.addVar(-INF, -6), m.addVar(-6, 10)
    x2, x3 = m.addVar(2, INF), m.addVar(5, 5)
    m.addConstr(-0.442 * x0 + 5 * x1 <= 3.8046)
    m.addConstr(9 * x0 - 8.12 * x1 == -77.4683)
    m.setObjective(0.292 * x0 + 9.576 * x2 - 9.275 * x3)
    m.setPWLObj(x1, xs, ys)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    check_point(m)
    at_point = 0.292 * x0.X + pwl_value(xs, ys, x1.X) + 9.576 * x2.X - 9.275 * x3.X
    assert m.ObjVal == pytest.approx(at_point, rel=1e-9, abs=1e-9)
    optimum = 0.292 * -77.4683 / 9 - 6 + 9.576 * 2 - 9.275 * 5
    assert m.ObjVal == pytest.approx(optimum, rel=1e-6)


# ---------------------------------------------------------------- bounds derived through small coefficients

def max_over_a_free_operand(m):
    # r = max(x2, x0) pushed up with x2 free: x2 = r = 50; x1 = -3 and
    # x3 = (0.12 x1 - 2.075) / 2.76 at their best, x0 = 50 within the rows.
    # Rows with coefficients below 1 over unbounded columns must not lead
    # to bounds that cross.
    x0, x1 = m.addVar(-5, INF, vtype="I"), m.addVar(-3, INF)
    x2, x3, r = m.addVar(-INF, INF), m.addVar(-3, INF), m.addVar(-50, 50)
    m.addConstr(0.12 * x1 - 2.76 * x3 >= 2.075)
    m.addConstr(-0.01 * x0 + 0.74 * x1 <= 6.009)
    m.addConstr(-0.13 * x0 - 3.39 * x1 >= 2.206)
    m.addGenConstrMax(r, [x2, x0])
    m.setObjective(1.36 * x0 - 2.39 * x1 + 2.31 * x2 + 2.11 * x3 + 0.7 * r, HVX.MAXIMIZE)
    x3_top = (0.12 * -3 - 2.075) / 2.76
    optimum = 1.36 * 50 + 2.39 * 3 + 2.31 * 50 + 2.11 * x3_top + 0.7 * 50
    return optimum, lambda: r.X == pytest.approx(max(x2.X, x0.X), abs=TOL)


def min_over_a_free_operand(m):
    # r = min(x, y) pushed down with x free above: y = -2 is the least r
    # can reach (x >= 1 by its row), so min r + 0.1 x is -2 + 0.1.
    x, y, r = m.addVar(-INF, INF), m.addVar(-2, 4), m.addVar(-10, 10)
    m.addConstr(0.5 * x >= 0.5)
    m.addGenConstrMin(r, [x, y])
    m.setObjective(r + 0.1 * x)
    return -1.9, lambda: r.X == pytest.approx(min(x.X, y.X), abs=TOL)


def indicator_beside_small_coefficients(m):
    # b = 0 -> -3 x1 + 6 x2 <= -46.149 with x1 free; the rows' coefficients
    # below 1 once made propagation lose their finite terms.  The optimum
    # is an independent solver's (x1 at its least, b = 0).
    x0, x1 = m.addVar(-10, 3), m.addVar(-INF, INF)
    x2, b = m.addVar(-7, -4, vtype="I"), m.addVar(vtype="B")
    m.addConstr(9.244 * x0 - 9 * x1 - 7.173 * x2 <= 48.4843)
    m.addConstr(4.64 * x0 + 0.082 * x1 - 7 * x2 >= 45.6542)
    m.addGenConstrIndicator(b, 0, -3 * x1 + 6 * x2, HVX.LESS_EQUAL, -46.149)
    m.setObjective(x0 - 3 * x1 + 6 * x2 - 6.851 * b, HVX.MAXIMIZE)
    return -37.38910225069806, lambda: b.X > 0.5 or -3 * x1.X + 6 * x2.X <= -46.149 + TOL


@pytest.mark.parametrize("build", [max_over_a_free_operand, min_over_a_free_operand,
                                   indicator_beside_small_coefficients])
def test_free_operands_and_small_coefficients(m, build):
    optimum, holds = build(m)
    solved_at(m, optimum, rel=1e-6)
    assert holds()
