"""MLinExpr: the compact and full forms, construction, conversion, printed
form, element access and assignment, sums, copies, constants and values."""
import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from halvexpy import HVX, MLinExpr, MVar

from matrix_kit import fixed_vars, m  # noqa: F401 (fixture)


@pytest.fixture
def xs(m):
    """Six numbered variables x0..x5, with bounds that fix them at 1..6."""
    return fixed_vars(m, range(1, 7))


@pytest.fixture
def x(xs):
    return MVar.fromlist(xs[:3])


def lin(le):
    """(constant, {name: summed coefficient}) of a LinExpr, zero sums dropped."""
    coeffs = {}
    for i in range(le.size()):
        name = le.getVar(i).VarName
        coeffs[name] = coeffs.get(name, 0.0) + le.getCoeff(i)
    return le.getConstant(), {k: v for k, v in coeffs.items() if v != 0.0}


def terms(le):
    return [(le.getCoeff(i), le.getVar(i).VarName) for i in range(le.size())]


def elems(e):
    """The value of every element in row-major order, without changing e's form."""
    full = e._to_full() if e._is_compact else e
    return [lin(le) for le in full._learr.flat]


def full_of(*les, shape=None):
    arr = np.empty(len(les), dtype=object)
    for i, le in enumerate(les):
        arr[i] = le
    return MLinExpr(arr.reshape(shape) if shape else arr)


# ---------------------------------------------------------------- forms

@pytest.mark.parametrize("shape, compact, size, ndim", [
    pytest.param(3, True, 3, 1, id="int"),
    pytest.param((), True, 1, 0, id="zero-dim"),
    pytest.param((0,), True, 0, 1, id="empty"),
    pytest.param((2, 0), True, 0, 2, id="empty-2d"),
    pytest.param((1, 5), True, 5, 2, id="row"),
    pytest.param((2, 3), False, 6, 2, id="matrix"),
    pytest.param((1, 1, 1), False, 1, 3, id="three-dims"),
])
def test_zeros(shape, compact, size, ndim):
    z = MLinExpr.zeros(shape)
    assert (z._is_compact, z.size, z.ndim) == (compact, size, ndim)
    if compact:
        assert z._matmulparts == [] and z._const.dtype == np.float64
        assert not z._const.any()
    else:
        les = list(z._learr.flat)
        assert len({id(le) for le in les}) == size
        assert all(lin(le) == (0.0, {}) for le in les)


def test_zeros_full_form_only_without_compact_switch(monkeypatch):
    assert not MLinExpr._zeros_full((0, 3))._is_compact
    monkeypatch.setattr(MLinExpr, "_keep_compact", 0)
    assert not MLinExpr.zeros(())._is_compact


@pytest.mark.parametrize("shape, allowed", [
    ((), True), ((5,), True), ((0,), True), ((1, 1), True), ((5, 1), True), ((0, 7), True),
    ([1, 5], True), ((2, 3), False), ((1, 1, 1), False),
])
def test_allows_compact(shape, allowed):
    assert MLinExpr._allows_compact(shape) is allowed


def test_constructor_keeps_what_it_is_given(xs):
    arr = np.array([hp.LinExpr(xs[0]), hp.LinExpr(xs[1])], dtype=object)
    e = MLinExpr(arr)
    arr[0] = hp.LinExpr(xs[2])
    assert elems(e)[0] == (0.0, {"x2": 1.0})
    assert MLinExpr.__array_priority__ == 100 and MLinExpr._keep_compact == 1


@pytest.mark.parametrize("kwargs", [
    pytest.param(lambda a, x: dict(wraponly=np.empty(1, dtype=object), b=np.zeros(1)), id="both"),
    pytest.param(lambda a, x: dict(matmulparts=[(a, x)], b=np.zeros(0)), id="part-on-empty"),
    pytest.param(lambda a, x: dict(matmulparts=[(sp.csr_matrix(a.toarray()[:, :2]), x)],
                                   b=np.zeros(3)), id="columns-differ"),
    pytest.param(lambda a, x: dict(), id="nothing"),
])
def test_constructor_assertions(x, kwargs):
    a = sp.csr_matrix(np.eye(3))
    with pytest.raises(AssertionError):
        MLinExpr(**kwargs(a, x))


@pytest.mark.parametrize("arr", [np.array([1.0, 2.0]), np.array(["a", "b"]), np.zeros(0)])
def test_constructor_wraps_only_arrays_of_expressions(arr):
    with pytest.raises(TypeError, match="expected an object array of expressions"):
        MLinExpr(arr)


def test_constructor_refuses_parts_that_are_not_pairs(x):
    with pytest.raises(ValueError, match="unpack"):
        MLinExpr(matmulparts=[(1, 2, 3)], b=np.zeros(3))


# ---------------------------------------------------------------- compact parts

def test_parts_merge_side_by_side(xs):
    v = MVar.fromlist([xs[0]])
    e = MLinExpr(matmulparts=[(sp.csr_matrix([[1.0]]), v), (sp.csr_matrix([[2.0]]), v)],
                 b=np.zeros(1))
    A, x, b = e._extract_Axb()
    assert A.toarray().tolist() == [[1.0, 2.0]]
    assert [t.VarName for t in x._vararr] == ["x0", "x0"]
    assert b is e._const and len(e._matmulparts) == 1
    assert elems(e) == [(0.0, {"x0": 3.0})]


def test_extract_without_parts_and_with_one_part(x):
    z = MLinExpr.zeros(3)
    assert z._extract_Axb()[:2] == (None, None)
    e = MLinExpr._from_mvar(x)
    (A, xv), = e._matmulparts
    got = e._extract_Axb()
    assert got[0] is A and got[1] is xv


def test_add_part_converts_dense_and_integer_input(x):
    z = MLinExpr.zeros(2)
    z._add_matmul_part(np.array([[0.0, 1.0, 0.0], [2.0, 0.0, 0.0]]), x)
    z._add_matmul_part(sp.csr_matrix(np.array([[1, 0, 0], [0, 0, 3]])), x)
    (a1, _), (a2, _) = z._matmulparts
    assert a1.nnz == 2 and a2.dtype == np.float64
    assert elems(z) == [(0.0, {"x0": 1.0, "x1": 1.0}), (0.0, {"x0": 2.0, "x2": 3.0})]
    with pytest.raises(AssertionError):
        MLinExpr.zeros(0)._add_matmul_part(np.zeros((0, 3)), x)
    with pytest.raises(AssertionError):
        z._add_matmul_part(np.zeros((3, 3)), x)


# ---------------------------------------------------------------- affine products

@pytest.mark.parametrize("build, shape, matrix, const", [
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(), (), None, 0.0, id="nothing"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(b=5), (), None, 5.0, id="constant"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(b=np.ones((2, 3, 4))), (2, 3, 4),
                 None, 1.0, id="constant-3d"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(
        x_left=v, A=np.array([[1, 2], [3, 4], [5, 6]])), (2,), [[1, 3, 5], [2, 4, 6]], 0.0,
        id="left"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(
        A=np.array([[1, 2, 3], [4, 5, 6]]), x_right=v, b=2.5), (2,), [[1, 2, 3], [4, 5, 6]], 2.5,
        id="right-with-b"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(A=np.ones(3), x_right=v), (),
                 [[1, 1, 1]], 0.0, id="one-row"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(
        A=np.array([[2.5]]), x_right=v.reshape(1, 3)), (1, 3), 2.5 * np.eye(3), 0.0,
        id="right-diagonal"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(
        x_left=v.reshape(3, 1), A=np.array([[-1.0]])), (3, 1), -np.eye(3), 0.0,
        id="left-diagonal"),
    pytest.param(lambda v: MLinExpr._from_compact_affine_expr(
        A=np.ones((1, 3)), x_right=v, b=np.ones((1, 1))), (1, 1), [[1, 1, 1]], 1.0,
        id="b-adds-no-extent"),
])
def test_compact_affine_products(x, build, shape, matrix, const):
    e = build(x)
    assert e._is_compact and e.shape == shape
    assert np.all(e._const == const) and e._const.dtype == np.float64
    if matrix is None:
        assert e._matmulparts == []
    else:
        (A, v), = e._matmulparts
        assert isinstance(A, sp.csr_matrix) and A.toarray().tolist() == np.asarray(matrix).tolist()
        assert v.ndim == 1 and v.size == A.shape[1]


@pytest.mark.parametrize("kwargs, text", [
    pytest.param(lambda v: dict(A=np.eye(3)), "Matmul expression has no variables", id="no-vars"),
    pytest.param(lambda v: dict(x_left=v, x_right=v), "Matmul expression has too many variables",
                 id="two-vars"),
    pytest.param(lambda v: dict(A=np.ones((3, 3)), x_right=v, b=np.ones((2, 3))),
                 r"Compact state cannot have shape \(2, 3\)", id="b-broadens"),
    pytest.param(lambda v: dict(A=np.ones((3, 2)), x_right=v), "Mismatching inner dimensions 2 vs. 3",
                 id="mismatch"),
    pytest.param(lambda v: dict(A=np.ones((1, 2)), x_right=MVar(np.array(
        [list(v._vararr)] * 2, dtype=object))), r"Right variable's shape \(2, 3\) is not compact",
        id="variable-not-compact"),
    pytest.param(lambda v: dict(A=np.ones((2, 1)), x_right=v.reshape(1, 3)),
                 r"Compact state cannot have shape \(2, 3\)", id="product-not-compact"),
])
def test_compact_affine_refusals(x, kwargs, text):
    with pytest.raises(ValueError, match=text):
        MLinExpr._from_compact_affine_expr(**kwargs(x))


def test_compact_affine_shares_nothing_but_variables(x):
    A, b = np.eye(3), np.ones(3)
    e = MLinExpr._from_compact_affine_expr(A=A, x_right=x, b=b)
    A[0, 0], b[0] = 9.0, 9.0
    x._vararr[0] = x._vararr[1]
    assert elems(e)[0] == (1.0, {"x0": 1.0})


# ---------------------------------------------------------------- from variables and expressions

@pytest.mark.parametrize("shape", [(3,), (), (1, 3), (3, 1), (0,), (0, 2), (2, 3)])
def test_from_mvar(xs, shape):
    size = int(np.prod(shape))
    v = MVar(np.array(xs[:size], dtype=object).reshape(shape)) if shape else MVar.fromlist(xs[0])
    e = MLinExpr._from_mvar(v)
    assert e.shape == shape and e._is_compact == MLinExpr._allows_compact(shape)
    assert elems(e) == [(0.0, {"x%d" % i: 1.0}) for i in range(size)]
    if e._is_compact and size:
        (A, _), = e._matmulparts
        assert (A.toarray() == np.eye(size)).all()
    assert not MLinExpr._from_mvar(v, force_full=True)._is_compact


def test_from_var_and_linexpr(xs):
    le = 2 * xs[0] + 1
    e = MLinExpr._from_linexpr(le)
    assert e.shape == () and elems(e) == [lin(le)]
    le.addTerms(1.0, xs[1])
    assert elems(e) == [(1.0, {"x0": 2.0})]
    assert elems(MLinExpr._from_var(xs[2])) == [(0.0, {"x2": 1.0})]
    for make, arg in [(MLinExpr._from_var, le), (MLinExpr._from_linexpr, xs[0])]:
        with pytest.raises(Exception, match="Wrong type") as info:
            make(arg)
        assert info.type is Exception


def test_from_linexprs(xs):
    le1, le2 = xs[0] + 1, 3 * xs[1]
    one = MLinExpr._from_mvar(MVar.fromlist(xs[2]))
    e = MLinExpr._from_linexprs([[le1, xs[3]], [2.5, one]])
    assert e.shape == (2, 2) and not e._is_compact
    assert elems(e) == [lin(le1), (0.0, {"x3": 1.0}), (2.5, {}), (0.0, {"x2": 1.0})]
    assert e._learr[0, 0] is not le1
    with pytest.raises(ValueError):
        MLinExpr._from_linexprs([])


# ---------------------------------------------------------------- conversion

def test_conversion_keeps_stored_zeros_and_repeats(xs):
    A = sp.csr_matrix((np.array([3.0, 0.0]), np.array([0, 1]), np.array([0, 1, 2])), shape=(2, 2))
    e = MLinExpr(matmulparts=[(A, MVar.fromlist(xs[:2]))], b=np.array([1.5, -2.0]))
    f = e._to_full()
    assert [terms(le) for le in f._learr] == [[(3.0, "x0")], [(0.0, "x1")]]
    assert [le.getConstant() for le in f._learr] == [1.5, -2.0]
    assert e._is_compact
    f._learr[0].addConstant(10)
    assert elems(e)[0] == (1.5, {"x0": 3.0})


def test_convert_to_full_in_place_once(x):
    e = MLinExpr._from_mvar(x) + MLinExpr._from_mvar(x)
    assert e._convert_to_full() is None
    arr = e._learr
    e._convert_to_full()
    assert e._learr is arr and not e._is_compact and e._matmulparts is None and e._const is None
    assert e.shape == (3,) and [terms(le) for le in arr] == [[(1.0, "x%d" % i)] * 2 for i in range(3)]


@pytest.mark.parametrize("shape", [(), (0,)])
def test_conversion_of_edge_shapes(xs, shape):
    e = MLinExpr.zeros(shape)
    parts = e._matmulparts
    f = e._to_full()
    assert f.shape == shape and f.size == (1 if shape == () else 0)
    assert e._matmulparts is parts


# ---------------------------------------------------------------- printed form

def test_printed_form_markers_and_compact_stays(x):
    z = MLinExpr.zeros(3)
    assert repr(z).startswith("<MLinExpr (3,) >\n")
    e = MLinExpr._from_mvar(x)
    assert repr(e) == "<MLinExpr (3,)  >\narray([ x0,  x1,  x2])"
    two = MLinExpr._from_mvar(x)
    two += MLinExpr._from_mvar(x)
    first = repr(two)
    assert first.startswith("<MLinExpr (3,)   >\n") and two._is_compact
    again = repr(two)
    assert again.startswith("<MLinExpr (3,)  >\n") and again.split("\n", 1)[1] == first.split("\n", 1)[1]
    assert str(e) == repr(e)


def test_printed_form_of_full_and_zero_dim(xs):
    e = MLinExpr._zeros_full((2, 3))
    text = repr(e)
    assert text.startswith("<MLinExpr (2, 3)>\narray([[ 0.0,") and text.endswith("]])")
    assert "dtype" not in text
    z = MLinExpr._from_var(xs[0])
    assert repr(z) == "<MLinExpr ()>\narray( x0)"


# ---------------------------------------------------------------- element access

def test_item(x, xs):
    one = MLinExpr._from_mvar(x[1])
    le = one.item()
    assert lin(le) == (0.0, {"x1": 1.0}) and one._is_compact
    le.addConstant(1)
    assert elems(one) == [(0.0, {"x1": 1.0})]
    for e in (MLinExpr._from_mvar(x[:2]), MLinExpr._from_mvar(x[:2])._to_full()):
        with pytest.raises(ValueError):
            e.item()


def test_indexing_shares_views_and_copies_new_arrays(x):
    e = MLinExpr._from_mvar(x)
    first = e[0]
    assert not e._is_compact and first.shape == () and first._learr.item() is e._learr[0]
    first += 1.0
    assert elems(e)[0] == (1.0, {"x0": 1.0})
    view = e[1:3]
    assert view._learr.base is not None and view._learr[0] is e._learr[1]
    picked = e[[0, 2]]
    picked += 5.0
    assert [c for c, _ in elems(e)] == [1.0, 0.0, 0.0]


def test_indexing_copies_what_numpy_copies_with_mixed_keys(xs):
    e = MLinExpr._from_mvar(MVar.fromlist([xs[:3], xs[3:]]))
    assert not e._is_compact
    mixed = e[:, [0, 2]]
    mixed += 1.0
    assert all(c == 0.0 for c, _ in elems(e))
    row = e[0]
    row += 1.0
    assert [c for c, _ in elems(e)] == [1.0, 1.0, 1.0, 0.0, 0.0, 0.0]
    assert e[0, 1]._learr.item() is e._learr[0, 1]


def test_zero_dim_indexing_and_iteration(x, xs):
    z = MLinExpr._from_var(xs[0])
    assert z[()]._learr.item() is z._learr.item()
    assert z[...]._learr.base is not None
    e = MLinExpr._from_mvar(x)
    with pytest.raises(TypeError):
        len(e)
    items = list(e)
    assert [i.shape for i in items] == [(), (), ()] and items[2]._learr.item() is e._learr[2]
    with pytest.raises(IndexError):
        e[3]


# ---------------------------------------------------------------- element assignment

@pytest.mark.parametrize("key, value, expected", [
    pytest.param(0, 5, [(5.0, {}), (0.0, {"x1": 1.0}), (0.0, {"x2": 1.0})], id="number"),
    pytest.param(slice(1, 3), [1.0, 2.0], [(0.0, {"x0": 1.0}), (1.0, {}), (2.0, {})], id="list"),
    pytest.param(slice(None), "var", [(0.0, {"x5": 1.0})] * 3, id="var"),
    pytest.param(slice(0, 2), "linexpr", [(4.0, {"x4": 2.0})] * 2 + [(0.0, {"x2": 1.0})],
                 id="linexpr"),
    pytest.param(slice(None), "mvar", [(0.0, {"x3": 1.0}), (0.0, {"x4": 1.0}),
                                       (0.0, {"x5": 1.0})], id="mvar"),
    pytest.param(slice(None), np.arange(3), [(0.0, {}), (1.0, {}), (2.0, {})], id="array"),
])
def test_assignment_values(xs, x, key, value, expected):
    value = {"var": xs[5], "linexpr": 2 * xs[4] + 4, "mvar": MVar.fromlist(xs[3:])}.get(
        value, value) if isinstance(value, str) else value
    e = MLinExpr._from_mvar(x)
    objs = None
    e[key] = value
    objs = list(e._learr)
    assert elems(e) == expected
    e[key] = value
    assert list(e._learr) == objs, "the slots keep their LinExpr objects"


def test_assignment_of_overlapping_slices(x):
    e = MLinExpr._from_mvar(x)._to_full()
    e[0:2] = e[1:3]
    assert elems(e) == [(0.0, {"x1": 1.0}), (0.0, {"x2": 1.0}), (0.0, {"x2": 1.0})]
    before = elems(e)
    e[:] = e
    assert elems(e) == before


def test_assignment_gives_each_element_its_own_lists(xs, x):
    e = MLinExpr._from_mvar(x)._to_full()
    e[:] = MLinExpr._from_var(xs[5])
    e._learr[0].addTerms(1.0, xs[0])
    assert elems(e)[1:] == [(0.0, {"x5": 1.0})] * 2
    le = e._learr[1]
    e[:] = le
    assert e._learr[1] is le and elems(e) == [lin(le)] * 3


def test_assignment_keeps_compact_value_compact_and_writes_through(x):
    e = MLinExpr._from_mvar(x)._to_full()
    value = MLinExpr._from_mvar(x[0:1])
    e[1:] = value
    assert value._is_compact
    assert elems(e) == [(0.0, {"x0": 1.0})] * 3
    objs = list(e._learr)
    e[1:3] += 1.0
    assert list(e._learr) == objs and [c for c, _ in elems(e)] == [0.0, 1.0, 1.0]


@pytest.mark.parametrize("key, value, error", [
    pytest.param(slice(0, 2), "var-list", ValueError, id="list-with-var"),
    pytest.param(slice(0, 2), "quadexpr", ValueError, id="quadexpr"),
    pytest.param(slice(0, 2), np.array([1.0, 2.0, 3.0]), ValueError, id="array-too-long"),
    pytest.param(slice(0, 2), "mlinexpr-3", ValueError, id="mlinexpr-too-long"),
    pytest.param((Ellipsis, 0), 5, IndexError, id="two-ellipses"),
    pytest.param(slice(3, 3), 1.0, ValueError, id="empty-selection"),
    pytest.param(7, 1.0, IndexError, id="out-of-range"),
])
def test_refused_assignment_changes_nothing(xs, x, key, value, error):
    value = {"var-list": [xs[0], 1.0], "quadexpr": xs[0] * xs[1],
             "mlinexpr-3": MLinExpr._from_mvar(x)}.get(value, value) \
        if isinstance(value, str) else value
    e = MLinExpr._from_mvar(x)
    before = elems(e)
    with pytest.raises(error) as info:
        e[key] = value
    if isinstance(value, list) or isinstance(value, hp.QuadExpr):
        assert str(info.value) == "Cannot assign %s to MLinExpr" % type(value)
    assert not e._is_compact and elems(e) == before


# ---------------------------------------------------------------- sums

def test_sum_keeps_terms_in_order(xs):
    e = full_of(hp.LinExpr(xs[0]), 2 * xs[1] + 1, xs[0] - 3)
    s = e.sum()
    assert s.shape == () and s._learr.item().getConstant() == -2.0
    assert terms(s._learr.item()) == [(1.0, "x0"), (2.0, "x1"), (1.0, "x0")]
    assert all(le is not s._learr.item() for le in e._learr)


@pytest.mark.parametrize("axis, shape, first", [
    pytest.param(None, (), ["x0", "x1", "x2", "x3", "x4", "x5"], id="all"),
    pytest.param((0, 1), (), ["x0", "x1", "x2", "x3", "x4", "x5"], id="both"),
    pytest.param(0, (3,), ["x0", "x3"], id="axis-0"),
    pytest.param((0, 0), (3,), ["x0", "x3"], id="repeated-axis"),
    pytest.param(-1, (2,), ["x0", "x1", "x2"], id="negative"),
    pytest.param((), (2, 3), ["x0"], id="no-axis"),
])
def test_sum_axes(xs, axis, shape, first):
    e = MLinExpr._from_mvar(MVar.fromlist([xs[:3], xs[3:]]))
    s = e.sum(axis=axis)
    assert s.shape == shape and not s._is_compact
    assert [n for _, n in terms(s._learr.flat[0])] == first


def test_sum_refusals_leave_the_full_form(x):
    e = MLinExpr._from_mvar(x)
    with pytest.raises(hp.HalvexError) as info:
        e.sum(axis=1)
    assert info.value.errno == -1 and str(info.value) == "Invalid axis specifications: 1"
    assert not e._is_compact
    with pytest.raises(TypeError):
        e.sum(axis=[0])
    with pytest.raises(hp.HalvexError, match=r"Invalid axis specifications: \(0, 3\)"):
        MLinExpr._zeros_full((2, 2)).sum(axis=(0, 3))


def test_sum_of_empty_and_chained_elements(xs):
    z = MLinExpr._zeros_full((0, 3))
    assert z.sum().shape == () and elems(z.sum()) == [(0.0, {})]
    assert z.sum(axis=0).shape == (3,) and z.sum(axis=1).shape == (0,)
    chained = sum([xs[i % 6] for i in range(450)], hp.LinExpr())
    assert chained._is_nested()
    s = full_of(chained, hp.LinExpr(xs[0])).sum()
    assert s._learr.item().size() == 451


# ---------------------------------------------------------------- clear, copy, constants

def test_clear_both_forms(x):
    e = 2 * MLinExpr._from_mvar(x) + 1
    const, before = e._const, e.getConstant()
    e.clear()
    assert e._is_compact and e._matmulparts == [] and e._const is const
    assert (e.getConstant() == 0).all() and (before == 1).all()
    f = (MLinExpr._from_mvar(x) + 1)._to_full()
    objs = list(f._learr)
    f.clear()
    assert list(f._learr) == objs and elems(f) == [(0.0, {})] * 3


@pytest.mark.parametrize("make", [
    pytest.param(lambda: MLinExpr._zeros_full(0), id="full-0"),
    pytest.param(lambda: MLinExpr._zeros_full((2, 0)), id="full-2x0"),
    pytest.param(lambda: MLinExpr(np.ndarray((0, 3), dtype="O")), id="full-from-array"),
    pytest.param(lambda: MLinExpr.zeros(0), id="compact-0"),
])
def test_clear_of_an_expression_without_elements_agrees_with_its_constants(make):
    # Both give the empty result: clear does nothing, the constants are an
    # empty array of the expression's shape.
    e = make()
    shape, compact = e.shape, e._is_compact
    assert e.clear() is None
    assert (e.shape, e._is_compact) == (shape, compact)
    c = e.getConstant()
    assert c.shape == shape and c.dtype == np.float64


@pytest.mark.parametrize("full", [False, True])
def test_copy_is_independent(x, full):
    e = MLinExpr._from_mvar(x) + 1.0
    if full:
        e._convert_to_full()
    c = e.copy()
    assert c._is_compact is not full and c is not e
    c += 2.0
    assert [k for k, _ in elems(e)] == [1.0] * 3 and [k for k, _ in elems(c)] == [3.0] * 3


def test_copy_merges_parts_and_copy_full_converts(x):
    e = MLinExpr._from_mvar(x)
    for _ in range(2):
        e += MLinExpr._from_mvar(x)
    assert len(e._matmulparts) == 3
    c = e.copy()
    assert len(e._matmulparts) == 1 and len(c._matmulparts) == 1
    assert c._matmulparts[0][0] is not e._matmulparts[0][0] and elems(c) == elems(e)
    z = MLinExpr.zeros(2).copy()
    assert z._matmulparts == [] and z._is_compact
    f = e._copy_full()
    assert not f._is_compact and not e._is_compact and elems(f) == elems(e)
    assert MLinExpr._zeros_full(0).copy().shape == (0,)


def test_get_constant(xs):
    for e in (MLinExpr._from_var(xs[0]) + 2, MLinExpr._from_compact_affine_expr(b=2)):
        c = e.getConstant()
        assert c.shape == () and c.dtype == np.float64 and c == 2.0
        c += 1
        assert e.getConstant() == 2.0
    for empty in (MLinExpr._zeros_full((0, 2)), MLinExpr.zeros((0, 2))):
        c = empty.getConstant()
        assert c.shape == (0, 2) and c.dtype == np.float64


# ---------------------------------------------------------------- flattening and values

def test_normalize_merges_and_drops(xs):
    e = full_of(xs[0] + 2 * xs[0] + 1, xs[1] - xs[1] + 4)
    e._normalize()
    assert [terms(le) for le in e._learr] == [[(3.0, "x0")], []]
    assert [le.getConstant() for le in e._learr] == [1.0, 4.0]
    with pytest.raises(ValueError):
        MLinExpr._zeros_full(0)._normalize()
    MLinExpr._zeros_full(0)._flatten()
    c = MLinExpr._from_mvar(MVar.fromlist(xs[:2]))
    parts = c._matmulparts
    c._flatten(), c._normalize()
    assert c._matmulparts is parts


def test_values(m, xs):
    x = MVar.fromlist(xs[:3])
    assert (MLinExpr.zeros(3).getValue() == 0).all()
    m.optimize()
    e = 2 * MLinExpr._from_mvar(x) + 1
    e += MLinExpr._from_mvar(x)
    assert e.getValue().tolist() == [4.0, 7.0, 10.0] and len(e._matmulparts) == 1
    row = MLinExpr._from_mvar(x.reshape(1, 3)) * 2
    assert row.getValue().shape == (1, 3)
    full = e._to_full()
    assert full.getValue().tolist() == [4.0, 7.0, 10.0]
    assert MLinExpr._from_var(xs[5]).getValue().shape == ()
    assert MLinExpr._zeros_full((0, 2)).getValue().shape == (0, 2)
