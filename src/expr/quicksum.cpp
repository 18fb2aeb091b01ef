// quicksum.cpp: the module function quicksum(list): grows one expression in
// place with += instead of building a new expression per term.
#include "binding/module_class.h"
#include "binding/var_class.h"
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
    const bool sequence = PyList_CheckExact(terms) || PyTuple_CheckExact(terms);
    if (sequence)
        start->terms.vec().reserve(static_cast<size_t>(Py_SIZE(terms)));
    // While the sum is still the exact LinExpr made here, its own in-place
    // add runs first for every item; for an exact Var and for a flat exact
    // LinExpr in vector form that add is done here as it would do it,
    // without the operator's dispatch.  A one-term expression nothing else
    // holds (c * x made for the sum) gives up its terms instead of having
    // them copied.  Every other item goes through the operator.
    auto *const var_type = reinterpret_cast<PyTypeObject *>(var_class());
    auto add = [&](PyObject *item) -> bool {
        if (total.get() == reinterpret_cast<PyObject *>(start)) {
            if (Py_IS_TYPE(item, var_type))
                return start->terms.append(1.0, &item);
            if (Py_IS_TYPE(item, &expr::LinExprType) && item != total.get()) {
                expr::LinExprObject *o = expr::as_lin(item);
                if (!o->cont && !o->terms.is_list_form() && !start->terms.is_list_form()) {
                    if (Py_REFCNT(item) == 1)
                        start->terms.vec().take_all(o->terms.vec());
                    else
                        start->terms.vec().append_copy(o->terms.vec().data(),
                                                       o->terms.vec().size());
                    start->constant += o->constant;
                    return true;
                }
            }
        }
        Ref next = Ref::steal(PyNumber_InPlaceAdd(total, item));
        if (!next)
            return false;
        total = std::move(next);
        return true;
    };
    if (sequence) {
        // The items in place, as the sequence's iterator gives them: a list
        // changed by an item's add is read as it is then.
        constexpr Py_ssize_t kAhead = 16;
        for (Py_ssize_t i = 0; i < Py_SIZE(terms); ++i) {
            PyObject *const *items = PySequence_Fast_ITEMS(terms);
            if (i + kAhead < Py_SIZE(terms))
                __builtin_prefetch(items[i + kAhead], 1);
            PyObject *item = items[i];
            if (total.get() == reinterpret_cast<PyObject *>(start) && Py_IS_TYPE(item, var_type)) {
                // No code of anyone's runs: the list holds the item throughout.
                if (!start->terms.append(1.0, &item))
                    return nullptr;
                continue;
            }
            Ref held = Ref::borrow(item);
            if (!add(held.get()))
                return nullptr;
        }
        return total.release();
    }
    Ref it = Ref::steal(PyObject_GetIter(terms));
    if (!it)
        return nullptr;
    while (PyObject *raw = PyIter_Next(it)) {
        Ref item = Ref::steal(raw);
        if (!add(item.get()))
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return total.release();
}

}   // namespace halvexpy
