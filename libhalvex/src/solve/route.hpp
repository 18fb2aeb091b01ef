// route.hpp: which way a model's solve goes, decided once from the model
// and its reformulation.
#pragma once

#include "solve/context.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

enum class Route {
    kKept,   // HiGHS on the instance the model keeps: a re-solve starts from the last basis
    kHighs,   // HiGHS on an instance of its own
    kCbc,   // CBC, the callback seeing every node LP and every incumbent candidate
    kCutLoop,   // a continuous model with convex rows: its relaxation solved again with cuts
    kOaHighs,   // a MIP with convex rows by outer approximation, its masters on HiGHS
    kOaCbc,   // ... its masters on CBC while SOS sets need CBC's branching
    kPasses,   // several objectives: one pass per priority, each solved by RoutePlan::each
    kSettledQp,   // a QP without a finite optimum told by LPs, else RoutePlan::otherwise
};

struct RoutePlan {
    Route route = Route::kHighs;
    // One solve of the problem as it stands: each pass of several
    // objectives, and the solves after the route's (the solution pool, the
    // verdicts of a MIP): kHighs, kCbc, kCutLoop, kOaHighs or kOaCbc.
    Route each = Route::kHighs;
    // kSettledQp: the route when no direction settles the QP (kKept or kHighs).
    Route otherwise = Route::kHighs;
    bool integral = false;   // integer columns, or SOS sets left for CBC's branching
    // Several objectives with convex rows or a quadratic objective: no
    // approximation is built here; every pass builds its own, `each` taking
    // the passes with nothing to cut.
    bool own_cuts = false;
    // An outer approximation is to be built for the route (choose_route()).
    bool approximate = false;
    // The MIP's point is polished (polish()): rows the reformulation built,
    // SOS sets or semi-continuous columns, one objective, no cuts.
    bool polish = false;
    // The objective at the point is recomputed from the model: a
    // piecewise-linear objective, read off its breakpoints.
    bool model_objective = false;

    bool passes() const { return route == Route::kPasses; }
    bool on_cbc() const { return each == Route::kCbc; }
    bool by_cuts() const
    {
        return each == Route::kCutLoop || each == Route::kOaHighs || each == Route::kOaCbc;
    }
    // The solver path whose parameters the solve honours (ParamPath).
    int param_path() const;
};

// The route of the model's solve, decided in two steps around the outer
// approximation, which neither step builds.  choose_route() tells from the
// model and its reformulation (p is the model's problem as reformulated by
// `rf`) whether convex rows, cones or a quadratic objective in a MIP are to
// be cut in (`approximate`); the caller then builds the approximation, and
// settle_route() completes the plan from whether it holds any cuts (a
// model whose quadratic terms all cancel has none).
RoutePlan choose_route(const ModelData &m, const Problem &p, const Reformulation &rf);
void settle_route(RoutePlan &plan, const ModelData &m, const Problem &p, const Reformulation &rf,
                  bool cuts, const RunParams &params);

}   // namespace hvx::solve
