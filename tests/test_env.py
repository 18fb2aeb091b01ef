import copy
import ctypes
import gc
import inspect
import io
import logging
import math
import os
import pickle
import sys
import threading

import pytest

import halvexpy
from halvexpy import Env, HalvexError

# These tests look at an environment whose parameters are all at their
# defaults, the log included.
pytestmark = pytest.mark.log


def _errno_and_text(excinfo):
    return excinfo.value.errno, str(excinfo.value)


# ---------------------------------------------------------------- class layout


def test_class_layout():
    members = [k for k in Env.__dict__ if k not in ("__module__", "__doc__", "__dict__",
                                                    "__weakref__")]
    assert members == [
        "__new__", "__init__", "__del__", "__repr__", "__enter__", "__exit__", "_paramlist",
        "_message", "_getParamInfo", "_getCommStats", "_Env__setone", "getParam", "setParam",
        "resetParams", "readParams", "writeParams", "start", "dispose", "close", "tuneModels",
        "getTuneEnv", "discardTuneEnvs", "__reduce_ex__", "__signature__",
    ]
    assert isinstance(Env.__dict__["__new__"], staticmethod)
    assert Env.__bases__ == (object,)
    sig = inspect.signature(Env.__init__)
    assert [(p.name, p.default) for p in list(sig.parameters.values())[1:]] == [
        ("logfilename", ""), ("empty", False), ("params", None), ("cenv", None),
        ("isDefault", False)]
    with pytest.raises(TypeError):
        Env("", False, None, None, False, 6)


# ---------------------------------------------------------------- lifecycle


def test_new_environment_is_started_and_owned(env):
    assert (env._user, env._empty, env._default) == (True, False, False)
    assert repr(env) == "<halvexpy.Env, No parameter changes>"


def test_half_built_object_is_safe_to_dispose():
    e = Env.__new__(Env)
    assert e._cenv is None
    e.dispose()
    assert repr(e) == "<halvexpy.Env, invalid or closed state>"


def test_empty_environment_starts_later():
    e = Env(empty=True, isDefault=True)
    try:
        assert e._empty is True
        e.setParam("Threads", 2)
        assert e.start() is e
        assert e._empty is False
        assert e._default is False
        assert e.getParam("Threads") == 2
    finally:
        e.dispose()


def test_params_applied_and_logfile_entry_wins(tmp_path):
    given, entry = tmp_path / "given.log", tmp_path / "entry.log"
    e = Env(str(given), params={"TimeLimit": 5, "threads": 2, "LogFile": str(entry)})
    try:
        assert e.getParam("TimeLimit") == 5.0
        assert e.getParam("Threads") == 2
        assert e.getParam("LogFile") == str(entry)
    finally:
        e.dispose()


def test_params_failure_stops_construction():
    with pytest.raises(HalvexError) as exc:
        Env(params={"NoSuchParameter": 1})
    assert _errno_and_text(exc) == (0, "Unknown parameter 'NoSuchParameter'")


def test_wrapper_frees_nothing(env):
    wrapper = Env(cenv=env._cenv)
    assert wrapper._user is False
    wrapper.dispose()
    wrapper.close()
    assert wrapper._cenv is env._cenv
    assert env.getParam("Threads") == 0


def test_dispose_twice_then_refuses_parameter_work(env):
    env.dispose()
    env.dispose()
    assert env._cenv is None
    assert repr(env) == "<halvexpy.Env, invalid or closed state>"


@pytest.mark.parametrize("call", [
    pytest.param(lambda e: e.getParam("Threads"), id="getParam"),
    pytest.param(lambda e: e.setParam("Threads", 1), id="setParam"),
    pytest.param(lambda e: e.resetParams(), id="resetParams"),
    pytest.param(lambda e: e.readParams("x.prm"), id="readParams"),
    pytest.param(lambda e: e.writeParams("x.prm"), id="writeParams"),
    pytest.param(lambda e: e._getParamInfo("Threads"), id="_getParamInfo"),
    pytest.param(lambda e: e._paramlist("Threads"), id="_paramlist"),
])
def test_disposed_environment_refuses(call):
    e = Env()
    e.dispose()
    with pytest.raises(HalvexError) as exc:
        call(e)
    assert _errno_and_text(exc) == (-1, "Invalid Environment")


def test_context_manager_disposes_also_on_error():
    with Env() as e:
        assert e._cenv is not None
    assert e._cenv is None
    with pytest.raises(ZeroDivisionError):
        with Env() as e2:
            1 / 0
    assert e2._cenv is None


def test_repr_lists_changes_in_library_order(env):
    env.setParam("Threads", 2)
    env.setParam("TimeLimit", 10)
    env.setParam("ServerPassword", "secret")
    env.setParam("Cutoff", 1e100)          # equal to its default: not a change
    assert repr(env) == ("<halvexpy.Env, Parameter changes: TimeLimit=10.0, "
                         "ServerPassword=(user-defined), Threads=2>")


# ---------------------------------------------------------------- names and information


@pytest.mark.parametrize("name, expected", [
    pytest.param("TimeLimit", ["TimeLimit"], id="exact"),
    pytest.param("threads", ["threads"], id="exact-other-case-kept"),
    pytest.param("timelim?t", ["TimeLimit"], id="pattern-one"),
    pytest.param("Tune*Time*", ["TuneTimeLimit", "TuneTargetTime"], id="pattern-several"),
    pytest.param("NoSuch*", [], id="pattern-none"),
    pytest.param(b"Threads", [], id="bytes"),
    pytest.param(7, [], id="int"),
    pytest.param(None, [], id="none"),
])
def test_paramlist(env, name, expected):
    assert env._paramlist(name) == expected


def test_paramlist_star_is_library_order(env, libhvx):
    names = env._paramlist("*")
    assert len(names) == libhvx.HVXgetnumparams(ctypes.c_void_p(_env_ptr(env)))
    assert names[:3] == ["BarIterLimit", "Cutoff", "IterationLimit"]
    assert names[-1] == "UpdateMode"


def _env_ptr(env):
    ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
    ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return ctypes.pythonapi.PyCapsule_GetPointer(env._cenv, None)


@pytest.mark.parametrize("name, expected", [
    pytest.param("Threads", ("Threads", int, 0, 0, 1024, 0, 0), id="int"),
    pytest.param(b"Threads", (b"Threads", int, 0, 0, 1024, 0, 0), id="bytes-name"),
    pytest.param("TimeLimit", ("TimeLimit", float, math.inf, 0.0, math.inf, math.inf, 0),
                 id="double-inf"),
    pytest.param("Cutoff", ("Cutoff", float, math.inf, -math.inf, math.inf, math.inf, 0),
                 id="double-minus-inf"),
    pytest.param("NodefileDir", ("NodefileDir", str, ".", "", "", ".", 0), id="string"),
    pytest.param("JHAPISecret", ("JHAPISecret", str, "", "", "", "", 0x20), id="flags"),
    pytest.param("Time*", None, id="pattern-is-unknown"),
])
def test_getparaminfo(env, name, expected):
    assert env._getParamInfo(name) == expected


def test_getparam_unknown(env):
    with pytest.raises(HalvexError) as exc:
        env.getParam("Time*")
    assert _errno_and_text(exc) == (0, "Unknown parameter 'Time*'")


# ---------------------------------------------------------------- setting


@pytest.mark.parametrize("name, value, param, expected", [
    pytest.param("TimeLimit", 12, "TimeLimit", 12.0, id="exact"),
    pytest.param("timelimit", 12, "TimeLimit", 12.0, id="case-insensitive"),
    pytest.param("timelim?t", 12, "TimeLimit", 12.0, id="pattern-one-match"),
    pytest.param("Threads", 2.7, "Threads", 2, id="int-truncated"),
    pytest.param("Threads", True, "Threads", 1, id="int-from-bool"),
    pytest.param("MIPGap", 1, "MIPGap", 1.0, id="double-from-int"),
    pytest.param("LogFile", b"", "LogFile", "", id="string-from-bytes"),
])
def test_setparam(env, name, value, param, expected):
    env.setParam(name, value)
    assert env.getParam(param) == expected
    assert halvexpy.halvex._getdefaultenv(create=False) is None


def test_setone_skips_unknown_type(env):
    assert env._Env__setone(("Threads", bool, 0, 0, 0, 0, 0), 5) is False
    assert env.getParam("Threads") == 0


@pytest.mark.parametrize("name, value, errno, text", [
    pytest.param("Tune*Time*", 1, 0,
                 "Multiple matching parameters: ['TuneTimeLimit', 'TuneTargetTime']",
                 id="several"),
    pytest.param("NoSuch*", 1, 0, "Unknown parameter 'NoSuch*'", id="none"),
    pytest.param("HALV_PAR_*", 1, 0, "Unknown parameter 'HALV_PAR_*'", id="internal-no-pattern"),
])
def test_setparam_resolution_errors(env, name, value, errno, text):
    with pytest.raises(HalvexError) as exc:
        env.setParam(name, value)
    assert _errno_and_text(exc) == (errno, text)


@pytest.mark.parametrize("name, value, exc_type", [
    pytest.param("Threads", "8", TypeError, id="int-from-text"),
    pytest.param("Threads", 2**40, OverflowError, id="int-overflow"),
    pytest.param("TimeLimit", "8", TypeError, id="double-from-text"),
    pytest.param("LogFile", 3, AttributeError, id="string-from-int"),
    pytest.param(b"Threads", 1, TypeError, id="bytes-name"),
])
def test_setparam_conversion_errors(env, name, value, exc_type):
    with pytest.raises(exc_type):
        env.setParam(name, value)
    assert repr(env) == "<halvexpy.Env, No parameter changes>"


def test_library_refusal_carries_its_code(env):
    with pytest.raises(HalvexError) as exc:
        env.setParam("Threads", 5000)
    assert exc.value.errno == 10008
    assert "Threads" in str(exc.value)


@pytest.mark.parametrize("keyword", ["default", "Default", "DEFAULT"])
@pytest.mark.parametrize("name, changed, default", [
    pytest.param("Threads", 4, 0, id="int"),
    pytest.param("TimeLimit", 3.0, math.inf, id="double-inf"),
    pytest.param("NodefileDir", "nodes", ".", id="string"),
])
def test_default_keyword_resets(env, keyword, name, changed, default):
    env.setParam(name, changed)
    env.setParam(name, keyword)
    assert env.getParam(name) == default


def test_reset_params_on_own_environment(env, capsys):
    env.setParam("Threads", 3)
    capsys.readouterr()
    env.resetParams()
    assert env.getParam("Threads") == 0
    assert capsys.readouterr().out == "Reset all parameters\n"


def test_parameter_file_round_trip(env, tmp_path, capsys):
    path = tmp_path / "settings.prm"
    env.setParam("TimeLimit", 12.5)
    env.setParam("Threads", 3)
    env.setParam("NodefileDir", "some dir")
    capsys.readouterr()
    env.writeParams(str(path))
    assert capsys.readouterr().out.endswith(
        "Wrote non-default parameter settings to file " + str(path) + "\n")
    other = Env()
    try:
        capsys.readouterr()
        other.readParams(str(path))
        assert "Wrote" not in capsys.readouterr().out
        assert [other.getParam(n) for n in ("TimeLimit", "Threads", "NodefileDir")] == [
            12.5, 3, "some dir"]
    finally:
        other.dispose()


def test_write_params_to_bytes_file_name(env, tmp_path, capsys):
    path = tmp_path / "bytes.prm"
    env.setParam("Threads", 3)
    capsys.readouterr()
    assert env.writeParams(os.fsencode(path)) is None
    assert path.exists()
    assert capsys.readouterr().out.endswith(
        "Wrote non-default parameter settings to file " + str(path) + "\n")


def test_read_missing_parameter_file(env, tmp_path):
    with pytest.raises(HalvexError) as exc:
        env.readParams(str(tmp_path / "missing.prm"))
    assert exc.value.errno == 10012


# ---------------------------------------------------------------- messages and log output


@pytest.mark.parametrize("outputflag, printed", [(1, "note\n"), (0, "")])
def test_message_before_start_is_printed(capsys, outputflag, printed):
    e = Env(empty=True)
    try:
        e.setParam("OutputFlag", outputflag)
        capsys.readouterr()
        e._message("note")
        assert capsys.readouterr().out == printed
    finally:
        e.dispose()


def test_log_lines_reach_stdout_logger_and_logfile(tmp_path, capsys, caplog):
    caplog.set_level(logging.INFO, logger="halvexpy")
    log = tmp_path / "run.log"
    e = Env(str(log))
    try:
        capsys.readouterr()
        e._message("hello log")
        assert capsys.readouterr().out == "hello log\n"
        assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records][-1] == (
            "halvexpy", logging.INFO, "hello log")
    finally:
        e.dispose()
    assert "hello log\n" in log.read_text()


# ---------------------------------------------------------------- log-callback entry


@pytest.fixture
def logentry():
    capsule = halvexpy.__capi__["logcallbackstub"]
    api = ctypes.pythonapi
    api.PyCapsule_GetName.restype = ctypes.c_char_p
    api.PyCapsule_GetName.argtypes = [ctypes.py_object]
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    name = api.PyCapsule_GetName(capsule)
    assert name == b"int (__stdcall )(char *, void *)"
    ptr = api.PyCapsule_GetPointer(capsule, name)
    # CFUNCTYPE releases the interpreter lock around the call, as a library
    # thread would arrive without it.
    return ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)(ptr)


@pytest.mark.parametrize("raw, written, logged", [
    pytest.param(b"abc\n", "abc\n", "abc", id="one-newline"),
    pytest.param(b"abc\n\n", "abc\n\n", "abc\n", id="two-newlines"),
    pytest.param(b"", "", "", id="empty"),
    pytest.param(b"no newline", "no newline", "no newline", id="no-newline"),
    pytest.param("h\u00e9llo\n".encode(), "h\u00e9llo\n", "h\u00e9llo", id="utf8"),
])
def test_log_entry_writes_and_logs(logentry, monkeypatch, caplog, raw, written, logged):
    caplog.set_level(logging.INFO, logger="halvexpy")
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    assert logentry(raw, None) == 0
    assert out.getvalue() == written
    assert [r.getMessage() for r in caplog.records if r.name == "halvexpy"] == [logged]


def test_log_entry_from_another_thread(logentry, monkeypatch):
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    t = threading.Thread(target=logentry, args=(b"from thread\n", None))
    t.start()
    t.join()
    assert out.getvalue() == "from thread\n"


@pytest.mark.parametrize("raw, stdout_factory", [
    pytest.param(b"bad \xff\n", io.StringIO, id="invalid-utf8"),
    pytest.param(b"ok\n", lambda: None, id="stdout-none"),
])
def test_log_entry_failure_is_unraisable(logentry, monkeypatch, capsys, raw, stdout_factory):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    out = stdout_factory()
    monkeypatch.setattr(sys, "stdout", out)
    assert logentry(raw, None) == 0
    assert [r.object for r in reports] == ["halvexpy.logcallbackstub"]
    if out is not None:
        assert out.getvalue() == ""
        assert logentry(b"next\n", None) == 0
        assert out.getvalue() == "next\n"


# ---------------------------------------------------------------- tuning and statistics


def test_tune_env_wrappers(env):
    with pytest.raises(HalvexError) as exc:
        env.getTuneEnv(-1)
    assert _errno_and_text(exc) == (-1, "Environment number must be non-negative")
    first, second = env.getTuneEnv(0), env.getTuneEnv(0.9)
    assert first is not second and first._user is False
    first.dispose()
    second.setParam("Threads", 2)
    assert second.getParam("Threads") == 2
    assert env.getTuneEnv(10**6) is None
    env.discardTuneEnvs()
    assert env.tuneModels([]) is None


def test_comm_stats(env):
    stats = env._getCommStats()
    assert list(stats) == ["recvtime", "recvbytes", "recvmsgs", "sendtime", "sendbytes",
                           "sendmsgs"]
    assert all(type(v) is float for v in stats.values())


@pytest.mark.parametrize("dup", [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(pickle.dumps, id="pickle"),
])
def test_copying_an_env_is_refused_and_frees_nothing(env, dup):
    env.setParam("Threads", 2)
    with pytest.raises(TypeError, match=r"Model\.copy\(env\)"):
        dup(env)
    gc.collect()
    assert env.getParam("Threads") == 2


def test_env_signature():
    assert str(inspect.signature(Env)) == "(logfilename='', empty=False, params=None)"


@pytest.mark.parametrize("use", [
    pytest.param(lambda e: halvexpy.Model(env=e), id="model"),
    pytest.param(lambda e: e.start(), id="start"),
])
def test_closed_env_passes_no_environment_to_the_library(use):
    e = Env(params={"OutputFlag": 0})
    e.close()
    with pytest.raises(HalvexError) as exc:
        use(e)
    assert exc.value.errno == halvexpy.HVX.ERROR_NULL_ARGUMENT
    assert str(exc.value) == "Failed to create environment"
    assert e._cenv is None


@pytest.mark.parametrize("content, code", [
    pytest.param(b"ResultFile caf\xe9.sol\n", 10003, id="not-utf8"),
    pytest.param(b"ResultFile a\x00b\n", 10003, id="null-character"),
    pytest.param(b"BranchDir +-1\n", 10003, id="sign-after-plus"),
    pytest.param(b"MIPGap +-0\n", 10003, id="sign-after-plus-double"),
    pytest.param(None, 10012, id="a-directory"),
])
def test_parameter_files_refuse_what_they_could_not_keep(tmp_path, content, code):
    e = Env(params={"OutputFlag": 0})
    path = tmp_path / "p.prm"
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)
    with pytest.raises(HalvexError) as info:
        e.readParams(str(path))
    assert info.value.errno == code
    assert repr(e) == "<halvexpy.Env, Parameter changes: OutputFlag=0>"
    e.dispose()


def test_a_handed_out_environment_is_refused_once_discarded():
    e = Env(params={"OutputFlag": 0})
    te = e.getTuneEnv(0)
    te.setParam("Threads", 4)
    assert te.getParam("Threads") == 4
    e.discardTuneEnvs()
    for call in (lambda: te.getParam("Threads"), lambda: te.setParam("Threads", 2)):
        with pytest.raises(HalvexError, match="Invalid Environment"):
            call()
    assert repr(te) == "<halvexpy.Env, invalid or closed state>"
    e.dispose()


def test_every_numeric_parameter_at_its_ends_reads_back_from_a_file(tmp_path):
    # A parameter file holds what the writer emits; its reader takes all of it.
    probe = Env(params={"OutputFlag": 0})
    model = halvexpy.Model(env=probe)
    path = str(tmp_path / "ends.prm")
    wrong = []
    for name in (n for n in dir(halvexpy.HVX.Param) if not n.startswith("_") and n != "OutputFlag"):
        _, kind, _, lo, hi, _ = model.getParamInfo(name)
        if kind not in (int, float):
            continue
        for value in (lo, hi):
            written, read = Env(params={"OutputFlag": 0}), Env(params={"OutputFlag": 0})
            try:
                written.setParam(name, value)
                written.writeParams(path)
                read.readParams(path)
                if read.getParam(name) != written.getParam(name):
                    wrong.append((name, value, read.getParam(name)))
            finally:
                written.dispose()
                read.dispose()
    model.dispose()
    probe.dispose()
    assert wrong == []


@pytest.mark.parametrize("name, value, errno, text", [
    ("Jobhost", "h:61000", 10022, "No remote service available (Jobhost is set)"),
    ("WorkerPool", "w:61000", 10022, "No remote service available (WorkerPool is set)"),
    ("JHRouter", "r", 10022, "No remote service available (JHRouter is set)"),
    ("JHManager", "https://m", 10022, "No remote service available (JHManager is set)"),
    ("CloudHost", "c", 10028, "No cloud service available (CloudHost is set)"),
    ("CloudPool", "p", 10028, "No cloud service available (CloudPool is set)"),
])
def test_remote_and_cloud_services_are_refused_at_start(name, value, errno, text):
    # There is no such service behind the library: an environment that
    # names one does not start.
    with pytest.raises(HalvexError) as info:
        Env(params={"OutputFlag": 0, name: value})
    assert (info.value.errno, str(info.value)) == (errno, "HVXstartenv: " + text)
    later = Env(empty=True)
    later.setParam("OutputFlag", 0)
    later.setParam(name, value)
    with pytest.raises(HalvexError) as info:
        later.start()
    assert info.value.errno == errno
    later.dispose()
