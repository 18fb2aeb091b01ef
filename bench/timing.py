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
