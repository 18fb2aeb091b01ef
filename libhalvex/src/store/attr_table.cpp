// attr_table.cpp: the attribute rows and the case-insensitive name lookup.
#include <cstring>
#include <string>
#include <unordered_map>

#include "store/attr.hpp"

namespace hvx {

namespace {

// Expands an included attribute list into a constant array of rows and resolves names to rows
// without regard to ASCII case. find_attr tries the calling thread's last hit, then a hash map
// keyed by lowercased names; attr_def turns the resulting id back into its row. An id is simply
// the row's position, so the list's order decides it.
constexpr int kT_C = kTypeChar, kT_I = kTypeInt, kT_D = kTypeDbl, kT_S = kTypeStr;
constexpr bool kW_R = false, kW_W = true;
constexpr Avail kAv_A = Avail::kAlways, kAv_S = Avail::kSolution, kAv_D = Avail::kDuals,
                kAv_B = Avail::kBasis, kAv_I = Avail::kIis, kAv_M = Avail::kMultiObj,
                kAv_C = Avail::kScenario, kAv_T = Avail::kTune, kAv_N = Avail::kNever,
                kAv_Y = Avail::kRays, kAv_G = Avail::kRanging, kAv_O = Avail::kBound,
                kAv_K = Avail::kKappa,
                kAv_X = Avail::kBarrier, kAv_P = Avail::kPresolve,
                kAv_Q = Avail::kQuadDuals;
constexpr Sel kSel_None = Sel::kNone, kSel_Obj = Sel::kObj, kSel_Scen = Sel::kScen,
              kSel_Soln = Sel::kSoln, kSel_Start = Sel::kStart;

// List tokens are pasted onto the prefixes above: type C becomes kT_C, settable W becomes kW_W. A
// new token needs its constant first.
const AttrDef kTable[kNumAttrs] = {
#define HVX_ATTR(name, type, kind, settable, avail, sel, data, group, summary) \
    {#name, kT_##type, kind, kW_##settable, kAv_##avail, kSel_##sel, data != 0},
#include "hvx_attr_table.inc"
#undef HVX_ATTR
};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

const std::unordered_map<std::string, int> &index()
{
    // Built once, on first use, even with competing threads; never freed, so lookups during static
    // destruction still work.
    static const auto *map = [] {
        auto *m = new std::unordered_map<std::string, int>();
        for (int i = 0; i < kNumAttrs; ++i)
            m->emplace(lower(kTable[i].name), i);
        return m;
    }();
    return *map;
}

}   // namespace

// No range check: the -1 of a failed find_attr must not get here.
const AttrDef &attr_def(int id) { return kTable[id]; }

int find_attr(std::string_view name)
{
    // Attribute names are short; longer texts cannot match.
    if (name.empty() || name.size() > 32)
        return -1;
    // The name found last on this thread, as it was given: a loop reading
    // one attribute of many elements asks for the same name every time.
    struct Last {
        char text[32];
        size_t size = 0;
        int id = -1;
    };
    thread_local Last last;
    // Compares exact case, so "LB" after "lb" goes through the map. The initial size 0 cannot
    // match, since empty names returned earlier.
    if (last.size == name.size() && std::memcmp(last.text, name.data(), name.size()) == 0)
        return last.id;
    char buf[33];
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    auto it = index().find(std::string(buf, name.size()));
    if (it == index().end())
        return -1;
    std::memcpy(last.text, name.data(), name.size());
    last.size = name.size();
    last.id = it->second;
    return it->second;
}

}   // namespace hvx
