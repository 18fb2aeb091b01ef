// outer_approx_cuts.cpp: one convex row, its tangents and the cuts of the set (see outer_approx.hpp).
#include "solve/outer_approx_internal.hpp"

#include "solve/binary_products.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace hvx::solve::oa {

namespace {

// The tuned numbers of the cuts.

// A cone's tangents are tangent along whole rays: beside the one at a
// point, those at its direction moved by this share of its length along
// each axis, both ways, shape the cone near it in one round.
constexpr double kConeSpread = 0.25;
// Halvings of the segment from a row's interior point to a point outside:
// the boundary it crosses to double precision.
constexpr int kBisections = 60;

}   // namespace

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

// Drops zero coefficients (CBC's row cuts must not hold explicit zeros) and
// rows left empty; `from`, when given, follows the cuts.
void compact(std::vector<Row> &cuts, std::vector<int> *from)
{
    size_t kept = 0;
    for (size_t c = 0; c < cuts.size(); ++c) {
        Row &r = cuts[c];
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
        if (from)
            (*from)[kept] = (*from)[c];
        ++kept;
    }
    cuts.resize(kept);
    if (from)
        from->resize(kept);
}

// The cuts as rows of `p`.
void append_cuts(Problem &p, const std::vector<Row> &cuts)
{
    std::vector<RangeRow> rows;
    rows.reserve(cuts.size());
    for (const Row &c : cuts)
        if (!c.ind.empty())
            rows.push_back(as_range(c));
    append_rows(p, rows);
}

Options inner(const Options &o, const SolveContext &run)
{
    Options oo = inner(o);
    oo.time_limit = run.time_left();
    oo.budget = &run.budget();
    return oo;
}

Options inner(const Options &o)
{
    Options oo = o;
    oo.log = nullptr;
    oo.solver_log = false;
    oo.on_progress = nullptr;
    oo.on_incumbent = nullptr;   // a master's points relax the model
    if (o.on_progress)
        oo.on_progress = [report = o.on_progress](const Progress &pr) {
            Progress polled = pr;
            polled.kind = Progress::kPolling;
            polled.solution = nullptr;
            return report(polled);
        };
    return oo;
}

// The continuous relaxation of `p`: no integers, no SOS sets, no start.
void relax(Problem &p)
{
    p.kind.assign(size_t(p.ncols), 0);
    p.sos_type.clear();
    p.sos_start.clear();
    p.sos_index.clear();
    p.sos_weight.clear();
    p.start.clear();
}

}   // namespace hvx::solve::oa

namespace hvx::solve {

using namespace oa;

// ---------------------------------------------------------------- one row

double Affine::at(const double *x) const
{
    double v = c;
    for (const auto &[j, a] : lin)
        v += a * x[j];
    return v;
}

double ConvexRow::value(const double *x) const
{
    if (over_binaries)
        return binary_cone_value(*this, x);
    if (cone) {
        double s = 0;
        for (const Affine &t : terms) {
            const double v = t.at(x);
            s += v * v;
        }
        return std::sqrt(s) - head.at(x);
    }
    double g = -rhs;
    for (const auto &[j, v] : lin)
        g += v * x[j];
    double qx = 0;
    for (const QTerm &q : quad)
        qx += q.v * x[q.i] * x[q.j];
    if (on >= 0 && x[on] > 1e-9)
        qx /= x[on];
    return g + qx;
}

double ConvexRow::row_scale(const double *x) const
{
    if (!quadratic_row || !cone)
        return 1.0;
    double s = 0;
    for (const Affine &t : terms) {
        const double v = t.at(x);
        s += v * v;
    }
    return std::max(1.0, std::sqrt(s) + head.at(x));
}

double ConvexRow::excess(const double *x) const
{
    const double v = value(x) * units;
    return v > 0 ? v * row_scale(x) : v;
}

double ConvexRow::ratio(const double *x) const
{
    const double z = x[on], v = x[quad[0].i];
    return std::max(ratio_lo, std::min(ratio_hi, z > 1e-9 ? v / z : v));
}

Row ConvexRow::perspective_tangent(double r) const
{
    // c x^2 / z >= 2 c r x - c r^2 z for every r (their difference is
    // c (x - r z)^2 / z), and both sides are 0 where z = 0 holds x at 0.
    const double c = quad[0].v;
    Row out;
    out.sense = '<';
    for (const auto &[j, v] : lin) {
        out.ind.push_back(j);
        out.val.push_back(v);
    }
    out.ind.push_back(quad[0].i);
    out.val.push_back(2 * c * r);
    out.ind.push_back(on);
    out.val.push_back(-c * r * r);
    out.rhs = rhs;
    return out;
}

Row ConvexRow::support(const std::vector<double> &u) const
{
    std::map<int, double> coef;
    double rhs = head.c;
    for (size_t k = 0; k < terms.size(); ++k) {
        if (u[k] == 0.0)
            continue;
        for (const auto &[j, a] : terms[k].lin)
            coef[j] += u[k] * a;
        rhs -= u[k] * terms[k].c;
    }
    for (const auto &[j, a] : head.lin)
        coef[j] -= a;
    Row r;
    r.sense = '<';
    for (const auto &[j, v] : coef) {
        r.ind.push_back(j);
        r.val.push_back(v);
    }
    r.rhs = rhs;
    return r;
}

Row ConvexRow::tangent(const double *x) const
{
    if (over_binaries)
        return binary_cone_cut(*this, x);
    if (cone) {
        std::vector<double> u(terms.size());
        double n = 0;
        for (size_t k = 0; k < terms.size(); ++k) {
            u[k] = terms[k].at(x);
            n += u[k] * u[k];
        }
        n = std::sqrt(n);
        for (double &v : u)
            v = n > 1e-12 ? v / n : 0.0;
        return support(u);
    }
    if (on >= 0)
        return perspective_tangent(ratio(x));
    Row r;
    r.sense = '<';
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

std::vector<Row> OuterApprox::cuts_at(const double *x, double threshold, bool skip_objective,
                                      std::vector<int> *from) const
{
    std::vector<Row> cuts;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (from)   // the cuts since the last row's turn are that row's
            from->resize(cuts.size(), int(i) - 1);
        const ConvexRow &row = rows_[i];
        if (skip_objective && obj_row_[i])
            continue;
        const double g = row.excess(x);
        if (!(g > threshold))
            continue;
        // A quadratic row's cuts in its own units (ConvexRow::quadratic_row).
        struct Scaled {
            std::vector<Row> &cuts;
            size_t first;
            double f;
            ~Scaled()
            {
                for (size_t k = first; f != 1.0 && k < cuts.size(); ++k) {
                    for (double &v : cuts[k].val)
                        v *= f;
                    cuts[k].rhs *= f;
                }
            }
        } scaled{cuts, cuts.size(), row.row_scale(x)};
        cuts.push_back(row.tangent(x));
        if (row.on >= 0) {
            // A perspective's tangents are taken at ratios within x's bounds;
            // a point whose ratio lies beyond them is cut off by the bound
            // itself, held by `on` (x <= hi on, x >= lo on: both 0 where `on` is).
            const int v = row.quad[0].i;
            const double z = x[row.on];
            for (const double side : {1.0, -1.0}) {
                const double b = side > 0 ? row.ratio_hi : row.ratio_lo;
                if (finite(b) && side * (x[v] - b * z) > threshold)
                    cuts.push_back(Row{{v, row.on}, {side, -side * b}, '<', 0.0});
            }
        }
        if (row.over_binaries)
            continue;   // the envelope's own row is the tightest there
        if (row.cone) {
            // A cone's tangents are tangent along whole rays; a few around
            // this one shape the cone near it in one round.
            std::vector<double> u(row.terms.size());
            double n = 0;
            for (size_t k = 0; k < u.size(); ++k) {
                u[k] = row.terms[k].at(x);
                n += u[k] * u[k];
            }
            n = std::sqrt(n);
            if (n > 1e-9 && u.size() > 1)
                for (size_t k = 0; k < u.size(); ++k)
                    for (double sgn : {-1.0, 1.0}) {
                        std::vector<double> e = u;
                        e[k] += sgn * kConeSpread * n;
                        double m = 0;
                        for (double v : e)
                            m += v * v;
                        m = std::sqrt(m);
                        for (double &v : e)
                            v /= m;
                        cuts.push_back(row.support(e));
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
        for (int it = 0; it < kBisections; ++it) {
            const double mid = 0.5 * (lo + hi);
            at(mid, buf);
            (row.value(buf.data()) > 0 ? hi : lo) = mid;
        }
        at(hi, buf);
        cuts.push_back(row.tangent(buf.data()));
    }
    if (from)
        from->resize(cuts.size(), int(rows_.size()) - 1);
    return cuts;
}

}   // namespace hvx::solve
