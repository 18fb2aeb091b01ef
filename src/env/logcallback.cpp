// logcallback.cpp: the entry through which the solver library hands its log
// lines to Python.
//
// The library may call it on any thread, with or without the interpreter
// lock, so the entry takes the lock itself.  It never lets an exception
// escape: the library cannot do anything with one, and a broken sys.stdout
// must not stop a solve.  A failing line is reported as unraisable and
// dropped; the next line is handled normally.
#include "env/env_util.h"
#include "binding/units.h"
#include "binding/library_epoch.h"

namespace halvexpy {

using namespace env_support;

namespace {

// Writes one line to the current sys.stdout and hands it, without its one
// trailing newline, to the "halvexpy" logger at INFO.
bool deliver(const char *msg)
{
    Ref raw = Ref::steal(PyBytes_FromString(msg));
    if (!raw)
        return false;
    Ref line = Ref::steal(call_global("_bytestostring", {raw.get()}));
    if (!line)
        return false;

    // sys.stdout is looked up for each step: a caller may swap it at any time.
    PyObject *sys = module_global("sys");
    if (!sys)
        return false;
    Ref out = Ref::steal(get_attr(sys, "stdout"));
    if (!out)
        return false;
    Ref written = Ref::steal(call_method(out.get(), "write", {line.get()}));
    if (!written)
        return false;
    out = Ref::steal(get_attr(sys, "stdout"));
    if (!out)
        return false;
    Ref flushed = Ref::steal(call_method(out.get(), "flush", {}));
    if (!flushed)
        return false;

    if (PyUnicode_Check(line.get())) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(line.get());
        if (n > 0 && PyUnicode_READ_CHAR(line.get(), n - 1) == '\n') {
            line = Ref::steal(PyUnicode_Substring(line.get(), 0, n - 1));
            if (!line)
                return false;
        }
    }
    PyObject *logging = module_global("logging");
    if (!logging)
        return false;
    Ref name = Ref::steal(PyUnicode_FromString("halvexpy"));
    if (!name)
        return false;
    Ref logger = Ref::steal(call_method(logging, "getLogger", {name.get()}));
    if (!logger)
        return false;
    Ref logged = Ref::steal(call_method(logger.get(), "info", {line.get()}));
    return static_cast<bool>(logged);
}

// Prints the pending exception with its traceback (recording it in sys as
// the last exception), then reports it through the unraisable hook and
// clears it.  SystemExit is only printed here, never acted upon.
void report_unraisable(const char *where)
{
    PyObject *exc = PyErr_GetRaisedException();   // owned
    if (!exc)
        return;
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(exc));
    Ref tb = Ref::steal(PyException_GetTraceback(exc));
    PySys_SetObject("last_exc", exc);
    PySys_SetObject("last_type", type);
    PySys_SetObject("last_value", exc);
    PySys_SetObject("last_traceback", tb ? tb.get() : Py_None);
    PyErr_DisplayException(exc);
    PyErr_Clear();
    Ref context = Ref::steal(PyUnicode_FromString(where));
    PyErr_SetRaisedException(exc);
    PyErr_WriteUnraisable(context ? context.get() : Py_None);
    PyErr_Clear();
}

}   // namespace

int logcallbackstub(char *msg, void *)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    // An error already pending on this thread belongs to someone else's
    // call; keep it aside while the line is handled.
    PyObject *pending = PyErr_GetRaisedException();
    library_epoch::changed();   // Python code runs in the middle of a library call
    if (msg && !deliver(msg))
        report_unraisable("halvexpy.logcallbackstub");
    library_epoch::changed();
    PyErr_SetRaisedException(pending);
    PyGILState_Release(gil);
    return 0;
}

}   // namespace halvexpy
