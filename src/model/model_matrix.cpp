// model_matrix.cpp: the model's matrix API.
//
// addMVar, addMConstr, addMQConstr and setMObjective move whole arrays into
// the library with native loops over NumPy and SciPy buffers, getA and getQ
// read the coefficient matrices back as sparse matrices, and the
// array-shaped paths of addConstr and addGenConstrIndicator turn matrix
// comparisons into constraint arrays.
//
// Invariants every builder here keeps:
//  - every variable an add or objective call names is a variable of this
//    model with a position (index >= 0), checked before the first library
//    call; a foreign or unnumbered one is refused with "Variable not in
//    model", never passed on as an index the library would read as another
//    column;
//  - indices read from a caller's sparse matrix are checked against its
//    shape before they index anything;
//  - every row the library took has its handle: a failure in the middle of
//    addMConstr appends the handles of the rows added before it, so the
//    handle lists stay in step with the library model.
#include "model/model.h"
#include "model/model_building.h"

#include "binding/calls.h"
#include "binding/iterable.h"
#include "binding/number.h"
#include "binding/var_class.h"
#include "expr/expr_api.h"
#include "matrix/matrix.h"
#include "matrix/mlinexpr.h"
#include "matrix/mquadexpr.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

namespace halvexpy {

using namespace matrix;

namespace {

// ---------------------------------------------------------------- helpers

// A keyword dictionary from name-value pairs (values borrowed).
PyObject *keywords(std::initializer_list<std::pair<const char *, PyObject *>> items)
{
    // The dictionary takes its own references, so a caller may drop the values once this returns.
    // A null value makes the whole call fail without setting an exception here: the step that
    // produced the null has to have set it, which lets a caller pass a result it has not tested.
    Ref d = Ref::steal(PyDict_New());
    if (!d)
        return nullptr;
    for (const auto &[k, v] : items)
        if (!v || PyDict_SetItemString(d, k, v) < 0)
            return nullptr;
    return d.release();
}

PyObject *text(const char *s) { return PyUnicode_FromString(s); }

// numpy.float64, numpy.int32 (new references).
PyObject *float64_type() { return numpy_attr("float64"); }

// numpy.require(a, dtype=dtype, requirements=["C"]).
PyObject *require_c(PyObject *a, PyObject *dtype)
{
    // Each step runs only when the one before it gave an object, so a failure falls through to the
    // final test with its own exception still set. The same chained form is used through the rest
    // of the code, where testing the last Ref covers the earlier ones.
    Ref c = Ref::steal(text("C"));
    Ref reqs = c ? Ref::steal(list_of(c)) : Ref();
    Ref kw = reqs ? Ref::steal(keywords({{"dtype", dtype}, {"requirements", reqs.get()}})) : Ref();
    // numpy.require copies only when the dtype or the layout does not fit. The result can
    // therefore be the caller's own array, and its memory is then shared with the caller.
    return kw ? numpy_call("require", {a}, kw) : nullptr;
}

// A one-dimensional array, or ValueError naming its dimensions.
bool one_dimensional(PyObject *arr, const char *what)
{
    // The type is tested before as_array, because PyArray_NDIM reads the array structure directly.
    // An array of shape (3,) passes, while (3, 1) and a zero-dimensional array get the ValueError
    // with their number of dimensions.
    if (!PyArray_Check(arr)) {
        PyErr_Format(PyExc_TypeError, "%s must be a numpy.ndarray", what);
        return false;
    }
    int nd = PyArray_NDIM(as_array(arr));
    if (nd != 1) {
        PyErr_Format(PyExc_ValueError, "%s must be one-dimensional, not of %d dimensions", what,
                     nd);
        return false;
    }
    return true;
}

// A sequence of values as a contiguous int64 array (a safe cast only: wider
// or fractional entries are refused, never wrapped).
PyObject *int64_array(PyObject *o)
{
    // Without FORCECAST NumPy refuses a cast that could lose values: int32 is widened, while
    // uint64 and float64 raise TypeError. CARRAY also asks for aligned, writeable, native-order
    // memory, so an input lacking any of these is copied and the result can be read through a
    // plain pointer.
    return PyArray_FROMANY(o, NPY_INT64, 0, 0, NPY_ARRAY_CARRAY | NPY_ARRAY_ENSUREARRAY);
}

// A contiguous float64 array; anything that casts to float64 (as astype does).
PyObject *float64_array(PyObject *o)
{
    // FORCECAST lets in casts that can round, such as int64 values above 2^53. An array that is
    // already float64, contiguous, aligned and writeable comes back without a copy, so the values
    // may live in the caller's memory.
    return PyArray_FROMANY(o, NPY_DOUBLE, 0, 0,
                           NPY_ARRAY_CARRAY | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST);
}

// The first extent of an object's `shape`, as Python's shape[0] reads it.
bool first_extent(PyObject *o, Py_ssize_t &out)
{
    // Going through the attribute makes this work for an MVar, a NumPy array and a sparse matrix
    // alike. A zero-dimensional operand has the empty tuple as its shape, and reading item 0 of it
    // raises IndexError.
    Ref shape = Ref::steal(PyObject_GetAttr(o, intern("shape")));
    Ref zero = shape ? Ref::steal(PyLong_FromLong(0)) : Ref();
    Ref first = zero ? Ref::steal(PyObject_GetItem(shape, zero)) : Ref();
    if (!first)
        return false;
    out = PyNumber_AsSsize_t(first, PyExc_OverflowError);
    // -1 is both a possible value and the error mark of the conversion, so only a pending
    // exception tells a failure apart.
    return !(out == -1 && PyErr_Occurred());
}

// The library model for one call; "Model has already been freed" for a
// disposed one.  `capsule` keeps the model's own capsule.
bool open_model(PyObject *self, Ref &capsule, HVXmodel *&ptr)
{
    // The capsule goes out through the caller's Ref for two uses: it is held for as long as the
    // caller works with ptr, and it is the identity against which var_columns and rows_at_once
    // compare the capsules of variables.
    capsule = Ref::steal(model_live_capsule(self));
    if (!capsule || !unwrap(capsule.get(), ptr))
        return false;
    if (!ptr) {
        raise_model_freed();
        return false;
    }
    return true;
}

PyObject *not_in_model() { return raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model"); }

// The library positions of the variables of a one-dimensional MVar, in its
// order.  Each must belong to the model whose capsule is given and have a
// position; a removal queued since the last update still has one.  The
// positions of the same variables read just before are reused
// (recall_columns).
bool var_columns(PyObject *capsule, PyObject *mvar, std::vector<int> &cols)
{
    Ref arr = held_array(mvar, kMVarKind);
    if (!arr)
        return false;
    PyArrayObject *a = as_array(arr);
    // A zero-dimensional MVar has no first extent to match with a matrix column, so it is refused
    // here with the IndexError that shape[0] would give, before the general test for one
    // dimension.
    if (PyArray_NDIM(a) == 0) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return false;
    }
    if (!one_dimensional(arr, "a matrix variable operand"))
        return false;
    // A hit skips the loop below with its ownership and position checks. That is why only lists
    // that passed those checks, and under the condition at the end of this function, are handed to
    // remember_columns.
    if (recall_columns(capsule, a, cols))
        return true;
    // cols may hold values from an earlier use. It is emptied so that on success entry j is the
    // library position of element j, with nothing before it.
    cols.clear();
    cols.reserve(static_cast<size_t>(PyArray_SIZE(a)));
    HandleBatch batch(HandleKind::kVar);
    bool in_place = true;   // every capsule read from the handle's own entry
    if (!for_each_handle(a, batch, [&](PyObject *v) {
            int raw = batch.index(v);
            // kBadIndex means the index could not be read and an exception is already set, so the
            // walk just stops. It differs from a negative decoded position, which is a readable
            // handle without a column and gets its error below.
            if (raw == kBadIndex)
                return false;
            int own = 1;
            // Finding the very same capsule object settles ownership without a call. With a
            // different object same_model decides: 1 for this model, 0 for another one, negative
            // with an exception.
            if (batch.capsule(v) != capsule) {
                in_place = false;
                own = same_model(v, capsule);
                if (own < 0)
                    return false;
            }
            int pos = decode_index(raw);
            // Ownership and position are both tested before push_back, so cols never receives a
            // number that is not a column of this model. The removed mark is compared on the raw
            // value, before decoding has changed it.
            if (!own || pos < 0 || raw == kIndexRemoved) {
                not_in_model();
                return false;
            }
            cols.push_back(pos);
            return true;
        }))
        return false;
    // The list is kept only when every variable carried this exact capsule object. One element
    // that needed same_model makes the list good for this call but not for later recall, which
    // compares nothing per variable.
    if (in_place)
        remember_columns(capsule, a, cols);
    return true;
}

// Model._createX(x): an MVar as it stands, all the model's variables for
// None, otherwise MVar.fromlist(x).
PyObject *create_x(PyObject *self, PyObject *x)
{
    if (is_mvar(x))
        return Py_NewRef(x);
    int none = PyObject_RichCompareBool(x, Py_None, Py_EQ);
    if (none < 0)
        return nullptr;
    if (none) {
        // None becomes an MVar over the model's list of variables, so column j of a matrix then
        // stands for the j-th variable of that list. This is the case in which positions_as_stored
        // can often use A's indices unchanged.
        Ref vars = Ref::steal(model_setup_list(self, HandleKind::kVar));
        return vars ? call_class_method("MVar", "fromlist", {vars.get()}) : nullptr;
    }
    return call_class_method("MVar", "fromlist", {x});
}

PyObject *Model_createX(PyObject *self, PyObject *x) { return create_x(self, x); }

// A new instance of a matrix class (looked up by name) around `arr`.
PyObject *wrap_array(const char *classname, PyObject *arr)
{
    // The class is borrowed from the module's globals and is not released here. A failed lookup
    // returns nullptr with its exception left in place.
    PyObject *cls = module_global(classname);
    return cls ? PyObject_CallOneArg(cls, arr) : nullptr;
}

// ---------------------------------------------------------------- addMVar

const char kAddMVarDoc[] =
    "ROUTINE:\n  addMVar(shape, lb=None, ub=None, obj=None, vtype=None, name=None)\n\n"
    "PURPOSE:\n  Add a matrix variable to the model: an array of variables of the\n"
    "  given shape, added in one call.\n\n"
    "ARGUMENTS:\n"
    "  shape (int or tuple of int): the shape of the array.\n"
    "  lb, ub, obj: lower bounds, upper bounds and objective coefficients, one\n"
    "    number for all or an array that broadcasts to the shape.  The\n"
    "    defaults are 0, HVX.INFINITY and 0.0.\n"
    "  vtype: variable types (HVX.CONTINUOUS, HVX.BINARY, HVX.INTEGER,\n"
    "    HVX.SEMICONT, HVX.SEMIINT), one for all or an array that broadcasts\n"
    "    to the shape.  The default is HVX.CONTINUOUS.\n"
    "  name: None for no names, a str prefix (names x[0,1], ...), or an\n"
    "    array of names of exactly the shape.\n\n"
    "RETURN VALUE:\n  An MVar of the given shape.\n\n"
    "EXAMPLE:\n"
    "  x = model.addMVar(10)\n"
    "  y = model.addMVar((3, 4), lb=-1.0, ub=[1, 2, 3, 4], vtype=HVX.INTEGER, name=\"y\")";

// numpy.broadcast_to(numpy.array(value, dtype=dtype), shape).flatten().
PyObject *broadcast_flat(PyObject *value, PyObject *dtype, PyObject *shape)
{
    // broadcast_to gives a read-only view that may repeat memory, so it cannot be passed on as a
    // plain buffer. flatten turns it into a contiguous row-major copy: [1, 2, 3] for the shape (2,
    // 3) becomes 1, 2, 3, 1, 2, 3. A value that does not broadcast raises ValueError in the second
    // step.
    Ref kw = Ref::steal(keywords({{"dtype", dtype}}));
    Ref arr = kw ? Ref::steal(numpy_call("array", {value}, kw)) : Ref();
    Ref wide = arr ? Ref::steal(numpy_call("broadcast_to", {arr.get(), shape})) : Ref();
    return wide ? PyObject_CallMethodNoArgs(wide, intern("flatten")) : nullptr;
}

// The data of a flat array of n entries, or nullptr when `flat` is null.
template <class T> T *data_of(const Ref &flat)
{
    // The null case matters for addMVar: an argument left at None keeps its Ref empty, and the
    // library then gets a null pointer instead of an array. T must match the dtype given to
    // broadcast_flat, as nothing is checked here.
    return flat ? static_cast<T *>(PyArray_DATA(as_array(flat.get()))) : nullptr;
}

// Arguments are turned into flat arrays first, then the model is set up and opened, then the
// variables are added in one library call, and last their handles are made. A bad bound, type or
// name therefore fails while the library model is still unchanged.
PyObject *Model_addMVar(PyObject *self, PyObject *shape, PyObject *lb, PyObject *ub, PyObject *obj,
                        PyObject *vtype, PyObject *name)
{
    if (!numpy_ready())
        return nullptr;
    Ref capsule = Ref::steal(model_capsule(self));
    if (!capsule)
        return nullptr;
    if (capsule.get() == Py_None)
        return raise_model_freed();

    // Only an exact tuple is taken as a shape of several extents. Everything else is packed as a
    // single extent, so 10 becomes (10,), and a list such as [3, 4] fails below when it is
    // converted to one integer.
    Ref dims_tuple = Ref::borrow(shape);
    if (!PyTuple_CheckExact(shape))
        dims_tuple = Ref::steal(PyTuple_Pack(1, shape));
    if (!dims_tuple)
        return nullptr;
    shape = dims_tuple.get();
    // Starting from 1 makes the empty tuple a shape of one variable, held in a zero-dimensional
    // MVar. The shape (3, 4) gives 12, and an extent of 0 brings the count to 0.
    long long count = 1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape); ++i) {
        Ref d = Ref::steal(PyNumber_Long(PyTuple_GET_ITEM(shape, i)));
        if (!d)
            return nullptr;
        long long v = PyLong_AsLongLong(d);
        if (v == -1 && PyErr_Occurred())
            return nullptr;
        count *= v;
        if (count > INT_MAX || count < INT_MIN) {
            PyErr_SetString(PyExc_OverflowError, "the number of variables exceeds 32 bits");
            return nullptr;
        }
    }
    Ref object_dtype = Ref::steal(text("O"));
    Ref empty_kw = object_dtype ? Ref::steal(keywords({{"dtype", object_dtype.get()}})) : Ref();
    if (!empty_kw)
        return nullptr;
    // An empty shape returns before the model is set up or the library is called. The bounds,
    // types and names are not looked at in this case.
    if (count == 0) {
        Ref arr = Ref::steal(numpy_call("empty", {shape}, empty_kw));
        return arr ? wrap_array("MVar", arr) : nullptr;
    }
    // NumPy refuses negative extents here, so n is at least 1 from this point on: (-2, -3)
    // multiplies to 6 but makes no array. Allocating the handle array this early also means that
    // running out of memory for it adds no variables.
    Ref handles = Ref::steal(numpy_call("ndarray", {shape}, empty_kw));
    if (!handles)
        return nullptr;
    const int n = static_cast<int>(count);

    Ref f64 = Ref::steal(float64_type());
    if (!f64)
        return nullptr;
    // These own the flat arrays whose data pointers go into HVXaddvars, so they have to live until
    // that call returns. One whose argument is None stays empty and reaches the library as a null
    // pointer.
    Ref flat_lb, flat_ub, flat_obj, flat_type;
    struct {
        PyObject *value;
        Ref *out;
    } numeric[] = {{lb, &flat_lb}, {ub, &flat_ub}, {obj, &flat_obj}};
    for (auto &a : numeric) {
        if (a.value == Py_None)
            continue;
        Ref flat = Ref::steal(broadcast_flat(a.value, f64, shape));
        if (!flat)
            return nullptr;
        *a.out = std::move(flat);
    }
    // The dtype S1 keeps one byte per entry, so the flat array can be passed as a plain char
    // array. A longer text is cut to its first character, which makes 'INTEGER' count as 'I'.
    if (vtype != Py_None) {
        Ref s1 = Ref::steal(text("S1"));
        flat_type = s1 ? Ref::steal(broadcast_flat(vtype, s1, shape)) : Ref();
        if (!flat_type)
            return nullptr;
    }

    // The names' bytes live in `encoded` until the library call returned.
    Ref encoded;
    // Filled only when names are given. Each pointer leads into a bytes object that `encoded`
    // holds, so the vector is of no use once that list is gone.
    std::vector<char *> name_ptrs;
    if (name != Py_None) {
        Ref names;
        // A str is a prefix, expanded by the model's own _nd_indexed_names. Any other value is
        // read as an array of names, and its shape must equal the variable shape exactly: names
        // are not broadcast as bounds are, so one name is not silently repeated.
        if (PyUnicode_Check(name)) {
            names = Ref::steal(call_method(self, "_nd_indexed_names", {name, shape}));
        } else {
            Ref str_type = Ref::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
            Ref kw = Ref::steal(keywords({{"dtype", str_type.get()}}));
            Ref arr = kw ? Ref::steal(numpy_call("array", {name}, kw)) : Ref();
            Ref arr_shape = arr ? Ref::steal(PyObject_GetAttr(arr, intern("shape"))) : Ref();
            if (!arr_shape)
                return nullptr;
            int same = PyObject_RichCompareBool(arr_shape, shape, Py_EQ);
            if (same < 0)
                return nullptr;
            if (!same) {
                PyErr_SetString(PyExc_ValueError, "name argument has incompatible shape");
                return nullptr;
            }
            // The names are flattened row-major, the same order as the bounds, the types and the
            // handle slots, so that name j goes to variable j.
            Ref c = Ref::steal(text("C"));
            Ref kwc = c ? Ref::steal(keywords({{"order", c.get()}})) : Ref();
            Ref meth = kwc ? Ref::steal(PyObject_GetAttr(arr, intern("flatten"))) : Ref();
            Ref flat = meth ? Ref::steal(invoke(meth, {}, kwc)) : Ref();
            names = flat ? Ref::steal(PyObject_CallMethodNoArgs(flat, intern("tolist"))) : Ref();
        }
        if (!names)
            return nullptr;
        encoded = Ref::steal(PySequence_List(names));
        if (!encoded)
            return nullptr;
        // The loop below writes n pointers and the library reads n names, so the list must have
        // exactly that many. The test also covers the list from _nd_indexed_names, whose length is
        // not known here otherwise.
        if (PyList_GET_SIZE(encoded.get()) != n) {
            PyErr_SetString(PyExc_ValueError, "name argument has incompatible shape");
            return nullptr;
        }
        name_ptrs.resize(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            PyObject *item = PyList_GET_ITEM(encoded.get(), j);
            Ref b = Ref::steal(PyObject_CallMethod(item, "encode", "s", "utf-8"));
            if (!b)
                return nullptr;
            if (!PyBytes_Check(b.get())) {
                PyErr_SetString(PyExc_TypeError, "a name must encode to bytes");
                return nullptr;
            }
            name_ptrs[j] = PyBytes_AS_STRING(b.get());
            // PyList_SetItem takes over b and drops the original text, so `encoded` now owns the
            // bytes. The pointer stored just before stays valid because a bytes object does not
            // move while the list holds it.
            PyList_SetItem(encoded.get(), j, b.release());
        }
    }

    if (model_setup(self) < 0)
        return nullptr;
    // The conversions above run Python code, which could have disposed the model since the first
    // capsule test. The library pointer is therefore taken only now, right before it is used.
    Ref live;
    HVXmodel *ptr = nullptr;
    if (!open_model(self, live, ptr))
        return nullptr;
    int code = HVXaddvars(ptr, n, 0, nullptr, nullptr, nullptr, data_of<double>(flat_obj),
                          data_of<double>(flat_lb), data_of<double>(flat_ub),
                          data_of<char>(flat_type), name_ptrs.empty() ? nullptr : name_ptrs.data());
    if (code)
        return raise_error(code, self);

    building::GcPause pause;   // n new handles, none of them garbage
    // The handle array is fresh and row-major: its data is the flat order;
    // the MVar takes it as it is.
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(handles.get())));
    // The library already has the n variables, so this step must give each its handle. The slots
    // are filled in flat order, which ties slot j to bound j, type j and name j.
    if (!model_append_new_into(self, HandleKind::kVar, n, slots))
        return nullptr;
    // Numbered as they were made, one after another, the variables' columns
    // are known: rows and objectives over them need not read them back.
    int first = n ? var_index(slots[0]) : -1;
    if (first == kBadIndex)
        return nullptr;
    // A negative index means the new variables have no known column, and nothing is kept for them.
    // Otherwise the columns run on from the first one: with first = 5 and n = 3 the list is 5, 6,
    // 7, which var_columns can later recall without reading the handles.
    if (first >= 0) {
        std::vector<int> cols(static_cast<size_t>(n));
        std::iota(cols.begin(), cols.end(), first);
        remember_columns(live, as_array(handles.get()), cols);
    }
    // release() gives this function's reference to mvar_adopt, so `handles` must not be used after
    // this line.
    return mvar_adopt(as_array(handles.release()));
}

// ---------------------------------------------------------------- addMConstr

const char kAddMConstrDoc[] =
    "ROUTINE:\n  addMConstr(A, x, sense, b, name=\"\")\n\n"
    "PURPOSE:\n  Add the linear constraints A @ x (sense) b, one per row of A.\n\n"
    "ARGUMENTS:\n"
    "  A: a two-dimensional NumPy array or SciPy sparse matrix.\n"
    "  x: an MVar or a list of Vars, one per column of A; None stands for all\n"
    "    variables of the model, in order.\n"
    "  sense: one sense for all rows (HVX.LESS_EQUAL, HVX.EQUAL,\n"
    "    HVX.GREATER_EQUAL) or one per row.\n"
    "  b: the right-hand sides, one per row.\n"
    "  name: None or \"\" for no names, a prefix (rows c[0], c[1], ...), or\n"
    "    one name per row.\n\n"
    "RETURN VALUE:\n  An MConstr with one constraint per row.\n\n"
    "EXAMPLE:\n"
    "  A = scipy.sparse.random(4, 10, density=0.5)\n"
    "  x = model.addMVar(10)\n"
    "  c = model.addMConstr(A, x, '<', numpy.ones(4), name=\"c\")";

// The CSR arrays of A, checked against the matrix's shape: row starts from
// 0 to nnz without going back, every column index below n.  Index arrays of
// 32 or 64 bits are read where they are; the coefficients as float64.
struct Csr {
    // The three Refs own the arrays, and vals points into `data`, so it is valid only while this
    // object lives. As the conversion avoids copies, all of them may share memory with the
    // caller's matrix.
    Ref indptr, indices, data;
    const double *vals = nullptr;
    long long nnz = 0;

    bool read(PyObject *A, long long m, long long n)
    {
        // With copy=False a matrix that is CSR with float64 values already lends its arrays, while
        // other formats are converted. A dense A is reduced to its nonzero entries, so nnz counts
        // stored entries and not m times n.
        Ref f64 = Ref::steal(float64_type());
        Ref no = Ref::borrow(Py_False);
        Ref kw = f64 ? Ref::steal(keywords({{"dtype", f64.get()}, {"copy", no.get()}})) : Ref();
        Ref csr = kw ? Ref::steal(sparse_call("csr_matrix", {A}, kw)) : Ref();
        if (!csr)
            return false;
        Ref p = Ref::steal(PyObject_GetAttr(csr, intern("indptr")));
        Ref i = p ? Ref::steal(PyObject_GetAttr(csr, intern("indices"))) : Ref();
        Ref d = i ? Ref::steal(PyObject_GetAttr(csr, intern("data"))) : Ref();
        indptr = d ? Ref::steal(index_array(p)) : Ref();
        indices = indptr ? Ref::steal(index_array(i)) : Ref();
        data = indices ? Ref::steal(float64_array(d)) : Ref();
        if (!data)
            return false;
        // nnz is taken from the length of the index array and not from the matrix's own attribute.
        // The last row start must equal it, so a matrix whose arrays have spare room at the end is
        // refused instead of being read past its entries.
        vals = static_cast<const double *>(PyArray_DATA(as_array(data.get())));
        nnz = PyArray_SIZE(as_array(indices.get()));
        if (PyArray_SIZE(as_array(indptr.get())) != m + 1 ||
            PyArray_SIZE(as_array(data.get())) != nnz)
            return bad("the sparse matrix's row starts do not fit its shape and entries");
        return with_index(indptr, [&](auto *p) { return read_starts(p, m); });
    }

    // Every column index below n (after read()).
    bool check_columns(long long n) const
    {
        // The smallest and largest index, in a loop without branches.
        return with_index(indices, [&](auto *c) {
            using I = std::remove_const_t<std::remove_pointer_t<decltype(c)>>;
            // With no entries both stay at 0 and the test below is skipped, so an empty matrix
            // passes for every n, including 0. Otherwise the two extremes stand for all entries:
            // with n = 4 the indices 0, 3, 4 give hi = 4 and fail.
            I lo = 0, hi = 0;
            if (nnz > 0)
                lo = hi = c[0];
            for (long long k = 1; k < nnz; ++k) {
                lo = std::min(lo, c[k]);
                hi = std::max(hi, c[k]);
            }
            if (nnz > 0 && (lo < 0 || static_cast<long long>(hi) >= n))
                return bad("a column index of the sparse matrix lies outside its shape");
            return true;
        });
    }

    // The library positions of the entries, column j of A being variable
    // cols[j], each column index checked on the way (after read()).
    bool map_columns(const std::vector<int> &cols, std::vector<int> &out) const
    {
        // With cols = {7, 2} the column indices 1, 0, 1 become 2, 7, 2. After a bad index `out` is
        // filled only up to that entry, so it must not be used when this returns false.
        out.resize(static_cast<size_t>(nnz));
        return each_column(static_cast<long long>(cols.size()), [&](long long k, long long c) {
            out[static_cast<size_t>(k)] = cols[static_cast<size_t>(c)];
        });
    }

    // Row start r (0 <= r <= m, after read()).
    long long start(long long r) const
    {
        // The row starts may be of either width, so the type is looked up on each call and the
        // result widened. The caller has to keep r within 0 to m, since nothing is tested here.
        const void *p = PyArray_DATA(as_array(indptr.get()));
        if (PyArray_TYPE(as_array(indptr.get())) == NPY_INT32)
            return static_cast<const int32_t *>(p)[r];
        return static_cast<const int64_t *>(p)[r];
    }

    // The row starts where A keeps them when they are int32, else nullptr
    // (after read()).
    int *int32_starts() const
    {
        // The pointer leads into the matrix's own array, not into a copy, and lasts as long as
        // `indptr` is held. For 64-bit starts addMConstr builds an int copy when it gets nullptr.
        PyArrayObject *p = as_array(indptr.get());
        return PyArray_TYPE(p) == NPY_INT32 && sizeof(int) == 4 ? static_cast<int *>(PyArray_DATA(p))
                                                                : nullptr;
    }

    // The column indices themselves as the library positions, when column
    // j of A is variable j (x holds the model's variables from the first,
    // in order) and A keeps its indices as int32: nullptr otherwise, or
    // with an exception when an index lies outside the shape.  Spares the
    // mapped copy of every entry.
    const int *positions_as_stored(const std::vector<int> &cols, bool &failed) const
    {
        // A nullptr result has two meanings, and this flag separates them: false asks the caller
        // to map the columns instead, true means an exception is set and the call must end.
        failed = false;
        if (PyArray_TYPE(as_array(indices.get())) != NPY_INT32 || sizeof(int) != 4)
            return nullptr;
        // The operand must be exactly columns 0, 1, 2 and so on. For {0, 1, 2} A's index j already
        // is the library position; {0, 2} or {1, 0} needs map_columns, because index 1 would name
        // another variable.
        for (size_t j = 0; j < cols.size(); ++j)
            if (cols[j] != static_cast<int>(j))
                return nullptr;
        // map_columns checks each index as it maps it. This path skips the mapping, so it has to
        // make the same check itself before the indices reach the library.
        if (!check_columns(static_cast<long long>(cols.size()))) {
            failed = true;
            return nullptr;
        }
        return static_cast<const int *>(PyArray_DATA(as_array(indices.get())));
    }

private:
    // An index array as it is when it holds int32 or int64 in place, else
    // cast to a contiguous int64 array (safely: wider or fractional
    // entries are refused, never wrapped).
    static PyObject *index_array(PyObject *o)
    {
        // Arrays are taken as they are only when a raw pointer can read them: contiguous, aligned
        // and in the machine's byte order. Read-only memory is accepted, as nothing here writes to
        // it. Other arrays go through int64_array, so afterwards an index array is either int32 or
        // int64.
        if (PyArray_Check(o)) {
            PyArrayObject *a = as_array(o);
            int t = PyArray_TYPE(a);
            if ((t == NPY_INT32 || t == NPY_INT64) && PyArray_ISCARRAY_RO(a) &&
                PyArray_ISNOTSWAPPED(a))
                return Py_NewRef(o);
        }
        return int64_array(o);
    }

    template <class Fn> static bool with_index(const Ref &arr, Fn &&fn)
    {
        // index_array let through just two types, so whatever is not int32 can be read as int64.
        // fn is compiled once for each width, which keeps the type test out of its loops.
        PyArrayObject *a = as_array(arr.get());
        if (PyArray_TYPE(a) == NPY_INT32)
            return fn(static_cast<const int32_t *>(PyArray_DATA(a)));
        return fn(static_cast<const int64_t *>(PyArray_DATA(a)));
    }

    template <class I> bool read_starts(const I *p, long long m)
    {
        // read() has checked the length m + 1 before this, so p[0] and p[m] exist. Together with
        // the loop below this bounds every start between 0 and nnz: the starts 0, 2, 5 with five
        // entries make row 0 entries 0 to 1 and row 1 entries 2 to 4, and no row reaches outside
        // the arrays.
        if (p[0] != 0 || p[m] != nnz)
            return bad("the sparse matrix's row starts do not fit its shape and entries");
        for (long long r = 0; r < m; ++r)
            if (p[r + 1] < p[r])
                return bad("the sparse matrix's row starts decrease");
        return true;
    }

    // fn(k, column of entry k) over the entries in order, every column
    // checked to lie below n first.
    template <class Fn> bool each_column(long long n, Fn &&fn) const
    {
        return with_index(indices, [&](auto *c) {
            for (long long k = 0; k < nnz; ++k) {
                if (c[k] < 0 || c[k] >= n)
                    return bad("a column index of the sparse matrix lies outside its shape");
                fn(k, static_cast<long long>(c[k]));
            }
            return true;
        });
    }

    static bool bad(const char *why)
    {
        PyErr_SetString(PyExc_ValueError, why);
        return false;
    }
};

// The name of row i: a generated one (prefix[i]), one of a sequence, or none.
// Names given one per row are all read (read_all) before the first row is
// added, so a missing or unusable name adds nothing.
struct RowNames {
    // Use it in the order init, read_all, at. In the kPerRow mode at() reads `given`, which stays
    // empty until read_all has run.
    enum Mode { kNone, kGenerated, kPerRow } mode = kNone;
    std::string prefix;
    PyObject *seq = nullptr;   // borrowed
    std::string buf;
    std::vector<Ref> given;   // kPerRow: the UTF-8 bytes of each row's name

    bool init(PyObject *name)
    {
        // None and the empty string both leave the mode at kNone, and the library then gets no
        // names at all. A non-empty str is copied into prefix, so it does not depend on the Python
        // object afterwards.
        if (name == Py_None)
            return true;
        if (PyUnicode_Check(name)) {
            if (PyUnicode_GET_LENGTH(name) == 0)
                return true;
            Py_ssize_t len = 0;
            const char *s = PyUnicode_AsUTF8AndSize(name, &len);
            if (!s)
                return false;
            prefix.assign(s, static_cast<size_t>(len));
            mode = kGenerated;
            return true;
        }
        // The sequence is borrowed, so the caller's argument must outlive the call to read_all.
        // Whether it really is a sequence shows only there, when its items are fetched.
        seq = name;
        mode = kPerRow;
        return true;
    }

    // The names of the m rows of a sequence (names beyond the m-th are not
    // read): each a str or bytes.  False with an exception.
    bool read_all(int m)
    {
        if (mode != kPerRow)
            return true;
        given.reserve(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(seq, i));
            if (!item) {
                // Only a sequence that ends too early gets the rewritten message: two names for
                // three rows fail at i = 2 with "got 2 names for 3 rows". Another exception raised
                // by the sequence passes through as it is.
                if (PyErr_ExceptionMatches(PyExc_IndexError)) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_IndexError,
                                 "addMConstr got %d names for %d rows: give one name per row of A",
                                 i, m);
                }
                return false;
            }
            if (!PyUnicode_Check(item.get()) && !PyBytes_Check(item.get())) {
                PyErr_Format(PyExc_AttributeError,
                             "addMConstr takes constraint names as str or bytes; name %d is "
                             "'%.100s'",
                             i, Py_TYPE(item.get())->tp_name);
                return false;
            }
            Ref bytes = Ref::steal(string_to_bytes(item.get()));
            if (!bytes)
                return false;
            if (!PyBytes_Check(bytes.get())) {
                PyErr_SetString(PyExc_TypeError, "a constraint name must be str or bytes");
                return false;
            }
            // The bytes objects are kept for the whole call, so the pointers that at() gives out
            // for these names stay valid.
            given.push_back(std::move(bytes));
        }
        return true;
    }

    // nullptr for no name (after read_all).
    const char *at(Py_ssize_t i)
    {
        // The text is built in `buf`, which the next call overwrites: prefix "c" and row 2 give
        // "c[2]" until at() is called again. A caller that needs several names at once has to copy
        // them, as the batch in addMConstr does.
        if (mode == kGenerated) {
            buf = prefix;
            buf += '[';
            buf += std::to_string(i);
            buf += ']';
            return buf.c_str();
        }
        if (mode == kPerRow)
            return PyBytes_AS_STRING(given[static_cast<size_t>(i)].get());
        return nullptr;
    }
};

// numpy.require over a sense or right-hand side, one-dimensional.
PyObject *row_array(PyObject *value, PyObject *dtype, const char *what)
{
    Ref arr = Ref::steal(require_c(value, dtype));
    if (!arr || !one_dimensional(arr, what))
        return nullptr;
    return arr.release();
}

// The operands are converted and all lengths compared first, then A, x and the names are read in
// full, and only then does the library see a row. The batch call is tried before the loop over
// single rows, and the loop is what decides which row an error belongs to.
PyObject *Model_addMConstr(PyObject *self, PyObject *A, PyObject *x, PyObject *sense, PyObject *b,
                           PyObject *name)
{
    // The answer for None is of no interest: is_sparse is called for its failure result, so that a
    // problem with the sparse matrix support ends the call before any work is done.
    if (!numpy_ready() || is_sparse(Py_None) < 0)
        return nullptr;
    Ref capsule;
    HVXmodel *ptr = nullptr;
    if (!open_model(self, capsule, ptr))
        return nullptr;
    Ref shape = Ref::steal(PyObject_GetAttr(A, intern("shape")));
    if (!shape)
        return nullptr;
    Py_ssize_t nd = PyObject_Length(shape.get());
    if (nd < 0)
        return nullptr;
    if (nd != 2) {
        PyErr_Format(PyExc_ValueError,
                     "addMConstr expects a two-dimensional A (one row per constraint), got "
                     "shape %R",
                     shape.get());
        return nullptr;
    }
    Ref items = Ref::steal(unpack_exact(shape, 2));
    if (!items)
        return nullptr;
    // The row and column counts go to the library as int, so extents that do not fit are refused
    // here. From this point m and n are the sizes against which the other operands are measured.
    int m = 0, n = 0;
    if (!to_int(PyTuple_GET_ITEM(items.get(), 0), m) ||
        !to_int(PyTuple_GET_ITEM(items.get(), 1), n))
        return nullptr;
    Ref xm = Ref::steal(create_x(self, x));
    if (!xm)
        return nullptr;

    Ref s1 = Ref::steal(text("S1"));
    if (!s1)
        return nullptr;
    // One str stands for all rows: '<' with m = 3 becomes the bytes '<<<', and a text such as '<='
    // is cut to its first character by S1. A value that is not a str has to be one-dimensional
    // already, which row_array checks.
    Ref senses = Ref::borrow(sense);
    if (PyUnicode_Check(sense)) {
        Ref kw = Ref::steal(keywords({{"dtype", s1.get()}}));
        Ref one = kw ? Ref::steal(numpy_call("array", {sense}, kw)) : Ref();
        Ref rows = Ref::steal(Py_BuildValue("(i)", m));
        Ref wide =
            one && rows ? Ref::steal(numpy_call("broadcast_to", {one.get(), rows.get()})) : Ref();
        senses = wide ? Ref::steal(PyObject_CallMethodNoArgs(wide, intern("flatten"))) : Ref();
        if (!senses)
            return nullptr;
    }
    Ref sense_arr = Ref::steal(row_array(senses, s1, "sense"));
    Ref f64 = sense_arr ? Ref::steal(float64_type()) : Ref();
    Ref rhs = f64 ? Ref::steal(row_array(b, f64, "b")) : Ref();
    if (!rhs || model_setup(self) < 0)
        return nullptr;

    Py_ssize_t xn = 0;
    if (!first_extent(xm, xn))
        return nullptr;
    // These three lengths protect the raw reads below: cols is indexed by column numbers below n,
    // and the sense and right-hand side buffers are read up to entry m - 1 without further tests.
    if (xn != n)
        return raise_error(-1, "Incompatible no. columns in argument 'A'");
    if (PyArray_SIZE(as_array(sense_arr.get())) != m)
        return raise_error(-1, "Incompatible 'sense' argument length");
    if (PyArray_SIZE(as_array(rhs.get())) != m)
        return raise_error(-1, "Incompatible 'rhs' argument length");

    Csr csr;
    std::vector<int> cols;
    if (!csr.read(A, m, n))
        return nullptr;
    if (!var_columns(capsule, xm, cols)) {
        // A's column indices are checked before x's variables: a bad index
        // is the error reported.
        PyObject *exc = PyErr_GetRaisedException();
        // The error about the variables is taken out of the thread state first, because
        // check_columns sets its own when it finds a bad index. Exactly one of the two is left at
        // the end: the first is dropped on a bad index and put back otherwise.
        if (!csr.check_columns(n)) {
            Py_XDECREF(exc);
            return nullptr;
        }
        PyErr_SetRaisedException(exc);
        return nullptr;
    }
    RowNames names;
    std::vector<int> ind;
    bool failed = false;
    // Three outcomes follow: a pointer into A's own indices, a mapped copy in `ind`, or an
    // exception. The names are read in the same condition, so a bad name also ends the call before
    // the library has taken a row.
    const int *stored = csr.positions_as_stored(cols, failed);
    if (failed || (!stored && !csr.map_columns(cols, ind)) || !names.init(name) ||
        !names.read_all(m))
        return nullptr;
    int *positions = stored ? const_cast<int *>(stored) : ind.data();
    auto *vals = const_cast<double *>(csr.vals);
    auto *sense_bytes = static_cast<char *>(PyArray_DATA(as_array(sense_arr.get())));
    auto *rhs_vals = static_cast<double *>(PyArray_DATA(as_array(rhs.get())));

    // All rows in one library call, unless the entries are too many to
    // count in an int.
    int added = 0;
    // With more entries than an int can count `added` stays 0, and the loop further down adds each
    // row by itself. Each row then has its own start pointer and its own length, so the total no
    // longer has to fit.
    if (csr.nnz <= INT_MAX) {
        // The row starts as A keeps them when they are int32 already.
        std::vector<int> row_starts;
        int *first = csr.int32_starts();
        if (!first) {
            row_starts.resize(static_cast<size_t>(m) + 1);
            // The starts were checked to lie between 0 and nnz, and nnz fits an int here, so
            // narrowing them loses nothing. The extra entry at position m is the end of the last
            // row.
            for (int r = 0; r <= m; ++r)
                row_starts[static_cast<size_t>(r)] = static_cast<int>(csr.start(r));
            first = row_starts.data();
        }
        // at() reuses one buffer for generated names, so each name is copied into `texts` before
        // the next is made. `texts` gets its full size beforehand: growing it later could move the
        // strings and leave `ptrs` pointing at old memory.
        std::vector<std::string> texts;
        std::vector<char *> ptrs;
        if (names.mode != RowNames::kNone) {
            texts.resize(static_cast<size_t>(m));
            ptrs.resize(static_cast<size_t>(m));
            for (int r = 0; r < m; ++r) {
                texts[static_cast<size_t>(r)] = names.at(r);
                ptrs[static_cast<size_t>(r)] = texts[static_cast<size_t>(r)].data();
            }
        }
        int code = HVXaddconstrs(ptr, m, static_cast<int>(csr.nnz), first, positions,
                                 vals, sense_bytes, rhs_vals, ptrs.empty() ? nullptr : ptrs.data());
        if (!code)
            added = m;
        // A refused call added nothing: the rows are added one by one below,
        // so that those before the refused one stay, as when names are read
        // row by row.
    }
    // After a successful batch `added` equals m and this loop does nothing. Otherwise row r takes
    // the entries from start(r) up to start(r + 1): with the starts 0, 2, 5 row 1 begins at entry
    // 2 and has three. The loop stops at the first refused row, with `added` as the number of rows
    // already in the model.
    for (; added < m; ++added) {
        const char *row_name = names.at(added);
        long long beg = csr.start(added);
        int code = HVXaddconstr(ptr, static_cast<int>(csr.start(added + 1) - beg), positions + beg,
                                vals + beg, sense_bytes[added], rhs_vals[added], row_name);
        if (code) {
            raise_error(code, self);
            break;
        }
    }
    if (added < m) {
        // The rows the library took keep their handles; the error stays.
        PyObject *type, *value, *tb;
        // The pending error is set aside so that making the handles runs without an exception set.
        // If that step fails too, its error is the one reported and the first is dropped;
        // otherwise the library's error is put back. With no row added there is nothing to append,
        // and none() stands in as a non-null result.
        PyErr_Fetch(&type, &value, &tb);
        Ref kept =
            Ref::steal(added ? model_append_new_n(self, HandleKind::kConstr, added) : none());
        if (!kept) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            return nullptr;
        }
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    building::GcPause pause;
    npy_intp rows = m;
    Ref arr = Ref::steal(PyArray_SimpleNew(1, &rows, NPY_OBJECT));   // NULL slots
    // The handles are written straight into the array in row order, so element r of the MConstr is
    // the constraint of row r of A.
    if (!arr || !model_append_new_into(self, HandleKind::kConstr, m,
                                       static_cast<PyObject **>(PyArray_DATA(as_array(arr.get())))))
        return nullptr;
    return mconstr_of_new(as_array(arr.get()));
}

// ---------------------------------------------------------------- matrix terms

// The linear part c' x of addMQConstr and setMObjective.
struct LinearPart {
    // Entry i is the library position that belongs to coefficient i. The coefficients are in
    // exactly one of two places, `held` or `val`, and values() knows which; this pairing has to be
    // kept by any code that changes one of them.
    std::vector<int> ind;

    bool read(PyObject *self, PyObject *capsule, PyObject *c, PyObject *x)
    {
        Ref shape = Ref::steal(PyObject_GetAttr(c, intern("shape")));
        if (!shape)
            return false;
        Py_ssize_t nd = PyObject_Length(shape);
        if (nd < 0)
            return false;
        if (nd != 1) {
            raise_error(-1, "'c' argument must be a 1-D array");
            return false;
        }
        // x is turned into an MVar before the lengths are compared, so None counts as all the
        // model's variables and c then needs one coefficient for each of them.
        Ref xm = Ref::steal(create_x(self, x));
        if (!xm)
            return false;
        Py_ssize_t xn = 0, cn = 0;
        if (!first_extent(xm, xn) || !first_extent(c, cn))
            return false;
        if (xn != cn) {
            raise_error(-1, "Incompatible 'c' argument length");
            return false;
        }
        if (!var_columns(capsule, xm, ind))
            return false;
        // Types that NumPy converts to float64 under its safe rule, such as bool, int32 and
        // float32, are converted in one step. Other inputs, for example an object array of
        // numbers, are read item by item below, where an entry that is no number raises its own
        // exception.
        if (PyArray_Check(c) && PyArray_CanCastSafely(PyArray_TYPE(as_array(c)), NPY_DOUBLE)) {
            held = Ref::steal(float64_array(c));
            if (!held)
                return false;
            return true;
        }
        val.resize(ind.size());
        for (size_t i = 0; i < val.size(); ++i) {
            Ref item = Ref::steal(PySequence_GetItem(c, static_cast<Py_ssize_t>(i)));
            if (!item)
                return false;
            // -1.0 is a valid coefficient as well as the error mark, so the pending exception
            // decides.
            val[i] = PyFloat_AsDouble(item);
            if (val[i] == -1.0 && PyErr_Occurred())
                return false;
        }
        return true;
    }

    int count() const { return static_cast<int>(ind.size()); }

    // The coefficients: c's own float64 values while nothing changes them,
    // else `val`.
    double *values()
    {
        // The pointer is valid until clean() runs, as clean() may move the coefficients from
        // `held` to `val`. The callers therefore ask for values() only after cleaning.
        if (ind.empty())
            return nullptr;
        if (held)
            return static_cast<double *>(PyArray_DATA(as_array(held.get())));
        return val.empty() ? nullptr : val.data();
    }

    // HVXclean2 over the pairs, on a copy of c's values, and only when the
    // indices are not strictly increasing already (then it would change
    // nothing); `lnz` becomes the count it leaves.
    void clean(int &lnz)
    {
        // Positions such as {3, 7, 9} are returned as they are, while a repeat as in {3, 3} or a
        // step back as in {5, 2} goes on to the library routine. Without a linear part ind is
        // empty and lnz becomes 0.
        lnz = count();
        if (std::adjacent_find(ind.begin(), ind.end(), std::greater_equal<int>()) == ind.end())
            return;
        // HVXclean2 works on its arrays in place, and `held` may be the caller's own memory.
        // Copying first keeps the caller's c unchanged, and emptying `held` makes values() return
        // the cleaned copy.
        if (held) {
            const double *v = values();
            val.assign(v, v + ind.size());
            held = Ref();
        }
        // The vectors keep their old size, so after this call lnz is the number of valid pairs and
        // count() is not.
        HVXclean2(&lnz, ind.data(), val.data());
    }

private:
    std::vector<double> val;
    Ref held;
};

// The quadratic part xL' Q xR: the COO entries of Q mapped to library
// positions, each row and column index checked against Q's shape.
struct QuadraticPart {
    // The three vectors run in parallel, one entry per stored element of Q. They stay empty when Q
    // is None or has no entries, which makes count() 0.
    std::vector<int> rows, cols;
    std::vector<double> val;
    bool increasing = false;   // both operands in strictly increasing order

    bool read(PyObject *self, PyObject *capsule, PyObject *Q, PyObject *xl, PyObject *xr)
    {
        Ref left = Ref::steal(create_x(self, xl));
        Ref right = left ? Ref::steal(create_x(self, xr)) : Ref();
        Ref f64 = right ? Ref::steal(float64_type()) : Ref();
        Ref no = Ref::borrow(Py_False);
        Ref kw = f64 ? Ref::steal(keywords({{"dtype", f64.get()}, {"copy", no.get()}})) : Ref();
        Ref coo = kw ? Ref::steal(sparse_call("coo_matrix", {Q}, kw)) : Ref();
        if (!coo)
            return false;
        Ref shape = Ref::steal(PyObject_GetAttr(coo, intern("shape")));
        Ref items = shape ? Ref::steal(PySequence_Tuple(shape)) : Ref();
        if (!items)
            return false;
        if (PyTuple_GET_SIZE(items.get()) != 2) {
            PyErr_SetString(PyExc_ValueError, "Q must be two-dimensional");
            return false;
        }
        Py_ssize_t mq = PyNumber_AsSsize_t(PyTuple_GET_ITEM(items.get(), 0), PyExc_OverflowError);
        Py_ssize_t nq = PyNumber_AsSsize_t(PyTuple_GET_ITEM(items.get(), 1), PyExc_OverflowError);
        // Both extents are converted before this one test, so it covers a failure of either.
        if (PyErr_Occurred())
            return false;
        Py_ssize_t ln = 0, rn = 0;
        if (!first_extent(left, ln) || !first_extent(right, rn))
            return false;
        // Rows of Q belong to the left operand and columns to the right one: a Q of shape (2, 3)
        // needs two variables on the left and three on the right. The loop below relies on this
        // when it uses checked row and column numbers as indices into lcols and rcols.
        if (mq != ln || nq != rn) {
            raise_error(-1, "Q and x dimensions do not match");
            return false;
        }
        Ref nnz_obj = Ref::steal(PyObject_GetAttr(coo, intern("nnz")));
        Py_ssize_t nnz = nnz_obj ? PyNumber_AsSsize_t(nnz_obj, PyExc_OverflowError) : -1;
        if (nnz < 0)
            return false;
        // A Q without entries succeeds here with empty vectors, before the variables of either
        // operand are looked up.
        if (nnz == 0)
            return true;
        std::vector<int> lcols, rcols;
        if (!var_columns(capsule, left, lcols) || !var_columns(capsule, right, rcols))
            return false;
        Ref r = Ref::steal(PyObject_GetAttr(coo, intern("row")));
        Ref c = r ? Ref::steal(PyObject_GetAttr(coo, intern("col"))) : Ref();
        Ref d = c ? Ref::steal(PyObject_GetAttr(coo, intern("data"))) : Ref();
        Ref ri = d ? Ref::steal(int64_array(r)) : Ref();
        Ref ci = ri ? Ref::steal(int64_array(c)) : Ref();
        Ref dv = ci ? Ref::steal(float64_array(d)) : Ref();
        if (!dv)
            return false;
        // The entry count comes from the matrix's attribute, so the three arrays are measured
        // against it before nnz items are read through raw pointers.
        if (PyArray_SIZE(as_array(ri.get())) < nnz || PyArray_SIZE(as_array(ci.get())) < nnz ||
            PyArray_SIZE(as_array(dv.get())) < nnz) {
            PyErr_SetString(PyExc_ValueError,
                            "the sparse matrix has fewer entries than it reports");
            return false;
        }
        const long long *qr = static_cast<const long long *>(PyArray_DATA(as_array(ri.get())));
        const long long *qc = static_cast<const long long *>(PyArray_DATA(as_array(ci.get())));
        const double *qv = static_cast<const double *>(PyArray_DATA(as_array(dv.get())));
        rows.resize(static_cast<size_t>(nnz));
        cols.resize(static_cast<size_t>(nnz));
        val.assign(qv, qv + nnz);
        // With lcols = {4, 6} and rcols = {8, 2} the entry at row 0, column 1 becomes the pair (4,
        // 2). Each index is tested before it is used, so a matrix that does not keep to its own
        // shape cannot read outside these lists.
        for (Py_ssize_t k = 0; k < nnz; ++k) {
            if (qr[k] < 0 || qr[k] >= mq || qc[k] < 0 || qc[k] >= nq) {
                PyErr_SetString(PyExc_ValueError,
                                "an index of the sparse matrix lies outside its shape");
                return false;
            }
            rows[k] = lcols[static_cast<size_t>(qr[k])];
            cols[k] = rcols[static_cast<size_t>(qc[k])];
        }
        // A repeated or falling position in either operand makes this false. setMObjective reads
        // the flag to leave out HVXclean3; addMQConstr makes that call regardless of it.
        increasing = std::adjacent_find(lcols.begin(), lcols.end(), std::greater_equal<int>()) ==
                         lcols.end() &&
                     std::adjacent_find(rcols.begin(), rcols.end(), std::greater_equal<int>()) ==
                         rcols.end();
        return true;
    }

    int count() const { return static_cast<int>(val.size()); }
};

template <class T> T *or_null(std::vector<T> &v) { return v.empty() ? nullptr : v.data(); }

// ---------------------------------------------------------------- addMQConstr

const char kAddMQConstrDoc[] =
    "ROUTINE:\n  addMQConstr(Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name=\"\")\n\n"
    "PURPOSE:\n  Add the quadratic constraint xQ_L' Q xQ_R + c' xc (sense) rhs.\n\n"
    "ARGUMENTS:\n"
    "  Q: a two-dimensional NumPy array or SciPy sparse matrix, or None for no\n"
    "    quadratic terms.\n"
    "  c: a one-dimensional NumPy array, or None for no linear terms.\n"
    "  sense: one character: HVX.LESS_EQUAL, HVX.EQUAL or HVX.GREATER_EQUAL.\n"
    "  rhs: the right-hand side, a number.\n"
    "  xQ_L, xQ_R, xc: MVars or lists of Vars; None stands for all variables\n"
    "    of the model, in order.\n"
    "  name: the constraint's name.\n\n"
    "RETURN VALUE:\n  The new QConstr.\n\n"
    "EXAMPLE:\n"
    "  x = model.addMVar(3)\n"
    "  qc = model.addMQConstr(numpy.eye(3), None, '<', 1.0, x, x, None, \"ball\")";

// The right-hand side is converted before the model is opened, and both parts, the name and the
// sense are read before the library call. A failure in any of them leaves the model without a new
// constraint.
PyObject *Model_addMQConstr(PyObject *self, PyObject *Q, PyObject *c, PyObject *sense,
                            PyObject *rhs, PyObject *xl, PyObject *xr, PyObject *xc, PyObject *name)
{
    if (!numpy_ready() || is_sparse(Py_None) < 0)
        return nullptr;
    Ref rhs_value = Ref::borrow(rhs);
    // item() turns an array holding a single number into that number. An array of several elements
    // raises ValueError instead of having one of them picked.
    if (PyArray_Check(rhs))
        rhs_value = Ref::steal(PyObject_CallMethodNoArgs(rhs, intern("item")));
    double rhs_num = 0.0;
    if (!rhs_value || !to_double(rhs_value, rhs_num))
        return nullptr;
    Ref capsule;
    HVXmodel *ptr = nullptr;
    if (!open_model(self, capsule, ptr) || model_setup(self) < 0)
        return nullptr;
    LinearPart lin;
    QuadraticPart quad;
    if (c != Py_None && !lin.read(self, capsule, c, xc))
        return nullptr;
    if (Q != Py_None && !quad.read(self, capsule, Q, xl, xr))
        return nullptr;
    // From here lnz and qnz are the lengths that count. The cleaning routines may lower them while
    // the vectors keep their size, so the library call must get these two and not the sizes of the
    // vectors.
    int lnz = 0, qnz = quad.count();
    lin.clean(lnz);
    HVXclean3(&qnz, or_null(quad.rows), or_null(quad.cols), or_null(quad.val));
    // The bytes object has to stay alive until HVXaddqconstr returns, because the library gets a
    // pointer into it.
    Ref uname = Ref::steal(string_to_bytes(name));
    if (!uname)
        return nullptr;
    if (!PyBytes_Check(uname.get())) {
        PyErr_SetString(PyExc_TypeError, "name must be str or bytes");
        return nullptr;
    }
    char sense_byte = 0;
    if (!to_char(sense, sense_byte))
        return nullptr;
    // The list itself is not used. Asking for it before the library call means that a failure to
    // set it up returns while no constraint has been added that would lack a handle.
    Ref list = Ref::steal(model_setup_list(self, HandleKind::kQConstr));
    if (!list)
        return nullptr;
    int code = HVXaddqconstr(ptr, lnz, or_null(lin.ind), lin.values(), qnz, or_null(quad.rows),
                             or_null(quad.cols), or_null(quad.val), sense_byte, rhs_num,
                             PyBytes_AS_STRING(uname.get()));
    if (code)
        return raise_error(code, self);
    return model_append_new(self, HandleKind::kQConstr);
}

// ---------------------------------------------------------------- setMObjective

const char kSetMObjectiveDoc[] =
    "ROUTINE:\n"
    "  setMObjective(Q, c, constant, xQ_L=None, xQ_R=None, xc=None, sense=None)\n\n"
    "PURPOSE:\n  Set the objective xQ_L' Q xQ_R + c' xc + constant, replacing the\n"
    "  model's objective.\n\n"
    "ARGUMENTS:\n"
    "  Q: a two-dimensional NumPy array or SciPy sparse matrix, or None for no\n"
    "    quadratic terms.\n"
    "  c: a one-dimensional NumPy array, or None for no linear terms.\n"
    "  constant: the objective constant.\n"
    "  xQ_L, xQ_R, xc: MVars or lists of Vars; None stands for all variables\n"
    "    of the model, in order.\n"
    "  sense: HVX.MINIMIZE or HVX.MAXIMIZE; None keeps the ModelSense\n"
    "    attribute.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n"
    "  x = model.addMVar(3)\n"
    "  model.setMObjective(numpy.eye(3), numpy.ones(3), 0.0, x, x, x, HVX.MINIMIZE)";

PyObject *Model_setMObjective(PyObject *self, PyObject *Q, PyObject *c, PyObject *constant,
                              PyObject *xl, PyObject *xr, PyObject *xc, PyObject *sense)
{
    if (!numpy_ready() || is_sparse(Py_None) < 0)
        return nullptr;
    Ref capsule;
    HVXmodel *ptr = nullptr;
    if (!open_model(self, capsule, ptr) || model_setup(self) < 0)
        return nullptr;
    // None is sent to the library as 0, the value that stands for keeping the ModelSense
    // attribute. Other values are converted to an integer here and checked to fit an int before
    // the call.
    Ref objsense = Ref::steal(sense == Py_None ? PyLong_FromLong(0) : PyNumber_Long(sense));
    if (!objsense)
        return nullptr;
    LinearPart lin;
    QuadraticPart quad;
    if (c != Py_None && !lin.read(self, capsule, c, xc))
        return nullptr;
    if (Q != Py_None && !quad.read(self, capsule, Q, xl, xr))
        return nullptr;
    int lnz = 0, qnz = quad.count();
    lin.clean(lnz);
    // The call is left out when there are no entries or when both operands were strictly
    // increasing. Otherwise a variable can occur twice in an operand, so that different entries of
    // Q name the same pair of columns.
    if (qnz && !quad.increasing)
        HVXclean3(&qnz, or_null(quad.rows), or_null(quad.cols), or_null(quad.val));
    int objsense_value = 0;
    if (!to_int(objsense, objsense_value))
        return nullptr;
    double constant_value = PyFloat_AsDouble(constant);
    if (constant_value == -1.0 && PyErr_Occurred())
        return nullptr;
    // Both parts and the constant go over in one call, so the old objective stays until everything
    // has been converted. Absent parts arrive as a count of 0 with null pointers.
    int code = HVXsetobjective(ptr, objsense_value, constant_value, lnz, or_null(lin.ind),
                               lin.values(), qnz, or_null(quad.rows), or_null(quad.cols),
                               or_null(quad.val));
    if (code)
        return raise_error(code, self);
    return none();
}

PyObject *Model_v811_setMObjective(PyObject *self, PyObject *Q, PyObject *c)
{
    // The call goes through the Python attribute, so a setMObjective overridden in a subclass is
    // used. The constant is 0, and the operands are left at None, which stands for all variables
    // of the model.
    Ref zero = Ref::steal(PyLong_FromLong(0));
    return zero ? call_method(self, "setMObjective", {Q, c, zero.get()}) : nullptr;
}

// ---------------------------------------------------------------- getA, getQ

const char kGetADoc[] =
    "ROUTINE:\n  getA()\n\n"
    "PURPOSE:\n  The model's linear constraint matrix, after an update.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  A scipy.sparse CSR matrix with one row per linear constraint and\n"
    "  one column per variable.\n\n"
    "EXAMPLE:\n  A = model.getA()\n\n"
    "NOTE: You need to have 'scipy' installed for this function to work.";

bool int_attribute(PyObject *self, const char *name, long &out)
{
    Ref key = Ref::steal(text(name));
    Ref v = key ? Ref::steal(model_getattr(self, key)) : Ref();
    if (!v)
        return false;
    out = PyLong_AsLong(v);
    return !(out == -1 && PyErr_Occurred());
}

PyObject *Model_getA(PyObject *self)
{
    // The update comes before the counts are read, so that the arrays below are sized for the same
    // state of the model that the library then writes out.
    if (!numpy_ready() || is_sparse(Py_None) < 0 || model_update(self, "getA()") < 0)
        return nullptr;
    long m = 0, n = 0, nnz = 0;
    if (!int_attribute(self, "numConstrs", m) || !int_attribute(self, "numVars", n) ||
        !int_attribute(self, "numNzs", nnz))
        return nullptr;
    // A CSR matrix of m rows needs m + 1 starts. They are zeroed because the library is not asked
    // for anything when there are no entries: all starts at 0 are then already the right
    // description of m empty rows.
    npy_intp rows = m + 1, entries = nnz;
    Ref indptr = Ref::steal(PyArray_ZEROS(1, &rows, NPY_INT32, 0));
    Ref indices = indptr ? Ref::steal(PyArray_SimpleNew(1, &entries, NPY_INT32)) : Ref();
    Ref data = indices ? Ref::steal(PyArray_SimpleNew(1, &entries, NPY_DOUBLE)) : Ref();
    if (!data)
        return nullptr;
    if (nnz > 0) {
        HVXmodel *ptr = model_ptr(self);
        if (!ptr)
            return nullptr;
        int *starts = static_cast<int *>(PyArray_DATA(as_array(indptr.get())));
        int written = 0;
        int code = HVXgetconstrs(
            ptr, &written, starts, static_cast<int *>(PyArray_DATA(as_array(indices.get()))),
            static_cast<double *>(PyArray_DATA(as_array(data.get()))), 0, static_cast<int>(m));
        if (code)
            return raise_error(code, self);
        // The closing start is set here from the number of entries written. For two rows with
        // starts 0 and 2 and five entries the array becomes 0, 2, 5, which gives the last row its
        // end.
        starts[m] = written;
    }
    Ref triple = Ref::steal(PyTuple_Pack(3, data.get(), indices.get(), indptr.get()));
    Ref dims = Ref::steal(Py_BuildValue("(ll)", m, n));
    Ref no = Ref::borrow(Py_False);
    Ref kw =
        triple && dims ? Ref::steal(keywords({{"shape", dims.get()}, {"copy", no.get()}})) : Ref();
    // The arrays were made in this call and nothing else refers to them, so with copy=False the
    // matrix can use them directly.
    return kw ? sparse_call("csr_matrix", {triple.get()}, kw) : nullptr;
}

PyObject *Model_getQ(PyObject *self)
{
    if (!numpy_ready() || is_sparse(Py_None) < 0)
        return nullptr;
    long n = 0, qnz = 0;
    if (!int_attribute(self, "numVars", n) || !int_attribute(self, "numQNZs", qnz))
        return nullptr;
    HVXmodel *ptr = model_ptr(self);
    if (!ptr)
        return nullptr;
    // The arrays are sized from the attribute, with a negative count treated as 0, because a
    // negative extent would make the allocation fail.
    npy_intp size = qnz > 0 ? qnz : 0;
    Ref rows = Ref::steal(PyArray_SimpleNew(1, &size, NPY_INT32));
    Ref cols = rows ? Ref::steal(PyArray_SimpleNew(1, &size, NPY_INT32)) : Ref();
    Ref vals = cols ? Ref::steal(PyArray_SimpleNew(1, &size, NPY_DOUBLE)) : Ref();
    if (!vals)
        return nullptr;
    int written = 0;
    int code = HVXgetq(ptr, &written, static_cast<int *>(PyArray_DATA(as_array(rows.get()))),
                       static_cast<int *>(PyArray_DATA(as_array(cols.get()))),
                       static_cast<double *>(PyArray_DATA(as_array(vals.get()))));
    if (code)
        return raise_error(code, self);
    // The terms the library wrote, never more than the arrays hold.
    npy_intp kept = std::clamp<npy_intp>(written, 0, size);
    // The arrays are not initialised, so entries beyond the written ones hold arbitrary values and
    // would appear as terms. If 6 were expected and 4 written, each array is cut to a view of its
    // first 4; all three must be cut alike.
    if (kept < size) {
        for (Ref *a : {&rows, &cols, &vals}) {
            *a = Ref::steal(PySequence_GetSlice(a->get(), 0, kept));
            if (!*a)
                return nullptr;
        }
    }
    // The nested pair (values, (rows, columns)) is how SciPy's coo_matrix takes coordinate data.
    // The shape is given explicitly, since it would otherwise be inferred from the largest index
    // and miss variables without quadratic terms.
    Ref pos = Ref::steal(PyTuple_Pack(2, rows.get(), cols.get()));
    Ref pair = pos ? Ref::steal(PyTuple_Pack(2, vals.get(), pos.get())) : Ref();
    Ref dims = pair ? Ref::steal(Py_BuildValue("(ll)", n, n)) : Ref();
    Ref kw = dims ? Ref::steal(keywords({{"shape", dims.get()}})) : Ref();
    return kw ? sparse_call("coo_matrix", {pair.get()}, kw) : nullptr;
}

// ---------------------------------------------------------------- array-shaped paths

PyObject *object_dtype_kw()
{
    Ref o = Ref::steal(text("O"));
    return o ? keywords({{"dtype", o.get()}}) : nullptr;
}

// numpy.array(value, dtype="O").
PyObject *object_array_of(PyObject *value)
{
    Ref kw = Ref::steal(object_dtype_kw());
    return kw ? numpy_call("array", {value}, kw) : nullptr;
}

// numpy.empty(shape, dtype="O").
PyObject *empty_objects(PyObject *shape)
{
    Ref kw = Ref::steal(object_dtype_kw());
    return kw ? numpy_call("empty", {shape}, kw) : nullptr;
}

// The elements of `arr` broadcast to `shape`, row-major, as a contiguous
// object array that `keep` holds.
bool broadcast_items(PyObject *arr, PyObject *shape, Ref &keep, PyObject **&items)
{
    // The forced copy gives a contiguous array with its own references, so the pointers in `items`
    // survive Python code that changes the source array while constraints are added. One name
    // broadcast to the shape (2, 3) appears as the same object in six slots.
    Ref wide = Ref::steal(numpy_call("broadcast_to", {arr, shape}));
    keep = wide ? Ref::steal(PyArray_FROMANY(wide.get(), NPY_OBJECT, 0, 0,
                                             NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY))
                : Ref();
    if (!keep)
        return false;
    items = static_cast<PyObject **>(PyArray_DATA(as_array(keep.get())));
    return true;
}

// The elements of `arr` where it keeps them, when it is an aligned
// row-major object array of the shape of `like`; nullptr otherwise.
PyObject *const *in_place_items(PyObject *arr, PyArrayObject *like)
{
    // No reference is taken, so the pointer is good only while arr is held and not modified. The
    // slots can be null as well, which the callers test before they use an element.
    if (!PyArray_Check(arr))
        return nullptr;
    PyArrayObject *a = as_array(arr);
    if (PyArray_TYPE(a) != NPY_OBJECT || !PyArray_ISCARRAY_RO(a) ||
        !PyArray_SAMESHAPE(a, like))
        return nullptr;
    return static_cast<PyObject *const *>(PyArray_DATA(a));
}

// The same for an array of numbers, each element read as a Python scalar.
bool broadcast_values(PyObject *arr, PyObject *shape, Ref &keep)
{
    Ref wide = Ref::steal(numpy_call("broadcast_to", {arr, shape}));
    Ref flat = wide ? Ref::steal(PyObject_CallMethodNoArgs(wide, intern("flatten"))) : Ref();
    keep = flat ? Ref::steal(PyObject_CallMethodNoArgs(flat, intern("tolist"))) : Ref();
    return bool(keep);
}

int truth(PyObject *o) { return PyObject_IsTrue(o); }

int compact_form(PyObject *obj)
{
    // The result is 1, 0 or -1 with an exception. A compact expression is read through its A, x
    // and b, a full one through its element array _learr, so this answer picks the branch in the
    // functions below.
    Ref v = Ref::steal(get_attr(obj, "_is_compact"));
    return v ? PyObject_IsTrue(v) : -1;
}

PyObject *shape_mismatch(PyObject *names_shape, PyObject *shape)
{
    PyErr_Format(PyExc_ValueError, "Mismatch between name array shape %S and constraint shape %S",
                 names_shape, shape);
    return nullptr;
}

// The name argument of _addNDConstr: None, a list of generated names, or an
// object array of the constraint shape.
PyObject *nd_names(PyObject *self, PyObject *name, PyObject *shape)
{
    // The kind of result carries meaning for the callers: None for no names, what
    // _nd_indexed_names returns for a prefix, and an array for names given one by one. Only the
    // prefix can lead to the exact list that the batch paths read in place.
    if (PyArray_Check(name)) {
        Ref ns = Ref::steal(get_attr(name, "shape"));
        int same = ns ? PyObject_RichCompareBool(ns, shape, Py_EQ) : -1;
        if (same < 0)
            return nullptr;
        if (!same)
            return shape_mismatch(ns, shape);
        Ref o = Ref::steal(text("O"));
        return o ? call_method(name, "astype", {o.get()}) : nullptr;
    }
    int t = truth(name);
    if (t < 0)
        return nullptr;
    if (!t)
        return none();
    if (PyUnicode_Check(name)) {
        Ref s = Ref::steal(PyObject_Str(name));
        return s ? call_method(self, "_nd_indexed_names", {s.get(), shape}) : nullptr;
    }
    // A list or tuple of names becomes an object array and must have the constraint shape exactly,
    // like an array given directly. Three names for the shape (3, 1) are refused, since their own
    // shape is (3,).
    Ref arr = Ref::steal(object_array_of(name));
    Ref ns = arr ? Ref::steal(get_attr(arr, "shape")) : Ref();
    int same = ns ? PyObject_RichCompareBool(ns, shape, Py_EQ) : -1;
    if (same < 0)
        return nullptr;
    if (!same)
        return shape_mismatch(ns, shape);
    return arr.release();
}

// expr.<method>(), which must give a 3-tuple.
PyObject *extracted_triple(PyObject *expr, const char *method)
{
    // The check is what lets the callers take the three items with PyTuple_GET_ITEM, which tests
    // nothing itself. A failed call passes through as a null result.
    Ref t = Ref::steal(call_method(expr, method, {}));
    if (t && (!PyTuple_Check(t.get()) || PyTuple_GET_SIZE(t.get()) != 3)) {
        PyErr_Format(PyExc_TypeError, "%s() must return a triple", method);
        return nullptr;
    }
    return t.release();
}

// The names of an array of constraints as an object array that broadcasts
// to `shape`: [""] for None, a list of generated names in that shape, an
// array of names as it is.
PyObject *name_array(PyObject *names, PyObject *shape)
{
    if (names == Py_None) {
        Ref empty = Ref::steal(text(""));
        return empty ? object_array_of(empty) : nullptr;
    }
    if (PyList_Check(names)) {
        Ref arr = Ref::steal(object_array_of(names));
        return arr ? call_method(arr, "reshape", {shape}) : nullptr;
    }
    return Py_NewRef(names);
}

// The rows of a full-form expression, each element `row r sense 0` named
// nms[r] (no names for a null `nms`), in one library call.  `terms(r, put,
// constant)` gives row r: put(var, coeff) for each of its terms in order
// (false: a term the row by row path must judge), its constant set; it
// returns 1, 0 to leave the rows to that path, or -1 with an exception.
// Taken only when every term is a variable of this model with a position,
// every name a str and the sense a str: otherwise, and when the library
// refuses the batch (it then adds nothing), 0 without an exception, and the
// caller adds the rows one by one, which keeps the rows before a bad one and
// reports that one as addLConstr does.  1 with `out` filled, -1 with an
// exception.
template <class Terms>
int rows_at_once(PyObject *self, Terms &&terms, PyObject *const *nms, npy_intp m, PyObject *sense,
                 PyArrayObject *out)
{
    if (!PyUnicode_Check(sense) || PyUnicode_GET_LENGTH(sense) == 0 || m > INT_MAX)
        return 0;
    // Only the first character counts, so '<=' is sent as '<'. The same byte is used for all m
    // rows.
    const char sense_byte = static_cast<char>(PyUnicode_READ_CHAR(sense, 0) & 0xff);
    Ref capsule;
    HVXmodel *ptr = nullptr;
    if (!open_model(self, capsule, ptr) || model_setup(self) < 0)
        return -1;
    // start gets one entry more than there are rows, and entry r + 1 is written when row r is
    // done, so entry 0 stays 0. The two reserve calls below assume two terms per row; they only
    // save reallocations and set no limit.
    std::vector<int> start(static_cast<size_t>(m) + 1, 0), ind;
    std::vector<double> val, rhs(static_cast<size_t>(m));
    std::vector<char> senses(static_cast<size_t>(m), sense_byte);
    std::vector<char *> names;
    ind.reserve(static_cast<size_t>(m) * 2);
    val.reserve(static_cast<size_t>(m) * 2);
    HandleBatch batch(HandleKind::kVar);
    // The variables of the last matrix variable made or read, in its order,
    // are met one after another in the usual expressions (X - Y[:, None]
    // holds X's elements in order): a term whose variable is the next of
    // them takes its kept position without reading the handle.
    const KeptColumns *kept = kept_columns(capsule.get());
    size_t next_kept = 0;
    PyObject *last_var = nullptr;
    int last_col = -1;
    // One term: its position in the row, or false for anything the row by
    // row path must judge.
    auto put = [&](PyObject *var, double coeff) {
        // The kept list was asked for with this model's capsule, so a match needs no ownership
        // test. next_kept moves only on a hit, so other variables in between do not break the
        // sequence.
        if (kept && next_kept < kept->handles.size() && kept->handles[next_kept] == var) {
            ind.push_back(kept->cols[next_kept++]);
            val.push_back(coeff);
            return true;
        }
        // A broadcast operand repeats one variable over many rows: its
        // column is read once (no code runs meanwhile that could renumber it).
        if (var == last_var) {
            ind.push_back(last_col);
            val.push_back(coeff);
            return true;
        }
        // A variable with another capsule, an unreadable index or no position is not reported from
        // here. The function gives up with 0, and the path that adds single rows raises the proper
        // error for the right row. That is also why a pending exception has to be cleared.
        if (batch.capsule(var) != capsule.get())
            return false;
        int raw = batch.index(var);
        if (raw == kBadIndex) {
            PyErr_Clear();
            return false;
        }
        int pos = decode_index(raw);
        if (pos < 0)
            return false;
        last_var = var;
        last_col = pos;
        ind.push_back(pos);
        val.push_back(coeff);
        return true;
    };
    for (npy_intp r = 0; r < m; ++r) {
        double constant = 0.0;
        // The row's terms are the ones from here to the end of ind. The count is taken from that
        // difference, so terms() must add through put() and in no other way.
        const size_t beg = ind.size();
        int read = terms(r, put, constant);
        if (read <= 0)
            return read;
        int n = static_cast<int>(ind.size() - beg);
        // Two distinct columns (the common short row) have nothing to merge.
        if (n > 2 || (n == 2 && ind[beg] == ind[beg + 1])) {
            // Merging works on this row's part only. Cutting both vectors back to the new count
            // lets the next row start directly behind it: three terms with one variable repeated
            // may leave two, and the next start follows those two.
            HVXclean2(&n, ind.data() + beg, val.data() + beg);
            ind.resize(beg + static_cast<size_t>(n));
            val.resize(beg + static_cast<size_t>(n));
        }
        if (ind.size() > INT_MAX)
            return 0;
        start[static_cast<size_t>(r) + 1] = static_cast<int>(ind.size());
        // The element reads terms + constant against 0, so the constant changes sides: 2 x + 5 <=
        // 0 gets the right-hand side -5. Subtracting from 0.0 instead of negating gives 0.0 and
        // not -0.0 for a constant of zero.
        double c = 0.0 - constant;
        c += 0.0;
        rhs[static_cast<size_t>(r)] = c;
        if (!nms)
            continue;
        PyObject *nm = nms[r];
        if (!nm || !PyUnicode_CheckExact(nm))
            return 0;
        // The vector is created at the first name that is not empty. When all names are empty it
        // is never created, and the library gets a null pointer for the names.
        if (PyUnicode_GET_LENGTH(nm) > 0 && names.empty())
            names.resize(static_cast<size_t>(m), nullptr);
        if (!names.empty()) {
            // The pointer is used after the loop, in the library call, so the name objects have to
            // stay alive until then. The caller holds the list or array that owns them.
            const char *text = library_text(nm);
            if (!text) {
                PyErr_Clear();
                return 0;
            }
            names[static_cast<size_t>(r)] = const_cast<char *>(text);
        }
    }
    // Names made before the first named row were empty.
    if (!names.empty())
        for (npy_intp r = 0; r < m && !names[static_cast<size_t>(r)]; ++r)
            names[static_cast<size_t>(r)] = const_cast<char *>("");
    int code = HVXaddconstrs(ptr, static_cast<int>(m), static_cast<int>(ind.size()), start.data(),
                             ind.data(), val.data(), senses.data(), rhs.data(),
                             names.empty() ? nullptr : names.data());
    if (code)
        return 0;
    building::GcPause pause;
    // The rows are in the library by now, so a failure must be -1 and never 0: with 0 the caller
    // would add the same rows a second time.
    if (!model_append_new_into(self, HandleKind::kConstr, m,
                               static_cast<PyObject **>(PyArray_DATA(out))))
        return -1;
    return 1;
}

// rows_at_once of an element array: les[r] is row r, each a plain LinExpr.
int full_rows_at_once(PyObject *self, PyObject *const *les, PyObject *const *nms, npy_intp m,
                      PyObject *sense, PyArrayObject *out)
{
    // The exact type is required, and a null slot or an instance of a subclass sends the whole
    // array to the path for single rows. No row has reached the library at that point, so nothing
    // has to be undone.
    PyTypeObject *linexpr = expr::linexpr_type();
    expr::LinearTerms held;
    auto terms = [&](npy_intp r, auto &put, double &constant) {
        PyObject *e = les[r];
        if (!e || Py_TYPE(e) != linexpr)
            return 0;
        expr::LinearView v;
        // The terms are read where the expression stores them when view_linear can offer that.
        // Otherwise read_linear writes them into `held`, which all rows of this call share, so its
        // contents are good for the current row only.
        if (expr::view_linear(e, v)) {
            constant = v.constant;
            for (size_t k = 0; k < v.n; ++k)
                if (!put(v.terms[k].var[0], v.terms[k].coeff))
                    return 0;
            return 1;
        }
        if (expr::read_linear(e, held) < 0)
            return -1;
        constant = held.constant;
        for (size_t k = 0; k < held.size(); ++k)
            if (!put(held.vars[k], held.coeffs[k]))
                return 0;
        return 1;
    };
    return rows_at_once(self, terms, nms, m, sense, out);
}

// rows_at_once of an expression whose elements are still unmade (mlinexpr.h):
// row r is constant + 1.0 * a + coeff * b at position r (row-major) of the
// broadcast shape, the two terms in that order, as the made element would
// hold them.
int pair_rows_at_once(PyObject *self, const PairView &pair, PyObject *const *nms, npy_intp m,
                      PyObject *sense, PyArrayObject *out)
{
    // Each array's step per extent of the broadcast shape (0 where it is
    // broadcast), walked as an odometer in row-major order.
    const int nd = pair.nd;
    PyArrayObject *arrs[2] = {pair.a, pair.b};
    std::vector<npy_intp> step[2], index(static_cast<size_t>(nd), 0);
    const char *at[2];
    // Shapes are aligned at their last extent. For a of shape (2, 3) and b of shape (3,) in a
    // broadcast shape of (2, 3), b gets the steps 0 and one stride: it moves along a row and
    // starts again for the next one. An extent of 1 also gets step 0, which repeats its only
    // element.
    for (int k = 0; k < 2; ++k) {
        const int na = PyArray_NDIM(arrs[k]);
        step[k].assign(static_cast<size_t>(nd), 0);
        for (int d = nd - na; d < nd; ++d)
            if (PyArray_DIM(arrs[k], d - (nd - na)) != 1)
                step[k][static_cast<size_t>(d)] = PyArray_STRIDE(arrs[k], d - (nd - na));
        at[k] = static_cast<const char *>(PyArray_DATA(arrs[k]));
    }
    const double coeff = pair.coeff;
    // The row number is ignored, because the position is kept in `at` and `index` between calls.
    // The lambda must therefore be called for rows 0, 1, 2 in order and once each, as rows_at_once
    // does.
    auto terms = [&](npy_intp, auto &put, double &constant) {
        PyObject *x, *y;
        std::memcpy(&x, at[0], sizeof x);
        std::memcpy(&y, at[1], sizeof y);
        if (!x || !y)
            return 0;
        constant = pair.constant;
        if (!put(x, 1.0) || !put(y, coeff))
            return 0;
        // The last extent moves fastest. When an extent is used up, its steps are taken back and
        // the next one to the left advances: with dims (2, 3), after the third element both
        // pointers go back three steps along the row and then one step down. The carry stops at
        // the first extent with room left.
        for (int d = nd - 1; d >= 0; --d) {
            const size_t u = static_cast<size_t>(d);
            at[0] += step[0][u];
            at[1] += step[1][u];
            if (++index[u] < pair.dims[d])
                break;
            at[0] -= step[0][u] * pair.dims[d];
            at[1] -= step[1][u] * pair.dims[d];
            index[u] = 0;
        }
        return 1;
    };
    return rows_at_once(self, terms, nms, m, sense, out);
}

// The rows of an expression whose elements are still unmade, read from its
// two variable arrays without making them: 1 with `result` set, 0 when
// another path must add them (`shape` and `names` then set when they were
// worked out), -1 with an exception.
int deferred_rows(PyObject *self, PyObject *ndle, PyObject *sense, PyObject *name, Ref &shape,
                  Ref &names, Ref &result)
{
    // When the operand has no unmade pair, shape and names stay empty, and the caller works them
    // out itself. On a later return of 0 they are set, so the names need not be generated twice.
    PairView pair;
    if (!deferred_pair_of(ndle, pair))
        return 0;
    shape = Ref::steal(PyTuple_New(pair.nd));
    if (!shape)
        return -1;
    for (int d = 0; d < pair.nd; ++d) {
        PyObject *extent = PyLong_FromSsize_t(pair.dims[d]);
        if (!extent)
            return -1;
        PyTuple_SET_ITEM(shape.get(), d, extent);
    }
    names = Ref::steal(nd_names(self, name, shape));
    if (!names)
        return -1;
    // A null nms means no names. A list is read in place only when it has one name per element,
    // since rows_at_once indexes it up to m - 1; names of another kind leave the rows to the
    // general path.
    PyObject *const *nms = nullptr;
    npy_intp m = 1;
    for (int d = 0; d < pair.nd; ++d)
        m *= pair.dims[d];
    if (PyList_CheckExact(names.get()) && PyList_GET_SIZE(names.get()) == m)
        nms = PySequence_Fast_ITEMS(names.get());
    else if (names.get() != Py_None)
        return 0;
    Ref out = Ref::steal(PyArray_SimpleNew(pair.nd, pair.dims, NPY_OBJECT));
    if (!out)
        return -1;
    // Zero is passed on unchanged: no row was added and `out` is dropped, so the caller can start
    // over with the operand as it came in.
    int at_once = pair_rows_at_once(self, pair, nms, m, sense, as_array(out.get()));
    if (at_once <= 0)
        return at_once;
    result = Ref::steal(mconstr_of_new(as_array(out.get())));
    return result ? 1 : -1;
}

// Three ways are tried in turn: rows straight from an unmade pair of variable arrays, rows from an
// array of LinExpr elements, and addMConstr for the compact form A x + b. The earlier ways hand
// over only while the library has taken no row, so a constraint is not added twice.
PyObject *Model_addNDConstr(PyObject *self, PyObject *ndle_in, PyObject *sense, PyObject *name)
{
    if (!numpy_ready())
        return nullptr;
    Ref deferred_shape, deferred_names, deferred;
    int d = deferred_rows(self, ndle_in, sense, name, deferred_shape, deferred_names, deferred);
    if (d < 0)
        return nullptr;
    if (d)
        return deferred.release();
    Ref ndle = Ref::borrow(ndle_in);
    int c = compact_form(ndle);
    if (c < 0)
        return nullptr;
    if (c) {
        // Constants alone make rows without terms, added one by one.
        Ref axb = Ref::steal(call_method(ndle, "_extract_Axb", {}));
        Ref A = axb ? Ref::steal(PySequence_GetItem(axb, 0)) : Ref();
        if (!A)
            return nullptr;
        if (A.get() == Py_None) {
            ndle = Ref::steal(call_method(ndle, "_to_full", {}));
            if (!ndle)
                return nullptr;
        }
    }
    // Names worked out by the deferred attempt are reused together with their shape. Otherwise the
    // shape is read from ndle as it is now, after a possible change to the full form.
    Ref shape = std::move(deferred_shape);
    Ref names = std::move(deferred_names);
    if (!names) {
        shape = Ref::steal(get_attr(ndle, "shape"));
        names = shape ? Ref::steal(nd_names(self, name, shape)) : Ref();
    }
    // The form is asked for again, because ndle may have been replaced by its full form since the
    // first test.
    c = names ? compact_form(ndle) : -1;
    if (c < 0)
        return nullptr;

    if (!c) {
        Ref learr = Ref::steal(get_attr(ndle, "_learr"));
        Ref out = learr ? Ref::steal(empty_objects(shape)) : Ref();
        if (!out)
            return nullptr;
        const npy_intp m = PyArray_SIZE(as_array(out.get()));
        // The usual operands are read where they are: an element array of
        // the constraint shape in row-major order, and no names or the
        // generated ones; nothing runs Python code while the rows are read.
        PyObject *const *les = in_place_items(learr, as_array(out.get()));
        PyObject *const *nms = nullptr;
        bool names_in_place = names.get() == Py_None;
        if (PyList_CheckExact(names.get()) && PyList_GET_SIZE(names.get()) == m) {
            nms = PySequence_Fast_ITEMS(names.get());
            names_in_place = true;
        }
        if (les && names_in_place) {
            int at_once = full_rows_at_once(self, les, nms, m, sense, as_array(out.get()));
            if (at_once < 0)
                return nullptr;
            if (at_once)
                return mconstr_of_new(as_array(out.get()));
        }
        // This part is reached when the operands could not be read in place or the batch gave the
        // rows back. Both arrays are broadcast to the constraint shape and copied, so les[i] and
        // nms[i] exist for every i below m.
        Ref namearr = Ref::steal(name_array(names.get(), shape));
        Ref lkeep, nkeep;
        PyObject **lcopy = nullptr, **ncopy = nullptr;
        if (!namearr || !broadcast_items(learr, shape, lkeep, lcopy) ||
            !broadcast_items(namearr, shape, nkeep, ncopy))
            return nullptr;
        les = lcopy;
        nms = ncopy;
        // A second batch is tried only if the first was not, which is the case when an operand had
        // another layout or the names came as an array. After a batch that returned 0 the same
        // rows would be turned down again.
        if (!(les && names_in_place)) {
            int at_once = full_rows_at_once(self, les, nms, m, sense, as_array(out.get()));
            if (at_once < 0)
                return nullptr;
            if (at_once)
                return mconstr_of_new(as_array(out.get()));
        }
        // The expression is passed by position and sense, rhs and name by keyword, so the order of
        // kwnames must match the last three entries of args. The method is looked up on self,
        // which lets an override take part. The right-hand side is 0 because each element still
        // carries its constant.
        Ref add = Ref::steal(get_attr(self, "addLConstr"));
        Ref kwnames = add ? Ref::steal(Py_BuildValue("(sss)", "sense", "rhs", "name")) : Ref();
        Ref zero = kwnames ? Ref::steal(PyFloat_FromDouble(0.0)) : Ref();
        if (!zero)
            return nullptr;
        if (!fill_objects(as_array(out.get()), [&](npy_intp i) {
                PyObject *args[] = {les[i] ? les[i] : Py_None, sense, zero.get(),
                                    nms[i] ? nms[i] : Py_None};
                return PyObject_Vectorcall(add, args, 1, kwnames);
            }))
            return nullptr;
        return wrap_array("MConstr", out);
    }

    Ref axb = Ref::steal(extracted_triple(ndle, "_extract_Axb"));
    if (!axb)
        return nullptr;
    PyObject *A = PyTuple_GET_ITEM(axb.get(), 0);
    PyObject *x = PyTuple_GET_ITEM(axb.get(), 1);
    PyObject *b = PyTuple_GET_ITEM(axb.get(), 2);
    if (!quad::check(A != Py_None && x != Py_None))
        return nullptr;
    // addMConstr reads the empty string as no names. An array of names is reduced to a flat list:
    // the shape (3, 1) becomes three names, and an array with one name gives a single value from
    // tolist, which is wrapped so that it is not taken for a prefix.
    if (names.get() == Py_None) {
        names = Ref::steal(text(""));
    } else if (PyArray_Check(names.get())) {
        Ref squeezed = Ref::steal(numpy_call("squeeze", {names.get()}));
        Ref list =
            squeezed ? Ref::steal(PyObject_CallMethodNoArgs(squeezed, intern("tolist"))) : Ref();
        if (list && !PyList_Check(list.get()))
            list = Ref::steal(list_of(list));
        names = std::move(list);
    }
    // The expression A x + b is compared with 0, so b goes to the other side with its sign
    // changed: a b of -4 becomes the right-hand side 4. It is flattened first, because addMConstr
    // takes one dimension only.
    Ref minus_one = names ? Ref::steal(PyLong_FromLong(-1)) : Ref();
    Ref flat = minus_one ? Ref::steal(call_method(b, "reshape", {minus_one.get()})) : Ref();
    Ref rhs = flat ? Ref::steal(PyNumber_Negative(flat)) : Ref();
    Ref constrs =
        rhs ? Ref::steal(call_method(self, "addMConstr", {A, x, sense, rhs.get(), names.get()}))
            : Ref();
    // addMConstr returns its constraints in one dimension. They are given the shape of the
    // expression's constant part, so that a comparison of shape (3, 1) yields an MConstr of the
    // same shape.
    Ref arr = constrs ? Ref::steal(get_attr(constrs, "_constrarr")) : Ref();
    Ref cnst = arr ? Ref::steal(get_attr(ndle, "_const")) : Ref();
    Ref cshape = cnst ? Ref::steal(get_attr(cnst, "shape")) : Ref();
    Ref shaped = cshape ? Ref::steal(call_method(arr, "reshape", {cshape.get()})) : Ref();
    if (shaped && !PyArray_Check(shaped.get())) {
        PyErr_SetString(PyExc_TypeError, "reshape() of the constraint array gave no array");
        return nullptr;
    }
    return shaped ? mconstr_of_new(as_array(shaped.get())) : nullptr;
}

PyObject *hvx_infinity()
{
    PyObject *hvx = module_global("HVX");
    return hvx ? get_attr(hvx, "INFINITY") : nullptr;
}

// An array of elements adds its constraints one by one, while the compact form is a single
// constraint that goes to addMQConstr. An empty expression returns an empty MQConstr before the
// names or the model are touched.
PyObject *Model_addNDQConstr(PyObject *self, PyObject *ndqe, PyObject *sense, PyObject *name)
{
    if (!numpy_ready())
        return nullptr;
    Ref shape = Ref::steal(get_attr(ndqe, "shape"));
    Ref size_obj = shape ? Ref::steal(get_attr(ndqe, "size")) : Ref();
    Py_ssize_t size = size_obj ? PyNumber_AsSsize_t(size_obj, PyExc_OverflowError) : -1;
    if (size < 0)
        return nullptr;
    if (size == 0) {
        Ref out = Ref::steal(empty_objects(shape));
        return out ? wrap_array("MQConstr", out) : nullptr;
    }
    Ref names;
    int t = truth(name);
    if (t < 0)
        return nullptr;
    if (t) {
        Ref s = Ref::steal(PyObject_Str(name));
        names =
            s ? Ref::steal(call_method(self, "_nd_indexed_names", {s.get(), shape.get()})) : Ref();
        if (!names)
            return nullptr;
    }
    int c = compact_form(ndqe);
    if (c < 0)
        return nullptr;
    Ref out = Ref::steal(empty_objects(shape));
    if (!out)
        return nullptr;

    if (!c) {
        Ref ndle = Ref::steal(get_attr(ndqe, "_ndle"));
        // The conversion has to come before _learr is read below, as it puts the linear part into
        // the full form in place. `done` only shows that it succeeded.
        Ref done = ndle ? Ref::steal(call_method(ndle, "_convert_to_full", {})) : Ref();
        Ref namearr = Ref::steal(name_array(names ? names.get() : Py_None, shape));
        Ref qearr = done && namearr ? Ref::steal(get_attr(ndqe, "_qearr")) : Ref();
        Ref learr = qearr ? Ref::steal(get_attr(ndle, "_learr")) : Ref();
        Ref qkeep, lkeep, nkeep;
        PyObject **qes = nullptr, **les = nullptr, **nms = nullptr;
        if (!learr || !broadcast_items(qearr, shape, qkeep, qes) ||
            !broadcast_items(learr, shape, lkeep, les) ||
            !broadcast_items(namearr, shape, nkeep, nms))
            return nullptr;
        // The name carries the _Model prefix because Python rewrites a method called __addConstr
        // in the class Model to this form, and an attribute lookup by string has to use the
        // rewritten name.
        Ref add = Ref::steal(get_attr(self, "_Model__addConstr"));
        Ref inf = add ? Ref::steal(hvx_infinity()) : Ref();
        Ref lower = inf ? Ref::steal(PyNumber_Negative(inf)) : Ref();
        Ref zero = lower ? Ref::steal(PyFloat_FromDouble(0.0)) : Ref();
        if (!zero)
            return nullptr;
        // Each element is the sum of its quadratic and linear part, taken from the broadcast
        // copies at the same position. The sum is a new object held for the length of this one
        // call. An exception ends the loop.
        if (!fill_objects(as_array(out.get()), [&](npy_intp i) -> PyObject * {
                Ref expr =
                    Ref::steal(PyNumber_Add(qes[i] ? qes[i] : Py_None, les[i] ? les[i] : Py_None));
                if (!expr)
                    return nullptr;
                PyObject *args[] = {expr.get(), sense, lower.get(), zero.get(),
                                    nms[i] ? nms[i] : Py_None};
                return PyObject_Vectorcall(add, args, 5, nullptr);
            }))
            return nullptr;
        return wrap_array("MQConstr", out);
    }

    Ref xqy = Ref::steal(extracted_triple(ndqe, "_extract_xQy"));
    if (!xqy)
        return nullptr;
    Ref ndle = Ref::steal(get_attr(ndqe, "_ndle"));
    Ref lshape = ndle ? Ref::steal(get_attr(ndle, "shape")) : Ref();
    if (!lshape)
        return nullptr;
    // The compact form describes one constraint, so its linear part may have only the shapes (),
    // (1,) or (1, 1). The test runs only while assertions are on.
    if (asserting()) {
        Ref allowed = Ref::steal(Py_BuildValue("((),(i),(ii))", 1, 1, 1));
        int in = allowed ? PySequence_Contains(allowed, lshape) : -1;
        if (in < 0 || !quad::check(in == 1))
            return nullptr;
    }
    // Both branches below fill the same three values for addMQConstr: the coefficients, their
    // variables and the constant, which changes sides afterwards.
    Ref c_arr, xc, constant;
    int lc = compact_form(ndle);
    if (lc < 0)
        return nullptr;
    if (lc) {
        Ref axb = Ref::steal(extracted_triple(ndle, "_extract_Axb"));
        if (!axb)
            return nullptr;
        PyObject *A = PyTuple_GET_ITEM(axb.get(), 0);
        xc = Ref::borrow(PyTuple_GET_ITEM(axb.get(), 1));
        // item() takes the single constant out of its array and raises ValueError if there were
        // more than one.
        constant =
            Ref::steal(PyObject_CallMethodNoArgs(PyTuple_GET_ITEM(axb.get(), 2), intern("item")));
        if (!constant)
            return nullptr;
        if (A == Py_None) {
            c_arr = Ref::borrow(Py_None);
        } else {
            // A is a sparse matrix of one row, and addMQConstr wants a one-dimensional c. The row
            // is made dense and reshaped, so it has one coefficient per variable of xc, including
            // the zeros.
            Ref dense = Ref::steal(PyObject_CallMethodNoArgs(A, intern("toarray")));
            Ref minus_one = Ref::steal(PyLong_FromLong(-1));
            c_arr = dense && minus_one
                        ? Ref::steal(call_method(dense, "reshape", {minus_one.get()}))
                        : Ref();
            if (!c_arr)
                return nullptr;
        }
    } else {
        Ref learr = Ref::steal(get_attr(ndle, "_learr"));
        Ref le = learr ? Ref::steal(PyObject_CallMethodNoArgs(learr, intern("item"))) : Ref();
        if (!le)
            return nullptr;
        if (!expr::is_linexpr(le.get())) {
            PyErr_SetString(PyExc_TypeError, "the linear part must hold LinExpr elements");
            return nullptr;
        }
        // The expression is normalised before its terms are read, so the order of these two steps
        // matters: read_linear copies what is there at the time of the call.
        Ref done = Ref::steal(call_method(le, "_normalize", {}));
        expr::LinearTerms terms;
        if (!done || expr::read_linear(le, terms) < 0)
            return nullptr;
        npy_intp nt = static_cast<npy_intp>(terms.size());
        c_arr = Ref::steal(PyArray_SimpleNew(1, &nt, NPY_DOUBLE));
        Ref varr = c_arr ? Ref::steal(PyArray_SimpleNew(1, &nt, NPY_OBJECT)) : Ref();
        if (!varr)
            return nullptr;
        std::copy(terms.coeffs.begin(), terms.coeffs.end(),
                  static_cast<double *>(PyArray_DATA(as_array(c_arr.get()))));
        PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(varr.get())));
        // A slot owns a reference, so each variable gets a new one. The macro also releases
        // whatever the slot held before. After the loop the array no longer depends on `terms`.
        for (npy_intp k = 0; k < nt; ++k)
            Py_XSETREF(slots[k], Py_NewRef(terms.vars[static_cast<size_t>(k)]));
        xc = Ref::steal(wrap_array("MVar", varr));
        constant = xc ? Ref::steal(PyFloat_FromDouble(terms.constant)) : Ref();
        if (!constant)
            return nullptr;
    }
    double b = 0.0;
    if (!to_double(constant, b))
        return nullptr;
    // The constant stands on the left side of a comparison with 0, so it is negated: a constant of
    // 3 gives the right-hand side -3.
    Ref rhs = Ref::steal(PyFloat_FromDouble(-b));
    if (!rhs)
        return nullptr;
    PyObject *x = PyTuple_GET_ITEM(xqy.get(), 0);
    PyObject *Q = PyTuple_GET_ITEM(xqy.get(), 1);
    PyObject *y = PyTuple_GET_ITEM(xqy.get(), 2);
    Ref qc;
    if (names)
        qc = Ref::steal(call_method(
            self, "addMQConstr",
            {Q, c_arr.get(), sense, rhs.get(), x, y, xc.get(), PyList_GET_ITEM(names.get(), 0)}));
    else
        qc = Ref::steal(
            call_method(self, "addMQConstr", {Q, c_arr.get(), sense, rhs.get(), x, y, xc.get()}));
    // The index [...] stores the one constraint whatever the number of dimensions, so the same
    // line serves the shapes (), (1,) and (1, 1).
    if (!qc || PyObject_SetItem(out, Py_Ellipsis, qc) < 0)
        return nullptr;
    return wrap_array("MQConstr", out);
}

PyObject *invalid(const char *message) { return raise_error(HVX_ERROR_INVALID_ARGUMENT, message); }

// The left side of an array of indicator constraints as an object array of
// LinExpr without chained blocks.
PyObject *indicator_lhs(PyObject *lhs)
{
    // force_full asks for an expression with one LinExpr per element, because the result is read
    // through _learr, the element array of the full form.
    if (is_mvar(lhs)) {
        Ref kw = Ref::steal(Py_BuildValue("{s:O}", "force_full", Py_True));
        Ref e = kw ? Ref::steal(call_class_method("MLinExpr", "_from_mvar", {lhs}, kw)) : Ref();
        return e ? get_attr(e, "_learr") : nullptr;
    }
    int lin = is_mlinexpr(lhs);
    if (lin < 0)
        return nullptr;
    if (lin) {
        // Flattening happens on lhs itself and comes first, so the conversion and the elements
        // read from it start from an expression without chained blocks. An operand already in full
        // form is used directly, without a copy.
        Ref done = Ref::steal(call_method(lhs, "_flatten", {}));
        int c = done ? compact_form(lhs) : -1;
        if (c < 0)
            return nullptr;
        Ref e = c ? Ref::steal(call_method(lhs, "_to_full", {})) : Ref::borrow(lhs);
        return e ? get_attr(e, "_learr") : nullptr;
    }
    PyObject *linexpr = reinterpret_cast<PyObject *>(expr::linexpr_type());
    if (is_var(lhs)) {
        Ref le = Ref::steal(PyObject_CallOneArg(linexpr, lhs));
        return le ? PyArray_FROMANY(le.get(), NPY_OBJECT, 0, 0, NPY_ARRAY_ENSUREARRAY) : nullptr;
    }
    if (expr::is_linexpr(lhs)) {
        // A new LinExpr is built from the operand and flattened in its place, so the caller's
        // expression is not the one _flatten is called on.
        Ref le = Ref::steal(PyObject_CallOneArg(linexpr, lhs));
        Ref done = le ? Ref::steal(call_method(le, "_flatten", {})) : Ref();
        return done ? object_array_of(le) : nullptr;
    }
    if (PyArray_Check(lhs)) {
        Ref shape = Ref::steal(get_attr(lhs, "shape"));
        // The numbers are added to an expression of zeros with the same shape, which turns each
        // one into a constant LinExpr. The caller can then treat all kinds of left side alike.
        Ref t =
            shape ? Ref::steal(call_class_method("MLinExpr", "_zeros_full", {shape.get()})) : Ref();
        Ref sum = t ? Ref::steal(PyNumber_InPlaceAdd(t, lhs)) : Ref();
        return sum ? get_attr(sum, "_learr") : nullptr;
    }
    if (is_number(lhs)) {
        Ref le = Ref::steal(PyObject_CallOneArg(linexpr, lhs));
        return le ? object_array_of(le) : nullptr;
    }
    return invalid("Invalid lhs argument for general constraint of indicator type");
}

// All operands are brought to object or number arrays and their shapes compared before the first
// constraint is made. After that each element is handled on its own, with its constant moved to
// the right side.
PyObject *Model_addNDGenConstrIndicator(PyObject *self, PyObject *binvar, PyObject *binval,
                                        PyObject *lhs, PyObject *sense, PyObject *rhs,
                                        PyObject *name)
{
    if (!numpy_ready())
        return nullptr;
    Ref bv;
    if (is_var(binvar))
        bv = Ref::steal(object_array_of(binvar));
    else if (is_mvar(binvar))
        bv = Ref::steal(get_attr(binvar, "_vararr"));
    else
        return invalid("'binvar' must be a Var or MVar");
    if (!bv)
        return nullptr;
    if (!PyArray_Check(binval) && !is_number(binval))
        return invalid("'binval' must be a scalar or ndarray");
    Ref larr = Ref::steal(indicator_lhs(lhs));
    if (!larr)
        return nullptr;
    Ref rarr;
    if (PyArray_Check(rhs))
        rarr = Ref::borrow(rhs);
    else if (is_number(rhs))
        rarr = Ref::steal(numpy_call("array", {rhs}));
    else
        return invalid("Invalid rhs argument for general constraint of indicator type");
    if (!rarr)
        return nullptr;
    Ref lshape = Ref::steal(get_attr(larr, "shape"));
    Ref rshape = lshape ? Ref::steal(get_attr(rarr, "shape")) : Ref();
    Ref bshape = rshape ? Ref::steal(get_attr(bv, "shape")) : Ref();
    // The result has the common shape of the left and right side. A left side of shape (3,) with a
    // right side of (2, 3) gives six constraints, where each left element is used twice.
    Ref shape = bshape ? Ref::steal(broadcast_shapes({lshape.get(), rshape.get()})) : Ref();
    if (!shape)
        return nullptr;
    // The values may be stretched over the binary variables but not the other way round. For a
    // binvar of shape (3,) a binval of shape (1,) fits, while one of shape (2, 3) is refused,
    // because the common shape would differ from that of binvar.
    if (PyArray_Check(binval)) {
        Ref vshape = Ref::steal(get_attr(binval, "shape"));
        Ref wide = vshape ? Ref::steal(broadcast_shapes({bshape.get(), vshape.get()})) : Ref();
        int same = wide ? PyObject_RichCompareBool(wide, bshape, Py_EQ) : -1;
        if (same < 0)
            return nullptr;
        if (!same) {
            PyErr_Format(PyExc_ValueError,
                         "broadcasting not allowed for binvar shape %S across binval shape %S",
                         bshape.get(), vshape.get());
            return nullptr;
        }
    }
    // In the same way the binary variables may be repeated over the left side but must not enlarge
    // it: a left side of (4, 3) takes a binvar of (3,), whereas a left side of (3,) refuses a
    // binvar of (4, 3).
    Ref wide = Ref::steal(broadcast_shapes({lshape.get(), bshape.get()}));
    int same = wide ? PyObject_RichCompareBool(wide, lshape, Py_EQ) : -1;
    if (same < 0)
        return nullptr;
    if (!same) {
        PyErr_Format(PyExc_ValueError,
                     "broadcasting not allowed for constraint shape %S across predicate shape %S",
                     lshape.get(), bshape.get());
        return nullptr;
    }
    Ref out = Ref::steal(empty_objects(shape));
    if (!out)
        return nullptr;
    npy_intp n = PyArray_SIZE(as_array(out.get()));
    // The shape checks above still apply to an empty array. Names are not generated for it and no
    // constraint is added.
    if (n == 0)
        return wrap_array("MGenConstr", out);
    Ref namearr;
    int t = truth(name);
    if (t < 0)
        return nullptr;
    if (t) {
        Ref s = Ref::steal(PyObject_Str(name));
        Ref list =
            s ? Ref::steal(call_method(self, "_nd_indexed_names", {s.get(), shape.get()})) : Ref();
        Ref arr = list ? Ref::steal(object_array_of(list)) : Ref();
        namearr = arr ? Ref::steal(call_method(arr, "reshape", {shape.get()})) : Ref();
    } else {
        Ref empty = Ref::steal(text(""));
        namearr = empty ? Ref::steal(object_array_of(empty)) : Ref();
    }
    // A scalar becomes a zero-dimensional array here, so numbers and arrays go through the same
    // broadcast below.
    Ref vals = namearr ? Ref::steal(numpy_call("array", {binval})) : Ref();
    Ref bkeep, lkeep, nkeep, vkeep, rkeep;
    PyObject **bvs = nullptr, **les = nullptr, **nms = nullptr;
    // All five operands are spread to the result shape in row-major order, so one index i reads
    // matching entries from each. The Refs hold the copies and lists for the whole loop, during
    // which Python code runs.
    if (!vals || !broadcast_items(bv, shape, bkeep, bvs) ||
        !broadcast_items(larr, shape, lkeep, les) || !broadcast_items(namearr, shape, nkeep, nms) ||
        !broadcast_values(vals, shape, vkeep) || !broadcast_values(rarr, shape, rkeep))
        return nullptr;
    Ref add = Ref::steal(get_attr(self, "_addSingleGenConstrIndicator"));
    if (!add)
        return nullptr;
    PyObject **slots = static_cast<PyObject **>(PyArray_DATA(as_array(out.get())));
    for (npy_intp i = 0; i < n; ++i) {
        PyObject *le = les[i] ? les[i] : Py_None;
        // The elements come from _learr, whose contents are not checked elsewhere in this
        // function. read_linear is therefore called only after the type has been confirmed.
        if (!expr::is_linexpr(le)) {
            PyErr_Format(PyExc_TypeError, "an indicator's left side must be a LinExpr, not %.200s",
                         Py_TYPE(le)->tp_name);
            return nullptr;
        }
        // The constant moves to the right side; the terms go on as lists.
        expr::LinearTerms terms;
        if (expr::read_linear(le, terms) < 0)
            return nullptr;
        Ref vars = Ref::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
        Ref coeffs = vars ? Ref::steal(PyList_New(static_cast<Py_ssize_t>(terms.size()))) : Ref();
        if (!coeffs)
            return nullptr;
        // Both list macros take over the reference they are given, so the variable needs a new one
        // and the fresh float is handed over. Creating the float first means that a failure leaves
        // both lists with the same number of filled items.
        for (size_t k = 0; k < terms.size(); ++k) {
            PyObject *cf = PyFloat_FromDouble(terms.coeffs[k]);
            if (!cf)
                return nullptr;
            PyList_SET_ITEM(vars.get(), static_cast<Py_ssize_t>(k), Py_NewRef(terms.vars[k]));
            PyList_SET_ITEM(coeffs.get(), static_cast<Py_ssize_t>(k), cf);
        }
        Ref constant = Ref::steal(PyFloat_FromDouble(terms.constant));
        // For the left side x + 2 and the right side 5 the constraint gets x on the left and 3 on
        // the right. The subtraction runs on Python objects, since the right side comes from
        // tolist as a Python scalar.
        Ref side = constant
                       ? Ref::steal(PyNumber_Subtract(PyList_GET_ITEM(rkeep.get(), i), constant))
                       : Ref();
        if (!side)
            return nullptr;
        PyObject *args[] = {bvs[i] ? bvs[i] : Py_None,
                            PyList_GET_ITEM(vkeep.get(), i),
                            vars.get(),
                            coeffs.get(),
                            sense,
                            side.get(),
                            nms[i] ? nms[i] : Py_None};
        // The seven values are passed by position and must keep this order. An exception here ends
        // the call at once and drops the result array.
        PyObject *g = PyObject_Vectorcall(add, args, 7, nullptr);
        if (!g)
            return nullptr;
        // The slot takes over the new reference, and the value that numpy.empty put there is
        // released.
        Py_XSETREF(slots[i], g);
    }
    return wrap_array("MGenConstr", out);
}

}   // namespace

void model_matrix_members(ClassBuilder &b)
{
    // The names in each list follow the parameter order of the C++ function, with self first, and
    // the text after the equals sign is the default. Changing a parameter therefore means changing
    // both places. The default of '' for names leads to no names in addMConstr and an empty name
    // in addMQConstr.
    b.method({"addMVar",
              Forward<Model_addMVar>,
              {"self", "shape", "lb=None", "ub=None", "obj=None", "vtype=None", "name=None"},
              kAddMVarDoc});
    b.method({"_createX", Forward<Model_createX>, {"self", "x"}});
    b.method({"addMConstr",
              Forward<Model_addMConstr>,
              {"self", "A", "x", "sense", "b", "name=''"},
              kAddMConstrDoc});
    b.method({"addMQConstr",
              Forward<Model_addMQConstr>,
              {"self", "Q", "c", "sense", "rhs", "xQ_L=None", "xQ_R=None", "xc=None", "name=''"},
              kAddMQConstrDoc});
    b.method({"getA", Forward<Model_getA>, {"self"}, kGetADoc});
    b.method({"getQ", Forward<Model_getQ>, {"self"}});
    b.method({"_v811_setMObjective", Forward<Model_v811_setMObjective>, {"self", "Q", "c"}});
    b.method({"setMObjective",
              Forward<Model_setMObjective>,
              {"self", "Q", "c", "constant", "xQ_L=None", "xQ_R=None", "xc=None", "sense=None"},
              kSetMObjectiveDoc});
    // These three take whole array comparisons, already split into an expression and a sense. They
    // carry a leading underscore and have no documentation text, unlike the public methods
    // registered above.
    b.method({"_addNDConstr", Forward<Model_addNDConstr>, {"self", "ndle", "sense", "name"}});
    b.method({"_addNDQConstr", Forward<Model_addNDQConstr>, {"self", "ndqe", "sense", "name"}});
    b.method({"_addNDGenConstrIndicator",
              Forward<Model_addNDGenConstrIndicator>,
              {"self", "binvar", "binval", "lhs", "sense", "rhs", "name"}});
}

}   // namespace halvexpy
