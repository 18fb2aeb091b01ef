"""Library environments, parameters, parameter files and log output, called directly."""
import ctypes as C
import math

import pytest

from lib_model_support import INF, LOGFN, P, bind


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


def create(lib, major=11, minor=0, technical=3, apitype=0, reserved=None):
    env = P()
    rc = lib.HVXemptyenvadvinternal(C.byref(env), apitype, major, minor, technical, reserved, *[None] * 6)
    return rc, env


@pytest.fixture
def env(lib):
    rc, e = create(lib)
    assert rc == 0 and e.value
    yield e
    lib.HVXfreeenv(e)


def errmsg(lib, env):
    return lib.HVXgeterrormsg(env).decode()


def value(lib, env, name):
    """The current value of a parameter, whatever its type."""
    kind = lib.HVXgetparamtype(env, name.encode())
    if kind == 1:
        v = C.c_int()
        assert lib.HVXgetintparaminfo(env, name.encode(), C.byref(v), None, None, None) == 0
        return v.value
    if kind == 2:
        v = C.c_double()
        assert lib.HVXgetdblparaminfo(env, name.encode(), C.byref(v), None, None, None) == 0
        return v.value
    buf, n = C.create_string_buffer(512), C.c_int()
    assert lib.HVXgetlongstrparam(env, name.encode(), buf, 512, C.byref(n)) == 0
    return buf.value.decode()


def setp(lib, env, name, v):
    if isinstance(v, str):
        return lib.HVXsetstrparam(env, name.encode(), v.encode())
    if isinstance(v, float):
        return lib.HVXsetdblparam(env, name.encode(), v)
    return lib.HVXsetintparam(env, name.encode(), v)


class LogCapture:
    """A log callback that records every line it receives."""

    def __init__(self, lib, env, action=None):
        self.lines = []
        self.action = action
        self.fn = LOGFN(self._receive)      # kept alive as long as the capture
        assert lib.HVXsetlogcallbackfuncenv(env, self.fn, None) == 0

    def _receive(self, msg, usrdata):
        self.lines.append(msg.decode())
        if self.action:
            self.action()
        return 0


# ------------------------------------------------------------------ life cycle

@pytest.mark.parametrize("kw, code, text", [
    pytest.param({}, 0, "", id="current"),
    pytest.param({"minor": 5, "technical": 9}, 0, "", id="other-minor"),
    pytest.param({"major": 12}, 10003, "Library version 11.0.3 cannot serve API version 12.0.3", id="major"),
    pytest.param({"apitype": 1}, 10003, "API type", id="apitype"),
    pytest.param({"reserved": 1}, 10003, "reserved", id="reserved"),
])
def test_create_env_delivers_env_with_reason(lib, kw, code, text):
    rc, e = create(lib, **kw)
    try:
        assert rc == code and e.value
        assert text in errmsg(lib, e)
    finally:
        lib.HVXfreeenv(e)


def test_create_without_output_pointer(lib):
    assert lib.HVXemptyenvadvinternal(None, 0, 11, 0, 3, *[None] * 7) == 10002


def test_start_is_idempotent(lib, env):
    assert lib.HVXstartenv(env) == 0
    assert lib.HVXstartenv(env) == 0


@pytest.mark.parametrize("name, val, code", [
    pytest.param("Jobhost", "host:1", 10022, id="jobhost"),
    pytest.param("WorkerPool", "pool", 10022, id="workerpool"),
    pytest.param("JHRouter", "router", 10022, id="router"),
    pytest.param("JHManager", "https://manager", 10022, id="remote-manager"),
    pytest.param("CloudHost", "cloud", 10028, id="cloudhost"),
    pytest.param("CloudPool", "pool", 10028, id="cloudpool"),
    pytest.param("JHManager", "local", 0, id="local-manager"),
])
def test_start_refuses_remote_services(lib, env, name, val, code):
    assert setp(lib, env, name, val) == 0
    assert lib.HVXstartenv(env) == code
    if code:
        assert name in errmsg(lib, env)
        # A refused start leaves the environment usable.
        assert setp(lib, env, name, "") == 0
        assert lib.HVXstartenv(env) == 0


def test_free_leaves_tombstone(lib, tmp_path):
    _, e = create(lib)
    lib.HVXfreeenv(e)
    calls = [
        lambda: lib.HVXstartenv(e),
        lambda: lib.HVXsetintparam(e, b"Threads", 2),
        lambda: lib.HVXgetparamflags(e, b"Threads", C.byref(C.c_int())),
        lambda: lib.HVXresetparams(e),
        lambda: lib.HVXwriteparams(e, str(tmp_path / "x.prm").encode()),
        lambda: lib.HVXgetcommstats(e, *[None] * 6),
        lambda: lib.HVXtunemodels(e, 0, None),
    ]
    for call in calls:
        assert call() == 10002
        assert errmsg(lib, e).endswith("Environment has been freed")
    assert not (tmp_path / "x.prm").exists()
    assert lib.HVXgetnumparams(e) == 0
    assert lib.HVXgetparamtype(e, b"Threads") == -1
    assert lib.HVXgettuneenv(e, 0) is None
    lib.HVXmsg(e, b"ignored\n")
    lib.HVXdiscardtuneenvs(e)
    lib.HVXfreeenv(e)


def test_null_and_unknown_handles(lib):
    assert lib.HVXgeterrormsg(None) == b"No environment (null pointer)"
    stranger = C.create_string_buffer(64)             # never a handle
    assert lib.HVXgeterrormsg(C.addressof(stranger)) == b"Unknown environment handle"
    for e in (None, C.addressof(stranger)):
        assert lib.HVXstartenv(e) == 10002
        assert lib.HVXsetintparam(e, b"Threads", 1) == 10002
        assert lib.HVXgetnumparams(e) == 0
        assert lib.HVXgetparamtype(e, b"Threads") == -1
        assert lib.HVXgettuneenv(e, 0) is None
        lib.HVXmsg(e, b"x\n")
        lib.HVXfreeenv(e)
        lib.HVXdiscardtuneenvs(e)


def test_commstats_writes_nothing(lib, env):
    outs = [C.c_double(-1.0) for _ in range(6)]
    assert lib.HVXgetcommstats(env, *[C.byref(o) for o in outs]) == 0
    assert [o.value for o in outs] == [-1.0] * 6


def test_container_variable(lib, monkeypatch):
    monkeypatch.setenv("container", "podman")
    assert lib.HVXisContainer() == 1


# ---------------------------------------------------------- parameter registry

def test_enumeration_order_and_case(lib, env):
    n = lib.HVXgetnumparams(env)
    assert n == 175
    names = []
    for i in range(n):
        p = C.c_char_p()
        assert lib.HVXgetparamname(env, i, C.byref(p)) == 0
        names.append(p.value.decode())
    assert names[:3] == ["BarIterLimit", "Cutoff", "IterationLimit"]
    assert names[-2:] == ["Threads", "UpdateMode"]
    assert len({x.lower() for x in names}) == n
    assert all(lib.HVXgetparamtype(env, x.swapcase().encode()) in (1, 2, 3) for x in names)
    assert lib.HVXgetparamname(env, n, C.byref(C.c_char_p())) == 10006
    assert lib.HVXgetparamtype(env, b"Time*") == -1


@pytest.mark.parametrize("name, info", [
    pytest.param("AggFill", (-1, -1, 2000000000, -1), id="aggfill"),
    pytest.param("BQPCuts", (-1, -1, 2, -1), id="bqpcuts"),
    pytest.param("UpdateMode", (1, 0, 1, 1), id="updatemode"),
    pytest.param("TimeLimit", (INF, 0.0, INF, INF), id="timelimit"),
    pytest.param("BestObjStop", (-INF, -INF, INF, -INF), id="bestobjstop"),
    pytest.param("FeasibilityTol", (1e-6, 1e-9, 1e-2, 1e-6), id="feastol"),
    pytest.param("LogFile", ("", ""), id="logfile"),
    pytest.param("NodefileDir", (".", "."), id="nodefiledir"),
])
def test_param_info(lib, env, name, info):
    kind = lib.HVXgetparamtype(env, name.upper().encode())
    if kind == 3:
        cur, default = C.create_string_buffer(512), C.create_string_buffer(512)
        assert lib.HVXgetstrparaminfo(env, name.encode(), cur, default) == 0
        assert (cur.value.decode(), default.value.decode()) == info
        return
    ctype = C.c_int if kind == 1 else C.c_double
    outs = [ctype() for _ in range(4)]
    getter = lib.HVXgetintparaminfo if kind == 1 else lib.HVXgetdblparaminfo
    assert getter(env, name.lower().encode(), *[C.byref(o) for o in outs]) == 0
    assert tuple(o.value for o in outs) == info


@pytest.mark.parametrize("name, flags", [
    ("WorkerPassword", 0x20), ("ServerPassword", 0x20), ("JHAPISecret", 0x20),
    ("JHAuthToken", 0x20), ("Threads", 0), ("LogFile", 0),
])
def test_param_flags(lib, env, name, flags):
    f = C.c_int(-7)
    assert lib.HVXgetparamflags(env, name.encode(), C.byref(f)) == 0
    assert f.value == flags


def test_unknown_flags_write_nothing(lib, env):
    f = C.c_int(-7)
    assert lib.HVXgetparamflags(env, b"NoSuchParam", C.byref(f)) == 10007
    assert f.value == -7
    assert "NoSuchParam" in errmsg(lib, env)


def test_info_of_wrong_type(lib, env):
    assert lib.HVXgetintparaminfo(env, b"TimeLimit", None, None, None, None) == 10003
    assert lib.HVXgetdblparaminfo(env, b"Threads", None, None, None, None) == 10003
    assert lib.HVXgetstrparaminfo(env, b"Threads", None, C.create_string_buffer(512)) == 10003


# ------------------------------------------------------------- setting values

@pytest.mark.parametrize("setter, name, val, code", [
    pytest.param("int", "NoSuchParam", 1, 10007, id="unknown"),
    pytest.param("int", "Time*", 1, 10007, id="pattern"),
    pytest.param("int", "TimeLimit", 1, 10003, id="int-to-double"),
    pytest.param("dbl", "Threads", 1.0, 10003, id="double-to-int"),
    pytest.param("str", "Threads", "1", 10003, id="string-to-int"),
    pytest.param("int", "LogFile", 1, 10003, id="int-to-string"),
    pytest.param("int", "Aggregate", 3, 10008, id="int-above"),
    pytest.param("int", "Threads", -1, 10008, id="int-below"),
    pytest.param("int", "SolutionLimit", 0, 10008, id="int-below-min-1"),
    pytest.param("dbl", "FeasibilityTol", 0.5, 10008, id="double-above"),
    pytest.param("dbl", "TimeLimit", -1.0, 10008, id="double-below"),
    pytest.param("dbl", "TimeLimit", -math.inf, 10008, id="minus-inf-below-zero"),
    pytest.param("dbl", "TimeLimit", math.nan, 10003, id="nan"),
    pytest.param("str", "ResultFile", "x" * 512, 10008, id="string-too-long"),
    pytest.param("str", "ResultFile", "a\nb", 10003, id="string-line-break"),
])
def test_set_refusals_keep_value(lib, env, setter, name, val, code):
    fn = {"int": lib.HVXsetintparam, "dbl": lib.HVXsetdblparam, "str": lib.HVXsetstrparam}[setter]
    arg = val.encode() if isinstance(val, str) else val
    known = lib.HVXgetparamtype(env, name.encode()) > 0
    before = value(lib, env, name) if known else None
    assert fn(env, name.encode(), arg) == code
    assert errmsg(lib, env).startswith(f"HVXset{setter}param: ")
    assert name.rstrip("*") in errmsg(lib, env)
    if known:
        assert value(lib, env, name) == before


@pytest.mark.parametrize("name, val, stored", [
    pytest.param("TimeLimit", math.inf, INF, id="inf"),
    pytest.param("TimeLimit", 3e100, INF, id="beyond"),
    pytest.param("TimeLimit", 9.9e99, 9.9e99, id="below-inf"),
    pytest.param("BestObjStop", -math.inf, -INF, id="minus-inf"),
    pytest.param("Cutoff", -5e200, -INF, id="minus-beyond"),
])
def test_infinite_doubles_stored_canonically(lib, env, name, val, stored):
    assert lib.HVXsetdblparam(env, name.encode(), val) == 0
    assert value(lib, env, name) == stored


def test_names_are_case_insensitive(lib, env):
    assert lib.HVXsetdblparam(env, b"tImElImIt", 12.5) == 0
    assert value(lib, env, "TIMELIMIT") == 12.5
    assert lib.HVXsetstrparam(env, b"resultfile", b"out.sol") == 0
    assert value(lib, env, "ResultFile") == "out.sol"


def test_long_string_read(lib, env):
    text = "d" * 511
    assert lib.HVXsetstrparam(env, b"ResultFile", text.encode()) == 0
    small, n = C.create_string_buffer(8), C.c_int()
    assert lib.HVXgetlongstrparam(env, b"ResultFile", small, 8, C.byref(n)) == 0
    assert (small.value, n.value) == (b"ddddddd", 511)
    assert value(lib, env, "ResultFile") == text


def test_reset_restores_library_defaults(lib, env, tmp_path):
    log = tmp_path / "run.log"
    for name, v in [("Threads", 4), ("TimeLimit", 10.0), ("NodefileDir", "nodes"), ("LogFile", str(log))]:
        assert setp(lib, env, name, v) == 0
    assert lib.HVXresetparams(env) == 0
    assert [value(lib, env, n) for n in ("Threads", "TimeLimit", "NodefileDir", "LogFile")] == [0, INF, ".", ""]
    lib.HVXmsg(env, b"after reset\n")
    assert "after reset" not in log.read_text()


# ------------------------------------------------------------------ log output

def test_set_logs_changes_once_and_hides_secrets(lib, env):
    cap = LogCapture(lib, env)
    assert lib.HVXsetintparam(env, b"threads", 4) == 0
    assert lib.HVXsetintparam(env, b"Threads", 4) == 0
    assert lib.HVXsetdblparam(env, b"MIPGap", 0.25) == 0
    assert lib.HVXsetstrparam(env, b"ServerPassword", b"hunter2") == 0
    assert lib.HVXsetintparam(env, b"Aggregate", 7) == 10008
    assert cap.lines == ["Set parameter Threads to value 4\n",
                         "Set parameter MIPGap to value 0.25\n",
                         "Set parameter ServerPassword\n"]


def test_msg_is_verbatim(lib, env):
    cap = LogCapture(lib, env)
    for text in ["one line\n", "no newline", "", "two\nlines\n", "ünïcode\n"]:
        lib.HVXmsg(env, text.encode())
    assert cap.lines == ["one line\n", "no newline", "", "two\nlines\n", "ünïcode\n"]


@pytest.mark.parametrize("output, console, to_callback, to_file", [
    pytest.param(1, 1, True, True, id="all"),
    pytest.param(1, 0, False, True, id="file-only"),
    pytest.param(0, 1, False, False, id="silent"),
    pytest.param(0, 0, False, False, id="silent-no-console"),
])
def test_output_rules(lib, env, tmp_path, output, console, to_callback, to_file):
    log = tmp_path / "out.log"
    cap = LogCapture(lib, env)
    assert lib.HVXsetstrparam(env, b"LogFile", str(log).encode()) == 0
    assert lib.HVXsetintparam(env, b"LogToConsole", console) == 0
    assert lib.HVXsetintparam(env, b"OutputFlag", output) == 0
    cap.lines.clear()
    lib.HVXmsg(env, b"probe\n")
    assert ("probe\n" in cap.lines) == to_callback
    assert ("probe\n" in log.read_text()) == to_file


def test_logfile_appends_and_survives_bad_name(lib, env, tmp_path):
    log = tmp_path / "keep.log"
    log.write_text("earlier run\n")
    assert lib.HVXsetstrparam(env, b"LogFile", str(log).encode()) == 0
    bad = str(tmp_path / "missing" / "x.log").encode()
    assert lib.HVXsetstrparam(env, b"LogFile", bad) == 10013
    assert "missing" in errmsg(lib, env)
    assert value(lib, env, "LogFile") == str(log)
    lib.HVXmsg(env, b"still here\n")
    text = log.read_text()
    assert text.startswith("earlier run\n") and text.endswith("still here\n")


def test_callback_removed_with_null(lib, env):
    cap = LogCapture(lib, env)
    assert lib.HVXsetlogcallbackfuncenv(env, LOGFN(), None) == 0
    lib.HVXmsg(env, b"nobody listens\n")
    assert cap.lines == []


def test_callback_may_free_its_env(lib):
    _, e = create(lib)
    cap = LogCapture(lib, e, action=lambda: lib.HVXfreeenv(e))
    lib.HVXmsg(e, b"last words\n")
    assert cap.lines == ["last words\n"]
    assert lib.HVXsetintparam(e, b"Threads", 1) == 10002


# ------------------------------------------------------------ parameter files

def test_param_file_round_trip(lib, env, tmp_path):
    settings = {
        "Threads": 3, "Cutoff": -INF, "MIPGap": 0.1, "TimeLimit": 1 / 3,
        "ResultFile": "my result.sol", "NodefileDir": "", "UserName": '"quoted"',
    }
    for name, v in settings.items():
        assert setp(lib, env, name, v) == 0
    assert lib.HVXsetstrparam(env, b"JHAuthToken", b"s3cret-token") == 0
    path = tmp_path / "set.prm"
    assert lib.HVXwriteparams(env, str(path).encode()) == 0
    text = path.read_text()
    assert "s3cret" not in text and "JHAuthToken" not in text
    lines = text.splitlines()
    assert lines[0] == "# Parameter settings"
    assert [x.split()[0] for x in lines[1:]] == [
        "Cutoff", "TimeLimit", "MIPGap", "NodefileDir", "UserName", "ResultFile", "Threads"]

    rc, other = create(lib)
    try:
        assert lib.HVXreadparams(other, str(path).encode()) == 0
        for name, v in settings.items():
            assert value(lib, other, name) == v, name
        assert value(lib, other, "JHAuthToken") == ""
    finally:
        lib.HVXfreeenv(other)


def test_read_params_accepts_comments_case_and_inf(lib, env, tmp_path):
    path = tmp_path / "in.prm"
    path.write_text("# comment line\n\n   # indented comment\n"
                    "threads 2\r\nTIMELIMIT inf\nBestObjStop -inf\n"
                    "ResultFile   spaced name.sol  \nFeasibilityTol +1e-7\n")
    assert lib.HVXreadparams(env, str(path).encode()) == 0
    assert [value(lib, env, n) for n in ("Threads", "TimeLimit", "BestObjStop", "ResultFile", "FeasibilityTol")] \
        == [2, INF, -INF, "spaced name.sol", 1e-7]


@pytest.mark.parametrize("content, code, line", [
    pytest.param("Threads 2\nNoSuchParam 1\n", 10007, 2, id="unknown"),
    pytest.param("Threads 2\nThreads two\n", 10003, 2, id="bad-int"),
    pytest.param("Threads 2\n# c\nThreads 2.5\n", 10003, 3, id="fraction-for-int"),
    pytest.param("Threads 2\nTimeLimit fast\n", 10003, 2, id="bad-double"),
    pytest.param("Threads 2\nTimeLimit nan\n", 10003, 2, id="nan"),
    pytest.param("Threads 2\nAggregate 9\n", 10008, 2, id="out-of-range"),
    pytest.param("Threads 2\nThreads 99999999999\n", 10008, 2, id="beyond-int"),
    pytest.param("Threads 2\nTimeLimit\n", 10012, 2, id="missing-value"),
])
def test_read_params_errors_name_line(lib, env, tmp_path, content, code, line):
    path = tmp_path / "bad.prm"
    path.write_text(content)
    assert lib.HVXreadparams(env, str(path).encode()) == code
    assert f"line {line}:" in errmsg(lib, env)
    assert value(lib, env, "Threads") == 2          # lines before the error stay applied


def test_param_file_io_failures(lib, env, tmp_path):
    assert lib.HVXreadparams(env, str(tmp_path / "absent.prm").encode()) == 10012
    assert lib.HVXwriteparams(env, str(tmp_path).encode()) == 10013
    assert lib.HVXwriteparams(env, str(tmp_path / "no" / "dir.prm").encode()) == 10013


# ------------------------------------------------------------ tuning envs

def test_tune_envs_are_owned_parameter_copies(lib, env):
    assert lib.HVXsetintparam(env, b"Threads", 5) == 0
    t0 = lib.HVXgettuneenv(env, 0)
    assert t0 and lib.HVXgettuneenv(env, 0) == t0
    assert lib.HVXgettuneenv(env, 63) not in (None, t0)
    assert lib.HVXgettuneenv(env, 64) is None
    assert lib.HVXgettuneenv(env, -1) is None
    assert value(lib, t0, "Threads") == 5
    assert lib.HVXsetintparam(t0, b"Threads", 1) == 0
    assert value(lib, env, "Threads") == 5
    lib.HVXfreeenv(t0)                               # owned by env: not freed here
    assert lib.HVXsetintparam(t0, b"Threads", 2) == 0
    lib.HVXdiscardtuneenvs(env)
    assert lib.HVXsetintparam(t0, b"Threads", 2) == 10002
    fresh = lib.HVXgettuneenv(env, 0)
    assert fresh and fresh != t0


def test_tune_envs_die_with_owner(lib):
    _, e = create(lib)
    t = lib.HVXgettuneenv(e, 3)
    lib.HVXfreeenv(e)
    assert lib.HVXgetnumparams(t) == 0
    assert lib.HVXsetintparam(t, b"Threads", 1) == 10002


@pytest.mark.parametrize("count, models, code", [
    pytest.param(0, None, 0, id="none"),
    pytest.param(-1, None, 10003, id="negative"),
    pytest.param(1, None, 10002, id="no-array"),
    pytest.param(2, (C.c_void_p * 2)(None, None), 10002, id="null-model"),
])
def test_tunemodels_checks_arguments(lib, env, count, models, code):
    assert lib.HVXtunemodels(env, count, models) == code
