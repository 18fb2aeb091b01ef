// context.hpp: what bounds one solve, from where it starts to every solve it
// makes on the side.
//
// A SolveContext is made where a solve starts (optimize, IIS, tuning, the
// feasibility relaxation, a batch) and passed down by reference.  It holds
// the clock and the deadline, the stop flag (terminate(), Ctrl-C), the
// iteration and node budgets, the log and the parameters of the solve, read
// once.  A side solve (a tuning trial, a relaxation phase, an IIS trial, a
// master of an approximation, a search on the side) runs on a child(): it
// spends from the same budget (a solve of a copy of the model, a whole solve
// of its own, has its own), its deadline is never past its parent's, and a
// stop of the parent stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "solve/adapters/problem.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// The parameters a solve reads besides the solver settings of Options,
// read with them from the same env.
struct RunParams {
    double time_limit = 1e100;
    double mem_limit = 1e100;   // the lower of MemLimit and SoftMemLimit, GB
    bool output = true;   // OutputFlag
    bool sol_files = false;   // SolFiles set: every new incumbent is reported
    int pool_search_mode = 0;
    int pool_solutions = 10;
    double pool_gap = 1e100, pool_gap_abs = 1e100;
    double feasibility_tol = 1e-6;   // as set, before NumericFocus
    double psd_tol = 1e-6;
    int pre_q_linearize = -1;
    double func_max_val = 1e6;
    int lazy_constraints = 0;
    int symmetry = -1;
    double feas_relax_bigm = 1e6;
    double int_feas_tol = 1e-5;   // as set
    double heuristics = 0.05;
    double tune_time_limit = -1;
    int tune_trials = 3;
    int method = -1, presolve = -1, threads = 0;   // as set (the concurrent env's are in Options)
    double mip_gap = 1e-4;
    int iis_method = -1;
};

// The parameters of `env` as a solve reads them (for the model derivations
// that build what a solve would, without one).
RunParams run_params(const HVXenv &env);


class SolveContext {
public:
    using Clock = std::chrono::steady_clock;

    // The context of a solve of `m` starting now: the parameters of m's env
    // (or of `env`), TimeLimit from now, stopped by `stop`.
    SolveContext(const ModelData &m, const std::atomic<bool> &stop, HVXenv *env = nullptr);
    // The context of a run of several solves (tuning) bounded by `seconds`
    // in all; each solve's own TimeLimit applies to it (child(d)).
    SolveContext(const ModelData &m, const std::atomic<bool> &stop, double seconds,
                 HVXenv *env = nullptr);

    // The context of a loop that was given its options alone: o.time_limit
    // from now, stopped by o.interrupt, spending from o.budget (a budget of
    // o's limits without one); no env behind it (env() and log() must not
    // be called).
    explicit SolveContext(const Options &o);

    // A side solve on the same parameters, within `seconds` from now at
    // most (and the parent's deadline), spending from the parent's budget.
    SolveContext child(double seconds = 1e100) const;
    // A side solve of `d` (a copy the caller made, its env's parameters):
    // its TimeLimit from now, within the parent's deadline, and its
    // IterationLimit and NodeLimit a budget of its own (a tuning trial, a
    // trial of an IIS, each a whole solve of its model).
    SolveContext child(const ModelData &d) const;

    // Seconds since this context was made, and until its deadline (0 once
    // past; 1e100 without one).
    double elapsed() const;
    double time_left() const;
    bool out_of_time() const { return time_left() <= 0.0; }
    // Brings the deadline forward to `seconds` from now at most.
    void limit(double seconds) { set_deadline(seconds); }
    // Whether the solve is to stop: asked to (terminate(), Ctrl-C, the
    // caller's flag; a stop of the parent is a stop of every child), or
    // its budget is spent.  Why: kInterrupted, the limit the budget
    // reached, or 0.
    bool stopped() const { return stop_reason() != 0; }
    int stop_reason() const { return stop_->load() ? kInterrupted : budget_->out; }
    const std::atomic<bool> &stop_flag() const { return *stop_; }

    // The solver settings the parameters give, with the time left as the
    // time limit, the stop flag as the interrupt and the budget.
    Options options() const;
    // The settings as read (TimeLimit as set, not what is left of it).
    const Options &settings() const { return settings_; }
    const RunParams &params() const { return params_; }
    HVXenv &env() const { return *env_; }
    // IterationLimit and NodeLimit over the solve and its side solves.
    Budget &budget() const { return *budget_; }

    // One line to the env's log.
    void log(const std::string &line) const;

private:
    static inline const std::atomic<bool> never_{false};   // the stop of a context without one

    HVXenv *env_ = nullptr;
    const std::atomic<bool> *stop_ = nullptr;
    Clock::time_point start_;
    Clock::time_point deadline_;
    bool bounded_ = false;   // a deadline is set
    Options settings_;
    RunParams params_;
    std::shared_ptr<Budget> budget_;

    void set_deadline(double seconds);
    void read(const ModelData &m, HVXenv &env);
    // A budget of its own, of the settings' IterationLimit and NodeLimit.
    void own_budget();
};

}   // namespace hvx::solve
