// set_order.cpp: rows that order interchangeable SOS sets (see
// set_order.hpp).
//
// Sets are grouped by what a swap must keep member by member (the set's
// type and size, each member's cost, bounds, kind and count of entries);
// within a group each set is compared with the first set of the classes
// found so far.  The swap of sets A and B (member k of A for member k of B,
// in weight order) maps the problem onto itself when the rows that touch
// A or B, each with its members swapped, are the same rows again (as a
// multiset: a row may become another, the two sum rows of A and B, or
// itself, the demand row).  A swap of A with the class's first set R, and
// of B with R, give the swap of A with B (R A)(R B)(R A): every order of a
// class's sets maps the problem onto itself, and one of them sorts any
// point by f.
#include "solve/set_order.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "solve/sos_rows.hpp"

namespace hvx::solve {

namespace {

constexpr double kInfinite = 1e100;

// The entries of rows compared, over the whole model: a model of many sets
// alike member by member, yet not interchangeable, stops being looked at.
constexpr size_t kWorkLimit = 20000000;
// The classes of its group a set is compared with before it starts its own.
constexpr size_t kTries = 8;
// Classes of more sets stay unordered.  Measured on copies of one 4-point
// curve summing to a demand: ordered, 13 copies took 94 nodes against 684,
// 50 copies 93 nodes against a 5 s limit unordered; but 100 to 400 copies,
// whose relaxation leaves at most one copy between points, took 0-4 nodes
// either way and 3-7 times the time ordered, and 500 copies ran into the
// limit ordered where unordered they took 0.2 s.
constexpr size_t kLargestClass = 64;

// Per set its members in weight order; empty for a set that cannot be
// swapped member by member (tied weights, a column in two sets).
std::vector<std::vector<int>> chains_of(const Problem &p)
{
    const size_t n = p.sos_type.size();
    std::vector<std::vector<int>> chain(n);
    std::vector<int> owner(size_t(p.ncols), -1);
    std::vector<char> ok(n, 1);
    for (size_t k = 0; k < n; ++k) {
        std::vector<std::pair<double, int>> order;
        for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
            order.push_back({p.sos_weight[size_t(t)], p.sos_index[size_t(t)]});
        std::sort(order.begin(), order.end());
        for (size_t t = 0; t < order.size(); ++t) {
            const int j = order[t].second;
            if ((t > 0 && order[t].first == order[t - 1].first) || j < 0 || j >= p.ncols) {
                ok[k] = 0;
                continue;
            }
            if (owner[size_t(j)] >= 0) {
                ok[k] = 0;
                ok[size_t(owner[size_t(j)])] = 0;
            }
            owner[size_t(j)] = int(k);
            chain[k].push_back(j);
        }
    }
    for (size_t k = 0; k < n; ++k)
        if (!ok[k])
            chain[k].clear();
    return chain;
}

// What a swap must keep, member by member: the set's type and size, then
// per member its cost, bounds, kind and number of entries.
std::vector<double> key_of(const Problem &p, int type, const std::vector<int> &chain)
{
    std::vector<double> key{double(type), double(chain.size())};
    for (int j : chain) {
        const size_t c = size_t(j);
        key.insert(key.end(), {p.cost[c], p.col_lo[c], p.col_hi[c],
                               p.kind.empty() ? 0.0 : double(p.kind[c]),
                               double(p.a_start[c + 1] - p.a_start[c])});
    }
    return key;
}

struct RowKey {
    double lo, hi, len;
    std::vector<std::pair<int, double>> entries;   // by column
    bool operator<(const RowKey &o) const
    {
        return std::tie(lo, hi, len, entries) < std::tie(o.lo, o.hi, o.len, o.entries);
    }
    bool operator==(const RowKey &o) const
    {
        return lo == o.lo && hi == o.hi && len == o.len && entries == o.entries;
    }
};

class Swaps {
public:
    explicit Swaps(const Problem &p)
        : p_(p), rows_(p), image_(size_t(p.ncols), -1), part_(size_t(p.nrows))
    {
    }

    bool spent() const { return work_ > kWorkLimit; }

    // True when swapping a and b member by member maps the problem onto
    // itself (the two are alike by key_of).  A touched row whose entries in
    // a and b the swap maps onto themselves is its own image (the demand
    // row), seen from the columns alone; the rows left (each set's own) must
    // be one another's images, compared whole.
    bool swappable(const std::vector<int> &a, const std::vector<int> &b)
    {
        for (size_t k = 0; k < a.size(); ++k) {
            image_[size_t(a[k])] = b[k];
            image_[size_t(b[k])] = a[k];
        }
        std::vector<int> touched;
        for (const std::vector<int> *set : {&a, &b})
            for (int j : *set)
                for (int e = p_.a_start[size_t(j)]; e < p_.a_start[size_t(j) + 1]; ++e) {
                    const size_t i = size_t(p_.a_index[size_t(e)]);
                    if (part_[i].empty())
                        touched.push_back(int(i));
                    part_[i].push_back({j, p_.a_value[size_t(e)]});
                }
        // The rows the swap moves, first by their sides, length and entries
        // in the sets alone: most pairs that are no swap fail there.
        std::vector<int> moved;
        std::vector<RowKey> before, after;
        for (int i : touched) {
            std::vector<std::pair<int, double>> &own = part_[size_t(i)];
            std::vector<std::pair<int, double>> swapped;
            for (const auto &[j, v] : own)
                swapped.push_back({image_[size_t(j)], v});
            work_ += own.size();
            std::sort(own.begin(), own.end());
            std::sort(swapped.begin(), swapped.end());
            if (own != swapped) {
                moved.push_back(i);
                const double len = double(rows_.start[size_t(i) + 1] - rows_.start[size_t(i)]);
                before.push_back({p_.row_lo[size_t(i)], p_.row_hi[size_t(i)], len, std::move(own)});
                after.push_back({p_.row_lo[size_t(i)], p_.row_hi[size_t(i)], len, std::move(swapped)});
            }
            own.clear();
        }
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        const bool may = before == after;
        before.clear();
        after.clear();
        for (int i : may ? moved : std::vector<int>{}) {
            RowKey was{p_.row_lo[size_t(i)], p_.row_hi[size_t(i)], 0.0, {}}, now = was;
            for (int t = rows_.start[size_t(i)]; t < rows_.start[size_t(i) + 1]; ++t) {
                const int j = rows_.col[size_t(t)];
                const double v = rows_.val[size_t(t)];
                was.entries.push_back({j, v});
                now.entries.push_back({image_[size_t(j)] >= 0 ? image_[size_t(j)] : j, v});
            }
            work_ += 2 * was.entries.size();
            std::sort(was.entries.begin(), was.entries.end());
            std::sort(now.entries.begin(), now.entries.end());
            before.push_back(std::move(was));
            after.push_back(std::move(now));
        }
        for (size_t k = 0; k < a.size(); ++k)
            image_[size_t(a[k])] = image_[size_t(b[k])] = -1;
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        return may && before == after;
    }

    // The coefficients of f for the class of a and b: those of a row that
    // holds a and b alike, where they rise or fall strictly along the set;
    // else the positions 1, 2, ...
    std::vector<double> order_coefficients(const std::vector<int> &a, const std::vector<int> &b)
    {
        const size_t n = a.size();
        // The rows of a's first member, and per row the coefficients of a's
        // members (first n) and b's (last n), gathered from the columns.
        std::vector<int> rows;
        const int j0 = a.front();
        for (int e = p_.a_start[size_t(j0)]; e < p_.a_start[size_t(j0) + 1]; ++e) {
            const size_t i = size_t(p_.a_index[size_t(e)]);
            if (part_[i].empty()) {
                rows.push_back(int(i));
                part_[i].assign(2 * n, {0, 0.0});
            }
        }
        for (size_t k = 0; k < 2 * n; ++k) {
            const int j = k < n ? a[k] : b[k - n];
            for (int e = p_.a_start[size_t(j)]; e < p_.a_start[size_t(j) + 1]; ++e)
                if (auto &c = part_[size_t(p_.a_index[size_t(e)])]; !c.empty())
                    c[k].second = p_.a_value[size_t(e)];
        }
        std::vector<double> f;
        for (int i : rows) {
            std::vector<std::pair<int, double>> &c = part_[size_t(i)];
            bool rises = true, falls = true, alike = true;
            for (size_t k = 0; k < n; ++k) {
                alike = alike && c[k].second == c[n + k].second;
                if (k > 0) {
                    rises = rises && c[k].second > c[k - 1].second;
                    falls = falls && c[k].second < c[k - 1].second;
                }
            }
            if (f.empty() && alike && (rises || falls))
                for (size_t k = 0; k < n; ++k)
                    f.push_back(c[k].second);
            c.clear();
        }
        if (f.empty())
            for (size_t k = 0; k < n; ++k)
                f.push_back(double(k + 1));
        return f;
    }

private:
    const Problem &p_;
    RowView rows_;
    std::vector<int> image_;   // per column: its image under the swap, or -1
    // Per row, while a swap or a class is looked at: its entries in the sets.
    std::vector<std::vector<std::pair<int, double>>> part_;
    size_t work_ = 0;
};

}   // namespace

int order_interchangeable_sets(Problem &p)
{
    const size_t nsets = p.sos_type.size();
    if (nsets < 2 || p.a_start.size() != size_t(p.ncols) + 1)
        return 0;
    const std::vector<std::vector<int>> chain = chains_of(p);
    std::vector<std::pair<std::vector<double>, size_t>> keyed;
    for (size_t k = 0; k < nsets; ++k)
        if (chain[k].size() > size_t(p.sos_type[k]))
            keyed.push_back({key_of(p, p.sos_type[k], chain[k]), k});
    if (keyed.size() < 2)
        return 0;
    std::sort(keyed.begin(), keyed.end());
    Swaps swaps(p);
    std::vector<RangeRow> rows;
    for (size_t g = 0; g < keyed.size() && !swaps.spent();) {
        size_t end = g + 1;
        while (end < keyed.size() && keyed[end].first == keyed[g].first)
            ++end;
        std::vector<std::vector<size_t>> classes;
        for (size_t t = g; t < end && !swaps.spent(); ++t) {
            const size_t s = keyed[t].second;
            bool joined = false;
            for (size_t c = 0; c < classes.size() && c < kTries && !joined; ++c)
                if (swaps.swappable(chain[classes[c].front()], chain[s])) {
                    classes[c].push_back(s);
                    joined = true;
                }
            if (!joined)
                classes.push_back({s});
        }
        for (std::vector<size_t> &cls : classes) {
            if (cls.size() < 2 || cls.size() > kLargestClass)
                continue;
            std::sort(cls.begin(), cls.end());
            const std::vector<double> f = swaps.order_coefficients(chain[cls[0]], chain[cls[1]]);
            for (size_t t = 0; t + 1 < cls.size(); ++t) {
                RangeRow r{{}, {}, -kInfinite, 0.0};
                const std::vector<int> &lower = chain[cls[t]], &upper = chain[cls[t + 1]];
                for (size_t k = 0; k < f.size(); ++k) {
                    if (f[k] == 0.0)
                        continue;
                    r.ind.insert(r.ind.end(), {lower[k], upper[k]});
                    r.val.insert(r.val.end(), {f[k], -f[k]});
                }
                rows.push_back(std::move(r));
            }
        }
        g = end;
    }
    // A search that ran out of its budget mid-group adds the classes it
    // has found: each was checked in full.
    if (!rows.empty())
        append_rows(p, rows);
    return int(rows.size());
}

}   // namespace hvx::solve
