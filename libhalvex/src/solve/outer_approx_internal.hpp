// outer_approx_internal.hpp: what the files of the outer-approximation
// strategy share (outer_approx.hpp is what the rest of the library calls).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "solve/outer_approx.hpp"

namespace hvx::solve::oa {

constexpr double kInfinite = 1e100;
// Rounds of a loop, continuous or MIP, before it gives up: each round cuts
// off the point of the one before, and a loop that has not closed in this
// many has stopped moving.  Out of rounds, a loop ends SUBOPTIMAL with the
// best solution it knows, NUMERIC when it knows none.
constexpr int kMaxRounds = 5000;
// Rounds in a row that give back the same point (kSamePoint apart) before
// the continuous loop takes itself as out of rounds.
constexpr int kStuckRounds = 3;
// Points and cuts apart by no more than this (relative) are the same: a
// master that returns its point again, or a cut its point keeps, is held by
// its solver's tolerances, not by the cuts.
constexpr double kSamePoint = 1e-9;
// A direction improves the objective when it does by more than this times
// the largest cost (1 at least): less is rounding in the direction's LP.
constexpr double kImproves = 1e-7;

inline bool finite(double v) { return v > -kInfinite && v < kInfinite; }

// Appends a column with cost `cost`; the matrix gets its (empty) entry.
int add_column(Problem &p, double lo, double hi, double cost);
RangeRow as_range(const Row &r);
// Sum of the terms merged by unordered pair.
std::map<std::pair<int, int>, double> merged(const std::vector<QTerm> &q);

// Recognition of convex rows (outer_approx_recognise.cpp).
bool psd(const std::vector<QTerm> &q, double tol);
// Minimiser of a row with separable positive curvature, else none.
void find_interior(ConvexRow &row);
// Bounds a row implies on its variables, where they are easy to see.
void tighten_bounds(const ConvexRow &row, Problem &p);
// Eigenvalues and unit eigenvectors (columns of `vec`, row-major n x n) of
// the symmetric matrix `a`, by cyclic Jacobi rotations.
void eigen(std::vector<double> a, int n, std::vector<double> &val, std::vector<double> &vec);

// The column bounds that the linear rows imply, worked out on first use:
// a cone whose head the bounds alone leave on both sides of zero may be kept
// on one side by a row.
class ImpliedBounds {
public:
    ImpliedBounds(const ModelData &m, const Problem &p) : m_(m), p_(p) {}
    double lo(int j) { return get(j, lo_, p_.col_lo); }
    double hi(int j) { return get(j, hi_, p_.col_hi); }

private:
    const ModelData &m_;
    const Problem &p_;
    bool done_ = false;
    std::vector<double> lo_, hi_;
    double get(int j, const std::vector<double> &v, const std::vector<double> &own)
    {
        if (!done_) {
            propagated_bounds(m_, p_, lo_, hi_);
            done_ = true;
        }
        // Columns added since then have only their own bounds.
        return size_t(j) < v.size() ? v[size_t(j)] : own[size_t(j)];
    }
};

// Why a quadratic row that is not positive semi-definite is no cone either,
// or "" when it is one: then `row` holds the cone.  `row` is g(x) <= 0 in
// the general form on entry.  With Q = sum_k lambda_k v_k v_k' (one lambda
// negative) and the linear part absorbed by a shift c (2 Q c = -l), the row
// reads sum_{lambda_k > 0} lambda_k (v_k'(x - c))^2 + k <= mu (w'(x - c))^2:
// a second-order cone when k >= 0 and the bounds (or those the linear rows
// imply) keep w'(x - c) on one side of zero.  This takes shifted cones and
// rotated ones (x'x <= y z) alike.
std::string as_cone(ConvexRow &row, const Problem &p, ImpliedBounds &implied, double tol);

// The loops' helpers (outer_approx_cuts.cpp).
// Drops zero coefficients (CBC's row cuts must not hold explicit zeros) and
// rows left empty; `from`, when given, follows the cuts.
void compact(std::vector<Row> &cuts, std::vector<int> *from = nullptr);
// The cuts as rows of `p`.
void append_cuts(Problem &p, const std::vector<Row> &cuts);

inline bool unbounded(const Result &r) { return r.status == kUnbounded || r.status == kInfOrUnbd; }

// The options of an inner solve: no solver log, its progress reported as
// polling only (a callback can still stop the solve there), and the time
// left of the loop `run` (without it, o's time limit).
Options inner(const Options &o, const SolveContext &run);
Options inner(const Options &o);

// The continuous relaxation of `p`: no integers, no SOS sets, no start.
void relax(Problem &p);

// With a solution of value `best` known, the members of SOS sets without a
// finite bound get bounds that some optimal solution better than it keeps,
// from LPs over `base` and `pool` (integers and sets relaxed) with the
// objective held at `best`; each SOS1 set with a member z in [0, u] then
// ties every other member to it in `coupling`: lo_j (1 - z/u) <= x_j <=
// hi_j (1 - z/u).  CBC's relaxation of the sets alone lets every member
// take any value, and its masters bound nothing.  A member in one row only,
// without cost and cuts (an indicator's slack), is bounded by what that row
// needs of it at most: a solution that gives it more can give it that
// instead, its value only nearer 0.
void bound_sos_members(Problem &base, const std::vector<Row> &pool, double best,
                       const Options &o, std::vector<RangeRow> &coupling);

// An optimum with a column that has no bound on a side lying far out on
// that side: HiGHS was seen to end LPs and QPs that improve without end
// there as optimal.  Such an answer is settled like an unbounded one (a
// direction of recession, else boxes grown until they no longer bind).
bool far_out(const Problem &p, const Result &r);

}   // namespace hvx::solve::oa
