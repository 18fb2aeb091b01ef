// iterable.h: the one iterable test (isinstance(o, collections.abc.Iterable)),
// unpacking into a fixed number of items, and the walk of a dict alongside
// keys that come in its own order.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// isinstance(o, collections.abc.Iterable): 1, 0, or -1 with an exception
// (only when collections.abc cannot be imported or isinstance raises).
// Lists and tuples answer without the class check.
int is_iterable(PyObject *o);

// The items of `obj` as `a, b, ... = obj` unpacks them into `count` names:
// a new tuple of exactly `count` items, or nullptr with the error that
// statement raises (at most count + 1 items are read).
PyObject *unpack_exact(PyObject *obj, Py_ssize_t count);

// Walks an exact dict alongside a run of keys that usually come in its own
// order (values made for the same keys): next(key, same) gives the value of
// the dict's next entry (borrowed) while same(entry key, key) holds; from the
// first that does not, null for good, and the caller looks keys up instead.
// A dict that is not exactly a dict is never walked.
class DictAlongside {
public:
    explicit DictAlongside(PyObject *d) : d_(PyDict_CheckExact(d) ? d : nullptr) {}

    template <class Same> PyObject *next(PyObject *key, Same &&same)
    {
        PyObject *k = nullptr, *v = nullptr;
        if (d_ && PyDict_Next(d_, &pos_, &k, &v) && same(k, key))
            return v;
        d_ = nullptr;
        return nullptr;
    }

private:
    PyObject *d_;
    Py_ssize_t pos_ = 0;
};

}   // namespace halvexpy
