"""Model-building workloads: the data each interface builds its model from.

Every generator is deterministic (fixed seeds), so all interfaces build the
same model.  SIZES gives three sizes per workload, each about ten times the
previous one in number of nonzeros.
"""
import math
import random

SIZES = {
    "fac": [(8, 8), (20, 16), (50, 24)],          # (G, F): grid size, facilities
    "lqcp": [50, 150, 450],                       # n: grid points per axis
    "pmedian": [30, 100, 300],                    # n: locations (n^2 binaries)
    "transport": [(100, 1000), (1000, 10000), (3000, 100000)],   # (suppliers, customers)
}


def fac(size):
    G, F = size
    return {"G": G, "F": F, "M": 2 * math.sqrt(2.0)}


def lqcp(n):
    m = n
    dx = 1.0 / n
    T = 1.58
    dt = T / n
    return {"n": n, "m": m, "dx": dx, "dt": dt, "h2": dx * dx, "a": 0.001,
            "yt": [0.5 * (1 - (j * dx) ** 2) for j in range(n + 1)]}


def pmedian(n):
    rng = random.Random(7)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    dist = {(i, j): math.hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1])
            for i in range(n) for j in range(n)}
    return {"n": n, "p": max(2, n // 10), "dist": dist}


def transport(size):
    S, D = size
    rng = random.Random(11)
    per_customer = 10
    arcs = {}
    for j in range(D):
        for i in rng.sample(range(S), min(per_customer, S)):
            arcs[(i, j)] = round(1 + 99 * rng.random(), 3)
    demand = [round(1 + 9 * rng.random(), 3) for _ in range(D)]
    total = sum(demand)
    supply = [round(1.5 * total / S, 3) for _ in range(S)]
    return {"S": S, "D": D, "arcs": arcs, "supply": supply, "demand": demand}


GENERATORS = {"fac": fac, "lqcp": lqcp, "pmedian": pmedian, "transport": transport}


def size_label(workload, size):
    if workload == "fac":
        return "G=%d,F=%d" % size
    if workload == "transport":
        return "S=%d,D=%d" % size
    return "n=%d" % size
