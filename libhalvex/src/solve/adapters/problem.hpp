// problem.hpp: the solver-neutral types every solver adapter takes and gives.
//
// The caller fills a Problem (plain arrays, column-wise matrix) and Options,
// hands them to an adapter, and copies the Result back into its model.
// Nothing here knows about models, handles, attributes or a solver.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hvx::solve {

// Variable kinds as HiGHS numbers them.
enum class VarKind : int { kContinuous = 0, kInteger = 1, kSemiContinuous = 2, kSemiInteger = 3 };

struct Problem {
    int ncols = 0;
    int nrows = 0;
    int sense = 1;   // 1 minimise, -1 maximise
    double offset = 0.0;
    std::vector<double> cost, col_lo, col_hi;   // ±1e100 mean infinite
    std::vector<int> kind;   // VarKind per column; empty: all continuous
    std::vector<double> row_lo, row_hi;
    std::vector<int> a_start, a_index;   // column-wise, a_start has ncols+1 entries
    std::vector<double> a_value;
    // Quadratic objective as terms q * x_i * x_j (i, j in any order, repeats
    // allowed); the adapter builds the Hessian.
    std::vector<int> q_row, q_col;
    std::vector<double> q_val;
    // MIP start: one value per column, 1e101 meaning "not given".
    std::vector<double> start;
    // SOS sets: type (1 or 2) per set, members sos_index[sos_start[k] ..
    // sos_start[k+1]) with their weights; sos_start has one entry more than
    // sos_type.  Only the CBC adapter takes them.
    std::vector<int> sos_type, sos_start, sos_index;
    std::vector<double> sos_weight;

    void clear_sos()
    {
        sos_type.clear();
        sos_start.clear();
        sos_index.clear();
        sos_weight.clear();
    }

    // The problem without its objective (costs, quadratic terms, constant),
    // for the solves that only ask whether a point exists.
    void drop_objective()
    {
        std::fill(cost.begin(), cost.end(), 0.0);
        offset = 0.0;
        q_row.clear();
        q_col.clear();
        q_val.clear();
    }
};

// Solver events delivered while HiGHS runs, always on the solving thread.
struct Progress {
    enum Kind { kPolling, kSimplex, kBarrier, kMip, kMipSol } kind;
    double runtime = 0, objval = 0, objbound = 0, nodecount = 0, itercount = 0;
    const double *solution = nullptr;   // kMipSol: ncols values
    int ncols = 0;
};

// The simplex iterations and branch-and-bound nodes that one solve of a
// model may take over every solve it makes: the LPs of a branch and bound,
// the rounds of a search on CBC, the masters and side solves of an outer
// approximation.  Each run of a solver adds what it took once it ends, and
// while it runs it stops where its own count reaches what is left.  Once a
// run was stopped so, `out` says which limit ended it, and every solve made
// with the budget stops at its next check as it would at the stop flag.
// Only the solving thread uses it.
struct Budget {
    double iteration_limit = 1e100, node_limit = 1e100;
    double iterations = 0, nodes = 0;   // taken by the runs that ended
    int out = 0;   // kIterationLimit or kNodeLimit (Status codes) once reached

    bool limited() const { return iteration_limit < 1e100 || node_limit < 1e100 || out != 0; }
    double iterations_left() const { return std::max(0.0, iteration_limit - iterations); }
    double nodes_left() const { return std::max(0.0, node_limit - nodes); }
    void spend(double iters, double node_count)
    {
        iterations += std::max(0.0, iters);
        nodes += std::max(0.0, node_count);
    }
    // Whether a run that has taken `iters` and `node_count` so far (beside
    // what the budget holds as taken) reaches a limit: the limit's status,
    // kept in `out`, or 0.
    int reached(double iters, double node_count);
};

struct Options {
    double time_limit = 1e100;
    double iteration_limit = 1e100;
    int bar_iter_limit = 1000;
    double node_limit = 1e100;
    int solution_limit = 2000000000;
    double mip_gap = 1e-4;
    double mip_gap_abs = 1e-10;
    double feasibility_tol = 1e-6;
    double optimality_tol = 1e-6;
    double int_feas_tol = 1e-5;
    double bar_conv_tol = 1e-8;
    double cutoff = 1e100;   // objective bound (in the problem's sense)
    double best_obj_stop = -1e100;
    double best_bd_stop = 1e100;
    double work_limit = 1e100;   // work units are seconds of solving
    double display_interval = 5;   // seconds between progress lines of our own
    int threads = 0;
    int seed = 0;
    int method = -1;
    int presolve = -1;
    int crossover = -1;
    int dual_reductions = 1;
    int infunbd_info = 0;
    double heuristics = 0.05;
    int symmetry = -1;   // -1 automatic, 0 off, 1 and 2 on
    int scale_flag = -1;   // -1 automatic, 0 off, 1 to 3 on
    // CBC's cut generators: -1 automatic, 0 off, 1 on, 2 and 3 aggressive.
    int cuts = -1;
    int clique_cuts = -1, cover_cuts = -1, flow_cover_cuts = -1, implied_cuts = -1,
        mir_cuts = -1, lift_project_cuts = -1, zero_half_cuts = -1;
    int cut_passes = -1;
    int mip_focus = 0;   // 0 balanced, 1 feasible points, 2 optimality, 3 the bound
    int var_branch = -1;   // -1 automatic, 0 and 1 pseudocosts, 2 unused, 3 strong branching
    std::function<void(const std::string &)> log;   // one line, no newline
    // False when nobody reads the solver's own lines (no output, no
    // callback): HiGHS then does not write them at all.
    bool solver_log = true;
    bool user_callback = false;   // the caller's callback watches the search
    // A stop is to reach the solve within a fraction of a second: a MIP on
    // HiGHS runs without the heuristics whose searches hear no stop (see
    // apply_options), which take seconds on the masters of an outer
    // approximation (presolve off, many cuts).
    bool prompt_stop = false;
    std::function<bool(const Progress &)> on_progress;   // return true to stop
    const std::atomic<bool> *interrupt = nullptr;
    // What the whole solve may still take, shared with every solve made on
    // the side of this one; without one, iteration_limit and node_limit
    // bound this solve alone (each adapter makes a budget of them).
    Budget *budget = nullptr;
    // Each new incumbent of a MIP search: its point (ncols values, the
    // problem's columns first) and objective.  The solves a search makes
    // on the side (relaxations, masters of an approximation) take none.
    std::function<void(const double *x, int ncols, double objval)> on_incumbent;

    // The options of a solve made on the side of this one (a relaxation, a
    // check, a polish): its time limit, tolerances, threads, seed and stop,
    // HiGHS's defaults for the rest, and no solver log.
    Options side_solve() const
    {
        Options s;
        s.time_limit = time_limit;
        s.feasibility_tol = feasibility_tol;
        s.optimality_tol = optimality_tol;
        s.threads = threads;
        s.seed = seed;
        s.solver_log = false;
        s.interrupt = interrupt;
        s.budget = budget;
        return s;
    }
};

// Why a solve made with `o` is to stop before its next step: kInterrupted
// at the stop flag, the limit its budget reached, or 0 to go on.
int stop_reason(const Options &o);

// The budget a solve made with `o` spends from: o's own, or `local` made of
// o's limits when it has none.
Budget &budget_of(const Options &o, Budget &local);

// `o` itself when it has a budget, else `copy`, made of `o` with `local` (of
// o's limits) as its budget: the options of a solve whose own side solves
// spend from the same budget.
const Options &with_budget(const Options &o, Options &copy, Budget &local);

// Status codes as the library's Status attribute numbers them.
enum Status : int {
#define HVX_STATUS(name, id, code, text) k##id = code,
#include "hvx_status_table.inc"
#undef HVX_STATUS
};

// Why a solver failed, as a code beside Result::error's message.
enum class Failure : int {
    kNone = 0,
    kRefused,   // the solver does not take the problem's content
    kNotConvex,   // the quadratic objective is not convex for the problem's sense
    kUntrusted,   // the solver's answer failed the adapter's checks
    kSolverError,   // the solver itself could not run
};

struct Result {
    int status = kLoaded;
    bool has_solution = false;   // x, slack and objval are meaningful
    bool has_duals = false;   // rc and pi
    bool has_basis = false;
    bool is_mip = false;
    double objval = 0, objbound = 0, mipgap = 0, runtime = 0;
    double itercount = 0, bar_itercount = 0, nodecount = 0;
    int solcount = 0;
    // A MIP that ended without a solution: objbound is the finite bound
    // its search reached.
    bool has_bound = false;
    std::vector<double> x, rc, pi, row_activity;
    // Per quadratic constraint of the model, its dual value (with pi);
    // empty where the path gives none.
    std::vector<double> qcpi;
    // An LP solved by interior point: its iterate before crossover.
    std::vector<double> bar_x;
    // ... or, after a run with crossover, computed on its first read.
    bool bar_x_deferred = false;
    // Further solutions of a MIP (solcount - 1 of them when given), best
    // first, with their objective values.
    std::vector<std::vector<double>> pool_x;
    std::vector<double> pool_obj;
    std::vector<int> vbasis, cbasis;   // 0 basic, -1 at lower, -2 at upper, -3 superbasic
    // Sensitivity ranges of an LP solved to optimality with a basis: per
    // column the objective coefficient and the two bounds, per row the
    // right-hand side, each as the lowest and highest value that keeps the
    // basis optimal (±1e100 for no limit).
    bool has_ranging = false;
    bool ranging_deferred = false;   // solve_kept: the kept state gives them on request
    std::vector<double> sa_obj_low, sa_obj_up, sa_lb_low, sa_lb_up, sa_ub_low, sa_ub_up, sa_rhs_low,
        sa_rhs_up;
    // With Options::infunbd_info: a primal ray of an unbounded LP (one value
    // per column) and a dual ray proving an LP infeasible (one per row).
    // The dual ray weights a row's lower side when positive and its upper
    // side when negative; farkas_proof is the violation it proves (> 0).
    bool has_unbd_ray = false, has_farkas = false;
    std::vector<double> unbd_ray, farkas_dual;
    double farkas_proof = 0.0;
    std::string error;   // set when the solver failed or refused the problem
    Failure failure = Failure::kNone;   // what `error` says, as a code
};

// Moves the sensitivity ranges out of `from` into `to` (a Result or the
// model's Solution) and marks them present there.
template <class To>
void take_ranging(To &to, Result &from)
{
    to.has_ranging = true;
    to.sa_obj_low = std::move(from.sa_obj_low);
    to.sa_obj_up = std::move(from.sa_obj_up);
    to.sa_lb_low = std::move(from.sa_lb_low);
    to.sa_lb_up = std::move(from.sa_lb_up);
    to.sa_ub_low = std::move(from.sa_ub_low);
    to.sa_ub_up = std::move(from.sa_ub_up);
    to.sa_rhs_low = std::move(from.sa_rhs_low);
    to.sa_rhs_up = std::move(from.sa_rhs_up);
}

// One linear row: sum val[k] * x[ind[k]] (sense) rhs, sense one of < > =.
struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense = '<';
    double rhs = 0;

    // Amount by which x violates the row (0 when satisfied).
    double violation(const double *x) const;
};

// A row lo <= sum val * x[ind] <= hi (+-1e100 for a missing side).
struct RangeRow {
    std::vector<int> ind;
    std::vector<double> val;
    double lo, hi;
};

// The row lo <= sum v * x[j] <= hi over the nonzero entries (j, v) of `row`.
template <class Entries>
RangeRow sparse_row(const Entries &row, double lo, double hi)
{
    RangeRow r{{}, {}, lo, hi};
    for (const auto &[j, v] : row)
        if (v != 0.0) {
            r.ind.push_back(j);
            r.val.push_back(v);
        }
    return r;
}

// Appends rows to the Problem's column-wise matrix (columns added since the
// matrix was built get their entries too).
void append_rows(Problem &p, const std::vector<RangeRow> &rows);

// True when x (one value per column) puts at most one (SOS1) or two
// adjacent (SOS2) members of each of p's SOS sets farther than tol from zero.
bool sos_satisfied(const Problem &p, std::span<const double> x, double tol);

// The members of p's SOS set k (columns, in weight order) that x leans on
// most: one (SOS1) or two neighbours (SOS2), an integer member away from 0
// above all, then the largest in size; values within tol of 0 count as 0.
// The members a point of the set may leave nonzero where x breaks it.
std::vector<int> sos_support(const Problem &p, size_t k, std::span<const double> x,
                             double tol = 0.0);

// A solver instance its caller keeps between solves, with the last solve
// it ran.
struct KeptSolver {
    virtual ~KeptSolver() = default;
    // The sensitivity ranges of r, the result of that last solve (its x and
    // basis as that solve gave them); r.has_ranging stays false when they
    // cannot be had.
    virtual void fill_ranging(Result &r) = 0;
    // The 1-norm condition number of the last solve's optimal basis:
    // estimated, or exact (at most kExactKappaRows rows); -1 when the
    // instance holds no such basis.
    virtual double condition(bool exact) = 0;
};

constexpr int kExactKappaRows = 2000;

// The rows of the symmetric Hessian of p's terms q x_i x_j (row i maps
// column j to its entry), and whether H d = 0 holds at d, each row within
// 1e-9 of its magnitude (plus one).
std::vector<std::map<int, double>> hessian_rows(const Problem &p);
bool flat_along(const std::vector<std::map<int, double>> &hessian, std::span<const double> d);

// A solve of a problem on an instance of its own, as the adapters' repairs
// take it from their caller (the SOS repairs on CBC, the QP repairs on
// HiGHS): they solve their side problems with the one they are given.
// True when a row of p over integer columns alone (fixed columns count as
// constants), both sides finite, takes no value within its sides, widened by
// tol times their magnitude, at any integer point: its coefficients, made
// whole by a power of ten, are multiples of their gcd g, and no multiple of
// g lies between the sides (-9 x - 0.33 y = 17 takes the multiples of 0.03).
// An integer column that rows over it alone hold to one whole value counts
// as fixed there.
// Over integers without finite bounds neither HiGHS nor CBC proves such a
// model infeasible: they branch on ever larger values.
bool row_without_integer_point(const Problem &p, double tol);

using LpSolve = std::function<Result(const Problem &, const Options &)>;

// Cuts a result back to the first `ncols` columns and `nrows` rows: the
// answer of a problem that columns or rows were appended to, for the
// problem as it was.
void strip_columns_and_rows(Result &r, int ncols, int nrows);

}   // namespace hvx::solve
