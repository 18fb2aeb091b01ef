// exception.cpp: HalvexError and _geterrormsg.
//
// The error class fetches the library's last message at construction, before
// any later library call can replace it.  Classes it tests arguments against
// are module globals looked up at each construction; one that is missing
// matches nothing.
#include "binding/forward.h"
#include "binding/module_class.h"
#include "binding/units.h"

namespace halvexpy {

namespace {

PyObject *HalvexError_get_message(PyObject *self)
{
    return PyObject_GetAttr(self, intern("_message"));
}

PyObject *HalvexError_set_message(PyObject *self, PyObject *message)
{
    if (PyObject_SetAttr(self, intern("_message"), message) < 0)
        return nullptr;
    return none();
}

// The message an argument supplies; NULL with no exception when it has none.
PyObject *message_of(PyObject *argument)
{
    if (PyUnicode_Check(argument))
        return Py_NewRef(argument);
    int is_env = isinstance_module_class(argument, "Env");
    if (is_env < 0)
        return nullptr;
    int is_batch = is_env ? 0 : isinstance_module_class(argument, "Batch");
    if (is_batch < 0)
        return nullptr;
    if (is_env || is_batch) {
        Ref cenv = Ref::steal(get_attr(argument, "_cenv"));
        if (!cenv)
            return nullptr;
        if (cenv.get() == Py_None)
            return PyUnicode_FromString(is_env ? "Failed to create environment"
                                               : "Failed to create batch request");
        HVXenv *env = nullptr;
        if (!unwrap(cenv.get(), env))
            return nullptr;
        return env_errormsg(env);
    }
    static const char *const kModelBound[] = {"Model",     "Var",       "Constr",  "SOS",
                                              "QConstr",   "MVar",      "MConstr", "MQConstr",
                                              "GenConstr", "MGenConstr"};
    for (const char *name : kModelBound) {
        int r = isinstance_module_class(argument, name);
        if (r < 0)
            return nullptr;
        if (r) {
            Ref cmodel = Ref::steal(get_attr(argument, "_cmodel"));
            if (!cmodel)
                return nullptr;
            // A matrix object keeps its model's capsule after disposal.
            if (ptr_freed(cmodel.get()))
                return PyUnicode_FromString("Model has already been freed");
            HVXmodel *model = nullptr;
            if (!unwrap(cmodel.get(), model))
                return nullptr;
            return model_errormsg(model);
        }
    }
    return nullptr;
}

PyObject *HalvexError_init(PyObject *self, PyObject *code, PyObject *argument)
{
    if (PyObject_SetAttr(self, intern("errno"), code) < 0)
        return nullptr;
    Ref message = Ref::steal(message_of(argument));
    if (!message) {
        if (PyErr_Occurred())
            return nullptr;
        return none();
    }
    if (PyObject_SetAttr(self, intern("message"), message) < 0)
        return nullptr;
    return none();
}

PyObject *HalvexError_str(PyObject *self) { return PyObject_GetAttr(self, intern("message")); }

// obj.<name>, or an empty Ref when the lookup raises anything at all.
Ref attr_or_absent(PyObject *obj, const char *name)
{
    Ref value = Ref::steal(PyObject_GetAttr(obj, intern(name)));
    if (!value)
        PyErr_Clear();
    return value;
}

PyObject *module_geterrormsg(PyObject *obj) { return errormsg_of(obj); }

}   // namespace

PyObject *errormsg_of(PyObject *obj)
{
    if (Ref h = attr_or_absent(obj, "_cmodel")) {
        HVXmodel *model = nullptr;
        if (!unwrap(h.get(), model))
            return nullptr;
        return model_errormsg(model);
    }
    if (Ref h = attr_or_absent(obj, "_cenv")) {
        HVXenv *env = nullptr;
        if (!unwrap(h.get(), env))
            return nullptr;
        return env_errormsg(env);
    }
    return PyUnicode_FromString("");
}

int bind_geterrormsg(PyObject *module)
{
    return bind_function(module, {"_geterrormsg", Forward<module_geterrormsg>, {"obj"}}) ? 0 : -1;
}

int unit_exception(PyObject *module)
{
    static const FunctionDef get{"_get_message", Forward<HalvexError_get_message>, {"self"}};
    static const FunctionDef set{
        "_set_message", Forward<HalvexError_set_message>, {"self", "message"}};
    ClassBuilder b("HalvexError", "The exception class of halvexpy.");
    b.method(get).method(set);
    {
        // The property wraps the two methods just defined, read back from
        // the class namespace, so both stay ordinary methods as well.
        if (b.failed())
            return -1;
        PyObject *getf = PyDict_GetItemString(b.dict(), "_get_message");   // borrowed
        PyObject *setf = PyDict_GetItemString(b.dict(), "_set_message");   // borrowed
        if (!getf || !setf)
            return -1;
        Ref prop = Ref::steal(PyObject_CallFunctionObjArgs(
            reinterpret_cast<PyObject *>(&PyProperty_Type), getf, setf, nullptr));
        if (!prop || PyDict_SetItemString(b.dict(), "message", prop) < 0)
            return -1;
    }
    b.method({"__init__", Forward<HalvexError_init>, {"self", "errno", "argument"}});
    b.method({"__str__", Forward<HalvexError_str>, {"self"}});
    Ref cls = Ref::steal(b.finish({PyExc_Exception}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
