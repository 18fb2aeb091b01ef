/*
 * Wraps a C++ step function in a Python iterator object with send, throw and close, and lets the
 * standard library recognise it as a generator. Each advance calls the step once, and a null
 * result, whether an error or the end, drops the step for good. A null step is thus the one mark
 * of a finished generator. The type must be readied before generators are made, and the inspect
 * hook is installed separately.
 */
#include "binding/forward.h"
#include "containers/generator.h"

#include <new>

#include "binding/units.h"

namespace halvexpy {

namespace {

struct NativeGenerator {
    PyObject_HEAD GeneratorStep *step;   // owned; null once finished
    PyObject *qualname;   // strong
    // True only while the step is being called, so a step that advances its own generator gets a
    // ValueError instead of re-entering itself.
    bool running;
};

void finish(NativeGenerator *g)
{
    // The step may own Python references: drop them now, not at dealloc.
    GeneratorStep *s = g->step;
    // Cleared before the delete, because releasing the step's references may run Python code that
    // returns to this generator and must find it finished.
    g->step = nullptr;
    delete s;
}

PyObject *gen_iternext(PyObject *self)
{
    auto *g = reinterpret_cast<NativeGenerator *>(self);
    if (!g->step)
        return nullptr;
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    g->running = true;
    PyObject *r = nullptr;
    // Caught here so that `running` is reset and the step dropped below; r stays null, as after
    // any other failure.
    try {
        r = (*g->step)();
    } catch (...) {
        set_error_from_exception();
    }
    g->running = false;
    if (!r)
        finish(g);
    return r;
}

// The iterator slot may end with null and no exception, but a method call may not, so exhaustion
// becomes StopIteration here. The sent value is ignored.
PyObject *gen_send(PyObject *self, PyObject *)
{
    PyObject *r = gen_iternext(self);
    if (!r && !PyErr_Occurred())
        PyErr_SetNone(PyExc_StopIteration);
    return r;
}

PyObject *gen_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    auto *g = reinterpret_cast<NativeGenerator *>(self);
    if (nargs < 1 || nargs > 3) {
        PyErr_SetString(PyExc_TypeError, "throw expected at least 1 argument");
        return nullptr;
    }
    // The step never sees the thrown exception: the generator ends and the exception goes straight
    // to the caller. A wrong argument count returns earlier and leaves the generator usable.
    finish(g);
    PyObject *typ = args[0];
    if (PyExceptionInstance_Check(typ)) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(typ)), typ);
        return nullptr;
    }
    PyErr_SetObject(typ, nargs > 1 ? args[1] : nullptr);
    return nullptr;
}

PyObject *gen_close(PyObject *self, PyObject *)
{
    finish(reinterpret_cast<NativeGenerator *>(self));
    Py_RETURN_NONE;
}

void gen_dealloc(PyObject *self)
{
    auto *g = reinterpret_cast<NativeGenerator *>(self);
    PyObject_GC_UnTrack(self);
    finish(g);
    Py_XDECREF(g->qualname);
    PyObject_GC_Del(self);
}

int gen_traverse(PyObject *, visitproc, void *) { return 0; }

PyObject *gen_repr(PyObject *self)
{
    auto *g = reinterpret_cast<NativeGenerator *>(self);
    return PyUnicode_FromFormat("<generator object %U at %p>", g->qualname, self);
}

PyMethodDef gen_methods[] = {
    {"send", Guard<gen_send>, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Guard<gen_throw>)),
     METH_FASTCALL, nullptr},
    {"close", Guard<gen_close>, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject NativeGenerator_Type = [] {
    PyTypeObject t = static_type_object();
    t.tp_name = "halvexpy.generator";
    t.tp_basicsize = sizeof(NativeGenerator);
    t.tp_dealloc = Guard<gen_dealloc>;
    t.tp_repr = Guard<gen_repr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = Guard<gen_traverse>;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = Guard<gen_iternext>;
    t.tp_methods = gen_methods;
    return t;
}();

}   // namespace

PyObject *make_generator(GeneratorStep step, const char *qualname)
{
    auto *g = PyObject_GC_New(NativeGenerator, &NativeGenerator_Type);
    if (!g)
        return nullptr;
    // Every field gets a value before the first possible Py_DECREF, since gen_dealloc reads them
    // all.
    g->step = nullptr;
    g->running = false;
    g->qualname = PyUnicode_FromString(qualname);
    if (!g->qualname) {
        Py_DECREF(g);
        return nullptr;
    }
    try {
        g->step = new GeneratorStep(std::move(step));
    } catch (const std::bad_alloc &) {
        Py_DECREF(g);
        return PyErr_NoMemory();
    }
    // Tracked last, so the collector never meets a half-built object.
    PyObject_GC_Track(g);
    return reinterpret_cast<PyObject *>(g);
}

// An exact type test is enough: the type's flags do not allow subclasses.
bool is_native_generator(PyObject *o) { return Py_TYPE(o) == &NativeGenerator_Type; }

int ready_support_types(PyObject *)
{
    if (PyType_Ready(&NativeGenerator_Type) < 0)
        return -1;
    // Count as a Generator for the standard library when collections.abc
    // can be imported.
    Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) {
        PyErr_Clear();
        return 0;
    }
    // Only a failed import is tolerated; a failure from here on is returned as an error.
    Ref gen = Ref::steal(PyObject_GetAttrString(abc, "Generator"));
    if (!gen)
        return -1;
    Ref r = Ref::steal(PyObject_CallMethod(gen, "register", "O",
                                           reinterpret_cast<PyObject *>(&NativeGenerator_Type)));
    return r ? 0 : -1;
}

}   // namespace halvexpy

namespace halvexpy {

namespace {

PyObject *isgenerator_wrapper(PyObject *object)
{
    if (is_native_generator(object))
        Py_RETURN_TRUE;
    PyObject *previous = module_global("_inspect_isgenerator");
    if (!previous)
        return nullptr;
    return PyObject_CallOneArg(previous, object);
}

}   // namespace

// inspect.isgenerator answers true for the module's generator objects too;
// the previous function answers for everything else.
int install_isgenerator_hook(PyObject *module, PyObject *inspect)
{
    Ref previous = Ref::steal(PyObject_GetAttrString(inspect, "isgenerator"));
    if (!previous)
        return -1;
    // Stored before inspect is changed, because the wrapper reads this global on each call.
    // Install once only: a second run would store the wrapper as its own predecessor, and it would
    // call itself endlessly.
    if (PyObject_SetAttrString(module, "_inspect_isgenerator", previous) < 0)
        return -1;
    Ref wrapper = Ref::steal(
        make_function({"isgenerator", Forward<isgenerator_wrapper>, {"object"}}, nullptr));
    if (!wrapper)
        return -1;
    return PyObject_SetAttrString(inspect, "isgenerator", wrapper);
}

}   // namespace halvexpy
