// calls.h: calling Python from C++ the way Python code would, so that a
// rebound module name or a subclass's override is the one that runs.
#pragma once

#include "binding/binding.h"

#include <initializer_list>

namespace halvexpy {

// obj.<name>(*args), the attribute looked up on obj.  New reference or NULL.
PyObject *call_method(PyObject *obj, const char *name, std::initializer_list<PyObject *> args);

// The module-level name `name` (then builtins), looked up when the call
// runs, called with `args`.  New reference or NULL.
PyObject *call_global(const char *name, std::initializer_list<PyObject *> args);

}   // namespace halvexpy
