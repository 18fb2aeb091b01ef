// mlinexpr.cpp: the class MLinExpr (unit mlinexpr) and its representation:
// the two forms, construction, compact parts, conversion to the full form
// and the constructors from matrix variables, variables and expressions.
// The other members live beside it (mlinexpr_access.cpp, mlinexpr_arith.cpp,
// mlinexpr_matmul.cpp and the product workers); see mlinexpr.h for the
// representation and for how a file adds members.
#include "matrix/mlinexpr.h"

#include "binding/calls.h"
#include "binding/iterable.h"
#include "binding/module_class.h"
#include "expr/expr_api.h"
#include "objects/handle_common.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace halvexpy {

extern int g_assertions;   // the interpreter's __debug__, read at load

namespace matrix {

// ---------------------------------------------------------------- state

bool asserting() { return g_assertions != 0; }

PyObject *assertion_failed()
{
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
}

// Loads the three fields with references of their own. Reading _learr goes through the class's
// descriptor, so a deferred pair gets its elements made here: after a successful read_state the
// full form holds a real array. Code that wants to leave a pair deferred has to use
// deferred_pair_of instead.
bool read_state(PyObject *self, LinState &s)
{
    if (!numpy_ready())
        return false;
    s.learr = Ref::steal(state_field(self, "_learr"));
    if (!s.learr)
        return false;
    s.parts = Ref::steal(state_field(self, "_matmulparts"));
    if (!s.parts)
        return false;
    s.cnst = Ref::steal(state_field(self, "_const"));
    if (!s.cnst)
        return false;
    // The forms exclude each other. Compact has _learr None and an array in _const; full has an
    // array in _learr and None in _const. This test on None runs only with assertions on.
    if (asserting()) {
        bool ok = s.compact() ? s.cnst.get() != Py_None && s.learr.get() == Py_None
                              : s.cnst.get() == Py_None && s.learr.get() != Py_None;
        if (!ok) {
            assertion_failed();
            return false;
        }
    }
    // Unlike the test above, this one also runs with assertions off, because callers go on to cast
    // the field with as_array and read it as an array.
    const bool arrays_ok = s.compact() ? PyArray_Check(s.cnst.get()) : PyArray_Check(s.learr.get());
    if (!arrays_ok) {
        PyErr_SetString(PyExc_TypeError, s.compact() ? "MLinExpr._const must be a numpy.ndarray"
                                                     : "MLinExpr._learr must be a numpy.ndarray");
        return false;
    }
    return true;
}

PyObject *state_field(PyObject *self, const char *name)
{
    // The generic lookup skips any __getattribute__ or __getattr__ a subclass defines, but still
    // honours descriptors, so "_learr" arrives at learr_get.
    return PyObject_GenericGetAttr(self, intern(name));
}

int set_state_field(PyObject *self, const char *name, PyObject *value)
{
    return PyObject_GenericSetAttr(self, intern(name), value);
}

bool write_state(PyObject *self, PyObject *learr, PyObject *parts, PyObject *cnst)
{
    // A null argument is stored as None, so a call that succeeds sets all three fields and leaves
    // nothing of the former form behind.
    return set_state_field(self, "_learr", learr ? learr : Py_None) == 0 &&
           set_state_field(self, "_matmulparts", parts ? parts : Py_None) == 0 &&
           set_state_field(self, "_const", cnst ? cnst : Py_None) == 0;
}

Ref full_array(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return Ref();
    if (s.compact()) {
        PyErr_SetString(PyExc_TypeError, "MLinExpr is not in full form");
        return Ref();
    }
    return std::move(s.learr);
}

// ---------------------------------------------------------------- deferred elements

namespace {

// Stands in the _learr entry of a full-form expression for an element array that has not been
// asked for yet. It keeps the operands of constant + a + coeff * b, and pair_made turns them into
// LinExpr objects on the first read.
struct PairObject {
    PyObject_HEAD
    PyObject *a, *b;   // object arrays of variables
    PyObject *made;   // the element array once made
    // coeff belongs to b; the factor of a is fixed at 1.0. For x - y + 5 the two numbers are -1.0
    // and 5.0.
    double coeff, constant;
    int nd;
    npy_intp dims[NPY_MAXDIMS];
};

int pair_traverse(PyObject *self, visitproc visit, void *arg)
{
    auto *p = reinterpret_cast<PairObject *>(self);
    Py_VISIT(p->a);
    Py_VISIT(p->b);
    Py_VISIT(p->made);
    return 0;
}

int pair_clear(PyObject *self)
{
    auto *p = reinterpret_cast<PairObject *>(self);
    Py_CLEAR(p->a);
    Py_CLEAR(p->b);
    Py_CLEAR(p->made);
    return 0;
}

void pair_dealloc(PyObject *self)
{
    // Untracking comes first: from here on the fields are being cleared, and a collection started
    // by one of the releases must not walk this object.
    PyObject_GC_UnTrack(self);
    pair_clear(self);
    PyObject_GC_Del(self);
}

// The elements, made once: each constant + 1.0 * a + coeff * b, as the sum
// of the two variables (and a number added to it) makes it.
PyObject *pair_made(PyObject *self)
{
    // The result is a borrowed reference owned by the pair. A second call returns the same array,
    // so changes made to its elements stay visible.
    auto *p = reinterpret_cast<PairObject *>(self);
    if (p->made)
        return p->made;
    if (!numpy_ready())
        return nullptr;
    Ref out = Ref::steal(PyArray_SimpleNew(p->nd, p->dims, NPY_OBJECT));   // NULL slots
    if (!out)
        return nullptr;
    const double coeffs[2] = {1.0, p->coeff};
    // Every object made here is a live element of the result: the
    // collector has nothing to find among them.
    const int gc_was = PyGC_Disable();
    IterSpec spec{NPY_ITER_EXTERNAL_LOOP | NPY_ITER_REFS_OK | NPY_ITER_ZEROSIZE_OK,
                  {NPY_ITER_READONLY, NPY_ITER_READONLY, NPY_ITER_READWRITE},
                  {}};
    const bool ok = iterate({as_array(p->a), as_array(p->b), as_array(out.get())}, spec,
                            [&](char **data, const npy_intp *strides, npy_intp count) {
                                for (npy_intp i = 0; i < count; ++i) {
                                    PyObject *vars[2] = {slot(data[0], strides[0], i),
                                                         slot(data[1], strides[1], i)};
                                    // With constant 5.0 and coeff -1.0 this makes 5 + a[i] - b[i]
                                    // as a new expression of two terms.
                                    PyObject *e = expr::new_linexpr(p->constant, 2, coeffs, vars);
                                    if (!e)
                                        return false;
                                    PyObject *&to = slot(data[2], strides[2], i);
                                    PyObject *before = to;   // NULL
                                    to = e;
                                    Py_XDECREF(before);
                                }
                                return true;
                            });
    // PyGC_Disable returned the former state, so a collector the user had switched off stays off.
    // This comes before the test of ok so that a failure restores it too.
    if (gc_was)
        PyGC_Enable();
    if (!ok)
        return nullptr;
    p->made = out.release();
    return p->made;
}

// Pickling and copying see the element array.
PyObject *pair_reduce(PyObject *self, PyObject *)
{
    // The reduce value is (numpy.asarray, (array,)), so unpickling yields a plain ndarray and does
    // not need the pair type.
    PyObject *made = pair_made(self);
    Ref asarray = made ? Ref::steal(numpy_attr("asarray")) : Ref();
    return asarray ? Py_BuildValue("(O(O))", asarray.get(), made) : nullptr;
}

PyMethodDef pair_methods[] = {
    {"__reduce__", pair_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject g_pair_type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "halvexpy._MLinExprPair";
    t.tp_basicsize = sizeof(PairObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_dealloc = pair_dealloc;
    t.tp_traverse = pair_traverse;
    t.tp_clear = pair_clear;
    t.tp_methods = pair_methods;
    return t;
}();

bool pair_type_ready()
{
    return PyType_Ready(&g_pair_type) == 0;
}

// The instance entry `_learr` lives in the instance's dictionary, behind the
// class's descriptor of the same name.
PyObject *learr_name() { return intern("_learr"); }

PyObject *no_learr(PyObject *self)
{
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'",
                 Py_TYPE(self)->tp_name, learr_name());
    return nullptr;
}

// Looks into the instance dictionary directly. An ordinary entry is returned as it is; a deferred
// pair is made into its array, which then takes the pair's place in the dictionary, so later reads
// find the array at once.
PyObject *learr_get(PyObject *self, void *)
{
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict)
        return nullptr;
    PyObject *v = PyDict_GetItemWithError(dict.get(), learr_name());
    if (!v)
        return PyErr_Occurred() ? nullptr : no_learr(self);
    if (Py_TYPE(v) != &g_pair_type)
        return Py_NewRef(v);
    // Holds the pair while its elements are made and while the dictionary entry is replaced: made
    // is borrowed from the pair, and the dictionary's reference to the pair goes away in
    // PyDict_SetItem.
    Ref pair = Ref::borrow(v);
    PyObject *made = pair_made(pair.get());
    if (!made || PyDict_SetItem(dict.get(), learr_name(), made) < 0)
        return nullptr;
    return Py_NewRef(made);
}

// A null value is how Python passes a deletion to a setter. Deleting a missing entry raises the
// same AttributeError as reading one.
int learr_set(PyObject *self, PyObject *value, void *)
{
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict)
        return -1;
    if (value)
        return PyDict_SetItem(dict.get(), learr_name(), value);
    int r = PyDict_Contains(dict.get(), learr_name());
    if (r <= 0) {
        if (r == 0)
            no_learr(self);
        return -1;
    }
    return PyDict_DelItem(dict.get(), learr_name());
}

// Having a setter makes this a data descriptor, which Python prefers over an instance dictionary
// entry of the same name. Without it a lookup would find the raw pair in the dictionary and return
// it. The descriptor keeps a pointer to this struct, so the struct has to outlive the class.
PyGetSetDef g_learr_getset = {"_learr", learr_get, learr_set, nullptr, nullptr};

}   // namespace

int install_learr_descriptor(PyObject *cls)
{
    if (!pair_type_ready())
        return -1;
    Ref descr = Ref::steal(
        PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls), &g_learr_getset));
    return descr ? PyObject_SetAttr(cls, learr_name(), descr.get()) : -1;
}

// Makes a full-form MLinExpr standing for constant + a + coeff * b without making any element. The
// arrays a and b are kept by reference, not copied, so a change to them before the first read
// would show in the elements. dims is the shape of the result and is copied.
PyObject *deferred_pair_expr(PyObject *a, PyObject *b, double coeff, double constant, int nd,
                             const npy_intp *dims)
{
    PyObject *cls = mlinexpr_class();
    if (!cls)
        return nullptr;
    if (nd > NPY_MAXDIMS) {
        PyErr_SetString(PyExc_ValueError, "too many dimensions for a matrix expression");
        return nullptr;
    }
    // PyObject_GC_New leaves the fields after the header unset. Each one the collector reads is
    // filled before PyObject_GC_Track, since a tracked object may be visited at any time.
    Ref pair = Ref::steal(reinterpret_cast<PyObject *>(PyObject_GC_New(PairObject, &g_pair_type)));
    if (!pair)
        return nullptr;
    auto *p = reinterpret_cast<PairObject *>(pair.get());
    p->a = Py_NewRef(a);
    p->b = Py_NewRef(b);
    p->made = nullptr;
    p->coeff = coeff;
    p->constant = constant;
    p->nd = nd;
    std::copy(dims, dims + nd, p->dims);
    PyObject_GC_Track(pair.get());
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    // The object is made through tp_new alone. __init__ would refuse the pair, because it accepts
    // only an object array as wraponly.
    Ref none_args = Ref::steal(PyTuple_New(0));
    Ref self = none_args ? Ref::steal(type->tp_new(type, none_args.get(), nullptr)) : Ref();
    if (!self || !write_state(self.get(), pair.get(), nullptr, nullptr))
        return nullptr;
    return self.release();
}

// Fills out when expr is still an unmade pair, and answers false otherwise. Errors are cleared and
// count as false too, so the caller can simply go on with the general route. The pointers in out
// are borrowed from the pair and hold only while expr keeps it.
bool deferred_pair_of(PyObject *expr, PairView &out)
{
    PyObject *cls = mlinexpr_class();
    if (!cls) {
        PyErr_Clear();
        return false;
    }
    if (Py_TYPE(expr) != reinterpret_cast<PyTypeObject *>(cls))
        return false;
    // The entries are read from the dictionary itself. Asking for the _learr attribute would run
    // learr_get and make the very elements that are still deferred.
    Ref dict = Ref::steal(PyObject_GenericGetDict(expr, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    PyObject *v = PyDict_GetItemWithError(dict.get(), learr_name());
    PyObject *parts = PyDict_GetItemWithError(dict.get(), intern("_matmulparts"));
    PyObject *cnst = PyDict_GetItemWithError(dict.get(), intern("_const"));
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (!v || Py_TYPE(v) != &g_pair_type || parts != Py_None || cnst != Py_None)
        return false;
    auto *p = reinterpret_cast<PairObject *>(v);
    // Pickling can fill made while the pair still sits in the dictionary. From then on the array
    // counts and the formula no longer does, as the elements may have been changed.
    if (p->made)
        return false;
    out.a = as_array(p->a);
    out.b = as_array(p->b);
    out.coeff = p->coeff;
    out.constant = p->constant;
    out.nd = p->nd;
    out.dims = p->dims;
    return true;
}

PyObject *mlinexpr_class() { return module_global("MLinExpr"); }

int is_mlinexpr(PyObject *o) { return isinstance_module_class(o, "MLinExpr"); }

int keep_compact(PyObject *cls)
{
    if (!cls)
        cls = mlinexpr_class();
    if (!cls)
        return -1;
    // The test is equality with 1, not truth: True counts as yes, 2 as no. Reading the value from
    // the class lets a subclass choose for itself.
    Ref v = Ref::steal(PyObject_GetAttr(cls, intern("_keep_compact")));
    if (!v)
        return -1;
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? PyObject_RichCompareBool(v.get(), one.get(), Py_EQ) : -1;
}

bool allows_compact_dims(int nd, const npy_intp *dims)
{
    // A shape fits when it has at most two dimensions and at most one of them exceeds 1: (), (5,),
    // (1, 5) and (0, 5) pass, (2, 3) and (1, 1, 5) do not.
    int above_one = 0;
    for (int i = 0; i < nd; ++i)
        above_one += dims[i] > 1;
    return nd <= 2 && above_one <= 1;
}

int allows_compact(PyObject *shape)
{
    // The same rule for a shape given as a Python sequence. A plain int has no length and raises
    // TypeError here. Extents are compared through Python's own >, so integer-like objects work as
    // well.
    Py_ssize_t n = PyObject_Length(shape);
    if (n < 0)
        return -1;
    int above_one = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref d = Ref::steal(PySequence_GetItem(shape, i));
        if (!d)
            return -1;
        Ref one = Ref::steal(PyLong_FromLong(1));
        int gt = one ? PyObject_RichCompareBool(d.get(), one.get(), Py_GT) : -1;
        if (gt < 0)
            return -1;
        above_one += gt;
    }
    return n <= 2 && above_one <= 1;
}

// ---------------------------------------------------------------- SciPy and NumPy

PyObject *to_csr(PyObject *A, bool copy)
{
    Ref f64 = Ref::steal(numpy_attr("float64"));
    Ref kw = Ref::steal(
        f64 ? Py_BuildValue("{sOsO}", "dtype", f64.get(), "copy", copy ? Py_True : Py_False)
            : nullptr);
    return kw ? sparse_call("csr_matrix", {A}, kw.get()) : nullptr;
}

namespace {

// The dtypes whose nonzero entries stay nonzero, and zeros zero, as float64:
// for these a CSR matrix of the float64 values keeps exactly the entries
// SciPy keeps when it converts the array itself.
bool exact_as_double(int type)
{
    switch (type) {
    case NPY_BOOL:
    case NPY_BYTE:
    case NPY_UBYTE:
    case NPY_SHORT:
    case NPY_USHORT:
    case NPY_INT:
    case NPY_UINT:
    case NPY_LONG:
    case NPY_ULONG:
    case NPY_LONGLONG:
    case NPY_ULONGLONG:
    case NPY_FLOAT:
    case NPY_DOUBLE:
        return true;
    // Rounding alone is no obstacle: 2**53 + 1 loses its last digit as a double but stays nonzero.
    // A tiny long double can become 0.0, so that type ends up in this branch, along with complex
    // and object values.
    default:
        return false;
    }
}

// A new csr_matrix over the three given arrays (taken, not copied).
PyObject *csr_from_arrays(PyObject *data, PyObject *indices, PyObject *indptr, npy_intp rows,
                          npy_intp cols)
{
    // SciPy reads a triple as (data, indices, indptr), in that order. With copy=False the matrix
    // may keep these very arrays, so a caller that needs them separate has to copy them first.
    Ref arrays = Ref::steal(PyTuple_Pack(3, data, indices, indptr));
    Ref shape = Ref::steal(arrays ? Py_BuildValue("(nn)", rows, cols) : nullptr);
    Ref kw = Ref::steal(shape ? Py_BuildValue("{sOsO}", "shape", shape.get(), "copy", Py_False)
                              : nullptr);
    return kw ? sparse_call("csr_matrix", {arrays.get()}, kw.get()) : nullptr;
}

template <class I>
void fill_dense_csr(const char *base, npy_intp rows, npy_intp cols, npy_intp rstride,
                    npy_intp cstride, double *data, I *indices, I *indptr)
{
    I k = 0;
    indptr[0] = 0;
    for (npy_intp i = 0; i < rows; ++i) {
        const char *row = base + i * rstride;
        for (npy_intp j = 0; j < cols; ++j) {
            const double v = *reinterpret_cast<const double *>(row + j * cstride);
            if (v != 0.0) {   // NaN too
                data[k] = v;
                indices[k] = static_cast<I>(j);
                ++k;
            }
        }
        indptr[i + 1] = k;
    }
}

}   // namespace

// Returns 1 with out set, 0 when A is not a kind handled here, which leaves the conversion to the
// caller, and -1 with an error set. transposed asks for the CSR form of A's transpose.
int dense_to_csr(PyObject *A, bool transposed, Ref &out)
{
    if (!PyArray_CheckExact(A))
        return 0;
    PyArrayObject *a = as_array(A);
    const int nd = PyArray_NDIM(a);
    if ((nd != 1 && nd != 2) || !exact_as_double(PyArray_TYPE(a)))
        return 0;
    // float64 values, read where they are when A already holds them
    // (whatever its strides).
    Ref vals = Ref::steal(
        PyArray_FromAny(A, PyArray_DescrFromType(NPY_DOUBLE), 0, 0, NPY_ARRAY_ALIGNED, nullptr));
    if (!vals)
        return -1;
    PyArrayObject *v = as_array(vals.get());
    // A one-dimensional array is one row, whether read as it is or
    // transposed.
    npy_intp rows = 1, cols = PyArray_DIM(v, 0), rstride = 0, cstride = PyArray_STRIDE(v, 0);
    if (nd == 2) {
        // Transposing only swaps which axis counts as rows: for a 2 x 3 array read transposed,
        // rows is 3, cols is 2 and the strides change places. No element is moved.
        const int r = transposed ? 1 : 0, c = 1 - r;
        rows = PyArray_DIM(v, r);
        cols = PyArray_DIM(v, c);
        rstride = PyArray_STRIDE(v, r);
        cstride = PyArray_STRIDE(v, c);
    }
    const char *base = static_cast<const char *>(PyArray_DATA(v));
    // The first pass counts, the second in fill_dense_csr writes. Both have to use the same test
    // against 0.0, or the arrays sized by this count would be overrun or left partly unset.
    npy_intp nnz = 0;
    for (npy_intp i = 0; i < rows; ++i)
        for (npy_intp j = 0; j < cols; ++j) {
            const double x = *reinterpret_cast<const double *>(base + i * rstride + j * cstride);
            nnz += x != 0.0;
        }
    // nnz is part of the test because indptr stores running counts up to it. A dense 50000 x 50000
    // matrix has small extents but 2.5 billion entries, more than a signed 32-bit integer can
    // hold.
    const bool narrow = std::max({nnz, rows, cols}) < NPY_MAX_INT32;
    const int itype = narrow ? NPY_INT32 : NPY_INT64;
    npy_intp ptrs = rows + 1;
    Ref data = Ref::steal(PyArray_SimpleNew(1, &nnz, NPY_DOUBLE));
    Ref indices = Ref::steal(data ? PyArray_SimpleNew(1, &nnz, itype) : nullptr);
    Ref indptr = Ref::steal(indices ? PyArray_SimpleNew(1, &ptrs, itype) : nullptr);
    if (!indptr)
        return -1;
    double *d = static_cast<double *>(PyArray_DATA(as_array(data.get())));
    void *ind = PyArray_DATA(as_array(indices.get()));
    void *ptr = PyArray_DATA(as_array(indptr.get()));
    if (narrow)
        fill_dense_csr(base, rows, cols, rstride, cstride, d, static_cast<npy_int32 *>(ind),
                       static_cast<npy_int32 *>(ptr));
    else
        fill_dense_csr(base, rows, cols, rstride, cstride, d, static_cast<npy_int64 *>(ind),
                       static_cast<npy_int64 *>(ptr));
    out = Ref::steal(csr_from_arrays(data.get(), indices.get(), indptr.get(), rows, cols));
    return out ? 1 : -1;
}

namespace {

// The three arrays of a csr_matrix (exactly that class) with float64
// values and integer indices, all in native byte order; 0 when A is of
// another kind.
int csr_arrays(PyObject *A, Ref &data, Ref &indices, Ref &indptr, npy_intp &rows, npy_intp &cols)
{
    Ref cls = Ref::steal(sparse_attr("csr_matrix"));
    if (!cls)
        return -1;
    if (Py_TYPE(A) != reinterpret_cast<PyTypeObject *>(cls.get()))
        return 0;
    data = Ref::steal(PyObject_GetAttr(A, intern("data")));
    indices = Ref::steal(data ? PyObject_GetAttr(A, intern("indices")) : nullptr);
    indptr = Ref::steal(indices ? PyObject_GetAttr(A, intern("indptr")) : nullptr);
    Ref shape = Ref::steal(indptr ? shape_of(A) : nullptr);
    if (!shape || !PyArg_ParseTuple(shape.get(), "nn", &rows, &cols))
        return -1;
    auto native = [](PyObject *o, bool values) {
        if (!PyArray_Check(o) || !PyArray_ISNOTSWAPPED(as_array(o)))
            return false;
        return values ? PyArray_TYPE(as_array(o)) == NPY_DOUBLE
                      : PyArray_ISINTEGER(as_array(o)) != 0;
    };
    return native(data.get(), true) && native(indices.get(), false) &&
           native(indptr.get(), false);
}

}   // namespace

// Builds a second csr_matrix around A's arrays, or around copies of them when copy is set. Answers
// as dense_to_csr does: 1 for success, 0 for another kind of matrix, -1 for an error.
int csr_of(PyObject *A, bool copy, Ref &out)
{
    Ref data, indices, indptr;
    npy_intp rows = 0, cols = 0;
    int got = csr_arrays(A, data, indices, indptr, rows, cols);
    if (got <= 0)
        return got;
    if (copy) {
        for (Ref *a : {&data, &indices, &indptr}) {
            *a = Ref::steal(PyArray_NewCopy(as_array(a->get()), NPY_CORDER));
            if (!*a)
                return -1;
        }
    }
    out = Ref::steal(csr_from_arrays(data.get(), indices.get(), indptr.get(), rows, cols));
    return out ? 1 : -1;
}

PyObject *repeat_row(PyObject *A, npy_intp m)
{
    // The Kronecker product of an m x 1 column of ones with A stacks m copies of A: [[2, 0]] with
    // m = 3 gives three rows 2, 0. Its sparse format is left to SciPy, so from_compact_affine
    // converts it to CSR.
    npy_intp dims[2] = {m, 1};
    Ref ones = Ref::steal(PyArray_EMPTY(2, dims, NPY_DOUBLE, 0));
    if (!ones)
        return nullptr;
    double *p = static_cast<double *>(PyArray_DATA(as_array(ones.get())));
    for (npy_intp i = 0; i < m; ++i)
        p[i] = 1.0;
    return sparse_call("kron", {ones.get(), A});
}

namespace {

PyObject *contiguous(PyObject *o, int type)
{
    return PyArray_FromAny(o, PyArray_DescrFromType(type), 0, 0,
                           NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST,
                           nullptr);
}

}   // namespace

bool read_csr(PyObject *A, CsrView &out)
{
    Ref data = Ref::steal(PyObject_GetAttr(A, intern("data")));
    Ref indptr = Ref::steal(data ? PyObject_GetAttr(A, intern("indptr")) : nullptr);
    Ref indices = Ref::steal(indptr ? PyObject_GetAttr(A, intern("indices")) : nullptr);
    Ref shape = Ref::steal(indices ? PyObject_GetAttr(A, intern("shape")) : nullptr);
    if (!shape)
        return false;
    if (!PyArg_ParseTuple(shape.get(), "nn", &out.rows, &out.cols))
        return false;
    // The view owns its arrays, so pointers into them stay valid as long as it lives. SciPy's
    // indices may be 32 or 64 bits wide; converting to NPY_INTP gives readers a single type. The
    // index values themselves are not checked here.
    out.data = Ref::steal(contiguous(data.get(), NPY_DOUBLE));
    out.indptr = Ref::steal(out.data ? contiguous(indptr.get(), NPY_INTP) : nullptr);
    out.indices = Ref::steal(out.indptr ? contiguous(indices.get(), NPY_INTP) : nullptr);
    return static_cast<bool>(out.indices);
}

PyArrayObject *float_array(PyObject *o)
{
    // There is no force-cast flag, in contrast to contiguous(): an array that cannot be cast to
    // float64 by NumPy's safe rule, such as a complex one, raises an error.
    return as_array(PyArray_FromAny(o, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                    NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
}

PyObject *shape_of(PyObject *o) { return PyObject_GetAttr(o, intern("shape")); }

PyObject *zeros_array(PyObject *shape)
{
    PyArray_Dims dims{nullptr, 0};
    if (!PyArray_IntpConverter(shape, &dims))
        return nullptr;
    PyObject *r = element_count_fits(dims.len, dims.ptr)
                      ? PyArray_ZEROS(dims.len, dims.ptr, NPY_DOUBLE, 0)
                      : nullptr;
    PyDimMem_FREE(dims.ptr);
    return r;
}

PyObject *empty_linexpr_array(int nd, const npy_intp *dims)
{
    if (!element_count_fits(nd, dims))
        return nullptr;
    Ref out = Ref::steal(PyArray_SimpleNew(nd, const_cast<npy_intp *>(dims), NPY_OBJECT));
    if (!out)
        return nullptr;
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    const npy_intp n = PyArray_SIZE(as_array(out.get()));
    // Each slot gets a LinExpr of its own. Sharing a single zero would let an in-place change of
    // one element show in all the others.
    for (npy_intp i = 0; i < n; ++i) {
        PyObject *le = expr::new_linexpr(0.0, 0, nullptr, nullptr);
        if (!le)
            return nullptr;
        Py_XSETREF(slots[i], le);
    }
    return out.release();
}

// ---------------------------------------------------------------- builders

PyObject *make_full(PyObject *cls, PyObject *learr)
{
    if (!cls && !(cls = mlinexpr_class()))
        return nullptr;
    // Calling the class runs __init__, and MLinExpr's stores learr itself without copying it. The
    // caller should hand over an array that nothing else is going to change.
    return PyObject_CallOneArg(cls, learr);
}

PyObject *make_compact(PyObject *cls, PyObject *parts, PyObject *b)
{
    if (!cls && !(cls = mlinexpr_class()))
        return nullptr;
    Ref kw = Ref::steal(Py_BuildValue("{sOsO}", "matmulparts", parts, "b", b));
    Ref args = Ref::steal(PyTuple_New(0));
    return kw && args ? PyObject_Call(cls, args.get(), kw.get()) : nullptr;
}

PyObject *zeros_full(PyObject *cls, PyObject *shape)
{
    if (!numpy_ready())
        return nullptr;
    Ref s = Ref::steal(broadcast_shapes({shape}));
    if (!s)
        return nullptr;
    PyArray_Dims dims{nullptr, 0};
    if (!PyArray_IntpConverter(s.get(), &dims))
        return nullptr;
    Ref out = Ref::steal(empty_linexpr_array(dims.len, dims.ptr));
    PyDimMem_FREE(dims.ptr);
    return out ? make_full(cls, out.get()) : nullptr;
}

// Prefers the compact zero, which is an empty parts list with an array of zeros, and falls back to
// one LinExpr per element. cls must not be null here: _allows_compact is called on it.
PyObject *zeros(PyObject *cls, PyObject *shape)
{
    if (!numpy_ready())
        return nullptr;
    // An int is a permitted shape, but the compact test below needs a sequence, so the shape is
    // normalised first.
    Ref s = Ref::steal(broadcast_shapes({shape}));
    if (!s)
        return nullptr;
    int keep = keep_compact(cls);
    if (keep < 0)
        return nullptr;
    if (keep) {
        Ref allows = Ref::steal(PyObject_CallMethodOneArg(cls, intern("_allows_compact"), s.get()));
        int ok = allows ? PyObject_IsTrue(allows.get()) : -1;
        if (ok < 0)
            return nullptr;
        if (ok) {
            Ref parts = Ref::steal(PyList_New(0));
            Ref b = Ref::steal(parts ? zeros_array(s.get()) : nullptr);
            return b ? make_compact(cls, parts.get(), b.get()) : nullptr;
        }
    }
    return zeros_full(cls, s.get());
}

namespace {

PyObject *matmul_shape(PyObject *left, PyObject *right)
{
    return call_global("_matmul_shape", {left, right, Py_True});
}

PyObject *value_error_with_shape(const char *head, PyObject *shape, const char *tail)
{
    Ref text = Ref::steal(PyObject_Str(shape));
    if (text)
        PyErr_Format(PyExc_ValueError, "%s%U%s", head, text.get(), tail);
    return nullptr;
}

// numpy.array(b, copy=True, dtype=float64).
PyObject *float_copy(PyObject *b)
{
    // NPY_ARRAY_ENSUREARRAY strips subclasses such as numpy.matrix, whose instances stay
    // two-dimensional; the shape property asserts that _const is not one.
    return PyArray_FromAny(b, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                           NPY_ARRAY_ENSURECOPY | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST |
                               NPY_ARRAY_C_CONTIGUOUS,
                           nullptr);
}

// A 1-D MVar over the variables of `x` in row-major order: a read-only
// array that the parts over the same variables share.
PyObject *flat_mvar(PyObject *x)
{
    Ref arr = held_array(x, kMVarKind);
    if (!arr)
        return nullptr;
    Ref flat = Ref::steal(PyArray_Ravel(as_array(arr.get()), NPY_CORDER));
    return flat ? mvar_frozen_flat(as_array(flat.get())) : nullptr;
}

// The n x n diagonal of the single entry of the 1 x 1 matrix A2.
PyObject *scalar_diagonal(PyObject *A2, npy_intp n)
{
    // A 1 x 1 matrix holding 3.0 with n = 4 gives the 4 x 4 matrix with 3.0 on its diagonal. The
    // shape (1, 1) is a precondition that is tested only with assertions on; the value is read
    // from [0][0] either way.
    if (asserting()) {
        Ref shape = Ref::steal(shape_of(A2));
        Ref one = Ref::steal(Py_BuildValue("(ii)", 1, 1));
        int eq = shape && one ? PyObject_RichCompareBool(shape.get(), one.get(), Py_EQ) : -1;
        if (eq < 0)
            return nullptr;
        if (!eq)
            return assertion_failed();
    }
    Ref dense = Ref::steal(PyObject_CallMethodNoArgs(A2, intern("toarray")));
    Ref entry = Ref::steal(dense ? PySequence_GetItem(dense.get(), 0) : nullptr);
    Ref value = Ref::steal(entry ? PySequence_GetItem(entry.get(), 0) : nullptr);
    double a;
    if (!value || !to_double(value.get(), a))
        return nullptr;
    Ref d = Ref::steal(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
    if (!d)
        return nullptr;
    double *p = static_cast<double *>(PyArray_DATA(as_array(d.get())));
    for (npy_intp i = 0; i < n; ++i)
        p[i] = a;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref rows = Ref::steal(zero ? PyLong_FromSsize_t(n) : nullptr);
    Ref kw = Ref::steal(rows ? Py_BuildValue("{ss}", "format", "csr") : nullptr);
    return kw ? sparse_call("spdiags", {d.get(), zero.get(), rows.get(), rows.get()}, kw.get())
              : nullptr;
}

// Extent `i` of an MVar's shape, or 0 when it has fewer dimensions.
npy_intp extent(PyObject *mvar, int i, int &ndim)
{
    // An extent of 0 is a valid answer, so an error is reported through ndim = -1 and the caller
    // has to test that.
    Ref arr = held_array(mvar, kMVarKind);
    if (!arr) {
        ndim = -1;
        return 0;
    }
    ndim = PyArray_NDIM(as_array(arr.get()));
    return i < ndim ? PyArray_DIM(as_array(arr.get()), i) : 0;
}

}   // namespace

// Builds x_left @ A + b or A @ x_right + b in compact form, with None for what is absent. First
// the product's shape is found, then the constants are spread to the result's shape, then A
// becomes a CSR matrix with one row per result element and one column per variable. A left product
// is turned into a right one by transposing A, so parts have one layout only.
PyObject *from_compact_affine(PyObject *cls, PyObject *x_left, PyObject *A, PyObject *x_right,
                              PyObject *b)
{
    if (!numpy_ready())
        return nullptr;
    Ref sparse_check = Ref::steal(sparse_attr("csr_matrix"));
    if (!sparse_check)
        return nullptr;
    const bool left = x_left != Py_None, right = x_right != Py_None;
    Ref shape;   // the product's shape; null when there is no product
    if (left && right) {
        PyErr_SetString(PyExc_ValueError, "Matmul expression has too many variables");
        return nullptr;
    }
    if (left || right) {
        Ref ls = Ref::steal(shape_of(left ? x_left : A));
        Ref rs = Ref::steal(ls ? shape_of(left ? A : x_right) : nullptr);
        if (!rs)
            return nullptr;
        shape = Ref::steal(matmul_shape(ls.get(), rs.get()));
        if (!shape)
            return nullptr;
    } else if (A != Py_None) {
        PyErr_SetString(PyExc_ValueError, "Matmul expression has no variables");
        return nullptr;
    }

    // The constants.
    Ref b2;
    if (!shape) {
        if (b == Py_None) {
            b2 = Ref::steal(PyArray_ZEROS(0, nullptr, NPY_DOUBLE, 0));
        } else {
            b2 = Ref::steal(float_copy(b));
        }
        if (!b2)
            return nullptr;
        Ref parts = Ref::steal(PyList_New(0));
        return parts ? make_compact(cls, parts.get(), b2.get()) : nullptr;
    }
    Ref result_shape;
    if (b == Py_None) {
        result_shape = Ref::borrow(shape.get());
    } else {
        // The constants may widen the result: a product of shape (1,) plus b of shape (4,) has
        // shape (4,). They may also push it out of compact form: (3,) with (3, 1) broadcasts to
        // (3, 3), which is refused.
        Ref b1 = Ref::steal(float_copy(b));
        if (!b1)
            return nullptr;
        Ref bshape = Ref::steal(shape_tuple(as_array(b1.get())));
        if (!bshape)
            return nullptr;
        result_shape = Ref::steal(broadcast_shapes({shape.get(), bshape.get()}));
        if (!result_shape)
            return nullptr;
        int ok = allows_compact(result_shape.get());
        if (ok < 0)
            return nullptr;
        if (!ok)
            return value_error_with_shape("Compact state cannot have shape ", result_shape.get(),
                                          "");
        Ref spread = Ref::steal(numpy_call("broadcast_to", {b1.get(), result_shape.get()}));
        if (!spread)
            return nullptr;
        // broadcast_to returns a view in which several elements can share one memory cell. The
        // copy gives every constant a place of its own.
        b2 = Ref::steal(PyArray_NewCopy(as_array(spread.get()), NPY_CORDER));
    }
    if (!b2) {
        // A product without constants: refused early when its shape has no
        // compact form, instead of building a part that cannot fit.
        int ok = allows_compact(shape.get());
        if (ok < 0)
            return nullptr;
        if (!ok)
            return value_error_with_shape("Compact state cannot have shape ", shape.get(), "");
        b2 = Ref::steal(zeros_array(shape.get()));
    }
    if (!b2)
        return nullptr;
    const npy_intp m = PyArray_SIZE(as_array(b2.get()));

    // The part.
    PyObject *x = right ? x_right : x_left;
    Ref xshape = Ref::steal(shape_of(x));
    if (!xshape)
        return nullptr;
    int ok = allows_compact(xshape.get());
    if (ok < 0)
        return nullptr;
    if (!ok)
        return value_error_with_shape(right ? "Right variable's shape " : "Left variable's shape ",
                                      xshape.get(), " is not compact");
    Ref x2 = Ref::steal(flat_mvar(x));
    if (!x2)
        return nullptr;
    Ref A2;
    // For x @ A the element j is the sum of x[i] * A[i][j], which is row j of the transposed A
    // times x. With two variables and a 2 x 3 A, A2 is therefore 3 x 2.
    int dense = dense_to_csr(A, !right, A2);
    if (dense < 0)
        return nullptr;
    if (dense) {
        // Built with sorted column indices, transposed or not.
    } else if (right) {
        // Neither way of converting may share arrays with A: the expression has to keep its
        // coefficients when the user changes A later.
        int copied = csr_of(A, true, A2);
        if (copied < 0)
            return nullptr;
        if (!copied)
            A2 = Ref::steal(to_csr(A, true));
    } else {
        Ref At = Ref::steal(PyObject_GetAttr(A, intern("T")));
        A2 = Ref::steal(At ? to_csr(At.get(), true) : nullptr);
        if (A2) {
            // Transposing and converting gives no promise about the column order within a row;
            // sorting brings it to the order the dense path produces.
            Ref r = Ref::steal(PyObject_CallMethodNoArgs(A2.get(), intern("sort_indices")));
            if (!r)
                return nullptr;
        }
    }
    if (!A2)
        return nullptr;
    int nd = 0;
    // This is x's outer axis, the one the product does not sum over: axis 1 for A @ x, axis 0 for
    // x @ A.
    const npy_intp n = extent(x, right ? 1 : 0, nd);
    if (nd < 0)
        return nullptr;
    if (nd == 2 && n > 1) {
        // A two-dimensional x of one row (column) meets a one-element A, or
        // none at all over an empty inner axis: then every element has no
        // terms.
        Ref ashape = Ref::steal(shape_of(A2.get()));
        npy_intp ar = 0, ac = 0;
        if (!ashape || !PyArg_ParseTuple(ashape.get(), "nn", &ar, &ac))
            return nullptr;
        // With A = [[3]] and x of shape (1, 4) the result has four elements 3 * x[j]. A2 is 1 x 1
        // at that point but needs a row per element and a column per variable, so it becomes a 4 x
        // 4 diagonal. With no columns at all there are no variables, and an empty n x 0 matrix
        // fits.
        if (ac == 0) {
            Ref empty = Ref::steal(Py_BuildValue("(nn)", n, static_cast<npy_intp>(0)));
            A2 = Ref::steal(empty ? sparse_call("csr_matrix", {empty.get()}) : nullptr);
        } else {
            A2 = Ref::steal(scalar_diagonal(A2.get(), n));
        }
        if (!A2)
            return nullptr;
    }
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts)
        return nullptr;
    CsrView v;
    // A result without elements gets no part: __init__ asserts that an empty b comes with an empty
    // parts list.
    if (m > 0) {
        // A product of one element spread over more constants repeats its row.
        Ref rows = Ref::steal(PyObject_GetAttr(A2.get(), intern("shape")));
        npy_intp r = 0, c = 0;
        if (!rows || !PyArg_ParseTuple(rows.get(), "nn", &r, &c))
            return nullptr;
        // If A of shape (1, 3) gives one element and there are four constants, the row is repeated
        // four times, so each element has the same terms and its own constant.
        if (r == 1 && m > 1) {
            Ref k = Ref::steal(repeat_row(A2.get(), m));
            A2 = Ref::steal(k ? to_csr(k.get(), false) : nullptr);
            if (!A2)
                return nullptr;
        }
        Ref pair = Ref::steal(PyTuple_Pack(2, A2.get(), x2.get()));
        if (!pair || PyList_Append(parts.get(), pair.get()) < 0)
            return nullptr;
    }
    return make_compact(cls, parts.get(), b2.get());
}

// ---------------------------------------------------------------- forms

int merge_parts(PyObject *self)
{
    // Joins the matrices side by side and the variables end to end, which leaves the value
    // unchanged: [A1 | A2] times (x1, x2) is A1 x1 + A2 x2. With A1 of 4 x 2 and A2 of 4 x 3 the
    // merged part is 4 x 5 over five variables. A variable present in both parts gets two columns.
    Ref parts = Ref::steal(state_field(self, "_matmulparts"));
    if (!parts)
        return -1;
    Py_ssize_t n = PyObject_Length(parts.get());
    if (n < 0)
        return -1;
    if (n < 2)
        return 0;
    if (!numpy_ready())
        return -1;
    Ref As = Ref::steal(PyList_New(n));
    Ref xs = Ref::steal(PyList_New(n));
    if (!As || !xs)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref pair = Ref::steal(PySequence_GetItem(parts.get(), i));
        Ref a = Ref::steal(pair ? PySequence_GetItem(pair.get(), 0) : nullptr);
        Ref x = Ref::steal(a ? PySequence_GetItem(pair.get(), 1) : nullptr);
        Ref xa = x ? held_array(x.get(), kMVarKind) : Ref();
        if (!xa)
            return -1;
        PyList_SET_ITEM(As.get(), i, a.release());
        PyList_SET_ITEM(xs.get(), i, xa.release());
    }
    Ref kw = Ref::steal(Py_BuildValue("{ss}", "format", "csr"));
    Ref A_all = Ref::steal(kw ? sparse_call("hstack", {As.get()}, kw.get()) : nullptr);
    if (!A_all)
        return -1;
    PyObject *cat = PyArray_Concatenate(xs.get(), 0);
    if (!cat)
        return -1;
    Ref x_all = Ref::steal(mvar_adopt(as_array(cat)));
    if (!x_all)
        return -1;
    Ref pair = Ref::steal(PyTuple_Pack(2, A_all.get(), x_all.get()));
    Ref merged = Ref::steal(pair ? list_of(pair.get()) : nullptr);
    if (!merged)
        return -1;
    return set_state_field(self, "_matmulparts", merged.get());
}

// Needs at least one part: with none, reading item 0 raises IndexError, which is why to_full tests
// the count beforehand. A and x come back with references of their own.
bool merged_part(PyObject *self, Ref &A, Ref &x)
{
    if (merge_parts(self) < 0)
        return false;
    Ref parts = Ref::steal(state_field(self, "_matmulparts"));
    Ref pair = Ref::steal(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
    A = Ref::steal(pair ? PySequence_GetItem(pair.get(), 0) : nullptr);
    x = Ref::steal(A ? PySequence_GetItem(pair.get(), 1) : nullptr);
    return bool(x);
}

// Appends to the list already stored in _matmulparts, so no write back is needed, and another
// expression sharing that list would gain the part as well.
int add_part(PyObject *self, PyObject *A, PyObject *x)
{
    LinState s;
    if (!read_state(self, s))
        return -1;
    if (!s.compact()) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'size'");
        return -1;
    }
    // A part has to fit both sides: one row per constant and one column per variable, with x
    // one-dimensional. For five constants and three variables A is 5 x 3. An expression without
    // elements takes no parts at all.
    if (asserting()) {
        Ref ashape = Ref::steal(shape_of(A));
        npy_intp r = 0, c = 0;
        int xnd = 0;
        if (!ashape)
            return -1;
        npy_intp xn = extent(x, 0, xnd);
        if (xnd < 0)
            return -1;
        bool two = PyTuple_Check(ashape.get()) && PyTuple_GET_SIZE(ashape.get()) == 2;
        if (two && !PyArg_ParseTuple(ashape.get(), "nn", &r, &c))
            return -1;
        const npy_intp m = PyArray_SIZE(s.constants());
        if (!two || xnd != 1 || r != m || c != xn || m <= 0) {
            assertion_failed();
            return -1;
        }
    }
    Ref csr = Ref::steal(to_csr(A, false));
    Ref pair = Ref::steal(csr ? PyTuple_Pack(2, csr.get(), x) : nullptr);
    if (!pair)
        return -1;
    return PyList_Append(s.parts.get(), pair.get());
}

// Makes a new expression and leaves self compact, though its parts may come out merged into one,
// which does not change its value. The result is a plain MLinExpr even when self is of a subclass.
PyObject *to_full(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (!s.compact()) {
        PyErr_SetString(PyExc_TypeError, "unsupported operand type(s) for +=: 'NoneType'");
        return nullptr;
    }
    PyArrayObject *c = s.constants();
    // Read as C-contiguous float64, so b[i] is element i in row-major order, the same order in
    // which the slots of the new array and the rows of A run.
    Ref consts = Ref::steal(reinterpret_cast<PyObject *>(float_array(s.cnst.get())));
    if (!consts)
        return nullptr;
    const double *b = static_cast<const double *>(PyArray_DATA(as_array(consts.get())));
    const npy_intp n = PyArray_SIZE(c);
    Py_ssize_t nparts = PyList_Size(s.parts.get());
    if (nparts < 0)
        return nullptr;
    CsrView A;
    Ref vararr;
    // After merging, the terms of a row lie in one run of the CSR arrays, so each element needs
    // just one slice.
    if (nparts > 0) {
        Ref a, x;
        if (!merged_part(self, a, x) || !read_csr(a.get(), A))
            return nullptr;
        Ref xa = held_array(x.get(), kMVarKind);
        vararr = Ref::steal(xa ? PyArray_FROMANY(xa.get(), NPY_OBJECT, 0, 0, NPY_ARRAY_CARRAY)
                               : nullptr);
        if (!vararr)
            return nullptr;
    }
    Ref out = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(c), PyArray_DIMS(c), NPY_OBJECT));
    if (!out)
        return nullptr;
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    PyObject *const *vars =
        vararr ? static_cast<PyObject *const *>(PyArray_DATA(as_array(vararr.get()))) : nullptr;
    const npy_intp nvars = vararr ? PyArray_SIZE(as_array(vararr.get())) : 0;
    std::vector<PyObject *> rowvars;
    for (npy_intp i = 0; i < n; ++i) {
        size_t k = 0;
        const double *coeffs = nullptr;
        if (vararr && i < A.rows) {
            // With row pointers 0, 2, 3, row 0 takes entries 0 and 1 and row 1 takes entry 2.
            // Coefficients are passed as a pointer into the matrix; variables have to be gathered,
            // as they are picked by column index.
            const npy_intp from = A.rowptr()[i], to = A.rowptr()[i + 1];
            k = static_cast<size_t>(to - from);
            coeffs = A.values() + from;
            rowvars.resize(k);
            for (size_t t = 0; t < k; ++t) {
                npy_intp col = A.colind()[from + static_cast<npy_intp>(t)];
                // The column comes from a matrix that Python code can alter, and it indexes a C
                // array next, so both bounds are tested. A negative value is not counted from the
                // end.
                if (col < 0 || col >= nvars) {
                    PyErr_SetString(PyExc_IndexError,
                                    "index out of bounds for the part's variables");
                    return nullptr;
                }
                rowvars[t] = vars[col] ? vars[col] : Py_None;
            }
        }
        // Adding 0.0 turns a constant of -0.0 into 0.0 and leaves other values as they are.
        PyObject *le = expr::new_linexpr(0.0 + b[i], k, coeffs, rowvars.data());
        if (!le)
            return nullptr;
        Py_XSETREF(slots[i], le);
    }
    return make_full(nullptr, out.get());
}

int convert_to_full(PyObject *self)
{
    // Changes self in place, so other references to it see the full form from now on. An
    // expression that is already full is left alone, which makes a second call harmless.
    LinState s;
    if (!read_state(self, s))
        return -1;
    if (!s.compact())
        return 0;
    Ref full = Ref::steal(to_full(self));
    Ref learr = Ref::steal(full ? state_field(full.get(), "_learr") : nullptr);
    if (!learr)
        return -1;
    return write_state(self, learr.get(), nullptr, nullptr) ? 0 : -1;
}

int operator_form(PyObject *self)
{
    // Returns 1 when self stays compact, 0 when it is full afterwards and -1 on error. A compact
    // expression is converted only if keep_compact says no, and that call is not given the class
    // of self.
    LinState s;
    if (!read_state(self, s))
        return -1;
    if (s.compact()) {
        int keep = keep_compact();
        if (keep != 0)
            return keep;
    }
    return convert_to_full(self) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- matrix variables

namespace {

PyObject *from_mvar_full(PyObject *cls, PyObject *mvar)
{
    Ref arr = held_array(mvar, kMVarKind);
    if (!arr)
        return nullptr;
    const double one = 1.0;
    Ref out = Ref::steal(mapped_array(
        as_array(arr.get()), [&](PyObject *v) { return expr::new_linexpr(0.0, 1, &one, &v); }));
    return out ? make_full(cls, out.get()) : nullptr;
}

PyObject *eye(npy_intp n)
{
    Ref extent = Ref::steal(PyLong_FromSsize_t(n));
    return extent ? sparse_call("eye", {extent.get()}) : nullptr;
}

PyObject *from_mvar_compact(PyObject *cls, PyObject *x)
{
    // Writes x as a product with an identity matrix. Which side x stands on depends on its shape,
    // so that the product has x's shape again.
    Ref arr = held_array(x, kMVarKind);
    if (!arr)
        return nullptr;
    PyArrayObject *a = as_array(arr.get());
    const int nd = PyArray_NDIM(a);
    const npy_intp *d = PyArray_DIMS(a);
    // An MVar without elements has nothing to multiply, so it becomes a zero expression of the
    // same shape.
    for (int i = 0; i < nd; ++i)
        if (d[i] == 0) {
            Ref shape = Ref::steal(shape_tuple(a));
            return shape ? zeros(mlinexpr_class(), shape.get()) : nullptr;
        }
    // A one-element vector times a one-element vector is a scalar under matmul, so (1,) @ (1,)
    // restores the 0-D shape.
    if (nd == 0) {
        npy_intp one = 1;
        Ref A = Ref::steal(PyArray_SimpleNew(1, &one, NPY_DOUBLE));
        if (!A)
            return nullptr;
        *static_cast<double *>(PyArray_DATA(as_array(A.get()))) = 1.0;
        Ref flat = Ref::steal(flat_mvar(x));
        return flat ? from_compact_affine(cls, Py_None, A.get(), flat.get(), Py_None) : nullptr;
    }
    if (nd == 1 || (nd == 2 && (d[0] <= 1 || d[1] <= 1))) {
        // A row (1, 4) is multiplied from the right by a 4 x 4 identity, a column (4, 1) or a
        // vector (4,) from the left. The side follows from the inner extents, which must match.
        const bool row = nd == 2 && d[0] <= 1;
        Ref A = Ref::steal(eye(nd == 1 ? d[0] : row ? d[1] : d[0]));
        if (!A)
            return nullptr;
        return row ? from_compact_affine(cls, x, A.get(), Py_None, Py_None)
                   : from_compact_affine(cls, Py_None, A.get(), x, Py_None);
    }
    return assertion_failed();
}

}   // namespace

PyObject *from_mvar(PyObject *cls, PyObject *mvar, bool force_full)
{
    int keep = keep_compact(cls);
    if (keep < 0)
        return nullptr;
    // The forms are built through methods looked up on cls, so a subclass can replace either.
    // Compact is chosen only if _keep_compact is 1, the shape allows it and force_full is off.
    if (keep) {
        Ref shape = Ref::steal(shape_of(mvar));
        Ref allows = Ref::steal(
            shape ? PyObject_CallMethodOneArg(cls, intern("_allows_compact"), shape.get())
                  : nullptr);
        int ok = allows ? PyObject_IsTrue(allows.get()) : -1;
        if (ok < 0)
            return nullptr;
        if (ok && !force_full)
            return call_method(cls, "_from_mvar_compact", {mvar});
    }
    return call_method(cls, "_from_mvar_full", {mvar});
}

PyObject *copy_expr(PyObject *self) { return PyObject_CallMethodNoArgs(self, intern("copy")); }

namespace {

// ---------------------------------------------------------------- members

const char *const kClassDoc =
    "Matrix linear expression handle, acting as an array of LinExpr objects.\n\n"
    "MLinExpr objects are made by operations on MVar objects (addition,\n"
    "multiplication, matrix multiplication); MLinExpr.zeros() makes an all-zero\n"
    "one.  Shape, dimensions and broadcasting are NumPy's: see the NumPy\n"
    "documentation of ndarray.";

// Unpacks an iterable into exactly two items, as `a, b = obj` does.
bool unpack2(PyObject *obj, Ref &a, Ref &b)
{
    Ref items = Ref::steal(unpack_exact(obj, 2));
    if (!items)
        return false;
    a = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0));
    b = Ref::borrow(PyTuple_GET_ITEM(items.get(), 1));
    return true;
}

int is_subdtype_integer(PyObject *arr)
{
    Ref dtype = Ref::steal(PyObject_GetAttr(arr, intern("dtype")));
    if (!dtype)
        return -1;
    if (!PyArray_DescrCheck(dtype.get()))
        return 0;
    return PyTypeNum_ISINTEGER(reinterpret_cast<PyArray_Descr *>(dtype.get())->type_num) ? 1 : 0;
}

// Two ways in: wraponly alone gives the full form, matmulparts with b the compact one. What is
// passed is stored as it is, not copied. The checks under asserting() fall away when Python runs
// with -O; the object-array test for wraponly and the unpacking of the parts run in either case.
PyObject *MLinExpr_init(PyObject *self, PyObject *wraponly, PyObject *matmulparts, PyObject *b)
{
    Ref sparse = Ref::steal(PyImport_ImportModule("scipy.sparse"));
    if (!sparse || !numpy_ready())
        return nullptr;
    if (wraponly != Py_None) {
        if (asserting() && (matmulparts != Py_None || b != Py_None || !PyArray_Check(wraponly)))
            return assertion_failed();
        // Its elements are read as expressions: an array of numbers or text
        // holds none.
        if (!require_object_array(wraponly))
            return nullptr;
        return write_state(self, wraponly, nullptr, nullptr) ? none() : nullptr;
    }
    if (asserting()) {
        bool ok = matmulparts != Py_None && b != Py_None && PyArray_Check(b);
        if (ok && PyArray_SIZE(as_array(b)) == 0) {
            Py_ssize_t n = PyObject_Length(matmulparts);
            if (n < 0)
                return nullptr;
            ok = n == 0;
        }
        if (!ok)
            return assertion_failed();
    }
    Ref csr = Ref::steal(PyObject_GetAttr(sparse.get(), intern("csr_matrix")));
    Ref it = Ref::steal(csr ? PyObject_GetIter(matmulparts) : nullptr);
    if (!it)
        return nullptr;
    // The loop only inspects the parts. matmulparts itself is stored afterwards and read as a list
    // by to_full, so it has to be a list and not a one-time iterator.
    while (Ref entry = Ref::steal(PyIter_Next(it.get()))) {
        Ref A, x;
        if (!unpack2(entry.get(), A, x))
            return nullptr;
        if (asserting()) {
            int is_csr = PyObject_IsInstance(A.get(), csr.get());
            if (is_csr < 0)
                return nullptr;
            if (!is_csr)
                return assertion_failed();
            Ref data = Ref::steal(PyObject_GetAttr(A.get(), intern("data")));
            Ref dtype = Ref::steal(data ? PyObject_GetAttr(data.get(), intern("dtype")) : nullptr);
            if (!dtype)
                return nullptr;
            if (!PyArray_DescrCheck(dtype.get()) ||
                reinterpret_cast<PyArray_Descr *>(dtype.get())->type_num != NPY_DOUBLE)
                return assertion_failed();
            for (const char *name : {"indptr", "indices"}) {
                Ref idx = Ref::steal(PyObject_GetAttr(A.get(), intern(name)));
                int integer = idx ? is_subdtype_integer(idx.get()) : -1;
                if (integer < 0)
                    return nullptr;
                if (!integer)
                    return assertion_failed();
            }
        }
        Ref shape = Ref::steal(shape_of(A.get()));
        Ref m, n;
        if (!shape || !unpack2(shape.get(), m, n))
            return nullptr;
        if (asserting()) {
            if (!is_mvar(x.get()))
                return assertion_failed();
            Ref xs = Ref::steal(shape_of(x.get()));
            // The variables must be one-dimensional with one entry per column: a 5 x 3 matrix
            // needs x of shape (3,).
            Ref want = Ref::steal(PyTuple_Pack(1, n.get()));
            int eq = xs && want ? PyObject_RichCompareBool(xs.get(), want.get(), Py_EQ) : -1;
            if (eq < 0)
                return nullptr;
            if (!eq)
                return assertion_failed();
        }
    }
    if (PyErr_Occurred())
        return nullptr;
    return write_state(self, nullptr, matmulparts, b) ? none() : nullptr;
}

PyObject *MLinExpr_is_compact(PyObject *self)
{
    LinState s;
    return read_state(self, s) ? boolean(s.compact()) : nullptr;
}

PyObject *MLinExpr_allows_compact(PyObject *shape)
{
    int r = allows_compact(shape);
    return r < 0 ? nullptr : boolean(r);
}

const char *const kZerosDoc = "ROUTINE:\n"
                              "  zeros(shape)\n\n"
                              "PURPOSE:\n"
                              "  Construct an all-zero MLinExpr object of given shape.\n\n"
                              "ARGUMENTS:\n"
                              "  shape: (int, or tuple of ints):  The requested shape.\n\n"
                              "RETURN VALUE:\n"
                              "  An MLinExpr object, filled with zeros.\n\n"
                              "EXAMPLE:\n"
                              "  expr = MLinExpr.zeros(3)\n"
                              "  expr += 2 * model.addMVar(3)";

PyObject *MLinExpr_zeros(PyObject *cls, PyObject *shape) { return zeros(cls, shape); }
PyObject *MLinExpr_zeros_full(PyObject *cls, PyObject *shape) { return zeros_full(cls, shape); }

PyObject *MLinExpr_concat_matmulparts(PyObject *self)
{
    return merge_parts(self) < 0 ? nullptr : none();
}

PyObject *MLinExpr_extract_Axb(PyObject *self)
{
    // Answers (A, x, b) with self standing for A @ x + b, or (None, None, b) for a constant
    // expression. Several parts are merged in self first, so a single matrix covers them all. The
    // three objects are the expression's own, not copies.
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    // A full expression has no such triple. The error is an AssertionError or, with assertions
    // off, the TypeError that len(None) raises; the comma expression sets it and yields null.
    if (!s.compact())
        return asserting()
                   ? assertion_failed()
                   : (PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()"),
                      nullptr);
    Py_ssize_t n = PyObject_Length(s.parts.get());
    if (n < 0)
        return nullptr;
    if (n == 0)
        return PyTuple_Pack(3, Py_None, Py_None, s.cnst.get());
    if (merge_parts(self) < 0)
        return nullptr;
    // s.parts still refers to the list from before the merge, so the field is read again. The
    // constants are not touched by merging.
    Ref parts = Ref::steal(state_field(self, "_matmulparts"));
    Ref pair = Ref::steal(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
    Ref A, x;
    if (!pair || !unpack2(pair.get(), A, x))
        return nullptr;
    return PyTuple_Pack(3, A.get(), x.get(), s.cnst.get());
}

PyObject *MLinExpr_convert_to_full(PyObject *self)
{
    return convert_to_full(self) < 0 ? nullptr : none();
}

PyObject *MLinExpr_to_full(PyObject *self) { return to_full(self); }

PyObject *MLinExpr_from_compact_affine_expr(PyObject *cls, PyObject *x_left, PyObject *A,
                                            PyObject *x_right, PyObject *b)
{
    return from_compact_affine(cls, x_left, A, x_right, b);
}

PyObject *MLinExpr_add_matmul_part(PyObject *self, PyObject *A, PyObject *x)
{
    return add_part(self, A, x) < 0 ? nullptr : none();
}

PyObject *MLinExpr_from_mvar(PyObject *cls, PyObject *fromobj, PyObject *force_full)
{
    int force = PyObject_IsTrue(force_full);
    return force < 0 ? nullptr : from_mvar(cls, fromobj, force != 0);
}

PyObject *MLinExpr_from_mvar_compact(PyObject *cls, PyObject *x)
{
    return numpy_ready() ? from_mvar_compact(cls, x) : nullptr;
}

PyObject *MLinExpr_from_mvar_full(PyObject *cls, PyObject *fromobj)
{
    return numpy_ready() ? from_mvar_full(cls, fromobj) : nullptr;
}

PyObject *wrong_type()
{
    PyErr_SetString(PyExc_Exception, "Wrong type");
    return nullptr;
}

// cls(numpy.array(le)): a 0-D full form holding `le` (stolen).
PyObject *zero_dim(PyObject *cls, PyObject *le)
{
    // hold takes the reference before the null test, so the callers can pass a failed new_linexpr
    // or linexpr_copy straight in and its error comes out.
    Ref hold = Ref::steal(le);
    if (!hold)
        return nullptr;
    Ref arr = Ref::steal(PyArray_SimpleNew(0, nullptr, NPY_OBJECT));
    if (!arr)
        return nullptr;
    Py_XSETREF(*static_cast<PyObject **>(PyArray_DATA(as_array(arr.get()))), hold.release());
    return make_full(cls, arr.get());
}

PyObject *MLinExpr_from_var(PyObject *cls, PyObject *fromobj)
{
    if (!numpy_ready())
        return nullptr;
    if (!is_var(fromobj))
        return wrong_type();
    const double one = 1.0;
    return zero_dim(cls, expr::new_linexpr(0.0, 1, &one, &fromobj));
}

PyObject *MLinExpr_from_linexpr(PyObject *cls, PyObject *fromobj)
{
    if (!numpy_ready())
        return nullptr;
    if (!expr::is_linexpr(fromobj))
        return wrong_type();
    // The expression is copied, so in-place changes to the matrix element do not reach fromobj.
    return zero_dim(cls, expr::linexpr_copy(fromobj));
}

PyObject *MLinExpr_from_linexprs(PyObject *cls, PyObject *les)
{
    if (!numpy_ready())
        return nullptr;
    Ref list = Ref::steal(PySequence_List(les));
    // les may be any iterable, as it is turned into a list first. NumPy reads nested lists as
    // further dimensions, so two lists of three scalar items make an array of shape (2, 3).
    Ref arr = Ref::steal(list ? PyArray_FromAny(list.get(), PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                                NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY, nullptr)
                              : nullptr);
    if (!arr)
        return nullptr;
    PyArrayObject *a = as_array(arr.get());
    if (PyArray_SIZE(a) == 0) {
        PyErr_SetString(PyExc_ValueError,
                        "cannot call `vectorize` on size 0 inputs unless `otypes` is set");
        return nullptr;
    }
    PyObject *linexpr = reinterpret_cast<PyObject *>(expr::linexpr_type());
    Ref out = Ref::steal(mapped_array(a, [&](PyObject *obj) -> PyObject * {
        Ref item = Ref::borrow(obj);
        int m = is_mlinexpr(obj);
        if (m < 0)
            return nullptr;
        // An MLinExpr element is reduced to a single item through item(); the LinExpr constructor
        // below is then called on that item.
        if (m) {
            item = Ref::steal(PyObject_CallMethodNoArgs(obj, intern("item")));
            if (!item)
                return nullptr;
        }
        return PyObject_CallOneArg(linexpr, item.get());
    }));
    return out ? make_full(cls, out.get()) : nullptr;
}

PyObject *MLinExpr_ndim(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    return PyLong_FromLong(PyArray_NDIM(s.shaped()));
}

PyObject *MLinExpr_shape(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    if (s.compact() && asserting()) {
        // numpy.matrix stays two-dimensional even when reshaped, so as _const it could not carry
        // the shape of a one-dimensional expression.
        Ref matrix = Ref::steal(numpy_attr("matrix"));
        int is_matrix = matrix ? PyObject_IsInstance(s.cnst.get(), matrix.get()) : -1;
        if (is_matrix < 0)
            return nullptr;
        if (is_matrix)
            return assertion_failed();
    }
    return shape_tuple(s.shaped());
}

PyObject *MLinExpr_size(PyObject *self)
{
    LinState s;
    if (!read_state(self, s))
        return nullptr;
    return PyLong_FromSsize_t(PyArray_SIZE(s.shaped()));
}

PyObject *MLinExpr_leading_adim(PyObject *self)
{
    // The size of _const is the number of rows each part's matrix has. In full form _const is None
    // and reading size raises AttributeError.
    Ref c = Ref::steal(state_field(self, "_const"));
    return c ? PyObject_GetAttr(c.get(), intern("size")) : nullptr;
}

// The definition order of the class body.
const char *const kMemberOrder = R"(
    __init__ _is_compact _allows_compact zeros _zeros_full _concat_matmulparts _extract_Axb
    _convert_to_full _to_full _from_compact_affine_expr _add_matmul_part _from_matmul_right
    _from_matmul_left _from_matmul_right_ndarray _from_matmul_right_spmatrix
    _from_matmul_left_ndarray _from_matmul_left_spmatrix _from_mvar _from_mvar_compact
    _from_mvar_full _from_var _from_linexpr _from_linexprs __repr__ ndim shape size
    _leading_adim item __getitem__ __setitem__ _setitem_linexpr _setitem_mlinexpr
    _setitem_iaddable __add__ _add_compact_mlinexpr _add_compact_mlinexpr_compact
    _add_full_mlinexpr _add_full_ndarray __radd__ __iadd__ _iadd_compact_mlinexpr_compact
    _iadd_compact_var _iadd_compact_linexpr _iadd_compact_mlinexpr _iadd_full_scalar
    _iadd_full_ndarray _iadd_full_mlinexpr __sub__ __rsub__ __isub__ __itruediv__
    __truediv__ __imul__ _imul_compact_scalar _imul_compact_ndarray _imul_compact_spmatrix
    _imul_full_spmatrix _imul_scalar _imul_ndarray __mul__ _mul_compact_ndarray
    _mul_ndarray_numpy _mul_full_mlinexpr_mvar __rmul__ _split_lin_quad __matmul__
    _matmul_compact_spmatrix_or_ndarray _matmul_full_spmatrix_or_ndarray _matmul_compact_mvar
    _matmul_full_mvar _matmul_compact_mlinexpr _matmul_compact_mlinexpr_compact
    _matmul_full_mlinexpr __rmatmul__ _rmatmul_compact_spmatrix_or_ndarray
    _rmatmul_full_spmatrix_or_ndarray _rmatmul_full_mvar _rmatmul_compact_mvar __pos__
    __neg__ __le__ __ge__ __eq__ __ne__ clear _clear_compact _clear_full getConstant copy
    _copy_compact _copy_full _flatten _normalize sum getValue
)";

}   // namespace

// Registers the members implemented above with the class builder. The parameter strings carry the
// defaults, as in "b=None", and kClass members get cls as their first argument where methods get
// self.
void mlinexpr_form_members(ClassBuilder &b)
{
    add_members(
        b,
        {
            {MemberKind::kMethod,
             {"__init__",
              Forward<MLinExpr_init>,
              {"self", "wraponly=None", "matmulparts=None", "b=None"}}},
            {MemberKind::kProperty, {"_is_compact", Forward<MLinExpr_is_compact>, {"self"}}},
            {MemberKind::kStatic, {"_allows_compact", Forward<MLinExpr_allows_compact>, {"shape"}}},
            {MemberKind::kClass, {"zeros", Forward<MLinExpr_zeros>, {"cls", "shape"}, kZerosDoc}},
            {MemberKind::kClass, {"_zeros_full", Forward<MLinExpr_zeros_full>, {"cls", "shape"}}},
            {MemberKind::kMethod,
             {"_concat_matmulparts", Forward<MLinExpr_concat_matmulparts>, {"self"}}},
            {MemberKind::kMethod, {"_extract_Axb", Forward<MLinExpr_extract_Axb>, {"self"}}},
            {MemberKind::kMethod,
             {"_convert_to_full", Forward<MLinExpr_convert_to_full>, {"self"}}},
            {MemberKind::kMethod, {"_to_full", Forward<MLinExpr_to_full>, {"self"}}},
            {MemberKind::kClass,
             {"_from_compact_affine_expr",
              Forward<MLinExpr_from_compact_affine_expr>,
              {"cls", "x_left=None", "A=None", "x_right=None", "b=None"}}},
            {MemberKind::kMethod,
             {"_add_matmul_part", Forward<MLinExpr_add_matmul_part>, {"self", "A", "x"}}},
            {MemberKind::kClass,
             {"_from_mvar", Forward<MLinExpr_from_mvar>, {"cls", "fromobj", "force_full=False"}}},
            {MemberKind::kClass,
             {"_from_mvar_compact", Forward<MLinExpr_from_mvar_compact>, {"cls", "x"}}},
            {MemberKind::kClass,
             {"_from_mvar_full", Forward<MLinExpr_from_mvar_full>, {"cls", "fromobj"}}},
            {MemberKind::kClass, {"_from_var", Forward<MLinExpr_from_var>, {"cls", "fromobj"}}},
            {MemberKind::kClass,
             {"_from_linexpr", Forward<MLinExpr_from_linexpr>, {"cls", "fromobj"}}},
            {MemberKind::kClass,
             {"_from_linexprs", Forward<MLinExpr_from_linexprs>, {"cls", "les"}}},
            {MemberKind::kProperty,
             {"ndim",
              Forward<MLinExpr_ndim>,
              {"self"},
              "The number of dimensions of this expression"}},
            {MemberKind::kProperty,
             {"shape",
              Forward<MLinExpr_shape>,
              {"self"},
              "The shape of the expression, as a tuple of ints"}},
            {MemberKind::kProperty,
             {"size",
              Forward<MLinExpr_size>,
              {"self"},
              "The number of elements in this expression"}},
            {MemberKind::kProperty, {"_leading_adim", Forward<MLinExpr_leading_adim>, {"self"}}},
        });
}

}   // namespace matrix

int unit_mlinexpr(PyObject *module)
{
    using namespace matrix;
    ClassBuilder b("MLinExpr", kClassDoc);
    // Plain arrays have priority 0.0. NumPy can take a higher value into account when it decides
    // whether ndarray + expression is left to the expression's own __radd__.
    b.value("__array_priority__", PyLong_FromLong(100));
    // The class-wide switch read by keep_compact(); a value other than 1 sends new zeros and MVar
    // expressions to the full form.
    b.value("_keep_compact", PyLong_FromLong(1));
    mlinexpr_form_members(b);
    mlinexpr_access_members(b);
    mlinexpr_arith_members(b);
    mlinexpr_product_members(b);
    mlinexpr_matmul_members(b);
    // The order list names members that several of the builders above add, so it is applied only
    // once they have all run. The NumPy protocol members come afterwards and are not part of this
    // ordering.
    if (order_members(b, "MLinExpr", {"__array_priority__", "_keep_compact"}, kMemberOrder) < 0)
        return -1;
    numpy_protocol_members(b);
    static PyObject *cls = nullptr;   // strong, process lifetime
    if (objects::finish_class(b, module, cls) < 0)
        return -1;
    // The descriptor needs the finished type object, so it is attached last.
    return install_learr_descriptor(cls);
}

}   // namespace halvexpy
