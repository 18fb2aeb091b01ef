"""MLinExpr arithmetic: addition, subtraction, signs, comparisons,
multiplication, scaling, division and matrix products."""
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import halvexpy as hp
from halvexpy import HVX, MLinExpr, MQuadExpr, MVar

from matrix_kit import m, numbered_vars  # noqa: F401 (fixture)
from test_matrix_mlinexpr import elems, full_of, lin, terms


@pytest.fixture
def xs(m):
    return numbered_vars(m, 6)


@pytest.fixture
def x(xs):
    return MVar.fromlist(xs[:3])


@pytest.fixture
def a(x):
    """A compact expression: 2 x + [1, 2, 3]."""
    return MLinExpr._from_compact_affine_expr(A=2 * np.eye(3), x_right=x, b=[1.0, 2.0, 3.0])


def snapshot(e):
    return e._is_compact, elems(e)


# ---------------------------------------------------------------- addition

@pytest.mark.parametrize("operand, expected", [
    pytest.param(0, [(1.0, {"x0": 2.0}), (2.0, {"x1": 2.0}), (3.0, {"x2": 2.0})], id="zero"),
    pytest.param("2", [(3.0, {"x0": 2.0}), (4.0, {"x1": 2.0}), (5.0, {"x2": 2.0})], id="text"),
    pytest.param(np.array([1, 1, 1]), [(2.0, {"x0": 2.0}), (3.0, {"x1": 2.0}),
                                       (4.0, {"x2": 2.0})], id="array"),
    pytest.param(sp.csr_matrix([[1.0, 0.0, 0.0]]), [(2.0, {"x0": 2.0}), (2.0, {"x1": 2.0}),
                                                     (3.0, {"x2": 2.0})], id="sparse-row"),
    pytest.param("var", [(1.0, {"x0": 2.0, "x5": 1.0}), (2.0, {"x1": 2.0, "x5": 1.0}),
                         (3.0, {"x2": 2.0, "x5": 1.0})], id="var"),
    pytest.param("linexpr", [(2.0, {"x0": 2.0, "x5": 3.0}), (3.0, {"x1": 2.0, "x5": 3.0}),
                             (4.0, {"x2": 2.0, "x5": 3.0})], id="linexpr"),
    pytest.param("mvar", [(1.0, {"x0": 3.0}), (2.0, {"x1": 3.0}), (3.0, {"x2": 3.0})], id="mvar"),
])
@pytest.mark.parametrize("form", ["compact", "full"])
def test_addition(a, xs, x, operand, expected, form):
    operand = {"var": xs[5], "linexpr": 3 * xs[5] + 1, "mvar": x}.get(operand, operand) \
        if isinstance(operand, str) else operand
    if form == "full":
        a._convert_to_full()
        if isinstance(operand, str):
            with pytest.raises(TypeError):
                a + operand
            return
    before = snapshot(a)
    result = a + operand
    assert isinstance(result, MLinExpr) and result is not a
    assert elems(result) == expected
    assert snapshot(a) == before
    if form == "compact":
        assert result._is_compact
    reflected = operand + a if not isinstance(operand, (np.ndarray, str)) else None
    if reflected is not None:
        assert elems(reflected) == expected


def test_builtin_sum_and_refused_operands(a):
    assert elems(sum([a, a])) == elems(a + a)
    for bad in ([1, 2], (1, 2), None, "abc"):
        with pytest.raises(TypeError):
            a + bad


def test_quadratic_operands_give_mquadexpr(a, xs):
    q = xs[0] * xs[1]
    ref = a
    assert isinstance(a + q, MQuadExpr)
    a += q
    assert isinstance(a, MQuadExpr) and isinstance(ref, MLinExpr)
    assert isinstance(ref + MQuadExpr.zeros(3), MQuadExpr)


def test_object_array_of_quadexpr_is_refused(a, xs):
    quads = np.array([xs[0] * xs[1]] * 3, dtype=object)
    full = a._to_full()
    before = elems(full)
    with pytest.raises(TypeError):
        full + quads
    with pytest.raises(TypeError):
        a + quads
    assert elems(full) == before


def test_mixed_forms_and_in_place(a, x):
    full = MLinExpr._from_mvar(x, force_full=True)
    s = a + full
    assert not s._is_compact and a._is_compact and not full._is_compact
    b = MLinExpr._from_compact_affine_expr(A=np.eye(3), x_right=x)
    b += full
    assert not b._is_compact and elems(b) == [(0.0, {"x%d" % i: 2.0}) for i in range(3)]
    c = a.copy()
    with pytest.raises(ValueError):
        c += MLinExpr._zeros_full((2, 3))
    assert c._is_compact and elems(c) == elems(a)


def test_full_addition_workers(xs):
    z = MLinExpr._from_var(xs[0])._add_full_mlinexpr(MLinExpr._from_var(xs[1]))
    assert z.shape == () and elems(z) == [(0.0, {"x0": 1.0, "x1": 1.0})]
    e = full_of(hp.LinExpr(xs[0]), hp.LinExpr(xs[1]), hp.LinExpr(xs[2]))
    wide = e + np.array([[1.0], [2.0]])
    assert wide.shape == (2, 3) and [c for c, _ in elems(wide)] == [1, 1, 1, 2, 2, 2]
    with pytest.raises(hp.HalvexError, match="Constant is Nan"):
        e + np.array([np.nan, 0, 0])
    inf = e + np.array([np.inf, 0, 0])
    assert elems(inf)[0][0] == np.inf


def test_in_place_full_addition(xs):
    e = full_of(hp.LinExpr(xs[0]), hp.LinExpr(xs[1]), hp.LinExpr(xs[2]))
    objs = list(e._learr)
    e += MLinExpr._from_var(xs[5]) + 1
    assert list(e._learr) == objs
    assert elems(e) == [(1.0, {"x%d" % i: 1.0, "x5": 1.0}) for i in range(3)]
    before = elems(e)
    with pytest.raises(ValueError):
        e += MLinExpr._zeros_full((2, 3))
    assert elems(e) == before
    e += e
    assert [terms(le) for le in e._learr][0] == [(1.0, "x0"), (1.0, "x5")] * 2
    chained = sum([xs[i % 6] for i in range(450)], hp.LinExpr())
    f = MLinExpr._zeros_full(1)
    f += MLinExpr._from_linexpr(chained)
    assert f._learr[0].size() == 450


def test_in_place_addition_of_an_overlapping_view(xs):
    e = MLinExpr._from_mvar(MVar.fromlist(xs[:4]))
    e[1:] += e[:-1]
    assert elems(e) == [(0.0, {"x0": 1.0}), (0.0, {"x1": 1.0, "x0": 1.0}),
                        (0.0, {"x2": 1.0, "x1": 1.0}), (0.0, {"x3": 1.0, "x2": 1.0})]
    f = MLinExpr._from_mvar(MVar.fromlist(xs[:4]))._to_full()
    view = f[:-1]
    f[1:] += view
    assert elems(f) == elems(e)


@pytest.mark.parametrize("array, expected", [
    pytest.param(np.array([1, 2, 3]), [[1, 2, 3], [1, 2, 3]], id="row"),
    pytest.param(np.array([[1.0], [2.0]]), [[1, 1, 1], [2, 2, 2]], id="column"),
    pytest.param(np.array(5), [[5] * 3] * 2, id="zero-dim"),
    pytest.param(np.array([np.nan, 0, np.inf]), [[np.nan, 0, np.inf]] * 2, id="non-finite"),
])
def test_in_place_addition_of_arrays_in_full_form(xs, array, expected):
    e = MLinExpr._zeros_full((2, 3))
    e += array
    got = e.getConstant()
    assert np.array_equal(got, np.array(expected, dtype=float), equal_nan=True)
    assert not array.flags.writeable or array.dtype.kind in "fi"


def test_in_place_addition_of_arrays_refuses_broadening(xs):
    e = MLinExpr._zeros_full(3)
    with pytest.raises(ValueError):
        e += np.ones((2, 3))
    with pytest.raises(TypeError):
        e += np.ones(3, dtype=complex)
    assert (e.getConstant() == 0).all()
    MLinExpr._zeros_full(0)._iadd_full_ndarray(np.ones(0))


def test_compact_addition_repeats_one_element_rows(x, xs):
    one = MLinExpr._from_mvar(MVar.fromlist(xs[5]))
    for shape in [(3,), (1, 3)]:
        wide = MLinExpr._from_mvar(x.reshape(shape))
        s = wide + one
        (A, v), = s._matmulparts
        assert s.shape == shape and A.shape == (3, 4)
        assert elems(s) == [(0.0, {"x%d" % i: 1.0, "x5": 1.0}) for i in range(3)]
    same = MLinExpr._from_mvar(x)
    both = same + same
    (A, v), = both._matmulparts
    assert [t.VarName for t in v._vararr] == ["x0", "x1", "x2"] * 2
    zero = MLinExpr.zeros(()) + MLinExpr.zeros(())
    assert zero._const.shape == () and zero._matmulparts == []


def test_compact_in_place_addition_adds_one_part(a, x):
    a += MLinExpr._from_mvar(x)
    a += MLinExpr._from_mvar(x) + MLinExpr._from_mvar(x)
    assert len(a._matmulparts) == 3
    b = MLinExpr._from_mvar(x)
    b += b
    assert len(b._matmulparts) == 2 and elems(b) == [(0.0, {"x%d" % i: 2.0}) for i in range(3)]
    c = a.copy()
    for bad in (MLinExpr._from_mvar(x.reshape(1, 3)), np.ones((1, 3))):
        with pytest.raises(ValueError):
            c += bad
    assert elems(c) == elems(a)


# ---------------------------------------------------------------- subtraction, signs, comparisons

def test_subtraction_and_signs(a, x):
    d = a - a
    assert elems(d)[0] == (0.0, {}) and a._matmulparts is not None
    assert terms(d._to_full()._learr[0]) == [(2.0, "x0"), (-2.0, "x0")]
    assert elems(1 - a)[0] == (0.0, {"x0": -2.0})
    assert elems(-a)[0] == (-1.0, {"x0": -2.0})
    p = +a
    assert p is not a and p._is_compact and elems(p) == elems(a)
    b = a
    b -= np.ones(3)
    assert b is a and [c for c, _ in elems(a)] == [0.0, 1.0, 2.0]
    with pytest.raises(TypeError):
        a - [1, 2]


@pytest.mark.parametrize("compare, sense, const", [
    pytest.param(lambda e: e <= 5, "<", -4.0, id="le"),
    pytest.param(lambda e: 5 <= e, ">", -4.0, id="reflected"),
    pytest.param(lambda e: e >= np.array([1, 1, 1]), ">", 0.0, id="ge-array"),
    pytest.param(lambda e: e == 1, "=", 0.0, id="eq"),
])
def test_comparisons(a, compare, sense, const):
    t = compare(a)
    assert isinstance(t, hp.TempConstr) and t._sense == sense and t._rhs == 0.0
    assert elems(t._lhs)[0] == (const, {"x0": 2.0})


def test_comparison_refusals(a):
    with pytest.raises(hp.HalvexError) as info:
        a != a
    assert info.value.errno == 0 and str(info.value) == "Inequality constraints not supported"
    with pytest.raises(hp.HalvexError):
        a != None  # noqa: E711
    with pytest.raises(hp.HalvexError):
        bool(a == a)
    with pytest.raises(TypeError):
        a == None  # noqa: E711
    with pytest.raises(TypeError):
        a < 1
    with pytest.raises(TypeError):
        hash(a)


def test_affine_constraint_road(x):
    A, b = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), np.array([7.0, 8.0])
    t = A @ x <= b
    lhs = t._lhs
    assert lhs._is_compact and len(lhs._matmulparts) == 1
    M, v, c = lhs._extract_Axb()
    assert M.toarray().tolist() == A.tolist() and c.tolist() == [-7.0, -8.0]


# ---------------------------------------------------------------- multiplication and scaling

@pytest.mark.parametrize("form", ["compact", "full"])
def test_scaling_by_numbers_and_arrays(a, form):
    if form == "full":
        a._convert_to_full()
    before = snapshot(a)
    for result in (a * 2.0, 2.0 * a, a * "2", a * np.full(3, 2), np.full(3, 2) * a,
                   a * sp.csr_matrix(np.full((1, 3), 2.0)), a / 0.5, a / np.full(3, 0.5)):
        assert elems(result) == [(2.0, {"x0": 4.0}), (4.0, {"x1": 4.0}), (6.0, {"x2": 4.0})]
        assert result._is_compact is (form == "compact")
    assert snapshot(a) == before
    assert elems(a * 1.0) == elems(a) and (a * 1.0) is not a


@pytest.mark.parametrize("multiplier, text", [
    pytest.param(np.nan, "Multiplier is infinite or NaN", id="nan"),
    pytest.param(np.array(np.inf), "Multiplier is infinite or NaN", id="inf-array"),
    pytest.param(np.array([1.0, np.nan, 1.0]), "Multiplier is infinite or NaN", id="nan-element"),
])
@pytest.mark.parametrize("form", ["compact", "full"])
def test_non_finite_multipliers_change_nothing(a, multiplier, text, form):
    if form == "full":
        a._convert_to_full()
        text = "Multiplier is Nan or Inf"
    before = snapshot(a)
    with pytest.raises(hp.HalvexError) as info:
        a * multiplier
    assert info.value.errno == HVX.ERROR_INVALID_ARGUMENT and str(info.value) == text
    with pytest.raises(hp.HalvexError):
        a *= multiplier
    assert snapshot(a) == before


@pytest.mark.parametrize("form", ["compact", "full"])
def test_division_by_arrays_with_zeros_changes_nothing(a, form):
    if form == "full":
        a._convert_to_full()
    before = snapshot(a)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for divisor in (np.array([1.0, 0.0, 2.0]), sp.csr_matrix([[1.0, 0.0, 2.0]])):
            with pytest.raises(hp.HalvexError):
                a / divisor
        with pytest.raises(hp.HalvexError):
            a /= np.array([1.0, 0.0, 2.0])
    with pytest.raises(ZeroDivisionError, match="float division by zero"):
        a / 0
    assert snapshot(a) == before


def test_division_forms(a, x):
    b = a
    b /= 4
    assert b is a and elems(a)[0] == (0.25, {"x0": 0.5})
    assert elems(a / np.array([1, 2, 4]))[2] == (0.1875, {"x2": 0.125})
    for bad in (x, a, None, "abc"):
        with pytest.raises(TypeError):
            a / bad
    with pytest.raises(TypeError):
        1 / a
    with pytest.raises(TypeError):
        np.ones(3) / a


def test_linear_operands_give_mquadexpr(a, x, xs):
    for operand in (x, xs[0], xs[0] + 1, a):
        q = a * operand
        assert isinstance(q, MQuadExpr) and not q._is_compact
    assert a._is_compact
    for bad in ([1, 2], MQuadExpr.zeros(3)):
        with pytest.raises(TypeError):
            a * bad


def test_compact_products_with_arrays(x, xs):
    one = MLinExpr._from_mvar(MVar.fromlist(xs[5])) + 1
    p = one * np.array([1.0, 2.0, 3.0, 4.0])
    (A, v), = p._matmulparts
    assert p._is_compact and p.shape == (4,) and A.toarray()[:, 0].tolist() == [1, 2, 3, 4]
    assert elems(p)[3] == (4.0, {"x5": 4.0})
    row = MLinExpr._from_mvar(x.reshape(1, 3)) * np.array([1.0, 2.0, 3.0])
    assert row._is_compact and row.shape == (1, 3)
    e = MLinExpr._from_mvar(x)
    wide = e * np.ones((3, 1))
    assert wide.shape == (3, 3) and not wide._is_compact and e._is_compact
    with pytest.raises(ValueError):
        e._imul_compact_ndarray(np.ones((1, 3)))
    assert elems(e) == [(0.0, {"x%d" % i: 1.0}) for i in range(3)]


def test_compact_scaling_workers(a, x):
    row = MLinExpr._from_mvar(x.reshape(1, 3)) + 1
    assert row._imul_compact_spmatrix(sp.csr_matrix([[1.0, 2.0, 3.0]])) is row
    assert elems(row)[2] == (3.0, {"x2": 3.0})
    with pytest.raises(ValueError):
        a._imul_compact_spmatrix(sp.csr_matrix([[2.0]]))
    assert a._imul_compact_scalar(1.0) is a
    a._imul_compact_scalar(0.0)
    (A, _), = a._matmulparts
    assert A.nnz == 3 and not A.data.any() and not a._const.any()


def test_full_scaling_by_integer_array(a, x):
    a._convert_to_full()
    a._imul_ndarray(np.array([1, 2, 3]))
    assert [c for c, _ in elems(a)] == [1.0, 4.0, 9.0]
    row = MLinExpr._from_mvar(x.reshape(1, 3), force_full=True)
    row._imul_full_spmatrix(sp.csr_matrix([[1.0, 2.0, 3.0]]))
    assert elems(row)[2] == (0.0, {"x2": 3.0})


def test_split_into_linear_and_quadratic_parts(xs):
    q = xs[0] * xs[1] + 2 * xs[2] - xs[2] + 3
    mix = np.array(q, dtype=object)
    lin_part = MLinExpr._split_lin_quad(mix)
    assert lin_part.shape == () and lin(lin_part.item()) == (3.0, {"x2": 1.0})
    assert mix.item() is q and q.getLinExpr().size() == 0 and q.size() == 1
    le = hp.LinExpr(xs[3])
    mix2 = np.array([[xs[0] * xs[0], le], [le.copy(), xs[1] * xs[2]]], dtype=object)
    parts = MLinExpr._split_lin_quad(mix2)
    assert parts[0, 1] is le and isinstance(mix2[0, 1], hp.QuadExpr) and mix2[0, 1].size() == 0
    with pytest.raises(ValueError):
        MLinExpr._split_lin_quad(np.empty(0, dtype=object))


# ---------------------------------------------------------------- matrix products

def test_products_with_matrices_on_the_left(m, xs, x):
    assert (np.ones(3) @ x)._is_compact and (np.ones(3) @ x).shape == ()
    X = MVar.fromlist([[m.addVar(name="y%d%d" % (i, j)) for j in range(4)] for i in range(3)])
    m.update()
    A = np.array([[1.0, 0.0, 2.0], [3.0, 4.0, 5.0]])
    p = A @ X
    assert p.shape == (2, 4) and not p._is_compact
    assert terms(p._learr[1, 2]) == [(3.0, "y02"), (4.0, "y12"), (5.0, "y22")]
    assert terms(p._learr[0, 0])[1] == (0.0, "y10")
    v = np.array([1.0, 2.0, 3.0]) @ X
    assert v.shape == (4,) and not v._is_compact
    zero_dim = MLinExpr._from_matmul_left_ndarray(x, np.ones(3))
    assert zero_dim.shape == () and zero_dim._learr.item().size() == 3
    empty = np.ones((0, 3)) @ x
    assert empty.shape == (0,) and empty._is_compact
    inner = MLinExpr._from_matmul_right(A=np.ones((2, 0)), x=MVar(np.empty(0, dtype=object)))
    assert inner.shape == (2,) and inner._matmulparts[0][0].shape == (2, 0)
    assert elems(sp.csr_matrix(A) @ x) == elems(A @ x)


def test_product_constructor_refusals(x):
    with pytest.raises(ValueError, match=r"Cannot construct MLinExpr from \[1.0, 2.0\]"):
        MLinExpr._from_matmul_right(A=[1.0, 2.0], x=x)
    with pytest.raises(ValueError, match="Cannot construct MLinExpr from"):
        MLinExpr._from_matmul_right(A=np.ones(3), x=np.ones(3))
    X = MVar(np.array([list(x._vararr)] * 2, dtype=object).T)
    with pytest.raises(hp.HalvexError, match="Coefficient is Nan or Inf"):
        np.array([[np.nan, 1.0, 1.0]]) @ X


def test_full_products_warn_above_25_and_normalise(x, xs):
    e = MLinExpr._from_mvar(x, force_full=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.ones((25, 3)) @ e
    with pytest.warns(RuntimeWarning, match="Chained matrix multiplications"):
        np.ones((26, 3)) @ e
    assert (np.ones((30, 0)) @ MLinExpr._zeros_full(0)).shape == (30,)
    doubled = full_of(hp.LinExpr(xs[0]), hp.LinExpr(xs[0]), hp.LinExpr(xs[1]))
    r = np.array([1.0, 2.0, 0.0]) @ doubled
    assert r.shape == () and terms(r._learr.item()) == [(3.0, "x0")]
    assert elems(sp.csr_matrix(np.ones((2, 3))) @ e) == elems(np.ones((2, 3)) @ e)
    with pytest.raises(TypeError):
        "abc" @ e


def test_products_of_linear_operands(m, x, xs):
    y = MVar.fromlist(xs[3:])
    q = x @ y
    assert isinstance(q, MQuadExpr) and q._is_compact and q.shape == ()
    (left, Q, right), = q._quadparts
    assert [v.VarName for v in left._vararr] == ["x3", "x4", "x5"]
    assert [v.VarName for v in right._vararr] == ["x0", "x1", "x2"]
    e = MLinExpr._from_mvar(x)
    Y = MVar.fromlist([[m.addVar() for _ in range(4)] for _ in range(3)])
    m.update()
    wide = e @ Y
    assert not wide._is_compact and wide.shape == (4,) and e._is_compact
    assert (e @ MVar(np.empty((3, 0), dtype=object))).shape == (0,)
    consts = MLinExpr._from_compact_affine_expr(b=np.ones(3))
    only = consts @ y
    assert only._is_compact and only._quadparts == []
    f = MLinExpr._from_mvar(x, force_full=True)
    c = MLinExpr._from_mvar(y)
    f @ c
    assert not c._is_compact
    big = MLinExpr._zeros_full((2, 26))
    with pytest.warns(RuntimeWarning):
        big @ MLinExpr._zeros_full(26)
    z = MLinExpr._zeros_full((2, 0)) @ MLinExpr.zeros((0, 3))
    assert z.shape == (2, 3)
