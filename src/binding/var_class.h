// var_class.h: the one cache of the Var class, looked up on every term of
// every expression operation.  Set once when the Var class is built; the
// class lives as long as the process.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

namespace detail {
// Borrowed; the handle class cache holds the strong reference.
inline PyObject *g_var_class = nullptr;
}   // namespace detail

// Borrowed reference to the module's Var class; nullptr (no exception) until
// it is built.
inline PyObject *var_class() { return detail::g_var_class; }
inline void set_var_class(PyObject *cls) { detail::g_var_class = cls; }

// isinstance(o, Var) (subclasses count); false until the class is built.
// Never raises.
inline bool is_var_of(PyObject *o, PyObject *varcls)
{
    return varcls && (Py_TYPE(o) == reinterpret_cast<PyTypeObject *>(varcls) ||
                      PyType_IsSubtype(Py_TYPE(o), reinterpret_cast<PyTypeObject *>(varcls)));
}
inline bool is_var(PyObject *o) { return is_var_of(o, var_class()); }

}   // namespace halvexpy
