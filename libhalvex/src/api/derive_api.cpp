// Derived models, conversion to fixed, feasibility relaxation, singular
// vectors, tuning of one model and the per-model solve environments.
//
// A derived model is independent of its source: its own env (a copy of the
// source's), no solution, no callback, nothing pending.  Failures of the
// derived-model calls and of the conversion to fixed are also reported on
// the env the source was made on, while that env lives: the caller reads
// them there.
#include "api/entry.hpp"
#include "halvex.h"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/transform.hpp"
#include "store/derive.hpp"
#include "store/env.hpp"

namespace {

// Runs after enter_model has returned, when the model's last_error already holds the text to copy.
// A model that is not live, or has no data, offers neither a text nor a creator to follow.
void mirror_to_creator(HVXmodel *model, int rc)
{
    if (rc == 0 || !hvx::live(model) || !model->data)
        return;
    HVXenv *creator = model->data->creator;
    // The creator can be freed before the model, so the stored pointer is checked with the
    // registry before it is written through.
    if (hvx::live(creator))
        creator->last_error = model->last_error;
}

// Shared frame of the derived-model entries: `make` builds the data from the source, and this
// function gives it an env and a handle. Read access lets a callback on the solving thread derive
// a model too.
template <class Make> int derive(HVXmodel *model, HVXmodel **newP, const char *fn, Make &&make)
{
    // Cleared before any check, so the caller finds nullptr after a failure instead of a stale
    // handle.
    if (newP)
        *newP = nullptr;
    int rc = hvx::enter_model(model, fn, hvx::Access::kRead, [&](hvx::ModelData &m) {
        // Tested inside the guarded body so that the refusal gets a text on the model.
        if (!newP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL result pointer");
        // The handle is created last, after the copy, the env and the update have succeeded. If
        // one of them throws, the shared_ptr releases the unfinished data and *newP stays null.
        std::shared_ptr<hvx::ModelData> d = make(m);
        d->env = hvx::clone_env(*m.env);
        // Passing the creator on lets a later failure on the derived model, or on a model derived
        // from it, reach the same env.
        d->creator = m.creator;
        d->update();
        auto *h = hvx::registry::make<HVXmodel>();
        h->data = std::move(d);
        *newP = h;
    });
    mirror_to_creator(model, rc);
    return rc;
}

HVXenv *solve_env(HVXmodel *model, bool multiobj, int num, const char *fn)
{
    if (!hvx::live(model) || !model->data)
        return nullptr;
    HVXenv *env = nullptr;
    // The code from run_guarded is dropped: if the call throws, env stays nullptr and the reason
    // is in the model's last_error.
    hvx::run_guarded(*model, fn, [&] { env = hvx::solve_env(*model->data, multiobj, num); });
    return env;
}

void discard_solve_envs(HVXmodel *model, bool multiobj, const char *fn)
{
    // Does nothing while a solve is running, since that solve may be using these envs. The entries
    // return void, so the caller gets no sign of it.
    if (!hvx::live(model) || !model->data || model->data->solving.load())
        return;
    hvx::run_guarded(*model, fn, [&] { hvx::discard_solve_envs(*model->data, multiobj); });
}

}   // namespace

extern "C" {

int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP)
{
    return derive(model, relaxedP, "HVXrelaxmodel",
                  [](const hvx::ModelData &m) { return hvx::relaxed_copy(m); });
}

int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP)
{
    return derive(model, fixedP, "HVXfixmodel",
                  [](const hvx::ModelData &m) { return hvx::fixed_copy(m); });
}

int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP)
{
    return derive(model, presolvedP, "HVXpresolvemodel",
                  [](const hvx::ModelData &m) { return hvx::solve::presolved_copy(m); });
}

int HVXdualmodel(HVXmodel *model, HVXmodel **dualP)
{
    return derive(model, dualP, "HVXdualmodel", [](const hvx::ModelData &m) {
        // The Wolfe dual of a QP has the primal's optimum only when the
        // objective is convex for its sense; of another QP it says nothing.
        if (!m.img.q.empty()) {
            // Only the sense and the quadratic terms are filled in, as the convexity test concerns
            // the curvature of the objective.
            hvx::solve::Problem p;
            // Reduces the sense to -1 or 1; a stored 0 counts as 1.
            p.sense = m.img.sense < 0 ? -1 : 1;
            for (const hvx::QTerm &t : m.img.q) {
                p.q_row.push_back(t.i);
                p.q_col.push_back(t.j);
                p.q_val.push_back(t.v);
            }
            // The tolerance comes from the source model's env, so changing PSDTol there can change
            // whether a dual is given. The failure is thrown before any copy is made.
            if (!hvx::solve::objective_is_convex(p, hvx::get_dbl_param(*m.env, "PSDTol")))
                hvx::fail(HVX_ERROR_Q_NOT_PSD, "the dual of a quadratic objective needs it "
                                               "convex (Q is not positive semi-definite)");
        }
        return hvx::dual_copy(m);
    });
}

int HVXfeasibility(HVXmodel *model, HVXmodel **feasP)
{
    return derive(model, feasP, "HVXfeasibility",
                  [](const hvx::ModelData &m) { return hvx::feasibility_copy(m); });
}

int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP)
{
    return derive(model, linearizedP, "HVXlinearizemodel",
                  [](const hvx::ModelData &m) { return hvx::solve::linearized_copy(m); });
}

int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP)
{
    // The scenario is not an argument: it is read from ScenarioNumber in the model's env, so the
    // caller sets that parameter before the call.
    return derive(model, singleP, "HVXsinglescenariomodel", [](const hvx::ModelData &m) {
        return hvx::scenario_copy(m, hvx::get_int_param(*m.env, "ScenarioNumber"));
    });
}

int HVXconverttofixed(HVXmodel *model)
{
    // Changes the model in place instead of making a new one, hence write access, which is refused
    // during a solve.
    int rc = hvx::enter_model(model, "HVXconverttofixed", hvx::Access::kWrite,
                              [](hvx::ModelData &m) { hvx::convert_to_fixed(m); });
    mirror_to_creator(model, rc);
    return rc;
}

int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax, double *lbpen, double *ubpen,
                 double *rhspen, double *feasobjP)
{
    return hvx::enter_model(model, "HVXfeasrelax", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        // Checked before feas_relax runs, so a null pointer leaves the model untouched.
        if (!feasobjP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL objective pointer");
        *feasobjP = hvx::solve::feas_relax(m, relaxobjtype, minrelax != 0, lbpen, ubpen, rhspen);
    });
}

int HVXsingularvectors(HVXmodel *model, double *first, double *second)
{
    return hvx::enter_model(
        model, "HVXsingularvectors", hvx::Access::kRead,
        [&](hvx::ModelData &m) { hvx::solve::singular_vectors(m, first, second); });
}

int HVXtunemodel(HVXmodel *model)
{
    return hvx::enter_model(model, "HVXtunemodel", hvx::Access::kWrite,
                            [](hvx::ModelData &m) { hvx::solve::tune_model(m); });
}

int HVXgettuneresult(HVXmodel *model, int i)
{
    // Takes write access although it is named as a getter, because it loads result i into the
    // model.
    return hvx::enter_model(model, "HVXgettuneresult", hvx::Access::kWrite,
                            [&](hvx::ModelData &m) { hvx::solve::load_tune_result(m, i); });
}

HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num)
{
    // The flag picks the set of envs: true for multi-objective, false for concurrent. The discard
    // entries below use the same flag.
    return solve_env(model, true, num, "HVXgetmultiobjenv");
}

HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num)
{
    return solve_env(model, false, num, "HVXgetconcurrentenv");
}

void HVXdiscardmultiobjenvs(HVXmodel *model)
{
    discard_solve_envs(model, true, "HVXdiscardmultiobjenvs");
}

void HVXdiscardconcurrentenvs(HVXmodel *model)
{
    discard_solve_envs(model, false, "HVXdiscardconcurrentenvs");
}

}   // extern "C"
