"""The long differential run: seeded models of every kind solved by halvexpy and by the
references of tests/diffkit.py, every returned point checked against the model as written.

    python bench/differential.py --count 4000 --seed 1 -j 3 [--out bench/results/differential.md]

Writes per-kind figures (models, agree, wrong, refused, reference errors, tolerance cases)
and every disagreement (kind, seed, reason) to the markdown file; the wrong models go to a
JSON file beside it for triage.
"""
import argparse
import collections
import json
import multiprocessing as mp
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import diffkit  # noqa: E402

_env = None


def _one(job):
    global _env
    import halvexpy as hp
    if _env is None:
        _env = hp.Env(params={"OutputFlag": 0})
    kind, seed, time_limit = job
    md = diffkit.generate(kind, seed)
    t0 = time.perf_counter()
    try:
        verdict, reason, ans, ref = diffkit.check(hp, _env, md, time_limit)
    except Exception as e:  # the kit's own failure is reported, never hidden
        return kind, seed, "kit error", f"{type(e).__name__}: {e}", None, 0.0
    spent = time.perf_counter() - t0
    keep = None
    if verdict in ("wrong", "tolerance", "reference error"):
        keep = {"model": md, "answered": {"status": ans.status, "obj": ans.obj,
                                          "error": ans.error},
                "reference": {"status": ref.status, "obj": ref.obj}}
    return kind, seed, verdict, reason, keep, spent


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--count", type=int, default=4000, help="models in all, shared by the kinds")
    ap.add_argument("--seed", type=int, default=1, help="first seed")
    ap.add_argument("-j", "--jobs", type=int, default=3)
    ap.add_argument("--time-limit", type=float, default=20.0)
    ap.add_argument("--kinds", default=",".join(diffkit.KINDS))
    ap.add_argument("--out", default=os.path.join(HERE, "results", "differential.md"))
    args = ap.parse_args()
    kinds = args.kinds.split(",")
    per = max(1, args.count // len(kinds))
    jobs = [(k, args.seed + i, args.time_limit) for i in range(per) for k in kinds]
    t0 = time.time()
    counts = collections.defaultdict(collections.Counter)
    found = []
    slow = collections.Counter()
    pending = {(k, s) for k, s, _t in jobs}
    # A worker that dies (a crash in a reference, or in the library) takes its jobs with it
    # and the pool waits for them for ever: after a long silence the run ends, and the jobs
    # never answered are reported as kit errors by name.
    silence = 10 * args.time_limit + 120
    with mp.Pool(args.jobs, maxtasksperchild=200) as pool:
        results = pool.imap_unordered(_one, jobs)  # chunks of one: next() takes a timeout
        while pending:
            try:
                kind, seed, verdict, reason, keep, spent = results.next(timeout=silence)
            except (StopIteration, mp.TimeoutError):
                break
            pending.discard((kind, seed))
            done = len(jobs) - len(pending)
            counts[kind][verdict] += 1
            slow[kind] += spent
            if verdict not in ("agree", "refused"):
                found.append({"kind": kind, "seed": seed, "verdict": verdict, "reason": reason,
                              **(keep or {})})
            if done % 500 == 0:
                print(f"{done}/{len(jobs)} in {time.time() - t0:.0f} s", file=sys.stderr)
        pool.terminate()
    for kind, seed in sorted(pending):
        counts[kind]["kit error"] += 1
        found.append({"kind": kind, "seed": seed, "verdict": "kit error",
                      "reason": f"no result within {silence:.0f} s of the last (worker lost)"})
    wall = time.time() - t0
    cols = ("agree", "wrong", "refused", "reference error", "tolerance", "kit error")
    lines = ["# Differential run", "",
             f"`python bench/differential.py --count {args.count} --seed {args.seed} -j {args.jobs}`: "
             f"{len(jobs)} models ({per} per kind, seeds {args.seed}..{args.seed + per - 1}), "
             f"{wall:.0f} s on {args.jobs} processes.  Each model is solved by halvexpy and by a "
             "reference that shares none of its code (exact enumeration for small pure-integer "
             "models, else PySCIPOpt); every returned point is checked against the model as "
             "written (absolute 1e-6; integrality 1e-5), the objective recomputed, and the "
             "optimum compared within 1e-6 relative.", "",
             "| kind | models | " + " | ".join(cols) + " | seconds |",
             "| --- | ---: | " + " | ".join("---:" for _ in cols) + " | ---: |"]
    total = collections.Counter()
    for k in kinds:
        c = counts[k]
        total.update(c)
        lines.append(f"| {k} | {sum(c.values())} | " + " | ".join(str(c[v]) for v in cols)
                     + f" | {slow[k]:.1f} |")
    lines.append(f"| all | {sum(total.values())} | " + " | ".join(str(total[v]) for v in cols)
                 + f" | {sum(slow.values()):.1f} |")
    lines += ["", "## What disagreed", "",
              "Verdicts other than agree and refused, by kind and seed "
              "(`diffkit.generate(kind, seed)` rebuilds the model):", ""]
    for f in sorted(found, key=lambda f: (f["verdict"], f["kind"], f["seed"])):
        lines.append(f"- {f['verdict']}: {f['kind']} seed {f['seed']}: {f['reason'][:300]}")
    with open(args.out, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    with open(os.path.splitext(args.out)[0] + "-found.json", "w") as fh:
        json.dump(found, fh, indent=1, default=str)
    print("\n".join(lines[:len(kinds) + 10]))


if __name__ == "__main__":
    main()
