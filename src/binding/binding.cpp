// binding.cpp: argument parsing, the native function type and class creation.
#include "binding/binding.h"
#include "binding/number.h"
#include "binding/forward.h"
#include "binding/library_epoch.h"

#include <structmember.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>

namespace halvexpy {

namespace {
// Holds the reference that set_the_module took; the_module hands the same pointer out borrowed, so
// a caller that keeps it past a module change needs its own reference.
PyObject *g_module = nullptr;   // strong while loaded
}

PyObject *the_module() { return g_module; }

void set_the_module(PyObject *m)
{
    // The global is switched to the new module before the old one is released, because the release
    // can run Python code that calls the_module again. Passing null clears the global, after which
    // module_global looks in the builtins alone.
    PyObject *old = g_module;
    g_module = Py_XNewRef(m);
    Py_XDECREF(old);
}

// Returns a borrowed reference, or null with a Python error set when the string cannot be made.
// The map keeps the one strong reference for good, so a result may be held without counting it.
// Since lookup is by address and not by text, a reused buffer would get back the string first made
// for that address.
PyObject *intern(const char *s)
{
    // Keyed by address: callers pass string literals.  Hot paths call this
    // several times per operation, so a direct-mapped table answers first and
    // the map holds what it cannot.
    struct Slot {
        const char *key;
        PyObject *value;
    };
    // The literals lie side by side in the read-only data, so the address
    // is mixed before it picks a slot: its low bits alone would put
    // literals a multiple of the table's span apart into one slot.
    static Slot direct[4096];
    const uint64_t mixed = uint64_t(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull;
    // The shift keeps the top 12 of 64 bits, an index from 0 to 4095, which matches the table's
    // 4096 slots; changing the table size means changing the shift too.
    Slot &slot = direct[mixed >> 52];
    if (slot.key == s)
        return slot.value;
    static std::unordered_map<const char *, PyObject *> cache;
    PyObject *o;
    auto it = cache.find(s);
    if (it != cache.end())
        o = it->second;
    else {
        o = PyUnicode_InternFromString(s);
        if (!o)
            return nullptr;
        cache.emplace(s, o);
    }
    // A second literal that maps to the same slot simply overwrites the first. Nothing is lost, as
    // the map still owns both strings and the next lookup of the first one puts it back here.
    slot = {s, o};
    return o;
}

PyObject *module_global(PyObject *name)
{
    if (g_module) {
        PyObject *d = PyModule_GetDict(g_module);
        PyObject *v = PyDict_GetItemWithError(d, name);
        // A null result has two meanings, name absent or lookup failed, and only the error
        // indicator tells them apart. A failed lookup returns at once, so the search does not go
        // on into the builtins with an exception pending.
        if (v || PyErr_Occurred())
            return v;
    }
    PyObject *b = PyEval_GetBuiltins();
    if (b) {
        PyObject *v = PyDict_GetItemWithError(b, name);
        if (v || PyErr_Occurred())
            return v;
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

PyObject *module_global(const char *name)
{
    PyObject *key = intern(name);
    return key ? module_global(key) : nullptr;
}

// ---------------------------------------------------------------- ArgSpec

ArgSpec::ArgSpec(std::string_view funcname, std::initializer_list<std::string_view> params)
    : funcname_(funcname)
{
    build(std::vector<std::string_view>(params));
}

ArgSpec::ArgSpec(std::string_view funcname, const std::vector<std::string_view> &params)
    : funcname_(funcname)
{
    build(params);
}

// Splits each parameter into parallel entries of names_ and default_src_, so one index serves
// both. For example "self", "lb=0.0", "*", "tag=1" gives the names self, lb and tag, npositional_
// 2 and the signature "(self, lb=0.0, *, tag=1)". No Python object is made here, so a spec can be
// built before the interpreter runs.
void ArgSpec::build(const std::vector<std::string_view> &params)
{
    bool kwonly = false;
    std::string sig = "(";
    bool first = true;
    for (std::string_view p : params) {
        if (!first)
            sig += ", ";
        first = false;
        sig += p;
        // The bare marker appears in the signature but gets no slot in names_, so it does not
        // shift the indexes that parse fills.
        if (p == "*") {   // bare marker: later parameters are keyword-only
            kwonly = true;
            continue;
        }
        // The two-star test has to come before the one-star test, because "**kw" also begins with
        // a single star and would be taken for a "*rest" parameter named "*kw".
        if (p.substr(0, 2) == "**") {
            dstar_ = static_cast<Py_ssize_t>(names_.size());
            names_.emplace_back(p.substr(2));
            default_src_.emplace_back();
            continue;
        }
        if (p.substr(0, 1) == "*") {
            star_ = static_cast<Py_ssize_t>(names_.size());
            names_.emplace_back(p.substr(1));
            default_src_.emplace_back();
            kwonly = true;
            continue;
        }
        // The split is at the first equals sign, so the default's own text may contain more of
        // them. Nothing after the sign counts as no default, since an empty source string means
        // required.
        size_t eq = p.find('=');
        if (eq == std::string_view::npos) {
            names_.emplace_back(p);
            default_src_.emplace_back();
        } else {
            names_.emplace_back(p.substr(0, eq));
            default_src_.emplace_back(p.substr(eq + 1));
        }
        // Counting stops at the first star, which leaves the positional parameters as the leading
        // run of indexes 0 to npositional_ - 1. parse and the defaults accessors rely on that
        // layout.
        if (!kwonly)
            npositional_ = static_cast<Py_ssize_t>(names_.size());
    }
    sig += ")";
    textsig_ = sig;
}

// Turns the default source texts into objects with ast.literal_eval, so a default can be a literal
// such as 0.0, None or a tuple but not an expression that calls or names something. The work goes
// into local vectors and ready_ is set last, so after a failure the spec still counts as not ready
// and the next call starts again.
bool ArgSpec::ensure_defaults() const
{
    if (ready_)
        return true;
    Ref ast = Ref::steal(PyImport_ImportModule("ast"));
    if (!ast)
        return false;
    Ref literal_eval = Ref::steal(PyObject_GetAttrString(ast, "literal_eval"));
    if (!literal_eval)
        return false;
    std::vector<PyObject *> defs(names_.size(), nullptr);
    std::vector<PyObject *> names(names_.size(), nullptr);
    for (size_t i = 0; i < names_.size(); ++i) {
        names[i] = PyUnicode_InternFromString(names_[i].c_str());
        if (!names[i])
            return false;
        if (!default_src_[i].empty()) {
            defs[i] = PyObject_CallFunction(literal_eval, "s", default_src_[i].c_str());
            if (!defs[i])
                return false;
        }
    }
    defaults_ = std::move(defs);
    interned_ = std::move(names);
    ready_ = true;
    return true;
}

PyObject *ArgSpec::positional_defaults() const
{
    if (!ensure_defaults())
        return nullptr;
    // Walks back from the last positional parameter while defaults exist. With self, lb=0.0,
    // ub=1.0 it goes from 3 to 1 and the tuple holds the two values 0.0 and 1.0; with no trailing
    // default it stays at npositional_ and None is returned.
    Py_ssize_t first = npositional_;
    while (first > 0 && defaults_[static_cast<size_t>(first - 1)])
        --first;
    if (first == npositional_)
        Py_RETURN_NONE;
    PyObject *t = PyTuple_New(npositional_ - first);
    if (!t)
        return nullptr;
    for (Py_ssize_t i = first; i < npositional_; ++i)
        PyTuple_SET_ITEM(t, i - first, Py_NewRef(defaults_[static_cast<size_t>(i)]));
    return t;
}

PyObject *ArgSpec::keyword_defaults() const
{
    if (!ensure_defaults())
        return nullptr;
    Ref d = Ref::steal(PyDict_New());
    if (!d)
        return nullptr;
    // The "*rest" and "**kw" slots also lie in this range, but they never have a default, so the
    // null test leaves them out of the dict.
    for (size_t i = static_cast<size_t>(npositional_); i < names_.size(); ++i)
        if (defaults_[i] && PyDict_SetItem(d, interned_[i], defaults_[i]) < 0)
            return nullptr;
    if (PyDict_GET_SIZE(d.get()) == 0)
        Py_RETURN_NONE;
    return d.release();
}

// A default replaced while a call still holds it borrowed must stay alive,
// so replaced defaults are kept rather than released (defaults change
// rarely, by hand).
static void retire(PyObject *old)
{
    static std::vector<PyObject *> retired;
    if (old)
        retired.push_back(old);
}

bool ArgSpec::set_positional_defaults(PyObject *value) const
{
    if (!ensure_defaults())
        return false;
    if (value && value != Py_None && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return false;
    }
    Py_ssize_t given = value && value != Py_None ? PyTuple_GET_SIZE(value) : 0;
    // The last `given` positional parameters take the values, as for a
    // function written in Python; the ones before them become required.
    for (Py_ssize_t i = 0; i < npositional_; ++i) {
        // k is the position within the given tuple. With 3 positional parameters and 1 value, k
        // runs -2, -1, 0, so only the last parameter gets a default. When the tuple is longer than
        // the parameter list, k starts above zero and the surplus values at the front are ignored.
        Py_ssize_t k = i - (npositional_ - given);
        PyObject *v = k >= 0 ? Py_NewRef(PyTuple_GET_ITEM(value, k)) : nullptr;
        retire(defaults_[static_cast<size_t>(i)]);
        defaults_[static_cast<size_t>(i)] = v;
    }
    return rebuild_signature();
}

bool ArgSpec::set_keyword_defaults(PyObject *value) const
{
    if (!ensure_defaults())
        return false;
    if (value && value != Py_None && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return false;
    }
    // A keyword-only parameter that the dict does not mention loses its default and becomes
    // required, and a null or None value does this to all of them. Dict keys that match no
    // keyword-only parameter are ignored.
    for (size_t i = static_cast<size_t>(npositional_); i < names_.size(); ++i) {
        if (static_cast<Py_ssize_t>(i) == star_ || static_cast<Py_ssize_t>(i) == dstar_)
            continue;
        PyObject *v = nullptr;
        if (value && value != Py_None) {
            v = PyDict_GetItemWithError(value, interned_[i]);
            if (!v && PyErr_Occurred())
                return false;
        }
        retire(defaults_[i]);
        defaults_[i] = Py_XNewRef(v);
    }
    return rebuild_signature();
}

// The text signature from the current defaults, each shown by its repr.
bool ArgSpec::rebuild_signature() const
{
    std::string sig = "(";
    // A "*rest" parameter already separates the keyword-only names, so the bare star is written
    // only when there is none, once, before the first keyword-only name. It has no entry in names_
    // and so must be recreated here.
    bool marker = star_ >= 0;
    for (size_t i = 0; i < names_.size(); ++i) {
        const Py_ssize_t at = static_cast<Py_ssize_t>(i);
        if (i > 0)
            sig += ", ";
        if (at == star_ || at == dstar_) {
            sig += (at == star_ ? "*" : "**") + names_[i];
            continue;
        }
        if (at >= npositional_ && !marker) {
            sig += "*, ";
            marker = true;
        }
        sig += names_[i];
        if (defaults_[i]) {
            Ref r = Ref::steal(PyObject_Repr(defaults_[i]));
            const char *text = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
            if (!text)
                return false;
            sig += "=";
            sig += text;
        }
    }
    textsig_ = sig + ")";
    return true;
}

static const char *plural(Py_ssize_t n) { return n == 1 ? "" : "s"; }

// Matches arguments in a fixed order: positionals, surplus into "*rest", keywords, then defaults.
// Apart from the two collected slots, out holds borrowed references, valid only while the caller's
// arguments and the spec live. On failure the collected objects are already released here, so the
// caller must not release them again.
bool ArgSpec::parse(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **out) const
{
    if (!ready_ && !ensure_defaults())
        return false;
    const Py_ssize_t n = static_cast<Py_ssize_t>(names_.size());
    // Positional arguments only, the rest defaulted: nothing to match.  A
    // required parameter left out goes the full way, which words the error.
    if (!kwnames && nargs <= n && npositional_ == n && star_ < 0 && dstar_ < 0) {
        Py_ssize_t i = 0;
        for (; i < nargs; ++i)
            out[i] = args[i];
        // The loop stops at the first parameter without a default. If that happens before n, the
        // slots filled so far are discarded, as the full path below clears out before it starts.
        for (; i < n && defaults_[static_cast<size_t>(i)]; ++i)
            out[i] = defaults_[static_cast<size_t>(i)];
        if (i == n)
            return true;
    }
    const char *fname = funcname_.c_str();
    for (Py_ssize_t i = 0; i < n; ++i)
        out[i] = nullptr;

    // Positional arguments.
    Py_ssize_t npos = nargs < npositional_ ? nargs : npositional_;
    if (nargs > npositional_ && star_ < 0) {
        // Counts the parameters without a default to choose the wording. For f(a, b=1) called with
        // three values, required is 1 and the message reads "f() takes from 1 to 2 positional
        // arguments but 3 were given". For a method the instance is included in both numbers.
        Py_ssize_t required = 0;
        for (Py_ssize_t i = 0; i < npositional_; ++i)
            if (!defaults_[i])
                ++required;
        if (required == npositional_)
            PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given",
                         fname, npositional_, plural(npositional_), nargs,
                         nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zd to %zd positional arguments but %zd %s given", fname,
                         required, npositional_, nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    {
        Py_ssize_t j = 0;
        for (Py_ssize_t i = 0; i < n && j < npos; ++i) {
            if (i == star_ || i == dstar_)
                continue;
            out[i] = args[j++];
        }
    }
    PyObject *rest = nullptr;
    if (star_ >= 0) {
        // With npositional_ 2 and five arguments, extra is 3 and the tuple takes args[2] to
        // args[4]. With no surplus it is still an empty tuple, so a successful parse never leaves
        // the "*rest" slot null.
        Py_ssize_t extra = nargs > npositional_ ? nargs - npositional_ : 0;
        rest = PyTuple_New(extra);
        if (!rest)
            return false;
        for (Py_ssize_t k = 0; k < extra; ++k)
            PyTuple_SET_ITEM(rest, k, Py_NewRef(args[npositional_ + k]));
        out[star_] = rest;
    }
    PyObject *kwdict = nullptr;
    // Every error exit after this point must go through here, because rest and kwdict are raw
    // owned pointers. Their slots are cleared as well so that out does not keep pointers to
    // released objects.
    auto fail = [&]() {
        Py_XDECREF(rest);
        Py_XDECREF(kwdict);
        if (star_ >= 0)
            out[star_] = nullptr;
        if (dstar_ >= 0)
            out[dstar_] = nullptr;
        return false;
    };

    // Keyword arguments: identity against the interned names first.
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            // In the vectorcall convention keyword values follow the positional ones in the same
            // array, and kwnames gives their names in the same order.
            PyObject *val = args[nargs + k];
            Py_ssize_t found = -1;
            for (Py_ssize_t i = 0; i < n; ++i)
                if (interned_[i] == key && i != star_ && i != dstar_) {
                    found = i;
                    break;
                }
            // Keyword names written in Python source are normally interned, so the pointer pass
            // usually finds them. Names built at run time, as with f(**d), can be equal without
            // being the same object and need this comparison by text.
            if (found < 0)
                for (Py_ssize_t i = 0; i < n; ++i) {
                    if (i == star_ || i == dstar_)
                        continue;
                    int eq = PyUnicode_Compare(interned_[i], key);
                    if (eq == 0) {
                        found = i;
                        break;
                    }
                }
            if (found < 0) {
                if (dstar_ < 0) {
                    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                                 fname, key);
                    return fail();
                }
                if (!kwdict && !(kwdict = PyDict_New()))
                    return fail();
                if (PyDict_SetItem(kwdict, key, val) < 0)
                    return fail();
                continue;
            }
            // A filled slot means the parameter was already given, by position or by an earlier
            // keyword. This test works only because defaults are filled in after the keyword loop;
            // filled earlier, each default would look like a duplicate.
            if (out[found]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                             names_[found].c_str());
                return fail();
            }
            out[found] = val;
        }
    }
    if (dstar_ >= 0)
        out[dstar_] = kwdict;

    // Defaults and missing arguments.
    std::vector<Py_ssize_t> missing;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i == star_ || i == dstar_ || out[i])
            continue;
        if (defaults_[i])
            out[i] = defaults_[i];
        else
            missing.push_back(i);
    }
    if (!missing.empty()) {
        bool positional = missing[0] < npositional_;
        std::string list;
        for (size_t k = 0; k < missing.size(); ++k) {
            // The separators follow CPython's list style: two names give 'a' and 'b', three give
            // 'a', 'b', and 'c'.
            if (k > 0)
                list += missing.size() == 2 ? " and " : (k + 1 == missing.size() ? ", and " : ", ");
            list += "'" + names_[missing[k]] + "'";
        }
        PyErr_Format(PyExc_TypeError, "%s() missing %zd required %sargument%s: %s", fname,
                     static_cast<Py_ssize_t>(missing.size()),
                     positional ? "positional " : "keyword-only ",
                     plural(static_cast<Py_ssize_t>(missing.size())), list.c_str());
        return fail();
    }
    return true;
}

// Call this only after a successful parse. Just the "*rest" and "**kw" slots are owned; the others
// are borrowed, and releasing them would take references away from the caller's arguments or from
// the stored defaults.
void release_collected(const ArgSpec &spec, PyObject **v)
{
    if (spec.star_index() >= 0)
        Py_CLEAR(v[spec.star_index()]);
    if (spec.dstar_index() >= 0)
        Py_CLEAR(v[spec.dstar_index()]);
}

namespace forward_detail {

// Always returns false, so a converter can set the TypeError and report failure in one return
// statement.
bool wrong_argument(const ArgSpec &spec, size_t i, const char *expected, PyObject *o)
{
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s",
                 spec.funcname().c_str(), spec.name(i).c_str(), expected, Py_TYPE(o)->tp_name);
    return false;
}

}   // namespace forward_detail

// ---------------------------------------------------------------- function type

namespace {

// The object behind each function and method made here. It keeps an entry point, the C++
// implementation and the parsed parameter list together, so one vectorcall function serves them
// all. make_function fills every field and the dealloc function gives them back.
struct NativeFunction {
    PyObject_HEAD vectorcallfunc vectorcall;
    Impl impl;
    ArgSpec *spec;   // owned
    PyObject *name;   // strong
    PyObject *qualname;   // strong
    PyObject *module;   // strong
    PyObject *doc;   // strong
    PyObject *dict;   // strong or NULL
    bool reads_only;   // FunctionDef::reads_only
};

PyObject *NativeFunction_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                                    PyObject *kwnames)
{
    auto *f = reinterpret_cast<NativeFunction *>(self);
    // The raw count can carry a flag bit that says args[-1] may be overwritten, so it has to be
    // masked off before it is used as a number.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (f->reads_only) {
        try {
            return f->impl(args, nargs, kwnames, *f->spec);
        } catch (...) {
            set_error_from_exception();
            return nullptr;
        }
    }
    // Any call may change the library; so may whatever it runs before it
    // returns.
    library_epoch::changed();
    PyObject *result = nullptr;
    try {
        result = f->impl(args, nargs, kwnames, *f->spec);
    } catch (...) {
        // A C++ exception must not unwind through the interpreter's C frames, so it becomes a
        // Python error here. Control then falls through to the second epoch change, since a call
        // that failed halfway may still have altered the library.
        set_error_from_exception();
    }
    library_epoch::changed();
    return result;
}

void NativeFunction_dealloc(PyObject *self)
{
    auto *f = reinterpret_cast<NativeFunction *>(self);
    // The null-tolerant releases are needed because make_function drops a half-built object
    // through this path when one of its strings could not be created.
    Py_XDECREF(f->name);
    Py_XDECREF(f->qualname);
    Py_XDECREF(f->module);
    Py_XDECREF(f->doc);
    Py_XDECREF(f->dict);
    delete f->spec;
    PyObject_Free(self);
}

PyObject *NativeFunction_get(PyObject *self, PyObject *obj, PyObject *)
{
    // Read through the class there is no instance, so the plain function comes back. Through an
    // instance a method object is made, which puts the instance in front of the arguments; that is
    // how it reaches an implementation as args[0].
    if (obj == nullptr || obj == Py_None)
        return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *NativeFunction_repr(PyObject *self)
{
    auto *f = reinterpret_cast<NativeFunction *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject *NativeFunction_textsig(PyObject *self, void *)
{
    auto *f = reinterpret_cast<NativeFunction *>(self);
    return PyUnicode_FromString(f->spec->text_signature().c_str());
}

PyObject *NativeFunction_defaults(PyObject *self, void *)
{
    return reinterpret_cast<NativeFunction *>(self)->spec->positional_defaults();
}

int NativeFunction_set_defaults(PyObject *self, PyObject *value, void *)
{
    return reinterpret_cast<NativeFunction *>(self)->spec->set_positional_defaults(value) ? 0 : -1;
}

PyObject *NativeFunction_kwdefaults(PyObject *self, void *)
{
    return reinterpret_cast<NativeFunction *>(self)->spec->keyword_defaults();
}

int NativeFunction_set_kwdefaults(PyObject *self, PyObject *value, void *)
{
    return reinterpret_cast<NativeFunction *>(self)->spec->set_keyword_defaults(value) ? 0 : -1;
}

PyObject *NativeFunction_reduce(PyObject *self, PyObject *)
{
    auto *f = reinterpret_cast<NativeFunction *>(self);
    // A string returned from __reduce__ tells pickle to store the object as a global name, so the
    // function is found again by its qualified name and its code is not copied.
    return Py_NewRef(f->qualname);
}

PyMemberDef NativeFunction_members[] = {
    {"__name__", T_OBJECT, offsetof(NativeFunction, name), 0, nullptr},
    {"__qualname__", T_OBJECT, offsetof(NativeFunction, qualname), 0, nullptr},
    {"__module__", T_OBJECT, offsetof(NativeFunction, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(NativeFunction, doc), 0, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(NativeFunction, dict), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(NativeFunction, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef NativeFunction_getset[] = {
    {"__text_signature__", Guard<NativeFunction_textsig>, nullptr, nullptr, nullptr},
    {"__defaults__", Guard<NativeFunction_defaults>, Guard<NativeFunction_set_defaults>, nullptr,
     nullptr},
    {"__kwdefaults__", Guard<NativeFunction_kwdefaults>, Guard<NativeFunction_set_kwdefaults>,
     nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef NativeFunction_methods[] = {
    {"__reduce__", Guard<NativeFunction_reduce>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject NativeFunction_Type = [] {
    PyTypeObject t = static_type_object();
    t.tp_name = "halvexpy.function";
    t.tp_basicsize = sizeof(NativeFunction);
    t.tp_dealloc = Guard<NativeFunction_dealloc>;
    t.tp_vectorcall_offset = offsetof(NativeFunction, vectorcall);
    t.tp_repr = Guard<NativeFunction_repr>;
    t.tp_call = PyVectorcall_Call;
    // The method descriptor flag lets the interpreter skip the bound method and pass the instance
    // as the first argument directly. That is valid only as long as NativeFunction_get binds in
    // the same way.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_methods = NativeFunction_methods;
    t.tp_members = NativeFunction_members;
    t.tp_getset = NativeFunction_getset;
    t.tp_descr_get = Guard<NativeFunction_get>;
    t.tp_dictoffset = offsetof(NativeFunction, dict);
    return t;
}();

bool function_type_ready()
{
    static bool ready = false;
    if (ready)
        return true;
    if (PyType_Ready(&NativeFunction_Type) < 0)
        return false;
    // Set only after success, so a failed PyType_Ready is tried again by the next make_function
    // call.
    ready = true;
    return true;
}

}   // namespace

PyObject *make_function(const FunctionDef &def, const char *owner)
{
    if (!function_type_ready())
        return nullptr;
    // The qualified name goes into the spec, so argument errors read "Owner.name() missing ..."
    // for a method and "name() missing ..." for a module function.
    std::string qual = owner ? std::string(owner) + "." + def.name : std::string(def.name);
    auto *spec = new ArgSpec(qual, def.params);
    // Evaluating the defaults now makes a bad default literal fail when the function is created
    // and not at its first call.
    if (!spec->ensure_defaults()) {
        delete spec;
        return nullptr;
    }
    auto *f = PyObject_New(NativeFunction, &NativeFunction_Type);
    if (!f) {
        delete spec;
        return nullptr;
    }
    // PyObject_New does not clear the fields, so each one must be assigned before the check below
    // can drop the object. From the moment f->spec is set the object owns the spec, which is why
    // the later error path no longer deletes it.
    f->vectorcall = NativeFunction_vectorcall;
    f->impl = def.impl;
    f->reads_only = def.reads_only;
    f->spec = spec;
    f->dict = nullptr;
    f->name = PyUnicode_InternFromString(def.name);
    f->qualname =
        owner ? PyUnicode_FromFormat("%s.%s", owner, def.name) : PyUnicode_FromString(def.name);
    f->module = PyUnicode_InternFromString("halvexpy");
    f->doc = def.doc ? PyUnicode_FromString(def.doc) : Py_NewRef(Py_None);
    if (!f->name || !f->qualname || !f->module || !f->doc) {
        Py_DECREF(f);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(f);
}

bool bind_function(PyObject *module, const FunctionDef &def)
{
    Ref fn = Ref::steal(make_function(def, nullptr));
    if (!fn)
        return false;
    return PyObject_SetAttrString(module, def.name, fn) == 0;
}

// ---------------------------------------------------------------- ClassBuilder

ClassBuilder::ClassBuilder(const char *name, const char *doc) : name_(name)
{
    dict_ = Ref::steal(PyDict_New());
    if (!dict_) {
        failed_ = true;
        return;
    }
    // With __module__ already in the dict, type() does not derive it from whichever Python frame
    // happens to be running.
    Ref mod = Ref::steal(PyUnicode_InternFromString("halvexpy"));
    Ref qual = Ref::steal(PyUnicode_FromString(name));
    Ref d = doc ? Ref::steal(PyUnicode_FromString(doc)) : Ref::borrow(Py_None);
    if (!mod || !qual || !d || PyDict_SetItemString(dict_, "__module__", mod) < 0 ||
        PyDict_SetItemString(dict_, "__qualname__", qual) < 0 ||
        PyDict_SetItemString(dict_, "__doc__", d) < 0)
        failed_ = true;
}

ClassBuilder &ClassBuilder::method(const FunctionDef &def)
{
    // The builder's errors are sticky: after the first failure each chained call does nothing, so
    // that failure's Python exception stays pending until finish reports it.
    if (failed_)
        return *this;
    Ref fn = Ref::steal(make_function(def, name_.c_str()));
    if (!fn || PyDict_SetItemString(dict_, def.name, fn) < 0)
        failed_ = true;
    return *this;
}

static bool wrap_into(PyObject *dict, const char *key, PyObject *wrapper_type, PyObject *fn)
{
    // The wrapper replaces the function's own binding: staticmethod passes the arguments on
    // unchanged, while classmethod puts the class in args[0].
    Ref w = Ref::steal(PyObject_CallOneArg(wrapper_type, fn));
    return w && PyDict_SetItemString(dict, key, w) == 0;
}

ClassBuilder &ClassBuilder::staticmethod(const FunctionDef &def)
{
    if (failed_)
        return *this;
    Ref fn = Ref::steal(make_function(def, name_.c_str()));
    if (!fn || !wrap_into(dict_, def.name, reinterpret_cast<PyObject *>(&PyStaticMethod_Type), fn))
        failed_ = true;
    return *this;
}

ClassBuilder &ClassBuilder::classmethod(const FunctionDef &def)
{
    if (failed_)
        return *this;
    Ref fn = Ref::steal(make_function(def, name_.c_str()));
    if (!fn || !wrap_into(dict_, def.name, reinterpret_cast<PyObject *>(&PyClassMethod_Type), fn))
        failed_ = true;
    return *this;
}

ClassBuilder &ClassBuilder::property(const FunctionDef &getter, const FunctionDef *setter)
{
    if (failed_)
        return *this;
    Ref get = Ref::steal(make_function(getter, name_.c_str()));
    // None as the setter is how the property type is told that the attribute is read-only. The
    // property is stored under the getter's name; the setter's own name shows only in its function
    // object.
    Ref set = setter ? Ref::steal(make_function(*setter, name_.c_str())) : Ref::borrow(Py_None);
    if (!get || !set) {
        failed_ = true;
        return *this;
    }
    Ref prop = Ref::steal(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject *>(&PyProperty_Type), get.get(), set.get(), nullptr));
    if (!prop || PyDict_SetItemString(dict_, getter.name, prop) < 0)
        failed_ = true;
    return *this;
}

ClassBuilder &ClassBuilder::alias(const char *name, const char *existing)
{
    if (failed_)
        return *this;
    // This lookup returns null without an exception when the name is missing, so existing must be
    // bound before the alias. Such a failure is the case for which finish supplies its
    // RuntimeError.
    PyObject *v = PyDict_GetItemString(dict_, existing);
    if (!v || PyDict_SetItemString(dict_, name, v) < 0)
        failed_ = true;
    return *this;
}

ClassBuilder &ClassBuilder::value(const char *name, PyObject *v)
{
    // Ownership is taken before the failure check, so v is released even when the builder has
    // already failed. A null v marks the builder as failed, which lets a caller pass the result of
    // a creating call straight in.
    Ref owned = Ref::steal(v);
    if (failed_)
        return *this;
    if (!owned || PyDict_SetItemString(dict_, name, owned) < 0)
        failed_ = true;
    return *this;
}

PyObject *ClassBuilder::finish(std::initializer_list<PyObject *> bases, PyObject *module)
{
    if (failed_) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "class construction failed");
        return nullptr;
    }
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    if (!tuple)
        return nullptr;
    Py_ssize_t i = 0;
    // Storing into the tuple consumes a reference, while the bases are only borrowed from the
    // caller, so each one gets a new reference first.
    for (PyObject *b : bases)
        PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(b));
    Ref cls = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "sOO",
                                               name_.c_str(), tuple.get(), dict_.get()));
    if (!cls)
        return nullptr;
    if (module && PyObject_SetAttrString(module, name_.c_str(), cls) < 0)
        return nullptr;
    return cls.release();
}

// ---------------------------------------------------------------- conversions

bool to_double(PyObject *o, double &out) { return float_value(o, out); }

bool to_int(PyObject *o, int &out) { return int32_value(o, out); }

bool to_char(PyObject *o, char &out)
{
    if (PyUnicode_Check(o)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(o);
        if (n != 1) {
            PyErr_Format(PyExc_ValueError, "expected a character, but string of length %zd found",
                         n);
            return false;
        }
        // Characters above 255 are reduced and not rejected: U+0141 is 321, and 321 & 0xff is 65,
        // which is 'A'.
        out = static_cast<char>(PyUnicode_READ_CHAR(o, 0) & 0xff);
        return true;
    }
    if (PyBytes_Check(o) && PyBytes_GET_SIZE(o) == 1) {
        out = PyBytes_AS_STRING(o)[0];
        return true;
    }
    if (PyByteArray_Check(o) && PyByteArray_GET_SIZE(o) == 1) {
        out = PyByteArray_AS_STRING(o)[0];
        return true;
    }
    PyErr_Format(PyExc_TypeError, "expected a string of length 1, but %.200s found",
                 Py_TYPE(o)->tp_name);
    return false;
}

bool lengths(std::initializer_list<PyObject *> objs, Py_ssize_t *out)
{
    // The caller must provide at least as many elements in out as there are objects. On failure
    // the entry of the failing object is -1, the earlier entries are valid and the later ones are
    // not written.
    for (PyObject *o : objs)
        if ((*out++ = PyObject_Length(o)) < 0)
            return false;
    return true;
}

}   // namespace halvexpy
