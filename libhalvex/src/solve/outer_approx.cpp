// outer_approx.cpp: cuts for convex quadratic rows (see outer_approx.hpp).
#include "solve/outer_approx.hpp"

#include <algorithm>
#include <array>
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
// Bounds a row implies on its variables, where they are easy to see.
void tighten_bounds(const ConvexRow &row, Problem &p)
{
    if (row.cone) {
        // |s x + b| <= c t + h with t's upper bound finite bounds x.
        if (row.head.lin.size() != 1 || row.head.lin[0].second <= 0)
            return;
        const double ht = p.col_hi[size_t(row.head.lin[0].first)];
        if (!finite(ht))
            return;
        const double room = row.head.lin[0].second * ht + row.head.c;
        for (const Affine &term : row.terms) {
            if (term.lin.size() != 1 || term.lin[0].second == 0.0 || room < 0)
                continue;
            const double s = term.lin[0].second;
            double lo = (-room - term.c) / s, hi = (room - term.c) / s;
            if (lo > hi)
                std::swap(lo, hi);
            const size_t j = size_t(term.lin[0].first);
            p.col_lo[j] = std::max(p.col_lo[j], lo);
            p.col_hi[j] = std::min(p.col_hi[j], hi);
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

void eigen(std::vector<double> a, int n, std::vector<double> &val, std::vector<double> &vec);

// The column bounds that the linear rows imply, worked out on first use:
// a cone whose head the bounds alone leave on both sides of zero may be kept
// on one side by a row.
class ImpliedBounds {
public:
    ImpliedBounds(const ModelData &m, const Problem &p) : m_(m), p_(p) {}
    double lo(int j) { return get(j, lo_, p_.col_lo); }
    double hi(int j) { return get(j, hi_, p_.col_hi); }

private:
    const ModelData &m_;
    const Problem &p_;
    bool done_ = false;
    std::vector<double> lo_, hi_;
    double get(int j, const std::vector<double> &v, const std::vector<double> &own)
    {
        if (!done_) {
            propagated_bounds(m_, p_, lo_, hi_);
            done_ = true;
        }
        // Columns added since then have only their own bounds.
        return size_t(j) < v.size() ? v[size_t(j)] : own[size_t(j)];
    }
};

// Why a quadratic row that is not positive semi-definite is no cone either,
// or "" when it is one: then `row` holds the cone.  `row` is g(x) <= 0 in
// the general form on entry.  With Q = sum_k lambda_k v_k v_k' (one lambda
// negative) and the linear part absorbed by a shift c (2 Q c = -l), the row
// reads sum_{lambda_k > 0} lambda_k (v_k'(x - c))^2 + k <= mu (w'(x - c))^2:
// a second-order cone when k >= 0 and the bounds (or those the linear rows
// imply) keep w'(x - c) on one side of zero.  This takes shifted cones and
// rotated ones (x'x <= y z) alike.
std::string as_cone(ConvexRow &row, const Problem &p, ImpliedBounds &implied, double tol)
{
    const std::string mixed = "its quadratic terms are neither positive semi-definite nor a "
                              "second-order cone";
    std::vector<int> vars;
    for (const QTerm &t : row.quad) {
        vars.push_back(t.i);
        vars.push_back(t.j);
    }
    for (const auto &[j, v] : row.lin)
        vars.push_back(j);
    std::sort(vars.begin(), vars.end());
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
    const int n = static_cast<int>(vars.size());
    std::map<int, size_t> pos;
    for (int k = 0; k < n; ++k)
        pos[vars[size_t(k)]] = size_t(k);
    std::vector<double> a(size_t(n) * size_t(n), 0.0), l(size_t(n), 0.0);
    for (const auto &[ij, v] : merged(row.quad)) {
        const size_t i = pos[ij.first], j = pos[ij.second];
        if (i == j)
            a[i * size_t(n) + i] += v;
        else {
            a[i * size_t(n) + j] += v / 2;
            a[j * size_t(n) + i] += v / 2;
        }
    }
    for (const auto &[j, v] : row.lin)
        l[pos[j]] += v;
    std::vector<double> val, vec;
    eigen(a, n, val, vec);
    double scale = 0, lnorm = 0;
    for (double v : val)
        scale = std::max(scale, std::fabs(v));
    for (double v : l)
        lnorm = std::max(lnorm, std::fabs(v));
    auto comp = [&](int i, int k) { return vec[size_t(i) * size_t(n) + size_t(k)]; };
    int neg = -1;
    std::vector<double> c(size_t(n), 0.0);
    for (int k = 0; k < n; ++k) {
        const double lam = val[size_t(k)];
        double lk = 0;
        for (int i = 0; i < n; ++i)
            lk += comp(i, k) * l[size_t(i)];
        if (std::fabs(lam) <= 1e-9 * scale) {
            if (std::fabs(lk) > 1e-9 * (1.0 + lnorm))
                return mixed;   // a linear term along a flat direction: no cone
            continue;
        }
        if (lam < 0) {
            if (neg >= 0)
                return mixed;
            neg = k;
        }
        for (int i = 0; i < n; ++i)
            c[size_t(i)] += -lk / (2 * lam) * comp(i, k);
    }
    if (neg < 0)
        return mixed;
    double cac = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            cac += c[size_t(i)] * a[size_t(i) * size_t(n) + size_t(j)] * c[size_t(j)];
    const double constant = -cac - row.rhs;
    if (constant < -tol * std::max(1.0, std::fabs(row.rhs)))
        return "it is a hyperboloid of one sheet (a sum of squares at most a square plus a "
               "positive constant)";
    // sqrt(lambda) v'(x - c) as an affine term, tiny entries dropped.
    auto affine = [&](int k, double f) {
        Affine t;
        double top = 0;
        for (int i = 0; i < n; ++i)
            top = std::max(top, std::fabs(comp(i, k)));
        for (int i = 0; i < n; ++i) {
            const double v = comp(i, k);
            if (std::fabs(v) <= 1e-12 * top)
                continue;
            t.lin.push_back({vars[size_t(i)], f * v});
            t.c -= f * v * c[size_t(i)];
        }
        return t;
    };
    Affine head = affine(neg, std::sqrt(-val[size_t(neg)]));
    // +1 (-1) when the bounds keep the head at or above (below) zero.
    auto side_of = [&](auto &&col_lo, auto &&col_hi) {
        double lo = head.c, hi = head.c;
        for (const auto &[j, v] : head.lin) {
            const double bl = col_lo(j), bh = col_hi(j);
            lo += v > 0 ? v * bl : v * bh;
            hi += v > 0 ? v * bh : v * bl;
        }
        const double slack = tol * (1.0 + std::fabs(head.c));
        return lo >= -slack ? 1 : hi <= slack ? -1 : 0;
    };
    int side = side_of([&](int j) { return p.col_lo[size_t(j)]; },
                       [&](int j) { return p.col_hi[size_t(j)]; });
    if (side == 0)
        side = side_of([&](int j) { return implied.lo(j); }, [&](int j) { return implied.hi(j); });
    if (side == 0)
        return "it bounds a sum of squares by the square of an expression that neither the "
               "variable bounds nor the linear constraints keep on one side of zero";
    if (side < 0) {
        for (auto &[j, v] : head.lin)
            v = -v;
        head.c = -head.c;
    }
    std::vector<Affine> terms;
    for (int k = 0; k < n; ++k)
        if (val[size_t(k)] > 1e-9 * scale)
            terms.push_back(affine(k, std::sqrt(val[size_t(k)])));
    if (constant > 0)
        terms.push_back({{}, std::sqrt(constant)});
    row.cone = true;
    row.terms = std::move(terms);
    row.head = std::move(head);
    row.lin.clear();
    row.quad.clear();
    return "";
}

}   // namespace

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
        const double g = row.value(x);
        if (!(g > threshold))
            continue;
        cuts.push_back(row.tangent(x));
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
                        e[k] += sgn * 0.25 * n;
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
        for (int it = 0; it < 60; ++it) {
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

namespace {

// Drops zero coefficients (CBC's row cuts must not hold explicit zeros) and
// rows left empty; `from`, when given, follows the cuts.
void compact(std::vector<Row> &cuts, std::vector<int> *from = nullptr)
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

// Seconds since the loop started.
struct Clock {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    double operator()() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

bool unbounded(const Result &r) { return r.status == kUnbounded || r.status == kInfOrUnbd; }

// The options of an inner solve: no solver log, its progress reported as
// polling only (a callback can still stop the solve there), what is left of
// the time.
Options inner(const Options &o, double elapsed)
{
    Options oo = o;
    oo.log = nullptr;
    oo.solver_log = false;
    oo.on_progress = nullptr;
    if (o.on_progress)
        oo.on_progress = [report = o.on_progress](const Progress &pr) {
            Progress polled = pr;
            polled.kind = Progress::kPolling;
            polled.solution = nullptr;
            return report(polled);
        };
    oo.time_limit = std::max(0.0, o.time_limit - elapsed);
    return oo;
}

bool stopped(const Options &o) { return o.interrupt && o.interrupt->load(); }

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

// With a solution of value `best` known, the members of SOS sets without a
// finite bound get bounds that some optimal solution better than it keeps,
// from LPs over `base` and `pool` (integers and sets relaxed) with the
// objective held at `best`; each SOS1 set with a member z in [0, u] then
// ties every other member to it in `coupling`: lo_j (1 - z/u) <= x_j <=
// hi_j (1 - z/u).  CBC's relaxation of the sets alone lets every member
// take any value, and its masters bound nothing.  A member in one row only,
// without cost and cuts (an indicator's slack), is bounded by what that row
// needs of it at most: a solution that gives it more can give it that
// instead, its value only nearer 0.
void bound_sos_members(Problem &base, const std::vector<Row> &pool, double best,
                       const Options &o, std::vector<RangeRow> &coupling)
{
    Problem lp = base;
    append_cuts(lp, pool);
    relax(lp);
    std::map<int, double> objective;
    for (int j = 0; j < lp.ncols; ++j)
        objective[j] = lp.cost[size_t(j)];
    const double level = best - lp.offset;
    append_rows(lp, {base.sense < 0 ? sparse_row(objective, level, kInfinite)
                                    : sparse_row(objective, -kInfinite, level)});
    lp.offset = 0;
    std::vector<char> in_cuts(size_t(base.ncols), 0);
    for (const Row &c : pool)
        for (int j : c.ind)
            in_cuts[size_t(j)] = 1;
    // The least (sense 1) or greatest (-1) value of sum coef x over the LP.
    auto extreme = [&](const std::map<int, double> &coef, int sense, double &v) {
        std::fill(lp.cost.begin(), lp.cost.end(), 0.0);
        for (const auto &[j, a] : coef)
            lp.cost[size_t(j)] = a;
        lp.sense = sense;
        const Result r = solve_highs(lp, inner(o, 0.0));
        v = r.objval;
        return r.status == kOptimal && r.has_solution && finite(v);
    };
    // The row of each column (-2 for several).
    std::vector<int> row_of(size_t(base.ncols), -1);
    std::vector<double> coef_in(size_t(base.ncols), 0.0);
    for (int j = 0; j < base.ncols; ++j)
        for (int k = base.a_start[size_t(j)]; k < base.a_start[size_t(j) + 1]; ++k) {
            row_of[size_t(j)] = row_of[size_t(j)] == -1 ? base.a_index[size_t(k)] : -2;
            coef_in[size_t(j)] = base.a_value[size_t(k)];
        }
    std::vector<std::map<int, double>> rows(size_t(base.nrows));
    for (int j = 0; j < base.ncols; ++j)
        for (int k = base.a_start[size_t(j)]; k < base.a_start[size_t(j) + 1]; ++k)
            rows[size_t(base.a_index[size_t(k)])][j] = base.a_value[size_t(k)];
    const double slack = 1e-6;
    for (int j : base.sos_index) {
        double &lo = base.col_lo[size_t(j)], &hi = base.col_hi[size_t(j)];
        if (finite(lo) && finite(hi))
            continue;
        const int i = row_of[size_t(j)];
        double v = 0;
        if (i >= 0 && base.cost[size_t(j)] == 0.0 && !in_cuts[size_t(j)]) {
            // lo_i <= r + c x_j <= hi_i: the row's other terms r.
            std::map<int, double> r = rows[size_t(i)];
            r.erase(j);
            const double c = coef_in[size_t(j)], rlo = base.row_lo[size_t(i)],
                         rhi = base.row_hi[size_t(i)];
            // The most x_j is needed up: (rlo - min r) / c, or (max r - rhi) / |c|;
            // nothing above 0 without that side of the row.
            if (!finite(hi)) {
                const bool side = finite(c > 0 ? rlo : rhi);
                if (!side || extreme(r, c > 0 ? 1 : -1, v)) {
                    const double need = !side ? 0.0 : c > 0 ? (rlo - v) / c : (v - rhi) / -c;
                    hi = std::max({need, lo, 0.0}) + slack * (1 + std::fabs(need));
                }
            }
            // The most it is needed down: (rhi - max r) / c, or (min r - rlo) / |c|.
            if (!finite(lo)) {
                const bool side = finite(c > 0 ? rhi : rlo);
                if (!side || extreme(r, c > 0 ? -1 : 1, v)) {
                    const double need = !side ? 0.0 : c > 0 ? (rhi - v) / c : (v - rlo) / -c;
                    lo = std::min({need, hi, 0.0}) - slack * (1 + std::fabs(need));
                }
            }
            continue;
        }
        if (!finite(hi) && extreme({{j, 1.0}}, -1, v))
            hi = v + slack * (1 + std::fabs(v));
        if (!finite(lo) && extreme({{j, 1.0}}, 1, v))
            lo = v - slack * (1 + std::fabs(v));
    }
    coupling.clear();
    for (size_t k = 0; k + 1 < base.sos_start.size(); ++k) {
        if (base.sos_type[k] != 1)
            continue;
        const int b = base.sos_start[k], e = base.sos_start[k + 1];
        // z: a binary member if there is one, else any in some [0, u].
        int z = -1;
        for (int pass = 0; pass < 2 && z < 0; ++pass)
            for (int t = b; t < e && z < 0; ++t) {
                const size_t j = size_t(base.sos_index[size_t(t)]);
                const bool integer = !base.kind.empty() && base.kind[j] == int(VarKind::kInteger);
                if ((pass == 1 || integer) && base.col_lo[j] == 0.0 && finite(base.col_hi[j]) &&
                    base.col_hi[j] > 0)
                    z = int(j);
            }
        if (z < 0)
            continue;
        const double u = base.col_hi[size_t(z)];
        for (int t = b; t < e; ++t) {
            const int j = base.sos_index[size_t(t)];
            const double lo = base.col_lo[size_t(j)], hi = base.col_hi[size_t(j)];
            if (j == z || !finite(lo) || !finite(hi))
                continue;
            if (hi > 0)
                coupling.push_back({{j, z}, {1.0, hi / u}, -kInfinite, hi});
            if (lo < 0)
                coupling.push_back({{j, z}, {1.0, lo / u}, lo, kInfinite});
        }
    }
    // A set of a binary z and one other member is those rows: x_j = 0 where
    // z is 1.  It leaves the master, which needs CBC no longer once no set
    // is left.
    std::vector<int> type, start{0}, index;
    std::vector<double> weight;
    for (size_t k = 0; k + 1 < base.sos_start.size(); ++k) {
        const int b = base.sos_start[k], e = base.sos_start[k + 1];
        bool implied = false;
        if (base.sos_type[k] == 1 && e - b == 2)
            for (int t = b; t < e && !implied; ++t) {
                const size_t z = size_t(base.sos_index[size_t(t)]),
                             j = size_t(base.sos_index[size_t(b + e - 1 - t)]);
                implied = !base.kind.empty() && base.kind[z] == int(VarKind::kInteger) &&
                          base.col_lo[z] == 0.0 && base.col_hi[z] == 1.0 &&
                          finite(base.col_lo[j]) && finite(base.col_hi[j]);
            }
        if (implied)
            continue;
        type.push_back(base.sos_type[k]);
        for (int t = b; t < e; ++t) {
            index.push_back(base.sos_index[size_t(t)]);
            weight.push_back(base.sos_weight[size_t(t)]);
        }
        start.push_back(int(index.size()));
    }
    base.sos_type = std::move(type);
    base.sos_start = std::move(start);
    base.sos_index = std::move(index);
    base.sos_weight = std::move(weight);
    if (base.sos_type.empty())
        base.sos_start.clear();
}

}   // namespace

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

Result OuterApprox::cut_loop(Problem p, const Options &o, bool skip_objective, double tol,
                             std::vector<int> *src) const
{
    const Clock elapsed;
    Result r;
    double iters = 0;
    size_t ncuts = 0;
    // Progress in the model's terms when somebody reads it: each round's
    // value bounds the optimum, as the tangents only relax the rows.
    char line[200];
    double last_line = -1e9;
    int last_round = -1;
    double last_viol = 0;
    auto progress = [&](int round, double viol, bool force) {
        const double now = elapsed();
        if (!o.log || round == last_round ||
            (!force && round > 10 && now - last_line < std::max(1.0, o.display_interval)))
            return;
        last_line = now;
        last_round = round;
        char bd[32] = "-", vi[32] = "-";
        if (r.has_solution) {
            std::snprintf(bd, sizeof bd, "%.8e", r.objval);
            std::snprintf(vi, sizeof vi, "%.3e", viol);
        }
        std::snprintf(line, sizeof line, "%7d   %-16s %-12s %8zu %7.2fs", round, bd, vi, ncuts,
                      now);
        o.log(line);
    };
    if (o.log) {
        o.log("Continuous model with " + described() +
              ": each round solves the linear part over tangents of the quadratic terms, then "
              "adds tangents where its point breaks a row");
        o.log("  Round   Bound            Violation        Cuts     Time");
    }
    int round = 0;
    std::vector<double> good;   // the latest point of a round that solved
    // With `src`: whether the loop has gone on without the bounds the rows
    // implied, from the optimum `rested` reached on them.
    bool released = false, converged = false;
    Result rested;
    for (; round < kMaxRounds; ++round) {
        Options oo = o;
        oo.log = nullptr;
        oo.time_limit = std::max(0.0, o.time_limit - elapsed());
        r = solve_highs(p, oo);
        iters += r.itercount;
        if (r.status == kOptimal && !r.has_solution)
            r.status = kNumeric;   // an optimum always comes with its point
        if ((r.status == kNumeric || r.status == kIterationLimit) && !p.q_val.empty() &&
            !stopped(o) && elapsed() < o.time_limit) {
            // HiGHS's QP solver was seen to call convex QPs non-convex under
            // every regularisation: the objective moves into a convex row
            // on a column of its own, and LPs go on from here.
            r = by_epigraph(p, o, elapsed(), skip_objective, good, src);
            iters += r.itercount;
            break;
        }
        if (r.status != kOptimal || !r.has_solution)
            break;
        good = r.x;
        std::vector<int> from;
        std::vector<Row> cuts =
            cuts_at(r.x.data(), tol > 0 ? tol : tol_, skip_objective, src ? &from : nullptr);
        compact(cuts, src ? &from : nullptr);
        last_viol = 0;
        for (const Row &c : cuts)
            last_viol = std::max(last_viol, c.violation(r.x.data()));
        progress(round + 1, last_viol, false);
        if (cuts.empty()) {
            if (src && !released && release_implied(p, r)) {
                released = true;
                rested = r;
                continue;
            }
            converged = true;
            if (src)
                quadratic_duals(p, *src, r);
            break;
        }
        if (stopped(o) || elapsed() >= o.time_limit) {
            r.status = stopped(o) ? kInterrupted : kTimeLimit;
            break;
        }
        ncuts += cuts.size();
        append_cuts(p, cuts);
        if (src)
            src->insert(src->end(), from.begin(), from.end());
    }
    if (released && !converged)
        r = std::move(rested);   // the optimum on the tightened bounds stands, without duals
    progress(round + 1, last_viol, true);
    r.runtime = elapsed();
    r.itercount = iters;
    if (round == kMaxRounds)
        fail(HVX_ERROR_NOT_SUPPORTED, "the outer approximation of the quadratic rows did not "
                                      "converge in " +
                                          std::to_string(kMaxRounds) + " rounds");
    return r;
}

Result OuterApprox::by_epigraph(const Problem &p, const Options &o, double spent,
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
    for (int j = 0; j < p.ncols; ++j)
        x0[size_t(j)] = size_t(j) < near.size()
                            ? near[size_t(j)]
                            : std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
    std::vector<RangeRow> first{as_range(row.tangent(x0.data()))};
    for (size_t k = 0; k < p.q_val.size(); ++k)
        for (int j : {p.q_row[k], p.q_col[k]})
            for (double step : {-1.0, 1.0}) {
                std::vector<double> at = x0;
                at[size_t(j)] += step * (1.0 + std::fabs(at[size_t(j)]));
                first.push_back(as_range(row.tangent(at.data())));
            }
    append_rows(e, first);
    if (src)   // the objective's tangents are no constraint's
        src->resize(size_t(e.nrows), -1);
    Options oo = o;
    oo.time_limit = std::max(0.0, o.time_limit - spent);
    Result r = with.cut_loop(e, oo, skip_objective, 0, src);
    if (r.has_solution) {
        r.x.resize(size_t(p.ncols));
        double v = p.offset;
        for (int j = 0; j < p.ncols; ++j)
            v += p.cost[size_t(j)] * r.x[size_t(j)];
        for (size_t k = 0; k < p.q_val.size(); ++k)
            v += p.q_val[k] * r.x[size_t(p.q_row[k])] * r.x[size_t(p.q_col[k])];
        r.objval = v;
    }
    return r;
}

bool OuterApprox::release_implied(Problem &p, const Result &r) const
{
    if (!r.has_duals || r.rc.size() < own_lo_.size() || r.x.size() < own_lo_.size())
        return false;
    bool rests = false;
    for (size_t j = 0; j < own_lo_.size() && !rests; ++j) {
        if (std::fabs(r.rc[j]) <= 1e-9)
            continue;
        const double x = r.x[j], lo = p.col_lo[j], hi = p.col_hi[j];
        const double near = 1e-9 * (1 + std::fabs(x));
        rests = (lo > own_lo_[j] && x - lo <= near) || (hi < own_hi_[j] && hi - x <= near);
    }
    if (!rests)
        return false;
    for (size_t j = 0; j < own_lo_.size(); ++j) {
        p.col_lo[j] = std::min(p.col_lo[j], own_lo_[j]);
        p.col_hi[j] = std::max(p.col_hi[j], own_hi_[j]);
    }
    return true;
}

void OuterApprox::quadratic_duals(const Problem &p, const std::vector<int> &src, Result &r) const
{
    const size_t nq = qc_lin_.size();
    if (nq == 0 || r.status != kOptimal || !r.has_duals || !r.has_solution ||
        r.pi.size() != size_t(p.nrows) || src.size() != size_t(p.nrows))
        return;
    std::vector<double> qcpi(nq, 0.0);
    // Per constraint, sum of dual times tangent over its tangents.
    std::vector<std::map<int, double>> sum(nq);
    auto qc_of = [&](int row) {
        const int k = src[size_t(row)];
        return k >= 0 && size_t(k) < row_qc_.size() ? row_qc_[size_t(k)] : -1;
    };
    for (int i = 0; i < p.nrows; ++i)
        if (src[size_t(i)] <= -2)
            qcpi[size_t(-2 - src[size_t(i)])] = r.pi[size_t(i)];
    for (int j = 0; j < p.ncols; ++j)
        for (int t = p.a_start[size_t(j)]; t < p.a_start[size_t(j) + 1]; ++t) {
            const int i = p.a_index[size_t(t)];
            const double y = r.pi[size_t(i)];
            const int qc = y != 0.0 ? qc_of(i) : -1;
            if (qc >= 0)
                sum[size_t(qc)][j] += y * p.a_value[size_t(t)];
        }
    const double *x = r.x.data();
    for (size_t q = 0; q < nq; ++q) {
        if (sum[q].empty())
            continue;
        std::map<int, double> grad;
        for (const auto &[j, v] : qc_lin_[q])
            grad[j] += v;
        for (const QTerm &t : qc_quad_[q]) {
            grad[t.i] += t.v * x[t.j];
            grad[t.j] += t.v * x[t.i];
        }
        double gg = 0, dot = 0, ss = 0;
        for (const auto &[j, g] : grad) {
            gg += g * g;
            const auto it = sum[q].find(j);
            if (it != sum[q].end())
                dot += g * it->second;
        }
        for (const auto &[j, v] : sum[q])
            ss += v * v;
        if (ss <= 1e-24)
            continue;   // no tangent binds: 0
        if (gg <= 1e-18 * ss)
            return;   // binds where its gradient vanishes: no multiplier to tell
        qcpi[q] = dot / gg;
    }
    r.qcpi = std::move(qcpi);
}

// An optimum with a column that has no bound on a side lying far out on
// that side: HiGHS was seen to end LPs and QPs that improve without end
// there as optimal.  Such an answer is settled like an unbounded one (a
// direction of recession, else boxes grown until they no longer bind).
namespace {
bool far_out(const Problem &p, const Result &r)
{
    constexpr double kFar = 1e6;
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
}   // namespace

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

Result OuterApprox::solve_mip_by_cuts(Problem p, const Options &o) const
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
        (free_int && r.status == kOptimal && recession(p, o, nullptr, nullptr) < -1e-7 * scale))
        r = settle_unbounded(p, o, true);
    return r;
}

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
        res = cones.cut_loop(r, inner(o, 0.0), false);
    else {
        // Directions that keep the SOS sets themselves: a MIP over the cones.
        r.sos_type = p.sos_type;
        r.sos_start = p.sos_start;
        r.sos_index = p.sos_index;
        r.sos_weight = p.sos_weight;
        cones.original_ = r;
        cones.derived_.assign(size_t(r.ncols), 0);
        cones.obj_row_.assign(cones.rows_.size(), 0);
        res = cones.mip_loop(r, inner(o, 0.0));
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

bool OuterApprox::along_curve(const Problem &p, const Options &o,
                              const std::vector<double> &at) const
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
    auto fixed = [&](int j) {
        return (size_t(j) < p.kind.size() && p.kind[size_t(j)] != 0) ||
               p.col_lo[size_t(j)] == p.col_hi[size_t(j)];
    };
    bool moves = false;   // some column can move without end
    for (int j = 0; j < n && !moves; ++j)
        moves = !fixed(j) && (!finite(p.col_lo[size_t(j)]) || !finite(p.col_hi[size_t(j)]));
    if (!moves)
        return false;
    // Columns 0..n-1 are d, n..2n-1 are e; d within the unit box, e within
    // a wider one, both where the column bounds let them go; every linear
    // row keeps A d and A e on its sides' recession cones.
    constexpr double kWide = 1e4;
    Problem r;
    r.ncols = 2 * n;
    r.nrows = 2 * p.nrows;
    r.sense = p.sense;
    r.cost.assign(size_t(2 * n), 0.0);
    r.a_start.push_back(0);
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < n; ++j) {
            const bool held = fixed(j);
            const double w = half == 0 ? 1.0 : kWide;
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
    // Terms that must cancel (d'Qd where Q d = 0) are told apart from the
    // feasibility tolerance only when the cuts go much further.
    curve.tol_ = 1e-11;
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
    // The tangents close in on a face where d'Qd = 0 only slowly: the
    // search gets a second at most, and a curve it does not reach in that
    // time leaves the answer as it was.
    Options co = inner(o, 0.0);
    co.time_limit = std::min(co.time_limit, 1.0);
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
    if (s * res.objval >= -1e-7 * scale)
        return false;
    // e a little longer: the terms in t^2 that the loop left at its
    // tolerance turn negative wherever l_i'e < 0.
    std::vector<double> d(res.x.begin(), res.x.begin() + n), e(res.x.begin() + n, res.x.end());
    for (double &v : e)
        v *= 1.001;
    for (int j = 0; j < n; ++j) {
        if (fixed(j))
            d[size_t(j)] = e[size_t(j)] = 0.0;
        if (std::fabs(d[size_t(j)]) < 1e-12)
            d[size_t(j)] = 0.0;
        if (std::fabs(e[size_t(j)]) < 1e-12)
            e[size_t(j)] = 0.0;
    }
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
            return lead <= tol_ * (1.0 + std::fabs(bound));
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
        Term u;
        u.add(0, -row->rhs);
        for (const auto &[j, v] : row->lin)
            linear(u, j, v);
        for (const QTerm &q : row->quad)
            product(u, q.i, q.j, q.v);
        if (!holds(u, row->rhs))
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

Result OuterApprox::settle_unbounded(const Problem &p, const Options &o, bool integral) const
{
    const Clock elapsed;
    auto run = [&](const Problem &q, const Options &qo) {
        return integral ? mip_loop(q, qo) : cut_loop(q, qo, without_epigraph(q));
    };
    double scale = 1.0;
    for (double c : p.cost)
        scale = std::max(scale, std::fabs(c));
    // The model without its objective (the quadratic one too).
    auto feasibility = [&] {
        Problem f = p;
        f.drop_objective();
        return f;
    };
    Options fo = o;
    fo.log = nullptr;
    // Members of SOS sets that no direction may move (see below).
    std::vector<char> still(size_t(p.ncols), 0);
    std::vector<double> dir;
    while (recession(p, o, &dir, &still) < -1e-7 * scale) {
        // Unbounded when a solution can follow the direction: the model
        // without its objective tells, with the members of each SOS set
        // that the direction leaves at 0 held at 0 unless it moves them.
        Problem f = feasibility();
        int member = -1;
        const std::string held = follow(f, dir, member);
        fo.time_limit = std::max(0.0, o.time_limit - elapsed());
        Result r = run(f, fo);
        // (A part of the model that keeps its own objective, the continuous
        // rest at an assignment, may say unbounded: the assignment is feasible.)
        auto feasible = [&] {
            return (r.status == kOptimal && r.has_solution) || r.status == kUnbounded;
        };
        const bool none = !feasible() && (r.status == kInfeasible || r.status == kInfOrUnbd);
        if (!held.empty() && none && member >= 0 && elapsed() < o.time_limit && !stopped(o)) {
            // No solution within the one set the direction moves, along its
            // one member: no direction moves that member.
            still[size_t(member)] = 1;
            continue;
        }
        if (!held.empty() && none) {
            // Other directions, within other members of the sets, may still
            // improve from other solutions; a model feasible at all is
            // left unsettled.
            fo.time_limit = std::max(0.0, o.time_limit - elapsed());
            r = run(feasibility(), fo);
            if (feasible())
                fail(HVX_ERROR_NOT_SUPPORTED,
                     held + " holds variables without finite bounds, and whether the model is "
                            "unbounded cannot be told: its relaxation improves without end "
                            "along a direction that the SOS sets allow, but no solution within "
                            "the sets follows it");
        }
        if (feasible()) {
            Result out;
            out.status = kUnbounded;
            out.is_mip = integral;
            out.runtime = elapsed();
            return out;
        }
        if (r.status == kInfeasible || unbounded(r))
            r.status = kInfeasible;
        r.has_solution = false;
        r.runtime = elapsed();
        return r;
    }
    // The model has a bound: solved within a box on its unbounded columns,
    // grown while the optimum lies on it.
    double big = 1.0;
    for (int j = 0; j < p.ncols; ++j)
        for (double b : {p.col_lo[size_t(j)], p.col_hi[size_t(j)]})
            if (finite(b))
                big = std::max(big, std::fabs(b));
    for (int i = 0; i < p.nrows; ++i)
        for (double b : {p.row_lo[size_t(i)], p.row_hi[size_t(i)]})
            if (finite(b))
                big = std::max(big, std::fabs(b));
    const double first_box = std::min(1e4 * big, 1e8);
    double box = first_box;
    auto boxed_by = [&](Problem q, double side, std::vector<int> &boxed) {
        for (int j = 0; j < q.ncols; ++j) {
            if (size_t(j) < derived_.size() && derived_[size_t(j)])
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
    };
    // A convex model whose optimum in a box 100 times larger is no better
    // is solved: a better point outside the smaller box would give better
    // points (on the segment to it) just outside it, inside the larger.
    auto same = [](const Result &a, const Result &b) {
        return a.status == kOptimal && b.status == kOptimal && a.has_solution && b.has_solution &&
               std::fabs(a.objval - b.objval) <= 1e-9 * (1.0 + std::fabs(a.objval));
    };
    Result r, last;   // `last`: the solution of the latest box it reached
    std::vector<double> inside;   // the solution of the smallest box
    bool settled = false;
    for (int attempt = 0; attempt < 3; ++attempt, box *= 100) {
        std::vector<int> boxed;
        Problem q = boxed_by(p, box, boxed);
        Options qo = o;
        qo.time_limit = std::max(0.0, o.time_limit - elapsed());
        r = run(q, qo);
        if (integral && r.status == kUnbounded && !r.has_solution && !r.x.empty() &&
            !stopped(o) && elapsed() < o.time_limit) {
            // The continuous rest at the master's assignment, over the
            // model's own rows (not the box), may have been shown unbounded:
            // asked again, its verdict is the model's.
            Options ro = o;
            ro.time_limit = std::max(0.0, o.time_limit - elapsed());
            Result rest;
            try {
                rest = fixed_step(ro, r.x);
            } catch (const Error &) {
            }
            if (rest.status == kUnbounded) {
                Result out;
                out.status = kUnbounded;
                out.is_mip = true;
                out.runtime = elapsed();
                return out;
            }
        }
        if (!r.has_solution)
            break;
        if (inside.empty())
            inside = r.x;
        bool on_box = false;
        for (int j : boxed)
            on_box = on_box || std::fabs(r.x[size_t(j)]) >= box * (1 - 1e-6);
        if (!on_box || r.status != kOptimal || (!integral && same(last, r))) {
            settled = true;
            break;
        }
        last = r;
    }
    double relaxed_bound = 0;   // the optimum of the continuous relaxation, when shown
    bool relaxed_shown = false;
    if (!settled && last.has_solution && integral && !stopped(o)) {
        // The continuous relaxation (semi-continuous columns with their 0)
        // is convex: the same test bounds the model.
        Problem c = p;
        for (int j = 0; j < c.ncols && size_t(j) < c.kind.size(); ++j)
            if (c.kind[size_t(j)] == int(VarKind::kSemiContinuous) ||
                c.kind[size_t(j)] == int(VarKind::kSemiInteger)) {
                c.col_lo[size_t(j)] = std::min(c.col_lo[size_t(j)], 0.0);
                c.col_hi[size_t(j)] = std::max(c.col_hi[size_t(j)], 0.0);
            }
        relax(c);
        Result prev;
        double side = first_box;
        for (int attempt = 0; attempt < 3 && !stopped(o) && elapsed() < o.time_limit;
             ++attempt, side *= 100) {
            std::vector<int> boxed;
            Options co = o;
            co.time_limit = std::max(0.0, o.time_limit - elapsed());
            Result rr;
            try {
                rr = cut_loop(boxed_by(c, side, boxed), co, without_epigraph(c));
            } catch (const Error &) {
                break;
            }
            if (same(prev, rr)) {
                relaxed_bound = std::min(prev.objval * (p.sense < 0 ? -1 : 1),
                                         rr.objval * (p.sense < 0 ? -1 : 1)) *
                                (p.sense < 0 ? -1 : 1);
                relaxed_shown = true;
                break;
            }
            if (rr.status != kOptimal || !rr.has_solution)
                break;
            prev = std::move(rr);
        }
    }
    if (!settled && last.has_solution && !stopped(o) &&
        along_curve(p, o, inside.empty() ? last.x : inside)) {
        // No ray, but a curve from a solution along which the objective
        // falls without end.
        Result out;
        out.status = kUnbounded;
        out.is_mip = integral;
        out.runtime = elapsed();
        return out;
    }
    if (!settled && last.has_solution) {
        // The optimum lay on every box tried, or a larger box did not
        // settle: the best point known is no proven optimum.
        r = std::move(last);
        r.status = kSuboptimal;
        if (relaxed_shown) {
            // The relaxation's optimum bounds the model.
            const double sense = p.sense < 0 ? -1.0 : 1.0;
            const double b = sense * std::min(sense * relaxed_bound, sense * r.objval);
            const double gap = std::fabs(r.objval - b);
            r.objbound = b;
            r.mipgap = gap / std::max(1e-10, std::fabs(r.objval));
            if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(r.objval))
                r.status = kOptimal;
        }
    } else if (r.status == kUnbounded)
        r.status = kNumeric;   // a point without a bound inside a box: numbers, not the model
    else if (r.status == kInfOrUnbd)
        r.status = kInfeasible;   // cannot stay unbounded inside a box
    r.runtime = elapsed();
    return r;
}

Result OuterApprox::fixed_step(const Options &o, const std::vector<double> &x) const
{
    Problem p = original_;
    const double int_tol = std::max(o.int_feas_tol, 1e-9);
    for (int j = 0; j < p.ncols && !p.kind.empty(); ++j) {
        const double v = x[size_t(j)];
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
        if (std::fabs(x[size_t(idx)]) <= int_tol)
            p.col_lo[size_t(idx)] = p.col_hi[size_t(idx)] = 0.0;
    relax(p);
    // Quadratic objective terms over fixed columns become linear terms and
    // a constant: HiGHS's QP solver was seen to fail on Hessians over fixed
    // columns, and the rest is often an LP then.
    {
        auto fixed = [&](int j) { return p.col_lo[size_t(j)] == p.col_hi[size_t(j)]; };
        size_t kept = 0;
        for (size_t k = 0; k < p.q_val.size(); ++k) {
            const int i = p.q_row[k], j = p.q_col[k];
            const double v = p.q_val[k];
            if (fixed(i) && fixed(j))
                p.offset += v * p.col_lo[size_t(i)] * p.col_lo[size_t(j)];
            else if (fixed(i))
                p.cost[size_t(j)] += v * p.col_lo[size_t(i)];
            else if (fixed(j))
                p.cost[size_t(i)] += v * p.col_lo[size_t(j)];
            else {
                p.q_row[kept] = i;
                p.q_col[kept] = j;
                p.q_val[kept++] = v;
            }
        }
        p.q_row.resize(kept);
        p.q_col.resize(kept);
        p.q_val.resize(kept);
    }
    Options oo = inner(o, 0.0);
    oo.time_limit = o.time_limit;
    // A quadratic row split into terms adds up their errors: each term is
    // held to a quarter of the tolerance, so that the row holds to it.
    // (The objective's terms are not rows of the rest: a convex MIQP's rest
    // is solved as before.)
    const bool split_rows = std::any_of(splits_.begin(), splits_.end(), [&](const Split &sp) {
        return size_t(sp.row) < obj_row_.size() && !obj_row_[size_t(sp.row)];
    });
    if (split_rows)
        oo.feasibility_tol = std::min(oo.feasibility_tol, 1e-8);
    Result r = cut_loop(p, oo, true, split_rows ? tol_ / 4 : tol_);
    if (unbounded(r))
        r = settle_unbounded(p, oo, false);   // a continuous rest without a bound
    if (r.has_solution) {
        r.x.resize(derived_.size(), 0.0);
        complete(r.x);
    }
    return r;
}

Result OuterApprox::solution_at(const std::vector<double> &at) const
{
    Result out;
    const Problem &p = original_;
    if (!p.sos_type.empty() || at.size() < derived_.size())
        return out;
    std::vector<double> x(at.begin(), at.begin() + std::ptrdiff_t(derived_.size()));
    for (int j = 0; j < p.ncols && !p.kind.empty(); ++j)
        if (p.kind[size_t(j)] == int(VarKind::kInteger))
            x[size_t(j)] = std::round(x[size_t(j)]);
        else if (p.kind[size_t(j)] != 0)
            return out;   // semi-continuous columns: left to the continuous rest
    complete(x);
    auto off = [&](double v, double lo, double hi) {
        return v < lo - tol_ * (1.0 + std::fabs(lo)) || v > hi + tol_ * (1.0 + std::fabs(hi));
    };
    for (int j = 0; j < p.ncols; ++j)
        if (off(x[size_t(j)], p.col_lo[size_t(j)], p.col_hi[size_t(j)]))
            return out;
    std::vector<double> act(size_t(p.nrows), 0.0);
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            act[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * x[size_t(j)];
    for (int i = 0; i < p.nrows; ++i)
        if (off(act[size_t(i)], p.row_lo[size_t(i)], p.row_hi[size_t(i)]))
            return out;
    for (const ConvexRow &row : rows_)
        if (row.value(x.data()) > tol_)
            return out;
    out.x = std::move(x);
    out.objval = objective(p, out.x);
    out.status = kOptimal;
    out.has_solution = true;
    return out;
}

Result OuterApprox::mip_loop(Problem p, const Options &o) const
{
    const Clock elapsed;
    // HiGHS's MIP was seen to return a wrong optimum on masters whose
    // integer columns have no bounds (right once they have any): they get a
    // box here, and a solution that reaches it hands the model to
    // settle_unbounded(), which boxes it on its own terms.
    constexpr double kIntBox = 1e6;
    std::vector<int> int_boxed;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] != 0 &&
            (!finite(p.col_lo[size_t(j)]) || !finite(p.col_hi[size_t(j)]))) {
            if (!finite(p.col_lo[size_t(j)]))
                p.col_lo[size_t(j)] = -kIntBox;
            if (!finite(p.col_hi[size_t(j)]))
                p.col_hi[size_t(j)] = kIntBox;
            int_boxed.push_back(j);
        }
    Problem base = p;
    const Problem sos_base = p;   // base before bound_sos_members()
    std::vector<RangeRow> coupling;
    const int sense = p.sense < 0 ? -1 : 1;
    // Masters with SOS sets go to CBC, on the search it runs with a node
    // handler (one that adds nothing): without one, its preprocessing and
    // root row reductions were seen to corrupt memory on such masters.
    const NodeHandler no_handler = [](NodeView &) {};
    std::vector<Row> pool;   // tangents and cuts, with the rounds each stayed slack
    std::vector<int> idle;
    auto add = [&](std::vector<Row> cuts) {
        compact(cuts);
        for (Row &c : cuts) {
            pool.push_back(std::move(c));
            idle.push_back(0);
        }
    };
    // Cuts from the continuous relaxation first: cheap rounds of LPs give the
    // masters below most of the shape of the rows.
    {
        Problem relaxed = p;
        relaxed.kind.assign(size_t(p.ncols), 0);
        double last = 0;
        int stalled = 0;
        for (int round = 0; round < 200 && elapsed() < o.time_limit && !stopped(o); ++round) {
            Result r = solve_highs(relaxed, inner(o, elapsed()));
            if (unbounded(r))
                return r;
            if (r.status != kOptimal || !r.has_solution)
                break;
            // A relaxation whose value no longer moves only turns on a flat
            // face; its cuts would crowd the masters without changing them.
            if (round > 0 && std::fabs(r.objval - last) <= 1e-9 * (1.0 + std::fabs(last))) {
                if (++stalled >= 3)
                    break;
            } else
                stalled = 0;
            last = r.objval;
            std::vector<Row> cuts = cuts_at(r.x.data(), loose_);
            compact(cuts);
            if (cuts.empty())
                break;
            append_cuts(relaxed, cuts);
            add(std::move(cuts));
        }
    }
    // Tangents around the continuous optimum, near which the integer
    // solutions lie, for the split terms whose range is too wide for the
    // tangents made at the start.
    std::vector<double> relaxed_x;   // that optimum, when it was found
    double relaxed_value = 0;
    if (!splits_.empty() && elapsed() < o.time_limit && !stopped(o)) {
        Problem relaxed = original_;
        relax(relaxed);
        for (int j = 0; j < relaxed.ncols; ++j) {
            relaxed.col_lo[size_t(j)] = p.col_lo[size_t(j)];
            relaxed.col_hi[size_t(j)] = p.col_hi[size_t(j)];
        }
        const Result r = cut_loop(relaxed, inner(o, elapsed()), true);
        if (r.status == kOptimal && r.has_solution) {
            relaxed_x = r.x;
            relaxed_value = r.objval;
            std::vector<double> x = r.x;
            x.resize(derived_.size(), 0.0);
            complete(x);
            std::vector<Row> cuts;
            for (const Split &sp : splits_) {
                const int var = sp.y >= 0 ? sp.y : sp.v[0].first;
                // A quarter of what one integer step can move the term by.
                double h = 0.25;
                if (sp.y >= 0) {
                    h = 0;
                    for (const auto &[j, c] : sp.v)
                        h += 0.25 * std::fabs(c);
                }
                const double lo = p.col_lo[size_t(var)], hi = p.col_hi[size_t(var)];
                if (finite(lo) && finite(hi) && hi - lo <= 100 * h)
                    continue;
                const ConvexRow &row = rows_[size_t(sp.row)];
                for (double step :
                     {-8.0, -6.0, -4.0, -3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0}) {
                    if (row.on >= 0) {
                        cuts.push_back(row.perspective_tangent(std::max(
                            row.ratio_lo, std::min(row.ratio_hi, row.ratio(x.data()) + step * h))));
                        continue;
                    }
                    std::vector<double> at = x;
                    at[size_t(var)] += step * h;
                    cuts.push_back(row.tangent(at.data()));
                }
            }
            add(std::move(cuts));
        }
    }
    auto log = [&](const std::string &line) {
        if (o.log)
            o.log(line);
    };
    char line[200];
    {
        log("Mixed-integer model with " + described() +
            ": each round solves the integer part over tangents of the quadratic terms, then "
            "the continuous rest at its integers");
    }
    log("  Round   Incumbent        Bound            Gap      Cuts     Time");
    Result best, master;
    bool have = false;
    double bound = sense > 0 ? -kInfinite : kInfinite;
    double iters = 0, nodes = 0, last_line = 0;
    int status = kOptimal;
    auto gap_of = [&] {
        if (!have || !finite(bound))
            return kInfinite;
        return std::fabs(best.objval - bound) / std::max(1e-10, std::fabs(best.objval));
    };
    int last_round = -1;
    const double every = std::max(1.0, o.display_interval);
    auto write_line = [&](int round, double shown_bound) {
        const double now = elapsed();
        last_line = now;
        char inc[32] = "-", bd[32] = "-", gp[32] = "-";
        if (have)
            std::snprintf(inc, sizeof inc, "%.8e", best.objval);
        if (finite(shown_bound))
            std::snprintf(bd, sizeof bd, "%.8e", shown_bound);
        if (have && finite(shown_bound))
            std::snprintf(gp, sizeof gp, "%.4f%%",
                          100 * std::fabs(best.objval - shown_bound) /
                              std::max(1e-10, std::fabs(best.objval)));
        std::snprintf(line, sizeof line, "%7d   %-16s %-16s %-8s %6zu %7.2fs", round, inc, bd, gp,
                      pool.size(), now);
        log(line);
    };
    auto progress = [&](int round, bool force) {
        if (round == last_round || (!force && round > 10 && elapsed() - last_line < every))
            return;
        last_round = round;
        write_line(round, bound);
    };
    // Within a long master, a line every DisplayInterval seconds with the
    // bound its search has proved so far (the master relaxes the model, so
    // its bound holds for the model, up to the best solution).
    auto during_master = [&](int round, const Progress &pr) {
        if (pr.kind != Progress::kMip && pr.kind != Progress::kMipSol)
            return;
        if (elapsed() - last_line < every)
            return;
        double b = bound;
        if (finite(pr.objbound)) {
            double mb = pr.objbound;
            if (have)
                mb = sense > 0 ? std::min(mb, best.objval) : std::max(mb, best.objval);
            b = sense > 0 ? std::max(b, mb) : std::min(b, mb);
        }
        write_line(round, b);
    };
    // The continuous optimum bounds the model; its integers rounded, with
    // the continuous rest solved at them, often give a first solution at
    // once, where the masters may take long to propose one.  (Not with SOS
    // sets, which the rounded point need not keep.)
    // A master right after a better solution stops at its first assignment
    // below the cutoff (cheap, and usually a better one again); after one
    // that brought nothing the masters are solved to their gap, so that
    // they also tell the bound. A stalled early master turns them off.
    bool early_ok = true;
    bool fruitless = false;
    if (!relaxed_x.empty()) {
        // Semi-continuous columns lose their zero in that relaxation.
        const bool semi = std::any_of(p.kind.begin(), p.kind.end(), [](int k) {
            return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
        });
        if (int_boxed.empty() && !semi)
            bound = relaxed_value;
        if (original_.sos_type.empty() && elapsed() < o.time_limit && !stopped(o)) {
            Options fo = o;
            fo.time_limit = std::max(0.0, o.time_limit - elapsed());
            try {
                Result rounded = fixed_step(fo, relaxed_x);
                iters += rounded.itercount;
                if (rounded.status == kOptimal && rounded.has_solution) {
                    best = std::move(rounded);
                    have = true;
                    // Far from the optimum as a rule: the first master is
                    // solved to its gap, as without it, only with its cutoff.
                    fruitless = true;
                }
            } catch (const Error &) {
                // A rest that does not settle leaves the search to the masters.
            }
        }
    }
    std::vector<double> last_x;
    int stalls = 0;
    // A master solved to a quarter of the gap asked for: what the loop
    // asks for once the cuts stop helping, before it gives up.
    bool tight = false;
    bool strict_integers = false;   // masters hold integers to 1e-9
    int round = 0;
    for (; round < kMaxRounds; ++round) {
        if (stopped(o)) {
            status = kInterrupted;
            break;
        }
        if (elapsed() >= o.time_limit) {
            status = kTimeLimit;
            break;
        }
        Problem m = base;
        append_cuts(m, pool);
        append_rows(m, coupling);

        // CBC's masters, whose SOS branching bounds slowly, look for a
        // first assignment early too.
        const bool early = (have || !base.sos_type.empty()) && early_ok && !fruitless && !tight;
        const double margin = have ? std::max(o.mip_gap_abs, o.mip_gap * std::fabs(best.objval)) : 0;
        Options mo = inner(o, elapsed());
        mo.on_progress = o.on_progress;
        if (o.log)
            mo.on_progress = [&, round](const Progress &pr) {
                during_master(round + 1, pr);
                return o.on_progress ? o.on_progress(pr) : false;
            };
        // HiGHS's MIP presolve was seen to return a wrong optimum on such
        // piles of nearly parallel cuts; these MIPs are solved without it.
        mo.presolve = 0;
        // Early masters only propose assignments: solved to a gap a tenth
        // of the one left, down to a quarter of the one asked for.
        mo.mip_gap = std::clamp(have ? gap_of() / 10 : 1e-2, o.mip_gap / 4, 1e-2);
        if (tight)
            mo.mip_gap = o.mip_gap / 4;
        if (strict_integers)
            mo.int_feas_tol = 1e-9;
        mo.feasibility_tol = std::min(o.feasibility_tol, 1e-8);
        // Once a solution is known a master only has to look for an
        // assignment better than it by the gap: its pruning works against
        // that value from the start (the best solution itself, as a start,
        // would be cut off), and a master that finds none shows the best
        // solution optimal.
        if (have)
            mo.cutoff = std::min(o.cutoff, sense * best.objval - margin);
        if (early)
            mo.solution_limit = 1;
        master = m.sos_type.empty() ? solve_highs(m, mo)
                                    : solve_cbc(m, mo, solve_highs, no_handler);
        if (master.has_solution && m.sos_type.empty() && mo.cutoff < kInfinite) {
            // HiGHS was seen to return, under a cutoff that no assignment
            // beats, a point above it, or at it up to rounding: taken as
            // that verdict.
            if (sense * master.objval >= mo.cutoff - 1e-9 * (1.0 + std::fabs(mo.cutoff))) {
                master.status = kCutoff;
                master.has_solution = false;
            }
        }
        iters += master.itercount;
        nodes += master.nodecount;
        if (unbounded(master) && !have)
            return master;
        if (have && (master.status == kInfeasible || master.status == kCutoff)) {
            const double cut = sense * mo.cutoff;   // no assignment beats it
            bound = sense > 0 ? std::max(bound, std::min(cut, best.objval))
                              : std::min(bound, std::max(cut, best.objval));
            status = kOptimal;
            break;
        }
        if (early && master.status == kSolutionLimit && master.has_solution)
            master.status = kOptimal;
        if (master.status == kInfeasible) {
            // Every assignment is cut off: the best one found is optimal.
            if (have)
                bound = best.objval;
            status = have ? kOptimal : kInfeasible;
            break;
        }
        if (master.status != kOptimal || !master.has_solution) {
            status = master.status;
            if (finite(master.objbound) &&
                (master.status == kTimeLimit || master.status == kInterrupted))
                bound =
                    sense > 0 ? std::max(bound, master.objbound) : std::min(bound, master.objbound);
            break;
        }
        bound = sense > 0 ? std::max(bound, master.objbound) : std::min(bound, master.objbound);
        // The continuous rest at the master's integers, over the model's own
        // rows only.
        Options fo = o;
        fo.time_limit = std::max(0.0, o.time_limit - elapsed());
        Result fixed = fixed_step(fo, master.x);
        iters += fixed.itercount;
        // Whether the continuous rest at this assignment is solved: then
        // nothing better lies at it.
        const bool rest_solved = fixed.status == kOptimal && fixed.has_solution;
        if (!rest_solved && fixed.status != kUnbounded) {
            // The continuous rest did not settle; the master's own point,
            // where it keeps every row of the model, is a solution still.
            Result own = solution_at(master.x);
            if (own.has_solution)
                fixed = std::move(own);
        }
        if (fixed.status == kUnbounded) {
            // A feasible assignment whose continuous rest has no bound.
            status = kUnbounded;
            have = false;
            break;
        }
        std::vector<Row> cuts;
        if (fixed.status == kOptimal && fixed.has_solution) {
            if (!have || sense * fixed.objval < sense * best.objval) {
                best = fixed;
                have = true;
                fruitless = false;
                if (!sos_base.sos_type.empty()) {
                    base = sos_base;
                    bound_sos_members(base, pool, best.objval, o, coupling);
                }
            } else if (early)
                fruitless = true;
            // Tangents at the continuous optimum of this assignment: of the
            // objective always, of each row that is tight there.
            for (size_t i = 0; i < rows_.size(); ++i)
                if (obj_row_[i] || rows_[i].value(fixed.x.data()) > -loose_)
                    cuts.push_back(rows_[i].tangent(fixed.x.data()));
        }
        // And cuts at the master's point where it breaks a row.
        for (Row &c : cuts_at(master.x.data(), 1e-9))
            cuts.push_back(std::move(c));
        if (have && sense * bound > sense * best.objval)
            bound = best.objval;
        progress(round + 1, false);
        if (have) {
            const double gap = std::fabs(best.objval - bound);
            if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval))
                break;
        }
        // Cuts the master's point keeps are no help: then it is as good as
        // the best solution can be shown to be.
        compact(cuts);
        std::vector<Row> helpful;
        for (Row &c : cuts)
            if (c.violation(master.x.data()) > 1e-9 * (1.0 + std::fabs(c.rhs)))
                helpful.push_back(std::move(c));
        // A master that returns the same point again is held by its solver's
        // tolerances, not by the cuts: nothing more can be shown.
        bool same = last_x.size() == master.x.size();
        for (size_t j = 0; same && j < last_x.size(); ++j)
            same = std::fabs(last_x[j] - master.x[j]) <= 1e-9 * (1.0 + std::fabs(last_x[j]));
        stalls = same ? stalls + 1 : 0;
        last_x = master.x;
        if (early && (helpful.empty() || stalls >= 2)) {
            // Only a master solved to its optimum tells the bound.
            early_ok = false;
            stalls = 0;
            last_x.clear();
        } else if (helpful.empty() || stalls >= 2) {
            // The master's point itself, where it keeps the model's rows,
            // may close the gap.
            Result own = solution_at(master.x);
            if (own.has_solution && (!have || sense * own.objval < sense * best.objval)) {
                best = std::move(own);
                have = true;
            }
            if (have) {
                const double gap = std::fabs(best.objval - bound);
                if (gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval))
                    break;
            }
            if (!tight && mo.mip_gap > o.mip_gap / 4) {
                // Its bound is as loose as its gap: the masters are solved
                // to the gap asked for from here on.
                tight = true;
                stalls = 0;
                last_x.clear();
                continue;
            }
            // A master whose integers are integral only within the
            // integrality tolerance can keep proposing a point whose rounded
            // assignment has no rest, and no cut removes it: its masters are
            // solved with integers held to 1e-9 from here on (once).
            if (!rest_solved && !strict_integers) {
                bool loose = false;
                for (int j = 0; !loose && j < original_.ncols && size_t(j) < p.kind.size(); ++j)
                    loose = p.kind[size_t(j)] == int(VarKind::kInteger) &&
                            std::fabs(master.x[size_t(j)] - std::round(master.x[size_t(j)])) > 1e-9;
                if (loose) {
                    strict_integers = true;
                    stalls = 0;
                    last_x.clear();
                    continue;
                }
            }
            // An assignment of binaries whose rest is solved is settled: a
            // cut that leaves out just it keeps the masters bounding the
            // others.
            std::vector<int> ones, zeros;
            bool binaries = rest_solved && base.sos_type.empty();
            for (int j = 0; binaries && j < original_.ncols && size_t(j) < p.kind.size(); ++j) {
                if (p.kind[size_t(j)] == 0 || p.col_lo[size_t(j)] == p.col_hi[size_t(j)])
                    continue;
                binaries = p.kind[size_t(j)] == int(VarKind::kInteger) &&
                           p.col_lo[size_t(j)] == 0.0 && p.col_hi[size_t(j)] == 1.0;
                (master.x[size_t(j)] > 0.5 ? ones : zeros).push_back(j);
            }
            if (binaries && !(ones.empty() && zeros.empty())) {
                Row nogood;
                nogood.sense = '<';
                for (int j : ones) {
                    nogood.ind.push_back(j);
                    nogood.val.push_back(1.0);
                }
                for (int j : zeros) {
                    nogood.ind.push_back(j);
                    nogood.val.push_back(-1.0);
                }
                nogood.rhs = double(ones.size()) - 1.0;
                pool.push_back(std::move(nogood));
                idle.push_back(0);
                stalls = 0;
                last_x.clear();
                continue;
            }
            // Otherwise the best solution stands with the bound the master
            // proved: optimal only within the gap asked for (any point
            // solves a problem without an objective, as asked of the loop
            // to tell whether a model has a solution).
            const bool objective = std::any_of(p.cost.begin(), p.cost.end(),
                                               [](double c) { return c != 0.0; }) ||
                                   !p.q_val.empty();
            // The master's point at the best solution's own integers, whose
            // rest is solved, is below it only by the solvers' tolerances:
            // its value bounds the model.
            bool at_best = have && rest_solved;
            for (int j = 0; at_best && j < original_.ncols && size_t(j) < p.kind.size(); ++j)
                at_best = p.kind[size_t(j)] == 0 ||
                          std::round(master.x[size_t(j)]) == std::round(best.x[size_t(j)]);
            if (have && (!objective || at_best)) {
                if (objective)
                    bound = sense > 0 ? std::max(bound, std::min(best.objval, master.objval))
                                      : std::min(bound, std::max(best.objval, master.objval));
                status = kOptimal;
            } else if (have) {
                bound = sense > 0 ? std::max(bound, std::min(best.objval, master.objbound))
                                  : std::min(bound, std::max(best.objval, master.objbound));
                const double gap = std::fabs(best.objval - bound);
                status = gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(best.objval)
                             ? kOptimal
                             : kSuboptimal;
            } else
                status = kNumeric;   // a master point the rows keep, yet no solution
            break;
        }
        // Cuts slack at many masters in a row leave the pool.
        {
            size_t kept = 0;
            for (size_t k = 0; k < pool.size(); ++k) {
                double act = 0;
                for (size_t t = 0; t < pool[k].ind.size(); ++t)
                    act += pool[k].val[t] * master.x[size_t(pool[k].ind[t])];
                const bool tight = act >= pool[k].rhs - 1e-6 * (1.0 + std::fabs(pool[k].rhs));
                idle[k] = tight ? 0 : idle[k] + 1;
                if (pool.size() > 2000 && idle[k] > 100)
                    continue;
                if (kept != k) {
                    pool[kept] = std::move(pool[k]);
                    idle[kept] = idle[k];
                }
                ++kept;
            }
            pool.resize(kept);
            idle.resize(kept);
        }
        add(std::move(helpful));
    }
    progress(round + 1, true);
    Result out;
    bool on_box = false;
    for (int j : int_boxed)
        on_box = on_box || (have && std::fabs(best.x[size_t(j)]) >= kIntBox * (1 - 1e-9));
    if (on_box) {
        out = std::move(best);
        out.status = kUnbounded;   // not proven: settled by the caller
        out.has_solution = false;
        return out;
    }
    if (have) {
        out = std::move(best);
        out.status = status;
        out.objbound = bound;
        out.mipgap = gap_of();
        out.solcount = 1;
    } else {
        out = std::move(master);
        out.status = status;
        out.has_solution = false;
        out.solcount = 0;
        out.objbound = bound;
        out.has_bound = finite(bound) && status != kInfeasible && status != kInfOrUnbd &&
                        status != kUnbounded && status != kCutoff && status != kNumeric;
    }
    out.is_mip = true;
    out.has_duals = false;
    out.has_basis = false;
    out.itercount = iters;
    out.nodecount = nodes;
    out.runtime = elapsed();
    if (have)
        std::snprintf(line, sizeof line, "Best objective %.12e, best bound %.12e, gap %.4f%%",
                      out.objval, out.objbound, 100 * out.mipgap);
    else
        std::snprintf(line, sizeof line, "No solution found; best bound %.12e", out.objbound);
    log(line);
    return out;
}

// ---------------------------------------------------------------- building

namespace {

// Eigenvalues and unit eigenvectors (columns of `vec`, row-major n x n) of
// the symmetric matrix `a`, by cyclic Jacobi rotations.
void eigen(std::vector<double> a, int n, std::vector<double> &val, std::vector<double> &vec)
{
    vec.assign(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        vec[size_t(i) * size_t(n) + size_t(i)] = 1.0;
    auto at = [&](std::vector<double> &m, int i, int j) -> double & {
        return m[size_t(i) * size_t(n) + size_t(j)];
    };
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, diag = 0;
        for (int i = 0; i < n; ++i) {
            diag += at(a, i, i) * at(a, i, i);
            for (int j = i + 1; j < n; ++j)
                off += at(a, i, j) * at(a, i, j);
        }
        if (off <= 1e-30 * std::max(diag, 1e-300))
            break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(a, p, q);
                if (std::fabs(apq) < 1e-300)
                    continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2 * apq);
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(a, k, p), akq = at(a, k, q);
                    at(a, k, p) = c * akp - s * akq;
                    at(a, k, q) = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = at(a, p, k), aqk = at(a, q, k);
                    at(a, p, k) = c * apk - s * aqk;
                    at(a, q, k) = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = at(vec, k, p), vkq = at(vec, k, q);
                    at(vec, k, p) = c * vkp - s * vkq;
                    at(vec, k, q) = s * vkp + c * vkq;
                }
            }
    }
    val.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        val[size_t(i)] = at(a, i, i);
}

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
    const Clock spent;
    double sum = 0;
    for (int it = 0; it < 60 && spent() < 0.3; ++it) {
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

OuterApprox outer_approximation(const ModelData &m, Problem &p, const Reformulation &rf,
                                bool epigraph)
{
    OuterApprox oa;
    oa.sos_what_ = rf.sos_what;
    oa.tol_ = get_dbl_param(*m.env, "FeasibilityTol");
    oa.loose_ = std::max(1e-4, 100 * oa.tol_);
    const double psd_tol = get_dbl_param(*m.env, "PSDTol");
    std::string buf;
    ImpliedBounds implied(m, p);
    std::vector<RangeRow> linear;   // rows that need no cuts
    // Per row of `linear`, where it comes from (as row_src_); padded with
    // -1 where not said.
    std::vector<int> linear_src;
    oa.row_src_.assign(size_t(p.nrows), -1);
    oa.own_lo_ = p.col_lo;
    oa.own_hi_ = p.col_hi;
    auto add_linear = [&](const std::vector<RangeRow> &rows) {
        linear_src.resize(rows.size(), -1);
        for (size_t k = 0; k < rows.size(); ++k) {
            const RangeRow &r = rows[k];
            // append_rows() leaves out a row without terms that always holds.
            if (std::any_of(r.val.begin(), r.val.end(), [](double v) { return v != 0.0; }) ||
                r.lo > 0.0 || r.hi < 0.0)
                oa.row_src_.push_back(linear_src[k]);
        }
        linear_src.clear();
        append_rows(p, rows);
        if (oa.row_src_.size() != size_t(p.nrows))
            oa.row_src_.clear();   // not followed: no duals of the rows
    };
    auto push = [&](ConvexRow row, bool objective, int qc = -1) {
        oa.rows_.push_back(std::move(row));
        oa.obj_row_.push_back(objective ? 1 : 0);
        oa.row_qc_.push_back(qc);
    };
    // Columns that a binary holds at 0, whose squares in the forms below
    // get the tangents of their perspective.
    const std::vector<int> on = epigraph ? switched_by(p) : std::vector<int>{};
    // x'Qx (Q positive semi-definite) as sum_k w_k, w_k >= lambda_k y_k^2:
    // the w_k with the cost given, returned as the linear terms that stand
    // for the form.  Where a binary holds some of the columns at 0, as much
    // of Q's diagonal over them as leaves the rest semi-definite becomes
    // terms d_j x_j^2 of their own (the rest split as before), each bounded
    // by the tangents of its perspective.
    auto split = [&](const std::vector<QTerm> &q, double cost, bool objective, double unit) {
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
            switched[size_t(i)] = !on.empty() && on[size_t(vars[size_t(i)])] >= 0;
            any = any || switched[size_t(i)];
        }
        if (any && n <= 100) {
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
        // The term lambda (v'x)^2; its row, the perspective's over `onto`
        // when that is a column.
        auto term = [&](double lambda, std::vector<std::pair<int, double>> v, int onto) {
            OuterApprox::Split sp;
            sp.lambda = lambda / unit;
            sp.v = std::move(v);
            double lo = 0, hi = 0;
            bool lo_open = false, hi_open = false;   // an infinite bound takes part
            for (const auto &[j, c] : sp.v) {
                const double bl = p.col_lo[size_t(j)], bh = p.col_hi[size_t(j)];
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
                y = add_column(p, lo, hi, 0.0);
                sp.y = y;
                RangeRow def{{y}, {1.0}, 0.0, 0.0};
                for (const auto &[j, c] : sp.v) {
                    def.ind.push_back(j);
                    def.val.push_back(-c);
                }
                linear.push_back(std::move(def));
            }
            sp.w = add_column(p, 0.0, kInfinite, cost * unit);
            ConvexRow row;
            row.lin.push_back({sp.w, -1.0});
            row.quad.push_back({y, y, sp.lambda * scale * scale});
            row.interior = {{sp.w, 1.0}, {y, 0.0}};
            if (onto >= 0) {
                row.on = onto;
                row.ratio_lo = p.col_lo[size_t(y)];
                row.ratio_hi = p.col_hi[size_t(y)];
            }
            sp.row = static_cast<int>(oa.rows_.size());
            push(std::move(row), objective);
            terms.push_back({sp.w, 1.0});
            oa.splits_.push_back(std::move(sp));
            if (objective)
                oa.obj_cols_.push_back(oa.splits_.back().w);
        };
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
                term(lambda, std::move(v), -1);
        }
        for (int i = 0; i < n; ++i)
            if (diag[size_t(i)] > 1e-12 * top)
                term(diag[size_t(i)], {{vars[size_t(i)], 1.0}}, on[size_t(vars[size_t(i)])]);
        return terms;
    };
    oa.qc_lin_.resize(m.img.qconstrs.size());
    oa.qc_quad_.resize(m.img.qconstrs.size());
    for (size_t i = 0; i < m.img.qconstrs.size(); ++i) {
        const QConstr &qc = m.img.qconstrs[i];
        auto name = [&] { return std::string(m.qc_name(i, buf)); };
        for (const Nz &z : qc.lin)
            oa.qc_lin_[i].push_back({z.j, z.v});
        oa.qc_quad_[i] = qc.quad;
        if (qc.quad.empty()) {
            RangeRow r{{},
                       {},
                       qc.sense == '<' ? -kInfinite : qc.rhs,
                       qc.sense == '>' ? kInfinite : qc.rhs};
            for (const Nz &z : qc.lin) {
                r.ind.push_back(z.j);
                r.val.push_back(z.v);
            }
            linear_src.resize(linear.size(), -1);
            linear_src.push_back(-2 - int(i));
            linear.push_back(std::move(r));
            continue;
        }
        ++oa.qrows_;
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
        if (!psd(row.quad, psd_tol)) {
            const std::string why = as_cone(row, p, implied, std::max(psd_tol, 1e-9));
            if (!why.empty())
                fail(HVX_ERROR_Q_NOT_PSD,
                     "quadratic constraint " + name() + " is not convex: " + why);
        } else if (epigraph) {
            // In a MIP: l'x + sum_k w_k <= rhs over the split form.
            tighten_bounds(row, p);
            RangeRow r{{}, {}, -kInfinite, row.rhs};
            for (const auto &[j, v] : row.lin) {
                r.ind.push_back(j);
                r.val.push_back(v);
            }
            for (const auto &[w, v] : split(row.quad, 0.0, false, 1.0)) {
                r.ind.push_back(w);
                r.val.push_back(v);
            }
            linear.push_back(std::move(r));
            continue;
        }
        find_interior(row);
        push(std::move(row), false, int(i));
    }
    for (const Reformulation::Cone &k : rf.cones) {
        ++oa.norms_;
        ConvexRow row;
        row.cone = true;
        row.head = {{{k.r, 1.0}}, 0.0};
        std::map<int, double> weight;
        for (int j : k.x)
            weight[j] += 1.0;
        for (const auto &[j, w] : weight)
            row.terms.push_back({{{j, std::sqrt(w)}}, 0.0});
        push(std::move(row), false);
    }
    // The model's own rows (quadratic rows split as above): what the
    // continuous rest at an integer assignment is solved over.
    add_linear(linear);
    linear.clear();
    oa.original_ = p;
    if (epigraph && !p.q_val.empty()) {
        // The objective's x'Qx (convex for the sense, checked before) as
        // sum_k w_k at cost 1 (minimising) or -1 (maximising, split from -Q).
        const double s = p.sense < 0 ? -1.0 : 1.0;
        std::vector<QTerm> q;
        for (size_t k = 0; k < p.q_val.size(); ++k) {
            q.push_back({p.q_row[k], p.q_col[k], s * p.q_val[k]});
            oa.objective_q_.push_back({p.q_row[k], p.q_col[k], p.q_val[k]});
        }
        // The w_k are counted in units of the objective's size at the
        // continuous optimum over the linear rows, so that the solvers'
        // absolute tolerances mean the same for a tiny or a huge objective.
        double unit = 1.0;
        {
            Problem relaxed = p;
            relax(relaxed);
            Options ro;
            ro.log = nullptr;
            ro.solver_log = false;
            ro.time_limit = 10.0;
            const Result r = solve_highs(relaxed, ro);
            if (r.status == kOptimal && r.has_solution) {
                double f = 0;
                for (const QTerm &t : q)
                    f += t.v * r.x[size_t(t.i)] * r.x[size_t(t.j)];
                if (f > 1e-4 && f < 1e4)
                    unit = f;
            }
        }
        split(q, s, true, unit);
        p.q_row.clear();
        p.q_col.clear();
        p.q_val.clear();
    }
    oa.derived_.assign(size_t(p.ncols), 0);
    for (const OuterApprox::Split &sp : oa.splits_) {
        if (sp.y >= 0)
            oa.derived_[size_t(sp.y)] = 1;
        oa.derived_[size_t(sp.w)] = 1;
    }
    for (const ConvexRow &row : oa.rows_)
        tighten_bounds(row, p);
    // Integer columns take whole bounds (the MIP solver's propagation was
    // seen to go wrong on fractional ones without presolve).
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] == int(VarKind::kInteger)) {
            if (finite(p.col_lo[size_t(j)]))
                p.col_lo[size_t(j)] = std::ceil(p.col_lo[size_t(j)] - 1e-9);
            if (finite(p.col_hi[size_t(j)]))
                p.col_hi[size_t(j)] = std::floor(p.col_hi[size_t(j)] + 1e-9);
        }
    if (oa.original_.ncols > 0)
        for (int j = 0; j < oa.original_.ncols; ++j) {
            oa.original_.col_lo[size_t(j)] = p.col_lo[size_t(j)];
            oa.original_.col_hi[size_t(j)] = p.col_hi[size_t(j)];
        }
    // A first tangent of every row at a point within the bounds keeps the
    // first relaxation from running off where the rows would stop it.
    std::vector<double> x0(size_t(p.ncols), 0.0);
    for (int j = 0; j < p.ncols; ++j)
        x0[size_t(j)] = std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
    linear_src.resize(linear.size(), -1);
    for (size_t ri = 0; ri < oa.rows_.size(); ++ri) {
        // The rows since the last row's turn are its tangents.
        linear_src.resize(linear.size(), int(ri) - 1);
        const ConvexRow &row = oa.rows_[ri];
        if (row.cone) {
            // |term_k| <= head for every k: the box the cone lies in.
            for (size_t k = 0; k < row.terms.size(); ++k)
                for (double sgn : {-1.0, 1.0}) {
                    std::vector<double> u(row.terms.size(), 0.0);
                    u[k] = sgn;
                    Row r = row.support(u);
                    if (!r.ind.empty())
                        linear.push_back(as_range(r));
                }
            continue;
        }
        linear.push_back(as_range(row.tangent(x0.data())));
        if (row.quad.size() == 1 && row.quad[0].i == row.quad[0].j) {
            // w >= lambda y^2 over a finite range of y: tangents on a grid
            // across it.
            const int y = row.quad[0].i;
            const double lo = p.col_lo[size_t(y)], hi = p.col_hi[size_t(y)];
            if (finite(lo) && finite(hi) && hi > lo) {
                std::vector<double> at = x0;
                for (int k = 0; k <= 8; ++k) {
                    at[size_t(y)] = lo + (hi - lo) * k / 8.0;
                    linear.push_back(as_range(row.tangent(at.data())));
                }
                continue;
            }
        }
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
    linear_src.resize(linear.size(), int(oa.rows_.size()) - 1);
    add_linear(linear);
    // CBC loses its conflict graph on a problem without rows and crashes
    // once cuts arrive; one free row keeps it whole.
    if (p.nrows == 0 && p.ncols > 0)
        add_linear({RangeRow{{0}, {1.0}, -kInfinite, kInfinite}});
    return oa;
}

}   // namespace hvx::solve
