// mlinexpr_access.cpp: reading and writing an MLinExpr as a whole and by
// element: printed form, element access and assignment, sums, clearing,
// copies, constants, flattening, normalisation and values.
//
// Element access follows NumPy: a selection that NumPy gives as a view on
// the element array shares its LinExpr objects with the expression, so that
// in-place work on the result (+=, clear, assignment) reaches the expression;
// a selection NumPy gives as a new array is copied.  Assignment changes the
// selected LinExpr objects themselves, never the slots of the array.
#include "matrix/mlinexpr.h"

#include "binding/calls.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "expr/expr_api.h"

namespace halvexpy::matrix {

namespace {

// ---------------------------------------------------------------- loops

constexpr npy_uint32 kLoop = NPY_ITER_REFS_OK | NPY_ITER_EXTERNAL_LOOP;

// Calls fn(linexpr) on every element of `arr` through NumPy's iterator with
// the given flags (an element array without elements is refused unless they
// hold NPY_ITER_ZEROSIZE_OK).
template <class F> bool walk(PyArrayObject *arr, npy_uint32 flags, F &&fn)
{
    // The empty braces request no element type, so the callback gets the array's own object slots.
    // A callback answering false ends the walk at once; the elements before it have been visited
    // already, and the caller turns the false into its own error return.
    return iterate({arr}, IterSpec{flags, {NPY_ITER_READWRITE}, {}},
                   [&](char **data, const npy_intp *strides, npy_intp n) {
                       // NPY_ITER_EXTERNAL_LOOP makes NumPy hand over runs of n elements lying
                       // strides[0] bytes apart, so the callback has to step through the run
                       // itself.
                       for (npy_intp i = 0; i < n; ++i)
                           if (!fn(slot(data[0], strides[0], i)))
                               return false;
                       // True asks for the next run; an early false is reserved for failures.
                       return true;
                   });
}

// The array whose memory `a` uses (its last base), or `a` itself.
PyObject *memory_owner(PyObject *a)
{
    // Views can hang on one another, so the walk goes down to the end of the chain rather than one
    // step. It also ends at a base that is not an array, such as a buffer, because only arrays
    // have a base to read. Two arrays then share memory in the sense used by MLinExpr_getitem when
    // both walks end at the same object.
    while (PyArray_Check(a) && PyArray_BASE(as_array(a)))
        a = PyArray_BASE(as_array(a));
    // The result is borrowed: it lives as long as the array that was passed in.
    return a;
}

// A 0-D object array holding `item` (borrowed).
PyObject *zero_dim_array(PyObject *item)
{
    // Zero dimensions still mean one element, hence one slot to fill below.
    PyObject *arr = PyArray_SimpleNew(0, nullptr, NPY_OBJECT);
    // The fresh slot may hold null or None, which Py_XSETREF both handles. The slot gets a
    // reference of its own, so the caller keeps the one it has.
    if (arr)
        Py_XSETREF(*static_cast<PyObject **>(PyArray_DATA(as_array(arr))), Py_NewRef(item));
    return arr;
}

// learr[key] as an array: a single element becomes a 0-D array of it.
PyObject *selection(PyObject *learr, PyObject *key)
{
    // With a 1-D array, a key such as 1 gives the bare LinExpr, while 1:2 gives an array of one
    // element; the branches below bring both to an array that the iterator can walk.
    Ref sel = Ref::steal(PyObject_GetItem(learr, key));
    if (!sel)
        return nullptr;
    if (PyArray_Check(sel.get()))
        return sel.release();
    // The 0-D array holds the same LinExpr object as learr, not a copy, so that a later assignment
    // through it still reaches the expression.
    if (expr::is_linexpr(sel.get()))
        return zero_dim_array(sel.get());
    return PyArray_FROMANY(sel.get(), NPY_OBJECT, 0, 0, 0);
}

// ---------------------------------------------------------------- printed form

PyObject *MLinExpr_repr(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    const char *marker = "";
    // A full-form expression is printed from its own array; only the compact case below swaps in
    // another object.
    Ref printed = Ref::borrow(self);
    if (s.compact()) {
        // The number of parts is read from the compact state for the marker, before printing moves
        // on to the full form.
        Py_ssize_t n = PyObject_Length(s.parts.get());
        if (n < 0)
            return nullptr;
        marker = compact_marker(n);
        // to_full makes a separate full-form expression, whereas convert_to_full changes self, so
        // printing leaves a compact expression compact.
        printed = Ref::steal(to_full(self));
        if (!printed)
            return nullptr;
    }
    Ref arr = Ref::steal(state_field(printed.get(), "_learr"));
    Ref shape = Ref::steal(arr ? shape_of(arr.get()) : nullptr);
    if (!shape)
        return nullptr;
    Ref text = Ref::steal(elements_repr(arr.get()));
    if (!text)
        return nullptr;
    // PyUnicode_FindChar answers -1 for a character that does not occur and -2 for an error, so
    // only -2 ends the method here.
    Py_ssize_t cut = PyUnicode_FindChar(text.get(), ',', 0, PyUnicode_GET_LENGTH(text.get()), -1);
    if (cut == -2)
        return nullptr;
    Ref head = Ref::steal(PyUnicode_Substring(text.get(), 0, cut < 0 ? 0 : cut));
    Ref shape_text = Ref::steal(PyObject_Str(shape.get()));
    if (!head || !shape_text)
        return nullptr;
    // The marker is an empty string for the full form, so that form prints its shape alone between
    // the angle brackets.
    return PyUnicode_FromFormat("<MLinExpr %U%s>\n%U)", shape_text.get(), marker, head.get());
}

// ---------------------------------------------------------------- element access

const char *const kItemDoc =
    "ROUTINE:\n"
    "  item()\n\n"
    "PURPOSE:\n"
    "  Return the sole element of a size-1 MLinExpr as a LinExpr.\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "EXAMPLE:\n"
    "  expr = A @ x\n"
    "  le = expr[0].item()\n\n"
    "NOTES:\n"
    "  The LinExpr is a copy: changing it leaves the MLinExpr as it is.\n"
    "  Indexing one element (expr[0]) gives a 0-D MLinExpr around that element\n"
    "  instead.  An MLinExpr of any other size raises a ValueError.";

// The size test is left to ndarray.item(), which raises the ValueError for an array that does not
// hold exactly one element. A compact expression is expanded into a temporary and asked again; as
// the temporary is in full form, that second call ends in the lines below.
PyObject *MLinExpr_item(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (s.compact()) {
        Ref full = Ref::steal(to_full(self));
        return full ? PyObject_CallMethodNoArgs(full.get(), intern("item")) : nullptr;
    }
    // For an object array, item() hands out the stored object itself, which is why the result is
    // copied before it leaves.
    Ref only = Ref::steal(PyObject_CallMethodNoArgs(s.learr.get(), intern("item")));
    return only ? expr::linexpr_copy(only.get()) : nullptr;
}

// Self is turned into the full form in place, not through a temporary: a selection can share
// elements with the expression only if the expression itself holds LinExpr objects from now on.
PyObject *MLinExpr_getitem(PyObject *self, PyObject *obj)
{
    if (convert_to_full(self) < 0)
        return nullptr;
    Ref learr = full_array(self);
    if (!learr)
        return nullptr;
    Ref sel = Ref::steal(PyObject_GetItem(learr.get(), obj));
    if (!sel)
        return nullptr;
    // A fully indexed element, such as m[0] of a 1-D expression, comes back bare. Wrapped in a 0-D
    // array it is still the same object, so m[0] can be changed in place and m follows.
    if (expr::is_linexpr(sel.get())) {
        Ref arr = Ref::steal(zero_dim_array(sel.get()));
        return arr ? make_full(nullptr, arr.get()) : nullptr;
    }
    Ref wrapper = Ref::steal(make_full(nullptr, sel.get()));
    if (!wrapper)
        return nullptr;
    // A view shares the expression's memory; what NumPy made anew (advanced
    // indexing, mixed with slices or not) is made independent of it.
    if (PyArray_Check(sel.get()) && memory_owner(sel.get()) == memory_owner(learr.get()))
        return wrapper.release();
    // Advanced indexing makes a new array, but its slots still point to the expression's LinExpr
    // objects. Without this copy, r = m[[0, 2]] followed by r += 1 would change m as well.
    return copy_expr(wrapper.get());
}

// ---------------------------------------------------------------- element assignment

int setitem_linexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    // The worker can also be called directly as _setitem_linexpr, past the tests in assign, so it
    // checks the type of the value itself.
    if (!expr::is_linexpr(value)) {
        PyErr_Format(PyExc_TypeError, "expected LinExpr, got %.200s", Py_TYPE(value)->tp_name);
        return -1;
    }
    Ref learr = full_array(self);
    Ref sel = Ref::steal(learr ? selection(learr.get(), obj) : nullptr);
    if (!sel)
        return -1;
    // Each selected element takes over the contents of value and stays an object of its own, so
    // m[:] = e does not leave all slots pointing to e. NPY_ITER_ZEROSIZE_OK is missing from the
    // flags, so a selection without elements is refused.
    bool ok = walk(as_array(sel.get()), kLoop | NPY_ITER_BUFFERED,
                   [&](PyObject *e) { return expr::linexpr_assign(e, value) == 0; });
    return ok ? 0 : -1;
}

// Every target of `targets` takes the terms and constant of the matching
// source (broadcast over the targets); sources are flattened first.
int transfer(PyArrayObject *targets, PyArrayObject *sources)
{
    PyArray_Descr *obj = PyArray_DescrFromType(NPY_OBJECT);
    // PyArray_DescrFromType gives one new reference, which hold releases at the end; obj itself is
    // then used for both operands.
    Ref hold = Ref::steal(reinterpret_cast<PyObject *>(obj));
    // Only the source may be stretched. A source of shape (3,) fills both rows of a (2, 3) target,
    // but a (2, 3) source for a (3,) target is refused by NumPy, as a written operand may not be
    // stretched without NPY_ITER_REDUCE_OK.
    bool ok = iterate({targets, sources},
                      IterSpec{kLoop | NPY_ITER_BUFFERED,
                               {NPY_ITER_READWRITE, NPY_ITER_READONLY | NPY_ITER_COPY},
                               {obj, obj}},
                      [&](char **data, const npy_intp *strides, npy_intp n) {
                          for (npy_intp i = 0; i < n; ++i) {
                              PyObject *t = slot(data[0], strides[0], i);
                              PyObject *s = slot(data[1], strides[1], i);
                              // The element test comes first because flatten and linexpr_assign
                              // expect a LinExpr, and a failure here leaves this target unchanged.
                              if (!expr::linexpr_element(s) || expr::flatten(s) < 0 ||
                                  expr::linexpr_assign(t, s) < 0)
                                  return false;
                          }
                          return true;
                      });
    return ok ? 0 : -1;
}

// Both self and value have to be in full form on entry; assign sees to that for ordinary item
// assignment. The work is a selection, an overlap test with a copy if needed, and then transfer.
int setitem_mlinexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    Ref learr = full_array(self);
    Ref sel = Ref::steal(learr ? selection(learr.get(), obj) : nullptr);
    Ref source = full_array(value);
    if (!sel || !source)
        return -1;
    // Python runs m[k] += v as a read of m[k], an in-place addition and an assignment back to
    // m[k], so the source often consists of the very elements being assigned. If _all_refs_match
    // says so, the copy is skipped.
    Ref match = Ref::steal(call_global("_all_refs_match", {sel.get(), source.get()}));
    int same = match ? PyObject_IsTrue(match.get()) : -1;
    if (same < 0)
        return -1;
    if (!same) {
        // Source and target may overlap: the copy keeps every source
        // element as it was before the first target changed.
        Ref copy = Ref::steal(copy_expr(value));
        // The array is held by its own handle, so it outlives the copied expression that goes out
        // of scope here.
        source = copy ? full_array(copy.get()) : Ref();
        if (!source)
            return -1;
    }
    sel = Ref::steal(selection(learr.get(), obj));
    return sel ? transfer(as_array(sel.get()), as_array(source.get())) : -1;
}

// The key with a trailing Ellipsis, so that indexing always gives an array.
PyObject *with_ellipsis(PyObject *obj)
{
    // The key (1, 2) becomes (1, 2, ...), and the key 0 becomes (0, ...) below. NumPy answers such
    // a key with a 0-D array where the plain key would give the bare element.
    if (PyTuple_CheckExact(obj)) {
        Ref tail = Ref::steal(PyTuple_Pack(1, Py_Ellipsis));
        return tail ? PySequence_Concat(obj, tail.get()) : nullptr;
    }
    return PyTuple_Pack(2, obj, Py_Ellipsis);
}

// The value is added into a fresh all-zero expression of the selection's
// shape first, and the selected elements change only once that succeeded:
// a value that does not fit leaves them as they were.
int setitem_iaddable(PyObject *self, PyObject *obj, PyObject *value)
{
    Ref learr = full_array(self);
    Ref key = Ref::steal(learr ? with_ellipsis(obj) : nullptr);
    // Whether this array is a view or, for an advanced key, a new array, its slots hold the
    // expression's own LinExpr objects, so transfer reaches the expression in both cases.
    Ref sel = Ref::steal(key ? PyObject_GetItem(learr.get(), key.get()) : nullptr);
    if (!sel)
        return -1;
    Ref shape = Ref::steal(shape_of(sel.get()));
    Ref fresh = Ref::steal(shape ? zeros_full(nullptr, shape.get()) : nullptr);
    if (!fresh)
        return -1;
    // The in-place operator brings its whole type dispatch and its shape check to the assignment.
    // The fresh expression cannot be widened, so a (2, 3) value for a (3,) selection fails here,
    // before a target is touched.
    Ref sum = Ref::steal(PyNumber_InPlaceAdd(fresh.get(), value));
    if (!sum)
        return -1;
    // An in-place operator may answer with another object. Adding a QuadExpr does so: __iadd__
    // declines, Python falls back to __add__, and the sum is quadratic. The fresh expression then
    // does not hold the value.
    if (sum.get() != fresh.get()) {
        PyErr_Format(PyExc_ValueError, "Cannot assign %.200s to MLinExpr", Py_TYPE(value)->tp_name);
        return -1;
    }
    Ref source = full_array(fresh.get());
    return source ? transfer(as_array(sel.get()), as_array(source.get())) : -1;
}

// A LinExpr or Var goes to all selected elements alike, an MLinExpr is matched element by element,
// and MVars, arrays and numbers go through an addition to zero. What is left is tried as a
// sequence of numbers, such as [1, 2, 3]. Self is converted first because the workers need the
// element array.
int assign(PyObject *self, PyObject *obj, PyObject *value)
{
    if (convert_to_full(self) < 0)
        return -1;
    if (expr::is_linexpr(value))
        return setitem_linexpr(self, obj, value);
    if (is_var(value)) {
        // A variable is assigned as the expression 1.0 * var + 0.0.
        const double one = 1.0;
        Ref le = Ref::steal(expr::new_linexpr(0.0, 1, &one, &value));
        return le ? setitem_linexpr(self, obj, le.get()) : -1;
    }
    if (is_mvar(value) || PyArray_Check(value))
        return setitem_iaddable(self, obj, value);
    int m = is_mlinexpr(value);
    if (m < 0)
        return -1;
    if (m) {
        Ref v = Ref::borrow(value);
        LinState s;
        if (!read_state(value, s))
            return -1;
        // The conversion is done on a copy, so an expression on the right side keeps its compact
        // form.
        if (s.compact()) {
            v = Ref::steal(copy_expr(value));
            if (!v || convert_to_full(v.get()) < 0)
                return -1;
        }
        return setitem_mlinexpr(self, obj, v.get());
    }
    if (is_number(value))
        return setitem_iaddable(self, obj, value);
    // PyArray_FromAny takes over the descriptor reference, so there is none to release here.
    Ref arr = Ref::steal(PyArray_FromAny(value, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr) {
        // NumPy's conversion error is replaced by one that names the type of the value.
        PyErr_Clear();
        Ref type_text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(value))));
        if (type_text)
            PyErr_Format(PyExc_ValueError, "Cannot assign %U to MLinExpr", type_text.get());
        return -1;
    }
    return setitem_iaddable(self, obj, arr.get());
}

// The workers report by int, -1 with an exception set; the members turn that into nullptr or None.
PyObject *MLinExpr_setitem(PyObject *self, PyObject *obj, PyObject *value)
{
    return assign(self, obj, value) < 0 ? nullptr : none();
}

// This member and the two after it go straight to a worker, without the conversion in assign, so
// self must already be in full form.
PyObject *MLinExpr_setitem_linexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    return setitem_linexpr(self, obj, value) < 0 ? nullptr : none();
}

PyObject *MLinExpr_setitem_mlinexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    return setitem_mlinexpr(self, obj, value) < 0 ? nullptr : none();
}

PyObject *MLinExpr_setitem_iaddable(PyObject *self, PyObject *obj, PyObject *value)
{
    return setitem_iaddable(self, obj, value) < 0 ? nullptr : none();
}

// ---------------------------------------------------------------- clear, copy, constants

const char *const kClearDoc = "ROUTINE:\n"
                              "  clear()\n\n"
                              "PURPOSE:\n"
                              "  Reset this expression to all-zero.\n\n"
                              "ARGUMENTS:\n"
                              "  None.\n\n"
                              "EXAMPLE:\n"
                              "  expr = 2 * model.addMVar(3) + 1\n"
                              "  expr.clear()  # All three entries are reset to constant 0.0";

// The terms go by giving the expression a new empty list of parts; the old list object is not
// emptied. The constants are zeroed within their array, which keeps the shape, as in this form
// _const is what carries it.
PyObject *MLinExpr_clear_compact(PyObject *self)
{
    Ref parts = Ref::steal(PyList_New(0));
    Ref c = Ref::steal(parts ? state_field(self, "_const") : nullptr);
    if (!c || set_state_field(self, "_matmulparts", parts.get()) < 0)
        return nullptr;
    Ref zero = Ref::steal(PyFloat_FromDouble(0.0));
    Ref r =
        Ref::steal(zero ? PyObject_CallMethodOneArg(c.get(), intern("fill"), zero.get()) : nullptr);
    return r ? none() : nullptr;
}

// An expression without elements is cleared by doing nothing, as its
// constants read back as an empty array: the two agree on the empty case.
PyObject *MLinExpr_clear_full(PyObject *self)
{
    Ref learr = full_array(self);
    if (!learr)
        return nullptr;
    bool ok = walk(as_array(learr.get()), kLoop | NPY_ITER_ZEROSIZE_OK,
                   [](PyObject *e) { return expr::linexpr_clear(e) == 0; });
    return ok ? none() : nullptr;
}

// Clearing keeps the form: a compact expression is not expanded just to be emptied.
PyObject *MLinExpr_clear(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    return s.compact() ? MLinExpr_clear_compact(self) : MLinExpr_clear_full(self);
}

const char *const kGetConstantDoc =
    "ROUTINE:\n"
    "  getConstant()\n\n"
    "PURPOSE:\n"
    "  Return the constant term from this matrix linear expression.\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "RETURN VALUE:\n"
    "  Constant for expression.\n\n"
    "EXAMPLE:\n"
    "  expr = A @ x + b\n"
    "  print(expr.getConstant())  # Prints b";

// A new float64 array of the element array's shape holding fn(element)
// (row-major).
template <class F> PyObject *per_element_values(PyArrayObject *arr, F &&fn)
{
    Ref out = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_DOUBLE));
    if (!out)
        return nullptr;
    // The result is C-contiguous and the elements arrive in row-major order, so one running
    // pointer is enough. For shape (2, 3), element [1, 0] is the fourth visited and lands in p[3].
    double *p = static_cast<double *>(PyArray_DATA(as_array(out.get())));
    // A failing element drops the half-filled array with its handle; the caller gets only the
    // exception.
    if (!for_each_element(arr, [&](PyObject *e) { return fn(e, *p++); }))
        return nullptr;
    return out.release();
}

PyObject *MLinExpr_getConstant(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    // The caller receives a copy, so writing to the result cannot change the constants of the
    // expression.
    if (s.compact())
        return PyArray_NewCopy(s.constants(), NPY_CORDER);
    // An expression without elements has an empty array of constants.
    return per_element_values(
        s.arr(), [](PyObject *e, double &out) { return expr::linexpr_constant(e, out) == 0; });
}

const char *const kCopyDoc = "ROUTINE:\n"
                             "  copy()\n\n"
                             "PURPOSE:\n"
                             "  Create a copy of this expression.\n\n"
                             "ARGUMENTS:\n"
                             "  None.\n\n"
                             "EXAMPLE:\n"
                             "  orig = 2 * model.addMVar(3) + 1.0\n"
                             "  copy = orig.copy()\n"
                             "  copy += 2.0  # Leaves 'orig' untouched";

// The copy ends up with at most one pair, however many parts self has, because merged_part
// supplies them as a single matrix and variable.
PyObject *MLinExpr_copy_compact(PyObject *self)
{
    Ref parts = Ref::steal(state_field(self, "_matmulparts"));
    Ref c = Ref::steal(parts ? state_field(self, "_const") : nullptr);
    if (!c)
        return nullptr;
    Py_ssize_t n = PyObject_Length(parts.get());
    if (n < 0)
        return nullptr;
    Ref newparts = Ref::steal(PyList_New(0));
    if (!newparts)
        return nullptr;
    // Without parts the expression is constant, and the empty list is used as it is.
    if (n > 0) {
        Ref a, x;
        if (!merged_part(self, a, x))
            return nullptr;
        // Matrix, variable and constants are each copied through their own copy method, so
        // in-place work on the new expression does not write into the arrays of this one.
        Ref a2 = Ref::steal(PyObject_CallMethodNoArgs(a.get(), intern("copy")));
        Ref x2 = Ref::steal(a2 ? PyObject_CallMethodNoArgs(x.get(), intern("copy")) : nullptr);
        Ref pair2 = Ref::steal(x2 ? PyTuple_Pack(2, a2.get(), x2.get()) : nullptr);
        if (!pair2 || PyList_Append(newparts.get(), pair2.get()) < 0)
            return nullptr;
    }
    Ref b = Ref::steal(PyObject_CallMethodNoArgs(c.get(), intern("copy")));
    return b ? make_compact(nullptr, newparts.get(), b.get()) : nullptr;
}

// Self is converted too, not only the copy: copying a compact expression by this path leaves it in
// full form.
PyObject *MLinExpr_copy_full(PyObject *self)
{
    if (convert_to_full(self) < 0)
        return nullptr;
    Ref learr = full_array(self);
    if (!learr)
        return nullptr;
    // A new array alone would still share its elements, so linexpr_copy is applied to each of
    // them.
    Ref out = Ref::steal(mapped_array(as_array(learr.get()), expr::linexpr_copy));
    return out ? make_full(nullptr, out.get()) : nullptr;
}

PyObject *MLinExpr_copy(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (s.compact()) {
        // The switch is read as an attribute and compared with 1 by Python's ==, so True counts as
        // 1 as well. For any unequal value a compact expression is copied in full form.
        Ref keep = Ref::steal(PyObject_GetAttr(self, intern("_keep_compact")));
        Ref one = Ref::steal(PyLong_FromLong(1));
        int k = keep && one ? PyObject_RichCompareBool(keep.get(), one.get(), Py_EQ) : -1;
        if (k < 0)
            return nullptr;
        if (k)
            return MLinExpr_copy_compact(self);
    }
    return MLinExpr_copy_full(self);
}

// ---------------------------------------------------------------- flattening and values

// Fn on every element of a full-form expression, walked with `Flags`; a
// compact expression holds no LinExpr to visit.
template <int (*Fn)(PyObject *), npy_uint32 Flags> PyObject *each_element(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (s.compact())
        return none();
    // The element test runs before Fn, so a slot that holds something else ends the walk with an
    // error.
    bool ok =
        walk(s.arr(), Flags, [](PyObject *e) { return expr::linexpr_element(e) && Fn(e) == 0; });
    return ok ? none() : nullptr;
}

// Flattening an expression without elements succeeds and does nothing.
constexpr auto MLinExpr_flatten = each_element<expr::flatten, kLoop | NPY_ITER_ZEROSIZE_OK>;
// NPY_ITER_ZEROSIZE_OK is absent here, so normalising a full-form expression without elements is
// refused, unlike flattening.
constexpr auto MLinExpr_normalize = each_element<expr::normalize, kLoop | NPY_ITER_BUFFERED>;

const char *const kSumDoc =
    "ROUTINE:\n"
    "  sum(axis=None)\n\n"
    "PURPOSE:\n"
    "  Sum the elements of the matrix linear expression along the given axis.\n\n"
    "ARGUMENTS:\n"
    "  axis (None, int, or tuple of ints, optional): The axis or axes along\n"
    "    which to sum; None sums over all axes.\n\n"
    "RETURN VALUE:\n"
    "  An MLinExpr object.  Summing over all axes gives a 0-D MLinExpr.\n\n"
    "EXAMPLE:\n"
    "  expr = A @ x\n"
    "  total = expr.sum()       # 0-D, the sum of all elements\n"
    "  cols = M.sum(axis=0)     # one sum per column of a 2-D expression";

// The result starts as an array of empty expressions in the reduced shape, and each element of
// self is then appended to the one it belongs to. Self ends up in full form and flattened.
PyObject *MLinExpr_sum(PyObject *self, PyObject *axis)
{
    if (convert_to_full(self) < 0)
        return nullptr;
    Ref learr = full_array(self);
    if (!learr)
        return nullptr;
    PyArrayObject *a = as_array(learr.get());
    std::vector<int> axes;
    if (!sum_axes(axis, PyArray_NDIM(a), axes))
        return nullptr;
    std::vector<npy_intp> rdims, target;
    // The list target gives, for the i-th element in row-major order, its position in the result.
    // Summing shape (2, 3) over axis 0 leaves three results and the targets 0, 1, 2, 0, 1, 2, so
    // element [1, 1], visited as number 4, is added to result 1.
    reduction_targets(a, axes, rdims, target);
    Ref out = Ref::steal(empty_linexpr_array(static_cast<int>(rdims.size()), rdims.data()));
    if (!out)
        return nullptr;
    // The sources are flattened before linexpr_extend reads them, as transfer does before an
    // assignment.
    Ref flat = Ref::steal(MLinExpr_flatten(self));
    if (!flat)
        return nullptr;
    PyObject **dst = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    size_t i = 0;
    // The counter i follows the visiting order, so it must advance exactly once per element; i++
    // inside the call sees to that.
    if (!for_each_element(
            a, [&](PyObject *src) { return expr::linexpr_extend(dst[target[i++]], src) == 0; }))
        return nullptr;
    return make_full(nullptr, out.get());
}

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
    "  expr = A @ x + b\n"
    "  print(expr.getValue())";

// In full form each element is evaluated by itself. In compact form the result is the constants
// plus matrix times solution, computed directly from the sparse arrays without making a LinExpr.
PyObject *MLinExpr_getValue(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (!s.compact())
        return per_element_values(s.arr(), [](PyObject *e, double &out) {
            Ref v = Ref::steal(expr::linexpr_value(e));
            return v && to_double(v.get(), out);
        });
    // The copy becomes the result and is added to below, so it must be separate from _const.
    Ref value = Ref::steal(PyArray_FromAny(s.cnst.get(), PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                           NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY, nullptr));
    if (!value)
        return nullptr;
    Py_ssize_t n = PyObject_Length(s.parts.get());
    if (n <= 0)
        return n < 0 ? nullptr : value.release();
    Ref a, x;
    if (!merged_part(self, a, x))
        return nullptr;
    // X is read once for the whole variable, as float64 values that the column numbers index.
    Ref xv = Ref::steal(PyObject_GetAttr(x.get(), intern("X")));
    Ref xs = Ref::steal(xv ? reinterpret_cast<PyObject *>(float_array(xv.get())) : nullptr);
    CsrView A;
    if (!xs || !read_csr(a.get(), A))
        return nullptr;
    double *out = static_cast<double *>(PyArray_DATA(as_array(value.get())));
    const double *xp = static_cast<const double *>(PyArray_DATA(as_array(xs.get())));
    const npy_intp nx = PyArray_SIZE(as_array(xs.get()));
    const npy_intp m = PyArray_SIZE(as_array(value.get()));
    // Row i owns the stored entries rowptr[i] up to, but not including, rowptr[i + 1]. With the
    // single entry 2 in column 1, solution values [5, 7] and constant 1, the row gives 1 + 2 * 7 =
    // 15.
    for (npy_intp i = 0; i < m && i < A.rows; ++i) {
        double acc = 0.0;
        for (npy_intp k = A.rowptr()[i]; k < A.rowptr()[i + 1]; ++k) {
            const npy_intp col = A.colind()[k];
            // Column numbers index raw memory below, so a number outside the variable's range has
            // to raise here first.
            if (col < 0 || col >= nx) {
                PyErr_SetString(PyExc_IndexError, "index out of bounds for the part's variables");
                return nullptr;
            }
            acc += A.values()[k] * xp[col];
        }
        out[i] += acc;
    }
    return value.release();
}

}   // namespace

// The names with a leading underscore expose single workers, which skip the choice of form made by
// the public members. The default of axis is part of its parameter string.
void mlinexpr_access_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kMethod, {"__repr__", Forward<MLinExpr_repr>, {"self"}}},
            {MemberKind::kMethod, {"item", Forward<MLinExpr_item>, {"self"}, kItemDoc}},
            {MemberKind::kMethod, {"__getitem__", Forward<MLinExpr_getitem>, {"self", "obj"}}},
            {MemberKind::kMethod,
             {"__setitem__", Forward<MLinExpr_setitem>, {"self", "obj", "value"}}},
            {MemberKind::kMethod,
             {"_setitem_linexpr", Forward<MLinExpr_setitem_linexpr>, {"self", "obj", "value"}}},
            {MemberKind::kMethod,
             {"_setitem_mlinexpr", Forward<MLinExpr_setitem_mlinexpr>, {"self", "obj", "value"}}},
            {MemberKind::kMethod,
             {"_setitem_iaddable", Forward<MLinExpr_setitem_iaddable>, {"self", "obj", "value"}}},
            {MemberKind::kMethod, {"clear", Forward<MLinExpr_clear>, {"self"}, kClearDoc}},
            {MemberKind::kMethod, {"_clear_compact", Forward<MLinExpr_clear_compact>, {"self"}}},
            {MemberKind::kMethod, {"_clear_full", Forward<MLinExpr_clear_full>, {"self"}}},
            {MemberKind::kMethod,
             {"getConstant", Forward<MLinExpr_getConstant>, {"self"}, kGetConstantDoc}},
            {MemberKind::kMethod, {"copy", Forward<MLinExpr_copy>, {"self"}, kCopyDoc}},
            {MemberKind::kMethod, {"_copy_compact", Forward<MLinExpr_copy_compact>, {"self"}}},
            {MemberKind::kMethod, {"_copy_full", Forward<MLinExpr_copy_full>, {"self"}}},
            {MemberKind::kMethod, {"_flatten", Forward<MLinExpr_flatten>, {"self"}}},
            {MemberKind::kMethod, {"_normalize", Forward<MLinExpr_normalize>, {"self"}}},
            {MemberKind::kMethod, {"sum", Forward<MLinExpr_sum>, {"self", "axis=None"}, kSumDoc}},
            {MemberKind::kMethod, {"getValue", Forward<MLinExpr_getValue>, {"self"}, kGetValueDoc}},
        });
}

}   // namespace halvexpy::matrix
