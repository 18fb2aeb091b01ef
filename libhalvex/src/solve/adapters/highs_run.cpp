// highs_run.cpp: the runs of a HiGHS instance that holds a problem: its
// events (log lines, progress, stops), the first run, the ladder of runs
// made another way where HiGHS ended without a verdict or with one known to
// be wrong, the outcome read back and checked before it is reported.
#include "solve/adapters/highs_internal.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/highs_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hvx::solve::highs {

namespace {

// How HiGHS's MIP search says it takes the objective as integral (the
// step follows).
constexpr std::string_view kIntegralObjective = "Objective function is integral with scale";

struct CallbackContext {
    const Options *opts = nullptr;
    std::thread::id solving_thread;
    std::mutex mutex;
    std::vector<std::string> pending_lines;   // lines from other threads
    std::string partial;   // a line not yet ended
    int ncols = 0;
    double offset_sign_fix = 0;
    bool stop = false;
    // What the run spends from; the limit it reached when that stopped it.
    Budget *budget = nullptr;
    int budget_stop = 0;
    int mip_solutions = 0;
    // The best objective of HiGHS's improving solutions, as a minimisation.
    double best_found = kInf;
    double sign = 1.0;
    std::vector<double> scratch;
    // HiGHS's log also runs where the caller wants none (see start_events()):
    // its lines are read, not written.
    bool forward = false;
    // HiGHS's MIP search said it takes the objective as integral.
    bool integral_objective = false;

    void emit_line(const std::string &line)
    {
        if (forward)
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
            if (line.compare(0, kIntegralObjective.size(), kIntegralObjective) == 0)
                integral_objective = true;
            if (forward)
                pending_lines.push_back(std::move(line));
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
    // A MIP's counts run over every LP of its search.
    const bool mip_counts = e.has_data && (type == kHighsCallbackMipInterrupt ||
                                           type == kHighsCallbackMipLogging ||
                                           type == kHighsCallbackMipImprovingSolution);
    if (!stop && ctx->budget &&
        (ctx->budget->out ||
         (mip_counts && ctx->budget->reached(static_cast<double>(e.mip_total_lp_iterations),
                                             static_cast<double>(e.mip_node_count))))) {
        ctx->budget_stop = ctx->budget->out;
        stop = true;
    }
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

int map_status(int hs, const Result &r, double node_limit, bool is_mip)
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
        if (is_mip && node_limit < kInf && r.nodecount >= node_limit)
            return kNodeLimit;
        return kSolutionLimit;
    case kHighsModelStatusInterrupt: return kInterrupted;
    default: return kNumeric;
    }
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

// The solves the QP repairs make (highs_qp.cpp): an LP on an instance of
// its own, and the QP with its rows scaled.
Result solve_side(const Problem &q, const Options &o)
{
    return solve_highs(q, o);
}

Result solve_scaled(const Problem &q, const Options &o)
{
    return solve_new_instance(q, o, true);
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
    double node_limit = 1e100;   // what the runs may take, within the budget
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

// The runs of st within what the budget leaves: an LP's simplex stops at the
// iterations left (HiGHS's limit takes one LP's), a MIP's search at the
// nodes left, and its iterations over all its LPs are watched at its
// interrupt points (highs_callback()).  Only a limit tighter than o's own,
// which apply_options set, is set here.
void limit_run(RunState &st, Budget &budget)
{
    const Options &o = st.o;
    st.ctx.budget = &budget;
    st.node_limit = std::min(o.node_limit, budget.nodes_left());
    const double iterations = std::min(o.iteration_limit, budget.iterations_left());
    if (!st.is_mip && iterations < o.iteration_limit) {
        Highs_setIntOptionValue(st.h, "simplex_iteration_limit",
                                static_cast<HighsInt>(std::min(iterations, 2e9)));
        st.options_set();
    }
    if (st.is_mip && st.node_limit < o.node_limit) {
        Highs_setIntOptionValue(st.h, "mip_max_nodes",
                                static_cast<HighsInt>(std::min(st.node_limit, 2e9)));
        st.options_set();
    }
}

// What the runs of st took, out of the budget; a limit they ended at is the
// budget's once it is spent.
void spend(const RunState &st, Budget &budget, const Result &r)
{
    budget.spend(r.itercount, r.nodecount);
    if (r.status == kIterationLimit && !st.has_q)
        budget.reached(0, 0);
    if (r.status == kNodeLimit)
        budget.reached(0, 0);
}

// Whether an integer column of p lacks a finite bound on either side.
bool unbounded_integer(const Problem &p)
{
    for (size_t j = 0; j < p.kind.size(); ++j)
        if ((p.kind[j] == int(VarKind::kInteger) || p.kind[j] == int(VarKind::kSemiInteger)) &&
            (p.col_lo[j] <= -kInf || p.col_hi[j] >= kInf))
            return true;
    return false;
}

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
    ctx.forward = o.log && o.solver_log;
    // The log of a presolved MIP with an unbounded integer column is read
    // even where the caller wants none (integral_objective_checked()).
    if (!ctx.forward && st.is_mip && !st.has_q && o.presolve != 0 && unbounded_integer(st.p)) {
        Highs_setBoolOptionValue(h, "output_flag", 1);
        st.options_set();
    }
    set_highs_events(h, highs_callback, &ctx);
    Highs_startCallback(h, kHighsCallbackLogging);
    if (o.interrupt || o.on_progress || ctx.budget->limited()) {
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
            relaxation_unbounded(p, o, solve_side)) {
            // A search without presolve may find a feasible point, which
            // makes the MIP unbounded; its own verdict is not taken.
            Highs_setStringOptionValue(h, "presolve", "off");
            st.options_set();
            Highs_run(h);
            const bool feasible = !st.ctx.stop && highs_run_info(h).primal_solution_status ==
                                                      kHighsSolutionStatusFeasible;
            st.hs = feasible ? kHighsModelStatusUnbounded : kHighsModelStatusUnboundedOrInfeasible;
        } else if (st.hs == kHighsModelStatusInfeasible && o.presolve != 0 &&
                   repeated_row(p) && relaxation_status(p, o, solve_side) != kInfeasible) {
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
                   relaxation_unbounded(p, o, solve_side)) {
            st.hs = kHighsModelStatusUnbounded;
        }
    }
}

// HiGHS's MIP search takes the objective as integral when the costs of the
// problem it searches, once presolved, are all on integer columns and are
// multiples of one step, and prunes against bounds it rounds to that step.
// It was seen to prune the optimum, with presolve only, on MIPs of integer
// columns without bounds: one whose presolve took a continuous column with
// a cost out through an equality (costs left in steps of 3/7000), one pure
// integer of integer costs that its search restarted.  Either is solved
// right with a cost moved by 1e-7 (no integral objective), or with any one
// of its integer columns bounded on one side, even at 1e6 (the objective
// still taken as integral).  A claim that may rest on such pruning, an
// optimum (or nothing better than a cutoff) found with presolve where the
// log said the objective was integral and an integer column is unbounded,
// is settled by a run without presolve from the point found, whose verdict
// is taken.
void integral_objective_checked(RunState &st)
{
    void *h = st.h;
    const Options &o = st.o;
    const bool cutoff = o.cutoff < kInf && o.cutoff > -kInf;
    if (st.ctx.stop || !st.is_mip || st.has_q || o.presolve == 0 ||
        !st.ctx.integral_objective || !unbounded_integer(st.p) ||
        !(st.hs == kHighsModelStatusOptimal ||
          (cutoff &&
           (st.hs == kHighsModelStatusInfeasible || st.hs == kHighsModelStatusObjectiveBound))))
        return;
    if (highs_run_info(h).primal_solution_status == kHighsSolutionStatusFeasible) {
        const size_t nc = size_t(Highs_getNumCol(h)), nr = size_t(Highs_getNumRow(h));
        std::vector<double> x(nc), dj(nc), act(nr), y(nr);
        Highs_getSolution(h, x.data(), dj.data(), act.data(), y.data());
        Highs_setSolution(h, x.data(), nullptr, nullptr, nullptr);
    }
    Highs_setStringOptionValue(h, "presolve", "off");
    st.options_set();
    st.rerun();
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
             qp_improving_direction(st.p, st.o, solve_side, &st.direction))
        st.hs = kHighsModelStatusUnbounded;
}

// The ladder, in the order its rungs are climbed.
constexpr void (*kRerunLadder[])(RunState &) = {
    other_regularisations, from_nothing,      without_objective_bound, definite_verdict,
    presolve_verdict,      integral_objective_checked, tight_integrality, other_ways,
    verdict_by_direction,
};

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
    r.status = map_status(hs, r, st.node_limit, is_mip);
    if (ctx.stop && (hs == kHighsModelStatusInterrupt || hs == kHighsModelStatusNotset))
        r.status = ctx.budget_stop ? ctx.budget_stop : kInterrupted;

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
                        rows_scaled, solve_scaled);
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
             !qp_improving_direction(p, o, solve_side))
        wrong = "HiGHS's QP solver called unbounded a QP without an improving direction";
    if (wrong)
        return retry_qp(p, o, r.runtime, wrong, rows_scaled, solve_scaled);
    if (has_q && !is_mip && r.status == kInfeasible && !ctx.stop)
        return check_infeasible_qp(p, o, std::move(r), rows_scaled, solve_side, solve_scaled);
    return r;
}

}   // namespace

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
    Budget own;
    Budget &budget = budget_of(o, own);
    limit_run(st, budget);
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
    const bool read = read_outcome(st, r, defer_ranging);
    spend(st, budget, r);
    if (!read)
        return r;
    return checked(st, std::move(r), defer_ranging, rows_scaled, tightened);
}

}   // namespace hvx::solve::highs
