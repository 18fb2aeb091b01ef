"""The terms of A @ x, x @ A and of a compact expression plus an array: the
part matrices that the direct conversions build agree entry for entry with
SciPy's own conversion, whatever the operand's format, dtype and layout, and
expressions that share the terms of another stay independent of it."""
import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from halvexpy import MLinExpr, MVar

from matrix_kit import fixed_vars, m  # noqa: F401 (fixture)

# np.matrix operands are among the cases.
pytestmark = pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")


@pytest.fixture
def x(m):
    """Four variables fixed at 1..4, as one matrix variable."""
    return MVar.fromlist(fixed_vars(m, [1.0, 2.0, 3.0, 4.0]))


def names(v):
    return [e.VarName for e in v.tolist()]


def same_csr(got, expected):
    assert type(got) is sp.csr_matrix and got.data.dtype == np.float64
    assert got.shape == expected.shape
    assert got.indptr.tolist() == expected.indptr.tolist()
    assert got.indices.tolist() == expected.indices.tolist()
    assert np.array_equal(got.data, expected.data, equal_nan=True)


def noncanonical():
    """A repeated column, unsorted columns and a stored zero in one row."""
    return sp.csr_matrix((np.array([2.0, 1.0, 0.0, 3.0, -1.0]), np.array([3, 0, 3, 1, 2]),
                          np.array([0, 4, 4, 5])), shape=(3, 4))


DENSE = np.array([[0.0, 1.5, -0.0, 2.0], [np.nan, 0.0, 0.0, -3.0], [0.0, 0.0, 0.0, 0.0]])

# Operands of shape (3, 4), each built afresh (some tests change them).
OPERANDS = {
    "csr": lambda: sp.csr_matrix(np.arange(12.0).reshape(3, 4) - 5.0),
    "csr non-canonical": noncanonical,
    "csr int64 indices": lambda: sp.csr_matrix(
        (np.array([1.0, 2.0]), np.array([3, 0], dtype=np.int64),
         np.array([0, 1, 1, 2], dtype=np.int64)), shape=(3, 4)),
    "csr int values": lambda: sp.csr_matrix(np.array([[0, 2, 0, 5], [1, 0, 0, 0], [0, 0, 7, 0]])),
    "csr float32 values": lambda: sp.csr_matrix(
        (np.array([1.5, -2.0], dtype=np.float32), np.array([1, 2]), np.array([0, 1, 2, 2])),
        shape=(3, 4)),
    "csr_array": lambda: sp.csr_array(np.arange(12.0).reshape(3, 4)),
    "csc": lambda: noncanonical().tocsc(),
    "coo with repeats": lambda: sp.coo_matrix(
        (np.array([1.0, 2.0, 0.0]), (np.array([2, 2, 0]), np.array([1, 1, 3]))), shape=(3, 4)),
    "dense float64": lambda: DENSE.copy(),
    "dense float32": lambda: DENSE.astype(np.float32),
    "dense int": lambda: np.array([[0, 2, 0, -5], [1, 0, 0, 0], [0, 0, 7, 0]], dtype=np.int16),
    "dense bool": lambda: np.array([[True, False, True, False]] * 3),
    "dense uint64": lambda: np.array([[0, 2**63, 0, 1]] * 3, dtype=np.uint64),
    "dense strided view": lambda: np.arange(24.0).reshape(3, 8)[:, ::2] - 6.0,
    "dense column-major": lambda: np.asfortranarray(DENSE),
    "dense reversed view": lambda: DENSE[::-1, ::-1],
    "dense object": lambda: DENSE.astype(object),
    "dense matrix class": lambda: np.asmatrix(DENSE),
}


@pytest.mark.parametrize("kind", list(OPERANDS))
def test_right_product_terms_agree_with_scipy(x, kind):
    A = OPERANDS[kind]()
    expected = sp.csr_matrix(A, dtype=np.float64, copy=True)
    e = A @ x
    assert e._is_compact and e.shape == (3,) and e._const.tolist() == [0.0] * 3
    (P, v), = e._matmulparts
    same_csr(P, expected)
    assert names(v) == ["x0", "x1", "x2", "x3"] and v is not x
    # Nothing of the operand is shared: changing it changes no term.
    before = P.toarray()
    if sp.issparse(A):
        A.data[:] = 99.0
    elif A.dtype != object:
        A[...] = 1
    assert np.array_equal(P.toarray(), before, equal_nan=True)


@pytest.mark.parametrize("kind", list(OPERANDS))
def test_left_product_terms_agree_with_scipy(x, kind):
    B = OPERANDS[kind]().T   # (4, 3): x @ B has shape (3,)
    expected = sp.csr_matrix(B.T, dtype=np.float64, copy=True)
    expected.sort_indices()
    e = x @ B
    (P, v), = e._matmulparts
    same_csr(P, expected)
    assert names(v) == ["x0", "x1", "x2", "x3"]


@pytest.mark.parametrize("make, shape", [
    (lambda: np.array([0.0, 2.5, -0.0, np.nan]), ()),
    (lambda: np.array([0, 1, 0, 3], dtype=np.int64), ()),
    (lambda: np.arange(8.0)[::2], ()),
    (lambda: np.array([[1.0, 0.0, 0.0, 2.0]]), (1,)),
    (lambda: np.zeros((0, 4)), (0,)),
])
def test_vector_products(x, make, shape):
    c = make()
    e = c @ x
    assert e.shape == shape
    if e.size:
        (P, _), = e._matmulparts
        same_csr(P, sp.csr_matrix(c, dtype=np.float64, copy=True))
    else:
        assert e._matmulparts == []


def general_sum(e, b):
    """e + b by the general compact addition, for comparison."""
    return e._add_compact_mlinexpr(MLinExpr._from_compact_affine_expr(b=b))


def parts_of(e):
    (P, v), = e._matmulparts
    return P, names(v)


@pytest.mark.parametrize("b", [
    np.array([1.0, -2.0, 0.5]),                 # the shape of e: terms shared
    np.array([1, 2, 3], dtype=np.int8),
    np.array([[1.0, 2.0, 3.0]]),                # broadens e to (1, 3)
    np.array(4.0),
    np.array([4.0]),
    sp.csr_matrix(np.array([[1.0, 0.0, 2.0]])),
])
def test_sum_with_an_array_equals_the_general_sum(x, b):
    e = noncanonical() @ x
    dense_b = b.toarray() if sp.issparse(b) else b
    got, expected = e - b, general_sum(e, -1.0 * np.asarray(dense_b, dtype=float))
    assert got.shape == expected.shape and got._const.tolist() == expected._const.tolist()
    (P, v), (Q, w) = parts_of(got), parts_of(expected)
    same_csr(P, Q)
    assert v == w


def values(e):
    full = e._to_full()
    return [(le.getConstant(), sorted((le.getVar(i).VarName, le.getCoeff(i))
                                      for i in range(le.size()))) for le in full._learr.flat]


@pytest.mark.parametrize("scale", [
    lambda e: e.__imul__(2.0),
    lambda e: e.__imul__(np.array([1.0, -1.0, 3.0])),
    lambda e: e.__imul__(np.float64(0.5)),
    lambda e: e.__itruediv__(4.0),
])
def test_expressions_sharing_terms_scale_apart(x, scale):
    e = noncanonical() @ x
    b = np.array([1.0, 2.0, 3.0])
    t = e - b
    lhs = (e >= b)._lhs
    e_before, t_before = values(e), values(t)
    scale(t)
    assert values(e) == e_before and values(lhs) == t_before
    assert values(t) != t_before
    t_after = values(t)
    scale(e)
    assert values(t) == t_after and values(lhs) == t_before
    # An expression whose terms nothing shares is still scaled in place.
    A, _, _ = t._extract_Axb()
    scale(t)
    assert t._extract_Axb()[0] is A


def test_constraint_block_and_objective_as_expressions(m):
    x = m.addMVar(4, ub=10.0)
    y = m.addMVar(4, ub=10.0)
    A, b, c = noncanonical(), np.array([1.0, -2.0, 0.5]), np.array([1.0, 0.0, 2.0, -1.0])
    r1 = m.addConstr(A @ x >= b, name="r")
    m.setObjective(c @ x)
    r2 = m.addMConstr(A, y, ">", b, name="s")
    y.Obj = c
    m.update()
    M = m.getA().toarray()
    assert (M[:3, :4] == M[3:, 4:]).all() and not M[:3, 4:].any() and not M[3:, :4].any()
    assert (M[:3, :4] == A.toarray()).all()
    assert r1.RHS.tolist() == r2.RHS.tolist() == b.tolist()
    assert r1.Sense.tolist() == r2.Sense.tolist() == [">"] * 3
    assert r1.ConstrName.tolist() == ["r[0]", "r[1]", "r[2]"]
    assert x.Obj.tolist() == y.Obj.tolist() == c.tolist()
    assert isinstance(r1, hp.MConstr) and vars(r1).keys() == vars(r2).keys()


def stored_rows(model, constrs):
    model.update()
    rows = []
    for c in constrs:
        row = model.getRow(c)
        rows.append([(row.getVar(k).VarName, row.getCoeff(k)) for k in range(row.size())])
    return rows


def raw_csr(data, indices, indptr):
    return sp.csr_matrix((np.array(data, dtype=float), np.array(indices, dtype=np.int32),
                          np.array(indptr, dtype=np.int32)), shape=(len(indptr) - 1, 4))


@pytest.mark.parametrize("order", ["in model order", "reversed"])
@pytest.mark.parametrize("A, expected", [
    # Increasing columns with a stored zero: the zero is not a term.
    (raw_csr([1.0, 0.0, 2.0, 5.0], [0, 2, 3, 1], [0, 3, 4]),
     [[(0, 1.0), (3, 2.0)], [(1, 5.0)]]),
    # Repeated and unsorted columns: merged; a sum of 0 is not a term.
    (raw_csr([1.0, 2.0, 3.0, -3.0, 3.0], [3, 0, 3, 1, 1], [0, 3, 5]),
     [[(3, 4.0), (0, 2.0)], []]),
    (raw_csr([], [], [0, 0, 0]), [[], []]),
])
def test_rows_reach_the_library_as_merged_terms(m, A, expected, order):
    x = m.addMVar(4, name="x")
    v = x if order == "in model order" else MVar.fromlist(x.tolist()[::-1])
    pos = list(range(4)) if order == "in model order" else [3, 2, 1, 0]
    rows = stored_rows(m, m.addMConstr(A, v, "<", np.zeros(A.shape[0])).tolist())
    assert [sorted(r) for r in rows] == [sorted(("x[%d]" % pos[j], c) for j, c in row)
                                        for row in expected]


@pytest.mark.parametrize("order", ["in model order", "reversed"])
@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan, 1e100])
def test_a_row_with_a_coefficient_out_of_range_keeps_the_rows_before(m, bad, order):
    x = m.addMVar(4)
    v = x if order == "in model order" else MVar.fromlist(x.tolist()[::-1])
    A = raw_csr([1.0, 2.0, bad, 3.0], [0, 1, 2, 3], [0, 2, 4])
    with pytest.raises(hp.HalvexError):
        m.addMConstr(A, v, "<", np.zeros(2))
    m.update()
    assert m.NumConstrs == 1


def test_column_indices_outside_the_shape_are_refused_before_any_row(m):
    m.addMVar(2)
    x = m.addMVar(4)   # columns 4 and 5 are variables of the model, but not of x
    A = raw_csr([1.0, 2.0], [0, 5], [0, 1, 2])
    with pytest.raises(ValueError, match="outside its shape"):
        m.addMConstr(A, x, "<", np.zeros(2))
    m.update()
    assert m.NumConstrs == 0


# ---------------------------------------------------------------- positions read once, used twice

def remove_first_and_update(m, x, y):
    m.remove(x[0].item())
    m.update()


def remove_first(m, x, y):
    m.remove(x[0].item())


def swap_callers_variables(m, x, y):
    y._vararr[0], y._vararr[2] = y._vararr[2], y._vararr[0]


def objective_over(road, m, c, v):
    if road == "expressions":
        m.setObjective(c @ v)
    else:
        m.setMObjective(None, c, 0.0, xc=v)


@pytest.mark.parametrize("road", ["expressions", "matrix calls"])
@pytest.mark.parametrize("when", ["before the rows", "between rows and objective"])
@pytest.mark.parametrize("between, operand", [
    (None, lambda y: y),
    (remove_first_and_update, lambda y: y),
    (remove_first, lambda y: y),
    (swap_callers_variables, lambda y: y),
    (None, lambda y: y[::-1]),
    (None, lambda y: MVar.fromlist(y.tolist())),
])
def test_objective_after_rows_over_the_same_variables(m, road, when, between, operand):
    """The positions that addMVar gave and the rows read are those the
    objective needs, unless something renumbered the variables or changed
    the array in between."""
    x = m.addMVar(2, name="x")
    y = m.addMVar(3, name="y")
    A, b, c = sp.csr_matrix(np.ones((2, 3))), np.ones(2), np.array([1.0, 2.0, 3.0])
    if between and when == "before the rows":
        between(m, x, y)
    if road == "expressions":
        m.addConstr(A @ y >= b)
    else:
        m.addMConstr(A, y, ">", b)
    if between and when != "before the rows":
        between(m, x, y)
    v = operand(y)
    objective_over(road, m, c, v)
    m.update()
    expected = dict.fromkeys(names(y), 0.0) | dict(zip(names(v), c))
    assert {e.VarName: e.Obj for e in y.tolist()} == expected
    rows = stored_rows(m, m.getConstrs())
    assert [sorted(r) for r in rows] == [sorted((n, 1.0) for n in names(y))] * 2


@pytest.mark.parametrize("road", ["expressions", "matrix calls"])
def test_a_variable_removed_between_rows_and_objective_is_refused(m, road):
    y = m.addMVar(3, name="y")
    m.addMConstr(sp.csr_matrix(np.ones((1, 3))), y, ">", np.ones(1))
    m.remove(y[1].item())
    m.update()
    with pytest.raises(hp.HalvexError, match="Variable not in model"):
        objective_over(road, m, np.ones(3), y)


@pytest.mark.parametrize("road", ["expressions", "matrix calls"])
def test_variables_awaiting_their_numbers_are_refused(m, road):
    m.Params.UpdateMode = 0
    y = m.addMVar(3, name="y")
    with pytest.raises(hp.HalvexError, match="Variable not in model"):
        if road == "expressions":
            m.addConstr(sp.csr_matrix(np.ones((1, 3))) @ y >= np.ones(1))
        else:
            m.addMConstr(sp.csr_matrix(np.ones((1, 3))), y, ">", np.ones(1))


def test_parts_over_one_variable_array_stay_apart_from_the_caller(m):
    """The parts built from one matrix variable may share its flat copy, which
    nothing can write into; the caller's own array stays its own."""
    x = m.addMVar(3, name="x")
    m.update()
    A = sp.csr_matrix(np.eye(3))
    (_, v1), = (A @ x)._matmulparts
    (_, v2), = (np.ones(3) @ x)._matmulparts
    with pytest.raises(ValueError, match="read-only"):
        v1._vararr[0] = v1._vararr[1]
    x._vararr[0] = x._vararr[1]
    (_, v3), = (A @ x)._matmulparts
    assert names(v1) == names(v2) == ["x[0]", "x[1]", "x[2]"]
    assert names(v3) == ["x[1]", "x[1]", "x[2]"]
    # A copy or a selection of a part is an ordinary matrix variable again.
    for w in (v1.copy(), v1[:2], v1.reshape(3, 1)):
        w._vararr[0] = x._vararr[2]
    assert names(v1) == ["x[0]", "x[1]", "x[2]"]
