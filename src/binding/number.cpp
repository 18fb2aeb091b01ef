// number.cpp: the number test.
#include "binding/number.h"

namespace halvexpy {

namespace {

// True when float(o) cannot succeed, decided from the type alone; spares the
// exception that a refused conversion would cost on operator paths.  float()
// takes __float__, __index__, float subclasses, and texts through str, bytes,
// bytearray or any buffer.
bool cannot_be_number(PyObject *o)
{
    PyTypeObject *t = Py_TYPE(o);
    PyNumberMethods *nm = t->tp_as_number;
    if (nm && (nm->nb_float || nm->nb_index))
        return false;
    if (PyFloat_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
        return false;
    if (t->tp_as_buffer && t->tp_as_buffer->bf_getbuffer)
        return false;
    return true;
}

}   // namespace

bool number_value(PyObject *o, double &out)
{
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o)) {
        // float() of an int overflows beyond the double range.
        out = PyLong_AsDouble(o);
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return true;
    }
    if (cannot_be_number(o))
        return false;
    // Everything else exactly as float() sees it; any exception at all means
    // "not a number".
    PyObject *f = PyNumber_Float(o);
    if (!f) {
        PyErr_Clear();
        return false;
    }
    out = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return true;
}

}   // namespace halvexpy
