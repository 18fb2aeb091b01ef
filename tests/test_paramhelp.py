import math

import pytest

import halvexpy
from halvexpy import HalvexError, paramHelp

AGGFILL = """
  PARAMETER NAME:
    AggFill

  TYPE:
    Integer

  PURPOSE:
    Controls the amount of fill allowed during presolve aggregation.
    Larger values generally lead to presolved models with fewer rows
    and columns, but with more constraint matrix non-zeros.

  VALUES:
    Minimum : -1
    Maximum : 2000000000
    Default : -1
  """

LOGFILE = """
  PARAMETER NAME:
    LogFile

  TYPE:
    String

  PURPOSE:
    Specifies the name of Halvex log file.

  VALUES:
    Default : ""
  """

BQPCUTS = """
  PARAMETER NAME:
    BQPCuts

  TYPE:
    Integer

  PURPOSE:
    Specify the level of aggressiveness of BQP cut generation.

  VALUES:
    Minimum : -1
    Maximum :  2
    Default : -1

  NOTES:
    Value 0 disables BQP cuts.  Level 1 applies them conservatively,
    while level 2 applies them aggressively.  The default -1 value is an
    automatic setting
  """

# Parameters the library has that carry no help text.
WITHOUT_HELP = {"DistributedMIPJobs", "CloudHost", "JobID"}


@pytest.fixture(autouse=True)
def default_env():
    yield
    halvexpy.disposeDefaultEnv()


def help_of(capsys, name):
    capsys.readouterr()
    paramHelp(name)
    return capsys.readouterr().out


@pytest.mark.parametrize("name, text", [
    pytest.param("AggFill", AGGFILL, id="AggFill"),
    pytest.param("LogFile", LOGFILE, id="LogFile"),
    pytest.param("BQPCuts", BQPCUTS, id="BQPCuts"),
    pytest.param("aggf?ll", AGGFILL, id="pattern-one-match"),
])
def test_fixed_texts(capsys, name, text):
    assert help_of(capsys, name) == text + "\n"


def test_several_matches_list_them(capsys):
    assert help_of(capsys, "Tune*Time*") == (
        "Matching parameters: ['TuneTimeLimit', 'TuneTargetTime']\n")


@pytest.mark.parametrize("name", [
    pytest.param("zzz*", id="no-match"),
    pytest.param("JobID", id="parameter-without-row"),
    pytest.param("aggfill", id="exact-name-other-case"),
])
def test_no_help(name):
    with pytest.raises(HalvexError) as exc:
        paramHelp(name)
    assert (exc.value.errno, str(exc.value)) == (0, "No help found for parameter " + name)


def test_non_text_argument():
    with pytest.raises(TypeError):
        paramHelp(5)


def test_overview_without_argument(capsys):
    halvexpy.disposeDefaultEnv()
    out = help_of(capsys, None)
    assert out == str(halvexpy.ParamConstClass.__doc__) + "\n"
    assert halvexpy.halvex._defaultenv is not None


def _shown(value, kind):
    if value in ("inf", "-inf"):
        return float(value)
    return kind(value)


def test_every_text_states_the_library_values(capsys):
    env = halvexpy.halvex._getdefaultenv()
    missing = set()
    for name in env._paramlist("*"):
        try:
            text = help_of(capsys, name)
        except HalvexError:
            missing.add(name)
            continue
        _, kind, _, lo, hi, default, _ = env._getParamInfo(name)
        lines = text.splitlines()
        assert lines[2] == "    " + name
        assert lines[5] == "    " + {int: "Integer", float: "Double", str: "String"}[kind]
        values = {ln.split(" : ", 1)[0].strip(): ln.split(" : ", 1)[1]
                  for ln in lines if " : " in ln}
        if kind is str:
            assert values == {"Default": '"' + default + '"'}
        else:
            got = [_shown(values[k].strip(), kind) for k in ("Minimum", "Maximum", "Default")]
            assert got == [lo, hi, default], name
            assert all(not math.isnan(v) for v in got)
    assert missing == WITHOUT_HELP
