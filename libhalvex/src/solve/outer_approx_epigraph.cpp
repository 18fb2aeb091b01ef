// outer_approx_epigraph.cpp: the quadratic objective beside its epigraph columns.
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace hvx::solve {

using namespace oa;

// Columns flagged in derived_ are left out of the linear sum, because the quadratic part is taken
// straight from objective_q_ at x; columns past the end of derived_ count as ordinary ones.
double OuterApprox::objective(const Problem &p, const std::vector<double> &x) const
{
    double v = p.offset;
    for (int j = 0; j < p.ncols && size_t(j) < x.size(); ++j)
        if (size_t(j) >= derived_.size() || !derived_[size_t(j)])
            v += p.cost[size_t(j)] * x[size_t(j)];
    for (const QTerm &q : objective_q_)
        v += q.v * x[size_t(q.i)] * x[size_t(q.j)];
    return v;
}

// Needs x already long enough for the y and w columns. With v = {(0, 1), (1, -1)}, lambda 2 and x
// = (3, 1, ...), y is 2 and w becomes 8; without a y column only w is written.
void OuterApprox::complete(std::vector<double> &x) const
{
    for (const Split &s : splits_) {
        double y = 0;
        for (const auto &[j, v] : s.v)
            y += v * x[size_t(j)];
        if (s.y >= 0)
            x[size_t(s.y)] = y;
        x[size_t(s.w)] = s.lambda * y * y;
    }
}

Result OuterApprox::by_epigraph(const Problem &p, const Options &o, const SolveContext &run,
                                bool skip_objective, const std::vector<double> &near,
                                std::vector<int> *src) const
{
    // min c'x + x'Qx as min c'x + t, x'Qx - t <= 0; max (Q negative
    // semi-definite) as max c'x + t, t - x'Qx <= 0.
    const double s = p.sense < 0 ? -1.0 : 1.0;
    Problem e = p;
    e.q_row.clear();
    e.q_col.clear();
    e.q_val.clear();
    // The cost is 1 in both senses, since the row below holds t on the side the objective pushes
    // it towards.
    const int t = add_column(e, -kInfinite, kInfinite, 1.0);
    ConvexRow row;
    row.lin.push_back({t, -s});
    for (size_t k = 0; k < p.q_val.size(); ++k)
        row.quad.push_back({p.q_row[k], p.q_col[k], s * p.q_val[k]});
    OuterApprox with = *this;
    with.rows_.push_back(row);
    with.obj_row_.push_back(0);
    with.derived_.resize(size_t(e.ncols), 0);   // keeps without_epigraph() as it was
    // Tangents at the latest point and around it keep the first LP bounded.
    std::vector<double> x0(size_t(e.ncols), 0.0);
    // Without a latest point, a column starts at its value nearest 0: 2 for bounds [2, 5]. t stays
    // 0, which changes no tangent, as the row is linear in it.
    for (int j = 0; j < p.ncols; ++j)
        x0[size_t(j)] = size_t(j) < near.size()
                            ? near[size_t(j)]
                            : std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
    std::vector<RangeRow> first{as_range(row.tangent(x0.data()))};
    for (size_t k = 0; k < p.q_val.size(); ++k)
        for (int j : {p.q_row[k], p.q_col[k]})
            for (double step : {-1.0, 1.0}) {
                std::vector<double> at = x0;
                // A column at 3 is moved to -1 and 7. Leaving its bounds does no harm: a tangent
                // of a convex row holds everywhere.
                at[size_t(j)] += step * (1.0 + std::fabs(at[size_t(j)]));
                first.push_back(as_range(row.tangent(at.data())));
            }
    append_rows(e, first);
    if (src)   // the objective's tangents are no constraint's
        src->resize(size_t(e.nrows), -1);
    Options oo = o;
    oo.time_limit = run.time_left();
    Result r = with.cut_loop(e, oo, skip_objective, 0, src);
    if (r.has_solution) {
        r.x.resize(size_t(p.ncols));
        // Tangents only bound x'Qx from one side, so t can be slightly off; the value is worked
        // out again from p's own terms, without t.
        double v = p.offset;
        for (int j = 0; j < p.ncols; ++j)
            v += p.cost[size_t(j)] * r.x[size_t(j)];
        for (size_t k = 0; k < p.q_val.size(); ++k)
            v += p.q_val[k] * r.x[size_t(p.q_row[k])] * r.x[size_t(p.q_col[k])];
        r.objval = v;
    }
    return r;
}

}   // namespace hvx::solve
