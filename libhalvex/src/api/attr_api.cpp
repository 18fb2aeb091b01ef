// The attribute engine calls.
#include "api/entry.hpp"
#include "halvex.h"
#include "store/attr.hpp"

using hvx::Access;
using hvx::ModelData;

extern "C" {

// Uses enter rather than enter_model, so the body gets the handle itself and no ModelData.
// attr_info takes only the name and the three output pointers, so the answer does not depend on
// what the model holds.
int HVXgetattrinfo(HVXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                   int *settableP)
{
    // The table is fixed: answered during a solve as well, so that a read
    // refused then says why instead of looking like an unknown name.
    return hvx::enter(model, hvx::Kind::kModel, "HVXgetattrinfo", [&](HVXmodel &h) {
        // enter hands over the handle without its data, so a model whose data is gone has to be
        // turned away here. The enter_model calls below receive a ModelData reference instead and
        // need no such test.
        if (!h.data)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "model has been freed");
        hvx::attr_info(attrname, datatypeP, attrtypeP, settableP);
    });
}

// The return value is the count itself, so it cannot carry an error code: a handle that
// check_handle rejects gives 0. A caller looping from 0 to the count with HVXgetattrname then
// simply does no iterations. The count is a constant and does not vary with the model.
int HVXgetnumattributes(HVXmodel *model)
{
    if (hvx::check_handle(model, hvx::Kind::kModel, "HVXgetnumattributes"))
        return 0;
    return hvx::kNumAttrs;
}

// Hands out the table's own string, not a copy, so the caller must neither free it nor write to
// it. The const_cast is there only because the C signature takes a char **.
int HVXgetattrname(HVXmodel *model, int i, char **attrnameP)
{
    return hvx::enter_model(model, "HVXgetattrname", Access::kRead, [&](ModelData &) {
        // Valid numbers run from 0 to kNumAttrs - 1; a number equal to the count is already out of
        // range. This test comes before the one on the pointer, so a call with both wrong reports
        // the index.
        if (i < 0 || i >= hvx::kNumAttrs)
            hvx::fail(HVX_ERROR_INDEX_OUT_OF_RANGE, "attribute number " + std::to_string(i) +
                                                        " out of range (" +
                                                        std::to_string(int(hvx::kNumAttrs)) + ")");
        if (!attrnameP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL name pointer");
        *attrnameP = const_cast<char *>(hvx::attr_def(i).name);
    });
}

// The type of valueP selects the attr_get variant: int * here, double * and char ** in the next
// two calls. Keep the parameter type in step with the function name, because nothing else tells
// attr_get which type was asked for.
int HVXgetintattr(HVXmodel *model, const char *attrname, int *valueP)
{
    return hvx::enter_model(model, "HVXgetintattr", Access::kRead,
                            [&](ModelData &m) { hvx::attr_get(m, attrname, valueP); });
}

int HVXgetdblattr(HVXmodel *model, const char *attrname, double *valueP)
{
    return hvx::enter_model(model, "HVXgetdblattr", Access::kRead,
                            [&](ModelData &m) { hvx::attr_get(m, attrname, valueP); });
}

// Passes a char **, so what comes back is a pointer to text and not characters copied into a
// caller's buffer.
int HVXgetstrattr(HVXmodel *model, const char *attrname, char **valueP)
{
    return hvx::enter_model(model, "HVXgetstrattr", Access::kRead,
                            [&](ModelData &m) { hvx::attr_get(m, attrname, valueP); });
}

// The setters mirror the getters but enter with Access::kWrite, and the static type of newvalue
// picks the attr_set variant. A new setter must ask for write access too, since enter_model learns
// from that argument alone that the model will change.
int HVXsetintattr(HVXmodel *model, const char *attrname, int newvalue)
{
    return hvx::enter_model(model, "HVXsetintattr", Access::kWrite,
                            [&](ModelData &m) { hvx::attr_set(m, attrname, newvalue); });
}

int HVXsetdblattr(HVXmodel *model, const char *attrname, double newvalue)
{
    return hvx::enter_model(model, "HVXsetdblattr", Access::kWrite,
                            [&](ModelData &m) { hvx::attr_set(m, attrname, newvalue); });
}

int HVXsetstrattr(HVXmodel *model, const char *attrname, const char *newvalue)
{
    return hvx::enter_model(model, "HVXsetstrattr", Access::kWrite,
                            [&](ModelData &m) { hvx::attr_set(m, attrname, newvalue); });
}

// The char * selects the single-character variant of attr_get_element; the string call further
// down passes a char ** instead. The element number is forwarded as given, with no range test at
// this level.
int HVXgetcharattrelement(HVXmodel *model, const char *attrname, int element, char *valueP)
{
    return hvx::enter_model(model, "HVXgetcharattrelement", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_element(m, attrname, element, valueP);
    });
}

int HVXgetintattrelement(HVXmodel *model, const char *attrname, int element, int *valueP)
{
    return hvx::enter_model(model, "HVXgetintattrelement", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_element(m, attrname, element, valueP);
    });
}

int HVXgetdblattrelement(HVXmodel *model, const char *attrname, int element, double *valueP)
{
    return hvx::enter_model(model, "HVXgetdblattrelement", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_element(m, attrname, element, valueP);
    });
}

int HVXgetstrattrelement(HVXmodel *model, const char *attrname, int element, char **valueP)
{
    return hvx::enter_model(model, "HVXgetstrattrelement", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_element(m, attrname, element, valueP);
    });
}

// newvalue stays a char all the way into attr_set_element. Widening it to int on the way would
// select the integer variant instead.
int HVXsetcharattrelement(HVXmodel *model, const char *attrname, int element, char newvalue)
{
    return hvx::enter_model(model, "HVXsetcharattrelement", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_element(m, attrname, element, newvalue);
    });
}

int HVXsetintattrelement(HVXmodel *model, const char *attrname, int element, int newvalue)
{
    return hvx::enter_model(model, "HVXsetintattrelement", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_element(m, attrname, element, newvalue);
    });
}

int HVXsetdblattrelement(HVXmodel *model, const char *attrname, int element, double newvalue)
{
    return hvx::enter_model(model, "HVXsetdblattrelement", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_element(m, attrname, element, newvalue);
    });
}

int HVXsetstrattrelement(HVXmodel *model, const char *attrname, int element, const char *newvalue)
{
    return hvx::enter_model(model, "HVXsetstrattrelement", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_element(m, attrname, element, newvalue);
    });
}

// Reads len values in a single entry to the model. len, ind and values are forwarded untested, so
// any limits on them are up to attr_get_list.
int HVXgetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *values)
{
    return hvx::enter_model(model, "HVXgetcharattrlist", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_list(m, attrname, len, ind, values);
    });
}

int HVXgetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *values)
{
    return hvx::enter_model(model, "HVXgetintattrlist", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_list(m, attrname, len, ind, values);
    });
}

int HVXgetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *values)
{
    return hvx::enter_model(model, "HVXgetdblattrlist", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_list(m, attrname, len, ind, values);
    });
}

int HVXgetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **values)
{
    return hvx::enter_model(model, "HVXgetstrattrlist", Access::kRead, [&](ModelData &m) {
        hvx::attr_get_list(m, attrname, len, ind, values);
    });
}

// The C signature takes a plain char *, while the cast passes the values on as const, which
// selects the read-only form of the argument. The integer and double list setters do the same.
int HVXsetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *newvalues)
{
    return hvx::enter_model(model, "HVXsetcharattrlist", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_list(m, attrname, len, ind, static_cast<const char *>(newvalues));
    });
}

int HVXsetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *newvalues)
{
    return hvx::enter_model(model, "HVXsetintattrlist", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_list(m, attrname, len, ind, static_cast<const int *>(newvalues));
    });
}

int HVXsetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *newvalues)
{
    return hvx::enter_model(model, "HVXsetdblattrlist", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_list(m, attrname, len, ind, static_cast<const double *>(newvalues));
    });
}

// Here const goes on the array of pointers, not on the characters: a char ** converts to char
// *const *, but C++ does not allow it to become const char ** implicitly.
int HVXsetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **newvalues)
{
    return hvx::enter_model(model, "HVXsetstrattrlist", Access::kWrite, [&](ModelData &m) {
        hvx::attr_set_list(m, attrname, len, ind, static_cast<char *const *>(newvalues));
    });
}

// Reads no attribute value: the model data is ignored and only the name goes to attr_known, whose
// result is not used.
int HVXprefetchattr(HVXmodel *model, const char *attrname)
{
    return hvx::enter_model(model, "HVXprefetchattr", Access::kRead,
                            [&](ModelData &) { hvx::attr_known(attrname); });
}

// Returns a yes or no and not an error code, so a caller cannot tell an unavailable attribute from
// a call that failed.
int HVXisattravailable(HVXmodel *model, const char *attrname)
{
    // Starts at 0 so that the answer is still no when enter_model fails before or inside the body;
    // its return code is dropped on purpose below.
    int available = 0;
    hvx::enter_model(model, "HVXisattravailable", Access::kRead,
                     [&](ModelData &m) { available = hvx::attr_available(m, attrname) ? 1 : 0; });
    return available;
}

}   // extern "C"
