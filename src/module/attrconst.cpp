// attrconst.cpp: AttrConstClass, the attribute name table.
//
// One string constant per solver attribute, equal to its own name, so that
// HVX.Attr.ObjVal can stand where "ObjVal" would.  The table knows names only;
// an attribute's object kind, type and access come from the library when the
// name is used.  The rows come from the library's attribute table and give
// both the constants (in its order) and the class docstring, so the module
// and the library cannot drift apart.
#include "module/const_tables.h"
#include "binding/units.h"

#include <string>

namespace halvexpy {

namespace {

// Listing groups, in the order the docstring shows them.
enum class Group {
    kGeneral,
    kVar,
    kConstr,
    kSOS,
    kQConstr,
    kGenConstr,
    kFuncConstr,
    kQuality,
    kMultiObj,
    kMultiScen,
    kBatch,
};

struct GroupTitle {
    const char *title;
    const char *example;   // how a reader reaches the group, or nullptr
};

const GroupTitle kGroupTitles[] = {
    {"General model attributes", "model.NumVars"},
    {"Variable attributes", "var.X"},
    {"Constraint attributes", "constr.Pi"},
    {"SOS attributes", "sos.IISSOS"},
    {"Quadratic constraint attributes", "qc.QCPi"},
    {"General constraint attributes", "genconstr.GenConstrType"},
    {"Function constraint attributes", "genconstr.FuncPieces"},
    {"Solution quality attributes", "model.MaxVio"},
    {"Multi-objective attributes", nullptr},
    {"Multi-scenario attributes", nullptr},
    {"Batch attributes", "batch.BatchStatus"},
};

struct AttrName {
    const char *name;
    Group group;
    const char *help;   // "": named only through its group
};

// Model attributes in the library's order, then the batch attributes.
#define HVX_ATTR(name, type, kind, settable, avail, sel, data, group, summary) \
    {#name, Group::k##group, summary},
#define HVX_BATCH_ATTR(name, type, summary) {#name, Group::kBatch, summary},
const AttrName kAttrNames[] = {
#include "hvx_attr_table.inc"
};
#undef HVX_ATTR
#undef HVX_BATCH_ATTR

std::string attr_doc()
{
    std::string doc = "Halvex attribute names.\n"
                      "\n"
                      "Attributes are read and assigned like ordinary Python attributes of a\n"
                      "model and of its objects (model.ObjVal, var.LB = 0.0).  Some attributes\n"
                      "can be assigned, others can only be read.  An assignment takes effect at\n"
                      "the next update() or optimize().  Attribute names are matched without\n"
                      "regard to case.  Each constant of this class is the attribute's name, so\n"
                      "HVX.Attr.ObjVal can stand wherever \"ObjVal\" can.\n";
    for (int g = 0; g <= static_cast<int>(Group::kBatch); ++g) {
        const GroupTitle &t = kGroupTitles[g];
        doc += "\n";
        doc += t.title;
        if (t.example) {
            doc += " (for example ";
            doc += t.example;
            doc += ")";
        }
        doc += ":\n";
        if (static_cast<Group>(g) == Group::kQuality) {
            doc += "  Measures of the violations and residuals of the current solution\n"
                   "  (MaxVio, BoundVio, ConstrResidual, DualVio, IntVio and their sisters);\n"
                   "  see Model.printQuality().\n";
            continue;
        }
        for (const AttrName &a : kAttrNames)
            if (static_cast<int>(a.group) == g)
                append_listing(doc, a.name, a.help, 22);
    }
    return doc;
}

constexpr char kAttrWrite[] = "Modifying Halvex attribute constant not allowed";

}   // namespace

int unit_attrconst(PyObject *module)
{
    std::string doc = attr_doc();
    ClassBuilder b("AttrConstClass", doc.c_str());
    b.method({"__setattr__", refusing_setattr<kAttrWrite>, {"self", "name", "value"}});
    for (const AttrName &a : kAttrNames)
        add_name_constant(b, a.name);
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
