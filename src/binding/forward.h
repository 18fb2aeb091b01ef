// forward.h: Forward<Fn>, the entry that parses a call's arguments and hands
// them to a plain C++ function, so that a member is written as a function of
// its parameters.
#pragma once

#include "binding/binding.h"

#include <cstddef>
#include <utility>

namespace halvexpy {

namespace forward_detail {

template <class... P> constexpr size_t arity(PyObject *(*)(P...)) { return sizeof...(P); }

template <auto Fn, class Seq, auto... Extra> struct Forward;

template <auto Fn, size_t... I, auto... Extra>
struct Forward<Fn, std::index_sequence<I...>, Extra...> {
    static PyObject *call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
    {
        PyObject *v[sizeof...(I)];
        if (!spec.parse(args, nargs, kwnames, v))
            return nullptr;
        return Fn(v[I]..., Extra...);
    }
};

}   // namespace forward_detail

// The entry of a function or method whose spec names exactly the leading
// parameters of `Fn` (for a method, self first): parses them and calls
// Fn(arguments..., Extra...).  The trailing `Extra` values are fixed per
// binding (a handle kind, an entry name).
// No "*args"/"**kw" parameters: their slots would need releasing.
template <auto Fn, auto... Extra>
PyObject *Forward(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    constexpr size_t n = forward_detail::arity(Fn) - sizeof...(Extra);
    return forward_detail::Forward<Fn, std::make_index_sequence<n>, Extra...>::call(args, nargs,
                                                                                    kwnames, spec);
}

}   // namespace halvexpy
