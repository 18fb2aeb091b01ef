// derive.hpp: models made from a model, and the in-place transforms.
//
// Each derived model starts from the committed image of its source (a copy
// without env, solution or pending changes); the caller gives it its env.
// The transforms change a model through the same checked building calls the
// entry points use and commit at once, so every count read afterwards
// includes what they added.  Positions of existing objects never move: new
// variables and rows are appended.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "store/env_data.hpp"
#include "store/model.hpp"

namespace hvx {

// Integrality dropped (B gets [0, 1], S and N keep [min(0, lb), ub]); SOS
// and general constraints removed.
std::unique_ptr<ModelData> relaxed_copy(const ModelData &m);

// Every integer-type variable fixed at its value in the solution (10005
// without one); SOS and general constraints removed.
std::unique_ptr<ModelData> fixed_copy(const ModelData &m);

// The same constraints with a zero objective.
std::unique_ptr<ModelData> feasibility_copy(const ModelData &m);

// The LP dual: one variable per row side and per finite bound, one row per
// column, with the primal's optimal value (10016 for a MIP, 10024 for
// quadratic content).
std::unique_ptr<ModelData> dual_copy(const ModelData &m);

// Products of two binaries and of a binary with a bounded variable, in the
// objective and in quadratic constraints, replaced by a new variable and
// linear rows; other products stay as they are.  The general constraints
// are replaced on top of this by solve::linearized_copy.
std::unique_ptr<ModelData> products_linearized_copy(const ModelData &m);

// One linear row of the product z = b s of a binary b and an s within
// [lo, hi] (a variable, or a linear expression): z_coef z + b_coef b +
// s_coef s (sense) rhs.
struct ProductRow {
    double z_coef, b_coef, s_coef;
    char sense;
    double rhs;
};

// The rows that make z = b s exact at every binary b, where z has the bounds
// [min(0, lo), max(0, hi)]: `lower` gives those that hold z at or above b s
// (lo b <= z, s - hi (1 - b) <= z), `upper` those that hold it at or below
// (z <= hi b, z <= s - lo (1 - b)).  A row the bounds of z already hold (a
// side at 0) is left out, so two binaries take the usual three rows.  A
// product that the objective or a row only ever pushes down needs `lower`
// alone.
std::vector<ProductRow> product_rows(double lo, double hi, bool lower, bool upper);

// The loosest bounds of variable `j` over the base model and its scenarios:
// all that a reformulation kept in a multi-scenario model may rely on.
std::pair<double, double> bound_hull(const Image &g, size_t j);

// The model of scenario `scenario` (10005 without scenarios, 10006 for a
// number out of range).
std::unique_ptr<ModelData> scenario_copy(const ModelData &m, int scenario);

// In place: integer-type variables fixed at their solution values and made
// continuous, SOS and general constraints deleted (10005 without a solution).
void convert_to_fixed(ModelData &m);

// The tightest integrality tolerance the solvers take: a counted relaxation
// is solved at it (feas_relax sets it on the model).
constexpr double kCountIntTol = 1e-9;

// The integrality tolerance the whole units of a counted violation are sized
// for (see add_relaxation), ten times kCountIntTol: a unit within
// kCountIntTol lets a tenth of what it is sized for through.  Units sized
// for kCountIntTol itself (250 times FeasibilityTol over it) left HiGHS's
// search ending above the optimum of relaxed models and proving that bound
// (a second phase of 26.5 where 16.36 is best, a count of 4 where 3 is
// least), with presolve or without.
constexpr double kCountUnitTol = 1e-8;

// Artificial variables of a feasibility relaxation, added in place: one per
// relaxable bound and row side, each >= 0.  `pen` is the penalty of each and
// `item` what it relaxes.  For the cardinality objective `ind` holds the
// binary that switches it on, `sw` the row that holds the violation while
// the switch is off (its rhs a violation small enough to be none: half the
// feasibility tolerance), and `units` the whole columns of the switches
// that need them (see add_relaxation).
struct RelaxItem {
    int index;   // the row or the variable
    char side;   // '>' a row's lower side, '<' its upper side, 'L' / 'U' a bound
};
struct Relaxation {
    std::vector<int> art;
    std::vector<double> pen;
    std::vector<RelaxItem> item;
    std::vector<int> ind;
    std::vector<int> sw;
    std::vector<int> units;
};

// 10003 unless `type` is 0 (linear), 1 (quadratic) or 2 (cardinality).
void check_relaxation_type(int type);

// Adds the artificial variables and rows (committed at once).  `type` 0, 1
// or 2 (checked here); entries >= 1e100 are not relaxable; a null array
// relaxes nothing of its kind.
Relaxation add_relaxation(ModelData &m, int type, const double *lbpen, const double *ubpen,
                          const double *rhspen, double bigm);

// The relaxation objective as linear (types 0, 2) or diagonal quadratic
// (type 1) terms over the model's variables.
struct RelaxObjective {
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<int> qind;
    std::vector<double> qval;
};
RelaxObjective relaxation_objective(const Relaxation &r, int type);

// Multi-objective and concurrent environments of a model: copies of the
// model env made on first request, tombstoned when discarded or when the
// model goes.
struct SolveEnvs : ModelExtension {
    static constexpr int kMax = 64;
    std::array<HVXenv *, kMax> multiobj{};
    std::array<HVXenv *, kMax> concurrent{};
    ~SolveEnvs() override;
};

// The env `num` of one kind, made on first request; NULL outside [0, 64).
HVXenv *solve_env(ModelData &m, bool multiobj, int num);
void discard_solve_envs(ModelData &m, bool multiobj);
// The env `num` of one kind when one was requested (and not discarded),
// else NULL.
HVXenv *existing_solve_env(const ModelData &m, bool multiobj, int num);

}   // namespace hvx
