// binary_products.hpp: quadratic terms with a binary factor put in an exact
// linear or convex form, on the solve's own Problem, before its route is
// chosen; and the cuts of a cone over binaries.
//
// At every binary point x^2 = x; a product of a binary b and an s within
// finite bounds is a column z held to b s by the rows of store/derive.hpp's
// product_rows(); and a quadratic form over binaries, plus t times their
// squares and less t times their sum, is the same function there, convex
// for a t large enough.  So, for the objective and for each quadratic
// constraint:
//  - a form whose quadratic terms are all over binaries becomes linear
//    (PreQLinearize -1, 1 and 2); with PreQLinearize 0 it stays quadratic,
//    shifted to be convex where it is not;
//  - a form that is not convex (nor, for a constraint, a second-order cone)
//    has its products with a binary factor replaced (PreQLinearize 0 first
//    tries the shift over its binaries), then, while it stays non-convex,
//    the products with an integer factor of finite bounds, through the
//    integer's binary expansion; what is left non-convex needs spatial
//    branching and is refused (10020) where the form is taken, the message
//    naming the product (spatial_product());
//  - other convex forms stay as they are; PreQLinearize 1 and 2 replace
//    their products with a binary factor all the same.
// PreQLinearize 1 gives each product a column of its own; 2 gives each
// binary one column per form for all its products there, b times a linear
// expression (two rows where the form pushes it one way, four both ways);
// -1 the first to binaries in fewer than four products of a form and
// the second to the others.  A product that every form pushes one way only
// takes the rows of that side.
//
// New columns and rows come after the Problem's own, so a solution of the
// Problem holds the model's in its leading entries; the rewritten quadratic
// constraints go to rf.qconstrs, which the outer approximation takes in
// place of the model's.
#pragma once

#include <string>
#include <vector>

#include "solve/outer_approx.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// Rewrites the objective of `p` and the committed quadratic constraints of
// `m` as above (nothing for a model without an integer column).
void rewrite_binary_products(const ModelData &m, Problem &p, Reformulation &rf,
                             const RunParams &params);

// For the refusal of a non-convex form `q` over columns of `p` (pushed down
// for sign > 0, up for sign < 0, both ways for 0): the sentence that names
// a product no rewriting makes exact and says what would; "" when none is
// seen.
std::string spatial_product(const ModelData &m, const Problem &p, const std::vector<QTerm> &q,
                            int sign);

// A cone whose terms are each a binary column times a constant, or a
// constant: over binaries its norm is sqrt(c + sum a_j x_j), a submodular
// function of the binaries, whose convex envelope over the unit box is its
// extension through the greedy order (at x, the columns by falling value).
// Marks `row` as such a cone (ConvexRow::over_binaries) when it is one.
void mark_binary_cone(ConvexRow &row, const Problem &p);
// The envelope less the head at x, and the envelope's supporting row there:
// both exact at binary points, and the row is the tightest that holds at
// every binary point.
double binary_cone_value(const ConvexRow &row, const double *x);
Row binary_cone_cut(const ConvexRow &row, const double *x);

}   // namespace hvx::solve
