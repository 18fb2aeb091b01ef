// genconstr_text.hpp: what the LP and MPS files share about general
// constraints, piecewise-linear objectives and several objectives: the kind
// words, the approximation options of the function kinds, and the checks a
// reader makes before anything reaches a model (each returns "" when the
// record is sound, else what is wrong with it, for a message naming the
// line).  Column indices are the readers' own business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/image.hpp"

namespace hvx::fmt {

// Kind numbers, as the model store numbers them (checked in store_glue.cpp).
enum GcKind : int {
    kGcMax = 0,
    kGcMin,
    kGcAbs,
    kGcAnd,
    kGcOr,
    kGcNorm,
    kGcIndicator,
    kGcPwl,
    kGcPoly,
    kGcExp,
    kGcExpA,
    kGcLog,
    kGcLogA,
    kGcPow,
    kGcSin,
    kGcCos,
    kGcTan,
    kGcLogistic,
    kGcKinds
};

inline bool gc_is_function(int type) { return type >= kGcPoly && type <= kGcLogistic; }
// Function kinds with one number beside their two variables.
inline bool gc_has_parameter(int type)
{
    return type == kGcExpA || type == kGcLogA || type == kGcPow;
}

// "MAX", "INDICATOR", ... (upper case); nullptr for an unknown kind.
const char *gc_kind_word(int type);
// The kind of a word, in any case; -1 when it names none.
int gc_kind_of(std::string_view word);

// The options of a function kind as written: "Key=Value" items separated
// by blanks, those that differ from the library defaults only.
std::string gc_options_text(int func_pieces, double piece_length, double piece_error,
                            double piece_ratio, int nonlinear);
// Every option at its library default, ahead of a file's own options.
const char *gc_default_options();
// "" when `opts` is a list of known options with values in range.
std::string gc_check_options(std::string_view opts);

// Sums the values of a repeated column into its first place, so that the
// checks see the sums the model would keep.
void merge_repeats(std::vector<int> &ind, std::vector<double> &val);

// The most objectives and scenarios a model takes.
constexpr size_t kMaxObjectives = 100000;
constexpr size_t kMaxScenarios = 100000;

std::string gc_check(const GenConstrImage &c);
std::string pwl_obj_check(const std::vector<double> &x, const std::vector<double> &y);
std::string objective_check(const ObjectiveImage &o);

}   // namespace hvx::fmt
