"""Micro-benchmarks of the building paths (not tests: nothing asserts).

Targets: addVars of 10**6 variables with subscripted names under 1 s, and
addConstrs of 10**5 rows of 10 terms each from a generator expression under
1 s (the generator's own expression building included).  The other lines
show the one-at-a-time paths and the transport model built the idiomatic way
for comparison.  Last, the memory of a model of 10**6 variables and 10**6
nonzeros, built either way in a fresh process (target: under 250 MB).

Run: .venv/bin/python bench/bench_building.py
"""
import gc
import subprocess
import sys
import time

import halvexpy as hp
from timing import best, print_rows


def timed_on_fresh_model(env, build, repeat=3):
    """Best time of build(model) on a new model; the model's set-up is not timed."""
    times = []
    for _ in range(repeat):
        m = hp.Model("bench", env)
        m.update()
        gc.collect()
        t0 = time.perf_counter()
        build(m)
        times.append(time.perf_counter() - t0)
        m.dispose()
    return min(times)


def main():
    env = hp.Env(params={"OutputFlag": 0})
    rows = []

    # For scale: plain CPython work of the same size on this machine.
    pairs = [(i, j) for i in range(1000) for j in range(1000)]
    rows.append(("(scale) dict.fromkeys of 10**6 pairs", best(lambda: dict.fromkeys(pairs), 3),
                 None))
    del pairs

    rows.append(("addVars 1000 x 1000, named", timed_on_fresh_model(
        env, lambda m: m.addVars(1000, 1000, name="x")), 1.0))
    rows.append(("addVars 10**6, one index set, named", timed_on_fresh_model(
        env, lambda m: m.addVars(10 ** 6, lb=-1.0, name="y")), 1.0))

    def constrs(m):
        x = m.addVars(10 ** 5, 10, name="x")
        t0 = time.perf_counter()
        m.addConstrs((hp.quicksum(x[i, j] for j in range(10)) <= 1 for i in range(10 ** 5)),
                     name="c")
        return time.perf_counter() - t0

    def best_constrs(repeat=3):
        times = []
        for _ in range(repeat):
            m = hp.Model("bench", env)
            gc.collect()
            times.append(constrs(m))
            m.dispose()
        return min(times)

    rows.append(("addConstrs 10**5 rows x 10 terms, named", best_constrs(), 1.0))

    def generator_only():
        m = hp.Model("bench", env)
        x = m.addVars(10 ** 5, 10)
        gc.collect()
        t0 = time.perf_counter()
        for _ in (hp.quicksum(x[i, j] for j in range(10)) <= 1 for i in range(10 ** 5)):
            pass
        t = time.perf_counter() - t0
        m.dispose()
        return t
    rows.append(("  of which the generator alone", min(generator_only() for _ in range(3)),
                 None))

    def one_at_a_time(m):
        xs = [m.addVar() for _ in range(10 ** 5)]
        for i in range(0, 10 ** 5 - 10, 10):
            m.addLConstr(hp.LinExpr([1.0] * 10, xs[i:i + 10]), "<", 1.0)
    rows.append(("addVar 10**5 + addLConstr 10**4 x 10 terms", timed_on_fresh_model(
        env, one_at_a_time), None))

    def transport(m):
        n = 1000
        x = m.addVars(n, n, name="x")
        m.addConstrs((x.sum(i, "*") <= 10 for i in range(n)), name="s")
        m.addConstrs((x.sum("*", j) >= 1 for j in range(n)), name="d")
        m.setObjective(x.prod({(i, j): 1.0 + (i * 7 + j) % 100 for i in range(n) for j in range(n)}))
        m.update()
    rows.append(("transport 10**6 arcs: addVars, addConstrs by sum, prod, update",
                 timed_on_fresh_model(env, transport, 3), None))

    env.dispose()
    print_rows(rows, "%8.3f")
    memory()


# Each model is built in a fresh process; the figure is the growth of its
# peak resident set over the import of halvexpy (and of NumPy/SciPy for the
# matrix path), model and data together.
MEMORY_MODELS = [
    ("10**6 variables (addVars), 10**6 nonzeros (addConstrs)", 250, """
x = m.addVars(10 ** 6)
m.addConstrs((x[i] + x[i + 1] <= 1 for i in range(0, 10 ** 6, 2)))
"""),
    ("10**6 variables (addMVar), 10**6 nonzeros (addMConstr)", 250, """
A = sp.csr_matrix((np.ones(10 ** 6), np.arange(10 ** 6), np.arange(0, 10 ** 6 + 1, 2)),
                  shape=(5 * 10 ** 5, 10 ** 6))
x = m.addMVar(10 ** 6)
m.addMConstr(A, x, "<", np.ones(5 * 10 ** 5))
"""),
]

MEMORY_SCRIPT = """
import halvexpy as hp
import numpy as np, scipy.sparse as sp
def peak():  # VmHWM: unlike ru_maxrss, not carried over from the parent across exec
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM")) / 1024.0
env = hp.Env(params={"OutputFlag": 0})
before = peak()
m = hp.Model(env=env)
%s
m.update()
print(peak() - before)
"""


def memory():
    rows = []
    for name, target, build in MEMORY_MODELS:
        p = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT % build], capture_output=True,
                           text=True)
        if p.returncode:
            print("%s: failed: %s" % (name, p.stderr.strip().splitlines()[-1:]))
            continue
        rows.append((name, float(p.stdout.split()[-1]), target))
    if rows:
        print_rows(rows, "%8.0f", unit=lambda name: "MB")

if __name__ == "__main__":
    main()
