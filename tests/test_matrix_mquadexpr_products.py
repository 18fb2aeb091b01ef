"""MLinExpr products that lead to or build on MQuadExpr: products with
constant matrices, products of two compact expressions, compact additions,
matrix variables times constant matrices, in-place scaling and the
full-form products.

Variables x0..x29 are fixed at 1..30 and solved once, so results are
checked by value (getValue) beside their stored form."""
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp

from matrix_kit import fixed_vars, quiet_m  # noqa: F401 (fixture)

INVALID_ARGUMENT = 10003
N = 30
VALUES = np.arange(1.0, N + 1)
CHAINED = "Chained matrix multiplications of MVars is inefficient"



@pytest.fixture
def xs(m):
    return fixed_vars(m, VALUES, solve=True)


@pytest.fixture
def mv(xs):
    """mv(i, j): the 1-D matrix variable of x_i .. x_{j-1}."""
    return lambda i, j: hp.MVar.fromlist(xs[i:j])


def vals(v):
    return VALUES[[int(x.VarName[1:]) for x in v._vararr.ravel()]].reshape(v.shape)


def terms(le):
    """[(name, coefficient)] of a LinExpr, in storage order."""
    return [(le.getVar(i).VarName, le.getCoeff(i)) for i in range(le.size())]


def quad_terms(qe):
    return sorted((qe.getVar1(i).VarName, qe.getVar2(i).VarName, qe.getCoeff(i))
                  for i in range(qe.size()))


@pytest.fixture
def keep_full(monkeypatch):
    monkeypatch.setattr(hp.MLinExpr, "_keep_compact", 0)


B = np.array([[1.0, 0.0, 2.0], [0.0, 3.0, 0.0], [4.0, 0.0, 5.0], [0.0, 6.0, 1.0]])


@pytest.fixture
def e(mv):
    """Compact (3,): element j is column j of B over x0..x3, plus 10 j."""
    expr = mv(0, 4) @ B + np.array([0.0, 10.0, 20.0])
    assert expr._is_compact and expr.shape == (3,)
    return expr


def e_values(mv):
    return vals(mv(0, 4)) @ B + np.array([0.0, 10.0, 20.0])


# ---------------------------------------------------------------- products with constant matrices


@pytest.mark.parametrize("M", [
    pytest.param(np.arange(6.0).reshape(3, 2), id="dense"),
    pytest.param(sp.csc_matrix(np.arange(6.0).reshape(3, 2)), id="csc"),
    pytest.param(sp.coo_matrix(np.arange(6.0).reshape(3, 2)), id="coo"),
])
def test_compact_times_constant_stays_compact(e, mv, M):
    before = M.copy()
    r = e @ M
    assert r._is_compact and r.shape == (2,) and len(r._matmulparts) == 1
    A, x = r._matmulparts[0]
    assert isinstance(A, sp.csr_matrix) and A.shape == (2, 4) and x.shape == (4,)
    dense = M.toarray() if sp.issparse(M) else M
    assert np.allclose(r.getValue(), e_values(mv) @ dense)
    assert np.allclose(r._const, np.array([0.0, 10.0, 20.0]) @ dense)
    assert (M != before).nnz == 0 if sp.issparse(M) else np.array_equal(M, before)


def reshaped(e, shape):
    """A copy of `e` whose constant, and so the expression, has `shape`."""
    f = e.copy()
    f._const = f._const.reshape(shape)
    return f


def counting(shape):
    """The matrix of `shape` holding 1, 2, 3, ... in row-major order."""
    return np.arange(1.0, 1 + int(np.prod(shape))).reshape(shape)


@pytest.mark.parametrize("eshape, mshape, rshape, compact", [
    pytest.param((3,), (3,), (), True, id="vector"),
    pytest.param((1, 3), (3, 2), (1, 2), True, id="row"),
    pytest.param((3, 1), (1, 1), (3, 1), True, id="column-scalar"),
    pytest.param((3, 1), (1, 2), (3, 2), False, id="column-wide"),
    pytest.param((3,), (3, 0), (0,), True, id="empty"),
])
def test_compact_product_shapes(e, mv, eshape, mshape, rshape, compact):
    f, M = reshaped(e, eshape), counting(mshape)
    r = f @ M
    assert (r.shape, r._is_compact) == (rshape, compact)
    assert f._is_compact
    assert np.allclose(r.getValue(), e_values(mv).reshape(eshape) @ M)
    if r.size == 0:
        assert r._matmulparts == []


def test_product_merges_parts_and_keeps_value(e, mv):
    e += mv(4, 7) @ np.eye(3)
    assert len(e._matmulparts) == 2
    before = e.getValue()
    e @ np.ones(3)
    assert len(e._matmulparts) == 1 and np.allclose(e.getValue(), before)


def test_constants_only_product(e):
    c = hp.MLinExpr._from_compact_affine_expr(b=np.array([1.0, 2.0, 3.0]))
    r = c @ np.ones((3, 2))
    assert r._matmulparts == [] and r.getValue().tolist() == [6.0, 6.0]


@pytest.mark.parametrize("eshape, mshape, rshape, compact", [
    pytest.param((3,), (2, 3), (2,), True, id="vector"),
    pytest.param((1, 3), (1, 1), (1, 3), True, id="row-kron"),
    pytest.param((1, 3), (2, 1), (2, 3), False, id="outer"),
])
def test_constant_times_compact(e, mv, eshape, mshape, rshape, compact):
    f, M = reshaped(e, eshape), counting(mshape)
    r = M @ f
    assert (r.shape, r._is_compact) == (rshape, compact)
    assert np.allclose(r.getValue(), M @ e_values(mv).reshape(eshape))


@pytest.mark.parametrize("other", [
    pytest.param(2.0, id="number"),
    pytest.param([1, 2, 3], id="list"),
])
def test_unsupported_operands(e, xs, other):
    with pytest.raises(TypeError):
        e @ other
    assert e._is_compact
    with pytest.raises(TypeError):
        e @ xs[0]
    full = e.copy()
    full._convert_to_full()
    with pytest.raises(TypeError):
        full @ other
    assert not full._is_compact


def test_unsupported_operand_converts_when_not_keeping_compact(e, keep_full):
    with pytest.raises(TypeError):
        e @ 2.0
    assert not e._is_compact


@pytest.mark.parametrize("left, right, message", [
    pytest.param((3,), (4, 2), "Mismatching inner dimensions 3 vs. 4", id="inner"),
    pytest.param((), (3,), "Left operand has not enough dimensions (0)", id="0-d"),
    pytest.param((3,), (3, 1, 1), "Right operand has too many dimensions (3)", id="3-d"),
])
def test_product_shape_errors(e, left, right, message):
    f = e[0] if left == () else e
    with pytest.raises(ValueError) as err:
        f @ np.ones(right)
    assert str(err.value) == message


# ---------------------------------------------------------------- products of compact expressions


def test_product_of_two_compact_vectors(mv):
    A1, A2 = np.arange(6.0).reshape(2, 3), np.arange(1.0, 7.0).reshape(2, 3)
    e1 = mv(0, 2) @ A1 + np.array([1.0, 2.0, 3.0])
    e2 = mv(2, 4) @ A2 + np.array([4.0, 5.0, 6.0])
    q = e1 @ e2
    assert type(q) is hp.MQuadExpr and q._is_compact and q.shape == ()
    (x, Q, y), = q._quadparts
    assert isinstance(Q, sp.coo_matrix) and np.allclose(Q.toarray(), A1 @ A2.T)
    assert x is e1._matmulparts[0][1] and y is e2._matmulparts[0][1]
    (r1, v1), (r2, v2) = q._ndle._matmulparts
    assert v1 is y and v2 is x and r1.shape == (1, 2) and r2.shape == (1, 2)
    assert q._ndle._const.shape == () and q._ndle._const == 32.0
    assert np.isclose(q.getValue(), (vals(mv(0, 2)) @ A1 + [1, 2, 3]) @ (vals(mv(2, 4)) @ A2 + [4, 5, 6]))
    assert e1._is_compact and e2._is_compact


def test_product_of_row_and_column(mv):
    e1 = (mv(0, 3) @ np.eye(3)).copy()
    e1._const = e1._const.reshape(1, 3)
    e2 = (mv(3, 6) @ np.eye(3)).copy()
    e2._const = e2._const.reshape(3, 1)
    q = e1 @ e2
    assert q._is_compact and q.shape == (1, 1) and q.getValue().tolist() == [[4 + 10 + 18]]


def test_product_of_compact_expressions_without_compact_result(e, mv):
    f = hp.MLinExpr._from_mvar(mv(4, 10).reshape(3, 2))
    q = e @ f
    assert q.shape == (2,) and not q._is_compact
    assert not e._is_compact and not f._is_compact


def test_product_with_full_right_operand(e, mv):
    f = mv(4, 7) @ np.eye(3)
    f._convert_to_full()
    q = e @ f
    assert not q._is_compact and not e._is_compact and np.isclose(q.getValue(), e_values(mv) @ [5, 6, 7])


def test_product_of_constants_and_self(mv):
    c1 = hp.MLinExpr._from_compact_affine_expr(b=np.array([1.0, 2.0]))
    e2 = mv(0, 2) @ np.eye(2)
    q = c1 @ e2
    assert q._quadparts == [] and len(q._ndle._matmulparts) == 1 and q.getValue() == 5.0
    both = c1 @ hp.MLinExpr._from_compact_affine_expr(b=np.array([3.0, 4.0]))
    assert both._quadparts == [] and both._ndle._matmulparts == [] and both.getValue() == 11.0
    sq = e2 @ e2
    (x, Q, y), = sq._quadparts
    assert x is y and sq.getValue() == 1.0 + 4.0


def test_product_of_compact_expressions_errors(e, mv):
    empty = (mv(0, 3) @ np.ones((3, 3))).copy()
    empty._const = np.zeros((3, 0))
    empty._matmulparts = []
    q = e @ empty
    assert q.shape == (0,) and q._quadparts == [] and q._ndle._matmulparts == []
    other = mv(0, 4) @ np.ones((4, 4))
    with pytest.raises(ValueError, match="Mismatching inner dimensions 3 vs. 4"):
        e @ other
    assert e._is_compact and other._is_compact


# ---------------------------------------------------------------- compact additions


def test_compact_sum_of_compact_expressions(e, mv):
    f = mv(4, 7) @ np.eye(3)
    s = e + f
    assert s._is_compact and np.allclose(s.getValue(), e_values(mv) + [5, 6, 7])
    col = (mv(0, 3) @ np.eye(3)).copy()
    col._const = col._const.reshape(3, 1)
    row = (mv(3, 7) @ np.eye(4)).copy()
    row._const = row._const.reshape(1, 4)
    outer = col + row
    assert outer.shape == (3, 4) and not outer._is_compact
    assert col._is_compact and row._is_compact
    assert np.allclose(outer.getValue(), np.add.outer([1, 2, 3], [4, 5, 6, 7]))


def test_compact_plus_full(e, mv):
    f = mv(4, 7) @ np.eye(3)
    f._convert_to_full()
    s = e + f
    assert not s._is_compact and e._is_compact and np.allclose(s.getValue(), e_values(mv) + [5, 6, 7])
    assert np.allclose(f.getValue(), [5, 6, 7])
    wide = e + hp.MLinExpr._from_mvar(mv(4, 10).reshape(2, 3), force_full=True)
    assert wide.shape == (2, 3) and np.allclose(wide.getValue(), e_values(mv) + [[5, 6, 7], [8, 9, 10]])
    with pytest.raises(ValueError):
        e + (mv(0, 4) @ np.eye(4))


def test_add_variable_in_place(e, xs, mv):
    e += mv(4, 7) @ np.eye(3)
    same = e
    e += xs[9]
    assert e is same and len(e._matmulparts) == 3
    A, x = e._matmulparts[-1]
    assert A.toarray().tolist() == [[1.0], [1.0], [1.0]] and x._vararr.tolist() == [xs[9]]
    assert np.allclose(e.getValue(), e_values(mv) + [5, 6, 7] + 10)
    z = hp.MLinExpr._from_compact_affine_expr(b=np.array(0.0))
    z += xs[0]
    assert z._matmulparts[0][0].shape == (1, 1)


def test_add_linear_expression_in_place(e, xs, mv):
    e += 2 * xs[4] + 3 * xs[5] + 5
    A, x = e._matmulparts[-1]
    assert A.toarray().tolist() == [[2.0, 3.0]] * 3 and [v.VarName for v in x._vararr] == ["x4", "x5"]
    assert np.allclose(e._const, [5.0, 15.0, 25.0])
    n = len(e._matmulparts)
    e += hp.LinExpr(4.0)
    assert len(e._matmulparts) == n and np.allclose(e._const, [9.0, 19.0, 29.0])
    e += hp.LinExpr([1.0, 1.0], [xs[0], xs[0]])
    A, x = e._matmulparts[-1]
    assert A.toarray().tolist() == [[1.0, 1.0]] * 3 and [v.VarName for v in x._vararr] == ["x0", "x0"]


def test_add_in_place_to_an_empty_expression(xs):
    z = hp.MLinExpr._from_compact_affine_expr(b=np.zeros(0))
    z += xs[0]
    z += 2 * xs[1]
    assert z._matmulparts == [] and z.shape == (0,)


def test_add_chained_linear_expression(e, xs, mv):
    chained = sum((xs[i % 10] for i in range(500)), hp.LinExpr())
    value = chained.getValue()
    e += chained
    assert np.allclose(e.getValue(), e_values(mv) + value) and chained.getValue() == value


# ---------------------------------------------------------------- matrix variables times constants


SPARSE = sp.csr_matrix(([2.0, -1.0, 4.0], ([0, 2, 1], [0, 0, 1])), shape=(3, 2))


def test_variables_times_sparse_matrix(mv):
    r = mv(0, 3) @ SPARSE
    assert r._is_compact and r.shape == (2,) and r.getValue().tolist() == [2 - 3, 8]


def test_variables_times_sparse_matrix_full_form(mv, keep_full):
    r = mv(0, 3) @ SPARSE
    assert not r._is_compact and r.shape == (2,)
    assert [terms(le) for le in r._learr] == [[("x0", 2.0), ("x2", -1.0)], [("x1", 4.0)]]


def test_two_dimensional_variables_times_sparse_matrix(mv):
    X = mv(0, 6).reshape(2, 3)
    r = X @ SPARSE
    assert r.shape == (2, 2) and not r._is_compact
    assert terms(r._learr[1, 0]) == [("x3", 2.0), ("x5", -1.0)]
    assert np.allclose(r.getValue(), vals(X) @ SPARSE.toarray())


def test_sparse_storage_order_becomes_term_order(mv, keep_full):
    unsorted = sp.csc_matrix((np.array([1.0, 2.0, 0.0]), np.array([2, 0, 1]), np.array([0, 3])),
                             shape=(3, 1))
    r = mv(0, 3) @ unsorted
    assert terms(r._learr[0]) == [("x0", 2.0), ("x1", 0.0), ("x2", 1.0)]
    assert unsorted.indices.tolist() == [2, 0, 1]
    twice = sp.csc_matrix((np.array([1.0, 2.0]), np.array([1, 1]), np.array([0, 2, 2])),
                          shape=(3, 2))
    r = mv(0, 3) @ twice
    assert terms(r._learr[0]) == [("x1", 1.0), ("x1", 2.0)] and terms(r._learr[1]) == []


def test_sparse_matrix_times_variables_keeps_row_order(mv, keep_full):
    A = sp.csr_matrix((np.array([1.0, 2.0]), np.array([2, 0]), np.array([0, 2])), shape=(1, 3))
    r = A @ mv(0, 3)
    assert terms(r._learr[0]) == [("x2", 1.0), ("x0", 2.0)]


def test_wide_index_arrays_are_read_unnarrowed(mv, keep_full):
    A = sp.csc_matrix(SPARSE)
    A.indices = A.indices.astype(np.int64)
    A.indptr = A.indptr.astype(np.int64)
    r = mv(0, 3) @ A
    assert [terms(le) for le in r._learr] == [[("x0", 2.0), ("x2", -1.0)], [("x1", 4.0)]]


def test_stored_indices_are_checked_before_use(mv, keep_full):
    A = sp.csc_matrix(SPARSE)
    A.indices = A.indices.astype(np.int64)
    A.indices[0] = 2**40
    with pytest.raises(ValueError, match="out of range"):
        mv(0, 3) @ A


@pytest.mark.parametrize("xshape, ashape, rshape", [
    pytest.param((0,), (0, 4), (4,), id="inner-0"),
    pytest.param((2, 0), (0, 3), (2, 3), id="inner-0-2d"),
    pytest.param((0, 3), (3, 2), (0, 2), id="rows-0"),
])
def test_empty_variable_products_are_zeros(mv, xshape, ashape, rshape):
    X = mv(0, 6)[: int(np.prod(xshape))].reshape(xshape)
    r = X @ sp.csr_matrix(np.ones(ashape))
    assert r.shape == rshape and np.all(r.getValue() == 0.0)


def test_variable_product_refusals(mv, xs, keep_full):
    with pytest.raises(ValueError, match="Cannot construct MLinExpr from"):
        hp.MLinExpr._from_matmul_left(x=xs[0], A=np.ones((1, 1)))
    with pytest.raises(ValueError, match=r"Cannot construct MLinExpr from \[1, 2\]"):
        hp.MLinExpr._from_matmul_left(x=mv(0, 2), A=[1, 2])
    with pytest.raises(ValueError, match=r"Right operand has not enough dimensions \(0\)"):
        hp.MLinExpr._from_matmul_left(x=mv(0, 2), A=np.float64(1.0))
    with pytest.raises(ValueError, match="Mismatching inner dimensions 3 vs. 4"):
        mv(0, 6).reshape(2, 3) @ np.ones((4, 5))
    with pytest.raises(hp.HalvexError, match="Coefficient is Nan or Inf"):
        mv(0, 3) @ sp.csr_matrix([[np.nan], [0.0], [1.0]])


# ---------------------------------------------------------------- in-place scaling


@pytest.fixture
def f(mv):
    """Full (2, 2): element (i, j) is x_{2i+j} + 1."""
    expr = hp.MLinExpr._from_mvar(mv(0, 4).reshape(2, 2), force_full=True) + 1.0
    assert not expr._is_compact
    return expr


def test_full_scaling_in_place(f):
    elements = list(f._learr.flat)
    same = f
    f *= 0.0
    assert f is same and list(f._learr.flat) == elements
    assert all(le.size() == 1 and le.getCoeff(0) == 0.0 and le.getConstant() == 0.0
               for le in elements)


@pytest.mark.parametrize("shape", [(2, 2), (0, 3)])
def test_full_scaling_refuses_nan_unchanged(mv, shape):
    f = hp.MLinExpr._from_mvar(mv(0, int(np.prod(shape))).reshape(shape), force_full=True)
    before = f.getValue().tolist()
    if f.size:
        with pytest.raises(hp.HalvexError, match="Multiplier is Nan or Inf"):
            f *= float("nan")
    else:
        f *= float("nan")
    assert f.getValue().tolist() == before


def test_full_scalar_addition(f):
    before = f.getValue()
    for neutral in (0, 0.0, False):
        f += neutral
    assert np.array_equal(f.getValue(), before)
    elements = list(f._learr.flat)
    f += 2.5
    assert list(f._learr.flat) == elements and np.allclose(f.getValue(), before + 2.5)
    assert all(le.size() == 1 for le in elements)
    f += float("inf")
    assert np.all(np.isinf(f.getValue()))


def test_scaling_joins_chained_elements(mv, xs):
    f = hp.MLinExpr._from_mvar(mv(0, 1), force_full=True)
    f[0] = sum((xs[i % 5] for i in range(300)), hp.LinExpr())
    value = f.getValue()
    f *= 2.0
    assert np.allclose(f.getValue(), 2 * value)


@pytest.mark.parametrize("factor", [
    pytest.param(np.float64(3.0), id="numpy-number"),
    pytest.param(np.array(3.0), id="0-d-array"),
])
def test_full_scaling_by_numpy_values(f, factor):
    before = f.getValue()
    f *= factor
    assert np.allclose(f.getValue(), 3 * before)


def test_scaling_by_numeric_text(e, f, mv):
    e *= "2"
    assert np.allclose(e.getValue(), 2 * e_values(mv))
    before = f.getValue().tolist()
    with pytest.raises(TypeError):
        f *= "2"
    assert f.getValue().tolist() == before


def test_scaling_by_variables_builds_a_product(e, mv):
    old = e
    e *= mv(4, 7)
    assert type(e) is hp.MQuadExpr and type(old) is hp.MLinExpr
    assert np.allclose(e.getValue(), e_values(mv) * [5, 6, 7])


# ---------------------------------------------------------------- full-form products


def full_expr(mv, shape):
    return hp.MLinExpr._from_mvar(mv(0, int(np.prod(shape))).reshape(shape), force_full=True)


@pytest.mark.parametrize("left, right, warns, outcome", [
    pytest.param((26,), (26,), True, (), id="26"),
    pytest.param((25, 1), (1, 3), False, (25, 3), id="25"),
    pytest.param((30,), (3, 4), True, ValueError, id="warn-then-mismatch"),
    pytest.param((30, 0), (0, 2), True, (30, 2), id="empty-full"),
    pytest.param((1, 0), (0, 5), False, (1, 5), id="empty-compact"),
    pytest.param((), (), False, ValueError, id="0-d"),
])
def test_full_products_with_constants_warn_for_large_operands(mv, left, right, warns, outcome):
    ex = full_expr(mv, left) if left != (1, 0) and left != (30, 0) else None
    if ex is None:
        ex = hp.MLinExpr._zeros_full(left)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if outcome is ValueError:
            with pytest.raises(ValueError):
                ex @ np.ones(right)
        else:
            r = ex @ np.ones(right)
            assert r.shape == outcome
            if left == (1, 0):
                assert r._is_compact
            elif left == (30, 0):
                assert not r._is_compact
    chained = [w for w in caught if CHAINED in str(w.message)]
    assert len(chained) == (1 if warns else 0)
    assert all(w.category is RuntimeWarning for w in chained)


def test_full_product_merges_terms_and_drops_zeros(mv, xs):
    ex = hp.MLinExpr._from_mvar(mv(0, 1), force_full=True)
    ex[0] = xs[0] + xs[0]
    r = ex @ np.array([[2.0]])
    assert terms(r._learr[0]) == [("x0", 4.0)]
    r = full_expr(mv, (2,)) @ np.array([[1.0, 0.0], [0.0, 0.0]])
    assert terms(r._learr[1]) == []
    dense = full_expr(mv, (3,)) @ SPARSE.toarray()
    sparse = full_expr(mv, (3,)) @ SPARSE
    assert [terms(a) for a in dense._learr] == [terms(b) for b in sparse._learr]


def test_full_products_with_variables(mv, xs):
    ex = hp.MLinExpr._from_mvar(mv(0, 1), force_full=True)
    ex[0] = hp.LinExpr(3.0)
    q = ex @ mv(5, 6)
    assert type(q) is hp.MQuadExpr and q._qearr[()].size() == 0
    assert terms(q._ndle._learr[()]) == [("x5", 3.0)]
    full = full_expr(mv, (2, 3))
    q = full @ mv(10, 16).reshape(3, 2)
    assert q.shape == (2, 2) and np.allclose(q.getValue(), vals(mv(0, 6)).reshape(2, 3) @ vals(mv(10, 16)).reshape(3, 2))
    r = full._rmatmul_full_mvar(mv(10, 12))
    assert r.shape == (3,) and np.allclose(r.getValue(), vals(mv(10, 12)) @ vals(mv(0, 6)).reshape(2, 3))


def test_element_wise_products_with_variables(mv, xs):
    x0 = hp.MLinExpr._from_mvar(mv(0, 1).reshape(()), force_full=True)
    x0[()] = xs[0] + xs[0]
    q = x0._mul_full_mlinexpr_mvar(mv(1, 2).reshape(()))
    assert q.shape == () and quad_terms(q._qearr[()]) == [("x0", "x1", 1.0), ("x0", "x1", 1.0)]
    one = hp.MLinExpr._from_mvar(mv(0, 1), force_full=True)
    one[0] = xs[0] + xs[0]
    q = one._mul_full_mlinexpr_mvar(mv(1, 2))
    assert quad_terms(q._qearr[0]) == [("x0", "x1", 2.0)]
    const = hp.MLinExpr._from_mvar(mv(0, 1).reshape(()), force_full=True)
    const[()] = hp.LinExpr(2.0)
    q = const._mul_full_mlinexpr_mvar(mv(1, 2).reshape(()))
    assert q._qearr[()].size() == 0 and q.getValue() == 4.0
    compact = mv(2, 5) @ np.eye(3)
    q = full_expr(mv, (3,))._mul_full_mlinexpr_mvar(compact)
    assert compact._is_compact and np.allclose(q.getValue(), [3.0, 8.0, 15.0])


def test_element_wise_products_with_arrays(mv):
    ex = full_expr(mv, (3,))
    r = ex._mul_ndarray_numpy(np.arange(6).reshape(2, 3))
    assert r.shape == (2, 3) and len({id(le) for le in r._learr.flat}) == 6
    r._learr[0, 1].addConstant(100.0)
    assert np.allclose(r.getValue(), np.arange(6).reshape(2, 3) * [1, 2, 3] + [[0, 100, 0], [0, 0, 0]])
    assert ex.getValue().tolist() == [1.0, 2.0, 3.0]
    with pytest.raises(hp.HalvexError, match="Multiplier is Nan or Inf"):
        ex._mul_ndarray_numpy(np.array([1.0, np.nan, 1.0]))
    with pytest.raises(TypeError):
        ex._mul_ndarray_numpy(np.array([1j, 1, 1]))
