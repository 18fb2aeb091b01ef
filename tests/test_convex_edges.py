"""Convex models at their edges: cones whose head a linear row (not a bound)
keeps on one side of zero, the log and the bound of outer approximation
rounds that run long or end without a solution.

Every optimum below follows by hand (given beside the test).
"""
import math
import re

import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

Q_NOT_PSD = 10020
TOL = 1e-5
INF = HVX.INFINITY


# ------------------------------------------------------------ cone heads signed by rows

def norm_of_three(m, vtype=HVX.CONTINUOUS):
    """y'y <= t^2 over free y, t with sum y = 3: |t| >= sqrt(3) at y = (1, 1, 1)."""
    y = m.addMVar(3, lb=-INF, vtype=vtype)
    t = m.addVar(lb=-INF, name="t")
    m.addConstr(y @ y <= t * t, name="cone")
    m.addConstr(y.sum() == 3)
    return t


def row_t_nonnegative(m, vtype=HVX.CONTINUOUS):
    t = norm_of_three(m, vtype)
    m.addConstr(t >= 0)
    return t, HVX.MINIMIZE, math.sqrt(3)


def row_t_nonpositive(m):
    # The head kept below zero: t = -sqrt(3) is the largest t.
    t = norm_of_three(m)
    m.addConstr(t <= 0)
    return t, HVX.MAXIMIZE, -math.sqrt(3)


def chain_of_rows(m):
    # t = 2 u and u >= 1 - v with v <= 1: u >= 0, so t >= 0, through two rows.
    t = norm_of_three(m)
    u, v = m.addVar(lb=-INF), m.addVar(lb=-INF)
    m.addConstr(t == 2 * u)
    m.addConstr(u + v >= 1)
    m.addConstr(v <= 1)
    return t, HVX.MINIMIZE, math.sqrt(3)


def shifted_head(m):
    # x^2 <= (s + 1)^2 with s + 1 >= 0 and x = 3: s + 1 >= 3, so s >= 2.
    x, s = m.addVar(lb=-INF), m.addVar(lb=-INF)
    m.addConstr(x * x <= (s + 1) * (s + 1))
    m.addConstr(s + 1 >= 0)
    m.addConstr(x == 3)
    return s, HVX.MINIMIZE, 2.0


@pytest.mark.parametrize("build", [
    pytest.param(row_t_nonnegative, id="row-t-nonnegative"),
    pytest.param(row_t_nonpositive, id="row-t-nonpositive"),
    pytest.param(chain_of_rows, id="through-two-rows"),
    pytest.param(shifted_head, id="shifted-head"),
    pytest.param(lambda m: row_t_nonnegative(m, HVX.INTEGER), id="integer-terms"),
])
def test_cone_whose_head_a_row_keeps_on_one_side_is_solved(m, build):
    obj, sense, best = build(m)
    m.setObjective(obj, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=TOL)


@pytest.mark.parametrize("sign_row", [
    pytest.param(None, id="no-row"),
    pytest.param(lambda t: t >= -1, id="row-leaves-both-sides"),
])
def test_cone_whose_head_may_change_sign_is_refused(m, sign_row):
    t = norm_of_three(m)
    if sign_row is not None:
        m.addConstr(sign_row(t))
    m.setObjective(t)
    with pytest.raises(hp.HalvexError) as info:
        m.optimize()
    assert info.value.errno == Q_NOT_PSD
    assert "cone" in info.value.message and "one side of zero" in info.value.message


# ------------------------------------------------------------ long rounds

def least_squares(env, sense):
    """25 integers fitting 30 random rows: rounding the continuous optimum
    gives a solution at once, while a master MIP runs for many seconds."""
    m = hp.Model("lsq", env=env)
    rng = np.random.default_rng(0)
    a, b = rng.normal(size=(30, 25)), rng.normal(size=30) * 3
    x = m.addMVar(25, lb=-INF, vtype=HVX.INTEGER)
    r = a @ x - b
    m.setObjective(r @ r if sense == HVX.MINIMIZE else -(r @ r), sense)
    # A row that binds nothing keeps the nearest-lattice-point search out
    # (it ends this model at once): the rounds here are the masters'.
    m.addConstr(x.sum() <= 10**6)
    return m


ROUND_LINE = re.compile(r"^\s*(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\d+)\s+([\d.]+)s$")


@pytest.mark.log
@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE])
def test_long_round_logs_progress_in_the_models_sense(capsys, env, sense):
    m = least_squares(env, sense)
    m.Params.DisplayInterval = 1
    m.Params.TimeLimit = 4
    capsys.readouterr()
    m.optimize()
    log = capsys.readouterr().out
    assert m.Status == HVX.TIME_LIMIT and m.SolCount >= 1
    rows = [ROUND_LINE.match(line).groups() for line in log.splitlines()
            if ROUND_LINE.match(line)]
    rounds = [int(r[0]) for r in rows]
    # Lines come within a round too, not only once it ends.
    assert len(set(rounds)) < len(rounds)
    assert rounds == sorted(rounds)
    # The first line already has a solution: the rounded continuous optimum.
    assert rows[0][1] != "-"
    for _, inc, bound, gap, _, _ in rows:
        if bound == "-":
            continue
        inc, bound = float(inc), float(bound)
        assert sense * (inc - bound) >= -1e-6 * abs(inc)
        assert float(gap.rstrip("%")) == pytest.approx(100 * abs(inc - bound) / abs(inc),
                                                       rel=1e-3, abs=1e-4)
    last = [r for r in rows if r[2] != "-"][-1]
    assert m.ObjBound == pytest.approx(float(last[2]), rel=1e-7)
    assert sense * (m.ObjVal - m.ObjBound) >= 0


# ------------------------------------------------------------ no solution in time

def market_split(env, quadratic):
    """Five rows of random weights, each to be split in half by 40 binaries:
    no solution turns up within a second."""
    m = hp.Model("split", env=env)
    rng = np.random.default_rng(3)
    a = rng.integers(0, 100, (5, 40))
    x = m.addMVar(40, vtype=HVX.BINARY)
    m.addConstr(a @ x == a.sum(1) // 2)
    m.setObjective((x - 0.3) @ (x - 0.3) if quadratic else x.sum())
    # Over binaries the squares would be linear: kept, the objective goes to the
    # outer approximation, whose log is read here.
    m.Params.PreQLinearize = 0
    m.Params.TimeLimit = 1
    return m


@pytest.mark.log
@pytest.mark.parametrize("quadratic", [False, True], ids=["linear", "quadratic"])
def test_search_stopped_without_a_solution_logs_its_bound(capsys, env, quadratic):
    relaxed = market_split(env, quadratic).relax()
    relaxed.Params.OutputFlag = 0
    relaxed.optimize()
    m = market_split(env, quadratic)
    capsys.readouterr()
    m.optimize()
    log = capsys.readouterr().out
    assert m.Status == HVX.TIME_LIMIT and m.SolCount == 0
    with pytest.raises(AttributeError, match="no solution available"):
        m.ObjVal
    # The bound is known without a solution, and the gap is infinite.  It
    # lies between the continuous optimum and the most any assignment costs.
    assert relaxed.ObjVal - 1e-4 <= m.ObjBound <= (40 * 0.49 if quadratic else 40)
    assert m.ObjBoundC == m.ObjBound and m.MIPGap == float("inf")
    if quadratic:
        said = re.search(r"No solution found; best bound (\S+)", log)
        assert said and m.ObjBound == pytest.approx(float(said.group(1)), rel=1e-9)
