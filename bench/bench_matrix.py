"""Micro-benchmarks of the matrix layer (not tests: nothing asserts).

Targets: a bulk attribute read or write of 10**6 elements (one library call)
under 0.05 s; A @ x for a 10**5 x 10**5 sparse A of 10**6 nonzeros (a compact
MLinExpr) well under 0.1 s.

Run: .venv/bin/python bench/bench_matrix.py
"""

import halvexpy
from timing import best, print_rows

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


def expression_rows(np, x):
    """The matrix linear expressions over the first 1e5 variables of x."""
    if not isinstance(getattr(halvexpy, "MLinExpr", None), type):
        return []
    import scipy.sparse as sp

    n = 10 ** 5
    y = x[:n]
    rng = np.random.default_rng(1)
    rows = np.repeat(np.arange(n), 10)
    A = sp.csr_matrix((rng.random(10 * n), (rows, rng.integers(0, n, 10 * n))), shape=(n, n))
    b = np.ones(n)
    e = A @ y
    dense = np.ones((100, 1000))
    z = x[:1000]
    return [
        ("A @ x, sparse 1e5 x 1e5, 1e6 nonzeros", best(lambda: A @ y, 5), 0.1),
        ("A @ x <= b (the constraint's expression)", best(lambda: A @ y <= b, 5), None),
        ("(A @ x)._to_full(), 1e5 LinExpr", best(e._to_full, 3), None),
        ("(A @ x).sum()", best(lambda: (A @ y).sum(), 3), None),
        ("2 * (A @ x) + 1", best(lambda: 2 * e + 1, 5), None),
        ("dense 100 x 1000 @ x (compact)", best(lambda: dense @ z, 5), None),
    ]


def quadratic_rows(np, x):
    """The matrix quadratic expressions: compact quadratic forms and
    full-form element-wise products of 1e4 elements."""
    if not isinstance(getattr(halvexpy, "MQuadExpr", None), type):
        return []
    import scipy.sparse as sp

    n = 10 ** 4
    y, z = x[:n], x[n:2 * n]
    rng = np.random.default_rng(2)
    Q = sp.random(n, n, density=1e-3, format="csr", random_state=rng)
    A = sp.random(n, n, density=1e-3, format="csr", random_state=rng)
    e = A @ y
    full = y * z
    return [
        ("y @ Q @ y, sparse Q 1e4 x 1e4, 1e5 nonzeros", best(lambda: y @ Q @ y, 5), None),
        ("(A @ y) @ (A @ y), compact, 1e5 nonzeros each", best(lambda: e @ e, 5), None),
        ("y @ Q @ y + 1.0 <= 1", best(lambda: y @ Q @ y + 1.0 <= 1, 5), None),
        ("y * z, full form, 1e4 elements", best(lambda: y * z, 5), None),
        ("(y * z).copy(), 1e4 elements", best(full.copy, 5), None),
        ("(y * z) *= 2.0, 1e4 elements", best(lambda: full.__imul__(2.0), 5), None),
        ("(y * z) + (y * z), 1e4 elements", best(lambda: full + full, 3), None),
    ]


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
    rows += expression_rows(np, x)
    rows += quadratic_rows(np, x)
    m.dispose()

    print_rows(rows)


if __name__ == "__main__":
    main()
