// bulk_attrs.cpp: one solver attribute of every element of a matrix object
// in one library call, as a NumPy array shaped like the object, and the
// attribute syntax (x.X, x.UB = 1.0, dir(x)) of the four matrix classes.
//
// The attribute engine (objects/attr_engine.h) names and types the attribute
// and makes the library call; this file checks the object, turns the
// caller's value into one value per element and the engine's values into an
// array.  Numbers travel as native arrays in both directions, so a bulk read
// or write costs one pass over the elements' indices plus the library call.
//
// Checks, in this order: a freed model, the name, the object kind, (for
// writes) the settable flag and the value, then the elements' indices.  An
// element that is not a column or row of the model (awaiting an update,
// removed) is refused before the library sees a negative index.
#include "matrix/matrix.h"

#include "objects/attr_engine.h"
#include "binding/handles.h"
#include "binding/iterable.h"
#include "binding/number.h"

#include <string>

namespace halvexpy::matrix {

namespace {

// The start of the wrong-kind messages; the class names itself in setAttr
// only where the table of the classes says so.
const char *wrong_kind_get(const MatrixKind &kind)
{
    switch (kind.element) {
    case HandleKind::kVar: return "'halvexpy.Var' object has no attribute '";
    case HandleKind::kConstr: return "'halvexpy.Constr' object has no attribute '";
    case HandleKind::kQConstr: return "'halvexpy.MQConstr' object has no attribute '";
    default: return "'halvexpy.GenConstr' object has no attribute '";
    }
}

const char *wrong_kind_set(const MatrixKind &kind)
{
    if (kind.element == HandleKind::kGenConstr)
        return "'halvexpy.MGenConstr' object has no attribute '";
    return wrong_kind_get(kind);
}

PyObject *wrong_kind(const char *head, PyObject *attrname)
{
    PyErr_Format(PyExc_AttributeError, "%s%S'", head, attrname);
    return nullptr;
}

// numpy.empty(0, float64).reshape(shape): the answer of an object without a
// model (NumPy's ValueError when the object has elements).
PyObject *empty_answer(PyArrayObject *arr)
{
    npy_intp zero[1] = {0};
    Ref empty = Ref::steal(PyArray_SimpleNew(1, zero, NPY_FLOAT64));
    if (!empty)
        return nullptr;
    PyArray_Dims shape{PyArray_DIMS(arr), PyArray_NDIM(arr)};
    return PyArray_Newshape(as_array(empty.get()), &shape, NPY_CORDER);
}

// What every bulk access starts from.
struct Bulk {
    Ref arr;   // the held array
    Ref cmodel;   // its capsule
    AttrInfo info;
    std::vector<int> ind;   // row-major raw indices

    PyArrayObject *array() const { return as_array(arr.get()); }

    // 1: proceed; 0: the object has no model; -1: error.
    int open(PyObject *self, const MatrixKind &kind)
    {
        arr = held_array(self, kind);
        if (!arr || !live_cmodel(self, cmodel))
            return -1;
        return cmodel.get() == Py_None ? 0 : 1;
    }

    bool describe(PyObject *self, PyObject *attrname, const char *wrong_kind_head,
                  const MatrixKind &kind)
    {
        if (!attr_info(self, attrname, info))
            return false;
        if (info.objkind != static_cast<int>(kind.element)) {
            wrong_kind(wrong_kind_head, attrname);
            return false;
        }
        return true;
    }

    bool place(const MatrixKind &kind)
    {
        return raw_indices(array(), kind.element, ind) && refuse_unplaced(array(), kind, ind) == 0;
    }
};

// ---------------------------------------------------------------- reading

PyObject *read_values(PyObject *self, PyObject *attrname, Bulk &b)
{
    PyArrayObject *arr = b.array();
    const int nd = PyArray_NDIM(arr);
    npy_intp *dims = PyArray_DIMS(arr);
    switch (b.info.datatype) {
    case kAttrInt:
    case kAttrDouble: {
        Ref out = Ref::steal(
            PyArray_SimpleNew(nd, dims, b.info.datatype == kAttrInt ? NPY_INT32 : NPY_FLOAT64));
        if (!out || attr_read_native(self, attrname, b.info.datatype, b.ind,
                                     PyArray_DATA(as_array(out.get()))) < 0)
            return nullptr;
        return out.release();
    }
    case kAttrChar: {
        std::vector<char> chars(b.ind.size());
        if (attr_read_native(self, attrname, kAttrChar, b.ind, chars.data()) < 0)
            return nullptr;
        // "U1": one UCS4 code unit per element.
        Ref out = Ref::steal(
            PyArray_New(&PyArray_Type, nd, dims, NPY_UNICODE, nullptr, nullptr, 4, 0, nullptr));
        if (!out)
            return nullptr;
        auto *codes = static_cast<npy_ucs4 *>(PyArray_DATA(as_array(out.get())));
        for (size_t i = 0; i < chars.size(); ++i)
            codes[i] = static_cast<unsigned char>(chars[i]);
        return out.release();
    }
    case kAttrString: {
        Ref list = Ref::steal(attr_get_list(self, attrname, kAttrString, b.ind));
        if (!list)
            return nullptr;
        Ref out = Ref::steal(PyArray_SimpleNew(nd, dims, NPY_OBJECT));
        if (!out)
            return nullptr;
        fill_from_list(as_array(out.get()), list.get());
        return out.release();
    }
    default: return attr_unknown_error(self, attrname);
    }
}

// ---------------------------------------------------------------- writing

// The caller's value as one value per element.  Exactly one of the forms is
// filled: `one` (the same value for every element), `numbers` (a float64
// array in row-major order) or `items` (a sequence of the values).
struct Values {
    Ref one;
    Ref numbers;
    Ref items;
};

PyObject *shape_mismatch()
{
    PyErr_SetString(PyExc_AttributeError, "Shape mismatch");
    return nullptr;
}

bool same_shape(PyArrayObject *a, PyArrayObject *b)
{
    return PyArray_NDIM(a) == PyArray_NDIM(b) &&
           PyArray_CompareLists(PyArray_DIMS(a), PyArray_DIMS(b), PyArray_NDIM(a));
}

bool is_numeric(PyArrayObject *a)
{
    const int t = PyArray_TYPE(a);
    return PyTypeNum_ISBOOL(t) || PyTypeNum_ISINTEGER(t) || PyTypeNum_ISFLOAT(t);
}

bool values_of(PyObject *value, PyArrayObject *arr, int datatype, Values &out)
{
    if (PyUnicode_Check(value)) {
        out.one = Ref::borrow(value);
        return true;
    }
    if (PyArray_Check(value)) {
        PyArrayObject *v = as_array(value);
        if (PyArray_SIZE(v) == 1) {
            Ref item = Ref::steal(PyObject_CallMethodNoArgs(value, intern("item")));
            if (!item)
                return false;
            out.one = Ref::steal(PyNumber_Float(item.get()));
            return static_cast<bool>(out.one);
        }
        if (!same_shape(v, arr)) {
            shape_mismatch();
            return false;
        }
        if (datatype == kAttrDouble && is_numeric(v)) {
            out.numbers =
                Ref::steal(PyArray_FromAny(value, PyArray_DescrFromType(NPY_FLOAT64), 0, 0,
                                           NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_FORCECAST, nullptr));
            return static_cast<bool>(out.numbers);
        }
        // Row-major elements, each converted as the engine converts it.
        Ref flat = Ref::steal(PyArray_Ravel(v, NPY_CORDER));
        out.items = Ref::steal(flat ? PyArray_ToList(as_array(flat.get())) : nullptr);
        return static_cast<bool>(out.items);
    }
    double number = 0.0;
    if (number_value(value, number)) {
        out.one = Ref::steal(PyFloat_FromDouble(number));
        return static_cast<bool>(out.one);
    }
    int iterable = is_iterable(value);
    if (iterable < 0)
        return false;
    if (!iterable) {
        PyErr_SetString(PyExc_AttributeError, "Use scalar or ndarray to set attribute");
        return false;
    }
    Ref list = Ref::steal(PySequence_List(value));
    if (!list)
        return false;
    const Py_ssize_t n = PyList_GET_SIZE(list.get());
    if (n == 1) {
        out.one = Ref::borrow(PyList_GET_ITEM(list.get(), 0));
        return true;
    }
    if (PyArray_NDIM(arr) != 1 || PyArray_DIM(arr, 0) != n) {
        shape_mismatch();
        return false;
    }
    out.items = std::move(list);
    return true;
}

int write_values(PyObject *self, PyObject *attrname, Bulk &b, const Values &v)
{
    const size_t n = b.ind.size();
    if (v.numbers)
        return attr_write_native(self, attrname, kAttrDouble, b.ind,
                                 PyArray_DATA(as_array(v.numbers.get())));
    if (v.one && b.info.datatype == kAttrDouble) {
        // One value for every element: converted once.
        double x = PyFloat_AsDouble(v.one.get());
        if (x == -1.0 && PyErr_Occurred())
            return -1;
        std::vector<double> all(n, x);
        return attr_write_native(self, attrname, kAttrDouble, b.ind, all.data());
    }
    if (v.one) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
        if (!list)
            return -1;
        for (size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(v.one.get()));
        return attr_set_list(self, attrname, b.info.datatype, b.ind, list.get());
    }
    return attr_set_list(self, attrname, b.info.datatype, b.ind, v.items.get());
}

int add_all(PyObject *set, PyObject *iterable)
{
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    if (!it)
        return -1;
    while (Ref item = Ref::steal(PyIter_Next(it.get())))
        if (PySet_Add(set, item.get()) < 0)
            return -1;
    return PyErr_Occurred() ? -1 : 0;
}

std::string doc_for(const MatrixKind &kind, bool write)
{
    const char *what = "variable";
    const char *var = "x";
    switch (kind.element) {
    case HandleKind::kConstr:
        what = "constraint";
        var = "c";
        break;
    case HandleKind::kQConstr:
        what = "quadratic constraint";
        var = "qc";
        break;
    case HandleKind::kGenConstr:
        what = "general constraint";
        var = "gc";
        break;
    default: break;
    }
    std::string s;
    if (!write) {
        s = std::string("ROUTINE:\n  getAttr(attrname)\n\nPURPOSE:\n  Request the values of a ") +
            what +
            " attribute.\n\nARGUMENTS:\n  attrname (string): The name of the attribute.\n\n"
            "RETURN VALUE:\n  NumPy ndarray of values.\n\nEXAMPLE:\n  values = " +
            var + ".getAttr(\"" + (kind.element == HandleKind::kVar ? "X" : "ConstrName") +
            "\")\n\nNOTES:\n  See help(HVX.attr) for the list of attributes.";
    } else {
        s = std::string(
                "ROUTINE:\n  setAttr(attrname, value)\n\nPURPOSE:\n  Change the values of a ") +
            what +
            " attribute.\n\nARGUMENTS:\n  attrname (string): The name of the attribute.\n"
            "  value (scalar, str or ndarray): One value for every element, or an\n"
            "    array of values of the object's shape.\n\nRETURN VALUE:\n  None.\n\n"
            "EXAMPLE:\n  " +
            var + ".setAttr(\"" + (kind.element == HandleKind::kVar ? "UB" : "ConstrName") +
            "\", " + (kind.element == HandleKind::kVar ? "1.0" : "\"c\"") +
            ")\n\nNOTES:\n  Attribute changes are applied lazily: they become visible after the\n"
            "  next Model.update() or Model.optimize().\n"
            "  See help(HVX.attr) for the list of attributes.";
    }
    return s;
}

}   // namespace

// ---------------------------------------------------------------- members

PyObject *bulk_getattr(PyObject *self, PyObject *attrname, const MatrixKind &kind)
{
    Bulk b;
    int r = b.open(self, kind);
    if (r < 0)
        return nullptr;
    if (r == 0)
        return empty_answer(b.array());
    if (!b.describe(self, attrname, wrong_kind_get(kind), kind) || !b.place(kind))
        return nullptr;
    return read_values(self, attrname, b);
}

PyObject *bulk_setattr(PyObject *self, PyObject *attrname, PyObject *value, const MatrixKind &kind)
{
    Bulk b;
    int r = b.open(self, kind);
    if (r < 0)
        return nullptr;
    if (r == 0)
        return none();
    if (!b.describe(self, attrname, wrong_kind_set(kind), kind))
        return nullptr;
    if (!b.info.settable) {
        PyErr_Format(PyExc_AttributeError, "Attribute '%S' cannot be set", attrname);
        return nullptr;
    }
    Values v;
    if (!values_of(value, b.array(), b.info.datatype, v) || !b.place(kind))
        return nullptr;
    return write_values(self, attrname, b, v) < 0 ? nullptr : none();
}

PyObject *bulk_prefetch(PyObject *self, PyObject *attrname, const MatrixKind &kind)
{
    Bulk b;
    int r = b.open(self, kind);
    if (r <= 0)
        return r < 0 ? nullptr : none();
    return attr_prefetch(self, attrname) < 0 ? nullptr : none();
}

PyObject *bulk_dir(PyObject *self, const MatrixKind &kind)
{
    Ref cmodel = Ref::steal(held_cmodel(self));
    if (!cmodel)
        return nullptr;
    Ref names = Ref::steal(PyObject_Dir(reinterpret_cast<PyObject *>(Py_TYPE(self))));
    if (!names)
        return nullptr;
    Ref all = Ref::steal(PySet_New(names.get()));
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!all || !dict || add_all(all.get(), dict.get()) < 0)
        return nullptr;
    // A freed model is not asked; an empty object asks the library with no
    // model.
    if (!ptr_freed(cmodel.get())) {
        Ref attrs = Ref::steal(attr_names(cmodel.get(), static_cast<int>(kind.element)));
        if (!attrs || add_all(all.get(), attrs.get()) < 0)
            return nullptr;
    }
    Ref sorted = Ref::steal(PySequence_List(all.get()));
    if (!sorted || PyList_Sort(sorted.get()) < 0)
        return nullptr;
    return sorted.release();
}

PyObject *bulk_getattr_hook(PyObject *self, PyObject *name)
{
    // Protocol names (__array_struct__, __array_interface__, ...) are never
    // solver attributes: an object without elements would otherwise answer
    // them with an empty array, which NumPy and SciPy take for a malformed
    // array protocol.
    if (PyUnicode_Check(name)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
        if (n > 4 && PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_' &&
            PyUnicode_READ_CHAR(name, n - 1) == '_' && PyUnicode_READ_CHAR(name, n - 2) == '_') {
            PyErr_Format(PyExc_AttributeError, "'halvexpy.%.100s' object has no attribute '%U'",
                         Py_TYPE(self)->tp_name, name);
            return nullptr;
        }
    }
    return PyObject_CallMethodOneArg(self, intern("getAttr"), name);
}

PyObject *bulk_setattr_hook(PyObject *self, PyObject *name, PyObject *value)
{
    if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 &&
        PyUnicode_READ_CHAR(name, 0) == '_')
        return PyObject_GenericSetAttr(self, name, value) < 0 ? nullptr : none();
    Ref r = Ref::steal(PyObject_CallMethodObjArgs(self, intern("setAttr"), name, value, nullptr));
    return r ? none() : nullptr;
}

const char *getattr_doc(const MatrixKind &kind)
{
    static std::string docs[6];
    std::string &d = docs[static_cast<int>(kind.element)];
    if (d.empty())
        d = doc_for(kind, false);
    return d.c_str();
}

const char *setattr_doc(const MatrixKind &kind)
{
    static std::string docs[6];
    std::string &d = docs[static_cast<int>(kind.element)];
    if (d.empty())
        d = doc_for(kind, true);
    return d.c_str();
}

}   // namespace halvexpy::matrix
