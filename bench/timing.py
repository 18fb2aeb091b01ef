"""Timing shared by the micro-benchmarks."""
import gc
import time


def best(fn, repeat):
    """Shortest of `repeat` timed calls of fn(), each after a full collection."""
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def build_times(build, repeat, drop=None):
    """Seconds of `repeat` calls of build(), each after a full collection;
    each built object is held past the clock read, then passed to drop()
    (when given) and let go, so its teardown is not timed."""
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        built = build()
        times.append(time.perf_counter() - t0)
        if drop is not None:
            drop(built)
        del built
    return times


def print_rows(rows, fmt="%10.4f", unit=lambda name: "s"):
    """One aligned line per (name, seconds, target or None) row, marking each
    row that has a target as ok or over it."""
    width = max(len(r[0]) for r in rows)
    for name, got, target in rows:
        mark = "" if target is None else ("  ok" if got <= target else "  OVER target %g" % target)
        print("%-*s %s %s%s" % (width, name, fmt % got, unit(name), mark))
