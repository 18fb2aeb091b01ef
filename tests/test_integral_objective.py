"""MIPs over integers without bounds whose objective HiGHS's search takes as integral once
presolved, and on which it pruned the optimum: the answers are checked against optima worked
out by hand, against PySCIPOpt, and every returned point against the model as written.
"""
import pytest

import halvexpy as hp
from halvexpy import HVX

INF = 1e100

# [lb, ub, vtype] per column, rows [coefficients, lo, hi], the objective maximised, and the
# optimum with its integer columns.
CASES = {
    # The continuous x1 goes out of the objective through the equality, the costs left are
    # multiples of 3/7000, and x0 and x2 are integers without bounds.
    # The optimum, x0 = -3, x2 = 3, x3 = 0 and x1 = (24.7827 - 9.06 x0 - 0.589 x2) / 7, is one
    # step of 3 * 0.589 / 7 above x2 = 4, the point the pruned search answered.
    "substituted": dict(
        vars=[[-INF, INF, "I"], [3, INF, "C"], [-INF, INF, "I"], [0, 1, "B"]],
        rows=[[[9.06, 7, 0.589, 0], 24.7827, 24.7827],
              [[0, -8, -4, -8], -INF, -67.7596],
              [[0, 1, 0, -2], 5.6299, INF],
              [[0, -1.879, 0, 5], -INF, -11.8545]],
        obj=[6, 3, 0, -9],
        optimum=6 * -3 + 3 * (24.7827 + 9.06 * 3 - 0.589 * 3) / 7,
        integers={0: -3, 2: 3, 3: 0},
    ),
    # A pure integer model of integer costs (the same rows with x1 taken out, times 7): the
    # search restarted after fixing x3 and pruned a = -3, b = 3.  At a = -2 rows 1 and 3 part
    # (b >= 5.63 against b <= -2.1); at a = -3 row 1 asks b >= 2.52, so b = 3 with x3 = 0 is
    # best; row 1 bounds b from below, 4940 a - 589 b <= 3106.9 a - 6982 (less with x3 = 1),
    # so a <= -4 is worse.
    "restarted": dict(
        vars=[[-INF, INF, "I"], [-INF, INF, "I"], [0, 1, "B"]],
        rows=[[[-9.06, -0.589, 0], -3.7827, INF],
              [[72.48, -23.288, -56], -INF, -276.0556],
              [[-9.06, -0.589, -14], 14.6266, INF],
              [[17.02374, 1.106731, 35], -INF, -36.4148067]],
        obj=[4940, -589, -21000],
        optimum=4940 * -3 - 589 * 3,
        integers={0: -3, 1: 3, 2: 0},
    ),
}

VTYPE = {"C": HVX.CONTINUOUS, "I": HVX.INTEGER, "B": HVX.BINARY}


def rows(spec, x, total):
    """The rows of spec over x, as the comparisons of sums `total` makes."""
    for coefs, lo, hi in spec["rows"]:
        e = total(c * v for c, v in zip(coefs, x))
        yield e == lo if lo == hi else e <= hi if lo <= -INF else e >= lo


def build(spec, params):
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    for name, value in params.items():
        setattr(m.Params, name, value)

    def bound(v):
        return HVX.INFINITY if v >= INF else -HVX.INFINITY if v <= -INF else v

    x = [m.addVar(lb=bound(lb), ub=bound(ub), vtype=VTYPE[t]) for lb, ub, t in spec["vars"]]
    for row in rows(spec, x, hp.quicksum):
        m.addConstr(row)
    m.setObjective(hp.LinExpr(spec["obj"], x), HVX.MAXIMIZE)
    return m, x


def breaks(spec, point, tol=1e-6):
    out = []
    for j, ((lb, ub, t), v) in enumerate(zip(spec["vars"], point)):
        if v < lb - tol or v > ub + tol or (t != "C" and abs(v - round(v)) > 1e-5):
            out.append(f"x{j} = {v}")
    for i, (coefs, lo, hi) in enumerate(spec["rows"]):
        a = sum(c * v for c, v in zip(coefs, point))
        if a < lo - tol or a > hi + tol:
            out.append(f"row {i}: {a} outside [{lo}, {hi}]")
    return out


def scip_optimum(spec):
    scip = pytest.importorskip("pyscipopt")
    s = scip.Model()
    s.hideOutput()
    x = [s.addVar(lb=None if lb <= -INF else lb, ub=None if ub >= INF else ub,
                  vtype={"C": "C", "I": "I", "B": "B"}[t]) for lb, ub, t in spec["vars"]]
    for row in rows(spec, x, scip.quicksum):
        s.addCons(row)
    s.setObjective(scip.quicksum(c * v for c, v in zip(spec["obj"], x)), "maximize")
    s.optimize()
    assert s.getStatus() == "optimal"
    return s.getObjVal()


@pytest.mark.parametrize("params", [{}, {"Threads": 1}, {"MIPGap": 0.0}])
@pytest.mark.parametrize("name", sorted(CASES))
def test_optimum_pruned_by_a_rounded_bound_is_found(name, params, capfd):
    spec = CASES[name]
    m, x = build(spec, params)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    point = [v.X for v in x]
    assert breaks(spec, point) == []
    assert m.ObjVal == pytest.approx(spec["optimum"], rel=1e-9, abs=1e-7)
    assert {j: round(point[j]) for j in spec["integers"]} == spec["integers"]
    # The log the search is read through is not shown to a caller who asked for none.
    out, err = capfd.readouterr()
    assert out == "" and err == ""


@pytest.mark.parametrize("name", sorted(CASES))
def test_hand_optimum_agrees_with_scip(name):
    spec = CASES[name]
    assert scip_optimum(spec) == pytest.approx(spec["optimum"], rel=1e-9, abs=1e-7)


def test_cutoff_below_the_optimum_keeps_it():
    # A cutoff just under the optimum (a maximisation keeps only points above it): the
    # search, pruning against the cutoff rounded to the objective's step, must still find it.
    spec = CASES["substituted"]
    m, x = build(spec, {"Cutoff": spec["optimum"] - 1e-4})
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(spec["optimum"], rel=1e-9, abs=1e-7)
    assert breaks(spec, [v.X for v in x]) == []
