// quicksum.cpp: the module function quicksum(list): grows one expression in
// place with += instead of building a new expression per term.
#include "binding/module_class.h"
#include "expr/expr_internal.h"

namespace halvexpy {

PyObject *quicksum_impl(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *terms = v[0];

    int r = isinstance_module_class(terms, "tupledict");
    if (r < 0)
        return nullptr;
    if (r) {
        if (PyErr_WarnEx(PyExc_DeprecationWarning,
                         "Calling quicksum on a tupledict is deprecated, use .sum() instead.",
                         1) < 0)
            return nullptr;
        Ref values = Ref::steal(PyObject_CallMethodNoArgs(terms, intern("values")));
        if (!values)
            return nullptr;
        PyObject *fn = module_global("quicksum");
        return fn ? PyObject_CallOneArg(fn, values) : nullptr;
    }
    for (const char *name : {"MVar", "MLinExpr", "MQuadExpr"}) {
        r = isinstance_module_class(terms, name);
        if (r < 0)
            return nullptr;
        if (r) {
            Ref sum = Ref::steal(PyObject_GetAttr(terms, intern("sum")));
            Ref kw = Ref::steal(Py_BuildValue("{s:i}", "axis", 0));
            Ref noargs = Ref::steal(PyTuple_New(0));
            if (!sum || !kw || !noargs)
                return nullptr;
            return PyObject_Call(sum, noargs, kw);
        }
    }

    expr::LinExprObject *start = expr::lin_new(0.0);
    Ref total = Ref::steal(reinterpret_cast<PyObject *>(start));
    if (!total)
        return nullptr;
    // Room for one term per item of a list or tuple saves regrowing a long
    // sum (other iterables are not asked for a length).
    if (PyList_CheckExact(terms) || PyTuple_CheckExact(terms))
        start->terms.vec().reserve(static_cast<size_t>(Py_SIZE(terms)));
    Ref it = Ref::steal(PyObject_GetIter(terms));
    if (!it)
        return nullptr;
    while (Ref item = Ref::steal(PyIter_Next(it))) {
        Ref next = Ref::steal(PyNumber_InPlaceAdd(total, item));
        if (!next)
            return nullptr;
        total = std::move(next);
    }
    if (PyErr_Occurred())
        return nullptr;
    return total.release();
}

}   // namespace halvexpy
