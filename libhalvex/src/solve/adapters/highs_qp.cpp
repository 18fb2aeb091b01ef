// highs_qp.cpp: the repairs of a continuous QP's outcome that HiGHS's QP
// solver got wrong: its point checked for optimality (its duals refitted),
// its unbounded verdict checked by an improving direction, and the QP
// solved again with its rows scaled.  Each takes the solves it makes as a
// parameter (LpSolve), as the CBC adapter's repairs of SOS sets do.
#include "solve/adapters/highs_internal.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace hvx::solve::highs {

// The status of the continuous relaxation of the mixed-integer problem p,
// solved without presolve on an instance of its own: a semi-continuous
// column may take zero or anything within its bounds.
int relaxation_status(const Problem &p, const Options &o, const LpSolve &solve_lp)
{
    Problem lp = p;
    for (int j = 0; j < p.ncols; ++j) {
        const int k = p.kind[size_t(j)];
        if (k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger)) {
            lp.col_lo[size_t(j)] = std::min(0.0, lp.col_lo[size_t(j)]);
            lp.col_hi[size_t(j)] = std::max(0.0, lp.col_hi[size_t(j)]);
        }
    }
    lp.kind.clear();
    Options lo = o.side_solve();
    lo.presolve = 0;
    return solve_lp(lp, lo).status;
}

// Whether that relaxation is unbounded.  Without a column open on a side
// it cannot be.
bool relaxation_unbounded(const Problem &p, const Options &o, const LpSolve &solve_lp)
{
    if (std::all_of(p.col_lo.begin(), p.col_lo.end(), [](double v) { return v > -kInf; }) &&
        std::all_of(p.col_hi.begin(), p.col_hi.end(), [](double v) { return v < kInf; }))
        return false;
    return relaxation_status(p, o, solve_lp) == kUnbounded;
}

// Whether p has two rows of the same coefficients on the same columns.
bool repeated_row(const Problem &p)
{
    if (p.a_start.empty())
        return false;
    std::vector<std::vector<std::pair<int, double>>> rows(size_t(p.nrows));
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            if (p.a_value[size_t(k)] != 0.0)
                rows[size_t(p.a_index[size_t(k)])].push_back({j, p.a_value[size_t(k)]});
    std::sort(rows.begin(), rows.end());
    return std::adjacent_find(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
               return !a.empty() && a == b;
           }) != rows.end();
}

// Whether the continuous convex QP p has an improving direction d: one that
// every point of p can follow for ever (d_j >= 0 where x_j has a lower
// bound, <= 0 where it has an upper one, and likewise A d for the rows'
// sides), that leaves the quadratic part flat (Q d = 0) and lowers the
// linear part.  A feasible convex QP is unbounded exactly when it has one.
// Sought by an LP over d in [-1, 1] and checked against p as written.
bool qp_improving_direction(const Problem &p, const Options &o, const LpSolve &solve_lp,
                            std::vector<double> *dir)
{
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    const double sign = p.sense < 0 ? -1.0 : 1.0;
    const std::vector<std::map<int, double>> hessian = hessian_rows(p);
    // The LP: p's rows at their recession sides, then one row Q_i d = 0 per
    // row of the Hessian (symmetric: column j of it is its row j).
    Problem d;
    d.ncols = p.ncols;
    std::vector<int> flat_row(n, -1);
    int rows = p.nrows;
    for (size_t i = 0; i < n; ++i)
        if (!hessian[i].empty())
            flat_row[i] = rows++;
    d.nrows = rows;
    double scale = 1.0;
    d.a_start.push_back(0);
    for (size_t j = 0; j < n; ++j) {
        d.cost.push_back(sign * p.cost[j]);
        d.col_lo.push_back(p.col_lo[j] > -kInf ? 0.0 : -1.0);
        d.col_hi.push_back(p.col_hi[j] < kInf ? 0.0 : 1.0);
        scale = std::max(scale, std::fabs(p.cost[j]));
        if (!p.a_start.empty())
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
                d.a_index.push_back(p.a_index[size_t(t)]);
                d.a_value.push_back(p.a_value[size_t(t)]);
            }
        for (const auto &[i, v] : hessian[j]) {
            d.a_index.push_back(flat_row[size_t(i)]);
            d.a_value.push_back(v);
        }
        d.a_start.push_back(int(d.a_index.size()));
    }
    for (size_t i = 0; i < m; ++i) {
        d.row_lo.push_back(p.row_lo[i] > -kInf ? 0.0 : -kInf);
        d.row_hi.push_back(p.row_hi[i] < kInf ? 0.0 : kInf);
    }
    d.row_lo.resize(size_t(rows), 0.0);
    d.row_hi.resize(size_t(rows), 0.0);
    const Result dr = solve_lp(d, o.side_solve());
    if (dr.status != kOptimal || dr.x.size() != n)
        return false;
    // Checked: d keeps every bound and row side, Q d = 0, and it improves.
    auto holds = [](double v, double lo, double hi, double tol) {
        return !(lo > -kInf && v < -tol) && !(hi < kInf && v > tol);
    };
    double gain = 0.0;
    std::vector<double> ad(m, 0.0), mag(m, 1.0);   // A d, |A| + 1
    for (size_t j = 0; j < n; ++j) {
        const double dj = dr.x[j];
        if (!holds(dj, p.col_lo[j], p.col_hi[j], 1e-9))
            return false;
        gain += sign * p.cost[j] * dj;
        if (!p.a_start.empty())
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
                ad[size_t(p.a_index[size_t(t)])] += p.a_value[size_t(t)] * dj;
                mag[size_t(p.a_index[size_t(t)])] += std::fabs(p.a_value[size_t(t)]);
            }
    }
    for (size_t i = 0; i < m; ++i)
        if (!holds(ad[i], p.row_lo[i], p.row_hi[i], 1e-9 * mag[i]))
            return false;
    if (!flat_along(hessian, dr.x) || !(gain < -1e-6 * scale))
        return false;
    if (dir)
        *dir = dr.x;
    return true;
}

namespace {

// Whether a value of a QP's point sits on the bound: near it, relative to it.
bool qp_at_bound(double v, double bound)
{
    return std::fabs(bound) < kInf && std::fabs(v - bound) <= 1e-5 * (1.0 + std::fabs(bound));
}

// Whether x of a continuous convex QP, with the row duals pi, meets the
// optimality conditions: each column's reduced cost, recomputed here from
// the objective's gradient at x, vanishes where the column lies inside its
// bounds and points the right way where it sits on one, and each row's dual
// likewise for the row.
bool qp_duals_fit(const Problem &p, const Result &r, const std::vector<double> &pi)
{
    // Relative: HiGHS's duals of a sound optimum can be off by 1e-3 (far
    // points of large models), the failures seen are off by the whole term.
    constexpr double kTol = 1e-2;
    constexpr double kFloor = 1e-6;   // reduced costs below this times the largest gradient are noise
    constexpr double kGain = 1e-5;   // relative objective gain a reduced cost may leave
    const double sign = p.sense < 0 ? -1.0 : 1.0;   // minimisation from here on
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    if (r.x.size() != n || pi.size() != m || r.row_activity.size() != m)
        return true;   // nothing to check against
    // A far point along a column without a bound there is the solver's
    // answer to a QP without a finite optimum, which the callers settle
    // (settle_unbounded_qp(), the boxes of the cut loop): left to them.
    for (size_t j = 0; j < n; ++j)
        if ((r.x[j] >= 1e6 && !(p.col_hi[j] < kInf)) || (r.x[j] <= -1e6 && !(p.col_lo[j] > -kInf)))
            return true;
    const auto at = qp_at_bound;
    std::vector<double> g(n), size(n);
    for (size_t j = 0; j < n; ++j) {
        g[j] = sign * p.cost[j];
        size[j] = std::fabs(g[j]);
    }
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        const size_t i = size_t(p.q_row[t]), j = size_t(p.q_col[t]);
        const double v = sign * p.q_val[t];
        g[i] += v * r.x[j];
        g[j] += v * r.x[i];
        size[i] += std::fabs(v * r.x[j]);
        size[j] += std::fabs(v * r.x[i]);
    }
    double scale = 1.0;
    for (double v : size)
        scale = std::max(scale, v);
    // Each column's own curvature: the objective holds v x_i x_j per entry.
    std::vector<double> curvature(n, 0.0);
    for (size_t t = 0; t < p.q_val.size(); ++t)
        if (p.q_row[t] == p.q_col[t])
            curvature[size_t(p.q_row[t])] += sign * p.q_val[t];
    std::vector<double> widest(m, 0.0);
    if (!p.a_start.empty())
        for (size_t j = 0; j < n; ++j)
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                widest[size_t(p.a_index[k])] =
                    std::max(widest[size_t(p.a_index[k])], std::fabs(p.a_value[k]));
    for (size_t i = 0; i < m; ++i) {
        const double y = sign * pi[i], act = r.row_activity[i];
        const double tol = kTol * scale / std::max(widest[i], 1e-9);
        if ((y > tol && !at(act, p.row_lo[i])) || (y < -tol && !at(act, p.row_hi[i])))
            return false;
    }
    for (size_t j = 0; j < n; ++j) {
        double rc = g[j];
        if (!p.a_start.empty())
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
                const double part = p.a_value[k] * sign * pi[size_t(p.a_index[k])];
                rc -= part;
                size[j] += std::fabs(part);
            }
        // Off by much against the terms of its reduced cost; or off by more
        // than noise with room to move that would gain more than a rounding
        // of the objective (a free column under one row's small dual).
        if ((rc > kTol * (1.0 + size[j]) && !at(r.x[j], p.col_lo[j])) ||
            (rc < -kTol * (1.0 + size[j]) && !at(r.x[j], p.col_hi[j])))
            return false;
        if (std::fabs(rc) > kFloor * std::max(scale, size[j])) {
            // The most a move of this column alone gains: along its own
            // curvature, or to the bound it moves towards.
            const double room = rc > 0 ? r.x[j] - p.col_lo[j] : p.col_hi[j] - r.x[j];
            double gain = std::fabs(rc) * room;
            if (curvature[j] > 0)
                gain = std::min(gain, rc * rc / (4.0 * curvature[j]));
            if (!(gain <= kGain * (1.0 + std::fabs(r.objval))))
                return false;
        }
    }
    return true;
}

// The row duals pi of a continuous convex QP's point x, refitted so that
// every column without curvature inside its bounds has a reduced cost of 0:
// such a column's reduced cost does not depend on x, and the least error in
// the duals leaves it a gain without limit.  HiGHS's QP solver was seen to
// give duals 1e-5 off, relative, at a point whose objective was right to
// 1e-8: a free column of the objective's linear part was left a reduced
// cost of 2e-5.  The change to the duals of the rows met at a side is the
// least (in norm) that makes those reduced costs vanish, sought by conjugate
// gradients on the least-squares problem; false without such columns or
// rows, or where it would move a dual by more than 1e-3 of itself.
bool qp_refit_duals(const Problem &p, const Result &r, std::vector<double> &pi)
{
    const double sign = p.sense < 0 ? -1.0 : 1.0;   // minimisation from here on
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    if (p.a_start.empty() || r.x.size() != n || r.pi.size() != m || r.row_activity.size() != m)
        return false;
    std::vector<char> curved(n, 0);
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        curved[size_t(p.q_row[t])] = 1;
        curved[size_t(p.q_col[t])] = 1;
    }
    std::vector<int> slot(m, -1);   // the place of a row met at a side among the unknowns
    int rows = 0;
    for (size_t i = 0; i < m; ++i)
        if (qp_at_bound(r.row_activity[i], p.row_lo[i]) || qp_at_bound(r.row_activity[i], p.row_hi[i]))
            slot[i] = rows++;
    // B d = b: one equation per column without curvature inside its bounds,
    // its entries on the rows met at a side, b its reduced cost.
    std::vector<int> start{0}, index;
    std::vector<double> value, b;
    for (size_t j = 0; j < n; ++j) {
        if (curved[j] || qp_at_bound(r.x[j], p.col_lo[j]) || qp_at_bound(r.x[j], p.col_hi[j]))
            continue;
        double rc = sign * p.cost[j];
        for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            rc -= p.a_value[size_t(k)] * sign * r.pi[i];
            if (slot[i] >= 0) {
                index.push_back(slot[i]);
                value.push_back(p.a_value[size_t(k)]);
            }
        }
        b.push_back(rc);
        start.push_back(int(index.size()));
    }
    const size_t eqs = b.size();
    if (eqs == 0 || rows == 0)
        return false;
    auto times = [&](const std::vector<double> &v, std::vector<double> &out) {   // B v
        out.assign(eqs, 0.0);
        for (size_t e = 0; e < eqs; ++e)
            for (int k = start[e]; k < start[e + 1]; ++k)
                out[e] += value[size_t(k)] * v[size_t(index[size_t(k)])];
    };
    auto times_t = [&](const std::vector<double> &v, std::vector<double> &out) {   // B' v
        out.assign(size_t(rows), 0.0);
        for (size_t e = 0; e < eqs; ++e)
            for (int k = start[e]; k < start[e + 1]; ++k)
                out[size_t(index[size_t(k)])] += value[size_t(k)] * v[e];
    };
    auto norm2 = [](const std::vector<double> &v) {
        double s = 0.0;
        for (double e : v)
            s += e * e;
        return s;
    };
    // Conjugate gradients on B'B d = B'b from d = 0, which keep d in the
    // range of B' and so end at the least-norm solution.
    std::vector<double> d(size_t(rows), 0.0), res = b, s, dir, q;
    times_t(res, s);
    dir = s;
    double gamma = norm2(s);
    const double stop = 1e-28 * std::max(gamma, 1e-300);
    const int most = 2 * int(std::min(eqs, size_t(rows))) + 10;
    for (int it = 0; it < most && gamma > stop; ++it) {
        times(dir, q);
        const double qq = norm2(q);
        if (!(qq > 0))
            break;
        const double alpha = gamma / qq;
        for (size_t k = 0; k < d.size(); ++k)
            d[k] += alpha * dir[k];
        for (size_t e = 0; e < eqs; ++e)
            res[e] -= alpha * q[e];
        times_t(res, s);
        const double next = norm2(s);
        for (size_t k = 0; k < dir.size(); ++k)
            dir[k] = s[k] + next / gamma * dir[k];
        gamma = next;
    }
    // Only an error of the duals' own size is mended, never another set of
    // duals made: each dual moves by at most 1e-3 of itself.
    double largest = 0.0;
    for (size_t i = 0; i < m; ++i)
        if (slot[i] >= 0)
            largest = std::max(largest, std::fabs(r.pi[i]));
    pi = r.pi;
    for (size_t i = 0; i < m; ++i) {
        if (slot[i] < 0)
            continue;
        const double change = d[size_t(slot[i])];
        if (!(std::fabs(change) <= 1e-3 * std::fabs(r.pi[i]) + 1e-9 * (1.0 + largest)))
            return false;
        pi[i] += sign * change;
    }
    return true;
}

}   // namespace

// Whether the point of a continuous convex QP that HiGHS called optimal is
// one (qp_duals_fit), with HiGHS's duals or with those duals refitted
// (qp_refit_duals), which then replace them, the reduced costs recomputed.
// HiGHS's QP solver can stop at a vertex that is no optimum, rows with large
// coefficients in the model, and call it optimal with duals that do not fit
// its own point.
bool qp_point_optimal(const Problem &p, Result &r)
{
    if (qp_duals_fit(p, r, r.pi))
        return true;
    std::vector<double> pi;
    if (!qp_refit_duals(p, r, pi) || !qp_duals_fit(p, r, pi))
        return false;
    r.pi = std::move(pi);
    if (r.rc.size() == size_t(p.ncols)) {
        for (int j = 0; j < p.ncols; ++j) {
            r.rc[size_t(j)] = p.cost[size_t(j)];
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                r.rc[size_t(j)] -= p.a_value[size_t(k)] * r.pi[size_t(p.a_index[size_t(k)])];
        }
        for (size_t t = 0; t < p.q_val.size(); ++t) {
            const size_t i = size_t(p.q_row[t]), j = size_t(p.q_col[t]);
            r.rc[i] += p.q_val[t] * r.x[j];
            r.rc[j] += p.q_val[t] * r.x[i];
        }
        drop_negative_zeros(r.rc);
    }
    return true;
}

namespace {

// A continuous QP whose optimum HiGHS's point failed the check above, that
// HiGHS called unbounded without an improving direction, or whose point held
// values that are not numbers, solved again on an instance of its own: rows
// whose coefficients are proportional become one ranged row (HiGHS's QP
// solver gave NaN for a ranged row given as two rows of the same
// coefficients, and solved it given as one), and each row is divided by the
// power of two nearest its largest coefficient (where HiGHS's QP solver is
// sound again).  The activities and duals are read back for the rows as
// written, a merged row's dual going to the row whose side it meets.  A
// point that still fails, or a problem that the instance would not change,
// ends NUMERIC (`why`) rather than with a wrong answer.
Result solve_qp_rows_scaled(const Problem &p, const Options &o, const char *why,
                            const LpSolve &solve_scaled)
{
    Result failed;
    failed.status = kNumeric;
    failed.error = why;
    failed.failure = Failure::kUntrusted;
    const size_t m = size_t(p.nrows);
    std::vector<std::vector<std::pair<int, double>>> entries(m);   // each row's, by column
    if (!p.a_start.empty())
        for (int j = 0; j < p.ncols; ++j)
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                if (p.a_value[size_t(k)] != 0.0)
                    entries[size_t(p.a_index[size_t(k)])].push_back({j, p.a_value[size_t(k)]});
    // Row i of p is factor[i] times row to[i] of the instance, which is row
    // first[to[i]] of p with its sides in [lo, hi], the tightest that its
    // rows give, from rows from_lo and from_hi (-1 for none).
    std::vector<int> to(m), first, from_lo, from_hi;
    std::vector<double> factor(m, 1.0), lo, hi;
    std::map<std::vector<int>, std::vector<int>> same_columns;   // rows of the instance
    for (size_t i = 0; i < m; ++i) {
        const auto &e = entries[i];
        std::vector<int> cols;
        for (const auto &[j, v] : e)
            cols.push_back(j);
        std::vector<int> &alike = same_columns[cols];
        int into = -1;
        double c = 1.0, l = p.row_lo[i], u = p.row_hi[i];
        for (int t : alike) {
            if (e.empty())
                break;
            const auto &f = entries[size_t(first[size_t(t)])];
            c = e[0].second / f[0].second;
            bool proportional = std::isfinite(c) && c != 0.0;
            for (size_t k = 0; k < e.size() && proportional; ++k)
                proportional = std::fabs(e[k].second - c * f[k].second) <= 1e-12 * std::fabs(e[k].second);
            if (!proportional)
                continue;
            // Row i's sides as sides of c times row first[t].
            const double rl = p.row_lo[i] > -kInf ? p.row_lo[i] / c : c > 0 ? -kInf : kInf;
            const double ru = p.row_hi[i] < kInf ? p.row_hi[i] / c : c > 0 ? kInf : -kInf;
            l = c > 0 ? rl : ru;
            u = c > 0 ? ru : rl;
            if (std::max(l, lo[size_t(t)]) > std::min(u, hi[size_t(t)]))
                continue;   // sides that cross are left to HiGHS to tell
            into = t;
            break;
        }
        if (into < 0) {
            into = int(first.size());
            alike.push_back(into);
            first.push_back(int(i));
            lo.push_back(-kInf);
            hi.push_back(kInf);
            from_lo.push_back(-1);
            from_hi.push_back(-1);
            c = 1.0;
            l = p.row_lo[i];
            u = p.row_hi[i];
        }
        to[i] = into;
        factor[i] = c;
        if (l > -kInf && l > lo[size_t(into)]) {
            lo[size_t(into)] = l;
            from_lo[size_t(into)] = int(i);
        }
        if (u < kInf && u < hi[size_t(into)]) {
            hi[size_t(into)] = u;
            from_hi[size_t(into)] = int(i);
        }
    }
    const size_t rows = first.size();
    std::vector<double> by(rows, 1.0);
    bool any = rows < m;
    for (size_t t = 0; t < rows; ++t) {
        double widest = 0.0;
        for (const auto &[j, v] : entries[size_t(first[t])])
            widest = std::max(widest, std::fabs(v));
        if (widest > 0 && std::isfinite(widest)) {
            by[t] = std::ldexp(1.0, std::ilogb(widest));
            any = any || by[t] != 1.0;
        }
    }
    if (!any)
        return failed;
    Problem s = p;
    s.nrows = int(rows);
    s.row_lo.assign(rows, -kInf);
    s.row_hi.assign(rows, kInf);
    for (size_t t = 0; t < rows; ++t) {
        if (lo[t] > -kInf)
            s.row_lo[t] = lo[t] / by[t];
        if (hi[t] < kInf)
            s.row_hi[t] = hi[t] / by[t];
    }
    if (!p.a_start.empty()) {
        s.a_index.clear();
        s.a_value.clear();
        for (int j = 0; j < p.ncols; ++j) {
            s.a_start[size_t(j)] = int(s.a_index.size());
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
                const size_t i = size_t(p.a_index[size_t(k)]);
                const size_t t = size_t(to[i]);
                if (first[t] != int(i))
                    continue;
                s.a_index.push_back(int(t));
                s.a_value.push_back(p.a_value[size_t(k)] / by[t]);
            }
        }
        s.a_start[size_t(p.ncols)] = int(s.a_index.size());
    }
    Result r = solve_scaled(s, o);
    const double sign = p.sense < 0 ? -1.0 : 1.0;
    if (r.pi.size() == rows) {
        std::vector<double> pi(m, 0.0);
        for (size_t t = 0; t < rows; ++t) {
            const double y = r.pi[t] / by[t];
            int from = sign * y > 0 ? from_lo[t] : from_hi[t];
            if (from < 0)
                from = first[t];
            if (y != 0.0)
                pi[size_t(from)] = y / factor[size_t(from)];
        }
        r.pi = std::move(pi);
    }
    if (r.row_activity.size() == rows) {
        std::vector<double> act(m);
        for (size_t i = 0; i < m; ++i)
            act[i] = factor[i] * r.row_activity[size_t(to[i])] * by[size_t(to[i])];
        r.row_activity = std::move(act);
    }
    if (r.status != kOptimal)
        return r;
    const double tol = std::max(o.feasibility_tol, 1e-6) * (1 + 1e-9);
    if (r.has_solution && (point_breach(p, r.x, tol, kInf) > 0 || !qp_point_optimal(p, r)))
        return failed;
    return r;
}

}   // namespace

// The outcome of a continuous QP whose run by HiGHS went wrong (`why`), the
// run having taken `runtime`: its solve on an instance of its own, or
// NUMERIC for a run on such an instance already.
Result retry_qp(const Problem &p, const Options &o, double runtime, const char *why,
                bool rows_scaled, const LpSolve &solve_scaled)
{
    Result r;
    if (rows_scaled) {
        r.status = kNumeric;
        r.error = why;
        r.failure = Failure::kUntrusted;
    } else {
        r = solve_qp_rows_scaled(p, o, why, solve_scaled);
    }
    r.runtime += runtime;
    return r;
}

// The outcome of a continuous QP that HiGHS's QP solver called infeasible
// (r), checked against the LP over its rows and bounds, which has the same
// feasible set: HiGHS's QP solver was seen to call infeasible a QP whose
// three equalities over two free columns agree within 2e-7, and one whose
// rows leave a sliver 6e-8 wide, where that LP has a point.  The QP is then
// solved again with each row's sides and each column's bounds widened just
// enough to take the LP's point; an optimum that holds on p as written, to
// the feasibility tolerance, and is optimal there stands.  Else the QP is
// retried with its rows scaled (retry_qp()), and a verdict of infeasible
// there too ends NUMERIC: the LP's point says otherwise.  Without an LP
// point r stands.
Result check_infeasible_qp(const Problem &p, const Options &o, Result r, bool rows_scaled,
                           const LpSolve &solve_lp, const LpSolve &solve_scaled)
{
    const char *why = "HiGHS's QP solver called infeasible a QP whose rows a point meets";
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    Problem f = p;
    f.drop_objective();
    const Result fr = solve_lp(f, o.side_solve());
    if (fr.status != kOptimal || !fr.has_solution)
        return r;
    if (rows_scaled || fr.x.size() != n)
        return retry_qp(p, o, r.runtime, why, rows_scaled, solve_scaled);
    Problem w = p;
    for (size_t j = 0; j < n; ++j) {
        w.col_lo[j] = std::min(w.col_lo[j], fr.x[j]);
        w.col_hi[j] = std::max(w.col_hi[j], fr.x[j]);
    }
    std::vector<double> act(m, 0.0);
    if (!p.a_start.empty())
        for (size_t j = 0; j < n; ++j)
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                act[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * fr.x[j];
    for (size_t i = 0; i < m; ++i) {
        w.row_lo[i] = std::min(w.row_lo[i], act[i]);
        w.row_hi[i] = std::max(w.row_hi[i], act[i]);
    }
    Result t = solve_scaled(w, o);
    const double tol = std::max(o.feasibility_tol, 1e-6) * (1 + 1e-9);
    t.runtime += r.runtime;
    if (t.status == kOptimal && t.has_solution && point_breach(p, t.x, tol, kInf) == 0 &&
        (!t.has_duals || qp_point_optimal(p, t)))
        return t;
    t = retry_qp(p, o, t.runtime, why, false, solve_scaled);
    if (t.status == kInfeasible) {
        const double runtime = t.runtime;
        t = Result{};
        t.status = kNumeric;
        t.error = why;
        t.failure = Failure::kUntrusted;
        t.runtime = runtime;
    }
    return t;
}

}   // namespace hvx::solve::highs
