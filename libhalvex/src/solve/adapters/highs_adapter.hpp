// highs_adapter.hpp: the one place that talks to HiGHS.
//
// The caller fills a Problem (plain arrays, column-wise matrix) and Options,
// calls solve_highs(), and copies the Result back into its model.  Nothing here
// knows about models, handles or attributes.
#pragma once

#include <memory>
#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// Solves; never throws for solver outcomes (they are statuses), only for
// errors of the caller's data.
Result solve_highs(const Problem &p, const Options &o);

// Solves as solve_highs() does, on the HiGHS instance kept in `keep` (made on
// first use; any other KeptSolver the caller holds is replaced).  A continuous
// linear problem that differs from the one the instance last solved by
// changed bounds, costs, right sides, coefficients, sense or offset, or by
// added and removed rows and columns, is handed over as those changes: the
// instance keeps its basis and its threads, and the simplex starts from
// where it ended.  `stood_cols` and `stood_rows` give, for p's columns and
// rows, where each stood in the problem the instance last took (those past
// their ends are new); they may be empty when nothing was removed.  Anything
// else is handed over whole, on the same instance.  The sensitivity ranges
// of an optimal LP are left to keep->fill_ranging (ranging_deferred).  p is
// taken: the instance keeps a continuous linear problem as the reference the
// next one is compared with, without a copy.
Result solve_kept(Problem &&p, const Options &o, std::unique_ptr<KeptSolver> &keep,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows);

// HiGHS presolve of a linear or mixed-integer problem: the reduced problem
// in `out` (same sense, objective offset included).  False when presolve
// does not apply (quadratic or semi-continuous content, or presolve itself
// decided the problem infeasible or unbounded).
bool presolve(const Problem &p, Problem &out);

// Which columns of p HiGHS's presolve keeps in the problem it reduces p to
// (1 kept, 0 removed).  False when presolve does not apply, as above.
bool presolve_kept_columns(const Problem &p, std::vector<char> &kept);

// True when the quadratic objective is convex for the problem's sense.
bool objective_is_convex(const Problem &p, double tol);

}   // namespace hvx::solve
