// tupledict.cpp: a dict keyed by tuples (or scalars) with a key order of its
// own and wildcard queries through a cached tuplelist of its keys.
//
// Instance state: `wild` (the wildcard the key list is built with),
// `_tupledict__pos` (key -> position; never shrinks except through setord;
// None while the positions are the dict's own insertion order, as for a
// family just built, so that a million keys need no second map) and
// `_tupledict__keys` (the cached key list or None).  Every mutation drops
// the cached key list once the dict's own operation succeeded.
#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/forward.h"
#include "binding/iterable.h"
#include "containers/containers.h"
#include "containers/generator.h"
#include "cpython/cpython.h"
#include "expr/expr_api.h"
#include "objects/objects.h"

namespace halvexpy {

namespace {

PyObject *k_pos, *k_keys, *k_wildattr;
PyObject *g_tupledict_type = nullptr;   // strong

PyObject *dict_method(const char *name)
{
    return PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyDict_Type), name);
}

// Calls dict's own method `name` with the vectorcall arguments unchanged.
PyObject *call_dict(const char *name, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    Ref meth = Ref::steal(dict_method(name));
    if (!meth)
        return nullptr;
    return PyObject_Vectorcall(meth, args, static_cast<size_t>(nargs), kwnames);
}

bool legacy_switch(int &on)
{
    PyObject *cls = module_global("tupledict");
    if (!cls)
        return false;
    Ref v = Ref::steal(PyObject_GetAttrString(cls, "_legacy_tupledict_behavior"));
    if (!v)
        return false;
    on = PyObject_IsTrue(v);
    return on >= 0;
}

bool legacy_warn()
{
    return PyErr_WarnEx(PyExc_DeprecationWarning,
                        "Python2 legacy behaviour for tupledict is deprecated.", 1) == 0;
}

}   // namespace

bool reset_tupledict_index(PyObject *self)
{
    return PyObject_GenericSetAttr(self, k_keys, Py_None) == 0;
}

bool set_tupledict_order(PyObject *self, PyObject *ord)
{
    Py_ssize_t n = PyObject_Length(ord);
    if (n < 0)
        return false;
    Ref pos = Ref::steal(PyDict_New());
    if (!pos)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref idx = Ref::steal(PyLong_FromSsize_t(i));
        Ref key = idx ? Ref::steal(PyObject_GetItem(ord, idx)) : Ref();
        if (!key || PyDict_SetItem(pos, key, idx) < 0)
            return false;
    }
    return PyObject_GenericSetAttr(self, k_pos, pos) == 0;
}

// Turns a position map left as None (the insertion order) into the map it
// stands for, before anything that may reorder or remove entries.
static bool own_positions(PyObject *self)
{
    Ref pos = Ref::steal(PyObject_GetAttr(self, k_pos));
    if (!pos)
        return false;
    if (pos.get() != Py_None)
        return true;
    pos = Ref::steal(PyDict_New());
    if (!pos)
        return false;
    Py_ssize_t i = 0, n = 0;
    PyObject *key, *value;
    while (PyDict_Next(self, &i, &key, &value)) {
        Ref idx = Ref::steal(PyLong_FromSsize_t(n++));
        if (!idx || PyDict_SetItem(pos, key, idx) < 0)
            return false;
    }
    return PyObject_GenericSetAttr(self, k_pos, pos) == 0;
}

bool set_insertion_order(PyObject *self)
{
    return PyObject_GenericSetAttr(self, k_pos, Py_None) == 0;
}

PyObject *tupledict_new() { return PyObject_CallNoArgs(g_tupledict_type); }

PyObject *dict_item(PyObject *dict, PyObject *key)
{
    PyObject *val = PyDict_GetItemWithError(dict, key);
    if (!val && !PyErr_Occurred())
        PyErr_SetObject(PyExc_KeyError, Ref::steal(PyTuple_Pack(1, key)).get());
    return val;
}

// The key list: built from the dict's keys in insertion order, stably sorted
// by position (keys without one sort at len(pos) + 1).  New reference.
static PyObject *keys_internal(PyObject *self)
{
    Ref cached = Ref::steal(PyObject_GetAttr(self, k_keys));
    if (!cached)
        return nullptr;
    int truth = PyObject_IsTrue(cached);
    if (truth < 0)
        return nullptr;
    if (truth)
        return cached.release();
    Ref wild = Ref::steal(PyObject_GetAttr(self, k_wildattr));
    if (!wild)
        return nullptr;
    Ref keys = Ref::steal(PyDict_Keys(self));
    if (!keys)
        return nullptr;
    Ref tl = Ref::steal(tuplelist_adopt(keys, wild));
    if (!tl || PyObject_GenericSetAttr(self, k_keys, tl) < 0)
        return nullptr;
    Ref pos = Ref::steal(PyObject_GetAttr(self, k_pos));
    if (!pos)
        return nullptr;
    if (pos.get() == Py_None)
        return tl.release();
    Py_ssize_t n = PyList_GET_SIZE(tl.get());
    Py_ssize_t missing = PyObject_Length(pos) + 1;
    if (missing < 1)
        return nullptr;
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> order(static_cast<size_t>(n));
    bool sorted = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *k = PyList_GET_ITEM(tl.get(), i);
        Ref p = Ref::borrow(PyDict_Check(pos.get()) ? PyDict_GetItemWithError(pos, k) : nullptr);
        if (!p && !PyDict_Check(pos.get())) {
            p = Ref::steal(PyObject_GetItem(pos, k));
            if (!p) {
                if (!PyErr_ExceptionMatches(PyExc_KeyError))
                    return nullptr;
                PyErr_Clear();
            }
        }
        if (!p && PyErr_Occurred())
            return nullptr;
        Py_ssize_t sp = missing;
        if (p) {
            sp = PyLong_AsSsize_t(p);
            if (sp == -1 && PyErr_Occurred())
                return nullptr;
        }
        order[i] = {sp, i};
        if (i > 0 && order[i - 1].first > sp)
            sorted = false;
    }
    if (!sorted) {
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        Ref items = Ref::steal(PyList_GetSlice(tl, 0, n));
        if (!items)
            return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *k = PyList_GET_ITEM(items.get(), order[i].second);
            Py_INCREF(k);
            PyList_SetItem(tl, i, k);
        }
    }
    return tl.release();
}

namespace {

// ---------------------------------------------------------------- value table
//
// A sum over a bucket of a million-key family spends its time looking keys
// up: hashing each key tuple (its hash is not kept), then probing the dict,
// every step a cache miss.  The keys a query yields are the dict's own key
// objects (the key list is made of them), so a table from key identity to
// value, built in one pass over the entries, answers the same lookups from
// one probe into a flat array.  It is valid while the dict is unchanged: a
// dict watcher hears of every change, through any road (dict's own methods
// called directly included), and a changed dict is read the usual way.  The
// table is built at most once per key list, when a query first needs it, so
// a dict that keeps changing never pays for tables it cannot use.
//
// Tables live beside their tupledicts, dropped by a weak reference's
// callback when the tupledict goes.

constexpr Py_ssize_t kTableFrom = 64;   // entries

// An allocator whose resize leaves new elements of trivial types
// unwritten: the index arrays below are filled right after, and zeroing
// tens of megabytes first costs as much as the filling.
template <class T> struct Unwritten : std::allocator<T> {
    template <class U> struct rebind {
        using other = Unwritten<U>;
    };
    Unwritten() = default;
    template <class U> Unwritten(const Unwritten<U> &) noexcept {}
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using FillVector = std::vector<T, Unwritten<T>>;

// The dict watcher of the tables: -1 before it is first needed, -2 when the
// interpreter had none left (no tables then).
int g_watcher = -1;
// The dict whose last change was counted, while its table stays stale: the
// changes after the first one need not look its table up.
const void *g_last_changed = nullptr;

// Watches `dict` for the tables; false when it cannot be watched.
bool watch_dict(PyObject *dict);

// The values of a table's dict grouped as its key list's select groups the
// keys for one set of pattern positions: the keys of bucket b, in key list
// order, are keys[starts[b] .. starts[b + 1]) and their values the same run
// of `values`.  A sum or select over a bucket then reads its values from one
// run of an array instead of looking each key up.  It answers for the key
// list it was made from while that list's indexes are the ones it had then
// (its own mutators replace them), and, like the table, while the dict is
// unchanged.  Once the key list's own select has made its buckets for these
// positions (lists anyone may hold and change), a run answers only while
// it holds the very keys of its bucket.
struct ValueIndex {
    std::vector<Py_ssize_t> pos;   // the pattern positions
    Ref keylist, marks;   // the key list, and its selection indexes then
    Py_ssize_t length = 0;   // of the key list then
    bool usable = false;   // false: the keys allow none (the usual path answers)
    Ref buckets;   // field (a tuple of fields for several positions) -> bucket number
    std::vector<Py_ssize_t> starts;
    FillVector<PyObject *> keys, values;   // borrowed from the dict
    // The positions of `values` as their family's note gave them (empty
    // when not all were known), valid while no handle entry was written.
    FillVector<int> cols;
    Ref col_capsule;
    uint64_t col_writes = 0;

    bool answers_for(PyObject *kl, PyObject *indexes) const
    {
        return keylist.get() == kl && marks.get() == indexes && length == PyList_GET_SIZE(kl);
    }
};

struct ValueTable {
    uint64_t changes = 0;   // changes of the dict heard of while watched
    uint64_t built_at = 0;   // `changes` when the slots were filled
    // Weak reference to the key list it was built for: a new key list at
    // the address of a freed one is still a new one.
    Ref keylist;
    Ref watch;   // weak reference to the tupledict
    std::vector<std::pair<PyObject *, PyObject *>> slots;   // borrowed; empty key: free
    std::vector<std::unique_ptr<ValueIndex>> indexes;   // valid with the slots
    int shift = 64;
    bool valid = false;
    bool filled = false;   // the slots are made only when a lookup needs them

    void drop()
    {
        valid = filled = false;
        slots = {};
        indexes.clear();
    }

    // The slots (once filled) and the indexes answer for the dict as it is now.
    bool fresh() const { return valid && changes == built_at; }
    size_t slot_of(PyObject *key) const
    {
        auto h = reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ull;
        return shift >= 64 ? 0 : static_cast<size_t>(h >> shift);
    }
    const std::pair<PyObject *, PyObject *> *slot_ptr(PyObject *key) const
    {
        return slots.data() + slot_of(key);
    }
    // The value of the dict's own key object `key`, or null when the table
    // does not hold it.
    PyObject *find(PyObject *key) const
    {
        if (!filled)
            return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = slot_of(key);; i = (i + 1) & mask) {
            const auto &s = slots[i];
            if (s.first == key)
                return s.second;
            if (!s.first)
                return nullptr;
        }
    }
    // Watches the dict and counts its changes from now on.
    bool build(PyObject *dict)
    {
        drop();
        if (!watch_dict(dict))
            return false;
        built_at = changes;
        if (g_last_changed == dict)
            g_last_changed = nullptr;
        valid = true;
        return true;
    }
    // The slots for the dict, fresh.
    void fill(PyObject *dict)
    {
        Py_ssize_t n = PyDict_GET_SIZE(dict);
        size_t cap = std::bit_ceil(static_cast<size_t>(n) * 2 + 2);
        slots.assign(cap, {nullptr, nullptr});
        shift = 64 - std::countr_zero(cap);
        const size_t mask = cap - 1;
        // Entries are placed a block behind the walk, their slots fetched
        // for writing as they are read.
        constexpr int kBlock = 16;
        std::pair<PyObject *, PyObject *> pending[kBlock];
        int count = 0;
        auto place = [&](int upto) {
            for (int k = 0; k < upto; ++k) {
                size_t i = slot_of(pending[k].first);
                while (slots[i].first)
                    i = (i + 1) & mask;
                slots[i] = pending[k];
            }
        };
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            __builtin_prefetch(slot_ptr(key), 1);
            pending[count++] = {key, value};
            if (count == kBlock) {
                place(count);
                count = 0;
            }
        }
        place(count);
        filled = true;
    }
};

// Never destroyed: tables still held at exit would release references
// after the interpreter is gone.
auto &g_tables = *new std::unordered_map<const void *, std::unique_ptr<ValueTable>>();

bool drop_grid(const void *dict);

int table_heard(PyDict_WatchEvent event, PyObject *dict, PyObject *, PyObject *)
{
    if (drop_grid(dict) && event != PyDict_EVENT_DEALLOCATED && !g_tables.count(dict)) {
        // Nothing else listens to this dict: its later changes cost nothing.
        if (PyDict_Unwatch(g_watcher, dict) < 0)
            PyErr_Clear();
        return 0;
    }
    if (dict == g_last_changed)
        return 0;
    auto found = g_tables.find(dict);
    if (found != g_tables.end()) {
        ++found->second->changes;
        g_last_changed = dict;
    }
    return 0;
}

bool watch_dict(PyObject *dict)
{
    if (g_watcher == -1) {
        g_watcher = PyDict_AddWatcher(table_heard);
        if (g_watcher < 0) {
            PyErr_Clear();
            g_watcher = -2;
        }
    }
    if (g_watcher < 0 || PyDict_Watch(g_watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

void unwatch_dict(PyObject *dict)
{
    // A grid is valid only while its dict is heard.
    drop_grid(dict);
    if (g_watcher >= 0 && PyDict_Unwatch(g_watcher, dict) < 0)
        PyErr_Clear();
}

// ---------------------------------------------------------------- family grids
//
// x[i, j] on a family of many keys hashes the key tuple and probes the dict,
// a cache miss or more per item.  A family that addVars made over index
// sets of consecutive ints (an int n, a range of step 1, a list or tuple of
// consecutive ints) holds exactly the product of those sets, in product
// order: the value of a key of exact ints within the sets sits at a position
// computed from the ints, in the order addVars made the values.  The grid
// keeps those values (borrowed: the dict holds them, and no reference of
// the grid's hides a cycle from the collector) while the dict is
// unchanged; the dict watcher drops it at the first change of any kind,
// the dict's release included, and so does unwatching the dict.  A key of
// any other form, or outside the sets, is looked up in the dict as before;
// a key the grid answers is one the dict holds with that very value.

constexpr int kGridDims = 4;

struct FamilyGrid {
    int dims = 0;
    long long start[kGridDims] = {}, extent[kGridDims] = {};
    std::vector<PyObject *> values;   // borrowed, in product order
};

// Never destroyed, like the tables.
auto &g_grids = *new std::unordered_map<const void *, std::unique_ptr<FamilyGrid>>();

// The last dicts asked for, with their grid or null: a lookup of a dict
// that has none (most) costs one compare.  Forgotten whenever a grid is
// made or dropped.
struct GridSlot {
    const void *dict = nullptr;
    const FamilyGrid *grid = nullptr;
};
GridSlot g_grid_slots[8];

void forget_grid_slots()
{
    for (GridSlot &slot : g_grid_slots)
        slot = {};
}

// Drops the grid of `dict`; whether it had one.
bool drop_grid(const void *dict)
{
    if (g_grids.empty())
        return false;
    auto found = g_grids.find(dict);
    if (found == g_grids.end())
        return false;
    g_grids.erase(found);
    forget_grid_slots();
    return true;
}

const FamilyGrid *grid_of(PyObject *dict)
{
    if (g_grids.empty())
        return nullptr;
    GridSlot &slot = g_grid_slots[(reinterpret_cast<std::uintptr_t>(dict) >> 6) & 7];
    if (slot.dict == dict)
        return slot.grid;
    auto found = g_grids.find(dict);
    slot = {dict, found == g_grids.end() ? nullptr : found->second.get()};
    return slot.grid;
}

// The value of `key` in the family `dict` from its grid (borrowed), or null
// (no exception) when the grid cannot answer.
PyObject *grid_value(PyObject *dict, PyObject *key)
{
    const FamilyGrid *grid = grid_of(dict);
    if (!grid)
        return nullptr;
    size_t pos = 0;
    auto coord = [&](PyObject *o, int d) {
        if (!PyLong_CheckExact(o))
            return false;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow || __builtin_sub_overflow(v, grid->start[d], &v) || v < 0 ||
            v >= grid->extent[d])
            return false;
        pos = pos * static_cast<size_t>(grid->extent[d]) + static_cast<size_t>(v);
        return true;
    };
    if (grid->dims == 1) {
        if (!coord(key, 0))
            return nullptr;
    } else {
        if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != grid->dims)
            return nullptr;
        for (int d = 0; d < grid->dims; ++d)
            if (!coord(PyTuple_GET_ITEM(key, d), d))
                return nullptr;
    }
    return grid->values[pos];
}

// The first int and the count of an index set of consecutive exact ints as
// expand_keys reads it; false (no exception) for any other set.
bool consecutive_ints(PyObject *set, long long &start, long long &extent)
{
    int overflow = 0;
    if (PyLong_CheckExact(set)) {
        start = 0;
        extent = PyLong_AsLongLongAndOverflow(set, &overflow);
        return !overflow && extent > 0;
    }
    if (PyRange_Check(set)) {
        Ref first = Ref::steal(PyObject_GetAttr(set, intern("start")));
        Ref stop = first ? Ref::steal(PyObject_GetAttr(set, intern("stop"))) : Ref();
        Ref step = stop ? Ref::steal(PyObject_GetAttr(set, intern("step"))) : Ref();
        if (!step) {
            PyErr_Clear();
            return false;
        }
        long long b = PyLong_AsLongLongAndOverflow(first, &overflow);
        if (overflow)
            return false;
        long long e = PyLong_AsLongLongAndOverflow(stop, &overflow);
        if (overflow || PyLong_AsLongLongAndOverflow(step, &overflow) != 1 || overflow)
            return false;
        start = b;
        return !__builtin_sub_overflow(e, b, &extent) && extent > 0;
    }
    if (!PyList_CheckExact(set) && !PyTuple_CheckExact(set))
        return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(set);
    PyObject *const *items = PySequence_Fast_ITEMS(set);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyLong_CheckExact(items[i]))
            return false;
        long long v = PyLong_AsLongLongAndOverflow(items[i], &overflow);
        if (overflow)
            return false;
        long long back = 0;
        if (i == 0)
            start = v;
        else if (__builtin_sub_overflow(v, static_cast<long long>(i), &back) || back != start)
            return false;
    }
    extent = n;
    return n > 0;
}

PyObject *drop_table(PyObject *owner, PyObject *)
{
    // Moved out first: dropping it releases the weak reference that is
    // calling here, which nothing touches after this returns.
    const void *dict = PyLong_AsVoidPtr(owner);
    if (g_last_changed == dict)
        g_last_changed = nullptr;
    auto found = g_tables.find(dict);
    if (found != g_tables.end()) {
        std::unique_ptr<ValueTable> gone = std::move(found->second);
        g_tables.erase(found);
    }
    return none();
}

PyMethodDef kDropTableDef = {"_drop_value_table", Guard<drop_table>, METH_O, nullptr};

// The value table of `self` for its current key list `keylist`, built when
// this key list has none yet, its slots filled with `slots`; null (no
// error) when the table is stale or cannot be made.
ValueTable *value_table(PyObject *self, PyObject *keylist, bool slots = true)
{
    if (!kSpeedCaches)
        return nullptr;
    auto found = g_tables.find(self);
    ValueTable *t = found == g_tables.end() ? nullptr : found->second.get();
    if (t && t->fresh()) {
        if (slots && !t->filled) {
            try {
                t->fill(self);
            } catch (const std::bad_alloc &) {
                t->drop();
                return nullptr;
            }
        }
        return t;
    }
    if (t && t->keylist && cpython::weakref_target_is(t->keylist, keylist)) {
        // Changed behind the key list's back: read the usual way until the
        // key list is built again.
        t->drop();
        unwatch_dict(self);
        return nullptr;
    }
    if (PyDict_GET_SIZE(self) < kTableFrom)
        return nullptr;
    try {
        if (!t) {
            Ref owner = Ref::steal(PyLong_FromVoidPtr(self));
            Ref callback = owner ? Ref::steal(PyCFunction_New(&kDropTableDef, owner)) : Ref();
            Ref watch = callback ? Ref::steal(PyWeakref_NewRef(self, callback)) : Ref();
            if (!watch) {
                PyErr_Clear();
                return nullptr;
            }
            auto made = std::make_unique<ValueTable>();
            made->watch = std::move(watch);
            t = made.get();
            g_tables[self] = std::move(made);
        }
        t->keylist = Ref::steal(PyWeakref_NewRef(keylist, nullptr));
        if (!t->keylist)
            PyErr_Clear();   // no throttle then: the next key list builds again
        if (!t->build(self))
            return nullptr;
        if (slots)
            t->fill(self);
    } catch (const std::bad_alloc &) {
        if (t)
            t->drop();
        return nullptr;
    }
    return t;
}

// The table for self's current key list (see value_table); null when none.
const ValueTable *current_table(PyObject *self)
{
    // A small dict is read the usual way, without even asking.
    if (PyDict_GET_SIZE(self) < kTableFrom)
        return nullptr;
    Ref kl = Ref::steal(PyObject_GetAttr(self, k_keys));
    if (!kl) {
        PyErr_Clear();
        return nullptr;
    }
    return value_table(self, kl.get());
}

// self[key], borrowed, from the table while it is valid.
PyObject *lookup(PyObject *self, const ValueTable *table, PyObject *key)
{
    if (table && table->fresh())
        if (PyObject *v = table->find(key))
            return v;
    return dict_item(self, key);
}

// ---------------------------------------------------------------- column positions
//
// A row of a family's sum, or an objective of its prod, would read the
// position of each of its variables from the variable's handle: two or
// three cache misses a term, for handles whose positions addVars gave a
// moment before.  addVars notes those positions; the walks that make a
// sum's runs or a prod read them from the note, the handle compared by
// address only; the expression made leaves them for its builder.

// The handles of one family numbered at once, in the order addVars made
// them: handles[i] is at position base + i.
struct FamilyNote {
    const void *family = nullptr;   // the tupledict (compared, never read)
    Ref capsule;   // held, so that no other capsule takes its address
    uint64_t writes = 0;   // g_handle_writes when noted
    Py_ssize_t base = 0;
    std::vector<PyObject *> handles;   // addresses only

    // The position of `value` met as the family's entry i, or -1.
    int at(Py_ssize_t i, PyObject *value) const
    {
        return i < static_cast<Py_ssize_t>(handles.size()) && handles[static_cast<size_t>(i)] == value
                   ? static_cast<int>(base + i)
                   : -1;
    }
};

// The last few families noted (never destroyed: they hold references).
constexpr size_t kNotesKept = 4;
auto &g_notes = *new std::vector<std::unique_ptr<FamilyNote>>();
// Moves whenever a note is made or dropped: a walk that may run code of
// anyone's holds a note only while it has not moved.
uint64_t g_note_epoch = 0;

// The note of the family `dict` while its positions hold, else null.
const FamilyNote *family_note(PyObject *dict)
{
    if (!kSpeedCaches)
        return nullptr;
    for (const auto &note : g_notes)
        if (note->family == dict && note->writes == g_handle_writes)
            return note.get();
    return nullptr;
}

// The positions of the terms of the expression a sum or prod made last.
KeptColumns &term_columns()
{
    static KeptColumns *memo = new KeptColumns;   // never destroyed: it holds a reference
    return *memo;
}

// ---------------------------------------------------------------- values by bucket

// A field a value index groups by: a number or str of the built-in types,
// whose hash and equality run no code of anyone's.
bool plain_field(PyObject *o)
{
    return PyLong_CheckExact(o) || PyUnicode_CheckExact(o) || PyFloat_CheckExact(o);
}

// The grouping key of `t` for the positions `pos`, as the key list's select
// makes it: the field itself for one position (borrowed), a tuple of the
// fields for several.  Left null, without an error, unless `t` is an exact
// tuple with plain fields there.
bool field_key(PyObject *t, const std::vector<Py_ssize_t> &pos, Ref &out)
{
    out = Ref();
    if (!PyTuple_CheckExact(t))
        return true;
    const Py_ssize_t len = PyTuple_GET_SIZE(t);
    for (Py_ssize_t p : pos)
        if (p >= len || !plain_field(PyTuple_GET_ITEM(t, p)))
            return true;
    if (pos.size() == 1) {
        out = Ref::borrow(PyTuple_GET_ITEM(t, pos[0]));
        return true;
    }
    Ref k = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pos.size())));
    if (!k)
        return false;
    for (size_t i = 0; i < pos.size(); ++i)
        PyTuple_SET_ITEM(k.get(), static_cast<Py_ssize_t>(i),
                         Py_NewRef(PyTuple_GET_ITEM(t, pos[i])));
    out = std::move(k);
    return true;
}

// Fills `ix` (its positions set) from the key list `kl` of `dict`, whose
// table `t` is fresh.  Values come from a walk of the dict alongside the key
// list while the two hold the same keys in the same order (a key list made
// in insertion order), from the table after.  ix.usable stays false when a
// key is no exact tuple with plain fields at the positions.  Nothing here
// runs code of anyone's.  False with an exception.
bool build_value_index(PyObject *dict, PyObject *kl, ValueTable &t, ValueIndex &ix)
{
    ix.usable = false;
    ix.starts.clear();
    ix.keys.clear();
    ix.values.clear();
    ix.cols.clear();
    ix.col_capsule = Ref();
    ix.buckets = Ref::steal(PyDict_New());
    if (!ix.buckets)
        return false;
    const Py_ssize_t n = PyList_GET_SIZE(kl);
    FillVector<Py_ssize_t> ids(static_cast<size_t>(n));
    std::vector<Py_ssize_t> counts;
    FillVector<PyObject *> found(static_cast<size_t>(n));
    // The values' positions, while the family's note knows every one.
    const FamilyNote *note = family_note(dict);
    FillVector<int> found_col(note ? static_cast<size_t>(n) : 0);
    Py_ssize_t walk = 0;
    bool along = true;
    // A field of one position is borrowed from its key, which the key list
    // holds: its address stays its own for the whole walk.
    const size_t pos_count = ix.pos.size();
    PyObject *last_field = nullptr;
    Py_ssize_t last_id = 0;
    constexpr long kSmallField = 1 << 16;
    std::vector<Py_ssize_t> small_ids;   // bucket by small int field, -1: none yet
    constexpr Py_ssize_t kAhead = 8;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i + 2 * kAhead < n)
            __builtin_prefetch(PyList_GET_ITEM(kl, i + 2 * kAhead));
        if (i + kAhead < n) {
            PyObject *ahead = PyList_GET_ITEM(kl, i + kAhead);
            if (PyTuple_CheckExact(ahead) && ix.pos[0] < PyTuple_GET_SIZE(ahead))
                __builtin_prefetch(PyTuple_GET_ITEM(ahead, ix.pos[0]));
        }
        PyObject *key = PyList_GET_ITEM(kl, i);
        Ref field;
        if (!field_key(key, ix.pos, field))
            return false;
        if (!field)
            return true;
        PyObject *value = nullptr, *dk, *dv;
        if (along) {
            along = PyDict_Next(dict, &walk, &dk, &dv) && dk == key;
            if (along)
                value = dv;
        }
        if (!value) {
            if (!t.filled)
                t.fill(dict);
            if (!(value = t.find(key)))
                return true;
        }
        // Keys of one bucket often come one after another sharing the field
        // object: the same object is the same bucket, without a lookup.
        // A field that is a small int finds its bucket by value, in an
        // array beside the dict (which still holds every bucket, for the
        // queries and for equal fields of other types).
        long small = -1;
        if (pos_count == 1 && PyLong_CheckExact(field.get())) {
            int over = 0;
            const long v = PyLong_AsLongAndOverflow(field, &over);
            if (!over && v >= 0 && v < kSmallField)
                small = v;
        }
        Py_ssize_t id;
        if (field.get() == last_field) {
            id = last_id;
        } else if (small >= 0 && small < static_cast<long>(small_ids.size()) &&
                   small_ids[static_cast<size_t>(small)] >= 0) {
            id = small_ids[static_cast<size_t>(small)];
        } else if (PyObject *b = PyDict_GetItemWithError(ix.buckets, field)) {
            id = PyLong_AsSsize_t(b);
        } else {
            if (PyErr_Occurred())
                return false;
            id = static_cast<Py_ssize_t>(counts.size());
            Ref number = Ref::steal(PyLong_FromSsize_t(id));
            if (!number || PyDict_SetItem(ix.buckets, field, number) < 0)
                return false;
            counts.push_back(0);
        }
        if (small >= 0) {
            if (small >= static_cast<long>(small_ids.size()))
                small_ids.resize(std::max<size_t>(static_cast<size_t>(small) + 1,
                                                  2 * small_ids.size()),
                                 -1);
            small_ids[static_cast<size_t>(small)] = id;
        }
        ids[i] = id;
        found[i] = value;
        if (note && (found_col[i] = note->at(i, value)) < 0)
            note = nullptr;
        ++counts[id];
        if (pos_count == 1) {
            last_field = field.get();
            last_id = id;
        }
    }
    ix.starts.assign(counts.size() + 1, 0);
    for (size_t b = 0; b < counts.size(); ++b)
        ix.starts[b + 1] = ix.starts[b] + counts[b];
    std::vector<Py_ssize_t> next(ix.starts.begin(), ix.starts.end() - 1);
    ix.keys.resize(static_cast<size_t>(n));
    ix.values.resize(static_cast<size_t>(n));
    if (note) {
        ix.cols.resize(static_cast<size_t>(n));
        ix.col_capsule = Ref::borrow(note->capsule.get());
        ix.col_writes = note->writes;
    }
    // Each entry's place in its bucket's run, then one array at a time: a
    // pass writes to as many places at once as there are buckets (the runs
    // of a family's column lie a row apart), and three arrays at once would
    // take three times the cache and address translations.
    for (Py_ssize_t i = 0; i < n; ++i)
        ids[i] = next[ids[i]]++;
    for (Py_ssize_t i = 0; i < n; ++i)
        ix.keys[ids[i]] = PyList_GET_ITEM(kl, i);
    for (Py_ssize_t i = 0; i < n; ++i)
        ix.values[ids[i]] = found[i];
    if (note)
        for (Py_ssize_t i = 0; i < n; ++i)
            ix.cols[ids[i]] = found_col[i];
    ix.usable = true;
    return true;
}

enum class Indexed { kNo, kYes, kError };

// The values of self's keys that match the pattern `vals`, in key list
// order, as the range [first, last) of a value index; kNo (no exception)
// when the usual path answers: patterns other than plain fields and the
// wildcard, dicts that are small, changed since their table or keyed by
// anything but tuples with plain fields.  The range is valid until code
// that may change the dict or its key list runs.
Indexed indexed_values(PyObject *self, PyObject *vals, PyObject *const *&first,
                       PyObject *const *&last, const ValueIndex **from_index = nullptr)
{
    const Py_ssize_t nvals = PyTuple_GET_SIZE(vals);
    if (nvals == 0 || PyDict_GET_SIZE(self) < kTableFrom)
        return Indexed::kNo;
    for (Py_ssize_t i = 0; i < nvals; ++i)
        if (!plain_field(PyTuple_GET_ITEM(vals, i)))
            return Indexed::kNo;
    Ref kl = Ref::steal(keys_internal(self));
    if (!kl)
        return Indexed::kError;
    const Py_ssize_t n = PyList_GET_SIZE(kl.get());
    if (n == 0 || !PyTuple_CheckExact(PyList_GET_ITEM(kl.get(), 0)) ||
        nvals > PyTuple_GET_SIZE(PyList_GET_ITEM(kl.get(), 0)))
        return Indexed::kNo;
    Ref wild = Ref::steal(tuplelist_wildcard(kl));
    if (!wild)
        return Indexed::kError;
    if (!PyUnicode_CheckExact(wild.get()))
        return Indexed::kNo;
    std::vector<Py_ssize_t> pos;
    for (Py_ssize_t i = 0; i < nvals; ++i) {
        PyObject *a = PyTuple_GET_ITEM(vals, i);
        if (!(PyUnicode_CheckExact(a) && (a == wild.get() || PyUnicode_Compare(a, wild) == 0)))
            pos.push_back(i);
    }
    if (pos.empty())
        return Indexed::kNo;
    Ref key;
    if (pos.size() == 1)
        key = Ref::borrow(PyTuple_GET_ITEM(vals, pos[0]));
    else if (!field_key(vals, pos, key) || !key)
        return PyErr_Occurred() ? Indexed::kError : Indexed::kNo;
    // The key list's own bucket for the pattern, when its select has made
    // them; looked up before anything below is read, as a lookup may run
    // code (of a key put there by hand).
    Ref marks = Ref::steal(tuplelist_indexes(kl));
    if (!marks)
        return Indexed::kError;
    Ref own_index, own_bucket;
    if (PyDict_Check(marks.get()) && PyDict_GET_SIZE(marks.get()) > 0) {
        Ref postuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pos.size())));
        if (!postuple)
            return Indexed::kError;
        for (size_t i = 0; i < pos.size(); ++i) {
            PyObject *p = PyLong_FromSsize_t(pos[i]);
            if (!p)
                return Indexed::kError;
            PyTuple_SET_ITEM(postuple.get(), static_cast<Py_ssize_t>(i), p);
        }
        own_index = Ref::borrow(PyDict_GetItemWithError(marks, postuple));
        if (!own_index && PyErr_Occurred())
            return Indexed::kError;
        if (own_index) {
            if (!PyDict_Check(own_index.get()))
                return Indexed::kNo;
            own_bucket = Ref::borrow(PyDict_GetItemWithError(own_index, key));
            if (!own_bucket && PyErr_Occurred())
                return Indexed::kError;
            if (own_bucket && !PyList_Check(own_bucket.get()))
                return Indexed::kNo;
        }
    }
    ValueTable *t = value_table(self, kl.get(), false);
    if (!t || !t->fresh())
        return PyErr_Occurred() ? Indexed::kError : Indexed::kNo;
    ValueIndex *ix = nullptr;
    for (auto &made : t->indexes)
        if (made->pos == pos)
            ix = made.get();
    if (!ix || !ix->answers_for(kl.get(), marks.get())) {
        try {
            if (!ix) {
                t->indexes.push_back(std::make_unique<ValueIndex>());
                ix = t->indexes.back().get();
                ix->pos = pos;
            }
            ix->keylist = Ref::borrow(kl.get());
            ix->marks = Ref::borrow(marks.get());
            ix->length = n;
            if (!build_value_index(self, kl, *t, *ix)) {
                ix->usable = false;
                return Indexed::kError;
            }
        } catch (const std::bad_alloc &) {
            if (ix) {
                ix->usable = false;
                ix->keys = ix->values = {};
                ix->cols = {};
                ix->starts = {};
            }
            return Indexed::kNo;
        }
    }
    if (!ix->usable)
        return Indexed::kNo;
    PyObject *bucket = PyDict_GetItemWithError(ix->buckets, key);
    if (!bucket && PyErr_Occurred())
        return Indexed::kError;
    const Py_ssize_t b = bucket ? PyLong_AsSsize_t(bucket) : 0;
    const Py_ssize_t from = bucket ? ix->starts[b] : 0, to = bucket ? ix->starts[b + 1] : 0;
    if (own_index) {
        // The run answers while it holds the very keys of the bucket.
        const Py_ssize_t size = own_bucket ? PyList_GET_SIZE(own_bucket.get()) : 0;
        if (size != to - from)
            return Indexed::kNo;
        for (Py_ssize_t i = 0; i < size; ++i)
            if (PyList_GET_ITEM(own_bucket.get(), i) != ix->keys[from + i])
                return Indexed::kNo;
    }
    first = ix->values.data() + from;
    last = ix->values.data() + to;
    if (from_index)
        *from_index = ix;
    return Indexed::kYes;
}

// The queries read self's storage directly: called through the class on
// anything but a dict, they refuse it as a method of a built-in type does.
bool dict_self(PyObject *self, const char *method)
{
    if (PyDict_Check(self))
        return true;
    PyErr_Format(PyExc_TypeError,
                 "tupledict.%s requires a 'tupledict' object but received a '%.200s'", method,
                 Py_TYPE(self)->tp_name);
    return false;
}

// Item i of a list made with n slots, in a walk whose source may grow or
// shrink while it runs: the first n go into their slots, later ones are
// appended.  `item` borrowed.
bool put_at(PyObject *out, Py_ssize_t i, Py_ssize_t n, PyObject *item)
{
    if (i < n) {
        PyList_SET_ITEM(out, i, Py_NewRef(item));
        return true;
    }
    return PyList_Append(out, item) == 0;
}

// The list of such a walk, which ended after `count` items: cut to them
// when the source shrank (the slots past them were never filled).
PyObject *finish_at(Ref &out, Py_ssize_t count, Py_ssize_t n)
{
    if (count < n)
        Py_SET_SIZE(out.get(), count);
    return out.release();
}

}   // namespace

void note_family_grid(PyObject *family, PyObject *indexes, PyObject *handles)
{
    // Only the class's own item lookup reads grids.
    if (!kSpeedCaches || !cpython::kDirectSlots)
        return;
    drop_grid(family);
    const Py_ssize_t dims = PyTuple_GET_SIZE(indexes);
    if (dims < 1 || dims > kGridDims)
        return;
    auto grid = std::make_unique<FamilyGrid>();
    grid->dims = static_cast<int>(dims);
    long long total = 1;
    for (Py_ssize_t d = 0; d < dims; ++d) {
        long long &extent = grid->extent[d];
        if (!consecutive_ints(PyTuple_GET_ITEM(indexes, d), grid->start[d], extent) ||
            __builtin_mul_overflow(total, extent, &total))
            return;
    }
    const Py_ssize_t n = PyList_GET_SIZE(handles);
    if (total != n || PyDict_GET_SIZE(family) != n)
        return;
    try {
        PyObject *const *items = PySequence_Fast_ITEMS(handles);
        grid->values.assign(items, items + n);
        if (!watch_dict(family))
            return;
        if (g_last_changed == family)
            g_last_changed = nullptr;
        g_grids[family] = std::move(grid);
        forget_grid_slots();
    } catch (const std::bad_alloc &) {
        // Without a grid the keys are looked up in the dict.
    }
}

void note_family_columns(PyObject *family, PyObject *capsule, PyObject *handles, Py_ssize_t base)
{
    if (!kSpeedCaches)
        return;
    try {
        // Notes whose handles were written since are of no use any more.
        ++g_note_epoch;
        std::erase_if(g_notes, [family](const std::unique_ptr<FamilyNote> &note) {
            return note->family == family || note->writes != g_handle_writes;
        });
        if (g_notes.size() >= kNotesKept)
            g_notes.erase(g_notes.begin());
        auto note = std::make_unique<FamilyNote>();
        PyObject *const *items = PySequence_Fast_ITEMS(handles);
        note->handles.assign(items, items + PyList_GET_SIZE(handles));
        note->family = family;
        note->capsule = Ref::borrow(capsule);
        note->writes = g_handle_writes;
        note->base = base;
        g_notes.push_back(std::move(note));
    } catch (const std::bad_alloc &) {
        // Without a note the positions are read from the handles.
    }
}

namespace {

// recall_term_columns for variables lying `stride` bytes apart from
// `first_var`.
bool recall_columns(PyObject *capsule, const void *first_var, size_t n, size_t stride, int *cols)
{
    KeptColumns &m = term_columns();
    if (n == 0 || !m.holds(capsule, first_var, n, stride))
        return false;
    std::memcpy(cols, m.cols.data(), n * sizeof(int));
    // Taken once: a prod's million positions are not kept past their use;
    // a run of a few thousand terms keeps its memory for the next one.
    m.forget(m.handles.capacity() > (size_t{1} << 16));
    return true;
}

}   // namespace

bool recall_term_columns(PyObject *capsule, PyObject *const *vars, size_t n, int *cols)
{
    return recall_columns(capsule, vars, n, sizeof(PyObject *), cols);
}

bool recall_linear_columns(PyObject *capsule, PyObject *linexpr, std::vector<int> &cols,
                           std::vector<double> &coeffs, double &constant)
{
    expr::LinearView v;
    if (!expr::view_linear(linexpr, v) || v.n == 0)
        return false;
    cols.resize(v.n);
    coeffs.resize(v.n);
    if (!recall_columns(capsule, &v.terms[0].var[0], v.n, sizeof(expr::Term<1>), cols.data()))
        return false;
    for (size_t i = 0; i < v.n; ++i)
        coeffs[i] = v.terms[i].coeff;
    constant = v.constant;
    return true;
}

// Keys matching a pattern (the key list's select).  New reference.
static PyObject *matching_keys(PyObject *self, PyObject *vals)
{
    Ref kl = Ref::steal(keys_internal(self));
    if (!kl)
        return nullptr;
    return select_tuplelist(kl, vals);
}

// Generator over (key, value) pairs, values looked up when yielded.
static PyObject *iteritems_internal(PyObject *self, PyObject *vals, int what,
                                    const char *warning = nullptr)
{
    // what: 0 pairs, 1 keys, 2 values
    struct State {
        Ref self, vals, keys;
        Py_ssize_t i = 0;
        bool started = false;
    };
    auto st = std::make_shared<State>();
    st->self = Ref::borrow(self);
    st->vals = Ref::borrow(vals);
    return make_generator(
        [st, what, warning]() -> PyObject * {
            if (!st->started) {
                st->started = true;
                if (warning && PyErr_WarnEx(PyExc_DeprecationWarning, warning, 1) < 0)
                    return nullptr;
                st->keys = Ref::steal(matching_keys(st->self, st->vals));
                if (!st->keys)
                    return nullptr;
            }
            Ref seq = Ref::borrow(st->keys.get());
            Py_ssize_t n = PyObject_Length(seq);
            if (n < 0)
                return nullptr;
            if (st->i >= n)
                return nullptr;
            Ref key = Ref::steal(PySequence_GetItem(seq, st->i++));
            if (!key)
                return nullptr;
            if (what == 1)
                return key.release();
            PyObject *val = dict_item(st->self, key);
            if (!val)
                return nullptr;
            if (what == 2)
                return Py_NewRef(val);
            return PyTuple_Pack(2, key.get(), val);
        },
        "tupledict._iteritems_internal");
}

namespace {

PyObject *tupledict_init(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &)
{
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "tupledict.__init__() missing 'self'");
        return nullptr;
    }
    PyObject *self = args[0];
    Ref r = Ref::steal(call_dict("__init__", args, nargs, kwnames));
    if (!r)
        return nullptr;
    Ref pos = Ref::steal(PyDict_New());
    if (!pos || PyObject_GenericSetAttr(self, k_wildattr, intern("*")) < 0 ||
        PyObject_GenericSetAttr(self, k_pos, pos) < 0 || !reset_tupledict_index(self))
        return nullptr;
    return none();
}

PyObject *tupledict_clean(PyObject *self) { return reset_tupledict_index(self) ? none() : nullptr; }

PyObject *tupledict_setord(PyObject *self, PyObject *ord)
{
    return set_tupledict_order(self, ord) ? none() : nullptr;
}

PyObject *tupledict_iteritems(PyObject *self, PyObject *vals)
{
    return iteritems_internal(self, vals, 0,
                              "tupledict.iteritems() is deprecated, use .items() instead");
}

// Generator over what self.keys() returns, mapped by `what` (1 keys,
// 2 values), warning with `warning` on its first advance.
PyObject *keys_generator(PyObject *self, int what, const char *warning)
{
    struct State {
        Ref self, it;
        bool started = false;
    };
    auto st = std::make_shared<State>();
    st->self = Ref::borrow(self);
    return make_generator(
        [st, what, warning]() -> PyObject * {
            if (!st->started) {
                st->started = true;
                if (warning && PyErr_WarnEx(PyExc_DeprecationWarning, warning, 1) < 0)
                    return nullptr;
                Ref keys = Ref::steal(PyObject_CallMethodNoArgs(st->self, intern("keys")));
                if (!keys)
                    return nullptr;
                st->it = Ref::steal(PyObject_GetIter(keys));
                if (!st->it)
                    return nullptr;
            }
            Ref key = Ref::steal(PyIter_Next(st->it));
            if (!key)
                return nullptr;
            if (what == 1)
                return key.release();
            return PyObject_GetItem(st->self, key);
        },
        what == 1 ? "tupledict.__iter__" : "tupledict.itervalues");
}

PyObject *tupledict_iterkeys(PyObject *self)
{
    return keys_generator(self, 1, "tupledict.iterkeys() is deprecated, use .keys() instead");
}

PyObject *tupledict_itervalues(PyObject *self)
{
    return keys_generator(self, 2, "tupledict.itervalues() is deprecated, use .values() instead");
}

PyObject *view_or_list(PyObject *self, const char *name, int what)
{
    int on = 0;
    if (!legacy_switch(on))
        return nullptr;
    if (!on) {
        PyObject *a[1] = {self};
        return call_dict(name, a, 1, nullptr);
    }
    if (!legacy_warn())
        return nullptr;
    Ref kl = Ref::steal(keys_internal(self));
    if (!kl || what == 0)
        return kl.release();
    const Py_ssize_t n = PyList_GET_SIZE(kl.get());
    Ref out = Ref::steal(PyList_New(n));
    if (!out)
        return nullptr;
    Py_ssize_t i = 0;
    for (; i < PyList_GET_SIZE(kl.get()); ++i) {
        Ref k = Ref::borrow(PyList_GET_ITEM(kl.get(), i));
        Ref val = Ref::steal(PyObject_GetItem(self, k));
        Ref item =
            !val || what == 1 ? std::move(val) : Ref::steal(PyTuple_Pack(2, k.get(), val.get()));
        if (!item || !put_at(out.get(), i, n, item.get()))
            return nullptr;
    }
    return finish_at(out, i, n);
}

PyObject *tupledict_keys(PyObject *self) { return view_or_list(self, "keys", 0); }
PyObject *tupledict_values(PyObject *self) { return view_or_list(self, "values", 1); }
PyObject *tupledict_items(PyObject *self) { return view_or_list(self, "items", 2); }

PyObject *tupledict_iter(PyObject *self) { return keys_generator(self, 1, nullptr); }

PyObject *tupledict_keys_internal(PyObject *self) { return keys_internal(self); }

PyObject *tupledict_iteritems_internal(PyObject *self, PyObject *vals)
{
    return iteritems_internal(self, vals, 0);
}

PyObject *tupledict_subset(PyObject *self, PyObject *vals)
{
    Ref pairs = Ref::steal(iteritems_internal(self, vals, 0));
    if (!pairs)
        return nullptr;
    Ref out = Ref::steal(PyObject_CallOneArg(g_tupledict_type, pairs));
    if (!out)
        return nullptr;
    // Built in key order: the positions are its insertion order.
    if (!set_insertion_order(out))
        return nullptr;
    Ref wild = Ref::steal(PyObject_GetAttr(self, k_wildattr));
    if (!wild || PyObject_SetAttr(out, k_wildattr, wild) < 0)
        return nullptr;
    return out.release();
}

PyObject *tupledict_select(PyObject *self, PyObject *vals)
{
    if (!dict_self(self, "select"))
        return nullptr;
    PyObject *const *first = nullptr, *const *last = nullptr;
    switch (indexed_values(self, vals, first, last)) {
    case Indexed::kError: return nullptr;
    case Indexed::kYes: {
        PyObject *out = PyList_New(last - first);
        for (Py_ssize_t i = 0; out && first + i < last; ++i)
            PyList_SET_ITEM(out, i, Py_NewRef(first[i]));
        return out;
    }
    case Indexed::kNo: break;
    }
    Ref keys = Ref::steal(matching_keys(self, vals));
    if (!keys)
        return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(keys.get());
    Ref out = Ref::steal(PyList_New(n));
    if (!out)
        return nullptr;
    const ValueTable *table = current_table(self);
    // A key's own comparison may run Python code that changes the key list:
    // it is counted again at each step and each key held while looked up.
    Py_ssize_t i = 0;
    for (; i < PyList_GET_SIZE(keys.get()); ++i) {
        Ref k = Ref::borrow(PyList_GET_ITEM(keys.get(), i));
        PyObject *val = lookup(self, table, k.get());
        if (!val || !put_at(out.get(), i, n, val))
            return nullptr;
    }
    return finish_at(out, i, n);
}

// Adds coeff * val (val itself when coeff is null) to the running sum
// `total`, as quicksum adds the items it is given.  A plain number times a
// Var is appended as its term directly, without the one-term expression the
// product would make first; `appended`, when given, tells whether that
// happened.
bool add_to_sum(Ref &total, PyObject *coeff, PyObject *val, bool *appended = nullptr)
{
    if (appended)
        *appended = false;
    if (Py_IS_TYPE(total.get(), expr::linexpr_type()) && var_class() &&
        Py_IS_TYPE(val, reinterpret_cast<PyTypeObject *>(var_class()))) {
        double c = 1.0;
        bool plain = true;
        if (coeff) {
            if (PyFloat_CheckExact(coeff)) {
                c = PyFloat_AS_DOUBLE(coeff);
            } else if (PyLong_CheckExact(coeff)) {
                c = PyLong_AsDouble(coeff);
                if (c == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    plain = false;
                }
            } else {
                plain = false;
            }
        }
        if (plain) {
            if (appended)
                *appended = true;
            return expr::linexpr_append(total, c, val) == 0;
        }
    }
    Ref item = coeff ? Ref::steal(PyNumber_Multiply(coeff, val)) : Ref::borrow(val);
    Ref next = item ? Ref::steal(PyNumber_InPlaceAdd(total, item)) : Ref();
    if (!next)
        return false;
    total = std::move(next);
    return true;
}

PyObject *tupledict_sum(PyObject *self, PyObject *vals)
{
    if (!dict_self(self, "sum"))
        return nullptr;
    // Variables alone are summed straight from a run of the value index;
    // anything else is added as quicksum adds it, which may run its code.
    PyObject *const *first = nullptr, *const *last = nullptr;
    const ValueIndex *ix = nullptr;
    switch (indexed_values(self, vals, first, last, &ix)) {
    case Indexed::kError: return nullptr;
    case Indexed::kYes: {
        auto *var = reinterpret_cast<PyTypeObject *>(var_class());
        const size_t n = static_cast<size_t>(last - first);
        PyObject *sum = var ? expr::new_linexpr_sum(var, n, first) : nullptr;
        if (!sum) {
            if (PyErr_Occurred())
                return nullptr;
            break;
        }
        // The run's positions go with it when its family's note gave them.
        if (!ix->cols.empty() && ix->col_writes == g_handle_writes)
            term_columns().keep(ix->col_capsule, first,
                                ix->cols.data() + (first - ix->values.data()), n);
        return sum;
    }
    case Indexed::kNo: break;
    }
    Ref keys = Ref::steal(matching_keys(self, vals));
    Ref total = keys ? Ref::steal(expr::new_linexpr(0.0, 0, nullptr, nullptr)) : Ref();
    if (!total)
        return nullptr;
    const ValueTable *table = current_table(self);
    // The lookups of a block are started together: the table slots, then
    // the values, are fetched while the earlier ones are read.
    constexpr Py_ssize_t kBlock = 16;
    PyObject *found[kBlock], *held[kBlock];
    for (Py_ssize_t start = 0; start < PyList_GET_SIZE(keys.get()); start += kBlock) {
        Py_ssize_t n = std::min(kBlock, PyList_GET_SIZE(keys.get()) - start);
        const uint64_t seen = table ? table->changes : 0;
        bool fresh = table && table->fresh();
        if (fresh) {
            for (Py_ssize_t i = 0; i < n; ++i) {
                held[i] = PyList_GET_ITEM(keys.get(), start + i);
                __builtin_prefetch(table->slot_ptr(held[i]));
            }
            for (Py_ssize_t i = 0; i < n; ++i) {
                found[i] = table->find(held[i]);
                if (found[i])
                    __builtin_prefetch(found[i]);
            }
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Adding a value may run Python code that changes the dict or
            // the key list (and may rebuild the table for the changed dict).
            // A finding holds while the dict is unchanged since it was made
            // (the dict keeps the key and value found alive) and the key is
            // still that one.
            if (start + i >= PyList_GET_SIZE(keys.get()))
                break;
            Ref key = Ref::borrow(PyList_GET_ITEM(keys.get(), start + i));
            PyObject *val = fresh && key.get() == held[i] && found[i] && table->changes == seen
                                ? found[i]
                                : dict_item(self, key.get());
            if (!val || !add_to_sum(total, nullptr, Ref::borrow(val)))
                return nullptr;
        }
    }
    return total.release();
}

// Whether dict lookup takes `a` and `b` for the same key, decided without
// running any code of theirs: the same object, or exact tuples of the same
// length whose members are pairwise the same object or equal exact ints or
// exact strs (types whose equality and hash agree).  False when unsure.
bool same_plain_key(PyObject *a, PyObject *b)
{
    if (a == b)
        return true;
    auto same_member = [](PyObject *x, PyObject *y) {
        if (x == y)
            return true;
        if (PyLong_CheckExact(x) && PyLong_CheckExact(y)) {
            // Ints of a machine word compared as such, the rest as objects.
            int over_x = 0, over_y = 0;
            const long long vx = PyLong_AsLongLongAndOverflow(x, &over_x);
            const long long vy = PyLong_AsLongLongAndOverflow(y, &over_y);
            if (!over_x && !over_y)
                return vx == vy;
            return PyObject_RichCompareBool(x, y, Py_EQ) == 1;
        }
        if (PyUnicode_CheckExact(x) && PyUnicode_CheckExact(y))
            return PyUnicode_Compare(x, y) == 0;
        return false;
    };
    if (!PyTuple_CheckExact(a) || !PyTuple_CheckExact(b))
        return same_member(a, b);
    Py_ssize_t n = PyTuple_GET_SIZE(a);
    if (PyTuple_GET_SIZE(b) != n)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!same_member(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i)))
            return false;
    return true;
}

// The sum of coefficient times value over the keys both hold.  A dict no
// longer than the tupledict (and no pattern) is walked itself; otherwise the
// matching keys of the tupledict are, in their order.  A list of
// coefficients pairs position i with key i.
bool prod_terms(PyObject *self, PyObject *d, PyObject *vals, Ref &total)
{
    Py_ssize_t npat = PyTuple_GET_SIZE(vals);
    if (PyList_Check(d) && npat == 0) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(d); ++i) {
            Ref key = Ref::steal(PyLong_FromSsize_t(i));
            if (!key)
                return false;
            PyObject *val = PyDict_GetItemWithError(self, key);
            if (!val) {
                if (PyErr_Occurred())
                    return false;
                continue;
            }
            Ref held = Ref::borrow(val);
            Ref coeff = Ref::borrow(PyList_GET_ITEM(d, i));
            if (!add_to_sum(total, coeff, held))
                return false;
        }
        return true;
    }
    Py_ssize_t dn = PyObject_Length(d);
    if (dn < 0)
        return false;
    if (npat == 0 && dn < PyDict_GET_SIZE(self)) {
        Ref items = PyDict_CheckExact(d)
                        ? Ref::steal(PyDict_Items(d))
                        : Ref::steal(PyObject_CallMethodNoArgs(d, intern("items")));
        Ref pairs = items ? Ref::steal(PySequence_List(items)) : Ref();
        if (!pairs)
            return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
            // A dict's own items are pairs; another mapping's items() may
            // give anything, unpacked as a for statement would.
            Ref pair = Ref::steal(unpack_exact(PyList_GET_ITEM(pairs.get(), i), 2));
            if (!pair)
                return false;
            PyObject *key = PyTuple_GET_ITEM(pair.get(), 0);
            int has = PyDict_Contains(self, key);
            if (has < 0)
                return false;
            if (!has)
                continue;
            Ref val = Ref::steal(PyObject_GetItem(self, key));
            if (!val || !add_to_sum(total, PyTuple_GET_ITEM(pair.get(), 1), val))
                return false;
        }
        return true;
    }
    Ref keys = Ref::steal(matching_keys(self, vals));
    if (!keys)
        return false;
    bool exact = PyDict_CheckExact(d);
    // The values of a whole key list in the dict's own order (a family as
    // built) come from a walk of the dict's entries alongside, which reads
    // each entry as it is now; from the first key out of step on, from the
    // table (made only then).
    bool along = npat == 0;
    Py_ssize_t along_at = 0;
    const ValueTable *table = nullptr;
    // Coefficients made for the same keys in the same order are walked
    // alongside while their keys match, and looked up from the first that
    // does not.
    DictAlongside walk(d);
    // The terms' positions, while the family's note knows every one and
    // every term is appended as it stands.
    const FamilyNote *note = family_note(self);
    const uint64_t epoch = g_note_epoch;
    std::vector<PyObject *> term_vars;
    std::vector<int> term_cols;
    // As in sum: the lookups of a block are started together, the table
    // slots and then the values fetched while the earlier ones are read.
    constexpr Py_ssize_t kBlock = 16;
    PyObject *ahead[kBlock], *ahead_key[kBlock];
    uint64_t seen = 0;
    Py_ssize_t block_start = -kBlock;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject *in_step = nullptr;
        if (along) {
            PyObject *dk, *dv;
            along = PyDict_Next(self, &along_at, &dk, &dv) && dk == PyList_GET_ITEM(keys.get(), i);
            if (along) {
                in_step = dv;
            } else {
                table = current_table(self);
                block_start = i - kBlock;
            }
        }
        if (!along && i >= block_start + kBlock) {
            block_start = i;
            Py_ssize_t n = std::min(kBlock, PyList_GET_SIZE(keys.get()) - i);
            bool fresh = table && table->fresh();
            seen = fresh ? table->changes : 0;
            for (Py_ssize_t b = 0; b < kBlock; ++b)
                ahead[b] = ahead_key[b] = nullptr;
            if (fresh) {
                for (Py_ssize_t b = 0; b < n; ++b) {
                    ahead_key[b] = PyList_GET_ITEM(keys.get(), i + b);
                    __builtin_prefetch(table->slot_ptr(ahead_key[b]));
                }
                for (Py_ssize_t b = 0; b < n; ++b) {
                    ahead[b] = table->find(ahead_key[b]);
                    if (ahead[b])
                        __builtin_prefetch(ahead[b]);
                }
            }
        }
        Ref held = Ref::borrow(PyList_GET_ITEM(keys.get(), i));
        PyObject *key = held.get();
        // A finding holds while the dict is unchanged since it was made and
        // the key is still the one it was made for (see sum).
        PyObject *found = in_step;
        if (!found) {
            const Py_ssize_t b = i - block_start;
            found = ahead[b] && ahead_key[b] == key && table->changes == seen
                        ? ahead[b]
                        : lookup(self, table, key);
        }
        if (!found)
            return false;
        Ref val = Ref::borrow(found);
        Ref coeff;
        if (PyObject *along = walk.next(key, same_plain_key)) {
            coeff = Ref::borrow(along);
        } else if (exact) {
            coeff = Ref::borrow(PyDict_GetItemWithError(d, key));
            if (!coeff && PyErr_Occurred())
                return false;
        } else {
            int has = PyDict_Contains(d, key);
            if (has < 0)
                return false;
            if (has && !(coeff = Ref::steal(PyObject_GetItem(d, key))))
                return false;
        }
        bool appended = false;
        if (coeff && !add_to_sum(total, coeff, val, &appended))
            return false;
        if (coeff && note) {
            const int col = appended && epoch == g_note_epoch ? note->at(i, val.get()) : -1;
            bool kept = col >= 0;
            try {
                if (kept) {
                    term_vars.push_back(val.get());
                    term_cols.push_back(col);
                }
            } catch (const std::bad_alloc &) {
                kept = false;
            }
            if (!kept)
                note = nullptr;
        }
    }
    if (note && epoch == g_note_epoch && note->writes == g_handle_writes)
        term_columns().keep(note->capsule, term_vars.data(), term_cols.data(), term_vars.size());
    return true;
}

PyObject *tupledict_prod(PyObject *self, PyObject *d, PyObject *vals)
{
    if (!dict_self(self, "prod"))
        return nullptr;
    bool listed = PyList_Check(d) && PyTuple_GET_SIZE(vals) == 0;
    if (!listed && !PyDict_Check(d)) {
        PyErr_SetString(PyExc_TypeError, "tupledict.prod requires a dictionary");
        return nullptr;
    }
    Ref total = Ref::steal(expr::new_linexpr(0.0, 0, nullptr, nullptr));
    if (total && prod_terms(self, d, vals, total))
        return total.release();
    // Interrupts and exits pass untouched: they are not argument errors.
    if (listed && PyErr_ExceptionMatches(PyExc_Exception)) {
        PyObject *replaced = PyErr_GetRaisedException();
        PyErr_SetString(PyExc_TypeError, "Invalid tupledict.prod argument");
        PyObject *err = PyErr_GetRaisedException();
        PyException_SetContext(err, replaced);   // steals `replaced`
        PyErr_SetRaisedException(err);
    }
    return nullptr;
}

// Mutators: dict's own operation, then drop the key list.
PyObject *mutate(const char *name, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                 bool return_result)
{
    if (!own_positions(args[0]))
        return nullptr;
    Ref r = Ref::steal(call_dict(name, args, nargs, kwnames));
    if (!r || !reset_tupledict_index(args[0]))
        return nullptr;
    return return_result ? r.release() : none();
}

bool need_self(Py_ssize_t nargs, const char *name)
{
    if (nargs >= 1)
        return true;
    PyErr_Format(PyExc_TypeError, "tupledict.%s() missing 1 required positional argument: 'self'",
                 name);
    return false;
}

PyObject *tupledict_delitem(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            const ArgSpec &)
{
    if (!need_self(nargs, "__delitem__"))
        return nullptr;
    return mutate("__delitem__", args, nargs, kwnames, false);
}

PyObject *tupledict_setitem(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            const ArgSpec &)
{
    if (!need_self(nargs, "__setitem__"))
        return nullptr;
    PyObject *self = args[0];
    if (!own_positions(self))
        return nullptr;
    if (nargs == 3 && !kwnames) {
        if (PyDict_SetItem(self, args[1], args[2]) < 0)
            return nullptr;
    } else {
        Ref r = Ref::steal(call_dict("__setitem__", args, nargs, kwnames));
        if (!r)
            return nullptr;
    }
    Ref pos = Ref::steal(PyObject_GetAttr(self, k_pos));
    if (!pos)
        return nullptr;
    Py_ssize_t n = PyObject_Length(pos);
    if (n < 0)
        return nullptr;
    Ref idx = Ref::steal(PyLong_FromSsize_t(n));
    if (!idx || PyObject_SetItem(pos, args[1], idx) < 0 || !reset_tupledict_index(self))
        return nullptr;
    return none();
}

PyObject *tupledict_clear(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &)
{
    if (!need_self(nargs, "clear"))
        return nullptr;
    return mutate("clear", args, nargs, kwnames, false);
}

PyObject *positional_only(const char *name, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames)
{
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_Format(PyExc_TypeError, "tupledict.%s() got an unexpected keyword argument '%U'",
                     name, PyTuple_GET_ITEM(kwnames, 0));
        return nullptr;
    }
    if (!need_self(nargs, name))
        return nullptr;
    return mutate(name, args, nargs, nullptr, true);
}

PyObject *tupledict_pop(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &)
{
    return positional_only("pop", args, nargs, kwnames);
}
PyObject *tupledict_popitem(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                            const ArgSpec &)
{
    return positional_only("popitem", args, nargs, kwnames);
}
PyObject *tupledict_update(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &)
{
    return positional_only("update", args, nargs, kwnames);
}

// setdefault and |= add entries too: they drop the key list like every
// other mutation so that queries never answer from a stale list.
PyObject *tupledict_setdefault(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                               const ArgSpec &)
{
    return positional_only("setdefault", args, nargs, kwnames);
}

PyObject *tupledict_ior(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec)
{
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0];
    if (!own_positions(self))
        return nullptr;
    Ref r = Ref::steal(call_dict("__ior__", args, nargs, kwnames));
    if (!r)
        return nullptr;
    if (r.get() == Py_NotImplemented)
        return r.release();
    if (!reset_tupledict_index(self))
        return nullptr;
    return r.release();
}

// Copies and pickles rebuild the entries through the constructor and carry
// a position map of their own: one shared with the original would reorder it
// as the copy grows, and the overridden __setitem__ needs the instance state
// before the first entry arrives.  The key list is left for the copy to build.
PyObject *tupledict_reduce(PyObject *self)
{
    Ref entries = Ref::steal(PyDict_New());
    if (!entries)
        return nullptr;
    Py_ssize_t i = 0;
    PyObject *key, *value;
    while (PyDict_Next(self, &i, &key, &value))
        if (PyDict_SetItem(entries, key, value) < 0)
            return nullptr;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    Ref state = dict ? Ref::steal(PyDict_Copy(dict)) : Ref();
    if (!state)
        return nullptr;
    if (PyObject *pos = PyDict_GetItemWithError(state, k_pos)) {
        Ref own = Ref::steal(PyDict_Check(pos) ? PyDict_Copy(pos) : Py_NewRef(pos));
        if (!own || PyDict_SetItem(state, k_pos, own) < 0)
            return nullptr;
    } else if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyDict_SetItem(state, k_keys, Py_None) < 0)
        return nullptr;
    return Py_BuildValue("O(O)O", Py_TYPE(self), entries.get(), state.get());
}

PyObject *g_dict_getitem = nullptr;   // strong: dict's own __getitem__

// The class's item lookup.  A dict subclass made by type() reaches dict's
// __getitem__ through the interpreter's generic slot, a lookup by name and
// a call per item; while the class still finds dict's own method, this
// takes dict's lookup directly (which asks __missing__ of a subclass as
// that method does).  Anything else is called as the generic slot calls it.
PyObject *tupledict_subscript(PyObject *self, PyObject *key)
{
    static PyObject *const name = intern("__getitem__");
    PyObject *fn = name ? cpython::type_lookup(Py_TYPE(self), name) : nullptr;
    if (fn && fn == g_dict_getitem) {
        if (PyObject *v = grid_value(self, key))
            return Py_NewRef(v);
        return PyDict_Type.tp_as_mapping->mp_subscript(self, key);
    }
    if (!fn) {
        PyErr_SetObject(PyExc_AttributeError, name);
        return nullptr;
    }
    Ref held = Ref::borrow(fn);
    if (PyType_HasFeature(Py_TYPE(fn), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        PyObject *args[2] = {self, key};
        return PyObject_Vectorcall(fn, args, 2, nullptr);
    }
    if (descrgetfunc get = Py_TYPE(fn)->tp_descr_get) {
        Ref bound = Ref::steal(get(fn, self, reinterpret_cast<PyObject *>(Py_TYPE(self))));
        return bound ? PyObject_CallOneArg(bound, key) : nullptr;
    }
    return PyObject_CallOneArg(fn, key);
}

}   // namespace

int unit_tupledict(PyObject *module)
{
    k_pos = intern("_tupledict__pos");
    k_keys = intern("_tupledict__keys");
    k_wildattr = intern("wild");
    if (!k_pos || !k_keys || !k_wildattr)
        return -1;
    Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
    if (!warnings || PyObject_SetAttrString(module, "warnings", warnings) < 0)
        return -1;
    ClassBuilder b("tupledict",
                   "A dict subclass whose keys form a tuplelist: values are selected by\n"
                   "wildcard patterns over the key fields (select, sum, prod, subset).");
    b.value("_legacy_tupledict_behavior", Py_NewRef(Py_False));
    b.method({"__init__", tupledict_init, {"self", "*args", "**kwargs"}});
    b.method({"clean", Forward<tupledict_clean>, {"self"}});
    b.method({"setord", Forward<tupledict_setord>, {"self", "ord"}});
    b.method({"iteritems", Forward<tupledict_iteritems>, {"self", "*vals"}});
    b.method({"iterkeys", Forward<tupledict_iterkeys>, {"self"}});
    b.method({"itervalues", Forward<tupledict_itervalues>, {"self"}});
    b.method({"keys", Forward<tupledict_keys>, {"self"}});
    b.method({"values", Forward<tupledict_values>, {"self"}});
    b.method({"items", Forward<tupledict_items>, {"self"}});
    b.method({"__iter__", Forward<tupledict_iter>, {"self"}});
    b.method({"_keys_internal", Forward<tupledict_keys_internal>, {"self"}});
    b.method({"_iteritems_internal", Forward<tupledict_iteritems_internal>, {"self", "*vals"}});
    b.method({"subset",
              Forward<tupledict_subset>,
              {"self", "*vals"},
              "subset(pattern): a new tupledict of the entries whose keys match"});
    b.method({"select",
              Forward<tupledict_select>,
              {"self", "*vals"},
              "select(pattern): the values whose keys match, in key order"});
    b.method({"sum",
              Forward<tupledict_sum>,
              {"self", "*vals"},
              "sum(pattern): the sum of the values whose keys match"});
    b.method({"prod",
              Forward<tupledict_prod>,
              {"self", "d", "*vals"},
              "prod(coeffs, pattern): the sum of coeffs[k] * self[k] over matching keys"});
    b.method({"__delitem__", tupledict_delitem, {"self", "*args", "**kwargs"}});
    b.method({"__setitem__", tupledict_setitem, {"self", "*args", "**kwargs"}});
    b.method({"clear", tupledict_clear, {"self", "*args", "**kwargs"}});
    b.method({"pop", tupledict_pop, {"self", "*args"}});
    b.method({"popitem", tupledict_popitem, {"self", "*args"}});
    b.method({"update", tupledict_update, {"self", "*args"}});
    b.method({"setdefault", tupledict_setdefault, {"self", "*args"}});
    b.method({"__ior__", tupledict_ior, {"self", "other"}});
    b.method({"__reduce__", Forward<tupledict_reduce>, {"self"}});
    b.value("__signature__", PyUnicode_FromString("(data=(), /, **kwargs)"));
    Ref cls = Ref::steal(b.finish({reinterpret_cast<PyObject *>(&PyDict_Type)}, module));
    if (!cls)
        return -1;
    g_tupledict_type = Py_NewRef(cls.get());
    g_dict_getitem = cpython::type_lookup(&PyDict_Type, intern("__getitem__"));
    if (g_dict_getitem) {
        Py_INCREF(g_dict_getitem);
        cpython::set_subscript(reinterpret_cast<PyTypeObject *>(cls.get()),
                               Guard<tupledict_subscript>);
    }
    return 0;
}

// ---------------------------------------------------------------- multidict

namespace {

PyObject *multidict(PyObject *data)
{
    PyObject *tdcls = module_global("tupledict");
    PyObject *tlcls = tdcls ? module_global("tuplelist") : nullptr;
    if (!tlcls)
        return nullptr;
    Ref td = Ref::steal(PyObject_CallOneArg(tdcls, data));
    if (!td)
        return nullptr;
    Ref keys = Ref::steal(PyObject_CallMethodNoArgs(td, intern("keys")));
    if (!keys)
        return nullptr;
    Ref keylist = Ref::steal(PySequence_List(keys));
    Ref tl = keylist ? Ref::steal(PyObject_CallOneArg(tlcls, keylist)) : Ref();
    if (!tl)
        return nullptr;
    Ref result = Ref::steal(PyList_New(1));
    if (!result)
        return nullptr;
    PyList_SET_ITEM(result.get(), 0, tl.release());
    // Transpose the values; a value that does not iterate keeps them whole.
    Ref values = Ref::steal(PyObject_CallMethodNoArgs(td, intern("values")));
    Ref zipped;
    Ref parts = Ref::steal(PyList_New(0));
    bool split_ok = values && parts;
    if (split_ok) {
        PyObject *zip = builtin("zip");
        Ref star = Ref::steal(PySequence_Tuple(values));
        zipped = star ? Ref::steal(PyObject_Call(zip, star, nullptr)) : Ref();
        Ref cols = zipped ? Ref::steal(PySequence_List(zipped)) : Ref();
        split_ok = static_cast<bool>(cols);
        for (Py_ssize_t j = 0; split_ok && j < PyList_GET_SIZE(cols.get()); ++j) {
            PyObject *col = PyList_GET_ITEM(cols.get(), j);
            Ref pairs = Ref::steal(PyObject_CallFunctionObjArgs(zip, keylist.get(), col, nullptr));
            Ref d = pairs ? Ref::steal(PyObject_CallOneArg(tdcls, pairs)) : Ref();
            if (!d || PyList_Append(parts, d) < 0)
                split_ok = false;
        }
    }
    if (!split_ok) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            return nullptr;
        PyErr_Clear();
        if (PyList_Append(result, td) < 0)
            return nullptr;
        return result.release();
    }
    Py_ssize_t end = PyList_GET_SIZE(result.get());
    if (PyList_SetSlice(result, end, end, parts) < 0)
        return nullptr;
    return result.release();
}

}   // namespace

int unit_multidict(PyObject *module)
{
    return bind_function(module, {"multidict",
                                  Forward<multidict>,
                                  {"data"},
                                  "multidict(data): split a dict of attribute lists into the\n"
                                  "key list and one tupledict per attribute"})
               ? 0
               : -1;
}

}   // namespace halvexpy
