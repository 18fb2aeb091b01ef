// sos_rows.cpp: an SOS2 chain as rows over about log2(n) binaries (see
// sos_rows.hpp).
#include "solve/sos_rows.hpp"

#include <algorithm>
#include <cmath>

namespace hvx::solve {

namespace {
// Turns a chain of points into the index sets that let a few binaries pick one segment, and bounds
// a sum of columns from the rows of a Problem. `gray_bits` needs only the point count.
// `row_cap_of_sum` walks the first member's column in the Problem, then reads each candidate row
// through a `RowView`, which must come from that same Problem.
constexpr double kInfinite = 1e100;
}

GrayBits gray_bits(size_t points)
{
    GrayBits out;
    if (points <= 2)
        return out;
    const size_t segments = points - 1;
    size_t bits = 0;
    while ((size_t(1) << bits) < segments)
        ++bits;
    // With 5 points there are 4 segments coded 00, 01, 11, 10: point 2 lies on 01 and 11, so it
    // goes to one[0], and bit 1, which differs, leaves it out.
    const size_t padded = size_t(1) << bits;
    out.one.resize(bits);
    out.zero.resize(bits);
    auto code = [](size_t s) { return s ^ (s >> 1); };
    for (size_t j = 0; j < points; ++j) {
        // The segments of point j: j - 1 and j, within the padded chain.
        const size_t first = j > 0 ? j - 1 : j;
        // Only when points - 1 is a power of two does the last point lack a segment to its right;
        // otherwise a padding segment counts too.
        const size_t last = j < padded ? j : j - 1;
        for (size_t l = 0; l < bits; ++l) {
            bool all_set = true, all_clear = true;
            for (size_t s = first; s <= last; ++s) {
                const bool set = (code(s) >> l) & 1;
                all_set = all_set && set;
                all_clear = all_clear && !set;
            }
            if (all_set)
                out.one[l].push_back(int(j));
            else if (all_clear)
                out.zero[l].push_back(int(j));
        }
    }
    return out;
}

RowView::RowView(const Problem &p)
{
    const int built = static_cast<int>(p.a_start.size()) - 1;
    // Counts go one place up, so the running sum turns them into row starts. Columns are then
    // visited in ascending order, which leaves each row sorted by column.
    start.assign(size_t(p.nrows) + 1, 0);
    for (int j = 0; j < built; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            ++start[size_t(p.a_index[size_t(k)]) + 1];
    for (size_t i = 0; i < size_t(p.nrows); ++i)
        start[i + 1] += start[i];
    col.resize(size_t(start.back()));
    val.resize(col.size());
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int j = 0; j < built; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            const int at = fill[size_t(p.a_index[size_t(k)])]++;
            col[size_t(at)] = j;
            val[size_t(at)] = p.a_value[size_t(k)];
        }
}

double row_cap_of_sum(const Problem &p, const RowView &rows, const std::vector<int> &members,
                      const std::vector<double> &lo, const std::vector<double> &hi)
{
    if (members.empty() || size_t(members.front()) + 1 >= p.a_start.size())
        return kInfinite;
    std::vector<int> sorted(members);
    std::sort(sorted.begin(), sorted.end());
    auto member = [&](int j) { return std::binary_search(sorted.begin(), sorted.end(), j); };
    const int j0 = members.front();
    double best = kInfinite;
    // A usable row must hold every member, so scanning the first member's column finds all
    // candidates.
    for (int k = p.a_start[size_t(j0)]; k < p.a_start[size_t(j0) + 1]; ++k) {
        const int i = p.a_index[size_t(k)];
        const double a = p.a_value[size_t(k)];
        // With s the sign of a:  s * row <= side.
        const double s = a > 0 ? 1.0 : -1.0;
        const double side = a > 0 ? p.row_hi[size_t(i)] : -p.row_lo[size_t(i)];
        if (a == 0.0 || !(side < kInfinite))
            continue;
        double rest_min = 0.0;   // least value of s * (the non-members' part)
        size_t count = 0;
        bool ok = true;
        for (int t = rows.start[size_t(i)]; t < rows.start[size_t(i) + 1] && ok; ++t) {
            const int j = rows.col[size_t(t)];
            const double v = s * rows.val[size_t(t)];
            if (member(j)) {
                ok = v == s * a;
                ++count;
                continue;
            }
            const double m = v > 0 ? v * lo[size_t(j)] : v * hi[size_t(j)];
            ok = std::fabs(m) < kInfinite;
            rest_min += m;
        }
        // A repeated member makes this count fall short, so no row qualifies. For 2x + 2y + z <=
        // 10 with z >= 1, the cap on x + y is (10 - 1) / 2 = 4.5.
        if (ok && count == sorted.size())
            best = std::min(best, (side - rest_min) / (s * a));
    }
    return best;
}

}   // namespace hvx::solve
