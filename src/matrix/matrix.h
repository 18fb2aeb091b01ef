// matrix.h: the representation the matrix classes share, and the services
// the later matrix units (expressions, the model's matrix API) build on.
//
// A matrix object (MVar, MConstr, MQConstr, MGenConstr) is an instance of a
// plain Python class whose instance dictionary holds two entries:
//   <array>   `_vararr`, `_constrarr` or `_qconstrarr`: an ndarray of dtype
//             object whose elements are handles of one kind
//   _cmodel   the capsule of the model of the element at (0, ..., 0), read
//             once at construction; None when the array is empty
// An MVar owns its array: every construction copies, so no caller shares
// one.  The one exception is made read-only first: the flat copy of a
// variable's handles in an expression's part (mvar_frozen_flat), which the
// parts built later over the same handles share instead of copying them
// again.  A constraint array wraps the array it was given.
//
// The handles change state under a matrix object (an update numbers them, a
// removal marks them, disposal detaches them), so everything derived from
// them (index arrays, printed marks, bulk attributes) is read afresh at every
// call; only the column positions of one array are kept, for as long as no
// handle entry is written (recall_columns).  After Model.dispose the object
// still holds the model's capsule, which the model marks as freed
// (ptr_freed); no library call is made through a marked capsule.
//
// The state is always read with the generic lookup: an instance that lacks
// an entry (made without __init__, as copy.copy makes one) fails with
// AttributeError instead of reaching the class's __getattr__ again.
//
// The matrix expressions build on this: an MVar operand is its object array
// and model (held_array, held_cmodel) and its columns are raw_indices; a
// result variable array becomes an MVar through mvar_adopt (a fresh array)
// or mvar_copy_of; per-element work walks arrays with for_each_element; the
// expression classes reach each other by name (call_class_method,
// module_global), since the units bind them one after another.
//
// All functions need the interpreter lock; those taking arrays need a
// successful numpy_ready() (held_array makes that call itself).
#pragma once

#include "matrix/numpy_api.h"

#include "binding/binding.h"
#include "objects/objects.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace halvexpy::matrix {

// What distinguishes the four classes.
struct MatrixKind {
    const char *name;   // class name and `_typename`
    const char *array_attr;   // "_vararr", "_constrarr", "_qconstrarr"
    HandleKind element;   // kind of the elements, also `_typeenum`
    const char *element_name;   // element class name ("Var", ...)
};

extern const MatrixKind kMVarKind;
extern const MatrixKind kMConstrKind;
extern const MatrixKind kMQConstrKind;
extern const MatrixKind kMGenConstrKind;

// ---------------------------------------------------------------- state

inline PyArrayObject *as_array(PyObject *o) { return reinterpret_cast<PyArrayObject *>(o); }

// False with HalvexError when an array of these extents would hold more
// elements than a model can number (2147483647): checked before an object
// array is filled element by element.
bool element_count_fits(int nd, const npy_intp *dims);

// The held array, or null with AttributeError.  Imports NumPy's API first,
// so a member that starts here needs no other call.
Ref held_array(PyObject *self, const MatrixKind &kind);
// The held capsule (new reference, possibly None), or nullptr.
PyObject *held_cmodel(PyObject *self);

// `_cmodel` of the element at (0, ..., 0) (new reference), None for an empty
// array; the element's AttributeError when it has none (as for the number
// an array of another data type holds there).
PyObject *first_cmodel(PyArrayObject *arr);

// TypeError unless `o` is an object ndarray (the element arrays of the
// expressions).
bool require_object_array(PyObject *o);

// object.__new__(cls): an instance with an empty dictionary (RuntimeError
// while the class is not built).  New reference.
PyObject *new_instance(PyObject *cls, const MatrixKind &kind);

// A new instance of `cls` holding `arr` (borrowed, not copied) and the model
// of its first element, without the Python-level constructor.
PyObject *new_matrix_object(PyObject *cls, const MatrixKind &kind, PyArrayObject *arr);

// ---------------------------------------------------------------- MVar

// The class (borrowed), nullptr until the unit `mvar` has run.
PyObject *mvar_class();
bool is_mvar(PyObject *o);   // instance of MVar or a subclass

// A new MVar that takes `arr` as its own array (stolen: the caller must hold
// the only reference to a fresh array).  nullptr with an exception.
PyObject *mvar_adopt(PyArrayObject *arr);
// A new MVar over a copy of `arr` (borrowed).
PyObject *mvar_copy_of(PyArrayObject *arr);
// A new MVar over a read-only copy of the one-dimensional object array
// `flat` (borrowed).  The copy is shared: when the last copy made here is
// still alive and holds the very objects of `flat` in the same order, the
// new MVar takes that copy (nothing can write into it, and it keeps its
// objects alive, so equal addresses are the same objects).
PyObject *mvar_frozen_flat(PyArrayObject *flat);

// A new MConstr around `arr` (borrowed, not copied) without the
// constructor's check that the handles share one model: for the handles a
// model has just made.  nullptr with an exception.
PyObject *mconstr_of_new(PyArrayObject *arr);

// The `_toexpr()` of an MVar: MLinExpr._from_mvar(mvar), new reference.
PyObject *mvar_toexpr(PyObject *mvar);

// Members of the MVar class body that mvar_operators.cpp supplies: the
// twelve arithmetic operators, `_toexpr`, `sum` and the four comparisons.
void mvar_operator_members(ClassBuilder &b);
void mvar_toexpr_member(ClassBuilder &b);
void mvar_sum_member(ClassBuilder &b);
void mvar_comparison_members(ClassBuilder &b);

// ---------------------------------------------------------------- elements

// Every element of `arr` in row-major order: fn(PyObject *element) returning
// false stops the walk (with an exception set).  With a handle batch, the
// memory of the handles is fetched ahead of the walk.
template <class F>
bool for_each_element(PyArrayObject *arr, F &&fn, const HandleBatch *batch = nullptr)
{
    const npy_intp n = PyArray_SIZE(arr);
    if (n == 0)
        return true;
    PyArrayObject *c = PyArray_GETCONTIGUOUS(arr);
    if (!c)
        return false;
    Ref keep = Ref::steal(reinterpret_cast<PyObject *>(c));
    PyObject **items = static_cast<PyObject **>(PyArray_DATA(c));
    for (npy_intp i = 0; i < n; ++i) {
        if (batch)
            batch->ahead(items, i, n);
        PyObject *item = items[i] ? items[i] : Py_None;
        if (!fn(item))
            return false;
    }
    return true;
}

// for_each_element over an array of handles read through `batch`.
template <class F> bool for_each_handle(PyArrayObject *arr, const HandleBatch &batch, F &&fn)
{
    return for_each_element(arr, std::forward<F>(fn), &batch);
}

// A new object array of the shape of `arr` holding fn(element) (a new
// reference, nullptr with an exception) for each element.
template <class F> PyObject *mapped_array(PyArrayObject *arr, F &&fn)
{
    Ref out = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_OBJECT));
    if (!out)
        return nullptr;
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    if (!for_each_element(arr, [&](PyObject *item) {
            PyObject *r = fn(item);
            if (!r)
                return false;
            Py_XSETREF(*slots++, r);
            return true;
        }))
        return nullptr;
    return out.release();
}

// Slot i of the fresh object array `arr` set to make(i) (a new reference,
// nullptr with an exception) for every i in row-major order.  False with the
// exception.
template <class F> bool fill_objects(PyArrayObject *arr, F &&make)
{
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(arr));
    for (npy_intp i = 0, n = PyArray_SIZE(arr); i < n; ++i) {
        PyObject *o = make(i);
        if (!o)
            return false;
        Py_XSETREF(slots[i], o);
    }
    return true;
}

// The items of `list` into the first slots of the fresh object array `arr`.
inline void fill_from_list(PyArrayObject *arr, PyObject *list)
{
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(arr));
    const npy_intp n = std::min<npy_intp>(PyArray_SIZE(arr), PyList_GET_SIZE(list));
    for (npy_intp i = 0; i < n; ++i)
        Py_XSETREF(slots[i], Py_NewRef(PyList_GET_ITEM(list, i)));
}

// The refusal of fromlist: ValueError("<Class>.fromlist expects a list of
// <Element>s, '<bad>' is not valid input").  Returns false.
bool refuse_fromlist_item(PyObject *bad, const MatrixKind &kind);

// The check that the handles of `arr` all belong to the model of the first
// (fromlist's, or that of `what` when given): ValueError naming the first
// that does not (a model's handles and those of another, or of a disposed
// one, never share an array).
bool check_one_model(PyArrayObject *arr, const MatrixKind &kind, const char *what = nullptr);

// fromlist's check that every element of `arr` passes `accepts`: false with
// the exception (refuse_fromlist_item for the first that does not).
template <class Accepts>
bool check_fromlist(PyArrayObject *arr, const MatrixKind &kind, Accepts &&accepts)
{
    PyObject *bad = nullptr;
    if (for_each_element(arr, [&](PyObject *item) {
            if (accepts(item))
                return true;
            bad = item;
            return false;
        }))
        return true;
    return bad ? refuse_fromlist_item(bad, kind) : false;
}

// The layout of a reduction over the axes that `axes` marks -1 (as
// axis_to_axeslist gives them): rdims receives the kept extents, and
// target[i] the row-major position in the result of the element the i-th
// element of `arr` (row-major) adds into.
void reduction_targets(PyArrayObject *arr, const std::vector<int> &axes,
                       std::vector<npy_intp> &rdims, std::vector<npy_intp> &target);

// The raw object indices of the elements in row-major order (undecoded:
// -1 awaiting an update or detached, -2 removed, -3 or less removal queued).
bool raw_indices(PyArrayObject *arr, HandleKind kind, std::vector<int> &out);

// `_idxarr()`: an int32 array of the shape of `arr` holding raw_indices.
PyObject *index_array(PyArrayObject *arr, HandleKind kind);

// The column positions last read from (or given to) the variables of an
// object array, kept for the next read of the same variables in the same
// row-major order: addMVar knows the positions it gives, and `A @ x >= b`
// and then `c @ x` read them twice, each read waiting on the memory of every
// handle.  One entry, process-wide.  remember_columns records `cols`, the
// positions of the handles of `arr` in the model of `capsule`, where every
// handle holds that very capsule in its own entry; recall_columns gives them
// back (true) while the array holds the same objects in the same order,
// compared by address, and no handle entry was written since
// (g_handle_writes).  An address stands for the same handle because a model
// keeps every handle it made alive until it writes the handle's index (an
// update dropping it, a disposal detaching it).
bool recall_columns(PyObject *capsule, PyArrayObject *arr, std::vector<int> &cols);
void remember_columns(PyObject *capsule, PyArrayObject *arr, const std::vector<int> &cols);
// The kept handles and positions themselves while they hold for the model
// of `capsule` (the same conditions), else nullptr: for reads that meet
// those handles one by one, compared by address.
const KeptColumns *kept_columns(PyObject *capsule);

// ---------------------------------------------------------------- library access

// The refusal of elements that are not in the model: any index -1 raises
// HalvexError(HVX.ERROR_NOT_IN_MODEL, "<Element> has not yet been added to
// the model"), otherwise any index below 0 "<Element> was removed from the
// model".  An element that its model's disposal detached raises
// "Model has already been freed" instead.  0, or -1 with the exception.
int refuse_unplaced(PyArrayObject *arr, const MatrixKind &kind, const std::vector<int> &ind);

// The library model behind `self`'s `_cmodel`, refusing a freed one with
// HalvexError(0, "Model has already been freed").  `cmodel` receives the
// capsule (new reference).  nullptr with an exception.
bool live_cmodel(PyObject *self, Ref &cmodel);

// HalvexError(0, "Model has already been freed"); returns -1.
int model_freed_error();

// ---------------------------------------------------------------- operators

// The comparisons of the matrix classes: a TempConstr of `self`, the sense
// and `rhs`.
PyObject *less_equal(PyObject *self, PyObject *rhs);
PyObject *greater_equal(PyObject *self, PyObject *rhs);
PyObject *equal_to(PyObject *self, PyObject *rhs);
// `!=` of the matrix expressions: HalvexError(0, "Inequality constraints
// not supported").
PyObject *not_equal(PyObject *self, PyObject *rhs);

// Subtraction and negation of the matrix expressions, as additions and
// products of the operand with -1.0.
PyObject *subtract(PyObject *self, PyObject *other);
PyObject *rsubtract(PyObject *self, PyObject *other);
PyObject *isubtract(PyObject *self, PyObject *other);
PyObject *negate(PyObject *self);

// The axes of `sum(axis)` over `ndim` dimensions (as axis_to_axeslist
// gives them); an axis out of range raises HalvexError(-1, "Invalid axis
// specifications: <axis>").  false with the exception.
bool sum_axes(PyObject *axis, int ndim, std::vector<int> &axes);

// ---------------------------------------------------------------- operands

// sparse.toarray(), new reference.
PyObject *toarray(PyObject *sparse);

// 1 when `other` is an array or a SciPy sparse matrix, 0 for anything else,
// -1 on error.  SciPy is asked only about what is neither an array nor
// plainly something else (a number, an MVar, a sequence, None, a string).
int is_array_or_sparse(PyObject *other);

// An array operand of an element-wise operator: 1 for an array or a sparse
// matrix, 0 for anything else, -1 on error.  `operand` receives `other`, or
// for a sparse matrix its dense copy.
int array_operand(PyObject *other, Ref &operand);

// A one-dimensional SciPy sparse array `other` in a matrix product with
// `self`: 1 when it is one, 0 when not (anything else), -1 on error.
int sparse_vector(PyObject *other);
// The product of `self` and the one-dimensional sparse array `other`, as
// NumPy's matmul rules give it: `other` is made a CSR matrix of one row
// (`other_left`: other @ self) or one column (self @ other), `op(self,
// matrix)` forms the product, and the added axis is dropped from its
// result.  New reference (NotImplemented passed on), nullptr with an
// exception.
PyObject *matmul_sparse_vector(PyObject *self, PyObject *other, bool other_left,
                               PyObject *(*op)(PyObject *, PyObject *));

// ---------------------------------------------------------------- class assembly

// The expression classes are assembled as Model is: every source file ends
// with one member table, `void <class>_<area>_members(ClassBuilder &b)`,
// and the class's unit calls the tables in one place and then puts the
// namespace into the order of the class's member list (order_members).

enum class MemberKind { kMethod, kStatic, kClass, kProperty };

struct MemberDef {
    MemberKind kind;
    FunctionDef def;
};

// Adds the members of one table to the class body.
void add_members(ClassBuilder &b, std::initializer_list<MemberDef> defs);

// Orders the class namespace: the class entries (__module__, __qualname__,
// __doc__), the class attributes `leading`, then the members in the order of
// `order` (names separated by blanks).  A name of `order` that no table
// supplied, or a member that `order` does not name, is a RuntimeError
// naming the class and the member: the class is not built.  0 or -1.
int order_members(ClassBuilder &b, const char *classname,
                  std::initializer_list<const char *> leading, const char *order);

// NumPy's protocols on MVar, MLinExpr and MQuadExpr.  `__array_ufunc__`:
// the ufuncs of Python's operators (which `array + x` and `array += x`
// reach) take the object's own operator, numpy.add.reduce is its sum, and
// every other ufunc refuses it with TypeError.  `__array_function__`:
// numpy.sum is its sum and numpy.shape/ndim/size read its shape; every other
// NumPy function refuses it with TypeError naming the method to call.
void numpy_protocol_members(ClassBuilder &b);

// ---------------------------------------------------------------- operands

// A Python list or tuple is no operand of the matrix classes' operators
// (a NumPy array is): TypeError naming the operator and saying to make it
// an array first.  `reflected`: the sequence stands on the left.  Always
// nullptr.
PyObject *refuse_sequence_operand(PyObject *self, PyObject *other, const char *op, bool reflected);

// The operator `F` of a matrix class behind that refusal, so that a list or
// tuple never reaches NumPy's or Python's sequence arithmetic (whose errors
// speak of repeating a sequence).  Exact types only: a subclass may answer
// the operator itself.
template <PyObject *(*F)(PyObject *, PyObject *), const char *Op, bool Reflected = false>
PyObject *sequences_refused(PyObject *self, PyObject *other)
{
    if (PyList_CheckExact(other) || PyTuple_CheckExact(other)) [[unlikely]]
        return refuse_sequence_operand(self, other, Op, Reflected);
    return F(self, other);
}

inline constexpr char kOpAdd[] = "+";
inline constexpr char kOpSub[] = "-";
inline constexpr char kOpMul[] = "*";
inline constexpr char kOpDiv[] = "/";
inline constexpr char kOpMatmul[] = "@";
inline constexpr char kOpIadd[] = "+=";
inline constexpr char kOpIsub[] = "-=";
inline constexpr char kOpImul[] = "*=";
inline constexpr char kOpIdiv[] = "/=";
inline constexpr char kOpLe[] = "<=";
inline constexpr char kOpGe[] = ">=";
inline constexpr char kOpEq[] = "==";

// ---------------------------------------------------------------- printed form

// What follows the shape in the printed form of a compact expression of
// `nparts` parts: one, two or three blanks for none, one or more.
const char *compact_marker(Py_ssize_t nparts);

// repr(arr) under NumPy's print options with every element printed as one
// blank and its str(); the options are restored whatever repr did.
PyObject *elements_repr(PyObject *arr);

// ---------------------------------------------------------------- helpers

// [item] as a new list.
PyObject *list_of(PyObject *item);

// Python's str.format of "<name> {}" with the shape tuple.
PyObject *shape_tuple(PyArrayObject *arr);

// (items...) as a new tuple.
PyObject *tuple_of(std::initializer_list<PyObject *> items);

// fn(*args, **kwargs), new reference.
PyObject *invoke(PyObject *fn, std::initializer_list<PyObject *> args, PyObject *kwargs = nullptr);

// Calls a class method or static method of a module class by name:
// <classname>.<method>(*args, **kwargs).  New reference.
PyObject *call_class_method(const char *classname, const char *method,
                            std::initializer_list<PyObject *> args, PyObject *kwargs = nullptr);

// The bulk attribute members of the four classes (bulk_attrs.cpp).
PyObject *bulk_getattr(PyObject *self, PyObject *attrname, const MatrixKind &kind);
PyObject *bulk_setattr(PyObject *self, PyObject *attrname, PyObject *value, const MatrixKind &kind);
PyObject *bulk_prefetch(PyObject *self, PyObject *attrname, const MatrixKind &kind);
PyObject *bulk_dir(PyObject *self, const MatrixKind &kind);
// __getattr__ (only reached for names ordinary lookup misses) and
// __setattr__ (names beginning with "_" go to the instance dictionary).
PyObject *bulk_getattr_hook(PyObject *self, PyObject *name);
PyObject *bulk_setattr_hook(PyObject *self, PyObject *name, PyObject *value);
// The help texts of getAttr and setAttr for the class.
const char *getattr_doc(const MatrixKind &kind);
const char *setattr_doc(const MatrixKind &kind);

// Bind the matrix helpers of the unit `util`: the shape helpers
// (_axis_to_axeslist, _matmul_shape, _broadcast_shapes) and the array
// helpers (_all_refs_match, _convert_mle_to_predvar_predval).  0 or -1.
int bind_shape_helpers(PyObject *module);
int bind_array_helpers(PyObject *module);

// _broadcast_shapes(*shapes) over a tuple of shapes, or over the shapes
// given: the broadcast shape tuple (new reference), NumPy's ValueError when
// they do not broadcast.
PyObject *broadcast_shapes(PyObject *shapes);
PyObject *broadcast_shapes(std::initializer_list<PyObject *> shapes);

// _axis_to_axeslist(axis, ndim) as C++: false with the exception.
bool axis_to_axeslist(PyObject *axis, int ndim, std::vector<int> &out);

}   // namespace halvexpy::matrix
