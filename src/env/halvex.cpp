// halvex.cpp: the process-wide state class `halvex`; the module-level
// functions built on it are in module/module_functions.cpp.
//
// `halvex` is a namespace, never instantiated.  Its class attributes are the
// module's only process-wide state:
//   _halvex__interactive  the process runs interactively (False -> True only)
//   _defaultenv           the default Env, or None while there is none
//   _exiting              set once, by the exit hook, before it disposes the
//                         default environment
// The class attribute `_defaultenv` is the only strong reference the module
// keeps to the default environment.
#include <string>

#include "containers/generator.h"
#include "env/env_util.h"
#include "binding/units.h"

namespace halvexpy {

using namespace env_support;

namespace {

// Raises HalvexError(0, text) and returns nullptr.
PyObject *raise_text(PyObject *text) { return text ? raise_error(0, text) : nullptr; }

// ---------------------------------------------------------------- class halvex

PyObject *halvex_interactive(PyObject *self)
{
    // The flag is read only when _getdefaultenv creates an environment, so setting it while a
    // default environment exists leaves that one as it is.
    if (!set_attr(self, "_halvex__interactive", Py_True))
        return nullptr;
    return none();
}

// Decides from the process environment whether a default Env may be created. An unset variable
// allows it, 1 allows it, 0 forbids it, and every other value raises an error that quotes the
// value as it was set, before stripping.
PyObject *halvex_allow_defaultenv()
{
    PyObject *var = module_global("ALLOW_DEFAULTENV_VAR");
    if (!var)
        return nullptr;
    PyObject *os = module_global("os");
    if (!os)
        return nullptr;
    Ref environ = Ref::steal(get_attr(os, "environ"));
    if (!environ)
        return nullptr;
    // The membership test comes first so that an unset variable is a normal answer and not a
    // KeyError from the lookup below.
    int present = PySequence_Contains(environ.get(), var);
    if (present < 0)
        return nullptr;
    if (!present)
        return boolean(true);
    Ref value = Ref::steal(PyObject_GetItem(environ.get(), var));
    if (!value)
        return nullptr;
    Ref stripped = Ref::steal(call_method(value.get(), "strip", {}));
    if (!stripped)
        return nullptr;
    // int() of the stripped text: base ten, sign and underscores allowed.
    Ref number = Ref::steal(PyNumber_Long(stripped.get()));
    // Text such as "yes" fails with ValueError, which is cleared so that the clearer message below
    // can be raised. Other exceptions, such as running out of memory, are passed on.
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError))
            return nullptr;
        PyErr_Clear();
    } else {
        int overflow = 0;
        // A number too large for a long sets overflow and returns -1 without an exception, so it
        // reaches the message below just as 2 or -5 does. " 1 " and "01" both parse to 1 and are
        // accepted.
        long n = PyLong_AsLongAndOverflow(number.get(), &overflow);
        if (n == -1 && PyErr_Occurred())
            return nullptr;
        if (!overflow && n == 0)
            return boolean(false);
        if (!overflow && n == 1)
            return boolean(true);
    }
    // Raised here, after the parse attempt, so no ValueError is chained.
    Ref text = Ref::steal(PyUnicode_FromFormat(
        "Tried to start the default environment, but %U is set to an invalid value '%S'. It "
        "must be either 0 or 1.",
        var, value.get()));
    return raise_text(text.get());
}

// Returns the current default environment, creates one, or returns None, in each case as a new
// reference. All creation goes through here, and the new Env is stored on the class before it is
// handed out.
PyObject *halvex_getdefaultenv(PyObject *cls, PyObject *create_arg)
{
    Ref current = Ref::steal(get_attr(cls, "_defaultenv"));
    if (!current)
        return nullptr;
    // An existing environment is returned before create_arg or the environment variable is looked
    // at, so changing the variable later does not affect it.
    if (current.get() != Py_None)
        return current.release();
    int create = PyObject_IsTrue(create_arg);
    if (create < 0)
        return nullptr;
    if (!create)
        return none();
    // Permission is asked before the Env class is called, so a forbidden start never begins
    // building an environment. An invalid variable value makes this call fail, and that error is
    // passed on.
    Ref allowed = Ref::steal(call_method(cls, "_allow_defaultenv", {}));
    if (!allowed)
        return nullptr;
    int ok = PyObject_IsTrue(allowed.get());
    if (ok < 0)
        return nullptr;
    if (!ok)
        return raise_error(0, "Tried to start the default environment, but "
                              "HALVEXPY_ALLOW_DEFAULTENV=0 is set");
    Ref flag = Ref::steal(get_attr(cls, "_halvex__interactive"));
    if (!flag)
        return nullptr;
    int interactive = PyObject_IsTrue(flag.get());
    if (interactive < 0)
        return nullptr;
    PyObject *env_cls = module_global("Env");
    if (!env_cls)
        return nullptr;
    // Both objects are built before either is checked; whichever succeeded is released by its Ref
    // if the other failed.
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref kw = Ref::steal(Py_BuildValue("{sssO}", "logfilename", interactive ? "halvex.log" : "",
                                      "isDefault", Py_True));
    if (!empty || !kw)
        return nullptr;
    Ref env = Ref::steal(PyObject_Call(env_cls, empty.get(), kw.get()));
    if (!env)
        return nullptr;
    // If storing fails, the local Ref drops the new environment and the caller gets the error, so
    // no Env is returned that the class does not know about.
    if (!set_attr(cls, "_defaultenv", env.get()))
        return nullptr;
    return get_attr(cls, "_defaultenv");
}

// Collects the models bound to global names of the __main__ module. Models held only in lists, in
// local variables or in other modules are not found, and one bound to two names is listed twice.
PyObject *halvex_getmodels(PyObject * /*self*/)
{
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    PyObject *sys = module_global("sys");
    // When sys is missing, inspect is left null too, so the single check below covers both
    // lookups.
    PyObject *inspect = sys ? module_global("inspect") : nullptr;
    if (!inspect)
        return nullptr;
    Ref modules = Ref::steal(get_attr(sys, "modules"));
    if (!modules)
        return nullptr;
    Ref key = Ref::steal(PyUnicode_FromString("__main__"));
    if (!key)
        return nullptr;
    Ref main = Ref::steal(PyObject_GetItem(modules.get(), key.get()));
    if (!main)
        return nullptr;
    // getmembers returns (name, value) pairs sorted by name, and the result list keeps that order.
    Ref members = Ref::steal(call_method(inspect, "getmembers", {main.get()}));
    if (!members)
        return nullptr;
    PyObject *model_cls = module_global("Model");
    if (!model_cls)
        return nullptr;
    Ref it = Ref::steal(PyObject_GetIter(members.get()));
    if (!it)
        return nullptr;
    // PyIter_Next returns null both at the end and on an error, which is why the pending exception
    // is checked after the loop.
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        Ref value = Ref::steal(PySequence_GetItem(pair.get(), 1));
        if (!value)
            return nullptr;
        int is_model = PyObject_IsInstance(value.get(), model_cls);
        if (is_model < 0)
            return nullptr;
        if (!is_model)
            continue;
        // A Model whose _cmodel is None is left out, so callers see only models that still have a
        // handle.
        Ref cmodel = Ref::steal(get_attr(value.get(), "_cmodel"));
        if (!cmodel)
            return nullptr;
        // The pair from getmembers is reused as it is; the list takes its own reference to it.
        if (cmodel.get() != Py_None && PyList_Append(result.get(), pair.get()) < 0)
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return result.release();
}

// Called by atexit without arguments, so it looks the class up by name at that moment. The lookup
// cannot be done at registration, because the hook is registered before the class is finished.
PyObject *halvex_cleanup()
{
    PyObject *state = module_global("halvex");
    if (!state)
        return nullptr;
    if (!set_attr(state, "_exiting", Py_True))
        return nullptr;
    Ref r = Ref::steal(call_method(state, "disposeDefaultEnv", {}));
    if (!r)
        return nullptr;
    return none();
}

PyObject *halvex_version(PyObject * /*self*/)
{
    int major = 0, minor = 0, technical = 0;
    HVXversion(&major, &minor, &technical);
    return Py_BuildValue("(iii)", major, minor, technical);
}

PyObject *halvex_platform(PyObject * /*self*/) { return bytes_to_string(HVXplatform()); }

PyObject *halvex_iscontainer(PyObject * /*self*/) { return PyLong_FromLong(HVXisContainer()); }

// Reads a model file and wraps it in a Model. The name is expanded first, then the environment is
// settled, then the library is called, so a pattern without a match fails before a default
// environment is started.
PyObject *halvex_read(PyObject *cls, PyObject *modelname_arg, PyObject *env_arg)
{
    // Both arguments are held in Refs because each may be replaced below by a new object: the name
    // by a glob match, the environment by the default one.
    Ref modelname = Ref::borrow(modelname_arg);
    Ref env = Ref::borrow(env_arg);

    int star = holds(modelname.get(), "*");
    if (star < 0)
        return nullptr;
    // The second search is skipped once a star is found. "p?.mps" gives star 0 and question 1,
    // while "p[12].mps" has neither and goes to the library as an exact name.
    int question = star ? 0 : holds(modelname.get(), "?");
    if (question < 0)
        return nullptr;
    if (star || question) {
        PyObject *glob = module_global("glob");
        if (!glob)
            return nullptr;
        Ref found = Ref::steal(call_method(glob, "glob", {modelname.get()}));
        if (!found)
            return nullptr;
        Py_ssize_t n = PyObject_Length(found.get());
        if (n < 0)
            return nullptr;
        // The pattern is printed because the exception text does not mention it. If printing
        // fails, that failure is raised instead.
        if (n == 0) {
            Ref line =
                Ref::steal(PyUnicode_FromFormat("No file matching '%U' found", modelname.get()));
            if (!line || !print_text(line.get()))
                return nullptr;
            return raise_error(0, "Unable to read model");
        }
        // Only the first match is read, in the order glob returned it. glob does not sort, so with
        // several matches the choice can depend on the file system.
        modelname = Ref::steal(PySequence_GetItem(found.get(), 0));
        if (!modelname)
            return nullptr;
    }
    if (env.get() == Py_None) {
        // create is left at its default of True, so this may start the default environment, or
        // raise if the environment variable forbids it.
        env = Ref::steal(call_method(cls, "_getdefaultenv", {}));
        if (!env)
            return nullptr;
    }
    HVXenv *cenv = nullptr;
    if (!env_of(env.get(), cenv))
        return nullptr;
    // The char pointer passed to HVXreadmodel points into this bytes object, so file has to stay
    // alive until the call returns.
    Ref file = Ref::steal(library_bytes(modelname.get()));
    if (!file)
        return nullptr;
    HVXmodel *model = nullptr;
    int rc = HVXreadmodel(cenv, PyBytes_AS_STRING(file.get()), &model);
    // The message is taken from the same environment that was used for the read. The exception
    // carries code 0, and rc itself is not passed on.
    if (rc) {
        Ref text = Ref::steal(env_errormsg(cenv));
        return raise_text(text.get());
    }
    // A return code of zero with no model is not treated as an error; the caller gets None.
    if (!model)
        return none();
    Ref cmodel = Ref::steal(wrap_ptr(model));
    PyObject *model_cls = module_global("Model");
    if (!cmodel || !model_cls)
        return nullptr;
    Ref empty = Ref::steal(PyTuple_New(0));
    // env is the environment settled above, so a read with env=None hands the default environment
    // to the Model and not None.
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "cmodel", cmodel.get(), "env", env.get()));
    if (!empty || !kw)
        return nullptr;
    return PyObject_Call(model_cls, empty.get(), kw.get());
}

PyObject *halvex_models(PyObject *self)
{
    // When the warning filters turn DeprecationWarning into an error, the function stops here
    // before printing anything.
    if (!warn_deprecated("The models() function is deprecated"))
        return nullptr;
    Ref pairs = Ref::steal(call_method(self, "_getmodels", {}));
    if (!pairs)
        return nullptr;
    Py_ssize_t n = PyObject_Length(pairs.get());
    if (n < 0)
        return nullptr;
    if (n == 0)
        return print_text("No models currently loaded") ? none() : nullptr;
    if (!print_text("Currently loaded models:"))
        return nullptr;
    Ref empty_spec = Ref::steal(PyUnicode_FromString(""));
    if (!empty_spec)
        return nullptr;
    Ref it = Ref::steal(PyObject_GetIter(pairs.get()));
    if (!it)
        return nullptr;
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        Ref name = Ref::steal(PySequence_GetItem(pair.get(), 0));
        // Each step runs only if the one before it succeeded, so no Python call is made with an
        // exception pending, and checking the last result covers both.
        Ref model = name ? Ref::steal(PySequence_GetItem(pair.get(), 1)) : Ref();
        if (!model)
            return nullptr;
        // Name and model are each turned into a str by their own __format__, since %U needs str
        // objects. A model bound to m gives a line beginning "m : ".
        Ref a = Ref::steal(PyObject_Format(name.get(), empty_spec.get()));
        Ref b = a ? Ref::steal(PyObject_Format(model.get(), empty_spec.get())) : Ref();
        if (!b)
            return nullptr;
        Ref line = Ref::steal(PyUnicode_FromFormat("%U : %U", a.get(), b.get()));
        if (!line || !print_text(line.get()))
            return nullptr;
    }
    // Tells a finished iteration from one that broke off with an error.
    if (PyErr_Occurred())
        return nullptr;
    return none();
}

// Closes the default environment and then forgets it. With none present it does nothing, so it can
// be called repeatedly, also by the user before the exit hook calls it again.
PyObject *halvex_disposeDefaultEnv(PyObject *cls)
{
    Ref env = Ref::steal(get_attr(cls, "_defaultenv"));
    if (!env)
        return nullptr;
    if (env.get() == Py_None)
        return none();
    // A failed close keeps the object, so disposal can be tried again.
    Ref r = Ref::steal(call_method(env.get(), "close", {}));
    if (!r)
        return nullptr;
    // From here on _getdefaultenv builds a fresh Env when asked to create one. The closed object
    // lives on only as long as someone else still refers to it.
    if (!set_attr(cls, "_defaultenv", Py_None))
        return nullptr;
    return none();
}

// Binds an imported module as an attribute of this one, which is where the functions above find
// names such as glob, inspect and warnings.
bool import_as(PyObject *module, const char *modname, const char *bind_as)
{
    Ref m = Ref::steal(PyImport_ImportModule(modname));
    return m && PyObject_SetAttrString(module, bind_as, m) == 0;
}

int build_state_class(PyObject *module)
{
    ClassBuilder b("halvex");
    // These starting values are shared constants, so each is given to the builder as a new
    // reference.
    b.value("_halvex__interactive", Py_NewRef(Py_False))
        .value("_defaultenv", Py_NewRef(Py_None))
        .value("_exiting", Py_NewRef(Py_False))
        .classmethod({"interactive", Forward<halvex_interactive>, {"self"}})
        .staticmethod({"_allow_defaultenv", Forward<halvex_allow_defaultenv>, {}})
        .classmethod({"_getdefaultenv", Forward<halvex_getdefaultenv>, {"self", "create=True"}})
        .classmethod({"_getmodels", Forward<halvex_getmodels>, {"self"}});
    // Errors from the chained calls are checked before the exit hook is registered, since a
    // registration with atexit would outlast the failed build.
    if (b.failed())
        return -1;
    {
        // The exit hook: a plain function, registered as the class body runs;
        // atexit.register hands the function back, and that is what is bound.
        PyObject *atexit = module_global("atexit");
        if (!atexit)
            return -1;
        Ref reg = Ref::steal(get_attr(atexit, "register"));
        if (!reg)
            return -1;
        Ref fn = Ref::steal(make_function({"_cleanup", Forward<halvex_cleanup>, {}}, "halvex"));
        if (!fn)
            return -1;
        // atexit runs its hooks last in, first out, so hooks registered after this module is
        // loaded run while the default environment is still open.
        Ref bound = Ref::steal(PyObject_CallOneArg(reg.get(), fn.get()));
        if (!bound)
            return -1;
        // The reference is released from bound into the builder, so it is not dropped when this
        // block ends.
        b.value("_cleanup", bound.release());
    }
    b.classmethod({"version", Forward<halvex_version>, {"self"}})
        .classmethod({"platform", Forward<halvex_platform>, {"self"}})
        .classmethod({"_iscontainer", Forward<halvex_iscontainer>, {"self"}})
        .classmethod({"read", Forward<halvex_read>, {"self", "modelname", "env=None"}})
        .classmethod({"models", Forward<halvex_models>, {"self"}})
        .classmethod({"disposeDefaultEnv", Forward<halvex_disposeDefaultEnv>, {"self"}});
    Ref cls = Ref::steal(b.finish({reinterpret_cast<PyObject *>(&PyBaseObject_Type)}, module));
    return cls ? 0 : -1;
}

}   // namespace

int unit_halvex(PyObject *module)
{
    // The chain stops at the first failure, and its order matters: inspect has to be bound before
    // the generator hook looks it up, and atexit before build_state_class asks for it.
    if (!import_as(module, "fnmatch", "fnmatch") || !import_as(module, "glob", "glob") ||
        !import_as(module, "inspect", "inspect") ||
        install_isgenerator_hook(module, module_global("inspect")) < 0 ||
        !import_as(module, "sys", "sys") || !import_as(module, "logging", "logging") ||
        !import_as(module, "atexit", "atexit") || !import_as(module, "warnings", "warnings"))
        return -1;
    {
        // For a dotted name PyImport_ImportModule returns the submodule itself, so Iterable can be
        // read straight from the result.
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        Ref iterable = abc ? Ref::steal(PyObject_GetAttrString(abc, "Iterable")) : Ref();
        if (!iterable || PyObject_SetAttrString(module, "Iterable", iterable) < 0)
            return -1;
    }
    // _allow_defaultenv reads this attribute on each call to learn which variable to look up, and
    // puts it into its error message.
    Ref var = Ref::steal(PyUnicode_FromString("HALVEXPY_ALLOW_DEFAULTENV"));
    if (!var || PyObject_SetAttrString(module, "ALLOW_DEFAULTENV_VAR", var) < 0)
        return -1;
    // Built last, because the class body already needs the modules bound above.
    return build_state_class(module);
}

}   // namespace halvexpy
