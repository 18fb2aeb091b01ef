"""SOS sets and indicators over variables without finite bounds, solved by
CBC's SOS branching (an indicator becomes a row with a slack in an SOS1 set
with its binary), checked against brute-force enumeration: every support an
SOS set allows, every value of an indicator's binary, each fixed in a model
of rows only and solved without any SOS set or indicator.  Bounded models
are checked against the same model with big finite bounds too, where the
sets and indicators become binaries and big-M rows (solved on HiGHS).
"""
import itertools
import random
import subprocess
import sys

import pytest

import halvexpy as hp
from halvexpy import HVX

INF = HVX.INFINITY
BIG = 100   # stand-in for an infinite bound: beyond every optimum here, and small
            # enough that big-M rows over it hold within the integer tolerance


@pytest.fixture(scope="module")
def env():
    e = hp.Env(empty=True)
    e.setParam("OutputFlag", 0)
    e.start()
    yield e
    e.dispose()


def build(env, spec, *, fix=None, active=None, big=None):
    """The model of `spec`.  fix: {variable: 0} pins (an SOS support);
    active: the binary values (one per indicator) to write the indicators
    as plain rows (or drop them); big: finite stand-in for infinite bounds."""
    m = hp.Model(env=env)
    xs = []
    for k, (lb, ub, vtype) in enumerate(spec["vars"]):
        if big is not None:
            lb, ub = max(lb, -big), min(ub, big)
        if fix and k in fix:
            lb = ub = fix[k]
        xs.append(m.addVar(lb=lb, ub=ub, vtype=vtype, name=f"x{k}"))
    for coefs, sense, rhs in spec.get("rows", []):
        m.addLConstr(hp.LinExpr(coefs, [xs[k] for k in range(len(coefs))]), sense, rhs)
    for n, (b, value, coefs, sense, rhs) in enumerate(spec.get("ind", [])):
        expr = hp.LinExpr([c for _, c in coefs], [xs[k] for k, _ in coefs])
        if active is None:
            m.addGenConstrIndicator(xs[b], value, expr, sense, rhs)
            continue
        xs[b].LB = xs[b].UB = active[n]
        if active[n] == value:
            m.addLConstr(expr, sense, rhs)
    if fix is None and active is None:
        for kind, members, weights in spec.get("sos", []):
            m.addSOS(kind, [xs[k] for k in members], weights)
    m.setObjective(hp.LinExpr(spec["obj"], xs[:len(spec["obj"])]),
                   spec.get("sense", HVX.MINIMIZE))
    return m, xs


def supports(kind, members, weights):
    """Sets of members that may be nonzero together, one per choice."""
    order = [k for _, k in sorted(zip(weights, members))]
    if kind == 1:
        return [{k} for k in order]
    return [{order[t], order[t + 1]} for t in range(len(order) - 1)] or [set(order)]


def outcome(env, spec, fix, active):
    """("opt", objective), ("unbd", None) or ("inf", None) of the model of
    rows only, read from two boxes on its infinite bounds: a larger box that
    pays more means no optimum (every optimum here lies well inside both)."""
    found = []
    for box in (1e3, 1e4):
        m, _ = build(env, spec, fix=fix, active=active, big=box)
        m.optimize()
        assert m.Status in (HVX.OPTIMAL, HVX.INFEASIBLE), m.Status
        found.append(m.ObjVal if m.Status == HVX.OPTIMAL else None)
        m.dispose()
    if found[0] is None:
        return "inf", None
    if found[1] != pytest.approx(found[0], rel=1e-6, abs=1e-6):
        return "unbd", None
    return "opt", found[0]


def enumerate_choices(env, spec):
    """The true outcome, from every SOS support and binary value."""
    sets = spec.get("sos", [])
    sup_choices = itertools.product(*(supports(*s) for s in sets))
    bin_choices = list(itertools.product((0, 1), repeat=len(spec.get("ind", []))))
    results = []
    for choice in sup_choices:
        allowed = set().union(*choice) if choice else set()
        members = set().union(*(set(s[1]) for s in sets)) if sets else set()
        fix = {k: 0.0 for k in members - allowed}
        for bins in bin_choices:
            results.append(outcome(env, spec, fix, bins if spec.get("ind") else None))
    if any(kind == "unbd" for kind, _ in results):
        return "unbd", None
    values = [v for kind, v in results if kind == "opt"]
    if not values:
        return "inf", None
    best = min if spec.get("sense", HVX.MINIMIZE) == HVX.MINIMIZE else max
    return "opt", best(values)


def sos_satisfied(spec, x, tol=2e-5):   # IntFeasTol holds members at 0
    for kind, members, weights in spec.get("sos", []):
        order = [k for _, k in sorted(zip(weights, members))]
        nz = [t for t, k in enumerate(order) if abs(x[k]) > tol]
        if len(nz) > kind or (kind == 2 and len(nz) == 2 and nz[1] - nz[0] != 1):
            return False
    return True


def indicators_hold(spec, x, tol=1e-6):
    for b, value, coefs, sense, rhs in spec.get("ind", []):
        if round(x[b]) != value:
            continue
        a = sum(c * x[k] for k, c in coefs)
        if (sense == "<" and a > rhs + tol) or (sense == ">" and a < rhs - tol) or \
                (sense == "=" and abs(a - rhs) > tol):
            return False
    return True


def check(env, spec):
    want, value = enumerate_choices(env, spec)
    m, xs = build(env, spec)
    m.optimize()
    if want == "inf":
        assert m.Status == HVX.INFEASIBLE
        return
    if want == "unbd":
        assert m.Status in (HVX.UNBOUNDED, HVX.INF_OR_UNBD)
        return
    assert m.Status == HVX.OPTIMAL
    assert m.ObjVal == pytest.approx(value, rel=1e-5, abs=1e-4)
    x = [v.X for v in xs]
    assert sos_satisfied(spec, x) and indicators_hold(spec, x)
    m.dispose()
    # The same model with big finite bounds: binaries and big-M rows.
    boxed, _ = build(env, spec, big=BIG)
    boxed.optimize()
    assert boxed.Status == HVX.OPTIMAL
    assert boxed.ObjVal == pytest.approx(value, rel=1e-5, abs=1e-4)
    boxed.dispose()


C, I = HVX.CONTINUOUS, HVX.INTEGER
FREE = (-INF, INF, C)

SOS_CASES = {
    # SOS1 {x, y} over free x and y: x = 0 lets y fall to -3.5 with z = 5.
    "sos1-free-pair": dict(
        vars=[FREE, FREE, (0, 5, I)],
        rows=[([1, 1, 1], ">", 1.5), ([1, 0, 0], "<", 10)],
        obj=[1, 2, 1], sos=[(1, [0, 1], [1, 2])]),
    # The same with lower bounds -10 and no upper bounds.
    "sos1-lb-only": dict(
        vars=[(-10, INF, C), (-10, INF, C), (0, 5, I)],
        rows=[([1, 1, 1], ">", 1.5), ([1, 0, 0], "<", 10)],
        obj=[1, 2, 1], sos=[(1, [0, 1], [1, 2])]),
    # Both want to go negative: the set leaves one at 0.
    "sos1-both-negative": dict(
        vars=[(-10, INF, C), (-10, INF, C)],
        rows=[([1, 1], ">", -15)], obj=[1, 1], sos=[(1, [0, 1], [1, 2])]),
    # Mirrored: maximise members without upper bounds... below 10.
    "sos1-max-ub-only": dict(
        vars=[(-INF, 10, C), (-INF, 10, C)],
        rows=[([1, 1], "<", 15)], obj=[1, 1], sense=HVX.MAXIMIZE,
        sos=[(1, [0, 1], [1, 2])]),
    # SOS2 in weight order (x0, x2, x1): x0 and x1 are no neighbours.
    "sos2-weights-out-of-order": dict(
        vars=[(-4, INF, C), (-4, INF, C), (-4, INF, C)],
        rows=[([1, 1, 1], ">", -9)], obj=[1, 3, 1],
        sos=[(2, [0, 1, 2], [1, 3, 2])]),
    # The relaxation is unbounded (x up, y down), the set is not: it leaves
    # x = y = 0 only.
    "relaxation-unbounded-set-bounded": dict(
        vars=[FREE, FREE], rows=[([1, 1], ">", 0), ([1, 2], "<", 0)], obj=[-1, 0],
        sos=[(1, [0, 1], [1, 2])]),
    # The same over an integer member: x = 0 lets y reach -3.5, y = 0 only
    # lets x reach -3.
    "integer-member-relaxation-unbounded": dict(
        vars=[(-INF, INF, I), FREE], rows=[([1, 1], ">", -3.5)], obj=[1, 2],
        sos=[(1, [0, 1], [1, 2])]),
    # Unbounded with the set too: y = 0 leaves x free below.
    "unbounded": dict(vars=[FREE, FREE], obj=[1, 1], sos=[(1, [0, 1], [1, 2])]),
    # Infeasible: each member alone cannot reach the row.
    "infeasible": dict(
        vars=[(-INF, 2, C), (-INF, 2, C)], rows=[([1, 1], ">", 3)], obj=[1, 1],
        sos=[(1, [0, 1], [1, 2])]),
    # SOS2 whose only good pair is non-adjacent: x0 + x2 both negative.
    "sos2-non-adjacent-pair": dict(
        vars=[(-3, INF, C), (-3, INF, C), (-3, INF, C)],
        rows=[([1, 1, 1], ">", -6)], obj=[1, 2, 1],
        sos=[(2, [0, 1, 2], [1, 2, 3])]),
}


def random_sos_spec(seed):
    rnd = random.Random(seed)
    n = rnd.choice([3, 4])
    bounds = [(-INF, INF), (-5, INF), (-INF, 5), (0, INF), (-5, 5)]
    vars_ = [(*rnd.choice(bounds), C) for _ in range(n)]
    vars_[0] = vars_[1] = FREE   # the rows below bound neither: the set goes to CBC
    vars_.append((0, 3, I))
    rows = []
    for _ in range(rnd.choice([2, 3])):
        coefs = [rnd.choice([-2, -1, 0, 1, 1, 2]) for _ in range(n + 1)]
        rows.append((coefs, rnd.choice("<>"), rnd.randint(-6, 6)))
    # Rows that keep the model bounded without bounding a column by itself.
    rows.append(([1] * n + [0], ">", -8))
    rows.append(([1] * n + [0], "<", 8))
    rows.append(([1, -1] + [0] * (n - 1), "<", 7))
    rows.append(([1, -1] + [0] * (n - 1), ">", -7))
    kind = rnd.choice([1, 2])
    members = rnd.sample(range(n), rnd.choice([2, 3]) if n >= 3 else 2)
    if 0 not in members:
        members[0] = 0
    weights = rnd.sample(range(1, 10), len(members))
    obj = [rnd.choice([-2, -1, 1, 2]) for _ in range(n + 1)]
    return dict(vars=vars_, rows=rows, obj=obj, sense=rnd.choice([HVX.MINIMIZE, HVX.MAXIMIZE]),
                sos=[(kind, members, weights)])


@pytest.mark.parametrize("spec", [pytest.param(s, id=k) for k, s in SOS_CASES.items()] +
                         [pytest.param(random_sos_spec(s), id=f"random-{s}") for s in range(40)])
def test_sos_over_unbounded_members_matches_enumeration(env, spec):
    check(env, spec)


B = (0, 1, HVX.BINARY)

IND_CASES = {
    # b = 1 caps a free x at -3; the row x >= -10 bounds it: b = 1, x = -10.
    "le-on-one": dict(
        vars=[FREE, B], rows=[([1, 0], ">", -10)], obj=[0.01, -1],
        ind=[(1, 1, [(0, 1)], "<", -3)]),
    # Mirrored: b = 1 lifts x to 3, the row caps it at 10.
    "ge-on-one": dict(
        vars=[FREE, B], rows=[([1, 0], "<", 10)], obj=[-0.01, -1],
        ind=[(1, 1, [(0, 1)], ">", 3)]),
    # b = 0 triggers; x + y both free, bounded by rows together only.
    "le-on-zero-two-vars": dict(
        vars=[FREE, FREE, B], rows=[([1, 1, 0], ">", -10), ([0, 1, 0], "=", 0)],
        obj=[0.01, 0, 1], ind=[(2, 0, [(0, 1), (1, 1)], "<", -3)]),
    # An equality over free x and y: b = 1 pins x - y at 4 (x below, y above
    # pulled by the objective otherwise).
    "eq-on-one": dict(
        vars=[FREE, FREE, B], rows=[([1, 0, 0], ">", -5), ([0, 1, 0], "<", 5)],
        obj=[1, -1, -12], ind=[(2, 1, [(0, 1), (1, -1)], "=", 4)]),
    # An equality that must push x below its resting value and one above.
    "eq-both-ways": dict(
        vars=[FREE, B, B], rows=[([1, 0, 0], ">", -5), ([1, 0, 0], "<", 5)],
        obj=[0.1, -1, -1], sense=HVX.MINIMIZE,
        ind=[(1, 1, [(0, 1)], "=", -2), (2, 1, [(0, 1)], "=", 3)]),
    # Maximise, with an indicator on b = 0 over a variable bounded below only.
    "ge-on-zero-max": dict(
        vars=[(-4, INF, C), B], rows=[([1, 0], "<", 6)], obj=[-1, -2],
        sense=HVX.MAXIMIZE, ind=[(1, 0, [(0, 1)], ">", 2)]),
    # The rows hold a free integer x1 at most 0.999998, within the
    # integrality tolerance of 1, which breaks them by 2.7e-5: CBC took
    # x1 = 0.999998 for whole, dropped the point at its own check with
    # x1 = 1 and left the node without branching, so the model (optimum
    # at x1 = 0, b = 1) was called infeasible.
    "integer-within-tolerance-of-a-cut-off-value": dict(
        vars=[FREE, (-INF, INF, I), B],
        rows=[([4.42, -2.815, 0], ">", -0.8236), ([-3.819, -9.15, 0], "=", -10.8706)],
        obj=[-1, -7, 1], ind=[(2, 0, [(1, -8)], "<", -9.195)]),
}


def random_ind_spec(seed):
    rnd = random.Random(1000 + seed)
    # x0 and x1 free: the rows below bound neither, the indicators go to CBC.
    vars_ = [FREE, FREE, (0, 3, I), B, B]
    rows = [([1, 1, 0, 0, 0], ">", -9), ([1, 1, 0, 0, 0], "<", 9),
            ([1, -1, 0, 0, 0], ">", -9), ([1, -1, 0, 0, 0], "<", 9)]
    coefs = [rnd.choice([-2, -1, 1, 2]) for _ in range(3)] + [0, 0]
    rows.append((coefs, rnd.choice("<>"), rnd.randint(-5, 5)))
    ind = []
    for b in (3, 4)[:rnd.choice([1, 2])]:
        terms = [(k, rnd.choice([-2, -1, 1, 2])) for k in rnd.sample(range(3), rnd.choice([1, 2]))]
        if all(k == 2 for k, _ in terms):
            terms = [(0, 1)]
        ind.append((b, rnd.choice([0, 1]), terms, rnd.choice("<>="), rnd.randint(-4, 4)))
    obj = [rnd.choice([-1, -0.5, 0.5, 1]) for _ in range(3)] + \
        [rnd.choice([-3, -1, 1, 3]) for _ in range(2)]
    return dict(vars=vars_, rows=rows, obj=obj, sense=rnd.choice([HVX.MINIMIZE, HVX.MAXIMIZE]),
                ind=ind)


@pytest.mark.parametrize("spec", [pytest.param(s, id=k) for k, s in IND_CASES.items()] +
                         [pytest.param(random_ind_spec(s), id=f"random-{s}") for s in range(40)])
def test_indicator_over_unbounded_variables_matches_enumeration(env, spec):
    check(env, spec)


def test_duplicate_rows_beside_a_set_solve_without_a_crash():
    # CBC's removal of duplicate rows crashed the process on such a model:
    # it runs in a process of its own.
    code = """if True:
        import halvexpy as hp
        INF = hp.HVX.INFINITY
        env = hp.Env(empty=True); env.setParam("OutputFlag", 0); env.start()
        m = hp.Model(env=env)
        a, b = m.addVar(lb=-INF), m.addVar(lb=-INF)
        m.addSOS(1, [a, b], [1, 2])
        m.addConstr(a + b <= 10)
        m.addConstr(a + b >= -10)
        m.setObjective(a + 2 * b)
        m.optimize()
        print(m.Status, m.ObjVal, a.X, b.X)
    """
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    status, obj, a, b = map(float, out.stdout.split())
    assert (status, obj, a, b) == (HVX.OPTIMAL, pytest.approx(-20), 0, pytest.approx(-10))


@pytest.mark.parametrize("coefs, rhs, feasible", [
    # -9 x - 0.33 y takes the multiples of 0.03 only: 17 is none, 17.01 is (x 9, y -297).
    ([-9.0, -0.33], 17.0, False),
    ([-9.0, -0.33], 17.01, True),
    # 2 x + 4 y is even.
    ([2.0, 4.0], 3.0, False),
    ([2.0, 4.0], 6.0, True),
])
def test_equality_over_free_integers_beside_a_set(env, coefs, rhs, feasible):
    # An equality over integers without finite bounds, beside an SOS1 set over free
    # members: where no integer point meets it the model is infeasible (the search
    # otherwise branches on ever larger values); where one does, the optimum keeps it.
    m = hp.Model(env=env)
    x = m.addVar(lb=-INF, vtype=HVX.INTEGER, name="x")
    y = m.addVar(lb=-INF, vtype=HVX.INTEGER, name="y")
    z = [m.addVar(lb=-INF, name=f"z{k}") for k in range(3)]
    m.addLConstr(coefs[0] * x + coefs[1] * y == rhs)
    m.addLConstr(z[0] + z[1] + z[2] >= 1)
    m.addLConstr(hp.quicksum(z) <= 5)
    m.addSOS(HVX.SOS_TYPE1, z, [1, 2, 3])
    m.setObjective(z[0] + 2 * z[1] + 3 * z[2] + 0 * x)
    m.Params.TimeLimit = 60
    m.optimize()
    if not feasible:
        assert m.Status == HVX.INFEASIBLE
        return
    assert m.Status == HVX.OPTIMAL
    assert abs(coefs[0] * x.X + coefs[1] * y.X - rhs) <= 1e-6
    assert abs(x.X - round(x.X)) <= 1e-5 and abs(y.X - round(y.X)) <= 1e-5
    assert m.ObjVal == pytest.approx(1.0)
    assert sum(abs(v.X) > 1e-6 for v in z) <= 1
