// route.cpp: which way a model's solve goes.
#include "solve/route.hpp"

#include <algorithm>

#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

namespace {

// A MIP solved with a callback runs on CBC, which sees every node LP and
// every incumbent candidate; without a callback HiGHS solves it.  So does a
// continuous model whose callback gives lazy rows (LazyConstraints 1): its
// LP points are the candidates shown at MIPSOL, and a lazy row they break
// sends the search on (a quadratic objective stays with HiGHS, as CBC
// takes none).
bool runs_on_cbc(const ModelData &m, const RunParams &params)
{
    if (!m.callback)
        return false;
    if (!m.img.sos.empty() ||
        (m.img.q.empty() && params.lazy_constraints != 0))
        return true;
    for (size_t j = 0; j < m.img.vars.n; ++j)
        if (m.img.vars.vtype.get(j) != 'C')
            return true;
    return false;
}

}   // namespace

int RoutePlan::param_path() const
{
    return on_cbc() ? kPathCbc : by_cuts() || own_cuts ? kPathCuts : kPathHighs;
}

RoutePlan choose_route(const ModelData &m, const Problem &p, const Reformulation &rf)
{
    RoutePlan plan;
    // Quadratic rows and cones are cut in as the solve goes; in a MIP the
    // quadratic objective becomes one of them (HiGHS takes a quadratic
    // objective over continuous variables only, CBC none).
    plan.integral =
        rf.native_sos || std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; });
    // A continuous problem with rows and nothing to cut needs none of it
    // (a re-solve loop spares the set-up); the rest goes through it.
    const bool nothing_to_cut =
        m.img.qconstrs.empty() && rf.cones.empty() && !plan.integral && p.nrows > 0;
    // Several objectives over convex rows or a quadratic objective: each
    // pass builds its own approximation (own_cuts.hpp), over p as it is.
    const bool multi = m.img.num_obj > 1;
    plan.own_cuts = multi && (!m.img.qconstrs.empty() || !rf.cones.empty() || !p.q_val.empty());
    plan.approximate = !nothing_to_cut && !plan.own_cuts;
    return plan;
}

void settle_route(RoutePlan &plan, const ModelData &m, const Problem &p, const Reformulation &rf,
                  bool cuts, const RunParams &params)
{
    const bool integral = plan.integral;
    const bool multi = m.img.num_obj > 1;
    // The cut loop serves models with quadratic rows, callback or not (its
    // masters go to CBC where SOS branching is needed); CBC with the
    // callback's node handler only takes models with nothing to cut.
    const bool cbc = !cuts && (rf.native_sos || runs_on_cbc(m, params));
    if (cbc)
        plan.each = Route::kCbc;
    else if (!cuts)
        plan.each = Route::kHighs;
    else if (!integral)
        plan.each = Route::kCutLoop;
    else
        plan.each = rf.native_sos ? Route::kOaCbc : Route::kOaHighs;
    // The problem is the model itself, for HiGHS alone: solved on the
    // instance the model keeps, so a re-solve after small changes starts
    // from the last basis.
    const Route highs = !rf.changed && m.img.pwl.empty() ? Route::kKept : Route::kHighs;
    if (multi)
        plan.route = Route::kPasses;
    else if (plan.each == Route::kHighs && !p.q_val.empty()) {
        plan.route = Route::kSettledQp;
        plan.otherwise = highs;
    } else
        plan.route = plan.each == Route::kHighs ? highs : plan.each;
    // The point of a MIP over reformulated rows or semi-continuous columns
    // is polished.
    const bool semi = std::any_of(p.kind.begin(), p.kind.end(), [](int k) {
        return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger);
    });
    plan.polish = !multi && !cuts && p.q_val.empty() &&
                  (rf.changed || rf.native_sos || semi || !m.img.pwl.empty());
    plan.model_objective = !m.img.pwl.empty() && !multi;
}

}   // namespace hvx::solve
