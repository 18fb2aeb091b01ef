// model_derived.cpp: models derived from a model, conversion to fixed,
// feasibility relaxation, tuning, the per-solve environments, singular
// vectors and batch submission.
//
// A derived model owns its new library model and shares the parent's user
// environment `_uenv`.  The two in-place transforms change the library
// model and then bring the handle lists back in line: convertToFixed
// appends handles for the rows it added and drops SOS and general
// constraints; the feasibility relaxation rebuilds every list.
#include "env/env_util.h"
#include "model/model.h"
#include "binding/calls.h"
#include "binding/guard.h"

namespace halvexpy {

// Gives the Python Model class the calls that build another model from it, rewrite it in place,
// tune it, hand out its solve environments or submit it as a batch. Calls that differ only in the
// library routine share one body, and model_derived_members binds the routine to it as a template
// argument. A typical call applies pending changes where needed, fetches the library pointer, runs
// the routine and turns a nonzero code into a Python exception. Both public feasRelax forms reduce
// their arguments to two lengths and meet in one private worker. After an in-place change the
// handle lists must agree with the library again, because handles refer to its objects by index.
extern int g_assertions;

namespace {

using DeriveFn = int (*)(HVXmodel *, HVXmodel **);
using env_support::number_to_int;

// The batch ID buffer holds MAX_STRLEN bytes and the NUL.
constexpr int kMaxStrLen = 512;

// What a derived-model call raises when the library reports success but
// gives no model.
constexpr char kNoRelaxation[] = "Failed to create relaxation";
// These messages are named arrays because each one is passed to Forward as a template argument,
// where C++ does not accept a string literal.
constexpr char kNoFixed[] = "Failed to create fixed model";
constexpr char kNoPresolved[] = "Unable to create presolved model";
constexpr char kNoDual[] = "Unable to create dual model";
constexpr char kNoFeasibility[] = "Failed to create feasibility model";
constexpr char kNoLinearized[] = "Failed to create linearized model";
constexpr char kNoScenario[] = "Failed to create single scenario model";

// Goes through the Python method so that pending changes reach the library before its counts are
// read. The result is a new reference or null with an exception set; callers wrap it in a Ref only
// to test it and drop it.
PyObject *update_first(PyObject *self) { return call_method(self, "update", {}); }

// The parent's user environment, None when the model has none (disposed).
Ref user_env(PyObject *self)
{
    // Only an AttributeError is turned into None. Any other failure leaves the Ref empty with its
    // exception still set, so callers must test for empty before they compare with None.
    Ref env = Ref::steal(model_state(self, "_uenv"));
    if (!env && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        env = Ref::borrow(Py_None);
    }
    return env;
}

// HalvexError(code, _uenv): the message is the user environment's last
// error.  A disposed model has no user environment any more; its message
// then comes from the library's text for the model handle itself.
PyObject *raise_derive_error(PyObject *self, int code, HVXmodel *ptr)
{
    Ref env = user_env(self);
    if (!env)
        return nullptr;
    // The error object passed on differs by case: the environment itself while there is one,
    // otherwise the text fetched for the handle. If that text cannot be built, its own exception
    // is the one that propagates.
    if (env.get() != Py_None)
        return raise_error(code, env.get());
    Ref text = Ref::steal(model_errormsg(ptr));
    return text ? raise_error(code, text.get()) : nullptr;
}

// Shared body of relax, fixed, presolve, dualize, feasibility, linearize and singleScenarioModel.
// The library routine writes its result to `made`, which is then wrapped in a capsule and passed
// to the Python class as Model(cmodel=capsule, env=parent's environment). `update` decides whether
// pending changes are applied first, and `nomodel` is the message for a zero code that comes
// without a model.
PyObject *derive(PyObject *self, DeriveFn fn, bool update, const char *nomodel)
{
    if (update && !Ref::steal(update_first(self)))
        return nullptr;
    HVXmodel *ptr = nullptr;
    // Only the success flag is tested, not the pointer, so a null pointer would go on to the
    // library and its error code would be reported below.
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXmodel *made = nullptr;
    int code = fn(ptr, &made);
    if (code)
        return raise_derive_error(self, code, ptr);
    // A zero code alone does not prove there is a model, so the pointer is checked before it is
    // wrapped. The code -1 is supplied here, since the library gave none.
    if (!made)
        return raise_error(-1, nomodel);
    // The environment is looked up only after the library call, and may be None. It is passed on
    // as it is, so parent and derived model refer to the same environment object.
    Ref env = user_env(self);
    Ref capsule = Ref::steal(wrap_ptr(made));
    PyObject *cls = module_global("Model");
    Ref kw = Ref::steal(PyTuple_Pack(2, intern("cmodel"), intern("env")));
    if (!env || !capsule || !cls || !kw)
        return nullptr;
    // With a positional count of 0, the vectorcall protocol matches these values to the names in
    // `kw` by position. The capsule must stay first and the environment second, in step with
    // "cmodel" and "env".
    PyObject *cargs[] = {capsule.get(), env.get()};
    return PyObject_Vectorcall(cls, cargs, 0, kw);
}

// Reads an integer attribute of the model into `out`. On false an exception is set and `out` must
// not be used.
bool read_long(PyObject *self, const char *attr, long &out)
{
    Ref v = Ref::steal(model_getattr(self, intern(attr)));
    if (!v)
        return false;
    // PyLong_AsLong returns -1 both for a real -1 and for a failure, so the pending exception is
    // what tells them apart.
    out = PyLong_AsLong(v);
    return !(out == -1 && PyErr_Occurred());
}

// ---------------------------------------------------------------- convertToFixed

// Marks every handle of one list removed and replaces the list by an empty
// one; with assertions on, the library must hold none of that kind.
int drop_all(PyObject *self, HandleKind kind, const char *count_attr)
{
    Ref list = Ref::steal(model_list(self, kind));
    if (!list)
        return -1;
    // None means that the list has not been built, so there are no listed handles to mark and
    // nothing to replace.
    if (list.get() == Py_None)
        return 0;
    if (g_assertions) {
        long n = 0;
        if (!read_long(self, count_attr, n))
            return -1;
        if (n != 0) {
            PyErr_SetNone(PyExc_AssertionError);
            return -1;
        }
    }
    // User code may hold these handles beyond the life of the list. Marking them removed first
    // keeps them from going on naming an index that the library no longer has.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        if (!set_handle_index(PyList_GET_ITEM(list.get(), i), kind, kIndexRemoved))
            return -1;
    // The new state is an empty list and not None: the contents are known to be nothing, so there
    // is no need for a rebuild from the library's counts.
    Ref empty = Ref::steal(PyList_New(0));
    return empty ? model_set_state(self, model_list_key(kind), empty) : -1;
}

// Fixes the model in the library, then repairs the Python side in two steps: handles are appended
// for the linear constraints that were added, and the SOS and general constraint lists are
// emptied. Variable handles are left alone. The update must come first, because the live
// constraint count is compared with the library's count afterwards.
PyObject *Model_convertToFixed(PyObject *self)
{
    if (!Ref::steal(update_first(self)))
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    if (int code = HVXconverttofixed(ptr))
        return raise_derive_error(self, code, ptr);

    // Existing constraint handles keep their identity and index; only the tail of the list grows.
    // This relies on the library adding its new rows after those already present.
    Ref constrs = Ref::steal(model_list(self, HandleKind::kConstr));
    if (!constrs)
        return nullptr;
    // A list that was never built needs no repair, as it will be filled from the library's counts
    // when it is first used.
    if (constrs.get() != Py_None) {
        long num = 0, live = 0;
        if (!read_long(self, "NumConstrs", num) ||
            !model_live_count(self, HandleKind::kConstr, live))
            return nullptr;
        // `live` still holds the count from before the conversion, while `num` comes from the
        // library after it. The appending below is right only if rows were added, none removed,
        // and the list had exactly one entry for each live constraint.
        if (g_assertions && (num < live || PyList_GET_SIZE(constrs.get()) != live)) {
            PyErr_SetNone(PyExc_AssertionError);
            return nullptr;
        }
        if (num != live) {
            Ref cmodel = Ref::steal(model_capsule(self));
            Ref added = Ref::steal(PyList_New(0));
            if (!cmodel || !added)
                return nullptr;
            // With 3 live constraints and 5 in the library, the loop makes handles for indices 3
            // and 4. They are collected in a separate list, so a failure part-way leaves the
            // model's own list as it was.
            for (long i = live; i < num; ++i) {
                Ref h = Ref::steal(new_handle(HandleKind::kConstr, cmodel, static_cast<int>(i)));
                if (!h || PyList_Append(added, h) < 0)
                    return nullptr;
            }
            // Assigning to the empty slice at the end inserts all the new handles in one step, and
            // the list object itself stays the same.
            Py_ssize_t end = PyList_GET_SIZE(constrs.get());
            if (PyList_SetSlice(constrs, end, end, added) < 0)
                return nullptr;
            // The stored live count must follow the list, or the next comparison would take the
            // same rows for new ones. The attribute is written under its mangled name, the form
            // Python gives a private name `__liveconstrs` in class Model.
            Ref n = Ref::steal(PyLong_FromLong(num));
            if (!n || model_set_state(self, "_Model__liveconstrs", n) < 0)
                return nullptr;
        }
    }
    if (drop_all(self, HandleKind::kSOS, "NumSOS") < 0 ||
        drop_all(self, HandleKind::kGenConstr, "NumGenConstrs") < 0)
        return nullptr;
    return none();
}

// ---------------------------------------------------------------- feasibility relaxation

bool relaxobjtype_ok(PyObject *type)
{
    // The range test works on the Python object itself, before any conversion to a C int, so a
    // value too large for an int gets this message and not a conversion error. A type that cannot
    // be compared with an int raises its own error.
    Ref zero = Ref::steal(PyLong_FromLong(0)), two = Ref::steal(PyLong_FromLong(2));
    if (!zero || !two)
        return false;
    int low = PyObject_RichCompareBool(type, zero, Py_LT);
    if (low < 0)
        return false;
    // The second comparison is skipped when the first has already decided, so `high` is negative
    // only if this comparison itself failed.
    int high = low ? 0 : PyObject_RichCompareBool(type, two, Py_GT);
    if (high < 0)
        return false;
    if (low || high) {
        raise_error(0, "Invalid argument of relaxobjtype");
        return false;
    }
    return true;
}

// 0 when `seq` is None, else len(seq); -1 with an exception.
Py_ssize_t length_or_zero(PyObject *seq) { return seq == Py_None ? 0 : PyObject_Length(seq); }

// The position of entry i of `items` in the penalty array: a handle of this
// model, of the kind relaxed, with a position the array has.  Anything else
// is refused rather than relaxing whatever stands at its index.
int relaxed_position(PyObject *self, PyObject *items, Py_ssize_t i, HandleKind kind, size_t size)
{
    Ref item = Ref::steal(PySequence_GetItem(items, i));
    if (!item)
        return -1;
    // Anything without __cindex__ fails there, with Python's own error.
    Ref index = Ref::steal(handle_cindex_of(item));
    if (!index)
        return -1;
    const bool is_var = kind == HandleKind::kVar;
    if (!is_handle(item, kind))
        return raise_error_int(HVX_ERROR_INVALID_ARGUMENT,
                               is_var ? "Only variables can have their bounds relaxed"
                                      : "Only linear constraints can be relaxed");
    // model_owns returns only a bool, so a failure inside it shows up solely as a pending
    // exception. That must be tested before `owned` is believed.
    bool owned = model_owns(self, item);
    if (PyErr_Occurred())
        return -1;
    long pos = PyLong_AsLong(index);
    if (pos == -1 && PyErr_Occurred())
        return -1;
    // The upper limit is the size of the penalty array. Without this test a negative or stale
    // index would make fill_penalties write outside the array.
    if (!owned || pos < 0 || static_cast<size_t>(pos) >= size)
        return raise_error_int(HVX_ERROR_NOT_IN_MODEL,
                               is_var ? "Variable not in model" : "Constraint not in model");
    return static_cast<int>(pos);
}

// Fills `pen` from a penalty list as described by `len` (> 0: listed
// objects, < 0: all with 1.0).  false with an exception.
bool fill_penalties(PyObject *self, std::vector<double> &pen, size_t size, Py_ssize_t len,
                    PyObject *items, PyObject *penalties, HandleKind kind)
{
    // With a list, each position starts at 1e100 and only the listed ones are overwritten. For
    // size 4 and handles at positions 1 and 3 with penalties 2 and 5, the result is 1e100, 2,
    // 1e100, 5. With a negative length every entry is 1.0.
    pen.assign(size, len > 0 ? 1e100 : 1.0);
    // When objects are listed but the penalties are None, the whole array stays at 1e100. This is
    // how a caller can give penalties for upper bounds only: lbpen is None and ubpen is a list.
    if (len <= 0 || penalties == Py_None)
        return true;
    for (Py_ssize_t i = 0; i < len; ++i) {
        Ref p = Ref::steal(PySequence_GetItem(penalties, i));
        double value = 0.0;
        if (!p || !to_double(p, value))
            return false;
        int pos = relaxed_position(self, items, i, kind, size);
        if (pos < 0)
            return false;
        // If the same handle is listed twice, the later penalty replaces the earlier one.
        pen[static_cast<size_t>(pos)] = value;
    }
    return true;
}

// Common end of feasRelax and feasRelaxS. Each length has three meanings: 0 relaxes nothing of
// that kind, a positive value counts the listed objects, and a negative one relaxes all of them at
// 1.0. The callers must already have applied pending changes, checked the range of relaxobjtype
// and matched the list lengths, as none of that is repeated here.
PyObject *Model_feasrelax_worker(PyObject *self, PyObject *relaxobjtype, PyObject *minrelax,
                                 PyObject *vlen_arg, PyObject *clen_arg, PyObject *vars,
                                 PyObject *lbpen, PyObject *ubpen, PyObject *constrs,
                                 PyObject *rhspen)
{
    long nvars = 0, nconstrs = 0;
    {
        // These counts set the sizes of the penalty arrays, which hold one entry for each variable
        // or constraint in the model, not one for each listed object.
        Ref a = Ref::steal(call_method(self, "getAttr", {intern("NumVars")}));
        if (!a || (nvars = PyLong_AsLong(a), nvars == -1 && PyErr_Occurred()))
            return nullptr;
        Ref b = Ref::steal(call_method(self, "getAttr", {intern("NumConstrs")}));
        if (!b || (nconstrs = PyLong_AsLong(b), nconstrs == -1 && PyErr_Occurred()))
            return nullptr;
    }
    Py_ssize_t vlen = PyLong_AsSsize_t(vlen_arg);
    if (vlen == -1 && PyErr_Occurred())
        return nullptr;
    Py_ssize_t clen = PyLong_AsSsize_t(clen_arg);
    if (clen == -1 && PyErr_Occurred())
        return nullptr;
    // The vectors are declared at this level because their data pointers go to the library below
    // and must stay valid until that call returns.
    std::vector<double> lb, ub, rhs;
    if (vlen != 0 &&
        (!fill_penalties(self, lb, size_t(nvars), vlen, vars, lbpen, HandleKind::kVar) ||
         !fill_penalties(self, ub, size_t(nvars), vlen, vars, ubpen, HandleKind::kVar)))
        return nullptr;
    if (clen != 0 &&
        !fill_penalties(self, rhs, size_t(nconstrs), clen, constrs, rhspen, HandleKind::kConstr))
        return nullptr;
    int type = 0;
    if (!number_to_int(relaxobjtype, type))
        return nullptr;
    int minimal = PyObject_IsTrue(minrelax);
    if (minimal < 0)
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    double feasobj = 0.0;
    // A null array stands for a kind that is not relaxed. The two bound arrays are either both
    // given or both null, since `vlen` governs both.
    int code = HVXfeasrelax(ptr, type, minimal, vlen ? lb.data() : nullptr,
                            vlen ? ub.data() : nullptr, clen ? rhs.data() : nullptr, &feasobj);
    // The library may have added objects (or failed half-way): the lists
    // are rebuilt from its counts on their next use.
    for (HandleKind kind : {HandleKind::kVar, HandleKind::kConstr, HandleKind::kSOS,
                            HandleKind::kQConstr, HandleKind::kGenConstr})
        if (model_set_state(self, model_list_key(kind), Py_None) < 0)
            return nullptr;
    // Ctrl-C ends the relaxation's solves in the library and reaches
    // Python's handler too: the call ends with KeyboardInterrupt.
    if (code && PyErr_CheckSignals() < 0)
        return nullptr;
    // The lists have been reset by now, so an error here also leaves them to be rebuilt and not
    // out of step with a model that may be partly changed.
    if (code)
        return raise_error(code, self);
    // Runs only after a successful relaxation, once the old lists are gone.
    if (!Ref::steal(call_method(self, "_Model__setup", {})))
        return nullptr;
    return PyFloat_FromDouble(feasobj);
}

// Checks the arguments and turns the two object lists into lengths for the worker. In the
// documented example with 3 constraints, `vars` is None and gives length 0, `constrs` gives 3, and
// so only the right-hand sides are relaxed.
PyObject *Model_feasRelax(PyObject *self, PyObject *relaxobjtype, PyObject *minrelax,
                          PyObject *vars, PyObject *lbpen, PyObject *ubpen, PyObject *constrs,
                          PyObject *rhspen)
{
    if (!Ref::steal(update_first(self)) || !relaxobjtype_ok(relaxobjtype))
        return nullptr;
    Py_ssize_t nv = length_or_zero(vars);
    if (nv < 0)
        return nullptr;
    // The worker indexes objects and penalties with the same counter, so the lengths must match.
    // With `vars` None the expected length is 0: an empty penalty list passes and a non-empty one
    // is refused.
    for (PyObject *pen : {lbpen, ubpen}) {
        if (pen == Py_None)
            continue;
        Py_ssize_t n = PyObject_Length(pen);
        if (n < 0)
            return nullptr;
        if (n != nv)
            return raise_error(0, "Length of penalty list differs from length of variable list");
    }
    Py_ssize_t nc = length_or_zero(constrs);
    if (nc < 0)
        return nullptr;
    if (rhspen != Py_None) {
        Py_ssize_t n = PyObject_Length(rhspen);
        if (n < 0)
            return nullptr;
        if (n != nc)
            return raise_error(0, "Length of penalty list differs from length of constraint list");
    }
    // With nothing to relax the model is not transformed and its lists are kept. Pending changes
    // have been applied all the same.
    if (nv == 0 && nc == 0)
        return PyLong_FromLong(0);
    Ref vl = Ref::steal(PyLong_FromSsize_t(nv)), cl = Ref::steal(PyLong_FromSsize_t(nc));
    if (!vl || !cl)
        return nullptr;
    // The worker is called through the object under its mangled name, so this string has to match
    // the name registered below. The values are in the order of the worker's parameters.
    return call_method(
        self, "_Model__feasrelax",
        {relaxobjtype, minrelax, vl.get(), cl.get(), vars, lbpen, ubpen, constrs, rhspen});
}

// The form without lists or single penalties: it chooses whole groups by truth value, so any
// Python object that has one is accepted for vrelax and crelax.
PyObject *Model_feasRelaxS(PyObject *self, PyObject *relaxobjtype, PyObject *minrelax,
                           PyObject *vrelax, PyObject *crelax)
{
    if (!Ref::steal(update_first(self)) || !relaxobjtype_ok(relaxobjtype))
        return nullptr;
    int v = PyObject_IsTrue(vrelax);
    if (v < 0)
        return nullptr;
    int c = PyObject_IsTrue(crelax);
    if (c < 0)
        return nullptr;
    if (!v && !c)
        return PyLong_FromLong(0);
    // The length -1 tells the worker to relax the whole group at 1.0. For feasRelaxS(0, False,
    // False, True) the lengths are 0 and -1, so no bound arrays are passed and each linear
    // constraint gets penalty 1.0.
    Ref vl = Ref::steal(PyLong_FromLong(v ? -1 : 0)), cl = Ref::steal(PyLong_FromLong(c ? -1 : 0));
    if (!vl || !cl)
        return nullptr;
    return call_method(
        self, "_Model__feasrelax",
        {relaxobjtype, minrelax, vl.get(), cl.get(), Py_None, Py_None, Py_None, Py_None, Py_None});
}

// ---------------------------------------------------------------- tuning and solve envs

PyObject *Model_tune(PyObject *self)
{
    if (!Ref::steal(update_first(self)))
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    // The signal setup comes before the library starts its work, the same order as in
    // optimizeBatch.
    HVXsetsignal(ptr);
    if (int code = HVXtunemodel(ptr))
        return raise_error(code, self);
    return none();
}

// No range check is made here: an index for which there is no result is left to the library, whose
// error code is raised.
PyObject *Model_getTuneResult(PyObject *self, PyObject *i)
{
    int n = 0;
    if (!number_to_int(i, n))
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    if (int code = HVXgettuneresult(ptr, n))
        return raise_error(code, self);
    return none();
}

using SolveEnvFn = HVXenv *(*)(HVXmodel *, int);

// Shared by getMultiobjEnv and getConcurrentEnv, which differ only in `fn`. These routines return
// a pointer and no error code, so a null environment becomes None and not an exception.
PyObject *Model_solveenv(PyObject *self, PyObject *num, SolveEnvFn fn)
{
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    // The sign is tested on the Python object before the conversion, so a negative number of any
    // size gets this message.
    int negative = PyObject_RichCompareBool(num, zero, Py_LT);
    if (negative < 0)
        return nullptr;
    if (negative)
        return raise_error(-1, "Environment number must be non-negative");
    int n = 0;
    if (!number_to_int(num, n))
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXenv *env = fn(ptr, n);
    if (!env)
        return none();
    Ref capsule = Ref::steal(wrap_ptr(env));
    PyObject *cls = module_global("Env");
    Ref kw = Ref::steal(PyTuple_Pack(1, intern("cenv")));
    if (!capsule || !cls || !kw)
        return nullptr;
    // One keyword value and no positional ones, so this amounts to Env(cenv=capsule).
    PyObject *cargs[] = {capsule.get()};
    return PyObject_Vectorcall(cls, cargs, 0, kw);
}

// The routines passed as `fn` return nothing, so the only failure that can be reported is that of
// fetching the model pointer.
PyObject *Model_discardenvs(PyObject *self, void (*fn)(HVXmodel *))
{
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    fn(ptr);
    return none();
}

// ---------------------------------------------------------------- batch and singular vectors

PyObject *Model_optimizeBatch(PyObject *self)
{
    if (!Ref::steal(update_first(self)))
        return nullptr;
    // Unlike most calls here, this one stops at a null pointer and does not hand it to the
    // library.
    HVXmodel *ptr = model_ptr(self);
    if (!ptr)
        return nullptr;
    HVXsetsignal(ptr);
    // Filled with zeros, so the text is terminated even if the library writes nothing.
    char batchid[kMaxStrLen + 1] = {};
    int code;
    {
        // Other Python threads can run while the request is submitted. Only the raw pointer and
        // the local buffer may be used in this block; the lock is held again before raise_error
        // and bytes_to_string create Python objects.
        ReleasedLock unlocked;
        code = HVXoptimizebatch(ptr, batchid);
    }
    if (code)
        return raise_error(code, self);
    return bytes_to_string(batchid);
}

// Returns a tuple of two lists of floats, each with one entry for each constraint. The library
// fills two C++ buffers first, and they are copied only if it reports success.
PyObject *Model_singularVectors(PyObject *self)
{
    long n = 0;
    if (!read_long(self, "numConstrs", n))
        return nullptr;
    // A negative count converted to size_t would become a huge length, so it is raised to 0 before
    // the buffers are sized.
    if (n < 0)
        n = 0;
    std::vector<double> first(static_cast<size_t>(n)), second(static_cast<size_t>(n));
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    if (int code = HVXsingularvectors(ptr, first.data(), second.data()))
        return raise_error(code, self);
    Ref a = Ref::steal(PyList_New(n)), b = Ref::steal(PyList_New(n));
    if (!a || !b)
        return nullptr;
    for (long i = 0; i < n; ++i) {
        PyObject *x = PyFloat_FromDouble(first[size_t(i)]);
        if (!x)
            return nullptr;
        // PyList_SET_ITEM takes over the reference, so `x` must not be released here. If a later
        // step fails, the slots not yet filled are null, which list destruction allows for.
        PyList_SET_ITEM(a.get(), i, x);
        PyObject *y = PyFloat_FromDouble(second[size_t(i)]);
        if (!y)
            return nullptr;
        PyList_SET_ITEM(b.get(), i, y);
    }
    // The tuple takes its own references to both lists, so the Refs can release theirs on return.
    return PyTuple_Pack(2, a.get(), b.get());
}

// ---------------------------------------------------------------- docs

#define HVX_DERIVED_DOC(routine, purpose, example)                                  \
    "ROUTINE:\n  " routine "\n\nPURPOSE:\n  " purpose "\n\nARGUMENTS:\n  None.\n\n" \
    "RETURN VALUE:\n  A new Model, independent of this one.\n\nEXAMPLE:\n  " example

// Written out in full because the shared macro has no NOTES section, and this call needs one: it
// does not apply pending changes.
const char kRelaxDoc[] =
    "ROUTINE:\n  relax()\n\n"
    "PURPOSE:\n  Create the continuous relaxation of a MIP model: integrality\n"
    "  restrictions are dropped, and SOS and general constraints removed.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  The relaxed model, a new Model.\n\n"
    "NOTES:\n  Pending changes of this model are not applied first; the relaxed\n"
    "  model shares this model's environment.\n\n"
    "EXAMPLE:\n  r = model.relax()";
// The macro supplies fixed ARGUMENTS and RETURN VALUE sections, so it suits only calls that take
// no argument and return a new Model.
const char kFixedDoc[] = HVX_DERIVED_DOC(
    "fixed()",
    "Create the fixed model of a solved MIP: every integer variable is\n"
    "  fixed at its value in the solution; SOS and general constraints are\n  removed.",
    "model.optimize()\n  f = model.fixed()");
const char kPresolveDoc[] =
    HVX_DERIVED_DOC("presolve()",
                    "Create the presolved model: pending changes are applied, then\n"
                    "  the model is reduced by presolve.",
                    "p = model.presolve()");
const char kDualizeDoc[] = HVX_DERIVED_DOC(
    "dualize()",
    "Create the dual of a linear program or of a convex QP (pending changes\n"
    "  applied first); each scenario of a multi-scenario model gets its dual.",
    "d = model.dualize()");
const char kFeasibilityDoc[] =
    HVX_DERIVED_DOC("feasibility()", "Create a copy of the model with a zero objective.",
                    "f = model.feasibility()");
const char kLinearizeDoc[] = HVX_DERIVED_DOC(
    "linearize()",
    "Create a copy in which products of binary variables, and of a binary\n"
    "  and a bounded variable, are replaced by new variables and linear\n  constraints.",
    "l = model.linearize()");
const char kSingleScenarioDoc[] =
    HVX_DERIVED_DOC("singleScenarioModel()",
                    "Create the model of the scenario selected by the ScenarioNumber\n  parameter.",
                    "model.Params.ScenarioNumber = 1\n  s = model.singleScenarioModel()");
const char kConvertToFixedDoc[] =
    "ROUTINE:\n  convertToFixed()\n\n"
    "PURPOSE:\n  Turn a solved MIP into its fixed model, in place: integer variables\n"
    "  are fixed at their solution values and made continuous; SOS and\n"
    "  general constraints are removed.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.optimize()\n  model.convertToFixed()";
const char kFeasRelaxDoc[] =
    "ROUTINE:\n  feasRelax(relaxobjtype, minrelax, vars, lbpen, ubpen, constrs, rhspen)\n\n"
    "PURPOSE:\n  Turn the model into a feasibility relaxation, in place: the listed\n"
    "  bounds and linear constraints may be violated at the given penalties.\n\n"
    "ARGUMENTS:\n  relaxobjtype (int): 0 linear, 1 quadratic, 2 cardinality of the\n"
    "    violations.\n"
    "  minrelax (bool): keep the original objective and hold the violation\n"
    "    at its minimum.\n"
    "  vars (list of Var or None), lbpen, ubpen (lists of float or None):\n"
    "    variables whose bounds may be violated, and the penalties.\n"
    "  constrs (list of Constr or None), rhspen (list of float or None):\n"
    "    constraints that may be violated, and the penalties.\n\n"
    "RETURN VALUE:\n  The minimal relaxation objective with minrelax, else 0.\n\n"
    "EXAMPLE:\n  model.feasRelax(0, True, None, None, None, model.getConstrs(),\n"
    "                  [1.0] * model.NumConstrs)";
const char kFeasRelaxSDoc[] =
    "ROUTINE:\n  feasRelaxS(relaxobjtype, minrelax, vrelax, crelax)\n\n"
    "PURPOSE:\n  Turn the model into a feasibility relaxation, in place, in which all\n"
    "  variable bounds (vrelax) and all linear constraints (crelax) may be\n"
    "  violated at penalty 1.\n\n"
    "ARGUMENTS:\n  relaxobjtype (int): 0 linear, 1 quadratic, 2 cardinality.\n"
    "  minrelax (bool): keep the original objective and hold the violation\n"
    "    at its minimum.\n"
    "  vrelax (bool), crelax (bool): what may be violated.\n\n"
    "RETURN VALUE:\n  The minimal relaxation objective with minrelax, else 0.\n\n"
    "EXAMPLE:\n  model.feasRelaxS(0, False, False, True)";
const char kTuneDoc[] =
    "ROUTINE:\n  tune()\n\n"
    "PURPOSE:\n  Search parameter settings that solve the model faster, within the\n"
    "  TuneTimeLimit and TuneTrials parameters.  The number of results is\n"
    "  in the TuneResultCount attribute.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.tune()\n  model.getTuneResult(0)";
const char kGetTuneResultDoc[] =
    "ROUTINE:\n  getTuneResult(i)\n\n"
    "PURPOSE:\n  Load the parameter settings of tuning result i into the model.\n\n"
    "ARGUMENTS:\n  i (int): the result, 0 being the best.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.getTuneResult(0)";
const char kGetMultiobjEnvDoc[] =
    "ROUTINE:\n  getMultiobjEnv(num)\n\n"
    "PURPOSE:\n  The environment whose parameters govern pass num of a\n"
    "  multi-objective solve.\n\n"
    "ARGUMENTS:\n  num (int): the pass, 0 first.\n\n"
    "RETURN VALUE:\n  An Env, or None.\n\n"
    "EXAMPLE:\n  env0 = model.getMultiobjEnv(0)";
const char kGetConcurrentEnvDoc[] =
    "ROUTINE:\n  getConcurrentEnv(num)\n\n"
    "PURPOSE:\n  The environment of solver num of the concurrent optimizer.\n\n"
    "ARGUMENTS:\n  num (int): the solver, 0 first.\n\n"
    "RETURN VALUE:\n  An Env, or None.\n\n"
    "EXAMPLE:\n  env0 = model.getConcurrentEnv(0)";
const char kDiscardMultiobjDoc[] =
    "ROUTINE:\n  discardMultiobjEnvs()\n\n"
    "PURPOSE:\n  Drop the multi-objective environments of the model.\n\n"
    "ARGUMENTS:\n  None.\n\nRETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.discardMultiobjEnvs()";
const char kDiscardConcurrentDoc[] =
    "ROUTINE:\n  discardConcurrentEnvs()\n\n"
    "PURPOSE:\n  Drop the concurrent environments of the model.\n\n"
    "ARGUMENTS:\n  None.\n\nRETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.discardConcurrentEnvs()";
const char kOptimizeBatchDoc[] =
    "ROUTINE:\n  optimizeBatch()\n\n"
    "PURPOSE:\n  Submit the model as a new request to the batch service.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  The batch ID of the request (str).\n\n"
    "NOTES:\n  Pending changes are applied first.  Follow the request with\n"
    "  Batch(batchID).\n\n"
    "EXAMPLE:\n  batchid = model.optimizeBatch()";

}   // namespace

// Registers the calls on the class. The template arguments after the function fill its trailing
// C++ parameters, while the names in braces describe the Python arguments: Forward<Model_solveenv,
// HVXgetmultiobjenv> takes `self` and `num` from Python and supplies `fn` itself.
void model_derived_members(ClassBuilder &b)
{
    b.method({"relax", Forward<derive, HVXrelaxmodel, false, kNoRelaxation>, {"self"}, kRelaxDoc});
    b.method({"fixed", Forward<derive, HVXfixmodel, false, kNoFixed>, {"self"}, kFixedDoc});
    // Of the calls that go through derive, only presolve and dualize pass true and so apply
    // pending changes first.
    b.method({"presolve",
              Forward<derive, HVXpresolvemodel, true, kNoPresolved>,
              {"self"},
              kPresolveDoc});
    b.method({"dualize", Forward<derive, HVXdualmodel, true, kNoDual>, {"self"}, kDualizeDoc});
    b.method({"feasibility",
              Forward<derive, HVXfeasibility, false, kNoFeasibility>,
              {"self"},
              kFeasibilityDoc});
    b.method({"linearize",
              Forward<derive, HVXlinearizemodel, false, kNoLinearized>,
              {"self"},
              kLinearizeDoc});
    b.method({"singleScenarioModel",
              Forward<derive, HVXsinglescenariomodel, false, kNoScenario>,
              {"self"},
              kSingleScenarioDoc});
    b.method({"convertToFixed", Forward<Model_convertToFixed>, {"self"}, kConvertToFixedDoc});
    // Registered as a private method, which feasRelax and feasRelaxS reach as `_Model__feasrelax`.
    // The names here must keep the order of the worker's parameters, because both callers pass
    // plain positional values.
    model_private_method(b, {"__feasrelax",
                             Forward<Model_feasrelax_worker>,
                             {"self", "relaxobjtype", "minrelax", "vlen", "clen", "vars", "lbpen",
                              "ubpen", "constrs", "rhspen"}});
    b.method({"feasRelaxS",
              Forward<Model_feasRelaxS>,
              {"self", "relaxobjtype", "minrelax", "vrelax", "crelax"},
              kFeasRelaxSDoc});
    b.method({"feasRelax",
              Forward<Model_feasRelax>,
              {"self", "relaxobjtype", "minrelax", "vars", "lbpen", "ubpen", "constrs", "rhspen"},
              kFeasRelaxDoc});
    b.method({"tune", Forward<Model_tune>, {"self"}, kTuneDoc});
    b.method({"getTuneResult", Forward<Model_getTuneResult>, {"self", "i"}, kGetTuneResultDoc});
    b.method({"getMultiobjEnv",
              Forward<Model_solveenv, HVXgetmultiobjenv>,
              {"self", "num"},
              kGetMultiobjEnvDoc});
    b.method({"getConcurrentEnv",
              Forward<Model_solveenv, HVXgetconcurrentenv>,
              {"self", "num"},
              kGetConcurrentEnvDoc});
    b.method({"discardMultiobjEnvs",
              Forward<Model_discardenvs, HVXdiscardmultiobjenvs>,
              {"self"},
              kDiscardMultiobjDoc});
    b.method({"discardConcurrentEnvs",
              Forward<Model_discardenvs, HVXdiscardconcurrentenvs>,
              {"self"},
              kDiscardConcurrentDoc});
    b.method({"optimizeBatch", Forward<Model_optimizeBatch>, {"self"}, kOptimizeBatchDoc});
    b.method({"singularVectors", Forward<Model_singularVectors>, {"self"}});
}

}   // namespace halvexpy
