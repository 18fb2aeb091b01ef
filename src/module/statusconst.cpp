// statusconst.cpp: StatusConstClass, the optimization status codes.
//
// The codes come from the library's table of status codes, as do the
// status group of HVX and the library's own.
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
#define HVX_STATUS(name, id, code, text) {#name, code, text},
#include "hvx_status_table.inc"
#undef HVX_STATUS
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
