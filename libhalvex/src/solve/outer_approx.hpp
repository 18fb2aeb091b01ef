// outer_approx.hpp: convex quadratic constraints, second-order cones and
// (for MIPs) a convex quadratic objective, which neither back end takes
// directly, solved by outer approximation: the solver sees only linear rows,
// and every point it produces that violates a convex row gets a cut that
// separates it (the tangent there, and the supporting hyperplane where the
// segment towards an interior point crosses the boundary).
//
//  - MIPs run as outer approximation over HiGHS MIPs: a master MIP over the
//    linear rows and a pool of tangents; at each integer assignment it
//    proposes, the continuous rest is solved over the model's own rows, and
//    the tangents at that optimum join the pool (CBC, fed the same cuts
//    through its cut callback, was seen to lose them between nodes and
//    circle, dropping the tangents its node LP no longer touched and
//    taking them back at the next pass, for ever).  A MIP with SOS sets
//    that need CBC's branching has its masters solved by CBC, the tangents
//    rows of each master, until a solution is known: then the sets' members
//    are bounded from LPs with the objective held at it, a set of a binary
//    and one member becomes big-M rows, and HiGHS takes the masters again
//    once no set is left.  A quadratic objective is moved into a constraint
//    on a new column t (t >= x'Qx when minimising) whose cost is 1.
//    Whether such a model is unbounded is told along directions that its
//    SOS sets allow, from a solution whose members follow the direction's.
//  - Continuous models need no branching: the linear (or, with a convex
//    quadratic objective, quadratic) relaxation is solved by HiGHS again and
//    again with the cuts added, until no row is violated by more than the
//    feasibility tolerance.
//
// A quadratic constraint is taken when its Q is positive semi-definite for
// its sense, or when it is a second-order cone after completing squares: a
// sum of squares of shifted variables (plus a non-negative constant) at most
// c^2 (t - p)^2 with t - p kept non-negative by t's bounds (or by the bounds
// that the linear rows imply), or at most b y z with y, z >= 0 (a rotated
// cone).  Anything else is refused with 10020,
// naming the row and why.
#pragma once

#include <string>
#include <vector>

#include "solve/adapters/problem.hpp"
#include "solve/context.hpp"
#include "solve/reformulate.hpp"
#include "store/model.hpp"

namespace hvx::solve {

// An affine function sum lin + c.
struct Affine {
    std::vector<std::pair<int, double>> lin;
    double c = 0;
    double at(const double *x) const;
};

// One convex row g(x) <= 0 over Problem columns.
struct ConvexRow {
    // General form (a convex quadratic): sum lin + sum quad - rhs.
    std::vector<std::pair<int, double>> lin;
    std::vector<QTerm> quad;
    double rhs = 0;
    // Cone form: sqrt(sum_k terms_k(x)^2) - head(x), head(x) >= 0 on the
    // row's side of the bounds.
    bool cone = false;
    std::vector<Affine> terms;
    Affine head;
    // A cone whose terms are each a binary column times a constant: value()
    // and tangent() take the convex envelope of its norm over the binaries
    // (binary_products.hpp), which the cone's own tangents approach only
    // at the binary points themselves.
    bool over_binaries = false;
    // A point where g < 0, when one is known (for supporting hyperplanes).
    std::vector<std::pair<int, double>> interior;
    // A perspective: lin {w, -1}, quad {x, x, c} of a column x that the
    // rows hold at 0 wherever the binary column `on` is 0.  Then g is
    // c x^2 / on - w, whose tangents at a fractional `on` are far tighter
    // than those of c x^2; on ratios x / on within x's own bounds.
    int on = -1;
    double ratio_lo = -1e100, ratio_hi = 1e100;

    // A cone that stands for a quadratic constraint of the model, whose
    // own value is norm^2 - head^2 = value() (norm + head): a point is
    // checked against it in that row's units (excess()) and its cuts are
    // scaled alike, so that the solver's tolerance on a cut is the row's.
    bool quadratic_row = false;
    // A quadratic row of a continuous model in the general form is kept
    // divided by its largest coefficient, `units`: its tangents come out of
    // unit size, which the solver holds to its tolerance as it holds any
    // row (a row of coefficients 1e4 held to 1e-9 was not, and the loop
    // ended NUMERIC).  excess() multiplies it back: the check stays in the
    // row's own units.
    double units = 1.0;

    double value(const double *x) const;
    // value() in the units of the model's row: for a quadratic_row cone, a
    // positive value times max(1, norm + head); for a row divided by its
    // `units`, value() times them; else value() itself.
    double excess(const double *x) const;
    // The factor excess() applies at x (1 where it applies none).
    double row_scale(const double *x) const;
    // The tangent of g at x as a row (<=).
    Row tangent(const double *x) const;
    // A cone's supporting row sum_k u_k terms_k(x) <= head(x) for a unit u.
    Row support(const std::vector<double> &u) const;
    // A perspective's ratio x / on at x (x itself where `on` is 0), within
    // x's bounds, and its tangent at ratio r.
    double ratio(const double *x) const;
    Row perspective_tangent(double r) const;
};

class OuterApprox {
public:
    bool empty() const { return rows_.empty(); }
    size_t size() const { return rows_.size(); }

    // A continuous model: the linear (or quadratic) relaxation solved again
    // and again with the cuts added, until no row is violated by more than
    // the feasibility tolerance.  A relaxation
    // without a bound is settled by settle_unbounded().
    Result solve_by_cuts(Problem p, const Options &o) const;

    // A MIP without a callback, by outer approximation: a master MIP over
    // the linear rows and a pool of tangents gives a bound and an integer
    // assignment; the continuous rest at that assignment, solved over the
    // model's own rows, gives a solution and the tangents at it, which cut
    // the assignment off unless it is optimal.
    Result solve_mip_by_cuts(Problem p, const Options &o) const;

    // A continuous QP that HiGHS's QP solver could not solve (it cycled to
    // its iteration limit, or its point failed the adapter's checks): the
    // objective moves into a convex row over a column of its own, and LPs
    // over its tangents go on until the point keeps it within the
    // feasibility tolerance.
    Result solve_objective_by_cuts(const Problem &p, const Options &o) const;

    // The objective of the model at x (the epigraph column replaced by the
    // quadratic terms it stands for).
    double objective(const Problem &p, const std::vector<double> &x) const;
    bool has_epigraph() const { return !obj_cols_.empty(); }

    // The loops run as children of the solve's context (its deadline, stop
    // and budgets); without one, each loop bounds itself by its options.
    void within(const SolveContext &ctx) { ctx_ = &ctx; }

private:
    const SolveContext *ctx_ = nullptr;
    // The context of one loop given the options `o`.
    SolveContext loop(const Options &o) const
    {
        return ctx_ ? ctx_->child(o.time_limit) : SolveContext(o);
    }
    friend OuterApprox outer_approximation(const ModelData &, Problem &, const Reformulation &,
                                           const RunParams &, bool,
                                           const std::vector<QConstr> &);
    class Builder;   // what outer_approximation() builds it with
    std::vector<ConvexRow> rows_;
    double tol_ = 1e-6;   // feasibility tolerance of the rows
    double loose_ = 1e-4;   // what a MIP search acts on
    // In a MIP, x'Qx (of the objective and of each quadratic row) is split
    // into sum_k lambda_k (v_k'x)^2 with a column y_k = v_k'x and a column
    // w_k >= lambda_k y_k^2 per term, each a convex row of one variable
    // whose tangents are far tighter than those of the whole form.  Columns
    // that a binary holds at 0 first take what they can of Q's diagonal as
    // terms d_j x_j^2 of their own, rows in perspective (ConvexRow::on).
    struct Split {
        int y;   // the column y_k, -1 when v_k is one column of the model
        std::vector<std::pair<int, double>> v;
        int w;
        double lambda;
        int row;   // w_k >= lambda_k y_k^2 in rows_
    };
    std::vector<Split> splits_;
    std::vector<int> obj_cols_;   // the w_k of the objective
    std::vector<char> obj_row_;   // per row of rows_: a term of the objective
    std::vector<char> derived_;   // per column: a y_k or w_k
    std::vector<QTerm> objective_q_;   // the quadratic objective they stand for
    int qrows_ = 0, norms_ = 0;   // the model's quadratic rows and NORM 2 constraints, for the log
    // "a convex quadratic objective, 2 quadratic rows", for the log.
    std::string described() const;
    // Fills the y_k and w_k columns of x from the model's columns.
    void complete(std::vector<double> &x) const;
    // The cuts at x; with `from`, the row of rows_ each cut comes from.
    std::vector<Row> cuts_at(const double *x, double threshold, bool skip_objective = false,
                             std::vector<int> *from = nullptr) const;
    // The loops themselves; an unbounded relaxation ends them with its status.
    // `tol`, where given, replaces the rows' tolerance as the loop's goal.
    // With `src` (per row of `p`, as row_src_), the cuts the loop adds are
    // followed, and a converged loop gives the quadratic constraints' duals.
    Result cut_loop(Problem p, const Options &o, bool skip_objective, double tol = 0,
                    std::vector<int> *src = nullptr) const;
    // A relaxation whose bound has stopped moving while its point `r` still
    // breaks a row rests on a face of its tangents along which the objective
    // is flat, and its solver returns a vertex of that face anywhere on it:
    // the cuts shave the face a vertex at a time, too slowly to close (the
    // more so the more columns the face spans).  The point is looked for on
    // the face itself: over the first `own_rows` rows of `p` (those the loop
    // began with: its hundreds of tangents since only burden a QP), with the
    // objective held at the bound, QPs minimise the rows the points break
    // (each weighted by its gradient, the weight doubled while it stays
    // broken), with the tangents at each point joining them.  True with `y`
    // when a point keeps every row within `tol` and the objective within
    // kFaceGap of the bound (of such points the one nearest the bound).
    // Only quadratic rows in the general form take part (a cone or a
    // perspective is no QP objective).
    bool onto_face(const Problem &p, int own_rows, const Result &r, double tol, bool skip_objective,
                   const Options &o, const SolveContext &run, std::vector<double> &y) const;
    Result mip_loop(Problem p, const Options &o) const;
    class MipLoop;   // one run of mip_loop()
    // solve_mip_by_cuts() once the columns free to meet their rows are out.
    Result mip_by_cuts(Problem p, const Options &o) const;
    // cut_loop() for `p` with its quadratic objective moved into a convex
    // row over a column of its own (LPs only), started from tangents at
    // `near` (a point of an earlier round, or none), within `run`.
    Result by_epigraph(const Problem &p, const Options &o, const SolveContext &run,
                       bool skip_objective,
                       const std::vector<double> &near, std::vector<int> *src = nullptr) const;
    Result fixed_step(const Options &o, const std::vector<double> &x) const;
    // The point `at` of a master (integers rounded, the split columns
    // recomputed) as a solution where it keeps every row of the model within
    // the tolerance; else a result without one.
    Result solution_at(const std::vector<double> &at) const;
    Problem original_;   // the model's rows, before any tangent
    // Whether `p` lacks the objective's epigraph columns, as the continuous
    // rest at an assignment (built from original_) does: it keeps its
    // quadratic objective, and the epigraph rows are not its own.
    bool without_epigraph(const Problem &p) const { return p.ncols < int(derived_.size()); }
    // Settles a model whose relaxation has no bound: unbounded when a
    // direction of recession improves the objective and the model is
    // feasible, else solved within a box that grows until it no longer binds.
    Result settle_unbounded(const Problem &p, const Options &o, bool integral) const;
    class Settler;   // one run of settle_unbounded()
    // Whether the objective improves without end along a curve
    // at + t d + t^2 e (t >= 0) that keeps every row: with Q_i e = 0 for
    // every quadratic row, the terms in t^2 (d'Q_i d + l_i'e) hold them as
    // t grows, while c'd improves the objective; no ray of the rows does.
    // The curve is found by a small convex problem over (d, e) and checked
    // against `p` term by term (integer columns stay where they are, or move
    // with it by whole steps).
    bool along_curve(const Problem &p, const Options &o, const std::vector<double> &at) const;
    // along_curve() with the integer columns held where they are, or moving
    // with the curve (then by whole steps at whole t: whole_steps()).
    bool curve_from(const Problem &p, const Options &o, const std::vector<double> &at,
                    bool integers_move) const;
    // Rescales the curve's t so that the integer columns move by whole
    // steps, and rounds them there; false where they cannot.
    static bool whole_steps(const Problem &p, std::vector<double> &d, std::vector<double> &e);
    // The best value of the objective along a direction of recession (< 0:
    // it improves), the direction itself in `dir`; with SOS sets, among the
    // directions those sets allow, and with the columns `still` marks not
    // moved.
    double recession(const Problem &p, const Options &o, std::vector<double> *dir = nullptr,
                     const std::vector<char> *still = nullptr) const;
    // Holds at 0 the members of each SOS set of `f` that a solution followed
    // by `dir` must leave at 0; the first set it narrows, named, or "".
    // `member` is the one member the direction moves when it moves one set
    // along one member (then no solution without that set's other members
    // means no direction moves it), else -1.
    std::string follow(Problem &f, const std::vector<double> &dir, int &member) const;
    std::vector<std::string> sos_what_;   // per SOS set, the constraint it stands for
    // Where the duals of the model's quadratic constraints come from.  Per
    // row of rows_, the constraint it is (-1: none); per row of the problem
    // as built, k >= 0 for a tangent of rows_[k], -1 for none and -2 - i
    // for quadratic constraint i without quadratic terms (its row's dual is
    // its own); per constraint, its function (linear and quadratic terms).
    std::vector<int> row_qc_, row_src_;
    // The columns' bounds before the rows tightened them: where a converged
    // loop rests on a tightened bound, the loop goes on without it, so that
    // the multiplier lands on the row that implied it.
    std::vector<double> own_lo_, own_hi_;
    std::vector<std::vector<std::pair<int, double>>> qc_lin_;
    std::vector<std::vector<QTerm>> qc_quad_;
    // The duals of the quadratic constraints at the optimum `r` of `p`
    // (rows followed by `src`), into r.qcpi: per constraint, the dual-
    // weighted sum of its tangents projected on its gradient at r.x (at
    // the optimum the tangents there carry the KKT multiplier, whatever
    // scale or form the rows were given).  Left empty where one cannot be
    // told (a gradient of 0 at a constraint that binds).
    void quadratic_duals(const Problem &p, const std::vector<int> &src, Result &r) const;
    // Gives back to `p` the bounds the rows tightened, where the optimum `r`
    // rests on one of them with a reduced cost; whether it did.
    bool release_implied(Problem &p, const Result &r) const;
};

// Collects the committed quadratic constraints and the cones of `rf` (and,
// with `epigraph`, the quadratic objective) of `p`; tightens bounds that the
// rows imply, adds tangent rows at a starting point, and refuses non-convex
// rows (10020).  `extra` are quadratic rows over p's columns taken beside
// the model's (the objectives that earlier passes of a multi-objective
// solve hold), named in a refusal by their `name`; they have no duals.
OuterApprox outer_approximation(const ModelData &m, Problem &p, const Reformulation &rf,
                                const RunParams &params, bool epigraph,
                                const std::vector<QConstr> &extra = {});

}   // namespace hvx::solve
