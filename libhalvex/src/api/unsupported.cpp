/*
 * Refuses a call by handle type: each typed overload checks its handle, leaves a message naming
 * the function on it, and returns the not-supported code.
 */
#include "registry/error.hpp"
#include "store/objects.hpp"

namespace hvx {

template <class H> static int refuse(H *h, Kind k, const char *fn)
{
    // The check comes before the write to last_error, which dereferences h; its own error code is
    // returned unchanged.
    if (int rc = check_handle(h, k, fn))
        return rc;
    h->last_error = std::string(fn) + ": not supported by this library build";
    return HVX_ERROR_NOT_SUPPORTED;
}

int unsupported(HVXenv *env, const char *fn) { return refuse(env, Kind::kEnv, fn); }
int unsupported(HVXmodel *model, const char *fn) { return refuse(model, Kind::kModel, fn); }
int unsupported(HVXbatch *batch, const char *fn) { return refuse(batch, Kind::kBatch, fn); }
// Catches other pointer types, which have no Kind to check, so no message is stored.
int unsupported(void *, const char *) { return HVX_ERROR_NOT_SUPPORTED; }

}   // namespace hvx
