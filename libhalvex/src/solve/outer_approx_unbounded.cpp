// outer_approx_unbounded.cpp: models whose relaxation has no bound: directions of
// recession, curves along which the objective falls, boxes.
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "registry/error.hpp"

namespace hvx::solve::oa {

namespace {

// The tuned numbers of the settling.

// An optimum whose column without a bound on a side lies this far out on
// that side is taken as one of the models HiGHS was seen to end as optimal
// although they improve without end there (far_out()).
constexpr double kFar = 1e6;
// The first box is kFirstBox times the largest finite bound or side of the
// model (kFirstBoxMax at most): far beyond where the model's own numbers put
// an optimum, and within what the solvers still hold to their tolerances.
constexpr double kFirstBox = 1e4;
constexpr double kFirstBoxMax = 1e8;
// A convex model whose optimum in a box kBoxGrowth times larger is no better
// is solved: a better point outside the smaller box would give better points
// (on the segment to it) just outside it, inside the larger.  kBoxes boxes
// at most, the last 10^4 times the first.
constexpr double kBoxGrowth = 100;
constexpr int kBoxes = 3;
// A column within this share of the box's side lies on the box.
constexpr double kOnBox = 1e-6;
// Two optima apart by no more than this (relative) are the same.
constexpr double kSameOptimum = 1e-9;
// The curve's e may be this many times longer than its d (which lies
// within the unit box): the terms in t^2 may have to outweigh those in t.
constexpr double kCurveWide = 1e4;
// Terms that must cancel (d'Qd where Q d = 0) are told apart from the
// feasibility tolerance only when the cuts go much further: to this.
constexpr double kCurveTol = 1e-11;
// The tangents close in on a face where d'Qd = 0 only slowly: the search for
// a curve gets this many seconds at most, and a curve it does not reach in
// that time leaves the answer as it was.
constexpr double kCurveTime = 1.0;
// e a little longer: the terms in t^2 that the loop left at its tolerance
// turn negative wherever l_i'e < 0.
constexpr double kCurveStretch = 1.001;
// The LPs of that search hold their rows to this (the least HiGHS takes):
// held to the usual 1e-7, a tangent its point breaks by less is kept by it,
// the same point comes back round after round and the loop never closes.
constexpr double kCurveFeasTol = 1e-10;
// Entries of d this much smaller than its largest are the search's
// tolerance at work (a column whose square the objective pays for, moved
// as far as kCurveTol lets it): the curve is checked without them too.
constexpr double kCurveNoise = 1e-4;

bool same_optimum(const Result &a, const Result &b)
{
    return a.status == kOptimal && b.status == kOptimal && a.has_solution && b.has_solution &&
           std::fabs(a.objval - b.objval) <= kSameOptimum * (1.0 + std::fabs(a.objval));
}

}   // namespace

// An optimum with a column that has no bound on a side lying far out on
// that side: HiGHS was seen to end LPs and QPs that improve without end
// there as optimal.  Such an answer is settled like an unbounded one (a
// direction of recession, else boxes grown until they no longer bind).
bool far_out(const Problem &p, const Result &r)
{
    if (r.status != kOptimal || !r.has_solution)
        return false;
    for (int j = 0; j < p.ncols && size_t(j) < r.x.size(); ++j) {
        const double v = r.x[size_t(j)];
        if ((!finite(p.col_hi[size_t(j)]) && v >= kFar) ||
            (!finite(p.col_lo[size_t(j)]) && v <= -kFar))
            return true;
    }
    return false;
}

}   // namespace hvx::solve::oa

namespace hvx::solve {

using namespace oa;

namespace {
// The rows Q v = 0 of the symmetric matrix that the terms q make, over the
// columns from `offset` on (v is d, or e after the n columns of d).
void append_flat_rows(const std::vector<QTerm> &q, int offset, std::vector<RangeRow> &out)
{
    std::map<int, std::map<int, double>> rows;
    for (const auto &[ij, v] : merged(q)) {
        rows[ij.first][ij.second + offset] += ij.first == ij.second ? 2 * v : v;
        if (ij.first != ij.second)
            rows[ij.second][ij.first + offset] += v;
    }
    for (const auto &[i, row] : rows) {
        RangeRow rr = sparse_row(row, 0.0, 0.0);
        if (!rr.ind.empty())
            out.push_back(std::move(rr));
    }
}
}   // namespace

double OuterApprox::recession(const Problem &p, const Options &o, std::vector<double> *dir,
                              const std::vector<char> *still) const
{
    // Directions d within the unit box that keep every linear row (its
    // finite sides taken to zero), every column bound, and every convex row:
    // Q d = 0 and l'd <= 0 for a quadratic, the cone itself for a cone.
    Problem r;
    r.ncols = p.ncols;
    r.nrows = p.nrows;
    r.sense = p.sense;
    r.cost = p.cost;
    r.a_start = p.a_start;
    r.a_index = p.a_index;
    r.a_value = p.a_value;
    for (int j = 0; j < p.ncols; ++j) {
        const bool held = still && (*still)[size_t(j)];
        r.col_lo.push_back(held || finite(p.col_lo[size_t(j)]) ? 0.0 : -1.0);
        r.col_hi.push_back(held || finite(p.col_hi[size_t(j)]) ? 0.0 : 1.0);
    }
    for (int i = 0; i < p.nrows; ++i) {
        r.row_lo.push_back(finite(p.row_lo[size_t(i)]) ? 0.0 : -kInfinite);
        r.row_hi.push_back(finite(p.row_hi[size_t(i)]) ? 0.0 : kInfinite);
    }
    std::vector<RangeRow> extra;
    auto flat = [&](const std::vector<QTerm> &q) {   // Q d = 0
        append_flat_rows(q, 0, extra);
    };
    std::vector<QTerm> objq;
    for (size_t k = 0; k < p.q_val.size(); ++k)
        objq.push_back({p.q_row[k], p.q_col[k], p.q_val[k]});
    flat(objq);
    OuterApprox cones;
    cones.tol_ = tol_;
    // (A problem without the epigraph columns has its quadratic objective,
    // flattened above.)
    const bool skip_objective = without_epigraph(p);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const ConvexRow &row = rows_[i];
        if (skip_objective && i < obj_row_.size() && obj_row_[i])
            continue;
        if (row.cone) {
            ConvexRow h = row;
            for (Affine &t : h.terms)
                t.c = 0.0;
            h.head.c = 0.0;
            cones.rows_.push_back(std::move(h));
            continue;
        }
        flat(row.quad);
        RangeRow rr{{}, {}, -kInfinite, 0.0};
        for (const auto &[j, v] : row.lin) {
            rr.ind.push_back(j);
            rr.val.push_back(v);
        }
        if (!rr.ind.empty())
            extra.push_back(std::move(rr));
    }
    append_rows(r, extra);
    Result res;
    if (p.sos_type.empty())
        res = cones.cut_loop(r, inner(o), false);
    else {
        // Directions that keep the SOS sets themselves: a MIP over the cones.
        r.sos_type = p.sos_type;
        r.sos_start = p.sos_start;
        r.sos_index = p.sos_index;
        r.sos_weight = p.sos_weight;
        cones.original_ = r;
        cones.derived_.assign(size_t(r.ncols), 0);
        cones.obj_row_.assign(cones.rows_.size(), 0);
        res = cones.mip_loop(r, inner(o));
    }
    if (res.status != kOptimal || !res.has_solution)
        return 0.0;
    if (dir)
        *dir = res.x;
    return (p.sense < 0 ? -1.0 : 1.0) * res.objval;
}

std::string OuterApprox::follow(Problem &f, const std::vector<double> &dir, int &member) const
{
    std::string held;
    member = -1;
    int sets = 0;
    if (dir.empty())
        return held;
    for (size_t k = 0; k + 1 < f.sos_start.size(); ++k) {
        // The members in the order of their weights, which SOS2 sets follow.
        std::vector<std::pair<double, int>> members;
        for (int t = f.sos_start[k]; t < f.sos_start[k + 1]; ++t)
            members.push_back({f.sos_weight[size_t(t)], f.sos_index[size_t(t)]});
        std::sort(members.begin(), members.end());
        int first = -1, last = -1;
        for (int i = 0; i < int(members.size()); ++i)
            if (std::fabs(dir[size_t(members[size_t(i)].second)]) > 1e-9) {
                first = first < 0 ? i : first;
                last = i;
            }
        if (first < 0)
            continue;
        member = ++sets == 1 && first == last ? members[size_t(first)].second : -1;
        // SOS2: a direction along one member leaves the solution either
        // neighbour.
        if (f.sos_type[k] == 2 && first == last) {
            first = std::max(0, first - 1);
            last = std::min(int(members.size()) - 1, last + 1);
        }
        for (int i = 0; i < int(members.size()); ++i)
            if (i < first || i > last) {
                const size_t j = size_t(members[size_t(i)].second);
                f.col_lo[j] = std::max(f.col_lo[j], 0.0);
                f.col_hi[j] = std::min(f.col_hi[j], 0.0);
            }
        if (held.empty())
            held = k < sos_what_.size() ? sos_what_[k] : "SOS set " + std::to_string(k);
    }
    return held;
}

namespace {
// Whether every bound and row of `p` and every quadratic row of `quads`
// holds along x(t) = at + t d + t^2 e for every t past some t0 (a constant
// left alone within `tol`), and the objective (times s, its quadratic terms
// `objq`) falls without end along it.
bool curve_holds(const Problem &p, const std::vector<const ConvexRow *> &quads,
                 const std::vector<QTerm> &objq, double s, double tol,
                 const std::vector<double> &at, const std::vector<double> &d,
                 const std::vector<double> &e)
{
    const int n = p.ncols;
    // The check: each row, bound and the objective along x(t) = at + t d +
    // t^2 e is a polynomial in t of degree 4 at most; a row holds for every
    // t past some t0 when its leading term is negative (t0 bounds where the
    // others can outweigh it) or when only a constant within the tolerance
    // is left.  Terms that cancel to rounding are taken as 0.
    using Poly = std::array<double, 5>;
    struct Term {
        Poly k{}, mag{};
        void add(int deg, double v)
        {
            k[size_t(deg)] += v;
            mag[size_t(deg)] += std::fabs(v);
        }
    };
    auto linear = [&](Term &t, int j, double v) {
        t.add(0, v * at[size_t(j)]);
        t.add(1, v * d[size_t(j)]);
        t.add(2, v * e[size_t(j)]);
    };
    auto product = [&](Term &t, int i, int j, double v) {
        const double pi = at[size_t(i)], pj = at[size_t(j)];
        t.add(0, v * pi * pj);
        t.add(1, v * (pi * d[size_t(j)] + d[size_t(i)] * pj));
        t.add(2, v * (pi * e[size_t(j)] + d[size_t(i)] * d[size_t(j)] + e[size_t(i)] * pj));
        t.add(3, v * (d[size_t(i)] * e[size_t(j)] + e[size_t(i)] * d[size_t(j)]));
        t.add(4, v * e[size_t(i)] * e[size_t(j)]);
    };
    // The leading degree with its coefficient, after cancellation.
    auto leading = [&](const Term &t, double &lead) {
        for (int deg = 4; deg >= 1; --deg)
            if (std::fabs(t.k[size_t(deg)]) > 1e-9 * t.mag[size_t(deg)] &&
                std::fabs(t.k[size_t(deg)]) > 1e-14) {
                lead = t.k[size_t(deg)];
                return deg;
            }
        lead = t.k[0];
        return 0;
    };
    double t0 = 1.0;
    auto holds = [&](const Term &t, double bound) {   // t(x) <= 0 for every t >= t0
        double lead = 0;
        const int deg = leading(t, lead);
        if (deg == 0)
            return lead <= tol * (1.0 + std::fabs(bound));
        if (lead > 0)
            return false;
        double rest = 0;
        for (int k = 0; k < deg; ++k)
            rest += std::max(0.0, t.k[size_t(k)]);
        t0 = std::max(t0, rest / -lead);
        return true;
    };
    for (int j = 0; j < n; ++j) {
        Term t;
        linear(t, j, 1.0);
        const double lo = p.col_lo[size_t(j)], hi = p.col_hi[size_t(j)];
        if (finite(hi)) {
            Term u = t;
            u.add(0, -hi);
            if (!holds(u, hi))
                return false;
        }
        if (finite(lo)) {
            Term u;
            linear(u, j, -1.0);
            u.add(0, lo);
            if (!holds(u, lo))
                return false;
        }
    }
    std::vector<Term> act(size_t(p.nrows)), neg(size_t(p.nrows));
    for (int j = 0; j < n; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            linear(act[size_t(p.a_index[size_t(k)])], j, p.a_value[size_t(k)]);
            linear(neg[size_t(p.a_index[size_t(k)])], j, -p.a_value[size_t(k)]);
        }
    for (int i = 0; i < p.nrows; ++i) {
        const double lo = p.row_lo[size_t(i)], hi = p.row_hi[size_t(i)];
        if (finite(hi)) {
            Term u = act[size_t(i)];
            u.add(0, -hi);
            if (!holds(u, hi))
                return false;
        }
        if (finite(lo)) {
            Term u = neg[size_t(i)];
            u.add(0, lo);
            if (!holds(u, lo))
                return false;
        }
    }
    for (const ConvexRow *row : quads) {
        // (In the row's own units.)
        const double k = row->units;
        Term u;
        u.add(0, -row->rhs * k);
        for (const auto &[j, v] : row->lin)
            linear(u, j, v * k);
        for (const QTerm &q : row->quad)
            product(u, q.i, q.j, q.v * k);
        if (!holds(u, row->rhs * k))
            return false;
    }
    // The objective (minimised) must fall without end.
    Term obj;
    for (int j = 0; j < n; ++j)
        if (p.cost[size_t(j)] != 0.0)
            linear(obj, j, s * p.cost[size_t(j)]);
    for (const QTerm &q : objq)
        product(obj, q.i, q.j, q.v);
    double lead = 0;
    return leading(obj, lead) >= 1 && lead < 0;
}
}   // namespace

bool OuterApprox::along_curve(const Problem &p, const Options &o,
                              const std::vector<double> &at) const
{
    if (curve_from(p, o, at, false))
        return true;
    // Integer columns without a bound on a side may follow a curve too,
    // where they move by whole steps at whole t.
    bool free_integer = false;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        free_integer =
            free_integer || (p.kind[size_t(j)] == int(VarKind::kInteger) &&
                             (!finite(p.col_lo[size_t(j)]) || !finite(p.col_hi[size_t(j)])));
    return free_integer && curve_from(p, o, at, true);
}

bool OuterApprox::curve_from(const Problem &p, const Options &o, const std::vector<double> &at,
                             bool integers_move) const
{
    const int n = p.ncols;
    const double s = p.sense < 0 ? -1.0 : 1.0;
    if (!p.sos_type.empty() || at.size() < size_t(n))
        return false;
    const bool skip_objective = without_epigraph(p);
    std::vector<const ConvexRow *> quads;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (skip_objective && i < obj_row_.size() && obj_row_[i])
            continue;
        if (rows_[i].cone || rows_[i].on >= 0)
            return false;
        quads.push_back(&rows_[i]);
    }
    std::vector<QTerm> objq;
    for (size_t k = 0; k < p.q_val.size(); ++k)
        objq.push_back({p.q_row[k], p.q_col[k], s * p.q_val[k]});
    if (quads.empty() && objq.empty())
        return false;
    auto integer = [&](int j) {
        return size_t(j) < p.kind.size() && p.kind[size_t(j)] == int(VarKind::kInteger);
    };
    auto fixed = [&](int j) {
        return (size_t(j) < p.kind.size() && p.kind[size_t(j)] != 0 &&
                !(integers_move && integer(j))) ||
               p.col_lo[size_t(j)] == p.col_hi[size_t(j)];
    };
    if (integers_move)
        for (int j = 0; j < n; ++j)
            if (integer(j) && std::fabs(at[size_t(j)] - std::round(at[size_t(j)])) > 1e-9)
                return false;
    bool moves = false;   // some column can move without end
    for (int j = 0; j < n && !moves; ++j)
        moves = !fixed(j) && (!finite(p.col_lo[size_t(j)]) || !finite(p.col_hi[size_t(j)]));
    if (!moves)
        return false;
    // Columns 0..n-1 are d, n..2n-1 are e; d within the unit box, e within
    // a wider one, both where the column bounds let them go; every linear
    // row keeps A d and A e on its sides' recession cones.
    Problem r;
    r.ncols = 2 * n;
    r.nrows = 2 * p.nrows;
    r.sense = p.sense;
    r.cost.assign(size_t(2 * n), 0.0);
    r.a_start.push_back(0);
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < n; ++j) {
            const bool held = fixed(j);
            const double w = half == 0 ? 1.0 : kCurveWide;
            r.col_lo.push_back(held || finite(p.col_lo[size_t(j)]) ? 0.0 : -w);
            r.col_hi.push_back(held || finite(p.col_hi[size_t(j)]) ? 0.0 : w);
            if (half == 0)
                r.cost[size_t(j)] = p.cost[size_t(j)];
            for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
                r.a_index.push_back(p.a_index[size_t(k)] + half * p.nrows);
                r.a_value.push_back(p.a_value[size_t(k)]);
            }
            r.a_start.push_back(int(r.a_index.size()));
        }
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < p.nrows; ++i) {
            r.row_lo.push_back(finite(p.row_lo[size_t(i)]) ? 0.0 : -kInfinite);
            r.row_hi.push_back(finite(p.row_hi[size_t(i)]) ? 0.0 : kInfinite);
        }
    std::vector<RangeRow> extra;
    auto flat_e = [&](const std::vector<QTerm> &q) {   // Q e = 0
        append_flat_rows(q, n, extra);
    };
    OuterApprox curve;
    curve.tol_ = kCurveTol;
    // The terms in t^2: d'Q_i d + l_i'e <= 0 per row, and of the objective
    // s (c'e + d'Q_0 d) <= 0.
    auto second_order = [&](const std::vector<std::pair<int, double>> &lin,
                            const std::vector<QTerm> &quad) {
        ConvexRow row;
        for (const auto &[j, v] : lin)
            row.lin.push_back({j + n, v});
        row.quad = quad;
        if (row.quad.empty()) {
            std::map<int, double> l;
            for (const auto &[j, v] : row.lin)
                l[j] += v;
            RangeRow rr = sparse_row(l, -kInfinite, 0.0);
            if (!rr.ind.empty())
                extra.push_back(std::move(rr));
            return;
        }
        curve.rows_.push_back(std::move(row));
    };
    for (const ConvexRow *row : quads) {
        flat_e(row->quad);
        second_order(row->lin, row->quad);
    }
    flat_e(objq);
    {
        std::vector<std::pair<int, double>> lin;
        for (int j = 0; j < n; ++j)
            if (p.cost[size_t(j)] != 0.0)
                lin.push_back({j, s * p.cost[size_t(j)]});
        second_order(lin, objq);
    }
    append_rows(r, extra);
    curve.obj_row_.assign(curve.rows_.size(), 0);
    Options co = inner(o);
    co.time_limit = std::min(co.time_limit, kCurveTime);
    co.feasibility_tol = std::min(co.feasibility_tol, kCurveFeasTol);
    Result res;
    try {
        res = curve.cut_loop(r, co, false);
    } catch (const Error &) {
        return false;
    }
    if (res.status != kOptimal || !res.has_solution || res.x.size() < size_t(2 * n))
        return false;
    double scale = 1.0;
    for (double c : p.cost)
        scale = std::max(scale, std::fabs(c));
    if (s * res.objval >= -kImproves * scale)
        return false;
    std::vector<double> d(res.x.begin(), res.x.begin() + n), e(res.x.begin() + n, res.x.end());
    for (double &v : e)
        v *= kCurveStretch;
    for (int j = 0; j < n; ++j) {
        if (fixed(j))
            d[size_t(j)] = e[size_t(j)] = 0.0;
        if (std::fabs(d[size_t(j)]) < 1e-12)
            d[size_t(j)] = 0.0;
        if (std::fabs(e[size_t(j)]) < 1e-12)
            e[size_t(j)] = 0.0;
    }
    if (integers_move && !whole_steps(p, d, e))
        return false;
    if (curve_holds(p, quads, objq, s, tol_, at, d, e))
        return true;
    // The search leaves every term it bounds at its tolerance: a column the
    // objective pays for in t^2 (d'Q_0 d of 1e-11), moved a little for the
    // t it gains, is then what keeps the objective from falling.
    double top = 0;
    for (double v : d)
        top = std::max(top, std::fabs(v));
    bool cleaned = false;
    for (double &v : d)
        if (v != 0.0 && std::fabs(v) <= kCurveNoise * top) {
            v = 0.0;
            cleaned = true;
        }
    return cleaned && curve_holds(p, quads, objq, s, tol_, at, d, e);
}

bool OuterApprox::whole_steps(const Problem &p, std::vector<double> &d, std::vector<double> &e)
{
    // x(t) = at + t d + t^2 e is the curve at + u (l d) + u^2 (l^2 e) in
    // u = t / l: l makes the first integer column that moves with t move
    // by one step a unit of u.
    double l = 0;
    for (int j = 0; j < p.ncols && l == 0; ++j)
        if (size_t(j) < p.kind.size() && p.kind[size_t(j)] == int(VarKind::kInteger) &&
            d[size_t(j)] != 0.0)
            l = 1.0 / std::fabs(d[size_t(j)]);
    if (l == 0)
        l = 1.0;
    for (double &v : d)
        v *= l;
    for (double &v : e)
        v *= l * l;
    for (int j = 0; j < p.ncols; ++j) {
        if (size_t(j) >= p.kind.size() || p.kind[size_t(j)] != int(VarKind::kInteger))
            continue;
        for (double *v : {&d[size_t(j)], &e[size_t(j)]}) {
            const double w = std::round(*v);
            if (std::fabs(*v - w) > 1e-9 * (1.0 + std::fabs(w)))
                return false;
            *v = w;
        }
    }
    return true;
}

// One settling of a model whose relaxation has no bound
// (OuterApprox::settle_unbounded()).
class OuterApprox::Settler {
public:
    Settler(const OuterApprox &oa, const Problem &p, const Options &o, bool integral)
        : oa_(oa), p_(p), o_(o), integral_(integral), run_(oa.loop(o))
    {
    }
    Result run();

private:
    const OuterApprox &oa_;
    const Problem &p_;
    const Options &o_;
    const bool integral_;
    const SolveContext run_;
    double first_box_ = 0;
    Result last_;   // the solution of the latest box it reached
    std::vector<double> inside_;   // the solution of the smallest box
    int halted_ = kOptimal;   // the status of a box that ended without a solution

    Result solve_loop(const Problem &q, const Options &qo) const
    {
        return integral_ ? oa_.mip_loop(q, qo) : oa_.cut_loop(q, qo, oa_.without_epigraph(q));
    }
    // The model without its objective (the quadratic one too).
    Problem feasibility() const
    {
        Problem f = p_;
        f.drop_objective();
        return f;
    }
    Result unbounded_model(bool is_mip) const
    {
        Result out;
        out.status = kUnbounded;
        out.is_mip = is_mip;
        out.runtime = run_.elapsed();
        return out;
    }
    bool by_direction(Result &out) const;
    Problem boxed_by(Problem q, double side, std::vector<int> &boxed) const;
    bool in_boxes(Result &r, bool &settled);
    bool relaxation_bound(double &bound) const;
};

// While a direction of recession improves the objective: unbounded when a
// solution can follow it, else infeasible (or refused); `out` then holds
// the verdict.  False once no direction improves: the model has a bound.
bool OuterApprox::Settler::by_direction(Result &out) const
{
    double scale = 1.0;
    for (double c : p_.cost)
        scale = std::max(scale, std::fabs(c));
    Options fo = o_;
    fo.log = nullptr;
    // Members of SOS sets that no direction may move (see below).
    std::vector<char> still(size_t(p_.ncols), 0);
    std::vector<double> dir;
    while (oa_.recession(p_, o_, &dir, &still) < -kImproves * scale) {
        // Unbounded when a solution can follow the direction: the model
        // without its objective tells, with the members of each SOS set
        // that the direction leaves at 0 held at 0 unless it moves them.
        Problem f = feasibility();
        int member = -1;
        const std::string held = oa_.follow(f, dir, member);
        fo.time_limit = run_.time_left();
        Result r = solve_loop(f, fo);
        // (A part of the model that keeps its own objective, the continuous
        // rest at an assignment, may say unbounded: the assignment is feasible.)
        auto feasible = [&] {
            return (r.status == kOptimal && r.has_solution) || r.status == kUnbounded;
        };
        const bool none = !feasible() && (r.status == kInfeasible || r.status == kInfOrUnbd);
        if (!held.empty() && none && member >= 0 && !run_.out_of_time() && !run_.stopped()) {
            // No solution within the one set the direction moves, along its
            // one member: no direction moves that member.
            still[size_t(member)] = 1;
            continue;
        }
        if (!held.empty() && none) {
            // Other directions, within other members of the sets, may still
            // improve from other solutions; a model feasible at all is
            // left unsettled.
            fo.time_limit = run_.time_left();
            r = solve_loop(feasibility(), fo);
            if (feasible())
                fail(HVX_ERROR_NOT_SUPPORTED,
                     held + " holds variables without finite bounds, and whether the model is "
                            "unbounded cannot be told: its relaxation improves without end "
                            "along a direction that the SOS sets allow, but no solution within "
                            "the sets follows it");
        }
        if (feasible()) {
            out = unbounded_model(integral_);
            return true;
        }
        if (r.status == kInfeasible || unbounded(r))
            r.status = kInfeasible;
        r.has_solution = false;
        r.runtime = run_.elapsed();
        out = std::move(r);
        return true;
    }
    return false;
}

// `q` with its columns without a bound (but those of split terms) boxed
// in [-side, side]; those columns in `boxed`.
Problem OuterApprox::Settler::boxed_by(Problem q, double side, std::vector<int> &boxed) const
{
    for (int j = 0; j < q.ncols; ++j) {
        if (size_t(j) < oa_.derived_.size() && oa_.derived_[size_t(j)])
            continue;
        double &lo = q.col_lo[size_t(j)], &hi = q.col_hi[size_t(j)];
        if (!finite(lo) || !finite(hi))
            boxed.push_back(j);
        if (!finite(lo))
            lo = -side;
        if (!finite(hi))
            hi = side;
    }
    return q;
}

// The model solved within boxes grown while its optimum lies on them;
// `settled` once one does not bind.  True when `r` is the model's verdict
// as it stands (an assignment whose continuous rest has no bound).
bool OuterApprox::Settler::in_boxes(Result &r, bool &settled)
{
    double box = first_box_;
    for (int attempt = 0; attempt < kBoxes; ++attempt, box *= kBoxGrowth) {
        std::vector<int> boxed;
        Problem q = boxed_by(p_, box, boxed);
        Options qo = o_;
        qo.time_limit = run_.time_left();
        r = solve_loop(q, qo);
        if (integral_ && r.status == kUnbounded && !r.has_solution && !r.x.empty() &&
            !run_.stopped() && !run_.out_of_time()) {
            // The continuous rest at the master's assignment, over the
            // model's own rows (not the box), may have been shown unbounded:
            // asked again, its verdict is the model's.
            Options ro = o_;
            ro.time_limit = run_.time_left();
            Result rest;
            try {
                rest = oa_.fixed_step(ro, r.x);
            } catch (const Error &) {
            }
            if (rest.status == kUnbounded) {
                r = unbounded_model(true);
                return true;
            }
        }
        if (!r.has_solution) {
            halted_ = r.status;
            break;
        }
        if (inside_.empty())
            inside_ = r.x;
        bool on_box = false;
        for (int j : boxed)
            on_box = on_box || std::fabs(r.x[size_t(j)]) >= box * (1 - kOnBox);
        if (!on_box || r.status != kOptimal || (!integral_ && same_optimum(last_, r))) {
            settled = true;
            break;
        }
        last_ = r;
    }
    return false;
}

// The continuous relaxation of a MIP (semi-continuous columns with their 0)
// is convex: the same test of boxes bounds the model, by `bound` when it
// settles.
bool OuterApprox::Settler::relaxation_bound(double &bound) const
{
    Problem c = p_;
    for (int j = 0; j < c.ncols && size_t(j) < c.kind.size(); ++j)
        if (c.kind[size_t(j)] == int(VarKind::kSemiContinuous) ||
            c.kind[size_t(j)] == int(VarKind::kSemiInteger)) {
            c.col_lo[size_t(j)] = std::min(c.col_lo[size_t(j)], 0.0);
            c.col_hi[size_t(j)] = std::max(c.col_hi[size_t(j)], 0.0);
        }
    relax(c);
    Result prev;
    double side = first_box_;
    for (int attempt = 0; attempt < kBoxes && !run_.stopped() && !run_.out_of_time();
         ++attempt, side *= kBoxGrowth) {
        std::vector<int> boxed;
        Options co = o_;
        co.time_limit = run_.time_left();
        Result rr;
        try {
            rr = oa_.cut_loop(boxed_by(c, side, boxed), co, oa_.without_epigraph(c));
        } catch (const Error &) {
            break;
        }
        if (same_optimum(prev, rr)) {
            bound = std::min(prev.objval * (p_.sense < 0 ? -1 : 1),
                             rr.objval * (p_.sense < 0 ? -1 : 1)) *
                    (p_.sense < 0 ? -1 : 1);
            return true;
        }
        if (rr.status != kOptimal || !rr.has_solution)
            break;
        prev = std::move(rr);
    }
    return false;
}

Result OuterApprox::Settler::run()
{
    if (Result out; by_direction(out))
        return out;
    // The model has a bound: solved within a box on its unbounded columns,
    // grown while the optimum lies on it.
    double big = 1.0;
    for (int j = 0; j < p_.ncols; ++j)
        for (double b : {p_.col_lo[size_t(j)], p_.col_hi[size_t(j)]})
            if (finite(b))
                big = std::max(big, std::fabs(b));
    for (int i = 0; i < p_.nrows; ++i)
        for (double b : {p_.row_lo[size_t(i)], p_.row_hi[size_t(i)]})
            if (finite(b))
                big = std::max(big, std::fabs(b));
    first_box_ = std::min(kFirstBox * big, kFirstBoxMax);
    Result r;
    bool settled = false;
    if (in_boxes(r, settled))
        return r;
    double relaxed_bound = 0;   // the optimum of the continuous relaxation, when shown
    const bool relaxed_shown = !settled && last_.has_solution && integral_ && !run_.stopped() &&
                               relaxation_bound(relaxed_bound);
    if (!settled && last_.has_solution && !run_.stopped() &&
        oa_.along_curve(p_, o_, inside_.empty() ? last_.x : inside_)) {
        // No ray, but a curve from a solution along which the objective
        // falls without end.
        return unbounded_model(integral_);
    }
    if (!settled && last_.has_solution) {
        // The optimum lay on every box tried, or a larger box did not
        // settle: the best point known is no proven optimum.
        // (A box stopped by a limit leaves the best point known with that status.)
        r = std::move(last_);
        r.status = halted_ == kTimeLimit || halted_ == kInterrupted ||
                           halted_ == kIterationLimit || halted_ == kNodeLimit
                       ? halted_
                       : kSuboptimal;
        if (relaxed_shown) {
            // The relaxation's optimum bounds the model.
            const double sense = p_.sense < 0 ? -1.0 : 1.0;
            const double b = sense * std::min(sense * relaxed_bound, sense * r.objval);
            const double gap = std::fabs(r.objval - b);
            r.objbound = b;
            r.mipgap = gap / std::max(1e-10, std::fabs(r.objval));
            if (gap <= o_.mip_gap_abs || gap <= o_.mip_gap * std::fabs(r.objval))
                r.status = kOptimal;
        }
    } else if (r.status == kUnbounded)
        r.status = kNumeric;   // a point without a bound inside a box: numbers, not the model
    else if (r.status == kInfOrUnbd)
        r.status = kInfeasible;   // cannot stay unbounded inside a box
    r.runtime = run_.elapsed();
    return r;
}

Result OuterApprox::settle_unbounded(const Problem &p, const Options &o, bool integral) const
{
    return Settler(*this, p, o, integral).run();
}

}   // namespace hvx::solve
