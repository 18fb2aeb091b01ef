"""Memory per cycle: resident-set growth over many build/solve/dispose cycles,
callback solves and environment cycles, in bytes per cycle.

Run with the project's venv after `make install`:  .venv/bin/python bench/memory.py [cycles]
Each workload runs in a fresh process, warms up for 300 cycles, then reports
the growth of VmRSS and of the number of objects the garbage collector
tracks.  A flat run shows a few bytes per cycle at most (page-sized noise).
"""
import subprocess
import sys

WORKER = r"""
import gc, sys, time
import halvexpy as hp
from halvexpy import HVX

def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024

env = hp.Env(params={"OutputFlag": 0})

def lp():
    m = hp.Model("c", env)
    x, y = m.addVar(ub=4, obj=-1), m.addVar(ub=3, obj=-2)
    m.addConstr(x + y <= 5)
    m.optimize()
    m.dispose()

def callback():
    m = hp.Model("k", env)
    x = m.addVars(8, vtype=HVX.BINARY, obj=range(3, 11))
    m.addConstr(x.prod({i: i + 2 for i in range(8)}) <= 15)
    m.ModelSense = HVX.MAXIMIZE
    m.optimize(lambda model, where: None)
    m.dispose()

def own_env():
    e = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("e", e)
    m.addVar()
    m.update()
    m.dispose()
    e.dispose()

fn, n = globals()[sys.argv[1]], int(sys.argv[2])
for _ in range(300):
    fn()
gc.collect()
r0, o0, t0 = rss(), len(gc.get_objects()), time.perf_counter()
for _ in range(n):
    fn()
gc.collect()
dt = time.perf_counter() - t0
print(f"{(rss() - r0) / n:.1f} {(len(gc.get_objects()) - o0) / n:.4f} {dt / n * 1e6:.0f}")
"""


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    print(f"{'workload':<22}{'cycles':>8}{'RSS B/cycle':>14}{'objects/cycle':>15}{'us/cycle':>10}")
    for name, n in (("lp", cycles), ("callback", cycles // 10), ("own_env", cycles)):
        out = subprocess.run([sys.executable, "-c", WORKER, name, str(n)], check=True,
                             capture_output=True, text=True).stdout.split()
        print(f"{name:<22}{n:>8}{float(out[0]):>14.1f}{float(out[1]):>15.4f}{out[2]:>10}")


if __name__ == "__main__":
    main()
