// set_order.hpp: rows that order interchangeable SOS sets.
//
// Two sets are interchangeable when swapping their members, position by
// position in weight order, maps the problem onto itself: the same costs,
// bounds and kinds, and every row touched becomes a row of the problem
// (identical units of a dispatch model: the same curve, the same share of
// the demand row).  Any point then has a twin with the two sets' values
// swapped, of the same objective, and a class of m such sets can be sorted:
// the rows f(S_1) <= f(S_2) <= ... <= f(S_m), for one linear f of a set's
// members, keep an optimum and cut off the m! - 1 copies of each point that
// the search would otherwise have to prove no better one by one.
#pragma once

#include "solve/adapters/problem.hpp"

namespace hvx::solve {

// Appends the ordering rows of p's interchangeable SOS sets to p; the
// number of rows appended.  f takes the members' coefficients in a row that
// holds both sets alike and rises or falls strictly along the set (a
// unit's output in the demand row), else the members' positions.  Only for
// solves whose answer is one optimum: the rows cut off optimal points that
// a solution pool, a callback or a start may ask for.
int order_interchangeable_sets(Problem &p);

}   // namespace hvx::solve
