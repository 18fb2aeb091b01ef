// iterable.cpp: the iterable test.
#include "binding/iterable.h"

namespace halvexpy {

int is_iterable(PyObject *o)
{
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o))
        return 1;
    static PyObject *iterable = nullptr;   // strong, process lifetime
    if (!iterable) {
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        iterable = abc ? PyObject_GetAttrString(abc, "Iterable") : nullptr;
        if (!iterable)
            return -1;
    }
    return PyObject_IsInstance(o, iterable);
}

}   // namespace halvexpy
