// model_attrs.cpp: model attributes (reading, writing, attribute routing,
// dir), model parameters and messages into the solver log.
//
// Every library attribute call is the attribute engine's (_getattrinfo,
// _getattr, _setattr, _gettypedattrlist, _settypedattrlist, _prefetchattr,
// _attrlist, looked up as module globals when they run); this file decides
// which engine function runs on which objects, and refuses foreign objects
// before any library call.
#include "binding/forward.h"
#include "binding/calls.h"
#include "binding/iterable.h"
#include "binding/number.h"
#include "objects/attr_engine.h"
#include "cpython/cpython.h"
#include "env/env_util.h"
#include "model/model.h"

namespace halvexpy {

namespace {

// Unpacks the engine's (data type, kind, settable) triple.
bool attr_info(PyObject *self, PyObject *attrname, Ref &dtype, Ref &kind, Ref &settable)
{
    // The out parameters are filled after both steps have succeeded, so a failure leaves the
    // caller's references untouched. Each one takes its own reference, because the unpacked tuple
    // is released on return.
    Ref info = Ref::steal(call_global("_getattrinfo", {self, attrname}));
    if (!info)
        return false;
    Ref seq = Ref::steal(unpack_exact(info, 3));
    if (!seq)
        return false;
    dtype = Ref::borrow(PyTuple_GET_ITEM(seq.get(), 0));
    kind = Ref::borrow(PyTuple_GET_ITEM(seq.get(), 1));
    settable = Ref::borrow(PyTuple_GET_ITEM(seq.get(), 2));
    return true;
}

// The return value tells whether the comparison worked and `out` holds its answer, so the caller
// must test the result before reading `out`. The test is Python's ==, so `o` may be any object
// that compares with an int.
bool equals_int(PyObject *o, long value, int &out)
{
    Ref v = Ref::steal(PyLong_FromLong(value));
    if (!v)
        return false;
    out = PyObject_RichCompareBool(o, v, Py_EQ);
    return out >= 0;
}

// Gives 1 or 0 for `o op value`, and -1 with an exception when the int cannot be made or the
// comparison raises. `op` is one of Python's comparison codes (Py_LT, Py_EQ, Py_NE).
int compare_int(PyObject *o, long value, int op)
{
    Ref v = Ref::steal(PyLong_FromLong(value));
    return v ? PyObject_RichCompareBool(o, v, op) : -1;
}

// HalvexError(HVX.ERROR_NOT_IN_MODEL, "<type name> not in model").
PyObject *raise_not_in_model(PyObject *obj)
{
    Ref text =
        Ref::steal(PyUnicode_FromFormat("%s not in model", cpython::short_type_name(Py_TYPE(obj))));
    return text ? raise_error(HVX_ERROR_NOT_IN_MODEL, text.get()) : nullptr;
}

// `o._typeenum != kind` as a truth value; 1, 0, or -1 with an exception.
// For the handle classes themselves the kind is known from the class.
int kind_differs(PyObject *o, PyObject *kind, long kind_number)
{
    // The short cut needs both numbers: `exact` is 1 to 5 for the five handle classes, and
    // `kind_number` is -1 when the kind was not a usable int. A Var (1) tested against kind 2
    // gives 1 here without any attribute read.
    int exact = exact_handle_kind(o);
    if (exact && kind_number >= 0)
        return exact != kind_number;
    // Subclasses and foreign objects come here and answer for themselves. An object without
    // `_typeenum` ends with the AttributeError of this read.
    Ref te = Ref::steal(PyObject_GetAttr(o, intern("_typeenum")));
    if (!te)
        return -1;
    return PyObject_RichCompareBool(te, kind, Py_NE);
}

// The kind number as a C long, or -1 when it is not a plain int.
long kind_number_of(PyObject *kind)
{
    // PyLong_AsLong returns -1 both for the value -1 and for an overflow, so the pending exception
    // tells them apart. The error is dropped because -1 merely sends kind_differs to the general
    // comparison and makes direct_positions decline.
    long n = PyLong_Check(kind) ? PyLong_AsLong(kind) : -1;
    if (n == -1 && PyErr_Occurred())
        PyErr_Clear();
    return n;
}

// Kind test of getAttr: a handle of another kind is refused by the engine's
// own single read (its AttributeError reaches the caller).  Every object's
// _typeenum is compared; the first mismatch goes to _getattr.
bool kind_test(PyObject *attrname, PyObject *kind, PyObject *objs_iterable)
{
    // The pass goes on to the end after a mismatch, so an object further along whose `_typeenum`
    // cannot be read raises its own error before the mismatch is reported.
    Ref it = Ref::steal(PyObject_GetIter(objs_iterable));
    if (!it)
        return false;
    Ref first;
    const long kind_number = kind_number_of(kind);
    while (Ref o = Ref::steal(PyIter_Next(it))) {
        int differs = kind_differs(o, kind, kind_number);
        if (differs < 0)
            return false;
        // Keeps the first mismatch alive past the loop, since `o` is released at the end of each
        // turn. Later mismatches are ignored.
        if (differs && !first)
            first = std::move(o);
    }
    // PyIter_Next returns NULL both at the end and on an error. Without this test an iterator that
    // raised halfway would pass for a shorter one.
    if (PyErr_Occurred())
        return false;
    if (first) {
        Ref r = Ref::steal(call_global("_getattr", {first.get(), attrname}));
        if (!r)
            return false;
    }
    return true;
}

// Kind test of setAttr: the list writer addresses objects by position only,
// so a handle of another kind would have the attribute written on the object
// of the attribute's kind that holds the same position.  The first such
// handle is refused the way the engine refuses an attribute of another kind.
bool write_kind_test(PyObject *attrname, PyObject *kind, PyObject *objs_iterable)
{
    // Unlike kind_test this stops at the first mismatch and words the error itself, without asking
    // the engine to read anything.
    Ref it = Ref::steal(PyObject_GetIter(objs_iterable));
    if (!it)
        return false;
    const long kind_number = kind_number_of(kind);
    while (Ref o = Ref::steal(PyIter_Next(it))) {
        int differs = kind_differs(o, kind, kind_number);
        if (differs < 0)
            return false;
        if (differs) {
            // The name comes from the refused object. A Model placed among the objects of a
            // variable attribute has `_typeenum` 0, which differs from 1, and the message starts
            // with 'halvexpy.Model'.
            Ref name = Ref::steal(PyObject_GetAttr(o, intern("_typename")));
            if (!name)
                return false;
            PyErr_Format(PyExc_AttributeError, "'halvexpy.%S' object has no attribute '%S'",
                         name.get(), attrname);
            return false;
        }
    }
    return !PyErr_Occurred();
}

// Ownership of every object, in order; refuses the first foreign one.
bool ownership_test(PyObject *self, PyObject *objs_iterable)
{
    // The capsule is read once and compared with each object's own, so all objects are held
    // against the same library model.
    Ref capsule = Ref::steal(model_capsule(self));
    Ref it = Ref::steal(PyObject_GetIter(objs_iterable));
    if (!capsule || !it)
        return false;
    while (Ref o = Ref::steal(PyIter_Next(it))) {
        int owned = same_model(o, capsule);
        if (owned < 0)
            return false;
        if (!owned) {
            raise_not_in_model(o);
            return false;
        }
    }
    return !PyErr_Occurred();
}

// [o.__cindex__() for o in objs]
PyObject *cindex_list(PyObject *objs_iterable)
{
    // Entry i belongs to the i-th object of the iteration. The callers pair these positions with
    // values or keys by place alone, so nothing may be skipped or reordered here.
    Ref out = Ref::steal(PyList_New(0));
    Ref it = Ref::steal(PyObject_GetIter(objs_iterable));
    if (!out || !it)
        return nullptr;
    while (Ref o = Ref::steal(PyIter_Next(it))) {
        Ref c = Ref::steal(handle_cindex_of(o));
        if (!c || PyList_Append(out, c) < 0)
            return nullptr;
    }
    return PyErr_Occurred() ? nullptr : out.release();
}

PyObject *values_of(PyObject *dict) { return PyObject_CallMethod(dict, "values", nullptr); }

// The model's list of one kind as the list readers give it.
PyObject *objects_of_kind(PyObject *self, long kind)
{
    // The array index is the kind number: 1 reads the variables, 3 the SOS constraints. Slot 0 is
    // only a filler, so `kind` must be 1 to 5, which the caller ensures by searching exactly that
    // range. The reader is called through the instance, so a subclass's override takes part.
    static const char *const kReaders[] = {nullptr,   "getVars",     "getConstrs",
                                           "getSOSs", "getQConstrs", "getGenConstrs"};
    return PyObject_CallMethod(self, kReaders[kind], nullptr);
}

// The object forms' common case: a list of handles of the attribute's own
// class, all of this model.  Kind, ownership and positions come from one
// pass over each handle's own entries, and the positions go to the library
// as they are (-1 and -2 included, which it refuses).  False with nothing
// raised when any object is something else: the general path then decides
// and words the refusal.
bool direct_positions(PyObject *list, long kind, PyObject *capsule, std::vector<int> &ind)
{
    // Turns away kind 0, which belongs to the model itself, and the -1 of kind_number_of. The cast
    // to HandleKind below relies on this range.
    if (kind < 1 || kind > 5)
        return false;
    const auto hk = static_cast<HandleKind>(kind);
    auto *cls = reinterpret_cast<PyTypeObject *>(handle_class(hk));
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (!cls || n > INT32_MAX)
        return false;
    // The vector is sized before the handles are examined, so after a return of false it holds a
    // partly filled result that the caller must discard.
    ind.resize(static_cast<size_t>(n));
    PyObject *cmodel = intern("_cmodel");
    HandleBatch batch(hk);
    PyObject *const *items = reinterpret_cast<PyListObject *>(list)->ob_item;
    for (Py_ssize_t i = 0; i < n; ++i) {
        batch.ahead(items, i, n);
        PyObject *o = items[i];
        // The class must match exactly. A subclass may define its own `_cmodel` or `__cindex__`,
        // and the general path asks for those through Python.
        if (Py_TYPE(o) != cls)
            return false;
        // The batch reads the entries in place; a handle it cannot read
        // goes the generic way.
        Ref generic;
        PyObject *theirs = batch.capsule(o);
        if (!theirs && !PyErr_Occurred())
            theirs = (generic = Ref::steal(PyObject_GenericGetAttr(o, cmodel))).get();
        // The index is read once the capsule has matched. A foreign handle and an unreadable index
        // both end as kBadIndex, so one test below covers them.
        int raw = theirs && theirs == capsule ? batch.index(o) : kBadIndex;
        if (raw == kBadIndex) {
            // The reads above may have left an exception. It has to go, because the caller takes a
            // false return as a request to try the general path.
            PyErr_Clear();
            return false;
        }
        ind[static_cast<size_t>(i)] = decode_index(raw);
    }
    return true;
}

// tupledict(zip(keys, values)) for two lists: the pairs go straight into
// the dict's storage, as dict's own constructor puts them.
PyObject *tupledict_of(PyObject *keys, PyObject *values)
{
    PyObject *tupledict = module_global("tupledict");
    if (!tupledict)
        return nullptr;
    // An empty instance is made first because the quick fill below depends on what `tupledict`
    // really produces. If it turns out not to be a dict, this instance is dropped and the class is
    // called with the pairs instead.
    Ref result = Ref::steal(PyObject_CallNoArgs(tupledict));
    if (!result)
        return nullptr;
    if (!PyList_CheckExact(keys) || !PyList_CheckExact(values) || !PyDict_Check(result.get())) {
        PyObject *zip = builtin("zip");
        Ref pairs =
            zip ? Ref::steal(PyObject_CallFunctionObjArgs(zip, keys, values, nullptr)) : Ref();
        return pairs ? PyObject_CallOneArg(tupledict, pairs) : nullptr;
    }
    // The shorter list decides the count, as it does with zip. Three keys and two values give two
    // entries.
    const Py_ssize_t n = std::min(PyList_GET_SIZE(keys), PyList_GET_SIZE(values));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_SetItem(result.get(), PyList_GET_ITEM(keys, i), PyList_GET_ITEM(values, i)) < 0)
            return nullptr;
    return result.release();
}

// getAttr over a list of objects by direct_positions; nullptr without an
// exception when the list is not of that kind.
PyObject *read_direct(PyObject *self, PyObject *attrname, PyObject *dtype, PyObject *kind,
                      PyObject *list, PyObject *capsule)
{
    std::vector<int> ind;
    // A negative data type marks an unknown attribute name, as Model_setAttr shows, and anything
    // but a plain int cannot be passed on as a C int. Both leave this path, and the general one
    // then words the error.
    long dt = PyLong_CheckExact(dtype) ? PyLong_AsLong(dtype) : -1;
    if (dt < 0 || !PyList_CheckExact(list) ||
        !direct_positions(list, kind_number_of(kind), capsule, ind)) {
        // Clears an overflow left by the conversion above, so that nullptr without an exception
        // keeps meaning "not this kind of list".
        PyErr_Clear();
        return nullptr;
    }
    // From here on a failure is final: the engine's exception stays set, and the callers report it
    // without trying the general path.
    return attr_get_list(self, attrname, static_cast<int>(dt), ind);
}

// getAttr over a plain dict or tupledict of handles in one walk over its
// entries: the values go to the direct read in the dict's order and the
// results into a new tupledict under the keys' stored hashes where the
// interpreter tells them (no key is hashed again), as dict's own
// constructor fills it.  nullptr without an exception when the dict is not
// of that kind.
PyObject *read_direct_dict(PyObject *self, PyObject *attrname, PyObject *dtype, PyObject *kind,
                           PyObject *dict, PyObject *capsule)
{
    PyObject *tupledict = module_global("tupledict");
    if (!tupledict)
        return nullptr;
    // Other dict subclasses are turned away, because they may override `values()` or `keys()` and
    // this walk reads the storage directly.
    if (!PyDict_CheckExact(dict)) {
        if (Py_TYPE(dict) != reinterpret_cast<PyTypeObject *>(tupledict))
            return nullptr;
        // Under the legacy switch a tupledict lists its keys in its own
        // order, which the general path follows.
        Ref legacy = Ref::steal(PyObject_GetAttrString(tupledict, "_legacy_tupledict_behavior"));
        // Just a clear 0 lets the walk go on. With the switch on, nullptr is returned without an
        // exception and the general path takes over; if the switch cannot be read, the exception
        // stays set and Model_getAttr reports it.
        int on = legacy ? PyObject_IsTrue(legacy.get()) : -1;
        if (on != 0)
            return nullptr;
    }
    // Both lists are made at full size and filled by index, so the bound `i < n` in the walk keeps
    // the writes inside them. They own their entries, which keeps keys and handles alive if the
    // dict changes during the calls that follow.
    const Py_ssize_t n = PyDict_GET_SIZE(dict);
    Ref keys = Ref::steal(PyList_New(n)), values = Ref::steal(PyList_New(n));
    if (!keys || !values)
        return nullptr;
    std::vector<Py_hash_t> hashes(static_cast<size_t>(n));
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    Py_hash_t hash;
    while (i < n && cpython::dict_next(dict, &pos, &key, &value, &hash)) {
        PyList_SET_ITEM(keys.get(), i, Py_NewRef(key));
        PyList_SET_ITEM(values.get(), i, Py_NewRef(value));
        hashes[static_cast<size_t>(i++)] = hash;
    }
    // The read gives its results in the order of `values`. That is what lets result k be stored
    // under key k below.
    Ref read = Ref::steal(read_direct(self, attrname, dtype, kind, values, capsule));
    if (!read)
        return nullptr;
    Ref result = Ref::steal(PyObject_CallNoArgs(tupledict));
    if (!result || !PyDict_Check(result.get()))
        return nullptr;
    // The keys come from a dict and are therefore distinct, so the new tupledict gets n entries in
    // the source's order.
    for (Py_ssize_t k = 0; k < n; ++k)
        if (cpython::dict_set_known_hash(result.get(), PyList_GET_ITEM(keys.get(), k),
                                         PyList_GET_ITEM(read.get(), k),
                                         hashes[static_cast<size_t>(k)]) < 0)
            return nullptr;
    return result.release();
}

// The form of `objs` picks the path: None, a dict, or another iterable. The object forms first try
// the direct read, where nullptr without an exception means "does not apply". Then the general
// path tests kinds, tests ownership, collects positions and makes one `_gettypedattrlist` call.
// The order matters for the error: a foreign handle of the wrong kind is refused for its kind.
PyObject *Model_getAttr(PyObject *self, PyObject *attrname, PyObject *objs)
{
    // Tested before anything else, so a disposed model is refused before the engine is asked about
    // the name. The capsule is also what the direct reads compare the handles with.
    Ref cmodel = Ref::steal(model_live_capsule(self));
    if (!cmodel)
        return nullptr;
    Ref dtype, kind, settable;
    if (!attr_info(self, attrname, dtype, kind, settable))
        return nullptr;

    Ref objects = Ref::borrow(objs);
    if (objs == Py_None) {
        long found = 0;
        // Looks for the object kind the attribute belongs to. For kind 3 the third turn sets
        // `found` to 3 and the list comes from `getSOSs`. If none matches, as for a model
        // attribute of kind 0, the engine reads the name on the model itself.
        for (long k = 1; k <= 5 && !found; ++k) {
            int eq = 0;
            if (!equals_int(kind, k, eq))
                return nullptr;
            if (eq)
                found = k;
        }
        if (!found)
            return call_global("_getattr", {self, attrname});
        objects = Ref::steal(objects_of_kind(self, found));
        if (!objects)
            return nullptr;
    } else if (PyDict_Check(objs)) {
        // The quickest form comes first and returns a finished tupledict. Without a result, the
        // exception test that follows separates a real failure from a dict this form does not
        // handle.
        if (Ref read = Ref::steal(read_direct_dict(self, attrname, dtype, kind, objs, cmodel)))
            return read.release();
        if (PyErr_Occurred())
            return nullptr;
        // The second attempt goes through the dict's own `values()` and `keys()`, so a subclass
        // decides its order. Keys and results are paired by position, which relies on both methods
        // using the same order.
        Ref values = Ref::steal(values_of(objs));
        Ref list = values ? Ref::steal(PySequence_List(values)) : Ref();
        if (!list)
            return nullptr;
        if (Ref read = Ref::steal(read_direct(self, attrname, dtype, kind, list, cmodel))) {
            Ref keys_view = Ref::steal(PyObject_CallMethod(objs, "keys", nullptr));
            Ref keys = keys_view ? Ref::steal(PySequence_List(keys_view)) : Ref();
            if (!keys)
                return nullptr;
            return tupledict_of(keys, read);
        }
        if (PyErr_Occurred() || !kind_test(attrname, kind, list))
            return nullptr;
        values = Ref::steal(values_of(objs));
        if (!values || !ownership_test(self, values))
            return nullptr;
        Ref keys_view = Ref::steal(PyObject_CallMethod(objs, "keys", nullptr));
        if (!keys_view)
            return nullptr;
        Ref keys = Ref::steal(PySequence_List(keys_view));
        values = Ref::steal(values_of(objs));
        if (!keys || !values)
            return nullptr;
        Ref indices = Ref::steal(cindex_list(values));
        if (!indices)
            return nullptr;
        Ref read = Ref::steal(
            call_global("_gettypedattrlist", {self, attrname, dtype.get(), indices.get()}));
        return read ? tupledict_of(keys, read) : nullptr;
    } else {
        // There are three answers: a negative one is an exception raised by the test itself, 0 is
        // an argument that cannot be walked, and the rest go on. A single object that is not
        // iterable is refused here, whereas setAttr takes it as a list of one.
        int iterable = is_iterable(objs);
        if (iterable < 0)
            return nullptr;
        if (!iterable)
            return raise_error(-1, "Unrecognized argument to getAttr");
        // Taken once, so a generator is read like the list it yields; a
        // list is read in place (the direct read runs no Python code that
        // could change it).
        objects = PyList_CheckExact(objs) ? Ref::borrow(objs) : Ref::steal(PySequence_List(objs));
        if (!objects)
            return nullptr;
    }
    // Serves both the omitted `objs` and the iterable form; the dict form has returned by now. An
    // empty list of a known kind also passes direct_positions, as there is no handle to object to.
    Ref read = Ref::steal(read_direct(self, attrname, dtype, kind, objects, cmodel));
    if (read || PyErr_Occurred())
        return read.release();
    // The checks below run Python code, which must not see the caller's list
    // change between them.
    if (objects.get() == objs && !(objects = Ref::steal(PySequence_List(objs))))
        return nullptr;
    if (!kind_test(attrname, kind, objects) || !ownership_test(self, objects))
        return nullptr;
    Ref indices = Ref::steal(cindex_list(objects));
    if (!indices)
        return nullptr;
    return call_global("_gettypedattrlist", {self, attrname, dtype.get(), indices.get()});
}

// `fmt` must contain exactly one %S, which takes the attribute name. PyErr_Format returns NULL, so
// callers can return this result directly.
PyObject *attr_error(const char *fmt, PyObject *attrname)
{
    return PyErr_Format(PyExc_AttributeError, fmt, attrname);
}

// `arg2` decides the form. When it is None, `arg1` is the value of a model attribute; otherwise
// `arg1` names the objects and `arg2` their values. None can therefore not be given as a value for
// objects. Name, kind and settability are checked before either form starts.
PyObject *Model_setAttr(PyObject *self, PyObject *attrname, PyObject *arg1, PyObject *arg2)
{
    Ref cmodel = Ref::steal(model_live_capsule(self));
    if (!cmodel)
        return nullptr;
    Ref dtype, kind, settable;
    if (!attr_info(self, attrname, dtype, kind, settable))
        return nullptr;
    // The engine's information call does not raise for an unknown name but answers with a negative
    // data type, so the error is raised here.
    int r = compare_int(dtype, 0, Py_LT);
    if (r < 0)
        return nullptr;
    if (r)
        return attr_error("No attribute named '%S'", attrname);
    // Kind 0 is the model's own. Writing "UB" with a single argument stops here with "not a Model
    // attribute", before the settable test could give a less helpful answer.
    if (arg2 == Py_None) {
        r = compare_int(kind, 0, Py_NE);
        if (r < 0)
            return nullptr;
        if (r)
            return attr_error("Attribute '%S' is not a Model attribute", attrname);
    }
    r = compare_int(settable, 0, Py_EQ);
    if (r < 0)
        return nullptr;
    if (r)
        return attr_error("Attribute '%S' cannot be set", attrname);
    if (arg2 == Py_None) {
        Ref done = Ref::steal(call_global("_setattr", {self, attrname, arg1}));
        return done ? none() : nullptr;
    }

    // Object form: the objects and one value for each.
    Ref objects, values;
    Py_ssize_t n = 0;
    // A string counts as one value although it has a length and can be walked. "abc" written to
    // three handles gives each of them "abc", not one letter each.
    const bool single_value = is_number(arg2) || PyUnicode_Check(arg2);
    if (PyDict_Check(arg1)) {
        Ref keys_view = Ref::steal(PyObject_CallMethod(arg1, "keys", nullptr));
        if (!keys_view)
            return nullptr;
        // The objects are fetched key by key through the dict's item lookup, and the list keeps
        // the order of `keys()`. The values must follow that same order.
        objects = Ref::steal(PyList_New(0));
        Ref it = Ref::steal(PyObject_GetIter(keys_view));
        if (!objects || !it)
            return nullptr;
        while (Ref key = Ref::steal(PyIter_Next(it))) {
            Ref o = Ref::steal(PyObject_GetItem(arg1, key));
            if (!o || PyList_Append(objects, o) < 0)
                return nullptr;
        }
        if (PyErr_Occurred())
            return nullptr;
        n = PyList_GET_SIZE(objects.get());
        if (!single_value) {
            // Despite this test the values are not walked but looked up by the keys of `arg1`.
            // With keys 2 and 0, an `arg2` of [5, 6, 7] supplies 7 and 5. Extra keys in a values
            // dictionary are ignored, and a missing one raises its lookup error.
            int iterable = PyDict_Check(arg2) ? 1 : is_iterable(arg2);
            if (iterable < 0)
                return nullptr;
            if (!iterable)
                return attr_error("Attribute '%S' argument types do not match", attrname);
            keys_view = Ref::steal(PyObject_CallMethod(arg1, "keys", nullptr));
            if (!keys_view)
                return nullptr;
            values = Ref::steal(PyList_New(0));
            it = Ref::steal(PyObject_GetIter(keys_view));
            if (!values || !it)
                return nullptr;
            while (Ref key = Ref::steal(PyIter_Next(it))) {
                Ref v = Ref::steal(PyObject_GetItem(arg2, key));
                if (!v || PyList_Append(values, v) < 0)
                    return nullptr;
            }
            if (PyErr_Occurred())
                return nullptr;
            // The lookups may run Python code, and the keys were asked for a second time. Objects
            // and values are paired by position, so a count that no longer equals n ends the call
            // before anything is written.
            if (PyList_GET_SIZE(values.get()) != n) {
                PyErr_SetNone(PyExc_AssertionError);
                return nullptr;
            }
        }
    } else {
        // Anything but a dict is judged by its length. A generator has none either, so it is
        // treated below as one object and then refused for lacking `_typeenum`.
        n = PyObject_Length(arg1);
        if (n < 0) {
            // A single handle has no length: it is written as a list of one.
            if (!PyErr_ExceptionMatches(PyExc_TypeError))
                return nullptr;
            PyErr_Clear();
            objects = Ref::steal(PyList_New(1));
            if (!objects)
                return nullptr;
            PyList_SET_ITEM(objects.get(), 0, Py_NewRef(arg1));
            n = 1;
        } else
            objects = Ref::borrow(arg1);
        if (!single_value) {
            // A value that is neither a number, a string nor something with a length ends here
            // with the TypeError of the length call.
            Py_ssize_t m = PyObject_Length(arg2);
            if (m < 0)
                return nullptr;
            if (m != n)
                return attr_error("Attribute '%S' inconsistent lengths of both arguments",
                                  attrname);
            values = Ref::borrow(arg2);
        }
    }
    // With n = 3 and the value 10.0 the list holds the same float three times. With n = 0 it is
    // empty, and the call still goes through the checks below.
    if (single_value) {
        // n references to the one value, never n copies of it.
        values = Ref::steal(PyList_New(n));
        if (!values)
            return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i)
            PyList_SET_ITEM(values.get(), i, Py_NewRef(arg2));
    }

    // Every check passes before anything is written.
    if (PyList_CheckExact(objects.get())) {
        // Once direct_positions has accepted the list, the result of attr_set_list is final: a
        // failed write is reported and not repeated through the general path.
        std::vector<int> ind;
        long dt = PyLong_CheckExact(dtype.get()) ? PyLong_AsLong(dtype) : -1;
        if (dt >= 0 && direct_positions(objects, kind_number_of(kind), cmodel, ind))
            return attr_set_list(self, attrname, static_cast<int>(dt), ind, values) < 0 ? nullptr
                                                                                        : none();
        // Reached when the direct write did not apply. An overflow from converting the data type
        // may still be pending and would disturb the Python calls that follow.
        PyErr_Clear();
    }
    if (!write_kind_test(attrname, kind, objects) || !ownership_test(self, objects))
        return nullptr;
    // The slots start out empty and are filled in order. Returning early is still correct, since
    // releasing a list skips its empty slots.
    Ref indices = Ref::steal(PyList_New(n));
    if (!indices)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref o = Ref::steal(PySequence_GetItem(objects, i));
        if (!o)
            return nullptr;
        // Held as a bare pointer because PyList_SET_ITEM takes over the reference. A Ref around it
        // would release the object a second time.
        PyObject *c = handle_cindex_of(o);
        if (!c)
            return nullptr;
        PyList_SET_ITEM(indices.get(), i, c);
    }
    Ref done = Ref::steal(call_global("_settypedattrlist",
                                      {self, attrname, dtype.get(), indices.get(), values.get()}));
    return done ? none() : nullptr;
}

// ---------------------------------------------------------------- methods

// __getattr__: a plain attribute read of the model.
PyObject *Model_getattr(PyObject *self, PyObject *name)
{
    // Python calls `__getattr__` after the normal lookup has failed, so methods, properties and
    // entries of the instance dictionary do not come here. As no objects are passed, naming an
    // attribute of variables gives the list of values for all of them.
    if (model_overrides(self, ModelMethod::kGetAttr))
        return call_method(self, "getAttr", {name});
    return Model_getAttr(self, name, Py_None);
}

// The first character of the name decides. A leading underscore stores an ordinary instance entry;
// other names go to setAttr as model attributes. State entries without an underscore, such as
// `Params`, therefore have to be stored through model_set_state. An empty name raises the
// IndexError of the item read.
PyObject *Model_setattr(PyObject *self, PyObject *name, PyObject *value)
{
    Ref first = Ref::steal(PySequence_GetItem(name, 0));
    if (!first)
        return nullptr;
    int underscore =
        PyUnicode_Check(first.get()) && PyUnicode_CompareWithASCIIString(first, "_") == 0;
    if (underscore) {
        if (PyObject_GenericSetAttr(self, name, value) < 0)
            return nullptr;
        return none();
    }
    // An override receives name and value alone, so its own default for the third argument
    // applies. The direct call passes None for it, which selects the model form: assigning to an
    // attribute of another kind is refused.
    Ref r = Ref::steal(model_overrides(self, ModelMethod::kSetAttr)
                           ? call_method(self, "setAttr", {name, value})
                           : Model_setAttr(self, name, value, Py_None));
    return r ? none() : nullptr;
}

PyObject *Model_prefetchAttr(PyObject *self, PyObject *attrname)
{
    Ref cmodel = Ref::steal(model_live_capsule(self));
    if (!cmodel)
        return nullptr;
    // The engine's result serves only to detect a failure; Python gets None.
    Ref r = Ref::steal(call_global("_prefetchattr", {self, attrname}));
    return r ? none() : nullptr;
}

PyObject *Model_dir(PyObject *self)
{
    // A set is used because the three sources may share names, and each name should appear once in
    // the sorted result.
    Ref names = Ref::steal(PySet_New(nullptr));
    Ref cls_names = Ref::steal(PyObject_Dir(reinterpret_cast<PyObject *>(Py_TYPE(self))));
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    Ref cmodel = Ref::steal(model_capsule(self));
    if (!names || !cls_names || !dict || !cmodel)
        return nullptr;
    // 0 is the model's own kind number, the value `_typeenum` gives, so the engine lists model
    // attributes and not those of variables or constraints.
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    Ref attrs = Ref::steal(call_global("_attrlist", {cmodel.get(), zero.get()}));
    if (!attrs)
        return nullptr;
    // Iterating the instance dictionary yields its keys, so the one loop serves all three sources.
    // The pointers are borrowed from the Refs above, which outlive the loop.
    for (PyObject *source : {cls_names.get(), dict.get(), attrs.get()}) {
        Ref it = Ref::steal(PyObject_GetIter(source));
        if (!it)
            return nullptr;
        while (Ref name = Ref::steal(PyIter_Next(it)))
            if (PySet_Add(names, name) < 0)
                return nullptr;
        if (PyErr_Occurred())
            return nullptr;
    }
    Ref out = Ref::steal(PySequence_List(names));
    if (!out || PyList_Sort(out) < 0)
        return nullptr;
    return out.release();
}

PyObject *Model_typename(PyObject * /*self*/) { return PyUnicode_FromString("Model"); }

// 0 lies outside the handle kinds 1 to 5. kind_differs reads this value when a Model turns up
// among the objects, and so reports a mismatch for every object attribute.
PyObject *Model_typeenum(PyObject * /*self*/) { return PyLong_FromLong(0); }

PyObject *Model_isAttrAvailable(PyObject *self, PyObject *attrname)
{
    // The encoded name is kept in a Ref until the end, because the library call reads the
    // characters inside that bytes object.
    Ref bname = Ref::steal(library_bytes(attrname));
    if (!bname)
        return nullptr;
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(self, ptr))
        return nullptr;
    // The library's answer is returned as a plain int, not turned into a bool.
    return PyLong_FromLong(HVXisattravailable(ptr, PyBytes_AS_STRING(bname.get())));
}

// ---------------------------------------------------------------- parameters

// The model's own Env; a disposed model is refused first, so that no
// parameter call reaches the environment that died with the library model.
PyObject *live_env(PyObject *self)
{
    // The capsule is fetched for its test alone and released on return. The result is a new
    // reference to `_env`, the model's own environment, and not to `_uenv`, the one the model was
    // created on.
    Ref cmodel = Ref::steal(model_live_capsule(self));
    if (!cmodel)
        return nullptr;
    return model_state(self, "_env");
}

PyObject *Model_setParam(PyObject *self, PyObject *paramname, PyObject *newval)
{
    Ref env = Ref::steal(live_env(self));
    if (!env)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethod(env, "setParam", "OO", paramname, newval));
    return r ? none() : nullptr;
}

// The reset also returns LogFile to its default, so in the interactive case the log file has to be
// set again afterwards. In the reverse order the reset would undo it.
PyObject *Model_resetParams(PyObject *self)
{
    Ref env = Ref::steal(live_env(self));
    if (!env)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethod(env, "resetParams", nullptr));
    if (!r)
        return nullptr;
    // A model on the default environment of an interactive process keeps
    // logging to the default log file.
    PyObject *hx = module_global("halvex");
    if (!hx)
        return nullptr;
    Ref interactive = Ref::steal(PyObject_GetAttr(hx, intern("_halvex__interactive")));
    if (!interactive)
        return nullptr;
    int on = PyObject_IsTrue(interactive);
    if (on < 0)
        return nullptr;
    if (on) {
        Ref deflt = Ref::steal(env_support::default_env(false));
        Ref uenv = Ref::steal(model_state(self, "_uenv"));
        if (!deflt || !uenv)
            return nullptr;
        // Compares object identity: the Env the model was made on must be the default Env itself.
        // The parameter is nevertheless set on `env`, the model's own environment.
        if (uenv.get() == deflt.get()) {
            r = Ref::steal(PyObject_CallMethod(env, "setParam", "ss", "LogFile", "halvex.log"));
            if (!r)
                return nullptr;
        }
    }
    return none();
}

// The number of names matching the pattern decides the outcome. Two or more are listed in the log,
// none gives a log line saying so, and both return None. A single match returns its information.
PyObject *Model_getParamInfo(PyObject *self, PyObject *paramname)
{
    Ref env = Ref::steal(live_env(self));
    if (!env)
        return nullptr;
    Ref names = Ref::steal(PyObject_CallMethod(env, "_paramlist", "O", paramname));
    if (!names)
        return nullptr;
    Py_ssize_t n = PyObject_Length(names);
    if (n < 0)
        return nullptr;
    if (n >= 2) {
        Ref listed = Ref::steal(PyObject_Str(names));
        if (!listed)
            return nullptr;
        Ref text = Ref::steal(PyUnicode_FromFormat("Matching parameters:%U", listed.get()));
        if (!text)
            return nullptr;
        // An override gets the text alone, so its own defaults for separator and length apply.
        if (model_overrides(self, ModelMethod::kSplitLongMessage)) {
            Ref r = Ref::steal(call_method(self, "_splitlongmessage", {text.get()}));
            return r ? none() : nullptr;
        }
        // The direct call skips Python's defaults, so " " and 90 are repeated here. They must stay
        // equal to the ones in the signature of `_splitlongmessage` in model_attr_members.
        Ref sep = Ref::steal(PyUnicode_FromString(" "));
        if (!sep || model_splitlongmessage(self, text, sep, 90) < 0)
            return nullptr;
        return none();
    }
    if (n == 0) {
        Ref head = Ref::steal(PyUnicode_FromString("No parameters matching '"));
        Ref tail = Ref::steal(PyUnicode_FromString("' found"));
        if (!head || !tail)
            return nullptr;
        // Built by Python's + and not by formatting, so a `paramname` that is not a string raises
        // a TypeError here instead of being turned into text.
        Ref text = Ref::steal(PyNumber_Add(head, paramname));
        if (!text)
            return nullptr;
        text = Ref::steal(PyNumber_Add(text, tail));
        if (!text || model_message(self, text) < 0)
            return nullptr;
        return none();
    }
    Ref name = Ref::steal(PySequence_GetItem(names, 0));
    if (!name)
        return nullptr;
    Ref info = Ref::steal(PyObject_CallMethod(env, "_getParamInfo", "O", name.get()));
    if (!info)
        return nullptr;
    // Takes at most the first six entries; whatever else the Env returns is cut off. The slice has
    // the type of `info`, hence the conversion to a tuple below.
    Ref six = Ref::steal(PySequence_GetSlice(info, 0, 6));
    if (!six)
        return nullptr;
    return PySequence_Tuple(six);
}

PyObject *Model_message(PyObject *self, PyObject *msg)
{
    // Calls the direct body and not model_message. An override that calls the base method would
    // otherwise be found again by the override test and call itself without end.
    return model_message_direct(self, msg) < 0 ? nullptr : none();
}

PyObject *Model_splitlongmessage(PyObject *self, PyObject *longstring, PyObject *sep,
                                 PyObject *length_arg)
{
    // Accepts ints and objects with `__index__`; a float raises TypeError and a number too large
    // raises OverflowError. A genuine -1 passes this test and is refused as not positive by
    // model_splitlongmessage.
    Py_ssize_t length = PyNumber_AsSsize_t(length_arg, PyExc_OverflowError);
    if (length == -1 && PyErr_Occurred())
        return nullptr;
    return model_splitlongmessage(self, longstring, sep, length) < 0 ? nullptr : none();
}

// ---------------------------------------------------------------- docs

const char kGetAttrDoc[] =
    "ROUTINE:\n  getAttr(attrname, objs=None)\n\n"
    "PURPOSE:\n  Read an attribute of the model, or one attribute of many of its\n"
    "  objects with one library call.\n\n"
    "ARGUMENTS:\n  attrname (string): the attribute's name.\n"
    "  objs (optional): a list or other iterable of the model's objects, or a\n"
    "  dictionary whose values are objects.  Omitted for a model attribute, or\n"
    "  for all objects of the attribute's kind.\n\n"
    "RETURN VALUE:\n  The value; a list of values; or, for a dictionary, a tupledict\n"
    "  with the same keys.\n\n"
    "EXAMPLE:\n  print(model.getAttr(\"NumVars\"))\n"
    "  print(model.getAttr(\"X\", model.getVars()))";

const char kSetAttrDoc[] =
    "ROUTINE:\n  setAttr(attrname, arg1, arg2=None)\n\n"
    "PURPOSE:\n  Write an attribute of the model, or one attribute of many of its\n"
    "  objects with one library call.  Changes take effect at the next update.\n\n"
    "ARGUMENTS:\n  attrname (string): the attribute's name.\n"
    "  arg1: the new value of a model attribute; or the objects (a list, a\n"
    "  single object, or a dictionary whose values are objects).\n"
    "  arg2: for objects, one value for all of them, or a value per object (a\n"
    "  list of the same length, or a dictionary with the same keys).\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.setAttr(\"ModelSense\", -1)\n"
    "  model.setAttr(\"UB\", model.getVars(), 10.0)";

const char kSetParamDoc[] =
    "ROUTINE:\n  setParam(paramname, newval)\n\n"
    "PURPOSE:\n  Set a parameter of this model (its environment is a copy of the one it\n"
    "  was created on, so other models are not affected).\n\n"
    "ARGUMENTS:\n  paramname (string): a parameter name, or a pattern with '*' and '?'\n"
    "  that matches exactly one parameter (case is ignored).\n"
    "  newval: the new value, or \"default\" for the parameter's default.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.setParam(\"TimeLimit\", 60)";

const char kResetParamsDoc[] =
    "ROUTINE:\n  resetParams()\n\n"
    "PURPOSE:\n  Reset every parameter of this model to its default value.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.resetParams()";

const char kGetParamInfoDoc[] =
    "ROUTINE:\n  getParamInfo(paramname)\n\n"
    "PURPOSE:\n  Information about a parameter of this model.\n\n"
    "ARGUMENTS:\n  paramname (string): a parameter name or a pattern with '*' and '?'.\n\n"
    "RETURN VALUE:\n  For exactly one matching parameter, the tuple (name, type, current\n"
    "  value, minimum, maximum, default); otherwise None, and the matching names\n"
    "  (or that there is none) are written to the log.\n\n"
    "EXAMPLE:\n  print(model.getParamInfo(\"TimeLimit\"))";

const char kMessageDoc[] = "ROUTINE:\n  message(msg)\n\n"
                           "PURPOSE:\n  Write a line into the model's log.\n\n"
                           "ARGUMENTS:\n  msg (string): the text.\n\n"
                           "RETURN VALUE:\n  None.\n\n"
                           "EXAMPLE:\n  model.message(\"Starting the second phase\")";

}   // namespace

PyObject *model_getattr(PyObject *model, PyObject *name)
{
    // Goes straight to the body without the override test of Model_getattr, so a subclass's
    // getAttr does not run here.
    return Model_getAttr(model, name, Py_None);
}

int model_message(PyObject *model, PyObject *text)
{
    if (model_overrides(model, ModelMethod::kMessage)) {
        Ref r = Ref::steal(call_method(model, "message", {text}));
        return r ? 0 : -1;
    }
    return model_message_direct(model, text);
}

int model_message_direct(PyObject *model, PyObject *text)
{
    Ref nl = Ref::steal(PyUnicode_FromString("\n"));
    if (!nl)
        return -1;
    // The newline is added while the text is still a Python string, so the whole line is encoded
    // in one step. A text that cannot be joined to a str fails here with a TypeError.
    Ref line = Ref::steal(PyNumber_Add(text, nl));
    if (!line)
        return -1;
    Ref bytes = Ref::steal(string_to_bytes(line));
    if (!bytes)
        return -1;
    // PyBytes_AS_STRING does no check of its own, so the type has to be certain before the pointer
    // is taken below.
    if (!PyBytes_Check(bytes.get())) {
        PyErr_SetString(PyExc_TypeError, "message must encode to bytes");
        return -1;
    }
    HVXmodel *ptr = nullptr;
    if (!model_ptr_or_null(model, ptr))
        return -1;
    HVXmsg(HVXgetenv(ptr), PyBytes_AS_STRING(bytes.get()));
    return 0;
}

int model_message(PyObject *model, const char *text)
{
    // Hands over to the overload for Python strings, so a line given as C text also reaches an
    // overridden `message`.
    Ref t = Ref::steal(PyUnicode_FromString(text));
    return t ? model_message(model, t) : -1;
}

int model_splitlongmessage(PyObject *model, PyObject *text, PyObject *sep, Py_ssize_t length)
{
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "expected a str, got %s", Py_TYPE(text)->tp_name);
        return -1;
    }
    // A window of no width never moves on: the loop below would write empty
    // lines forever.
    if (length <= 0) {
        PyErr_Format(PyExc_ValueError, "length must be a positive number of characters, not %zd",
                     length);
        return -1;
    }
    // Each item of `sep` is a separator of its own. The string " ;" means a space or a semicolon,
    // not the two in sequence, while a list may hold longer separators.
    Ref seps = Ref::steal(PySequence_List(sep));
    if (!seps)
        return -1;
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
    Py_ssize_t start = 0;
    Py_ssize_t end = length;
    // Cuts at the last separator within each window. "aaa bbb ccc" with length 5 has its last
    // space of 0..5 at 3, giving "aaa"; the window 3..8 has its last one at 7, giving "bbb". The
    // next end, 12, is past the size 11, so the loop stops with " ccc" left.
    while (end < size) {
        // Tested inside the loop, so an empty `sep` is an error just for a text longer than
        // `length`; a shorter one is written without needing a separator.
        if (PyList_GET_SIZE(seps.get()) == 0) {
            PyErr_SetString(PyExc_ValueError, "max() arg is an empty sequence");
            return -1;
        }
        Py_ssize_t cut = -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seps.get()); ++i) {
            PyObject *s = PyList_GET_ITEM(seps.get(), i);
            if (!PyUnicode_Check(s)) {
                PyErr_Format(PyExc_TypeError, "must be str, not %s", Py_TYPE(s)->tp_name);
                return -1;
            }
            // The direction -1 searches backwards, giving the last match in the window from start
            // up to end. -1 means no match and leaves `cut` alone; -2 means an exception is set.
            // The largest position over all separators wins.
            Py_ssize_t at = PyUnicode_Find(text, s, start, end, -1);
            if (at == -2)
                return -1;
            if (at > cut)
                cut = at;
        }
        // A window without a separator after its first character is cut at
        // its full width: every piece stays within `length` and the loop
        // always moves on.
        if (cut <= start)
            cut = end;
        Ref piece = Ref::steal(PyUnicode_Substring(text, start, cut));
        if (!piece)
            return -1;
        // The separator stays at the head of the next window, because `start` moves to the cut and
        // not past it. strip() removes it when it is white space; another separator, such as a
        // comma, opens the next line.
        Ref stripped = Ref::steal(PyObject_CallMethod(piece, "strip", nullptr));
        // Each piece goes out as soon as it is cut, through `message` or its override. If a later
        // piece fails, the earlier lines are already in the log.
        if (!stripped || model_message(model, stripped) < 0)
            return -1;
        start = cut;
        end = cut + length;
    }
    // The remainder is written as it stands, without strip(). After the loop there is always some
    // text left, since each cut lies before the end of the text, so the test matters for an empty
    // text: that writes no line at all.
    if (start < size) {
        Ref rest = Ref::steal(PyUnicode_Substring(text, start, size));
        if (!rest || model_message(model, rest) < 0)
            return -1;
    }
    return 0;
}

void model_attr_members(ClassBuilder &b)
{
    b.method({"__dir__", Forward<Model_dir>, {"self"}});
    // Registered as properties so that the kind tests can read them from a Model by the same
    // attribute names they use on handles.
    b.property({"_typename", Forward<Model_typename>, {"self"}});
    b.property({"_typeenum", Forward<Model_typeenum>, {"self"}});
    // The strings give the Python signature with its defaults. The separator and the length here
    // are the values that Model_getParamInfo repeats for its direct call.
    b.method({"_splitlongmessage",
              Forward<Model_splitlongmessage>,
              {"self", "longstring", "sep=' '", "length=90"}});
    b.method({"__getattr__", Forward<Model_getattr>, {"self", "name"}});
    b.method({"__setattr__", Forward<Model_setattr>, {"self", "name", "value"}});
    model_private_method(
        b, {"__isAttrAvailable", Forward<Model_isAttrAvailable>, {"self", "attrname"}});
    b.method(
        {"getParamInfo", Forward<Model_getParamInfo>, {"self", "paramname"}, kGetParamInfoDoc});
    b.method({"setParam", Forward<Model_setParam>, {"self", "paramname", "newval"}, kSetParamDoc});
    b.method({"resetParams", Forward<Model_resetParams>, {"self"}, kResetParamsDoc});
    // An omitted `objs` arrives as None, which is what the body compares with. The same holds for
    // `arg2` of setAttr, so passing None explicitly is the same as leaving the argument out.
    b.method({"getAttr", Forward<Model_getAttr>, {"self", "attrname", "objs=None"}, kGetAttrDoc});
    b.method({"setAttr",
              Forward<Model_setAttr>,
              {"self", "attrname", "arg1", "arg2=None"},
              kSetAttrDoc});
    b.method({"prefetchAttr", Forward<Model_prefetchAttr>, {"self", "attrname"}});
    b.method({"message", Forward<Model_message>, {"self", "msg"}, kMessageDoc});
}

}   // namespace halvexpy
