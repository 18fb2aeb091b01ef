// names.hpp: the names a writer puts into a file.  A name the format cannot
// carry (empty, too long, bad characters, or repeating an earlier name of
// the same kind) is replaced by the default name of its position; a default
// name that some kept name already uses gets a "_<k>" suffix, so every
// written name is unique within its kind.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hvx::fmt {

constexpr size_t kMaxNameLength = 255;

struct WrittenNames {
    std::vector<std::string> names;
    int replaced = 0;   // non-empty names that had to be replaced
};

WrittenNames written_names(const std::vector<std::string> &names,
                           const std::function<bool(std::string_view)> &valid,
                           const std::function<std::string(int)> &default_name);

// The names of a list of images (general constraints, objectives), in order.
template <class Image>
std::vector<std::string> names_of(const std::vector<Image> &images)
{
    std::vector<std::string> names;
    names.reserve(images.size());
    for (const Image &i : images)
        names.push_back(i.name);
    return names;
}

// The names of scenarios as a file writes them, each the rest of its line:
// a name reads back as itself when it has no blank at either end, no control
// character and (in LP files, where one starts a comment) no backslash;
// another is written as S<k>, and counted in `replaced`.  Unnamed scenarios
// stay unnamed, and names may repeat: nothing looks a scenario up by name.
std::vector<std::string> scenario_names(const std::vector<std::string> &names, bool lp,
                                        int &replaced);

// A name that a picked name must avoid (the objective row of an MPS file).
std::string unused_name(std::string base, const std::vector<std::string> &taken);

// One log line about replaced names, or nothing when none were replaced.
std::string replaced_names_note(std::string_view format, int cols, int rows, int others);

}   // namespace hvx::fmt
