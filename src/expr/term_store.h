// term_store.h: the term lists of one expression block.
//
// A block's terms live in one of two forms:
//
//  - vector form: a C++ vector of (coefficient, variables) records, each
//    variable a strong reference.  Every expression starts here and stays
//    here unless Python code is handed its lists; appends cost no Python
//    allocation beyond the reference to the variable.
//  - list form: the Python lists themselves (coefficients, then one list per
//    variable position), each a strong reference or null for None.  An
//    expression switches to it when its pickled state hands the lists out
//    (pickling, copy.copy) or when __setstate__ hands lists in.  From then on
//    those very list objects are the storage, so whoever shares them sees
//    every change, as the pickled form promises.
//
// Every operation that installs new lists (clear, flatten of a chain,
// normalisation, removal by variable, products) returns the block to vector
// form: a new list is private until it is handed out again.
#pragma once

#include "binding/binding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvexpy::expr {

template <int NV> struct Term {
    double coeff;
    PyObject *var[NV];
};

// A growable array of trivially copyable records.  It grows with realloc,
// which moves a large block by remapping its pages instead of copying them:
// a sum of a million terms grows without a million-term copy.
template <class T> class TermBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TermBuffer() = default;
    TermBuffer(const TermBuffer &) = delete;
    TermBuffer &operator=(const TermBuffer &) = delete;
    TermBuffer(TermBuffer &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_)
    {
        o.p_ = nullptr;
        o.n_ = o.cap_ = 0;
    }
    TermBuffer &operator=(TermBuffer &&o) noexcept
    {
        if (this != &o) {
            std::free(p_);
            p_ = o.p_;
            n_ = o.n_;
            cap_ = o.cap_;
            o.p_ = nullptr;
            o.n_ = o.cap_ = 0;
        }
        return *this;
    }
    ~TermBuffer() { std::free(p_); }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    size_t capacity() const { return cap_; }
    T *data() { return p_; }
    const T *data() const { return p_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    T *begin() { return p_; }
    T *end() { return p_ + n_; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + n_; }

    void reserve(size_t want)
    {
        if (want <= cap_)
            return;
        if (want > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void *q = std::realloc(p_, want * sizeof(T));
        if (!q)
            throw std::bad_alloc();
        p_ = static_cast<T *>(q);
        cap_ = want;
    }
    void push_back(const T &t)
    {
        if (n_ == cap_)
            reserve(cap_ < 4 ? 4 : 2 * cap_);
        p_[n_++] = t;
    }
    // Appends src[0..n); src must not point into this buffer.
    void append(const T *src, size_t n)
    {
        if (n_ + n > cap_)
            reserve(std::max(n_ + n, 2 * cap_));
        std::memcpy(static_cast<void *>(p_ + n_), src, n * sizeof(T));
        n_ += n;
    }
    // Appends its own records [off, off + n), which lie within the size.
    void append_own(size_t off, size_t n)
    {
        if (n_ + n > cap_)
            reserve(std::max(n_ + n, 2 * cap_));
        std::memcpy(static_cast<void *>(p_ + n_), p_ + off, n * sizeof(T));
        n_ += n;
    }
    void erase(size_t i)
    {
        std::memmove(static_cast<void *>(p_ + i), p_ + i + 1, (n_ - i - 1) * sizeof(T));
        --n_;
    }
    void clear() { n_ = 0; }
    // Drops the records from n on (n within the size).
    void truncate(size_t n) { n_ = n; }

private:
    T *p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

// A vector of terms owning one reference to every variable it holds.
// References are dropped only after the vector has been detached, since a
// decref may run arbitrary code.
template <int NV> class OwnedTerms {
public:
    using T = Term<NV>;
    OwnedTerms() = default;
    OwnedTerms(const OwnedTerms &) = delete;
    OwnedTerms &operator=(const OwnedTerms &) = delete;
    OwnedTerms(OwnedTerms &&o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
    OwnedTerms &operator=(OwnedTerms &&o) noexcept
    {
        if (this != &o) {
            TermBuffer<T> old = std::move(v_);
            v_ = std::move(o.v_);
            o.v_.clear();
            release(old);
        }
        return *this;
    }
    ~OwnedTerms() { release(v_); }

    size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    T &operator[](size_t i) { return v_[i]; }
    const T &operator[](size_t i) const { return v_[i]; }
    T *data() { return v_.data(); }
    const T *data() const { return v_.data(); }
    void reserve(size_t n) { v_.reserve(n); }

    // Borrowed variables; the new term takes its own references.
    void push(double c, PyObject *const *vars)
    {
        T t;
        t.coeff = c;
        for (int k = 0; k < NV; ++k)
            t.var[k] = vars[k];
        v_.push_back(t);
        for (int k = 0; k < NV; ++k)
            Py_INCREF(vars[k]);
    }
    void push(double c, PyObject *var)
        requires(NV == 1)
    {
        v_.push_back(T{c, {var}});
        Py_INCREF(var);
    }

    // Appends 1.0 * vars[i] for every i when each variable is exactly of
    // `type`, reading each one once; false with nothing appended otherwise.
    // The variables lie anywhere in memory (a column of a family): each is
    // fetched a few terms ahead.  A variable met before the refusal must be
    // held elsewhere too (its reference is taken and given back).
    bool push_ones_of(PyTypeObject *type, PyObject *const *vars, size_t n)
        requires(NV == 1)
    {
        const size_t old = v_.size();
        v_.reserve(old + n);
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                __builtin_prefetch(vars[i + kAhead], 1);
            PyObject *v = vars[i];
            if (!Py_IS_TYPE(v, type)) {
                for (size_t j = old; j < v_.size(); ++j)
                    Py_DECREF(v_[j].var[0]);
                v_.truncate(old);
                return false;
            }
            v_.push_back(T{1.0, {v}});
            Py_INCREF(v);
        }
        return true;
    }

    // Appends copies of src[0..n) (borrowed); src may point into this vector.
    void append_copy(const T *src, size_t n)
    {
        if (n == 0)
            return;
        // Whether src lies in our own storage is decided on addresses as
        // integers, before any growth: ordering pointers into different
        // blocks is unspecified, and an offset computed from a pointer into
        // the old block reads (to the compiler) as a use after realloc.
        const auto addr = reinterpret_cast<std::uintptr_t>(src);
        const auto base = reinterpret_cast<std::uintptr_t>(v_.data());
        size_t old = v_.size();
        if (base && addr >= base && addr < base + old * sizeof(T)) {
            // Appending (part of) itself: the buffer copies from its own
            // storage after growing.
            v_.append_own((addr - base) / sizeof(T), n);
        } else {
            v_.append(src, n);
        }
        for (size_t i = old; i < v_.size(); ++i)
            for (int k = 0; k < NV; ++k)
                Py_INCREF(v_[i].var[k]);
    }

    // Moves every term of `from` (another vector) to the end of this one,
    // references included: `from` is left empty, its storage kept.
    void take_all(OwnedTerms &from)
    {
        v_.append(from.v_.data(), from.v_.size());
        from.v_.clear();
    }

    // Removes term i (in range) and drops its references.
    void erase(size_t i)
    {
        T t = v_[i];
        v_.erase(i);
        for (int k = 0; k < NV; ++k)
            Py_DECREF(t.var[k]);
    }

    void clear()
    {
        TermBuffer<T> old = std::move(v_);
        v_.clear();
        release(old);
    }

    // Drops every term but keeps the storage: only for a record that nothing
    // else can reach any more (one being parked for reuse).
    void clear_keep_capacity() { release(v_); }
    size_t capacity() const { return v_.capacity(); }

    int traverse(visitproc visit, void *arg) const
    {
        for (const T &t : v_)
            for (int k = 0; k < NV; ++k)
                Py_VISIT(t.var[k]);
        return 0;
    }

private:
    // How many terms ahead a walk over the variables fetches them.
    static constexpr size_t kAhead = 16;

    static void release(TermBuffer<T> &v)
    {
        const size_t n = v.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                for (int k = 0; k < NV; ++k)
                    __builtin_prefetch(v[i + kAhead].var[k], 1);
            for (int k = 0; k < NV; ++k)
                Py_DECREF(v[i].var[k]);
        }
        v.clear();
    }
    TermBuffer<T> v_;
};

// Python's own wording for the failures of list operations on a field that
// holds None.
inline bool none_field_error(const char *what)
{
    PyErr_SetString(PyExc_TypeError, what);
    return false;
}

// float(o) with the exact float and int cases inline.
inline bool as_double(PyObject *o, double &out)
{
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    return to_double(o, out);
}

// Normalises a list index the way list indexing does; false with the
// exception set.  `assign` selects the message of item deletion.
inline bool list_index(PyObject *index, Py_ssize_t n, Py_ssize_t &out, bool assign)
{
    Py_ssize_t i = PyNumber_AsSsize_t(index, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred())
        return false;
    if (i < 0)
        i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError,
                        assign ? "list assignment index out of range" : "list index out of range");
        return false;
    }
    out = i;
    return true;
}

template <int NV> class TermStore {
public:
    using T = Term<NV>;
    static constexpr int kLists = NV + 1;

    // A fresh store holds None in every list field (list form, no lists).
    TermStore() = default;
    TermStore(const TermStore &) = delete;
    TermStore &operator=(const TermStore &) = delete;
    ~TermStore() { clear_all(); }

    bool is_list_form() const { return listform_; }
    // Small vector-form storage worth keeping for a reused record.
    bool reusable() const { return !listform_ && terms_.capacity() <= 16; }
    OwnedTerms<NV> &vec() { return terms_; }
    const OwnedTerms<NV> &vec() const { return terms_; }
    PyObject *list(int k) const { return lists_[k]; }

    // Number of terms: len() of the coefficient list.
    Py_ssize_t size() const
    {
        if (!listform_)
            return static_cast<Py_ssize_t>(terms_.size());
        if (!lists_[0]) {
            none_field_error("object of type 'NoneType' has no len()");
            return -1;
        }
        return PyList_GET_SIZE(lists_[0]);
    }

    // Appends every term to `out` (strong references), whatever the form.
    // In list form each coefficient is converted with float(); a variable
    // list shorter than the coefficient list is an IndexError.
    bool collect(OwnedTerms<NV> &out) const
    {
        if (!listform_) {
            out.append_copy(terms_.data(), terms_.size());
            return true;
        }
        for (int k = 0; k < kLists; ++k)
            if (!lists_[k])
                return none_field_error("'NoneType' object is not iterable");
        // The lists are held while their items are converted: a conversion
        // may run Python code that changes them.
        Ref hold[kLists];
        for (int k = 0; k < kLists; ++k)
            hold[k] = Ref::borrow(lists_[k]);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hold[0].get()); ++i) {
            Ref c = Ref::borrow(PyList_GET_ITEM(hold[0].get(), i));
            double d;
            if (!as_double(c.get(), d))
                return false;
            PyObject *vs[NV];
            for (int k = 0; k < NV; ++k) {
                PyObject *l = hold[k + 1].get();
                if (i >= PyList_GET_SIZE(l)) {
                    PyErr_SetString(PyExc_IndexError, "list index out of range");
                    return false;
                }
                vs[k] = PyList_GET_ITEM(l, i);
            }
            out.push(d, vs);
        }
        return true;
    }

    // Appends one term (borrowed variables).
    bool append(double c, PyObject *const *vars)
    {
        if (!listform_) {
            terms_.push(c, vars);
            return true;
        }
        for (int k = 0; k < kLists; ++k)
            if (!lists_[k]) {
                PyErr_SetString(PyExc_AttributeError,
                                "'NoneType' object has no attribute 'append'");
                return false;
            }
        Ref f = Ref::steal(PyFloat_FromDouble(c));
        if (!f || PyList_Append(lists_[0], f) < 0)
            return false;
        for (int k = 0; k < NV; ++k)
            if (PyList_Append(lists_[k + 1], vars[k]) < 0)
                return false;
        return true;
    }

    // Appends src[0..n) (borrowed; may be this store's own vector).
    bool extend(const T *src, size_t n)
    {
        if (!listform_) {
            terms_.append_copy(src, n);
            return true;
        }
        for (int k = 0; k < kLists; ++k)
            if (!lists_[k])
                return none_field_error("'NoneType' object is not iterable");
        // Build the new entries first: src may be a snapshot of these lists.
        Ref add[kLists];
        for (int k = 0; k < kLists; ++k) {
            add[k] = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
            if (!add[k])
                return false;
        }
        for (size_t i = 0; i < n; ++i) {
            PyObject *f = PyFloat_FromDouble(src[i].coeff);
            if (!f)
                return false;
            PyList_SET_ITEM(add[0].get(), static_cast<Py_ssize_t>(i), f);
            for (int k = 0; k < NV; ++k)
                PyList_SET_ITEM(add[k + 1].get(), static_cast<Py_ssize_t>(i),
                                Py_NewRef(src[i].var[k]));
        }
        for (int k = 0; k < kLists; ++k) {
            Py_ssize_t len = PyList_GET_SIZE(lists_[k]);
            if (PyList_SetSlice(lists_[k], len, len, add[k]) < 0)
                return false;
        }
        return true;
    }

    // del list[index] on each list, in the given order of list numbers
    // (0 the coefficients, k the k-th variable list).
    bool del_item(PyObject *index, const int (&order)[kLists])
    {
        if (listform_) {
            for (int k : order) {
                if (!lists_[k])
                    return none_field_error("'NoneType' object doesn't support item deletion");
                if (PyObject_DelItem(lists_[k], index) < 0)
                    return false;
            }
            return true;
        }
        Py_ssize_t i;
        if (!list_index(index, static_cast<Py_ssize_t>(terms_.size()), i, true))
            return false;
        terms_.erase(static_cast<size_t>(i));
        return true;
    }

    // Installs new content in vector form; the old lists or terms go.
    void install(OwnedTerms<NV> &&nt)
    {
        OwnedTerms<NV> old = std::move(terms_);
        terms_ = std::move(nt);
        PyObject *oldlists[kLists];
        for (int k = 0; k < kLists; ++k) {
            oldlists[k] = lists_[k];
            lists_[k] = nullptr;
        }
        listform_ = false;
        for (int k = 0; k < kLists; ++k)
            Py_XDECREF(oldlists[k]);
    }

    // Multiplies every coefficient by m (m on the left).  In list form the
    // coefficient list is replaced by a new list.
    bool scale(double m)
    {
        if (!listform_) {
            for (size_t i = 0; i < terms_.size(); ++i)
                terms_[i].coeff = m * terms_[i].coeff;
            return true;
        }
        if (!lists_[0])
            return none_field_error("'NoneType' object is not iterable");
        Ref src = Ref::borrow(lists_[0]);
        Ref out = Ref::steal(PyList_New(0));
        if (!out)
            return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(src.get()); ++i) {
            Ref c = Ref::borrow(PyList_GET_ITEM(src.get(), i));
            double d;
            if (!as_double(c.get(), d))
                return false;
            Ref f = Ref::steal(PyFloat_FromDouble(m * d));
            if (!f || PyList_Append(out, f) < 0)
                return false;
        }
        set_list(0, out.release());
        return true;
    }

    // list_k[index] with list indexing semantics (ints, slices).
    PyObject *item(int k, PyObject *index) const
    {
        if (listform_) {
            if (!lists_[k]) {
                none_field_error("'NoneType' object is not subscriptable");
                return nullptr;
            }
            return PyObject_GetItem(lists_[k], index);
        }
        if (PyIndex_Check(index)) {
            Py_ssize_t i;
            if (!list_index(index, static_cast<Py_ssize_t>(terms_.size()), i, false))
                return nullptr;
            const T &t = terms_[static_cast<size_t>(i)];
            return k == 0 ? PyFloat_FromDouble(t.coeff) : Py_NewRef(t.var[k - 1]);
        }
        if (PySlice_Check(index)) {
            Ref l = Ref::steal(make_list(k));
            return l ? PyObject_GetItem(l, index) : nullptr;
        }
        PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                     Py_TYPE(index)->tp_name);
        return nullptr;
    }

    // Switches to list form (the lists are then the storage) and gives the
    // lists, borrowed; a null entry stands for None.
    bool expose(PyObject *(&out)[kLists])
    {
        if (!listform_) {
            PyObject *made[kLists];
            for (int k = 0; k < kLists; ++k) {
                made[k] = make_list(k);
                if (!made[k]) {
                    for (int j = 0; j < k; ++j)
                        Py_DECREF(made[j]);
                    return false;
                }
            }
            OwnedTerms<NV> old = std::move(terms_);
            for (int k = 0; k < kLists; ++k)
                lists_[k] = made[k];
            listform_ = true;
        }
        for (int k = 0; k < kLists; ++k)
            out[k] = lists_[k];
        return true;
    }

    // Replaces list k (steals `list`, which may be null for None); the store
    // goes to list form first so the other fields keep their content.
    bool assign_list(int k, PyObject *list)
    {
        PyObject *unused[kLists];
        if (!expose(unused)) {
            Py_XDECREF(list);
            return false;
        }
        set_list(k, list);
        return true;
    }

    int traverse(visitproc visit, void *arg) const
    {
        for (int k = 0; k < kLists; ++k)
            Py_VISIT(lists_[k]);
        return terms_.traverse(visit, arg);
    }

    // Every field None (list form, no lists), as after allocation.
    void clear_all()
    {
        OwnedTerms<NV> old = std::move(terms_);
        listform_ = true;
        for (int k = 0; k < kLists; ++k)
            Py_CLEAR(lists_[k]);
    }

private:
    void set_list(int k, PyObject *list)
    {
        PyObject *old = lists_[k];
        lists_[k] = list;
        Py_XDECREF(old);
    }

    // New list of column k of the vector form.
    PyObject *make_list(int k) const
    {
        Py_ssize_t n = static_cast<Py_ssize_t>(terms_.size());
        PyObject *l = PyList_New(n);
        if (!l)
            return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            const T &t = terms_[static_cast<size_t>(i)];
            PyObject *o = k == 0 ? PyFloat_FromDouble(t.coeff) : Py_NewRef(t.var[k - 1]);
            if (!o) {
                Py_DECREF(l);
                return nullptr;
            }
            PyList_SET_ITEM(l, i, o);
        }
        return l;
    }

    OwnedTerms<NV> terms_;
    PyObject *lists_[kLists] = {};   // strong or null; meaningful in list form only
    bool listform_ = true;
};

}   // namespace halvexpy::expr
