"""addSOS and getSOS."""
import pytest

import halvexpy as hp
from halvexpy import HVX
from building_kit import m, other, raises_halvex  # noqa: F401

NOT_IN_MODEL = 20001


@pytest.fixture
def xyz(m):
    out = [m.addVar(name=n) for n in "xyz"]
    m.update()
    return out


def read(m, s):
    m.update()
    t, vs, ws = m.getSOS(s)
    return t, [x.VarName for x in vs], ws


@pytest.mark.parametrize("build, expected", [
    pytest.param(lambda m, v: m.addSOS(HVX.SOS_TYPE1, v), (1, ["x", "y", "z"], [1.0, 2.0, 3.0]),
                 id="default-weights"),
    pytest.param(lambda m, v: m.addSOS(HVX.SOS_TYPE2, v[:2], [3, 1]), (2, ["x", "y"], [3.0, 1.0]),
                 id="weights"),
    pytest.param(lambda m, v: m.addSOS(1, []), (1, [], []), id="empty"),
])
def test_sos_read_back(m, xyz, build, expected):
    s = build(m, xyz)
    raises_halvex(lambda: m.getSOS(s), NOT_IN_MODEL, "SOS not in model")
    assert read(m, s) == expected
    assert m.getSOSs() == [s]


def test_sos_members_are_the_models_own_vars(m, xyz):
    s = m.addSOS(1, xyz)
    m.update()
    assert all(a is b for a, b in zip(m.getSOS(s)[1], m.getVars()))


@pytest.mark.parametrize("call, errno, message", [
    pytest.param(lambda m, v, o: m.addSOS(1, v[:2], [1.0]), 0,
                 "Length of weight list differs from length of variable list", id="weights-length"),
    pytest.param(lambda m, v, o: m.addSOS(1, [v[0], o, v[1]]), NOT_IN_MODEL,
                 "Variable not in model", id="foreign-member-in-the-middle"),
])
def test_sos_refusals_add_nothing(m, other, xyz, call, errno, message):
    foreign = other.addVar()
    other.update()
    raises_halvex(lambda: call(m, xyz, foreign), errno, message)
    m.update()
    assert m.getSOSs() == [] and m.NumSOS == 0


def test_sos_library_refusals(m, xyz):
    for call in (lambda: m.addSOS(3, xyz), lambda: m.addSOS(1, xyz, [1, 1, 2])):
        with pytest.raises(hp.HalvexError) as info:
            call()
        assert info.value.errno in (10003, 10018)
    with pytest.raises(TypeError, match="is not a variable"):
        m.addSOS(1, [xyz[0], 5])
    m.update()
    assert m.NumSOS == 0
