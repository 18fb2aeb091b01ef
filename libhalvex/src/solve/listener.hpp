// listener.hpp: the points of a solve at which the solver-callback entry
// is due, as the solve reports them to a Listener on the solving thread;
// making callback data out of them is the entry points' business.
#pragma once

#include <functional>
#include <string>

#include "solve/adapters/node_handler.hpp"
#include "solve/adapters/problem.hpp"

namespace hvx::solve {

struct PassControl;   // objectives.hpp: the pass of a multi-objective solve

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

}   // namespace hvx::solve
