// constr.cpp: the linear constraint handle `Constr` (unit constr).
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

constexpr HandleKind K = HandleKind::kConstr;

const char *const kConstrDoc =
    "Halvex linear constraint object.\n\n"
    "ROUTINE:\n"
    "  Constr\n\n"
    "PURPOSE:\n"
    "  A linear constraint of a model.  Constraints are created by the model\n"
    "  (Model.addConstr, Model.addLConstr, ...), never with this constructor.\n\n"
    "NOTES:\n"
    "  Every value of a constraint is an attribute that is read from or\n"
    "  written to the model: some can be set, others can only be queried.\n"
    "  The most used ones are sense ('<', '>' or '='), rhs, constrName, pi and\n"
    "  slack.  See help(HVX.attr) for the full list.\n\n"
    "  Attribute changes take effect only after the next Model.update() or\n"
    "  Model.optimize().\n\n"
    "EXAMPLE:\n"
    "  c.rhs = 0.0       # set an attribute\n"
    "  print(c.pi)       # query an attribute\n";

PyObject *Constr_repr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    PyObject *self = v[0];
    int raw = read_index(self, K);
    if (raw == kBadIndex)
        return nullptr;
    bool awaiting = raw == -1;
    if (!awaiting) {
        int count = library_count(self, "NumConstrs");
        if (count < 0 && PyErr_Occurred())
            return nullptr;
        awaiting = raw >= count;
    }
    if (awaiting)
        return PyUnicode_FromString("<halvex.Constr *Awaiting Model Update*>");
    if (raw == -2)
        return PyUnicode_FromString("<halvex.Constr *Removed*>");
    Ref name = Ref::steal(PyObject_GetAttr(self, intern("ConstrName")));
    if (!name)
        return nullptr;
    return PyUnicode_FromFormat("<halvex.Constr %S%s>", name.get(), raw < -2 ? " (Removed)" : "");
}

PyObject *Constr_numrows(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    int n = library_count(v[0], "NumConstrs");
    if (n < 0 && PyErr_Occurred())
        return nullptr;
    return PyLong_FromLong(n);
}

}  // namespace

int unit_constr(PyObject *module)
{
    ClassBuilder b("Constr", kConstrDoc);
    add_init_members<K>(b);
    add_cindex_member<K>(b);
    b.method({"__repr__", Constr_repr, {"self"}})
        .method({"__numrows__", Constr_numrows, {"self"}});
    add_attribute_members<K>(b);
    add_index_member<K>(b);
    add_same_as_member<K>(b);
    return finish_handle_class(b, K, module);
}

}  // namespace halvexpy
