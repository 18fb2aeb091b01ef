// mquadexpr_operators.cpp: the operators of MQuadExpr: addition and
// subtraction, element-wise scaling and division, matrix products with
// constant matrices, comparisons and signs.
//
// Every operator dispatches on the form first: a compact expression goes to
// a compact worker while MQuadExpr._keep_compact is 1; otherwise it is
// converted to full form in place and a full worker runs.  Linear operands
// (numbers, arrays, sparse matrices, Var, LinExpr, MVar, MLinExpr) always go
// into `_ndle` through MLinExpr's own operators, which also settle the
// result's shape; the workers here handle the quadratic terms.
//
// In-place scaling reads and checks its multiplier once, before either half
// of the expression changes, so a refused multiplier leaves the expression
// as it was.
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "expr/expr_api.h"
#include "objects/handle_common.h"
#include "objects/objects.h"

#include <unordered_set>

namespace halvexpy::matrix::quad {

namespace {

// Python reads NotImplemented as a request to try the other operand's method. The caller owns what
// it gets back, so a new reference is returned.
PyObject *not_implemented() { return Py_NewRef(Py_NotImplemented); }

// 1 when the compact branch runs for `self`, 0 when the full one does (self
// then converted in place), -1 on error.
int compact_branch(PyObject *self)
{
    int c = is_compact(self);
    // The class-wide setting is asked for a compact self alone. Its answer replaces c, so a
    // compact self with the setting at 0 continues exactly like a full one.
    if (c > 0)
        c = keep_compact(mquadexpr_class());
    if (c < 0)
        return -1;
    // Runs for every c of 0, including a self that was full from the start, so convert_to_full is
    // called on full expressions too. On success the caller can rely on self being in full form.
    if (!c && convert_to_full(self) < 0)
        return -1;
    return c;
}

// A linear operand of `+`: MLinExpr, MVar, array; a sparse matrix; -1 on
// error.
int linear_matrix_operand(PyObject *o)
{
    // A nonzero answer is either yes (1) or an error (-1), and both go straight back to the
    // caller. Only a clear no moves on to the next type.
    int lin = is_mlinexpr(o);
    if (lin != 0)
        return lin;
    return is_mvar(o) ? 1 : is_array_or_sparse(o);
}

// These operands stand for one value and cannot widen the result's shape, which is why
// MQuadExpr_add may handle them with a copy followed by iadd.
bool scalar_expression(PyObject *o)
{
    return is_var(o) || expr::is_linexpr(o) || expr::is_quadexpr(o);
}

// self._ndle <op>= other, stored back into self._ndle.
int ndle_inplace(PyObject *self, PyObject *other,
                 PyObject *(*op)(PyObject *, PyObject *) = PyNumber_InPlaceAdd)
{
    // The result of op is stored back because an in-place operator in Python may return a
    // different object from its left operand. When op fails, the field is not reassigned and the
    // error is passed on as -1.
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    Ref r = Ref::steal(ndle ? op(ndle.get(), other) : nullptr);
    return r ? set_state_field(self, "_ndle", r.get()) : -1;
}

// The single part's (x, Q, y) copies: MVar.copy, the matrix's own copy.
PyObject *copied_part(PyObject *part)
{
    // Each step runs only when the one before succeeded, so no Python call is made while an
    // exception is pending. The first failure falls through to the final test and returns nullptr.
    Ref x = Ref::steal(PySequence_GetItem(part, 0));
    Ref Q = Ref::steal(x ? PySequence_GetItem(part, 1) : nullptr);
    Ref y = Ref::steal(Q ? PySequence_GetItem(part, 2) : nullptr);
    Ref xc = Ref::steal(y ? call_method(x.get(), "copy", {}) : nullptr);
    Ref qc = Ref::steal(xc ? call_method(Q.get(), "copy", {}) : nullptr);
    Ref yc = Ref::steal(qc ? call_method(y.get(), "copy", {}) : nullptr);
    // PyTuple_Pack takes its own references, so the three copies stay alive in the tuple after the
    // Refs here release theirs.
    return yc ? PyTuple_Pack(3, xc.get(), qc.get(), yc.get()) : nullptr;
}

// Q.data *= m for every part of `parts`.
int scale_parts(PyObject *parts, double m)
{
    // Scaling only the matrix is enough, since x'(mQ)y equals m times x'Qy; with m = 2 an entry 3
    // of Q.data becomes 6. The matrices themselves change, so a caller that must leave self alone
    // passes copies from copy_quadparts.
    Ref factor = Ref::steal(PyFloat_FromDouble(m));
    if (!factor)
        return -1;
    // The list macros do no type check, so `parts` has to be a real list. A failure part way
    // through leaves the earlier parts already scaled.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
        Ref Q = Ref::steal(PySequence_GetItem(PyList_GET_ITEM(parts, i), 1));
        Ref data = Ref::steal(Q ? get(Q.get(), "data") : nullptr);
        // The product is not assigned back to Q, so this relies on data being an array that
        // multiplies within its own buffer.
        Ref r = Ref::steal(data ? PyNumber_InPlaceMultiply(data.get(), factor.get()) : nullptr);
        if (!r)
            return -1;
    }
    return 0;
}

// NumPy hands back the bare element of a zero-dimensional object result.
PyObject *as_object_array(PyObject *result)
{
    if (PyArray_Check(result))
        return Py_NewRef(result);
    return scalar_array(result);
}

// ---------------------------------------------------------------- addition

PyObject *add_compact_mlinexpr(PyObject *self, PyObject *other)
{
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    // The linear sum comes first because its shape is the result's shape, and that shape decides
    // whether the result can stay compact. An operand of the wrong shape fails here, before any
    // quadratic work.
    Ref sum = Ref::steal(ndle ? PyNumber_Add(ndle.get(), other) : nullptr);
    Ref shape = Ref::steal(sum ? shape_tuple_of(sum.get()) : nullptr);
    if (!shape)
        return nullptr;
    int compact = quad_allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    if (compact) {
        Py_ssize_t size = size_of(sum.get());
        if (size < 0)
            return nullptr;
        // A result without elements holds no part.
        Ref parts = Ref::steal(size > 0 ? copy_quadparts(self) : PyList_New(0));
        return parts ? make_compact(parts.get(), sum.get()) : nullptr;
    }
    // Broadcasting made the result too wide for the compact form. The parts are turned into one
    // QuadExpr, which then fills every element of a full result.
    Ref qe = Ref::steal(extract_quadexpr(self));
    std::vector<npy_intp> dims;
    if (!qe || !dims_of(shape.get(), dims))
        return nullptr;
    // Each element gets a QuadExpr constructed for it. If all positions held the same object, a
    // later in-place addition to one element would show up in all the others.
    Ref qearr = Ref::steal(object_array(dims, [&](npy_intp) {
        return PyObject_CallOneArg(reinterpret_cast<PyObject *>(expr::quadexpr_type()), qe.get());
    }));
    return qearr ? make_full(qearr.get(), sum.get()) : nullptr;
}

PyObject *add_full_mlinexpr(PyObject *self, PyObject *other)
{
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    // The sum is a new object and f is only read, so self keeps its value.
    Ref sum = Ref::steal(PyNumber_Add(f.ndle.get(), other));
    Ref shape = Ref::steal(sum ? shape_tuple_of(sum.get()) : nullptr);
    // Adding zeros of the result's shape broadcasts the quadratic half to match the linear one.
    // For example, a _qearr of shape (1, 3) with a sum of shape (2, 3) becomes (2, 3), through
    // each element's own `+` with 0.0.
    Ref zero = Ref::steal(shape ? numpy_call("zeros", {shape.get()}) : nullptr);
    Ref q = Ref::steal(zero ? PyNumber_Add(f.qearr.get(), zero.get()) : nullptr);
    Ref qearr = Ref::steal(q ? as_object_array(q.get()) : nullptr);
    return qearr ? make_full(qearr.get(), sum.get()) : nullptr;
}

PyObject *add_full_mquadexpr(PyObject *self, PyObject *other)
{
    // Holds either `other` itself or the full expression that to_full returns, so the code below
    // reads both cases the same way.
    Ref operand = Ref::borrow(other);
    int c = is_compact(other);
    if (c < 0)
        return nullptr;
    if (c)
        operand = Ref::steal(to_full(other));
    QuadState mine, theirs;
    if (!operand || !read_state(self, mine) || !read_state(operand.get(), theirs))
        return nullptr;
    // Both halves are added by the same broadcasting rules, so the two results agree in shape. The
    // linear half goes first and reports operands that do not fit.
    Ref sum = Ref::steal(PyNumber_Add(mine.ndle.get(), theirs.ndle.get()));
    Ref q = Ref::steal(sum ? PyNumber_Add(mine.qearr.get(), theirs.qearr.get()) : nullptr);
    Ref qearr = Ref::steal(q ? as_object_array(q.get()) : nullptr);
    return qearr ? make_full(qearr.get(), sum.get()) : nullptr;
}

PyObject *add_compact_mquadexpr(PyObject *self, PyObject *other)
{
    int c = is_compact(other);
    if (c < 0)
        return nullptr;
    // Mixed forms meet in full form: self is expanded through to_full and the full worker finishes
    // the addition.
    if (!c) {
        Ref full = Ref::steal(to_full(self));
        return full ? add_full_mquadexpr(full.get(), other) : nullptr;
    }
    QuadState mine, theirs;
    if (!read_state(self, mine) || !read_state(other, theirs))
        return nullptr;
    Ref sum = Ref::steal(PyNumber_Add(mine.ndle.get(), theirs.ndle.get()));
    // PySequence_List builds a new list, so extending it with the other operand's parts does not
    // touch the _quadparts of self.
    Ref parts = Ref::steal(sum ? PySequence_List(mine.quadparts.get()) : nullptr);
    Ref more = Ref::steal(parts ? PySequence_List(theirs.quadparts.get()) : nullptr);
    // Replacing the empty slice at the end of the list appends all of `more` in one call.
    if (!more || PyList_SetSlice(parts.get(), PyList_GET_SIZE(parts.get()),
                                 PyList_GET_SIZE(parts.get()), more.get()) < 0)
        return nullptr;
    Py_ssize_t size = size_of(sum.get());
    if (size < 0)
        return nullptr;
    // A sum without elements counts as having no parts, whatever the operands held, and so takes
    // the empty branch below.
    const Py_ssize_t n = size > 0 ? PyList_GET_SIZE(parts.get()) : 0;
    if (n == 0) {
        Ref empty = Ref::steal(PyList_New(0));
        return empty ? make_compact(empty.get(), sum.get()) : nullptr;
    }
    // A single part is copied because it would otherwise be shared with the operand it came from.
    // Scaling the result in place would then change that operand's matrix as well.
    if (n == 1) {
        Ref part = Ref::steal(copied_part(PyList_GET_ITEM(parts.get(), 0)));
        Ref one = Ref::steal(part ? list_of(part.get()) : nullptr);
        return one ? make_compact(one.get(), sum.get()) : nullptr;
    }
    // With two or more parts the result is built first and its list is then merged by
    // concat_quadparts.
    Ref result = Ref::steal(make_compact(parts.get(), sum.get()));
    if (!result || concat_quadparts(result.get()) < 0)
        return nullptr;
    return result.release();
}

PyObject *iadd_compact_mquadexpr(PyObject *self, PyObject *other)
{
    // The linear halves are added before anything quadratic, so shapes that do not fit are refused
    // while the quadratic terms of self are still untouched.
    Ref ondle = Ref::steal(state_field(other, "_ndle"));
    if (!ondle || ndle_inplace(self, ondle.get()) < 0)
        return nullptr;
    // _ndle is read again because ndle_inplace may have stored a new object there.
    Ref ndle = Ref::steal(state_field(self, "_ndle"));
    Py_ssize_t size = ndle ? size_of(ndle.get()) : -1;
    int c = size < 0 ? -1 : is_compact(other);
    if (c < 0)
        return nullptr;
    if (c) {
        Ref parts = Ref::steal(state_field(other, "_quadparts"));
        Py_ssize_t n = parts ? PyObject_Length(parts.get()) : -1;
        if (n < 0)
            return nullptr;
        // An expression without elements takes no quadratic terms.
        if (n > 0 && size > 0) {
            // Merges the parts of `other` in place, so that item 0 read below carries all its
            // quadratic terms. The operand's list changes, while the expression it stands for
            // stays the same.
            if (concat_quadparts(other) < 0)
                return nullptr;
            Ref merged = Ref::steal(state_field(other, "_quadparts"));
            Ref part = Ref::steal(merged ? PySequence_GetItem(merged.get(), 0) : nullptr);
            // self receives copies, so later scaling of self does not reach the matrices of
            // `other`. This also keeps `e += e` sound, where both operands are the same object.
            Ref copy = Ref::steal(part ? copied_part(part.get()) : nullptr);
            if (!copy ||
                add_quadpart(self, PyTuple_GET_ITEM(copy.get(), 0), PyTuple_GET_ITEM(copy.get(), 1),
                             PyTuple_GET_ITEM(copy.get(), 2)) < 0)
                return nullptr;
        }
        return Py_NewRef(self);
    }
    // `other` is full here, so self has to become full as well, even if the expression has no
    // elements.
    if (convert_to_full(self) < 0)
        return nullptr;
    if (size > 0) {
        Ref mine = Ref::steal(state_field(self, "_qearr"));
        Ref theirs = Ref::steal(mine ? state_field(other, "_qearr") : nullptr);
        // item() needs exactly one element, which a compact expression with any elements has. On
        // an object array it returns the stored QuadExpr itself, so add changes the element of
        // self and nothing has to be written back.
        Ref a = Ref::steal(theirs ? call_method(mine.get(), "item", {}) : nullptr);
        Ref b = Ref::steal(a ? call_method(theirs.get(), "item", {}) : nullptr);
        Ref r = Ref::steal(b ? call_method(a.get(), "add", {b.get()}) : nullptr);
        if (!r)
            return nullptr;
    }
    return Py_NewRef(self);
}

PyObject *iadd_full_mquadexpr(PyObject *self, PyObject *other)
{
    // As in the compact worker, the linear halves are added first, so an operand that does not fit
    // is refused before any element's quadratic terms change.
    Ref ondle = Ref::steal(state_field(other, "_ndle"));
    if (!ondle || ndle_inplace(self, ondle.get()) < 0)
        return nullptr;
    int c = is_compact(other);
    if (c < 0)
        return nullptr;
    Ref operand = Ref::borrow(other);
    if (c)
        operand = Ref::steal(to_full(other));
    Ref theirs = Ref::steal(operand ? state_field(operand.get(), "_qearr") : nullptr);
    Ref mine = Ref::steal(theirs ? state_field(self, "_qearr") : nullptr);
    if (!mine)
        return nullptr;
    // Spreads the operand's elements to the shape of self, so that dst[i] and src[i] belong
    // together. One operand element may then appear in src several times.
    Ref wide = Ref::steal(broadcast_objects(theirs.get(), mine.get()));
    // dst and src hold bare pointers; mkeep and tkeep keep what they point to alive and must
    // outlive both loops.
    Ref mkeep, tkeep;
    std::vector<PyObject *> dst, src;
    if (!wide || !quad_elements(mine.get(), dst, mkeep) || !quad_elements(wide.get(), src, tkeep))
        return nullptr;
    // An operand sharing elements with the target (a view of the same
    // expression) is read as it was before the first addition.
    std::unordered_set<PyObject *> targets(dst.begin(), dst.end());
    // Owns the copies that src points to after the swap. Take targets a, b and sources b, a:
    // without copies a becomes a+b, and b would then add that new a and end as a+2b instead of
    // a+b.
    std::vector<Ref> snapshots;
    for (PyObject *&s : src)
        if (targets.count(s)) {
            snapshots.push_back(Ref::steal(
                PyObject_CallOneArg(reinterpret_cast<PyObject *>(expr::quadexpr_type()), s)));
            if (!snapshots.back())
                return nullptr;
            // s is a reference into src, so this redirects the source entry itself. Growing the
            // vector later moves the Refs but not the Python objects they hold, so the pointer
            // stays valid.
            s = snapshots.back().get();
        }
    for (size_t i = 0; i < dst.size(); ++i) {
        // add changes the QuadExpr in place, which updates _qearr without storing anything. If one
        // call fails, the elements before it keep their additions.
        Ref r = Ref::steal(call_method(dst[i], "add", {src[i]}));
        if (!r)
            return nullptr;
    }
    return Py_NewRef(self);
}

}   // namespace

PyObject *iadd(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    // The form is settled before the operand is looked at, so self may be converted to full form
    // even when the operand is then not supported.
    int compact = compact_branch(self);
    if (compact < 0)
        return nullptr;
    int lin = is_mlinexpr(other);
    if (lin < 0)
        return nullptr;
    // Linear operands change only _ndle; the quadratic half stays as it is in both forms, so
    // `compact` plays no part here.
    if (is_var(other) || expr::is_linexpr(other) || lin || PyArray_Check(other))
        return ndle_inplace(self, other) < 0 ? nullptr : Py_NewRef(self);
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    if (sparse)
        return ndle_inplace(self, other) < 0 ? nullptr : Py_NewRef(self);
    // A single QuadExpr is wrapped as an MQuadExpr and added by calling this function again, which
    // then takes the branch for MQuadExpr. The inner call's reference to self is dropped and a new
    // one returned.
    if (expr::is_quadexpr(other)) {
        Ref wrapped = Ref::steal(from_quad_expr(mquadexpr_class(), other));
        if (!wrapped)
            return nullptr;
        Ref r = Ref::steal(iadd(self, wrapped.get()));
        return r ? Py_NewRef(self) : nullptr;
    }
    if (is_mquadexpr(other))
        return compact ? iadd_compact_mquadexpr(self, other) : iadd_full_mquadexpr(self, other);
    if (is_number(other))
        return ndle_inplace(self, other) < 0 ? nullptr : Py_NewRef(self);
    // An MVar: Python adds it by the plain operator, never wider than self.
    return not_implemented();
}

namespace {

PyObject *MQuadExpr_add(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int compact = compact_branch(self);
    // A failure in compact_branch is carried over as -1, so the operand is not examined while an
    // exception is pending and one test covers both errors.
    int linear = compact < 0 ? -1 : linear_matrix_operand(other);
    if (linear < 0)
        return nullptr;
    // These operands can broadcast self to a larger shape, which an in-place addition could not
    // do, so they have workers that build a new expression.
    if (linear)
        return compact ? add_compact_mlinexpr(self, other) : add_full_mlinexpr(self, other);
    if (is_number(other) || scalar_expression(other)) {
        // iadd works on the copy, so self keeps its value. Its return value serves only as a
        // success check; the copy is what the caller gets.
        Ref result = Ref::steal(copy(self));
        Ref r = Ref::steal(result ? iadd(result.get(), other) : nullptr);
        return r ? result.release() : nullptr;
    }
    if (is_mquadexpr(other))
        return compact ? add_compact_mquadexpr(self, other) : add_full_mquadexpr(self, other);
    return not_implemented();
}

// Addition commutes, so the operands are swapped. Going through PyNumber_Add runs Python's whole
// protocol, which raises TypeError if neither side accepts the other.
PyObject *MQuadExpr_radd(PyObject *self, PyObject *other) { return PyNumber_Add(self, other); }

PyObject *MQuadExpr_iadd(PyObject *self, PyObject *other) { return iadd(self, other); }

// ---------------------------------------------------------------- scaling

PyObject *imul_compact_scalar(PyObject *self, PyObject *other)
{
    double m;
    // The multiplier is read once into m, and both halves use that value. A refused one returns
    // here, with nothing changed yet.
    if (!finite_number(other, m))
        return nullptr;
    Ref factor = Ref::steal(PyFloat_FromDouble(m));
    if (!factor || ndle_inplace(self, factor.get(), PyNumber_InPlaceMultiply) < 0)
        return nullptr;
    // The returned triple is checked only for failure. The list to scale is read from the state
    // after this call.
    Ref part = Ref::steal(extract_xqy(self));
    if (!part)
        return nullptr;
    Ref parts = Ref::steal(state_field(self, "_quadparts"));
    if (!parts || (PyList_Check(parts.get()) && scale_parts(parts.get(), m) < 0))
        return nullptr;
    return Py_NewRef(self);
}

PyObject *imul_compact_ndarray(PyObject *self, PyObject *other)
{
    Ref shape = Ref::steal(get(self, "shape"));
    Ref values = Ref::steal(shape ? checked_multiplier(other, shape.get()) : nullptr);
    if (!values)
        return nullptr;
    if (PyArray_SIZE(as_array(values.get())) == 0) {
        // An expression without elements: nothing to scale but the (empty)
        // linear part, which checks the shapes.
        return ndle_inplace(self, values.get(), PyNumber_InPlaceMultiply) < 0 ? nullptr
                                                                              : Py_NewRef(self);
    }
    // A compact expression with elements has just one, so it takes just one multiplier. An array
    // of three values raises ValueError here, before either half has changed.
    if (PyArray_SIZE(as_array(values.get())) != 1) {
        PyErr_SetString(PyExc_ValueError, "can only convert an array of size 1 to a Python scalar");
        return nullptr;
    }
    // Read straight from the buffer as a double, so the array from checked_multiplier has to be
    // float64.
    const double m = *static_cast<const double *>(PyArray_DATA(as_array(values.get())));
    if (ndle_inplace(self, values.get(), PyNumber_InPlaceMultiply) < 0)
        return nullptr;
    Ref part = Ref::steal(extract_xqy(self));
    Ref parts = Ref::steal(part ? state_field(self, "_quadparts") : nullptr);
    if (!parts || scale_parts(parts.get(), m) < 0)
        return nullptr;
    return Py_NewRef(self);
}

// Each element's QuadExpr._mul with its multiplier: one multiplier for
// all (count 1) or one per element in row-major order.
int scale_elements(PyObject *self, const double *m, npy_intp count)
{
    Ref qearr = Ref::steal(state_field(self, "_qearr"));
    Ref keep;
    std::vector<PyObject *> quads;
    if (!qearr || !quad_elements(qearr.get(), quads, keep))
        return -1;
    // With count 1 and four elements this is false and m[0] serves all four; with count 4 and four
    // elements it is true and m[i] is used. Count 3 with four elements is refused below. For one
    // element and one multiplier both readings agree.
    const bool per_element = count != 1 || quads.size() == 1;
    if (per_element && static_cast<size_t>(count) != quads.size()) {
        PyErr_SetString(PyExc_ValueError, "MQuadExpr._qearr does not have the expression's shape");
        return -1;
    }
    for (size_t i = 0; i < quads.size(); ++i) {
        Ref f = Ref::steal(PyFloat_FromDouble(per_element ? m[i] : m[0]));
        // _mul scales the QuadExpr in place, so its return value is needed only to detect an
        // error.
        Ref r = Ref::steal(f ? call_method(quads[i], "_mul", {f.get()}) : nullptr);
        if (!r)
            return -1;
    }
    return 0;
}

PyObject *imul_full_scalar(PyObject *self, PyObject *other)
{
    double m;
    if (!finite_number(other, m))
        return nullptr;
    Ref factor = Ref::steal(PyFloat_FromDouble(m));
    // The short-circuit order matters: the linear half is scaled first, and the elements are not
    // touched if that fails.
    if (!factor || ndle_inplace(self, factor.get(), PyNumber_InPlaceMultiply) < 0 ||
        scale_elements(self, &m, 1) < 0)
        return nullptr;
    return Py_NewRef(self);
}

PyObject *imul_full_ndarray(PyObject *self, PyObject *other)
{
    Ref shape = Ref::steal(get(self, "shape"));
    Ref values = Ref::steal(shape ? checked_multiplier(other, shape.get()) : nullptr);
    std::vector<npy_intp> dims;
    if (!values || !dims_of(shape.get(), dims))
        return nullptr;
    // Gives every element its own multiplier. For an expression of shape (2, 3) and multipliers 1,
    // 2, 3 the flat buffer becomes 1, 2, 3, 1, 2, 3, matching the row-major order that
    // scale_elements expects.
    Ref wide = Ref::steal(numpy_call("broadcast_to", {values.get(), shape.get()}));
    // broadcast_to returns a view that repeats values through its strides, so its memory cannot be
    // read as a plain row. The forced contiguous copy can. PyArray_FromAny takes over the
    // descriptor's reference, so it is not released here.
    Ref flat =
        Ref::steal(wide ? PyArray_FromAny(wide.get(), PyArray_DescrFromType(NPY_FLOAT64), 0, 0,
                                          NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ENSURECOPY, nullptr)
                        : nullptr);
    // The linear half takes the multipliers before broadcasting, since its own operator broadcasts
    // them; only the elements need the flat copy. `flat` must live until scale_elements returns.
    if (!flat || ndle_inplace(self, values.get(), PyNumber_InPlaceMultiply) < 0 ||
        scale_elements(self, static_cast<const double *>(PyArray_DATA(as_array(flat.get()))),
                       PyArray_SIZE(as_array(flat.get()))) < 0)
        return nullptr;
    return Py_NewRef(self);
}

}   // namespace

PyObject *imul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int compact = compact_branch(self);
    if (compact < 0)
        return nullptr;
    // Arrays are tested before numbers, so an array with one element still goes to the array
    // workers and their shape check.
    if (PyArray_Check(other))
        return compact ? imul_compact_ndarray(self, other) : imul_full_ndarray(self, other);
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    if (sparse) {
        // The workers read multipliers from an array buffer, so a sparse matrix is made dense
        // first.
        Ref d = Ref::steal(toarray(other));
        if (!d)
            return nullptr;
        return compact ? imul_compact_ndarray(self, d.get()) : imul_full_ndarray(self, d.get());
    }
    if (is_number(other))
        return compact ? imul_compact_scalar(self, other) : imul_full_scalar(self, other);
    return not_implemented();
}

namespace {

PyObject *mul_full_ndarray(PyObject *self, PyObject *other)
{
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    // Both halves are multiplied by the same factor under the same broadcasting rules, so their
    // shapes agree. The linear product goes first and reports a factor that does not fit.
    Ref ndle = Ref::steal(PyNumber_Multiply(f.ndle.get(), other));
    Ref q = Ref::steal(ndle ? PyNumber_Multiply(f.qearr.get(), other) : nullptr);
    Ref qearr = Ref::steal(q ? as_object_array(q.get()) : nullptr);
    return qearr ? make_full(qearr.get(), ndle.get()) : nullptr;
}

PyObject *mul_compact_ndarray(PyObject *self, PyObject *other)
{
    Ref own = Ref::steal(state_field(self, "_ndle"));
    Ref ndle = Ref::steal(own ? PyNumber_Multiply(own.get(), other) : nullptr);
    Ref shape = Ref::steal(ndle ? shape_tuple_of(ndle.get()) : nullptr);
    if (!shape)
        return nullptr;
    int compact = quad_allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    // The factor widened the result, as when one element is multiplied by an array of three. self
    // changes its form here but not its value, and the linear product is computed again by the
    // full worker.
    if (!compact) {
        if (convert_to_full(self) < 0)
            return nullptr;
        return mul_full_ndarray(self, other);
    }
    Py_ssize_t size = size_of(ndle.get());
    if (size < 0)
        return nullptr;
    // A result without elements (the factor broadcast against a zero-length
    // axis) holds no triples and has no single factor to read.
    if (size == 0) {
        Ref none = Ref::steal(PyList_New(0));
        return none ? make_compact(none.get(), ndle.get()) : nullptr;
    }
    // A compact result with elements has one element, so the factor has one too and item() can
    // read it.
    Ref item = Ref::steal(call_method(other, "item", {}));
    double c;
    if (!item || !to_double(item.get(), c))
        return nullptr;
    // scale_parts writes into the matrices it is given, so it works on copies and leaves self
    // unscaled.
    Ref parts = Ref::steal(copy_quadparts(self));
    if (!parts || scale_parts(parts.get(), c) < 0)
        return nullptr;
    return make_compact(parts.get(), ndle.get());
}

PyObject *MQuadExpr_mul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int compact = compact_branch(self);
    if (compact < 0)
        return nullptr;
    Ref operand;
    // Leaves a dense array in `operand` when the answer is yes, so the workers do not have to deal
    // with sparse matrices.
    int array = array_operand(other, operand);
    if (array < 0)
        return nullptr;
    if (array)
        return compact ? mul_compact_ndarray(self, operand.get())
                       : mul_full_ndarray(self, operand.get());
    double m;
    if (number_value(other, m)) {
        // A plain number cannot change the shape, so in-place scaling of a copy is enough. If imul
        // refuses the factor, only the copy is lost.
        Ref result = Ref::steal(copy(self));
        Ref factor = Ref::steal(result ? PyFloat_FromDouble(m) : nullptr);
        Ref r = Ref::steal(factor ? imul(result.get(), factor.get()) : nullptr);
        return r ? result.release() : nullptr;
    }
    return not_implemented();
}

PyObject *MQuadExpr_rmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    // Accepts only arrays, numbers and sparse matrices on the left. Element-wise scaling commutes,
    // so the accepted ones can share MQuadExpr_mul.
    if (!PyArray_Check(other) && !is_number(other)) {
        int sparse = is_sparse(other);
        if (sparse <= 0)
            return sparse < 0 ? nullptr : not_implemented();
    }
    return MQuadExpr_mul(self, other);
}

PyObject *MQuadExpr_imul(PyObject *self, PyObject *other) { return imul(self, other); }

// 1.0 / other for an array, a sparse matrix (made dense) or a number;
// nullptr without an exception for any other operand.
PyObject *reciprocal(PyObject *other)
{
    Ref one = Ref::steal(PyFloat_FromDouble(1.0));
    if (!one)
        return nullptr;
    Ref arr;
    int array = array_operand(other, arr);
    // Any nonzero answer ends here: an error returns nullptr with its exception set, and an array
    // is divided element by element. A zero in a numeric array normally gives inf in NumPy, not an
    // exception.
    if (array)
        return array < 0 ? nullptr : PyNumber_TrueDivide(one.get(), arr.get());
    double v;
    if (!number_value(other, v))
        return nullptr;
    // Division of doubles in C++ does not raise a Python error, so zero is caught by hand and
    // reported as Python itself would.
    if (v == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
        return nullptr;
    }
    return PyFloat_FromDouble(1.0 / v);
}

template <bool InPlace> PyObject *divided(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    Ref r = Ref::steal(reciprocal(other));
    // nullptr has two meanings, told apart by the pending exception: with one the division failed,
    // without one the operand type is not supported.
    if (!r)
        return PyErr_Occurred() ? nullptr : not_implemented();
    // Division is multiplication by the reciprocal, so dividing by 4 scales by 0.25 and goes
    // through the same checks as any other factor.
    return InPlace ? imul(self, r.get()) : MQuadExpr_mul(self, r.get());
}

// ---------------------------------------------------------------- matrix products

template <bool Reflected> PyObject *matmul_full(PyObject *self, PyObject *other)
{
    // Reflected means `other` stands on the left. The result's shape is worked out before any
    // product, so the empty cases below can be answered without one.
    Ref mine = Ref::steal(get(self, "shape"));
    Ref theirs = Ref::steal(mine ? shape_tuple_of(other) : nullptr);
    Ref shape = Ref::steal(theirs ? (Reflected ? matmul_shape(theirs.get(), mine.get())
                                               : matmul_shape(mine.get(), theirs.get()))
                                  : nullptr);
    if (!shape)
        return nullptr;
    PyObject *left = Reflected ? theirs.get() : mine.get();
    PyObject *right = Reflected ? mine.get() : theirs.get();
    // The product sums over the last axis of the left operand and the first of the right, so both
    // shapes need at least one axis.
    PyObject *inner_left = PyTuple_GET_ITEM(left, PyTuple_GET_SIZE(left) - 1);
    PyObject *inner_right = PyTuple_GET_ITEM(right, 0);
    // An inner length of 0 leaves no terms to add, although the result may have elements: (2, 0)
    // by (0, 3) has shape (2, 3). Those entries are zero expressions, built directly because an
    // object product would have no QuadExpr to start from.
    if (PyLong_AsSsize_t(inner_left) == 0 || PyLong_AsSsize_t(inner_right) == 0 ||
        has_zero(shape.get()))
        return zeros(mquadexpr_class(), shape.get());
    QuadState f;
    if (!read_state(self, f))
        return nullptr;
    // The linear half gets `other` as it came, sparse or not; only the quadratic half needs a
    // dense operand.
    Ref ndle = Ref::steal(Reflected ? PyNumber_MatrixMultiply(other, f.ndle.get())
                                    : PyNumber_MatrixMultiply(f.ndle.get(), other));
    if (!ndle)
        return nullptr;
    Ref operand = Ref::borrow(other);
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    // The elements of _qearr are Python objects, and NumPy's object product needs an ordinary
    // array on the other side.
    if (sparse)
        operand = Ref::steal(toarray(other));
    Ref q = Ref::steal(operand ? (Reflected ? PyNumber_MatrixMultiply(operand.get(), f.qearr.get())
                                            : PyNumber_MatrixMultiply(f.qearr.get(), operand.get()))
                               : nullptr);
    Ref qearr = Ref::steal(q ? as_object_array(q.get()) : nullptr);
    Ref result = Ref::steal(qearr ? make_full(qearr.get(), ndle.get()) : nullptr);
    if (!result)
        return nullptr;
    // Only the success of normalize is checked; the expression built above is what is returned.
    Ref r = Ref::steal(normalize(result.get()));
    return r ? result.release() : nullptr;
}

template <bool Reflected> PyObject *matmul_compact(PyObject *self, PyObject *other)
{
    Ref own = Ref::steal(state_field(self, "_ndle"));
    // Computed first for its shape, which decides whether the compact form can be kept. The order
    // of the operands follows Reflected, since a matrix product does not commute.
    Ref ndle = Ref::steal(own ? (Reflected ? PyNumber_MatrixMultiply(other, own.get())
                                           : PyNumber_MatrixMultiply(own.get(), other))
                              : nullptr);
    Ref shape = Ref::steal(ndle ? shape_tuple_of(ndle.get()) : nullptr);
    if (!shape)
        return nullptr;
    int compact = quad_allows_compact(shape.get());
    if (compact < 0)
        return nullptr;
    if (!compact) {
        // The product is too wide for the compact form. self is converted in place, which keeps
        // its value, and the full worker starts over from the operands.
        if (convert_to_full(self) < 0)
            return nullptr;
        return matmul_full<Reflected>(self, other);
    }
    Ref operand = Ref::borrow(other);
    int sparse = is_sparse(other);
    if (sparse < 0)
        return nullptr;
    if (sparse)
        operand = Ref::steal(toarray(other));
    Py_ssize_t n = operand ? size_of(operand.get()) : -1;
    Py_ssize_t size = n < 0 ? -1 : size_of(ndle.get());
    if (size < 0)
        return nullptr;
    // Covers an operand without elements as well as a result without elements; neither has a
    // factor for item() to read.
    if (n == 0 || size == 0)
        return zeros(mquadexpr_class(), shape.get());
    // What remains is a product with a single matrix entry, which is plain scaling: an operand
    // [[2.0]] doubles every Q.data in the copied parts.
    Ref item = Ref::steal(call_method(operand.get(), "item", {}));
    double c;
    if (!item || !to_double(item.get(), c))
        return nullptr;
    Ref parts = Ref::steal(copy_quadparts(self));
    if (!parts || scale_parts(parts.get(), c) < 0)
        return nullptr;
    return make_compact(parts.get(), ndle.get());
}

template <bool Reflected> PyObject *MQuadExpr_matmul(PyObject *self, PyObject *other)
{
    if (!numpy_ready())
        return nullptr;
    int matrix = is_array_or_sparse(other);
    if (matrix < 0)
        return nullptr;
    // compact_branch is not used because the operand type matters too: the compact worker runs
    // only when the operand is a matrix.
    int c = is_compact(self);
    if (c > 0)
        c = keep_compact(mquadexpr_class());
    if (c < 0)
        return nullptr;
    if (c && matrix)
        return matmul_compact<Reflected>(self, other);
    // Also reached by a compact self whose operand is not a matrix. self then becomes full, with
    // its value unchanged, before NotImplemented is returned.
    if (convert_to_full(self) < 0)
        return nullptr;
    return matrix ? matmul_full<Reflected>(self, other) : not_implemented();
}

// ---------------------------------------------------------------- comparisons and signs

PyObject *MQuadExpr_pos(PyObject *self) { return copy(self); }

// Workers bound as members (they expect the form in their name).
PyObject *MQuadExpr_iadd_compact_mquadexpr(PyObject *s, PyObject *o)
{
    return iadd_compact_mquadexpr(s, o);
}
PyObject *MQuadExpr_iadd_full_mquadexpr(PyObject *s, PyObject *o)
{
    return iadd_full_mquadexpr(s, o);
}
// Called by name, a worker runs without the numpy_ready check and the choice of form that the
// operators make first; both are then up to the caller.
PyObject *MQuadExpr_add_full_mlinexpr(PyObject *s, PyObject *o) { return add_full_mlinexpr(s, o); }
PyObject *MQuadExpr_add_compact_mquadexpr(PyObject *s, PyObject *o)
{
    return add_compact_mquadexpr(s, o);
}
PyObject *MQuadExpr_add_full_mquadexpr(PyObject *s, PyObject *o)
{
    return add_full_mquadexpr(s, o);
}
PyObject *MQuadExpr_add_compact_mlinexpr(PyObject *s, PyObject *o)
{
    return add_compact_mlinexpr(s, o);
}
PyObject *MQuadExpr_imul_compact_scalar(PyObject *s, PyObject *o)
{
    return imul_compact_scalar(s, o);
}
PyObject *MQuadExpr_imul_compact_ndarray(PyObject *s, PyObject *o)
{
    return imul_compact_ndarray(s, o);
}
PyObject *MQuadExpr_imul_full_scalar(PyObject *s, PyObject *o) { return imul_full_scalar(s, o); }
PyObject *MQuadExpr_imul_full_ndarray(PyObject *s, PyObject *o) { return imul_full_ndarray(s, o); }
PyObject *MQuadExpr_mul_compact_ndarray(PyObject *s, PyObject *o)
{
    return mul_compact_ndarray(s, o);
}
PyObject *MQuadExpr_mul_full_ndarray(PyObject *s, PyObject *o) { return mul_full_ndarray(s, o); }

}   // namespace

// Binds the functions under their Python names. Most operators are wrapped in sequences_refused
// with their own operator code, and reflected ones pass true as a third argument. The underscore
// workers are bound without that wrapper.
void mquadexpr_operator_members(ClassBuilder &b)
{
    b.method({"__iadd__", Forward<sequences_refused<MQuadExpr_iadd, kOpIadd>>, {"self", "other"}})
        .method({"_iadd_compact_mquadexpr",
                 Forward<MQuadExpr_iadd_compact_mquadexpr>,
                 {"self", "other"}})
        .method({"_iadd_full_mquadexpr", Forward<MQuadExpr_iadd_full_mquadexpr>, {"self", "other"}})
        .method({"__add__", Forward<sequences_refused<MQuadExpr_add, kOpAdd>>, {"self", "other"}})
        .method({"_add_full_mlinexpr", Forward<MQuadExpr_add_full_mlinexpr>, {"self", "other"}})
        .method(
            {"_add_compact_mquadexpr", Forward<MQuadExpr_add_compact_mquadexpr>, {"self", "other"}})
        .method({"_add_full_mquadexpr", Forward<MQuadExpr_add_full_mquadexpr>, {"self", "other"}})
        .method(
            {"_add_compact_mlinexpr", Forward<MQuadExpr_add_compact_mlinexpr>, {"self", "other"}})
        .method({"__radd__",
                 Forward<sequences_refused<MQuadExpr_radd, kOpAdd, true>>,
                 {"self", "other"}})
        .method({"__sub__", Forward<sequences_refused<subtract, kOpSub>>, {"self", "other"}})
        .method(
            {"__rsub__", Forward<sequences_refused<rsubtract, kOpSub, true>>, {"self", "other"}})
        .method({"__isub__", Forward<sequences_refused<isubtract, kOpIsub>>, {"self", "other"}});
    // Both divisions come from one template: true scales self through imul, false returns a new
    // expression through MQuadExpr_mul.
    b.method(
         {"__itruediv__", Forward<sequences_refused<divided<true>, kOpIdiv>>, {"self", "other"}})
        .method(
            {"__truediv__", Forward<sequences_refused<divided<false>, kOpDiv>>, {"self", "other"}})
        .method(
            {"__imul__", Forward<sequences_refused<MQuadExpr_imul, kOpImul>>, {"self", "other"}})
        .method({"_imul_compact_scalar", Forward<MQuadExpr_imul_compact_scalar>, {"self", "other"}})
        .method(
            {"_imul_compact_ndarray", Forward<MQuadExpr_imul_compact_ndarray>, {"self", "other"}})
        .method({"_imul_full_scalar", Forward<MQuadExpr_imul_full_scalar>, {"self", "other"}})
        .method({"_imul_full_ndarray", Forward<MQuadExpr_imul_full_ndarray>, {"self", "other"}})
        .method({"__mul__", Forward<sequences_refused<MQuadExpr_mul, kOpMul>>, {"self", "other"}})
        .method({"__rmul__",
                 Forward<sequences_refused<MQuadExpr_rmul, kOpMul, true>>,
                 {"self", "other"}})
        .method({"_mul_compact_ndarray", Forward<MQuadExpr_mul_compact_ndarray>, {"self", "other"}})
        .method({"_mul_full_ndarray", Forward<MQuadExpr_mul_full_ndarray>, {"self", "other"}});
    // The false instances compute self @ other and the true ones other @ self. The named workers
    // use the same templates as the operators.
    b.method({"__matmul__",
              Forward<sequences_refused<MQuadExpr_matmul<false>, kOpMatmul>>,
              {"self", "other"}})
        .method({"_matmul_compact_ndarray_or_spmatrix",
                 Forward<matmul_compact<false>>,
                 {"self", "other"}})
        .method(
            {"_matmul_full_ndarray_or_spmatrix", Forward<matmul_full<false>>, {"self", "other"}})
        .method({"__rmatmul__",
                 Forward<sequences_refused<MQuadExpr_matmul<true>, kOpMatmul, true>>,
                 {"self", "other"}})
        .method({"_rmatmul_compact_ndarray_or_spmatrix",
                 Forward<matmul_compact<true>>,
                 {"self", "other"}})
        .method(
            {"_rmatmul_full_ndarray_or_spmatrix", Forward<matmul_full<true>>, {"self", "other"}});
    // Comparisons name their second argument rhs, unlike the arithmetic operators. Of these four,
    // only __ne__ is bound without sequences_refused.
    b.method({"__le__", Forward<sequences_refused<less_equal, kOpLe>>, {"self", "rhs"}})
        .method({"__ge__", Forward<sequences_refused<greater_equal, kOpGe>>, {"self", "rhs"}})
        .method({"__eq__", Forward<sequences_refused<equal_to, kOpEq>>, {"self", "rhs"}})
        .method({"__ne__", Forward<not_equal>, {"self", "rhs"}});
    // Unary plus returns a copy, so changing its result in place does not alter the original
    // expression.
    b.method({"__pos__", Forward<MQuadExpr_pos>, {"self"}})
        .method({"__neg__", Forward<negate>, {"self"}});
}

}   // namespace halvexpy::matrix::quad
