// warm_solver.hpp: the HiGHS instance a model keeps between its solves.
#pragma once

#include <memory>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// solve_kept of the HiGHS adapter on the instance the model keeps in `keep`
// (made on first use); its sensitivity ranges reach the model's solution
// through SolverState::fill_ranging.  p is taken, as there.
Result solve_kept(Problem &&p, const Options &o, std::unique_ptr<SolverState> &keep,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows);

}   // namespace hvx::solve
