// constr.cpp: the linear constraint handle `Constr` (unit constr).
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

// Chooses the handle kind for the shared helpers below. It must be constexpr because
// add_init_members<K> and Forward<handle_count, K> take it as a template argument.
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

PyObject *Constr_repr(PyObject *self)
{
    // The form holds constants only, so it is static and built once. This function supplies the
    // texts for a constraint and leaves the choice between them to handle_repr.
    static const ReprForm form{true, "ConstrName", "*Awaiting Model Update*", "*Removed*",
                               " (Removed)"};
    return handle_repr(self, K, form);
}

}   // namespace

int unit_constr(PyObject *module)
{
    // Members are collected in the builder first, so a new one has to be added before
    // finish_handle_class. That call is given K where Column passes a class variable, so this unit
    // keeps no class pointer of its own.
    ClassBuilder b("Constr", kConstrDoc);
    add_init_members<K>(b);
    add_cindex_member<K>(b);
    b.method({"__repr__", Forward<Constr_repr>, {"self"}})
        .method({"__numrows__", Forward<handle_count, K>, {"self"}});
    add_attribute_members<K>(b);
    add_index_member<K>(b);
    add_same_as_member<K>(b);
    return finish_handle_class(b, K, module);
}

}   // namespace halvexpy
