// refine.cpp: a solver's verdict settled and its point polished.
#include "solve/refine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "solve/adapters/highs_adapter.hpp"
#include "solve/reformulate.hpp"

namespace hvx::solve {

// A convex quadratic objective over continuous variables has no finite
// optimum when a direction d that the bounds and rows let a point follow for
// ever (d_j >= 0 where x_j has a lower bound, d_j <= 0 where it has an upper
// one, and likewise for the rows) leaves the quadratic part flat (Q d = 0)
// and improves the linear one.  HiGHS's QP solver may report a far point as
// optimal there, or iterate for ever, so such a problem is settled before it
// runs: INFEASIBLE when no point satisfies the bounds and rows, UNBOUNDED
// otherwise.  False, leaving r alone, when no such direction exists.
bool settle_unbounded_qp(const Problem &p, const Options &o, Result &r)
{
    const int n = p.ncols;
    bool open = false;
    for (int j = 0; j < n && !open; ++j)
        open = !(p.col_lo[size_t(j)] > -kInf) || !(p.col_hi[size_t(j)] < kInf);
    if (!open)
        return false;
    Problem d;
    d.ncols = n;
    d.nrows = p.nrows;
    double scale = 1.0;
    for (int j = 0; j < n; ++j) {
        const size_t k = size_t(j);
        d.cost.push_back(p.sense * p.cost[k]);
        d.col_lo.push_back(p.col_lo[k] > -kInf ? 0.0 : -1.0);
        d.col_hi.push_back(p.col_hi[k] < kInf ? 0.0 : 1.0);
        scale = std::max(scale, std::fabs(p.cost[k]));
    }
    for (int i = 0; i < p.nrows; ++i) {
        d.row_lo.push_back(p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf);
        d.row_hi.push_back(p.row_hi[size_t(i)] < kInf ? 0.0 : kInf);
    }
    d.a_start = p.a_start;
    d.a_index = p.a_index;
    d.a_value = p.a_value;
    // Q d = 0: one row per row of the Hessian of the terms q x_i x_j.
    const std::vector<std::map<int, double>> hessian = hessian_rows(p);
    std::vector<RangeRow> flat;
    for (const auto &row : hessian) {
        RangeRow out = sparse_row(row, 0.0, 0.0);
        if (!out.ind.empty())
            flat.push_back(std::move(out));
    }
    append_rows(d, flat);
    Options lo = o;
    lo.cutoff = kInf;
    lo.best_obj_stop = -kInf;
    lo.on_progress = nullptr;
    lo.solver_log = false;
    const Result dr = solve_highs(d, lo);
    if (dr.status != kOptimal || !(dr.objval < -1e-6 * scale))
        return false;
    Problem f = p;   // is there a point at all?
    f.drop_objective();
    const Result fr = solve_highs(f, lo);
    if (fr.status != kOptimal && fr.status != kInfeasible)
        return false;
    // Checked against the model as written: the direction keeps every bound
    // and row and leaves the quadratic part flat, and the point holds.
    auto holds = [](double v, double lo_, double hi_, double tol) {
        return !(lo_ > -kInf && v < lo_ - tol) && !(hi_ < kInf && v > hi_ + tol);
    };
    if (dr.x.size() < size_t(n) || (fr.status == kOptimal && fr.x.size() < size_t(n)))
        return false;
    const size_t m = size_t(p.nrows);
    std::vector<double> ad(m, 0.0), ax(m, 0.0), mag(m, 1.0);   // A d, A x, |A| + 1
    for (int j = 0; j < n; ++j) {
        const size_t k = size_t(j);
        const double dj = dr.x[k], xj = fr.status == kOptimal ? fr.x[k] : 0.0;
        if (!holds(dj, p.col_lo[k] > -kInf ? 0.0 : -kInf, p.col_hi[k] < kInf ? 0.0 : kInf, 1e-9) ||
            (fr.status == kOptimal && !holds(xj, p.col_lo[k], p.col_hi[k], o.feasibility_tol)))
            return false;
        for (int t = p.a_start[k]; t < p.a_start[k + 1]; ++t) {
            const size_t i = size_t(p.a_index[size_t(t)]);
            ad[i] += p.a_value[size_t(t)] * dj;
            ax[i] += p.a_value[size_t(t)] * xj;
            mag[i] += std::fabs(p.a_value[size_t(t)]);
        }
    }
    for (size_t i = 0; i < m; ++i) {
        const double lo_ = p.row_lo[i], hi_ = p.row_hi[i];
        if (!holds(ad[i], lo_ > -kInf ? 0.0 : -kInf, hi_ < kInf ? 0.0 : kInf, 1e-9 * mag[i]) ||
            (fr.status == kOptimal && !holds(ax[i], lo_, hi_, o.feasibility_tol * mag[i])))
            return false;
    }
    if (!flat_along(hessian, dr.x))
        return false;
    r = Result{};
    r.status = fr.status == kInfeasible ? kInfeasible : kUnbounded;
    r.runtime = dr.runtime + fr.runtime;
    r.itercount = dr.itercount + fr.itercount;
    return true;
}

// A MIP solved over rows the reformulation built (big-M rows, sets over
// binaries or slacks) or over semi-continuous columns may end with a binary
// inside its integrality tolerance, which a big-M row turns into a result
// off by its M times that much, or at the worse end of an interval the MIP
// gap let pass.  The choices at the found point are fixed (integers at their
// rounded values, semi-continuous columns on or off, set members at zero
// held there) and the LP over the rest is solved; its point replaces the
// found one when it is optimal and within the gap of it.  Breakpoint
// weights of a piecewise-linear objective are held the same way by their bits.
void polish(const Problem &p, const Options &o, Result &r)
{
    if (!r.has_solution || r.status != kOptimal || r.x.size() < size_t(p.ncols))
        return;
    Problem q = p;
    const double tol = std::max(o.feasibility_tol, 1e-6);
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j) {
        const size_t k = size_t(j);
        const double v = r.x[k];
        switch (p.kind[k]) {
        case int(VarKind::kInteger):
        case int(VarKind::kSemiInteger): {
            const double z = std::round(v);
            if (std::fabs(z - v) > 10 * o.int_feas_tol)
                return;
            q.col_lo[k] = q.col_hi[k] = z;
            break;
        }
        case int(VarKind::kSemiContinuous):
            if (std::fabs(v) <= tol)
                q.col_lo[k] = q.col_hi[k] = 0.0;
            break;
        default: break;
        }
    }
    q.kind.clear();
    // Each set keeps the members away from zero at the point (an SOS2 set
    // with one such member also a neighbour); the others are held at 0.  A
    // point that breaks a set (CBC takes a member at its integrality
    // tolerance, 1e-5, for 0, and the LP leans on it) keeps the members it
    // leans on most.
    for (size_t s = 0; s < p.sos_type.size(); ++s) {
        const std::vector<int> on = sos_support(p, s, r.x, tol);
        for (int t = p.sos_start[s]; t < p.sos_start[s + 1]; ++t) {
            const size_t j = size_t(p.sos_index[size_t(t)]);
            if (std::find(on.begin(), on.end(), int(j)) != on.end())
                continue;
            q.col_lo[j] = std::max(q.col_lo[j], 0.0);
            q.col_hi[j] = std::min(q.col_hi[j], 0.0);
            if (q.col_lo[j] > q.col_hi[j])
                return;   // a member that may not be 0: leave the point
        }
    }
    q.clear_sos();
    q.start.clear();
    Options lo = o.side_solve();
    Result f = solve_highs(q, lo);
    if (f.status != kOptimal || !f.has_solution || f.x.size() < size_t(p.ncols))
        return;
    const double worse = p.sense * (f.objval - r.objval);
    if (worse > std::max(o.mip_gap * std::fabs(r.objval), o.mip_gap_abs) + 1e-9)
        return;
    r.x = std::move(f.x);
    r.objval = f.objval;
    if (f.row_activity.size() == r.row_activity.size())
        r.row_activity = std::move(f.row_activity);
    // The bound stays on its side of the point.
    if (p.sense * (r.objbound - r.objval) > 0)
        r.objbound = r.objval;
}

}   // namespace hvx::solve
