// mquadexpr.h: what the units of the matrix quadratic expression share.
//
// An MQuadExpr is an instance of a plain Python class whose dictionary holds
//   _ndle       an MLinExpr of the expression's shape: every linear term and
//               constant, in either form of its own
//   _qearr      full form: an object array of that shape, one QuadExpr per
//               element holding only that element's quadratic terms; None
//               in compact form
//   _quadparts  compact form: a list of triples (x, Q, y), x and y 1-D MVar
//               and Q a float64 coo_matrix of shape (x.size, y.size), each
//               standing for x^T Q y; None in full form
// The compact form has at most two dimensions and no extent above 1, so it
// holds one element or none, and an expression without elements holds no
// triples.  Forms change one way, compact to full.
//
// The state follows MLinExpr's convention (mlinexpr.h): QuadState with
// read_state and write_state, state_field for one entry.  The array and
// sparse-matrix algebra (products, broadcasting, block diagonals) is
// NumPy's and SciPy's, called through numpy_call and sparse_call
// (numpy_api.h); every per-element walk (copies, clears, scaling,
// assignment, building terms) runs here over the object arrays.
//
// The class is assembled as MLinExpr is: one member table per file
// (declared below), joined and ordered in unit_mquadexpr (mquadexpr.cpp).
#pragma once

#include "matrix/matrix.h"
#include "matrix/mlinexpr.h"

#include <initializer_list>

namespace halvexpy::matrix {

namespace quad {

// ---------------------------------------------------------------- attributes

// o.<name> through the ordinary lookup, for attributes of other objects (shapes, sparse matrices' arrays); the expression's own
// state goes through read_state and state_field.
PyObject *get(PyObject *o, const char *name);   // new reference

// ---------------------------------------------------------------- classes and tests

PyObject *mquadexpr_class();   // borrowed
bool is_mquadexpr(PyObject *o);
// No more than two extents and none above 1 (MQuadExpr's compact shapes):
// 1, 0 or -1.
int quad_allows_compact(PyObject *shape);

// AssertionError without a message when the interpreter runs assertions
// and `ok` is false; false then.
bool check(bool ok);

// o.shape as a tuple (new reference): a shape that user code made any
// other sequence is read the same way.
PyObject *shape_tuple_of(PyObject *o);
// Number of elements of `o.size`, or -1 with an exception.
Py_ssize_t size_of(PyObject *o);
// A shape tuple as NumPy extents; false with an exception.
bool dims_of(PyObject *shape, std::vector<npy_intp> &dims);
// True when an extent of the tuple is 0.
bool has_zero(PyObject *shape);

// _matmul_shape(left, right, do_raise=True), new reference.
PyObject *matmul_shape(PyObject *left, PyObject *right);

// A new object array of the shape whose every element is made by fn(i)
// (a new reference, or nullptr to stop with an exception).
template <class F> PyObject *object_array(const std::vector<npy_intp> &dims, F &&fn)
{
    if (!element_count_fits(static_cast<int>(dims.size()), dims.data()))
        return nullptr;
    PyObject *arr = PyArray_SimpleNew(static_cast<int>(dims.size()),
                                      const_cast<npy_intp *>(dims.data()), NPY_OBJECT);
    if (!arr)
        return nullptr;
    Ref keep = Ref::steal(arr);
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(arr)));
    const npy_intp n = PyArray_SIZE(as_array(arr));
    for (npy_intp i = 0; i < n; ++i) {
        PyObject *item = fn(i);
        if (!item)
            return nullptr;
        Py_XSETREF(slots[i], item);
    }
    return keep.release();
}

// A zero-dimensional object array holding `item`.
PyObject *scalar_array(PyObject *item);

// `arr` broadcast to the shape of `target` as a contiguous object array (a
// new reference); NumPy's ValueError when it does not broadcast.
PyObject *broadcast_objects(PyObject *arr, PyObject *target);

// The elements of `arr` (any object array), each required to be a QuadExpr:
// TypeError names the first other element.
bool quad_elements(PyObject *arr, std::vector<PyObject *> &out, Ref &keep);

// HalvexError(HVX.ERROR_INVALID_ARGUMENT, message).
PyObject *invalid_argument(const char *message);

// Multipliers, read and checked before anything is scaled: a number as a
// finite double; an array (or a sparse matrix, made dense) as a float64
// array that is finite, converts safely and broadcasts into `shape` without
// widening it.
bool finite_number(PyObject *o, double &out);
PyObject *checked_multiplier(PyObject *other, PyObject *shape);

// ---------------------------------------------------------------- MQuadExpr

// The constructor's two forms (through MQuadExpr's own __init__).
PyObject *make_full(PyObject *qearr, PyObject *ndle, PyObject *cls = nullptr);
PyObject *make_compact(PyObject *parts, PyObject *ndle, PyObject *cls = nullptr);

// The three entries, read at once (the state convention of mlinexpr.h).
struct QuadState {
    Ref ndle, qearr, quadparts;
    bool compact() const { return quadparts.get() != Py_None; }
};
bool read_state(PyObject *self, QuadState &s);
// Sets _qearr, _quadparts and _ndle (nullptr for None).
bool write_state(PyObject *self, PyObject *ndle, PyObject *qearr, PyObject *quadparts);

// A part unpacked into its three items (borrowed from the tuple).
bool unpack_part(PyObject *part, PyObject *&x, PyObject *&Q, PyObject *&y);
// The single merged part of `self` unpacked into x, Q and y (borrowed from
// `part`): 1, or 0 when the expression holds no part, -1 on error.
int merged_quadpart(PyObject *self, Ref &part, PyObject *&x, PyObject *&Q, PyObject *&y);

// Members that the other units call directly.
int is_compact(PyObject *self);   // 1, 0 or -1
int convert_to_full(PyObject *self);
PyObject *copy(PyObject *self);
PyObject *copy_quadparts(PyObject *self);
PyObject *to_full(PyObject *self);
PyObject *extract_xqy(PyObject *self);
PyObject *extract_quadexpr(PyObject *self);
int add_quadpart(PyObject *self, PyObject *x, PyObject *Q, PyObject *y);
int concat_quadparts(PyObject *self);
PyObject *zeros(PyObject *cls, PyObject *shape);
PyObject *from_quad_expr(PyObject *cls, PyObject *qe);
PyObject *normalize(PyObject *self);

// The member tables, one per file, joined by unit_mquadexpr (mquadexpr.cpp)
// in this order; the class namespace then takes the order of kMemberOrder
// there.
void mquadexpr_form_members(ClassBuilder &b);   // mquadexpr.cpp: forms, constructors, shape
void mquadexpr_access_members(ClassBuilder &b);   // mquadexpr_access.cpp: elements, sums, values
void mquadexpr_operator_members(ClassBuilder &b);   // mquadexpr_operators.cpp: operators

PyObject *imul(PyObject *self, PyObject *other);
PyObject *iadd(PyObject *self, PyObject *other);

}   // namespace quad

}   // namespace halvexpy::matrix
