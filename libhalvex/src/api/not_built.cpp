// Entry points whose area is not built yet.  Each refuses with 10024 and a
// text naming the call (the calls without a result do nothing, and those
// returning a handle return NULL).  Building an entry means deleting it
// here and defining it in its area's file; a name defined twice, or not at
// all, is a link error.
#include <string>

#include "api/entry.hpp"
#include "halvex.h"

namespace {

template <class H> int not_built(H *h, const char *fn)
{
    if (int rc = hvx::check_handle(h, hvx::kind_of<H>(), fn))
        return rc;
    h->last_error = std::string(fn) + ": not supported by this library build";
    return HVX_ERROR_NOT_SUPPORTED;
}

}   // namespace

extern "C" {

}   // extern "C"
