// objects.h: the modelling objects as other source files use them from C++.
//
// The handle classes (Var, Constr, SOS, QConstr, GenConstr) are Python-level
// classes whose instances keep exactly two entries in their instance
// dictionary: `_cmodel` (the owning model's capsule, or None once the model is
// disposed) and the index attribute (`_colno`, `_rowno`, `_sosno`,
// `_qconstrno`, `_genconstrno`).  The index encodes the state:
//   p >= 0   numbered at position p
//   -1       kIndexPending: waiting for the next update (or detached by
//            dispose)
//   -2       kIndexRemoved: removed by an update
//   -3 - p   encode_removal(p): removal queued for the object still at
//            position p (decode_index gives p back)
// The functions below read and write those entries directly, without the
// Python-level __init__/__setattr__ round trip; they are equivalent to the
// Python-level paths because neither name is a descriptor of the classes.
//
// All functions need the interpreter lock.  Class objects are cached when
// their unit runs and live as long as the process.
#pragma once

#include "binding/binding.h"
#include "binding/speed_caches.h"
#include "binding/var_class.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace halvexpy {

// Object kind numbers, the library's codes for the kind an attribute
// belongs to (the model itself is 0).
enum class HandleKind : int {
    kVar = 1,
    kConstr = 2,
    kSOS = 3,
    kQConstr = 4,
    kGenConstr = 5,
};

// ---------------------------------------------------------------- classes

// Borrowed references; nullptr until the class's unit has run.
PyObject *handle_class(HandleKind kind);
PyObject *tempconstr_class();
PyObject *column_class();
PyObject *genexpr_class();

// isinstance tests against the cached classes (subclasses count); false
// while the class does not exist yet.  Never raise.
bool is_constr(PyObject *o);
bool is_sos(PyObject *o);
bool is_qconstr(PyObject *o);
bool is_genconstr(PyObject *o);
bool is_handle(PyObject *o, HandleKind kind);
bool is_tempconstr(PyObject *o);
bool is_column(PyObject *o);
bool is_genexpr(PyObject *o);

// isinstance tests against the matrix classes, which a later unit binds:
// read by name at each use (module_class.h), so 1, 0, or -1 with the
// exception isinstance raised.  Numbers, variables, scalar expressions and
// the other scalar objects are turned away without a class lookup.
// An MVar, MLinExpr or MQuadExpr.
int is_matrix_expression(PyObject *o);
// An MVar or MLinExpr.
int is_linear_matrix_expression(PyObject *o);

// ---------------------------------------------------------------- handles

// New handle holding `cmodel` (borrowed; the model passes its own capsule
// object so that the handles of one model share it) and the raw index.
// New reference, or nullptr with an exception set.
PyObject *new_handle(HandleKind kind, PyObject *cmodel, int index);
PyObject *new_var(PyObject *cmodel, int index);
// The same with the raw index as an int object the caller holds (borrowed),
// which the handle then shares: a family of a million variables keyed by
// their own positions keeps one int per variable, not three.
PyObject *new_var(PyObject *cmodel, PyObject *index);
PyObject *new_constr(PyObject *cmodel, PyObject *index);

// The index entry a handle at `position` holds: an int of that value (new
// reference, nullptr with an exception).  Positions below a bound share one
// int object per value across all handles and models (the index numbers
// cache of binding/speed_caches.h): a handle then costs no int of its own.
PyObject *index_number(long position);

// Returned by the index readers on failure (an exception is then set).
constexpr int kBadIndex = INT_MIN;

// The raw index of a handle (see the top of this file): its position, one
// of these two, or a queued removal, which encode_removal makes and
// decode_index takes back to the position.
constexpr int kIndexPending = -1;   // waiting for the next update, or detached
constexpr int kIndexRemoved = -2;   // removed by an update

// The raw index of a removal queued for the object at position `pos`.
template <class I> constexpr I encode_removal(I pos) { return -pos - 3; }
template <class I> constexpr bool is_queued_removal(I raw) { return raw < kIndexRemoved; }

// The position a raw index stands for: the index itself for a position,
// kIndexPending and kIndexRemoved; the position of a queued removal (the
// encoding is its own inverse).
template <class I> constexpr I decode_index(I raw)
{
    return is_queued_removal(raw) ? encode_removal(raw) : raw;
}
static_assert(decode_index(encode_removal(0)) == 0 && decode_index(encode_removal(7L)) == 7L);
static_assert(decode_index(kIndexPending) == kIndexPending && !is_queued_removal(kIndexRemoved));

// The raw index attribute (not decoded), read straight from the instance
// dictionary.  kBadIndex with an exception when it is missing or not an int
// that fits a C int.
int handle_index(PyObject *handle, HandleKind kind);
int var_index(PyObject *var);

// Writes the raw index attribute (what Model.update, remove and dispose do).
// Returns false with an exception set.
bool set_handle_index(PyObject *handle, HandleKind kind, int index);

// Moves whenever a handle's `_cmodel` or index entry may have been written:
// set_handle_index, HandleBatch::set_index and every private attribute set
// through a handle's __setattr__ move it.  What was read from handles (the
// column positions of a matrix variable) holds while it keeps its value.
inline uint64_t g_handle_writes = 0;

// Column positions read from a run of handles, kept for a later call on the
// same handles: they hold for the model of `capsule` while no handle entry
// was written (a model keeps every handle it made alive until it writes
// the handle's index, so an address stands for the same handle meanwhile).
struct KeptColumns {
    Ref capsule;   // held, so that no other capsule takes its address
    uint64_t writes = 0;
    std::vector<PyObject *> handles;   // addresses only, not held
    std::vector<int> cols;

    // Whether the positions are those of items[0..n) in the model of `owner`.
    bool holds(PyObject *owner, PyObject *const *items, size_t n) const
    {
        return kSpeedCaches && capsule.get() == owner && writes == g_handle_writes &&
               handles.size() == n &&
               std::memcmp(items, handles.data(), n * sizeof(PyObject *)) == 0;
    }
    // The same for items lying `stride` bytes apart from `first` (the
    // variable fields of an array of records).
    bool holds(PyObject *owner, const void *first, size_t n, size_t stride) const
    {
        if (stride == sizeof(PyObject *))
            return holds(owner, static_cast<PyObject *const *>(first), n);
        if (!kSpeedCaches || capsule.get() != owner || writes != g_handle_writes ||
            handles.size() != n)
            return false;
        const char *p = static_cast<const char *>(first);
        for (size_t i = 0; i < n; ++i, p += stride) {
            PyObject *item;
            std::memcpy(&item, p, sizeof item);
            if (item != handles[i])
                return false;
        }
        return true;
    }
    // Keeps col[0..n) as the positions of items[0..n); without memory for
    // them, keeps nothing.
    void keep(PyObject *owner, PyObject *const *items, const int *col, size_t n)
    {
        if (!kSpeedCaches)
            return;
        try {
            handles.assign(items, items + n);
            cols.assign(col, col + n);
        } catch (const std::bad_alloc &) {
            forget(true);
            return;
        }
        capsule = Ref::borrow(owner);
        writes = g_handle_writes;
    }
    // Drops the positions; `release` gives their memory back too.
    void forget(bool release)
    {
        capsule = Ref();
        if (release) {
            std::vector<PyObject *>().swap(handles);
            std::vector<int>().swap(cols);
        }
        handles.clear();
        cols.clear();
    }
};

// Makes, reads and renumbers the handles of one kind by the thousand: what
// new_handle, handle_index and set_handle_index do, with the class checks
// and the lookup of where the two entries live done once per batch instead
// of once per handle.  A handle it cannot treat that way (a subclass
// instance, one whose entries were moved to a dictionary of their own)
// takes the generic path, so each call has the same outcome as its single
// form.  Lives within one call: it holds no references.
class HandleBatch {
public:
    explicit HandleBatch(HandleKind kind);
    PyObject *make(PyObject *cmodel, PyObject *index);   // new reference
    int index(PyObject *handle);
    bool set_index(PyObject *handle, int index);
    // The handle's `_cmodel` entry, borrowed; nullptr without an exception
    // when the generic lookup must answer.
    PyObject *capsule(PyObject *handle);
    // A walk over items[0..n) calls this before it reads items[i]: it asks
    // the processor for the memory of the handles a few steps ahead (the
    // walks over a model's handles wait on memory, not on work).  Null
    // items allowed.
    void ahead(PyObject *const *items, Py_ssize_t i, Py_ssize_t n) const;

private:
    HandleKind kind_;
    PyTypeObject *type_ = nullptr;   // the kind's class when the slots are known
    int cmodel_slot_ = -1, index_slot_ = -1;
    bool checked_ = false;   // the slots were confirmed on a handle (or refuted)
    void find_slots();
    bool confirm(PyObject *handle);
    PyObject **entries(PyObject *handle);   // the handle's inline entries, or null
};

// The two entries of one handle of exactly the kind's class, borrowed and
// read in place without running any code, when its class keeps them where
// it did for the handles made before; false (no exception, nothing read)
// otherwise, for the generic lookup.
bool handle_entries_in_place(PyObject *handle, HandleKind kind, PyObject *&cmodel,
                             PyObject *&index);

// decode_index(handle_index(...)): what __cindex__() returns.
int handle_cindex(PyObject *handle, HandleKind kind);

// ---------------------------------------------------------------- TempConstr

// TempConstr(lhs, sense, rhs) with the constructor's folding of matrix
// operands, without the Python-level call.  Arguments borrowed; new
// reference or nullptr with an exception set.
PyObject *new_tempconstr(PyObject *lhs, PyObject *sense, PyObject *rhs);

// The sides `_lhs`, `_sense` and `_rhs` of a TempConstr, read as attribute
// lookups read them, in that order.  false with an exception.
bool tempconstr_sides(PyObject *tc, Ref sides[3]);
// The same sides borrowed, read in place without running any code, for an
// instance of the TempConstr class itself whose entries sit where the class
// keeps them; false (no exception, nothing read) otherwise.
bool tempconstr_sides_in_place(PyObject *tc, PyObject *sides[3]);

// ---------------------------------------------------------------- helpers

// _extract_varlike_cindex / _extract_constrlike_cindex: the position (0 or
// more) or -1 with an exception set.  `model` may be nullptr or None for no
// ownership test.
int extract_varlike_cindex(PyObject *source, PyObject *model);
int extract_constrlike_cindex(PyObject *source, PyObject *model);

// _simpleexpr(arg): a new LinExpr or QuadExpr, or nullptr with an exception.
PyObject *simpleexpr(PyObject *arg);

// Bind _simpleexpr, and _extract_varlike_cindex with
// _extract_constrlike_cindex, in the module (called by the unit that owns
// those names, in its order).  0 or -1.
int bind_simpleexpr(PyObject *module);
int bind_index_extractors(PyObject *module);

// ---------------------------------------------------------------- from the expression code

// Defined in expr/, which builds on this folder; declared here so that no
// source file of objects/ includes expr/.

// An instance of LinExpr or QuadExpr (or a subclass).  Never raises.
bool is_expression(PyObject *o);

// Adds the arithmetic and comparison members to the Var class body, right
// after its other members.
void var_operator_members(ClassBuilder &builder);
// Gives the finished Var class its comparison slot (expr/var_operators.cpp).
int install_var_compare(PyObject *cls);

}   // namespace halvexpy
