// module_class.cpp: classes the module binds, found by name.
#include "binding/module_class.h"

namespace halvexpy {

PyObject *module_class(const char *name)
{
    PyObject *module = the_module();
    PyObject *key = module ? intern(name) : nullptr;
    PyObject *cls = key ? PyDict_GetItemWithError(PyModule_GetDict(module), key) : nullptr;
    // Null can mean an absent name or a failed intern or lookup; clearing the error makes all of
    // these read as "not bound".
    if (!cls)
        PyErr_Clear();
    return cls;
}

int isinstance_module_class(PyObject *o, const char *name)
{
    PyObject *cls = module_class(name);
    // Null carries no exception here, so 0 is a valid answer.
    return cls ? PyObject_IsInstance(o, cls) : 0;
}

}   // namespace halvexpy
