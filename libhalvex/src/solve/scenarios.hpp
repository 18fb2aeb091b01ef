// scenarios.hpp: solving every scenario of a multi-scenario model.
#pragma once

#include "solve/context.hpp"
#include "solve/listener.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Solves the base model, then each scenario (the base data with the
// scenario's bounds, objective coefficients and right sides), one after
// another within the model's time limit; the base model's outcome goes into
// the usual results of `m.sol` and each scenario's into `m.sol.scen`.  The
// caller has updated the model and marked it as being solved.
void solve_scenarios(ModelData &m, const Listener &report, const SolveContext &ctx);

}   // namespace hvx::solve
