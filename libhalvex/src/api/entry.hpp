// entry.hpp: how an HVX entry point reaches its handle and reports.
//
// Every entry resolves its handle first: NULL, unknown and freed handles are
// refused with 10002 before anything is read through them.  The body then runs under one catch that turns
// hvx::Error into its code and any other exception into 10001 or 20003; the
// text goes to the handle that reports the call's errors.  Nothing crosses
// the C boundary.
//
// Calls on a model go through enter_model, which also refuses calls that
// would race with a running solve: while a model is being solved, modifying
// calls fail with 10017 from every thread, and reads fail from every thread
// but the solving one (callbacks run there and may read committed data).
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "registry/error.hpp"
#include "registry/handle.hpp"
#include "store/model.hpp"
#include "store/objects.hpp"

namespace hvx {

template <class H> constexpr Kind kind_of();
template <> constexpr Kind kind_of<HVXenv>() { return Kind::kEnv; }
template <> constexpr Kind kind_of<HVXmodel>() { return Kind::kModel; }
template <> constexpr Kind kind_of<HVXbatch>() { return Kind::kBatch; }

// True for a handle the registry knows, of its own kind, not yet freed.
template <class H> bool live(const H *h) { return registry::alive(h, kind_of<H>()); }

// 0 for a live handle, else 10002.  Nothing is written to a freed handle:
// its error text is the registry's (dead_text).
template <class H> int check_handle(H *h, Kind k, const char *)
{
    return registry::alive(h, k) ? 0 : HVX_ERROR_NULL_ARGUMENT;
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

// Runs `body` for an entry that has no handle to carry a text (the clean
// helpers, environment creation): only the code reports.
template <class F> int run_unowned(F &&body)
{
    try {
        body();
        return 0;
    } catch (const Error &e) {
        return e.code;
    } catch (const std::bad_alloc &) {
        return HVX_ERROR_OUT_OF_MEMORY;
    } catch (...) {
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

enum class Access { kRead, kWrite };

template <class F> int enter_model(HVXmodel *model, const char *fn, Access access, F &&body)
{
    return enter(model, Kind::kModel, fn, [&](HVXmodel &h) {
        if (!h.data)
            fail(HVX_ERROR_NULL_ARGUMENT, "model has been freed");
        ModelData &m = *h.data;
        if (m.solving.load(std::memory_order_acquire) &&
            (access == Access::kWrite || std::this_thread::get_id() != m.solve_thread))
            fail(HVX_ERROR_OPTIMIZATION_IN_PROGRESS,
                 "optimization in progress on this model; call it after the solve returns");
        body(m);
    });
}

}   // namespace hvx
