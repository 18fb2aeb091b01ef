// model.h: the class Model and the C++ services its other files use.
//
// Model is a plain Python class (metaclass `type`, instance dictionary).  Its
// state lives in the instance dictionary under the names Python code would
// use, the private ones mangled:
//
//   _cmodel              capsule of the library model; None before creation
//                        and after dispose
//   _uenv, _env          the Env the model was made on; the Env around the
//                        model's own library environment
//   Params, params       one ParamClass on _env
//   _callback            callback wrapper of the last solve with a callback
//   _Model__vars, _Model__constrs, _Model__sos, _Model__qconstrs,
//   _Model__genconstrs   handle lists in library order; None until set up
//                        and after dispose
//   _Model__livevars, _Model__liveconstrs
//                        leading entries of the two lists the library knew
//                        at the last update (exist once the lists exist)
//   _Model__delvars, _Model__delconstrs
//                        a removal of that kind is queued
//   _Model__newranges    range placeholders the next update appends
//   _Model__updatemode   cached UpdateMode, -1 when not read since the update
//
// A handle's object index: >= 0 its position, kIndexPending not yet
// numbered (or detached), kIndexRemoved removed, or encode_removal(p) for a
// removal queued at position p (objects/objects.h).
//
// The class is assembled in model_class.cpp from the member tables below,
// one per file; the state layer is model_state.cpp.
#pragma once

#include "binding/binding.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "model/model_state.h"
#include "objects/objects.h"

namespace halvexpy {

// ---------------------------------------------------------------- member tables

// One per file, called by unit_model (model_class.cpp) before the class is
// made.
void model_core_members(ClassBuilder &b);   // model_core.cpp: lifetime, lists, removal
void model_attr_members(ClassBuilder &b);   // model_attrs.cpp: attributes, parameters
void model_file_members(ClassBuilder &b);   // model_files.cpp: read, write, repr
void model_building_members(ClassBuilder &b);   // addVar, addVars, addConstr, ...
void model_objective_members(ClassBuilder &b);   // setObjective, getObjective
void model_coeff_members(ClassBuilder &b);   // model_coeffs.cpp: getCoeff, chgCoeff, getCol, ...
void model_report_members(ClassBuilder &b);   // model_reports.cpp: printStats, display, ...
void model_solving_members(ClassBuilder &b);   // optimize, computeIIS
void model_genconstr_members(ClassBuilder &b);   // addSOS, addGenConstr*, getGenConstr*
void model_derived_members(ClassBuilder &b);   // derived models, feasRelax, tune, ...
void model_matrix_members(ClassBuilder &b);   // model_matrix.cpp: addMVar, addMConstr, getA, ...

// Adds a member whose Python name begins with two underscores under its
// class-private key ("__setup" is stored as "_Model__setup"), keeping the
// function's own __name__ "__setup".
void model_private_method(ClassBuilder &b, const FunctionDef &def);
void model_private_staticmethod(ClassBuilder &b, const FunctionDef &def);

// ---------------------------------------------------------------- model state

// Handle kinds are the object kind numbers of objects/objects.h (Var 1 ...
// GenConstr 5); the model's lists are in that order.

// model_capsule, model_live_capsule, model_ptr and model_ptr_or_null are
// declared in model/model_state.h (which says when to use each) and
// defined in model_state.cpp.

// Builds the five handle lists when they are None (what `__setup()` does);
// with `empty` the lists start empty instead of holding the library's
// objects.  0, or -1 with an exception.  Call it before touching a list.
int model_setup(PyObject *model, bool empty = false);

// New reference to one handle list (a list, or None before setup and after
// dispose); NULL with an exception only when the state is missing.
PyObject *model_list(PyObject *model, HandleKind kind);

// model_setup(), then model_list(): new reference, or NULL with an exception.
PyObject *model_setup_list(PyObject *model, HandleKind kind);

// The state key of one handle list ("_Model__vars", ...).
const char *model_list_key(HandleKind kind);

// The count of leading list entries the library knew at the last update;
// Var and Constr only.  false with an exception.
bool model_live_count(PyObject *model, HandleKind kind, long &out);

// Model's own methods that the C++ paths call.  While the instance's class
// resolves the name to the function bound here the call takes the direct
// path; a subclass's override is called through the instance instead.
enum class ModelMethod { kAddRange, kMessage, kSplitLongMessage, kUpdate, kGetAttr, kSetAttr };
bool model_overrides(PyObject *model, ModelMethod method);
// Remembers the functions bound on the finished class.  0 or -1.
int remember_model_methods(PyObject *cls);

// The lazy update, as `self.update()`: an override runs instead.  0, or -1
// with an exception.  model_update_direct is Model.update's own body.
// `call` names the method the user called that updates first ("write()");
// a refusal while the model is being solved then names that method.
int model_update(PyObject *model, const char *call = "update()");
int model_update_direct(PyObject *model, const char *call = "update()");

// The UpdateMode parameter, read through `model.params` at the first need
// after an update and cached until the next one.  -1 with an exception on
// failure (the parameter itself is never negative).
int model_updatemode(PyObject *model);

// A new handle of `kind`, numbered as the builders number it (Var and Constr
// get their position when UpdateMode is 1, everything else -1), appended to
// its list.  Sets the lists up first.  New reference, or NULL with an
// exception.
PyObject *model_append_new(PyObject *model, HandleKind kind);

// The same for n handles at once: a new list of the new handles.
PyObject *model_append_new_n(PyObject *model, HandleKind kind, Py_ssize_t n);
// The same, each new handle written into slots[i] (what a slot held before
// is released): the fresh storage of an object array, with no list in
// between.  False with an exception; a failure appends nothing, and slots
// written before it keep their handles.
bool model_append_new_into(PyObject *model, HandleKind kind, Py_ssize_t n, PyObject **slots);

// Adds one to the pending range count (a range constraint the next update
// gives a placeholder variable); 0, or -1 with an exception.
int model_count_range(PyObject *model);

// `obj._cmodel == model._cmodel` as a truth value (`Model._owns`).  false
// with an exception set when obj has no `_cmodel`: test PyErr_Occurred()
// before reporting a foreign object.
bool model_owns(PyObject *model, PyObject *obj);

// The handle test of the calls that take handles: true when `model` owns
// `obj`; otherwise false with HalvexError(code, message) ("Variable not in
// model", ...) or the error of reading `obj._cmodel`.  A handle of another
// model names a position there, which read here would answer for whatever
// this model holds at it.  Two attribute reads and a pointer compare.
bool require_owned(PyObject *model, PyObject *obj, const char *message,
                   int code = HVX_ERROR_NOT_IN_MODEL);
// The same test against the model's capsule, read once for several objects.
bool require_owned_by(PyObject *capsule, PyObject *obj, const char *message,
                      int code = HVX_ERROR_NOT_IN_MODEL);

// Model.getAttr(name) for a model attribute, as attribute syntax reads it.
PyObject *model_getattr(PyObject *model, PyObject *name);

// self.message(text): one line into the model's log (an override runs
// instead).  0 or -1.  model_message_direct is Model.message's own body.
int model_message(PyObject *model, PyObject *text);
int model_message(PyObject *model, const char *text);
int model_message_direct(PyObject *model, PyObject *text);

// Model._splitlongmessage(text, sep, length).  0 or -1.
int model_splitlongmessage(PyObject *model, PyObject *text, PyObject *sep, Py_ssize_t length);

// ---------------------------------------------------------------- internal

// The state a new instance starts from: no library model, no callback,
// UpdateMode not read, no pending range.  0 or -1.
int model_init_state(PyObject *model);

// Queues the removal of one handle of the model whose capsule is `capsule`
// (`Model._removeone`): the handle takes the removal code of its position
// and the kind's removal flag is set.  Already removed or queued: nothing.
// 0, or -1 with HalvexError for a foreign object or one never numbered.
int model_queue_removal(PyObject *model, PyObject *capsule, PyObject *item);

// Reads a state entry (new reference); NULL with AttributeError when absent.
PyObject *model_state(PyObject *model, const char *key);
// Stores a state entry the way object.__setattr__ does; 0 or -1.
int model_set_state(PyObject *model, const char *key, PyObject *value);

// The kind number of an instance of exactly one of the five handle classes
// (their members are known, so their state can be read directly); 0 for
// anything else, subclasses included.
int exact_handle_kind(PyObject *obj);

// `obj._cmodel == capsule` as a truth value; 1, 0, or -1 with an exception.
int same_model(PyObject *obj, PyObject *capsule);

// obj.__cindex__(), read directly for the handle classes; new reference.
PyObject *handle_cindex_of(PyObject *obj);

// HalvexError(0, "Model has already been freed"); returns nullptr.
PyObject *raise_model_freed();

}   // namespace halvexpy
