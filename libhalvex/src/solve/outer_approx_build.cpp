// outer_approx_build.cpp: collects the convex rows of a model and sets up the
// problem the loops solve.
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "registry/error.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/binary_products.hpp"
#include "store/env.hpp"

namespace hvx::solve {

using namespace oa;

namespace {

// The tuned numbers of the set-up.

// A form over more columns than this is split by its eigenvectors alone:
// each round of the search for the separable part of its diagonal
// decomposes and factors the whole n x n form, n^3 work.
constexpr int kSeparableSize = 100;
// The objective's size at the continuous optimum becomes the unit of its
// split terms only within [kUnitLow, kUnitHigh]: a unit near 0 would blow
// the terms up, a huge one flatten them.  That optimum is looked for in
// kUnitTimeLimit seconds at most (the unit is a scale, not an answer).
constexpr double kUnitLow = 1e-4;
constexpr double kUnitHigh = 1e4;
constexpr double kUnitTimeLimit = 10.0;
// A split term over a finite range starts with the tangents at this many
// equal steps across it (and at its ends).
constexpr int kGridTangents = 8;

// Per column, the binary column that holds it at 0: a row of the two
// alone that, with the binary at 0, leaves the column (within its bounds)
// nothing but 0, as x <= u z does for x >= 0; -1 for none.
std::vector<int> switched_by(const Problem &p)
{
    std::vector<int> out(size_t(p.ncols), -1);
    if (p.kind.empty())
        return out;
    auto binary = [&](int j) {
        return p.kind[size_t(j)] == int(VarKind::kInteger) && p.col_lo[size_t(j)] == 0.0 &&
               p.col_hi[size_t(j)] == 1.0;
    };
    std::vector<int> count(size_t(p.nrows), 0);
    std::vector<std::array<std::pair<int, double>, 2>> entries(size_t(p.nrows));
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            if (count[i] < 2)
                entries[i][size_t(count[i])] = {j, p.a_value[size_t(k)]};
            ++count[i];
        }
    // The range each row leaves x with the binary at 0, met over all rows.
    std::map<std::pair<int, int>, std::pair<double, double>> held;
    for (int i = 0; i < p.nrows; ++i) {
        if (count[size_t(i)] != 2)
            continue;
        for (int t = 0; t < 2; ++t) {
            const auto [z, b] = entries[size_t(i)][size_t(t)];
            const auto [x, a] = entries[size_t(i)][size_t(1 - t)];
            if (!binary(z) || a == 0.0 || b == 0.0)
                continue;
            double lo = p.row_lo[size_t(i)] / a, hi = p.row_hi[size_t(i)] / a;
            if (a < 0)
                std::swap(lo, hi);
            auto &[hl, hh] =
                held.try_emplace({x, z}, p.col_lo[size_t(x)], p.col_hi[size_t(x)]).first->second;
            hl = std::max(hl, lo);
            hh = std::min(hh, hi);
        }
    }
    for (const auto &[xz, range] : held)
        if (range.first >= -1e-12 && range.second <= 1e-12 && out[size_t(xz.first)] < 0)
            out[size_t(xz.first)] = xz.second;
    return out;
}

// Whether a - diag(d) + eps I (n x n) has a Cholesky factor.
bool psd_less(const std::vector<double> &a, int n, const std::vector<double> &d, double eps)
{
    std::vector<double> l(a);
    auto at = [&](int i, int j) -> double & { return l[size_t(i) * size_t(n) + size_t(j)]; };
    for (int i = 0; i < n; ++i)
        at(i, i) += eps - d[size_t(i)];
    for (int k = 0; k < n; ++k) {
        double piv = at(k, k);
        for (int t = 0; t < k; ++t)
            piv -= at(k, t) * at(k, t);
        if (!(piv > 0))
            return false;
        piv = std::sqrt(piv);
        at(k, k) = piv;
        for (int i = k + 1; i < n; ++i) {
            double v = at(i, k);
            for (int t = 0; t < k; ++t)
                v -= at(i, t) * at(k, t);
            at(i, k) = v / piv;
        }
    }
    return true;
}

// A diagonal d over the entries `free` marks, as large (by its sum) as
// leaves a - diag(d) positive semi-definite, for the positive
// semi-definite n x n matrix a.  LPs over d bounded by v'(a - diag d)v >= 0
// for the eigenvectors v of the negative eigenvalues met so far give upper
// estimates; the way from the best d known towards each, as far as the rest
// stays semi-definite, gives the next d.  For a factor model FF' + D this
// finds about D.
std::vector<double> separable_part(const std::vector<double> &a, int n,
                                   const std::vector<char> &free)
{
    std::vector<double> d(size_t(n), 0.0), val, vec;
    double top = 0;
    for (int i = 0; i < n; ++i)
        top = std::max(top, a[size_t(i) * size_t(n) + size_t(i)]);
    if (!(top > 0))
        return d;
    const double eps = 1e-10 * top;
    // The LP over s_j = d_j / a_jj in [0, 1].
    Problem lp;
    lp.sense = -1;
    lp.a_start.push_back(0);
    for (int i = 0; i < n; ++i) {
        const double aii = a[size_t(i) * size_t(n) + size_t(i)];
        add_column(lp, 0.0, free[size_t(i)] && aii > 0 ? 1.0 : 0.0, aii / top);
    }
    Options lo;
    lo.log = nullptr;
    lo.solver_log = false;
    lo.time_limit = 5.0;
    // Each round's d is a valid one: the rounds stop after a fixed share of
    // a second, which large forms reach before the LPs meet.
    const SolveContext rounds(lo);
    double sum = 0;
    for (int it = 0; it < 60 && rounds.elapsed() < 0.3; ++it) {
        const Result r = solve_highs(lp, lo);
        if (r.status != kOptimal || !r.has_solution)
            break;
        std::vector<double> up(static_cast<size_t>(n));
        double upsum = 0;
        for (int i = 0; i < n; ++i) {
            up[size_t(i)] = r.x[size_t(i)] * a[size_t(i) * size_t(n) + size_t(i)];
            upsum += up[size_t(i)];
        }
        if (upsum - sum <= 1e-4 * upsum)
            break;
        std::vector<double> rest(a);
        for (int i = 0; i < n; ++i)
            rest[size_t(i) * size_t(n) + size_t(i)] -= up[size_t(i)];
        eigen(rest, n, val, vec);
        std::vector<RangeRow> cuts;
        for (int k = 0; k < n; ++k) {
            if (val[size_t(k)] >= -eps)
                continue;
            // sum_j v_j^2 a_jj s_j <= v'av
            RangeRow c{{}, {}, -kInfinite, 0.0};
            for (int i = 0; i < n; ++i) {
                const double vi = vec[size_t(i) * size_t(n) + size_t(k)];
                c.hi += vi * vi * a[size_t(i) * size_t(n) + size_t(i)] * r.x[size_t(i)] / top;
                if (lp.col_hi[size_t(i)] > 0 && vi * vi > 1e-14) {
                    c.ind.push_back(i);
                    c.val.push_back(vi * vi * a[size_t(i) * size_t(n) + size_t(i)] / top);
                }
            }
            c.hi += val[size_t(k)] / top;   // v'av = v'(rest + diag up)v
            if (!c.ind.empty())
                cuts.push_back(std::move(c));
        }
        if (cuts.empty()) {
            d = up;
            break;
        }
        append_rows(lp, cuts);
        // As far towards `up` as the rest stays semi-definite.
        double lo_f = 0, hi_f = 1;
        std::vector<double> at(static_cast<size_t>(n));
        for (int b = 0; b < 30; ++b) {
            const double mid = 0.5 * (lo_f + hi_f);
            for (int i = 0; i < n; ++i)
                at[size_t(i)] = d[size_t(i)] + mid * (up[size_t(i)] - d[size_t(i)]);
            (psd_less(a, n, at, eps) ? lo_f : hi_f) = mid;
        }
        for (int i = 0; i < n; ++i)
            d[size_t(i)] += lo_f * (up[size_t(i)] - d[size_t(i)]);
        sum = 0;
        for (double v : d)
            sum += v;
    }
    return d;
}

}   // namespace

// Builds an OuterApprox for outer_approximation(): the convex rows, the
// split forms, the rows that need no cuts and their first tangents.
class OuterApprox::Builder {
public:
    Builder(const ModelData &m, Problem &p, const Reformulation &rf, const RunParams &params,
            bool epigraph, const std::vector<QConstr> &extra)
        : m_(m), p_(p), rf_(rf), epigraph_(epigraph), extra_(extra), psd_tol_(params.psd_tol),
          feas_tol_(params.feasibility_tol), implied_(m, p)
    {
    }
    OuterApprox run();

private:
    const ModelData &m_;
    Problem &p_;
    const Reformulation &rf_;
    const bool epigraph_;
    const std::vector<QConstr> &extra_;   // rows of the caller's beside the model's
    const double psd_tol_;
    const double feas_tol_;
    OuterApprox oa_;
    std::string buf_;
    ImpliedBounds implied_;
    std::vector<RangeRow> linear_;   // rows that need no cuts
    // Per row of `linear_`, where it comes from (as row_src_); padded with
    // -1 where not said.
    std::vector<int> linear_src_;
    // Columns that a binary holds at 0, whose squares in the forms below
    // get the tangents of their perspective.
    std::vector<int> on_;

    void add_linear(const std::vector<RangeRow> &rows);
    void push(ConvexRow row, bool objective, int qc = -1);
    std::vector<std::pair<int, double>> split(const std::vector<QTerm> &q, double cost,
                                              bool objective, double unit);
    void add_term(double lambda, std::vector<std::pair<int, double>> v, int onto, double cost,
                  bool objective, double unit, std::vector<std::pair<int, double>> &terms);
    void quadratic_constraints();
    static void unit_size(ConvexRow &row);
    void cones();
    double objective_unit(const std::vector<QTerm> &q) const;
    void objective_epigraph();
    void settle_bounds();
    void first_tangents();
};

void OuterApprox::Builder::add_linear(const std::vector<RangeRow> &rows)
{
    linear_src_.resize(rows.size(), -1);
    for (size_t k = 0; k < rows.size(); ++k) {
        const RangeRow &r = rows[k];
        // append_rows() leaves out a row without terms that always holds.
        if (std::any_of(r.val.begin(), r.val.end(), [](double v) { return v != 0.0; }) ||
            r.lo > 0.0 || r.hi < 0.0)
            oa_.row_src_.push_back(linear_src_[k]);
    }
    linear_src_.clear();
    append_rows(p_, rows);
    if (oa_.row_src_.size() != size_t(p_.nrows))
        oa_.row_src_.clear();   // not followed: no duals of the rows
}

void OuterApprox::Builder::push(ConvexRow row, bool objective, int qc)
{
    oa_.rows_.push_back(std::move(row));
    oa_.obj_row_.push_back(objective ? 1 : 0);
    oa_.row_qc_.push_back(qc);
}

// x'Qx (Q positive semi-definite) as sum_k w_k, w_k >= lambda_k y_k^2:
// the w_k with the cost given, returned as the linear terms that stand
// for the form.  Where a binary holds some of the columns at 0, as much
// of Q's diagonal over them as leaves the rest semi-definite becomes
// terms d_j x_j^2 of their own (the rest split as before), each bounded
// by the tangents of its perspective.
std::vector<std::pair<int, double>> OuterApprox::Builder::split(const std::vector<QTerm> &q,
                                                                double cost, bool objective,
                                                                double unit)
{
    std::vector<int> vars;
    for (const QTerm &t : q) {
        vars.push_back(t.i);
        vars.push_back(t.j);
    }
    std::sort(vars.begin(), vars.end());
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
    const int n = static_cast<int>(vars.size());
    std::map<int, int> pos;
    for (int k = 0; k < n; ++k)
        pos[vars[size_t(k)]] = k;
    std::vector<double> a(size_t(n) * size_t(n), 0.0);
    for (const auto &[ij, v] : merged(q)) {
        const size_t i = size_t(pos[ij.first]), j = size_t(pos[ij.second]);
        if (i == j)
            a[i * size_t(n) + i] += v;
        else {
            a[i * size_t(n) + j] += v / 2;
            a[j * size_t(n) + i] += v / 2;
        }
    }
    std::vector<double> diag(size_t(n), 0.0);
    std::vector<char> switched(size_t(n), 0);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        switched[size_t(i)] = !on_.empty() && on_[size_t(vars[size_t(i)])] >= 0;
        any = any || switched[size_t(i)];
    }
    if (any && n <= kSeparableSize) {
        diag = separable_part(a, n, switched);
        for (int i = 0; i < n; ++i)
            a[size_t(i) * size_t(n) + size_t(i)] -= diag[size_t(i)];
    }
    std::vector<double> val, vec;
    eigen(a, n, val, vec);
    double top = 0;
    for (double l : val)
        top = std::max(top, l);
    for (double l : diag)
        top = std::max(top, l);
    std::vector<std::pair<int, double>> terms;
    for (int k = 0; k < n; ++k) {
        const double lambda = val[size_t(k)];
        if (!(lambda > 1e-12 * top))
            continue;
        std::vector<std::pair<int, double>> v;
        for (int i = 0; i < n; ++i) {
            const double c = vec[size_t(i) * size_t(n) + size_t(k)];
            if (std::fabs(c) >= 1e-12)
                v.push_back({vars[size_t(i)], c});
        }
        if (!v.empty())
            add_term(lambda, std::move(v), -1, cost, objective, unit, terms);
    }
    for (int i = 0; i < n; ++i)
        if (diag[size_t(i)] > 1e-12 * top)
            add_term(diag[size_t(i)], {{vars[size_t(i)], 1.0}}, on_[size_t(vars[size_t(i)])], cost,
                     objective, unit, terms);
    return terms;
}

// The term lambda (v'x)^2 of split(); its row, the perspective's over
// `onto` when that is a column.
void OuterApprox::Builder::add_term(double lambda, std::vector<std::pair<int, double>> v, int onto,
                                    double cost, bool objective, double unit,
                                    std::vector<std::pair<int, double>> &terms)
{
    OuterApprox::Split sp;
    sp.lambda = lambda / unit;
    sp.v = std::move(v);
    double lo = 0, hi = 0;
    bool lo_open = false, hi_open = false;   // an infinite bound takes part
    for (const auto &[j, c] : sp.v) {
        const double bl = p_.col_lo[size_t(j)], bh = p_.col_hi[size_t(j)];
        const double at_lo = c > 0 ? bl : bh, at_hi = c > 0 ? bh : bl;
        lo_open = lo_open || !finite(at_lo);
        hi_open = hi_open || !finite(at_hi);
        if (finite(at_lo))
            lo += c * at_lo;
        if (finite(at_hi))
            hi += c * at_hi;
    }
    if (lo_open)
        lo = -kInfinite;
    if (hi_open)
        hi = kInfinite;
    int y = -1;
    double scale = 1.0;
    if (sp.v.size() == 1) {
        y = sp.v[0].first;
        scale = sp.v[0].second;
        sp.y = -1;
    } else {
        y = add_column(p_, lo, hi, 0.0);
        sp.y = y;
        RangeRow def{{y}, {1.0}, 0.0, 0.0};
        for (const auto &[j, c] : sp.v) {
            def.ind.push_back(j);
            def.val.push_back(-c);
        }
        linear_.push_back(std::move(def));
    }
    sp.w = add_column(p_, 0.0, kInfinite, cost * unit);
    ConvexRow row;
    row.lin.push_back({sp.w, -1.0});
    row.quad.push_back({y, y, sp.lambda * scale * scale});
    row.interior = {{sp.w, 1.0}, {y, 0.0}};
    if (onto >= 0) {
        row.on = onto;
        row.ratio_lo = p_.col_lo[size_t(y)];
        row.ratio_hi = p_.col_hi[size_t(y)];
    }
    sp.row = static_cast<int>(oa_.rows_.size());
    push(std::move(row), objective);
    terms.push_back({sp.w, 1.0});
    oa_.splits_.push_back(std::move(sp));
    if (objective)
        oa_.obj_cols_.push_back(oa_.splits_.back().w);
}

// The model's quadratic constraints, then the caller's extra ones: linear
// ones as rows, convex ones as rows of the set (in a MIP, split), anything
// else refused.  Only the model's have duals.
void OuterApprox::Builder::quadratic_constraints()
{
    // The rows as rewritten over binaries, where they were.
    const std::vector<QConstr> &qcs = rf_.qconstrs.empty() ? m_.img.qconstrs : rf_.qconstrs;
    const size_t own = qcs.size();
    oa_.qc_lin_.resize(own);
    oa_.qc_quad_.resize(own);
    for (size_t i = 0; i < own + extra_.size(); ++i) {
        const QConstr &qc = i < own ? qcs[i] : extra_[i - own];
        auto name = [&] { return i < own ? std::string(m_.qc_name(i, buf_)) : qc.name; };
        if (i < own) {
            for (const Nz &z : qc.lin)
                oa_.qc_lin_[i].push_back({z.j, z.v});
            oa_.qc_quad_[i] = qc.quad;
        }
        if (qc.quad.empty()) {
            RangeRow r{{},
                       {},
                       qc.sense == '<' ? -kInfinite : qc.rhs,
                       qc.sense == '>' ? kInfinite : qc.rhs};
            for (const Nz &z : qc.lin) {
                r.ind.push_back(z.j);
                r.val.push_back(z.v);
            }
            linear_src_.resize(linear_.size(), -1);
            linear_src_.push_back(i < own ? -2 - int(i) : -1);
            linear_.push_back(std::move(r));
            continue;
        }
        ++oa_.qrows_;
        if (qc.sense == '=')
            fail(HVX_ERROR_Q_NOT_PSD, "quadratic constraint " + name() +
                                          " is an equality, which is not convex" +
                                          spatial_product(m_, p_, qc.quad, 0));
        const double s = qc.sense == '<' ? 1.0 : -1.0;
        ConvexRow row;
        for (const Nz &z : qc.lin)
            row.lin.push_back({z.j, s * z.v});
        for (const QTerm &t : qc.quad)
            row.quad.push_back({t.i, t.j, s * t.v});
        row.rhs = s * qc.rhs;
        if (!psd(row.quad, psd_tol_)) {
            const std::string why = as_cone(row, p_, implied_, std::max(psd_tol_, 1e-9));
            if (!why.empty())
                fail(HVX_ERROR_Q_NOT_PSD, "quadratic constraint " + name() + " is not convex: " +
                                              why + spatial_product(m_, p_, row.quad, 1));
            mark_binary_cone(row, p_);
            row.quadratic_row = true;
        } else if (epigraph_) {
            // In a MIP: l'x + sum_k w_k <= rhs over the split form.
            tighten_bounds(row, p_);
            RangeRow r{{}, {}, -kInfinite, row.rhs};
            for (const auto &[j, v] : row.lin) {
                r.ind.push_back(j);
                r.val.push_back(v);
            }
            for (const auto &[w, v] : split(row.quad, 0.0, false, 1.0)) {
                r.ind.push_back(w);
                r.val.push_back(v);
            }
            linear_.push_back(std::move(r));
            continue;
        }
        unit_size(row);
        find_interior(row);
        push(std::move(row), false, i < own ? int(i) : -1);
    }
}

// `row` (in the general form) divided by its largest coefficient, which
// it keeps as its units (ConvexRow::units).
void OuterApprox::Builder::unit_size(ConvexRow &row)
{
    double top = 0;
    for (const auto &[j, v] : row.lin)
        top = std::max(top, std::fabs(v));
    for (const QTerm &t : row.quad)
        top = std::max(top, std::fabs(t.v));
    if (!(top > 0) || !std::isfinite(top) || top == 1.0)
        return;
    for (auto &[j, v] : row.lin)
        v /= top;
    for (QTerm &t : row.quad)
        t.v /= top;
    row.rhs /= top;
    row.units = top;
}

// The NORM 2 constraints of the reformulation, as cones.
void OuterApprox::Builder::cones()
{
    for (const Reformulation::Cone &k : rf_.cones) {
        ++oa_.norms_;
        ConvexRow row;
        row.cone = true;
        row.head = {{{k.r, 1.0}}, 0.0};
        std::map<int, double> weight;
        for (int j : k.x)
            weight[j] += 1.0;
        for (const auto &[j, w] : weight)
            row.terms.push_back({{{j, std::sqrt(w)}}, 0.0});
        mark_binary_cone(row, p_);
        push(std::move(row), false);
    }
}

// The w_k are counted in units of the objective's size at the
// continuous optimum over the linear rows, so that the solvers'
// absolute tolerances mean the same for a tiny or a huge objective.
double OuterApprox::Builder::objective_unit(const std::vector<QTerm> &q) const
{
    double unit = 1.0;
    Problem relaxed = p_;
    relax(relaxed);
    Options ro;
    ro.log = nullptr;
    ro.solver_log = false;
    ro.time_limit = kUnitTimeLimit;
    const Result r = solve_highs(relaxed, ro);
    if (r.status == kOptimal && r.has_solution) {
        double f = 0;
        for (const QTerm &t : q)
            f += t.v * r.x[size_t(t.i)] * r.x[size_t(t.j)];
        if (f > kUnitLow && f < kUnitHigh)
            unit = f;
    }
    return unit;
}

// The objective's x'Qx (convex for the sense, checked before) as
// sum_k w_k at cost 1 (minimising) or -1 (maximising, split from -Q).
void OuterApprox::Builder::objective_epigraph()
{
    const double s = p_.sense < 0 ? -1.0 : 1.0;
    std::vector<QTerm> q;
    for (size_t k = 0; k < p_.q_val.size(); ++k) {
        q.push_back({p_.q_row[k], p_.q_col[k], s * p_.q_val[k]});
        oa_.objective_q_.push_back({p_.q_row[k], p_.q_col[k], p_.q_val[k]});
    }
    split(q, s, true, objective_unit(q));
    p_.q_row.clear();
    p_.q_col.clear();
    p_.q_val.clear();
}

// Which columns stand for split terms, and the bounds that the rows imply.
void OuterApprox::Builder::settle_bounds()
{
    oa_.derived_.assign(size_t(p_.ncols), 0);
    for (const OuterApprox::Split &sp : oa_.splits_) {
        if (sp.y >= 0)
            oa_.derived_[size_t(sp.y)] = 1;
        oa_.derived_[size_t(sp.w)] = 1;
    }
    for (const ConvexRow &row : oa_.rows_)
        tighten_bounds(row, p_);
    // Integer columns take whole bounds (the MIP solver's propagation was
    // seen to go wrong on fractional ones without presolve).
    for (int j = 0; j < p_.ncols && size_t(j) < p_.kind.size(); ++j)
        if (p_.kind[size_t(j)] == int(VarKind::kInteger)) {
            if (finite(p_.col_lo[size_t(j)]))
                p_.col_lo[size_t(j)] = std::ceil(p_.col_lo[size_t(j)] - 1e-9);
            if (finite(p_.col_hi[size_t(j)]))
                p_.col_hi[size_t(j)] = std::floor(p_.col_hi[size_t(j)] + 1e-9);
        }
    if (oa_.original_.ncols > 0)
        for (int j = 0; j < oa_.original_.ncols; ++j) {
            oa_.original_.col_lo[size_t(j)] = p_.col_lo[size_t(j)];
            oa_.original_.col_hi[size_t(j)] = p_.col_hi[size_t(j)];
        }
}

// A first tangent of every row at a point within the bounds keeps the
// first relaxation from running off where the rows would stop it.
void OuterApprox::Builder::first_tangents()
{
    std::vector<double> x0(size_t(p_.ncols), 0.0);
    for (int j = 0; j < p_.ncols; ++j)
        x0[size_t(j)] = std::clamp(0.0, p_.col_lo[size_t(j)], p_.col_hi[size_t(j)]);
    linear_src_.resize(linear_.size(), -1);
    for (size_t ri = 0; ri < oa_.rows_.size(); ++ri) {
        // The rows since the last row's turn are its tangents.
        linear_src_.resize(linear_.size(), int(ri) - 1);
        const ConvexRow &row = oa_.rows_[ri];
        if (row.cone) {
            // |term_k| <= head for every k: the box the cone lies in.
            for (size_t k = 0; k < row.terms.size(); ++k)
                for (double sgn : {-1.0, 1.0}) {
                    std::vector<double> u(row.terms.size(), 0.0);
                    u[k] = sgn;
                    Row r = row.support(u);
                    if (!r.ind.empty())
                        linear_.push_back(as_range(r));
                }
            continue;
        }
        linear_.push_back(as_range(row.tangent(x0.data())));
        if (row.quad.size() == 1 && row.quad[0].i == row.quad[0].j) {
            // w >= lambda y^2 over a finite range of y: tangents on a grid
            // across it.
            const int y = row.quad[0].i;
            const double lo = p_.col_lo[size_t(y)], hi = p_.col_hi[size_t(y)];
            if (finite(lo) && finite(hi) && hi > lo) {
                std::vector<double> at = x0;
                for (int k = 0; k <= kGridTangents; ++k) {
                    at[size_t(y)] = lo + (hi - lo) * k / double(kGridTangents);
                    linear_.push_back(as_range(row.tangent(at.data())));
                }
                continue;
            }
        }
        // Where a variable of the row is unbounded on a side, a tangent far
        // enough out that side keeps the relaxation bounded there: its slope
        // 2 d R outweighs the variable's cost and linear terms.
        // (In the row's own units.)
        double weight = 1;
        for (const auto &[j, v] : row.lin)
            weight += std::fabs(v) * row.units;
        for (const auto &[ij, d] : merged(row.quad)) {
            const int j = ij.first;
            if (ij.first != ij.second || d <= 0)
                continue;
            const double far = (std::fabs(p_.cost[size_t(j)]) + weight) / (d * row.units);
            for (double side : {-1.0, 1.0}) {
                const double bound = side < 0 ? p_.col_lo[size_t(j)] : p_.col_hi[size_t(j)];
                if (finite(bound))
                    continue;
                std::vector<double> at = x0;
                at[size_t(j)] += side * far;
                linear_.push_back(as_range(row.tangent(at.data())));
            }
        }
    }
    linear_src_.resize(linear_.size(), int(oa_.rows_.size()) - 1);
}

OuterApprox OuterApprox::Builder::run()
{
    oa_.sos_what_ = rf_.sos_what;
    oa_.tol_ = feas_tol_;
    oa_.loose_ = std::max(1e-4, 100 * oa_.tol_);
    oa_.row_src_.assign(size_t(p_.nrows), -1);
    oa_.own_lo_ = p_.col_lo;
    oa_.own_hi_ = p_.col_hi;
    if (epigraph_)
        on_ = switched_by(p_);
    quadratic_constraints();
    cones();
    // The model's own rows (quadratic rows split as above): what the
    // continuous rest at an integer assignment is solved over.
    add_linear(linear_);
    linear_.clear();
    oa_.original_ = p_;
    if (epigraph_ && !p_.q_val.empty())
        objective_epigraph();
    settle_bounds();
    first_tangents();
    add_linear(linear_);
    // CBC loses its conflict graph on a problem without rows and crashes
    // once cuts arrive; one free row keeps it whole.
    if (p_.nrows == 0 && p_.ncols > 0)
        add_linear({RangeRow{{0}, {1.0}, -kInfinite, kInfinite}});
    return std::move(oa_);
}

OuterApprox outer_approximation(const ModelData &m, Problem &p, const Reformulation &rf,
                                const RunParams &params, bool epigraph,
                                const std::vector<QConstr> &extra)
{
    return OuterApprox::Builder(m, p, rf, params, epigraph, extra).run();
}

}   // namespace hvx::solve
