// model_core.cpp: the unit `model`, Model creation and disposal, the handle
// lists, the lazy update, removal, handle lookup, copy and reset.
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
#include "module/units.h"

#include <string>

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

// isinstance(obj, <module global>): 1, 0, or -1 with an exception; a class
// that is not bound (yet) counts as no match.
int is_instance_of(PyObject *obj, const char *class_name)
{
    // Looked up in the module's namespace without raising: the matrix
    // classes are tested for every element a removal walks.
    PyObject *mod = the_module();
    PyObject *cls =
        mod ? PyDict_GetItemWithError(PyModule_GetDict(mod), intern(class_name)) : nullptr;
    if (!cls)
        return PyErr_Occurred() ? -1 : 0;
    return PyObject_IsInstance(obj, cls);
}

// The raw object index of a handle; false with an exception.
bool index_of(PyObject *handle, HandleKind kind, long &out)
{
    int raw = handle_index(handle, kind);
    if (raw == kBadIndex)
        return false;
    out = raw;
    return true;
}

// The class-private key of a member name: "__setup" -> "_Model__setup".
std::string private_key(const char *name) { return std::string("_Model") + name; }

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
        for (long j = 0; j < counts[i]; ++j) {
            // Variables and linear constraints start numbered; the three
            // other kinds are numbered by the closing update.
            PyObject *h = new_handle(kind_at(i), cmodel, i < 2 ? static_cast<int>(j) : -1);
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
        if (idx <= -3) {
            int pos = static_cast<int>(-idx - 3);
            int code = kDelFns[kind](ptr, 1, &pos);
            if (code)
                return raise_error(code, model);
            if (!set_handle_index(h, hk, -2))
                return nullptr;
        } else if (idx >= -1) {
            Py_ssize_t pos = PyList_GET_SIZE(kept.get());
            if (renumber && idx != pos && !set_handle_index(h, hk, pos))
                return nullptr;
            if (PyList_Append(kept, h) < 0)
                return nullptr;
        }
    }
    return kept.release();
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
    for (Py_ssize_t j = live; j < PyList_GET_SIZE(list.get()); ++j) {
        Ref h = Ref::borrow(PyList_GET_ITEM(list.get(), j));
        long idx = 0;
        if (!index_of(h, hk, idx))
            return -1;
        // A removal code stays for the rebuild; -2 can only be left here by
        // a failed earlier update, and the rebuild drops it.
        if (idx >= -1 && idx != j && !set_handle_index(h, hk, j))
            return -1;
    }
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
        if (idx <= -2) {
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
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
        Ref h = Ref::borrow(PyList_GET_ITEM(list.get(), j));
        long idx = 0;
        if (!index_of(h, hk, idx))
            return -1;
        if (idx != j && !set_handle_index(h, hk, j))
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- removal

// `capsule` is the model's own (read once per remove call).
int remove_one(PyObject *model, PyObject *capsule, PyObject *item)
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
    if (idx == -1)
        return raise_error_int(-1, kMissing[kind]);
    if (idx <= -2)
        return 0;   // removed, or already queued
    if (!set_handle_index(item, hk, -static_cast<long>(idx) - 3))
        return -1;
    if (kind < 2 && set_state_bool(model, kDelKeys[kind], true) < 0)
        return -1;
    return 0;
}

// The class's own `remove` and `_removeone` (strong, set when the class is
// made).  While an instance still uses them, nested containers are walked
// here without a Python call per element; a subclass or an instance that
// replaces either is called through its attribute, element by element.
PyObject *g_remove = nullptr;
PyObject *g_removeone = nullptr;

struct RemoveCalls {
    Ref remove, removeone;   // bound methods, or empty for the direct path
    Ref capsule;   // the model's, for the direct path
};

bool is_own(PyObject *bound, PyObject *own)
{
    return own && PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == own;
}

bool remove_calls(PyObject *model, RemoveCalls &calls)
{
    Ref r = Ref::steal(PyObject_GetAttr(model, intern("remove")));
    if (!r)
        return false;
    Ref one = Ref::steal(PyObject_GetAttr(model, intern("_removeone")));
    if (!one)
        return false;
    if (!is_own(r, g_remove) || !is_own(one, g_removeone)) {
        calls.remove = std::move(r);
        calls.removeone = std::move(one);
    }
    calls.capsule = Ref::steal(model_capsule(model));
    return static_cast<bool>(calls.capsule);
}

int remove_each(PyObject *model, PyObject *iterable, const RemoveCalls &calls);

int remove_items(PyObject *model, PyObject *items, const RemoveCalls &calls)
{
    // An instance of exactly a handle class is none of the containers below.
    if (!calls.removeone && exact_handle_kind(items))
        return remove_one(model, calls.capsule, items);
    if (PyList_Check(items) || PyTuple_Check(items))
        return remove_each(model, items, calls);
    if (PyDict_Check(items)) {
        Ref values = Ref::steal(PyObject_CallMethod(items, "values", nullptr));
        return values ? remove_each(model, values, calls) : -1;
    }
    // Matrix objects, in this order, by their element arrays in row-major order.
    static const struct {
        const char *cls, *array;
    } kArrays[] = {{"MConstr", "_constrarr"},
                   {"MQConstr", "_qconstrarr"},
                   {"MVar", "_vararr"},
                   {"MGenConstr", "_constrarr"}};
    for (const auto &a : kArrays) {
        int r = is_instance_of(items, a.cls);
        if (r < 0)
            return -1;
        if (r) {
            Ref arr = Ref::steal(PyObject_GetAttr(items, intern(a.array)));
            if (!arr)
                return -1;
            Ref flat = Ref::steal(PyObject_GetAttr(arr, intern("flat")));
            return flat ? remove_each(model, flat, calls) : -1;
        }
    }
    if (calls.removeone) {
        Ref r = Ref::steal(PyObject_CallOneArg(calls.removeone, items));
        return r ? 0 : -1;
    }
    return remove_one(model, calls.capsule, items);
}

int remove_each(PyObject *model, PyObject *iterable, const RemoveCalls &calls)
{
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it)
        return -1;
    while (Ref element = Ref::steal(PyIter_Next(it))) {
        if (calls.remove) {
            Ref r = Ref::steal(PyObject_CallOneArg(calls.remove, element));
            if (!r)
                return -1;
            continue;
        }
        if (Py_EnterRecursiveCall(" while removing nested containers"))
            return -1;
        int r = remove_items(model, element, calls);
        Py_LeaveRecursiveCall();
        if (r < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// ---------------------------------------------------------------- methods

PyObject *Model_new(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    Parsed<3> a(spec, args, nargs, kwnames);
    if (!a)
        return nullptr;
    PyObject *cls = a[0];
    if (!PyType_Check(cls)) {
        PyErr_Format(PyExc_TypeError, "Model.__new__(X): X is not a type object (%s)",
                     Py_TYPE(cls)->tp_name);
        return nullptr;
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty)
        return nullptr;
    Ref self =
        Ref::steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject *>(cls), empty, nullptr));
    if (!self)
        return nullptr;
    // _cmodel exists from the start, so disposing a half-built model is safe.
    if (model_set_state(self, "_cmodel", Py_None) < 0)
        return nullptr;
    return self.release();
}

PyObject *Model_init(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[4];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0], *name = v[1], *cmodel = v[3];
    Ref env = Ref::borrow(v[2]);
    if (model_set_state(self, "_cmodel", Py_None) < 0 ||
        model_set_state(self, "_callback", Py_None) < 0 ||
        set_state_long(self, "_Model__updatemode", -1) < 0 ||
        set_state_long(self, "_Model__newranges", 0) < 0)
        return nullptr;

    const bool created = cmodel == Py_None;
    if (created) {
        if (env.get() == Py_None) {
            PyObject *hx = module_global("halvex");
            if (!hx)
                return nullptr;
            env = Ref::steal(PyObject_CallMethod(hx, "_getdefaultenv", nullptr));
            if (!env)
                return nullptr;
        }
        Ref cenv = Ref::steal(PyObject_GetAttr(env, intern("_cenv")));
        if (!cenv)
            return nullptr;
        HVXenv *envp = nullptr;
        if (!unwrap(cenv.get(), envp) && PyErr_Occurred())
            return nullptr;
        Ref bname = Ref::steal(string_to_bytes(name));
        if (!bname)
            return nullptr;
        if (!PyBytes_Check(bname.get())) {
            PyErr_SetString(PyExc_TypeError, "model name must encode to bytes");
            return nullptr;
        }
        HVXmodel *m = nullptr;
        int code = HVXnewmodel(envp, &m, PyBytes_AS_STRING(bname.get()), 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
        if (code)
            return raise_error(code, env);
        Ref capsule = Ref::steal(wrap_ptr(m));
        if (!capsule || model_set_state(self, "_cmodel", capsule) < 0)
            return nullptr;
    } else if (model_set_state(self, "_cmodel", cmodel) < 0)
        return nullptr;

    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXenv *own = HVXgetenv(ptr);
    if (model_set_state(self, "_uenv", env) < 0)
        return nullptr;
    {
        PyObject *envcls = module_global("Env");
        if (!envcls)
            return nullptr;
        Ref cenv = Ref::steal(wrap_ptr(own));
        Ref kw = Ref::steal(PyTuple_Pack(1, intern("cenv")));
        if (!cenv || !kw)
            return nullptr;
        PyObject *cargs[] = {cenv.get()};
        Ref wrapped = Ref::steal(PyObject_Vectorcall(envcls, cargs, 0, kw));
        if (!wrapped || model_set_state(self, "_env", wrapped) < 0)
            return nullptr;
    }
    for (const char *key : kListKeys)
        if (model_set_state(self, key, Py_None) < 0)
            return nullptr;
    if (created && setup_lists(self, true) < 0)
        return nullptr;
    {
        Ref menv = Ref::steal(model_state(self, "_env"));
        if (!menv)
            return nullptr;
        PyObject *pc = module_global("ParamClass");
        if (!pc)
            return nullptr;
        Ref params = Ref::steal(PyObject_CallOneArg(pc, menv));
        if (!params || model_set_state(self, "Params", params) < 0 ||
            model_set_state(self, "params", params) < 0)
            return nullptr;
    }
    int code = HVXsetlogcallbackfunc(ptr, logcallbackstub, nullptr);
    if (code)
        return raise_error(code, self);
    if (model_update(self) < 0)
        return nullptr;
    return none();
}

PyObject *Model_del(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethod(v[0], "close", nullptr));
    return r ? none() : nullptr;
}

PyObject *Model_dispose(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0];
    Ref cmodel = Ref::steal(model_capsule(self));
    if (!cmodel)
        return nullptr;
    if (cmodel.get() == Py_None)
        return none();
    HVXmodel *ptr = nullptr;
    if (!unwrap(cmodel.get(), ptr))
        return nullptr;
    HVXfreemodel(ptr);
    // Matrix objects keep the capsule after the model drops it.
    mark_ptr_freed(cmodel.get());
    if (model_set_state(self, "_cmodel", Py_None) < 0)
        return nullptr;
    for (int i = 0; i < 5; ++i) {
        PyObject *list = nullptr;
        Ref held = Ref::steal(PyObject_GenericGetAttr(self, intern(kListKeys[i])));
        if (held)
            list = held.get();
        else if (PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Clear();
        else
            return nullptr;
        if (list && list != Py_None) {
            Ref it = Ref::steal(PyObject_GetIter(list));
            if (!it)
                return nullptr;
            while (Ref h = Ref::steal(PyIter_Next(it))) {
                if (PyObject_GenericSetAttr(h, intern("_cmodel"), Py_None) < 0 ||
                    !set_handle_index(h, kind_at(i), -1))
                    return nullptr;
            }
            if (PyErr_Occurred())
                return nullptr;
        }
        if (model_set_state(self, kListKeys[i], Py_None) < 0)
            return nullptr;
    }
    if (model_set_state(self, "_uenv", Py_None) < 0)
        return nullptr;
    // _env and Params stay, but the environment they wrap died with the
    // model: detach the wrapper so that a parameter access through them is
    // refused by the Env itself instead of reaching the freed environment.
    Ref menv = Ref::steal(PyObject_GenericGetAttr(self, intern("_env")));
    if (menv) {
        if (menv.get() != Py_None && PyObject_SetAttr(menv, intern("_cenv"), Py_None) < 0)
            return nullptr;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    else
        return nullptr;
    return none();
}

PyObject *Model_close(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return PyObject_CallMethod(v[0], "dispose", nullptr);
}

PyObject *Model_enter(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return Py_NewRef(v[0]);
}

PyObject *Model_exit(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[4];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethod(v[0], "close", nullptr));
    return r ? boolean(false) : nullptr;
}

PyObject *Model_setup(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref vars = Ref::steal(model_state(v[0], kListKeys[0]));
    if (!vars)
        return nullptr;
    if (vars.get() != Py_None)
        return none();
    int empty = PyObject_IsTrue(v[1]);
    if (empty < 0 || setup_lists(v[0], empty) < 0)
        return nullptr;
    return none();
}

PyObject *Model_getupdatemode(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                              const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    if (model_updatemode(v[0]) < 0 && PyErr_Occurred())
        return nullptr;
    return model_state(v[0], "_Model__updatemode");
}

PyObject *Model_update(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return model_update(v[0]) < 0 ? nullptr : none();
}

// Position lookups: plain list indexing after setup.
template <int Kind>
PyObject *Model_getAt(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref list = Ref::steal(set_up_list(v[0], Kind));
    return list ? PyObject_GetItem(list, v[1]) : nullptr;
}

// getVars, getConstrs: the entries the library knew at the last update.
template <int Kind>
PyObject *Model_getLive(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref list = Ref::steal(set_up_list(v[0], Kind));
    long live = 0;
    if (!list || !state_long(v[0], kLiveKeys[Kind], live))
        return nullptr;
    return PySequence_GetSlice(list, 0, live);
}

// getSOSs, getQConstrs, getGenConstrs: the numbered entries, queued
// removals included.
template <int Kind>
PyObject *Model_getNumbered(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref list = Ref::steal(set_up_list(v[0], Kind));
    if (!list)
        return nullptr;
    Ref out = Ref::steal(PyList_New(0));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref it = Ref::steal(PyObject_GetIter(list));
    if (!out || !zero || !it)
        return nullptr;
    while (Ref h = Ref::steal(PyIter_Next(it))) {
        Ref c = Ref::steal(PyObject_CallMethodNoArgs(h, intern("__cindex__")));
        if (!c)
            return nullptr;
        int ge = PyObject_RichCompareBool(c, zero, Py_GE);
        if (ge < 0 || (ge && PyList_Append(out, h) < 0))
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return out.release();
}

template <int Kind>
PyObject *Model_getByName(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0];
    if (model_setup(self) < 0)
        return nullptr;
    Ref bname = Ref::steal(string_to_bytes(v[1]));
    if (!bname)
        return nullptr;
    if (!PyBytes_Check(bname.get())) {
        PyErr_SetString(PyExc_TypeError, "name must encode to bytes");
        return nullptr;
    }
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    int index = -1;
    int code = Kind == 0 ? HVXgetvarbyname(ptr, PyBytes_AS_STRING(bname.get()), &index)
                         : HVXgetconstrbyname(ptr, PyBytes_AS_STRING(bname.get()), &index);
    if (code)
        return raise_error(code, self);
    if (index < 0)
        return none();
    Ref list = Ref::steal(model_state(self, kListKeys[Kind]));
    return list ? PySequence_GetItem(list, index) : nullptr;
}

PyObject *Model_owns(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref theirs = Ref::steal(PyObject_GetAttr(v[1], intern("_cmodel")));
    if (!theirs)
        return nullptr;
    Ref ours = Ref::steal(model_capsule(v[0]));
    return ours ? PyObject_RichCompare(theirs, ours, Py_EQ) : nullptr;
}

PyObject *Model_remove(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    RemoveCalls calls;
    if (!remove_calls(v[0], calls))
        return nullptr;
    return remove_items(v[0], v[1], calls) < 0 ? nullptr : none();
}

PyObject *Model_removeone(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    Ref capsule = Ref::steal(model_capsule(v[0]));
    if (!capsule)
        return nullptr;
    return remove_one(v[0], capsule, v[1]) < 0 ? nullptr : none();
}

PyObject *Model_reset(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0], *clearall = v[1];
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    int more = PyObject_RichCompareBool(clearall, zero, Py_NE);
    if (more < 0)
        return nullptr;
    // Logged before the library call, so it stands also when the reset fails.
    if (model_message(self, more ? "Discarded solution information including additional "
                                   "information"
                                 : "Discarded solution information") < 0)
        return nullptr;
    int flag = 0;
    if (!to_int(clearall, flag))
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    int code = HVXreset(ptr, flag);
    if (code)
        return raise_error(code, self);
    return none();
}

PyObject *Model_copy(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0], *env = v[1];
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXmodel *copy = nullptr;
    Ref target;
    int code = 0;
    if (env == Py_None) {
        code = HVXcopymodeltoenv(ptr, nullptr, &copy);
        target = Ref::steal(model_state(self, "_uenv"));
        if (!target) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                return nullptr;
            PyErr_Clear();
            target = Ref::borrow(Py_None);
        }
    } else {
        Ref cenv = Ref::steal(PyObject_GetAttr(env, intern("_cenv")));
        if (!cenv)
            return nullptr;
        if (cenv.get() == Py_None)
            return raise_error(-1, "Environment is in invalid or closed state");
        HVXenv *envp = nullptr;
        if (!unwrap(cenv.get(), envp))
            return nullptr;
        code = HVXcopymodeltoenv(ptr, envp, &copy);
        target = Ref::borrow(env);
    }
    if (code)
        return raise_error(code, self);
    Ref capsule = Ref::steal(wrap_ptr(copy));
    PyObject *cls = module_global("Model");
    Ref kw = Ref::steal(PyTuple_Pack(2, intern("cmodel"), intern("env")));
    if (!capsule || !cls || !kw)
        return nullptr;
    PyObject *cargs[] = {capsule.get(), target.get()};
    return PyObject_Vectorcall(cls, cargs, 0, kw);
}

// ---------------------------------------------------------------- docs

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

const char kDisposeDoc[] =
    "ROUTINE:\n  dispose()\n\n"
    "PURPOSE:\n  Free the model in the solver library and detach every variable and\n"
    "  constraint object of it.  A second call does nothing.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.dispose()";

const char kCloseDoc[] = "ROUTINE:\n  close()\n\n"
                         "PURPOSE:\n  Free the model; the same as dispose().\n\n"
                         "ARGUMENTS:\n  None.\n\n"
                         "RETURN VALUE:\n  None.\n\n"
                         "EXAMPLE:\n  model.close()";

const char kGetVarsDoc[] =
    "ROUTINE:\n  getVars()\n\n"
    "PURPOSE:\n  The variables of the model as of the last update, in model order.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A list of Var objects.\n\n"
    "EXAMPLE:\n  vars = model.getVars()";

const char kGetConstrsDoc[] =
    "ROUTINE:\n  getConstrs()\n\n"
    "PURPOSE:\n  The linear constraints of the model as of the last update.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A list of Constr objects.\n\n"
    "EXAMPLE:\n  constrs = model.getConstrs()";

const char kGetSOSsDoc[] = "ROUTINE:\n  getSOSs()\n\n"
                           "PURPOSE:\n  The SOS constraints of the model as of the last update.\n\n"
                           "ARGUMENTS:\n  None.\n\n"
                           "RETURN VALUE:\n  A list of SOS objects.\n\n"
                           "EXAMPLE:\n  soss = model.getSOSs()";

const char kGetQConstrsDoc[] =
    "ROUTINE:\n  getQConstrs()\n\n"
    "PURPOSE:\n  The quadratic constraints of the model as of the last update.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A list of QConstr objects.\n\n"
    "EXAMPLE:\n  qconstrs = model.getQConstrs()";

const char kGetGenConstrsDoc[] =
    "ROUTINE:\n  getGenConstrs()\n\n"
    "PURPOSE:\n  The general constraints of the model as of the last update.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A list of GenConstr objects.\n\n"
    "EXAMPLE:\n  genconstrs = model.getGenConstrs()";

const char kGetVarByNameDoc[] =
    "ROUTINE:\n  getVarByName(name)\n\n"
    "PURPOSE:\n  Find a variable by its name.\n\n"
    "ARGUMENTS:\n  name (string): the variable's name.\n\n"
    "RETURN VALUE:\n  The Var object, or None when no variable has that name.\n\n"
    "EXAMPLE:\n  x = model.getVarByName(\"x\")";

const char kGetConstrByNameDoc[] =
    "ROUTINE:\n  getConstrByName(name)\n\n"
    "PURPOSE:\n  Find a linear constraint by its name.\n\n"
    "ARGUMENTS:\n  name (string): the constraint's name.\n\n"
    "RETURN VALUE:\n  The Constr object, or None when no constraint has that name.\n\n"
    "EXAMPLE:\n  c = model.getConstrByName(\"c0\")";

const char kRemoveDoc[] =
    "ROUTINE:\n  remove(items)\n\n"
    "PURPOSE:\n  Remove variables and constraints from the model.  The removal takes\n"
    "  effect at the next update.\n\n"
    "ARGUMENTS:\n  items: a Var, Constr, SOS, QConstr or GenConstr, a list, tuple or\n"
    "  dictionary of them (nested to any depth), or a matrix variable or\n"
    "  constraint array.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.remove(x)\n  model.remove(model.getConstrs()[0:2])";

const char kResetDoc[] =
    "ROUTINE:\n  reset(clearall=0)\n\n"
    "PURPOSE:\n  Discard the solution information of the model.\n\n"
    "ARGUMENTS:\n  clearall (int): when nonzero, also discard start values, hints,\n"
    "  branching priorities and the other additional information.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.reset()\n  model.reset(1)";

const char kUpdateDoc[] =
    "ROUTINE:\n  update()\n\n"
    "PURPOSE:\n  Apply pending changes: number new objects, carry out queued removals\n"
    "  and make every change visible to queries.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.update()";

const char kCopyDoc[] =
    "ROUTINE:\n  copy(env=None)\n\n"
    "PURPOSE:\n  Make an independent copy of the model.  Pending changes are not\n"
    "  copied.\n\n"
    "ARGUMENTS:\n  env (Env, optional): the environment of the copy; by default the\n"
    "  copy shares the environment of this model.\n\n"
    "RETURN VALUE:\n  A new Model.\n\n"
    "EXAMPLE:\n  copy = model.copy()";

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
    Ref old = Ref::steal(PyDict_Copy(dict));
    if (!old)
        return -1;
    PyDict_Clear(dict);
    for (const char *key : {"__module__", "__qualname__", "__doc__"}) {
        PyObject *v = PyDict_GetItemString(old, key);
        if (v && (PyDict_SetItemString(dict, key, v) < 0 || PyDict_DelItemString(old, key) < 0))
            return -1;
    }
    for (const char *key : kMemberOrder) {
        PyObject *v = PyDict_GetItemString(old, key);
        if (v && (PyDict_SetItemString(dict, key, v) < 0 || PyDict_DelItemString(old, key) < 0))
            return -1;
    }
    return PyDict_Update(dict, old);
}

int bind_module(PyObject *module, const char *name)
{
    Ref m = Ref::steal(PyImport_ImportModule(name));
    return m ? PyObject_SetAttrString(module, name, m) : -1;
}

int bind_stringio(PyObject *module)
{
    Ref cls;
    Ref legacy = Ref::steal(PyImport_ImportModule("StringIO"));
    if (legacy)
        cls = Ref::steal(PyObject_GetAttrString(legacy, "StringIO"));
    if (!cls) {
        // `from StringIO import StringIO` failing with ImportError (a missing
        // name included) falls back to io.StringIO; anything else propagates.
        if (!PyErr_ExceptionMatches(PyExc_ImportError) &&
            !(legacy && PyErr_ExceptionMatches(PyExc_AttributeError)))
            return -1;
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

// ---------------------------------------------------------------- services

PyObject *model_state(PyObject *model, const char *key)
{
    return PyObject_GenericGetAttr(model, intern(key));
}

int model_set_state(PyObject *model, const char *key, PyObject *value)
{
    return PyObject_GenericSetAttr(model, intern(key), value);
}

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

int model_setup(PyObject *model)
{
    Ref vars = Ref::steal(model_state(model, kListKeys[0]));
    if (!vars)
        return -1;
    if (vars.get() != Py_None)
        return 0;
    return setup_lists(model, false);
}

PyObject *model_list(PyObject *model, HandleKind kind)
{
    return model_state(model, kListKeys[k(kind)]);
}

int model_update(PyObject *model)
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
    Ref list = Ref::steal(set_up_list(model, k(kind)));
    if (!list)
        return nullptr;
    if (!PyList_Check(list.get())) {
        PyErr_Format(PyExc_TypeError, "%s must be a list", kListKeys[k(kind)]);
        return nullptr;
    }
    bool numbered = false;
    if (kind == HandleKind::kVar || kind == HandleKind::kConstr) {
        int mode = model_updatemode(model);
        if (mode < 0 && PyErr_Occurred())
            return nullptr;
        numbered = mode == 1;
    }
    Ref cmodel = Ref::steal(model_capsule(model));
    Ref out = Ref::steal(PyList_New(n));
    if (!cmodel || !out)
        return nullptr;
    Py_ssize_t base = PyList_GET_SIZE(list.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *h = new_handle(kind, cmodel, numbered ? static_cast<int>(base + i) : -1);
        if (!h)
            return nullptr;
        PyList_SET_ITEM(out.get(), i, h);
    }
    // Appended only once all were made: a failure adds nothing.
    Py_ssize_t size = PyList_GET_SIZE(list.get());
    if (PyList_SetSlice(list, size, size, out) < 0)
        return nullptr;
    return out.release();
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
    Ref theirs = Ref::steal(exact_handle_kind(obj) ? PyObject_GenericGetAttr(obj, intern("_cmodel"))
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

static void rename_to_private(ClassBuilder &b, const char *name)
{
    if (b.failed())
        return;
    std::string key = private_key(name);
    PyObject *v = PyDict_GetItemString(b.dict(), name);   // borrowed
    if (!v || PyDict_SetItemString(b.dict(), key.c_str(), v) < 0 ||
        PyDict_DelItemString(b.dict(), name) < 0)
        b.value(key.c_str(), nullptr);   // marks the builder failed
}

void model_private_method(ClassBuilder &b, const FunctionDef &def)
{
    b.method(def);
    rename_to_private(b, def.name);
}

void model_private_staticmethod(ClassBuilder &b, const FunctionDef &def)
{
    b.staticmethod(def);
    rename_to_private(b, def.name);
}

void model_core_members(ClassBuilder &b)
{
    b.staticmethod({"__new__", Model_new, {"cls", "*args", "**kwargs"}});
    b.method({"__init__", Model_init, {"self", "name=''", "env=None", "cmodel=None"}});
    b.method({"__del__", Model_del, {"self"}});
    b.method({"dispose", Model_dispose, {"self"}, kDisposeDoc});
    b.method({"close", Model_close, {"self"}, kCloseDoc});
    b.method({"__enter__", Model_enter, {"self"}});
    b.method({"__exit__", Model_exit, {"self", "exc_type", "exc_value", "traceback"}});
    model_private_method(b, {"__setup", Model_setup, {"self", "empty=False"}});
    model_private_method(b, {"__getVar", Model_getAt<0>, {"self", "j"}});
    model_private_method(b, {"__getConstr", Model_getAt<1>, {"self", "i"}});
    model_private_method(b, {"__getSOS", Model_getAt<2>, {"self", "s"}});
    model_private_method(b, {"__getQConstr", Model_getAt<3>, {"self", "i"}});
    model_private_method(b, {"__getGenConstr", Model_getAt<4>, {"self", "i"}});
    b.method({"_owns", Model_owns, {"self", "object"}});
    b.method({"getVars", Model_getLive<0>, {"self"}, kGetVarsDoc});
    b.method({"getConstrs", Model_getLive<1>, {"self"}, kGetConstrsDoc});
    b.method({"getSOSs", Model_getNumbered<2>, {"self"}, kGetSOSsDoc});
    b.method({"getQConstrs", Model_getNumbered<3>, {"self"}, kGetQConstrsDoc});
    b.method({"getGenConstrs", Model_getNumbered<4>, {"self"}, kGetGenConstrsDoc});
    b.method({"getVarByName", Model_getByName<0>, {"self", "name"}, kGetVarByNameDoc});
    b.method({"getConstrByName", Model_getByName<1>, {"self", "name"}, kGetConstrByNameDoc});
    b.method({"remove", Model_remove, {"self", "items"}, kRemoveDoc});
    b.method({"_removeone", Model_removeone, {"self", "item"}});
    b.method({"reset", Model_reset, {"self", "clearall=0"}, kResetDoc});
    b.method({"update", Model_update, {"self"}, kUpdateDoc});
    b.method({"copy", Model_copy, {"self", "env=None"}, kCopyDoc});
    model_private_method(b, {"__getupdatemode", Model_getupdatemode, {"self"}});
}

int unit_model(PyObject *module)
{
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
    model_solving_members(b);
    if (b.failed() || order_namespace(b.dict()) < 0) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "class Model could not be built");
        return -1;
    }
    Ref cls = Ref::steal(b.finish({}, module));
    if (!cls)
        return -1;
    Ref own_remove = Ref::steal(PyObject_GetAttrString(cls, "remove"));
    Ref own_removeone = Ref::steal(PyObject_GetAttrString(cls, "_removeone"));
    if (!own_remove || !own_removeone)
        return -1;
    Py_XSETREF(g_remove, own_remove.release());
    Py_XSETREF(g_removeone, own_removeone.release());
    return 0;
}

}   // namespace halvexpy
