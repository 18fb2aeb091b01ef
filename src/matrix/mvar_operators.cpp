// mvar_operators.cpp: the arithmetic, products, comparisons and sums of
// MVar.
//
// A matrix variable holds no expression state: most operators turn it into
// an MLinExpr (`_toexpr()`) and apply the expression's own operator.  It
// decides five things itself: the element-wise product of two matrix
// variables and the square (an MQuadExpr), the element-wise product with an
// array whose broadcast shape has no compact form (one object-array product
// over the handles), the matrix products with arrays and sparse matrices
// (built by MLinExpr's product constructors straight from the variables) and
// the sums along axes (built here into a full-form MLinExpr).
//
// The expression classes are looked up by name when an operator runs.
#include "matrix/matrix.h"
#include "matrix/mlinexpr.h"

#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "expr/expr_api.h"
#include "objects/handle_common.h"

namespace halvexpy::matrix {

namespace {

const MatrixKind &K = kMVarKind;

// MLinExpr(learr): the full form around an object array of LinExpr.
PyObject *wrap_full(PyObject *learr)
{
    PyObject *cls = module_global("MLinExpr");
    return cls ? PyObject_CallOneArg(cls, learr) : nullptr;
}

PyObject *times_mvar(PyObject *left, PyObject *right)
{
    return call_class_method("MQuadExpr", "_from_mvar_times_mvar", {left, right});
}

// MLinExpr._allows_compact(shape) as 1, 0 or -1.
int allows_compact(PyObject *shape)
{
    Ref r = Ref::steal(call_class_method("MLinExpr", "_allows_compact", {shape}));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// The element-wise product with an array, either side (`mirrored`: the array
// is the left operand).
PyObject *times_array(PyObject *self, PyObject *array, bool mirrored)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    Ref mine = Ref::steal(shape_tuple(as_array(arr.get())));
    Ref theirs = Ref::steal(shape_tuple(as_array(array)));
    if (!mine || !theirs)
        return nullptr;
    Ref shape = Ref::steal(mirrored ? broadcast_shapes({theirs.get(), mine.get()})
                                    : broadcast_shapes({mine.get(), theirs.get()}));
    if (!shape)
        return nullptr;
    int compact = allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    if (compact) {
        Ref expr = Ref::steal(mvar_toexpr(self));
        if (!expr)
            return nullptr;
        return mirrored ? PyNumber_Multiply(array, expr.get())
                        : PyNumber_Multiply(expr.get(), array);
    }
    // Each element is Var * value, a LinExpr.
    Ref products = Ref::steal(mirrored ? PyNumber_Multiply(array, arr.get())
                                       : PyNumber_Multiply(arr.get(), array));
    return products ? wrap_full(products.get()) : nullptr;
}

// A fresh expression of the variables scaled in place.
PyObject *scaled(PyObject *self, PyObject *factor)
{
    Ref expr = Ref::steal(mvar_toexpr(self));
    return expr ? PyNumber_InPlaceMultiply(expr.get(), factor) : nullptr;
}

// self * other, or other * self when `Mirrored`.
template <bool Mirrored> PyObject *multiplied(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    if (is_mvar(other))
        return Mirrored ? times_mvar(other, self) : times_mvar(self, other);
    if (PyArray_Check(other))
        return times_array(self, other, Mirrored);
    if (is_number(other))
        return scaled(self, other);
    Ref expr = Ref::steal(mvar_toexpr(self));
    if (!expr)
        return nullptr;
    return Mirrored ? PyNumber_Multiply(other, expr.get()) : PyNumber_Multiply(expr.get(), other);
}

constexpr auto MVar_mul = multiplied<false>;
constexpr auto MVar_rmul = multiplied<true>;

PyObject *MVar_pow(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    Ref exponent = Ref::borrow(other);
    if (PyArray_Check(other)) {
        exponent = Ref::steal(PyObject_CallMethodNoArgs(other, intern("item")));
        if (!exponent)
            return nullptr;
    }
    double value = 0.0;
    if (!number_value(exponent.get(), value))
        return Py_NewRef(Py_NotImplemented);
    if (value != 2.0)
        return raise_error(0, "MVar can only be raised to a power of two");
    return MVar_mul(self, self);
}

PyObject *not_enough_dimensions()
{
    PyErr_SetString(PyExc_ValueError, "Input operand does not have enough dimensions");
    return nullptr;
}

PyObject *MVar_matmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int matrix = is_array_or_sparse(other);
    if (matrix < 0)
        return nullptr;
    if (matrix) {
        int vec = sparse_vector(other);
        if (vec)
            return vec < 0 ? nullptr : matmul_sparse_vector(self, other, false, MVar_matmul);
        Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "x", self, "A", other));
        return kw ? call_class_method("MLinExpr", "_from_matmul_left", {}, kw.get()) : nullptr;
    }
    if (is_mvar(other)) {
        Ref expr = Ref::steal(mvar_toexpr(self));
        return expr ? PyNumber_MatrixMultiply(expr.get(), other) : nullptr;
    }
    if (is_number(other))
        return not_enough_dimensions();
    return Py_NewRef(Py_NotImplemented);
}

PyObject *MVar_rmatmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int matrix = is_array_or_sparse(other);
    if (matrix < 0)
        return nullptr;
    if (matrix) {
        int vec = sparse_vector(other);
        if (vec)
            return vec < 0 ? nullptr : matmul_sparse_vector(self, other, true, MVar_rmatmul);
        Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "A", other, "x", self));
        return kw ? call_class_method("MLinExpr", "_from_matmul_right", {}, kw.get()) : nullptr;
    }
    if (is_number(other))
        return not_enough_dimensions();
    return Py_NewRef(Py_NotImplemented);
}

// The broadcast extents of two arrays, false when they do not broadcast.
bool broadcast_dims(PyArrayObject *a, PyArrayObject *b, std::vector<npy_intp> &dims)
{
    const int na = PyArray_NDIM(a), nb = PyArray_NDIM(b);
    const int nd = na > nb ? na : nb;
    dims.assign(static_cast<size_t>(nd), 1);
    for (int i = 0; i < nd; ++i) {
        const npy_intp da = i < nd - na ? 1 : PyArray_DIM(a, i - (nd - na));
        const npy_intp db = i < nd - nb ? 1 : PyArray_DIM(b, i - (nd - nb));
        if (da != db && da != 1 && db != 1)
            return false;
        dims[static_cast<size_t>(i)] = da == 1 ? db : da;
    }
    return true;
}

// self + other (self - other with `minus`) for two matrix variables whose
// broadcast shape has no compact form: each element 1.0 * x +/- 1.0 * y, as
// the expressions' own sum makes it (full form, the left variable first),
// without the two arrays of one-term expressions in between, and kept
// unmade until something reads them.  nullptr without an exception when
// another case applies (a subclass, a compact shape, operands that do not
// broadcast), which the general path then takes and reports.
PyObject *mvar_pair(PyObject *self, PyObject *other, bool minus)
{
    PyObject *cls = mvar_class();
    if (!cls || Py_TYPE(self) != reinterpret_cast<PyTypeObject *>(cls) ||
        Py_TYPE(other) != reinterpret_cast<PyTypeObject *>(cls))
        return nullptr;
    Ref a = held_array(self, K);
    Ref b = a ? held_array(other, K) : Ref();
    if (!b)
        return nullptr;
    PyArrayObject *aa = as_array(a.get()), *ba = as_array(b.get());
    if (PyArray_TYPE(aa) != NPY_OBJECT || PyArray_TYPE(ba) != NPY_OBJECT)
        return nullptr;
    std::vector<npy_intp> dims;
    if (!broadcast_dims(aa, ba, dims))
        return nullptr;
    const int nd = static_cast<int>(dims.size());
    if (allows_compact_dims(nd, dims.data()) || nd > NPY_MAXDIMS)
        return nullptr;
    if (!element_count_fits(nd, dims.data())) {
        PyErr_Clear();   // the general path reports what it can make
        return nullptr;
    }
    // The elements are made when something reads them (mlinexpr.h).
    return deferred_pair_expr(a.get(), b.get(), minus ? -1.0 : 1.0, 0.0, nd, dims.data());
}

// The operators that only convert and delegate.
template <PyObject *(*Op)(PyObject *, PyObject *), bool Mirrored>
PyObject *delegated(PyObject *self, PyObject *other)
{
    if (!Mirrored && (Op == PyNumber_Add || Op == PyNumber_Subtract) && is_mvar(other)) {
        PyObject *pair = mvar_pair(self, other, Op == PyNumber_Subtract);
        if (pair || PyErr_Occurred())
            return pair;
    }
    Ref expr = Ref::steal(mvar_toexpr(self));
    if (!expr)
        return nullptr;
    return Mirrored ? Op(other, expr.get()) : Op(expr.get(), other);
}

PyObject *MVar_neg(PyObject *self)
{
    Ref minus_one = Ref::steal(PyLong_FromLong(-1));
    return minus_one ? MVar_mul(self, minus_one.get()) : nullptr;
}

PyObject *MVar_pos(PyObject *self) { return Py_NewRef(self); }

PyObject *MVar_toexpr(PyObject *self) { return mvar_toexpr(self); }

// ---------------------------------------------------------------- comparisons

PyObject *MVar_ne(PyObject *, PyObject *)
{
    return raise_error(-1, "Inequality constraints not supported");
}

// ---------------------------------------------------------------- sum

const char *const kSumDoc =
    "ROUTINE:\n"
    "  sum(axis=None)\n\n"
    "PURPOSE:\n"
    "  Sum the elements of the matrix variable.\n\n"
    "ARGUMENTS:\n"
    "  axis (int, optional): The axis along which to sum; None sums over all\n"
    "    axes.\n\n"
    "RETURN VALUE:\n"
    "  An MLinExpr object.\n\n"
    "EXAMPLE:\n"
    "  expr = x.sum()        # the sum of all elements\n"
    "  exprs = X.sum(axis=0) # the sum of each column";

PyObject *MVar_sum(PyObject *self, PyObject *axis)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    PyArrayObject *a = as_array(arr.get());
    const int nd = PyArray_NDIM(a);
    std::vector<int> axes;
    if (!sum_axes(axis, nd, axes))
        return nullptr;
    std::vector<npy_intp> rdims, target;
    reduction_targets(a, axes, rdims, target);
    const npy_intp n = PyArray_SIZE(a);
    npy_intp rsize = 1;
    for (npy_intp d : rdims)
        rsize *= d;
    std::vector<npy_intp> count(static_cast<size_t>(rsize), 0);
    for (npy_intp t : target)
        ++count[static_cast<size_t>(t)];
    std::vector<npy_intp> offset(static_cast<size_t>(rsize) + 1, 0);
    for (npy_intp r = 0; r < rsize; ++r)
        offset[static_cast<size_t>(r) + 1] =
            offset[static_cast<size_t>(r)] + count[static_cast<size_t>(r)];
    std::vector<PyObject *> vars(static_cast<size_t>(n));   // borrowed from `arr`
    {
        std::vector<npy_intp> fill(offset.begin(), offset.end() - 1);
        npy_intp i = 0;
        for_each_element(a, [&](PyObject *item) {
            vars[static_cast<size_t>(
                fill[static_cast<size_t>(target[static_cast<size_t>(i++)])]++)] = item;
            return true;
        });
    }
    std::vector<double> ones(vars.size(), 1.0);
    Ref learr =
        Ref::steal(PyArray_SimpleNew(static_cast<int>(rdims.size()), rdims.data(), NPY_OBJECT));
    if (!learr)
        return nullptr;
    auto **slots = static_cast<PyObject **>(PyArray_DATA(as_array(learr.get())));
    for (npy_intp r = 0; r < rsize; ++r) {
        const size_t from = static_cast<size_t>(offset[static_cast<size_t>(r)]);
        PyObject *le = expr::new_linexpr(0.0, static_cast<size_t>(count[static_cast<size_t>(r)]),
                                         ones.data() + from, vars.data() + from);
        if (!le)
            return nullptr;
        Py_XSETREF(slots[r], le);
    }
    return wrap_full(learr.get());
}

}   // namespace

PyObject *mvar_toexpr(PyObject *mvar)
{
    return call_class_method("MLinExpr", "_from_mvar", {mvar});
}

void mvar_operator_members(ClassBuilder &b)
{
    b.method({"__mul__", Forward<sequences_refused<MVar_mul, kOpMul>>, {"self", "other"}})
        .method({"__pow__", Forward<MVar_pow>, {"self", "other"}})
        .method(
            {"__matmul__", Forward<sequences_refused<MVar_matmul, kOpMatmul>>, {"self", "other"}})
        .method({"__add__",
                 Forward<sequences_refused<delegated<PyNumber_Add, false>, kOpAdd>>,
                 {"self", "other"}})
        .method({"__radd__",
                 Forward<sequences_refused<delegated<PyNumber_Add, true>, kOpAdd, true>>,
                 {"self", "other"}})
        .method({"__sub__",
                 Forward<sequences_refused<delegated<PyNumber_Subtract, false>, kOpSub>>,
                 {"self", "other"}})
        .method({"__rsub__",
                 Forward<sequences_refused<delegated<PyNumber_Subtract, true>, kOpSub, true>>,
                 {"self", "other"}})
        .method(
            {"__rmul__", Forward<sequences_refused<MVar_rmul, kOpMul, true>>, {"self", "other"}})
        .method({"__rmatmul__",
                 Forward<sequences_refused<MVar_rmatmul, kOpMatmul, true>>,
                 {"self", "other"}})
        .method({"__neg__", Forward<MVar_neg>, {"self"}})
        .method({"__pos__", Forward<MVar_pos>, {"self"}})
        .method({"__truediv__",
                 Forward<sequences_refused<delegated<PyNumber_TrueDivide, false>, kOpDiv>>,
                 {"self", "other"}});
}

void mvar_toexpr_member(ClassBuilder &b) { b.method({"_toexpr", Forward<MVar_toexpr>, {"self"}}); }

void mvar_sum_member(ClassBuilder &b)
{
    b.method({"sum", Forward<MVar_sum>, {"self", "axis=None"}, kSumDoc});
}

void mvar_comparison_members(ClassBuilder &b)
{
    b.method({"__le__", Forward<sequences_refused<less_equal, kOpLe>>, {"self", "rhs"}})
        .method({"__ge__", Forward<sequences_refused<greater_equal, kOpGe>>, {"self", "rhs"}})
        .method({"__eq__", Forward<sequences_refused<equal_to, kOpEq>>, {"self", "rhs"}})
        .method({"__ne__", Forward<MVar_ne>, {"self", "rhs"}});
}

}   // namespace halvexpy::matrix
