"""A strictly convex quadratic over integers alone (integer least squares ||Ax - b||^2,
free or boxed, either sense), solved by its nearest lattice point: answers against
PySCIPOpt, every point integral and its objective recomputed from the model."""
import pytest

import halvexpy as hp
from halvexpy import HVX

np = pytest.importorskip("numpy")


def data(n, rows, cond, seed):
    rng = np.random.default_rng(seed)
    if cond == "well":
        return rng.random((rows, n)), rng.normal(size=rows)
    u, _ = np.linalg.qr(rng.normal(size=(rows, n)))
    v, _ = np.linalg.qr(rng.normal(size=(n, n)))
    a = u @ np.diag(np.logspace(1, -2, n)) @ v.T
    return a, a @ rng.integers(-5, 6, size=n) + rng.normal(scale=0.3, size=rows)


def scip_optimum(a, b, box, sense):
    ps = pytest.importorskip("pyscipopt")
    rows, n = a.shape
    s = ps.Model()
    s.hideOutput()
    lo, hi = box if box else (None, None)
    x = [s.addVar(lb=lo, ub=hi, vtype="I") for _ in range(n)]
    r = [s.addVar(lb=None) for _ in range(rows)]
    for i in range(rows):
        s.addCons(r[i] == ps.quicksum(float(a[i, j]) * x[j] for j in range(n)) - float(b[i]))
    t = s.addVar(lb=0)
    s.addCons(ps.quicksum(ri * ri for ri in r) <= t)
    s.setObjective(t, "minimize")
    s.optimize()
    assert s.getStatus() == "optimal"
    return sense * s.getObjVal()


@pytest.mark.parametrize("n, rows, cond, seed, box, sense", [
    (6, 9, "well", 1, None, 1),
    (8, 12, "ill", 2, None, 1),
    (10, 14, "well", 3, None, -1),      # maximise the negated fit
    (7, 10, "ill", 4, (-1, 2), 1),     # bounds that bind
    (9, 12, "well", 5, (-3, 3), -1),
])
def test_integer_least_squares_agrees_with_scip(env, n, rows, cond, seed, box, sense):
    a, b = data(n, rows, cond, seed)
    with hp.Model(env=env) as m:
        lo, hi = box if box else (-HVX.INFINITY, HVX.INFINITY)
        x = [m.addVar(lo, hi, vtype=HVX.INTEGER) for _ in range(n)]
        fit = hp.quicksum((hp.quicksum(float(a[i, j]) * x[j] for j in range(n)) - float(b[i])) *
                          (hp.quicksum(float(a[i, j]) * x[j] for j in range(n)) - float(b[i]))
                          for i in range(rows))
        m.setObjective(sense * fit, HVX.MINIMIZE if sense > 0 else HVX.MAXIMIZE)
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        v = np.array([xi.X for xi in x])
        assert np.all(np.abs(v - np.round(v)) <= 1e-9)
        if box:
            assert np.all(v >= box[0]) and np.all(v <= box[1])
        value = sense * float(np.sum((a @ v - b) ** 2))
        assert m.ObjVal == pytest.approx(value, rel=1e-9, abs=1e-9)
        assert m.ObjBound == pytest.approx(m.ObjVal, rel=1e-6)
        assert m.ObjVal == pytest.approx(scip_optimum(a, b, box, sense), rel=1e-6, abs=1e-6)


def test_a_flat_direction_leaves_the_lattice_search_to_the_approximation(env):
    # (x0 - x1)^2 + (x1 - 0.4)^2 ... with a third column in no term: not strictly convex,
    # the third stays where its bounds allow and the answer is that of enumeration.
    with hp.Model(env=env) as m:
        x = [m.addVar(-4, 4, vtype=HVX.INTEGER) for _ in range(3)]
        m.setObjective((x[0] - x[1] - 0.3) * (x[0] - x[1] - 0.3) +
                       (x[1] - 1.6) * (x[1] - 1.6) + x[2])
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        best = min((a - b - 0.3) ** 2 + (b - 1.6) ** 2 + c
                   for a in range(-4, 5) for b in range(-4, 5) for c in range(-4, 5))
        assert m.ObjVal == pytest.approx(best, abs=1e-6)
