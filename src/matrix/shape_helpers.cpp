// shape_helpers.cpp: the module functions the matrix layer shares for
// shapes, summation axes, identity of element arrays and the triggering side
// of array-shaped indicator constraints (bound by the unit `util`).
#include "matrix/matrix.h"

#include "binding/forward.h"
#include "expr/expr_api.h"

#include <cmath>

namespace halvexpy::matrix {

namespace {

// The spec declares "*args", so p[0] is the tuple of all shapes passed, which is the form
// broadcast_shapes() takes.
PyObject *py_broadcast_shapes(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                              const ArgSpec &spec)
{
    Parsed<1> p(spec, args, nargs, kwnames);
    if (!p)
        return nullptr;
    return broadcast_shapes(p[0]);
}

// Drops the last dimension of left and the first of right, then joins the rest: (2, 3) and (3, 4)
// give (2, 4), (3,) and (3, 4) give (4,), and (3,) with (3,) gives (). Operands must have one or
// two dimensions.
PyObject *py_matmul_shape(PyObject *left, PyObject *right, PyObject *do_raise)
{
    Py_ssize_t nl = PyObject_Length(left);
    if (nl < 0)
        return nullptr;
    Py_ssize_t nr = PyObject_Length(right);
    if (nr < 0)
        return nullptr;
    // Stays null while the shapes fit. The left operand is checked first, so its message wins when
    // both are at fault.
    Ref message;
    if (nl == 0)
        message = Ref::steal(PyUnicode_FromString("Left operand has not enough dimensions (0)"));
    else if (nl > 2)
        message =
            Ref::steal(PyUnicode_FromFormat("Left operand has too many dimensions (%zd)", nl));
    else if (nr == 0)
        message = Ref::steal(PyUnicode_FromString("Right operand has not enough dimensions (0)"));
    else if (nr > 2)
        message =
            Ref::steal(PyUnicode_FromFormat("Right operand has too many dimensions (%zd)", nr));
    else {
        // For a one-dimensional left shape, nl - 1 is 0, so its single dimension is the inner one.
        Ref inner_left = Ref::steal(PySequence_GetItem(left, nl - 1));
        Ref inner_right = Ref::steal(PySequence_GetItem(right, 0));
        if (!inner_left || !inner_right)
            return nullptr;
        int differ = PyObject_RichCompareBool(inner_left.get(), inner_right.get(), Py_NE);
        if (differ < 0)
            return nullptr;
        if (differ) {
            // The "d" format turns each dimension into the str that %U needs. A failure at any
            // step leaves r null, so one test covers all three.
            Ref d = Ref::steal(PyUnicode_FromString("d"));
            Ref l = Ref::steal(d ? PyObject_Format(inner_left.get(), d.get()) : nullptr);
            Ref r = Ref::steal(l ? PyObject_Format(inner_right.get(), d.get()) : nullptr);
            if (!r)
                return nullptr;
            message = Ref::steal(
                PyUnicode_FromFormat("Mismatching inner dimensions %U vs. %U", l.get(), r.get()));
        }
    }
    // A misfit is an error only on request: with do_raise false the caller gets None and no
    // exception.
    if (message) {
        int raise = PyObject_IsTrue(do_raise);
        if (raise < 0)
            return nullptr;
        if (!raise)
            return none();
        PyErr_SetObject(PyExc_ValueError, message.get());
        return nullptr;
    }
    // A null message can also mean that building its text failed; the pending exception tells that
    // apart from shapes that fit.
    if (PyErr_Occurred())
        return nullptr;
    Ref head = Ref::steal(PySequence_GetSlice(left, 0, nl - 1));
    Ref tail = Ref::steal(PySequence_GetSlice(right, 1, nr));
    if (!head || !tail)
        return nullptr;
    return PySequence_Concat(head.get(), tail.get());
}

// The Python list form; its errors are Python's list errors.
PyObject *axeslist(PyObject *axis, PyObject *ndim)
{
    // Starts from a one-element list repeated ndim times. With ndim 3, axis None gives [-1, -1,
    // -1] and is finished; axis 1 starts as [1, 1, 1], becomes [1, -1, 1] once the summed axis is
    // marked, and ends as [0, -1, 1].
    Ref fill = Ref::steal(PyLong_FromLong(axis == Py_None ? -1 : 1));
    Ref one = Ref::steal(fill ? list_of(fill.get()) : nullptr);
    Ref list = Ref::steal(one ? PyNumber_Multiply(one.get(), ndim) : nullptr);
    if (!list || axis == Py_None)
        return list.release();
    Ref axes = Ref::borrow(axis);
    // A single axis is wrapped so that the loop below handles one form. The check is exact, so an
    // instance of a tuple subclass is wrapped as well and then fails as a list index.
    if (!PyTuple_CheckExact(axis)) {
        axes = Ref::steal(PyTuple_Pack(1, axis));
        if (!axes)
            return nullptr;
    }
    Ref reduced = Ref::steal(PyLong_FromLong(-1));
    if (!reduced)
        return nullptr;
    // Item assignment follows list rules: axis -1 marks the last entry, an axis out of range
    // raises IndexError, and a repeated axis just marks the same entry twice.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(axes.get()); ++i)
        if (PyObject_SetItem(list.get(), PyTuple_GET_ITEM(axes.get(), i), reduced.get()) < 0)
            return nullptr;
    // Kept axes are numbered from 0 in order, which gives each its position in the reduced result;
    // summed axes keep their -1.
    long next = 0;
    const Py_ssize_t n = PyList_GET_SIZE(list.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        int kept = PyObject_RichCompareBool(PyList_GET_ITEM(list.get(), i), reduced.get(), Py_NE);
        if (kept < 0)
            return nullptr;
        if (kept) {
            PyObject *v = PyLong_FromLong(next++);
            if (!v)
                return nullptr;
            // PyList_SetItem steals v and releases the entry it replaces, so neither needs a
            // decref here.
            PyList_SetItem(list.get(), i, v);
        }
    }
    return list.release();
}

PyObject *py_axis_to_axeslist(PyObject *axis, PyObject *ndim) { return axeslist(axis, ndim); }

PyObject *zero_size_error()
{
    PyErr_SetString(PyExc_ValueError, "Iteration of zero-sized operands is not enabled");
    return nullptr;
}

// Compares the elements by pointer, so their own == is not called. Shapes are compared first: (2,
// 3) against (3, 2) is false although both hold six elements, and equal shapes let one count n
// bound both buffers.
PyObject *py_all_refs_match(PyObject *left, PyObject *right)
{
    if (!numpy_ready())
        return nullptr;
    Ref ls = Ref::steal(PyObject_GetAttr(left, intern("shape")));
    if (!ls)
        return nullptr;
    Ref rs = Ref::steal(PyObject_GetAttr(right, intern("shape")));
    if (!rs)
        return nullptr;
    int differ = PyObject_RichCompareBool(ls.get(), rs.get(), Py_NE);
    if (differ < 0)
        return nullptr;
    if (differ)
        return boolean(false);
    // Both as object arrays in row-major order, compared by identity.
    auto objects = [](PyObject *o) {
        // PyArray_FromAny steals the descriptor reference, and the two zeros set no limit on the
        // number of dimensions. Contiguous row-major data is what allows the flat pointer loop
        // below.
        return Ref::steal(PyArray_FromAny(o, PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                          NPY_ARRAY_C_CONTIGUOUS, nullptr));
    };
    Ref l = objects(left);
    if (!l)
        return nullptr;
    Ref r = objects(right);
    if (!r)
        return nullptr;
    const npy_intp n = PyArray_SIZE(as_array(l.get()));
    if (n == 0)
        return zero_size_error();
    auto **a = static_cast<PyObject **>(PyArray_DATA(as_array(l.get())));
    auto **b = static_cast<PyObject **>(PyArray_DATA(as_array(r.get())));
    for (npy_intp i = 0; i < n; ++i)
        if (a[i] != b[i])
            return boolean(false);
    return boolean(true);
}

// (MVar of the variables, float64 array of the negated constants) when every
// element is one variable with coefficient 1 plus a constant; (None, None)
// otherwise.
PyObject *py_convert_mle_to_predvar_predval(PyObject *mle)
{
    if (!numpy_ready())
        return nullptr;
    Ref full = Ref::borrow(mle);
    Ref compact = Ref::steal(PyObject_GetAttr(mle, intern("_is_compact")));
    if (!compact)
        return nullptr;
    int is_compact = PyObject_IsTrue(compact.get());
    if (is_compact < 0)
        return nullptr;
    // The code below reads _learr, so a compact expression is expanded first; full then owns the
    // expanded object and keeps it alive.
    if (is_compact) {
        full = Ref::steal(PyObject_CallMethodNoArgs(mle, intern("_to_full")));
        if (!full)
            return nullptr;
    }
    Ref learr = Ref::steal(PyObject_GetAttr(full.get(), intern("_learr")));
    if (!learr)
        return nullptr;
    if (!PyArray_Check(learr.get())) {
        PyErr_SetString(PyExc_TypeError, "_learr must be a numpy.ndarray");
        return nullptr;
    }
    PyArrayObject *les = as_array(learr.get());
    Ref vars = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(les), PyArray_DIMS(les), NPY_OBJECT));
    if (!vars)
        return nullptr;
    auto **slots = static_cast<PyObject **>(PyArray_DATA(as_array(vars.get())));
    npy_intp i = 0;
    // Tells the two reasons for stopping early apart: an element of the wrong form gives (None,
    // None), an error gives a null return with its exception.
    bool rejected = false;
    bool ok = for_each_element(les, [&](PyObject *le) {
        expr::LinearTerms t;
        if (expr::read_linear(le, t) < 0)
            return false;
        // The size test comes first, so coeffs[0] is read only when there is exactly one term. A
        // coefficient of 1.0000005 passes and 1.00001 does not.
        if (t.size() != 1 || std::fabs(t.coeffs[0] - 1.0) >= 1e-6) {
            rejected = true;
            return false;
        }
        // The new array is contiguous, so the i-th element visited fills slot i. Py_XSETREF
        // accepts a slot that is still null and releases whatever else it held.
        Py_XSETREF(slots[i++], Py_NewRef(t.vars[0]));
        return true;
    });
    // Has to come before the test of ok, because a rejection stops the loop with false too but
    // sets no exception.
    if (rejected)
        return Py_BuildValue("(OO)", Py_None, Py_None);
    if (!ok)
        return nullptr;
    Ref mvar = Ref::steal(mvar_adopt(as_array(vars.release())));
    if (!mvar)
        return nullptr;
    // An element x - 1 has the constant -1, which negated gives 1, the value x takes where the
    // element is zero.
    Ref constants = Ref::steal(PyObject_CallMethodNoArgs(full.get(), intern("getConstant")));
    Ref negated = Ref::steal(constants ? PyNumber_Negative(constants.get()) : nullptr);
    if (!negated)
        return nullptr;
    return PyTuple_Pack(2, mvar.get(), negated.get());
}

}   // namespace

// Lets NumPy do the work: one empty array per shape goes to numpy.broadcast, whose shape is the
// answer, so (3, 1) and (4,) give (3, 4). Shapes that do not fit raise NumPy's own error.
PyObject *broadcast_shapes(PyObject *shapes)
{
    if (!numpy_ready())
        return nullptr;
    Ref empty = Ref::steal(numpy_attr("empty"));
    Ref broadcast = Ref::steal(numpy_attr("broadcast"));
    Ref fields = Ref::steal(PyList_New(0));
    // An empty field list as dtype describes a structured type without fields, which is what makes
    // the item size 0.
    Ref kw = Ref::steal(fields ? Py_BuildValue("{sO}", "dtype", fields.get()) : nullptr);
    if (!empty || !broadcast || !kw)
        return nullptr;
    // Arrays of item size 0: no element memory, however large the shape.
    const Py_ssize_t n = PyTuple_GET_SIZE(shapes);
    Ref arrays = Ref::steal(PyTuple_New(n));
    if (!arrays)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The shape is packed as the single positional argument; passing the shape tuple itself
        // would spread its dimensions over several arguments.
        Ref args = Ref::steal(PyTuple_Pack(1, PyTuple_GET_ITEM(shapes, i)));
        PyObject *a = args ? PyObject_Call(empty.get(), args.get(), kw.get()) : nullptr;
        if (!a)
            return nullptr;
        PyTuple_SET_ITEM(arrays.get(), i, a);
    }
    Ref b = Ref::steal(PyObject_Call(broadcast.get(), arrays.get(), nullptr));
    return b ? PyObject_GetAttr(b.get(), intern("shape")) : nullptr;
}

PyObject *broadcast_shapes(std::initializer_list<PyObject *> shapes)
{
    Ref tuple = Ref::steal(tuple_of(shapes));
    return tuple ? broadcast_shapes(tuple.get()) : nullptr;
}

bool axis_to_axeslist(PyObject *axis, int ndim, std::vector<int> &out)
{
    Ref n = Ref::steal(PyLong_FromLong(ndim));
    Ref list = Ref::steal(n ? axeslist(axis, n.get()) : nullptr);
    if (!list)
        return false;
    out.clear();
    // The conversions need no error check: axeslist() filled each entry itself, with -1 or a small
    // running number. On failure above, out is left as it was.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        out.push_back(static_cast<int>(PyLong_AsLong(PyList_GET_ITEM(list.get(), i))));
    return true;
}

int bind_shape_helpers(PyObject *module)
{
    const FunctionDef defs[] = {
        {"_axis_to_axeslist", Forward<py_axis_to_axeslist>, {"axis", "ndim"}},
        {"_matmul_shape",
         Forward<py_matmul_shape>,
         {"shape_left", "shape_right", "do_raise=False"}},
        {"_broadcast_shapes", py_broadcast_shapes, {"*args"}},
    };
    // Stops at the first failure and returns -1 with the functions before it already bound.
    for (const FunctionDef &d : defs)
        if (!bind_function(module, d))
            return -1;
    return 0;
}

int bind_array_helpers(PyObject *module)
{
    const FunctionDef defs[] = {
        {"_all_refs_match", Forward<py_all_refs_match>, {"left", "right"}},
        {"_convert_mle_to_predvar_predval", Forward<py_convert_mle_to_predvar_predval>, {"mle"}},
    };
    for (const FunctionDef &d : defs)
        if (!bind_function(module, d))
            return -1;
    return 0;
}

}   // namespace halvexpy::matrix
