// attr_engine.h: the generic attribute engine, as C++ calls for the model,
// handle and matrix code.
//
// Every function here is also reachable from Python (_getattr, _setattr,
// _gettypedattrlist, ...); the C++ forms skip the argument parsing and, for
// the list forms, let a caller that already holds positions pass them as a
// vector.  Conventions: PyObject * results are new references, nullptr with
// an exception set on failure; int results are 0, or -1 with an exception.
//
// Target objects: a Model (isinstance of the module global `Model`) is
// addressed as a whole; anything else is an element and must offer
// `_cmodel`, `__cindex__()`, `_typename` and `_typeenum`.  The bulk forms
// only need `_cmodel` (and whatever HalvexError reads for its message).
#pragma once

#include "binding/handles.h"
#include "binding/number.h"

#include <vector>

namespace halvexpy {

// Data type codes of the library's attribute information.
enum AttrType : int { kAttrChar = 0, kAttrInt = 1, kAttrDouble = 2, kAttrString = 3 };

// What the library reports for one attribute name.
struct AttrInfo {
    int datatype = -1;   // AttrType
    int objkind = -1;   // 0 model, 1 Var, 2 Constr, 3 SOS, 4 QConstr, 5 GenConstr
    int settable = 0;   // 0: read-only
};

// ---------------------------------------------------------------- helpers

// Raises AttributeError("'halvexpy.<obj._typename>' object has no attribute
// '<attrname>'") and returns nullptr.
PyObject *attr_unknown_error(PyObject *obj, PyObject *attrname);

// The double read rule: HVX.UNDEFINED unchanged, at or beyond HVX.INFINITY in
// magnitude to +-inf.  New float object.
PyObject *attr_read_double(double v);
// The double write rule: +-inf to +-HVX.INFINITY, anything else converted
// unchanged through its float conversion (TypeError when it has none).
bool attr_write_double(PyObject *value, double &out);

// ---------------------------------------------------------------- single values

// True when the library has refused `attrname` as an attribute name before
// (it answers a name the same way for every model).  Never raises.
bool attr_name_refused(PyObject *attrname);

// _getattrinfo: false with the unknown-attribute AttributeError for a name
// the library refuses.  Needs obj._cmodel (and obj._typename on failure).
bool attr_info(PyObject *obj, PyObject *attrname, AttrInfo &info);
PyObject *attr_getinfo(PyObject *obj, PyObject *attrname);   // the Python tuple

PyObject *attr_get(PyObject *obj, PyObject *attrname);   // _getattr
// attr_get for a handle of exactly the handle class of `kind`, on the path
// every plain read takes (a known name of that kind, a numbered element, a
// value the library gives): true with `out` set to the value.  False, no
// error set, whenever any check would have something to say; attr_get then
// says it.
bool attr_get_plain(PyObject *obj, PyObject *attrname, int kind, PyObject *&out);
// The same read once the model and the element's position (0 or more) are
// in hand.  Reads of a double attribute of every variable (or constraint)
// are answered from one list call while the library stays unchanged.
bool attr_get_element_plain(HVXmodel *model, PyObject *attrname, int kind, int index,
                            PyObject *&out);
int attr_set(PyObject *obj, PyObject *attrname, PyObject *newval);   // _setattr

// ---------------------------------------------------------------- lists

// _gettypedattrlist / _settypedattrlist over a Python sequence of positions.
// One library call whatever the length; no kind, ownership or position test.
PyObject *attr_get_list(PyObject *obj, PyObject *attrname, int attrtype, PyObject *inputlist);
int attr_set_list(PyObject *obj, PyObject *attrname, int attrtype, PyObject *indlist,
                  PyObject *newval);

// The same over positions the caller already holds (matrix objects).  For
// attr_set_list, newval is indexed 0..ind.size()-1 as in the sequence form.
PyObject *attr_get_list(PyObject *obj, PyObject *attrname, int attrtype,
                        const std::vector<int> &ind);
int attr_set_list(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                  PyObject *newval);

// The list forms over native values, for callers that keep them in arrays
// (the matrix layer): `values` holds ind.size() items of the attribute's C
// type (char, int or double; strings have no native form).  Reads apply the
// double read rule and raise HalvexError(code, obj) on refusal; writes send
// +-inf as +-HVX.INFINITY and raise AttributeError with the library's message.
int attr_read_native(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                     void *values);
int attr_write_native(PyObject *obj, PyObject *attrname, int attrtype, const std::vector<int> &ind,
                      const void *values);

// Kind test of the object forms of Model.getAttr and Model.setAttr: the
// first object whose `_typeenum` differs from `kind` is refused as a single
// read of it refuses it (HalvexError for a handle not yet added or removed,
// else the unknown-attribute AttributeError).  Returns 0 when all match.
// Every object's `_typeenum` is read before the first odd one is refused.
// A read goes on should the single read of the odd object succeed (only a
// Model among the objects can); `for_write` refuses it all the same.
int attr_check_kinds(PyObject *const *objs, Py_ssize_t n, PyObject *attrname, int kind,
                     bool for_write = false);

// Ownership test of the object forms: `model._owns(o)` for each object in
// order; the first foreign one raises HalvexError(HVX.ERROR_NOT_IN_MODEL,
// "<type name> not in model").
int attr_check_owned(PyObject *model, PyObject *const *objs, Py_ssize_t n);

// Positions of handles: `__cindex__()` of each, unchanged (-1 and -2
// included), as C ints.
bool attr_object_indices(PyObject *const *objs, Py_ssize_t n, std::vector<int> &ind);

// The object forms of Model.getAttr / Model.setAttr once the objects are in
// hand (`model` is the Model, `info` its _getattrinfo answer): kind test,
// ownership, positions, one bulk library call.  Nothing is written unless
// every object is of the attribute's kind and owned by the model, so
// constraints never stand in for variables at the same positions.
// `newval` is indexed 0..n-1 as in attr_set_list.
PyObject *attr_get_objects(PyObject *model, PyObject *attrname, const AttrInfo &info,
                           PyObject *const *objs, Py_ssize_t n);
int attr_set_objects(PyObject *model, PyObject *attrname, const AttrInfo &info,
                     PyObject *const *objs, Py_ssize_t n, PyObject *newval);

// _prefetchattr.
int attr_prefetch(PyObject *obj, PyObject *attrname);

// _attrlist(cmodel, kind): names of every attribute of that kind, in the
// library's order.  `cmodel` is the capsule (or None), `kind` compared with
// Python equality.
PyObject *attr_names(PyObject *cmodel, PyObject *kind);
PyObject *attr_names(PyObject *cmodel, int kind);

}   // namespace halvexpy
