"""SOS constraints solved: reformulated with finite bounds, branched on otherwise.

The rows below only bound the variables from below, so an infinite upper
bound stays infinite and the set goes to the solver's own SOS branching.
"""
import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

BOUNDS = [pytest.param(10.0, id="finite-bounds"),
          pytest.param(HVX.INFINITY, id="infinite-upper-bound")]


def solve(m, objective, sense=HVX.MINIMIZE):
    m.setObjective(objective, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m.ObjVal


@pytest.mark.parametrize("ub", BOUNDS)
def test_sos1_forces_one_of_two_to_zero(m, ub):
    # Without the set x = y = 2 costs 4; with it one of them carries 6.
    x, y = m.addVar(ub=ub), m.addVar(ub=ub)
    m.addConstr(2 * x + y >= 6)
    m.addConstr(x + 2 * y >= 6)
    m.addSOS(HVX.SOS_TYPE1, [x, y])
    assert solve(m, x + y) == pytest.approx(6)
    assert min(x.X, y.X) == pytest.approx(0)


@pytest.mark.parametrize("ub", BOUNDS)
def test_sos2_allows_two_neighbours_only(m, ub):
    # Weights order the members a, b, c: a and c are not neighbours, so the
    # cheap a = c = 1 is out and a = b = 1 (or b = c = 1) costs 4.
    a, b, c = (m.addVar(ub=ub) for _ in range(3))
    m.addConstr(a + b + c >= 2)
    m.addConstr(a + b >= 1)
    m.addConstr(b + c >= 1)
    m.addSOS(HVX.SOS_TYPE2, [c, a, b], [3, 1, 2])
    assert solve(m, a + 3 * b + c) == pytest.approx(4)
    assert b.X == pytest.approx(1)


def test_sos_with_a_negative_lower_bound(m):
    x, y = m.addVar(-2, 2), m.addVar(-2, 2)
    m.addSOS(1, [x, y])
    assert solve(m, x + y) == pytest.approx(-2)
    assert min(abs(x.X), abs(y.X)) == pytest.approx(0)


def test_many_sos2_sets_that_cbc_fails_on_end_without_a_crash(m):
    # CBC throws out of its search on 1,100 SOS2 sets over continuous
    # columns; the solve ends with a status, the process goes on.
    m.Params.OutputFlag = 0
    total, cost = [], []
    for _ in range(1100):
        w = m.addVars(4, ub=1)
        m.addConstr(w.sum() == 1)
        m.addSOS(HVX.SOS_TYPE2, list(w.values()), [1, 2, 3, 4])
        total.append(hp.quicksum(a * w[k] for k, a in enumerate([1, 2, 3, 4])))
        cost.append(hp.quicksum(a * w[k] for k, a in enumerate([0, 3, 1, 4])))
    m.addConstr(hp.quicksum(total) == 2.5 * 1100)
    m.setObjective(hp.quicksum(cost))
    m.optimize()
    assert m.Status in (HVX.NUMERIC, HVX.OPTIMAL)
    if m.Status == HVX.OPTIMAL:
        # a quarter of the units at position 1 (cost 0), the rest at 3 (cost 1)
        assert m.ObjVal == pytest.approx(825)
