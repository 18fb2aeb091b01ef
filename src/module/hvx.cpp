// hvx.cpp: the module function _attrlist and the constants class HVX.
//
// HVX's class body makes one instance of each of the five tables and binds it
// twice (lower-case name first, then capitalised), then binds the library's
// constants in a fixed order.  The values are the library's own codes; the
// module only names them.  HVX has no write guard.
#include "module/const_tables.h"
#include "binding/units.h"

#include <string>

namespace halvexpy {

namespace {

struct Constant {
    enum Kind { kInt, kFloat, kStr } kind;
    const char *name;
    long ival = 0;
    double dval = 0.0;
    const char *sval = nullptr;
};

constexpr Constant I(const char *name, long v) { return {Constant::kInt, name, v}; }
constexpr Constant F(const char *name, double v) { return {Constant::kFloat, name, 0, v}; }
constexpr Constant S(const char *name, const char *v) { return {Constant::kStr, name, 0, 0.0, v}; }

const Constant kConstants[] = {
// Optimization status (the Status attribute), then batch status (the
// BatchStatus attribute), from the library's table of status codes.
#define HVX_STATUS(name, id, code, text) I(#name, code),
#define HVX_BATCH_STATUS(name, id, code) I("BATCH_" #name, code),
#include "hvx_status_table.inc"
#undef HVX_STATUS
#undef HVX_BATCH_STATUS
    // Constraint sense.
    S("LESS_EQUAL", "<"),
    S("GREATER_EQUAL", ">"),
    S("EQUAL", "="),
    // Variable types.
    S("CONTINUOUS", "C"),
    S("BINARY", "B"),
    S("INTEGER", "I"),
    S("SEMICONT", "S"),
    S("SEMIINT", "N"),
    // Objective sense.
    I("MINIMIZE", 1),
    I("MAXIMIZE", -1),
    // SOS types.
    I("SOS_TYPE1", 1),
    I("SOS_TYPE2", 2),
    // General constraint types.
    I("GENCONSTR_MAX", 0),
    I("GENCONSTR_MIN", 1),
    I("GENCONSTR_ABS", 2),
    I("GENCONSTR_AND", 3),
    I("GENCONSTR_OR", 4),
    I("GENCONSTR_NORM", 5),
    I("GENCONSTR_INDICATOR", 6),
    I("GENCONSTR_PWL", 7),
    I("GENCONSTR_POLY", 8),
    I("GENCONSTR_EXP", 9),
    I("GENCONSTR_EXPA", 10),
    I("GENCONSTR_LOG", 11),
    I("GENCONSTR_LOGA", 12),
    I("GENCONSTR_POW", 13),
    I("GENCONSTR_SIN", 14),
    I("GENCONSTR_COS", 15),
    I("GENCONSTR_TAN", 16),
    I("GENCONSTR_LOGISTIC", 17),
    // Basis status.
    I("BASIC", 0),
    I("NONBASIC_LOWER", -1),
    I("NONBASIC_UPPER", -2),
    I("SUPERBASIC", -3),
    // Special values.
    F("INFINITY", 1e100),
    F("UNDEFINED", 1e101),
    I("MAXINT", 2000000000),
    // Size limits.
    I("MAX_NAMELEN", 255),
    I("MAX_STRLEN", 512),
    I("MAX_TAGLEN", 10240),
    I("MAX_CONCURRENT", 64),
    // Default port of the Jobhost service.
    I("DEFAULT_JH_PORT", 61000),
    // The library version the module is built for.
    I("VERSION_MAJOR", 11),
    I("VERSION_MINOR", 0),
    I("VERSION_TECHNICAL", 3),
// Error codes, from the library's table of return codes.
#define HVX_ERROR(name, code, listed, text) I("ERROR_" #name, code),
#include "hvx_error_table.inc"
#undef HVX_ERROR
    // Cuts parameter.
    I("CUTS_AUTO", -1),
    I("CUTS_OFF", 0),
    I("CUTS_CONSERVATIVE", 1),
    I("CUTS_AGGRESSIVE", 2),
    I("CUTS_VERYAGGRESSIVE", 3),
    // Presolve parameter.
    I("PRESOLVE_AUTO", -1),
    I("PRESOLVE_OFF", 0),
    I("PRESOLVE_CONSERVATIVE", 1),
    I("PRESOLVE_AGGRESSIVE", 2),
    // Method parameter.
    I("METHOD_NONE", -1),
    I("METHOD_AUTO", -1),
    I("METHOD_PRIMAL", 0),
    I("METHOD_DUAL", 1),
    I("METHOD_BARRIER", 2),
    I("METHOD_CONCURRENT", 3),
    I("METHOD_DETERMINISTIC_CONCURRENT", 4),
    I("METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX", 5),
    // BarHomogeneous parameter.
    I("BARHOMOGENEOUS_AUTO", -1),
    I("BARHOMOGENEOUS_OFF", 0),
    I("BARHOMOGENEOUS_ON", 1),
    // BarOrder parameter.
    I("BARORDER_AUTOMATIC", -1),
    I("BARORDER_AMD", 0),
    I("BARORDER_NESTEDDISSECTION", 1),
    // MIPFocus parameter.
    I("MIPFOCUS_BALANCED", 0),
    I("MIPFOCUS_FEASIBILITY", 1),
    I("MIPFOCUS_OPTIMALITY", 2),
    I("MIPFOCUS_BESTBOUND", 3),
    // SimplexPricing parameter.
    I("SIMPLEXPRICING_AUTO", -1),
    I("SIMPLEXPRICING_PARTIAL", 0),
    I("SIMPLEXPRICING_STEEPEST_EDGE", 1),
    I("SIMPLEXPRICING_DEVEX", 2),
    I("SIMPLEXPRICING_STEEPEST_QUICK", 3),
    // VarBranch parameter.
    I("VARBRANCH_AUTO", -1),
    I("VARBRANCH_PSEUDO_REDUCED", 0),
    I("VARBRANCH_PSEUDO_SHADOW", 1),
    I("VARBRANCH_MAX_INFEAS", 2),
    I("VARBRANCH_STRONG", 3),
    // Bits of the PartitionPlace parameter.
    I("PARTITION_EARLY", 16),
    I("PARTITION_ROOTSTART", 8),
    I("PARTITION_ROOTEND", 4),
    I("PARTITION_NODES", 2),
    I("PARTITION_CLEANUP", 1),
    // MIP solution phase, as the MIP_PHASE callback codes report it.
    I("PHASE_MIP_NOREL", 0),
    I("PHASE_MIP_SEARCH", 1),
    I("PHASE_MIP_IMPROVE", 2),
    // relaxobjtype of feasRelax.
    I("FEASRELAX_LINEAR", 0),
    I("FEASRELAX_QUADRATIC", 1),
    I("FEASRELAX_CARDINALITY", 2),
};

const char kHvxDoc[] =
    "Halvex constants.\n"
    "\n"
    "Class attributes carry the solver's constants, for example HVX.INFINITY,\n"
    "HVX.OPTIMAL or HVX.ERROR_INVALID_ARGUMENT.  Some groups:\n"
    "\n"
    "Basis status:\n"
    "  BASIC, NONBASIC_LOWER, NONBASIC_UPPER, SUPERBASIC\n"
    "\n"
    "Constraint sense:\n"
    "  LESS_EQUAL, GREATER_EQUAL, EQUAL\n"
    "\n"
    "Variable types:\n"
    "  CONTINUOUS, BINARY, INTEGER, SEMICONT, SEMIINT\n"
    "\n"
    "SOS types:\n"
    "  SOS_TYPE1, SOS_TYPE2\n"
    "\n"
    "General constraint types:\n"
    "  GENCONSTR_MAX, GENCONSTR_MIN, GENCONSTR_ABS, GENCONSTR_AND, GENCONSTR_OR,\n"
    "  GENCONSTR_NORM, GENCONSTR_INDICATOR, GENCONSTR_PWL, GENCONSTR_POLY,\n"
    "  GENCONSTR_EXP, GENCONSTR_EXPA, GENCONSTR_LOG, GENCONSTR_LOGA, GENCONSTR_POW,\n"
    "  GENCONSTR_SIN, GENCONSTR_COS, GENCONSTR_TAN\n"
    "\n"
    "For more, see help(HVX.attr), help(HVX.error), help(HVX.param),\n"
    "help(HVX.status) and help(HVX.callback).\n";

PyObject *make_constant(const Constant &c)
{
    switch (c.kind) {
    case Constant::kInt: return PyLong_FromLong(c.ival);
    case Constant::kFloat: return PyFloat_FromDouble(c.dval);
    case Constant::kStr: return PyUnicode_InternFromString(c.sval);
    }
    return nullptr;
}

// Calls the module-level class `cls_name` with `args` and binds the one
// instance under both names.
bool add_table(ClassBuilder &b, const char *lower, const char *upper, const char *cls_name,
               PyObject *args)
{
    PyObject *cls = module_global(cls_name);   // borrowed
    if (!cls)
        return false;
    Ref table = Ref::steal(PyObject_Call(cls, args, nullptr));
    if (!table)
        return false;
    b.value(lower, Py_NewRef(table.get()));
    b.value(upper, table.release());
    return !b.failed();
}

}   // namespace

int unit_hvx(PyObject *module)
{
    if (bind_attrlist(module) < 0)
        return -1;

    ClassBuilder b("HVX", kHvxDoc);
    Ref no_args = Ref::steal(PyTuple_New(0));
    Ref two_nones = Ref::steal(PyTuple_Pack(2, Py_None, Py_None));
    if (!no_args || !two_nones)
        return -1;
    if (!add_table(b, "attr", "Attr", "AttrConstClass", no_args) ||
        !add_table(b, "param", "Param", "ParamConstClass", no_args) ||
        !add_table(b, "callback", "Callback", "CallbackClass", two_nones) ||
        !add_table(b, "error", "Error", "ErrorConstClass", no_args) ||
        !add_table(b, "status", "Status", "StatusConstClass", no_args))
        return -1;
    for (const Constant &c : kConstants)
        b.value(c.name, make_constant(c));
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
