// outcome.hpp: a solve's result on its way into the model: the cutoff and
// the norms checked, the objective recomputed, the solution stored, the
// closing log line, and what the solution computes on request.
#pragma once

#include <string>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// VarPreStat of the committed model's variables: 0 for a variable that
// HiGHS's presolve keeps, -1 for one it removes (none with Presolve 0).
bool presolve_statuses(const ModelData &m, std::vector<int> &stat);

// BarX after a run with crossover: the same problem run by interior point
// without crossover stops at the iterate that crossover started from.
bool barrier_point(const ModelData &m, std::vector<double> &x);

// The solution arrays are moved out of `r`.
void store_result(ModelData &m, Result &&r);

// The closing log line of a status; null for OPTIMAL, whose line gives the
// objective.
const char *status_line(int status);

// With a cutoff, an outcome no better than it is reported as CUTOFF and
// without a solution, whichever solver ran.
void apply_cutoff(int sense, const Options &o, Result &r);

// r = ||x||_2 is solved as the cone r >= ||x||_2.  Where r stays above the
// norm by more than `tol` within the cone solver's slack, r is set to the
// norm if no row, bound or other constraint notices and the objective this
// costs stays within the gap `o` allows (true: a point moved, its objective
// is to be taken again); otherwise the equality was not solved, which is
// refused.
bool check_norms(const ModelData &m, const Reformulation &rf, Result &r, const Options &o,
                 double tol);

// The model's objective at x (its own columns), piecewise-linear parts
// read off their breakpoints: the solver's figure comes from weights on the
// breakpoints, which the tolerances let stray from x by a little.  At a
// jump, x takes the better of the values there.
double model_objective(const Image &img, const std::vector<double> &x);

}   // namespace hvx::solve
