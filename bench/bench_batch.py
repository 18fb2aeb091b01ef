"""Batch throughput: 100 small MIPs solved by 1, 2 and 4 halvex-batch-worker
processes, through the store folder and through Redis (not a test: nothing
asserts).

The requests are submitted first (left to the workers); the clock runs from
starting the workers until every request is COMPLETED, worker start-up
included.  Redis runs when redis-server is installed and the library has
the Redis back end.

Run: .venv/bin/python bench/bench_batch.py [--requests N]
"""
import argparse
import os
import random
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import halvexpy as hp
from halvexpy import HVX

WORKER = shutil.which("halvex-batch-worker", path=os.path.dirname(sys.executable))


def small_mip(env, seed):
    """A knapsack with a side constraint, 30 binaries: solved in milliseconds."""
    rng = random.Random(seed)
    m = hp.Model(f"knap{seed}", env)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(30)]
    w = [rng.randint(5, 40) for _ in x]
    v = [rng.randint(1, 60) for _ in x]
    m.addConstr(hp.quicksum(a * b for a, b in zip(w, x)) <= sum(w) // 3)
    m.addConstr(hp.quicksum(x[::2]) <= 8)
    m.setObjective(hp.quicksum(a * b for a, b in zip(v, x)), HVX.MAXIMIZE)
    return m


def run(params, worker_args, worker_env, nworkers, nrequests):
    env = hp.Env(params=params)
    os.environ["HALVEX_BATCH_DEFER"] = "1"
    ids = []
    for k in range(nrequests):
        m = small_mip(env, k)
        ids.append(m.optimizeBatch())
        m.dispose()
    del os.environ["HALVEX_BATCH_DEFER"]
    t0 = time.perf_counter()
    workers = [subprocess.Popen([WORKER, "--quiet", "--poll", "0.01"] + worker_args,
                                env=worker_env) for _ in range(nworkers)]
    pending = set(ids)
    try:
        while pending:
            for batch_id in list(pending):
                with hp.Batch(batch_id, env) as b:
                    if b.BatchStatus == HVX.BATCH_COMPLETED:
                        pending.discard(batch_id)
            time.sleep(0.005)
        elapsed = time.perf_counter() - t0
    finally:
        for w in workers:
            w.terminate()
            w.wait()
        env.dispose()
    return nrequests / elapsed


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=100)
    args = parser.parse_args()
    if WORKER is None:
        sys.exit("halvex-batch-worker is not installed (make install)")
    rows = []
    for n in (1, 2, 4):
        with tempfile.TemporaryDirectory() as store:
            os.environ["HALVEX_BATCH_DIR"] = store
            rate = run({"OutputFlag": 0, "JHBatchMode": 1, "JHManager": "local"},
                       ["--store", store], dict(os.environ), n, args.requests)
            rows.append(("folder", n, rate))

    server = shutil.which("redis-server")
    if server:
        with tempfile.TemporaryDirectory() as workdir:
            port, password = free_port(), secrets.token_hex(16)
            conf = os.path.join(workdir, "redis.conf")
            with open(conf, "w") as f:
                f.write(f"bind 127.0.0.1\nport {port}\nsave \"\"\nappendonly no\n"
                        f"dir {workdir}\nrequirepass {password}\n")
            proc = subprocess.Popen([server, conf], stdout=subprocess.DEVNULL)
            try:
                time.sleep(0.5)
                url = f"redis://127.0.0.1:{port}"
                params = {"OutputFlag": 0, "JHBatchMode": 1, "JHManager": url,
                          "ServerPassword": password}
                wenv = dict(os.environ, HALVEX_BATCH_PASSWORD=password)
                for n in (1, 2, 4):
                    try:
                        rate = run(params, ["--manager", url], wenv, n, args.requests)
                    except hp.HalvexError as e:
                        print(f"redis: {e}")
                        break
                    rows.append(("redis", n, rate))
            finally:
                proc.terminate()
                proc.wait()

    print(f"{'back end':10} {'workers':>7} {'requests/s':>11}")
    for backend, n, rate in rows:
        print(f"{backend:10} {n:7d} {rate:11.1f}")


if __name__ == "__main__":
    main()
