// problem.cpp: checks over the solver-neutral problem, and its rows.
#include "solve/adapters/problem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace hvx::solve {

namespace {

// Helpers the solver adapters share over the solver-neutral problem. Budget functions decide when
// a solve stops: side solves get the parent's Budget by pointer, so the first limit reached is
// seen by every solve holding it. The SOS functions test a point and pick the members to keep;
// append_rows rebuilds the column-wise matrix. The Hessian pair expands quadratic terms and tests
// a direction against them. The last function looks for a row that no integer point can meet, with
// whole_gcd supplying the spacing of the row's values.
constexpr double kInf = 1e100;   // the problem's infinite bound

// The least power of ten, up to 1e6, that makes every value of v whole,
// with the gcd of the values so scaled; {0, 0} when none does.
std::pair<double, double> whole_gcd(const std::vector<double> &v)
{
    // Scales are tried upwards, so the smallest that works wins: {0.2, 0.35} fails at 1 and at 10
    // (3.5), and at 100 gives 20 and 35, hence {100, 5}.
    for (double scale = 1; scale <= 1e6; scale *= 10) {
        std::int64_t g = 0;
        bool whole = true;
        for (size_t t = 0; t < v.size() && whole; ++t) {
            const double a = std::fabs(v[t]) * scale;
            // Below 1e15 a double still resolves whole numbers and llround fits 64 bits; a NaN or
            // infinite value fails this comparison too.
            whole = a < 1e15 && std::fabs(a - std::round(a)) <= 1e-9 * std::max(1.0, a);
            if (whole)
                g = std::gcd(g, std::int64_t(std::llround(a)));
        }
        // g stays 0 when v is empty or holds only zeros, so such input ends in {0, 0}.
        if (whole && g > 0)
            return {scale, double(g)};
    }
    return {0, 0};
}

}   // namespace

// The first limit reached sticks: once `out` is set, later calls return it unchanged. The
// arguments are only compared, not added to the totals; spend() does that. With a limit of 100 and
// 70 iterations taken, a run reports the limit from its 30th iteration on.
int Budget::reached(double iters, double node_count)
{
    if (out == 0 && iteration_limit < 1e100 && iterations + iters >= iteration_limit)
        out = kIterationLimit;
    else if (out == 0 && node_limit < 1e100 && nodes + node_count >= node_limit)
        out = kNodeLimit;
    return out;
}

// The flag is asked before the budget, so an interrupt wins when both apply.
int stop_reason(const Options &o)
{
    if (o.interrupt && o.interrupt->load())
        return kInterrupted;
    return o.budget ? o.budget->out : 0;
}

Budget &budget_of(const Options &o, Budget &local)
{
    if (o.budget)
        return *o.budget;
    // Only the limits are written; the counts and `out` of `local` stay as the caller made them.
    local.iteration_limit = o.iteration_limit;
    local.node_limit = o.node_limit;
    return local;
}

const Options &with_budget(const Options &o, Options &copy, Budget &local)
{
    if (o.budget)
        return o;
    // `copy` keeps a pointer to `local`, so both must outlive every use of the returned options.
    copy = o;
    copy.budget = &budget_of(o, local);
    return copy;
}

bool sos_satisfied(const Problem &p, std::span<const double> x, double tol)
{
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        std::vector<std::pair<double, int>> members;
        for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
            members.push_back({p.sos_weight[t], p.sos_index[t]});
        // Neighbours are meant in weight order, not storage order; equal weights fall back to the
        // column index.
        std::sort(members.begin(), members.end());
        int first = -1;
        for (int t = 0; t < static_cast<int>(members.size()); ++t)
            if (std::fabs(x[members[t].second]) > tol) {
                if (first < 0)
                    first = t;
                // Measures the span from the first nonzero member: in an SOS2 set, positions 1 and
                // 2 pass (2 - 1 < 2), 1 and 3 do not.
                if (t - first >= p.sos_type[k])
                    return false;
            }
    }
    return true;
}

std::vector<int> sos_support(const Problem &p, size_t k, std::span<const double> x, double tol)
{
    std::vector<std::pair<double, int>> order;
    for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
        order.push_back({p.sos_weight[t], p.sos_index[t]});
    std::sort(order.begin(), order.end());
    auto lean = [&](size_t t) {
        const int j = order[t].second;
        const double v = std::fabs(x[j]);
        if (v <= tol)
            return 0.0;
        // 1e100 outweighs ordinary values, so a window holding such a member beats windows of
        // large continuous ones.
        return !p.kind.empty() && p.kind[j] != 0 && std::round(v) != 0 ? 1e100 : v;
    };
    // A set with fewer members than its type gets one window over all of them.
    const size_t width = std::min(order.size(), size_t(p.sos_type[k]));
    size_t best = 0;
    double most = -1;
    for (size_t t = 0; t + width <= order.size(); ++t) {
        double v = 0;
        for (size_t w = 0; w < width; ++w)
            v += lean(t + w);
        // Strict comparison keeps the earliest window on ties; starting from -1, a point that is
        // all zero still yields the first window.
        if (v > most) {
            most = v;
            best = t;
        }
    }
    std::vector<int> on;
    for (size_t w = 0; w < width; ++w)
        on.push_back(order[best + w].second);
    return on;
}

void append_rows(Problem &p, const std::vector<RangeRow> &rows)
{
    const int ncols = p.ncols;
    // May be less than ncols: columns added since then have no old entries and start from a count
    // of 0.
    const int built = static_cast<int>(p.a_start.size()) - 1;   // columns in the matrix
    std::vector<int> count(size_t(ncols), 0);
    for (int j = 0; j < built; ++j)
        count[size_t(j)] = p.a_start[size_t(j) + 1] - p.a_start[size_t(j)];
    // Zero coefficients are left out: some of CBC's cut generators trip
    // over explicit zeros.
    for (const RangeRow &r : rows)
        for (size_t k = 0; k < r.ind.size(); ++k)
            if (r.val[k] != 0.0)
                ++count[size_t(r.ind[k])];
    // Prefix sums of the counts: {2, 0, 1} gives starts {0, 2, 2, 3}. The counting above must skip
    // the same entries as the filling below, or slots would be left unfilled or overrun.
    std::vector<int> start(size_t(ncols) + 1, 0);
    for (int j = 0; j < ncols; ++j)
        start[size_t(j) + 1] = start[size_t(j)] + count[size_t(j)];
    std::vector<int> index(size_t(start.back()));
    std::vector<double> value(size_t(start.back()));
    // Next free slot of each column. Old entries go in first, so new row indices follow them.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int j = 0; j < built; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            index[size_t(fill[size_t(j)])] = p.a_index[size_t(k)];
            value[size_t(fill[size_t(j)]++)] = p.a_value[size_t(k)];
        }
    for (const RangeRow &r : rows) {
        // A row without nonzeros whose sides exclude 0 is still appended, so its infeasibility is
        // not lost. Dropped rows take no number, so positions in `rows` need not match the new row
        // indices.
        const bool empty =
            std::all_of(r.val.begin(), r.val.end(), [](double v) { return v == 0.0; });
        if (empty && r.lo <= 0.0 && r.hi >= 0.0)
            continue;   // holds whatever the solution
        const int i = p.nrows++;
        p.row_lo.push_back(r.lo);
        p.row_hi.push_back(r.hi);
        for (size_t k = 0; k < r.ind.size(); ++k) {
            const int j = r.ind[k];
            if (r.val[k] == 0.0)
                continue;
            index[size_t(fill[size_t(j)])] = i;
            value[size_t(fill[size_t(j)]++)] = r.val[k];
        }
    }
    // Replaced only now, since the copy above still reads the old arrays.
    p.a_start = std::move(start);
    p.a_index = std::move(index);
    p.a_value = std::move(value);
}

double Row::violation(const double *x) const
{
    double a = 0;
    for (size_t k = 0; k < ind.size(); ++k)
        a += val[k] * x[ind[k]];
    switch (sense) {
    case '<': return std::max(0.0, a - rhs);
    case '>': return std::max(0.0, rhs - a);
    default: return std::fabs(a - rhs);
    }
}

std::vector<std::map<int, double>> hessian_rows(const Problem &p)
{
    std::vector<std::map<int, double>> hessian(static_cast<size_t>(p.ncols));
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        const int i = p.q_row[t], j = p.q_col[t];
        // On the diagonal both additions hit the same entry, giving the second derivative: 3 x^2
        // becomes 6, while 3 x y puts 3 in each of two rows.
        hessian[size_t(i)][j] += p.q_val[t];
        hessian[size_t(j)][i] += p.q_val[t];
    }
    return hessian;
}

bool flat_along(const std::vector<std::map<int, double>> &hessian, std::span<const double> d)
{
    for (const auto &row : hessian) {
        // Starting at 1 keeps the tolerance above zero for empty or tiny rows. It does not scale
        // with d, so the length of d affects the outcome.
        double qd = 0.0, qmag = 1.0;
        for (const auto &[j, v] : row) {
            qd += v * d[size_t(j)];
            qmag += std::fabs(v);
        }
        if (std::fabs(qd) > 1e-9 * qmag)
            return false;
    }
    return true;
}

void strip_columns_and_rows(Result &r, int ncols, int nrows)
{
    // Only shortens: a vector the solver left empty stays empty.
    auto cut = [](auto &v, int n) {
        if (v.size() > size_t(n))
            v.resize(size_t(n));
    };
    cut(r.x, ncols);
    cut(r.rc, ncols);
    cut(r.vbasis, ncols);
    cut(r.pi, nrows);
    cut(r.row_activity, nrows);
    cut(r.cbasis, nrows);
}

// True is a proof of infeasibility up to the tolerance; false proves nothing. The first pass fixes
// integer columns, the second sorts each row's entries into constants and coefficients, the third
// tests the rows.
bool row_without_integer_point(const Problem &p, double tol)
{
    if (p.kind.empty())
        return false;
    // An integer column that rows of its own alone hold to one whole value
    // is fixed there (x3 in 14.7963 <= 4.741 x3 <= 23.1317 is 4): the rest
    // of a row over it may leave no integer point where the whole row does.
    std::vector<double> lo_of = p.col_lo, hi_of = p.col_hi;
    {
        // Entries per row; a count of 1 marks a row that acts as a bound on its single column.
        std::vector<int> count(size_t(p.nrows), 0);
        for (int k = 0; k < int(p.a_index.size()); ++k)
            ++count[size_t(p.a_index[size_t(k)])];
        for (int j = 0; j + 1 < int(p.a_start.size()) && j < p.ncols; ++j) {
            if (p.kind[size_t(j)] != int(VarKind::kInteger))
                continue;
            double lo = lo_of[size_t(j)], hi = hi_of[size_t(j)];
            for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
                const size_t i = size_t(p.a_index[size_t(k)]);
                const double a = p.a_value[size_t(k)];
                if (count[i] != 1 || a == 0)
                    continue;
                // a x within the row's sides widened as below.
                const double rl = p.row_lo[i], rh = p.row_hi[i];
                const double wl = rl > -kInf ? rl - tol * (1 + std::fabs(rl)) : -kInf;
                const double wh = rh < kInf ? rh + tol * (1 + std::fabs(rh)) : kInf;
                // Dividing by a negative coefficient swaps the ends.
                const double l = a > 0 ? wl / a : wh / a, h = a > 0 ? wh / a : wl / a;
                // An open side divided by an ordinary coefficient stays huge and is ignored here,
                // leaving the column's bound as it was.
                if (std::fabs(l) < 1e12)
                    lo = std::max(lo, l);
                if (std::fabs(h) < 1e12)
                    hi = std::min(hi, h);
            }
            // The tolerance keeps a bound just past a whole number, such as 4.0000001, from
            // rounding up to 5.
            lo = std::ceil(lo - tol);
            hi = std::floor(hi + tol);
            // Crossed bounds (lo > hi) leave the column as it was; only a single remaining value
            // fixes it.
            if (lo == hi && std::fabs(lo) < 1e12)
                lo_of[size_t(j)] = hi_of[size_t(j)] = lo;
        }
    }
    // Per row: its coefficients on integer columns, the value of its fixed
    // columns, and whether a continuous column that may move stands in it.
    std::vector<std::vector<double>> coefs(size_t(p.nrows));
    std::vector<double> fixed_part(size_t(p.nrows), 0.0);
    std::vector<char> integral(size_t(p.nrows), 1);
    for (int j = 0; j + 1 < int(p.a_start.size()) && j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            const double v = p.a_value[size_t(k)];
            if (lo_of[size_t(j)] == hi_of[size_t(j)])
                fixed_part[i] += v * lo_of[size_t(j)];
            else if (p.kind[size_t(j)] == int(VarKind::kInteger))
                coefs[i].push_back(v);
            else
                integral[i] = 0;
        }
    for (int i = 0; i < p.nrows; ++i) {
        const double lo = p.row_lo[size_t(i)], hi = p.row_hi[size_t(i)];
        if (lo <= -kInf || hi >= kInf)
            continue;   // one side open: some multiple lies beyond the other
        const std::vector<double> &coef = coefs[size_t(i)];
        const double fixed = fixed_part[size_t(i)];
        // A continuous column that can move may fill any gap, and with no moving integer column
        // there is no spacing to test.
        if (!integral[size_t(i)] || coef.empty())
            continue;
        const auto [scale, g] = whole_gcd(coef);
        if (g == 0)
            continue;
        // The row takes the multiples of g / scale (beside the fixed part);
        // none within its sides widened well past the tolerance.
        const double step = g / scale;
        const double slack = tol * (1 + std::max(std::fabs(lo), std::fabs(hi)));
        // For -9 x - 0.33 y = 17 the scale is 100 and g is 3, so step is 0.03; 17 / 0.03 is about
        // 566.67, and with tol 1e-6 the ends round to 567 and 566: no multiple fits.
        const double a = (lo - fixed - slack) / step, b = (hi - fixed + slack) / step;
        // Quotients of 1e12 or more are skipped, as rounding error there could hide a whole
        // number.
        if (std::fabs(a) < 1e12 && std::fabs(b) < 1e12 && std::ceil(a) > std::floor(b))
            return true;
    }
    return false;
}

}   // namespace hvx::solve
