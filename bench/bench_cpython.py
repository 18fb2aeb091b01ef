"""What each private interpreter part buys (not tests: nothing asserts).

The module is built once per variant into a folder of its own: the default
build, one build with each switch of src/cpython/cpython.h forced off, and
one with all of them off.  Each read below then runs in a fresh process per
variant, the variants taking turns in a new order each round (the machine
is shared and noisy), and the best time of each is reported beside its ratio
to the default build.  `--baseline DIR` adds a module installed elsewhere (for
example the build before a change) as one more variant.

Run: .venv/bin/python bench/bench_cpython.py [--rounds R] [--only NAME ...]
     [--baseline DIR] [--skip-build]
"""
import argparse
import json
import os
import random
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
OUT = os.path.join(ROOT, "build", "bench-cpython")
SWITCHES = ["INLINE_VALUES", "KNOWN_HASH", "DICT_NEXT", "TRACEBACK", "TYPE_LOOKUP",
            "QUIET_GETATTR", "DICT_FILL"]
VARIANTS = {"default": []} | {"no " + s.lower(): [s] for s in SWITCHES} | {"all off": SWITCHES}

# One process per variant and round: prints {read: seconds}.
WORKLOAD = r"""
import json, time
import halvexpy as hp

def best(fn, rep=3):
    t = []
    for _ in range(rep):
        s = time.perf_counter(); fn(); t.append(time.perf_counter() - s)
    return min(t)

out = {}
env = hp.Env(params={"OutputFlag": 0})
m = hp.Model("b", env)
n = 10 ** 5

def build():
    mm = hp.Model("h", env)
    mm.addVars(n, ub=1.0)
    mm.update()
    vs = mm.getVars()
    mm.dispose()
    return vs

out["addVars + update + getVars, 10**5 handles"] = best(build)

def grid():
    mm = hp.Model("g", env)
    mm.addVars(range(1000), range(1000), name="x")
    mm.dispose()

out["addVars over a 1000 x 1000 grid of keys, named"] = best(grid)
x = m.addVars(1000, 1000, ub=1.0, obj=1.0)
m.optimize()
vs = list(x.values())
out["getAttr X of a list, 10**6"] = best(lambda: m.getAttr("X", vs))
out["getAttr X of a tupledict, 10**6"] = best(lambda: m.getAttr("X", x))
few = vs[:10 ** 5]
def loop_x():
    for v in few:
        v.X
out["v.X, per read"] = best(loop_x) / len(few)
one = vs[:1]
def small_getattr():
    for _ in range(10 ** 4):
        m.getAttr("X", one)
out["getAttr X of one variable, per call"] = best(small_getattr) / 1e4
def private_sets():
    for v in few:
        v._mark = 1
out["v._mark = 1, per write"] = best(private_sets) / len(few)
out["tupledict.sum of a row, 10**3 rows"] = best(lambda: [x.sum(i, "*") for i in range(1000)])
print(json.dumps(out))
"""


def build(name, off):
    target = os.path.join(OUT, name.replace(" ", "_"))
    args = " ".join(f"-DHALVEXPY_CPYTHON_{s}={'OFF' if s in off else 'ON'}" for s in SWITCHES)
    env = dict(os.environ, SKBUILD_BUILD_DIR=os.path.join(OUT, "build"), CMAKE_ARGS=args)
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation",
                    "--no-deps", "--upgrade", "--target", target, ROOT], check=True, env=env)
    return target


def run(path):
    env = dict(os.environ, PYTHONPATH=path)
    p = subprocess.run([sys.executable, "-c", WORKLOAD], capture_output=True, text=True,
                       env=env, check=True)
    return json.loads(p.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", nargs="*", help="variants to run (default: all)")
    ap.add_argument("--baseline", help="folder of another build of the module")
    ap.add_argument("--skip-build", action="store_true", help="use the variants built last")
    args = ap.parse_args()
    names = [n for n in VARIANTS if not args.only or n in args.only or n == "default"]
    paths = {}
    for n in names:
        paths[n] = (os.path.join(OUT, n.replace(" ", "_")) if args.skip_build
                    else build(n, VARIANTS[n]))
    if args.baseline:
        paths["baseline"] = os.path.abspath(args.baseline)
    results = {n: {} for n in paths}
    for _ in range(args.rounds):
        order = list(paths.items())
        random.shuffle(order)   # no variant always runs first or after another
        for n, p in order:
            for read, t in run(p).items():
                results[n][read] = min(t, results[n].get(read, float("inf")))
    reads = list(results["default"])
    print("| read | " + " | ".join(paths) + " |")
    print("|---|" + "---|" * len(paths))
    for read in reads:
        base = results["default"][read]
        cells = []
        for n in paths:
            t = results[n][read]
            unit = f"{t * 1e9:.0f} ns" if t < 1e-4 else f"{t * 1e3:.1f} ms"
            cells.append(unit if n == "default" else f"{unit} ({t / base:.2f})")
        print(f"| {read} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
