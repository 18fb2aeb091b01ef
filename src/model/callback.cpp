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

#include "binding/error_codes.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/module_class.h"
#include "module/const_tables.h"
#include "module/units.h"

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

thread_local SolveScope *t_innermost = nullptr;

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

// The user's callback failed: the solve is stopped (a failure there must not
// pass for a normal end), and the exception is reported once, through the
// unraisable hook, which never exits the interpreter, not even for
// SystemExit: the library is still inside its solve.
void stop_after_failure(PyObject *model, void *library_model, SolveScope *scope)
{
    PyObject *exc = PyErr_GetRaisedException();
    if (scope)
        scope->set_failed();
    void *target = nullptr;
    Ref capsule = Ref::steal(PyObject_GetAttr(model, intern("_cmodel")));
    if (!capsule || !unwrap_ptr(capsule, target))
        target = nullptr;
    PyErr_Clear();
    if (!target)
        target = library_model;
    if (target)
        HVXterminate(static_cast<HVXmodel *>(target));
    PyErr_SetRaisedException(exc);
    PyErr_WriteUnraisable(intern("halvexpy.callbackstub"));
}

}   // namespace

// ---------------------------------------------------------------- services

SolveScope::SolveScope(PyObject *model) : model_(model), outer_(t_innermost) { t_innermost = this; }

SolveScope::~SolveScope() { t_innermost = outer_; }

SolveScope *SolveScope::find(PyObject *model)
{
    for (SolveScope *s = t_innermost; s; s = s->outer_)
        if (s->model_ == model)
            return s;
    return nullptr;
}

bool callback_data(PyObject *handle, void *&out)
{
    if (handle == Py_None ||
        (PyCapsule_CheckExact(handle) && PyCapsule_GetName(handle) == kExpiredCallbackData)) {
        raise_error(code::kCallback, "No callback in progress");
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
        SolveScope *scope = SolveScope::find(owner);
        if (!scope || !scope->failed()) {
            int rc;
            try {
                rc = run_callback(owner, cbdata, where);
            } catch (const std::exception &) {
                PyErr_NoMemory();
                rc = -1;
            }
            if (rc < 0)
                stop_after_failure(owner, model, scope);
        }
        Py_DECREF(owner);
    }
    PyGILState_Release(gil);
    return 0;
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
