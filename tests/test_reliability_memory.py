"""Memory stays flat over many build/solve/dispose cycles and callback
solves: freed models, environments and callback data leave nothing behind.
The exact figures per cycle are measured by bench/memory.py."""
import gc

import pytest

import halvexpy as hp
from halvexpy import HVX

pytestmark = pytest.mark.slow

# Far above the noise of a flat run (tens of KB), far below what a few
# hundred bytes per cycle add up to (4 to 6 MB before the registry was bounded).
GROWTH_LIMIT = 2 << 20


def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    pytest.skip("no /proc/self/status")


def small_lp(env):
    m = hp.Model("c", env)
    x, y = m.addVar(ub=4, obj=-1), m.addVar(ub=3, obj=-2)
    m.addConstr(x + y <= 5)
    m.optimize()
    assert m.Status == HVX.OPTIMAL
    m.dispose()


def small_mip_with_callback(env):
    m = hp.Model("k", env)
    x = m.addVars(8, vtype=HVX.BINARY, obj=[3, 4, 5, 6, 7, 8, 9, 10])
    m.addConstr(x.prod({i: i + 2 for i in range(8)}) <= 15)
    m.ModelSense = HVX.MAXIMIZE
    calls = []
    m.optimize(lambda model, where: calls.append(where))
    assert m.Status == HVX.OPTIMAL and calls
    m.dispose()


def own_env(_env):
    e = hp.Env(params={"OutputFlag": 0})
    m = hp.Model("e", e)
    m.addVar()
    m.update()
    m.dispose()
    e.dispose()


def disposed_in_its_callback(env):
    # The library model cannot go while it is being solved; it must go once
    # the solve is over.
    m = hp.Model("d", env)
    m.addVars(2000, vtype=HVX.BINARY, obj=1.0)
    m.addVar(vtype=HVX.INTEGER, ub=3, obj=-1)
    disposed = []

    def dispose(model, where):
        if not disposed:
            disposed.append(where)
            model.dispose()
    m.optimize(dispose)
    assert disposed


@pytest.mark.parametrize("cycle, count", [
    pytest.param(small_lp, 10_000, id="build-solve-dispose"),
    pytest.param(disposed_in_its_callback, 300, id="dispose-in-callback"),
    pytest.param(small_mip_with_callback, 1_000, id="callback-solves"),
    pytest.param(own_env, 10_000, id="env-per-cycle"),
])
def test_memory_flat_over_cycles(env, cycle, count):
    for _ in range(300):
        cycle(env)
    gc.collect()
    before, objects_before = rss(), len(gc.get_objects())
    for _ in range(count):
        cycle(env)
    gc.collect()
    assert rss() - before < GROWTH_LIMIT
    assert len(gc.get_objects()) - objects_before < 1000
