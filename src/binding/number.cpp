// number.cpp: the number test and the three argument conversions.
#include "binding/number.h"

#include <climits>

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

bool float_value(PyObject *o, double &out)
{
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o)) {
        out = PyLong_AsDouble(o);
        return !(out == -1.0 && PyErr_Occurred());
    }
    Ref f = Ref::steal(PyNumber_Float(o));
    if (!f)
        return false;
    out = PyFloat_AS_DOUBLE(f.get());
    return true;
}

bool real_value(PyObject *o, double &out)
{
    // The C API's own double conversion: a float, __float__, else __index__;
    // a text has neither and is refused with TypeError.
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

bool int32_value(PyObject *o, int &out)
{
    Ref as_long;
    if (PyLong_Check(o)) {
        as_long = Ref::borrow(o);
    } else {
        PyNumberMethods *nb = Py_TYPE(o)->tp_as_number;
        if (!nb || (!nb->nb_int && !nb->nb_index)) {
            PyErr_SetString(PyExc_TypeError, "an integer is required");
            return false;
        }
        as_long = Ref::steal(PyNumber_Long(o));
        if (!as_long)
            return false;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(as_long.get(), &overflow);
    if (v == -1 && PyErr_Occurred())
        return false;
    if (overflow || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool int32_count(Py_ssize_t n, int &out)
{
    if (n > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

}   // namespace halvexpy
