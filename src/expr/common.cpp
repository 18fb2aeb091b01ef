// common.cpp: helpers the expression types and the Var operators share:
// refusals, temporary constraints, float texts and the walk along a chain of
// blocks.
#include "binding/handles.h"
#include "binding/module_class.h"
#include "binding/speed_caches.h"
#include "expr/expr_internal.h"
#include "objects/objects.h"
#include "cpython/cpython.h"

#include <cstring>

namespace halvexpy::expr {

PyObject *refuse(const char *message) { return raise_error(HVX_ERROR_INVALID_ARGUMENT, message); }

bool refuse_text(PyObject *message)
{
    raise_error(HVX_ERROR_INVALID_ARGUMENT, message);
    return false;
}

PyObject *refuse0(const char *message) { return raise_error(0, message); }

bool unsupported_linear_argument(PyObject *arg)
{
    Ref tname = Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(arg))));
    if (!tname)
        return false;
    Ref msg = Ref::steal(
        PyUnicode_FromFormat("Unsupported type (%U) for LinExpr addition argument", tname.get()));
    return msg && refuse_text(msg);
}

PyObject *wrong_self(PyObject *o, const char *tp_name)
{
    PyErr_Format(PyExc_TypeError, "descriptor requires a '%s' object but received '%.200s'",
                 tp_name, Py_TYPE(o)->tp_name);
    return nullptr;
}

int put_methods(PyTypeObject *type, const char *owner, const std::vector<FunctionDef> &defs)
{
    PyObject *dict = type->tp_dict;
    for (const FunctionDef &def : defs) {
        Ref fn = Ref::steal(make_function(def, owner));
        if (!fn || PyDict_SetItemString(dict, def.name, fn) < 0)
            return -1;
    }
    PyType_Modified(type);
    return 0;
}

int bind_expr_unit(PyObject *module, PyTypeObject *type, const char *owner,
                   const std::vector<FunctionDef> &defs)
{
    Ref math = Ref::steal(PyImport_ImportModule("math"));
    if (!math || PyObject_SetAttrString(module, "math", math) < 0)
        return -1;
    return put_methods(type, owner, defs);
}

bool parse_init(const ArgSpec &spec, PyObject *self, PyObject *args, PyObject *kwds, PyObject **out)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    std::vector<PyObject *> stack;
    stack.reserve(static_cast<size_t>(nargs) + 1 + (kwds ? PyDict_GET_SIZE(kwds) : 0));
    stack.push_back(self);
    for (Py_ssize_t i = 0; i < nargs; ++i)
        stack.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwds && PyDict_GET_SIZE(kwds) > 0) {
        kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwds)));
        if (!kwnames)
            return false;
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
            stack.push_back(value);
        }
    }
    return spec.parse(stack.data(), nargs + 1, kwnames.get(), out);
}

namespace {

// ---------------------------------------------------------------- module names
//
// A comparison reads the module's `HVX` and `TempConstr` from the module's
// dict.  Both are kept (borrowed: the dict holds them) while a dict watcher
// has heard of no change of that dict, whatever its road; a name the dict
// lacks is read the usual way every time.
struct ModuleNames {
    PyObject *dict = nullptr;   // the module's dict, watched
    PyObject *hvx = nullptr, *tempconstr = nullptr;
    bool kept = false;
};
ModuleNames g_names;
int g_names_watcher = -1;   // -1 before it is first needed, -2 when none was left

int names_heard(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *)
{
    g_names.kept = false;
    return 0;
}

// The kept names, read again when they are not kept; null (no exception)
// when they cannot be kept.
const ModuleNames *module_names()
{
    if (g_names.kept)
        return &g_names;
    if (!kSpeedCaches || g_names_watcher == -2)
        return nullptr;
    static PyObject *const hvx_name = intern("HVX"), *const tc_name = intern("TempConstr");
    PyObject *module = the_module();
    if (!module || !hvx_name || !tc_name)
        return nullptr;
    PyObject *dict = PyModule_GetDict(module);
    if (g_names_watcher == -1) {
        g_names_watcher = PyDict_AddWatcher(names_heard);
        if (g_names_watcher < 0) {
            PyErr_Clear();
            g_names_watcher = -2;
            return nullptr;
        }
    }
    if (g_names.dict != dict) {
        if (PyDict_Watch(g_names_watcher, dict) < 0) {
            PyErr_Clear();
            return nullptr;
        }
        g_names.dict = dict;
    }
    PyObject *hvx = PyDict_GetItemWithError(dict, hvx_name);
    PyObject *tc = hvx ? PyDict_GetItemWithError(dict, tc_name) : nullptr;
    if (!tc) {
        PyErr_Clear();   // the usual reads report it
        return nullptr;
    }
    g_names.hvx = hvx;
    g_names.tempconstr = tc;
    g_names.kept = true;
    return &g_names;
}

// HVX.<name> as the attribute lookup gives it, new reference; for the
// module's HVX class (any class made by type()) a text entry is read from
// the class without the generic lookup.  `fallback` when the module has no
// HVX.  `hvx`: the module's HVX when known.
PyObject *sense_constant(PyObject *name, const char *fallback, PyObject *hvx = nullptr)
{
    static PyObject *const hvx_name = intern("HVX");
    PyObject *module = the_module();
    if (!hvx)
        hvx = module && hvx_name ? PyDict_GetItemWithError(PyModule_GetDict(module), hvx_name)
                                 : nullptr;
    if (!hvx) {
        if (PyErr_Occurred())
            PyErr_Clear();
        return PyUnicode_FromString(fallback);
    }
    if (Py_TYPE(hvx) == &PyType_Type) {
        PyObject *found = cpython::type_lookup(reinterpret_cast<PyTypeObject *>(hvx), name);
        if (found && PyUnicode_CheckExact(found))
            return Py_NewRef(found);
    }
    return PyObject_GetAttr(hvx, name);
}

}   // namespace

PyObject *make_tempconstr(PyObject *lhs, const char *sense_name, const char *sense_literal,
                          PyObject *rhs)
{
    // The three comparisons' names, looked up once.
    static PyObject *const le = intern("LESS_EQUAL"), *const ge = intern("GREATER_EQUAL"),
                           *const eq = intern("EQUAL");
    PyObject *name = nullptr;
    switch (sense_name[0]) {
    case 'L': name = std::strcmp(sense_name, "LESS_EQUAL") == 0 ? le : nullptr; break;
    case 'G': name = std::strcmp(sense_name, "GREATER_EQUAL") == 0 ? ge : nullptr; break;
    case 'E': name = std::strcmp(sense_name, "EQUAL") == 0 ? eq : nullptr; break;
    default: break;
    }
    if (!name)
        name = intern(sense_name);
    if (!name)
        return nullptr;
    const ModuleNames *kept = module_names();
    Ref sense = Ref::steal(sense_constant(name, sense_literal, kept ? kept->hvx : nullptr));
    if (!sense)
        return nullptr;
    // The module's own TempConstr is made directly (no Python-level call);
    // a replaced class is called like any class.
    static PyObject *const class_name = intern("TempConstr");
    PyObject *cls = kept ? kept->tempconstr : module_global(class_name);
    if (!cls)
        return nullptr;
    if (cls == tempconstr_class())
        return new_tempconstr(lhs, sense.get(), rhs);
    return PyObject_CallFunctionObjArgs(cls, lhs, sense.get(), rhs, nullptr);
}

bool append_float_text(std::string &out, double v)
{
    char *s = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!s) {
        PyErr_NoMemory();
        return false;
    }
    out += s;
    PyMem_Free(s);
    return true;
}

bool chain_blocks(PyObject *head, PyObject *(*next)(PyObject *), std::vector<Ref> &out)
{
    // Tortoise and hare: `slow` advances every second step, so meeting it
    // again means the links form a loop.
    PyObject *slow = head;
    size_t steps = 0;
    for (PyObject *cur = head; cur; cur = next(cur)) {
        if (steps > 0 && cur == slow) {
            PyErr_Format(PyExc_ValueError, "%s chain refers back to itself",
                         Py_TYPE(head)->tp_name);
            return false;
        }
        out.push_back(Ref::borrow(cur));
        if (++steps % 2 == 0)
            slow = next(slow);
    }
    return true;
}

}   // namespace halvexpy::expr
