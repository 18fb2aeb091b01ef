// numpy_api.cpp: owns NumPy's API table and the lazy imports.
#define HALVEXPY_NUMPY_API_OWNER
#include "matrix/numpy_api.h"

#include "binding/binding.h"

namespace halvexpy::matrix {

namespace {

PyObject *g_numpy = nullptr;   // strong, process lifetime
PyObject *g_issparse = nullptr;   // strong, process lifetime

}   // namespace

bool numpy_ready()
{
    if (g_numpy)
        return true;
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

int is_sparse(PyObject *o)
{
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
