// tune.cpp: tuning a set of models.
#include "solve/tune.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "registry/error.hpp"
#include "solve/adapters/interrupts.hpp"
#include "solve/context.hpp"
#include "solve/model_problem.hpp"
#include "solve/transform.hpp"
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
// of the env's tuning envs and a few method changes, each over every model,
// the whole run within TuneTimeLimit (each solve also within its model's
// TimeLimit).  The trials solve copies of the models on the normal solve
// path.  Sets that solve every model at least as fast as the baseline are
// reported in the log, best first.  Ctrl-C ends the run with the trials
// done, and reaches the caller's own handler too.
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
    }
    std::atomic<bool> stop{false};
    SigintScope sigint(stop);
    const SolveContext base(*models.front(), stop, &env);
    double limit = base.params().tune_time_limit;
    if (limit < 0)
        limit = 10.0;
    const SolveContext run(*models.front(), stop, limit, &env);
    const int trials = base.params().tune_trials;
    struct Trial {
        std::string label;
        TunedSet set;
        double time = 0;
        bool solved = true;
    };
    std::vector<Trial> sets;
    sets.push_back({"baseline", {}});
    for (HVXenv *t : tune_envs(env)) {
        const RunParams tp = run_params(*t);
        sets.push_back({"tuning environment",
                        {{"Method", double(tp.method), true},
                         {"Presolve", double(tp.presolve), true},
                         {"Threads", double(tp.threads), true}}});
    }
    sets.push_back({"Method 1", {{"Method", 1.0, true}}});
    sets.push_back({"Method 2", {{"Method", 2.0, true}}});
    sets.push_back({"Presolve 0", {{"Presolve", 0.0, true}}});
    if (static_cast<int>(sets.size()) > trials + 1)
        sets.resize(static_cast<size_t>(std::max(0, trials)) + 1);
    size_t ran = 0;
    for (Trial &t : sets) {
        bool cut = false;
        for (ModelData *m : models) {
            const TrialOutcome r = tuning_trial(*m, t.set, run);
            t.time += r.time;
            t.solved = t.solved && r.solved;
            cut = cut || r.stopped;
            if (cut)
                break;
        }
        // A set the run's end cut short tells nothing, but the baseline.
        if (cut && ran > 0)
            break;
        ++ran;
        char line[160];
        std::snprintf(line, sizeof line, "Tuning trial %s: %.3f s%s", t.label.c_str(), t.time,
                      t.solved ? "" : " (not solved)");
        log_line(env, line);
        if (cut)
            break;
    }
    if (ran < sets.size())
        log_line(env, run.stopped() ? "Tuning interrupted" : "Tuning stopped: time limit reached");
    const Trial &first = sets.front();
    const Trial *best = &first;
    for (size_t k = 0; k < ran; ++k)
        if (sets[k].solved && sets[k].time < best->time)
            best = &sets[k];
    char line[160];
    std::snprintf(line, sizeof line, "Tuning finished: best setting %s (%.3f s, baseline %.3f s)",
                  best->label.c_str(), best->time, first.time);
    log_line(env, line);
}

}   // namespace hvx::solve
