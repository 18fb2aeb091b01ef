"""Runs the benchmarks and writes bench/results/: results.json, report.md and plots.

    python bench/run.py [--quick] [--repeats N] [--interfaces a,b] [--workloads a,b] [--no-solve]

Model building: every interface builds the same workloads at three sizes, in a
fresh process per (interface, workload, size); the figure is the median of
the repeats, plus the peak resident-set growth of the first build.  Solving:
each shared instance solved through halvexpy and through HiGHS alone with the
same options.  Re-solve loops, attribute reads and the memory a model of
10**6 variables holds, against the peers that do the same.  Ratios against
halvexpy are the figure of merit.
"""
import argparse
import csv
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from workloads import SIZES, size_label  # noqa: E402

INTERFACES = ["halvexpy", "poi", "highspy", "scip", "mip", "pyomo", "linopy", "floor"]
LABELS = {"halvexpy": "halvexpy", "poi": "PyOptInterface", "highspy": "highspy",
          "scip": "PySCIPOpt", "mip": "python-mip", "pyomo": "Pyomo", "linopy": "linopy",
          "floor": "CSR floor"}
# As the tests find them: $HALVEXPY_INSTANCES, else shared/data/instances beside the checkout.
INSTANCES = os.environ.get("HALVEXPY_INSTANCES") or os.path.normpath(
    os.path.join(HERE, "..", "..", "shared", "data", "instances"))
RESULTS = os.path.join(HERE, "results")


def machine():
    cpu = platform.processor() or ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": cpu, "cores": os.cpu_count(), "python": platform.python_version(),
            "platform": platform.platform(), "date": datetime.date.today().isoformat()}


def build_runs(args):
    rows = []
    for workload in args.workloads:
        sizes = range(1 if args.quick else len(SIZES[workload]))
        for k in sizes:
            for name in args.interfaces:
                cmd = [sys.executable, os.path.join(HERE, "worker.py"), name, workload, str(k),
                       str(args.repeats)]
                try:
                    p = subprocess.run(cmd, capture_output=True, text=True, timeout=args.timeout)
                    line = p.stdout.strip().splitlines()[-1] if p.stdout.strip() else ""
                    res = json.loads(line) if line else {"note": "no output: " + p.stderr[-200:]}
                except subprocess.TimeoutExpired:
                    res = {"note": "timed out after %d s" % args.timeout, "times": []}
                except (ValueError, IndexError) as e:
                    res = {"note": "bad output: %s" % e, "times": []}
                res.update({"interface": name, "workload": workload, "size": k,
                            "label": size_label(workload, SIZES[workload][k])})
                times = res.get("times") or []
                res["median"] = statistics.median(times) if times else None
                rows.append(res)
                shown = "%.3f s" % res["median"] if res["median"] is not None else res.get("note", "")
                print("%-10s %-10s %-16s %s" % (workload, name, res["label"], shown), flush=True)
    return rows


# The HiGHS options that halvexpy's default parameters amount to, so that
# both sides solve with the same settings (single thread).
SAME_OPTIONS = {"threads": 1, "primal_feasibility_tolerance": 1e-6,
                "dual_feasibility_tolerance": 1e-6, "mip_feasibility_tolerance": 1e-6,
                "ipm_optimality_tolerance": 1e-8, "mip_rel_gap": 1e-4, "mip_abs_gap": 1e-10,
                "mip_heuristic_effort": 0.05, "random_seed": 0}


def solve_runs(args):
    """Each instance through halvexpy and through HiGHS alone, same options."""
    rows = []
    try:
        import halvexpy as hp
        import highspy
    except ImportError as e:
        return [{"note": "solve comparison skipped: %s" % e}]
    with open(os.path.join(INSTANCES, "known-optima.tsv")) as f:
        names = [r[0] for r in csv.reader((l for l in f if not l.startswith("#")), delimiter="\t")]
    env = hp.Env(params={"OutputFlag": 0, "Threads": 1})
    for name in names:
        path = os.path.join(INSTANCES, name + ".mps")
        hv, hs = [], []
        try:
            for _ in range(args.solve_repeats):
                m = hp.read(path, env)
                t0 = time.perf_counter()
                m.optimize()
                hv.append(time.perf_counter() - t0)
                m.dispose()
                h = highspy.Highs()
                h.silent()
                for option, value in SAME_OPTIONS.items():
                    h.setOptionValue(option, value)
                h.readModel(path)
                t0 = time.perf_counter()
                h.run()
                hs.append(time.perf_counter() - t0)
            a, b = statistics.median(hv), statistics.median(hs)
            rows.append({"instance": name, "halvexpy": a, "highs": b, "ratio": a / b if b > 0 else None})
            print("%-10s halvexpy %.3f s  HiGHS %.3f s  ratio %.2f" % (name, a, b, a / b if b else 0),
                  flush=True)
        except Exception as e:  # report, go on with the next instance
            rows.append({"instance": name, "note": "%s: %s" % (type(e).__name__, e)})
    return rows


def extra_runs(args):
    """The re-solve loops, the attribute reads, the memory figure, the solve
    gap against highspy and the dense transport against linopy, each in a
    fresh process (a failing part is reported, the others still run)."""
    parts = {}
    script = ("import json, sys; sys.path.insert(0, %r); import {mod}; "
              "print(json.dumps({mod}.run({args})))")
    plan = [("resolve", "bench_resolve", "solves=%d, columns=%d" % (
                200 if args.quick else 2000, 100 if args.quick else 500)),
            ("reads", "bench_attrs", "n=%d" % (10 ** 5 if args.quick else 10 ** 6)),
            ("memory", "memory_model", "n=%d" % (10 ** 5 if args.quick else 10 ** 6)),
            ("solve_gap", "bench_solve_gap", "pairs=%d, size=%d" % (
                1 if args.quick else 3, 2000 if args.quick else 3000)),
            ("dense", "bench_dense_transport", "sizes=%s, repeats=%d" % (
                "(300,)" if args.quick else "(1000, 2000)", 1 if args.quick else 3))]
    for key, mod, call in plan:
        code = script.replace("{mod}", mod).replace("{args}", call) % HERE
        try:
            p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=args.timeout)
            parts[key] = json.loads(p.stdout.strip().splitlines()[-1])
        except (subprocess.TimeoutExpired, ValueError, IndexError) as e:
            parts[key] = [{"note": "%s: %s" % (type(e).__name__, e)}]
        print("%s done" % key, flush=True)
    return parts


def extra_markdown(parts):
    out = []
    rows = parts.get("resolve") or []
    if rows:
        out += ["## Re-solving after a small change (ms per solve)", "",
                "| loop | halvexpy | highspy (keeping its model) | PyOptInterface | ratio to highspy |",
                "|---|---|---|---|---|"]
        for r in rows:
            cell = lambda k: "%.3f" % r[k] if k in r else r.get(k + "_note", "-")
            out.append("| %s, %s | %s | %s | %s | %s |" % (
                r.get("loop", "?"), r.get("threads", ""), cell("halvexpy"), cell("highspy"),
                cell("poi"), "%.2fx" % r["ratio"] if "ratio" in r else r.get("note", "-")))
        out.append("")
    rows = parts.get("reads") or []
    if rows:
        out += ["## Reading results (seconds; per read where said)", "",
                "| read | halvexpy | highspy | PyOptInterface | python-mip | ratio to best peer |"
                " target |", "|---|---|---|---|---|---|---|"]
        for r in rows:
            cell = lambda k: "%.3g" % r[k] if k in r else "-"
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                r.get("read", r.get("note", "?")), cell("halvexpy"), cell("highspy"), cell("poi"),
                cell("mip"), "%.2fx" % r["ratio"] if "ratio" in r else "-", r.get("target") or ""))
        out.append("")
    rows = parts.get("solve_gap") or []
    if rows:
        out += ["## Solve time against highspy on the same models (single thread, thread CPU "
                "seconds, median of interleaved pairs)", "",
                "| model | halvexpy | highspy | paired ratio | libhighs halvexpy ships, alone / "
                "highspy |", "|---|---|---|---|---|"]
        for r in rows:
            cell = lambda k: "%.4f" % r[k] if k in r else "-"
            out.append("| %s | %s | %s | %s | %s |" % (
                r.get("model", r.get("note", "?")), cell("halvexpy"), cell("highspy"),
                "%.3f" % r["ratio"] if "ratio" in r else "-",
                "%.3f" % r["linked_ratio"] if "linked_ratio" in r else "-"))
        out.append("")
    rows = parts.get("dense") or []
    if rows:
        out += ["## Dense transport, idiomatic build against linopy (median seconds)", "",
                "| arcs | halvexpy | linopy | ratio |", "|---|---|---|---|"]
        for r in rows:
            cell = lambda k: "%.2f" % r[k] if k in r else r.get(k + "_note", "-")
            out.append("| %d | %s | %s | %s |" % (r.get("arcs", 0), cell("halvexpy"), cell("linopy"),
                                                "%.2fx" % r["ratio"] if "ratio" in r else "-"))
        out.append("")
    rows = parts.get("memory") or []
    if rows:
        n = next((r["n"] for r in rows if "n" in r), 0)
        out += ["## Memory held by a model of %d variables and as many nonzeros (MB)" % n, "",
                "| interface | MB | ratio to halvexpy |", "|---|---|---|"]
        base = next((r.get("mb") for r in rows if r.get("interface") == "halvexpy"), None)
        for r in rows:
            if "mb" in r:
                out.append("| %s | %.0f | %s |" % (r["interface"], r["mb"],
                                                  "%.2fx" % (r["mb"] / base) if base else "-"))
            else:
                out.append("| %s | - | %s |" % (r.get("interface", "?"), r.get("note", "")))
        for r in rows:
            if r.get("steps"):
                out.append("")
                out.append("%s, held after each step: %s." % (r["interface"], ", ".join(
                    "%s %.0f MB" % kv for kv in r["steps"].items())))
        out.append("")
    return out


def markdown(build, solve, info, extra=None):
    out = ["# halvexpy benchmarks: the report of `bench/run.py`", "",
           "Machine: %s, %s cores, Python %s, %s." % (info["cpu"], info["cores"], info["python"], info["date"]),
           "", "Model building: median seconds until the solver holds the model (ratio to halvexpy);",
           "peak resident-set growth of the first build in MB.", ""]
    for workload in sorted({r["workload"] for r in build}):
        rows = [r for r in build if r["workload"] == workload]
        names = [n for n in INTERFACES if any(r["interface"] == n for r in rows)]
        out.append("## %s" % workload)
        out.append("")
        out.append("| size | " + " | ".join(LABELS[n] for n in names) + " |")
        out.append("|---|" + "---|" * len(names))
        for label in dict.fromkeys(r["label"] for r in rows):
            base = next((r["median"] for r in rows if r["label"] == label and r["interface"] == "halvexpy"), None)
            cells = []
            for n in names:
                r = next((r for r in rows if r["label"] == label and r["interface"] == n), None)
                if r is None or r["median"] is None:
                    cells.append("- (%s)" % (r.get("note", "n/a") if r else "n/a"))
                else:
                    ratio = " (%.2fx)" % (r["median"] / base) if base else ""
                    cells.append("%.3f%s, %.0f MB" % (r["median"], ratio, r.get("rss_mb", 0.0)))
            out.append("| %s | %s |" % (label, " | ".join(cells)))
        out.append("")
    if solve:
        out += ["## Solving the shared instances (seconds, single thread)", "",
                "| instance | halvexpy | HiGHS | ratio |", "|---|---|---|---|"]
        for r in solve:
            if "ratio" in r:
                out.append("| %s | %.3f | %.3f | %.3f |" % (r["instance"], r["halvexpy"], r["highs"],
                                                         r["ratio"] or 0))
            elif "instance" in r:
                out.append("| %s | - | - | %s |" % (r["instance"], r.get("note", "")))
        out.append("")
    out += extra_markdown(extra or {})
    return "\n".join(out)


def plots(build):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return []
    files = []
    for workload in sorted({r["workload"] for r in build}):
        rows = [r for r in build if r["workload"] == workload]
        fig, ax = plt.subplots(figsize=(6, 4))
        for n in INTERFACES:
            pts = [(r["size"], r["median"]) for r in rows if r["interface"] == n and r["median"]]
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", label=LABELS[n])
        labels = list(dict.fromkeys(r["label"] for r in rows))
        ax.set_xticks(range(len(labels)))
        ax.set_xticklabels(labels)
        ax.set_yscale("log")
        ax.set_ylabel("seconds to hand the model over")
        ax.set_title(workload)
        ax.legend(fontsize=7)
        fig.tight_layout()
        path = os.path.join(RESULTS, "%s.png" % workload)
        fig.savefig(path, dpi=100)
        plt.close(fig)
        files.append(path)
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="smallest size only, one repeat")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--solve-repeats", type=int, default=1)
    ap.add_argument("--interfaces", default=",".join(INTERFACES))
    ap.add_argument("--workloads", default=",".join(SIZES))
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--no-solve", action="store_true")
    ap.add_argument("--no-build", action="store_true", help="only the solve comparison")
    ap.add_argument("--no-extra", action="store_true",
                    help="without the re-solve loops, attribute reads and memory figure")
    ap.add_argument("--merge", action="store_true",
                    help="replace only what this run measures in the last results")
    args = ap.parse_args()
    args.interfaces = [s for s in args.interfaces.split(",") if s]
    args.workloads = [s for s in args.workloads.split(",") if s]
    if args.quick:
        args.repeats = 1
    os.makedirs(RESULTS, exist_ok=True)
    info = machine()
    remeasured = not (args.no_build and args.no_solve and args.no_extra)
    try:
        with open(os.path.join(RESULTS, "results.json")) as f:
            last = json.load(f)
    except (OSError, ValueError):
        last = {}
    if args.no_build:
        # Keep the building figures of the last full run.
        build = last.get("build", [])
    else:
        build = build_runs(args)
        if args.merge:
            ran = {(r["interface"], r["workload"], r["size"]) for r in build}
            build = [r for r in last.get("build", [])
                     if (r["interface"], r["workload"], r["size"]) not in ran] + build
    solve = [] if args.no_solve else solve_runs(args)
    extra = {} if args.no_extra else extra_runs(args)
    if args.merge:
        solve = solve or last.get("solve", [])
        extra = {**{k: v for k, v in last.items() if k not in ("machine", "build", "solve")},
                 **extra}
    if not remeasured:
        # Nothing measured: the report is written again from the last figures.
        info = last.get("machine", info)
    with open(os.path.join(RESULTS, "results.json"), "w") as f:
        json.dump({"machine": info, "build": build, "solve": solve, **extra}, f, indent=1)
    md = markdown(build, solve, info, extra)
    with open(os.path.join(RESULTS, "report.md"), "w") as f:
        f.write(md + "\n")
    plots(build)
    print(md)


if __name__ == "__main__":
    main()
