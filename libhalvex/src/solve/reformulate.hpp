// reformulate.hpp: turns what the back ends cannot take directly into what
// they can, on the solve's own copy of the model (the Problem); the model
// itself is never touched.
//
// General constraints become linear rows over new binary and continuous
// columns: MAX, MIN, ABS, AND, OR, INDICATOR, PWL and NORM 1 / infinity
// exactly, with big-M values from bounds tightened by propagation first;
// MAX, ABS and NORM 1 / infinity whose result is only pushed down (MIN: up)
// by the objective and the rows need no binary, no big-M and no bounds;
// the function kinds through a piecewise-linear approximation governed by
// their FuncPiece* attributes.  SOS sets whose members all have finite
// bounds become binaries too; the others stay in the Problem for CBC to
// branch on.  An indicator whose big-M rows would need an infinite bound
// becomes a row with a slack that an SOS1 set ties to the indicator, for
// CBC too (not in reformulate_gencons(), whose caller wants rows only).
// A PWL constraint whose x and y are continuous and used only linearly
// elsewhere has them put in terms of its weights (see
// Reformulation::Substituted), and so has a column that a row of the model
// links to the weights of an SOS2 set (Reformulation::Dropped).
// What cannot be reformulated (a needed bound is infinite, a kind with no
// linear form) is refused with 10024 naming the constraint.
//
// The new columns and rows come after the model's own, so a solution of the
// Problem holds the model's solution in its leading entries.
#pragma once

#include <atomic>
#include <chrono>

#include "solve/adapters/problem.hpp"
#include "solve/context.hpp"
#include "store/model.hpp"

namespace hvx::solve {

struct Reformulation {
    int ncols = 0;   // the model's own columns and rows in the Problem
    int nrows = 0;
    bool changed = false;   // columns or rows were added
    bool native_sos = false;   // SOS sets left in the Problem for CBC
    // Per SOS set left in the Problem, the constraint it stands for
    // ("SOS constraint 2", "general constraint ind"), for messages.
    std::vector<std::string> sos_what;
    // Second-order cones left for outer approximation: r >= ||x||_2 with r
    // and x Problem columns, from the NORM 2 constraint `genconstr`.
    struct Cone {
        int r;
        std::vector<int> x;
        int genconstr;
        // Nothing pushes r up: the cone's optimum (or ray) is the norm's.
        bool pushed_down = false;
    };
    std::vector<Cone> cones;
    // MAX, MIN, ABS and NORM 1 / infinity whose result the objective and the
    // rows push only towards the convex side were solved as one-sided linear
    // rows (r >= each operand, ...), which leave r free to sit above the
    // value; restore() sets r to the value itself, which keeps every row.
    struct Exact {
        int type;   // the general constraint's kind
        int r;
        std::vector<int> x;
        double constant;   // MAX / MIN: the constant operand (+-1e100 for none)
        double which;   // NORM: 1 or infinity
    };
    std::vector<Exact> exact;
    // PWL constraints y = f(x) whose x and y the breakpoint weights stand in
    // for: x = sum xs[k] w[k] and y = sum ys[k] w[k] were put into the
    // objective and the rows, so the solved problem has no linking rows and
    // x and y are empty columns there; restore() gives them their values
    // back from the weights.
    struct Substituted {
        int x, y;
        std::vector<int> w;
        std::vector<double> xs, ys;
    };
    std::vector<Substituted> substituted;
    // Model rows a v + sum c_k w_k = rhs that linked a column v (substituted,
    // y = -1) to an SOS2 set's weights summing to 1: left empty and free in
    // the solved problem; restore() gives them their activity rhs * sum w_k.
    struct Dropped {
        int row;
        double rhs;
        int sub;   // index into `substituted`
    };
    std::vector<Dropped> dropped;

    // The quadratic constraints as solved, one per constraint of the model
    // in its order, where products with a binary factor were rewritten
    // (binary_products.hpp); empty where the model's own are solved.
    std::vector<QConstr> qconstrs;

    // Drops what the reformulation added from a result (and settles the
    // results of `exact`).
    void restore(Result &r) const;
    // restore() sets model columns to values of its own (`exact`,
    // `substituted`): the solver's objective is then not quite that of the
    // point returned, and is taken again from the point.
    bool moves_point() const { return !exact.empty() || !substituted.empty(); }
};

// The status the solve ends with (TIME_LIMIT or INTERRUPTED).
struct BuildStopped {
    int status;
};

// Reformulates the committed general constraints and SOS sets of `m` into
// `p` (built from the same committed image), polling the solve's stop and
// deadline (`ctx`) where the build may take long: BuildStopped ends it.
// may take long.
Reformulation reformulate(const ModelData &m, Problem &p, const SolveContext &ctx);

// The column bounds of `p` tightened by propagation over its linear rows and
// the committed general constraints of `m`: those every point that satisfies
// them keeps, as the big-M values above take them.
void propagated_bounds(const ModelData &m, const Problem &p, std::vector<double> &lo,
                       std::vector<double> &hi);

// True when column r stands in no general constraint of `img` but as the
// result (first structural variable) of constraint `g`, and in no quadratic
// constraint or SOS set.
bool only_result_of(const Image &img, size_t g, int r);

// Reformulates only the committed general constraints that `which` marks
// (one entry per constraint), with the same propagated bounds; SOS sets and
// the other constraints are left to the caller.  For models that keep the
// reformulation as rows of their own.
Reformulation reformulate_gencons(const ModelData &m, Problem &p, const std::vector<char> &which);

}   // namespace hvx::solve
