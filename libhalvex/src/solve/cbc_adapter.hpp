// cbc_adapter.hpp: the one place that talks to CBC.
//
// CBC solves the MIPs that need what HiGHS does not offer: a look at every
// node LP and at every incumbent candidate before it is accepted, with cuts
// and lazy constraints handed back, and SOS branching.  The caller fills the
// same Problem and Options as for HiGHS and gets the same Result; the node
// handler sees the search through a NodeView.  Nothing here knows about
// models, handles or attributes.
#pragma once

#include <functional>
#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// One linear row: sum val[k] * x[ind[k]] (sense) rhs, sense one of < > =.
struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense = '<';
    double rhs = 0;

    // Amount by which x violates the row (0 when satisfied).
    double violation(const double *x) const;
};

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

// Solves the MIP with CBC.  With a handler, the handler sees every node LP
// (the root included) and every incumbent candidate, on the calling thread.
// Progress events reach Options::on_progress as kPolling and kMip (a true
// result stops the search); Options::interrupt is honoured too.  Never
// throws for solver outcomes; data CBC cannot take is reported in
// Result::error with status kLoaded.  `proposals` (complete points, such as
// a completed MIP start) are shown as candidates before the first node.
Result solve_cbc(const Problem &p, const Options &o, const NodeHandler &on_node,
                 std::vector<std::vector<double>> proposals = {});

}   // namespace hvx::solve
