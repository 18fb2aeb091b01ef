// genconstr.cpp: the general constraint handle `GenConstr` (unit genconstr).
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

// A compile-time constant, since the add_ helpers and Forward<positional_repr, K> take it as a
// template argument; finish_handle_class gets the same value as an ordinary argument.
constexpr HandleKind K = HandleKind::kGenConstr;

const char *const kGenConstrDoc =
    "Halvex general constraint object.\n\n"
    "ROUTINE:\n"
    "  GenConstr\n\n"
    "PURPOSE:\n"
    "  A general constraint of a model (max, min, and, or, abs, norm,\n"
    "  indicator, piecewise-linear and function constraints).  General\n"
    "  constraints are created by the model (Model.addGenConstrMax and its\n"
    "  sisters, Model.addConstr), never with this constructor.\n\n"
    "NOTES:\n"
    "  Its values are attributes read from or written to the model: some\n"
    "  can be set, such as GenConstrName, others can only be queried, such\n"
    "  as GenConstrType.  Some, such as FuncPieces, apply to function\n"
    "  constraints only.  See help(HVX.attr) for the full list.\n\n"
    "  Attribute changes take effect only after the next Model.update() or\n"
    "  Model.optimize().\n\n"
    "EXAMPLE:\n"
    "  gc.GenConstrName = \"maxdef\"   # set an attribute\n"
    "  print(gc.GenConstrType)       # query an attribute\n";

}   // namespace

int unit_genconstr(PyObject *module)
{
    // Compared with Constr, this class is built without the index and same-as helpers and without
    // `__numrows__`, so code that handles both kinds cannot count on this unit to supply those.
    ClassBuilder b("GenConstr", kGenConstrDoc);
    add_init_members<K>(b);
    add_cindex_member<K>(b);
    // positional_repr needs just the kind, so no ReprForm and no wrapper function are written
    // here.
    b.method({"__repr__", Forward<positional_repr, K>, {"self"}});
    add_attribute_members<K>(b);
    return finish_handle_class(b, K, module);
}

}   // namespace halvexpy
