// mlinexpr_matmul.cpp: the matrix products of MLinExpr written with a
// numeric matrix or a matrix variable on the left, the products A @ x and
// x @ A that build expressions from matrix variables, and the products of
// two linear operands that stay compact or fall back to the full form.
//
// A @ x is tried in compact form first: one sparse part, no LinExpr per
// element.  The full-form products build one LinExpr (or QuadExpr) per
// result element and warn above an extent of 25.  The quadratic results
// are MQuadExpr objects, reached by name.
#include "matrix/mlinexpr.h"
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/handles.h"
#include "expr/expr_api.h"

#include <cmath>

namespace halvexpy::matrix {

namespace {

// Computes matrix products for linear matrix expressions as Python C-API functions that return a
// new reference, or null with an exception pending. The entry `MLinExpr_rmatmul` settles the form
// of self, turns a one-dimensional sparse operand into a matrix through `matmul_sparse_vector`,
// and passes constants and matrix variables to a compact or a full worker. The operator workers
// settle the result shape before they multiply, answer empty products with zeros, and then either
// gather (left, Q, right) parts or let NumPy multiply object arrays. `mlinexpr_matmul_members`
// registers the functions by name, and a name is also how dispatch reaches some of the workers.
const char *const kChainedWarning = "Chained matrix multiplications of MVars is inefficient, "
                                    "collect numeric terms first when building expressions";

// Leaves the shape rule to the module's `_matmul_shape`, so the operands must be passed in the
// order in which they are multiplied. Null means an exception is already pending.
PyObject *matmul_shape(PyObject *left, PyObject *right)
{
    return call_global("_matmul_shape", {left, right, Py_True});
}

// The extents of a shape tuple.
bool extents(PyObject *shape, std::vector<npy_intp> &out)
{
    // The converter allocates `dims.ptr` itself. The extents are copied out and the buffer is
    // freed at once, so the caller holds nothing but the vector.
    PyArray_Dims dims{nullptr, 0};
    if (!PyArray_IntpConverter(shape, &dims))
        return false;
    out.assign(dims.ptr, dims.ptr + dims.len);
    PyDimMem_FREE(dims.ptr);
    return true;
}

// An empty vector, the shape of a product of two 1-D operands, has no zero extent: that result
// still has one element.
bool has_zero(const std::vector<npy_intp> &d)
{
    for (npy_intp e : d)
        if (e == 0)
            return true;
    return false;
}

// The warning of the full-form products, when an extent of either shape is
// above 25.  False when the warning was turned into an error.
bool warn_chained(const std::vector<npy_intp> &a, const std::vector<npy_intp> &b)
{
    npy_intp most = 0;
    for (npy_intp e : a)
        most = std::max(most, e);
    for (npy_intp e : b)
        most = std::max(most, e);
    // The comparison comes first, so small operands do not reach the warning machinery: extents
    // (25, 25) stay silent, while a single 26 warns.
    return most <= 25 || PyErr_WarnEx(PyExc_RuntimeWarning, kChainedWarning, 1) == 0;
}

// Returns null in each case, so a caller can return the call itself. If str() of the object fails,
// that exception stays pending in place of the ValueError.
PyObject *cannot_construct(PyObject *what)
{
    Ref text = Ref::steal(PyObject_Str(what));
    if (text)
        PyErr_Format(PyExc_ValueError, "Cannot construct MLinExpr from %U", text.get());
    return nullptr;
}

PyObject *quad_class() { return module_global("MQuadExpr"); }

PyObject *quad_zeros(PyObject *shape) { return call_class_method("MQuadExpr", "zeros", {shape}); }

// MQuadExpr(<key>=value, ndle=ndle).
PyObject *quad_make(const char *key, PyObject *value, PyObject *ndle)
{
    // The class is used as a borrowed reference and is not released here. Each later step runs
    // only if the one before succeeded, so the first exception is the one the caller sees.
    PyObject *cls = quad_class();
    Ref kw = Ref::steal(cls ? Py_BuildValue("{sOsO}", key, value, "ndle", ndle) : nullptr);
    Ref args = Ref::steal(kw ? PyTuple_New(0) : nullptr);
    return args ? PyObject_Call(cls, args.get(), kw.get()) : nullptr;
}

// ---------------------------------------------------------------- dense products

// The full-form product of a numeric matrix and the variables of an MVar:
// x_left selects x @ A, else A @ x.  One LinExpr per element, one term per
// position of the inner extent (zero coefficients included).
PyObject *dense_product(PyObject *cls, PyObject *A, PyObject *x, bool x_left)
{
    // Holds the variable array for the whole function, because the pointers gathered below are
    // borrowed from it or from its contiguous form `X`.
    Ref vars = held_array(x, kMVarKind);
    if (!vars)
        return nullptr;
    // Both operands are brought to aligned row-major storage, which is what allows the flat index
    // arithmetic below. A transposed or strided view could not be read through the raw pointer
    // otherwise.
    Ref coeffs = Ref::steal(PyArray_FromAny(A, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                            NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST, nullptr));
    Ref X = Ref::steal(coeffs ? PyArray_FROMANY(vars.get(), NPY_OBJECT, 0, 0, NPY_ARRAY_CARRAY)
                              : nullptr);
    if (!X)
        return nullptr;
    PyArrayObject *a = as_array(coeffs.get()), *v = as_array(X.get());
    const double *ap = static_cast<const double *>(PyArray_DATA(a));
    // All coefficients are checked before the first expression is built, so a Nan or Inf costs no
    // partial result.
    for (npy_intp i = 0; i < PyArray_SIZE(a); ++i)
        if (!std::isfinite(ap[i]))
            return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Coefficient is Nan or Inf");
    PyArrayObject *left = x_left ? v : a, *right = x_left ? a : v;
    const bool left1 = PyArray_NDIM(left) == 1, right1 = PyArray_NDIM(right) == 1;
    // A 1-D left operand counts as one row and a 1-D right operand as one column. The indexing
    // presumes operands of one or two dimensions whose inner extents agree.
    const npy_intp m = left1 ? 1 : PyArray_DIM(left, 0);
    const npy_intp k = PyArray_DIM(left, PyArray_NDIM(left) - 1);
    const npy_intp n = right1 ? 1 : PyArray_DIM(right, 1);
    const npy_intp lcols = left1 ? k : PyArray_DIM(left, 1);
    const npy_intp rcols = right1 ? 1 : PyArray_DIM(right, 1);
    // The axis of a 1-D operand is left out of the result. With two 1-D operands `dims` stays
    // empty and the array is 0-d with a single slot, which i = j = 0 fills.
    std::vector<npy_intp> dims;
    if (!left1)
        dims.push_back(m);
    if (!right1)
        dims.push_back(n);
    Ref out = Ref::steal(PyArray_SimpleNew(static_cast<int>(dims.size()), dims.data(), NPY_OBJECT));
    if (!out)
        return nullptr;
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    PyObject *const *vp = static_cast<PyObject *const *>(PyArray_DATA(v));
    // Scratch buffers of the inner extent, overwritten for each element. `vs` holds borrowed
    // pointers.
    std::vector<double> c(static_cast<size_t>(k));
    std::vector<PyObject *> vs(static_cast<size_t>(k));
    for (npy_intp i = 0; i < m; ++i)
        for (npy_intp j = 0; j < n; ++j) {
            for (npy_intp t = 0; t < k; ++t) {
                // For a (2, 3) left and a (3, 4) right operand, element (1, 2) at t = 1 reads left
                // position 1*3+1 = 4 and right position 1*4+2 = 6.
                const npy_intp li = left1 ? t : i * lcols + t;
                const npy_intp ri = right1 ? t : t * rcols + j;
                // The two positions belong to the left and right operands; `x_left` decides which
                // of them addresses the coefficients and which the variables.
                const npy_intp ai = x_left ? ri : li, xi = x_left ? li : ri;
                c[static_cast<size_t>(t)] = ap[ai];
                // A null slot of an object array stands for None and is passed on as such.
                vs[static_cast<size_t>(t)] = vp[xi] ? vp[xi] : Py_None;
            }
            PyObject *le = expr::new_linexpr(0.0, static_cast<size_t>(k), c.data(), vs.data());
            if (!le)
                return nullptr;
            // Hands the new reference to the slot and releases whatever the slot held before, null
            // included.
            Py_XSETREF(slots[i * n + j], le);
        }
    return make_full(cls, out.get());
}

PyObject *MLinExpr_from_matmul_right_ndarray(PyObject *cls, PyObject *A, PyObject *x)
{
    return numpy_ready() ? dense_product(cls, A, x, false) : nullptr;
}

// The arguments arrive in the order of the written product x @ A, while `dense_product` takes the
// matrix first. The readiness check comes before it because its PyArray calls need the NumPy API
// loaded.
PyObject *MLinExpr_from_matmul_left_ndarray(PyObject *cls, PyObject *x, PyObject *A)
{
    return numpy_ready() ? dense_product(cls, A, x, true) : nullptr;
}

PyObject *MLinExpr_from_matmul_right(PyObject *cls, PyObject *A, PyObject *x)
{
    if (!numpy_ready())
        return nullptr;
    if (!is_mvar(x))
        return cannot_construct(x);
    Ref xshape = Ref::steal(shape_of(x));
    if (!xshape)
        return nullptr;
    Ref ashape = Ref::steal(shape_of(A));
    if (!ashape) {
        // Raised while the failed read is handled, as its context.
        PyObject *t, *v, *tb;
        // The pending exception is taken out of the interpreter first: raising the second one on
        // top of it would lose it. Normalizing gives real exception objects, which a context link
        // needs.
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        if (tb)
            PyException_SetTraceback(v, tb);
        cannot_construct(A);
        PyObject *t2, *v2, *tb2;
        PyErr_Fetch(&t2, &v2, &tb2);
        PyErr_NormalizeException(&t2, &v2, &tb2);
        // `PyException_SetContext` takes over the reference to `v`, so `v` is released by hand
        // only when no link is made. `t` and `tb` stay owned here and are dropped either way.
        if (v2 && v)
            PyException_SetContext(v2, v);
        else
            Py_XDECREF(v);
        Py_XDECREF(t);
        Py_XDECREF(tb);
        // Takes over all three references, which leaves the new ValueError pending with the first
        // error as its context.
        PyErr_Restore(t2, v2, tb2);
        return nullptr;
    }
    Ref shape = Ref::steal(matmul_shape(ashape.get(), xshape.get()));
    std::vector<npy_intp> d;
    if (!shape || !extents(shape.get(), d))
        return nullptr;
    // This looks at the result's extents alone. A (2, 0) by (0, 3) product has shape (2, 3) and
    // goes on; in the dense form its elements get zero terms.
    if (has_zero(d))
        return zeros(cls, shape.get());
    // Three-way answer: negative for an exception, 0 for the full form, positive when a compact
    // result may be tried.
    int keep = keep_compact(cls);
    if (keep < 0)
        return nullptr;
    if (keep) {
        // Asked through `cls`, so the class being built decides which shapes it accepts.
        Ref r1 = Ref::steal(PyObject_CallMethodOneArg(cls, intern("_allows_compact"), shape.get()));
        int ok1 = r1 ? PyObject_IsTrue(r1.get()) : -1;
        if (ok1 < 0)
            return nullptr;
        if (ok1) {
            // The shape of x has to pass as well as the result's: a (1, 3) matrix times a (3, 4)
            // variable gives (1, 4), although x itself has two extents above 1.
            Ref r2 =
                Ref::steal(PyObject_CallMethodOneArg(cls, intern("_allows_compact"), xshape.get()));
            int ok2 = r2 ? PyObject_IsTrue(r2.get()) : -1;
            if (ok2 < 0)
                return nullptr;
            if (ok2)
                return from_compact_affine(cls, Py_None, A, x, Py_None);
        }
    }
    // From here on the full form is built. The worker is called by name on `cls`, by the storage
    // kind of A.
    if (PyArray_Check(A))
        return call_method(cls, "_from_matmul_right_ndarray", {A, x});
    int sp = is_sparse(A);
    if (sp < 0)
        return nullptr;
    if (sp)
        return call_method(cls, "_from_matmul_right_spmatrix", {A, x});
    // An object that has a shape but is neither an ndarray nor a sparse matrix ends here with a
    // ValueError.
    return cannot_construct(A);
}

// ---------------------------------------------------------------- other @ expr

PyObject *rmatmul_full_spmatrix_or_ndarray(PyObject *self, PyObject *other)
{
    Ref learr = full_array(self);
    Ref oshape = Ref::steal(learr ? shape_of(other) : nullptr);
    Ref sshape = Ref::steal(oshape ? shape_tuple(as_array(learr.get())) : nullptr);
    Ref shape = Ref::steal(sshape ? matmul_shape(oshape.get(), sshape.get()) : nullptr);
    std::vector<npy_intp> od, sd, d;
    if (!shape || !extents(oshape.get(), od) || !extents(sshape.get(), sd) ||
        !extents(shape.get(), d))
        return nullptr;
    // `other` is the left operand, so the inner extent is its last and the first of self. A (2, 0)
    // by (0, 3) product is a sum of no terms for each element: zeros of shape (2, 3).
    if (od.back() == 0 || sd.front() == 0 || has_zero(d))
        return zeros(mlinexpr_class(), shape.get());
    // Comes after the empty case, so a product with nothing to multiply gives no warning.
    if (!warn_chained(sd, od))
        return nullptr;
    Ref operand = Ref::borrow(other);
    int sp = is_sparse(other);
    if (sp < 0)
        return nullptr;
    // The product below is NumPy's own over an object array, so a sparse operand is made dense
    // first.
    if (sp && !(operand = Ref::steal(PyObject_CallMethodNoArgs(other, intern("toarray")))))
        return nullptr;
    Ref product = Ref::steal(PyNumber_MatrixMultiply(operand.get(), learr.get()));
    if (!product)
        return nullptr;
    // NumPy returns a bare LinExpr when both operands are 1-D. It is put into a 0-d object array,
    // whose slot takes over the reference, so that `make_full` receives an array.
    if (expr::is_linexpr(product.get())) {
        PyObject *arr = PyArray_SimpleNew(0, nullptr, NPY_OBJECT);
        if (!arr)
            return nullptr;
        Py_XSETREF(*static_cast<PyObject **>(PyArray_DATA(as_array(arr))), product.release());
        product = Ref::steal(arr);
    }
    Ref result = Ref::steal(make_full(nullptr, product.get()));
    // `_normalize` is run for its effect on `result`; its return value only tells success from
    // failure.
    Ref normal = Ref::steal(result ? PyObject_CallMethodNoArgs(result.get(), intern("_normalize"))
                                   : nullptr);
    return normal ? result.release() : nullptr;
}

// ---------------------------------------------------------------- products of linear operands

// expr @ y (mirrored: y @ expr) for a compact expr and an MVar y.
PyObject *matmul_compact_mvar(PyObject *self, PyObject *y, bool mirrored)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    Ref sshape = Ref::steal(shape_tuple(s.constants()));
    Ref yshape = Ref::steal(sshape ? shape_of(y) : nullptr);
    if (!yshape)
        return nullptr;
    // Borrowed pointers to the two shapes in the order of multiplication, so the checks below need
    // no separate mirrored case.
    PyObject *ls = mirrored ? yshape.get() : sshape.get();
    PyObject *rs = mirrored ? sshape.get() : yshape.get();
    Ref shape = Ref::steal(matmul_shape(ls, rs));
    std::vector<npy_intp> ld, rd, d;
    if (!shape || !extents(ls, ld) || !extents(rs, rd) || !extents(shape.get(), d))
        return nullptr;
    if (ld.back() == 0 || rd.front() == 0 || has_zero(d))
        return quad_zeros(shape.get());
    // The quadratic class is asked, not the linear one, since the result is an MQuadExpr.
    Ref allows = Ref::steal(call_class_method("MQuadExpr", "_allows_compact", {shape.get()}));
    int ok = allows ? PyObject_IsTrue(allows.get()) : -1;
    if (ok < 0)
        return nullptr;
    if (!ok) {
        Ref full = Ref::steal(to_full(self));
        return full ? call_method(full.get(), mirrored ? "_rmatmul_full_mvar" : "_matmul_full_mvar",
                                  {y})
                    : nullptr;
    }
    Ref axb = Ref::steal(PyObject_CallMethodNoArgs(self, intern("_extract_Axb")));
    if (!axb)
        return nullptr;
    PyObject *A = PyTuple_GET_ITEM(axb.get(), 0);
    PyObject *x = PyTuple_GET_ITEM(axb.get(), 1);
    PyObject *b = PyTuple_GET_ITEM(axb.get(), 2);
    // The constants times y give the linear part. With self = A x + b, the product with y is y^T A
    // x plus b^T y, and only this second term needs the operand order.
    Ref linear =
        Ref::steal(mirrored ? PyNumber_MatrixMultiply(y, b) : PyNumber_MatrixMultiply(b, y));
    Ref parts = Ref::steal(linear ? PyList_New(0) : nullptr);
    if (!parts)
        return nullptr;
    // `A` is None when the expression has no variable part; the list of quadratic parts then stays
    // empty.
    if (A != Py_None) {
        Ref yarr = held_array(y, kMVarKind);
        // y may be a row, a column or 1-D, but a part needs a plain vector. With 3 variables in y
        // and a 3 x 5 `A`, the triple holds 3 variables, a 3 x 5 matrix and 5 variables.
        Ref flat = Ref::steal(yarr ? PyArray_Ravel(as_array(yarr.get()), NPY_CORDER) : nullptr);
        Ref left = Ref::steal(flat ? mvar_copy_of(as_array(flat.get())) : nullptr);
        Ref kw = Ref::steal(left ? Py_BuildValue("{sO}", "copy", Py_True) : nullptr);
        // The matrix is copied, and x below as well, so the result does not share the matrix
        // storage of self.
        Ref Q = Ref::steal(kw ? sparse_call("coo_matrix", {A}, kw.get()) : nullptr);
        Ref right = Ref::steal(Q ? PyObject_CallMethodNoArgs(x, intern("copy")) : nullptr);
        Ref triple =
            Ref::steal(right ? PyTuple_Pack(3, left.get(), Q.get(), right.get()) : nullptr);
        if (!triple || PyList_Append(parts.get(), triple.get()) < 0)
            return nullptr;
    }
    return quad_make("quadparts", parts.get(), linear.get());
}

PyObject *MLinExpr_matmul_compact_mvar(PyObject *self, PyObject *y)
{
    return matmul_compact_mvar(self, y, false);
}

PyObject *MLinExpr_rmatmul_compact_mvar(PyObject *self, PyObject *y)
{
    return matmul_compact_mvar(self, y, true);
}

PyObject *MLinExpr_matmul_full_mlinexpr(PyObject *self, PyObject *other)
{
    Ref learr = full_array(self);
    Ref sshape = Ref::steal(learr ? shape_tuple(as_array(learr.get())) : nullptr);
    Ref oshape = Ref::steal(sshape ? shape_of(other) : nullptr);
    Ref shape = Ref::steal(oshape ? matmul_shape(sshape.get(), oshape.get()) : nullptr);
    std::vector<npy_intp> sd, od, d;
    if (!shape || !extents(sshape.get(), sd) || !extents(oshape.get(), od) ||
        !extents(shape.get(), d))
        return nullptr;
    // Self is on the left here, so the inner extent is its last and the first of `other`.
    if (sd.back() == 0 || od.front() == 0 || has_zero(d))
        return quad_zeros(shape.get());
    if (!warn_chained(sd, od))
        return nullptr;
    // Changes the form of the right operand itself, not of a copy. It runs after the shape checks,
    // so operands that do not fit leave `other` as it was.
    if (convert_to_full(other) < 0)
        return nullptr;
    Ref olearr = full_array(other);
    Ref product = Ref::steal(olearr ? PyNumber_MatrixMultiply(learr.get(), olearr.get()) : nullptr);
    // Also turns the bare scalar that NumPy returns for two 1-D operands into a 0-d array.
    Ref arr = Ref::steal(product ? PyArray_FROMANY(product.get(), NPY_OBJECT, 0, 0, 0) : nullptr);
    if (!arr)
        return nullptr;
    // The split moves the linear terms out of `arr`, so it has to run before `arr` is stored as
    // the quadratic part. Otherwise those terms would be counted twice.
    Ref linear = Ref::steal(call_class_method("MLinExpr", "_split_lin_quad", {arr.get()}));
    Ref ndle = Ref::steal(linear ? make_full(nullptr, linear.get()) : nullptr);
    return ndle ? quad_make("qearr", arr.get(), ndle.get()) : nullptr;
}

PyObject *MLinExpr_rmatmul_full_spmatrix_or_ndarray(PyObject *self, PyObject *other)
{
    return rmatmul_full_spmatrix_or_ndarray(self, other);
}

// A matrix expression made `shape` in place (the same elements in row-major
// order).  The compact forms hold at most one extent above 1, so their parts
// stay as they are and only the constants (or the linear part) change shape.
bool reshape_in_place(PyObject *e, PyObject *shape)
{
    int lin = is_mlinexpr(e);
    if (lin < 0)
        return false;
    if (lin) {
        LinState s;
        if (!read_state(e, s))
            return false;
        // Borrowed from `s`: the one array that carries the shape in the form at hand.
        PyObject *held = s.compact() ? s.cnst.get() : s.learr.get();
        Ref reshaped = Ref::steal(PyArray_Reshape(as_array(held), shape));
        if (!reshaped)
            return false;
        return s.compact() ? write_state(e, nullptr, s.parts.get(), reshaped.get())
                           : write_state(e, reshaped.get(), nullptr, nullptr);
    }
    if (!quad::is_mquadexpr(e)) {
        PyErr_Format(PyExc_TypeError, "matrix product gave %.200s", Py_TYPE(e)->tp_name);
        return false;
    }
    quad::QuadState f;
    // The linear part is reshaped through the same function. For a compact quadratic expression
    // that is all there is to do, as its parts are independent of the shape.
    if (!quad::read_state(e, f) || !reshape_in_place(f.ndle.get(), shape))
        return false;
    if (f.compact())
        return true;
    Ref reshaped = Ref::steal(PyArray_Reshape(as_array(f.qearr.get()), shape));
    return reshaped && set_state_field(e, "_qearr", reshaped.get()) == 0;
}

PyObject *MLinExpr_rmatmul(PyObject *self, PyObject *other)
{
    // The attribute is not used any further; a failed lookup ends the operator before the operands
    // are examined.
    Ref issparse = Ref::steal(sparse_attr("issparse"));
    if (!issparse || !numpy_ready())
        return nullptr;
    int compact = operator_form(self);
    if (compact < 0)
        return nullptr;
    int sp = is_sparse(other);
    if (sp < 0)
        return nullptr;
    if (sp) {
        // The helper calls this function again with a two-dimensional matrix. That second call
        // gets 0 here and goes on to the normal dispatch, so the recursion ends after one step.
        int vec = sparse_vector(other);
        if (vec)
            return vec < 0 ? nullptr : matmul_sparse_vector(self, other, true, MLinExpr_rmatmul);
    }
    if (sp || PyArray_Check(other))
        return compact ? call_method(self, "_rmatmul_compact_spmatrix_or_ndarray", {other})
                       : rmatmul_full_spmatrix_or_ndarray(self, other);
    if (is_mvar(other))
        return compact ? matmul_compact_mvar(self, other, true)
                       : call_method(self, "_rmatmul_full_mvar", {other});
    // Lets Python go on with its operator protocol, which raises a TypeError if no operand handles
    // the pair.
    return Py_NewRef(Py_NotImplemented);
}

}   // namespace

// The name strings have to match those used in calls by name, such as `_from_matmul_right_ndarray`
// and `_matmul_compact_mvar`.
void mlinexpr_matmul_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kClass,
             {"_from_matmul_right", Forward<MLinExpr_from_matmul_right>, {"cls", "A", "x"}}},
            {MemberKind::kClass,
             {"_from_matmul_right_ndarray",
              Forward<MLinExpr_from_matmul_right_ndarray>,
              {"cls", "A", "x"}}},
            {MemberKind::kClass,
             {"_from_matmul_left_ndarray",
              Forward<MLinExpr_from_matmul_left_ndarray>,
              {"cls", "x", "A"}}},
            {MemberKind::kMethod,
             {"_matmul_compact_mvar", Forward<MLinExpr_matmul_compact_mvar>, {"self", "y"}}},
            {MemberKind::kMethod,
             {"_matmul_full_mlinexpr", Forward<MLinExpr_matmul_full_mlinexpr>, {"self", "ndle"}}},
            {MemberKind::kMethod,
             {"__rmatmul__",
              Forward<sequences_refused<MLinExpr_rmatmul, kOpMatmul, true>>,
              {"self", "other"}}},
            {MemberKind::kMethod,
             {"_rmatmul_full_spmatrix_or_ndarray",
              Forward<MLinExpr_rmatmul_full_spmatrix_or_ndarray>,
              {"self", "other"}}},
            {MemberKind::kMethod,
             {"_rmatmul_compact_mvar", Forward<MLinExpr_rmatmul_compact_mvar>, {"self", "y"}}},
        });
}

// Returns 1 for a sparse array of one dimension, 0 for other operands and -1 with an exception
// pending.
int sparse_vector(PyObject *other)
{
    if (PyArray_Check(other))
        return 0;
    int sp = is_sparse(other);
    if (sp <= 0)
        return sp;
    Ref nd = Ref::steal(PyObject_GetAttr(other, intern("ndim")));
    if (!nd)
        return -1;
    long n = PyLong_AsLong(nd.get());
    // -1 is also a valid integer, so only the error indicator tells a failed conversion apart.
    if (n == -1 && PyErr_Occurred())
        return -1;
    return n == 1;
}

// Gives the vector an extra axis of length 1, multiplies through `op`, and then takes that axis
// out of the result. `op` is the operator that called, and it must accept a two-dimensional sparse
// matrix.
PyObject *matmul_sparse_vector(PyObject *self, PyObject *other, bool other_left,
                               PyObject *(*op)(PyObject *, PyObject *))
{
    Ref shape = Ref::steal(shape_of(other));
    if (!shape)
        return nullptr;
    if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 1) {
        PyErr_SetString(PyExc_ValueError, "expected a sparse array of one dimension");
        return nullptr;
    }
    PyObject *n = PyTuple_GET_ITEM(shape.get(), 0);
    Ref one = Ref::steal(PyLong_FromLong(1));
    // A vector of 4 becomes (1, 4) on the left and (4, 1) on the right, so that the inner extents
    // meet.
    Ref grid = Ref::steal(one ? (other_left ? tuple_of({one.get(), n}) : tuple_of({n, one.get()}))
                              : nullptr);
    Ref reshaped = Ref::steal(grid ? PyObject_CallMethodOneArg(other, intern("reshape"), grid.get())
                                   : nullptr);
    Ref matrix = Ref::steal(reshaped ? to_csr(reshaped.get(), false) : nullptr);
    Ref product = Ref::steal(matrix ? op(self, matrix.get()) : nullptr);
    // A failure and NotImplemented both go back to the caller unchanged; neither has a shape to
    // correct.
    if (!product || product.get() == Py_NotImplemented)
        return product.release();
    Ref pshape = Ref::steal(shape_of(product.get()));
    if (!pshape)
        return nullptr;
    Py_ssize_t nd = PyObject_Length(pshape.get());
    if (nd < 1) {
        if (nd == 0)
            PyErr_SetString(PyExc_ValueError, "matrix product without the axis of a vector");
        return nullptr;
    }
    // A left vector of 4 times a (4, 3) expression gives (1, 3), and dropping the first axis
    // leaves (3,). On the right, (5, 1) loses its last axis and becomes (5,).
    Ref dropped = Ref::steal(other_left ? PySequence_GetSlice(pshape.get(), 1, nd)
                                        : PySequence_GetSlice(pshape.get(), 0, nd - 1));
    Ref kept = Ref::steal(dropped ? PySequence_Tuple(dropped.get()) : nullptr);
    // The dropped extent is 1, so the number of elements stays the same and the reshape can be
    // done on the product itself.
    if (!kept || !reshape_in_place(product.get(), kept.get()))
        return nullptr;
    return product.release();
}

}   // namespace halvexpy::matrix
