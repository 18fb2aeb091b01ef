// const_tables.cpp: the write guard and docstring helpers of the constant tables.
#include "module/const_tables.h"

namespace halvexpy {

PyObject *refuse_constant_write(const char *message)
{
    PyObject *cls = module_global("HalvexError");   // borrowed
    if (!cls)
        return nullptr;
    Ref errno_ = Ref::steal(PyLong_FromLong(0));
    Ref text = Ref::steal(PyUnicode_FromString(message));
    if (!errno_ || !text)
        return nullptr;
    Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(cls, errno_.get(), text.get(), nullptr));
    if (!exc)
        return nullptr;
    // A rebound name that does not make an exception is refused the way a
    // raise statement refuses it.
    if (!PyExceptionInstance_Check(exc.get())) {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
        return nullptr;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

void append_listing(std::string &doc, const char *name, const char *help, int width)
{
    std::string n(name);
    doc += "  ";
    doc += n;
    doc.append(n.size() < static_cast<size_t>(width) ? width - n.size() : 1, ' ');
    doc += help;
    doc += '\n';
}

void add_name_constant(ClassBuilder &b, const char *name)
{
    b.value(name, PyUnicode_InternFromString(name));
}

}   // namespace halvexpy
