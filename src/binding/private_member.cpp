// private_member.cpp: class-private member keys.
#include "binding/private_member.h"

#include <string>

namespace halvexpy {

void make_private(ClassBuilder &b, const char *class_name, const char *name)
{
    if (b.failed())
        return;
    std::string key = std::string("_") + class_name + name;
    PyObject *v = PyDict_GetItemString(b.dict(), name);   // borrowed
    if (!v) {
        b.value(key.c_str(), nullptr);   // marks the builder failed
        return;
    }
    Ref keep = Ref::borrow(v);
    // The new key is added before the old one is deleted, so a failed insert leaves the member
    // under its old name; a failure of either step marks the builder failed.
    if (PyDict_SetItemString(b.dict(), key.c_str(), keep) < 0 ||
        PyDict_DelItemString(b.dict(), name) < 0)
        b.value(key.c_str(), nullptr);
}

}   // namespace halvexpy
