// optimize.cpp: solving a model's committed image.
//
// A solve copies the committed image into a Problem, asks for its route
// (route.hpp), runs it without holding any library lock, and writes the
// outcome into the model's Solution.  The model's `solving` flag refuses other calls meanwhile; the
// callback points are reported to the listener on the solving thread only.
#include "solve/optimize.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "registry/error.hpp"
#include "solve/adapters/cbc_adapter.hpp"
#include "solve/binary_products.hpp"
#include "solve/callback_search.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/kept_solver.hpp"
#include "solve/model_problem.hpp"
#include "solve/objectives.hpp"
#include "solve/outcome.hpp"
#include "solve/outer_approx.hpp"
#include "solve/own_cuts.hpp"
#include "solve/pool.hpp"
#include "solve/reformulate.hpp"
#include "solve/refine.hpp"
#include "solve/route.hpp"
#include "solve/scenarios.hpp"
#include "solve/solving_scope.hpp"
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

// A problem with SOS sets (the solution pool's exclusions of integers
// without finite bounds) on CBC.  A handler that watches the search keeps
// CBC's preprocessing off, which over such sets returned points that break
// them.
Result solve_over_sets(const Problem &q, const Options &o)
{
    return solve_cbc(q, o, solve_highs, [](NodeView &) {});
}

// The integer columns without a finite bound get the bounds that
// propagation over the rows gives them (every point keeps them), where those
// are moderate: the pool then excludes a value of such a column by a binary
// rather than an SOS set.
void bound_free_integers(const ModelData &m, Problem &p)
{
    constexpr double kModerate = 1e6;   // beyond, a big-M of it would be numerically weak
    auto open = [&](int j) {
        return p.kind[size_t(j)] == int(VarKind::kInteger) &&
               (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf);
    };
    bool any = false;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size() && !any; ++j)
        any = open(j);
    if (!any)
        return;
    std::vector<double> lo, hi;
    propagated_bounds(m, p, lo, hi);
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size() && size_t(j) < lo.size(); ++j) {
        if (!open(j))
            continue;
        if (p.col_lo[size_t(j)] <= -kInf && lo[size_t(j)] >= -kModerate)
            p.col_lo[size_t(j)] = std::ceil(lo[size_t(j)] - 1e-9);
        if (p.col_hi[size_t(j)] >= kInf && hi[size_t(j)] <= kModerate)
            p.col_hi[size_t(j)] = std::floor(hi[size_t(j)] + 1e-9);
    }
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
    SigintScope sigint(m.sigint_armed, m.terminate);
    const SolveContext ctx(m, m.terminate);
    if (m.img.num_scen > 0)
        solve_scenarios(m, report, ctx);
    else
        solve_image(m, report, ctx);
}

namespace {

// One solve of a model's committed image: the problem built and
// reformulated, its route chosen, the route run, the solver's verdict
// settled and the result stored.  The hooks the solvers call (the stop
// checks, the log, the callback points) point into this object, which lives
// for the solve.  Its context is a child of the caller's: its clock starts
// with it, and the work limit narrows its deadline.
class ImageSolve {
public:
    ImageSolve(ModelData &m, const Listener &report, const SolveContext &ctx);
    ImageSolve(const ImageSolve &) = delete;
    ImageSolve &operator=(const ImageSolve &) = delete;
    void run();

private:
    bool build();
    void set_options();
    bool open();
    void prepare_verdicts();
    Result solve_once(const Problem &q, const Options &qo);
    Result run_route();
    Result run_passes();
    Result run_kept();
    bool qp_failed(const Result &r) const;
    void by_objective_cuts(Result &r);
    void settle(Result &r);
    void finish(Result &&r);
    bool memory_exceeded();
    bool bound_reached(const Progress &pr);
    bool on_progress(const Progress &pr);
    void incumbent(const double *x, int n, double objval);

    ModelData &m_;
    const Listener &report_;
    SolveContext ctx_;
    const std::atomic<bool> &terminate_;
    // Every callback of a multi-objective solve sees the pass under way,
    // which it may stop; the solve ends its passes at the same checks as it
    // ends the whole solve.
    PassControl pass_control_;
    bool passes_ = false;
    Listener listen_;
    // MemLimit and SoftMemLimit stop the solve once the process holds more
    // than they allow, looked at wherever the solve can stop.
    double mem_limit_ = kInf;
    bool mem_watch_ = false;
    int stopped_for_ = 0;
    std::function<bool()> stop_asked_;
    Problem p_;
    int ncols_ = 0, nrows_ = 0, sense_ = 1;
    long long nonzeros_ = 0;
    Reformulation rf_;
    OuterApprox oa_;
    RoutePlan plan_;
    Options o_;
    std::function<double()> elapsed_;
    double last_poll_ = -1.0;
    bool bound_stop_ = false;
    bool work_bound_ = false;
    size_t lazy_given_ = 0;   // lazy rows the callback gave in the searches on CBC
    PoolSettings pool_;
    bool pool_search_ = false, settle_verdict_ = false, ray_check_ = false;
    Problem base_;   // the problem as solved, for the solves after it (the kept instance takes p)
    std::vector<double> objn_values_;
    bool kappa_kept_ = false;   // the kept instance holds the optimal basis
    bool presolve_reported_ = false;   // the model went to HiGHS as it is
    bool bar_x_deferred_ = false;   // ... by interior point, with crossover
    bool pooled_ = false;
    double pool_bound_ = kInf;
    // A pool searched over a model solved by cuts: the problem before them,
    // whose re-solves build their own (own_cuts.hpp).
    Problem uncut_;
    // SolFiles: the route's search reports each new incumbent while this
    // holds, each an improvement within its pass.
    bool incumbents_ = false;
    int incumbent_pass_ = -1;
    double incumbent_best_ = 0;
};

ImageSolve::ImageSolve(ModelData &m, const Listener &report, const SolveContext &ctx)
    : m_(m), report_(report), ctx_(ctx.child()), terminate_(ctx_.stop_flag())
{
    listen_ = [this](const Event &ev) {
        if (!passes_)
            return report_(ev);
        Event e = ev;
        e.passes = &pass_control_;
        report_(e);
    };
    mem_limit_ = ctx_.params().mem_limit;
    mem_watch_ = mem_limit_ < kInf;
    stop_asked_ = [this] {
        return terminate_.load() || pass_control_.stop || memory_exceeded();
    };
    elapsed_ = [this] { return ctx_.elapsed(); };
}

bool ImageSolve::memory_exceeded()
{
    if (!mem_watch_ || resident_gb() <= mem_limit_)
        return false;
    stopped_for_ = kMemLimit;
    return true;
}

// The bound stop is watched here for HiGHS, which has no such option.
bool ImageSolve::bound_reached(const Progress &pr)
{
    if (!bound_stop_ || pr.kind != Progress::kMip || std::fabs(pr.objbound) >= kInf)
        return false;
    if (sense_ * pr.objbound < sense_ * o_.best_bd_stop)
        return false;
    stopped_for_ = kUserObjLimit;
    return true;
}

// The progress of a solve off CBC, shown to the callback.
bool ImageSolve::on_progress(const Progress &pr)
{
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
        double now = elapsed_();
        if (now - last_poll_ < 0.1)
            return stop_asked_();
        last_poll_ = now;
    }
    listen_({where, &pr, elapsed_(), nullptr, nullptr});
    return stop_asked_();
}

// A new incumbent of the search, reported in the model's variables with
// the model's objective there.  Within a pass only a point that improves on
// the last one counts: a search's searches on the side (over a branch of
// its SOS sets) find points that need not.
void ImageSolve::incumbent(const double *x, int n, double objval)
{
    if (!incumbents_ || n < ncols_ || !report_)
        return;
    Result one;
    one.has_solution = true;
    one.x.assign(x, x + n);
    rf_.restore(one);
    strip_columns_and_rows(one, ncols_, nrows_);
    const double value = model_objective(m_.img, one.x);
    const double rank = passes_ ? objval : value;
    const int pass = passes_ ? pass_control_.current : 0;
    if (pass == incumbent_pass_ && sense_ * rank >= sense_ * incumbent_best_)
        return;
    incumbent_pass_ = pass;
    incumbent_best_ = rank;
    Progress pr{};
    pr.kind = Progress::kMipSol;
    pr.solution = one.x.data();
    pr.ncols = ncols_;
    pr.objval = value;
    report_({kIncumbent, &pr, elapsed_(), nullptr, nullptr});
}

// The problem of the committed image, reformulated, and its route.  False
// when a stop ended a long build: the solve ends there, without a point.
bool ImageSolve::build()
{
    p_ = build_problem(m_);
    ncols_ = p_.ncols;
    nrows_ = p_.nrows;
    sense_ = p_.sense;
    nonzeros_ = static_cast<long long>(p_.a_index.size());
    if (!m_.img.pwl.empty())
        add_pwl_objectives(p_, m_.img);
    // General constraints and SOS sets with finite bounds become rows over
    // new columns; SOS sets left over need CBC's branching.
    try {
        rf_ = reformulate(m_, p_, ctx_);
    } catch (const BuildStopped &stopped) {
        Result r;
        r.status = stopped.status;
        store_result(m_, std::move(r));
        if (ctx_.params().output)
            if (const char *line = status_line(stopped.status))
                log_line(*m_.env, line);
        return false;
    }
    check_supported(m_, true);   // every SOS set is reformulated or goes to CBC
    // Products with a binary factor in exact linear or convex form.
    rewrite_binary_products(m_, p_, rf_, ctx_.params());
    if (!p_.q_val.empty() &&
        !objective_is_convex(p_, ctx_.params().psd_tol)) {
        std::vector<QTerm> q;
        for (size_t k = 0; k < p_.q_val.size(); ++k)
            q.push_back({p_.q_row[k], p_.q_col[k], p_.q_val[k]});
        fail(HVX_ERROR_Q_NOT_PSD, "Q matrix is not positive semi-definite (objective is not "
                                  "convex)" + spatial_product(m_, p_, q, p_.sense));
    }
    const bool pool = ctx_.params().pool_search_mode > 0 &&
                      m_.img.num_obj <= 1 &&
                      (!m_.img.qconstrs.empty() || !rf_.cones.empty() || !p_.q_val.empty());
    Problem uncut;
    if (pool)
        uncut = p_;
    plan_ = choose_route(m_, p_, rf_);
    if (plan_.approximate)
        oa_ = outer_approximation(m_, p_, rf_, ctx_.params(), plan_.integral);
    settle_route(plan_, m_, p_, rf_, !oa_.empty(), ctx_.params());
    oa_.within(ctx_);
    if (pool && plan_.by_cuts())
        uncut_ = std::move(uncut);
    passes_ = plan_.passes();
    if (passes_)
        pass_control_.count = count_passes(m_.img);
    return true;
}

// The options of the solve, and the hooks through which the solvers log,
// report progress and ask whether to stop.
void ImageSolve::set_options()
{
    Options &o = o_;
    o = ctx_.settings();
    // The concurrent methods run one solver here, the one of concurrent
    // environment 0 when it was asked for.
    if (o.method >= 3 && o.method <= 5)
        if (const HVXenv *ce = existing_solve_env(m_, false, 0))
            o = build_options(m_, ce);
    // The build of the problem counts against the time limit.
    o.time_limit = ctx_.time_left();
    o.interrupt = &terminate_;
    o.budget = &ctx_.budget();
    o.log = [this](const std::string &line) {
        log_line(*m_.env, line);
        if (m_.callback)
            listen_({kMessage, nullptr, elapsed_(), &line, nullptr});
    };
    o.solver_log = m_.callback || ctx_.params().output;
    incumbents_ = ctx_.params().sol_files;
    if (incumbents_)
        o.on_incumbent = [this](const double *x, int n, double v) { incumbent(x, n, v); };
    bound_stop_ = o.best_bd_stop < kInf && o.best_bd_stop > -kInf;
    if (!plan_.on_cbc() && (bound_stop_ || mem_watch_) && !m_.callback)
        o.on_progress = [this](const Progress &pr) {
            return bound_reached(pr) || memory_exceeded();
        };
    if (m_.callback && !plan_.on_cbc())
        o.on_progress = [this](const Progress &pr) { return on_progress(pr); };
}

// The solve's header in the log, and the settings it does not honour.
// False when the memory limit is exceeded before the solve starts.
bool ImageSolve::open()
{
    Options &o = o_;
    // The header counts the model as written, not what the solve made of it.
    // The log lines are only formatted where they go somewhere: the log
    // (OutputFlag) or the callback (solver_log covers both).
    if (m_.callback)
        listen_({kPolling, nullptr, 0.0, nullptr, nullptr});
    if (o.solver_log) {
        char header[200];
        const size_t nq = m_.img.qconstrs.size();
        if (nq > 0)
            std::snprintf(header, sizeof header,
                          "Optimize a model with %d rows, %zu quadratic row%s, %d columns and %lld "
                          "nonzeros",
                          nrows_, nq, nq == 1 ? "" : "s", ncols_, nonzeros_);
        else
            std::snprintf(header, sizeof header,
                          "Optimize a model with %d rows, %d columns and %lld nonzeros", nrows_,
                          ncols_, nonzeros_);
        o.log(header);
    }
    if (o.solver_log) {
        note_unhonoured(*m_.env, plan_.param_path(), o.log);
        // Values a solver has no setting for: CBC takes no maximum-
        // infeasibility rule, HiGHS nothing that serves MIPFocus 2 or 3
        // (see apply_options), and neither solver takes branching
        // priorities through the interface the adapters use.
        if (plan_.on_cbc() && o.var_branch == 2)
            o.log("VarBranch 2 has no effect on this solver");
        // On CBC Symmetry 0 leaves interchangeable SOS sets unordered
        // (set_order.hpp); a search with a callback never orders them.
        if (plan_.on_cbc() && m_.callback && o.symmetry == 0)
            o.log("Symmetry 0 has no effect on this solver");
        if (plan_.each == Route::kHighs && o.mip_focus >= 2)
            o.log("MIPFocus " + std::to_string(o.mip_focus) + " has no effect on this solver");
        const Column<int> &pri = m_.img.vars.branch_pri;
        bool prioritised = !pri.allocated() && pri.def() != 0 && m_.img.vars.n > 0;
        for (size_t j = 0; j < m_.img.vars.n && !prioritised && pri.allocated(); ++j)
            prioritised = pri.get(j) != 0;
        if (prioritised)
            o.log("BranchPriority has no effect on this solver");
    }
    if (memory_exceeded()) {
        Result none;
        none.status = kMemLimit;
        store_result(m_, std::move(none));
        if (o.solver_log)
            o.log(status_line(kMemLimit));
        return false;
    }
    if (m_.callback)
        listen_({kPresolve, nullptr, elapsed_(), nullptr, nullptr});
    // Work is counted in seconds of solving, like the time limit.
    work_bound_ = o.work_limit < o.time_limit;
    if (!plan_.on_cbc() && work_bound_) {
        o.time_limit = o.work_limit;
        ctx_.limit(o.work_limit);
    }
    return true;
}

// What is solved after the route's solve: the solution pool, and the
// verdict of a MIP that ends INF_OR_UNBD.
void ImageSolve::prepare_verdicts()
{
    const Problem &p = p_;
    // The solution pool beyond the one solution is searched for by
    // re-solves of the problem as solved.
    pool_.mode = ctx_.params().pool_search_mode;
    pool_search_ = pool_.mode > 0 && plan_.integral && !plan_.passes();
    // A MIP that ends INF_OR_UNBD is settled by a search for any feasible
    // point when a definite verdict is asked for.
    settle_verdict_ = plan_.integral && !plan_.passes() &&
                      (o_.dual_reductions == 0 || o_.infunbd_info != 0) &&
                      std::none_of(p.kind.begin(), p.kind.end(),
                                   [](int k) { return k == 2 || k == 3; });
    // Otherwise a MIP that ends INF_OR_UNBD is unbounded when a ray of its
    // relaxation and a point of it are found (unbounded_mip).
    ray_check_ =
        plan_.integral && !settle_verdict_ && !plan_.passes() && !plan_.by_cuts() &&
        p.q_val.empty() && p.sos_type.empty() &&
        std::none_of(p.kind.begin(), p.kind.end(), [](int k) { return k == 2 || k == 3; }) &&
        (std::any_of(p.col_lo.begin(), p.col_lo.end(), [](double v) { return v <= -kInf; }) ||
         std::any_of(p.col_hi.begin(), p.col_hi.end(), [](double v) { return v >= kInf; }));
    if (pool_search_) {
        pool_.solutions = ctx_.params().pool_solutions;
        pool_.gap = ctx_.params().pool_gap;
        pool_.gap_abs = ctx_.params().pool_gap_abs;
    }
    if (pool_search_ || settle_verdict_ || ray_check_)
        base_ = p;
}

// One solve of the problem as it stands, by the plan's solver for it;
// several objectives make one per pass.
Result ImageSolve::solve_once(const Problem &q, const Options &qo)
{
    Options so = qo;
    switch (plan_.each) {
    case Route::kCbc:
        return solve_with_cbc(q, ncols_, so, listen_, elapsed_, stop_asked_, lazy_given_);
    case Route::kCutLoop: return oa_.solve_by_cuts(q, so);
    case Route::kOaHighs:
    case Route::kOaCbc: return oa_.solve_mip_by_cuts(q, so);
    default:
        // SOS sets here are the pool's, excluding the values of integers
        // without finite bounds: CBC branches on them.
        if (!q.sos_type.empty())
            return solve_over_sets(q, so);
        return solve_highs(q, so);
    }
}

// Several objectives: every pass runs with the model's parameters, within
// what is left of the time limit.
Result ImageSolve::run_passes()
{
    const Options &o = o_;
    auto options_for = [&](int pass) {
        Options po = o;
        if (const HVXenv *pe = existing_solve_env(m_, true, pass)) {
            // The pass's own environment governs it; the solve's hooks stay.
            po = build_options(m_, pe);
            po.log = o.log;
            po.on_progress = o.on_progress;
            po.interrupt = o.interrupt;
        }
        po.time_limit = std::min(po.time_limit, ctx_.time_left());
        return po;
    };
    auto after_pass = [&](int passes, const Result &pr) {
        if (m_.callback) {
            Progress pg{};
            pg.objval = pr.objval;
            if (pr.has_solution) {
                pg.solution = pr.x.data();
                pg.ncols = static_cast<int>(pr.x.size());
            }
            Event ev{kMultiObj, &pg, elapsed_(), nullptr, nullptr};
            ev.objcnt = passes;
            listen_(ev);
        }
        return terminate_.load();
    };
    auto once = [this](const Problem &q, const Options &qo) { return solve_once(q, qo); };
    const PassCuts cuts{&rf_, &ctx_.params(), plan_.integral};
    return solve_objectives(m_, p_, options_for, once, after_pass, pass_control_, objn_values_,
                            plan_.own_cuts ? &cuts : nullptr);
}

// The problem is the model itself, for HiGHS alone: solved on the instance
// the model keeps, so a re-solve after small changes starts from the last
// basis.  The instance takes p, which is not read after this (a copy stays
// for polishing).
Result ImageSolve::run_kept()
{
    const int solved_cols = p_.ncols, solved_rows = p_.nrows;
    Problem unpolished;
    if (plan_.polish)
        unpolished = p_;
    Result r = solve_on_kept_instance(m_, std::move(p_), o_);
    kappa_kept_ = r.has_basis && !r.is_mip && r.status == kOptimal;
    presolve_reported_ = true;
    bar_x_deferred_ = r.bar_x_deferred;
    if (plan_.polish && r.is_mip)
        polish(unpolished, o_, r);
    // The maps cover what the instance took, the free row a model
    // without rows is given included: a re-solve then keeps that row
    // rather than removing it and adding it anew.
    m_.solved_cols.resize(size_t(solved_cols));
    m_.solved_rows.resize(size_t(solved_rows));
    for (int j = 0; j < solved_cols; ++j)
        m_.solved_cols[size_t(j)] = j;
    for (int i = 0; i < solved_rows; ++i)
        m_.solved_rows[size_t(i)] = i;
    return r;
}

// Whether the continuous QP's run by HiGHS ended without an answer the
// library can give: its QP solver cycled to the iteration limit the
// adapter sets (the user's IterationLimit counts simplex iterations, which
// the QP solver does not take), ended in a solve error, or gave a point that
// failed the adapter's checks, under every retry there.  Seen on sums of
// squares (feasibility relaxations): a degenerate optimum of 0 where the
// solver cycles or stops with duals 1e-6 off, and an optimum it claimed
// with a row broken by 6e-5.
bool ImageSolve::qp_failed(const Result &r) const
{
    if (terminate_.load() || stopped_for_ != 0)
        return false;
    return r.status == kIterationLimit ||
           (r.status == kNumeric &&
            (r.failure == Failure::kNone || r.failure == Failure::kUntrusted));
}

// The QP solved again by the outer approximation of its objective (LPs over
// tangents of an epigraph row), its time counted from the solve's start.
// The problem is built anew where the kept instance took it.  A loop that
// fails in turn leaves r as the QP solver ended it.
void ImageSolve::by_objective_cuts(Result &r)
{
    Options oo = o_;
    oo.time_limit = ctx_.time_left();
    if (oo.time_limit <= 0.0)
        return;
    if (o_.solver_log)
        o_.log("The QP solver ended without a sound optimum: the objective is solved again "
               "by tangents of its epigraph");
    Problem q = plan_.otherwise == Route::kKept ? build_problem(m_) : p_;
    Result c;
    try {
        OuterApprox oa = outer_approximation(m_, q, rf_, ctx_.params(), false);
        oa.within(ctx_);
        c = oa.solve_objective_by_cuts(q, oo);
    } catch (const Error &) {
        return;   // a loop that did not converge: the QP solver's outcome stands
    }
    if (c.status == kNumeric || c.status == kIterationLimit || c.status == kLoaded ||
        (c.status == kOptimal && !c.has_solution))
        return;
    c.runtime = elapsed_();
    c.itercount += r.itercount;
    c.has_basis = false;
    c.vbasis.clear();
    c.cbasis.clear();
    r = std::move(c);
}

Result ImageSolve::run_route()
{
    Route route = plan_.route;
    if (route == Route::kPasses)
        return run_passes();
    if (route == Route::kSettledQp) {
        Result r;
        if (settle_unbounded_qp(p_, o_, r))
            return r;   // settled without the QP solver
        r = plan_.otherwise == Route::kKept ? run_kept() : solve_once(p_, o_);
        if (qp_failed(r))
            by_objective_cuts(r);
        return r;
    }
    if (route == Route::kKept)
        return run_kept();
    // The point of a MIP is polished once its search is over; with a
    // callback, only when it gave no lazy row, which the polished point
    // might break.
    Result r = solve_once(p_, o_);
    if (plan_.polish && r.is_mip && lazy_given_ == 0)
        polish(p_, o_, r);
    return r;
}

// The solver's verdict settled: a refusal, the verdict of a MIP that ended
// INF_OR_UNBD, the solution pool, the closing callback and the status of a
// stop.
void ImageSolve::settle(Result &r)
{
    const Options &o = o_;
    if (!r.error.empty() && r.status == kLoaded)
        fail(HVX_ERROR_NOT_SUPPORTED, r.error);
    if (settle_verdict_ && r.status == kInfOrUnbd && !terminate_.load()) {
        // The solver's verdict holds: a feasible point makes the MIP
        // unbounded, none makes it infeasible.
        Problem f = base_;
        f.drop_objective();
        f.start.clear();
        Options fo = o;
        fo.time_limit = ctx_.time_left();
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
    auto once = [this](const Problem &q, const Options &qo) { return solve_once(q, qo); };
    if (ray_check_ && r.status == kInfOrUnbd && !terminate_.load()) {
        // Its solves get the time the solve has left, not the whole limit.
        Options ro = o;
        ro.time_limit = ctx_.time_left();
        if (ro.time_limit > 0 && unbounded_mip(base_, ro, once))
            r.status = kUnbounded;
    }
    pooled_ = pool_search_ && r.has_solution &&
              (r.status == kOptimal || (pool_.mode == 1 && !terminate_.load()));
    if (pooled_) {
        // Over a model solved by cuts, each re-solve builds its own over
        // the problem with its exclusions (its masters then see them).
        const bool cut = plan_.by_cuts();
        Problem base = std::move(cut ? uncut_ : base_);
        bound_free_integers(m_, base);
        auto by_own_cuts = [this](const Problem &q, const Options &qo) {
            auto plain = [](const Problem &pq, const Options &po) {
                return pq.sos_type.empty() ? solve_highs(pq, po) : solve_over_sets(pq, po);
            };
            // A solution limit (mode 1 asks for one) would end the loop at
            // its first master, before any point of the model's rows; and
            // tangents bound an objective near 0 only to about the rows'
            // tolerance, which no relative gap takes there.
            Options so = qo;
            so.solution_limit = Options{}.solution_limit;
            so.mip_gap_abs = std::max(so.mip_gap_abs, so.feasibility_tol);
            return solve_with_own_cuts(m_, rf_, ctx_.params(), q, so, true, {}, plain);
        };
        std::string why;
        if (pool_refuses(base, ncols_, why))
            fail(HVX_ERROR_NOT_SUPPORTED, why);
        search_pool(base, ncols_, o, pool_, cut ? PoolSolve(by_own_cuts) : PoolSolve(once), ctx_,
                    r, pool_bound_);
    }
    // A continuous solve ends with one SIMPLEX (or BARRIER) callback that
    // carries its final figures.
    if (m_.callback && !r.is_mip) {
        Progress fin{};
        const bool barrier = o.method == 2 && r.bar_itercount > 0;
        fin.kind = barrier ? Progress::kBarrier : Progress::kSimplex;
        fin.runtime = r.runtime;
        fin.itercount = barrier ? r.bar_itercount : r.itercount;
        fin.objval = r.objval;
        listen_({barrier ? kBarrier : kSimplex, &fin, elapsed_(), nullptr, nullptr});
    }
    if (!plan_.on_cbc() && work_bound_ && r.status == kTimeLimit)
        r.status = kWorkLimit;
    if (stopped_for_ && r.status == kInterrupted && !terminate_.load())
        r.status = stopped_for_;
    // A side solve that the spent budget cut short may leave any status.
    if (const int out = ctx_.budget().out; out && !terminate_.load() && r.status != kOptimal &&
                                           r.status != kInfeasible && r.status != kUnbounded &&
                                           r.status != kInfOrUnbd && r.status != kCutoff)
        r.status = out;
    if (terminate_.load() && r.status != kOptimal && r.status != kInfeasible &&
        r.status != kUnbounded)
        r.status = kInterrupted;
    if (r.failure == Failure::kNotConvex)
        fail(HVX_ERROR_Q_NOT_PSD, r.error);
}

// The result in the model's terms (the reformulation's columns and rows
// taken away, the objective of the model at the point) stored, and the
// closing log line.
void ImageSolve::finish(Result &&r)
{
    const Options &o = o_;
    const int ncols = ncols_, nrows = nrows_;
    if (r.has_solution && oa_.has_epigraph()) {
        r.objval = oa_.objective(p_, r.x);
        for (size_t k = 0; k < r.pool_x.size(); ++k)
            r.pool_obj[k] = oa_.objective(p_, r.pool_x[k]);
    }
    apply_cutoff(sense_, o, r);
    // r of a NORM 2 set onto the norm moves the point, and may move its
    // objective past the cutoff.
    const bool lowered = check_norms(m_, rf_, r, o, ctx_.params().feasibility_tol);
    if (lowered) {
        r.objval = model_objective(m_.img, r.x);
        apply_cutoff(sense_, o, r);
    }
    rf_.restore(r);
    strip_columns_and_rows(r, ncols, nrows);
    for (std::vector<double> &x : r.pool_x) {
        Result one;
        one.has_solution = true;
        one.x = std::move(x);
        rf_.restore(one);
        strip_columns_and_rows(one, ncols, nrows);
        x = std::move(one.x);
    }
    if (!r.bar_x.empty()) {
        Result one;
        one.has_solution = true;
        one.x = std::move(r.bar_x);
        rf_.restore(one);
        strip_columns_and_rows(one, ncols, nrows);
        r.bar_x = std::move(one.x);
    }
    // The objective reported is that of the point reported.
    if ((plan_.model_objective || (rf_.moves_point() && !passes_) || lowered) &&
        r.has_solution) {
        r.objval = model_objective(m_.img, r.x);
        for (size_t k = 0; k < r.pool_x.size() && k < r.pool_obj.size(); ++k)
            r.pool_obj[k] = model_objective(m_.img, r.pool_x[k]);
        if (sense_ * (r.objbound - r.objval) > 0)
            r.objbound = r.objval;   // the bound stays on its side of the point
        if (lowered && r.is_mip && std::fabs(r.objbound) < kInf)
            r.mipgap = std::fabs(r.objval - r.objbound) / std::max(1e-10, std::fabs(r.objval));
    }
    if (passes_ && rf_.moves_point() && r.has_solution) {
        const Image &img = m_.img;
        for (size_t k = 0; k < objn_values_.size() && k < img.objn.size(); ++k) {
            double v = model_objective(img, r.x);
            if (k > 0) {
                v = img.objn[k].con;
                for (size_t j = 0; j < img.vars.n && j < r.x.size(); ++j)
                    v += img.objn[k].coef.get(j) * r.x[j];
            }
            objn_values_[k] = v;
        }
        if (!objn_values_.empty())
            r.objval = r.objbound = objn_values_[0];
    }
    const int status = r.status;
    const double objval = r.objval;
    store_result(m_, std::move(r));
    m_.sol.kappa_basis = kappa_kept_;
    if (presolve_reported_)
        m_.sol.pre_stat_source = presolve_statuses;
    if (presolve_reported_ && bar_x_deferred_ && m_.sol.sol_count > 0)
        m_.sol.bar_x_source = barrier_point;
    if (pooled_ && m_.sol.sol_count > 0)
        m_.sol.pool_obj_bound = pool_bound_;
    m_.sol.objn_val = std::move(objn_values_);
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

void ImageSolve::run()
{
    if (!build())
        return;
    set_options();
    if (!open())
        return;
    prepare_verdicts();
    Result r = run_route();
    incumbents_ = false;   // the solves after the search find no incumbents of it
    settle(r);
    finish(std::move(r));
}

}   // namespace

void solve_image(ModelData &m, const Listener &report, const SolveContext &ctx)
{
    ImageSolve(m, report, ctx).run();
}

}   // namespace hvx::solve
