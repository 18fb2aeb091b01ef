"""Convex quadratic constraints, cones and MIQPs, solved by outer approximation.

Every optimum below comes from a hand derivation given beside the test.
"""
import math

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

Q_NOT_PSD, NOT_SUPPORTED = 10020, 10024
TOL = 1e-5


def solve(m, objective, sense):
    m.setObjective(objective, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m.ObjVal


def test_portfolio_with_a_risk_limit(m):
    # Returns (1, 2), variances (1, 4), uncorrelated, risk at most 1:
    # with x2 = t, (1 - t)^2 + 4 t^2 <= 1 gives t <= 0.4, so the best
    # return is 1 + t = 1.4.
    x = [m.addVar(0, 1), m.addVar(0, 1)]
    m.addConstr(x[0] + x[1] == 1)
    risk = m.addQConstr(x[0] * x[0] + 4 * x[1] * x[1] <= 1, name="risk")
    assert solve(m, x[0] + 2 * x[1], HVX.MAXIMIZE) == pytest.approx(1.4, abs=TOL)
    assert x[1].X == pytest.approx(0.4, abs=TOL)
    assert x[0].X ** 2 + 4 * x[1].X ** 2 <= 1 + 1e-6
    assert m.NumQConstrs == 1 and risk.QCName == "risk"


def test_cardinality_constrained_portfolio(m):
    # Variances (1, 2, 3), returns (1, 2, 3), return at least 1.6, at most two
    # assets.  Pairs: {1,2} needs x2 >= 0.6, variance 0.16 + 0.72 = 0.88;
    # {1,3} needs x3 >= 0.3 and its unconstrained best x3 = 0.25 is too low,
    # so 0.49 + 0.27 = 0.76; {2,3} is best at x2 = 0.6: 1.2.  All three would
    # give 6/11.
    x = [m.addVar(0, 1) for _ in range(3)]
    z = [m.addVar(vtype="B") for _ in range(3)]
    m.addConstr(hp.quicksum(x) == 1)
    m.addConstr(x[0] + 2 * x[1] + 3 * x[2] >= 1.6)
    for xi, zi in zip(x, z):
        m.addConstr(xi <= zi)
    m.addConstr(hp.quicksum(z) <= 2)
    variance = x[0] * x[0] + 2 * x[1] * x[1] + 3 * x[2] * x[2]
    assert solve(m, variance, HVX.MINIMIZE) == pytest.approx(0.76, abs=TOL)
    assert [v.X for v in x] == pytest.approx([0.7, 0, 0.3], abs=1e-4)


@pytest.mark.parametrize("write", [
    pytest.param(lambda m, x, y, t: m.addConstr(x * x + y * y <= t * t), id="cone"),
    pytest.param(lambda m, x, y, t: m.addGenConstrNorm(t, [x, y], 2), id="norm-2"),
])
def test_small_socp(m, write):
    # The point of x + 2 y >= 5 nearest the origin is (1, 2), at sqrt(5).
    x, y, t = m.addVar(-10, 10), m.addVar(-10, 10), m.addVar(0, 100)
    write(m, x, y, t)
    m.addConstr(x + 2 * y >= 5)
    assert solve(m, t, HVX.MINIMIZE) == pytest.approx(math.sqrt(5), abs=TOL)
    # The value is settled to the tolerance, the point only to about its
    # square root (the norm is flat along the line near its least point).
    assert (x.X, y.X) == (pytest.approx(1, abs=5e-3), pytest.approx(2, abs=5e-3))
    assert math.hypot(x.X, y.X) <= t.X + 1e-6 and x.X + 2 * y.X >= 5 - 1e-6


def test_quadratic_objective_with_a_quadratic_constraint(m):
    # (2, 2) projected onto the disc of radius sqrt(2) is (1, 1): distance^2 2.
    x, y = m.addVar(-5, 5), m.addVar(-5, 5)
    m.addQConstr(x * x + y * y <= 2)
    obj = (x - 2) * (x - 2) + (y - 2) * (y - 2)
    assert solve(m, obj, HVX.MINIMIZE) == pytest.approx(2, abs=TOL)


def test_integer_variable_in_a_quadratic_constraint(m):
    # x integer: x = 2 leaves y = sqrt(1.5) (total 3.2247), x = 1 only 3.1213.
    x, y = m.addVar(0, 5, vtype="I"), m.addVar(0, 5)
    m.addQConstr(x * x + y * y <= 5.5)
    assert solve(m, x + y, HVX.MAXIMIZE) == pytest.approx(2 + math.sqrt(1.5), abs=TOL)
    assert x.X == pytest.approx(2)


def test_miqp_at_the_nearest_integer(m):
    # (x - 2.6)^2 + (y - 1.3)^2 with x integer: x = 3, y = 1.3, value 0.16.
    x, y = m.addVar(0, 5, vtype="I"), m.addVar(0, 5)
    m.setObjective((x - 2.6) * (x - 2.6) + (y - 1.3) * (y - 1.3))
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(0.16, abs=TOL)
    assert (x.X, y.X) == (pytest.approx(3), pytest.approx(1.3, abs=1e-4))


@pytest.mark.parametrize("write, needle", [
    pytest.param(lambda m, x, y: m.addQConstr(x * y <= 1, name="bilinear"), "bilinear",
                 id="bilinear"),
    pytest.param(lambda m, x, y: m.addQConstr(x * x >= 1, name="outside"), "outside",
                 id="concave-side"),
    pytest.param(lambda m, x, y: m.addQConstr(x * x + y * y == 1, name="circle"), "circle",
                 id="equality"),
])
def test_nonconvex_rows_are_refused(m, write, needle):
    x, y = m.addVar(-2, 2), m.addVar(-2, 2)
    write(m, x, y)
    with pytest.raises(hp.HalvexError) as info:
        solve(m, x + y, HVX.MAXIMIZE)
    assert info.value.errno == Q_NOT_PSD and needle in info.value.message


def test_norm_2_equality_that_the_optimum_leaves_open_is_reported(m):
    # Maximising r only stops at the cone's bound from above, which the
    # convex side r >= ||x|| does not give: r reaches the norm of the far
    # corner (sqrt 2) while y = 0 leaves ||x|| at 1.  Refused, not a wrong
    # answer.
    x, y, r = m.addVar(-1, 1), m.addVar(0, 1), m.addVar(0, 10)
    m.addGenConstrNorm(r, [x, y], 2, name="len")
    m.setObjective(r - y, HVX.MAXIMIZE)
    with pytest.raises(hp.HalvexError) as info:
        m.optimize()
    assert info.value.errno == NOT_SUPPORTED and "len" in info.value.message


@pytest.mark.parametrize("short, answered", [(3e-6, True), (1e-5, False)])
def test_norm_2_result_above_the_norm_is_set_onto_it(m, short, answered):
    # r is pushed up to the norm of the far corner (sqrt 2), which x + y <=
    # 2 - short keeps the operands from reaching: the cone leaves r above
    # the norm by short / sqrt 2, more than the tolerance.  The optimum puts
    # one operand at 1, the other at 1 - short: r = sqrt(1 + (1 - short)^2).
    # At 3e-6, r set onto the norm costs the objective 2.1e-6, within the
    # optimality tolerance at this size (3.4e-6), and that optimum is the
    # answer; at 1e-5 it costs 7.1e-6, and an OPTIMAL answer worse than the
    # solve showed is refused.
    x, y, r = m.addVar(0, 1), m.addVar(0, 1), m.addVar(0, 10)
    m.addGenConstrNorm(r, [x, y], 2, name="len")
    m.addConstr(x + y <= 2 - short)
    m.setObjective(r + x + y, HVX.MAXIMIZE)
    if not answered:
        with pytest.raises(hp.HalvexError) as info:
            m.optimize()
        assert info.value.errno == NOT_SUPPORTED and "len" in info.value.message
        assert "optimality gap" in info.value.message
        return
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    best = math.sqrt(1 + (1 - short) ** 2)
    assert m.ObjVal == pytest.approx(best + 2 - short, abs=1e-9)
    assert sorted([x.X, y.X]) == pytest.approx([1 - short, 1], abs=1e-9)
    assert abs(r.X - math.hypot(x.X, y.X)) <= 1e-9
    assert m.ObjVal == pytest.approx(r.X + x.X + y.X, abs=1e-12)
