// outer_approx_mip.cpp: the outer-approximation loop of MIPs (master MIPs over
// tangents, the continuous rest at their assignments).
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "registry/error.hpp"
#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/highs_adapter.hpp"

namespace hvx::solve::oa {

namespace {

// A new best solution of the loop, to whoever follows the incumbents.
void tell(const Options &o, const Result &best)
{
    if (o.on_incumbent && best.has_solution)
        o.on_incumbent(best.x.data(), int(best.x.size()), best.objval);
}

// The tuned numbers of the MIP loop.

// HiGHS's MIP was seen to return a wrong optimum on masters whose integer
// columns have no bounds (right once they have any): they get this box, and
// a solution that reaches it hands the model to settle_unbounded(), which
// boxes it on its own terms.
constexpr double kIntBox = 1e6;
// Cheap rounds of LPs over the continuous relaxation give the masters most
// of the shape of the rows: at most this many.
constexpr int kRelaxRounds = 200;
// A relaxation whose value no longer moves in this many rounds only turns on
// a flat face; its cuts would crowd the masters without changing them.
constexpr int kRelaxStalls = 3;
// Tangents around the continuous optimum, near which the integer solutions
// lie, at these multiples of a quarter of what one integer step can move a
// split term by; a term whose range spans at most kNarrowRange such quarters
// has enough from the tangents made at the start.
constexpr std::array<double, 13> kNearSteps{-8.0, -6.0, -4.0, -3.0, -2.0, -1.0, 0.0,
                                            1.0,  2.0,  3.0,  4.0,  6.0,  8.0};
constexpr double kNarrowRange = 100;
// Early masters only propose assignments: solved to the gap left divided by
// kEarlyGapDivisor, at most kEarlyGapMax, and down to the gap asked for
// divided by kTightDivisor, to which the masters are solved once the cuts
// stop helping (their bound is as loose as their gap).
constexpr double kEarlyGapDivisor = 10;
constexpr double kEarlyGapMax = 1e-2;
constexpr double kTightDivisor = 4;
// The masters hold their rows to this at most: a point that broke the
// cuts of the pool by the usual 1e-6 would have them offered again as
// helpful (kSamePoint), and the loop would not see that it stalls.
constexpr double kMasterFeasTol = 1e-8;
// A master whose integers are integral only within the integrality
// tolerance can keep proposing a point whose rounded assignment has no
// rest: its masters then hold integers to this.
constexpr double kStrictIntTol = 1e-9;
// The model's rows are cut at a master's point that breaks them by more than
// this: the master holds its own rows to kMasterFeasTol.
constexpr double kMasterBreaks = 1e-9;
// Rounds of the same master point before the loop takes it as stalled.
constexpr int kStallRounds = 2;
// Cuts slack at more than kIdleRounds masters in a row leave a pool of more
// than kPoolSize cuts (a cut within kTightCut of its side is not slack).
constexpr size_t kPoolSize = 2000;
constexpr int kIdleRounds = 100;
constexpr double kTightCut = 1e-6;
// A master that its solver fails on is solved again without the cuts whose
// coefficients lie more than kWideCut apart or whose side exceeds
// kWideSide: tangents taken far out, at the box of an integer column.
constexpr double kWideCut = 1e5;
constexpr double kWideSide = 1e10;
// Every cut must keep every solution of the model: a cut that a solution
// found breaks by more than kKnownBreaks times the feasibility tolerance
// (beyond the rounding of its terms) is not valid, and leaves the pool.  The
// last kKnownPoints solutions are kept to check the cuts against.
constexpr double kKnownBreaks = 10;
constexpr size_t kKnownPoints = 32;
// A master whose bound lies above a known solution by more than this
// (relative, or MIPGapAbs) has a cut that removes it, or was solved wrongly.
constexpr double kBoundAbove = 1e-6;

}   // namespace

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
                       const Options &o, std::vector<RangeRow> &coupling)
{
    Problem lp = base;
    append_cuts(lp, pool);
    relax(lp);
    std::map<int, double> objective;
    for (int j = 0; j < lp.ncols; ++j)
        objective[j] = lp.cost[size_t(j)];
    const double level = best - lp.offset;
    append_rows(lp, {base.sense < 0 ? sparse_row(objective, level, kInfinite)
                                    : sparse_row(objective, -kInfinite, level)});
    lp.offset = 0;
    std::vector<char> in_cuts(size_t(base.ncols), 0);
    for (const Row &c : pool)
        for (int j : c.ind)
            in_cuts[size_t(j)] = 1;
    // The least (sense 1) or greatest (-1) value of sum coef x over the LP.
    auto extreme = [&](const std::map<int, double> &coef, int sense, double &v) {
        std::fill(lp.cost.begin(), lp.cost.end(), 0.0);
        for (const auto &[j, a] : coef)
            lp.cost[size_t(j)] = a;
        lp.sense = sense;
        const Result r = solve_highs(lp, inner(o));
        v = r.objval;
        return r.status == kOptimal && r.has_solution && finite(v);
    };
    // The row of each column (-2 for several).
    std::vector<int> row_of(size_t(base.ncols), -1);
    std::vector<double> coef_in(size_t(base.ncols), 0.0);
    for (int j = 0; j < base.ncols; ++j)
        for (int k = base.a_start[size_t(j)]; k < base.a_start[size_t(j) + 1]; ++k) {
            row_of[size_t(j)] = row_of[size_t(j)] == -1 ? base.a_index[size_t(k)] : -2;
            coef_in[size_t(j)] = base.a_value[size_t(k)];
        }
    std::vector<std::map<int, double>> rows(size_t(base.nrows));
    for (int j = 0; j < base.ncols; ++j)
        for (int k = base.a_start[size_t(j)]; k < base.a_start[size_t(j) + 1]; ++k)
            rows[size_t(base.a_index[size_t(k)])][j] = base.a_value[size_t(k)];
    const double slack = 1e-6;
    for (int j : base.sos_index) {
        double &lo = base.col_lo[size_t(j)], &hi = base.col_hi[size_t(j)];
        if (finite(lo) && finite(hi))
            continue;
        const int i = row_of[size_t(j)];
        double v = 0;
        if (i >= 0 && base.cost[size_t(j)] == 0.0 && !in_cuts[size_t(j)]) {
            // lo_i <= r + c x_j <= hi_i: the row's other terms r.
            std::map<int, double> r = rows[size_t(i)];
            r.erase(j);
            const double c = coef_in[size_t(j)], rlo = base.row_lo[size_t(i)],
                         rhi = base.row_hi[size_t(i)];
            // The most x_j is needed up: (rlo - min r) / c, or (max r - rhi) / |c|;
            // nothing above 0 without that side of the row.
            if (!finite(hi)) {
                const bool side = finite(c > 0 ? rlo : rhi);
                if (!side || extreme(r, c > 0 ? 1 : -1, v)) {
                    const double need = !side ? 0.0 : c > 0 ? (rlo - v) / c : (v - rhi) / -c;
                    hi = std::max({need, lo, 0.0}) + slack * (1 + std::fabs(need));
                }
            }
            // The most it is needed down: (rhi - max r) / c, or (min r - rlo) / |c|.
            if (!finite(lo)) {
                const bool side = finite(c > 0 ? rhi : rlo);
                if (!side || extreme(r, c > 0 ? -1 : 1, v)) {
                    const double need = !side ? 0.0 : c > 0 ? (rhi - v) / c : (v - rlo) / -c;
                    lo = std::min({need, hi, 0.0}) - slack * (1 + std::fabs(need));
                }
            }
            continue;
        }
        if (!finite(hi) && extreme({{j, 1.0}}, -1, v))
            hi = v + slack * (1 + std::fabs(v));
        if (!finite(lo) && extreme({{j, 1.0}}, 1, v))
            lo = v - slack * (1 + std::fabs(v));
    }
    coupling.clear();
    for (size_t k = 0; k + 1 < base.sos_start.size(); ++k) {
        if (base.sos_type[k] != 1)
            continue;
        const int b = base.sos_start[k], e = base.sos_start[k + 1];
        // z: a binary member if there is one, else any in some [0, u].
        int z = -1;
        for (int pass = 0; pass < 2 && z < 0; ++pass)
            for (int t = b; t < e && z < 0; ++t) {
                const size_t j = size_t(base.sos_index[size_t(t)]);
                const bool integer = !base.kind.empty() && base.kind[j] == int(VarKind::kInteger);
                if ((pass == 1 || integer) && base.col_lo[j] == 0.0 && finite(base.col_hi[j]) &&
                    base.col_hi[j] > 0)
                    z = int(j);
            }
        if (z < 0)
            continue;
        const double u = base.col_hi[size_t(z)];
        for (int t = b; t < e; ++t) {
            const int j = base.sos_index[size_t(t)];
            const double lo = base.col_lo[size_t(j)], hi = base.col_hi[size_t(j)];
            if (j == z || !finite(lo) || !finite(hi))
                continue;
            if (hi > 0)
                coupling.push_back({{j, z}, {1.0, hi / u}, -kInfinite, hi});
            if (lo < 0)
                coupling.push_back({{j, z}, {1.0, lo / u}, lo, kInfinite});
        }
    }
    // A set of a binary z and one other member is those rows: x_j = 0 where
    // z is 1.  It leaves the master, which needs CBC no longer once no set
    // is left.
    std::vector<int> type, start{0}, index;
    std::vector<double> weight;
    for (size_t k = 0; k + 1 < base.sos_start.size(); ++k) {
        const int b = base.sos_start[k], e = base.sos_start[k + 1];
        bool implied = false;
        if (base.sos_type[k] == 1 && e - b == 2)
            for (int t = b; t < e && !implied; ++t) {
                const size_t z = size_t(base.sos_index[size_t(t)]),
                             j = size_t(base.sos_index[size_t(b + e - 1 - t)]);
                implied = !base.kind.empty() && base.kind[z] == int(VarKind::kInteger) &&
                          base.col_lo[z] == 0.0 && base.col_hi[z] == 1.0 &&
                          finite(base.col_lo[j]) && finite(base.col_hi[j]);
            }
        if (implied)
            continue;
        type.push_back(base.sos_type[k]);
        for (int t = b; t < e; ++t) {
            index.push_back(base.sos_index[size_t(t)]);
            weight.push_back(base.sos_weight[size_t(t)]);
        }
        start.push_back(int(index.size()));
    }
    base.sos_type = std::move(type);
    base.sos_start = std::move(start);
    base.sos_index = std::move(index);
    base.sos_weight = std::move(weight);
    if (base.sos_type.empty())
        base.sos_start.clear();
}

}   // namespace hvx::solve::oa

namespace hvx::solve {

using namespace oa;

Result OuterApprox::fixed_step(const Options &o, const std::vector<double> &x) const
{
    Problem p = original_;
    const double int_tol = std::max(o.int_feas_tol, 1e-9);
    for (int j = 0; j < p.ncols && !p.kind.empty(); ++j) {
        const double v = x[size_t(j)];
        switch (p.kind[size_t(j)]) {
        case int(VarKind::kInteger):
        case int(VarKind::kSemiInteger):
            p.col_lo[size_t(j)] = p.col_hi[size_t(j)] = std::round(v);
            break;
        case int(VarKind::kSemiContinuous):
            // Off stays off; on keeps its range.
            if (std::fabs(v) <= int_tol)
                p.col_lo[size_t(j)] = p.col_hi[size_t(j)] = 0.0;
            break;
        default: break;
        }
    }
    // Members of SOS sets that are zero stay zero, so the sets still hold.
    for (int idx : p.sos_index)
        if (std::fabs(x[size_t(idx)]) <= int_tol)
            p.col_lo[size_t(idx)] = p.col_hi[size_t(idx)] = 0.0;
    relax(p);
    // Quadratic objective terms over fixed columns become linear terms and
    // a constant: HiGHS's QP solver was seen to fail on Hessians over fixed
    // columns, and the rest is often an LP then.
    {
        auto fixed = [&](int j) { return p.col_lo[size_t(j)] == p.col_hi[size_t(j)]; };
        size_t kept = 0;
        for (size_t k = 0; k < p.q_val.size(); ++k) {
            const int i = p.q_row[k], j = p.q_col[k];
            const double v = p.q_val[k];
            if (fixed(i) && fixed(j))
                p.offset += v * p.col_lo[size_t(i)] * p.col_lo[size_t(j)];
            else if (fixed(i))
                p.cost[size_t(j)] += v * p.col_lo[size_t(i)];
            else if (fixed(j))
                p.cost[size_t(i)] += v * p.col_lo[size_t(j)];
            else {
                p.q_row[kept] = i;
                p.q_col[kept] = j;
                p.q_val[kept++] = v;
            }
        }
        p.q_row.resize(kept);
        p.q_col.resize(kept);
        p.q_val.resize(kept);
    }
    Options oo = inner(o);
    // A quadratic row split into terms adds up their errors: each term is
    // held to a quarter of the tolerance, so that the row holds to it.
    // (The objective's terms are not rows of the rest: a convex MIQP's rest
    // is solved as before.)
    const bool split_rows = std::any_of(splits_.begin(), splits_.end(), [&](const Split &sp) {
        return size_t(sp.row) < obj_row_.size() && !obj_row_[size_t(sp.row)];
    });
    // Its LPs hold their rows tighter than that: a tangent broken by less
    // than their own tolerance is kept by them, and the same point would
    // come back round after round (1e-10 is the least HiGHS takes).
    if (split_rows)
        oo.feasibility_tol =
            std::min(oo.feasibility_tol, std::max(1e-10, std::min(1e-8, tol_ / 40)));
    Result r = cut_loop(p, oo, true, split_rows ? tol_ / 4 : tol_);
    if (unbounded(r))
        r = settle_unbounded(p, oo, false);   // a continuous rest without a bound
    if (r.has_solution) {
        r.x.resize(derived_.size(), 0.0);
        complete(r.x);
    }
    return r;
}

Result OuterApprox::solution_at(const std::vector<double> &at) const
{
    Result out;
    const Problem &p = original_;
    if (!p.sos_type.empty() || at.size() < derived_.size())
        return out;
    std::vector<double> x(at.begin(), at.begin() + std::ptrdiff_t(derived_.size()));
    for (int j = 0; j < p.ncols && !p.kind.empty(); ++j)
        if (p.kind[size_t(j)] == int(VarKind::kInteger))
            x[size_t(j)] = std::round(x[size_t(j)]);
        else if (p.kind[size_t(j)] != 0)
            return out;   // semi-continuous columns: left to the continuous rest
    complete(x);
    auto off = [&](double v, double lo, double hi) {
        return v < lo - tol_ * (1.0 + std::fabs(lo)) || v > hi + tol_ * (1.0 + std::fabs(hi));
    };
    for (int j = 0; j < p.ncols; ++j)
        if (off(x[size_t(j)], p.col_lo[size_t(j)], p.col_hi[size_t(j)]))
            return out;
    std::vector<double> act(size_t(p.nrows), 0.0);
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            act[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * x[size_t(j)];
    for (int i = 0; i < p.nrows; ++i)
        if (off(act[size_t(i)], p.row_lo[size_t(i)], p.row_hi[size_t(i)]))
            return out;
    for (const ConvexRow &row : rows_)
        if (row.excess(x.data()) > tol_)
            return out;
    out.x = std::move(x);
    out.objval = objective(p, out.x);
    out.status = kOptimal;
    out.has_solution = true;
    return out;
}

// One run of the MIP loop (OuterApprox::mip_loop()): the masters, the pool of
// cuts they share, the best solution known and the bound proved.
class OuterApprox::MipLoop {
public:
    MipLoop(const OuterApprox &oa, Problem p, const Options &o)
        : oa_(oa), o_(o), run_(oa.loop(o)), spent_iters_(run_.budget().iterations),
          spent_nodes_(run_.budget().nodes), p_(std::move(p)), sense_(p_.sense < 0 ? -1 : 1),
          every_(std::max(1.0, o.display_interval))
    {
    }
    Result run();

private:
    // What a round ends with: its cuts join the pool, the next round comes
    // without them, the loop ends, or the master's own result is the loop's.
    enum class Next { kCuts, kAgain, kStop, kMaster };

    const OuterApprox &oa_;
    const Options &o_;
    const SolveContext run_;
    // What the budget held as taken before the loop.
    const double spent_iters_, spent_nodes_;
    Problem p_;
    Problem base_;   // the masters' rows before the cuts
    Problem sos_base_;   // base_ before bound_sos_members()
    std::vector<int> int_boxed_;   // integer columns given kIntBox
    std::vector<RangeRow> coupling_;
    const int sense_;
    std::vector<Row> pool_;   // tangents and cuts, with the rounds each stayed slack
    std::vector<int> idle_;
    // Cuts that leave out an assignment whose rest is solved: they keep the
    // better solutions only, not every solution, and stay out of the checks.
    std::vector<Row> nogoods_;
    std::vector<std::vector<double>> known_;   // solutions found, the cuts checked against them
    size_t dropped_ = 0;   // cuts that broke a known solution
    std::vector<double> relaxed_x_;   // the continuous optimum, when it was found
    double relaxed_value_ = 0;
    Result best_, master_;
    bool have_ = false;
    double bound_;
    double last_line_ = 0;
    int status_ = kOptimal;
    int last_round_ = -1;
    const double every_;
    // A master right after a better solution stops at its first assignment
    // below the cutoff (cheap, and usually a better one again); after one
    // that brought nothing the masters are solved to their gap, so that
    // they also tell the bound. A stalled early master turns them off.
    bool early_ok_ = true;
    bool fruitless_ = false;
    std::vector<double> last_x_;
    int stalls_ = 0;
    // A master solved to a quarter of the gap asked for: what the loop
    // asks for once the cuts stop helping, before it gives up.
    bool tight_ = false;
    bool strict_integers_ = false;   // masters hold integers to kStrictIntTol
    int round_ = 0;

    void add(std::vector<Row> cuts);
    // Whether the cut `c` breaks the solution x (of the master's columns).
    bool breaks(const Row &c, const std::vector<double> &x) const;
    bool breaks_known(const Row &c) const;
    // A solution found: kept for the checks, and the cuts of the pool that
    // break it dropped.
    void know(const std::vector<double> &x);
    // Drops the cuts of the pool that break a known solution; how many.
    size_t drop_broken();
    // The master's rows: the base, the pool, the coupling rows and the nogoods.
    Problem master_problem() const;
    void log(const std::string &line) const
    {
        if (o_.log)
            o_.log(line);
    }
    double gap() const;
    bool within_gap() const;
    void write_line(int round, double shown_bound);
    void progress(int round, bool force);
    void during_master(int round, const Progress &pr);
    void box_integers();
    bool relaxation_rounds(Result &unbounded_relaxation);
    void tangents_near_optimum();
    void start_from_rounding();
    Next one_round();
    Options master_options(bool early);
    std::optional<Next> master_verdict(bool early, const Options &mo);
    std::vector<Row> take_rest(const Result &fixed, bool early);
    Next when_stalled(bool rest_solved, const Options &mo);
    void prune_pool();
    // Drops the cuts of the pool whose coefficients lie more than kWideCut
    // apart or whose side exceeds kWideSide; whether there were any.
    bool drop_wide_cuts();
    Result finish();
};

void OuterApprox::MipLoop::add(std::vector<Row> cuts)
{
    compact(cuts);
    for (Row &c : cuts) {
        if (breaks_known(c)) {
            ++dropped_;
            continue;
        }
        pool_.push_back(std::move(c));
        idle_.push_back(0);
    }
}

bool OuterApprox::MipLoop::breaks(const Row &c, const std::vector<double> &x) const
{
    double act = 0, size = std::fabs(c.rhs);
    for (size_t t = 0; t < c.ind.size(); ++t) {
        if (size_t(c.ind[t]) >= x.size())
            return false;
        const double v = c.val[t] * x[size_t(c.ind[t])];
        act += v;
        size += std::fabs(v);
    }
    const double slack = kKnownBreaks * oa_.tol_ + 1e-9 * size;
    return (c.sense != '>' && act > c.rhs + slack) || (c.sense != '<' && act < c.rhs - slack);
}

bool OuterApprox::MipLoop::breaks_known(const Row &c) const
{
    return std::any_of(known_.begin(), known_.end(),
                       [&](const std::vector<double> &x) { return breaks(c, x); });
}

void OuterApprox::MipLoop::know(const std::vector<double> &x)
{
    if (known_.size() >= kKnownPoints)
        known_.erase(known_.begin());
    known_.push_back(x);
    drop_broken();
}

size_t OuterApprox::MipLoop::drop_broken()
{
    size_t kept = 0;
    for (size_t k = 0; k < pool_.size(); ++k) {
        if (breaks_known(pool_[k]))
            continue;
        if (kept != k) {
            pool_[kept] = std::move(pool_[k]);
            idle_[kept] = idle_[k];
        }
        ++kept;
    }
    const size_t dropped = pool_.size() - kept;
    pool_.resize(kept);
    idle_.resize(kept);
    dropped_ += dropped;
    return dropped;
}

Problem OuterApprox::MipLoop::master_problem() const
{
    Problem m = base_;
    append_cuts(m, pool_);
    append_rows(m, coupling_);
    append_cuts(m, nogoods_);
    return m;
}

double OuterApprox::MipLoop::gap() const
{
    if (!have_ || !finite(bound_))
        return kInfinite;
    return std::fabs(best_.objval - bound_) / std::max(1e-10, std::fabs(best_.objval));
}

bool OuterApprox::MipLoop::within_gap() const
{
    const double gap = std::fabs(best_.objval - bound_);
    return gap <= o_.mip_gap_abs || gap <= o_.mip_gap * std::fabs(best_.objval);
}

void OuterApprox::MipLoop::write_line(int round, double shown_bound)
{
    char line[200];
    const double now = run_.elapsed();
    last_line_ = now;
    char inc[32] = "-", bd[32] = "-", gp[32] = "-";
    if (have_)
        std::snprintf(inc, sizeof inc, "%.8e", best_.objval);
    if (finite(shown_bound))
        std::snprintf(bd, sizeof bd, "%.8e", shown_bound);
    if (have_ && finite(shown_bound))
        std::snprintf(gp, sizeof gp, "%.4f%%",
                      100 * std::fabs(best_.objval - shown_bound) /
                          std::max(1e-10, std::fabs(best_.objval)));
    std::snprintf(line, sizeof line, "%7d   %-16s %-16s %-8s %6zu %7.2fs", round, inc, bd, gp,
                  pool_.size(), now);
    log(line);
}

void OuterApprox::MipLoop::progress(int round, bool force)
{
    if (round == last_round_ || (!force && round > 10 && run_.elapsed() - last_line_ < every_))
        return;
    last_round_ = round;
    write_line(round, bound_);
}

// Within a long master, a line every DisplayInterval seconds with the
// bound its search has proved so far (the master relaxes the model, so
// its bound holds for the model, up to the best solution).
void OuterApprox::MipLoop::during_master(int round, const Progress &pr)
{
    if (pr.kind != Progress::kMip && pr.kind != Progress::kMipSol)
        return;
    if (run_.elapsed() - last_line_ < every_)
        return;
    double b = bound_;
    if (finite(pr.objbound)) {
        double mb = pr.objbound;
        if (have_)
            mb = sense_ > 0 ? std::min(mb, best_.objval) : std::max(mb, best_.objval);
        b = sense_ > 0 ? std::max(b, mb) : std::min(b, mb);
    }
    write_line(round, b);
}

void OuterApprox::MipLoop::box_integers()
{
    for (int j = 0; j < p_.ncols && size_t(j) < p_.kind.size(); ++j)
        if (p_.kind[size_t(j)] != 0 &&
            (!finite(p_.col_lo[size_t(j)]) || !finite(p_.col_hi[size_t(j)]))) {
            if (!finite(p_.col_lo[size_t(j)]))
                p_.col_lo[size_t(j)] = -kIntBox;
            if (!finite(p_.col_hi[size_t(j)]))
                p_.col_hi[size_t(j)] = kIntBox;
            int_boxed_.push_back(j);
        }
}

// Cuts from the continuous relaxation first: cheap rounds of LPs give the
// masters below most of the shape of the rows.  A relaxation without a
// bound ends the loop with its result.
bool OuterApprox::MipLoop::relaxation_rounds(Result &unbounded_relaxation)
{
    Problem relaxed = p_;
    relaxed.kind.assign(size_t(p_.ncols), 0);
    double last = 0;
    int stalled = 0;
    for (int round = 0; round < kRelaxRounds && !run_.out_of_time() && !run_.stopped();
         ++round) {
        Options ro = inner(o_, run_);
        Result r = solve_highs(relaxed, ro);
        if (unbounded(r) && ro.presolve != 0) {
            // HiGHS's presolve was seen to call such an LP over the first
            // tangents unbounded although every column is held by them: the
            // verdict stands only when the LP without it says so too.
            ro.presolve = 0;
            r = solve_highs(relaxed, ro);
        }
        if (unbounded(r) && drop_wide_cuts()) {
            // HiGHS's simplex was seen to call unbounded such an LP that
            // holds a tangent taken at the box of an integer column (a
            // coefficient of 5e6 beside 1, a side of 2.5e12): the LP again
            // without the cuts that wide, which only relaxes it.
            relaxed = p_;
            relaxed.kind.assign(size_t(p_.ncols), 0);
            append_cuts(relaxed, pool_);
            r = solve_highs(relaxed, ro);
        }
        if (unbounded(r)) {
            unbounded_relaxation = std::move(r);
            return true;
        }
        if (r.status != kOptimal || !r.has_solution)
            break;
        // The relaxation's point, for the rounding where no split term asks
        // for the continuous optimum itself (a model of cones alone).
        relaxed_x_ = r.x;
        relaxed_value_ = r.objval;
        if (round > 0 && std::fabs(r.objval - last) <= 1e-9 * (1.0 + std::fabs(last))) {
            if (++stalled >= kRelaxStalls)
                break;
        } else
            stalled = 0;
        last = r.objval;
        std::vector<Row> cuts = oa_.cuts_at(r.x.data(), oa_.loose_);
        compact(cuts);
        if (cuts.empty())
            break;
        append_cuts(relaxed, cuts);
        add(std::move(cuts));
    }
    return false;
}

// Tangents around the continuous optimum, near which the integer
// solutions lie, for the split terms whose range is too wide for the
// tangents made at the start.
void OuterApprox::MipLoop::tangents_near_optimum()
{
    if (oa_.splits_.empty() || run_.out_of_time() || run_.stopped())
        return;
    Problem relaxed = oa_.original_;
    relax(relaxed);
    for (int j = 0; j < relaxed.ncols; ++j) {
        relaxed.col_lo[size_t(j)] = p_.col_lo[size_t(j)];
        relaxed.col_hi[size_t(j)] = p_.col_hi[size_t(j)];
    }
    const Result r = oa_.cut_loop(relaxed, inner(o_, run_), true);
    if (r.status != kOptimal || !r.has_solution)
        return;
    relaxed_x_ = r.x;
    relaxed_value_ = r.objval;
    std::vector<double> x = r.x;
    x.resize(oa_.derived_.size(), 0.0);
    oa_.complete(x);
    std::vector<Row> cuts;
    for (const Split &sp : oa_.splits_) {
        const int var = sp.y >= 0 ? sp.y : sp.v[0].first;
        // A quarter of what one integer step can move the term by.
        double h = 0.25;
        if (sp.y >= 0) {
            h = 0;
            for (const auto &[j, c] : sp.v)
                h += 0.25 * std::fabs(c);
        }
        const double lo = p_.col_lo[size_t(var)], hi = p_.col_hi[size_t(var)];
        if (finite(lo) && finite(hi) && hi - lo <= kNarrowRange * h)
            continue;
        const ConvexRow &row = oa_.rows_[size_t(sp.row)];
        for (double step : kNearSteps) {
            if (row.on >= 0) {
                cuts.push_back(row.perspective_tangent(std::max(
                    row.ratio_lo, std::min(row.ratio_hi, row.ratio(x.data()) + step * h))));
                continue;
            }
            std::vector<double> at = x;
            at[size_t(var)] += step * h;
            cuts.push_back(row.tangent(at.data()));
        }
    }
    add(std::move(cuts));
}

// The continuous optimum bounds the model; its integers rounded, with
// the continuous rest solved at them, often give a first solution at
// once, where the masters may take long to propose one.  (Not with SOS
// sets, which the rounded point need not keep.)
void OuterApprox::MipLoop::start_from_rounding()
{
    if (relaxed_x_.empty())
        return;
    // Semi-continuous columns lose their zero in that relaxation.
    const bool semi = std::any_of(p_.kind.begin(), p_.kind.end(), [](int k) {
        return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
    });
    if (int_boxed_.empty() && !semi)
        bound_ = relaxed_value_;
    if (!oa_.original_.sos_type.empty() || run_.out_of_time() || run_.stopped())
        return;
    Options fo = o_;
    fo.time_limit = run_.time_left();
    try {
        Result rounded = oa_.fixed_step(fo, relaxed_x_);
        if (rounded.status == kOptimal && rounded.has_solution) {
            know(rounded.x);
            best_ = std::move(rounded);
            have_ = true;
            tell(o_, best_);
            // Far from the optimum as a rule: the first master is
            // solved to its gap, as without it, only with its cutoff.
            fruitless_ = true;
        }
    } catch (const Error &) {
        // A rest that does not settle leaves the search to the masters.
    }
}

Result OuterApprox::MipLoop::run()
{
    box_integers();
    base_ = p_;
    sos_base_ = p_;
    bound_ = sense_ > 0 ? -kInfinite : kInfinite;
    if (Result r; relaxation_rounds(r))
        return r;
    tangents_near_optimum();
    log("Mixed-integer model with " + oa_.described() +
        ": each round solves the integer part over tangents of the quadratic terms, then "
        "the continuous rest at its integers");
    log("  Round   Incumbent        Bound            Gap      Cuts     Time");
    start_from_rounding();
    for (; round_ < kMaxRounds; ++round_) {
        const Next next = one_round();
        if (next == Next::kMaster)
            return master_;
        if (next == Next::kStop)
            break;
    }
    if (round_ == kMaxRounds) {
        // Out of rounds: the best solution known, no proven optimum (the
        // gap was not closed, or the loop would have stopped).
        status_ = have_ ? (within_gap() ? kOptimal : kSuboptimal) : kNumeric;
        log("Out of rounds after " + std::to_string(kMaxRounds) + " rounds");
    }
    if (dropped_ > 0)
        log(std::to_string(dropped_) + " cuts that broke a known solution were dropped");
    progress(round_ + 1, true);
    return finish();
}

Options OuterApprox::MipLoop::master_options(bool early)
{
    const double margin =
        have_ ? std::max(o_.mip_gap_abs, o_.mip_gap * std::fabs(best_.objval)) : 0;
    Options mo = inner(o_, run_);
    mo.on_progress = o_.on_progress;
    if (o_.log)
        mo.on_progress = [this, round = round_](const Progress &pr) {
            during_master(round + 1, pr);
            return o_.on_progress ? o_.on_progress(pr) : false;
        };
    // HiGHS's MIP presolve was seen to return a wrong optimum on such
    // piles of nearly parallel cuts; these MIPs are solved without it.
    mo.presolve = 0;
    // terminate() and Ctrl-C are to end the loop within a second, also
    // in the middle of a master.
    mo.prompt_stop = true;
    // Early masters only propose assignments: solved to a gap a tenth
    // of the one left, down to a quarter of the one asked for.
    mo.mip_gap = std::clamp(have_ ? gap() / kEarlyGapDivisor : kEarlyGapMax,
                            o_.mip_gap / kTightDivisor, kEarlyGapMax);
    if (tight_)
        mo.mip_gap = o_.mip_gap / kTightDivisor;
    if (strict_integers_)
        mo.int_feas_tol = kStrictIntTol;
    mo.feasibility_tol = std::min(o_.feasibility_tol, kMasterFeasTol);
    // Once a solution is known a master only has to look for an
    // assignment better than it by the gap: its pruning works against
    // that value from the start (the best solution itself, as a start,
    // would be cut off), and a master that finds none shows the best
    // solution optimal.
    if (have_)
        mo.cutoff = std::min(o_.cutoff, sense_ * best_.objval - margin);
    if (early)
        mo.solution_limit = 1;
    return mo;
}

// What the master's status tells by itself: the loop's end, or nothing
// (its point goes on to the continuous rest).
std::optional<OuterApprox::MipLoop::Next> OuterApprox::MipLoop::master_verdict(bool early,
                                                                             const Options &mo)
{
    if (unbounded(master_) && !have_)
        return Next::kMaster;
    if (have_ && (master_.status == kInfeasible || master_.status == kCutoff)) {
        const double cut = sense_ * mo.cutoff;   // no assignment beats it
        bound_ = sense_ > 0 ? std::max(bound_, std::min(cut, best_.objval))
                            : std::min(bound_, std::max(cut, best_.objval));
        status_ = kOptimal;
        return Next::kStop;
    }
    if (early && master_.status == kSolutionLimit && master_.has_solution)
        master_.status = kOptimal;
    if (master_.status == kInfeasible) {
        // Every assignment is cut off: the best one found is optimal.
        if (have_)
            bound_ = best_.objval;
        status_ = have_ ? kOptimal : kInfeasible;
        return Next::kStop;
    }
    if (master_.status != kOptimal || !master_.has_solution) {
        status_ = master_.status;
        if (finite(master_.objbound) &&
            (master_.status == kTimeLimit || master_.status == kInterrupted ||
             master_.status == kIterationLimit || master_.status == kNodeLimit))
            bound_ = sense_ > 0 ? std::max(bound_, master_.objbound)
                                : std::min(bound_, master_.objbound);
        return Next::kStop;
    }
    return std::nullopt;
}

// The continuous rest `fixed` at the master's assignment, where it is
// solved: the best solution when it is better, and the tangents there (of
// the objective always, of each row that is tight there).
std::vector<Row> OuterApprox::MipLoop::take_rest(const Result &fixed, bool early)
{
    std::vector<Row> cuts;
    if (fixed.status != kOptimal || !fixed.has_solution)
        return cuts;
    know(fixed.x);
    if (!have_ || sense_ * fixed.objval < sense_ * best_.objval) {
        best_ = fixed;
        have_ = true;
        tell(o_, best_);
        fruitless_ = false;
        if (!sos_base_.sos_type.empty()) {
            base_ = sos_base_;
            bound_sos_members(base_, pool_, best_.objval, o_, coupling_);
        }
    } else if (early)
        fruitless_ = true;
    for (size_t i = 0; i < oa_.rows_.size(); ++i)
        if (oa_.obj_row_[i] || oa_.rows_[i].value(fixed.x.data()) > -oa_.loose_)
            cuts.push_back(oa_.rows_[i].tangent(fixed.x.data()));
    return cuts;
}

OuterApprox::MipLoop::Next OuterApprox::MipLoop::one_round()
{
    if (run_.stopped()) {
        status_ = run_.stop_reason();
        return Next::kStop;
    }
    if (run_.out_of_time()) {
        status_ = kTimeLimit;
        return Next::kStop;
    }
    Problem m = master_problem();
    // CBC's masters, whose SOS branching bounds slowly, look for a
    // first assignment early too.
    const bool early = (have_ || !base_.sos_type.empty()) && early_ok_ && !fruitless_ && !tight_;
    const Options mo = master_options(early);
    // Masters with SOS sets go to CBC, on the search it runs with a node
    // handler (one that adds nothing): without one, its preprocessing and
    // root row reductions were seen to corrupt memory on such masters.
    const NodeHandler no_handler = [](NodeView &) {};
    master_ = m.sos_type.empty() ? solve_highs(m, mo)
                                 : solve_cbc(m, mo, solve_highs, no_handler);
    if (master_.status == kNumeric && drop_wide_cuts()) {
        // HiGHS was seen to fail on masters holding tangents taken far out
        // (coefficients 1e6 apart, sides near 1e12): the master again
        // without them, which only relaxes it.
        m = master_problem();
        master_ = m.sos_type.empty() ? solve_highs(m, mo)
                                     : solve_cbc(m, mo, solve_highs, no_handler);
    }
    if (master_.has_solution && m.sos_type.empty() && mo.cutoff < kInfinite) {
        // HiGHS was seen to return, under a cutoff that no assignment
        // beats, a point above it, or at it up to rounding: taken as
        // that verdict where its own bound reaches the cutoff too.  A
        // master stopped at its first point, or at its gap, with a bound
        // below the cutoff has shown nothing of the kind: its point goes on
        // as any other (a cutoff verdict there would take the cutoff as the
        // bound, above assignments the master never looked at).
        const double eps = 1e-9 * (1.0 + std::fabs(mo.cutoff));
        if (sense_ * master_.objval >= mo.cutoff - eps && finite(master_.objbound) &&
            sense_ * master_.objbound >= mo.cutoff - eps) {
            master_.status = kCutoff;
            master_.has_solution = false;
        }
    }
    if (m.sos_type.empty() && mo.cutoff < kInfinite &&
        (master_.status == kInfeasible || master_.status == kCutoff)) {
        // HiGHS without presolve was seen to prune, under a cutoff, the
        // assignment that beats it (a cone over binaries, the masters of
        // its tangents: infeasible under 56.64 where 56.6324 is met; the
        // same limit as a row fared no better), and the verdict ends the
        // loop with the cutoff as its bound.  It stands only when HiGHS
        // with its presolve, a search of its own, finds nothing under the
        // cutoff either; an assignment it finds there is the round's
        // master, and a limit that stops it, the loop's end.
        Options again = mo;
        again.presolve = -1;
        Result r = solve_highs(m, again);
        const bool below = r.has_solution && sense_ * r.objval < mo.cutoff - 1e-9 * (1.0 + std::fabs(mo.cutoff));
        if (below || r.status == kTimeLimit || r.status == kInterrupted ||
            r.status == kIterationLimit || r.status == kNodeLimit) {
            if (below)
                log("A master without presolve found no assignment under the cutoff; with it, one");
            master_ = std::move(r);
        }
    }
    if (const std::optional<Next> verdict = master_verdict(early, mo))
        return *verdict;
    double master_bound = master_.objbound;
    if (have_ && sense_ * (master_bound - best_.objval) >
                     std::max(o_.mip_gap_abs, kBoundAbove * (1.0 + std::fabs(best_.objval)))) {
        // The master relaxes the model, and the best solution keeps every
        // valid cut: a bound above it is a fault, never an answer.  The cuts
        // that break a known solution leave and the master is solved again;
        // with none, its solve was wrong and its bound is not taken.
        const size_t dropped = drop_broken();
        char line[200];
        std::snprintf(line, sizeof line,
                      "Master bound %.12e above the best solution %.12e: %zu cuts dropped",
                      master_bound, best_.objval, dropped);
        log(line);
        if (dropped > 0)
            return Next::kAgain;
        master_bound = bound_;
    }
    bound_ = sense_ > 0 ? std::max(bound_, master_bound) : std::min(bound_, master_bound);
    // The continuous rest at the master's integers, over the model's own
    // rows only.
    Options fo = o_;
    fo.time_limit = run_.time_left();
    Result fixed = oa_.fixed_step(fo, master_.x);
    // Whether the continuous rest at this assignment is solved: then
    // nothing better lies at it.
    const bool rest_solved = fixed.status == kOptimal && fixed.has_solution;
    if (!rest_solved && fixed.status != kUnbounded) {
        // The continuous rest did not settle; the master's own point,
        // where it keeps every row of the model, is a solution still.
        Result own = oa_.solution_at(master_.x);
        if (own.has_solution)
            fixed = std::move(own);
    }
    if (fixed.status == kUnbounded) {
        // A feasible assignment whose continuous rest has no bound.
        status_ = kUnbounded;
        have_ = false;
        return Next::kStop;
    }
    std::vector<Row> cuts = take_rest(fixed, early);
    // And cuts at the master's point where it breaks a row.
    for (Row &c : oa_.cuts_at(master_.x.data(), kMasterBreaks))
        cuts.push_back(std::move(c));
    if (have_ && sense_ * bound_ > sense_ * best_.objval)
        bound_ = best_.objval;
    progress(round_ + 1, false);
    if (have_ && within_gap())
        return Next::kStop;
    // Cuts the master's point keeps are no help: then it is as good as
    // the best solution can be shown to be.
    compact(cuts);
    std::vector<Row> helpful;
    for (Row &c : cuts)
        if (c.violation(master_.x.data()) > kSamePoint * (1.0 + std::fabs(c.rhs)))
            helpful.push_back(std::move(c));
    // A master that returns the same point again is held by its solver's
    // tolerances, not by the cuts: nothing more can be shown.
    bool same = last_x_.size() == master_.x.size();
    for (size_t j = 0; same && j < last_x_.size(); ++j)
        same = std::fabs(last_x_[j] - master_.x[j]) <= kSamePoint * (1.0 + std::fabs(last_x_[j]));
    stalls_ = same ? stalls_ + 1 : 0;
    last_x_ = master_.x;
    if (early && (helpful.empty() || stalls_ >= kStallRounds)) {
        // Only a master solved to its optimum tells the bound.
        early_ok_ = false;
        stalls_ = 0;
        last_x_.clear();
    } else if (helpful.empty() || stalls_ >= kStallRounds)
        return when_stalled(rest_solved, mo);
    prune_pool();
    add(std::move(helpful));
    return Next::kCuts;
}

// A round whose cuts do not help: the loop asks more of its masters, or
// cuts off a settled assignment, or ends with what it has.
OuterApprox::MipLoop::Next OuterApprox::MipLoop::when_stalled(bool rest_solved, const Options &mo)
{
    // The master's point itself, where it keeps the model's rows,
    // may close the gap.
    Result own = oa_.solution_at(master_.x);
    if (own.has_solution)
        know(own.x);
    if (own.has_solution && (!have_ || sense_ * own.objval < sense_ * best_.objval)) {
        best_ = std::move(own);
        have_ = true;
        tell(o_, best_);
    }
    if (have_ && within_gap())
        return Next::kStop;
    if (!tight_ && mo.mip_gap > o_.mip_gap / kTightDivisor) {
        // Its bound is as loose as its gap: the masters are solved
        // to the gap asked for from here on.
        tight_ = true;
        stalls_ = 0;
        last_x_.clear();
        return Next::kAgain;
    }
    const Problem &original = oa_.original_;
    // A master whose integers are integral only within the integrality
    // tolerance can keep proposing a point whose rounded assignment has no
    // rest, and no cut removes it: its masters are solved with integers
    // held to kStrictIntTol from here on (once).
    if (!rest_solved && !strict_integers_) {
        bool loose = false;
        for (int j = 0; !loose && j < original.ncols && size_t(j) < p_.kind.size(); ++j)
            loose = p_.kind[size_t(j)] == int(VarKind::kInteger) &&
                    std::fabs(master_.x[size_t(j)] - std::round(master_.x[size_t(j)])) >
                        kStrictIntTol;
        if (loose) {
            strict_integers_ = true;
            stalls_ = 0;
            last_x_.clear();
            return Next::kAgain;
        }
    }
    // An assignment of binaries whose rest is solved is settled: a
    // cut that leaves out just it keeps the masters bounding the
    // others.
    std::vector<int> ones, zeros;
    bool binaries = rest_solved && base_.sos_type.empty();
    for (int j = 0; binaries && j < original.ncols && size_t(j) < p_.kind.size(); ++j) {
        if (p_.kind[size_t(j)] == 0 || p_.col_lo[size_t(j)] == p_.col_hi[size_t(j)])
            continue;
        binaries = p_.kind[size_t(j)] == int(VarKind::kInteger) && p_.col_lo[size_t(j)] == 0.0 &&
                   p_.col_hi[size_t(j)] == 1.0;
        (master_.x[size_t(j)] > 0.5 ? ones : zeros).push_back(j);
    }
    if (binaries && !(ones.empty() && zeros.empty())) {
        Row nogood;
        nogood.sense = '<';
        for (int j : ones) {
            nogood.ind.push_back(j);
            nogood.val.push_back(1.0);
        }
        for (int j : zeros) {
            nogood.ind.push_back(j);
            nogood.val.push_back(-1.0);
        }
        nogood.rhs = double(ones.size()) - 1.0;
        nogoods_.push_back(std::move(nogood));
        stalls_ = 0;
        last_x_.clear();
        return Next::kAgain;
    }
    // Otherwise the best solution stands with the bound the master
    // proved: optimal only within the gap asked for (any point
    // solves a problem without an objective, as asked of the loop
    // to tell whether a model has a solution).
    const bool objective =
        std::any_of(p_.cost.begin(), p_.cost.end(), [](double c) { return c != 0.0; }) ||
        !p_.q_val.empty();
    // The master's point at the best solution's own integers, whose
    // rest is solved, is below it only by the solvers' tolerances:
    // its value bounds the model.
    bool at_best = have_ && rest_solved;
    for (int j = 0; at_best && j < original.ncols && size_t(j) < p_.kind.size(); ++j)
        at_best = p_.kind[size_t(j)] == 0 ||
                  std::round(master_.x[size_t(j)]) == std::round(best_.x[size_t(j)]);
    if (have_ && (!objective || at_best)) {
        if (objective)
            bound_ = sense_ > 0 ? std::max(bound_, std::min(best_.objval, master_.objval))
                                : std::min(bound_, std::max(best_.objval, master_.objval));
        status_ = kOptimal;
    } else if (have_) {
        bound_ = sense_ > 0 ? std::max(bound_, std::min(best_.objval, master_.objbound))
                            : std::min(bound_, std::max(best_.objval, master_.objbound));
        status_ = within_gap() ? kOptimal : kSuboptimal;
    } else
        status_ = kNumeric;   // a master point the rows keep, yet no solution
    return Next::kStop;
}

bool OuterApprox::MipLoop::drop_wide_cuts()
{
    size_t kept = 0;
    for (size_t k = 0; k < pool_.size(); ++k) {
        const Row &c = pool_[k];
        double lo = kInfinite, hi = 0;
        for (double v : c.val)
            if (v != 0.0) {
                lo = std::min(lo, std::fabs(v));
                hi = std::max(hi, std::fabs(v));
            }
        if (hi > kWideCut * lo || std::fabs(c.rhs) > kWideSide)
            continue;
        if (kept != k) {
            pool_[kept] = std::move(pool_[k]);
            idle_[kept] = idle_[k];
        }
        ++kept;
    }
    const bool dropped = kept < pool_.size();
    pool_.resize(kept);
    idle_.resize(kept);
    return dropped;
}

// Cuts slack at many masters in a row leave the pool.
void OuterApprox::MipLoop::prune_pool()
{
    size_t kept = 0;
    for (size_t k = 0; k < pool_.size(); ++k) {
        double act = 0;
        for (size_t t = 0; t < pool_[k].ind.size(); ++t)
            act += pool_[k].val[t] * master_.x[size_t(pool_[k].ind[t])];
        const bool tight = act >= pool_[k].rhs - kTightCut * (1.0 + std::fabs(pool_[k].rhs));
        idle_[k] = tight ? 0 : idle_[k] + 1;
        if (pool_.size() > kPoolSize && idle_[k] > kIdleRounds)
            continue;
        if (kept != k) {
            pool_[kept] = std::move(pool_[k]);
            idle_[kept] = idle_[k];
        }
        ++kept;
    }
    pool_.resize(kept);
    idle_.resize(kept);
}

Result OuterApprox::MipLoop::finish()
{
    Result out;
    bool on_box = false;
    for (int j : int_boxed_)
        on_box = on_box || (have_ && std::fabs(best_.x[size_t(j)]) >= kIntBox * (1 - 1e-9));
    if (on_box) {
        out = std::move(best_);
        out.status = kUnbounded;   // not proven: settled by the caller
        out.has_solution = false;
        return out;
    }
    if (have_) {
        out = std::move(best_);
        out.status = status_;
        out.objbound = bound_;
        out.mipgap = gap();
        out.solcount = 1;
    } else {
        out = std::move(master_);
        out.status = status_;
        out.has_solution = false;
        out.solcount = 0;
        out.objbound = bound_;
        out.has_bound = finite(bound_) && status_ != kInfeasible && status_ != kInfOrUnbd &&
                        status_ != kUnbounded && status_ != kCutoff && status_ != kNumeric;
    }
    out.is_mip = true;
    out.has_duals = false;
    out.has_basis = false;
    // Every solve of the loop counts: its masters, the continuous rests
    // and the solves on the side.
    out.itercount = run_.budget().iterations - spent_iters_;
    out.nodecount = run_.budget().nodes - spent_nodes_;
    out.runtime = run_.elapsed();
    char line[200];
    if (have_)
        std::snprintf(line, sizeof line, "Best objective %.12e, best bound %.12e, gap %.4f%%",
                      out.objval, out.objbound, 100 * out.mipgap);
    else
        std::snprintf(line, sizeof line, "No solution found; best bound %.12e", out.objbound);
    log(line);
    return out;
}

Result OuterApprox::mip_loop(Problem p, const Options &o) const
{
    Budget local;
    Options with;
    return MipLoop(*this, std::move(p), with_budget(o, with, local)).run();
}

}   // namespace hvx::solve
