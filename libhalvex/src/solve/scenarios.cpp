// scenarios.cpp: a multi-scenario model solved scenario by scenario.
//
// Each scenario is solved on the model itself: its values are written over
// the base data of the committed image for the time of its solve and the
// base data put back afterwards, so that every path of the solver (general
// constraints, quadratic rows, several objectives) sees the scenario exactly
// as its single-scenario model would show it.  A continuous linear model
// keeps one HiGHS instance over the run, so each scenario starts from the
// basis of the one before; a model with integer variables takes the last
// scenario's solution as its start.
#include "solve/scenarios.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "solve/optimize.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

// The base data that scenarios change, kept while they are solved.
struct BaseData {
    Column<double> lb, ub, obj, rhs, start;
};

bool scenario_changes_something(const Image &g, const Scenario &s)
{
    for (size_t j = 0; j < g.vars.n; ++j)
        if (s.lb.get(j) != kUndef || s.ub.get(j) != kUndef || s.obj.get(j) != kUndef)
            return true;
    for (size_t i = 0; i < g.rows.n; ++i)
        if (s.rhs.get(i) != kUndef && !g.rows.range.get(i))
            return true;
    return false;
}

// A right side given for a two-sided row is not used (the single-scenario
// model does the same).
void apply_scenario(Image &g, const BaseData &base, const Scenario &s)
{
    const size_t nv = g.vars.n, nr = g.rows.n;
    g.vars.lb = base.lb;
    g.vars.ub = base.ub;
    g.vars.obj = base.obj;
    g.rows.rhs = base.rhs;
    for (size_t j = 0; j < nv; ++j) {
        if (double v = s.lb.get(j); v != kUndef)
            g.vars.lb.set(j, v, nv);
        if (double v = s.ub.get(j); v != kUndef)
            g.vars.ub.set(j, v, nv);
        if (double v = s.obj.get(j); v != kUndef)
            g.vars.obj.set(j, v, nv);
    }
    for (size_t i = 0; i < nr; ++i)
        if (double v = s.rhs.get(i); v != kUndef && !g.rows.range.get(i))
            g.rows.rhs.set(i, v, nr);
}

bool is_discrete(const Image &g)
{
    if (!g.sos.empty() || !g.gencons.empty())
        return true;
    for (size_t j = 0; j < g.vars.n; ++j)
        if (g.vars.vtype.get(j) != 'C')
            return true;
    return false;
}

// What one solve left in m.sol, as the result of a scenario.
ScenarioResult scenario_result(const Solution &s, int sense)
{
    ScenarioResult r;
    const double worst = sense < 0 ? -kInf : kInf;
    if (s.sol_count >= 1) {
        r.has_x = true;
        r.x = s.x;
        r.obj_val = s.obj_val;
        r.obj_bound = s.obj_bound;
        return r;
    }
    r.obj_val = worst;
    if (s.status == kInfeasible || s.status == kCutoff)
        r.obj_bound = worst;
    else if (s.status == kUnbounded || s.status == kInfOrUnbd)
        r.obj_bound = -worst;
    else
        r.obj_bound = -worst;   // stopped before anything was proven
    return r;
}

ScenarioResult unsolved(int sense)
{
    ScenarioResult r;
    r.obj_val = sense < 0 ? -kInf : kInf;
    r.obj_bound = -r.obj_val;
    return r;
}

}   // namespace

void solve_scenarios(ModelData &m, const Listener &report, const SolveContext &ctx)
{
    Image &g = m.img;
    const int count = g.num_scen;
    const int sense = g.sense < 0 ? -1 : 1;
    int open = count;
    const Listener listen = [&](const Event &ev) {
        Event e = ev;
        e.open_scenarios = open;
        if (report)
            report(e);
    };

    BaseData base{g.vars.lb, g.vars.ub, g.vars.obj, g.rows.rhs, g.starts.at(0)};
    // The base data is put back whatever happens to the solves.
    struct Restore {
        ModelData &m;
        BaseData &base;
        ~Restore()
        {
            Image &g = m.img;
            g.vars.lb = std::move(base.lb);
            g.vars.ub = std::move(base.ub);
            g.vars.obj = std::move(base.obj);
            g.rows.rhs = std::move(base.rhs);
            g.starts.at(0) = std::move(base.start);
            m.data_restored();
        }
    };

    double runtime_sum = 0, iter_sum = 0, node_sum = 0;
    auto count_run = [&] {
        iter_sum += m.stats.iter_count;
        node_sum += m.stats.node_count;
        runtime_sum += m.stats.runtime;
    };
    auto log = [&](const std::string &line) { log_line(*m.env, line); };

    Solution base_sol;
    std::vector<ScenarioResult> results(size_t(count), unsolved(sense));
    int stopped = 0;   // the status that ended the run early
    try {
        Restore restore{m, base};
        char line[200];
        std::snprintf(line, sizeof line, "Solving a multi-scenario model with %d scenarios",
                      count);
        log(line);
        log("Solving the base scenario");
        solve_image(m, listen, ctx);
        count_run();
        // The kept solver moves on to the scenarios: results it would give
        // on request are taken now.
        if (m.sol.ranging_deferred) {
            m.sol.ranging_deferred = false;
            if (m.kept_solver)
                m.kept_solver->fill_ranging(m.sol);
        }
        m.sol.kappa_basis = false;
        base_sol = m.sol;
        const ScenarioResult base_result = scenario_result(base_sol, sense);
        const bool discrete = is_discrete(g);
        const std::vector<double> *last_x = base_result.has_x ? &base_result.x : nullptr;
        if (base_sol.status == kInterrupted || base_sol.status == kTimeLimit)
            stopped = base_sol.status;
        for (int k = 0; k < count && !stopped; ++k) {
            if (ctx.stopped()) {
                stopped = kInterrupted;
                break;
            }
            const Scenario &sc = g.scen[size_t(k)];
            if (!scenario_changes_something(g, sc)) {
                results[size_t(k)] = base_result;
                open = count - k - 1;
                continue;
            }
            if (ctx.out_of_time()) {
                stopped = kTimeLimit;
                break;
            }
            std::snprintf(line, sizeof line, "Solving scenario %d%s%s", k,
                          sc.name.empty() ? "" : ": ", sc.name.c_str());
            log(line);
            apply_scenario(g, base, sc);
            // A search starts from the solution of the scenario before it.
            Column<double> &start = g.starts.at(0);
            start = base.start;
            if (discrete && last_x)
                for (size_t j = 0; j < g.vars.n && j < last_x->size(); ++j)
                    start.set(j, (*last_x)[j], g.vars.n);
            solve_image(m, listen, ctx);
            count_run();
            results[size_t(k)] = scenario_result(m.sol, sense);
            if (results[size_t(k)].has_x)
                last_x = &results[size_t(k)].x;
            const int st = m.sol.status;
            if (st == kInterrupted || st == kTimeLimit) {
                // Stopped part-way: what it found is kept, the run ends.
                stopped = st;
                break;
            }
            open = count - k - 1;
        }
    } catch (...) {
        m.sol = Solution{};
        m.results_changed();
        throw;
    }
    // The base data is back: the base model's outcome is the model's.
    m.sol = std::move(base_sol);
    m.sol.has_scen = true;
    m.sol.scen = std::move(results);
    if (stopped)
        m.sol.status = stopped;
    m.stats.runtime = std::max(ctx.elapsed(), runtime_sum);
    m.stats.work = m.stats.runtime;
    m.stats.iter_count = iter_sum;
    m.stats.node_count = node_sum;
    m.results_changed();
    if (stopped)
        log(stopped == kTimeLimit ? "Multi-scenario solve stopped: time limit reached"
                                  : "Multi-scenario solve interrupted");
}

}   // namespace hvx::solve
