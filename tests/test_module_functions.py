import ctypes
import inspect
import os
import subprocess
import sys
import textwrap
import warnings

import pytest

import halvexpy
from halvexpy import HalvexError, halvex


def run_script(code, cwd=None, allow=None):
    """Runs `code` as the main script of a fresh interpreter; returns stdout."""
    env = dict(os.environ)
    env.pop("HALVEXPY_ALLOW_DEFAULTENV", None)
    if allow is not None:
        env["HALVEXPY_ALLOW_DEFAULTENV"] = allow
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def fresh_default():
    """No default environment before or after the test."""
    halvex.disposeDefaultEnv()
    yield
    halvex.disposeDefaultEnv()


# ---------------------------------------------------------------- layout


def test_unit_bindings():
    assert halvexpy.ALLOW_DEFAULTENV_VAR == "HALVEXPY_ALLOW_DEFAULTENV"
    members = [k for k in vars(halvex) if not k.startswith("__")]
    assert members == ["_halvex__interactive", "_defaultenv", "_exiting", "interactive",
                       "_allow_defaultenv", "_getdefaultenv", "_getmodels", "_cleanup",
                       "version", "platform", "_iscontainer", "read", "models",
                       "disposeDefaultEnv"]
    assert halvex.__doc__ is None
    assert halvex.version() == (11, 0, 3)
    with pytest.raises(TypeError):
        halvex()._cleanup()


@pytest.mark.parametrize("name, signature", [
    pytest.param("help", "(argument=None)", id="help"),
    pytest.param("paramHelp", "(paramname=None)", id="paramHelp"),
    pytest.param("system", "(command)", id="system"),
    pytest.param("read", "(filename, env=None)", id="read"),
    pytest.param("models", "()", id="models"),
    pytest.param("disposeDefaultEnv", "()", id="disposeDefaultEnv"),
    pytest.param("quicksum", "(list)", id="quicksum"),
    pytest.param("getParamInfo", "(paramname)", id="getParamInfo"),
    pytest.param("setParam", "(paramname, newvalue)", id="setParam"),
    pytest.param("resetParams", "()", id="resetParams"),
    pytest.param("readParams", "(filename)", id="readParams"),
    pytest.param("writeParams", "(filename)", id="writeParams"),
])
def test_module_function_signatures(name, signature):
    fn = getattr(halvexpy, name)
    assert fn.__name__ == name
    assert str(inspect.signature(fn)) == signature
    with pytest.raises(TypeError):
        fn(*range(signature.count(",") + (signature != "()") + 1))


# ---------------------------------------------------------------- default environment


ALLOW_CODE = """
    import halvexpy as h
    try:
        env = h.halvex._getdefaultenv()
        print("created", env is h.halvex._defaultenv, env._default)
    except h.HalvexError as e:
        print("refused", e.errno, e.__context__ is None, str(e))
"""


@pytest.mark.parametrize("value, expected", [
    pytest.param(None, "created True True", id="unset"),
    pytest.param("1", "created True True", id="one"),
    pytest.param(" 1 ", "created True True", id="blanks"),
    pytest.param("+01", "created True True", id="signed"),
    pytest.param("0", "refused 0 True Tried to start the default environment, but "
                 "HALVEXPY_ALLOW_DEFAULTENV=0 is set", id="zero"),
    pytest.param(" 2", "refused 0 True Tried to start the default environment, but "
                 "HALVEXPY_ALLOW_DEFAULTENV is set to an invalid value ' 2'. It must be either "
                 "0 or 1.", id="two"),
    pytest.param("1.0", "refused 0 True Tried to start the default environment, but "
                 "HALVEXPY_ALLOW_DEFAULTENV is set to an invalid value '1.0'. It must be "
                 "either 0 or 1.", id="float"),
    pytest.param("", "refused 0 True Tried to start the default environment, but "
                 "HALVEXPY_ALLOW_DEFAULTENV is set to an invalid value ''. It must be either 0 "
                 "or 1.", id="empty"),
])
def test_allow_defaultenv(value, expected):
    assert run_script(ALLOW_CODE, allow=value).splitlines()[-1] == expected


def test_no_creation_never_reads_the_variable(fresh_default, monkeypatch):
    monkeypatch.setenv("HALVEXPY_ALLOW_DEFAULTENV", "junk")
    assert halvex._getdefaultenv(create=False) is None
    assert halvexpy.disposeDefaultEnv() is None
    assert halvex._defaultenv is None


# Changes on the default environment also reach the main script's models, so
# these need the model class.
def test_default_env_lifecycle(fresh_default, capsys):
    halvexpy.setParam("TimeLimit", 10)
    env = halvex._defaultenv
    assert env is halvex._getdefaultenv() and env._default is True
    assert halvexpy.getParamInfo("TimeLimit")[:3] == ("TimeLimit", float, 10.0)
    assert len(halvexpy.getParamInfo("TimeLimit")) == 6
    capsys.readouterr()
    halvexpy.resetParams()
    assert env.getParam("TimeLimit") == float("inf")
    assert capsys.readouterr().out == (
        "Reset all parameters\nReset all parameters to their default values\n")
    halvexpy.disposeDefaultEnv()
    assert capsys.readouterr().out == "Freeing default Halvex environment\n"
    assert halvex._defaultenv is None and env._cenv is None
    halvexpy.disposeDefaultEnv()
    assert halvex._defaultenv is None
    assert halvex._getdefaultenv() is not env


def test_getparaminfo_unknown_name(fresh_default):
    with pytest.raises(HalvexError) as exc:
        halvexpy.getParamInfo("Time*")
    assert (exc.value.errno, str(exc.value)) == (0, "Unknown parameter 'Time*'")


def test_parameter_file_round_trip(fresh_default, tmp_path, capsys):
    path = str(tmp_path / "default.prm")
    halvexpy.setParam("Threads", 4)
    halvexpy.writeParams(path)
    halvexpy.setParam("Threads", "default")
    halvexpy.readParams(path)
    assert halvex._defaultenv.getParam("Threads") == 4


def test_write_params_to_bytes_file_name(fresh_default, tmp_path):
    path = tmp_path / "default.prm"
    halvexpy.setParam("Threads", 4)
    assert halvexpy.writeParams(os.fsencode(path)) is None
    assert path.exists()


def test_interactive_default_env_keeps_halvex_log(tmp_path):
    out = run_script("""
        import halvexpy as h
        h.halvex.interactive()
        env = h.halvex._getdefaultenv()
        print(env.getParam("LogFile"))
        env.setParam("LogFile", "")
        h.resetParams()
        print(env.getParam("LogFile"))
    """, cwd=tmp_path)
    assert out.splitlines()[0] == "halvex.log"
    assert out.splitlines()[-1] == "halvex.log"
    assert (tmp_path / "halvex.log").exists()


def test_exit_hook_disposes_silently():
    out = run_script("""
        import halvexpy as h
        h.halvex._getdefaultenv()
        h.halvex._cleanup()
        print(h.halvex._exiting, h.halvex._defaultenv)
    """)
    assert out.splitlines()[-1] == "True None"
    assert "Freeing" not in out


# ---------------------------------------------------------------- main-script models


def test_main_script_models_follow_the_default_env():
    out = run_script("""
        import atexit
        atexit.register(lambda: print("at exit", m._cmodel is None, h.halvex._defaultenv))
        import warnings
        import halvexpy as h
        m = h.Model()
        alias = m
        held = [h.Model()]
        gone = h.Model()
        gone.dispose()
        print([name for name, _ in h.halvex._getmodels()])
        h.setParam("Threads", 3)
        print(m._env.getParam("Threads"), held[0]._env.getParam("Threads"))
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            h.models()
            h.models()
        print(len(w), w[0].category.__name__)
    """)
    lines = out.splitlines()
    assert lines[lines.index("Currently loaded models:") + 1].startswith("alias : ")
    assert "['alias', 'm']" in lines
    assert "3 0" in lines
    assert "2 DeprecationWarning" in lines
    assert lines[-1] == "at exit True None"
    assert "Freeing" not in out


def test_models_without_models(capsys):
    with pytest.warns(DeprecationWarning, match="The models\\(\\) function is deprecated"):
        assert halvexpy.models() is None
    assert capsys.readouterr().out == "No models currently loaded\n"


# ---------------------------------------------------------------- read


def test_read_pattern_without_match(tmp_path, capsys):
    pattern = str(tmp_path / "nothing*.mps")
    with pytest.raises(HalvexError) as exc:
        halvexpy.read(pattern)
    assert (exc.value.errno, str(exc.value)) == (0, "Unable to read model")
    assert capsys.readouterr().out == "No file matching '" + pattern + "' found\n"


def test_read_failure_has_errno_zero(tmp_path, libhvx, env):
    with pytest.raises(HalvexError) as exc:
        halvexpy.read(str(tmp_path / "missing.mps"), env)
    assert exc.value.errno == 0
    libhvx.HVXgeterrormsg.restype = ctypes.c_char_p
    libhvx.HVXgeterrormsg.argtypes = [ctypes.c_void_p]
    assert str(exc.value) == libhvx.HVXgeterrormsg(_capsule_ptr(env._cenv)).decode()


def _capsule_ptr(capsule):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, None)


def test_read_pattern_reads_a_match(instances, env):
    try:
        m = halvexpy.read(os.path.join(instances, "afir?.mps"), env=env)
    except HalvexError as e:
        if "not supported" in str(e):
            pytest.skip("the library reads no model files yet")
        raise
    assert m.getAttr("NumVars") == 32
    m.dispose()


# ---------------------------------------------------------------- quicksum


def test_quicksum_of_numbers_and_empty():
    empty = halvexpy.quicksum([])
    assert type(empty) is halvexpy.LinExpr and empty.size() == 0
    gen = (float(i) for i in range(4))
    assert halvexpy.quicksum(gen).getConstant() == 6.0
    assert list(gen) == []
    with pytest.raises(TypeError):
        halvexpy.quicksum(5)


def test_quicksum_of_variables():
    # Handles built directly: summing never reaches the library.
    x, y = halvexpy.Var(None, 0), halvexpy.Var(None, 1)
    expr = halvexpy.quicksum([x, y, 2.0, x])
    assert type(expr) is halvexpy.LinExpr
    assert expr.size() == 3
    assert all(expr.getVar(i) is v for i, v in enumerate([x, y, x]))
    assert [expr.getCoeff(i) for i in range(expr.size())] == [1.0, 1.0, 1.0]
    assert expr.getConstant() == 2.0


# ---------------------------------------------------------------- help and system


SHELL_HELP = """
  Halvex shell.  Available top-level commands are:
    read(): Read a model from a file (e.g., m = read("junk.mps")
            typically followed by m.optimize())
    models(): Provide a list of the currently loaded models.
    setParam(): Change a parameter setting (e.g., setParam("NodeLimit", 10)).
    readParams(): Read parameter settings from a file.
    resetParams(): Reset parameters to their default values.
    paramHelp(): Get help on a parameter (e.g., paramHelp("NodeLimit")).
    writeParams(): Write current parameter settings to a file.
    system(): Perform a shell command (e.g., system("ls")).

  Additional help on each of these commands may be obtained by typing
  "help(command)" (e.g., help(setParam)).

  Additional commands are also available for the basic objects that are
  created and manipulated within the Halvex optimizer.  More help on these
  commands can be obtained by typing:
    help(Model)     : the Halvex model object
    help(Var)       : the Halvex variable object
    help(Constr)    : the Halvex constraint object
    help(Batch)     : the Halvex batch object
    help(HVX.attr)  : Halvex attributes
    help(HVX.param) : Halvex parameters
  """


@pytest.mark.parametrize("args, printed", [
    pytest.param((), SHELL_HELP + "\n", id="shell"),
    pytest.param((halvexpy.setParam,), halvexpy.setParam.__doc__ + "\n", id="function"),
    pytest.param((object(),), object.__doc__ + "\n", id="object"),
])
def test_help(capsys, args, printed):
    assert halvexpy.help(*args) is None
    assert capsys.readouterr().out == printed


def test_system_warns_and_drops_status():
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        assert halvexpy.system("exit 3") is None
        assert halvexpy.system("true") is None
    assert [str(x.message) for x in w] == [
        "halvexpy.system() is deprecated, use os.system() instead"] * 2
