// constr_array.cpp: the constraint arrays `MConstr`, `MQConstr` and
// `MGenConstr` (units mconstr, mqconstr, mgenconstr).
//
// The three classes wrap an object array of constraint handles as they were
// given it (a view stays a view), answer shape queries, hand out elements and
// sub-arrays, list their handles and print their class name and shape with
// marks for elements awaiting an update or removed.  They have no operators
// and no reshaping.  The bodies are shared; each member is bound per class as
// Forward<body, &kind>.
#include "matrix/matrix.h"

#include "binding/forward.h"
#include "binding/handles.h"
#include "objects/handle_common.h"

namespace halvexpy {

extern int g_assertions;   // the interpreter's __debug__, read at load

namespace matrix {

namespace {

PyObject *g_classes[3] = {};   // strong, process lifetime: MConstr, MQConstr, MGenConstr

// Descriptors are told apart by address, so `kind` must point at one of the global kinds and not
// at a copy. Whatever is not the first or second falls to slot 2, which means a kind outside this
// family would silently get the third class.
int slot(const MatrixKind *kind)
{
    return kind == &kMConstrKind ? 0 : kind == &kMQConstrKind ? 1 : 2;
}

// The count method and the library attribute it reads (none for MGenConstr).
const char *count_attr(const MatrixKind *kind)
{
    return kind == &kMConstrKind ? "NumConstrs" : kind == &kMQConstrKind ? "NumQConstrs" : nullptr;
}

// A new array object of the family's own class around `arr` (borrowed, not
// copied).
PyObject *wrap(PyArrayObject *arr, const MatrixKind *kind)
{
    return new_matrix_object(g_classes[slot(kind)], *kind, arr);
}

// ---------------------------------------------------------------- members

PyObject *CA_init(PyObject *self, PyObject *arr, const MatrixKind *kind)
{
    // PyArray_Check below reads NumPy's API table, so the import has to have succeeded first. The
    // other members get this from held_array, which cannot serve here because the instance holds
    // no array yet.
    if (!numpy_ready())
        return nullptr;
    Ref cmodel;
    if (PyArray_Check(arr)) {
        // Handles of two models would have the bulk attributes read and
        // written in the first model: refused as fromlist refuses them.
        if (PyArray_TYPE(as_array(arr)) == NPY_OBJECT &&
            !check_one_model(as_array(arr), *kind, kind->name))
            return nullptr;
        // An empty array yields None here, which is stored like any model and later makes CA_count
        // return None.
        cmodel = Ref::steal(first_cmodel(as_array(arr)));
    } else {
        // Anything but an ndarray fails with a bare AssertionError while the interpreter runs with
        // assertions. With them off, the object only has to offer `size` and `flat`.
        if (g_assertions) {
            PyErr_SetNone(PyExc_AssertionError);
            return nullptr;
        }
        // Unchecked, as the interpreter runs without assertions.
        Ref size = Ref::steal(PyObject_GetAttr(arr, intern("size")));
        if (!size)
            return nullptr;
        Ref zero = Ref::steal(PyLong_FromLong(0));
        // The comparison goes through Python objects, so `size` may be of any type that compares
        // with an int. The value -1 stands for both a failed allocation of the zero and a failed
        // comparison, and an exception is set in either case.
        int any = zero ? PyObject_RichCompareBool(size.get(), zero.get(), Py_GT) : -1;
        if (any < 0)
            return nullptr;
        if (any) {
            // Each step runs only if the one before it succeeded, so a failure anywhere ends as a
            // null `first` with its exception still set.
            Ref flat = Ref::steal(PyObject_GetAttr(arr, intern("flat")));
            Ref it = Ref::steal(flat ? PyObject_GetIter(flat.get()) : nullptr);
            Ref first = Ref::steal(it ? PyIter_Next(it.get()) : nullptr);
            if (!first) {
                // PyIter_Next returns null without an exception when the iterator is exhausted.
                // Returning null to Python with nothing set would be an error of its own, so
                // StopIteration is raised, as next() would do.
                if (!PyErr_Occurred())
                    PyErr_SetNone(PyExc_StopIteration);
                return nullptr;
            }
            cmodel = Ref::steal(PyObject_GetAttr(first.get(), intern("_cmodel")));
        } else {
            cmodel = Ref::borrow(Py_None);
        }
    }
    if (!cmodel)
        return nullptr;
    // Through the class's own __setattr__, as any assignment.
    if (PyObject_SetAttr(self, intern("_cmodel"), cmodel.get()) < 0 ||
        PyObject_SetAttr(self, intern(kind->array_attr), arr) < 0)
        return nullptr;
    return none();
}

PyObject *CA_dir(PyObject *self, const MatrixKind *kind) { return bulk_dir(self, *kind); }

// The library's count of the model's constraints of the kind; None without a
// model.  The library's return code is not examined: a count it does not
// write reads 0.
PyObject *CA_count(PyObject *self, const MatrixKind *kind)
{
    // live_cmodel refuses a freed model with an exception, so no library call below runs on a
    // disposed one. CA_repr therefore tests ptr_freed before it calls this function.
    Ref cmodel;
    if (!live_cmodel(self, cmodel))
        return nullptr;
    if (cmodel.get() == Py_None)
        return none();
    HVXmodel *model = nullptr;
    if (!unwrap(cmodel.get(), model))
        return nullptr;
    int count = 0;
    // count_attr gives nullptr for MGenConstr, so this body may be bound only for the other two
    // kinds. The member list of MGenConstr leaves the count method out.
    HVXgetintattr(model, count_attr(kind), &count);
    return PyLong_FromLong(count);
}

PyObject *CA_repr(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    if (!arr)
        return nullptr;
    Ref shape = Ref::steal(shape_tuple(as_array(arr.get())));
    Ref cmodel = Ref::steal(held_cmodel(self));
    if (!shape || !cmodel)
        return nullptr;
    // The two marks are independent and one array can show both: raw indices 0, -1 and -2 set
    // `awaiting` through the -1 and `removed` through the -2.
    bool awaiting = false, removed = false;
    if (cmodel.get() != Py_None) {
        // A freed model is not asked for its count; its detached elements
        // all read -1 and show as awaiting anyway.
        long count = -1;
        // For MGenConstr and for a freed model `count` stays -1, which switches off the comparison
        // with the count further down. The marks then rest on the raw indices alone.
        if (count_attr(kind) && !ptr_freed(cmodel.get())) {
            Ref c = Ref::steal(CA_count(self, kind));
            if (!c)
                return nullptr;
            // CA_count returns None only without a model, and that case was excluded above, so the
            // result is an int here.
            count = PyLong_AsLong(c.get());
        }
        std::vector<int> ind;
        if (!raw_indices(as_array(arr.get()), kind->element, ind))
            return nullptr;
        for (int i : ind) {
            awaiting |= i == kIndexPending;
            // The test is "at or below" because a queued removal is stored as -3 or less, and such
            // an element is to show as removed as well.
            removed |= i <= kIndexRemoved;
        }
        // An index at or past the library's count belongs to a constraint the library does not
        // count yet. With a count of 2, the indices 0, 1 and 2 mark the array as awaiting because
        // of the 2. Negative indices can never match, as the count is at least 0 here.
        if (!awaiting && count >= 0)
            for (int i : ind)
                awaiting |= i >= count;
    }
    // The shape is printed with its repr, so a vector of three constraints reads `<MConstr (3,)>`,
    // and with both marks `<MConstr (3,) *awaiting model update* (some removed)>`. Each mark
    // brings its own leading blank.
    return PyUnicode_FromFormat("<%s %R%s%s>", kind->name, shape.get(),
                                awaiting ? " *awaiting model update*" : "",
                                removed ? " (some removed)" : "");
}

PyObject *CA_getitem(PyObject *self, PyObject *obj, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    if (!arr)
        return nullptr;
    // NumPy interprets the index, so slices, masks, index arrays and their errors behave as on a
    // plain object array. A basic slice returns a view, and the new matrix object then shares its
    // memory with this one.
    Ref sel = Ref::steal(PyObject_GetItem(arr.get(), obj));
    if (!sel)
        return nullptr;
    // A full index such as `mc[0]` on a vector makes NumPy return the bare handle. It is put back
    // into an array so that indexing still gives a matrix object, of shape (); item() takes the
    // handle out again.
    if (is_handle(sel.get(), kind->element)) {
        // One element: a zero-dimensional array around it.
        sel = Ref::steal(PyArray_FromAny(sel.get(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
        if (!sel)
            return nullptr;
    }
    // Reached when the selected element is neither a handle of this kind nor an array, for
    // instance None in an object array. The class constructor then decides, by its rules for
    // arguments that are not arrays.
    if (!PyArray_Check(sel.get()))
        return PyObject_CallOneArg(g_classes[slot(kind)], sel.get());
    // Wrapping skips the constructor, so the check for a single model is not repeated. The model
    // is read anew from the first selected element, and an empty selection holds None.
    return wrap(as_array(sel.get()), kind);
}

PyObject *CA_item(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    // NumPy's item() raises ValueError unless the array holds exactly one element, whatever its
    // number of dimensions.
    return arr ? PyObject_CallMethodNoArgs(arr.get(), intern("item")) : nullptr;
}

PyObject *CA_idxarr(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    return arr ? index_array(as_array(arr.get()), kind->element) : nullptr;
}

PyObject *CA_tolist(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    // The nesting follows the shape: a 2 by 3 array gives two lists of three handles. A
    // zero-dimensional array gives the handle itself and no list.
    return arr ? PyObject_CallMethodNoArgs(arr.get(), intern("tolist")) : nullptr;
}

PyObject *CA_fromlist(PyObject *cls, PyObject *list, const MatrixKind *kind)
{
    // Needed before the descriptor lookup below, which already goes through NumPy's API table.
    if (!numpy_ready())
        return nullptr;
    // PyArray_FromAny takes over the reference to the descriptor, so it is not released here. The
    // two zeros leave the number of dimensions open. An argument that is already a plain object
    // array comes back uncopied, and the result then wraps the caller's own array.
    Ref arr = Ref::steal(PyArray_FromAny(list, PyArray_DescrFromType(NPY_OBJECT), 0, 0,
                                         NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!arr)
        return nullptr;
    // The element check runs first, so a list with both a foreign object and handles of two models
    // is refused for the foreign object. It also means that the model check meets only handles of
    // this kind.
    if (!check_fromlist(as_array(arr.get()), *kind,
                        [&](PyObject *item) { return is_handle(item, kind->element); }) ||
        !check_one_model(as_array(arr.get()), *kind))
        return nullptr;
    // Calling `cls` instead of the stored class lets a subclass get an instance of itself. The
    // constructor repeats the model check, as it does for every object array.
    return PyObject_CallOneArg(cls, arr.get());
}

PyObject *CA_getAttr(PyObject *self, PyObject *attrname, const MatrixKind *kind)
{
    return bulk_getattr(self, attrname, *kind);
}

PyObject *CA_setAttr(PyObject *self, PyObject *attrname, PyObject *value, const MatrixKind *kind)
{
    return bulk_setattr(self, attrname, value, *kind);
}

PyObject *CA_prefetchAttr(PyObject *self, PyObject *attrname, const MatrixKind *kind)
{
    return bulk_prefetch(self, attrname, *kind);
}

PyObject *CA_shape(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    return arr ? shape_tuple(as_array(arr.get())) : nullptr;
}

PyObject *CA_size(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    // The size is the product of the extents: 6 for shape (2, 3), 0 as soon as one extent is 0,
    // and 1 for the shape () of a single element.
    return arr ? PyLong_FromSsize_t(PyArray_SIZE(as_array(arr.get()))) : nullptr;
}

PyObject *CA_ndim(PyObject *self, const MatrixKind *kind)
{
    Ref arr = held_array(self, *kind);
    return arr ? PyLong_FromLong(PyArray_NDIM(as_array(arr.get()))) : nullptr;
}

PyObject *CA_typename(PyObject *, const MatrixKind *kind)
{
    // Reads nothing from the instance, so it also works on one made without __init__, where the
    // members that need the array raise AttributeError.
    return PyUnicode_FromString(kind->name);
}

PyObject *CA_typeenum(PyObject *, const MatrixKind *kind)
{
    return PyLong_FromLong(static_cast<int>(kind->element));
}

// ---------------------------------------------------------------- help texts

struct Texts {
    // The tables below fill this struct by position, so a field added or moved here must be added
    // or moved in all three of them. The texts of getAttr and setAttr are not kept here, as they
    // come from getattr_doc and setattr_doc.
    const char *cls;
    const char *shape, *size, *ndim;
    const char *tolist, *fromlist;
};

const Texts kMConstrTexts{
    "Matrix constraint handle, acting as an array of Constr objects.\n"
    "Usually you don't create such objects directly, but receive them as a\n"
    "result of Model.addConstr(MLinExpr).",
    "The shape of the matrix constraint, as a tuple of ints",
    "The number of Constr objects encapsulated by this matrix\nconstraint",
    "The number of dimensions of this matrix constraint",
    "ROUTINE:\n  tolist()\n\n"
    "PURPOSE:\n  Convert this matrix constraint into a list of individual Constr objects.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  List of Constr objects.\n\n"
    "EXAMPLE:\n  mc = model.addConstr(A @ x <= b)\n  constrlist = mc.tolist()",
    "ROUTINE:\n  fromlist(constrlist)\n\n"
    "PURPOSE:\n  Convert a list of constraints into an MConstr object.  The shape is\n"
    "  inferred from the nesting: a list of Constr objects gives a 1-D\n"
    "  MConstr, a list of lists of Constr objects a 2-D one, and so on.\n\n"
    "ARGUMENTS:\n  constrlist (list of Constr): The constraints that populate the\n"
    "    returned object.\n\n"
    "RETURN VALUE:\n  MConstr object corresponding to the input constraints.\n\n"
    "EXAMPLE:\n  constrs = model.getConstrs()\n  mc = MConstr.fromlist(constrs)  # 1-D MConstr",
};

const Texts kMQConstrTexts{
    "Matrix quadratic constraint handle, acting as an array of QConstr objects.\n"
    "Usually you don't create such objects directly, but receive them as a\n"
    "result of Model.addConstr(MQuadExpr ...).",
    "The shape of this matrix quadratic constraint, as a tuple of ints",
    "The number of QConstr objects encapsulated by this matrix quadratic\nconstraint",
    "The number of dimensions of this matrix quadratic constraint",
    "ROUTINE:\n  tolist()\n\n"
    "PURPOSE:\n  Convert this matrix quadratic constraint into a list of individual\n"
    "  QConstr objects.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  List of QConstr objects.\n\n"
    "EXAMPLE:\n  mqc = model.addConstr(x * y == 0)\n  qconstrlist = mqc.tolist()",
    "ROUTINE:\n  fromlist(qconstrlist)\n\n"
    "PURPOSE:\n  Convert a list of quadratic constraints into an MQConstr object.  The\n"
    "  shape is inferred from the nesting: a list of QConstr objects gives a\n"
    "  1-D MQConstr, a list of lists a 2-D one, and so on.\n\n"
    "ARGUMENTS:\n  qconstrlist (list of QConstr): The quadratic constraints that\n"
    "    populate the returned object.\n\n"
    "RETURN VALUE:\n  MQConstr object corresponding to the input constraints.\n\n"
    "EXAMPLE:\n  qconstrs = model.getQConstrs()\n"
    "  mqc = MQConstr.fromlist(qconstrs)  # 1-D MQConstr",
};

// The null class text is handed to ClassBuilder as it is; the other two tables supply a text
// there.
const Texts kMGenConstrTexts{
    nullptr,
    "The shape of the matrix general constraint, as a tuple of ints ",
    "The number of GenConstr objects encapsulated by this matrix general\nconstraint",
    "The number of dimensions of this matrix general constraint",
    "ROUTINE:\n  tolist()\n\n"
    "PURPOSE:\n  Convert this matrix general constraint into a list of individual\n"
    "  GenConstr objects.\n\n"
    "ARGUMENTS:\n  None.\n\n"
    "RETURN VALUE:\n  List of GenConstr objects.\n\n"
    "EXAMPLE:\n  mgc = model.addGenConstrIndicator(z, True, A @ x <= b)\n"
    "  genconstrlist = mgc.tolist()",
    "ROUTINE:\n  fromlist(genconstrlist)\n\n"
    "PURPOSE:\n  Convert a list of general constraints into an MGenConstr object.  The\n"
    "  shape is inferred from the nesting: a list of GenConstr objects gives a\n"
    "  1-D MGenConstr, a list of lists a 2-D one, and so on.\n\n"
    "ARGUMENTS:\n  genconstrlist (list of GenConstr): The general constraints that\n"
    "    populate the returned object.\n\n"
    "RETURN VALUE:\n  MGenConstr object corresponding to the input constraints.\n\n"
    "EXAMPLE:\n  gc0, gc1, gc2, gc3 = model.getGenConstrs()\n"
    "  mgc_1d = MGenConstr.fromlist([gc0, gc1, gc2, gc3])  # 1-D MGenConstr\n"
    "  mgc_2d = MGenConstr.fromlist([[gc0, gc1], [gc2, gc3]])  # 2-D MGenConstr",
};

// The members every class binds, by name; each class picks its order.
template <const MatrixKind *Kind> struct Members {
    // `param` is the argument's name as Python sees it, so changing it breaks callers that pass
    // the array by keyword. It differs between the classes, which is why it is not fixed here.
    static FunctionDef init(const char *param)
    {
        return {"__init__", Forward<CA_init, Kind>, {"self", param}};
    }
    static FunctionDef dir() { return {"__dir__", Forward<CA_dir, Kind>, {"self"}}; }
    static FunctionDef repr() { return {"__repr__", Forward<CA_repr, Kind>, {"self"}}; }
    static FunctionDef getitem()
    {
        return {"__getitem__", Forward<CA_getitem, Kind>, {"self", "obj"}};
    }
    static FunctionDef getattr_hook()
    {
        // The two attribute hooks take no kind, so one instantiation serves all three classes.
        return {"__getattr__", Forward<bulk_getattr_hook>, {"self", "name"}};
    }
    static FunctionDef setattr_hook()
    {
        return {"__setattr__", Forward<bulk_setattr_hook>, {"self", "name", "value"}};
    }
    static FunctionDef item(const char *doc = nullptr)
    {
        return {"item", Forward<CA_item, Kind>, {"self"}, doc};
    }
    static FunctionDef idxarr() { return {"_idxarr", Forward<CA_idxarr, Kind>, {"self"}}; }
    static FunctionDef count(const char *name) { return {name, Forward<CA_count, Kind>, {"self"}}; }
    static FunctionDef tolist(const Texts &t)
    {
        return {"tolist", Forward<CA_tolist, Kind>, {"self"}, t.tolist};
    }
    static FunctionDef fromlist(const char *param, const Texts &t)
    {
        return {"fromlist", Forward<CA_fromlist, Kind>, {"cls", param}, t.fromlist};
    }
    static FunctionDef get()
    {
        return {"getAttr", Forward<CA_getAttr, Kind>, {"self", "attrname"}, getattr_doc(*Kind)};
    }
    static FunctionDef set()
    {
        return {"setAttr",
                Forward<CA_setAttr, Kind>,
                {"self", "attrname", "value"},
                setattr_doc(*Kind)};
    }
    static FunctionDef prefetch()
    {
        return {"prefetchAttr", Forward<CA_prefetchAttr, Kind>, {"self", "attrname"}};
    }
    static FunctionDef shape(const Texts &t)
    {
        return {"shape", Forward<CA_shape, Kind>, {"self"}, t.shape};
    }
    static FunctionDef size(const Texts &t)
    {
        return {"size", Forward<CA_size, Kind>, {"self"}, t.size};
    }
    static FunctionDef ndim(const Texts &t)
    {
        return {"ndim", Forward<CA_ndim, Kind>, {"self"}, t.ndim};
    }
    // The trailing underscore is there only because `typename` is a C++ keyword; Python sees
    // `_typename`.
    static FunctionDef typename_() { return {"_typename", Forward<CA_typename, Kind>, {"self"}}; }
    static FunctionDef typeenum() { return {"_typeenum", Forward<CA_typeenum, Kind>, {"self"}}; }
};

// MConstr and MQConstr share one member order.
template <const MatrixKind *Kind>
int make_linear_family_class(PyObject *module, const Texts &t, const char *param,
                             const char *listparam, const char *count_name)
{
    using M = Members<Kind>;
    ClassBuilder b(Kind->name, t.cls);
    b.method(M::init(param))
        .method(M::dir())
        .method(M::repr())
        .method(M::getitem())
        .method(M::getattr_hook())
        .method(M::setattr_hook())
        .method(M::item())
        .method(M::idxarr())
        .method(M::count(count_name))
        .method(M::tolist(t))
        .classmethod(M::fromlist(listparam, t))
        .method(M::get())
        .method(M::set())
        .method(M::prefetch())
        .property(M::shape(t))
        .property(M::size(t))
        .property(M::ndim(t))
        .property(M::typename_())
        .property(M::typeenum());
    // The slot passed here is the one that wrap, CA_getitem and mconstr_of_new read, so the kind
    // used for the class must be the kind its members are bound with.
    return objects::finish_class(b, module, g_classes[slot(Kind)]);
}

}   // namespace

PyObject *mconstr_of_new(PyArrayObject *arr)
{
    // The slot is null until the MConstr unit has run, and creating an instance needs the class.
    if (!g_classes[0]) {
        PyErr_SetString(PyExc_RuntimeError, "MConstr is not built yet");
        return nullptr;
    }
    // The entries in the order the constructor sets them.
    Ref cmodel = Ref::steal(first_cmodel(arr));
    Ref self = Ref::steal(cmodel ? new_instance(g_classes[0], kMConstrKind) : nullptr);
    // The generic setter writes straight into the instance and bypasses the class's __setattr__,
    // which CA_init goes through. The instance takes its own reference to `arr`, so the caller
    // keeps the one it had.
    if (!self ||
        PyObject_GenericSetAttr(self.get(), intern("_cmodel"), cmodel.get()) < 0 ||
        PyObject_GenericSetAttr(self.get(), intern(kMConstrKind.array_attr),
                                reinterpret_cast<PyObject *>(arr)) < 0)
        return nullptr;
    return self.release();
}

}   // namespace matrix

int unit_mconstr(PyObject *module)
{
    // The strings are the Python-visible parameter names of the constructor and of fromlist,
    // followed by the name of the count method.
    return matrix::make_linear_family_class<&matrix::kMConstrKind>(
        module, matrix::kMConstrTexts, "constrarr", "constrlist", "_numrows");
}

int unit_mqconstr(PyObject *module)
{
    return matrix::make_linear_family_class<&matrix::kMQConstrKind>(
        module, matrix::kMQConstrTexts, "qconstrarr", "qconstrlist", "_numqconstrs");
}

int unit_mgenconstr(PyObject *module)
{
    using namespace matrix;
    using M = Members<&kMGenConstrKind>;
    const Texts &t = kMGenConstrTexts;
    // This class is put together by hand because its member order differs from the other two and
    // it has neither a count method nor prefetchAttr. It is also the only one that gives item() a
    // help text.
    ClassBuilder b("MGenConstr", t.cls);
    b.method(M::init("constrarr"))
        .method(M::dir())
        .method(M::repr())
        .property(M::shape(t))
        .property(M::size(t))
        .property(M::ndim(t))
        .method(M::item("If this matrix general constraint contains exactly one GenConstr\n"
                        "object, return the object"))
        .method(M::tolist(t))
        .classmethod(M::fromlist("genconstrlist", t))
        .property(M::typename_())
        .property(M::typeenum())
        .method(M::getitem())
        .method(M::idxarr())
        .method(M::get())
        .method(M::set())
        .method(M::getattr_hook())
        .method(M::setattr_hook());
    return objects::finish_class(b, module, g_classes[slot(&kMGenConstrKind)]);
}

}   // namespace halvexpy
