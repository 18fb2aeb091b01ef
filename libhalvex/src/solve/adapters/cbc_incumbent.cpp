// cbc_incumbent.cpp: the checks of the point a CBC search keeps.
#include "solve/adapters/cbc_incumbent.hpp"

#include <algorithm>
#include <cmath>

namespace hvx::solve::cbc {

double Incumbent::objective(const double *x) const
{
    double v = p->offset;
    for (int j = 0; j < p->ncols; ++j)
        v += p->cost[j] * x[j];
    return v;
}

bool Incumbent::feasible(const double *x)
{
    const double tol = std::max(o->feasibility_tol, 1e-6) * 10;
    for (int j = 0; j < p->ncols; ++j)
        if (x[j] < p->col_lo[j] - tol || x[j] > p->col_hi[j] + tol)
            return false;
    // The caller's tolerance, not a round's tightened one: a point kept
    // before a round tightened it stays a solution of the model.
    if (!integral(x, std::max(int_tol, o->int_feas_tol)))
        return false;
    // The rows and lazy rows hold with the integer columns whole, as CBC
    // checks them, and at x as it is: x is the point reported.
    if (!holds_whole(x, lazy->size()) || !holds_whole(x, lazy->size(), false))
        return false;
    return sos_satisfied(*p, {x, size_t(p->ncols)}, tol);
}

void Incumbent::within_bounds(std::vector<double> &x) const
{
    for (int j = 0; j < p->ncols && j < static_cast<int>(x.size()); ++j)
        if (p->col_lo[j] <= p->col_hi[j])
            x[j] = std::clamp(x[j], p->col_lo[j], p->col_hi[j]);
}

bool Incumbent::holds_whole(const double *x, size_t nlazy, bool made_whole, double tol)
{
    if (tol <= 0)
        tol = std::max(o->feasibility_tol, 1e-6);
    whole.assign(x, x + p->ncols);
    if (!p->kind.empty() && made_whole)
        for (int j = 0; j < p->ncols; ++j)
            if (p->kind[j] == 1)
                whole[j] = std::round(x[j]);
    activity.assign(p->nrows, 0.0);
    for (int j = 0; j < p->ncols; ++j)
        if (whole[j] != 0)
            for (int k = p->a_start[j]; k < p->a_start[j + 1]; ++k)
                activity[p->a_index[k]] += p->a_value[k] * whole[j];
    for (int i = 0; i < p->nrows; ++i) {
        double scale = 1 + std::fabs(activity[i]) * 1e-9;
        if (activity[i] < p->row_lo[i] - tol * scale || activity[i] > p->row_hi[i] + tol * scale)
            return false;
    }
    for (size_t k = 0; k < nlazy && k < lazy->size(); ++k)
        if ((*lazy)[k].violation(whole.data()) > tol)
            return false;
    return true;
}

double Incumbent::fraction(const double *x) const
{
    double most = 0;
    for (int j = 0; j < p->ncols && !p->kind.empty(); ++j)
        if (p->kind[j] == 1)
            most = std::max(most, std::fabs(x[j] - std::round(x[j])));
    return most;
}

bool Incumbent::consider(const double *x, double obj)
{
    // A kept point that a lazy row given since then breaks holds nothing
    // back: a worse candidate that satisfies them all is kept in its place.
    if (!point.empty() && !better(obj, point_obj) && feasible(point.data()))
        return false;
    if (!feasible(x)) {
        if (integral(x) && !holds_whole(x, lazy->size()) && holds_whole(x, lazy->size(), false)) {
            if (edge_frac == 0 || better(obj, edge_obj))
                edge_obj = obj;
            edge_frac = std::max(edge_frac, fraction(x));
        }
        return false;
    }
    point.assign(x, x + p->ncols);
    point_obj = obj;
    found.push_back(point);
    found_obj.push_back(obj);
    return true;
}

bool Incumbent::same_point(const std::vector<double> &a, const std::vector<double> &b) const
{
    const double tol = std::max({o->feasibility_tol, int_tol, 1e-9}) * 10;
    for (size_t j = 0; j < a.size() && j < b.size(); ++j)
        if (std::fabs(a[j] - b[j]) > tol * (1 + std::fabs(a[j])))
            return false;
    return a.size() == b.size();
}

bool Incumbent::integral(const double *x, double tol) const
{
    if (p->kind.empty())
        return true;
    for (int j = 0; j < p->ncols; ++j)
        if (p->kind[j] == 1 && std::fabs(x[j] - std::round(x[j])) > tol)
            return false;
    return true;
}

}   // namespace hvx::solve::cbc
