// model_solving.cpp: Model.optimize and Model.computeIIS.
//
// Both run the library with the interpreter lock released, so other Python
// threads go on (and may call Model.terminate).  With a user callback the
// solver-callback entry is installed for exactly the one library call and
// removed afterwards, whatever its outcome; the model keeps the callback
// wrapper in `_callback` until the next solve.
#include "model/callback.h"
#include "model/model.h"
#include "binding/calls.h"
#include "binding/guard.h"
#include "binding/units.h"

namespace halvexpy {

extern int g_assertions;

namespace {

// The common steps of optimize and computeIIS around one library call.
PyObject *run_solve(PyObject *self, PyObject *callback, int (*solve)(HVXmodel *))
{
    // A subclass's own update() is called; Model's runs without a method call.
    if (model_update(self, solve == HVXcomputeIIS ? "computeIIS()" : "optimize()") < 0)
        return nullptr;
    // A model read, copied or derived builds its handle lists on first use,
    // and that ends with an update, which the library refuses while the
    // model is being solved: a callback's getVars() must find them built.
    if (callback != Py_None && model_setup(self) < 0)
        return nullptr;
    Ref wrapper = Ref::borrow(Py_None);
    if (callback != Py_None) {
        if (!PyCallable_Check(callback))
            return raise_error(-1, "Callback argument must be a callable");
        PyObject *cls = module_global("CallbackClass");   // borrowed
        if (!cls)
            return nullptr;
        wrapper = Ref::steal(PyObject_CallFunctionObjArgs(cls, self, callback, nullptr));
        if (!wrapper)
            return nullptr;
    }
    if (model_set_state(self, "_callback", wrapper) < 0)
        return nullptr;
    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    bool with_callback = wrapper.get() != Py_None;
    if (with_callback) {
        // The Model object itself is the user data, without a reference: this
        // call holds the model until the entry is removed again.
        int rc = HVXsetcallbackfunc(m, callbackstub, self);
        if (rc != 0)
            return raise_error(rc, self);
    }
    HVXsetsignal(m);
    int error;
    {
        ReleasedLock unlocked;
        error = solve(m);
    }
    // A dispose while the solve ran (from the callback, or from another
    // thread while the lock was released) could not free the library model
    // then: it is freed once the solve is over.
    Ref capsule = Ref::steal(model_capsule(self));
    if (!capsule)
        return nullptr;
    const bool disposed = capsule.get() == Py_None;
    if (!with_callback && !disposed) {
        if (error != 0)
            return raise_error(error, self);
        return none();
    }
    // The library's text of a failure must be read while the entry is still
    // installed; removing it is a call on the model too.
    Ref message = Ref::steal(error != 0 ? model_errormsg(m) : PyUnicode_FromString(""));
    int removed = with_callback ? HVXsetcallbackfunc(m, nullptr, nullptr) : 0;
    if (disposed)
        HVXfreemodel(m);
    if (!message)
        return nullptr;
    if (g_assertions && removed != 0) {
        PyErr_SetNone(PyExc_AssertionError);
        return nullptr;
    }
    if (error != 0)
        return raise_error(error, message.get());
    return none();
}

const char kOptimizeDoc[] =
    "ROUTINE:\n  optimize(callback=None)\n\n"
    "PURPOSE:\n  Optimize the model.  Pending changes are applied first.  The\n"
    "  outcome is in the model's Status attribute; the solution, when there\n"
    "  is one, in attributes such as ObjVal and X.\n\n"
    "ARGUMENTS:\n  callback (callable, optional): a function of two arguments, the\n"
    "  model and a where code (see HVX.Callback), which the solver calls at\n"
    "  several points of the solve.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "NOTES:\n  Other Python threads keep running during the solve; one of them may\n"
    "  stop it with model.terminate().  An exception that escapes the callback\n"
    "  is reported through sys.unraisablehook and does not reach the caller\n"
    "  of optimize(); the solve goes on and the callback is called again.\n\n"
    "EXAMPLE:\n  model.optimize()\n"
    "  if model.Status == HVX.OPTIMAL:\n      print(model.ObjVal)";

const char kComputeIISDoc[] =
    "ROUTINE:\n  computeIIS(callback=None)\n\n"
    "PURPOSE:\n  Compute an irreducible inconsistent subsystem (IIS) of an\n"
    "  infeasible model: a set of constraints and bounds that is infeasible\n"
    "  and becomes feasible when any one of them is removed.  The members\n"
    "  are marked in the attributes IISConstr, IISLB, IISUB, IISSOS,\n"
    "  IISQConstr and IISGenConstr.\n\n"
    "ARGUMENTS:\n  callback (callable, optional): a callback function, as for\n"
    "  optimize().\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.computeIIS()\n"
    "  print([c.ConstrName for c in model.getConstrs() if c.IISConstr])";

}   // namespace

void model_solving_members(ClassBuilder &b)
{
    b.method(
        {"optimize", Forward<run_solve, HVXoptimize>, {"self", "callback=None"}, kOptimizeDoc});
    b.method({"computeIIS",
              Forward<run_solve, HVXcomputeIIS>,
              {"self", "callback=None"},
              kComputeIISDoc});
}

}   // namespace halvexpy
