// error.hpp: error codes, the exception thrown below the entry points, and
// the entry wrapper that turns it into a return code plus last-error text.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "registry/handle.hpp"

namespace hvx {

enum Code : int {
    kOk = 0,
    kOutOfMemory = 10001,
    kNullArgument = 10002,
    kInvalidArgument = 10003,
    kUnknownAttribute = 10004,
    kDataNotAvailable = 10005,
    kIndexOutOfRange = 10006,
    kUnknownParameter = 10007,
    kValueOutOfRange = 10008,
    kCallback = 10011,
    kFileRead = 10012,
    kFileWrite = 10013,
    kNumeric = 10014,
    kIisNotInfeasible = 10015,
    kNotForMip = 10016,
    kOptimizationInProgress = 10017,
    kDuplicates = 10018,
    kQNotPsd = 10020,
    kNetwork = 10022,
    kNotSupported = 10024,
    kExceed2BNonzeros = 10025,
    kInvalidPiecewiseObj = 10026,
    kCloud = 10028,
    kTuneModelTypes = 10031,
    kSecurity = 10032,
    kInternal = 20003,
};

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
        return kNullArgument;
    if (!h->alive) {
        h->last_error = std::string(fn) + ": " + kind_name(k) + " has been freed";
        return kNullArgument;
    }
    return kOk;
}

// Runs `body` and converts whatever it throws into a code; the text goes to
// `target` (the handle that reports the error).
template <class F> int run_guarded(Handle &target, const char *fn, F &&body)
{
    try {
        body();
        return kOk;
    } catch (const Error &e) {
        target.last_error = std::string(fn) + ": " + e.text;
        return e.code;
    } catch (const std::bad_alloc &) {
        target.last_error = std::string(fn) + ": out of memory";
        return kOutOfMemory;
    } catch (const std::exception &e) {
        target.last_error = std::string(fn) + ": internal error: " + e.what();
        return kInternal;
    } catch (...) {
        target.last_error = std::string(fn) + ": internal error";
        return kInternal;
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
