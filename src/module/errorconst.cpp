// errorconst.cpp: ErrorConstClass, the error codes.
//
// Each code equals the HVX constant of the same name with the prefix ERROR_.
// The table has no entry for 10032, which HVX carries only as ERROR_SECURITY,
// and it names 20003 INTERNAL where HVX says ERROR_INTERNAL.  It has no write
// guard.
#include "module/const_tables.h"
#include "module/units.h"

#include <string>

namespace halvexpy {

namespace {

struct ErrorCode {
    const char *name;
    int value;
    const char *help;   // nullptr: left out of the docstring
};

const ErrorCode kErrorCodes[] = {
    {"OUT_OF_MEMORY", 10001, "available memory was exhausted"},
    {"NULL_ARGUMENT", 10002, "null value given for a required argument"},
    {"INVALID_ARGUMENT", 10003, "invalid value given for an argument"},
    {"UNKNOWN_ATTRIBUTE", 10004, "unknown attribute name"},
    {"DATA_NOT_AVAILABLE", 10005, "the requested data is not available"},
    {"INDEX_OUT_OF_RANGE", 10006, "variable or constraint index out of range"},
    {"UNKNOWN_PARAMETER", 10007, "unknown parameter name"},
    {"VALUE_OUT_OF_RANGE", 10008, "parameter value outside its valid range"},
    {"CALLBACK", 10011, "error in a callback"},
    {"FILE_READ", 10012, "error reading a file"},
    {"FILE_WRITE", 10013, "error writing a file"},
    {"NUMERIC", 10014, "numerical error during the requested operation"},
    {"IIS_NOT_INFEASIBLE", 10015, "IIS computation asked of a feasible model"},
    {"NOT_FOR_MIP", 10016, "operation not valid for a MIP model"},
    {"OPTIMIZATION_IN_PROGRESS", 10017, "results queried while an optimization runs"},
    {"DUPLICATES", 10018, "duplicate entries in a list"},
    {"NODEFILE", 10019, "error reading or writing the node file"},
    {"Q_NOT_PSD", 10020, "Q matrix not positive semi-definite"},
    {"QCP_EQUALITY_CONSTRAINT", 10021, "quadratic constraint given as an equality"},
    {"NETWORK", 10022, "network error"},
    {"JOB_REJECTED", 10023, "job rejected by the Jobhost service"},
    {"NOT_SUPPORTED", 10024, "operation not supported"},
    {"EXCEED_2B_NONZEROS", 10025, "result too large for the query routine"},
    {"INVALID_PIECEWISE_OBJ", 10026, "problem with a piecewise-linear objective"},
    {"UPDATEMODE_CHANGE", 10027, nullptr},
    {"CLOUD", 10028, "error of the cloud service"},
    {"MODEL_MODIFICATION", 10029, "error during model modification or update"},
    {"JHWORKER", 10030, "error with the client-server application"},
    {"TUNE_MODEL_TYPES", 10031, "tuning asked over models of different types"},
    {"NOT_IN_MODEL", 20001, "variable or constraint not in the model"},
    {"FAILED_TO_CREATE_MODEL", 20002, "the requested model could not be created"},
    {"INTERNAL", 20003, "internal error of the solver library"},
};

std::string error_doc()
{
    std::string doc = "Halvex error codes.\n"
                      "\n"
                      "The library's return codes, carried by HalvexError in its errno, for\n"
                      "example exc.errno == HVX.Error.NOT_IN_MODEL.\n"
                      "\n";
    for (const ErrorCode &e : kErrorCodes)
        if (e.help)
            append_listing(doc, e.name, e.help, 26);
    return doc;
}

}   // namespace

int unit_errorconst(PyObject *module)
{
    std::string doc = error_doc();
    ClassBuilder b("ErrorConstClass", doc.c_str());
    for (const ErrorCode &e : kErrorCodes)
        b.value(e.name, PyLong_FromLong(e.value));
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
