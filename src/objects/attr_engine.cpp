// attr_engine.cpp: the generic attribute engine.
//
// The one place where solver attributes are read and written by name.  Each
// single read or write asks the library what the attribute is (data type,
// object kind, settable flag), checks the object and the value against that
// answer and makes the typed call; the list forms move one attribute of many
// objects with one library call through arrays sized for that call.
//
// Two things are kept between calls, both fixed for the process: the
// library's description of each attribute name met (its table never
// changes), and the read rule's HVX.INFINITY and HVX.UNDEFINED once the
// constants class is bound.  Besides, single reads of a double attribute
// repeated over all variables or constraints are answered from a copy of
// that attribute, valid only while the library cannot have changed (see
// ValueCopies).  Everything else is read on each use; the interpreter lock
// guards the caches.
//
// A handle of one of the five handle classes themselves (not a subclass) is
// read straight from its instance entries: its class fixes what __cindex__,
// _typeenum and _cmodel answer, so asking them through Python-level calls
// would only cost time.  Single reads of solution values run millions of
// times in a user's loop.
#include "binding/forward.h"
#include "objects/attr_engine.h"
#include "binding/module_class.h"
#include "binding/units.h"
#include "binding/library_epoch.h"
#include "binding/speed_caches.h"
#include "objects/objects.h"

#include <cmath>
#include <cstring>
#include <new>

namespace halvexpy {

namespace {

// ---------------------------------------------------------------- lookups

// True once the module global `name` exists (never raises).
bool module_global_bound(const char *name)
{
    PyObject *v = module_global(name);
    if (!v)
        PyErr_Clear();
    return v != nullptr;
}

// A module-level constant of the HVX class as a double; `fallback` while the
// class is not bound (the engine is usable before the constants unit ran).
bool hvx_double(const char *name, double fallback, double &out)
{
    PyObject *hvx = module_global("HVX");
    if (!hvx) {
        if (!PyErr_ExceptionMatches(PyExc_NameError))
            return false;
        PyErr_Clear();
        out = fallback;
        return true;
    }
    Ref v = Ref::steal(get_attr(hvx, name));
    return v && to_double(v.get(), out);
}

struct InfinityRule {
    double infinity = 1e100;
    double undefined = 1e101;
    bool load()
    {
        // Kept once read from the bound class; until then the library's
        // values stand in and are asked again next time.
        static InfinityRule bound;
        static bool have_bound = false;
        if (have_bound) {
            *this = bound;
            return true;
        }
        if (!hvx_double("INFINITY", 1e100, infinity) || !hvx_double("UNDEFINED", 1e101, undefined))
            return false;
        if (module_global_bound("HVX")) {
            bound = *this;
            have_bound = true;
        }
        return true;
    }
    double apply(double v) const
    {
        if (v == undefined)
            return v;
        if (v >= infinity)
            return HUGE_VAL;
        if (v <= -infinity)
            return -HUGE_VAL;
        return v;
    }
};

int is_model(PyObject *obj) { return isinstance_module_class(obj, "Model"); }

// The kind of an instance of exactly one of the handle classes, else 0.
int exact_kind(PyObject *obj)
{
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(obj));
    for (int k = 1; k <= 5; ++k)
        if (type == handle_class(static_cast<HandleKind>(k)))
            return k;
    return 0;
}

// The attribute name as the library gets it.
using Name = LibraryText;

// __ptr(obj._cmodel): None gives a null model, passed on to the library.
bool model_of(PyObject *obj, HVXmodel *&out)
{
    Ref cmodel = Ref::steal(get_attr(obj, "_cmodel"));
    return cmodel && unwrap(cmodel.get(), out);
}

// AttributeError carrying the library's last message for obj's model.
PyObject *library_error(PyObject *obj)
{
    Ref msg = Ref::steal(errormsg_of(obj));
    Ref exc = msg ? Ref::steal(PyObject_CallOneArg(PyExc_AttributeError, msg.get())) : Ref();
    if (!exc)
        return nullptr;
    // The attribute exists; the library could not give its value ("no
    // solution available").  With `name` and `obj` already filled, the
    // interpreter adds neither, and the traceback offers no similar names
    // ("Did you mean: 'Xn'?") that would mislead.
    if (PyObject_SetAttrString(exc.get(), "name", Py_None) < 0 ||
        PyObject_SetAttrString(exc.get(), "obj", Py_None) < 0)
        return nullptr;
    PyErr_SetObject(PyExc_AttributeError, exc.get());
    return nullptr;
}
int library_error_int(PyObject *obj)
{
    library_error(obj);
    return -1;
}

// "Attribute '<name>'<tail>" as AttributeError.
int attribute_error(PyObject *attrname, const char *tail)
{
    PyErr_Format(PyExc_AttributeError, "Attribute '%S'%s", attrname, tail);
    return -1;
}

// Python's `kind != obj._typeenum`, as 1 (differs), 0 or -1.
int kind_differs(PyObject *obj, int kind)
{
    Ref te = Ref::steal(get_attr(obj, "_typeenum"));
    if (!te)
        return -1;
    if (PyLong_CheckExact(te.get())) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(te.get(), &overflow);
        if (!overflow && !(v == -1 && PyErr_Occurred()))
            return v != kind;
        PyErr_Clear();
        return 1;
    }
    Ref k = Ref::steal(PyLong_FromLong(kind));
    if (!k)
        return -1;
    return PyObject_RichCompareBool(k.get(), te.get(), Py_NE);
}

// Raises HalvexError(0, "<typename><tail>").
bool element_state_error(PyObject *obj, const char *tail)
{
    Ref tn = Ref::steal(get_attr(obj, "_typename"));
    if (!tn)
        return false;
    Ref text = Ref::steal(PyUnicode_FromFormat("%S%s", tn.get(), tail));
    if (text)
        raise_error(0, text.get());
    return false;
}

// False with an error set unless obj is of that object kind (the refusal is
// the unknown-attribute error).
bool kind_matches(PyObject *obj, PyObject *attrname, int kind)
{
    int differs = kind_differs(obj, kind);
    if (differs < 0)
        return false;
    if (differs) {
        attr_unknown_error(obj, attrname);
        return false;
    }
    return true;
}

// The checks every single access to an element makes, in this order:
// position from __cindex__(), not yet numbered, removed, object kind.
bool element_index(PyObject *obj, PyObject *attrname, const AttrInfo &info, int &index)
{
    Ref ci = Ref::steal(PyObject_CallMethodNoArgs(obj, intern("__cindex__")));
    if (!ci)
        return false;
    long long idx = PyLong_AsLongLong(ci.get());
    if (idx == -1 && PyErr_Occurred())
        return false;
    if (idx == kIndexPending)
        return element_state_error(obj, " has not yet been added to the model");
    if (idx < kIndexPending)
        return element_state_error(obj, " was removed from the model");
    if (!kind_matches(obj, attrname, info.objkind))
        return false;
    if (idx > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    index = static_cast<int>(idx);
    return true;
}

// The library's answers by attribute name (exact str keys): the packed
// description, or -1 for a name the library does not know.  Unknown names
// are kept too, since NumPy probes every element of a list it converts for
// __array_interface__ and __array_struct__.  The table stops growing at
// kInfoCacheSize names, so probing arbitrary names costs no memory.
PyObject *g_info = nullptr;   // dict, strong, process lifetime
constexpr Py_ssize_t kInfoCacheSize = 4096;

long pack_info(const AttrInfo &i) { return i.datatype | i.objkind << 4 | i.settable << 8; }
AttrInfo unpack_info(long v) { return {int(v & 15), int(v >> 4 & 15), int(v >> 8 & 1)}; }

// 1: found (info written), 0: not kept, -1: kept as unknown.
int cached_info(PyObject *attrname, AttrInfo &info)
{
    if (!kSpeedCaches || !g_info || !PyUnicode_CheckExact(attrname))
        return 0;
    PyObject *v = PyDict_GetItemWithError(g_info, attrname);
    if (!v) {
        PyErr_Clear();
        return 0;
    }
    long packed = PyLong_AsLong(v);
    if (packed < 0)
        return -1;
    info = unpack_info(packed);
    return 1;
}

void keep_info(PyObject *attrname, long packed)
{
    if (!kSpeedCaches || !PyUnicode_CheckExact(attrname))
        return;
    if (!g_info && !(g_info = PyDict_New())) {
        PyErr_Clear();
        return;
    }
    if (PyDict_GET_SIZE(g_info) >= kInfoCacheSize)
        return;
    Ref v = Ref::steal(PyLong_FromLong(packed));
    if (!v || PyDict_SetItem(g_info, attrname, v.get()) < 0)
        PyErr_Clear();
}

// The model the engine took from a live handle was freed before the library
// call (disposed from another thread while the read was under way, or a
// handle that the disposal did not detach): the library refuses such a
// model as it refuses an unknown one, and only a non-null model can be
// that.  True with the error set.
bool freed_meanwhile(HVXmodel *model, int rc)
{
    if (!model || rc != HVX_ERROR_NULL_ARGUMENT)
        return false;
    raise_error(0, "Model has already been freed");
    return true;
}

bool query_info(PyObject *obj, HVXmodel *model, const char *name, PyObject *attrname,
                AttrInfo &info)
{
    // A null model (a disposed one's handles) is refused by the library.
    int kept = model ? cached_info(attrname, info) : 0;
    if (kept > 0)
        return true;
    if (kept < 0) {
        attr_unknown_error(obj, attrname);
        return false;
    }
    int datatype = -1, objkind = -1, settable = 0;
    int rc = HVXgetattrinfo(model, name, &datatype, &objkind, &settable);
    if (rc != 0) {
        // Only the name's own refusal is kept; a freed model or a solve in
        // progress refuses every name for now.
        if (rc == HVX_ERROR_UNKNOWN_ATTRIBUTE)
            keep_info(attrname, -1);
        else if (freed_meanwhile(model, rc))
            return false;
        attr_unknown_error(obj, attrname);
        return false;
    }
    info = {datatype, objkind, settable};
    keep_info(attrname, pack_info(info));
    return true;
}

// A typed call the library refused after a kept description: as before the
// description was kept, a model that refuses the description too (freed,
// or solving in another thread) answers that the attribute is unknown;
// otherwise the library's message is raised.  The message is taken first,
// since the second call replaces it.
PyObject *call_refused(PyObject *obj, PyObject *attrname, HVXmodel *model, const char *name)
{
    library_error(obj);
    int rc = HVXgetattrinfo(model, name, nullptr, nullptr, nullptr);
    if (rc != 0) {
        PyErr_Clear();
        if (freed_meanwhile(model, rc))
            return nullptr;
        return attr_unknown_error(obj, attrname);
    }
    return nullptr;
}

// What every library call about an attribute names, gathered in this
// order: the library's name, then the model.
struct Target {
    Name name;
    HVXmodel *model = nullptr;

    bool open(PyObject *obj, PyObject *attrname)
    {
        return name.set(attrname) && model_of(obj, model);
    }
};

// What every single read, write or prefetch starts from: the target, the
// attribute's description, and whether obj is the model itself (1) or one
// of its elements (0).
struct Access : Target {
    AttrInfo info;
    int whole = 0;
    int kind = 0;   // exact_kind(obj)

    bool open(PyObject *obj, PyObject *attrname)
    {
        if (!name.set(attrname))
            return false;
        kind = exact_kind(obj);
        if (!(kind && direct_model(obj)) && !model_of(obj, model))
            return false;
        if (!query_info(obj, model, name.c_str(), attrname, info))
            return false;
        whole = kind ? 0 : is_model(obj);
        return whole >= 0;
    }

    // The element's position, with the checks of element_index.
    bool index(PyObject *obj, PyObject *attrname, int &out) const
    {
        if (!kind)
            return element_index(obj, attrname, info, out);
        int raw = handle_index(obj, static_cast<HandleKind>(kind));
        if (raw == kBadIndex) {
            // A missing or odd entry is worded by the general path.
            PyErr_Clear();
            return element_index(obj, attrname, info, out);
        }
        if (raw == kIndexPending)
            return element_state_error(obj, " has not yet been added to the model");
        if (raw == kIndexRemoved)
            return element_state_error(obj, " was removed from the model");
        if (kind != info.objkind) {
            attr_unknown_error(obj, attrname);
            return false;
        }
        out = decode_index(raw);
        return true;
    }

    // The library's call for the whole model or for the element at `index`,
    // with the value (or where to put it) last.
    template <auto Whole, auto Element, class T> int call(int index, T v) const
    {
        return whole ? Whole(model, name.c_str(), v) : Element(model, name.c_str(), index, v);
    }

private:
    // The handle's own `_cmodel` entry; false (error cleared) when it has
    // none that holds a capsule, left to the general lookup to word.
    bool direct_model(PyObject *obj)
    {
        Ref cmodel = Ref::steal(PyObject_GenericGetAttr(obj, intern("_cmodel")));
        if (cmodel && unwrap(cmodel.get(), model))
            return true;
        PyErr_Clear();
        return false;
    }
};

// The positions as the list calls take them: no array for none.  The library
// never writes through it; the C API just lacks the const.
int *positions_arg(const std::vector<int> &ind)
{
    return ind.empty() ? nullptr : const_cast<int *>(ind.data());
}

// A value written to the library: an infinite one becomes the library's
// infinity, looked up once, at the first infinite value.
class InfinityWrite {
public:
    bool apply(double &v)
    {
        if (!std::isinf(v))
            return true;
        if (!loaded_ && !hvx_double("INFINITY", 1e100, infinity_))
            return false;
        loaded_ = true;
        v = v > 0 ? infinity_ : -infinity_;
        return true;
    }

private:
    double infinity_ = 1e100;
    bool loaded_ = false;
};

// Item i of a sequence indexed by position (list, tuple, array, ...).
PyObject *item_at(PyObject *seq, Py_ssize_t i)
{
    if (PyList_CheckExact(seq) && i < PyList_GET_SIZE(seq))
        return Py_NewRef(PyList_GET_ITEM(seq, i));
    if (PyTuple_CheckExact(seq) && i < PyTuple_GET_SIZE(seq))
        return Py_NewRef(PyTuple_GET_ITEM(seq, i));
    if (PySequence_Check(seq))
        return PySequence_GetItem(seq, i);
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? PyObject_GetItem(seq, key.get()) : nullptr;
}

// A C int through the value's integer conversion (__int__, then
// __index__): floats truncate toward zero, texts are refused.
bool to_c_int(PyObject *o, int &out) { return int32_value(o, out); }

// ord() of a one-character str or one-byte bytes, as the byte the library
// stores.  Codes above 255 have no one-byte form and are refused rather
// than wrapped onto another character.
bool to_char_code(PyObject *o, char &out)
{
    long code;
    if (PyUnicode_Check(o)) {
        Py_ssize_t len = PyUnicode_GET_LENGTH(o);
        if (len != 1) {
            PyErr_Format(PyExc_ValueError,
                         "ord() expected a character, but string of length %zd found", len);
            return false;
        }
        code = static_cast<long>(PyUnicode_READ_CHAR(o, 0));
    } else if (PyBytes_Check(o) && PyBytes_GET_SIZE(o) == 1) {
        code = static_cast<unsigned char>(PyBytes_AS_STRING(o)[0]);
    } else {
        PyErr_Format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found",
                     Py_TYPE(o)->tp_name);
        return false;
    }
    if (code > 255) {
        PyErr_Format(PyExc_ValueError, "character code %ld does not fit in one byte", code);
        return false;
    }
    out = static_cast<char>(static_cast<unsigned char>(code));
    return true;
}

bool positions_of(PyObject *seq, std::vector<int> &ind)
{
    Py_ssize_t n = PyObject_Length(seq);
    if (n < 0)
        return false;
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many positions for one library call");
        return false;
    }
    ind.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(item_at(seq, i));
        if (!item || !to_c_int(item.get(), ind[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

// HalvexError(ERROR_NOT_IN_MODEL, "<type> not in model").
int not_in_model(PyObject *o)
{
    Ref text = Ref::steal(PyUnicode_FromFormat("%s not in model", Py_TYPE(o)->tp_name));
    if (!text)
        return -1;
    return raise_error_int(HVX_ERROR_NOT_IN_MODEL, text.get());
}

}   // namespace

// ---------------------------------------------------------------- helpers

bool attr_name_refused(PyObject *attrname)
{
    AttrInfo info;
    return cached_info(attrname, info) < 0;
}

PyObject *attr_unknown_error(PyObject *obj, PyObject *attrname)
{
    Ref tn = Ref::steal(get_attr(obj, "_typename"));
    if (!tn)
        return nullptr;
    PyErr_Format(PyExc_AttributeError, "'halvexpy.%S' object has no attribute '%S'", tn.get(),
                 attrname);
    return nullptr;
}

PyObject *attr_read_double(double v)
{
    InfinityRule rule;
    if (!rule.load())
        return nullptr;
    return PyFloat_FromDouble(rule.apply(v));
}

namespace {

bool write_double(PyObject *value, InfinityWrite &rule, double &out)
{
    double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred())
        return false;
    if (!rule.apply(v))
        return false;
    out = v;
    return true;
}

}   // namespace

bool attr_write_double(PyObject *value, double &out)
{
    InfinityWrite rule;
    return write_double(value, rule, out);
}

// ---------------------------------------------------------------- single values

bool attr_info(PyObject *obj, PyObject *attrname, AttrInfo &info)
{
    Target t;
    return t.open(obj, attrname) && query_info(obj, t.model, t.name.c_str(), attrname, info);
}

PyObject *attr_getinfo(PyObject *obj, PyObject *attrname)
{
    AttrInfo info;
    if (!attr_info(obj, attrname, info))
        return nullptr;
    return Py_BuildValue("(iii)", info.datatype, info.objkind, info.settable);
}

PyObject *attr_get(PyObject *obj, PyObject *attrname)
{
    Access a;
    if (!a.open(obj, attrname))
        return nullptr;
    const char *name = a.name.c_str();
    HVXmodel *model = a.model;
    const bool whole = a.whole;

    // A model attribute has no kind or index test (the model's own getAttr
    // sends attributes of its objects to the list read).
    int index = 0;
    if (!whole && !a.index(obj, attrname, index))
        return nullptr;
    switch (a.info.datatype) {
    case kAttrChar: {
        // The library has no scalar character call for a whole model.
        if (whole)
            return attr_unknown_error(obj, attrname);
        char v = 0;
        if (HVXgetcharattrelement(model, name, index, &v) != 0)
            return call_refused(obj, attrname, model, name);
        return PyUnicode_FromOrdinal(static_cast<unsigned char>(v));
    }
    case kAttrInt: {
        int v = 0;
        if (a.call<HVXgetintattr, HVXgetintattrelement>(index, &v) != 0)
            return call_refused(obj, attrname, model, name);
        return PyLong_FromLong(v);
    }
    case kAttrDouble: {
        double v = 0.0;
        if (a.call<HVXgetdblattr, HVXgetdblattrelement>(index, &v) != 0)
            return call_refused(obj, attrname, model, name);
        return attr_read_double(v);
    }
    case kAttrString: {
        char *v = nullptr;
        if (a.call<HVXgetstrattr, HVXgetstrattrelement>(index, &v) != 0)
            return call_refused(obj, attrname, model, name);
        return bytes_to_string(v);
    }
    default: return attr_unknown_error(obj, attrname);
    }
}

namespace {

// ---------------------------------------------------------------- value copies

// Copies of one double attribute of all objects of one kind of one model,
// fetched with one list call and read by position, so that a loop reading
// that attribute of every variable makes one library call instead of one
// per variable.  A copy is used only while the library epoch keeps the
// value it was taken at and no solve is under way (binding/library_epoch.h):
// then the library would answer every read with the value copied.
//
// A copy is taken only once the reads of that attribute since the last
// change are many against the number of objects (at least kFirstReads and
// an eighth of the count), so a user who reads a few values of a huge model
// after each change pays at most about twice the reads made, never a
// fetch of every value per read.  Kinds whose reads the library answers for
// all objects alike (variables, linear and quadratic constraints): a list
// read fails exactly when every element read would, and then nothing is
// copied until the next change and each read asks the library as before.
class ValueCopies {
public:
    // True with `out` set when the copy answers the read of position
    // `index`; false when the library must be asked.  Never raises.
    bool read(HVXmodel *model, PyObject *attrname, const char *name, int kind, int index,
              double &out)
    {
        if (!kSpeedCaches || !library_epoch::steady() || !copyable(kind))
            return false;
        Copy &c = find(model, attrname, kind);
        if (c.epoch != library_epoch::current()) {
            drop_stale(c);
            c.restart();
        }
        if (c.state == State::kCounting && !count_read(c, model, name, kind))
            return false;
        if (c.state != State::kFilled || index < 0 || size_t(index) >= c.values.size())
            return false;
        out = c.values[size_t(index)];
        return true;
    }

private:
    enum class State { kCounting, kFilled, kRefused };
    static constexpr uint32_t kFirstReads = 64;
    static constexpr size_t kCopies = 4;

    struct Copy {
        HVXmodel *model = nullptr;
        PyObject *name = nullptr;   // strong
        int kind = 0;
        uint64_t epoch = 0;
        uint64_t used = 0;
        State state = State::kCounting;
        uint32_t reads = 0;   // reads since the epoch began
        int count = -1;   // the library's count of the kind; -1 not asked yet
        std::vector<double> values;

        void restart()
        {
            epoch = library_epoch::current();
            state = State::kCounting;
            reads = 0;
            count = -1;
            values.clear();
        }
    };

    // The memory of the other copies the last change made useless goes back
    // to the system (a disposed model's among them); `keep` keeps its own
    // for the copy it is about to take again.
    void drop_stale(const Copy &keep)
    {
        for (Copy &other : copies_)
            if (&other != &keep && other.epoch != library_epoch::current() &&
                other.values.capacity() > 0)
                std::vector<double>().swap(other.values);
    }

    static bool copyable(int kind)
    {
        return kind == int(HandleKind::kVar) || kind == int(HandleKind::kConstr) ||
               kind == int(HandleKind::kQConstr);
    }

    static const char *count_attr(int kind)
    {
        switch (kind) {
        case int(HandleKind::kVar): return "NumVars";
        case int(HandleKind::kConstr): return "NumConstrs";
        default: return "NumQConstrs";
        }
    }

    Copy &find(HVXmodel *model, PyObject *attrname, int kind)
    {
        ++tick_;
        Copy *c = &copies_[last_];
        if (c->model != model || c->name != attrname || c->kind != kind) {
            c = nullptr;
            for (size_t i = 0; i < kCopies && !c; ++i)
                if (copies_[i].model == model && copies_[i].name == attrname &&
                    copies_[i].kind == kind) {
                    c = &copies_[i];
                    last_ = i;
                }
            if (!c) {
                // The copy used longest ago gives way.
                size_t oldest = 0;
                for (size_t i = 1; i < kCopies; ++i)
                    if (copies_[i].used < copies_[oldest].used)
                        oldest = i;
                last_ = oldest;
                c = &copies_[oldest];
                Py_INCREF(attrname);
                Py_XSETREF(c->name, attrname);
                c->model = model;
                c->kind = kind;
                c->restart();
                if (c->values.capacity() > 0)
                    std::vector<double>().swap(c->values);
            }
        }
        c->used = tick_;
        return *c;
    }

    // One more read of an attribute not copied yet; fetches the copy once
    // the reads are many enough.  False while it is not copied.
    bool count_read(Copy &c, HVXmodel *model, const char *name, int kind)
    {
        if (++c.reads < kFirstReads)
            return false;
        if (c.count < 0) {
            int n = 0;
            if (HVXgetintattr(model, count_attr(kind), &n) != 0 || n <= 0) {
                c.state = State::kRefused;
                return false;
            }
            c.count = n;
        }
        if (c.reads < uint32_t(c.count / 8))
            return false;
        const size_t n = size_t(c.count);
        // Reads run in the attribute hook, where no C++ exception may pass:
        // without the memory for a copy, each read asks the library.
        try {
            if (positions_.size() < n) {
                size_t from = positions_.size();
                positions_.resize(n);
                for (size_t i = from; i < n; ++i)
                    positions_[i] = int(i);
            }
            // A copy far larger than needed goes back to the system.
            if (c.values.capacity() > 2 * n)
                std::vector<double>().swap(c.values);
            c.values.resize(n);
        } catch (const std::bad_alloc &) {
            std::vector<double>().swap(c.values);
            c.state = State::kRefused;
            return false;
        }
        if (HVXgetdblattrlist(model, name, int(n), positions_.data(), c.values.data()) != 0) {
            std::vector<double>().swap(c.values);
            c.state = State::kRefused;
            return false;
        }
        c.state = State::kFilled;
        return true;
    }

    Copy copies_[kCopies];
    size_t last_ = 0;
    uint64_t tick_ = 0;
    std::vector<int> positions_;   // 0, 1, 2, ...: the list call's positions
};

ValueCopies g_copies;

// The description and library text of the name read last (held, so that
// its address names it); false when the engine has not met the name yet.
// Kept descriptions never change.
bool last_read_name(PyObject *attrname, AttrInfo &info, const char *&text)
{
    static PyObject *last_name = nullptr;
    static AttrInfo last_info;
    static const char *last_text = nullptr;
    if (attrname != last_name) {
        AttrInfo found;
        if (cached_info(attrname, found) <= 0)
            return false;
        // A kept name is an exact str the library took, so it has no NUL.
        const char *t = PyUnicode_AsUTF8(attrname);
        if (!t) {
            PyErr_Clear();
            return false;
        }
        Py_INCREF(attrname);
        Py_XDECREF(last_name);
        last_name = attrname;
        last_info = found;
        last_text = t;
    }
    info = last_info;
    text = last_text;
    return true;
}

}   // namespace

namespace {

// attr_get_element_plain once the name is known to be an attribute of the kind.
bool read_element(HVXmodel *model, PyObject *attrname, const AttrInfo &info, const char *name,
                  int kind, int index, PyObject *&out)
{
    if (!model || index < 0)
        return false;
    switch (info.datatype) {
    case kAttrDouble: {
        double v = 0.0;
        if (!g_copies.read(model, attrname, name, kind, index, v) &&
            HVXgetdblattrelement(model, name, index, &v) != 0)
            return false;
        out = attr_read_double(v);
        return true;
    }
    case kAttrInt: {
        int v = 0;
        if (HVXgetintattrelement(model, name, index, &v) != 0)
            return false;
        out = PyLong_FromLong(v);
        return true;
    }
    case kAttrChar: {
        char v = 0;
        if (HVXgetcharattrelement(model, name, index, &v) != 0)
            return false;
        out = PyUnicode_FromOrdinal(static_cast<unsigned char>(v));
        return true;
    }
    case kAttrString: {
        char *v = nullptr;
        if (HVXgetstrattrelement(model, name, index, &v) != 0)
            return false;
        out = bytes_to_string(v);
        return true;
    }
    default: return false;
    }
}

}   // namespace

bool attr_get_element_plain(HVXmodel *model, PyObject *attrname, int kind, int index,
                            PyObject *&out)
{
    AttrInfo info;
    const char *name = nullptr;
    if (!last_read_name(attrname, info, name) || info.objkind != kind)
        return false;
    return read_element(model, attrname, info, name, kind, index, out);
}

bool attr_get_plain(PyObject *obj, PyObject *attrname, int kind, PyObject *&out)
{
    // The name first: NumPy asks every element it converts for names that
    // are no attributes.
    AttrInfo info;
    const char *name = nullptr;
    if (!last_read_name(attrname, info, name) || info.objkind != kind)
        return false;
    HVXmodel *model = nullptr;
    {
        Ref cmodel = Ref::steal(PyObject_GenericGetAttr(obj, intern("_cmodel")));
        if (!cmodel || !unwrap(cmodel.get(), model) || !model) {
            PyErr_Clear();
            return false;
        }
    }
    const int raw = handle_index(obj, static_cast<HandleKind>(kind));
    if (raw < 0) {
        PyErr_Clear();
        return false;
    }
    return read_element(model, attrname, info, name, kind, raw, out);
}

int attr_set(PyObject *obj, PyObject *attrname, PyObject *newval)
{
    Access a;
    if (!a.open(obj, attrname))
        return -1;
    const Name &name = a.name;
    HVXmodel *model = a.model;
    const AttrInfo &info = a.info;
    const int whole = a.whole;

    int index = 0;
    if (!whole) {
        if (!a.index(obj, attrname, index))
            return -1;
        if (info.settable == 0)
            return attribute_error(attrname, " cannot be set");
    }

    // Every value check comes before the library is asked to write.
    int rc = 0;
    switch (info.datatype) {
    case kAttrChar: {
        if (whole) {
            attr_unknown_error(obj, attrname);
            return -1;
        }
        if (!PyUnicode_Check(newval))
            return attribute_error(attrname, " takes character value");
        if (PyUnicode_GET_LENGTH(newval) == 0) {
            PyErr_SetString(PyExc_IndexError, "string index out of range");
            return -1;
        }
        Py_UCS4 code = PyUnicode_READ_CHAR(newval, 0);
        if (code > 255)
            return attribute_error(attrname, " takes character value");
        rc = HVXsetcharattrelement(model, name.c_str(), index,
                                   static_cast<char>(static_cast<unsigned char>(code)));
        break;
    }
    case kAttrInt: {
        if (!PyLong_Check(newval))
            return attribute_error(attrname, " takes integer value");
        int v = 0;
        if (!to_int(newval, v))
            return -1;
        rc = a.call<HVXsetintattr, HVXsetintattrelement>(index, v);
        break;
    }
    case kAttrDouble: {
        if (!is_number(newval))
            return attribute_error(attrname, " takes double value");
        double v = 0.0;
        if (!attr_write_double(newval, v))
            return -1;
        rc = a.call<HVXsetdblattr, HVXsetdblattrelement>(index, v);
        break;
    }
    case kAttrString: {
        if (!PyUnicode_Check(newval))
            return attribute_error(attrname, " takes string value");
        Name text;
        if (!text.set(newval))
            return -1;
        rc = a.call<HVXsetstrattr, HVXsetstrattrelement>(index, text.c_str());
        break;
    }
    default: attr_unknown_error(obj, attrname); return -1;
    }
    if (rc != 0) {
        call_refused(obj, attrname, model, name.c_str());
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- lists

int attr_read_native(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                     void *values)
{
    Target t;
    if (!t.open(obj, attrname))
        return -1;
    const char *name = t.name.c_str();
    HVXmodel *model = t.model;
    const int n = static_cast<int>(ind.size());
    int *idx = positions_arg(ind);
    void *out = n ? values : nullptr;
    int rc = 0;
    switch (attrtype) {
    case kAttrChar: rc = HVXgetcharattrlist(model, name, n, idx, static_cast<char *>(out)); break;
    case kAttrInt: rc = HVXgetintattrlist(model, name, n, idx, static_cast<int *>(out)); break;
    case kAttrDouble: {
        if ((rc = HVXgetdblattrlist(model, name, n, idx, static_cast<double *>(out))))
            break;
        InfinityRule rule;
        if (!rule.load())
            return -1;
        double *v = static_cast<double *>(values);
        for (int i = 0; i < n; ++i)
            v[i] = rule.apply(v[i]);
        return 0;
    }
    default:
        PyErr_Format(PyExc_ValueError, "no native values for attribute data type %d", attrtype);
        return -1;
    }
    // A failed bulk read reports the library's code, unlike a single read.
    if (rc) {
        raise_error(rc, obj);
        return -1;
    }
    return 0;
}

PyObject *attr_get_list(PyObject *obj, PyObject *attrname, int attrtype,
                        const std::vector<int> &ind)
{
    const int n = static_cast<int>(ind.size());
    const size_t sz = ind.size();
    Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!result)
        return nullptr;
    // The values the library read, each through `convert` into the list.
    auto fill = [&](const auto &vals, auto convert) -> PyObject * {
        for (int i = 0; i < n; ++i) {
            PyObject *v = convert(vals[i]);
            if (!v)
                return nullptr;
            PyList_SET_ITEM(result.get(), i, v);
        }
        return result.release();
    };

    switch (attrtype) {
    case kAttrChar: {
        std::vector<char> vals(sz);
        if (attr_read_native(obj, attrname, attrtype, ind, vals.data()) < 0)
            return nullptr;
        return fill(vals,
                    [](char c) { return PyUnicode_FromOrdinal(static_cast<unsigned char>(c)); });
    }
    case kAttrInt: {
        std::vector<int> vals(sz);
        if (attr_read_native(obj, attrname, attrtype, ind, vals.data()) < 0)
            return nullptr;
        return fill(vals, PyLong_FromLong);
    }
    case kAttrDouble: {
        std::vector<double> vals(sz);
        if (attr_read_native(obj, attrname, attrtype, ind, vals.data()) < 0)
            return nullptr;
        return fill(vals, PyFloat_FromDouble);
    }
    case kAttrString: {
        Target t;
        if (!t.open(obj, attrname))
            return nullptr;
        std::vector<char *> vals(sz, nullptr);
        if (int rc = HVXgetstrattrlist(t.model, t.name.c_str(), n, positions_arg(ind),
                                       n ? vals.data() : nullptr))
            return raise_error(rc, obj);
        return fill(vals, bytes_to_string);
    }
    default:
        PyErr_Format(PyExc_ValueError, "unknown attribute data type %d", attrtype);
        return nullptr;
    }
}

PyObject *attr_get_list(PyObject *obj, PyObject *attrname, int attrtype, PyObject *inputlist)
{
    // The name is converted first, as on every engine path.
    Name name;
    if (!name.set(attrname))
        return nullptr;
    std::vector<int> ind;
    if (!positions_of(inputlist, ind))
        return nullptr;
    return attr_get_list(obj, attrname, attrtype, ind);
}

int attr_set_list(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                  PyObject *newval)
{
    Name name;
    if (!name.set(attrname))
        return -1;
    const int n = static_cast<int>(ind.size());
    const size_t sz = ind.size();

    // Values are converted completely before the library call: a value
    // that does not convert fails the call with nothing written.
    std::vector<char> chars;
    std::vector<int> ints;
    std::vector<double> dbls;
    std::vector<char *> strs;
    Ref texts;   // the bytes objects behind strs, alive until the call returns
    // Items 0..n-1 of newval, each through `convert` into out.
    auto take = [&](auto &out, auto convert) {
        out.resize(sz);
        for (int i = 0; i < n; ++i) {
            Ref item = Ref::steal(item_at(newval, i));
            if (!item || !convert(item.get(), out[i]))
                return false;
        }
        return true;
    };
    switch (attrtype) {
    case kAttrChar:
        if (!take(chars, to_char_code))
            return -1;
        break;
    case kAttrInt:
        if (!take(ints, to_c_int))
            return -1;
        break;
    case kAttrDouble: {
        InfinityWrite rule;
        auto to_dbl = [&rule](PyObject *item, double &out) {
            return write_double(item, rule, out);
        };
        if (!take(dbls, to_dbl))
            return -1;
        break;
    }
    case kAttrString: {
        // Every value is converted, those beyond the positions too.
        texts = Ref::steal(PyList_New(0));
        Ref it = Ref::steal(PyObject_GetIter(newval));
        if (!texts || !it)
            return -1;
        while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
            Ref b = Ref::steal(library_bytes(item.get()));
            if (!b)
                return -1;
            if (PyList_Append(texts.get(), b.get()) < 0)
                return -1;
        }
        if (PyErr_Occurred())
            return -1;
        if (PyList_GET_SIZE(texts.get()) < n) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        strs.resize(sz);
        for (int i = 0; i < n; ++i)
            strs[i] = PyBytes_AS_STRING(PyList_GET_ITEM(texts.get(), i));
        break;
    }
    default: PyErr_Format(PyExc_ValueError, "unknown attribute data type %d", attrtype); return -1;
    }

    switch (attrtype) {
    case kAttrChar: return attr_write_native(obj, attrname, attrtype, ind, chars.data());
    case kAttrInt: return attr_write_native(obj, attrname, attrtype, ind, ints.data());
    case kAttrDouble: return attr_write_native(obj, attrname, attrtype, ind, dbls.data());
    default: break;
    }
    HVXmodel *model = nullptr;
    if (!model_of(obj, model))
        return -1;
    int rc =
        HVXsetstrattrlist(model, name.c_str(), n, positions_arg(ind), n ? strs.data() : nullptr);
    return rc != 0 ? library_error_int(obj) : 0;
}

int attr_write_native(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                      const void *values)
{
    Target t;
    if (!t.open(obj, attrname))
        return -1;
    const char *name = t.name.c_str();
    HVXmodel *model = t.model;
    const int n = static_cast<int>(ind.size());
    int *idx = positions_arg(ind);
    // The library only reads the values; the C API lacks the const.
    void *in = n ? const_cast<void *>(values) : nullptr;
    int rc = 0;
    switch (attrtype) {
    case kAttrChar: rc = HVXsetcharattrlist(model, name, n, idx, static_cast<char *>(in)); break;
    case kAttrInt: rc = HVXsetintattrlist(model, name, n, idx, static_cast<int *>(in)); break;
    case kAttrDouble: {
        // Infinite values go to the library as its infinity.
        const double *v = static_cast<const double *>(values);
        int first_inf = 0;
        while (first_inf < n && !std::isinf(v[first_inf]))
            ++first_inf;
        if (first_inf == n) {
            rc = HVXsetdblattrlist(model, name, n, idx, static_cast<double *>(in));
            break;
        }
        InfinityWrite rule;
        std::vector<double> mapped(v, v + n);
        for (double &x : mapped)
            if (!rule.apply(x))
                return -1;
        rc = HVXsetdblattrlist(model, name, n, idx, mapped.data());
        break;
    }
    default:
        PyErr_Format(PyExc_ValueError, "no native values for attribute data type %d", attrtype);
        return -1;
    }
    return rc != 0 ? library_error_int(obj) : 0;
}

int attr_set_list(PyObject *obj, PyObject *attrname, int attrtype, PyObject *indlist,
                  PyObject *newval)
{
    Name name;
    if (!name.set(attrname))
        return -1;
    std::vector<int> ind;
    if (!positions_of(indlist, ind))
        return -1;
    return attr_set_list(obj, attrname, attrtype, ind, newval);
}

// ---------------------------------------------------------------- object forms

namespace {

int check_kinds(PyObject *const *objs, Py_ssize_t n, PyObject *attrname, int kind, bool strict)
{
    // Every object's kind is read first; the first that differs is then
    // refused through the single read, which words the refusal.
    PyObject *first = nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        int differs = kind_differs(objs[i], kind);
        if (differs < 0)
            return -1;
        if (differs && !first)
            first = objs[i];
    }
    if (!first)
        return 0;
    Ref v = Ref::steal(attr_get(first, attrname));
    if (!v)
        return -1;
    if (!strict)
        return 0;
    // A write must never reach objects of another kind, even when a read of
    // the odd object happens to succeed.
    attr_unknown_error(first, attrname);
    return -1;
}

int check_owned(PyObject *model, PyObject *const *objs, Py_ssize_t n)
{
    PyObject *owns_name = intern("_owns");
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref r = Ref::steal(PyObject_CallMethodOneArg(model, owns_name, objs[i]));
        if (!r)
            return -1;
        int t = PyObject_IsTrue(r.get());
        if (t < 0)
            return -1;
        if (!t)
            return not_in_model(objs[i]);
    }
    return 0;
}

}   // namespace

int attr_check_kinds(PyObject *const *objs, Py_ssize_t n, PyObject *attrname, int kind,
                     bool for_write)
{
    return check_kinds(objs, n, attrname, kind, for_write);
}

int attr_check_owned(PyObject *model, PyObject *const *objs, Py_ssize_t n)
{
    return check_owned(model, objs, n);
}

bool attr_object_indices(PyObject *const *objs, Py_ssize_t n, std::vector<int> &ind)
{
    ind.resize(static_cast<size_t>(n));
    PyObject *cindex = intern("__cindex__");
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref ci = Ref::steal(PyObject_CallMethodNoArgs(objs[i], cindex));
        if (!ci || !to_int(ci.get(), ind[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

PyObject *attr_get_objects(PyObject *model, PyObject *attrname, const AttrInfo &info,
                           PyObject *const *objs, Py_ssize_t n)
{
    if (check_kinds(objs, n, attrname, info.objkind, false) < 0 || check_owned(model, objs, n) < 0)
        return nullptr;
    std::vector<int> ind;
    if (!attr_object_indices(objs, n, ind))
        return nullptr;
    return attr_get_list(model, attrname, info.datatype, ind);
}

int attr_set_objects(PyObject *model, PyObject *attrname, const AttrInfo &info,
                     PyObject *const *objs, Py_ssize_t n, PyObject *newval)
{
    if (check_kinds(objs, n, attrname, info.objkind, true) < 0 || check_owned(model, objs, n) < 0)
        return -1;
    std::vector<int> ind;
    if (!attr_object_indices(objs, n, ind))
        return -1;
    return attr_set_list(model, attrname, info.datatype, ind, newval);
}

// ---------------------------------------------------------------- prefetch, names

int attr_prefetch(PyObject *obj, PyObject *attrname)
{
    Access a;
    if (!a.open(obj, attrname))
        return -1;
    // No index test: the request concerns the attribute of the whole model,
    // so a removed or unnumbered handle may still ask.
    if (!a.whole && !kind_matches(obj, attrname, a.info.objkind))
        return -1;
    return HVXprefetchattr(a.model, a.name.c_str()) != 0 ? library_error_int(obj) : 0;
}

PyObject *attr_names(PyObject *cmodel, PyObject *kind)
{
    HVXmodel *model = nullptr;
    if (!unwrap(cmodel, model))
        return nullptr;
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    long ckind = 0;
    bool exact = false;
    if (PyLong_CheckExact(kind)) {
        int overflow = 0;
        ckind = PyLong_AsLongAndOverflow(kind, &overflow);
        exact = !overflow && !(ckind == -1 && PyErr_Occurred());
        PyErr_Clear();
    }
    const int n = HVXgetnumattributes(model);
    for (int i = 0; i < n; ++i) {
        char *text = nullptr;
        HVXgetattrname(model, i, &text);
        if (!text)
            continue;
        // Copied before the next call on the model can replace the text.
        Ref name = Ref::steal(bytes_to_string(text));
        if (!name)
            return nullptr;
        const char *utf8 = PyUnicode_AsUTF8(name.get());
        if (!utf8)
            return nullptr;
        int objkind = -1;
        HVXgetattrinfo(model, utf8, nullptr, &objkind, nullptr);
        int match;
        if (exact) {
            match = objkind == ckind;
        } else {
            Ref k = Ref::steal(PyLong_FromLong(objkind));
            if (!k)
                return nullptr;
            match = PyObject_RichCompareBool(k.get(), kind, Py_EQ);
            if (match < 0)
                return nullptr;
        }
        if (match && PyList_Append(result.get(), name.get()) < 0)
            return nullptr;
    }
    return result.release();
}

PyObject *attr_names(PyObject *cmodel, int kind)
{
    Ref k = Ref::steal(PyLong_FromLong(kind));
    return k ? attr_names(cmodel, k.get()) : nullptr;
}

// ---------------------------------------------------------------- Python side

namespace {

bool attrtype_of(PyObject *o, int &out)
{
    if (!to_int(o, out))
        return false;
    if (out < kAttrChar || out > kAttrString) {
        PyErr_Format(PyExc_ValueError, "unknown attribute data type %d", out);
        return false;
    }
    return true;
}

PyObject *py_getattrinfo(PyObject *obj, PyObject *attrname) { return attr_getinfo(obj, attrname); }

PyObject *py_getattr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     const ArgSpec &spec)
{
    if (nargs == 2 && !kwnames)
        return attr_get(args[0], args[1]);
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return attr_get(v[0], v[1]);
}

PyObject *py_gettypedattrlist(PyObject *obj, PyObject *attrname, PyObject *attrtype_arg,
                              PyObject *inputlist)
{
    int attrtype = 0;
    if (!attrtype_of(attrtype_arg, attrtype))
        return nullptr;
    return attr_get_list(obj, attrname, attrtype, inputlist);
}

PyObject *py_setattr(PyObject *obj, PyObject *attrname, PyObject *newval)
{
    return attr_set(obj, attrname, newval) < 0 ? nullptr : none();
}

PyObject *py_settypedattrlist(PyObject *obj, PyObject *attrname, PyObject *attrtype_arg,
                              PyObject *indlist, PyObject *newval)
{
    int attrtype = 0;
    if (!attrtype_of(attrtype_arg, attrtype))
        return nullptr;
    return attr_set_list(obj, attrname, attrtype, indlist, newval) < 0 ? nullptr : none();
}

PyObject *py_prefetchattr(PyObject *obj, PyObject *attrname)
{
    return attr_prefetch(obj, attrname) < 0 ? nullptr : none();
}

PyObject *module_attrlist(PyObject *cmodel, PyObject *type) { return attr_names(cmodel, type); }

}   // namespace

int bind_attrlist(PyObject *module)
{
    return bind_function(module, {"_attrlist",
                                  Forward<module_attrlist>,
                                  {"cmodel", "type"},
                                  "Names of the attributes of one object kind."})
               ? 0
               : -1;
}

int unit_attr_engine(PyObject *module)
{
    if (bind_geterrormsg(module) < 0)
        return -1;
    const FunctionDef defs[] = {
        {"_getattrinfo",
         Forward<py_getattrinfo>,
         {"obj", "attrname"},
         "(data type, object kind, settable) of an attribute."},
        {"_getattr", py_getattr, {"obj", "attrname"}, "Value of one attribute of one object."},
        {"_gettypedattrlist",
         Forward<py_gettypedattrlist>,
         {"obj", "attrname", "attrtype", "inputlist"},
         "Values of one attribute at a list of object positions."},
        {"_setattr",
         Forward<py_setattr>,
         {"obj", "attrname", "newval"},
         "Write one attribute of one object."},
        {"_settypedattrlist",
         Forward<py_settypedattrlist>,
         {"obj", "attrname", "attrtype", "indlist", "newval"},
         "Write one attribute at a list of object positions."},
        {"_prefetchattr",
         Forward<py_prefetchattr>,
         {"obj", "attrname"},
         "Ask the library to prefetch an attribute."},
    };
    for (const FunctionDef &d : defs)
        if (!bind_function(module, d))
            return -1;
    return 0;
}

}   // namespace halvexpy
