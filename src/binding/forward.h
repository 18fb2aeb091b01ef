// forward.h: Forward<Fn>, the one entry that parses a call's arguments,
// converts them to the parameter types of a plain C++ function and calls it,
// so that a member is written as a function of its parameters and bound
// beside its ArgSpec.
#pragma once

#include "binding/binding.h"
#include "binding/handles.h"
#include "binding/number.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace halvexpy {

// ---------------------------------------------------------------- converters

// A name argument that may be None: `text` is nullptr for None, else the
// NUL-terminated bytes _stringtobytes(name) gives (a str's UTF-8 read in
// place, bytes as they stand, anything else encoded and kept by `holder`).
struct OptionalName {
    const char *text = nullptr;
    Ref holder;
    bool given() const { return text != nullptr; }
};

// A double parameter that takes anything float() accepts, texts included.
struct FloatText {
    double value = 0.0;
};

// The argument collected by "*rest" (a tuple) and by "**kw" (a dict, or
// nullptr when no keyword was left over); borrowed for the call, owned and
// released by Forward.
struct Rest {
    PyObject *tuple;
};
struct Keywords {
    PyObject *dict;
};

namespace forward_detail {

bool wrong_argument(const ArgSpec &spec, size_t i, const char *expected, PyObject *o);

// Arg<T>::convert(o, out, spec, i): false with an exception set, worded as
// CPython words an argument of the wrong type.
template <class T> struct Arg;

template <> struct Arg<PyObject *> {
    static bool convert(PyObject *o, PyObject *&out, const ArgSpec &, size_t)
    {
        out = o;
        return true;
    }
};

template <> struct Arg<double> {
    // A real number, as the library's double parameters take it (a text is
    // refused with TypeError).
    static bool convert(PyObject *o, double &out, const ArgSpec &, size_t)
    {
        return real_value(o, out);
    }
};

template <> struct Arg<FloatText> {
    static bool convert(PyObject *o, FloatText &out, const ArgSpec &, size_t)
    {
        return float_value(o, out.value);
    }
};

template <> struct Arg<int> {
    // A 32-bit C int (TypeError without an integer conversion, OverflowError
    // outside the range).
    static bool convert(PyObject *o, int &out, const ArgSpec &, size_t)
    {
        return int32_value(o, out);
    }
};

template <> struct Arg<char> {
    // A one-character str, bytes or bytearray (a sense or a variable type).
    static bool convert(PyObject *o, char &out, const ArgSpec &, size_t) { return to_char(o, out); }
};

template <> struct Arg<OptionalName> {
    static bool convert(PyObject *o, OptionalName &out, const ArgSpec &spec, size_t i)
    {
        if (o == Py_None) {
            out.text = nullptr;
            return true;
        }
        if (PyUnicode_CheckExact(o) || PyBytes_CheckExact(o)) {
            out.text = library_text(o);
            return out.text != nullptr;
        }
        out.holder = Ref::steal(string_to_bytes(o));
        if (!out.holder)
            return false;
        if (!PyBytes_Check(out.holder.get()))
            return wrong_argument(spec, i, "str, bytes or None", o);
        out.text = library_text(out.holder.get());
        return out.text != nullptr;
    }
};

// A library handle held in a capsule, read as unwrap() reads it: None gives
// nullptr (the library call then refuses it with its own code), anything
// but a capsule the capsule API's ValueError.
template <class T>
    requires std::is_object_v<T>
struct Arg<T *> {
    static bool convert(PyObject *o, T *&out, const ArgSpec &, size_t) { return unwrap(o, out); }
};

template <> struct Arg<Rest> {
    static bool convert(PyObject *o, Rest &out, const ArgSpec &, size_t)
    {
        out.tuple = o;
        return true;
    }
};

template <> struct Arg<Keywords> {
    static bool convert(PyObject *o, Keywords &out, const ArgSpec &, size_t)
    {
        out.dict = o;
        return true;
    }
};

template <class R, class... P> constexpr size_t arity(R (*)(P...)) { return sizeof...(P); }
template <size_t I, class R, class... P>
auto param_type(R (*)(P...)) -> std::remove_cvref_t<std::tuple_element_t<I, std::tuple<P...>>>;
template <auto Fn, size_t I> using ParamT = decltype(param_type<I>(Fn));

// Releases what "*rest" and "**kw" collected, once the call is over.
struct Collected {
    const ArgSpec &spec;
    PyObject **v;
    ~Collected()
    {
        if (spec.star_index() >= 0 || spec.dstar_index() >= 0)
            release_collected(spec, v);
    }
};

template <auto Fn, class Seq, auto... Extra> struct Forward;

template <auto Fn, size_t... I, auto... Extra>
struct Forward<Fn, std::index_sequence<I...>, Extra...> {
    static PyObject *call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
    {
        PyObject *v[sizeof...(I) > 0 ? sizeof...(I) : 1];
        if (!spec.parse(args, nargs, kwnames, v))
            return nullptr;
        Collected collected{spec, v};
        std::tuple<ParamT<Fn, I>...> a;
        if (!(Arg<ParamT<Fn, I>>::convert(v[I], std::get<I>(a), spec, I) && ...))
            return nullptr;
        return Fn(std::get<I>(a)..., Extra...);
    }
};

}   // namespace forward_detail

// The entry of a function or method whose spec names exactly the leading
// parameters of `Fn` (for a method, self first): parses them, converts each
// to its parameter type (PyObject * borrowed, double, FloatText, int, char,
// OptionalName, a library handle type, Rest, Keywords) and calls
// Fn(arguments..., Extra...).
// The trailing `Extra` values are fixed per binding (a handle kind, an entry
// name).
template <auto Fn, auto... Extra>
PyObject *Forward(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    constexpr size_t n = forward_detail::arity(Fn) - sizeof...(Extra);
    return forward_detail::Forward<Fn, std::make_index_sequence<n>, Extra...>::call(args, nargs,
                                                                                    kwnames, spec);
}

}   // namespace halvexpy
