// refine.hpp: a solver's verdict settled and its point polished: a QP
// without a finite optimum told before the QP solver runs, a MIP's
// INF_OR_UNBD told apart, a MIP's point over reformulated rows polished.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "solve/adapters/highs_adapter.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// A convex quadratic objective over continuous variables has no finite
// optimum when a direction d that the bounds and rows let a point follow for
// ever (d_j >= 0 where x_j has a lower bound, d_j <= 0 where it has an upper
// one, and likewise for the rows) leaves the quadratic part flat (Q d = 0)
// and improves the linear one.  HiGHS's QP solver may report a far point as
// optimal there, or iterate for ever, so such a problem is settled before it
// runs: INFEASIBLE when no point satisfies the bounds and rows, UNBOUNDED
// otherwise.  False, leaving r alone, when no such direction exists.
bool settle_unbounded_qp(const Problem &p, const Options &o, Result &r);

// Whether the MIP p, which ended INF_OR_UNBD, is unbounded: a direction d
// of its relaxation (A d within the rows' finite sides at 0, each column's
// d in [-1, 1] where its bound allows) that lowers the objective, and a
// point of p with integral integers, both checked against p.  With
// rational data the point moved along a multiple of d keeps its integer
// columns integral.
template <class SolveOnce>
bool unbounded_mip(const Problem &p, const Options &o, const SolveOnce &solve_once)
{
    const int n = p.ncols;
    Problem d = p;
    d.kind.clear();
    d.start.clear();
    for (int j = 0; j < n; ++j) {
        d.col_lo[size_t(j)] = p.col_lo[size_t(j)] > -kInf ? 0.0 : -1.0;
        d.col_hi[size_t(j)] = p.col_hi[size_t(j)] < kInf ? 0.0 : 1.0;
    }
    for (int i = 0; i < p.nrows; ++i) {
        d.row_lo[size_t(i)] = p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf;
        d.row_hi[size_t(i)] = p.row_hi[size_t(i)] < kInf ? 0.0 : kInf;
    }
    const Result ray = solve_highs(d, o.side_solve());
    if (ray.status != kOptimal || ray.x.size() < size_t(n))
        return false;
    double gain = 0.0, scale = 1.0;
    for (int j = 0; j < n; ++j) {
        gain += p.sense * p.cost[size_t(j)] * ray.x[size_t(j)];
        scale = std::max(scale, std::fabs(p.cost[size_t(j)]));
    }
    if (!(gain < -1e-6 * scale))
        return false;
    Problem f = p;
    f.drop_objective();
    f.start.clear();
    Options fo = o;
    fo.solver_log = false;
    fo.cutoff = kInf;
    fo.best_obj_stop = -kInf;
    fo.solution_limit = 1;
    Result fr = solve_once(f, fo);
    if (!fr.has_solution || fr.x.size() < size_t(n))
        return false;
    // The point found holds its integers within the integrality tolerance,
    // which may be all that makes it feasible: they are rounded and fixed,
    // and the other columns solved for again.
    f.kind.clear();
    for (int j = 0; j < n; ++j)
        if (!p.kind.empty() && p.kind[size_t(j)] == 1)
            f.col_lo[size_t(j)] = f.col_hi[size_t(j)] = std::round(fr.x[size_t(j)]);
    fr = solve_highs(f, o.side_solve());
    if (fr.status != kOptimal || fr.x.size() < size_t(n))
        return false;
    const double tol = 2 * std::max(o.feasibility_tol, 1e-6);
    std::vector<double> ax(size_t(p.nrows), 0.0), ad(size_t(p.nrows), 0.0);
    for (int j = 0; j < n; ++j) {
        const double v = fr.x[size_t(j)], w = ray.x[size_t(j)];
        if (v < p.col_lo[size_t(j)] - tol || v > p.col_hi[size_t(j)] + tol ||
            (w > tol && p.col_hi[size_t(j)] < kInf) || (w < -tol && p.col_lo[size_t(j)] > -kInf))
            return false;
        if (!p.kind.empty() && p.kind[size_t(j)] == 1 && std::fabs(v - std::round(v)) > tol)
            return false;
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            ax[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * v;
            ad[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * w;
        }
    }
    for (int i = 0; i < p.nrows; ++i) {
        const double lo = p.row_lo[size_t(i)], hi = p.row_hi[size_t(i)];
        if ((lo > -kInf && (ax[size_t(i)] < lo - tol || ad[size_t(i)] < -tol)) ||
            (hi < kInf && (ax[size_t(i)] > hi + tol || ad[size_t(i)] > tol)))
            return false;
    }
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
void polish(const Problem &p, const Options &o, Result &r);

}   // namespace hvx::solve
