// iis.hpp: an irreducible infeasible subsystem by a deletion filter, over
// the linear part of a problem or over every member of a model, and the
// model's IIS computed into its solution.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "solve/context.hpp"
#include "solve/listener.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Per member: 1 keep, 0 exclude, -1 let the filter decide.
struct IisForce {
    std::vector<int> row, lb, ub;
};

struct IisResult {
    bool feasible = false;   // the problem was feasible: no IIS
    bool minimal = false;
    bool interrupted = false;
    // The members forced out leave a feasible problem: what is reported are
    // the members forced in.
    bool excluded_feasible = false;
    std::vector<char> row, lb, ub;   // 1 for members of the IIS
    std::vector<char> sos, qconstr, genconstr;   // (compute_model_iis)
};

// `step` is called after each filter step with (rows kept, bounds kept,
// members still to test); returning true stops the filter (the result is
// then not minimal).
// Every solve runs within `ctx` (its deadline and stop).
IisResult compute_iis(const Problem &p, const IisForce &force, const SolveContext &ctx,
                      const std::function<bool(int, int, int)> &step);

// The same filter over every member of a model: linear rows, bounds, SOS
// sets, quadratic rows and general constraints, each force flag honoured.
// Every step solves the model's remaining members (objective dropped) with
// the solver paths they need, each a child of `ctx` (within its deadline,
// until its stop).  A step that this solver cannot decide (a general
// constraint that needs a bound just relaxed) keeps its member, and the
// result is then not called minimal.
IisResult compute_model_iis(const ModelData &m, const SolveContext &ctx,
                            const std::function<bool(int, int, int)> &step);

// Updates the model and computes an IIS of its linear part into `m.sol`;
// 10015 for a feasible model.
void run_iis(ModelData &m, const Listener &listen);

}   // namespace hvx::solve
