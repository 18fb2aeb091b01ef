"""General constraints solved on tiny models whose optimum follows by hand."""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

NOT_SUPPORTED = 10024


def solve(m, objective, sense=HVX.MINIMIZE):
    m.setObjective(objective, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m.ObjVal


def test_max_with_constant(m):
    # z = max(x, y, 2) with x >= 3: the least z is 3.
    x, y, z = m.addVar(3, 10), m.addVar(0, 10), m.addVar(-100, 100)
    m.addConstr(z == hp.max_(x, y, constant=2))
    assert solve(m, z) == pytest.approx(3)
    # Pushed up, z follows the larger operand: x = 10, y = 0 gives 10 - 5.
    assert solve(m, z - 0.5 * x - 0.5 * y, HVX.MAXIMIZE) == pytest.approx(5)
    assert x.X == pytest.approx(10)


def test_min_shares_a_budget(m):
    x, y, z = m.addVar(0, 10), m.addVar(0, 10), m.addVar(-100, 100)
    m.addConstr(x + y <= 10)
    m.addConstr(z == hp.min_(x, y))
    assert solve(m, z, HVX.MAXIMIZE) == pytest.approx(5)


@pytest.mark.parametrize("is_max", [True, False], ids=["max", "min"])
def test_repeated_operands_are_one_candidate(m, is_max):
    # Thousands of copies of three operands: the value is that of the three,
    # whichever side the objective pushes the result to.
    x = [m.addVar(-5, 5) for _ in range(3)]
    z = m.addVar(-100, 100)
    m.addConstr(x[0] + x[1] + x[2] == 3)
    m.addConstr(x[0] - x[1] >= 1)
    ops = [x[i % 3] for i in range(3000)]
    m.addConstr(z == (hp.max_(ops) if is_max else hp.min_(ops)))
    sense = HVX.MINIMIZE if is_max else HVX.MAXIMIZE
    # max: the least largest of three summing to 3 is 1 (all equal is cut
    # off by x0 - x1 >= 1, so 4/3 with x = (4/3, 1/3, 4/3)); min: the most
    # smallest is 2/3 with x = (5/3, 2/3, 2/3).
    assert solve(m, z, sense) == pytest.approx(4 / 3 if is_max else 2 / 3)
    values = [v.X for v in x]
    assert z.X == pytest.approx(max(values) if is_max else min(values), abs=1e-6)
    # Pushed the other way, the result follows an operand at its far end.
    assert solve(m, z, HVX.MAXIMIZE if is_max else HVX.MINIMIZE) == pytest.approx(
        5 if is_max else -5)


def test_abs_picks_the_far_end(m):
    x, z = m.addVar(-7, 3), m.addVar(0, 100)
    m.addGenConstrAbs(z, x)
    assert solve(m, z, HVX.MAXIMIZE) == pytest.approx(7)
    assert x.X == pytest.approx(-7)
    assert solve(m, z + 0.1 * x) == pytest.approx(0)   # z = |x| cannot drop below 0


def test_and_or(m):
    a, b = m.addVar(vtype="B"), m.addVar(vtype="B")
    r, o = m.addVar(vtype="B"), m.addVar(vtype="B")
    m.addConstr(r == hp.and_(a, b))
    m.addConstr(o == hp.or_(a, b))
    m.addConstr(a + b == 1)
    assert solve(m, r + o, HVX.MAXIMIZE) == pytest.approx(1)
    assert (r.X, o.X) == (pytest.approx(0), pytest.approx(1))


@pytest.mark.parametrize("which, optimum", [
    pytest.param(1, 7, id="norm-1"),               # |-3| + |4|
    pytest.param(HVX.INFINITY, 4, id="norm-inf"),  # max(|-3|, |4|)
])
def test_norm(m, which, optimum):
    x, y, n = m.addVar(-3, 2), m.addVar(-1, 4), m.addVar(0, 100)
    m.addGenConstrNorm(n, [x, y], which)
    assert solve(m, n, HVX.MAXIMIZE) == pytest.approx(optimum)


def test_indicator_switches_a_bound(m):
    # b = 1 caps x at 2 and pays 3: x = 10 without it is better.
    x, b = m.addVar(0, 10), m.addVar(vtype="B")
    m.addConstr((b == 1) >> (x <= 2))
    assert solve(m, x + 3 * b, HVX.MAXIMIZE) == pytest.approx(10)
    assert b.X == pytest.approx(0)
    # With b forced on, the bound holds.
    b.LB = 1
    assert solve(m, x + 3 * b, HVX.MAXIMIZE) == pytest.approx(5)
    # Triggered at 0 with an equality: b = 0 forces x = 4.
    m2 = hp.Model("", m._uenv)
    x2, b2 = m2.addVar(0, 10), m2.addVar(vtype="B")
    m2.addGenConstrIndicator(b2, 0, x2, HVX.EQUAL, 4)
    m2.addConstr(b2 <= 0)
    assert solve(m2, x2, HVX.MAXIMIZE) == pytest.approx(4)
    m2.dispose()


def test_pwl_with_extension_beyond_the_points(m):
    x, y = m.addVar(-1, 3), m.addVar(-100, 100)
    m.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3])
    assert solve(m, y) == pytest.approx(0)
    assert x.X == pytest.approx(1)
    # Beyond x = 2 the last piece (slope 3) goes on: y(3) = 6; before 0 the
    # first (slope -1.5): y(-1) = 3.
    assert solve(m, y, HVX.MAXIMIZE) == pytest.approx(6)


def test_pwl_jump_takes_one_side(m):
    x, y = m.addVar(0, 2), m.addVar(-100, 100)
    m.addGenConstrPWL(x, y, [0, 1, 1, 2], [0, 0, 5, 5])
    m.addConstr(x == 1)
    assert solve(m, y, HVX.MAXIMIZE) == pytest.approx(5)
    assert solve(m, y) == pytest.approx(0)


def test_bounds_are_propagated_before_big_m(m):
    # x has no upper bound of its own; x + y <= 10 gives one.
    x, y, z = m.addVar(), m.addVar(0, 10), m.addVar(0, 100)
    m.addConstr(x + y <= 10)
    m.addConstr(z == hp.max_(x, y))
    assert solve(m, z + x, HVX.MAXIMIZE) == pytest.approx(20)


@pytest.mark.parametrize("is_max", [True, False], ids=["max", "min"])
@pytest.mark.parametrize("rhs", [71.4963, 71.4961, 55.123, 100.77])
def test_operand_fixed_by_rows_up_to_rounding(m, is_max, rhs):
    # The row and the integer y fix x; its bounds derived from the two ends
    # of the row may cross by rounding.  The operand is still the extremum,
    # never dropped as a candidate (which left no candidate at all).
    s = 1 if is_max else -1
    xb, wb, c = ((-4, 6), (-6, 2), -2) if is_max else ((-6, 4), (-2, 6), 2)
    x, y, w = m.addVar(*xb), m.addVar(4, 5, vtype="I"), m.addVar(*wb)
    r = m.addVar(-100, 100)
    m.addConstr(s * 8.346 * x + 4.862 * y == rhs)
    m.addConstr(r == (hp.max_(x, w, constant=c) if is_max else hp.min_(x, w, constant=c)))
    m.setObjective(r + w, HVX.MAXIMIZE)
    m.optimize()
    # By enumeration: r rises with w, so w sits at its top.
    pick = max if is_max else min
    best = None
    for yv in (4, 5):
        xv = (rhs - 4.862 * yv) / (s * 8.346)
        if xb[0] - 1e-9 <= xv <= xb[1] + 1e-9:
            v = pick(xv, wb[1], c) + wb[1]
            best = v if best is None else max(best, v)
    if best is None:
        assert m.Status == HVX.INFEASIBLE
        return
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    assert r.X == pytest.approx(pick(x.X, w.X, c), abs=1e-6)
    assert s * 8.346 * x.X + 4.862 * y.X == pytest.approx(rhs, abs=1e-6)


@pytest.mark.parametrize("cap, status, optimum", [
    pytest.param(None, HVX.UNBOUNDED, None, id="unbounded"),
    pytest.param(-3, HVX.OPTIMAL, -3.0, id="bounded-by-row"),
])
def test_max_over_an_operand_without_lower_bound(m, cap, status, optimum):
    # z = max(x, 1) with z binary leaves x <= 1: min x is unbounded, or
    # at the row's -3.
    x, z = m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    if cap is not None:
        m.addConstr(x >= cap)
    m.addConstr(z == hp.max_(x, 1.0), name="mx")
    m.setObjective(x)
    m.optimize()
    assert m.Status == status
    if optimum is not None:
        assert m.ObjVal == pytest.approx(optimum, abs=1e-6)
        assert z.X == pytest.approx(max(x.X, 1.0), abs=1e-6)


def test_pwl_over_a_free_variable_goes_on_with_its_end_slopes(m):
    # z = f(x) = x over [0, 1] and beyond, z binary: x is 0 or 1.
    x, z = m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    m.addGenConstrPWL(x, z, [0, 1], [0, 1], name="pw")
    assert solve(m, x) == pytest.approx(0.0, abs=1e-9)
    assert solve(m, x, HVX.MAXIMIZE) == pytest.approx(1.0)


def test_linearize_refuses_an_indicator_over_a_free_variable_by_name(m):
    # Its rows would need a big-M from x's upper bound.
    x, z = m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    m.addConstr((z == 1) >> (x <= 2), name="ind")
    m.update()
    with pytest.raises(hp.HalvexError) as info:
        m.linearize()
    assert info.value.errno == NOT_SUPPORTED
    assert "ind" in info.value.message and "finite" in info.value.message


def _free_le_on_one(m):
    # t = |x - 7|; b = 1 caps x at 2 (t = 5) and earns 6: -1 beats 0.
    x, t, b = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    m.addConstr(t >= x - 7)
    m.addConstr(t >= 7 - x)
    m.addConstr((b == 1) >> (x <= 2))
    return t - 6 * b, HVX.MINIMIZE, [(x, 2), (b, 1)]


def _free_ge_on_zero(m):
    # t = |x - 1|; b = 0 lifts x to 3 (t = 2), b = 1 costs 5.
    x, t, b = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    m.addConstr(t >= x - 1)
    m.addConstr(t >= 1 - x)
    m.addGenConstrIndicator(b, 0, x, HVX.GREATER_EQUAL, 3)
    return -(t + 5 * b), HVX.MAXIMIZE, [(x, 3), (b, 0)]


def _free_eq_on_one(m):
    # |x| + |y| with b = 1 forcing x + y = 10 (at least 10), which earns 12.
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    tx, ty, b = m.addVar(), m.addVar(), m.addVar(vtype="B")
    for v, t in ((x, tx), (y, ty)):
        m.addConstr(t >= v)
        m.addConstr(t >= -v)
    m.addConstr((b == 1) >> (x + y == 10))
    return tx + ty - 12 * b, HVX.MINIMIZE, [(b, 1)]


def _free_beside_bounded(m):
    # The first indicator has its bounds (big-M rows), the second has none:
    # b1 caps u at 1, b2 caps x at 2; each earns 6 and costs |.| - 7 there.
    x, t = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    u, b1, b2 = m.addVar(0, 10), m.addVar(vtype="B"), m.addVar(vtype="B")
    m.addConstr(t >= x - 7)
    m.addConstr(t >= 7 - x)
    m.addConstr((b1 == 1) >> (u <= 1))
    m.addConstr((b2 == 1) >> (x <= 2))
    return t - 6 * b2 - u - 2 * b1, HVX.MINIMIZE, [(x, 2), (b2, 1), (u, 10), (b1, 0)]


@pytest.mark.parametrize("build, optimum", [
    pytest.param(_free_le_on_one, -1.0, id="le-triggered-by-1"),
    pytest.param(_free_ge_on_zero, -2.0, id="ge-triggered-by-0"),
    pytest.param(_free_eq_on_one, -2.0, id="eq-triggered-by-1"),
    pytest.param(_free_beside_bounded, -11.0, id="beside-a-bounded-one"),
])
def test_indicator_over_a_variable_without_finite_bound(m, build, optimum):
    objective, sense, values = build(m)
    assert solve(m, objective, sense) == pytest.approx(optimum)
    assert [v.X for v, _ in values] == pytest.approx([value for _, value in values])


def test_solving_leaves_the_model_unchanged(m):
    a, b = m.addVar(0, 5), m.addVar(0, 5)   # continuous, treated as binary for AND
    r = m.addVar(0, 5)
    x, z = m.addVar(-4, 4), m.addVar(0, 10)
    m.addGenConstrAnd(r, [a, b])
    m.addGenConstrAbs(z, x)
    m.addSOS(1, [a, b])
    m.update()
    before = (m.NumVars, m.NumConstrs, m.NumGenConstrs, m.NumSOS,
              [(v.LB, v.UB, v.VType) for v in m.getVars()])
    solve(m, z + r, HVX.MAXIMIZE)
    after = (m.NumVars, m.NumConstrs, m.NumGenConstrs, m.NumSOS,
             [(v.LB, v.UB, v.VType) for v in m.getVars()])
    assert after == before
    assert len(m.getAttr("X", m.getVars())) == 5


# ---------------------------------------------------------------- function constraints

@pytest.mark.parametrize("build, sense, optimum", [
    pytest.param(lambda m, x, y: m.addGenConstrExp(x, y), HVX.MINIMIZE, math.e, id="exp-at-1"),
    pytest.param(lambda m, x, y: m.addGenConstrLog(x, y), HVX.MAXIMIZE, math.log(3), id="log-at-3"),
    pytest.param(lambda m, x, y: m.addGenConstrExpA(x, y, 2), HVX.MAXIMIZE, 8.0, id="expa"),
    pytest.param(lambda m, x, y: m.addGenConstrLogA(x, y, 10), HVX.MAXIMIZE, math.log10(3),
                 id="loga"),
    pytest.param(lambda m, x, y: m.addGenConstrPow(x, y, 2), HVX.MINIMIZE, 1.0, id="pow"),
    pytest.param(lambda m, x, y: m.addGenConstrPoly(x, y, [1, -4, 0]), HVX.MINIMIZE, -4.0,
                 id="poly-x2-4x"),
    pytest.param(lambda m, x, y: m.addGenConstrSin(x, y), HVX.MAXIMIZE, 1.0, id="sin"),
    pytest.param(lambda m, x, y: m.addGenConstrCos(x, y), HVX.MINIMIZE, math.cos(3), id="cos"),
    pytest.param(lambda m, x, y: m.addGenConstrLogistic(x, y), HVX.MAXIMIZE, 1 / (1 + math.exp(-3)),
                 id="logistic"),
    pytest.param(lambda m, x, y: m.addGenConstrTan(x, y), HVX.MAXIMIZE, math.tan(1.5),
                 id="tan"),
])
def test_functions_within_the_piece_error(m, build, sense, optimum):
    # x in [1, 3] (tan: [1, 1.5]); the optimum sits at an end or at the
    # function's turning point.
    x = m.addVar(1, 1.5) if "Tan" in repr(build.__code__.co_names) else m.addVar(1, 3)
    y = m.addVar(-100, 100)
    build(m, x, y)
    got = solve(m, y, sense)
    assert got == pytest.approx(optimum, abs=m.Params.FuncPieceError + 1e-6)


def test_piece_error_parameter_governs_new_constraints(m):
    m.Params.FuncPieceError = 1e-5
    x, y = m.addVar(0, 2), m.addVar(-100, 100)
    g = m.addGenConstrExp(x, y)
    m.update()
    assert g.FuncPieceError == 1e-5
    # exp(x) - exp(0.3) x is least at x = 0.3.
    slope = math.exp(0.3)
    assert solve(m, y - slope * x) == pytest.approx(slope * 0.7, abs=1e-5)
    # Two equal pieces over [0, 2] have their least point at x = 0 instead.
    g.FuncPieces = 2
    assert solve(m, y - slope * x) == pytest.approx(1.0)


@pytest.mark.parametrize("ratio, side", [
    pytest.param(0.0, -1, id="below"),
    pytest.param(1.0, 1, id="above"),
])
def test_piece_ratio_puts_the_pieces_on_one_side(m, ratio, side):
    x, y = m.addVar(0, 2), m.addVar(-100, 100)
    m.addGenConstrExp(x, y, options=f"FuncPieces=3 FuncPieceRatio={ratio}")
    for xv in (0.3, 1.0, 1.7):
        m.addConstr(x == xv, name="fix")
        value = solve(m, y)
        assert side * (value - math.exp(xv)) >= -1e-9
        m.remove(m.getConstrByName("fix"))


def test_functions_refuse_what_they_cannot_approximate(m):
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(-5, 5)
    m.addGenConstrSin(x, y, name="wave")
    with pytest.raises(hp.HalvexError) as info:
        solve(m, y)
    assert info.value.errno == NOT_SUPPORTED and "wave" in info.value.message


# ---------------------------------------------------------------- what propagation proves

def _abs_sign_from_the_result(m):
    # r <= 0 leaves |x| only 0: x is pinned there, not let down to -2.
    x, r = m.addVar(-2, 1), m.addVar(-3, 0)
    m.addGenConstrAbs(r, x)
    return x


def _log_of_an_integer(m):
    x, y = m.addVar(0, 2, vtype=HVX.INTEGER), m.addVar(-100, 100)
    m.addGenConstrLog(x, y)
    return x


def _root_of_a_negative_range(m):
    x, y = m.addVar(-2, 0), m.addVar(-100, 100)
    m.addGenConstrPow(x, y, 0.5)
    return x


def _indicator_over_its_own_binary(m):
    z, x = m.addVar(vtype=HVX.BINARY), m.addVar(0, 5)
    m.addConstr((z == 1) >> (x + z <= 2))
    return -(x + z)   # x + z = 5 with z off


def _max_with_its_result_among_operands(m):
    x, r = m.addVar(0, 5), m.addVar(0, 5)
    m.addGenConstrMax(r, [r, x])
    return r - x


def _and_of_a_repeated_operand(m):
    a, r = m.addVar(vtype=HVX.BINARY), m.addVar(vtype=HVX.BINARY)
    m.addGenConstrAnd(r, [a, a])
    m.addConstr(a == 1)
    return r


def _reciprocal_on_the_negative_side(m):
    x, y = m.addVar(-4, -1), m.addVar(-100, 100)
    m.addGenConstrPow(x, y, -1)
    return y


@pytest.mark.parametrize("build, optimum", [
    pytest.param(_abs_sign_from_the_result, 0.0, id="abs-sign"),
    pytest.param(_log_of_an_integer, 1.0, id="log-domain-integer"),
    pytest.param(_root_of_a_negative_range, 0.0, id="root-domain"),
    pytest.param(_indicator_over_its_own_binary, -5.0, id="indicator-own-binary"),
    pytest.param(_max_with_its_result_among_operands, 0.0, id="max-result-operand"),
    pytest.param(_and_of_a_repeated_operand, 1.0, id="and-repeated"),
    pytest.param(_reciprocal_on_the_negative_side, -1.0, id="reciprocal-negative"),
])
def test_reformulations_hold_what_they_rely_on(m, build, optimum):
    assert solve(m, build(m)) == pytest.approx(optimum, abs=m.Params.FuncPieceError + 1e-6)


@pytest.mark.parametrize("build", [
    pytest.param(lambda m, x, r: m.addConstr(r == hp.abs_(x)), id="abs"),
    pytest.param(lambda m, x, r: m.addGenConstrNorm(r, [x], 1), id="norm-1"),
    pytest.param(lambda m, x, r: m.addGenConstrNorm(r, [x], HVX.INFINITY), id="norm-inf"),
    pytest.param(lambda m, x, r: m.addGenConstrExp(x, r), id="exp-above-its-range"),
])
def test_bounds_that_leave_no_value_are_infeasible(m, build):
    # x in [-3, -2] and the result in [-3, 0]: no absolute value or norm of
    # x, and no exp(x) > 0, fits.
    x, r = m.addVar(-3, -2), m.addVar(-3, 0)
    build(m, x, r)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE


def test_negative_powers_refuse_a_range_across_the_pole(m):
    x, y = m.addVar(-2, 1), m.addVar(-100, 100)
    m.addGenConstrPow(x, y, -1, name="recip")
    with pytest.raises(hp.HalvexError) as info:
        solve(m, y)
    assert info.value.errno == NOT_SUPPORTED and "pole" in info.value.message


def _exact_max(m):
    # z = max(x, y) pushed down by its cost: one-sided rows, z set to the value afterwards.
    x, y, z = m.addVar(-3, 4), m.addVar(-2, 5), m.addVar(-100, 100)
    m.addConstr(x + y >= 1.0000003)
    m.addConstr(z == hp.max_(x, y))
    return 3 * z + 0.1 * x, HVX.MINIMIZE, lambda: max(x.X, y.X) - z.X


def _exact_abs_max(m):
    # Maximise -|x| + ...: |x| pushed down, as in a maximisation over r = |x|.
    x, r = m.addVar(-2, 3), m.addVar(-100, 100)
    m.addConstr(3 * x >= -1e-7)
    m.addConstr(r == hp.abs_(x))
    return -7.5 * r + 0.25 * x, HVX.MAXIMIZE, lambda: abs(x.X) - r.X


def _exact_norm(m):
    x, y, r = m.addVar(-2, 3), m.addVar(-4, 1), m.addVar(0, 100)
    m.addConstr(x - y >= 1.5)
    m.addConstr(r == hp.norm([x, y], 1.0))
    return 2 * r + x, HVX.MINIMIZE, lambda: abs(x.X) + abs(y.X) - r.X


def _substituted_pwl(m):
    # x and y stand for the weights of their breakpoints and get their values afterwards.
    x, y = m.addVar(-1, 3), m.addVar(-100, 100)
    m.addGenConstrPWL(x, y, [-1, 0, 1, 3], [2, -1, 0.5, 4])
    return y + 0.3 * x, HVX.MINIMIZE, lambda: 0.0


@pytest.mark.parametrize("build", [_exact_max, _exact_abs_max, _exact_norm, _substituted_pwl],
                         ids=["max", "abs-in-a-maximisation", "norm-1", "pwl-weights"])
def test_objective_reported_is_that_of_the_point(m, build):
    # The reformulation's results are set from the point after the solve: the
    # objective is taken there too, never the solver's figure before.
    objective, sense, off = build(m)
    m.setObjective(objective, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert off() == pytest.approx(0.0, abs=1e-9)
    assert m.ObjVal == pytest.approx(objective.getValue(), rel=1e-12, abs=1e-12)
    assert m.PoolObjVal == pytest.approx(m.ObjVal, rel=1e-12, abs=1e-12)


def _far(m, x, at):
    """t = |x - at| by rows (x stays without bounds), and t."""
    t = m.addVar(lb=-HVX.INFINITY)
    m.addConstr(t >= x - at)
    m.addConstr(t >= at - x)
    return t


def _pwl_ray_up(m):
    # The tent f through (0, 0), (1, 1), (2, 0) goes on with slope -1: min f(x) + 2|x - 5|
    # is -3 at x = 5, on the ray (f not convex: the ray is held to the last breakpoint).
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    m.addGenConstrPWL(x, y, [0, 1, 2], [0, 1, 0])
    return y + 2 * _far(m, x, 5), -3.0, x, 5.0


def _pwl_ray_down(m):
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    m.addGenConstrPWL(x, y, [0, 1, 2], [0, 1, 0])
    return y + 2 * _far(m, x, -4), -4.0, x, -4.0


def _pwl_jump_ray(m):
    # A jump at 1 (the incremental form): beyond 2 the slope -1 of the last piece, so
    # f(5) = -1, and min f(x) + 2|x - 5| is -1 there.
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    m.addGenConstrPWL(x, y, [0, 1, 1, 2], [0, 1, 3, 2])
    return y + 2 * _far(m, x, 5), -1.0, x, 5.0


def _pwl_objective_ray(m):
    # The same tent as a piecewise-linear objective of a free x.
    x = m.addVar(lb=-HVX.INFINITY)
    m.setPWLObj(x, [0, 1, 2], [0, 1, 0])
    return 2 * _far(m, x, 5), -3.0, x, 5.0


def _abs_pushed_up(m):
    # max |x| - 2|y| with |x - y| <= 3, x and y free: 3 at x = +-3, y = 0.
    x, y = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    r, s = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    m.addRange(x - y, -3, 3)
    m.addConstr(r == hp.abs_(x))
    m.addConstr(s == hp.abs_(y))
    return -(r - 2 * s), -3.0, r, 3.0


def _max_without_upper_bounds(m):
    # max(x, y) - (x + y) / 2 = |x - y| / 2 over x, y >= 0 with |x - y| <= 2: 1.
    x, y, z = m.addVar(), m.addVar(), m.addVar(lb=-HVX.INFINITY)
    m.addConstr(x - y <= 2)
    m.addConstr(y - x <= 2)
    m.addConstr(z == hp.max_(x, y))
    return -(z - 0.5 * x - 0.5 * y), -1.0, z, None


@pytest.mark.parametrize("build", [_pwl_ray_up, _pwl_ray_down, _pwl_jump_ray,
                                   _pwl_objective_ray, _abs_pushed_up,
                                   _max_without_upper_bounds],
                         ids=["pwl-ray-up", "pwl-ray-down", "pwl-jump-ray", "pwl-objective-ray",
                              "abs-pushed-up", "max-without-upper-bounds"])
def test_reformulations_over_sides_without_bounds(m, build):
    # Built with SOS1 sets where a side has no bound, once refused.
    objective, optimum, v, value = build(m)
    m.setObjective(objective)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, abs=1e-6)
    if value is not None:
        assert abs(v.X) == pytest.approx(abs(value), abs=1e-6)
    _check_gencons(m)


def _check_gencons(m):
    # Every general constraint at the point returned, as written.
    for g in m.getGenConstrs():
        kind = g.GenConstrType
        if kind == HVX.GENCONSTR_PWL:
            x, y, xs, ys = m.getGenConstrPWL(g)
            t = x.X
            k = 0
            while k + 2 < len(xs) and xs[k + 1] <= t:
                k += 1
            if xs[k + 1] == xs[k]:
                k = max(0, k - 1) if t < xs[k] else min(k + 1, len(xs) - 2)
            want = ys[k] + (ys[k + 1] - ys[k]) * (t - xs[k]) / (xs[k + 1] - xs[k])
            assert y.X == pytest.approx(want, abs=1e-6)
        elif kind == HVX.GENCONSTR_ABS:
            r, x = m.getGenConstrAbs(g)
            assert r.X == pytest.approx(abs(x.X), abs=1e-6)
        elif kind == HVX.GENCONSTR_MAX:
            r, xs, c = m.getGenConstrMax(g)
            assert r.X == pytest.approx(max([v.X for v in xs] + [c]), abs=1e-6)
        elif kind == HVX.GENCONSTR_NORM:
            r, xs, which = m.getGenConstrNorm(g)
            assert which == 0
            assert r.X == pytest.approx(sum(abs(v.X) > 1e-6 for v in xs), abs=1e-6)


@pytest.mark.parametrize("free", [False, True], ids=["bounded", "free"])
@pytest.mark.parametrize("sense, optimum", [(HVX.MINIMIZE, 2), (HVX.MAXIMIZE, 3)],
                         ids=["fewest", "most"])
def test_zero_norm_counts_the_nonzeros(m, free, sense, optimum):
    # x0 + x1 = 3 and x0 - x2 = 1 leave no point with one nonzero (x0 alone needs x2 = 2,
    # x1 alone x2 = -1), and one with all three (2, 1, 1).
    lb, ub = (-HVX.INFINITY, HVX.INFINITY) if free else (-10, 10)
    x = [m.addVar(lb=lb, ub=ub) for _ in range(3)]
    r = m.addVar(lb=-HVX.INFINITY)
    m.addConstr(x[0] + x[1] == 3)
    m.addConstr(x[0] - x[2] == 1)
    m.addGenConstrNorm(r, x, 0)
    assert solve(m, r, sense) == pytest.approx(optimum)
    _check_gencons(m)


def test_zero_norm_of_integers_by_enumeration(m):
    # Integers in [-2, 2] with x0 + 2 x1 - x2 = 1: the most nonzeros less 0.4 x0, over every
    # point of the box.
    import itertools
    x = [m.addVar(-2, 2, vtype="I") for _ in range(3)]
    r = m.addVar(0, 10)
    m.addConstr(x[0] + 2 * x[1] - x[2] == 1)
    m.addGenConstrNorm(r, x, 0)
    best = max(sum(v != 0 for v in p) - 0.4 * p[0]
               for p in itertools.product(range(-2, 3), repeat=3) if p[0] + 2 * p[1] - p[2] == 1)
    assert solve(m, r - 0.4 * x[0], HVX.MAXIMIZE) == pytest.approx(best)
    _check_gencons(m)


@pytest.mark.parametrize("floor, cost, optimum", [(None, 0.0, 0.0), (-3.3, 0.5, -1.5)],
                         ids=["at-the-relaxation", "integer-rounding"])
def test_indicator_abs_and_max_over_free_variables(m, floor, cost, optimum):
    # CBC stalled at its root on this until any time limit (its own check of the optimum
    # gave a point of 1e10); the second case has its optimum at x0 = -3, above the
    # relaxation's -3.3.
    x0, x1 = m.addVar(lb=-HVX.INFINITY, vtype="I"), m.addVar(lb=-HVX.INFINITY, vtype="I")
    x2, b = m.addVar(lb=-HVX.INFINITY), m.addVar(vtype="B")
    r, z = m.addVar(lb=-HVX.INFINITY), m.addVar(lb=-HVX.INFINITY)
    m.addConstr(8 * x1 >= -10)
    if floor is not None:
        m.addConstr(x0 >= floor)
    m.addGenConstrIndicator(b, 0, 7 * x0, HVX.LESS_EQUAL, -5)
    m.addGenConstrAbs(r, x2)
    m.addGenConstrMax(z, [x1])
    m.Params.TimeLimit = 120
    assert solve(m, 9 * r + cost * x0) == pytest.approx(optimum, abs=1e-6)
    assert b.X > 0.5 or 7 * x0.X <= -5 + 1e-6
    _check_gencons(m)
