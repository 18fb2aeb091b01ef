// iterable.cpp: the iterable test and unpacking.
#include "binding/iterable.h"

namespace halvexpy {

int is_iterable(PyObject *o)
{
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o))
        return 1;
    static PyObject *iterable = nullptr;   // strong, process lifetime
    // Stays null after a failed import or lookup, so the next call tries again.
    if (!iterable) {
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        iterable = abc ? PyObject_GetAttrString(abc, "Iterable") : nullptr;
        if (!iterable)
            return -1;
    }
    return PyObject_IsInstance(o, iterable);
}

PyObject *unpack_exact(PyObject *obj, Py_ssize_t count)
{
    // Tuples are immutable, so the same object can be returned; a subclass may override iteration
    // and goes through its iterator.
    if (PyTuple_CheckExact(obj) && PyTuple_GET_SIZE(obj) == count)
        return Py_NewRef(obj);
    Ref it = Ref::steal(PyObject_GetIter(obj));
    if (!it) {
        // Only a type with neither tp_iter nor sequence access gets the new message; a TypeError
        // from an object's own __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(obj)->tp_iter &&
            !PySequence_Check(obj)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(obj)->tp_name);
        }
        return nullptr;
    }
    Ref out = Ref::steal(PyTuple_New(count));
    if (!out)
        return nullptr;
    for (Py_ssize_t got = 0;; ++got) {
        Ref item = Ref::steal(PyIter_Next(it.get()));
        if (!item) {
            // PyIter_Next returns null both at the end and on failure; the error indicator tells
            // them apart.
            if (PyErr_Occurred())
                return nullptr;
            if (got < count) {
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zd, got %zd)", count, got);
                return nullptr;
            }
            return out.release();
        }
        // Tested before the store: with count 2, a third item arrives at got == 2, one past the
        // last slot.
        if (got == count) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
            return nullptr;
        }
        PyTuple_SET_ITEM(out.get(), got, item.release());
    }
}

}   // namespace halvexpy
