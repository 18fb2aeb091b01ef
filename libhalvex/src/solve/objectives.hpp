// objectives.hpp: the objectives a plain problem does not carry by itself,
// piecewise-linear objectives and several objectives solved one priority
// after another.
//
// Both work on a Problem built from the committed image and leave the
// model's own data alone: piecewise-linear objectives become extra columns
// and rows appended after the model's own, which the caller strips from the
// result again; the multi-objective passes change the problem's costs and
// append one row per pass.
#pragma once

#include <functional>
#include <vector>

#include "solve/highs_adapter.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Appends to `p` an exact formulation of every piecewise-linear objective of
// `img`: a convex function (for the problem's sense) as a convex combination
// of its breakpoints, any other one with binaries that pick one segment.
// Beyond its breakpoints a function goes on along its first and last
// segment; where that needs a bound of the variable that is infinite, the
// call is refused with 10024.
void add_pwl_objectives(Problem &p, const Image &img);

// Cuts a result back to the first `ncols` columns and `nrows` rows.
void strip_columns_and_rows(Result &r, int ncols, int nrows);

// Solves the objectives of `m` (more than one) by priority, highest first;
// the objectives of one priority are blended by their weights.  After each
// pass the pass's objective may degrade by at most
// max(ObjNAbsTol, ObjNRelTol * |optimum|) in the later passes.
//
//   options_for(pass)  the options of pass `pass` (0, 1, ... by priority)
//   solve_pass         solves one pass, as a single objective is solved
//   after_pass(passes, result)  called after every pass that found a
//                      solution; returns true to stop before the next one
//   objn_values        the value of every objective at the final solution
//
// The result is that of the last pass run, its objective value the value of
// objective 0; a pass without a solution ends the solve (a later pass keeps
// the solution of the one before it).
Result solve_objectives(const ModelData &m, Problem &p,
                        const std::function<Options(int pass)> &options_for,
                        const std::function<Result(const Problem &, const Options &)> &solve_pass,
                        const std::function<bool(int passes, const Result &)> &after_pass,
                        std::vector<double> &objn_values);

}   // namespace hvx::solve
