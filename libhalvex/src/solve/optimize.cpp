// optimize.cpp: HVXoptimize, HVXcomputeIIS and the callback data behind the
// solver-callback entry.
//
// A solve copies the committed image into a solve::Problem, runs HiGHS
// without holding any library lock, and writes the outcome into the model's
// Solution.  The model's `solving` flag refuses other calls meanwhile; the
// callback entry is called only on the solving thread, with a fresh callback
// data handle that dies when the entry returns.
#include <algorithm>
#include <functional>
#include <span>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <unordered_set>
#include <cmath>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "api/model_entry.hpp"
#include "halvex.h"
#include "registry/error.hpp"
#include "solve/highs_adapter.hpp"
#include "solve/iis.hpp"
#include "solve/optimize.hpp"
#include "store/env.hpp"
#include "store/model.hpp"

namespace hvx {

// ---------------------------------------------------------------- callback data

struct CbData : Handle {
    CbData() : Handle(Kind::kCbData) {}
    HVXmodel *model = nullptr;
    int where = 0;
    const solve::Progress *progress = nullptr;
    double runtime = 0;
    std::string message;
    int ncols = 0;
    int solcount = 0;
    int iis[6] = {0, 0, 0, 0, 0, 0};
};

namespace {

// What codes: (code, type 1 int / 2 double / 3 string, array).
struct WhatInfo {
    int code, type, array;
};
const WhatInfo kWhats[] = {
    {1000, 1, 0}, {1001, 1, 0}, {1002, 1, 0}, {1003, 1, 0}, {1004, 1, 0}, {2000, 2, 0},
    {2001, 2, 0}, {2002, 2, 0}, {2003, 2, 0}, {2004, 1, 0}, {3000, 2, 0}, {3001, 2, 0},
    {3002, 2, 0}, {3003, 1, 0}, {3004, 1, 0}, {3005, 2, 0}, {3006, 2, 0}, {3007, 1, 0},
    {3008, 1, 0}, {4001, 2, 1}, {4002, 2, 0}, {4003, 2, 0}, {4004, 2, 0}, {4005, 2, 0},
    {4006, 1, 0}, {4007, 1, 0}, {4008, 1, 0}, {5001, 1, 0}, {5002, 2, 1}, {5003, 2, 0},
    {5004, 2, 0}, {5005, 2, 0}, {5006, 1, 0}, {5007, 1, 0}, {5008, 1, 0}, {5009, 1, 0},
    {6001, 3, 0}, {6002, 2, 0}, {6003, 2, 0}, {7001, 1, 0}, {7002, 2, 0}, {7003, 2, 0},
    {7004, 2, 0}, {7005, 2, 0}, {7006, 2, 0}, {8001, 1, 0}, {8002, 1, 0}, {8003, 2, 1},
    {9001, 1, 0}, {9002, 1, 0}, {9003, 1, 0}, {9004, 1, 0}, {9005, 1, 0}, {9006, 1, 0},
};

const WhatInfo *find_what(int what)
{
    for (const auto &w : kWhats)
        if (w.code == what)
            return &w;
    return nullptr;
}

enum Where {
    kPolling = 0,
    kPresolve = 1,
    kSimplex = 2,
    kMip = 3,
    kMipSol = 4,
    kMipNode = 5,
    kMessage = 6,
    kBarrier = 7,
    kMultiObj = 8,
    kIis = 9
};

struct CallbackRunner {
    HVXmodel *model;
    ModelData &m;
    std::string message_text;   // the text of the current MESSAGE callback

    // Calls the entry once with a fresh callback data handle.
    void fire(int where, const solve::Progress *p, double runtime, const std::string *msg,
              const int *iis = nullptr)
    {
        if (!m.callback)
            return;
        auto *cb = new CbData();   // header never freed: a stale pointer stays recognisable
        registry::add(cb);
        cb->model = model;
        cb->where = where;
        cb->progress = p;
        cb->runtime = runtime;
        cb->ncols = static_cast<int>(m.img.vars.n);
        cb->solcount = m.sol.sol_count;
        if (msg)
            cb->message = *msg;
        if (iis)
            std::memcpy(cb->iis, iis, sizeof cb->iis);
        m.callback(model, cb, where, m.cb_usrdata);
        cb->alive = false;
        cb->progress = nullptr;
        cb->message.clear();
    }
};

solve::Problem build_problem(const ModelData &m)
{
    const Image &img = m.img;
    solve::Problem p;
    p.ncols = static_cast<int>(img.vars.n);
    p.nrows = static_cast<int>(img.rows.n);
    p.sense = img.sense < 0 ? -1 : 1;
    p.offset = img.objcon;
    p.cost.resize(p.ncols);
    p.col_lo.resize(p.ncols);
    p.col_hi.resize(p.ncols);
    p.kind.assign(p.ncols, 0);
    for (int j = 0; j < p.ncols; ++j) {
        p.cost[j] = img.vars.obj.get(j);
        double lo = img.vars.lb.get(j), hi = img.vars.ub.get(j);
        switch (img.vars.vtype.get(j)) {
        case 'B':
            p.kind[j] = 1;
            lo = std::max(lo, 0.0);
            hi = std::min(hi, 1.0);
            break;
        case 'I': p.kind[j] = 1; break;
        case 'S': p.kind[j] = 2; break;
        case 'N': p.kind[j] = 3; break;
        default: break;
        }
        p.col_lo[j] = lo;
        p.col_hi[j] = hi;
    }
    p.row_lo.resize(p.nrows);
    p.row_hi.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i) {
        p.row_lo[i] = img.row_lo(i);
        p.row_hi[i] = img.row_hi(i);
    }
    p.a_start.assign(static_cast<size_t>(p.ncols) + 1, 0);
    p.a_index.reserve(static_cast<size_t>(img.nnz));
    p.a_value.reserve(static_cast<size_t>(img.nnz));
    for (int j = 0; j < p.ncols; ++j) {
        const Nz *b = nullptr, *e = nullptr;
        m.column(j, b, e);
        for (const Nz *z = b; z != e; ++z) {
            p.a_index.push_back(z->j);
            p.a_value.push_back(z->v);
        }
        p.a_start[j + 1] = static_cast<int>(p.a_index.size());
    }
    for (const QTerm &t : img.q) {
        p.q_row.push_back(t.i);
        p.q_col.push_back(t.j);
        p.q_val.push_back(t.v);
    }
    if (!img.starts.empty()) {
        const Column<double> &s = img.starts[0];
        bool any = false;
        for (int j = 0; j < p.ncols && !any; ++j)
            any = s.get(j) != kUndef;
        if (any) {
            p.start.resize(p.ncols);
            for (int j = 0; j < p.ncols; ++j)
                p.start[j] = s.get(j);
        }
    }
    return p;
}

solve::Options build_options(const ModelData &m)
{
    const HVXenv &e = *m.env;
    solve::Options o;
    o.time_limit = get_dbl_param(e, "TimeLimit");
    o.iteration_limit = get_dbl_param(e, "IterationLimit");
    o.bar_iter_limit = get_int_param(e, "BarIterLimit");
    o.node_limit = get_dbl_param(e, "NodeLimit");
    o.solution_limit = get_int_param(e, "SolutionLimit");
    o.mip_gap = get_dbl_param(e, "MIPGap");
    o.mip_gap_abs = get_dbl_param(e, "MIPGapAbs");
    o.feasibility_tol = get_dbl_param(e, "FeasibilityTol");
    o.optimality_tol = get_dbl_param(e, "OptimalityTol");
    o.int_feas_tol = get_dbl_param(e, "IntFeasTol");
    o.bar_conv_tol = get_dbl_param(e, "BarConvTol");
    o.heuristics = get_dbl_param(e, "Heuristics");
    o.threads = get_int_param(e, "Threads");
    o.seed = get_int_param(e, "Seed");
    o.method = get_int_param(e, "Method");
    o.presolve = get_int_param(e, "Presolve");
    o.crossover = get_int_param(e, "Crossover");
    o.dual_reductions = get_int_param(e, "DualReductions");
    o.infunbd_info = get_int_param(e, "InfUnbdInfo");
    const int sense = m.img.sense < 0 ? -1 : 1;
    double cutoff = get_dbl_param(e, "Cutoff");
    if (cutoff < kInf && cutoff > -kInf)
        o.cutoff = sense * cutoff;
    double stop = get_dbl_param(e, "BestObjStop");
    if (stop > -kInf && stop < kInf)
        o.best_obj_stop = sense * stop;
    o.best_bd_stop = get_dbl_param(e, "BestBdStop");
    return o;
}

// Content that HiGHS cannot take: refused with a text saying what.
void check_supported(const ModelData &m)
{
    const Image &img = m.img;
    if (!img.qconstrs.empty())
        fail(HVX_ERROR_NOT_SUPPORTED, "quadratic constraints are not supported by this solver");
    if (!img.sos.empty())
        fail(HVX_ERROR_NOT_SUPPORTED, "SOS constraints are not supported by this solver");
    if (!img.gencons.empty())
        fail(HVX_ERROR_NOT_SUPPORTED, "general constraints are not supported by this solver");
    if (!img.pwl.empty())
        fail(HVX_ERROR_NOT_SUPPORTED,
             "piecewise-linear objectives are not supported by this solver");
    if (img.num_obj > 1)
        fail(HVX_ERROR_NOT_SUPPORTED, "multiple objectives are not supported by this solver");
    if (img.num_scen > 0)
        fail(HVX_ERROR_NOT_SUPPORTED, "multi-scenario models are not supported by this solver");
}

void store_result(ModelData &m, const solve::Problem &p, const solve::Result &r)
{
    Solution &s = m.sol;
    s = Solution{};
    s.status = r.status;
    if (r.has_solution) {
        s.sol_count = std::max(1, r.solcount);
        s.obj_val = r.objval;
        s.obj_bound = r.is_mip ? r.objbound : r.objval;
        s.obj_bound_c = s.obj_bound;
        s.mip_gap = r.is_mip ? r.mipgap : 0.0;
        s.x = r.x;
    } else if (r.is_mip) {
        s.obj_bound = r.objbound;
        s.obj_bound_c = r.objbound;
    }
    if (r.has_duals) {
        s.has_duals = true;
        s.pi = r.pi;
        s.rc = r.rc;
    }
    if (r.has_basis) {
        s.has_basis = true;
        s.vbasis = r.vbasis;
        s.cbasis = r.cbasis;
    }
    m.stats.runtime = r.runtime;
    m.stats.work = r.runtime;
    m.stats.iter_count = r.itercount;
    m.stats.bar_iter_count = static_cast<int>(r.bar_itercount);
    m.stats.node_count = r.nodecount;
    m.results_changed();
    (void)p;
}

const char *status_line(int status)
{
    switch (status) {
    case solve::kOptimal: return nullptr;
    case solve::kInfeasible: return "Infeasible model";
    case solve::kInfOrUnbd: return "Infeasible or unbounded model";
    case solve::kUnbounded: return "Unbounded model";
    case solve::kTimeLimit: return "Time limit reached";
    case solve::kIterationLimit: return "Iteration limit reached";
    case solve::kNodeLimit: return "Node limit reached";
    case solve::kSolutionLimit: return "Solution limit reached";
    case solve::kInterrupted: return "Solve interrupted";
    case solve::kCutoff: return "Model objective exceeds cutoff";
    case solve::kUserObjLimit: return "Optimization achieved user objective limit";
    default: return "Numerical trouble encountered";
    }
}

// Ctrl-C during a solve: HVXsetsignal arms a model; its next solve installs a
// SIGINT handler that only sets the model's terminate flag (async-signal-safe:
// one atomic store), and restores the previous handler when the solve ends.
std::mutex g_armed_mutex;
std::unordered_set<const void *> g_armed;
std::atomic<std::atomic<bool> *> g_sigint_target{nullptr};

extern "C" void on_sigint(int)
{
    if (std::atomic<bool> *t = g_sigint_target.load())
        t->store(true);
}

struct SigintScope {
    bool active = false;
    struct sigaction previous{};
    SigintScope(const void *model, std::atomic<bool> &flag)
    {
        {
            std::lock_guard<std::mutex> lock(g_armed_mutex);
            if (!g_armed.erase(model))
                return;
        }
        std::atomic<bool> *expected = nullptr;
        if (!g_sigint_target.compare_exchange_strong(expected, &flag))
            return;   // another solve of this process owns Ctrl-C
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGINT, &sa, &previous) == 0)
            active = true;
        else
            g_sigint_target.store(nullptr);
    }
    ~SigintScope()
    {
        if (!active)
            return;
        sigaction(SIGINT, &previous, nullptr);
        g_sigint_target.store(nullptr);
    }
};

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

void run_optimize(HVXmodel *model, ModelData &m)
{
    m.update();
    check_supported(m);
    solve::Problem p = build_problem(m);
    solve::Options o = build_options(m);
    if (!p.q_val.empty() && !solve::objective_is_convex(p, get_dbl_param(*m.env, "PSDTol")))
        fail(HVX_ERROR_Q_NOT_PSD,
             "Q matrix is not positive semi-definite (objective is not convex)");

    CallbackRunner cb{model, m, {}};
    SolvingScope scope(m);
    SigintScope sigint(model, m.terminate);
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    o.interrupt = &m.terminate;
    o.log = [&](const std::string &line) {
        log_line(*m.env, line);
        if (m.callback)
            cb.fire(kMessage, nullptr, elapsed(), &line);
    };
    double last_poll = -1.0;
    if (m.callback)
        o.on_progress = [&](const solve::Progress &pr) {
            int where = kPolling;
            switch (pr.kind) {
            case solve::Progress::kSimplex: where = kSimplex; break;
            case solve::Progress::kBarrier: where = kBarrier; break;
            case solve::Progress::kMip: where = kMip; break;
            case solve::Progress::kMipSol: where = kMipSol; break;
            default: break;
            }
            // Progress callbacks are throttled; new incumbents never are.
            if (where != kMipSol) {
                double now = elapsed();
                if (now - last_poll < 0.1)
                    return m.terminate.load();
                last_poll = now;
            }
            cb.fire(where, &pr, elapsed(), nullptr);
            return m.terminate.load();
        };
    char header[160];
    std::snprintf(header, sizeof header,
                  "Optimize a model with %d rows, %d columns and %lld nonzeros", p.nrows, p.ncols,
                  static_cast<long long>(p.a_index.size()));
    log_line(*m.env, header);
    if (m.callback)
        cb.fire(kPolling, nullptr, 0.0, nullptr);
    solve::Result r = solve::solve(p, o);
    if (m.terminate.load() && r.status != solve::kOptimal && r.status != solve::kInfeasible &&
        r.status != solve::kUnbounded)
        r.status = solve::kInterrupted;
    if (!r.error.empty() && r.error.find("semi-definite") != std::string::npos)
        fail(HVX_ERROR_Q_NOT_PSD, r.error);
    store_result(m, p, r);
    if (const char *line = status_line(r.status))
        log_line(*m.env, line);
    else {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Optimal objective %.9e", r.objval);
        log_line(*m.env, buf);
    }
}

void run_iis(HVXmodel *model, ModelData &m)
{
    m.update();
    if (!m.img.qconstrs.empty() || !m.img.gencons.empty() || !m.img.sos.empty())
        fail(HVX_ERROR_NOT_SUPPORTED,
             "IIS computation supports linear constraints and bounds only");
    solve::Problem p = build_problem(m);
    solve::Options o = build_options(m);
    solve::IisForce force;
    force.row.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i)
        force.row[i] = m.img.rows.iis_force.get(i);
    force.lb.resize(p.ncols);
    force.ub.resize(p.ncols);
    for (int j = 0; j < p.ncols; ++j) {
        force.lb[j] = m.img.vars.iis_lb_force.get(j);
        force.ub[j] = m.img.vars.iis_ub_force.get(j);
    }
    CallbackRunner cb{model, m, {}};
    SolvingScope scope(m);
    SigintScope sigint(model, m.terminate);
    o.interrupt = &m.terminate;
    log_line(*m.env, "Computing Irreducible Inconsistent Subsystem (IIS)...");
    if (m.callback)
        cb.fire(kPolling, nullptr, 0.0, nullptr);
    solve::IisResult r = solve::compute_iis(p, force, o, [&](int rows, int bounds, int left) {
        if (m.callback) {
            int info[6] = {rows, rows + left, rows, bounds, bounds + left, bounds};
            cb.fire(kIis, nullptr, 0.0, nullptr, info);
        }
        return m.terminate.load();
    });
    if (r.feasible)
        fail(HVX_ERROR_IIS_NOT_INFEASIBLE, "Cannot compute IIS on a feasible model");
    Solution &s = m.sol;
    s.has_iis = true;
    s.iis_minimal = r.minimal ? 1 : 0;
    s.iis_constr = r.row;
    s.iis_lb = r.lb;
    s.iis_ub = r.ub;
    s.iis_sos.assign(m.img.sos.size(), 0);
    s.iis_qconstr.assign(m.img.qconstrs.size(), 0);
    s.iis_genconstr.assign(m.img.gencons.size(), 0);
    m.results_changed();
    int rows = 0, bounds = 0;
    for (char c : r.row)
        rows += c;
    for (size_t j = 0; j < r.lb.size(); ++j)
        bounds += r.lb[j] + r.ub[j];
    char buf[120];
    std::snprintf(buf, sizeof buf, "IIS computed: %d constraints and %d bounds%s", rows, bounds,
                  r.minimal ? "" : " (not minimal)");
    log_line(*m.env, buf);
}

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
void tune_models(HVXenv &env, std::span<HVXmodel *const> models)
{
    if (models.empty())
        return;
    const char *kind = nullptr;
    std::vector<ModelData *> data;
    for (HVXmodel *h : models) {
        ModelData &m = *h->data;
        const char *k = tune_kind(m);
        if (kind && std::strcmp(kind, k) != 0)
            fail(HVX_ERROR_TUNE_MODEL_TYPES, std::string("models of different types (") + kind +
                                                 " and " + k + ") cannot be tuned together");
        kind = k;
        check_supported(m);
        data.push_back(&m);
    }
    double limit = get_dbl_param(env, "TuneTimeLimit");
    if (limit < 0)
        limit = 10.0;
    int trials = get_int_param(env, "TuneTrials");
    struct Trial {
        std::string label;
        std::function<void(solve::Options &)> apply;
        double time = 0;
        bool solved = true;
    };
    std::vector<Trial> sets;
    sets.push_back({"baseline", [](solve::Options &) {}});
    for (HVXenv *t : tune_envs(env)) {
        HVXenv *src = t;
        sets.push_back({"tuning environment", [src](solve::Options &o) {
                            o.method = get_int_param(*src, "Method");
                            o.presolve = get_int_param(*src, "Presolve");
                            o.threads = get_int_param(*src, "Threads");
                        }});
    }
    sets.push_back({"Method 1", [](solve::Options &o) { o.method = 1; }});
    sets.push_back({"Method 2", [](solve::Options &o) { o.method = 2; }});
    sets.push_back({"Presolve 0", [](solve::Options &o) { o.presolve = 0; }});
    if (static_cast<int>(sets.size()) > trials + 1)
        sets.resize(static_cast<size_t>(trials) + 1);
    for (Trial &t : sets) {
        for (ModelData *m : data) {
            solve::Problem p = build_problem(*m);
            solve::Options o = build_options(*m);
            t.apply(o);
            o.time_limit = std::min(o.time_limit, limit);
            solve::Result r = solve::solve(p, o);
            t.time += r.runtime;
            if (r.status == solve::kTimeLimit || r.status == solve::kNumeric)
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

namespace {

CbData *live_cbdata(void *p)
{
    if (!p || !registry::known(p, Kind::kCbData))
        return nullptr;
    auto *cb = static_cast<CbData *>(static_cast<Handle *>(p));
    return cb;
}

int cb_fail(CbData *cb, int code, const std::string &text)
{
    if (cb && cb->model && registry::known(cb->model, Kind::kModel) && cb->model->alive)
        cb->model->last_error = text;
    return code;
}

}   // namespace

}   // namespace hvx

// What the HVX entry points of this area do (api/solve_api.cpp forwards).
namespace hvx::entry {

int setcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata)
{
    return hvx::enter_model(model, "HVXsetcallbackfunc", hvx::Access::kRead,
                            [&](hvx::ModelData &m) {
                                m.callback = cb;
                                m.cb_usrdata = cb ? usrdata : nullptr;
                            });
}

void setsignal(HVXmodel *model)
{
    if (!model || !hvx::registry::known(model, hvx::Kind::kModel) || !model->alive)
        return;
    std::lock_guard<std::mutex> lock(hvx::g_armed_mutex);
    hvx::g_armed.insert(model);
}

void terminate(HVXmodel *model)
{
    if (!model || !hvx::registry::known(model, hvx::Kind::kModel) || !model->alive || !model->data)
        return;
    model->data->terminate.store(true);
}

int optimize(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXoptimize", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { hvx::run_optimize(model, m); });
}

int computeIIS(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXcomputeIIS", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { hvx::run_iis(model, m); });
}

int getcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP)
{
    hvx::CbData *cb = hvx::live_cbdata(cbdata);
    if (!cb)
        return HVX_ERROR_NULL_ARGUMENT;
    if (!cb->alive)
        return hvx::cb_fail(cb, HVX_ERROR_CALLBACK,
                            "HVXgetcbwhatinfo: callback data no longer valid");
    const hvx::WhatInfo *w = hvx::find_what(what);
    if (!w)
        return hvx::cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT,
                            "HVXgetcbwhatinfo: unknown what code " + std::to_string(what));
    if (typeP)
        *typeP = w->type;
    if (arrayflagP)
        *arrayflagP = w->array;
    return 0;
}

int cbget(void *cbdata, int where, int what, void *resultP)
{
    using namespace hvx;
    CbData *cb = live_cbdata(cbdata);
    if (!cb)
        return HVX_ERROR_NULL_ARGUMENT;
    if (!cb->alive)
        return cb_fail(cb, HVX_ERROR_CALLBACK, "HVXcbget: callback data no longer valid");
    if (where != cb->where)
        return cb_fail(cb, HVX_ERROR_CALLBACK,
                       "HVXcbget: where code " + std::to_string(where) +
                           " is not the current one (" + std::to_string(cb->where) + ")");
    const WhatInfo *w = find_what(what);
    bool anywhere = what == 6002 || what == 6003;
    if (!w || (!anywhere && what / 1000 != where))
        return cb_fail(cb, HVX_ERROR_CALLBACK,
                       "HVXcbget: what code " + std::to_string(what) +
                           " is not available at where code " + std::to_string(where));
    if (!resultP)
        return cb_fail(cb, HVX_ERROR_NULL_ARGUMENT, "HVXcbget: no result pointer");
    const solve::Progress *p = cb->progress;
    auto put_d = [&](double v) { *static_cast<double *>(resultP) = v; };
    auto put_i = [&](int v) { *static_cast<int *>(resultP) = v; };
    switch (what) {
    case 6002: put_d(cb->runtime); return 0;
    case 6003: put_d(cb->runtime); return 0;
    case 6001: *static_cast<const char **>(resultP) = cb->message.c_str(); return 0;
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1004: put_i(0); return 0;
    case 2000: put_d(p ? p->itercount : 0); return 0;
    case 2001: put_d(p ? p->objval : 0); return 0;
    case 2002:
    case 2003: put_d(0); return 0;
    case 2004: put_i(0); return 0;
    case 3000: put_d(p && cb->solcount + 0 >= 0 ? p->objval : kInf); return 0;
    case 3001: put_d(p ? p->objbound : -kInf); return 0;
    case 3002: put_d(p ? p->nodecount : 0); return 0;
    case 3003: put_i(cb->solcount); return 0;
    case 3004: put_i(0); return 0;
    case 3005: put_d(0); return 0;
    case 3006: put_d(p ? p->itercount : 0); return 0;
    case 3007: put_i(0); return 0;
    case 3008: put_i(1); return 0;
    case 4001:
        if (!p || !p->solution || p->ncols < cb->ncols)
            return cb_fail(cb, HVX_ERROR_DATA_NOT_AVAILABLE,
                           "HVXcbget: no solution at this callback");
        std::memcpy(resultP, p->solution, sizeof(double) * static_cast<size_t>(cb->ncols));
        return 0;
    case 4002: put_d(p ? p->objval : 0); return 0;
    case 4003: put_d(p ? p->objval : kInf); return 0;
    case 4004: put_d(p ? p->objbound : -kInf); return 0;
    case 4005: put_d(p ? p->nodecount : 0); return 0;
    case 4006: put_i(cb->solcount); return 0;
    case 4007: put_i(0); return 0;
    case 4008: put_i(1); return 0;
    case 7001: put_i(p ? static_cast<int>(p->itercount) : 0); return 0;
    case 7002:
    case 7003:
    case 7004:
    case 7005:
    case 7006: put_d(0); return 0;
    case 9001:
    case 9002:
    case 9003:
    case 9004:
    case 9005:
    case 9006: put_i(cb->iis[what - 9001]); return 0;
    default:
        return cb_fail(cb, HVX_ERROR_CALLBACK,
                       "HVXcbget: what code " + std::to_string(what) +
                           " is not available at where code " + std::to_string(where));
    }
}

int cbproceed(void *cbdata)
{
    hvx::CbData *cb = hvx::live_cbdata(cbdata);
    if (!cb)
        return HVX_ERROR_NULL_ARGUMENT;
    if (!cb->alive)
        return hvx::cb_fail(cb, HVX_ERROR_CALLBACK, "HVXcbproceed: callback data no longer valid");
    return 0;
}

int refuse_at(void *cbdata, const char *fn, const char *allowed)
{
    hvx::CbData *cb = hvx::live_cbdata(cbdata);
    if (!cb)
        return HVX_ERROR_NULL_ARGUMENT;
    if (!cb->alive)
        return hvx::cb_fail(cb, HVX_ERROR_CALLBACK,
                            std::string(fn) + ": callback data no longer valid");
    return hvx::cb_fail(cb, HVX_ERROR_CALLBACK,
                        std::string(fn) + ": only allowed at " + allowed +
                            " callbacks, which this solve does not produce");
}

int cbcut(void *cbdata, int, const int *, const double *, char, double)
{
    return refuse_at(cbdata, "HVXcbcut", "MIPNODE");
}

int cblazy(void *cbdata, int, const int *, const double *, char, double)
{
    return refuse_at(cbdata, "HVXcblazy", "MIPNODE and MIPSOL");
}

int cbsolution(void *cbdata, const double *, double *)
{
    hvx::CbData *cb = hvx::live_cbdata(cbdata);
    if (!cb)
        return HVX_ERROR_NULL_ARGUMENT;
    if (!cb->alive)
        return hvx::cb_fail(cb, HVX_ERROR_CALLBACK, "HVXcbsolution: callback data no longer valid");
    if (cb->where != 3 && cb->where != 4 && cb->where != 5)
        return hvx::cb_fail(cb, HVX_ERROR_CALLBACK,
                            "HVXcbsolution: only allowed at MIP, MIPSOL and MIPNODE callbacks");
    return hvx::cb_fail(cb, HVX_ERROR_NOT_SUPPORTED,
                        "HVXcbsolution: injecting solutions is not supported by this solver");
}

int cbstoponemultiobj(HVXmodel *model, void *cbdata, int)
{
    return refuse_at(cbdata, "HVXcbstoponemultiobj", "MULTIOBJ");
}

}   // namespace hvx::entry
