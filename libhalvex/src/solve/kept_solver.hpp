// kept_solver.hpp: the HiGHS instance a model keeps between its solves.
#pragma once

#include <memory>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// The HiGHS adapter's solve_kept on the instance the model keeps in
// `m.kept_solver` (made on first use), the model's columns and rows standing
// where `m.solved_cols` and `m.solved_rows` say; its sensitivity ranges reach
// the model's solution through SolverState::fill_ranging.  p is taken, as
// there.
Result solve_on_kept_instance(ModelData &m, Problem &&p, const Options &o);

}   // namespace hvx::solve
