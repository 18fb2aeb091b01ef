// pool.hpp: filling the solution pool of a MIP by re-solves.
//
// The solvers find one optimal solution.  The pool search asks for more by
// solving the problem again with every solution found so far excluded: a
// row over the integer columns that the found assignment violates and every
// other assignment satisfies.  Solutions differ in their integer parts; the
// continuous columns of each are those of the best completion the re-solve
// found for it.
#pragma once

#include <atomic>
#include <functional>

#include "solve/adapters/problem.hpp"
#include "solve/context.hpp"

namespace hvx::solve {

struct PoolSettings {
    int mode = 0;   // 0 one solution, 1 more good ones, 2 the n best
    int solutions = 10;
    double gap = 1e100, gap_abs = 1e100;
};

using PoolSolve = std::function<Result(const Problem &, const Options &)>;

// True when the pool search cannot take `p` (message in `why`): a
// semi-continuous or semi-integer column, whose solutions the exclusions
// over the integer columns cannot tell apart.
bool pool_refuses(const Problem &p, int model_cols, std::string &why);

// Fills r.pool_x/r.pool_obj (best first after r.x) for `set` from re-solves
// of `p` (the problem r solved, whose first `model_cols` columns are the
// model's) through `solve_fn`, with the settings `o`; `ctx` bounds the
// whole search.  A stop or the time limit ends it with that status, the
// solutions found kept.  `pool_bound` receives a bound on the objective of
// the solutions not found.
void search_pool(const Problem &p, int model_cols, const Options &o, const PoolSettings &set,
                 const PoolSolve &solve_fn, const SolveContext &ctx, Result &r,
                 double &pool_bound);

}   // namespace hvx::solve
