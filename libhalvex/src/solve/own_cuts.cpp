// own_cuts.cpp: a problem solved by an outer approximation built for it
// alone (see own_cuts.hpp).
#include "solve/own_cuts.hpp"

#include "solve/outer_approx.hpp"
#include "solve/refine.hpp"

namespace hvx::solve {

namespace {

// The objective of p at x, its quadratic terms included.
double objective_at(const Problem &p, const std::vector<double> &x)
{
    double v = p.offset;
    for (int j = 0; j < p.ncols && size_t(j) < x.size(); ++j)
        v += p.cost[size_t(j)] * x[size_t(j)];
    for (size_t k = 0; k < p.q_val.size(); ++k)
        v += p.q_val[k] * x[size_t(p.q_row[k])] * x[size_t(p.q_col[k])];
    return v;
}

}   // namespace

Result solve_with_own_cuts(const ModelData &m, const Reformulation &rf, const RunParams &params,
                           const Problem &p,
                           const Options &o, bool integral, const std::vector<QConstr> &extra,
                           const PlainSolve &plain)
{
    // A continuous problem whose only nonlinear part is its quadratic
    // objective has no finite optimum where a direction its rows keep leaves
    // the quadratic part flat and lowers the linear one: settled before any
    // cut (the loop's boxes were seen to end such a pass OPTIMAL at a far
    // point), as the solve of one quadratic objective is.
    Result settled;
    if (!integral && !p.q_val.empty() && extra.empty() && m.img.qconstrs.empty() &&
        rf.cones.empty() && settle_unbounded_qp(p, o, settled))
        return settled;
    Problem q = p;
    const OuterApprox oa = outer_approximation(m, q, rf, params, integral, extra);
    if (oa.empty())
        return plain(q, o);
    Result r = integral ? oa.solve_mip_by_cuts(q, o) : oa.solve_by_cuts(q, o);
    // The columns and rows the approximation added are its own.
    auto cut = [](std::vector<double> &v, int n) {
        if (v.size() > size_t(n))
            v.resize(size_t(n));
    };
    cut(r.x, p.ncols);
    cut(r.rc, p.ncols);
    cut(r.pi, p.nrows);
    cut(r.row_activity, p.nrows);
    for (std::vector<double> &x : r.pool_x)
        cut(x, p.ncols);
    r.has_basis = false;
    r.vbasis.clear();
    r.cbasis.clear();
    r.has_unbd_ray = r.has_farkas = false;
    r.unbd_ray.clear();
    r.farkas_dual.clear();
    if (r.has_solution && size_t(p.ncols) <= r.x.size()) {
        r.objval = objective_at(p, r.x);
        for (size_t k = 0; k < r.pool_x.size() && k < r.pool_obj.size(); ++k)
            r.pool_obj[k] = objective_at(p, r.pool_x[k]);
    }
    return r;
}

}   // namespace hvx::solve
