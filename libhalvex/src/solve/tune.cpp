// tune.cpp: tuning a set of models.
#include "solve/tune.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "registry/error.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/model_problem.hpp"
#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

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

}   // namespace hvx::solve
