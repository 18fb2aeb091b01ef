// mfunctions.cpp: the module functions of the unit `mfunctions`:
// concatenate, hstack and vstack over matrix objects, and the two operand
// copies behind them.
//
// Handle arrays (MVar and the three constraint arrays) are joined as they
// stand, so the result holds the items' own handles.  Expressions and plain
// arrays are first copied into full-form object arrays of new expressions,
// so an expression result shares nothing with its items, and a compact item
// stays compact.
#include "matrix/matrix.h"
#include "matrix/mlinexpr.h"
#include "matrix/mquadexpr.h"

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/units.h"

#include <functional>

namespace halvexpy {

using namespace matrix;
using matrix::quad::check;
using matrix::quad::get;

namespace {

// The class is looked up by name on each call. A failed lookup gives -1, the same as a failed
// isinstance test, so a caller has one error value to watch for.
int isinstance_of(PyObject *o, const char *classname)
{
    PyObject *cls = module_global(classname);
    return cls ? PyObject_IsInstance(o, cls) : -1;
}

// `obj._is_compact` as a truth value: 1, 0 or -1.
int compact(PyObject *obj)
{
    Ref v = Ref::steal(get(obj, "_is_compact"));
    return v ? PyObject_IsTrue(v) : -1;
}

// Adds `other` into `acc` with += (Python's fallback to + included); the
// result replaces acc.
bool add_into(Ref &acc, PyObject *other)
{
    // The operator may hand back an object other than acc, so its result has to be taken over. On
    // failure acc keeps what it held.
    Ref r = Ref::steal(PyNumber_InPlaceAdd(acc.get(), other));
    if (!r)
        return false;
    acc = std::move(r);
    return true;
}

PyObject *shape_of_obj(PyObject *o) { return get(o, "shape"); }

// _copy_learr(obj): the LinExpr array of an ndarray, MVar or MLinExpr.
PyObject *copy_learr(PyObject *obj)
{
    // PyArray_Check works through NumPy's C API table, so NumPy has to be ready before the kind of
    // obj is tested.
    if (!numpy_ready())
        return nullptr;
    Ref copy;
    if (PyArray_Check(obj)) {
        // An ndarray is added onto an all-zero full expression of its own shape, which leaves the
        // conversion of its elements to MLinExpr's own addition.
        Ref shape = Ref::steal(shape_of_obj(obj));
        copy =
            shape ? Ref::steal(call_class_method("MLinExpr", "_zeros_full", {shape.get()})) : Ref();
        if (!copy || !add_into(copy, obj))
            return nullptr;
    } else if (is_mvar(obj)) {
        // Without force_full an MVar of shape (3,) would come back in compact form, and the _learr
        // read at the end would be None instead of an array.
        Ref kw = Ref::steal(Py_BuildValue("{s:O}", "force_full", Py_True));
        copy = kw ? Ref::steal(call_class_method("MLinExpr", "_from_mvar", {obj}, kw)) : Ref();
    } else {
        int c = compact(obj);
        int lin = c < 0 ? -1 : is_mlinexpr(obj);
        if (lin < 0 || !check(lin == 1))
            return nullptr;
        // The two methods are not interchangeable: _to_full refuses an expression that is already
        // full. It returns a separate expression, so obj keeps its compact form.
        copy = Ref::steal(call_method(obj, c ? "_to_full" : "_copy_full", {}));
    }
    return copy ? get(copy.get(), "_learr") : nullptr;
}

// _copy_learr_qearr(obj): (QuadExpr array, LinExpr array) of an ndarray,
// MVar, MLinExpr or MQuadExpr.
PyObject *copy_learr_qearr(PyObject *obj)
{
    if (!numpy_ready())
        return nullptr;
    int lin = is_mlinexpr(obj);
    if (lin < 0)
        return nullptr;
    Ref copy;
    if (PyArray_Check(obj) || is_mvar(obj) || lin) {
        Ref shape = Ref::steal(shape_of_obj(obj));
        copy = shape ? Ref::steal(call_class_method("MQuadExpr", "_zeros_full", {shape.get()}))
                     : Ref();
        if (!copy || !add_into(copy, obj))
            return nullptr;
    } else {
        int c = compact(obj);
        if (c < 0 || !check(quad::is_mquadexpr(obj)))
            return nullptr;
        copy = Ref::steal(call_method(obj, c ? "_to_full" : "_copy_full", {}));
        if (!copy)
            return nullptr;
    }
    // The linear half of the copy can itself be compact, and then has no _learr array to hand out.
    // It is replaced here by its full form, in the local variable only.
    Ref mle = Ref::steal(get(copy.get(), "_ndle"));
    int c = mle ? compact(mle.get()) : -1;
    if (c < 0)
        return nullptr;
    if (c) {
        mle = Ref::steal(call_method(mle.get(), "_to_full", {}));
        if (!mle)
            return nullptr;
    }
    Ref qearr = Ref::steal(get(copy.get(), "_qearr"));
    Ref learr = qearr ? Ref::steal(get(mle.get(), "_learr")) : Ref();
    Ref qs = learr ? Ref::steal(shape_of_obj(qearr.get())) : Ref();
    Ref ls = qs ? Ref::steal(shape_of_obj(learr.get())) : Ref();
    // apply_routine joins the two arrays separately with the same routine, so their elements pair
    // up afterwards only if the shapes agree here.
    int same = ls ? PyObject_RichCompareBool(qs.get(), ls.get(), Py_EQ) : -1;
    if (same < 0 || !check(same == 1))
        return nullptr;
    return PyTuple_Pack(2, qearr.get(), learr.get());
}

PyObject *module_copy_learr(PyObject *obj) { return copy_learr(obj); }
PyObject *module_copy_learr_qearr(PyObject *obj) { return copy_learr_qearr(obj); }

// all(test(elem) for elem in tup), walking tup anew: 1, 0 or -1.
int all_items(PyObject *tup, const std::function<int(PyObject *)> &test)
{
    Ref it = Ref::steal(PyObject_GetIter(tup));
    if (!it)
        return -1;
    // An empty tup never enters the loop and counts as a pass, so the first class tried in
    // apply_routine gets it and the NumPy routine is called with an empty list.
    while (Ref item = Ref::steal(PyIter_Next(it))) {
        int r = test(item.get());
        if (r <= 0)
            return r;
    }
    // PyIter_Next returns null both at the end and on an error; only the error indicator tells
    // them apart.
    return PyErr_Occurred() ? -1 : 1;
}

// [fn(elem) for elem in tup].
PyObject *map_items(PyObject *tup, const std::function<PyObject *(PyObject *)> &fn)
{
    Ref it = Ref::steal(PyObject_GetIter(tup));
    Ref out = it ? Ref::steal(PyList_New(0)) : Ref();
    if (!out)
        return nullptr;
    while (Ref item = Ref::steal(PyIter_Next(it))) {
        Ref v = Ref::steal(fn(item.get()));
        if (!v || PyList_Append(out, v) < 0)
            return nullptr;
    }
    return PyErr_Occurred() ? nullptr : out.release();
}

// The handle-array classes, in the order they are tried.
struct HandleJoin {
    // Looked up by name twice: for the isinstance test and to wrap the joined array.
    const char *classname;
    const char *array_attr;
    // Tells check_one_model which kind of handle the joined array holds. MConstr and MGenConstr
    // read the same attribute name and differ only here and in the class.
    const MatrixKind *kind;
};
const HandleJoin kHandleJoins[] = {
    {"MVar", "_vararr", &kMVarKind},
    {"MConstr", "_constrarr", &kMConstrKind},
    {"MQConstr", "_qconstrarr", &kMQConstrKind},
    {"MGenConstr", "_constrarr", &kMGenConstrKind},
};

// Picks the result class from the items as a whole: one handle class throughout, else linear, else
// quadratic. Two MVars give an MVar, an MVar and an ndarray give an MLinExpr, and an MVar and an
// MQuadExpr give an MQuadExpr. The narrower cases have to be tried first, since an MVar also
// passes the linear test and a linear item also passes the quadratic one.
PyObject *apply_routine(PyObject *numpyfunc, PyObject *tup)
{
    if (!numpy_ready())
        return nullptr;
    for (const HandleJoin &j : kHandleJoins) {
        int all = all_items(tup, [&](PyObject *o) { return isinstance_of(o, j.classname); });
        if (all < 0)
            return nullptr;
        // One item of another class is enough to rule this row out, and the next class is tried.
        if (!all)
            continue;
        Ref arrays = Ref::steal(map_items(tup, [&](PyObject *o) { return get(o, j.array_attr); }));
        Ref joined = arrays ? Ref::steal(invoke(numpyfunc, {arrays.get()})) : Ref();
        // The joined array is refused when it would hold handles of two
        // models, as fromlist refuses them.
        if (joined && PyArray_Check(joined.get()) &&
            PyArray_TYPE(as_array(joined.get())) == NPY_OBJECT &&
            !check_one_model(as_array(joined.get()), *j.kind, "Stacking"))
            return nullptr;
        PyObject *cls = joined ? module_global(j.classname) : nullptr;
        return cls ? PyObject_CallOneArg(cls, joined.get()) : nullptr;
    }
    auto linear = [](PyObject *o) -> int {
        if (PyArray_Check(o) || is_mvar(o))
            return 1;
        return is_mlinexpr(o);
    };
    int all = all_items(tup, linear);
    if (all < 0)
        return nullptr;
    if (all) {
        Ref learrs = Ref::steal(map_items(tup, copy_learr));
        Ref learr = learrs ? Ref::steal(invoke(numpyfunc, {learrs.get()})) : Ref();
        PyObject *cls = learr ? module_global("MLinExpr") : nullptr;
        return cls ? PyObject_CallOneArg(cls, learr.get()) : nullptr;
    }
    all = all_items(tup, [&](PyObject *o) -> int {
        // A nonzero answer is passed on at once, so an error (-1) from the linear test is not
        // hidden by a second test.
        int r = linear(o);
        return r != 0 ? r : quad::is_mquadexpr(o);
    });
    if (all < 0)
        return nullptr;
    if (!all) {
        PyErr_SetString(PyExc_ValueError, "Invalid types for array manipulation routine");
        return nullptr;
    }
    Ref pairs = Ref::steal(map_items(tup, copy_learr_qearr));
    if (!pairs)
        return nullptr;
    // The list of (quadratic, linear) pairs is split into two tuples, since the NumPy routine
    // joins one kind at a time. PyTuple_SET_ITEM takes over a reference, hence the Py_NewRef on
    // items the pairs still own.
    Py_ssize_t n = PyList_GET_SIZE(pairs.get());
    Ref qearrs = Ref::steal(PyTuple_New(n));
    Ref learrs = Ref::steal(PyTuple_New(n));
    if (!qearrs || !learrs)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(pairs.get(), i);
        PyTuple_SET_ITEM(qearrs.get(), i, Py_NewRef(PyTuple_GET_ITEM(pair, 0)));
        PyTuple_SET_ITEM(learrs.get(), i, Py_NewRef(PyTuple_GET_ITEM(pair, 1)));
    }
    // Both joins run the same routine on items of equal shapes in the same order, so position i of
    // one result belongs to position i of the other.
    Ref qearr = Ref::steal(invoke(numpyfunc, {qearrs.get()}));
    Ref learr = qearr ? Ref::steal(invoke(numpyfunc, {learrs.get()})) : Ref();
    PyObject *lcls = learr ? module_global("MLinExpr") : nullptr;
    Ref ndle = lcls ? Ref::steal(PyObject_CallOneArg(lcls, learr.get())) : Ref();
    PyObject *qcls = ndle ? module_global("MQuadExpr") : nullptr;
    Ref kw = qcls ? Ref::steal(Py_BuildValue("{s:O,s:O}", "qearr", qearr.get(), "ndle", ndle.get()))
                  : Ref();
    return kw ? invoke(qcls, {}, kw) : nullptr;
}

PyObject *module_apply_routine(PyObject *numpyfunc, PyObject *tup)
{
    return apply_routine(numpyfunc, tup);
}

PyObject *numpy_routine(const char *name, PyObject *tup)
{
    if (!numpy_ready())
        return nullptr;
    Ref fn = Ref::steal(numpy_attr(name));
    return fn ? apply_routine(fn, tup) : nullptr;
}

PyObject *module_vstack(PyObject *tup) { return numpy_routine("vstack", tup); }
PyObject *module_hstack(PyObject *tup) { return numpy_routine("hstack", tup); }

PyObject *module_concatenate(PyObject *tup, PyObject *axis)
{
    if (!numpy_ready())
        return nullptr;
    // apply_routine calls its routine with the list of arrays and nothing else, so the axis is
    // bound beforehand through functools.partial. With axis=1 the call becomes
    // numpy.concatenate(arrays, axis=1), for the quadratic and the linear arrays alike.
    Ref functools = Ref::steal(PyImport_ImportModule("functools"));
    Ref partial = functools ? Ref::steal(get(functools, "partial")) : Ref();
    Ref concat = partial ? Ref::steal(numpy_attr("concatenate")) : Ref();
    Ref kw = concat ? Ref::steal(Py_BuildValue("{s:O}", "axis", axis)) : Ref();
    Ref fn = kw ? Ref::steal(invoke(partial, {concat.get()}, kw)) : Ref();
    return fn ? apply_routine(fn, tup) : nullptr;
}

// The pieces are adjacent string literals, which the compiler joins into one; each argument must
// therefore be a literal itself, not a pointer.
#define STACK_DOC(routine, purpose, joined)                                                 \
    "ROUTINE:\n  " routine "\n\n"                                                           \
    "PURPOSE:\n  " purpose "\n\n"                                                           \
    "ARGUMENTS:\n  tup: A sequence of matrix-friendly API objects\n\n"                      \
    "RETURN VALUE:\n  A matrix-friendly API object. The return type depends on the types\n" \
    "  of the input objects.\n\n"                                                           \
    "EXAMPLE:\n" joined

const char kVstackDoc[] =
    STACK_DOC("vstack(tup)", "Stack arrays in sequence vertically (row wise).",
              "  x = model.addMVar((n, k))\n"
              "  y = model.addMVar((m, k))\n"
              "  z = vstack((x, y))   # MVar of shape (n+m, k)");
const char kHstackDoc[] =
    STACK_DOC("hstack(tup)", "Stack arrays in sequence horizontally (column wise).",
              "  x = model.addMVar((k, n))\n"
              "  y = model.addMVar((k, m))\n"
              "  z = hstack((x, y))   # MVar of shape (k, n+m)");
const char kConcatenateDoc[] =
    STACK_DOC("concatenate(tup, axis=0)", "Join a sequence of arrays along an existing axis.",
              "  x = model.addMVar((k, n))\n"
              "  y = model.addMVar((k, m))\n"
              "  z = concatenate((x, y), axis=1)   # MVar of shape (k, n+m)");

}   // namespace

int unit_mfunctions(PyObject *module)
{
    // The text after the equals sign in "axis=0" gives the parameter a default, so
    // concatenate(tup) joins along the first axis.
    const FunctionDef defs[] = {
        {"_copy_learr", Forward<module_copy_learr>, {"obj"}},
        {"_copy_learr_qearr", Forward<module_copy_learr_qearr>, {"obj"}},
        {"_apply_array_manipulation_routine", Forward<module_apply_routine>, {"numpyfunc", "tup"}},
        {"vstack", Forward<module_vstack>, {"tup"}, kVstackDoc},
        {"hstack", Forward<module_hstack>, {"tup"}, kHstackDoc},
        {"concatenate", Forward<module_concatenate>, {"tup", "axis=0"}, kConcatenateDoc},
    };
    for (const FunctionDef &def : defs)
        if (!bind_function(module, def))
            return -1;
    return 0;
}

}   // namespace halvexpy
