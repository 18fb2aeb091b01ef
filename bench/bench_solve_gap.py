"""Solve time of the same models through halvexpy and through highspy (not
tests: nothing asserts).

Each model is solved in interleaved pairs in one process: halvexpy's
`optimize()` against highspy's `run()` on the same arrays with the options
halvexpy's defaults amount to.  A third column runs the HiGHS library that
halvexpy links (highsbox's libhighs, through its C interface) on the same
arrays, which tells a difference of the HiGHS builds from a difference of
what halvexpy does around the solve.  The figure is the median of the
paired ratios (halvexpy / highspy), and iterations are compared.

Models: the matrix-built LP of `workloads.random_lp` (by default 10**5 rows,
10**5 columns, 10**6 nonzeros, of kind "spread", which HiGHS solves in a
few seconds; --lp covering takes the tight covering LP of
`bench_matrix_api.py`, whose simplex solve runs for minutes at that size, so
--size and --rows make it smaller) and the shared instances (LP and MIP).

Run: .venv/bin/python bench/bench_solve_gap.py [--pairs N] [--threads T] [--size COLS]
     [--rows ROWS] [--lp spread|covering] [--skip-big | --only-big]
"""
import argparse
import csv
import ctypes
import os
import statistics
import time

import halvexpy as hp
from workloads import LP_KINDS, random_lp

# Single-threaded solves are timed in CPU time of the solving thread, which
# other work on a shared machine disturbs far less than the wall clock;
# run() switches to the wall clock for multi-threaded solves.
CLOCK = time.thread_time

HERE = os.path.dirname(os.path.abspath(__file__))
INSTANCES = os.environ.get("HALVEXPY_INSTANCES") or os.path.normpath(
    os.path.join(HERE, "..", "..", "shared", "data", "instances"))

# The HiGHS options that halvexpy's default parameters amount to.
SAME_OPTIONS = {"primal_feasibility_tolerance": 1e-6, "dual_feasibility_tolerance": 1e-6,
                "mip_feasibility_tolerance": 1e-6, "ipm_optimality_tolerance": 1e-8,
                "mip_rel_gap": 1e-4, "mip_abs_gap": 1e-10, "mip_heuristic_effort": 0.05,
                "random_seed": 0}


class Arrays:
    """A model as column-wise arrays, as every runner takes it."""

    def __init__(self, np, ncol, nrow, cost, lo, hi, rlo, rhi, start, index, value, integ, sense,
                 offset):
        self.ncol, self.nrow, self.sense, self.offset = ncol, nrow, sense, offset
        f = lambda a: np.ascontiguousarray(a, dtype=np.float64)
        i = lambda a: np.ascontiguousarray(a, dtype=np.int32)
        self.cost, self.lo, self.hi, self.rlo, self.rhi = f(cost), f(lo), f(hi), f(rlo), f(rhi)
        self.start, self.index, self.value = i(start), i(index), f(value)
        self.integ = i(integ) if integ is not None and any(integ) else None


def arrays_from_matrix(np, sp, size=10 ** 5, rows=None, kind="spread"):
    A, cost, rhs = random_lp(rows or size, size, kind=kind)
    csc = A.tocsc()
    n, m = A.shape[1], A.shape[0]
    return Arrays(np, n, m, cost, np.zeros(n), np.full(n, 10.0), rhs, np.full(m, np.inf),
                  csc.indptr, csc.indices, csc.data, None, 1, 0.0)


def arrays_from_file(np, highspy, path):
    h = highspy.Highs()
    h.silent()
    h.readModel(path)
    lp = h.getLp()
    am = lp.a_matrix_
    if am.format_ != highspy.MatrixFormat.kColwise:
        raise RuntimeError("row-wise matrix")
    integ = [int(v) for v in lp.integrality_] if len(lp.integrality_) else None
    sense = -1 if lp.sense_ == highspy.ObjSense.kMaximize else 1
    return Arrays(np, lp.num_col_, lp.num_row_, lp.col_cost_, lp.col_lower_, lp.col_upper_,
                  lp.row_lower_, lp.row_upper_, am.start_, am.index_, am.value_, integ, sense,
                  lp.offset_)


# ---------------------------------------------------------------- runners

def halvexpy_solve(np, sp, a, env):
    """The matrix-built LP (rows A x >= rhs) through the matrix API: seconds
    of optimize(), simplex iterations, nodes, Runtime, and the wall seconds
    of optimize() outside Runtime (the model handed to HiGHS, the results
    read back), which highspy's timed run() leaves out as its passModel
    comes before the clock."""
    m = hp.Model("gap", env)
    x = m.addMVar(a.ncol, lb=a.lo, ub=a.hi, obj=a.cost)
    A = sp.csc_matrix((a.value, a.index, a.start), shape=(a.nrow, a.ncol)).tocsr()
    m.addMConstr(A, x, ">", a.rlo)
    m.update()
    w0, t0 = time.perf_counter(), CLOCK()
    m.optimize()
    t, w = CLOCK() - t0, time.perf_counter() - w0
    out = t, m.IterCount, 0, m.Runtime, w - m.Runtime
    m.dispose()
    return out


def halvexpy_read_solve(path, env):
    m = hp.read(path, env)
    t0 = CLOCK()
    m.optimize()
    t = CLOCK() - t0
    out = t, m.IterCount, (m.NodeCount if m.IsMIP else 0), m.Runtime
    m.dispose()
    return out


def highspy_solve(np, highspy, a, threads):
    h = highspy.Highs()
    h.silent()
    for k, v in SAME_OPTIONS.items():
        h.setOptionValue(k, v)
    if threads:
        h.setOptionValue("threads", threads)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = a.ncol, a.nrow
    lp.col_cost_, lp.col_lower_, lp.col_upper_ = a.cost, a.lo, a.hi
    lp.row_lower_, lp.row_upper_ = a.rlo, a.rhi
    lp.sense_ = highspy.ObjSense.kMaximize if a.sense < 0 else highspy.ObjSense.kMinimize
    lp.offset_ = a.offset
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_, lp.a_matrix_.index_, lp.a_matrix_.value_ = a.start, a.index, a.value
    if a.integ is not None:
        lp.integrality_ = [highspy.HighsVarType(int(v)) for v in a.integ]
    h.passModel(lp)
    t0 = CLOCK()
    h.run()
    t = CLOCK() - t0
    info = h.getInfo()
    return t, max(0, info.simplex_iteration_count), max(0, info.mip_node_count), t


class LinkedHighs:
    """The libhighs that halvexpy ships and links, through its C interface."""

    def __init__(self):
        import halvexpy
        import glob
        libs = sorted(glob.glob(os.path.join(os.path.dirname(halvexpy.__file__), ".libs",
                                             "libhighs.so*")))
        self.lib = ctypes.CDLL(libs[0])
        L = self.lib
        L.Highs_create.restype = ctypes.c_void_p
        for name in ("Highs_destroy", "Highs_run"):
            getattr(L, name).argtypes = [ctypes.c_void_p]
        L.Highs_setDoubleOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double]
        L.Highs_setIntOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        L.Highs_setBoolOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        L.Highs_getIntInfoValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                            ctypes.POINTER(ctypes.c_int)]
        L.Highs_getInt64InfoValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                              ctypes.POINTER(ctypes.c_int64)]
        P = ctypes.c_void_p
        L.Highs_passModel.argtypes = [P, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_double,
                                      P, P, P, P, P, P, P, P, P, P, P, P]

    def solve(self, np, a, threads, c_events=False):
        """With c_events, progress events go to a C function that does
        nothing, through HiGHS's C callback entry: what halvexpy paid per
        event before it took HiGHS's C++ entry."""
        L = self.lib
        h = ctypes.c_void_p(L.Highs_create())
        if c_events:
            libc = ctypes.CDLL(None)
            L.Highs_setCallback.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
            L.Highs_startCallback.argtypes = [ctypes.c_void_p, ctypes.c_int]
            L.Highs_setCallback(h, ctypes.cast(libc.abs, ctypes.c_void_p), None)
            for kind in (1, 2, 6):   # simplex, barrier and MIP interrupt events
                L.Highs_startCallback(h, kind)
        L.Highs_setBoolOptionValue(h, b"output_flag", 0)
        for k, v in SAME_OPTIONS.items():
            if isinstance(v, int):
                L.Highs_setIntOptionValue(h, k.encode(), v)
            else:
                L.Highs_setDoubleOptionValue(h, k.encode(), v)
        if threads:
            L.Highs_setIntOptionValue(h, b"threads", threads)
        p = lambda arr: arr.ctypes.data_as(ctypes.c_void_p) if arr is not None else None
        L.Highs_passModel(h, a.ncol, a.nrow, len(a.value), 0, 1, 0, 1 if a.sense > 0 else -1,
                          a.offset, p(a.cost), p(a.lo), p(a.hi), p(a.rlo), p(a.rhi), p(a.start),
                          p(a.index), p(a.value), None, None, None, p(a.integ))
        t0 = CLOCK()
        L.Highs_run(h)
        t = CLOCK() - t0
        it = ctypes.c_int(0)
        L.Highs_getIntInfoValue(h, b"simplex_iteration_count", ctypes.byref(it))
        nodes = ctypes.c_int64(0)
        L.Highs_getInt64InfoValue(h, b"mip_node_count", ctypes.byref(nodes))
        L.Highs_destroy(h)
        return t, max(0, it.value), max(0, nodes.value), t


def compare(name, pairs, ours, theirs, linked, c_events=None):
    """Interleaved pairs; a row of medians and the median paired ratio."""
    ours_t, theirs_t, linked_t, ratios, lratios, cratios, around = [], [], [], [], [], [], []
    counts = set()
    for k in range(pairs):
        order = [("o", ours), ("t", theirs), ("l", linked), ("c", c_events)]
        if k % 2:
            order.reverse()
        got = {}
        for key, fn in order:
            if fn is not None:
                got[key] = fn()
        ours_t.append(got["o"][0])
        if len(got["o"]) > 4:
            around.append(got["o"][4])
        theirs_t.append(got["t"][0])
        ratios.append(got["o"][0] / got["t"][0])
        if "l" in got:
            linked_t.append(got["l"][0])
            lratios.append(got["l"][0] / got["t"][0])
        if "c" in got:
            cratios.append(got["c"][0] / got["t"][0])
        counts.add(("halvexpy",) + tuple(got["o"][1:3]))
        counts.add(("highspy",) + tuple(got["t"][1:3]))
    row = {"model": name, "halvexpy": statistics.median(ours_t),
           "highspy": statistics.median(theirs_t), "ratio": statistics.median(ratios),
           "slower_pairs": sum(r > 1 for r in ratios), "pairs": pairs}
    if linked_t:
        row["linked"] = statistics.median(linked_t)
        row["linked_ratio"] = statistics.median(lratios)
    if cratios:
        row["c_events_ratio"] = statistics.median(cratios)
    if around:
        row["around_run"] = statistics.median(around)
    its = {c[1:] for c in counts}
    row["same_counts"] = len(its) == 1
    row["counts"] = sorted(counts)
    return row


CLOCKS = {"thread": time.thread_time, "wall": time.perf_counter, "process": time.process_time}


def run(pairs=5, threads=1, big=True, instances=True, size=10 ** 5, rows=None, kind="covering",
        clock=None):
    import numpy as np
    import scipy.sparse as sp
    import highspy
    global CLOCK
    CLOCK = CLOCKS[clock] if clock else time.thread_time if threads == 1 else time.perf_counter
    env = hp.Env(params={"OutputFlag": 0, **({"Threads": threads} if threads else {})})
    try:
        linked = LinkedHighs()
    except OSError:
        linked = None
    out = []
    if big:
        a = arrays_from_matrix(np, sp, size, rows, kind)
        out.append(compare("%s LP %g rows x %g cols" % (kind, a.nrow, a.ncol), pairs,
                            lambda: halvexpy_solve(np, sp, a, env),
                            lambda: highspy_solve(np, highspy, a, threads),
                            linked and (lambda: linked.solve(np, a, threads)),
                            linked and (lambda: linked.solve(np, a, threads, True))))
        print_row(out[-1])
    if instances:
        with open(os.path.join(INSTANCES, "known-optima.tsv")) as f:
            names = [r[0] for r in csv.reader((l for l in f if not l.startswith("#")),
                                              delimiter="\t")]
        for name in names:
            path = os.path.join(INSTANCES, name + ".mps")
            try:
                a = arrays_from_file(np, highspy, path)
            except RuntimeError:
                continue
            out.append(compare(name, pairs, lambda: halvexpy_read_solve(path, env),
                                lambda: highspy_solve(np, highspy, a, threads),
                                linked and (lambda: linked.solve(np, a, threads))))
            print_row(out[-1])
    env.dispose()
    rs = [r["ratio"] for r in out if r["highspy"] > 0.02]
    if rs:
        summary = {"model": "median over models of >= 20 ms", "ratio": statistics.median(rs),
                   "slower_pairs": sum(r["slower_pairs"] for r in out if r["highspy"] > 0.02),
                   "pairs": sum(r["pairs"] for r in out if r["highspy"] > 0.02)}
        lr = [r["linked_ratio"] for r in out if r["highspy"] > 0.02 and "linked_ratio" in r]
        if lr:
            summary["linked_ratio"] = statistics.median(lr)
        out.append(summary)
        print_row(summary)
    return out


def counts_note(r):
    """Iterations (and nodes) when every pair agreed on them, else all that were seen."""
    if "counts" not in r:
        return ""
    if not r["same_counts"]:
        return "counts differ %s" % r["counts"]
    its, nodes = r["counts"][0][1:]
    return "iterations %d" % its + (" nodes %d" % nodes if nodes else "")


def print_row(r):
    print("%-34s halvexpy %8s  highspy %8s  linked libhighs %8s  ratio %.3f  linked/highspy %s"
          "  slower %d/%d%s %s" % (
              r["model"], "%.4f" % r["halvexpy"] if "halvexpy" in r else "",
              "%.4f" % r["highspy"] if "highspy" in r else "",
              "%.4f" % r["linked"] if "linked" in r else "-", r["ratio"],
              "%.3f" % r["linked_ratio"] if "linked_ratio" in r else "-", r["slower_pairs"],
              r["pairs"], "  linked with C-entry events/highspy %.3f" % r["c_events_ratio"]
              if "c_events_ratio" in r else "", counts_note(r)) +
          ("  outside Runtime %.1f ms" % (1e3 * r["around_run"]) if "around_run" in r else ""),
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--skip-big", action="store_true")
    ap.add_argument("--only-big", action="store_true")
    ap.add_argument("--size", type=int, default=10 ** 5, help="columns of the matrix-built LP")
    ap.add_argument("--rows", type=int, default=None, help="its rows (default: as many)")
    ap.add_argument("--lp", choices=LP_KINDS, default="spread", help="its kind (workloads.py)")
    ap.add_argument("--clock", choices=sorted(CLOCKS), default=None,
                    help="default: thread CPU time with --threads 1, else the wall clock")
    args = ap.parse_args()
    run(args.pairs, args.threads, not args.skip_big, not args.only_big, args.size, args.rows,
        args.lp, args.clock)


if __name__ == "__main__":
    main()
