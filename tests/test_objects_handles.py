"""Handle classes Var, Constr, SOS, QConstr, GenConstr: identity, index
states, printed forms and attribute routing.

The first part builds handles directly (no model: `_cmodel` None, so the
library's counts read as 0); the second needs a working model and the
attribute engine and is skipped until those are part of the build."""
import copy
import ctypes
import inspect
import threading

import pytest
from lib_model_support import Model as LibModel, bind, new_env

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


def test_private_assignment_bypasses_a_setter_up_the_class_chain():
    # A private name is always an instance entry, even where a base class
    # has a data descriptor of that name, which then still answers reads.
    seen = []

    class Base(Var):
        @property
        def _p(self):
            return "property"

        @_p.setter
        def _p(self, value):
            seen.append(value)

    class Sub(Base):
        pass

    v = Sub(None, 0)
    v._p = 5
    assert seen == [] and vars(v)["_p"] == 5 and v._p == "property"


def test_empty_attribute_name_raises_index_error():
    with pytest.raises(IndexError):
        setattr(Var(None, 0), "", 1)


def test_count_readers_without_model_read_zero():
    assert Var(None, 0).__numcols__() == 0
    assert Constr(None, 0).__numrows__() == 0


# ---------------------------------------------------------------- on a library model

def capsule(ptr):
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new_capsule(ptr, None, None)


@pytest.fixture
def lib_model(libhvx):
    """A library model with x (fixed at 1), y, the constraint c: x + y <= 4
    and the quadratic constraint q: x*x <= 9, nothing committed yet, and a
    capsule on it as the module's models hold one."""
    lib = bind(libhvx)
    env = new_env(lib)
    m = LibModel.create(lib, env)
    assert m.setparam("OutputFlag", 0) == 0
    assert m.addvar(lb=1.0, ub=1.0, name="x") == m.addvar(name="y") == 0
    assert m.addconstr([(0, 1.0), (1, 1.0)], b"<", 4.0, name="c") == 0
    assert m.addqconstr([], [(0, 0, 1.0)], b"<", 9.0, name=b"q") == 0
    yield m, capsule(m.ptr)
    lib.HVXfreemodel(m.ptr)
    lib.HVXfreeenv(env)


@pytest.fixture
def handles(lib_model):
    m, cap = lib_model
    assert m.update() == 0
    return m, Var(cap, 0), Var(cap, 1), Constr(cap, 0), QConstr(cap, 0)


def test_positions_beyond_the_library_count_await_update(lib_model):
    m, cap = lib_model
    x, c = Var(cap, 1), Constr(cap, 0)     # numbered before the library counts them
    assert (x.__numcols__(), c.__numrows__()) == (0, 0)
    assert x._safename() == ("*Awaiting Model Update*", True, False)
    assert repr(c) == "<halvex.Constr *Awaiting Model Update*>"
    with pytest.raises(HalvexError, match="Variable has not yet been added"):
        hash(x)
    assert m.update() == 0
    assert (x.__numcols__(), c.__numrows__()) == (2, 1)
    assert hash(x) == x.index == 1
    with pytest.raises(HalvexError, match="Variable has not yet been added"):
        hash(Var(cap, 2))


@pytest.mark.parametrize("make, text", [
    pytest.param(lambda cap: Var(cap, 0), "<halvex.Var x>", id="var"),
    pytest.param(lambda cap: Var(cap, -4), "<halvex.Var y (Removed)>", id="var-queued"),
    pytest.param(lambda cap: Constr(cap, 0), "<halvex.Constr c>", id="constr"),
    pytest.param(lambda cap: Constr(cap, -3), "<halvex.Constr c (Removed)>", id="constr-queued"),
    pytest.param(lambda cap: QConstr(cap, 0), "<halvex.QConstr q>", id="qconstr"),
    pytest.param(lambda cap: QConstr(cap, -3), "<halvex.QConstr q (Deleted)>",
                 id="qconstr-queued"),
])
def test_printed_form_with_names(lib_model, make, text):
    m, cap = lib_model
    m.update()
    assert repr(make(cap)) == text


def test_equal_hashes_of_distinct_variables_meet_equality(handles):
    m, x, _, _, _ = handles
    twin = Var(capsule(m.ptr), 0)     # another model capsule, same position
    assert hash(twin) == hash(x)
    with pytest.raises(HalvexError, match="Constraint has no bool value"):
        {x, twin}


def test_safename_of_named_and_queued(handles):
    _, x, y, _, _ = handles
    assert x._safename() == ("x", False, False)
    assert Var(y._cmodel, -4)._safename() == ("y", True, True)


def solve_linear_part(m):
    assert m.delete("qconstr", 0) == m.update() == 0
    assert m.lib.HVXoptimize(m.ptr) == 0


def test_solved_var_prints_value(handles):
    m, x, _, _, _ = handles
    solve_linear_part(m)
    assert repr(x) == "<halvex.Var x (value 1.0)>"
    assert repr(Var(x._cmodel, -3)) == "<halvex.Var x (Removed)>"


def test_value_read_failure_leaves_value_out(handles):
    m, x, _, _, _ = handles
    solve_linear_part(m)

    class NoValue(Var):
        def __getattr__(self, name):
            if name == "X":
                raise RuntimeError("no value")
            return super().__getattr__(name)
    assert repr(NoValue(x._cmodel, 0)) == "<halvex.Var x>"


def test_attribute_routing(handles):
    m, x, y, c, _ = handles
    y.ub = 4.0
    y.setAttr("LB", 2.0)
    c.RHS = 5.0
    assert vars(y) == {"_cmodel": y._cmodel, "_colno": 1}
    m.update()
    assert (y.UB, y.getAttr("lb"), y.VarName, c.getAttr("RHS")) == (4.0, 2.0, "y", 5.0)
    y.prefetchAttr("UB")


@pytest.mark.parametrize("action", [
    pytest.param(lambda h: h.NoSuchAttr, id="read"),
    pytest.param(lambda h: h._never_stored, id="read-private"),
    pytest.param(lambda h: h.getAttr("NoSuchAttr"), id="getAttr"),
    pytest.param(lambda h: setattr(h, "NoSuchAttr", 1), id="write"),
    pytest.param(lambda h: setattr(h, "index", 3), id="write-index"),
    pytest.param(lambda h: h.RHS, id="other-kind"),
])
def test_unknown_attribute_names(handles, action):
    _, x, _, _, _ = handles
    with pytest.raises(AttributeError, match="^'halvexpy.Var' object has no attribute"):
        action(x)
    assert x.index == 0 and set(vars(x)) == {"_cmodel", "_colno"}


def test_hasattr_on_missing_names(handles):
    _, x, _, _, _ = handles
    assert not hasattr(x, "NoSuchAttr") and not hasattr(x, "_never_stored")
    x._stored = 1
    assert x._stored == 1


@pytest.mark.parametrize("cls, member", [(QConstr, "index"), (GenConstr, "index"),
                                         (SOS, "sameAs"), (QConstr, "sameAs")],
                         ids=lambda v: v.__name__ if isinstance(v, type) else v)
def test_missing_members_fall_through_to_the_engine(lib_model, cls, member):
    _, cap = lib_model
    with pytest.raises(AttributeError,
                       match=f"'halvexpy.{cls.__name__}' object has no attribute '{member}'"):
        getattr(cls(cap, 0), member)


@pytest.mark.parametrize("raw, text", [
    (-1, "Var has not yet been added to the model"),
    (-2, "Var was removed from the model"),
])
def test_engine_refuses_unnumbered_handles(lib_model, raw, text):
    _, cap = lib_model
    with pytest.raises(HalvexError) as info:
        Var(cap, raw).LB
    assert (info.value.errno, str(info.value)) == (0, text)


def test_dir_lists_handle_and_library_names(handles):
    _, x, _, c, _ = handles
    names = dir(x)
    assert names == sorted(set(names))
    assert {"_cmodel", "_colno", "index", "sameAs", "getAttr", "LB", "VarName"} <= set(names)
    assert "RHS" not in names and "RHS" in dir(c)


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


def test_copy_of_live_handle_reads_attributes(handles):
    _, x, _, _, _ = handles
    assert copy.copy(x).VarName == "x"


# ---------------------------------------------------------------- with a Model

def test_model_handles_through_their_states(model):
    model.Params.UpdateMode = 0        # lazy numbering: new handles wait for the update
    x = model.addVar(name="x")
    with pytest.raises(HalvexError, match="Var has not yet been added to the model"):
        x.X
    assert (x.index, repr(x)) == (-1, "<halvex.Var *Awaiting Model Update*>")
    model.update()
    assert (x.index, hash(x), repr(x)) == (0, 0, "<halvex.Var x>")
    model.remove(x)
    assert (x.index, repr(x)) == (0, "<halvex.Var x (Removed)>")
    with pytest.raises(HalvexError, match="Variable was removed from the model"):
        hash(x)
    model.update()
    assert (x.index, repr(x)) == (-2, "<halvex.Var *Removed*>")


class _ReadStalls(Var):
    """A Var whose position lookup, made by the attribute engine between
    taking the model and calling the library, waits for another thread."""

    def __cindex__(self):
        self._reached.set()
        self._resume.wait(10)
        return 0


@pytest.mark.parametrize("access", [
    pytest.param(lambda v: v.LB, id="read"),
    pytest.param(lambda v: v.getAttr("VarName"), id="getAttr"),
    pytest.param(lambda v: setattr(v, "UB", 3.0), id="write"),
])
def test_access_racing_with_dispose_says_the_model_was_freed(model, access):
    x = model.addVar(name="x")
    model.update()
    x.LB, x.VarName   # descriptions known: the engine goes straight to the element
    v = _ReadStalls(model._cmodel, 0)
    v._reached, v._resume = threading.Event(), threading.Event()

    def dispose_meanwhile():
        v._reached.wait(10)
        model.dispose()
        v._resume.set()

    t = threading.Thread(target=dispose_meanwhile)
    t.start()
    try:
        with pytest.raises(HalvexError) as err:
            access(v)
    finally:
        v._resume.set()
        t.join()
    assert (err.value.errno, str(err.value)) == (0, "Model has already been freed")


def test_read_during_a_solve_in_another_thread_says_so(model):
    x = model.addVar(vtype="I", ub=3, name="x")
    y = model.addVar(vtype="I", ub=3)
    model.addConstr(x + 2 * y <= 4)
    model.setObjective(x + y, -1)
    seen = []

    def read_from_another_thread(m, where):
        if seen:
            return
        def read():
            for name in ("LB", "VarName", "BranchPriority"):
                try:
                    seen.append(getattr(x, name))
                except AttributeError as e:
                    seen.append(str(e))
        t = threading.Thread(target=read)
        t.start()
        t.join()

    model.optimize(read_from_another_thread)
    assert len(seen) == 3
    assert all("optimization in progress" in text for text in seen), seen


def test_disposed_handles_detach(model):
    x = model.addVar(name="x")
    model.update()
    model.dispose()
    assert vars(x) == {"_cmodel": None, "_colno": -1}
    assert repr(x) == "<halvex.Var *Awaiting Model Update*>"
    # Without a model the library knows no attribute.
    for access in (lambda: x.LB, lambda: setattr(x, "LB", 1.0)):
        with pytest.raises(AttributeError) as err:
            access()
        assert str(err.value) == "'halvexpy.Var' object has no attribute 'LB'"
    assert x.sameAs(Var(None, -1))
