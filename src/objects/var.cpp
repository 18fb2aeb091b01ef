// var.cpp: the variable handle `Var` (unit var).
//
// A Var holds `_cmodel` and `_colno` in its instance dictionary and nothing
// else; every value is read from the library at each access.  Model code
// creates millions of them through new_var() (handle_common.cpp), so the
// members here read the two entries with the generic lookup and call the
// count reader directly rather than through Python-level method calls.
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

constexpr HandleKind K = HandleKind::kVar;

const char *const kAwaiting = "*Awaiting Model Update*";
const char *const kRemoved = "*Removed*";

const char *const kVarDoc =
    "Halvex variable object.\n\n"
    "ROUTINE:\n"
    "  Var\n\n"
    "PURPOSE:\n"
    "  A decision variable of a model.  Variables are created by the model\n"
    "  (Model.addVar, Model.addVars, ...), never with this constructor.\n\n"
    "NOTES:\n"
    "  Every value of a variable is an attribute that is read from or written\n"
    "  to the model: some can be set, others can only be queried.  The most\n"
    "  used ones are obj, lb, ub, varName, vType (one of 'C', 'B', 'I', 'S',\n"
    "  'N'), x, rc and xn.  See help(HVX.attr) for the full list.\n\n"
    "  Attribute changes take effect only after the next Model.update() or\n"
    "  Model.optimize().\n\n"
    "EXAMPLE:\n"
    "  v.ub = 0.0        # set an attribute\n"
    "  print(v.x)        # query an attribute\n";

PyObject *Var_hash(PyObject *self)
{
    int raw = read_index(self, K);
    if (raw == kBadIndex)
        return nullptr;
    int awaiting = awaits_update(self, raw, K);
    if (awaiting < 0)
        return nullptr;
    if (awaiting)
        return raise_error(0, "Variable has not yet been added to the model");
    if (raw <= kIndexRemoved)
        return raise_error(0, "Variable was removed from the model");
    return PyLong_FromLong(raw);
}

// (name, awaiting, removed) as three parts; the name is a new reference.
bool safename(PyObject *self, Ref &name, bool &awaiting, bool &removed)
{
    int raw = read_index(self, K);
    if (raw == kBadIndex)
        return false;
    int aw = awaits_update(self, raw, K);
    if (aw < 0)
        return false;
    if (aw) {
        name = Ref::steal(PyUnicode_FromString(kAwaiting));
        awaiting = true;
        removed = false;
        return bool(name);
    }
    if (raw == kIndexRemoved) {
        name = Ref::steal(PyUnicode_FromString(kRemoved));
        awaiting = false;
        removed = true;
        return bool(name);
    }
    name = Ref::steal(PyObject_GetAttr(self, intern("VarName")));
    if (!name)
        return false;
    awaiting = removed = is_queued_removal(raw);   // a queued removal is both
    return true;
}

PyObject *Var_safename(PyObject *self)
{
    Ref name;
    bool awaiting = false, removed = false;
    if (!safename(self, name, awaiting, removed))
        return nullptr;
    return PyTuple_Pack(3, name.get(), awaiting ? Py_True : Py_False, removed ? Py_True : Py_False);
}

// " (value <x>)" when the model has a solution; an empty string when it has
// none or anything on the way fails (printing never raises for the value).
Ref value_suffix(PyObject *self)
{
    Ref cmodel = Ref::steal(own_attr(self, "_cmodel"));
    HVXmodel *model = nullptr;
    Ref suffix;
    if (cmodel && unwrap(cmodel.get(), model)) {
        int solcount = 0;
        HVXgetintattr(model, "SolCount", &solcount);
        if (solcount >= 1) {
            Ref x = Ref::steal(PyObject_GetAttr(self, intern("X")));
            if (x)
                suffix = Ref::steal(PyUnicode_FromFormat(" (value %S)", x.get()));
        }
    }
    if (!suffix) {
        PyErr_Clear();
        suffix = Ref::steal(PyUnicode_FromString(""));
    }
    return suffix;
}

PyObject *Var_repr(PyObject *self)
{
    Ref name;
    bool awaiting = false, removed = false;
    if (!safename(self, name, awaiting, removed))
        return nullptr;
    if (awaiting != removed)
        return PyUnicode_FromFormat("<halvex.Var %S>", name.get());
    if (removed)
        return PyUnicode_FromFormat("<halvex.Var %S (Removed)>", name.get());
    Ref suffix = value_suffix(self);
    if (!suffix)
        return nullptr;
    return PyUnicode_FromFormat("<halvex.Var %S%U>", name.get(), suffix.get());
}

}   // namespace

int unit_var(PyObject *module)
{
    ClassBuilder b("Var", kVarDoc);
    add_init_members<K>(b);
    b.method({"__hash__", Forward<Var_hash>, {"self"}, nullptr, true});
    add_cindex_member<K>(b);
    b.method({"_safename", Forward<Var_safename>, {"self"}})
        .method({"__repr__", Forward<Var_repr>, {"self"}})
        .method({"__numcols__", Forward<handle_count, K>, {"self"}});
    add_attribute_members<K>(b);
    add_index_member<K>(b);
    add_same_as_member<K>(b);
    var_operator_members(b);
    if (finish_handle_class(b, K, module) < 0)
        return -1;
    return install_var_compare(handle_class(K));
}

}   // namespace halvexpy
