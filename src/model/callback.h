// callback.h: what the solving code and the callback-time methods share with
// the solver-callback entry.
//
// The callback data handle that a callback receives (`_cbdata`) is valid only
// while that callback runs.  When the callback returns, the entry marks the
// capsule expired, so that no later call can hand the library data of a
// callback that has ended: `callback_data` refuses it, and the plain unwrap
// (`__ptr`) raises ValueError for it.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// The library's callback data behind a `_cbdata` handle.  False with
// HalvexError(HVX.ERROR_CALLBACK, "No callback in progress") when the handle
// is None or belongs to a callback that has ended; false with the capsule
// API's error for anything else that is not a capsule.
bool callback_data(PyObject *handle, void *&out);

// The callback-time members of Model (cbGet ... cbLazy) and terminate.
void model_callback_members(ClassBuilder &b);

}   // namespace halvexpy
