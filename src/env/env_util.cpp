// env_util.cpp: small call helpers of the environment area.
#include "env/env_util.h"

#include "binding/number.h"

#include <climits>
#include <vector>

namespace halvexpy::env_support {

bool set_attr(PyObject *obj, const char *name, PyObject *value)
{
    return PyObject_SetAttr(obj, intern(name), value) == 0;
}

int holds(PyObject *text, const char *needle)
{
    // The needle becomes a Python str so that the search is an ordinary method call on text,
    // whatever type text has.
    Ref n = Ref::steal(PyUnicode_FromString(needle));
    if (!n)
        return -1;
    Ref pos = Ref::steal(call_method(text, "find", {n.get()}));
    if (!pos)
        return -1;
    Ref minus_one = Ref::steal(PyLong_FromLong(-1));
    // A match at the very start has position 0, so "*.mps" still answers 1 for "*"; only -1 means
    // absent. Comparing Python objects lets the 1, 0 or -1 of the comparison be returned
    // unchanged.
    return PyObject_RichCompareBool(pos.get(), minus_one.get(), Py_NE);
}

PyObject *unknown_parameter(PyObject *name)
{
    // The %U format takes only a str object, while name may be of another type, so it goes through
    // str() first.
    Ref shown = Ref::steal(PyObject_Str(name));
    if (!shown)
        return nullptr;
    Ref text = Ref::steal(PyUnicode_FromFormat("Unknown parameter '%U'", shown.get()));
    if (!text)
        return nullptr;
    return raise_error(0, text.get());
}

bool print_text(PyObject *text)
{
    PyObject *print = builtin("print");
    if (!print)
        return false;
    Ref r = Ref::steal(PyObject_CallOneArg(print, text));
    return static_cast<bool>(r);
}

bool print_text(const char *text)
{
    Ref s = Ref::steal(PyUnicode_FromString(text));
    return s && print_text(s.get());
}

bool warn_deprecated(const char *message)
{
    PyObject *warnings = module_global("warnings");
    if (!warnings)
        return false;
    Ref text = Ref::steal(PyUnicode_FromString(message));
    if (!text)
        return false;
    Ref r = Ref::steal(call_method(warnings, "warn", {text.get(), PyExc_DeprecationWarning}));
    return static_cast<bool>(r);
}

bool number_to_int(PyObject *o, int &out) { return int32_value(o, out); }

bool env_of(PyObject *obj, HVXenv *&out)
{
    Ref cenv = Ref::steal(get_attr(obj, "_cenv"));
    if (!cenv)
        return false;
    return unwrap(cenv.get(), out);
}

bool live_env(PyObject *env, HVXenv *&out)
{
    Ref cenv = Ref::steal(get_attr(env, "_cenv"));
    if (!cenv)
        return false;
    // None has to be caught before unwrap, which would turn it into a NULL handle and report
    // success.
    if (cenv.get() == Py_None) {
        raise_error(-1, "Invalid Environment");
        return false;
    }
    if (!unwrap(cenv.get(), out))
        return false;
    if (out && !env_handle_alive(out)) {
        raise_error(-1, "Invalid Environment");
        return false;
    }
    return true;
}

bool env_handle_alive(HVXenv *env)
{
    // Only the return code matters here; the parameter value written to probe is dropped.
    int probe = 0;
    return HVXgetintparaminfo(env, "OutputFlag", &probe, nullptr, nullptr, nullptr) == 0;
}

PyObject *default_env(bool create)
{
    PyObject *state = module_global("halvex");
    if (!state)
        return nullptr;
    PyObject *flag = create ? Py_True : Py_False;
    return call_method(state, "_getdefaultenv", {flag});
}

PyObject *main_models()
{
    PyObject *state = module_global("halvex");
    if (!state)
        return nullptr;
    return call_method(state, "_getmodels", {});
}

int is_default_env(PyObject *obj)
{
    // Asking with false yields None while there is no default environment, and obj is then
    // compared with None. Identical objects count as equal without a call to __eq__.
    Ref dflt = Ref::steal(default_env(false));
    if (!dflt)
        return -1;
    return PyObject_RichCompareBool(obj, dflt.get(), Py_EQ);
}

int is_default_keyword(PyObject *s)
{
    if (!PyUnicode_Check(s))
        return 0;
    // A str subclass may override upper() and return something else, hence the second type check.
    // "default" and "Default" match, " default" with a leading space does not.
    Ref up = Ref::steal(call_method(s, "upper", {}));
    if (!up)
        return -1;
    if (!PyUnicode_Check(up.get()))
        return 0;
    return PyUnicode_CompareWithASCIIString(up.get(), "DEFAULT") == 0;
}

}   // namespace halvexpy::env_support
