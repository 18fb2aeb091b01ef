// node_handler.hpp: what a node handler sees of a MIP search and hands back.
//
// A solver adapter that shows its search to the caller (the CBC adapter)
// shows each node LP and incumbent candidate as a NodeView; the handler
// answers with cuts, lazy rows and proposed points.  Nothing here knows
// about models, handles, attributes or a solver.
#pragma once

#include <functional>
#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// Where the search stands; valid during one handler call.
struct SearchState {
    double runtime = 0;
    double best_obj = 1e100;   // incumbent objective, ±1e100 before one (caller's sense)
    double best_bound = -1e100;   // proven bound (caller's sense)
    double nodecount = 0;   // nodes processed
    double nodes_left = 0;
    double itercount = 0;
    int solcount = 0;   // incumbents accepted so far
    int cutcount = 0;   // user cuts and lazy constraints applied
};

// A node LP or an incumbent candidate, shown to the node handler.
struct NodeView {
    enum Kind { kNode, kCandidate } kind = kNode;
    const double *x = nullptr;   // ncols values: the node LP or the candidate point
    int ncols = 0;
    double objval = 0;   // objective of x (caller's sense, offset included)
    int lp_status = kOptimal;   // node LP status; x is meaningful only when optimal
    int depth = 0;
    // A node: the column whose branch led to it, -1 at the root, where the
    // solver does not tell it, or for a branch on no single column.
    int branch_col = -1;
    const SearchState *state = nullptr;
    // Filled by the handler.  Cuts are valid for the rest of the search as
    // well (they are given as global cuts); lazy rows are binding for the
    // rest of the search and reject a candidate that violates them.
    std::vector<Row> cuts, lazy;
    // Complete points (ncols values) proposed as incumbents: each is shown
    // again as a candidate once this call returns, and is kept if accepted
    // and better than what the search holds.
    std::vector<std::vector<double>> proposals;
};

using NodeHandler = std::function<void(NodeView &)>;

}   // namespace hvx::solve
