// model_class.cpp: the unit `model`, which assembles the class Model.
//
// This is the one place where members join Model.  Each model file ends with
// one member table, `void model_<area>_members(ClassBuilder &b)`, declared in
// model.h; a new file adds its declaration there and one call to the list in
// unit_model() below.  A table may add its members in any order: the
// namespace is then put into the order of kMemberOrder, and a member that
// list does not name comes after the named ones.
#include "model/callback.h"
#include "model/model.h"

#include "binding/private_member.h"
#include "cpython/cpython.h"
#include "binding/units.h"

namespace halvexpy {

namespace {

// Builds the Python class Model at module load and later answers whether a model's type overrides
// one of a few chosen methods. unit_model() puts helper modules on the extension module, has the
// member tables fill one ClassBuilder, sorts the namespace and finishes the class. The finished
// class goes to remember_model_methods(), which stores the functions bound on it in g_own.
// model_overrides() compares against those stored pointers, so its answers mean something only
// once unit_model() has succeeded. Failures along the build path come back as -1 with a Python
// exception set.
const char kModelDoc[] =
    "Model: an optimization model held by the Halvex solver library.\n"
    "\n"
    "Commonly used methods:\n"
    "  addVar()        add a variable\n"
    "  addVars()       add a family of variables\n"
    "  addConstr()     add a constraint\n"
    "  addConstrs()    add a family of constraints\n"
    "  setObjective()  set the objective\n"
    "  optimize()      solve the model\n"
    "  update()        apply pending changes\n"
    "  getVars()       the model's variables\n"
    "  getConstrs()    the model's linear constraints\n"
    "  write()         write the model or its data to a file\n"
    "  dispose()       free the model\n"
    "\n"
    "Commonly used model attributes (read as model.<name>):\n"
    "  NumVars, NumConstrs, NumNZs, ModelSense, ObjVal, Status, Runtime, ModelName\n"
    "\n"
    "Further methods: addRange, addLConstr, addQConstr, addSOS, addGenConstr*, addMVar,\n"
    "addMConstr, getAttr, setAttr, setParam, getParamInfo, resetParams, read, copy,\n"
    "reset, remove, relax, fixed, presolve, computeIIS, tune, feasRelax, cbGet, ...\n"
    "\n"
    "Use help(Model.<method>) for details on each method, and help(HVX.attr) for\n"
    "the attributes.";

// ---------------------------------------------------------------- member order

// The class namespace lists its members in this order (hooks may add theirs
// in any order).
const char *const kMemberOrder[] = {
    "__new__",
    "__init__",
    "__dir__",
    "__del__",
    "dispose",
    "_typename",
    "_typeenum",
    "close",
    "__enter__",
    "__exit__",
    "__repr__",
    "_Model__indexname",
    "_Model__genexpr_key",
    "_Model__listify",
    "_splitlongmessage",
    "display",
    "__getattr__",
    "__setattr__",
    "_Model__setup",
    "_Model__getVar",
    "_Model__getConstr",
    "_Model__getSOS",
    "_Model__getQConstr",
    "_Model__getGenConstr",
    "_owns",
    "_Model__isAttrAvailable",
    "getVars",
    "getConstrs",
    "getJSONSolution",
    "getSOSs",
    "getQConstrs",
    "getGenConstrs",
    "getVarByName",
    "getConstrByName",
    "getConcurrentEnv",
    "discardConcurrentEnvs",
    "getMultiobjEnv",
    "discardMultiobjEnvs",
    "optimize",
    "optimizeBatch",
    "computeIIS",
    "tune",
    "getTuneResult",
    "remove",
    "_removeone",
    "reset",
    "update",
    "copy",
    "write",
    "getParamInfo",
    "setObjective",
    "setObjectiveN",
    "getObjective",
    "setPWLObj",
    "getPWLObj",
    "setParam",
    "resetParams",
    "read",
    "getAttr",
    "setAttr",
    "prefetchAttr",
    "message",
    "relax",
    "fixed",
    "convertToFixed",
    "presolve",
    "dualize",
    "feasibility",
    "linearize",
    "singleScenarioModel",
    "_Model__feasrelax",
    "feasRelaxS",
    "feasRelax",
    "printAttr",
    "_getConstrName",
    "printQuality",
    "printStats",
    "addVar",
    "addVars",
    "addMVar",
    "addLConstr",
    "_Model__addConstr",
    "_addNDConstr",
    "_addNDQConstr",
    "addConstr",
    "addQConstr",
    "addRange",
    "addConstrs",
    "_createX",
    "_nd_indexed_names",
    "addMConstr",
    "addMQConstr",
    "getA",
    "getQ",
    "_v811_setMObjective",
    "setMObjective",
    "addSOS",
    "addGenConstrMax",
    "addGenConstrMin",
    "addGenConstrAbs",
    "addGenConstrAnd",
    "addGenConstrOr",
    "addGenConstrNorm",
    "addGenConstrIndicator",
    "_addSingleGenConstrIndicator",
    "_addNDGenConstrIndicator",
    "addGenConstrPWL",
    "addGenConstrPoly",
    "addGenConstrExp",
    "addGenConstrLogistic",
    "addGenConstrExpA",
    "addGenConstrLog",
    "addGenConstrLogA",
    "addGenConstrPow",
    "addGenConstrSin",
    "addGenConstrCos",
    "addGenConstrTan",
    "getCoeff",
    "chgCoeff",
    "getCol",
    "getRow",
    "getSOS",
    "getQCRow",
    "getGenConstrMax",
    "getGenConstrMin",
    "getGenConstrAbs",
    "getGenConstrAnd",
    "getGenConstrOr",
    "getGenConstrNorm",
    "getGenConstrIndicator",
    "getGenConstrPWL",
    "getGenConstrPoly",
    "getGenConstrExp",
    "getGenConstrExpA",
    "getGenConstrLog",
    "getGenConstrLogA",
    "getGenConstrPow",
    "getGenConstrLogistic",
    "getGenConstrSin",
    "getGenConstrCos",
    "getGenConstrTan",
    "terminate",
    "singularVectors",
    "cbProceed",
    "cbStopOneMultiObj",
    "cbGet",
    "_map_coldata_to_vars",
    "cbGetNodeRel",
    "cbGetSolution",
    "cbSetSolution",
    "cbUseSolution",
    "cbCut",
    "cbLazy",
    "_cbCutOrLazy",
    "_Model__getupdatemode",
};

// Rewrites the namespace: the class entries first (__module__, __qualname__,
// __doc__), then the members in table order, then anything the table does
// not name, in the order it was added.
int order_namespace(PyObject *dict)
{
    // The builder's own dict has to be reordered in place, so its contents are saved first. A
    // Python dict iterates in insertion order, and assigning to an existing key keeps its old
    // position; only emptying and refilling it changes the order.
    Ref old = Ref::steal(PyDict_Copy(dict));
    if (!old)
        return -1;
    PyDict_Clear(dict);
    for (const char *key : {"__module__", "__qualname__", "__doc__"}) {
        // Borrowed from old, so the value must be stored in dict before it is deleted from old;
        // the other way round could free it in between. A key that is absent is skipped without an
        // error.
        PyObject *v = PyDict_GetItemString(old, key);
        if (v && (PyDict_SetItemString(dict, key, v) < 0 || PyDict_DelItemString(old, key) < 0))
            return -1;
    }
    // With zeta, addVar and optimize added in that order, this loop moves optimize and then
    // addVar, as the table has them, and leaves zeta behind in old.
    for (const char *key : kMemberOrder) {
        PyObject *v = PyDict_GetItemString(old, key);
        if (v && (PyDict_SetItemString(dict, key, v) < 0 || PyDict_DelItemString(old, key) < 0))
            return -1;
    }
    // Each key moved above was deleted from old, so only the unnamed members remain and they are
    // appended at the end. On an earlier error return dict is left partly filled, and the caller
    // must give up the class.
    return PyDict_Update(dict, old);
}

// The attribute takes its own reference to the imported module, so m may release its reference on
// return. A failed import returns -1 with the import's exception still pending.
int bind_module(PyObject *module, const char *name)
{
    Ref m = Ref::steal(PyImport_ImportModule(name));
    return m ? PyObject_SetAttrString(module, name, m) : -1;
}

// Tries the Python 2 module StringIO first and the io module second, and binds whichever class it
// finds under the one name HVXStringIO.
int bind_stringio(PyObject *module)
{
    Ref cls;
    Ref legacy = Ref::steal(PyImport_ImportModule("StringIO"));
    if (legacy)
        cls = Ref::steal(PyObject_GetAttrString(legacy, "StringIO"));
    // An empty cls means either the import or the attribute lookup failed, and an exception is
    // pending in both cases. The AttributeError test also requires legacy, so an AttributeError
    // raised while the module itself was being imported still propagates.
    if (!cls) {
        // `from StringIO import StringIO` failing with ImportError (a missing
        // name included) falls back to io.StringIO; anything else propagates.
        if (!PyErr_ExceptionMatches(PyExc_ImportError) &&
            !(legacy && PyErr_ExceptionMatches(PyExc_AttributeError)))
            return -1;
        // The handled exception must be gone before more Python calls are made, or it would
        // surface later as an unrelated error.
        PyErr_Clear();
        Ref io = Ref::steal(PyImport_ImportModule("io"));
        if (!io)
            return -1;
        cls = Ref::steal(PyObject_GetAttrString(io, "StringIO"));
        if (!cls)
            return -1;
    }
    return PyObject_SetAttrString(module, "HVXStringIO", cls);
}

}   // namespace

// kMemberOrder lists private members in Python's mangled form, such as _Model__setup. The final
// key in the namespace has to match that spelling, or the member sorts behind the named ones.
void model_private_method(ClassBuilder &b, const FunctionDef &def)
{
    b.method(def);
    make_private(b, "Model", def.name);
}

void model_private_staticmethod(ClassBuilder &b, const FunctionDef &def)
{
    b.staticmethod(def);
    make_private(b, "Model", def.name);
}

int unit_model(PyObject *module)
{
    // The loop stops at the first module that cannot be imported, before any part of the class is
    // built.
    for (const char *name : {"types", "gc", "itertools", "re", "dis", "numbers"})
        if (bind_module(module, name) < 0)
            return -1;
    if (bind_stringio(module) < 0)
        return -1;

    ClassBuilder b("Model", kModelDoc);
    model_core_members(b);
    model_attr_members(b);
    model_file_members(b);
    model_building_members(b);
    model_objective_members(b);
    model_coeff_members(b);
    model_report_members(b);
    model_solving_members(b);
    model_genconstr_members(b);
    model_callback_members(b);
    model_derived_members(b);
    model_matrix_members(b);
    // The member tables return nothing, so their errors are collected in the builder and tested
    // once here. The test comes first, so a namespace that failed to build is not sorted.
    if (b.failed() || order_namespace(b.dict()) < 0) {
        // Keeps a more precise exception if one is pending, and otherwise supplies one, because
        // returning -1 without an exception would make Python report a SystemError.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "class Model could not be built");
        return -1;
    }
    // Finishing comes after the sorting, since the type takes its members from the namespace as it
    // stands at this point.
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? remember_model_methods(cls) : -1;
}

namespace {

struct OwnMethod {
    ModelMethod method;
    const char *name;
    PyObject *function;   // strong: the one bound on Model
};

// model_overrides() picks a row by the numeric value of the ModelMethod, so the rows must stand in
// enumerator order: the row for kUpdate, at index 3, is found only if kUpdate equals 3. A new
// enumerator needs its row at the matching position.
OwnMethod g_own[] = {
    {ModelMethod::kAddRange, "addRange", nullptr},
    {ModelMethod::kMessage, "message", nullptr},
    {ModelMethod::kSplitLongMessage, "_splitlongmessage", nullptr},
    {ModelMethod::kUpdate, "update", nullptr},
    {ModelMethod::kGetAttr, "getAttr", nullptr},
    {ModelMethod::kSetAttr, "setAttr", nullptr},
};

}   // namespace

int remember_model_methods(PyObject *cls)
{
    // A missing name stops the loop with an error, so renaming one of these methods in a member
    // table makes the module fail to load instead of leaving an empty entry.
    for (OwnMethod &own : g_own) {
        PyObject *found =
            cpython::type_lookup(reinterpret_cast<PyTypeObject *>(cls), intern(own.name));
        if (!found) {
            PyErr_Format(PyExc_RuntimeError, "class Model has no method %s", own.name);
            return -1;
        }
        // The table holds its own reference, which keeps the pointer valid for comparison even if
        // the class attribute is later replaced. A repeated call releases the previous function.
        Py_XSETREF(own.function, Py_NewRef(found));
    }
    return 0;
}

// A lookup through the type's method cache: cheap enough for every call.
bool model_overrides(PyObject *model, ModelMethod method)
{
    const OwnMethod &own = g_own[static_cast<size_t>(method)];
    // Before the class has been remembered there is nothing to compare with, so the answer is no
    // override.
    if (!own.function)
        return false;
    PyObject *name = intern(own.name);
    // Compares identity: a subclass that merely inherits update finds the same object and gives
    // false, while one defining its own update gives true. Replacing or deleting the attribute on
    // Model itself also gives true. The lookup goes through the type, so an attribute set on a
    // single instance is not seen.
    return name && cpython::type_lookup(Py_TYPE(model), name) != own.function;
}

}   // namespace halvexpy
