// cbc_round.cpp: the CBC model of one round of a search, with its
// parameters.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Cbc_C_Interface.h"

#include "solve/adapters/cbc_search.hpp"
#include "solve/adapters/cbc_sets.hpp"

namespace hvx::solve::cbc {

namespace {

// True when an integer column of p lacks a finite bound.
bool free_integer(const Problem &p)
{
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] == static_cast<int>(VarKind::kInteger) &&
            (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf))
            return true;
    return false;
}

// The columns of this round: all of them, or, once columns are fixed
// by reduced cost, those still free and the members of SOS sets (a set
// without its members fixed at 0 would allow other points); at least
// one column is kept.
void choose_columns(const Problem &p, Search &s)
{
    s.cols.keep.clear();
    s.cols.at.assign(p.ncols, -1);
    s.cols.fixed_obj = 0;
    const bool leave_out = s.cols.fixed_count > 0;
    std::vector<char> in_sos(p.ncols, 0);
    for (int j : p.sos_index)
        in_sos[j] = 1;
    for (int j = 0; j < p.ncols; ++j) {
        if (leave_out && s.cols.lo_now[j] == s.cols.hi_now[j] &&
            std::fabs(s.cols.lo_now[j]) < kInf && !in_sos[j] &&
            !(j == p.ncols - 1 && s.cols.keep.empty())) {
            s.cols.fixed_obj += s.cols.cost_min[j] * s.cols.lo_now[j];
            continue;
        }
        s.cols.at[j] = static_cast<int>(s.cols.keep.size());
        s.cols.keep.push_back(j);
    }
}

// Hands m the problem over this round's columns, its SOS sets and the lazy
// rows of the rounds before; true when a column of the problem is integer.
bool load_problem(Cbc_Model *m, const Problem &p, Search &s)
{
    const int nc = static_cast<int>(s.cols.keep.size());
    std::vector<double> lo(nc), hi(nc), rlo(p.nrows), rhi(p.nrows), shift(p.nrows, 0.0);
    std::vector<int> start(static_cast<size_t>(nc) + 1, 0), index;
    std::vector<double> value, cost(nc);
    for (int j = 0; j < p.ncols; ++j) {
        const int c = s.cols.at[j];
        const int k0 = p.a_start.empty() ? 0 : p.a_start[j];
        const int k1 = p.a_start.empty() ? 0 : p.a_start[j + 1];
        if (c < 0) {
            for (int k = k0; k < k1; ++k)
                shift[p.a_index[k]] += p.a_value[k] * s.cols.lo_now[j];
            continue;
        }
        lo[c] = to_cbc(s.cols.lo_now[j]);
        hi[c] = to_cbc(s.cols.hi_now[j]);
        cost[c] = s.cols.cost_min[j];
        index.insert(index.end(), p.a_index.begin() + k0, p.a_index.begin() + k1);
        value.insert(value.end(), p.a_value.begin() + k0, p.a_value.begin() + k1);
        start[c + 1] = static_cast<int>(index.size());
    }
    for (int i = 0; i < p.nrows; ++i) {
        rlo[i] = to_cbc(p.row_lo[i] <= -kInf ? p.row_lo[i] : p.row_lo[i] - shift[i]);
        rhi[i] = to_cbc(p.row_hi[i] >= kInf ? p.row_hi[i] : p.row_hi[i] - shift[i]);
    }
    // CBC warns on stdout, whatever its log level, when it is handed no
    // integer column (SOS sets over continuous columns): the warning comes
    // before any log level applies.  An integer column fixed at 0, in no row
    // and without cost, keeps it quiet; it follows the caller's columns, so
    // their indices, the node LPs' first ncols values and the solutions read
    // back are unchanged.  It is loaded with the others: added afterwards
    // with a name, it left CBC's row names out of step, and its root row
    // reductions crashed on removing a duplicate row.
    bool any_integer = false;
    for (int c = 0; c < nc; ++c)
        any_integer = any_integer || (!p.kind.empty() && p.kind[s.cols.keep[c]] ==
                                                             static_cast<int>(VarKind::kInteger));
    s.round.cbc_cols = any_integer ? nc : nc + 1;
    if (!any_integer) {
        lo.push_back(0.0);
        hi.push_back(0.0);
        cost.push_back(0.0);
        start.push_back(start.back());
    }
    Cbc_loadProblem(m, s.round.cbc_cols, p.nrows, start.data(), index.data(), value.data(), lo.data(),
                    hi.data(), cost.data(), rlo.data(), rhi.data());

    Cbc_setObjSense(m, 1.0);
    for (int c = 0; c < s.round.cbc_cols; ++c)
        if (c == nc ||
            (!p.kind.empty() && p.kind[s.cols.keep[c]] == static_cast<int>(VarKind::kInteger)))
            Cbc_setInteger(m, c);
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        int rs[2] = {0, p.sos_start[k + 1] - p.sos_start[k]};
        std::vector<int> members(p.sos_index.begin() + p.sos_start[k],
                                 p.sos_index.begin() + p.sos_start[k + 1]);
        for (int &j : members)
            j = s.cols.at[j];
        Cbc_addSOS(m, 1, rs, members.data(), p.sos_weight.data() + p.sos_start[k], p.sos_type[k]);
    }
    // Lazy rows of earlier rounds are rows of the model from now on.
    for (const Row &lazy_row : s.lazy) {
        const Row row = s.cols.for_cbc(lazy_row);
        Cbc_addRow(m, "", static_cast<int>(row.ind.size()), row.ind.data(), row.val.data(),
                   row.sense == '='   ? 'E'
                   : row.sense == '>' ? 'G'
                                      : 'L',
                   row.rhs);
    }
    return any_integer;
}

// The MIP start of the round: the point kept, or the caller's start.
void hand_start(Cbc_Model *m, const Problem &p, Search &s, bool handler)
{
    static const std::vector<double> none;
    const std::vector<double> &mip_start = !s.use_start           ? none
                                           : s.kept.point.empty() ? p.start
                                                                  : s.kept.point;
    if (handler && !mip_start.empty() && &mip_start == &s.kept.point &&
        s.kept.feasible(s.kept.point.data())) {
        // The point kept, checked against every row of this round (the lazy
        // rows so far are rows of it), is handed to CBC whole as its first
        // incumbent.  As a MIP start CBC completes and checks it again, and
        // its search takes it without the incumbent callback, free to
        // restart on it (see incumbent_callback()); handed whole, the
        // searches measured restarted less often and ended sooner.
        std::vector<double> x(s.round.cbc_cols, 0.0);
        for (size_t c = 0; c < s.cols.keep.size(); ++c)
            x[c] = s.kept.point[s.cols.keep[c]];
        Cbc_setInitialSolution(m, x.data());
    } else if (!mip_start.empty()) {
        std::vector<int> idx;
        std::vector<double> val;
        for (int j = 0; j < p.ncols; ++j)
            if (mip_start[j] != 1e101 && s.cols.at[j] >= 0) {
                idx.push_back(s.cols.at[j]);
                val.push_back(mip_start[j]);
            }
        if (!idx.empty())
            Cbc_setMIPStartI(m, static_cast<int>(idx.size()), idx.data(), val.data());
    }
}

// Tolerances, gaps, limits and the cutoff, on the objective CBC sees.
void set_limits(Cbc_Model *m, const Problem &p, const Options &o, Search &s)
{
    Cbc_setIntParam(m, INT_PARAM_THREADS, 0);
    Cbc_setIntParam(m, INT_PARAM_ELAPSED_TIME, 1);
    Cbc_setIntParam(m, INT_PARAM_RANDOM_SEED, o.seed);
    Cbc_setPrimalTolerance(m, o.feasibility_tol);
    Cbc_setDualTolerance(m, o.optimality_tol);
    Cbc_setDblParam(m, DBL_PARAM_INT_TOL, s.kept.int_tol);
    Cbc_setAllowableFractionGap(m, o.mip_gap);
    Cbc_setAllowableGap(m, o.mip_gap_abs);
    if (s.cols.keep.size() != static_cast<size_t>(p.ncols)) {
        // CBC measures its relative gap on the objective it sees, which
        // lacks the columns left out: the relative gap becomes an absolute
        // one, from the smaller in size of the point kept and the bound,
        // when they have the same sign (the gap of the caller's objective
        // is at most that).
        const double best = s.kept.point_obj;
        const double bound = p.sense * s.cols.dual_bound + p.offset;
        double gap = o.mip_gap_abs;
        if (!s.kept.point.empty() && s.cols.dual_bound > -kInf && best * bound > 0)
            gap = std::max(gap, o.mip_gap * std::min(std::fabs(best), std::fabs(bound)));
        Cbc_setAllowableFractionGap(m, 0.0);
        Cbc_setAllowableGap(m, gap);
    }
    // Limits count from the first round on.
    const double spent = s.elapsed();
    if (o.time_limit < kInf)
        Cbc_setMaximumSeconds(m, std::max(0.0, o.time_limit - spent));
    if (o.work_limit < kInf && o.work_limit < o.time_limit)
        Cbc_setMaximumSeconds(m, std::max(0.0, o.work_limit - spent));
    // The nodes the budget leaves (the rounds before spent theirs); its
    // iterations, over every LP of the search, are watched by the stop
    // checks (Search::stop_reason()): CBC's own limit takes one LP's.
    const double nodes = std::min(o.node_limit, s.budget->nodes_left());
    if (nodes < 2e9)
        Cbc_setMaximumNodes(m, static_cast<int>(nodes));
    if (o.solution_limit < 2000000000)
        Cbc_setMaximumSolutions(m, o.solution_limit);
    // The cutoff is on the objective CBC sees: without the offset, and for
    // a maximisation on the negated objective (o.cutoff is already negated).
    if (o.cutoff < kInf && o.cutoff > -kInf)
        Cbc_setCutoff(m, o.cutoff - p.sense * p.offset - s.cols.fixed_obj);
    Cbc_setParameter(m, "progressInterval", "0.05");
}

// The search as asked (cuts, branching) and as CBC searches soundly.
void set_search(Cbc_Model *m, const Problem &p, const Options &o, const Search &s, bool any_integer)
{
    // The cut generators as asked: the whole set, then each family.
    auto cut_level = [](int v) { return v == 0 ? "off" : v == 1 ? "on" : "forceOn"; };
    if (o.cuts >= 0)
        Cbc_setParameter(m, "cutsOnOff", cut_level(o.cuts));
    const std::pair<const char *, int> families[] = {{"cliqueCuts", o.clique_cuts},
                                                     {"knapsackCuts", o.cover_cuts},
                                                     {"flowCoverCuts", o.flow_cover_cuts},
                                                     {"probingCuts", o.implied_cuts},
                                                     {"mixedIntegerRoundingCuts", o.mir_cuts},
                                                     {"liftAndProjectCuts", o.lift_project_cuts},
                                                     {"zeroHalfCuts", o.zero_half_cuts}};
    for (const auto &[name, v] : families)
        if (v >= 0)
            Cbc_setParameter(m, name, cut_level(v));
    if (o.cut_passes >= 0)
        Cbc_setParameter(m, "passCuts", std::to_string(o.cut_passes).c_str());
    // The branching rule: pseudocosts alone (no strong branching, trusted
    // from the first branch) or strong branching on every node, on many
    // candidates and without ever trusting the pseudocosts.
    if (o.var_branch == 0 || o.var_branch == 1) {
        Cbc_setIntParam(m, INT_PARAM_STRONG_BRANCHING, 0);
        Cbc_setIntParam(m, INT_PARAM_NUMBER_BEFORE, 0);
    } else if (o.var_branch == 3) {
        Cbc_setIntParam(m, INT_PARAM_STRONG_BRANCHING, 100);
        Cbc_setIntParam(m, INT_PARAM_NUMBER_BEFORE, 1000000);
    }
    // CBC's bound propagation, before the root LP and at the nodes, draws
    // bounds from SOS sets that the sets do not imply: over x, y free in
    // SOS1 {x, y} it lifts y's lower bound to 0; with x - s <= -3, s >= 0
    // in SOS1 {s, b}, it lifts x's lower bound to 0.  CBC then ends
    // "optimal" with a worse point, or "infeasible".  Models with SOS sets
    // go without it.
    if (!s.propagate)
        Cbc_setParameter(m, "boundPropLevel", "off");
    // Over integer columns without a finite bound its propagation at the
    // nodes called a model infeasible whose equality 3.554 x0 - 7.291 x2 =
    // -8 over free integers leaves points 7,291 apart (an optimum at x0 =
    // -2821): such models go without it too.
    if (!p.sos_type.empty() || free_integer(p)) {
        Cbc_setParameter(m, "boundPropLevel", "off");
        Cbc_setParameter(m, "nodeBoundProp", "off");
    }
    // A search whose only discrete objects are SOS2 sets over continuous
    // columns (the chains of piecewise-linear curves) solves a node LP of a
    // few iterations after each branch, and CLP scales the whole matrix
    // again for every such LP and for every strong branching: on a
    // dispatch model of 4,000 weights that was a fifth of the search.  A
    // matrix whose coefficients span at most six orders of magnitude goes
    // unscaled instead; the points are checked against the rows unscaled
    // either way.
    if (!any_integer && !p.sos_type.empty() &&
        std::all_of(p.sos_type.begin(), p.sos_type.end(), [](int t) { return t == 2; })) {
        double amin = kInf, amax = 0;
        for (double v : p.a_value)
            if (v != 0) {
                amin = std::min(amin, std::fabs(v));
                amax = std::max(amax, std::fabs(v));
            }
        if (amax > 0 && amax <= 1e6 * amin)
            Cbc_setParameter(m, "scaling", "off");
    }
    // A round with a tighter integrality tolerance follows a point whose
    // integer columns, made whole, break a row as written.  CLP holds its
    // rows to its tolerance after scaling, and with those columns whole it
    // took such a point (a row broken by 3e-5 as written) for feasible: CBC
    // then offered it at the same node until the time limit, neither
    // taking it nor branching.  Unscaled, the LP holds the rows as written
    // (see Search::unscaled).
    // Over a matrix of a wide range (a big-M row of 1e11) the LPs unscaled
    // fail: the rounds keep CLP's scaling there.
    double amin = kInf, amax = 0;
    for (double v : p.a_value)
        if (v != 0) {
            amin = std::min(amin, std::fabs(v));
            amax = std::max(amax, std::fabs(v));
        }
    if ((s.unscaled || s.kept.int_tol < o.int_feas_tol) && amax <= 1e6 * amin)
        Cbc_setParameter(m, "scaling", "off");
    // CBC's removal of duplicate rows before the root crashes the process
    // on rows a + b <= 10 and a + b >= -10 over free a and b (with a column
    // fixed at 0 beside them, or an SOS set over them).
    Cbc_setParameter(m, "rowReductions", "off");
    // CBC's preprocessing corrupts the heap on the bounded problems that
    // settle a relaxation's rays (sets over columns in one row each).
    if (settling_rays)
        Cbc_setParameter(m, "preprocess", "off");
}

// A handler's round: what keeps every candidate shown to it, and its
// generator.
void hand_handler(Cbc_Model *m, const Problem &p, Search &s)
{
    Cbc_setParameter(m, "preprocess", "off");
    // Heuristics that search a sub-MIP of their own copy the handler's
    // generator into a model over other columns, where its rows mean
    // nothing and its candidates are never shown; such a sub-search of
    // a feasibility problem also has no objective step (see below) and
    // never ends.  The search itself, with its diving and rounding,
    // finds the incumbents instead.
    for (const char *name : {"feasibilityPump", "VndVariableNeighborhoodSearch", "Rins", "Rens",
                             "Dins", "proximitySearch", "combineSolutions", "combine2Solutions",
                             "localTreeSearch", "dwHeuristic"})
        Cbc_setParameter(m, name, "off");
    // The step by which a new incumbent must beat the last one.  Left
    // to itself CBC derives it from the objective over the columns its
    // bound propagation leaves free, and with a generator called at
    // solutions it keeps that step instead of raising it; with no such
    // column (a feasibility model, costs only on columns fixed by the
    // rows) it comes out 0.  A candidate as good as the incumbent is
    // then neither pruned nor taken, and CBC shows the same integral
    // node for ever.  A step small against the costs keeps every real
    // improvement and ends such a search at its first incumbent, which is
    // optimal there.  (Scaled by the columns' bounds as well, the step of
    // an integer column in [0, 5e5] of cost 7 was 3.5: CBC pruned an
    // incumbent 2.8 better and called the worse one optimal.)
    double scale = 1;
    for (int j = 0; j < p.ncols; ++j)
        scale = std::max(scale, std::fabs(s.cols.cost_min[j]));
    s.step = 1e-6 * scale;
    Cbc_setParameter(m, "increment", std::to_string(s.step).c_str());
    Cbc_addCutCallback(m, cut_callback, "halvex", &s, 1, 1);
}

}   // namespace

// One CBC model of a round: the problem, with the lazy rows of the rounds
// before as rows of its own and their best point as its MIP start.
Cbc_Model *new_round(const Problem &p, const Options &o, Search &s, bool handler)
{
    Cbc_Model *m = Cbc_newModel();
    // CBC writes to stdout itself unless its log level is 0, set before
    // anything is handed over; the search is logged by the adapter, through
    // Options::log.
    Cbc_setLogLevel(m, 0);
    choose_columns(p, s);
    const bool any_integer = load_problem(m, p, s);
    hand_start(m, p, s, handler);
    set_limits(m, p, o, s);
    set_search(m, p, o, s, any_integer);
    if (handler)
        hand_handler(m, p, s);
    Cbc_setProgressCallback(m, progress_callback, &s);
    if (handler)
        Cbc_addIncCallback(m, incumbent_callback, &s);
    prepare_lp_solver(m, s);
    return m;
}

}   // namespace hvx::solve::cbc
