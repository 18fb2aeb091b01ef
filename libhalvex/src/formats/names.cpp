/*
 * Turns a model's names into ones a file format can carry, replacing those that do not fit with
 * defaults built from their position and counting the swaps. written_names takes the format's rule
 * and its defaults from the caller, while scenario_names applies its own rule. Both return lists
 * parallel to their input, so a model index also finds the written name. The counts are then
 * summed into one warning line.
 */
#include "formats/names.hpp"

#include <unordered_set>

namespace hvx::fmt {

WrittenNames written_names(const std::vector<std::string> &names,
                           const std::function<bool(std::string_view)> &valid,
                           const std::function<std::string(int)> &default_name)
{
    WrittenNames out;
    out.names.resize(names.size());
    std::unordered_set<std::string_view> used;
    used.reserve(names.size() * 2);
    std::vector<char> keep(names.size(), 0);
    // Kept names are settled first, so a default picked later can never
    // collide with a name further down the list.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &n = names[i];
        if (n.empty())
            continue;
        // Validity is tested first, so a rejected name does not reserve its spelling. Of equal
        // names the first is kept and later ones count as replaced; empty names get defaults
        // uncounted.
        if (valid(n) && used.insert(n).second)
            keep[i] = 1;
        else
            ++out.replaced;
    }
    std::unordered_set<std::string> defaults_taken;
    for (size_t i = 0; i < names.size(); ++i) {
        if (keep[i]) {
            out.names[i] = names[i];
            continue;
        }
        std::string base = default_name(static_cast<int>(i));
        std::string cand = base;
        // With names {"", "O0"} and defaults O0, O1, entry 0 finds O0 kept by entry 1 and becomes
        // O0_1.
        for (int k = 1; used.count(cand) || defaults_taken.count(cand); ++k)
            cand = base + "_" + std::to_string(k);
        // Plain defaults are not recorded, so default_name must give a different string for each
        // position.
        if (cand != base)
            defaults_taken.insert(cand);
        out.names[i] = std::move(cand);
    }
    return out;
}

std::vector<std::string> scenario_names(const std::vector<std::string> &names, bool lp,
                                        int &replaced)
{
    // Needs a non-empty name, since front() and back() are read; inner spaces pass.
    auto ok = [lp](const std::string &n) {
        if (n.size() > kMaxNameLength || n.front() == ' ' || n.back() == ' ')
            return false;
        for (unsigned char c : n)
            if (c < ' ' || c == 127 || (lp && c == '\\'))
                return false;
        return true;
    };
    std::vector<std::string> out(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        if (names[k].empty())
            continue;
        if (ok(names[k])) {
            out[k] = names[k];
        } else {
            out[k] = std::string("S").append(std::to_string(k));
            // Adds to the caller's running count, which is not reset here.
            ++replaced;
        }
    }
    return out;
}

// If taken holds OBJ and OBJ_1, base OBJ yields OBJ_2.
std::string unused_name(std::string base, const std::vector<std::string> &taken)
{
    std::unordered_set<std::string_view> set(taken.begin(), taken.end());
    std::string cand = base;
    for (int k = 1; set.count(cand); ++k)
        cand = base + "_" + std::to_string(k);
    return cand;
}

std::string replaced_names_note(std::string_view format, int cols, int rows, int others)
{
    int total = cols + rows + others;
    if (total == 0)
        return {};
    return "Warning: " + std::to_string(total) + " name" + (total == 1 ? "" : "s") +
           " not valid in " + std::string(format) + " format (" + std::to_string(cols) +
           " variable, " + std::to_string(rows) + " constraint, " + std::to_string(others) +
           " other) written as default names";
}

}   // namespace hvx::fmt
