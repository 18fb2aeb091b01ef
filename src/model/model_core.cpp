// model_core.cpp: Model creation and disposal, the handle lists as users
// read them, lookup by name, removal, reset, update and copy.  The state
// these methods work on is kept by model_state.cpp.
#include "model/model.h"

#include "binding/module_class.h"
#include "env/env_util.h"
#include "binding/units.h"
#include "matrix/column_memo.h"

namespace halvexpy {

namespace {

// Turns a loop index from 0 to 4 into a kind from 1 to 5, since the enumeration has no handle kind
// at 0.
HandleKind kind_at(int i) { return static_cast<HandleKind>(i + 1); }

// The class's own `remove` and `_removeone` (strong, set when the class is
// made).  While an instance still uses them, nested containers are walked
// here without a Python call per element; a subclass or an instance that
// replaces either is called through its attribute, element by element.
PyObject *g_remove = nullptr;
// Both pointers stay null until model_core_members has registered the methods. With a null pointer
// is_own answers false and removal takes the attribute path.
PyObject *g_removeone = nullptr;

// Worked out once per remove() call and passed down through the recursion. `remove` and
// `removeone` are either both set or both empty, so testing one of them is enough to know the
// path.
struct RemoveCalls {
    Ref remove, removeone;   // bound methods, or empty for the direct path
    Ref capsule;   // the model's, for the direct path
};

bool is_own(PyObject *bound, PyObject *own)
{
    // Each attribute read can create a new bound method object, so comparing those would fail. The
    // function underneath is what stays the same.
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
    // Replacing only one of the two methods moves both to the attribute path. A subclass that
    // overrides just `_removeone` therefore still sees each element of a nested list.
    if (!is_own(r, g_remove) || !is_own(one, g_removeone)) {
        calls.remove = std::move(r);
        calls.removeone = std::move(one);
    }
    // An empty result means failure. The capsule is fetched on both paths, so a model whose
    // capsule cannot be read is refused either way.
    calls.capsule = Ref::steal(model_capsule(model));
    return static_cast<bool>(calls.capsule);
}

// Declared ahead because remove_items and remove_each call each other.
int remove_each(PyObject *model, PyObject *iterable, const RemoveCalls &calls);

// Sorts one argument: containers go to remove_each, and whatever is left counts as a single item.
// An object of an unknown type also ends up there, so rejecting it is left to the last step.
// Returns 0, or -1 with an exception.
int remove_items(PyObject *model, PyObject *items, const RemoveCalls &calls)
{
    // An instance of exactly a handle class is none of the containers below.
    if (!calls.removeone && exact_handle_kind(items))
        return model_queue_removal(model, calls.capsule, items);
    if (PyList_Check(items) || PyTuple_Check(items))
        return remove_each(model, items, calls);
    if (PyDict_Check(items)) {
        // Only the values are removed and the keys are ignored: {"a": x, "b": [y, z]} leads to x,
        // y and z.
        Ref values = Ref::steal(PyObject_CallMethod(items, "values", nullptr));
        return values ? remove_each(model, values, calls) : -1;
    }
    // Matrix objects, in this order, by their element arrays in row-major order.
    static const struct {
        // The attribute holding the elements differs by class, so it is listed beside the class
        // name.
        const char *cls, *array;
    } kArrays[] = {{"MConstr", "_constrarr"},
                   {"MQConstr", "_qconstrarr"},
                   {"MVar", "_vararr"},
                   {"MGenConstr", "_constrarr"}};
    for (const auto &a : kArrays) {
        int r = isinstance_module_class(items, a.cls);
        if (r < 0)
            return -1;
        if (r) {
            Ref arr = Ref::steal(PyObject_GetAttr(items, intern(a.array)));
            if (!arr)
                return -1;
            // The flat iterator of a NumPy array yields single elements whatever the number of
            // dimensions; a 2 by 2 array gives [0,0], [0,1], [1,0] and [1,1].
            Ref flat = Ref::steal(PyObject_GetAttr(arr, intern("flat")));
            return flat ? remove_each(model, flat, calls) : -1;
        }
    }
    // A replaced method gets the item through Python; its return value is dropped and only an
    // exception counts as failure.
    if (calls.removeone) {
        Ref r = Ref::steal(PyObject_CallOneArg(calls.removeone, items));
        return r ? 0 : -1;
    }
    return model_queue_removal(model, calls.capsule, items);
}

// Stops at the first element that fails. Removals queued for the elements before it are not taken
// back here, so a failed call can leave part of its work queued.
int remove_each(PyObject *model, PyObject *iterable, const RemoveCalls &calls)
{
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it)
        return -1;
    // PyIter_Next returns null both at the end and on an error, so the loop ends the same way for
    // both and the check after it tells them apart.
    while (Ref element = Ref::steal(PyIter_Next(it))) {
        // With a replaced `remove`, every element goes through it, nested containers included, and
        // remove_items is not entered from here.
        if (calls.remove) {
            Ref r = Ref::steal(PyObject_CallOneArg(calls.remove, element));
            if (!r)
                return -1;
            continue;
        }
        // A list that contains itself would recurse until the C stack ran out. Python's recursion
        // limit turns that into a RecursionError.
        if (Py_EnterRecursiveCall(" while removing nested containers"))
            return -1;
        int r = remove_items(model, element, calls);
        // Each successful enter needs its leave, so this comes before the result is looked at and
        // also runs when the removal failed.
        Py_LeaveRecursiveCall();
        if (r < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// ---------------------------------------------------------------- methods

// Arguments are taken and ignored: __init__ reads them.
PyObject *Model_new(PyObject *cls, Rest, Keywords)
{
    // Registered as a static method, so `cls` can be anything the caller passes. It must be proved
    // a type before the cast below.
    if (!PyType_Check(cls)) {
        PyErr_Format(PyExc_TypeError, "Model.__new__(X): X is not a type object (%s)",
                     Py_TYPE(cls)->tp_name);
        return nullptr;
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty)
        return nullptr;
    // The base allocator gets an empty tuple because object.__new__ rejects extra arguments when a
    // class defines its own `__new__`.
    Ref self =
        Ref::steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject *>(cls), empty, nullptr));
    if (!self)
        return nullptr;
    // _cmodel exists from the start, so disposing a half-built model is safe.
    if (model_set_state(self, "_cmodel", Py_None) < 0)
        return nullptr;
    return self.release();
}

// There are two ways in. Without `cmodel` a new library model is created in the environment; with
// it, an existing capsule is adopted, which is how Model_copy hands over its result. After that
// both run the same steps on the pointer read back from `_cmodel`.
PyObject *Model_init(PyObject *self, PyObject *name, PyObject *env_arg, PyObject *cmodel)
{
    Ref env = Ref::borrow(env_arg);
    if (model_init_state(self) < 0)
        return nullptr;

    const bool created = cmodel == Py_None;
    if (created) {
        // The default environment is asked for only when a model has to be created. An adopted
        // capsule with no `env` keeps None, which is then stored as `_uenv`.
        if (env.get() == Py_None) {
            env = Ref::steal(env_support::default_env(true));
            if (!env)
                return nullptr;
        }
        Ref cenv = Ref::steal(PyObject_GetAttr(env, intern("_cenv")));
        if (!cenv)
            return nullptr;
        HVXenv *envp = nullptr;
        // Only a failure with an exception set ends the call here. One without an exception goes
        // on, and HVXnewmodel's return code decides.
        if (!unwrap(cenv.get(), envp) && PyErr_Occurred())
            return nullptr;
        Ref bname = Ref::steal(library_bytes(name));
        if (!bname)
            return nullptr;
        HVXmodel *m = nullptr;
        // The new model starts with 0 variables, so the arrays that would describe them are null.
        int code = HVXnewmodel(envp, &m, PyBytes_AS_STRING(bname.get()), 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
        // The error is raised against the environment, because at this point the object has no
        // library model to ask for a message.
        if (code)
            return raise_error(code, env);
        Ref capsule = Ref::steal(wrap_ptr(m));
        if (!capsule || model_set_state(self, "_cmodel", capsule) < 0)
            return nullptr;
    } else if (model_set_state(self, "_cmodel", cmodel) < 0)
        return nullptr;

    // Read back from the stored state, so a created and an adopted model are treated alike from
    // here on.
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXenv *own = HVXgetenv(ptr);
    // Two environments are kept: `_uenv` is the object the caller gave or the default one, and
    // `_env` wraps what HVXgetenv returns for this model. Model_copy passes the first on, and the
    // parameters work on the second.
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
        // No positional arguments are passed, so the one entry here is matched with the one name
        // in `kw`. The call equals Env(cenv=...).
        PyObject *cargs[] = {cenv.get()};
        Ref wrapped = Ref::steal(PyObject_Vectorcall(envcls, cargs, 0, kw));
        if (!wrapped || model_set_state(self, "_env", wrapped) < 0)
            return nullptr;
    }
    // None means that a list has not been built yet; Model_setup tests for exactly that.
    for (int i = 0; i < 5; ++i)
        if (model_set_state(self, model_list_key(kind_at(i)), Py_None) < 0)
            return nullptr;
    // Only a model created here is known to be empty. An adopted one may already hold variables
    // and constraints, so the empty setup must not be used for it.
    if (created && model_setup(self, true) < 0)
        return nullptr;
    {
        Ref menv = Ref::steal(model_state(self, "_env"));
        if (!menv)
            return nullptr;
        PyObject *pc = module_global("ParamClass");
        if (!pc)
            return nullptr;
        // `_env` has to be stored before this, since the parameter object is built on it. `Params`
        // and `params` name the same object, so a change through one is seen through the other.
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

PyObject *Model_del(PyObject *self)
{
    // Goes through the `close` attribute, which in turn calls `dispose`, so a subclass that
    // replaces either is honoured on destruction too.
    Ref r = Ref::steal(PyObject_CallMethod(self, "close", nullptr));
    return r ? none() : nullptr;
}

// Frees the library model first and then cuts each link to it: the capsule, the cached columns,
// the handles and the environment wrapper. The local `cmodel` keeps the capsule object itself
// alive to the end.
PyObject *Model_dispose(PyObject *self)
{
    Ref cmodel = Ref::steal(model_capsule(self));
    if (!cmodel)
        return nullptr;
    // True after an earlier dispose and for an object on which only `__new__` has run, so both
    // cases end here without touching the library.
    if (cmodel.get() == Py_None)
        return none();
    HVXmodel *ptr = nullptr;
    if (!unwrap(cmodel.get(), ptr))
        return nullptr;
    HVXfreemodel(ptr);
    // Matrix objects keep the capsule after the model drops it.
    mark_ptr_freed(cmodel.get());
    // The capsule identifies the cached columns, so this needs the local reference and not the
    // state cleared next.
    matrix::forget_columns(cmodel.get());
    if (model_set_state(self, "_cmodel", Py_None) < 0)
        return nullptr;
    for (int i = 0; i < 5; ++i) {
        PyObject *list = nullptr;
        // The generic lookup skips any `__getattr__` of the class. A missing list is normal when
        // `__init__` stopped early, so an AttributeError is cleared and other errors are passed
        // on.
        Ref held = Ref::steal(PyObject_GenericGetAttr(self, intern(model_list_key(kind_at(i)))));
        if (held)
            list = held.get();
        else if (PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Clear();
        else
            return nullptr;
        // None marks a list that was never built, so there are no handles to detach.
        if (list && list != Py_None) {
            Ref it = Ref::steal(PyObject_GetIter(list));
            if (!it)
                return nullptr;
            while (Ref h = Ref::steal(PyIter_Next(it))) {
                // Each handle loses both its capsule and its position, so a handle the user still
                // holds no longer refers to the freed model.
                if (PyObject_GenericSetAttr(h, intern("_cmodel"), Py_None) < 0 ||
                    !set_handle_index(h, kind_at(i), kIndexPending))
                    return nullptr;
            }
            // Tells an iteration error from the normal end of the list, as PyIter_Next returns
            // null for both.
            if (PyErr_Occurred())
                return nullptr;
        }
        if (model_set_state(self, model_list_key(kind_at(i)), Py_None) < 0)
            return nullptr;
    }
    if (model_set_state(self, "_uenv", Py_None) < 0)
        return nullptr;
    // _env and Params stay, but the environment they wrap died with the
    // model: detach the wrapper so that a parameter access through them is
    // refused by the Env itself instead of reaching the freed environment.
    Ref menv = Ref::steal(PyObject_GenericGetAttr(self, intern("_env")));
    // As with the lists above, a missing `_env` means that construction did not get that far and
    // is no error.
    if (menv) {
        if (menv.get() != Py_None && PyObject_SetAttr(menv, intern("_cenv"), Py_None) < 0)
            return nullptr;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    else
        return nullptr;
    return none();
}

PyObject *Model_close(PyObject *self) { return PyObject_CallMethod(self, "dispose", nullptr); }

// Returning the model itself lets `with Model() as m` bind m to it.
PyObject *Model_enter(PyObject *self) { return Py_NewRef(self); }

PyObject *Model_exit(PyObject *self, PyObject * /*exc_type*/, PyObject * /*exc_value*/,
                     PyObject * /*traceback*/)
{
    Ref r = Ref::steal(PyObject_CallMethod(self, "close", nullptr));
    // False tells Python not to swallow an exception raised inside the `with` block; the model is
    // closed in either case.
    return r ? boolean(false) : nullptr;
}

PyObject *Model_setup(PyObject *self, PyObject *empty_arg)
{
    Ref vars = Ref::steal(model_list(self, HandleKind::kVar));
    if (!vars)
        return nullptr;
    // A list that is not None shows that setup has already run. The `empty` argument therefore
    // matters only on the first call, and on later ones it is not even evaluated.
    if (vars.get() != Py_None)
        return none();
    int empty = PyObject_IsTrue(empty_arg);
    // PyObject_IsTrue gives -1 when the truth test itself raises, which has to be caught before
    // the value is used as a flag.
    if (empty < 0 || model_setup(self, empty) < 0)
        return nullptr;
    return none();
}

PyObject *Model_getupdatemode(PyObject *self)
{
    // A negative mode counts as an error only when an exception is pending. The result handed back
    // is the stored Python object and not the C number.
    if (model_updatemode(self) < 0 && PyErr_Occurred())
        return nullptr;
    return model_state(self, "_Model__updatemode");
}

PyObject *Model_update(PyObject *self) { return model_update_direct(self) < 0 ? nullptr : none(); }

// __getVar, __getConstr, ...: plain list indexing after setup.
PyObject *list_at(PyObject *self, PyObject *position, HandleKind kind)
{
    Ref list = Ref::steal(model_setup_list(self, kind));
    // Normal Python indexing applies, so -1 gives the last entry and a position past the end
    // raises IndexError.
    return list ? PyObject_GetItem(list, position) : nullptr;
}

// getVars, getConstrs: the entries the library knew at the last update.
PyObject *live_list(PyObject *self, HandleKind kind)
{
    Ref list = Ref::steal(model_setup_list(self, kind));
    long live = 0;
    if (!list || !model_live_count(self, kind, live))
        return nullptr;
    // Handles beyond the live count wait for the next update: with 5 in the list and 3 live, the
    // first 3 are returned. The slice is a new list, so changing it leaves the model's own list as
    // it was.
    return PySequence_GetSlice(list, 0, live);
}

// getSOSs, getQConstrs, getGenConstrs: the numbered entries, queued
// removals included.
PyObject *numbered_list(PyObject *self, HandleKind kind)
{
    Ref list = Ref::steal(model_setup_list(self, kind));
    if (!list)
        return nullptr;
    // The result is a fresh list of the same handle objects, so the caller may reorder it without
    // disturbing the model.
    Ref out = Ref::steal(PyList_New(0));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref it = Ref::steal(PyObject_GetIter(list));
    if (!out || !zero || !it)
        return nullptr;
    while (Ref h = Ref::steal(PyIter_Next(it))) {
        Ref c = Ref::steal(PyObject_CallMethodNoArgs(h, intern("__cindex__")));
        if (!c)
            return nullptr;
        // A position of 0 or more means the entry is numbered, so with positions 0, -1 and 1 the
        // second entry is skipped. The comparison works on the Python objects, without converting
        // to a C integer.
        int ge = PyObject_RichCompareBool(c, zero, Py_GE);
        if (ge < 0 || (ge && PyList_Append(out, h) < 0))
            return nullptr;
    }
    if (PyErr_Occurred())
        return nullptr;
    return out.release();
}

// getVarByName, getConstrByName.
PyObject *find_by_name(PyObject *self, PyObject *name, HandleKind kind)
{
    if (model_setup(self) < 0)
        return nullptr;
    Ref bname = Ref::steal(library_bytes(name));
    if (!bname)
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    // The starting value already means "not found", and a negative index after the call is turned
    // into None below and not into an error.
    int index = -1;
    // Anything but kVar uses the constraint lookup, so this function fits only the two kinds it is
    // registered for. Other constraint kinds would be searched in the wrong numbering.
    int code = kind == HandleKind::kVar
                   ? HVXgetvarbyname(ptr, PyBytes_AS_STRING(bname.get()), &index)
                   : HVXgetconstrbyname(ptr, PyBytes_AS_STRING(bname.get()), &index);
    if (code)
        return raise_error(code, self);
    if (index < 0)
        return none();
    Ref list = Ref::steal(model_list(self, kind));
    // The library's index is used directly as a position in the handle list, so list order and
    // library order have to agree.
    return list ? PySequence_GetItem(list, index) : nullptr;
}

PyObject *Model_owns(PyObject *self, PyObject *object_)
{
    Ref theirs = Ref::steal(PyObject_GetAttr(object_, intern("_cmodel")));
    if (!theirs)
        return nullptr;
    Ref ours = Ref::steal(model_capsule(self));
    // Capsules compare by identity, so two wrappers around equal pointers would still count as
    // different. Handles must share the model's own capsule object to be recognised.
    return ours ? PyObject_RichCompare(theirs, ours, Py_EQ) : nullptr;
}

// A removal is a change of the model like any other: refused while the model
// is being solved (from inside a callback), where the library refuses the
// others.  The check asks the library to delete nothing.
bool refuse_while_solving(PyObject *self)
{
    HVXmodel *ptr = nullptr;
    // True also covers a failure to read the pointer. The exception is set in both cases, so the
    // callers can simply return null.
    if (!model_ptr_or_null(self, ptr))
        return true;
    // Other return codes are ignored here because only a running optimization is being asked
    // about; a null pointer skips the question.
    if (ptr && HVXdelvars(ptr, 0, nullptr) == HVX_ERROR_OPTIMIZATION_IN_PROGRESS) {
        raise_error(HVX_ERROR_OPTIMIZATION_IN_PROGRESS,
                    "remove: optimization in progress on this model; remove items before "
                    "optimize() or after it returns");
        return true;
    }
    return false;
}

PyObject *Model_remove(PyObject *self, PyObject *items)
{
    if (refuse_while_solving(self))
        return nullptr;
    // The path is chosen once, before the walk, so replacing a method while elements are being
    // removed does not change the direct path.
    RemoveCalls calls;
    if (!remove_calls(self, calls))
        return nullptr;
    return remove_items(self, items, calls) < 0 ? nullptr : none();
}

// Queues exactly one item and does not look inside containers. It is also what the attribute path
// reaches for single items when only `remove` has been replaced.
PyObject *Model_removeone(PyObject *self, PyObject *item)
{
    if (refuse_while_solving(self))
        return nullptr;
    Ref capsule = Ref::steal(model_capsule(self));
    if (!capsule)
        return nullptr;
    return model_queue_removal(self, capsule, item) < 0 ? nullptr : none();
}

PyObject *Model_reset(PyObject *self, PyObject *clearall)
{
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    // This comparison only picks the log message; any value that differs from 0 gives the longer
    // one. The conversion for the library follows separately.
    int more = PyObject_RichCompareBool(clearall, zero, Py_NE);
    if (more < 0)
        return nullptr;
    // Logged before the library call, so it stands also when the reset fails.
    if (model_message(self, more ? "Discarded solution information including additional "
                                   "information"
                                 : "Discarded solution information") < 0)
        return nullptr;
    int flag = 0;
    // Since this comes after the message, an argument that can be compared with 0 but not
    // converted fails with the message already logged.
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

// Copies at library level and then builds a Model around the result through the `cmodel` argument,
// so `__init__` adopts the copy and does not create an empty model.
PyObject *Model_copy(PyObject *self, PyObject *env)
{
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    HVXmodel *copy = nullptr;
    Ref target;
    int code = 0;
    if (env == Py_None) {
        code = HVXcopymodeltoenv(ptr, nullptr, &copy);
        // With no environment given, the copy inherits the caller-level environment of this model.
        // If that attribute is missing, None is used.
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
        // A closed Env has None in place of its capsule, as Model_dispose also leaves it. Testing
        // here gives a clear message before the unwrap.
        if (cenv.get() == Py_None)
            return raise_error(-1, "Environment is in invalid or closed state");
        HVXenv *envp = nullptr;
        if (!unwrap(cenv.get(), envp))
            return nullptr;
        code = HVXcopymodeltoenv(ptr, envp, &copy);
        target = Ref::borrow(env);
    }
    // One check serves both branches, and it comes before `copy` is wrapped because the pointer is
    // meaningful only on success.
    if (code)
        return raise_error(code, self);
    Ref capsule = Ref::steal(wrap_ptr(copy));
    PyObject *cls = module_global("Model");
    Ref kw = Ref::steal(PyTuple_Pack(2, intern("cmodel"), intern("env")));
    if (!capsule || !cls || !kw)
        return nullptr;
    // The order matches the names in `kw`: capsule for `cmodel`, environment for `env`. The class
    // is looked up in the module, so copying an instance of a subclass gives a plain Model.
    PyObject *cargs[] = {capsule.get(), target.get()};
    return PyObject_Vectorcall(cls, cargs, 0, kw);
}

// ---------------------------------------------------------------- docs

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

// copy.copy, copy.deepcopy and pickle would duplicate the model capsule, and
// the duplicate's disposal would free the library model this one still uses.
PyObject *Model_reduce_ex(PyObject *, PyObject *)
{
    // Python's copy and pickle protocols end up in this method, so raising here stops all three
    // for subclasses that do not replace it.
    PyErr_SetString(PyExc_TypeError,
                    "a Model cannot be copied with copy.copy(), copy.deepcopy() or pickled; "
                    "use Model.copy() for an independent copy of the model");
    return nullptr;
}

const char kCopyDoc[] =
    "ROUTINE:\n  copy(env=None)\n\n"
    "PURPOSE:\n  Make an independent copy of the model.  Pending changes are not\n"
    "  copied.\n\n"
    "ARGUMENTS:\n  env (Env, optional): the environment of the copy; by default the\n"
    "  copy shares the environment of this model.\n\n"
    "RETURN VALUE:\n  A new Model.\n\n"
    "EXAMPLE:\n  copy = model.copy()";

}   // namespace

void model_core_members(ClassBuilder &b)
{
    // All arguments are accepted here, so a subclass can give its `__init__` a different signature
    // without defining `__new__` as well.
    b.staticmethod({"__new__", Forward<Model_new>, {"cls", "*args", "**kwargs"}});
    b.method({"__init__", Forward<Model_init>, {"self", "name=''", "env=None", "cmodel=None"}});
    b.method({"__del__", Forward<Model_del>, {"self"}});
    b.method({"dispose", Forward<Model_dispose>, {"self"}, kDisposeDoc});
    b.method({"close", Forward<Model_close>, {"self"}, kCloseDoc});
    b.method({"__enter__", Forward<Model_enter>, {"self"}});
    b.method({"__exit__", Forward<Model_exit>, {"self", "exc_type", "exc_value", "traceback"}});
    model_private_method(b, {"__setup", Forward<Model_setup>, {"self", "empty=False"}});
    // The template argument fixes the kind, so one C++ function serves a getter for each of the
    // five lists.
    model_private_method(b, {"__getVar", Forward<list_at, HandleKind::kVar>, {"self", "j"}});
    model_private_method(b, {"__getConstr", Forward<list_at, HandleKind::kConstr>, {"self", "i"}});
    model_private_method(b, {"__getSOS", Forward<list_at, HandleKind::kSOS>, {"self", "s"}});
    model_private_method(b,
                         {"__getQConstr", Forward<list_at, HandleKind::kQConstr>, {"self", "i"}});
    model_private_method(
        b, {"__getGenConstr", Forward<list_at, HandleKind::kGenConstr>, {"self", "i"}});
    b.method({"_owns", Forward<Model_owns>, {"self", "object"}});
    b.method({"getVars", Forward<live_list, HandleKind::kVar>, {"self"}, kGetVarsDoc});
    b.method({"getConstrs", Forward<live_list, HandleKind::kConstr>, {"self"}, kGetConstrsDoc});
    b.method({"getSOSs", Forward<numbered_list, HandleKind::kSOS>, {"self"}, kGetSOSsDoc});
    b.method(
        {"getQConstrs", Forward<numbered_list, HandleKind::kQConstr>, {"self"}, kGetQConstrsDoc});
    b.method({"getGenConstrs",
              Forward<numbered_list, HandleKind::kGenConstr>,
              {"self"},
              kGetGenConstrsDoc});
    b.method({"getVarByName",
              Forward<find_by_name, HandleKind::kVar>,
              {"self", "name"},
              kGetVarByNameDoc});
    b.method({"getConstrByName",
              Forward<find_by_name, HandleKind::kConstr>,
              {"self", "name"},
              kGetConstrByNameDoc});
    b.method({"remove", Forward<Model_remove>, {"self", "items"}, kRemoveDoc});
    b.method({"_removeone", Forward<Model_removeone>, {"self", "item"}});
    // Has to follow the two registrations above, because the functions are looked up in the class
    // dictionary. That lookup returns borrowed references, hence the new ones taken here; if the
    // class is made again, the old pair is released. After a failed registration the globals stay
    // as they were.
    if (!b.failed()) {
        Py_XSETREF(g_remove, Py_XNewRef(PyDict_GetItemString(b.dict(), "remove")));
        Py_XSETREF(g_removeone, Py_XNewRef(PyDict_GetItemString(b.dict(), "_removeone")));
    }
    b.method({"reset", Forward<Model_reset>, {"self", "clearall=0"}, kResetDoc});
    b.method({"update", Forward<Model_update>, {"self"}, kUpdateDoc});
    b.method({"copy", Forward<Model_copy>, {"self", "env=None"}, kCopyDoc});
    model_private_method(b, {"__getupdatemode", Forward<Model_getupdatemode>, {"self"}});
    b.method({"__reduce_ex__", Forward<Model_reduce_ex>, {"self", "protocol"}});
    // The signature shown to users leaves out `cmodel`, which `__init__` accepts so that copy()
    // can pass in a finished library model.
    b.value("__signature__", PyUnicode_FromString("(name='', env=None)"));
}

}   // namespace halvexpy
