// const_tables.h: helpers shared by the constant tables (attribute, parameter,
// status, error and callback codes, and HVX itself).
#pragma once

#include "binding/binding.h"

#include <string>

namespace halvexpy {

// The write guard's work: raises HalvexError(0, message) and returns nullptr.
// The error class is looked up by name each time (module globals, then
// builtins): the attribute and parameter tables are created before it exists.
PyObject *refuse_constant_write(const char *message);

// __setattr__ of a constant table: every write is refused with `Message`
// (a char array of static storage, one per table).
template <const char *Message>
PyObject *refusing_setattr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return refuse_constant_write(Message);
}

// Appends one "  name   help" line of a docstring listing, the help text
// starting in column `width` + 2 (or after one space when the name is longer).
void append_listing(std::string &doc, const char *name, const char *help, int width = 24);

// Binds `name` in the class being built as the interned string `name`.
void add_name_constant(ClassBuilder &b, const char *name);

}   // namespace halvexpy
