// module_class.h: the one way to find a class the module binds by name.
// Used for isinstance tests against classes that another unit binds later
// (the matrix classes) or that a caller may rebind; read at each use.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// Borrowed reference to the module-level name `name`, read from the module's
// namespace (builtins are not consulted).  nullptr without an exception while
// the module does not bind the name; never raises.
PyObject *module_class(const char *name);

// isinstance(o, module_class(name)): 1, 0, or -1 with the exception that
// isinstance raised.  A class the module does not bind (yet) matches nothing.
int isinstance_module_class(PyObject *o, const char *name);

}   // namespace halvexpy
