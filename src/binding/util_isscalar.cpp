// util_isscalar.cpp: the number test shared by the expression, matrix,
// attribute and building code.
#include "binding/attrutil.h"

namespace halvexpy {

bool is_scalar(PyObject *value)
{
    // The common cases without creating a float object.
    if (PyFloat_Check(value))
        return true;
    if (PyLong_CheckExact(value) || PyBool_Check(value)) {
        // float() of an int overflows beyond the double range.
        double d = PyLong_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return true;
    }
    // Everything else exactly as float() sees it: text parsed as a number,
    // __float__, then __index__.  Any exception at all means "not a number";
    // the error indicator is cleared, the exception being handled by the
    // caller (sys.exc_info) is not touched.
    PyObject *f = PyNumber_Float(value);
    if (!f) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(f);
    return true;
}

namespace {

PyObject *isscalar(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    if (nargs == 1 && !kwnames)
        return boolean(is_scalar(args[0]));
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return boolean(is_scalar(v[0]));
}

}   // namespace

int bind_isscalar(PyObject *module)
{
    return bind_function(module,
                         {"_isscalar", isscalar, {"value"}, "True when float(value) succeeds."})
               ? 0
               : -1;
}

}   // namespace halvexpy
