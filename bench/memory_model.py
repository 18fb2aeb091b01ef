"""Memory held by a model of 10**6 variables and 10**6 nonzeros (not a test).

    python bench/memory_model.py <interface> [n]     one interface, prints JSON
    python bench/memory_model.py                     every installed one, a table

The model: n variables in [0, 1] with cost 1, and n/10 covering rows, row i
summing variables 10i..10i+9 (n nonzeros).  Each interface builds it the
way its users would and hands it to the solver; the figure is the growth
of the resident set (current, not peak) while the model is held, in a fresh
process.  For halvexpy the steps are shown too: where the bytes go.
"""
import gc
import json
import os
import subprocess
import sys

INTERFACES = ["halvexpy", "halvexpy-named", "highspy", "poi", "linopy", "arrays"]


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


def halvexpy_model(n, named, steps):
    import halvexpy as hp
    env = hp.Env(params={"OutputFlag": 0})
    base = rss_mb()
    m = hp.Model("memory", env)
    x = m.addVars(n, ub=1.0, obj=1.0, name="x" if named else "")
    gc.collect()
    steps["addVars"] = rss_mb() - base
    m.update()
    gc.collect()
    steps["update (variables)"] = rss_mb() - base
    m.addConstrs(hp.quicksum(x[10 * i + k] for k in range(10)) >= 1 for i in range(n // 10))
    gc.collect()
    steps["addConstrs"] = rss_mb() - base
    m.update()
    gc.collect()
    steps["update (rows)"] = rss_mb() - base
    return m, x, env


def highspy_model(n, steps):
    import highspy
    h = highspy.Highs()
    h.silent()
    x = [h.addVariable(lb=0.0, ub=1.0, obj=1.0) for _ in range(n)]
    for i in range(n // 10):
        h.addConstr(h.qsum(x[10 * i:10 * i + 10]) >= 1)
    return h, x


def poi_model(n, steps):
    import pyoptinterface as poi
    from pyoptinterface import highs
    highs.autoload_library()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    x = [m.add_variable(lb=0.0, ub=1.0) for _ in range(n)]
    m.set_objective(poi.quicksum(x), poi.ObjectiveSense.Minimize)
    for i in range(n // 10):
        m.add_linear_constraint(poi.quicksum(x[10 * i:10 * i + 10]), poi.Geq, 1.0)
    return m, x


def linopy_model(n, steps):
    import linopy
    import numpy as np
    import pandas as pd
    import xarray as xr
    m = linopy.Model()
    idx = pd.RangeIndex(n, name="i")
    x = m.add_variables(lower=0, upper=1, coords=[idx], name="x")
    m.add_objective(x.sum())
    group = xr.DataArray(np.arange(n) // 10, coords=[idx], name="g")
    m.add_constraints(x.groupby(group).sum() >= 1, name="cover")
    return m, m.to_highspy()


def arrays_model(n, steps):
    import numpy as np
    return (np.ones(n), np.zeros(n), np.ones(n), np.arange(0, n + 1, 10, dtype=np.int32),
            np.arange(n, dtype=np.int32), np.ones(n))


def one(name, n):
    out = {"interface": name, "n": n}
    steps = {}
    builders = {"halvexpy": lambda: halvexpy_model(n, False, steps),
                "halvexpy-named": lambda: halvexpy_model(n, True, steps),
                "highspy": lambda: highspy_model(n, steps), "poi": lambda: poi_model(n, steps),
                "linopy": lambda: linopy_model(n, steps), "arrays": lambda: arrays_model(n, steps)}
    # The interface's own import is not the model's memory.
    for mod in {"halvexpy": ["halvexpy"], "halvexpy-named": ["halvexpy"], "highspy": ["highspy"],
                "poi": ["pyoptinterface.highs"], "linopy": ["linopy", "xarray", "pandas"],
                "arrays": ["numpy"]}[name]:
        try:
            __import__(mod)
        except ImportError as e:
            out["note"] = "not installed (%s)" % e
            return out
    if name == "poi":
        from pyoptinterface import highs
        highs.autoload_library()
    gc.collect()
    base = rss_mb()
    try:
        held = builders[name]()
    except Exception as e:  # a peer failing must not stop the run
        out["note"] = "failed: %s: %s" % (type(e).__name__, e)
        return out
    gc.collect()
    out["mb"] = rss_mb() - base
    if steps:
        out["steps"] = steps
    del held
    return out


def main():
    if len(sys.argv) > 1:
        n = int(sys.argv[2]) if len(sys.argv) > 2 else 10 ** 6
        print(json.dumps(one(sys.argv[1], n)))
        return
    for row in run():
        print(row)


def run(n=10 ** 6, interfaces=INTERFACES):
    rows = []
    for name in interfaces:
        p = subprocess.run([sys.executable, os.path.abspath(__file__), name, str(n)],
                           capture_output=True, text=True)
        lines = p.stdout.strip().splitlines()
        try:
            rows.append(json.loads(lines[-1]))
        except (IndexError, ValueError):
            rows.append({"interface": name, "note": "no output: " + p.stderr[-200:]})
    return rows


if __name__ == "__main__":
    main()
