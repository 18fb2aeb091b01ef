// cbdata.hpp: the callback data handle given to the solver-callback entry.
//
// One is made for every call of the entry and dies (alive == false) when the
// entry returns.  Like every header it is never freed, so a pointer kept
// past its callback is recognised and refused.  It holds a copy of what the
// solve reported at that point, and the callback-time calls answer from it
// alone; `solution` points into the solver's own buffer and is dropped with
// the rest when the callback ends.
#pragma once

#include <string>

#include "halvex.h"
#include "registry/handle.hpp"

namespace hvx {

namespace solve {
struct NodeView;
struct Actions;
struct PassControl;
}   // namespace solve

struct CbData : Handle {
    static constexpr Kind kKind = Kind::kCbData;
    CbData() : Handle(kKind) {}
    HVXmodel *model = nullptr;   // the model being solved; it reports the errors
    int where = 0;
    double runtime = 0;
    std::string message;   // the log line of a MESSAGE callback
    int ncols = 0;   // committed variables of the model
    int solcount = 0;

    // Solver progress at this point; has_progress is false where the solve
    // reported none (the first POLLING call, MESSAGE and IIS callbacks).
    bool has_progress = false;
    double itercount = 0, objval = 0, objbound = 0, nodecount = 0;
    const double *solution = nullptr;   // a new incumbent: solution_len values
    int solution_len = 0;

    int iis[6] = {0, 0, 0, 0, 0, 0};   // IIS callbacks: the six counts
    int objcnt = 0;   // MULTIOBJ callbacks: the passes done
    int open_scenarios = 0;   // a multi-scenario solve: scenarios not yet solved
    // A multi-objective solve: the pass under way, which a callback may
    // stop; dropped when the callback ends.
    solve::PassControl *passes = nullptr;

    // A MIP search with a callback: its figures at this point (objective
    // values in the model's sense, ±1e100 while there is none).  At MIPNODE
    // and MIPSOL `node` is the node LP or candidate shown (`solution` points
    // at its values), and cuts and lazy rows go into it; `actions` takes
    // injected points.  Both are dropped when the callback ends.
    bool in_search = false;
    double best_obj = 0, best_bound = 0, node_obj = 0, nodes_left = 0;
    int cutcount = 0;
    int lp_status = 0;
    int branch_col = -1;   // MIPNODE: the column branched on to reach the node
    solve::NodeView *node = nullptr;
    solve::Actions *actions = nullptr;
};

}   // namespace hvx
