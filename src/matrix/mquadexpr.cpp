// mquadexpr.cpp: the matrix quadratic expression `MQuadExpr` (unit
// mquadexpr): its state, two forms, quadratic parts, conversion, zeros and
// the alternative constructors, and the one place where the class is
// assembled.  Elements, copies, sums, values and the printed form are in
// mquadexpr_access.cpp, the operators in mquadexpr_operators.cpp.  The
// state and its invariants are described in mquadexpr.h.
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

// Null until `unit_mquadexpr` hands it to `finish_class`; until then `is_mquadexpr` answers false.
// `make_full` and `make_compact` fall back on it when they get a null `cls`.
PyObject *g_mquadexpr_class = nullptr;   // strong, process lifetime

// ---------------------------------------------------------------- attributes

PyObject *get(PyObject *o, const char *name) { return PyObject_GetAttr(o, intern(name)); }

// ---------------------------------------------------------------- classes and tests

PyObject *mquadexpr_class() { return g_mquadexpr_class; }

namespace {

// The null test comes first because `PyObject_TypeCheck` would read through the class pointer.
// Instances of subclasses count as well.
bool instance_of(PyObject *o, PyObject *cls)
{
    return cls && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(cls));
}

}   // namespace

bool is_mquadexpr(PyObject *o) { return instance_of(o, g_mquadexpr_class); }

// Answers 1, 0, or -1 with an exception set. A shape passes with at most two dimensions and no
// extent above 1, so (), (1,), (0,) and (1, 1) give 1, while (2,), (1, 3) and (1, 1, 1) give 0. A
// shape that passes therefore has at most one element, which `to_full` and the product of two
// variables rely on.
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
        // The comparison yields 1, 0 or -1, so one test covers both an extent above 1, returned as
        // 0, and a failed comparison, returned as -1.
        int le = PyObject_RichCompareBool(PyTuple_GET_ITEM(seq.get(), i), one.get(), Py_LE);
        if (le <= 0)
            return le;
    }
    return 1;
}

// Returns true without looking at `ok` when assertions are off, so code after a check can't take
// the condition for granted. On false the caller returns its own error value at once.
bool check(bool ok)
{
    if (ok || !asserting())
        return true;
    assertion_failed();
    return false;
}

// The result is a real tuple whatever sequence `shape_of` yields, so callers may use the unchecked
// `PyTuple_GET_SIZE` and `PyTuple_GET_ITEM` on it.
PyObject *shape_tuple_of(PyObject *o)
{
    Ref s = Ref::steal(shape_of(o));
    return s ? PySequence_Tuple(s.get()) : nullptr;
}

// Returns -1 on failure, which callers test as `< 0`. A size too large for `Py_ssize_t` raises
// OverflowError and isn't clipped.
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
    // `PyArray_IntpConverter` allocates the extents, and the caller has to free them with
    // `PyDimMem_FREE`. They are copied into `dims` first; the shape () leaves `dims` empty, which
    // stands for a zero-dimensional array.
    PyDimMem_FREE(d.ptr);
    return true;
}

// `shape` must be a tuple, since the access macros don't check it. Entries that aren't Python ints
// are passed over.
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

// Empty dimensions make a zero-dimensional array with a single slot. The array holds its own
// reference to `item`, so the caller keeps the one it had.
PyObject *scalar_array(PyObject *item)
{
    return object_array({}, [&](npy_intp) { return Py_NewRef(item); });
}

// Stretches `arr` to the shape of `target`, whose elements aren't read. The result is a
// C-contiguous object array, so callers can walk its data by a flat index: for example, a, b of
// shape (2, 1) against a target of shape (2, 3) is laid out as a, a, a, b, b, b.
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
    Ref wide = Ref::steal(numpy_call("broadcast_to", {objs.get(), shape.get()}));
    if (!wide)
        return nullptr;
    // `broadcast_to` gives a view that repeats elements through zero strides, so its data pointer
    // can't be walked linearly. `PyArray_GETCONTIGUOUS` copies where the layout needs it and
    // returns a new reference in either case.
    return reinterpret_cast<PyObject *>(PyArray_GETCONTIGUOUS(as_array(wide.get())));
}

// Collects the elements in C order as borrowed pointers. `keep` receives the contiguous array that
// owns the references, so it must live as long as `out` is used. After a false return `out` may be
// partly filled and must not be read.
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
        // NumPy lets an unset slot of an object array be a null pointer that stands for None.
        // Mapping it here makes the type test below report NoneType and not read through null.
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

// `out` may be used only after a true return: for an infinite or NaN number it has already been
// written when the error is raised.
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

// Turns a multiplier into a new C-contiguous float64 array of finite values. It keeps its own
// shape and is not stretched here, but that shape must broadcast into `shape` without enlarging
// it, as an in-place operation requires.
PyObject *checked_multiplier(PyObject *other, PyObject *shape)
{
    Ref dense = Ref::borrow(other);
    // Whatever isn't an ndarray is expected to have a `toarray` method, as SciPy sparse matrices
    // do. `NPY_ARRAY_ENSUREARRAY` then reduces a subclass of ndarray to the base class.
    if (!PyArray_Check(other)) {
        Ref made = Ref::steal(call_method(other, "toarray", {}));
        dense = Ref::steal(
            made ? PyArray_FromAny(made.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr)
                 : nullptr);
        if (!dense)
            return nullptr;
    }
    PyArray_Descr *f8 = PyArray_DescrFromType(NPY_FLOAT64);
    // This test applies NumPy's 'safe' rule: integers and float32 pass, while complex and object
    // arrays are refused. `f8` must be released on the refused path only, because
    // `PyArray_FromAny` below takes over the reference.
    if (!PyArray_CanCastTo(PyArray_DESCR(as_array(dense.get())), f8)) {
        Py_DECREF(f8);
        PyErr_Format(PyExc_TypeError,
                     "Cannot cast array data from %R to dtype('float64') according to the rule "
                     "'safe'",
                     reinterpret_cast<PyObject *>(PyArray_DESCR(as_array(dense.get()))));
        return nullptr;
    }
    // The forced copy leaves the caller's array out of reach of later changes to the result, and
    // the contiguous layout is what allows the flat loop below.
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
    // The broadcast must leave `shape` as it is. With shape (2, 3), a multiplier of shape (3,)
    // gives (2, 3) and passes; one of shape (4, 2, 3) gives (4, 2, 3), which differs, and raises
    // ValueError.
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
    // The object is made by calling the class with keyword arguments, so `MQuadExpr_init` checks
    // and stores the state for C++ callers as it does for Python ones. A null `cls` means the base
    // class.
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "qearr", qearr, "ndle", ndle));
    return kw ? invoke(cls ? cls : g_mquadexpr_class, {}, kw.get()) : nullptr;
}

PyObject *make_compact(PyObject *parts, PyObject *ndle, PyObject *cls)
{
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "quadparts", parts, "ndle", ndle));
    return kw ? invoke(cls ? cls : g_mquadexpr_class, {}, kw.get()) : nullptr;
}

// Fills the three fields with references that `s` owns. Each read depends on the one before, so
// nothing is read with an exception pending and testing the last field covers the whole chain. A
// field that isn't in use holds None, not null.
bool read_state(PyObject *self, QuadState &s)
{
    s.ndle = Ref::steal(state_field(self, "_ndle"));
    s.qearr = Ref::steal(s.ndle ? state_field(self, "_qearr") : nullptr);
    s.quadparts = Ref::steal(s.qearr ? state_field(self, "_quadparts") : nullptr);
    return s.quadparts;
}

// Null arguments are stored as None, the mark of an unused field. Callers pass either `qearr` or
// `quadparts` and leave the other null, which is how the full and the compact form are told apart.
bool write_state(PyObject *self, PyObject *ndle, PyObject *qearr, PyObject *quadparts)
{
    return set_state_field(self, "_qearr", qearr ? qearr : Py_None) == 0 &&
           set_state_field(self, "_quadparts", quadparts ? quadparts : Py_None) == 0 &&
           set_state_field(self, "_ndle", ndle ? ndle : Py_None) == 0;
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
PyObject *parts_list(const QuadState &f)
{
    // `_quadparts` is None in the full form, so calling a compact-only method on a full expression
    // ends here in a TypeError. The test is also what permits the unchecked `PyList` macros in the
    // callers.
    if (!PyList_Check(f.quadparts.get())) {
        PyErr_SetString(PyExc_TypeError, "MQuadExpr._quadparts must be a list");
        return nullptr;
    }
    return f.quadparts.get();
}

// x, y one-dimensional MVar of the extents of Q's shape (n, m).
bool part_shapes_match(PyObject *x, PyObject *y, PyObject *Qshape)
{
    Ref t = Ref::steal(PySequence_Tuple(Qshape));
    if (!t)
        return false;
    // This test runs with assertions off too, because the loop below takes items 0 and 1 of the
    // tuple without a bounds check.
    if (PyTuple_GET_SIZE(t.get()) != 2) {
        PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd",
                     PyTuple_GET_SIZE(t.get()));
        return false;
    }
    if (!asserting())
        return true;
    // Side 0 compares x with the rows of Q and side 1 compares y with its columns: a Q of shape
    // (2, 3) wants x of shape (2,) and y of shape (3,).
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
    // Three-way result: -1 when the attribute can't be read, 0 when it isn't an ndarray or has
    // another type, nonzero for a match.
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
    // Picks the form by the argument given: `qearr` means full, otherwise `quadparts` means
    // compact. Every check comes before `write_state`, so a refused call stores nothing. Missing
    // arguments arrive as None, not null, hence the comparisons with `Py_None`.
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
            // In the full form the quadratic array and the linear part must have the same shape,
            // element for element. There is no broadcasting between them, and `is_compact` tests
            // the same rule again later.
            int eq = PyObject_RichCompareBool(qs.get(), ls.get(), Py_EQ);
            if (eq < 0 || !check(eq))
                return nullptr;
        }
        if (!write_state(self, ndle, qearr, nullptr))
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
        // An expression without elements must not hold a part: shape (0,) passes with an empty
        // list and fails with one part in it. `add_quadpart` and the compact constructors keep to
        // the same rule.
        if (size < 0 || nparts < 0 || !check(size > 0 || nparts == 0))
            return nullptr;
    }
    Ref it = Ref::steal(PyObject_GetIter(quadparts));
    if (!it)
        return nullptr;
    // `x`, `Q` and `y` are borrowed from `part`, so they are valid only within one turn of the
    // loop.
    while (Ref part = Ref::steal(PyIter_Next(it.get()))) {
        PyObject *x, *Q, *y;
        if (!unpack_part(part.get(), x, Q, y))
            return nullptr;
        if (asserting()) {
            int isc = PyObject_IsInstance(Q, coo.get());
            if (isc < 0 || !check(isc))
                return nullptr;
            // The three type tests are chained so that the first result that isn't positive
            // carries through to `ci`. A negative value means an exception is already set; zero
            // means a wrong type and becomes an assertion failure.
            int f8 = dtype_is(Q, "data", false), ri = f8 > 0 ? dtype_is(Q, "row", true) : f8,
                ci = ri > 0 ? dtype_is(Q, "col", true) : ri;
            if (ci < 0 || !check(ci > 0))
                return nullptr;
        }
        Ref qshape = Ref::steal(get(Q, "shape"));
        if (!qshape || !part_shapes_match(x, y, qshape.get()))
            return nullptr;
    }
    // `PyIter_Next` returns null both at the end and on an error, so the loop stops the same way
    // for both. Without this test a failing iterator would pass for a short list.
    if (PyErr_Occurred())
        return nullptr;
    if (!write_state(self, ndle, nullptr, quadparts))
        return nullptr;
    return none();
}

}   // namespace

// Returns 1 for compact, 0 for full and -1 on error. With assertions on it also checks the state:
// a linear part must be present, a compact expression has no `qearr` and a shape that permits the
// form, and a full one has a `qearr` shaped like the linear part. Callers must therefore handle -1
// even when they know the form.
int is_compact(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f))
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

// The shape is that of the linear part, which exists in both forms. `is_compact` is called just
// for its state checks, and its answer is dropped unless it is an error.
PyObject *MQuadExpr_shape(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    Ref shape = Ref::steal(shape_tuple_of(f.ndle.get()));
    if (!shape || is_compact(self) < 0)
        return nullptr;
    return shape.release();
}

PyObject *MQuadExpr_ndim(PyObject *self)
{
    // `_ndle` is present in both forms, so there is no need to find out which one this is.
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    return ndle ? get(ndle.get(), "ndim") : nullptr;
}

PyObject *MQuadExpr_size(PyObject *self)
{
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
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

}   // namespace

// ---------------------------------------------------------------- quadratic parts

int add_quadpart(PyObject *self, PyObject *x, PyObject *Q, PyObject *y)
{
    // Adds the term x'Qy to a compact expression. The shapes must be (n,), (n, m) and (m,), for
    // example (2,), (2, 3) and (3,), and the expression must have an element to add to. These
    // tests run with assertions on only.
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
        Ref ndle = Ref::steal(state_field(self, "_ndle"));
        Py_ssize_t size = ndle ? size_of(ndle.get()) : -1;
        if (size < 0 || !check(size > 0))
            return -1;
    }
    // Parts hold Q as a float64 COO matrix, the type `MQuadExpr_init` tests for. With copy set to
    // False a Q that already fits may share its arrays with the stored part, so the caller
    // shouldn't modify it afterwards.
    Ref f8 = Ref::steal(numpy_attr("float64"));
    Ref kw =
        Ref::steal(f8 ? Py_BuildValue("{sOsO}", "dtype", f8.get(), "copy", Py_False) : nullptr);
    Ref coo = Ref::steal(kw ? sparse_call("coo_matrix", {Q}, kw.get()) : nullptr);
    if (!coo)
        return -1;
    Ref part = Ref::steal(PyTuple_Pack(3, x, coo.get(), y));
    Ref parts = Ref::steal(part ? state_field(self, "_quadparts") : nullptr);
    if (!parts)
        return -1;
    // The part is appended to the list held in the state, so no field needs to be written back.
    Ref r = Ref::steal(call_method(parts.get(), "append", {part.get()}));
    return r ? 0 : -1;
}

// Merges the parts into one with the same value: the x vectors and the y vectors are joined end to
// end, and the matrices go on the diagonal of a block matrix, so no cross terms arise. Parts with
// Q of shape (2, 3) and (1, 1) become one Q of shape (3, 4) with an x of 3 and a y of 4 variables.
// A variable found in several parts stays repeated.
int concat_quadparts(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f) || !parts_list(f))
        return -1;
    PyObject *parts = f.quadparts.get();
    const Py_ssize_t k = PyList_GET_SIZE(parts);
    // With no part or one there is nothing to merge, and the list is left untouched.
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
        // `PyList_SET_ITEM` takes over the reference it is given. `xa` and `ya` are new references
        // and can be passed as they are; `Q` is borrowed from the part and needs one of its own.
        PyList_SET_ITEM(xs.get(), i, xa);
        PyList_SET_ITEM(qs.get(), i, Py_NewRef(Q));
        PyList_SET_ITEM(ys.get(), i, ya);
    }
    Ref xcat = Ref::steal(numpy_call("concatenate", {xs.get()}));
    Ref x = Ref::steal(xcat ? mvar_copy_of(as_array(xcat.get())) : nullptr);
    Ref kw = Ref::steal(x ? Py_BuildValue("{ss}", "format", "coo") : nullptr);
    Ref Q = Ref::steal(kw ? sparse_call("block_diag", {qs.get()}, kw.get()) : nullptr);
    Ref ycat = Ref::steal(Q ? numpy_call("concatenate", {ys.get()}) : nullptr);
    Ref y = Ref::steal(ycat ? mvar_copy_of(as_array(ycat.get())) : nullptr);
    // The merged x, Q and y are ready before the old list is replaced. Installing a new list, and
    // not emptying the old one, leaves the parts intact for whoever else holds that list.
    Ref fresh = Ref::steal(y ? PyList_New(0) : nullptr);
    if (!fresh || set_state_field(self, "_quadparts", fresh.get()) < 0)
        return -1;
    return add_quadpart(self, x.get(), Q.get(), y.get());
}

// Returns the sole part as a tuple, after merging, or three Nones when there is no part. Reading
// thus rewrites `_quadparts` of an expression with several parts, though not its value.
PyObject *extract_xqy(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f) || !parts_list(f))
        return nullptr;
    if (PyList_GET_SIZE(f.quadparts.get()) == 0)
        return PyTuple_Pack(3, Py_None, Py_None, Py_None);
    if (concat_quadparts(self) < 0)
        return nullptr;
    // The field has to be read again: `f` still holds the list from before the merge, while
    // `concat_quadparts` may have installed a new one.
    Ref parts = Ref::steal(state_field(self, "_quadparts"));
    return parts ? PySequence_GetItem(parts.get(), 0) : nullptr;
}

namespace {

// Index array `attr` of Q as intp, every entry in [0, bound).
PyObject *checked_indices(PyObject *Q, const char *attr, npy_intp bound)
{
    Ref raw = Ref::steal(get(Q, attr));
    if (!raw)
        return nullptr;
    // Index arrays may come in a narrower integer type, so they are widened to the one type the
    // raw pointer below reads. No forced cast is requested, so floating-point indices raise an
    // error and aren't truncated.
    Ref idx = Ref::steal(PyArray_FromAny(raw.get(), PyArray_DescrFromType(NPY_INTP), 1, 1,
                                         NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
    if (!idx)
        return nullptr;
    const npy_intp *v = static_cast<const npy_intp *>(PyArray_DATA(as_array(idx.get())));
    // `extract_quadexpr` uses these values as plain pointer offsets, so the range test has to come
    // first. A negative index is an error here and doesn't count from the end as it would in
    // Python.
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

// A part unpacked into its three items (borrowed from the tuple).
bool unpack_part(PyObject *part, PyObject *&x, PyObject *&Q, PyObject *&y)
{
    // Converting to a tuple accepts any iterable, so a wrong count raises ValueError with the
    // number found, before the type of `part` itself is judged.
    Ref t = Ref::steal(PySequence_Tuple(part));
    if (!t)
        return false;
    if (PyTuple_GET_SIZE(t.get()) != 3) {
        PyErr_Format(PyExc_ValueError, "expected 3 values to unpack, got %zd",
                     PyTuple_GET_SIZE(t.get()));
        return false;
    }
    // The pointers handed out are borrowed and must outlive `t`, so they may come only from a
    // `part` that is a tuple itself. A list [x, Q, y] has the right length but is refused below,
    // since nothing would keep the items of the temporary tuple alive for the caller.
    if (PyTuple_Check(part)) {
        x = PyTuple_GET_ITEM(part, 0);
        Q = PyTuple_GET_ITEM(part, 1);
        y = PyTuple_GET_ITEM(part, 2);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "a quadratic part must be a tuple (x, Q, y)");
    return false;
}

// The single merged part of `self` unpacked into x, Q and y (borrowed from
// `part`): 1, or 0 when the expression holds no part, -1 on error.
int merged_quadpart(PyObject *self, Ref &part, PyObject *&x, PyObject *&Q, PyObject *&y)
{
    QuadState f;
    if (!read_state(self, f) || !parts_list(f))
        return -1;
    // Tested before `extract_xqy`, which would return three Nones here. On 0 and -1 the references
    // `x`, `Q` and `y` are left unset.
    if (PyList_GET_SIZE(f.quadparts.get()) == 0)
        return 0;
    part = Ref::steal(extract_xqy(self));
    return part && unpack_part(part.get(), x, Q, y) ? 1 : -1;
}

// Turns the parts into a single QuadExpr with one term per stored entry of the merged Q: data[k] *
// x[row[k]] * y[col[k]]. An entry 2.0 at row 0, column 1 becomes 2.0 * x[0] * y[1]. Repeated
// entries stay separate terms. The linear part isn't included, as it stays in `_ndle`.
PyObject *extract_quadexpr(PyObject *self)
{
    Ref part;
    PyObject *x, *Q, *y;
    int has = merged_quadpart(self, part, x, Q, y);
    // Zero means no part, which gives a QuadExpr without terms; a negative value means the
    // exception is already set.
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
    // Rows index into x and columns into y, so each index array is checked against the size of its
    // own vector.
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
    // The loop below reads all three arrays up to `n`, so a shorter index array would be read past
    // its end.
    if (PyArray_SIZE(as_array(rows.get())) != n || PyArray_SIZE(as_array(cols.get())) != n) {
        PyErr_SetString(PyExc_ValueError, "quadratic part arrays differ in length");
        return nullptr;
    }
    PyObject **xv = static_cast<PyObject **>(PyArray_DATA(as_array(xc.get())));
    PyObject **yv = static_cast<PyObject **>(PyArray_DATA(as_array(yc.get())));
    const npy_intp *r = static_cast<const npy_intp *>(PyArray_DATA(as_array(rows.get())));
    const npy_intp *c = static_cast<const npy_intp *>(PyArray_DATA(as_array(cols.get())));
    // These vectors borrow their pointers from `xc` and `yc`, which stay alive until the QuadExpr
    // has been built.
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
    // Makes a new full expression and leaves `self` compact, although its parts may be merged
    // along the way. A `self` that is already full fails in `extract_quadexpr` with a TypeError.
    Ref qe = Ref::steal(extract_quadexpr(self));
    Ref shape = Ref::steal(qe ? MQuadExpr_shape(self) : nullptr);
    std::vector<npy_intp> dims;
    if (!shape || !dims_of(shape.get(), dims))
        return nullptr;
    // The slots would share one QuadExpr, which does no harm because a compact shape has at most
    // one element. The linear part is copied, so later changes to it in the result don't reach
    // `self`.
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp) { return Py_NewRef(qe.get()); }));
    Ref ndle = Ref::steal(qearr ? state_field(self, "_ndle") : nullptr);
    Ref copy = Ref::steal(ndle ? call_method(ndle.get(), "copy", {}) : nullptr);
    return copy ? make_full(qearr.get(), copy.get()) : nullptr;
}

// Changes the form in place: the full expression is built as a separate object and its state is
// then moved into `self`, so other references to `self` see the change. Returns 0 also when `self`
// is already full, and -1 on error.
int convert_to_full(PyObject *self)
{
    int c = is_compact(self);
    if (c <= 0)
        return c;
    Ref fe = Ref::steal(to_full(self));
    QuadState full;
    if (!fe || !read_state(fe.get(), full))
        return -1;
    return write_state(self, full.ndle.get(), full.qearr.get(), nullptr) ? 0 : -1;
}

// ---------------------------------------------------------------- zeros

namespace {

// Callers may pass an int or a tuple; passing it through `broadcast_shapes` on its own gives the
// one form the functions below work with.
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
    // The generator runs once per slot, so each element is a QuadExpr of its own: shape (2, 3)
    // makes six. With a shared object, adding a term to one element in place would show up in the
    // others.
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

// Zero takes the compact form, with an empty list of parts, when the class flag and the shape both
// permit it, and the full form otherwise. Shape () becomes compact, while 3 becomes a full
// expression with three elements.
PyObject *zeros(PyObject *cls, PyObject *shape)
{
    Ref s = Ref::steal(normal_shape(shape));
    if (!s)
        return nullptr;
    int keep = keep_compact(cls);
    // A flag that is off or failed to read passes straight into `ok`, so the shape is examined
    // only when the answer matters and the error test below covers both calls.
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

// Elementwise product of two matrix variables under NumPy broadcasting. It is compact when the
// class flag and the shape of the result allow it and `force_full` is false; otherwise there is
// one QuadExpr per element. The linear part is zero in both forms.
PyObject *MQuadExpr_from_mvar_times_mvar(PyObject *cls, PyObject *left, PyObject *right,
                                         PyObject *force_full)
{
    if (!numpy_ready())
        return nullptr;
    Ref ls = Ref::steal(shape_tuple_of(left)), rs = Ref::steal(shape_tuple_of(right));
    Ref shape = Ref::steal(ls && rs ? broadcast_shapes({ls.get(), rs.get()}) : nullptr);
    if (!shape)
        return nullptr;
    // The flag is read from `g_mquadexpr_class` here, while `zeros` reads it from its `cls`; only
    // the class that gets built follows `cls`.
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
        // A size of 1 means that both operands have exactly one element, so reshaping them to (1,)
        // can't fail for a wrong count, even for shapes such as () and (1, 1). With size 0 there
        // is no variable to take and the list of parts stays empty.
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
            // Builds ([1.0], ([0], [0])), SciPy's (data, (row, col)) form, from which `coo_matrix`
            // infers a 1 by 1 matrix with the entry 1.0. The part then stands for 1.0 * x[0] *
            // y[0].
            Ref entries = Ref::steal(y ? Py_BuildValue("([d]([i][i]))", 1.0, 0, 0) : nullptr);
            Ref Q = Ref::steal(entries ? sparse_call("coo_matrix", {entries.get()}) : nullptr);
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
    // This array serves only to carry the result shape into `broadcast_objects`; its elements
    // aren't used.
    Ref probe =
        Ref::steal(PyArray_SimpleNew(static_cast<int>(dims.size()), dims.data(), NPY_OBJECT));
    Ref lw = Ref::steal(probe ? broadcast_objects(la.get(), probe.get()) : nullptr);
    Ref rw = Ref::steal(lw ? broadcast_objects(ra.get(), probe.get()) : nullptr);
    if (!rw)
        return nullptr;
    PyObject **lv = static_cast<PyObject **>(PyArray_DATA(as_array(lw.get())));
    PyObject **rv = static_cast<PyObject **>(PyArray_DATA(as_array(rw.get())));
    const double one = 1.0;
    // Both operands are now contiguous and have the result's shape, so one flat index serves both.
    // With left of shape (2, 1) and right of shape (3,), i = 4 is row 1, column 1 and gives
    // left[1, 0] * right[1].
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp i) {
        PyObject *a = lv[i] ? lv[i] : Py_None, *b = rv[i] ? rv[i] : Py_None;
        return expr::new_quadexpr(0.0, 0, nullptr, nullptr, 1, &one, &a, &b);
    }));
    Ref ndle = Ref::steal(qearr ? lin_zeros(shape.get()) : nullptr);
    return ndle ? make_full(qearr.get(), ndle.get(), cls) : nullptr;
}

}   // namespace

// Splits a QuadExpr into the two halves of the state: its linear expression becomes `_ndle`, and a
// copy of it becomes the one element of a zero-dimensional `qearr`. The result is full, whatever
// the compact flag says.
PyObject *from_quad_expr(PyObject *cls, PyObject *qe)
{
    if (!numpy_ready())
        return nullptr;
    Ref lin = Ref::steal(call_method(qe, "getLinExpr", {}));
    Ref ndle =
        Ref::steal(lin ? call_class_method("MLinExpr", "_from_linexpr", {lin.get()}) : nullptr);
    // The linear part is cleared on a copy, so the terms now held in `ndle` don't count twice and
    // the caller's `qe` isn't the object being cleared.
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

// Builds a compact expression with at most one part and takes `ndle` as its linear part without
// copying it. x and y may have several dimensions as long as they are vectors in effect, since
// both are flattened.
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
                // The product of the extents equals the largest extent when no more than one of
                // them differs from 1. Shape (1, 3) gives 3 and 3 and passes; (2, 3) gives 6 and 3
                // and fails.
                Py_ssize_t prod = 1, max = 0;
                for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s.get()); ++i) {
                    Py_ssize_t e = PyLong_AsSsize_t(PyTuple_GET_ITEM(s.get(), i));
                    prod *= e;
                    max = e > max ? e : max;
                }
                // The shape () has a product of 1 but leaves `max` at 0, so a single variable
                // would fail the test without this correction.
                if (PyTuple_GET_SIZE(s.get()) == 0)
                    max = 1;
                if (!check(prod == max))
                    return nullptr;
            }
        Ref xa = Ref::steal(get(x, "_vararr"));
        Ref xf = Ref::steal(xa ? call_method(xa.get(), "flatten", {}) : nullptr);
        Ref xv = Ref::steal(xf ? mvar_copy_of(as_array(xf.get())) : nullptr);
        // Q is copied here, unlike in `add_quadpart`, so the stored part stays independent of the
        // caller's matrix.
        Ref kw =
            Ref::steal(xv ? Py_BuildValue("{sOss}", "copy", Py_True, "dtype", "float") : nullptr);
        Ref coo = Ref::steal(kw ? sparse_call("coo_matrix", {Q}, kw.get()) : nullptr);
        Ref ya = Ref::steal(coo ? get(y, "_vararr") : nullptr);
        Ref yf = Ref::steal(ya ? call_method(ya.get(), "flatten", {}) : nullptr);
        Ref yv = Ref::steal(yf ? mvar_copy_of(as_array(yf.get())) : nullptr);
        Ref part = Ref::steal(yv ? PyTuple_Pack(3, xv.get(), coo.get(), yv.get()) : nullptr);
        if (!part || PyList_Append(parts.get(), part.get()) < 0)
            return nullptr;
    }
    return make_compact(parts.get(), ndle, cls);
}

// Computes x @ Q @ y on the arrays of variables, letting NumPy combine the elements through their
// own Python operators, and pairs the result with `ndle`. It makes no choice of form;
// `MQuadExpr_from_quadfun` has done that.
PyObject *MQuadExpr_from_quadfun_full(PyObject *cls, PyObject *x, PyObject *Q, PyObject *y,
                                      PyObject *ndle)
{
    if (!numpy_ready())
        return nullptr;
    Ref dense = Ref::borrow(Q);
    int sparse = is_sparse(Q);
    if (sparse < 0)
        return nullptr;
    // NumPy's matrix product on object arrays needs a dense operand, so a sparse Q is expanded, at
    // a cost in memory of rows times columns.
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
    // When x and y are both one-dimensional the product is a bare QuadExpr and not an array. It is
    // put whole into a zero-dimensional array, so the code below handles one kind of operand.
    if (xqy && expr::is_quadexpr(xqy.get()))
        arr = Ref::steal(scalar_array(xqy.get()));
    Ref shape = Ref::steal(arr ? shape_tuple_of(ndle) : nullptr);
    // The linear part may be wider than the product, for instance shape (3,) against (). Adding
    // zeros of its shape stretches the quadratic array to match, as `MQuadExpr_init` demands.
    Ref zero = Ref::steal(shape ? numpy_call("zeros", {shape.get()}) : nullptr);
    Ref sum = Ref::steal(zero ? PyNumber_Add(arr.get(), zero.get()) : nullptr);
    if (!sum)
        return nullptr;
    Ref qearr = Ref::borrow(sum.get());
    // NumPy returns the bare element, not an array, when a sum has zero dimensions, so it has to
    // be wrapped again.
    if (!PyArray_Check(sum.get()))
        qearr = Ref::steal(scalar_array(sum.get()));
    return qearr ? make_full(qearr.get(), ndle, cls) : nullptr;
}

// Builds x @ Q @ y + c @ z + d, where c and d may be None. The linear part is completed first,
// because its shape can widen the result and so decides which form is possible; one of the two
// builders then adds the quadratic part.
PyObject *MQuadExpr_from_quadfun(PyObject *cls, PyObject *x, PyObject *Q, PyObject *y, PyObject *c,
                                 PyObject *z, PyObject *d)
{
    if (!numpy_ready())
        return nullptr;
    // The shape is worked out in the same order as the product, x with Q and then the result with
    // y, so operands that don't fit are refused before any expression is built.
    Ref xs = Ref::steal(shape_tuple_of(x)), qs = Ref::steal(xs ? shape_tuple_of(Q) : nullptr);
    Ref xq = Ref::steal(qs ? matmul_shape(xs.get(), qs.get()) : nullptr);
    Ref ys = Ref::steal(xq ? shape_tuple_of(y) : nullptr);
    Ref shape = Ref::steal(ys ? matmul_shape(xq.get(), ys.get()) : nullptr);
    Ref ndle = Ref::steal(shape ? lin_zeros(shape.get()) : nullptr);
    if (!ndle)
        return nullptr;
    // z is used only together with c; when c is None, z is ignored.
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
    // Brings the linear part to the shape common to it and the product, again by adding zeros. If
    // the product has shape () and d has shape (3,), the result has shape (3,).
    Ref ls = Ref::steal(shape_tuple_of(ndle.get()));
    Ref common = Ref::steal(ls ? broadcast_shapes({shape.get(), ls.get()}) : nullptr);
    Ref zero = Ref::steal(common ? numpy_call("zeros", {common.get()}) : nullptr);
    ndle = Ref::steal(zero ? PyNumber_Add(ndle.get(), zero.get()) : nullptr);
    if (!ndle)
        return nullptr;
    Ref keep = Ref::steal(get(cls, "_keep_compact"));
    int compact = keep ? PyObject_IsTrue(keep.get()) : -1;
    // The test uses the common shape and not that of the product: a scalar product with a d of
    // three elements would pass on its own, but the sum must be full.
    if (compact > 0)
        compact = quad_allows_compact(common.get());
    if (compact < 0)
        return nullptr;
    // The builder is looked up by name on `cls`, so a subclass that overrides it is respected.
    return call_method(cls, compact ? "_from_quadfun_compact" : "_from_quadfun_full",
                       {x, Q, y, ndle.get()});
}

// Starts from zero in the shape of `ndle` and adds `ndle` in place, so the caller's object is an
// operand and not the stored linear part. The class argument is ignored, and the start value is
// made from the base class.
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
    // An in-place operator may return a different object from its left operand, so its result is
    // what gets returned, not `start`.
    return start ? PyNumber_InPlaceAdd(start.get(), ndle) : nullptr;
}

}   // namespace

namespace {

PyObject *MQuadExpr_extract_xqy(PyObject *self) { return extract_xqy(self); }
PyObject *MQuadExpr_extract_quadexpr(PyObject *self) { return extract_quadexpr(self); }
PyObject *MQuadExpr_to_full(PyObject *self) { return to_full(self); }
// The wrappers from here on turn the internal status codes into what Python expects: None on
// success and null, with the exception set, on failure.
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
    // `numpy_ready` has to come first, because `add_quadpart` fetches NumPy attributes without
    // testing for it; the two zero constructors below are guarded for the same reason.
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

// The definition order of the class body.
const char *const kMemberOrder = R"(
    __init__ __repr__ shape ndim size _is_compact _allows_compact item _add_quadpart
    _concat_quadparts _extract_xQy _extract_quadexpr _to_full _convert_to_full zeros _zeros_full
    _from_mvar_times_mvar _from_quad_expr _from_quadfun _from_quadfun_compact _from_quadfun_full
    _from_mlinexpr __getitem__ __setitem__ _setitem_linear _setitem_mquadexpr copy _copy_compact
    _copy_quadparts _copy_full _normalize _flatten sum __iadd__ _iadd_compact_mquadexpr
    _iadd_full_mquadexpr __add__ _add_full_mlinexpr _add_compact_mquadexpr _add_full_mquadexpr
    _add_compact_mlinexpr __radd__ __sub__ __rsub__ __isub__ __itruediv__ __truediv__ __imul__
    _imul_compact_scalar _imul_compact_ndarray _imul_full_scalar _imul_full_ndarray __mul__
    __rmul__ _mul_compact_ndarray _mul_full_ndarray __matmul__ _matmul_compact_ndarray_or_spmatrix
    _matmul_full_ndarray_or_spmatrix __rmatmul__ _rmatmul_compact_ndarray_or_spmatrix
    _rmatmul_full_ndarray_or_spmatrix getValue _getConstant clear _clear_quad_array __le__ __ge__
    __eq__ __ne__ __pos__ __neg__
)";

}   // namespace

// Registers the members implemented in this file. The parameter names stand in the order of the
// C++ parameters, and the defaults are written into the strings, which is why the functions see
// None or False for a missing argument and not null.
void mquadexpr_form_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kMethod,
             {"__init__",
              Forward<MQuadExpr_init>,
              {"self", "qearr=None", "quadparts=None", "ndle=None"}}},
            {MemberKind::kProperty,
             {"shape",
              Forward<MQuadExpr_shape>,
              {"self"},
              "The shape of the expression, as a tuple of ints"}},
            {MemberKind::kProperty,
             {"ndim",
              Forward<MQuadExpr_ndim>,
              {"self"},
              "The number of dimensions of this expression"}},
            {MemberKind::kProperty,
             {"size",
              Forward<MQuadExpr_size>,
              {"self"},
              "The number of elements in this expression"}},
            {MemberKind::kProperty, {"_is_compact", Forward<MQuadExpr_is_compact>, {"self"}}},
            {MemberKind::kStatic,
             {"_allows_compact", Forward<MQuadExpr_allows_compact>, {"shape"}}},
            {MemberKind::kMethod,
             {"_add_quadpart", Forward<MQuadExpr_add_quadpart>, {"self", "x", "Q", "y"}}},
            {MemberKind::kMethod,
             {"_concat_quadparts", Forward<MQuadExpr_concat_quadparts>, {"self"}}},
            {MemberKind::kMethod, {"_extract_xQy", Forward<MQuadExpr_extract_xqy>, {"self"}}},
            {MemberKind::kMethod,
             {"_extract_quadexpr", Forward<MQuadExpr_extract_quadexpr>, {"self"}}},
            {MemberKind::kMethod, {"_to_full", Forward<MQuadExpr_to_full>, {"self"}}},
            {MemberKind::kMethod,
             {"_convert_to_full", Forward<MQuadExpr_convert_to_full>, {"self"}}},
            {MemberKind::kClass, {"zeros", Forward<MQuadExpr_zeros>, {"cls", "shape"}, kZerosDoc}},
            {MemberKind::kClass, {"_zeros_full", Forward<MQuadExpr_zeros_full>, {"cls", "shape"}}},
            {MemberKind::kClass,
             {"_from_mvar_times_mvar",
              Forward<MQuadExpr_from_mvar_times_mvar>,
              {"cls", "mvar_left", "mvar_right", "force_full=False"}}},
            {MemberKind::kClass,
             {"_from_quad_expr", Forward<MQuadExpr_from_quad_expr>, {"cls", "qe"}}},
            {MemberKind::kClass,
             {"_from_quadfun",
              Forward<MQuadExpr_from_quadfun>,
              {"cls", "x", "Q", "y", "c=None", "z=None", "d=None"}}},
            {MemberKind::kClass,
             {"_from_quadfun_compact",
              Forward<MQuadExpr_from_quadfun_compact>,
              {"cls", "x", "Q", "y", "ndle"}}},
            {MemberKind::kClass,
             {"_from_quadfun_full",
              Forward<MQuadExpr_from_quadfun_full>,
              {"cls", "x", "Q", "y", "ndle"}}},
            {MemberKind::kClass,
             {"_from_mlinexpr",
              Forward<MQuadExpr_from_mlinexpr>,
              {"cls", "ndle", "force_full=False"}}},
        });
}

}   // namespace matrix::quad

using namespace matrix::quad;

// Assembles the class in a fixed order: constants, the three groups of members, the ordering, the
// NumPy protocol members and then `finish_class`, which fills `g_mquadexpr_class`. Code that
// builds expressions with the default class depends on that last step.
int unit_mquadexpr(PyObject *module)
{
    ClassBuilder b("MQuadExpr", kMQuadExprDoc);
    // A priority above that of ndarray makes NumPy's binary operators yield to this class, so
    // `array * expr` can reach `__rmul__` and isn't applied element by element.
    b.value("__array_priority__", PyLong_FromLong(100));
    // The default for the choice of form. A false value makes `zeros` and `_from_quadfun` produce
    // full expressions even for shapes that could be compact.
    b.value("_keep_compact", PyLong_FromLong(1));
    mquadexpr_form_members(b);
    mquadexpr_access_members(b);
    mquadexpr_operator_members(b);
    // Ordering needs the three groups in place, since `kMemberOrder` names members from each of
    // them. The two constants are passed separately because that list doesn't contain them, and a
    // new member has to be entered there too.
    if (order_members(b, "MQuadExpr", {"__array_priority__", "_keep_compact"}, kMemberOrder) < 0)
        return -1;
    numpy_protocol_members(b);
    return objects::finish_class(b, module, g_mquadexpr_class);
}

}   // namespace halvexpy
