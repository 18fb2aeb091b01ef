"""Handle classes Var, Constr, SOS, QConstr, GenConstr: identity, index
states, printed forms and attribute routing.

The first part builds handles directly (no model: `_cmodel` None, so the
library's counts read as 0); the second needs a working model and the
attribute engine and is skipped until those are part of the build."""
import copy
import inspect

import pytest

import halvexpy
from halvexpy import Constr, GenConstr, HalvexError, QConstr, SOS, Var

HANDLES = [Var, Constr, SOS, QConstr, GenConstr]
CLASS_ENTRIES = {"__module__", "__doc__", "__dict__", "__weakref__"}

MEMBERS = {
    Var: ["__init__", "__dir__", "__hash__", "__cindex__", "_safename", "__repr__",
          "__numcols__", "_typename", "_typeenum", "__getattr__", "__setattr__", "getAttr",
          "setAttr", "prefetchAttr", "index", "sameAs"],
    Constr: ["__init__", "__dir__", "__cindex__", "__repr__", "__numrows__", "_typename",
             "_typeenum", "__getattr__", "__setattr__", "getAttr", "setAttr", "prefetchAttr",
             "index", "sameAs"],
    SOS: ["__init__", "__dir__", "__cindex__", "__repr__", "_typename", "_typeenum",
          "__getattr__", "__setattr__", "getAttr", "setAttr", "prefetchAttr", "index"],
    QConstr: ["__init__", "__dir__", "__cindex__", "__repr__", "_typename", "_typeenum",
              "__getattr__", "__setattr__", "getAttr", "setAttr", "prefetchAttr"],
    GenConstr: ["__init__", "__dir__", "__cindex__", "__repr__", "_typename", "_typeenum",
                "__getattr__", "__setattr__", "getAttr", "setAttr", "prefetchAttr"],
}
INDEX_ATTR = {Var: "_colno", Constr: "_rowno", SOS: "_sosno", QConstr: "_qconstrno",
              GenConstr: "_genconstrno"}
TYPEENUM = {Var: 1, Constr: 2, SOS: 3, QConstr: 4, GenConstr: 5}


def ids(classes):
    return [c.__name__ for c in classes]


# ---------------------------------------------------------------- class shape

@pytest.mark.parametrize("cls", HANDLES, ids=ids(HANDLES))
def test_class_members_in_order(cls):
    own = [k for k in vars(cls) if k not in CLASS_ENTRIES]
    expected = MEMBERS[cls]
    if cls is Var:      # the operators follow
        own = own[:len(expected)]
    assert own == expected
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "halvexpy"
    for prop in ("_typename", "_typeenum") + (("index",) if "index" in expected else ()):
        assert isinstance(vars(cls)[prop], property)
    param = INDEX_ATTR[cls][1:]
    assert list(inspect.signature(cls.__init__).parameters) == ["self", "cmodel", param]


@pytest.mark.parametrize("cls", HANDLES, ids=ids(HANDLES))
def test_constructor_fills_instance_dict(cls):
    h = cls(None, 7)
    assert vars(h) == {"_cmodel": None, INDEX_ATTR[cls]: 7}
    assert (h._typename, h._typeenum) == (cls.__name__, TYPEENUM[cls])


# ---------------------------------------------------------------- index states

@pytest.mark.parametrize("raw, position", [
    pytest.param(5, 5, id="numbered"),
    pytest.param(-1, -1, id="awaiting"),
    pytest.param(-2, -2, id="removed"),
    pytest.param(-3, 0, id="queued-0"),
    pytest.param(-4, 1, id="queued-1"),
    pytest.param(-8, 5, id="queued-5"),
])
@pytest.mark.parametrize("cls", HANDLES, ids=ids(HANDLES))
def test_cindex_decodes_raw_index(cls, raw, position):
    h = cls(None, raw)
    assert h.__cindex__() == position
    if "index" in MEMBERS[cls]:
        assert h.index == position
    assert getattr(h, INDEX_ATTR[cls]) == raw


# ---------------------------------------------------------------- printed forms

# Without a model the library counts no objects, so a Var or Constr at a
# position prints as awaiting the update.
@pytest.mark.parametrize("cls, raw, text", [
    (Var, -1, "<halvex.Var *Awaiting Model Update*>"),
    (Var, 0, "<halvex.Var *Awaiting Model Update*>"),
    (Var, -2, "<halvex.Var *Removed*>"),
    (Constr, -1, "<halvex.Constr *Awaiting Model Update*>"),
    (Constr, 3, "<halvex.Constr *Awaiting Model Update*>"),
    (Constr, -2, "<halvex.Constr *Removed*>"),
    (QConstr, -1, "<halvex.QConstr Not Yet Added>"),
    (QConstr, -2, "<halvex.QConstr Deleted>"),
    (SOS, -1, "<halvex.SOS *Awaiting Model Update*>"),
    (SOS, -2, "<halvex.SOS *Removed*>"),
    (SOS, -8, "<halvex.SOS 5 (Removed)>"),
    (SOS, 4, "<halvex.SOS 4>"),
    (GenConstr, -1, "<halvex.GenConstr *Awaiting Model Update*>"),
    (GenConstr, -2, "<halvex.GenConstr *Removed*>"),
    (GenConstr, -3, "<halvex.GenConstr 0 (Removed)>"),
    (GenConstr, 3, "<halvex.GenConstr 3>"),
], ids=lambda v: str(v) if isinstance(v, int) else None)
def test_printed_form_without_names(cls, raw, text):
    h = cls(None, raw)
    assert repr(h) == text
    assert str(h) == text
    assert str([h]) == f"[{text}]"


@pytest.mark.parametrize("raw, result", [
    (-1, ("*Awaiting Model Update*", True, False)),
    (2, ("*Awaiting Model Update*", True, False)),
    (-2, ("*Removed*", False, True)),
])
def test_safename_states(raw, result):
    assert Var(None, raw)._safename() == result


# ---------------------------------------------------------------- identity

@pytest.mark.parametrize("raw, message", [
    (-1, "Variable has not yet been added to the model"),
    (0, "Variable has not yet been added to the model"),   # beyond the (zero) count
    (-2, "Variable was removed from the model"),
    (-5, "Variable was removed from the model"),
])
def test_var_hash_refuses_unnumbered(raw, message):
    with pytest.raises(HalvexError) as info:
        hash(Var(None, raw))
    assert (info.value.errno, str(info.value)) == (0, message)


@pytest.mark.parametrize("cls", HANDLES[1:], ids=ids(HANDLES[1:]))
def test_other_handles_hash_by_identity(cls):
    a, b = cls(None, -1), cls(None, -1)
    assert len({a, b, a}) == 2
    assert a == a and a != b


CAP1, CAP2 = object(), object()     # stand-ins for two model capsules


def with_extra(h, **entries):
    for k, v in entries.items():
        setattr(h, k, v)
    return h


@pytest.mark.parametrize("left, right, same", [
    pytest.param(lambda: Var(CAP1, 3), lambda: Var(CAP1, 3), True, id="same-model-and-index"),
    pytest.param(lambda: Var(CAP1, 3), lambda: Var(CAP2, 3), False, id="other-model"),
    pytest.param(lambda: Var(CAP1, 3), lambda: Var(CAP1, 4), False, id="other-index"),
    pytest.param(lambda: Var(None, -1), lambda: Var(None, -1), True, id="both-detached"),
    pytest.param(lambda: Var(CAP1, 3), lambda: Constr(CAP1, 3), False, id="var-vs-constr"),
    pytest.param(lambda: Constr(CAP1, 3), lambda: Var(CAP1, 3), False, id="constr-vs-var"),
    pytest.param(lambda: Constr(CAP1, 1), lambda: Constr(CAP1, 1), True, id="constr-same"),
    pytest.param(lambda: Var(CAP1, 3), lambda: 3, False, id="not-a-handle"),
    pytest.param(lambda: with_extra(Var(CAP1, 3), _tag=1), lambda: Var(CAP1, 3), False,
                 id="extra-entry"),
    pytest.param(lambda: with_extra(Var(CAP1, 3), _typeenum=1), lambda: Var(CAP1, 3), False,
                 id="shadowed-property"),
])
def test_same_as(left, right, same):
    a, b = left(), right()
    assert a.sameAs(b) is same
    assert a.sameAs(a) is True


def test_private_assignment_stored_and_property_shadow_unseen():
    v = Var(None, 2)
    v._tag = "t"
    v._typeenum = 9
    assert v._tag == "t"
    assert v._typeenum == 1               # the property still answers
    assert vars(v)["_typeenum"] == 9


def test_empty_attribute_name_raises_index_error():
    with pytest.raises(IndexError):
        setattr(Var(None, 0), "", 1)


def test_count_readers_without_model_read_zero():
    assert Var(None, 0).__numcols__() == 0
    assert Constr(None, 0).__numrows__() == 0


# ---------------------------------------------------------------- incomplete handles

def test_copy_of_handle_keeps_state():
    v = Var(CAP1, 4)
    w = copy.copy(v)
    assert w is not v and vars(w) == vars(v) and w.sameAs(v)


@pytest.mark.parametrize("cls", HANDLES, ids=ids(HANDLES))
def test_handle_without_model_entry_fails_bounded(cls):
    h = cls.__new__(cls)
    with pytest.raises(AttributeError, match=f"'halvexpy.{cls.__name__}' object has no "
                                             "attribute 'LB'"):
        h.LB
    assert not hasattr(h, "_cmodel")
    with pytest.raises(AttributeError):
        h.__cindex__()


# ---------------------------------------------------------------- with a model

needs_model = pytest.mark.skipif(
    not all(hasattr(halvexpy, n) for n in ("Model", "Env", "_getattr", "_attrlist")),
    reason="needs the model and the attribute engine")


@pytest.fixture
def model():
    env = halvexpy.Env(params={"OutputFlag": 0})
    m = halvexpy.Model("objects", env=env)
    yield m
    m.dispose()
    env.dispose()


@pytest.fixture
def xy(model):
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    model.update()
    return x, y


@needs_model
def test_numbered_var_prints_name_and_hashes_to_index(model, xy):
    x, y = xy
    assert repr(x) == "<halvex.Var x>"
    assert x._safename() == ("x", False, False)
    assert (hash(x), hash(y)) == (x.index, y.index) == (0, 1)


@needs_model
def test_var_awaiting_update(model):
    v = model.addVar(name="v")
    with pytest.raises(HalvexError, match="Var has not yet been added to the model"):
        v.X
    assert v.index == -1
    assert repr(v) == "<halvex.Var *Awaiting Model Update*>"


@needs_model
def test_removal_states_print(model, xy):
    x, _ = xy
    model.remove(x)
    assert repr(x) == "<halvex.Var x (Removed)>"
    assert x._safename() == ("x", True, True)
    assert x.index == 0
    with pytest.raises(HalvexError, match="Variable was removed from the model"):
        hash(x)
    model.update()
    assert repr(x) == "<halvex.Var *Removed*>"
    with pytest.raises(HalvexError, match="Var was removed from the model"):
        x.LB


@needs_model
def test_solved_var_prints_value(model):
    x = model.addVar(lb=1.0, ub=1.0, name="x")
    model.optimize()
    assert repr(x) == "<halvex.Var x (value 1.0)>"


@needs_model
def test_attribute_routing(model, xy):
    x, _ = xy
    x.ub = 4.0
    x.setAttr("LB", 1.0)
    model.update()
    assert (x.UB, x.getAttr("lb")) == (4.0, 1.0)
    assert x.VarName == "x"


@needs_model
@pytest.mark.parametrize("action", [
    pytest.param(lambda h: h.NoSuchAttr, id="read"),
    pytest.param(lambda h: h._never_stored, id="read-private"),
    pytest.param(lambda h: setattr(h, "NoSuchAttr", 1), id="write"),
    pytest.param(lambda h: setattr(h, "index", 3), id="write-index"),
])
def test_unknown_attribute_names(xy, action):
    x, _ = xy
    with pytest.raises(AttributeError, match="'halvexpy.Var' object has no attribute"):
        action(x)
    assert x.index == 0 and "NoSuchAttr" not in vars(x)


@needs_model
def test_dir_lists_handle_and_library_names(xy):
    x, _ = xy
    names = dir(x)
    assert names == sorted(set(names))
    assert {"_cmodel", "_colno", "index", "sameAs", "getAttr"} <= set(names)
    assert any(n.lower() == "lb" for n in names)


@needs_model
def test_disposed_handles_detach(model, xy):
    x, y = xy
    model.dispose()
    assert vars(x) == {"_cmodel": None, "_colno": -1}
    assert repr(x) == "<halvex.Var *Awaiting Model Update*>"
    assert x.sameAs(Var(None, -1))
