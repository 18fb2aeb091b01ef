// problem.cpp: checks over the solver-neutral problem, and its rows.
#include "solve/adapters/problem.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvx::solve {

int Budget::reached(double iters, double node_count)
{
    if (out == 0 && iteration_limit < 1e100 && iterations + iters >= iteration_limit)
        out = kIterationLimit;
    else if (out == 0 && node_limit < 1e100 && nodes + node_count >= node_limit)
        out = kNodeLimit;
    return out;
}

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
    local.iteration_limit = o.iteration_limit;
    local.node_limit = o.node_limit;
    return local;
}

const Options &with_budget(const Options &o, Options &copy, Budget &local)
{
    if (o.budget)
        return o;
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
        std::sort(members.begin(), members.end());
        int first = -1;
        for (int t = 0; t < static_cast<int>(members.size()); ++t)
            if (std::fabs(x[members[t].second]) > tol) {
                if (first < 0)
                    first = t;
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
        return !p.kind.empty() && p.kind[j] != 0 && std::round(v) != 0 ? 1e100 : v;
    };
    const size_t width = std::min(order.size(), size_t(p.sos_type[k]));
    size_t best = 0;
    double most = -1;
    for (size_t t = 0; t + width <= order.size(); ++t) {
        double v = 0;
        for (size_t w = 0; w < width; ++w)
            v += lean(t + w);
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
    std::vector<int> start(size_t(ncols) + 1, 0);
    for (int j = 0; j < ncols; ++j)
        start[size_t(j) + 1] = start[size_t(j)] + count[size_t(j)];
    std::vector<int> index(size_t(start.back()));
    std::vector<double> value(size_t(start.back()));
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int j = 0; j < built; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            index[size_t(fill[size_t(j)])] = p.a_index[size_t(k)];
            value[size_t(fill[size_t(j)]++)] = p.a_value[size_t(k)];
        }
    for (const RangeRow &r : rows) {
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
        hessian[size_t(i)][j] += p.q_val[t];
        hessian[size_t(j)][i] += p.q_val[t];
    }
    return hessian;
}

bool flat_along(const std::vector<std::map<int, double>> &hessian, std::span<const double> d)
{
    for (const auto &row : hessian) {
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

}   // namespace hvx::solve
