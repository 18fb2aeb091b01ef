// binary_products.cpp: quadratic terms with a binary factor in an exact linear
// or convex form, and the cuts of cones over binaries (binary_products.hpp).
#include "solve/binary_products.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "solve/outer_approx_internal.hpp"
#include "store/derive.hpp"
#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

namespace {

using oa::finite;
using Pair = std::pair<int, int>;

// The tuned numbers of the rewriting.

// Under PreQLinearize -1 a binary in at least this many products of one
// form takes them all in one column (b times their sum): a column and one
// or two rows where single products take a column and one or two rows
// each.  Measured on max-cut, graph partitioning and quadratic assignment
// (16 to 40 nodes, 5 to 7 facilities): from 4 on the one column solved
// graph partitioning and assignment 1.5 to 5 times faster than a column per
// product, and sparse max-cut up to 2.5 times slower; 12 and 24 lost most
// of the first gain.
constexpr int kCompactProducts = 4;
// An integer whose range needs more bits than this is not expanded.
constexpr int kMaxBits = 30;
// The shift over binaries of PreQLinearize 0 is found by halving between 0
// and the first power of two of the form's largest entry that makes the
// form convex, this many times at most.
constexpr int kShiftSteps = 40;

// A quadratic form and its linear part: sum quad + sum lin + constant.
struct Form {
    std::map<Pair, double> quad;   // (i <= j): the coefficient of x_i x_j
    std::map<int, double> lin;
    double constant = 0;
    // +1: the form is pushed down (a minimised objective, a <= row); -1 up;
    // 0 both ways (an equality row).
    int push = 1;
};

class Rewriter {
public:
    Rewriter(const ModelData &m, Problem &p, Reformulation &rf, const RunParams &params)
        : m_(m), p_(p), rf_(rf), mode_(params.pre_q_linearize), psd_tol_(params.psd_tol),
          implied_(m, p)
    {
    }
    void run();

private:
    const ModelData &m_;
    Problem &p_;
    Reformulation &rf_;
    const int mode_;
    const double psd_tol_;
    oa::ImpliedBounds implied_;

    // z = b s for a binary b and a column s within [lo, hi], one per pair
    // whatever the forms it appears in; `lower` and `upper` are the sides
    // of b s that some form needs z held to.
    struct Product {
        int b, s;
        double lo, hi;
        int z;
        bool lower = false, upper = false;
    };
    std::map<Pair, size_t> product_of_;
    std::vector<Product> products_;
    // w = b sum_k c_k s_k for one binary and one form.
    struct Group {
        int b;
        std::map<int, double> s;
        double lo, hi;
        int w;
        bool lower, upper;
    };
    std::vector<Group> groups_;
    // y = lo + sum_k 2^k bits[k] for an integer y with finite bounds.
    struct Expansion {
        double lo;
        std::vector<int> bits;
    };
    std::map<int, Expansion> expansions_;
    std::vector<RangeRow> rows_;

    int kind(int j) const { return p_.kind.empty() ? 0 : p_.kind[size_t(j)]; }
    bool binary(int j) const
    {
        return kind(j) == int(VarKind::kInteger) && p_.col_lo[size_t(j)] == 0.0 &&
               p_.col_hi[size_t(j)] == 1.0;
    }
    bool fixed(int j) const { return p_.col_lo[size_t(j)] == p_.col_hi[size_t(j)]; }
    // The bounds every solution keeps: the column's own, else those the
    // rows imply; semi-continuous columns reach 0 as well.
    double lo(int j)
    {
        double v = p_.col_lo[size_t(j)];
        if (!finite(v))
            v = implied_.lo(j);
        return kind(j) >= int(VarKind::kSemiContinuous) ? std::min(v, 0.0) : v;
    }
    double hi(int j)
    {
        double v = p_.col_hi[size_t(j)];
        if (!finite(v))
            v = implied_.hi(j);
        return kind(j) >= int(VarKind::kSemiContinuous) ? std::max(v, 0.0) : v;
    }
    bool bounded(int j) { return finite(lo(j)) && finite(hi(j)); }
    // An integer column, not binary nor fixed, with a range of few bits.
    bool expandable(int j)
    {
        if (kind(j) != int(VarKind::kInteger) || binary(j) || fixed(j) || !bounded(j))
            return false;
        const double range = std::floor(hi(j) + 1e-9) - std::ceil(lo(j) - 1e-9);
        return range >= 1 && range < std::ldexp(1.0, kMaxBits);
    }
    int column(double lo, double hi, bool integer)
    {
        p_.col_lo.push_back(lo);
        p_.col_hi.push_back(hi);
        p_.cost.push_back(0.0);
        p_.kind.resize(size_t(p_.ncols), 0);
        p_.kind.push_back(integer ? int(VarKind::kInteger) : 0);
        if (!p_.start.empty())
            p_.start.push_back(kUndef);
        p_.a_start.push_back(p_.a_start.back());
        return p_.ncols++;
    }

    bool rewrite(Form &f, bool row);
    bool convex(const Form &f, bool row);
    bool psd(const Form &f) const;
    bool fixed_out(Form &f);
    bool eligible(int b, int s) { return binary(b) && (binary(s) || bounded(s)); }
    bool all_eligible(const Form &f);
    void linearize(Form &f);
    bool shift(Form &f);
    void expand(Form &f);
    void add_product(Form &f, int b, int s, double c);
    const Expansion &expansion(int y);
    void emit();
    void start_values();
};

bool Rewriter::psd(const Form &f) const
{
    std::vector<QTerm> q;
    q.reserve(f.quad.size());
    for (const auto &[ij, c] : f.quad)
        q.push_back({ij.first, ij.second, f.push * c});
    return oa::psd(q, psd_tol_);
}

// Convex for its push: positive semi-definite, or (a constraint) a
// second-order cone, as the outer approximation takes it.
bool Rewriter::convex(const Form &f, bool row)
{
    if (f.quad.empty())
        return true;
    if (f.push == 0)
        return false;
    if (psd(f))
        return true;
    if (!row)
        return false;
    ConvexRow r;
    for (const auto &[j, c] : f.lin)
        r.lin.push_back({j, f.push * c});
    for (const auto &[ij, c] : f.quad)
        r.quad.push_back({ij.first, ij.second, f.push * c});
    r.rhs = -f.push * f.constant;
    return oa::as_cone(r, p_, implied_, std::max(psd_tol_, 1e-9)).empty();
}

// Products with a fixed column are linear.
bool Rewriter::fixed_out(Form &f)
{
    bool changed = false;
    for (auto it = f.quad.begin(); it != f.quad.end();) {
        const auto [i, j] = it->first;
        const double c = it->second;
        const bool fi = fixed(i), fj = fixed(j);
        if (!fi && !fj) {
            ++it;
            continue;
        }
        const double vi = p_.col_lo[size_t(i)], vj = p_.col_lo[size_t(j)];
        if (fi && fj)
            f.constant += c * vi * vj;
        else if (fi)
            f.lin[j] += c * vi;
        else
            f.lin[i] += c * vj;
        it = f.quad.erase(it);
        changed = true;
    }
    return changed;
}

bool Rewriter::all_eligible(const Form &f)
{
    for (const auto &[ij, c] : f.quad)
        if (ij.first != ij.second && (binary(ij.first) || binary(ij.second)) &&
            !eligible(ij.first, ij.second) && !eligible(ij.second, ij.first))
            return false;
    return true;
}

// Whether the form changed.
bool Rewriter::rewrite(Form &f, bool row)
{
    bool integral = false;
    for (const auto &[ij, c] : f.quad)
        integral = integral || kind(ij.first) == int(VarKind::kInteger) ||
                   kind(ij.second) == int(VarKind::kInteger);
    if (!integral)
        return false;   // nothing here for an exact form to rest on
    bool changed = fixed_out(f);
    if (f.quad.empty())
        return changed;
    bool any_binary = false, over_binaries = true;
    for (const auto &[ij, c] : f.quad) {
        const bool bi = binary(ij.first), bj = binary(ij.second);
        any_binary = any_binary || bi || bj;
        over_binaries = over_binaries && bi && bj;
    }
    if (over_binaries) {
        // Linear over binaries, with as many columns as products; or,
        // with PreQLinearize 0, kept (shifted to be convex where needed).
        if (mode_ == 0 && convex(f, row))
            return changed;
        if (mode_ != 0 || !shift(f))
            linearize(f);
        return true;
    }
    if (convex(f, row)) {
        // A principal part of a semi-definite form is semi-definite: with
        // every product of a binary replaced, what is left stays convex.
        if ((mode_ == 1 || mode_ == 2) && any_binary && psd(f) && all_eligible(f)) {
            linearize(f);
            return true;
        }
        return changed;
    }
    if (mode_ == 0 && shift(f))
        return true;
    linearize(f);
    if (!convex(f, row))
        expand(f);
    return true;
}

// c b s added to the form through the column of the product.
void Rewriter::add_product(Form &f, int b, int s, double c)
{
    if (binary(s) && s < b)
        std::swap(b, s);
    auto [it, fresh] = product_of_.try_emplace({b, s}, products_.size());
    if (fresh) {
        Product pr;
        pr.b = b;
        pr.s = s;
        pr.lo = binary(s) ? 0.0 : lo(s);
        pr.hi = binary(s) ? 1.0 : hi(s);
        pr.z = column(std::min(pr.lo, 0.0), std::max(pr.hi, 0.0), false);
        products_.push_back(pr);
    }
    Product &pr = products_[it->second];
    const double way = c * f.push;
    pr.lower = pr.lower || way >= 0;
    pr.upper = pr.upper || way <= 0;
    f.lin[pr.z] += c;
}

// Every product with a binary factor (and a bounded other) out of the form:
// a binary's square is itself, the others go to columns of their own or,
// for a binary in many of them (PreQLinearize 2, or -1 past
// kCompactProducts), to one column of the binary times their sum.
void Rewriter::linearize(Form &f)
{
    std::map<int, int> degree;
    for (const auto &[ij, c] : f.quad) {
        const auto [i, j] = ij;
        if (i == j)
            continue;
        if (eligible(i, j))
            ++degree[i];
        if (eligible(j, i))
            ++degree[j];
    }
    auto grouped = [&](int b) {
        return mode_ == 2 || (mode_ == -1 && degree[b] >= kCompactProducts);
    };
    std::map<int, std::map<int, double>> sums;
    std::map<Pair, double> rest;
    for (const auto &[ij, c] : f.quad) {
        const auto [i, j] = ij;
        if (i == j) {
            if (binary(i))
                f.lin[i] += c;
            else
                rest[ij] += c;
            continue;
        }
        const bool ei = eligible(i, j), ej = eligible(j, i);
        if (!ei && !ej) {
            rest[ij] += c;
            continue;
        }
        // The binary that takes the product: the one whose column sums
        // its products, else the one in more of them.
        int b = ei ? i : j;
        if (ei && ej) {
            if (grouped(i) != grouped(j))
                b = grouped(i) ? i : j;
            else if (degree[j] > degree[i])
                b = j;
        }
        const int s = b == i ? j : i;
        if (grouped(b))
            sums[b][s] += c;
        else
            add_product(f, b, s, c);
    }
    for (const auto &[b, sum] : sums) {
        if (sum.size() == 1) {
            add_product(f, b, sum.begin()->first, sum.begin()->second);
            continue;
        }
        Group g;
        g.b = b;
        g.s = sum;
        g.lo = g.hi = 0;
        for (const auto &[s, c] : sum) {
            const double l = binary(s) ? 0.0 : lo(s), h = binary(s) ? 1.0 : hi(s);
            g.lo += std::min(c * l, c * h);
            g.hi += std::max(c * l, c * h);
        }
        g.lower = f.push >= 0;
        g.upper = f.push <= 0;
        g.w = column(std::min(g.lo, 0.0), std::max(g.hi, 0.0), false);
        f.lin[g.w] += 1.0;
        groups_.push_back(std::move(g));
    }
    f.quad = std::move(rest);
}

// PreQLinearize 0: t x_b^2 - t x_b added (the push's way) for each binary b
// of the form, zero at binary points, with the least t (to the halving's
// precision) that makes the form convex; false where no t does.
bool Rewriter::shift(Form &f)
{
    if (f.push == 0)
        return false;
    std::vector<int> bins;
    double top = 0;
    for (const auto &[ij, c] : f.quad) {
        for (int j : {ij.first, ij.second})
            if (binary(j))
                bins.push_back(j);
        top = std::max(top, std::fabs(c));
    }
    std::sort(bins.begin(), bins.end());
    bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
    if (bins.empty() || !(top > 0))
        return false;
    auto shifted = [&](double t) {
        Form g = f;
        for (int b : bins)
            g.quad[{b, b}] += f.push * t;
        return psd(g);
    };
    double hi_t = top;
    int doublings = 0;
    while (!shifted(hi_t))
        if (++doublings > kShiftSteps)
            return false;   // the rest of the form is not convex
        else
            hi_t *= 2;
    double lo_t = 0;
    for (int k = 0; k < kShiftSteps && hi_t - lo_t > 1e-9 * top; ++k) {
        const double mid = 0.5 * (lo_t + hi_t);
        (shifted(mid) ? hi_t : lo_t) = mid;
    }
    for (int b : bins) {
        f.quad[{b, b}] += f.push * hi_t;
        f.lin[b] -= f.push * hi_t;
    }
    return true;
}

const Rewriter::Expansion &Rewriter::expansion(int y)
{
    auto it = expansions_.find(y);
    if (it != expansions_.end())
        return it->second;
    Expansion e;
    e.lo = std::ceil(lo(y) - 1e-9);
    const double range = std::floor(hi(y) + 1e-9) - e.lo;
    RangeRow link{{y}, {1.0}, e.lo, e.lo};   // y - sum 2^k bit_k = lo
    for (int k = 0; std::ldexp(1.0, k) <= range; ++k) {
        e.bits.push_back(column(0.0, 1.0, true));
        link.ind.push_back(e.bits.back());
        link.val.push_back(-std::ldexp(1.0, k));
    }
    // y's own bounds keep the sum within its range.
    rows_.push_back(std::move(link));
    return expansions_.emplace(y, std::move(e)).first->second;
}

// The products with an integer factor of finite bounds, through its bits:
// y w = lo w + sum_k 2^k bit_k w.  A square the push keeps convex stays.
void Rewriter::expand(Form &f)
{
    std::map<Pair, double> rest;
    for (const auto &[ij, c] : f.quad) {
        const auto [i, j] = ij;
        int y = -1;
        if (i == j) {
            if (c * f.push <= 0 && expandable(i))
                y = i;
        } else {
            const bool yi = expandable(i) && bounded(j), yj = expandable(j) && bounded(i);
            if (yi && yj)
                y = hi(i) - lo(i) <= hi(j) - lo(j) ? i : j;
            else if (yi || yj)
                y = yi ? i : j;
        }
        if (y < 0) {
            rest[ij] += c;
            continue;
        }
        const int w = y == i ? j : i;
        const Expansion e = expansion(y);
        f.lin[w] += c * e.lo;
        for (size_t k = 0; k < e.bits.size(); ++k)
            add_product(f, e.bits[k], w, c * std::ldexp(1.0, int(k)));
    }
    f.quad = std::move(rest);
}

void Rewriter::emit()
{
    for (const Product &pr : products_)
        for (const ProductRow &r : product_rows(pr.lo, pr.hi, pr.lower, pr.upper)) {
            RangeRow row{{}, {}, r.sense == '<' ? -oa::kInfinite : r.rhs,
                         r.sense == '>' ? oa::kInfinite : r.rhs};
            for (const auto &[j, v] : {std::pair{pr.z, r.z_coef}, {pr.b, r.b_coef}, {pr.s, r.s_coef}})
                if (v != 0.0) {
                    row.ind.push_back(j);
                    row.val.push_back(v);
                }
            rows_.push_back(std::move(row));
        }
    for (const Group &g : groups_)
        for (const ProductRow &r : product_rows(g.lo, g.hi, g.lower, g.upper)) {
            std::map<int, double> terms{{g.w, r.z_coef}};
            terms[g.b] += r.b_coef;
            if (r.s_coef != 0.0)
                for (const auto &[s, c] : g.s)
                    terms[s] += r.s_coef * c;
            rows_.push_back(sparse_row(terms, r.sense == '<' ? -oa::kInfinite : r.rhs,
                                       r.sense == '>' ? oa::kInfinite : r.rhs));
        }
    append_rows(p_, rows_);
    start_values();
}

// A start given for the model's columns carries over to the new ones.
void Rewriter::start_values()
{
    if (p_.start.empty())
        return;
    std::vector<double> &x = p_.start;
    auto given = [&](int j) { return x[size_t(j)] < kUndef; };
    for (const auto &[y, e] : expansions_) {
        if (!given(y))
            continue;
        const double v = std::round(x[size_t(y)] - e.lo);
        if (v < 0)
            continue;
        for (size_t k = 0; k < e.bits.size(); ++k)
            x[size_t(e.bits[k])] = std::fmod(std::floor(std::ldexp(v, -int(k))), 2.0);
    }
    for (const Product &pr : products_)
        if (given(pr.b) && given(pr.s))
            x[size_t(pr.z)] = x[size_t(pr.b)] * x[size_t(pr.s)];
    for (const Group &g : groups_) {
        bool all = given(g.b);
        double sum = 0;
        for (const auto &[s, c] : g.s) {
            all = all && given(s);
            sum += all ? c * x[size_t(s)] : 0.0;
        }
        if (all)
            x[size_t(g.w)] = x[size_t(g.b)] * sum;
    }
}

void Rewriter::run()
{
    const std::vector<QConstr> &qcs = m_.img.qconstrs;
    if (p_.q_val.empty() && qcs.empty())
        return;
    if (std::none_of(p_.kind.begin(), p_.kind.end(),
                     [](int k) { return k == int(VarKind::kInteger); }))
        return;
    bool changed = false;
    // Several objectives beside a quadratic one stay refused as they are.
    if (!p_.q_val.empty() && m_.img.num_obj <= 1) {
        Form f;
        f.push = p_.sense < 0 ? -1 : 1;
        for (size_t k = 0; k < p_.q_val.size(); ++k)
            f.quad[{std::min(p_.q_row[k], p_.q_col[k]), std::max(p_.q_row[k], p_.q_col[k])}] +=
                p_.q_val[k];
        if (rewrite(f, false)) {
            changed = true;
            p_.q_row.clear();
            p_.q_col.clear();
            p_.q_val.clear();
            for (const auto &[ij, c] : f.quad)
                if (c != 0.0) {
                    p_.q_row.push_back(ij.first);
                    p_.q_col.push_back(ij.second);
                    p_.q_val.push_back(c);
                }
            for (const auto &[j, c] : f.lin)
                p_.cost[size_t(j)] += c;
            p_.offset += f.constant;
        }
    }
    std::vector<QConstr> rows;
    for (size_t i = 0; i < qcs.size(); ++i) {
        const QConstr &qc = qcs[i];
        Form f;   // quad + lin - rhs (sense) 0
        f.push = qc.sense == '<' ? 1 : qc.sense == '>' ? -1 : 0;
        f.constant = -qc.rhs;
        for (const QTerm &t : qc.quad)
            f.quad[{std::min(t.i, t.j), std::max(t.i, t.j)}] += t.v;
        for (const Nz &z : qc.lin)
            f.lin[z.j] += z.v;
        if (!rewrite(f, true))
            continue;
        if (rows.empty())
            rows = qcs;
        QConstr &out = rows[i];
        out.lin.clear();
        out.quad.clear();
        for (const auto &[j, c] : f.lin)
            if (c != 0.0)
                out.lin.push_back({j, c});
        for (const auto &[ij, c] : f.quad)
            if (c != 0.0)
                out.quad.push_back({ij.first, ij.second, c});
        out.rhs = -f.constant;
        changed = true;
    }
    if (!changed)
        return;
    if (!rows.empty())
        rf_.qconstrs = std::move(rows);
    emit();
    rf_.changed = true;
}

// What a column is, for messages.
std::string described(const ModelData &m, const Problem &p, int j)
{
    std::string buf;
    std::string name = size_t(j) < m.img.vars.n ? std::string(m.var_name(size_t(j), buf))
                                                 : "a column of the reformulation";
    const bool integer = !p.kind.empty() && p.kind[size_t(j)] == int(VarKind::kInteger);
    const bool bounded = finite(p.col_lo[size_t(j)]) && finite(p.col_hi[size_t(j)]);
    return name + (integer ? (bounded ? " (integer)" : " (integer without finite bounds)")
                           : (bounded ? " (continuous)" : " (continuous without finite bounds)"));
}

}   // namespace

void rewrite_binary_products(const ModelData &m, Problem &p, Reformulation &rf,
                             const RunParams &params)
{
    Rewriter(m, p, rf, params).run();
}

std::string spatial_product(const ModelData &m, const Problem &p, const std::vector<QTerm> &q,
                            int sign)
{
    auto binary = [&](int j) {
        return !p.kind.empty() && p.kind[size_t(j)] == int(VarKind::kInteger) &&
               p.col_lo[size_t(j)] == 0.0 && p.col_hi[size_t(j)] == 1.0;
    };
    const std::map<Pair, double> terms = oa::merged(q);
    // A product of two columns neither of which is binary, else a square
    // that the push makes concave.
    for (const auto &[ij, c] : terms)
        if (ij.first != ij.second && c != 0.0 && !binary(ij.first) && !binary(ij.second))
            return "; the product of " + described(m, p, ij.first) + " and " +
                   described(m, p, ij.second) +
                   " needs spatial branching, which is not done: it is solved exactly when "
                   "one factor is binary (or an integer with finite bounds) and the other has "
                   "finite bounds, as linearize() also makes it linear";
    for (const auto &[ij, c] : terms)
        if (ij.first == ij.second && (sign == 0 || c * sign < 0) && !binary(ij.first))
            return "; the square of " + described(m, p, ij.first) +
                   (sign == 0 ? " in an equality" : " on its concave side") +
                   " needs spatial branching, which is not done: it is solved exactly for an "
                   "integer with finite bounds";
    return "";
}

// ---------------------------------------------------------------- cones over binaries

void mark_binary_cone(ConvexRow &row, const Problem &p)
{
    row.over_binaries = false;
    if (!row.cone || p.kind.empty())
        return;
    std::vector<int> seen;
    for (const Affine &t : row.terms) {
        if (t.lin.empty())
            continue;
        if (t.lin.size() != 1 || t.c != 0.0)
            return;
        const int j = t.lin[0].first;
        if (p.kind[size_t(j)] != int(VarKind::kInteger) || p.col_lo[size_t(j)] != 0.0 ||
            p.col_hi[size_t(j)] != 1.0)
            return;
        seen.push_back(j);
    }
    std::sort(seen.begin(), seen.end());
    if (seen.empty() || std::adjacent_find(seen.begin(), seen.end()) != seen.end())
        return;
    row.over_binaries = true;
}

namespace {

// The greedy order at x and the slopes of the envelope along it: the
// columns by falling x, each with the rise of sqrt(c + sum a) as it joins.
// Returns sqrt(c), the envelope at 0.
double greedy_slopes(const ConvexRow &row, const double *x,
                     std::vector<std::pair<int, double>> &slopes)
{
    double c = 0;
    slopes.clear();
    for (const Affine &t : row.terms)
        if (t.lin.empty())
            c += t.c * t.c;
        else
            slopes.push_back({t.lin[0].first, t.lin[0].second * t.lin[0].second});
    std::stable_sort(slopes.begin(), slopes.end(),
                     [&](const auto &a, const auto &b) { return x[a.first] > x[b.first]; });
    const double base = std::sqrt(c);
    double sum = c, root = base;
    for (auto &[j, a] : slopes) {
        sum += a;
        const double next = std::sqrt(sum);
        // sqrt(s + a) - sqrt(s), without the cancellation
        a = next + root > 0 ? a / (next + root) : 0.0;
        root = next;
    }
    return base;
}

}   // namespace

double binary_cone_value(const ConvexRow &row, const double *x)
{
    std::vector<std::pair<int, double>> slopes;
    double v = greedy_slopes(row, x, slopes);
    for (const auto &[j, s] : slopes)
        v += s * x[j];
    return v - row.head.at(x);
}

Row binary_cone_cut(const ConvexRow &row, const double *x)
{
    std::vector<std::pair<int, double>> slopes;
    const double base = greedy_slopes(row, x, slopes);
    std::map<int, double> coef;
    for (const auto &[j, s] : slopes)
        coef[j] += s;
    for (const auto &[j, a] : row.head.lin)
        coef[j] -= a;
    Row r;
    r.sense = '<';
    for (const auto &[j, v] : coef) {
        r.ind.push_back(j);
        r.val.push_back(v);
    }
    r.rhs = row.head.c - base;
    return r;
}

}   // namespace hvx::solve
