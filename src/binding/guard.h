// guard.h: no C++ exception crosses a C frame.  Every slot and tp_* function
// the interpreter calls is installed as Guard<fn>, which catches what `fn`
// throws (std::bad_alloc from a growing container, above all) and reports
// it the way the slot reports failure: MemoryError set and NULL or -1
// returned.  Functions called through NativeFunction are covered by its
// vectorcall entry; library calls never throw.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/library_epoch.h"

#include <exception>
#include <new>
#include <type_traits>

namespace halvexpy {

// Sets the Python exception for the C++ exception being handled (call only
// inside a catch block): MemoryError for std::bad_alloc and for any other
// std::exception (with its text), as running out of a resource is the only
// way our code throws.
inline void set_error_from_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_MemoryError, "unexpected C++ exception");
    }
}

namespace guard_detail {

template <class R> R failure() noexcept
{
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);   // int, Py_ssize_t, Py_hash_t slots
}

template <auto Fn> struct Guard;

template <class R, class... A, R (*Fn)(A...)> struct Guard<Fn> {
    static R call(A... a) noexcept
    {
        try {
            return Fn(a...);
        } catch (...) {
            set_error_from_exception();
        }
        if constexpr (std::is_void_v<R>) {
            // Destructors and other slots without a failure value.
            PyErr_WriteUnraisable(nullptr);
        } else {
            return failure<R>();
        }
    }
};

// A function that cannot throw needs no guard.
template <class R, class... A, R (*Fn)(A...) noexcept> struct Guard<Fn> {
    static constexpr R (*call)(A...) noexcept = Fn;
};

}   // namespace guard_detail

// The slot function to install for `Fn` (same signature, noexcept).
template <auto Fn> inline constexpr auto Guard = &guard_detail::Guard<Fn>::call;

// Runs `fn` and turns escaping C++ exceptions into Python exceptions.
template <class F> auto guarded(F &&fn) noexcept -> decltype(fn())
{
    try {
        return fn();
    } catch (...) {
        set_error_from_exception();
    }
    return guard_detail::failure<decltype(fn())>();
}

// Gives the interpreter lock up for its lifetime (around a library call
// that may run long and calls back into Python only through entries that
// take the lock themselves).
class ReleasedLock {
public:
    ReleasedLock() : state_(nullptr)
    {
        ++library_epoch::g_unlocked;
        library_epoch::changed();
        state_ = PyEval_SaveThread();
    }
    ~ReleasedLock()
    {
        PyEval_RestoreThread(state_);
        library_epoch::changed();
        --library_epoch::g_unlocked;
    }
    ReleasedLock(const ReleasedLock &) = delete;
    ReleasedLock &operator=(const ReleasedLock &) = delete;

private:
    PyThreadState *state_;
};

}   // namespace halvexpy
