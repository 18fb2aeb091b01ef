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

#include "solve/adapters/node_handler.hpp"
#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// Solves the MIP with CBC.  With a handler, the handler sees every node LP
// (the root included) and every incumbent candidate, on the calling thread.
// Progress events reach Options::on_progress as kPolling and kMip (a true
// result stops the search); Options::interrupt is honoured too.  Never
// throws for solver outcomes; data CBC cannot take is reported in
// Result::error with status kLoaded.  `proposals` (complete points, such as
// a completed MIP start) are shown as candidates before the first node.
// `lp` solves the continuous problems of the SOS repairs (a point that
// breaks a set, a relaxation that may answer the problem).
Result solve_cbc(const Problem &p, const Options &o, const LpSolve &lp, const NodeHandler &on_node,
                 std::vector<std::vector<double>> proposals = {});

}   // namespace hvx::solve
