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

namespace {

// The tuned numbers of the search on a face (OuterApprox::onto_face()).

// Rounds in a row whose bound stays within kFlatBound (relative) of the one
// before, with the point still breaking a row, before the face is searched;
// after a search that found nothing, twice as many before the next.
constexpr int kFaceAfter = 3;
constexpr double kFlatBound = 1e-9;
// The objective is held within kFaceSlack (relative) of the bound, and a
// point counts as on the face within kFaceGap of it: far inside the
// tolerance an optimum is compared at, and above the rounding of the
// solver's own rows.  A point within twice the slack ends the search; one
// further out is kept while the objective's tangents close in.
constexpr double kFaceSlack = 1e-9;
constexpr double kFaceGap = 1e-7;
// QPs of one search at most.
constexpr int kFaceRounds = 20;
// The least feasibility tolerance HiGHS takes.
constexpr double kLeastFeasTol = 1e-10;

// The reciprocal of the largest entry of the gradient of `row` at x: the
// weight that puts the rows of a face search on one scale.
double unit_weight(const ConvexRow &row, const double *x)
{
    double top = 0;
    for (double v : row.tangent(x).val)
        top = std::max(top, std::fabs(v));
    return 1.0 / std::max(top, 1e-9);
}

// `p` with its first `m` rows only.
Problem first_rows(const Problem &p, int m)
{
    Problem q = p;
    q.nrows = m;
    q.row_lo.resize(size_t(m));
    q.row_hi.resize(size_t(m));
    q.a_index.clear();
    q.a_value.clear();
    for (int j = 0; j < p.ncols; ++j) {
        q.a_start[size_t(j)] = int(q.a_index.size());
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            if (p.a_index[size_t(k)] < m) {
                q.a_index.push_back(p.a_index[size_t(k)]);
                q.a_value.push_back(p.a_value[size_t(k)]);
            }
    }
    q.a_start[size_t(p.ncols)] = int(q.a_index.size());
    return q;
}

}   // namespace

Result OuterApprox::cut_loop(Problem p, const Options &o, bool skip_objective, double tol,
                             std::vector<int> *src) const
{
    const SolveContext run = loop(o);
    const int own_rows = p.nrows;   // the rows before the loop's tangents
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
    // Rounds in a row whose bound did not move, and how many such rounds
    // start a search of the face it rests on (onto_face()).
    int flat = 0, face_after = kFaceAfter;
    double last_bound = 0;
    // The tangents of a row kept divided by its units (ConvexRow::units) are
    // held as tightly as the row itself is, within what the solver takes.
    double units = 1.0;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!(skip_objective && i < obj_row_.size() && obj_row_[i]))
            units = std::max(units, rows_[i].units);
    const double held_to =
        std::min(o.feasibility_tol, std::max(kLeastFeasTol, o.feasibility_tol / units));
    for (; round < kMaxRounds; ++round) {
        Options oo = o;
        oo.log = nullptr;
        oo.time_limit = run.time_left();
        oo.feasibility_tol = held_to;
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
        flat = round > 0 &&
                       std::fabs(r.objval - last_bound) <= kFlatBound * (1.0 + std::fabs(r.objval))
                   ? flat + 1
                   : 0;
        last_bound = r.objval;
        if (!cuts.empty() && (flat >= face_after || !(last_viol > 0) || stuck >= kStuckRounds)) {
            // The bound stands still (or the cuts no longer move the point):
            // the point is looked for on the face the relaxation rests on.
            std::vector<double> y;
            if (onto_face(p, own_rows, r, tol > 0 ? tol : tol_, skip_objective, o, run, y)) {
                Result at = r;
                at.x = std::move(y);
                at.objval = p.offset;
                for (int j = 0; j < p.ncols; ++j)
                    at.objval += p.cost[size_t(j)] * at.x[size_t(j)];
                for (size_t k = 0; k < p.q_val.size(); ++k)
                    at.objval += p.q_val[k] * at.x[size_t(p.q_row[k])] * at.x[size_t(p.q_col[k])];
                // Resting on a bound the rows implied, told at the relaxation's
                // own point (the face's lies off it by the slack).
                if (src && !released && release_implied(p, r)) {
                    released = true;
                    rested = std::move(at);
                    continue;
                }
                r = std::move(at);
                cuts.clear();
                from.clear();
                last_viol = 0;
            } else {
                face_after = flat + 2 * face_after;
            }
        }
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

bool OuterApprox::onto_face(const Problem &p, int own_rows, const Result &r, double tol,
                            bool skip_objective, const Options &o, const SolveContext &run,
                            std::vector<double> &y) const
{
    const size_t n = size_t(p.ncols);
    if (r.x.size() < n)
        return false;
    std::vector<const ConvexRow *> rows;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (skip_objective && i < obj_row_.size() && obj_row_[i])
            continue;
        const ConvexRow &row = rows_[i];
        if (row.cone || row.on >= 0 || row.over_binaries)
            return false;
        rows.push_back(&row);
    }
    // The objective as minimised, without its constant, less the bound:
    // held at most `slack` above it by its tangents, the rows of q that
    // `held` names.  A bound short of the optimum by more than the slack
    // leaves the rows out of reach: the slack widens, up to kFaceGap, while
    // the points break them.
    const double s = p.sense < 0 ? -1.0 : 1.0;
    ConvexRow obj;
    for (size_t j = 0; j < n; ++j)
        if (p.cost[j] != 0.0)
            obj.lin.push_back({int(j), s * p.cost[j]});
    for (size_t k = 0; k < p.q_val.size(); ++k)
        obj.quad.push_back({p.q_row[k], p.q_col[k], s * p.q_val[k]});
    const double bound = obj.value(r.x.data());
    obj.rhs = bound;
    const double gap = kFaceGap * (1.0 + std::fabs(bound));
    double slack = kFaceSlack * (1.0 + std::fabs(bound));
    Problem q = first_rows(p, own_rows);
    q.drop_objective();
    q.sense = 1;
    std::vector<int> held;
    auto hold = [&](const double *x) {
        std::vector<Row> t{obj.tangent(x)};
        t[0].rhs += slack;
        compact(t);
        if (t.empty())
            return;
        held.push_back(q.nrows);
        append_cuts(q, t);
    };
    auto widen = [&](double to) {
        for (int i : held)
            q.row_hi[size_t(i)] += to - slack;
        slack = to;
    };
    hold(r.x.data());
    std::vector<double> w(rows.size(), 0.0);
    double wobj = obj.quad.empty() ? 0.0 : unit_weight(obj, r.x.data());
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->excess(r.x.data()) > tol)
            w[i] = unit_weight(*rows[i], r.x.data());
    std::vector<Row> cuts;
    y.clear();
    double best = 0;   // obj.value() at y
    for (int round = 0; round < kFaceRounds; ++round) {
        compact(cuts);
        append_cuts(q, cuts);
        std::fill(q.cost.begin(), q.cost.end(), 0.0);
        q.q_row.clear();
        q.q_col.clear();
        q.q_val.clear();
        auto minimise = [&](const ConvexRow &row, double weight) {
            if (weight == 0.0)
                return;
            for (const auto &[j, v] : row.lin)
                q.cost[size_t(j)] += weight * v;
            for (const QTerm &t : row.quad) {
                q.q_row.push_back(t.i);
                q.q_col.push_back(t.j);
                q.q_val.push_back(weight * t.v);
            }
        };
        for (size_t i = 0; i < rows.size(); ++i)
            minimise(*rows[i], w[i]);
        minimise(obj, wobj);
        if (run.stopped() || run.out_of_time())
            break;
        const Result f = solve_highs(q, inner(o, run));
        if (f.status != kOptimal || !f.has_solution || f.x.size() < n)
            break;
        const double *z = f.x.data();
        cuts = cuts_at(z, tol, skip_objective);
        const double over = obj.value(z);
        if (cuts.empty() && over <= gap && (y.empty() || over < best)) {
            // On the face; the nearer the bound, the nearer the point to
            // where the relaxation's duals hold (a strictly convex objective
            // lets points within d of the bound lie sqrt(d) apart).
            y.assign(z, z + n);
            best = over;
        }
        // Within twice the slack (never beyond the gap) the search ends.
        const double near = std::min(2 * slack, gap);
        if (cuts.empty() && over <= near)
            return true;
        if (!cuts.empty()) {
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i]->excess(z) > tol)
                    w[i] = w[i] == 0.0 ? unit_weight(*rows[i], z) : 2 * w[i];
            widen(std::min(gap, 4 * slack));
        }
        if (over > near) {
            hold(z);
            wobj = wobj == 0.0 ? unit_weight(obj, z) : 2 * wobj;
        }
    }
    return !y.empty();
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
