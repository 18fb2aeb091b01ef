// error.hpp: the exception thrown below the entry points, and
// the entry wrapper that turns it into a return code plus last-error text.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "halvex.h"
#include "registry/handle.hpp"

namespace hvx {

struct Error {
    int code;
    std::string text;
};

[[noreturn]] inline void fail(int code, std::string text) { throw Error{code, std::move(text)}; }

// Resolves a handle pointer: NULL, unknown and freed handles give 10002.
// A freed handle's tombstone records why.
template <class H> int check_handle(H *h, Kind k, const char *fn)
{
    if (!h || !registry::known(h, k))
        return HVX_ERROR_NULL_ARGUMENT;
    if (!h->alive) {
        h->last_error = std::string(fn) + ": " + kind_name(k) + " has been freed";
        return HVX_ERROR_NULL_ARGUMENT;
    }
    return 0;
}

// Runs `body` and converts whatever it throws into a code; the text goes to
// `target` (the handle that reports the error).
template <class F> int run_guarded(Handle &target, const char *fn, F &&body)
{
    try {
        body();
        return 0;
    } catch (const Error &e) {
        target.last_error = std::string(fn) + ": " + e.text;
        return e.code;
    } catch (const std::bad_alloc &) {
        target.last_error = std::string(fn) + ": out of memory";
        return HVX_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception &e) {
        target.last_error = std::string(fn) + ": internal error: " + e.what();
        return HVX_ERROR_INTERNAL;
    } catch (...) {
        target.last_error = std::string(fn) + ": internal error";
        return HVX_ERROR_INTERNAL;
    }
}

// The usual entry: check the handle, then run the body on it.
template <class H, class F> int enter(H *h, Kind k, const char *fn, F &&body)
{
    if (int rc = check_handle(h, k, fn))
        return rc;
    return run_guarded(*h, fn, [&] { body(*h); });
}

}   // namespace hvx
