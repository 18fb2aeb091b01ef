// lattice.hpp: a strictly convex quadratic over integer columns alone (no
// rows, no continuous column), minimised by enumerating lattice points.
//
// f(x) = x'Hx + c'x + k with H positive definite is (x - x*)'H(x - x*) +
// f(x*) around its continuous minimiser x*, so its integer minimiser is the
// point of the lattice L'Z^n (H = LL') nearest to L'x*: the integer least
// squares of a fit ||Ax - b||^2 over free integers.  The basis is first
// reduced (LLL, a unimodular change x = Uz, which keeps the lattice and
// makes it nearly orthogonal) where no column has a finite bound; then a
// depth-first search over z (Schnorr-Euchner: each level's values from the
// nearest outwards, pruned by the best value found) visits the points within
// the best distance, and its end proves the optimum.  With bounds, that
// optimum stands where it keeps them; else a search over the model's own
// basis, each level's values clipped to the bounds.
#pragma once

#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// Whether `p` is of that kind: every column integer, no row, no SOS set, a
// quadratic objective that is strictly convex in the problem's sense.
bool lattice_problem(const Problem &p);

// Solves such a problem.  The search stops at the time limit or on an
// interrupt with the best point so far (TIME_LIMIT / INTERRUPTED, the bound
// that of the continuous minimiser) and gives up past `max_nodes` nodes (a
// result without status, kLoaded: the caller solves another way; about a
// second per 2e7 nodes at 40 columns).
Result solve_lattice(const Problem &p, const Options &o, double max_nodes = 5e7);

}   // namespace hvx::solve
