// optimize.hpp: solving a model's committed image.
//
// The solve reports the points at which the solver-callback entry is due to
// a Listener, on the solving thread; making callback data out of them is the
// entry points' business.  It reports only while the model has a callback
// installed, but for kIncumbent.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/context.hpp"
#include "solve/objectives.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Where codes of the solver-callback entry.
enum Where {
    kPolling = 0,
    kPresolve = 1,
    kSimplex = 2,
    kMip = 3,
    kMipSol = 4,
    kMipNode = 5,
    kMessage = 6,
    kBarrier = 7,
    kMultiObj = 8,
    kIis = 9,
    // No callback point: a new incumbent of the search in the model's
    // variables (Event::progress: solution, ncols and objval, the model's
    // objective there), reported whenever the SolFiles parameter is set.
    kIncumbent = 100
};

// What a callback of a MIP search may hand back besides cuts and lazy rows.
struct Actions {
    virtual ~Actions() = default;
    // Completes a point (1e101 or NaN: not given), checks it and queues it
    // as an incumbent candidate; returns its objective, or 1e100 (-1e100
    // when maximising) when it has no feasible completion.
    virtual double propose(const double *point) = 0;
};

// One point of a solve at which the callback is due.
struct Event {
    int where = kPolling;
    const Progress *progress = nullptr;   // the solver's progress, when the point has any
    double runtime = 0;
    const std::string *message = nullptr;   // MESSAGE: the log line
    const int *iis = nullptr;   // IIS: the six counts
    int objcnt = 0;   // MULTIOBJ: the passes done
    // A MIP search with a callback: where it stands, and at MIPNODE and
    // MIPSOL the node LP or candidate shown, which collects cuts and lazy
    // rows; `actions` takes injected points.
    const SearchState *search = nullptr;
    NodeView *node = nullptr;
    Actions *actions = nullptr;
    PassControl *passes = nullptr;   // a multi-objective solve: the pass under way
    int open_scenarios = 0;   // a multi-scenario solve: the scenarios not yet solved
};

using Listener = std::function<void(const Event &)>;

// Updates the model and solves it (every scenario of a multi-scenario
// model); the outcome goes into `m.sol`.
void run_optimize(ModelData &m, const Listener &listen);

// Solves the committed image as it stands, without an update, into
// `m.sol`, within `ctx` (made for m, or a child made for it: its
// parameters are the ones the solve takes); the caller has marked the
// model as being solved, or solves a copy of its own.
void solve_image(ModelData &m, const Listener &listen, const SolveContext &ctx);

}   // namespace hvx::solve
