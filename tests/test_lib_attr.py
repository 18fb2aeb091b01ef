"""The library's attribute engine, called directly: the table, typed access, the error codes,
list atomicity, value checks and selectors."""
import ctypes as C
import math

import pytest

from lib_model_support import INF, UNDEF, Model, bind, dbls, ints, new_env


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture
def model(lib):
    env = new_env(lib)
    m = Model.create(lib, env)
    yield m
    m.free()
    lib.HVXfreeenv(env)


@pytest.fixture
def xy(model):
    """Committed x, y and row c0: x + y <= 4; a pending variable p and a pending row."""
    assert model.addvar(name="x", ub=10.0) == 0
    assert model.addvar(name="y", vtype=b"I") == 0
    assert model.addconstr([(0, 1.0), (1, 1.0)], b"<", 4.0, "c0") == 0
    assert model.update() == 0
    assert model.addvar(name="p") == 0
    assert model.addconstr([(2, 1.0)], b">", 0.0, "c1") == 0
    return model


def test_attribute_table(model):
    lib = model.lib
    n = lib.HVXgetnumattributes(model.ptr)
    assert n == 176
    names = []
    for i in range(n):
        out = C.c_char_p()
        assert lib.HVXgetattrname(model.ptr, i, C.byref(out)) == 0
        names.append(out.value.decode())
    assert names[:3] == ["NumConstrs", "NumVars", "NumSOS"] and names[-1] == "NumScenarios"
    assert len(set(n.lower() for n in names)) == 176
    for name in names:
        info = [C.c_int(-1) for _ in range(3)]
        assert lib.HVXgetattrinfo(model.ptr, name.upper().encode(), *map(C.byref, info)) == 0
        assert info[0].value in (0, 1, 2, 3) and info[1].value in range(6) and info[2].value in (0, 1)
    kind = C.c_int()
    assert lib.HVXgetattrinfo(model.ptr, b"BatchStatus", None, C.byref(kind), None) == 10004
    assert lib.HVXgetattrname(model.ptr, n, C.byref(C.c_char_p())) == 10006


@pytest.mark.parametrize("name, info", [
    ("NumVars", (1, 0, 0)), ("ModelSense", (1, 0, 1)), ("ObjVal", (2, 0, 0)), ("X", (2, 1, 0)),
    ("VType", (0, 1, 1)), ("vtype", (0, 1, 1)), ("RHS", (2, 2, 1)), ("IISSOSForce", (1, 3, 1)),
    ("QCSense", (0, 4, 1)), ("GenConstrType", (1, 5, 0)), ("ObjN", (2, 1, 1)), ("ScenNRHS", (2, 2, 1)),
])
def test_attribute_info(model, name, info):
    out = [C.c_int(-1) for _ in range(3)]
    assert model.lib.HVXgetattrinfo(model.ptr, name.encode(), *map(C.byref, out)) == 0
    assert tuple(v.value for v in out) == info


# ---------------------------------------------------------------- errors

def elem_call(fn, name, i, out):
    return lambda m: getattr(m.lib, fn)(m.ptr, name, i, C.byref(out))


I_OUT, D_OUT, C_OUT, S_OUT = C.c_int(-99), C.c_double(-99.0), C.c_char(b"?"), C.c_char_p(b"?")


@pytest.mark.parametrize("call, code, text", [
    pytest.param(lambda m: m.lib.HVXgetintattr(m.ptr, b"Bogus", C.byref(I_OUT)), 10004, "Bogus", id="unknown"),
    pytest.param(lambda m: m.lib.HVXgetdblattr(m.ptr, b"NumVars", C.byref(D_OUT)), 10003, "type", id="wrong-type"),
    pytest.param(lambda m: m.lib.HVXgetintattr(m.ptr, b"VBasis", C.byref(I_OUT)), 10003, "variable",
                 id="object-attr-on-model"),
    pytest.param(elem_call("HVXgetintattrelement", b"NumVars", 0, I_OUT), 10003, "model", id="model-attr-on-object"),
    pytest.param(elem_call("HVXgetdblattrelement", b"LB", -1, D_OUT), 10006, "-1", id="index--1"),
    pytest.param(elem_call("HVXgetdblattrelement", b"LB", -2, D_OUT), 10006, "-2", id="index--2"),
    pytest.param(elem_call("HVXgetdblattrelement", b"LB", 3, D_OUT), 10006, "3", id="past-pending"),
    pytest.param(elem_call("HVXgetdblattrelement", b"LB", 2, D_OUT), 10005, "update", id="pending-var"),
    pytest.param(elem_call("HVXgetcharattrelement", b"Sense", 1, C_OUT), 10005, "update", id="pending-row"),
    pytest.param(elem_call("HVXgetdblattrelement", b"X", 0, D_OUT), 10005, "solution", id="no-solution"),
    pytest.param(lambda m: m.lib.HVXgetdblattr(m.ptr, b"ObjVal", C.byref(D_OUT)), 10005, "solution",
                 id="no-objval"),
    pytest.param(elem_call("HVXgetdblattrelement", b"Pi", 0, D_OUT), 10005, "dual", id="no-duals"),
    pytest.param(elem_call("HVXgetintattrelement", b"IISLB", 0, I_OUT), 10005, "IIS", id="no-iis"),
    pytest.param(elem_call("HVXgetdblattrelement", b"BarX", 0, D_OUT), 10005, "barrier",
                 id="no-barrier-point"),
    pytest.param(elem_call("HVXgetdblattrelement", b"Xn", 0, D_OUT), 10005, "solution", id="no-pool"),
    pytest.param(elem_call("HVXgetstrattrelement", b"QCName", 0, S_OUT), 10006, "0", id="no-qconstr"),
    pytest.param(lambda m: m.lib.HVXsetintattr(m.ptr, b"NumVars", 3), 10003, "cannot be set", id="read-only"),
    pytest.param(lambda m: m.lib.HVXsetdblattrelement(m.ptr, b"X", 0, 1.0), 10003, "cannot be set",
                 id="read-only-element"),
    pytest.param(lambda m: m.lib.HVXsetdblattrelement(m.ptr, b"UB", 3, 1.0), 10006, "3", id="set-past-pending"),
    pytest.param(lambda m: m.lib.HVXsetdblattrelement(m.ptr, b"UB", -1, 1.0), 10006, "-1", id="set-index--1"),
    pytest.param(lambda m: m.lib.HVXsetdblattr(m.ptr, b"ObjNCon", 1.0) if m.setparam("ObjNumber", 1) == 0
                 else None, 10006, "ObjNumber", id="selector"),
])
def test_attribute_errors_write_nothing(xy, call, code, text):
    for out, preset in ((I_OUT, -99), (D_OUT, -99.0), (C_OUT, b"?"), (S_OUT, b"?")):
        out.value = preset
    assert call(xy) == code
    assert text in xy.error()
    assert (I_OUT.value, D_OUT.value, C_OUT.value, S_OUT.value) == (-99, -99.0, b"?", b"?")
    assert xy.update() == 0
    assert xy.values("UB", "d") == [10.0, INF, INF]


@pytest.mark.parametrize("name, typ, value, code", [
    ("VType", "c", b"X", 10003), ("VType", "c", b"N", 0), ("Sense", "c", b"!", 10003),
    ("LB", "d", math.nan, 10003), ("Obj", "d", math.inf, 10003), ("VBasis", "i", 1, 10003),
    ("VBasis", "i", -3, 0), ("CBasis", "i", -2, 10003), ("IISLBForce", "i", 2, 10003),
    ("Lazy", "i", 4, 10003), ("PoolIgnore", "i", 1, 0), ("Start", "d", math.nan, 10003),
])
def test_written_values_are_checked(xy, name, typ, value, code):
    assert xy.setelem(name, 0, value, typ) == code


@pytest.mark.parametrize("name, setter, value, code", [
    ("ModelSense", "HVXsetintattr", 2, 10003), ("ModelSense", "HVXsetintattr", -1, 0),
    ("ObjCon", "HVXsetdblattr", math.nan, 10003), ("NumObj", "HVXsetintattr", -1, 10003),
    ("ModelName", "HVXsetstrattr", b"renamed", 0), ("ObjNRelTol", "HVXsetdblattr", -0.5, 10003),
])
def test_model_values_are_checked(model, name, setter, value, code):
    assert getattr(model.lib, setter)(model.ptr, name.encode(), value) == code


@pytest.mark.parametrize("name, typ, written, read", [
    ("LB", "d", -math.inf, -INF), ("UB", "d", 1e200, INF), ("Start", "d", UNDEF, UNDEF),
    ("VarName", "s", b"", b"C0"), ("VTag", "s", b"tag", b"tag"),
])
def test_stored_forms(xy, name, typ, written, read):
    assert xy.setelem(name, 0, written, typ) == 0
    assert xy.update() == 0
    assert xy.elem(name, 0, typ) == (0, read)


def test_writes_apply_in_call_order_at_update(xy):
    assert xy.setelem("UB", 0, 3.0, "d") == 0
    assert xy.setelem("UB", 0, 5.0, "d") == 0
    assert xy.setelem("LB", 2, -1.0, "d") == 0          # a pending object may be written
    assert xy.elem("UB", 0, "d") == (0, 10.0)
    assert xy.update() == 0
    assert xy.values("UB", "d") == [5.0, INF, INF] and xy.values("LB", "d") == [0.0, 0.0, -1.0]


# ---------------------------------------------------------------- lists

def test_list_reads_follow_the_index_order(xy):
    assert xy.update() == 0
    out = (C.c_double * 4)()
    assert xy.lib.HVXgetdblattrlist(xy.ptr, b"UB", 4, ints([2, 0, 0, 1]), out) == 0
    assert list(out) == [INF, 10.0, 10.0, INF]
    names = (C.c_char_p * 3)()
    assert xy.lib.HVXgetstrattrlist(xy.ptr, b"VarName", 3, ints([2, 1, 0]), names) == 0
    assert list(names) == [b"p", b"y", b"x"]
    assert xy.lib.HVXgetdblattrlist(xy.ptr, b"UB", 0, None, None) == 0


@pytest.mark.parametrize("index", [-1, -2, -5, 3, 2])
def test_list_read_failure_writes_nothing(xy, index):
    out = (C.c_double * 3)(-7.0, -7.0, -7.0)
    rc = xy.lib.HVXgetdblattrlist(xy.ptr, b"LB", 3, ints([0, 1, index]), out)
    assert rc == (10005 if index == 2 else 10006)
    assert list(out) == [-7.0] * 3


@pytest.mark.parametrize("ind, values, code", [
    pytest.param([0, 3], [1.0, 2.0], 10006, id="index-past-pending"),
    pytest.param([-1, 0], [1.0, 2.0], 10006, id="negative-index"),
    pytest.param([0, 1], [1.0, math.nan], 10003, id="bad-value"),
])
def test_list_write_is_all_or_nothing(xy, ind, values, code):
    assert xy.lib.HVXsetdblattrlist(xy.ptr, b"UB", len(ind), ints(ind), dbls(values)) == code
    assert xy.update() == 0
    assert xy.values("UB", "d") == [10.0, INF, INF]


def test_list_writes_of_each_type(xy):
    ind = ints([2, 0])
    assert xy.lib.HVXsetcharattrlist(xy.ptr, b"VType", 2, ind, b"BI") == 0
    assert xy.lib.HVXsetintattrlist(xy.ptr, b"BranchPriority", 2, ind, ints([5, 6])) == 0
    assert xy.lib.HVXsetstrattrlist(xy.ptr, b"VarName", 2, ind, (C.c_char_p * 2)(b"q", None)) == 0
    assert xy.update() == 0
    assert xy.values("VType", "c") == [b"I", b"I", b"B"]
    assert xy.values("BranchPriority", "i") == [6, 0, 5]
    assert xy.values("VarName", "s") == ["C0", "y", "q"]
    assert [xy.get(a)[1] for a in ("NumIntVars", "NumBinVars", "IsMIP")] == [3, 1, 1]


# ---------------------------------------------------------------- selectors, availability

def test_numobj_write_opens_objective_selectors(model):
    assert model.addvar() == 0 and model.update() == 0
    assert model.setparam("ObjNumber", 2) == 0
    assert model.lib.HVXsetdblattrelement(model.ptr, b"ObjN", 0, 1.0) == 10006
    assert model.lib.HVXsetintattr(model.ptr, b"NumObj", 3) == 0
    assert model.lib.HVXsetdblattrelement(model.ptr, b"ObjN", 0, 4.0) == 0   # checked against the pending count
    assert model.elem("ObjN", 0, "d")[0] == 10006                          # reads see the committed count
    assert model.update() == 0
    assert model.elem("ObjN", 0, "d") == (0, 4.0)
    assert model.lib.HVXsetintattr(model.ptr, b"NumObj", 1) == 0 and model.update() == 0
    assert model.elem("ObjN", 0, "d")[0] == 10006


def test_availability_and_prefetch(xy):
    lib = xy.lib
    assert [lib.HVXisattravailable(xy.ptr, n) for n in (b"NumVars", b"lb", b"X", b"Bogus", b"Kappa")] == \
        [1, 1, 0, 0, 0]
    assert lib.HVXprefetchattr(xy.ptr, b"X") == 0
    assert lib.HVXprefetchattr(xy.ptr, b"Bogus") == 10004


def test_model_statistics(xy):
    assert xy.update() == 0
    assert xy.setelem("LB", 1, -2.0, "d") == 0 and xy.setelem("Obj", 0, -0.5, "d") == 0
    assert xy.update() == 0
    stats = {a: xy.get(a)[1] for a in ("NumNZs", "DNumNZs", "MaxCoeff", "MinCoeff", "MaxBound", "MinBound",
                                        "MaxObjCoeff", "MinRHS", "MaxRHS", "MaxQObjCoeff")}
    assert stats == {"NumNZs": 3, "DNumNZs": 3.0, "MaxCoeff": 1.0, "MinCoeff": 1.0, "MaxBound": 10.0,
                     "MinBound": 2.0, "MaxObjCoeff": 0.5, "MinRHS": 4.0, "MaxRHS": 4.0, "MaxQObjCoeff": 0.0}
    rc, fp = xy.get("Fingerprint")
    assert rc == 0
    assert xy.lib.HVXsetstrattr(xy.ptr, b"ModelName", b"other") == 0 and xy.update() == 0
    assert xy.get("Fingerprint") == (0, fp)     # names are not model data
    assert xy.setelem("UB", 0, 9.0, "d") == 0 and xy.update() == 0
    assert xy.get("Fingerprint")[1] != fp
