// outcome.cpp: a solve's result on its way into the model.
#include "solve/outcome.hpp"

#include "solve/adapters/highs_adapter.hpp"
#include "solve/context.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "registry/error.hpp"
#include "solve/model_problem.hpp"
#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

// VarPreStat of the committed model's variables: 0 for a variable that
// HiGHS's presolve keeps, -1 for one it removes (none with Presolve 0).
bool presolve_statuses(const ModelData &m, std::vector<int> &stat)
{
    const size_t n = size_t(m.img.vars.n);
    if (run_params(*m.env).presolve == 0) {
        stat.assign(n, 0);
        return true;
    }
    std::vector<char> kept;
    if (!presolve_kept_columns(build_problem(m), kept))
        return false;
    stat.assign(n, -1);
    for (size_t j = 0; j < n && j < kept.size(); ++j)
        stat[j] = kept[j] ? 0 : -1;
    return true;
}

// BarX after a run with crossover: the same problem run by interior point
// without crossover stops at the iterate that crossover started from.
bool barrier_point(const ModelData &m, std::vector<double> &x)
{
    Options o = build_options(m);
    o.method = 2;
    o.crossover = 0;
    o.solver_log = false;
    o.log = nullptr;
    Result r = solve_highs(build_problem(m), o);
    const size_t n = size_t(m.img.vars.n);
    if (r.status != kOptimal || r.bar_x.size() < n)
        return false;
    r.bar_x.resize(n);
    x = std::move(r.bar_x);
    return true;
}

// The solution arrays are moved out of `r`.
void store_result(ModelData &m, Result &&r)
{
    Solution &s = m.sol;
    s = Solution{};
    s.status = r.status;
    if (r.has_solution) {
        s.sol_count = std::max(1, r.solcount);
        s.obj_val = r.objval;
        s.pool_x = std::move(r.pool_x);
        s.pool_obj = std::move(r.pool_obj);
        s.obj_bound = r.is_mip ? r.objbound : r.objval;
        s.obj_bound_c = s.obj_bound;
        s.mip_gap = r.is_mip ? r.mipgap : 0.0;
        s.x = std::move(r.x);
    } else if (r.is_mip && r.has_bound && std::fabs(r.objbound) < kInf) {
        s.has_bound = true;
        s.obj_bound = s.obj_bound_c = r.objbound + 0.0;
        s.mip_gap = kInf;
    }
    s.pool_obj_bound = s.obj_bound;
    if (r.has_duals) {
        s.has_duals = true;
        s.pi = std::move(r.pi);
        s.rc = std::move(r.rc);
        s.qcpi = std::move(r.qcpi);
    }
    if (r.has_solution && !r.bar_x.empty()) {
        s.has_bar_x = true;
        s.bar_x = std::move(r.bar_x);
    }
    if (r.has_basis) {
        s.has_basis = true;
        s.vbasis = std::move(r.vbasis);
        s.cbasis = std::move(r.cbasis);
    }
    if (r.has_ranging)
        take_ranging(s, r);
    s.ranging_deferred = r.ranging_deferred;
    s.has_unbd_ray = r.has_unbd_ray;
    s.unbd_ray = std::move(r.unbd_ray);
    s.has_farkas = r.has_farkas;
    s.farkas_dual = std::move(r.farkas_dual);
    s.farkas_proof = std::move(r.farkas_proof);
    m.stats.runtime = r.runtime;
    m.stats.work = r.runtime;
    m.stats.iter_count = r.itercount;
    m.stats.bar_iter_count = static_cast<int>(r.bar_itercount);
    m.stats.node_count = r.nodecount;
    m.results_changed();
}

const char *status_line(int status)
{
    switch (status) {
    case kOptimal: return nullptr;
    case kInfeasible: return "Infeasible model";
    case kInfOrUnbd: return "Infeasible or unbounded model";
    case kUnbounded: return "Unbounded model";
    case kTimeLimit: return "Time limit reached";
    case kIterationLimit: return "Iteration limit reached";
    case kNodeLimit: return "Node limit reached";
    case kSolutionLimit: return "Solution limit reached";
    case kInterrupted: return "Solve interrupted";
    case kCutoff: return "Model objective exceeds cutoff";
    case kUserObjLimit: return "Optimization achieved user objective limit";
    case kWorkLimit: return "Work limit reached";
    case kMemLimit: return "Memory limit reached";
    case kSuboptimal: return "Stopped with a sub-optimal solution";
    default: return "Numerical trouble encountered";
    }
}

// With a cutoff, an outcome no better than it is reported as CUTOFF and
// without a solution, whichever solver ran.
void apply_cutoff(int sense, const Options &o, Result &r)
{
    if (!(o.cutoff < kInf && o.cutoff > -kInf))
        return;
    if (r.status != kOptimal && r.status != kInfeasible)
        return;
    if (r.status == kOptimal && r.has_solution && sense * r.objval < o.cutoff)
        return;
    if (r.status == kInfeasible && !r.is_mip)
        return;
    r.status = kCutoff;
    r.has_solution = false;
    r.has_duals = false;
    r.has_basis = false;
    r.solcount = 0;
    r.x.clear();
    r.pi.clear();
    r.rc.clear();
}

// Whether r of NORM 2 constraint `g` may be set from `v` to the norm `to`
// below it: a continuous column, in no other general constraint, quadratic
// term, SOS set or piecewise-linear objective, with one objective, and with
// every linear row that holds it kept within `tol` at `x` with r moved.
static bool may_lower(const Image &img, size_t g, int r, double v, double to,
                      const std::vector<double> &x, double tol)
{
    const size_t j = size_t(r);
    if (img.vars.vtype.get(j) != 'C' || img.num_obj > 1 || to < img.vars.lb.get(j) - tol ||
        img.pwl.count(r) || !only_result_of(img, g, r))
        return false;
    for (const QTerm &t : img.q)
        if (t.i == r || t.j == r)
            return false;
    for (size_t i = 0; i < img.rows.n; ++i) {
        const std::vector<Nz> &nz = img.rows.nz.get(i);
        double a = 0, act = 0;
        for (const Nz &z : nz) {
            if (z.j == r)
                a = z.v;
            act += z.v * x[size_t(z.j)];
        }
        if (a == 0)
            continue;
        act += a * (to - v);
        if (act > img.row_hi(i) + tol || act < img.row_lo(i) - tol)
            return false;
    }
    return true;
}

// r = ||x||_2 is solved as the cone r >= ||x||_2.  A solution where r stays
// above the norm by more than the tolerance but within the solver's slack
// has r set to the norm where nothing else r is in notices, and the
// objective that this costs is within the gap the solve claims; any other
// did not solve the equality, and says so.  True when a point was moved
// (the objective is then to be taken again from the point).
bool check_norms(const ModelData &m, const Reformulation &rf, Result &r, const Options &o,
                 double tol)
{
    std::string buf;
    // A ray of the cone may raise r alone, which r = ||x|| does not allow:
    // the verdict says nothing of the model unless r is only pushed down.
    if (r.status == kUnbounded || r.status == kInfOrUnbd)
        for (const Reformulation::Cone &k : rf.cones)
            if (!k.pushed_down)
                fail(HVX_ERROR_NOT_SUPPORTED,
                     "general constraint " + std::string(m.gc_name(size_t(k.genconstr), buf)) +
                         " (NORM 2): the relaxation r >= ||x|| is unbounded, which does not "
                         "show that the model is; only the cone r >= ||x|| can be solved by "
                         "this solver");
    if (!r.has_solution)
        return false;
    const Image &img = m.img;
    auto refuse = [&](const Reformulation::Cone &k, const char *why) {
        fail(HVX_ERROR_NOT_SUPPORTED,
             "general constraint " + std::string(m.gc_name(size_t(k.genconstr), buf)) +
                 " (NORM 2): the best solution lies above the norm" + why +
                 "; only the cone r >= ||x|| can be solved by this solver");
    };
    // Sets r of `k` to the norm at x where that is allowed, adding what the
    // objective moves by to `delta`; false where r stays above the norm by
    // more than the tolerance.
    bool moved = false;
    auto lower = [&](const Reformulation::Cone &k, std::vector<double> &x, double &delta) {
        double s = 0;
        for (int j : k.x)
            s += x[size_t(j)] * x[size_t(j)];
        const double v = x[size_t(k.r)], to = std::sqrt(s);
        if (v - to <= tol)
            return true;
        if (v - to > tol * std::max(1.0, std::fabs(v)) * 10 ||
            !may_lower(img, size_t(k.genconstr), k.r, v, to, x, tol))
            return false;
        x[size_t(k.r)] = to;
        delta += img.vars.obj.get(size_t(k.r)) * (to - v);
        moved = true;
        return true;
    };
    double delta = 0;
    const Reformulation::Cone *costly = nullptr;
    for (const Reformulation::Cone &k : rf.cones) {
        const double before = delta;
        if (!lower(k, r.x, delta))
            refuse(k, "");
        if (delta != before)
            costly = &k;
    }
    // The point is worse by what the objective moved: an optimum only while
    // the gap to the bound stays within what the solve allows.
    const int sense = img.sense < 0 ? -1 : 1;
    if (costly && r.status == kOptimal && sense * delta > 0) {
        const double val = r.objval + delta;
        const bool bounded = r.is_mip && std::fabs(r.objbound) < kInf;
        const double gap = bounded ? std::fabs(val - r.objbound) : sense * delta;
        const double rel = r.is_mip ? o.mip_gap : o.optimality_tol;
        if (gap > std::max(o.mip_gap_abs, rel * std::max(r.is_mip ? 0.0 : 1.0, std::fabs(val))))
            refuse(*costly, ", and with r on the norm the objective is no longer within the "
                            "optimality gap");
    }
    for (std::vector<double> &x : r.pool_x) {
        double ignored = 0;
        for (const Reformulation::Cone &k : rf.cones)
            lower(k, x, ignored);
    }
    return moved;
}

// The model's objective at x (its own columns), piecewise-linear parts
// read off their breakpoints: the solver's figure comes from weights on the
// breakpoints, which the tolerances let stray from x by a little.  At a
// jump, x takes the better of the values there.
double model_objective(const Image &img, const std::vector<double> &x)
{
    const size_t n = std::min(x.size(), img.vars.n);
    double v = img.objcon;
    for (size_t j = 0; j < n; ++j)
        if (img.pwl.find(int(j)) == img.pwl.end())
            v += img.vars.obj.get(j) * x[j];
    for (const QTerm &t : img.q)
        if (size_t(t.i) < n && size_t(t.j) < n)
            v += t.v * x[size_t(t.i)] * x[size_t(t.j)];
    for (const auto &[j, f] : img.pwl) {
        if (size_t(j) >= n || f.x.empty())
            continue;
        const double t = x[size_t(j)];
        const size_t k = f.x.size();
        if (k == 1) {
            v += f.y[0];
            continue;
        }
        double best = kInf;
        bool at_point = false;
        for (size_t i = 0; i < k; ++i)
            if (f.x[i] == t) {
                const double y = img.sense * f.y[i];
                best = at_point ? std::min(best, y) : y;
                at_point = true;
            }
        if (at_point) {
            v += img.sense * best;
            continue;
        }
        // The segment holding t, the end ones extended.
        size_t s = 0;
        while (s + 2 < k && f.x[s + 1] <= t)
            ++s;
        while (s + 2 < k && f.x[s + 1] == f.x[s])
            ++s;
        if (f.x[s + 1] == f.x[s]) {
            v += t < f.x[s] ? f.y[s] : f.y[s + 1];
            continue;
        }
        v += f.y[s] + (f.y[s + 1] - f.y[s]) * (t - f.x[s]) / (f.x[s + 1] - f.x[s]);
    }
    return v;
}

}   // namespace hvx::solve
