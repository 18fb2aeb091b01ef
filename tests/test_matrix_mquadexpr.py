"""MQuadExpr: the two forms, quadratic parts, copies, conversion, the
alternative constructors, element access, the operators and the matrix
products with constant matrices.

Variables x0..x5 are fixed at 1..6 and solved once, so every expression can
be checked by value (getValue) as well as by its stored terms."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp

from matrix_kit import fixed_vars, quiet_m  # noqa: F401 (fixture)

INVALID_ARGUMENT = 10003

VALUES = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


@pytest.fixture
def xs(m):
    """x0..x5, fixed at 1..6 and solved."""
    return fixed_vars(m, VALUES, solve=True)


@pytest.fixture
def x(xs):
    return hp.MVar.fromlist(xs[:3])


@pytest.fixture
def y(xs):
    return hp.MVar.fromlist(xs[3:])


def value(v):
    return VALUES[int(v.VarName[1:])]


def quad_terms(qe):
    """{(name1, name2): coefficient} of a QuadExpr's quadratic terms, summed."""
    out = {}
    for i in range(qe.size()):
        key = (qe.getVar1(i).VarName, qe.getVar2(i).VarName)
        out[key] = out.get(key, 0.0) + qe.getCoeff(i)
    return out


@pytest.fixture
def compact(x, y):
    """A compact (1,) expression: 2 x0*x3 + 3 x1 + 1 (value 2*1*4 + 6 + 1 = 15)."""
    q = hp.MQuadExpr._from_mvar_times_mvar(x[:1], y[:1])
    q *= 2.0
    q += 3.0 * x[1:2] + 1.0
    assert q._is_compact and q.shape == (1,)
    return q


@pytest.fixture
def full(x, y):
    """A full-form (2, 2) expression: element (i, j) is x[i] * y[j] + 10 i + j."""
    q = hp.MQuadExpr._from_mvar_times_mvar(x[:2].reshape(2, 1), y[:2].reshape(1, 2))
    q += np.array([[0.0, 1.0], [10.0, 11.0]])
    assert not q._is_compact
    return q


def expected_full(i, j):
    return VALUES[i] * VALUES[3 + j] + 10 * i + j


# ---------------------------------------------------------------- representation


@pytest.mark.parametrize("shape, compact", [
    pytest.param((), True, id="0-d"),
    pytest.param(1, True, id="int-1"),
    pytest.param((1, 1), True, id="1x1"),
    pytest.param((0,), True, id="empty"),
    pytest.param((1, 0), True, id="1x0"),
    pytest.param(3, False, id="int-3"),
    pytest.param((2, 1), False, id="2x1"),
    pytest.param((0, 2), False, id="0x2"),
    pytest.param((1, 1, 1), False, id="3-d"),
])
def test_zeros_form_follows_shape(shape, compact):
    z = hp.MQuadExpr.zeros(shape)
    expected = (shape,) if isinstance(shape, int) else shape
    assert (z._is_compact, z.shape, z.size) == (compact, expected, int(np.prod(expected)))
    assert hp.MQuadExpr._allows_compact(expected) is compact
    if compact:
        assert z._quadparts == []
    assert np.all(z.getValue() == 0.0)


def test_constructor_checks_parts(x, y):
    ndle = hp.MLinExpr.zeros(())
    good = sp.coo_matrix(np.ones((3, 3)))
    hp.MQuadExpr(quadparts=[(x, good, y)], ndle=ndle)
    int_data = sp.coo_matrix(np.ones((3, 3), dtype=np.int64))
    for part in [(x, int_data, y), (x.reshape(3, 1), good, y), (x, good.tocsr(), y)]:
        with pytest.raises(AssertionError):
            hp.MQuadExpr(quadparts=[part], ndle=ndle)
    with pytest.raises(AssertionError):
        hp.MQuadExpr(quadparts=[(x, good, y)], ndle=hp.MLinExpr.zeros((1, 0)))
    with pytest.raises(AssertionError):
        hp.MQuadExpr(qearr=np.empty(3, dtype=object), quadparts=[], ndle=hp.MLinExpr.zeros(3))


def test_constructor_checks_are_assertions():
    """Run with assertions disabled, the constructor checks nothing and the
    full form wins."""
    code = textwrap.dedent("""
        import numpy as np, halvexpy as hp
        q = hp.MQuadExpr(qearr=np.empty(3, dtype=object), quadparts=[], ndle=hp.MLinExpr.zeros(3))
        assert q._quadparts is None
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_constructor_keeps_the_list(x, y):
    parts = []
    q = hp.MQuadExpr(quadparts=parts, ndle=hp.MLinExpr.zeros(()))
    parts.append((x, sp.coo_matrix(np.eye(3)), y))
    assert q.getValue() == pytest.approx(1 * 4 + 2 * 5 + 3 * 6)


def test_instances_are_unhashable(compact):
    with pytest.raises(TypeError):
        hash(compact)


# ---------------------------------------------------------------- quadratic parts


def test_parts_merge_into_a_block_diagonal(xs):
    q = hp.MQuadExpr.zeros(())
    x1, y1 = hp.MVar.fromlist(xs[:2]), hp.MVar.fromlist(xs[2:5])
    x2, y2 = hp.MVar.fromlist(xs[5:]), hp.MVar.fromlist(xs[:2])
    q._add_quadpart(x1, np.arange(6).reshape(2, 3), y1)
    q._add_quadpart(x2, np.array([[7, 0]]), y2)
    before = q.getValue()
    x, Q, y = q._extract_xQy()
    assert len(q._quadparts) == 1 and q._quadparts[0] == (x, Q, y)
    assert isinstance(Q, sp.coo_matrix) and Q.dtype == np.float64
    assert x.shape == (3,) and y.shape == (5,)
    dense = Q.toarray()
    assert np.array_equal(dense[:2, :3], np.arange(6).reshape(2, 3))
    assert np.array_equal(dense[2, 3:], [7, 0]) and not dense[:2, 3:].any() and not dense[2, :3].any()
    assert q.getValue() == before
    assert q._extract_xQy() is q._quadparts[0]


def test_no_parts_extract_nothing():
    q = hp.MQuadExpr.zeros(())
    assert q._extract_xQy() == (None, None, None) and q._quadparts == []
    assert q._extract_quadexpr().size() == 0


def test_scaling_the_extracted_matrix_scales_the_expression(x, y):
    q = hp.MQuadExpr._from_quadfun(x, np.eye(3), y)
    q._extract_xQy()[1].data *= 2
    assert q.getValue() == pytest.approx(2 * (4 + 10 + 18))


# ---------------------------------------------------------------- copies and clearing


def test_copy_of_compact_merges_and_is_independent(xs, x, y):
    q = hp.MQuadExpr.zeros(())
    for k in range(3):
        q._add_quadpart(x, np.eye(3) * (k + 1), y)
    c = q.copy()
    assert len(q._quadparts) == len(c._quadparts) == 1
    assert c.getValue() == q.getValue() == pytest.approx(6 * 32)
    assert c._quadparts[0][0] is not q._quadparts[0][0]
    assert c._quadparts[0][1].data is not q._quadparts[0][1].data
    c += 2.0
    c._quadparts[0][1].data *= 0
    assert q.getValue() == pytest.approx(6 * 32)


def test_copy_of_full_holds_new_elements(full):
    c = full.copy()
    assert not c._is_compact
    assert all(a is not b for a, b in zip(c._qearr.flat, full._qearr.flat))
    c += 2.0
    c._qearr[0, 0].clear()
    assert full.getValue()[0, 0] == expected_full(0, 0)
    assert +full is not full and (+full).getValue().tolist() == full.getValue().tolist()


def test_clear_keeps_form_shape_and_objects(compact, full):
    compact.clear()
    assert compact._is_compact and compact.shape == (1,) and compact._quadparts == []
    assert compact.getValue().tolist() == [0.0]
    elements = list(full._qearr.flat)
    full.clear()
    assert list(full._qearr.flat) == elements and all(e.size() == 0 for e in elements)
    assert full.getValue().tolist() == [[0.0, 0.0], [0.0, 0.0]]


def test_clear_quad_array_of_a_view(full):
    hp.MQuadExpr._clear_quad_array(full._qearr[:, 1])
    assert [e.size() for e in full._qearr.flat] == [1, 0, 1, 0]


# ---------------------------------------------------------------- conversion and constructors


def test_to_full_keeps_repeated_entries(xs):
    v, w = hp.MVar.fromlist(xs[:1]), hp.MVar.fromlist(xs[1:2])
    q = hp.MQuadExpr.zeros((1, 1))
    q._add_quadpart(v, np.array([[1.0]]), w)
    q._add_quadpart(v, np.array([[2.0]]), w)
    f = q._to_full()
    assert q._is_compact and len(q._quadparts) == 1
    element = f._qearr[0, 0]
    assert element.size() == 2 and quad_terms(element) == {("x0", "x1"): 3.0}
    assert f._ndle is not q._ndle


def test_convert_to_full_in_place(compact):
    ndle = compact._ndle
    compact._convert_to_full()
    assert not compact._is_compact and compact._quadparts is None
    assert compact._ndle is not ndle and compact.getValue().tolist() == [15.0]
    qearr = compact._qearr
    compact._convert_to_full()
    assert compact._qearr is qearr


@pytest.mark.parametrize("left, right, shape, compact", [
    pytest.param((3, 1), (1, 3), (3, 3), False, id="outer"),
    pytest.param((), (1, 1), (1, 1), True, id="scalar-1x1"),
    pytest.param((0,), (1,), (0,), True, id="empty"),
    pytest.param((3,), (3,), (3,), False, id="vector"),
])
def test_product_of_matrix_variables(xs, left, right, shape, compact):
    a = hp.MVar.fromlist(xs[:3])[: int(np.prod(left))].reshape(left)
    b = hp.MVar.fromlist(xs[3:])[: int(np.prod(right))].reshape(right)
    q = hp.MQuadExpr._from_mvar_times_mvar(a, b)
    assert (q.shape, q._is_compact) == (shape, compact)
    values = np.vectorize(value, otypes=[float])
    assert np.allclose(q.getValue(), values(a._vararr) * values(b._vararr))
    if not compact:
        assert all(e.size() == 1 for e in q._qearr.flat)
        assert len({id(e) for e in q._qearr.flat}) == q.size
    elif q.size:
        (pa, Q, pb), = q._quadparts
        assert Q.toarray().tolist() == [[1.0]] and pa.shape == pb.shape == (1,)


def test_product_of_matrix_variables_forced_full_or_refused(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[:1].reshape(1, 1), force_full=True)
    assert not q._is_compact and q.shape == (1, 1)
    with pytest.raises(ValueError):
        hp.MQuadExpr._from_mvar_times_mvar(x[:2], y)


def test_from_quad_expr_copies(xs):
    qe = 2 * xs[0] * xs[1] + 3 * xs[2] + 4
    q = hp.MQuadExpr._from_quad_expr(qe)
    assert q.shape == () and not q._is_compact
    assert quad_terms(q._qearr[()]) == {("x0", "x1"): 2.0} and q._qearr[()].getLinExpr().size() == 0
    q *= 2.0
    assert qe.getValue() == pytest.approx(2 * 1 * 2 + 9 + 4)
    assert q.getValue() == pytest.approx(2 * qe.getValue())


def test_from_mlinexpr(x):
    lin = x._toexpr() + 1.0
    q = hp.MQuadExpr._from_mlinexpr(lin)
    assert q._is_compact is False and q.getValue().tolist() == [2.0, 3.0, 4.0]
    single = hp.MQuadExpr._from_mlinexpr(x[:1]._toexpr())
    assert single._is_compact and single._quadparts == []


# ---------------------------------------------------------------- quadratic function


@pytest.mark.parametrize("xshape, qshape, yshape, shape, compact", [
    pytest.param((3,), (3, 3), (3,), (), True, id="vectors"),
    pytest.param((1, 3), (3, 3), (3, 1), (1, 1), True, id="row-column"),
    pytest.param((3, 1), (1, 1), (1, 3), (3, 3), False, id="outer"),
])
def test_quadratic_function(xs, xshape, qshape, yshape, shape, compact):
    n = int(np.prod(qshape))
    Q = np.arange(1.0, n + 1).reshape(qshape)
    xv = hp.MVar.fromlist(xs[:3]).reshape(xshape)
    yv = hp.MVar.fromlist(xs[3:]).reshape(yshape)
    q = hp.MQuadExpr._from_quadfun(xv, Q, yv, d=5.0)
    assert (q.shape, q._is_compact) == (shape, compact)
    X, Y = np.vectorize(value)(xv._vararr), np.vectorize(value)(yv._vararr)
    assert np.allclose(q.getValue(), X @ Q @ Y + 5.0)
    if compact:
        Q[0, 0] = 100.0
        assert np.allclose(q.getValue(), X @ np.arange(1.0, n + 1).reshape(qshape) @ Y + 5.0)


def test_quadratic_function_with_linear_term_widens(x, y, xs):
    z = hp.MVar.fromlist(xs[:5])
    q = hp.MQuadExpr._from_quadfun(x, sp.csr_matrix(np.eye(3)), y, c=np.ones((4, 5)), z=z)
    assert q.shape == (4,) and not q._is_compact
    assert len({id(e) for e in q._qearr.flat}) == 4
    assert np.allclose(q.getValue(), 32.0 + 15.0)


@pytest.mark.parametrize("qshape, xdims, message", [
    pytest.param((3, 4), 1, "Mismatching inner dimensions 4 vs. 3", id="inner"),
    pytest.param((3, 3), 3, "Left operand has too many dimensions (3)", id="3-d"),
])
def test_quadratic_function_shape_errors(x, y, qshape, xdims, message):
    xv = x.reshape((1,) * (xdims - 1) + (3,))
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        hp.MQuadExpr._from_quadfun(xv, np.ones(qshape), y)


def test_quadratic_function_without_elements(xs):
    xv = hp.MVar.fromlist(xs[:3]).reshape(1, 3)[:0]
    q = hp.MQuadExpr._from_quadfun(xv, np.eye(3), hp.MVar.fromlist(xs[3:]))
    assert q.shape == (0,) and q._is_compact and q._quadparts == []


# ---------------------------------------------------------------- element access


def test_single_element_shares_its_object(full, xs):
    e = full[0, 1]
    assert e.shape == () and e._qearr[()] is full._qearr[0, 1]
    e._qearr[()].add(xs[5] * xs[5])
    assert full.getValue()[0, 1] == expected_full(0, 1) + 36.0


@pytest.mark.parametrize("key", [
    pytest.param([0, 1], id="list"),
    pytest.param(np.array([[True, False], [False, True]]), id="mask"),
    pytest.param((slice(None), [0, 1]), id="slice-and-list"),
])
def test_advanced_selection_is_an_independent_copy(full, key):
    sel = full[key]
    assert not any(a is b for a in sel._qearr.flat for b in full._qearr.flat)
    sel += 100.0
    for e in sel._qearr.flat:
        e.clear()
    assert full.getValue().tolist() == [[expected_full(i, j) for j in range(2)] for i in range(2)]


def test_basic_selection_is_a_view(full):
    row = full[0]
    assert row.shape == (2,) and row._qearr[1] is full._qearr[0, 1]


def test_item(compact, full):
    qe = compact.item()
    assert compact._is_compact and qe.getValue() == 15.0
    qe.add(qe)
    assert compact.getValue().tolist() == [15.0]
    with pytest.raises(ValueError):
        full.item()
    compact[0]
    assert not compact._is_compact


def test_assign_linear_value_clears_quadratic_terms(full, xs):
    full[0, 0] = xs[5]
    assert full._qearr[0, 0].size() == 0
    assert full.getValue().tolist() == [[6.0, expected_full(0, 1)],
                                        [expected_full(1, 0), expected_full(1, 1)]]


def test_refused_linear_assignment_changes_nothing(full):
    """The value is checked before the selected elements lose their
    quadratic terms."""
    before = full.getValue().tolist()
    with pytest.raises(ValueError):
        full[0] = np.ones(3)
    with pytest.raises(ValueError):
        full[0, 0] = "not a value"
    with pytest.raises(ValueError):
        full[0:0] = 1.0
    assert full.getValue().tolist() == before
    assert [e.size() for e in full._qearr.flat] == [1, 1, 1, 1]


def test_assign_quadratic_values(full, x, y):
    elements = list(full._qearr.flat)
    full[:] = full[:]
    assert list(full._qearr.flat) == elements
    q = hp.MQuadExpr._from_mvar_times_mvar(x[2], y[2]) + 1.0
    assert q._is_compact
    full[1, 1] = q
    assert q._is_compact and full.getValue()[1, 1] == 19.0
    full[...] = q
    assert full.getValue().tolist() == [[19.0, 19.0], [19.0, 19.0]]
    assert len({id(e) for e in full._qearr.flat}) == 4


def test_assign_shifts_overlapping_selection(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x, y)
    before = q.getValue().tolist()
    q[1:] = q[:-1]
    assert q.getValue().tolist() == [before[0], before[0], before[1]]
    with pytest.raises(ValueError):
        q[:2] = hp.MQuadExpr._from_mvar_times_mvar(x, y)


def test_flatten_joins_chained_elements(xs, x, y):
    big = sum((xs[i % 6] * xs[(i + 1) % 6] for i in range(250)), hp.QuadExpr())
    q = hp.MQuadExpr._from_mvar_times_mvar(x[:1], y[:1], force_full=True)
    q[0] = big + 0.0
    v = q.getValue()
    q._flatten()
    assert q.getValue().tolist() == v.tolist()


def test_printed_form(compact, full):
    assert repr(full).startswith("<MQuadExpr (2, 2)>\narray([[ ")
    assert repr(full).endswith("]])")
    text = repr(compact)
    assert text.startswith("<MQuadExpr (1,)  >\narray([ ") and "dtype" not in text
    assert repr(hp.MQuadExpr.zeros((0,))) == "<MQuadExpr (0,) >\narray([])"


# ---------------------------------------------------------------- addition and subtraction


def test_add_number_and_reflected(compact):
    for r in (compact + 2.5, 2.5 + compact):
        assert r._is_compact and r.getValue().tolist() == [17.5]
    assert (5 - compact).getValue().tolist() == [-10.0]
    assert compact.getValue().tolist() == [15.0]


def test_add_arrays_and_matrix_variables(xs, x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[0])
    wide = q + np.zeros((2, 3))
    assert wide.shape == (2, 3) and not wide._is_compact
    assert len({id(e) for e in wide._qearr.flat}) == 6
    assert np.all(wide.getValue() == 4.0)
    with pytest.raises(ValueError):
        q += np.ones(2)
    old = q
    q += x
    assert q is not old and q.shape == (3,) and old.shape == ()
    assert q.getValue().tolist() == [5.0, 6.0, 7.0]
    with pytest.raises(ValueError):
        old -= x


def test_sum_of_two_compact_expressions(x, y):
    a = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[0])
    b = hp.MQuadExpr._from_mvar_times_mvar(x[1], y[1])
    s = a + b
    assert s._is_compact and len(s._quadparts) == 1
    assert s.getValue() == 4.0 + 10.0 and len(a._quadparts) == len(b._quadparts) == 1
    single = a + hp.MQuadExpr.zeros(())
    single._quadparts[0][1].data *= 2
    assert a.getValue() == 4.0


def test_in_place_sum_appends_one_part(x, y):
    a = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[0])
    b = hp.MQuadExpr.zeros(())
    b._add_quadpart(x, np.eye(3), y)
    b._add_quadpart(x, np.eye(3), y)
    a += b
    assert len(a._quadparts) == 2 and len(b._quadparts) == 1
    assert a.getValue() == 4.0 + 64.0
    a += hp.MQuadExpr.zeros(()) + 1.0
    assert len(a._quadparts) == 1 and a.getValue() == 69.0


def test_in_place_sum_of_a_quadexpr_converts(xs, x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[0])
    q += 2 * xs[1] * xs[2] + xs[5] + 1
    assert not q._is_compact and q.getValue() == 4.0 + 12.0 + 7.0
    assert q._qearr[()].getLinExpr().size() == 0


def test_in_place_sum_broadcasts_a_scalar_expression(full, x, y):
    e = hp.MQuadExpr._from_mvar_times_mvar(x[2], y[2])
    full += e
    assert full.getValue().tolist() == [[expected_full(i, j) + 18.0 for j in range(2)]
                                        for i in range(2)]
    assert e._is_compact and e.getValue() == 18.0


def test_in_place_sum_of_an_overlapping_view(x, y):
    """Adding a view of the same expression reads it as it was."""
    q = hp.MQuadExpr._from_mvar_times_mvar(x, y)
    before = q.getValue()
    tail = q[1:]
    tail += q[:-1]
    assert q.getValue().tolist() == [before[0], before[1] + before[0], before[2] + before[1]]


def test_zero_dimensional_full_sum_stays_an_array(xs):
    q = hp.MQuadExpr._from_quad_expr(xs[0] * xs[1])
    r = q + np.array(1.0)
    assert isinstance(r._qearr, np.ndarray) and r._qearr.shape == ()


def test_addition_refuses_none(compact):
    with pytest.raises(TypeError):
        compact += None
    with pytest.raises(TypeError):
        compact - None


# ---------------------------------------------------------------- scaling, negation, division


@pytest.mark.parametrize("factor", [
    pytest.param(2, id="int"),
    pytest.param(np.array([2.0]), id="array-1"),
    pytest.param(np.array(2.0), id="array-0d"),
])
def test_scale_compact_in_place(compact, factor):
    same = compact
    compact *= factor
    assert compact is same and compact._is_compact and len(compact._quadparts) == 1
    assert compact.getValue().tolist() == [30.0]


def test_scale_compact_by_sparse_matrix(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[:1].reshape(1, 1))
    q *= sp.csr_matrix([[3.0]])
    assert q.getValue().tolist() == [[12.0]]
    with pytest.raises(ValueError):
        q *= np.ones((1, 1, 1))


def test_scale_full_by_row(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[:2].reshape(2, 1), y.reshape(1, 3))
    before = q.getValue()
    q *= np.array([1.0, 2.0, 3.0])
    assert np.allclose(q.getValue(), before * [1.0, 2.0, 3.0])


@pytest.mark.parametrize("factor", [
    pytest.param(float("nan"), id="nan"),
    pytest.param(float("inf"), id="inf"),
    pytest.param(np.array([np.nan]), id="nan-array"),
])
@pytest.mark.parametrize("form", ["compact", "full"])
def test_non_finite_scaling_changes_nothing(request, form, factor):
    """A refused multiplier leaves both halves of the expression as they were."""
    q = request.getfixturevalue(form)
    if isinstance(factor, np.ndarray) and form == "full":
        factor = np.full((2, 2), np.nan)
    before = q.getValue().tolist()
    with pytest.raises(hp.HalvexError) as err:
        q *= factor
    assert err.value.errno == INVALID_ARGUMENT
    assert q.getValue().tolist() == before


def test_scaling_refuses_bad_shapes_unchanged(compact, full):
    with pytest.raises(ValueError):
        compact *= np.ones(3)
    with pytest.raises(ValueError):
        full *= np.ones((4, 2, 2))
    assert compact.getValue().tolist() == [15.0]
    assert full.getValue()[1, 1] == expected_full(1, 1)
    product = compact * np.ones(3)
    assert product.shape == (3,) and product.getValue().tolist() == [15.0] * 3
    assert not compact._is_compact


def test_scaling_an_empty_expression():
    z = hp.MQuadExpr.zeros((0,))
    z *= 5
    # As NumPy scales an empty array by an empty one; a wider operand is
    # refused.
    for factor in (np.ones(0), np.ones(1)):
        z *= factor
        assert z.shape == (0,) and z.getValue().shape == (0,)
    z /= np.ones(0)
    assert z.shape == (0,)
    with pytest.raises(ValueError):
        z *= np.ones((2, 0))


def test_division_and_signs(compact):
    assert (compact / 4).getValue().tolist() == [3.75]
    with pytest.raises(ZeroDivisionError, match="float division by zero"):
        compact / 0
    with pytest.raises(TypeError):
        2 / compact
    same = compact
    compact /= np.array([2.0])
    assert compact is same and compact.getValue().tolist() == [7.5]
    assert (-compact).getValue().tolist() == [-7.5] and compact.getValue().tolist() == [7.5]
    assert (2 * compact).getValue().tolist() == (compact * 2).getValue().tolist() == [15.0]
    assert (np.array([2.0]) * compact).getValue().tolist() == [15.0]


def test_zero_dimensional_full_product_stays_an_array(xs):
    q = hp.MQuadExpr._from_quad_expr(xs[0] * xs[1])
    r = q * np.array(3.0)
    assert isinstance(r._qearr, np.ndarray) and r.getValue() == 6.0


# ---------------------------------------------------------------- comparisons


def test_comparisons_build_constraints(compact):
    c = compact <= 5
    assert c._sense == "<" and c._rhs == 0.0 and c._lhs.getValue().tolist() == [10.0]
    r = 5 <= compact
    assert r._sense == ">" and r._lhs.getValue().tolist() == [10.0]
    a = np.array([5.0]) <= compact
    assert a._sense == ">" and a._lhs.getValue().tolist() == [10.0]
    e = compact == compact
    assert e._sense == "=" and e._lhs.getValue().tolist() == [0.0]
    assert compact.getValue().tolist() == [15.0]


def test_comparison_refusals(compact):
    for rhs in (0, compact):
        with pytest.raises(hp.HalvexError, match="Inequality constraints not supported") as err:
            compact != rhs
        assert err.value.errno == 0
    with pytest.raises(TypeError):
        compact == None  # noqa: E711
    with pytest.raises(TypeError):
        compact < 1
    with pytest.raises(hp.HalvexError):
        0 <= compact <= 1


# ---------------------------------------------------------------- matrix products


def test_compact_product_with_a_constant(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[:1].reshape(1, 1)) + 1.0
    r = q @ np.array([[3.0]])
    assert r._is_compact and r.shape == (1, 1) and r.getValue().tolist() == [[15.0]]
    assert q.getValue().tolist() == [[5.0]]
    v = hp.MQuadExpr._from_mvar_times_mvar(x[:1], y[:1])
    assert (v @ np.array([2.0])).shape == ()
    assert (v @ sp.csr_matrix([[2.0]])).getValue().tolist() == [8.0]


def test_constant_on_the_left(x, y):
    v = hp.MQuadExpr._from_mvar_times_mvar(x[:1], y[:1])
    assert (np.array([[2.0]]) @ v).getValue().tolist() == [8.0]
    full = hp.MQuadExpr._from_mvar_times_mvar(x, y)
    assert (np.ones((2, 3)) @ full).getValue().tolist() == [32.0, 32.0]


def test_compact_product_falls_back_to_full(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[:1].reshape(1, 1))
    r = q @ np.arange(4.0).reshape(1, 4)
    assert not q._is_compact and not r._is_compact and r.shape == (1, 4)
    assert r.getValue().tolist() == [[0.0, 4.0, 8.0, 12.0]]


@pytest.mark.parametrize("shape, other, result, compact", [
    pytest.param((1, 0), (0, 1), (1, 1), True, id="compact-inner-0"),
    pytest.param((2, 0), (0, 3), (2, 3), False, id="full-inner-0"),
])
def test_empty_products_give_zeros(shape, other, result, compact):
    r = hp.MQuadExpr.zeros(shape) @ np.ones(other)
    assert (r.shape, r._is_compact) == (result, compact)
    assert np.all(r.getValue() == 0.0)


def test_full_product_merges_terms(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x, y) + 1.0
    r = q @ np.ones((3, 2))
    assert r.shape == (2,)
    assert all(len(quad_terms(e)) == e.size() == 3 for e in r._qearr.flat)
    assert r.getValue().tolist() == [4 + 10 + 18 + 3.0] * 2


def test_product_refusals(x, y, full):
    with pytest.raises(hp.HalvexError):
        full @ np.array([[1.0, np.nan], [0.0, 1.0]])
    with pytest.raises(ValueError, match="Mismatching inner dimensions"):
        full @ np.ones((3, 2))
    with pytest.raises(TypeError):
        full @ x
    compact = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[:1].reshape(1, 1))
    r = compact @ np.array([[np.nan]])
    assert np.isnan(r._quadparts[0][1].data).all()


def test_quadratic_form_of_a_matrix_variable(x):
    Q = np.array([[2.0, 1.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 3.0]])
    c = x @ Q @ x <= 1
    q = c._lhs
    assert type(q) is hp.MQuadExpr and q._is_compact and q.shape == () and c._sense == "<"
    xv, Qv, yv = q._extract_xQy()
    assert isinstance(Qv, sp.coo_matrix) and xv.shape == yv.shape == (3,)
    assert q.getValue() == pytest.approx(np.array(VALUES[:3]) @ Q @ np.array(VALUES[:3]) - 1)


def test_results_without_elements_hold_no_parts(x, y):
    q = hp.MQuadExpr._from_mvar_times_mvar(x[0], y[0])
    for other, shape, compact in [(np.zeros(0), (0,), True), (np.zeros((0, 3)), (0, 3), False)]:
        r = q + other
        assert (r.shape, r._is_compact) == (shape, compact)
        assert r._quadparts in ([], None) and r.getValue().size == 0
    empty = hp.MQuadExpr.zeros((0,))
    empty += q
    assert empty._quadparts == [] and empty.shape == (0,)
    hp.MQuadExpr.zeros((0, 2)).clear()
    # A linear part in full form without elements is cleared as well.
    e = hp.MLinExpr._zeros_full(0) + hp.MQuadExpr.zeros((0,))
    assert not e._ndle._is_compact
    e.clear()
    assert e.shape == (0,) and e.getValue().shape == (0,)


def test_corrupt_part_indices_are_refused(x, y):
    q = hp.MQuadExpr._from_quadfun(x, np.eye(3), y)
    q._quadparts[0][1].row[0] = 7
    with pytest.raises(IndexError):
        q._to_full()


def test_operators_convert_when_not_keeping_compact(compact, monkeypatch):
    monkeypatch.setattr(hp.MQuadExpr, "_keep_compact", 0)
    compact += 1.0
    assert not compact._is_compact and compact.getValue().tolist() == [16.0]
    assert not hp.MQuadExpr.zeros(())._is_compact


@pytest.mark.parametrize("call", [
    pytest.param(lambda x: hp.MQuadExpr._clear_quad_array([1, 2]), id="clear-list"),
    pytest.param(lambda x: hp.MQuadExpr._from_mvar_times_mvar(x, x)._imul_full_ndarray([2.0]),
                 id="imul-list"),
    pytest.param(lambda x: hp.MLinExpr._from_mvar(x, force_full=True)._mul_ndarray_numpy([1.0]),
                 id="mul-list"),
    pytest.param(lambda x: hp.MLinExpr._from_matmul_left_spmatrix(x[0], sp.eye(1)), id="0-d-mvar"),
])
def test_workers_refuse_wrong_arguments(x, call):
    with pytest.raises((TypeError, ValueError, AttributeError)):
        call(x)


def test_matrix_variable_operators_build_quadratic_expressions(x, y):
    assert (x * y).getValue().tolist() == [4.0, 10.0, 18.0]
    assert (x ** 2).getValue().tolist() == [1.0, 4.0, 9.0]
    assert (x[0] * y[0])._is_compact
    assert (x @ y).getValue() == 32.0


@pytest.mark.parametrize("form", ["compact", "full"])
def test_adding_an_expression_to_itself(request, form):
    q = request.getfixturevalue(form)
    before = q.getValue()
    q += q
    assert np.allclose(q.getValue(), 2 * before)
    q -= q
    assert np.all(q.getValue() == 0.0)
