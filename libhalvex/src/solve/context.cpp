// context.cpp: the clock, stop, budgets and parameters of one solve.
#include "solve/context.hpp"

#include <algorithm>

#include "solve/model_problem.hpp"
#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

namespace {

// Doubles as a sentinel: set_deadline() takes values from here up as no deadline, and time_left()
// returns it when none is set.
constexpr double kNoLimit = 1e100;

}   // namespace

SolveContext::SolveContext(const ModelData &m, const std::atomic<bool> &stop, HVXenv *env)
    : stop_(&stop), start_(Clock::now())
{
    // Must come first: the deadline is taken from params_ and the budget limits from settings_,
    // and both are filled here.
    read(m, env ? *env : *m.env);
    set_deadline(params_.time_limit);
    own_budget();
}

// The budget starts without the IterationLimit and NodeLimit of the settings, and
// params_.time_limit sets no deadline here; child(d) applies all three to each solve.
SolveContext::SolveContext(const ModelData &m, const std::atomic<bool> &stop, double seconds,
                           HVXenv *env)
    : stop_(&stop), start_(Clock::now()), budget_(std::make_shared<Budget>())
{
    read(m, env ? *env : *m.env);
    set_deadline(seconds);
}

// Every parameter a solve reads is read here, once.
RunParams run_params(const HVXenv &env)
{
    const SolveParams &k = solve_params();
    RunParams r;
    r.time_limit = get_dbl_param(env, k.time_limit);
    r.mem_limit =
        std::min(get_dbl_param(env, k.mem_limit), get_dbl_param(env, k.soft_mem_limit));
    r.output = get_int_param(env, k.output_flag) != 0;
    r.sol_files = !get_str_param(env, "SolFiles").empty();
    r.pool_search_mode = get_int_param(env, k.pool_search_mode);
    r.pool_solutions = get_int_param(env, k.pool_solutions);
    r.pool_gap = get_dbl_param(env, k.pool_gap);
    r.pool_gap_abs = get_dbl_param(env, k.pool_gap_abs);
    r.feasibility_tol = get_dbl_param(env, k.feasibility_tol);
    r.int_feas_tol = get_dbl_param(env, k.int_feas_tol);
    r.psd_tol = get_dbl_param(env, k.psd_tol);
    r.pre_q_linearize = get_int_param(env, k.pre_q_linearize);
    r.func_max_val = get_dbl_param(env, k.func_max_val);
    r.lazy_constraints = get_int_param(env, k.lazy_constraints);
    r.symmetry = get_int_param(env, k.symmetry);
    r.heuristics = get_dbl_param(env, k.heuristics);
    r.feas_relax_bigm = get_dbl_param(env, k.feas_relax_bigm);
    r.tune_time_limit = get_dbl_param(env, k.tune_time_limit);
    r.tune_trials = get_int_param(env, k.tune_trials);
    r.method = get_int_param(env, k.method);
    r.presolve = get_int_param(env, k.presolve);
    r.threads = get_int_param(env, k.threads);
    r.mip_gap = get_dbl_param(env, k.mip_gap);
    r.iis_method = get_int_param(env, k.iis_method);
    return r;
}

// Keeps a pointer to env, so env must outlive the context and its copies. Deadline and budget are
// left alone; callers set them afterwards from the new values.
void SolveContext::read(const ModelData &m, HVXenv &env)
{
    env_ = &env;
    settings_ = build_options(m, &env);
    params_ = run_params(env);
}

SolveContext::SolveContext(const Options &o)
    : stop_(o.interrupt ? o.interrupt : &never_), start_(Clock::now()), settings_(o)
{
    set_deadline(o.time_limit);
    if (o.budget)
        budget_ = std::shared_ptr<Budget>(o.budget, [](Budget *) {});   // the caller's
    else
        own_budget();
}

void SolveContext::own_budget()
{
    budget_ = std::make_shared<Budget>();
    budget_->iteration_limit = settings_.iteration_limit;
    budget_->node_limit = settings_.node_limit;
}

void SolveContext::set_deadline(double seconds)
{
    // Written as a negation so that NaN also counts as no limit. An earlier deadline, if any,
    // stays in force.
    if (!(seconds < kNoLimit))
        return;
    const Clock::time_point now = Clock::now();
    // Beyond a day the limit is as good as none; the sum stays in range.
    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)));
    // Negative seconds were clamped to 0, which gives a deadline already reached. With nanosecond
    // ticks the 1e9 s cap is 1e18, which still fits 64 bits.
    const Clock::time_point at = now + span;
    // A deadline only ever moves earlier: with 10 s left, a request for 60 s changes nothing,
    // while one for 3 s leaves 3 s.
    if (!bounded_ || at < deadline_)
        deadline_ = at;
    bounded_ = true;
}

SolveContext SolveContext::child(double seconds) const
{
    // The copy shares the stop flag and the budget by pointer and inherits the deadline; only the
    // clock behind elapsed() restarts.
    SolveContext c = *this;
    c.start_ = Clock::now();
    c.set_deadline(seconds);
    return c;
}

SolveContext SolveContext::child(const ModelData &d) const
{
    SolveContext c = *this;
    c.start_ = Clock::now();
    c.read(d, *d.env);
    c.set_deadline(c.params_.time_limit);
    // Replaces the pointer in the copy alone, so the parent's budget is not spent. It follows
    // read() because the limits come from d's settings.
    c.own_budget();
    return c;
}

double SolveContext::elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

double SolveContext::time_left() const
{
    if (!bounded_)
        return kNoLimit;
    return std::max(0.0, std::chrono::duration<double>(deadline_ - Clock::now()).count());
}

Options SolveContext::options() const
{
    Options o = settings_;
    o.time_limit = time_left();
    o.interrupt = stop_;
    // A raw pointer: the Options must not be used after the last context sharing this budget is
    // gone.
    o.budget = budget_.get();
    return o;
}

void SolveContext::log(const std::string &line) const { log_line(*env_, line); }

}   // namespace hvx::solve
