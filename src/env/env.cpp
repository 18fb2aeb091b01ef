// env.cpp: the class Env, one solver environment.
//
// State lives in four instance attributes:
//   _cenv     capsule of the library environment, or None (before creation,
//             after disposal, or when creation delivered none)
//   _user     True when this object created the environment and must free it;
//             False for a wrapper around an environment owned elsewhere
//   _empty    True while the environment is created but not started
//   _default  True only for the started default environment
// A wrapper (_user False) never frees anything and keeps its _cenv for good;
// an owner's _cenv becomes None once, at disposal, and stays None.
#include <cmath>
#include <string>
#include <cstring>
#include <vector>

#include "binding/private_member.h"
#include "binding/number.h"
#include "binding/iterable.h"
#include "env/env_util.h"
#include "binding/units.h"

namespace halvexpy {

using namespace env_support;

namespace {

// Null until unit_env has built the class. Env_new hands it to super(), so it must be set before
// the first instance is made, and it must stay the class whose allocator is Env_new, or the lookup
// of the next allocator would start at the wrong place.
PyObject *g_env_class = nullptr;   // strong: the class cell of Env.__new__

// Size in bytes, terminator included, of the stack buffers for string parameters. Env_getParamInfo
// passes such a buffer to HVXgetstrparaminfo without its size, so a smaller value here could let
// the library write past the end.
constexpr int kStrBufSize = 512;

// Truth of an instance attribute; -1 on error.
int attr_true(PyObject *self, const char *name)
{
    // Three results: 1 for true, 0 for false, -1 with the exception set. A caller has to test for
    // a negative value before using it as a condition, because -1 would count as true in a plain
    // if.
    Ref v = Ref::steal(get_attr(self, name));
    if (!v)
        return -1;
    return PyObject_IsTrue(v.get());
}

// HVX.<name> from the constants class, looked up at each use.
PyObject *hvx_constant(const char *name)
{
    // The pointer from module_global is used as borrowed and is not released here, while the
    // constant returned is a new reference that the caller owns.
    PyObject *hvx = module_global("HVX");
    if (!hvx)
        return nullptr;
    return get_attr(hvx, name);
}

// Text for the library: str as UTF-8, bytes as they are, anything else fails
// in the conversion as _stringtobytes does.
Ref to_bytes(PyObject *o) { return Ref::steal(library_bytes(o)); }

// The name of the library's parameter number i, as a str.
PyObject *param_name(HVXenv *env, int i)
{
    // Valid numbers run from 0 to HVXgetnumparams(env) - 1, as in the loops of Env_repr and
    // Env_paramlist. The text stays the library's: it is copied into a str and raw is not freed.
    char *raw = nullptr;
    HVXgetparamname(env, i, &raw);
    return bytes_to_string(raw);
}

// A new value given as the keyword "default" becomes the parameter's default
// (item 5 of its _getParamInfo tuple); any other value stays as it is.
bool resolve_default(Ref &value, PyObject *info)
{
    // The keyword test has three outcomes, and a negative one means it raised. When the tuple
    // lookup fails, value becomes empty, so the final test reports that error as well; on false
    // the caller just returns with the exception in place.
    int dflt = is_default_keyword(value.get());
    if (dflt < 0)
        return false;
    if (dflt)
        value = Ref::steal(PySequence_GetItem(info, 5));
    return static_cast<bool>(value);
}

// visit(model) for each live model the main script holds by name; false on
// error (from the walk or from visit, which leaves its exception set).
template <class F> bool for_each_main_model(F &&visit)
{
    // Each element is a pair whose item 1 is the model. The references held by pair and model keep
    // both alive while visit runs, even if visit calls Python code that rebinds the name in the
    // main script.
    Ref pairs = Ref::steal(main_models());
    if (!pairs)
        return false;
    Ref it = Ref::steal(PyObject_GetIter(pairs.get()));
    if (!it)
        return false;
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        Ref model = Ref::steal(PySequence_GetItem(pair.get(), 1));
        if (!model || !visit(model.get()))
            return false;
    }
    // PyIter_Next returns null both at the end and on an error, so only the pending exception
    // tells a finished walk from a broken one. A visit that returns true must therefore leave no
    // exception set.
    return !PyErr_Occurred();
}

// A parameter's double as the module shows it: at or beyond HVX.INFINITY in
// magnitude it is an infinity (1e101 included).
PyObject *mapped_double(double v, double inf)
{
    // With inf = 1e100, a value of 1e100 or 1e101 gives inf, -1e100 gives -inf, and 5.0 comes back
    // unchanged. Env_repr relies on this: two different huge values of the same sign compare as
    // equal there.
    if (v >= inf)
        return PyFloat_FromDouble(HUGE_VAL);
    if (v <= -inf)
        return PyFloat_FromDouble(-HUGE_VAL);
    return PyFloat_FromDouble(v);
}

// A borrowed pointer to a static type. The cast is valid because a type object begins with the
// ordinary object header.
PyObject *type_object(PyTypeObject &t) { return reinterpret_cast<PyObject *>(&t); }

// ---------------------------------------------------------------- lifecycle

// Arguments are taken and ignored: __init__ reads them.
PyObject *Env_new(PyObject *cls, Rest, Keywords)
{
    // super().__new__(cls): the next allocator after Env, given no arguments.
    Ref sup = Ref::steal(
        PyObject_CallFunctionObjArgs(type_object(PySuper_Type), g_env_class, cls, nullptr));
    // The arguments of Env(...) are not passed on, because object.__new__ rejects extra arguments
    // when a class overrides __new__. Since __new__ is a static method, cls has to be given
    // explicitly even through super().
    if (!sup)
        return nullptr;
    Ref self = Ref::steal(call_method(sup.get(), "__new__", {cls}));
    if (!self)
        return nullptr;
    // Set here as well as in __init__, so that an instance whose __init__ never ran can still be
    // destroyed: dispose finds None and returns before it reads _user or _default.
    if (!set_attr(self.get(), "_cenv", Py_None))
        return nullptr;
    return self.release();
}

// Builds the object in one of three end states: a wrapper when cenv is given, a created but
// unstarted environment when empty is true, or a started one. The fixed order for an owner is
// create, store the capsule, log file, log callback, params, start. After the capsule is stored,
// any failure can simply return: _user is already True, so __del__ reaches dispose through close
// and frees the environment.
PyObject *Env_init(PyObject *self, PyObject *logfilename, PyObject *empty, PyObject *params,
                   PyObject *cenv, PyObject *is_default)
{

    // Everything disposal reads exists before anything can fail.
    if (!set_attr(self, "_default", Py_False) || !set_attr(self, "_cenv", Py_None) ||
        !set_attr(self, "_user", Py_True) || !set_attr(self, "_empty", Py_False))
        return nullptr;

    // This test comes before the library is touched. getTuneEnv takes this path, and with _user
    // False dispose later returns without freeing the handle, which belongs to the library.
    if (cenv != Py_None) {
        // A wrapper: no library call, no log callback, no parameters.
        if (!set_attr(self, "_cenv", cenv) || !set_attr(self, "_user", Py_False))
            return nullptr;
        return none();
    }
    // True from here until just before the start, so a message sent through _message in the
    // meantime is printed instead of going to a library log that is not running yet.
    if (!set_attr(self, "_empty", Py_True))
        return nullptr;

    int version[3];
    const char *const names[3] = {"VERSION_MAJOR", "VERSION_MINOR", "VERSION_TECHNICAL"};
    for (int i = 0; i < 3; ++i) {
        Ref c = Ref::steal(hvx_constant(names[i]));
        if (!c || !number_to_int(c.get(), version[i]))
            return nullptr;
    }
    HVXenv *env = nullptr;
    int rc = HVXemptyenvadvinternal(&env, 0, version[0], version[1], version[2], nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    // Stored before the code is looked at: a failed creation may still have
    // delivered an environment, which explains the failure and must be freed.
    Ref capsule = Ref::steal(wrap_ptr(env));
    if (!capsule || !set_attr(self, "_cenv", capsule.get()))
        return nullptr;
    if (rc)
        return raise_error(rc, self);

    Ref logfile = to_bytes(logfilename);
    if (!logfile)
        return nullptr;
    // The pointer is into the bytes object, so logfile must stay alive until the call returns. An
    // empty logfilename, the default, is written too.
    rc = HVXsetstrparam(env, "LogFile", PyBytes_AS_STRING(logfile.get()));
    if (rc)
        return raise_error(rc, self);
    rc = HVXsetlogcallbackfuncenv(env, logcallbackstub, nullptr);
    if (rc)
        return raise_error(rc, self);

    // After the log file and the callback, so a LogFile entry wins over
    // `logfilename` and the library's reports on each change are seen.
    if (params != Py_None) {
        // Goes through the Python method items(), so any mapping that offers it will do, and
        // entries are applied in the order it yields them.
        Ref items = Ref::steal(call_method(params, "items", {}));
        if (!items)
            return nullptr;
        Ref it = Ref::steal(PyObject_GetIter(items.get()));
        if (!it)
            return nullptr;
        while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
            Ref seq = Ref::steal(unpack_exact(pair.get(), 2));
            if (!seq)
                return nullptr;
            // Using setParam instead of a direct library call gives each entry the full treatment:
            // a key may be a pattern with one match, and the value "default" is resolved. The
            // first entry that fails ends the construction.
            Ref r = Ref::steal(
                call_method(self, "setParam",
                            {PyTuple_GET_ITEM(seq.get(), 0), PyTuple_GET_ITEM(seq.get(), 1)}));
            if (!r)
                return nullptr;
        }
        // The loop also ends when the iterator raises, and without this test such an error would
        // be taken for the end of the mapping.
        if (PyErr_Occurred())
            return nullptr;
    }

    // Tested after params, so the entries are applied whether or not the environment is started
    // here. Returning at this point leaves _empty True, and Env_start does the rest later.
    int is_empty = PyObject_IsTrue(empty);
    if (is_empty < 0)
        return nullptr;
    if (is_empty)
        return none();
    if (!set_attr(self, "_empty", Py_False))
        return nullptr;
    rc = HVXstartenv(env);
    if (rc)
        return raise_error(rc, self);
    // Marked only once the start has succeeded. If the start fails, _default is still False and
    // dispose frees the environment without the default environment's message or the closing of
    // models.
    int dflt = PyObject_IsTrue(is_default);
    if (dflt < 0)
        return nullptr;
    if (dflt && !set_attr(self, "_default", Py_True))
        return nullptr;
    return none();
}

// Finalisation takes the same path as an explicit close: close calls dispose, which does nothing
// if the environment is already gone. An object whose __init__ failed halfway comes through here
// too.
PyObject *Env_del(PyObject *self) { return call_method(self, "close", {}); }

// Lists the parameters whose current value differs from the default. It walks the library's
// parameters by number, takes each one's _getParamInfo tuple, compares item 2 with item 5 and
// appends "name=value, " to the text. A closed environment gets a fixed text instead of an
// exception, so printing one in a debugger or an error message still works.
PyObject *Env_repr(PyObject *self)
{
    Ref cenv = Ref::steal(get_attr(self, "_cenv"));
    if (!cenv)
        return nullptr;
    if (cenv.get() == Py_None)
        return PyUnicode_FromString("<halvexpy.Env, invalid or closed state>");
    HVXenv *env = nullptr;
    if (!unwrap(cenv.get(), env))
        return nullptr;
    if (env && !env_handle_alive(env))
        return PyUnicode_FromString("<halvexpy.Env, invalid or closed state>");

    Ref body = Ref::steal(PyUnicode_FromString(""));
    if (!body)
        return nullptr;
    bool any = false;
    int n = HVXgetnumparams(env);
    for (int i = 0; i < n; ++i) {
        Ref name = Ref::steal(param_name(env, i));
        if (!name)
            return nullptr;
        Ref info = Ref::steal(call_method(self, "_getParamInfo", {name.get()}));
        if (!info)
            return nullptr;
        Ref flags_obj = Ref::steal(PySequence_GetItem(info.get(), 6));
        if (!flags_obj)
            return nullptr;
        // The mask conversion accepts negative flags, which are possible because the tuple holds a
        // signed int. The value -1 is ambiguous, hence the extra check for an exception. Cutting
        // to 32 bits drops the sign extension where unsigned long has 64: -16 becomes 0xfffffff0.
        unsigned long flags = PyLong_AsUnsignedLongMask(flags_obj.get());
        if (flags == static_cast<unsigned long>(-1) && PyErr_Occurred())
            return nullptr;
        flags &= 0xffffffffUL;
        // Item 5 is fetched only if item 2 was, so no Python call is made while an exception is
        // pending.
        Ref cur = Ref::steal(PySequence_GetItem(info.get(), 2));
        Ref def = cur ? Ref::steal(PySequence_GetItem(info.get(), 5)) : Ref();
        if (!cur || !def)
            return nullptr;
        int differs = PyObject_RichCompareBool(cur.get(), def.get(), Py_NE);
        if (differs < 0)
            return nullptr;
        // Bit 0x10 hides a parameter even when it was changed. Bit 0x20, tested next, lists the
        // name but replaces the value with "(user-defined)", so the real value does not appear in
        // the text.
        if (!differs || (flags & 0x10))
            continue;
        Ref shown = (flags & 0x20) ? Ref::steal(PyUnicode_FromString("(user-defined)"))
                                   : Ref::steal(PyObject_Str(cur.get()));
        if (!shown)
            return nullptr;
        Ref item = Ref::steal(PyUnicode_FromFormat("%U=%U, ", name.get(), shown.get()));
        if (!item)
            return nullptr;
        body = Ref::steal(PyUnicode_Concat(body.get(), item.get()));
        if (!body)
            return nullptr;
        any = true;
    }
    if (!any)
        return PyUnicode_FromString("<halvexpy.Env, No parameter changes>");
    Py_ssize_t len = PyUnicode_GET_LENGTH(body.get());
    // Cuts the last separator: "A=1, B=2, " has length 10 and the first 8 characters are kept. The
    // text has at least the two characters to remove, because the case without any entry has
    // returned above.
    Ref trimmed = Ref::steal(PyUnicode_Substring(body.get(), 0, len - 2));
    if (!trimmed)
        return nullptr;
    return PyUnicode_FromFormat("<halvexpy.Env, Parameter changes: %U>", trimmed.get());
}

// Returns the same object as a new reference, so the name bound by "with Env() as env" and the
// original share one environment. Nothing is started or checked here.
PyObject *Env_enter(PyObject *self) { return Py_NewRef(self); }

PyObject *Env_exit(PyObject *self, PyObject * /*exc_type*/, PyObject * /*exc_value*/,
                   PyObject * /*traceback*/)
{
    Ref r = Ref::steal(call_method(self, "close", {}));
    if (!r)
        return nullptr;
    // False tells the with statement not to swallow an exception raised in its body. The exception
    // arguments are ignored: the environment is closed either way.
    return boolean(false);
}

// ---------------------------------------------------------------- parameters: reading

PyObject *Env_paramlist(PyObject *self, PyObject *paramname)
{
    // Anything but a str yields no candidates instead of an error. setParam then carries on with
    // the object as given, and _getParamInfo decides whether it can serve as a name.
    if (!PyUnicode_Check(paramname))
        return PyList_New(0);
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    Ref bytes = to_bytes(paramname);
    if (!bytes)
        return nullptr;
    // A known name is returned as the caller spelled it and is never tried as a pattern, so an
    // exact name gives one candidate even if it is also the beginning of longer names.
    if (HVXgetparamtype(env, PyBytes_AS_STRING(bytes.get())) >= 0)
        return Py_BuildValue("[O]", paramname);

    // Not a name the library knows: a shell-style pattern, matched without
    // regard to case; the result keeps the library's order and spelling.
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    // An ASCII text without pattern characters could match only the name
    // the library has just refused (its lookup ignores case as well).
    if (PyUnicode_IS_ASCII(paramname) && !std::strpbrk(PyBytes_AS_STRING(bytes.get()), "*?["))
        return result.release();
    int n = HVXgetnumparams(env);
    if (n <= 0)
        return result.release();
    // Both sides are put in upper case because fnmatch.fnmatch ignores case on some platforms
    // only. The pattern "log*" becomes "LOG*" and matches "LogFile" as "LOGFILE"; the name
    // appended to the result keeps its original spelling.
    Ref pattern = Ref::steal(call_method(paramname, "upper", {}));
    if (!pattern)
        return nullptr;
    PyObject *fnmatch = module_global("fnmatch");
    if (!fnmatch)
        return nullptr;
    Ref match = Ref::steal(get_attr(fnmatch, "fnmatch"));
    if (!match)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        Ref name = Ref::steal(param_name(env, i));
        if (!name)
            return nullptr;
        Ref upper = Ref::steal(call_method(name.get(), "upper", {}));
        if (!upper)
            return nullptr;
        Ref hit = Ref::steal(
            PyObject_CallFunctionObjArgs(match.get(), upper.get(), pattern.get(), nullptr));
        if (!hit)
            return nullptr;
        int t = PyObject_IsTrue(hit.get());
        if (t < 0)
            return nullptr;
        if (t && PyList_Append(result.get(), name.get()) < 0)
            return nullptr;
    }
    return result.release();
}

// Current value of a string parameter, however long.
PyObject *long_string_param(HVXenv *env, const char *name)
{
    // The first call serves nearly every value and also reports the full length in len. A length
    // of 511 still fits with its terminator; 512 does not, so a second call reads into 513 bytes.
    // The test must stay a strict less-than, or the longest case would lose its last character.
    char buf[kStrBufSize] = {0};
    int len = 0;
    HVXgetlongstrparam(env, name, buf, kStrBufSize, &len);
    if (len < kStrBufSize)
        return bytes_to_string(buf);
    std::vector<char> big(static_cast<size_t>(len) + 1, '\0');
    HVXgetlongstrparam(env, name, big.data(), len + 1, &len);
    return bytes_to_string(big.data());
}

PyObject *Env_getParamInfo(PyObject *self, PyObject *paramname)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    Ref bytes = to_bytes(paramname);
    if (!bytes)
        return nullptr;
    const char *name = PyBytes_AS_STRING(bytes.get());

    // The result is a tuple of seven items in the same order for every type: 0 name, 1 Python
    // type, 2 current value, 3 minimum, 4 maximum, 5 default, 6 flags. Other methods pick items by
    // these numbers, so a change of layout has to be carried into resolve_default, getParam,
    // _message, __setone and __repr__. Item 0 is the name as passed in, not the library's
    // spelling.
    int flags = 0;
    HVXgetparamflags(env, name, &flags);
    int type = HVXgetparamtype(env, name);
    if (type == 1) {
        int cur = 0, lo = 0, hi = 0, def = 0;
        HVXgetintparaminfo(env, name, &cur, &lo, &hi, &def);
        return Py_BuildValue("(OOiiiii)", paramname, type_object(PyLong_Type), cur, lo, hi, def,
                             flags);
    }
    if (type == 2) {
        double cur = 0, lo = 0, hi = 0, def = 0;
        HVXgetdblparaminfo(env, name, &cur, &lo, &hi, &def);
        Ref inf_obj = Ref::steal(hvx_constant("INFINITY"));
        if (!inf_obj)
            return nullptr;
        // -1.0 is a legitimate result of PyFloat_AsDouble as well as its error mark, so the
        // pending exception decides.
        double inf = PyFloat_AsDouble(inf_obj.get());
        if (inf == -1.0 && PyErr_Occurred())
            return nullptr;
        // All four values are mapped, so the current value and the default are comparable.
        // Py_BuildValue takes its own references for "O", and these four are released on return.
        Ref c = Ref::steal(mapped_double(cur, inf));
        Ref l = Ref::steal(mapped_double(lo, inf));
        Ref h = Ref::steal(mapped_double(hi, inf));
        Ref d = Ref::steal(mapped_double(def, inf));
        if (!c || !l || !h || !d)
            return nullptr;
        return Py_BuildValue("(OOOOOOi)", paramname, type_object(PyFloat_Type), c.get(), l.get(),
                             h.get(), d.get(), flags);
    }
    if (type == 3) {
        char defbuf[kStrBufSize] = {0};
        // The null pointer skips the current value, which this call could deliver only into a
        // buffer of fixed size; long_string_param reads it at any length. The zero put into the
        // last byte makes sure that reading the default stops inside the buffer.
        HVXgetstrparaminfo(env, name, nullptr, defbuf);
        defbuf[kStrBufSize - 1] = '\0';
        Ref cur = Ref::steal(long_string_param(env, name));
        if (!cur)
            return nullptr;
        Ref def = Ref::steal(bytes_to_string(defbuf));
        if (!def)
            return nullptr;
        // A string has no range, so items 3 and 4 are empty strings. They keep the default at 5
        // and the flags at 6, as for the numeric types.
        return Py_BuildValue("(OOOssOi)", paramname, type_object(PyUnicode_Type), cur.get(), "", "",
                             def.get(), flags);
    }
    // None, not an exception, for a type other than 1, 2 or 3, which includes a name the library
    // does not know. getParam and setParam turn it into their unknown-parameter error.
    return none();
}

PyObject *Env_getCommStats(PyObject *self)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    // The return code is not looked at, so a counter the library does not fill in is reported as
    // -1.0.
    double s[6] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    HVXgetcommstats(env, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
    return Py_BuildValue("{sdsdsdsdsdsd}", "recvtime", s[0], "recvbytes", s[1], "recvmsgs", s[2],
                         "sendtime", s[3], "sendbytes", s[4], "sendmsgs", s[5]);
}

PyObject *Env_getParam(PyObject *self, PyObject *paramname)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    Ref info = Ref::steal(call_method(self, "_getParamInfo", {paramname}));
    if (!info)
        return nullptr;
    // This check must come before the lookup of item 2, since None cannot be indexed and the
    // caller would get a TypeError instead of the unknown-parameter error.
    if (info.get() == Py_None)
        return unknown_parameter(paramname);
    return PySequence_GetItem(info.get(), 2);
}

// ---------------------------------------------------------------- parameters: writing

PyObject *Env_message(PyObject *self, PyObject *msg)
{
    // Writes one line by one of two routes, depending on whether the environment has been started:
    // standard printing before, the library's log after.
    int empty = attr_true(self, "_empty");
    if (empty < 0)
        return nullptr;
    if (empty) {
        // Not started: the library log is not running yet, so print unless
        // the user silenced output.
        Ref key = Ref::steal(PyUnicode_FromString("outputflag"));
        if (!key)
            return nullptr;
        Ref info = Ref::steal(call_method(self, "_getParamInfo", {key.get()}));
        if (!info)
            return nullptr;
        Ref flag = Ref::steal(PySequence_GetItem(info.get(), 2));
        if (!flag)
            return nullptr;
        Ref zero = Ref::steal(PyLong_FromLong(0));
        int on = PyObject_RichCompareBool(flag.get(), zero.get(), Py_NE);
        if (on < 0)
            return nullptr;
        if (on && !print_text(msg))
            return nullptr;
        return none();
    }
    HVXenv *env = nullptr;
    if (!env_of(self, env))
        return nullptr;
    // HVXmsg gets the line break as part of the text. Adding it with Python's + means that a msg
    // which is not a str raises a TypeError here, before the library is called.
    Ref newline = Ref::steal(PyUnicode_FromString("\n"));
    if (!newline)
        return nullptr;
    Ref text = Ref::steal(PyNumber_Add(msg, newline.get()));
    if (!text)
        return nullptr;
    Ref bytes = to_bytes(text.get());
    if (!bytes)
        return nullptr;
    HVXmsg(env, PyBytes_AS_STRING(bytes.get()));
    return none();
}

bool send_message(PyObject *self, const char *text)
{
    // A C string sent through the Python method _message, so it follows the same choice between
    // printing and the log. On false the exception is set.
    Ref s = Ref::steal(PyUnicode_FromString(text));
    if (!s)
        return false;
    Ref r = Ref::steal(call_method(self, "_message", {s.get()}));
    return static_cast<bool>(r);
}

// Env.__setone(paraminfo, newval): the typed write of one parameter.
PyObject *Env_setone(PyObject *self, PyObject *info, PyObject *newval_arg)
{
    // Works from a _getParamInfo tuple, not a name, so setParam can look a parameter up once and
    // write it to several environments. The tuple's type decides how the value is converted, and
    // the conversion comes before the library call, so a bad value changes nothing. Returns True
    // after a write and False when the type is none of the three; a library refusal raises.
    Ref newval = Ref::borrow(newval_arg);
    if (!resolve_default(newval, info))
        return nullptr;
    Ref name_obj = Ref::steal(PySequence_GetItem(info, 0));
    if (!name_obj)
        return nullptr;
    Ref name = to_bytes(name_obj.get());
    if (!name)
        return nullptr;
    Ref type = Ref::steal(PySequence_GetItem(info, 1));
    if (!type)
        return nullptr;
    HVXenv *env = nullptr;
    int rc = 0;
    // The types are compared by identity, which works because _getParamInfo puts these very type
    // objects into item 1.
    if (type.get() == type_object(PyLong_Type)) {
        int value = 0;
        if (!number_to_int(newval.get(), value) || !env_of(self, env))
            return nullptr;
        rc = HVXsetintparam(env, PyBytes_AS_STRING(name.get()), value);
    } else if (type.get() == type_object(PyFloat_Type)) {
        double value = 0.0;
        if (!real_value(newval.get(), value) || !env_of(self, env))
            return nullptr;
        rc = HVXsetdblparam(env, PyBytes_AS_STRING(name.get()), value);
    } else if (type.get() == type_object(PyUnicode_Type)) {
        // Both bytes objects must live until HVXsetstrparam has returned, as it receives pointers
        // into them.
        Ref value = to_bytes(newval.get());
        if (!value || !env_of(self, env))
            return nullptr;
        rc = HVXsetstrparam(env, PyBytes_AS_STRING(name.get()), PyBytes_AS_STRING(value.get()));
    } else {
        return boolean(false);
    }
    if (rc)
        return raise_error(rc, self);
    return boolean(true);
}

PyObject *Env_setParam(PyObject *self, PyObject *paramname_arg, PyObject *newval_arg)
{
    // Runs in four steps: narrow the name or pattern down to one parameter, fetch its info tuple,
    // write it here with __setone, and repeat the write for the main script's models if this is
    // the default environment. The two Ref variables start as the caller's objects and are
    // replaced when a pattern or the keyword "default" is resolved.
    Ref paramname = Ref::borrow(paramname_arg);
    Ref newval = Ref::borrow(newval_arg);
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;

    // Internal parameters are never taken for patterns.
    int internal = holds(paramname.get(), "HALV_PAR_");
    if (internal < 0)
        return nullptr;
    Ref candidates = internal ? Ref::steal(Py_BuildValue("[O]", paramname.get()))
                              : Ref::steal(call_method(self, "_paramlist", {paramname.get()}));
    if (!candidates)
        return nullptr;
    // More than one match is an error that lists the candidates, and nothing is written. With no
    // match the name stays as given, _getParamInfo answers None for it, and the unknown-parameter
    // error shows what the caller typed.
    Py_ssize_t count = PyObject_Length(candidates.get());
    if (count < 0)
        return nullptr;
    if (count > 1) {
        Ref shown = Ref::steal(PyObject_Str(candidates.get()));
        if (!shown)
            return nullptr;
        Ref text =
            Ref::steal(PyUnicode_FromFormat("Multiple matching parameters: %U", shown.get()));
        return text ? raise_error(0, text.get()) : nullptr;
    }
    if (count == 1) {
        paramname = Ref::steal(PySequence_GetItem(candidates.get(), 0));
        if (!paramname)
            return nullptr;
    }

    Ref info = Ref::steal(call_method(self, "_getParamInfo", {paramname.get()}));
    if (!info)
        return nullptr;
    if (info.get() == Py_None)
        return unknown_parameter(paramname.get());
    // Resolved before the first write so that this environment and the models' environments all
    // get the same value. __setone resolves the keyword again for callers that reach it directly.
    if (!resolve_default(newval, info.get()))
        return nullptr;
    // The name is written in its mangled form because Python's rewriting of self.__setone happens
    // only in Python source inside the class, not in a lookup from C++.
    Ref done = Ref::steal(call_method(self, "_Env__setone", {info.get(), newval.get()}));
    if (!done)
        return nullptr;
    int wrote = PyObject_IsTrue(done.get());
    if (wrote < 0)
        return nullptr;
    if (!wrote)
        return none();

    // A change on the default environment also reaches the models that the
    // main script holds by name.
    int same = is_default_env(self);
    if (same < 0)
        return nullptr;
    if (!same)
        return none();
    // Each model has its own environment in _env, and a write here does not reach it by itself.
    // The walk stops at the first model that refuses, with its exception set; by then this
    // environment and the models before it already have the new value.
    bool ok = for_each_main_model([&](PyObject *model) {
        Ref menv = Ref::steal(get_attr(model, "_env"));
        if (!menv)
            return false;
        Ref r = Ref::steal(call_method(menv.get(), "_Env__setone", {info.get(), newval.get()}));
        return static_cast<bool>(r);
    });
    return ok ? none() : nullptr;
}

int interactive_flag()
{
    // Reads the class-private attribute __interactive of halvex under its mangled name. Returns 1,
    // 0, or -1 with the exception set, like attr_true.
    PyObject *state = module_global("halvex");
    if (!state)
        return -1;
    Ref flag = Ref::steal(get_attr(state, "_halvex__interactive"));
    if (!flag)
        return -1;
    return PyObject_IsTrue(flag.get());
}

PyObject *Env_resetParams(PyObject *self)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    // Sent before the reset, so it still goes out under the settings that are about to be
    // replaced.
    if (!send_message(self, "Reset all parameters"))
        return nullptr;
    // Other environments are finished after this call. Only the default one goes on to the log
    // file, the main script's models and the closing message.
    int rc = HVXresetparams(env);
    if (rc)
        return raise_error(rc, self);

    int is_default = is_default_env(self);
    if (is_default < 0)
        return nullptr;
    if (!is_default)
        return none();
    int interactive = interactive_flag();
    if (interactive < 0)
        return nullptr;
    if (interactive) {
        // An interactive session keeps its log file across resets.
        Ref key = Ref::steal(PyUnicode_FromString("LogFile"));
        Ref value = Ref::steal(PyUnicode_FromString("halvex.log"));
        if (!key || !value)
            return nullptr;
        // The reset has just put LogFile back to its default, so the name is set again afterwards;
        // done earlier, it would be lost.
        Ref r = Ref::steal(call_method(self, "setParam", {key.get(), value.get()}));
        if (!r)
            return nullptr;
    }
    bool reset = for_each_main_model([](PyObject *model) {
        Ref menv = Ref::steal(get_attr(model, "_env"));
        if (!menv)
            return false;
        HVXenv *model_env = nullptr;
        if (!env_of(menv.get(), model_env))
            return false;
        HVXresetparams(model_env);   // a model that refuses keeps its settings
        return true;
    });
    if (!reset)
        return nullptr;
    if (!send_message(self, "Reset all parameters to their default values"))
        return nullptr;
    return none();
}

// op(env, filename) on a live Env; a failure raises with the Env's message.
bool params_file(PyObject *self, PyObject *filename, int (*op)(HVXenv *, const char *))
{
    // Shared by readParams and writeParams, which differ only in the library function passed as
    // op. The bytes object keeps the file name valid during the call.
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return false;
    Ref file = to_bytes(filename);
    if (!file)
        return false;
    int rc = op(env, PyBytes_AS_STRING(file.get()));
    if (rc) {
        raise_error(rc, self);
        return false;
    }
    return true;
}

PyObject *Env_readParams(PyObject *self, PyObject *filename)
{
    // The library applies the file itself. The settings do not pass through setParam, so its
    // forwarding to the main script's models does not take place.
    return params_file(self, filename, HVXreadparams) ? none() : nullptr;
}

PyObject *Env_writeParams(PyObject *self, PyObject *filename)
{
    if (!params_file(self, filename, HVXwriteparams))
        return nullptr;
    // Reported only after the library has written the file, so the line in the log means the write
    // succeeded.
    Ref prefix = Ref::steal(PyUnicode_FromString("Wrote non-default parameter settings to file "));
    if (!prefix)
        return nullptr;
    // A bytes file name is written to the log as text.
    Ref name = Ref::steal(to_text(filename));
    if (!name)
        return nullptr;
    Ref text = Ref::steal(PyNumber_Add(prefix.get(), name.get()));
    if (!text)
        return nullptr;
    Ref r = Ref::steal(call_method(self, "_message", {text.get()}));
    if (!r)
        return nullptr;
    return none();
}

// ---------------------------------------------------------------- start and disposal

PyObject *Env_start(PyObject *self)
{
    // Cleared before the library call, so that a message sent while the environment is starting
    // goes to the library log. A failed start sets it back to True below.
    if (!set_attr(self, "_empty", Py_False))
        return nullptr;
    HVXenv *env = nullptr;
    if (!env_of(self, env))
        return nullptr;
    int rc = HVXstartenv(env);
    if (rc) {
        // Still configurable: the caller may fix a parameter and start again.
        if (!set_attr(self, "_empty", Py_True))
            return nullptr;
        return raise_error(rc, self);
    }
    // Returns the object itself as a new reference, which allows env = Env(empty=True).start().
    return Py_NewRef(self);
}

PyObject *Env_dispose(PyObject *self)
{
    // Frees the environment at most once, and only for an owner. The tests run in this order: None
    // means there is nothing left to free, a false _user means the handle belongs to someone else,
    // and only then is the pointer taken out. __del__, __exit__ and close all end up here, often
    // one after another on the same object, so a repeated call has to return quietly.
    Ref cenv = Ref::steal(get_attr(self, "_cenv"));
    if (!cenv)
        return nullptr;
    if (cenv.get() == Py_None)
        return none();
    int user = attr_true(self, "_user");
    if (user < 0)
        return nullptr;
    if (!user)
        return none();
    HVXenv *env = nullptr;
    if (!unwrap(cenv.get(), env))
        return nullptr;
    int is_default = attr_true(self, "_default");
    if (is_default < 0)
        return nullptr;
    if (is_default) {
        PyObject *state = module_global("halvex");
        if (!state)
            return nullptr;
        Ref exiting_obj = Ref::steal(get_attr(state, "_exiting"));
        if (!exiting_obj)
            return nullptr;
        int exiting = PyObject_IsTrue(exiting_obj.get());
        if (exiting < 0)
            return nullptr;
        if (!exiting) {
            // Must come before the free, as the message is written through the environment itself.
            HVXmsg(env, "Freeing default Halvex environment\n");
        } else {
            // At exit the main script's models go first, while the
            // environment they were made on still exists.
            bool closed = for_each_main_model([](PyObject *model) {
                return static_cast<bool>(Ref::steal(call_method(model, "close", {})));
            });
            if (!closed)
                return nullptr;
        }
    }
    HVXfreeenv(env);
    // This is what makes a second call harmless: the capsule still holds the freed pointer, and
    // replacing it with None stops the next dispose at its first test.
    if (!set_attr(self, "_cenv", Py_None))
        return nullptr;
    return none();
}

PyObject *Env_close(PyObject *self)
{
    // Called as a Python method, so a subclass that overrides dispose is honoured by close, by the
    // with statement and by finalisation alike.
    Ref r = Ref::steal(call_method(self, "dispose", {}));
    if (!r)
        return nullptr;
    return none();
}

// ---------------------------------------------------------------- tuning

PyObject *Env_tuneModels(PyObject *self, PyObject *models)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    // The length is taken first because it fixes the size of the array and the count passed to the
    // library. That count is a C int, so a longer sequence is refused before anything is
    // allocated.
    Py_ssize_t len = PyObject_Length(models);
    if (len < 0)
        return nullptr;
    if (len > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return nullptr;
    }
    std::vector<HVXmodel *> ptrs(static_cast<size_t>(len), nullptr);
    Ref it = Ref::steal(PyObject_GetIter(models));
    if (!it)
        return nullptr;
    size_t i = 0;
    // A sequence whose iteration yields more items than its length claims
    // fills only the slots the library is told about.
    while (Ref m = Ref::steal(PyIter_Next(it.get()))) {
        // Every item is checked, including those beyond the claimed length. With a length of 2 and
        // three items yielded, the first two pointers are stored and the third is unwrapped but
        // dropped.
        Ref cmodel = Ref::steal(get_attr(m.get(), "_cmodel"));
        if (!cmodel)
            return nullptr;
        HVXmodel *p = nullptr;
        if (!unwrap(cmodel.get(), p))
            return nullptr;
        if (i < ptrs.size())
            ptrs[i] = p;
        ++i;
    }
    if (PyErr_Occurred())
        return nullptr;
    // An empty sequence is passed on as a count of 0 with a null array, and the library decides
    // what that means.
    int rc = HVXtunemodels(env, static_cast<int>(len), ptrs.empty() ? nullptr : ptrs.data());
    if (rc)
        return raise_error(rc, self);
    return none();
}

PyObject *Env_getTuneEnv(PyObject *self, PyObject *num)
{
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    // Compared as a Python object, before the conversion to a C int, so a negative number of any
    // size gets the message below. The test also precedes the check for a live environment, so a
    // closed Env reports the bad number first.
    int negative = PyObject_RichCompareBool(num, zero.get(), Py_LT);
    if (negative < 0)
        return nullptr;
    if (negative)
        return raise_error(-1, "Environment number must be non-negative");
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    int n = 0;
    if (!number_to_int(num, n))
        return nullptr;
    // A null result means that there is no tuning environment of this number; it is answered with
    // None and not treated as an error.
    HVXenv *tune = HVXgettuneenv(env, n);
    if (!tune)
        return none();
    Ref capsule = Ref::steal(wrap_ptr(tune));
    if (!capsule)
        return nullptr;
    PyObject *cls = module_global("Env");
    if (!cls)
        return nullptr;
    // Passing cenv makes __init__ take its wrapper branch. The new Env has _user False, so closing
    // or destroying it leaves the tuning environment to the library.
    Ref kw = Ref::steal(Py_BuildValue("{sO}", "cenv", capsule.get()));
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!kw || !empty)
        return nullptr;
    return PyObject_Call(cls, empty.get(), kw.get());
}

PyObject *Env_discardTuneEnvs(PyObject *self)
{
    HVXenv *env = nullptr;
    if (!live_env(self, env))
        return nullptr;
    HVXdiscardtuneenvs(env);
    return none();
}

// copy.copy and copy.deepcopy would duplicate the environment capsule together
// with the ownership mark, and the duplicate's disposal would free the
// environment this one still uses.
PyObject *Env_reduce_ex(PyObject *, PyObject *)
{
    // Both the copy module and pickle come to __reduce_ex__ for a class without hooks of its own,
    // so raising here covers all three operations named in the message.
    PyErr_SetString(PyExc_TypeError,
                    "an Env cannot be copied with copy.copy(), copy.deepcopy() or pickled; "
                    "create another Env, and use Model.copy(env) to copy a model onto it");
    return nullptr;
}

const char kEnvDoc[] =
    "Halvex environment: holds parameter settings and the log; models are created on it.\n"
    "\n"
    "Parameter methods:\n"
    "  readParams(filename): read parameter settings from a file\n"
    "  resetParams(): reset every parameter to its default value\n"
    "  setParam(paramname, newval): change one parameter\n"
    "  writeParams(filename): write the non-default parameter settings to a file\n"
    "\n"
    "Use help(Env.<method>) for a method, and help(HVX.param) for the parameters.";

}   // namespace

int unit_env(PyObject *module)
{
    // Builds the class from the functions above and adds it to the module. The strings in braces
    // declare the Python parameters, defaults included, in the order in which the C++ functions
    // receive them. Returns 0, or -1 with the exception set.
    ClassBuilder b("Env", kEnvDoc);
    b.staticmethod({"__new__", Forward<Env_new>, {"cls", "*args", "**kwargs"}})
        .method({"__init__",
                 Forward<Env_init>,
                 {"self", "logfilename=''", "empty=False", "params=None", "cenv=None",
                  "isDefault=False"},
                 "Env(logfilename='', empty=False, params=None)\n\n"
                 "Create an environment.  With empty=True it is created but not started, so "
                 "parameters can be set before start().  params maps parameter names to "
                 "values applied before the start."})
        .method({"__del__", Forward<Env_del>, {"self"}})
        .method({"__repr__", Forward<Env_repr>, {"self"}})
        .method({"__enter__", Forward<Env_enter>, {"self"}})
        .method({"__exit__", Forward<Env_exit>, {"self", "exc_type", "exc_value", "traceback"}})
        .method({"_paramlist", Forward<Env_paramlist>, {"self", "paramname"}})
        .method({"_message", Forward<Env_message>, {"self", "msg"}})
        .method({"_getParamInfo", Forward<Env_getParamInfo>, {"self", "paramname"}})
        .method({"_getCommStats", Forward<Env_getCommStats>, {"self"}})
        .method({"__setone", Forward<Env_setone>, {"self", "paraminfo", "newval"}});
    // Has to follow the registration of __setone. setParam calls the method as _Env__setone, on
    // this object and on the models' environments, so the class name given here must stay "Env".
    make_private(b, "Env", "__setone");
    b.method({"getParam",
              Forward<Env_getParam>,
              {"self", "paramname"},
              "getParam(paramname)\n\nThe current value of a parameter."})
        .method({"setParam",
                 Forward<Env_setParam>,
                 {"self", "paramname", "newval"},
                 "setParam(paramname, newval)\n\n"
                 "Set a parameter.  paramname is a parameter name or a pattern with '*' and "
                 "'?' that matches exactly one parameter (case is ignored).  The value "
                 "'default' resets the parameter to its default."})
        .method({"resetParams",
                 Forward<Env_resetParams>,
                 {"self"},
                 "resetParams()\n\nReset every parameter to its default value."})
        .method({"readParams",
                 Forward<Env_readParams>,
                 {"self", "filename"},
                 "readParams(filename)\n\nRead parameter settings from a file."})
        .method({"writeParams",
                 Forward<Env_writeParams>,
                 {"self", "filename"},
                 "writeParams(filename)\n\nWrite the non-default parameter settings to a "
                 "file."})
        .method({"start",
                 Forward<Env_start>,
                 {"self"},
                 "start()\n\nStart an environment created with empty=True; returns it."})
        .method({"dispose",
                 Forward<Env_dispose>,
                 {"self"},
                 "dispose()\n\nFree the environment.  Safe to call more than once."})
        .method({"close", Forward<Env_close>, {"self"}, "close()\n\nSame as dispose()."})
        .method({"tuneModels",
                 Forward<Env_tuneModels>,
                 {"self", "models"},
                 "tuneModels(models)\n\nTune several models together."})
        .method({"getTuneEnv",
                 Forward<Env_getTuneEnv>,
                 {"self", "num"},
                 "getTuneEnv(num)\n\nThe tuning environment of that number, or None."})
        .method({"discardTuneEnvs",
                 Forward<Env_discardTuneEnvs>,
                 {"self"},
                 "discardTuneEnvs()\n\nDiscard the tuning environments made so far."});
    b.method({"__reduce_ex__", Forward<Env_reduce_ex>, {"self", "protocol"}});
    // Shows the three public arguments only; cenv and isDefault of __init__ are for internal use,
    // as in getTuneEnv.
    b.value("__signature__", PyUnicode_FromString("(logfilename='', empty=False, params=None)"));
    Ref cls = Ref::steal(b.finish({type_object(PyBaseObject_Type)}, module));
    if (!cls)
        return -1;
    // The new class is in place before the old reference is dropped, because releasing a class can
    // run Python code, which must not find a dangling g_env_class.
    PyObject *old = g_env_class;
    g_env_class = cls.release();
    Py_XDECREF(old);
    return 0;
}

}   // namespace halvexpy
