"""Model core: creation, handle lists, the lazy update, removal, lookup,
ownership, disposal, copy and reset."""
import copy
import ctypes
import gc
import inspect
import io
import pickle

import numpy as np
import pytest

import halvexpy as hp
from model_support import (  # noqa: F401 (fixtures)
    COUNT, FREED, INDEX, KINDS, LISTS, build, handles, index_of, pointer)


def names(model, handles_):
    return [model.getAttr("VarName", [v])[0] for v in handles_]


def same(a, b):
    """Element-wise identity (== on variables builds constraints)."""
    return len(a) == len(b) and all(x is y for x, y in zip(a, b))


def raw_index(h):
    return getattr(h, INDEX[type(h).__name__.lower()])


def add_vars(build, model, count, prefix="v"):
    return [build.add(model, "var", f"{prefix}{i}") for i in range(count)]


# ---------------------------------------------------------------- class

def test_class_namespace():
    # The member list itself is checked in test_registry.py.
    assert isinstance(vars(hp.Model)["__new__"], staticmethod)
    assert hp.Model._Model__setup.__name__ == "__setup"
    assert not hasattr(hp.Model, "__setup")
    assert hp.HVXStringIO is io.StringIO
    assert hp.gc is gc


def test_new_without_init_sets_only_cmodel():
    m = hp.Model.__new__(hp.Model, 1, 2, key=3)
    assert vars(m) == {"_cmodel": None}
    m.dispose()   # a half-built model disposes as a no-op


# ---------------------------------------------------------------- creation

def test_new_model_state(model, env):
    assert model._uenv is env
    assert model._env is not env and isinstance(model._env, hp.Env)
    assert model.Params is model.params
    assert model._callback is None
    for key in LISTS.values():
        assert getattr(model, key) == []
    assert (model._Model__livevars, model._Model__liveconstrs) == (0, 0)
    assert (model._Model__delvars, model._Model__delconstrs) == (False, False)
    assert (model._Model__newranges, model._Model__updatemode) == (0, -1)
    assert model.ModelName == "m"


@pytest.mark.parametrize("make", [
    pytest.param(lambda e: hp.Model("named", e), id="positional"),
    pytest.param(lambda e: hp.Model(name="named", env=e), id="keyword"),
    pytest.param(lambda e: hp.Model(b"named", e), id="bytes"),
])
def test_name_and_env(env, make):
    m = make(env)
    try:
        assert m.ModelName == "named" and m._uenv is env
    finally:
        m.dispose()


def test_model_on_default_env():
    m = hp.Model()
    try:
        assert m._uenv is hp.halvex._getdefaultenv(create=False)
    finally:
        m.dispose()


def test_disposed_env_is_refused(env):
    dead = hp.Env()
    dead.dispose()
    with pytest.raises(hp.HalvexError):
        hp.Model("x", dead)


def test_wrapped_model_builds_lists_on_first_use(model, build, env):
    add_vars(build, model, 3)
    build.add(model, "constr", "c0")
    build.add(model, "constr", "c1")
    build.add(model, "sos")
    build.add(model, "genconstr", "g0")
    build.add(model, "genconstr", "g1")
    model.update()
    wrapped = model.copy()
    try:
        assert wrapped._uenv is env
        assert all(getattr(wrapped, key) is None for key in LISTS.values())
        assert "_Model__livevars" not in vars(wrapped)
        wrapped.getVars()
        got = {kind: [index_of(h, kind) for h in handles(wrapped, kind)] for kind in KINDS}
        assert got == {"var": [0, 1, 2], "constr": [0, 1], "sos": [0], "qconstr": [],
                       "genconstr": [0, 1]}
        assert wrapped._Model__livevars == 3 and wrapped._Model__liveconstrs == 2
        assert all(h._cmodel is wrapped._cmodel for h in wrapped._Model__vars)
    finally:
        wrapped.dispose()


class RecordingGc:
    """Stands in for the module's `gc`: keeps the first threshold it is given."""

    def __init__(self, first):
        self.first, self.calls = first, []

    def get_threshold(self):
        return (self.first, 10, 10)

    def set_threshold(self, first, *rest):
        self.calls.append(first)
        self.first = first


@pytest.mark.parametrize("first, objects, during", [
    pytest.param(700, 10000, 10000, id="raised"),
    pytest.param(700, 50, 700, id="kept"),
])
def test_setup_raises_gc_threshold_while_building(model, libhvx, monkeypatch, first, objects,
                                                  during):
    rc = libhvx.HVXaddvars(pointer(model), objects, 0, None, None, None, None, None, None,
                           None, None)
    assert rc == 0
    model.update()
    wrapped = model.copy()
    recorder = RecordingGc(first)
    monkeypatch.setattr(hp, "gc", recorder)
    try:
        assert len(wrapped.getVars()) == objects
        assert recorder.calls == [during, first]
    finally:
        wrapped.dispose()


def test_failed_setup_restores_gc_threshold(model, build, monkeypatch):
    add_vars(build, model, 10)
    model.update()
    wrapped = model.copy()
    wrapped._Model__newranges = "broken"   # makes the closing update fail
    recorder = RecordingGc(5)
    monkeypatch.setattr(hp, "gc", recorder)
    try:
        with pytest.raises(TypeError):
            wrapped.getVars()
        assert recorder.calls == [10, 5]
        # The lists built before the failure stay, so setup does not run again.
        assert len(wrapped._Model__vars) == 10
    finally:
        wrapped.dispose()


def test_updatemode_is_cached_until_update(model):
    model.Params.UpdateMode = 1
    model.update()
    assert model._Model__getupdatemode() == 1
    model.Params.UpdateMode = 0
    assert model._Model__getupdatemode() == 1
    model.update()
    assert model._Model__updatemode == -1
    assert model._Model__getupdatemode() == 0


# ---------------------------------------------------------------- update

@pytest.mark.parametrize("mode, before, remove, added, ranges", [
    pytest.param(0, 5, [1, 3], 0, 0, id="remove-committed"),
    pytest.param(0, 2, [], 2, 0, id="add-lazy"),
    pytest.param(1, 2, [], 2, 0, id="add-immediate"),
    pytest.param(1, 2, ["n0"], 2, 0, id="remove-immediate-new"),
    pytest.param(1, 1, [], 1, 2, id="range-placeholders"),
    pytest.param(1, 3, [0, "n1"], 2, 1, id="mixed"),
])
def test_update_numbers_variables(model, build, mode, before, remove, added, ranges):
    old = add_vars(build, model, before)
    model.update()
    model.Params.UpdateMode = mode
    model.update()
    new = add_vars(build, model, added, prefix="n")
    assert [v._colno for v in new] == (
        [before + i for i in range(added)] if mode == 1 else [-1] * added)
    for _ in range(ranges):
        build.add_range(model, 0.0, 5.0)
    doomed = [new[int(r[1:])] if isinstance(r, str) else old[r] for r in remove]
    model.remove(doomed)

    model.update()

    gone = {id(v) for v in doomed}
    survivors = [v for v in old + new if id(v) not in gone]
    placeholders = model._Model__vars[len(survivors):]
    assert same(model._Model__vars[:len(survivors)], survivors)
    assert len(placeholders) == ranges
    assert [v._colno for v in model._Model__vars] == list(range(len(survivors) + ranges))
    assert all(v._colno == -2 for v in doomed)
    assert model._Model__livevars == len(model._Model__vars) == model.NumVars
    assert (model._Model__delvars, model._Model__newranges, model._Model__updatemode) == (
        False, 0, -1)
    assert names(model, survivors) == [
        f"v{i}" for i in range(before) if id(old[i]) not in gone] + [
        f"n{i}" for i in range(added) if id(new[i]) not in gone]


def test_update_compacts_constraints(model, build):
    rows = [build.add(model, "constr", f"c{i}") for i in range(4)]
    model.update()
    model.remove([rows[0], rows[2]])
    model.update()
    assert model._Model__constrs == [rows[1], rows[3]]
    assert [c._rowno for c in rows] == [-2, 0, -2, 1]
    assert model._Model__liveconstrs == 2 == model.NumConstrs
    assert model.getConstrByName("c3") is rows[3]


@pytest.mark.parametrize("kind", ["sos", "qconstr", "genconstr"])
def test_update_renumbers_unnumbered_kinds(model, build, kind):
    add_vars(build, model, 2)
    model.update()
    first = [build.add(model, kind) for _ in range(3)]
    assert [index_of(h, kind) for h in first] == [-1, -1, -1]
    model.update()
    assert [index_of(h, kind) for h in first] == [0, 1, 2]
    model.remove(first[0])
    late = build.add(model, kind)
    model.update()
    assert same(handles(model, kind), first[1:] + [late])
    assert [index_of(h, kind) for h in handles(model, kind)] == [0, 1, 2]
    assert index_of(first[0], kind) == -2
    assert getattr(model, COUNT[kind]) == 3


def test_removed_handle_in_unnumbered_list_is_dropped_without_library_call(model, build):
    add_vars(build, model, 2)
    build.add(model, "sos")
    model.update()
    stray = hp.SOS(model._cmodel, -2)
    model._Model__sos.insert(0, stray)
    model.update()   # a delete call for it would fail: there is only one SOS
    assert [s._sosno for s in model._Model__sos] == [0]
    assert stray not in model._Model__sos and model.NumSOS == 1


def test_update_with_nothing_pending_changes_nothing(model, build):
    vs = add_vars(build, model, 3)
    model.update()
    before = {key: getattr(model, key) for key in LISTS.values()}
    model.update()
    assert all(getattr(model, key) is lst for key, lst in before.items())
    assert [v._colno for v in vs] == [0, 1, 2]


def test_update_on_wrapped_model_does_not_build_lists(model):
    wrapped = model.copy()
    try:
        wrapped._Model__newranges = 2
        wrapped._Model__updatemode = 1
        wrapped.update()
        assert wrapped._Model__vars is None
        assert (wrapped._Model__newranges, wrapped._Model__updatemode) == (0, -1)
    finally:
        wrapped.dispose()


def test_update_on_disposed_model(model):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        model.update()
    assert (err.value.errno, err.value.message) == (0, FREED)


def test_failed_delete_leaves_queue_and_retry_adds_no_second_placeholder(model, build):
    model.Params.UpdateMode = 1
    model.update()
    keep, bogus = add_vars(build, model, 2)
    model.update()
    build.add_range(model, 0.0, 1.0)
    bogus._colno = -1003   # queued removal of a position the library does not have
    model._Model__delvars = True
    with pytest.raises(hp.HalvexError) as err:
        model.update()
    assert err.value.errno == 10006
    assert model._Model__delvars is True and bogus._colno == -1003
    bogus._colno = 1
    model.update()
    assert model.NumVars == len(model._Model__vars) == 3
    assert [v._colno for v in model._Model__vars] == [0, 1, 2]


# ---------------------------------------------------------------- removal

def test_remove_queues_until_update(model, build):
    vs = add_vars(build, model, 5)
    model.update()
    model.remove(vs[4])
    assert vs[4]._colno == -7 and vs[4].__cindex__() == 4
    assert model._Model__delvars is True
    assert same(model.getVars(), vs) and model.NumVars == 5
    model.remove(vs[4])
    assert vs[4]._colno == -7
    model.update()
    assert same(model.getVars(), vs[:4])
    model.remove(vs[4])   # removed for good: nothing happens
    assert vs[4]._colno == -2 and model._Model__delvars is False


class FakeMVar:
    def __init__(self, arr):
        self._vararr = arr


@pytest.mark.parametrize("items, queued", [
    pytest.param(lambda v, c, s: [], [], id="empty-list"),
    pytest.param(lambda v, c, s: {}, [], id="empty-dict"),
    pytest.param(lambda v, c, s: {"a": v[0], "b": c}, ["v0", "c"], id="dict-values"),
    pytest.param(lambda v, c, s: (v[0], [c, {1: s}]), ["v0", "c", "s"], id="nested"),
    pytest.param(lambda v, c, s: hp.tuplelist([v[1], v[0]]), ["v1", "v0"], id="tuplelist"),
    pytest.param(lambda v, c, s: FakeMVar(np.array([[v[0], v[1], v[2]], [v[3], v[4], v[5]]],
                                                   dtype=object)),
                 ["v0", "v1", "v2", "v3", "v4", "v5"], id="matrix-row-major"),
])
def test_remove_containers(model, build, monkeypatch, items, queued):
    monkeypatch.setattr(hp, "MVar", FakeMVar, raising=False)
    vs = add_vars(build, model, 6)
    c = build.add(model, "constr", "c")
    s = build.add(model, "sos")
    model.update()
    order = []
    real = hp.Model._removeone

    def spy(self, item):
        order.append(item)
        return real(self, item)

    monkeypatch.setattr(hp.Model, "_removeone", spy)
    model.remove(items(vs, c, s))
    label = {id(x): f"v{i}" for i, x in enumerate(vs)} | {id(c): "c", id(s): "s"}
    assert [label[id(x)] for x in order] == queued
    assert sorted(label[id(x)] for x in vs + [c, s] if raw_index(x) <= -3) == sorted(queued)


@pytest.mark.parametrize("items, message", [
    pytest.param(lambda v, other: {v}, "Item to be removed not a Var, Constr, SOS, QConstr, or "
                 "GenConstr", id="set"),
    pytest.param(lambda v, other: None, "Item to be removed not a Var, Constr, SOS, QConstr, or "
                 "GenConstr", id="none"),
    pytest.param(lambda v, other: "x", "Item to be removed not a Var, Constr, SOS, QConstr, or "
                 "GenConstr", id="string"),
    pytest.param(lambda v, other: other, "Item to be removed is not in model", id="foreign"),
])
def test_remove_refusals(model, env, build, items, message):
    v = add_vars(build, model, 1)[0]
    other = hp.Model("other", env)
    try:
        w = add_vars(build, other, 1)[0]
        other.update()
        model.update()
        with pytest.raises(hp.HalvexError) as err:
            model.remove(items(v, w))
        assert (err.value.errno, err.value.message) == (-1, message)
    finally:
        other.dispose()


def test_remove_stops_at_first_refusal_keeping_earlier_queued(model, build):
    v = add_vars(build, model, 1)[0]
    model.update()
    with pytest.raises(hp.HalvexError):
        model.remove([v, 5])
    assert v._colno == -3


@pytest.mark.parametrize("kind, mode, message", [
    pytest.param("var", 0, "Tried to remove a variable that does not exist", id="var-lazy"),
    pytest.param("var", 1, None, id="var-immediate"),
    pytest.param("constr", 0, "Tried to remove a constraint that does not exist",
                 id="constr-lazy"),
    pytest.param("sos", 1, "Tried to remove an SOS that does not exist", id="sos"),
    pytest.param("qconstr", 1, "Tried to remove a quadratic constraint that does not exist",
                 id="qconstr"),
    pytest.param("genconstr", 1, "Tried to remove a general constraint that does not exist",
                 id="genconstr"),
])
def test_remove_before_update(model, build, kind, mode, message):
    add_vars(build, model, 2)
    model.Params.UpdateMode = mode
    model.update()
    h = build.add(model, kind)
    if message is None:
        model.remove(h)
        assert index_of(h, kind) <= -3
        model.update()
        assert all(x is not h for x in handles(model, kind)) and index_of(h, kind) == -2
    else:
        with pytest.raises(hp.HalvexError) as err:
            model.remove(h)
        assert (err.value.errno, err.value.message) == (-1, message)


# ---------------------------------------------------------------- lookup

def test_empty_model_readers(model):
    for reader in (model.getVars, model.getConstrs, model.getSOSs, model.getQConstrs,
                   model.getGenConstrs):
        assert reader() == []


def test_readers_show_the_last_update(model, build):
    old = add_vars(build, model, 2)
    model.update()
    new = build.add(model, "var", "n")
    sos = [build.add(model, "sos")]
    assert same(model.getVars(), old) and model.getSOSs() == []
    model.update()
    first, second = model.getVars(), model.getVars()
    assert same(first, old + [new]) and first is not second and same(first, second)
    model.remove([old[0], sos[0]])
    assert same(model.getVars(), old + [new]) and same(model.getSOSs(), sos)
    model.update()
    assert same(model.getVars(), [old[1], new]) and model.getSOSs() == []


def test_readers_in_immediate_mode_wait_for_update(model, build):
    model.Params.UpdateMode = 1
    model.update()
    v = build.add(model, "var", "x")
    assert v._colno == 0 and len(model.getVars()) == 0


def test_name_lookup(model, build):
    x, y = add_vars(build, model, 2)
    c = build.add(model, "constr", "row")
    model.update()
    assert model.getVarByName("v1") is y
    assert model.getVarByName(b"v0") is x
    assert model.getVarByName("nobody") is None
    assert model.getConstrByName("row") is c
    assert model.getConstrByName("v0") is None
    with pytest.raises(AttributeError):
        model.getVarByName(None)


def test_position_lookups(model, build):
    vs = add_vars(build, model, 3)
    model.update()
    assert model._Model__getVar(1) is vs[1]
    assert model._Model__getVar(-1) is vs[2]
    with pytest.raises(IndexError):
        model._Model__getConstr(0)


def test_ownership(model, env, build):
    x = add_vars(build, model, 1)[0]
    other = hp.Model("other", env)
    y = add_vars(build, other, 1)[0]
    assert model._owns(x) is True and model._owns(y) is False
    with pytest.raises(AttributeError):
        model._owns(5)
    other.dispose()
    assert other._owns(y) is True   # both detached: None == None
    copy = model.copy()
    try:
        assert copy._owns(x) is False
    finally:
        copy.dispose()


@pytest.mark.parametrize("call", [
    pytest.param(lambda m: m.getVars(), id="getVars"),
    pytest.param(lambda m: m.getSOSs(), id="getSOSs"),
    pytest.param(lambda m: m.getVarByName("x"), id="getVarByName"),
    pytest.param(lambda m: m._Model__getVar(0), id="getVar"),
])
def test_lookups_on_disposed_model(model, call):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        call(model)
    assert (err.value.errno, err.value.message) == (0, FREED)


# ---------------------------------------------------------------- disposal

def test_dispose_detaches_listed_handles(model, build):
    vs = add_vars(build, model, 3)
    s = build.add(model, "sos")
    model.update()
    model.remove(vs[0])
    model.update()
    model.dispose()
    assert model._cmodel is None and model._uenv is None
    assert all(getattr(model, key) is None for key in LISTS.values())
    assert [(v._cmodel, v.__cindex__()) for v in vs[1:] + [s]] == [(None, -1)] * 3
    assert vs[0]._colno == -2 and vs[0]._cmodel is not None   # dropped earlier: untouched
    assert model.dispose() is None and model.close() is None


def test_dispose_of_model_never_set_up(model):
    wrapped = model.copy()
    wrapped.dispose()
    assert wrapped._cmodel is None and wrapped._Model__vars is None


def test_parameters_of_disposed_model_are_refused(model):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        model.setParam("TimeLimit", 5)
    assert err.value.message == FREED
    with pytest.raises(hp.HalvexError):
        model.Params.TimeLimit


def test_context_manager(env):
    with pytest.raises(KeyError):
        with hp.Model("ctx", env) as m:
            assert isinstance(m, hp.Model) and m._cmodel is not None
            raise KeyError("inside")
    assert m._cmodel is None


def test_finaliser_frees_the_model(env, libhvx):
    m = hp.Model("gone", env)
    p = pointer(m)
    del m
    gc.collect()
    libhvx.HVXupdatemodel.restype = ctypes.c_int
    assert libhvx.HVXupdatemodel(p) == 10002


# ---------------------------------------------------------------- copy and reset

def test_copy_shares_or_takes_env(model, env, build):
    xs = add_vars(build, model, 2)
    model.update()
    model.remove(xs[0])     # queued only: the copy still has it
    same = model.copy()
    other_env = hp.Env()
    elsewhere = model.copy(env=other_env)
    try:
        assert same._uenv is env and elsewhere._uenv is other_env
        assert same.NumVars == 2 and elsewhere.NumVars == 2
        assert not same._owns(xs[1]) and not model._owns(same.getVars()[0])
        assert xs[0]._colno == -3   # the source is not touched
    finally:
        same.dispose()
        elsewhere.dispose()
        other_env.dispose()


def test_copy_of_subclass_is_plain_model(env):
    class Mine(hp.Model):
        pass

    m = Mine("sub", env)
    c = m.copy()
    try:
        assert type(c) is hp.Model
    finally:
        c.dispose()
        m.dispose()


def test_copy_into_disposed_env(model):
    dead = hp.Env()
    dead.dispose()
    with pytest.raises(hp.HalvexError) as err:
        model.copy(dead)
    assert (err.value.errno, err.value.message) == (
        -1, "Environment is in invalid or closed state")


@pytest.mark.log
@pytest.mark.parametrize("clearall, line", [
    pytest.param(0, "Discarded solution information", id="plain"),
    pytest.param(1, "Discarded solution information including additional information",
                 id="clearall"),
    pytest.param(False, "Discarded solution information", id="false"),
])
def test_reset_logs_and_resets(model, capsys, clearall, line):
    capsys.readouterr()
    model.reset(clearall)
    assert line + "\n" in capsys.readouterr().out


@pytest.mark.log
def test_reset_logs_before_refusing_bad_flag(model, capsys):
    capsys.readouterr()
    with pytest.raises(TypeError):
        model.reset("x")
    assert "Discarded solution information including additional information" in (
        capsys.readouterr().out)


def test_reset_on_disposed_model_reaches_library(model):
    model.dispose()
    with pytest.raises(hp.HalvexError) as err:
        model.reset()
    assert err.value.errno == 10002


@pytest.mark.parametrize("dup", [
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(pickle.dumps, id="pickle"),
])
def test_copying_a_model_is_refused_and_frees_nothing(model, dup):
    model.addVar(name="x")
    model.update()
    with pytest.raises(TypeError, match=r"Model\.copy\(\)"):
        dup(model)
    gc.collect()
    assert model.NumVars == 1 and model.copy().NumVars == 1


def test_model_signature():
    assert str(inspect.signature(hp.Model)) == "(name='', env=None)"
