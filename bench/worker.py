"""Builds one workload at one size with one interface, several times, in this process.

    python bench/worker.py <interface> <workload> <size-index> <repeats>

Prints one JSON object: the build times (seconds), the growth of the peak
resident set over the first build (MB) and, when the interface cannot take
the workload, a note.
"""
import gc
import importlib
import json
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from impl import Unsupported  # noqa: E402
from workloads import GENERATORS, SIZES  # noqa: E402


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    name, workload, k, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    out = {"interface": name, "workload": workload, "size": k}
    try:
        mod = importlib.import_module("impl.%s_impl" % name)
    except ImportError as e:
        out["note"] = "not installed (%s)" % e
        print(json.dumps(out))
        return
    data = GENERATORS[workload](SIZES[workload][k])
    times = []
    try:
        if name == "floor":
            prepared = mod.prepare(workload, data)
            build = lambda: mod.hand_over(prepared)
        else:
            build = getattr(mod, workload)
            build_data = data
            build = (lambda f: (lambda: f(build_data)))(build)
        gc.collect()
        before = peak_mb()
        for r in range(repeats):
            gc.collect()
            t0 = time.perf_counter()
            model = build()
            times.append(time.perf_counter() - t0)
            if r == 0:
                out["rss_mb"] = max(0.0, peak_mb() - before)
            del model
    except Unsupported as e:
        out["note"] = str(e)
    except Exception as e:  # a peer failing must not stop the run
        out["note"] = "failed: %s: %s" % (type(e).__name__, str(e).splitlines()[0][:200] if str(e) else "")
    out["times"] = times
    print(json.dumps(out))


if __name__ == "__main__":
    main()
