"""Convex quadratic rows, cones and MIQPs whatever their bounds: free
variables, shifted and rotated cones, unbounded and infeasible models, the
refusal of rows that are not convex, and the limits of the solve.

Every optimum below follows by hand (given beside the test).
"""
import math
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

Q_NOT_PSD = 10020
TOL = 1e-5
INF = HVX.INFINITY


def free(m, vtype=HVX.CONTINUOUS):
    return m.addVar(-INF, INF, vtype=vtype)


def solved(m, objective, sense=HVX.MINIMIZE):
    m.setObjective(objective, sense)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m.ObjVal


# ------------------------------------------------------------ free variables

@pytest.mark.parametrize("write", [
    pytest.param(lambda m, x, y, t: m.addConstr(x * x + y * y <= t * t), id="cone"),
    pytest.param(lambda m, x, y, t: m.addGenConstrNorm(t, [x, y], 2), id="norm-2"),
])
def test_cone_over_free_variables(m, write):
    # The point of x + 2 y >= 5 nearest the origin is (1, 2), at sqrt(5).
    x, y, t = free(m), free(m), m.addVar(0, INF)
    write(m, x, y, t)
    m.addConstr(x + 2 * y >= 5)
    assert solved(m, t) == pytest.approx(math.sqrt(5), abs=TOL)


@pytest.mark.parametrize("write", [
    pytest.param(lambda m, x, t: m.addConstr(x[0] * x[0] + x[1] * x[1] <= t * t), id="cone"),
    pytest.param(lambda m, x, t: m.addGenConstrNorm(t, x, 2), id="norm-2"),
])
def test_norm_bound_that_only_the_rows_together_bound(m, write):
    # ||x|| >= x0 makes t - x0 >= 0, reached at x = (1, 0), t = 1; along
    # x0 -> infinity the objective grows like (sqrt 2 - 1) x0.
    x, t = [free(m), free(m)], m.addVar(0, INF)
    write(m, x, t)
    m.addConstr(x[0] + x[1] == 1)
    assert solved(m, t - x[0]) == pytest.approx(0, abs=TOL)
    assert t.X == pytest.approx(1, abs=1e-2)   # the point only to about sqrt(tol)


@pytest.mark.parametrize("vtype", [HVX.CONTINUOUS, HVX.INTEGER])
def test_convex_quadratic_row_over_free_variables(m, vtype):
    # x^2 + 2xy + 2y^2 = (x + y)^2 + y^2 <= 1: the largest y is 1, at x = -1
    # (whole numbers, so the same with integers).
    x, y = free(m, vtype), free(m, vtype)
    m.addQConstr(x * x + 2 * x * y + 2 * y * y <= 1)
    assert solved(m, y, HVX.MAXIMIZE) == pytest.approx(1, abs=TOL)
    assert x.X == pytest.approx(-1, abs=1e-3)


def test_miqp_over_free_integers(m):
    # (x - 2.6)^2 + (y + 1.3)^2 + (x - y - 4)^2 over integers: enumeration
    # around the continuous optimum gives x = 3, y = -1 at 0.16 + 0.09 + 0.
    x, y = free(m, HVX.INTEGER), free(m, HVX.INTEGER)
    obj = (x - 2.6) * (x - 2.6) + (y + 1.3) * (y + 1.3) + (x - y - 4) * (x - y - 4)
    best = min((a - 2.6) ** 2 + (b + 1.3) ** 2 + (a - b - 4) ** 2
               for a in range(-10, 11) for b in range(-10, 11))
    assert solved(m, obj) == pytest.approx(best, abs=TOL)
    assert best == pytest.approx(0.25)
    assert (x.X, y.X) == (pytest.approx(3), pytest.approx(-1))


def test_miqp_with_a_quadratic_row_and_no_other_rows(m):
    # min (x - 0.3)^2 + (y - 0.3)^2 + ... over integers with x^2 + y^2 <= 1:
    # the integer points of the disc are the origin and the four unit points;
    # x = y = 0 gives 0.09 + 0.09 = 0.18 (a unit point gives 0.49 + 0.09).
    x, y = free(m, HVX.INTEGER), free(m, HVX.INTEGER)
    m.addQConstr(x * x + y * y <= 1)
    assert solved(m, (x - 0.3) * (x - 0.3) + (y - 0.3) * (y - 0.3)) == pytest.approx(0.18, abs=TOL)


# ------------------------------------------------------------ cone forms

def test_shifted_cone(m):
    # sqrt((x - 3)^2 + (y - 4)^2) <= t: the distance from (3, 4) to the
    # half-plane x + y <= 0 is 7 / sqrt 2.
    x, y, t = free(m), free(m), m.addVar(0, INF)
    m.addQConstr((x - 3) * (x - 3) + (y - 4) * (y - 4) <= t * t, name="shifted")
    m.addConstr(x + y <= 0)
    assert solved(m, t) == pytest.approx(7 / math.sqrt(2), abs=TOL)


def test_shifted_cone_with_a_constant_and_a_shifted_head(m):
    # (x - 1)^2 + 4 <= (t + 1)^2 with t >= -1: t + 1 >= 2, least t = 1 at x = 1.
    x, t = free(m), m.addVar(-1, INF)
    m.addQConstr((x - 1) * (x - 1) + 4 <= (t + 1) * (t + 1))
    assert solved(m, t) == pytest.approx(1, abs=TOL)
    assert x.X == pytest.approx(1, abs=1e-2)


def test_cone_over_affine_terms_written_out(m):
    # (x + y)^2 + z^2 <= (s + t)^2 with s, t >= 0, x + y + z >= 3: the least
    # s + t is the distance of the plane u + z >= 3 from the origin in
    # (u, z) = (x + y, z), 3 / sqrt 2.
    x, y, z = free(m), free(m), free(m)
    s, t = m.addVar(0, INF), m.addVar(0, INF)
    m.addQConstr((x + y) * (x + y) + z * z <= (s + t) * (s + t))
    m.addConstr(x + y + z >= 3)
    assert solved(m, s + t) == pytest.approx(3 / math.sqrt(2), abs=TOL)


def test_cone_written_as_greater_than(m):
    # t^2 >= x^2 + y^2 with t >= 0, as in the first cone test.
    x, y, t = free(m), free(m), m.addVar(0, INF)
    m.addQConstr(t * t >= x * x + y * y)
    m.addConstr(x + 2 * y >= 5)
    assert solved(m, t) == pytest.approx(math.sqrt(5), abs=TOL)


def test_cone_on_the_negative_side(m):
    # x^2 + y^2 <= t^2 with t <= 0 is |(x, y)| <= -t: max t with x + 2y >= 5
    # is -sqrt 5.
    x, y, t = free(m), free(m), m.addVar(-INF, 0)
    m.addQConstr(x * x + y * y <= t * t)
    m.addConstr(x + 2 * y >= 5)
    assert solved(m, t, HVX.MAXIMIZE) == pytest.approx(-math.sqrt(5), abs=TOL)


@pytest.mark.parametrize("vtype", [HVX.CONTINUOUS, HVX.INTEGER])
def test_rotated_cone(m, vtype):
    # x^2 <= y z with x = 2: y + z is least at y = z = 2 (4); with two x's,
    # x1^2 + x2^2 <= 2 y z, x = (1, 1): y z >= 1, y + z >= 2.
    x, y, z = free(m), m.addVar(0, INF, vtype=vtype), m.addVar(0, INF, vtype=vtype)
    m.addQConstr(x * x <= y * z, name="rot")
    m.addConstr(x == 2)
    assert solved(m, y + z) == pytest.approx(4, abs=TOL)


def test_rotated_cone_with_a_scaled_product(m):
    x1, x2, y, z = free(m), free(m), m.addVar(0, INF), m.addVar(0, INF)
    m.addQConstr(x1 * x1 + x2 * x2 <= 2 * y * z)
    m.addConstr(x1 == 1)
    m.addConstr(x2 == 1)
    assert solved(m, y + z) == pytest.approx(2, abs=TOL)


@pytest.mark.parametrize("write, why", [
    pytest.param(lambda m, x, y, t: m.addQConstr(x * x + y * y <= t * t, name="bad"),
                 "one side of zero", id="double-cone"),
    pytest.param(lambda m, x, y, t: m.addQConstr(x * x + y * y <= t * t + 1, name="bad"),
                 "one sheet", id="one-sheet"),
    pytest.param(lambda m, x, y, t: m.addQConstr(x * x <= y * t, name="bad"),
                 "one side of zero", id="rotated-with-a-free-factor"),
    pytest.param(lambda m, x, y, t: m.addQConstr(x * x - y * y - t * t <= 1, name="bad"),
                 "neither", id="two-negative-squares"),
])
def test_rows_that_are_not_convex_are_refused_with_the_reason(m, write, why):
    x, y, t = free(m), m.addVar(0, INF), free(m)
    write(m, x, y, t)
    m.setObjective(x)
    with pytest.raises(hp.HalvexError) as info:
        m.optimize()
    assert info.value.errno == Q_NOT_PSD
    assert "bad" in info.value.message and why in info.value.message


# ------------------------------------------------------------ unbounded, infeasible

def unbounded_parabola(m):
    x, t = free(m), free(m)
    m.addQConstr(x * x <= t)
    m.setObjective(t, HVX.MAXIMIZE)


def unbounded_cone(m):
    x, y, t = free(m), free(m), m.addVar(0, INF)
    m.addQConstr(x * x + y * y <= t * t)
    m.setObjective(x + y, HVX.MAXIMIZE)


def unbounded_miqp(m):
    x, y = free(m, HVX.INTEGER), free(m, HVX.INTEGER)
    # (x - y)^2 stays 0 along x = y, where -x falls without end.
    m.setObjective((x - y) * (x - y) - x - y)


def unbounded_integer_row(m):
    x, t = free(m, HVX.INTEGER), free(m)
    m.addQConstr(x * x <= t)
    m.setObjective(x + t, HVX.MAXIMIZE)


def unbounded_along_a_curve(m):
    # No ray keeps x^2 <= t while x grows: only the curve (s, s^2) does.
    x, t = free(m), free(m)
    m.addQConstr(x * x <= t)
    m.setObjective(x, HVX.MAXIMIZE)


def unbounded_along_a_curve_with_a_binary(m):
    b, x, t = m.addVar(vtype=HVX.BINARY), free(m), free(m)
    m.addQConstr(x * x + 3 * b <= t)
    m.addConstr(x + b >= 1)
    m.setObjective(x - b, HVX.MAXIMIZE)


def unbounded_qp_along_a_curve(m):
    # (x - y)^2 - x falls without end along x = y + 1/2 as y grows and t
    # makes room: HiGHS's QP once stopped on the way with t's dual unsettled.
    x, y, t = free(m), free(m), free(m)
    m.addQConstr(y * y + t <= 10)
    m.setObjective((x - y) * (x - y) - x)


@pytest.mark.parametrize("build", [unbounded_parabola, unbounded_cone, unbounded_miqp,
                                   unbounded_integer_row, unbounded_along_a_curve,
                                   unbounded_along_a_curve_with_a_binary,
                                   unbounded_qp_along_a_curve])
def test_unbounded_convex_models_end_unbounded(m, build):
    build(m)
    m.optimize()
    assert m.Status == HVX.UNBOUNDED


@pytest.mark.parametrize("vtype", [HVX.CONTINUOUS, HVX.BINARY])
def test_a_curve_that_the_objective_climbs_is_no_unbounded_answer(m, vtype):
    # max x - t/10 over x^2 + b <= t: x = 5, t = 25 + b, b = 0 (the same curve
    # as above, with the objective turning back along it).
    b, x, t = m.addVar(vtype=vtype), free(m), free(m)
    m.addQConstr(x * x + b <= t)
    assert solved(m, x - 0.1 * t - b, HVX.MAXIMIZE) == pytest.approx(2.5, abs=TOL)
    assert x.X == pytest.approx(5.0, abs=1e-3) and b.X == pytest.approx(0.0, abs=TOL)


def infeasible_disc(m):
    x, y = free(m), free(m)
    m.addQConstr(x * x + y * y <= 1)
    m.addConstr(x + y >= 3)
    m.setObjective(x)


def infeasible_integer_disc(m):
    x = free(m, HVX.INTEGER)
    m.addQConstr(x * x <= 0.25)
    m.addConstr(x >= 0.5)
    m.setObjective(x * x)


def infeasible_with_an_unbounded_objective(m):
    x, t = free(m), free(m)
    m.addQConstr(x * x <= t)
    m.addQConstr(x * x + t * t <= 1)
    m.addConstr(t >= 2)
    m.setObjective(t, HVX.MAXIMIZE)


@pytest.mark.parametrize("build", [infeasible_disc, infeasible_integer_disc,
                                   infeasible_with_an_unbounded_objective])
def test_infeasible_convex_models_end_infeasible(m, build):
    build(m)
    m.optimize()
    assert m.Status == HVX.INFEASIBLE


# ------------------------------------------------------------ limits

HARD_MIQP = textwrap.dedent("""
    import random, signal, sys, time
    import halvexpy as hp
    from halvexpy import HVX
    rng = random.Random(1)
    a = [[rng.random() for _ in range(30)] for _ in range(45)]
    b = [rng.gauss(0, 1) for _ in range(45)]
    m = hp.Model(env=hp.Env(params={"OutputFlag": 0}))
    x = [m.addVar(-HVX.INFINITY, HVX.INFINITY, vtype=HVX.INTEGER) for _ in range(30)]
    r = [hp.quicksum(a[i][j] * x[j] for j in range(30)) - b[i] for i in range(45)]
    m.setObjective(hp.quicksum(ri * ri for ri in r))
    # A row (that binds nothing) keeps the nearest-lattice-point search out,
    # which would end this model at once: the limits here are the masters'.
    m.addConstr(hp.quicksum(x) <= 10**6)
    how = sys.argv[1]
    if how == "time":
        m.Params.TimeLimit = 1
    start = time.monotonic()
    if how == "callback":
        def cb(model, where):
            if time.monotonic() - start > 1:
                model.terminate()
        m.optimize(cb)
    else:
        print("ready", flush=True)
        m.optimize()
    print(m.Status, round(time.monotonic() - start, 2), flush=True)
""")


@pytest.mark.parametrize("how, status", [("time", HVX.TIME_LIMIT),
                                         ("callback", HVX.INTERRUPTED),
                                         ("sigint", HVX.INTERRUPTED)])
def test_a_hard_miqp_stops_at_its_limits(tmp_path, how, status):
    script = tmp_path / "hard.py"
    script.write_text(HARD_MIQP)
    proc = subprocess.Popen([sys.executable, str(script), how], stdout=subprocess.PIPE,
                            text=True, env=dict(os.environ))
    if how == "sigint":
        assert proc.stdout.readline().strip() == "ready"
        import time
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=60)
    code, seconds = out.split()[-2:]
    assert int(code) == status
    # Generous: the solve must stop well before it could have finished.
    assert float(seconds) < 20


@pytest.mark.parametrize("sense, sign", [(HVX.MINIMIZE, 1), (HVX.MAXIMIZE, -1)])
@pytest.mark.parametrize("cutoff, status", [(1.0, HVX.OPTIMAL), (0.1, HVX.CUTOFF)])
def test_miqp_with_a_cutoff(m, sense, sign, cutoff, status):
    """Nearest integer point to (2.4, -1.6): 0.16 + 0.16 away (squared).
    The masters prune with their own cutoff; the user's still decides."""
    x, y = (m.addVar(-5, 5, vtype=HVX.INTEGER) for _ in range(2))
    m.setObjective(sign * ((x - 2.4) * (x - 2.4) + (y + 1.6) * (y + 1.6)), sense)
    m.Params.Cutoff = sign * cutoff
    m.optimize()
    assert m.Status == status
    if status == HVX.OPTIMAL:
        assert m.ObjVal == pytest.approx(sign * 0.32, abs=TOL)
        assert (round(x.X), round(y.X)) == (2, -2)
        assert sign * m.ObjBound <= 0.32 + TOL


# ------------------------------------------------------------ the log

def small_miqcp(env, time_limit=None):
    """Five assets, at most two held, a risk row: a MIQCP of 11 rows."""
    m = hp.Model("miqcp", env=env)
    x = [m.addVar(0, 1) for _ in range(5)]
    z = [m.addVar(vtype=HVX.BINARY) for _ in range(5)]
    ret = [0.05, 0.08, 0.11, 0.07, 0.09]
    m.addConstr(hp.quicksum(x) == 1)
    for xi, zi in zip(x, z):
        m.addConstr(xi <= zi)
    m.addConstr(hp.quicksum(z) <= 2)
    m.addQConstr(hp.quicksum((i + 1) * 0.01 * x[i] * x[i] for i in range(5)) <= 0.02,
                 name="risk")
    m.setObjective(hp.quicksum(r * xi for r, xi in zip(ret, x)), HVX.MAXIMIZE)
    if time_limit is not None:
        m.Params.TimeLimit = time_limit
    return m


@pytest.mark.log
def test_miqcp_log_speaks_of_the_model(capsys, env):
    m = small_miqcp(env)
    capsys.readouterr()
    m.optimize()
    log = capsys.readouterr().out
    lines = log.splitlines()
    assert m.Status == HVX.OPTIMAL
    assert "Optimize a model with 7 rows, 1 quadratic row, 10 columns" in log
    # One line per round, no inner solver's log.
    assert len(lines) < 40 and "HiGHS" not in log and "Presolv" not in log
    closing = [line for line in lines if line.startswith("Best objective")]
    assert closing and f"{m.ObjVal:.6e}"[:6] in closing[-1]
    assert "best bound" in closing[-1] and "gap" in closing[-1]


@pytest.mark.log
def test_qcp_log_has_a_line_per_round_in_the_models_sense(capsys, env):
    """Without integers the cut loop logs its rounds too: each round's bound
    in the model's sense (a maximisation here, so falling to the optimum)."""
    m = hp.Model("qcp", env=env)
    x = [m.addVar(0, 1) for _ in range(5)]
    m.addConstr(hp.quicksum(x) == 1)
    m.addQConstr(hp.quicksum((i + 1) * 0.01 * x[i] * x[i] for i in range(5)) <= 0.005)
    m.setObjective(hp.quicksum((0.05 + 0.01 * i) * xi for i, xi in enumerate(x)), HVX.MAXIMIZE)
    capsys.readouterr()
    m.optimize()
    log = capsys.readouterr().out
    assert m.Status == HVX.OPTIMAL
    assert "Continuous model with 1 quadratic row" in log
    assert "HiGHS" not in log and "Presolv" not in log
    rounds = [line.split() for line in log.splitlines()
              if line[:7].strip().isdigit() and line.rstrip().endswith("s")]
    assert len(rounds) >= 2
    bounds = [float(r[1]) for r in rounds]
    assert all(b >= m.ObjVal - 1e-9 for b in bounds)
    assert bounds[-1] == pytest.approx(m.ObjVal, rel=1e-5)
    assert [int(r[0]) for r in rounds] == sorted(int(r[0]) for r in rounds)


# ------------------------------------------------------------ MAX, MIN, ABS, NORM on their convex side

def test_l1_fit_over_free_variables_is_a_linear_model(m):
    # min sum |x - c_i| over free x: x at the median of c, 3, with
    # |3-2| + |3-3| + |3-7| + |3-1| + |3-9| = 1 + 0 + 4 + 2 + 6 = 13.
    c = [2, 3, 7, 1, 9]
    x = free(m)
    r = [free(m) for _ in c]
    t = [m.addVar(0, INF) for _ in c]
    for ri, ti, ci in zip(r, t, c):
        m.addConstr(ri == x - ci)
        m.addGenConstrAbs(ti, ri)
    assert solved(m, hp.quicksum(t)) == pytest.approx(13, abs=TOL)
    assert x.X == pytest.approx(3, abs=1e-6)
    assert [ti.X for ti in t] == pytest.approx([abs(3 - ci) for ci in c], abs=1e-6)


@pytest.mark.parametrize("build, sense, value, result", [
    # |x| <= 3 through t = |x| at no cost: max x is 3, and t reads 3.
    pytest.param(lambda m, x, y, r: (m.addGenConstrAbs(r, x), m.addConstr(r <= 3), x),
                 HVX.MAXIMIZE, 3, 3, id="abs-in-a-row"),
    # r = max(x, y, 2), x + y = 6: least r is 3.
    pytest.param(lambda m, x, y, r: (m.addGenConstrMax(r, [x, y], 2),
                                     m.addConstr(x + y == 6), r),
                 HVX.MINIMIZE, 3, 3, id="max"),
    # r = min(x, y), x + y <= 4: largest r is 2.
    pytest.param(lambda m, x, y, r: (m.addGenConstrMin(r, [x, y]), m.addConstr(x + y <= 4), r),
                 HVX.MAXIMIZE, 2, 2, id="min"),
    # r = |x| + |y| with y = 1: r + x / 2 is least at x = 0, 1.
    pytest.param(lambda m, x, y, r: (m.addGenConstrNorm(r, [x, y], 1), m.addConstr(y == 1),
                                     r + 0.5 * x),
                 HVX.MINIMIZE, 1, 1, id="norm-1"),
    # r = max(|x|, |y|) with x + y = 4: least r is 2.
    pytest.param(lambda m, x, y, r: (m.addGenConstrNorm(r, [x, y], HVX.INFINITY),
                                     m.addConstr(x + y == 4), r),
                 HVX.MINIMIZE, 2, 2, id="norm-inf"),
])
def test_results_on_their_convex_side_need_no_bounds(m, build, sense, value, result):
    x, y, r = free(m), free(m), free(m)
    *_, objective = build(m, x, y, r)
    assert solved(m, objective, sense) == pytest.approx(value, abs=TOL)
    assert r.X == pytest.approx(result, abs=1e-6)


def test_result_on_the_other_side_over_a_free_variable(m):
    # max |x| is no convex model: over a free x the set form (once refused) finds it
    # unbounded, and rows that hold x give the far end, 7.
    x, t = free(m), m.addVar(0, INF)
    m.addGenConstrAbs(t, x)
    m.setObjective(t, HVX.MAXIMIZE)
    m.optimize()
    assert m.Status == HVX.UNBOUNDED
    m.addConstr(x <= 5)
    m.addConstr(x >= -7)
    assert solved(m, t, HVX.MAXIMIZE) == pytest.approx(7, abs=TOL)
    assert x.X == pytest.approx(-7, abs=1e-6)


def test_result_on_the_other_side_is_exact_with_bounds(m):
    # max |x| over [-2, 3] is 3; the same result pushed down elsewhere stays
    # exact: min t - x over [-2, 3] with t = |x| is 0 (any x >= 0).
    x, t = m.addVar(-2, 3), m.addVar(0, INF)
    m.addGenConstrAbs(t, x)
    assert solved(m, t, HVX.MAXIMIZE) == pytest.approx(3, abs=TOL)
    assert solved(m, t - x) == pytest.approx(0, abs=TOL)
    assert t.X == pytest.approx(abs(x.X), abs=1e-6)


# ------------------------------------------------------------ switched columns

def factor_data(n=7, seed=22):
    """A covariance FF' + D of two factors and returns, both fixed."""
    import random
    rng = random.Random(seed)
    f = [[rng.gauss(0, 0.3) for _ in range(2)] for _ in range(n)]
    d = [rng.uniform(0.02, 0.1) for _ in range(n)]
    s = [[sum(f[i][k] * f[j][k] for k in range(2)) + (d[i] if i == j else 0)
          for j in range(n)] for i in range(n)]
    mu = [rng.uniform(0.02, 0.15) for _ in range(n)]
    return s, mu


def holding_model(env, case, fixed=None):
    """At most three of seven assets held: binaries z, or with `fixed` the
    same model with z continuous and fixed at those values."""
    s, mu = factor_data()
    n = len(mu)
    m = hp.Model(env=env)
    lo, hi = {"negative": (-1, 0), "loose": (-0.5, 1), "scaled": (0, 0.6)}.get(case, (0, 1))
    x = [m.addVar(lo, hi) for _ in range(n)]
    if fixed is None:
        z = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
    else:
        z = [m.addVar(v, v) for v in fixed]
    sign = -1 if case == "negative" else 1
    m.addConstr(hp.quicksum(x) == sign)
    for xi, zi in zip(x, z):
        if case == "negative":
            m.addConstr(-xi <= zi)
        elif case == "scaled":
            m.addConstr(0.6 * zi - xi >= 0)   # written the other way round
        else:
            m.addConstr(xi <= zi)             # "loose": z = 0 leaves x in [-0.5, 0]
    m.addConstr(hp.quicksum(z) <= 3)
    risk = hp.quicksum(s[i][j] * x[i] * x[j] for i in range(n) for j in range(n))
    ret = sign * hp.quicksum(mu[i] * x[i] for i in range(n))
    if case == "risk row":
        m.addQConstr(risk <= 0.05)
        m.setObjective(ret, HVX.MAXIMIZE)
    elif case == "maximise":
        m.setObjective(ret - 2 * risk, HVX.MAXIMIZE)
    else:
        m.addConstr(ret >= (0.16 if case == "loose" else 0.1))
        m.setObjective(risk, HVX.MINIMIZE)
    return m


@pytest.mark.parametrize("case", ["switch", "scaled", "negative", "loose", "maximise",
                                  "risk row"])
def test_miqp_over_switched_columns_matches_enumeration(env, case):
    """Each assignment of the binaries solved as a continuous model gives
    the optimum; a column whose binary at 0 leaves it room ("loose") must
    not be treated as switched off."""
    import itertools
    n = 7
    sense = None
    values = []
    for k in range(4):
        for held in itertools.combinations(range(n), k):
            f = holding_model(env, case, [1 if i in held else 0 for i in range(n)])
            f.optimize()
            sense = f.ModelSense
            if f.Status == HVX.OPTIMAL:
                values.append(f.ObjVal)
    best = min(values) if sense == HVX.MINIMIZE else max(values)
    m = holding_model(env, case)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, rel=1e-4, abs=1e-7)
    assert sense * m.ObjBound <= sense * m.ObjVal + 1e-7

