// outer_approx.cpp: cuts for convex quadratic rows (see outer_approx.hpp); the
// strategy's entry points, the files outer_approx_*.cpp its parts.
#include "solve/outer_approx_internal.hpp"
#include "solve/lattice.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace hvx::solve {

using namespace oa;

std::string OuterApprox::described() const
{
    std::string what;
    if (!objective_q_.empty())
        what = "a convex quadratic objective";
    auto count = [&](int n, const char *one, const char *many) {
        if (n == 0)
            return;
        what += what.empty() ? "" : ", ";
        what += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    count(qrows_, "quadratic row", "quadratic rows");
    count(norms_, "norm constraint", "norm constraints");
    if (what.empty())
        what = "convex rows";
    return what;
}

Result OuterApprox::solve_by_cuts(Problem p, const Options &o) const
{
    Options oo = o;
    oo.solver_log = false;
    // The rows are followed from the problem as built (not one with rows
    // added since, as a pass of several objectives has).
    std::vector<int> src;
    const bool follow = !qc_lin_.empty() && row_src_.size() == size_t(p.nrows);
    if (follow)
        src = row_src_;
    Result r = cut_loop(p, oo, false, 0, follow ? &src : nullptr);
    if (unbounded(r) || far_out(p, r))
        r = settle_unbounded(p, oo, false);
    return r;
}

Result OuterApprox::solve_objective_by_cuts(const Problem &p, const Options &o) const
{
    Options oo = o;
    oo.solver_log = false;
    Result r = by_epigraph(p, oo, loop(oo), false, {});
    if (unbounded(r) || far_out(p, r))
        r = settle_unbounded(p, oo, false);
    // The LP's reduced costs hold the tangents' slopes at the points they
    // were taken at: they are recomputed from the objective's gradient at
    // the point, with the duals of the QP's own rows.
    if (r.has_duals && r.x.size() >= size_t(p.ncols) && r.pi.size() >= size_t(p.nrows) &&
        r.rc.size() >= size_t(p.ncols)) {
        r.pi.resize(size_t(p.nrows));
        r.rc.assign(p.cost.begin(), p.cost.begin() + p.ncols);
        for (int j = 0; j < p.ncols && !p.a_start.empty(); ++j)
            for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
                r.rc[size_t(j)] -= p.a_value[size_t(k)] * r.pi[size_t(p.a_index[size_t(k)])];
        for (size_t t = 0; t < p.q_val.size(); ++t) {
            const size_t i = size_t(p.q_row[t]), j = size_t(p.q_col[t]);
            r.rc[i] += p.q_val[t] * r.x[j];
            r.rc[j] += p.q_val[t] * r.x[i];
        }
    }
    return r;
}

namespace {
// A column without cost that every one of its rows lets move without end to
// one side, each row only looser the further it goes: whatever the other
// columns are, some value on that side meets all of them.  Its rows leave
// the problem and it is held at 0 there; the solution gives it that value
// after.  (The box the loops give such a column would otherwise bind at
// every size, and no box would settle the model.)
struct Loose {
    int col;
    double side;   // +1: meets its rows upwards, -1: downwards
    double lo, hi;   // its own bounds
    std::vector<int> rows;
    std::vector<double> row_lo, row_hi;   // their own sides
};

// Takes the loose columns (among the first `ncols`, none that `busy` marks)
// out of `p`: their rows free, themselves held at 0.
std::vector<Loose> take_loose_columns(Problem &p, int ncols, const std::vector<char> &busy)
{
    std::vector<Loose> out;
    if (!p.q_val.empty() || !p.sos_type.empty())
        return out;
    for (int j = 0; j < ncols && j < p.ncols; ++j) {
        const int kind = p.kind.empty() ? 0 : p.kind[size_t(j)];
        if (busy[size_t(j)] || p.cost[size_t(j)] != 0.0 ||
            (kind != int(VarKind::kContinuous) && kind != int(VarKind::kInteger)))
            continue;
        for (const double side : {1.0, -1.0}) {
            if (finite(side > 0 ? p.col_hi[size_t(j)] : p.col_lo[size_t(j)]))
                continue;
            bool meets = true;
            Loose l{j, side, p.col_lo[size_t(j)], p.col_hi[size_t(j)], {}, {}, {}};
            for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1] && meets; ++k) {
                const size_t i = size_t(p.a_index[size_t(k)]);
                const double a = side * p.a_value[size_t(k)];
                if (a == 0.0)
                    continue;
                meets = !finite(a > 0 ? p.row_hi[i] : p.row_lo[i]);
                l.rows.push_back(int(i));
                l.row_lo.push_back(p.row_lo[i]);
                l.row_hi.push_back(p.row_hi[i]);
            }
            if (!meets)
                continue;
            for (int i : l.rows) {
                p.row_lo[size_t(i)] = -kInfinite;
                p.row_hi[size_t(i)] = kInfinite;
            }
            p.col_lo[size_t(j)] = p.col_hi[size_t(j)] = 0.0;
            out.push_back(std::move(l));
            break;
        }
    }
    return out;
}

// Gives the loose columns taken out of `p` their values at the solution x:
// the last taken out first, each as near 0 as its bounds and rows allow.
void meet_loose(const Problem &p, const std::vector<Loose> &loose, std::vector<double> &x)
{
    std::vector<double> act(size_t(p.nrows), 0.0), lo(p.row_lo), hi(p.row_hi);
    for (const Loose &l : loose) {
        x[size_t(l.col)] = 0.0;
        for (size_t t = 0; t < l.rows.size(); ++t) {
            lo[size_t(l.rows[t])] = std::max(lo[size_t(l.rows[t])], l.row_lo[t]);
            hi[size_t(l.rows[t])] = std::min(hi[size_t(l.rows[t])], l.row_hi[t]);
        }
    }
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            act[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * x[size_t(j)];
    for (size_t t = loose.size(); t-- > 0;) {
        const Loose &l = loose[t];
        const size_t j = size_t(l.col);
        double v = std::clamp(0.0, l.lo, l.hi);
        for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            const double a = p.a_value[size_t(k)];
            // The side of the row it meets: a v >= lo - rest, or a v <= hi - rest.
            const double side = l.side * a > 0 ? lo[i] : hi[i];
            if (a != 0.0 && finite(side)) {
                const double need = (side - act[i]) / a;
                v = l.side > 0 ? std::max(v, need) : std::min(v, need);
            }
        }
        if (!p.kind.empty() && p.kind[j] == int(VarKind::kInteger))
            v = l.side > 0 ? std::ceil(v - 1e-9) : std::floor(v + 1e-9);
        x[j] = v;
        for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
            act[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * v;
    }
}
}   // namespace

Result OuterApprox::solve_mip_by_cuts(Problem p, const Options &o) const
{
    // A strictly convex quadratic over integers alone: its nearest lattice
    // point, where the search ends within its budget of nodes.
    if (!o.user_callback && lattice_problem(original_)) {
        Result r = solve_lattice(original_, o);
        if (r.status != kLoaded) {
            if (r.has_solution) {
                r.x.resize(derived_.size(), 0.0);
                complete(r.x);
            }
            return r;
        }
    }
    // Columns of the convex rows, and those standing for parts of them, stay.
    std::vector<char> busy(size_t(p.ncols), 0);
    auto mark = [&](int j) {
        if (j >= 0 && size_t(j) < busy.size())
            busy[size_t(j)] = 1;
    };
    for (const ConvexRow &row : rows_) {
        for (const auto &[j, v] : row.lin)
            mark(j);
        for (const QTerm &q : row.quad) {
            mark(q.i);
            mark(q.j);
        }
        for (const Affine &t : row.terms)
            for (const auto &[j, v] : t.lin)
                mark(j);
        for (const auto &[j, v] : row.head.lin)
            mark(j);
        mark(row.on);
    }
    for (size_t j = 0; j < derived_.size() && j < busy.size(); ++j)
        busy[j] = busy[j] || derived_[j];
    const std::vector<Loose> loose = take_loose_columns(p, original_.ncols, busy);
    if (loose.empty())
        return mip_by_cuts(std::move(p), o);
    OuterApprox reduced = *this;
    Problem &q = reduced.original_;
    for (const Loose &l : loose) {
        for (int i : l.rows)
            if (i < q.nrows) {
                q.row_lo[size_t(i)] = -kInfinite;
                q.row_hi[size_t(i)] = kInfinite;
            }
        q.col_lo[size_t(l.col)] = q.col_hi[size_t(l.col)] = 0.0;
    }
    Result r = reduced.mip_by_cuts(p, o);
    if (r.has_solution && r.x.size() >= size_t(p.ncols))
        meet_loose(p, loose, r.x);
    return r;
}

Result OuterApprox::mip_by_cuts(Problem p, const Options &o) const
{
    Result r = mip_loop(p, o);
    // The box mip_loop() gives integer columns without a bound may bind
    // although no solution reaches it (the next integer point along a
    // direction lying beyond it): an optimum with such a column stands only
    // when the relaxation has no direction that improves without end.
    bool free_int = false;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        free_int = free_int || (p.kind[size_t(j)] != 0 && (!finite(p.col_lo[size_t(j)]) ||
                                                           !finite(p.col_hi[size_t(j)])));
    double scale = 1.0;
    for (double c : p.cost)
        scale = std::max(scale, std::fabs(c));
    if (unbounded(r) || far_out(p, r) ||
        (free_int && r.status == kOptimal && recession(p, o, nullptr, nullptr) < -kImproves * scale))
        r = settle_unbounded(p, o, true);
    return r;
}

}   // namespace hvx::solve
