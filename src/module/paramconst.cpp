// paramconst.cpp: ParamConstClass, the parameter name table.
//
// One string constant per solver parameter, equal to its own name.  Values,
// ranges and defaults come from the library when a name is used.  The names
// come from the library's parameter table, in its order, which is also the
// class's definition order; each row carries the docstring heading it is
// listed under (a few are defined in one block and listed under another, a
// few are not listed at all), and the docstring is built from the same rows.
#include "module/const_tables.h"
#include "binding/units.h"

#include <string>

namespace halvexpy {

namespace {

// Docstring categories, in the order the docstring lists them.
enum class Cat {
    kTermination,
    kTolerances,
    kSimplex,
    kBarrier,
    kMIP,
    kPresolve,
    kTuning,
    kPool,
    kCuts,
    kDistributed,
    kCloud,
    kJobhost,
    kOther,
    kUnlisted,
};

const char *const kCatTitles[] = {
    "Termination", "Tolerances",
    "Simplex",     "Barrier",
    "MIP",         "Presolve",
    "Tuning",      "Multiple solutions",
    "MIP cuts",    "Distributed algorithms",
    "Cloud",       "Jobhost and the remote batch service",
    "Other",
};

struct ParamName {
    const char *name;
    Cat cat;
    const char *help;
};

#define HVX_PARAM(name, type, def, min, max, def_str, flags, group, summary, purpose, notes) \
    {#name, Cat::k##group, summary},
const ParamName kParamNames[] = {
#include "hvx_param_table.inc"
};
#undef HVX_PARAM

std::string param_doc()
{
    std::string doc = "Halvex parameter names.\n"
                      "\n"
                      "Parameters control the optimization.  Every parameter has a default\n"
                      "value; change it with setParam() (or Model.setParam(), Env.setParam(),\n"
                      "model.Params) and read its value, range and default with getParamInfo().\n";
    for (int c = 0; c < static_cast<int>(Cat::kUnlisted); ++c) {
        doc += "\n";
        doc += kCatTitles[c];
        doc += ":\n";
        for (const ParamName &p : kParamNames)
            if (static_cast<int>(p.cat) == c)
                append_listing(doc, p.name, p.help, 20);
    }
    doc += "\n"
           "A parameter is named through this class (HVX.Param.TimeLimit) or by its\n"
           "name as a string (\"TimeLimit\").  Names may hold the wildcards '*' and\n"
           "'?', and case is ignored.  paramHelp(), which also takes wildcards, shows\n"
           "the help of a parameter.\n";
    return doc;
}

constexpr char kParamWrite[] = "Modifying Halvex parameter constant not allowed";

}   // namespace

int unit_paramconst(PyObject *module)
{
    std::string doc = param_doc();
    ClassBuilder b("ParamConstClass", doc.c_str());
    b.method({"__setattr__", refusing_setattr<kParamWrite>, {"self", "name", "value"}});
    for (const ParamName &p : kParamNames)
        add_name_constant(b, p.name);
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
