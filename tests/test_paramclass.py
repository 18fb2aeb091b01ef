"""ParamClass: the parameter proxy over an environment's parameter methods."""
import copy
import re

import pytest

import halvexpy
from halvexpy import ParamClass


class FakeEnv:
    """The Env methods the proxy calls, over a small parameter table."""

    # name: [type, current, min, max, default, flags]
    TABLE = {
        "TimeLimit": [float, float("inf"), 0.0, float("inf"), float("inf"), 0],
        "Threads": [int, 0, 0, 1024, 0, 0],
        "LogFile": [str, "", "", "", "", 0],
        "Hidden": [int, 0, 0, 9, 0, 0x10],
        "Secret": [str, "", "", "", "", 0x20],
    }

    def __init__(self):
        self.params = {k: list(v) for k, v in self.TABLE.items()}
        self.calls = []

    def _paramlist(self, pattern):
        assert pattern == "*"
        return list(self.params)

    def _getParamInfo(self, name):
        self.calls.append(("info", name))
        p = self.params.get(name)
        return None if p is None else (name, *p)

    def setParam(self, paramname, value):
        self.calls.append(("set", paramname, value))
        if paramname not in self.params:
            raise halvexpy.HalvexError(10007, "Unknown parameter '%s'" % paramname)
        p = self.params[paramname]
        p[1] = p[4] if value == "default" else value


@pytest.fixture
def fake_env():
    return FakeEnv()


@pytest.fixture
def proxy(fake_env):
    return ParamClass(fake_env)


def test_class_shape():
    assert ParamClass.__bases__ == (object,)
    plumbing = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__"}
    names = [k for k in vars(ParamClass) if k not in plumbing]
    assert names == ["__init__", "__repr__", "__dir__", "__getattr__", "__setattr__",
                     "_getChangeList"]
    assert "paramHelp" in ParamClass.__doc__ and "IntegralityFocus" in ParamClass.__doc__
    assert ParamClass is not getattr(halvexpy, "ParamConstClass", None)


def test_docstring_lists_the_name_table_by_category():
    # The name table's docstring lists one parameter a line under each
    # heading; this one lists the same names, in the same order, as
    # comma-separated runs, with IntegralityFocus under Other instead of MIP.
    def table_listing(doc):
        out, head = {}, None
        for line in doc.splitlines():
            if line and not line.startswith(" ") and line.endswith(":"):
                head = out.setdefault(line[:-1], [])
            elif line.startswith("  ") and head is not None:
                head.append(line.split()[0])
            elif not line:
                head = None
        return out

    def proxy_listing(doc):
        body = doc[doc.index("by category:\n") + len("by category:\n"):doc.index("\nparamHelp")]
        out = {}
        for block in re.split(r"\n(?=\S)", body.strip()):
            head, names = block.split(":", 1)
            out[head] = [n.strip() for n in names.split(",")]
        assert all(len(line) <= 78 for line in body.splitlines())
        return out

    expected = {h: names for h, names in table_listing(halvexpy.ParamConstClass.__doc__).items()
                if names}
    expected["MIP"].remove("IntegralityFocus")
    table_order = list(vars(halvexpy.ParamConstClass))
    expected["Other"] = sorted(expected["Other"] + ["IntegralityFocus"], key=table_order.index)
    got = proxy_listing(ParamClass.__doc__)
    assert list(got) == list(expected)
    assert got == expected
    assert ParamClass.__doc__.endswith("paramHelp(name) shows the help text of a parameter.")


def test_env_held_privately(fake_env):
    assert vars(ParamClass(env=fake_env)) == {"_ParamClass__env": fake_env}
    with pytest.raises(TypeError):
        ParamClass()


def test_read_gives_current_value(proxy, fake_env):
    fake_env.params["Threads"][1] = 4
    assert proxy.Threads == 4
    assert proxy.TimeLimit == float("inf")
    assert fake_env.calls == [("info", "Threads"), ("info", "TimeLimit")]


def test_unknown_name_reads_as_missing_attribute(proxy):
    with pytest.raises(AttributeError) as err:
        proxy.NoSuchParam
    assert str(err.value) == "No parameter named 'NoSuchParam'"
    assert not hasattr(proxy, "Nope")
    assert getattr(proxy, "Nope", 17) == 17
    with pytest.raises(AttributeError, match="No parameter named '_never_set'"):
        proxy._never_set


def test_write_goes_to_set_param(proxy, fake_env):
    proxy.Threads = 3
    assert fake_env.calls == [("set", "Threads", 3)]
    assert fake_env.params["Threads"][1] == 3
    with pytest.raises(halvexpy.HalvexError):
        proxy.Unknown = 1


def test_private_write_stays_local(proxy, fake_env):
    proxy._mine = 1
    assert proxy._mine == 1
    assert vars(proxy)["_mine"] == 1
    assert fake_env.calls == []
    with pytest.raises(IndexError):
        setattr(proxy, "", 1)


@pytest.mark.parametrize("changes, text", [
    pytest.param({}, "No parameter changes", id="none"),
    pytest.param({"Threads": 4}, "Parameter changes: Threads=4", id="one"),
    pytest.param({"Threads": 4, "TimeLimit": 60.0},
                 "Parameter changes: TimeLimit=60.0, Threads=4", id="library-order"),
    pytest.param({"LogFile": "run.log"}, "Parameter changes: LogFile=run.log", id="text"),
    pytest.param({"Hidden": 5}, "No parameter changes", id="hidden-flag"),
    pytest.param({"Secret": "pw"}, "Parameter changes: Secret=(user-defined)",
                 id="value-hidden-flag"),
])
def test_change_list(proxy, changes, text):
    for name, value in changes.items():
        setattr(proxy, name, value)
    assert proxy._getChangeList() == text
    assert repr(proxy) == "<halvexpy.ParamClass: " + text + ">"


def test_reset_to_default_leaves_change_list(proxy):
    proxy.Threads = 4
    proxy.Threads = "default"
    assert repr(proxy) == "<halvexpy.ParamClass: No parameter changes>"


def test_dir(proxy):
    proxy._mine = 1
    names = dir(proxy)
    assert names == sorted(set(names))
    for expected in ("Threads", "TimeLimit", "Hidden", "_getChangeList", "__repr__",
                     "_ParamClass__env", "_mine"):
        assert expected in names


def test_copy_without_env_does_not_recurse(proxy):
    # copy probes attributes on an instance that has no Env yet
    clone = copy.copy(proxy)
    assert vars(clone)["_ParamClass__env"] is vars(proxy)["_ParamClass__env"]
    empty = ParamClass.__new__(ParamClass)
    with pytest.raises(AttributeError):
        empty.Threads


def test_real_env_parameters():
    Env = getattr(halvexpy, "Env", None)
    if Env is None:
        pytest.skip("Env class not in this build")
    env = Env(empty=True)
    try:
        p = ParamClass(env)
        assert repr(p) == "<halvexpy.ParamClass: No parameter changes>"
        p.Threads = 2
        assert p.Threads == 2 and p.threads == 2
        assert "Threads=2" in p._getChangeList()
        assert "TimeLimit" in dir(p)
        assert p.TimeLimit == float("inf")
    finally:
        env.dispose()
