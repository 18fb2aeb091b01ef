// optimize.cpp: solving a model with HiGHS, its IIS, and tuning.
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
#include "solve/adapters/interrupts.hpp"
#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/iis.hpp"
#include "solve/objectives.hpp"
#include "solve/outer_approx.hpp"
#include "solve/pool.hpp"
#include "solve/reformulate.hpp"
#include "solve/scenarios.hpp"
#include "solve/warm_solver.hpp"
#include "store/derive.hpp"
#include "store/env.hpp"
#include "store/model.hpp"
#include "store/params.hpp"

namespace hvx::solve {

namespace {

// The n values of a column into `out`: the stored array in one copy, or the
// default throughout when the column was never written.
template <class T> void read_column(const Column<T> &c, size_t n, T *out)
{
    if (n == 0)
        return;
    if (c.allocated())
        std::copy_n(&c.get(0), n, out);
    else
        std::fill_n(out, n, c.def());
}

// One entry on its way to its column: the row it comes from, its column and
// its value.
struct Dealt {
    int row, col;
    double v;
};

// The rows' entries column-wise into p (a_start, a_index, a_value), each
// column's entries by rising row, as the model's column view has them,
// without going through that view, which a change of shape would have it
// rebuild first.  Scattered straight from the rows, nearly every entry of a
// large matrix would land on a cache line of its own; instead the rows are
// first dealt out to runs of neighbouring columns (a few streams written in
// order), and each run is then scattered within a stretch of the result
// small enough to stay in cache.  Both passes keep the rows' order.
void fill_columns(const Image &img, Problem &p)
{
    const size_t n = size_t(p.ncols), m = img.rows.n;
    p.a_start.assign(n + 1, 0);
    size_t nnz = 0;
    for (size_t i = 0; i < m; ++i) {
        const std::vector<Nz> &row = img.rows.nz.get(i);
        for (const Nz &z : row)
            ++p.a_start[size_t(z.j) + 1];
        nnz += row.size();
    }
    for (size_t j = 0; j < n; ++j)
        p.a_start[j + 1] += p.a_start[j];
    p.a_index.resize(nnz);
    p.a_value.resize(nnz);
    std::vector<int> fill(p.a_start.begin(), p.a_start.end() - 1);
    auto place = [&](int row, int col, double v) {
        const size_t at = size_t(fill[size_t(col)]++);
        p.a_index[at] = row;
        p.a_value[at] = v;
    };
    // Runs of 2^shift columns, about kRunEntries entries each on average
    // (more when that would make more than kMaxRuns runs).
    constexpr size_t kRunEntries = size_t(1) << 14, kMaxRuns = 256;
    if (nnz <= 4 * kRunEntries) {
        for (size_t i = 0; i < m; ++i)
            for (const Nz &z : img.rows.nz.get(i))
                place(int(i), z.j, z.v);
        return;
    }
    const size_t per_run = std::max(kRunEntries, nnz / kMaxRuns);
    int shift = 0;
    while ((n >> (shift + 1)) > 0 && (nnz << (shift + 1)) <= per_run * n)
        ++shift;
    // A run's entries are dealt to where its columns' entries end up.
    const size_t runs = ((n - 1) >> shift) + 1;
    std::vector<size_t> next(runs);
    for (size_t b = 0; b < runs; ++b)
        next[b] = size_t(p.a_start[b << shift]);
    std::unique_ptr<Dealt[]> dealt(new Dealt[nnz]);
    for (size_t i = 0; i < m; ++i)
        for (const Nz &z : img.rows.nz.get(i))
            dealt[next[size_t(z.j) >> shift]++] = {int(i), z.j, z.v};
    for (size_t k = 0; k < nnz; ++k)
        place(dealt[k].row, dealt[k].col, dealt[k].v);
}

Problem build_problem(const ModelData &m)
{
    const Image &img = m.img;
    Problem p;
    const size_t n = img.vars.n;
    p.ncols = static_cast<int>(n);
    p.nrows = static_cast<int>(img.rows.n);
    p.sense = img.sense < 0 ? -1 : 1;
    p.offset = img.objcon;
    p.cost.resize(n);
    p.col_lo.resize(n);
    p.col_hi.resize(n);
    p.kind.assign(n, 0);
    read_column(img.vars.obj, n, p.cost.data());
    read_column(img.vars.lb, n, p.col_lo.data());
    read_column(img.vars.ub, n, p.col_hi.data());
    const Column<char> &vtype = img.vars.vtype;
    if (vtype.allocated() || vtype.def() != 'C')
        for (size_t j = 0; j < n; ++j)
            switch (vtype.get(j)) {
            case 'B':
                p.kind[j] = 1;
                p.col_lo[j] = std::max(p.col_lo[j], 0.0);
                p.col_hi[j] = std::min(p.col_hi[j], 1.0);
                break;
            case 'I': p.kind[j] = 1; break;
            case 'S': p.kind[j] = 2; break;
            case 'N': p.kind[j] = 3; break;
            default: break;
            }
    p.row_lo.resize(p.nrows);
    p.row_hi.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i) {
        p.row_lo[i] = img.row_lo(i);
        p.row_hi[i] = img.row_hi(i);
    }
    fill_columns(img, p);
    for (const QTerm &t : img.q) {
        p.q_row.push_back(t.i);
        p.q_col.push_back(t.j);
        p.q_val.push_back(t.v);
    }
    if (!img.starts.empty()) {
        const Column<double> &s = img.starts[0];
        bool any = !s.allocated() && s.def() != kUndef && n > 0;
        for (size_t j = 0; j < n && !any && s.allocated(); ++j)
            any = s.get(j) != kUndef;
        if (any) {
            p.start.resize(n);
            read_column(s, n, p.start.data());
        }
    }
    p.sos_start.push_back(0);
    for (const Sos &s : img.sos) {
        p.sos_type.push_back(s.type);
        p.sos_index.insert(p.sos_index.end(), s.ind.begin(), s.ind.end());
        p.sos_weight.insert(p.sos_weight.end(), s.wt.begin(), s.wt.end());
        p.sos_start.push_back(static_cast<int>(p.sos_index.size()));
    }
    return p;
}

// The parameters every solve reads, looked up by name once: a re-solve
// reads them by number.
struct SolveParams {
    int time_limit = param_id("TimeLimit", kDblParam);
    int iteration_limit = param_id("IterationLimit", kDblParam);
    int node_limit = param_id("NodeLimit", kDblParam);
    int mip_gap = param_id("MIPGap", kDblParam);
    int mip_gap_abs = param_id("MIPGapAbs", kDblParam);
    int feasibility_tol = param_id("FeasibilityTol", kDblParam);
    int optimality_tol = param_id("OptimalityTol", kDblParam);
    int int_feas_tol = param_id("IntFeasTol", kDblParam);
    int bar_conv_tol = param_id("BarConvTol", kDblParam);
    int heuristics = param_id("Heuristics", kDblParam);
    int cutoff = param_id("Cutoff", kDblParam);
    int best_obj_stop = param_id("BestObjStop", kDblParam);
    int best_bd_stop = param_id("BestBdStop", kDblParam);
    int work_limit = param_id("WorkLimit", kDblParam);
    int psd_tol = param_id("PSDTol", kDblParam);
    int bar_iter_limit = param_id("BarIterLimit", kIntParam);
    int solution_limit = param_id("SolutionLimit", kIntParam);
    int threads = param_id("Threads", kIntParam);
    int seed = param_id("Seed", kIntParam);
    int method = param_id("Method", kIntParam);
    int presolve = param_id("Presolve", kIntParam);
    int crossover = param_id("Crossover", kIntParam);
    int dual_reductions = param_id("DualReductions", kIntParam);
    int inf_unbd_info = param_id("InfUnbdInfo", kIntParam);
    int display_interval = param_id("DisplayInterval", kIntParam);
    int output_flag = param_id("OutputFlag", kIntParam);
    int pool_search_mode = param_id("PoolSearchMode", kIntParam);
    int pool_solutions = param_id("PoolSolutions", kIntParam);
    int pool_gap = param_id("PoolGap", kDblParam);
    int pool_gap_abs = param_id("PoolGapAbs", kDblParam);
    int symmetry = param_id("Symmetry", kIntParam);
    int scale_flag = param_id("ScaleFlag", kIntParam);
    int cuts = param_id("Cuts", kIntParam);
    int clique_cuts = param_id("CliqueCuts", kIntParam);
    int cover_cuts = param_id("CoverCuts", kIntParam);
    int flow_cover_cuts = param_id("FlowCoverCuts", kIntParam);
    int implied_cuts = param_id("ImpliedCuts", kIntParam);
    int mir_cuts = param_id("MIRCuts", kIntParam);
    int lift_project_cuts = param_id("LiftProjectCuts", kIntParam);
    int zero_half_cuts = param_id("ZeroHalfCuts", kIntParam);
    int cut_passes = param_id("CutPasses", kIntParam);
    int mem_limit = param_id("MemLimit", kDblParam);
    int soft_mem_limit = param_id("SoftMemLimit", kDblParam);
    int mip_focus = param_id("MIPFocus", kIntParam);
    int var_branch = param_id("VarBranch", kIntParam);
    int numeric_focus = param_id("NumericFocus", kIntParam);
    int integrality_focus = param_id("IntegralityFocus", kIntParam);
};

const SolveParams &solve_params()
{
    static const SolveParams k;
    return k;
}

// The options of the model env, or of `env` when given (the env of one pass
// of a multi-objective solve).
Options build_options(const ModelData &m, const HVXenv *env = nullptr)
{
    const HVXenv &e = env ? *env : *m.env;
    const SolveParams &k = solve_params();
    Options o;
    o.user_callback = m.callback != nullptr;
    o.time_limit = get_dbl_param(e, k.time_limit);
    o.iteration_limit = get_dbl_param(e, k.iteration_limit);
    o.bar_iter_limit = get_int_param(e, k.bar_iter_limit);
    o.node_limit = get_dbl_param(e, k.node_limit);
    o.solution_limit = get_int_param(e, k.solution_limit);
    o.mip_gap = get_dbl_param(e, k.mip_gap);
    o.mip_gap_abs = get_dbl_param(e, k.mip_gap_abs);
    o.feasibility_tol = get_dbl_param(e, k.feasibility_tol);
    o.optimality_tol = get_dbl_param(e, k.optimality_tol);
    o.int_feas_tol = get_dbl_param(e, k.int_feas_tol);
    o.bar_conv_tol = get_dbl_param(e, k.bar_conv_tol);
    o.heuristics = get_dbl_param(e, k.heuristics);
    o.threads = get_int_param(e, k.threads);
    o.seed = get_int_param(e, k.seed);
    o.method = get_int_param(e, k.method);
    o.presolve = get_int_param(e, k.presolve);
    o.crossover = get_int_param(e, k.crossover);
    o.dual_reductions = get_int_param(e, k.dual_reductions);
    o.infunbd_info = get_int_param(e, k.inf_unbd_info);
    const int sense = m.img.sense < 0 ? -1 : 1;
    double cutoff = get_dbl_param(e, k.cutoff);
    if (cutoff < kInf && cutoff > -kInf)
        o.cutoff = sense * cutoff;
    double stop = get_dbl_param(e, k.best_obj_stop);
    if (stop > -kInf && stop < kInf)
        o.best_obj_stop = sense * stop;
    o.best_bd_stop = get_dbl_param(e, k.best_bd_stop);
    o.work_limit = get_dbl_param(e, k.work_limit);
    o.display_interval = get_int_param(e, k.display_interval);
    o.symmetry = get_int_param(e, k.symmetry);
    o.scale_flag = get_int_param(e, k.scale_flag);
    o.cuts = get_int_param(e, k.cuts);
    o.clique_cuts = get_int_param(e, k.clique_cuts);
    o.cover_cuts = get_int_param(e, k.cover_cuts);
    o.flow_cover_cuts = get_int_param(e, k.flow_cover_cuts);
    o.implied_cuts = get_int_param(e, k.implied_cuts);
    o.mir_cuts = get_int_param(e, k.mir_cuts);
    o.lift_project_cuts = get_int_param(e, k.lift_project_cuts);
    o.zero_half_cuts = get_int_param(e, k.zero_half_cuts);
    o.cut_passes = get_int_param(e, k.cut_passes);
    o.mip_focus = get_int_param(e, k.mip_focus);
    o.var_branch = get_int_param(e, k.var_branch);
    // Numerical care as tighter tolerances: each step of NumericFocus takes
    // the feasibility, optimality and integrality tolerances down tenfold,
    // to 1e-9 at most (HiGHS holds a MIP's rows to the integrality one);
    // IntegralityFocus takes the integrality tolerance to 1e-9, where a
    // big-M row no longer lets an integer at 1e-6 count as 0.
    if (const int focus = get_int_param(e, k.numeric_focus); focus > 0) {
        const double step = std::pow(10.0, focus);
        for (double *tol : {&o.feasibility_tol, &o.optimality_tol, &o.int_feas_tol})
            *tol = std::max(std::min(*tol, 1e-9), *tol / step);
    }
    if (get_int_param(e, k.integrality_focus) > 0)
        o.int_feas_tol = std::min(o.int_feas_tol, 1e-9);
    return o;
}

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

// A MIP solved with a callback runs on CBC, which sees every node LP and
// every incumbent candidate; without a callback HiGHS solves it.  So does a
// continuous model whose callback gives lazy rows (LazyConstraints 1): its
// LP points are the candidates shown at MIPSOL, and a lazy row they break
// sends the search on (a quadratic objective stays with HiGHS, as CBC
// takes none).
bool runs_on_cbc(const ModelData &m)
{
    if (!m.callback)
        return false;
    if (!m.img.sos.empty() ||
        (m.img.q.empty() && get_int_param(*m.env, "LazyConstraints") != 0))
        return true;
    for (size_t j = 0; j < m.img.vars.n; ++j)
        if (m.img.vars.vtype.get(j) != 'C')
            return true;
    return false;
}

// Content that the chosen solver cannot take: refused with a text saying what.
void check_supported(const ModelData &m, bool cbc = false)
{
    const Image &img = m.img;
    if (!img.sos.empty() && !cbc)
        fail(HVX_ERROR_NOT_SUPPORTED, "SOS constraints are not supported by this solver");
}

// The callers that solve one problem only (tuning, feasibility relaxation)
// cannot take the scenarios of a model.
void check_single_scenario(const ModelData &m)
{
    if (m.img.num_scen > 0)
        fail(HVX_ERROR_NOT_SUPPORTED,
             "multi-scenario models cannot be relaxed or tuned by this solver");
}

// VarPreStat of the committed model's variables: 0 for a variable that
// HiGHS's presolve keeps, -1 for one it removes (none with Presolve 0).
bool presolve_statuses(const ModelData &m, std::vector<int> &stat)
{
    const size_t n = size_t(m.img.vars.n);
    if (get_int_param(*m.env, "Presolve") == 0) {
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
    default: return "Numerical trouble encountered";
    }
}

// Marks the model as being solved by this thread for the scope.
struct SolvingScope {
    ModelData &m;
    explicit SolvingScope(ModelData &md) : m(md)
    {
        m.solve_thread = std::this_thread::get_id();
        m.terminate.store(false);
        m.solving.store(true, std::memory_order_release);
    }
    ~SolvingScope() { m.solving.store(false, std::memory_order_release); }
};

}   // namespace

namespace {

// Points injected by a callback: completed and checked at once, then
// queued until the search shows its next node, where they go through the
// candidate stage like any other.
struct Injected : Actions {
    const Problem &p;
    const Options &o;
    int given_cols;   // the model's own columns, which a caller's point covers
    std::vector<std::vector<double>> queue;

    Injected(const Problem &pr, const Options &op, int cols) : p(pr), o(op), given_cols(cols) {}

    // Given values are clamped to their bounds, integer ones rounded, and
    // all of them fixed; the rest is solved for, as an LP when every integer
    // variable is given, else as a MIP with a node limit.
    double propose(const double *given) override
    {
        Problem q = p;
        q.start.clear();
        q.clear_sos();
        bool all_int = true;
        int count = 0;
        for (int j = 0; j < p.ncols; ++j) {
            double v = given && j < given_cols ? given[j] : kUndef;
            const bool integer = !p.kind.empty() && p.kind[j] != 0;
            if (std::isnan(v) || std::fabs(v) >= kInf) {
                all_int = all_int && !integer;
                continue;
            }
            ++count;
            v = std::clamp(v, p.col_lo[j], p.col_hi[j]);
            if (integer)
                v = std::round(v);
            q.col_lo[j] = q.col_hi[j] = v;
        }
        const double none = p.sense < 0 ? -kInf : kInf;
        // A point that gives no value at all (every one NaN or undefined)
        // is no point: it cannot be used.
        if (count == 0 && given_cols > 0)
            return none;
        if (all_int)
            q.kind.clear();
        Options qo;
        qo.feasibility_tol = o.feasibility_tol;
        qo.int_feas_tol = o.int_feas_tol;
        qo.node_limit = 1000;
        qo.threads = 1;
        Result r = solve_highs(q, qo);
        if (!r.has_solution || static_cast<int>(r.x.size()) != p.ncols ||
            !sos_satisfied(p, r.x, o.feasibility_tol))
            return none;
        queue.push_back(std::move(r.x));
        return r.objval;
    }
};

// A convex quadratic objective over continuous variables has no finite
// optimum when a direction d that the bounds and rows let a point follow for
// ever (d_j >= 0 where x_j has a lower bound, d_j <= 0 where it has an upper
// one, and likewise for the rows) leaves the quadratic part flat (Q d = 0)
// and improves the linear one.  HiGHS's QP solver may report a far point as
// optimal there, or iterate for ever, so such a problem is settled before it
// runs: INFEASIBLE when no point satisfies the bounds and rows, UNBOUNDED
// otherwise.  False, leaving r alone, when no such direction exists.
bool settle_unbounded_qp(const Problem &p, const Options &o, Result &r)
{
    const int n = p.ncols;
    bool open = false;
    for (int j = 0; j < n && !open; ++j)
        open = !(p.col_lo[size_t(j)] > -kInf) || !(p.col_hi[size_t(j)] < kInf);
    if (!open)
        return false;
    Problem d;
    d.ncols = n;
    d.nrows = p.nrows;
    double scale = 1.0;
    for (int j = 0; j < n; ++j) {
        const size_t k = size_t(j);
        d.cost.push_back(p.sense * p.cost[k]);
        d.col_lo.push_back(p.col_lo[k] > -kInf ? 0.0 : -1.0);
        d.col_hi.push_back(p.col_hi[k] < kInf ? 0.0 : 1.0);
        scale = std::max(scale, std::fabs(p.cost[k]));
    }
    for (int i = 0; i < p.nrows; ++i) {
        d.row_lo.push_back(p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf);
        d.row_hi.push_back(p.row_hi[size_t(i)] < kInf ? 0.0 : kInf);
    }
    d.a_start = p.a_start;
    d.a_index = p.a_index;
    d.a_value = p.a_value;
    // Q d = 0: one row per row of the Hessian of the terms q x_i x_j.
    std::vector<std::map<int, double>> hessian(static_cast<size_t>(n));
    for (size_t t = 0; t < p.q_val.size(); ++t) {
        const int i = p.q_row[t], j = p.q_col[t];
        hessian[size_t(i)][j] += p.q_val[t];
        hessian[size_t(j)][i] += p.q_val[t];
    }
    std::vector<RangeRow> flat;
    for (const auto &row : hessian) {
        RangeRow out = sparse_row(row, 0.0, 0.0);
        if (!out.ind.empty())
            flat.push_back(std::move(out));
    }
    append_rows(d, flat);
    Options lo = o;
    lo.cutoff = kInf;
    lo.best_obj_stop = -kInf;
    lo.on_progress = nullptr;
    lo.solver_log = false;
    const Result dr = solve_highs(d, lo);
    if (dr.status != kOptimal || !(dr.objval < -1e-6 * scale))
        return false;
    Problem f = p;   // is there a point at all?
    f.drop_objective();
    const Result fr = solve_highs(f, lo);
    if (fr.status != kOptimal && fr.status != kInfeasible)
        return false;
    // Checked against the model as written: the direction keeps every bound
    // and row and leaves the quadratic part flat, and the point holds.
    auto holds = [](double v, double lo_, double hi_, double tol) {
        return !(lo_ > -kInf && v < lo_ - tol) && !(hi_ < kInf && v > hi_ + tol);
    };
    if (dr.x.size() < size_t(n) || (fr.status == kOptimal && fr.x.size() < size_t(n)))
        return false;
    const size_t m = size_t(p.nrows);
    std::vector<double> ad(m, 0.0), ax(m, 0.0), mag(m, 1.0);   // A d, A x, |A| + 1
    for (int j = 0; j < n; ++j) {
        const size_t k = size_t(j);
        const double dj = dr.x[k], xj = fr.status == kOptimal ? fr.x[k] : 0.0;
        if (!holds(dj, p.col_lo[k] > -kInf ? 0.0 : -kInf, p.col_hi[k] < kInf ? 0.0 : kInf, 1e-9) ||
            (fr.status == kOptimal && !holds(xj, p.col_lo[k], p.col_hi[k], o.feasibility_tol)))
            return false;
        for (int t = p.a_start[k]; t < p.a_start[k + 1]; ++t) {
            const size_t i = size_t(p.a_index[size_t(t)]);
            ad[i] += p.a_value[size_t(t)] * dj;
            ax[i] += p.a_value[size_t(t)] * xj;
            mag[i] += std::fabs(p.a_value[size_t(t)]);
        }
    }
    for (size_t i = 0; i < m; ++i) {
        const double lo_ = p.row_lo[i], hi_ = p.row_hi[i];
        if (!holds(ad[i], lo_ > -kInf ? 0.0 : -kInf, hi_ < kInf ? 0.0 : kInf, 1e-9 * mag[i]) ||
            (fr.status == kOptimal && !holds(ax[i], lo_, hi_, o.feasibility_tol * mag[i])))
            return false;
    }
    for (const auto &row : hessian) {
        double qd = 0.0, qmag = 1.0;
        for (const auto &[j, v] : row) {
            qd += v * dr.x[size_t(j)];
            qmag += std::fabs(v);
        }
        if (std::fabs(qd) > 1e-9 * qmag)
            return false;
    }
    r = Result{};
    r.status = fr.status == kInfeasible ? kInfeasible : kUnbounded;
    r.runtime = dr.runtime + fr.runtime;
    r.itercount = dr.itercount + fr.itercount;
    return true;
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

// The CBC path: every node LP fires MIPNODE, every incumbent candidate
// MIPSOL, and progress events MIP and POLLING.
Result solve_with_cbc(const Problem &p, int model_cols, Options &o, const Listener &listen,
                      const std::function<double()> &elapsed,
                      const std::function<bool()> &stop_asked, size_t &lazy_given)
{
    Injected injected(p, o, model_cols);
    // The search's figures live as long as the search: `state` points at
    // them while it runs, `seen` keeps the last for the closing callback.
    const SearchState *state = nullptr;
    SearchState seen;
    double last_poll = -1.0;
    o.on_progress = [&](const Progress &pr) {
        if (state)
            seen = *state;
        Event ev{kMip, &pr, elapsed(), nullptr, nullptr, 0, state, nullptr, &injected};
        if (pr.kind != Progress::kMip) {
            if (ev.runtime - last_poll < 0.1)
                return stop_asked();
            last_poll = ev.runtime;
            ev.where = kPolling;
            ev.actions = nullptr;
        }
        listen(ev);
        return stop_asked();
    };
    NodeHandler on_node = [&](NodeView &v) {
        state = v.state;
        seen = *state;
        const int where = v.kind == NodeView::kCandidate ? kMipSol : kMipNode;
        listen({where, nullptr, elapsed(), nullptr, nullptr, 0, v.state, &v, &injected});
        lazy_given += v.lazy.size();
        for (auto &pt : injected.queue)
            v.proposals.push_back(std::move(pt));
        injected.queue.clear();
    };
    // A MIP start is completed like an injected point and shown first.
    if (!p.start.empty())
        injected.propose(p.start.data());
    Result r = solve_cbc(p, o, solve_highs, on_node, std::move(injected.queue));
    injected.queue.clear();
    // The search is over: one last MIP callback with the final figures.
    SearchState last = seen;
    last.runtime = r.runtime;
    // The counts of every round, never below those reported during the search.
    last.nodecount = std::max(last.nodecount, r.nodecount);
    last.itercount = std::max(last.itercount, r.itercount);
    last.solcount = r.solcount;
    // A search that ran to its end leaves no open node.
    if (r.status == kOptimal || r.status == kInfeasible || r.status == kInfOrUnbd ||
        r.status == kUnbounded || r.status == kCutoff)
        last.nodes_left = 0;
    if (r.has_solution)
        last.best_obj = r.objval;
    last.best_bound = r.objbound;
    // Points injected here are completed and valued, but the search that
    // could take them is over.
    listen({kMip, nullptr, elapsed(), nullptr, nullptr, 0, &last, nullptr, &injected});
    return r;
}

}   // namespace

namespace {

// Whether the MIP p, which ended INF_OR_UNBD, is unbounded: a direction d
// of its relaxation (A d within the rows' finite sides at 0, each column's
// d in [-1, 1] where its bound allows) that lowers the objective, and a
// point of p with integral integers, both checked against p.  With
// rational data the point moved along a multiple of d keeps its integer
// columns integral.
template <class SolveOnce>
bool unbounded_mip(const Problem &p, const Options &o, const SolveOnce &solve_once)
{
    const int n = p.ncols;
    Problem d = p;
    d.kind.clear();
    d.start.clear();
    for (int j = 0; j < n; ++j) {
        d.col_lo[size_t(j)] = p.col_lo[size_t(j)] > -kInf ? 0.0 : -1.0;
        d.col_hi[size_t(j)] = p.col_hi[size_t(j)] < kInf ? 0.0 : 1.0;
    }
    for (int i = 0; i < p.nrows; ++i) {
        d.row_lo[size_t(i)] = p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf;
        d.row_hi[size_t(i)] = p.row_hi[size_t(i)] < kInf ? 0.0 : kInf;
    }
    const Result ray = solve_highs(d, o.side_solve());
    if (ray.status != kOptimal || ray.x.size() < size_t(n))
        return false;
    double gain = 0.0, scale = 1.0;
    for (int j = 0; j < n; ++j) {
        gain += p.sense * p.cost[size_t(j)] * ray.x[size_t(j)];
        scale = std::max(scale, std::fabs(p.cost[size_t(j)]));
    }
    if (!(gain < -1e-6 * scale))
        return false;
    Problem f = p;
    f.drop_objective();
    f.start.clear();
    Options fo = o;
    fo.solver_log = false;
    fo.cutoff = kInf;
    fo.best_obj_stop = -kInf;
    fo.solution_limit = 1;
    Result fr = solve_once(f, fo);
    if (!fr.has_solution || fr.x.size() < size_t(n))
        return false;
    // The point found holds its integers within the integrality tolerance,
    // which may be all that makes it feasible: they are rounded and fixed,
    // and the other columns solved for again.
    f.kind.clear();
    for (int j = 0; j < n; ++j)
        if (!p.kind.empty() && p.kind[size_t(j)] == 1)
            f.col_lo[size_t(j)] = f.col_hi[size_t(j)] = std::round(fr.x[size_t(j)]);
    fr = solve_highs(f, o.side_solve());
    if (fr.status != kOptimal || fr.x.size() < size_t(n))
        return false;
    const double tol = 2 * std::max(o.feasibility_tol, 1e-6);
    std::vector<double> ax(size_t(p.nrows), 0.0), ad(size_t(p.nrows), 0.0);
    for (int j = 0; j < n; ++j) {
        const double v = fr.x[size_t(j)], w = ray.x[size_t(j)];
        if (v < p.col_lo[size_t(j)] - tol || v > p.col_hi[size_t(j)] + tol ||
            (w > tol && p.col_hi[size_t(j)] < kInf) || (w < -tol && p.col_lo[size_t(j)] > -kInf))
            return false;
        if (!p.kind.empty() && p.kind[size_t(j)] == 1 && std::fabs(v - std::round(v)) > tol)
            return false;
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            ax[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * v;
            ad[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * w;
        }
    }
    for (int i = 0; i < p.nrows; ++i) {
        const double lo = p.row_lo[size_t(i)], hi = p.row_hi[size_t(i)];
        if ((lo > -kInf && (ax[size_t(i)] < lo - tol || ad[size_t(i)] < -tol)) ||
            (hi < kInf && (ax[size_t(i)] > hi + tol || ad[size_t(i)] > tol)))
            return false;
    }
    return true;
}

// r = ||x||_2 is solved as the cone r >= ||x||_2; a solution where r stays
// above the norm did not solve the equality, and says so.
void check_norms(const ModelData &m, const Reformulation &rf, const Result &r, double tol)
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
        return;
    for (const Reformulation::Cone &k : rf.cones) {
        double s = 0;
        for (int j : k.x)
            s += r.x[size_t(j)] * r.x[size_t(j)];
        const double gap = r.x[size_t(k.r)] - std::sqrt(s);
        if (gap > tol * std::max(1.0, std::fabs(r.x[size_t(k.r)])) * 10)
            fail(HVX_ERROR_NOT_SUPPORTED,
                 "general constraint " + std::string(m.gc_name(size_t(k.genconstr), buf)) +
                     " (NORM 2): the best solution lies above the norm; only the cone "
                     "r >= ||x|| can be solved by this solver");
    }
}

// A MIP solved over rows the reformulation built (big-M rows, sets over
// binaries or slacks) or over semi-continuous columns may end with a binary
// inside its integrality tolerance, which a big-M row turns into a result
// off by its M times that much, or at the worse end of an interval the MIP
// gap let pass.  The choices at the found point are fixed (integers at their
// rounded values, semi-continuous columns on or off, set members at zero
// held there) and the LP over the rest is solved; its point replaces the
// found one when it is optimal and within the gap of it.  Breakpoint
// weights of a piecewise-linear objective are held the same way by their bits.
void polish(const Problem &p, const Options &o, Result &r)
{
    if (!r.has_solution || r.status != kOptimal || r.x.size() < size_t(p.ncols))
        return;
    Problem q = p;
    const double tol = std::max(o.feasibility_tol, 1e-6);
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j) {
        const size_t k = size_t(j);
        const double v = r.x[k];
        switch (p.kind[k]) {
        case int(VarKind::kInteger):
        case int(VarKind::kSemiInteger): {
            const double z = std::round(v);
            if (std::fabs(z - v) > 10 * o.int_feas_tol)
                return;
            q.col_lo[k] = q.col_hi[k] = z;
            break;
        }
        case int(VarKind::kSemiContinuous):
            if (std::fabs(v) <= tol)
                q.col_lo[k] = q.col_hi[k] = 0.0;
            break;
        default: break;
        }
    }
    q.kind.clear();
    // Each set keeps the members away from zero at the point (an SOS2 set
    // with one such member also its next one); the others are held at 0.
    for (size_t s = 0; s < p.sos_type.size(); ++s) {
        std::vector<std::pair<double, int>> order;
        for (int t = p.sos_start[s]; t < p.sos_start[s + 1]; ++t)
            order.push_back({p.sos_weight[size_t(t)], p.sos_index[size_t(t)]});
        std::sort(order.begin(), order.end());
        std::vector<char> keep(order.size(), 0);
        int on = 0;
        for (size_t t = 0; t < order.size(); ++t)
            if (std::fabs(r.x[size_t(order[t].second)]) > tol) {
                keep[t] = 1;
                ++on;
            }
        if (p.sos_type[s] == 2 && on == 1 && order.size() > 1) {
            const size_t t = size_t(std::find(keep.begin(), keep.end(), 1) - keep.begin());
            keep[t + 1 < order.size() ? t + 1 : t - 1] = 1;
        }
        for (size_t t = 0; t < order.size(); ++t)
            if (!keep[t]) {
                const size_t j = size_t(order[t].second);
                q.col_lo[j] = std::max(q.col_lo[j], 0.0);
                q.col_hi[j] = std::min(q.col_hi[j], 0.0);
                if (q.col_lo[j] > q.col_hi[j])
                    return;   // a member that may not be 0: leave the point
            }
    }
    q.clear_sos();
    q.start.clear();
    Options lo = o.side_solve();
    Result f = solve_highs(q, lo);
    if (f.status != kOptimal || !f.has_solution || f.x.size() < size_t(p.ncols))
        return;
    const double worse = p.sense * (f.objval - r.objval);
    if (worse > std::max(o.mip_gap * std::fabs(r.objval), o.mip_gap_abs) + 1e-9)
        return;
    r.x = std::move(f.x);
    r.objval = f.objval;
    if (f.row_activity.size() == r.row_activity.size())
        r.row_activity = std::move(f.row_activity);
    // The bound stays on its side of the point.
    if (p.sense * (r.objbound - r.objval) > 0)
        r.objbound = r.objval;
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

}   // namespace

void run_optimize(ModelData &m, const Listener &report)
{
    m.update();
    SolvingScope scope(m);
    SigintScope sigint(m.sigint_armed, m.terminate);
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
            return solve_highs(q, so);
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
    if (r.failure == Failure::kNotConvex)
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

void run_iis(ModelData &m, const Listener &listen)
{
    m.update();
    const Image &g = m.img;
    const bool other_kinds = !g.qconstrs.empty() || !g.gencons.empty() || !g.sos.empty();
    // The linear rows and bounds first: where they conflict on their own,
    // the IIS is found among them with plain solves.
    Problem p = build_problem(m);
    p.sos_type.clear();
    p.sos_start.clear();
    p.sos_index.clear();
    p.sos_weight.clear();
    Options o = build_options(m);
    IisForce force;
    force.row.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i)
        force.row[i] = g.rows.iis_force.get(i);
    force.lb.resize(p.ncols);
    force.ub.resize(p.ncols);
    for (int j = 0; j < p.ncols; ++j) {
        force.lb[j] = g.vars.iis_lb_force.get(j);
        force.ub[j] = g.vars.iis_ub_force.get(j);
    }
    SolvingScope scope(m);
    SigintScope sigint(m.sigint_armed, m.terminate);
    o.interrupt = &m.terminate;
    log_line(*m.env, "Computing Irreducible Inconsistent Subsystem (IIS)...");
    // The library has one way to an IIS: the deletion filter of iis.cpp.
    if (const int method = get_int_param(*m.env, param_id("IISMethod", kIntParam)); method != -1)
        log_line(*m.env, "IISMethod " + std::to_string(method) + " has no effect on this solver");
    if (m.callback)
        listen({kPolling, nullptr, 0.0, nullptr, nullptr});
    auto step = [&](int constrs, int bounds, int left) {
        if (m.callback) {
            int info[6] = {constrs, constrs + left, constrs, bounds, bounds + left, bounds};
            listen({kIis, nullptr, 0.0, nullptr, info});
        }
        return m.terminate.load();
    };
    const auto t0 = std::chrono::steady_clock::now();
    IisResult r = compute_iis(p, force, o, step);
    if (other_kinds && (r.feasible || r.excluded_feasible)) {
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r = compute_model_iis(m, o.time_limit - spent, m.terminate, step);
    }
    if (r.feasible)
        fail(HVX_ERROR_IIS_NOT_INFEASIBLE, "Cannot compute IIS on a feasible model");
    // Members forced in belong to the IIS whichever filter found it.
    auto forced_in = [](auto const &objs, std::vector<char> &flags) {
        flags.resize(objs.size(), 0);
        for (size_t k = 0; k < objs.size(); ++k)
            if (objs[k].iis_force == 1)
                flags[k] = 1;
    };
    forced_in(g.sos, r.sos);
    forced_in(g.qconstrs, r.qconstr);
    forced_in(g.gencons, r.genconstr);
    if (r.excluded_feasible) {
        // Only the members forced in can be reported; without any there is
        // nothing that conflicts.
        bool any = false;
        for (const auto *v : {&r.row, &r.lb, &r.ub, &r.sos, &r.qconstr, &r.genconstr})
            any = any || std::any_of(v->begin(), v->end(), [](char c) { return c != 0; });
        if (!any)
            fail(HVX_ERROR_IIS_NOT_INFEASIBLE,
                 "Cannot compute IIS: the members left after those forced out are feasible");
    }
    Solution &s = m.sol;
    s.has_iis = true;
    s.iis_minimal = r.minimal ? 1 : 0;
    s.iis_constr = r.row;
    s.iis_lb = r.lb;
    s.iis_ub = r.ub;
    s.iis_sos = r.sos;
    s.iis_qconstr = r.qconstr;
    s.iis_genconstr = r.genconstr;
    m.results_changed();
    int constrs = 0, bounds = 0;
    for (const auto *v : {&r.row, &r.sos, &r.qconstr, &r.genconstr})
        for (char c : *v)
            constrs += c;
    for (size_t j = 0; j < r.lb.size(); ++j)
        bounds += r.lb[j] + r.ub[j];
    char buf[120];
    std::snprintf(buf, sizeof buf, "IIS computed: %d constraints and %d bounds%s", constrs, bounds,
                  r.minimal ? "" : " (not minimal)");
    log_line(*m.env, buf);
}

namespace {

// Kind of a model for tuning: models tuned together must share it.
const char *tune_kind(const ModelData &m)
{
    if (!m.img.q.empty())
        return "QP";
    for (size_t j = 0; j < m.img.vars.n; ++j)
        if (m.img.vars.vtype.get(j) != 'C')
            return "MIP";
    return "LP";
}

}   // namespace

// Tunes the committed models together: the baseline, then the parameter sets
// of the env's tuning envs and a few method changes, each over every model
// with the per-trial time limit.  Sets that solve every model at least as
// fast as the baseline are reported in the log, best first.
void tune_models(HVXenv &env, std::span<ModelData *const> models)
{
    if (models.empty())
        return;
    const char *kind = nullptr;
    for (ModelData *mp : models) {
        ModelData &m = *mp;
        const char *k = tune_kind(m);
        if (kind && std::strcmp(kind, k) != 0)
            fail(HVX_ERROR_TUNE_MODEL_TYPES, std::string("models of different types (") + kind +
                                                 " and " + k + ") cannot be tuned together");
        kind = k;
        check_supported(m);
        check_single_scenario(m);
        // The trials solve the plain problem only.
        if (!m.img.pwl.empty() || m.img.num_obj > 1 || !m.img.gencons.empty() ||
            !m.img.qconstrs.empty())
            fail(HVX_ERROR_NOT_SUPPORTED,
                 "models with piecewise-linear or several objectives, general or quadratic "
                 "constraints cannot be tuned by this solver");
    }
    double limit = get_dbl_param(env, "TuneTimeLimit");
    if (limit < 0)
        limit = 10.0;
    int trials = get_int_param(env, "TuneTrials");
    struct Trial {
        std::string label;
        std::function<void(Options &)> apply;
        double time = 0;
        bool solved = true;
    };
    std::vector<Trial> sets;
    sets.push_back({"baseline", [](Options &) {}});
    for (HVXenv *t : tune_envs(env)) {
        HVXenv *src = t;
        sets.push_back({"tuning environment", [src](Options &o) {
                            o.method = get_int_param(*src, "Method");
                            o.presolve = get_int_param(*src, "Presolve");
                            o.threads = get_int_param(*src, "Threads");
                        }});
    }
    sets.push_back({"Method 1", [](Options &o) { o.method = 1; }});
    sets.push_back({"Method 2", [](Options &o) { o.method = 2; }});
    sets.push_back({"Presolve 0", [](Options &o) { o.presolve = 0; }});
    if (static_cast<int>(sets.size()) > trials + 1)
        sets.resize(static_cast<size_t>(trials) + 1);
    for (Trial &t : sets) {
        for (ModelData *m : models) {
            Problem p = build_problem(*m);
            Options o = build_options(*m);
            t.apply(o);
            o.time_limit = std::min(o.time_limit, limit);
            Result r = solve_highs(p, o);
            t.time += r.runtime;
            if (r.status == kTimeLimit || r.status == kNumeric)
                t.solved = false;
        }
        char line[160];
        std::snprintf(line, sizeof line, "Tuning trial %s: %.3f s%s", t.label.c_str(), t.time,
                      t.solved ? "" : " (not solved)");
        log_line(env, line);
    }
    const Trial &base = sets.front();
    const Trial *best = &base;
    for (const Trial &t : sets)
        if (t.solved && t.time < best->time)
            best = &t;
    char line[160];
    std::snprintf(line, sizeof line, "Tuning finished: best setting %s (%.3f s, baseline %.3f s)",
                  best->label.c_str(), best->time, base.time);
    log_line(env, line);
}

Problem committed_problem(const ModelData &m) { return build_problem(m); }

Options model_options(const ModelData &m) { return build_options(m); }

void check_solvable(const ModelData &m)
{
    check_supported(m);
    check_single_scenario(m);
}

}   // namespace hvx::solve
