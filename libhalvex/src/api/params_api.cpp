// Parameter entry points.  They work on started and unstarted environments
// alike, and on the environments of models.
#include <cstring>
#include <string>

#include "halvex.h"
#include "api/entry.hpp"
#include "formats/param_file.hpp"
#include "store/env.hpp"
#include "store/env_data.hpp"
#include "store/params.hpp"

namespace {

// The parameter `name` must be of `type`.
const hvx::ParamDef &lookup(const char *name, int type = 0)
{
    if (!name)
        hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no parameter name");
    // require_param settles the name before the index is used. A type of 0, the default, skips the
    // type check, which suits callers that work for parameters of every type.
    int i = hvx::require_param(name);
    if (type)
        hvx::require_type(i, type);
    return hvx::param_table()[i];
}

// Subtracts the table's start from the entry's address, so the fifth entry gives 4. The reference
// must point into the table itself, as the one from lookup does; a copied ParamDef would give a
// meaningless result.
int index_of(const hvx::ParamDef &d) { return static_cast<int>(&d - hvx::param_table().data()); }

}   // namespace

extern "C" {

int HVXgetnumparams(HVXenv *env)
{
    // Has no way to return an error code, so an environment that is not live gives 0.
    return hvx::live(env) ? static_cast<int>(hvx::param_table().size()) : 0;
}

int HVXgetparamname(HVXenv *env, int i, char **paramnameP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetparamname", [&](HVXenv &) {
        auto table = hvx::param_table();
        // Valid numbers run from 0 to size minus 1, so a caller can loop up to HVXgetnumparams.
        // The negative test comes first, and the size is cast to keep the comparison signed.
        if (i < 0 || i >= static_cast<int>(table.size()))
            hvx::fail(HVX_ERROR_INDEX_OUT_OF_RANGE,
                      "parameter number " + std::to_string(i) + " out of range (" +
                          std::to_string(table.size()) + " parameters)");
        if (!paramnameP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no output pointer");
        *paramnameP = const_cast<char *>(table[i].name);
    });
}

int HVXgetparamtype(HVXenv *env, const char *paramname)
{
    // Answers -1 for a bad environment, a NULL name and an unknown name alike, so the caller
    // cannot tell them apart. It uses find_param, whose negative result marks a miss, instead of
    // lookup, which would raise an error.
    if (!hvx::live(env) || !paramname)
        return -1;
    int i = hvx::find_param(paramname);
    return i < 0 ? -1 : hvx::param_table()[i].type;
}

int HVXgetparamflags(HVXenv *env, const char *paramname, int *flagsP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetparamflags", [&](HVXenv &) {
        // No type is given, so flags can be read for parameters of any type.
        const hvx::ParamDef &d = lookup(paramname);
        if (!flagsP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no output pointer");
        *flagsP = d.flags;
    });
}

int HVXgetintparaminfo(HVXenv *env, const char *paramname, int *valueP, int *minP, int *maxP,
                       int *defP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetintparaminfo", [&](HVXenv &e) {
        const hvx::ParamDef &d = lookup(paramname, hvx::kIntParam);
        const hvx::EnvData &data = hvx::body(e);
        // Current values come from the environment, while limits and default come from the shared
        // table. Integer parameters are read through the same num() accessor as doubles, hence the
        // cast. Each output may be NULL.
        if (valueP)
            *valueP = static_cast<int>(data.params.num(index_of(d)));
        if (minP)
            *minP = static_cast<int>(d.min);
        if (maxP)
            *maxP = static_cast<int>(d.max);
        if (defP)
            *defP = static_cast<int>(d.def);
    });
}

int HVXgetdblparaminfo(HVXenv *env, const char *paramname, double *valueP, double *minP,
                       double *maxP, double *defP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetdblparaminfo", [&](HVXenv &e) {
        // The type check keeps this call to double parameters; an integer parameter must be read
        // through HVXgetintparaminfo.
        const hvx::ParamDef &d = lookup(paramname, hvx::kDblParam);
        const hvx::EnvData &data = hvx::body(e);
        if (valueP)
            *valueP = data.params.num(index_of(d));
        if (minP)
            *minP = d.min;
        if (maxP)
            *maxP = d.max;
        if (defP)
            *defP = d.def;
    });
}

int HVXgetstrparaminfo(HVXenv *env, const char *paramname, char *valueP, char *defP)
{
    // Both buffers hold 512 bytes; values and defaults are at most 511.
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetstrparaminfo", [&](HVXenv &e) {
        const hvx::ParamDef &d = lookup(paramname, hvx::kStrParam);
        const hvx::EnvData &data = hvx::body(e);
        if (valueP) {
            const std::string &v = data.params.str(index_of(d));
            // The extra byte copies the terminator, so a 5-character value writes 6 bytes. No size
            // is passed in, so the copy depends on the length limit above; HVXgetlongstrparam is
            // the variant with a size.
            std::memcpy(valueP, v.c_str(), v.size() + 1);
        }
        if (defP)
            std::memcpy(defP, d.def_str, std::strlen(d.def_str) + 1);
    });
}

int HVXgetlongstrparam(HVXenv *env, const char *paramname, char *value, int size, int *requiredlenP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetlongstrparam", [&](HVXenv &e) {
        const hvx::ParamDef &d = lookup(paramname, hvx::kStrParam);
        if (size < 0)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "negative buffer size " + std::to_string(size));
        // A NULL buffer is accepted only with size 0, which makes the call a pure length query.
        if (size > 0 && !value)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no buffer");
        const std::string &v = hvx::body(e).params.str(index_of(d));
        // Skipping size 0 matters because the unsigned subtraction below would wrap around to a
        // huge count.
        if (size > 0) {
            // Leaves room for the terminator and cuts longer values. With size 8 and a
            // 20-character value, n is 7 and value[7] becomes the NUL; with size 1 only the NUL is
            // written.
            size_t n = std::min(v.size(), static_cast<size_t>(size) - 1);
            std::memcpy(value, v.data(), n);
            value[n] = '\0';
        }
        // Reports the full length even when the copy was cut, without the terminator, so a
        // complete copy needs a buffer of this length plus 1.
        if (requiredlenP)
            *requiredlenP = static_cast<int>(v.size());
    });
}

int HVXsetintparam(HVXenv *env, const char *paramname, int value)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXsetintparam", [&](HVXenv &e) {
        // lookup rejects an unknown name or a wrong type before anything is set, and the setter
        // receives the name as the table spells it. The value itself goes on unchecked to
        // set_int_param.
        hvx::set_int_param(e, lookup(paramname, hvx::kIntParam).name, value);
    });
}

int HVXsetdblparam(HVXenv *env, const char *paramname, double value)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXsetdblparam", [&](HVXenv &e) {
        hvx::set_dbl_param(e, lookup(paramname, hvx::kDblParam).name, value);
    });
}

int HVXsetstrparam(HVXenv *env, const char *paramname, const char *value)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXsetstrparam", [&](HVXenv &e) {
        const hvx::ParamDef &d = lookup(paramname, hvx::kStrParam);
        // Tested after lookup, so a wrong name is reported ahead of a missing value. An empty
        // string is not NULL and is passed on.
        if (!value)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no value");
        hvx::set_str_param(e, d.name, value);
    });
}

int HVXresetparams(HVXenv *env)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXresetparams",
                      [&](HVXenv &e) { hvx::reset_params(hvx::body(e)); });
}

int HVXreadparams(HVXenv *env, const char *filename)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXreadparams",
                      [&](HVXenv &e) { hvx::read_param_file(e, filename); });
}

int HVXwriteparams(HVXenv *env, const char *filename)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXwriteparams",
                      [&](HVXenv &e) { hvx::write_param_file(e, filename); });
}

}   // extern "C"
