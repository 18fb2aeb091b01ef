"""Batch requests through a Redis server shared by the submitters and the workers.

A Redis server is started on loopback for the module; the tests are skipped
when redis-server is not installed or the library was built without the
Redis back end."""
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

import halvexpy as hp
from halvexpy import HVX

sys.path.insert(0, os.path.dirname(__file__))
from test_batch import (WORKER, kill_inside_the_solve, market_split, small_lp,  # noqa: E402
                        status_of, stop_workers, wait_for_line)

from halvex_batch_worker import _Redis  # noqa: E402

REDIS_SERVER = shutil.which("redis-server")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_redis(workdir, port, password, append_only=False):
    """A loopback Redis server; with `append_only`, every write is on disk before it is answered."""
    conf = workdir / "redis.conf"
    persistence = "appendonly yes\nappendfsync always\n" if append_only else "appendonly no\n"
    # The password goes through a file of our own, not the command line.
    conf.write_text(f"bind 127.0.0.1\nport {port}\nsave \"\"\n{persistence}"
                    f"dir {workdir}\nrequirepass {password}\n")
    conf.chmod(0o600)
    proc = subprocess.Popen([REDIS_SERVER, str(conf)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    url = f"redis://127.0.0.1:{port}"
    deadline = time.monotonic() + 10
    while True:
        try:
            # A server that replays its append-only file answers LOADING until it is done.
            c = _Redis(url, password)
            try:
                c.call("EXISTS", "hvx:ready")
            finally:
                c.close()
            return proc
        except OSError:
            if time.monotonic() > deadline:
                proc.kill()
                pytest.skip("redis-server did not start")
            time.sleep(0.05)


@pytest.fixture(scope="module")
def redis(tmp_path_factory):
    if REDIS_SERVER is None:
        pytest.skip("redis-server is not installed")
    port = free_port()
    password = secrets.token_hex(16)
    proc = start_redis(tmp_path_factory.mktemp("redis"), port, password)
    yield f"redis://127.0.0.1:{port}", password
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def renv(redis, monkeypatch):
    url, password = redis
    monkeypatch.delenv("HALVEX_BATCH_DEFER", raising=False)
    e = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1, "JHManager": url,
                       "ServerPassword": password})
    try:
        small_lp(e).optimizeBatch()
    except hp.HalvexError as err:
        e.dispose()
        if "built without" in str(err):
            pytest.skip("the library was built without the Redis back end")
        raise
    yield e
    e.dispose()


def test_request_from_submit_to_json_solution_followed_by_another_process(renv, redis):
    url, password = redis
    batch_id = small_lp(renv).optimizeBatch()
    with hp.Batch(batch_id, renv) as b:
        assert b.BatchStatus == HVX.BATCH_COMPLETED
        solution = json.loads(b.getJSONSolution())
    assert solution["SolutionInfo"]["ObjVal"] == pytest.approx(14.0)
    follower = subprocess.run(
        [sys.executable, "-c",
         "import os, sys, halvexpy as hp\n"
         "env = hp.Env(params={'OutputFlag': 0, 'JHBatchMode': 1, 'JHManager': sys.argv[2],\n"
         "                     'ServerPassword': os.environ['HALVEX_BATCH_PASSWORD']})\n"
         "b = hp.Batch(sys.argv[1], env)\n"
         "print(b.BatchStatus)\n"
         "print(b.getJSONSolution())\n", batch_id, url],
        capture_output=True, text=True, timeout=60,
        env={**os.environ, "HALVEX_BATCH_PASSWORD": password})
    assert follower.returncode == 0, follower.stderr
    status, text = follower.stdout.split("\n", 1)
    assert int(status) == HVX.BATCH_COMPLETED
    assert json.loads(text) == solution


def test_request_states_and_secrets(renv, redis, monkeypatch):
    url, password = redis
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    batch_id = small_lp(renv).optimizeBatch()
    server = _Redis(url, password)
    try:
        assert batch_id in server.call("SMEMBERS", "hvxb:pending")
        assert password not in server.call("HGET", f"hvxb:{batch_id}", "params")
        b = hp.Batch(batch_id, renv)
        assert b.BatchStatus == HVX.BATCH_SUBMITTED
        b.abort()
        assert b.BatchStatus == HVX.BATCH_ABORTED
        assert batch_id not in server.call("SMEMBERS", "hvxb:pending")
        b.retry()
        b.update()
        assert b.BatchStatus == HVX.BATCH_COMPLETED
        b.discard()
        assert server.call("EXISTS", f"hvxb:{batch_id}") == 0
        with pytest.raises(hp.HalvexError) as e:
            b.getJSONSolution()
        assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE
        b.dispose()
    finally:
        server.close()


def test_made_up_batch_id_refused_before_any_key_access(renv, redis):
    url, password = redis
    server = _Redis(url, password)
    try:
        keys = sorted(server.call("KEYS", "*"))
        for made_up in ("hvxb:pending", "*", "hvxb-" + "g" * 32):
            with pytest.raises(hp.HalvexError, match="Invalid batch ID"):
                hp.Batch(made_up, renv)
        with pytest.raises(hp.HalvexError, match="Unknown batch ID"):
            hp.Batch("hvxb-" + "0" * 32, renv)
        assert sorted(server.call("KEYS", "*")) == keys
    finally:
        server.close()


@pytest.mark.parametrize("manager, password, code", [
    pytest.param(None, "wrong", HVX.ERROR_SECURITY, id="wrong-password"),
    pytest.param("redis://:pw@127.0.0.1:{port}", "", HVX.ERROR_SECURITY, id="password-in-url"),
])
def test_refused_connections(renv, redis, manager, password, code):
    url, _ = redis
    port = url.rsplit(":", 1)[1]
    e = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1,
                       "JHManager": (manager or url).format(port=port),
                       "ServerPassword": password})
    with pytest.raises(hp.HalvexError) as err:
        small_lp(e).optimizeBatch()
    assert err.value.errno == code
    assert password not in str(err.value) or not password
    e.dispose()


def start_worker(url, password):
    return subprocess.Popen([WORKER, "--manager", url, "--poll", "0.05"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env={**os.environ, "HALVEX_BATCH_PASSWORD": password})


@pytest.mark.skipif(WORKER is None, reason="the worker command is not installed")
def test_two_workers_and_a_killed_one(renv, redis, monkeypatch):
    url, password = redis
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    slow = market_split(renv).optimizeBatch()
    first = start_worker(url, password)
    second = None
    try:
        kill_inside_the_solve(first, slow, renv)
        second = start_worker(url, password)
        quick = [small_lp(renv).optimizeBatch() for _ in range(3)]
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if {status_of(i, renv) for i in [slow] + quick} == {HVX.BATCH_COMPLETED}:
                break
            time.sleep(0.05)
        assert {status_of(i, renv) for i in [slow] + quick} == {HVX.BATCH_COMPLETED}
    finally:
        stop_workers(first, second)
    with hp.Batch(slow, renv) as b:
        assert json.loads(b.getJSONSolution())["SolutionInfo"]["Status"] == HVX.TIME_LIMIT


@pytest.mark.skipif(WORKER is None, reason="the worker command is not installed")
def test_append_only_redis_keeps_every_request_through_a_crash(renv, tmp_path, monkeypatch):
    port, password = free_port(), secrets.token_hex(16)
    server = start_redis(tmp_path, port, password, append_only=True)
    url = f"redis://127.0.0.1:{port}"
    env = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1, "JHManager": url, "ServerPassword": password})
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    worker = None
    try:
        done = small_lp(env).optimizeBatch()
        with hp.Batch(done, env) as b:
            b.update()
            solution = b.getJSONSolution()
        slow = market_split(env).optimizeBatch()
        worker = start_worker(url, password)
        wait_for_line(worker, f"looking at {slow}")
        queued = [small_lp(env).optimizeBatch() for _ in range(3)]
        server.send_signal(signal.SIGKILL)      # mid-run: a request is being solved, three wait
        server.wait(timeout=10)
        server = start_redis(tmp_path, port, password, append_only=True)
        statuses = {i: status_of(i, env) for i in queued + [slow]}
        assert set(statuses.values()) <= {HVX.BATCH_SUBMITTED, HVX.BATCH_COMPLETED}
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and {status_of(i, env) for i in queued + [slow]} != {
                HVX.BATCH_COMPLETED}:
            time.sleep(0.1)
        assert {status_of(i, env) for i in queued + [slow]} == {HVX.BATCH_COMPLETED}
        with hp.Batch(done, env) as b:
            assert (b.BatchStatus, b.getJSONSolution()) == (HVX.BATCH_COMPLETED, solution)
    finally:
        stop_workers(worker)
        env.dispose()
        server.terminate()
        server.wait(timeout=10)


@pytest.mark.parametrize("status", ["1e999", "2147483648", "abc", "", "9"])
def test_stored_state_out_of_range_is_corrupt(renv, redis, status):
    url, password = redis
    batch_id = small_lp(renv).optimizeBatch()
    server = _Redis(url, password)
    try:
        server.call("HSET", f"hvxb:{batch_id}", "status", status)
        with pytest.raises(hp.HalvexError) as e:
            hp.Batch(batch_id, renv)
        assert e.value.errno == HVX.ERROR_FILE_READ and "corrupt" in str(e.value)
    finally:
        server.close()
