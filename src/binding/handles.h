// handles.h: library handles as capsules, texts to and from the library, and
// raising HalvexError.  The codes it is raised with are the library's own,
// the HVXerror enum of halvex.h (HVX_ERROR_INVALID_ARGUMENT, ...).
#pragma once

#include "binding/binding.h"
#include "halvex.h"

namespace halvexpy {

// None for a null pointer, else a new unnamed capsule without destructor.
PyObject *wrap_ptr(void *p);

// None gives nullptr without an exception; a capsule gives its pointer; any
// other object leaves the capsule API's ValueError set.  Test PyErr_Occurred()
// when the result is null, or use the typed forms below.
bool unwrap_ptr(PyObject *o, void *&out);

template <class T> bool unwrap(PyObject *o, T *&out)
{
    void *p = nullptr;
    if (!unwrap_ptr(o, p))
        return false;
    out = static_cast<T *>(p);
    return true;
}

// A capsule whose library object was freed keeps its pointer (objects that
// still hold the capsule may outlive the owner); the owner marks it when it
// frees the object, and holders test the mark before any library call.
void mark_ptr_freed(PyObject *capsule);
bool ptr_freed(PyObject *capsule);   // false for None and unmarked capsules

// The library's last error texts, decoded as UTF-8 with replacement.
PyObject *env_errormsg(HVXenv *env);
PyObject *model_errormsg(HVXmodel *model);

// Raise HalvexError(code, argument) and return nullptr.  `argument` is any
// object the error class accepts (a text, an Env, a Model or handle).
PyObject *raise_error(int code, PyObject *argument);
PyObject *raise_error(int code, const char *message);
// -1-returning variants for int-returning slots.
int raise_error_int(int code, PyObject *argument);
int raise_error_int(int code, const char *message);

// _bytestostring / _stringtobytes as C++ calls.
PyObject *bytes_to_string(const char *s);   // strict UTF-8
// _bytestostring of any object: bytes decoded strictly, anything else itself.
PyObject *to_text(PyObject *o);
PyObject *string_to_bytes(PyObject *o);   // new ref

// Texts handed to the library end at their first NUL, so a name, parameter or
// file name holding one would be silently cut short; these refuse it with
// ValueError.  library_text reads a str's UTF-8 in place or a bytes object's
// contents (nullptr with an exception set); library_bytes is
// _stringtobytes(o), which must give bytes (TypeError otherwise); new ref.
const char *library_text(PyObject *o);
PyObject *library_bytes(PyObject *o);

// A text as the library takes it, the way _stringtobytes makes it: a str's
// UTF-8 read in place, bytes unchanged, anything else through .encode();
// refused (ValueError) when it holds a NUL.  Valid while this object lives.
class LibraryText {
public:
    bool set(PyObject *o)
    {
        if (PyUnicode_Check(o)) {
            text_ = library_text(o);
            return text_ != nullptr;
        }
        owned_ = Ref::steal(library_bytes(o));
        if (!owned_)
            return false;
        text_ = PyBytes_AS_STRING(owned_.get());
        return true;
    }
    const char *c_str() const { return text_; }

private:
    Ref owned_;
    const char *text_ = "";
};

// _geterrormsg(obj): the last library message of obj's model (through
// `_cmodel`) or environment (through `_cenv`), else "".  Fails only when the
// handle attribute holds something that is not a capsule (ValueError).
PyObject *errormsg_of(PyObject *obj);

// Binds the module function `_geterrormsg` (called by the attribute
// engine's unit).
int bind_geterrormsg(PyObject *module);

// Fetches obj.<name> from the instance dictionary or attribute machinery.
inline PyObject *get_attr(PyObject *obj, const char *name)
{
    return PyObject_GetAttr(obj, intern(name));
}

}   // namespace halvexpy
