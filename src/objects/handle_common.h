// handle_common.h: the members the five handle classes share.
//
// Each member is a template over the object kind, instantiated by the class's
// own source file, so a class body reads as its member list.  The instance
// state is read with the generic lookup (instance dictionary and class, never
// the class's __getattr__): a handle that lacks an entry (made without
// __init__, as copy.copy makes one) then fails with AttributeError at once
// instead of asking the attribute engine, which would read the missing entry
// again through __getattr__.
#pragma once

#include "binding/handles.h"
#include "objects/objects.h"

namespace halvexpy::objects {

struct KindInfo {
    HandleKind kind;
    const char *name;          // class name, also _typename
    const char *index_attr;    // "_colno", ...
    const char *index_param;   // constructor parameter: "colno", ...
};

const KindInfo &kind_info(HandleKind kind);

// Stores the class object once its unit has built it (strong, for the
// process lifetime).
void set_handle_class(HandleKind kind, PyObject *cls);

// ---------------------------------------------------------------- services

// Module constants of the HVX class, read at each use.  Before the constants
// class is bound (only while the module body runs) the library's values are
// used.
int error_invalid_argument();
int error_not_in_model();
// New reference to HVX.<name>, one of the sense strings.
PyObject *hvx_sense(const char *name, const char *fallback);

// Borrowed module global without falling back to builtins; nullptr without
// an exception when the module does not bind the name (yet).
PyObject *module_class(const char *name);

// isinstance(o, <module global>): 1, 0, or -1 with an exception.  A class the
// module does not bind (yet) matches nothing.
int isinstance_global(PyObject *o, const char *classname);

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

// Docstrings of the shared members.
extern const char *const kGetAttrDoc;
extern const char *const kSetAttrDoc;
extern const char *const kIndexDoc;
extern const char *const kSameAsDoc;

// ---------------------------------------------------------------- members

template <HandleKind K>
PyObject *Handle_init(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    // Through the class's own __setattr__, as any assignment.
    if (PyObject_SetAttr(v[0], intern("_cmodel"), v[1]) < 0 ||
        PyObject_SetAttr(v[0], intern(kind_info(K).index_attr), v[2]) < 0)
        return nullptr;
    return none();
}

PyObject *handle_dir(PyObject *self, HandleKind kind);

template <HandleKind K>
PyObject *Handle_dir(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return handle_dir(v[0], K);
}

template <HandleKind K>
PyObject *Handle_cindex(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    int raw = read_index(v[0], K);
    if (raw == kBadIndex)
        return nullptr;
    return PyLong_FromLong(decode_index(raw));
}

template <HandleKind K>
PyObject *Handle_typename(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return PyUnicode_FromString(kind_info(K).name);
}

template <HandleKind K>
PyObject *Handle_typeenum(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return PyLong_FromLong(static_cast<int>(K));
}

PyObject *handle_getattr_hook(PyObject *self, PyObject *name, HandleKind kind);

// Reached only for names that ordinary lookup did not find.
template <HandleKind K>
PyObject *Handle_getattr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return handle_getattr_hook(v[0], v[1], K);
}

PyObject *handle_setattr(PyObject *self, PyObject *name, PyObject *value);

template <HandleKind K>
PyObject *Handle_setattr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return handle_setattr(v[0], v[1], v[2]);
}

template <HandleKind K>
PyObject *Handle_getAttr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return engine_getattr(v[0], v[1]);
}

template <HandleKind K>
PyObject *Handle_setAttr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return engine_setattr(v[0], v[1], v[2]);
}

template <HandleKind K>
PyObject *Handle_prefetchAttr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                              const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return engine_prefetchattr(v[0], v[1]);
}

template <HandleKind K>
PyObject *Handle_index(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       const ArgSpec &spec)
{
    return Handle_cindex<K>(args, nargs, kwnames, spec);
}

PyObject *handle_same_as(PyObject *self, PyObject *other, HandleKind kind);

template <HandleKind K>
PyObject *Handle_sameAs(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return handle_same_as(v[0], v[1], K);
}

// Adds the members every handle class has after its printed form, in the
// shared order: _typename, _typeenum, __getattr__, __setattr__, getAttr,
// setAttr, prefetchAttr.
template <HandleKind K>
void add_attribute_members(ClassBuilder &b)
{
    b.property({"_typename", Handle_typename<K>, {"self"}})
        .property({"_typeenum", Handle_typeenum<K>, {"self"}})
        .method({"__getattr__", Handle_getattr<K>, {"self", "name"}})
        .method({"__setattr__", Handle_setattr<K>, {"self", "name", "value"}})
        .method({"getAttr", Handle_getAttr<K>, {"self", "attrname"}, kGetAttrDoc})
        .method({"setAttr", Handle_setAttr<K>, {"self", "attrname", "newval"}, kSetAttrDoc})
        .method({"prefetchAttr", Handle_prefetchAttr<K>, {"self", "attrname"}});
}

// The members before the printed form: __init__, __dir__ (and, for Var,
// what the class adds between them and __cindex__).
template <HandleKind K>
void add_init_members(ClassBuilder &b)
{
    b.method({"__init__", Handle_init<K>, {"self", "cmodel", kind_info(K).index_param}})
        .method({"__dir__", Handle_dir<K>, {"self"}});
}

template <HandleKind K>
void add_cindex_member(ClassBuilder &b)
{
    b.method({"__cindex__", Handle_cindex<K>, {"self"}});
}

template <HandleKind K>
void add_index_member(ClassBuilder &b)
{
    b.property({"index", Handle_index<K>, {"self"}, kIndexDoc});
}

template <HandleKind K>
void add_same_as_member(ClassBuilder &b)
{
    b.method({"sameAs", Handle_sameAs<K>, {"self", "other"}, kSameAsDoc});
}

// Builds the class (base object), binds it in the module and caches it.
int finish_handle_class(ClassBuilder &b, HandleKind kind, PyObject *module);

}  // namespace halvexpy::objects
