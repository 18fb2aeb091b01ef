"""The model's matrix API: addMVar, _createX, addMConstr, addMQConstr,
setMObjective, getA and getQ."""
import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from halvexpy import HVX, HalvexError


def counts(m):
    m.update()
    return m.NumVars, m.NumConstrs, m.NumQConstrs


# ---------------------------------------------------------------- addMVar

def test_addmvar_bounds_types_and_names_broadcast(model):
    x = model.addMVar((3, 2), lb=[-1, -2], ub=5, obj=np.arange(6).reshape(3, 2), vtype="I",
                      name="x")
    model.update()
    assert x.shape == (3, 2)
    assert x.LB.tolist() == [[-1, -2]] * 3
    assert (x.UB == 5).all()
    assert x.Obj.ravel().tolist() == list(range(6))
    assert (x.VType == "I").all()
    assert [v.VarName for v in model.getVars()] == [f"x[{i},{j}]" for i in range(3)
                                                     for j in range(2)]
    assert model.getVars() == x.tolist()[0] + x.tolist()[1] + x.tolist()[2]


def test_addmvar_defaults_come_from_the_library(model):
    x = model.addMVar(2)
    model.update()
    assert x.LB.tolist() == [0, 0] and x.UB.tolist() == [float("inf")] * 2
    assert x.VType.tolist() == ["C", "C"] and x.VarName.tolist() == ["C0", "C1"]


@pytest.mark.parametrize("shape, name, expected", [
    pytest.param((), "z", ["z"], id="0-d-prefix-alone"),
    pytest.param(3, "", ["[0]", "[1]", "[2]"], id="empty-prefix-subscripts"),
    pytest.param((2,), np.array(["a", "b"]), ["a", "b"], id="name-array"),
    pytest.param((2, 1), [[1], [2]], ["1", "2"], id="non-str-names"),
])
def test_addmvar_names(model, shape, name, expected):
    x = model.addMVar(shape, name=name)
    model.update()
    assert [v.VarName for v in model.getVars()] == expected
    assert x.shape == (shape if isinstance(shape, tuple) else (shape,))


@pytest.mark.parametrize("shape", [0, (0,), (3, 0)])
def test_addmvar_without_elements_adds_nothing(model, shape):
    x = model.addMVar(shape, lb="not a number", name=["too", "many"])
    assert x.size == 0 and x._cmodel is None
    assert counts(model)[0] == 0


@pytest.mark.parametrize("kwargs, exc, text", [
    pytest.param(dict(shape=[2, 3]), TypeError, None, id="list-shape"),
    pytest.param(dict(shape=(3, 2), lb=[1, 2, 3]), ValueError, None, id="lb-broadcast"),
    pytest.param(dict(shape=(2, 1), name=["a", "b"]), ValueError,
                 "name argument has incompatible shape", id="names-not-broadcast"),
    pytest.param(dict(shape=(2**16, 2**16)), OverflowError, None, id="count-overflow"),
    pytest.param(dict(shape=2, vtype="Q"), HalvexError, None, id="library-refuses-type"),
])
def test_addmvar_refusals_add_nothing(model, kwargs, exc, text):
    with pytest.raises(exc, match=text):
        model.addMVar(**kwargs)
    assert counts(model)[0] == 0 and model.getVars() == []


def test_addmvar_numbers_handles_after_existing_ones(model):
    model.addVars(4)
    x = model.addMVar((2, 3))
    assert x._idxarr().tolist() == [[4, 5, 6], [7, 8, 9]]


def test_addmvar_on_freed_model(model):
    model.dispose()
    with pytest.raises(HalvexError, match="Model has already been freed"):
        model.addMVar(0)


# ---------------------------------------------------------------- _createX

def test_createx_forms(model):
    x = model.addMVar(2)
    v = model.addVar()
    model.update()
    assert model._createX(x) is x
    assert model._createX(None).tolist() == model.getVars()
    both = model._createX([[x[0].item(), x[1].item()], [v, v]])
    assert both.shape == (2, 2)
    with pytest.raises(ValueError, match="MVar.fromlist expects a list of Vars"):
        model._createX([1.0])


# ---------------------------------------------------------------- addMConstr

@pytest.fixture
def x4(model):
    x = model.addMVar(4, name="x")
    model.update()
    return x


def row_terms(model, c):
    row = model.getRow(c)
    return {row.getVar(k).VarName: row.getCoeff(k) for k in range(row.size())}


@pytest.mark.parametrize("make", [
    pytest.param(lambda a: a, id="dense"),
    pytest.param(sp.csr_matrix, id="csr"),
    pytest.param(sp.coo_matrix, id="coo"),
    pytest.param(sp.csc_matrix, id="csc"),
])
def test_addmconstr_rows_from_dense_and_sparse(model, x4, make):
    A = np.array([[1.0, 0, 2, 0], [0, 0, 0, 0], [0, -3, 0, 4]])
    c = model.addMConstr(make(A), x4, "<=", np.array([1, 2, 3]), name="c")
    model.update()
    assert c.shape == (3,)
    assert [r.ConstrName for r in c.tolist()] == ["c[0]", "c[1]", "c[2]"]
    assert c.Sense.tolist() == ["<"] * 3 and c.RHS.tolist() == [1, 2, 3]
    assert row_terms(model, c[0].item()) == {"x[0]": 1, "x[2]": 2}
    assert row_terms(model, c[1].item()) == {}
    assert (model.getA().toarray() == A).all()


def test_addmconstr_repeats_are_merged(model, x4):
    # x lists x[0] twice, and the COO matrix repeats a position.
    xs = [x4[0].item(), x4[1].item(), x4[0].item()]
    A = sp.coo_matrix(([1.0, 2.0, 3.0, 5.0], ([0, 0, 0, 0], [0, 1, 2, 1])), shape=(1, 3))
    c = model.addMConstr(A, xs, "=", [0.0])
    model.update()
    assert row_terms(model, c[0].item()) == {"x[0]": 4, "x[1]": 7}


@pytest.mark.parametrize("itype", [np.int32, np.int64, np.uint16])
def test_addmconstr_takes_raw_csr_arrays(model, x4, itype):
    # Index arrays of any integer type; a row out of order with a repeat
    # and a zero, as SciPy keeps a matrix built from raw arrays.
    data = np.array([2.0, 1.0, 3.0, 0.0, 5.0])
    indices = np.array([3, 1, 3, 0, 2], dtype=itype)
    indptr = np.array([0, 4, 4, 5], dtype=itype)
    A = sp.csr_matrix((data, indices, indptr), shape=(3, 4))
    c = model.addMConstr(A, x4, "<", np.ones(3))
    model.update()
    assert row_terms(model, c[0].item()) == {"x[3]": 5.0, "x[1]": 1.0}
    assert row_terms(model, c[1].item()) == {} and row_terms(model, c[2].item()) == {"x[2]": 5.0}


def test_addmconstr_senses_names_and_modes(model, x4):
    A = np.eye(4)
    c = model.addMConstr(A, None, np.array(["<", ">", "=", "<"]), [1, 2, 3, 4],
                         name=["a", b"b", "c", "d"])
    model.update()
    assert c.Sense.tolist() == ["<", ">", "=", "<"]
    assert c.ConstrName.tolist() == ["a", "b", "c", "d"]
    d = model.addMConstr(A, x4, "<", np.zeros(4), name=None)
    assert d._idxarr().tolist() == [4, 5, 6, 7]


def test_addmconstr_without_rows(model, x4):
    c = model.addMConstr(np.zeros((0, 4)), x4, "<", [])
    assert c.shape == (0,) and c._cmodel is None
    assert counts(model)[1] == 0


@pytest.mark.parametrize("A, x, sense, b, exc, text", [
    pytest.param(np.ones((2, 3)), "x4", "<", [1, 2], HalvexError,
                 "Incompatible no. columns in argument 'A'", id="columns"),
    pytest.param(np.ones((2, 3)), "x4", ["<"], [1], HalvexError,
                 "Incompatible no. columns in argument 'A'", id="columns-first"),
    pytest.param(np.ones((2, 4)), "x4", ["<"], [1, 2], HalvexError,
                 "Incompatible 'sense' argument length", id="sense"),
    pytest.param(np.ones((2, 4)), "x4", "<", [1], HalvexError,
                 "Incompatible 'rhs' argument length", id="rhs"),
    pytest.param(np.ones((1, 4)), "x4", "<", 1.0, ValueError, None, id="scalar-rhs"),
    pytest.param(np.ones(4), "x4", "<", [1], ValueError, None, id="one-dimensional-A"),
    pytest.param(np.ones((1, 4)), [1, 2, 3, 4], "<", [1], ValueError,
                 "MVar.fromlist expects a list of Vars", id="not-vars"),
])
def test_addmconstr_refusals_add_nothing(model, x4, A, x, sense, b, exc, text):
    xs = x4 if x == "x4" else x
    with pytest.raises(exc, match=text):
        model.addMConstr(A, xs, sense, b)
    assert counts(model)[1] == 0 and model.getConstrs() == []


def test_addmconstr_refuses_foreign_and_unnumbered_variables(env, model, x4):
    other = hp.Model("other", env)
    y = other.addMVar(4)
    with pytest.raises(HalvexError, match="Variable not in model") as e:
        model.addMConstr(np.eye(4), y, "<", np.ones(4))
    assert e.value.errno == HVX.ERROR_NOT_IN_MODEL
    model.Params.UpdateMode = 0
    z = model.addMVar(4)
    with pytest.raises(HalvexError, match="Variable not in model"):
        model.addMConstr(np.eye(4), z, "<", np.ones(4))
    assert counts(model)[1] == 0
    other.dispose()


def test_addmconstr_checks_sparse_indices_against_the_shape(model, x4):
    # A CSR matrix built from raw arrays is not checked by SciPy: its column
    # index 7 would read past the four variables.
    A = sp.csr_matrix((np.array([1.0, 2.0]), np.array([0, 7]), np.array([0, 1, 2])), shape=(2, 4))
    with pytest.raises(ValueError, match="column index"):
        model.addMConstr(A, x4, "<", np.ones(2))
    # Checked before the variables: the index is reported, not the variable.
    model.Params.UpdateMode = 0
    unnumbered = model.addMVar(4)
    with pytest.raises(ValueError, match="column index"):
        model.addMConstr(A, unnumbered, "<", np.ones(2))
    assert counts(model)[1] == 0


def test_addmconstr_missing_name_adds_no_row(model, x4):
    # The third row's name is missing: the names are read before any row is
    # added, so nothing is added and later constraints are numbered from 0.
    with pytest.raises(IndexError):
        model.addMConstr(np.eye(4), x4, "<", np.ones(4), name=["a", "b"])
    model.update()
    assert model.NumConstrs == 0 and model.getConstrs() == []
    c = model.addConstr(x4[0].item() <= 5, name="later")
    model.update()
    assert c.index == 0 and c.ConstrName == "later"


def test_addmconstr_library_refusal_keeps_handles(model, x4):
    with pytest.raises(HalvexError) as e:
        model.addMConstr(np.eye(2, 4), x4, np.array(["<", "?"]), np.ones(2))
    assert e.value.errno == HVX.ERROR_INVALID_ARGUMENT
    model.update()
    assert model.NumConstrs == 1 and len(model.getConstrs()) == 1


# ---------------------------------------------------------------- handles made in bulk

@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("kind, entry", [("var", "_colno"), ("constr", "_rowno")])
def test_bulk_handles_are_ordinary_handles(model, kind, entry, mode):
    # The handles of addMVar and addMConstr, before and after the update
    # numbers them, hold what a single one holds, in the same order.
    model.Params.UpdateMode = mode
    if mode == 0:
        model.addVar()
        model.update()
    x = model.addMVar(3)
    c = None
    if kind == "constr":
        model.update()
        c = model.addMConstr(np.eye(3), x, "<", np.ones(3))
    single = model.addVar() if kind == "var" else model.addLConstr(x[0].item(), "<", 1.0)
    made = (x if kind == "var" else c).tolist() + [single]
    first = 1 if mode == 0 and kind == "var" else 0
    numbered = [[("_cmodel", model._cmodel), (entry, first + i)] for i in range(4)]
    before = numbered if mode else [[("_cmodel", model._cmodel), (entry, -1)]] * 4
    assert [list(vars(h).items()) for h in made] == before
    model.update()
    assert [list(vars(h).items()) for h in made] == numbered
    made[1]._note = "kept"
    assert vars(made[1])["_note"] == "kept" and made[1].index == first + 1


class SubVar(hp.Var):
    pass


@pytest.mark.parametrize("change", [
    pytest.param(lambda v: vars(v).update(extra=1), id="dictionary-made"),
    pytest.param(lambda v: setattr(v, "__class__", SubVar), id="subclass"),
])
def test_handles_out_of_the_common_layout(model, change):
    # A handle whose entries moved to its own dictionary, or of a subclass,
    # is numbered, read and used like the others.
    x = model.addMVar(4, name="x")
    change(x[2].item())
    model.update()
    assert x._idxarr().tolist() == [0, 1, 2, 3] and x[2].item().index == 2
    c = model.addMConstr(sp.csr_matrix(np.eye(4)), x, "<", np.ones(4))
    model.remove(x[1].item())
    model.update()
    assert [v.index for v in x.tolist()] == [0, -2, 1, 2]
    assert row_terms(model, c[3].item()) == {"x[3]": 1.0}
    assert row_terms(model, c[2].item()) == {"x[2]": 1.0}


# ---------------------------------------------------------------- setMObjective

def objective_terms(model):
    model.update()
    obj = model.getObjective()
    lin = obj.getLinExpr() if isinstance(obj, hp.QuadExpr) else obj
    linear = {lin.getVar(k).VarName: lin.getCoeff(k) for k in range(lin.size())}
    quad = {}
    for k in range(obj.size() if isinstance(obj, hp.QuadExpr) else 0):
        key = (obj.getVar1(k).VarName, obj.getVar2(k).VarName)
        quad[key] = quad.get(key, 0) + obj.getCoeff(k)
    return linear, quad, lin.getConstant()


def test_setmobjective_replaces_the_objective(model, x4):
    model.setObjective(x4[3].item() * x4[3].item() + 9 * x4[3].item())
    Q = sp.coo_matrix(([1.0, 2.0], ([0, 1], [1, 1])), shape=(2, 2))
    model.setMObjective(Q, np.array([3.0, 4.0]), 5, x4[:2], x4[:2], x4[2:], HVX.MAXIMIZE)
    linear, quad, const = objective_terms(model)
    assert linear == {"x[2]": 3, "x[3]": 4}
    assert quad == {("x[0]", "x[1]"): 1, ("x[1]", "x[1]"): 2}
    assert const == 5 and model.ModelSense == -1
    assert model.getQ().toarray().tolist() == [[0, 1, 0, 0], [0, 2, 0, 0], [0] * 4, [0] * 4]


def test_setmobjective_defaults_and_merging(model, x4):
    model.setMObjective(None, np.array([1.0, 1.0]), 0.0, xc=[x4[1].item(), x4[1].item()])
    assert objective_terms(model)[0] == {"x[1]": 2}
    # Decreasing operands are merged by position before the library call.
    rev = x4[::-1]
    model.setMObjective(np.ones((4, 4)), None, 0.0, rev, x4)
    assert len(objective_terms(model)[1]) == 16
    model.setMObjective(None, None, 7.5, sense=-1.5)
    assert objective_terms(model) == ({}, {}, 7.5)
    assert model.ModelSense == -1
    with pytest.raises(HalvexError, match="sense 2"):
        model.setMObjective(None, None, 1.0, sense=2.7)
    model._v811_setMObjective(None, np.arange(4.0))
    assert objective_terms(model)[0] == {"x[1]": 1, "x[2]": 2, "x[3]": 3}


@pytest.mark.parametrize("args, exc, text", [
    pytest.param((None, np.ones((2, 2)), 0), HalvexError, "'c' argument must be a 1-D array",
                 id="c-2d"),
    pytest.param((None, np.ones(3), 0), HalvexError, "Incompatible 'c' argument length",
                 id="c-length"),
    pytest.param((None, np.array(["a"] * 4), 0), TypeError, None, id="c-strings"),
    pytest.param((np.ones((3, 4)), None, 0), HalvexError, "Q and x dimensions do not match",
                 id="Q-shape"),
    pytest.param((None, None, "1"), TypeError, None, id="constant-string"),
    pytest.param((None, None, 0, None, None, None, "x"), ValueError, None, id="sense"),
])
def test_setmobjective_refusals_keep_the_objective(model, x4, args, exc, text):
    model.setObjective(2 * x4[0].item() + 1)
    with pytest.raises(exc, match=text):
        model.setMObjective(*args)
    assert objective_terms(model) == ({"x[0]": 2}, {}, 1)


def test_setmobjective_checks_coo_indices(model, x4):
    Q = sp.coo_matrix(([1.0], ([0], [0])), shape=(4, 4))
    Q.row[0] = 9
    with pytest.raises(ValueError, match="index"):
        model.setMObjective(Q, None, 0)
    assert objective_terms(model) == ({}, {}, 0)


def test_setmobjective_refuses_foreign_variables(env, model, x4):
    other = hp.Model("other", env)
    y = other.addMVar(4)
    with pytest.raises(HalvexError, match="Variable not in model"):
        model.setMObjective(None, np.ones(4), 0.0, xc=y)
    other.dispose()


# ---------------------------------------------------------------- addMQConstr

def test_addmqconstr_terms(model, x4):
    Q = np.array([[1.0, 2.0], [0.0, 3.0]])
    qc = model.addMQConstr(Q, np.array([4.0, 5.0]), "<", np.array([6.0]), x4[:2], x4[2:],
                           x4[:2], "q")
    assert qc._qconstrno == -1
    model.update()
    assert qc.QCName == "q" and qc.QCRHS == 6 and qc.QCSense == "<"
    row = model.getQCRow(qc)
    lin = row.getLinExpr()
    assert {lin.getVar(k).VarName: lin.getCoeff(k) for k in range(lin.size())} == \
        {"x[0]": 4, "x[1]": 5}
    assert {(row.getVar1(k).VarName, row.getVar2(k).VarName): row.getCoeff(k)
            for k in range(row.size())} == {("x[0]", "x[2]"): 1, ("x[0]", "x[3]"): 2,
                                            ("x[1]", "x[3]"): 3}


def test_addmqconstr_empty_parts(model, x4):
    a = model.addMQConstr(None, None, b">", np.float64(3.0), x4[:1])
    b = model.addMQConstr(np.zeros((4, 4)), np.ones(4), "=", 1)
    assert counts(model)[2] == 2
    assert model.getQCRow(a).size() == 0 and model.getQCRow(b).getLinExpr().size() == 4


@pytest.mark.parametrize("kwargs, exc, text", [
    pytest.param(dict(sense="<="), ValueError, None, id="two-char-sense"),
    pytest.param(dict(sense=1), TypeError, None, id="sense-type"),
    pytest.param(dict(name=None), AttributeError, None, id="name-none"),
    pytest.param(dict(rhs=np.ones(2)), ValueError, None, id="rhs-array"),
    pytest.param(dict(c=np.ones(3)), HalvexError, "Incompatible 'c' argument length",
                 id="c-length"),
    pytest.param(dict(Q=np.ones((4, 3))), HalvexError, "Q and x dimensions do not match",
                 id="Q-shape"),
])
def test_addmqconstr_refusals_add_nothing(model, x4, kwargs, exc, text):
    args = dict(Q=np.eye(4), c=np.ones(4), sense="<", rhs=1.0)
    args.update(kwargs)
    with pytest.raises(exc, match=text):
        model.addMQConstr(**args)
    assert counts(model)[2] == 0 and model.getQConstrs() == []


# ---------------------------------------------------------------- getA, getQ

def test_geta_shapes_and_types(model):
    assert model.getA().shape == (0, 0)
    x = model.addMVar(3)
    A = model.getA()
    assert A.shape == (0, 3) and A.indptr.tolist() == [0]
    model.addMConstr(np.zeros((2, 3)), x, "<", [1, 1])
    A = model.getA()
    assert A.shape == (2, 3) and A.indptr.tolist() == [0, 0, 0]
    model.addMConstr(np.array([[0, 1.5, 2]]), x, "<", [1])
    A = model.getA()
    assert A.indptr.dtype == np.int32 and A.indices.dtype == np.int32
    assert A.data.dtype == np.float64
    assert A.toarray().tolist() == [[0, 0, 0], [0, 0, 0], [0, 1.5, 2]]


def test_getq_without_quadratic_objective(model):
    model.addMVar(3)
    model.update()
    Q = model.getQ()
    assert Q.shape == (3, 3) and Q.nnz == 0


def test_getq_reads_the_committed_terms(model, x4):
    model.setMObjective(2 * np.eye(4), None, 0.0)
    assert model.getQ().nnz == 0
    model.update()
    Q = model.getQ()
    assert sp.isspmatrix_coo(Q) or Q.format == "coo"
    assert Q.toarray().tolist() == (2 * np.eye(4)).tolist()


def test_matrix_built_models_solve(model):
    x = model.addMVar(3, lb=-10, name="x")
    model.setMObjective(np.eye(3), np.full(3, -2.0), 5.0, x, x, x)
    model.addMConstr(sp.csr_matrix(np.ones((1, 3))), x, "<", np.array([2.0]))
    model.optimize()
    assert x.X == pytest.approx([2 / 3] * 3)
    assert model.ObjVal == pytest.approx(3 * 4 / 9 - 4 + 5)
    y = model.addMVar(2, ub=[1, 2], obj=[-1.0, -1.0])
    model.setMObjective(None, np.array([-1.0, -3.0]), 0.0, xc=y)
    model.optimize()
    assert y.X.tolist() == pytest.approx([1, 2]) and model.ObjVal == pytest.approx(-7)
