// cpython.h: every use of the interpreter's private parts, each behind a
// switch, each with a public-API stand-in.
//
// This is the one file of the module that names a private interpreter
// symbol, reads an object's pre-header or re-declares an interpreter
// structure.  Each dependency has a switch HALVEXPY_CPY_<NAME>, on by default
// for exactly the interpreter series it was written for (and checked
// against) and off everywhere else; a switch forced on for another series
// stops the build.  CMake forces any of them off (-DHALVEXPY_CPYTHON_<NAME>=OFF,
// or all at once with -DHALVEXPY_CPYTHON_PRIVATE=OFF); the functions then use
// the public API alone and give the same results, more slowly where a switch
// buys speed.
//
//   INLINE_VALUES  handles' two entries written and read straight in the
//                  instance's inline value array, the class's shared key
//                  table and version tag watched for changes (3.12)
//   KNOWN_HASH     dict stores under a hash the caller already holds (3.12)
//   DICT_NEXT      dict walks that yield each entry's stored hash (3.12)
//   TRACEBACK      the traceback entry of a failed import (3.12)
//   TYPE_LOOKUP    the type's attribute lookup through its method cache
//                  (3.12, 3.13)
//   QUIET_GETATTR  the generic attribute lookup that reports a missing name
//                  without making an AttributeError (3.12, 3.13)
//   DICT_FILL      a new dict's key table made at its final size and filled
//                  under hashes computed first, without growing (3.12)
//   DIRECT_SLOTS   a class made by type() given a C function for a slot
//                  that its Python-level method would otherwise reach
//                  through the interpreter's generic slot (3.12, 3.13)
//
// Besides, the small differences of the public API between series (weak
// reference targets) are bridged here, so that no other file tests the
// interpreter's version.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <cstdint>
#include <cstring>

// The switches the build forces off (written by CMake; a compiler run
// without it takes the defaults below).
#if __has_include(<halvexpy_cpython_switches.h>)
#include <halvexpy_cpython_switches.h>
#endif

#define HALVEXPY_CPY_312 (PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000)
#define HALVEXPY_CPY_312_313 (PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000)

#ifndef HALVEXPY_CPY_INLINE_VALUES
#define HALVEXPY_CPY_INLINE_VALUES HALVEXPY_CPY_312
#endif
#ifndef HALVEXPY_CPY_KNOWN_HASH
#define HALVEXPY_CPY_KNOWN_HASH HALVEXPY_CPY_312
#endif
#ifndef HALVEXPY_CPY_DICT_NEXT
#define HALVEXPY_CPY_DICT_NEXT HALVEXPY_CPY_312
#endif
#ifndef HALVEXPY_CPY_TRACEBACK
#define HALVEXPY_CPY_TRACEBACK HALVEXPY_CPY_312
#endif
#ifndef HALVEXPY_CPY_TYPE_LOOKUP
#define HALVEXPY_CPY_TYPE_LOOKUP HALVEXPY_CPY_312_313
#endif
#ifndef HALVEXPY_CPY_QUIET_GETATTR
#define HALVEXPY_CPY_QUIET_GETATTR HALVEXPY_CPY_312_313
#endif
#ifndef HALVEXPY_CPY_DICT_FILL
#define HALVEXPY_CPY_DICT_FILL HALVEXPY_CPY_312
#endif
#ifndef HALVEXPY_CPY_DIRECT_SLOTS
#define HALVEXPY_CPY_DIRECT_SLOTS HALVEXPY_CPY_312_313
#endif

#if (HALVEXPY_CPY_INLINE_VALUES || HALVEXPY_CPY_KNOWN_HASH || HALVEXPY_CPY_DICT_NEXT || \
     HALVEXPY_CPY_TRACEBACK || HALVEXPY_CPY_DICT_FILL) &&                               \
    !HALVEXPY_CPY_312
#error "a private-interpreter switch is on for a series it was not written for (3.12 only)"
#endif
#if (HALVEXPY_CPY_TYPE_LOOKUP || HALVEXPY_CPY_QUIET_GETATTR || HALVEXPY_CPY_DIRECT_SLOTS) && \
    !HALVEXPY_CPY_312_313
#error "a private-interpreter switch is on for a series it was not written for (3.12, 3.13)"
#endif

namespace halvexpy::cpython {

// The switches as the build has them.
constexpr bool kInlineValues = HALVEXPY_CPY_INLINE_VALUES;
constexpr bool kKnownHash = HALVEXPY_CPY_KNOWN_HASH;
constexpr bool kDictNext = HALVEXPY_CPY_DICT_NEXT;
constexpr bool kTraceback = HALVEXPY_CPY_TRACEBACK;
constexpr bool kTypeLookup = HALVEXPY_CPY_TYPE_LOOKUP;
constexpr bool kQuietGetattr = HALVEXPY_CPY_QUIET_GETATTR;
constexpr bool kDictFill = HALVEXPY_CPY_DICT_FILL;
constexpr bool kDirectSlots = HALVEXPY_CPY_DIRECT_SLOTS;

// ---------------------------------------------------------------- inline values
//
// The interpreter keeps the entries of an instance of a heap class with a
// managed dictionary in an array of values beside the object until
// something asks for its dictionary: the entry of the class's shared key
// table at slot i lives at values[i], and the bytes before the array record
// the order the entries were set in ([-1] their size, [-2] the count,
// [-2-k] the slot set k-th).  Callers check what they read here against the
// generic lookup before they rely on it.

#if HALVEXPY_CPY_INLINE_VALUES
namespace layout {
struct SharedKeys {
    Py_ssize_t refcnt;
    uint8_t log2_size, log2_index_bytes, kind;
    uint32_t version;
    Py_ssize_t usable, nentries;
    char indices[];
};
struct KeyEntry {
    PyObject *key, *value;
};
constexpr uint8_t kSplitKeys = 2;
constexpr Py_ssize_t kMaxSharedKeys = 30;
}   // namespace layout

// The values array of an instance that keeps its entries inline, else null.
inline PyObject **inline_values(PyObject *o)
{
    uintptr_t tagged = reinterpret_cast<uintptr_t *>(o)[-3];
    return tagged & 1 ? reinterpret_cast<PyObject **>(tagged + 1) : nullptr;
}

// Asks the processor for the object with the word before it that locates
// its inline values.
inline void prefetch_inline_values(PyObject *o)
{
    __builtin_prefetch(reinterpret_cast<char *>(o) - 3 * sizeof(void *));
}

// The slot of `name` in the heap class's shared key table, or -1.
inline int shared_key_slot(PyTypeObject *type, PyObject *name)
{
    using namespace layout;
    auto *keys =
        reinterpret_cast<SharedKeys *>(reinterpret_cast<PyHeapTypeObject *>(type)->ht_cached_keys);
    if (!keys || keys->kind != kSplitKeys)
        return -1;
    auto *entries =
        reinterpret_cast<KeyEntry *>(keys->indices + (size_t(1) << keys->log2_index_bytes));
    for (Py_ssize_t i = 0; i < keys->nentries && i < kMaxSharedKeys; ++i) {
        PyObject *key = entries[i].key;
        if (key == name || (key && PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name) == 0))
            return static_cast<int>(i);
    }
    return -1;
}

// What a class's shared key table holds, as a stamp that changes whenever
// a key is added to it (the table only grows): the table and its number of
// entries.  A null table for a class without one.
struct KeysStamp {
    const void *keys = nullptr;
    Py_ssize_t entries = -1;
    bool operator==(const KeysStamp &) const = default;
};
inline KeysStamp shared_keys_stamp(PyTypeObject *type)
{
    auto *keys =
        reinterpret_cast<layout::SharedKeys *>(reinterpret_cast<PyHeapTypeObject *>(type)->ht_cached_keys);
    if (!keys || keys->kind != layout::kSplitKeys)
        return {};
    return {keys, keys->nentries};
}

// The class's version tag: it changes whenever the class or a base is
// modified (0 while none is assigned).
inline unsigned int type_version(PyTypeObject *type) { return type->tp_version_tag; }

// Records that slots `a` and then `b` were set, as the interpreter does for
// new entries; false, recording nothing, when the order record has no room.
inline bool record_inline_set(PyObject **values, int a, int b)
{
    uint8_t *count = reinterpret_cast<uint8_t *>(values) - 2;
    if (*count + 3 >= count[1])
        return false;
    count[-(*count + 1)] = static_cast<uint8_t>(a);
    count[-(*count + 2)] = static_cast<uint8_t>(b);
    *count += 2;
    return true;
}

// The same for the n slots in `slots`, in their order.
inline bool record_inline_sets(PyObject **values, const int *slots, int n)
{
    uint8_t *count = reinterpret_cast<uint8_t *>(values) - 2;
    if (*count + n + 1 >= count[1])
        return false;
    for (int k = 0; k < n; ++k)
        count[-(*count + 1 + k)] = static_cast<uint8_t>(slots[k]);
    *count += static_cast<uint8_t>(n);
    return true;
}
#else
// Without the switch no instance shows inline values: callers take the
// generic attribute store.
inline PyObject **inline_values(PyObject *) { return nullptr; }
inline void prefetch_inline_values(PyObject *) {}
inline int shared_key_slot(PyTypeObject *, PyObject *) { return -1; }
struct KeysStamp {
    const void *keys = nullptr;
    Py_ssize_t entries = -1;
    bool operator==(const KeysStamp &) const = default;
};
inline KeysStamp shared_keys_stamp(PyTypeObject *) { return {}; }
inline unsigned int type_version(PyTypeObject *) { return 0; }
inline bool record_inline_set(PyObject **, int, int) { return false; }
inline bool record_inline_sets(PyObject **, const int *, int) { return false; }
#endif

// ---------------------------------------------------------------- dicts

// PyDict_Next that also gives the entry's stored hash; -1 when the walk
// cannot tell it (the stand-in), which dict_set_known_hash takes as unknown.
inline int dict_next(PyObject *d, Py_ssize_t *pos, PyObject **key, PyObject **value,
                     Py_hash_t *hash)
{
#if HALVEXPY_CPY_DICT_NEXT
    return _PyDict_Next(d, pos, key, value, hash);
#else
    *hash = -1;
    return PyDict_Next(d, pos, key, value);
#endif
}

// d[key] = value for a key whose hash is `hash` (-1: not known).  0, or -1
// with an exception.
inline int dict_set_known_hash(PyObject *d, PyObject *key, PyObject *value, Py_hash_t hash)
{
#if HALVEXPY_CPY_KNOWN_HASH
    if (hash != -1)
        return _PyDict_SetItem_KnownHash(d, key, value, hash);
#else
    (void)hash;
#endif
    return PyDict_SetItem(d, key, value);
}

// ---------------------------------------------------------------- a dict filled at its final size
//
// A dict grows by doubling its key table from 8 slots and moving every entry
// at each step: a family's million entries pass through eighteen tables.
// dict_fill makes the last table at once (the size the interpreter gives a
// dict made for n entries: the smallest power of two of at least 3n/2
// slots), places the entries under the hashes the caller computed first,
// asking the processor for each slot a block of entries ahead, and hands
// the table to the dict.  The last entry goes in by the public store, which
// gives the dict a new version and has the collector track it.  The layout
// (table header, entry, index widths, probe order, the shared empty table)
// is checked once against a dict the interpreter filled itself; anything
// unexpected, and the public stores do the work.

#if HALVEXPY_CPY_DICT_FILL
namespace dict_layout {
struct Keys {
    Py_ssize_t refcnt;
    uint8_t log2_size, log2_index_bytes, kind;
    uint32_t version;
    Py_ssize_t usable, nentries;
    char indices[];
};
struct Entry {
    Py_hash_t hash;
    PyObject *key, *value;
};
constexpr uint8_t kGeneralKeys = 0;
constexpr uint8_t kLog2MinSize = 3;
constexpr int kPerturbShift = 5;

inline Keys *keys_of(PyObject *d)
{
    return reinterpret_cast<Keys *>(reinterpret_cast<PyDictObject *>(d)->ma_keys);
}
inline Entry *entries(Keys *k)
{
    return reinterpret_cast<Entry *>(k->indices + (size_t(1) << k->log2_index_bytes));
}
// Indices of 1, 2, 4 or 8 bytes, by the table's size.
inline uint8_t index_log2_bytes(uint8_t log2_size)
{
    return log2_size + (log2_size < 8 ? 0 : log2_size < 16 ? 1 : log2_size < 32 ? 2 : 3);
}
inline Py_ssize_t usable_fraction(size_t size) { return static_cast<Py_ssize_t>((size << 1) / 3); }

inline int64_t index_at(Keys *k, size_t slot)
{
    switch (k->log2_index_bytes - k->log2_size) {
    case 0: return reinterpret_cast<int8_t *>(k->indices)[slot];
    case 1: return reinterpret_cast<int16_t *>(k->indices)[slot];
    case 2: return reinterpret_cast<int32_t *>(k->indices)[slot];
    default: return reinterpret_cast<int64_t *>(k->indices)[slot];
    }
}

// Whether the probe sequence of `hash` reaches entry `ix` before an empty slot.
inline bool probes_to(Keys *k, Py_hash_t hash, int64_t ix)
{
    size_t mask = (size_t(1) << k->log2_size) - 1, perturb = size_t(hash), slot = perturb & mask;
    for (size_t steps = 0; steps <= mask; ++steps) {
        int64_t at = index_at(k, slot);
        if (at == ix)
            return true;
        if (at < 0)
            return false;
        perturb >>= kPerturbShift;
        slot = (slot * 5 + perturb + 1) & mask;
    }
    return false;
}

// A dict the interpreter filled with 200 colliding ints read back through
// the layout above; on success `empty` is the table empty dicts share.
inline bool layout_holds(PyDictKeysObject *&empty)
{
    constexpr long kProbeKeys = 200;
    PyObject *e = PyDict_New();
    PyObject *d = e ? PyDict_New() : nullptr;
    bool ok = d != nullptr;
    for (long i = 0; i < kProbeKeys && ok; ++i) {
        PyObject *key = PyLong_FromLong(i * 64);
        ok = key && PyDict_SetItem(d, key, key) == 0;
        Py_XDECREF(key);
    }
    if (ok) {
        Keys *k = keys_of(d);
        ok = !reinterpret_cast<PyDictObject *>(d)->ma_values &&
             reinterpret_cast<PyDictObject *>(d)->ma_used == kProbeKeys && k->refcnt == 1 &&
             k->kind == kGeneralKeys && k->log2_size >= 8 && k->log2_size < 16 &&
             k->log2_index_bytes == index_log2_bytes(k->log2_size) &&
             k->nentries == kProbeKeys &&
             k->usable == usable_fraction(size_t(1) << k->log2_size) - kProbeKeys;
        for (long i = 0; i < kProbeKeys && ok; ++i) {
            const Entry &en = entries(k)[i];
            ok = en.key && PyLong_CheckExact(en.key) && PyLong_AsLong(en.key) == i * 64 &&
                 en.value == en.key && en.hash == PyObject_Hash(en.key) &&
                 probes_to(k, en.hash, i);
        }
        // Every empty dict shares one immortal table without room.
        Keys *ek = keys_of(e);
        PyObject *e2 = PyDict_New();
        ok = ok && e2 && keys_of(e2) == ek && !reinterpret_cast<PyDictObject *>(e)->ma_values &&
             ek->nentries == 0 && ek->usable == 0 && ek->refcnt >= (Py_ssize_t(1) << 30);
        Py_XDECREF(e2);
        if (ok)
            empty = reinterpret_cast<PyDictObject *>(e)->ma_keys;
    }
    Py_XDECREF(d);
    Py_XDECREF(e);
    if (PyErr_Occurred())
        PyErr_Clear();
    return ok;
}

// Places entries [0, m) into the table; the count placed, short of m at a
// key equal to one placed before.
template <class I>
Py_ssize_t place(Keys *k, PyObject *const *keys, PyObject *const *values, const Py_hash_t *hashes,
                 Py_ssize_t m)
{
    constexpr Py_ssize_t kAhead = 16;
    I *idx = reinterpret_cast<I *>(k->indices);
    Entry *ent = entries(k);
    const size_t mask = (size_t(1) << k->log2_size) - 1;
    for (Py_ssize_t i = 0; i < m; ++i) {
        if (i + kAhead < m)
            __builtin_prefetch(idx + (size_t(hashes[i + kAhead]) & mask), 1);
        const Py_hash_t hash = hashes[i];
        size_t perturb = size_t(hash), slot = perturb & mask;
        for (I ix; (ix = idx[slot]) >= 0;) {
            const Entry &e = ent[ix];
            if (e.hash == hash) {
                if (e.key == keys[i])
                    return i;
                int same = PyObject_RichCompareBool(e.key, keys[i], Py_EQ);
                if (same) {
                    if (same < 0)
                        PyErr_Clear();
                    return i;
                }
            }
            perturb >>= kPerturbShift;
            slot = (slot * 5 + perturb + 1) & mask;
        }
        idx[slot] = static_cast<I>(i);
        ent[i] = {hash, Py_NewRef(keys[i]), Py_NewRef(values[i])};
    }
    return m;
}
}   // namespace dict_layout
#endif

// Fills the new, empty dict `d` with keys[i]: values[i] for i < n, where
// hashes[i] is the hash of keys[i], for keys whose comparison runs no caller
// code.  1 when filled; 0 with the dict untouched, for the caller's public
// stores (a layout not as expected, a repeated key, no memory); -1 with an
// exception from the last entry's store.
inline int dict_fill(PyObject *d, PyObject *const *keys, PyObject *const *values,
                     const Py_hash_t *hashes, Py_ssize_t n)
{
#if HALVEXPY_CPY_DICT_FILL && !defined(Py_REF_DEBUG)
    using namespace dict_layout;
    static PyDictKeysObject *empty = nullptr;
    static const bool layout_ok = layout_holds(empty);
    auto *mp = reinterpret_cast<PyDictObject *>(d);
    if (!layout_ok || n < 2 || mp->ma_used != 0 || mp->ma_values || mp->ma_keys != empty)
        return 0;
    uint8_t log2_size = kLog2MinSize;
    while ((size_t(1) << log2_size) < (size_t(n) * 3 + 1) / 2 ||
           usable_fraction(size_t(1) << log2_size) < n)
        ++log2_size;
    const uint8_t log2_bytes = index_log2_bytes(log2_size);
    const Py_ssize_t usable = usable_fraction(size_t(1) << log2_size);
    auto *k = static_cast<Keys *>(PyObject_Malloc(sizeof(Keys) + (size_t(1) << log2_bytes) +
                                                  sizeof(Entry) * size_t(usable)));
    if (!k)
        return 0;
    k->refcnt = 1;
    k->log2_size = log2_size;
    k->log2_index_bytes = log2_bytes;
    k->kind = kGeneralKeys;
    k->version = 0;
    k->usable = usable - (n - 1);
    k->nentries = n - 1;
    std::memset(k->indices, 0xff, size_t(1) << log2_bytes);
    Py_ssize_t placed = 0;
    switch (log2_bytes - log2_size) {
    case 0: placed = place<int8_t>(k, keys, values, hashes, n - 1); break;
    case 1: placed = place<int16_t>(k, keys, values, hashes, n - 1); break;
    case 2: placed = place<int32_t>(k, keys, values, hashes, n - 1); break;
    default: placed = place<int64_t>(k, keys, values, hashes, n - 1); break;
    }
    if (placed < n - 1) {
        for (Py_ssize_t i = 0; i < placed; ++i) {
            Py_DECREF(entries(k)[i].key);
            Py_DECREF(entries(k)[i].value);
        }
        PyObject_Free(k);
        return 0;
    }
    mp->ma_keys = reinterpret_cast<PyDictKeysObject *>(k);
    mp->ma_used = n - 1;
    return PyDict_SetItem(d, keys[n - 1], values[n - 1]) < 0 ? -1 : 1;
#else
    (void)d, (void)keys, (void)values, (void)hashes, (void)n;
    return 0;
#endif
}

// ---------------------------------------------------------------- types and attributes

// The attribute `name` (a str) found on the type or along its MRO, borrowed,
// or null; never sets an exception.
inline PyObject *type_lookup(PyTypeObject *type, PyObject *name)
{
#if HALVEXPY_CPY_TYPE_LOOKUP
    return _PyType_Lookup(type, name);
#else
    PyObject *mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro))
        return nullptr;
    PyObject *found = nullptr;
    PyObject *exc = PyErr_GetRaisedException();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro) && !found; ++i) {
        PyObject *dict = PyType_GetDict(reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i)));
        if (!dict)
            break;
        // Borrowed from the type's own dict, as the private lookup returns it.
        found = PyDict_GetItemWithError(dict, name);
        Py_DECREF(dict);
    }
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return found;
#endif
}

// The generic attribute lookup of `obj` (instance entries, then the class),
// new reference; null without an exception when it finds nothing, null with
// the exception for any other failure.
inline PyObject *generic_getattr_quiet(PyObject *obj, PyObject *name)
{
#if HALVEXPY_CPY_QUIET_GETATTR
    return _PyObject_GenericGetAttrWithDict(obj, name, nullptr, 1);
#else
    PyObject *found = PyObject_GenericGetAttr(obj, name);
    if (!found && PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    return found;
#endif
}

// The class's name without its module, as the interpreter shows it.
inline const char *short_type_name(PyTypeObject *type)
{
    const char *dot = std::strrchr(type->tp_name, '.');
    return dot ? dot + 1 : type->tp_name;
}

// Whether the weak reference `ref` refers to `obj` (false once it is dead).
inline bool weakref_target_is(PyObject *ref, PyObject *obj)
{
#if PY_VERSION_HEX >= 0x030D0000
    PyObject *target = nullptr;
    if (PyWeakref_GetRef(ref, &target) < 0) {
        PyErr_Clear();
        return false;
    }
    Py_XDECREF(target);
    return target && target == obj;
#else
    return PyWeakref_GetObject(ref) == obj;
#endif
}

// The object the weak reference `ref` refers to, as a new reference;
// nullptr (and no exception) once it is dead.
inline PyObject *weakref_target(PyObject *ref)
{
#if PY_VERSION_HEX >= 0x030D0000
    PyObject *target = nullptr;
    if (PyWeakref_GetRef(ref, &target) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    return target;
#else
    PyObject *target = PyWeakref_GetObject(ref);
    if (target == Py_None)
        return nullptr;
    Py_INCREF(target);
    return target;
#endif
}

// ---------------------------------------------------------------- direct slots
//
// A class made by type() whose body defines a comparison or item method
// gets the interpreter's generic slot, which looks the method up by name
// and calls it on every use; a dict subclass gets it for its item lookup
// too (the dict's own __getitem__ is no slot wrapper).  These give such a
// class's slot a C function instead.  The function must answer exactly as
// the generic slot would: it checks that the class still holds the method
// it stands for and takes the generic way otherwise.  Assigning a slot
// method on the class afterwards has the interpreter put its generic slot
// back; subclasses made later get theirs as before.  Without the switch the
// class keeps the generic slot.

inline void set_richcompare(PyTypeObject *type, richcmpfunc fn)
{
#if HALVEXPY_CPY_DIRECT_SLOTS
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE)
        type->tp_richcompare = fn;
#else
    (void)type, (void)fn;
#endif
}

inline void set_subscript(PyTypeObject *type, binaryfunc fn)
{
#if HALVEXPY_CPY_DIRECT_SLOTS
    if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && type->tp_as_mapping)
        type->tp_as_mapping->mp_subscript = fn;
#else
    (void)type, (void)fn;
#endif
}

// ---------------------------------------------------------------- tracebacks

// Adds an entry "funcname" at filename:lineno to the traceback of the
// exception being raised (which must be set).
inline void add_traceback(const char *funcname, const char *filename, int lineno)
{
#if HALVEXPY_CPY_TRACEBACK
    _PyTraceback_Add(funcname, filename, lineno);
#else
    // A frame of an empty code object named after the place, as the
    // interpreter makes it; when any step fails the exception stays as it was.
    PyObject *exc = PyErr_GetRaisedException();
    PyObject *globals = PyDict_New();
    PyCodeObject *code = globals ? PyCode_NewEmpty(filename, funcname, lineno) : nullptr;
    PyFrameObject *frame =
        code ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    if (frame)
        PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
    Py_XDECREF(globals);
#endif
}

}   // namespace halvexpy::cpython
