// model_building.h: what the two building files (model_building.cpp,
// model_building_families.cpp) share.  Not for other areas: they reach the
// builders through the Model class.
#pragma once

#include "model/model.h"

#include <string>

namespace halvexpy::building {

constexpr int kErrOutOfMemory = 10001;
constexpr int kErrInvalidArgument = 10003;
constexpr int kErrNotInModel = 20001;

// HVX.INFINITY; -kInfinity is the lower bound of a one-sided row.
constexpr double kInfinity = 1e100;

// The type or sense byte of one character: a one-character str (its code
// cut to the low eight bits) or a bytes or bytearray of length one.  A str
// of another length is a ValueError, anything else a TypeError.
bool char_code(PyObject *item, char &out);

// Model.__indexname(name, index): "" for a false name, else
// str(name) + "[" + index text + "]".  New reference.
PyObject *index_name(PyObject *name, PyObject *index);

// The addConstr dispatch with its four arguments (borrowed).  New reference.
PyObject *add_constr(PyObject *model, PyObject *lhs, PyObject *sense, PyObject *rhs,
                     PyObject *name);

// 1 when the model's class uses the addConstr of this file, 0 when a
// subclass overrides it, -1 with an exception.
int own_addconstr(PyObject *model);

// Replaces a pending Exception (not KeyboardInterrupt, SystemExit or another
// BaseException) by `exc_type(text)`, or by HalvexError(code, text) when
// exc_type is null, keeping the replaced one as its context.  Returns nullptr.
PyObject *replace_error(PyObject *exc_type, int code, const char *text);

// Switches the cyclic garbage collector off for a bulk creation of handles
// (each handle would otherwise count towards a collection) and back on.
class GcPause {
public:
    GcPause() : was_enabled_(PyGC_Disable()) {}
    ~GcPause()
    {
        if (was_enabled_)
            PyGC_Enable();
    }
    GcPause(const GcPause &) = delete;
    GcPause &operator=(const GcPause &) = delete;

private:
    int was_enabled_;
};

// The members of model_building_families.cpp: __indexname, __genexpr_key,
// __listify, addVars, addConstrs and _nd_indexed_names.
void family_members(ClassBuilder &b);

}   // namespace halvexpy::building
