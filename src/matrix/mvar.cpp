// mvar.cpp: the matrix variable `MVar` (unit mvar): construction, shape,
// element access, index array and printed form.  The operators are in
// mvar_operators.cpp, the bulk attributes in bulk_attrs.cpp.
//
// Every operation that yields a matrix variable yields a new MVar over a new
// array (see matrix.h); NumPy does the shape work on the array of handles,
// and the per-element walks (index array, list checks, gathering) run here.
#include "matrix/matrix.h"

#include "cpython/cpython.h"

#include "binding/forward.h"
#include "binding/handles.h"
#include "objects/handle_common.h"

#include <cstring>

namespace halvexpy {

using namespace matrix;

namespace matrix {

// Null until unit_mvar hands it to finish_class, so is_mvar tests it before use while the
// constructing helpers assume it is filled.
PyObject *g_mvar_class = nullptr;   // strong, process lifetime

namespace {

const MatrixKind &K = kMVarKind;

// A fresh zero-dimensional object array holding `item`.
PyArrayObject *scalar_object_array(PyObject *item)
{
    PyObject *arr = PyArray_SimpleNew(0, nullptr, NPY_OBJECT);
    if (!arr)
        return nullptr;
    PyObject **slot = static_cast<PyObject **>(PyArray_DATA(as_array(arr)));
    // The slot of a new object array may be null or hold a reference already, and Py_XSETREF copes
    // with both.
    Py_XSETREF(*slot, Py_NewRef(item));
    return as_array(arr);
}

// numpy.array(source, copy=True): a base-class array owned by the caller.
PyArrayObject *copied_array(PyObject *source)
{
    // ENSURECOPY forces new storage even when `source` is already a suitable array, and
    // ENSUREARRAY turns ndarray subclasses into plain ndarrays. Only the array of handles is
    // copied: the new array refers to the same Var objects.
    return as_array(PyArray_FromAny(source, nullptr, 0, 0,
                                    NPY_ARRAY_ENSURECOPY | NPY_ARRAY_ENSUREARRAY, nullptr));
}

// numpy.array(source, dtype="O").
PyArrayObject *object_array(PyObject *source)
{
    // PyArray_FromAny takes over the reference that PyArray_DescrFromType returns, so it is not
    // released here. Without ENSURECOPY the result can be `source` itself with one more reference.
    // A caller that keeps the array must therefore copy it, as MVar_fromlist does through
    // mvar_copy_of.
    return as_array(PyArray_FromAny(source, PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                    NPY_ARRAY_ENSUREARRAY, nullptr));
}

// The constructor's steps after the argument checks: copy, model of the
// first element, then the two entries.  `checked`: the handles must all
// belong to one model (an array that the public constructor receives);
// arrays taken from a matrix variable already do.
int init_from(PyObject *self, PyObject *source, bool checked = false)
{
    // The copy comes first, so the checks and the stored entry see the same array, and a later
    // write to the caller's array cannot change the variables held here.
    Ref arr = Ref::steal(reinterpret_cast<PyObject *>(copied_array(source)));
    if (!arr)
        return -1;
    // The type test guards check_one_model, which walks handles: only an object array holds Python
    // objects in its slots.
    if (checked && PyArray_TYPE(as_array(arr.get())) == NPY_OBJECT &&
        !check_one_model(as_array(arr.get()), K, "MVar"))
        return -1;
    Ref cmodel = Ref::steal(first_cmodel(as_array(arr.get())));
    if (!cmodel)
        return -1;
    // Through the class's own __setattr__, as any assignment.
    if (PyObject_SetAttr(self, intern("_vararr"), arr.get()) < 0)
        return -1;
    // `_vararr` is stored before `_cmodel`, and both are computed before either is stored. A
    // source that fails the conversion, the model check or the model lookup therefore leaves
    // `self` as it was.
    return PyObject_SetAttr(self, intern("_cmodel"), cmodel.get());
}

// numpy.array(flat, copy=True) for a one-dimensional object array, which a
// contiguous one gets from one loop that asks for the memory of the objects
// a few steps ahead of taking their references (the walk waits on that
// memory, not on work).
PyArrayObject *contiguous_copy(PyArrayObject *flat)
{
    // The loop below reads the data as a plain run of pointers, which holds only for one
    // dimension, object type and no gaps. A strided slice or another type takes NumPy's own copy
    // instead.
    if (PyArray_NDIM(flat) != 1 || PyArray_TYPE(flat) != NPY_OBJECT ||
        !PyArray_IS_C_CONTIGUOUS(flat))
        return copied_array(reinterpret_cast<PyObject *>(flat));
    npy_intp n = PyArray_SIZE(flat);
    PyObject *out = PyArray_SimpleNew(1, &n, NPY_OBJECT);
    if (!out)
        return nullptr;
    PyObject *const *src = static_cast<PyObject *const *>(PyArray_DATA(flat));
    PyObject **dst = static_cast<PyObject **>(PyArray_DATA(as_array(out)));
    constexpr npy_intp kAhead = 16;
    for (npy_intp i = 0; i < n; ++i) {
        // Taking a reference writes the object's count, hence the prefetch for writing. The bound
        // keeps the look-ahead inside the array: with n = 20, the step i = 3 prefetches element
        // 19, and from i = 4 on nothing more is requested. Null slots are skipped here and stay
        // null in the copy.
        if (i + kAhead < n && src[i + kAhead])
            __builtin_prefetch(src[i + kAhead], 1);
        Py_XSETREF(dst[i], Py_XNewRef(src[i]));
    }
    return as_array(out);
}

// A new MVar through the public constructor's rules (deprecation warnings
// for non-arrays included), without a Python-level call.
PyObject *construct(PyObject *source)
{
    // new_instance makes the object without running MVar_init, so the entries are filled by
    // init_from below. The one-model check is left off because the sources come from an existing
    // matrix variable or from a single Var.
    Ref self = Ref::steal(new_instance(g_mvar_class, K));
    if (!self)
        return nullptr;
    // PyErr_WarnEx returns a negative value when the warning filters turn the warning into an
    // exception; the half-made object is then dropped and the exception passed on. Array sources,
    // such as the results of reshape or squeeze, never warn.
    if (!PyArray_Check(source) &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "The MVar constructor is deprecated, use MVar.fromlist instead", 1) < 0)
        return nullptr;
    if (init_from(self.get(), source) < 0)
        return nullptr;
    return self.release();
}

// ---------------------------------------------------------------- members

const char *const kMVarDoc =
    "Matrix variable handle, acting as an array of Var objects.\n\n"
    "Matrix variables are made by Model.addMVar() or MVar.fromlist().  They\n"
    "have a shape, a number of dimensions and broadcasting as NumPy's ndarray\n"
    "has; see the NumPy documentation of ndarray for these notions.";

// The Python-level constructor. A Var or a non-array still works but warns, each naming its own
// replacement; an array is taken silently. This is the one route that asks init_from for the
// one-model check, since the caller's array may mix variables of several models.
PyObject *MVar_init(PyObject *self, PyObject *arr)
{
    // NumPy's C functions are reached through a table imported at run time, so this check has to
    // come before PyArray_Check and everything after it.
    if (!numpy_ready())
        return nullptr;
    Ref source = Ref::borrow(arr);
    if (is_var(arr)) {
        if (PyErr_WarnEx(PyExc_DeprecationWarning,
                         "The MVar constructor is deprecated, use MVar.fromvar instead", 1) < 0)
            return nullptr;
        // The Var goes through list_of before the array is made, whereas MVar_fromvar converts the
        // Var directly to get a 0-dimensional result.
        source = Ref::steal(list_of(arr));
        if (!source)
            return nullptr;
    } else if (!PyArray_Check(arr) &&
               PyErr_WarnEx(PyExc_DeprecationWarning,
                            "The MVar constructor is deprecated, use MVar.fromlist instead",
                            1) < 0) {
        return nullptr;
    }
    return init_from(self, source.get(), true) < 0 ? nullptr : none();
}

PyObject *MVar_repr(PyObject *self)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    Ref shape = Ref::steal(shape_tuple(as_array(arr.get())));
    if (!shape)
        return nullptr;
    // The column indices serve only to detect variables that are not in the model as columns. Both
    // marks can appear in one printout, and a single element is enough to set either.
    std::vector<int> ind;
    if (!raw_indices(as_array(arr.get()), K.element, ind))
        return nullptr;
    bool awaiting = false, removed = false;
    for (int i : ind) {
        awaiting |= i == kIndexPending;
        removed |= i <= kIndexRemoved;
    }
    Ref body = Ref::steal(PyObject_Repr(arr.get()));
    if (!body)
        return nullptr;
    // NumPy's printout without its trailing dtype part.
    Py_ssize_t cut = PyUnicode_FindChar(body.get(), ',', 0, PyUnicode_GET_LENGTH(body.get()), -1);
    // PyUnicode_FindChar returns -2 for an error and -1 for no match; only the first is a failure.
    if (cut == -2)
        return nullptr;
    // The search runs backwards, so it finds the comma before the dtype. From `array([<a>, <b>],
    // dtype=object)` the head is `array([<a>, <b>]`, and the format below puts the closing
    // parenthesis back. With no comma at all, the last character is cut instead, so that
    // parenthesis is not doubled.
    Ref head = Ref::steal(
        PyUnicode_Substring(body.get(), 0, cut < 0 ? PyUnicode_GET_LENGTH(body.get()) - 1 : cut));
    if (!head)
        return nullptr;
    return PyUnicode_FromFormat("<MVar %R%s%s>\n%U)", shape.get(),
                                awaiting ? " *awaiting update*" : "",
                                removed ? " (some removed)" : "", head.get());
}

// The new MVar has its own array but shares the Var objects, so attribute changes made through one
// are seen through the other.
PyObject *MVar_copy(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? construct(arr.get()) : nullptr;
}

PyObject *MVar_tolist(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? PyArray_ToList(as_array(arr.get())) : nullptr;
}

const char *const kFromlistDoc =
    "ROUTINE:\n"
    "  fromlist(varlist)\n\n"
    "PURPOSE:\n"
    "  Convert a list of variables into an MVar object.  The shape follows\n"
    "  the nesting of the lists: a list of Var objects gives a 1-D MVar, a\n"
    "  list of lists of Var objects a 2-D MVar, and so on.\n\n"
    "ARGUMENTS:\n"
    "  varlist (list of Var): The variables that make up the MVar.\n\n"
    "RETURN VALUE:\n"
    "  An MVar object.\n\n"
    "EXAMPLE:\n"
    "  x = MVar.fromlist([x0, x1, x2])            # 1-D MVar\n"
    "  X = MVar.fromlist([[x0, x1], [x2, x3]])    # 2-D MVar";

// Two routes lead to the result. A flat list of Var is turned directly into an array that the MVar
// adopts without a further copy. Anything else, such as nested lists, goes through NumPy's
// conversion, a check of the elements and a copy. Both refuse variables of different models.
PyObject *MVar_fromlist(PyObject *varlist)
{
    if (!numpy_ready())
        return nullptr;
    // A flat list of Var fills a preallocated array after one type scan.
    if (PyList_Check(varlist)) {
        const Py_ssize_t n = PyList_GET_SIZE(varlist);
        Py_ssize_t i = 0;
        // The same scan reads each variable's model (borrowed): one pass
        // over the handles' memory.
        HandleBatch batch(HandleKind::kVar);
        PyObject *model = nullptr;
        bool one_model = true;
        // An empty list has no first item to take the address of. The scan then does nothing, i
        // equals n, and the result is an MVar of shape (0,).
        PyObject *const *items = n ? &PyList_GET_ITEM(varlist, 0) : nullptr;
        for (; i < n; ++i) {
            PyObject *item = items[i];
            if (!is_var(item))
                break;
            // The first readable model becomes the reference for the rest. A mismatch or an
            // unreadable model only clears the flag and the scan goes on, because a later item
            // that is not a Var must still send the whole list to the general route.
            PyObject *cm = batch.capsule(item);
            if (!cm || (model && cm != model))
                one_model = false;
            else
                model = cm;
        }
        // Reached with i < n when the scan stopped at an item that is not a Var, for example the
        // inner list in [[a, b], [c, d]].
        if (i == n) {
            npy_intp dims[1] = {n};
            Ref arr = Ref::steal(PyArray_SimpleNew(1, dims, NPY_OBJECT));
            if (!arr)
                return nullptr;
            PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(arr.get())));
            for (Py_ssize_t j = 0; j < n; ++j)
                Py_XSETREF(slots[j], Py_NewRef(PyList_GET_ITEM(varlist, j)));
            // The full check names the handle of another model (or reads
            // the models a direct read could not).
            if (!one_model && !check_one_model(as_array(arr.get()), kMVarKind))
                return nullptr;
            // release() passes the only reference on to mvar_adopt; the array was made here, so no
            // one else can write to it.
            return mvar_adopt(as_array(arr.release()));
        }
    }
    Ref arr = Ref::steal(reinterpret_cast<PyObject *>(object_array(varlist)));
    if (!arr)
        return nullptr;
    // The element check comes before the model check, which relies on every element being a
    // variable handle.
    if (!check_fromlist(as_array(arr.get()), kMVarKind,
                        [](PyObject *item) { return is_var(item); }) ||
        !check_one_model(as_array(arr.get()), kMVarKind))
        return nullptr;
    // The copy is needed because object_array may have returned the caller's own array, which
    // would otherwise stay shared with the new MVar.
    return mvar_copy_of(as_array(arr.get()));
}

PyObject *MVar_fromvar(PyObject *var)
{
    if (!numpy_ready())
        return nullptr;
    Ref arr = Ref::steal(reinterpret_cast<PyObject *>(object_array(var)));
    return arr ? construct(arr.get()) : nullptr;
}

const char *const kTransposeDoc = "ROUTINE:\n"
                                  "  transpose()\n\n"
                                  "PURPOSE:\n"
                                  "  A new matrix variable with the order of the axes reversed.\n\n"
                                  "RETURN VALUE:\n"
                                  "  An MVar object.\n\n"
                                  "EXAMPLE:\n"
                                  "  xt = x.transpose()\n\n"
                                  "NOTES:\n"
                                  "  A 1-D matrix variable comes back as a copy of itself.";

PyObject *MVar_transpose(PyObject *self)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    // With a null permutation NumPy reverses all axes, so shape (2, 3, 4) becomes (4, 3, 2). The
    // result is a view on the held array, and mvar_copy_of gives the new MVar storage of its own.
    Ref t = Ref::steal(PyArray_Transpose(as_array(arr.get()), nullptr));
    return t ? mvar_copy_of(as_array(t.get())) : nullptr;
}

// Calls `transpose` by name rather than MVar_transpose directly, so a subclass that overrides the
// method changes `T` with it.
PyObject *MVar_T(PyObject *self) { return PyObject_CallMethodNoArgs(self, intern("transpose")); }

const char *const kReshapeDoc =
    "ROUTINE:\n"
    "  reshape(shape, order='C')\n\n"
    "PURPOSE:\n"
    "  A new matrix variable with the same variables in another shape.\n\n"
    "ARGUMENTS:\n"
    "  shape (int or tuple of ints): The new shape; one entry may be -1, and\n"
    "    is then inferred from the size.\n"
    "  order (str, optional): 'C' reads and places the variables in row-major\n"
    "    order, 'F' in column-major order.\n\n"
    "RETURN VALUE:\n"
    "  An MVar object.\n\n"
    "EXAMPLE:\n"
    "  x = model.addMVar(6)\n"
    "  X = x.reshape(2, 3)";

// p[0] is self, p[1] the tuple of positional shape arguments and p[2] the order. That tuple is
// passed on as the argument list of ndarray.reshape, which accepts both forms: reshape(2, 3)
// arrives as (2, 3) and reshape((2, 3)) as ((2, 3),). NumPy infers a -1 entry and raises when the
// sizes do not match.
PyObject *MVar_reshape(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       const ArgSpec &spec)
{
    Parsed<3> p(spec, args, nargs, kwnames);
    if (!p)
        return nullptr;
    Ref arr = held_array(p[0], K);
    if (!arr)
        return nullptr;
    Ref method = Ref::steal(PyObject_GetAttr(arr.get(), intern("reshape")));
    Ref kw = Ref::steal(Py_BuildValue("{sO}", "order", p[2]));
    if (!method || !kw)
        return nullptr;
    Ref shaped = Ref::steal(PyObject_Call(method.get(), p[1], kw.get()));
    // reshape may return a view of the held array; construct copies it.
    return shaped ? construct(shaped.get()) : nullptr;
}

// The index goes to NumPy unchanged, so slices, masks and index arrays behave as on an ndarray.
// The result is always wrapped as an MVar: even an index that picks one element, such as X[0, 1],
// gives a 0-D MVar, and item() is the way to the bare Var.
PyObject *MVar_getitem(PyObject *self, PyObject *obj)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    Ref sel = Ref::steal(PyObject_GetItem(arr.get(), obj));
    if (!sel)
        return nullptr;
    // Selecting one element of an object array yields the stored object itself, not an array, so
    // this case needs a new array around it.
    if (is_var(sel.get())) {
        PyArrayObject *single = scalar_object_array(sel.get());
        return single ? mvar_adopt(single) : nullptr;
    }
    // Basic slicing returns a view of the held array, and the copy keeps the two matrix variables
    // from sharing storage.
    if (PyArray_Check(sel.get()))
        return mvar_copy_of(as_array(sel.get()));
    return construct(sel.get());
}

const char *const kItemDoc =
    "ROUTINE:\n"
    "  item()\n\n"
    "PURPOSE:\n"
    "  The sole variable of a matrix variable holding exactly one element.\n\n"
    "RETURN VALUE:\n"
    "  A Var object.\n\n"
    "EXAMPLE:\n"
    "  v = x[0].item()\n\n"
    "NOTES:\n"
    "  A matrix variable of any other size raises ValueError.";

// Returns the stored Var itself, not a 0-D MVar; the size check and its ValueError are NumPy's.
PyObject *MVar_item(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? PyObject_CallMethodNoArgs(arr.get(), intern("item")) : nullptr;
}

PyObject *MVar_typename(PyObject *) { return PyUnicode_FromString(K.name); }
PyObject *MVar_typeenum(PyObject *) { return PyLong_FromLong(static_cast<int>(K.element)); }

// With axis None, NumPy drops all axes of length one: (1, 3, 1) becomes (3,). With axis 0 the same
// shape becomes (3, 1), and naming an axis of another length raises ValueError.
PyObject *MVar_squeeze(PyObject *self, PyObject *axis)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    Ref method = Ref::steal(PyObject_GetAttr(arr.get(), intern("squeeze")));
    Ref args = Ref::steal(PyTuple_New(0));
    Ref kw = Ref::steal(Py_BuildValue("{sO}", "axis", axis));
    if (!method || !args || !kw)
        return nullptr;
    Ref squeezed = Ref::steal(PyObject_Call(method.get(), args.get(), kw.get()));
    return squeezed ? construct(squeezed.get()) : nullptr;
}

PyObject *MVar_idxarr(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? index_array(as_array(arr.get()), K.element) : nullptr;
}

const char *const kDiagonalDoc =
    "ROUTINE:\n"
    "  diagonal(offset=0, axis1=0, axis2=1)\n\n"
    "PURPOSE:\n"
    "  A new matrix variable holding a diagonal of this one.\n\n"
    "ARGUMENTS:\n"
    "  offset (int, optional): 0 selects the main diagonal, a positive offset\n"
    "    a diagonal above it, a negative one a diagonal below it.\n"
    "  axis1 (int, optional), axis2 (int, optional): The two axes whose\n"
    "    diagonal is taken; needed only with more than two dimensions.\n\n"
    "RETURN VALUE:\n"
    "  An MVar object.\n\n"
    "EXAMPLE:\n"
    "  d = X.diagonal()\n"
    "  anti = X[:, ::-1].diagonal()   # the anti-diagonal";

// For a 2 by 3 matrix, offset 1 picks the elements (0, 1) and (1, 2). NumPy checks the axes and
// raises for fewer than two dimensions.
PyObject *MVar_diagonal(PyObject *self, PyObject *offset, PyObject *axis1, PyObject *axis2)
{
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    Ref diag = Ref::steal(
        PyObject_CallMethodObjArgs(arr.get(), intern("diagonal"), offset, axis1, axis2, nullptr));
    return diag ? construct(diag.get()) : nullptr;
}

// Gathers one value per element from `a`, which holds one value per model
// column: elements that are not columns of the model (awaiting an update,
// removed) are refused rather than read at a position counted from the end.
PyObject *MVar_indexed_data(PyObject *self, PyObject *a, PyObject *dtype)
{
    if (!numpy_ready())
        return nullptr;
    PyArray_Descr *descr = nullptr;
    if (!PyArray_DescrConverter(dtype, &descr))
        return nullptr;
    // PyArray_FromAny takes over the reference to `descr`, on failure as well, so there is no
    // release on any path.
    Ref values = Ref::steal(PyArray_FromAny(a, descr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!values)
        return nullptr;
    Ref arr = held_array(self, K);
    if (!arr)
        return nullptr;
    std::vector<int> ind;
    // This has to precede the take: NPY_RAISE rejects indices beyond the end, but NumPy still
    // accepts small negative ones as counting from the end, so a negative marker could silently
    // pick a wrong value.
    if (!raw_indices(as_array(arr.get()), K.element, ind) ||
        refuse_unplaced(as_array(arr.get()), K, ind) < 0)
        return nullptr;
    Ref idx = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(as_array(arr.get())),
                                           PyArray_DIMS(as_array(arr.get())), NPY_INTP));
    if (!idx)
        return nullptr;
    // The new index array is contiguous and in row-major order, so the flat list can be copied
    // straight in; each int is widened to the integer type NumPy indexes with.
    std::copy(ind.begin(), ind.end(), static_cast<npy_intp *>(PyArray_DATA(as_array(idx.get()))));
    return PyArray_TakeFrom(as_array(values.get()), idx.get(), 0, nullptr, NPY_RAISE);
}

PyObject *MVar_shape(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? shape_tuple(as_array(arr.get())) : nullptr;
}

PyObject *MVar_ndim(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? PyLong_FromLong(PyArray_NDIM(as_array(arr.get()))) : nullptr;
}

PyObject *MVar_size(PyObject *self)
{
    Ref arr = held_array(self, K);
    return arr ? PyLong_FromSsize_t(PyArray_SIZE(as_array(arr.get()))) : nullptr;
}

}   // namespace

// ---------------------------------------------------------------- services

PyObject *mvar_class() { return g_mvar_class; }

// Accepts subclasses of MVar too, and answers false as long as the class has not been created.
bool is_mvar(PyObject *o)
{
    return g_mvar_class && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(g_mvar_class));
}

// Consumes the caller's reference to `arr`, whether or not the object can be made. Use it only for
// an array that nothing else will write to; for a view or a borrowed array use mvar_copy_of.
PyObject *mvar_adopt(PyArrayObject *arr)
{
    Ref owned = Ref::steal(reinterpret_cast<PyObject *>(arr));
    return new_matrix_object(g_mvar_class, K, arr);
}

// Leaves the caller's reference to `arr` untouched and adopts a fresh copy.
PyObject *mvar_copy_of(PyArrayObject *arr)
{
    PyArrayObject *copy = copied_array(reinterpret_cast<PyObject *>(arr));
    return copy ? mvar_adopt(copy) : nullptr;
}

// Makes an MVar over a read-only copy of `flat`, reusing the previous copy when the contents are
// the same. Repeated calls over the same variables then share one array instead of copying it each
// time. Only one copy is remembered, so calls that alternate between two different arrays copy
// every time.
PyObject *mvar_frozen_flat(PyArrayObject *flat)
{
    static PyObject *last = nullptr;   // weak reference to the last copy
    const npy_intp n = PyArray_SIZE(flat);
    if (last && PyArray_NDIM(flat) == 1 && PyArray_TYPE(flat) == NPY_OBJECT &&
        PyArray_IS_C_CONTIGUOUS(flat)) {
        // The target can already be gone, since the weak reference does not keep it alive; a new
        // copy is then made. Otherwise `shared` holds it for the length of the comparison.
        Ref shared = Ref::steal(cpython::weakref_target(last));
        // Comparing the raw pointers is enough: the live copy holds references to its variables,
        // so an equal address means the same object. The size is compared first because memcmp
        // reads n pointers from both arrays.
        if (shared && PyArray_SIZE(as_array(shared.get())) == n &&
            !std::memcmp(PyArray_DATA(as_array(shared.get())), PyArray_DATA(flat),
                         static_cast<size_t>(n) * sizeof(PyObject *)))
            return new_matrix_object(g_mvar_class, K, as_array(shared.get()));
    }
    PyArrayObject *copy = contiguous_copy(flat);
    if (!copy)
        return nullptr;
    // Several matrix variables may come to share this array, so a write through one of them would
    // change the others.
    PyArray_CLEARFLAGS(copy, NPY_ARRAY_WRITEABLE);
    PyObject *ref = PyWeakref_NewRef(reinterpret_cast<PyObject *>(copy), nullptr);
    if (!ref) {
        Py_DECREF(copy);
        return nullptr;
    }
    // Releases the old weak reference only; the array it pointed to lives on as long as some MVar
    // holds it.
    Py_XSETREF(last, ref);
    // The strong reference goes to mvar_adopt, which leaves `last` with a weak one, so remembering
    // the copy does not prolong the life of its variables.
    return mvar_adopt(copy);
}

}   // namespace matrix

namespace {

// This and the next three functions only add the kind to the call; the work is in the bulk
// attribute code, which is given kMVarKind to know what it handles.
PyObject *MVar_dir(PyObject *self) { return bulk_dir(self, kMVarKind); }
PyObject *MVar_getAttr(PyObject *self, PyObject *attrname)
{
    return bulk_getattr(self, attrname, kMVarKind);
}
PyObject *MVar_setAttr(PyObject *self, PyObject *attrname, PyObject *value)
{
    return bulk_setattr(self, attrname, value, kMVarKind);
}
PyObject *MVar_prefetchAttr(PyObject *self, PyObject *attrname)
{
    return bulk_prefetch(self, attrname, kMVarKind);
}

}   // namespace

// Builds the class member by member and registers it in `module`. The members defined in other
// units are added through their own functions, which must all run before finish_class.
int unit_mvar(PyObject *module)
{
    ClassBuilder b("MVar", kMVarDoc);
    // ndarray's own priority is 0. For an operand without `__array_ufunc__`, NumPy's binary
    // operators give way to the reflected method of the one with the higher priority, so that
    // `array * x` can reach `__rmul__`.
    b.value("__array_priority__", PyLong_FromLong(100));
    // Python calls `__getattr__` only after the normal lookup fails, but `__setattr__` on each
    // assignment, so the entries written by init_from pass through that hook as well. `reshape` is
    // bound without Forward because it parses its own arguments, a variable number of shape
    // entries plus a keyword.
    b.method({"__init__", Forward<MVar_init>, {"self", "arr"}})
        .method({"__dir__", Forward<MVar_dir>, {"self"}})
        .method({"__repr__", Forward<MVar_repr>, {"self"}})
        .method({"copy", Forward<MVar_copy>, {"self"}, "Create a copy of this MVar."})
        .method({"tolist",
                 Forward<MVar_tolist>,
                 {"self"},
                 "Convert this matrix variable into a list of individual Var objects."})
        .staticmethod({"fromlist", Forward<MVar_fromlist>, {"varlist"}, kFromlistDoc})
        .staticmethod({"fromvar",
                       Forward<MVar_fromvar>,
                       {"var"},
                       "Convert a Var object into a 0-dimensional MVar object."})
        .method({"transpose", Forward<MVar_transpose>, {"self"}, kTransposeDoc})
        .property({"T", Forward<MVar_T>, {"self"}, "PROPERTY:\n  Same as transpose()."})
        .method({"reshape", MVar_reshape, {"self", "*shape", "order='C'"}, kReshapeDoc})
        .method({"__getitem__", Forward<MVar_getitem>, {"self", "obj"}})
        .method({"item", Forward<MVar_item>, {"self"}, kItemDoc})
        .property({"_typename", Forward<MVar_typename>, {"self"}})
        .property({"_typeenum", Forward<MVar_typeenum>, {"self"}})
        .method({"__getattr__", Forward<bulk_getattr_hook>, {"self", "name"}})
        .method({"__setattr__", Forward<bulk_setattr_hook>, {"self", "name", "value"}});
    mvar_operator_members(b);
    b.method({"_squeeze", Forward<MVar_squeeze>, {"self", "axis=None"}});
    mvar_toexpr_member(b);
    b.method({"_idxarr", Forward<MVar_idxarr>, {"self"}});
    mvar_sum_member(b);
    b.method({"diagonal",
              Forward<MVar_diagonal>,
              {"self", "offset=0", "axis1=0", "axis2=1"},
              kDiagonalDoc})
        .method({"_indexed_data", Forward<MVar_indexed_data>, {"self", "a", "dtype"}})
        .method({"getAttr", Forward<MVar_getAttr>, {"self", "attrname"}, getattr_doc(kMVarKind)})
        .method({"setAttr",
                 Forward<MVar_setAttr>,
                 {"self", "attrname", "value"},
                 setattr_doc(kMVarKind)})
        .method({"prefetchAttr", Forward<MVar_prefetchAttr>, {"self", "attrname"}})
        .property({"shape",
                   Forward<MVar_shape>,
                   {"self"},
                   "The shape of the matrix variable, as a tuple of ints"})
        .property({"ndim",
                   Forward<MVar_ndim>,
                   {"self"},
                   "The number of dimensions of this matrix variable"})
        .property({"size",
                   Forward<MVar_size>,
                   {"self"},
                   "The number of elements in this matrix variable"});
    // `<=`, `>=` and `==` go to the comparison functions, while `!=` raises an error instead of
    // giving a truth value.
    mvar_comparison_members(b);
    numpy_protocol_members(b);
    // Receives g_mvar_class to fill, which is what makes is_mvar and the constructing helpers
    // usable.
    return objects::finish_class(b, module, g_mvar_class);
}

}   // namespace halvexpy
