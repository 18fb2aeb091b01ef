// highs_adapter.cpp: hands a Problem to HiGHS and reads the outcome back:
// the adapter's entries, and the options of its instances.
//
// HiGHS is given the model's own sense, so its log shows the objective the
// user wrote.  Objective values, bounds and duals then come back in the
// caller's terms as they are; only the two objective limits are passed as
// values of the equivalent minimisation (apply_options).
//
// The rest of the adapter, by concern: the problem passed and read back
// (highs_problem.cpp), the runs of an instance with their ladder and the
// checks of their outcome (highs_run.cpp), the repairs of a QP's outcome
// (highs_qp.cpp), the instance a model keeps (highs_kept.cpp) and the one
// that presolves (highs_presolve.cpp); highs_internal.hpp declares what
// they share.
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/highs_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace hvx::solve {

namespace highs {

namespace {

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
}   // namespace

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
    // HiGHS's sub-MIPs hear no stop (its interrupt is looked at in the
    // search it was given only): RINS and the root's reduced-cost fixing,
    // sub-MIPs of their own sub-MIPs, were seen to run for seconds.
    if (is_mip && o.prompt_stop) {
        Highs_setBoolOptionValue(h, "mip_heuristic_run_rins", 0);
        Highs_setBoolOptionValue(h, "mip_heuristic_run_root_reduced_cost", 0);
    }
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

Result solve_new_instance(const Problem &p, const Options &o, bool rows_scaled)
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

// Integers without finite bounds that a row holds to values it cannot
// take: HiGHS branches on ever larger values for as long as it is let run.
bool no_integer_point(const Problem &p, const Options &o)
{
    bool open = false;
    for (size_t j = 0; j < p.kind.size() && !open; ++j)
        open = p.kind[j] == int(VarKind::kInteger) && (p.col_lo[j] <= -kInf || p.col_hi[j] >= kInf);
    return open && row_without_integer_point(p, 10 * std::max(o.feasibility_tol, 1e-6));
}

}   // namespace highs

Result solve_highs(const Problem &p, const Options &o)
{
    if (highs::no_integer_point(p, o)) {
        Result r;
        r.status = kInfeasible;
        return r;
    }
    return highs::solve_new_instance(p, o, false);
}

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

}   // namespace hvx::solve
