// model_state.cpp: the model's state layer: its handle lists, the lazy
// update that numbers and compacts them, queued removals, and the services
// the other model files reach the state through (declared in model.h).
//
// Handle lists (see model.h for the whole state).  Between two updates:
//  - each list holds its handles in library order: after the next update the
//    library index of every object equals its handle's list position;
//  - the first `__livevars` entries of `__vars` are the variables the library
//    knew at the last update, each holding its position or that position's
//    removal code; later entries were appended since and hold -1, their own
//    position (added in immediate update mode) or its removal code; the same
//    for `__constrs` and `__liveconstrs`;
//  - the SOS, quadratic and general constraint lists keep no live count: the
//    update renumbers them in full;
//  - a removal flag is set when a removal of its kind is queued and cleared
//    only by the update.
#include "model/model.h"
#include <string>
#include "binding/calls.h"
#include "cpython/cpython.h"

namespace halvexpy {

namespace {

const char *const kListKeys[5] = {"_Model__vars", "_Model__constrs", "_Model__sos",
                                  "_Model__qconstrs", "_Model__genconstrs"};
const char *const kIndexKeys[5] = {"_colno", "_rowno", "_sosno", "_qconstrno", "_genconstrno"};
const char *const kCountAttrs[5] = {"NumVars", "NumConstrs", "NumSOS", "NumQConstrs",
                                    "NumGenConstrs"};
// Live counts and removal flags exist for the two numbered-at-add kinds only.
const char *const kLiveKeys[2] = {"_Model__livevars", "_Model__liveconstrs"};
const char *const kDelKeys[2] = {"_Model__delvars", "_Model__delconstrs"};

using DelFn = int (*)(HVXmodel *, int, int *);
const DelFn kDelFns[5] = {HVXdelvars, HVXdelconstrs, HVXdelsos, HVXdelqconstrs, HVXdelgenconstrs};

// Lists and tables are indexed by the object kind number less one.
int k(HandleKind kind) { return static_cast<int>(kind) - 1; }
HandleKind kind_at(int i) { return static_cast<HandleKind>(i + 1); }

// The raw object index of a handle; false with an exception.
bool index_of(PyObject *handle, HandleKind kind, long &out)
{
    int raw = handle_index(handle, kind);
    if (raw == kBadIndex)
        return false;
    out = raw;
    return true;
}

bool as_long(PyObject *o, long &out)
{
    out = PyLong_AsLong(o);
    return !(out == -1 && PyErr_Occurred());
}

bool state_long(PyObject *model, const char *key, long &out)
{
    Ref v = Ref::steal(model_state(model, key));
    return v && as_long(v, out);
}

int set_state_long(PyObject *model, const char *key, long value)
{
    Ref v = Ref::steal(PyLong_FromLong(value));
    return v ? model_set_state(model, key, v) : -1;
}

int set_state_bool(PyObject *model, const char *key, bool value)
{
    return model_set_state(model, key, value ? Py_True : Py_False);
}

// Restores the garbage collector's first threshold when it leaves scope,
// on the failure paths too: a raised threshold must not outlive the setup
// that raised it.
class GcThreshold {
public:
    bool raise_to(long at_least)
    {
        gc_ = Ref::borrow(module_global("gc"));
        if (!gc_)
            return false;
        Ref thr = Ref::steal(PyObject_CallMethod(gc_, "get_threshold", nullptr));
        if (!thr)
            return false;
        saved_ = Ref::steal(PySequence_GetItem(thr, 0));
        if (!saved_)
            return false;
        Ref target = Ref::steal(PyLong_FromLong(at_least));
        if (!target)
            return false;
        int larger = PyObject_RichCompareBool(target, saved_, Py_GT);
        if (larger < 0)
            return false;
        Ref r = Ref::steal(
            PyObject_CallMethod(gc_, "set_threshold", "O", larger ? target.get() : saved_.get()));
        return static_cast<bool>(r);
    }
    // Success path: a failure to restore is reported.
    bool restore()
    {
        if (!saved_)
            return true;
        Ref r = Ref::steal(PyObject_CallMethod(gc_, "set_threshold", "O", saved_.get()));
        saved_ = Ref();
        return static_cast<bool>(r);
    }
    ~GcThreshold()
    {
        if (!saved_)
            return;
        PyObject *pending = PyErr_GetRaisedException();
        Ref r = Ref::steal(PyObject_CallMethod(gc_, "set_threshold", "O", saved_.get()));
        if (!r)
            PyErr_Clear();
        PyErr_SetRaisedException(pending);
    }

private:
    Ref gc_;
    Ref saved_;
};

// ---------------------------------------------------------------- setup

int setup_lists(PyObject *model, bool empty)
{
    long counts[5] = {0, 0, 0, 0, 0};
    if (!empty) {
        for (int i = 0; i < 5; ++i) {
            Ref v = Ref::steal(model_getattr(model, intern(kCountAttrs[i])));
            if (!v || !as_long(v, counts[i]))
                return -1;
            if (counts[i] < 0)
                counts[i] = 0;
        }
    }
    long total = 0;
    for (long c : counts)
        total += c;
    GcThreshold gc;
    if (!gc.raise_to(total))
        return -1;

    Ref cmodel = Ref::steal(model_capsule(model));
    if (!cmodel)
        return -1;
    for (int i = 0; i < 5; ++i) {
        Ref list = Ref::steal(PyList_New(counts[i]));
        if (!list)
            return -1;
        HandleBatch batch(kind_at(i));
        for (long j = 0; j < counts[i]; ++j) {
            // Variables and linear constraints start numbered; the three
            // other kinds are numbered by the closing update.
            Ref index = Ref::steal(PyLong_FromLong(i < 2 ? j : -1));
            PyObject *h = index ? batch.make(cmodel, index) : nullptr;
            if (!h)
                return -1;
            PyList_SET_ITEM(list.get(), j, h);
        }
        if (model_set_state(model, kListKeys[i], list) < 0)
            return -1;
        if (i < 2 && (set_state_long(model, kLiveKeys[i], counts[i]) < 0 ||
                      set_state_bool(model, kDelKeys[i], false) < 0))
            return -1;
    }
    if (model_update(model) < 0)
        return -1;
    return gc.restore() ? 0 : -1;
}

// ---------------------------------------------------------------- update

// The kind's handle list once the lists are set up; new reference, NULL
// with an exception.
PyObject *set_up_list(PyObject *model, int kind)
{
    return model_setup(model) < 0 ? nullptr : model_state(model, kListKeys[kind]);
}

// The kind's handle list: a list, or None before setup and after dispose.
// New reference; NULL with an exception.
PyObject *update_list(PyObject *model, int kind)
{
    PyObject *list = model_state(model, kListKeys[kind]);
    if (list && list != Py_None && !PyList_Check(list)) {
        Py_DECREF(list);
        PyErr_Format(PyExc_TypeError, "%s must be a list", kListKeys[kind]);
        return nullptr;
    }
    return list;
}

// Deletes from the library every entry whose handle holds a removal code
// (the handle is left at -2) and returns the new list of the entries that
// stay, in order; with `renumber` each of them is given its new position on
// the way.  Entries already at -2 are dropped.  NULL with an exception.
PyObject *compact_list(PyObject *model, HVXmodel *ptr, int kind, PyObject *list, bool renumber)
{
    HandleKind hk = kind_at(kind);
    Ref kept = Ref::steal(PyList_New(0));
    if (!kept)
        return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list); ++j) {
        Ref h = Ref::borrow(PyList_GET_ITEM(list, j));
        long idx = 0;
        if (!index_of(h, hk, idx))
            return nullptr;
        if (is_queued_removal(idx)) {
            int pos = static_cast<int>(decode_index(idx));
            int code = kDelFns[kind](ptr, 1, &pos);
            if (code)
                return raise_error(code, model);
            if (!set_handle_index(h, hk, kIndexRemoved))
                return nullptr;
        } else if (idx != kIndexRemoved) {
            Py_ssize_t pos = PyList_GET_SIZE(kept.get());
            if (renumber && idx != pos && !set_handle_index(h, hk, pos))
                return nullptr;
            if (PyList_Append(kept, h) < 0)
                return nullptr;
        }
    }
    return kept.release();
}

// The latest run of variables or linear constraints (one per kind) that
// model_append_new_n appended numbered, each handle holding its position:
// list[start:end) of the model the weak reference names.  The update need
// not read those handles again while no handle entry was written since
// (removals and renumbering write them); it drops the run.  The list is
// not held: the model holds it, and only an update replaces it.
struct NumberedRun {
    Ref model;   // a weak reference to the model
    PyObject *list = nullptr;
    Py_ssize_t start = 0, end = 0;
    uint64_t writes = 0;

    bool of(PyObject *owner, PyObject *l) const
    {
        if (!kSpeedCaches || !model || list != l || writes != g_handle_writes)
            return false;
        return cpython::weakref_target_is(model.get(), owner);
    }
    void drop() { *this = NumberedRun(); }
};
// Never destroyed: a weak reference released after the interpreter has
// finalized would touch freed memory at exit.
NumberedRun &numbered_run(int kind)
{
    static NumberedRun *const runs = new NumberedRun[2];
    return runs[kind];
}

// Notes that list[base:base + n) of `model` were appended numbered.
void note_numbered(PyObject *model, int kind, PyObject *list, Py_ssize_t base, Py_ssize_t n)
{
    if (!kSpeedCaches)
        return;
    NumberedRun &run = numbered_run(kind);
    if (run.of(model, list) && run.end == base) {
        run.end = base + n;
        return;
    }
    Ref weak = Ref::steal(PyWeakref_NewRef(model, nullptr));
    if (!weak) {
        PyErr_Clear();
        run.drop();
        return;
    }
    run.model = std::move(weak);
    run.list = list;
    run.start = base;
    run.end = base + n;
    run.writes = g_handle_writes;
}

// Gives the handles of list[from:] their positions, skipping
// list[skip_from:skip_to), whose handles hold theirs.  A removal code stays
// for the rebuild; so does -2, which only a failed earlier update can leave
// here, and which the rebuild drops.
int number_from(PyObject *list, HandleKind hk, Py_ssize_t from, Py_ssize_t skip_from = 0,
                Py_ssize_t skip_to = 0)
{
    HandleBatch batch(hk);
    for (Py_ssize_t j = from; j < PyList_GET_SIZE(list); ++j) {
        if (j == skip_from && skip_to > j) {
            j = skip_to - 1;
            continue;
        }
        batch.ahead(reinterpret_cast<PyListObject *>(list)->ob_item, j, PyList_GET_SIZE(list));
        Ref h = Ref::borrow(PyList_GET_ITEM(list, j));
        int idx = batch.index(h);
        if (idx == kBadIndex)
            return -1;
        if (idx >= kIndexPending && idx != j && !batch.set_index(h, static_cast<int>(j)))
            return -1;
    }
    return 0;
}

// Variables and linear constraints: number the entries added since the
// last update, then, when a removal is queued, delete and compact.
int update_numbered(PyObject *model, HVXmodel *ptr, int kind)
{
    Ref list = Ref::steal(update_list(model, kind));
    if (!list)
        return -1;
    if (list.get() == Py_None)
        return 0;
    HandleKind hk = kind_at(kind);
    long live = 0;
    if (!state_long(model, kLiveKeys[kind], live))
        return -1;
    if (live < 0)
        live = 0;
    Py_ssize_t skip_from = 0, skip_to = 0;
    NumberedRun &run = numbered_run(kind);
    if (run.of(model, list.get()) && run.end <= PyList_GET_SIZE(list.get())) {
        skip_from = run.start;
        skip_to = run.end;
    }
    run.drop();
    if (number_from(list.get(), hk, live, skip_from, skip_to) < 0)
        return -1;
    Ref flag = Ref::steal(model_state(model, kDelKeys[kind]));
    if (!flag)
        return -1;
    int queued = PyObject_IsTrue(flag);
    if (queued < 0)
        return -1;
    if (queued) {
        Ref kept = Ref::steal(compact_list(model, ptr, kind, list, true));
        if (!kept)
            return -1;
        if (model_set_state(model, kListKeys[kind], kept) < 0 ||
            set_state_bool(model, kDelKeys[kind], false) < 0)
            return -1;
        list = std::move(kept);
    }
    return set_state_long(model, kLiveKeys[kind], PyList_GET_SIZE(list.get()));
}

// SOS, quadratic and general constraints: rebuild when a handle holds -2 or
// a removal code, then give every handle its position.
int update_scanned(PyObject *model, HVXmodel *ptr, int kind)
{
    Ref list = Ref::steal(update_list(model, kind));
    if (!list)
        return -1;
    if (list.get() == Py_None)
        return 0;
    HandleKind hk = kind_at(kind);
    bool rebuild = false;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
        Ref h = Ref::borrow(PyList_GET_ITEM(list.get(), j));
        long idx = 0;
        if (!index_of(h, hk, idx))
            return -1;
        if (idx <= kIndexRemoved) {
            rebuild = true;
            break;
        }
    }
    if (rebuild) {
        Ref kept = Ref::steal(compact_list(model, ptr, kind, list, false));
        if (!kept)
            return -1;
        if (model_set_state(model, kListKeys[kind], kept) < 0)
            return -1;
        list = std::move(kept);
    }
    // No handle left holds -2 or a removal code.
    return number_from(list.get(), hk, 0);
}

}   // namespace

// ---------------------------------------------------------------- state entries

PyObject *model_state(PyObject *model, const char *key)
{
    return PyObject_GenericGetAttr(model, intern(key));
}

int model_set_state(PyObject *model, const char *key, PyObject *value)
{
    return PyObject_GenericSetAttr(model, intern(key), value);
}

int model_init_state(PyObject *model)
{
    if (model_set_state(model, "_cmodel", Py_None) < 0 ||
        model_set_state(model, "_callback", Py_None) < 0 ||
        set_state_long(model, "_Model__updatemode", -1) < 0 ||
        set_state_long(model, "_Model__newranges", 0) < 0)
        return -1;
    return 0;
}

const char *model_list_key(HandleKind kind) { return kListKeys[k(kind)]; }

bool model_live_count(PyObject *model, HandleKind kind, long &out)
{
    return state_long(model, kLiveKeys[k(kind)], out);
}

PyObject *model_setup_list(PyObject *model, HandleKind kind) { return set_up_list(model, k(kind)); }

// ---------------------------------------------------------------- removal

// `capsule` is the model's own (read once per remove call).
int model_queue_removal(PyObject *model, PyObject *capsule, PyObject *item)
{
    int kind = exact_handle_kind(item) - 1;
    for (int i = 0; i < 5 && kind < 0; ++i)
        if (is_handle(item, kind_at(i)))
            kind = i;
    if (kind < 0)
        return raise_error_int(-1,
                               "Item to be removed not a Var, Constr, SOS, QConstr, or GenConstr");
    int same = same_model(item, capsule);
    if (same < 0)
        return -1;
    if (!same)
        return raise_error_int(-1, "Item to be removed is not in model");

    static const char *const kMissing[5] = {
        "Tried to remove a variable that does not exist",
        "Tried to remove a constraint that does not exist",
        "Tried to remove an SOS that does not exist",
        "Tried to remove a quadratic constraint that does not exist",
        "Tried to remove a general constraint that does not exist",
    };
    HandleKind hk = kind_at(kind);
    Ref v = Ref::steal(PyObject_GetAttr(item, intern(kIndexKeys[kind])));
    if (!v)
        return -1;
    int idx = 0;
    if (!to_int(v, idx))
        return -1;
    if (idx == kIndexPending)
        return raise_error_int(-1, kMissing[kind]);
    if (idx <= kIndexRemoved)
        return 0;   // removed, or already queued
    if (!set_handle_index(item, hk, encode_removal(idx)))
        return -1;
    if (kind < 2 && set_state_bool(model, kDelKeys[kind], true) < 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------- services

PyObject *model_capsule(PyObject *model)
{
    PyObject *c = PyObject_GenericGetAttr(model, intern("_cmodel"));
    if (c)
        return c;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        return nullptr;
    PyErr_Clear();
    return none();
}

PyObject *raise_model_freed() { return raise_error(0, "Model has already been freed"); }

PyObject *model_live_capsule(PyObject *model)
{
    PyObject *c = model_capsule(model);
    if (c == Py_None) {
        Py_DECREF(c);
        return raise_model_freed();
    }
    return c;
}

HVXmodel *model_ptr(PyObject *model)
{
    Ref c = Ref::steal(model_live_capsule(model));
    if (!c)
        return nullptr;
    HVXmodel *ptr = nullptr;
    unwrap(c.get(), ptr);
    return ptr;
}

bool model_ptr_or_null(PyObject *model, HVXmodel *&ptr)
{
    ptr = nullptr;
    Ref c = Ref::steal(model_capsule(model));
    return c && (unwrap(c.get(), ptr) || !PyErr_Occurred());
}

int model_setup(PyObject *model, bool empty)
{
    Ref vars = Ref::steal(model_state(model, kListKeys[0]));
    if (!vars)
        return -1;
    if (vars.get() != Py_None)
        return 0;
    return setup_lists(model, empty);
}

PyObject *model_list(PyObject *model, HandleKind kind)
{
    return model_state(model, kListKeys[k(kind)]);
}

int model_update(PyObject *model, const char *call)
{
    if (model_overrides(model, ModelMethod::kUpdate)) {
        Ref r = Ref::steal(call_method(model, "update", {}));
        return r ? 0 : -1;
    }
    return model_update_direct(model, call);
}

int model_update_direct(PyObject *model, const char *call)
{
    Ref cmodel = Ref::steal(model_live_capsule(model));
    if (!cmodel)
        return -1;
    HVXmodel *ptr = nullptr;
    if (!unwrap(cmodel.get(), ptr))
        return -1;

    long ranges = 0;
    if (!state_long(model, "_Model__newranges", ranges))
        return -1;
    if (ranges > 0) {
        Ref vars = Ref::steal(model_state(model, kListKeys[0]));
        if (!vars)
            return -1;
        if (vars.get() != Py_None) {
            for (long i = 0; i < ranges; ++i) {
                Ref h = Ref::steal(new_handle(HandleKind::kVar, cmodel, -1));
                if (!h || PyList_Append(vars, h) < 0)
                    return -1;
            }
            // Cleared at once: the library keeps its slack columns pending
            // across a failed update, so a retry must not add placeholders
            // a second time.
            if (set_state_long(model, "_Model__newranges", 0) < 0)
                return -1;
        }
    }
    for (int kind = 0; kind < 2; ++kind)
        if (update_numbered(model, ptr, kind) < 0)
            return -1;
    for (int kind = 2; kind < 5; ++kind)
        if (update_scanned(model, ptr, kind) < 0)
            return -1;
    if (set_state_long(model, "_Model__newranges", 0) < 0 ||
        set_state_long(model, "_Model__updatemode", -1) < 0)
        return -1;
    int code = HVXupdatemodel(ptr);
    if (code == HVX_ERROR_OPTIMIZATION_IN_PROGRESS) {
        // The library names its own entry; the user called something else.
        const std::string text = std::string(call) +
                                 ": optimization in progress on this model; call it after "
                                 "optimize() returns, not from a callback or another thread "
                                 "during the solve";
        raise_error(code, text.c_str());
        return -1;
    }
    if (code) {
        raise_error(code, model);
        return -1;
    }
    return 0;
}

int model_updatemode(PyObject *model)
{
    long mode = -1;
    if (!state_long(model, "_Model__updatemode", mode))
        return -1;
    if (mode != -1)
        return static_cast<int>(mode);
    Ref params = Ref::steal(PyObject_GetAttr(model, intern("params")));
    if (!params)
        return -1;
    Ref value = Ref::steal(PyObject_GetAttr(params, intern("updatemode")));
    if (!value || !as_long(value, mode) || model_set_state(model, "_Model__updatemode", value) < 0)
        return -1;
    return static_cast<int>(mode);
}

PyObject *model_append_new(PyObject *model, HandleKind kind)
{
    Ref list = Ref::steal(model_append_new_n(model, kind, 1));
    if (!list)
        return nullptr;
    return Py_NewRef(PyList_GET_ITEM(list.get(), 0));
}

PyObject *model_append_new_n(PyObject *model, HandleKind kind, Py_ssize_t n)
{
    Ref out = Ref::steal(PyList_New(n));
    if (!out)
        return nullptr;
    // The fresh list holds NULL in every slot.
    if (!model_append_new_into(model, kind, n, PySequence_Fast_ITEMS(out.get())))
        return nullptr;
    return out.release();
}

bool model_append_new_into(PyObject *model, HandleKind kind, Py_ssize_t n, PyObject **slots)
{
    Ref list = Ref::steal(set_up_list(model, k(kind)));
    if (!list)
        return false;
    if (!PyList_Check(list.get())) {
        PyErr_Format(PyExc_TypeError, "%s must be a list", kListKeys[k(kind)]);
        return false;
    }
    bool numbered = false;
    if (kind == HandleKind::kVar || kind == HandleKind::kConstr) {
        int mode = model_updatemode(model);
        if (mode < 0 && PyErr_Occurred())
            return false;
        numbered = mode == 1;
    }
    Ref cmodel = Ref::steal(model_capsule(model));
    if (!cmodel)
        return false;
    const Py_ssize_t base = PyList_GET_SIZE(list.get());
    HandleBatch batch(kind);
    Ref unnumbered = Ref::steal(PyLong_FromLong(-1));
    if (!unnumbered)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref index =
            numbered ? Ref::steal(index_number(static_cast<long>(base + i)))
                     : Ref::borrow(unnumbered.get());
        PyObject *h = index ? batch.make(cmodel, index) : nullptr;
        if (!h)
            return false;
        Py_XSETREF(slots[i], h);
    }
    // Appended only once all were made: a failure adds nothing.
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyList_Append(list, slots[i]) < 0) {
            PyObject *exc = PyErr_GetRaisedException();
            PyList_SetSlice(list, base, PyList_GET_SIZE(list.get()), nullptr);
            PyErr_SetRaisedException(exc);
            return false;
        }
    }
    if (numbered && n > 0)
        note_numbered(model, k(kind), list.get(), base, n);
    return true;
}

int model_count_range(PyObject *model)
{
    long ranges = 0;
    if (!state_long(model, "_Model__newranges", ranges))
        return -1;
    return set_state_long(model, "_Model__newranges", ranges + 1);
}

int exact_handle_kind(PyObject *obj)
{
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(obj));
    for (int i = 1; i <= 5; ++i)
        if (type == handle_class(static_cast<HandleKind>(i)))
            return i;
    return 0;
}

int same_model(PyObject *obj, PyObject *capsule)
{
    const int kind = exact_handle_kind(obj);
    PyObject *entry = nullptr, *index = nullptr;
    if (kind && handle_entries_in_place(obj, static_cast<HandleKind>(kind), entry, index) &&
        entry == capsule)
        return 1;
    Ref theirs = Ref::steal(kind ? PyObject_GenericGetAttr(obj, intern("_cmodel"))
                                 : PyObject_GetAttr(obj, intern("_cmodel")));
    if (!theirs)
        return -1;
    if (theirs.get() == capsule)
        return 1;
    Ref eq = Ref::steal(PyObject_RichCompare(theirs, capsule, Py_EQ));
    return eq ? PyObject_IsTrue(eq) : -1;
}

PyObject *handle_cindex_of(PyObject *obj)
{
    int kind = exact_handle_kind(obj);
    if (kind) {
        int c = handle_cindex(obj, static_cast<HandleKind>(kind));
        return c == kBadIndex ? nullptr : PyLong_FromLong(c);
    }
    return PyObject_CallMethodNoArgs(obj, intern("__cindex__"));
}

bool model_owns(PyObject *model, PyObject *obj)
{
    Ref ours = Ref::steal(model_capsule(model));
    return ours && same_model(obj, ours) > 0;
}

bool require_owned(PyObject *model, PyObject *obj, const char *message, int code)
{
    // A freed model owns nothing, and says so before anything else.
    Ref ours = Ref::steal(model_live_capsule(model));
    return ours && require_owned_by(ours, obj, message, code);
}

bool require_owned_by(PyObject *capsule, PyObject *obj, const char *message, int code)
{
    int own = same_model(obj, capsule);
    if (own == 0)
        raise_error(code, message);
    return own > 0;
}

}   // namespace halvexpy
