// batch.cpp: the unit `batch`, class Batch: the handle of one request at the
// batch service.
//
// A plain Python class; its state lives in the instance dictionary:
//   _cbatch  capsule of the library batch; None before __init__ succeeds and
//            after dispose
//   _cenv    capsule of the batch's own library environment (the library
//            frees it with the batch); None after dispose
//   _uenv    the Env the batch was opened on, kept alive while it is open
// Every other attribute name is a batch attribute read from the library;
// names beginning with "_" are stored in the instance dictionary as given.
#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "env/env_util.h"
#include "binding/units.h"

namespace halvexpy {

namespace {

// Set at the end of unit_batch(); Batch_new needs it for its super() call and Batch_eq for its
// type test.
PyObject *g_batch_class = nullptr;   // strong

PyObject *type_object(PyTypeObject &t) { return reinterpret_cast<PyObject *>(&t); }

// The instance dictionary's entry, without reaching __getattr__.
Ref own(PyObject *self, const char *name)
{
    // With ordinary lookup a missing "_cbatch" would end in Batch_getattr, which asks
    // open_batch(), which comes back here, without end. The generic lookup raises AttributeError
    // instead.
    return Ref::steal(PyObject_GenericGetAttr(self, intern(name)));
}

// The library batch of an open handle; false with HalvexError(0, "Batch has
// already been freed") once it is disposed.
bool open_batch(PyObject *self, HVXbatch *&out)
{
    Ref c = own(self, "_cbatch");
    if (!c)
        return false;
    if (c.get() == Py_None) {
        raise_error(0, "Batch has already been freed");
        return false;
    }
    return unwrap(c.get(), out);
}

// The library batch as the request and JSON calls hand it over: NULL after
// dispose, which the library refuses, so the error then reads the batch's
// text for a closed handle ("Failed to create batch request").
bool batch_or_null(PyObject *self, HVXbatch *&out)
{
    out = nullptr;
    Ref c = own(self, "_cbatch");
    // Returns true with out still null for a disposed batch; false means that an exception is set.
    return c && (c.get() == Py_None || unwrap(c.get(), out));
}

// The library environment as the library takes it: NULL after dispose.
bool env_or_null(PyObject *self, HVXenv *&out)
{
    out = nullptr;
    Ref c = own(self, "_cenv");
    // A false result from unwrap() without an exception counts as a null environment, so only a
    // real error fails. Batch_init reads the Env's capsule by the same rule.
    return c && (unwrap(c.get(), out) || !PyErr_Occurred());
}

// Turns the environment's last error text into an AttributeError. It returns null on each path, so
// a caller can return its result directly; if the text cannot be fetched, that failure is the
// exception left set.
PyObject *raise_attribute_error(PyObject *self)
{
    HVXenv *env = nullptr;
    if (!env_or_null(self, env))
        return nullptr;
    Ref text = Ref::steal(env_errormsg(env));
    if (text)
        PyErr_SetObject(PyExc_AttributeError, text.get());
    return nullptr;
}

// The open batch, the lower-cased name as the library takes it, and its
// flags.
bool batch_flags(PyObject *self, PyObject *name, HVXbatch *&batch, Ref &libname, int &flags)
{
    if (!open_batch(self, batch))
        return false;
    // Lower-casing makes attribute names case-insensitive: BatchID and batchID both reach the
    // library as "batchid", which is why Batch_eq and Batch_repr can spell it differently.
    Ref lower = Ref::steal(call_method(name, "lower", {}));
    if (!lower)
        return false;
    // The bytes object goes back to the caller through libname, because the char pointer taken
    // from it is valid only while that object lives.
    libname = Ref::steal(string_to_bytes(lower.get()));
    if (!libname)
        return false;
    if (HVXgetbatchattrflags(batch, PyBytes_AsString(libname.get()), &flags) != 0) {
        raise_attribute_error(self);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- members

PyObject *Batch_new(PyObject *cls, Rest, Keywords)
{
    // Amounts to super(Batch, cls).__new__(cls). The first argument must be Batch itself: with a
    // subclass as cls, super(cls, cls) would find this same method again and recurse.
    Ref sup = Ref::steal(
        PyObject_CallFunctionObjArgs(type_object(PySuper_Type), g_batch_class, cls, nullptr));
    if (!sup)
        return nullptr;
    Ref self = Ref::steal(call_method(sup.get(), "__new__", {cls}));
    // Gives the instance a closed state before __init__ runs. If __init__ then fails, own() still
    // finds an entry, dispose has nothing to free and repr prints its closed text.
    if (!self || PyObject_GenericSetAttr(self.get(), intern("_cbatch"), Py_None) < 0)
        return nullptr;
    return self.release();
}

PyObject *Batch_init(PyObject *self, PyObject *batch_id, PyObject *env_arg)
{
    // The ID goes through str(), so an object whose text is the batch ID works as well as a plain
    // string.
    Ref text = Ref::steal(PyObject_Str(batch_id));
    if (!text)
        return nullptr;
    Ref id = Ref::steal(string_to_bytes(text.get()));
    if (!id)
        return nullptr;
    Ref env = Ref::borrow(env_arg);
    if (env.get() == Py_None) {
        env = Ref::steal(env_support::default_env(true));
        if (!env)
            return nullptr;
    }
    Ref cenv = Ref::steal(get_attr(env, "_cenv"));
    if (!cenv)
        return nullptr;
    HVXenv *envp = nullptr;
    // A null environment without an exception is passed on to HVXgetbatch, whose error code then
    // decides.
    if (!unwrap(cenv.get(), envp) && PyErr_Occurred())
        return nullptr;
    HVXbatch *batch = nullptr;
    if (int code = HVXgetbatch(envp, PyBytes_AsString(id.get()), &batch))
        return raise_error(code, env.get());
    // Stored before the environment entries are made, so that if one of those steps fails,
    // dispose, reached through __del__, still finds the open batch and frees it.
    Ref cbatch = Ref::steal(wrap_ptr(batch));
    if (!cbatch || PyObject_GenericSetAttr(self, intern("_cbatch"), cbatch) < 0)
        return nullptr;
    // This is the batch's own environment, not that of the Env passed in. Attribute errors and
    // Batch_dir read from it, while _uenv merely keeps the Env alive.
    Ref benv = Ref::steal(wrap_ptr(HVXgetbatchenv(batch)));
    if (!benv || PyObject_GenericSetAttr(self, intern("_cenv"), benv) < 0 ||
        PyObject_GenericSetAttr(self, intern("_uenv"), env) < 0)
        return nullptr;
    return none();
}

// Python calls __getattr__ only after normal lookup has failed, so methods and the stored "_"
// entries do not come through here. Each read asks the library again; no value is cached in the
// instance.
PyObject *Batch_getattr(PyObject *self, PyObject *name)
{
    HVXbatch *batch = nullptr;
    Ref libname;
    int flags = 0;
    if (!batch_flags(self, name, batch, libname, flags))
        return nullptr;
    const char *n = PyBytes_AsString(libname.get());
    // The low four bits of the flags carry the value type, 1 for int and 3 for string. The mask
    // drops higher bits such as the 0x10 tested in Batch_setattr: 0x13 & 0xf is 3.
    switch (flags & 0xf) {
    case 1: {
        int value = 0;
        HVXgetbatchintattr(batch, n, &value);
        return PyLong_FromLong(value);
    }
    case 3: {
        char *value = nullptr;
        HVXgetbatchstrattr(batch, n, &value);
        return bytes_to_string(value);
    }
    default: return raise_error(HVX_ERROR_INTERNAL, "Unexpected internal error");
    }
}

// Stores names that begin with "_" and refuses every other string. The refusal goes through
// batch_flags(), so a disposed batch or an unknown name reports its own error before settability
// is looked at.
PyObject *Batch_setattr(PyObject *self, PyObject *name, PyObject *value)
{
    // A name that is not a str goes to the generic setter, which raises the usual TypeError; the
    // character test below needs a str.
    if (!PyUnicode_Check(name))
        return PyObject_GenericSetAttr(self, name, value) < 0 ? nullptr : none();
    // The length test guards the read of character 0, which an empty name does not have.
    if (PyUnicode_GetLength(name) > 0 && PyUnicode_ReadChar(name, 0) == '_')
        return PyObject_GenericSetAttr(self, name, value) < 0 ? nullptr : none();
    HVXbatch *batch = nullptr;
    Ref libname;
    int flags = 0;
    if (!batch_flags(self, name, batch, libname, flags))
        return nullptr;
    // Bit 0x10 marks an attribute that cannot be set. No branch writes a value, so an attribute
    // without the bit ends in the internal error.
    if (flags & 0x10) {
        PyErr_Format(PyExc_AttributeError, "Attribute '%U' cannot be set", name);
        return nullptr;
    }
    return raise_error(HVX_ERROR_INTERNAL, "Unexpected internal error");
}

PyObject *Batch_dispose(PyObject *self)
{
    // The request is freed first and its environment dropped afterwards:
    // the library's batch owns that environment.
    Ref cbatch = own(self, "_cbatch");
    HVXbatch *batch = nullptr;
    // A missing or unusable entry counts as nothing to free and its exception is cleared, so that
    // dispose also works on an instance that was never fully set up.
    if (!cbatch) {
        PyErr_Clear();
    } else if (cbatch.get() != Py_None && !unwrap(cbatch.get(), batch)) {
        PyErr_Clear();
        batch = nullptr;
    }
    // The result is kept until the entries below are reset. A failed free therefore still leaves
    // the handle closed, and a second call finds None, frees nothing and returns normally.
    int code = batch ? HVXfreebatch(batch) : 0;
    // The entries are set to None rather than deleted, because the other methods read None as
    // closed but a missing entry as an error.
    if (PyObject_GenericSetAttr(self, intern("_cbatch"), Py_None) < 0 ||
        PyObject_GenericSetAttr(self, intern("_cenv"), Py_None) < 0 ||
        PyObject_GenericSetAttr(self, intern("_uenv"), Py_None) < 0)
        return nullptr;
    if (code)
        return raise_error(code, self);
    return none();
}

// Goes through the method by name, so a subclass that overrides dispose has its version run. close
// does the same, and __exit__ reaches dispose through close.
PyObject *Batch_del(PyObject *self) { return call_method(self, "dispose", {}); }

PyObject *Batch_close(PyObject *self) { return call_method(self, "dispose", {}); }

PyObject *Batch_enter(PyObject *self) { return Py_NewRef(self); }

PyObject *Batch_exit(PyObject *self, PyObject *, PyObject *, PyObject *)
{
    Ref r = Ref::steal(call_method(self, "close", {}));
    // False tells Python not to suppress an exception raised in the with block.
    return r ? Py_NewRef(Py_False) : nullptr;
}

// Two handles are equal when their batch IDs are, even if they are separate objects; anything that
// is not a Batch compares unequal. The IDs are read from the library, so a disposed handle on
// either side raises the error of open_batch().
PyObject *Batch_eq(PyObject *self, PyObject *other)
{
    int is = PyObject_IsInstance(other, g_batch_class);
    if (is < 0)
        return nullptr;
    if (!is)
        return Py_NewRef(Py_False);
    Ref a = Ref::steal(PyObject_GetAttr(self, intern("batchID")));
    if (!a)
        return nullptr;
    Ref b = Ref::steal(PyObject_GetAttr(other, intern("batchID")));
    if (!b)
        return nullptr;
    return PyObject_RichCompare(a.get(), b.get(), Py_EQ);
}

PyObject *Batch_repr(PyObject *self)
{
    Ref c = own(self, "_cbatch");
    if (!c)
        return nullptr;
    // Tested before the ID is read, since that read raises on a closed batch and repr should still
    // give text.
    if (c.get() == Py_None)
        return PyUnicode_FromString("<halvexpy.Batch, invalid or closed state>");
    Ref id = Ref::steal(PyObject_GetAttr(self, intern("BatchID")));
    if (!id)
        return nullptr;
    return PyUnicode_FromFormat("<halvexpy.Batch, ID %S>", id.get());
}

// Merges three sources: the attribute names the library lists, the names of the class and the keys
// of the instance dictionary.
PyObject *Batch_dir(PyObject *self)
{
    HVXenv *env = nullptr;
    if (!env_or_null(self, env))
        return nullptr;
    Ref names = Ref::steal(PyList_New(0));
    if (!names)
        return nullptr;
    int count = HVXgetnumbatchattributes(env);
    for (int i = 0; i < count; ++i) {
        char *name = nullptr;
        HVXgetbatchattrname(env, i, &name);
        Ref s = Ref::steal(bytes_to_string(name));
        if (!s || PyList_Append(names, s) < 0)
            return nullptr;
    }
    // Asks the type, not the instance: PyObject_Dir(self) would call __dir__ and so come back to
    // this function.
    Ref class_names = Ref::steal(PyObject_Dir(reinterpret_cast<PyObject *>(Py_TYPE(self))));
    Ref dict = Ref::steal(PyObject_GenericGetAttr(self, intern("__dict__")));
    if (!class_names || !dict)
        return nullptr;
    // The set removes names that occur in more than one source. It has no order, hence the sort at
    // the end.
    Ref all = Ref::steal(PySet_New(class_names));
    if (!all)
        return nullptr;
    Ref keys = Ref::steal(PyDict_Keys(dict));
    if (!keys)
        return nullptr;
    for (PyObject *list : {keys.get(), names.get()})
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
            if (PySet_Add(all, PyList_GET_ITEM(list, i)) < 0)
                return nullptr;
    Ref out = Ref::steal(PySequence_List(all));
    if (!out || PyList_Sort(out) < 0)
        return nullptr;
    return out.release();
}

using RequestFn = int (*)(HVXbatch *);

// Shared body of abort, retry, discard and update, which differ just in the library call. That
// call is the second template argument of Forward where unit_batch() binds them.
PyObject *Batch_request(PyObject *self, RequestFn fn)
{
    HVXbatch *batch = nullptr;
    if (!batch_or_null(self, batch))
        return nullptr;
    if (int code = fn(batch))
        return raise_error(code, self);
    return none();
}

PyObject *Batch_getJSONSolution(PyObject *self)
{
    HVXbatch *batch = nullptr;
    if (!batch_or_null(self, batch))
        return nullptr;
    char *text = nullptr;
    if (int code = HVXgetbatchjsonsolution(batch, &text))
        return raise_error(code, self);
    // The text is converted before its buffer is released, and the buffer is released even when
    // the conversion fails and out is null.
    PyObject *out = bytes_to_string(text);
    HVXfree(text);
    return out;
}

PyObject *Batch_writeJSONSolution(PyObject *self, PyObject *filename)
{
    // The file name is converted first, so a bad name is reported even when the handle is closed.
    // The bytes object must outlive the write, as path points into it.
    Ref name = Ref::steal(string_to_bytes(filename));
    if (!name)
        return nullptr;
    const char *path = PyBytes_AsString(name.get());
    if (!path)
        return nullptr;
    HVXbatch *batch = nullptr;
    if (!batch_or_null(self, batch))
        return nullptr;
    if (int code = HVXwritebatchjsonsolution(batch, path))
        return raise_error(code, self);
    return none();
}

const char kBatchDoc[] = "Batch: a request at the batch service, opened by its batch ID (the\n"
                         "string Model.optimizeBatch() returns), in this process or another.\n"
                         "\n"
                         "Common methods:\n"
                         "  abort()            ask the service to stop the request\n"
                         "  discard()          remove the request's data from the service\n"
                         "  dispose()          free this handle\n"
                         "  getJSONSolution()  the solution of a completed request, as JSON text\n"
                         "  update()           refresh the attributes from the service\n"
                         "\n"
                         "Attributes (read-only): BatchErrorCode, BatchErrorMessage, BatchID,\n"
                         "BatchStatus (HVX.BATCH_CREATED, ..., HVX.BATCH_COMPLETED).";

const char kDisposeDoc[] =
    "ROUTINE:\n  dispose()\n\n"
    "PURPOSE:\n  Free the batch handle.  The request stays at the service.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "NOTES:\n  Also reached through close(), a with statement and garbage\n"
    "  collection; calling it again does nothing.\n\n"
    "EXAMPLE:\n  batch.dispose()";

// Joins adjacent string literals, so each argument must itself be a literal. It fits methods
// without arguments; writeJSONSolution takes one and spells its text out.
#define HVX_BATCH_DOC(routine, purpose, result, example)                            \
    "ROUTINE:\n  " routine "\n\nPURPOSE:\n  " purpose "\n\nARGUMENTS:\n  None.\n\n" \
    "RETURN VALUE:\n  " result "\n\nEXAMPLE:\n  " example

}   // namespace

int unit_batch(PyObject *module)
{
    // Makes sys an attribute of the module, under the name "sys".
    Ref sys = Ref::steal(PyImport_ImportModule("sys"));
    if (!sys || PyObject_SetAttrString(module, "sys", sys) < 0)
        return -1;
    // The strings in each entry are the Python signature, defaults included: "env=None" makes env
    // optional, and Batch_init then takes the default environment. __new__ is a static method, so
    // it lists cls itself.
    ClassBuilder b("Batch", kBatchDoc);
    b.staticmethod({"__new__", Forward<Batch_new>, {"cls", "*args", "**kwargs"}})
        .method({"__init__", Forward<Batch_init>, {"self", "batchID", "env=None"}})
        .method({"__getattr__", Forward<Batch_getattr>, {"self", "name"}})
        .method({"__setattr__", Forward<Batch_setattr>, {"self", "name", "value"}})
        .method({"__del__", Forward<Batch_del>, {"self"}})
        .method({"dispose", Forward<Batch_dispose>, {"self"}, kDisposeDoc})
        .method({"close",
                 Forward<Batch_close>,
                 {"self"},
                 "ROUTINE:\n  close()\n\nSame as Batch.dispose()."})
        .method({"__enter__", Forward<Batch_enter>, {"self"}})
        .method({"__exit__", Forward<Batch_exit>, {"self", "exc_type", "exc_value", "traceback"}})
        .method({"__eq__", Forward<Batch_eq>, {"self", "other"}})
        .method({"__repr__", Forward<Batch_repr>, {"self"}})
        .method({"__dir__", Forward<Batch_dir>, {"self"}})
        .method({"abort",
                 Forward<Batch_request, HVXabortbatch>,
                 {"self"},
                 HVX_BATCH_DOC("abort()", "Ask the service to stop the request.", "None.",
                               "batch.abort()")})
        .method(
            {"retry",
             Forward<Batch_request, HVXretrybatch>,
             {"self"},
             HVX_BATCH_DOC("retry()", "Ask the service to run a failed or aborted request again.",
                           "None.", "batch.retry()")})
        .method({"discard",
                 Forward<Batch_request, HVXdiscardbatch>,
                 {"self"},
                 HVX_BATCH_DOC("discard()",
                               "Ask the service to remove the request's data, its solution "
                               "included.",
                               "None.", "batch.discard()")})
        .method({"update",
                 Forward<Batch_request, HVXupdatebatch>,
                 {"self"},
                 HVX_BATCH_DOC("update()", "Refresh the batch attributes from the service.",
                               "None.", "batch.update()\n  print(batch.BatchStatus)")})
        .method({"getJSONSolution",
                 Forward<Batch_getJSONSolution>,
                 {"self"},
                 HVX_BATCH_DOC("getJSONSolution()", "The stored solution of a completed request.",
                               "The solution as JSON text (str).",
                               "sol = json.loads(batch.getJSONSolution())")})
        .method({"writeJSONSolution",
                 Forward<Batch_writeJSONSolution>,
                 {"self", "filename"},
                 "ROUTINE:\n  writeJSONSolution(filename)\n\n"
                 "PURPOSE:\n  Write the stored solution of a completed request to a file.\n\n"
                 "ARGUMENTS:\n  filename (str): the file to write.\n\n"
                 "RETURN VALUE:\n  None.\n\n"
                 "EXAMPLE:\n  batch.writeJSONSolution('solution.json')"});
    Ref cls = Ref::steal(b.finish({type_object(PyBaseObject_Type)}, module));
    if (!cls)
        return -1;
    // The new class is in place before the old one is released, because a decref can run code that
    // reads g_batch_class. On the first call old is null, which Py_XDECREF accepts.
    PyObject *old = g_batch_class;
    g_batch_class = cls.release();
    Py_XDECREF(old);
    return 0;
}

}   // namespace halvexpy
