// outer_approx_mip.cpp: the outer-approximation loop of MIPs (master MIPs over
// tangents, the continuous rest at their assignments).
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "registry/error.hpp"

namespace hvx::solve::oa {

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
        const Result r = solve(lp, inner(o, 0.0));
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
    Options oo = inner(o, 0.0);
    oo.time_limit = o.time_limit;
    // A quadratic row split into terms adds up their errors: each term is
    // held to a quarter of the tolerance, so that the row holds to it.
    // (The objective's terms are not rows of the rest: a convex MIQP's rest
    // is solved as before.)
    const bool split_rows = std::any_of(splits_.begin(), splits_.end(), [&](const Split &sp) {
        return size_t(sp.row) < obj_row_.size() && !obj_row_[size_t(sp.row)];
    });
    if (split_rows)
        oo.feasibility_tol = std::min(oo.feasibility_tol, 1e-8);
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
        if (row.value(x.data()) > tol_)
            return out;
    out.x = std::move(x);
    out.objval = objective(p, out.x);
    out.status = kOptimal;
    out.has_solution = true;
    return out;
}

Result OuterApprox::mip_loop(Problem p, const Options &o) const
{
    const Clock elapsed;
    // HiGHS's MIP was seen to return a wrong optimum on masters whose
    // integer columns have no bounds (right once they have any): they get a
    // box here, and a solution that reaches it hands the model to
    // settle_unbounded(), which boxes it on its own terms.
    constexpr double kIntBox = 1e6;
    std::vector<int> int_boxed;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] != 0 &&
            (!finite(p.col_lo[size_t(j)]) || !finite(p.col_hi[size_t(j)]))) {
            if (!finite(p.col_lo[size_t(j)]))
                p.col_lo[size_t(j)] = -kIntBox;
            if (!finite(p.col_hi[size_t(j)]))
                p.col_hi[size_t(j)] = kIntBox;
            int_boxed.push_back(j);
        }
    Problem base = p;
    const Problem sos_base = p;   // base before bound_sos_members()
    std::vector<RangeRow> coupling;
    const int sense = p.sense < 0 ? -1 : 1;
    // Masters with SOS sets go to CBC, on the search it runs with a node
    // handler (one that adds nothing): without one, its preprocessing and
    // root row reductions were seen to corrupt memory on such masters.
    const NodeHandler no_handler = [](NodeView &) {};
    std::vector<Row> pool;   // tangents and cuts, with the rounds each stayed slack
    std::vector<int> idle;
    auto add = [&](std::vector<Row> cuts) {
        compact(cuts);
        for (Row &c : cuts) {
            pool.push_back(std::move(c));
            idle.push_back(0);
        }
    };
    // Cuts from the continuous relaxation first: cheap rounds of LPs give the
    // masters below most of the shape of the rows.
    {
        Problem relaxed = p;
        relaxed.kind.assign(size_t(p.ncols), 0);
        double last = 0;
        int stalled = 0;
        for (int round = 0; round < 200 && elapsed() < o.time_limit && !stopped(o); ++round) {
            Result r = solve(relaxed, inner(o, elapsed()));
            if (unbounded(r))
                return r;
            if (r.status != kOptimal || !r.has_solution)
                break;
            // A relaxation whose value no longer moves only turns on a flat
            // face; its cuts would crowd the masters without changing them.
            if (round > 0 && std::fabs(r.objval - last) <= 1e-9 * (1.0 + std::fabs(last))) {
                if (++stalled >= 3)
                    break;
            } else
                stalled = 0;
            last = r.objval;
            std::vector<Row> cuts = cuts_at(r.x.data(), loose_);
            compact(cuts);
            if (cuts.empty())
                break;
            append_cuts(relaxed, cuts);
            add(std::move(cuts));
        }
    }
    // Tangents around the continuous optimum, near which the integer
    // solutions lie, for the split terms whose range is too wide for the
    // tangents made at the start.
    std::vector<double> relaxed_x;   // that optimum, when it was found
    double relaxed_value = 0;
    if (!splits_.empty() && elapsed() < o.time_limit && !stopped(o)) {
        Problem relaxed = original_;
        relax(relaxed);
        for (int j = 0; j < relaxed.ncols; ++j) {
            relaxed.col_lo[size_t(j)] = p.col_lo[size_t(j)];
            relaxed.col_hi[size_t(j)] = p.col_hi[size_t(j)];
        }
        const Result r = cut_loop(relaxed, inner(o, elapsed()), true);
        if (r.status == kOptimal && r.has_solution) {
            relaxed_x = r.x;
            relaxed_value = r.objval;
            std::vector<double> x = r.x;
            x.resize(derived_.size(), 0.0);
            complete(x);
            std::vector<Row> cuts;
            for (const Split &sp : splits_) {
                const int var = sp.y >= 0 ? sp.y : sp.v[0].first;
                // A quarter of what one integer step can move the term by.
                double h = 0.25;
                if (sp.y >= 0) {
                    h = 0;
                    for (const auto &[j, c] : sp.v)
                        h += 0.25 * std::fabs(c);
                }
                const double lo = p.col_lo[size_t(var)], hi = p.col_hi[size_t(var)];
                if (finite(lo) && finite(hi) && hi - lo <= 100 * h)
                    continue;
                const ConvexRow &row = rows_[size_t(sp.row)];
                for (double step :
                     {-8.0, -6.0, -4.0, -3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0}) {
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
    }
    auto log = [&](const std::string &line) {
        if (o.log)
            o.log(line);
    };
    char line[200];
    {
        log("Mixed-integer model with " + described() +
            ": each round solves the integer part over tangents of the quadratic terms, then "
            "the continuous rest at its integers");
    }
    log("  Round   Incumbent        Bound            Gap      Cuts     Time");
    Result best, master;
    bool have = false;
    double bound = sense > 0 ? -kInfinite : kInfinite;
    double iters = 0, nodes = 0, last_line = 0;
    int status = kOptimal;
    auto gap_of = [&] {
        if (!have || !finite(bound))
            return kInfinite;
        return std::fabs(best.objval - bound) / std::max(1e-10, std::fabs(best.objval));
    };
    int last_round = -1;
    const double every = std::max(1.0, o.display_interval);
    auto write_line = [&](int round, double shown_bound) {
        const double now = elapsed();
        last_line = now;
        char inc[32] = "-", bd[32] = "-", gp[32] = "-";
        if (have)
            std::snprintf(inc, sizeof inc, "%.8e", best.objval);
        if (finite(shown_bound))
            std::snprintf(bd, sizeof bd, "%.8e", shown_bound);
        if (have && finite(shown_bound))
            std::snprintf(gp, sizeof gp, "%.4f%%",
                          100 * std::fabs(best.objval - shown_bound) /
                              std::max(1e-10, std::fabs(best.objval)));
        std::snprintf(line, sizeof line, "%7d   %-16s %-16s %-8s %6zu %7.2fs", round, inc, bd, gp,
                      pool.size(), now);
        log(line);
    };
    auto progress = [&](int round, bool force) {
        if (round == last_round || (!force && round > 10 && elapsed() - last_line < every))
            return;
        last_round = round;
        write_line(round, bound);
    };
    // Within a long master, a line every DisplayInterval seconds with the
    // bound its search has proved so far (the master relaxes the model, so
    // its bound holds for the model, up to the best solution).
    auto during_master = [&](int round, const Progress &pr) {
        if (pr.kind != Progress::kMip && pr.kind != Progress::kMipSol)
            return;
        if (elapsed() - last_line < every)
            return;
        double b = bound;
        if (finite(pr.objbound)) {
            double mb = pr.objbound;
            if (have)
                mb = sense > 0 ? std::min(mb, best.objval) : std::max(mb, best.objval);
            b = sense > 0 ? std::max(b, mb) : std::min(b, mb);
        }
        write_line(round, b);
    };
    // The continuous optimum bounds the model; its integers rounded, with
    // the continuous rest solved at them, often give a first solution at
    // once, where the masters may take long to propose one.  (Not with SOS
    // sets, which the rounded point need not keep.)
    // A master right after a better solution stops at its first assignment
    // below the cutoff (cheap, and usually a better one again); after one
    // that brought nothing the masters are solved to their gap, so that
    // they also tell the bound. A stalled early master turns them off.
    bool early_ok = true;
    bool fruitless = false;
    if (!relaxed_x.empty()) {
        // Semi-continuous columns lose their zero in that relaxation.
        const bool semi = std::any_of(p.kind.begin(), p.kind.end(), [](int k) {
            return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
        });
        if (int_boxed.empty() && !semi)
            bound = relaxed_value;
        if (original_.sos_type.empty() && elapsed() < o.time_limit && !stopped(o)) {
            Options fo = o;
            fo.time_limit = std::max(0.0, o.time_limit - elapsed());
            try {
                Result rounded = fixed_step(fo, relaxed_x);
                iters += rounded.itercount;
                if (rounded.status == kOptimal && rounded.has_solution) {
                    best = std::move(rounded);
                    have = true;
                    // Far from the optimum as a rule: the first master is
                    // solved to its gap, as without it, only with its cutoff.
                    fruitless = true;
                }
            } catch (const Error &) {
                // A rest that does not settle leaves the search to the masters.
            }
        }
    }
    std::vector<double> last_x;
    int stalls = 0;
    // A master solved to a quarter of the gap asked for: what the loop
    // asks for once the cuts stop helping, before it gives up.
    bool tight = false;
    bool strict_integers = false;   // masters hold integers to 1e-9
    int round = 0;
    for (; round < kMaxRounds; ++round) {
        if (stopped(o)) {
            status = kInterrupted;
            break;
        }
        if (elapsed() >= o.time_limit) {
            status = kTimeLimit;
            break;
        }
        Problem m = base;
        append_cuts(m, pool);
        append_rows(m, coupling);

        // CBC's masters, whose SOS branching bounds slowly, look for a
        // first assignment early too.
        const bool early = (have || !base.sos_type.empty()) && early_ok && !fruitless && !tight;
        const double margin = have ? std::max(o.mip_gap_abs, o.mip_gap * std::fabs(best.objval)) : 0;
        Options mo = inner(o, elapsed());
        mo.on_progress = o.on_progress;
        if (o.log)
            mo.on_progress = [&, round](const Progress &pr) {
                during_master(round + 1, pr);
                return o.on_progress ? o.on_progress(pr) : false;
            };
        // HiGHS's MIP presolve was seen to return a wrong optimum on such
        // piles of nearly parallel cuts; these MIPs are solved without it.
        mo.presolve = 0;
        // Early masters only propose assignments: solved to a gap a tenth
        // of the one left, down to a quarter of the one asked for.
        mo.mip_gap = std::clamp(have ? gap_of() / 10 : 1e-2, o.mip_gap / 4, 1e-2);
        if (tight)
            mo.mip_gap = o.mip_gap / 4;
        if (strict_integers)
            mo.int_feas_tol = 1e-9;
        mo.feasibility_tol = std::min(o.feasibility_tol, 1e-8);
        // Once a solution is known a master only has to look for an
        // assignment better than it by the gap: its pruning works against
        // that value from the start (the best solution itself, as a start,
        // would be cut off), and a master that finds none shows the best
        // solution optimal.
        if (have)
            mo.cutoff = std::min(o.cutoff, sense * best.objval - margin);
        if (early)
            mo.solution_limit = 1;
        master = m.sos_type.empty() ? solve(m, mo) : solve_cbc(m, mo, no_handler);
        if (master.has_solution && m.sos_type.empty() && mo.cutoff < kInfinite) {
            // HiGHS was seen to return, under a cutoff that no assignment
            // beats, a point above it: taken as that verdict.
            if (sense * master.objval >= mo.cutoff) {
                master.status = kCutoff;
                master.has_solution = false;
            }
        }
        iters += master.itercount;
        nodes += master.nodecount;
        if (unbounded(master) && !have)
            return master;
        if (have && (master.status == kInfeasible || master.status == kCutoff)) {
            const double cut = sense * mo.cutoff;   // no assignment beats it
            bound = sense > 0 ? std::max(bound, std::min(cut, best.objval))
                              : std::min(bound, std::max(cut, best.objval));
            status = kOptimal;
            break;
        }
        if (early && master.status == kSolutionLimit && master.has_solution)
            master.status = kOptimal;
        if (master.status == kInfeasible) {
            // Every assignment is cut off: the best one found is optimal.
            if (have)
                bound = best.objval;
            status = have ? kOptimal : kInfeasible;
            break;
        }
        if (master.status != kOptimal || !master.has_solution) {
            status = master.status;
            if (finite(master.objbound) &&
                (master.status == kTimeLimit || master.status == kInterrupted))
                bound =
                    sense > 0 ? std::max(bound, master.objbound) : std::min(bound, master.objbound);
            break;
        }
        bound = sense > 0 ? std::max(bound, master.objbound) : std::min(bound, master.objbound);
        // The continuous rest at the master's integers, over the model's own
        // rows only.
        Options fo = o;
        fo.time_limit = std::max(0.0, o.time_limit - elapsed());
        Result fixed = fixed_step(fo, master.x);
        iters += fixed.itercount;
        // Whether the continuous rest at this assignment is solved: then
        // nothing better lies at it.
        const bool rest_solved = fixed.status == kOptimal && fixed.has_solution;
        if (!rest_solved && fixed.status != kUnbounded) {
            // The continuous rest did not settle; the master's own point,
            // where it keeps every row of the model, is a solution still.
            Result own = solution_at(master.x);
            if (own.has_solution)
                fixed = std::move(own);
        }
        if (fixed.status == kUnbounded) {
            // A feasible assignment whose continuous rest has no bound.
            status = kUnbounded;
            have = false;
            break;
        }
        std::vector<Row> cuts;
        if (fixed.status == kOptimal && fixed.has_solution) {
            if (!have || sense * fixed.objval < sense * best.objval) {
                best = fixed;
                have = true;
                fruitless = false;
                if (!sos_base.sos_type.empty()) {
                    base = sos_base;
                    bound_sos_members(base, pool, best.objval, o, coupling);
                }
            } else if (early)
                fruitless = true;
            // Tangents at the continuous optimum of this assignment: of the
            // objective always, of each row that is tight there.
            for (size_t i = 0; i < rows_.size(); ++i)
                if (obj_row_[i] || rows_[i].value(fixed.x.data()) > -loose_)
                    cuts.push_back(rows_[i].tangent(fixed.x.data()));
        }
        // And cuts at the master's point where it breaks a row.
        for (Row &c : cuts_at(master.x.data(), 1e-9))
            cuts.push_back(std::move(c));
        if (have && sense * bound > sense * best.objval)
            bound = best.objval;
        progress(round + 1, false);
        if (have) {
            const double gap = std::fabs(best.objval - bound);
            if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval))
                break;
        }
        // Cuts the master's point keeps are no help: then it is as good as
        // the best solution can be shown to be.
        compact(cuts);
        std::vector<Row> helpful;
        for (Row &c : cuts)
            if (c.violation(master.x.data()) > 1e-9 * (1.0 + std::fabs(c.rhs)))
                helpful.push_back(std::move(c));
        // A master that returns the same point again is held by its solver's
        // tolerances, not by the cuts: nothing more can be shown.
        bool same = last_x.size() == master.x.size();
        for (size_t j = 0; same && j < last_x.size(); ++j)
            same = std::fabs(last_x[j] - master.x[j]) <= 1e-9 * (1.0 + std::fabs(last_x[j]));
        stalls = same ? stalls + 1 : 0;
        last_x = master.x;
        if (early && (helpful.empty() || stalls >= 2)) {
            // Only a master solved to its optimum tells the bound.
            early_ok = false;
            stalls = 0;
            last_x.clear();
        } else if (helpful.empty() || stalls >= 2) {
            // The master's point itself, where it keeps the model's rows,
            // may close the gap.
            Result own = solution_at(master.x);
            if (own.has_solution && (!have || sense * own.objval < sense * best.objval)) {
                best = std::move(own);
                have = true;
            }
            if (have) {
                const double gap = std::fabs(best.objval - bound);
                if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval))
                    break;
            }
            if (!tight && mo.mip_gap > o.mip_gap / 4) {
                // Its bound is as loose as its gap: the masters are solved
                // to the gap asked for from here on.
                tight = true;
                stalls = 0;
                last_x.clear();
                continue;
            }
            // A master whose integers are integral only within the
            // integrality tolerance can keep proposing a point whose rounded
            // assignment has no rest, and no cut removes it: its masters are
            // solved with integers held to 1e-9 from here on (once).
            if (!rest_solved && !strict_integers) {
                bool loose = false;
                for (int j = 0; !loose && j < original_.ncols && size_t(j) < p.kind.size(); ++j)
                    loose = p.kind[size_t(j)] == int(VarKind::kInteger) &&
                            std::fabs(master.x[size_t(j)] - std::round(master.x[size_t(j)])) > 1e-9;
                if (loose) {
                    strict_integers = true;
                    stalls = 0;
                    last_x.clear();
                    continue;
                }
            }
            // An assignment of binaries whose rest is solved is settled: a
            // cut that leaves out just it keeps the masters bounding the
            // others.
            std::vector<int> ones, zeros;
            bool binaries = rest_solved && base.sos_type.empty();
            for (int j = 0; binaries && j < original_.ncols && size_t(j) < p.kind.size(); ++j) {
                if (p.kind[size_t(j)] == 0 || p.col_lo[size_t(j)] == p.col_hi[size_t(j)])
                    continue;
                binaries = p.kind[size_t(j)] == int(VarKind::kInteger) &&
                           p.col_lo[size_t(j)] == 0.0 && p.col_hi[size_t(j)] == 1.0;
                (master.x[size_t(j)] > 0.5 ? ones : zeros).push_back(j);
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
                pool.push_back(std::move(nogood));
                idle.push_back(0);
                stalls = 0;
                last_x.clear();
                continue;
            }
            // Otherwise the best solution stands with the bound the master
            // proved: optimal only within the gap asked for (any point
            // solves a problem without an objective, as asked of the loop
            // to tell whether a model has a solution).
            const bool objective = std::any_of(p.cost.begin(), p.cost.end(),
                                               [](double c) { return c != 0.0; }) ||
                                   !p.q_val.empty();
            // The master's point at the best solution's own integers, whose
            // rest is solved, is below it only by the solvers' tolerances:
            // its value bounds the model.
            bool at_best = have && rest_solved;
            for (int j = 0; at_best && j < original_.ncols && size_t(j) < p.kind.size(); ++j)
                at_best = p.kind[size_t(j)] == 0 ||
                          std::round(master.x[size_t(j)]) == std::round(best.x[size_t(j)]);
            if (have && (!objective || at_best)) {
                if (objective)
                    bound = sense > 0 ? std::max(bound, std::min(best.objval, master.objval))
                                      : std::min(bound, std::max(best.objval, master.objval));
                status = kOptimal;
            } else if (have) {
                bound = sense > 0 ? std::max(bound, std::min(best.objval, master.objbound))
                                  : std::min(bound, std::max(best.objval, master.objbound));
                const double gap = std::fabs(best.objval - bound);
                status = gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval)
                             ? kOptimal
                             : kSuboptimal;
            } else
                status = kNumeric;   // a master point the rows keep, yet no solution
            break;
        }
        // Cuts slack at many masters in a row leave the pool.
        {
            size_t kept = 0;
            for (size_t k = 0; k < pool.size(); ++k) {
                double act = 0;
                for (size_t t = 0; t < pool[k].ind.size(); ++t)
                    act += pool[k].val[t] * master.x[size_t(pool[k].ind[t])];
                const bool tight = act >= pool[k].rhs - 1e-6 * (1.0 + std::fabs(pool[k].rhs));
                idle[k] = tight ? 0 : idle[k] + 1;
                if (pool.size() > 2000 && idle[k] > 100)
                    continue;
                if (kept != k) {
                    pool[kept] = std::move(pool[k]);
                    idle[kept] = idle[k];
                }
                ++kept;
            }
            pool.resize(kept);
            idle.resize(kept);
        }
        add(std::move(helpful));
    }
    progress(round + 1, true);
    Result out;
    bool on_box = false;
    for (int j : int_boxed)
        on_box = on_box || (have && std::fabs(best.x[size_t(j)]) >= kIntBox * (1 - 1e-9));
    if (on_box) {
        out = std::move(best);
        out.status = kUnbounded;   // not proven: settled by the caller
        out.has_solution = false;
        return out;
    }
    if (have) {
        out = std::move(best);
        out.status = status;
        out.objbound = bound;
        out.mipgap = gap_of();
        out.solcount = 1;
    } else {
        out = std::move(master);
        out.status = status;
        out.has_solution = false;
        out.solcount = 0;
        out.objbound = bound;
        out.has_bound = finite(bound) && status != kInfeasible && status != kInfOrUnbd &&
                        status != kUnbounded && status != kCutoff && status != kNumeric;
    }
    out.is_mip = true;
    out.has_duals = false;
    out.has_basis = false;
    out.itercount = iters;
    out.nodecount = nodes;
    out.runtime = elapsed();
    if (have)
        std::snprintf(line, sizeof line, "Best objective %.12e, best bound %.12e, gap %.4f%%",
                      out.objval, out.objbound, 100 * out.mipgap);
    else
        std::snprintf(line, sizeof line, "No solution found; best bound %.12e", out.objbound);
    log(line);
    return out;
}

}   // namespace hvx::solve
