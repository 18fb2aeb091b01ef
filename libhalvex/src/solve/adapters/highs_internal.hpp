// highs_internal.hpp: what the files of the HiGHS adapter share: passing a
// problem to an instance and reading it back (highs_problem.cpp), the
// options (highs_adapter.cpp), the runs and their checks (highs_run.cpp)
// and the repairs of a QP's outcome (highs_qp.cpp).  Internal to the
// adapter.
#pragma once

#include <cmath>
#include <vector>

#include "interfaces/highs_c_api.h"

#include "solve/adapters/problem.hpp"

namespace hvx::solve::highs {

inline constexpr double kInf = 1e100;

// A bound as HiGHS takes it: the library's +-1e100 as HiGHS's infinity.
inline double to_highs(double v)
{
    if (v >= kInf)
        return INFINITY;
    if (v <= -kInf)
        return -INFINITY;
    return v;
}

// A value read from HiGHS in the library's terms (its infinity as 1e100,
// -0.0 as 0).
inline double from_highs(double v)
{
    if (v >= kInf)
        return kInf;
    if (v <= -kInf)
        return -kInf;
    return v + 0.0;
}

// ---- passing and reading the problem (highs_problem.cpp)

// Hands the linear part of p to h, and for a MIP the integrality of its
// columns; false when HiGHS refused the model.
bool pass_lp(void *h, const Problem &p, bool is_mip);

// Hands the whole problem to h, replacing whatever it held.  False with
// r's status and error set when HiGHS refuses it.
bool pass_whole(void *h, const Problem &p, Result &r);

bool is_mip_problem(const Problem &p);

// True when p's integers without finite bounds meet a row that no integer
// point meets (HiGHS would branch on them for as long as it may run).
bool no_integer_point(const Problem &p, const Options &o);

// Lower-triangular column-wise Hessian with 0.5 x'Hx == sum q x_i x_j.
void build_hessian(const Problem &p, std::vector<HighsInt> &start, std::vector<HighsInt> &index,
                   std::vector<double> &value);

// HiGHS hands out -0.0; users and files see 0.
void drop_negative_zeros(std::vector<double> &v);

// A double info value of h, dflt where HiGHS has none.
double info_double(void *h, const char *name, double dflt = 0);

// The sensitivity ranges of h's optimal LP p into r.
void fill_ranging(void *h, const Problem &p, Result &r);

// The rays h holds for p (dual: Farkas proof; primal: unbounded direction).
void fill_rays(void *h, const Problem &p, Result &r);

// The point of a model HiGHS calls empty.
void empty_model_point(const Problem &p, bool is_mip, double sign, Result &r);

// The basis h holds for p into r.
void read_basis(void *h, const Problem &p, Result &r);

// ---- options (highs_adapter.cpp)

// Sets o on h, for a MIP or a QP as told.
void apply_options(void *h, const Options &o, bool is_mip, bool has_q);

// As solve_highs(p, o), on an instance of its own; `rows_scaled` says p is
// a problem that solve_qp_rows_scaled made.
Result solve_new_instance(const Problem &p, const Options &o, bool rows_scaled);

// ---- the runs (highs_run.cpp)

// Runs h, which holds p with o applied, and reads the outcome (see
// highs_run.cpp).
Result run(void *h, const Problem &p, const Options &o, bool defer_ranging = false,
           bool *options_changed = nullptr, bool rows_scaled = false, int tightened = 0);

// How far x lies outside p as written, beyond tol on bounds and rows and
// int_tol on integrality: 0 when the point holds.
double point_breach(const Problem &p, const std::vector<double> &x, double tol, double int_tol);

// ---- the repairs of a QP's outcome (highs_qp.cpp)
// Each solves what it needs with the solve it is given: `solve_lp` an LP on
// an instance of its own, `solve_scaled` the QP with its rows scaled.

// The status of the continuous relaxation of the mixed-integer problem p.
int relaxation_status(const Problem &p, const Options &o, const LpSolve &solve_lp);

// Whether the continuous relaxation of the mixed-integer problem p is
// unbounded.
bool relaxation_unbounded(const Problem &p, const Options &o, const LpSolve &solve_lp);

// Whether p has two rows of the same coefficients on the same columns.
bool repeated_row(const Problem &p);

// Whether the continuous convex QP p has an improving direction (into dir).
bool qp_improving_direction(const Problem &p, const Options &o, const LpSolve &solve_lp,
                            std::vector<double> *dir = nullptr);

// Whether the point HiGHS called optimal is one, its duals refitted where
// that makes them fit.
bool qp_point_optimal(const Problem &p, Result &r);

// The outcome of a continuous QP whose run went wrong (`why`).
Result retry_qp(const Problem &p, const Options &o, double runtime, const char *why,
                bool rows_scaled, const LpSolve &solve_scaled);

// The outcome of a continuous QP that HiGHS called infeasible (r), checked
// by the LP over its rows and bounds.
Result check_infeasible_qp(const Problem &p, const Options &o, Result r, bool rows_scaled,
                           const LpSolve &solve_lp, const LpSolve &solve_scaled);

}   // namespace hvx::solve::highs
