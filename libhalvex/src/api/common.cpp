// Calls that every area shares: versions, platform and last-error texts.
#include <cstdlib>
#include <sys/stat.h>

#include "halvex.h"
#include "api/entry.hpp"
#include "store/objects.hpp"

namespace {

template <class H> const char *error_text(H *h, hvx::Kind k, const char *null_text)
{
    // Null is answered before the registry is asked, so each entry can give its own text for it.
    if (!h)
        return null_text;
    // Freed and unknown handles get fixed texts, because last_error may be read only from a live
    // handle.
    switch (hvx::registry::state(h, k)) {
    case hvx::registry::State::kUnknown:
        return k == hvx::Kind::kEnv ? "Unknown environment handle" : "Unknown model handle";
    case hvx::registry::State::kDead: return hvx::dead_text(k);
    case hvx::registry::State::kAlive: break;
    }
    // Points into the handle's own string, so the text is valid only until that string changes or
    // the handle is freed. Callers that keep it must copy it.
    return h->last_error.c_str();
}

}   // namespace

extern "C" {

void HVXversion(int *majorP, int *minorP, int *technicalP)
{
    if (majorP)
        *majorP = 11;
    if (minorP)
        *minorP = 0;
    if (technicalP)
        *technicalP = 3;
}

const char *HVXplatform(void) { return "linux64"; }

const char *HVXgeterrormsg(HVXenv *env)
{
    return error_text(env, hvx::Kind::kEnv, "No environment (null pointer)");
}

const char *HVXgetmerrormsg(HVXmodel *model)
{
    return error_text(model, hvx::Kind::kModel, "No model (null pointer)");
}

}   // extern "C"
