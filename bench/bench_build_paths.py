"""The matrix path and the idiomatic path against their peers (not tests:
nothing asserts).

Each (case, size) runs in fresh processes, the cases interleaved, each
process building the model a few times (the first build pays for warming
up); the figure is the best build, reported as ratios since the machine is
shared: the ratio of the best builds, and the median over the rounds of the
ratio within a round (the two cases measured moments apart).  The data
(arrays, cost tables) are made before the clock starts.

- matrix LP, 10**5 rows x 10**5 columns, 10**6 nonzeros: halvexpy
  addMVar(obj=c) + addMConstr(A, x, ">", b) + update(), and
  addMVar + addConstr(A @ x >= b) + setObjective(c @ x) + update(), against
  HiGHS taking the CSR arrays in one passModel call and highspy's own
  addVars/addRows from the same arrays.  The "handles" lines time the same
  halvexpy calls over a matrix without entries: handle making and bounds only.
- dense transport, n x n arcs (n = 1000 and 2000): addVars(range(n),
  range(n)), addConstrs by x.sum(i, '*') and x.sum('*', j), objective by
  x.prod(cost), update(), against linopy's whole-array build handed to HiGHS
  (to_highspy()).  "dense-vars" is the addVars call alone with update(),
  "dense-keys" the key tuples and a dict over them in plain CPython: the
  floors a tupledict of per-element handles sets.
- sparse transport (bench/workloads.py, its three sizes): halvexpy's and
  linopy's builds of bench/impl.

Run: .venv/bin/python bench/bench_build_paths.py [--repeat N] [--only NAME]
     [--base DIR]   (DIR: an earlier build, `pip install --target DIR`, measured
                     beside this one in the same rounds)
"""
import argparse
import os
import subprocess
import sys

from timing import build_times
from workloads import highs_pass_model, random_lp

HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- the cases

def lp_data(size, empty=False):
    """The matrix LP of `size` rows and columns; with `empty`, its matrix
    without entries (the same shape, cost and right-hand side)."""
    import scipy.sparse as sp
    A, c, b = random_lp(size, size)
    if empty:
        A = sp.csr_matrix(A.shape)
    return A, c, b


def hvx_env():
    import halvexpy as hp
    return hp, hp.Env(params={"OutputFlag": 0})


def case_mconstr(size, empty=False):
    hp, env = hvx_env()
    A, c, b = lp_data(size, empty)

    def build():
        m = hp.Model(env=env)
        x = m.addMVar(A.shape[1], ub=10.0, obj=c)
        m.addMConstr(A, x, ">", b)
        m.update()
        return m
    return build


def case_matmul(size, empty=False):
    hp, env = hvx_env()
    A, c, b = lp_data(size, empty)

    def build():
        m = hp.Model(env=env)
        x = m.addMVar(A.shape[1], ub=10.0)
        m.addConstr(A @ x >= b)
        m.setObjective(c @ x)
        m.update()
        return m
    return build


def case_passmodel(size):
    return highs_pass_model(*lp_data(size))


def case_highspy_arrays(size):
    import numpy as np
    import highspy
    A, c, b = lp_data(size)
    n, m = A.shape[1], A.shape[0]
    lower, upper = np.zeros(n), np.full(n, 10.0)
    rupper = np.full(m, highspy.kHighsInf)

    def build():
        h = highspy.Highs()
        h.silent()
        h.addVars(n, lower, upper)
        h.changeColsCost(n, np.arange(n, dtype=np.int32), c)
        h.addRows(m, b, rupper, A.nnz, A.indptr, A.indices, A.data)
        return h
    return build


def transport_cost(n):
    return [[1.0 + (i * 7 + j) % 100 for j in range(n)] for i in range(n)]


def case_dense_hvx(n):
    hp, env = hvx_env()
    table = transport_cost(n)
    cost = {(i, j): table[i][j] for i in range(n) for j in range(n)}
    del table

    def build():
        m = hp.Model(env=env)
        x = m.addVars(range(n), range(n), name="x")
        m.addConstrs((x.sum(i, "*") <= 10 for i in range(n)), name="s")
        m.addConstrs((x.sum("*", j) >= 1 for j in range(n)), name="d")
        m.setObjective(x.prod(cost))
        m.update()
        return m
    return build


def case_dense_vars(n):
    """The floor the data model sets: the family alone (keys, the tupledict
    of handles, the named columns), no rows and no objective."""
    hp, env = hvx_env()

    def build():
        m = hp.Model(env=env)
        m.addVars(range(n), range(n), name="x")
        m.update()
        return m
    return build


def case_dense_keys(n):
    """Below that: the key tuples and a dict over them, in plain CPython."""
    import itertools

    def build():
        return dict.fromkeys(itertools.product(range(n), range(n)))
    return build


def case_dense_linopy(n):
    import numpy as np
    import pandas as pd
    import xarray as xr
    import linopy
    I = pd.RangeIndex(n, name="i")
    J = pd.RangeIndex(n, name="j")
    cost = xr.DataArray(np.array(transport_cost(n)), coords=[I, J])

    def build():
        m = linopy.Model()
        x = m.add_variables(lower=0, coords=[I, J], name="x")
        m.add_constraints(x.sum("j") <= 10, name="s")
        m.add_constraints(x.sum("i") >= 1, name="d")
        m.add_objective((cost * x).sum())
        return m.to_highspy()
    return build


def case_sparse_hvx(size):
    sys.path.insert(0, HERE)
    import workloads
    from impl import halvexpy_impl
    d = workloads.transport(size)
    return lambda: halvexpy_impl.transport(d)


def case_sparse_linopy(size):
    sys.path.insert(0, HERE)
    import workloads
    from impl import linopy_impl
    d = workloads.transport(size)
    return lambda: linopy_impl.transport(d)


# ------------------------------------------ capacitated facility location

def cfl_data(size):
    """Facility costs, capacities, demands and assignment costs of `size` =
    (facilities, customers); fixed seed."""
    import numpy as np
    nf, nc = size
    rng = np.random.default_rng(7)
    demand = rng.integers(5, 36, nc).astype(float)
    cap = rng.integers(10 * nc // nf * 2, 10 * nc // nf * 6, nf).astype(float)
    fixed = rng.integers(500, 1500, nf).astype(float)
    cost = rng.uniform(1.0, 100.0, (nf, nc))
    return fixed, cap, demand, cost


def case_cfl_hvx(size):
    """The model as a user writes it: addVars families, addConstrs over
    generators with names, the link rows x[i, j] <= y[i] one by one."""
    hp, env = hvx_env()
    fixed, cap, demand, cost = cfl_data(size)
    nf, nc = size
    F, C = range(nf), range(nc)
    fixed, cap, demand = fixed.tolist(), cap.tolist(), demand.tolist()
    c = {(i, j): float(cost[i, j]) for i in F for j in C}

    def build():
        m = hp.Model(env=env)
        y = m.addVars(F, vtype=hp.HVX.BINARY, obj=fixed, name="y")
        x = m.addVars(F, C, ub=1.0, obj=c, name="x")
        m.addConstrs((x.sum("*", j) == 1 for j in C), name="demand")
        m.addConstrs((hp.quicksum(demand[j] * x[i, j] for j in C) <= cap[i] * y[i] for i in F),
                     name="capacity")
        m.addConstrs((x[i, j] <= y[i] for i in F for j in C), name="link")
        m.update()
        return m
    return build


def case_cfl_linopy(size):
    import numpy as np
    import pandas as pd
    import xarray as xr
    import linopy
    fixed, cap, demand, cost = cfl_data(size)
    nf, nc = size
    I = pd.RangeIndex(nf, name="i")
    J = pd.RangeIndex(nc, name="j")
    fixed, cap = xr.DataArray(fixed, coords=[I]), xr.DataArray(cap, coords=[I])
    demand, cost = xr.DataArray(demand, coords=[J]), xr.DataArray(cost, coords=[I, J])

    def build():
        m = linopy.Model()
        y = m.add_variables(coords=[I], name="y", binary=True)
        x = m.add_variables(lower=0, upper=1, coords=[I, J], name="x")
        m.add_constraints(x.sum("i") == 1, name="demand")
        m.add_constraints((demand * x).sum("j") - cap * y <= 0, name="capacity")
        m.add_constraints(x - y <= 0, name="link")
        m.add_objective((fixed * y).sum() + (cost * x).sum())
        return m.to_highspy()
    return build


def link_case(form):
    """The 10**5 link rows x[i, j] <= y[i] alone, in each way of writing
    them; the columns are made before the clock starts."""
    def case(size):
        hp, env = hvx_env()
        nf, nc = size
        F, C = range(nf), range(nc)
        m_box = []

        def build():
            m = hp.Model(env=env)
            if form == "matrix":
                Y = m.addMVar(nf, vtype=hp.HVX.BINARY)
                X = m.addMVar((nf, nc), ub=1.0)
                m.addConstr(X <= Y[:, None])
            else:
                y = m.addVars(F, vtype=hp.HVX.BINARY, name="y")
                x = m.addVars(F, C, ub=1.0, name="x")
                if form == "named":
                    m.addConstrs((x[i, j] <= y[i] for i in F for j in C), name="link")
                elif form == "unnamed":
                    m.addConstrs(x[i, j] <= y[i] for i in F for j in C)
                elif form == "loop":
                    for i in F:
                        yi = y[i]
                        for j in C:
                            m.addConstr(x[i, j] <= yi)
                elif form == "lconstr":
                    LE = hp.HVX.LESS_EQUAL
                    for i in F:
                        yi = y[i]
                        for j in C:
                            m.addLConstr(x[i, j] - yi, LE, 0.0)
            m.update()
            return m
        return build
    return case


def case_link_cols(size):
    """Only the columns of the link cases: what every form pays before its rows."""
    hp, env = hvx_env()
    nf, nc = size

    def build():
        m = hp.Model(env=env)
        m.addVars(range(nf), vtype=hp.HVX.BINARY, name="y")
        m.addVars(range(nf), range(nc), ub=1.0, name="x")
        m.update()
        return m
    return build


def case_link_mcols(size):
    hp, env = hvx_env()
    nf, nc = size

    def build():
        m = hp.Model(env=env)
        m.addMVar(nf, vtype=hp.HVX.BINARY)
        m.addMVar((nf, nc), ub=1.0)
        m.update()
        return m
    return build


def link_csr(nf, nc):
    """The link rows x[i, j] - y[i] <= 0 as CSR arrays over the columns y, then x."""
    import numpy as np
    nrow = nf * nc
    start = np.arange(0, 2 * nrow + 1, 2, dtype=np.int32)
    index = np.empty(2 * nrow, dtype=np.int32)
    index[0::2] = nf + np.arange(nrow, dtype=np.int32)
    index[1::2] = np.repeat(np.arange(nf, dtype=np.int32), nc)
    value = np.tile(np.array([1.0, -1.0]), nrow)
    return start, index, value


def case_link_mconstr(size):
    """The columns in one call (all continuous) and the rows from ready CSR arrays
    by addMConstr: the library's add and one Constr handle per row, with no
    expression made; the floor of every form that returns handles."""
    import numpy as np
    import scipy.sparse as sp
    hp, env = hvx_env()
    nf, nc = size
    nrow = nf * nc
    start, index, value = link_csr(nf, nc)
    A = sp.csr_matrix((value, index, start), shape=(nrow, nf + nrow))
    rhs = np.zeros(nrow)

    def build():
        m = hp.Model(env=env)
        v = m.addMVar(nf + nrow, ub=1.0)
        m.addMConstr(A, v, "<", rhs)
        m.update()
        return m
    return build


def case_link_highspy(size):
    """highspy's addVars + addRows of the same rows as CSR arrays."""
    import numpy as np
    import highspy
    nf, nc = size
    n, nrow = nf + nf * nc, nf * nc
    lower, upper = np.zeros(n), np.ones(n)
    start, index, value = link_csr(nf, nc)
    rlo, rhi = np.full(nrow, -highspy.kHighsInf), np.zeros(nrow)

    def build():
        h = highspy.Highs()
        h.silent()
        h.addVars(n, lower, upper)
        h.addRows(nrow, rlo, rhi, 2 * nrow, start, index, value)
        return h
    return build


CASES = {
    "mconstr": case_mconstr,
    "mconstr-handles": lambda s: case_mconstr(s, empty=True),
    "matmul": case_matmul,
    "matmul-handles": lambda s: case_matmul(s, empty=True),
    "passModel": case_passmodel,
    "highspy-arrays": case_highspy_arrays,
    "dense-hvx": case_dense_hvx,
    "dense-linopy": case_dense_linopy,
    "dense-vars": case_dense_vars,
    "dense-keys": case_dense_keys,
    "sparse-hvx": case_sparse_hvx,
    "sparse-linopy": case_sparse_linopy,
    "cfl-hvx": case_cfl_hvx,
    "cfl-linopy": case_cfl_linopy,
    "link-named": link_case("named"),
    "link-unnamed": link_case("unnamed"),
    "link-loop": link_case("loop"),
    "link-lconstr": link_case("lconstr"),
    "link-matrix": link_case("matrix"),
    "link-cols": case_link_cols,
    "link-mcols": case_link_mcols,
    "link-mconstr": case_link_mconstr,
    "link-highspy": case_link_highspy,
}


def run_one(name, size, inner):
    """In the child: the best of `inner` builds, each model dropped before the next."""
    print(min(build_times(CASES[name](size), inner)))


# ---------------------------------------------------------------- the driver

GROUPS = [
    ("matrix LP 1e5 x 1e5, 1e6 nonzeros", 10 ** 5, "passModel",
     ["mconstr", "matmul", "highspy-arrays", "mconstr-handles", "matmul-handles"]),
    ("dense transport 1e6 arcs", 1000, "dense-linopy", ["dense-hvx", "dense-vars", "dense-keys"]),
    ("dense transport 4e6 arcs", 2000, "dense-linopy", ["dense-hvx", "dense-vars", "dense-keys"]),
    ("sparse transport 100 x 1000", (100, 1000), "sparse-linopy", ["sparse-hvx"]),
    ("sparse transport 1000 x 1e4", (1000, 10000), "sparse-linopy", ["sparse-hvx"]),
    ("sparse transport 3000 x 1e5", (3000, 100000), "sparse-linopy", ["sparse-hvx"]),
    ("facility location 100 x 1000", (100, 1000), "cfl-linopy", ["cfl-hvx"]),
    ("link rows 100 x 1000", (100, 1000), "link-highspy",
     ["link-matrix", "link-mcols", "link-mconstr", "link-named", "link-unnamed", "link-loop", "link-lconstr",
      "link-cols"]),
]


BASE = None   # --base: a folder holding another build of halvexpy
# The cases that also run on that build, beside this one.
BASE_CASES = {"mconstr", "matmul", "dense-hvx", "dense-vars", "sparse-hvx", "cfl-hvx",
              "link-matrix", "link-mcols", "link-mconstr", "link-named", "link-loop",
              "link-lconstr"}


def measure(name, size, inner):
    """Best build of case `name` in a fresh process; a name ending in
    "@base" runs the case on the build in the --base folder."""
    env = None
    if name.endswith("@base"):
        name = name[:-len("@base")]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [BASE] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    p = subprocess.run([sys.executable, __file__, "--child", name, repr(size), str(inner)],
                       capture_output=True, text=True, env=env)
    if p.returncode:
        tail = p.stderr.strip().splitlines()[-1:] or ["exit %d" % p.returncode]
        print("  %s failed: %s" % (name, tail[0]))
        return None
    return float(p.stdout.split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child", nargs=3)
    ap.add_argument("--repeat", type=int, default=3, help="fresh processes per case")
    ap.add_argument("--inner", type=int, default=3, help="builds per process")
    ap.add_argument("--only", default="")
    ap.add_argument("--base", default="",
                    help="folder with another halvexpy build (pip install --target): its "
                         "cases run beside the current ones, as NAME@base")
    args = ap.parse_args()
    if args.child:
        import ast
        run_one(args.child[0], ast.literal_eval(args.child[1]), int(args.child[2]))
        return
    for title, size, ref, others in GROUPS:
        if args.only and args.only not in title:
            continue
        names = [ref] + others
        if args.base:
            global BASE
            BASE = os.path.abspath(args.base)
            names += [k + "@base" for k in others if k in BASE_CASES]
        got = {k: [] for k in names}
        for _ in range(args.repeat):
            for k in names:     # interleaved, so that load changes hit every case alike
                got[k].append(measure(k, size, args.inner))
        print(title)
        report(got, ref, names)
        sys.stdout.flush()


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return (xs[n // 2] + xs[(n - 1) // 2]) / 2 if n else None


def round_ratios(got, k, ref):
    """k over ref within each round (the two measured moments apart)."""
    return [a / b for a, b in zip(got[k], got[ref]) if a is not None and b is not None]


def report(got, ref, names):
    """Per case: the best build, its ratio to the reference's best, and the
    median over the rounds of the ratio within a round; for the matrix LP
    also the ratios to highspy's array calls."""
    best = {k: min(t for t in got[k] if t is not None) for k in names
            if any(t is not None for t in got[k])}
    second = "highspy-arrays" if "highspy-arrays" in best else None
    for k in names:
        if k not in best:
            continue
        line = "  %-16s %8.1f ms" % (k, 1000 * best[k])
        for r in (ref, second):
            if r and k != r and r in best:
                line += "  %.2fx %s (rounds: median %.2fx)" % (
                    best[k] / best[r], r, median(round_ratios(got, k, r)))
        print(line)


if __name__ == "__main__":
    main()
