// params.hpp: the parameter registry and one environment's parameter values.
//
// The registry is built from hvx_param_table.inc; a parameter's number is its
// row in that table.  Values are kept canonical: doubles at or beyond
// +-1e100 are stored as +-1e100, every value lies within [min, max], and no
// string value is longer than kMaxStrParam bytes or holds a line break (so a
// parameter file can always hold it on one line).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hvx {

enum ParamType : int { kIntParam = 1, kDblParam = 2, kStrParam = 3 };

constexpr int kSecretParam = 0x20;   // never logged, never written
constexpr std::size_t kMaxStrParam = 511;   // callers read into 512 bytes
constexpr double kInfinity = 1e100;

struct ParamDef {
    const char *name;
    int type;
    double def, min, max;
    const char *def_str;
    int flags;
};

std::span<const ParamDef> param_table();

// Where parameter `i` takes effect (param_paths.inc): a set of these bits,
// 0 for a parameter honoured nowhere.
enum ParamPath : int { kPathHighs = 1, kPathCbc = 2, kPathCuts = 4, kPathLibrary = 8 };
int param_paths(int i);

// Number of the parameter called `name` (any case), or -1.
int find_param(std::string_view name);

// Like find_param, but an unknown name throws 10007.
int require_param(std::string_view name);

// Throws 10003 unless parameter `i` is of `type`.
void require_type(int i, int type);

// The number of a parameter known to exist with `type` (require_param and
// require_type): for callers that look a fixed name up once and then read
// by number.
int param_id(std::string_view name, int type);

// The value in the form of a "Set parameter" log line.
std::string format_param_value(const ParamDef &def, double num, const std::string &str);

class ParamValues {
public:
    ParamValues();

    double num(int i) const { return num_[i]; }
    const std::string &str(int i) const { return str_[i]; }
    bool is_default(int i) const;

    // Validated writes; they return true when the value changed and throw
    // Error (10003 wrong type or NaN, 10008 out of range) leaving the
    // value untouched.
    bool set_int(int i, int value);
    bool set_dbl(int i, double value);
    bool set_str(int i, std::string_view value);

    // Checks a string value without storing it.
    static void check_str(int i, std::string_view value);

    void reset();

private:
    std::vector<double> num_;
    std::vector<std::string> str_;
};

}   // namespace hvx
