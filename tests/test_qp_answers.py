"""Convex QPs and MIQPs with rows of large coefficients: every optimum is checked against
the model as written and against a reference that shares none of the library's code, and
the duals of a continuous QP fit its point (reduced costs recomputed from the gradient)."""
import pytest

import diffkit
import halvexpy as hp

pytest.importorskip("pyscipopt")

INF = 1e100

# max 5.644 x1 + 7.129 x2 - 9 x3 - (1.5 x1 + x2 - x3)^2 over rows with coefficients in the
# thousands: the QP solver stopped at a vertex 54 below the optimum and called it optimal.
BIG_ROWS = {
    "sense": -1,
    "vars": [[-INF, -2.0, "C"], [-2.0, 9.0, "C"], [-INF, 9.0, "C"], [0.0, 2.0, "C"]],
    "obj": [0.0, 5.644, 7.129, -9.0],
    "Q": [[1, 1, -2.25], [1, 2, -3.0], [1, 3, 3.0], [2, 2, -1.0], [2, 3, 2.0], [3, 3, -1.0]],
    "rows": [[[1], [-3.096], -14.8344, -14.8344],
             [[0, 3], [-6.0, 2.952], -INF, 20.8686],
             [[0, 1, 2], [6318.0, -8232.0, -8951.0], -104221.8, INF]],
}


def mirrored(md):
    """The same problem as a minimisation of the negated objective."""
    out = dict(md, sense=-md["sense"], obj=[-c for c in md["obj"]], objcon=-md.get("objcon", 0.0))
    out["Q"] = [[i, j, -q] for i, j, q in md["Q"]]
    return out


# Well-scaled QPs the check must pass as they are: optima inside the bounds, on a row (both
# sides) and on a column bound, in both senses.
SMALL = {
    "sense": 1,
    "vars": [[0.0, 5.0, "C"], [-INF, INF, "C"], [-1.0, 0.5, "C"]],
    "obj": [-2.0, -4.0, -3.0],
    "Q": [[0, 0, 1.0], [1, 1, 1.0], [2, 2, 1.0], [0, 1, 0.5]],
    "rows": [[[0, 1], [1.0, 1.0], -INF, 2.0], [[0, 2], [1.0, -1.0], 0.25, INF]],
}

# A convex MIQP whose better assignment (x1 = 1) breaks row 0 by 1.1e-5 unless x1 stays
# 1e-5 short of 1: the search took that point, pruned the rest and called the model
# infeasible.
SHORT_BINARY = {
    "sense": -1,
    "vars": [[4.0, INF, "C"], [0.0, 1.0, "B"], [-6.0, INF, "I"], [-6.0, -6.0, "I"],
             [0.0, 1.0, "B"]],
    "obj": [-1.0, 8.0, 0.0, -5.0, -3.17],
    "objcon": -1.0,
    "Q": [[2, 2, -1.0], [2, 3, -4.0], [3, 3, -5.0]],
    "rows": [[[0, 1, 2, 3], [9.912, -3.0, -9.0, -6.0], 189.2731, INF],
             [[2], [-7.0], -INF, 28.0],
             [[0, 1, 3], [-9000.0, -2000.0, 3000.0], -129206.8, -129206.8],
             [[1, 2], [-1.0, 5.327], -22.308, INF]],
}

# min 5.028 x0 + 5 x0^2 - 7 x0 x1 - 8 x0 x2 + 6.5 x1^2 + 11 x1 x2 + 5 x2^2 with x0 free and a
# row of coefficients in the thousands: the QP solver called it unbounded, though its only
# open direction (x0) curves up.  Optimum at x1 = 3 (by hand: x0 = -104.28/36,
# x2 = -202.224/36, the row slack).
FREE_BIG_ROW = {
    "sense": 1,
    "vars": [[-INF, INF, "C"], [-2.0, 3.0, "C"], [-9.0, -5.0, "C"]],
    "obj": [5.028, 0.0, 0.0],
    "Q": [[0, 0, 5.0], [0, 1, -7.0], [0, 2, -8.0], [1, 1, 6.5], [1, 2, 11.0], [2, 2, 5.0]],
    "rows": [[[0, 1, 2], [-4652.0, -7670.0, 1000.0], -50768.9, INF]],
}

# max -4 x0 + 3.02 x1 - 3.823 x2 - (7 x0^2 + 2 x0 x1 + 4 x0 x3 + 1.5 x1^2 - 3 x1 x3 + 5.5 x3^2)
# with a ranged row, which the model holds as two rows of the same coefficients: the QP
# solver called optimal a point holding NaN.
RANGED_ROW = {
    "sense": -1,
    "vars": [[5.0, 7.0, "C"], [-8.0, INF, "C"], [-INF, 8.0, "C"], [-9.0, INF, "C"]],
    "obj": [-4.0, 3.02, -3.823, 0.0],
    "Q": [[0, 0, -7.0], [0, 1, -2.0], [0, 3, -4.0], [1, 1, -1.5], [1, 3, 3.0], [3, 3, -5.5]],
    "rows": [[[0, 2], [-3.986, 3.078], -9.3931, -4.2423],
             [[1, 2, 3], [3.0, 7.161, -9.364], -INF, 90.5963],
             [[0, 1], [5.701, 6.0], 33.9964, INF]],
}

# max -3.059 x0 - 7.297 x1 - 0.998 x2 + 7 x4 - 4.5 x4^2 with x0 and x4 free: x0 alone sets the
# row's dual (3.059 / 0.336), which the QP solver gave 8e-6 off, relative, leaving x0 a
# reduced cost of 2.5e-5 that the check took for a gain without limit.  By hand: x1 = -1,
# x2 = 8, x4 = (7 - 1.742 y) / 9, x0 from the row.
FREE_LINEAR_COLUMN = {
    "sense": -1,
    "vars": [[-INF, INF, "C"], [-1.0, INF, "C"], [-4.0, 8.0, "C"], [4.0, INF, "C"],
             [-INF, INF, "C"]],
    "obj": [-3.059, -7.297, -0.998, 0.0, 7.0],
    "Q": [[4, 4, -4.5]],
    "rows": [[[0, 1, 2, 4], [-0.336, 5.423, -8.076, 1.742], -INF, 10.9263]],
}



def squared_violations(md):
    """The least sum of squared violations of md's rows over its bounds: one column per row
    side (both for an equation) holds the violation, and the objective is their squares."""
    n = len(md["vars"])
    out = {"sense": 1, "vars": [list(v) for v in md["vars"]], "rows": [], "objcon": 0.0}
    for idx, val, lo, hi in md["rows"]:
        idx, val = list(idx), list(val)
        if lo > -INF:
            idx.append(len(out["vars"]))
            val.append(1.0)
            out["vars"].append([0.0, INF, "C"])
        if hi < INF:
            idx.append(len(out["vars"]))
            val.append(-1.0)
            out["vars"].append([0.0, INF, "C"])
        out["rows"].append([idx, val, lo, hi])
    out["obj"] = [0.0] * len(out["vars"])
    out["Q"] = [[j, j, 1.0] for j in range(n, len(out["vars"]))]
    return out


# Sums of squared violations of feasible models (seeded, tests/diffkit.py): a degenerate
# optimum of 0 where the QP solver cycled to its iteration limit under every regularisation,
# stopped with duals 1e-6 off the point (which failed their check), or claimed an optimum
# with a row broken by 6e-5 (a solve error).  The objective's tangents solve them.
CYCLING = squared_violations(diffkit.generate("feasrelax", 36447))
DUALS_OFF = squared_violations(diffkit.generate("feasrelax", 38379))
SOLVE_ERROR = squared_violations(diffkit.generate("feasrelax", 61584))

CONTINUOUS = {
    "big-rows-max": (BIG_ROWS, -11.48888197936202),
    "big-rows-min": (mirrored(BIG_ROWS), 11.48888197936202),
    "small-min": (SMALL, None),
    "small-max": (mirrored(SMALL), None),
    "free-big-row-min": (FREE_BIG_ROW, -11.05322),
    "free-big-row-max": (mirrored(FREE_BIG_ROW), 11.05322),
    "ranged-row-max": (RANGED_ROW, None),
    "ranged-row-min": (mirrored(RANGED_ROW), None),
    "free-linear-column-max": (FREE_LINEAR_COLUMN, 740.7223077477818),
    "free-linear-column-min": (mirrored(FREE_LINEAR_COLUMN), -740.7223077477818),
    "squares-cycling": (CYCLING, None),
    "squares-duals-off": (DUALS_OFF, None),
    "squares-solve-error": (SOLVE_ERROR, None),
}
CASES = dict(CONTINUOUS, **{
    "short-binary-max": (SHORT_BINARY, -275.3563111111111),
    "short-binary-min": (mirrored(SHORT_BINARY), 275.3563111111111),
})


@pytest.fixture(scope="module")
def quiet():
    e = hp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def gradient(md, x):
    """The objective's gradient at x."""
    g = list(md["obj"])
    for i, j, q in md["Q"]:
        g[i] += q * x[j]
        g[j] += q * x[i]
    return g


def built_rows(md):
    """md's rows as the model holds them: a ranged row as two rows, one per side."""
    for idx, val, lo, hi in md["rows"]:
        if lo == hi or lo <= -INF or hi >= INF:
            yield idx, val, lo, hi
        else:
            yield idx, val, lo, INF
            yield idx, val, -INF, hi


@pytest.mark.parametrize("name", list(CASES))
def test_qp_optimum_checked(quiet, name):
    md, known = CASES[name]
    ans = diffkit.run_library(hp, quiet, md)
    ref = diffkit.reference(md)
    assert ans.status == "OPTIMAL" == ref.status
    assert diffkit.violations(md, ans.x) == []
    value = diffkit.objectives(md, ans.x)[0]
    assert value == pytest.approx(ans.obj, rel=1e-9, abs=1e-9)
    assert value == pytest.approx(ref.obj, rel=1e-6, abs=1e-6)
    if known is not None:
        assert value == pytest.approx(known, rel=1e-6)


@pytest.mark.parametrize("name", list(CONTINUOUS))
def test_qp_duals_fit_point(quiet, name):
    md, _ = CONTINUOUS[name]
    m, xv = diffkit.build_library(hp, quiet, md)
    m.optimize()
    assert m.Status == hp.HVX.OPTIMAL
    x = [v.X for v in xv]
    pi = [c.Pi for c in m.getConstrs()]
    rows = list(built_rows(md))
    assert len(rows) == len(pi)
    act = [0.0] * len(xv)
    for (idx, val, _, _), y in zip(rows, pi):
        for i, a in zip(idx, val):
            act[i] += a * y
    g = gradient(md, x)
    for j, v in enumerate(xv):
        assert v.RC == pytest.approx(g[j] - act[j], rel=1e-5, abs=1e-5), (j, v.RC)
    for (idx, val, lo, hi), y in zip(rows, pi):
        level = sum(a * x[i] for i, a in zip(idx, val))
        # A row with a dual is met at the side its sign tells (a minimisation's dual is
        # positive on a lower side).
        y *= md["sense"]
        if abs(y) > 1e-6:
            assert abs(level - (lo if y > 0 else hi)) <= 1e-6 * (1 + abs(level)), (level, y)
