// errorconst.cpp: ErrorConstClass, the error codes.
//
// Each code equals the HVX constant of the same name with the prefix ERROR_;
// both come from the library's table of return codes.  The class has no
// entry for 10032, which HVX carries only as ERROR_SECURITY, and it names
// 20003 INTERNAL where HVX says ERROR_INTERNAL.  It has no write guard.
#include "module/const_tables.h"
#include "binding/units.h"

#include <string>

namespace halvexpy {

namespace {

struct ErrorCode {
    const char *name;
    int value;
    bool listed;   // false: only the ERROR_-prefixed HVX constant carries it
    const char *help;   // "": left out of the docstring
};

#define HVX_ERROR(name, code, listed, text) {#name, code, listed != 0, text},
const ErrorCode kErrorCodes[] = {
#include "hvx_error_table.inc"
};
#undef HVX_ERROR

std::string error_doc()
{
    std::string doc = "Halvex error codes.\n"
                      "\n"
                      "The library's return codes, carried by HalvexError in its errno, for\n"
                      "example exc.errno == HVX.Error.NOT_IN_MODEL.\n"
                      "\n";
    for (const ErrorCode &e : kErrorCodes)
        if (e.listed && *e.help)
            append_listing(doc, e.name, e.help, 26);
    return doc;
}

}   // namespace

int unit_errorconst(PyObject *module)
{
    std::string doc = error_doc();
    ClassBuilder b("ErrorConstClass", doc.c_str());
    for (const ErrorCode &e : kErrorCodes)
        if (e.listed)
            b.value(e.name, PyLong_FromLong(e.value));
    Ref cls = Ref::steal(b.finish({}, module));
    return cls ? 0 : -1;
}

}   // namespace halvexpy
