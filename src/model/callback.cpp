// callback.cpp: CallbackClass, the callback code table and per-solve
// wrapper, and the solver-callback entry.
//
// The class carries the where and what codes the library passes to and
// accepts from a callback, as int class attributes defined before any method.
// HVX holds one instance, made with neither model nor function, only to read
// codes through; a solve with a user callback makes its own instance, and all
// instances share the codes.
//
// A wrapper's state, in its instance dictionary:
//   _CallbackClass__cbfunc   the user's function
//   _n                       NumVars when the solve started (absent for a
//                            wrapper made without a Model)
//   _cbdata, _where          what the last callback delivered
//   _sol, _noderel           read caches, None on entry to the user function
//                            and again after it returned normally
//   _setsol                  pending solution (None, or _n values with
//                            HVX.UNDEFINED for the ones not given)
#include "model/callback.h"

#include "binding/forward.h"
#include "binding/handles.h"
#include "model/model_state.h"
#include "binding/module_class.h"
#include "env/env_util.h"
#include "expr/expr_api.h"
#include "model/model.h"
#include "module/const_tables.h"
#include "binding/units.h"
#include "objects/objects.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace halvexpy {

namespace {

// ---------------------------------------------------------------- codes

struct CallbackCode {
    const char *name;
    int value;
    const char *help;
};

// Definition order, which is not numeric order: the barrier what codes follow
// the simplex ones.  A what code is 1000 times its where code plus a serial.
const CallbackCode kWhereCodes[] = {
    {"POLLING", 0, "periodic polling callback"},
    {"PRESOLVE", 1, "currently performing presolve"},
    {"SIMPLEX", 2, "currently in simplex"},
    {"MIP", 3, "currently in MIP"},
    {"MIPSOL", 4, "found a new MIP incumbent"},
    {"MIPNODE", 5, "currently exploring a MIP node"},
    {"MESSAGE", 6, "printing a log message"},
    {"BARRIER", 7, "currently in barrier"},
    {"MULTIOBJ", 8, "in a multi-objective optimization"},
    {"IIS", 9, "in an IIS computation"},
};

const CallbackCode kWhatCodes[] = {
    {"PRE_COLDEL", 1000, "PRESOLVE: number of columns removed so far"},
    {"PRE_ROWDEL", 1001, "PRESOLVE: number of rows removed so far"},
    {"PRE_SENCHG", 1002, "PRESOLVE: number of constraint senses changed so far"},
    {"PRE_BNDCHG", 1003, "PRESOLVE: number of variable bounds changed so far"},
    {"PRE_COECHG", 1004, "PRESOLVE: number of coefficients changed so far"},
    {"SPX_ITRCNT", 2000, "SIMPLEX: current simplex iteration count"},
    {"SPX_OBJVAL", 2001, "SIMPLEX: current simplex objective value"},
    {"SPX_PRIMINF", 2002, "SIMPLEX: current primal infeasibility"},
    {"SPX_DUALINF", 2003, "SIMPLEX: current dual infeasibility"},
    {"SPX_ISPERT", 2004, "SIMPLEX: is the problem perturbed?"},
    {"BARRIER_ITRCNT", 7001, "BARRIER: current barrier iteration count"},
    {"BARRIER_PRIMOBJ", 7002, "BARRIER: primal objective value for the current iterate"},
    {"BARRIER_DUALOBJ", 7003, "BARRIER: dual objective value for the current iterate"},
    {"BARRIER_PRIMINF", 7004, "BARRIER: primal infeasibility for the current iterate"},
    {"BARRIER_DUALINF", 7005, "BARRIER: dual infeasibility for the current iterate"},
    {"BARRIER_COMPL", 7006, "BARRIER: complementarity violation for the current iterate"},
    {"MIP_OBJBST", 3000, "MIP: current best objective"},
    {"MIP_OBJBND", 3001, "MIP: current best objective bound"},
    {"MIP_NODCNT", 3002, "MIP: current explored node count"},
    {"MIP_SOLCNT", 3003, "MIP: current count of feasible solutions found"},
    {"MIP_CUTCNT", 3004, "MIP: current count of cutting planes applied"},
    {"MIP_NODLFT", 3005, "MIP: current unexplored node count"},
    {"MIP_ITRCNT", 3006, "MIP: current simplex iteration count"},
    {"MIP_OPENSCENARIOS", 3007, "MIP: number of scenarios still open"},
    {"MIP_PHASE", 3008, "MIP: current solution phase (see HVX.PHASE_MIP_NOREL)"},
    {"MIPSOL_SOL", 4001, "MIPSOL: solution vector for the new solution"},
    {"MIPSOL_OBJ", 4002, "MIPSOL: objective value of the new solution"},
    {"MIPSOL_OBJBST", 4003, "MIPSOL: current best objective"},
    {"MIPSOL_OBJBND", 4004, "MIPSOL: current best objective bound"},
    {"MIPSOL_NODCNT", 4005, "MIPSOL: current explored node count"},
    {"MIPSOL_SOLCNT", 4006, "MIPSOL: current count of feasible solutions found"},
    {"MIPSOL_OPENSCENARIOS", 4007, "MIPSOL: number of scenarios still open"},
    {"MIPSOL_PHASE", 4008, "MIPSOL: current solution phase"},
    {"MIPNODE_STATUS", 5001, "MIPNODE: optimization status of the node relaxation"},
    {"MIPNODE_REL", 5002, "MIPNODE: solution of the node relaxation"},
    {"MIPNODE_OBJBST", 5003, "MIPNODE: current best objective"},
    {"MIPNODE_OBJBND", 5004, "MIPNODE: current best objective bound"},
    {"MIPNODE_NODCNT", 5005, "MIPNODE: current explored node count"},
    {"MIPNODE_SOLCNT", 5006, "MIPNODE: current count of feasible solutions found"},
    {"MIPNODE_BRVAR", 5007, "MIPNODE: branching variable chosen at the node"},
    {"MIPNODE_OPENSCENARIOS", 5008, "MIPNODE: number of scenarios still open"},
    {"MIPNODE_PHASE", 5009, "MIPNODE: current solution phase"},
    {"MSG_STRING", 6001, "MESSAGE: the log message being printed"},
    {"RUNTIME", 6002, "any where code but POLLING: elapsed solver time (seconds)"},
    {"WORK", 6003, "any where code but POLLING: work spent so far"},
    {"MULTIOBJ_OBJCNT", 8001, "MULTIOBJ: number of objectives solved so far"},
    {"MULTIOBJ_SOLCNT", 8002, "MULTIOBJ: number of solutions found so far"},
    {"MULTIOBJ_SOL", 8003, "MULTIOBJ: solution vector of the last solution"},
    {"IIS_CONSTRMIN", 9001, "IIS: constraints known to be in the IIS"},
    {"IIS_CONSTRMAX", 9002, "IIS: constraints that may still be in the IIS"},
    {"IIS_CONSTRGUESS", 9003, "IIS: estimated size of the constraint part of the IIS"},
    {"IIS_BOUNDMIN", 9004, "IIS: bounds known to be in the IIS"},
    {"IIS_BOUNDMAX", 9005, "IIS: bounds that may still be in the IIS"},
    {"IIS_BOUNDGUESS", 9006, "IIS: estimated size of the bound part of the IIS"},
};

std::string callback_doc()
{
    std::string doc = "Halvex callback codes.\n"
                      "\n"
                      "A callback is a function of two arguments, the model and a where code,\n"
                      "passed to Model.optimize():\n"
                      "\n"
                      "  def mycallback(model, where):\n"
                      "      if where == HVX.Callback.MIPSOL:\n"
                      "          print(model.cbGet(HVX.Callback.MIPSOL_OBJ))\n"
                      "\n"
                      "  model.optimize(mycallback)\n"
                      "\n"
                      "The solver calls it at several points of the solve; the where code says\n"
                      "which.  Within it, model.cbGet(what) reads one piece of progress data,\n"
                      "the what code naming the piece and the where codes at which it may be\n"
                      "asked.\n"
                      "\n"
                      "Where codes:\n";
    for (const CallbackCode &c : kWhereCodes)
        append_listing(doc, c.name, c.help, 24);
    doc += "\nWhat codes:\n";
    for (const CallbackCode &c : kWhatCodes)
        append_listing(doc, c.name, c.help, 24);
    doc += "\n"
           "Methods a callback may call on the model: cbGet(), cbGetSolution(),\n"
           "cbGetNodeRel(), cbSetSolution(), cbUseSolution(), cbCut(), cbLazy(),\n"
           "cbProceed() and cbStopOneMultiObj().\n";
    return doc;
}

// ---------------------------------------------------------------- methods

// CallbackClass(model, function): keeps the user function and, for a real
// model, its variable count as of the start of the solve.
PyObject *CallbackClass_init(PyObject *self, PyObject *model, PyObject *function)
{
    if (PyObject_SetAttr(self, intern("_CallbackClass__cbfunc"), function) < 0)
        return nullptr;
    // Model is looked up when this runs; a build that binds no Model has no
    // model to recognise.
    PyObject *model_cls = module_class("Model");   // borrowed
    if (!model_cls)
        return none();
    int is_model = PyObject_IsInstance(model, model_cls);
    if (is_model < 0)
        return nullptr;
    if (is_model) {
        Ref n = Ref::steal(PyObject_CallMethodOneArg(model, intern("getAttr"), intern("NumVars")));
        if (!n || PyObject_SetAttr(self, intern("_n"), n) < 0)
            return nullptr;
    }
    return none();
}

// _solnow(): submits the pending solution; the library's objective value for
// it, or None when nothing is pending.  The pending solution stays set when
// one of its values does not convert, and when no callback is running.
PyObject *CallbackClass_solnow(PyObject *self)
{
    Ref setsol = Ref::steal(get_attr(self, "_setsol"));
    if (!setsol)
        return nullptr;
    if (setsol.get() == Py_None)
        return none();
    Ref nobj = Ref::steal(get_attr(self, "_n"));
    if (!nobj)
        return nullptr;
    Py_ssize_t n = PyLong_AsSsize_t(nobj);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    Ref cbdata_handle = Ref::steal(get_attr(self, "_cbdata"));
    void *cbdata = nullptr;
    if (!cbdata_handle || !callback_data(cbdata_handle, cbdata))
        return nullptr;

    std::vector<double> solution(static_cast<size_t>(n > 0 ? n : 0));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(setsol, i));
        if (!item)
            return nullptr;
        double d = PyFloat_AsDouble(item);
        if (d == -1.0 && PyErr_Occurred())
            return nullptr;
        solution[static_cast<size_t>(i)] = d;
    }
    if (PyObject_SetAttr(self, intern("_setsol"), Py_None) < 0)
        return nullptr;
    double objval = 0.0;
    int rc = HVXcbsolution(cbdata, solution.data(), &objval);
    if (rc != 0)
        return raise_error(rc, "Failed to submit solution in callback");
    return PyFloat_FromDouble(objval);
}

// callback(model, cbdata, where): one callback of the solve.  Each callback
// starts with empty caches; an exception of the user's function leaves the
// rest undone (a pending solution is then dropped by the next callback).
PyObject *CallbackClass_callback(PyObject *self, PyObject *model, PyObject *cbdata, PyObject *where)
{
    if (PyObject_SetAttr(self, intern("_cbdata"), cbdata) < 0 ||
        PyObject_SetAttr(self, intern("_where"), where) < 0 ||
        PyObject_SetAttr(self, intern("_sol"), Py_None) < 0 ||
        PyObject_SetAttr(self, intern("_noderel"), Py_None) < 0 ||
        PyObject_SetAttr(self, intern("_setsol"), Py_None) < 0)
        return nullptr;
    Ref function = Ref::steal(get_attr(self, "_CallbackClass__cbfunc"));
    if (!function)
        return nullptr;
    PyObject *call_args[] = {model, where};
    Ref result = Ref::steal(PyObject_Vectorcall(function, call_args, 2, nullptr));
    if (!result)
        return nullptr;
    if (PyObject_SetAttr(self, intern("_sol"), Py_None) < 0 ||
        PyObject_SetAttr(self, intern("_noderel"), Py_None) < 0)
        return nullptr;
    Ref submitted = Ref::steal(PyObject_CallMethodNoArgs(self, intern("_solnow")));
    if (!submitted)
        return nullptr;
    return none();
}

// ---------------------------------------------------------------- the entry

// The name an expired callback data capsule carries.  Unwrapping with the
// null name then fails, so the pointer can no longer reach the library.
const char kExpiredCallbackData[] = "halvexpy.expired callback data";

// Runs `_callback.callback(model, handle, where)`; 0, or -1 with the
// exception set.  The handle expires when the call returns.
int run_callback(PyObject *model, void *cbdata, int where)
{
    Ref wrapper = Ref::steal(get_attr(model, "_callback"));
    if (!wrapper)
        return -1;
    Ref handle = Ref::steal(wrap_ptr(cbdata));
    if (!handle)
        return -1;
    Ref where_obj = Ref::steal(PyLong_FromLong(where));
    if (!where_obj)
        return -1;
    Ref result = Ref::steal(PyObject_CallMethodObjArgs(wrapper, intern("callback"), model,
                                                       handle.get(), where_obj.get(), nullptr));
    if (PyCapsule_CheckExact(handle.get())) {
        PyObject *pending = PyErr_GetRaisedException();
        if (PyCapsule_SetName(handle, kExpiredCallbackData) < 0)
            PyErr_Clear();
        PyErr_SetRaisedException(pending);
    }
    return result ? 0 : -1;
}

}   // namespace

// ---------------------------------------------------------------- services

bool callback_data(PyObject *handle, void *&out)
{
    if (handle == Py_None ||
        (PyCapsule_CheckExact(handle) && PyCapsule_GetName(handle) == kExpiredCallbackData)) {
        raise_error(HVX_ERROR_CALLBACK, "No callback in progress");
        return false;
    }
    return unwrap_ptr(handle, out);
}

// The library calls this on the thread that runs the solve, which released
// the interpreter lock for it.  No exception leaves it and it always returns
// 0; the model handle argument is not needed (the user data is the Model).
int callbackstub(void *model, void *cbdata, int where, void *usrdata)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    if (usrdata) {
        PyObject *owner = static_cast<PyObject *>(usrdata);
        Py_INCREF(owner);
        int rc;
        try {
            rc = run_callback(owner, cbdata, where);
        } catch (const std::exception &) {
            PyErr_NoMemory();
            rc = -1;
        }
        // Reported once, through the unraisable hook, which never exits the
        // interpreter (not even for SystemExit): the library is still inside
        // its solve, which goes on, and the callback is called again.
        if (rc < 0)
            PyErr_WriteUnraisable(intern("halvexpy.callbackstub"));
        Py_DECREF(owner);
    }
    PyGILState_Release(gil);
    return 0;
}

// ---------------------------------------------------------------- Model members
//
// The callback-time methods work on the wrapper in `Model._callback`; with
// none there (no solve with a callback yet) they raise AttributeError, as
// reading a member of the missing wrapper would, saying what is wrong.
// Callback data that belongs to an ended callback never reaches the library
// (`callback_data` refuses it).

namespace {

using env_support::number_to_int;
using expr::is_linexpr;
using expr::LinearTerms;
using expr::read_linear;

constexpr int kWhereMip = 3, kWhereMipSol = 4, kWhereMipNode = 5, kWhereMultiObj = 8;
constexpr int kWhatMipSolSol = 4001, kWhatMipNodeRel = 5002, kWhatMultiObjSol = 8003;
constexpr double kUndefined = 1e101;

// wrapper.<name> as a C int.
bool int_member(PyObject *wrapper, const char *name, int &out)
{
    Ref v = Ref::steal(get_attr(wrapper, name));
    return v && to_int(v, out);
}

bool cbdata_of(PyObject *wrapper, void *&out)
{
    Ref h = Ref::steal(get_attr(wrapper, "_cbdata"));
    return h && callback_data(h, out);
}

// Inside a callback a variable is refused with code 0, as cbCut and cbLazy
// refuse theirs.
PyObject *not_in_model() { return raise_error(0, "Variable not in model"); }

// Whether `obj` (a Var or an MVar) belongs to the model whose capsule is
// `capsule`: a variable of another model would read or set this model's
// variable at its position.  An MVar without elements holds no model and
// names nothing.  A null capsule tests nothing (the static mapping method
// knows no model).  false with an exception.
bool owned_here(PyObject *capsule, PyObject *obj)
{
    if (!capsule)
        return true;
    if (!is_var(obj)) {
        Ref theirs = Ref::steal(get_attr(obj, "_cmodel"));
        if (!theirs)
            return false;
        if (theirs.get() == Py_None)
            return true;
    }
    int own = same_model(obj, capsule);
    if (own == 0)
        not_in_model();
    return own > 0;
}

// The position obj.__cindex__() gives; a negative one (a variable not yet
// numbered or removed) never indexes a vector from its end.  The ownership
// test comes first, as in the argument helpers.
bool position_of(PyObject *capsule, PyObject *obj, Py_ssize_t &pos)
{
    if (!owned_here(capsule, obj))
        return false;
    Ref r = Ref::steal(handle_cindex_of(obj));
    if (!r)
        return false;
    pos = PyLong_AsSsize_t(r);
    if (pos == -1 && PyErr_Occurred())
        return false;
    if (pos < 0) {
        not_in_model();
        return false;
    }
    return true;
}

// coldata[x.__cindex__()] for a Var, x._indexed_data(coldata, dtype) else.
PyObject *map_one(PyObject *capsule, PyObject *coldata, PyObject *x, PyObject *dtype, bool as_var)
{
    if (!as_var) {
        // Anything but an MVar fails at _indexed_data, with Python's error.
        int is_mvar = isinstance_module_class(x, "MVar");
        if (is_mvar < 0 || (is_mvar && !owned_here(capsule, x)))
            return nullptr;
        return PyObject_CallMethodObjArgs(x, intern("_indexed_data"), coldata, dtype, nullptr);
    }
    Py_ssize_t pos;
    if (!position_of(capsule, x, pos))
        return nullptr;
    return PySequence_GetItem(coldata, pos);
}

// The mapped values of a sequence: a new list; its first element decides
// between variables and matrix variables.
PyObject *map_sequence(PyObject *capsule, PyObject *coldata, PyObject *seq, PyObject *dtype)
{
    Py_ssize_t n = PyObject_Length(seq);
    if (n < 0)
        return nullptr;
    Ref out = Ref::steal(PyList_New(n));
    if (!out || n == 0)
        return out.release();
    bool as_var = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref x = Ref::steal(PySequence_GetItem(seq, i));
        if (!x)
            return nullptr;
        if (i == 0)
            as_var = is_var(x);
        PyObject *v = map_one(capsule, coldata, x, dtype, as_var);
        if (!v)
            return nullptr;
        PyList_SET_ITEM(out.get(), i, v);
    }
    return out.release();
}

// `capsule`: the model's, whose variables alone are mapped; null maps any.
PyObject *map_coldata_to_vars(PyObject *capsule, PyObject *coldata, PyObject *v, PyObject *dtype)
{
    if (is_var(v))
        return map_one(capsule, coldata, v, dtype, true);
    int is_mvar = isinstance_module_class(v, "MVar");
    if (is_mvar < 0)
        return nullptr;
    if (is_mvar)
        return map_one(capsule, coldata, v, dtype, false);
    if (PyDict_Check(v)) {
        Ref keys =
            Ref::steal(PySequence_List(Ref::steal(PyObject_CallMethodNoArgs(v, intern("keys")))));
        Ref values =
            Ref::steal(PySequence_List(Ref::steal(PyObject_CallMethodNoArgs(v, intern("values")))));
        if (!keys || !values)
            return nullptr;
        Ref mapped = Ref::steal(map_sequence(capsule, coldata, values, dtype));
        if (!mapped)
            return nullptr;
        Ref pairs = Ref::steal(PyList_New(PyList_GET_SIZE(keys.get())));
        if (!pairs)
            return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject *pair =
                PyTuple_Pack(2, PyList_GET_ITEM(keys.get(), i), PyList_GET_ITEM(mapped.get(), i));
            if (!pair)
                return nullptr;
            PyList_SET_ITEM(pairs.get(), i, pair);
        }
        PyObject *cls = module_class("tupledict");   // borrowed
        if (!cls)
            return PyErr_Format(PyExc_NameError, "name 'tupledict' is not defined");
        return PyObject_CallOneArg(cls, pairs);
    }
    return map_sequence(capsule, coldata, v, dtype);
}

PyObject *Model_map_coldata_to_vars(PyObject *coldata, PyObject *v, PyObject *dtype)
{
    return map_coldata_to_vars(nullptr, coldata, v, dtype);
}

// self._callback, or null with AttributeError when no solve with a callback
// has put a wrapper there.
Ref model_callback(PyObject *self, const char *method)
{
    Ref cb = Ref::steal(get_attr(self, "_callback"));
    if (cb && cb.get() == Py_None) {
        PyErr_Format(PyExc_AttributeError,
                     "%s: no callback is in progress on this model; callback methods are "
                     "called from within the callback function passed to optimize()",
                     method);
        return Ref();
    }
    return cb;
}

PyObject *wrong_where(const char *allowed)
{
    return raise_error(HVX_ERROR_CALLBACK, (std::string("where != ") + allowed).c_str());
}

// self._callback, when its `_where` is one of `wheres` (into `where`);
// else null with "where != <allowed>".
Ref callback_where(PyObject *self, const char *method, std::initializer_list<int> wheres,
                   const char *allowed, int &where)
{
    Ref cb = model_callback(self, method);
    if (!cb || !int_member(cb, "_where", where))
        return Ref();
    for (int w : wheres)
        if (where == w)
            return cb;
    wrong_where(allowed);
    return Ref();
}

PyObject *Model_cbGet(PyObject *self, PyObject *what_obj)
{
    Ref cb = model_callback(self, "cbGet");
    if (!cb)
        return nullptr;
    int what;
    if (!number_to_int(what_obj, what))
        return nullptr;
    void *data;
    if (!cbdata_of(cb, data))
        return nullptr;
    int type = 0, array = 0;
    if (int rc = HVXgetcbwhatinfo(data, what, &type, &array))
        return raise_error(rc, self);
    if (array == 1)
        return raise_error(0, "Array data requested from cbGet()");
    int where;
    if (!int_member(cb, "_where", where))
        return nullptr;
    union {
        int i;
        double d;
        const char *s;
    } value{};
    if (int rc = HVXcbget(data, where, what, &value))
        return raise_error(rc, "Callback error");
    switch (type) {
    case 1: return PyLong_FromLong(value.i);
    case 2: return PyFloat_FromDouble(value.d);
    case 3: return bytes_to_string(value.s ? value.s : "");
    default: return raise_error(HVX_ERROR_INTERNAL, "Unexpected callback data type");
    }
}

// One of the wrapper's vector caches, read from the library at most once
// per callback.  New reference.
PyObject *cached_vector(PyObject *cb, const char *cache, int where, int what, const char *failure)
{
    Ref held = Ref::steal(get_attr(cb, cache));
    if (!held || held.get() != Py_None)
        return held.release();
    int n;
    if (!int_member(cb, "_n", n))
        return nullptr;
    void *data;
    if (!cbdata_of(cb, data))
        return nullptr;
    std::vector<double> values(static_cast<size_t>(n > 0 ? n : 0));
    if (int rc = HVXcbget(data, where, what, values.data()))
        return raise_error(rc, failure);
    Ref list = Ref::steal(PyList_New(n));
    if (!list)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        PyObject *f = PyFloat_FromDouble(values[static_cast<size_t>(i)]);
        if (!f)
            return nullptr;
        PyList_SET_ITEM(list.get(), i, f);
    }
    if (PyObject_SetAttr(cb, intern(cache), list) < 0)
        return nullptr;
    return list.release();
}

// A vector cache's values for `vars` of `self`, as map_coldata_to_vars
// maps them.
PyObject *vector_for(PyObject *self, PyObject *cb, const char *cache, int where, int what,
                     const char *failure, PyObject *vars)
{
    Ref values = Ref::steal(cached_vector(cb, cache, where, what, failure));
    if (!values)
        return nullptr;
    Ref capsule = Ref::steal(model_live_capsule(self));
    Ref dtype = Ref::steal(capsule ? PyUnicode_FromString("d") : nullptr);
    return dtype ? map_coldata_to_vars(capsule, values, vars, dtype) : nullptr;
}

PyObject *Model_cbGetSolution(PyObject *self, PyObject *vars)
{
    int where;
    Ref cb = callback_where(self, "cbGetSolution", {kWhereMipSol, kWhereMultiObj}, "HVX.Callback.MIPSOL", where);
    if (!cb)
        return nullptr;
    return vector_for(self, cb, "_sol", where,
                      where == kWhereMipSol ? kWhatMipSolSol : kWhatMultiObjSol,
                      "Failed to retrieve solution in callback", vars);
}

PyObject *Model_cbGetNodeRel(PyObject *self, PyObject *vars)
{
    int where;
    Ref cb = callback_where(self, "cbGetNodeRel", {kWhereMipNode}, "HVX.Callback.MIPNODE", where);
    if (!cb)
        return nullptr;
    return vector_for(self, cb, "_noderel", where, kWhatMipNodeRel, "Node relaxation not available",
                      vars);
}

// self._callback with the where test of cbSetSolution and cbUseSolution.
Ref solution_callback(PyObject *self, const char *method)
{
    int where;
    return callback_where(self, method, {kWhereMip, kWhereMipNode, kWhereMipSol},
                          "HVX.Callback.MIP, HVX.Callback.MIPNODE, or HVX.Callback.MIPSOL", where);
}

// pending[var.__cindex__()] = value, for a variable of the model whose
// capsule is `capsule`.
bool set_pending(PyObject *capsule, PyObject *pending, PyObject *var, PyObject *value)
{
    Py_ssize_t pos;
    return position_of(capsule, var, pos) && PySequence_SetItem(pending, pos, value) == 0;
}

PyObject *Model_cbSetSolution(PyObject *self, PyObject *vars, PyObject *solution)
{
    Ref cb = solution_callback(self, "cbSetSolution");
    Ref capsule = cb ? Ref::steal(model_live_capsule(self)) : Ref();
    if (!capsule)
        return nullptr;
    Ref pending = Ref::steal(get_attr(cb, "_setsol"));
    if (!pending)
        return nullptr;
    if (pending.get() == Py_None) {
        int n;
        if (!int_member(cb, "_n", n))
            return nullptr;
        pending = Ref::steal(PyList_New(n));
        if (!pending)
            return nullptr;
        for (int i = 0; i < n; ++i) {
            PyObject *u = PyFloat_FromDouble(kUndefined);
            if (!u)
                return nullptr;
            PyList_SET_ITEM(pending.get(), i, u);
        }
        if (PyObject_SetAttr(cb, intern("_setsol"), pending) < 0)
            return nullptr;
    }
    if (is_var(vars))
        return set_pending(capsule, pending, vars, solution) ? none() : nullptr;
    if (PyDict_Check(vars)) {
        Ref keys = Ref::steal(PyObject_CallMethodNoArgs(vars, intern("keys")));
        Ref it = Ref::steal(keys ? PyObject_GetIter(keys) : nullptr);
        if (!it)
            return nullptr;
        while (Ref key = Ref::steal(PyIter_Next(it))) {
            Ref value = Ref::steal(PyObject_GetItem(solution, key));
            Ref var = Ref::steal(value ? PyObject_GetItem(vars, key) : nullptr);
            if (!var || !set_pending(capsule, pending, var, value))
                return nullptr;
        }
        return PyErr_Occurred() ? nullptr : none();
    }
    int is_mvar = isinstance_module_class(vars, "MVar");
    if (is_mvar < 0)
        return nullptr;
    if (is_mvar) {
        if (!owned_here(capsule, vars))
            return nullptr;
        Ref np = Ref::steal(PyImport_ImportModule("numpy"));
        Ref ndarray = Ref::steal(np ? PyObject_GetAttrString(np, "ndarray") : nullptr);
        if (!ndarray)
            return nullptr;
        int is_array = PyObject_IsInstance(solution, ndarray);
        if (is_array < 0)
            return nullptr;
        if (!is_array) {
            PyErr_SetString(PyExc_ValueError, "'vars' is an MVar; 'solution' must be an ndarray");
            return nullptr;
        }
        Ref vshape = Ref::steal(get_attr(vars, "shape"));
        Ref sshape = Ref::steal(vshape ? get_attr(solution, "shape") : nullptr);
        if (!sshape)
            return nullptr;
        int differ = PyObject_RichCompareBool(vshape, sshape, Py_NE);
        if (differ < 0)
            return nullptr;
        if (differ) {
            Ref s1 = Ref::steal(PyObject_Str(sshape)), s2 = Ref::steal(PyObject_Str(vshape));
            if (!s1 || !s2)
                return nullptr;
            PyErr_Format(PyExc_ValueError, "Mismatch between solution shape %U and MVar shape %U",
                         s1.get(), s2.get());
            return nullptr;
        }
        Ref idx = Ref::steal(PyObject_CallMethodNoArgs(vars, intern("_idxarr")));
        Ref iflat = Ref::steal(idx ? get_attr(idx, "flat") : nullptr);
        Ref sflat = Ref::steal(iflat ? get_attr(solution, "flat") : nullptr);
        Ref ii = Ref::steal(sflat ? PyObject_GetIter(iflat) : nullptr);
        Ref si = Ref::steal(ii ? PyObject_GetIter(sflat) : nullptr);
        if (!si)
            return nullptr;
        while (Ref i = Ref::steal(PyIter_Next(ii))) {
            Ref value = Ref::steal(PyIter_Next(si));
            if (!value)
                break;
            Py_ssize_t pos = PyNumber_AsSsize_t(i, PyExc_IndexError);
            if (pos == -1 && PyErr_Occurred())
                return nullptr;
            if (pos < 0)
                return not_in_model();
            if (PySequence_SetItem(pending, pos, value) < 0)
                return nullptr;
        }
        return PyErr_Occurred() ? nullptr : none();
    }
    Py_ssize_t n = PyObject_Length(vars);
    if (n < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref index = Ref::steal(PyLong_FromSsize_t(i));
        Ref value = Ref::steal(index ? PyObject_GetItem(solution, index) : nullptr);
        Ref var = Ref::steal(value ? PyObject_GetItem(vars, index) : nullptr);
        if (!var || !set_pending(capsule, pending, var, value))
            return nullptr;
    }
    return none();
}

PyObject *Model_cbUseSolution(PyObject *self)
{
    Ref cb = solution_callback(self, "cbUseSolution");
    if (!cb)
        return nullptr;
    return PyObject_CallMethodNoArgs(cb, intern("_solnow"));
}

// lhs - rhs, or the sides of a TempConstr; then self._cbCutOrLazy.
PyObject *cut_or_lazy(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs, bool cut)
{
    Ref expr, the_sense;
    if (is_tempconstr(lhs)) {
        Ref l = Ref::steal(get_attr(lhs, "_lhs"));
        Ref r = Ref::steal(l ? get_attr(lhs, "_rhs") : nullptr);
        the_sense = Ref::steal(r ? get_attr(lhs, "_sense") : nullptr);
        if (!the_sense)
            return nullptr;
        expr = Ref::steal(PyNumber_Subtract(l, r));
    } else {
        expr = Ref::steal(PyNumber_Subtract(lhs, rhs));
        the_sense = Ref::borrow(sense);
    }
    if (!expr)
        return nullptr;
    return PyObject_CallMethodObjArgs(self, intern("_cbCutOrLazy"), expr.get(), the_sense.get(),
                                      cut ? Py_True : Py_False, nullptr);
}

PyObject *Model_cbCut(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs)
{
    int where;
    if (!callback_where(self, "cbCut", {kWhereMipNode}, "HVX.Callback.MIPNODE", where))
        return nullptr;
    Ref r = Ref::steal(cut_or_lazy(self, lhs, sense, rhs, true));
    return r ? none() : nullptr;
}

PyObject *Model_cbLazy(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs)
{
    int where;
    if (!callback_where(self, "cbLazy", {kWhereMipNode, kWhereMipSol},
                        "HVX.Callback.MIPNODE or HVX.Callback.MIPSOL", where))
        return nullptr;
    Ref r = Ref::steal(cut_or_lazy(self, lhs, sense, rhs, false));
    return r ? none() : nullptr;
}

PyObject *Model_cbCutOrLazy(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *is_cut)
{
    int is_mlinexpr = isinstance_module_class(lhs, "MLinExpr");
    if (is_mlinexpr < 0)
        return nullptr;
    if (is_mlinexpr) {
        // One cut or lazy constraint per element, in row-major order.
        Ref done = Ref::steal(PyObject_CallMethodNoArgs(lhs, intern("_convert_to_full")));
        Ref arr = Ref::steal(done ? get_attr(lhs, "_learr") : nullptr);
        Ref flat = Ref::steal(arr ? get_attr(arr, "flat") : nullptr);
        Ref it = Ref::steal(flat ? PyObject_GetIter(flat) : nullptr);
        if (!it)
            return nullptr;
        while (Ref element = Ref::steal(PyIter_Next(it))) {
            Ref r = Ref::steal(PyObject_CallMethodObjArgs(self, intern("_cbCutOrLazy"),
                                                          element.get(), sense, is_cut, nullptr));
            if (!r)
                return nullptr;
        }
        return PyErr_Occurred() ? nullptr : none();
    }
    if (lhs == Py_None)
        return PyObject_GetAttr(lhs,
                                intern("_flatten"));   // AttributeError, as for any non-expression
    if (!is_linexpr(lhs))
        return PyErr_Format(PyExc_TypeError, "Cannot convert %s to halvexpy.LinExpr",
                            Py_TYPE(lhs)->tp_name);
    Ref cb = model_callback(self, is_cut == Py_True ? "cbCut" : "cbLazy");
    if (!cb)
        return nullptr;
    LinearTerms terms;
    if (read_linear(lhs, terms) < 0)
        return nullptr;
    int n = static_cast<int>(terms.size());
    std::vector<int> ind(terms.size());
    std::vector<double> val(terms.coeffs);
    for (size_t k = 0; k < terms.size(); ++k) {
        Ref pos = Ref::steal(PyObject_CallMethodNoArgs(terms.vars[k], intern("__cindex__")));
        if (!pos || !to_int(pos, ind[k]))
            return nullptr;
        Ref owns = Ref::steal(PyObject_CallMethodOneArg(self, intern("_owns"), terms.vars[k]));
        int own = owns ? PyObject_IsTrue(owns) : -1;
        if (own < 0)
            return nullptr;
        if (!own || ind[k] < 0)
            return not_in_model();
    }
    HVXclean2(&n, ind.data(), val.data());
    const double rhs = -terms.constant;
    // sense[0] as Python reads it, with Python's own refusals (None is not
    // subscriptable, an empty string has no index 0).
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref first = Ref::steal(zero ? PyObject_GetItem(sense, zero.get()) : nullptr);
    Ref code = Ref::steal(first ? PyObject_CallOneArg(builtin("ord"), first) : nullptr);
    long sense_code = code ? PyLong_AsLong(code) : -1;
    if (sense_code == -1 && PyErr_Occurred())
        return nullptr;
    const char sense_char = static_cast<char>(sense_code & 0xff);
    int cut = PyObject_IsTrue(is_cut);
    if (cut < 0)
        return nullptr;
    void *data;
    if (!cbdata_of(cb, data))
        return nullptr;
    int rc = cut ? HVXcbcut(data, n, ind.data(), val.data(), sense_char, rhs)
                 : HVXcblazy(data, n, ind.data(), val.data(), sense_char, rhs);
    if (rc != 0)
        return raise_error(rc, self);
    return none();
}

PyObject *Model_cbProceed(PyObject *self)
{
    Ref cb = model_callback(self, "cbProceed");
    void *data;
    if (!cb || !cbdata_of(cb, data))
        return nullptr;
    if (int rc = HVXcbproceed(data))
        return raise_error(rc, self);
    return none();
}

PyObject *Model_cbStopOneMultiObj(PyObject *self, PyObject *objnum)
{
    Ref cb = model_callback(self, "cbStopOneMultiObj");
    if (!cb)
        return nullptr;
    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    void *data;
    int num;
    if (!cbdata_of(cb, data) || !number_to_int(objnum, num))
        return nullptr;
    if (int rc = HVXcbstoponemultiobj(m, data, num))
        return raise_error(rc, self);
    return none();
}

// Needs no callback: another thread may call it while optimize runs.  A
// disposed model hands the library a null handle, which it ignores.
PyObject *Model_terminate(PyObject *self)
{
    HVXmodel *m = nullptr;
    if (!model_ptr_or_null(self, m))
        return nullptr;
    HVXterminate(m);
    return none();
}

const char kTerminateDoc[] =
    "ROUTINE:\n  terminate()\n\n"
    "PURPOSE:\n  Ask a running optimization of the model to stop.  Works from a\n"
    "  callback and from another thread while optimize() runs.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  def cb(model, where):\n"
    "      if where == HVX.Callback.MIPSOL:\n          model.terminate()";

const char kProceedDoc[] =
    "ROUTINE:\n  cbProceed()\n\n"
    "PURPOSE:\n  From a callback, ask the solver to move on to its next phase.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.cbProceed()";

const char kStopOneMultiObjDoc[] =
    "ROUTINE:\n  cbStopOneMultiObj(objnum)\n\n"
    "PURPOSE:\n  From a callback of a multi-objective solve, stop the optimization\n"
    "  of objective objnum; the solve goes on with the next objective.\n\n"
    "ARGUMENTS:\n  objnum (int): the objective number.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.cbStopOneMultiObj(0)";

}   // namespace

void model_callback_members(ClassBuilder &b)
{
    b.method({"terminate", Forward<Model_terminate>, {"self"}, kTerminateDoc});
    b.method({"cbProceed", Forward<Model_cbProceed>, {"self"}, kProceedDoc});
    b.method({"cbStopOneMultiObj",
              Forward<Model_cbStopOneMultiObj>,
              {"self", "objnum"},
              kStopOneMultiObjDoc});
    b.method({"cbGet", Forward<Model_cbGet>, {"self", "what"}});
    b.staticmethod({"_map_coldata_to_vars",
                    Forward<Model_map_coldata_to_vars>,
                    {"coldata", "v", "dtype=None"}});
    b.method({"cbGetNodeRel", Forward<Model_cbGetNodeRel>, {"self", "vars"}});
    b.method({"cbGetSolution", Forward<Model_cbGetSolution>, {"self", "vars"}});
    b.method({"cbSetSolution", Forward<Model_cbSetSolution>, {"self", "vars", "solution"}});
    b.method({"cbUseSolution", Forward<Model_cbUseSolution>, {"self"}});
    b.method({"cbCut", Forward<Model_cbCut>, {"self", "lhs", "sense=None", "rhs=None"}});
    b.method({"cbLazy", Forward<Model_cbLazy>, {"self", "lhs", "sense=None", "rhs=None"}});
    b.method({"_cbCutOrLazy", Forward<Model_cbCutOrLazy>, {"self", "lhs", "sense", "isCut"}});
}

int unit_callback(PyObject *module)
{
    std::string doc = callback_doc();
    ClassBuilder b("CallbackClass", doc.c_str());
    for (const CallbackCode &c : kWhereCodes)
        b.value(c.name, PyLong_FromLong(c.value));
    for (const CallbackCode &c : kWhatCodes)
        b.value(c.name, PyLong_FromLong(c.value));
    // Methods, in definition order, after every code.
    b.method({"__init__", Forward<CallbackClass_init>, {"self", "model", "function"}});
    b.method({"_solnow", Forward<CallbackClass_solnow>, {"self"}});
    b.method({"callback", Forward<CallbackClass_callback>, {"self", "model", "cbdata", "where"}});
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
