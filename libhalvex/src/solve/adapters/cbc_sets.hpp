// cbc_sets.hpp: SOS sets on CBC, where CBC alone would answer wrongly.
// Internal to the CBC adapter.
#pragma once

#include <cstddef>
#include <vector>

#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/node_handler.hpp"
#include "solve/adapters/problem.hpp"

namespace hvx::solve::cbc {

// Set while the bounded problem of settle_rays is solved (solve_cbc).
extern thread_local bool settling_rays;
// Set while the sides of solve_by_branching are solved: their sets' rays
// were settled on the whole problem.
extern thread_local int branching_depth;

// CBC may end with an incumbent that breaks an SOS set, its objective
// right: strong branching finds a child node feasible and CBC keeps the
// parent's LP point with the child's value.  The point is mended: its
// integer columns fixed at their values, each set's members held at 0
// outside the support the point leans on most (an integer member that is
// not 0 above all), the rest solved for as an LP.  False when that fails.
bool mend_sos_point(const Problem &p, const Options &o, const LpSolve &lp, std::vector<double> &x);

// The problem with set k's members outside [first, last) of its weight
// order held at 0, and the set over the others (none once it forbids
// nothing more).
Problem restrict_set(const Problem &p, size_t k, size_t first, size_t last);

// With SOS sets the LP relaxation may be unbounded where the model is not:
// the sets may cut off every ray of the relaxation (x, y free, x + y >= 0,
// x + 2y <= 0, SOS1 {x, y}: only x = y = 0 is left).  CBC stops at an
// unbounded root without branching, so the first set is branched on here
// as CBC would: its members in weight order split in two halves (SOS2: two
// that share the middle member), each side solved with the others at 0;
// a side whose relaxation is unbounded again branches on in turn.  The
// model is unbounded when a side without sets left is, and its optimum is
// the better side's otherwise.
Result solve_by_branching(const Problem &p, const Options &o, const LpSolve &lp,
                          const NodeHandler &on_node, Result unbounded);

// True when a member of one of p's SOS sets lacks a finite bound.
bool free_set_member(const Problem &p);


// True when a column of p lacks a finite bound.
bool unbounded_column(const Problem &p);

// Whether p, with sets over members that lack a finite bound, is unbounded,
// decided on a problem whose relaxation is bounded: a point x of p and a
// direction d in [-1, 1] that keeps every row and bound (A d >= 0 under a
// lower side, <= 0 under an upper one), each set over columns
// w >= |x_j| + |d_j| so that x + t d keeps it for every t >= 0, and the
// objective c d as low as it goes.  p is unbounded when it goes below 0
// (a rational direction keeps the integers integral at multiples of t);
// the point and the direction found are checked against p before that is
// said.  Columns in no row and no set stay at their value nearest 0 and
// are left out (CBC's search trips over such columns beside sets); their
// direction, free where the column's bound allows, enters alone with its
// cost when that cost lowers the objective.
// kUnbounded, 0 when no such ray exists, -1 when undecided.
int settle_rays(const Problem &p, const Options &o, const LpSolve &lp, std::vector<double> &point);

// A verdict of unbounded on p, whose sets stand beside columns without a
// finite bound, stands only with the ray settle_rays found.  Where that
// search was undecided (-1) the verdict stays open; where it found no ray
// (0), or the relaxation was bounded (-2: not looked for), it contradicts
// what is known and proves nothing, unless the relaxation has no point.
void sure_of_rays(const Problem &p, int verdict, int relaxed, Result &r);

// The optimum of p's continuous relaxation (sets dropped, solved by `lp`)
// when it keeps every set and is integral where p asks: then it is p's.
// CBC's search over sets with unbounded members can stall on Clp's LPs
// over huge values long after that point is at hand.
// `relaxed` takes the relaxation's status, `out` its optimum when it has
// one (true: that optimum answers p).
bool relaxation_answers(const Problem &p, const Options &o, const LpSolve &lp, Result &out,
                        int &relaxed);

// The relaxation's optimum (as relaxation_answers() leaves it) did not
// answer p: p with each set held to the members a point leans on (the
// others at 0), integers kept, is solved by `lp` as a MIP of a few nodes.
// When its optimum is within the gap tolerances of a bound on p, it
// answers p and replaces `relaxation`.  With integer columns the MIP
// without the sets comes first: its bound (stronger than the
// relaxation's) is the one taken, its point the one leaned on, and it
// answers p itself where it keeps the sets.
// Over free columns CBC stalled on such a model at its root for as long as
// it was let run (an indicator, ABS and MAX over free variables, optimum 0
// at the relaxation's bound), where this answers it at once.
bool support_answers(const Problem &p, const Options &o, const LpSolve &lp, Result &relaxation);
constexpr double kSupportNodes = 1000;

// p's SOS1 sets (members without finite bounds among them) solved by their
// choices: for each pick of one member per set, the others held at 0, the
// MIP without the sets is solved by `lp` (to the gap asked for, within
// kChoiceNodes nodes).  The best choice's optimum is p's, its bound the
// least over the choices; no choice with a point leaves p infeasible (cut
// off, under a cutoff).  False, CBC to search, where a set is not SOS1, the
// choices are more than kChoices, or a choice ends without a verdict.  CBC
// branched for as long as it was let run on convex MIQPs over free integers
// beside one or two such sets (the masters of their outer approximation),
// each choice of which HiGHS settled in a few nodes; and on models that no
// choice has a point of, which a choice fixing all but one member decides at
// its presolve.
bool choices_answer(const Problem &p, const Options &o, const LpSolve &lp, Result &out);
// Indicators over free variables (a set of two each) measured 0.76 s
// before, 0.91 s by their 32 choices at five, alike at four (16 choices).
constexpr double kChoices = 16;
// A master of such a MIQP took 1,000 to 10,000 nodes in a choice (a second).
constexpr double kChoiceNodes = 10000;

// True when p without its sets and its objective, integers kept, is found
// infeasible by `lp` within a few nodes: then so is p.  Over free integers
// CBC's set branching never ends on such a model (its LPs have points, each
// a little further out): rows whose LP leaves an integer column a range
// without a whole value, beside continuous columns that
// row_without_integer_point() does not look at.
bool integers_infeasible(const Problem &p, const Options &o, const LpSolve &lp);

}   // namespace hvx::solve::cbc
