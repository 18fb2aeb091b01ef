// highs_adapter.cpp: hands a Problem to HiGHS and reads the outcome back.
//
// HiGHS is given the model's own sense, so its log shows the objective the
// user wrote.  Objective values, bounds and duals then come back in the
// caller's terms as they are; only the two objective limits are passed as
// values of the equivalent minimisation (apply_options).
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/highs_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "interfaces/highs_c_api.h"

namespace hvx::solve {

namespace {

constexpr double kInf = 1e100;

double to_highs(double v)
{
    if (v >= kInf)
        return INFINITY;
    if (v <= -kInf)
        return -INFINITY;
    return v;
}

double from_highs(double v)
{
    if (v >= kInf)
        return kInf;
    if (v <= -kInf)
        return -kInf;
    return v + 0.0;
}

// Hands the linear part of p to HiGHS, and for a MIP the integrality of its
// columns: bounds at the library's infinity become HiGHS's, and a problem
// without a column start list gets the empty one.  False when HiGHS refused
// the model.
bool pass_lp(void *h, const Problem &p, bool is_mip)
{
    std::vector<double> clo(p.ncols), chi(p.ncols), rlo(p.nrows), rhi(p.nrows);
    for (int j = 0; j < p.ncols; ++j) {
        clo[j] = to_highs(p.col_lo[j]);
        chi[j] = to_highs(p.col_hi[j]);
    }
    for (int i = 0; i < p.nrows; ++i) {
        rlo[i] = to_highs(p.row_lo[i]);
        rhi[i] = to_highs(p.row_hi[i]);
    }
    // The matrix goes as it is: HiGHS copies it, and its integers are ours.
    static_assert(std::is_same_v<HighsInt, int>, "HiGHS built with 32-bit indices");
    std::vector<int> no_entries;
    if (p.a_start.empty())
        no_entries.assign(static_cast<size_t>(p.ncols) + 1, 0);
    const int *astart = p.a_start.empty() ? no_entries.data() : p.a_start.data();
    if (Highs_passLp(h, p.ncols, p.nrows, static_cast<HighsInt>(p.a_index.size()),
                     kHighsMatrixFormatColwise,
                     p.sense < 0 ? kHighsObjSenseMaximize : kHighsObjSenseMinimize, p.offset,
                     p.cost.data(), clo.data(), chi.data(), rlo.data(), rhi.data(), astart,
                     p.a_index.data(), p.a_value.data()) == kHighsStatusError)
        return false;
    if (is_mip && p.ncols > 0) {
        std::vector<HighsInt> integ(p.kind.begin(), p.kind.end());
        Highs_changeColsIntegralityByRange(h, 0, p.ncols - 1, integ.data());
    }
    return true;
}

struct CallbackContext {
    const Options *opts = nullptr;
    std::thread::id solving_thread;
    std::mutex mutex;
    std::vector<std::string> pending_lines;   // lines from other threads
    std::string partial;   // a line not yet ended
    int ncols = 0;
    double offset_sign_fix = 0;
    bool stop = false;
    int mip_solutions = 0;
    // The best objective of HiGHS's improving solutions, as a minimisation.
    double best_found = kInf;
    double sign = 1.0;
    std::vector<double> scratch;

    void emit_line(const std::string &line)
    {
        if (opts->log)
            opts->log(line);
    }

    void flush_pending()
    {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.swap(pending_lines);
        }
        for (const auto &l : lines)
            emit_line(l);
    }

    void on_log(const char *message)
    {
        if (!message)
            return;
        std::string text = message;
        bool main = std::this_thread::get_id() == solving_thread;
        std::lock_guard<std::mutex> lock(mutex);
        partial += text;
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            pending_lines.push_back(line);
        }
        (void)main;
    }
};

bool highs_callback(const HighsEvent &e, void *user)
{
    auto *ctx = static_cast<CallbackContext *>(user);
    const int type = e.type;
    if (type == kHighsCallbackLogging) {
        ctx->on_log(e.message);
        if (std::this_thread::get_id() == ctx->solving_thread)
            ctx->flush_pending();
        return false;
    }
    if (type == kHighsCallbackMipImprovingSolution && e.has_data) {
        ctx->best_found = std::min(ctx->best_found, ctx->sign * e.objective_function_value);
    }
    if (std::this_thread::get_id() != ctx->solving_thread)
        return false;   // user code runs on the solving thread only
    ctx->flush_pending();
    if (type == kHighsCallbackMipImprovingSolution && e.has_data && e.mip_solution &&
        ctx->opts->on_incumbent)
        ctx->opts->on_incumbent(e.mip_solution, e.mip_solution_size, e.objective_function_value);
    bool stop = ctx->stop;
    if (ctx->opts->interrupt && ctx->opts->interrupt->load())
        stop = true;
    if (!stop && ctx->opts->on_progress && e.has_data) {
        Progress p{};
        p.runtime = e.running_time;
        switch (type) {
        case kHighsCallbackSimplexInterrupt:
            p.kind = Progress::kSimplex;
            p.itercount = e.simplex_iteration_count;
            p.objval = e.objective_function_value;
            break;
        case kHighsCallbackIpmInterrupt:
            p.kind = Progress::kBarrier;
            p.itercount = e.ipm_iteration_count;
            break;
        case kHighsCallbackMipImprovingSolution:
            p.kind = Progress::kMipSol;
            p.objval = e.objective_function_value;
            p.solution = e.mip_solution;
            p.ncols = e.mip_solution_size;
            p.nodecount = static_cast<double>(e.mip_node_count);
            p.objbound = e.mip_dual_bound;
            ++ctx->mip_solutions;
            break;
        case kHighsCallbackMipInterrupt:
        case kHighsCallbackMipLogging:
            p.kind = Progress::kMip;
            p.objval = e.mip_primal_bound;
            p.objbound = e.mip_dual_bound;
            p.nodecount = static_cast<double>(e.mip_node_count);
            p.itercount = static_cast<double>(e.mip_total_lp_iterations);
            break;
        default: p.kind = Progress::kPolling; break;
        }
        if (ctx->opts->on_progress(p))
            stop = true;
    }
    if (stop) {
        ctx->stop = true;
        return e.can_interrupt;
    }
    return false;
}

int map_status(int hs, const Result &r, const Options &o, bool is_mip)
{
    switch (hs) {
    case kHighsModelStatusOptimal:
    case kHighsModelStatusModelEmpty: return kOptimal;
    case kHighsModelStatusInfeasible: return kInfeasible;
    case kHighsModelStatusUnboundedOrInfeasible: return kInfOrUnbd;
    case kHighsModelStatusUnbounded: return kUnbounded;
    case kHighsModelStatusObjectiveBound: return kCutoff;
    case kHighsModelStatusObjectiveTarget: return kUserObjLimit;
    case kHighsModelStatusTimeLimit: return kTimeLimit;
    case kHighsModelStatusIterationLimit: return kIterationLimit;
    case kHighsModelStatusSolutionLimit:
        // HiGHS uses one status for the node and the solution limits.
        if (is_mip && o.node_limit < kInf && r.nodecount >= o.node_limit)
            return kNodeLimit;
        return kSolutionLimit;
    case kHighsModelStatusInterrupt: return kInterrupted;
    default: return kNumeric;
    }
}

double info_double(void *h, const char *name, double dflt = 0)
{
    double v = dflt;
    if (Highs_getDoubleInfoValue(h, name, &v) != kHighsStatusOk)
        return dflt;
    return v;
}

// The values a new instance holds for the options that apply_options sets
// whatever the run asks for, read once from such an instance.
struct FreshOptions {
    bool known = false;   // false: every option is set
    HighsInt output_flag = 0, log_to_console = 0, ipm_iteration_limit = 0, random_seed = 0;
    double mip_rel_gap = 0, mip_abs_gap = 0, primal_tol = 0, dual_tol = 0, mip_feas_tol = 0,
           ipm_opt_tol = 0, heuristic_effort = 0;
    char presolve[kHighsMaximumStringLength] = {};
};

const FreshOptions &fresh_options()
{
    static const FreshOptions fresh = [] {
        FreshOptions f;
        void *h = Highs_create();
        if (!h)
            return f;
        f.known = Highs_getBoolOptionValue(h, "output_flag", &f.output_flag) == kHighsStatusOk &&
                  Highs_getBoolOptionValue(h, "log_to_console", &f.log_to_console) ==
                      kHighsStatusOk &&
                  Highs_getIntOptionValue(h, "ipm_iteration_limit", &f.ipm_iteration_limit) ==
                      kHighsStatusOk &&
                  Highs_getIntOptionValue(h, "random_seed", &f.random_seed) == kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "mip_rel_gap", &f.mip_rel_gap) == kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "mip_abs_gap", &f.mip_abs_gap) == kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "primal_feasibility_tolerance", &f.primal_tol) ==
                      kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "dual_feasibility_tolerance", &f.dual_tol) ==
                      kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "mip_feasibility_tolerance", &f.mip_feas_tol) ==
                      kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "ipm_optimality_tolerance", &f.ipm_opt_tol) ==
                      kHighsStatusOk &&
                  Highs_getDoubleOptionValue(h, "mip_heuristic_effort", &f.heuristic_effort) ==
                      kHighsStatusOk &&
                  Highs_getStringOptionValue(h, "presolve", f.presolve) == kHighsStatusOk;
        Highs_destroy(h);
        return f;
    }();
    return fresh;
}

// Sets o's options on h, which holds every option at its value for a new
// instance (new, or just reset): an option is set only where o asks for
// another value, which spares HiGHS a lookup by name.
void apply_options(void *h, const Options &o, bool is_mip, bool has_q)
{
    const FreshOptions &fresh = fresh_options();
    auto set_bool = [&](const char *name, HighsInt v, HighsInt was) {
        if (!fresh.known || v != was)
            Highs_setBoolOptionValue(h, name, v);
    };
    auto set_int = [&](const char *name, HighsInt v, HighsInt was) {
        if (!fresh.known || v != was)
            Highs_setIntOptionValue(h, name, v);
    };
    auto set_double = [&](const char *name, double v, double was) {
        if (!fresh.known || v != was)
            Highs_setDoubleOptionValue(h, name, v);
    };
    set_bool("output_flag", o.log && o.solver_log ? 1 : 0, fresh.output_flag);
    set_bool("log_to_console", 0, fresh.log_to_console);
    if (o.time_limit < kInf)
        Highs_setDoubleOptionValue(h, "time_limit", o.time_limit);
    if (o.iteration_limit < 2e9)
        Highs_setIntOptionValue(h, "simplex_iteration_limit",
                                static_cast<HighsInt>(o.iteration_limit));
    set_int("ipm_iteration_limit", o.bar_iter_limit, fresh.ipm_iteration_limit);
    if (o.node_limit < 2e9)
        Highs_setIntOptionValue(h, "mip_max_nodes", static_cast<HighsInt>(o.node_limit));
    if (o.solution_limit < 2000000000)
        Highs_setIntOptionValue(h, "mip_max_improving_sols", o.solution_limit);
    set_double("mip_rel_gap", o.mip_gap, fresh.mip_rel_gap);
    set_double("mip_abs_gap", o.mip_gap_abs, fresh.mip_abs_gap);
    set_double("primal_feasibility_tolerance", o.feasibility_tol, fresh.primal_tol);
    set_double("dual_feasibility_tolerance", o.optimality_tol, fresh.dual_tol);
    // HiGHS takes a node's LP point as integral within this tolerance; when
    // that point breaks a row once presolve is undone, the point is dropped
    // and the node pruned all the same, the optimum with it (an integer 1e-5
    // off made a row 5e-5 off).  No wider than the feasibility tolerance,
    // such a point is branched on instead.  Below 1e-6 (the floor the point
    // check holds rows to) only when IntFeasTol itself asks for it: a search
    // held to 1e-8 took thousands of nodes to make whole a point whose
    // integers sat 1e-7 off (the masters of a convex MIQP).
    set_double("mip_feasibility_tolerance",
               std::min(o.int_feas_tol, std::max(o.feasibility_tol, 1e-6)), fresh.mip_feas_tol);
    set_double("ipm_optimality_tolerance", o.bar_conv_tol, fresh.ipm_opt_tol);
    // MIPFocus 1 (feasible points first) raises the heuristic effort to
    // 0.5.  Measured on seeded knapsacks (25 to 60 binaries): efforts from
    // 0 to 0.3 ran the same heuristic LP iterations as the default, 0.5 and
    // more ran half as many again (1125 to 1651 of 3189 on 60 binaries,
    // same nodes).  Focus 2 and 3 have no setting that serves them: less
    // effort changed nothing, and more reliable pseudocosts (more strong
    // branching) halved the nodes of flugpl but added half to bell5's.
    const double effort =
        is_mip && o.mip_focus == 1 ? std::max(o.heuristics, 0.5) : o.heuristics;
    set_double("mip_heuristic_effort", effort, fresh.heuristic_effort);
    if (o.threads > 0)
        Highs_setIntOptionValue(h, "threads", o.threads);
    set_int("random_seed", o.seed, fresh.random_seed);
    const char *presolve = o.presolve == 0 ? "off" : "choose";
    if (!fresh.known || std::strcmp(presolve, fresh.presolve) != 0)
        Highs_setStringOptionValue(h, "presolve", presolve);
    if (o.crossover == 0)
        Highs_setStringOptionValue(h, "run_crossover", "off");
    if (o.symmetry == 0)
        Highs_setBoolOptionValue(h, "mip_detect_symmetry", 0);
    // 0 no scaling; otherwise equilibration, forced equilibration, scaling
    // to a largest value of 1 in turn.
    if (o.scale_flag >= 0)
        Highs_setIntOptionValue(h, "simplex_scale_strategy",
                                o.scale_flag == 0 ? 0 : o.scale_flag + 1);
    if (!has_q) {
        switch (o.method) {
        case 0:
            Highs_setStringOptionValue(h, "solver", "simplex");
            Highs_setIntOptionValue(h, "simplex_strategy", 4);   // primal
            break;
        case 1:
            Highs_setStringOptionValue(h, "solver", "simplex");
            Highs_setIntOptionValue(h, "simplex_strategy", 1);   // dual
            break;
        case 2:
            if (!is_mip)
                Highs_setStringOptionValue(h, "solver", "ipm");
            break;
        default: break;
        }
    }
    // Both limits arrive as values of the equivalent minimisation, which is
    // how HiGHS compares them whatever the sense it is given.
    if (o.cutoff < kInf && o.cutoff > -kInf)
        Highs_setDoubleOptionValue(h, "objective_bound", o.cutoff);
    if (o.best_obj_stop > -kInf && o.best_obj_stop < kInf)
        Highs_setDoubleOptionValue(h, "objective_target", o.best_obj_stop);
}

// HiGHS hands out -0.0 (a zero reduced cost of a maximisation, a value
// moved onto a zero bound); users and files see 0.
void drop_negative_zeros(std::vector<double> &v)
{
    for (double &x : v)
        x += 0.0;   // -0.0 + 0.0 is +0.0; every other value is unchanged
}

// Lower-triangular column-wise Hessian with 0.5 x'Hx == sum q x_i x_j.
void build_hessian(const Problem &p, std::vector<HighsInt> &start, std::vector<HighsInt> &index,
                   std::vector<double> &value)
{
    std::map<std::pair<int, int>, double> entries;   // (col, row), row >= col
    for (size_t k = 0; k < p.q_val.size(); ++k) {
        int i = p.q_row[k], j = p.q_col[k];
        int r = std::max(i, j), c = std::min(i, j);
        double v = p.q_val[k] * (i == j ? 2.0 : 1.0);
        entries[{c, r}] += v;
    }
    start.assign(static_cast<size_t>(p.ncols) + 1, 0);
    for (const auto &[key, v] : entries)
        if (v != 0.0)
            ++start[static_cast<size_t>(key.first) + 1];
    for (int c = 0; c < p.ncols; ++c)
        start[c + 1] += start[c];
    index.clear();
    value.clear();
    for (const auto &[key, v] : entries)
        if (v != 0.0) {
            index.push_back(key.second);
            value.push_back(v);
        }
    start.pop_back();
}

}   // namespace

bool objective_is_convex(const Problem &p, double tol)
{
    if (p.q_val.empty())
        return true;
    // Dense LDL^T over the variables that appear in Q; large Q is left to
    // HiGHS, which refuses a non-convex Hessian itself.
    std::map<int, int> pos;
    for (size_t k = 0; k < p.q_val.size(); ++k) {
        pos.emplace(p.q_row[k], 0);
        pos.emplace(p.q_col[k], 0);
    }
    if (pos.size() > 1500)
        return true;
    int n = 0;
    for (auto &[var, idx] : pos)
        idx = n++;
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
    double sign = p.sense < 0 ? -1.0 : 1.0;
    for (size_t k = 0; k < p.q_val.size(); ++k) {
        int i = pos[p.q_row[k]], j = pos[p.q_col[k]];
        double v = sign * p.q_val[k];
        if (i == j)
            a[i * n + i] += v;
        else {
            a[i * n + j] += 0.5 * v;
            a[j * n + i] += 0.5 * v;
        }
    }
    double scale = 0;
    for (double v : a)
        scale = std::max(scale, std::fabs(v));
    double eps = std::max(tol, 1e-12) * std::max(scale, 1.0);
    for (int k = 0; k < n; ++k) {
        double d = a[k * n + k];
        if (d < -eps)
            return false;
        if (d <= eps) {
            // A zero pivot needs a zero row, else the matrix is indefinite.
            for (int j = k + 1; j < n; ++j)
                if (std::fabs(a[j * n + k]) > eps)
                    return false;
            continue;
        }
        for (int i = k + 1; i < n; ++i) {
            double f = a[i * n + k] / d;
            if (f == 0.0)
                continue;
            for (int j = k + 1; j < n; ++j)
                a[i * n + j] -= f * a[k * n + j];
        }
    }
    return true;
}

namespace {

// HiGHS ranges each column's cost, the active bound of a nonbasic column and
// each row's active bound.  A bound that is not active (every bound of a
// basic column, the other bound of a nonbasic one) can move freely away from
// the column's value: down to no limit for a lower bound, up to no limit for
// an upper one, and only as far as the value on the other side.
void fill_ranging(void *h, const Problem &p, Result &r)
{
    const size_t nc = static_cast<size_t>(p.ncols), nr = static_cast<size_t>(p.nrows);
    std::vector<double> cu(nc), cuo(nc), cd(nc), cdo(nc), bu(nc), buo(nc), bd(nc), bdo(nc);
    std::vector<HighsInt> cui(nc), cuu(nc), cdi(nc), cdu(nc), bui(nc), buu(nc), bdi(nc), bdu(nc);
    std::vector<double> ru(nr), ruo(nr), rd(nr), rdo(nr);
    std::vector<HighsInt> rui(nr), ruu(nr), rdi(nr), rdu(nr);
    if (Highs_getRanging(h, cu.data(), cuo.data(), cui.data(), cuu.data(), cd.data(), cdo.data(),
                         cdi.data(), cdu.data(), bu.data(), buo.data(), bui.data(), buu.data(),
                         bd.data(), bdo.data(), bdi.data(), bdu.data(), ru.data(), ruo.data(),
                         rui.data(), ruu.data(), rd.data(), rdo.data(), rdi.data(),
                         rdu.data()) != kHighsStatusOk)
        return;
    r.sa_obj_low.resize(nc);
    r.sa_obj_up.resize(nc);
    r.sa_lb_low.assign(nc, -kInf);
    r.sa_lb_up.resize(nc);
    r.sa_ub_low.resize(nc);
    r.sa_ub_up.assign(nc, kInf);
    for (size_t j = 0; j < nc; ++j) {
        r.sa_obj_low[j] = from_highs(cd[j]);
        r.sa_obj_up[j] = from_highs(cu[j]);
        const double x = r.x[j];
        r.sa_lb_up[j] = x;
        r.sa_ub_low[j] = x;
        if (r.vbasis[j] == -1) {
            r.sa_lb_low[j] = from_highs(bd[j]);
            r.sa_lb_up[j] = from_highs(bu[j]);
        } else if (r.vbasis[j] == -2) {
            r.sa_ub_low[j] = from_highs(bd[j]);
            r.sa_ub_up[j] = from_highs(bu[j]);
        }
    }
    r.sa_rhs_low.resize(nr);
    r.sa_rhs_up.resize(nr);
    // The right-hand side of a row whose slack is basic can move away from
    // the row's activity without limit, and towards it until it reaches it.
    for (size_t i = 0; i < nr; ++i) {
        const bool below = p.row_hi[i]<kInf, above = p.row_lo[i]> - kInf;
        if (r.cbasis[i] == 0 && below != above) {
            r.sa_rhs_low[i] = below ? r.row_activity[i] : -kInf;
            r.sa_rhs_up[i] = below ? kInf : r.row_activity[i];
        } else {
            r.sa_rhs_low[i] = from_highs(rd[i]);
            r.sa_rhs_up[i] = from_highs(ru[i]);
        }
    }
    r.has_ranging = true;
}

// The violation that a dual ray y proves: rows weighted by y (a positive
// weight on a row's lower side, a negative one on its upper side) give
// (A'y)x >= y'b, while the column bounds allow at most max (A'y)x; the proof
// is y'b minus that maximum, positive for a certificate.  NaN when a needed
// side or bound is infinite.
double farkas_violation(const Problem &p, const std::vector<double> &y)
{
    double rhs = 0.0;
    for (int i = 0; i < p.nrows; ++i) {
        if (y[i] == 0.0)
            continue;
        double side = y[i] > 0 ? p.row_lo[i] : p.row_hi[i];
        if (side <= -kInf || side >= kInf)
            return NAN;
        rhs += y[i] * side;
    }
    double most = 0.0;
    for (int j = 0; j < p.ncols; ++j) {
        double c = 0.0;
        if (!p.a_start.empty())
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                c += p.a_value[k] * y[p.a_index[k]];
        if (std::abs(c) < 1e-12)
            continue;
        double bound = c > 0 ? p.col_hi[j] : p.col_lo[j];
        if (bound <= -kInf || bound >= kInf)
            return NAN;
        most += c * bound;
    }
    return rhs - most;
}

void fill_rays(void *h, const Problem &p, Result &r)
{
    HighsInt has = 0;
    if (r.status == kUnbounded) {
        std::vector<double> ray(static_cast<size_t>(p.ncols));
        if (Highs_getPrimalRay(h, &has, ray.data()) == kHighsStatusOk && has) {
            drop_negative_zeros(ray);
            r.unbd_ray = std::move(ray);
            r.has_unbd_ray = true;
        }
    } else if (r.status == kInfeasible) {
        std::vector<double> ray(static_cast<size_t>(p.nrows));
        if (Highs_getDualRay(h, &has, ray.data()) == kHighsStatusOk && has) {
            // The ray's sign is HiGHS's own; the one that proves a positive
            // violation under the weighting above is kept.
            double proof = farkas_violation(p, ray);
            if (!(proof > 0)) {
                for (double &v : ray)
                    v = -v;
                proof = farkas_violation(p, ray);
            }
            if (proof > 0) {
                drop_negative_zeros(ray);
                r.farkas_dual = std::move(ray);
                r.farkas_proof = proof;
                r.has_farkas = true;
            }
        }
    }
}

bool is_mip_problem(const Problem &p)
{
    return std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; });
}

// Hands the whole problem to h, replacing whatever it held.  False with
// r's status and error set when HiGHS refuses it.
bool pass_whole(void *h, const Problem &p, Result &r)
{
    const bool is_mip = is_mip_problem(p);
    const bool has_q = !p.q_val.empty();
    if (!pass_lp(h, p, is_mip)) {
        r.status = kNumeric;
        r.error = "HiGHS refused the model";
        r.failure = Failure::kRefused;
        return false;
    }
    if (has_q) {
        std::vector<HighsInt> qs, qi;
        std::vector<double> qv;
        build_hessian(p, qs, qi, qv);
        if (!qv.empty() && Highs_passHessian(h, p.ncols, static_cast<HighsInt>(qv.size()),
                                             kHighsHessianFormatTriangular, qs.data(), qi.data(),
                                             qv.data()) == kHighsStatusError) {
            r.status = kNumeric;
            r.error = "HiGHS refused the quadratic objective";
            r.failure = Failure::kRefused;
            return false;
        }
    }
    if (!p.start.empty()) {
        std::vector<HighsInt> idx;
        std::vector<double> val;
        for (int j = 0; j < p.ncols; ++j)
            if (p.start[j] != 1e101) {
                idx.push_back(j);
                val.push_back(p.start[j]);
            }
        if (!idx.empty())
            Highs_setSparseSolution(h, static_cast<HighsInt>(idx.size()), idx.data(), val.data());
    }
    return true;
}

// HiGHS runs parallel work on a scheduler of the thread that calls it: each
// thread that runs an instance has its own, made for the thread count of the
// first run on that thread, and a later run there that asks for another count
// is refused while it lives.  Models keep their instances, so the calling
// thread's scheduler is made anew here whenever a run asks for another count.
// Runs on other threads use schedulers of their own and are never disturbed;
// a run nested in a callback of a run on the same thread takes the scheduler
// as it is (the count changes speed, not results).
class ThreadPoolScope {
public:
    // The worker count of this thread's scheduler as a run left it (0 not
    // known).  A run at the default thread count asks HiGHS for exactly
    // that many: HiGHS then takes the scheduler as it is, where at the
    // default it would count the machine's processors again on every run,
    // reading a system file (some 9 us a run).
    static inline thread_local int scheduler_threads = 0;

    explicit ThreadPoolScope(int threads)
    {
        if (depth_ == 0 && threads != threads_)
            remake(threads);
        ++depth_;
    }
    ~ThreadPoolScope() { --depth_; }
    ThreadPoolScope(const ThreadPoolScope &) = delete;
    ThreadPoolScope &operator=(const ThreadPoolScope &) = delete;

    // Whether this thread's scheduler may be made anew now: no run on this
    // thread is under way but the one of this scope.
    static bool sole() { return depth_ == 1; }
    // Whether this thread's scheduler serves runs asking for `threads`.
    static bool serves(int threads) { return threads == threads_; }

    // Drops this thread's scheduler; the next run makes it for `threads`.
    static void remake(int threads)
    {
        Highs_resetGlobalScheduler(1);
        threads_ = threads;
        scheduler_threads = 0;
    }

private:
    static inline thread_local int depth_ = 0;     // runs under way on this thread
    static inline thread_local int threads_ = -1;  // the count asked of its scheduler; -1 unknown
};

// The status of the continuous relaxation of the mixed-integer problem p,
// solved without presolve on an instance of its own: a semi-continuous
// column may take zero or anything within its bounds.
int relaxation_status(const Problem &p, const Options &o)
{
    Problem lp = p;
    for (int j = 0; j < p.ncols; ++j) {
        const int k = p.kind[size_t(j)];
        if (k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger)) {
            lp.col_lo[size_t(j)] = std::min(0.0, lp.col_lo[size_t(j)]);
            lp.col_hi[size_t(j)] = std::max(0.0, lp.col_hi[size_t(j)]);
        }
    }
    lp.kind.clear();
    Options lo = o.side_solve();
    lo.presolve = 0;
    return solve_highs(lp, lo).status;
}

// Whether p has two rows of the same coefficients on the same columns.
bool repeated_row(const Problem &p)
{
    if (p.a_start.empty())
        return false;
    std::vector<std::vector<std::pair<int, double>>> rows(size_t(p.nrows));
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            if (p.a_value[size_t(k)] != 0.0)
                rows[size_t(p.a_index[size_t(k)])].push_back({j, p.a_value[size_t(k)]});
    std::sort(rows.begin(), rows.end());
    return std::adjacent_find(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
               return !a.empty() && a == b;
           }) != rows.end();
}

// Whether that relaxation is unbounded.  Without a column open on a side
// it cannot be.
bool relaxation_unbounded(const Problem &p, const Options &o)
{
    if (std::all_of(p.col_lo.begin(), p.col_lo.end(), [](double v) { return v > -kInf; }) &&
        std::all_of(p.col_hi.begin(), p.col_hi.end(), [](double v) { return v < kInf; }))
        return false;
    return relaxation_status(p, o) == kUnbounded;
}

// Whether the continuous convex QP p has an improving direction d: one that
// every point of p can follow for ever (d_j >= 0 where x_j has a lower
// bound, <= 0 where it has an upper one, and likewise A d for the rows'
// sides), that leaves the quadratic part flat (Q d = 0) and lowers the
// linear part.  A feasible convex QP is unbounded exactly when it has one.
// Sought by an LP over d in [-1, 1] and checked against p as written.
bool qp_improving_direction(const Problem &p, const Options &o, std::vector<double> *dir = nullptr)
{
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    const double sign = p.sense < 0 ? -1.0 : 1.0;
    const std::vector<std::map<int, double>> hessian = hessian_rows(p);
    // The LP: p's rows at their recession sides, then one row Q_i d = 0 per
    // row of the Hessian (symmetric: column j of it is its row j).
    Problem d;
    d.ncols = p.ncols;
    std::vector<int> flat_row(n, -1);
    int rows = p.nrows;
    for (size_t i = 0; i < n; ++i)
        if (!hessian[i].empty())
            flat_row[i] = rows++;
    d.nrows = rows;
    double scale = 1.0;
    d.a_start.push_back(0);
    for (size_t j = 0; j < n; ++j) {
        d.cost.push_back(sign * p.cost[j]);
        d.col_lo.push_back(p.col_lo[j] > -kInf ? 0.0 : -1.0);
        d.col_hi.push_back(p.col_hi[j] < kInf ? 0.0 : 1.0);
        scale = std::max(scale, std::fabs(p.cost[j]));
        if (!p.a_start.empty())
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
                d.a_index.push_back(p.a_index[size_t(t)]);
                d.a_value.push_back(p.a_value[size_t(t)]);
            }
        for (const auto &[i, v] : hessian[j]) {
            d.a_index.push_back(flat_row[size_t(i)]);
            d.a_value.push_back(v);
        }
        d.a_start.push_back(int(d.a_index.size()));
    }
    for (size_t i = 0; i < m; ++i) {
        d.row_lo.push_back(p.row_lo[i] > -kInf ? 0.0 : -kInf);
        d.row_hi.push_back(p.row_hi[i] < kInf ? 0.0 : kInf);
    }
    d.row_lo.resize(size_t(rows), 0.0);
    d.row_hi.resize(size_t(rows), 0.0);
    const Result dr = solve_highs(d, o.side_solve());
    if (dr.status != kOptimal || dr.x.size() != n)
        return false;
    // Checked: d keeps every bound and row side, Q d = 0, and it improves.
    auto holds = [](double v, double lo, double hi, double tol) {
        return !(lo > -kInf && v < -tol) && !(hi < kInf && v > tol);
    };
    double gain = 0.0;
    std::vector<double> ad(m, 0.0), mag(m, 1.0);   // A d, |A| + 1
    for (size_t j = 0; j < n; ++j) {
        const double dj = dr.x[j];
        if (!holds(dj, p.col_lo[j], p.col_hi[j], 1e-9))
            return false;
        gain += sign * p.cost[j] * dj;
        if (!p.a_start.empty())
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
                ad[size_t(p.a_index[size_t(t)])] += p.a_value[size_t(t)] * dj;
                mag[size_t(p.a_index[size_t(t)])] += std::fabs(p.a_value[size_t(t)]);
            }
    }
    for (size_t i = 0; i < m; ++i)
        if (!holds(ad[i], p.row_lo[i], p.row_hi[i], 1e-9 * mag[i]))
            return false;
    if (!flat_along(hessian, dr.x) || !(gain < -1e-6 * scale))
        return false;
    if (dir)
        *dir = dr.x;
    return true;
}

// Whether a point meets the bounds and rows of the QP p, its objective
// dropped: HiGHS's QP solver was seen to call infeasible a QP whose rows
// its LP solver meets (three equalities over two free columns that agree
// within 2e-7).
bool qp_rows_met(const Problem &p, const Options &o)
{
    Problem f = p;
    f.drop_objective();
    const Result fr = solve_highs(f, o.side_solve());
    return fr.status == kOptimal && fr.has_solution;
}

// Whether a value of a QP's point sits on the bound: near it, relative to it.
bool qp_at_bound(double v, double bound)
{
    return std::fabs(bound) < kInf && std::fabs(v - bound) <= 1e-5 * (1.0 + std::fabs(bound));
}

// Whether x of a continuous convex QP, with the row duals pi, meets the
// optimality conditions: each column's reduced cost, recomputed here from
// the objective's gradient at x, vanishes where the column lies inside its
// bounds and points the right way where it sits on one, and each row's dual
// likewise for the row.
bool qp_duals_fit(const Problem &p, const Result &r, const std::vector<double> &pi)
{
    // Relative: HiGHS's duals of a sound optimum can be off by 1e-3 (far
    // points of large models), the failures seen are off by the whole term.
    constexpr double kTol = 1e-2;
    constexpr double kFloor = 1e-6;   // reduced costs below this times the largest gradient are noise
    constexpr double kGain = 1e-5;   // relative objective gain a reduced cost may leave
    const double sign = p.sense < 0 ? -1.0 : 1.0;   // minimisation from here on
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    if (r.x.size() != n || pi.size() != m || r.row_activity.size() != m)
        return true;   // nothing to check against
    // A far point along a column without a bound there is the solver's
    // answer to a QP without a finite optimum, which the callers settle
    // (settle_unbounded_qp(), the boxes of the cut loop): left to them.
    for (size_t j = 0; j < n; ++j)
        if ((r.x[j] >= 1e6 && !(p.col_hi[j] < kInf)) || (r.x[j] <= -1e6 && !(p.col_lo[j] > -kInf)))
            return true;
    const auto at = qp_at_bound;
    std::vector<double> g(n), size(n);
    for (size_t j = 0; j < n; ++j) {
        g[j] = sign * p.cost[j];
        size[j] = std::fabs(g[j]);
    }
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        const size_t i = size_t(p.q_row[t]), j = size_t(p.q_col[t]);
        const double v = sign * p.q_val[t];
        g[i] += v * r.x[j];
        g[j] += v * r.x[i];
        size[i] += std::fabs(v * r.x[j]);
        size[j] += std::fabs(v * r.x[i]);
    }
    double scale = 1.0;
    for (double v : size)
        scale = std::max(scale, v);
    // Each column's own curvature: the objective holds v x_i x_j per entry.
    std::vector<double> curvature(n, 0.0);
    for (size_t t = 0; t < p.q_val.size(); ++t)
        if (p.q_row[t] == p.q_col[t])
            curvature[size_t(p.q_row[t])] += sign * p.q_val[t];
    std::vector<double> widest(m, 0.0);
    if (!p.a_start.empty())
        for (size_t j = 0; j < n; ++j)
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                widest[size_t(p.a_index[k])] =
                    std::max(widest[size_t(p.a_index[k])], std::fabs(p.a_value[k]));
    for (size_t i = 0; i < m; ++i) {
        const double y = sign * pi[i], act = r.row_activity[i];
        const double tol = kTol * scale / std::max(widest[i], 1e-9);
        if ((y > tol && !at(act, p.row_lo[i])) || (y < -tol && !at(act, p.row_hi[i])))
            return false;
    }
    for (size_t j = 0; j < n; ++j) {
        double rc = g[j];
        if (!p.a_start.empty())
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
                const double part = p.a_value[k] * sign * pi[size_t(p.a_index[k])];
                rc -= part;
                size[j] += std::fabs(part);
            }
        // Off by much against the terms of its reduced cost; or off by more
        // than noise with room to move that would gain more than a rounding
        // of the objective (a free column under one row's small dual).
        if ((rc > kTol * (1.0 + size[j]) && !at(r.x[j], p.col_lo[j])) ||
            (rc < -kTol * (1.0 + size[j]) && !at(r.x[j], p.col_hi[j])))
            return false;
        if (std::fabs(rc) > kFloor * std::max(scale, size[j])) {
            // The most a move of this column alone gains: along its own
            // curvature, or to the bound it moves towards.
            const double room = rc > 0 ? r.x[j] - p.col_lo[j] : p.col_hi[j] - r.x[j];
            double gain = std::fabs(rc) * room;
            if (curvature[j] > 0)
                gain = std::min(gain, rc * rc / (4.0 * curvature[j]));
            if (!(gain <= kGain * (1.0 + std::fabs(r.objval))))
                return false;
        }
    }
    return true;
}

// The row duals pi of a continuous convex QP's point x, refitted so that
// every column without curvature inside its bounds has a reduced cost of 0:
// such a column's reduced cost does not depend on x, and the least error in
// the duals leaves it a gain without limit.  HiGHS's QP solver was seen to
// give duals 1e-5 off, relative, at a point whose objective was right to
// 1e-8: a free column of the objective's linear part was left a reduced
// cost of 2e-5.  The change to the duals of the rows met at a side is the
// least (in norm) that makes those reduced costs vanish, sought by conjugate
// gradients on the least-squares problem; false without such columns or
// rows, or where it would move a dual by more than 1e-3 of itself.
bool qp_refit_duals(const Problem &p, const Result &r, std::vector<double> &pi)
{
    const double sign = p.sense < 0 ? -1.0 : 1.0;   // minimisation from here on
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    if (p.a_start.empty() || r.x.size() != n || r.pi.size() != m || r.row_activity.size() != m)
        return false;
    std::vector<char> curved(n, 0);
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        curved[size_t(p.q_row[t])] = 1;
        curved[size_t(p.q_col[t])] = 1;
    }
    std::vector<int> slot(m, -1);   // the place of a row met at a side among the unknowns
    int rows = 0;
    for (size_t i = 0; i < m; ++i)
        if (qp_at_bound(r.row_activity[i], p.row_lo[i]) || qp_at_bound(r.row_activity[i], p.row_hi[i]))
            slot[i] = rows++;
    // B d = b: one equation per column without curvature inside its bounds,
    // its entries on the rows met at a side, b its reduced cost.
    std::vector<int> start{0}, index;
    std::vector<double> value, b;
    for (size_t j = 0; j < n; ++j) {
        if (curved[j] || qp_at_bound(r.x[j], p.col_lo[j]) || qp_at_bound(r.x[j], p.col_hi[j]))
            continue;
        double rc = sign * p.cost[j];
        for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            rc -= p.a_value[size_t(k)] * sign * r.pi[i];
            if (slot[i] >= 0) {
                index.push_back(slot[i]);
                value.push_back(p.a_value[size_t(k)]);
            }
        }
        b.push_back(rc);
        start.push_back(int(index.size()));
    }
    const size_t eqs = b.size();
    if (eqs == 0 || rows == 0)
        return false;
    auto times = [&](const std::vector<double> &v, std::vector<double> &out) {   // B v
        out.assign(eqs, 0.0);
        for (size_t e = 0; e < eqs; ++e)
            for (int k = start[e]; k < start[e + 1]; ++k)
                out[e] += value[size_t(k)] * v[size_t(index[size_t(k)])];
    };
    auto times_t = [&](const std::vector<double> &v, std::vector<double> &out) {   // B' v
        out.assign(size_t(rows), 0.0);
        for (size_t e = 0; e < eqs; ++e)
            for (int k = start[e]; k < start[e + 1]; ++k)
                out[size_t(index[size_t(k)])] += value[size_t(k)] * v[e];
    };
    auto norm2 = [](const std::vector<double> &v) {
        double s = 0.0;
        for (double e : v)
            s += e * e;
        return s;
    };
    // Conjugate gradients on B'B d = B'b from d = 0, which keep d in the
    // range of B' and so end at the least-norm solution.
    std::vector<double> d(size_t(rows), 0.0), res = b, s, dir, q;
    times_t(res, s);
    dir = s;
    double gamma = norm2(s);
    const double stop = 1e-28 * std::max(gamma, 1e-300);
    const int most = 2 * int(std::min(eqs, size_t(rows))) + 10;
    for (int it = 0; it < most && gamma > stop; ++it) {
        times(dir, q);
        const double qq = norm2(q);
        if (!(qq > 0))
            break;
        const double alpha = gamma / qq;
        for (size_t k = 0; k < d.size(); ++k)
            d[k] += alpha * dir[k];
        for (size_t e = 0; e < eqs; ++e)
            res[e] -= alpha * q[e];
        times_t(res, s);
        const double next = norm2(s);
        for (size_t k = 0; k < dir.size(); ++k)
            dir[k] = s[k] + next / gamma * dir[k];
        gamma = next;
    }
    // Only an error of the duals' own size is mended, never another set of
    // duals made: each dual moves by at most 1e-3 of itself.
    double largest = 0.0;
    for (size_t i = 0; i < m; ++i)
        if (slot[i] >= 0)
            largest = std::max(largest, std::fabs(r.pi[i]));
    pi = r.pi;
    for (size_t i = 0; i < m; ++i) {
        if (slot[i] < 0)
            continue;
        const double change = d[size_t(slot[i])];
        if (!(std::fabs(change) <= 1e-3 * std::fabs(r.pi[i]) + 1e-9 * (1.0 + largest)))
            return false;
        pi[i] += sign * change;
    }
    return true;
}

// Whether the point of a continuous convex QP that HiGHS called optimal is
// one (qp_duals_fit), with HiGHS's duals or with those duals refitted
// (qp_refit_duals), which then replace them, the reduced costs recomputed.
// HiGHS's QP solver can stop at a vertex that is no optimum, rows with large
// coefficients in the model, and call it optimal with duals that do not fit
// its own point.
bool qp_point_optimal(const Problem &p, Result &r)
{
    if (qp_duals_fit(p, r, r.pi))
        return true;
    std::vector<double> pi;
    if (!qp_refit_duals(p, r, pi) || !qp_duals_fit(p, r, pi))
        return false;
    r.pi = std::move(pi);
    if (r.rc.size() == size_t(p.ncols)) {
        for (int j = 0; j < p.ncols; ++j) {
            r.rc[size_t(j)] = p.cost[size_t(j)];
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                r.rc[size_t(j)] -= p.a_value[size_t(k)] * r.pi[size_t(p.a_index[size_t(k)])];
        }
        for (size_t t = 0; t < p.q_val.size(); ++t) {
            const size_t i = size_t(p.q_row[t]), j = size_t(p.q_col[t]);
            r.rc[i] += p.q_val[t] * r.x[j];
            r.rc[j] += p.q_val[t] * r.x[i];
        }
        drop_negative_zeros(r.rc);
    }
    return true;
}

// How far x lies outside p as written, beyond the absolute tolerance tol on
// bounds and rows and int_tol on integrality: 0 when the point holds.  A
// semi-continuous column may sit at zero; the rows are recomputed from x.
double point_breach(const Problem &p, const std::vector<double> &x, double tol, double int_tol)
{
    // Rows whose terms reach far beyond the tolerance (the boxes of a
    // search for an unbounded direction reach 1e12 and more) are held to
    // what such sums keep of their terms, not to the tolerance itself.
    constexpr double kRounding = 1e-9;
    const size_t n = size_t(p.ncols), m = size_t(p.nrows);
    if (x.size() < n)
        return 0.0;
    double worst = 0.0;
    for (size_t j = 0; j < n; ++j) {
        const double v = x[j];
        const int k = j < p.kind.size() ? p.kind[j] : 0;
        const bool semi = k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
        if (!std::isfinite(v))
            return kInf;
        if (semi && std::fabs(v) <= tol)
            continue;
        const double off = std::max(p.col_lo[j] - v, v - p.col_hi[j]);
        if (off > std::max(tol, kRounding * std::fabs(v)))
            worst = std::max(worst, off);
        if ((k == int(VarKind::kInteger) || k == int(VarKind::kSemiInteger)) &&
            std::fabs(v - std::round(v)) > int_tol)
            worst = std::max(worst, std::fabs(v - std::round(v)));
    }
    if (m == 0 || p.a_start.empty())
        return worst;
    static thread_local std::vector<double> a, big;
    a.assign(m, 0.0);
    big.assign(m, 0.0);
    for (size_t j = 0; j < n; ++j)
        for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
            const double term = p.a_value[t] * x[j];
            a[size_t(p.a_index[t])] += term;
            big[size_t(p.a_index[t])] = std::max(big[size_t(p.a_index[t])], std::fabs(term));
        }
    for (size_t i = 0; i < m; ++i) {
        const double off = std::max(p.row_lo[i] - a[i], a[i] - p.row_hi[i]);
        if (off > std::max(tol, kRounding * big[i]))
            worst = std::max(worst, off);
    }
    return worst;
}

Result solve_highs(const Problem &p, const Options &o, bool rows_scaled);

// A continuous QP whose optimum HiGHS's point failed the check above, that
// HiGHS called unbounded without an improving direction, or whose point held
// values that are not numbers, solved again on an instance of its own: rows
// whose coefficients are proportional become one ranged row (HiGHS's QP
// solver gave NaN for a ranged row given as two rows of the same
// coefficients, and solved it given as one), and each row is divided by the
// power of two nearest its largest coefficient (where HiGHS's QP solver is
// sound again).  The activities and duals are read back for the rows as
// written, a merged row's dual going to the row whose side it meets.  A
// point that still fails, or a problem that the instance would not change,
// ends NUMERIC (`why`) rather than with a wrong answer.
Result solve_qp_rows_scaled(const Problem &p, const Options &o, const char *why)
{
    Result failed;
    failed.status = kNumeric;
    failed.error = why;
    failed.failure = Failure::kUntrusted;
    const size_t m = size_t(p.nrows);
    std::vector<std::vector<std::pair<int, double>>> entries(m);   // each row's, by column
    if (!p.a_start.empty())
        for (int j = 0; j < p.ncols; ++j)
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                if (p.a_value[size_t(k)] != 0.0)
                    entries[size_t(p.a_index[size_t(k)])].push_back({j, p.a_value[size_t(k)]});
    // Row i of p is factor[i] times row to[i] of the instance, which is row
    // first[to[i]] of p with its sides in [lo, hi], the tightest that its
    // rows give, from rows from_lo and from_hi (-1 for none).
    std::vector<int> to(m), first, from_lo, from_hi;
    std::vector<double> factor(m, 1.0), lo, hi;
    std::map<std::vector<int>, std::vector<int>> same_columns;   // rows of the instance
    for (size_t i = 0; i < m; ++i) {
        const auto &e = entries[i];
        std::vector<int> cols;
        for (const auto &[j, v] : e)
            cols.push_back(j);
        std::vector<int> &alike = same_columns[cols];
        int into = -1;
        double c = 1.0, l = p.row_lo[i], u = p.row_hi[i];
        for (int t : alike) {
            if (e.empty())
                break;
            const auto &f = entries[size_t(first[size_t(t)])];
            c = e[0].second / f[0].second;
            bool proportional = std::isfinite(c) && c != 0.0;
            for (size_t k = 0; k < e.size() && proportional; ++k)
                proportional = std::fabs(e[k].second - c * f[k].second) <= 1e-12 * std::fabs(e[k].second);
            if (!proportional)
                continue;
            // Row i's sides as sides of c times row first[t].
            const double rl = p.row_lo[i] > -kInf ? p.row_lo[i] / c : c > 0 ? -kInf : kInf;
            const double ru = p.row_hi[i] < kInf ? p.row_hi[i] / c : c > 0 ? kInf : -kInf;
            l = c > 0 ? rl : ru;
            u = c > 0 ? ru : rl;
            if (std::max(l, lo[size_t(t)]) > std::min(u, hi[size_t(t)]))
                continue;   // sides that cross are left to HiGHS to tell
            into = t;
            break;
        }
        if (into < 0) {
            into = int(first.size());
            alike.push_back(into);
            first.push_back(int(i));
            lo.push_back(-kInf);
            hi.push_back(kInf);
            from_lo.push_back(-1);
            from_hi.push_back(-1);
            c = 1.0;
            l = p.row_lo[i];
            u = p.row_hi[i];
        }
        to[i] = into;
        factor[i] = c;
        if (l > -kInf && l > lo[size_t(into)]) {
            lo[size_t(into)] = l;
            from_lo[size_t(into)] = int(i);
        }
        if (u < kInf && u < hi[size_t(into)]) {
            hi[size_t(into)] = u;
            from_hi[size_t(into)] = int(i);
        }
    }
    const size_t rows = first.size();
    std::vector<double> by(rows, 1.0);
    bool any = rows < m;
    for (size_t t = 0; t < rows; ++t) {
        double widest = 0.0;
        for (const auto &[j, v] : entries[size_t(first[t])])
            widest = std::max(widest, std::fabs(v));
        if (widest > 0 && std::isfinite(widest)) {
            by[t] = std::ldexp(1.0, std::ilogb(widest));
            any = any || by[t] != 1.0;
        }
    }
    if (!any)
        return failed;
    Problem s = p;
    s.nrows = int(rows);
    s.row_lo.assign(rows, -kInf);
    s.row_hi.assign(rows, kInf);
    for (size_t t = 0; t < rows; ++t) {
        if (lo[t] > -kInf)
            s.row_lo[t] = lo[t] / by[t];
        if (hi[t] < kInf)
            s.row_hi[t] = hi[t] / by[t];
    }
    if (!p.a_start.empty()) {
        s.a_index.clear();
        s.a_value.clear();
        for (int j = 0; j < p.ncols; ++j) {
            s.a_start[size_t(j)] = int(s.a_index.size());
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k) {
                const size_t i = size_t(p.a_index[size_t(k)]);
                const size_t t = size_t(to[i]);
                if (first[t] != int(i))
                    continue;
                s.a_index.push_back(int(t));
                s.a_value.push_back(p.a_value[size_t(k)] / by[t]);
            }
        }
        s.a_start[size_t(p.ncols)] = int(s.a_index.size());
    }
    Result r = solve_highs(s, o, true);
    const double sign = p.sense < 0 ? -1.0 : 1.0;
    if (r.pi.size() == rows) {
        std::vector<double> pi(m, 0.0);
        for (size_t t = 0; t < rows; ++t) {
            const double y = r.pi[t] / by[t];
            int from = sign * y > 0 ? from_lo[t] : from_hi[t];
            if (from < 0)
                from = first[t];
            if (y != 0.0)
                pi[size_t(from)] = y / factor[size_t(from)];
        }
        r.pi = std::move(pi);
    }
    if (r.row_activity.size() == rows) {
        std::vector<double> act(m);
        for (size_t i = 0; i < m; ++i)
            act[i] = factor[i] * r.row_activity[size_t(to[i])] * by[size_t(to[i])];
        r.row_activity = std::move(act);
    }
    if (r.status != kOptimal)
        return r;
    const double tol = std::max(o.feasibility_tol, 1e-6) * (1 + 1e-9);
    if (r.has_solution && (point_breach(p, r.x, tol, kInf) > 0 || !qp_point_optimal(p, r)))
        return failed;
    return r;
}

// A continuous LP solved by interior point (Method 2).  Without crossover
// the iterate is the solution and is kept as the barrier point.  With
// crossover the run is HiGHS's own (crossover from the interior point alone
// costs several times what the built-in one does), and the iterate is left
// for the first read of BarX (Result::bar_x_deferred): a run without
// crossover of the same problem computes it.  A run that did not reach the
// interior point solver (a kept basis, an LP presolve solved) has no
// barrier point.  Any other run is one plain run.
HighsInt run_keeping_barrier_point(void *h, const Options &o, bool lp, Result &r)
{
    const HighsInt status = Highs_run(h);
    if (!lp || o.method != 2 || status == kHighsStatusError ||
        Highs_getModelStatus(h) != kHighsModelStatusOptimal ||
        highs_run_info(h).ipm_iteration_count <= 0)
        return status;
    if (o.crossover != 0) {
        r.bar_x_deferred = true;
        return status;
    }
    const HighsInt nc = Highs_getNumCol(h), nr = Highs_getNumRow(h);
    std::vector<double> x(static_cast<size_t>(nc)), dj(x), act(static_cast<size_t>(nr)), y(act);
    Highs_getSolution(h, x.data(), dj.data(), act.data(), y.data());
    r.bar_x = std::move(x);
    return status;
}

// The outcome of a continuous QP whose run by HiGHS went wrong (`why`), the
// run having taken `runtime`: its solve on an instance of its own, or
// NUMERIC for a run on such an instance already.
Result retry_qp(const Problem &p, const Options &o, double runtime, const char *why,
                bool rows_scaled)
{
    Result r;
    if (rows_scaled) {
        r.status = kNumeric;
        r.error = why;
        r.failure = Failure::kUntrusted;
    } else {
        r = solve_qp_rows_scaled(p, o, why);
    }
    r.runtime += runtime;
    return r;
}

// The state of one call of run(): the problem's shape, the events' context,
// and the status HiGHS's runs so far ended with.
struct RunState {
    void *h;
    const Problem &p;
    const Options &o;
    bool *options_changed;   // set once a rung changes h's options
    bool is_mip = is_mip_problem(p);
    bool has_q = !p.q_val.empty();
    CallbackContext ctx;
    int hs = 0;   // HiGHS's model status after the last run
    // The counts of the first run, where a check confirmed its verdict.
    std::optional<HighsRunInfo> counted;
    bool by_ipm = false;   // a rung ran h by interior point (see other_ways)
    std::vector<double> direction;   // an improving direction a rung found (verdict_by_direction)

    RunState(void *h_, const Problem &p_, const Options &o_, bool *changed)
        : h(h_), p(p_), o(o_), options_changed(changed)
    {
    }
    void options_set()
    {
        if (options_changed)
            *options_changed = true;
    }
    // Runs h again and reads its status.
    void rerun()
    {
        Highs_run(h);
        hs = Highs_getModelStatus(h);
    }
};

// HiGHS's events of the run sent to st.ctx: its log lines always, its
// progress and interrupt points where the caller watches or may stop it.
void start_events(RunState &st)
{
    void *h = st.h;
    const Options &o = st.o;
    CallbackContext &ctx = st.ctx;
    ctx.opts = &o;
    ctx.solving_thread = std::this_thread::get_id();
    ctx.ncols = st.p.ncols;
    ctx.sign = st.p.sense < 0 ? -1.0 : 1.0;
    set_highs_events(h, highs_callback, &ctx);
    Highs_startCallback(h, kHighsCallbackLogging);
    if (o.interrupt || o.on_progress) {
        Highs_startCallback(h, kHighsCallbackSimplexInterrupt);
        Highs_startCallback(h, kHighsCallbackIpmInterrupt);
        if (st.is_mip)
            Highs_startCallback(h, kHighsCallbackMipInterrupt);
    }
    if (st.is_mip)
        Highs_startCallback(h, kHighsCallbackMipImprovingSolution);
}

// A kept instance outlives ctx: nothing may call back into it later.  The
// lines still held are written.
void stop_events(RunState &st)
{
    for (int type :
         {kHighsCallbackLogging, kHighsCallbackSimplexInterrupt, kHighsCallbackIpmInterrupt,
          kHighsCallbackMipInterrupt, kHighsCallbackMipImprovingSolution})
        Highs_stopCallback(st.h, type);
    st.ctx.flush_pending();
    if (!st.ctx.partial.empty()) {
        st.ctx.emit_line(st.ctx.partial);
        st.ctx.partial.clear();
    }
}

// The first run of h, at the thread count its scheduler serves.
void first_run(RunState &st, Result &r)
{
    void *h = st.h;
    const Problem &p = st.p;
    const Options &o = st.o;
    const bool is_mip = st.is_mip, has_q = st.has_q;
    // Only the simplex of an LP, where the count only sizes the scheduler.
    const bool pooled = o.threads <= 0 && !is_mip && !has_q && o.method != 2;
    // A kept instance may hold the count of another thread's scheduler.
    const int known = pooled ? ThreadPoolScope::scheduler_threads : 0;
    if (pooled && highs_threads_option(h) != known)
        Highs_setIntOptionValue(h, "threads", known);
    // A run nested in a callback cannot remake the scheduler the outer run
    // is using: it runs on that scheduler at the default count.
    const bool nested = !ThreadPoolScope::sole() && o.threads > 0 &&
                        !ThreadPoolScope::serves(std::max(0, o.threads));
    if (nested) {
        Highs_setIntOptionValue(h, "threads", 0);
        st.options_set();
    }
    // HiGHS's QP solver was seen to cycle for ever on small, degenerate
    // QPs (the same QP solves in a few dozen iterations with another
    // regularisation of its Hessian): a continuous QP runs with an
    // iteration limit far above what it needs, and one that reaches it
    // runs again with other regularisations (still limited: a QP none of
    // them solves ends at the limit, which the caller can act on).
    const bool qp = has_q && !is_mip;
    const HighsInt qp_limit = 20000 + 50 * static_cast<HighsInt>(p.ncols + p.nrows);
    if (qp) {
        Highs_setIntOptionValue(h, "qp_iteration_limit", qp_limit);
        st.options_set();
    }
    if (run_keeping_barrier_point(h, o, !is_mip && !has_q, r) == kHighsStatusError) {
        if (known > 0) {
            // Another user of this thread's scheduler made it anew with
            // another count: the run is refused before it starts, and runs
            // again at the default.
            ThreadPoolScope::scheduler_threads = 0;
            Highs_setIntOptionValue(h, "threads", 0);
            Highs_run(h);
        } else if (o.threads > 0 && !nested && ThreadPoolScope::sole() &&
                   highs_scheduler_threads() != o.threads) {
            // Something else made this thread's scheduler with another
            // count: the run was refused before it started.
            ThreadPoolScope::remake(o.threads);
            Highs_run(h);
        }
    }
    st.hs = Highs_getModelStatus(h);
    // The count the run left, for the next runs of this thread (read
    // before the ladder, as before the regularisations of a QP, which never
    // runs on the pool).
    if (pooled && known == 0 && st.hs != kHighsModelStatusNotset &&
        st.hs != kHighsModelStatusModelError && st.hs != kHighsModelStatusModelEmpty)
        ThreadPoolScope::scheduler_threads = highs_scheduler_threads();
}

// The rungs of the ladder that follows the first run (see run()).  Each
// looks at the status the runs so far ended with and, where HiGHS is known
// to end without a verdict or with a wrong one, runs again another way.

// HiGHS's QP solver was seen to cycle for ever on small, degenerate QPs
// (see first_run()), to call a convex QP non-convex (no verdict) and to
// claim an optimum that breaks rows (a solve error) where another
// regularisation of its Hessian solves it.
void other_regularisations(RunState &st)
{
    void *h = st.h;
    auto qp_failed = [&](int status) {
        return status == kHighsModelStatusIterationLimit || status == kHighsModelStatusNotset ||
               status == kHighsModelStatusSolveError;
    };
    if (!st.has_q || st.is_mip || !qp_failed(st.hs) || st.ctx.stop)
        return;
    double kept = 0;
    Highs_getDoubleOptionValue(h, "qp_regularization_value", &kept);
    for (double reg : {0.0, 1e-5}) {
        Highs_setDoubleOptionValue(h, "qp_regularization_value", reg);
        Highs_clearSolver(h);
        st.rerun();
        if (!qp_failed(st.hs) || st.ctx.stop)
            break;
    }
    Highs_setDoubleOptionValue(h, "qp_regularization_value", kept);
}

// A run from a kept basis can end without a verdict where a run from
// nothing reaches one: the basis is dropped and the LP solved again.
void from_nothing(RunState &st)
{
    if (st.hs != kHighsModelStatusUnknown || st.is_mip || st.ctx.stop)
        return;
    Highs_clearSolver(st.h);
    st.rerun();
}

// The dual simplex stops at the objective bound also when the LP has no
// feasible point, depending on where it started: it runs on without the
// bound to tell the two apart, and the cutoff is applied to the optimum.
void without_objective_bound(RunState &st)
{
    if (st.hs != kHighsModelStatusObjectiveBound || st.is_mip || st.ctx.stop)
        return;
    Highs_setDoubleOptionValue(st.h, "objective_bound", Highs_getInfinity(st.h));
    st.options_set();
    st.rerun();
}

// Without dual reductions a definite answer is wanted: solve again
// without presolve to tell infeasible from unbounded.
void definite_verdict(RunState &st)
{
    if (st.hs != kHighsModelStatusUnboundedOrInfeasible ||
        (st.o.dual_reductions != 0 && !st.o.infunbd_info))
        return;
    Highs_setStringOptionValue(st.h, "presolve", "off");
    st.options_set();
    st.rerun();
}

// HiGHS's presolve can call a feasible, unbounded problem infeasible, and
// its presolve or search can prove optimal, without solving a single LP,
// a MIP whose relaxation is unbounded.  A linear problem is solved again without
// presolve; for a MIP its relaxation, without presolve, decides: when
// that is unbounded the MIP is unbounded or infeasible, and unbounded
// once a feasible point is known.
// A check that confirms the verdict leaves the counts of the solve asked
// for, as HiGHS alone reports them.
        // A search without presolve may find a feasible point, which
        // makes the MIP unbounded; its own verdict is not taken.
void presolve_verdict(RunState &st)
{
    void *h = st.h;
    const Problem &p = st.p;
    const Options &o = st.o;
    if (!st.ctx.stop && o.presolve != 0 && !st.is_mip &&
        (st.hs == kHighsModelStatusInfeasible ||
         (st.hs == kHighsModelStatusUnbounded && highs_run_info(h).simplex_iteration_count <= 0))) {
        const int verdict = st.hs;
        const HighsRunInfo first = highs_run_info(h);
        Highs_setStringOptionValue(h, "presolve", "off");
        st.options_set();
        st.rerun();
        if (st.hs == verdict)
            st.counted = first;
    } else if (!st.ctx.stop && st.is_mip && !st.has_q) {
        const HighsRunInfo seen = highs_run_info(h);
        if (st.hs == kHighsModelStatusInfeasible && o.presolve != 0 &&
            relaxation_unbounded(p, o)) {
            // A search without presolve may find a feasible point, which
            // makes the MIP unbounded; its own verdict is not taken.
            Highs_setStringOptionValue(h, "presolve", "off");
            st.options_set();
            Highs_run(h);
            const bool feasible = !st.ctx.stop && highs_run_info(h).primal_solution_status ==
                                                      kHighsSolutionStatusFeasible;
            st.hs = feasible ? kHighsModelStatusUnbounded : kHighsModelStatusUnboundedOrInfeasible;
        } else if (st.hs == kHighsModelStatusInfeasible && o.presolve != 0 &&
                   repeated_row(p) && relaxation_status(p, o) != kInfeasible) {
            // HiGHS's MIP presolve was seen to call infeasible a feasible
            // MIP (an equality row given twice beside the rows of products
            // with a binary factor): a MIP with a row given twice whose
            // relaxation has a point runs again without presolve, and its
            // verdict is taken.  (Not every MIP: a search without presolve
            // of one presolve proves infeasible by parity can take long.)
            Highs_setStringOptionValue(h, "presolve", "off");
            st.options_set();
            st.rerun();
            if (st.hs == kHighsModelStatusInfeasible)
                st.counted = seen;
        } else if (st.hs == kHighsModelStatusOptimal && seen.simplex_iteration_count <= 0 &&
                   relaxation_unbounded(p, o)) {
            st.hs = kHighsModelStatusUnbounded;
        }
    }
}

// HiGHS's MIP search can take as its incumbent a point whose integers sit
// within the integrality tolerance, prune the rest of the tree against
// it, then find in its final check that the point breaks a row (rows
// with coefficients in the thousands turn 1e-5 in a binary into 1e-2)
// and call the MIP infeasible.  It runs again with a tight integrality
// tolerance, where it takes no such point.
void tight_integrality(RunState &st)
{
    void *h = st.h;
    if (st.ctx.stop || !st.is_mip || st.hs != kHighsModelStatusInfeasible ||
        st.o.int_feas_tol <= 1e-9 ||
        highs_run_info(h).primal_solution_status != kHighsSolutionStatusInfeasible)
        return;
    Highs_setDoubleOptionValue(h, "mip_feasibility_tolerance", 1e-9);
    st.options_set();
    Highs_clearSolver(h);
    st.rerun();
}

// HiGHS can fail where another of its ways succeeds: its simplex ended
// in "Solve error" on a plainly infeasible LP.  Before a failure is
// reported the problem is solved again from nothing without presolve,
// then (an LP) with the other simplex strategy, then by interior point.
// An interior point run leaves data the simplex must not meet on a
// kept instance: the instance drops it once the outcome is read.
void other_ways(RunState &st)
{
    void *h = st.h;
    const Options &o = st.o;
    for (int way = 0; way < 3 && !st.ctx.stop &&
                      (st.hs == kHighsModelStatusSolveError ||
                       st.hs == kHighsModelStatusPresolveError ||
                       st.hs == kHighsModelStatusPostsolveError ||
                       st.hs == kHighsModelStatusUnknown || st.hs == kHighsModelStatusNotset);
         ++way) {
        if (way > 0 && (st.is_mip || st.has_q))
            break;
        if (way == 0) {
            Highs_setStringOptionValue(h, "presolve", "off");
        } else if (way == 1) {
            Highs_setStringOptionValue(h, "solver", "simplex");
            Highs_setIntOptionValue(h, "simplex_strategy", o.method == 0 ? 1 : 4);
        } else {
            Highs_setStringOptionValue(h, "solver", "ipm");
            Highs_setStringOptionValue(h, "run_crossover", "on");
            st.by_ipm = true;
        }
        st.options_set();
        Highs_clearSolver(h);
        st.rerun();
    }
}

// HiGHS can end a plainly unbounded LP without a verdict whichever way it
// solves it (two equal rows beside a column that no row holds, its primal
// simplex's unboundedness phase): a continuous problem left so is decided
// by whether it has a point at all, the objective dropped, and by an
// improving direction that every point can follow.
void verdict_by_direction(RunState &st)
{
    if (st.is_mip || st.ctx.stop ||
        (st.hs != kHighsModelStatusSolveError && st.hs != kHighsModelStatusUnknown &&
         st.hs != kHighsModelStatusNotset))
        return;
    Problem f = st.p;
    f.drop_objective();
    Options fo = st.o.side_solve();
    fo.presolve = 0;
    const Result fr = solve_highs(f, fo);
    if (fr.status == kInfeasible)
        st.hs = kHighsModelStatusInfeasible;
    else if (fr.status == kOptimal && fr.has_solution &&
             qp_improving_direction(st.p, st.o, &st.direction))
        st.hs = kHighsModelStatusUnbounded;
}

// The ladder, in the order its rungs are climbed.
constexpr void (*kRerunLadder[])(RunState &) = {
    other_regularisations, from_nothing,      without_objective_bound, definite_verdict,
    presolve_verdict,      tight_integrality, other_ways,              verdict_by_direction,
};

// The point of a model HiGHS calls empty: every variable at its bound
// nearest zero, as the costs are zero.
void empty_model_point(const Problem &p, bool is_mip, double sign, Result &r)
{
    for (int j = 0; j < p.ncols; ++j) {
        double lo = p.col_lo[j], hi = p.col_hi[j];
        double v = 0.0;
        if (lo > 0)
            v = lo;
        else if (hi < 0)
            v = hi;
        if (p.cost[j] * sign > 0 && lo > -kInf)
            v = lo;
        else if (p.cost[j] * sign < 0 && hi < kInf)
            v = hi;
        r.x[j] = v;
    }
    r.objval = p.offset;
    for (int j = 0; j < p.ncols; ++j)
        r.objval += p.cost[j] * r.x[j];
    r.has_duals = !is_mip;
    r.rc = p.cost;
}

// The basis of an LP's optimum, in the library's numbering.
void read_basis(void *h, const Problem &p, Result &r)
{
    // Read straight into the result's arrays and mapped there.
    r.vbasis.resize(p.ncols);
    r.cbasis.resize(p.nrows);
    if (Highs_getBasis(h, r.vbasis.data(), r.cbasis.data()) == kHighsStatusOk) {
        r.has_basis = true;
        auto map = [](HighsInt s) {
            switch (s) {
            case kHighsBasisStatusBasic: return 0;
            case kHighsBasisStatusUpper: return -2;
            case kHighsBasisStatusZero: return -3;
            default: return -1;
            }
        };
        for (int &s : r.vbasis)
            s = map(s);
        for (int &s : r.cbasis)
            s = s == kHighsBasisStatusBasic ? 0 : -1;
    } else {
        r.vbasis.clear();
        r.cbasis.clear();
    }
}

// Reads the outcome of the runs into r; false when it is a failure that
// r reports as it stands.
bool read_outcome(RunState &st, Result &r, bool defer_ranging)
{
    void *h = st.h;
    const Problem &p = st.p;
    const Options &o = st.o;
    const bool is_mip = st.is_mip, has_q = st.has_q;
    const CallbackContext &ctx = st.ctx;
    const double sign = ctx.sign;
    int hs = st.hs;
    // HiGHS reports -1 for a count of a solver that did not run.  For a MIP
    // the simplex count holds the iterations of every LP solved.
    const HighsRunInfo info = highs_run_info(h);
    const HighsRunInfo &counts = st.counted ? *st.counted : info;
    r.itercount = std::max(0.0, double(counts.simplex_iteration_count));
    r.bar_itercount = std::max(r.bar_itercount, double(counts.ipm_iteration_count));
    r.nodecount = is_mip ? std::max(0.0, double(info.mip_node_count)) : 0;
    if (hs == kHighsModelStatusModelError && has_q) {
        r.status = kNumeric;
        r.error = "Q matrix is not positive semi-definite";
        r.failure = Failure::kNotConvex;
        return false;
    }
    // Without columns every row's activity is 0: HiGHS calls such a model
    // empty, solved, whatever its rows ask for.
    if (hs == kHighsModelStatusModelEmpty)
        for (int i = 0; i < p.nrows; ++i)
            if (p.row_lo[size_t(i)] > 1e-9 || p.row_hi[size_t(i)] < -1e-9)
                hs = kHighsModelStatusInfeasible;
    r.status = map_status(hs, r, o, is_mip);
    if (ctx.stop && (hs == kHighsModelStatusInterrupt || hs == kHighsModelStatusNotset))
        r.status = kInterrupted;

    const HighsInt primal_status = info.primal_solution_status;
    const HighsInt dual_status = info.dual_solution_status;
    bool empty = hs == kHighsModelStatusModelEmpty;
    r.has_solution = primal_status == kHighsSolutionStatusFeasible || empty;
    r.x.assign(p.ncols, 0.0);
    r.rc.assign(p.ncols, 0.0);
    r.pi.assign(p.nrows, 0.0);
    r.row_activity.assign(p.nrows, 0.0);
    if (empty) {
        empty_model_point(p, is_mip, sign, r);
    } else if (r.has_solution || primal_status != kHighsSolutionStatusNone) {
        Highs_getSolution(h, r.x.data(), r.rc.data(), r.row_activity.data(), r.pi.data());
        r.objval = Highs_getObjectiveValue(h);
        if (!is_mip && dual_status == kHighsSolutionStatusFeasible) {
            r.has_duals = true;
        }
    }
    // An infeasible, unbounded or cut-off model reports no solution even when
    // HiGHS holds a feasible point of the relaxation.
    if (r.status == kInfeasible || r.status == kInfOrUnbd || r.status == kUnbounded ||
        r.status == kCutoff) {
        r.has_solution = false;
        r.has_duals = false;
    }
    if (!r.has_solution) {
        r.x.clear();
        r.row_activity.clear();
    }
    if (!r.has_duals) {
        r.rc.clear();
        r.pi.clear();
    }
    for (std::vector<double> *v : {&r.x, &r.rc, &r.pi, &r.row_activity})
        drop_negative_zeros(*v);
    r.objval += 0.0;
    if (r.has_solution) {
        r.solcount = is_mip ? std::max(1, ctx.mip_solutions) : 1;
        if (is_mip) {
            r.objbound = info_double(h, "mip_dual_bound", r.objval) + 0.0;
            r.mipgap = info_double(h, "mip_gap", 0.0);
            if (!std::isfinite(r.mipgap))
                r.mipgap = kInf;
        } else {
            r.objbound = r.objval;
        }
    } else if (is_mip && r.status != kInfeasible && r.status != kInfOrUnbd &&
               r.status != kUnbounded && r.status != kCutoff) {
        const double bound = info_double(h, "mip_dual_bound", kInf);
        if (std::fabs(bound) < kInf) {
            r.objbound = bound + 0.0;
            r.has_bound = true;
        }
    }
    const HighsInt basis_validity = info.basis_validity;
    if (!is_mip && !has_q && basis_validity == kHighsBasisValidityValid && r.has_solution) {
        read_basis(h, p, r);
    }
    if (r.has_basis && r.status == kOptimal) {
        if (defer_ranging)
            r.ranging_deferred = true;
        else
            fill_ranging(h, p, r);
    }
    if (o.infunbd_info && !is_mip && !has_q)
        fill_rays(h, p, r);
    if (o.infunbd_info && r.status == kUnbounded && !r.has_unbd_ray && !st.direction.empty()) {
        r.unbd_ray = st.direction;
        drop_negative_zeros(r.unbd_ray);
        r.has_unbd_ray = true;
    }
    if (st.by_ipm)
        Highs_clearSolver(h);
    return true;
}

Result run(void *h, const Problem &p, const Options &o, bool defer_ranging = false,
           bool *options_changed = nullptr, bool rows_scaled = false, int tightened = 0);

// The outcome r of the runs, as checked before it is reported: an optimum
// whose point fails the checks is sought again (run() once more, with
// tighter tolerances) or retried as a QP of its own.
Result checked(RunState &st, Result r, bool defer_ranging, bool rows_scaled, int tightened)
{
    void *h = st.h;
    const Problem &p = st.p;
    const Options &o = st.o;
    const bool is_mip = st.is_mip, has_q = st.has_q;
    const CallbackContext &ctx = st.ctx;
    const double sign = ctx.sign;
    // HiGHS's QP solver was seen to call optimal a point with a value that is
    // no number (a ranged row given as two rows of the same coefficients),
    // which tighter tolerances leave as it is: the QP's own retry solves it.
    if (has_q && !is_mip && r.status == kOptimal && r.has_solution && !ctx.stop &&
        !(std::isfinite(r.objval) &&
          std::all_of(r.x.begin(), r.x.end(), [](double v) { return std::isfinite(v); })))
        return retry_qp(p, o, r.runtime, "HiGHS's QP solver returned a point that is no number",
                        rows_scaled);
    // HiGHS holds its point to its tolerances on the problem as it scales
    // it: a row of large coefficients, or an integer inside its integrality
    // tolerance there, can leave the point outside the problem as written.
    // Such an optimum is sought again with tighter tolerances, then also
    // without presolve, then also without scaling; the verdict of the last
    // run stands, and an optimum whose point still fails is not reported.
    // A MIP search also prunes against an incumbent that it drops once
    // the incumbent fails that way: a found solution better than the
    // optimum by more than the gap tells so, and the search runs again.
    constexpr int kTightest = 3;
    const double tol = std::max(o.feasibility_tol, 1e-6);
    const double int_tol = std::max(o.int_feas_tol, 1e-9);
    auto dropped_incumbent = [&] {
        const double slack = std::max(o.mip_gap_abs, o.mip_gap * std::fabs(r.objval)) +
                             1e-9 * (1.0 + std::fabs(r.objval));
        return is_mip && ctx.best_found < sign * r.objval - slack;
    };
    // A search under a cutoff that ends at a point no better than it (HiGHS
    // reports such a point as optimal) and saw no solution below it found
    // nothing below the cutoff: that is its verdict, as the caller would
    // make it, and the point, which is not reported, needs no check (a
    // search again with tight tolerances only finds the same verdict).
    if (is_mip && r.status == kOptimal && r.has_solution && !ctx.stop &&
        o.cutoff < kInf && o.cutoff > -kInf && sign * r.objval >= o.cutoff &&
        !(ctx.best_found < o.cutoff)) {
        r.status = kCutoff;
        r.has_solution = false;
        r.solcount = 0;
        r.x.clear();
        r.row_activity.clear();
        return r;
    }
    if (r.status == kOptimal && r.has_solution && !ctx.stop &&
        (point_breach(p, r.x, tol * (1 + 1e-9), int_tol * (1 + 1e-9)) > 0 ||
         dropped_incumbent())) {
        if (tightened >= kTightest) {
            const double runtime = r.runtime;
            r = Result{};
            r.status = kNumeric;
            r.is_mip = is_mip;
            r.runtime = runtime;
            r.error = "HiGHS's point breaks the model beyond the feasibility tolerance";
            r.failure = Failure::kUntrusted;
            return r;
        }
        Highs_setDoubleOptionValue(h, "primal_feasibility_tolerance",
                                   std::min(o.feasibility_tol, 1e-9));
        if (is_mip)
            Highs_setDoubleOptionValue(h, "mip_feasibility_tolerance",
                                       std::min(o.int_feas_tol, 1e-9));
        if (tightened >= 1)
            Highs_setStringOptionValue(h, "presolve", "off");
        if (tightened >= 2)
            Highs_setIntOptionValue(h, "simplex_scale_strategy", 0);
        st.options_set();
        Highs_clearSolver(h);
        Result t = run(h, p, o, defer_ranging, st.options_changed, rows_scaled, tightened + 1);
        t.runtime += r.runtime;
        t.itercount += r.itercount;
        t.bar_itercount += r.bar_itercount;
        t.nodecount += r.nodecount;
        return t;
    }
    // An optimum of the QP solver is taken once it passes the check, and its
    // verdict of unbounded once an improving direction confirms it (it was
    // seen to call a convex QP with a finite optimum unbounded, rows with
    // coefficients in the thousands, where the same QP with its rows scaled
    // solves).
    const char *wrong = nullptr;
    if (has_q && !is_mip && r.status == kOptimal && r.has_solution && r.has_duals &&
        !qp_point_optimal(p, r))
        wrong = "HiGHS's QP solver returned a point that is not optimal";
    else if (has_q && !is_mip && r.status == kUnbounded && !ctx.stop &&
             !qp_improving_direction(p, o))
        wrong = "HiGHS's QP solver called unbounded a QP without an improving direction";
    else if (has_q && !is_mip && r.status == kInfeasible && !ctx.stop && qp_rows_met(p, o))
        wrong = "HiGHS's QP solver called infeasible a QP whose rows a point meets";
    if (wrong)
        return retry_qp(p, o, r.runtime, wrong, rows_scaled);
    return r;
}

// Runs h, which holds p with o applied, and reads the outcome.  With
// `defer_ranging` an optimal LP's sensitivity ranges are left for later
// (Result::ranging_deferred), h staying as it is meanwhile.  The first run
// is followed by a ladder of runs made another way where HiGHS ended without
// a verdict or with one known to be wrong (kRerunLadder), and the outcome is
// checked before it is reported (checked()).
Result run(void *h, const Problem &p, const Options &o, bool defer_ranging,
           bool *options_changed, bool rows_scaled, int tightened)
{
    RunState st(h, p, o, options_changed);
    Result r;
    r.is_mip = st.is_mip;
    start_events(st);
    auto t0 = std::chrono::steady_clock::now();
    ThreadPoolScope pool(std::max(0, o.threads));
    // HiGHS's clocks run on over the runs of one instance, and its time
    // limit counts from when they were zeroed: a kept instance would reach
    // any time limit after enough short solves.
    Highs_zeroAllClocks(h);
    first_run(st, r);
    for (auto rung : kRerunLadder)
        rung(st);
    if (st.by_ipm)
        defer_ranging = false;
    r.runtime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop_events(st);
    if (!read_outcome(st, r, defer_ranging))
        return r;
    return checked(st, std::move(r), defer_ranging, rows_scaled, tightened);
}

// ---------------------------------------------------------------- kept instances

// What apply_options sets, for telling whether a kept instance already holds
// the options of the next run.
struct AppliedOptions {
    double time_limit, iteration_limit, node_limit, mip_gap, mip_gap_abs, feasibility_tol,
        optimality_tol, int_feas_tol, bar_conv_tol, cutoff, best_obj_stop, heuristics;
    int bar_iter_limit, solution_limit, threads, seed, method, presolve, crossover, symmetry,
        scale_flag;
    bool output, is_mip, has_q;
    bool operator==(const AppliedOptions &) const = default;
};

AppliedOptions applied_options(const Options &o, bool is_mip, bool has_q)
{
    return {o.time_limit,    o.iteration_limit, o.node_limit,      o.mip_gap,
            o.mip_gap_abs,   o.feasibility_tol, o.optimality_tol,  o.int_feas_tol,
            o.bar_conv_tol,  o.cutoff,          o.best_obj_stop,   o.heuristics,
            o.bar_iter_limit, o.solution_limit, o.threads,         o.seed,
            o.method,        o.presolve,        o.crossover,       o.symmetry,
            o.scale_flag,    bool(o.log) && o.solver_log,
            is_mip,          has_q};
}

// The arrays pass_changes fills for HiGHS, kept with the instance so that a
// re-solve loop does not allocate them anew.
struct ChangeScratch {
    std::vector<HighsInt> set;
    std::vector<double> v1, v2;
};

// The instance a model keeps, and the problem it holds as last handed over
// (only while that is a continuous linear problem: `last` is then the
// reference the next problem is compared with).
struct Kept : KeptSolver {
    void *h = nullptr;
    Problem last;
    bool linear = false;
    // The options h holds, as apply_options set them (while options_known).
    AppliedOptions options{};
    bool options_known = false;
    // Whether h's last run was an interior point run of an LP (-1 none yet).
    int last_ipm = -1;
    std::vector<double> activity;   // row values of the last run, while its ranges wait
    ChangeScratch scratch;
    ~Kept() override
    {
        if (h)
            Highs_destroy(h);
    }

    // h still holds `last` and the basis of `s`, which came from its last
    // run: the ranges are read as run() would have read them then.
    void fill_ranging(Result &s) override
    {
        if (!linear || !s.has_basis || s.x.size() != size_t(last.ncols) ||
            s.vbasis.size() != size_t(last.ncols) || s.cbasis.size() != size_t(last.nrows) ||
            activity.size() != size_t(last.nrows))
            return;
        Result r;
        r.x = s.x;
        r.vbasis = s.vbasis;
        r.cbasis = s.cbasis;
        r.row_activity = activity;
        hvx::solve::fill_ranging(h, last, r);
        if (!r.has_ranging)
            return;
        take_ranging(s, r);
    }

    double condition(bool exact) override
    {
        const HighsInt m = Highs_getNumRow(h);
        if (!h || m <= 0 || (exact && m > kExactKappaRows))
            return -1.0;
        const size_t rows = static_cast<size_t>(m);
        std::vector<HighsInt> basic(rows), index(rows);
        if (Highs_getBasicVariables(h, basic.data()) != kHighsStatusOk)
            return -1.0;
        // ||B||_1: the largest column sum, 1 for a row's logical.
        const HighsInt nz = std::max<HighsInt>(Highs_getNumNz(h), 1);
        std::vector<HighsInt> cidx(static_cast<size_t>(nz));
        std::vector<double> cval(static_cast<size_t>(nz));
        double norm = 0;
        for (HighsInt v : basic) {
            if (v < 0) {
                norm = std::max(norm, 1.0);
                continue;
            }
            HighsInt got = 0, cnz = 0, start = 0;
            double cost, lo, hi;
            if (Highs_getColsByRange(h, v, v, &got, &cost, &lo, &hi, &cnz, &start, cidx.data(),
                                     cval.data()) != kHighsStatusOk)
                return -1.0;
            double sum = 0;
            for (HighsInt k = 0; k < cnz; ++k)
                sum += std::fabs(cval[size_t(k)]);
            norm = std::max(norm, sum);
        }
        // ||B^-1||_1: every column of the inverse, or Hager's estimate from
        // solves with B and its transpose.
        std::vector<double> y(rows), z(rows), rhs(rows);
        HighsInt ynz = 0;
        auto col_sum = [&](const std::vector<double> &v) {
            double s = 0;
            for (double e : v)
                s += std::fabs(e);
            return s;
        };
        double inverse = 0;
        if (exact) {
            for (HighsInt c = 0; c < m; ++c) {
                std::fill(y.begin(), y.end(), 0.0);
                if (Highs_getBasisInverseCol(h, c, y.data(), &ynz, index.data()) != kHighsStatusOk)
                    return -1.0;
                inverse = std::max(inverse, col_sum(y));
            }
            return norm * inverse;
        }
        std::fill(rhs.begin(), rhs.end(), 1.0 / double(m));
        for (int pass = 0; pass < 5; ++pass) {
            std::fill(y.begin(), y.end(), 0.0);
            if (Highs_getBasisSolve(h, rhs.data(), y.data(), &ynz, index.data()) != kHighsStatusOk)
                return -1.0;
            inverse = std::max(inverse, col_sum(y));
            for (HighsInt i = 0; i < m; ++i)
                z[size_t(i)] = y[size_t(i)] >= 0 ? 1.0 : -1.0;
            std::vector<double> w(rows, 0.0);
            if (Highs_getBasisTransposeSolve(h, z.data(), w.data(), &ynz, index.data()) !=
                kHighsStatusOk)
                return -1.0;
            size_t best = 0;
            double dot = 0;
            for (size_t i = 0; i < size_t(m); ++i) {
                dot += w[i] * rhs[i];
                if (std::fabs(w[i]) > std::fabs(w[best]))
                    best = i;
            }
            if (std::fabs(w[best]) <= dot)
                break;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            rhs[best] = 1.0;
        }
        return norm * inverse;
    }
};

bool ok(HighsInt status) { return status != kHighsStatusError; }

// The (row, value) entries of column j of q on rows below `rows`, sorted.
std::vector<std::pair<int, double>> column_entries(const Problem &q, int j, int rows)
{
    std::vector<std::pair<int, double>> e;
    for (int k = q.a_start[j]; k < q.a_start[j + 1]; ++k)
        if (q.a_index[k] < rows)
            e.emplace_back(q.a_index[k], q.a_value[k]);
    std::sort(e.begin(), e.end());
    return e;
}

// True when `stood` names positions below n in increasing order.
bool ordered_below(const std::vector<int> &stood, int n)
{
    int prev = -1;
    for (int v : stood) {
        if (v <= prev || v >= n)
            return false;
        prev = v;
    }
    return true;
}

// Removes from h, which holds `old`, the columns and rows that no entry of
// `stood_cols` and `stood_rows` names, and writes into `out` what h then
// holds.  False when the maps do not fit `old` or HiGHS refuses.
bool drop_removed(void *h, const Problem &old, const std::vector<int> &stood_cols,
                  const std::vector<int> &stood_rows, Problem &out)
{
    if (!ordered_below(stood_cols, old.ncols) || !ordered_below(stood_rows, old.nrows))
        return false;
    std::vector<int> row_now(static_cast<size_t>(old.nrows), -1);
    for (size_t i = 0; i < stood_rows.size(); ++i)
        row_now[size_t(stood_rows[i])] = int(i);
    std::vector<HighsInt> gone;
    for (int i = 0; i < old.nrows; ++i)
        if (row_now[size_t(i)] < 0)
            gone.push_back(i);
    if (!gone.empty() && !ok(Highs_deleteRowsBySet(h, HighsInt(gone.size()), gone.data())))
        return false;
    gone.clear();
    for (int j = 0, k = 0; j < old.ncols; ++j) {
        if (k < int(stood_cols.size()) && stood_cols[size_t(k)] == j)
            ++k;
        else
            gone.push_back(j);
    }
    if (!gone.empty() && !ok(Highs_deleteColsBySet(h, HighsInt(gone.size()), gone.data())))
        return false;

    out.ncols = int(stood_cols.size());
    out.nrows = int(stood_rows.size());
    out.sense = old.sense;
    out.offset = old.offset;
    out.a_start.assign(1, 0);
    for (int j : stood_cols) {
        out.cost.push_back(old.cost[size_t(j)]);
        out.col_lo.push_back(old.col_lo[size_t(j)]);
        out.col_hi.push_back(old.col_hi[size_t(j)]);
        for (int t = old.a_start[size_t(j)]; t < old.a_start[size_t(j) + 1]; ++t)
            if (int row = row_now[size_t(old.a_index[size_t(t)])]; row >= 0) {
                out.a_index.push_back(row);
                out.a_value.push_back(old.a_value[size_t(t)]);
            }
        out.a_start.push_back(int(out.a_index.size()));
    }
    for (int i : stood_rows) {
        out.row_lo.push_back(old.row_lo[size_t(i)]);
        out.row_hi.push_back(old.row_hi[size_t(i)]);
    }
    return true;
}

// Hands p to h as the changes from `held`, which h holds, after removing
// what no longer stands (see solve_kept).  False when p is not the held
// problem with changes HiGHS takes in place, or when HiGHS refuses a
// change; the caller then hands p over whole.
bool pass_changes(void *h, const Problem &held, const Problem &p,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows,
                  ChangeScratch &scratch)
{
    Problem kept_part;
    const bool removed = int(stood_cols.size()) < held.ncols || int(stood_rows.size()) < held.nrows;
    if (removed && !drop_removed(h, held, stood_cols, stood_rows, kept_part))
        return false;
    const Problem &old = removed ? kept_part : held;
    const int oc = old.ncols, orow = old.nrows;
    if (p.ncols < oc || p.nrows < orow || p.a_start.size() != size_t(p.ncols) + 1 ||
        old.a_start.size() != size_t(oc) + 1)
        return false;
    if (p.sense != old.sense &&
        !ok(Highs_changeObjectiveSense(h, p.sense < 0 ? kHighsObjSenseMaximize
                                                      : kHighsObjSenseMinimize)))
        return false;
    if (p.offset != old.offset && !ok(Highs_changeObjectiveOffset(h, p.offset)))
        return false;

    // Costs and bounds of the columns it holds, and bounds of its rows: one
    // change goes by the single-entry call, which spares HiGHS copying and
    // sorting a set.
    std::vector<HighsInt> &set = scratch.set;
    std::vector<double> &v1 = scratch.v1, &v2 = scratch.v2;
    set.clear();
    v1.clear();
    for (int j = 0; j < oc; ++j)
        if (p.cost[j] != old.cost[j]) {
            set.push_back(j);
            v1.push_back(p.cost[j]);
        }
    if (set.size() == 1 && !ok(Highs_changeColCost(h, set[0], v1[0])))
        return false;
    if (set.size() > 1 &&
        !ok(Highs_changeColsCostBySet(h, HighsInt(set.size()), set.data(), v1.data())))
        return false;
    // The bounds that moved among the first `n`, by `one` or `by_set`.
    auto change_bounds = [&](int n, const std::vector<double> &lo, const std::vector<double> &hi,
                             const std::vector<double> &old_lo, const std::vector<double> &old_hi,
                             auto one, auto by_set) {
        set.clear();
        v1.clear();
        v2.clear();
        for (int k = 0; k < n; ++k)
            if (lo[k] != old_lo[k] || hi[k] != old_hi[k]) {
                set.push_back(k);
                v1.push_back(to_highs(lo[k]));
                v2.push_back(to_highs(hi[k]));
            }
        if (set.size() == 1)
            return ok(one(h, set[0], v1[0], v2[0]));
        return set.empty() ||
               ok(by_set(h, HighsInt(set.size()), set.data(), v1.data(), v2.data()));
    };
    if (!change_bounds(oc, p.col_lo, p.col_hi, old.col_lo, old.col_hi, Highs_changeColBounds,
                       Highs_changeColsBoundsBySet) ||
        !change_bounds(orow, p.row_lo, p.row_hi, old.row_lo, old.row_hi, Highs_changeRowBounds,
                       Highs_changeRowsBoundsBySet))
        return false;

    // Without new rows, the columns it holds with the same entries as
    // before, compared whole: only new columns are left to hand over.
    const size_t held_nz = old.a_index.size();
    const bool same_entries =
        p.nrows == orow && p.a_index.size() >= held_nz &&
        std::equal(old.a_start.begin(), old.a_start.end(), p.a_start.begin()) &&
        std::equal(old.a_index.begin(), old.a_index.end(), p.a_index.begin()) &&
        std::equal(old.a_value.begin(), old.a_value.end(), p.a_value.begin());

    // Coefficients of the columns and rows it holds; the entries of those
    // columns on new rows go with the new rows.
    std::vector<HighsInt> new_row_count(size_t(p.nrows - orow) + 1, 0);
    for (int j = 0; j < oc && !same_entries; ++j) {
        const int ob = old.a_start[j], oe = old.a_start[j + 1];
        int k = ob;
        bool same = true;
        for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
            const int row = p.a_index[t];
            if (row >= orow) {
                ++new_row_count[size_t(row - orow) + 1];
                continue;
            }
            if (k >= oe || old.a_index[k] != row || old.a_value[k] != p.a_value[t])
                same = false;
            ++k;
        }
        if (same && k == oe)
            continue;
        // Changed in place: zero what went, set what is new or different.
        auto was = column_entries(old, j, orow), now = column_entries(p, j, orow);
        size_t a = 0, b = 0;
        while (a < was.size() || b < now.size()) {
            if (b == now.size() || (a < was.size() && was[a].first < now[b].first)) {
                if (!ok(Highs_changeCoeff(h, was[a].first, j, 0.0)))
                    return false;
                ++a;
            } else if (a == was.size() || now[b].first < was[a].first) {
                if (!ok(Highs_changeCoeff(h, now[b].first, j, now[b].second)))
                    return false;
                ++b;
            } else {
                if (was[a].second != now[b].second &&
                    !ok(Highs_changeCoeff(h, now[b].first, j, now[b].second)))
                    return false;
                ++a;
                ++b;
            }
        }
    }

    // New rows, with their entries in the columns it holds (row-wise).
    if (p.nrows > orow) {
        const int nr = p.nrows - orow;
        for (int i = 0; i < nr; ++i)
            new_row_count[size_t(i) + 1] += new_row_count[size_t(i)];
        std::vector<HighsInt> rstart(new_row_count.begin(), new_row_count.end() - 1);
        std::vector<HighsInt> fill(new_row_count.begin(), new_row_count.end() - 1);
        const HighsInt nnz = new_row_count.back();
        std::vector<HighsInt> rindex(size_t(nnz), 0);
        std::vector<double> rvalue(size_t(nnz), 0.0);
        for (int j = 0; j < oc; ++j)
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t)
                if (p.a_index[t] >= orow) {
                    HighsInt &at = fill[size_t(p.a_index[t] - orow)];
                    rindex[size_t(at)] = j;
                    rvalue[size_t(at)] = p.a_value[t];
                    ++at;
                }
        std::vector<double> lo(static_cast<size_t>(nr)), hi(static_cast<size_t>(nr));
        for (int i = 0; i < nr; ++i) {
            lo[size_t(i)] = to_highs(p.row_lo[size_t(orow + i)]);
            hi[size_t(i)] = to_highs(p.row_hi[size_t(orow + i)]);
        }
        if (!ok(Highs_addRows(h, nr, lo.data(), hi.data(), nnz, rstart.data(), rindex.data(),
                              rvalue.data())))
            return false;
    }

    // New columns, with all their entries.
    if (p.ncols > oc) {
        const int nc = p.ncols - oc;
        const int base = p.a_start[oc];
        std::vector<HighsInt> cstart(static_cast<size_t>(nc));
        for (int j = 0; j < nc; ++j)
            cstart[size_t(j)] = p.a_start[size_t(oc + j)] - base;
        std::vector<HighsInt> cindex(p.a_index.begin() + base, p.a_index.end());
        std::vector<double> lo(static_cast<size_t>(nc)), hi(static_cast<size_t>(nc));
        for (int j = 0; j < nc; ++j) {
            lo[size_t(j)] = to_highs(p.col_lo[size_t(oc + j)]);
            hi[size_t(j)] = to_highs(p.col_hi[size_t(oc + j)]);
        }
        if (!ok(Highs_addCols(h, nc, p.cost.data() + oc, lo.data(), hi.data(),
                              HighsInt(cindex.size()), cstart.data(), cindex.data(),
                              p.a_value.data() + base)))
            return false;
    }
    return true;
}

}   // namespace

Result solve_highs(const Problem &p, const Options &o)
{
    return solve_highs(p, o, false);
}

namespace {

// As solve_highs(p, o); `rows_scaled` says p is a problem that
// solve_qp_rows_scaled made.
Result solve_highs(const Problem &p, const Options &o, bool rows_scaled)
{
    Result r;
    void *h = Highs_create();
    if (!h) {
        r.status = kNumeric;
        r.error = "HiGHS could not be created";
        r.failure = Failure::kSolverError;
        return r;
    }
    struct Guard {
        void *h;
        ~Guard() { Highs_destroy(h); }
    } guard{h};
    apply_options(h, o, is_mip_problem(p), !p.q_val.empty());
    if (!pass_whole(h, p, r))
        return r;
    return run(h, p, o, false, nullptr, rows_scaled);
}

}   // namespace

Result solve_kept(Problem &&given, const Options &o, std::unique_ptr<KeptSolver> &keep,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows)
{
    const Problem &p = given;
    auto *k = dynamic_cast<Kept *>(keep.get());
    const bool fresh = !k;
    if (!k) {
        auto made = std::make_unique<Kept>();
        made->h = Highs_create();
        if (!made->h)
            return solve_highs(p, o);
        k = made.get();
        keep = std::move(made);
    }
    const bool is_mip = is_mip_problem(p), has_q = !p.q_val.empty();
    const bool linear = !is_mip && !has_q && p.start.empty();
    // Options are set afresh, so none of an earlier solve lingers, unless
    // the instance holds exactly these from the last run of a continuous
    // linear problem (a re-solve loop then spares HiGHS's reset and the
    // lookup of every option by name).
    const AppliedOptions wanted = applied_options(o, is_mip, has_q);
    if (!linear || !k->options_known || !(k->options == wanted)) {
        if (!fresh)
            Highs_resetOptions(k->h);
        apply_options(k->h, o, is_mip, has_q);
        k->options = wanted;
    }
    k->options_known = linear;
    const bool changed =
        linear && k->linear && pass_changes(k->h, k->last, p, stood_cols, stood_rows, k->scratch);
    k->linear = false;
    if (!changed) {
        // Handed over whole, as to a new instance: nothing of the last
        // model, solution or basis stays.
        if (!fresh)
            Highs_clearModel(k->h);
        Result r;
        if (!pass_whole(k->h, p, r)) {
            k->last = Problem{};
            return r;
        }
    }
    // A continuous linear problem is kept, taken rather than copied, as the
    // reference the next one is compared with; q is the problem from here on.
    if (linear) {
        k->last = std::move(given);
        k->linear = true;
    } else {
        k->last = Problem{};
    }
    const Problem &q = linear ? k->last : given;
    // HiGHS's simplex, run on an instance whose last run was an interior
    // point run of an LP (or the other way round), works on data of the other
    // solver and writes past its arrays: the instance starts such a run from
    // nothing.
    const int ipm = !is_mip && !has_q && o.method == 2;
    if (k->last_ipm >= 0 && k->last_ipm != ipm)
        Highs_clearSolver(k->h);
    k->last_ipm = ipm;
    bool options_changed = false;
    Result r = run(k->h, q, o, linear, &options_changed);
    if (options_changed)
        k->options_known = false;
    k->activity.clear();
    if (r.ranging_deferred)
        k->activity = r.row_activity;
    return r;
}

namespace {

// A quiet instance holding p for HiGHS's presolve; take() is false for what
// that presolve does not take (quadratic content, semi-continuous columns).
struct PresolveInstance {
    void *h = nullptr;
    bool is_mip = false;
    ~PresolveInstance()
    {
        if (h)
            Highs_destroy(h);
    }
    bool take(const Problem &p)
    {
        if (!p.q_val.empty())
            return false;
        for (int k : p.kind) {
            if (k == static_cast<int>(VarKind::kSemiContinuous) ||
                k == static_cast<int>(VarKind::kSemiInteger))
                return false;
            is_mip |= k != 0;
        }
        h = Highs_create();
        if (!h)
            return false;
        Highs_setBoolOptionValue(h, "output_flag", 0);
        return pass_lp(h, p, is_mip);
    }
    // Presolve ran and left a model (not one it found infeasible or unbounded).
    bool presolved()
    {
        if (Highs_presolve(h) == kHighsStatusError)
            return false;
        switch (Highs_getModelStatus(h)) {
        case kHighsModelStatusInfeasible:
        case kHighsModelStatusUnboundedOrInfeasible:
        case kHighsModelStatusUnbounded: return false;
        default: return true;
        }
    }
};

}   // namespace

bool presolve(const Problem &p, Problem &out)
{
    PresolveInstance inst;
    if (!inst.take(p))
        return false;
    void *h = inst.h;
    const bool is_mip = inst.is_mip;
    if (!inst.presolved())
        return false;
    HighsInt nc = Highs_getPresolvedNumCol(h), nr = Highs_getPresolvedNumRow(h),
             nz = Highs_getPresolvedNumNz(h);
    // Presolve also ends with nothing left when it finds the model
    // infeasible or unbounded, which its model status does not tell: an
    // empty result stands only for a model that has an optimum.
    if (nc == 0) {
        if (Highs_run(h) == kHighsStatusError ||
            Highs_getModelStatus(h) != kHighsModelStatusOptimal)
            return false;
    }
    std::vector<double> cost(nc), lo(nc), hi(nc), rl(nr), rh(nr), val(nz);
    std::vector<HighsInt> start(static_cast<size_t>(nc) + 1, 0), index(nz), integ(nc, 0);
    HighsInt sense = kHighsObjSenseMinimize;
    double offset = 0;
    if (Highs_getPresolvedLp(h, kHighsMatrixFormatColwise, &nc, &nr, &nz, &sense, &offset,
                             cost.data(), lo.data(), hi.data(), rl.data(), rh.data(), start.data(),
                             index.data(), val.data(),
                             is_mip ? integ.data() : nullptr) == kHighsStatusError)
        return false;
    auto from_highs = [](double v) { return v >= kInf ? kInf : (v <= -kInf ? -kInf : v); };
    out = Problem{};
    out.ncols = nc;
    out.nrows = nr;
    out.sense = sense == kHighsObjSenseMaximize ? -1 : 1;
    out.offset = offset;
    out.cost = cost;
    if (out.sense != p.sense) {
        // Presolve may hand back a maximisation as the minimisation of the
        // negated objective; turn it back, so that both have one optimum.
        for (double &c : out.cost)
            c = 0.0 - c;   // no negative zeros
        out.offset = 0.0 - out.offset;
        out.sense = p.sense;
    }
    out.col_lo.resize(nc);
    out.col_hi.resize(nc);
    for (HighsInt j = 0; j < nc; ++j) {
        out.col_lo[j] = from_highs(lo[j]);
        out.col_hi[j] = from_highs(hi[j]);
    }
    out.row_lo.resize(nr);
    out.row_hi.resize(nr);
    for (HighsInt i = 0; i < nr; ++i) {
        out.row_lo[i] = from_highs(rl[i]);
        out.row_hi[i] = from_highs(rh[i]);
    }
    out.kind.assign(integ.begin(), integ.end());
    out.a_start.assign(start.begin(), start.end());
    out.a_start[nc] = nz;
    out.a_index.assign(index.begin(), index.begin() + nz);
    out.a_value.assign(val.begin(), val.begin() + nz);
    return true;
}

bool presolve_kept_columns(const Problem &p, std::vector<char> &kept)
{
    PresolveInstance inst;
    if (!inst.take(p))
        return false;
    void *h = inst.h;
    // The presolved problem keeps the names of the columns it keeps: each
    // column is named by its position.
    char name[32];
    for (int j = 0; j < p.ncols; ++j) {
        std::snprintf(name, sizeof name, "%d", j);
        if (Highs_passColName(h, j, name) == kHighsStatusError)
            return false;
    }
    if (!inst.presolved())
        return false;
    const HighsInt nc = Highs_getPresolvedNumCol(h);
    // Nothing left also stands for an infeasible or unbounded model.
    if (nc == 0 && (Highs_run(h) == kHighsStatusError ||
                    Highs_getModelStatus(h) != kHighsModelStatusOptimal))
        return false;
    kept.assign(size_t(p.ncols), 0);
    std::vector<char> text(kHighsMaximumStringLength + 1, 0);
    for (HighsInt j = 0; j < nc; ++j) {
        if (Highs_getPresolvedColName(h, j, text.data()) == kHighsStatusError)
            return false;
        char *end = nullptr;
        const long at = std::strtol(text.data(), &end, 10);
        if (end == text.data() || *end != 0 || at < 0 || at >= p.ncols)
            return false;
        kept[size_t(at)] = 1;
    }
    return true;
}

}   // namespace hvx::solve
