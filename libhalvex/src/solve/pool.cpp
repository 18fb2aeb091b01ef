// pool.cpp: the solution pool of a MIP, by re-solves that exclude the
// solutions found.
//
// A found assignment v of the integer columns is excluded by one row that
// asks for a distance of at least 1 from it:
//     sum over columns at their lower bound   (x_j - l_j)
//   + sum over columns at their upper bound   (u_j - x_j)
//   + sum over columns strictly inside        |x_j - v_j|   >= 1.
// Each term is a whole number >= 0 at integer points, so the row holds at
// every assignment but v.  Binaries always sit at a bound; a general
// integer inside its bounds has |x_j - v_j| written with columns of its
// own, e+ - e- = x_j - v_j, and one of e+, e- at 0: with both bounds finite
// e+ <= (u_j - v_j) z, e- <= (v_j - l_j)(1 - z) over a binary z; with a
// bound infinite the SOS1 set {e+, e-}, which CBC branches on.
#include "solve/pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "registry/error.hpp"
#include "solve/reformulate.hpp"

namespace hvx::solve {

namespace {

constexpr double kInf = 1e100;

bool is_integer(const Problem &p, int j) { return !p.kind.empty() && p.kind[size_t(j)] == 1; }

// The bounds of integer column j, rounded inwards.
double low(const Problem &p, int j) { return std::ceil(p.col_lo[size_t(j)] - 1e-9); }
double high(const Problem &p, int j) { return std::floor(p.col_hi[size_t(j)] + 1e-9); }

// Where x_j stands: -1 at its lower bound, 1 at its upper one, 0 inside.
int side(const Problem &p, int j, double v)
{
    if (v <= low(p, j))
        return -1;
    if (v >= high(p, j))
        return 1;
    return 0;
}

int add_column(Problem &q, double lo, double hi, int kind)
{
    q.cost.push_back(0.0);
    q.col_lo.push_back(lo);
    q.col_hi.push_back(hi);
    q.kind.push_back(kind);
    if (!q.start.empty())
        q.start.push_back(1e101);
    return q.ncols++;
}

// Appends the row (and columns) that exclude the integer part of x.
void exclude(Problem &q, int model_cols, const std::vector<double> &x)
{
    std::vector<RangeRow> rows;
    RangeRow cut{{}, {}, 1.0, kInf};
    for (int j = 0; j < model_cols; ++j) {
        if (!is_integer(q, j))
            continue;
        const double v = std::round(x[size_t(j)]);
        const double lo = low(q, j), hi = high(q, j);
        switch (side(q, j, v)) {
        case -1:
            cut.ind.push_back(j);
            cut.val.push_back(1.0);
            cut.lo += lo;
            break;
        case 1:
            cut.ind.push_back(j);
            cut.val.push_back(-1.0);
            cut.lo -= hi;
            break;
        default: {
            const bool finite = lo > -kInf && hi < kInf;
            const int up = add_column(q, 0.0, finite ? hi - v : kInf, 0);
            const int down = add_column(q, 0.0, finite ? v - lo : kInf, 0);
            rows.push_back({{j, up, down}, {1.0, -1.0, 1.0}, v, v});
            if (finite) {
                const int z = add_column(q, 0.0, 1.0, 1);
                rows.push_back({{up, z}, {1.0, -(hi - v)}, -kInf, 0.0});
                rows.push_back({{down, z}, {1.0, v - lo}, -kInf, v - lo});
            } else {
                if (q.sos_start.empty())
                    q.sos_start.push_back(0);
                q.sos_type.push_back(1);
                q.sos_index.insert(q.sos_index.end(), {up, down});
                q.sos_weight.insert(q.sos_weight.end(), {1.0, 2.0});
                q.sos_start.push_back(int(q.sos_index.size()));
            }
            cut.ind.push_back(up);
            cut.val.push_back(1.0);
            cut.ind.push_back(down);
            cut.val.push_back(1.0);
            break;
        }
        }
    }
    rows.push_back(std::move(cut));
    append_rows(q, rows);
}

bool same_integers(const Problem &p, int model_cols, const std::vector<double> &a,
                   const std::vector<double> &b)
{
    for (int j = 0; j < model_cols; ++j)
        if (is_integer(p, j) && std::round(a[size_t(j)]) != std::round(b[size_t(j)]))
            return false;
    return true;
}

}   // namespace

bool pool_refuses(const Problem &p, int model_cols, std::string &why)
{
    for (int j = 0; j < model_cols && j < p.ncols; ++j) {
        if (!p.kind.empty() && (p.kind[size_t(j)] == 2 || p.kind[size_t(j)] == 3)) {
            why = "the solution pool cannot take semi-continuous or semi-integer variables";
            return true;
        }
    }
    return false;
}

void search_pool(const Problem &p, int model_cols, const Options &o, const PoolSettings &set,
                 const PoolSolve &solve_fn, const SolveContext &ctx, Result &r,
                 double &pool_bound)
{
    const int sense = p.sense;
    auto better = [&](double a, double b) { return sense * a < sense * b; };
    std::vector<std::vector<double>> found{r.x};
    std::vector<double> found_obj{r.objval};
    // The worst objective a pool solution may have.
    const double z0 = r.objval;
    const double allowed = std::min(set.gap_abs, set.gap < kInf ? set.gap * std::fabs(z0) : kInf);
    const bool limited = allowed < kInf;
    const double worst = limited ? z0 + sense * allowed : sense * kInf;
    auto within = [&](double z) {
        return !limited || sense * z <= sense * worst + 1e-9 * (1.0 + std::fabs(worst));
    };
    // Mode 1 keeps the other solutions its search met.
    if (set.mode == 1)
        for (size_t k = 0; k < r.pool_x.size(); ++k) {
            const auto &x = r.pool_x[k];
            if (x.size() < size_t(model_cols) || !within(r.pool_obj[k]))
                continue;
            if (std::any_of(found.begin(), found.end(), [&](const std::vector<double> &f) {
                    return same_integers(p, model_cols, f, x);
                }))
                continue;
            found.push_back(x);
            found_obj.push_back(r.pool_obj[k]);
        }
    pool_bound = r.objbound;
    bool any_integer = false;
    for (int j = 0; j < model_cols; ++j)
        any_integer = any_integer || is_integer(p, j);
    Problem q = p;
    q.start.clear();
    // The gap as a row on a linear objective (a solver's cutoff may prune
    // by more than it is asked to, where it finds the objective integral);
    // without it, a solution beyond the gap ends the search all the same.
    if (limited && any_integer && p.q_val.empty()) {
        RangeRow row{{}, {}, -kInf, kInf};
        for (int j = 0; j < p.ncols; ++j)
            if (p.cost[size_t(j)] != 0.0) {
                row.ind.push_back(j);
                row.val.push_back(p.cost[size_t(j)]);
            }
        const double edge = worst - p.offset, slack = 1e-9 * (1.0 + std::fabs(worst));
        (sense > 0 ? row.hi : row.lo) = edge + sense * slack;
        append_rows(q, {row});
    }
    if (any_integer)
        for (const auto &x : found)
            exclude(q, model_cols, x);
    int stop = 0;
    bool complete = !any_integer;
    while (!complete && found.size() < size_t(set.solutions)) {
        if (ctx.stopped()) {
            stop = kInterrupted;
            break;
        }
        const double left = ctx.time_left();
        if (left <= 0) {
            stop = kTimeLimit;
            break;
        }
        Options so = o;
        so.time_limit = left;
        so.solver_log = false;
        so.best_obj_stop = -kInf;
        if (set.mode == 1)
            so.solution_limit = 1;
        Result s = solve_fn(q, so);
        if (s.has_solution && s.x.size() >= size_t(model_cols)) {
            s.x.resize(size_t(p.ncols));
            // A solver that gave back an excluded point did not take the
            // exclusions: the pool would not be what it claims.
            if (std::any_of(found.begin(), found.end(), [&](const std::vector<double> &f) {
                    return same_integers(p, model_cols, f, s.x);
                }))
                fail(HVX_ERROR_NOT_SUPPORTED,
                     "the solution pool search met a solution it had excluded");
            if (!within(s.objval)) {
                complete = true;
                break;
            }
            exclude(q, model_cols, s.x);
            found.push_back(std::move(s.x));
            found_obj.push_back(s.objval);
            if (set.mode == 1 || s.status == kOptimal)
                continue;
            stop = s.status;
            if (s.is_mip && std::fabs(s.objbound) < kInf)
                pool_bound = s.objbound;
            break;
        }
        if (s.status == kInfeasible || s.status == kCutoff || s.status == kInfOrUnbd) {
            complete = true;
            break;
        }
        stop = s.status == kLoaded ? kNumeric : s.status;
        if (set.mode == 2)
            pool_bound = s.has_bound ? s.objbound : found_obj.back();
        break;
    }
    if (set.mode == 2 && !stop)
        pool_bound = limited && found.size() < size_t(set.solutions) ? worst : found_obj.back();
    std::vector<size_t> order(found.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return better(found_obj[a], found_obj[b]); });
    r.x = std::move(found[order[0]]);
    r.objval = found_obj[order[0]];
    r.pool_x.clear();
    r.pool_obj.clear();
    for (size_t k = 1; k < order.size(); ++k) {
        r.pool_x.push_back(std::move(found[order[k]]));
        r.pool_obj.push_back(found_obj[order[k]]);
    }
    r.solcount = 1 + int(r.pool_x.size());
    if (stop)
        r.status = stop;
    if (o.solver_log && o.log) {
        char line[160];
        std::snprintf(line, sizeof line, "Solution pool: %d solution%s, objectives %.9e to %.9e%s",
                      r.solcount, r.solcount == 1 ? "" : "s", r.objval,
                      r.pool_obj.empty() ? r.objval : r.pool_obj.back(),
                      stop ? " (search stopped)" : "");
        o.log(line);
    }
}

}   // namespace hvx::solve
