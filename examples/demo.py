"""A small end-to-end run of halvexpy: capacitated facility location.

Which warehouses should open, and how should they serve the stores, so that
the fixed opening costs plus the transport costs are as small as possible?
"""
import halvexpy as hp
from halvexpy import HVX

print("halvexpy loaded; library version %d.%d.%d" % (
    HVX.VERSION_MAJOR, HVX.VERSION_MINOR, HVX.VERSION_TECHNICAL))

# Warehouses: fixed cost of opening, capacity.
warehouses, fixed_cost, capacity = hp.multidict({
    "Leeds": [5200, 90],
    "Bristol": [4800, 70],
    "Norwich": [4300, 60],
    "Carlisle": [3900, 50],
})
# Stores: demand.
stores, demand = hp.multidict({
    "York": 28, "Bath": 22, "Hull": 19, "Derby": 25, "Exeter": 17, "Ely": 14,
})
# Transport cost per unit.
cost = {
    ("York", "Leeds"): 9, ("York", "Bristol"): 48, ("York", "Norwich"): 37, ("York", "Carlisle"): 29,
    ("Bath", "Leeds"): 45, ("Bath", "Bristol"): 4, ("Bath", "Norwich"): 52, ("Bath", "Carlisle"): 66,
    ("Hull", "Leeds"): 13, ("Hull", "Bristol"): 57, ("Hull", "Norwich"): 31, ("Hull", "Carlisle"): 38,
    ("Derby", "Leeds"): 16, ("Derby", "Bristol"): 31, ("Derby", "Norwich"): 27, ("Derby", "Carlisle"): 40,
    ("Exeter", "Leeds"): 61, ("Exeter", "Bristol"): 17, ("Exeter", "Norwich"): 63, ("Exeter", "Carlisle"): 79,
    ("Ely", "Leeds"): 32, ("Ely", "Bristol"): 37, ("Ely", "Norwich"): 9, ("Ely", "Carlisle"): 57,
}

with hp.Env(params={"OutputFlag": 0}) as env, hp.Model("facility", env=env) as m:
    open_ = m.addVars(warehouses, vtype=HVX.BINARY, name="open")
    ship = m.addVars(stores, warehouses, name="ship")

    m.addConstrs((ship.sum(s, "*") == demand[s] for s in stores), name="demand")
    m.addConstrs((ship.sum("*", w) <= capacity[w] * open_[w] for w in warehouses),
                 name="capacity")
    m.setObjective(hp.quicksum(fixed_cost[w] * open_[w] for w in warehouses)
                   + hp.quicksum(cost[s, w] * ship[s, w] for s in stores for w in warehouses),
                   HVX.MINIMIZE)

    m.optimize()
    if m.Status != HVX.OPTIMAL:
        raise SystemExit("no optimal plan (status %d)" % m.Status)

    print("total cost: %.0f" % m.ObjVal)
    for w in warehouses:
        if open_[w].X > 0.5:
            served = ", ".join("%s %g" % (s, ship[s, w].X) for s in stores if ship[s, w].X > 1e-6)
            print("  %-9s open: %s" % (w, served))
        else:
            print("  %-9s closed" % w)
