// numpy_api.cpp: owns NumPy's API table and the lazy imports.
#define HALVEXPY_NUMPY_API_OWNER
#include "matrix/numpy_api.h"

#include "binding/binding.h"

namespace halvexpy::matrix {

namespace {

// Doubles as the done flag of numpy_ready(): it is set last, so a non-null value also means that
// the C API table is filled.
PyObject *g_numpy = nullptr;   // strong, process lifetime
PyObject *g_issparse = nullptr;   // strong, process lifetime

}   // namespace

bool numpy_ready()
{
    if (g_numpy)
        return true;
    // Fills the table through which the PyArray_ calls go, so it has to succeed before an array
    // function is used. On failure g_numpy stays null and the next call tries the import again.
    if (_import_array() < 0)
        return false;
    g_numpy = PyImport_ImportModule("numpy");
    return g_numpy != nullptr;
}

PyObject *numpy_module() { return g_numpy; }

PyObject *numpy_attr(const char *name)
{
    if (!numpy_ready())
        return nullptr;
    return PyObject_GetAttr(g_numpy, intern(name));
}

PyObject *sparse_attr(const char *name)
{
    static PyObject *sparse = nullptr;   // strong, process lifetime
    if (!sparse) {
        sparse = PyImport_ImportModule("scipy.sparse");
        if (!sparse)
            return nullptr;
    }
    return PyObject_GetAttr(sparse, intern(name));
}

namespace {

PyObject *call_with(PyObject *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    // The tuple owns its items and PyTuple_SET_ITEM steals a reference, hence the Py_NewRef on
    // each borrowed argument.
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple)
        return nullptr;
    Py_ssize_t i = 0;
    for (PyObject *a : args)
        PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(a));
    return PyObject_Call(fn, tuple.get(), kwargs);
}

}   // namespace

PyObject *numpy_call(const char *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    Ref f = Ref::steal(numpy_attr(fn));
    return f ? call_with(f.get(), args, kwargs) : nullptr;
}

PyObject *sparse_call(const char *fn, std::initializer_list<PyObject *> args, PyObject *kwargs)
{
    Ref f = Ref::steal(sparse_attr(fn));
    return f ? call_with(f.get(), args, kwargs) : nullptr;
}

int is_sparse(PyObject *o)
{
    // Caches the function itself, so later calls skip both the import and the attribute lookup. A
    // failed import leaves the cache null and is retried at the next call.
    if (!g_issparse) {
        Ref sparse = Ref::steal(PyImport_ImportModule("scipy.sparse"));
        if (!sparse)
            return -1;
        g_issparse = PyObject_GetAttr(sparse.get(), intern("issparse"));
        if (!g_issparse)
            return -1;
    }
    Ref r = Ref::steal(PyObject_CallOneArg(g_issparse, o));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

}   // namespace halvexpy::matrix
