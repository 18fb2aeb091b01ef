// outer_approx_recognise.cpp: which quadratic rows are convex, and as what (a convex
// quadratic or a second-order cone).
#include "solve/outer_approx_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "solve/adapters/highs_adapter.hpp"

namespace hvx::solve::oa {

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

}   // namespace hvx::solve::oa
