// calls.cpp: calls by name.
#include "binding/calls.h"

#include <vector>

namespace halvexpy {

PyObject *call_method(PyObject *obj, const char *name, std::initializer_list<PyObject *> args)
{
    PyObject *key = intern(name);
    if (!key)
        return nullptr;
    std::vector<PyObject *> stack;
    // The receiver takes the first slot, because PyObject_VectorcallMethod looks the name up on it
    // and counts it: two arguments give a size of 3.
    stack.reserve(args.size() + 1);
    stack.push_back(obj);
    for (PyObject *a : args)
        stack.push_back(a);
    return PyObject_VectorcallMethod(key, stack.data(), stack.size(), nullptr);
}

PyObject *call_global(const char *name, std::initializer_list<PyObject *> args)
{
    // Being borrowed, fn is not released here on any path.
    PyObject *fn = module_global(name);   // borrowed
    if (!fn)
        return nullptr;
    return PyObject_Vectorcall(fn, args.begin(), args.size(), nullptr);
}

}   // namespace halvexpy
