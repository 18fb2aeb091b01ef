"""Micro-benchmarks of the matrix layer (not tests: nothing asserts).

Target: a bulk attribute read or write of 10**6 elements (one library call)
under 0.05 s.

Run: .venv/bin/python bench/bench_matrix.py
"""

import halvexpy
from timing import best

N = 10 ** 6


def library_write_time(model, n):
    """HVXsetdblattrlist of n upper bounds called directly, for comparison."""
    import ctypes
    import importlib.util
    import os

    import numpy as np
    here = os.path.dirname(importlib.util.find_spec("halvexpy").origin)
    lib = ctypes.CDLL(os.path.join(here, ".libs", "libhalvex110.so"))
    unwrap = ctypes.pythonapi.PyCapsule_GetPointer
    unwrap.restype, unwrap.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    setlist = lib.HVXsetdblattrlist
    setlist.argtypes = [ctypes.c_void_p] + [ctypes.c_char_p, ctypes.c_int] + [ctypes.c_void_p] * 2
    ptr = unwrap(model._cmodel, None)
    ind, val = np.arange(n, dtype=np.int32), np.full(n, 3.0)
    return best(lambda: setlist(ptr, b"UB", n, ind.ctypes.data, val.ctypes.data), 5)


def main():
    if not isinstance(getattr(halvexpy, "MVar", None), type):
        print("halvexpy binds no MVar class yet; nothing to measure")
        return
    import numpy as np

    m = halvexpy.Model()
    xs = m.addVars(N)
    m.update()
    x = halvexpy.MVar.fromlist(list(xs.values()))
    X = x.reshape(1000, 1000)
    ub = np.linspace(1.0, 2.0, N).reshape(1000, 1000)
    rows = [
        ("MVar.fromlist of 1e6 Var", best(lambda: halvexpy.MVar.fromlist(list(xs.values())), 3), None),
        ("_idxarr() of 1e6 elements", best(X._idxarr, 5), None),
        ("getAttr('UB'), 1e6 doubles", best(lambda: X.getAttr("UB"), 5), 0.05),
        ("X.LB (attribute syntax), 1e6 doubles", best(lambda: X.LB, 5), 0.05),
        ("setAttr('UB', array), 1e6 doubles", best(lambda: X.setAttr("UB", ub), 5), 0.05),
        ("setAttr('UB', 3.0), 1e6 doubles", best(lambda: X.setAttr("UB", 3.0), 5), 0.05),
        ("getAttr('VType'), 1e6 chars", best(lambda: X.getAttr("VType"), 3), None),
        ("X[i, j] for 1e4 elements", best(lambda: [X[i, 7] for i in range(1000) for _ in range(10)], 3), None),
    ]
    rows.append(("  of which the library's write call alone", library_write_time(m, N), None))
    m.dispose()

    width = max(len(r[0]) for r in rows)
    for name, got, target in rows:
        mark = "" if target is None else ("  ok" if got <= target else "  OVER target %g" % target)
        print("%-*s %10.4f s%s" % (width, name, got, mark))


if __name__ == "__main__":
    main()
