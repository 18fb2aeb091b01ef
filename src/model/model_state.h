// model_state.h: the one way to reach a Model's library state from C++.
//
// Which to call:
//  - model_ptr: the method needs the library model and a disposed model is
//    an error of the call (HalvexError "Model has already been freed").
//  - model_live_capsule: the same refusal, but the caller keeps the capsule
//    object (new handles share the model's own capsule; the attribute engine
//    takes the capsule).
//  - model_ptr_or_null: the library call itself must judge a disposed model
//    (its NULL handle gives the library's own error code and text).
//  - model_capsule: reading state that is legitimately absent (None) after
//    dispose, without raising.
// Handles (Var, Constr, ...) reach their model through their own `_cmodel`
// entry (objects/objects.h), never through these.
#pragma once

#include "binding/binding.h"
#include "halvex.h"

namespace halvexpy {

// New reference to the model's capsule: Py_None when the model has none
// (disposed, or never created).  NULL only with an unexpected exception.
PyObject *model_capsule(PyObject *model);

// The model's capsule (new reference), or NULL with HalvexError(0, "Model
// has already been freed") for a disposed model.
PyObject *model_live_capsule(PyObject *model);

// The library model, or NULL with HalvexError(0, "Model has already been
// freed") for a disposed model.  A `_cmodel` that is not a capsule gives
// NULL with the capsule API's ValueError.
HVXmodel *model_ptr(PyObject *model);

// The library model as the library itself takes it: `ptr` is NULL for a
// disposed model, and the library call then reports the bad handle.  false
// only with an exception.
bool model_ptr_or_null(PyObject *model, HVXmodel *&ptr);

}   // namespace halvexpy
