// transform.cpp: presolved and linearized models, feasibility relaxation, singular vectors
// and tuning of one model.
#include "solve/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "registry/error.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/interrupts.hpp"
#include "solve/context.hpp"
#include "solve/model_problem.hpp"
#include "solve/optimize.hpp"
#include "solve/reformulate.hpp"
#include "solve/scenarios.hpp"
#include "solve/solving_scope.hpp"
#include "store/derive.hpp"
#include "store/attr.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

// Adds lo <= a x <= hi as the row kind it is.
void add_row(ModelData &d, const std::vector<int> &ind, const std::vector<double> &val, double lo,
             double hi)
{
    const int nz = static_cast<int>(ind.size());
    if (lo > -kInf && hi < kInf && lo != hi)
        d.add_range(nz, ind.data(), val.data(), lo, hi, nullptr);
    else if (lo == hi)
        d.add_constr(nz, ind.data(), val.data(), '=', lo, nullptr);
    else if (lo > -kInf)
        d.add_constr(nz, ind.data(), val.data(), '>', lo, nullptr);
    else
        d.add_constr(nz, ind.data(), val.data(), '<', hi, nullptr);
}

}   // namespace

// ---------------------------------------------------------------- presolve

std::unique_ptr<ModelData> presolved_copy(const ModelData &m)
{
    const Image &g = m.img;
    const bool plain = !g.qconstrs.empty() || !g.sos.empty() || !g.gencons.empty() ||
                       !g.pwl.empty() || g.num_obj > 1 || g.num_scen > 0;
    Problem reduced;
    if (plain || !presolve(committed_problem(m), reduced)) {
        auto d = m.copy_committed();
        d->pend.update_mode = 0;
        return d;
    }
    auto d = std::make_unique<ModelData>();
    d->pend.update_mode = 0;   // two-sided rows stay rows
    d->img.name = g.name;
    d->img.sense = reduced.sense;
    d->img.objcon = reduced.offset;
    const int nc = reduced.ncols, nr = reduced.nrows;
    std::vector<char> vtype(nc, 'C');
    for (int j = 0; j < nc; ++j)
        if (j < static_cast<int>(reduced.kind.size()) && reduced.kind[j] != 0)
            vtype[j] = 'I';
    d->add_vars(nc, 0, nullptr, nullptr, nullptr, reduced.cost.data(), reduced.col_lo.data(),
                reduced.col_hi.data(), vtype.data(), nullptr);
    // Rows from the column-wise matrix.
    std::vector<std::vector<int>> ind(nr);
    std::vector<std::vector<double>> val(nr);
    for (int j = 0; j < nc; ++j)
        for (int k = reduced.a_start[j]; k < reduced.a_start[j + 1]; ++k) {
            ind[reduced.a_index[k]].push_back(j);
            val[reduced.a_index[k]].push_back(reduced.a_value[k]);
        }
    for (int i = 0; i < nr; ++i)
        add_row(*d, ind[i], val[i], reduced.row_lo[i], reduced.row_hi[i]);
    return d;
}

// ---------------------------------------------------------------- linearize

namespace {

// The kinds the linearized model replaces: those with an exact linear form.
bool has_linear_form(const GenConstr &c)
{
    switch (c.type) {
    case kGenMax:
    case kGenMin:
    case kGenAbs:
    case kGenAnd:
    case kGenOr:
    case kGenIndicator:
    case kGenPwl: return true;
    case kGenNorm: return c.data[0] != 0.0 && c.data[0] != 2.0;
    default: return false;
    }
}

// Widens the Problem to every scenario of the model, so that bounds derived
// from it (and the big-M values over them) hold in each scenario.
void widen_to_scenarios(const Image &g, Problem &p)
{
    if (g.scen.empty())
        return;
    for (size_t j = 0; j < g.vars.n; ++j) {
        const auto [lo, hi] = bound_hull(g, j);
        p.col_lo[j] = std::min(p.col_lo[j], lo);
        p.col_hi[j] = std::max(p.col_hi[j], hi);
    }
    for (const Scenario &s : g.scen)
        for (size_t i = 0; i < g.rows.n; ++i) {
            const double v = s.rhs.get(i);
            if (v == kUndef || g.rows.range.get(i))
                continue;
            const char sense = g.rows.sense.get(i);
            if (sense != '<')
                p.row_lo[i] = std::min(p.row_lo[i], v);
            if (sense != '>')
                p.row_hi[i] = std::max(p.row_hi[i], v);
        }
}

}   // namespace

std::unique_ptr<ModelData> linearized_copy(const ModelData &m)
{
    std::unique_ptr<ModelData> d = products_linearized_copy(m);
    d->update();
    d->pend.update_mode = 0;   // two-sided rows stay rows
    const Image &g = d->img;
    std::vector<char> which(g.gencons.size(), 0);
    std::vector<int> replaced;
    for (size_t i = 0; i < g.gencons.size(); ++i)
        if (has_linear_form(g.gencons[i])) {
            which[i] = 1;
            replaced.push_back(static_cast<int>(i));
        }
    if (replaced.empty())
        return d;

    Problem p = committed_problem(*d);
    widen_to_scenarios(g, p);
    const std::vector<int> kind0 = p.kind;
    const std::vector<double> lo0 = p.col_lo, hi0 = p.col_hi;
    const Reformulation rf = reformulate_gencons(*d, p, which);

    // Model variables the reformulation uses as binaries (AND and OR
    // operands and results, indicator variables) become binaries.
    for (int j = 0; j < rf.ncols; ++j) {
        const size_t k = size_t(j);
        if (p.kind[k] == kind0[k] && p.col_lo[k] == lo0[k] && p.col_hi[k] == hi0[k])
            continue;
        attr_set_element(*d, "VType", j, 'B');
        attr_set_element(*d, "LB", j, std::max(g.vars.lb.get(k), 0.0));
        attr_set_element(*d, "UB", j, std::min(g.vars.ub.get(k), 1.0));
    }
    for (int j = rf.ncols; j < p.ncols; ++j) {
        const size_t k = size_t(j);
        const bool binary = p.col_lo[k] >= 0.0 && p.col_hi[k] <= 1.0;
        const char vtype = p.kind[k] == 0 ? 'C' : (binary ? 'B' : 'I');
        d->add_var(0, nullptr, nullptr, 0.0, p.col_lo[k], p.col_hi[k], vtype, nullptr);
    }
    // The new rows, out of the Problem's column-wise matrix.
    const int added = p.nrows - rf.nrows;
    std::vector<std::vector<int>> ind(size_t(std::max(added, 0)));
    std::vector<std::vector<double>> val(ind.size());
    for (int j = 0; j < p.ncols; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k)
            if (const int i = p.a_index[size_t(k)]; i >= rf.nrows) {
                ind[size_t(i - rf.nrows)].push_back(j);
                val[size_t(i - rf.nrows)].push_back(p.a_value[size_t(k)]);
            }
    for (int i = 0; i < added; ++i)
        add_row(*d, ind[size_t(i)], val[size_t(i)], p.row_lo[size_t(rf.nrows + i)],
                p.row_hi[size_t(rf.nrows + i)]);
    d->mark_deleted(kObjGenConstr, static_cast<int>(replaced.size()), replaced.data());
    return d;
}

// ---------------------------------------------------------------- feasibility relaxation

namespace {

// The relative gap the search for the least violation closes.
constexpr double kLeastGap = 1e-9;

// The solves of a feasibility relaxation are one run: once its time limit
// has passed or a stop was asked for, the relaxation is not found (the
// model stays as it was).
void end_if_stopped(const SolveContext &ctx)
{
    if (ctx.stopped())
        fail(HVX_ERROR_NUMERIC, "the feasibility relaxation was interrupted");
    if (ctx.out_of_time())
        fail(HVX_ERROR_NUMERIC, "the feasibility relaxation reached its time limit");
}

// Solves the copy `d` as a side solve of the relaxation, and ends the
// relaxation where a stop or the time limit ended that solve.
void solve_side(ModelData &d, const SolveContext &ctx)
{
    solve_image(d, [](const Event &) {}, ctx.child(d));
    end_if_stopped(ctx);
}

// A copy of m as committed, with an environment of its own that logs
// nothing, for a solve that only tells the caller something.
std::unique_ptr<ModelData> quiet_copy(const ModelData &m)
{
    std::unique_ptr<ModelData> d = m.copy_committed();
    d->pend.update_mode = 0;
    d->env = clone_env(*m.env);
    set_log_callback(*d->env, nullptr, nullptr);
    set_int_param(*d->env, "OutputFlag", 0);
    return d;
}

// The limit of a least sum of violations (over a model with integer
// columns) under which the relaxed model, as feas_relax leaves it, solves:
// `limit` itself, or the least `held` with twice the feasibility tolerance,
// relative to it, where HiGHS calls the model at `limit` infeasible.
double solvable_limit(ModelData &m, const SolveContext &ctx, const double *lbpen,
                      const double *ubpen, const double *rhspen, double bigm,
                      const RelaxObjective &obj, double held, double limit)
{
    const double wide = held + 2.0 * std::max(ctx.params().feasibility_tol, 1e-6) *
                                   std::max(1.0, std::fabs(held));
    for (const double at : {limit, wide}) {
        std::unique_ptr<ModelData> d = quiet_copy(m);
        set_int_param(*d->env, "SolutionLimit", 1);   // any point tells
        add_relaxation(*d, 0, lbpen, ubpen, rhspen, bigm);
        d->add_constr(static_cast<int>(obj.lind.size()), obj.lind.data(), obj.lval.data(), '<',
                      at, "violation_limit");
        d->update();
        solve_side(*d, ctx);
        if (d->sol.status != kInfeasible && d->sol.status != kInfOrUnbd)
            return at;
        if (at >= wide)
            break;
    }
    fail(HVX_ERROR_NUMERIC, "the relaxed model holding the least violation could not be solved");
}

// How far x (the model's columns first) breaks what item `it` relaxes, in
// the model as written (`g`: its image before the relaxation).
double item_violation(const Image &g, const RelaxItem &it, const std::vector<double> &x)
{
    const size_t i = size_t(it.index);
    switch (it.side) {
    case 'L': return g.vars.lb.get(i) - x[i];
    case 'U': return x[i] - g.vars.ub.get(i);
    default: break;
    }
    double act = 0.0;
    for (const Nz &z : g.rows.nz.get(i))
        act += z.v * x[z.j];
    return it.side == '>' ? g.row_lo(i) - act : act - g.row_hi(i);
}

// A copy of the count relaxation `trial` with each switch fixed, on where
// `on(k)` says so: the switches and their units no longer integer, so that
// no tolerance of theirs lets a violation through.
template <class On>
std::unique_ptr<ModelData> pattern_copy(const ModelData &trial, const Relaxation &rel, On on)
{
    std::unique_ptr<ModelData> d = quiet_copy(trial);
    for (size_t k = 0; k < rel.ind.size(); ++k) {
        const double v = on(k) ? 1.0 : 0.0;
        attr_set_element(*d, "LB", rel.ind[k], v);
        attr_set_element(*d, "UB", rel.ind[k], v);
    }
    for (const int u : rel.units)
        attr_set_element(*d, "VType", u, 'C');
    d->update();
    return d;
}

// How many times a count that leans on its switches' tolerance is checked
// before the search gives up on the least and keeps the point it has.
constexpr int kCountChecks = 8;

// The least count of the relaxation `rel` of `g`, read from the point x of
// the copy's search (replaced by the point the count is read from): the
// penalties of the items x breaks by more than `counted`, recomputed from
// the model as written.  Every such item's switch is on in a point of an
// exact search; one that is off leans on its tolerance (a switch at 4.7e-11
// under a violation of 4.7e-5 counted 1 where the point broke 2), and the
// count of that point is no least.  The switches of the point are then
// checked exactly, on a copy with each fixed: where a point holds them, it
// is the point; where none does, no subset of them does either, and the
// search goes on with one switch more among those that were off.
double least_count(const Image &g, ModelData &trial, const Relaxation &rel, double counted,
                   std::vector<double> &x, const SolveContext &ctx)
{
    for (int check = 0;; ++check) {
        double count = 0.0;
        bool leans = false;
        std::vector<int> off;
        for (size_t k = 0; k < rel.art.size(); ++k) {
            const bool on = x[size_t(rel.ind[k])] > 0.5;
            if (rel.pen[k] > 0.0 && !on)
                off.push_back(rel.ind[k]);
            if (item_violation(g, rel.item[k], x) > counted) {
                count += rel.pen[k];
                leans = leans || (!on && rel.pen[k] > 0.0);
            }
        }
        if (!leans || check == kCountChecks || off.empty())
            return count;
        std::unique_ptr<ModelData> fixed =
            pattern_copy(trial, rel, [&](size_t k) { return x[size_t(rel.ind[k])] > 0.5; });
        solve_side(*fixed, ctx);
        const Solution &f = fixed->sol;
        if (f.sol_count >= 1 && f.x.size() >= x.size()) {
            x.assign(f.x.begin(), f.x.begin() + std::ptrdiff_t(x.size()));
            continue;
        }
        if (f.status != kInfeasible)
            return count;   // undecided: the point's own count
        std::vector<double> one(off.size(), 1.0);
        trial.add_constr(static_cast<int>(off.size()), off.data(), one.data(), '>', 1.0,
                         "count_check");
        trial.update();
        solve_side(trial, ctx);
        const Solution &r = trial.sol;
        if (r.sol_count < 1 || r.x.size() < x.size())
            return count;
        x.assign(r.x.begin(), r.x.begin() + std::ptrdiff_t(x.size()));
    }
}

// The integrality tolerance of the search that checks a least count:
// HiGHS's default.
constexpr double kCheckIntTol = 1e-6;

// The least count of `rel`, checked: `count` is that of the point x (as
// least_count reads it), kInf where the tight search found no point.  That
// search ran at the tight integrality tolerance of a count, with presolve,
// and HiGHS cut points of the relaxation off there: it called a relaxed
// model with a point infeasible, and searched a least of 2 to 3 (its
// presolve also did so at its default tolerance, over a row given twice).
// The check takes another path.  Where the only count below is none, the
// copy with every switch of a penalty off is solved; else a copy at kCheckIntTol,
// without presolve, searches for a count below (at that tolerance a switch
// lets more through than at the tight one, so every point of the
// relaxation is one of the copy).  Where it ends without a point, the
// count is the least; a point it gives is read as least_count reads it,
// and where its count is below, the point and its count are taken and
// checked again.  kInf when the relaxation has no point at all.
double checked_least_count(const Image &g, const ModelData &trial, const Relaxation &rel,
                           const RelaxObjective &obj, double counted, double count,
                           std::vector<double> &x, const SolveContext &ctx)
{
    double lightest = kInf;
    for (const double p : rel.pen)
        if (p > 0.0)
            lightest = std::min(lightest, p);
    while (count > 0.0 && lightest < kInf) {
        std::unique_ptr<ModelData> d;
        if (count <= lightest) {
            // (a switch of no penalty is on: it lets its violation through
            // at no cost)
            d = pattern_copy(trial, rel, [&](size_t k) { return rel.pen[k] == 0.0; });
        } else {
            d = quiet_copy(trial);
            if (count < kInf)
                d->add_constr(static_cast<int>(obj.lind.size()), obj.lind.data(), obj.lval.data(),
                              '<', count - 1e-6 * std::max(1.0, count), "count_below");
        }
        set_dbl_param(*d->env, "IntFeasTol", kCheckIntTol);
        set_int_param(*d->env, "Presolve", 0);
        d->update();
        solve_side(*d, ctx);
        const Solution &s = d->sol;
        if (s.sol_count < 1 || s.x.size() < trial.img.vars.n) {
            if (count < kInf || s.status == kInfeasible || s.status == kInfOrUnbd)
                return count;
            fail(HVX_ERROR_NUMERIC,
                 "the relaxation could not be solved (status " + std::to_string(s.status) + ")");
        }
        std::vector<double> y = s.x;
        const double c = least_count(g, *d, rel, counted, y, ctx);
        if (!(c < count))
            return count;   // a point that leans on its switches, undecided
        count = c;
        x = std::move(y);
    }
    return count;
}

}   // namespace

double feas_relax(ModelData &m, int type, bool minrelax, const double *lbpen, const double *ubpen,
                  const double *rhspen)
{
    check_relaxation_type(type);
    const double bigm = SolveContext(m, m.terminate).params().feas_relax_bigm;
    // Counted violations are switched by binaries, whole within the
    // integrality tolerance: the relaxation is built for the tightest one
    // (see add_relaxation), and the relaxed model keeps it for its own
    // solves.
    auto tighten = [&] {
        if (type == 2 && run_params(*m.env).int_feas_tol > kCountIntTol)
            set_dbl_param(*m.env, "IntFeasTol", kCountIntTol);
    };
    if (!minrelax) {
        Relaxation r = add_relaxation(m, type, lbpen, ubpen, rhspen, bigm);
        tighten();
        RelaxObjective obj = relaxation_objective(r, type);
        // The relaxation objective replaces the model's (always minimised).
        std::vector<int> qi = obj.qind;
        m.set_objective(1, 0.0, static_cast<int>(obj.lind.size()), obj.lind.data(), obj.lval.data(),
                        static_cast<int>(obj.qind.size()), obj.qind.data(), qi.data(),
                        obj.qval.data());
        m.update();
        return 0.0;
    }
    // The least violation is found on a copy first, so that a relaxation
    // the solver cannot take, or cannot solve, leaves the model as it was.
    // The copy goes through the whole solve path, as the model would: a
    // sum of squares over integer variables is a convex MIQP.
    m.update();
    check_solvable(m);
    // The solves below are one run within the model's TimeLimit; a stop
    // (terminate(), Ctrl-C, which the caller's own handler sees too) ends
    // it as it ends a solve.
    m.terminate.store(false);
    SigintScope sigint(m.terminate);
    const SolveContext ctx(m, m.terminate);
    std::unique_ptr<ModelData> trial = quiet_copy(m);
    HVXenv &te = *trial->env;
    const RunParams set = run_params(te);
    if (type == 2 && set.int_feas_tol > kCountIntTol)
        set_dbl_param(te, "IntFeasTol", kCountIntTol);
    set_dbl_param(te, "Cutoff", kInf);
    set_dbl_param(te, "BestObjStop", -kInf);
    set_dbl_param(te, "BestBdStop", kInf);
    // The least is the least: a search that stopped within the MIP gap
    // left a sum 5e-5 above it (19.00095 for 19), which the second phase
    // then held as if it were.
    if (set.mip_gap > kLeastGap)
        set_dbl_param(te, "MIPGap", kLeastGap);
    const Relaxation rel = add_relaxation(*trial, type, lbpen, ubpen, rhspen, bigm);
    const RelaxObjective obj = relaxation_objective(rel, type);
    {
        Image &g = trial->img;
        g.pwl.clear();
        g.num_obj = 0;
        g.objn.assign(1, Objective{});
        g.num_start = 0;
        g.starts.assign(1, Column<double>(kUndef));
        std::vector<int> qi = obj.qind;
        trial->set_objective(1, 0.0, static_cast<int>(obj.lind.size()), obj.lind.data(),
                             obj.lval.data(), static_cast<int>(obj.qind.size()), obj.qind.data(),
                             qi.data(), obj.qval.data());
        trial->update();
    }
    solve_side(*trial, ctx);
    const Solution &res = trial->sol;
    const bool found = res.sol_count >= 1 && res.x.size() >= trial->img.vars.n;
    if (!found && res.status != kInfeasible && res.status != kInfOrUnbd)
        fail(HVX_ERROR_NUMERIC,
             "the relaxation could not be solved (status " + std::to_string(res.status) + ")");
    if (!found && type != 2)
        return kInf;   // even the relaxation is infeasible
    std::vector<double> point = found ? res.x : std::vector<double>();
    double best = found ? res.obj_val : kInf;
    // A violation counts when it passes what a switch that is off leaves
    // free (half the feasibility tolerance), by more than the solver's
    // rounding.
    const double free_violation = 0.5 * ctx.params().feasibility_tol;
    const double counted = 1.1 * free_violation;
    std::vector<double> violation;   // of each counted item, as the model is written
    if (type == 2) {
        // The count of the tight search's point, then checked to be the
        // least (an infeasible verdict too) by the looser search.
        if (found)
            best = least_count(m.img, *trial, rel, counted, point, ctx);
        best = checked_least_count(m.img, *trial, rel, obj, counted, best, point, ctx);
        if (!(best < kInf))
            return kInf;   // even the relaxation is infeasible
        for (const RelaxItem &it : rel.item)
            violation.push_back(item_violation(m.img, it, point));
    }
    bool integer = false;
    for (size_t j = 0; j < m.img.vars.n && !integer; ++j)
        integer = m.img.vars.vtype.get(j) != 'C';
    // The least is held with the violation of the copy's point once its
    // integer columns are whole and every column is inside the bounds that
    // stay: the solver's point may lean on its tolerances (an integer
    // inside the integrality tolerance, a column 1e-6 past its bound, rows
    // of small coefficients) for a violation below every point's that
    // keeps them, and a limit under that leaves the relaxed model
    // infeasible (a least of 10.8664968 where every such point needs
    // 10.8665).
    double held = best;
    if (type != 2) {
        const Image &g = m.img;
        std::vector<double> x(point.begin(), point.begin() + std::ptrdiff_t(g.vars.n));
        for (size_t j = 0; j < g.vars.n; ++j) {
            const char t = g.vars.vtype.get(j);
            if (t == 'I' || t == 'B' || t == 'N')
                x[j] = std::round(x[j]);
            double lo = g.vars.lb.get(j), hi = g.vars.ub.get(j);
            if (lbpen && lbpen[j] < kInf)
                lo = -kInf;
            if (ubpen && ubpen[j] < kInf)
                hi = kInf;
            if ((t == 'S' || t == 'N') && std::fabs(x[j]) < std::fabs(x[j] - std::clamp(x[j], lo, hi)))
                x[j] = 0.0;   // off, nearer 0 than its range
            else if (lo <= hi)
                x[j] = std::clamp(x[j], lo, hi);
        }
        double sum = 0.0;
        auto add = [&](double pen, double v) {
            if (v > 0.0)
                sum += pen * (type == 1 ? v * v : v);
        };
        for (size_t j = 0; j < g.vars.n; ++j) {
            if (lbpen && lbpen[j] < kInf && g.vars.lb.get(j) > -kInf)
                add(lbpen[j], g.vars.lb.get(j) - x[j]);
            if (ubpen && ubpen[j] < kInf && g.vars.ub.get(j) < kInf)
                add(ubpen[j], x[j] - g.vars.ub.get(j));
        }
        for (size_t i = 0; rhspen && i < g.rows.n; ++i) {
            if (!(rhspen[i] < kInf))
                continue;
            double act = 0.0;
            for (const Nz &z : g.rows.nz.get(i))
                act += z.v * x[z.j];
            if (g.row_lo(i) > -kInf)
                add(rhspen[i], g.row_lo(i) - act);
            if (g.row_hi(i) < kInf)
                add(rhspen[i], act - g.row_hi(i));
        }
        held = std::max(best, sum);
    }
    double limit = held + 1e-9 * std::max(1.0, std::fabs(held));
    // HiGHS's presolve called relaxed MIPs infeasible where the limit left
    // less room than its tolerance: a least sum of 8e-8 held at 8.3e-8 (it
    // took the limit as fixing every violation at 0, and rows of
    // coefficients near 1e-2 then broke), a least of 4.38e-5 over an
    // integer of coefficient 4 (solved once the limit gave it 1.2e-6
    // more).  The relaxed model is solved on a copy first and held within
    // twice the feasibility tolerance of the least only where it must be
    // (the model's objective bends less under a tight limit); a limit that
    // still leaves it infeasible is refused, the model as it was.  An LP
    // called infeasible by presolve is solved again without it.
    if (type == 0 && integer && !obj.lind.empty())
        limit = solvable_limit(m, ctx, lbpen, ubpen, rhspen, bigm, obj, held, limit);
    // The same relaxation on the model itself (it numbers its objects as
    // the copy did); the model keeps its own objective and holds the
    // violation at its least value.
    const Relaxation own = add_relaxation(m, type, lbpen, ubpen, rhspen, bigm);
    tighten();
    if (type == 2) {
        // A violation that does not count is held near what the least
        // count needed of it: left at half the feasibility tolerance on
        // every row, the model's own objective bent each row that far (an
        // optimum 1e-3 better on rows of small coefficients).  The margin
        // keeps the copy's point inside the model for the solver's
        // rounding: held to exactly the 8e-10 it needed, a row of
        // coefficients near 1e-3 left the model infeasible.
        for (size_t k = 0; k < own.sw.size(); ++k) {
            const double v = violation[k];
            if (v <= counted)
                attr_set_element(m, "RHS", own.sw[k],
                                 std::min(counted, std::max(0.0, v) + 0.1 * free_violation));
        }
    }
    if (type == 1 && !integer) {
        // A strictly convex violation over a convex set has one minimiser:
        // each penalised artificial variable is held at its value there.
        for (size_t k = 0; k < obj.qind.size(); ++k) {
            const int a = obj.qind[k];
            const double v = std::max(0.0, res.x[size_t(a)]);
            attr_set_element(m, "UB", a, v + 1e-9 * std::max(1.0, v));
        }
    } else if (type == 1 && !obj.qind.empty()) {
        // With integer variables the least sum of squares may be reached
        // at several violations: the sum itself is held.
        std::vector<int> qi = obj.qind;
        m.add_qconstr(0, nullptr, nullptr, static_cast<int>(obj.qind.size()), obj.qind.data(),
                      qi.data(), obj.qval.data(), '<', held + 1e-6 * std::max(1.0, std::fabs(held)),
                      "violation_limit");
    } else if (!obj.lind.empty()) {
        m.add_constr(static_cast<int>(obj.lind.size()), obj.lind.data(), obj.lval.data(), '<',
                     limit, "violation_limit");
    }
    m.update();
    return best;
}

// ---------------------------------------------------------------- singular vectors

namespace {

// y = A A' v over the committed rows.
void apply_aat(const Image &g, const std::vector<double> &v, std::vector<double> &t,
               std::vector<double> &y)
{
    std::fill(t.begin(), t.end(), 0.0);
    for (size_t i = 0; i < g.rows.n; ++i)
        for (const Nz &z : g.rows.nz.get(i))
            t[z.j] += z.v * v[i];
    for (size_t i = 0; i < g.rows.n; ++i) {
        double s = 0.0;
        for (const Nz &z : g.rows.nz.get(i))
            s += z.v * t[z.j];
        y[i] = s;
    }
}

double normalise(std::vector<double> &v)
{
    double s = 0.0;
    for (double x : v)
        s += x * x;
    s = std::sqrt(s);
    if (s > 0.0)
        for (double &x : v)
            x /= s;
    return s;
}

// Power iteration from a fixed start, so that the result is reproducible;
// `shift` > 0 iterates on shift I - A A' instead.
std::vector<double> dominant(const Image &g, double shift)
{
    const size_t m = g.rows.n;
    std::vector<double> v(m), y(m), t(g.vars.n);
    for (size_t i = 0; i < m; ++i)
        v[i] = 1.0 + 0.01 * static_cast<double>(i % 97);
    normalise(v);
    for (int it = 0; it < 1000; ++it) {
        apply_aat(g, v, t, y);
        if (shift > 0.0)
            for (size_t i = 0; i < m; ++i)
                y[i] = shift * v[i] - y[i];
        if (normalise(y) == 0.0)
            break;
        v.swap(y);
    }
    // The sign is fixed by the entry of largest magnitude.
    size_t big = 0;
    for (size_t i = 1; i < m; ++i)
        if (std::fabs(v[i]) > std::fabs(v[big]))
            big = i;
    if (m > 0 && v[big] < 0.0)
        for (double &x : v)
            x = -x;
    return v;
}

}   // namespace

void singular_vectors(const ModelData &m, double *first, double *second)
{
    const Image &g = m.img;
    const size_t rows = g.rows.n;
    if (rows == 0)
        return;
    if (!first || !second)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL result array");
    std::vector<double> big = dominant(g, 0.0);
    std::vector<double> y(rows), t(g.vars.n);
    apply_aat(g, big, t, y);
    double lambda = 0.0;
    for (size_t i = 0; i < rows; ++i)
        lambda += big[i] * y[i];
    std::vector<double> small = dominant(g, lambda * (1.0 + 1e-9) + 1e-12);
    std::copy(big.begin(), big.end(), first);
    std::copy(small.begin(), small.end(), second);
}

// ---------------------------------------------------------------- tuning

namespace {

struct Trial {
    TunedSet set;
    bool solved = false;
    double time = 0.0;
    double gap = 0.0;
};

// Solved before unsolved, then faster, then smaller gap.
bool better(const Trial &a, const Trial &b)
{
    if (a.solved != b.solved)
        return a.solved;
    if (a.time != b.time)
        return a.time < b.time;
    return a.gap < b.gap;
}

std::string describe(const TunedSet &s)
{
    if (s.empty())
        return "baseline";
    std::string out;
    for (const TunedParam &p : s) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%s %.6g", out.empty() ? "" : ", ", p.name.c_str(),
                      p.value);
        out += buf;
    }
    return out;
}

}   // namespace

TrialOutcome tuning_trial(const ModelData &m, const TunedSet &set, const SolveContext &run)
{
    std::unique_ptr<ModelData> d = quiet_copy(m);
    for (const TunedParam &p : set) {
        if (p.integer)
            set_int_param(*d->env, p.name, static_cast<int>(p.value));
        else
            set_dbl_param(*d->env, p.name, p.value);
    }
    const SolveContext ctx = run.child(*d);
    if (d->img.num_scen > 0)
        solve_scenarios(*d, {}, ctx);
    else
        solve_image(*d, [](const Event &) {}, ctx);
    const Solution &s = d->sol;
    TrialOutcome out;
    out.time = ctx.elapsed();
    out.stopped = run.stopped() || run.out_of_time();
    out.solved = !out.stopped &&
                 (s.status == kOptimal || s.status == kInfeasible || s.status == kUnbounded);
    out.gap = s.sol_count > 0 ? s.mip_gap : 0.0;
    return out;
}

void tune_model(ModelData &m)
{
    m.update();
    SolvingScope scope(m);
    SigintScope sigint(m.sigint_armed, m.terminate);
    // TuneTimeLimit bounds the whole run; each trial also keeps the
    // model's TimeLimit.  A stop ends the run with the trials done.
    const SolveContext base(m, m.terminate);
    double limit = base.params().tune_time_limit;
    if (limit < 0)
        limit = 10.0;
    const SolveContext run(m, m.terminate, limit);
    const int trials = std::max(0, base.params().tune_trials);
    const int method = base.params().method, presolve = base.params().presolve;
    bool is_mip = false;
    for (size_t j = 0; j < m.img.vars.n && !is_mip; ++j)
        is_mip = m.img.vars.vtype.get(j) != 'C';
    is_mip = is_mip || !m.img.sos.empty() || !m.img.gencons.empty();

    std::vector<TunedSet> candidates{{}};
    // Starting sets from the tuning environments of the env the model was
    // made on, as far as they differ from the model's settings.
    if (registry::alive(m.creator, Kind::kEnv) && m.creator->data)
        for (HVXenv *t : tune_envs(*m.creator)) {
            TunedSet s;
            const RunParams tp = run_params(*t);
            if (int v = tp.method; v != method)
                s.push_back({"Method", double(v), true});
            if (int v = tp.presolve; v != presolve)
                s.push_back({"Presolve", double(v), true});
            if (!s.empty())
                candidates.push_back(s);
        }
    for (int v : {0, 1, 2})
        if (v != method && !(is_mip && v == 2))
            candidates.push_back({{"Method", double(v), true}});
    if (presolve != 0)
        candidates.push_back({{"Presolve", 0.0, true}});
    if (is_mip)
        for (double h : {0.0, 0.2})
            if (h != base.params().heuristics)
                candidates.push_back({{"Heuristics", h, false}});
    if (candidates.size() > static_cast<size_t>(trials) + 1)
        candidates.resize(static_cast<size_t>(trials) + 1);

    std::vector<Trial> done;
    bool ended = false;
    for (const TunedSet &s : candidates) {
        const TrialOutcome r = tuning_trial(m, s, run);
        // A trial the run's end cut short tells nothing, but the baseline's
        // place in the results.
        if (r.stopped && !done.empty()) {
            ended = true;
            break;
        }
        Trial t{s, r.solved, r.time, r.gap};
        char line[200];
        std::snprintf(line, sizeof line, "Tuning trial %s: %.3f s%s", describe(s).c_str(), t.time,
                      t.solved ? "" : " (not solved)");
        log_line(*m.env, line);
        done.push_back(std::move(t));
        if (r.stopped || run.stopped() || run.out_of_time()) {
            ended = true;
            break;
        }
    }
    if (ended)
        log_line(*m.env, run.stopped() ? "Tuning interrupted" : "Tuning stopped: time limit reached");
    const Trial base_trial = done.front();
    std::vector<Trial> kept;
    for (const Trial &t : done)
        if (!better(base_trial, t))
            kept.push_back(t);
    std::stable_sort(kept.begin(), kept.end(), better);
    auto results = std::make_shared<TuneResults>();
    for (const Trial &t : kept)
        results->sets.push_back(t.set);
    char line[200];
    std::snprintf(line, sizeof line, "Tuning finished: %zu result%s, best %s", kept.size(),
                  kept.size() == 1 ? "" : "s", describe(kept.front().set).c_str());
    log_line(*m.env, line);
    m.tune_result_count = static_cast<int>(results->sets.size());
    m.tune = std::move(results);
}

void load_tune_result(ModelData &m, int i)
{
    const auto *r = dynamic_cast<const TuneResults *>(m.tune.get());
    const int count = r ? static_cast<int>(r->sets.size()) : 0;
    if (i < 0 || i >= count)
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE, "tuning result " + std::to_string(i) +
                                               " out of range (" + std::to_string(count) +
                                               " results)");
    for (const TunedParam &p : r->sets[static_cast<size_t>(i)]) {
        if (p.integer)
            set_int_param(*m.env, p.name, static_cast<int>(p.value));
        else
            set_dbl_param(*m.env, p.name, p.value);
    }
}

}   // namespace hvx::solve
