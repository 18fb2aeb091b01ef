// extern.cpp: library handles, texts and the first source unit.
#include "binding/forward.h"
#include "binding/handles.h"

namespace halvexpy {

PyObject *wrap_ptr(void *p)
{
    // PyCapsule_New rejects a null pointer, so null travels as None and unwrap_ptr turns it back.
    if (!p)
        return none();
    return PyCapsule_New(p, nullptr, nullptr);
}

bool unwrap_ptr(PyObject *o, void *&out)
{
    if (o == Py_None) {
        out = nullptr;
        return true;
    }
    // The null name matches only unnamed capsules, as wrap_ptr makes them. A capsule cannot hold
    // null, so a null result means an exception is set.
    out = PyCapsule_GetPointer(o, nullptr);
    return out != nullptr;
}

// Only the address matters, as a mark no other context can equal; the value is never read.
static int g_freed_tag;   // the context of a capsule whose object was freed

void mark_ptr_freed(PyObject *capsule)
{
    // The pointer stays in place, so unwrap_ptr still succeeds on a marked capsule; ptr_freed has
    // to be asked first.
    if (PyCapsule_CheckExact(capsule))
        PyCapsule_SetContext(capsule, &g_freed_tag);
}

bool ptr_freed(PyObject *capsule)
{
    return PyCapsule_CheckExact(capsule) && PyCapsule_GetContext(capsule) == &g_freed_tag;
}

static PyObject *decode_replace(const char *s)
{
    if (!s)
        s = "";
    // Malformed bytes become U+FFFD, so a badly encoded message cannot raise a decoding error over
    // the one being reported.
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(strlen(s)), "replace");
}

PyObject *env_errormsg(HVXenv *env) { return decode_replace(HVXgeterrormsg(env)); }
PyObject *model_errormsg(HVXmodel *model) { return decode_replace(HVXgetmerrormsg(model)); }

PyObject *raise_error(int code, PyObject *argument)
{
    PyObject *cls = module_global("HalvexError");
    if (!cls)
        return nullptr;
    Ref errno_ = Ref::steal(PyLong_FromLong(code));
    if (!errno_)
        return nullptr;
    // The constructor may read the library's last message through argument, so another library
    // call before this point could replace it. If construction raises, that exception is the one
    // left set.
    Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(cls, errno_.get(), argument, nullptr));
    if (!exc)
        return nullptr;
    // PyErr_SetObject takes its own references, so exc may release its one on return.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

PyObject *raise_error(int code, const char *message)
{
    Ref text = Ref::steal(PyUnicode_FromString(message));
    if (!text)
        return nullptr;
    return raise_error(code, text.get());
}

int raise_error_int(int code, PyObject *argument)
{
    // The result is null on every path; the pending exception carries the failure.
    raise_error(code, argument);
    return -1;
}

int raise_error_int(int code, const char *message)
{
    raise_error(code, message);
    return -1;
}

PyObject *bytes_to_string(const char *s)
{
    if (!s)
        s = "";
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(strlen(s)), nullptr);
}

PyObject *string_to_bytes(PyObject *o)
{
    if (PyBytes_Check(o))
        return Py_NewRef(o);
    return PyObject_CallMethod(o, "encode", "s", "UTF-8");
}

const char *library_text(PyObject *o)
{
    const char *text = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_Check(o)) {
        // The UTF-8 buffer is cached inside the str, so the returned text is valid only while o
        // lives.
        text = PyUnicode_AsUTF8AndSize(o, &size);
        if (!text)
            return nullptr;
    } else if (PyBytes_Check(o)) {
        text = PyBytes_AS_STRING(o);
        size = PyBytes_GET_SIZE(o);
    } else {
        PyErr_Format(PyExc_TypeError, "expected str or bytes, %.200s found", Py_TYPE(o)->tp_name);
        return nullptr;
    }
    // The size leaves out the terminator, so only an inner NUL matches: "ab\0c" has size 4 and is
    // refused, where a C reader would stop at "ab".
    if (memchr(text, '\0', static_cast<size_t>(size))) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    return text;
}

PyObject *library_bytes(PyObject *o)
{
    Ref b = Ref::steal(string_to_bytes(o));
    if (!b)
        return nullptr;
    // An object's own encode() may return something other than bytes.
    if (!PyBytes_Check(b.get())) {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(b.get())->tp_name);
        return nullptr;
    }
    // Only the NUL check matters here; on failure b drops its reference.
    return library_text(b.get()) ? b.release() : nullptr;
}

// ---------------------------------------------------------------- Python side

static PyObject *module_stringtobytes(PyObject *string_in) { return string_to_bytes(string_in); }

static PyObject *module_bytestostring(PyObject *bytes_in) { return to_text(bytes_in); }

PyObject *to_text(PyObject *bytes_in)
{
    if (PyBytes_Check(bytes_in))
        return PyUnicode_FromEncodedObject(bytes_in, "utf-8", "strict");
    return Py_NewRef(bytes_in);
}

int unit_extern(PyObject *module)
{
    Ref os = Ref::steal(PyImport_ImportModule("os"));
    if (!os || PyObject_SetAttrString(module, "os", os) < 0)
        return -1;
    if (!bind_function(module, {"_stringtobytes", Forward<module_stringtobytes>, {"string_in"}}) ||
        !bind_function(module, {"_bytestostring", Forward<module_bytestostring>, {"bytes_in"}}))
        return -1;
    return 0;
}

}   // namespace halvexpy
