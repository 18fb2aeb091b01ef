"""Convex models whose SOS sets CBC has to branch on: indicators over variables
without finite bounds (a row with a slack an SOS1 set ties to the indicator)
and SOS sets over free variables, beside a quadratic objective, quadratic
rows or cones.  Optima by hand."""
import functools
import itertools
import math
import random
import subprocess
import sys
import textwrap

import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m  # noqa: F401

INF = HVX.INFINITY
NOT_SUPPORTED = 10024


def free(m, n):
    return [m.addVar(lb=-INF) for _ in range(n)]


def _indicator_objective(m):
    # b = 1 forces x + y <= -3: x = y = -1.5 costs 4.5 and earns 5.
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -3)
    m.setObjective(x * x + y * y - 5 * b)
    return -0.5, [(b, 1), (x, -1.5), (y, -1.5)]


def _indicator_maximised(m):
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -3)
    m.setObjective(5 * b - x * x - y * y, HVX.MAXIMIZE)
    return 0.5, [(b, 1), (x, -1.5)]


def _indicator_with_quadratic_row(m):
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -3)
    m.addQConstr(x * x + y * y <= 50)
    m.setObjective(x * x + y * y - 20 * b)
    return -15.5, [(b, 1), (x, -1.5)]


def _indicator_on_zero(m):
    # b = 0 forces x + y >= 4 (cost 8); b = 1 costs 10.
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 0, x + y >= 4)
    m.setObjective(x * x + y * y + 10 * b)
    return 8.0, [(b, 0), (x, 2), (y, 2)]


def _indicator_equality(m):
    # b = 1 puts (x, y) on x + y = 5: (2.5, 2.5) is 4.5 from (1, 1).
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y == 5)
    m.setObjective((x - 1) * (x - 1) + (y - 1) * (y - 1) - 6 * b)
    return -1.5, [(b, 1), (x, 2.5)]


def _indicator_and_cone(m):
    # r >= ||(x, y)||; b = 1 forces x + y <= -4: r = 2 sqrt 2.
    x, y = free(m, 2)
    r, b = m.addVar(), m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -4)
    m.addQConstr(x * x + y * y <= r * r)
    m.setObjective(r - 4 * b)
    return 2 * math.sqrt(2) - 4, [(b, 1), (x, -2)]


def _indicator_and_norm(m):
    x, y = free(m, 2)
    r, b = m.addVar(), m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -4)
    m.addGenConstrNorm(r, [x, y], 2.0)
    m.setObjective(r - 4 * b)
    return 2 * math.sqrt(2) - 4, [(b, 1), (r, 2 * math.sqrt(2))]


def _two_indicators(m):
    # One of b1 (x >= 2, 4 - 5) and b2 (y >= 3, 9 - 10): both give -1.
    x, y = free(m, 2)
    b1, b2 = m.addVar(vtype="B"), m.addVar(vtype="B")
    m.addGenConstrIndicator(b1, 1, x >= 2)
    m.addGenConstrIndicator(b2, 1, y >= 3)
    m.addConstr(b1 + b2 <= 1)
    m.setObjective(x * x + y * y - 5 * b1 - 10 * b2)
    return -1.0, []


def _sos1_over_free(m):
    # One of x, y at 0: y = 2 with x = 0 is 1 from (1, 2).
    x, y = free(m, 2)
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.setObjective((x - 1) * (x - 1) + (y - 2) * (y - 2))
    return 1.0, [(x, 0), (y, 2)]


def _sos2_over_free_maximised(m):
    # Two neighbours of x, y, z nonzero: y, z at their targets leave (x-1)^2.
    x, y, z = free(m, 3)
    m.addSOS(HVX.SOS_TYPE2, [x, y, z], [1, 2, 3])
    m.setObjective(-(x - 1) * (x - 1) - (y - 2) * (y - 2) - (z - 3) * (z - 3), HVX.MAXIMIZE)
    return -1.0, [(x, 0), (y, 2), (z, 3)]


def _sos1_in_a_disc(m):
    x, y = free(m, 2)
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addQConstr(x * x + y * y <= 4)
    m.setObjective(-x - 3 * y)
    return -6.0, [(x, 0), (y, 2)]


def _set_blocks_the_relaxations_ray(m):
    # Without the set x = y runs off to +inf; with it x = y = 0.
    x, y, z = free(m, 3)
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addConstr(x == y)
    m.setObjective(z * z - x - y)
    return 0.0, [(x, 0), (y, 0)]


def _no_solution_follows_the_ray(m):
    # x could run off, but y >= 1 keeps x at 0 within the set.
    x, y, z = free(m, 3)
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addConstr(y >= 1)
    m.setObjective(z * z + 2 * z - x)
    return -1.0, [(x, 0), (z, -1)]


@pytest.mark.parametrize("build", [
    _indicator_objective, _indicator_maximised, _indicator_with_quadratic_row,
    _indicator_on_zero, _indicator_equality, _indicator_and_cone, _indicator_and_norm,
    _two_indicators, _sos1_over_free, _sos2_over_free_maximised, _sos1_in_a_disc,
    _set_blocks_the_relaxations_ray, _no_solution_follows_the_ray,
])
def test_optimum_is_proven(m, build):
    optimum, values = build(m)
    m.Params.TimeLimit = 60
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, abs=1e-5)
    # The bound proves it within the default MIPGap (measured from the
    # incumbent, a hair beyond it from the optimum).
    assert abs(m.ObjBound - optimum) <= 1.5e-4 * max(1.0, abs(optimum))
    # Near a smooth optimum the point is known less closely than its value.
    assert [v.X for v, _ in values] == pytest.approx([w for _, w in values], abs=5e-3)


def _infeasible(m):
    # b = 1 is forced; x + y <= -3 leaves the disc x^2 + y^2 <= 2.
    x, y = free(m, 2)
    b = m.addVar(lb=1, vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -3)
    m.addQConstr(x * x + y * y <= 2)
    m.setObjective(x * x + y * y)


def _unbounded_off_the_indicator(m):
    # b = 0 frees x, which the objective pushes up.
    x, y = free(m, 2)
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x + y <= -3)
    m.setObjective(y * y - x - 5 * b)


def _unbounded_along_the_other_member(m):
    # x is the better ray, but y >= 1 holds x at 0; y runs off instead.
    x, y, z = free(m, 3)
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addConstr(y >= 1)
    m.setObjective(z * z - 2 * x - y)


@pytest.mark.parametrize("build, status", [
    (_infeasible, HVX.INFEASIBLE),
    (_unbounded_off_the_indicator, HVX.UNBOUNDED),
    (_unbounded_along_the_other_member, HVX.UNBOUNDED),
])
def test_status_without_optimum(m, build, status):
    build(m)
    m.Params.TimeLimit = 60
    m.optimize()
    assert m.Status == status
    assert m.SolCount == 0


def test_a_ray_that_moves_two_sets_is_refused_by_name(m):
    # x up needs both slacks, and no solution has both indicators off.
    x, z = free(m, 2)
    b1, b2 = m.addVar(vtype="B"), m.addVar(vtype="B")
    m.addGenConstrIndicator(b1, 1, x <= 1, name="cap1")
    m.addGenConstrIndicator(b2, 1, x <= 2, name="cap2")
    m.addConstr(b1 + b2 >= 1)
    m.setObjective(z * z - x)
    with pytest.raises(hp.HalvexError) as info:
        m.optimize()
    assert info.value.errno == NOT_SUPPORTED
    assert "cap1" in info.value.message and "unbounded" in info.value.message


def test_sos_over_continuous_columns_with_a_repeated_row(m):
    # CBC's root row reductions crashed on removing the second copy.
    x, y, z, w = free(m, 3) + [m.addVar()]
    m.addSOS(HVX.SOS_TYPE1, [x, y], [1, 2])
    m.addConstr(x - y == 0)
    m.addConstr(-4 * z - w <= 4)
    m.addConstr(-4 * z - w <= 4)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    assert min(abs(x.X), abs(y.X)) == 0 and -4 * z.X - w.X <= 4 + 1e-6


_PROBE = textwrap.dedent("""
    import halvexpy as hp
    from halvexpy import HVX
    with hp.Env(params={"OutputFlag": 0}) as env, hp.Model(env=env) as m:
        x = m.addVar(lb=-HVX.INFINITY); y = m.addVar(lb=-HVX.INFINITY)
        b = m.addVar(vtype=HVX.BINARY)
        m.addGenConstrIndicator(b, 1, x + y <= -3)
        m.setObjective(x * x + y * y - 5 * b)
        m.Params.TimeLimit = 600
        m.optimize()
        print(m.Status, round(m.ObjVal, 6))
""")


def test_indicator_with_quadratic_objective_ends(tmp_path):
    # It used to circle at CBC's root until the time limit.
    script = tmp_path / "probe.py"
    script.write_text(_PROBE)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(HVX.OPTIMAL), "-0.5"]


def _indicator_family(m, fixed=None, n=5, k=6, seed=3):
    """k indicators (on 1 or on 0) over 3 of n free variables, a separable
    convex objective; with `fixed`, the binaries at those values and each
    active indicator's row a plain row."""
    rnd = random.Random(seed)
    x = free(m, n)
    bs = [m.addVar(vtype="B") for _ in range(k)]
    for i, b in enumerate(bs):
        terms = [(j, rnd.choice([-1, 1])) for j in rnd.sample(range(n), 3)]
        rhs, on = -rnd.uniform(1, 4), rnd.choice([0, 1])
        row = hp.quicksum(a * x[j] for j, a in terms) <= rhs
        if fixed is None:
            m.addGenConstrIndicator(b, on, row)
        else:
            b.LB = b.UB = fixed[i]
            if fixed[i] == on:
                m.addConstr(row)
    m.setObjective(hp.quicksum((x[j] - rnd.uniform(-1, 1)) ** 2 for j in range(n))
                   - hp.quicksum(rnd.uniform(1, 4) * b for b in bs))


@functools.lru_cache(maxsize=None)
def _enumerated_optimum():
    best = math.inf
    with hp.Env(params={"OutputFlag": 0}) as env:
        for fixed in itertools.product((0, 1), repeat=6):
            with hp.Model(env=env) as q:
                _indicator_family(q, fixed)
                q.optimize()
                if q.Status == HVX.OPTIMAL:
                    best = min(best, q.ObjVal)
    return best


@pytest.mark.parametrize("sense", [HVX.MINIMIZE, HVX.MAXIMIZE])
def test_indicator_family_matches_enumeration(sense):
    best = _enumerated_optimum()
    with hp.Env(params={"OutputFlag": 0}) as env, hp.Model(env=env) as m:
        _indicator_family(m)
        if sense == HVX.MAXIMIZE:
            m.update()
            m.setObjective(-m.getObjective(), HVX.MAXIMIZE)
            best = -best
        m.Params.TimeLimit = 60
        m.optimize()
        assert m.Status == HVX.OPTIMAL
        assert m.ObjVal == pytest.approx(best, abs=1e-4 * max(1.0, abs(best)))



def _free_integers_pair(m):
    # x^2 - xy + y^2 - 3y + 2.5, least -0.5 at (1, 2); z in [-2, 1] earns
    # 0.1 a unit but, with y in the set, holds y at 0 (then 2.4 at best).
    x, y = (m.addVar(lb=-INF, vtype="I") for _ in range(2))
    z = m.addVar(lb=-2, ub=1)
    m.addSOS(HVX.SOS_TYPE1, [y, z], [1, 2])
    m.setObjective(x * x - x * y + y * y - 3 * y + 2.5 - 0.1 * z)

    def objective(p):
        return p[0] ** 2 - p[0] * p[1] + p[1] ** 2 - 3 * p[1] + 2.5 - 0.1 * p[2]
    # z is linear: at 0 or at an end of its range, and off 0 only where y is 0.
    points = [(a, b, c) for a, b in itertools.product(range(-10, 11), repeat=2)
              for c in ((0.0, -2.0, 1.0) if b == 0 else (0.0,))]
    return [x, y, z], objective, points


def _free_integer_beside_a_set(m):
    # 5x^2 - 7x is least at x = 1 (-2); the set holds w at its lower end -8
    # (or 0, its cost is positive), or v in {-3, ..., 1} with w at 0.
    x = m.addVar(lb=-INF, vtype="I")
    w = m.addVar(lb=-8, ub=INF)
    v = m.addVar(lb=-3, ub=1, vtype="I")
    m.addSOS(HVX.SOS_TYPE1, [w, v], [27, 44])
    m.setObjective(5 * x * x - 7 * x + 9.049 * w + 2)

    def objective(p):
        return 5 * p[0] ** 2 - 7 * p[0] + 9.049 * p[1] + 2
    points = [(a, -8.0, 0.0) for a in range(-10, 11)]
    points += [(a, 0.0, c) for a in range(-10, 11) for c in range(-3, 2)]
    return [x, w, v], objective, points


@pytest.mark.parametrize("build", [_free_integers_pair, _free_integer_beside_a_set])
@pytest.mark.parametrize("callback", [False, True])
def test_free_integers_beside_sets_reach_the_optimum(m, build, callback):
    """Convex MIQPs with free integers and SOS1 sets, their masters on CBC,
    with and without a callback: the optimum by enumeration (x = 0 was
    returned where x = 1 is better), the point checked against the model."""
    xs, objective, points = build(m)
    best = min(objective(p) for p in points)
    if callback:
        m.optimize(lambda model, where: None)
    else:
        m.optimize()
    assert m.Status == HVX.OPTIMAL
    point = [v.X for v in xs]
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    assert m.ObjVal == pytest.approx(objective(point), abs=1e-6)
    for v, value in zip(xs, point):
        assert v.LB - 1e-6 <= value <= v.UB + 1e-6
        assert v.VType != "I" or abs(value - round(value)) <= 1e-5
    assert sum(1 for value in point[1:] if abs(value) > 1e-6) <= 1
