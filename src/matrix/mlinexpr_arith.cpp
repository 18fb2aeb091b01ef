// mlinexpr_arith.cpp: the element-wise arithmetic of MLinExpr: addition,
// subtraction, signs, comparisons, multiplication, scaling and division.
//
// Every operator with a compact and a full path dispatches the same way:
// while the expression is compact and MLinExpr._keep_compact is 1 it takes
// the compact path and stays compact; otherwise it first turns the
// expression into the full form in place and takes the full path.  Within
// a path the operand is tested against a fixed list of types, numbers
// (whatever float() accepts) last; an operand of no listed type gives
// NotImplemented.  Workers that other files supply (the compact additions
// of variables and expressions, the in-place scalings of the full form, the
// products of two linear operands) are called by name.
//
// The full-form in-place workers change the LinExpr objects of the
// expression, never the slots of its array, so that every expression that
// shares an element sees the change.
#include "matrix/mlinexpr.h"

#include "binding/calls.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "expr/expr_api.h"
#include "objects/handle_common.h"

#include <cmath>
#include <unordered_set>

namespace halvexpy::matrix {

namespace {

// NumPy refuses to iterate over object arrays without NPY_ITER_REFS_OK. With
// NPY_ITER_EXTERNAL_LOOP the callbacks get runs of n elements and step through them by the given
// strides.
constexpr npy_uint32 kLoop = NPY_ITER_REFS_OK | NPY_ITER_EXTERNAL_LOOP;

// NotImplemented is an ordinary object returned to Python, so it needs a new reference like any
// other result.
PyObject *not_implemented() { return Py_NewRef(Py_NotImplemented); }

// The dispatch rule: 1 for the compact path, 0 for the full path (self has
// then been converted), -1 on error.  Imports NumPy and SciPy first.
int compact_path(PyObject *self)
{
    // The function itself is not used; a null handle means the import failed, and the operator
    // then ends before self has changed its form.
    Ref sparse = Ref::steal(sparse_attr("issparse"));
    return sparse ? operator_form(self) : -1;
}

// Brings a number of any accepted type to a plain Python float, so that the next operator sees one
// known type.
PyObject *float_object(PyObject *o)
{
    double v;
    return to_double(o, v) ? PyFloat_FromDouble(v) : nullptr;
}

// The quadratic-expression class method MQuadExpr._from_mlinexpr(self),
// then += other.
PyObject *quadratic_sum(PyObject *self, PyObject *other)
{
    // The new quadratic expression is the left side of the +=, so the addition takes place there
    // and not in self.
    Ref q = Ref::steal(call_class_method("MQuadExpr", "_from_mlinexpr", {self}));
    return q ? PyNumber_InPlaceAdd(q.get(), other) : nullptr;
}

// copy(), then += other.
PyObject *copy_plus(PyObject *self, PyObject *other)
{
    Ref c = Ref::steal(copy_expr(self));
    // The += sends the operand through the dispatch of __iadd__, working on the copy. Its result
    // is returned rather than the copy, since an in-place operator may answer with another object.
    return c ? PyNumber_InPlaceAdd(c.get(), other) : nullptr;
}

// An object array result of NumPy arithmetic as an array (a bare element
// from two 0-D operands becomes a 0-D array).
PyObject *as_object_array(PyObject *result)
{
    // The caller always gets a new reference, whether or not an array had to be made, and releases
    // both handles alike.
    if (PyArray_Check(result))
        return Py_NewRef(result);
    PyObject *arr = PyArray_SimpleNew(0, nullptr, NPY_OBJECT);
    // The new slot may hold null or None; Py_XSETREF handles both and stores a reference owned by
    // the array.
    if (arr)
        Py_XSETREF(*static_cast<PyObject **>(PyArray_DATA(as_array(arr))), Py_NewRef(result));
    return arr;
}

// ---------------------------------------------------------------- addition

PyObject *add_full_mlinexpr(PyObject *self, PyObject *other)
{
    // Both operands must be in full form. NumPy applies + to each pair of elements under its
    // broadcasting rules, so shapes (3, 1) and (1, 2) give (3, 2), and the sums are stored in a
    // new array.
    Ref a = full_array(self);
    Ref b = a ? full_array(other) : Ref();
    Ref sum = Ref::steal(b ? PyNumber_Add(a.get(), b.get()) : nullptr);
    Ref arr = Ref::steal(sum ? as_object_array(sum.get()) : nullptr);
    return arr ? make_full(nullptr, arr.get()) : nullptr;
}

// An MLinExpr holds LinExpr elements only: an array whose elements make
// anything else when added (QuadExpr objects make QuadExpr sums) is
// refused instead of producing quadratic elements.
PyObject *add_full_ndarray(PyObject *self, PyObject *other)
{
    // NumPy pairs each LinExpr with an array entry and lets the elements' own + decide the result
    // type, which is why the results are inspected afterwards.
    Ref a = full_array(self);
    Ref sum = Ref::steal(a ? PyNumber_Add(a.get(), other) : nullptr);
    Ref arr = Ref::steal(sum ? as_object_array(sum.get()) : nullptr);
    if (!arr)
        return nullptr;
    // This test must precede the walk: the walk reads each slot as an object pointer, which is
    // valid for object arrays only.
    if (PyArray_TYPE(as_array(arr.get())) != NPY_OBJECT) {
        PyErr_SetString(PyExc_TypeError, "adding the array gave no linear expressions");
        return nullptr;
    }
    PyObject *bad = nullptr;
    // The walk stops at the first offending element. The pointer in bad is borrowed, and arr keeps
    // it alive until the message has been built.
    for_each_element(as_array(arr.get()), [&](PyObject *e) {
        if (expr::is_linexpr(e))
            return true;
        bad = e;
        return false;
    });
    if (bad) {
        PyErr_Format(PyExc_TypeError,
                     "unsupported operand type(s) for +: 'MLinExpr' and an array giving '%.200s'",
                     Py_TYPE(bad)->tp_name);
        return nullptr;
    }
    return make_full(nullptr, arr.get());
}

// True when some element object of `b` is also an element of `a`.
bool shares_elements(PyArrayObject *a, PyArrayObject *b)
{
    // Elements are compared by address, not by value. The set takes no references, because the
    // array a keeps its elements alive for as long as the set is used.
    std::unordered_set<PyObject *> mine;
    mine.reserve(static_cast<size_t>(PyArray_SIZE(a)));
    for_each_element(a, [&](PyObject *e) {
        mine.insert(e);
        return true;
    });
    bool shared = false;
    for_each_element(b, [&](PyObject *e) {
        // Returning false at the first hit ends the walk; its position does not matter, as any
        // shared element calls for a copy.
        shared = mine.count(e) != 0;
        return !shared;
    });
    return shared;
}

// Both expressions must be in full form. The terms of each right element are appended to the
// matching left element, so views of self that share those elements see the sum.
PyObject *iadd_full_mlinexpr(PyObject *self, PyObject *other)
{
    Ref a = full_array(self);
    Ref b = a ? full_array(other) : Ref();
    if (!b)
        return nullptr;
    // The right side is read element by element while the left side
    // changes: when the two share elements (m[1:] += m[:-1], m += m), the
    // right side is read from a copy taken before the first change.
    if (shares_elements(as_array(a.get()), as_array(b.get()))) {
        // Take m = [p, q, r] and m[1:] += m[:-1]. The results must be q + p and r + q, but without
        // the copy q has already become q + p when r reads it, and r would end as r + q + p.
        Ref copy = Ref::steal(copy_expr(other));
        b = copy ? full_array(copy.get()) : Ref();
        if (!b)
            return nullptr;
    }
    PyArray_Descr *obj = PyArray_DescrFromType(NPY_OBJECT);
    Ref hold = Ref::steal(reinterpret_cast<PyObject *>(obj));
    // The left side may not be stretched, so an addition that would widen self is refused. The
    // right side may be, and since it is opened for writing too, NumPy counts stretching it as a
    // reduction, which NPY_ITER_REDUCE_OK permits.
    bool ok =
        iterate({as_array(a.get()), as_array(b.get())},
                IterSpec{kLoop | NPY_ITER_BUFFERED | NPY_ITER_REDUCE_OK | NPY_ITER_ZEROSIZE_OK,
                         {NPY_ITER_READWRITE | NPY_ITER_NO_BROADCAST,
                          NPY_ITER_READWRITE | NPY_ITER_UPDATEIFCOPY},
                         {obj, obj}},
                [&](char **data, const npy_intp *strides, npy_intp n) {
                    for (npy_intp i = 0; i < n; ++i)
                        if (expr::linexpr_extend(slot(data[0], strides[0], i),
                                                 slot(data[1], strides[1], i)) < 0)
                            return false;
                    return true;
                });
    // Returning self keeps m += x bound to the same object, which other names may refer to.
    return ok ? Py_NewRef(self) : nullptr;
}

// The array contributes constants only: each value is added to the constant of the matching
// element, and the terms stay as they are.
PyObject *iadd_full_ndarray(PyObject *self, PyObject *other)
{
    Ref a = full_array(self);
    if (!a)
        return nullptr;
    // The array is handed to the iterator as a raw array pointer, so a direct call with another
    // type has to be stopped here.
    if (!PyArray_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "expected a numpy.ndarray");
        return nullptr;
    }
    PyArray_Descr *obj = PyArray_DescrFromType(NPY_OBJECT);
    PyArray_Descr *f64 = PyArray_DescrFromType(NPY_DOUBLE);
    // Each descriptor is a new reference; the two handles release them when the function ends,
    // after the iteration has used them.
    Ref hold1 = Ref::steal(reinterpret_cast<PyObject *>(obj));
    Ref hold2 = Ref::steal(reinterpret_cast<PyObject *>(f64));
    // The iterator is asked for float64 values on the right, so an integer array is converted on
    // the way. A shape that does not fit fails while the iterator is set up, before an element
    // changes.
    bool ok = iterate(
        {as_array(a.get()), as_array(other)},
        IterSpec{kLoop | NPY_ITER_BUFFERED | NPY_ITER_ZEROSIZE_OK,
                 {NPY_ITER_READWRITE | NPY_ITER_NO_BROADCAST, NPY_ITER_READONLY | NPY_ITER_COPY},
                 {obj, f64}},
        [&](char **data, const npy_intp *strides, npy_intp n) {
            for (npy_intp i = 0; i < n; ++i) {
                double v = *reinterpret_cast<double *>(data[1] + i * strides[1]);
                if (expr::linexpr_add_constant(slot(data[0], strides[0], i), v) < 0)
                    return false;
            }
            return true;
        });
    return ok ? Py_NewRef(self) : nullptr;
}

// Adds two compact expressions without touching their constants. The result has one part, made by
// placing both matrices side by side and both variable arrays end to end.
PyObject *add_compact_mlinexpr_compact(PyObject *self, PyObject *other)
{
    LinState a, b;
    if (!read_state(self, a) || !read_state(other, b))
        return nullptr;
    // Adding the constants first also settles the broadcast shape, so a mismatch of shapes ends
    // the method before any matrix work.
    Ref sum = Ref::steal(PyNumber_Add(a.cnst.get(), b.cnst.get()));
    Ref bsum = Ref::steal(sum ? PyArray_FROMANY(sum.get(), NPY_DOUBLE, 0, 0, 0) : nullptr);
    if (!bsum)
        return nullptr;
    // m counts the elements of the result, hence the rows its matrix needs; la and lb are the row
    // counts the two operands bring.
    const npy_intp m = PyArray_SIZE(as_array(bsum.get()));
    const npy_intp la = PyArray_SIZE(a.constants()), lb = PyArray_SIZE(b.constants());
    // An operand broadcast against a zero-length axis gives a result
    // without elements, whatever its own size.
    if (asserting() && (!allows_compact_dims(PyArray_NDIM(as_array(bsum.get())),
                                             PyArray_DIMS(as_array(bsum.get()))) ||
                        (m != 0 && ((la != 1 && la != m) || (lb != 1 && lb != m)))))
        return assertion_failed();
    Ref As = Ref::steal(PyList_New(0));
    Ref xs = Ref::steal(PyList_New(0));
    if (!As || !xs)
        return nullptr;
    for (PyObject *op : {self, other}) {
        Ref parts = Ref::steal(state_field(op, "_matmulparts"));
        Py_ssize_t n = parts ? PyObject_Length(parts.get()) : -1;
        if (n < 0)
            return nullptr;
        // A result without elements takes no part.
        if (n == 0 || m == 0)
            continue;
        // Merging rewrites how the operand stores its terms, so the list is read anew afterwards
        // and its first entry is the whole part.
        if (merge_parts(op) < 0)
            return nullptr;
        parts = Ref::steal(state_field(op, "_matmulparts"));
        Ref pair = Ref::steal(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
        Ref A = Ref::steal(pair ? PySequence_GetItem(pair.get(), 0) : nullptr);
        Ref x = Ref::steal(A ? PySequence_GetItem(pair.get(), 1) : nullptr);
        Ref xa = x ? held_array(x.get(), kMVarKind) : Ref();
        if (!xa)
            return nullptr;
        // An operand with a single row is repeated to m rows, as side-by-side matrices need equal
        // row counts. Adding shapes (1,) and (3,) repeats the first operand's row three times.
        const npy_intp lead = op == self ? la : lb;
        if (lead != m)
            A = Ref::steal(repeat_row(A.get(), m));
        if (!A || PyList_Append(As.get(), A.get()) < 0 || PyList_Append(xs.get(), xa.get()) < 0)
            return nullptr;
    }
    Ref newparts = Ref::steal(PyList_New(0));
    if (!newparts)
        return nullptr;
    if (PyList_GET_SIZE(As.get()) > 0) {
        Ref kw = Ref::steal(Py_BuildValue("{ss}", "format", "csr"));
        // A 3 x 2 and a 3 x 4 matrix become one 3 x 6 matrix. The variable arrays are joined in
        // the same order, so columns 2 to 5 still meet the second operand's variables.
        Ref A = Ref::steal(kw ? sparse_call("hstack", {As.get()}, kw.get()) : nullptr);
        // The joined array is passed to mvar_adopt as a bare pointer and is not released here.
        PyObject *cat = A ? PyArray_Concatenate(xs.get(), 0) : nullptr;
        Ref x = Ref::steal(cat ? mvar_adopt(as_array(cat)) : nullptr);
        Ref pair = Ref::steal(x ? PyTuple_Pack(2, A.get(), x.get()) : nullptr);
        if (!pair || PyList_Append(newparts.get(), pair.get()) < 0)
            return nullptr;
    }
    return make_compact(nullptr, newparts.get(), bsum.get());
}

// Constants are added within self's own array, and other's terms are attached as a further part
// made of copies.
PyObject *iadd_compact_mlinexpr_compact(PyObject *self, PyObject *other)
{
    LinState a, b;
    if (!read_state(self, a) || !read_state(other, b))
        return nullptr;
    if (asserting() && (!a.compact() || !b.compact()))
        return assertion_failed();
    Ref sa = Ref::steal(shape_tuple(a.constants()));
    Ref sb = Ref::steal(sa ? shape_tuple(b.constants()) : nullptr);
    // The broadcast shape itself is not used further; computing it raises for incompatible shapes
    // before the constants are changed.
    Ref shape = Ref::steal(sb ? broadcast_shapes({sa.get(), sb.get()}) : nullptr);
    if (!shape)
        return nullptr;
    // An in-place NumPy addition cannot widen its left side, so (1,) += (3,) is refused, while
    // (3,) += (1,) works.
    Ref sum = Ref::steal(PyNumber_InPlaceAdd(a.cnst.get(), b.cnst.get()));
    if (!sum || set_state_field(self, "_const", sum.get()) < 0)
        return nullptr;
    Py_ssize_t n = PyObject_Length(b.parts.get());
    if (n < 0)
        return nullptr;
    const npy_intp m = PyArray_SIZE(a.constants());
    // With no terms on the right, or no elements on the left, the constants were all there was to
    // add.
    if (n == 0 || m == 0)
        return Py_NewRef(self);
    // After merging, one matrix and one variable stand for all terms of other; its value is
    // unchanged.
    if (merge_parts(other) < 0)
        return nullptr;
    Ref parts = Ref::steal(state_field(other, "_matmulparts"));
    Ref pair = Ref::steal(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
    Ref A = Ref::steal(pair ? PySequence_GetItem(pair.get(), 0) : nullptr);
    Ref x = Ref::steal(A ? PySequence_GetItem(pair.get(), 1) : nullptr);
    Ref ashape = Ref::steal(x ? shape_of(A.get()) : nullptr);
    npy_intp rows = 0, cols = 0;
    if (!ashape || !PyArg_ParseTuple(ashape.get(), "nn", &rows, &cols))
        return nullptr;
    Ref newA;
    // The part needs one row per element of self. The equal case is tested first, so m = 1 takes
    // the plain copy; a single row serving several elements is repeated.
    if (rows == m)
        newA = Ref::steal(PyObject_CallMethodNoArgs(A.get(), intern("copy")));
    else if (rows == 1)
        newA = Ref::steal(repeat_row(A.get(), m));
    else
        return assertion_failed();
    // The variable is copied like the matrix, so the part added to self has no object in common
    // with the one in other.
    Ref newx = Ref::steal(newA ? PyObject_CallMethodNoArgs(x.get(), intern("copy")) : nullptr);
    if (!newx || add_part(self, newA.get(), newx.get()) < 0)
        return nullptr;
    return Py_NewRef(self);
}

// Two compact operands stay compact. With a full-form right side, self has to end in full form as
// well, but remain the same Python object.
PyObject *iadd_compact_mlinexpr(PyObject *self, PyObject *other)
{
    LinState b;
    if (!read_state(other, b))
        return nullptr;
    if (b.compact())
        return iadd_compact_mlinexpr_compact(self, other);
    // The sum is built in a temporary, and its array moves into self only after the addition has
    // succeeded, so a failed addition leaves self compact with its old value.
    Ref tmp = Ref::steal(to_full(self));
    Ref done = Ref::steal(tmp ? iadd_full_mlinexpr(tmp.get(), other) : nullptr);
    Ref learr = done ? full_array(tmp.get()) : Ref();
    if (!learr || !write_state(self, learr.get(), nullptr, nullptr))
        return nullptr;
    return Py_NewRef(self);
}

// self + arr (self - arr with `minus`) for a compact MLinExpr (the class
// itself) and a numeric array of its very shape: the constants are summed
// (the array taken off them) and the terms are not
// copied: the result's one part is a new matrix over the arrays of self's
// merged part, and the same matrix variable.  This is what e >= b and
// e - b build for a constraint block, so its cost does not grow with the
// entries.  The sum equals what the general path gives (one merged part,
// its entries as stored, the constants in float64); in-place scaling copies
// shared arrays before it writes (part_values).  nullptr without an
// exception when another case applies, which the general path then takes.
PyObject *add_sharing_terms(PyObject *self, PyObject *cls, PyObject *arr, bool minus = false)
{
    // The exact type is required: the result is always made by make_compact, so an instance of a
    // subclass goes the general way.
    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject *>(cls))
        return nullptr;
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    // float64 values as the general path converts them (without its copy:
    // the sum below is a new array).
    Ref b = Ref::steal(PyArray_FromAny(arr, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                       NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST, nullptr));
    if (!b) {
        // The general path reports the conversion's error itself.
        PyErr_Clear();
        return nullptr;
    }
    PyArrayObject *c = s.constants(), *v = as_array(b.get());
    // Equal shapes are required, not merely compatible ones: only then does each stored row keep
    // its place and the matrix need no repetition.
    if (!PyArray_SAMESHAPE(c, v) || !allows_compact_dims(PyArray_NDIM(c), PyArray_DIMS(c)))
        return nullptr;
    // Anything but a plain list of parts is left to the general path.
    Py_ssize_t n = PyList_Check(s.parts.get()) ? PyList_GET_SIZE(s.parts.get()) : -1;
    if (n < 0)
        return nullptr;
    Ref part;
    // With no parts, or no elements, the result is purely constant and part stays empty.
    if (n > 0 && PyArray_SIZE(c) > 0) {
        if (merge_parts(self) < 0)
            return nullptr;
        Ref A, x;
        if (!merged_part(self, A, x))
            return nullptr;
        Ref view;
        // Zero and negative answers both give nullptr; the caller tells them apart by asking
        // whether an exception is set.
        int got = csr_of(A.get(), false, view);
        if (got <= 0)
            return nullptr;
        // The new pair holds the matrix made over the existing arrays together with the same
        // variable object, so its cost does not depend on the number of entries.
        part = Ref::steal(PyTuple_Pack(2, view.get(), x.get()));
        if (!part)
            return nullptr;
    }
    // The constants always go into a new array. That is why the scaling code needs a check for
    // shared matrix values but none for shared constants.
    Ref sum = Ref::steal(minus ? PyNumber_Subtract(s.cnst.get(), b.get())
                               : PyNumber_Add(s.cnst.get(), b.get()));
    Ref bsum = Ref::steal(sum ? PyArray_FROMANY(sum.get(), NPY_DOUBLE, 0, 0, 0) : nullptr);
    Ref parts = Ref::steal(bsum ? PyList_New(0) : nullptr);
    if (!parts || (part && PyList_Append(parts.get(), part.get()) < 0))
        return nullptr;
    return make_compact(nullptr, parts.get(), bsum.get());
}

// self + other (self - other with `minus`) for an expression whose elements
// are still unmade (mlinexpr.h) and a plain finite number: the same pair
// with its constant moved, as copying the elements and adding the number
// (or -1 * the number) to each would make them; a zero leaves the constant
// as it is.  nullptr without an exception for any other case.
PyObject *shifted_pair(PyObject *self, PyObject *other, bool minus)
{
    // The exact-type tests leave out subclasses: bool is a subclass of int and numpy.float64 one
    // of float, and both go through the general path.
    if (!PyFloat_CheckExact(other) && !PyLong_CheckExact(other))
        return nullptr;
    PairView pair;
    // False covers both an expression of another kind and an error, so the callers look at
    // PyErr_Occurred afterwards.
    if (!deferred_pair_of(self, pair))
        return nullptr;
    const double v = PyFloat_CheckExact(other) ? PyFloat_AS_DOUBLE(other) : PyLong_AsDouble(other);
    // PyLong_AsDouble answers -1.0 when it fails, for example on 10**400, but also for the integer
    // -1, so only the pending exception tells the two apart.
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();   // the general path reports it
        return nullptr;
    }
    if (!std::isfinite(v))
        return nullptr;
    // With constant 3, e - 2 has the shift -2 and gets the constant 1. The comparison with 0.0
    // holds for -0.0 too, so subtracting zero also leaves the constant untouched.
    const double shift = minus ? -v : v;
    const double constant = shift == 0.0 ? pair.constant : pair.constant + shift;
    // A new expression is made from the same pair, coefficient and shape. Self is not modified,
    // and its elements remain unmade.
    return deferred_pair_expr(reinterpret_cast<PyObject *>(pair.a),
                              reinterpret_cast<PyObject *>(pair.b), pair.coeff, constant, pair.nd,
                              pair.dims);
}

// self - other: a numeric array of a compact self's shape is taken off its
// constants at once (the terms shared as by self + arr), which is what
// self + (-1.0 * other) gives; everything else takes that way.
PyObject *MLinExpr_sub(PyObject *self, PyObject *other)
{
    // This attempt must come before compact_path, which may convert self and so make the elements
    // that this shortcut avoids making.
    if (PyObject *shifted = shifted_pair(self, other, true))
        return shifted;
    // A null result alone means that the shortcut does not apply; with an exception set it is a
    // failure to pass on.
    if (PyErr_Occurred())
        return nullptr;
    int path = compact_path(self);
    if (path < 0)
        return nullptr;
    PyObject *cls = path ? mlinexpr_class() : nullptr;
    if (cls) {
        Ref arr;
        int array = array_operand(other, arr);
        if (array < 0)
            return nullptr;
        if (array) {
            // A null result without an exception, for instance for an array of another shape,
            // falls through to the general subtraction.
            PyObject *diff = add_sharing_terms(self, cls, arr.get(), true);
            if (diff || PyErr_Occurred())
                return diff;
        }
    }
    return subtract(self, other);
}

// Cheap cases come first: a shifted pair, then shared terms in compact form. After that the
// operand is brought to an MLinExpr in the form of self, or handed to __iadd__ on a copy, or to
// the quadratic class.
PyObject *MLinExpr_add(PyObject *self, PyObject *other)
{
    if (PyObject *shifted = shifted_pair(self, other, false))
        return shifted;
    if (PyErr_Occurred())
        return nullptr;
    int path = compact_path(self);
    if (path < 0)
        return nullptr;
    PyObject *cls = mlinexpr_class();
    if (!cls)
        return nullptr;
    // is_mlinexpr can fail as well as answer no, so its result is kept and tested for a negative
    // value before it is used as a condition.
    int m = is_mlinexpr(other);
    if (m < 0)
        return nullptr;
    if (path) {
        Ref operand;
        if (m) {
            operand = Ref::borrow(other);
        } else if (is_mvar(other)) {
            operand = Ref::steal(from_mvar(cls, other, false));
        } else {
            Ref arr;
            int array = array_operand(other, arr);
            if (array < 0)
                return nullptr;
            if (array) {
                PyObject *shared = add_sharing_terms(self, cls, arr.get());
                if (shared || PyErr_Occurred())
                    return shared;
                // When sharing does not apply, the array becomes a compact expression with
                // constants and no terms, and is added like any other.
                operand =
                    Ref::steal(from_compact_affine(cls, Py_None, Py_None, Py_None, arr.get()));
            } else if (is_var(other) || expr::is_linexpr(other)) {
                // Single variables and expressions are left to the compact in-place workers, which
                // __iadd__ reaches on the copy.
                return copy_plus(self, other);
            } else if (expr::is_quadexpr(other)) {
                return quadratic_sum(self, other);
            } else if (is_number(other)) {
                Ref f = Ref::steal(float_object(other));
                return f ? copy_plus(self, f.get()) : nullptr;
            } else {
                return not_implemented();
            }
        }
        // The branches that leave operand set meet here; the rest have returned. A null operand is
        // a failed conversion with its exception set.
        return operand ? call_method(self, "_add_compact_mlinexpr", {operand.get()}) : nullptr;
    }
    if (m) {
        LinState b;
        if (!read_state(other, b))
            return nullptr;
        // A compact right side is expanded into a temporary, so adding it does not change its
        // form.
        Ref full = b.compact() ? Ref::steal(to_full(other)) : Ref::borrow(other);
        return full ? add_full_mlinexpr(self, full.get()) : nullptr;
    }
    if (is_mvar(other)) {
        Ref full = Ref::steal(from_mvar(cls, other, true));
        return full ? add_full_mlinexpr(self, full.get()) : nullptr;
    }
    Ref arr;
    int array = array_operand(other, arr);
    if (array < 0)
        return nullptr;
    if (array)
        return add_full_ndarray(self, arr.get());
    if (expr::is_quadexpr(other))
        return quadratic_sum(self, other);
    // In the full path these operands can go to += unchanged, since __iadd__ turns a variable or
    // expression into an MLinExpr itself.
    if (is_number(other) || is_var(other) || expr::is_linexpr(other))
        return copy_plus(self, other);
    return not_implemented();
}

// Addition gives the same value either way round, so the reflected operator puts self on the left
// and uses the normal one.
PyObject *MLinExpr_radd(PyObject *self, PyObject *other) { return PyNumber_Add(self, other); }

// On success the paths below that do the addition give back self or the answer of the worker
// called by name. The compact path keeps the terms as matrix parts; the full path changes the
// LinExpr elements themselves.
PyObject *MLinExpr_iadd(PyObject *self, PyObject *other)
{
    int path = compact_path(self);
    if (path < 0)
        return nullptr;
    PyObject *cls = mlinexpr_class();
    if (!cls)
        return nullptr;
    int m = is_mlinexpr(other);
    if (m < 0)
        return nullptr;
    if (path) {
        if (is_var(other))
            return call_method(self, "_iadd_compact_var", {other});
        if (expr::is_linexpr(other))
            return call_method(self, "_iadd_compact_linexpr", {other});
        if (is_mvar(other)) {
            // The variable is wrapped in the compact form here and in the full form further down,
            // matching the worker that receives it.
            Ref e = Ref::steal(from_mvar(cls, other, false));
            return e ? iadd_compact_mlinexpr(self, e.get()) : nullptr;
        }
        if (m)
            return iadd_compact_mlinexpr(self, other);
        Ref addend;
        int array = array_operand(other, addend);
        if (array < 0)
            return nullptr;
        // Past this test the operand is an array or a number, and both only move the constants.
        if (!array && !is_number(other))
            return not_implemented();
        Ref c = Ref::steal(state_field(self, "_const"));
        // addend is used for numbers too, so this relies on array_operand filling it even when it
        // answers 0. An array that would widen the constants is refused by NumPy's in-place
        // addition.
        Ref sum = Ref::steal(c ? PyNumber_InPlaceAdd(c.get(), addend.get()) : nullptr);
        if (!sum || set_state_field(self, "_const", sum.get()) < 0)
            return nullptr;
        return Py_NewRef(self);
    }
    // In the full path each linear operand is made into a full-form MLinExpr, so a single worker
    // handles them all; arrays and numbers return earlier from their own workers.
    Ref operand;
    if (m) {
        LinState b;
        if (!read_state(other, b))
            return nullptr;
        // Expanding into a temporary leaves the right side compact. A borrowed full-form operand
        // may share elements with self, which iadd_full_mlinexpr checks.
        operand = b.compact() ? Ref::steal(to_full(other)) : Ref::borrow(other);
    } else if (is_mvar(other)) {
        operand = Ref::steal(from_mvar(cls, other, true));
    } else if (expr::is_linexpr(other)) {
        operand = Ref::steal(call_method(cls, "_from_linexpr", {other}));
    } else if (is_var(other)) {
        operand = Ref::steal(call_method(cls, "_from_var", {other}));
    } else {
        int array = array_operand(other, operand);
        if (array < 0)
            return nullptr;
        if (array)
            return iadd_full_ndarray(self, operand.get());
        if (is_number(other))
            return call_method(self, "_iadd_full_scalar", {other});
        return not_implemented();
    }
    return operand ? iadd_full_mlinexpr(self, operand.get()) : nullptr;
}

// ---------------------------------------------------------------- signs

PyObject *MLinExpr_pos(PyObject *self) { return copy_expr(self); }

// ---------------------------------------------------------------- scaling

PyObject *nonfinite_multiplier()
{
    // raise_error sets the exception and gives nullptr, so callers can return this call directly.
    return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Multiplier is infinite or NaN");
}

// Whether the values array `data` (one reference held by the caller, one by
// its matrix) is the matrix's alone: no other matrix, view or exporter
// reaches its memory.  Expressions made from one another may share the
// arrays of a part (see add_sharing_terms); scaling one of them must not
// change the other.
bool values_unshared(PyObject *data)
{
    // Two references are expected, the caller's handle and the matrix's attribute. A third means
    // that something else, such as another matrix or a view, holds the array.
    if (Py_REFCNT(data) > 2)
        return false;
    // An array may also be a view of memory owned further down. Each base should be held by the
    // array above it alone. A base that is no array counts as shared, and returning there also
    // keeps the loop from reading a base it does not have.
    for (PyObject *b = PyArray_BASE(as_array(data)); b; b = PyArray_BASE(as_array(b)))
        if (Py_REFCNT(b) > 1 || !PyArray_Check(b))
            return false;
    return true;
}

// The stored values of the single merged part, as a writable float64 array
// that is the matrix's alone (a part sharing its arrays is first replaced by
// a copy of its matrix), or None when there is no part.
PyObject *part_values(PyObject *self, Ref &matrix)
{
    Ref parts = Ref::steal(state_field(self, "_matmulparts"));
    Py_ssize_t n = parts ? PyObject_Length(parts.get()) : -1;
    if (n < 0)
        return nullptr;
    // None is a normal answer for an expression of constants only, distinct from nullptr, which
    // means an error.
    if (n == 0)
        return none();
    if (merge_parts(self) < 0)
        return nullptr;
    // Read again after merging, so that the entry at index 0 is the single merged part.
    parts = Ref::steal(state_field(self, "_matmulparts"));
    Ref pair = Ref::steal(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
    matrix = Ref::steal(pair ? PySequence_GetItem(pair.get(), 0) : nullptr);
    Ref data = Ref::steal(matrix ? PyObject_GetAttr(matrix.get(), intern("data")) : nullptr);
    if (!data)
        return nullptr;
    // The test is made while data and the matrix hold one reference each, the count
    // values_unshared is written for.
    if (PyArray_Check(data.get()) && !values_unshared(data.get())) {
        data = Ref();
        // Only the matrix is copied. The variable object is carried over, as scaling writes to the
        // matrix values and never to the variables.
        Ref x = Ref::steal(PySequence_GetItem(pair.get(), 1));
        Ref own = Ref::steal(x ? PyObject_CallMethodNoArgs(matrix.get(), intern("copy")) : nullptr);
        Ref fresh = Ref::steal(own ? PyTuple_Pack(2, own.get(), x.get()) : nullptr);
        // A new pair replaces the entry in the list; the old pair and its matrix are left as they
        // are for other expressions that may hold them.
        if (!fresh || PySequence_SetItem(parts.get(), 0, fresh.get()) < 0)
            return nullptr;
        // The caller gets the matrix that is now in the expression, so that its row pointers
        // belong to the values it will write.
        matrix = std::move(own);
        data = Ref::steal(PyObject_GetAttr(matrix.get(), intern("data")));
        if (!data)
            return nullptr;
    }
    // The callers write through a plain double pointer over the whole size, which needs float64,
    // contiguous, aligned and writable memory.
    if (!PyArray_Check(data.get()) || PyArray_TYPE(as_array(data.get())) != NPY_DOUBLE ||
        !PyArray_ISCARRAY(as_array(data.get()))) {
        PyErr_SetString(PyExc_ValueError, "the part's values are not a writable float64 array");
        return nullptr;
    }
    return data.release();
}

// Scales constants and matrix values in place. Non-finite factors are turned away before anything
// has changed.
PyObject *imul_compact_scalar(PyObject *self, double value)
{
    if (std::isnan(value) || std::isinf(value))
        return nonfinite_multiplier();
    // A factor of 1 changes nothing, so shared matrix values need not be copied for it.
    if (value == 1.0)
        return Py_NewRef(self);
    Ref c = Ref::steal(state_field(self, "_const"));
    Ref v = Ref::steal(PyFloat_FromDouble(value));
    Ref prod = Ref::steal(c && v ? PyNumber_InPlaceMultiply(c.get(), v.get()) : nullptr);
    if (!prod || set_state_field(self, "_const", prod.get()) < 0)
        return nullptr;
    Ref matrix;
    Ref data = Ref::steal(part_values(self, matrix));
    if (!data)
        return nullptr;
    // Scaling the stored values is enough, since the positions do not depend on the factor. With
    // factor 0 the entries stay in the matrix as zeros.
    if (data.get() != Py_None) {
        double *p = static_cast<double *>(PyArray_DATA(as_array(data.get())));
        const npy_intp n = PyArray_SIZE(as_array(data.get()));
        for (npy_intp i = 0; i < n; ++i)
            p[i] *= value;
    }
    return Py_NewRef(self);
}

// numpy.isfinite(arr).all()
int all_finite(PyObject *arr)
{
    // Gives 1, 0 or -1 for an error, so callers must test for a negative answer first. An empty
    // array counts as finite, as all() of nothing is true.
    Ref fin = Ref::steal(numpy_call("isfinite", {arr}));
    Ref all = Ref::steal(fin ? PyObject_CallMethodNoArgs(fin.get(), intern("all")) : nullptr);
    return all ? PyObject_IsTrue(all.get()) : -1;
}

// Multiplies element i of the expression, that is its constant and row i of its matrix, by the
// matching entry of arr.
PyObject *imul_compact_ndarray(PyObject *self, PyObject *arr)
{
    if (!numpy_ready())
        return nullptr;
    // The whole array is tested before the constants are touched, so a NaN in the last place
    // leaves the expression as it was.
    int fin = all_finite(arr);
    if (fin < 0)
        return nullptr;
    if (!fin)
        return nonfinite_multiplier();
    Ref c = Ref::steal(state_field(self, "_const"));
    // This also enforces the shape: an array that would widen the constants is refused here,
    // before the matrix values change.
    Ref prod = Ref::steal(c ? PyNumber_InPlaceMultiply(c.get(), arr) : nullptr);
    if (!prod || set_state_field(self, "_const", prod.get()) < 0)
        return nullptr;
    Ref sz = Ref::steal(PyObject_GetAttr(arr, intern("size")));
    const npy_intp size = sz ? PyLong_AsSsize_t(sz.get()) : -1;
    if (size < 0 && PyErr_Occurred())
        return nullptr;
    const npy_intp m = PyArray_SIZE(as_array(prod.get()));
    // Without elements there are no rows to scale, so the size test below is skipped.
    if (m == 0)
        return Py_NewRef(self);
    if (asserting() && size != 1 && size != m)
        return assertion_failed();
    Ref matrix;
    Ref data = Ref::steal(part_values(self, matrix));
    if (!data)
        return nullptr;
    if (data.get() == Py_None)
        return Py_NewRef(self);
    double *p = static_cast<double *>(PyArray_DATA(as_array(data.get())));
    const npy_intp nnz = PyArray_SIZE(as_array(data.get()));
    // The multipliers are brought to float64 so that they can be read through f in the same order
    // as the rows.
    Ref mult = Ref::steal(reinterpret_cast<PyObject *>(float_array(arr)));
    if (!mult)
        return nullptr;
    const double *f = static_cast<const double *>(PyArray_DATA(as_array(mult.get())));
    // A single multiplier applies to all rows, so the stored values are scaled in one pass without
    // looking at the row structure.
    if (size == 1) {
        for (npy_intp i = 0; i < nnz; ++i)
            p[i] *= f[0];
        return Py_NewRef(self);
    }
    // The structure must be read from the matrix that part_values returned, as that may be a fresh
    // copy of the one self held before.
    CsrView A;
    if (!read_csr(matrix.get(), A))
        return nullptr;
    // With row pointers [0, 2, 3] and multipliers [10, -1], the first two values are multiplied by
    // 10 and the third by -1.
    for (npy_intp i = 0; i < m && i < A.rows; ++i)
        for (npy_intp k = A.rowptr()[i]; k < A.rowptr()[i + 1] && k < nnz; ++k)
            p[k] *= f[i];
    return Py_NewRef(self);
}

// The number is converted first, so an operand that is no number raises before self changes.
PyObject *MLinExpr_imul_compact_scalar(PyObject *self, PyObject *value)
{
    double v;
    return to_double(value, v) ? imul_compact_scalar(self, v) : nullptr;
}

PyObject *MLinExpr_imul_compact_spmatrix(PyObject *self, PyObject *spmat)
{
    // The sparse factor is expanded because its unstored zeros count as multipliers too: they must
    // scale their elements to zero.
    Ref dense = Ref::steal(toarray(spmat));
    return dense ? imul_compact_ndarray(self, dense.get()) : nullptr;
}

// Scales every element by the matching multiplier; all multipliers are
// read and tested before the first element changes, so a refused array
// (NaN, infinity, a shape that would broaden the expression) leaves it as
// it was.
PyObject *imul_ndarray(PyObject *self, PyObject *other)
{
    Ref a = full_array(self);
    if (!a)
        return nullptr;
    // Anything NumPy can turn into an array is accepted; the iterator then supplies its values as
    // float64.
    Ref arr = Ref::steal(PyArray_FROM_O(other));
    if (!arr)
        return nullptr;
    PyArray_Descr *obj = PyArray_DescrFromType(NPY_OBJECT);
    PyArray_Descr *f64 = PyArray_DescrFromType(NPY_DOUBLE);
    Ref hold1 = Ref::steal(reinterpret_cast<PyObject *>(obj));
    Ref hold2 = Ref::steal(reinterpret_cast<PyObject *>(f64));
    // An expression without elements is scaled by nothing, provided the
    // array broadcasts into its shape.
    const IterSpec spec{
        kLoop | NPY_ITER_BUFFERED | NPY_ITER_ZEROSIZE_OK,
        {NPY_ITER_READWRITE | NPY_ITER_NO_BROADCAST, NPY_ITER_READONLY | NPY_ITER_COPY},
        {obj, f64}};
    // Both passes use the same operands and the same spec, so they pair elements and multipliers
    // in the same way.
    std::vector<PyArrayObject *> ops{as_array(a.get()), as_array(arr.get())};
    bool finite = true;
    // The first pass only reads. It returns true even after a bad value, so that a false from
    // iterate keeps meaning a Python error, and the flag carries the finding out.
    if (!iterate(ops, spec, [&](char **data, const npy_intp *strides, npy_intp n) {
            for (npy_intp i = 0; i < n && finite; ++i)
                finite = std::isfinite(*reinterpret_cast<double *>(data[1] + i * strides[1]));
            return true;
        }))
        return nullptr;
    if (!finite)
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Multiplier is Nan or Inf");
    // From here on elements change, one linexpr_scale for each pair.
    bool ok = iterate(ops, spec, [&](char **data, const npy_intp *strides, npy_intp n) {
        for (npy_intp i = 0; i < n; ++i)
            if (expr::linexpr_scale(slot(data[0], strides[0], i),
                                    *reinterpret_cast<double *>(data[1] + i * strides[1])) < 0)
                return false;
        return true;
    });
    return ok ? Py_NewRef(self) : nullptr;
}

PyObject *MLinExpr_imul_full_spmatrix(PyObject *self, PyObject *spmat)
{
    // A full-form expression also needs the unstored zeros as multipliers, so the matrix is
    // expanded here too.
    Ref dense = Ref::steal(toarray(spmat));
    return dense ? imul_ndarray(self, dense.get()) : nullptr;
}

// self *= value for a copy that the caller owns: the compact worker
// directly, else the in-place operator.
PyObject *scaled_in_place(PyObject *target, PyObject *value)
{
    LinState s;
    if (!read_state(target, s))
        return nullptr;
    // A compact target may take the compact worker only while the class-wide switch is on;
    // otherwise __imul__ decides the form.
    if (s.compact()) {
        int keep = keep_compact();
        if (keep < 0)
            return nullptr;
        if (keep)
            return MLinExpr_imul_compact_scalar(target, value);
    }
    return call_method(target, "__imul__", {value});
}

// ---------------------------------------------------------------- multiplication

PyObject *mul_compact_ndarray(PyObject *self, PyObject *other)
{
    // Builds an unscaled compact copy in the broadcast shape and then scales it in place, so self
    // keeps its values throughout.
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    Ref mine = Ref::steal(shape_tuple(s.constants()));
    Ref theirs = Ref::steal(mine ? shape_of(other) : nullptr);
    // The result shape is worked out before anything is built, as it decides whether the product
    // can be compact at all.
    Ref shape = Ref::steal(theirs ? broadcast_shapes({mine.get(), theirs.get()}) : nullptr);
    if (!shape)
        return nullptr;
    int ok = allows_compact(shape.get());
    if (ok < 0)
        return nullptr;
    if (!ok) {
        // A shape that the compact form cannot hold is computed from a temporary full-form
        // expression; self stays compact.
        Ref full = Ref::steal(to_full(self));
        return full ? PyNumber_Multiply(full.get(), other) : nullptr;
    }
    // broadcast_to gives a read-only view with repeated entries. The copy turns it into contiguous
    // memory of its own, which the scaling at the end can write to.
    Ref spread = Ref::steal(numpy_call("broadcast_to", {s.cnst.get(), shape.get()}));
    Ref b = Ref::steal(spread ? PyArray_FromAny(spread.get(), PyArray_DescrFromType(NPY_DOUBLE), 0,
                                                0, NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY, nullptr)
                              : nullptr);
    Ref noparts = Ref::steal(b ? PyList_New(0) : nullptr);
    Ref result = Ref::steal(noparts ? make_compact(nullptr, noparts.get(), b.get()) : nullptr);
    if (!result)
        return nullptr;
    Py_ssize_t n = PyObject_Length(s.parts.get());
    if (n < 0)
        return nullptr;
    const npy_intp m = PyArray_SIZE(as_array(b.get()));
    if (n > 0 && m > 0) {
        Ref A, x;
        if (!merged_part(self, A, x))
            return nullptr;
        Ref sz = Ref::steal(PyObject_GetAttr(other, intern("size")));
        const npy_intp size = sz ? PyLong_AsSsize_t(sz.get()) : -1;
        if (size < 0)
            return nullptr;
        const npy_intp lead = PyArray_SIZE(s.constants());
        Ref newA;
        // Here each row of the matrix already belongs to one element of the result, so a plain
        // copy is enough. It is a true copy because its values are scaled below.
        if (size == 1 || size == lead) {
            Ref kw = Ref::steal(Py_BuildValue("{sO}", "copy", Py_True));
            newA = Ref::steal(kw ? sparse_call("csr_matrix", {A.get()}, kw.get()) : nullptr);
        } else {
            if (asserting() && !(lead == 1 && size > 1))
                return assertion_failed();
            // The remaining case is one element times an array of several. Constants of shape (1,)
            // and an array of shape (3,) give m = 3, and the single row is repeated three times.
            newA = Ref::steal(repeat_row(A.get(), m));
        }
        Ref xa = newA ? held_array(x.get(), kMVarKind) : Ref();
        Ref newx = Ref::steal(xa ? mvar_copy_of(as_array(xa.get())) : nullptr);
        if (!newx || add_part(result.get(), newA.get(), newx.get()) < 0)
            return nullptr;
    }
    // The worker returns another reference to result. It only serves as the success signal, and
    // the original handle is what the method gives back.
    Ref scaled = Ref::steal(imul_compact_ndarray(result.get(), other));
    return scaled ? result.release() : nullptr;
}

// Arrays are tested first, then linear operands, whose product is quadratic and is left to a
// worker called by name, and numbers last.
PyObject *MLinExpr_mul(PyObject *self, PyObject *other)
{
    int path = compact_path(self);
    if (path < 0)
        return nullptr;
    PyObject *cls = mlinexpr_class();
    if (!cls)
        return nullptr;
    Ref operand;
    int array = array_operand(other, operand);
    if (array < 0)
        return nullptr;
    if (array)
        return path ? mul_compact_ndarray(self, operand.get())
                    : call_method(self, "_mul_ndarray_numpy", {operand.get()});
    int m = is_mlinexpr(other);
    if (m < 0)
        return nullptr;
    if (is_mvar(other) || is_var(other) || expr::is_linexpr(other) || m) {
        // A single variable or expression is wrapped first, since the product worker is given
        // matrix operands. For an MVar or MLinExpr, operand is what array_operand has left in it.
        if (is_var(other))
            operand = Ref::steal(call_class_method("MVar", "fromlist", {other}));
        else if (expr::is_linexpr(other))
            operand = Ref::steal(call_method(cls, "_from_linexpr", {other}));
        if (!operand)
            return nullptr;
        // In the compact path the product works on an expanded temporary; in the full path
        // compact_path has already converted self.
        Ref left = path ? Ref::steal(to_full(self)) : Ref::borrow(self);
        return left ? call_method(left.get(), "_mul_full_mlinexpr_mvar", {operand.get()}) : nullptr;
    }
    if (is_number(other)) {
        Ref f = Ref::steal(float_object(other));
        // Scaling happens on a copy, so the operator leaves self alone and can still use the
        // in-place workers.
        Ref result = Ref::steal(f ? copy_expr(self) : nullptr);
        Ref scaled = Ref::steal(result ? scaled_in_place(result.get(), f.get()) : nullptr);
        return scaled.release();
    }
    return not_implemented();
}

// Multiplication by element gives the same values in either order, so the accepted operands go to
// the normal operator with self on the left.
PyObject *MLinExpr_rmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int m = is_mlinexpr(other);
    if (m < 0)
        return nullptr;
    bool take =
        m || is_var(other) || expr::is_linexpr(other) || is_mvar(other) || PyArray_Check(other);
    // The sparse test can fail with an exception, so it is made only after the simple type tests
    // have said no.
    if (!take) {
        int sp = is_sparse(other);
        if (sp < 0)
            return nullptr;
        take = sp || is_number(other);
    }
    return take ? MLinExpr_mul(self, other) : not_implemented();
}

// ---------------------------------------------------------------- division

// The reciprocal of a divisor, or NotImplemented (new reference).
PyObject *reciprocal(PyObject *other)
{
    // Division is carried out as multiplication by the reciprocal: e / 4 becomes e * 0.25.
    Ref one = Ref::steal(PyFloat_FromDouble(1.0));
    if (!one)
        return nullptr;
    Ref arr;
    int array = array_operand(other, arr);
    // A zero in the array gives an infinite reciprocal by NumPy's rules instead of an exception;
    // the compact multiplication then refuses it as non-finite.
    if (array)
        return array < 0 ? nullptr : PyNumber_TrueDivide(one.get(), arr.get());
    if (is_number(other)) {
        Ref f = Ref::steal(float_object(other));
        // Both sides are Python floats, so dividing by zero raises ZeroDivisionError here and no
        // multiplication is tried.
        return f ? PyNumber_TrueDivide(one.get(), f.get()) : nullptr;
    }
    return not_implemented();
}

PyObject *MLinExpr_truediv(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    Ref r = Ref::steal(reciprocal(other));
    // One return serves both cases: nullptr with its exception, or NotImplemented, which lets
    // Python try the other operand.
    if (!r || r.get() == Py_NotImplemented)
        return r.release();
    return PyNumber_Multiply(self, r.get());
}

PyObject *MLinExpr_itruediv(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    Ref r = Ref::steal(reciprocal(other));
    if (!r || r.get() == Py_NotImplemented)
        return r.release();
    // The in-place multiplication decides which object comes back, and its answer is passed on
    // unchanged.
    return PyNumber_InPlaceMultiply(self, r.get());
}

// ---------------------------------------------------------------- linear and quadratic parts

PyObject *MLinExpr_split_lin_quad(PyObject *mixarr)
{
    // Splits a mixed array in two. The new array returned receives the linear parts, while mixarr
    // itself is altered so that each slot ends up with a QuadExpr.
    if (!numpy_ready())
        return nullptr;
    if (!PyArray_Check(mixarr)) {
        PyErr_SetString(PyExc_TypeError, "expected a numpy.ndarray");
        return nullptr;
    }
    PyArrayObject *mix = as_array(mixarr);
    Ref learr = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(mix), PyArray_DIMS(mix), NPY_OBJECT));
    if (!learr)
        return nullptr;
    PyObject *quadexpr = reinterpret_cast<PyObject *>(expr::quadexpr_type());
    // No element types are requested, so the callback works on the slots of both arrays. Empty
    // input is refused, as NPY_ITER_ZEROSIZE_OK is not given.
    bool ok =
        iterate({mix, as_array(learr.get())},
                IterSpec{kLoop | NPY_ITER_BUFFERED, {NPY_ITER_READWRITE, NPY_ITER_READWRITE}, {}},
                [&](char **data, const npy_intp *strides, npy_intp n) {
                    for (npy_intp i = 0; i < n; ++i) {
                        PyObject *&m = slot(data[0], strides[0], i);
                        PyObject *&l = slot(data[1], strides[1], i);
                        // An object slot may be null, which NumPy treats as None; mapping it keeps
                        // the type tests below from seeing a null pointer.
                        PyObject *e = m ? m : Py_None;
                        if (expr::is_quadexpr(e)) {
                            // The expression is normalised before its linear part is taken out, so
                            // the detached part comes from the normalised state.
                            if (expr::normalize(e) < 0)
                                return false;
                            PyObject *lin = expr::quadexpr_detach_linear(e);
                            if (!lin)
                                return false;
                            // The detached expression is a new reference that the slot takes over;
                            // the quadratic object stays in mixarr without it.
                            Py_XSETREF(l, lin);
                        } else {
                            if (!expr::linexpr_element(e) || expr::normalize(e) < 0)
                                return false;
                            // A linear element has no quadratic part, so an empty QuadExpr takes
                            // its place in mixarr. It is made before either slot changes, so a
                            // failure leaves this pair alone.
                            PyObject *q = PyObject_CallNoArgs(quadexpr);
                            if (!q)
                                return false;
                            // The order matters: e is borrowed from the slot m, so the linear
                            // array must take its reference before m is overwritten, or e could be
                            // freed in between.
                            Py_XSETREF(l, Py_NewRef(e));
                            Py_XSETREF(m, q);
                        }
                    }
                    return true;
                });
    return ok ? learr.release() : nullptr;
}

// ---------------------------------------------------------------- members

PyObject *MLinExpr_add_compact_mlinexpr_compact(PyObject *self, PyObject *other)
{
    // These members give access to single workers without the dispatch of the operators, so the
    // caller must supply operands in the form that the worker expects.
    return add_compact_mlinexpr_compact(self, other);
}
PyObject *MLinExpr_add_full_mlinexpr(PyObject *self, PyObject *other)
{
    return add_full_mlinexpr(self, other);
}
PyObject *MLinExpr_add_full_ndarray(PyObject *self, PyObject *other)
{
    return add_full_ndarray(self, other);
}
PyObject *MLinExpr_iadd_compact_mlinexpr_compact(PyObject *self, PyObject *other)
{
    return iadd_compact_mlinexpr_compact(self, other);
}
PyObject *MLinExpr_iadd_compact_mlinexpr(PyObject *self, PyObject *other)
{
    return iadd_compact_mlinexpr(self, other);
}
PyObject *MLinExpr_iadd_full_ndarray(PyObject *self, PyObject *other)
{
    return iadd_full_ndarray(self, other);
}
PyObject *MLinExpr_iadd_full_mlinexpr(PyObject *self, PyObject *other)
{
    return iadd_full_mlinexpr(self, other);
}
PyObject *MLinExpr_imul_compact_ndarray(PyObject *self, PyObject *arr)
{
    return imul_compact_ndarray(self, arr);
}
PyObject *MLinExpr_imul_ndarray(PyObject *self, PyObject *other)
{
    return imul_ndarray(self, other);
}
PyObject *MLinExpr_mul_compact_ndarray(PyObject *self, PyObject *other)
{
    return mul_compact_ndarray(self, other);
}

// Stands for the parameter names of the two-operand members in the table below and is undefined
// again after it.
#define SO {"self", "other"}
}   // namespace

// The operators with a right-hand operand are registered through sequences_refused, except __ne__;
// its third argument marks the reflected ones. Workers under their own names are registered
// directly, and _split_lin_quad is static, as it takes an array and no expression.
void mlinexpr_arith_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kMethod,
             {"__add__", Forward<sequences_refused<MLinExpr_add, kOpAdd>>, SO}},
            {MemberKind::kMethod,
             {"_add_compact_mlinexpr_compact", Forward<MLinExpr_add_compact_mlinexpr_compact>, SO}},
            {MemberKind::kMethod, {"_add_full_mlinexpr", Forward<MLinExpr_add_full_mlinexpr>, SO}},
            {MemberKind::kMethod, {"_add_full_ndarray", Forward<MLinExpr_add_full_ndarray>, SO}},
            {MemberKind::kMethod,
             {"__radd__", Forward<sequences_refused<MLinExpr_radd, kOpAdd, true>>, SO}},
            {MemberKind::kMethod,
             {"__iadd__", Forward<sequences_refused<MLinExpr_iadd, kOpIadd>>, SO}},
            {MemberKind::kMethod,
             {"_iadd_compact_mlinexpr_compact", Forward<MLinExpr_iadd_compact_mlinexpr_compact>,
              SO}},
            {MemberKind::kMethod,
             {"_iadd_compact_mlinexpr", Forward<MLinExpr_iadd_compact_mlinexpr>, SO}},
            {MemberKind::kMethod, {"_iadd_full_ndarray", Forward<MLinExpr_iadd_full_ndarray>, SO}},
            {MemberKind::kMethod,
             {"_iadd_full_mlinexpr", Forward<MLinExpr_iadd_full_mlinexpr>, SO}},
            {MemberKind::kMethod,
             {"__sub__", Forward<sequences_refused<MLinExpr_sub, kOpSub>>, SO}},
            {MemberKind::kMethod,
             {"__rsub__", Forward<sequences_refused<rsubtract, kOpSub, true>>, SO}},
            {MemberKind::kMethod, {"__isub__", Forward<sequences_refused<isubtract, kOpIsub>>, SO}},
            {MemberKind::kMethod,
             {"__itruediv__", Forward<sequences_refused<MLinExpr_itruediv, kOpIdiv>>, SO}},
            {MemberKind::kMethod,
             {"__truediv__", Forward<sequences_refused<MLinExpr_truediv, kOpDiv>>, SO}},
            {MemberKind::kMethod,
             {"_imul_compact_scalar", Forward<MLinExpr_imul_compact_scalar>, {"self", "value"}}},
            {MemberKind::kMethod,
             {"_imul_compact_ndarray", Forward<MLinExpr_imul_compact_ndarray>, {"self", "arr"}}},
            {MemberKind::kMethod,
             {"_imul_compact_spmatrix",
              Forward<MLinExpr_imul_compact_spmatrix>,
              {"self", "spmat"}}},
            {MemberKind::kMethod,
             {"_imul_full_spmatrix", Forward<MLinExpr_imul_full_spmatrix>, {"self", "spmat"}}},
            {MemberKind::kMethod, {"_imul_ndarray", Forward<MLinExpr_imul_ndarray>, SO}},
            {MemberKind::kMethod,
             {"__mul__", Forward<sequences_refused<MLinExpr_mul, kOpMul>>, SO}},
            {MemberKind::kMethod,
             {"_mul_compact_ndarray", Forward<MLinExpr_mul_compact_ndarray>, SO}},
            {MemberKind::kMethod,
             {"__rmul__", Forward<sequences_refused<MLinExpr_rmul, kOpMul, true>>, SO}},
            {MemberKind::kStatic,
             {"_split_lin_quad", Forward<MLinExpr_split_lin_quad>, {"mixarr"}}},
            {MemberKind::kMethod, {"__pos__", Forward<MLinExpr_pos>, {"self"}}},
            {MemberKind::kMethod, {"__neg__", Forward<negate>, {"self"}}},
            {MemberKind::kMethod,
             {"__le__", Forward<sequences_refused<less_equal, kOpLe>>, {"self", "rhs"}}},
            {MemberKind::kMethod,
             {"__ge__", Forward<sequences_refused<greater_equal, kOpGe>>, {"self", "rhs"}}},
            {MemberKind::kMethod,
             {"__eq__", Forward<sequences_refused<equal_to, kOpEq>>, {"self", "rhs"}}},
            {MemberKind::kMethod, {"__ne__", Forward<not_equal>, {"self", "rhs"}}},
        });
}
#undef SO

}   // namespace halvexpy::matrix
