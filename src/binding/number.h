// number.h: the one number test.  A number is whatever float() accepts:
// int, float, bool, objects with __float__ or __index__, and texts that parse
// as a float.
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

}   // namespace halvexpy
