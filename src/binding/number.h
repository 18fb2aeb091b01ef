// number.h: the number test and the three conversions of numeric arguments.
//
//   float_value  as float() converts: numbers, objects with __float__ or
//                __index__, and texts that read as a float.  The number test
//                (is_number, _isscalar) and the rule of arguments that take
//                "anything float() accepts".
//   real_value   a real number only: int, float, objects with __float__ or
//                __index__; a text raises TypeError.  The rule of most double
//                arguments that reach the library (bounds, objective
//                coefficients, breakpoints, weights).
//   int32_value  a 32-bit C int: an int taken directly, any other object
//                through its integer conversion (a float truncated toward
//                zero); TypeError "an integer is required" without one (texts
//                included), OverflowError "value too large to convert to int"
//                outside the 32-bit range.  The rule of integer arguments
//                that reach the library (codes, types, counts, positions).
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// float(o) into out when float(o) succeeds; false otherwise.  Never raises:
// the error indicator is left clear (the exception a caller is handling, as
// sys.exc_info() shows it, is not touched).
bool number_value(PyObject *o, double &out);

// float(o) succeeds.  Never raises.
inline bool is_number(PyObject *o)
{
    double unused;
    return number_value(o, unused);
}

// float(o) into out; false with float()'s own exception.
bool float_value(PyObject *o, double &out);

// A real number into out; false with TypeError for anything else (a text
// included) or the exception of the object's own conversion.
bool real_value(PyObject *o, double &out);

// A 32-bit C int into out; false with TypeError or OverflowError.
bool int32_value(PyObject *o, int &out);

// A length or count (0 or more) as the library's 32-bit count; false with
// int32_value's OverflowError beyond it.
bool int32_count(Py_ssize_t n, int &out);

}   // namespace halvexpy
