// mquadexpr_access.cpp: the elements of MQuadExpr (item, indexing and
// assignment), copies and clearing, the walks over its QuadExpr elements
// (flattening, normalising), sums over axes, values and the printed form.
//
// The sums add the linear part through MLinExpr.sum; the quadratic terms of
// every receiver element go to the result element it falls into, in
// row-major order of the receiver.  Nothing is merged, normalised or
// dropped, and one QuadExpr is made per result element only: the terms are
// gathered in C++ and each result element is made whole.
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

namespace {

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

// Handles the full form directly and sends the compact form round once more: it calls item on the
// expression that to_full returns, whose _quadparts is None, so the second pass takes the branch
// below. The element is put together from both parts, because a stored QuadExpr holds the
// quadratic terms alone.
PyObject *MQuadExpr_item(PyObject *self)
{
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    if (c) {
        Ref full = Ref::steal(to_full(self));
        return full ? call_method(full.get(), "item", {}) : nullptr;
    }
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    // ndarray.item raises ValueError unless the array has exactly one element, so this call is
    // also the size check. The linear part is asked only after it has passed.
    Ref qe = Ref::steal(call_method(f.qearr.get(), "item", {}));
    Ref le = Ref::steal(qe ? call_method(f.ndle.get(), "item", {}) : nullptr);
    // The addition builds a new object, so the caller can change the result without touching the
    // element stored in _qearr.
    return le ? PyNumber_Add(qe.get(), le.get()) : nullptr;
}

}   // namespace

namespace {

// ---------------------------------------------------------------- element access

// Basic indexing (integers, slices, Ellipsis, None, or a tuple of them)
// gives NumPy views; anything else selects through a new array.
bool basic_key_item(PyObject *k)
{
    if (k == Py_None || k == Py_Ellipsis || PySlice_Check(k))
        return true;
    // This test has to come before the integer test: Python's bool is a subclass of int, so True
    // would pass PyLong_Check, yet NumPy treats it as a mask and selects through a new array.
    // Index arrays are turned away here as well.
    if (PyBool_Check(k) || PyArray_Check(k))
        return false;
    // NumPy's integer scalars, such as numpy.int64, are not Python ints and need the second test.
    if (PyLong_Check(k) || PyArray_IsScalar(k, Integer))
        return true;
    return false;
}

// A tuple is basic only if each of its items is: (0, slice) counts as basic, while (0, [1, 2])
// does not because of the list. The empty tuple passes, since the loop finds nothing to refuse.
bool basic_key(PyObject *key)
{
    if (!PyTuple_Check(key))
        return basic_key_item(key);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
        if (!basic_key_item(PyTuple_GET_ITEM(key, i)))
            return false;
    return true;
}

// Applies one key to the linear part and to the quadratic array and joins the two selections in a
// new full expression. The receiver itself is converted to full form first and stays so, even if
// the key then turns out to be invalid. With a basic key the result shares its QuadExpr objects
// with the receiver, so an in-place change of one shows in the other.
PyObject *MQuadExpr_getitem(PyObject *self, PyObject *obj)
{
    if (!numpy_ready() || convert_to_full(self) < 0)
        return nullptr;
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    // The linear part is indexed first, so a bad key raises that part's exception and the
    // quadratic array is not consulted.
    Ref ndle = Ref::steal(PyObject_GetItem(f.ndle.get(), obj));
    Ref sel = Ref::steal(ndle ? PyObject_GetItem(f.qearr.get(), obj) : nullptr);
    if (!sel)
        return nullptr;
    // A key that picks out one element, such as e[0] on a 1-D expression, makes NumPy return the
    // bare QuadExpr instead of an array. It is wrapped in a zero-dimensional array because _qearr
    // must be an array; the wrapper still refers to the stored element.
    if (expr::is_quadexpr(sel.get())) {
        Ref single = Ref::steal(scalar_array(sel.get()));
        return single ? make_full(single.get(), ndle.get()) : nullptr;
    }
    // For a key such as [0, 0], NumPy allocates a new array but copies only references, so both
    // slots point to the same QuadExpr as the source. That is why a result selected this way goes
    // through copy below, which gives each slot an object of its own.
    Ref result = Ref::steal(make_full(sel.get(), ndle.get()));
    if (!result || basic_key(obj))
        return result.release();
    // A selection through a new array shares no element with the source.
    return copy(result.get());
}

// The selected quadratic elements of a full-form expression as a list.
bool selected_quads(PyObject *qearr, PyObject *obj, Ref &keep, std::vector<PyObject *> &out)
{
    // The pointers put in `out` are borrowed. `keep` receives the object that owns them, and the
    // caller must hold it for as long as it uses the list.
    Ref sel = Ref::steal(PyObject_GetItem(qearr, obj));
    if (!sel)
        return false;
    // A single-element key gives the QuadExpr itself, which is returned as a list of one.
    if (expr::is_quadexpr(sel.get())) {
        out.assign(1, sel.get());
        keep = std::move(sel);
        return true;
    }
    // PyArray_FromAny takes over the reference to the descriptor, so the descriptor needs no
    // release here, even on failure.
    Ref arr = Ref::steal(PyArray_FromAny(sel.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr)
        return false;
    Ref held;
    if (!quad_elements(arr.get(), out, held))
        return false;
    // `held` ends with this function, but the array refers to the same elements, so keeping the
    // array is enough to keep them alive.
    keep = std::move(arr);
    return true;
}

// Each of `quads` cleared where it lies; false with the error set when one
// fails.
bool clear_each(const std::vector<PyObject *> &quads)
{
    // The walk stops at the first failure, and elements cleared before it stay cleared. An element
    // listed twice, as after the key [0, 0], is just cleared twice.
    for (PyObject *q : quads) {
        Ref r = Ref::steal(call_method(q, "clear", {}));
        if (!r)
            return false;
    }
    return true;
}

// Assigning to an empty selection is an error and not a silent no-op. The null return lets both
// assignment routines pass the result straight on.
PyObject *zero_sized_selection()
{
    PyErr_SetString(PyExc_ValueError, "Iteration of zero-sized operands is not enabled");
    return nullptr;
}

// Assigns a value without quadratic terms: the linear part takes the value, and the selected
// quadratic elements are emptied. It reads _qearr directly and does no conversion, so the
// expression must already be in full form; __setitem__ sees to that before calling.
PyObject *MQuadExpr_setitem_linear(PyObject *self, PyObject *obj, PyObject *value)
{
    QuadState f;
    if (!numpy_ready() || !read_state(self, f))
        return nullptr;
    Ref keep;
    std::vector<PyObject *> quads;
    // The elements are collected before anything is written, so a bad key or an entry that is not
    // a QuadExpr is reported while the expression is still unchanged.
    if (!selected_quads(f.qearr.get(), obj, keep, quads))
        return nullptr;
    if (quads.empty())
        return zero_sized_selection();
    // The linear assignment checks the value and writes it, or changes
    // nothing; only then do the selected elements lose their quadratic terms.
    if (PyObject_SetItem(f.ndle.get(), obj, value) < 0)
        return nullptr;
    return clear_each(quads) ? none() : nullptr;
}

// Assigns a matrix quadratic expression in two writes: first the linear part through its own item
// assignment, then the quadratic terms element by element into the existing QuadExpr objects. The
// objects are refilled and not replaced, so views that share them see the new terms. Like the
// linear routine it expects the receiver in full form.
PyObject *MQuadExpr_setitem_mquadexpr(PyObject *self, PyObject *obj, PyObject *value)
{
    QuadState f;
    if (!numpy_ready() || !read_state(self, f))
        return nullptr;
    Ref source = Ref::borrow(value);
    int c = is_compact(value);
    if (c < 0)
        return nullptr;
    if (c) {
        // Converting works in place, so it is done on a copy: the caller's value keeps its compact
        // form.
        source = Ref::steal(copy(value));
        if (!source || convert_to_full(source.get()) < 0)
            return nullptr;
    }
    // Everything is read and checked before the first write: a refused
    // value leaves both parts as they were.
    Ref sndle = Ref::steal(state_field(source.get(), "_ndle"));
    // The target selection holds references to the receiver's own elements, even for a key that
    // makes a new array, so clearing and filling them below does reach the receiver.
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
    Ref sq = Ref::steal(state_field(source.get(), "_qearr"));
    // When the helper reports a match, dst and src stay empty and the last loop does nothing, so
    // only the linear part is assigned. This suits a view from __getitem__ that is assigned back
    // to where it came from: its slots already hold the stored objects.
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
        fq = Ref::steal(fresh ? state_field(fresh.get(), "_qearr") : nullptr);
        // The source is stretched to the target's shape, which gives dst and src equal lengths and
        // lets the last loop use one index for both. With a source of shape (1,) and a target of
        // shape (3,), src holds the same QuadExpr three times; it is only read, so the sharing
        // does no harm.
        wide = Ref::steal(fq ? broadcast_objects(fq.get(), target.get()) : nullptr);
        if (!wide || !quad_elements(target.get(), dst, tkeep) ||
            !quad_elements(wide.get(), src, skeep))
            return nullptr;
        // Flattening can fail, so it is done here, ahead of the writes, and not while target
        // elements are being filled.
        for (PyObject *q : src)
            if (expr::flatten(q) < 0)
                return nullptr;
    }
    // The linear part goes first because its assignment can still refuse the value, and at this
    // point no quadratic term has been touched.
    if (PyObject_SetItem(f.ndle.get(), obj, sndle.get()) < 0)
        return nullptr;
    // Each target is cleared right before its own add, so a target selected twice keeps the last
    // value: after e[[0, 0]] = v, element 0 holds the quadratic terms of v[1]. Clearing all
    // targets first would leave the terms of v[0] and v[1] added together.
    for (size_t i = 0; i < dst.size(); ++i) {
        Ref cleared = Ref::steal(call_method(dst[i], "clear", {}));
        Ref added = Ref::steal(cleared ? call_method(dst[i], "add", {src[i]}) : nullptr);
        if (!added)
            return nullptr;
    }
    return none();
}

// Chooses the assignment routine by the type of the value. The receiver is converted to full form
// before the value is looked at, because both routines work on _qearr; it therefore stays full
// even when the value is refused.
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
        // A single QuadExpr is wrapped as a matrix expression, so one routine handles both kinds
        // and broadcasts the element over the selection.
        Ref wrapped = Ref::steal(from_quad_expr(mquadexpr_class(), value));
        return wrapped ? MQuadExpr_setitem_mquadexpr(self, obj, wrapped.get()) : nullptr;
    }
    if (is_mquadexpr(value))
        return MQuadExpr_setitem_mquadexpr(self, obj, value);
    if (is_number(value))
        return MQuadExpr_setitem_linear(self, obj, value);
    // Last resort for lists and other sequences of numbers: [1, 2] becomes a float64 array and is
    // assigned as constants.
    Ref arr = Ref::steal(PyArray_FromAny(value, PyArray_DescrFromType(NPY_FLOAT64), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr) {
        // The conversion's own exception is replaced by one that names the type of the value; a
        // string, for instance, gives "Cannot assign <class 'str'> to MQuadExpr".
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
    // x, Q and y are borrowed from `part`, which therefore has to live until the new triple is
    // packed. Since the parts are merged first, the list returned has one triple, or none if the
    // expression holds no quadratic part.
    Ref part;
    PyObject *x, *Q, *y;
    int has = merged_quadpart(self, part, x, Q, y);
    if (has <= 0)
        return has ? nullptr : PyList_New(0);
    Ref xc = Ref::steal(call_method(x, "copy", {}));
    // Without copy=True, SciPy's coo_matrix built from another COO matrix may share its data
    // arrays, and scaling the copy in place would then change the source too.
    Ref kw = Ref::steal(xc ? Py_BuildValue("{sO}", "copy", Py_True) : nullptr);
    Ref qc = Ref::steal(kw ? sparse_call("coo_matrix", {Q}, kw.get()) : nullptr);
    Ref yc = Ref::steal(qc ? call_method(y, "copy", {}) : nullptr);
    Ref t = Ref::steal(yc ? PyTuple_Pack(3, xc.get(), qc.get(), yc.get()) : nullptr);
    return t ? list_of(t.get()) : nullptr;
}

namespace {

// Copies the triple and the linear part, so the new expression shares neither container with the
// source. The form is not tested here; copy does that.
PyObject *copy_compact(PyObject *self)
{
    Ref parts = Ref::steal(copy_quadparts(self));
    Ref ndle = Ref::steal(parts ? state_field(self, "_ndle") : nullptr);
    Ref nc = Ref::steal(ndle ? call_method(ndle.get(), "copy", {}) : nullptr);
    return nc ? make_compact(parts.get(), nc.get()) : nullptr;
}

// Rebuilds the full form with a new QuadExpr in each slot. If two slots of the source refer to one
// object, the copy ends up with two separate ones.
PyObject *copy_full(PyObject *self)
{
    QuadState f;
    if (!numpy_ready() || !read_state(self, f))
        return nullptr;
    Ref ndle = Ref::steal(call_method(f.ndle.get(), "copy", {}));
    if (!ndle)
        return nullptr;
    // The checks come before PyArray_DIMS is used, which is valid on a real ndarray only. In
    // compact form _qearr is None, so calling _copy_full on such an expression ends here with a
    // TypeError.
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
        // Calling the QuadExpr type on an existing element makes the new element. The slot number
        // i of the new array is also the position of its source in `quads`.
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

// Copies in the form the expression already has; neither the source nor the result is expanded.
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
    // Takes an array and not an expression, so it also works on a view. Converting to a base-class
    // array keeps references to the same QuadExpr objects, which is why clearing them reaches the
    // owner of the array.
    if (!numpy_ready())
        return nullptr;
    Ref arr = Ref::steal(PyArray_FromAny(qearr, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    Ref keep;
    std::vector<PyObject *> quads;
    if (!arr || !quad_elements(arr.get(), quads, keep))
        return nullptr;
    return clear_each(quads) ? none() : nullptr;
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

// Empties the linear part and then the quadratic part, keeping the current form. In full form the
// elements are cleared in place, so expressions that share them through a view lose their
// quadratic terms as well.
PyObject *MQuadExpr_clear(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    Ref r = Ref::steal(call_method(f.ndle.get(), "clear", {}));
    if (!r)
        return nullptr;
    int c = is_compact(self);
    if (c < 0)
        return nullptr;
    if (c) {
        // A new list is stored and the old one is not emptied, so another holder of the old list
        // is unaffected. The empty list still counts as compact, because the form test looks for
        // None and not for length.
        Ref fresh = Ref::steal(PyList_New(0));
        return fresh && set_state_field(self, "_quadparts", fresh.get()) == 0 ? none() : nullptr;
    }
    return MQuadExpr_clear_quad_array(f.qearr.get());
}

// ---------------------------------------------------------------- element walks

PyObject *MQuadExpr_flatten(PyObject *self)
{
    // Only the full form has QuadExpr elements to flatten. A nonzero answer is either compact,
    // where there is nothing to do, or -1 with the exception set.
    int c = is_compact(self);
    if (c)
        return c < 0 ? nullptr : none();
    QuadState f;
    Ref keep;
    std::vector<PyObject *> quads;
    if (!read_state(self, f) || !quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    for (PyObject *q : quads)
        if (expr::flatten(q) < 0)
            return nullptr;
    return none();
}

}   // namespace

// Normalises the linear part in either form, then each QuadExpr of the full form. The triples of a
// compact expression are left as they are.
PyObject *normalize(PyObject *self)
{
    QuadState f;
    if (!read_state(self, f))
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

// Evaluates the linear part first and adds the quadratic values into that array. The receiver's
// form is kept: a compact expression is evaluated as one matrix product, a full one element by
// element.
PyObject *MQuadExpr_getValue(PyObject *self)
{
    QuadState f;
    if (!numpy_ready() || !read_state(self, f))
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
        // None in the place of Q means that there is no quadratic part, so the linear value is
        // already the whole result.
        if (Q == Py_None)
            return value.release();
        Ref xv = Ref::steal(get(x, "X"));
        // The product runs from left to right: (m,) times (m, n) gives (n,), and that times (n,)
        // gives a number. With x = [1, 2], Q = diag(1, 3) and y = [1, 2], the first step gives [1,
        // 6] and the second 1*1 + 6*2 = 13.
        Ref xq = Ref::steal(xv ? PyNumber_MatrixMultiply(xv.get(), Q) : nullptr);
        Ref yv = Ref::steal(xq ? get(y, "X") : nullptr);
        Ref s = Ref::steal(yv ? PyNumber_MatrixMultiply(xq.get(), yv.get()) : nullptr);
        // Adding in place keeps the shape of the linear value. For a zero-dimensional array a
        // plain addition would return a NumPy scalar, not an ndarray.
        return s ? PyNumber_InPlaceAdd(value.get(), s.get()) : nullptr;
    }
    Ref keep;
    std::vector<PyObject *> quads;
    if (!quad_elements(f.qearr.get(), quads, keep))
        return nullptr;
    PyArrayObject *qa = as_array(f.qearr.get());
    // The values go into a new contiguous array of the same shape, so the flat index i can be used
    // to write them.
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

// Quadratic elements and triples carry no constant, so the linear part alone answers, in either
// form and without converting.
PyObject *MQuadExpr_getConstant(PyObject *self)
{
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    return ndle ? call_method(ndle.get(), "getConstant", {}) : nullptr;
}

// ---------------------------------------------------------------- printed form

PyObject *MQuadExpr_repr(PyObject *self)
{
    // Printing must not change the form, so a compact expression is printed from what to_full
    // returns, and the state read here supplies the marker.
    QuadState f;
    if (!numpy_ready() || !read_state(self, f))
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
    // The linear part has a compact form of its own, independent of the quadratic one. Its element
    // array exists only in full form, so it is expanded separately.
    Ref lc = Ref::steal(get(lin.get(), "_is_compact"));
    int lcompact = lc ? PyObject_IsTrue(lc.get()) : -1;
    if (lcompact < 0)
        return nullptr;
    if (lcompact)
        lin = Ref::steal(call_method(lin.get(), "_to_full", {}));
    Ref learr = Ref::steal(lin ? state_field(lin.get(), "_learr") : nullptr);
    Ref qearr = Ref::steal(learr ? state_field(view.get(), "_qearr") : nullptr);
    Ref shape = Ref::steal(qearr ? shape_tuple_of(qearr.get()) : nullptr);
    if (!shape)
        return nullptr;
    // Every element prints as one blank and its full expression text.
    Ref sum = Ref::steal(PyNumber_Add(qearr.get(), learr.get()));
    Ref arr = Ref::steal(
        sum ? PyArray_FromAny(sum.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr) : nullptr);
    // Adding two zero-dimensional object arrays gives the bare element, which has to be wrapped
    // again before it can be printed as an array.
    if (sum && expr::is_quadexpr(sum.get()))
        arr = Ref::steal(scalar_array(sum.get()));
    if (!arr)
        return nullptr;
    Ref text = Ref::steal(elements_repr(arr.get()));
    if (!text)
        return nullptr;
    // The text is kept up to its first comma and closed with a parenthesis again, so "f(a, b)"
    // would become "f(a)". PyUnicode_FindChar returns -1 when there is no comma, in which case the
    // whole text is used, and -2 on error.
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

namespace {

const char kSumDoc[] = "ROUTINE:\n  sum(axis=None)\n\n"
                       "PURPOSE:\n  Sum the elements of this matrix quadratic expression.\n\n"
                       "ARGUMENTS:\n"
                       "  axis (int, optional): Sum along the specified axis.  The default None\n"
                       "    sums along all axes of this MQuadExpr.\n\n"
                       "RETURN VALUE:\n  An MQuadExpr representing the sum.\n\n"
                       "EXAMPLE:\n"
                       "  expr = 2 * model.addMVar((2, 2))**2 - 1\n"
                       "  expr.sum(axis=0)   # sums along axis 0\n"
                       "  expr.sum(axis=1)   # sums along axis 1\n"
                       "  expr.sum()         # sums over all elements, the result is 0-D";

// Sums the linear part through its own sum, builds a full result from that, and then replaces the
// result's quadratic array. For the quadratic terms each source element is assigned the flat index
// of its result element, and the sources are grouped by that index. The receiver is converted to
// full form and stays so.
PyObject *MQuadExpr_sum(PyObject *self, PyObject *axis)
{
    if (!numpy_ready() || convert_to_full(self) < 0)
        return nullptr;
    Ref qearr = Ref::steal(state_field(self, "_qearr"));
    if (!qearr)
        return nullptr;
    if (!PyArray_Check(qearr.get())) {
        PyErr_SetString(PyExc_TypeError, "MQuadExpr._qearr must be a numpy.ndarray");
        return nullptr;
    }
    PyArrayObject *src = as_array(qearr.get());
    std::vector<int> axes;
    if (!sum_axes(axis, PyArray_NDIM(src), axes))
        return nullptr;
    std::vector<npy_intp> rdims, target;
    // `target` has one entry per source element. For a (2, 2) receiver summed over axis 0, rdims
    // is (2) and target is 0, 1, 0, 1.
    reduction_targets(src, axes, rdims, target);

    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    Ref le_sum = ndle ? Ref::steal(call_method(ndle, "sum", {axis})) : Ref();
    Ref le_shape = le_sum ? Ref::steal(get(le_sum, "shape")) : Ref();
    if (!le_shape)
        return nullptr;
    std::vector<npy_intp> le_dims;
    // The two halves of the sum are computed separately and must agree in shape. The comparison
    // raises only when the interpreter runs assertions.
    if (!dims_of(le_shape, le_dims) || !check(le_dims == rdims))
        return nullptr;
    // force_full asks for the full form, as the array stored in _qearr at the end belongs to that
    // form only.
    Ref kw = Ref::steal(Py_BuildValue("{s:O}", "force_full", Py_True));
    Ref from = kw ? Ref::steal(get(mquadexpr_class(), "_from_mlinexpr")) : Ref();
    Ref result = from ? Ref::steal(invoke(from, {le_sum.get()}, kw)) : Ref();
    Ref flat = result ? Ref::steal(call_method(self, "_flatten", {})) : Ref();
    if (!flat)
        return nullptr;
    // The array may be a transposed or strided view. NPY_ARRAY_CARRAY gives contiguous storage in
    // row-major order, so that the plain index below agrees with the numbering in `target`.
    Ref sc = Ref::steal(PyArray_FROMANY(qearr.get(), NPY_OBJECT, 0, 0, NPY_ARRAY_CARRAY));
    if (!sc)
        return nullptr;
    PyObject **s_items = static_cast<PyObject **>(PyArray_DATA(as_array(sc.get())));
    const npy_intp n = PyArray_SIZE(as_array(sc.get()));
    // Every source's terms, read once; the snapshots hold the variables
    // while the result elements are made.
    std::vector<expr::QuadraticTerms> terms(static_cast<size_t>(n));
    for (npy_intp i = 0; i < n; ++i) {
        // NumPy allows a null slot in an object array and reads it as None; mapping it the same
        // way gives the TypeError below instead of a null dereference.
        PyObject *s = s_items[i] ? s_items[i] : Py_None;
        if (!expr::is_quadexpr(s)) {
            PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to QuadExpr", Py_TYPE(s)->tp_name);
            return nullptr;
        }
        if (expr::read_quadratic(s, terms[static_cast<size_t>(i)]) < 0)
            return nullptr;
    }
    // A sum over all axes leaves rdims empty, and the product stays 1 for the single result
    // element. An extent of 0 makes it 0.
    npy_intp rsize = 1;
    for (npy_intp d : rdims)
        rsize *= d;
    // Sources by target, in the receiver's row-major order.
    std::vector<npy_intp> first(static_cast<size_t>(rsize) + 1, 0);
    // First step of a counting sort: the number of sources for target t is counted at index t + 1.
    // Targets 0, 1, 0, 1 give first = 0, 2, 2.
    for (npy_intp i = 0; i < n; ++i)
        ++first[static_cast<size_t>(target[static_cast<size_t>(i)]) + 1];
    // The running total turns counts into start positions, here 0, 2, 4. The sources of target t
    // then occupy order[first[t]] up to, but not including, order[first[t + 1]].
    for (size_t k = 1; k < first.size(); ++k)
        first[k] += first[k - 1];
    // `fill` is a separate copy that moves forward as sources are placed, because `first` is
    // needed unchanged as the group boundaries below.
    std::vector<npy_intp> order(static_cast<size_t>(n)), fill(first.begin(), first.end() - 1);
    // Sources are visited in ascending order, so each group keeps the receiver's order. In the
    // example `order` becomes 0, 2, 1, 3: elements 0 and 2 go to result 0, and 1 and 3 to result
    // 1.
    for (npy_intp i = 0; i < n; ++i)
        order[static_cast<size_t>(fill[static_cast<size_t>(target[static_cast<size_t>(i)])]++)] = i;
    std::vector<double> coeffs;
    std::vector<PyObject *> vars1, vars2;
    Ref rq = Ref::steal(object_array(rdims, [&](npy_intp t) -> PyObject * {
        // The buffers are shared by all result elements to reuse their memory, so they must be
        // emptied before each one. A result without sources, as when summing a (0, 3) expression
        // over axis 0, leaves them empty and gets a QuadExpr without terms.
        coeffs.clear();
        vars1.clear();
        vars2.clear();
        for (npy_intp k = first[static_cast<size_t>(t)]; k < first[static_cast<size_t>(t) + 1];
             ++k) {
            const expr::QuadraticTerms &q =
                terms[static_cast<size_t>(order[static_cast<size_t>(k)])];
            // The three lists run in parallel, one coefficient with its two variables, and must be
            // extended together. The variable pointers are kept valid by `terms`.
            coeffs.insert(coeffs.end(), q.coeffs.begin(), q.coeffs.end());
            vars1.insert(vars1.end(), q.vars1.begin(), q.vars1.end());
            vars2.insert(vars2.end(), q.vars2.begin(), q.vars2.end());
        }
        // Constant and linear terms are left empty on purpose: they are already in the summed
        // linear part, and adding them here would count them twice.
        return expr::new_quadexpr(0.0, 0, nullptr, nullptr, coeffs.size(), coeffs.data(),
                                  vars1.data(), vars2.data());
    }));
    // The result is returned only after its quadratic array has been replaced, so a failure while
    // building the elements yields an exception and no half-made sum.
    if (!rq || set_state_field(result, "_qearr", rq) < 0)
        return nullptr;
    return result.release();
}

}   // namespace

void mquadexpr_access_members(ClassBuilder &b)
{
    // _setitem_linear and _setitem_mquadexpr are members in their own right, and a direct call
    // skips the conversion to full form that __setitem__ performs. _clear_quad_array is static, so
    // its argument is the array itself.
    add_members(
        b,
        {
            {MemberKind::kMethod, {"__repr__", Forward<MQuadExpr_repr>, {"self"}}},
            {MemberKind::kMethod, {"item", Forward<MQuadExpr_item>, {"self"}, kItemDoc}},
            {MemberKind::kMethod, {"__getitem__", Forward<MQuadExpr_getitem>, {"self", "obj"}}},
            {MemberKind::kMethod,
             {"__setitem__", Forward<MQuadExpr_setitem>, {"self", "obj", "value"}}},
            {MemberKind::kMethod,
             {"_setitem_linear", Forward<MQuadExpr_setitem_linear>, {"self", "obj", "value"}}},
            {MemberKind::kMethod,
             {"_setitem_mquadexpr",
              Forward<MQuadExpr_setitem_mquadexpr>,
              {"self", "obj", "value"}}},
            {MemberKind::kMethod, {"copy", Forward<MQuadExpr_copy>, {"self"}, kCopyDoc}},
            {MemberKind::kMethod, {"_copy_compact", Forward<MQuadExpr_copy_compact>, {"self"}}},
            {MemberKind::kMethod, {"_copy_quadparts", Forward<MQuadExpr_copy_quadparts>, {"self"}}},
            {MemberKind::kMethod, {"_copy_full", Forward<MQuadExpr_copy_full>, {"self"}}},
            {MemberKind::kMethod, {"_normalize", Forward<MQuadExpr_normalize>, {"self"}}},
            {MemberKind::kMethod, {"_flatten", Forward<MQuadExpr_flatten>, {"self"}}},
            {MemberKind::kMethod, {"sum", Forward<MQuadExpr_sum>, {"self", "axis=None"}, kSumDoc}},
            {MemberKind::kMethod,
             {"getValue", Forward<MQuadExpr_getValue>, {"self"}, kGetValueDoc}},
            {MemberKind::kMethod, {"_getConstant", Forward<MQuadExpr_getConstant>, {"self"}}},
            {MemberKind::kMethod, {"clear", Forward<MQuadExpr_clear>, {"self"}, kClearDoc}},
            {MemberKind::kStatic,
             {"_clear_quad_array", Forward<MQuadExpr_clear_quad_array>, {"qearr"}}},
        });
}

}   // namespace matrix::quad

}   // namespace halvexpy
