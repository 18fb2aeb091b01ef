"""One module per modelling interface; each builds the workloads and hands them to its solver."""


class Unsupported(Exception):
    """The interface (or its solver) cannot take this workload."""


def by_end(d, arc_items):
    """The values of ((i, j), value) pairs grouped by supplier i and by customer j
    of a transport workload (every supplier and customer has a list, maybe empty)."""
    out = {i: [] for i in range(d["S"])}
    into = {j: [] for j in range(d["D"])}
    for (i, j), v in arc_items:
        out[i].append(v)
        into[j].append(v)
    return out, into
