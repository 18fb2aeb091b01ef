// tuplelist.cpp: a list of scalars or of tuples of one length, with wildcard
// selection, membership and neighbour queries answered from indexes built on
// demand.
//
// Invariants (instance attributes, mangled names):
//  _tuplelist__scalar    None (undecided), True (scalar list), False (tuples)
//  _tuplelist__tuplelen  None or the length of every tuple member
//  _tuplelist__index, _tuplelist__contents, _tuplelist__prev/next/prevc/nextc
//      caches derived from the members; every mutation drops them all
//      (clean), and the queries rebuild what they need.
#include "binding/forward.h"
#include "containers/containers.h"

#include <string>
#include <vector>

namespace halvexpy {

namespace {

PyObject *k_wild, *k_scalar, *k_tuplelen, *k_index, *k_contents, *k_prev, *k_next, *k_prevc,
    *k_nextc;
PyObject *g_tuplelist_type = nullptr;   // strong: the class made here
PyObject *g_default_data = nullptr;   // strong: the shared default of data

bool init_keys()
{
    k_wild = intern("_tuplelist__wild");
    k_scalar = intern("_tuplelist__scalar");
    k_tuplelen = intern("_tuplelist__tuplelen");
    k_index = intern("_tuplelist__index");
    k_contents = intern("_tuplelist__contents");
    k_prev = intern("_tuplelist__prev");
    k_next = intern("_tuplelist__next");
    k_prevc = intern("_tuplelist__prevc");
    k_nextc = intern("_tuplelist__nextc");
    return k_wild && k_scalar && k_tuplelen && k_index && k_contents && k_prev && k_next &&
           k_prevc && k_nextc;
}

inline PyObject *getattr_(PyObject *self, PyObject *key) { return PyObject_GetAttr(self, key); }

inline bool setattr_(PyObject *self, PyObject *key, PyObject *v)
{
    return PyObject_GenericSetAttr(self, key, v) == 0;
}

bool set_new_dict(PyObject *self, PyObject *key)
{
    Ref d = Ref::steal(PyDict_New());
    return d && setattr_(self, key, d);
}

inline bool is_tuple_member(PyObject *o) { return PyTuple_CheckExact(o); }

// Plain list methods called on the instance, bypassing the overrides.
PyObject *list_method(const char *name, PyObject *self, std::initializer_list<PyObject *> args)
{
    Ref meth = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyList_Type), name));
    if (!meth)
        return nullptr;
    std::vector<PyObject *> a{self};
    a.insert(a.end(), args.begin(), args.end());
    return PyObject_Vectorcall(meth, a.data(), a.size(), nullptr);
}

}   // namespace

// ---------------------------------------------------------------- core

bool reset_tuplelist_index(PyObject *self)
{
    // Every road that adds members passes here: a list left to itself by
    // the collector (see tuplelist_adopt) is watched again from now on.
    if (!PyObject_GC_IsTracked(self))
        PyObject_GC_Track(self);
    return set_new_dict(self, k_index) && setattr_(self, k_contents, Py_None) &&
           set_new_dict(self, k_prev) && set_new_dict(self, k_next) &&
           set_new_dict(self, k_prevc) && set_new_dict(self, k_nextc);
}

static bool scalardelcheck(PyObject *self)
{
    if (PyList_GET_SIZE(self) != 0)
        return true;
    return setattr_(self, k_scalar, Py_None) && setattr_(self, k_tuplelen, Py_None);
}

// Checks the batch `x` (a list) against the recorded kind and length;
// `plain`, when given, tells whether the collector tracks none of them.
static bool scalaraddcheck(PyObject *self, PyObject *x, bool *plain = nullptr)
{
    Py_ssize_t n = PyList_GET_SIZE(x);
    if (plain)
        *plain = true;
    Ref scalar = Ref::steal(getattr_(self, k_scalar));
    if (!scalar)
        return false;
    if (scalar.get() == Py_None) {
        if (n == 0)
            return true;
        PyObject *v = is_tuple_member(PyList_GET_ITEM(x, 0)) ? Py_False : Py_True;
        if (!setattr_(self, k_scalar, v))
            return false;
        scalar = Ref::borrow(v);
    }
    int is_scalar = PyObject_IsTrue(scalar);
    if (is_scalar < 0)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *m = PyList_GET_ITEM(x, i);
        if (plain && PyObject_IS_GC(m) && PyObject_GC_IsTracked(m))
            *plain = false;
        bool tup = is_tuple_member(m);
        if (tup == (is_scalar != 0)) {
            PyErr_SetString(PyExc_ValueError, "Cannot mix scalar and tuple values in a tuplelist");
            return false;
        }
    }
    if (is_scalar)
        return true;
    Ref len = Ref::steal(getattr_(self, k_tuplelen));
    if (!len)
        return false;
    if (len.get() == Py_None) {
        if (n == 0)
            return true;
        len = Ref::steal(PyLong_FromSsize_t(PyTuple_GET_SIZE(PyList_GET_ITEM(x, 0))));
        if (!len || !setattr_(self, k_tuplelen, len))
            return false;
    }
    Py_ssize_t want = PyLong_AsSsize_t(len);
    if (want == -1 && PyErr_Occurred())
        return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyTuple_GET_SIZE(PyList_GET_ITEM(x, i)) != want) {
            PyErr_SetString(PyExc_ValueError, "All tuples in a tuplelist must be the same length");
            return false;
        }
    return true;
}

static bool extend_checked(PyObject *self, PyObject *L)
{
    Ref batch = PyList_Check(L) ? Ref::borrow(L) : Ref::steal(PySequence_List(L));
    if (!batch)
        return false;
    if (!scalaraddcheck(self, batch) || !reset_tuplelist_index(self))
        return false;
    Py_ssize_t end = PyList_GET_SIZE(self);
    return PyList_SetSlice(self, end, end, batch) == 0;
}

// A new empty tuplelist with wildcard `wild`, its state as the constructor
// leaves it before members arrive.
static PyObject *blank_tuplelist(PyObject *wild)
{
    auto *type = reinterpret_cast<PyTypeObject *>(g_tuplelist_type);
    static PyObject *const empty = PyTuple_New(0);
    if (!empty)
        return nullptr;
    Ref tl = Ref::steal(type->tp_new(type, empty, nullptr));
    if (!tl || !setattr_(tl, k_wild, wild) || !setattr_(tl, k_scalar, Py_None) ||
        !setattr_(tl, k_tuplelen, Py_None))
        return nullptr;
    return tl.release();
}

PyObject *tuplelist_adopt(PyObject *members, PyObject *wild)
{
    Ref tl = Ref::steal(blank_tuplelist(wild));
    bool plain = false;
    if (!tl || !scalaraddcheck(tl, members, &plain) || !reset_tuplelist_index(tl))
        return nullptr;
    // The member array changes hands: no copy, no second reference each.
    auto *from = reinterpret_cast<PyListObject *>(members);
    auto *to = reinterpret_cast<PyListObject *>(tl.get());
    std::swap(from->ob_item, to->ob_item);
    std::swap(from->allocated, to->allocated);
    Py_ssize_t n = Py_SIZE(from);
    Py_SET_SIZE(from, Py_SIZE(to));
    Py_SET_SIZE(to, n);
    // Members the collector does not track (the key tuples of a family)
    // make no cycle through the list: a million of them need not be
    // scanned at every collection while the list is young.
    if (plain && n > 0)
        PyObject_GC_UnTrack(tl);
    return tl.release();
}

PyObject *tuplelist_new(PyObject *data, PyObject *wild)
{
    Ref tl = Ref::steal(PyObject_CallFunctionObjArgs(g_tuplelist_type, data ? data : g_default_data,
                                                     wild, nullptr));
    return tl.release();
}

// ---------------------------------------------------------------- selection

static PyObject *repl(PyObject *x, Py_ssize_t k, PyObject *v)
{
    Ref l = Ref::steal(PySequence_List(x));
    if (!l)
        return nullptr;
    if (PyList_SetItem(l, k, Py_NewRef(v)) < 0)
        return nullptr;
    return l.release();
}

// Member key of `member` for the non-wildcard positions (borrowed vector).
static PyObject *member_key(PyObject *member, const std::vector<Py_ssize_t> &pos)
{
    auto field = [&](Py_ssize_t p) -> PyObject * {
        if (PyTuple_CheckExact(member)) {
            if (p >= PyTuple_GET_SIZE(member)) {
                PyErr_SetString(PyExc_IndexError, "tuple index out of range");
                return nullptr;
            }
            return Py_NewRef(PyTuple_GET_ITEM(member, p));
        }
        return PySequence_GetItem(member, p);
    };
    if (pos.size() == 1)
        return field(pos[0]);
    Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pos.size())));
    if (!t)
        return nullptr;
    for (size_t i = 0; i < pos.size(); ++i) {
        PyObject *f = field(pos[i]);
        if (!f)
            return nullptr;
        PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), f);
    }
    return t.release();
}

// A new list holding only x.
static PyObject *list_of_one(PyObject *x)
{
    PyObject *one = PyList_New(1);
    if (one)
        PyList_SET_ITEM(one, 0, Py_NewRef(x));
    return one;
}

// Files member t under key k in an index (member key -> bucket): into its
// bucket with add(bucket, t), or into a new bucket make(t).  A null k with
// IndexError set (a member without that field) skips t.  False on error.
template <class Add, class Make>
static bool file_member(PyObject *index, const Ref &k, PyObject *t, Add add, Make make)
{
    if (!k) {
        if (!PyErr_ExceptionMatches(PyExc_IndexError))
            return false;
        PyErr_Clear();
        return true;
    }
    if (PyObject *bucket = PyDict_GetItemWithError(index, k))
        return add(bucket, t);
    if (PyErr_Occurred())
        return false;
    Ref b = Ref::steal(make(t));
    return b && PyDict_SetItem(index, k, b) == 0;
}

// A new bucket holding `first` alone, with the state the constructor gives
// a one-member list: the kind (and length) of `first`, fresh indexes.
static PyObject *new_bucket(PyObject *first)
{
    Ref b = Ref::steal(blank_tuplelist(intern("*")));
    if (!b)
        return nullptr;
    bool tup = is_tuple_member(first);
    Ref len = tup ? Ref::steal(PyLong_FromSsize_t(PyTuple_GET_SIZE(first))) : Ref::borrow(Py_None);
    if (!len || !setattr_(b, k_scalar, tup ? Py_False : Py_True) || !setattr_(b, k_tuplelen, len) ||
        !reset_tuplelist_index(b) || PyList_Append(b, first) < 0)
        return nullptr;
    return b.release();
}

// A new dict: member key -> tuplelist bucket of the members with that key,
// in member order.  key(member) gives the key as a Ref (an IndexError skips
// the member); add(bucket, member) puts a member into an existing bucket.
template <class Key, class Add> static PyObject *group_members(PyObject *self, Key key, Add add)
{
    Ref index = Ref::steal(PyDict_New());
    if (!index)
        return nullptr;
    Ref members = Ref::steal(PySequence_List(self));
    if (!members)
        return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
        PyObject *t = PyList_GET_ITEM(members.get(), i);
        if (!file_member(index, key(t), t, add, new_bucket))
            return nullptr;
    }
    return index.release();
}

// A new index: member key -> tuplelist bucket.  pos null means identity.
// One pass over the members, each held while its key is found (hashing a
// key may run code that changes the list; the walk then follows the list as
// it is).  Members a few places ahead, then their key fields, are fetched
// early, since hashing a field is what reads it first.
static PyObject *makeindex(PyObject *self, const std::vector<Py_ssize_t> *pos)
{
    // An index of many small keys is as many new buckets, none of them
    // garbage: the collector, woken by their number, would scan them (and
    // the older objects, once enough of them pile up) again and again while
    // they are made.  It is off for the pass, as it was on entry after.
    struct CollectorOff {
        int was_on = PyGC_Disable();
        ~CollectorOff()
        {
            if (was_on)
                PyGC_Enable();
        }
    } off;
    Ref index = Ref::steal(PyDict_New());
    if (!index)
        return nullptr;
    // A single position of exact tuples (every key list of a family) reads
    // the field in place, borrowed.
    const Py_ssize_t one = pos && pos->size() == 1 ? (*pos)[0] : -1;
    auto field = [one](PyObject *t) -> PyObject * {
        return PyTuple_CheckExact(t) && one >= 0 && one < PyTuple_GET_SIZE(t)
                   ? PyTuple_GET_ITEM(t, one)
                   : nullptr;
    };
    constexpr Py_ssize_t kAhead = 8;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self); ++i) {
        const Py_ssize_t n = PyList_GET_SIZE(self);
        if (i + 2 * kAhead < n)
            __builtin_prefetch(PyList_GET_ITEM(self, i + 2 * kAhead));
        if (i + kAhead < n)
            if (PyObject *f = field(PyList_GET_ITEM(self, i + kAhead)))
                __builtin_prefetch(f);
        Ref t = Ref::borrow(PyList_GET_ITEM(self, i));
        Ref k;
        if (!pos)
            k = Ref::borrow(t.get());
        else if (PyObject *f = field(t))
            k = Ref::borrow(f);
        else
            k = Ref::steal(member_key(t, *pos));
        // A bucket is a tuplelist of members of one kind: plain append.
        auto append = [](PyObject *bucket, PyObject *m) { return PyList_Append(bucket, m) == 0; };
        if (!file_member(index, k, t.get(), append, new_bucket))
            return nullptr;
    }
    return index.release();
}

PyObject *tuplelist_wildcard(PyObject *self) { return getattr_(self, k_wild); }
PyObject *tuplelist_indexes(PyObject *self) { return getattr_(self, k_index); }

PyObject *select_tuplelist(PyObject *self, PyObject *vals)
{
    Py_ssize_t nvals = PyTuple_GET_SIZE(vals);
    // 1. Alternatives: the first non-string argument that iterates.
    for (Py_ssize_t i = 0; i < nvals; ++i) {
        PyObject *a = PyTuple_GET_ITEM(vals, i);
        if (PyUnicode_Check(a))
            continue;
        // Plain values (numbers, most keys) cannot iterate: skip them without
        // raising and catching the TypeError that trying would cost.
        if (!Py_TYPE(a)->tp_iter && !PySequence_Check(a))
            continue;
        Ref it = Ref::steal(PyObject_GetIter(a));
        Ref r = it ? Ref::steal(tuplelist_new(nullptr, intern("*"))) : Ref();
        if (it && !r)
            return nullptr;
        bool ok = static_cast<bool>(it);
        while (ok) {
            Ref v = Ref::steal(PyIter_Next(it));
            if (!v) {
                ok = !PyErr_Occurred();
                break;
            }
            Ref pat_list = Ref::steal(repl(vals, i, v));
            Ref pat = pat_list ? Ref::steal(PyList_AsTuple(pat_list)) : Ref();
            Ref sub = pat ? Ref::steal(select_tuplelist(self, pat)) : Ref();
            if (!sub || !extend_checked(r, sub)) {
                ok = false;
                break;
            }
        }
        if (ok)
            return r.release();
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_IndexError)) {
            PyErr_Clear();
            continue;
        }
        return nullptr;
    }
    // 2. Positions of the non-wildcard arguments.
    Ref wild = Ref::steal(getattr_(self, k_wild));
    if (!wild)
        return nullptr;
    std::vector<Py_ssize_t> pos;
    for (Py_ssize_t i = 0; i < nvals; ++i) {
        PyObject *a = PyTuple_GET_ITEM(vals, i);
        int ne = (a == wild.get() && PyUnicode_CheckExact(a))
                     ? 0
                     : PyObject_RichCompareBool(a, wild, Py_NE);
        if (ne < 0)
            return nullptr;
        if (ne)
            pos.push_back(i);
    }
    // 3. Bounds.
    Ref scalar = Ref::steal(getattr_(self, k_scalar));
    if (!scalar)
        return nullptr;
    int is_scalar = PyObject_IsTrue(scalar);
    if (is_scalar < 0)
        return nullptr;
    if (is_scalar) {
        if (nvals > 1) {
            PyErr_SetString(PyExc_IndexError, "Too many indices for tuplelist with scalar keys");
            return nullptr;
        }
    } else if (PyList_GET_SIZE(self) > 0) {
        Py_ssize_t flen = PyObject_Length(PyList_GET_ITEM(self, 0));
        if (flen < 0)
            return nullptr;
        if (nvals > flen) {
            PyErr_Format(PyExc_IndexError, "Too many indices for tuplelist with %zd-tuple keys",
                         flen);
            return nullptr;
        }
    }
    // 4. The index for these positions.
    if (pos.empty())
        return Py_NewRef(self);
    Ref postuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pos.size())));
    if (!postuple)
        return nullptr;
    for (size_t i = 0; i < pos.size(); ++i) {
        PyObject *p = PyLong_FromSsize_t(pos[i]);
        if (!p)
            return nullptr;
        PyTuple_SET_ITEM(postuple.get(), static_cast<Py_ssize_t>(i), p);
    }
    Ref indexes = Ref::steal(getattr_(self, k_index));
    if (!indexes)
        return nullptr;
    Ref index = Ref::borrow(PyDict_GetItemWithError(indexes, postuple));
    if (!index) {
        if (PyErr_Occurred())
            return nullptr;
        index = Ref::steal(makeindex(self, is_scalar ? nullptr : &pos));
        if (!index || PyDict_SetItem(indexes, postuple, index) < 0)
            return nullptr;
    }
    // 5. Lookup.
    Ref key =
        is_scalar ? Ref::borrow(PyTuple_GET_ITEM(vals, 0)) : Ref::steal(member_key(vals, pos));
    if (!key) {
        if (PyErr_ExceptionMatches(PyExc_IndexError) || PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            return tuplelist_new(nullptr, intern("*"));
        }
        return nullptr;
    }
    PyObject *bucket = PyDict_GetItemWithError(index, key);
    if (bucket)
        return Py_NewRef(bucket);
    if (PyErr_Occurred())
        return nullptr;
    return tuplelist_new(nullptr, intern("*"));
}

// ---------------------------------------------------------------- methods

namespace {

PyObject *tuplelist_repl(PyObject *x, PyObject *position, PyObject *v)
{
    Py_ssize_t k = PyNumber_AsSsize_t(position, PyExc_IndexError);
    if (k == -1 && PyErr_Occurred())
        return nullptr;
    return repl(x, k, v);
}

PyObject *tuplelist_init(PyObject *self, PyObject *data, PyObject *wild)
{
    if (PyList_SetSlice(self, 0, PyList_GET_SIZE(self), nullptr) < 0)
        return nullptr;
    if (!setattr_(self, k_wild, wild))
        return nullptr;
    if (!setattr_(self, k_scalar, Py_None) || !setattr_(self, k_tuplelen, Py_None))
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethodOneArg(self, intern("extend"), data));
    if (!r)
        return nullptr;
    return none();
}

// Neighbour maps: kind 0 next, 1 prev, 2 nextc, 3 prevc.
PyObject *neighbour(PyObject *self, PyObject *val, int kind)
{
    PyObject *key = kind == 0 ? k_next : kind == 1 ? k_prev : kind == 2 ? k_nextc : k_prevc;
    Ref map = Ref::steal(getattr_(self, key));
    if (!map)
        return nullptr;
    if (!PyDict_Check(map.get()) || PyDict_GET_SIZE(map.get()) == 0) {
        Ref members = Ref::steal(PySequence_List(self));
        if (!members)
            return nullptr;
        Py_ssize_t n = PyList_GET_SIZE(members.get());
        Ref d = Ref::steal(PyDict_New());
        if (!d)
            return nullptr;
        Py_ssize_t pairs = 0;
        auto item = [&](Py_ssize_t i) { return PyList_GET_ITEM(members.get(), ((i % n) + n) % n); };
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *k = nullptr, *w = nullptr;
            switch (kind) {
            case 0:
                if (i == n - 1)
                    continue;
                k = item(i), w = item(i + 1);
                break;
            case 1:
                if (i == n - 1)
                    continue;
                k = item(i + 1), w = item(i);
                break;
            case 2: k = item(i), w = item(i + 1); break;
            default: k = item(i), w = item(i - 1); break;
            }
            ++pairs;
            if (PyDict_SetItem(d, k, w) < 0)
                return nullptr;
        }
        if (PyDict_GET_SIZE(d.get()) != pairs) {
            PyErr_SetString(PyExc_KeyError, "Duplicate values in tupledict");
            return nullptr;
        }
        if (!setattr_(self, key, d))
            return nullptr;
        map = std::move(d);
    }
    return Py_XNewRef(dict_item(map, val));
}

PyObject *tuplelist_prev(PyObject *self, PyObject *v) { return neighbour(self, v, 1); }
PyObject *tuplelist_prevc(PyObject *self, PyObject *v) { return neighbour(self, v, 3); }
PyObject *tuplelist_next(PyObject *self, PyObject *v) { return neighbour(self, v, 0); }
PyObject *tuplelist_nextc(PyObject *self, PyObject *v) { return neighbour(self, v, 2); }

PyObject *tuplelist_scalardelcheck(PyObject *self)
{
    return scalardelcheck(self) ? none() : nullptr;
}

PyObject *tuplelist_scalaraddcheck(PyObject *self, PyObject *x)
{
    Ref batch = PyList_Check(x) ? Ref::borrow(x) : Ref::steal(PySequence_List(x));
    if (!batch)
        return nullptr;
    return scalaraddcheck(self, batch) ? none() : nullptr;
}

PyObject *tuplelist_repr(PyObject *self)
{
    Ref members = Ref::steal(PySequence_List(self));
    if (!members)
        return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(members.get());
    Ref scalar = Ref::steal(getattr_(self, k_scalar));
    if (!scalar)
        return nullptr;
    if (n == 0 || scalar.get() != Py_False)
        return PyObject_Repr(members);
    Ref tlen = Ref::steal(getattr_(self, k_tuplelen));
    if (!tlen)
        return nullptr;
    // Column widths: longest str() of each field plus one.
    std::vector<std::vector<std::string>> cells(static_cast<size_t>(n));
    std::vector<size_t> width;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *t = PyList_GET_ITEM(members.get(), i);
        Py_ssize_t m = PyObject_Length(t);
        if (m < 0)
            return nullptr;
        for (Py_ssize_t j = 0; j < m; ++j) {
            Ref f = Ref::steal(PySequence_GetItem(t, j));
            Ref s = f ? Ref::steal(PyObject_Str(f)) : Ref();
            const char *u = s ? PyUnicode_AsUTF8(s) : nullptr;
            if (!u)
                return nullptr;
            cells[i].emplace_back(u);
            if (width.size() <= static_cast<size_t>(j))
                width.push_back(0);
            size_t len = static_cast<size_t>(PyUnicode_GET_LENGTH(s.get())) + 1;
            if (len > width[j])
                width[j] = len;
        }
    }
    Ref lenstr = Ref::steal(PyObject_Str(tlen));
    if (!lenstr)
        return nullptr;
    std::string out = "<halvex.tuplelist (" + std::to_string(n) + " tuples, " +
                      PyUnicode_AsUTF8(lenstr) + " values each):\n";
    for (Py_ssize_t i = 0; i < n; ++i) {
        out += " ( ";
        for (size_t j = 0; j < cells[i].size(); ++j) {
            if (j)
                out += ", ";
            out += cells[i][j];
            // Pad by characters, not bytes.
            Ref s = Ref::steal(PyUnicode_FromString(cells[i][j].c_str()));
            size_t chars =
                s ? static_cast<size_t>(PyUnicode_GET_LENGTH(s.get())) : cells[i][j].size();
            out.append(width[j] > chars ? width[j] - chars : 0, ' ');
        }
        out += ")\n";
    }
    out += ">";
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject *tuplelist_clean(PyObject *self) { return reset_tuplelist_index(self) ? none() : nullptr; }

// Copies and pickles rebuild the members through the constructor, which
// records their kind before the first one arrives; the instance attributes
// follow as state, without the indexes, which the copy builds for itself.
PyObject *tuplelist_reduce(PyObject *self)
{
    Ref members = Ref::steal(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
    Ref wild = members ? Ref::steal(getattr_(self, k_wild)) : Ref();
    Ref dict = wild ? Ref::steal(PyObject_GenericGetDict(self, nullptr)) : Ref();
    Ref state = dict ? Ref::steal(PyDict_Copy(dict)) : Ref();
    if (!state)
        return nullptr;
    for (PyObject *cache : {k_index, k_contents, k_prev, k_next, k_prevc, k_nextc})
        if (PyDict_DelItem(state, cache) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError))
                return nullptr;
            PyErr_Clear();
        }
    return Py_BuildValue("O(OO)O", Py_TYPE(self), members.get(), wild.get(), state.get());
}

PyObject *tuplelist_select(PyObject *self, PyObject *vals) { return select_tuplelist(self, vals); }

PyObject *tuplelist_contains(PyObject *self, PyObject *val)
{
    Ref contents = Ref::steal(getattr_(self, k_contents));
    if (!contents)
        return nullptr;
    if (!PyDict_Check(contents.get())) {
        Ref members = Ref::steal(PySequence_List(self));
        if (!members)
            return nullptr;
        Ref d = Ref::steal(PyDict_New());
        if (!d)
            return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i)
            if (PyDict_SetItem(d, PyList_GET_ITEM(members.get(), i), Py_True) < 0)
                return nullptr;
        if (!setattr_(self, k_contents, d))
            return nullptr;
        contents = std::move(d);
    }
    PyObject *r = PyDict_GetItemWithError(contents, val);
    if (r)
        return Py_NewRef(r);
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_FALSE;
}

PyObject *tuplelist_makeindex(PyObject *self, PyObject *keyfn)
{
    auto key = [keyfn](PyObject *t) { return Ref::steal(PyObject_CallOneArg(keyfn, t)); };
    // Added through the bucket's append method, with the checks it makes.
    auto add = [](PyObject *bucket, PyObject *t) {
        return static_cast<bool>(
            Ref::steal(PyObject_CallMethodOneArg(bucket, intern("append"), t)));
    };
    return group_members(self, key, add);
}

bool check_one(PyObject *self, PyObject *x)
{
    Ref one = Ref::steal(list_of_one(x));
    return one && scalaraddcheck(self, one);
}

PyObject *tuplelist_append(PyObject *self, PyObject *x)
{
    if (!check_one(self, x) || !reset_tuplelist_index(self) || PyList_Append(self, x) < 0)
        return nullptr;
    return none();
}

PyObject *tuplelist_extend(PyObject *self, PyObject *L)
{
    return extend_checked(self, L) ? none() : nullptr;
}

PyObject *tuplelist_insert(PyObject *self, PyObject *i, PyObject *x)
{
    if (!check_one(self, x) || !reset_tuplelist_index(self))
        return nullptr;
    return list_method("insert", self, {i, x});
}

PyObject *tuplelist_pop(PyObject *self, PyObject *i)
{
    Ref r = Ref::steal(list_method("pop", self, {i}));
    if (!r || !scalardelcheck(self) || !reset_tuplelist_index(self))
        return nullptr;
    return r.release();
}

PyObject *tuplelist_remove(PyObject *self, PyObject *x)
{
    Ref r = Ref::steal(list_method("remove", self, {x}));
    if (!r || !scalardelcheck(self) || !reset_tuplelist_index(self))
        return nullptr;
    return r.release();
}

PyObject *tuplelist_delitem(PyObject *self, PyObject *i)
{
    Ref r = Ref::steal(list_method("__delitem__", self, {i}));
    if (!r || !scalardelcheck(self) || !reset_tuplelist_index(self))
        return nullptr;
    return none();
}

PyObject *tuplelist_setitem(PyObject *self, PyObject *i, PyObject *x)
{
    // Item and slice assignment check the new members like the other
    // mutators and drop the indexes, so queries never see stale data.
    Ref batch;
    if (PySlice_Check(i)) {
        batch = PyList_Check(x) ? Ref::borrow(x) : Ref::steal(PySequence_List(x));
        if (!batch)
            return nullptr;
    } else {
        batch = Ref::steal(list_of_one(x));
        if (!batch)
            return nullptr;
    }
    // A replaced member is checked against the kind of the remaining ones:
    // a one-member list may change kind.  A refused assignment leaves the
    // kind as it was.
    Ref scalar, tuplelen;
    if (PyList_GET_SIZE(self) <= 1 && !PySlice_Check(i)) {
        scalar = Ref::steal(getattr_(self, k_scalar));
        tuplelen = scalar ? Ref::steal(getattr_(self, k_tuplelen)) : Ref();
        if (!tuplelen || !setattr_(self, k_scalar, Py_None) || !setattr_(self, k_tuplelen, Py_None))
            return nullptr;
    }
    PyObject *value = PySlice_Check(i) ? batch.get() : x;
    Ref r = scalaraddcheck(self, batch) ? Ref::steal(list_method("__setitem__", self, {i, value}))
                                        : Ref();
    if (!r) {
        if (scalar) {
            PyObject *failed = PyErr_GetRaisedException();
            bool restored = setattr_(self, k_scalar, scalar.get()) &&
                            setattr_(self, k_tuplelen, tuplelen.get());
            if (!restored) {
                Py_XDECREF(failed);
                return nullptr;
            }
            PyErr_SetRaisedException(failed);
        }
        return nullptr;
    }
    if (!scalardelcheck(self) || !reset_tuplelist_index(self))
        return nullptr;
    return none();
}

PyObject *TL_plain_then_clean(const char *name, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames)
{
    // Order-only or emptying mutations: the list's own, then drop the
    // indexes (and forget the kind when the list became empty).
    Ref meth = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyList_Type), name));
    if (!meth)
        return nullptr;
    Ref r = Ref::steal(PyObject_Vectorcall(meth, args, static_cast<size_t>(nargs), kwnames));
    if (!r || !scalardelcheck(args[0]) || !reset_tuplelist_index(args[0]))
        return nullptr;
    return r.release();
}

PyObject *tuplelist_clear(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return TL_plain_then_clean("clear", args, nargs, kwnames);
}

PyObject *tuplelist_sort(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &)
{
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "tuplelist.sort() needs an instance");
        return nullptr;
    }
    return TL_plain_then_clean("sort", args, nargs, kwnames);
}

PyObject *tuplelist_reverse(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return TL_plain_then_clean("reverse", args, nargs, kwnames);
}

PyObject *tuplelist_imul(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return TL_plain_then_clean("__imul__", args, nargs, kwnames);
}

PyObject *tuplelist_delslice(PyObject *self, PyObject *i, PyObject *j)
{
    Ref meth = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyList_Type), "__delslice__"));
    if (!meth)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallFunctionObjArgs(meth, self, i, j, nullptr));
    if (!r || !scalardelcheck(self) || !reset_tuplelist_index(self))
        return nullptr;
    return none();
}

PyObject *tuplelist_add(PyObject *self, PyObject *other)
{
    Ref members = Ref::steal(PySequence_List(self));
    if (!members)
        return nullptr;
    Ref added = Ref::steal(PySequence_List(other));
    if (!added)
        return nullptr;
    Py_ssize_t end = PyList_GET_SIZE(members.get());
    if (PyList_SetSlice(members, end, end, added) < 0)
        return nullptr;
    Ref wild = Ref::steal(getattr_(self, k_wild));
    if (!wild)
        return nullptr;
    return tuplelist_new(members, wild);
}

PyObject *tuplelist_iadd(PyObject *self, PyObject *other)
{
    Ref r = Ref::steal(PyObject_CallMethodOneArg(self, intern("extend"), other));
    if (!r)
        return nullptr;
    return Py_NewRef(self);
}

PyObject *tuplelist_getslice(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             const ArgSpec &spec)
{
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0];
    Ref meth = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyList_Type), "__getslice__"));
    if (!meth)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallFunctionObjArgs(meth, self, v[1], v[2], nullptr));
    if (!r)
        return nullptr;
    Ref wild = Ref::steal(getattr_(self, k_wild));
    if (!wild)
        return nullptr;
    return tuplelist_new(r, wild);
}

PyObject *module_isstr(PyObject *x) { return boolean(PyUnicode_Check(x)); }

const char *const kDoc =
    "A list subclass for lists of tuples, with efficient selection of sub-lists by\n"
    "matching values in chosen fields.\n\n"
    "  l = tuplelist([(1, 2), (1, 3), (2, 4)])\n"
    "  l.select(1, '*')      # [(1, 2), (1, 3)]\n"
    "  l.select('*', [3, 4]) # [(1, 3), (2, 4)]\n\n"
    "Store tuples of scalar values (int, float, str, ...) only; other members, such\n"
    "as tuples of tuples, may give unpredictable selection results.";

}   // namespace

int unit_tuplelist(PyObject *module)
{
    if (!init_keys())
        return -1;
    Ref op = Ref::steal(PyImport_ImportModule("operator"));
    if (!op || PyObject_SetAttrString(module, "operator", op) < 0)
        return -1;
    if (!bind_function(module, {"_isstr", Forward<module_isstr>, {"x"}}))
        return -1;
    ClassBuilder b("tuplelist", kDoc);
    b.staticmethod({"_tuplelist__repl", Forward<tuplelist_repl>, {"x", "k", "v"}});
    b.method({"__init__", Forward<tuplelist_init>, {"self", "data=[]", "wild='*'"}});
    b.method({"prev", Forward<tuplelist_prev>, {"self", "v"}, "prev(v): the member before v"});
    b.method({"prevc",
              Forward<tuplelist_prevc>,
              {"self", "v"},
              "prevc(v): the member before v, cyclically"});
    b.method({"next", Forward<tuplelist_next>, {"self", "v"}, "next(v): the member after v"});
    b.method({"nextc",
              Forward<tuplelist_nextc>,
              {"self", "v"},
              "nextc(v): the member after v, cyclically"});
    b.method({"_tuplelist__scalardelcheck", Forward<tuplelist_scalardelcheck>, {"self"}});
    b.method({"_tuplelist__scalaraddcheck", Forward<tuplelist_scalaraddcheck>, {"self", "x"}});
    b.method({"__repr__", Forward<tuplelist_repr>, {"self"}});
    b.method({"clean", Forward<tuplelist_clean>, {"self"}});
    b.method({"select",
              Forward<tuplelist_select>,
              {"self", "*vals"},
              "select(value1, value2, ...)\n\n"
              "Return the sub-list of members that match the values in their fields.\n"
              "'*' accepts any value in its field; any argument may be a list, which\n"
              "matches if any of its items match.\n\n"
              "  m = l.select('*', 1, '*', 'a')"});
    b.method({"__contains__",
              Forward<tuplelist_contains>,
              {"self", "val"},
              "Membership test from a hash table, fast inside loops:\n\n"
              "  if (1,2,3) in l: ..."});
    b.method({"_tuplelist__makeindex", Forward<tuplelist_makeindex>, {"self", "getkey"}});
    b.method({"append", Forward<tuplelist_append>, {"self", "x"}});
    b.method({"extend", Forward<tuplelist_extend>, {"self", "L"}});
    b.method({"insert", Forward<tuplelist_insert>, {"self", "i", "x"}});
    b.method({"pop", Forward<tuplelist_pop>, {"self", "i=-1"}});
    b.method({"remove", Forward<tuplelist_remove>, {"self", "x"}});
    b.method({"__delitem__", Forward<tuplelist_delitem>, {"self", "i"}});
    b.method({"__delslice__", Forward<tuplelist_delslice>, {"self", "i", "j"}});
    b.method({"__add__", Forward<tuplelist_add>, {"self", "other"}});
    b.method({"__iadd__", Forward<tuplelist_iadd>, {"self", "other"}});
    b.method({"__getslice__", tuplelist_getslice, {"self", "b", "c"}});
    // Mutations that would otherwise bypass the checks and leave stale
    // indexes behind.
    b.method({"__setitem__", Forward<tuplelist_setitem>, {"self", "i", "x"}});
    b.method({"clear", tuplelist_clear, {"self"}});
    b.method({"sort", tuplelist_sort, {"self", "*", "key=None", "reverse=False"}});
    b.method({"reverse", tuplelist_reverse, {"self"}});
    b.method({"__imul__", tuplelist_imul, {"self", "n"}});
    b.method({"__reduce__", Forward<tuplelist_reduce>, {"self"}});
    Ref cls = Ref::steal(b.finish({reinterpret_cast<PyObject *>(&PyList_Type)}, module));
    if (!cls)
        return -1;
    g_tuplelist_type = Py_NewRef(cls.get());
    g_default_data = PyList_New(0);
    return g_default_data ? 0 : -1;
}

}   // namespace halvexpy
