"""Quadratic models over binaries and bounded integers: non-convex products solved
exactly, convex rows over binaries solved without their tangents, and the refusal of
what needs spatial branching.  Answers against enumeration and PySCIPOpt, every point
against the model as written."""
import itertools
import math
import random

import pytest

import halvexpy as hp
from halvexpy import HVX

Q_NOT_PSD = 10020
TOL = 1e-6


def graph(n, p, seed):
    r = random.Random(seed)
    return [(i, j) for i in range(n) for j in range(i + 1, n) if r.random() < p]


def solved(m):
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    return m.ObjVal


def check_point(m, x, objective):
    """The point keeps every bound, integrality, row and quadratic row as written, and
    ObjVal is the objective there."""
    vals = [v.X for v in x]
    for v, val in zip(x, vals):
        assert v.LB - TOL <= val <= v.UB + TOL
        if v.VType in "BI":
            assert abs(val - round(val)) <= 1e-5
    for c in m.getConstrs():
        a = m.getRow(c).getValue()
        if c.Sense in "<=":
            assert a <= c.RHS + 1e-5
        if c.Sense in ">=":
            assert a >= c.RHS - 1e-5
    for q in m.getQConstrs():
        a = m.getQCRow(q).getValue()
        if q.QCSense in "<=":
            assert a <= q.QCRHS + 1e-5
        if q.QCSense in ">=":
            assert a >= q.QCRHS - 1e-5
    assert m.ObjVal == pytest.approx(objective(vals), abs=1e-5, rel=1e-7)
    assert m.NumVars == len(x)   # the columns of the rewriting never show


# ------------------------------------------------------------ non-convex, against enumeration

def maxcut(m, n, seed):
    E = graph(n, 0.5, seed)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
    m.setObjective(hp.quicksum(x[i] + x[j] - 2 * x[i] * x[j] for i, j in E), HVX.MAXIMIZE)

    def f(v):
        return sum(v[i] + v[j] - 2 * v[i] * v[j] for i, j in E)
    best = max(f(p) for p in itertools.product((0, 1), repeat=n))
    return x, f, best


def partition(m, n, seed):
    E = graph(n, 0.5, seed)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
    m.addConstr(hp.quicksum(x) == n // 2)
    m.setObjective(hp.quicksum(x[i] * (1 - x[j]) + x[j] * (1 - x[i]) for i, j in E))

    def f(v):
        return sum(v[i] * (1 - v[j]) + v[j] * (1 - v[i]) for i, j in E)
    best = min(f(p) for p in itertools.product((0, 1), repeat=n) if sum(p) == n // 2)
    return x, f, best


def assignment(m, n, seed):
    r = random.Random(seed)
    flow = [[0 if a == b else r.randint(0, 9) for b in range(n)] for a in range(n)]
    dist = [[0 if i == j else r.randint(1, 9) for j in range(n)] for i in range(n)]
    x = [[m.addVar(vtype=HVX.BINARY) for _ in range(n)] for _ in range(n)]
    for k in range(n):
        m.addConstr(hp.quicksum(x[k][i] for i in range(n)) == 1)
        m.addConstr(hp.quicksum(x[a][k] for a in range(n)) == 1)
    m.setObjective(hp.quicksum(flow[a][b] * dist[i][j] * x[a][i] * x[b][j]
                               for a in range(n) for b in range(n)
                               for i in range(n) for j in range(n)))
    flat = [v for row in x for v in row]

    def f(v):
        return sum(flow[a][b] * dist[i][j] * v[a * n + i] * v[b * n + j]
                   for a in range(n) for b in range(n) for i in range(n) for j in range(n))
    best = min(sum(flow[a][b] * dist[p[a]][p[b]] for a in range(n) for b in range(n))
               for p in itertools.permutations(range(n)))
    return flat, f, best


@pytest.mark.parametrize("build, size", [
    pytest.param(maxcut, 9, id="max-cut"),
    pytest.param(partition, 8, id="partition"),
    pytest.param(assignment, 4, id="assignment"),
])
@pytest.mark.parametrize("params", [
    pytest.param({}, id="default"),
    pytest.param({"NonConvex": 2}, id="nonconvex-2"),
    pytest.param({"PreQLinearize": 0}, id="kept-shifted"),
    pytest.param({"PreQLinearize": 1}, id="strong"),
    pytest.param({"PreQLinearize": 2}, id="compact"),
])
def test_nonconvex_binary_models_agree_with_enumeration(env, build, size, params):
    # The shifted forms go to outer approximation, which takes longer: smaller models.
    kept = params.get("PreQLinearize") == 0
    size = size - 3 if kept and size > 4 else size
    for seed in ((1,) if kept else (1, 2)):
        with hp.Model(env=env) as m:
            for k, v in params.items():
                m.setParam(k, v)
            x, f, best = build(m, size, seed)
            assert solved(m) == pytest.approx(best, abs=1e-6)
            check_point(m, x, f)


def test_products_with_integers_and_bounded_continuous_agree_with_enumeration(env):
    # y integer in [-2, 3] and c continuous in [-1.5, 2]: y c and -y^2 need the expansion of
    # y; b c needs the product rows of a binary and a bounded variable.  For each (b, y)
    # the best c lies at a bound, so the optimum is a maximum over finitely many points.
    with hp.Model(env=env) as m:
        b = m.addVar(vtype=HVX.BINARY, name="b")
        y = m.addVar(-2, 3, vtype=HVX.INTEGER, name="y")
        c = m.addVar(-1.5, 2, name="c")
        m.addConstr(b + c <= 2.5)
        m.addQConstr(y * c - b * y >= -4, "mixed")

        def f(v):
            bv, yv, cv = v
            return 3 * bv * cv - yv * yv + 2 * yv * cv + bv - cv

        m.setObjective(3 * b * c - y * y + 2 * y * c + b - c, HVX.MAXIMIZE)
        best = -math.inf
        for bv in (0, 1):
            for yv in range(-2, 4):
                for cv in (-1.5, 2.0, min(2.0, 2.5 - bv)) + tuple(
                        (bv * yv - 4) / yv for _ in (0,) if yv != 0):
                    if not (-1.5 <= cv <= 2 and bv + cv <= 2.5 + 1e-9
                            and yv * cv - bv * yv >= -4 - 1e-9):
                        continue
                    best = max(best, f((bv, yv, cv)))
        assert solved(m) == pytest.approx(best, abs=1e-6)
        check_point(m, [b, y, c], f)


@pytest.mark.parametrize("sense, rhs", [("=", 1.0), ("<", 0.0), (">", 1.0)])
def test_quadratic_rows_over_binaries_of_any_sense(env, sense, rhs):
    # x0 x1 + x2 x3 - x0 x3 (sense) rhs, an equality row included: linear once the
    # products are columns.
    n = 4
    w = [3, -2, 4, 1]
    with hp.Model(env=env) as m:
        x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
        e = x[0] * x[1] + x[2] * x[3] - x[0] * x[3]
        m.addQConstr(e == rhs if sense == "=" else (e <= rhs if sense == "<" else e >= rhs))
        m.setObjective(hp.quicksum(wi * xi for wi, xi in zip(w, x)), HVX.MAXIMIZE)

        def g(v):
            return v[0] * v[1] + v[2] * v[3] - v[0] * v[3]
        ok = {"=": lambda a: a == rhs, "<": lambda a: a <= rhs, ">": lambda a: a >= rhs}[sense]
        best = max(sum(wi * vi for wi, vi in zip(w, v))
                   for v in itertools.product((0, 1), repeat=n) if ok(g(v)))
        assert solved(m) == pytest.approx(best)
        check_point(m, x, lambda v: sum(wi * vi for wi, vi in zip(w, v)))


def test_row_with_a_right_side_is_not_taken_for_a_cone(env):
    # -6 b c <= 9.333 with c in [-3, -1]: with its right side 0 it would be a rotated
    # cone; as it stands it holds c >= -1.5555 where b is 1.
    with hp.Model(env=env) as m:
        b = m.addVar(vtype=HVX.BINARY)
        c = m.addVar(-3, -1)
        m.addQConstr(-6 * b * c <= 9.333)
        m.setObjective(2 * b - c, HVX.MAXIMIZE)
        assert solved(m) == pytest.approx(2 + 9.333 / 6, abs=1e-6)
        check_point(m, [b, c], lambda v: 2 * v[0] - v[1])


def test_a_start_carries_over_to_the_products(env):
    with hp.Model(env=env) as m:
        x, f, best = maxcut(m, 8, 3)
        for v in x:
            v.Start = 1.0
        assert solved(m) == pytest.approx(best)


# ------------------------------------------------------------ convex over binaries

def test_convex_models_over_binaries_agree_with_enumeration(env):
    # Graph partitioning as rows (x_i + x_j - 1)^2 <= s, (x_j - x_i)^2 <= z, s + z = 1,
    # and as the objective sum (x_i - x_j)^2: the same optimum, the cut of the best
    # balanced partition.
    n, E = 8, graph(8, 0.5, 4)
    cut = min(sum(p[i] != p[j] for i, j in E)
              for p in itertools.product((0, 1), repeat=n) if sum(p) == n // 2)
    with hp.Model(env=env) as m:
        x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
        s = {e: m.addVar() for e in E}
        z = {e: m.addVar() for e in E}
        m.addConstr(hp.quicksum(x) == n // 2)
        for i, j in E:
            m.addQConstr((x[i] + x[j] - 1) * (x[i] + x[j] - 1) <= s[i, j])
            m.addQConstr((x[j] - x[i]) * (x[j] - x[i]) <= z[i, j])
            m.addConstr(s[i, j] + z[i, j] == 1)
        m.setObjective(hp.quicksum(z.values()))
        assert solved(m) == pytest.approx(cut, abs=1e-6)
        check_point(m, x + list(s.values()) + list(z.values()),
                    lambda v: sum(v[n + len(E):]))
    with hp.Model(env=env) as m:
        x = [m.addVar(vtype=HVX.BINARY) for _ in range(n)]
        m.addConstr(hp.quicksum(x) == n // 2)
        m.setObjective(hp.quicksum((x[i] - x[j]) * (x[i] - x[j]) for i, j in E))
        assert solved(m) == pytest.approx(cut, abs=1e-6)
        check_point(m, x, lambda v: sum((v[i] - v[j]) ** 2 for i, j in E))


@pytest.mark.parametrize("customers, seed", [(6, 1), (7, 2)])
def test_square_root_costs_over_binaries_agree_with_enumeration(env, customers, seed):
    # u_j >= f_j sqrt(sum_i d_i x_ij), written sum_i f_j^2 d_i x_ij^2 <= u_j^2: a cone whose
    # terms are binaries, cut by the envelope of the square root over them.
    r = random.Random(seed)
    nf = 3
    d = [r.randint(10, 100) for _ in range(customers)]
    c = [[r.uniform(1, 30) for _ in range(nf)] for _ in range(customers)]
    fj = [r.uniform(20, 60) for _ in range(nf)]
    with hp.Model(env=env) as m:
        x = [[m.addVar(vtype=HVX.BINARY) for _ in range(nf)] for _ in range(customers)]
        u = [m.addVar() for _ in range(nf)]
        for i in range(customers):
            m.addConstr(hp.quicksum(x[i]) == 1)
        for j in range(nf):
            m.addQConstr(hp.quicksum(fj[j] ** 2 * d[i] * x[i][j] * x[i][j]
                                     for i in range(customers)) <= u[j] * u[j])
        m.setObjective(hp.quicksum(c[i][j] * d[i] * x[i][j] for i in range(customers)
                                   for j in range(nf)) + hp.quicksum(u))

        def cost(a):
            load = [sum(d[i] for i in range(customers) if a[i] == j) for j in range(nf)]
            return (sum(c[i][a[i]] * d[i] for i in range(customers))
                    + sum(fj[j] * math.sqrt(load[j]) for j in range(nf)))
        best = min(cost(a) for a in itertools.product(range(nf), repeat=customers))
        assert solved(m) == pytest.approx(best, rel=1e-6)
        flat = [v for row in x for v in row] + u
        check_point(m, flat, lambda v: sum(c[i][j] * d[i] * v[i * nf + j]
                                           for i in range(customers) for j in range(nf))
                    + sum(v[customers * nf:]))


def test_norm_over_binaries_is_cut_by_its_envelope(env):
    # r = ||x||_2 over binaries: r = sqrt(number of ones); two ones are forced.
    with hp.Model(env=env) as m:
        x = [m.addVar(vtype=HVX.BINARY) for _ in range(5)]
        r = m.addVar(ub=10)
        m.addGenConstrNorm(r, x, 2.0)
        m.addConstr(x[0] + x[1] >= 1)
        m.addConstr(x[2] + x[3] >= 1)
        m.setObjective(r - 0.1 * x[4])
        assert solved(m) == pytest.approx(math.sqrt(2) - 0.1 * 0, abs=1e-6)


@pytest.mark.parametrize("scale", [1.0, 10.0, 0.1])
def test_a_product_row_taken_as_a_cone_holds_in_its_own_units(env, scale):
    # c b y >= r with b binary: a rotated cone, whose own value (norm less head)
    # is several times smaller than the row's; the row must hold to 1e-6 as written.
    with hp.Model(env=env) as m:
        x = [m.addVar(vtype=HVX.BINARY) for _ in range(5)]
        y = m.addVar(2, 5)
        m.addConstr(8.039 * x[0] - 9 * x[1] + 7 * x[4] + 0.94 * y <= -3.4943)
        m.addConstr(6 * x[2] >= 2.4054)
        m.addConstr(-5 * x[0] - 9.111 * x[3] + 9.54 * y <= 33.0124)
        m.addQConstr(2 * scale * x[1] * y >= 8.174 * scale)
        m.setObjective(5.664 * x[0] + 5.132 * x[2], HVX.MAXIMIZE)
        assert solved(m) == pytest.approx(5.132, abs=1e-6)
        assert 2 * scale * x[1].X * y.X >= 8.174 * scale - 1e-6
        assert m.getQCRow(m.getQConstrs()[0]).getValue() >= 8.174 * scale - 1e-6


# ------------------------------------------------------------ against PySCIPOpt

def test_mixed_products_agree_with_scip(env):
    ps = pytest.importorskip("pyscipopt")
    r = random.Random(7)
    for _ in range(4):
        nb, nc = 4, 3
        q = [[r.randint(-5, 5) for _ in range(nc)] for _ in range(nb)]
        lo = [r.randint(-3, 0) for _ in range(nc)]
        hi = [lo[k] + r.randint(1, 5) for k in range(nc)]
        w = [r.randint(-4, 4) for _ in range(nb)]
        cap = r.randint(2, 6)
        s = ps.Model()
        s.hideOutput()
        sb = [s.addVar(vtype="B") for _ in range(nb)]
        sc = [s.addVar(lb=lo[k], ub=hi[k]) for k in range(nc)]
        t = s.addVar(lb=None)
        s.addCons(ps.quicksum(sc) <= cap)
        s.addCons(t <= ps.quicksum(q[i][k] * sb[i] * sc[k] for i in range(nb) for k in range(nc))
                  + ps.quicksum(w[i] * sb[i] for i in range(nb)))
        s.setObjective(t, "maximize")
        s.optimize()
        with hp.Model(env=env) as m:
            b = [m.addVar(vtype=HVX.BINARY) for _ in range(nb)]
            c = [m.addVar(lo[k], hi[k]) for k in range(nc)]
            m.addConstr(hp.quicksum(c) <= cap)
            m.setObjective(hp.quicksum(q[i][k] * b[i] * c[k] for i in range(nb)
                                       for k in range(nc)) + hp.quicksum(
                w[i] * b[i] for i in range(nb)), HVX.MAXIMIZE)
            assert solved(m) == pytest.approx(s.getObjVal(), abs=1e-5)
            check_point(m, b + c, lambda v: sum(q[i][k] * v[i] * v[nb + k] for i in range(nb)
                                                for k in range(nc))
                        + sum(w[i] * v[i] for i in range(nb)))


# ------------------------------------------------------------ what stays refused

@pytest.mark.parametrize("build, needle", [
    pytest.param(lambda m, x, y, n: m.setObjective(x * y, HVX.MAXIMIZE),
                 "the product of x (continuous) and y (continuous)", id="objective"),
    pytest.param(lambda m, x, y, n: (m.addQConstr(x * y >= 1, "bilin"), m.setObjective(x)),
                 "the product of x (continuous) and y (continuous)", id="row"),
    pytest.param(lambda m, x, y, n: m.setObjective(n * x + x * x, HVX.MAXIMIZE),
                 "the product of x (continuous) and n (integer without finite bounds)",
                 id="unbounded-integer"),
    pytest.param(lambda m, x, y, n: (m.addQConstr(x * x + y * y == 2, "circle"),
                                     m.setObjective(x)),
                 "the square of x (continuous) in an equality", id="equality"),
])
def test_what_needs_spatial_branching_is_refused_naming_the_product(env, build, needle):
    with hp.Model(env=env) as m:
        x = m.addVar(-1, 2, name="x")
        y = m.addVar(0, 3, name="y")
        n = m.addVar(lb=-HVX.INFINITY, vtype=HVX.INTEGER, name="n")
        m.addVar(vtype=HVX.BINARY, name="b")
        build(m, x, y, n)
        with pytest.raises(hp.HalvexError) as info:
            m.optimize()
        assert info.value.errno == Q_NOT_PSD
        assert needle in info.value.message
        assert "binary" in info.value.message or "integer with finite bounds" in \
            info.value.message
