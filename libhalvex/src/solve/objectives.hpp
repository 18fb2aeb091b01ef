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

#include "solve/adapters/problem.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Appends to `p` an exact formulation of every piecewise-linear objective of
// `img`: a convex function (for the problem's sense) as a convex combination
// of its breakpoints, any other one with binaries that pick one segment.
// Beyond its breakpoints a function goes on along its first and last
// segment; where that needs a bound of the variable that is infinite, the
// call is refused with 10024.
void add_pwl_objectives(Problem &p, const Image &img);

// The pass of a multi-objective solve under way, as its callbacks see it.
// A callback may ask to stop the current pass: the pass then ends at its
// next check as a limit would end it, and the solve goes on with the next.
// Before the first pass, pass 0 is the current one.
struct PassControl {
    int current = 0;   // the pass running; between passes, the next one
    int count = 0;   // the passes of the solve
    bool stop = false;   // the current pass is to end at its next check
};

// The number of passes the objectives of `img` make: one per priority.
int count_passes(const Image &img);

// Solves the objectives of `m` (more than one) by priority, highest first;
// the objectives of one priority are blended by their weights.  After each
// pass the pass's objective may degrade by at most
// max(ObjNAbsTol, ObjNRelTol * |optimum|) in the later passes.
//
//   options_for(pass)  the options of pass `pass` (0, 1, ... by priority)
//   solve_pass         solves one pass, as a single objective is solved
//   after_pass(passes, result)  called after every pass that leaves a
//                      solution (a stopped pass also when it leaves none);
//                      returns true to stop before the next one
//   control            the pass under way, and a stop asked by a callback
//   objn_values        the value of every objective at the final solution
//
// The result is that of the last pass run, its objective value the value of
// objective 0; a pass without a solution ends the solve (a later pass keeps
// the solution of the one before it), unless it was stopped: then the next
// pass runs without a bound on the stopped pass's objective.
//
// A quadratic objective (objective 0's quadratic terms, in p) is optimised
// in the pass of objective 0, a QP or a MIQP, and held in the later ones by
// a quadratic row.  Such a model, and one with quadratic rows or cones,
// needs `cuts`: every pass is then solved by an outer approximation built
// for it (own_cuts.hpp), over `p` as the model gives it (no approximation
// built in), solve_pass taking the passes with nothing to cut.
struct PassCuts {
    const Reformulation *rf = nullptr;
    const RunParams *params = nullptr;
    bool integral = false;   // integer columns, or SOS sets for CBC's branching
};
Result solve_objectives(const ModelData &m, Problem &p,
                        const std::function<Options(int pass)> &options_for,
                        const std::function<Result(const Problem &, const Options &)> &solve_pass,
                        const std::function<bool(int passes, const Result &)> &after_pass,
                        PassControl &control, std::vector<double> &objn_values,
                        const PassCuts *cuts = nullptr);

}   // namespace hvx::solve
