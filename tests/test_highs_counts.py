"""The iterations a solve on HiGHS reports are those of the solve asked for:
the same model run by HiGHS alone (highspy, from the file halvexpy writes or
the instance file) takes the same count, also where the library checks a
verdict with a further run of its own."""
import os

import highspy
import numpy as np
import pytest

import halvexpy as hp
from halvexpy import HVX


def presolve_catches(m):
    """One row no point within the bounds meets: presolve's verdict."""
    x = m.addMVar(6, ub=1)
    m.addConstr(x.sum() >= 7)
    m.addConstr(x[0] - x[1] <= 0.5)
    m.setObjective(np.arange(6) @ x)


def simplex_catches(m):
    """Rows that leave no point only together: the simplex's verdict after
    presolve reduced the LP."""
    rng = np.random.default_rng(3)
    x = m.addMVar(30, ub=10)
    m.addConstr(rng.uniform(0, 1, (20, 30)) @ x <= 5)
    m.addConstr(x.sum() >= 60)
    m.addConstr(x[:10].sum() - x[10:].sum() >= 3)
    m.setObjective(rng.uniform(-1, 1, 30) @ x)


def highs_alone(path):
    h = highspy.Highs()
    h.silent()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    h.setOptionValue("random_seed", 0)
    h.run()
    return h.getModelStatus(), h.getInfo().simplex_iteration_count


@pytest.mark.parametrize("case", ["presolve", "simplex", "box1", "ex72a", "forest6"])
def test_infeasible_lp_counts_its_own_solve(env, tmp_path, request, case):
    if case in ("presolve", "simplex"):
        m = hp.Model(case, env=env)
        (presolve_catches if case == "presolve" else simplex_catches)(m)
        path = tmp_path / (case + ".mps")
        m.write(str(path))
    else:
        path = os.path.join(request.getfixturevalue("instances"), case + ".mps")
        m = hp.read(path, env)
    m.optimize()
    status, iterations = highs_alone(path)
    assert status == highspy.HighsModelStatus.kInfeasible
    assert m.Status == HVX.INFEASIBLE
    assert m.IterCount == iterations
    m.dispose()
