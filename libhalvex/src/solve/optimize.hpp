// optimize.hpp: solving a model's committed image.
//
// The solve reports the points at which the solver-callback entry is due to
// a Listener, on the solving thread; making callback data out of them is the
// entry points' business.  It reports only while the model has a callback
// installed, but for kIncumbent.
#pragma once

#include "solve/context.hpp"
#include "solve/listener.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Updates the model and solves it (every scenario of a multi-scenario
// model); the outcome goes into `m.sol`.
void run_optimize(ModelData &m, const Listener &listen);

// Solves the committed image as it stands, without an update, into
// `m.sol`, within `ctx` (made for m, or a child made for it: its
// parameters are the ones the solve takes); the caller has marked the
// model as being solved, or solves a copy of its own.
void solve_image(ModelData &m, const Listener &listen, const SolveContext &ctx);

}   // namespace hvx::solve
