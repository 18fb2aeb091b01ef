// module_functions.cpp: the unit `functions`, the module-level functions of
// the Halvex shell (help, read, setParam, ...).  Most of them forward to the
// process state class `halvex` or to the default environment, looked up when
// the call runs, so a replaced default environment is the one they reach.
#include "binding/forward.h"
#include "env/env_util.h"
#include "expr/expr_api.h"
#include "binding/units.h"

namespace halvexpy {

using namespace env_support;

namespace {

// Printed when help() gets no argument. The list is written by hand and not derived from the table
// in unit_functions, so a command added or renamed there has to be changed here as well. It is not
// the full table: disposeDefaultEnv, quicksum and getParamInfo are bound but not listed.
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

// Also reached from paramHelp() without a name, which calls the module's global `help` with
// ParamConstClass.
PyObject *halvexpy_help(PyObject *argument)
{
    // The table gives the argument a default of None, so help() and help(None) are the same call
    // here: both print the command list, never the docstring of None.
    if (argument == Py_None)
        return print_text(kShellHelp) ? none() : nullptr;
    // An ordinary attribute lookup, so an instance without a docstring of its own shows the one
    // its class provides, and a failing lookup is passed on as the exception it raised.
    Ref doc = Ref::steal(get_attr(argument, "__doc__"));
    if (!doc || !print_text(doc.get()))
        return nullptr;
    return none();
}

PyObject *halvexpy_system(PyObject *command)
{
    // Comes before the command is run: when the warning filters turn the deprecation into an
    // exception, the call ends here and nothing has been executed.
    if (!warn_deprecated("halvexpy.system() is deprecated, use os.system() instead"))
        return nullptr;
    PyObject *os = module_global("os");
    if (!os)
        return nullptr;
    // The caller's own command, as os.system runs it; the status is dropped.
    Ref status = Ref::steal(call_method(os, "system", {command}));
    // Null means that the call itself raised. A command that runs and ends with a non-zero status
    // still counts as success and gives None.
    if (!status)
        return nullptr;
    return none();
}

// Forwards to a class method of `halvex`, looked up when the call runs.
PyObject *forward_state(const char *method, std::initializer_list<PyObject *> args)
{
    // A borrowed reference, unlike the result of call_method, which is new and goes to the caller
    // untouched. That is why read() can return its model through here, while on_default_env
    // replaces the result with None.
    PyObject *state = module_global("halvex");
    if (!state)
        return nullptr;
    return call_method(state, method, args);
}

PyObject *halvexpy_read(PyObject *filename, PyObject *env)
{
    // An omitted env arrives as None and is passed on as None; no default environment is looked up
    // at this level.
    return forward_state("read", {filename, env});
}

PyObject *halvexpy_models() { return forward_state("models", {}); }

// Goes to the state class and not through on_default_env, which would first create a default
// environment when there is none, only to have it freed.
PyObject *halvexpy_disposeDefaultEnv() { return forward_state("disposeDefaultEnv", {}); }

// Makes its own call instead of using on_default_env, because it needs the method's result and
// that helper drops it.
PyObject *halvexpy_getParamInfo(PyObject *paramname)
{
    Ref env = Ref::steal(default_env(true));
    if (!env)
        return nullptr;
    Ref info = Ref::steal(call_method(env.get(), "_getParamInfo", {paramname}));
    if (!info)
        return nullptr;
    // No such parameter (patterns are not resolved here): the same refusal
    // as Env.getParam.
    if (info.get() == Py_None)
        return unknown_parameter(paramname);
    // Keeps items 0 to 5, the six fields the help text promises. A result of seven items loses its
    // last one; a shorter one comes back whole, without an error.
    return PySequence_GetSlice(info.get(), 0, 6);
}

// Calls a method of the default environment (created when needed).
PyObject *on_default_env(const char *method, std::initializer_list<PyObject *> args)
{
    // The owned reference keeps this environment alive until the method returns, even if Python
    // code run by the method replaces or disposes the default one.
    Ref env = Ref::steal(default_env(true));
    if (!env)
        return nullptr;
    // The result is only tested for failure and then released, so the functions built on this
    // helper return None whatever the method gives back.
    Ref r = Ref::steal(call_method(env.get(), method, args));
    if (!r)
        return nullptr;
    return none();
}

PyObject *halvexpy_setParam(PyObject *paramname, PyObject *newvalue)
{
    // Patterns, the value 'default' and the live models named in the help text are not handled
    // here; both arguments reach the environment's setParam unchanged.
    return on_default_env("setParam", {paramname, newvalue});
}

PyObject *halvexpy_resetParams() { return on_default_env("resetParams", {}); }

PyObject *halvexpy_readParams(PyObject *filename)
{
    return on_default_env("readParams", {filename});
}

PyObject *halvexpy_writeParams(PyObject *filename)
{
    return on_default_env("writeParams", {filename});
}

}   // namespace

int unit_functions(PyObject *module)
{
    // Each row holds the Python name, the entry, the parameters with their defaults, and the
    // docstring. Parameters must stay in the order of the C++ function's own: "filename",
    // "env=None" matches halvexpy_read(filename, env). paramHelp_impl stands without Forward
    // because it takes the raw argument array and parses it with its ArgSpec.
    const FunctionDef functions[] = {
        {"help",
         Forward<halvexpy_help>,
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
         Forward<halvexpy_system>,
         {"command"},
         "system(command)\n\nDeprecated: run a shell command (use os.system() instead)."},
        {"read",
         Forward<halvexpy_read>,
         {"filename", "env=None"},
         "read(filename, env=None)\n\n"
         "Read a model from a file and return it as a new Model.  The name may hold '*' and "
         "'?'; the first matching file is read.  Without env the default environment is "
         "used.\n\n"
         "Example: m = read(\"afiro.mps\")"},
        {"models",
         Forward<halvexpy_models>,
         {},
         "models()\n\nDeprecated: list the models bound to names in the main script."},
        {"disposeDefaultEnv",
         Forward<halvexpy_disposeDefaultEnv>,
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
         Forward<halvexpy_getParamInfo>,
         {"paramname"},
         "getParamInfo(paramname)\n\n"
         "Information on a parameter of the default environment: (name, type, current "
         "value, minimum, maximum, default)."},
        {"setParam",
         Forward<halvexpy_setParam>,
         {"paramname", "newvalue"},
         "setParam(paramname, newvalue)\n\n"
         "Set a parameter on the default environment, and on every live model bound to a "
         "name in the main script.  paramname may be a pattern with '*' and '?' that "
         "matches exactly one parameter; the value 'default' resets the parameter.\n\n"
         "Example: setParam(\"TimeLimit\", 10)"},
        {"resetParams",
         Forward<halvexpy_resetParams>,
         {},
         "resetParams()\n\nReset every parameter of the default environment to its default."},
        {"readParams",
         Forward<halvexpy_readParams>,
         {"filename"},
         "readParams(filename)\n\nRead parameter settings from a file into the default "
         "environment."},
        {"writeParams",
         Forward<halvexpy_writeParams>,
         {"filename"},
         "writeParams(filename)\n\nWrite the non-default parameter settings of the default "
         "environment to a file."},
    };
    // Stops at the first row that cannot be bound; the rows before it are not taken back.
    for (const FunctionDef &f : functions)
        if (!bind_function(module, f))
            return -1;
    return 0;
}

}   // namespace halvexpy
