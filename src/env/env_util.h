// env_util.h: helpers shared by the environment, process-state, help and
// log-callback files.  Everything here runs with the interpreter lock held.
#pragma once

#include <initializer_list>

#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"

namespace halvexpy {

// Kept in a namespace of their own: other areas have helpers of the same
// shape, and all of them link into one module.
namespace env_support {

// obj.<name> = value.
bool set_attr(PyObject *obj, const char *name, PyObject *value);

// text.find(needle) != -1, as written in Python (so a non-str text fails the
// way str methods do); -1 on error.
int holds(PyObject *text, const char *needle);

// Raises HalvexError(0, "Unknown parameter '<name>'") and returns NULL.
PyObject *unknown_parameter(PyObject *name);

// print(text) through the builtin the module captured at load.
bool print_text(PyObject *text);
bool print_text(const char *text);

// warnings.warn(message, DeprecationWarning).
bool warn_deprecated(const char *message);

// A number into a C int the way the solver calls need it: int32_value of
// binding/number.h.
bool number_to_int(PyObject *o, int &out);

// The library environment of an Env; a disposed Env (`_cenv` None) or one
// whose handle the library no longer takes (env_handle_alive) raises
// HalvexError(-1, "Invalid Environment") and returns false.
bool live_env(PyObject *env, HVXenv *&out);

// Whether the library still takes this environment handle.  An environment
// handed out by another (tuning, multi-objective, concurrent) goes when that
// one discards it or is freed itself, while its Env object lives on.
bool env_handle_alive(HVXenv *env);

// The library environment behind any object's `_cenv` (None gives NULL).
bool env_of(PyObject *obj, HVXenv *&out);

// halvex._getdefaultenv(create): new reference (None allowed) or NULL.
PyObject *default_env(bool create);

// halvex._getmodels(): new list of (name, Model) pairs or NULL.
PyObject *main_models();

// 1 when obj is the default environment (none is created for the
// question), 0 when not, -1 on error.
int is_default_env(PyObject *obj);

// True when `s` is a str whose upper() is "DEFAULT"; -1 on error.
int is_default_keyword(PyObject *s);

}   // namespace env_support

// The parameter help text of an exact (case-sensitive) parameter name, as a
// new str, or NULL without an exception when the table has no row for it.
PyObject *param_help_text(PyObject *name);

// The module function paramHelp.
PyObject *paramHelp_impl(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec);

}   // namespace halvexpy
