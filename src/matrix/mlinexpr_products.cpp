// mlinexpr_products.cpp: the matrix products of MLinExpr, the products of a
// matrix variable with a constant matrix, the compact additions and the
// in-place scaling.
//
// A compact expression times a constant matrix stays compact wherever the
// result's shape allows it: one sparse product for the coefficients and one
// dense product for the constants, nothing per element.  The product of two
// compact expressions whose result has one element is one quadratic part
// (x1, A1^T A2, x2) plus two linear parts.  Everything else falls back to
// the full form, where NumPy multiplies the object arrays with the scalar
// expressions' operators (the slow path, which warns for large operands).
//
// The sparse matrices of a matrix variable's product are read with their
// native index width (intp): no index is narrowed, and every stored index is
// checked against the extent it addresses before it selects a variable.
#include "matrix/mlinexpr.h"
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "expr/expr_api.h"

#include <cmath>

namespace halvexpy::matrix {

namespace {

// Carries out the products, compact additions and in-place scaling of linear matrix expressions.
// `MLinExpr_matmul` and `MLinExpr_imul` settle the form of self, then sort the other operand by
// kind and pass it to a worker, directly or by method name. The product workers compute the result
// shape first, since it decides both the empty case and whether a compact result is possible.
// Compact workers build coefficient matrices and constants; full ones multiply object arrays, and
// `split_result` separates quadratic from linear terms. Errors travel as null or a negative int
// with the exception pending, which is why calls are chained through guarded `Ref` values.
PyObject *not_implemented() { return Py_NewRef(Py_NotImplemented); }

PyObject *method(PyObject *o, const char *name, std::initializer_list<PyObject *> args = {})
{
    return call_method(o, name, args);
}

// `cls.<name>(*args)` for a class method or static method.
PyObject *class_call(PyObject *cls, const char *name, std::initializer_list<PyObject *> args,
                     PyObject *kwargs = nullptr)
{
    Ref fn = Ref::steal(quad::get(cls, name));
    return fn ? invoke(fn.get(), args, kwargs) : nullptr;
}

// A negative index counts from the end: for (2, 5), -1 becomes 1 and gives 5. The index must lie
// within the tuple, because the item macro does not check it.
Py_ssize_t extent(PyObject *shape, Py_ssize_t i)
{
    if (i < 0)
        i += PyTuple_GET_SIZE(shape);
    return PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, i));
}

// The quadratic result of a full-form product: the mixed products split
// into quadratic terms (in place) and linear terms.
PyObject *split_result(PyObject *mixed)
{
    // The split runs before `mixed` is stored. An element 3xy + 2x leaves 3xy in `mixed` and puts
    // 2x into `lin`; storing it unsplit would keep the linear term in the quadratic array.
    Ref lin = Ref::steal(class_call(mlinexpr_class(), "_split_lin_quad", {mixed}));
    Ref ndle = Ref::steal(lin ? make_full(nullptr, lin.get()) : nullptr);
    return ndle ? quad::make_full(mixed, ndle.get()) : nullptr;
}

// The result of _extract_Axb (a subclass may override it): a triple.
bool is_triple(PyObject *t)
{
    // A null argument passes through as false with its own exception still pending. Callers
    // therefore need just this one test after a call to `_extract_Axb`.
    if (t && PyTuple_Check(t) && PyTuple_GET_SIZE(t) == 3)
        return true;
    if (t)
        PyErr_SetString(PyExc_TypeError, "_extract_Axb must return a tuple (A, x, b)");
    return false;
}

PyObject *quad_zeros(PyObject *shape) { return quad::zeros(quad::mquadexpr_class(), shape); }

// ---------------------------------------------------------------- 14.206 full-form products

const char *const kChainedWarning = "Chained matrix multiplications of MVars is inefficient, "
                                    "collect numeric terms first when building expressions";

PyObject *MLinExpr_matmul_full_spmatrix_or_ndarray(PyObject *self, PyObject *other)
{
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(other) : nullptr);
    if (!theirs)
        return nullptr;
    Py_ssize_t largest = 0;
    // The largest extent over both operands, inner extents included.
    for (PyObject *s : {mine.get(), theirs.get()})
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s); ++i) {
            Py_ssize_t e = extent(s, i);
            largest = e > largest ? e : largest;
        }
    // Comes before the shape and empty checks, so even a (30, 0) by (0, 3) product warns. A
    // negative return means the warning was turned into an exception.
    if (largest > 25 && PyErr_WarnEx(PyExc_RuntimeWarning, kChainedWarning, 1) < 0)
        return nullptr;
    Ref shape = Ref::steal(quad::matmul_shape(mine.get(), theirs.get()));
    if (!shape)
        return nullptr;
    // An inner extent of 0 can hide behind a result with elements: (2, 0) by (0, 3) is (2, 3).
    // Each element is then a sum of no terms, so zeros are returned without a product.
    if (extent(mine.get(), -1) == 0 || extent(theirs.get(), 0) == 0 || quad::has_zero(shape.get()))
        return zeros(mlinexpr_class(), shape.get());
    Ref operand = Ref::borrow(other);
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    // NumPy multiplies the object array of self, so a sparse operand has to be dense first.
    if (sparse)
        operand = Ref::steal(method(other, "toarray"));
    Ref learr = operand ? full_array(self) : Ref();
    Ref product = Ref::steal(learr ? PyNumber_MatrixMultiply(learr.get(), operand.get()) : nullptr);
    if (!product)
        return nullptr;
    // Two 1-D operands give a bare expression and not an array; it is wrapped before `make_full`.
    if (!PyArray_Check(product.get()))
        product = Ref::steal(quad::scalar_array(product.get()));
    Ref result = Ref::steal(product ? make_full(nullptr, product.get()) : nullptr);
    // Only the success of `_normalize` matters here. The object returned is `result`, on which it
    // was called.
    Ref r = Ref::steal(result ? method(result.get(), "_normalize") : nullptr);
    return r ? result.release() : nullptr;
}

// One body for both orders: `Reflected` stands for y @ self, otherwise self @ y. The flag swaps
// the shapes and the operands together, so the two must be changed together.
template <bool Reflected> PyObject *matmul_full_mvar(PyObject *self, PyObject *y)
{
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(y) : nullptr);
    Ref shape = Ref::steal(theirs ? (Reflected ? quad::matmul_shape(theirs.get(), mine.get())
                                               : quad::matmul_shape(mine.get(), theirs.get()))
                                  : nullptr);
    if (!shape)
        return nullptr;
    PyObject *left = Reflected ? theirs.get() : mine.get();
    PyObject *right = Reflected ? mine.get() : theirs.get();
    // Uses the swapped shapes, so the inner extent is the last of the left operand and the first
    // of the right one in both orders. Even an empty product gives a quadratic result.
    if (extent(left, -1) == 0 || extent(right, 0) == 0 || quad::has_zero(shape.get()))
        return quad_zeros(shape.get());
    Ref learr = full_array(self);
    // The object array of the variables, which NumPy multiplies with the expressions through their
    // own operators.
    Ref vararr = Ref::steal(learr ? quad::get(y, "_vararr") : nullptr);
    Ref product =
        Ref::steal(vararr ? (Reflected ? PyNumber_MatrixMultiply(vararr.get(), learr.get())
                                       : PyNumber_MatrixMultiply(learr.get(), vararr.get()))
                          : nullptr);
    if (!product)
        return nullptr;
    if (!PyArray_Check(product.get()))
        product = Ref::steal(quad::scalar_array(product.get()));
    // A product of linear expressions and variables can hold both kinds of terms, so it goes
    // through the split and does not become an MQuadExpr directly.
    return product ? split_result(product.get()) : nullptr;
}

PyObject *MLinExpr_matmul_full_mvar(PyObject *self, PyObject *y)
{
    return matmul_full_mvar<false>(self, y);
}

PyObject *MLinExpr_rmatmul_full_mvar(PyObject *self, PyObject *y)
{
    return matmul_full_mvar<true>(self, y);
}

// The elementwise product, with NumPy's broadcasting, for an operand that is a linear matrix
// expression or one that offers `_vararr`.
PyObject *MLinExpr_mul_full_mlinexpr_mvar(PyObject *self, PyObject *other)
{
    Ref arr;
    int lin = is_mlinexpr(other);
    if (lin < 0)
        return nullptr;
    if (lin) {
        LinState s;
        if (!read_state(other, s))
            return nullptr;
        Ref operand = Ref::borrow(other);
        // A compact operand has no array of expressions to multiply, so its full form stands in
        // for it.
        if (s.compact())
            operand = Ref::steal(to_full(other));
        arr = operand ? full_array(operand.get()) : Ref();
    } else {
        arr = Ref::steal(quad::get(other, "_vararr"));
    }
    Ref learr = arr ? full_array(self) : Ref();
    Ref product = Ref::steal(learr ? PyNumber_Multiply(learr.get(), arr.get()) : nullptr);
    if (!product)
        return nullptr;
    if (!PyArray_Check(product.get())) {
        // Two 0-d operands give a bare QuadExpr. It is converted directly and does not need the
        // array split.
        if (expr::is_quadexpr(product.get()))
            return quad::from_quad_expr(quad::mquadexpr_class(), product.get());
        // Another bare result is wrapped as an array and takes the common path below.
        product = Ref::steal(quad::scalar_array(product.get()));
        if (!product)
            return nullptr;
    }
    // NumPy's iterator of the split refuses an empty array: an empty
    // product is the all-zero expression of its shape.
    if (PyArray_SIZE(as_array(product.get())) == 0) {
        Ref shape = Ref::steal(quad::shape_tuple_of(product.get()));
        return shape ? quad_zeros(shape.get()) : nullptr;
    }
    return split_result(product.get());
}

PyObject *MLinExpr_mul_ndarray_numpy(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    if (!PyArray_Check(other)) {
        PyErr_Format(PyExc_TypeError, "expected a numpy.ndarray, got %.200s",
                     Py_TYPE(other)->tp_name);
        return nullptr;
    }
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(other) : nullptr);
    // The shape of the result after broadcasting; shapes that do not fit fail here, before an
    // expression is copied.
    Ref shape = Ref::steal(theirs ? broadcast_shapes({mine.get(), theirs.get()}) : nullptr);
    if (!shape)
        return nullptr;
    PyArray_Descr *f8 = PyArray_DescrFromType(NPY_FLOAT64);
    // Applies NumPy's safe casting rule: integer and boolean arrays pass, complex ones are refused
    // with a TypeError. The descriptor is an owned reference and is released on both paths.
    if (!PyArray_CanCastTo(PyArray_DESCR(as_array(other)), f8)) {
        Py_DECREF(f8);
        PyErr_Format(PyExc_TypeError,
                     "Cannot cast array data from %R to dtype('float64') according to the rule "
                     "'safe'",
                     reinterpret_cast<PyObject *>(PyArray_DESCR(as_array(other))));
        return nullptr;
    }
    Py_DECREF(f8);
    std::vector<npy_intp> dims;
    if (!quad::dims_of(shape.get(), dims))
        return nullptr;
    // Serves only as a shape partner for the broadcast of the expressions; its contents are not
    // used.
    Ref probe =
        Ref::steal(PyArray_SimpleNew(static_cast<int>(dims.size()), dims.data(), NPY_OBJECT));
    Ref learr = probe ? full_array(self) : Ref();
    Ref exprs = Ref::steal(learr ? quad::broadcast_objects(learr.get(), probe.get()) : nullptr);
    Ref wide = Ref::steal(exprs ? numpy_call("broadcast_to", {other, shape.get()}) : nullptr);
    // `broadcast_to` gives a view that may repeat one stored value over many positions. The
    // contiguous copy lets `c[i]` run in step with `e[i]`.
    Ref values =
        Ref::steal(wide ? PyArray_FromAny(wide.get(), PyArray_DescrFromType(NPY_FLOAT64), 0, 0,
                                          NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ENSURECOPY, nullptr)
                        : nullptr);
    if (!values)
        return nullptr;
    PyObject **e = static_cast<PyObject **>(PyArray_DATA(as_array(exprs.get())));
    const double *c = static_cast<const double *>(PyArray_DATA(as_array(values.get())));
    PyObject *linexpr_type = reinterpret_cast<PyObject *>(expr::linexpr_type());
    Ref result = Ref::steal(quad::object_array(dims, [&](npy_intp i) -> PyObject * {
        // `_mul` scales in place, and broadcasting can put one expression into several positions:
        // a (1, 3) operand against (2, 3) uses each of its three twice. Without a copy per
        // element, factors would pile up and self would change.
        Ref copy = Ref::steal(PyObject_CallOneArg(linexpr_type, e[i] ? e[i] : Py_None));
        Ref factor = Ref::steal(copy ? PyFloat_FromDouble(c[i]) : nullptr);
        Ref r = Ref::steal(factor ? method(copy.get(), "_mul", {factor.get()}) : nullptr);
        return r ? copy.release() : nullptr;
    }));
    return result ? make_full(nullptr, result.get()) : nullptr;
}

// ---------------------------------------------------------------- 14.201 products with constant matrices

template <bool Reflected> PyObject *matmul_compact_constant(PyObject *self, PyObject *M)
{
    // Handles self @ M, or M @ self when `Reflected`. With self = A x + b, the constants and the
    // coefficient matrix are multiplied separately, and x stays as it is.
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(M) : nullptr);
    Ref shape = Ref::steal(theirs ? (Reflected ? quad::matmul_shape(theirs.get(), mine.get())
                                               : quad::matmul_shape(mine.get(), theirs.get()))
                                  : nullptr);
    if (!shape)
        return nullptr;
    // The result's shape decides, not that of self: a compact operand can still have a product too
    // wide for the compact form.
    int compact = allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    if (!compact) {
        Ref full = Ref::steal(to_full(self));
        return full ? method(full.get(),
                             Reflected ? "_rmatmul_full_spmatrix_or_ndarray"
                                       : "_matmul_full_spmatrix_or_ndarray",
                             {M})
                    : nullptr;
    }
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    Ref b = Ref::steal(Reflected ? PyNumber_MatrixMultiply(M, s.cnst.get())
                                 : PyNumber_MatrixMultiply(s.cnst.get(), M));
    // Asks for a base-class array, so a product that comes back as a matrix subclass does not
    // bring its own shape rules along.
    Ref barr = Ref::steal(
        b ? PyArray_FromAny(b.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr) : nullptr);
    // Some sparse formats answer a product over an empty inner axis with a
    // bare scalar: the constants take the product's shape.
    if (barr)
        barr = Ref::steal(PyArray_Reshape(as_array(barr.get()), shape.get()));
    // Starts with an expression of constants alone; the variable part is added at the end if there
    // is one.
    Ref res = Ref::steal(barr ? from_compact_affine(nullptr, Py_None, Py_None, Py_None, barr.get())
                              : nullptr);
    if (!res)
        return nullptr;
    // Without parts self is a plain constant and the result is complete.
    if (PyList_GET_SIZE(s.parts.get()) == 0)
        return res.release();
    Ref axb = Ref::steal(method(self, "_extract_Axb"));
    if (!is_triple(axb.get()))
        return nullptr;
    // Borrowed from `axb`, which has to outlive them.
    PyObject *A = PyTuple_GET_ITEM(axb.get(), 0), *x = PyTuple_GET_ITEM(axb.get(), 1);
    const Py_ssize_t nd = PyTuple_GET_SIZE(mine.get());
    const bool row = nd == 1 || extent(mine.get(), 0) == 1;
    // Row-shaped (or 1-D) self @ M: row j of M^T A.  Column-shaped self @ M:
    // the inner extent is 1, kron(M^T, A).  M @ self mirrors both.
    const bool use_kron = Reflected ? (nd == 2 && extent(mine.get(), 0) == 1) : !row;
    // For self @ M the transpose is needed, since each row of the new coefficient matrix belongs
    // to one element of the result and so to one column of M.
    Ref factor = Ref::borrow(M);
    if (!Reflected) {
        factor = Ref::steal(quad::get(M, "T"));
        if (!factor)
            return nullptr;
    }
    Ref Aprime;
    if (use_kron) {
        Ref kw = Ref::steal(Py_BuildValue("{ss}", "format", "csr"));
        // With self of shape (3, 1), a 3 x 5 `A` and M = [[2]], this gives 2A, again 3 x 5.
        // Mirrored, a (4, 1) M and a 1 x 5 `A` give 4 x 5, one row per result element.
        Aprime = Ref::steal(kw ? sparse_call("kron", {factor.get(), A}, kw.get()) : nullptr);
    } else {
        // With self of shape (1, 3), a 3 x 5 `A` and a 3 x 4 M, the factor is 4 x 3 and the
        // product 4 x 5: four rows for the four elements of the (1, 4) result.
        Ref prod = Ref::steal(PyNumber_MatrixMultiply(factor.get(), A));
        Ref kw = Ref::steal(prod ? Py_BuildValue("{sO}", "copy", Py_False) : nullptr);
        // Brings dense and sparse products to one format. A 1-D product, as a 1-D M gives, becomes
        // a matrix of one row.
        Aprime = Ref::steal(kw ? sparse_call("csr_matrix", {prod.get()}, kw.get()) : nullptr);
    }
    if (!Aprime)
        return nullptr;
    Py_ssize_t size = quad::size_of(res.get());
    if (size < 0)
        return nullptr;
    // A result without elements takes no part. Otherwise x is copied, so that self and the result
    // hold separate variable objects.
    if (size > 0) {
        Ref xc = Ref::steal(method(x, "copy"));
        if (!xc || add_part(res.get(), Aprime.get(), xc.get()) < 0)
            return nullptr;
    }
    return res.release();
}

PyObject *MLinExpr_matmul_compact_spmatrix_or_ndarray(PyObject *self, PyObject *spmat)
{
    return matmul_compact_constant<false>(self, spmat);
}

PyObject *MLinExpr_rmatmul_compact_spmatrix_or_ndarray(PyObject *self, PyObject *spmat)
{
    return matmul_compact_constant<true>(self, spmat);
}

// ---------------------------------------------------------------- 14.202 products of compact expressions

PyObject *MLinExpr_matmul_compact_mlinexpr_compact(PyObject *self, PyObject *ndle)
{
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(ndle) : nullptr);
    Ref shape = Ref::steal(theirs ? quad::matmul_shape(mine.get(), theirs.get()) : nullptr);
    // The two extractions hang on each other: a failed shape, first triple or second triple all
    // end in the single test below, with the first error kept.
    Ref first = Ref::steal(shape ? method(self, "_extract_Axb") : nullptr);
    Ref second = Ref::steal(is_triple(first.get()) ? method(ndle, "_extract_Axb") : nullptr);
    if (!is_triple(second.get()))
        return nullptr;
    PyObject *A1 = PyTuple_GET_ITEM(first.get(), 0), *x1 = PyTuple_GET_ITEM(first.get(), 1),
             *b1 = PyTuple_GET_ITEM(first.get(), 2);
    PyObject *A2 = PyTuple_GET_ITEM(second.get(), 0), *x2 = PyTuple_GET_ITEM(second.get(), 1),
             *b2 = PyTuple_GET_ITEM(second.get(), 2);
    // Expands (A1 x1 + b1)(A2 x2 + b2). For scalars 2, 3, 5 and 7 this is (2 x1 + 3)(5 x2 + 7) =
    // 10 x1 x2 + 14 x1 + 15 x2 + 21; this line gives the 21.
    Ref bb = Ref::steal(PyNumber_MatrixMultiply(b1, b2));
    Ref b = Ref::steal(bb ? PyArray_FromAny(bb.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr)
                          : nullptr);
    Ref linparts = Ref::steal(b ? PyList_New(0) : nullptr);
    Ref kw = Ref::steal(linparts ? Py_BuildValue("{sO}", "copy", Py_False) : nullptr);
    if (!kw)
        return nullptr;
    // Without elements in the constant term no linear or quadratic parts are added.
    const bool elements = PyArray_SIZE(as_array(b.get())) > 0;
    // The list takes its own reference to the tuple, so the local one can be dropped on return.
    auto append = [&](PyObject *list, std::initializer_list<PyObject *> items) {
        Ref t = Ref::steal(tuple_of(items));
        return t && PyList_Append(list, t.get()) == 0;
    };
    if (elements && A2 != Py_None) {
        // The coefficients of x2, 3 * 5 = 15 in the scalar example. For 3 inner elements and a 3 x
        // 4 `A2` this is a single row of 4.
        Ref prod = Ref::steal(PyNumber_MatrixMultiply(b1, A2));
        Ref row = Ref::steal(prod ? sparse_call("csr_matrix", {prod.get()}, kw.get()) : nullptr);
        if (!row || !append(linparts.get(), {row.get(), x2}))
            return nullptr;
    }
    if (elements && A1 != Py_None) {
        // The coefficients of x1, 7 * 2 = 14 in the example. The constants are transposed so that
        // a column of them can stand on the left of `A1`.
        Ref b2t = Ref::steal(quad::get(b2, "T"));
        Ref prod = Ref::steal(b2t ? PyNumber_MatrixMultiply(b2t.get(), A1) : nullptr);
        Ref row = Ref::steal(prod ? sparse_call("csr_matrix", {prod.get()}, kw.get()) : nullptr);
        if (!row || !append(linparts.get(), {row.get(), x1}))
            return nullptr;
    }
    Ref linear = Ref::steal(make_compact(nullptr, linparts.get(), b.get()));
    Ref quadparts = Ref::steal(linear ? PyList_New(0) : nullptr);
    if (!quadparts)
        return nullptr;
    // The quadratic part exists only if both sides have variables. With a 3 x 5 `A1` and a 3 x 4
    // `A2`, Q is 5 x 4: its rows go with x1 and its columns with x2.
    if (elements && A1 != Py_None && A2 != Py_None) {
        Ref a1t = Ref::steal(quad::get(A1, "T"));
        Ref prod = Ref::steal(a1t ? PyNumber_MatrixMultiply(a1t.get(), A2) : nullptr);
        Ref Q = Ref::steal(prod ? sparse_call("coo_matrix", {prod.get()}, kw.get()) : nullptr);
        if (!Q || !append(quadparts.get(), {x1, Q.get(), x2}))
            return nullptr;
    }
    return quad::make_compact(quadparts.get(), linear.get());
}

PyObject *MLinExpr_matmul_compact_mlinexpr(PyObject *self, PyObject *ndle)
{
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(ndle) : nullptr);
    Ref shape = Ref::steal(theirs ? quad::matmul_shape(mine.get(), theirs.get()) : nullptr);
    if (!shape)
        return nullptr;
    LinState s;
    if (!read_state(ndle, s))
        return nullptr;
    // The quadratic shape rule is asked only when the right operand is compact too; a full one
    // sends the product straight to the full form.
    int compact = s.compact() ? quad::quad_allows_compact(shape.get()) : 0;
    if (compact < 0)
        return nullptr;
    if (compact)
        return MLinExpr_matmul_compact_mlinexpr_compact(self, ndle);
    // Converts self itself, not a copy, and does so only after the shape check has passed. The
    // full worker converts `ndle` in turn.
    if (convert_to_full(self) < 0)
        return nullptr;
    return method(self, "_matmul_full_mlinexpr", {ndle});
}

// ---------------------------------------------------------------- dispatch

PyObject *MLinExpr_matmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int compact = operator_form(self);
    if (compact < 0)
        return nullptr;
    int matrix = is_sparse(other);
    if (matrix < 0)
        return nullptr;
    // A one-dimensional sparse operand is reshaped to a matrix by the helper, which then calls
    // this function again. The second call sees two dimensions and goes on.
    if (matrix) {
        int vec = sparse_vector(other);
        if (vec)
            return vec < 0 ? nullptr : matmul_sparse_vector(self, other, false, MLinExpr_matmul);
    }
    // Only constants and sparse matrices come here. Both forms accept either storage, so one test
    // covers them.
    if (matrix || PyArray_Check(other))
        return compact ? matmul_compact_constant<false>(self, other)
                       : MLinExpr_matmul_full_spmatrix_or_ndarray(self, other);
    if (is_mvar(other))
        return compact ? method(self, "_matmul_compact_mvar", {other})
                       : MLinExpr_matmul_full_mvar(self, other);
    int lin = is_mlinexpr(other);
    if (lin < 0)
        return nullptr;
    // The full worker also takes a compact right operand, since it converts that operand itself.
    if (lin)
        return compact ? MLinExpr_matmul_compact_mlinexpr(self, other)
                       : method(self, "_matmul_full_mlinexpr", {other});
    return not_implemented();
}

// ---------------------------------------------------------------- 14.203 compact additions

PyObject *MLinExpr_add_compact_mlinexpr(PyObject *self, PyObject *other)
{
    Ref mine = Ref::steal(quad::shape_tuple_of(self));
    Ref theirs = Ref::steal(mine ? quad::shape_tuple_of(other) : nullptr);
    Ref shape = Ref::steal(theirs ? broadcast_shapes({mine.get(), theirs.get()}) : nullptr);
    LinState s;
    if (!shape || !read_state(other, s))
        return nullptr;
    // A full operand cannot be merged into compact parts, so the sum is made in the full form of
    // self.
    if (!s.compact()) {
        Ref res = Ref::steal(to_full(self));
        Ref rs = Ref::steal(res ? quad::shape_tuple_of(res.get()) : nullptr);
        // Adding in place works only if broadcasting leaves the shape of self unchanged. (3, 1)
        // plus (1, 4) gives (3, 4), for which a new array is needed.
        int same = rs ? PyObject_RichCompareBool(shape.get(), rs.get(), Py_EQ) : -1;
        if (same < 0)
            return nullptr;
        return method(res.get(), same ? "_iadd_full_mlinexpr" : "_add_full_mlinexpr", {other});
    }
    int compact = allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    // Both operands are compact but their broadcast shape is not, as with a column plus a row.
    // Both are then expanded before the addition.
    if (!compact) {
        Ref left = Ref::steal(to_full(self));
        Ref right = Ref::steal(left ? to_full(other) : nullptr);
        return right ? method(left.get(), "_add_full_mlinexpr", {right.get()}) : nullptr;
    }
    return method(self, "_add_compact_mlinexpr_compact", {other});
}

PyObject *MLinExpr_iadd_compact_var(PyObject *self, PyObject *other)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    const npy_intp n = PyArray_SIZE(s.constants());
    // An expression without elements has nothing to add to and is returned as it is, with a new
    // reference as an in-place operator requires.
    if (n == 0)
        return Py_NewRef(self);
    npy_intp dims[2] = {n, 1};
    // One variable added to each of n elements is the part A x with a single variable and a column
    // of ones: for n = 3, [[1], [1], [1]].
    Ref A = Ref::steal(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
    if (!A)
        return nullptr;
    std::fill_n(static_cast<double *>(PyArray_DATA(as_array(A.get()))), n, 1.0);
    Ref single = Ref::steal(quad::object_array({1}, [&](npy_intp) { return Py_NewRef(other); }));
    // `release()` gives up the array here, and the new matrix variable takes it over.
    Ref x = Ref::steal(single ? mvar_adopt(as_array(single.release())) : nullptr);
    if (!x || add_part(self, A.get(), x.get()) < 0)
        return nullptr;
    return Py_NewRef(self);
}

PyObject *MLinExpr_iadd_compact_linexpr(PyObject *self, PyObject *other)
{
    if (!expr::is_linexpr(other)) {
        PyErr_Format(PyExc_TypeError, "Expected LinExpr, got %.200s", Py_TYPE(other)->tp_name);
        return nullptr;
    }
    expr::LinearTerms t;
    LinState s;
    if (expr::read_linear(other, t) < 0 || !read_state(self, s))
        return nullptr;
    const npy_intp n = PyArray_SIZE(s.constants());
    const npy_intp m = static_cast<npy_intp>(t.size());
    // One row per element of self and one column per term. Adding 2x + 3y + 1 to two elements
    // gives [[2, 3], [2, 3]].
    npy_intp dims[2] = {n, m};
    Ref A = Ref::steal(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
    if (!A)
        return nullptr;
    double *a = static_cast<double *>(PyArray_DATA(as_array(A.get())));
    for (npy_intp i = 0; i < n; ++i)
        std::copy(t.coeffs.begin(), t.coeffs.end(), a + i * m);
    Ref k = Ref::steal(PyFloat_FromDouble(t.constant));
    // Works on the constants array that self holds, so nothing is written back. In the example
    // above, each constant grows by 1.
    Ref added = Ref::steal(k ? PyNumber_InPlaceAdd(s.cnst.get(), k.get()) : nullptr);
    if (!added)
        return nullptr;
    // A LinExpr without terms has changed the constants only, and an empty self needs no part.
    if (n > 0 && m > 0) {
        Ref vars = Ref::steal(quad::object_array(
            {m}, [&](npy_intp i) { return Py_NewRef(t.vars[static_cast<size_t>(i)]); }));
        Ref x = Ref::steal(vars ? mvar_adopt(as_array(vars.release())) : nullptr);
        if (!x || add_part(self, A.get(), x.get()) < 0)
            return nullptr;
    }
    return Py_NewRef(self);
}

// ---------------------------------------------------------------- 14.204 MVar times a constant matrix

PyObject *cannot_construct(PyObject *o)
{
    // If formatting the object fails, that exception stays pending in place of the ValueError. The
    // return is null either way.
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    Ref text = Ref::steal(empty ? PyObject_Format(o, empty.get()) : nullptr);
    if (text)
        PyErr_Format(PyExc_ValueError, "Cannot construct MLinExpr from %U", text.get());
    return nullptr;
}

PyObject *MLinExpr_from_matmul_left(PyObject *cls, PyObject *x, PyObject *A)
{
    if (!numpy_ready())
        return nullptr;
    // Tested before the shape is read, so a wrong first operand is reported as such and not
    // through a missing attribute.
    if (!is_mvar(x))
        return cannot_construct(x);
    Ref xs = Ref::steal(quad::shape_tuple_of(x));
    if (!xs)
        return nullptr;
    Ref as = Ref::steal(quad::shape_tuple_of(A));
    if (!as) {
        // The failed shape lookup is dropped, and the caller sees just the ValueError about A.
        PyErr_Clear();
        return cannot_construct(A);
    }
    Ref shape = Ref::steal(quad::matmul_shape(xs.get(), as.get()));
    if (!shape)
        return nullptr;
    if (extent(xs.get(), -1) == 0 || extent(as.get(), 0) == 0 || quad::has_zero(shape.get()))
        return class_call(cls, "zeros", {shape.get()});
    // `compact` carries three answers through the chain: a negative value or 0 skips the remaining
    // questions, and only a positive one goes on. The class setting, the result's shape and the
    // shape of x must all agree.
    int compact = keep_compact(cls);
    if (compact > 0)
        compact = allows_compact(shape.get());
    if (compact > 0)
        compact = allows_compact(xs.get());
    if (compact < 0)
        return nullptr;
    if (compact) {
        // Goes through `cls` by keyword, with x marked as the left operand.
        Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "x_left", x, "A", A));
        return kw ? class_call(cls, "_from_compact_affine_expr", {}, kw.get()) : nullptr;
    }
    if (PyArray_Check(A))
        return class_call(cls, "_from_matmul_left_ndarray", {x, A});
    int sparse = is_sparse(A);
    if (sparse < 0)
        return nullptr;
    if (sparse)
        return class_call(cls, "_from_matmul_left_spmatrix", {x, A});
    return cannot_construct(A);
}

// The full form of x @ A (Left) or A @ x over a sparse A: one LinExpr per
// element, its terms the stored entries of a column (row) of A, in storage
// order, with the matching variables of a row (column) of x.
template <bool Left> PyObject *from_matmul_spmatrix(PyObject *x, PyObject *A)
{
    if (!numpy_ready())
        return nullptr;
    Ref f8 = Ref::steal(numpy_attr("float64"));
    Ref kw =
        Ref::steal(f8 ? Py_BuildValue("{sOsO}", "dtype", f8.get(), "copy", Py_False) : nullptr);
    // Walking a column of A needs compressed columns, walking a row needs compressed rows.
    // `copy=False` lets a matrix already in that form and type be used without duplicating its
    // storage.
    Ref conv =
        Ref::steal(kw ? sparse_call(Left ? "csc_matrix" : "csr_matrix", {A}, kw.get()) : nullptr);
    if (!conv)
        return nullptr;
    if (Left) {
        Ref sorted = Ref::steal(quad::get(conv.get(), "has_sorted_indices"));
        int ok = sorted ? PyObject_IsTrue(sorted.get()) : -1;
        if (ok < 0)
            return nullptr;
        if (!ok) {
            // `sorted_indices` returns a sorted copy, so the caller's matrix is not reordered even
            // if `conv` shares its storage. Only the column form is sorted.
            conv = Ref::steal(method(conv.get(), "sorted_indices"));
            if (!conv)
                return nullptr;
        }
    }
    // One view type serves both layouts: for compressed columns `rowptr()` gives the column starts
    // and `colind()` the row indices.
    CsrView v;
    Ref xa = Ref::steal(quad::get(x, "_vararr"));
    if (!xa || !read_csr(conv.get(), v))
        return nullptr;
    // The variables as a 2-D C-contiguous grid (a 1-D x widened).
    Ref grid = Ref::steal(PyArray_FromAny(xa.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                          NPY_ARRAY_C_CONTIGUOUS, nullptr));
    if (!grid)
        return nullptr;
    const int xnd = PyArray_NDIM(as_array(grid.get()));
    if (xnd < 1 || xnd > 2) {
        PyErr_Format(PyExc_ValueError, "matrix variable of %d dimensions in a matrix product", xnd);
        return nullptr;
    }
    npy_intp xr, xc;
    if (xnd == 1) {
        // A 1-D x counts as one row when it stands on the left and as one column on the right; the
        // extra axis is removed again at the end.
        xr = Left ? 1 : PyArray_DIM(as_array(grid.get()), 0);
        xc = Left ? PyArray_DIM(as_array(grid.get()), 0) : 1;
    } else {
        xr = PyArray_DIM(as_array(grid.get()), 0);
        xc = PyArray_DIM(as_array(grid.get()), 1);
    }
    PyObject **xv = static_cast<PyObject **>(PyArray_DATA(as_array(grid.get())));
    // Outer lines of A: columns (Left) or rows; each stored index addresses
    // a column (Left: x's columns) or a row of x.
    const npy_intp lines = Left ? v.cols : v.rows;
    // The stored indices run over the inner extent: the columns of x for x @ A, its rows for A @
    // x.
    const npy_intp bound = Left ? xc : xr;
    const npy_intp nnz = PyArray_SIZE(as_array(v.data));
    const npy_intp *ptr = v.rowptr();
    const npy_intp *ind = v.colind();
    const double *val = v.values();
    // The length of the pointer array is tested first, because `ptr[lines]` may be read only once
    // that entry is known to exist.
    if (PyArray_SIZE(as_array(v.indptr)) != lines + 1 || ptr[0] != 0 || ptr[lines] > nnz ||
        PyArray_SIZE(as_array(v.indices)) < ptr[lines]) {
        PyErr_SetString(PyExc_ValueError, "sparse matrix has an inconsistent index structure");
        return nullptr;
    }
    // Indices and values are checked in one pass before the expressions are built, since the fill
    // below uses each index directly as a position in `xv`.
    for (npy_intp k = 0; k < ptr[lines]; ++k) {
        if (ind[k] < 0 || ind[k] >= bound) {
            PyErr_Format(PyExc_ValueError, "sparse matrix index %zd out of range for extent %zd",
                         static_cast<Py_ssize_t>(ind[k]), static_cast<Py_ssize_t>(bound));
            return nullptr;
        }
        if (!std::isfinite(val[k]))
            return quad::invalid_argument("Coefficient is Nan or Inf");
    }
    // Decreasing pointers would give a line a negative length, and `resize` below would take it
    // for a huge one. With the first pointer 0 and the last within the stored entries, rising
    // order keeps them all in range.
    for (npy_intp j = 0; j < lines; ++j)
        if (ptr[j + 1] < ptr[j]) {
            PyErr_SetString(PyExc_ValueError, "sparse matrix has an inconsistent index structure");
            return nullptr;
        }
    const npy_intp m = Left ? xr : lines, n = Left ? lines : xc;
    std::vector<npy_intp> dims{m, n};
    // Scratch space reused for each element. The pointers in it are borrowed and stay valid
    // because `grid` is held.
    std::vector<PyObject *> vars;
    Ref result = Ref::steal(quad::object_array(dims, [&](npy_intp flat) -> PyObject * {
        // Splits the row-major position: with n = 4, position 6 is row 1, column 2. The
        // replacement by 1 keeps the division defined for n = 0.
        const npy_intp i = flat / (n ? n : 1), j = flat % (n ? n : 1);
        const npy_intp line = Left ? j : i, other = Left ? i : j;
        const npy_intp p0 = ptr[line], p1 = ptr[line + 1];
        vars.resize(static_cast<size_t>(p1 - p0));
        for (npy_intp k = p0; k < p1; ++k) {
            // For x @ A the row of x is fixed and the stored index picks the column; for A @ x it
            // is the other way round. With xc = 4, row 1 and index 2 read position 6.
            PyObject *var = Left ? xv[other * xc + ind[k]] : xv[ind[k] * xc + other];
            vars[static_cast<size_t>(k - p0)] = var ? var : Py_None;
        }
        // The entries of a line lie next to each other, so its coefficients are passed straight
        // from the matrix storage. A line without entries passes zero terms.
        return expr::new_linexpr(0.0, static_cast<size_t>(p1 - p0), val + p0, vars.data());
    }));
    if (!result)
        return nullptr;
    if (xnd == 1) {
        // The extent that is not the added one: (1, n) goes back to (n,) for a left vector, (m, 1)
        // to (m,) for a right one.
        npy_intp keep = Left ? n : m;
        PyArray_Dims d{&keep, 1};
        result = Ref::steal(PyArray_Newshape(as_array(result.get()), &d, NPY_CORDER));
        if (!result)
            return nullptr;
    }
    return make_full(nullptr, result.get());
}

PyObject *MLinExpr_from_matmul_left_spmatrix(PyObject *, PyObject *x, PyObject *A)
{
    return from_matmul_spmatrix<true>(x, A);
}

// The arguments follow the written product A @ x, while the shared function takes x first in both
// orders.
PyObject *MLinExpr_from_matmul_right_spmatrix(PyObject *, PyObject *A, PyObject *x)
{
    return from_matmul_spmatrix<false>(x, A);
}

// ---------------------------------------------------------------- 14.205 in-place scaling

PyObject *MLinExpr_imul_scalar(PyObject *self, PyObject *other)
{
    const double m = PyFloat_AsDouble(other);
    // -1.0 is a valid multiplier as well as the error value, so the error indicator has to confirm
    // a failure.
    if (m == -1.0 && PyErr_Occurred())
        return nullptr;
    // A factor of 1 changes nothing, so the walk over the elements is skipped.
    if (m == 1.0)
        return Py_NewRef(self);
    Ref learr = full_array(self);
    if (!learr)
        return nullptr;
    // A multiplier that is not finite is refused before any element is scaled. With no elements it
    // has no effect and passes.
    if (PyArray_SIZE(as_array(learr.get())) > 0 && !std::isfinite(m))
        return quad::invalid_argument("Multiplier is Nan or Inf");
    Ref factor = Ref::steal(PyFloat_FromDouble(m));
    if (!factor)
        return nullptr;
    // Scales the expressions themselves, so whatever shares them sees the change. The callback
    // reports false on failure, which ends in a null return.
    if (!each_linexpr(as_array(learr.get()), [&](PyObject *le) {
            Ref r = Ref::steal(method(le, "_mul", {factor.get()}));
            return static_cast<bool>(r);
        }))
        return nullptr;
    return Py_NewRef(self);
}

PyObject *MLinExpr_iadd_full_scalar(PyObject *self, PyObject *other)
{
    const double c = PyFloat_AsDouble(other);
    if (c == -1.0 && PyErr_Occurred())
        return nullptr;
    Ref zero = Ref::steal(PyFloat_FromDouble(0.0));
    int neutral = zero ? PyObject_RichCompareBool(other, zero.get(), Py_EQ) : -1;
    if (neutral < 0)
        return nullptr;
    // Adding zero leaves the elements untouched, and self comes back with a new reference.
    if (neutral)
        return Py_NewRef(self);
    Ref learr = full_array(self);
    // Adds the constant to each expression in place, under the same callback rule as the scaling
    // above.
    if (!learr || !each_linexpr(as_array(learr.get()), [&](PyObject *le) {
            return expr::linexpr_add_constant(le, c) == 0;
        }))
        return nullptr;
    return Py_NewRef(self);
}

PyObject *MLinExpr_imul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int compact = operator_form(self);
    if (compact < 0)
        return nullptr;
    // Arrays and sparse matrices go to workers found by name, one for each form of self. The array
    // test comes first because it is a plain type check.
    if (PyArray_Check(other))
        return method(self, compact ? "_imul_compact_ndarray" : "_imul_ndarray", {other});
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    if (sparse)
        return method(self, compact ? "_imul_compact_spmatrix" : "_imul_full_spmatrix", {other});
    double m;
    // `number_value` recognises the scalar and stores it in `m`. The full form passes on the
    // original object, while the compact form gets the converted float.
    if (number_value(other, m)) {
        if (!compact)
            return MLinExpr_imul_scalar(self, other);
        Ref f = Ref::steal(PyFloat_FromDouble(m));
        return f ? method(self, "_imul_compact_scalar", {f.get()}) : nullptr;
    }
    // A linear matrix operand: Python multiplies by the plain operator (a
    // quadratic result), never wider than self.  No product takes an
    // MQuadExpr.
    if (quad::is_mquadexpr(other))
        return not_implemented();
    // Makes Python fall back from the in-place operator to the plain multiplication.
    return not_implemented();
}

}   // namespace

// Workers reached by name, such as `_matmul_compact_mlinexpr_compact` or
// `_matmul_full_spmatrix_or_ndarray`, depend on the strings given here, so a renamed entry must be
// changed at its call sites too.
void mlinexpr_product_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kClass,
             {"_from_matmul_left", Forward<MLinExpr_from_matmul_left>, {"cls", "x", "A"}}},
            {MemberKind::kClass,
             {"_from_matmul_left_spmatrix",
              Forward<MLinExpr_from_matmul_left_spmatrix>,
              {"cls", "x", "A"}}},
            {MemberKind::kClass,
             {"_from_matmul_right_spmatrix",
              Forward<MLinExpr_from_matmul_right_spmatrix>,
              {"cls", "A", "x"}}},
            {MemberKind::kMethod,
             {"_add_compact_mlinexpr", Forward<MLinExpr_add_compact_mlinexpr>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_iadd_compact_var", Forward<MLinExpr_iadd_compact_var>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_iadd_compact_linexpr", Forward<MLinExpr_iadd_compact_linexpr>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_iadd_full_scalar", Forward<MLinExpr_iadd_full_scalar>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"__imul__", Forward<sequences_refused<MLinExpr_imul, kOpImul>>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_imul_scalar", Forward<MLinExpr_imul_scalar>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_mul_ndarray_numpy", Forward<MLinExpr_mul_ndarray_numpy>, {"self", "other"}}},
            {MemberKind::kMethod,
             {"_mul_full_mlinexpr_mvar",
              Forward<MLinExpr_mul_full_mlinexpr_mvar>,
              {"self", "other"}}},
            {MemberKind::kMethod,
             {"__matmul__",
              Forward<sequences_refused<MLinExpr_matmul, kOpMatmul>>,
              {"self", "other"}}},
            {MemberKind::kMethod,
             {"_matmul_compact_spmatrix_or_ndarray",
              Forward<MLinExpr_matmul_compact_spmatrix_or_ndarray>,
              {"self", "spmat"}}},
            {MemberKind::kMethod,
             {"_matmul_full_spmatrix_or_ndarray",
              Forward<MLinExpr_matmul_full_spmatrix_or_ndarray>,
              {"self", "other"}}},
            {MemberKind::kMethod,
             {"_matmul_full_mvar", Forward<MLinExpr_matmul_full_mvar>, {"self", "y"}}},
            {MemberKind::kMethod,
             {"_matmul_compact_mlinexpr",
              Forward<MLinExpr_matmul_compact_mlinexpr>,
              {"self", "ndle"}}},
            {MemberKind::kMethod,
             {"_matmul_compact_mlinexpr_compact",
              Forward<MLinExpr_matmul_compact_mlinexpr_compact>,
              {"self", "ndle"}}},
            {MemberKind::kMethod,
             {"_rmatmul_compact_spmatrix_or_ndarray",
              Forward<MLinExpr_rmatmul_compact_spmatrix_or_ndarray>,
              {"self", "spmat"}}},
            {MemberKind::kMethod,
             {"_rmatmul_full_mvar", Forward<MLinExpr_rmatmul_full_mvar>, {"self", "y"}}},
        });
}

}   // namespace halvexpy::matrix
