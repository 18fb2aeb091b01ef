// mlinexpr.h: the representation of MLinExpr that its source files share.
//
// An MLinExpr is an instance of a plain Python class whose dictionary holds
// exactly three entries, in one of two forms:
//
//   full form     _learr        ndarray of dtype object, one LinExpr per
//                               element, no LinExpr in two positions
//                 _matmulparts  None
//                 _const        None
//   compact form  _learr        None
//                 _matmulparts  list of pairs (A, x): A a CSR float64 matrix
//                               with one row per element (row-major order),
//                               x a 1-D MVar with one element per column
//                 _const        float64 ndarray of the expression's shape
//
// Element i of a compact expression is the sum over the parts of row i of A
// times x, plus _const at i.  Parts stay separate until something needs one
// matrix (merge_parts); an expression without elements has no parts.  The
// compact form only holds shapes of at most two dimensions with at most one
// extent above 1, so row-major and column-major order agree.  Conversion
// goes one way: compact to full.
//
// The class is assembled as Model is, in one place (unit_mlinexpr in
// mlinexpr.cpp): every source file ends with one member table, declared
// below, and the namespace is put into the order of one member list.  A name
// of the list that no table supplies, or a member the list does not name,
// stops the module from loading.  MQuadExpr is assembled the same way, keeps
// its state by the same convention (below) and, like this class, calls
// NumPy's and SciPy's Python functions through numpy_call and sparse_call
// (numpy_api.h).
#pragma once

#include "matrix/matrix.h"

#include "binding/forward.h"

#include <vector>

namespace halvexpy::matrix {

// ---------------------------------------------------------------- member tables

// One per file, joined by unit_mlinexpr (mlinexpr.cpp) in this order; the
// class namespace then takes the order of kMemberOrder there.
void mlinexpr_form_members(ClassBuilder &b);   // mlinexpr.cpp: forms, constructors, shape
void mlinexpr_access_members(ClassBuilder &b);   // mlinexpr_access.cpp: elements, copies, values
void mlinexpr_arith_members(ClassBuilder &b);   // mlinexpr_arith.cpp: additions, scaling
void mlinexpr_product_members(ClassBuilder &b);   // mlinexpr_products.cpp: products, signs
void mlinexpr_matmul_members(ClassBuilder &b);   // mlinexpr_matmul.cpp: matrix products

// ---------------------------------------------------------------- state

struct LinState {
    Ref learr;   // ndarray in full form, None in compact form
    Ref parts;   // list in compact form, None in full form
    Ref cnst;   // ndarray in compact form, None in full form
    bool compact() const { return parts.get() != Py_None; }
    PyArrayObject *arr() const { return as_array(learr.get()); }
    PyArrayObject *constants() const { return as_array(cnst.get()); }
    // The array whose shape is the expression's: the constants of the compact
    // form, the elements of the full one.
    PyArrayObject *shaped() const { return compact() ? constants() : arr(); }
};

// The state convention of both expression classes: all entries are read at
// once into a state struct (read_state: LinState here, QuadState in
// mquadexpr.h) and written at once (write_state); one entry alone is read
// and written with state_field and set_state_field.  All go through the
// generic attribute lookup, never a subclass's hooks.
PyObject *state_field(PyObject *self, const char *name);   // new reference
int set_state_field(PyObject *self, const char *name, PyObject *value);   // 0 or -1

// Reads the three entries (the _is_compact assertions included).  Imports
// NumPy's API.  False with an exception.
bool read_state(PyObject *self, LinState &s);
// Sets _learr, _matmulparts and _const in this order (nullptr for None).
bool write_state(PyObject *self, PyObject *learr, PyObject *parts, PyObject *cnst);

// The element array of a full-form expression, with TypeError otherwise.
Ref full_array(PyObject *self);

// ---------------------------------------------------------------- the class

PyObject *mlinexpr_class();   // borrowed; nullptr with NameError while unbound
int is_mlinexpr(PyObject *o);   // 1, 0 or -1
// MLinExpr._keep_compact == 1, read on the class MLinExpr (or on `cls`).
int keep_compact(PyObject *cls = nullptr);
bool asserting();   // the interpreter's __debug__ at load
PyObject *assertion_failed();   // AssertionError without a message; nullptr

// The shape test of the compact form, for a shape sequence (-1 on error).
int allows_compact(PyObject *shape);
bool allows_compact_dims(int nd, const npy_intp *dims);

// ---------------------------------------------------------------- builders

// cls(learr) / cls(matmulparts=parts, b=b); cls nullptr means MLinExpr.
PyObject *make_full(PyObject *cls, PyObject *learr);
PyObject *make_compact(PyObject *cls, PyObject *parts, PyObject *b);
PyObject *zeros(PyObject *cls, PyObject *shape);
PyObject *zeros_full(PyObject *cls, PyObject *shape);
PyObject *from_compact_affine(PyObject *cls, PyObject *x_left, PyObject *A, PyObject *x_right,
                              PyObject *b);
PyObject *from_mvar(PyObject *cls, PyObject *mvar, bool force_full);

// A fresh object array of `shape` with a new empty LinExpr in every slot.
PyObject *empty_linexpr_array(int nd, const npy_intp *dims);

// ---------------------------------------------------------------- deferred elements

// A full-form expression whose elements are each `constant + 1.0 * a +
// coeff * b`, a and b the variables of two object arrays at that position
// of their broadcast shape, may keep its elements unmade: its `_learr` entry is then
// a pair object holding the two arrays.  The class's `_learr` descriptor
// makes the elements the first time anything reads `_learr` (the same
// objects, in the same order, that the sum makes at once) and puts the
// array in the entry's place; a constraint adder reads the rows straight
// from the two arrays.  The pair keeps the array it made, so the copies of
// an expression that share the pair share its elements too.

// A full-form MLinExpr of the pair (a and b held).  nd, dims: the broadcast
// shape.  New reference or nullptr with an exception.
PyObject *deferred_pair_expr(PyObject *a, PyObject *b, double coeff, double constant, int nd,
                             const npy_intp *dims);

struct PairView {
    PyArrayObject *a = nullptr, *b = nullptr;   // borrowed from the pair
    double coeff = 0.0, constant = 0.0;
    int nd = 0;
    const npy_intp *dims = nullptr;
};
// The pair of an instance of MLinExpr itself whose elements are still
// unmade (its other two entries None); false otherwise.  Never raises.
bool deferred_pair_of(PyObject *expr, PairView &out);

// Gives the class its `_learr` descriptor (unit_mlinexpr).  0 or -1.
int install_learr_descriptor(PyObject *cls);

// ---------------------------------------------------------------- forms

int merge_parts(PyObject *self);   // _concat_matmulparts
// The parts merged into one, then its matrix A and variables x (new
// references).  False with an exception.
bool merged_part(PyObject *self, Ref &A, Ref &x);
int add_part(PyObject *self, PyObject *A, PyObject *x);   // _add_matmul_part
PyObject *to_full(PyObject *self);   // _to_full
int convert_to_full(PyObject *self);   // _convert_to_full
// The form an operator works on: 1 for a compact self while _keep_compact is
// 1, else 0 with self converted to full form in place; -1 on error.
int operator_form(PyObject *self);
PyObject *copy_expr(PyObject *self);   // copy()

// ---------------------------------------------------------------- SciPy and NumPy

// csr_matrix(A, dtype=float64, copy=copy).
PyObject *to_csr(PyObject *A, bool copy);
// csr_matrix(A, dtype=float64, copy=True) made directly for a plain
// ndarray of one or two dimensions holding bools, integers or floats of 32
// or 64 bits (of A.T when `transposed`): the nonzero entries (NaN
// included) in row-major order, column indices sorted.  1 with `out` set,
// 0 when A is no such array (SciPy then converts it), -1 on error.
int dense_to_csr(PyObject *A, bool transposed, Ref &out);
// For a csr_matrix A with float64 values (that class exactly): a new
// csr_matrix over copies of its three arrays (`copy`), which is what
// csr_matrix(A, dtype=float64, copy=True) gives, or over the very arrays.
// 1 with `out` set, 0 when A is of another kind, -1 on error.
int csr_of(PyObject *A, bool copy, Ref &out);
// kron(ones((m, 1)), A): the single row of A repeated m times.
PyObject *repeat_row(PyObject *A, npy_intp m);
// The CSR arrays of a matrix: data as float64, indptr and indices as intp,
// each C-contiguous.
struct CsrView {
    Ref data, indptr, indices;
    npy_intp rows = 0, cols = 0;
    const double *values() const
    {
        return static_cast<const double *>(PyArray_DATA(as_array(data)));
    }
    const npy_intp *rowptr() const
    {
        return static_cast<const npy_intp *>(PyArray_DATA(as_array(indptr)));
    }
    const npy_intp *colind() const
    {
        return static_cast<const npy_intp *>(PyArray_DATA(as_array(indices)));
    }
};
bool read_csr(PyObject *A, CsrView &out);

// A C-contiguous float64 array of `o` under safe casting (new reference).
PyArrayObject *float_array(PyObject *o);
// The shape of an object as a tuple: o.shape.
PyObject *shape_of(PyObject *o);
// numpy.zeros(shape) (float64).
PyObject *zeros_array(PyObject *shape);

// Walks the operands with NumPy's iterator (flags and per-operand flags as
// NumPy's nditer takes them); fn(char **data, const npy_intp *strides,
// npy_intp count) per inner chunk returns false to stop with an exception.
struct IterSpec {
    npy_uint32 flags;
    std::vector<npy_uint32> op_flags;
    std::vector<PyArray_Descr *> dtypes;   // borrowed descriptors or nullptr
};
template <class F>
bool iterate(const std::vector<PyArrayObject *> &ops, const IterSpec &spec, F &&fn);

// The object pointer of slot i of a chunk.
inline PyObject *&slot(char *base, npy_intp stride, npy_intp i)
{
    return *reinterpret_cast<PyObject **>(base + i * stride);
}

template <class F>
bool iterate(const std::vector<PyArrayObject *> &ops, const IterSpec &spec, F &&fn)
{
    std::vector<PyArrayObject *> o(ops);
    std::vector<npy_uint32> of(spec.op_flags);
    std::vector<PyArray_Descr *> dt(spec.dtypes);
    dt.resize(o.size(), nullptr);
    NpyIter *it =
        NpyIter_AdvancedNew(static_cast<int>(o.size()), o.data(), spec.flags, NPY_KEEPORDER,
                            NPY_SAFE_CASTING, of.data(), dt.data(), -1, nullptr, nullptr, 0);
    if (!it)
        return false;
    bool ok = true;
    if (NpyIter_GetIterSize(it) > 0) {
        NpyIter_IterNextFunc *next = NpyIter_GetIterNext(it, nullptr);
        if (!next) {
            NpyIter_Deallocate(it);
            return false;
        }
        char **data = NpyIter_GetDataPtrArray(it);
        npy_intp *strides = NpyIter_GetInnerStrideArray(it);
        npy_intp *size = NpyIter_GetInnerLoopSizePtr(it);
        do {
            if (!fn(data, strides, *size)) {
                ok = false;
                break;
            }
        } while (next(it));
    }
    if (!ok) {
        // Writing back must not hide the loop's exception.
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        NpyIter_Deallocate(it);
        PyErr_Restore(t, v, tb);
        return false;
    }
    return NpyIter_Deallocate(it) == NPY_SUCCEED;
}

// Per-element call over a full-form element array (row-major): fn(PyObject
// *linexpr) returns false to stop.
template <class F> bool each_linexpr(PyArrayObject *arr, F &&fn)
{
    return for_each_element(arr, [&](PyObject *item) { return fn(item); });
}

}   // namespace halvexpy::matrix
