// qconstr.cpp: the quadratic constraint handle `QConstr` (unit qconstr).
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

constexpr HandleKind K = HandleKind::kQConstr;

const char *const kQConstrDoc =
    "Halvex quadratic constraint object.\n\n"
    "ROUTINE:\n"
    "  QConstr\n\n"
    "PURPOSE:\n"
    "  A quadratic constraint of a model.  Quadratic constraints are created\n"
    "  by the model (Model.addQConstr, Model.addConstr), never with this\n"
    "  constructor.\n\n"
    "NOTES:\n"
    "  Every value of a quadratic constraint is an attribute that is read\n"
    "  from or written to the model: some can be set, others can only be\n"
    "  queried.  The most used ones are QCSense, QCRHS, QCName, QCPi and\n"
    "  QCSlack.  See help(HVX.attr) for the full list.\n\n"
    "  Attribute changes take effect only after the next Model.update() or\n"
    "  Model.optimize().\n\n"
    "EXAMPLE:\n"
    "  c.QCRHS = 0.0     # set an attribute\n"
    "  print(c.QCPi)     # query an attribute\n";

// Quadratic constraints are numbered only by an update, so the position is
// never ahead of the library's count and no count is asked.
PyObject *QConstr_repr(PyObject *self)
{
    static const ReprForm form{false, "QCName", "Not Yet Added", "Deleted", " (Deleted)"};
    return handle_repr(self, K, form);
}

}   // namespace

int unit_qconstr(PyObject *module)
{
    ClassBuilder b("QConstr", kQConstrDoc);
    add_init_members<K>(b);
    add_cindex_member<K>(b);
    b.method({"__repr__", Forward<QConstr_repr>, {"self"}});
    add_attribute_members<K>(b);
    return finish_handle_class(b, K, module);
}

}   // namespace halvexpy
