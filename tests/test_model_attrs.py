"""Model attributes (reading, writing, routing, dir), model parameters and
messages into the model's log."""
import pytest

import halvexpy as hp
from model_support import FREED, Builder  # noqa: F401 (fixtures)


@pytest.fixture
def xy(model, libhvx):
    """A model with two committed variables x, y and one constraint c."""
    b = Builder(libhvx)
    x, y = b.add(model, "var", "x"), b.add(model, "var", "y")
    c = b.add(model, "constr", "c")
    model.update()
    return model, x, y, c


@pytest.fixture
def foreign(env, libhvx):
    other = hp.Model("other", env)
    v = Builder(libhvx).add(other, "var", "z")
    other.update()
    yield v
    other.dispose()


def logged(capsys):
    return capsys.readouterr().out.splitlines()


# ---------------------------------------------------------------- reading

def test_model_attribute_three_ways(xy):
    m = xy[0]
    assert m.NumVars == m.getAttr("NumVars") == m.getAttr(attrname="NumVars") == 2


def test_attribute_of_every_object_of_a_kind(xy):
    m, x, y, c = xy
    assert m.getAttr("VarName") == ["x", "y"]
    assert m.getAttr("ConstrName") == ["c"]


@pytest.mark.parametrize("objs, expected", [
    pytest.param(lambda x, y: [y, x], ["y", "x"], id="list"),
    pytest.param(lambda x, y: (v for v in (x, y)), ["x", "y"], id="generator"),
    pytest.param(lambda x, y: [], [], id="empty"),
    pytest.param(lambda x, y: {(1, "a"): x, (2, "b"): y}, {(1, "a"): "x", (2, "b"): "y"},
                 id="dict"),
    pytest.param(lambda x, y: hp.tupledict({("k",): y}), {("k",): "y"}, id="tupledict"),
])
def test_attribute_of_given_objects(xy, objs, expected):
    m, x, y, _ = xy
    got = m.getAttr("VarName", objs(x, y))
    if isinstance(expected, dict):
        assert isinstance(got, hp.tupledict)
        assert list(got.items()) == list(expected.items())
    else:
        assert got == expected


@pytest.mark.parametrize("objs, exc, errno", [
    pytest.param(lambda x, c, f: [x, f], hp.HalvexError, 20001, id="foreign"),
    pytest.param(lambda x, c, f: {1: f}, hp.HalvexError, 20001, id="foreign-in-dict"),
    pytest.param(lambda x, c, f: [x, c], AttributeError, None, id="other-kind"),
    pytest.param(lambda x, c, f: 5, hp.HalvexError, -1, id="not-iterable"),
    pytest.param(lambda x, c, f: "ab", AttributeError, None, id="string"),
])
def test_attribute_read_refusals(xy, foreign, objs, exc, errno):
    m, x, _, c = xy
    with pytest.raises(exc) as err:
        m.getAttr("VarName", objs(x, c, foreign))
    if errno == 20001:
        assert err.value.message == "Var not in model"
    elif errno == -1:
        assert err.value.message == "Unrecognized argument to getAttr"


def test_kind_test_comes_before_ownership(xy, env, libhvx):
    m = xy[0]
    other = hp.Model("o", env)
    try:
        c = Builder(libhvx).add(other, "constr", "oc")
        other.update()
        with pytest.raises(AttributeError):   # the engine's refusal, not "not in model"
            m.getAttr("VarName", [c])
    finally:
        other.dispose()


def test_model_attribute_with_objects_is_refused_by_engine(xy):
    m, x, _, _ = xy
    with pytest.raises(AttributeError):
        m.getAttr("NumVars", [x])


def test_unknown_names_go_to_the_library(model):
    with pytest.raises(AttributeError):
        model.NoSuchAttr
    with pytest.raises(AttributeError):
        model._never_assigned
    assert not hasattr(model, "NoSuchAttr")


@pytest.mark.parametrize("read", [
    pytest.param(lambda m: m.ObjVal, id="attribute"),
    pytest.param(lambda m: m.getAttr("NumVars"), id="getAttr"),
    pytest.param(lambda m: hasattr(m, "whatever"), id="hasattr"),
    pytest.param(lambda m: getattr(m, "whatever", None), id="getattr-default"),
    pytest.param(lambda m: m.prefetchAttr("NumVars"), id="prefetch"),
])
def test_disposed_model_refuses_reads(model, read):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        read(model)
    assert (err.value.errno, err.value.message) == (0, FREED)


def test_private_state_reads_after_dispose(model):
    model._mine = 3
    model.dispose()
    assert model._mine == 3 and model._cmodel is None
    model._later = 4
    assert model._later == 4


def test_dir_lists_members_state_and_attributes(model):
    names = dir(model)
    assert names == sorted(set(names))
    for name in ("getAttr", "_cmodel", "Params", "_Model__vars", "ObjVal", "NumVars"):
        assert name in names
    model.dispose()
    assert "getAttr" in dir(model)


def test_kind_properties(model):
    assert (model._typeenum, model._typename) == (0, "Model")
    with pytest.raises(AttributeError):
        model._typeenum = 3
    assert model._typeenum == 0


def test_prefetch_and_availability(xy):
    m = xy[0]
    assert m.prefetchAttr("NumVars") is None
    assert m.prefetchAttr("X") is None
    assert m._Model__isAttrAvailable("NumVars") == 1
    assert m._Model__isAttrAvailable("ObjVal") == 0


# ---------------------------------------------------------------- writing

@pytest.mark.parametrize("write", [
    pytest.param(lambda m: m.setAttr("ModelSense", -1), id="setAttr"),
    pytest.param(lambda m: m.setAttr(attrname="ModelSense", arg1=-1), id="keywords"),
    pytest.param(lambda m: setattr(m, "ModelSense", -1), id="assignment"),
])
def test_model_attribute_write(model, write):
    write(model)
    model.update()
    assert model.ModelSense == -1


@pytest.mark.parametrize("attr, objs, values, expected", [
    pytest.param("UB", lambda x, y: [x, y], 5, {"x": 5.0, "y": 5.0}, id="one-value"),
    pytest.param("UB", lambda x, y: [x, y], [1, 2], {"x": 1.0, "y": 2.0}, id="value-list"),
    pytest.param("UB", lambda x, y: x, 7, {"x": 7.0, "y": 10.0}, id="single-handle"),
    pytest.param("VarName", lambda x, y: [x, y], "s", {"x": "s", "y": "s"},
                 id="string-not-split"),
    pytest.param("UB", lambda x, y: hp.tupledict({1: x, 2: y}), 3, {"x": 3.0, "y": 3.0},
                 id="tupledict-one-value"),
    pytest.param("UB", lambda x, y: {1: x, 2: y}, {2: 4, 1: 6, 9: 0}, {"x": 6.0, "y": 4.0},
                 id="dict-by-key"),
])
def test_object_attribute_write(xy, attr, objs, values, expected):
    m, x, y, _ = xy
    m.setAttr(attr, objs(x, y), values)
    m.update()
    got = m.getAttr(attr, [x, y])
    assert dict(zip(["x", "y"], got)) == expected


@pytest.mark.parametrize("call, exc, text", [
    pytest.param(lambda m, x, y, f: m.setAttr("UB", [x, y], [1]), AttributeError,
                 "Attribute 'UB' inconsistent lengths of both arguments", id="lengths"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", [x, y], None), AttributeError,
                 "Attribute 'UB' is not a Model attribute", id="model-form"),
    pytest.param(lambda m, x, y, f: m.setAttr("NumVars", 3), AttributeError,
                 "Attribute 'NumVars' cannot be set", id="read-only"),
    pytest.param(lambda m, x, y, f: m.setAttr("X", [x], [1.0]), AttributeError,
                 "Attribute 'X' cannot be set", id="read-only-objects"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", {1: x}, object()), AttributeError,
                 "Attribute 'UB' argument types do not match", id="dict-types"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", [x, f], 1), hp.HalvexError,
                 "Var not in model", id="foreign"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", [x, m.getConstrs()[0]], 1), AttributeError,
                 "'halvexpy.Constr' object has no attribute 'UB'", id="other-kind"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", (v for v in [x]), 1), AttributeError,
                 None, id="generator"),
    pytest.param(lambda m, x, y, f: m.setAttr("UB", {1: x}, {2: 1}), KeyError, None,
                 id="missing-key"),
    pytest.param(lambda m, x, y, f: setattr(m, "mine", 1), AttributeError, None,
                 id="unknown-public-name"),
    pytest.param(lambda m, x, y, f: setattr(m, "", 1), IndexError, None, id="empty-name"),
])
def test_attribute_write_refusals_change_nothing(xy, foreign, call, exc, text):
    m, x, y, _ = xy
    with pytest.raises(exc) as err:
        call(m, x, y, foreign)
    if text is not None:
        assert str(err.value) == text
    m.update()
    assert m.getAttr("UB", [x, y]) == [10.0, 10.0]


def test_disposed_model_refuses_writes(model):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        model.ModelSense = -1
    assert err.value.message == FREED


# ---------------------------------------------------------------- parameters

def test_set_param_reaches_this_model_only(model, env):
    model.setParam("TimeLimit", 12.5)
    assert model.Params.TimeLimit == 12.5
    assert env.getParam("TimeLimit") != 12.5


@pytest.mark.log
def test_param_info(model, capsys):
    info = model.getParamInfo("TimeLimit")
    assert len(info) == 6 and info[0] == "TimeLimit" and info[1] in (int, float, str)
    capsys.readouterr()
    assert model.getParamInfo("*") is None
    lines = logged(capsys)
    assert lines[0].startswith("Matching parameters:['")
    assert all(len(line) <= 90 for line in lines)
    assert model.getParamInfo("NoSuchParam*") is None
    assert "No parameters matching 'NoSuchParam*' found" in logged(capsys)
    with pytest.raises(TypeError):
        model.getParamInfo(5)


@pytest.mark.parametrize("interactive, default_env, logfile", [
    pytest.param(False, True, "", id="batch"),
    pytest.param(True, True, "halvex.log", id="interactive-default-env"),
    pytest.param(True, False, "", id="interactive-user-env"),
])
def test_reset_params(env, monkeypatch, tmp_path, interactive, default_env, logfile):
    monkeypatch.chdir(tmp_path)
    hp.halvex._getdefaultenv()   # made before the flag is raised: no log file of its own
    monkeypatch.setattr(hp.halvex, "_halvex__interactive", interactive)
    m = hp.Model("r") if default_env else hp.Model("r", env)
    try:
        m.setParam("TimeLimit", 3.0)
        m.resetParams()
        assert m.Params.TimeLimit != 3.0
        assert m.Params.LogFile == logfile
    finally:
        m.setParam("LogFile", "")
        m.dispose()


@pytest.mark.log
def test_message_goes_to_the_log(model, capsys):
    capsys.readouterr()
    model.message("hello log")
    assert "hello log" in logged(capsys)
    with pytest.raises(TypeError):
        model.message(5)


@pytest.mark.log
@pytest.mark.parametrize("text, sep, length, pieces", [
    pytest.param("aaa bbb ccc ddd eee", " ", 10, ["aaa bbb", "ccc ddd", " eee"], id="words"),
    pytest.param(" abc def  ", " ", 10, [" abc def  "], id="exact-width-unstripped"),
    pytest.param("", " ", 10, [], id="empty"),
    pytest.param("x + y - z + w", "+-", 6, ["x", "+ y", "- z", "+ w"], id="operators"),
    pytest.param("abcdefghijkl mno", " ", 5, ["abcde", "fghij", "kl", " mno"],
                 id="no-separator-in-window"),
])
def test_split_long_message(model, capsys, text, sep, length, pieces):
    capsys.readouterr()
    model._splitlongmessage(text, sep, length)
    out = capsys.readouterr().out
    assert out == "".join(p + "\n" for p in pieces)


def test_split_long_message_needs_separators(model):
    with pytest.raises(ValueError):
        model._splitlongmessage("a b c d e f", "", 3)


@pytest.mark.parametrize("length", [0, -1])
def test_split_long_message_refuses_empty_window(model, capsys, length):
    capsys.readouterr()
    with pytest.raises(ValueError, match="length"):
        model._splitlongmessage("a b c", " ", length)
    assert capsys.readouterr().out == ""


class Recording(hp.Model):
    """Records the calls that the model's own methods make through the instance."""

    def __init__(self, *args, **kwargs):
        self._calls = []
        super().__init__(*args, **kwargs)

    def message(self, msg):
        self._calls.append(("message", msg))
        super().message(msg)

    def _splitlongmessage(self, longstring, sep=" ", length=90):
        self._calls.append(("split", longstring[:8]))
        super()._splitlongmessage(longstring, sep, length)

    def update(self):
        self._calls.append(("update",))
        super().update()

    def getAttr(self, attrname, objs=None):
        self._calls.append(("getAttr", attrname))
        return super().getAttr(attrname, objs)

    def setAttr(self, attrname, arg1, arg2=None):
        self._calls.append(("setAttr", attrname))
        return super().setAttr(attrname, arg1, arg2)

    def addRange(self, expr, lower, upper, name=""):
        self._calls.append(("addRange", lower, upper))
        return super().addRange(expr, lower, upper, name)


@pytest.fixture
def recording(env):
    m = Recording("r", env)
    yield m
    m.dispose()


@pytest.mark.parametrize("action, expected", [
    pytest.param(lambda m, x: m.reset(), ("message", "Discarded solution information"), id="reset"),
    pytest.param(lambda m, x: m.getParamInfo("NoSuch"),
                 ("message", "No parameters matching 'NoSuch' found"), id="getParamInfo-none"),
    pytest.param(lambda m, x: m.getParamInfo("Tune*"), ("split", "Matching"),
                 id="getParamInfo-several"),
    pytest.param(lambda m, x: m.write(str(m._tmp / "m.lp")), ("update",), id="write"),
    pytest.param(lambda m, x: m.NumVars, ("getAttr", "NumVars"), id="getattr"),
    pytest.param(lambda m, x: setattr(m, "ModelName", "n"), ("setAttr", "ModelName"),
                 id="setattr"),
    pytest.param(lambda m, x: m.addConstr(x + 0 == [1, 2]), ("addRange", 1, 2), id="range"),
])
def test_model_methods_reach_subclass_overrides(recording, tmp_path, action, expected):
    recording._tmp = tmp_path
    x = recording.addVar(name="x")
    recording._calls.clear()
    action(recording, x)
    assert expected in recording._calls
