// model_column.hpp: one per-object attribute column of the model store.
//
// A column holds one value per object of its kind.  Most attributes keep
// their default for every object (tags, hints, IIS force flags), so a column
// stays empty until the first non-default value arrives and only then grows
// to one entry per object.  The owning store keeps the object count; every
// call that may allocate takes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace hvx {

template <class T> class Column {
public:
    Column() = default;
    explicit Column(T def) : def_(std::move(def)) {}

    const T &get(size_t i) const { return v_.empty() ? def_ : v_[i]; }
    const T &def() const { return def_; }
    bool allocated() const { return !v_.empty(); }

    // Writes entry i of a column of n entries.
    void set(size_t i, T x, size_t n)
    {
        if (v_.empty()) {
            if (x == def_)
                return;
            v_.assign(n, def_);
        }
        v_[i] = std::move(x);
    }

    // Mutable access to entry i; allocates the column.
    T &mut(size_t i, size_t n)
    {
        if (v_.empty())
            v_.assign(n, def_);
        return v_[i];
    }

    // Appends one entry to a column of n entries.
    void push(T x, size_t n)
    {
        if (v_.empty()) {
            if (x == def_)
                return;
            v_.reserve(n + 1);
            v_.assign(n, def_);
        }
        v_.push_back(std::move(x));
    }

    // Appends `count` entries get(0) ... get(count - 1) to a column of n
    // entries, as that many push() calls.
    template <class Get> void push_each(size_t count, size_t n, Get &&get)
    {
        size_t k = 0;
        if (v_.empty()) {
            while (k < count && get(k) == def_)
                ++k;
            if (k == count)
                return;
            v_.reserve(n + count);
            v_.assign(n + k, def_);
        } else if (v_.capacity() < v_.size() + count)
            v_.reserve(std::max(v_.size() + count, 2 * v_.capacity()));
        for (; k < count; ++k)
            v_.push_back(get(k));
    }

    // Appends the entries of `src` (moved out) to a column of n entries: a
    // column with nothing stored takes the vector itself.
    void append_moved(std::vector<T> &&src, size_t n)
    {
        if (v_.empty() && n == 0) {
            v_ = std::move(src);
            return;
        }
        if (v_.empty())
            v_.reserve(n + src.size());
        v_.resize(n, def_);
        v_.insert(v_.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
    }

    // Moves the m entries of `o` (a column of the same attribute, so with
    // the same default) to the end of a column of n entries; `o` is left
    // empty.
    void append(Column &o, size_t n, size_t m)
    {
        if (!o.allocated()) {
            if (!v_.empty())
                v_.resize(n + m, def_);
            return;
        }
        if (v_.empty() && n == 0) {
            v_ = std::move(o.v_);
        } else {
            if (v_.empty())
                v_.assign(n, def_);
            v_.insert(v_.end(), std::make_move_iterator(o.v_.begin()),
                      std::make_move_iterator(o.v_.end()));
        }
        o.v_.clear();
        o.v_.shrink_to_fit();
    }

    // Grows or shrinks the column to n entries; new entries take the default.
    void resize(size_t n)
    {
        if (!v_.empty())
            v_.resize(n, def_);
    }

    // Keeps entry i at position keep[i] (ascending), drops it when keep[i] < 0.
    void compact(const std::vector<int> &keep, size_t new_n)
    {
        if (v_.empty())
            return;
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i] >= 0 && size_t(keep[i]) != i)
                v_[size_t(keep[i])] = std::move(v_[i]);
        v_.resize(new_n);
    }

    // Every entry back to the default.
    void clear()
    {
        v_.clear();
        v_.shrink_to_fit();
    }

private:
    T def_{};
    std::vector<T> v_;
};

}   // namespace hvx
