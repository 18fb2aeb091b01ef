// outer_approx.hpp: convex quadratic constraints, second-order cones and
// (for MIPs) a convex quadratic objective, which neither back end takes
// directly, solved by outer approximation: the solver sees only linear rows,
// and every point it produces that violates a convex row gets a cut that
// separates it (the tangent there, and the supporting hyperplane where the
// segment towards an interior point crosses the boundary).
//
//  - MIPs run as a sequence of HiGHS MIPs, each solution that violates a row
//    cut off before the next (CBC, fed the same cuts through its cut
//    callback, was seen to lose them between nodes and circle).  Only a MIP
//    that needs CBC for its SOS sets runs there, with cuts at every node LP
//    and lazy rows at every incumbent candidate.  A quadratic objective is moved into a constraint
//    on a new column t (t >= x'Qx when minimising) whose cost is 1.
//  - Continuous models need no branching: the linear (or, with a convex
//    quadratic objective, quadratic) relaxation is solved by HiGHS again and
//    again with the cuts added, until no row is violated by more than the
//    feasibility tolerance.
//
// A quadratic constraint is taken when its Q is positive semi-definite for
// its sense, or when it is a cone sum a_i x_i^2 <= c t^2 with t >= 0;
// anything else is refused with 10020.
#pragma once

#include <vector>

#include "solve/cbc_adapter.hpp"
#include "solve/highs_adapter.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// One convex row g(x) <= 0 over Problem columns.
struct ConvexRow {
    // General form: sum lin + sum quad - rhs.
    std::vector<std::pair<int, double>> lin;
    std::vector<QTerm> quad;
    double rhs = 0;
    // Cone form: sqrt(sum a_i x_i^2) - c t.
    bool cone = false;
    std::vector<int> xs;
    std::vector<double> a;
    int t = -1;
    double c = 1;
    // A point where g < 0, when one is known (for supporting hyperplanes).
    std::vector<std::pair<int, double>> interior;

    double value(const double *x) const;
    // The tangent of g at x as a row (<=).
    Row tangent(const double *x) const;
};

class OuterApprox {
public:
    bool empty() const { return rows_.empty(); }
    size_t size() const { return rows_.size(); }

    // Adds cuts for every row violated at the view's point: as cuts at a
    // node LP, as lazy rows at a candidate.  True when it added any.
    bool separate(NodeView &v) const;

    // The continuous loop (see above); row `skip` is left out.
    Result solve_by_cuts(Problem p, const Options &o, int skip = -1) const;

    // A MIP without a callback: MIPs over the linear rows solved by HiGHS
    // again and again, each solution that violates a row cut off, after a
    // first round of cuts from the continuous relaxation; the last one
    // finished by polish().
    Result solve_mip_by_cuts(Problem p, const Options &o) const;

    // A MIP search accepts candidates within a looser tolerance (cuts too
    // shallow for the search to act on are not added); this finishes the
    // best one: integers fixed, the continuous rest solved by the loop to the
    // feasibility tolerance, with the quadratic objective itself.  The
    // search's result is kept when that fails.
    // `finished`, when given, tells whether the finishing solve succeeded.
    Result polish(Problem p, const Options &o, const Result &found, bool *finished = nullptr) const;

    // The objective of the model at x (the epigraph column replaced by the
    // quadratic terms it stands for).
    double objective(const Problem &p, const std::vector<double> &x) const;
    bool has_epigraph() const { return epigraph_ >= 0; }

private:
    friend OuterApprox outer_approximation(const ModelData &, Problem &, const Reformulation &,
                                           bool);
    std::vector<ConvexRow> rows_;
    double tol_ = 1e-6;   // feasibility tolerance of the rows
    double loose_ = 1e-4;   // what a MIP search acts on
    int epigraph_ = -1;   // column t of the objective, -1 when none
    int epigraph_row_ = -1;   // its row in rows_
    std::vector<QTerm> objective_q_;   // the quadratic objective it stands for
    double max_violation(const double *x) const;
    std::vector<Row> cuts_at(const double *x, double threshold, int skip = -1) const;
};

// Collects the committed quadratic constraints and the cones of `rf` (and,
// with `epigraph`, the quadratic objective) of `p`; tightens bounds that the
// rows imply, adds tangent rows at a starting point, and refuses non-convex
// rows (10020).
OuterApprox outer_approximation(const ModelData &m, Problem &p, const Reformulation &rf,
                                bool epigraph);

}   // namespace hvx::solve
