"""What the solver log shows: the objective in the model's own sense, and no
error lines from the solver's own bookkeeping."""
import re

import pytest

import halvexpy as hp
from halvexpy import HVX


def max_lp(env):
    """max 3x + 2y  s.t. x + y <= 4, x + 3y <= 7, x <= 3: optimum 11."""
    m = hp.Model("lp", env=env)
    x, y = m.addVar(ub=3, name="x"), m.addVar(name="y")
    m.addConstr(x + y <= 4, "c1")
    m.addConstr(x + 3 * y <= 7, "c2")
    m.setObjective(3 * x + 2 * y, HVX.MAXIMIZE)
    return m


def max_mip(env):
    """Pick two of four items, value 3, 5, 2, 4: optimum 9."""
    m = hp.Model("mip", env=env)
    v = m.addVars(4, vtype=HVX.BINARY, name="v")
    m.addConstr(v.sum() <= 2, "pick")
    m.setObjective(3 * v[0] + 5 * v[1] + 2 * v[2] + 4 * v[3], HVX.MAXIMIZE)
    return m


def solve_and_log(capsys, make, env):
    m = make(env)
    capsys.readouterr()
    m.optimize()
    log = capsys.readouterr().out
    obj = m.ObjVal
    m.dispose()
    return obj, log


@pytest.mark.log
@pytest.mark.parametrize("make, pattern", [
    pytest.param(max_lp, r"Objective value\s*:\s*(\S+)", id="lp"),
    pytest.param(max_mip, r"Primal bound\s+(\S+)", id="mip-primal"),
    pytest.param(max_mip, r"Dual bound\s+(\S+)", id="mip-dual"),
])
def test_log_shows_the_maximised_objective(capsys, env, make, pattern):
    obj, log = solve_and_log(capsys, make, env)
    shown = re.findall(pattern, log)
    assert shown and float(shown[-1]) == pytest.approx(obj) and obj > 0


@pytest.mark.log
@pytest.mark.parametrize("make", [
    pytest.param(max_lp, id="lp"),
    pytest.param(max_mip, id="mip"),
])
def test_log_has_no_error_lines(capsys, env, make):
    _, log = solve_and_log(capsys, make, env)
    assert "Optimal objective" in log
    assert [line for line in log.splitlines() if "ERROR" in line] == []


def test_max_mip_counts_and_bound(env):
    m = max_mip(env)
    m.optimize()
    assert (m.ObjVal, m.ObjBound) == (pytest.approx(9), pytest.approx(9))
    assert m.NodeCount >= 0 and m.IterCount >= 0
    m.dispose()


def test_max_lp_duals_keep_their_sign(env):
    m = max_lp(env)
    m.optimize()
    assert m.getAttr("X", m.getVars()) == pytest.approx([3, 1])
    assert m.getAttr("RC", m.getVars()) == pytest.approx([1, 0])
    assert m.getAttr("Pi", m.getConstrs()) == pytest.approx([2, 0])
    m.dispose()


def test_max_qp_solves_with_its_own_sense(env):
    """max 4a - a^2, a in [0, 10]: a = 2, value 4."""
    m = hp.Model("qp", env=env)
    a = m.addVar(ub=10, name="a")
    m.setObjective(4 * a - a * a, HVX.MAXIMIZE)
    m.optimize()
    assert (a.X, m.ObjVal) == (pytest.approx(2, abs=1e-4), pytest.approx(4))
    m.dispose()
