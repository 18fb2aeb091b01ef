/*
 * Turns a parameter name into a position in one fixed table and keeps a checked set of values for
 * those positions. Lookups ignore ASCII case, and the resulting index is what the type checks, the
 * path bits and the value arrays all share. ParamValues holds a number and a string slot for every
 * row, and the row's type decides which one counts. Its setters check type and value before they
 * store, and report whether the value changed. Errors go through fail(), and the code after each
 * such call relies on it not returning.
 */
#include "store/params.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>

#include "registry/error.hpp"
#include "registry/utf8.hpp"

namespace hvx {

namespace {

// The include file expands to one initialiser per parameter; the macro drops the documentation
// columns after flags. A row's place in that file is the parameter's index everywhere below.
constexpr ParamDef kTable[] = {
#define HVX_PARAM(name, type, def, min, max, def_str, flags, group, summary, purpose, notes) \
    {#name, type, def, min, max, def_str, flags},
#include "hvx_param_table.inc"
#undef HVX_PARAM
};

constexpr int kCount = static_cast<int>(std::size(kTable));
static_assert(kCount == 175, "the parameter table has 175 rows");

// Folds only A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters pass unchanged.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const std::unordered_map<std::string, int> &index_by_name()
{
    // Built once on first use and never deleted, so lookups still work while other static objects
    // are being destroyed.
    static const auto *map = [] {
        auto *m = new std::unordered_map<std::string, int>();
        for (int i = 0; i < kCount; ++i)
            m->emplace(lower(kTable[i].name), i);
        return m;
    }();
    return *map;
}

const char *type_word(int type)
{
    return type == kIntParam ? "int" : type == kDblParam ? "double" : "string";
}

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double, so 0.1 prints as 0.1. It adds no terminator, hence the end pointer.
std::string shortest(double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Built by append: "(" + std::string inlines an insert on which GCC 12
// warns falsely (-Wrestrict).
std::string limits(const ParamDef &d)
{
    return std::string("(").append(format_param_value(d, d.min, {})) + " to " +
           format_param_value(d, d.max, {}) + ")";
}

// Combines one bit per letter, so "HC" gives kPathHighs | kPathCbc. In the constexpr table below,
// reaching the throw is a compile error, so a mistyped letter stops the build.
constexpr int path_bits(const char *letters)
{
    int bits = 0;
    for (; *letters; ++letters)
        bits |= *letters == 'H'   ? kPathHighs
                : *letters == 'C' ? kPathCbc
                : *letters == 'O' ? kPathCuts
                : *letters == 'L' ? kPathLibrary
                                  : throw "unknown path letter";
    return bits;
}

struct PathRow {
    const char *name;
    int bits;
};

constexpr PathRow kPaths[] = {
#define HVX_PATHS(name, letters) {#name, path_bits(letters)},
#include "store/param_paths.inc"
#undef HVX_PATHS
};

}   // namespace

// Returns the path bits of parameter i, which must be a valid table index. The list is matched by
// name once, so its order need not follow the table; a parameter it doesn't mention reads 0, and a
// listed name unknown to the table is skipped.
int param_paths(int i)
{
    static const std::vector<int> *bits = [] {
        auto *v = new std::vector<int>(kCount, 0);
        for (const PathRow &row : kPaths) {
            const int k = find_param(row.name);
            if (k >= 0)
                (*v)[size_t(k)] = row.bits;
        }
        return v;
    }();
    return (*bits)[size_t(i)];
}

std::span<const ParamDef> param_table() { return {kTable, kTable + kCount}; }

int find_param(std::string_view name)
{
    const auto &map = index_by_name();
    auto it = map.find(lower(name));
    return it == map.end() ? -1 : it->second;
}

void require_type(int i, int type)
{
    const ParamDef &d = kTable[i];
    if (d.type != type)
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("parameter ") + d.name + " is of type " +
                                             type_word(d.type) + ", not " + type_word(type));
}

int require_param(std::string_view name)
{
    int i = find_param(name);
    if (i < 0)
        fail(HVX_ERROR_UNKNOWN_PARAMETER, "unknown parameter '" + std::string(name) + "'");
    return i;
}

// Resolves the name before checking the type, so an unknown name is reported as such and not as a
// type mismatch.
int param_id(std::string_view name, int type)
{
    const int i = require_param(name);
    require_type(i, type);
    return i;
}

// Only one of num and str is used, depending on the type; an integer parameter held as 2.0 prints
// as 2.
std::string format_param_value(const ParamDef &def, double num, const std::string &str)
{
    switch (def.type) {
    case kIntParam: return std::to_string(static_cast<int>(num));
    case kDblParam: return shortest(num);
    default: return str;
    }
}

// Both arrays span the whole table, so an index from find_param fits either one without
// translation.
ParamValues::ParamValues() : num_(kCount), str_(kCount) { reset(); }

void ParamValues::reset()
{
    for (int i = 0; i < kCount; ++i) {
        num_[i] = kTable[i].def;
        str_[i] = kTable[i].def_str;
    }
}

// Exact comparison is enough for numbers because set_dbl stores every infinite or huge input in
// one form.
bool ParamValues::is_default(int i) const
{
    const ParamDef &d = kTable[i];
    return d.type == kStrParam ? str_[i] == d.def_str : num_[i] == d.def;
}

bool ParamValues::set_int(int i, int value)
{
    const ParamDef &d = kTable[i];
    require_type(i, kIntParam);
    // The limits are inclusive, and a rejected value leaves the old one in place.
    if (value < d.min || value > d.max)
        fail(HVX_ERROR_VALUE_OUT_OF_RANGE, "value " + std::to_string(value) +
                                               " out of range for parameter " + d.name + " " +
                                               limits(d));
    // Compared before the store; a 32-bit int fits a double exactly, so there are no false
    // changes.
    bool changed = num_[i] != value;
    num_[i] = value;
    return changed;
}

bool ParamValues::set_dbl(int i, double value)
{
    const ParamDef &d = kTable[i];
    require_type(i, kDblParam);
    // Must come before the range test, which NaN would pass because every comparison with it is
    // false.
    if (std::isnan(value))
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("NaN is not a value for parameter ") + d.name);
    // Infinite and huge inputs share one stored form, so that "default"
    // (sent as inf) and 1e100 compare equal everywhere.
    if (value >= kInfinity)
        value = kInfinity;
    else if (value <= -kInfinity)
        value = -kInfinity;
    if (value < d.min || value > d.max)
        fail(HVX_ERROR_VALUE_OUT_OF_RANGE, "value " + shortest(value) +
                                               " out of range for parameter " + d.name + " " +
                                               limits(d));
    bool changed = num_[i] != value;
    num_[i] = value;
    return changed;
}

// Holds all the string rules without storing anything, so a value can be tested on its own. The
// length limit counts bytes, not characters.
void ParamValues::check_str(int i, std::string_view value)
{
    const ParamDef &d = kTable[i];
    require_type(i, kStrParam);
    if (value.size() > kMaxStrParam)
        fail(HVX_ERROR_VALUE_OUT_OF_RANGE,
             "value of parameter " + std::string(d.name) + " is " + std::to_string(value.size()) +
                 " bytes long (at most " + std::to_string(kMaxStrParam) + ")");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "value of parameter " + std::string(d.name) + " contains a line break");
    // Values are shown, logged and written back as text: a byte that ends
    // them early or is no text would change what they say.
    if (value.find('\0') != std::string_view::npos)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "value of parameter " + std::string(d.name) + " contains a null character");
    if (!valid_utf8(value))
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "value of parameter " + std::string(d.name) + " is not valid UTF-8 text");
}

// Checks first, so a bad value is refused before the stored one is touched; setting the same text
// again returns false.
bool ParamValues::set_str(int i, std::string_view value)
{
    check_str(i, value);
    if (str_[i] == value)
        return false;
    str_[i] = value;
    return true;
}

}   // namespace hvx
