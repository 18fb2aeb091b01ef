// units.h: the hooks through which the module body fills the module.
//
// Each source unit defines `int unit_<name>(PyObject *module)`, which runs
// that unit's module-level code (binds its classes and functions) and returns
// 0, or -1 with an exception set.  The body calls them in a fixed order, so a
// class body that runs code at load finds what the earlier units bound.
// The list names exactly the units that exist: a unit listed but not defined
// (or misspelt) leaves an unresolved symbol that stops the import, and a new
// unit joins the build by its line here.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace halvexpy {

#define HALVEXPY_UNITS(X) \
    X(extern)             \
    X(env)                \
    X(var)                \
    X(constr)             \
    X(sos)                \
    X(qconstr)            \
    X(genconstr)          \
    X(tempconstr)         \
    X(linexpr)            \
    X(quadexpr)           \
    X(mvar)               \
    X(mlinexpr)           \
    X(mquadexpr)          \
    X(mconstr)            \
    X(mqconstr)           \
    X(mgenconstr)         \
    X(mfunctions)         \
    X(util)               \
    X(column)             \
    X(model)              \
    X(batch)              \
    X(genexpr)            \
    X(multidict)          \
    X(attrconst)          \
    X(attr_engine)        \
    X(param)              \
    X(paramconst)         \
    X(exception)          \
    X(callback)           \
    X(errorconst)         \
    X(statusconst)        \
    X(tupledict)          \
    X(tuplelist)          \
    X(hvx)                \
    X(halvex)             \
    X(functions)

#define HALVEXPY_DECLARE_UNIT(name) int unit_##name(PyObject *module);
HALVEXPY_UNITS(HALVEXPY_DECLARE_UNIT)
#undef HALVEXPY_DECLARE_UNIT

// Makes LinExpr and QuadExpr ready, binds them and installs their pickling
// support (before any unit runs).
int ready_expression_types(PyObject *module);
// Makes the internal support types ready (after the expression types).
int ready_support_types(PyObject *module);
// Tail: binds the reconstruction functions of the two expression types.
int bind_expression_reconstructors(PyObject *module);

// Binds the attribute engine's `_attrlist`; the unit of HVX calls it, so
// that it is bound beside the constant classes.
int bind_attrlist(PyObject *module);

// The two entries exported in the capsule table.
int callbackstub(void *model, void *cbdata, int where, void *usrdata);
int logcallbackstub(char *msg, void *usrdata);

}   // namespace halvexpy
