// outer_approx.cpp: cuts for convex quadratic rows (see outer_approx.hpp).
#include "solve/outer_approx.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "registry/error.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

constexpr double kInfinite = 1e100;
constexpr int kMaxRounds = 5000;   // cut rounds of the continuous loop

bool finite(double v) { return v > -kInfinite && v < kInfinite; }

// Appends a column with cost `cost`; the matrix gets its (empty) entry.
int add_column(Problem &p, double lo, double hi, double cost)
{
    p.col_lo.push_back(lo);
    p.col_hi.push_back(hi);
    p.cost.push_back(cost);
    if (p.kind.size() < size_t(p.ncols))
        p.kind.resize(size_t(p.ncols), 0);
    p.kind.push_back(0);
    if (!p.start.empty())
        p.start.push_back(kUndef);
    p.a_start.push_back(p.a_start.empty() ? 0 : p.a_start.back());
    return p.ncols++;
}

RangeRow as_range(const Row &r)
{
    return {r.ind, r.val, r.sense == '<' ? -kInfinite : r.rhs, r.sense == '>' ? kInfinite : r.rhs};
}

// Sum of the terms merged by unordered pair.
std::map<std::pair<int, int>, double> merged(const std::vector<QTerm> &q)
{
    std::map<std::pair<int, int>, double> out;
    for (const QTerm &t : q)
        out[{std::min(t.i, t.j), std::max(t.i, t.j)}] += t.v;
    return out;
}

bool psd(const std::vector<QTerm> &q, double tol)
{
    Problem tmp;
    tmp.sense = 1;
    for (const QTerm &t : q) {
        tmp.q_row.push_back(t.i);
        tmp.q_col.push_back(t.j);
        tmp.q_val.push_back(t.v);
    }
    return objective_is_convex(tmp, tol);
}

// The row as a cone sum a_i x_i^2 <= c^2 t^2 with t >= 0, when it is one.
bool as_cone(ConvexRow &row, const Problem &p)
{
    if (std::fabs(row.rhs) > 0.0)
        return false;
    for (const auto &[j, v] : row.lin)
        if (v != 0.0)
            return false;
    int t = -1;
    double c2 = 0;
    std::vector<int> xs;
    std::vector<double> a;
    for (const auto &[ij, v] : merged(row.quad)) {
        if (v == 0.0)
            continue;
        if (ij.first != ij.second)
            return false;
        if (v < 0) {
            if (t >= 0)
                return false;
            t = ij.first;
            c2 = -v;
        } else {
            xs.push_back(ij.first);
            a.push_back(v);
        }
    }
    if (t < 0 || p.col_lo[size_t(t)] < 0)
        return false;
    row.cone = true;
    row.t = t;
    row.c = std::sqrt(c2);
    row.xs = std::move(xs);
    row.a = std::move(a);
    row.lin.clear();
    row.quad.clear();
    return true;
}

// Minimiser of a row with separable positive curvature, else none.
void find_interior(ConvexRow &row)
{
    if (row.cone)
        return;
    std::map<int, double> diag, lin;
    for (const auto &[ij, v] : merged(row.quad)) {
        if (ij.first != ij.second)
            continue;
        diag[ij.first] += v;
    }
    for (const auto &[j, v] : row.lin)
        lin[j] += v;
    std::map<int, double> point;
    for (const auto &[j, d] : diag)
        if (d > 0)
            point[j] = -lin[j] / (2 * d);
    // Candidates: the origin and the separable minimiser; keep one inside.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::map<int, double> x;
        if (attempt == 1)
            x = point;
        double g = -row.rhs;
        for (const auto &[j, v] : row.lin)
            g += v * (x.count(j) ? x[j] : 0.0);
        for (const QTerm &q : row.quad)
            g += q.v * (x.count(q.i) ? x[q.i] : 0.0) * (x.count(q.j) ? x[q.j] : 0.0);
        if (g < -1e-9) {
            row.interior.assign(x.begin(), x.end());
            for (const auto &[j, v] : row.lin)
                if (!x.count(j))
                    row.interior.push_back({j, 0.0});
            for (const QTerm &q : row.quad) {
                if (!x.count(q.i))
                    row.interior.push_back({q.i, 0.0});
                if (!x.count(q.j))
                    row.interior.push_back({q.j, 0.0});
            }
            return;
        }
    }
}

// Bounds a row implies on its variables, where they are easy to see.
void tighten_bounds(const ConvexRow &row, Problem &p)
{
    if (row.cone) {
        const double ht = p.col_hi[size_t(row.t)];
        if (!finite(ht))
            return;
        for (size_t k = 0; k < row.xs.size(); ++k) {
            const double b = row.c * ht / std::sqrt(row.a[k]);
            const size_t j = size_t(row.xs[k]);
            p.col_lo[j] = std::max(p.col_lo[j], -b);
            p.col_hi[j] = std::min(p.col_hi[j], b);
        }
        return;
    }
    // Separable rows sum (d_j x_j^2 + l_j x_j) <= rhs with every d_j > 0.
    std::map<int, double> diag, lin;
    for (const auto &[ij, v] : merged(row.quad)) {
        if (ij.first != ij.second || v <= 0)
            return;
        diag[ij.first] = v;
    }
    for (const auto &[j, v] : row.lin) {
        if (!diag.count(j))
            return;
        lin[j] += v;
    }
    double least = 0;   // sum of each term's minimum
    for (const auto &[j, d] : diag)
        least += -lin[j] * lin[j] / (4 * d);
    for (const auto &[j, d] : diag) {
        const double l = lin[j];
        const double room = row.rhs - (least + l * l / (4 * d));   // for d x^2 + l x
        const double disc = l * l + 4 * d * room;
        if (disc < 0)
            continue;   // the row cannot hold; the solver says so
        const double lo = (-l - std::sqrt(disc)) / (2 * d), hi = (-l + std::sqrt(disc)) / (2 * d);
        p.col_lo[size_t(j)] = std::max(p.col_lo[size_t(j)], lo);
        p.col_hi[size_t(j)] = std::min(p.col_hi[size_t(j)], hi);
    }
}

}   // namespace

// ---------------------------------------------------------------- one row

double ConvexRow::value(const double *x) const
{
    if (cone) {
        double s = 0;
        for (size_t k = 0; k < xs.size(); ++k)
            s += a[k] * x[xs[k]] * x[xs[k]];
        return std::sqrt(s) - c * x[t];
    }
    double g = -rhs;
    for (const auto &[j, v] : lin)
        g += v * x[j];
    for (const QTerm &q : quad)
        g += q.v * x[q.i] * x[q.j];
    return g;
}

Row ConvexRow::tangent(const double *x) const
{
    Row r;
    r.sense = '<';
    if (cone) {
        double s = 0;
        for (size_t k = 0; k < xs.size(); ++k)
            s += a[k] * x[xs[k]] * x[xs[k]];
        const double n = std::sqrt(s);
        if (n > 1e-12)
            for (size_t k = 0; k < xs.size(); ++k) {
                r.ind.push_back(xs[k]);
                r.val.push_back(a[k] * x[xs[k]] / n);
            }
        r.ind.push_back(t);
        r.val.push_back(-c);
        r.rhs = 0;
        return r;
    }
    std::map<int, double> grad;
    for (const auto &[j, v] : lin)
        grad[j] += v;
    for (const QTerm &q : quad) {
        grad[q.i] += q.v * x[q.j];
        grad[q.j] += q.v * x[q.i];
    }
    double gx = 0;
    for (const auto &[j, v] : grad) {
        r.ind.push_back(j);
        r.val.push_back(v);
        gx += v * x[j];
    }
    // g(x) + grad (y - x) <= 0
    r.rhs = gx - value(x);
    return r;
}

// ---------------------------------------------------------------- the set

double OuterApprox::max_violation(const double *x) const
{
    double worst = 0;
    for (const ConvexRow &row : rows_)
        worst = std::max(worst, row.value(x));
    return worst;
}

std::vector<Row> OuterApprox::cuts_at(const double *x, double threshold, int skip) const
{
    std::vector<Row> cuts;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const ConvexRow &row = rows_[i];
        if (int(i) == skip)
            continue;
        const double g = row.value(x);
        if (!(g > threshold))
            continue;
        cuts.push_back(row.tangent(x));
        if (row.cone) {
            // A cone's tangents are tangent along whole rays; a few around
            // this one shape the cone near it in one round.
            double n = 0;
            for (size_t k = 0; k < row.xs.size(); ++k)
                n += row.a[k] * x[row.xs[k]] * x[row.xs[k]];
            n = std::sqrt(n);
            if (n > 1e-9 && row.xs.size() > 1) {
                std::vector<double> d(x, x + row.t + 1);
                for (int j : row.xs)
                    if (size_t(j) >= d.size())
                        d.resize(size_t(j) + 1, 0.0);
                for (size_t k = 0; k < row.xs.size(); ++k)
                    for (double sgn : {-1.0, 1.0}) {
                        std::vector<double> e = d;
                        e[size_t(row.xs[k])] += sgn * 0.25 * n / std::sqrt(row.a[k]);
                        cuts.push_back(row.tangent(e.data()));
                    }
            }
            continue;
        }
        if (row.interior.empty())
            continue;
        // The supporting hyperplane where the segment from the interior
        // point to x leaves the set.
        std::map<int, double> inner(row.interior.begin(), row.interior.end());
        double lo = 0, hi = 1;   // fraction of the way from inner to x
        auto at = [&](double f, std::vector<double> &buf) {
            for (const auto &[j, v] : inner)
                buf[size_t(j)] = v + f * (x[j] - v);
        };
        size_t need = 0;
        for (const auto &[j, v] : inner)
            need = std::max(need, size_t(j) + 1);
        std::vector<double> buf(x, x + need);
        for (int it = 0; it < 60; ++it) {
            const double mid = 0.5 * (lo + hi);
            at(mid, buf);
            (row.value(buf.data()) > 0 ? hi : lo) = mid;
        }
        at(hi, buf);
        cuts.push_back(row.tangent(buf.data()));
    }
    return cuts;
}

namespace {

// Drops zero coefficients (CBC's row cuts must not hold explicit zeros) and
// rows left empty.
void compact(std::vector<Row> &cuts)
{
    size_t kept = 0;
    for (Row &r : cuts) {
        size_t k = 0;
        for (size_t t = 0; t < r.ind.size(); ++t)
            if (std::fabs(r.val[t]) > 1e-13) {
                r.ind[k] = r.ind[t];
                r.val[k++] = r.val[t];
            }
        r.ind.resize(k);
        r.val.resize(k);
        if (k == 0)
            continue;
        if (&cuts[kept] != &r)
            cuts[kept] = std::move(r);
        ++kept;
    }
    cuts.resize(kept);
}

// The cuts as rows of `p`.
void append_cuts(Problem &p, const std::vector<Row> &cuts)
{
    std::vector<RangeRow> rows;
    rows.reserve(cuts.size());
    for (const Row &c : cuts)
        rows.push_back(as_range(c));
    append_rows(p, rows);
}

// Seconds since the loop started.
struct Clock {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    double operator()() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

// How a cut loop that stopped short of an answer is refused: an unbounded
// relaxation, or a loop that ran out of rounds.
void refuse_unfinished(const Result &r, int round)
{
    if (r.status == kUnbounded || r.status == kInfOrUnbd)
        fail(HVX_ERROR_NOT_SUPPORTED,
             "the linear relaxation of the quadratic rows is unbounded; give their variables "
             "finite bounds");
    if (round == kMaxRounds)
        fail(HVX_ERROR_NOT_SUPPORTED, "the outer approximation of the quadratic rows did not "
                                      "converge in " +
                                          std::to_string(kMaxRounds) + " rounds");
}

}   // namespace

bool OuterApprox::separate(NodeView &v) const
{
    if (!v.x || (v.kind == NodeView::kNode && v.lp_status != kOptimal))
        return false;
    std::vector<Row> cuts = cuts_at(v.x, loose_);
    compact(cuts);
    if (cuts.empty())
        return false;
    auto &out = v.kind == NodeView::kCandidate ? v.lazy : v.cuts;
    for (Row &r : cuts)
        out.push_back(std::move(r));
    return true;
}

double OuterApprox::objective(const Problem &p, const std::vector<double> &x) const
{
    double v = p.offset;
    for (int j = 0; j < p.ncols && size_t(j) < x.size(); ++j)
        if (j != epigraph_)
            v += p.cost[size_t(j)] * x[size_t(j)];
    for (const QTerm &q : objective_q_)
        v += q.v * x[size_t(q.i)] * x[size_t(q.j)];
    return v;
}

Result OuterApprox::solve_by_cuts(Problem p, const Options &o, int skip) const
{
    const Clock elapsed;
    Result r;
    double iters = 0;
    int round = 0;
    for (; round < kMaxRounds; ++round) {
        Options oo = o;
        oo.time_limit = std::max(0.0, o.time_limit - elapsed());
        r = solve(p, oo);
        iters += r.itercount;
        if (r.status != kOptimal || !r.has_solution)
            break;
        std::vector<Row> cuts = cuts_at(r.x.data(), tol_, skip);
        if (cuts.empty())
            break;
        append_cuts(p, cuts);
    }
    r.runtime = elapsed();
    r.itercount = iters;
    refuse_unfinished(r, round);
    return r;
}

Result OuterApprox::solve_mip_by_cuts(Problem p, const Options &o) const
{
    const Clock elapsed;
    // Cuts from the continuous relaxation first: cheap rounds of LPs give the
    // MIPs below most of the shape of the rows.
    {
        Problem relaxed = p;
        relaxed.kind.assign(size_t(p.ncols), 0);
        Options lo = o;
        lo.on_progress = nullptr;
        double last = 0;
        int stalled = 0;
        for (int round = 0; round < 200 && elapsed() < o.time_limit; ++round) {
            lo.time_limit = std::max(0.0, o.time_limit - elapsed());
            Result r = solve(relaxed, lo);
            if (r.status != kOptimal || !r.has_solution)
                break;
            // A relaxation whose value no longer moves only turns on a flat
            // face; its cuts would crowd the MIPs without changing them.
            if (round > 0 && std::fabs(r.objval - last) <= 1e-9 * (1.0 + std::fabs(last))) {
                if (++stalled >= 3)
                    break;
            } else
                stalled = 0;
            last = r.objval;
            std::vector<Row> cuts = cuts_at(r.x.data(), loose_);
            if (cuts.empty())
                break;
            append_cuts(relaxed, cuts);
            append_cuts(p, cuts);
        }
    }
    // Each MIP is a relaxation, so its bound holds for the model; its
    // integers, finished by polish(), give a solution of the model.  The
    // loop ends when the best solution is within the gap of the bound, or
    // when a MIP solution keeps every row.
    const int sense = p.sense < 0 ? -1 : 1;
    Result r, best;
    bool have = false;
    double iters = 0, nodes = 0;
    int round = 0;
    for (; round < kMaxRounds; ++round) {
        Options oo = o;
        oo.time_limit = std::max(0.0, o.time_limit - elapsed());
        // HiGHS's MIP presolve was seen to return a wrong optimum on such
        // piles of nearly parallel cuts; these MIPs are solved without it.
        oo.presolve = 0;
        r = solve(p, oo);
        iters += r.itercount;
        nodes += r.nodecount;
        if (r.status != kOptimal || !r.has_solution)
            break;
        bool finished_round = false;
        Result done = polish(p, o, r, &finished_round);
        if (finished_round && (!have || sense * done.objval < sense * best.objval)) {
            best = std::move(done);
            have = true;
        }
        const double bound = r.objbound;
        if (have) {
            const double gap = std::fabs(best.objval - bound);
            if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval))
                break;
        }
        std::vector<Row> cuts = cuts_at(r.x.data(), loose_);
        if (cuts.empty())
            break;
        append_cuts(p, cuts);
        if (have) {
            // The best solution so far starts the next MIP; the objective's
            // column takes the value it stands for.
            p.start = best.x;
            p.start.resize(size_t(p.ncols), kUndef);
            if (epigraph_ >= 0) {
                double q = 0;
                for (const QTerm &t : objective_q_)
                    q += t.v * best.x[size_t(t.i)] * best.x[size_t(t.j)];
                p.start[size_t(epigraph_)] = q;
            }
        }
    }
    refuse_unfinished(r, round);
    const bool finished = r.status == kOptimal && r.has_solution;
    Result out;
    if (have) {
        out = std::move(best);
        out.status = finished ? kOptimal : r.status;
        out.objbound = finished ? (sense > 0 ? std::min(r.objbound, out.objval)
                                             : std::max(r.objbound, out.objval))
                                : r.objbound;
        out.mipgap = std::fabs(out.objval - out.objbound) / std::max(1e-10, std::fabs(out.objval));
    } else {
        out = std::move(r);   // infeasible, a limit without a solution, ...
    }
    out.is_mip = true;
    out.itercount = iters;
    out.nodecount = nodes;
    out.runtime = elapsed();
    return out;
}

Result OuterApprox::polish(Problem p, const Options &o, const Result &found, bool *finished) const
{
    if (finished)
        *finished = false;
    const int psense = p.sense;
    if (!found.has_solution || found.x.size() < size_t(p.ncols))
        return found;
    const double int_tol = std::max(o.int_feas_tol, 1e-9);
    for (int j = 0; j < p.ncols && !p.kind.empty(); ++j) {
        const double v = found.x[size_t(j)];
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
        if (std::fabs(found.x[size_t(idx)]) <= int_tol)
            p.col_lo[size_t(idx)] = p.col_hi[size_t(idx)] = 0.0;
    p.kind.assign(size_t(p.ncols), 0);
    p.sos_type.clear();
    p.sos_start.clear();
    p.sos_index.clear();
    p.sos_weight.clear();
    p.start.clear();
    if (epigraph_ >= 0) {
        // The continuous rest takes the quadratic objective as it is.
        // t costs nothing now and stays free within its side, so the cuts
        // made for it hold whatever x is.
        p.cost[size_t(epigraph_)] = 0.0;
        for (const QTerm &q : objective_q_) {
            p.q_row.push_back(q.i);
            p.q_col.push_back(q.j);
            p.q_val.push_back(q.v);
        }
    }
    Options oo = o;
    oo.on_progress = nullptr;
    Result r;
    try {
        r = solve_by_cuts(std::move(p), oo, epigraph_row_);
    } catch (const Error &) {
        return found;
    }
    if (r.status != kOptimal || !r.has_solution)
        return found;
    r.is_mip = true;
    r.status = found.status;
    r.solcount = found.solcount;
    r.nodecount = found.nodecount;
    r.itercount += found.itercount;
    r.runtime += found.runtime;
    r.has_duals = false;
    r.has_basis = false;
    // The search's bound, never beyond the finished objective.
    const int sense = psense < 0 ? -1 : 1;
    r.objbound =
        sense > 0 ? std::min(found.objbound, r.objval) : std::max(found.objbound, r.objval);
    r.mipgap = std::fabs(r.objval - r.objbound) / std::max(1e-10, std::fabs(r.objval));
    if (finished)
        *finished = true;
    return r;
}

// ---------------------------------------------------------------- building

OuterApprox outer_approximation(const ModelData &m, Problem &p, const Reformulation &rf,
                                bool epigraph)
{
    OuterApprox oa;
    oa.tol_ = get_dbl_param(*m.env, "FeasibilityTol");
    oa.loose_ = std::max(1e-4, 100 * oa.tol_);
    const double psd_tol = get_dbl_param(*m.env, "PSDTol");
    std::string buf;
    std::vector<RangeRow> linear;   // quadratic constraints without quadratic terms
    for (size_t i = 0; i < m.img.qconstrs.size(); ++i) {
        const QConstr &qc = m.img.qconstrs[i];
        auto name = [&] { return std::string(m.qc_name(i, buf)); };
        if (qc.quad.empty()) {
            RangeRow r{{},
                       {},
                       qc.sense == '<' ? -kInfinite : qc.rhs,
                       qc.sense == '>' ? kInfinite : qc.rhs};
            for (const Nz &z : qc.lin) {
                r.ind.push_back(z.j);
                r.val.push_back(z.v);
            }
            linear.push_back(std::move(r));
            continue;
        }
        if (qc.sense == '=')
            fail(HVX_ERROR_Q_NOT_PSD,
                 "quadratic constraint " + name() + " is an equality, which is not convex");
        const double s = qc.sense == '<' ? 1.0 : -1.0;
        ConvexRow row;
        for (const Nz &z : qc.lin)
            row.lin.push_back({z.j, s * z.v});
        for (const QTerm &t : qc.quad)
            row.quad.push_back({t.i, t.j, s * t.v});
        row.rhs = s * qc.rhs;
        if (!psd(row.quad, psd_tol) && !as_cone(row, p))
            fail(HVX_ERROR_Q_NOT_PSD, "quadratic constraint " + name() + " is not convex");
        find_interior(row);
        oa.rows_.push_back(std::move(row));
    }
    for (const Reformulation::Cone &k : rf.cones) {
        ConvexRow row;
        row.cone = true;
        row.t = k.r;
        std::map<int, double> weight;
        for (int j : k.x)
            weight[j] += 1.0;
        for (const auto &[j, w] : weight) {
            row.xs.push_back(j);
            row.a.push_back(w);
        }
        oa.rows_.push_back(std::move(row));
    }
    if (epigraph && !p.q_val.empty()) {
        // t stands for x'Qx: t >= x'Qx when minimising, t <= x'Qx when
        // maximising (Q is convex for the sense, checked before).
        const double s = p.sense < 0 ? -1.0 : 1.0;
        const int t = add_column(p, s > 0 ? 0.0 : -kInfinite, s > 0 ? kInfinite : 0.0, 1.0);
        ConvexRow row;
        row.lin.push_back({t, -s});
        for (size_t k = 0; k < p.q_val.size(); ++k) {
            row.quad.push_back({p.q_row[k], p.q_col[k], s * p.q_val[k]});
            oa.objective_q_.push_back({p.q_row[k], p.q_col[k], p.q_val[k]});
        }
        row.interior = {{t, s}};
        for (const QTerm &q : row.quad) {
            row.interior.push_back({q.i, 0.0});
            row.interior.push_back({q.j, 0.0});
        }
        oa.epigraph_row_ = static_cast<int>(oa.rows_.size());
        oa.rows_.push_back(std::move(row));
        oa.epigraph_ = t;
        p.q_row.clear();
        p.q_col.clear();
        p.q_val.clear();
    }
    for (const ConvexRow &row : oa.rows_)
        tighten_bounds(row, p);
    // A first tangent of every row at a point within the bounds keeps the
    // first relaxation from running off where the rows would stop it.
    std::vector<double> x0(size_t(p.ncols), 0.0);
    for (int j = 0; j < p.ncols; ++j)
        x0[size_t(j)] = std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
    for (const ConvexRow &row : oa.rows_) {
        if (row.cone)
            continue;
        linear.push_back(as_range(row.tangent(x0.data())));
        // Where a variable of the row is unbounded on a side, a tangent far
        // enough out that side keeps the relaxation bounded there: its slope
        // 2 d R outweighs the variable's cost and linear terms.
        double weight = 1;
        for (const auto &[j, v] : row.lin)
            weight += std::fabs(v);
        for (const auto &[ij, d] : merged(row.quad)) {
            const int j = ij.first;
            if (ij.first != ij.second || d <= 0)
                continue;
            const double far = (std::fabs(p.cost[size_t(j)]) + weight) / d;
            for (double side : {-1.0, 1.0}) {
                const double bound = side < 0 ? p.col_lo[size_t(j)] : p.col_hi[size_t(j)];
                if (finite(bound))
                    continue;
                std::vector<double> at = x0;
                at[size_t(j)] += side * far;
                linear.push_back(as_range(row.tangent(at.data())));
            }
        }
    }
    append_rows(p, linear);
    // CBC loses its conflict graph on a problem without rows and crashes
    // once cuts arrive; one free row keeps it whole.
    if (p.nrows == 0 && p.ncols > 0)
        append_rows(p, {RangeRow{{0}, {1.0}, -kInfinite, kInfinite}});
    return oa;
}

}   // namespace hvx::solve
