"""The 0/1 knapsack that the callback tests solve, and its optimum."""
import random

import halvexpy as hp
from halvexpy import HVX


def knapsack(env, n=40, seed=7):
    """A 0/1 knapsack whose search reports several incumbents; the model
    keeps its variables, weights and values as plain instance attributes."""
    rng = random.Random(seed)
    weights = [rng.randint(10, 60) for _ in range(n)]
    values = [w + rng.randint(-5, 5) for w in weights]
    m = hp.Model("knap", env=env)
    x = [m.addVar(vtype=HVX.BINARY, obj=v) for v in values]
    m.addConstr(hp.quicksum(w * xi for w, xi in zip(weights, x)) <= sum(weights) // 2)
    m.ModelSense = HVX.MAXIMIZE
    m._x, m._weights, m._values = x, weights, values
    return m


def knapsack_best(m):
    """Optimum and an optimal 0/1 vector, by dynamic programming."""
    cap = sum(m._weights) // 2
    best = [(0, ())] * (cap + 1)
    for i, (w, v) in enumerate(zip(m._weights, m._values)):
        for c in range(cap, w - 1, -1):
            cand = best[c - w][0] + v
            if cand > best[c][0]:
                best[c] = (cand, best[c - w][1] + (i,))
    value, items = best[cap]
    return value, [1.0 if i in items else 0.0 for i in range(len(m._weights))]
