// matrix_common.cpp: the state, element walks and library guards that the
// matrix classes share (see matrix.h).
#include "matrix/matrix.h"
#include "matrix/column_memo.h"
#include "matrix/mlinexpr.h"
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/module_class.h"
#include "binding/number.h"
#include "objects/handle_common.h"

#include <cctype>
#include <cstring>
#include <utility>
#include <string>

namespace halvexpy::matrix {

// Each row gives the class name used in messages, the attribute that holds the element array, the
// handle kind the element walks expect, and the element's name for messages. MConstr and
// MGenConstr share the attribute name "_constrarr", so the attribute alone does not tell the two
// classes apart.
const MatrixKind kMVarKind{"MVar", "_vararr", HandleKind::kVar, "Var"};
const MatrixKind kMConstrKind{"MConstr", "_constrarr", HandleKind::kConstr, "Constr"};
const MatrixKind kMQConstrKind{"MQConstr", "_qconstrarr", HandleKind::kQConstr, "QConstr"};
const MatrixKind kMGenConstrKind{"MGenConstr", "_constrarr", HandleKind::kGenConstr, "GenConstr"};

// ---------------------------------------------------------------- state

Ref held_array(PyObject *self, const MatrixKind &kind)
{
    // An empty Ref means failure with a Python error set; a caller must test it before using the
    // array.
    if (!numpy_ready())
        return Ref();
    // The generic lookup goes straight to the instance's stored attribute and passes by any
    // attribute hook the class itself defines.
    Ref arr = Ref::steal(PyObject_GenericGetAttr(self, intern(kind.array_attr)));
    // The attribute can be rebound to some other object, and callers treat the result as a
    // PyArrayObject, so the type is checked on each fetch.
    if (arr && !PyArray_Check(arr.get())) {
        PyErr_Format(PyExc_TypeError, "%s.%s must be a numpy.ndarray, not %.200s", kind.name,
                     kind.array_attr, Py_TYPE(arr.get())->tp_name);
        return Ref();
    }
    return arr;
}

// Multiplies the dimensions up while keeping the product at or below 2147483647. It returns false
// with an error set on a negative dimension or a product that is too large. With nd of 0 the loop
// does not run and the single element fits.
bool element_count_fits(int nd, const npy_intp *dims)
{
    constexpr npy_intp kMax = 2147483647;
    npy_intp n = 1;
    for (int k = 0; k < nd; ++k) {
        // Returning here also keeps n at 1 or more, which the division below relies on.
        if (dims[k] == 0)
            return true;
        // Dividing first means the product itself can't overflow. For 50000 x 50000, n is 50000
        // after the first axis, kMax / n is 42949, and 50000 exceeds that, so the shape is refused
        // before the multiplication.
        if (dims[k] < 0 || dims[k] > kMax / n) {
            raise_error(HVX_ERROR_INVALID_ARGUMENT,
                        "Shape too large: more than 2147483647 elements");
            return false;
        }
        n *= dims[k];
    }
    return true;
}

// Returns a new reference, or nullptr with an error set; callers wrap it with Ref::steal.
PyObject *held_cmodel(PyObject *self) { return PyObject_GenericGetAttr(self, intern("_cmodel")); }

// Returns a new reference to the `_cmodel` of the first element, or None for an empty array. Only
// that one element is read, so agreement among the others has to be established separately, as
// check_one_model does.
PyObject *first_cmodel(PyArrayObject *arr)
{
    if (PyArray_SIZE(arr) == 0)
        return none();
    // The data pointer addresses the element at (0, ..., 0) whatever the
    // strides: the first in row-major order.
    if (PyArray_TYPE(arr) != NPY_OBJECT) {
        // The slots of a non-object array hold raw values and not object pointers, so the element
        // is boxed as a scalar first. A plain number has no `_cmodel`, and the lookup then fails
        // with AttributeError.
        Ref first = Ref::steal(PyArray_ToScalar(PyArray_DATA(arr), arr));
        return first ? PyObject_GetAttr(first.get(), intern("_cmodel")) : nullptr;
    }
    PyObject *first = *static_cast<PyObject **>(PyArray_DATA(arr));
    // NumPy allows a null pointer in an object array and reads it as None; the same substitution
    // here avoids a lookup on a null object.
    return PyObject_GetAttr(first ? first : Py_None, intern("_cmodel"));
}

// Tests only the dtype, not what the elements are. A list or other non-array is refused with its
// type name, an array of another dtype with that dtype.
bool require_object_array(PyObject *o)
{
    if (!PyArray_Check(o)) {
        PyErr_Format(PyExc_TypeError, "expected an object array of expressions, got %.200s",
                     Py_TYPE(o)->tp_name);
        return false;
    }
    if (PyArray_TYPE(as_array(o)) == NPY_OBJECT)
        return true;
    PyErr_Format(PyExc_TypeError, "expected an object array of expressions, got an array of %S",
                 reinterpret_cast<PyObject *>(PyArray_DESCR(as_array(o))));
    return false;
}

// Makes a bare instance by calling object's own tp_new, so neither `__new__` nor `__init__` of the
// class runs. The caller must set the array and `_cmodel` attributes itself, as new_matrix_object
// does.
PyObject *new_instance(PyObject *cls, const MatrixKind &kind)
{
    // Built once and kept for the life of the process, since each call passes the same empty
    // argument tuple.
    static PyObject *no_args = PyTuple_New(0);
    if (!cls || !no_args) {
        PyErr_Format(PyExc_RuntimeError, "%s class is not ready", kind.name);
        return nullptr;
    }
    return PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject *>(cls), no_args, nullptr);
}

// Wraps an existing array in a new matrix object without copying it: the instance takes its own
// reference to arr, so later writes to arr show through the object. The model comes from the first
// element and is None when arr is empty.
PyObject *new_matrix_object(PyObject *cls, const MatrixKind &kind, PyArrayObject *arr)
{
    // Fetched before the instance is made, so an array whose first element has no model fails
    // before anything is built.
    Ref cmodel = Ref::steal(first_cmodel(arr));
    if (!cmodel)
        return nullptr;
    Ref self = Ref::steal(new_instance(cls, kind));
    // If either attribute can't be set, self drops the half-built instance on return and the error
    // stays set.
    if (!self ||
        PyObject_GenericSetAttr(self.get(), intern(kind.array_attr),
                                reinterpret_cast<PyObject *>(arr)) < 0 ||
        PyObject_GenericSetAttr(self.get(), intern("_cmodel"), cmodel.get()) < 0)
        return nullptr;
    return self.release();
}

// ---------------------------------------------------------------- elements

bool raw_indices(PyArrayObject *arr, HandleKind kind, std::vector<int> &out)
{
    // Sized up front so that the walk can write through a bare pointer. When the function returns
    // false, out keeps its full length but only the entries before the failing element have been
    // filled.
    out.resize(static_cast<size_t>(PyArray_SIZE(arr)));
    int *next = out.data();
    HandleBatch batch(kind);
    return for_each_handle(arr, batch, [&](PyObject *item) {
        int raw = batch.index(item);
        // kBadIndex is the failure signal and stops the walk. Other negative values are stored as
        // they are; refuse_unplaced interprets them later.
        if (raw == kBadIndex)
            return false;
        *next++ = raw;
        return true;
    });
}

namespace {

KeptColumns &column_memo()
{
    static KeptColumns *memo = new KeptColumns;   // never destroyed: it holds a reference
    return *memo;
}

// The elements of a row-major contiguous object array in row-major order,
// else nullptr.
PyObject *const *plain_items(PyArrayObject *arr)
{
    // Both conditions are needed: a transposed or strided view has the same element type, but
    // reading its data pointer as one flat run would give the wrong elements or order. The
    // pointers returned are borrowed from the array.
    if (PyArray_TYPE(arr) != NPY_OBJECT || !PyArray_IS_C_CONTIGUOUS(arr))
        return nullptr;
    return static_cast<PyObject *const *>(PyArray_DATA(arr));
}

}   // namespace

// Fills cols and returns true only if the memo was kept for this capsule and these elements. False
// is a plain miss with no error set and cols untouched, after which the caller has to work the
// columns out itself.
bool recall_columns(PyObject *capsule, PyArrayObject *arr, std::vector<int> &cols)
{
    const KeptColumns &m = column_memo();
    PyObject *const *items = plain_items(arr);
    if (!items || !m.holds(capsule, items, static_cast<size_t>(PyArray_SIZE(arr))))
        return false;
    // Copied out, because the memo is shared and a later remember_columns or forget_columns
    // changes it.
    cols = m.cols;
    return true;
}

// Unlike recall_columns this does not compare elements, only the capsule and the write count, so
// the caller has to match the columns to its own elements.
const KeptColumns *kept_columns(PyObject *capsule)
{
    const KeptColumns &m = column_memo();
    // The memo stores the value g_handle_writes had when it was filled. Once the counter has moved
    // on, the two differ and the memo no longer counts as current.
    if (!kSpeedCaches || m.capsule.get() != capsule || m.writes != g_handle_writes)
        return nullptr;
    // Points into the shared memo, so it must not be held across a call that refills or clears it.
    return &m;
}

// Replaces what the memo held before, as there is a single memo for the process. It reports
// nothing: an array that can't be kept is skipped, and the next recall simply misses.
void remember_columns(PyObject *capsule, PyArrayObject *arr, const std::vector<int> &cols)
{
    PyObject *const *items = plain_items(arr);
    // The sizes must agree because keep receives one length for both the element pointers and the
    // columns.
    if (!items || cols.size() != static_cast<size_t>(PyArray_SIZE(arr)))
        return;
    column_memo().keep(capsule, items, cols.data(), cols.size());
}

// Clears the memo only if it belongs to this capsule; columns kept for another model stay.
void forget_columns(PyObject *capsule)
{
    KeptColumns &m = column_memo();
    if (m.capsule.get() == capsule)
        m.forget(true);
}

// Always returns false, so a caller can return its result directly. The error is the ValueError
// about the bad item or, if formatting that item raises, the exception from the formatting.
bool refuse_fromlist_item(PyObject *bad, const MatrixKind &kind)
{
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    // An empty format spec gives the text that format(bad) gives in Python.
    Ref text = Ref::steal(empty ? PyObject_Format(bad, empty.get()) : nullptr);
    if (text)
        PyErr_Format(PyExc_ValueError, "%s.fromlist expects a list of %ss, '%U' is not valid input",
                     kind.name, kind.element_name, text.get());
    return false;
}

// Compares the `_cmodel` capsules by identity against the first element's, and stops at the first
// that differs. An empty array passes. `what` names the operation in the message; when it is null
// the message speaks of the class's fromlist.
bool check_one_model(PyArrayObject *arr, const MatrixKind &kind, const char *what)
{
    HandleBatch batch(kind.element);
    Ref first;   // the first element's capsule
    PyObject *bad = nullptr;
    bool ok = for_each_handle(arr, batch, [&](PyObject *item) {
        // Borrowed from the handle on the direct path: no reference is
        // taken per element.
        PyObject *cm = batch.capsule(item);
        Ref held;
        if (!cm) {
            held = Ref::steal(PyObject_GetAttr(item, intern("_cmodel")));
            if (!held)
                return false;
            cm = held.get();
        }
        if (!first) {
            // A strong reference is taken for this one capsule, so its address can't be reused by
            // another object while later elements are compared with it.
            first = Ref::borrow(cm);
            return true;
        }
        if (cm == first.get())
            return true;
        bad = item;
        return false;
    });
    if (ok)
        return true;
    // The walk stopped without finding a foreign element, so it failed for another reason and its
    // own error is left in place.
    if (!bad)
        return false;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    Ref text = Ref::steal(empty ? PyObject_Format(bad, empty.get()) : nullptr);
    if (text) {
        if (what)
            PyErr_Format(PyExc_ValueError,
                         "%s expects %ss of one model, '%U' belongs to another model", what,
                         kind.element_name, text.get());
        else
            PyErr_Format(PyExc_ValueError,
                         "%s.fromlist expects %ss of one model, '%U' belongs to another model",
                         kind.name, kind.element_name, text.get());
    }
    return false;
}

// For a reduction of `a`, computes the result's shape and, for each source element in row-major
// order, the flat position in the result it is added to. An entry of -1 in axes marks a summed
// axis. For a 2 x 3 array summed over axis 0, rdims is {3} and target is {0, 1, 2, 0, 1, 2}.
void reduction_targets(PyArrayObject *a, const std::vector<int> &axes, std::vector<npy_intp> &rdims,
                       std::vector<npy_intp> &target)
{
    const int nd = PyArray_NDIM(a);
    // Each source axis's step in the result's row-major numbering (0 for a
    // summed axis).
    std::vector<npy_intp> step(static_cast<size_t>(nd), 0);
    rdims.clear();
    for (int d = 0; d < nd; ++d)
        if (axes[static_cast<size_t>(d)] != -1)
            rdims.push_back(PyArray_DIM(a, d));
    npy_intp rsize = 1;
    // Runs from the last axis so that rsize is the product of the kept dimensions to the right,
    // which is the row-major stride. Keeping axes 0 and 2 of a 2 x 3 x 4 array gives steps 4, 0
    // and 1.
    for (int d = nd - 1; d >= 0; --d)
        if (axes[static_cast<size_t>(d)] != -1) {
            step[static_cast<size_t>(d)] = rsize;
            rsize *= PyArray_DIM(a, d);
        }
    const npy_intp n = PyArray_SIZE(a);
    target.assign(static_cast<size_t>(n), 0);
    std::vector<npy_intp> index(static_cast<size_t>(nd), 0);
    npy_intp pos = 0;
    for (npy_intp i = 0; i < n; ++i) {
        target[static_cast<size_t>(i)] = pos;
        // Advances the index like an odometer and updates pos with it, so no position is
        // recomputed from scratch. In the 2 x 3 example, after the third element pos goes 2 to 3,
        // the last axis is full, 1 * 3 is taken off again, and the carry into axis 0 adds its step
        // of 0.
        for (int d = nd - 1; d >= 0; --d) {
            const size_t ud = static_cast<size_t>(d);
            pos += step[ud];
            if (++index[ud] < PyArray_DIM(a, d))
                break;
            pos -= step[ud] * index[ud];
            index[ud] = 0;
        }
    }
}

// Returns a new int32 array of the same shape as arr. Negative raw indices are copied in
// unchanged; only an element whose index can't be read makes it fail.
PyObject *index_array(PyArrayObject *arr, HandleKind kind)
{
    std::vector<int> ind;
    if (!raw_indices(arr, kind, ind))
        return nullptr;
    PyObject *result = PyArray_SimpleNew(PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_INT32);
    if (!result)
        return nullptr;
    // A new array from PyArray_SimpleNew is row-major contiguous, so the flat vector can be copied
    // in as one run.
    if (!ind.empty())
        std::copy(
            ind.begin(), ind.end(),
            static_cast<npy_int32 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(result))));
    return result;
}

// ---------------------------------------------------------------- library access

int model_freed_error()
{
    // The -1 lets functions with an int status return this call directly.
    raise_error(0, "Model has already been freed");
    return -1;
}

// Hands the caller an owned capsule through cmodel, so it stays alive while the library is used.
// On a freed model cmodel is still filled, but the return is false and the error is set.
bool live_cmodel(PyObject *self, Ref &cmodel)
{
    cmodel = Ref::steal(held_cmodel(self));
    if (!cmodel)
        return false;
    if (ptr_freed(cmodel.get())) {
        model_freed_error();
        return false;
    }
    return true;
}

// Takes the indices raw_indices produced for the same array. It returns 0 if none is negative,
// otherwise -1 with an error set. The error is chosen in this order: a disposed model, an element
// awaiting the update, a removed element.
int refuse_unplaced(PyArrayObject *arr, const MatrixKind &kind, const std::vector<int> &ind)
{
    size_t bad = 0;
    while (bad < ind.size() && ind[bad] >= 0)
        ++bad;
    if (bad == ind.size())
        return 0;
    // Only the refusal walks the elements again: a detached element means
    // the model was disposed.
    PyObject *detached = nullptr;
    if (!for_each_element(arr, [&](PyObject *item) {
            Ref cm = Ref::steal(PyObject_GenericGetAttr(item, intern("_cmodel")));
            if (!cm)
                return false;
            // None is tested first, so ptr_freed is asked only about an actual capsule.
            if (cm.get() == Py_None || ptr_freed(cm.get())) {
                detached = item;
                return false;
            }
            return true;
        })) {
        // The walk also returns false when the lambda stops it on purpose. Without a detached
        // element the stop was a real failure, and its Python error is already set.
        if (!detached)
            return -1;
    }
    if (detached)
        return model_freed_error();
    // An element awaiting the update is reported before a removed one,
    // wherever the two stand in the array.
    const bool pending = std::find(ind.begin() + bad, ind.end(), -1) != ind.end();
    const char *what =
        pending ? "has not yet been added to the model" : "was removed from the model";
    Ref text = Ref::steal(PyUnicode_FromFormat("%s %s", kind.element_name, what));
    if (!text)
        return -1;
    raise_error(HVX_ERROR_NOT_IN_MODEL, text.get());
    return -1;
}

// ---------------------------------------------------------------- operators

namespace {

// The comparison is not evaluated: it yields a temporary constraint object with self on the left,
// the sense constant and rhs. rhs is passed on without being checked here.
PyObject *compared(PyObject *self, const char *name, const char *fallback, PyObject *rhs)
{
    Ref sense = Ref::steal(objects::hvx_sense(name, fallback));
    return sense ? new_tempconstr(self, sense.get(), rhs) : nullptr;
}

// A float rather than an int, so multiplying an unsigned NumPy array by it gives negative floats
// instead of wrapping: 3 becomes -3.0, not 253.
PyObject *minus_one() { return PyFloat_FromDouble(-1.0); }

}   // namespace

PyObject *less_equal(PyObject *self, PyObject *rhs)
{
    return compared(self, "LESS_EQUAL", "<", rhs);
}

PyObject *greater_equal(PyObject *self, PyObject *rhs)
{
    return compared(self, "GREATER_EQUAL", ">", rhs);
}

PyObject *equal_to(PyObject *self, PyObject *rhs) { return compared(self, "EQUAL", "=", rhs); }

// Takes no account of its operands: `!=` raises whatever stands on either side.
PyObject *not_equal(PyObject *, PyObject *)
{
    return raise_error(0, "Inequality constraints not supported");
}

// Computes self - other as self + (-1.0 * other), so the addition operator does the type and shape
// handling and subtraction needs no rules of its own.
PyObject *subtract(PyObject *self, PyObject *other)
{
    Ref m1 = Ref::steal(minus_one());
    Ref neg = Ref::steal(m1 ? PyNumber_Multiply(m1.get(), other) : nullptr);
    return neg ? PyNumber_Add(self, neg.get()) : nullptr;
}

// The mirrored case, other - self, computed as (-1.0 * self) + other.
PyObject *rsubtract(PyObject *self, PyObject *other)
{
    Ref m1 = Ref::steal(minus_one());
    Ref neg = Ref::steal(m1 ? PyNumber_Multiply(m1.get(), self) : nullptr);
    return neg ? PyNumber_Add(neg.get(), other) : nullptr;
}

// The in-place add may return self or a new object, and the caller must bind what it gets.
PyObject *isubtract(PyObject *self, PyObject *other)
{
    Ref m1 = Ref::steal(minus_one());
    Ref neg = Ref::steal(m1 ? PyNumber_Multiply(m1.get(), other) : nullptr);
    return neg ? PyNumber_InPlaceAdd(self, neg.get()) : nullptr;
}

// Here self is the left operand, so its own multiplication operator is asked first.
PyObject *negate(PyObject *self)
{
    Ref m1 = Ref::steal(minus_one());
    return m1 ? PyNumber_Multiply(self, m1.get()) : nullptr;
}

// Turns Python's axis argument into the axes vector. Only an IndexError is replaced, by the
// library's error quoting the axis; any other exception passes through unchanged.
bool sum_axes(PyObject *axis, int ndim, std::vector<int> &axes)
{
    if (axis_to_axeslist(axis, ndim, axes))
        return true;
    if (!PyErr_ExceptionMatches(PyExc_IndexError))
        return false;
    PyErr_Clear();
    Ref text = Ref::steal(PyUnicode_FromFormat("Invalid axis specifications: %S", axis));
    if (text)
        raise_error(-1, text.get());
    return false;
}

// ---------------------------------------------------------------- operands

PyObject *toarray(PyObject *sparse) { return PyObject_CallMethodNoArgs(sparse, intern("toarray")); }

// Returns 1 for an array or sparse matrix and 0 for anything else. Common operand types are
// settled by simple type tests, and is_sparse decides the rest; its result, including a negative
// one for an error, is passed through.
int is_array_or_sparse(PyObject *other)
{
    if (PyArray_Check(other))
        return 1;
    if (is_number(other) || is_mvar(other) || PyList_Check(other) || PyTuple_Check(other) ||
        other == Py_None || PyUnicode_Check(other))
        return 0;
    return is_sparse(other);
}

// Returns 1 with a dense array in operand, 0 if other is neither array nor sparse, and -1 with an
// error set. In the 0 case operand still holds other itself.
int array_operand(PyObject *other, Ref &operand)
{
    operand = Ref::borrow(other);
    if (PyArray_Check(other))
        return 1;
    int sp = is_sparse(other);
    if (sp <= 0)
        return sp;
    operand = Ref::steal(toarray(other));
    return operand ? 1 : -1;
}

// ---------------------------------------------------------------- printed form

const char *compact_marker(Py_ssize_t nparts)
{
    return nparts == 0 ? " " : nparts == 1 ? "  " : "   ";
}

namespace {

// The text gets one leading space, which is how the elements are set apart in the printed array.
PyObject *format_element(PyObject *, PyObject *o)
{
    Ref text = Ref::steal(PyObject_Str(o));
    return text ? PyUnicode_FromFormat(" %U", text.get()) : nullptr;
}

// PyCFunction_New keeps a pointer to this definition and does not copy it, so it must have static
// storage.
PyMethodDef kFormatDef = {"_format_element", format_element, METH_O, nullptr};

}   // namespace

// Takes NumPy's own repr of the array while a print option sends each object element through
// format_element. The option is set by entering numpy.printoptions by hand, so `__exit__` has to
// be called on every path after a successful `__enter__`.
PyObject *elements_repr(PyObject *arr)
{
    static PyObject *formatter = nullptr;   // strong, process lifetime
    if (!formatter && !(formatter = PyCFunction_New(&kFormatDef, nullptr)))
        return nullptr;
    // Builds {"formatter": {"object": formatter}}; the "object" key limits the formatter to object
    // elements.
    Ref kw = Ref::steal(Py_BuildValue("{s{sO}}", "formatter", "object", formatter));
    Ref cm = Ref::steal(kw ? numpy_call("printoptions", {}, kw.get()) : nullptr);
    Ref entered =
        Ref::steal(cm ? PyObject_CallMethodNoArgs(cm.get(), intern("__enter__")) : nullptr);
    if (!entered)
        return nullptr;
    Ref text = Ref::steal(PyObject_Repr(arr));
    // The previous options come back whatever repr did.
    PyObject *t, *v, *tb;
    // A repr error is set aside first, since calling into Python with an exception pending is not
    // allowed.
    PyErr_Fetch(&t, &v, &tb);
    Ref exited =
        Ref::steal(PyObject_CallMethod(cm.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
    // The repr error takes precedence: restoring it replaces whatever `__exit__` may have raised.
    if (t)
        PyErr_Restore(t, v, tb);
    else if (!exited)
        return nullptr;
    return text.release();
}

// ---------------------------------------------------------------- helpers

PyObject *list_of(PyObject *item)
{
    PyObject *list = PyList_New(1);
    // PyList_SET_ITEM takes over a reference, hence the new one; the caller's reference to item is
    // left alone.
    if (list)
        PyList_SET_ITEM(list, 0, Py_NewRef(item));
    return list;
}

// Returns a new tuple of Python ints, which is () for a zero-dimensional array.
PyObject *shape_tuple(PyArrayObject *arr)
{
    const int nd = PyArray_NDIM(arr);
    Ref t = Ref::steal(PyTuple_New(nd));
    if (!t)
        return nullptr;
    for (int i = 0; i < nd; ++i) {
        PyObject *d = PyLong_FromSsize_t(PyArray_DIM(arr, i));
        // The tuple may still have empty slots here; releasing it through Ref copes with those.
        if (!d)
            return nullptr;
        PyTuple_SET_ITEM(t.get(), i, d);
    }
    return t.release();
}

// Each item must be non-null, and gets a reference of its own, so the caller keeps the ones it
// had.
PyObject *tuple_of(std::initializer_list<PyObject *> items)
{
    PyObject *t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!t)
        return nullptr;
    Py_ssize_t i = 0;
    for (PyObject *o : items)
        PyTuple_SET_ITEM(t, i++, Py_NewRef(o));
    return t;
}

// kwargs may be nullptr for a call without keywords. The result is a new reference, or nullptr
// with the error of the call.
PyObject *invoke(PyObject *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    Ref tuple = Ref::steal(tuple_of(args));
    return tuple ? PyObject_Call(fn, tuple.get(), kwargs) : nullptr;
}

// Looks the class up by name in the module at the time of the call. The class reference is
// borrowed, so it is not released here, while the bound method is owned by fn.
PyObject *call_class_method(const char *classname, const char *method,
                            std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    PyObject *cls = module_global(classname);
    if (!cls)
        return nullptr;
    Ref fn = Ref::steal(PyObject_GetAttr(cls, intern(method)));
    return fn ? invoke(fn.get(), args, kwargs) : nullptr;
}

// ---------------------------------------------------------------- class assembly

void add_members(ClassBuilder &b, std::initializer_list<MemberDef> defs)
{
    // The kind tag selects the builder call, so one table can mix methods, static methods, class
    // methods and properties. They reach the builder in table order; order_members can rearrange
    // them afterwards.
    for (const MemberDef &m : defs) {
        switch (m.kind) {
        case MemberKind::kMethod: b.method(m.def); break;
        case MemberKind::kStatic: b.staticmethod(m.def); break;
        case MemberKind::kClass: b.classmethod(m.def); break;
        case MemberKind::kProperty: b.property(m.def); break;
        }
    }
}

// Rebuilds the class dictionary so that its insertion order follows the lists: the three dunder
// entries, then `leading`, then the names in `order`, separated by white space. It also checks the
// lists against the dictionary both ways, so adding or removing a member requires the same change
// in its member list.
int order_members(ClassBuilder &b, const char *classname,
                  std::initializer_list<const char *> leading, const char *order)
{
    if (b.failed())
        return -1;
    PyObject *dict = b.dict();
    // The copy owns the values while the real dictionary is emptied, and entries are taken out of
    // it as they are placed. What remains at the end is what no list named.
    Ref old = Ref::steal(PyDict_Copy(dict));
    if (!old)
        return -1;
    PyDict_Clear(dict);
    auto move = [&](const char *key, bool required) {
        PyObject *v = PyDict_GetItemString(old, key);
        if (!v) {
            if (required)
                PyErr_Format(PyExc_RuntimeError,
                             "class %s: no member table supplies '%s' of its member list",
                             classname, key);
            return !required;
        }
        // The order matters: v is borrowed from `old`, so the new dictionary must take its
        // reference before the entry in `old` is deleted. Since the entry is gone afterwards, a
        // name listed twice fails the second time as not supplied.
        return PyDict_SetItemString(dict, key, v) == 0 && PyDict_DelItemString(old, key) == 0;
    };
    // These are placed if present; a class without one of them is no error.
    for (const char *key : {"__module__", "__qualname__", "__doc__"})
        if (!move(key, false))
            return -1;
    for (const char *key : leading)
        if (!move(key, true))
            return -1;
    std::string name;
    for (const char *p = order;; ++p) {
        // The cast keeps isspace defined for bytes above 127, which a signed char would pass as
        // negative values.
        if (*p && !std::isspace(static_cast<unsigned char>(*p))) {
            name += *p;
            continue;
        }
        // White space and the terminating null both end a name, so the last one needs no trailing
        // separator. Runs of spaces or line breaks leave name empty and are skipped.
        if (!name.empty() && !move(name.c_str(), true))
            return -1;
        name.clear();
        if (!*p)
            break;
    }
    // Something is left that no list names; the first such member is reported.
    if (PyDict_GET_SIZE(old.get()) > 0) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        PyDict_Next(old, &pos, &key, &value);
        PyErr_Format(PyExc_RuntimeError, "class %s: member %R is not in its member list", classname,
                     key);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- NumPy's protocols

namespace {

// numpy.<name> is `func`: 1, 0 or -1.
int is_numpy_function(PyObject *func, const char *name)
{
    Ref f = Ref::steal(numpy_attr(name));
    if (!f)
        return -1;
    // Compared by identity, so a different function that merely has the same name doesn't match.
    return f.get() == func;
}

PyObject *unsupported_function(PyObject *self, PyObject *func)
{
    Ref name = Ref::steal(PyObject_GetAttrString(func, "__name__"));
    if (!name) {
        // A callable without `__name__` is described by its repr, so that the refusal can still be
        // worded.
        PyErr_Clear();
        name = Ref::steal(PyObject_Repr(func));
        if (!name)
            return nullptr;
    }
    const char *cls = Py_TYPE(self)->tp_name;
    // The advice depends on what exists: if the class has an attribute of the same name, the
    // message points there. Otherwise the stacking functions are directed to the module's
    // versions, and the rest to sum().
    const bool own = PyObject_HasAttr(reinterpret_cast<PyObject *>(Py_TYPE(self)), name.get());
    const bool stacking = PyUnicode_CompareWithASCIIString(name.get(), "concatenate") == 0 ||
                          PyUnicode_CompareWithASCIIString(name.get(), "hstack") == 0 ||
                          PyUnicode_CompareWithASCIIString(name.get(), "vstack") == 0;
    if (own)
        PyErr_Format(PyExc_TypeError,
                     "numpy.%U() does not support %s objects: call %s.%U() instead", name.get(),
                     cls, cls, name.get());
    else if (stacking)
        PyErr_Format(PyExc_TypeError,
                     "numpy.%U() does not support %s objects: call halvexpy.%U() instead",
                     name.get(), cls, name.get());
    else
        PyErr_Format(PyExc_TypeError,
                     "numpy.%U() does not support %s objects: the reduction %s supports is "
                     "%s.sum() (numpy.sum works too)",
                     name.get(), cls, cls, cls);
    return nullptr;
}

// numpy.sum(a, axis=None, dtype=None, out=None, keepdims=False, ...) as
// a.sum(axis): the other arguments only at their defaults.
PyObject *numpy_sum(PyObject *self, PyObject *func, PyObject *args, PyObject *kwargs)
{
    static const char *const names[] = {"a", "axis", "dtype", "out", "keepdims"};
    // The slots follow the order of names and hold borrowed references; nullptr means not given.
    // numpy.sum(x, 0, keepdims=False) fills slots 0, 1 and 4 and ends as x.sum(0).
    PyObject *given[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n > 5)
        return unsupported_function(self, func);
    for (Py_ssize_t i = 0; i < n; ++i)
        given[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs && PyDict_Check(kwargs)) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            int slot = -1;
            // Starts at 1, so "a" is not accepted as a keyword: the array has to come as the first
            // positional argument.
            for (int i = 1; i < 5; ++i)
                if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0)
                    slot = i;
            // Refuses an unknown keyword as well as one whose slot a positional argument already
            // filled.
            if (slot < 0 || given[slot]) {
                PyErr_Format(PyExc_TypeError,
                             "numpy.sum() of %s objects takes only axis, and dtype, out and "
                             "keepdims at their defaults; '%S' is not supported: call %s.sum()",
                             Py_TYPE(self)->tp_name, key, Py_TYPE(self)->tp_name);
                return nullptr;
            }
            given[slot] = value;
        }
    }
    // Dispatch can also come from self standing in another argument, such as out; only a sum of
    // self itself is handled. An empty args tuple leaves slot 0 null and is refused here too.
    if (given[0] != self)
        return unsupported_function(self, func);
    int keepdims = given[4] ? PyObject_IsTrue(given[4]) : 0;
    if (keepdims < 0)
        return nullptr;
    if ((given[2] && given[2] != Py_None) || (given[3] && given[3] != Py_None) || keepdims) {
        PyErr_Format(PyExc_TypeError,
                     "numpy.sum() of %s objects takes no dtype, out or keepdims: call %s.sum()",
                     Py_TYPE(self)->tp_name, Py_TYPE(self)->tp_name);
        return nullptr;
    }
    // An absent axis becomes None, the default of numpy.sum, which differs from the default of 0
    // in add_reduce.
    return call_method(self, "sum", {given[1] ? given[1] : Py_None});
}

// __array_function__(func, types, args, kwargs): numpy.sum is the matrix
// object's sum; numpy.shape, numpy.ndim and numpy.size read its own shape;
// every other NumPy function would see the object as one opaque element
// and is refused with the method to call instead.
PyObject *array_function(PyObject *self, PyObject *func, PyObject *, PyObject *args,
                         PyObject *kwargs)
{
    if (!PyTuple_Check(args)) {
        PyErr_SetString(PyExc_TypeError, "__array_function__ expects a tuple of arguments");
        return nullptr;
    }
    int sum = is_numpy_function(func, "sum");
    if (sum)
        return sum < 0 ? nullptr : numpy_sum(self, func, args, kwargs);
    for (const char *name : {"shape", "ndim", "size"}) {
        int same = is_numpy_function(func, name);
        if (same < 0)
            return nullptr;
        if (same) {
            // The undispatched implementation is called because calling func itself with this
            // object would come straight back to `__array_function__`.
            Ref impl = Ref::steal(PyObject_GetAttrString(func, "_implementation"));
            if (!impl)
                return nullptr;
            return PyObject_Call(impl.get(), args,
                                 kwargs && PyDict_Check(kwargs) ? kwargs : nullptr);
        }
    }
    return unsupported_function(self, func);
}

// The ufuncs that stand for Python's operators: name, method, reflected
// method (the mirrored comparison for the comparisons), and the operator's
// symbol.
struct UfuncOperator {
    const char *ufunc, *method, *reflected, *symbol;
    bool comparison;
};

// divide and true_divide both lead to `__truediv__`, so either name the ufunc reports is found.
// The reflected column is used when self is on the right: `array <= x` becomes `x.__ge__(array)`.
constexpr UfuncOperator kUfuncOperators[] = {
    {"add", "__add__", "__radd__", "+", false},
    {"subtract", "__sub__", "__rsub__", "-", false},
    {"multiply", "__mul__", "__rmul__", "*", false},
    {"matmul", "__matmul__", "__rmatmul__", "@", false},
    {"divide", "__truediv__", "__rtruediv__", "/", false},
    {"true_divide", "__truediv__", "__rtruediv__", "/", false},
    {"floor_divide", "__floordiv__", "__rfloordiv__", "//", false},
    {"remainder", "__mod__", "__rmod__", "%", false},
    {"power", "__pow__", "__rpow__", "**", false},
    {"less_equal", "__le__", "__ge__", "<=", true},
    {"greater_equal", "__ge__", "__le__", ">=", true},
    {"equal", "__eq__", "__eq__", "==", true},
    {"not_equal", "__ne__", "__ne__", "!=", true},
    {"less", "__lt__", "__gt__", "<", true},
    {"greater", "__gt__", "__lt__", ">", true},
};

bool no_keywords(PyObject *kwargs) { return !kwargs || PyDict_GET_SIZE(kwargs) == 0; }

// Python's own refusal of an operator neither operand takes.
PyObject *unsupported_operator(const UfuncOperator &op, PyObject *left, PyObject *right)
{
    const char *l = Py_TYPE(left)->tp_name, *r = Py_TYPE(right)->tp_name;
    if (op.comparison)
        PyErr_Format(PyExc_TypeError, "'%s' not supported between instances of '%s' and '%s'",
                     op.symbol, l, r);
    else
        PyErr_Format(PyExc_TypeError, "unsupported operand type(s) for %s: '%s' and '%s'",
                     op.symbol, l, r);
    return nullptr;
}

// `left <op> right` for a ufunc call in which `self` is one operand: the
// operator method of self, reflected when self stands on the right (as
// Python calls it once the array on the left has declined).
PyObject *operator_call(PyObject *self, const UfuncOperator &op, PyObject *left, PyObject *right)
{
    // When self stands on both sides this is true, and the plain method is called.
    const bool mine_left = left == self;
    Ref method = Ref::steal(PyObject_GetAttrString(self, mine_left ? op.method : op.reflected));
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
        return unsupported_operator(op, left, right);
    }
    Ref r = Ref::steal(PyObject_CallOneArg(method.get(), mine_left ? right : left));
    // Called directly, the method hands NotImplemented back as an ordinary value. It has to be
    // turned into the TypeError here, or it would become the result of the expression.
    if (r && r.get() == Py_NotImplemented)
        return unsupported_operator(op, left, right);
    return r.release();
}

// numpy.add.reduce(self, axis=0) as self.sum(axis); dtype, out and
// keepdims only at their defaults.
PyObject *add_reduce(PyObject *self, PyObject *kwargs)
{
    PyObject *axis = nullptr;
    const char *cls = Py_TYPE(self)->tp_name;
    if (kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "axis") == 0) {
                axis = value;
                continue;
            }
            bool plain = false;
            if (PyUnicode_Check(key) && (PyUnicode_CompareWithASCIIString(key, "dtype") == 0 ||
                                         PyUnicode_CompareWithASCIIString(key, "out") == 0)) {
                // NumPy passes out as a tuple, so both None and (None,) count as the default.
                plain = value == Py_None || (PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 1 &&
                                             PyTuple_GET_ITEM(value, 0) == Py_None);
            } else if (PyUnicode_Check(key) &&
                       PyUnicode_CompareWithASCIIString(key, "keepdims") == 0) {
                int t = PyObject_IsTrue(value);
                if (t < 0)
                    return nullptr;
                plain = !t;
            }
            if (!plain) {
                PyErr_Format(PyExc_TypeError,
                             "numpy.add.reduce() of %s objects takes only axis; '%S' is not "
                             "supported: call %s.sum()",
                             cls, key, cls);
                return nullptr;
            }
        }
    }
    Ref zero;
    // numpy.add.reduce works along axis 0 by default. An explicit axis=None is a non-null value
    // and goes on to sum() as None.
    if (!axis) {
        zero = Ref::steal(PyLong_FromLong(0));
        if (!zero)
            return nullptr;
        axis = zero.get();
    }
    return call_method(self, "sum", {axis});
}

// __array_ufunc__(ufunc, method, *inputs, **kwargs): the ufuncs of Python's
// operators, called with an array or a NumPy scalar as the other operand
// (which is how `array + x` reaches the matrix object), take the object's
// own operator; numpy.add.reduce is its sum; every other ufunc is refused
// with TypeError naming what to call instead.
PyObject *array_ufunc(PyObject *self, PyObject *ufunc, PyObject *method, Rest inputs,
                      Keywords kwargs)
{
    Ref name = Ref::steal(PyObject_GetAttrString(ufunc, "__name__"));
    if (!name || !PyUnicode_Check(name.get()) || !PyUnicode_Check(method)) {
        // A failed attribute lookup has already set its error; this one is only for a name or
        // method that isn't a string.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "__array_ufunc__ expects a ufunc and a method name");
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(inputs.tuple);
    const bool call = PyUnicode_CompareWithASCIIString(method, "__call__") == 0;
    // `array += x` asks for the result in the array itself: the result is
    // an expression, which the statement binds in the array's place.
    bool in_place = false;
    if (call && n == 2 && kwargs.dict && PyDict_GET_SIZE(kwargs.dict) == 1) {
        PyObject *out = PyDict_GetItemString(kwargs.dict, "out");
        // All of these must hold: out is a single array, it is the left operand itself, and it is
        // not self. An out naming any other array is not in-place, and the call falls through to
        // the refusal below.
        in_place = out && PyTuple_Check(out) && PyTuple_GET_SIZE(out) == 1 &&
                   PyTuple_GET_ITEM(out, 0) == PyTuple_GET_ITEM(inputs.tuple, 0) &&
                   PyTuple_GET_ITEM(inputs.tuple, 0) != self;
    }
    if (call && n == 2 && (in_place || no_keywords(kwargs.dict))) {
        // An operator whose name isn't in the table, or a call with other keywords, drops through
        // to the error at the end.
        for (const UfuncOperator &op : kUfuncOperators)
            if (PyUnicode_CompareWithASCIIString(name.get(), op.ufunc) == 0)
                return operator_call(self, op, PyTuple_GET_ITEM(inputs.tuple, 0),
                                     PyTuple_GET_ITEM(inputs.tuple, 1));
    }
    // The unary operators are handled apart because the table describes two operands.
    if (call && n == 1 && no_keywords(kwargs.dict) && PyTuple_GET_ITEM(inputs.tuple, 0) == self) {
        for (auto [ufunc_name, op] : {std::pair{"negative", "__neg__"}, {"positive", "__pos__"}})
            if (PyUnicode_CompareWithASCIIString(name.get(), ufunc_name) == 0)
                return call_method(self, op, {});
    }
    if (PyUnicode_CompareWithASCIIString(method, "reduce") == 0 &&
        PyUnicode_CompareWithASCIIString(name.get(), "add") == 0 && n == 1 &&
        PyTuple_GET_ITEM(inputs.tuple, 0) == self)
        return add_reduce(self, kwargs.dict);
    const char *cls = Py_TYPE(self)->tp_name;
    if (call)
        PyErr_Format(PyExc_TypeError,
                     "numpy.%U() does not support %s objects: write the operation with Python's "
                     "operators, or call %s.sum() for sums",
                     name.get(), cls, cls);
    else
        PyErr_Format(PyExc_TypeError,
                     "numpy.%U.%U() does not support %s objects: the reduction %s supports is "
                     "%s.sum() (numpy.add.reduce and numpy.sum work too)",
                     name.get(), method, cls, cls, cls);
    return nullptr;
}

}   // namespace

void numpy_protocol_members(ClassBuilder &b)
{
    // The starred names match the Rest and Keywords parameters of array_ufunc, which gather a
    // varying number of arguments. `__array_function__` receives its tuple and dict as two
    // ordinary arguments, so those names have no star.
    b.method({"__array_ufunc__",
              Forward<array_ufunc>,
              {"self", "ufunc", "method", "*inputs", "**kwargs"}});
    b.method({"__array_function__",
              Forward<array_function>,
              {"self", "func", "types", "args", "kwargs"}});
}

}   // namespace halvexpy::matrix

// ---------------------------------------------------------------- operands

namespace halvexpy::matrix {

// Always returns nullptr with a TypeError set. With reflected true, self was the right operand, so
// the type names are swapped to match the source: `[1, 2] + x` reports 'list' first. The advice at
// the end names the type of other in both cases.
PyObject *refuse_sequence_operand(PyObject *self, PyObject *other, const char *op, bool reflected)
{
    const char *mine = Py_TYPE(self)->tp_name;
    const char *theirs = Py_TYPE(other)->tp_name;
    PyErr_Format(PyExc_TypeError,
                 "unsupported operand type(s) for %s: '%s' and '%s'; make the %s a NumPy array "
                 "first, as in numpy.asarray(...)",
                 op, reflected ? theirs : mine, reflected ? mine : theirs, theirs);
    return nullptr;
}

}   // namespace halvexpy::matrix
