// transform.hpp: the model operations that need the solver: the presolved
// and linearized models, the feasibility relaxation, singular vectors and tuning.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "solve/context.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// The committed model reduced by HiGHS presolve, as a model of its own; a
// plain copy when presolve does not apply.  No env is set.
std::unique_ptr<ModelData> presolved_copy(const ModelData &m);

// The linearized model: products of binaries (and of a binary with a bounded
// variable) and the general constraints MAX, MIN, ABS, AND, OR, INDICATOR,
// PWL and NORM 1 / infinity replaced by linear rows over new binary and
// continuous variables, with big-M values from finite (propagated) bounds;
// 10024 naming the constraint when a needed bound is infinite.  Function
// constraints, NORM 2 and SOS sets stay as they are.  No env is set.
std::unique_ptr<ModelData> linearized_copy(const ModelData &m);

// The feasibility relaxation in place (committed at once).  Returns the
// minimal relaxation objective with `minrelax` (1e100 when even the
// relaxation is infeasible), else 0.
double feas_relax(ModelData &m, int type, bool minrelax, const double *lbpen, const double *ubpen,
                  const double *rhspen);

// Left singular vectors of the committed linear matrix for its largest and
// smallest singular values, NumConstrs entries each.
void singular_vectors(const ModelData &m, double *first, double *second);

// One parameter setting of a tuning result.
struct TunedParam {
    std::string name;
    double value;
    bool integer;
};
using TunedSet = std::vector<TunedParam>;

// The tuning results of a model, best first.
struct TuneResults : ModelExtension {
    std::vector<TunedSet> sets;
};

// Tries the model's baseline and up to TuneTrials changed settings, all
// within TuneTimeLimit (each also within TimeLimit), and keeps those at
// least as good as the baseline (solved first, then time, then gap), best
// first.  A stop (terminate(), Ctrl-C when armed) ends the run with the
// trials done.  The trials solve copies of the model on the normal solve
// path (every scenario of a multi-scenario model), so every model that
// optimize solves can be tuned.
void tune_model(ModelData &m);

// One tuning trial: a quiet copy of m with `set` applied, solved as a
// child of `run`.  `stopped` when the run's stop or end cut it short.
struct TrialOutcome {
    bool solved = false, stopped = false;
    double time = 0.0, gap = 0.0;
};
TrialOutcome tuning_trial(const ModelData &m, const TunedSet &set, const SolveContext &run);

// Loads result i's settings into the model env (10006 out of range).
void load_tune_result(ModelData &m, int i);

}   // namespace hvx::solve
