// handle_common.h: the members the five handle classes share.
//
// Each member is a body taking the object kind, bound per class as
// Forward<body, K> by the class's own source file, so a class body reads as
// its member list.  The instance state is read with the generic lookup
// (instance dictionary and class, never the class's __getattr__): a handle
// that lacks an entry (made without __init__, as copy.copy makes one) then
// fails with AttributeError at once instead of asking the attribute engine,
// which would read the missing entry again through __getattr__.
#pragma once

#include "binding/handles.h"
#include "binding/forward.h"
#include "binding/module_class.h"
#include "objects/objects.h"

namespace halvexpy::objects {

struct KindInfo {
    HandleKind kind;
    const char *name;   // class name, also _typename
    const char *index_attr;   // "_colno", ...
    const char *index_param;   // constructor parameter: "colno", ...
    const char *count_attr;   // the library's count: "NumVars", ...
};

const KindInfo &kind_info(HandleKind kind);

// Builds a class on `base` (object when nullptr), binds it in the module and
// keeps it in `slot` (strong, for the process lifetime).  0 or -1.
int finish_class(ClassBuilder &b, PyObject *module, PyObject *&slot, PyObject *base = nullptr);

// isinstance(o, cls) against a class kept by finish_class (subclasses
// count); false while the class is not built yet.  Never raises.
inline bool is_of_class(PyObject *o, PyObject *cls)
{
    return cls && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(cls));
}

// ---------------------------------------------------------------- services

// New reference to HVX.<name>, one of the sense strings.
PyObject *hvx_sense(const char *name, const char *fallback);

// True for an instance of one of the handle classes themselves (not a
// subclass): its getAttr and setAttr are the engine's.
bool exact_handle_class(PyObject *o);

// The attribute engine (_getattr, _setattr, _prefetchattr, _attrlist);
// the last three give None on success.
PyObject *engine_getattr(PyObject *obj, PyObject *attrname);
PyObject *engine_setattr(PyObject *obj, PyObject *attrname, PyObject *value);
PyObject *engine_prefetchattr(PyObject *obj, PyObject *attrname);
PyObject *engine_attrlist(PyObject *cmodel, int kind);

// Instance entry by the generic lookup (no __getattr__ fallback).
inline PyObject *own_attr(PyObject *self, const char *name)
{
    return PyObject_GenericGetAttr(self, intern(name));
}

// The raw index of any handle, as int (kBadIndex with exception).
int read_index(PyObject *self, HandleKind kind);

// The library count of a kind ("NumVars", "NumConstrs") for the handle's
// model; 0 when the library does not answer.  -1 with an exception when
// `_cmodel` cannot be read or is not a capsule.
int library_count(PyObject *self, const char *attr);

// The engine's no-attribute AttributeError.
PyObject *no_attribute(const char *type_name, PyObject *name);

// For a message that replaces item()'s pending error on a matrix object of
// another size than one: the object's shape, the pending error dropped; null
// with the pending error left standing when the shape cannot be read.
Ref shape_instead_of_error(PyObject *source);

// Docstrings of the shared members.
extern const char *const kGetAttrDoc;
extern const char *const kSetAttrDoc;
extern const char *const kIndexDoc;
extern const char *const kSameAsDoc;

// ---------------------------------------------------------------- members

// The bodies of the shared members, called through Forward<body, K>.

inline PyObject *handle_init(PyObject *self, PyObject *cmodel, PyObject *index, HandleKind kind)
{
    // Through the class's own __setattr__, as any assignment.
    if (PyObject_SetAttr(self, intern("_cmodel"), cmodel) < 0 ||
        PyObject_SetAttr(self, intern(kind_info(kind).index_attr), index) < 0)
        return nullptr;
    return none();
}

PyObject *handle_dir(PyObject *self, HandleKind kind);

// __cindex__() and the index property: the decoded index.
inline PyObject *handle_position(PyObject *self, HandleKind kind)
{
    int raw = read_index(self, kind);
    if (raw == kBadIndex)
        return nullptr;
    return PyLong_FromLong(decode_index(raw));
}

inline PyObject *handle_typename(PyObject *, HandleKind kind)
{
    return PyUnicode_FromString(kind_info(kind).name);
}

inline PyObject *handle_typeenum(PyObject *, HandleKind kind)
{
    return PyLong_FromLong(static_cast<int>(kind));
}

// __getattr__: reached only for names that ordinary lookup did not find.
PyObject *handle_getattr_hook(PyObject *self, PyObject *name, HandleKind kind);
PyObject *handle_setattr(PyObject *self, PyObject *name, PyObject *value);
PyObject *handle_same_as(PyObject *self, PyObject *other, HandleKind kind);

// The library count of the kind (__numcols__, __numrows__), as int.
PyObject *handle_count(PyObject *self, HandleKind kind);

// 1 when the raw index is -1 or a position the library does not count yet,
// else 0; -1 with an exception.
int awaits_update(PyObject *self, int raw, HandleKind kind);

// The printed form "<halvex.<Kind> <label><queued>>" of a constraint handle.
struct ReprForm {
    bool counted;   // a position beyond the library's count awaits too
    const char *name_attr;   // the label's attribute; nullptr: the position
    const char *awaiting;   // label while the handle awaits an update
    const char *removed;   // label once an update removed it
    const char *queued;   // suffix while its removal is queued
};
PyObject *handle_repr(PyObject *self, HandleKind kind, const ReprForm &form);

// SOS and GenConstr show their position.
PyObject *positional_repr(PyObject *self, HandleKind kind);

// Members marked `true` last only read the library (FunctionDef::reads_only):
// calling them keeps the engine's copies of library values.

// Adds the members every handle class has after its printed form, in the
// shared order: _typename, _typeenum, __getattr__, __setattr__, getAttr,
// setAttr, prefetchAttr.
template <HandleKind K> void add_attribute_members(ClassBuilder &b)
{
    b.property({"_typename", Forward<handle_typename, K>, {"self"}, nullptr, true})
        .property({"_typeenum", Forward<handle_typeenum, K>, {"self"}, nullptr, true})
        .method({"__getattr__", Forward<handle_getattr_hook, K>, {"self", "name"}})
        .method({"__setattr__", Forward<handle_setattr>, {"self", "name", "value"}})
        .method({"getAttr", Forward<engine_getattr>, {"self", "attrname"}, kGetAttrDoc, true})
        .method({"setAttr", Forward<engine_setattr>, {"self", "attrname", "newval"}, kSetAttrDoc})
        .method({"prefetchAttr", Forward<engine_prefetchattr>, {"self", "attrname"}});
}

// The members before the printed form: __init__, __dir__ (and, for Var,
// what the class adds between them and __cindex__).
template <HandleKind K> void add_init_members(ClassBuilder &b)
{
    b.method({"__init__", Forward<handle_init, K>, {"self", "cmodel", kind_info(K).index_param}})
        .method({"__dir__", Forward<handle_dir, K>, {"self"}});
}

template <HandleKind K> void add_cindex_member(ClassBuilder &b)
{
    b.method({"__cindex__", Forward<handle_position, K>, {"self"}, nullptr, true});
}

template <HandleKind K> void add_index_member(ClassBuilder &b)
{
    b.property({"index", Forward<handle_position, K>, {"self"}, kIndexDoc, true});
}

template <HandleKind K> void add_same_as_member(ClassBuilder &b)
{
    b.method({"sameAs", Forward<handle_same_as, K>, {"self", "other"}, kSameAsDoc, true});
}

// Builds the class (base object), binds it in the module and caches it.
int finish_handle_class(ClassBuilder &b, HandleKind kind, PyObject *module);

}   // namespace halvexpy::objects
