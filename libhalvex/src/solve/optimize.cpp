// optimize.cpp: solving a model's committed image.
//
// A solve copies the committed image into a Problem, runs HiGHS
// without holding any library lock, and writes the outcome into the model's
// Solution.  The model's `solving` flag refuses other calls meanwhile; the
// callback points are reported to the listener on the solving thread only.
#include "solve/optimize.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "registry/error.hpp"
#include "solve/callback_search.hpp"
#include "solve/cbc_adapter.hpp"
#include "solve/highs_adapter.hpp"
#include "solve/model_problem.hpp"
#include "solve/objectives.hpp"
#include "solve/outcome.hpp"
#include "solve/outer_approx.hpp"
#include "solve/pool.hpp"
#include "solve/reformulate.hpp"
#include "solve/refine.hpp"
#include "solve/route.hpp"
#include "solve/scenarios.hpp"
#include "solve/solving_scope.hpp"
#include "solve/warm_solver.hpp"
#include "store/derive.hpp"
#include "store/env.hpp"
#include "store/model.hpp"
#include "store/params.hpp"

namespace hvx::solve {

namespace {

// The memory the process holds, in GB (0 where it cannot be read).
double resident_gb()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0.0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2)
        return 0.0;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e9;
}

// One log line for each parameter set away from its default that the
// solver at hand does not honour.
void note_unhonoured(const HVXenv &env, int path,
                     const std::function<void(const std::string &)> &log)
{
    const ParamValues &values = env_params(env);
    const auto table = param_table();
    for (int i = 0; i < int(table.size()); ++i) {
        if (values.is_default(i) || (param_paths(i) & (path | kPathLibrary)))
            continue;
        const ParamDef &d = table[size_t(i)];
        const std::string value = (d.flags & kSecretParam)
                                      ? std::string("(user-defined)")
                                      : format_param_value(d, values.num(i), values.str(i));
        log(std::string(d.name) + " " + value + " has no effect on this solver");
    }
}

}   // namespace

void run_optimize(ModelData &m, const Listener &report)
{
    m.update();
    SolvingScope scope(m);
    SigintScope sigint(m);
    if (m.img.num_scen > 0)
        solve_scenarios(m, report);
    else
        solve_image(m, report);
}

void solve_image(ModelData &m, const Listener &report, const RunBounds &bounds)
{
    const std::atomic<bool> &terminate = bounds.terminate ? *bounds.terminate : m.terminate;
    // Every callback of a multi-objective solve sees the pass under way,
    // which it may stop; the solve ends its passes at the same checks as it
    // ends the whole solve.
    const bool multi = m.img.num_obj > 1;
    PassControl pass_control;
    if (multi)
        pass_control.count = count_passes(m.img);
    const Listener listen = [&](const Event &ev) {
        if (!multi)
            return report(ev);
        Event e = ev;
        e.passes = &pass_control;
        report(e);
    };
    // MemLimit and SoftMemLimit stop the solve once the process holds more
    // than they allow, looked at wherever the solve can stop.
    const double mem_limit = std::min(get_dbl_param(*m.env, solve_params().mem_limit),
                                      get_dbl_param(*m.env, solve_params().soft_mem_limit));
    const bool mem_watch = mem_limit < kInf;
    int stopped_for = 0;
    auto memory_exceeded = [&] {
        if (!mem_watch || resident_gb() <= mem_limit)
            return false;
        stopped_for = kMemLimit;
        return true;
    };
    const std::function<bool()> stop_asked = [&] {
        return terminate.load() || pass_control.stop || memory_exceeded();
    };
    // The time limit counts a long build of the problem too.
    BuildStop build_stop;
    build_stop.terminate = &terminate;
    build_stop.time_limit =
        std::min(get_dbl_param(*m.env, solve_params().time_limit), std::max(0.0, bounds.time_left));
    auto built_in = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - build_stop.began)
            .count();
    };
    Problem p = build_problem(m);
    const int ncols = p.ncols, nrows = p.nrows, sense = p.sense;
    const long long nonzeros = static_cast<long long>(p.a_index.size());
    if (!m.img.pwl.empty())
        add_pwl_objectives(p, m.img);
    // General constraints and SOS sets with finite bounds become rows over
    // new columns; SOS sets left over need CBC's branching.  A stop during a
    // long build ends the solve there, without a point.
    Reformulation rf;
    try {
        rf = reformulate(m, p, &build_stop);
    } catch (const BuildStopped &stopped) {
        Result r;
        r.status = stopped.status;
        store_result(m, std::move(r));
        if (get_int_param(*m.env, solve_params().output_flag) != 0)
            if (const char *line = status_line(stopped.status))
                log_line(*m.env, line);
        return;
    }
    check_supported(m, true);   // every SOS set is reformulated or goes to CBC
    if (!p.q_val.empty() && !objective_is_convex(p, get_dbl_param(*m.env, solve_params().psd_tol)))
        fail(HVX_ERROR_Q_NOT_PSD,
             "Q matrix is not positive semi-definite (objective is not convex)");
    // Quadratic rows and cones are cut in as the solve goes; in a MIP the
    // quadratic objective becomes one of them (HiGHS takes a quadratic
    // objective over continuous variables only, CBC none).
    const bool integral =
        rf.native_sos || std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; });
    // A continuous problem with rows and nothing to cut needs none of it
    // (a re-solve loop spares the set-up); the rest goes through it.
    const bool nothing_to_cut =
        m.img.qconstrs.empty() && rf.cones.empty() && !integral && p.nrows > 0;
    const OuterApprox oa = nothing_to_cut ? OuterApprox{} : outer_approximation(m, p, rf, integral);
    // The cut loop serves models with quadratic rows, callback or not (its
    // masters go to CBC where SOS branching is needed); CBC with the
    // callback's node handler only takes models with nothing to cut.
    const bool cbc = oa.empty() && (rf.native_sos || runs_on_cbc(m));
    Options o = build_options(m);
    // The concurrent methods run one solver here, the one of concurrent
    // environment 0 when it was asked for.
    if (o.method >= 3 && o.method <= 5)
        if (const HVXenv *ce = existing_solve_env(m, false, 0))
            o = build_options(m, ce);
    o.time_limit = std::min(o.time_limit, std::max(0.0, bounds.time_left));
    // What a build of function constraints took is taken from the solve's.
    if (!m.img.gencons.empty() && o.time_limit < kInf)
        o.time_limit = std::max(0.0, o.time_limit - built_in());

    auto t0 = std::chrono::steady_clock::now();
    std::function<double()> elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    o.interrupt = &terminate;
    o.log = [&](const std::string &line) {
        log_line(*m.env, line);
        if (m.callback)
            listen({kMessage, nullptr, elapsed(), &line, nullptr});
    };
    o.solver_log = m.callback || get_int_param(*m.env, solve_params().output_flag) != 0;
    double last_poll = -1.0;
    // The bound stop is watched here for HiGHS, which has no such option.
    const bool bound_stop = o.best_bd_stop < kInf && o.best_bd_stop > -kInf;
    auto bound_reached = [&](const Progress &pr) {
        if (!bound_stop || pr.kind != Progress::kMip || std::fabs(pr.objbound) >= kInf)
            return false;
        if (sense * pr.objbound < sense * o.best_bd_stop)
            return false;
        stopped_for = kUserObjLimit;
        return true;
    };
    if (!cbc && (bound_stop || mem_watch) && !m.callback)
        o.on_progress = [&](const Progress &pr) { return bound_reached(pr) || memory_exceeded(); };
    if (m.callback && !cbc)
        o.on_progress = [&](const Progress &pr) {
            if (bound_reached(pr) || memory_exceeded())
                return true;
            int where = kPolling;
            switch (pr.kind) {
            case Progress::kSimplex: where = kSimplex; break;
            case Progress::kBarrier: where = kBarrier; break;
            case Progress::kMip: where = kMip; break;
            case Progress::kMipSol: where = kMipSol; break;
            default: break;
            }
            // Progress callbacks are throttled; new incumbents never are.
            if (where != kMipSol) {
                double now = elapsed();
                if (now - last_poll < 0.1)
                    return stop_asked();
                last_poll = now;
            }
            listen({where, &pr, elapsed(), nullptr, nullptr});
            return stop_asked();
        };
    // The header counts the model as written, not what the solve made of it.
    // The log lines are only formatted where they go somewhere: the log
    // (OutputFlag) or the callback (solver_log covers both).
    if (m.callback)
        listen({kPolling, nullptr, 0.0, nullptr, nullptr});
    if (o.solver_log) {
        char header[200];
        const size_t nq = m.img.qconstrs.size();
        if (nq > 0)
            std::snprintf(header, sizeof header,
                          "Optimize a model with %d rows, %zu quadratic row%s, %d columns and %lld "
                          "nonzeros",
                          nrows, nq, nq == 1 ? "" : "s", ncols, nonzeros);
        else
            std::snprintf(header, sizeof header,
                          "Optimize a model with %d rows, %d columns and %lld nonzeros", nrows,
                          ncols, nonzeros);
        o.log(header);
    }
    if (o.solver_log) {
        note_unhonoured(*m.env, cbc ? kPathCbc : oa.empty() ? kPathHighs : kPathCuts, o.log);
        // Values a solver has no setting for: CBC takes no maximum-
        // infeasibility rule, HiGHS nothing that serves MIPFocus 2 or 3
        // (see apply_options), and neither solver takes branching
        // priorities through the interface the adapters use.
        if (cbc && o.var_branch == 2)
            o.log("VarBranch 2 has no effect on this solver");
        if (!cbc && oa.empty() && o.mip_focus >= 2)
            o.log("MIPFocus " + std::to_string(o.mip_focus) + " has no effect on this solver");
        const Column<int> &pri = m.img.vars.branch_pri;
        bool prioritised = !pri.allocated() && pri.def() != 0 && m.img.vars.n > 0;
        for (size_t j = 0; j < m.img.vars.n && !prioritised && pri.allocated(); ++j)
            prioritised = pri.get(j) != 0;
        if (prioritised)
            o.log("BranchPriority has no effect on this solver");
    }
    if (memory_exceeded()) {
        Result none;
        none.status = kMemLimit;
        store_result(m, std::move(none));
        if (o.solver_log)
            o.log(status_line(kMemLimit));
        return;
    }
    if (m.callback)
        listen({kPresolve, nullptr, elapsed(), nullptr, nullptr});
    // Work is counted in seconds of solving, like the time limit.
    const bool work_bound = o.work_limit < o.time_limit;
    if (!cbc && work_bound)
        o.time_limit = o.work_limit;
    // One solve of the problem as it stands; several objectives make one
    // per pass.
    size_t lazy_given = 0;   // lazy rows the callback gave in the searches on CBC
    auto solve_once = [&](const Problem &q, const Options &qo) {
        Options so = qo;
        if (cbc)
            return solve_with_cbc(q, ncols, so, listen, elapsed, stop_asked, lazy_given);
        if (oa.empty())
            return solve(q, so);
        return integral ? oa.solve_mip_by_cuts(q, so) : oa.solve_by_cuts(q, so);
    };
    // The solution pool beyond the one solution is searched for by
    // re-solves of the problem as solved.
    PoolSettings pool;
    pool.mode = get_int_param(*m.env, solve_params().pool_search_mode);
    const bool pool_search = pool.mode > 0 && integral && m.img.num_obj <= 1;
    // A MIP that ends INF_OR_UNBD is settled by a search for any feasible
    // point when a definite verdict is asked for.
    const bool settle_verdict = integral && m.img.num_obj <= 1 &&
                                (o.dual_reductions == 0 || o.infunbd_info != 0) &&
                                std::none_of(p.kind.begin(), p.kind.end(),
                                             [](int k) { return k == 2 || k == 3; });
    // Otherwise a MIP that ends INF_OR_UNBD is unbounded when a ray of its
    // relaxation and a point of it are found (unbounded_mip).
    const bool ray_check =
        integral && !settle_verdict && m.img.num_obj <= 1 && oa.empty() && p.q_val.empty() &&
        p.sos_type.empty() &&
        std::none_of(p.kind.begin(), p.kind.end(), [](int k) { return k == 2 || k == 3; }) &&
        (std::any_of(p.col_lo.begin(), p.col_lo.end(), [](double v) { return v <= -kInf; }) ||
         std::any_of(p.col_hi.begin(), p.col_hi.end(), [](double v) { return v >= kInf; }));
    Problem base;   // the problem as solved, for the solves after it (the kept instance takes p)
    if (pool_search) {
        pool.solutions = get_int_param(*m.env, solve_params().pool_solutions);
        pool.gap = get_dbl_param(*m.env, solve_params().pool_gap);
        pool.gap_abs = get_dbl_param(*m.env, solve_params().pool_gap_abs);
    }
    if (pool_search && !oa.empty())
        fail(HVX_ERROR_NOT_SUPPORTED,
             "the solution pool (PoolSearchMode " + std::to_string(pool.mode) +
                 ") is not searched for models with quadratic rows, cones or a quadratic "
                 "objective over integer variables");
    if (pool_search || settle_verdict || ray_check)
        base = p;
    Result r;
    std::vector<double> objn_values;
    // The point of a MIP over reformulated rows or semi-continuous columns is
    // polished (the kept instance takes p: a copy stays for that); with a
    // callback, once its search is over and only when it gave no lazy row,
    // which the polished point might break.
    const bool semi = std::any_of(p.kind.begin(), p.kind.end(), [](int k) {
        return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
    });
    const bool polishing = m.img.num_obj <= 1 && oa.empty() && p.q_val.empty() &&
                           (rf.changed || rf.native_sos || semi || !m.img.pwl.empty());
    Problem unpolished;
    bool kappa_kept = false;   // the kept instance holds the optimal basis
    bool presolve_reported = false;   // the model went to HiGHS as it is
    bool bar_x_deferred = false;   // ... by interior point, with crossover
    if (m.img.num_obj > 1) {
        // Every pass runs with the model's parameters, within what is left
        // of the time limit.
        auto options_for = [&](int pass) {
            Options po = o;
            if (const HVXenv *pe = existing_solve_env(m, true, pass)) {
                // The pass's own environment governs it; the solve's hooks stay.
                po = build_options(m, pe);
                po.log = o.log;
                po.on_progress = o.on_progress;
                po.interrupt = o.interrupt;
            }
            po.time_limit = std::min(po.time_limit, std::max(0.0, o.time_limit - elapsed()));
            return po;
        };
        auto after_pass = [&](int passes, const Result &pr) {
            if (m.callback) {
                Progress pg{};
                pg.objval = pr.objval;
                if (pr.has_solution) {
                    pg.solution = pr.x.data();
                    pg.ncols = static_cast<int>(pr.x.size());
                }
                Event ev{kMultiObj, &pg, elapsed(), nullptr, nullptr};
                ev.objcnt = passes;
                listen(ev);
            }
            return terminate.load();
        };
        r = solve_objectives(m, p, options_for, solve_once, after_pass, pass_control, objn_values);
    } else if (!cbc && oa.empty() && !p.q_val.empty() && settle_unbounded_qp(p, o, r)) {
        // Settled without the QP solver.
    } else if (!cbc && oa.empty() && !rf.changed && m.img.pwl.empty()) {
        // The problem is the model itself, for HiGHS alone: solved on the
        // instance the model keeps, so a re-solve after small changes starts
        // from the last basis.
        // The instance takes p, which is not read after this.
        const int solved_cols = p.ncols, solved_rows = p.nrows;
        if (polishing)
            unpolished = p;
        r = solve_kept(std::move(p), o, m.warm_solver, m.solved_cols, m.solved_rows);
        kappa_kept = r.has_basis && !r.is_mip && r.status == kOptimal;
        presolve_reported = true;
        bar_x_deferred = r.bar_x_deferred;
        if (polishing && r.is_mip)
            polish(unpolished, o, r);
        // The maps cover what the instance took, the free row a model
        // without rows is given included: a re-solve then keeps that row
        // rather than removing it and adding it anew.
        m.solved_cols.resize(size_t(solved_cols));
        m.solved_rows.resize(size_t(solved_rows));
        for (int j = 0; j < solved_cols; ++j)
            m.solved_cols[size_t(j)] = j;
        for (int i = 0; i < solved_rows; ++i)
            m.solved_rows[size_t(i)] = i;
    } else {
        r = solve_once(p, o);
        if (polishing && r.is_mip && lazy_given == 0)
            polish(p, o, r);
    }
    if (!r.error.empty() && r.status == kLoaded)
        fail(HVX_ERROR_NOT_SUPPORTED, r.error);
    if (settle_verdict && r.status == kInfOrUnbd && !terminate.load()) {
        // The solver's verdict holds: a feasible point makes the MIP
        // unbounded, none makes it infeasible.
        Problem f = base;
        f.drop_objective();
        f.start.clear();
        Options fo = o;
        fo.time_limit = std::max(0.0, o.time_limit - elapsed());
        fo.solver_log = false;
        fo.cutoff = kInf;
        fo.best_obj_stop = -kInf;
        fo.solution_limit = 1;
        const Result fr = solve_once(f, fo);
        if (fr.has_solution)
            r.status = kUnbounded;
        else if (fr.status == kInfeasible)
            r.status = kInfeasible;
    }
    if (ray_check && r.status == kInfOrUnbd && !terminate.load() &&
        unbounded_mip(base, o, solve_once))
        r.status = kUnbounded;
    double pool_bound = kInf;
    const bool pooled = pool_search && r.has_solution &&
                        (r.status == kOptimal || (pool.mode == 1 && !terminate.load()));
    if (pooled) {
        std::string why;
        if (pool_refuses(base, ncols, r.x, why))
            fail(HVX_ERROR_NOT_SUPPORTED, why);
        search_pool(base, ncols, o, pool, solve_once, elapsed, terminate, r, pool_bound);
    }
    // A continuous solve ends with one SIMPLEX (or BARRIER) callback that
    // carries its final figures.
    if (m.callback && !r.is_mip) {
        Progress fin{};
        const bool barrier = o.method == 2 && r.bar_itercount > 0;
        fin.kind = barrier ? Progress::kBarrier : Progress::kSimplex;
        fin.runtime = r.runtime;
        fin.itercount = barrier ? r.bar_itercount : r.itercount;
        fin.objval = r.objval;
        listen({barrier ? kBarrier : kSimplex, &fin, elapsed(), nullptr, nullptr});
    }
    if (!cbc && work_bound && r.status == kTimeLimit)
        r.status = kWorkLimit;
    if (stopped_for && r.status == kInterrupted && !terminate.load())
        r.status = stopped_for;
    if (terminate.load() && r.status != kOptimal && r.status != kInfeasible &&
        r.status != kUnbounded)
        r.status = kInterrupted;
    if (!r.error.empty() && r.error.find("semi-definite") != std::string::npos)
        fail(HVX_ERROR_Q_NOT_PSD, r.error);
    if (r.has_solution && oa.has_epigraph()) {
        r.objval = oa.objective(p, r.x);
        for (size_t k = 0; k < r.pool_x.size(); ++k)
            r.pool_obj[k] = oa.objective(p, r.pool_x[k]);
    }
    apply_cutoff(sense, o, r);
    check_norms(m, rf, r, get_dbl_param(*m.env, solve_params().feasibility_tol));
    rf.restore(r);
    strip_columns_and_rows(r, ncols, nrows);
    for (std::vector<double> &x : r.pool_x) {
        Result one;
        one.has_solution = true;
        one.x = std::move(x);
        rf.restore(one);
        strip_columns_and_rows(one, ncols, nrows);
        x = std::move(one.x);
    }
    if (!r.bar_x.empty()) {
        Result one;
        one.has_solution = true;
        one.x = std::move(r.bar_x);
        rf.restore(one);
        strip_columns_and_rows(one, ncols, nrows);
        r.bar_x = std::move(one.x);
    }
    if (!m.img.pwl.empty() && m.img.num_obj <= 1 && r.has_solution) {
        r.objval = model_objective(m.img, r.x);
        for (size_t k = 0; k < r.pool_x.size() && k < r.pool_obj.size(); ++k)
            r.pool_obj[k] = model_objective(m.img, r.pool_x[k]);
        if (sense * (r.objbound - r.objval) > 0)
            r.objbound = r.objval;   // the bound stays on its side of the point
    }
    const int status = r.status;
    const double objval = r.objval;
    store_result(m, std::move(r));
    m.sol.kappa_basis = kappa_kept;
    if (presolve_reported)
        m.sol.pre_stat_source = presolve_statuses;
    if (presolve_reported && bar_x_deferred && m.sol.sol_count > 0)
        m.sol.bar_x_source = barrier_point;
    if (pooled && m.sol.sol_count > 0)
        m.sol.pool_obj_bound = pool_bound;
    m.sol.objn_val = std::move(objn_values);
    if (!o.solver_log)
        return;
    if (const char *line = status_line(status))
        o.log(line);
    else {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Optimal objective %.9e", objval);
        o.log(buf);
    }
}

}   // namespace hvx::solve
