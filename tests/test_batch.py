"""Batch requests: submission, the Batch handle and the batch worker."""
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time

import pytest

import halvexpy as hp
from halvexpy import HVX

WORKER = shutil.which("halvex-batch-worker", path=os.path.dirname(sys.executable))


@pytest.fixture
def store(tmp_path, monkeypatch):
    path = tmp_path / "store"
    monkeypatch.setenv("HALVEX_BATCH_DIR", str(path))
    monkeypatch.delenv("HALVEX_BATCH_DEFER", raising=False)
    return path


@pytest.fixture
def benv(store):
    e = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1, "JHManager": "local"})
    yield e
    e.dispose()


def small_lp(env):
    m = hp.Model("small", env)
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=3, name="y")
    m.addConstr(x + 2 * y <= 8, "c0")
    m.setObjective(2 * x + 3 * y, HVX.MAXIMIZE)
    return m


def market_split(env, seed=3, time_limit=2.0):
    """A small MIP that the solver cannot finish quickly: it runs into its time limit."""
    rng = random.Random(seed)
    m = hp.Model("split", env)
    x = [m.addVar(vtype=HVX.BINARY) for _ in range(40)]
    up = [m.addVar() for _ in range(4)]
    down = [m.addVar() for _ in range(4)]
    for i in range(4):
        a = [rng.randrange(100) for _ in range(40)]
        m.addConstr(hp.quicksum(c * v for c, v in zip(a, x)) + up[i] - down[i] == sum(a) // 2)
    m.setObjective(hp.quicksum(up) + hp.quicksum(down))
    m.Params.TimeLimit = time_limit
    return m


def status_of(batch_id, env):
    with hp.Batch(batch_id, env) as b:
        return b.BatchStatus


# ---------------------------------------------------------------- submit to solution

def test_request_from_submit_to_json_solution_followed_by_another_process(benv, store):
    m = small_lp(benv)
    batch_id = m.optimizeBatch()
    assert isinstance(batch_id, str) and len(batch_id) == 37
    with hp.Batch(batch_id, benv) as b:
        assert (b.BatchStatus, b.BatchErrorCode, b.BatchErrorMessage) == (
            HVX.BATCH_COMPLETED, 0, "")
        assert b.BatchID == batch_id
        solution = json.loads(b.getJSONSolution())
    assert solution["SolutionInfo"]["ObjVal"] == pytest.approx(14.0)
    assert [v["VarName"] for v in solution["Vars"]] == ["x", "y"]

    follower = subprocess.run(
        [sys.executable, "-c",
         "import sys, halvexpy as hp\n"
         "env = hp.Env(params={'OutputFlag': 0, 'JHBatchMode': 1, 'JHManager': 'local'})\n"
         "b = hp.Batch(sys.argv[1], env)\n"
         "print(b.BatchStatus)\n"
         "print(b.getJSONSolution())\n", batch_id],
        capture_output=True, text=True, timeout=60, env=os.environ.copy())
    assert follower.returncode == 0, follower.stderr
    status, text = follower.stdout.split("\n", 1)
    assert int(status) == HVX.BATCH_COMPLETED
    assert json.loads(text) == solution


def test_submission_applies_pending_changes_and_keeps_nothing(benv, store):
    m = small_lp(benv)
    m.update()
    m.addConstr(m.getVars()[0] <= 1)
    first, second = m.optimizeBatch(), m.optimizeBatch()
    assert first != second
    with hp.Batch(second, benv) as b:
        assert json.loads(b.getJSONSolution())["SolutionInfo"]["ObjVal"] == pytest.approx(11.0)


def test_request_states_with_deferred_solving(benv, store, monkeypatch, tmp_path):
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    batch_id = small_lp(benv).optimizeBatch()
    b = hp.Batch(batch_id, benv)
    assert b.BatchStatus == HVX.BATCH_SUBMITTED
    with pytest.raises(hp.HalvexError) as e:
        b.getJSONSolution()
    assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE
    b.abort()
    assert b.BatchStatus == HVX.BATCH_ABORTED
    with pytest.raises(hp.HalvexError) as e:
        b.abort()
    assert e.value.errno == HVX.ERROR_INVALID_ARGUMENT and "HVXabortbatch" in str(e.value)
    b.retry()
    assert b.BatchStatus == HVX.BATCH_SUBMITTED
    b.update()
    assert b.BatchStatus == HVX.BATCH_COMPLETED
    with pytest.raises(hp.HalvexError):
        b.retry()
    out = tmp_path / "solution.json"
    b.writeJSONSolution(str(out))
    assert json.loads(out.read_text()) == json.loads(b.getJSONSolution())
    b.discard()
    assert not (store / batch_id).exists()
    with pytest.raises(hp.HalvexError) as e:
        b.getJSONSolution()
    assert e.value.errno == HVX.ERROR_DATA_NOT_AVAILABLE
    with pytest.raises(hp.HalvexError) as e:
        b.update()
    assert e.value.errno == HVX.ERROR_INVALID_ARGUMENT
    assert b.BatchStatus == HVX.BATCH_COMPLETED   # the handle keeps what it read
    b.dispose()


def test_failed_request_reports_the_solver_error(benv, store):
    m = hp.Model("nonconvex", benv)
    x = m.addVar(ub=1, name="x")
    m.setObjective(-x * x)
    with hp.Batch(m.optimizeBatch(), benv) as b:
        assert b.BatchStatus == HVX.BATCH_FAILED
        assert b.BatchErrorCode == HVX.ERROR_Q_NOT_PSD
        assert "semi-definite" in b.BatchErrorMessage
        b.retry()
        assert b.BatchStatus == HVX.BATCH_FAILED


def _scheduled(env):
    """A makespan (MAX), a switch-over rule (indicator), a piecewise-linear cost and two objectives."""
    m = hp.Model("scheduled", env)
    a, b = m.addVar(ub=8, name="a"), m.addVar(ub=8, name="b")
    span, late = m.addVar(name="span"), m.addVar(vtype=HVX.BINARY, name="late")
    m.addConstr(a + b >= 9)
    m.addGenConstrMax(span, [a, b], name="makespan")
    m.addGenConstrIndicator(late, False, a <= 5)
    m.setPWLObj(b, [0, 4, 8], [0, 4, 12])
    m.setObjectiveN(span, 0, priority=2, name="span")
    m.setObjectiveN(late - a, 1, priority=1, name="late")
    return m


def test_every_model_a_file_takes_is_solved_as_a_request(benv, store):
    m = _scheduled(benv)
    with hp.Batch(m.optimizeBatch(), benv) as b:
        assert (b.BatchStatus, b.BatchErrorMessage) == (HVX.BATCH_COMPLETED, "")
        solution = json.loads(b.getJSONSolution())
    m.optimize()
    assert solution["SolutionInfo"]["ObjVal"] == pytest.approx(m.ObjVal, abs=1e-6)
    assert [v["X"] for v in solution["Vars"]] == pytest.approx([v.X for v in m.getVars()], abs=1e-6)


def test_multi_scenario_request_gives_every_scenarios_result(benv, store):
    """max 5a + 4b + 3c, 2a + 3b + c <= 5 over binaries (a, b: 9), and four scenarios:
    cap 3 (a, c: 8), a out (b, c: 7), c costs -1 (a, b: 9), everything in (none fits)."""
    m = hp.Model("knap", benv)
    a, b, c = (m.addVar(vtype=HVX.BINARY, obj=o, name=n) for n, o in (("a", 5), ("b", 4), ("c", 3)))
    cap = m.addConstr(2 * a + 3 * b + c <= 5, "cap")
    m.ModelSense = HVX.MAXIMIZE
    m.NumScenarios = 4
    for k, change in enumerate([lambda: setattr(cap, "ScenNRHS", 3), lambda: setattr(a, "ScenNUB", 0),
                                lambda: setattr(c, "ScenNObj", -1),
                                lambda: [setattr(v, "ScenNLB", 1) for v in (a, b, c)]]):
        m.Params.ScenarioNumber = k
        m.ScenNName = f"s{k}"
        change()
    with hp.Batch(m.optimizeBatch(), benv) as batch:
        assert (batch.BatchStatus, batch.BatchErrorMessage) == (HVX.BATCH_COMPLETED, "")
        solution = json.loads(batch.getJSONSolution())
    assert solution["SolutionInfo"]["ObjVal"] == pytest.approx(9.0)
    got = solution["Scenarios"]
    assert [s["ScenNName"] for s in got] == ["s0", "s1", "s2", "s3"]
    assert [s["ScenNObjVal"] for s in got] == pytest.approx([8.0, 7.0, 9.0, -1e100])
    assert [s.get("ScenNX") for s in got] == [[1, 0, 1], [0, 1, 1], [1, 1, 0], None]
    m.optimize()   # the same results here, infinity written as 1e100
    for k, s in enumerate(got):
        m.Params.ScenarioNumber = k
        here = [max(-1e100, min(1e100, v)) for v in (m.ScenNObjVal, m.ScenNObjBound)]
        assert here == pytest.approx([s["ScenNObjVal"], s["ScenNObjBound"]], abs=1e-9)


def test_secrets_never_reach_the_store(benv, store, monkeypatch):
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    m = small_lp(benv)
    m.Params.JHAPISecret = "s3cr3t-value"
    m.Params.ServerPassword = "p4ssw0rd"
    batch_id = m.optimizeBatch()
    stored = b"".join(p.read_bytes() for p in (store / batch_id).iterdir() if p.is_file())
    assert b"s3cr3t" not in stored and b"p4ssw0rd" not in stored
    assert oct((store / batch_id).stat().st_mode & 0o777) == "0o700"


# ---------------------------------------------------------------- refusals

@pytest.mark.parametrize("batch_id", [
    pytest.param("../../etc/passwd", id="path"),
    pytest.param("hvxb-" + "A" * 32, id="upper-case"),
    pytest.param("hvxb-" + "0" * 31, id="short"),
    pytest.param("hvxb-" + "0" * 32 + "/..", id="suffix"),
    pytest.param(42, id="integer"),
])
def test_made_up_batch_id_refused_before_any_file_access(benv, store, batch_id):
    with pytest.raises(hp.HalvexError) as e:
        hp.Batch(batch_id, benv)
    assert (e.value.errno, str(e.value)) == (HVX.ERROR_INVALID_ARGUMENT,
                                             "HVXgetbatch: Invalid batch ID")
    assert not store.exists()


def test_unknown_batch_id(benv, store):
    with pytest.raises(hp.HalvexError, match="Unknown batch ID"):
        hp.Batch("hvxb-" + "0" * 32, benv)


def test_service_must_be_configured(env, store):
    with pytest.raises(hp.HalvexError) as e:
        small_lp(env).optimizeBatch()
    assert e.value.errno == HVX.ERROR_NETWORK
    assert "JHBatchMode=1 and JHManager=local" in str(e.value)
    with pytest.raises(hp.HalvexError) as e:
        hp.Batch("hvxb-" + "0" * 32, env)
    assert e.value.errno == HVX.ERROR_NETWORK


@pytest.mark.parametrize("spoil", [
    pytest.param(lambda p: (p.mkdir(), p.chmod(0o777)), id="world-writable"),
    pytest.param(lambda p: (p.parent.joinpath("real").mkdir(mode=0o700),
                            p.symlink_to(p.parent / "real")), id="symlink"),
    pytest.param(lambda p: p.write_text("not a folder"), id="file"),
])
def test_unsafe_store_is_refused(benv, store, spoil):
    spoil(store)
    with pytest.raises(hp.HalvexError) as e:
        small_lp(benv).optimizeBatch()
    assert e.value.errno == HVX.ERROR_SECURITY


def test_store_path_with_a_line_break_is_refused_when_opened(tmp_path, monkeypatch):
    monkeypatch.setenv("HALVEX_BATCH_DIR", str(tmp_path / "two\nlines"))
    monkeypatch.delenv("HALVEX_BATCH_DEFER", raising=False)
    env = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1, "JHManager": "local"})
    for call in (lambda: small_lp(env).optimizeBatch(), lambda: hp.Batch("hvxb-" + "0" * 32, env)):
        with pytest.raises(hp.HalvexError) as e:
            call()
        assert e.value.errno == HVX.ERROR_SECURITY and "line break" in str(e.value)
    assert not (tmp_path / "two\nlines").exists()
    env.dispose()


@pytest.mark.parametrize("status", ["1e999", "-1e999", "2147483648", "2.5", "9", "0"])
def test_status_file_with_a_number_out_of_range_is_corrupt(benv, store, status):
    batch_id = small_lp(benv).optimizeBatch()
    path = store / batch_id / "status.json"
    path.write_text(path.read_text().replace('"status": 5', f'"status": {status}'))
    with pytest.raises(hp.HalvexError) as e:
        hp.Batch(batch_id, benv)
    assert e.value.errno == HVX.ERROR_FILE_READ and "corrupt" in str(e.value)


def _plant_link(store, batch_id, name, tmp_path):
    """Replaces a file of the request by a link to a copy of it elsewhere."""
    target = store / batch_id / name
    planted = tmp_path / ("planted-" + name)
    planted.write_bytes(target.read_bytes())
    target.unlink()
    target.symlink_to(planted)


@pytest.mark.parametrize("name, read", [
    ("solution.json", lambda b: b.getJSONSolution()),
    ("solution.json", lambda b: b.writeJSONSolution("out.json")),
    ("status.json", lambda b: b.update()),
])
def test_request_files_that_link_elsewhere_are_not_read(benv, store, tmp_path, monkeypatch, name, read):
    monkeypatch.chdir(tmp_path)
    batch_id = small_lp(benv).optimizeBatch()
    with hp.Batch(batch_id, benv) as b:
        _plant_link(store, batch_id, name, tmp_path)
        with pytest.raises(hp.HalvexError) as e:
            read(b)
        assert "cannot read" in str(e.value)
    assert not (tmp_path / "out.json").exists()


@pytest.mark.parametrize("name, why", [("model.mps", "cannot read"), ("log.txt", "cannot write")])
def test_request_whose_files_link_elsewhere_fails(benv, store, tmp_path, monkeypatch, name, why):
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    batch_id = small_lp(benv).optimizeBatch()
    (store / batch_id / "log.txt").write_text("")
    _plant_link(store, batch_id, name, tmp_path)
    planted = (tmp_path / ("planted-" + name)).read_bytes()
    with hp.Batch(batch_id, benv) as b:
        b.update()
        assert b.BatchStatus == HVX.BATCH_FAILED and why in b.BatchErrorMessage
    assert (tmp_path / ("planted-" + name)).read_bytes() == planted


# ---------------------------------------------------------------- the handle

@pytest.fixture
def batch(benv, store):
    b = hp.Batch(small_lp(benv).optimizeBatch(), benv)
    yield b
    b.dispose()


def test_attribute_names_ignore_case(batch):
    assert batch.BatchStatus == batch.batchstatus == batch.BATCHSTATUS == HVX.BATCH_COMPLETED
    assert not hasattr(batch, "NoSuchAttribute")
    with pytest.raises(AttributeError, match="unknown batch attribute"):
        batch._not_stored


def test_attribute_writes(batch):
    with pytest.raises(AttributeError) as e:
        batch.BatchStatus = 3
    assert str(e.value) == "Attribute 'BatchStatus' cannot be set"
    with pytest.raises(AttributeError):
        batch.Unknown = 1
    batch._mine = 7
    assert batch._mine == 7


def test_dir_lists_methods_state_and_attributes(batch):
    names = dir(batch)
    assert names == sorted(set(names))
    for n in ("abort", "getJSONSolution", "_cbatch", "_cenv", "_uenv", "BatchErrorCode",
              "BatchErrorMessage", "BatchID", "BatchStatus"):
        assert n in names


def test_equality_and_hash(batch, benv):
    other = hp.Batch(batch.BatchID, benv)
    assert batch == other and not (batch != other)
    assert batch != "x" and not (batch == 1)
    with pytest.raises(TypeError):
        hash(batch)
    other.dispose()


def test_disposed_batch(batch):
    batch_id = batch.BatchID
    assert repr(batch) == f"<halvexpy.Batch, ID {batch_id}>"
    assert batch.dispose() is None and batch.close() is None
    assert repr(batch) == "<halvexpy.Batch, invalid or closed state>"
    for probe in (lambda: batch.BatchID, lambda: hasattr(batch, "BatchID")):
        with pytest.raises(hp.HalvexError) as e:
            probe()
        assert (e.value.errno, str(e.value)) == (0, "Batch has already been freed")
    with pytest.raises(hp.HalvexError, match="Batch has already been freed"):
        batch.Whatever = 1
    batch._after = 1
    assert (batch._cbatch, batch._cenv, batch._uenv) == (None, None, None)
    # The request and JSON calls hand the library the closed handle, which
    # it refuses; the error then reads the text of a batch without one.
    for call in (batch.update, batch.abort, batch.retry, batch.discard, batch.getJSONSolution,
                 lambda: batch.writeJSONSolution("s.json")):
        with pytest.raises(hp.HalvexError) as e:
            call()
        assert e.value.errno != 0 and str(e.value) == "Failed to create batch request"


def test_dispose_of_a_batch_that_holds_the_last_reference_to_its_env(benv, store):
    batch_id = small_lp(benv).optimizeBatch()
    b = hp.Batch(batch_id, hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1,
                                          "JHManager": "local"}))
    assert b.BatchStatus == HVX.BATCH_COMPLETED
    assert b.dispose() is None and b.dispose() is None
    assert status_of(batch_id, benv) == HVX.BATCH_COMPLETED   # the request stays


def test_with_statement_disposes_and_propagates(benv, store):
    batch_id = small_lp(benv).optimizeBatch()
    with pytest.raises(KeyError):
        with hp.Batch(batch_id, benv) as b:
            assert isinstance(b, hp.Batch)
            raise KeyError("inside")
    assert b._cbatch is None


def test_write_json_solution_takes_str_or_bytes(batch, tmp_path):
    batch.writeJSONSolution(os.fsencode(tmp_path / "a.json"))
    assert json.loads((tmp_path / "a.json").read_text())["SolutionInfo"]["Status"] == 2
    with pytest.raises(AttributeError):
        batch.writeJSONSolution(pathlib.Path(tmp_path / "b.json"))


# ---------------------------------------------------------------- workers

def start_worker(store):
    return subprocess.Popen([WORKER, "--store", str(store), "--poll", "0.05"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def wait_for_line(proc, prefix, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return line
    raise AssertionError(f"worker never said {prefix!r}")


def wait_for_status(batch_id, env, wanted, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = status_of(batch_id, env)
        if status == wanted:
            return
        time.sleep(0.05)
    raise AssertionError(f"request stayed in status {status}")


def kill_inside_the_solve(worker, batch_id, env):
    """Kills the worker while it solves the request, which stays submitted."""
    wait_for_line(worker, f"looking at {batch_id}")
    time.sleep(0.3)   # inside the solve
    worker.send_signal(signal.SIGKILL)
    worker.wait(timeout=10)
    assert status_of(batch_id, env) == HVX.BATCH_SUBMITTED


def stop_workers(*workers):
    for proc in workers:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=10)


@pytest.mark.skipif(WORKER is None, reason="the worker command is not installed")
def test_worker_solves_queued_requests(benv, store, monkeypatch):
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    ids = [small_lp(benv).optimizeBatch() for _ in range(3)]
    assert {status_of(i, benv) for i in ids} == {HVX.BATCH_SUBMITTED}
    done = subprocess.run([WORKER, "--store", str(store), "--once", "--quiet"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert {status_of(i, benv) for i in ids} == {HVX.BATCH_COMPLETED}


@pytest.mark.skipif(WORKER is None, reason="the worker command is not installed")
def test_request_of_a_killed_worker_is_completed_by_the_other(benv, store, monkeypatch):
    monkeypatch.setenv("HALVEX_BATCH_DEFER", "1")
    batch_id = market_split(benv).optimizeBatch()
    first = start_worker(store)
    second = None
    try:
        kill_inside_the_solve(first, batch_id, benv)
        second = start_worker(store)
        wait_for_status(batch_id, benv, HVX.BATCH_COMPLETED)
    finally:
        stop_workers(first, second)
    with hp.Batch(batch_id, benv) as b:
        info = json.loads(b.getJSONSolution())["SolutionInfo"]
    assert info["Status"] == HVX.TIME_LIMIT
