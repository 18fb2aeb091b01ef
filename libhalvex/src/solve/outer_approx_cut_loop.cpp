// outer_approx_cut_loop.cpp: the cut loop of continuous models, and the duals of
// their quadratic constraints.
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "solve/adapters/highs_adapter.hpp"


namespace hvx::solve {

using namespace oa;

Result OuterApprox::cut_loop(Problem p, const Options &o, bool skip_objective, double tol,
                             std::vector<int> *src) const
{
    const SolveContext run = loop(o);
    Result r;
    double iters = 0;
    size_t ncuts = 0;
    // Progress in the model's terms when somebody reads it: each round's
    // value bounds the optimum, as the tangents only relax the rows.
    char line[200];
    double last_line = -1e9;
    int last_round = -1;
    double last_viol = 0;
    auto progress = [&](int round, double viol, bool force) {
        const double now = run.elapsed();
        if (!o.log || round == last_round ||
            (!force && round > 10 && now - last_line < std::max(1.0, o.display_interval)))
            return;
        last_line = now;
        last_round = round;
        char bd[32] = "-", vi[32] = "-";
        if (r.has_solution) {
            std::snprintf(bd, sizeof bd, "%.8e", r.objval);
            std::snprintf(vi, sizeof vi, "%.3e", viol);
        }
        std::snprintf(line, sizeof line, "%7d   %-16s %-12s %8zu %7.2fs", round, bd, vi, ncuts,
                      now);
        o.log(line);
    };
    if (o.log) {
        o.log("Continuous model with " + described() +
              ": each round solves the linear part over tangents of the quadratic terms, then "
              "adds tangents where its point breaks a row");
        o.log("  Round   Bound            Violation        Cuts     Time");
    }
    int round = 0;
    std::vector<double> good;   // the latest point of a round that solved
    // With `src`: whether the loop has gone on without the bounds the rows
    // implied, from the optimum `rested` reached on them.
    bool released = false, converged = false;
    Result rested;
    // Rounds in a row whose LP gave back the point of the round before: its
    // solver holds the cuts there within its own tolerances, so more of the
    // same cuts cannot move it.  After kStuckRounds the loop is out of
    // rounds as surely as after kMaxRounds.
    int stuck = 0;
    bool out_of_rounds = false;
    for (; round < kMaxRounds; ++round) {
        Options oo = o;
        oo.log = nullptr;
        oo.time_limit = run.time_left();
        r = solve_highs(p, oo);
        iters += r.itercount;
        if (r.status == kOptimal && !r.has_solution)
            r.status = kNumeric;   // an optimum always comes with its point
        if ((r.status == kNumeric || r.status == kIterationLimit) && !p.q_val.empty() &&
            !run.stopped() && !run.out_of_time()) {
            // HiGHS's QP solver was seen to call convex QPs non-convex under
            // every regularisation: the objective moves into a convex row
            // on a column of its own, and LPs go on from here.
            r = by_epigraph(p, o, run, skip_objective, good, src);
            iters += r.itercount;
            break;
        }
        if (r.status != kOptimal || !r.has_solution)
            break;
        bool same = good.size() == r.x.size();
        for (size_t j = 0; same && j < good.size(); ++j)
            same = std::fabs(good[j] - r.x[j]) <= kSamePoint * (1.0 + std::fabs(good[j]));
        stuck = same ? stuck + 1 : 0;
        good = r.x;
        std::vector<int> from;
        std::vector<Row> cuts =
            cuts_at(r.x.data(), tol > 0 ? tol : tol_, skip_objective, src ? &from : nullptr);
        compact(cuts, src ? &from : nullptr);
        last_viol = 0;
        for (const Row &c : cuts)
            last_viol = std::max(last_viol, c.violation(r.x.data()));
        progress(round + 1, last_viol, false);
        if (!cuts.empty() && !(last_viol > 0)) {
            // Cuts that all keep the point cannot move the loop on.
            r.status = kNumeric;
            break;
        }
        if (cuts.empty()) {
            if (src && !released && release_implied(p, r)) {
                released = true;
                rested = r;
                continue;
            }
            converged = true;
            if (src)
                quadratic_duals(p, *src, r);
            break;
        }
        if (run.stopped() || run.out_of_time()) {
            r.status = run.stopped() ? run.stop_reason() : kTimeLimit;
            break;
        }
        if (stuck >= kStuckRounds) {
            out_of_rounds = true;
            break;
        }
        ncuts += cuts.size();
        append_cuts(p, cuts);
        if (src)
            src->insert(src->end(), from.begin(), from.end());
    }
    out_of_rounds = out_of_rounds || round == kMaxRounds;
    if (out_of_rounds && !(released && !converged)) {
        // Out of rounds: the point of the last relaxation breaks a row, and
        // the loop knows no point that keeps them all.  One far out on a
        // column without a bound is taken as HiGHS's optima there are (its
        // LPs and QPs that improve without end were seen to stop far out):
        // unbounded, not proven, for the caller to settle.
        Result at = r;
        at.status = kOptimal;
        const bool far = r.has_solution && far_out(p, at);
        r.status = far ? kUnbounded : kNumeric;
        if (o.log)
            o.log("The cuts stopped moving the point after " +
                  std::to_string(std::min(round + 1, kMaxRounds)) + " rounds" +
                  (far ? ", far out on a column without a bound"
                       : ": no solution within the tolerances"));
    }
    if (released && !converged)
        r = std::move(rested);   // the optimum on the tightened bounds stands, without duals
    else if (!converged && r.has_solution && r.status != kOptimal && !unbounded(r)) {
        // A loop stopped short (a limit, a failed round) holds the point of a
        // relaxation, which breaks a row: no solution of the model.
        r.has_solution = false;
        r.has_duals = false;
        r.x.clear();
    }
    progress(round + 1, last_viol, true);
    r.runtime = run.elapsed();
    r.itercount = iters;
    return r;
}

bool OuterApprox::release_implied(Problem &p, const Result &r) const
{
    if (!r.has_duals || r.rc.size() < own_lo_.size() || r.x.size() < own_lo_.size())
        return false;
    bool rests = false;
    for (size_t j = 0; j < own_lo_.size() && !rests; ++j) {
        if (std::fabs(r.rc[j]) <= 1e-9)
            continue;
        const double x = r.x[j], lo = p.col_lo[j], hi = p.col_hi[j];
        const double near = 1e-9 * (1 + std::fabs(x));
        rests = (lo > own_lo_[j] && x - lo <= near) || (hi < own_hi_[j] && hi - x <= near);
    }
    if (!rests)
        return false;
    for (size_t j = 0; j < own_lo_.size(); ++j) {
        p.col_lo[j] = std::min(p.col_lo[j], own_lo_[j]);
        p.col_hi[j] = std::max(p.col_hi[j], own_hi_[j]);
    }
    return true;
}

void OuterApprox::quadratic_duals(const Problem &p, const std::vector<int> &src, Result &r) const
{
    const size_t nq = qc_lin_.size();
    if (nq == 0 || r.status != kOptimal || !r.has_duals || !r.has_solution ||
        r.pi.size() != size_t(p.nrows) || src.size() != size_t(p.nrows))
        return;
    std::vector<double> qcpi(nq, 0.0);
    // Per constraint, sum of dual times tangent over its tangents.
    std::vector<std::map<int, double>> sum(nq);
    auto qc_of = [&](int row) {
        const int k = src[size_t(row)];
        return k >= 0 && size_t(k) < row_qc_.size() ? row_qc_[size_t(k)] : -1;
    };
    for (int i = 0; i < p.nrows; ++i)
        if (src[size_t(i)] <= -2)
            qcpi[size_t(-2 - src[size_t(i)])] = r.pi[size_t(i)];
    for (int j = 0; j < p.ncols; ++j)
        for (int t = p.a_start[size_t(j)]; t < p.a_start[size_t(j) + 1]; ++t) {
            const int i = p.a_index[size_t(t)];
            const double y = r.pi[size_t(i)];
            const int qc = y != 0.0 ? qc_of(i) : -1;
            if (qc >= 0)
                sum[size_t(qc)][j] += y * p.a_value[size_t(t)];
        }
    const double *x = r.x.data();
    for (size_t q = 0; q < nq; ++q) {
        if (sum[q].empty())
            continue;
        std::map<int, double> grad;
        for (const auto &[j, v] : qc_lin_[q])
            grad[j] += v;
        for (const QTerm &t : qc_quad_[q]) {
            grad[t.i] += t.v * x[t.j];
            grad[t.j] += t.v * x[t.i];
        }
        double gg = 0, dot = 0, ss = 0;
        for (const auto &[j, g] : grad) {
            gg += g * g;
            const auto it = sum[q].find(j);
            if (it != sum[q].end())
                dot += g * it->second;
        }
        for (const auto &[j, v] : sum[q])
            ss += v * v;
        if (ss <= 1e-24)
            continue;   // no tangent binds: 0
        if (gg <= 1e-18 * ss)
            return;   // binds where its gradient vanishes: no multiplier to tell
        qcpi[q] = dot / gg;
    }
    r.qcpi = std::move(qcpi);
}

}   // namespace hvx::solve
