// expr_pickle.cpp: the pickled form of LinExpr and QuadExpr, the readiness
// of both types and the binding of their reconstruction functions.
//
// The state tuple lists the record fields in name order:
//   LinExpr:  (_coeffs, _constant, _continue, _vars)
//   QuadExpr: (_QuadExpr__linexpr, _coeffs, _continue, _vars1, _vars2)
// followed by the instance dictionary of a subclass instance.  The lists in
// the state are the expression's own list objects (the record switches to
// list form to hand them out), so a shallow copy shares them.
#include "binding/handles.h"
#include "expr/expr_internal.h"

#include <cstdio>

namespace halvexpy::expr {

namespace {

// Reading accepts any of the three values, while writing uses element 0 of each array. The layout
// strings below repeat the numbers for the error message and have to change together with them.
constexpr long kLinChecksums[3] = {0xdfd0361, 0xb50ec08, 0x48e5078};
constexpr long kQuadChecksums[3] = {0x26687d3, 0x11b4970, 0xe61e4af};
const char kLinLayout[] =
    "(0xdfd0361, 0xb50ec08, 0x48e5078) = (_coeffs, _constant, _continue, _vars)";
const char kQuadLayout[] =
    "(0x26687d3, 0x11b4970, 0xe61e4af) = (_QuadExpr__linexpr, _coeffs, _continue, _vars1, _vars2)";

// Gives a new reference in both cases, as PyTuple_SET_ITEM takes one over.
PyObject *or_none(PyObject *o) { return Py_NewRef(o ? o : Py_None); }

// The instance dictionary of a subclass instance (new reference), or null
// without an exception when there is none.
Ref instance_dict(PyObject *self)
{
    // The base types are answered without a lookup. A failed lookup on a subclass, for example one
    // that declares __slots__, is treated as having no dictionary.
    if (Py_IS_TYPE(self, &LinExprType) || Py_IS_TYPE(self, &QuadExprType))
        return Ref();
    Ref d = Ref::steal(PyObject_GetAttr(self, intern("__dict__")));
    if (!d)
        PyErr_Clear();
    return d;
}

// (reconstructor, (type, checksum, None), state) or, for a record whose
// object fields are all None and that has no dictionary,
// (reconstructor, (type, checksum, state)).
PyObject *reduce_value(PyObject *self, const char *recon_name, long checksum, Ref state,
                       bool use_setstate)
{
    PyObject *recon = module_global(recon_name);
    if (!recon)
        return nullptr;
    Ref sum = Ref::steal(PyLong_FromLong(checksum));
    if (!sum)
        return nullptr;
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
    // With the state as a third element, pickle creates and memoises the object before it writes
    // the state, so a state that leads back to the object can be pickled. The None in the
    // arguments tells the reconstructor to leave the fields for __setstate__.
    if (use_setstate) {
        Ref args = Ref::steal(PyTuple_Pack(3, type, sum.get(), Py_None));
        return args ? PyTuple_Pack(3, recon, args.get(), state.get()) : nullptr;
    }
    Ref args = Ref::steal(PyTuple_Pack(3, type, sum.get(), state.get()));
    return args ? PyTuple_Pack(2, recon, args.get()) : nullptr;
}

Ref with_dict(Ref state, Ref dict)
{
    // A null state is an earlier error and passes through. With a dictionary, the four LinExpr
    // fields become a tuple of five whose index 4 is the dictionary, which is where update_dict
    // looks for it.
    if (!state || !dict)
        return state;
    Ref extra = Ref::steal(PyTuple_Pack(1, dict.get()));
    if (!extra)
        return Ref();
    return Ref::steal(PySequence_Concat(state, extra));
}

// Field checks of the restore step.
bool list_or_none(PyObject *v, PyObject *&out)
{
    // None in the state stands for a null field. On success out holds a new reference or null; on
    // failure it is not written.
    if (v == Py_None) {
        out = nullptr;
        return true;
    }
    if (!PyList_Check(v)) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "list", Py_TYPE(v)->tp_name);
        return false;
    }
    out = Py_NewRef(v);
    return true;
}

bool typed_or_none(PyObject *v, PyTypeObject *type, PyObject *&out)
{
    if (v == Py_None) {
        out = nullptr;
        return true;
    }
    // Subclass instances are accepted too.
    if (!PyObject_TypeCheck(v, type)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(v)->tp_name,
                     type->tp_name);
        return false;
    }
    out = Py_NewRef(v);
    return true;
}

void set_field(PyObject *&field, PyObject *value)   // steals value
{
    // The new value is in place before the old one is released, because the release can run code
    // that looks at this record.
    PyObject *old = field;
    field = value;
    Py_XDECREF(old);
}

bool update_dict(PyObject *self, PyObject *state, Py_ssize_t fields)
{
    // fields is the number of record fields, so a longer tuple carries a dictionary at that index.
    // Its entries are merged into the instance's own; without an instance dictionary the extra
    // element is ignored.
    if (PyTuple_GET_SIZE(state) <= fields)
        return true;
    Ref dict = instance_dict(self);
    if (!dict)
        return true;
    Ref r = Ref::steal(
        PyObject_CallMethodOneArg(dict, intern("update"), PyTuple_GET_ITEM(state, fields)));
    return static_cast<bool>(r);
}

// Assigns the state's elements to the fields in pickled order, each checked.
bool lin_restore(PyObject *self, PyObject *state)
{
    LinExprObject *e = as_lin(self);
    PyObject *item, *v;
    // PyTuple_GetItem checks its index, so a state that is too short raises IndexError. Fields are
    // assigned as they are read, and those set before a failing element keep their new values.
    if (!(item = PyTuple_GetItem(state, 0)) || !list_or_none(item, v) ||
        !e->terms.assign_list(0, v))
        return false;
    double c;
    if (!(item = PyTuple_GetItem(state, 1)) || !as_double(item, c))
        return false;
    e->constant = c;
    if (!(item = PyTuple_GetItem(state, 2)) || !typed_or_none(item, &LinExprType, v))
        return false;
    set_field(e->cont, v);
    // List 0 of the term store holds the coefficients and list 1 the variables, the same numbering
    // that expose uses when the state is built.
    if (!(item = PyTuple_GetItem(state, 3)) || !list_or_none(item, v) ||
        !e->terms.assign_list(1, v))
        return false;
    return update_dict(self, state, 4);
}

bool quad_restore(PyObject *self, PyObject *state)
{
    QuadExprObject *q = as_quad(self);
    PyObject *item, *v;
    if (!(item = PyTuple_GetItem(state, 0)) || !typed_or_none(item, &LinExprType, v))
        return false;
    set_field(q->lin, v);
    if (!(item = PyTuple_GetItem(state, 1)) || !list_or_none(item, v) ||
        !q->terms.assign_list(0, v))
        return false;
    if (!(item = PyTuple_GetItem(state, 2)) || !typed_or_none(item, &QuadExprType, v))
        return false;
    set_field(q->cont, v);
    // State elements 3 and 4 are the two variable lists, lists 1 and 2 of the store: k = 1 reads
    // element 3 and k = 2 reads element 4.
    for (int k = 1; k <= 2; ++k)
        if (!(item = PyTuple_GetItem(state, 2 + k)) || !list_or_none(item, v) ||
            !q->terms.assign_list(k, v))
            return false;
    return update_dict(self, state, 5);
}

PyObject *setstate(PyObject *self, PyObject *state, bool (*restore)(PyObject *, PyObject *))
{
    if (state == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    // The restore functions end in update_dict, which reads the tuple size with an unchecked
    // macro, so nothing but a tuple may reach them.
    if (!PyTuple_Check(state)) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "tuple", Py_TYPE(state)->tp_name);
        return nullptr;
    }
    return restore(self, state) ? none() : nullptr;
}

PyObject *unpickle(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec,
                   PyTypeObject *base, const long (&sums)[3], const char *layout,
                   bool (*restore)(PyObject *, PyObject *))
{
    // Filled in the order of the bound parameter names: class, checksum, state.
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    long sum = PyLong_AsLong(v[1]);
    // -1 is also a legal checksum argument, so only a pending exception marks a failed conversion.
    if (sum == -1 && PyErr_Occurred())
        return nullptr;
    if (sum != sums[0] && sum != sums[1] && sum != sums[2]) {
        Ref pickle = Ref::steal(PyImport_ImportModule("pickle"));
        if (!pickle)
            return nullptr;
        Ref error = Ref::steal(PyObject_GetAttrString(pickle, "PickleError"));
        if (!error)
            return nullptr;
        char hex[40];
        // %lx expects an unsigned value, so the sign is written apart. Negating after the cast
        // also holds for the smallest long, whose negative does not fit in a long. -255 prints as
        // 0x-ff.
        if (sum < 0)
            std::snprintf(hex, sizeof hex, "-%lx", 0ul - static_cast<unsigned long>(sum));
        else
            std::snprintf(hex, sizeof hex, "%lx", sum);
        PyErr_Format(error, "Incompatible checksums (0x%s vs %s)", hex, layout);
        return nullptr;
    }
    // Calls the base type's __new__ with the pickled class, so no __init__ runs. Python rejects a
    // class that is not derived from the base, which is what lets the restore function cast the
    // result to its record type.
    Ref obj =
        Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(base), "__new__", "O", v[0]));
    if (!obj)
        return nullptr;
    PyObject *state = v[2];
    // None means the state follows separately through __setstate__; the object is then returned
    // with its fields still unset.
    if (state != Py_None) {
        if (!PyTuple_Check(state)) {
            PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "tuple",
                         Py_TYPE(state)->tp_name);
            return nullptr;
        }
        if (!restore(obj, state))
            return nullptr;
    }
    return obj.release();
}

PyObject *module_unpickle_LinExpr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                  const ArgSpec &spec)
{
    return unpickle(args, nargs, kwnames, spec, &LinExprType, kLinChecksums, kLinLayout,
                    lin_restore);
}

PyObject *module_unpickle_QuadExpr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                   const ArgSpec &spec)
{
    return unpickle(args, nargs, kwnames, spec, &QuadExprType, kQuadChecksums, kQuadLayout,
                    quad_restore);
}

}   // namespace

PyObject *LinExpr_reduce(PyObject *self, PyObject *)
{
    LinExprObject *e = as_lin(self);
    PyObject *lists[2];
    // Writes the head block only; e->cont goes into the state as an object and is pickled through
    // its own reduce, so the chain is kept rather than flattened.
    if (!e->terms.expose(lists))
        return nullptr;
    Ref constant = Ref::steal(PyFloat_FromDouble(e->constant));
    if (!constant)
        return nullptr;
    Ref state =
        Ref::steal(PyTuple_Pack(4, lists[0] ? lists[0] : Py_None, constant.get(),
                                e->cont ? e->cont : Py_None, lists[1] ? lists[1] : Py_None));
    Ref dict = instance_dict(self);
    // Has to be computed before dict is moved from on the next line. The constant plays no part in
    // the choice, as it is a plain float that cannot refer back to the expression.
    bool use_setstate = dict || lists[0] || e->cont || lists[1];
    state = with_dict(std::move(state), std::move(dict));
    if (!state)
        return nullptr;
    return reduce_value(self, "_unpickle_LinExpr", kLinChecksums[0], std::move(state),
                        use_setstate);
}

PyObject *QuadExpr_reduce(PyObject *self, PyObject *)
{
    QuadExprObject *q = as_quad(self);
    PyObject *lists[3];
    if (!q->terms.expose(lists))
        return nullptr;
    Ref state = Ref::steal(PyTuple_New(5));
    if (!state)
        return nullptr;
    // or_none cannot fail, so the five slots are filled without a gap before other code sees the
    // tuple.
    PyTuple_SET_ITEM(state.get(), 0, or_none(q->lin));
    PyTuple_SET_ITEM(state.get(), 1, or_none(lists[0]));
    PyTuple_SET_ITEM(state.get(), 2, or_none(q->cont));
    PyTuple_SET_ITEM(state.get(), 3, or_none(lists[1]));
    PyTuple_SET_ITEM(state.get(), 4, or_none(lists[2]));
    Ref dict = instance_dict(self);
    // Same order as in LinExpr_reduce: dict is tested before it is moved away.
    bool use_setstate = dict || q->lin || lists[0] || q->cont || lists[1] || lists[2];
    state = with_dict(std::move(state), std::move(dict));
    if (!state)
        return nullptr;
    return reduce_value(self, "_unpickle_QuadExpr", kQuadChecksums[0], std::move(state),
                        use_setstate);
}

PyObject *LinExpr_setstate(PyObject *self, PyObject *state)
{
    return setstate(self, state, lin_restore);
}

PyObject *QuadExpr_setstate(PyObject *self, PyObject *state)
{
    return setstate(self, state, quad_restore);
}

}   // namespace halvexpy::expr

namespace halvexpy {

int ready_expression_types(PyObject *module)
{
    using namespace expr;
    for (PyTypeObject *t : {&LinExprType, &QuadExprType}) {
        if (PyType_Ready(t) < 0)
            return -1;
        // The module attribute names are given here and not taken from the type objects.
        // PyModule_AddObjectRef takes its own reference, so the static types keep theirs.
        const char *name = t == &LinExprType ? "LinExpr" : "QuadExpr";
        if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject *>(t)) < 0)
            return -1;
    }
    return 0;
}

int bind_expression_reconstructors(PyObject *module)
{
    using namespace expr;
    // The bound names must match the strings that the reduce functions hand to module_global, and
    // the parameter order must match the v[] indices in unpickle.
    if (!bind_function(
            module, {"_unpickle_LinExpr", module_unpickle_LinExpr, {"cls", "checksum", "state"}}))
        return -1;
    if (!bind_function(
            module, {"_unpickle_QuadExpr", module_unpickle_QuadExpr, {"cls", "checksum", "state"}}))
        return -1;
    return 0;
}

}   // namespace halvexpy
