// iterable.h: the one iterable test (isinstance(o, collections.abc.Iterable)).
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// isinstance(o, collections.abc.Iterable): 1, 0, or -1 with an exception
// (only when collections.abc cannot be imported or isinstance raises).
// Lists and tuples answer without the class check.
int is_iterable(PyObject *o);

}   // namespace halvexpy
