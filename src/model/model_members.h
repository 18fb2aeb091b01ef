// model_members.h: calls of the model's own members, as a method written in
// Python would make them (`self.update()`, `self.__setup()`), so that a
// subclass that replaces a member is honoured.  The model's state is reached
// through model.h.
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

// <module global name>(args...); new reference or null.
inline PyObject *call_global(const char *name, std::initializer_list<PyObject *> args)
{
    PyObject *fn = module_global(name);   // borrowed
    if (!fn)
        return nullptr;
    return PyObject_Vectorcall(fn, const_cast<PyObject **>(args.begin()), args.size(), nullptr);
}

}   // namespace halvexpy::model_members
