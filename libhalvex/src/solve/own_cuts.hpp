// own_cuts.hpp: a problem solved by an outer approximation built for it
// alone.
//
// The outer approximation of a solve (route.cpp) is built once, over the
// problem as the model gives it: its masters and the continuous rest at an
// integer assignment are that problem's.  The solves after it that change
// the problem itself (the passes of several objectives, each with its own
// objective and the rows that hold the earlier ones; the solution pool's
// re-solves, with rows that exclude the solutions found) each build their
// own over the problem as changed, so that every step of the loop sees the
// rows and the objective of that solve.
#pragma once

#include <functional>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

using PlainSolve = std::function<Result(const Problem &, const Options &)>;

// Solves `p` (the model's problem as reformulated by `rf`, before any outer
// approximation, with whatever the caller added) with the convex rows of the
// model and `extra` (quadratic rows over p's columns) cut in: the cut loop
// for a continuous problem, outer approximation with `integral`.  A problem
// with nothing to cut goes to `plain`.  The result speaks of p's columns and
// rows only, its objective that of p at the point (quadratic terms
// included).
Result solve_with_own_cuts(const ModelData &m, const Reformulation &rf, const RunParams &params,
                           const Problem &p,
                           const Options &o, bool integral, const std::vector<QConstr> &extra,
                           const PlainSolve &plain);

}   // namespace hvx::solve
