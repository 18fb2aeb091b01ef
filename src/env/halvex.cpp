// halvex.cpp: the process-wide state class `halvex` and the module functions.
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
#include "module/units.h"

namespace halvexpy {

using namespace env_support;

namespace {

const char kShellHelp[] =
    "\n"
    "  Halvex shell.  Available top-level commands are:\n"
    "    read(): Read a model from a file (e.g., m = read(\"junk.mps\")\n"
    "            typically followed by m.optimize())\n"
    "    models(): Provide a list of the currently loaded models.\n"
    "    setParam(): Change a parameter setting (e.g., setParam(\"NodeLimit\", 10)).\n"
    "    readParams(): Read parameter settings from a file.\n"
    "    resetParams(): Reset parameters to their default values.\n"
    "    paramHelp(): Get help on a parameter (e.g., paramHelp(\"NodeLimit\")).\n"
    "    writeParams(): Write current parameter settings to a file.\n"
    "    system(): Perform a shell command (e.g., system(\"ls\")).\n"
    "\n"
    "  Additional help on each of these commands may be obtained by typing\n"
    "  \"help(command)\" (e.g., help(setParam)).\n"
    "\n"
    "  Additional commands are also available for the basic objects that are\n"
    "  created and manipulated within the Halvex optimizer.  More help on these\n"
    "  commands can be obtained by typing:\n"
    "    help(Model)     : the Halvex model object\n"
    "    help(Var)       : the Halvex variable object\n"
    "    help(Constr)    : the Halvex constraint object\n"
    "    help(Batch)     : the Halvex batch object\n"
    "    help(HVX.attr)  : Halvex attributes\n"
    "    help(HVX.param) : Halvex parameters\n"
    "  ";

// Raises HalvexError(0, text) and returns nullptr.
PyObject *raise_text(PyObject *text) { return text ? raise_error(0, text) : nullptr; }

// The default environment, created on first use (the module functions' way
// of getting one).
PyObject *default_env_created() { return default_env(true); }

// ---------------------------------------------------------------- class halvex

PyObject *halvex_interactive(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    if (!set_attr(v[0], "_halvex__interactive", Py_True))
        return nullptr;
    return none();
}

PyObject *halvex_allow_defaultenv(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                  const ArgSpec &spec)
{
    if (!spec.parse(args, nargs, kwnames, nullptr))
        return nullptr;
    PyObject *var = module_global("ALLOW_DEFAULTENV_VAR");
    if (!var)
        return nullptr;
    PyObject *os = module_global("os");
    if (!os)
        return nullptr;
    Ref environ = Ref::steal(get_attr(os, "environ"));
    if (!environ)
        return nullptr;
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
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError))
            return nullptr;
        PyErr_Clear();
    } else {
        int overflow = 0;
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

PyObject *halvex_getdefaultenv(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                               const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *cls = v[0];
    Ref current = Ref::steal(get_attr(cls, "_defaultenv"));
    if (!current)
        return nullptr;
    if (current.get() != Py_None)
        return current.release();
    int create = PyObject_IsTrue(v[1]);
    if (create < 0)
        return nullptr;
    if (!create)
        return none();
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
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref kw = Ref::steal(Py_BuildValue("{sssO}", "logfilename", interactive ? "halvex.log" : "",
                                      "isDefault", Py_True));
    if (!empty || !kw)
        return nullptr;
    Ref env = Ref::steal(PyObject_Call(env_cls, empty.get(), kw.get()));
    if (!env)
        return nullptr;
    if (!set_attr(cls, "_defaultenv", env.get()))
        return nullptr;
    return get_attr(cls, "_defaultenv");
}

PyObject *halvex_getmodels(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    PyObject *sys = module_global("sys");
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
    Ref members = Ref::steal(call_method(inspect, "getmembers", {main.get()}));
    if (!members)
        return nullptr;
    PyObject *model_cls = module_global("Model");
    if (!model_cls)
        return nullptr;
    Ref it = Ref::steal(PyObject_GetIter(members.get()));
    if (!it)
        return nullptr;
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        Ref value = Ref::steal(PySequence_GetItem(pair.get(), 1));
        if (!value)
            return nullptr;
        int is_model = PyObject_IsInstance(value.get(), model_cls);
        if (is_model < 0)
            return nullptr;
        if (!is_model)
            continue;
        Ref cmodel = Ref::steal(get_attr(value.get(), "_cmodel"));
        if (!cmodel)
            return nullptr;
        if (cmodel.get() != Py_None && PyList_Append(result.get(), pair.get()) < 0)
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return result.release();
}

PyObject *halvex_cleanup(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    if (!spec.parse(args, nargs, kwnames, nullptr))
        return nullptr;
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

PyObject *halvex_version(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    int major = 0, minor = 0, technical = 0;
    HVXversion(&major, &minor, &technical);
    return Py_BuildValue("(iii)", major, minor, technical);
}

PyObject *halvex_platform(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return bytes_to_string(HVXplatform());
}

PyObject *halvex_iscontainer(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return PyLong_FromLong(HVXisContainer());
}

PyObject *halvex_read(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *cls = v[0];
    Ref modelname = Ref::borrow(v[1]);
    Ref env = Ref::borrow(v[2]);

    int star = holds(modelname.get(), "*");
    if (star < 0)
        return nullptr;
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
        if (n == 0) {
            Ref line =
                Ref::steal(PyUnicode_FromFormat("No file matching '%U' found", modelname.get()));
            if (!line || !print_text(line.get()))
                return nullptr;
            return raise_error(0, "Unable to read model");
        }
        modelname = Ref::steal(PySequence_GetItem(found.get(), 0));
        if (!modelname)
            return nullptr;
    }
    if (env.get() == Py_None) {
        env = Ref::steal(call_method(cls, "_getdefaultenv", {}));
        if (!env)
            return nullptr;
    }
    HVXenv *cenv = nullptr;
    if (!env_of(env.get(), cenv))
        return nullptr;
    Ref file = Ref::steal(string_to_bytes(modelname.get()));
    if (!file)
        return nullptr;
    HVXmodel *model = nullptr;
    int rc = HVXreadmodel(cenv, PyBytes_AS_STRING(file.get()), &model);
    if (rc) {
        Ref text = Ref::steal(env_errormsg(cenv));
        return raise_text(text.get());
    }
    if (!model)
        return none();
    Ref cmodel = Ref::steal(wrap_ptr(model));
    PyObject *model_cls = module_global("Model");
    if (!cmodel || !model_cls)
        return nullptr;
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "cmodel", cmodel.get(), "env", env.get()));
    if (!empty || !kw)
        return nullptr;
    return PyObject_Call(model_cls, empty.get(), kw.get());
}

PyObject *halvex_models(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    if (!warn_deprecated("The models() function is deprecated"))
        return nullptr;
    Ref pairs = Ref::steal(call_method(v[0], "_getmodels", {}));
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
        Ref model = name ? Ref::steal(PySequence_GetItem(pair.get(), 1)) : Ref();
        if (!model)
            return nullptr;
        Ref a = Ref::steal(PyObject_Format(name.get(), empty_spec.get()));
        Ref b = a ? Ref::steal(PyObject_Format(model.get(), empty_spec.get())) : Ref();
        if (!b)
            return nullptr;
        Ref line = Ref::steal(PyUnicode_FromFormat("%U : %U", a.get(), b.get()));
        if (!line || !print_text(line.get()))
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return none();
}

PyObject *halvex_disposeDefaultEnv(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                   const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *cls = v[0];
    Ref env = Ref::steal(get_attr(cls, "_defaultenv"));
    if (!env)
        return nullptr;
    if (env.get() == Py_None)
        return none();
    // A failed close keeps the object, so disposal can be tried again.
    Ref r = Ref::steal(call_method(env.get(), "close", {}));
    if (!r)
        return nullptr;
    if (!set_attr(cls, "_defaultenv", Py_None))
        return nullptr;
    return none();
}

// ---------------------------------------------------------------- module functions

PyObject *mod_help(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    if (v[0] == Py_None)
        return print_text(kShellHelp) ? none() : nullptr;
    Ref doc = Ref::steal(get_attr(v[0], "__doc__"));
    if (!doc || !print_text(doc.get()))
        return nullptr;
    return none();
}

PyObject *mod_system(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    if (!warn_deprecated("halvexpy.system() is deprecated, use os.system() instead"))
        return nullptr;
    PyObject *os = module_global("os");
    if (!os)
        return nullptr;
    // The caller's own command, as os.system runs it; the status is dropped.
    Ref status = Ref::steal(call_method(os, "system", {v[0]}));
    if (!status)
        return nullptr;
    return none();
}

// Forwards to a class method of `halvex`, looked up when the call runs.
PyObject *forward_state(const char *method, std::initializer_list<PyObject *> args)
{
    PyObject *state = module_global("halvex");
    if (!state)
        return nullptr;
    return call_method(state, method, args);
}

PyObject *mod_read(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return forward_state("read", {v[0], v[1]});
}

PyObject *mod_models(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    if (!spec.parse(args, nargs, kwnames, nullptr))
        return nullptr;
    return forward_state("models", {});
}

PyObject *mod_disposeDefaultEnv(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                const ArgSpec &spec)
{
    if (!spec.parse(args, nargs, kwnames, nullptr))
        return nullptr;
    return forward_state("disposeDefaultEnv", {});
}

PyObject *mod_getParamInfo(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref env = Ref::steal(default_env_created());
    if (!env)
        return nullptr;
    Ref info = Ref::steal(call_method(env.get(), "_getParamInfo", {v[0]}));
    if (!info)
        return nullptr;
    // No such parameter (patterns are not resolved here): the same refusal
    // as Env.getParam.
    if (info.get() == Py_None)
        return unknown_parameter(v[0]);
    return PySequence_GetSlice(info.get(), 0, 6);
}

// Calls a method of the default environment (created when needed).
PyObject *on_default_env(const char *method, std::initializer_list<PyObject *> args)
{
    Ref env = Ref::steal(default_env_created());
    if (!env)
        return nullptr;
    Ref r = Ref::steal(call_method(env.get(), method, args));
    if (!r)
        return nullptr;
    return none();
}

PyObject *mod_setParam(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return on_default_env("setParam", {v[0], v[1]});
}

PyObject *mod_resetParams(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    if (!spec.parse(args, nargs, kwnames, nullptr))
        return nullptr;
    return on_default_env("resetParams", {});
}

PyObject *mod_readParams(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return on_default_env("readParams", {v[0]});
}

PyObject *mod_writeParams(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return on_default_env("writeParams", {v[0]});
}

bool import_as(PyObject *module, const char *modname, const char *bind_as)
{
    Ref m = Ref::steal(PyImport_ImportModule(modname));
    return m && PyObject_SetAttrString(module, bind_as, m) == 0;
}

int build_state_class(PyObject *module)
{
    ClassBuilder b("halvex");
    b.value("_halvex__interactive", Py_NewRef(Py_False))
        .value("_defaultenv", Py_NewRef(Py_None))
        .value("_exiting", Py_NewRef(Py_False))
        .classmethod({"interactive", halvex_interactive, {"self"}})
        .staticmethod({"_allow_defaultenv", halvex_allow_defaultenv, {}})
        .classmethod({"_getdefaultenv", halvex_getdefaultenv, {"self", "create=True"}})
        .classmethod({"_getmodels", halvex_getmodels, {"self"}});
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
        Ref fn = Ref::steal(make_function({"_cleanup", halvex_cleanup, {}}, "halvex"));
        if (!fn)
            return -1;
        Ref bound = Ref::steal(PyObject_CallOneArg(reg.get(), fn.get()));
        if (!bound)
            return -1;
        b.value("_cleanup", bound.release());
    }
    b.classmethod({"version", halvex_version, {"self"}})
        .classmethod({"platform", halvex_platform, {"self"}})
        .classmethod({"_iscontainer", halvex_iscontainer, {"self"}})
        .classmethod({"read", halvex_read, {"self", "modelname", "env=None"}})
        .classmethod({"models", halvex_models, {"self"}})
        .classmethod({"disposeDefaultEnv", halvex_disposeDefaultEnv, {"self"}});
    Ref cls = Ref::steal(b.finish({reinterpret_cast<PyObject *>(&PyBaseObject_Type)}, module));
    return cls ? 0 : -1;
}

}   // namespace

int unit_halvex(PyObject *module)
{
    if (!import_as(module, "fnmatch", "fnmatch") || !import_as(module, "glob", "glob") ||
        !import_as(module, "inspect", "inspect") ||
        install_isgenerator_hook(module, module_global("inspect")) < 0 ||
        !import_as(module, "sys", "sys") || !import_as(module, "logging", "logging") ||
        !import_as(module, "atexit", "atexit") || !import_as(module, "warnings", "warnings"))
        return -1;
    {
        Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
        Ref iterable = abc ? Ref::steal(PyObject_GetAttrString(abc, "Iterable")) : Ref();
        if (!iterable || PyObject_SetAttrString(module, "Iterable", iterable) < 0)
            return -1;
    }
    Ref var = Ref::steal(PyUnicode_FromString("HALVEXPY_ALLOW_DEFAULTENV"));
    if (!var || PyObject_SetAttrString(module, "ALLOW_DEFAULTENV_VAR", var) < 0)
        return -1;
    if (build_state_class(module) < 0)
        return -1;

    const FunctionDef functions[] = {
        {"help",
         mod_help,
         {"argument=None"},
         "help(argument=None)\n\n"
         "Without an argument, list the top-level commands of the Halvex shell; with one, "
         "print its documentation."},
        {"paramHelp",
         paramHelp_impl,
         {"paramname=None"},
         "paramHelp(paramname=None)\n\n"
         "Print help on a parameter.  The name may be a pattern with '*' and '?'; a pattern "
         "that matches several parameters lists them.  Without an argument, print the "
         "overview of all parameters.\n\n"
         "Example: paramHelp(\"TimeLimit\")"},
        {"system",
         mod_system,
         {"command"},
         "system(command)\n\nDeprecated: run a shell command (use os.system() instead)."},
        {"read",
         mod_read,
         {"filename", "env=None"},
         "read(filename, env=None)\n\n"
         "Read a model from a file and return it as a new Model.  The name may hold '*' and "
         "'?'; the first matching file is read.  Without env the default environment is "
         "used.\n\n"
         "Example: m = read(\"afiro.mps\")"},
        {"models",
         mod_models,
         {},
         "models()\n\nDeprecated: list the models bound to names in the main script."},
        {"disposeDefaultEnv",
         mod_disposeDefaultEnv,
         {},
         "disposeDefaultEnv()\n\n"
         "Free the default environment.  The next model created without an environment "
         "makes a new one."},
        {"quicksum",
         quicksum_impl,
         {"list"},
         "quicksum(list)\n\n"
         "Sum many terms into one expression, faster than the built-in sum.\n\n"
         "Example: expr = quicksum(x[i] for i in range(10))"},
        {"getParamInfo",
         mod_getParamInfo,
         {"paramname"},
         "getParamInfo(paramname)\n\n"
         "Information on a parameter of the default environment: (name, type, current "
         "value, minimum, maximum, default)."},
        {"setParam",
         mod_setParam,
         {"paramname", "newvalue"},
         "setParam(paramname, newvalue)\n\n"
         "Set a parameter on the default environment, and on every live model bound to a "
         "name in the main script.  paramname may be a pattern with '*' and '?' that "
         "matches exactly one parameter; the value 'default' resets the parameter.\n\n"
         "Example: setParam(\"TimeLimit\", 10)"},
        {"resetParams",
         mod_resetParams,
         {},
         "resetParams()\n\nReset every parameter of the default environment to its default."},
        {"readParams",
         mod_readParams,
         {"filename"},
         "readParams(filename)\n\nRead parameter settings from a file into the default "
         "environment."},
        {"writeParams",
         mod_writeParams,
         {"filename"},
         "writeParams(filename)\n\nWrite the non-default parameter settings of the default "
         "environment to a file."},
    };
    for (const FunctionDef &f : functions)
        if (!bind_function(module, f))
            return -1;
    return 0;
}

}   // namespace halvexpy
