"""A multi-scenario LP solved in one run (each scenario warm-started from the
one before on the kept HiGHS instance) against the same scenarios solved one
by one as single-scenario models, cold.  Each scenario moves ten right sides
of inequality rows by up to 1%.

    python bench/bench_scenarios.py [instance.mps ...]
"""
import os
import random
import sys
import time

import halvexpy as hp

HERE = os.path.dirname(os.path.abspath(__file__))
INSTANCES = os.path.join(HERE, "..", "..", "..", "shared", "data", "instances")
SCENARIOS = 8


def with_scenarios(path, env):
    m = hp.read(path, env)
    rows = [c for c in m.getConstrs() if c.Sense != "=" and c.RHS != 0][:60]
    rnd = random.Random(1)
    m.NumScenarios = SCENARIOS
    for k in range(SCENARIOS):
        m.Params.ScenarioNumber = k
        for c in rnd.sample(rows, min(10, len(rows))):
            c.ScenNRHS = c.RHS * (1 + 0.01 * rnd.random())
    m.update()
    return m


def main(paths):
    env = hp.Env(params={"OutputFlag": 0, "Threads": 1})
    print("| instance | one run: iterations | one run: s | one by one: iterations | one by one: s | time ratio |")
    print("|---|---:|---:|---:|---:|---:|")
    for path in paths:
        m = with_scenarios(path, env)
        t = time.perf_counter()
        m.optimize()
        run_t, run_it = time.perf_counter() - t, m.IterCount
        sep_t, sep_it = 0.0, 0.0
        for k in [None] + list(range(SCENARIOS)):
            if k is None:
                s = hp.read(path, env)
            else:
                m.Params.ScenarioNumber = k
                s = m.singleScenarioModel()
            t = time.perf_counter()
            s.optimize()
            sep_t += time.perf_counter() - t
            sep_it += s.IterCount
        print(f"| {os.path.basename(path)} | {run_it:.0f} | {run_t:.3f} | {sep_it:.0f} | "
              f"{sep_t:.3f} | {sep_t / run_t:.1f} |")


if __name__ == "__main__":
    main(sys.argv[1:] or [os.path.join(INSTANCES, n) for n in ("25fv47.mps", "80bau3b.mps", "greenbea.mps")])
