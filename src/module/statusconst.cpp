// statusconst.cpp: StatusConstClass, the optimization status codes.
//
// The codes equal those the library stores in a model's Status attribute and
// those of the status group of HVX, name for name.
#include "module/const_tables.h"
#include "binding/units.h"

#include <string>

namespace halvexpy {

namespace {

struct StatusCode {
    const char *name;
    int value;
    const char *help;
};

const StatusCode kStatusCodes[] = {
    {"LOADED", 1, "model loaded; no solution information available"},
    {"OPTIMAL", 2, "solved to optimality, within tolerances"},
    {"INFEASIBLE", 3, "model proven infeasible"},
    {"INF_OR_UNBD", 4, "model proven infeasible or unbounded"},
    {"UNBOUNDED", 5, "model proven unbounded"},
    {"CUTOFF", 6, "optimal objective proven worse than the Cutoff parameter"},
    {"ITERATION_LIMIT", 7, "stopped at the iteration limit"},
    {"NODE_LIMIT", 8, "stopped at the node limit"},
    {"TIME_LIMIT", 9, "stopped at the time limit"},
    {"SOLUTION_LIMIT", 10, "stopped at the solution limit"},
    {"INTERRUPTED", 11, "interrupted by the user"},
    {"NUMERIC", 12, "stopped by unrecoverable numerical difficulties"},
    {"SUBOPTIMAL", 13, "stopped with a sub-optimal solution"},
    {"INPROGRESS", 14, "optimization still in progress"},
    {"USER_OBJ_LIMIT", 15, "user objective limit reached"},
    {"WORK_LIMIT", 16, "stopped at the work limit"},
    {"MEM_LIMIT", 17, "stopped at the soft memory limit"},
};

std::string status_doc()
{
    std::string doc = "Halvex optimization status codes.\n"
                      "\n"
                      "A model's Status attribute takes one of these values, for example\n"
                      "model.Status == HVX.Status.OPTIMAL.\n"
                      "\n";
    for (const StatusCode &s : kStatusCodes)
        append_listing(doc, s.name, s.help, 18);
    return doc;
}

constexpr char kStatusWrite[] = "Modifying Halvex status constant not allowed";

}   // namespace

int unit_statusconst(PyObject *module)
{
    std::string doc = status_doc();
    ClassBuilder b("StatusConstClass", doc.c_str());
    b.method({"__setattr__", refusing_setattr<kStatusWrite>, {"self", "name", "value"}});
    for (const StatusCode &s : kStatusCodes)
        b.value(s.name, PyLong_FromLong(s.value));
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
