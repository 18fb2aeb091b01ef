// binding.h: the small layer every halvexpy source file builds on.
//
//  - Ref: an owning PyObject reference (move-only, decref on destruction).
//  - ArgSpec: a parameter list written once ("self", "lb=0.0", "*indices",
//    "**kwargs"); it parses vectorcall arguments with CPython's own error
//    wording and yields the text signature that inspect.signature reads.
//  - NativeFunction: the function object behind every Python-level method and
//    module function.  It binds like a Python function (a `method` object when
//    read through an instance; the interpreter's method-call fast path skips
//    even that), carries __name__, __qualname__, __module__ and __doc__.
//  - ClassBuilder: creates a real Python class (metaclass `type`) from C++,
//    members in definition order.
//  - module_global: run-time lookup of a module-level name (then builtins),
//    the way a function body written in Python would find it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/guard.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvexpy {

// ---------------------------------------------------------------- references

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject *o) noexcept { return Ref(o); }
    static Ref borrow(PyObject *o) noexcept
    {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref &operator=(Ref &&other) noexcept
    {
        if (this != &other) {
            PyObject *old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject *get() const noexcept { return p_; }
    PyObject *release() noexcept
    {
        PyObject *o = p_;
        p_ = nullptr;
        return o;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    operator PyObject *() const noexcept { return p_; }

private:
    explicit Ref(PyObject *o) noexcept : p_(o) {}
    PyObject *p_ = nullptr;
};

// New reference to Py_None, Py_True or Py_False.
inline PyObject *none() { return Py_NewRef(Py_None); }
inline PyObject *boolean(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

// Interned string that lives as long as the process (for attribute names
// looked up on hot paths).
PyObject *intern(const char *s);

// ---------------------------------------------------------------- arguments

class ArgSpec;

// Every Python-callable entry has this shape.  For a method, args[0] is the
// instance (or the class, for a class method) and the spec's first parameter
// names it.
using Impl = PyObject *(*)(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &spec);

class ArgSpec {
public:
    // params: "name", "name=<python literal>", "*rest", "**kw".  Parameters
    // after "*rest" (or a bare "*") are keyword-only.
    ArgSpec(std::string_view funcname, std::initializer_list<std::string_view> params);
    ArgSpec(std::string_view funcname, const std::vector<std::string_view> &params);

    // Fills out[0..size()) with borrowed references: the argument given or the
    // default.  A "*rest" slot receives a new tuple and a "**kw" slot a new dict
    // (or NULL when no keyword was left over); the caller owns those two, which
    // the Parsed helper below releases.  Returns false with TypeError set.
    bool parse(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) const;

    size_t size() const { return names_.size(); }
    Py_ssize_t star_index() const { return star_; }
    Py_ssize_t dstar_index() const { return dstar_; }
    const std::string &funcname() const { return funcname_; }
    const std::string &name(size_t i) const { return names_[i]; }
    const std::string &text_signature() const { return textsig_; }
    // Defaults are Python objects; they are made on first use (the
    // interpreter must be running).
    bool ensure_defaults() const;

    // __defaults__ and __kwdefaults__ as a function written in Python has
    // them: the defaults of the trailing positional parameters (a tuple) and
    // of the keyword-only ones (a dict), None when there are none.  Setting
    // them changes what parse() fills in and the text signature.
    PyObject *positional_defaults() const;
    PyObject *keyword_defaults() const;
    bool set_positional_defaults(PyObject *value) const;
    bool set_keyword_defaults(PyObject *value) const;

private:
    void build(const std::vector<std::string_view> &params);
    std::string funcname_;
    std::vector<std::string> names_;
    std::vector<std::string> default_src_;   // "" = required
    mutable std::vector<PyObject *> defaults_;   // strong, never released
    mutable std::vector<PyObject *> interned_;
    mutable bool ready_ = false;
    Py_ssize_t npositional_ = 0;   // parameters that may be given by position
    Py_ssize_t star_ = -1;   // index of "*rest" or -1
    Py_ssize_t dstar_ = -1;   // index of "**kw" or -1
    mutable std::string textsig_;
    bool rebuild_signature() const;
};

// Parses into a fixed array and owns the *rest/**kw objects.
template <size_t N> struct Parsed {
    PyObject *v[N] = {};
    const ArgSpec *spec = nullptr;
    bool ok = false;
    Parsed(const ArgSpec &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) : spec(&s)
    {
        ok = s.parse(args, nargs, kwnames, v);
    }
    ~Parsed();
    PyObject *operator[](size_t i) const { return v[i]; }
    explicit operator bool() const { return ok; }
};

void release_collected(const ArgSpec &spec, PyObject **v);

template <size_t N> Parsed<N>::~Parsed()
{
    if (ok)
        release_collected(*spec, v);
}

// ---------------------------------------------------------------- functions

struct FunctionDef {
    const char *name;
    Impl impl;
    std::vector<std::string_view> params;
    const char *doc = nullptr;
    // The function only reads the library (or does not call it): its calls
    // leave the library epoch alone, so copies of library values survive.
    bool reads_only = false;
};

// A new function object; qualname is "<owner>.<name>" when owner is given.
PyObject *make_function(const FunctionDef &def, const char *owner);

// Binds a module-level function in the module's namespace.
bool bind_function(PyObject *module, const FunctionDef &def);

// ---------------------------------------------------------------- classes

class ClassBuilder {
public:
    explicit ClassBuilder(const char *name, const char *doc = nullptr);
    ClassBuilder &method(const FunctionDef &def);
    ClassBuilder &staticmethod(const FunctionDef &def);
    ClassBuilder &classmethod(const FunctionDef &def);
    // Read-only property; params are {"self"}.
    ClassBuilder &property(const FunctionDef &getter, const FunctionDef *setter = nullptr);
    // Second name for the function object already bound under `existing`.
    ClassBuilder &alias(const char *name, const char *existing);
    ClassBuilder &value(const char *name, PyObject *v);   // steals v
    PyObject *dict() const { return dict_.get(); }
    bool failed() const { return failed_; }
    // type(name, bases, dict); bases borrowed (empty: object).  Binds the new
    // class in `module` under its name when module is given.
    PyObject *finish(std::initializer_list<PyObject *> bases, PyObject *module);

private:
    std::string name_;
    Ref dict_;
    bool failed_ = false;
};

// ---------------------------------------------------------------- module

// The one module object of the process (borrowed), set by the module body.
PyObject *the_module();
void set_the_module(PyObject *m);

// Borrowed reference to a module global, falling back to builtins; NULL with
// NameError set when neither has it.
PyObject *module_global(PyObject *name);
PyObject *module_global(const char *name);

// Required builtins captured at load (borrowed; kept alive by the module).
PyObject *builtin(const char *name);

// ---------------------------------------------------------------- types

// A zeroed type object with the header of CPython's static types; the
// caller fills the slots it uses.
inline PyTypeObject static_type_object()
{
    PyTypeObject t{};
    PyVarObject head = {PyObject_HEAD_INIT(nullptr) 0};
    t.ob_base = head;
    return t;
}

// ---------------------------------------------------------------- conversions

// The conversions of binding/number.h under their older names:
// float_value (float(o)) and int32_value (a 32-bit C int).
bool to_double(PyObject *o, double &out);
bool to_int(PyObject *o, int &out);
// One character: a str, bytes or bytearray of length 1 (a str character
// keeps its low byte).  ValueError for a str of another length, TypeError
// for anything else.
bool to_char(PyObject *o, char &out);

// len() of each object into out[0], out[1], ... in order; false with the
// error of the first that has no length.
bool lengths(std::initializer_list<PyObject *> objs, Py_ssize_t *out);

}   // namespace halvexpy
