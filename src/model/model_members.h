// model_members.h: the few model services the objective and solving members
// use, reached through the model's own members and state entries, as a
// method written in Python would reach them (`self.update()`,
// `self.__setup()`, `self._cmodel`).  A subclass that replaces a member is
// therefore honoured.
#pragma once

#include "binding/handles.h"

#include <initializer_list>

namespace halvexpy::model_members {

// self.<name>() ; 0, or -1 with an exception.
inline int call0(PyObject *self, const char *name)
{
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(self, intern(name)));
    return r ? 0 : -1;
}

// self._cmodel (new reference; None for a disposed model).
inline PyObject *capsule(PyObject *self) { return get_attr(self, "_cmodel"); }

// The library model, or null with HalvexError(0, "Model has already been
// freed") when the model holds none.
inline HVXmodel *library_model(PyObject *self)
{
    Ref cap = Ref::steal(capsule(self));
    if (!cap)
        return nullptr;
    if (cap.get() == Py_None) {
        raise_error(0, "Model has already been freed");
        return nullptr;
    }
    HVXmodel *m = nullptr;
    return unwrap(cap.get(), m) ? m : nullptr;
}

// Stores a state entry as object.__setattr__ does.
inline int set_state(PyObject *self, const char *name, PyObject *value)
{
    return PyObject_GenericSetAttr(self, intern(name), value);
}

// isinstance(obj, <module global name>): 1, 0, or -1; a class that is not
// bound (yet) matches nothing.
inline int is_instance_of(PyObject *obj, const char *class_name)
{
    PyObject *cls = module_global(class_name);   // borrowed
    if (!cls) {
        if (!PyErr_ExceptionMatches(PyExc_NameError))
            return -1;
        PyErr_Clear();
        return 0;
    }
    return PyObject_IsInstance(obj, cls);
}

// <module global name>(args...); new reference or null.
inline PyObject *call_global(const char *name, std::initializer_list<PyObject *> args)
{
    PyObject *fn = module_global(name);   // borrowed
    if (!fn)
        return nullptr;
    return PyObject_Vectorcall(fn, const_cast<PyObject **>(args.begin()), args.size(), nullptr);
}

}   // namespace halvexpy::model_members
