// halvexpy.cpp: the module entry, the create hook and the module body.
//
// Load state is process-wide and touched only under the interpreter lock:
// the module object (set once the body starts, emptied if it fails), the id of
// the first interpreter that created the module, and the assertions flag.
// A body that ran to the end makes the module the only one of the process:
// later creations hand it back and a second body run on it does nothing.
#include "binding/binding.h"
#include "cpython/cpython.h"
#include "binding/units.h"

#include <cstring>
#include <string>
#include <unordered_map>

// A host that embeds halvexpy as its main program may set this before the
// import; the module never writes it.
extern "C" {
__attribute__((visibility("default"))) int halvexpy_main_program = 0;
}

namespace halvexpy {

int g_assertions = 1;

namespace {

bool g_interp_known = false;
int64_t g_first_interp = -1;

std::unordered_map<std::string, PyObject *> &builtins_table()
{
    static std::unordered_map<std::string, PyObject *> table;
    return table;
}

const char *const kRequiredBuiltins[] = {
    "object",
    "property",
    "staticmethod",
    "ImportError",
    "super",
    "range",
    "print",
    "MemoryError",
    "enumerate",
    "DeprecationWarning",
    "NotImplemented",
    "reversed",
    "min",
    "NotImplementedError",
    "ValueError",
    "IndexError",
    "AttributeError",
    "AssertionError",
    "Ellipsis",
    "max",
    "RuntimeWarning",
    "all",
    "zip",
    "TypeError",
    "map",
    "sum",
    "OverflowError",
    "KeyError",
    "chr",
    "__import__",
    "id",
};

PyObject *create_hook(PyObject *spec, PyModuleDef *)
{
    int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1)
        return nullptr;
    if (!g_interp_known) {
        g_interp_known = true;
        g_first_interp = id;
    } else if (id != g_first_interp) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into "
                        "one interpreter per process.");
        return nullptr;
    }
    if (the_module())
        return Py_NewRef(the_module());

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name)
        return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name));
    if (!module)
        return nullptr;
    PyObject *mdict = PyModule_GetDict(module);
    struct Copy {
        const char *from, *to;
        bool allow_none;
    };
    const Copy copies[] = {{"loader", "__loader__", true},
                           {"origin", "__file__", true},
                           {"parent", "__package__", true},
                           {"submodule_search_locations", "__path__", false}};
    for (const Copy &c : copies) {
        Ref v = Ref::steal(PyObject_GetAttrString(spec, c.from));
        if (!v) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                continue;
            }
            return nullptr;
        }
        if (v.get() == Py_None && !c.allow_none)
            continue;
        if (PyDict_SetItemString(mdict, c.to, v) < 0)
            return nullptr;
    }
    return module.release();
}

#define HVX_STR2(x) #x
#define HVX_STR(x) HVX_STR2(x)
// The major.minor text of the interpreter series the module was compiled for.
constexpr const char *kBuiltFor = HVX_STR(PY_MAJOR_VERSION) "." HVX_STR(PY_MINOR_VERSION);
#undef HVX_STR
#undef HVX_STR2

int version_check()
{
    const char *rt = Py_GetVersion();
    if (std::strncmp(rt, kBuiltFor, 4) == 0)
        return 0;
    char mm[5] = {0};
    int dots = 0;
    for (int i = 0; i < 4 && rt[i]; ++i) {
        char c = rt[i];
        if (c == '.') {
            if (++dots == 2)
                break;
        } else if (c < '0' || c > '9')
            break;
        mm[i] = c;
    }
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time version %s of module '%.100s' does not match runtime "
                            "version %s",
                            kBuiltFor, "halvexpy", mm);
}

// A flag that cannot be read or tested stays on, and the error that said so
// fails the import.
int read_debug_flag(PyObject *builtins)
{
    g_assertions = 1;
    PyObject *dbg = PyObject_GetAttrString(builtins, "__debug__");
    if (!dbg)
        return -1;
    int t = PyObject_IsTrue(dbg);
    Py_DECREF(dbg);
    if (t < 0)
        return -1;
    g_assertions = t;
    return 0;
}

int capture_builtins(PyObject *builtins)
{
    for (const char *name : kRequiredBuiltins) {
        PyObject *v = PyObject_GetAttrString(builtins, name);
        if (!v) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
            }
            return -1;
        }
        auto [it, fresh] = builtins_table().emplace(name, v);
        if (!fresh) {
            Py_DECREF(it->second);
            it->second = v;
        }
    }
    return 0;
}

int export_capsule(PyObject *module, const char *key, void *fn, const char *signature)
{
    static const char *kTableName = "__capi__";
    PyObject *table = PyObject_GetAttrString(module, kTableName);
    if (!table) {
        PyErr_Clear();
        table = PyDict_New();
        if (!table || PyObject_SetAttrString(module, kTableName, table) < 0) {
            Py_XDECREF(table);
            return -1;
        }
    }
    Ref owned = Ref::steal(table);
    Ref capsule = Ref::steal(PyCapsule_New(fn, signature, nullptr));
    if (!capsule)
        return -1;
    return PyDict_SetItemString(table, key, capsule);
}

struct Unit {
    const char *name;
    int (*run)(PyObject *);
};

#define HALVEXPY_UNIT_ROW(name) {#name, unit_##name},
const Unit kUnits[] = {HALVEXPY_UNITS(HALVEXPY_UNIT_ROW)};
#undef HALVEXPY_UNIT_ROW

int module_body(PyObject *module)
{
    // 1. Re-initialisation guard.
    if (the_module()) {
        if (the_module() == module)
            return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'halvexpy' has already been imported. Re-initialisation is "
                        "not supported.");
        return -1;
    }
    // 2. The process-wide module object.
    set_the_module(module);
    const char *failing_unit = nullptr;
    bool traceback_entry = false;
    auto fail = [&]() {
        if (traceback_entry && PyErr_Occurred()) {
            std::string file =
                std::string("halvexpy/") + (failing_unit ? failing_unit : "halvexpy") + ".cpp";
            cpython::add_traceback("init halvexpy", file.c_str(), 0);
        }
        set_the_module(nullptr);
        return -1;
    };
    PyObject *builtins = PyImport_AddModule("builtins");   // borrowed
    if (!builtins || PyObject_SetAttrString(module, "__builtins__", builtins) < 0)
        return fail();
    // 3. Version check.
    if (version_check() < 0)
        return fail();
    // 4. Shared constants are made on first use by each function.
    traceback_entry = true;
    // 5. Assertions flag.
    if (read_debug_flag(builtins) < 0)
        return fail();
    // 6. Embedding host as main program.
    // (A NULL value would delete the attribute, so a failed allocation is
    // checked before the assignment.)
    if (halvexpy_main_program) {
        Ref main_name = Ref::steal(PyUnicode_FromString("__main__"));
        if (!main_name || PyObject_SetAttrString(module, "__name__", main_name) < 0)
            return fail();
    }
    // 7. Registration under the fixed name.
    PyObject *modules = PyImport_GetModuleDict();   // borrowed
    Ref fixed_name = Ref::steal(PyUnicode_FromString("halvexpy"));
    if (!fixed_name)
        return fail();
    int has = PyDict_Contains(modules, fixed_name);
    if (has < 0 || (!has && PyDict_SetItem(modules, fixed_name, module) < 0))
        return fail();
    // 8. Required builtins.
    if (capture_builtins(builtins) < 0)
        return fail();
    // 9. Capsule table.
    if (export_capsule(module, "callbackstub", reinterpret_cast<void *>(&callbackstub),
                       "int (__stdcall )(void *, void *, int, void *)") < 0 ||
        export_capsule(module, "logcallbackstub", reinterpret_cast<void *>(&logcallbackstub),
                       "int (__stdcall )(char *, void *)") < 0)
        return fail();
    // 10. Native types.
    if (ready_expression_types(module) < 0 || ready_support_types(module) < 0)
        return fail();
    // 11. The source units, in order.
    for (const Unit &u : kUnits) {
        failing_unit = u.name;
        if (u.run(module) < 0)
            return fail();
    }
    failing_unit = nullptr;
    // 12. Tail.
    if (bind_expression_reconstructors(module) < 0)
        return fail();
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyObject_SetAttrString(module, "__test__", test) < 0)
        return fail();
    return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create_hook)},
    {Py_mod_exec, reinterpret_cast<void *>(module_body)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "halvexpy", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}   // namespace

PyObject *builtin(const char *name)
{
    auto it = builtins_table().find(name);
    if (it != builtins_table().end())
        return it->second;
    return module_global(name);
}

}   // namespace halvexpy

extern "C" __attribute__((visibility("default"))) PyObject *PyInit_halvexpy(void)
{
    return PyModuleDef_Init(&halvexpy::kModuleDef);
}
