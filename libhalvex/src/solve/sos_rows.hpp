// sos_rows.hpp: an SOS2 chain as rows over about log2(n) binaries.
//
// The points 0 .. n-1 of a chain form the segments (0, 1), (1, 2), ...;
// each segment gets a code of a reflected Gray code (neighbours differ in one
// bit), the segments padded to a power of two.  Binary z_l is bit l of the
// chosen segment's code.  A point whose segments all have bit l set may be
// nonzero only when z_l = 1 (`one[l]`); one whose segments all have it clear
// only when z_l = 0 (`zero[l]`).  For z the code of segment s every point
// outside s is held at 0 by some bit: the two segments of a point differ in
// one bit b only, and a code that differs from both in no bit other than b
// is one of theirs.  With the points' weights in a simplex (sum = 1) the
// rows  sum_{one[l]} lam <= z_l,  sum_{zero[l]} lam <= 1 - z_l  describe the
// convex hull of each curve: the relaxation is as strong as one binary per
// segment gives, over far fewer binaries.
#pragma once

#include <cstddef>
#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

struct GrayBits {
    std::vector<std::vector<int>> one, zero;   // per bit: the points it holds
    size_t bits() const { return one.size(); }
};

// The bits of a chain of `points` points (none for two points or fewer).
GrayBits gray_bits(size_t points);

// The Problem's matrix by rows (the columns it holds when built).
struct RowView {
    explicit RowView(const Problem &p);
    std::vector<int> start, col;
    std::vector<double> val;
};

// The largest value the sum of `members` can take by a row of the Problem
// that holds them all with one coefficient and nothing else with an
// unbounded side, from the other columns' bounds lo / hi; 1e100 when no row
// bounds it.
double row_cap_of_sum(const Problem &p, const RowView &rows, const std::vector<int> &members,
                      const std::vector<double> &lo, const std::vector<double> &hi);

}   // namespace hvx::solve
