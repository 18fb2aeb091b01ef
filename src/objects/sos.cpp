// sos.cpp: the SOS constraint handle `SOS` (unit sos).
#include "objects/handle_common.h"

namespace halvexpy {

using namespace objects;

namespace {

// Passed as the template argument below, this kind makes the shared bodies work on the `_sosno`
// entry.
constexpr HandleKind K = HandleKind::kSOS;

const char *const kSOSDoc =
    "Halvex SOS constraint object.\n\n"
    "ROUTINE:\n"
    "  SOS\n\n"
    "PURPOSE:\n"
    "  A special-ordered-set constraint of a model.  SOS constraints are\n"
    "  created by Model.addSOS, never with this constructor.\n\n"
    "NOTES:\n"
    "  Its values are attributes read from the model.  The most used one is\n"
    "  IISSOS: once an IIS has been computed, it tells whether this SOS\n"
    "  constraint takes part in it.  See help(HVX.attr) for the full list.\n\n"
    "EXAMPLE:\n"
    "  print(s.IISSOS)\n";

}   // namespace

// Until this has run, handle_class gives nullptr for the kind and is_sos answers false.
int unit_sos(PyObject *module)
{
    ClassBuilder b("SOS", kSOSDoc);
    add_init_members<K>(b);
    add_cindex_member<K>(b);
    // Labelled by position, where QConstr uses its QCName attribute.
    b.method({"__repr__", Forward<positional_repr, K>, {"self"}});
    add_attribute_members<K>(b);
    // Same body as __cindex__: a removal queued at position 2 is stored as -5 and still reads 2,
    // while -1 and -2 come back unchanged.
    add_index_member<K>(b);
    return finish_handle_class(b, K, module);
}

}   // namespace halvexpy
