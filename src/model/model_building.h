// model_building.h: what the building files (model_building.cpp,
// model_building_families.cpp, model_keys.cpp) share.  Not for other areas:
// they reach the builders through the Model class.
#pragma once

#include "model/model.h"

#include <optional>
#include <string>

namespace halvexpy::building {

// HVX.INFINITY; -kInfinity is the lower bound of a one-sided row.
constexpr double kInfinity = 1e100;

// Model.__indexname(name, index): "" for a false name, else
// str(name) + "[" + index text + "]".  New reference.
PyObject *index_name(PyObject *name, PyObject *index);

// The addConstr dispatch with its four arguments (borrowed).  New reference.
PyObject *add_constr(PyObject *model, PyObject *lhs, PyObject *sense, PyObject *rhs,
                     PyObject *name);

// 1 when the model's class uses the addConstr of this file, 0 when a
// subclass overrides it, -1 with an exception.
int own_addconstr(PyObject *model);

// What the rows of one addConstrs call share: the model's capsule, its
// constraint list and update mode, read again whenever the library epoch
// moved (any call of a module function that may change the library or the
// model, dispose and parameter changes included, moves it), and the handle
// batches that read the variables' entries and make the constraints'.
class RowRun {
public:
    // `many`: rows will follow one another, so the handle batches pay for
    // themselves; a single row reads and makes its handles one at a time.
    explicit RowRun(PyObject *model, bool many = true) : model_(model)
    {
        if (many) {
            vars_.emplace(HandleKind::kVar);
            constrs_.emplace(HandleKind::kConstr);
        }
    }
    // The state for the next row; false (no exception) when it cannot be
    // read, for the general path to report.
    bool ready();

    PyObject *model_;   // borrowed: the call holds it
    uint64_t epoch_ = 0;   // the library epoch of the state below; 0: none
    Ref capsule_;
    HVXmodel *ptr_ = nullptr;
    Ref list_;   // the model's constraint handles
    bool numbered_ = false;   // immediate update mode
    std::optional<HandleBatch> vars_, constrs_;
};

// addConstr(tc, name) for a short linear row `expr <= number`, `expr <=
// var` or `expr <= expr` (any of the three senses) of a TempConstr read in
// place, named `cname` (UTF-8 without NUL): 1 with the new handle in
// `out`, 0 when the row is not one this path takes (nothing done, no
// exception: the general path takes it and reports what it refuses), -1
// with an exception from the library's add or the handle.
int add_short_row(RowRun &run, PyObject *tc, const char *cname, PyObject *&out);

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

// The interned empty str (borrowed).
inline PyObject *empty_str()
{
    static PyObject *s = PyUnicode_InternFromString("");
    return s;
}

// ---------------------------------------------------------------- keys (model_keys.cpp)

// The keys of the index sets (a tuple): one set gives its members, several
// the flat tuples of their product in product order, an exact tuple member
// spliced in one level deep; an exact int n stands for range(n).  New list.
PyObject *expand_keys(PyObject *sets);

// The n values of keyword `arg` of `kwargs` over the keys `index` (a list),
// as __listify.listify gives them.  New list.
PyObject *listify_values(PyObject *kwargs, PyObject *index, Py_ssize_t n, PyObject *arg,
                         PyObject *deflt);

// Appends the UTF-8 of a str; false with an exception.
bool append_utf8(std::string &out, PyObject *s);
// Appends the index text of a key, as __indexname writes it; false with an
// exception.
bool append_index_text(std::string &out, PyObject *key);

// Reads the key of the item a generator produced last from its suspended
// frame: the value of its one loop variable, or the tuple of the values of
// its loop variables in the order the bytecode listing first shows them.
struct KeyReader {
    Ref frame;
    Ref names;   // the candidates (scalar form) or their order (tuple form)
    bool scalar = false;

    PyObject *read() const;
};

// The reader for a generator; AttributeError when it has no suspended frame.
bool make_key_reader(PyObject *gen, KeyReader &reader);

// __indexname, __genexpr_key, __listify and _nd_indexed_names.
void key_members(ClassBuilder &b);

// addVars and addConstrs (model_building_families.cpp).
void family_members(ClassBuilder &b);

}   // namespace halvexpy::building
