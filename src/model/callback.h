// callback.h: what the solving code and the callback-time methods share with
// the solver-callback entry.
//
// A solve with a user callback runs inside a SolveScope on the thread that
// called the library (the library calls the entry only there).  The entry
// finds the scope of its model and records there that the user's function
// failed; from then on the solve is being stopped and the function is not
// called again.
//
// The callback data handle that a callback receives (`_cbdata`) is valid only
// while that callback runs.  When the callback returns, the entry marks the
// capsule expired, so that no later call can hand the library data of a
// callback that has ended: `callback_data` refuses it, and the plain unwrap
// (`__ptr`) raises ValueError for it.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

class SolveScope {
public:
    // model: the Model object (borrowed; the caller keeps it alive).
    explicit SolveScope(PyObject *model);
    ~SolveScope();
    SolveScope(const SolveScope &) = delete;
    SolveScope &operator=(const SolveScope &) = delete;

    // The innermost scope of this thread for `model`, or null.
    static SolveScope *find(PyObject *model);

    bool failed() const { return failed_; }
    void set_failed() { failed_ = true; }

private:
    PyObject *model_;   // borrowed
    SolveScope *outer_;
    bool failed_ = false;
};

// The library's callback data behind a `_cbdata` handle.  False with
// HalvexError(HVX.ERROR_CALLBACK, "No callback in progress") when the handle
// is None or belongs to a callback that has ended; false with the capsule
// API's error for anything else that is not a capsule.
bool callback_data(PyObject *handle, void *&out);

}   // namespace halvexpy
