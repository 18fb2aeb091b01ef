"""linopy: array-based building, handed to HiGHS with to_highspy()."""
import numpy as np
import pandas as pd
import linopy

from . import Unsupported


def fac(d):
    raise Unsupported("HiGHS takes no quadratic constraints")


def lqcp(d):
    n, mm, dx, dt, h2, a, yt = d["n"], d["m"], d["dx"], d["dt"], d["h2"], d["a"], d["yt"]
    m = linopy.Model()
    I = pd.RangeIndex(mm + 1, name="i")
    J = pd.RangeIndex(n + 1, name="j")
    U = pd.RangeIndex(1, mm + 1, name="i")
    y = m.add_variables(lower=0, upper=1, coords=[I, J], name="y")
    u = m.add_variables(lower=-1, upper=1, coords=[U], name="u")
    w = np.full(n + 1, 2.0)
    w[0] = w[n] = 1.0
    yl = y.sel(i=mm)
    ytv = np.array(yt)
    obj = (0.25 * dx * w * (yl * yl - 2 * ytv * yl)).sum()
    wu = np.full(mm, 2.0)
    wu[-1] = 1.0
    # The constant 0.25*dx*sum(w*yt^2) is left out: linopy takes no objective constant.
    obj = obj + (0.25 * a * dt * wu * (u * u)).sum()
    m.add_objective(obj)
    yi = y.isel(i=slice(0, mm), j=slice(1, n)).assign_coords(i=range(mm), j=range(1, n))
    def sh(di, dj):
        return y.isel(i=slice(di, mm + di), j=slice(1 + dj, n + dj)).assign_coords(i=range(mm), j=range(1, n))
    lhs = (sh(1, 0) - yi) * (1 / dt) - 0.5 * (sh(0, -1) - 2 * yi + sh(0, 1) + sh(1, -1) - 2 * sh(1, 0)
                                              + sh(1, 1)) * (1 / h2)
    m.add_constraints(lhs == 0, name="pde")
    m.add_constraints(y.sel(i=0) == 0, name="init")
    yr = y.isel(i=slice(1, mm + 1))
    m.add_constraints(yr.sel(j=2) - 4 * yr.sel(j=1) + 3 * yr.sel(j=0) == 0, name="left")
    c = 1 / (2 * dx)
    m.add_constraints(c * yr.sel(j=n - 2) - 4 * c * yr.sel(j=n - 1) + (3 * c + 1) * yr.sel(j=n) - u == 0,
                      name="right")
    return m.to_highspy()


def pmedian(d):
    n, p, dist = d["n"], d["p"], d["dist"]
    m = linopy.Model()
    N1 = pd.RangeIndex(n, name="i")
    N2 = pd.RangeIndex(n, name="j")
    x = m.add_variables(binary=True, coords=[N1, N2], name="x")
    y = m.add_variables(binary=True, coords=[N2], name="y")
    import xarray as xr
    D = xr.DataArray(np.array([[dist[i, j] for j in range(n)] for i in range(n)]), coords=[N1, N2])
    m.add_objective((D * x).sum())
    m.add_constraints(x.sum("j") == 1, name="assign")
    m.add_constraints(x - y <= 0, name="open")
    m.add_constraints(y.sum() == p, name="count")
    return m.to_highspy()


def transport(d):
    arcs, supply, demand = d["arcs"], d["supply"], d["demand"]
    m = linopy.Model()
    keys = list(arcs.keys())
    A = pd.RangeIndex(len(keys), name="a")
    x = m.add_variables(lower=0, coords=[A], name="x")
    cost = np.array([arcs[k] for k in keys])
    src = np.array([k[0] for k in keys])
    dst = np.array([k[1] for k in keys])
    m.add_objective((cost * x).sum())
    import xarray as xr
    m.add_constraints(x.groupby(xr.DataArray(src, coords=[A], name="s")).sum() <= np.array(supply),
                      name="supply")
    m.add_constraints(x.groupby(xr.DataArray(dst, coords=[A], name="dd")).sum() >= np.array(demand),
                      name="demand")
    return m.to_highspy()
