"""The library's model store, called directly: lazy update, numbering, deletions, range slack
columns, building checks, readers, objectives, copies, reset and dead handles."""
import ctypes as C
import math

import pytest

from lib_model_support import LOGFN, Model, bind, dbls, ints, new_env


@pytest.fixture(scope="module")
def lib(libhvx):
    return bind(libhvx)


@pytest.fixture
def env(lib):
    e = new_env(lib)
    yield e
    lib.HVXfreeenv(e)


@pytest.fixture
def model(lib, env):
    m = Model.create(lib, env)
    yield m
    m.free()


def committed(m, names):
    for name in names:
        assert m.addvar(name=name) == 0
    assert m.update() == 0


# ---------------------------------------------------------------- numbering and update

KINDS = {
    "var": (lambda m, name: m.addvar(name=name), "NumVars", "VarName"),
    "constr": (lambda m, name: m.addconstr([], b"<", 0.0, name), "NumConstrs", "ConstrName"),
    "qconstr": (lambda m, name: m.addqconstr([], [], name=name.encode()), "NumQConstrs", "QCName"),
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("ops, after", [
    pytest.param([("add", "x"), ("add", "y")], ["a", "b", "c", "x", "y"], id="adds-follow-committed"),
    pytest.param([("del", 1)], ["a", "c"], id="delete-committed"),
    pytest.param([("add", "x"), ("del", 3)], ["a", "b", "c"], id="delete-pending"),
    pytest.param([("del", 0), ("add", "x"), ("del", 2), ("add", "y")], ["b", "x", "y"],
                 id="old-numbering-until-update"),
    pytest.param([("add", "x"), ("del", 1), ("del", 1), ("add", "y"), ("del", 4)], ["a", "c", "x"],
                 id="repeat-delete-ignored"),
])
def test_update_applies_adds_and_deletes(model, kind, ops, after):
    add, count, name_attr = KINDS[kind]
    for name in "abc":
        assert add(model, name) == 0
    assert model.update() == 0
    for op, arg in ops:
        assert (add(model, arg) if op == "add" else model.delete(kind, arg)) == 0
    assert model.count(count) == 3          # reads see the committed state only
    assert model.update() == 0
    assert model.values(name_attr, "s") == after
    assert model.update() == 0              # nothing pending: nothing changes
    assert model.values(name_attr, "s") == after


def test_refused_delete_marks_nothing(model):
    committed(model, "abc")
    assert model.lib.HVXdelvars(model.ptr, 2, ints([0, 7])) == 10006
    assert "7" in model.error()
    assert model.update() == 0
    assert model.values("VarName", "s") == ["a", "b", "c"]


def test_unnamed_objects_read_default_names(model):
    assert model.addvar(name=None) == 0
    assert model.addvar(name="") == 0
    assert model.addvar(name="z") == 0
    assert model.addconstr([], b"<", 0, None) == 0
    assert model.addqconstr([], [], name=b"") == 0
    assert model.update() == 0
    assert model.values("VarName", "s") == ["C0", "C1", "z"]
    assert model.values("ConstrName", "s") == ["R0"]
    assert model.values("QCName", "s") == ["QC0"]
    assert model.delete("var", 0) == 0 and model.update() == 0
    assert model.values("VarName", "s") == ["C0", "z"]     # computed from the current position


# ---------------------------------------------------------------- range constraints

@pytest.mark.parametrize("mode, lower, upper, sense, rhs", [
    pytest.param(1, 1.0, 5.0, None, None, id="both-finite"),
    pytest.param(1, -1e25, 1e25, None, None, id="both-at-limit"),
    pytest.param(1, -1e25, 5.0, b"<", 5.0, id="upper-only"),
    pytest.param(1, 1.0, 1e25, b">", 1.0, id="lower-only"),
    pytest.param(0, 1.0, 5.0, b"<", 5.0, id="updatemode-0"),
    pytest.param(0, 2.0, 2.0, b"=", 2.0, id="updatemode-0-equal"),
])
def test_range_slack_columns(model, mode, lower, upper, sense, rhs):
    assert model.setparam("UpdateMode", mode) == 0
    assert model.addvar(name="x") == 0
    assert model.addrange([(0, 2.0)], lower, upper, "r") == 0
    assert model.addvar(name="y") == 0
    assert model.update() == 0
    if sense is None:    # counted: the row is  2x - s = 0, the slack column comes last
        assert model.values("VarName", "s") == ["x", "y", "Rgr"]
        assert model.elem("LB", 2, "d") == (0, lower) and model.elem("UB", 2, "d") == (0, upper)
        assert model.row(0) == [(0, 2.0), (2, -1.0)]
        assert model.elem("Sense", 0, "c") == (0, b"=") and model.elem("RHS", 0, "d") == (0, 0.0)
    else:
        assert model.values("VarName", "s") == ["x", "y"]
        assert model.row(0) == [(0, 2.0)]
        assert model.elem("Sense", 0, "c") == (0, sense) and model.elem("RHS", 0, "d") == (0, rhs)


def test_updatemode_is_latched_until_the_update(model):
    assert model.setparam("UpdateMode", 1) == 0
    assert model.addvar(name="x") == 0
    assert model.setparam("UpdateMode", 0) == 0     # too late for this round
    assert model.addrange([(0, 1.0)], 0.0, 4.0, None) == 0
    assert model.update() == 0
    assert model.values("VarName", "s") == ["x", "RgR0"]
    assert model.addrange([(0, 1.0)], 0.0, 4.0, None) == 0    # UpdateMode 0 from now on
    assert model.update() == 0
    assert model.count("NumVars") == 2


def test_deleted_range_row_still_gets_its_column(model):
    committed(model, "x")
    assert model.addrange([(0, 1.0)], 0.0, 4.0, None) == 0
    assert model.delete("constr", 0) == 0
    assert model.update() == 0
    assert model.count("NumConstrs") == 0
    assert model.values("VarName", "s") == ["x", "RgR0"]


def test_sense_or_rhs_write_makes_a_two_sided_row_one_sided(model):
    assert model.setparam("UpdateMode", 0) == 0
    committed(model, "x")
    assert model.addrange([(0, 1.0)], 1.0, 5.0, "r") == 0
    assert model.addrange([(0, 1.0)], 1.0, 5.0, "s") == 0
    assert model.update() == 0
    assert model.setelem("RHS", 0, 3.0, "d") == 0
    assert model.setelem("Sense", 1, b">", "c") == 0
    assert model.update() == 0
    assert [model.elem("Sense", i, "c")[1] for i in (0, 1)] == [b"<", b">"]
    assert [model.elem("RHS", i, "d")[1] for i in (0, 1)] == [3.0, 5.0]


# ---------------------------------------------------------------- deletions and references

def test_deleted_variable_leaves_every_reference(model):
    committed(model, "abc")
    assert model.addconstr([(0, 1.0), (1, 2.0), (2, 3.0)], b"<", 1.0, "r") == 0
    assert model.addqconstr([(1, 1.0)], [(0, 2, 4.0)], b"<", 1.0) == 0
    assert model.addsos(1, [0, 1, 2], [1.0, 2.0, 3.0]) == 0
    qrow, qcol, qval = ints([0, 2]), ints([1, 2]), dbls([1.0, 5.0])
    assert model.lib.HVXsetobjective(model.ptr, 0, 0.0, 0, None, None, 2, qrow, qcol, qval) == 0
    assert model.update() == 0
    assert model.delete("var", 1) == 0
    assert model.update() == 0

    assert model.row(0) == [(0, 1.0), (1, 3.0)]
    assert model.count("NumNZs") == 2
    n, r, c, v = C.c_int(), (C.c_int * 2)(), (C.c_int * 2)(), (C.c_double * 2)()
    assert model.lib.HVXgetq(model.ptr, C.byref(n), r, c, v) == 0
    assert (n.value, r[0], c[0], v[0]) == (1, 1, 1, 5.0)
    nl, nq = C.c_int(), C.c_int()
    qi, qj, qv = (C.c_int * 1)(), (C.c_int * 1)(), (C.c_double * 1)()
    assert model.lib.HVXgetqconstr(model.ptr, 0, C.byref(nl), None, None, C.byref(nq), qi, qj, qv) == 0
    assert (nl.value, nq.value, qi[0], qj[0], qv[0]) == (0, 1, 0, 1, 4.0)
    m, t, b, ind, w = C.c_int(), C.c_int(), C.c_int(), (C.c_int * 3)(), (C.c_double * 3)()
    assert model.lib.HVXgetsos(model.ptr, C.byref(m), C.byref(t), C.byref(b), ind, w, 0, 1) == 0
    assert (m.value, list(ind[:2]), list(w[:2])) == (2, [0, 1], [1.0, 3.0])


def test_getconstrs_matches_numnzs(model):
    committed(model, "abcd")
    rows = [[(0, 1.0), (3, 2.0)], [], [(2, -1.0), (0, 4.0), (1, 1.5)]]
    for terms in rows:
        assert model.addconstr(terms, b"<", 1.0) == 0
    assert model.update() == 0
    nnz = model.count("NumNZs")
    n, beg = C.c_int(), (C.c_int * 3)()
    ind, val = (C.c_int * nnz)(), (C.c_double * nnz)()
    assert model.lib.HVXgetconstrs(model.ptr, C.byref(n), beg, ind, val, 0, 3) == 0
    assert (n.value, list(beg)) == (5, [0, 2, 2])
    assert list(zip(ind, val)) == [t for terms in rows for t in terms]    # stored order


# ---------------------------------------------------------------- building checks

def add_many(m):
    lb = dbls([0.0, math.nan])
    return m.lib.HVXaddvars(m.ptr, 2, 0, None, None, None, None, lb, None, None, None)


@pytest.mark.parametrize("call, code", [
    pytest.param(lambda m: m.addvar(vtype=b"X"), 10003, id="var-type"),
    pytest.param(lambda m: m.addvar(lb=math.nan), 10003, id="var-nan-bound"),
    pytest.param(lambda m: m.addvar(obj=math.inf), 10003, id="var-inf-obj"),
    pytest.param(lambda m: m.addvar(col=[(5, 1.0)]), 10006, id="var-row-index"),
    pytest.param(lambda m: m.lib.HVXaddvar(m.ptr, -1, None, None, 0, 0, 1, b"C", None), 10003,
                 id="var-negative-count"),
    pytest.param(lambda m: m.lib.HVXaddvar(m.ptr, 1, None, None, 0, 0, 1, b"C", None), 10002,
                 id="var-null-arrays"),
    pytest.param(add_many, 10003, id="vars-second-nan"),
    pytest.param(lambda m: m.addconstr([(0, 1.0)], b"x", 1.0), 10003, id="constr-sense"),
    pytest.param(lambda m: m.addconstr([(0, 1.0), (-1, 1.0)], b"<", 1.0), 10006, id="constr-index--1"),
    pytest.param(lambda m: m.addconstr([(2, 1.0)], b"<", 1.0), 10006, id="constr-index-pending-end"),
    pytest.param(lambda m: m.addconstr([(0, math.nan)], b"<", 1.0), 10003, id="constr-nan-coef"),
    pytest.param(lambda m: m.addconstr([(0, -math.inf)], b"<", 1.0), 10003, id="constr-inf-coef"),
    pytest.param(lambda m: m.addconstr([(0, 1.0)], b"<", math.nan), 10003, id="constr-nan-rhs"),
    pytest.param(lambda m: m.addconstrs([[(0, 1.0)], [(1, 1.0)]], b"<x", [1.0, 1.0]), 10003,
                 id="constrs-second-sense"),
    pytest.param(lambda m: m.addconstrs([[(0, 1.0)], [(2, 1.0)]], b"<<", [1.0, 1.0]), 10006,
                 id="constrs-second-index"),
    pytest.param(lambda m: m.addconstrs([[(0, 1.0)], [(1, 1.0)]], b"<<", [1.0, math.nan]), 10003,
                 id="constrs-nan-rhs"),
    pytest.param(lambda m: m.addconstrs([[(0, 1.0)], [(1, 1.0)]], b"<<", [1.0, 1.0], starts=[1, 0]),
                 10003, id="constrs-starts-decrease"),
    pytest.param(lambda m: m.addconstrs([[(0, 1.0)], [(1, 1.0)]], b"<<", [1.0, 1.0], starts=[0, 3]),
                 10003, id="constrs-starts-past-end"),
    pytest.param(lambda m: m.lib.HVXaddconstrs(m.ptr, 1, 1, None, None, None, b"<", dbls([0]), None),
                 10002, id="constrs-null-arrays"),
    pytest.param(lambda m: m.addrange([(0, 1.0)], math.nan, 1.0), 10003, id="range-nan"),
    pytest.param(lambda m: m.addqconstr([], [(0, 9, 1.0)]), 10006, id="qconstr-index"),
    pytest.param(lambda m: m.addqconstr([], [], b"!"), 10003, id="qconstr-sense"),
    pytest.param(lambda m: m.addsos(3, [0, 1]), 10003, id="sos-type"),
    pytest.param(lambda m: m.addsos(1, [0, 1], [1.0, 1.0]), 10018, id="sos-repeated-weight"),
    pytest.param(lambda m: m.addsos(1, [0, 2]), 10006, id="sos-member"),
])
def test_refused_additions_add_nothing(model, call, code):
    committed(model, "a")
    assert model.addvar(name="b") == 0      # pending variables are valid indices
    assert call(model) == code
    assert model.error().startswith("HVX")
    assert model.update() == 0
    assert [model.count(n) for n in ("NumVars", "NumConstrs", "NumQConstrs", "NumSOS")] == [2, 0, 0, 0]


def test_rows_sum_repeats_and_drop_zeros(model):
    committed(model, "ab")
    assert model.addconstr([(1, 1.0), (0, 0.0), (1, 2.0), (0, 5.0), (0, -5.0)], b"<", 1.0) == 0
    assert model.addconstr([(0, 0.0), (1, 4.0)], b"<", 1.0) == 0    # increasing, with a zero
    assert model.addvar(col=[(0, 2.0), (0, 1.0)]) == 0
    assert model.update() == 0
    assert model.row(0) == [(1, 3.0), (2, 3.0)]
    assert model.row(1) == [(1, 4.0)]
    assert model.count("NumNZs") == 3


# (rows, senses, right sides, names, the rows as stored)
BULK_ROWS = [
    pytest.param([[(2, 1.0), (0, 2.0), (2, 3.0)], [], [(0, 1.0), (1, 0.0), (2, -1.0)]],
                 b"<=>", [1.0, 2.0, math.inf], ["r", "", "t"],
                 [[(2, 4.0), (0, 2.0)], [], [(0, 1.0), (2, -1.0)]], id="repeats-empty-zero"),
    pytest.param([[], [(2, 1.0), (0, 0.0), (1, -1.0)], [(1, 2.0), (0, 1.0)]],
                 b"<<<", [0.0, 0.0, 0.0], None,
                 [[], [(2, 1.0), (1, -1.0)], [(1, 2.0), (0, 1.0)]], id="short-unsorted"),
    pytest.param([[(j, float(j + 1)) for j in (9, 3, 7, 1, 0, 8, 2, 6, 5, 4)],
                  [(j, 1.0) for j in (9, 3, 7, 1, 0, 8, 2, 6, 3, 4)]],
                 b"=>", [1.0, -1.0], ["p", "q"],
                 [[(j, float(j + 1)) for j in (9, 3, 7, 1, 0, 8, 2, 6, 5, 4)],
                  [(9, 1.0), (3, 2.0), (7, 1.0), (1, 1.0), (0, 1.0), (8, 1.0), (2, 1.0),
                   (6, 1.0), (4, 1.0)]], id="long-unsorted"),
]


@pytest.mark.parametrize("rows, senses, rhs, names, stored", BULK_ROWS)
@pytest.mark.parametrize("bulk_first", [True, False])
def test_bulk_rows_as_single_ones(model, rows, senses, rhs, names, stored, bulk_first):
    # HVXaddconstrs gives what one HVXaddconstr per row gives: merged
    # repeats, dropped zeros, empty rows, names, senses and right sides,
    # added before or after rows added one by one.
    committed(model, "abcdefghij")
    k = len(rows)
    names_or_empty = names or [""] * k

    def bulk():
        assert model.addconstrs(rows, senses, rhs, names=names) == 0

    def singles():
        for row, sense, r, name in zip(rows, senses, rhs, names_or_empty):
            assert model.addconstr(row, bytes([sense]), r, name) == 0

    for add in ((bulk, singles) if bulk_first else (singles, bulk)):
        add()
    assert model.update() == 0
    assert [model.row(i) for i in range(2 * k)] == stored * 2
    for attr, typ in (("Sense", "c"), ("RHS", "d")):
        values = model.values(attr, typ)
        assert len(values) == 2 * k and values[:k] == values[k:]
    assert model.values("Sense", "c")[:k] == [bytes([c]) for c in senses]
    assert model.values("ConstrName", "s") == \
        [n or "R%d" % i for i, n in enumerate(names_or_empty * 2)]
    assert model.addconstrs([], b"", []) == 0 and model.update() == 0
    assert model.count("NumConstrs") == 2 * k


def test_chgcoeffs_sets_adds_and_removes(model):
    committed(model, "abc")
    assert model.addconstr([(0, 1.0), (1, 2.0)], b"<", 1.0) == 0
    assert model.update() == 0
    cind, vind, val = ints([0, 0, 0]), ints([0, 1, 2]), dbls([7.0, 0.0, 4.0])
    assert model.lib.HVXchgcoeffs(model.ptr, 3, cind, vind, val) == 0
    assert model.row(0) == [(0, 1.0), (1, 2.0)]     # pending
    assert model.update() == 0
    assert model.row(0) == [(0, 7.0), (2, 4.0)]
    assert model.count("NumNZs") == 2
    v = C.c_double(-1)
    assert model.lib.HVXgetcoeff(model.ptr, 0, 1, C.byref(v)) == 0 and v.value == 0.0
    assert model.lib.HVXgetcoeff(model.ptr, 1, 0, C.byref(v)) == 10006


@pytest.mark.parametrize("before, after", [
    pytest.param([(0, 1.0), (1, 2.0), (4, 3.0)], [(0, 1.0), (1, 2.0), (4, 3.0)], id="increasing"),
    pytest.param([(3, 1.0), (1, 2.0), (3, 4.0), (1, -2.0)], [(3, 5.0), (1, 0.0)], id="first-occurrence"),
    pytest.param([(2, 1.0), (-1, 1.0), (-1, 2.0), (99, 1.0)], [(2, 1.0), (-1, 3.0), (99, 1.0)],
                 id="bad-indices-stay"),
    pytest.param([], [], id="empty"),
])
def test_clean2(lib, before, after):
    n = C.c_int(len(before))
    ind, val = ints(i for i, _ in before), dbls(v for _, v in before)
    assert lib.HVXclean2(C.byref(n), ind, val) == 0
    assert [(ind[k], val[k]) for k in range(n.value)] == after


@pytest.mark.parametrize("before, after", [
    pytest.param([(0, 1, 1.0), (1, 0, 2.0), (0, 1, 3.0)], [(0, 1, 4.0), (1, 0, 2.0)], id="only-identical"),
    pytest.param([(0, 0, 1.0), (0, 1, 1.0), (2, 0, 1.0)], [(0, 0, 1.0), (0, 1, 1.0), (2, 0, 1.0)],
                 id="increasing"),
])
def test_clean3(lib, before, after):
    n = C.c_int(len(before))
    i0, i1, val = ints(t[0] for t in before), ints(t[1] for t in before), dbls(t[2] for t in before)
    assert lib.HVXclean3(C.byref(n), i0, i1, val) == 0
    assert [(i0[k], i1[k], val[k]) for k in range(n.value)] == after


def test_clean_helpers_take_empty_and_null(lib):
    n = C.c_int(0)
    assert lib.HVXclean2(C.byref(n), None, None) == 0
    assert lib.HVXclean3(C.byref(n), None, None, None) == 0
    assert lib.HVXclean2(None, None, None) == 10002


# ---------------------------------------------------------------- readers

def test_name_lookup(model):
    committed(model, ["x", None, "x", "C3", None])
    assert model.addvar(name="late") == 0
    for name, index in [("x", 0), ("C1", 1), ("C3", 3), ("C4", 4), ("C0", -1), ("late", -1),
                        ("C01", -1), ("nope", -1)]:
        i = C.c_int(-9)
        assert model.lib.HVXgetvarbyname(model.ptr, name.encode(), C.byref(i)) == 0
        assert i.value == index, name
    i = C.c_int()
    assert model.lib.HVXgetconstrbyname(model.ptr, b"R0", C.byref(i)) == 0 and i.value == -1
    assert model.setelem("VarName", 0, b"renamed", "s") == 0 and model.update() == 0
    for name, index in [("x", 2), ("renamed", 0)]:
        assert model.lib.HVXgetvarbyname(model.ptr, name.encode(), C.byref(i)) == 0 and i.value == index


def column(m, j):
    n = C.c_size_t()
    assert m.lib.HVXXgetvars(m.ptr, C.byref(n), None, None, None, j, 1) == 0
    beg, ind, val = (C.c_size_t * 1)(), (C.c_int * max(n.value, 1))(), (C.c_double * max(n.value, 1))()
    assert m.lib.HVXXgetvars(m.ptr, C.byref(n), beg, ind, val, j, 1) == 0
    return [(ind[k], val[k]) for k in range(n.value)]


def test_column_reads_in_row_order(model):
    committed(model, "ab")
    for terms in ([(1, 2.0)], [(0, 1.0)], [(1, -1.0), (0, 3.0)]):
        assert model.addconstr(terms, b"<", 0.0) == 0
    assert model.update() == 0
    assert column(model, 1) == [(0, 2.0), (2, -1.0)]
    assert model.lib.HVXXgetvars(model.ptr, None, None, None, None, 2, 1) == 10006
    assert model.lib.HVXchgcoeffs(model.ptr, 1, ints([1]), ints([1]), dbls([5.0])) == 0
    assert model.setelem("VarName", 1, b"renamed", "s") == 0
    assert column(model, 1) == [(0, 2.0), (2, -1.0)]
    assert model.update() == 0
    assert column(model, 1) == [(0, 2.0), (1, 5.0), (2, -1.0)]


# ---------------------------------------------------------------- objectives

def test_setobjective_replaces_the_objective(model):
    committed(model, "abc")
    for j, obj in enumerate([4.0, 5.0, 6.0]):
        assert model.setelem("Obj", j, obj, "d") == 0
    assert model.update() == 0
    lind, lval = ints([1, 1, 2]), dbls([1.0, 2.0, 0.0])
    qrow, qcol, qval = ints([0, 1, 0, 0]), ints([1, 0, 1, 2]), dbls([1.0, 2.0, 3.0, 0.0])
    assert model.lib.HVXsetobjective(model.ptr, -1, 7.0, 3, lind, lval, 4, qrow, qcol, qval) == 0
    assert model.addvar(obj=9.0) == 0       # added after the call: keeps its own coefficient
    assert model.values("Obj", "d") == [4.0, 5.0, 6.0]
    assert model.update() == 0
    assert model.values("Obj", "d") == [0.0, 3.0, 0.0, 9.0]
    assert [model.get(a)[1] for a in ("ObjCon", "ModelSense", "NumQNZs", "IsQP")] == [7.0, -1, 2, 1]
    n, r, c, v = C.c_int(), (C.c_int * 2)(), (C.c_int * 2)(), (C.c_double * 2)()
    assert model.lib.HVXgetq(model.ptr, C.byref(n), r, c, v) == 0
    assert [(r[k], c[k], v[k]) for k in range(n.value)] == [(0, 1, 4.0), (1, 0, 2.0)]
    assert model.lib.HVXsetobjective(model.ptr, 2, 0.0, 0, None, None, 0, None, None, None) == 10003


def test_objective_n_follows_objnumber(model):
    committed(model, "ab")
    lind, lval = ints([1]), dbls([2.5])
    assert model.lib.HVXsetobjectiven(model.ptr, 1, 3, 0.5, 0.0, 0.1, b"second", 1.5, 1, lind, lval) == 0
    assert model.update() == 0
    assert model.get("NumObj") == (0, 2) and model.get("IsMultiObj") == (0, 1)
    assert model.setparam("ObjNumber", 1) == 0
    assert model.values("ObjN", "d") == [0.0, 2.5]
    assert [model.get(a)[1] for a in ("ObjNCon", "ObjNPriority", "ObjNWeight", "ObjNName")] == \
        [1.5, 3, 0.5, b"second"]
    assert model.setparam("ObjNumber", 2) == 0
    assert model.get("ObjNCon")[0] == 10006
    assert model.lib.HVXsetobjectiven(model.ptr, -1, 0, 1.0, 0, 0, b"", 0, 0, None, None) == 10003


def test_pwl_objective_two_call_read(model):
    committed(model, "ab")
    x, y = dbls([0.0, 1.0, 1.0, 3.0]), dbls([0.0, 1.0, 2.0, 4.0])
    assert model.lib.HVXsetpwlobj(model.ptr, 1, 4, x, y) == 0
    assert model.lib.HVXsetpwlobj(model.ptr, 0, 1, x, y) == 10026
    assert model.lib.HVXsetpwlobj(model.ptr, -1, 2, x, y) == 10006
    assert model.lib.HVXsetpwlobj(model.ptr, 0, 3, dbls([0, 0, 0]), y) == 10026
    assert model.update() == 0
    n = C.c_int()
    assert model.lib.HVXgetpwlobj(model.ptr, 1, C.byref(n), None, None) == 0 and n.value == 4
    xs, ys = (C.c_double * 4)(), (C.c_double * 4)()
    assert model.lib.HVXgetpwlobj(model.ptr, 1, C.byref(n), xs, ys) == 0
    assert (list(xs), list(ys)) == ([0.0, 1.0, 1.0, 3.0], [0.0, 1.0, 2.0, 4.0])
    assert model.get("NumPWLObjVars") == (0, 1)
    assert model.values("PWLObjCvx", "i") == [0, 0]     # a jump is not convex
    assert model.lib.HVXsetpwlobj(model.ptr, 1, 0, None, None) == 0 and model.update() == 0
    assert model.get("NumPWLObjVars") == (0, 0)


# ---------------------------------------------------------------- environments, copies, reset

def test_model_env_is_its_own_copy(lib, env, model):
    menv = lib.HVXgetenv(model.ptr)
    assert menv and menv != env.value and lib.HVXgetenv(model.ptr) == menv
    lines = []
    cb = LOGFN(lambda msg, usr: lines.append(msg) or 0)
    assert lib.HVXsetlogcallbackfunc(model.ptr, cb, None) == 0
    lib.HVXmsg(menv, b"hello\n")
    assert lines == [b"hello\n"]
    assert lib.HVXsetintparam(env, b"UpdateMode", 0) == 0     # the parent's change stays there
    lib.HVXfreeenv(env)
    assert model.addrange([], 0.0, 1.0) == 0 and model.update() == 0
    assert model.count("NumVars") == 1


def test_new_model_refuses_bad_env(lib):
    env = C.c_void_p()
    assert lib.HVXemptyenvadvinternal(C.byref(env), 0, 11, 0, 3, *[None] * 7) == 0
    out = C.c_void_p(1)
    assert lib.HVXnewmodel(env, C.byref(out), b"m", 0, None, None, None, None, None) == 10003
    assert out.value is None and b"started" in lib.HVXgeterrormsg(env)
    lib.HVXfreeenv(env)
    assert lib.HVXnewmodel(env, C.byref(out), b"m", 0, None, None, None, None, None) == 10002
    assert lib.HVXnewmodel(None, C.byref(out), b"m", 0, None, None, None, None, None) == 10002


def test_new_model_with_variables(lib, env):
    out = C.c_void_p()
    names = (C.c_char_p * 2)(b"p", b"")
    assert lib.HVXnewmodel(env, C.byref(out), b"nm", 2, dbls([1, 2]), None, dbls([3, 4]), b"CI",
                           names) == 0
    m = Model(lib, out)
    assert m.get("ModelName") == (0, b"nm") and m.values("VarName", "s") == ["p", "C1"]
    assert m.values("UB", "d") == [3.0, 4.0] and m.values("VType", "c") == [b"C", b"I"]
    m.free()


def test_copy_holds_the_committed_image(lib, env, model):
    committed(model, "ab")
    assert model.setelem("Start", 0, 2.5, "d") == 0
    assert model.setelem("VTag", 1, b"t", "s") == 0
    assert model.update() == 0
    assert model.addvar(name="pending") == 0
    assert model.setelem("LB", 0, -3.0, "d") == 0
    out = C.c_void_p()
    assert lib.HVXcopymodeltoenv(model.ptr, None, C.byref(out)) == 0
    copy = Model(lib, out)
    assert lib.HVXgetenv(copy.ptr) not in (None, lib.HVXgetenv(model.ptr))
    assert copy.update() == 0               # the copy carries no pending change
    assert copy.values("VarName", "s") == ["a", "b"]
    assert copy.values("LB", "d") == [0.0, 0.0]
    assert copy.elem("Start", 0, "d") == (0, 2.5) and copy.elem("VTag", 1, "s") == (0, b"t")
    model.free()
    assert copy.count("NumVars") == 2
    copy.free()


def test_copy_to_another_env(lib, env, model):
    other = new_env(lib)
    out = C.c_void_p()
    assert lib.HVXcopymodeltoenv(model.ptr, other, C.byref(out)) == 0
    lib.HVXfreemodel(out)
    lib.HVXfreeenv(other)
    assert lib.HVXcopymodeltoenv(model.ptr, other, C.byref(out)) == 10002
    assert out.value is None and "freed" in model.error()


def test_reset_clears_solution_and_additional_information(model):
    committed(model, "ab")
    writes = [("Start", "d", 1.0, 1e101), ("VarHintVal", "d", 2.0, 1e101), ("BranchPriority", "i", 3, 0),
              ("Partition", "i", 4, 0), ("IISLBForce", "i", 1, -1), ("PStart", "d", 5.0, 1e101)]
    for name, typ, value, _ in writes:
        assert model.setelem(name, 0, value, typ) == 0
    assert model.update() == 0
    assert model.lib.HVXreset(model.ptr, 0) == 0
    assert [model.elem(n, 0, t)[1] for n, t, _, _ in writes] == [v for _, _, v, _ in writes]
    assert model.setelem("LB", 0, 7.0, "d") == 0      # pending changes survive a reset
    assert model.lib.HVXreset(model.ptr, 1) == 0
    assert [model.elem(n, 0, t)[1] for n, t, _, _ in writes] == [d for _, _, _, d in writes]
    assert model.get("Status") == (0, 1) and model.get("SolCount") == (0, 0)
    assert model.update() == 0 and model.elem("LB", 0, "d") == (0, 7.0)


# ---------------------------------------------------------------- dead handles

DEAD_CALLS = [
    ("HVXupdatemodel", ()), ("HVXaddvar", (0, None, None, 0.0, 0.0, 1.0, b"C", None)),
    ("HVXdelvars", (1, ints([0]))), ("HVXreset", (1,)), ("HVXgetintattr", (b"NumVars", C.byref(C.c_int()))),
    ("HVXsetdblattrelement", (b"LB", 0, 1.0)), ("HVXgetattrinfo", (b"NumVars", None, None, None)),
    ("HVXprefetchattr", (b"X",)), ("HVXgetq", (None, None, None, None)),
    ("HVXcopymodeltoenv", (None, C.byref(C.c_void_p()))), ("HVXsetobjective", (0, 0.0, 0, None, None, 0, None, None, None)),
]


@pytest.mark.parametrize("state", ["null", "freed", "unknown"])
def test_dead_handles_are_refused(lib, env, state):
    if state == "null":
        ptr = None
    elif state == "unknown":
        ptr = C.cast(C.create_string_buffer(64), C.c_void_p).value
    else:
        ptr = Model.create(lib, env).ptr
        assert lib.HVXfreemodel(ptr) == 0
    for name, args in DEAD_CALLS:
        assert getattr(lib, name)(ptr, *args) == 10002, name
    assert lib.HVXgetenv(ptr) is None
    assert lib.HVXgetnumattributes(ptr) == 0
    assert lib.HVXisattravailable(ptr, b"NumVars") == 0
    assert lib.HVXfreemodel(ptr) == 0                   # a second free is harmless
    assert lib.HVXgetmerrormsg(ptr)                     # always a text
    if state == "freed":
        assert b"freed" in lib.HVXgetmerrormsg(ptr)
