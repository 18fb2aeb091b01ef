// mquadexpr.cpp: the matrix quadratic expression `MQuadExpr` (unit
// mquadexpr): its two forms, quadratic parts, copies, conversion, the
// alternative constructors, element access, values and printed form.  The
// operators are in mquadexpr_operators.cpp.  The fields and their
// invariants are described in mquadexpr.h.
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/module_class.h"
#include "binding/number.h"
#include "expr/expr_api.h"
#include "objects/handle_common.h"

#include <cmath>

namespace halvexpy {

using namespace matrix;

namespace matrix::quad {

PyObject *g_mquadexpr_class = nullptr;   // strong, process lifetime

// ---------------------------------------------------------------- calls

PyObject *get(PyObject *o, const char *name) { return PyObject_GetAttr(o, intern(name)); }

int put(PyObject *o, const char *name, PyObject *v) { return PyObject_SetAttr(o, intern(name), v); }

PyObject *np(const char *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    Ref f = Ref::steal(numpy_attr(fn));
    return f ? invoke(f.get(), args, kwargs) : nullptr;
}

PyObject *sp(const char *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    Ref f = Ref::steal(sparse_attr(fn));
    return f ? invoke(f.get(), args, kwargs) : nullptr;
}

// ---------------------------------------------------------------- classes and tests

PyObject *mquadexpr_class() { return g_mquadexpr_class; }

namespace {

bool instance_of(PyObject *o, PyObject *cls)
{
    return cls && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(cls));
}

}   // namespace

bool is_mquadexpr(PyObject *o) { return instance_of(o, g_mquadexpr_class); }

int quad_allows_compact(PyObject *shape)
{
    Ref seq = Ref::steal(PySequence_Tuple(shape));
    if (!seq)
        return -1;
    const Py_ssize_t nd = PyTuple_GET_SIZE(seq.get());
    if (nd > 2)
        return 0;
    Ref one = Ref::steal(PyLong_FromLong(1));
    if (!one)
        return -1;
    for (Py_ssize_t i = 0; i < nd; ++i) {
        int le = PyObject_RichCompareBool(PyTuple_GET_ITEM(seq.get(), i), one.get(), Py_LE);
        if (le <= 0)
            return le;
    }
    return 1;
}

bool check(bool ok)
{
    if (ok || !asserting())
        return true;
    assertion_failed();
    return false;
}

PyObject *shape_tuple_of(PyObject *o)
{
    Ref s = Ref::steal(shape_of(o));
    return s ? PySequence_Tuple(s.get()) : nullptr;
}

Py_ssize_t size_of(PyObject *o)
{
    Ref s = Ref::steal(get(o, "size"));
    return s ? PyNumber_AsSsize_t(s.get(), PyExc_OverflowError) : -1;
}

bool dims_of(PyObject *shape, std::vector<npy_intp> &dims)
{
    PyArray_Dims d{nullptr, 0};
    if (!PyArray_IntpConverter(shape, &d))
        return false;
    dims.assign(d.ptr, d.ptr + d.len);
    PyDimMem_FREE(d.ptr);
    return true;
}

bool has_zero(PyObject *shape)
{
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape); ++i) {
        PyObject *e = PyTuple_GET_ITEM(shape, i);
        if (PyLong_Check(e) && PyLong_AsSsize_t(e) == 0)
            return true;
    }
    return false;
}

PyObject *matmul_shape(PyObject *left, PyObject *right)
{
    PyObject *fn = module_global("_matmul_shape");
    if (!fn)
        return nullptr;
    Ref kw = Ref::steal(Py_BuildValue("{sO}", "do_raise", Py_True));
    return kw ? invoke(fn, {left, right}, kw.get()) : nullptr;
}

PyObject *scalar_array(PyObject *item)
{
    return object_array({}, [&](npy_intp) { return Py_NewRef(item); });
}

PyObject *broadcast_objects(PyObject *arr, PyObject *target)
{
    if (!require_object_array(target))
        return nullptr;
    Ref shape = Ref::steal(shape_tuple(as_array(target)));
    if (!shape)
        return nullptr;
    Ref objs = Ref::steal(PyArray_FromAny(arr, PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                          NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!objs)
        return nullptr;
    Ref wide = Ref::steal(np("broadcast_to", {objs.get(), shape.get()}));
    if (!wide)
        return nullptr;
    return reinterpret_cast<PyObject *>(PyArray_GETCONTIGUOUS(as_array(wide.get())));
}

bool quad_elements(PyObject *arr, std::vector<PyObject *> &out, Ref &keep)
{
    if (!require_object_array(arr))
        return false;
    PyArrayObject *c = PyArray_GETCONTIGUOUS(as_array(arr));
    if (!c)
        return false;
    keep = Ref::steal(reinterpret_cast<PyObject *>(c));
    const npy_intp n = PyArray_SIZE(c);
    PyObject **items = static_cast<PyObject **>(PyArray_DATA(c));
    out.resize(static_cast<size_t>(n));
    for (npy_intp i = 0; i < n; ++i) {
        PyObject *item = items[i] ? items[i] : Py_None;
        if (!expr::is_quadexpr(item)) {
            PyErr_Format(PyExc_TypeError, "Expected QuadExpr, got %.200s", Py_TYPE(item)->tp_name);
            return false;
        }
        out[static_cast<size_t>(i)] = item;
    }
    return true;
}

PyObject *invalid_argument(const char *message)
{
    return raise_error(HVX_ERROR_INVALID_ARGUMENT, message);
}

bool finite_number(PyObject *o, double &out)
{
    if (!to_double(o, out))
        return false;
    if (!std::isfinite(out)) {
        invalid_argument("Multiplier is Nan or Inf");
        return false;
    }
    return true;
}

PyObject *checked_multiplier(PyObject *other, PyObject *shape)
{
    Ref dense = Ref::borrow(other);
    if (!PyArray_Check(other)) {
        Ref made = Ref::steal(call_method(other, "toarray", {}));
        dense = Ref::steal(
            made ? PyArray_FromAny(made.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr)
                 : nullptr);
        if (!dense)
            return nullptr;
    }
    PyArray_Descr *f8 = PyArray_DescrFromType(NPY_FLOAT64);
    if (!PyArray_CanCastTo(PyArray_DESCR(as_array(dense.get())), f8)) {
        Py_DECREF(f8);
        PyErr_Format(PyExc_TypeError,
                     "Cannot cast array data from %R to dtype('float64') according to the rule "
                     "'safe'",
                     reinterpret_cast<PyObject *>(PyArray_DESCR(as_array(dense.get()))));
        return nullptr;
    }
    Ref values = Ref::steal(PyArray_FromAny(
        dense.get(), f8, 0, 0, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ENSURECOPY, nullptr));
    if (!values)
        return nullptr;
    const double *v = static_cast<const double *>(PyArray_DATA(as_array(values.get())));
    for (npy_intp i = 0, n = PyArray_SIZE(as_array(values.get())); i < n; ++i)
        if (!std::isfinite(v[i]))
            return invalid_argument("Multiplier is infinite or NaN");
    Ref theirs = Ref::steal(shape_tuple(as_array(values.get())));
    if (!theirs)
        return nullptr;
    Ref wide = Ref::steal(broadcast_shapes({shape, theirs.get()}));
    if (!wide)
        return nullptr;
    int same = PyObject_RichCompareBool(wide.get(), shape, Py_EQ);
    if (same < 0)
        return nullptr;
    if (!same) {
        PyErr_Format(PyExc_ValueError,
                     "non-broadcastable output operand with shape %R doesn't match the "
                     "broadcast shape %R",
                     shape, wide.get());
        return nullptr;
    }
    return values.release();
}

// ---------------------------------------------------------------- fields

PyObject *make_full(PyObject *qearr, PyObject *ndle, PyObject *cls)
{
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "qearr", qearr, "ndle", ndle));
    return kw ? invoke(cls ? cls : g_mquadexpr_class, {}, kw.get()) : nullptr;
}

PyObject *make_compact(PyObject *parts, PyObject *ndle, PyObject *cls)
{
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "quadparts", parts, "ndle", ndle));
    return kw ? invoke(cls ? cls : g_mquadexpr_class, {}, kw.get()) : nullptr;
}

bool read_fields(PyObject *self, Fields &f)
{
    f.ndle = Ref::steal(get(self, "_ndle"));
    f.qearr = Ref::steal(f.ndle ? get(self, "_qearr") : nullptr);
    f.quadparts = Ref::steal(f.qearr ? get(self, "_quadparts") : nullptr);
    return f.quadparts;
}

namespace {

const char *const kMQuadExprDoc =
    "Matrix quadratic expression handle, acting as an array of QuadExpr objects.\n\n"
    "MQuadExpr objects are created through operations with MVar and MLinExpr\n"
    "objects, for example the product of two matrix variables or x @ Q @ x;\n"
    "MQuadExpr.zeros() creates an all-zero expression.  Shape, dimensions and\n"
    "broadcasting follow NumPy's ndarray; see the NumPy documentation of\n"
    "ndarray for these notions.";

// The list of parts (borrowed through `f`) as a list, or TypeError.
PyObject *parts_list(const Fields &f)
{
    if (!PyList_Check(f.quadparts.get())) {
        PyErr_SetString(PyExc_TypeError, "MQuadExpr._quadparts must be a list");
        return nullptr;
    }
    return f.quadparts.get();
}

// A part unpacked into its three items (borrowed from the tuple).
bool unpack_part(PyObject *part, PyObject *&x, PyObject *&Q, PyObject *&y)
{
    Ref t = Ref::steal(PySequence_Tuple(part));
    if (!t)
        return false;
    if (PyTuple_GET_SIZE(t.get()) != 3) {
        PyErr_Format(PyExc_ValueError, "expected 3 values to unpack, got %zd",
                     PyTuple_GET_SIZE(t.get()));
        return false;
    }
    if (PyTuple_Check(part)) {
        x = PyTuple_GET_ITEM(part, 0);
        Q = PyTuple_GET_ITEM(part, 1);
        y = PyTuple_GET_ITEM(part, 2);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "a quadratic part must be a tuple (x, Q, y)");
    return false;
}

// x, y one-dimensional MVar of the extents of Q's shape (n, m).
bool part_shapes_match(PyObject *x, PyObject *y, PyObject *Qshape)
{
    Ref t = Ref::steal(PySequence_Tuple(Qshape));
    if (!t)
        return false;
    if (PyTuple_GET_SIZE(t.get()) != 2) {
        PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd",
                     PyTuple_GET_SIZE(t.get()));
        return false;
    }
    if (!asserting())
        return true;
    for (int side = 0; side < 2; ++side) {
        PyObject *v = side == 0 ? x : y;
        if (!is_mvar(v))
            return check(false);
        Ref vs = Ref::steal(shape_tuple_of(v));
        if (!vs)
            return false;
        Ref want = Ref::steal(PyTuple_Pack(1, PyTuple_GET_ITEM(t.get(), side)));
        int eq = want ? PyObject_RichCompareBool(vs.get(), want.get(), Py_EQ) : -1;
        if (eq < 0)
            return false;
        if (!check(eq))
            return false;
    }
    return true;
}

// dtype(o.<attr>) tests: float64 data, integer indices.
int dtype_is(PyObject *arr, const char *attr, bool integer)
{
    Ref a = Ref::steal(get(arr, attr));
    if (!a)
        return -1;
    if (!PyArray_Check(a.get()))
        return 0;
    const int t = PyArray_TYPE(as_array(a.get()));
    return integer ? PyTypeNum_ISINTEGER(t) : t == NPY_FLOAT64;
}

// ---------------------------------------------------------------- construction

PyObject *MQuadExpr_init(PyObject *self, PyObject *qearr, PyObject *quadparts, PyObject *ndle)
{
    if (!numpy_ready() || !check(ndle != Py_None))
        return nullptr;
    if (qearr != Py_None) {
        if (asserting()) {
            if (!check(quadparts == Py_None))
                return nullptr;
            Ref qs = Ref::steal(shape_tuple_of(qearr));
            Ref ls = Ref::steal(qs ? shape_tuple_of(ndle) : nullptr);
            if (!ls)
                return nullptr;
            int eq = PyObject_RichCompareBool(qs.get(), ls.get(), Py_EQ);
            if (eq < 0 || !check(eq))
                return nullptr;
        }
        if (put(self, "_qearr", qearr) < 0 || put(self, "_quadparts", Py_None) < 0 ||
            put(self, "_ndle", ndle) < 0)
            return nullptr;
        return none();
    }
    Ref coo = Ref::steal(sparse_attr("coo_matrix"));
    if (!coo || !check(quadparts != Py_None))
        return nullptr;
    if (asserting()) {
        Ref ls = Ref::steal(shape_tuple_of(ndle));
        if (!ls)
            return nullptr;
        int ok = quad_allows_compact(ls.get());
        if (ok < 0 || !check(ok))
            return nullptr;
        Py_ssize_t size = size_of(ndle), nparts = PyObject_Length(quadparts);
        if (size < 0 || nparts < 0 || !check(size > 0 || nparts == 0))
            return nullptr;
    }
    Ref it = Ref::steal(PyObject_GetIter(quadparts));
    if (!it)
        return nullptr;
    while (Ref part = Ref::steal(PyIter_Next(it.get()))) {
        PyObject *x, *Q, *y;
        if (!unpack_part(part.get(), x, Q, y))
            return nullptr;
        if (asserting()) {
            int isc = PyObject_IsInstance(Q, coo.get());
            if (isc < 0 || !check(isc))
                return nullptr;
            int f8 = dtype_is(Q, "data", false), ri = f8 > 0 ? dtype_is(Q, "row", true) : f8,
                ci = ri > 0 ? dtype_is(Q, "col", true) : ri;
            if (ci < 0 || !check(ci > 0))
                return nullptr;
        }
        Ref qshape = Ref::steal(get(Q, "shape"));
        if (!qshape || !part_shapes_match(x, y, qshape.get()))
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    if (put(self, "_qearr", Py_None) < 0 || put(self, "_quadparts", quadparts) < 0 ||
        put(self, "_ndle", ndle) < 0)
        return nullptr;
    return none();
}

}   // namespace

int is_compact(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f))
        return -1;
    const bool compact = f.compact();
    if (asserting()) {
        if (!check(f.ndle.get() != Py_None))
            return -1;
        Ref ls = Ref::steal(shape_tuple_of(f.ndle.get()));
        if (!ls)
            return -1;
        if (compact) {
            int ok = quad_allows_compact(ls.get());
            if (ok < 0 || !check(f.qearr.get() == Py_None && ok))
                return -1;
        } else {
            if (!check(f.qearr.get() != Py_None))
                return -1;
            Ref qs = Ref::steal(shape_tuple_of(f.qearr.get()));
            int eq = qs ? PyObject_RichCompareBool(qs.get(), ls.get(), Py_EQ) : -1;
            if (eq < 0 || !check(eq))
                return -1;
        }
    }
    return compact ? 1 : 0;
}

namespace {

PyObject *MQuadExpr_shape(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f))
        return nullptr;
    Ref shape = Ref::steal(shape_tuple_of(f.ndle.get()));
    if (!shape || is_compact(self) < 0)
        return nullptr;
    return shape.release();
}

PyObject *MQuadExpr_ndim(PyObject *self)
{
    Ref ndle = Ref::steal(get(self, "_ndle"));
    return ndle ? get(ndle.get(), "ndim") : nullptr;
}

PyObject *MQuadExpr_size(PyObject *self)
{
    Ref ndle = Ref::steal(get(self, "_ndle"));
    return ndle ? get(ndle.get(), "size") : nullptr;
}

PyObject *MQuadExpr_is_compact(PyObject *self)
{
    int c = is_compact(self);
    return c < 0 ? nullptr : boolean(c);
}

PyObject *MQuadExpr_allows_compact(PyObject *shape)
{
    int ok = quad_allows_compact(shape);
    return ok < 0 ? nullptr : boolean(ok);
}

// ---------------------------------------------------------------- element

const char *const kItemDoc =
    "ROUTINE:\n"
    "  item()\n\n"
    "PURPOSE:\n"
    "  Return the sole element of this MQuadExpr as a QuadExpr object.\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "EXAMPLE:\n"
    "  qe = (x[0] * y[0]).item()\n\n"
    "NOTES:\n"
    "  The result is a copy.  An MQuadExpr of any size other than 1 raises a\n"
    "  ValueError.";

PyObject *MQuadExpr_item(PyObject *self)
{
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    if (c) {
        Ref full = Ref::steal(to_full(self));
        return full ? call_method(full.get(), "item", {}) : nullptr;
    }
    Fields f;
    if (!read_fields(self, f))
        return nullptr;
    Ref qe = Ref::steal(call_method(f.qearr.get(), "item", {}));
    Ref le = Ref::steal(qe ? call_method(f.ndle.get(), "item", {}) : nullptr);
    return le ? PyNumber_Add(qe.get(), le.get()) : nullptr;
}

}   // namespace

// ---------------------------------------------------------------- quadratic parts

int add_quadpart(PyObject *self, PyObject *x, PyObject *Q, PyObject *y)
{
    if (asserting()) {
        Ref xs = Ref::steal(shape_tuple_of(x)), qs = Ref::steal(shape_tuple_of(Q)),
            ys = Ref::steal(shape_tuple_of(y));
        if (!xs || !qs || !ys)
            return -1;
        if (!check(PyTuple_GET_SIZE(xs.get()) == 1) || !check(PyTuple_GET_SIZE(qs.get()) == 2) ||
            !check(PyTuple_GET_SIZE(ys.get()) == 1))
            return -1;
        int r = PyObject_RichCompareBool(PyTuple_GET_ITEM(qs.get(), 0),
                                         PyTuple_GET_ITEM(xs.get(), 0), Py_EQ);
        if (r < 0 || !check(r))
            return -1;
        r = PyObject_RichCompareBool(PyTuple_GET_ITEM(qs.get(), 1), PyTuple_GET_ITEM(ys.get(), 0),
                                     Py_EQ);
        if (r < 0 || !check(r))
            return -1;
        Ref ndle = Ref::steal(get(self, "_ndle"));
        Py_ssize_t size = ndle ? size_of(ndle.get()) : -1;
        if (size < 0 || !check(size > 0))
            return -1;
    }
    Ref f8 = Ref::steal(numpy_attr("float64"));
    Ref kw =
        Ref::steal(f8 ? Py_BuildValue("{sOsO}", "dtype", f8.get(), "copy", Py_False) : nullptr);
    Ref coo = Ref::steal(kw ? sp("coo_matrix", {Q}, kw.get()) : nullptr);
    if (!coo)
        return -1;
    Ref part = Ref::steal(PyTuple_Pack(3, x, coo.get(), y));
    Ref parts = Ref::steal(part ? get(self, "_quadparts") : nullptr);
    if (!parts)
        return -1;
    Ref r = Ref::steal(call_method(parts.get(), "append", {part.get()}));
    return r ? 0 : -1;
}

int concat_quadparts(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f) || !parts_list(f))
        return -1;
    PyObject *parts = f.quadparts.get();
    const Py_ssize_t k = PyList_GET_SIZE(parts);
    if (k < 2)
        return 0;
    Ref xs = Ref::steal(PyList_New(k)), qs = Ref::steal(PyList_New(k)),
        ys = Ref::steal(PyList_New(k));
    if (!xs || !qs || !ys)
        return -1;
    for (Py_ssize_t i = 0; i < k; ++i) {
        PyObject *x, *Q, *y;
        if (!unpack_part(PyList_GET_ITEM(parts, i), x, Q, y))
            return -1;
        PyObject *xa = get(x, "_vararr"), *ya = get(y, "_vararr");
        if (!xa || !ya) {
            Py_XDECREF(xa);
            return -1;
        }
        PyList_SET_ITEM(xs.get(), i, xa);
        PyList_SET_ITEM(qs.get(), i, Py_NewRef(Q));
        PyList_SET_ITEM(ys.get(), i, ya);
    }
    Ref xcat = Ref::steal(np("concatenate", {xs.get()}));
    Ref x = Ref::steal(xcat ? mvar_copy_of(as_array(xcat.get())) : nullptr);
    Ref kw = Ref::steal(x ? Py_BuildValue("{ss}", "format", "coo") : nullptr);
    Ref Q = Ref::steal(kw ? sp("block_diag", {qs.get()}, kw.get()) : nullptr);
    Ref ycat = Ref::steal(Q ? np("concatenate", {ys.get()}) : nullptr);
    Ref y = Ref::steal(ycat ? mvar_copy_of(as_array(ycat.get())) : nullptr);
    Ref fresh = Ref::steal(y ? PyList_New(0) : nullptr);
    if (!fresh || put(self, "_quadparts", fresh.get()) < 0)
        return -1;
    return add_quadpart(self, x.get(), Q.get(), y.get());
}

PyObject *extract_xqy(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f) || !parts_list(f))
        return nullptr;
    if (PyList_GET_SIZE(f.quadparts.get()) == 0)
        return PyTuple_Pack(3, Py_None, Py_None, Py_None);
    if (concat_quadparts(self) < 0)
        return nullptr;
    Ref parts = Ref::steal(get(self, "_quadparts"));
    return parts ? PySequence_GetItem(parts.get(), 0) : nullptr;
}

namespace {

// The single merged part of `self` unpacked into x, Q and y (borrowed from
// `part`): 1, or 0 when the expression holds no part, -1 on error.
int merged_part(PyObject *self, Ref &part, PyObject *&x, PyObject *&Q, PyObject *&y)
{
    Fields f;
    if (!read_fields(self, f) || !parts_list(f))
        return -1;
    if (PyList_GET_SIZE(f.quadparts.get()) == 0)
        return 0;
    part = Ref::steal(extract_xqy(self));
    return part && unpack_part(part.get(), x, Q, y) ? 1 : -1;
}

// Index array `attr` of Q as intp, every entry in [0, bound).
PyObject *checked_indices(PyObject *Q, const char *attr, npy_intp bound)
{
    Ref raw = Ref::steal(get(Q, attr));
    if (!raw)
        return nullptr;
    Ref idx = Ref::steal(PyArray_FromAny(raw.get(), PyArray_DescrFromType(NPY_INTP), 1, 1,
                                         NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
    if (!idx)
        return nullptr;
    const npy_intp *v = static_cast<const npy_intp *>(PyArray_DATA(as_array(idx.get())));
    for (npy_intp i = 0, n = PyArray_SIZE(as_array(idx.get())); i < n; ++i)
        if (v[i] < 0 || v[i] >= bound) {
            PyErr_Format(PyExc_IndexError,
                         "quadratic part index %zd out of range for %zd variables",
                         static_cast<Py_ssize_t>(v[i]), static_cast<Py_ssize_t>(bound));
            return nullptr;
        }
    return idx.release();
}

}   // namespace

PyObject *extract_quadexpr(PyObject *self)
{
    Ref part;
    PyObject *x, *Q, *y;
    int has = merged_part(self, part, x, Q, y);
    if (has <= 0)
        return has ? nullptr
                   : PyObject_CallNoArgs(reinterpret_cast<PyObject *>(expr::quadexpr_type()));
    Ref xa = Ref::steal(get(x, "_vararr")), ya = Ref::steal(get(y, "_vararr"));
    if (!xa || !ya)
        return nullptr;
    Ref xc = Ref::steal(PyArray_FromAny(xa.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                        NPY_ARRAY_C_CONTIGUOUS, nullptr));
    Ref yc = Ref::steal(xc ? PyArray_FromAny(ya.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                             NPY_ARRAY_C_CONTIGUOUS, nullptr)
                           : nullptr);
    if (!yc)
        return nullptr;
    Ref rows = Ref::steal(checked_indices(Q, "row", PyArray_SIZE(as_array(xc.get()))));
    Ref cols =
        Ref::steal(rows ? checked_indices(Q, "col", PyArray_SIZE(as_array(yc.get()))) : nullptr);
    Ref data = Ref::steal(cols ? get(Q, "data") : nullptr);
    Ref coeffs = Ref::steal(data ? PyArray_FromAny(data.get(), PyArray_DescrFromType(NPY_FLOAT64),
                                                   1, 1, NPY_ARRAY_C_CONTIGUOUS, nullptr)
                                 : nullptr);
    if (!coeffs)
        return nullptr;
    const npy_intp n = PyArray_SIZE(as_array(coeffs.get()));
    if (PyArray_SIZE(as_array(rows.get())) != n || PyArray_SIZE(as_array(cols.get())) != n) {
        PyErr_SetString(PyExc_ValueError, "quadratic part arrays differ in length");
        return nullptr;
    }
    PyObject **xv = static_cast<PyObject **>(PyArray_DATA(as_array(xc.get())));
    PyObject **yv = static_cast<PyObject **>(PyArray_DATA(as_array(yc.get())));
    const npy_intp *r = static_cast<const npy_intp *>(PyArray_DATA(as_array(rows.get())));
    const npy_intp *c = static_cast<const npy_intp *>(PyArray_DATA(as_array(cols.get())));
    std::vector<PyObject *> v1(static_cast<size_t>(n)), v2(static_cast<size_t>(n));
    for (npy_intp k = 0; k < n; ++k) {
        v1[static_cast<size_t>(k)] = xv[r[k]] ? xv[r[k]] : Py_None;
        v2[static_cast<size_t>(k)] = yv[c[k]] ? yv[c[k]] : Py_None;
    }
    return expr::new_quadexpr(0.0, 0, nullptr, nullptr, static_cast<size_t>(n),
                              static_cast<const double *>(PyArray_DATA(as_array(coeffs.get()))),
                              v1.data(), v2.data());
}

// ---------------------------------------------------------------- conversion

PyObject *to_full(PyObject *self)
{
    Ref qe = Ref::steal(extract_quadexpr(self));
    Ref shape = Ref::steal(qe ? MQuadExpr_shape(self) : nullptr);
    std::vector<npy_intp> dims;
    if (!shape || !dims_of(shape.get(), dims))
        return nullptr;
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp) { return Py_NewRef(qe.get()); }));
    Ref ndle = Ref::steal(qearr ? get(self, "_ndle") : nullptr);
    Ref copy = Ref::steal(ndle ? call_method(ndle.get(), "copy", {}) : nullptr);
    return copy ? make_full(qearr.get(), copy.get()) : nullptr;
}

int convert_to_full(PyObject *self)
{
    int c = is_compact(self);
    if (c <= 0)
        return c;
    Ref fe = Ref::steal(to_full(self));
    Ref qearr = Ref::steal(fe ? get(fe.get(), "_qearr") : nullptr);
    Ref ndle = Ref::steal(qearr ? get(fe.get(), "_ndle") : nullptr);
    if (!ndle || put(self, "_quadparts", Py_None) < 0 || put(self, "_qearr", qearr.get()) < 0)
        return -1;
    return put(self, "_ndle", ndle.get());
}

// ---------------------------------------------------------------- zeros

namespace {

PyObject *normal_shape(PyObject *shape) { return broadcast_shapes({shape}); }

PyObject *lin_zeros(PyObject *shape) { return call_class_method("MLinExpr", "zeros", {shape}); }

PyObject *empty_quadexpr()
{
    return PyObject_CallNoArgs(reinterpret_cast<PyObject *>(expr::quadexpr_type()));
}

PyObject *zeros_full(PyObject *cls, PyObject *shape)
{
    Ref s = Ref::steal(normal_shape(shape));
    std::vector<npy_intp> dims;
    if (!s || !dims_of(s.get(), dims))
        return nullptr;
    Ref qearr = Ref::steal(object_array(dims, [](npy_intp) { return empty_quadexpr(); }));
    Ref ndle = Ref::steal(qearr ? lin_zeros(s.get()) : nullptr);
    return ndle ? make_full(qearr.get(), ndle.get(), cls) : nullptr;
}

const char *const kZerosDoc = "ROUTINE:\n"
                              "  zeros(shape)\n\n"
                              "PURPOSE:\n"
                              "  Construct an all-zero MQuadExpr object of given shape.\n\n"
                              "ARGUMENTS:\n"
                              "  shape: (int, or tuple of ints):  The requested shape.\n\n"
                              "RETURN VALUE:\n"
                              "  An MQuadExpr object, filled with zeros.\n\n"
                              "EXAMPLE:\n"
                              "  expr = MQuadExpr.zeros(3)\n"
                              "  expr += x * x\n"
                              "  expr += x * x";

}   // namespace

PyObject *zeros(PyObject *cls, PyObject *shape)
{
    Ref s = Ref::steal(normal_shape(shape));
    if (!s)
        return nullptr;
    int keep = keep_compact(cls);
    int ok = keep > 0 ? quad_allows_compact(s.get()) : keep;
    if (ok < 0)
        return nullptr;
    if (!ok)
        return zeros_full(cls, s.get());
    Ref parts = Ref::steal(PyList_New(0));
    Ref ndle = Ref::steal(parts ? lin_zeros(s.get()) : nullptr);
    return ndle ? make_compact(parts.get(), ndle.get(), cls) : nullptr;
}

// ---------------------------------------------------------------- constructors

namespace {

PyObject *MQuadExpr_from_mvar_times_mvar(PyObject *cls, PyObject *left, PyObject *right,
                                         PyObject *force_full)
{
    if (!numpy_ready())
        return nullptr;
    Ref ls = Ref::steal(shape_tuple_of(left)), rs = Ref::steal(shape_tuple_of(right));
    Ref shape = Ref::steal(ls && rs ? broadcast_shapes({ls.get(), rs.get()}) : nullptr);
    if (!shape)
        return nullptr;
    int compact = keep_compact(g_mquadexpr_class);
    if (compact > 0)
        compact = quad_allows_compact(shape.get());
    if (compact > 0) {
        int forced = PyObject_IsTrue(force_full);
        compact = forced < 0 ? -1 : !forced;
    }
    if (compact < 0)
        return nullptr;
    if (compact) {
        Ref ndle = Ref::steal(lin_zeros(shape.get()));
        Ref parts = Ref::steal(ndle ? PyList_New(0) : nullptr);
        Py_ssize_t size = parts ? size_of(ndle.get()) : -1;
        if (size < 0)
            return nullptr;
        if (size > 0) {
            npy_intp one = 1;
            PyArray_Dims d{&one, 1};
            Ref la = Ref::steal(get(left, "_vararr")), ra = Ref::steal(get(right, "_vararr"));
            if (!la || !ra)
                return nullptr;
            Ref lr = Ref::steal(PyArray_Newshape(as_array(la.get()), &d, NPY_CORDER));
            Ref rr =
                Ref::steal(lr ? PyArray_Newshape(as_array(ra.get()), &d, NPY_CORDER) : nullptr);
            Ref x = Ref::steal(rr ? mvar_copy_of(as_array(lr.get())) : nullptr);
            Ref y = Ref::steal(x ? mvar_copy_of(as_array(rr.get())) : nullptr);
            Ref entries = Ref::steal(y ? Py_BuildValue("([d]([i][i]))", 1.0, 0, 0) : nullptr);
            Ref Q = Ref::steal(entries ? sp("coo_matrix", {entries.get()}) : nullptr);
            Ref part = Ref::steal(Q ? PyTuple_Pack(3, x.get(), Q.get(), y.get()) : nullptr);
            if (!part || PyList_Append(parts.get(), part.get()) < 0)
                return nullptr;
        }
        return make_compact(parts.get(), ndle.get(), cls);
    }
    Ref la = Ref::steal(get(left, "_vararr")), ra = Ref::steal(get(right, "_vararr"));
    std::vector<npy_intp> dims;
    if (!la || !ra || !dims_of(shape.get(), dims))
        return nullptr;
    Ref probe =
        Ref::steal(PyArray_SimpleNew(static_cast<int>(dims.size()), dims.data(), NPY_OBJECT));
    Ref lw = Ref::steal(probe ? broadcast_objects(la.get(), probe.get()) : nullptr);
    Ref rw = Ref::steal(lw ? broadcast_objects(ra.get(), probe.get()) : nullptr);
    if (!rw)
        return nullptr;
    PyObject **lv = static_cast<PyObject **>(PyArray_DATA(as_array(lw.get())));
    PyObject **rv = static_cast<PyObject **>(PyArray_DATA(as_array(rw.get())));
    const double one = 1.0;
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp i) {
        PyObject *a = lv[i] ? lv[i] : Py_None, *b = rv[i] ? rv[i] : Py_None;
        return expr::new_quadexpr(0.0, 0, nullptr, nullptr, 1, &one, &a, &b);
    }));
    Ref ndle = Ref::steal(qearr ? lin_zeros(shape.get()) : nullptr);
    return ndle ? make_full(qearr.get(), ndle.get(), cls) : nullptr;
}

}   // namespace

PyObject *from_quad_expr(PyObject *cls, PyObject *qe)
{
    if (!numpy_ready())
        return nullptr;
    Ref lin = Ref::steal(call_method(qe, "getLinExpr", {}));
    Ref ndle =
        Ref::steal(lin ? call_class_method("MLinExpr", "_from_linexpr", {lin.get()}) : nullptr);
    Ref copy = Ref::steal(
        ndle ? PyObject_CallOneArg(reinterpret_cast<PyObject *>(expr::quadexpr_type()), qe)
             : nullptr);
    Ref own = Ref::steal(copy ? call_method(copy.get(), "getLinExpr", {}) : nullptr);
    Ref cleared = Ref::steal(own ? call_method(own.get(), "clear", {}) : nullptr);
    Ref qearr = Ref::steal(cleared ? scalar_array(copy.get()) : nullptr);
    return qearr ? make_full(qearr.get(), ndle.get(), cls) : nullptr;
}

namespace {

PyObject *MQuadExpr_from_quad_expr(PyObject *cls, PyObject *qe) { return from_quad_expr(cls, qe); }

PyObject *MQuadExpr_from_quadfun_compact(PyObject *cls, PyObject *x, PyObject *Q, PyObject *y,
                                         PyObject *ndle)
{
    Py_ssize_t size = size_of(ndle);
    if (size < 0)
        return nullptr;
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts)
        return nullptr;
    // A result without elements holds no part (its invariant).
    if (size > 0) {
        if (asserting())
            for (PyObject *v : {x, y}) {
                Ref s = Ref::steal(shape_tuple_of(v));
                if (!s)
                    return nullptr;
                Py_ssize_t prod = 1, max = 0;
                for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s.get()); ++i) {
                    Py_ssize_t e = PyLong_AsSsize_t(PyTuple_GET_ITEM(s.get(), i));
                    prod *= e;
                    max = e > max ? e : max;
                }
                if (PyTuple_GET_SIZE(s.get()) == 0)
                    max = 1;
                if (!check(prod == max))
                    return nullptr;
            }
        Ref xa = Ref::steal(get(x, "_vararr"));
        Ref xf = Ref::steal(xa ? call_method(xa.get(), "flatten", {}) : nullptr);
        Ref xv = Ref::steal(xf ? mvar_copy_of(as_array(xf.get())) : nullptr);
        Ref kw =
            Ref::steal(xv ? Py_BuildValue("{sOss}", "copy", Py_True, "dtype", "float") : nullptr);
        Ref coo = Ref::steal(kw ? sp("coo_matrix", {Q}, kw.get()) : nullptr);
        Ref ya = Ref::steal(coo ? get(y, "_vararr") : nullptr);
        Ref yf = Ref::steal(ya ? call_method(ya.get(), "flatten", {}) : nullptr);
        Ref yv = Ref::steal(yf ? mvar_copy_of(as_array(yf.get())) : nullptr);
        Ref part = Ref::steal(yv ? PyTuple_Pack(3, xv.get(), coo.get(), yv.get()) : nullptr);
        if (!part || PyList_Append(parts.get(), part.get()) < 0)
            return nullptr;
    }
    return make_compact(parts.get(), ndle, cls);
}

PyObject *MQuadExpr_from_quadfun_full(PyObject *cls, PyObject *x, PyObject *Q, PyObject *y,
                                      PyObject *ndle)
{
    if (!numpy_ready())
        return nullptr;
    Ref dense = Ref::borrow(Q);
    int sparse = is_sparse(Q);
    if (sparse < 0)
        return nullptr;
    if (sparse)
        dense = Ref::steal(call_method(Q, "toarray", {}));
    Ref xa = Ref::steal(dense ? get(x, "_vararr") : nullptr);
    Ref ya = Ref::steal(xa ? get(y, "_vararr") : nullptr);
    Ref xq = Ref::steal(ya ? PyNumber_MatrixMultiply(xa.get(), dense.get()) : nullptr);
    Ref xqy = Ref::steal(xq ? PyNumber_MatrixMultiply(xq.get(), ya.get()) : nullptr);
    Ref arr = Ref::steal(xqy ? PyArray_FromAny(xqy.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                               NPY_ARRAY_ENSUREARRAY, nullptr)
                             : nullptr);
    if (xqy && !arr)
        return nullptr;
    if (xqy && expr::is_quadexpr(xqy.get()))
        arr = Ref::steal(scalar_array(xqy.get()));
    Ref shape = Ref::steal(arr ? shape_tuple_of(ndle) : nullptr);
    Ref zero = Ref::steal(shape ? np("zeros", {shape.get()}) : nullptr);
    Ref sum = Ref::steal(zero ? PyNumber_Add(arr.get(), zero.get()) : nullptr);
    if (!sum)
        return nullptr;
    Ref qearr = Ref::borrow(sum.get());
    if (!PyArray_Check(sum.get()))
        qearr = Ref::steal(scalar_array(sum.get()));
    return qearr ? make_full(qearr.get(), ndle, cls) : nullptr;
}

PyObject *MQuadExpr_from_quadfun(PyObject *cls, PyObject *x, PyObject *Q, PyObject *y, PyObject *c,
                                 PyObject *z, PyObject *d)
{
    if (!numpy_ready())
        return nullptr;
    Ref xs = Ref::steal(shape_tuple_of(x)), qs = Ref::steal(xs ? shape_tuple_of(Q) : nullptr);
    Ref xq = Ref::steal(qs ? matmul_shape(xs.get(), qs.get()) : nullptr);
    Ref ys = Ref::steal(xq ? shape_tuple_of(y) : nullptr);
    Ref shape = Ref::steal(ys ? matmul_shape(xq.get(), ys.get()) : nullptr);
    Ref ndle = Ref::steal(shape ? lin_zeros(shape.get()) : nullptr);
    if (!ndle)
        return nullptr;
    if (c != Py_None) {
        Ref cz = Ref::steal(PyNumber_MatrixMultiply(c, z));
        ndle = Ref::steal(cz ? PyNumber_Add(ndle.get(), cz.get()) : nullptr);
        if (!ndle)
            return nullptr;
    }
    if (d != Py_None) {
        ndle = Ref::steal(PyNumber_Add(ndle.get(), d));
        if (!ndle)
            return nullptr;
    }
    Ref ls = Ref::steal(shape_tuple_of(ndle.get()));
    Ref common = Ref::steal(ls ? broadcast_shapes({shape.get(), ls.get()}) : nullptr);
    Ref zero = Ref::steal(common ? np("zeros", {common.get()}) : nullptr);
    ndle = Ref::steal(zero ? PyNumber_Add(ndle.get(), zero.get()) : nullptr);
    if (!ndle)
        return nullptr;
    Ref keep = Ref::steal(get(cls, "_keep_compact"));
    int compact = keep ? PyObject_IsTrue(keep.get()) : -1;
    if (compact > 0)
        compact = quad_allows_compact(common.get());
    if (compact < 0)
        return nullptr;
    return call_method(cls, compact ? "_from_quadfun_compact" : "_from_quadfun_full",
                       {x, Q, y, ndle.get()});
}

PyObject *MQuadExpr_from_mlinexpr(PyObject *, PyObject *ndle, PyObject *force_full)
{
    if (!numpy_ready())
        return nullptr;
    int forced = PyObject_IsTrue(force_full);
    Ref shape = Ref::steal(forced < 0 ? nullptr : shape_tuple_of(ndle));
    if (!shape)
        return nullptr;
    Ref start = Ref::steal(forced ? zeros_full(g_mquadexpr_class, shape.get())
                                  : zeros(g_mquadexpr_class, shape.get()));
    return start ? PyNumber_InPlaceAdd(start.get(), ndle) : nullptr;
}

// ---------------------------------------------------------------- element access

// Basic indexing (integers, slices, Ellipsis, None, or a tuple of them)
// gives NumPy views; anything else selects through a new array.
bool basic_key_item(PyObject *k)
{
    if (k == Py_None || k == Py_Ellipsis || PySlice_Check(k))
        return true;
    if (PyBool_Check(k) || PyArray_Check(k))
        return false;
    if (PyLong_Check(k) || PyArray_IsScalar(k, Integer))
        return true;
    return false;
}

bool basic_key(PyObject *key)
{
    if (!PyTuple_Check(key))
        return basic_key_item(key);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
        if (!basic_key_item(PyTuple_GET_ITEM(key, i)))
            return false;
    return true;
}

PyObject *MQuadExpr_getitem(PyObject *self, PyObject *obj)
{
    if (!numpy_ready() || convert_to_full(self) < 0)
        return nullptr;
    Fields f;
    if (!read_fields(self, f))
        return nullptr;
    Ref ndle = Ref::steal(PyObject_GetItem(f.ndle.get(), obj));
    Ref sel = Ref::steal(ndle ? PyObject_GetItem(f.qearr.get(), obj) : nullptr);
    if (!sel)
        return nullptr;
    if (expr::is_quadexpr(sel.get())) {
        Ref single = Ref::steal(scalar_array(sel.get()));
        return single ? make_full(single.get(), ndle.get()) : nullptr;
    }
    Ref result = Ref::steal(make_full(sel.get(), ndle.get()));
    if (!result || basic_key(obj))
        return result.release();
    // A selection through a new array shares no element with the source.
    return copy(result.get());
}

// The selected quadratic elements of a full-form expression as a list.
bool selected_quads(PyObject *qearr, PyObject *obj, Ref &keep, std::vector<PyObject *> &out)
{
    Ref sel = Ref::steal(PyObject_GetItem(qearr, obj));
    if (!sel)
        return false;
    if (expr::is_quadexpr(sel.get())) {
        out.assign(1, sel.get());
        keep = std::move(sel);
        return true;
    }
    Ref arr = Ref::steal(PyArray_FromAny(sel.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr)
        return false;
    Ref held;
    if (!quad_elements(arr.get(), out, held))
        return false;
    keep = std::move(arr);
    return true;
}

PyObject *zero_sized_selection()
{
    PyErr_SetString(PyExc_ValueError, "Iteration of zero-sized operands is not enabled");
    return nullptr;
}

PyObject *MQuadExpr_setitem_linear(PyObject *self, PyObject *obj, PyObject *value)
{
    Fields f;
    if (!numpy_ready() || !read_fields(self, f))
        return nullptr;
    Ref keep;
    std::vector<PyObject *> quads;
    if (!selected_quads(f.qearr.get(), obj, keep, quads))
        return nullptr;
    if (quads.empty())
        return zero_sized_selection();
    // The linear assignment checks the value and writes it, or changes
    // nothing; only then do the selected elements lose their quadratic terms.
    if (PyObject_SetItem(f.ndle.get(), obj, value) < 0)
        return nullptr;
    for (PyObject *q : quads) {
        Ref r = Ref::steal(call_method(q, "clear", {}));
        if (!r)
            return nullptr;
    }
    return none();
}

PyObject *MQuadExpr_setitem_mquadexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    Fields f;
    if (!numpy_ready() || !read_fields(self, f))
        return nullptr;
    Ref source = Ref::borrow(value);
    int c = is_compact(value);
    if (c < 0)
        return nullptr;
    if (c) {
        source = Ref::steal(copy(value));
        if (!source || convert_to_full(source.get()) < 0)
            return nullptr;
    }
    // Everything is read and checked before the first write: a refused
    // value leaves both parts as they were.
    Ref sndle = Ref::steal(get(source.get(), "_ndle"));
    Ref target = Ref::steal(sndle ? PyObject_GetItem(f.qearr.get(), obj) : nullptr);
    if (!target)
        return nullptr;
    if (expr::is_quadexpr(target.get()))
        target = Ref::steal(scalar_array(target.get()));
    else
        target = Ref::steal(
            PyArray_FromAny(target.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!target)
        return nullptr;
    if (PyArray_SIZE(as_array(target.get())) == 0)
        return zero_sized_selection();
    Ref sq = Ref::steal(get(source.get(), "_qearr"));
    Ref match = Ref::steal(sq ? invoke(module_global("_all_refs_match"), {target.get(), sq.get()})
                              : nullptr);
    int same = match ? PyObject_IsTrue(match.get()) : -1;
    if (same < 0)
        return nullptr;
    Ref fresh, fq, wide, tkeep, skeep;   // hold the elements in dst and src
    std::vector<PyObject *> dst, src;
    if (!same) {
        // Fresh source elements: none of them is a target element, so
        // overlapping selections read the value as it was.
        fresh = Ref::steal(copy(source.get()));
        fq = Ref::steal(fresh ? get(fresh.get(), "_qearr") : nullptr);
        wide = Ref::steal(fq ? broadcast_objects(fq.get(), target.get()) : nullptr);
        if (!wide || !quad_elements(target.get(), dst, tkeep) ||
            !quad_elements(wide.get(), src, skeep))
            return nullptr;
        for (PyObject *q : src)
            if (expr::flatten(q) < 0)
                return nullptr;
    }
    if (PyObject_SetItem(f.ndle.get(), obj, sndle.get()) < 0)
        return nullptr;
    for (size_t i = 0; i < dst.size(); ++i) {
        Ref cleared = Ref::steal(call_method(dst[i], "clear", {}));
        Ref added = Ref::steal(cleared ? call_method(dst[i], "add", {src[i]}) : nullptr);
        if (!added)
            return nullptr;
    }
    return none();
}

PyObject *MQuadExpr_setitem(PyObject *self, PyObject *obj, PyObject *value)
{
    if (!numpy_ready() || convert_to_full(self) < 0)
        return nullptr;
    int lin = is_mlinexpr(value);
    if (lin < 0)
        return nullptr;
    if (is_var(value) || expr::is_linexpr(value) || is_mvar(value) || lin || PyArray_Check(value))
        return MQuadExpr_setitem_linear(self, obj, value);
    if (expr::is_quadexpr(value)) {
        Ref wrapped = Ref::steal(from_quad_expr(g_mquadexpr_class, value));
        return wrapped ? MQuadExpr_setitem_mquadexpr(self, obj, wrapped.get()) : nullptr;
    }
    if (is_mquadexpr(value))
        return MQuadExpr_setitem_mquadexpr(self, obj, value);
    if (is_number(value))
        return MQuadExpr_setitem_linear(self, obj, value);
    Ref arr = Ref::steal(PyArray_FromAny(value, PyArray_DescrFromType(NPY_FLOAT64), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr) {
        PyErr_Clear();
        Ref text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(value))));
        if (text)
            PyErr_Format(PyExc_ValueError, "Cannot assign %U to MQuadExpr", text.get());
        return nullptr;
    }
    return MQuadExpr_setitem_linear(self, obj, arr.get());
}

}   // namespace

// ---------------------------------------------------------------- copies

PyObject *copy_quadparts(PyObject *self)
{
    Ref part;
    PyObject *x, *Q, *y;
    int has = merged_part(self, part, x, Q, y);
    if (has <= 0)
        return has ? nullptr : PyList_New(0);
    Ref xc = Ref::steal(call_method(x, "copy", {}));
    Ref kw = Ref::steal(xc ? Py_BuildValue("{sO}", "copy", Py_True) : nullptr);
    Ref qc = Ref::steal(kw ? sp("coo_matrix", {Q}, kw.get()) : nullptr);
    Ref yc = Ref::steal(qc ? call_method(y, "copy", {}) : nullptr);
    Ref t = Ref::steal(yc ? PyTuple_Pack(3, xc.get(), qc.get(), yc.get()) : nullptr);
    return t ? list_of(t.get()) : nullptr;
}

namespace {

PyObject *copy_compact(PyObject *self)
{
    Ref parts = Ref::steal(copy_quadparts(self));
    Ref ndle = Ref::steal(parts ? get(self, "_ndle") : nullptr);
    Ref nc = Ref::steal(ndle ? call_method(ndle.get(), "copy", {}) : nullptr);
    return nc ? make_compact(parts.get(), nc.get()) : nullptr;
}

PyObject *copy_full(PyObject *self)
{
    Fields f;
    if (!numpy_ready() || !read_fields(self, f))
        return nullptr;
    Ref ndle = Ref::steal(call_method(f.ndle.get(), "copy", {}));
    if (!ndle)
        return nullptr;
    if (!PyArray_Check(f.qearr.get())) {
        PyErr_SetString(PyExc_TypeError, "MQuadExpr._qearr must be a numpy.ndarray");
        return nullptr;
    }
    Ref keep;
    std::vector<PyObject *> quads;
    if (!quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    PyArrayObject *src = as_array(f.qearr.get());
    std::vector<npy_intp> dims(PyArray_DIMS(src), PyArray_DIMS(src) + PyArray_NDIM(src));
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp i) {
        return PyObject_CallOneArg(reinterpret_cast<PyObject *>(expr::quadexpr_type()),
                                   quads[static_cast<size_t>(i)]);
    }));
    return qearr ? make_full(qearr.get(), ndle.get()) : nullptr;
}

const char *const kCopyDoc = "ROUTINE:\n"
                             "  copy()\n\n"
                             "PURPOSE:\n"
                             "  Create a copy of this expression.\n\n"
                             "ARGUMENTS:\n"
                             "  None.\n\n"
                             "EXAMPLE:\n"
                             "  expr2 = expr.copy()\n"
                             "  expr2 += 2.0   # expr is left untouched";

}   // namespace

PyObject *copy(PyObject *self)
{
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    return c ? copy_compact(self) : copy_full(self);
}

namespace {

PyObject *MQuadExpr_copy(PyObject *self) { return copy(self); }
PyObject *MQuadExpr_copy_compact(PyObject *self) { return copy_compact(self); }
PyObject *MQuadExpr_copy_quadparts(PyObject *self) { return copy_quadparts(self); }
PyObject *MQuadExpr_copy_full(PyObject *self) { return copy_full(self); }

// Every element of `qearr` (or a view of it) cleared where it lies.
PyObject *MQuadExpr_clear_quad_array(PyObject *qearr)
{
    if (!numpy_ready())
        return nullptr;
    Ref arr = Ref::steal(PyArray_FromAny(qearr, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    Ref keep;
    std::vector<PyObject *> quads;
    if (!arr || !quad_elements(arr.get(), quads, keep))
        return nullptr;
    for (PyObject *q : quads) {
        Ref r = Ref::steal(call_method(q, "clear", {}));
        if (!r)
            return nullptr;
    }
    return none();
}

const char *const kClearDoc = "ROUTINE:\n"
                              "  clear()\n\n"
                              "PURPOSE:\n"
                              "  Reset this expression to all-zero.\n\n"
                              "ARGUMENTS:\n"
                              "  None.\n\n"
                              "EXAMPLE:\n"
                              "  expr = x * x + 1.0   # shape (3,)\n"
                              "  expr.clear()         # all three entries are 0.0";

PyObject *MQuadExpr_clear(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f))
        return nullptr;
    Ref r = Ref::steal(call_method(f.ndle.get(), "clear", {}));
    if (!r)
        return nullptr;
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    if (c) {
        Ref fresh = Ref::steal(PyList_New(0));
        return fresh && put(self, "_quadparts", fresh.get()) == 0 ? none() : nullptr;
    }
    return MQuadExpr_clear_quad_array(f.qearr.get());
}

// ---------------------------------------------------------------- element walks

PyObject *MQuadExpr_flatten(PyObject *self)
{
    int c = is_compact(self);
    if (c)
        return c < 0 ? nullptr : none();
    Fields f;
    Ref keep;
    std::vector<PyObject *> quads;
    if (!read_fields(self, f) || !quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    for (PyObject *q : quads)
        if (expr::flatten(q) < 0)
            return nullptr;
    return none();
}

}   // namespace

PyObject *normalize(PyObject *self)
{
    Fields f;
    if (!read_fields(self, f))
        return nullptr;
    Ref r = Ref::steal(call_method(f.ndle.get(), "_normalize", {}));
    if (!r)
        return nullptr;
    if (f.compact())
        return none();
    Ref keep;
    std::vector<PyObject *> quads;
    if (!quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    for (PyObject *q : quads)
        if (expr::normalize(q) < 0)
            return nullptr;
    return none();
}

namespace {

PyObject *MQuadExpr_extract_xqy(PyObject *self) { return extract_xqy(self); }
PyObject *MQuadExpr_extract_quadexpr(PyObject *self) { return extract_quadexpr(self); }
PyObject *MQuadExpr_to_full(PyObject *self) { return to_full(self); }
PyObject *MQuadExpr_convert_to_full(PyObject *self)
{
    return convert_to_full(self) < 0 ? nullptr : none();
}
PyObject *MQuadExpr_concat_quadparts(PyObject *self)
{
    return concat_quadparts(self) < 0 ? nullptr : none();
}
PyObject *MQuadExpr_add_quadpart(PyObject *self, PyObject *x, PyObject *Q, PyObject *y)
{
    return numpy_ready() && add_quadpart(self, x, Q, y) == 0 ? none() : nullptr;
}
PyObject *MQuadExpr_zeros(PyObject *cls, PyObject *shape)
{
    return numpy_ready() ? zeros(cls, shape) : nullptr;
}
PyObject *MQuadExpr_zeros_full(PyObject *cls, PyObject *shape)
{
    return numpy_ready() ? zeros_full(cls, shape) : nullptr;
}
PyObject *MQuadExpr_normalize(PyObject *self) { return normalize(self); }

// ---------------------------------------------------------------- values

const char *const kGetValueDoc =
    "ROUTINE:\n"
    "  getValue()\n\n"
    "PURPOSE:\n"
    "  Compute the value of this expression, using the current solution.\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "RETURN VALUE:\n"
    "  The computed matrix expression value, as a NumPy ndarray.\n\n"
    "EXAMPLE:\n"
    "  expr = x @ Q @ x + c @ x\n"
    "  model.optimize()\n"
    "  print(expr.getValue())";

PyObject *MQuadExpr_getValue(PyObject *self)
{
    Fields f;
    if (!numpy_ready() || !read_fields(self, f))
        return nullptr;
    Ref value = Ref::steal(call_method(f.ndle.get(), "getValue", {}));
    if (!value)
        return nullptr;
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    if (c) {
        Ref part = Ref::steal(extract_xqy(self));
        PyObject *x, *Q, *y;
        if (!part || !unpack_part(part.get(), x, Q, y))
            return nullptr;
        if (Q == Py_None)
            return value.release();
        Ref xv = Ref::steal(get(x, "X"));
        Ref xq = Ref::steal(xv ? PyNumber_MatrixMultiply(xv.get(), Q) : nullptr);
        Ref yv = Ref::steal(xq ? get(y, "X") : nullptr);
        Ref s = Ref::steal(yv ? PyNumber_MatrixMultiply(xq.get(), yv.get()) : nullptr);
        return s ? PyNumber_InPlaceAdd(value.get(), s.get()) : nullptr;
    }
    Ref keep;
    std::vector<PyObject *> quads;
    if (!quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    PyArrayObject *qa = as_array(f.qearr.get());
    Ref vals = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(qa), PyArray_DIMS(qa), NPY_FLOAT64));
    if (!vals)
        return nullptr;
    double *out = static_cast<double *>(PyArray_DATA(as_array(vals.get())));
    for (size_t i = 0; i < quads.size(); ++i) {
        Ref v = Ref::steal(call_method(quads[i], "getValue", {}));
        if (!v || !to_double(v.get(), out[i]))
            return nullptr;
    }
    return PyNumber_InPlaceAdd(value.get(), vals.get());
}

PyObject *MQuadExpr_getConstant(PyObject *self)
{
    Ref ndle = Ref::steal(get(self, "_ndle"));
    return ndle ? call_method(ndle.get(), "getConstant", {}) : nullptr;
}

// ---------------------------------------------------------------- printed form

PyObject *MQuadExpr_repr(PyObject *self)
{
    Fields f;
    if (!numpy_ready() || !read_fields(self, f))
        return nullptr;
    const char *marker = "";
    Ref view = Ref::borrow(self);
    if (f.compact()) {
        Py_ssize_t n = PyObject_Length(f.quadparts.get());
        if (n < 0)
            return nullptr;
        marker = compact_marker(n);
        view = Ref::steal(to_full(self));
        if (!view)
            return nullptr;
    }
    Ref lin = Ref::borrow(f.ndle.get());
    Ref lc = Ref::steal(get(lin.get(), "_is_compact"));
    int lcompact = lc ? PyObject_IsTrue(lc.get()) : -1;
    if (lcompact < 0)
        return nullptr;
    if (lcompact)
        lin = Ref::steal(call_method(lin.get(), "_to_full", {}));
    Ref learr = Ref::steal(lin ? get(lin.get(), "_learr") : nullptr);
    Ref qearr = Ref::steal(learr ? get(view.get(), "_qearr") : nullptr);
    Ref shape = Ref::steal(qearr ? shape_tuple_of(qearr.get()) : nullptr);
    if (!shape)
        return nullptr;
    // Every element prints as one blank and its full expression text.
    Ref sum = Ref::steal(PyNumber_Add(qearr.get(), learr.get()));
    Ref arr = Ref::steal(
        sum ? PyArray_FromAny(sum.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr) : nullptr);
    if (sum && expr::is_quadexpr(sum.get()))
        arr = Ref::steal(scalar_array(sum.get()));
    if (!arr)
        return nullptr;
    Ref text = Ref::steal(elements_repr(arr.get()));
    if (!text)
        return nullptr;
    Py_ssize_t cut = PyUnicode_FindChar(text.get(), ',', 0, PyUnicode_GET_LENGTH(text.get()), -1);
    if (cut == -2)
        return nullptr;
    Ref head =
        Ref::steal(cut < 0 ? Py_NewRef(text.get()) : PyUnicode_Substring(text.get(), 0, cut));
    if (!head)
        return nullptr;
    return PyUnicode_FromFormat("<MQuadExpr %S%s>\n%U%s", shape.get(), marker, head.get(),
                                cut < 0 ? "" : ")");
}

}   // namespace

}   // namespace matrix::quad

using namespace matrix::quad;

int unit_mquadexpr(PyObject *module)
{
    ClassBuilder b("MQuadExpr", kMQuadExprDoc);
    b.value("__array_priority__", PyLong_FromLong(100));
    b.value("_keep_compact", PyLong_FromLong(1));
    b.method({"__init__",
              Forward<MQuadExpr_init>,
              {"self", "qearr=None", "quadparts=None", "ndle=None"}})
        .method({"__repr__", Forward<MQuadExpr_repr>, {"self"}})
        .property({"shape",
                   Forward<MQuadExpr_shape>,
                   {"self"},
                   "The shape of the expression, as a tuple of ints"})
        .property({"ndim",
                   Forward<MQuadExpr_ndim>,
                   {"self"},
                   "The number of dimensions of this expression"})
        .property({"size",
                   Forward<MQuadExpr_size>,
                   {"self"},
                   "The number of elements in this expression"})
        .property({"_is_compact", Forward<MQuadExpr_is_compact>, {"self"}})
        .staticmethod({"_allows_compact", Forward<MQuadExpr_allows_compact>, {"shape"}})
        .method({"item", Forward<MQuadExpr_item>, {"self"}, kItemDoc})
        .method({"_add_quadpart", Forward<MQuadExpr_add_quadpart>, {"self", "x", "Q", "y"}})
        .method({"_concat_quadparts", Forward<MQuadExpr_concat_quadparts>, {"self"}})
        .method({"_extract_xQy", Forward<MQuadExpr_extract_xqy>, {"self"}})
        .method({"_extract_quadexpr", Forward<MQuadExpr_extract_quadexpr>, {"self"}})
        .method({"_to_full", Forward<MQuadExpr_to_full>, {"self"}})
        .method({"_convert_to_full", Forward<MQuadExpr_convert_to_full>, {"self"}})
        .classmethod({"zeros", Forward<MQuadExpr_zeros>, {"cls", "shape"}, kZerosDoc})
        .classmethod({"_zeros_full", Forward<MQuadExpr_zeros_full>, {"cls", "shape"}})
        .classmethod({"_from_mvar_times_mvar",
                      Forward<MQuadExpr_from_mvar_times_mvar>,
                      {"cls", "mvar_left", "mvar_right", "force_full=False"}})
        .classmethod({"_from_quad_expr", Forward<MQuadExpr_from_quad_expr>, {"cls", "qe"}})
        .classmethod({"_from_quadfun",
                      Forward<MQuadExpr_from_quadfun>,
                      {"cls", "x", "Q", "y", "c=None", "z=None", "d=None"}})
        .classmethod({"_from_quadfun_compact",
                      Forward<MQuadExpr_from_quadfun_compact>,
                      {"cls", "x", "Q", "y", "ndle"}})
        .classmethod({"_from_quadfun_full",
                      Forward<MQuadExpr_from_quadfun_full>,
                      {"cls", "x", "Q", "y", "ndle"}})
        .classmethod({"_from_mlinexpr",
                      Forward<MQuadExpr_from_mlinexpr>,
                      {"cls", "ndle", "force_full=False"}})
        .method({"__getitem__", Forward<MQuadExpr_getitem>, {"self", "obj"}})
        .method({"__setitem__", Forward<MQuadExpr_setitem>, {"self", "obj", "value"}})
        .method({"_setitem_linear", Forward<MQuadExpr_setitem_linear>, {"self", "obj", "value"}})
        .method(
            {"_setitem_mquadexpr", Forward<MQuadExpr_setitem_mquadexpr>, {"self", "obj", "value"}})
        .method({"copy", Forward<MQuadExpr_copy>, {"self"}, kCopyDoc})
        .method({"_copy_compact", Forward<MQuadExpr_copy_compact>, {"self"}})
        .method({"_copy_quadparts", Forward<MQuadExpr_copy_quadparts>, {"self"}})
        .method({"_copy_full", Forward<MQuadExpr_copy_full>, {"self"}})
        .method({"_normalize", Forward<MQuadExpr_normalize>, {"self"}})
        .method({"_flatten", Forward<MQuadExpr_flatten>, {"self"}});
    sum_member(b);
    addition_members(b);
    scaling_members(b);
    matmul_members(b);
    b.method({"getValue", Forward<MQuadExpr_getValue>, {"self"}, kGetValueDoc})
        .method({"_getConstant", Forward<MQuadExpr_getConstant>, {"self"}})
        .method({"clear", Forward<MQuadExpr_clear>, {"self"}, kClearDoc})
        .staticmethod({"_clear_quad_array", Forward<MQuadExpr_clear_quad_array>, {"qearr"}});
    comparison_members(b);
    sign_members(b);
    numpy_protocol_members(b);
    return objects::finish_class(b, module, g_mquadexpr_class);
}

}   // namespace halvexpy
