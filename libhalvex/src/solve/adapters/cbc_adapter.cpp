// cbc_adapter.cpp: hands a Problem to CBC through its C interface and reads
// the outcome back.
//
// The node handler rides on CBC's cut-generator callback, called at every
// node LP (howOften 1) and at every integral point CBC is about to accept
// (atSolution 1).  Preprocessing is off while a handler is installed, so the
// generator's solver has exactly the caller's columns, and CBC runs on one
// thread, so every handler call happens on the calling thread.  Cuts and lazy
// rows go back as global row cuts; a candidate that violates one is
// rejected by CBC and its node LP re-solved.
//
// CBC does not keep those rows: they leave its node LPs as any cut does, and
// after reduced-cost fixing it may restart on fewer columns, where the
// handler cannot follow.  Its restart is switched off at its first
// incumbent (see incumbent_callback()).  The search runs in rounds: when
// lazy rows have to be handed again, or CBC restarts all the same, the round
// ends and the next one solves the model with every lazy row so far as a
// row of its own, from the best point kept.  A lazy row is thus handed to a
// round at most until it becomes a model row.  Between rounds the adapter
// fixes by reduced cost itself, from the root duals of the round, and the
// next round holds only the columns still free.
//
// The adapter keeps the best accepted candidate itself, checked against the
// caller's rows, bounds, integrality, SOS and lazy rows, and reports it when
// it beats what CBC reports: points proposed by the handler cannot be handed
// to a running CBC search, and with a cut callback installed CBC can end
// with an incumbent worse than one it accepted during the search.
//
// CBC always sees a minimisation: a maximisation is handed over with its
// costs negated.  Set to maximise and given a MIP start, CBC pruned every
// node better than the start (as if its cutoff came from the start's
// objective with the wrong sign) and reported the start as optimal.
// Objective values read back from CBC are therefore in the minimised sense,
// without the offset, and go through Search::caller().
#include "solve/adapters/cbc_adapter.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <deque>
#include <string>
#include <cstdio>

#include "CbcBranchingObject.hpp"
#include "CbcModel.hpp"
#include "CbcHeuristic.hpp"
#include "CbcCutGenerator.hpp"
#include "CbcNode.hpp"
#include "CbcTree.hpp"
#include "Cbc_C_Interface.h"
#include "ClpEventHandler.hpp"
#include "ClpSimplex.hpp"
#include "ClpSolve.hpp"
#include "OsiClpSolverInterface.hpp"
#include "OsiSolverInterface.hpp"

#include "solve/adapters/interrupts.hpp"
#include "solve/highs_adapter.hpp"

namespace hvx::solve {

namespace {

// Set while the bounded problem of settle_rays is solved (solve_cbc).
thread_local bool settling_rays = false;
// Set while the sides of solve_by_branching are solved: their sets' rays
// were settled on the whole problem.
thread_local int branching_depth = 0;

}   // namespace

namespace {

constexpr double kInf = 1e100;

double to_cbc(double v)
{
    if (v >= kInf)
        return DBL_MAX;
    if (v <= -kInf)
        return -DBL_MAX;
    return v;
}

// A message handler that prints nothing: CBC and its LP solver log
// through the adapter, never to stdout.
class Silent : public CoinMessageHandler {
public:
    int print() override { return 0; }
    CoinMessageHandler *clone() const override { return new Silent(*this); }
};

struct Search {
    const Problem *p = nullptr;
    const Options *o = nullptr;
    const NodeHandler *on_node = nullptr;
    std::chrono::steady_clock::time_point t0;
    SearchState state;
    std::vector<Row> lazy;   // every lazy row of this search
    std::vector<double> best_point;   // best accepted candidate, checked by us
    double best_point_obj = 0;
    // Every point kept as best_point, in the order found: the solutions the
    // search reports.  A point carried into the next round as its start is
    // not kept again, however often CBC takes it as its incumbent.
    std::vector<std::vector<double>> found;
    std::vector<double> found_obj;
    std::vector<double> activity, whole;
    Silent silent;   // the handler of CBC and its LP solver: see prepare_lp_solver()
    std::deque<std::vector<double>> deferred;   // proposals waiting for the next node
    double int_tol = 1e-5;
    double step = 0;   // the step by which a new incumbent must beat the last one
    double cbc_best = kInf;   // the objective of CBC's incumbent in this round (CBC's sense)
    int stop_status = 0;   // why the search was stopped by us, 0 while running
    bool lp_stopped = false;   // an LP was cut short by a stop (StopEvents)
    bool stopped_by_cuts = false;   // stop_now() has ended the search
    bool restarted = false;   // CBC restarted on fewer columns: a new round is due
    std::string generators;   // CBC's own cut generators in the search, for the log
    bool keep_restarting = true;   // rounds may start for lazy rows handed again
    bool use_start = true;   // the round starts from the best point kept
    bool gave_up = false;   // rounds ended with nothing new: see solve_cbc()
    int rounds = 0;
    size_t lazy_in_model = 0;   // lazy rows that are rows of this round's model
    int cbc_cols = 0;   // columns CBC holds: the problem's and the guard column, if any
    // CBC's search object of this round, known from its first incumbent on:
    // it tells the open nodes, the branch that led to a node and the counts
    // of the nodes and iterations CBC's dives process without a node LP of
    // their own (the generator never sees those).
    CbcModel *search = nullptr;
    const void *search_lp = nullptr;   // the LP of the last cut-generator call
    int handed_again = 0;   // lazy rows handed to this round more than once
    static constexpr int kRestartAgain = 10;
    // An integral node LP the handler accepted, yet CBC did not take: with
    // its integer columns whole the point breaks a lazy row, which CBC only
    // holds as a cut and checks without it, or a row CBC holds to its
    // scaled tolerance (a row of coefficients near 0.01 broken by 4e-8).
    // CBC then offers the same point at node after node; once it comes back
    // kOfferedAgain times, a new round runs with a tighter integrality
    // tolerance (see tighter_tol) or makes the lazy rows rows of the model.
    std::vector<double> last_offer;
    int offered_again = 0;
    static constexpr int kOfferedAgain = 3;
    // An integral node LP whose integer columns, made whole, break a row
    // of the model or a lazy row: b at 6.7e-7 under x + y <= 1e6 b, inside
    // the integrality tolerance.  Neither CBC (which checks its candidates
    // with the integer columns whole) nor the adapter takes it, and CBC,
    // finding nothing to branch on, offers it again for ever or drops the
    // node with every point below it (an optimum 20% better was lost so).
    // The next round runs at once with an integrality tolerance below the
    // point's largest distance from a whole value, so that CBC branches
    // there; the adapter's own checks use the same one.  Below kTightestTol
    // the search ends once the point has come back kOfferedAgain times: it
    // is no answer.
    double tighter_tol = 0;   // the tolerance of the next round, 0 when unchanged
    static constexpr double kTightestTol = 1e-12;
    double nodes_before = 0, iters_before = 0;   // of the rounds so far
    double round_nodes = 0, round_iters = 0;   // of this round, as far as seen
    std::vector<double> scratch;

    // Fixing by reduced cost across rounds.  Once the search holds a point,
    // CBC fixes the columns whose reduced costs at the root exceed the gap
    // and restarts on the others, where the handler cannot follow.  The
    // adapter fixes them itself instead, from the root duals of the round,
    // and the next round starts on the caller's columns with those bounds:
    // no point better than the one kept is lost, so a round that ends
    // optimal proves the point kept optimal.
    std::vector<double> cost_min;   // the costs CBC sees (minimised, no offset)
    std::vector<double> lo_now, hi_now;   // column bounds of this round
    int fixed_count = 0;   // columns whose bounds fixing has tightened
    double dual_bound = -kInf;   // best bound from the duals of this round's root
    std::vector<double> dual_rc;   // the reduced costs that go with dual_bound
    std::vector<double> dual_y, dual_d;
    // The column bounds that go with dual_bound: this round's, tightened
    // by CBC's own root reductions.
    std::vector<double> dual_lo, dual_hi, lo_seen, hi_seen;
    bool root_seen = false;   // lo_seen and hi_seen hold the root's bounds
    // The columns CBC holds in this round: once columns are fixed by
    // reduced cost they are left out of the rounds that follow (CBC counts
    // fixed columns towards its restart, so fixing them by bounds alone
    // would not keep it from restarting).  keep[k] is the caller's column
    // of CBC's column k, at[j] CBC's column of the caller's column j (-1
    // when left out, at its fixed value lo_now[j]); fixed_obj is the
    // objective of the columns left out, in CBC's sense.
    std::vector<int> keep, at;
    double fixed_obj = 0;

    // The caller's point of CBC's point xc.
    void expand(const double *xc, std::vector<double> &x) const
    {
        x.assign(lo_now.begin(), lo_now.end());
        for (size_t k = 0; k < keep.size(); ++k)
            x[keep[k]] = xc[k];
    }

    // A row over the caller's columns as a row over CBC's: the terms of
    // the columns left out move to the right side.
    Row for_cbc(const Row &r) const
    {
        if (keep.size() == static_cast<size_t>(p->ncols))
            return r;
        Row c;
        c.sense = r.sense;
        c.rhs = r.rhs;
        for (size_t k = 0; k < r.ind.size(); ++k) {
            const int j = r.ind[k];
            if (at[j] < 0) {
                c.rhs -= r.val[k] * lo_now[j];
            } else {
                c.ind.push_back(at[j]);
                c.val.push_back(r.val[k]);
            }
        }
        return c;
    }

    // A lower bound on the objective CBC sees (no offset) over every point
    // that satisfies the rows of the LP `si` (the model's, the lazy rows
    // and cuts, all valid for the search) within this round's column
    // bounds, from the LP's row duals: sum of y_i times the row side the
    // sign of y_i selects plus, for each column, its reduced cost times the
    // bound its sign selects.  The duals need not be optimal for this to
    // hold.  The column bounds of the round's first LP, the root's after
    // CBC's reductions, tighten the round's (an LP with every integer
    // column fixed is CBC's check of a candidate, fixed at it, and does not
    // count as the first); the bounds of later LPs, at nodes or in CBC's
    // heuristics, are not valid for the search and play no part.  Kept
    // when it beats the one kept.
    void record_duals(OsiSolverInterface *si)
    {
        if (!si->isProvenOptimal())
            return;
        const int m = si->getNumRows();
        const double *y = si->getRowPrice();
        const double *rlo = si->getRowLower(), *rhi = si->getRowUpper();
        const CoinPackedMatrix *a = si->getMatrixByCol();
        if (!y || !rlo || !rhi || !a || a->getNumCols() < static_cast<int>(keep.size()))
            return;
        dual_y.assign(m, 0.0);
        double bound = fixed_obj;
        for (int i = 0; i < m; ++i) {
            if (y[i] > 0 && rlo[i] > -1e30) {
                dual_y[i] = y[i];
                bound += y[i] * rlo[i];
            } else if (y[i] < 0 && rhi[i] < 1e30) {
                dual_y[i] = y[i];
                bound += y[i] * rhi[i];
            }
        }
        const double *clo = si->getColLower(), *chi = si->getColUpper();
        bool at_candidate = true;
        for (size_t c = 0; c < keep.size() && at_candidate; ++c)
            if (!p->kind.empty() && p->kind[keep[c]] == static_cast<int>(VarKind::kInteger) &&
                clo[c] < chi[c])
                at_candidate = false;
        if (!root_seen) {
            lo_seen = lo_now;
            hi_seen = hi_now;
        }
        if (!root_seen && !at_candidate) {
            root_seen = true;
            for (size_t c = 0; c < keep.size(); ++c) {
                const int j = keep[c];
                lo_seen[j] = std::max(lo_seen[j], clo[c]);
                hi_seen[j] = std::min(hi_seen[j], chi[c]);
                if (lo_seen[j] > hi_seen[j]) {
                    lo_seen = lo_now;
                    hi_seen = hi_now;
                    return;
                }
            }
        }
        const CoinBigIndex *start = a->getVectorStarts();
        const int *len = a->getVectorLengths(), *ind = a->getIndices();
        const double *val = a->getElements();
        dual_d.assign(p->ncols, 0.0);
        for (size_t c = 0; c < keep.size(); ++c) {
            const int j = keep[c];
            double d = cost_min[j];
            for (CoinBigIndex k = start[c]; k < start[c] + len[c]; ++k)
                if (ind[k] < m)
                    d -= dual_y[ind[k]] * val[k];
            dual_d[j] = d;
            if (d > 0) {
                if (lo_seen[j] <= -kInf)
                    return;
                bound += d * lo_seen[j];
            } else if (d < 0) {
                if (hi_seen[j] >= kInf)
                    return;
                bound += d * hi_seen[j];
            }
        }
        if (bound > dual_bound) {
            dual_bound = bound;
            dual_rc = dual_d;
            dual_lo = lo_seen;
            dual_hi = hi_seen;
        }
    }

    // Tightens the bounds of the integer columns that cannot move from
    // the bound of their reduced cost in a point better than the one kept;
    // the number tightened.  The point kept stays within the new bounds.
    int fix_by_reduced_cost()
    {
        if (best_point.empty() || dual_rc.empty() || dual_bound <= -kInf)
            return 0;
        const double cutoff = p->sense * (best_point_obj - p->offset);
        const double room = cutoff - dual_bound + 1e-7 * (1 + std::fabs(cutoff));
        if (room < 0)
            return 0;
        int count = 0;
        for (int j = 0; j < p->ncols; ++j) {
            if (p->kind.empty() || p->kind[j] != static_cast<int>(VarKind::kInteger) ||
                lo_now[j] >= hi_now[j])
                continue;
            const double d = dual_rc[j];
            if (d > 0) {
                double hi = std::floor(dual_lo[j] + room / d + 1e-9);
                if (hi < hi_now[j] && best_point[j] <= hi + int_tol) {
                    hi_now[j] = std::max(hi, lo_now[j]);
                    ++count;
                }
            } else if (d < 0) {
                double lo = std::ceil(dual_hi[j] - room / -d - 1e-9);
                if (lo > lo_now[j] && best_point[j] >= lo - int_tol) {
                    lo_now[j] = std::min(lo, hi_now[j]);
                    ++count;
                }
            }
        }
        fixed_count += count;
        return count;
    }

    // A bound of the search, in CBC's sense, from one of a round whose
    // columns are fixed by reduced cost: that round holds every point
    // better than the one kept, not the others.
    double capped(double bound) const
    {
        if (fixed_count == 0 || best_point.empty())
            return bound;
        return std::min(bound, p->sense * (best_point_obj - p->offset) - fixed_obj);
    }

    // Raises the counts of this round to what CBC tells, and the search's
    // to the rounds before and this one: they never go back, also from one
    // round to the next.
    void count(double nodes, double iters)
    {
        round_nodes = std::max(round_nodes, nodes);
        round_iters = std::max(round_iters, iters);
        if (search) {
            round_nodes = std::max(
                round_nodes, double(search->getNodeCount() + search->getExtraNodeCount()));
            round_iters = std::max(round_iters, double(search->getIterationCount() +
                                                       search->numberExtraIterations()));
        }
        state.nodecount = std::max(state.nodecount, nodes_before + round_nodes);
        state.itercount = std::max(state.itercount, iters_before + round_iters);
    }

    // The caller's column whose branch led to the node CBC is solving on
    // `lp`: the branch of the node it was taken from (CBC makes a node's
    // own record after its LP).  -1 at the root, before CBC's search object
    // is known, and for branches on no single column (SOS sets).
    int branch_column(const void *lp) const
    {
        if (!search || search->solver() != lp)
            return -1;
        const CbcNode *node = search->currentNode();
        const auto *branch =
            node ? dynamic_cast<const CbcBranchingObject *>(node->branchingObject()) : nullptr;
        const CbcObject *object = branch ? branch->object() : nullptr;
        const int c = object ? object->columnNumber() : -1;
        return c >= 0 && c < static_cast<int>(keep.size()) ? keep[c] : -1;
    }

    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    double objective(const double *x) const
    {
        double v = p->offset;
        for (int j = 0; j < p->ncols; ++j)
            v += p->cost[j] * x[j];
        return v;
    }

    bool better(double a, double b) const { return p->sense * a < p->sense * b; }

    // An objective value of the problem CBC sees, in the caller's sense.
    double caller(double v) const { return p->sense * (v + fixed_obj) + p->offset; }

    // True when x satisfies the caller's bounds, rows, SOS and lazy rows.
    bool feasible(const double *x)
    {
        const double tol = std::max(o->feasibility_tol, 1e-6) * 10;
        for (int j = 0; j < p->ncols; ++j)
            if (x[j] < p->col_lo[j] - tol || x[j] > p->col_hi[j] + tol)
                return false;
        if (!integral(x))
            return false;
        if (!holds_whole(x, lazy.size()))
            return false;
        if (!sos_satisfied(*p, {x, size_t(p->ncols)}, tol))
            return false;
        for (const Row &r : lazy)
            if (r.violation(x) > tol)
                return false;
        return true;
    }

    // True when the rows and the first `nlazy` lazy rows hold at x with its
    // integer columns whole, as CBC checks its own incumbents: a column
    // inside the integrality tolerance must not be what satisfies them.
    // With made_whole false, at x as it is.
    bool holds_whole(const double *x, size_t nlazy, bool made_whole = true)
    {
        const double tol = std::max(o->feasibility_tol, 1e-6) * 10;
        whole.assign(x, x + p->ncols);
        if (!p->kind.empty() && made_whole)
            for (int j = 0; j < p->ncols; ++j)
                if (p->kind[j] == 1)
                    whole[j] = std::round(x[j]);
        activity.assign(p->nrows, 0.0);
        for (int j = 0; j < p->ncols; ++j)
            if (whole[j] != 0)
                for (int k = p->a_start[j]; k < p->a_start[j + 1]; ++k)
                    activity[p->a_index[k]] += p->a_value[k] * whole[j];
        for (int i = 0; i < p->nrows; ++i) {
            double scale = 1 + std::fabs(activity[i]) * 1e-9;
            if (activity[i] < p->row_lo[i] - tol * scale ||
                activity[i] > p->row_hi[i] + tol * scale)
                return false;
        }
        for (size_t k = 0; k < nlazy && k < lazy.size(); ++k)
            if (lazy[k].violation(whole.data()) > tol)
                return false;
        return true;
    }

    // The largest distance of an integer column of x from a whole value.
    double fraction(const double *x) const
    {
        double most = 0;
        for (int j = 0; j < p->ncols && !p->kind.empty(); ++j)
            if (p->kind[j] == 1)
                most = std::max(most, std::fabs(x[j] - std::round(x[j])));
        return most;
    }

    // True when CBC holds an incumbent at least as good as a point of
    // objective obj (the caller's sense).
    bool cbc_holds(double obj) const
    {
        if (cbc_best >= kInf)
            return false;
        const double v = p->sense * (obj - p->offset) - fixed_obj;
        return cbc_best <= v + 1e-9 * (1 + std::fabs(v));
    }

    // Keeps x when it is a feasible point better than the one kept.
    void consider(const double *x, double obj)
    {
        if (!best_point.empty() && !better(obj, best_point_obj))
            return;
        if (!feasible(x))
            return;
        best_point.assign(x, x + p->ncols);
        best_point_obj = obj;
        found.push_back(best_point);
        found_obj.push_back(obj);
        state.solcount = std::max(state.solcount, static_cast<int>(found.size()));
    }

    // True when a and b are the same point up to the tolerances (CBC's
    // copy of a candidate may differ from the one shown by rounding).
    bool same_point(const std::vector<double> &a, const std::vector<double> &b) const
    {
        const double tol = std::max({o->feasibility_tol, int_tol, 1e-9}) * 10;
        for (size_t j = 0; j < a.size() && j < b.size(); ++j)
            if (std::fabs(a[j] - b[j]) > tol * (1 + std::fabs(a[j])))
                return false;
        return a.size() == b.size();
    }

    bool integral(const double *x) const
    {
        if (p->kind.empty())
            return true;
        for (int j = 0; j < p->ncols; ++j)
            if (p->kind[j] == 1 && std::fabs(x[j] - std::round(x[j])) > int_tol)
                return false;
        return true;
    }

    // Why the search should stop now, 0 to go on.
    int stop_reason()
    {
        if (stop_status)
            return stop_status;
        if (o->interrupt && o->interrupt->load())
            return kInterrupted;
        double t = elapsed();
        if (o->work_limit < kInf && o->work_limit < o->time_limit && t >= o->work_limit)
            return kWorkLimit;
        if (o->time_limit < kInf && t >= o->time_limit)
            return kTimeLimit;
        const int s = p->sense;
        if (state.solcount > 0 && o->best_obj_stop > -kInf &&
            s * state.best_obj <= o->best_obj_stop)
            return kUserObjLimit;
        if (o->best_bd_stop < kInf && o->best_bd_stop > -kInf && state.best_bound > -kInf &&
            state.best_bound < kInf && s * state.best_bound >= s * o->best_bd_stop)
            return kUserObjLimit;
        return 0;
    }

    // The search's own log (CBC's is off): a table line every
    // display_interval seconds and a summary at the end, in the caller's
    // sense, through Options::log.
    double next_line = 0;
    int user_cuts = 0;
    bool logging() const { return on_node && o->log && o->solver_log; }

    static std::string number(double v)
    {
        if (std::fabs(v) >= kInf)
            return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", v);
        return buf;
    }

    std::string gap_text() const
    {
        if (state.solcount == 0 || std::fabs(state.best_bound) >= kInf)
            return "-";
        double denom = std::fabs(state.best_obj);
        double gap = denom > 0 ? std::fabs(state.best_obj - state.best_bound) / denom : 0.0;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f%%", 100 * gap);
        return buf;
    }

    void log_header()
    {
        if (!logging())
            return;
        o->log("");
        o->log(o->user_callback ? "Branch and cut with a callback (CBC)" : "Branch and cut (CBC)");
        o->log("");
        o->log("     Nodes  Incumbent      BestBound      Gap      Lazy    Cuts     Time");
        next_line = std::max(1.0, o->display_interval);
    }

    // The search's last progress line and the count of what it explored.
    void log_explored(const Result &r)
    {
        log_line(true);
        o->log("");
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "Explored %.0f nodes (%.0f simplex iterations) in %.2f seconds", r.nodecount,
                      r.itercount, r.runtime);
        o->log(buf);
    }

    void log_line(bool force)
    {
        if (!logging() || (!force && state.runtime < next_line))
            return;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%10.0f  %-13s  %-13s  %-7s  %6zu  %6d  %6.0fs",
                      state.nodecount, number(state.solcount ? state.best_obj : kInf).c_str(),
                      number(state.best_bound).c_str(), gap_text().c_str(), lazy.size(), user_cuts,
                      state.runtime);
        o->log(buf);
        const double every = std::max(1.0, o->display_interval);
        while (next_line <= state.runtime)
            next_line += every;
    }

    void progress(Progress::Kind kind)
    {
        state.runtime = elapsed();
        log_line(false);
        if (!o->on_progress)
            return;
        Progress pr{};
        pr.kind = kind;
        pr.runtime = state.runtime;
        pr.objval = state.best_obj;
        pr.objbound = state.best_bound;
        pr.nodecount = state.nodecount;
        pr.itercount = state.itercount;
        if (o->on_progress(pr) && !stop_status)
            stop_status = kInterrupted;
    }

    // Shows a candidate to the handler; true when no lazy row rejects it.
    bool show_candidate(const double *x, double obj, int depth, std::vector<Row> &cuts_out,
                        std::deque<std::vector<double>> &queue)
    {
        NodeView v;
        v.kind = NodeView::kCandidate;
        v.x = x;
        v.ncols = p->ncols;
        v.objval = obj;
        v.depth = depth;
        v.state = &state;
        (*on_node)(v);
        take(v, cuts_out, queue);
        for (const Row &r : lazy)
            if (r.violation(x) > o->feasibility_tol)
                return false;
        consider(x, obj);
        return true;
    }

    // True when the same row (same terms, sense and right side) is a lazy
    // row already: it is kept once.
    bool known(const Row &r) const
    {
        for (const Row &q : lazy)
            if (q.sense == r.sense && q.rhs == r.rhs && q.ind == r.ind && q.val == r.val)
                return true;
        return false;
    }

    void take(NodeView &v, std::vector<Row> &cuts_out, std::deque<std::vector<double>> &queue)
    {
        for (Row &r : v.cuts)
            cuts_out.push_back(std::move(r));
        for (Row &r : v.lazy) {
            cuts_out.push_back(r);
            if (!known(r))
                lazy.push_back(std::move(r));
        }
        state.cutcount += static_cast<int>(v.cuts.size() + v.lazy.size());
        user_cuts += static_cast<int>(v.cuts.size());
        for (auto &pt : v.proposals)
            if (static_cast<int>(pt.size()) == p->ncols)
                queue.push_back(std::move(pt));
    }

    // Proposed points go through the candidate stage one by one.  What the
    // handler proposes while it looks at one of them waits for the next
    // node, so a handler that proposes at every candidate cannot keep a node
    // busy for ever.
    void try_proposals(std::deque<std::vector<double>> &queue, int depth,
                       std::vector<Row> &cuts_out)
    {
        std::deque<std::vector<double>> later;
        while (!queue.empty()) {
            std::vector<double> pt = std::move(queue.front());
            queue.pop_front();
            double obj = objective(pt.data());
            if (!show_candidate(pt.data(), obj, depth, cuts_out, later))
                continue;
            bool improves = state.solcount == 0 || better(obj, state.best_obj);
            if (!improves)
                continue;
            state.best_obj = obj;
        }
        for (auto &pt : later)
            deferred.push_back(std::move(pt));
    }

    // True when the incumbent CBC ended a round with (xc, over CBC's
    // columns) is none of the points the handler accepted and the adapter
    // checked: CBC takes points that break a lazy row by less than its own
    // tolerance (the adapter then handed the row again and never showed the
    // point), and with the point goes every node it pruned against it, so
    // the round proves nothing.  The point is shown to the handler first,
    // which may accept it or give the lazy rows it breaks; a point that is
    // integral only within the integrality tolerance sets a tighter one for
    // the next round, as at a node.
    bool round_void(const double *xc)
    {
        std::vector<double> x;
        expand(xc, x);
        for (const auto &q : found)
            if (same_point(q, x))
                return false;
        if (feasible(x.data())) {
            std::vector<Row> cuts_out;
            std::deque<std::vector<double>> queue;
            const bool taken = show_candidate(x.data(), objective(x.data()), 0, cuts_out, queue);
            for (auto &pt : queue)
                deferred.push_back(std::move(pt));
            if (taken && feasible(x.data()))
                return false;
        }
        if (integral(x.data()) && !holds_whole(x.data(), lazy.size()) &&
            holds_whole(x.data(), lazy.size(), false)) {
            const double tighter = fraction(x.data()) / 10;
            if (tighter >= kTightestTol && tighter < int_tol)
                tighter_tol = tighter;
        }
        return true;
    }

    // Ends the search from inside the cut generator.  CBC looks at its own
    // limits and at the progress callback only between nodes, and a node
    // can keep CBC busy for long (or, before the objective step was set,
    // for ever); a pair of global cuts no point satisfies makes every open
    // node infeasible, so CBC stops at once.  The incumbent CBC holds
    // fails the same cuts and is dropped: the best point kept here stands
    // in for it.
    void stop_now(void *cuts, bool for_good = true)
    {
        if (p->ncols == 0)
            return;
        stopped_by_cuts = stopped_by_cuts || for_good;
        int j = 0;
        double one = 1.0;
        OsiCuts_addGlobalRowCut(cuts, 1, &j, &one, 'L', -1.0);
        OsiCuts_addGlobalRowCut(cuts, 1, &j, &one, 'G', 1.0);
    }

    // Hands a row over the caller's columns to CBC as a global cut.
    void hand(void *cuts, const Row &row) const
    {
        const Row r = for_cbc(row);
        OsiCuts_addGlobalRowCut(cuts, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                                r.sense == '='   ? 'E'
                                : r.sense == '>' ? 'G'
                                                 : 'L',
                                r.rhs);
    }

    // The objective, in CBC's sense, at most that of the point kept less
    // the step a new incumbent must make: every point CBC may still take
    // satisfies it.
    Row cutoff_row() const
    {
        Row r;
        for (int j = 0; j < p->ncols; ++j)
            if (cost_min[j] != 0) {
                r.ind.push_back(j);
                r.val.push_back(cost_min[j]);
            }
        r.sense = '<';
        r.rhs = p->sense * (best_point_obj - p->offset) - std::max(step, o->mip_gap_abs);
        return r;
    }

    void on_cut_callback(void *osi, void *cuts, int level)
    {
        if (int why = stop_reason()) {
            stop_status = why;
            stop_now(cuts);
            return;
        }
        if (restarted) {
            stop_now(cuts, false);
            return;
        }
        const int n = p->ncols;
        if (Osi_getNumCols(osi) != cbc_cols) {
            // A restart on fewer columns: see solve_cbc().
            if (on_node) {
                restarted = true;
                stop_now(cuts, false);
            }
            return;
        }
        const double *sol = Osi_getColSolution(osi);
        if (!sol)
            return;
        if (level == 0 && on_node)
            record_duals(static_cast<OsiSolverInterface *>(osi));
        search_lp = osi;
        if (search && search->solver() == osi && search->tree())
            state.nodes_left = search->tree()->size();
        // Until CBC's search object is known, the iterations of the LP
        // solves shown here.
        count(0, search ? 0
                        : round_iters + static_cast<OsiSolverInterface *>(osi)->getIterationCount());
        expand(sol, scratch);
        const double *x = scratch.data();
        double obj = objective(x);
        std::vector<Row> added;
        std::deque<std::vector<double>> queue, waiting = std::move(deferred);
        deferred.clear();
        // Points proposed earlier (a MIP start, injected ones) come first.
        try_proposals(waiting, level, added);
        // Lazy rows hold for the rest of the search: CBC's pool does not
        // always bring them back, so a node LP that violates one gets it again.
        for (size_t k = lazy_in_model; k < lazy.size(); ++k)
            if (lazy[k].violation(x) > o->feasibility_tol) {
                added.push_back(lazy[k]);
                ++handed_again;
            }

        NodeView v;
        v.kind = NodeView::kNode;
        v.x = x;
        v.ncols = n;
        v.objval = obj;
        v.depth = level;
        v.branch_col = branch_column(osi);
        v.state = &state;
        (*on_node)(v);
        take(v, added, queue);

        // An integral node LP is also an incumbent candidate, unless what the
        // node handler just added already cuts it off.
        bool offered = false;   // x is such a candidate, shown and not cut off
        if (integral(x)) {
            bool cut_off = false;
            for (const Row &r : added)
                if (r.violation(x) > o->feasibility_tol)
                    cut_off = true;
            if (!cut_off && show_candidate(x, obj, level, added, queue) && added.empty()) {
                offered = true;
                if (!last_offer.empty() && same_point(last_offer, {x, x + n}))
                    ++offered_again;
                else
                    last_offer.assign(x, x + n), offered_again = 0;
            }
        }
        try_proposals(queue, level, added);

        for (const Row &added_row : added)
            hand(cuts, added_row);
        // Lazy rows that CBC keeps only as cuts leave its node LPs, and its
        // bound with them: once they come back, a new round makes them rows
        // of the model.
        const size_t fresh = lazy.size() - lazy_in_model;
        const bool edge = offered && !holds_whole(x, lazy.size()) &&
                          holds_whole(x, lazy.size(), false);
        const bool again = offered && offered_again >= kOfferedAgain && o->user_callback;
        const double tighter = fraction(x) / 10;
        const bool can_tighten = tighter >= kTightestTol && tighter < int_tol;
        if (on_node && !restarted && again && can_tighten) {
            tighter_tol = tighter;
            restarted = true;
            stop_now(cuts, false);
        } else if (on_node && !restarted && again && cbc_holds(obj) && !best_point.empty() &&
                   !better(obj, best_point_obj)) {
            // CBC took the point (or one as good) and still offers it at
            // the same node, as when the rows fix the objective: no point
            // below the node beats the one kept, and a cut on the objective
            // at that point ends it as CBC's cutoff should have.
            hand(cuts, cutoff_row());
            offered_again = 0;
        } else if (on_node && !restarted && edge && again && fresh == 0) {
            stop_status = best_point.empty() ? kNumeric : kSuboptimal;
            stop_now(cuts);
            return;
        }
        if (on_node && !restarted && fresh > 0 && offered_again >= kOfferedAgain) {
            restarted = true;
            stop_now(cuts, false);
        }
        if (on_node && keep_restarting && !restarted && fresh > 0 &&
            handed_again >= kRestartAgain) {
            restarted = true;
            stop_now(cuts, false);
        }
        progress(Progress::kPolling);
        if (int why = stop_reason()) {
            stop_status = why;
            stop_now(cuts);
        }
    }
};

void cut_callback(void *osi, void *cuts, void *app, int level, int /*pass*/)
{
    auto *s = static_cast<Search *>(app);
    s->on_cut_callback(osi, cuts, level);
}

// Every incumbent CBC takes; the search object it names is kept for the
// figures the C interface does not give, once it is known to be the one
// whose LPs the generator sees (a model of a heuristic's sub-search dies
// with it).  1 accepts the incumbent.
//
// An incumbent is also what CBC needs before it restarts on the columns its
// reduced costs leave free (at the root, or after 100 nodes, as its special
// options 512 and 32768 ask), so the restart is switched off here, before
// it can happen.  The restarted search runs heuristics of its own, the
// feasibility pump among them, in sub-searches that call neither the
// handler nor the progress callback and do not look at the time limit: one
// such pump ran for minutes past a 20 s limit.  The handler sees the whole
// search instead, and the rounds fix columns by reduced cost themselves.
// A round that starts from a point may still be restarted (CBC takes the
// point without this callback): the restarted search, marked by special
// option 2^26, comes here with the point before its root, and its
// heuristics are switched off.
int incumbent_callback(void *cbc_model, double obj, int, char **, double *, void *app)
{
    auto *s = static_cast<Search *>(app);
    auto *cbc = static_cast<CbcModel *>(cbc_model);
    if (!cbc)
        return 1;
    // The same point offered from here on is offered after CBC took it.
    s->cbc_best = std::min(s->cbc_best, obj);
    s->offered_again = 0;
    cbc->setSpecialOptions(cbc->specialOptions() & ~(512 | 32768));
    if (cbc->specialOptions() & (1 << 26))
        for (int k = 0; k < cbc->numberHeuristics(); ++k)
            cbc->heuristic(k)->setWhen(0);
    if (s->search_lp && cbc->solver() == s->search_lp) {
        s->search = cbc;
        if (s->generators.empty()) {
            // The handler's own generator is left out.
            for (int k = 1; k < cbc->numberCutGenerators(); ++k)
                s->generators.append(" ").append(cbc->cutGenerator(k)->cutGeneratorName());
            if (s->generators.empty())
                s->generators = " none";
        }
    }
    return 1;
}

int progress_callback(Cbc_Model *, const Cbc_ProgressInfo *info, void *app)
{
    auto *s = static_cast<Search *>(app);
    if (info->has_incumbent) {
        double obj = s->caller(info->primal);
        if (s->state.solcount == 0 || s->better(obj, s->state.best_obj))
            s->state.best_obj = obj;
    }
    // With a handler every incumbent CBC takes has been shown as a candidate
    // and counted there once; the start of a later round is CBC's incumbent
    // again but no new solution.
    if (info->kind == CBC_PROGRESS_INCUMBENT)
        s->state.solcount = s->on_node ? std::max(s->state.solcount, 1) : s->state.solcount + 1;
    // A round ended by the adapter's own cuts ends "infeasible", with a
    // bound that says nothing about the model.
    if (info->has_bound && !s->restarted && !s->stopped_by_cuts)
        s->state.best_bound = s->caller(s->capped(info->dual));
    s->count(info->nodes, 0);
    // CBC empties its tree before its final report, also when a limit
    // stopped it with nodes still open.
    if (info->kind != CBC_PROGRESS_FINAL && s->search && s->search->tree())
        s->state.nodes_left = s->search->tree()->size();
    s->progress(Progress::kMip);
    s->progress(Progress::kPolling);
    if (int why = s->stop_reason()) {
        s->stop_status = why;
        return 1;
    }
    return s->restarted ? 1 : 0;
}

}   // namespace

// Ends an LP of the search at its next iteration once the search has a
// reason to stop (the stop flag, Ctrl-C, the time limit): CBC looks at them
// only between LPs, and one LP may take minutes.  The search then ends at
// CBC's next progress report; `lp_stopped` marks that an LP was cut short.
// CBC copies the LP solver, and this handler with it, for its search.
class StopEvents : public ClpEventHandler {
public:
    explicit StopEvents(Search &s) : s_(&s) {}
    int event(Event which) override
    {
        if (which == endOfFactorization)
            keep_sigint_handler();
        if (which != endOfIteration && which != endOfFactorization)
            return -1;
        if (int why = s_->stop_reason()) {
            s_->stop_status = why;
            s_->lp_stopped = true;
            return 0;   // stop the LP
        }
        return -1;
    }
    ClpEventHandler *clone() const override { return new StopEvents(*this); }

private:
    Search *s_;
};

// The LP solver of a round.  CBC's log level leaves the LP solver's own at
// 1: the LP solves of a MIP start (a later round's best point) then print
// to stdout; both of its handlers are set to 0 (the adapter logs the search
// itself).  Its own Ctrl-C handler, installed for each LP, would take the
// signal from the library's handler and end the LP as if by an iteration
// limit: it is switched off, and the stops reach the LP through StopEvents.
void prepare_lp_solver(Cbc_Model *m, Search &s)
{
    auto *clp = static_cast<OsiClpSolverInterface *>(Cbc_getSolverPtr(m));
    if (!clp)
        return;
    // CBC's search takes the LP solver's handler when it is not the
    // default one and has a log level of its own for the first kind of
    // messages: its messages that come before any log level applies (the
    // start of a round "saved") are then dropped with the LP solver's.
    s.silent.setLogLevel(0);
    s.silent.setLogLevel(0, 0);
    clp->passInMessageHandler(&s.silent);
    ClpSolve options;
    options.setSpecialOption(2, 1);   // no interrupt handling
    clp->setSolveOptions(options);
    if (ClpSimplex *simplex = clp->getModelPtr()) {
        simplex->setLogLevel(0);
        StopEvents events(s);
        simplex->passInEventHandler(&events);   // a copy is kept
    }
}

// One CBC model of a round: the problem, with the lazy rows of the rounds
// before as rows of its own and their best point as its MIP start.
Cbc_Model *new_round(const Problem &p, const Options &o, Search &s, bool handler)
{
    Cbc_Model *m = Cbc_newModel();
    // CBC writes to stdout itself unless its log level is 0, set before
    // anything is handed over; the search is logged by the adapter, through
    // Options::log.
    Cbc_setLogLevel(m, 0);

    // The columns of this round: all of them, or, once columns are fixed
    // by reduced cost, those still free and the members of SOS sets (a set
    // without its members fixed at 0 would allow other points); at least
    // one column is kept.
    s.keep.clear();
    s.at.assign(p.ncols, -1);
    s.fixed_obj = 0;
    const bool leave_out = s.fixed_count > 0;
    std::vector<char> in_sos(p.ncols, 0);
    for (int j : p.sos_index)
        in_sos[j] = 1;
    for (int j = 0; j < p.ncols; ++j) {
        if (leave_out && s.lo_now[j] == s.hi_now[j] && std::fabs(s.lo_now[j]) < kInf &&
            !in_sos[j] && !(j == p.ncols - 1 && s.keep.empty())) {
            s.fixed_obj += s.cost_min[j] * s.lo_now[j];
            continue;
        }
        s.at[j] = static_cast<int>(s.keep.size());
        s.keep.push_back(j);
    }
    const int nc = static_cast<int>(s.keep.size());
    std::vector<double> lo(nc), hi(nc), rlo(p.nrows), rhi(p.nrows), shift(p.nrows, 0.0);
    std::vector<int> start(static_cast<size_t>(nc) + 1, 0), index;
    std::vector<double> value, cost(nc);
    for (int j = 0; j < p.ncols; ++j) {
        const int c = s.at[j];
        const int k0 = p.a_start.empty() ? 0 : p.a_start[j];
        const int k1 = p.a_start.empty() ? 0 : p.a_start[j + 1];
        if (c < 0) {
            for (int k = k0; k < k1; ++k)
                shift[p.a_index[k]] += p.a_value[k] * s.lo_now[j];
            continue;
        }
        lo[c] = to_cbc(s.lo_now[j]);
        hi[c] = to_cbc(s.hi_now[j]);
        cost[c] = s.cost_min[j];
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
        any_integer = any_integer ||
                      (!p.kind.empty() && p.kind[s.keep[c]] == static_cast<int>(VarKind::kInteger));
    s.cbc_cols = any_integer ? nc : nc + 1;
    if (!any_integer) {
        lo.push_back(0.0);
        hi.push_back(0.0);
        cost.push_back(0.0);
        start.push_back(start.back());
    }
    Cbc_loadProblem(m, s.cbc_cols, p.nrows, start.data(), index.data(), value.data(), lo.data(),
                    hi.data(), cost.data(), rlo.data(), rhi.data());

    Cbc_setObjSense(m, 1.0);
    for (int c = 0; c < s.cbc_cols; ++c)
        if (c == nc || (!p.kind.empty() && p.kind[s.keep[c]] == static_cast<int>(VarKind::kInteger)))
            Cbc_setInteger(m, c);
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        int rs[2] = {0, p.sos_start[k + 1] - p.sos_start[k]};
        std::vector<int> members(p.sos_index.begin() + p.sos_start[k],
                                 p.sos_index.begin() + p.sos_start[k + 1]);
        for (int &j : members)
            j = s.at[j];
        Cbc_addSOS(m, 1, rs, members.data(), p.sos_weight.data() + p.sos_start[k],
                   p.sos_type[k]);
    }
    // Lazy rows of earlier rounds are rows of the model from now on.
    for (const Row &lazy_row : s.lazy) {
        const Row row = s.for_cbc(lazy_row);
        Cbc_addRow(m, "", static_cast<int>(row.ind.size()), row.ind.data(), row.val.data(),
                   row.sense == '='   ? 'E'
                   : row.sense == '>' ? 'G'
                                      : 'L',
                   row.rhs);
    }
    static const std::vector<double> none;
    const std::vector<double> &mip_start = !s.use_start           ? none
                                           : s.best_point.empty() ? p.start
                                                                  : s.best_point;
    if (handler && !mip_start.empty() && &mip_start == &s.best_point &&
        s.feasible(s.best_point.data())) {
        // The point kept, checked against every row of this round (the lazy
        // rows so far are rows of it), is handed to CBC whole as its first
        // incumbent.  As a MIP start CBC completes and checks it again, and
        // its search takes it without the incumbent callback, free to
        // restart on it (see incumbent_callback()); handed whole, the
        // searches measured restarted less often and ended sooner.
        std::vector<double> x(s.cbc_cols, 0.0);
        for (size_t c = 0; c < s.keep.size(); ++c)
            x[c] = s.best_point[s.keep[c]];
        Cbc_setInitialSolution(m, x.data());
    } else if (!mip_start.empty()) {
        std::vector<int> idx;
        std::vector<double> val;
        for (int j = 0; j < p.ncols; ++j)
            if (mip_start[j] != 1e101 && s.at[j] >= 0) {
                idx.push_back(s.at[j]);
                val.push_back(mip_start[j]);
            }
        if (!idx.empty())
            Cbc_setMIPStartI(m, static_cast<int>(idx.size()), idx.data(), val.data());
    }

    // Parameters.
    Cbc_setIntParam(m, INT_PARAM_THREADS, 0);
    Cbc_setIntParam(m, INT_PARAM_ELAPSED_TIME, 1);
    Cbc_setIntParam(m, INT_PARAM_RANDOM_SEED, o.seed);
    Cbc_setPrimalTolerance(m, o.feasibility_tol);
    Cbc_setDualTolerance(m, o.optimality_tol);
    Cbc_setDblParam(m, DBL_PARAM_INT_TOL, s.int_tol);
    Cbc_setAllowableFractionGap(m, o.mip_gap);
    Cbc_setAllowableGap(m, o.mip_gap_abs);
    if (s.keep.size() != static_cast<size_t>(p.ncols)) {
        // CBC measures its relative gap on the objective it sees, which
        // lacks the columns left out: the relative gap becomes an absolute
        // one, from the smaller in size of the point kept and the bound,
        // when they have the same sign (the gap of the caller's objective
        // is at most that).
        const double best = s.best_point_obj;
        const double bound = p.sense * s.dual_bound + p.offset;
        double gap = o.mip_gap_abs;
        if (!s.best_point.empty() && s.dual_bound > -kInf && best * bound > 0)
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
    if (o.node_limit < 2e9)
        Cbc_setMaximumNodes(m, static_cast<int>(std::max(0.0, o.node_limit - s.nodes_before)));
    if (o.solution_limit < 2000000000)
        Cbc_setMaximumSolutions(m, o.solution_limit);
    if (o.iteration_limit < 2e9)
        Cbc_setMaximumIterations(m, static_cast<int>(o.iteration_limit));
    // The cutoff is on the objective CBC sees: without the offset, and for
    // a maximisation on the negated objective (o.cutoff is already negated).
    if (o.cutoff < kInf && o.cutoff > -kInf)
        Cbc_setCutoff(m, o.cutoff - p.sense * p.offset - s.fixed_obj);
    Cbc_setParameter(m, "progressInterval", "0.05");
    // The cut generators as asked: the whole set, then each family.
    auto cut_level = [](int v) { return v == 0 ? "off" : v == 1 ? "on" : "forceOn"; };
    if (o.cuts >= 0)
        Cbc_setParameter(m, "cutsOnOff", cut_level(o.cuts));
    const std::pair<const char *, int> families[] = {
        {"cliqueCuts", o.clique_cuts},       {"knapsackCuts", o.cover_cuts},
        {"flowCoverCuts", o.flow_cover_cuts}, {"probingCuts", o.implied_cuts},
        {"mixedIntegerRoundingCuts", o.mir_cuts}, {"liftAndProjectCuts", o.lift_project_cuts},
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
    if (!p.sos_type.empty()) {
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
    // CBC's removal of duplicate rows before the root crashes the process
    // on rows a + b <= 10 and a + b >= -10 over free a and b (with a column
    // fixed at 0 beside them, or an SOS set over them).
    Cbc_setParameter(m, "rowReductions", "off");
    // CBC's preprocessing corrupts the heap on the bounded problems that
    // settle a relaxation's rays (sets over columns in one row each).
    if (settling_rays)
        Cbc_setParameter(m, "preprocess", "off");

    if (handler) {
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
        // node for ever.  A step small against the objective's scale keeps
        // every real improvement and ends such a search at its first
        // incumbent, which is optimal there.
        double scale = 1;
        for (int j = 0; j < p.ncols; ++j)
            if (s.cost_min[j] != 0) {
                double b = 1;
                for (double v : {p.col_lo[j], p.col_hi[j]})
                    if (std::fabs(v) < kInf)
                        b = std::max(b, std::fabs(v));
                scale = std::max(scale, std::fabs(s.cost_min[j]) * b);
            }
        s.step = 1e-6 * scale;
        Cbc_setParameter(m, "increment", std::to_string(s.step).c_str());
        Cbc_addCutCallback(m, cut_callback, "halvex", &s, 1, 1);
    }
    Cbc_setProgressCallback(m, progress_callback, &s);
    if (handler)
        Cbc_addIncCallback(m, incumbent_callback, &s);
    prepare_lp_solver(m, s);
    return m;
}

// CBC may end with an incumbent that breaks an SOS set, its objective
// right: strong branching finds a child node feasible and CBC keeps the
// parent's LP point with the child's value.  The point is mended: its
// integer columns fixed at their values, each set's members held at 0
// outside the support the point leans on most (an integer member that is
// not 0 above all), the rest solved for as an LP.  False when that fails.
bool mend_sos_point(const Problem &p, const Options &o, std::vector<double> &x)
{
    Problem q = p;
    q.start.clear();
    q.clear_sos();
    auto fix = [&](int j, double v) {
        if (v < p.col_lo[j] || v > p.col_hi[j])
            return false;
        q.col_lo[j] = q.col_hi[j] = v;
        return true;
    };
    const auto integer = [&](int j) { return !p.kind.empty() && p.kind[j] != 0; };
    for (int j = 0; j < p.ncols; ++j)
        if (integer(j) && !fix(j, std::clamp(std::round(x[j]), p.col_lo[j], p.col_hi[j])))
            return false;
    q.kind.clear();
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        std::vector<std::pair<double, int>> order;
        for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
            order.push_back({p.sos_weight[t], p.sos_index[t]});
        std::sort(order.begin(), order.end());
        auto lean = [&](size_t t) {
            const int j = order[t].second;
            const double v = std::fabs(x[j]);
            return integer(j) && std::round(v) != 0 ? kInf : v;
        };
        const size_t width = std::min(order.size(), size_t(p.sos_type[k]));
        size_t best = 0;
        double most = -1;
        for (size_t t = 0; t + width <= order.size(); ++t) {
            double v = 0;
            for (size_t w = 0; w < width; ++w)
                v += lean(t + w);
            if (v > most) {
                most = v;
                best = t;
            }
        }
        for (size_t t = 0; t < order.size(); ++t)
            if ((t < best || t >= best + width) && !fix(order[t].second, 0.0))
                return false;
    }
    Options qo;
    qo.feasibility_tol = o.feasibility_tol;
    qo.optimality_tol = o.optimality_tol;
    qo.threads = 1;
    Result r = solve(q, qo);
    if (!r.has_solution || r.status != kOptimal ||
        !sos_satisfied(p, r.x, std::max(o.feasibility_tol, 1e-6) * 10))
        return false;
    x = std::move(r.x);
    return true;
}

// The problem with set k's members outside [first, last) of its weight
// order held at 0, and the set over the others (none once it forbids
// nothing more).
Problem restrict_set(const Problem &p, size_t k, size_t first, size_t last)
{
    Problem q = p;
    std::vector<std::pair<double, int>> order;
    for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
        order.push_back({p.sos_weight[t], p.sos_index[t]});
    std::sort(order.begin(), order.end());
    for (size_t t = 0; t < order.size(); ++t)
        if (t < first || t >= last) {
            // Held at 0 within its bounds: a member that cannot be 0 leaves
            // the range empty (the side has no point).
            const int j = order[t].second;
            q.col_lo[j] = std::max(q.col_lo[j], 0.0);
            q.col_hi[j] = std::min(q.col_hi[j], 0.0);
        }
    q.clear_sos();
    q.sos_start.push_back(0);
    for (size_t c = 0; c < p.sos_type.size(); ++c) {
        const bool cut = c == k;
        if (cut && last - first <= size_t(p.sos_type[c]))
            continue;
        q.sos_type.push_back(p.sos_type[c]);
        for (int t = p.sos_start[c]; t < p.sos_start[c + 1]; ++t) {
            if (cut) {
                const auto at = std::find(order.begin(), order.end(),
                                          std::make_pair(p.sos_weight[t], p.sos_index[t]));
                const size_t pos = size_t(at - order.begin());
                if (pos < first || pos >= last)
                    continue;
            }
            q.sos_index.push_back(p.sos_index[t]);
            q.sos_weight.push_back(p.sos_weight[t]);
        }
        q.sos_start.push_back(static_cast<int>(q.sos_index.size()));
    }
    return q;
}

// With SOS sets the LP relaxation may be unbounded where the model is not:
// the sets may cut off every ray of the relaxation (x, y free, x + y >= 0,
// x + 2y <= 0, SOS1 {x, y}: only x = y = 0 is left).  CBC stops at an
// unbounded root without branching, so the first set is branched on here
// as CBC would: its members in weight order split in two halves (SOS2: two
// that share the middle member), each side solved with the others at 0;
// a side whose relaxation is unbounded again branches on in turn.  The
// model is unbounded when a side without sets left is, and its optimum is
// the better side's otherwise.
Result solve_by_branching(const Problem &p, const Options &o, const NodeHandler &on_node,
                          Result unbounded)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto spent = [&] {
        return unbounded.runtime +
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const size_t n = size_t(p.sos_start[1] - p.sos_start[0]);
    const size_t mid = n / 2;
    const bool two = p.sos_type[0] == 2;
    Options quiet = o;
    quiet.log = nullptr;   // the log shows the first search
    Result best;
    bool any = false;
    int open_status = 0;   // a side that ended without a verdict
    double nodes = unbounded.nodecount, iters = unbounded.itercount;
    for (const auto &[first, last] : {std::pair{size_t(0), two ? mid + 1 : mid},
                                      std::pair{mid, n}}) {
        quiet.time_limit = std::max(0.0, o.time_limit - spent());
        const Problem q = restrict_set(p, 0, first, last);
        bool empty = false;
        for (int j = 0; j < q.ncols && !empty; ++j)
            empty = q.col_lo[size_t(j)] > q.col_hi[size_t(j)];
        if (empty) {
            if (!any)
                best.status = kInfeasible;
            continue;
        }
        Result side;
        {
            ++branching_depth;
            struct Leave {
                ~Leave() { --branching_depth; }
            } leave;
            side = solve_cbc(q, quiet, on_node, {});
            // A side without sets whose relaxation is unbounded is unbounded
            // when it has a point at all.
            if ((side.status == kInfOrUnbd || side.status == kUnbounded) && q.sos_type.empty()) {
                Problem f = q;
                f.drop_objective();
                quiet.time_limit = std::max(0.0, o.time_limit - spent());
                const Result fr = solve_cbc(f, quiet, {}, {});
                if (fr.status == kInfeasible)
                    side.status = kInfeasible;
            }
        }
        if (side.status == kInfOrUnbd || side.status == kUnbounded) {
            unbounded.runtime = spent();
            return unbounded;
        }
        nodes += side.nodecount;
        iters += side.itercount;
        if (side.status != kOptimal && side.status != kInfeasible && !open_status)
            open_status = side.status;
        if (side.has_solution && (!any || p.sense * side.objval < p.sense * best.objval)) {
            best = std::move(side);
            any = true;
        } else if (!any && side.status == kInfeasible) {
            best = std::move(side);
        }
    }
    if (open_status)
        best.status = open_status;
    best.runtime = spent();
    best.nodecount = nodes;
    best.itercount = iters;
    return best;
}

namespace {

constexpr double kHuge = 1e15;   // beyond any value a finite optimum of ours takes

// True when a member of one of p's SOS sets lacks a finite bound.
bool free_set_member(const Problem &p)
{
    for (int j : p.sos_index)
        if (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf)
            return true;
    return false;
}

// True when a column of p lacks a finite bound.
bool unbounded_column(const Problem &p)
{
    for (int j = 0; j < p.ncols; ++j)
        if (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf)
            return true;
    return false;
}

}   // namespace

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
int settle_rays(const Problem &p, const Options &o, std::vector<double> &point)
{
    const int n = p.ncols;
    std::vector<char> used(size_t(n), 0);
    for (int j = 0; j < n; ++j)
        used[size_t(j)] = p.a_start[size_t(j) + 1] > p.a_start[size_t(j)];
    for (int j : p.sos_index)
        used[size_t(j)] = 1;
    auto free_dir = [&](int j, int sign) {
        return sign > 0 ? p.col_hi[size_t(j)] >= kInf : p.col_lo[size_t(j)] <= -kInf;
    };
    Problem q;
    q.sense = p.sense;
    std::vector<int> col(size_t(n), -1), dir(size_t(n), -1);
    std::vector<RangeRow> rows(size_t(2 * p.nrows));
    auto add_col = [&](double lo, double hi, double cost, int kind) {
        q.col_lo.push_back(lo);
        q.col_hi.push_back(hi);
        q.cost.push_back(cost);
        q.kind.push_back(kind);
        return q.ncols++;
    };
    for (int j = 0; j < n; ++j) {
        const double lo = p.col_lo[size_t(j)], hi = p.col_hi[size_t(j)];
        const double c = p.sense * p.cost[size_t(j)];
        if (!used[size_t(j)]) {
            // No row holds it: it stays at the point nearest 0, and a cost
            // that a free direction lowers is a ray of its own.
            if ((c < 0 && free_dir(j, 1)) || (c > 0 && free_dir(j, -1)))
                dir[size_t(j)] =
                    add_col(lo > -kInf ? 0.0 : -1.0, hi < kInf ? 0.0 : 1.0, p.cost[size_t(j)], 0);
            continue;
        }
        col[size_t(j)] = add_col(lo, hi, 0.0, p.kind.empty() ? 0 : p.kind[size_t(j)]);
        if (lo > -kInf && hi < kInf)
            continue;
        dir[size_t(j)] = add_col(lo > -kInf ? 0.0 : -1.0, hi < kInf ? 0.0 : 1.0,
                                 p.cost[size_t(j)], 0);
    }
    for (int j = 0; j < n; ++j)
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            const size_t i = size_t(p.a_index[size_t(k)]);
            rows[i].ind.push_back(col[size_t(j)]);
            rows[i].val.push_back(p.a_value[size_t(k)]);
            if (dir[size_t(j)] >= 0) {
                rows[size_t(p.nrows) + i].ind.push_back(dir[size_t(j)]);
                rows[size_t(p.nrows) + i].val.push_back(p.a_value[size_t(k)]);
            }
        }
    for (int i = 0; i < p.nrows; ++i) {
        rows[size_t(i)].lo = p.row_lo[size_t(i)];
        rows[size_t(i)].hi = p.row_hi[size_t(i)];
        RangeRow &row = rows[size_t(p.nrows + i)];
        row.lo = p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf;
        row.hi = p.row_hi[size_t(i)] < kInf ? 0.0 : kInf;
    }
    std::erase_if(rows, [](const RangeRow &row) {
        return row.ind.empty() || (row.lo <= -kInf && row.hi >= kInf);
    });
    // w >= s x + t d for every sign s, t the column and its direction may take.
    std::vector<int> member(size_t(n), -1);
    for (int j : p.sos_index) {
        if (member[size_t(j)] >= 0)
            continue;
        const int w = add_col(0.0, kInf, 0.0, 0);
        member[size_t(j)] = w;
        std::vector<double> sx, sd;
        if (p.col_hi[size_t(j)] > 0)
            sx.push_back(1.0);
        if (p.col_lo[size_t(j)] < 0)
            sx.push_back(-1.0);
        const int d = dir[size_t(j)];
        if (d >= 0 && q.col_hi[size_t(d)] > 0)
            sd.push_back(1.0);
        if (d >= 0 && q.col_lo[size_t(d)] < 0)
            sd.push_back(-1.0);
        for (double a : sx) {
            if (sd.empty())
                rows.push_back({{w, col[size_t(j)]}, {1.0, -a}, 0.0, kInf});
            for (double b : sd)
                rows.push_back({{w, col[size_t(j)], d}, {1.0, -a, -b}, 0.0, kInf});
        }
    }
    q.a_start.assign(1, 0);
    append_rows(q, rows);
    q.sos_type = p.sos_type;
    q.sos_start = p.sos_start;
    q.sos_weight = p.sos_weight;
    for (int j : p.sos_index)
        q.sos_index.push_back(member[size_t(j)]);
    Options qo = o;
    qo.log = nullptr;
    qo.solver_log = false;
    qo.user_callback = false;
    qo.on_progress = nullptr;
    qo.cutoff = kInf;
    qo.best_obj_stop = -kInf;
    qo.best_bd_stop = kInf;
    qo.solution_limit = 2000000000;
    struct Nested {
        Nested() { settling_rays = true; }
        ~Nested() { settling_rays = false; }
    } nested;
    Result r = solve_cbc(q, qo, {}, {});
    if (!r.has_solution || r.status != kOptimal)
        return -1;
    // The point and the direction, checked against p as it stands.
    std::vector<double> x(size_t(n), 0.0), d(size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        x[size_t(j)] = col[size_t(j)] >= 0 ? r.x[size_t(col[size_t(j)])]
                                           : std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
        if (dir[size_t(j)] >= 0)
            d[size_t(j)] = r.x[size_t(dir[size_t(j)])];
    }
    double scale = 1.0, ray = 0.0;
    for (int j = 0; j < n; ++j) {
        scale = std::max(scale, std::fabs(p.cost[size_t(j)]));
        ray += p.sense * p.cost[size_t(j)] * d[size_t(j)];
    }
    if (!(ray < -1e-6 * scale))
        return 0;
    const double tol = 10 * std::max(o.feasibility_tol, 1e-6);
    std::vector<double> ax(size_t(p.nrows), 0.0), ad(size_t(p.nrows), 0.0);
    for (int j = 0; j < n; ++j) {
        const double v = x[size_t(j)];
        if (v < p.col_lo[size_t(j)] - tol || v > p.col_hi[size_t(j)] + tol)
            return -1;
        if (!p.kind.empty() && p.kind[size_t(j)] == 1 && std::fabs(v - std::round(v)) > tol)
            return -1;
        if ((d[size_t(j)] > tol && !free_dir(j, 1)) || (d[size_t(j)] < -tol && !free_dir(j, -1)))
            return -1;
        for (int k = p.a_start[size_t(j)]; k < p.a_start[size_t(j) + 1]; ++k) {
            ax[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * v;
            ad[size_t(p.a_index[size_t(k)])] += p.a_value[size_t(k)] * d[size_t(j)];
        }
    }
    for (int i = 0; i < p.nrows; ++i) {
        const double lo = p.row_lo[size_t(i)], hi = p.row_hi[size_t(i)];
        // A side without a finite value adds nothing to the slack.
        const double slack =
            tol * (1 + std::max(lo > -kInf ? std::fabs(lo) : 0.0, hi < kInf ? std::fabs(hi) : 0.0));
        if ((lo > -kInf && (ax[size_t(i)] < lo - slack || ad[size_t(i)] < -tol)) ||
            (hi < kInf && (ax[size_t(i)] > hi + slack || ad[size_t(i)] > tol)))
            return -1;
    }
    std::vector<double> both(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        both[size_t(j)] = std::fabs(x[size_t(j)]) + std::fabs(d[size_t(j)]);
    if (!sos_satisfied(p, both, tol))
        return -1;
    point = std::move(x);
    return kUnbounded;
}

namespace {

// A verdict of unbounded on p, whose sets stand beside columns without a
// finite bound, stands only with the ray settle_rays found.  Where that
// search was undecided (-1) the verdict stays open; where it found no ray
// (0), or the relaxation was bounded (-2: not looked for), it contradicts
// what is known and proves nothing, unless the relaxation has no point.
void sure_of_rays(const Problem &p, int verdict, int relaxed, Result &r)
{
    if (r.status != kInfOrUnbd && r.status != kUnbounded)
        return;
    r.status = verdict == -1 ? kInfOrUnbd : relaxed == kInfeasible ? kInfeasible : kNumeric;
    r.has_solution = false;
    r.x.clear();
    r.solcount = 0;
    r.objbound = -p.sense * kInf;
}

}   // namespace

// The optimum of p's continuous relaxation (sets dropped, solved by HiGHS)
// when it keeps every set and is integral where p asks: then it is p's.
// CBC's search over sets with unbounded members can stall on Clp's LPs
// over huge values long after that point is at hand.
// `relaxed` takes the relaxation's status.
bool relaxation_answers(const Problem &p, const Options &o, Result &out, int &relaxed)
{
    Problem q = p;
    q.kind.clear();
    q.clear_sos();
    q.start.clear();
    Options lo = o.side_solve();
    Result r = solve(q, lo);
    relaxed = r.status;
    if (r.status != kOptimal || !r.has_solution || r.x.size() < size_t(p.ncols))
        return false;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] != 0 && std::fabs(r.x[size_t(j)] - std::round(r.x[size_t(j)])) > 1e-9)
            return false;
    if (!sos_satisfied(p, r.x, 0.0))
        return false;
    out = Result{};
    out.status = kOptimal;
    out.is_mip = true;
    out.has_solution = true;
    out.x = std::move(r.x);
    out.row_activity = std::move(r.row_activity);
    out.objval = out.objbound = r.objval;
    out.solcount = 1;
    out.runtime = r.runtime;
    out.itercount = r.itercount;
    return true;
}

Result solve_cbc(const Problem &p, const Options &o, const NodeHandler &on_node,
                 std::vector<std::vector<double>> proposals)
{
    Result r;
    r.is_mip = true;
    for (int k : p.kind)
        if (k == static_cast<int>(VarKind::kSemiContinuous) ||
            k == static_cast<int>(VarKind::kSemiInteger)) {
            r.error = "semi-continuous variables are not supported by the CBC solver";
            return r;
        }
    if (!p.q_val.empty()) {
        r.error = "quadratic objectives are not supported by the CBC solver";
        return r;
    }

    Search s;
    s.p = &p;
    s.o = &o;
    s.on_node = on_node ? &on_node : nullptr;
    s.int_tol = o.int_feas_tol;
    s.lo_now = p.col_lo;
    s.hi_now = p.col_hi;
    s.cost_min = p.cost;
    if (p.sense < 0)
        for (double &c : s.cost_min)
            c = -c;
    s.state.best_obj = p.sense * kInf;
    s.state.best_bound = -p.sense * kInf;
    for (auto &pt : proposals)
        if (static_cast<int>(pt.size()) == p.ncols)
            s.deferred.push_back(std::move(pt));
    s.t0 = std::chrono::steady_clock::now();
    // The table's header comes before its first line.
    s.log_header();
    s.progress(Progress::kPolling);
    if (int why = s.stop_reason()) {
        r.status = why;
        r.runtime = s.elapsed();
        return r;
    }
    // Sets beside columns without a finite bound: CBC takes a node whose LP
    // is unbounded for one without a point and prunes it, although the sets
    // below it may leave a finite optimum or a ray.  Where the relaxation is
    // bounded so is every LP below it, and CBC searches; elsewhere a ray
    // that the sets keep is looked for on a bounded problem (settle_rays),
    // and the sets are branched on here until the relaxation is bounded.
    const bool sets_open = !settling_rays && !p.sos_type.empty() && unbounded_column(p);
    const bool free_members = sets_open && free_set_member(p);
    int ray_verdict = -2;   // not looked for
    int relaxed = 0;
    Result relaxation;
    const bool answered = sets_open && relaxation_answers(p, o, relaxation, relaxed);
    auto close_log = [&](const char *last) {
        if (!s.logging())
            return;
        s.state.runtime = r.runtime;
        s.log_explored(r);
        o.log(last);
        o.log("");
    };
    const bool open_relaxation = sets_open && (relaxed == kUnbounded || relaxed == kInfOrUnbd);
    if (open_relaxation && branching_depth == 0) {
        std::vector<double> point;
        ray_verdict = settle_rays(p, o, point);
        if (ray_verdict == kUnbounded) {
            r.status = kUnbounded;
            r.objbound = -p.sense * kInf;
            r.runtime = s.elapsed();
            close_log("No solution found");
            return r;
        }
    }
    if (free_members && answered && !o.user_callback && proposals.empty() && p.start.empty()) {
        r = std::move(relaxation);
        r.runtime = s.elapsed();
        if (s.logging()) {
            s.state.runtime = r.runtime;
            s.state.best_obj = r.objval;
            s.state.best_bound = r.objbound;
            s.state.solcount = 1;
            s.log_line(true);
            o.log("");
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "Explored 0 nodes (%.0f simplex iterations) in %.2f seconds",
                          r.itercount, r.runtime);
            o.log(buf);
            std::snprintf(buf, sizeof buf, "Best objective %.9e, best bound %.9e, gap 0.0000%%",
                          r.objval, r.objbound);
            o.log(buf);
            o.log("");
        }
        return r;
    }
    if (open_relaxation) {
        Result open;
        open.is_mip = true;
        open.status = kInfOrUnbd;
        open.objbound = -p.sense * kInf;
        open.runtime = s.elapsed();
        Result b = solve_by_branching(p, o, on_node, std::move(open));
        if (branching_depth == 0)
            sure_of_rays(p, ray_verdict, relaxed, b);
        return b;
    }
    // CBC may restart its search on a model of fewer columns (those its
    // reduced costs leave free), where the handler's rows and candidates
    // mean nothing.  The adapter ends that search and starts a round of its
    // own instead: the lazy rows become rows of the model, the best point
    // its start, and the columns the root duals fix against that point
    // are left out.  Each round starts with a stronger model, a better
    // point or fewer columns.  A round that brought none of them would be
    // followed by the same round again: the next one starts without that
    // point, and when that one brings nothing new either the search ends
    // with the best point kept, optimal only if the bound of the rounds
    // proves it.  A search CBC restarts without the handler cannot be
    // trusted: its incumbents are never checked against the lazy rows, and
    // it prunes against them.
    Cbc_Model *m = nullptr;
    struct Free {
        Cbc_Model *&m;
        ~Free()
        {
            if (m)
                Cbc_deleteModel(m);
        }
    } free_model{m};
    size_t lazy_before = 0;
    double best_before = kInf;
    for (;;) {
        m = new_round(p, o, s, on_node != nullptr);
        s.restarted = false;
        s.search = nullptr;
        s.search_lp = nullptr;
        s.round_nodes = s.round_iters = 0;
        s.state.nodes_left = 0;   // the open nodes of this round's search, once known
        s.lazy_in_model = s.lazy.size();
        s.handed_again = 0;
        s.last_offer.clear();
        s.offered_again = 0;
        s.cbc_best = kInf;
        s.dual_bound = -kInf;
        s.dual_rc.clear();
        s.root_seen = false;
        const double bound_before = s.state.best_bound;
        Cbc_solve(m);
        // CBC's search object is gone with the search.
        s.search = nullptr;
        // A round that ended of itself with an incumbent the adapter does not
        // hold proves nothing, its bound included: another round follows.
        if (on_node && o.user_callback && !s.restarted && !s.stop_status) {
            const double *xc = Cbc_bestSolution(m);
            if (xc && s.round_void(xc)) {
                s.restarted = true;
                s.state.best_bound = bound_before;
            }
        }
        s.count(Cbc_getNodeCount(m), Cbc_getIterationCount(m));
        s.nodes_before += s.round_nodes;
        s.iters_before += s.round_iters;
        s.round_nodes = s.round_iters = 0;
        ++s.rounds;
        if (!s.restarted || s.stop_status)
            break;
        const double best = s.best_point.empty() ? kInf : p.sense * s.best_point_obj;
        const bool tightened = s.tighter_tol > 0;
        if (tightened)
            s.int_tol = s.tighter_tol;
        s.tighter_tol = 0;
        // A round that brought nothing new no longer restarts for lazy rows
        // handed again; a second one in a row ends the search.
        const bool fixed = s.fix_by_reduced_cost() > 0;
        const bool progress =
            s.lazy.size() > lazy_before || best < best_before || fixed || tightened;
        if (!progress && !s.use_start) {
            s.gave_up = true;
            break;
        }
        s.keep_restarting = s.keep_restarting && progress;
        s.use_start = progress;
        lazy_before = s.lazy.size();
        best_before = best;
        Cbc_deleteModel(m);
        m = nullptr;
    }
    r.runtime = s.elapsed();

    const int status = Cbc_status(m), secondary = Cbc_secondaryStatus(m);
    const double *best = Cbc_bestSolution(m);
    bool has = best != nullptr;
    double obj = 0;
    r.itercount = s.iters_before;
    r.nodecount = s.nodes_before;
    if (has) {
        s.expand(best, r.x);
        obj = s.objective(r.x.data());
        // CBC's incumbent must respect the lazy rows as well; when it does
        // not, the best point kept by us stands in for it.
        for (const Row &row : s.lazy)
            if (row.violation(r.x.data()) > 10 * o.feasibility_tol) {
                has = false;
                r.x.clear();
                break;
            }
        if (has && !sos_satisfied(p, r.x, std::max(o.feasibility_tol, 1e-6) * 10)) {
            has = mend_sos_point(p, o, r.x);
            if (has)
                obj = s.objective(r.x.data());
            else
                r.x.clear();
        }
    }
    // CBC's last word on its incumbent is an LP over the model's rows with
    // the integer columns fixed: the continuous columns may move to another
    // point of the same objective, one that breaks a lazy row the handler
    // never had to give (it accepted the incumbent as it was).  With a
    // handler the point reported is one it accepted and the adapter checked:
    // CBC's stands only when it is one of those kept or passes the checks
    // against every lazy row so far (a round that ended of itself showed it
    // to the handler: see round_void()).
    // Without a callback of the caller's, CBC's stands also when it is
    // better than every one kept beyond the gap allowed.
    const bool unknown =
        has && on_node &&
        std::none_of(s.found.begin(), s.found.end(),
                     [&](const std::vector<double> &q) { return s.same_point(q, r.x); });
    bool accepted_only = false;
    if (unknown && o.user_callback && !s.feasible(r.x.data())) {
        has = false;
        r.x.clear();
    } else if (unknown && !o.user_callback && !s.best_point.empty()) {
        const double slack =
            std::max({o.mip_gap_abs, o.mip_gap * std::fabs(obj), 1e-9 * (1 + std::fabs(obj))});
        accepted_only =
            !(s.better(obj, s.best_point_obj) && std::fabs(obj - s.best_point_obj) > slack);
    }
    // A kept point made infeasible by lazy rows added after it was kept
    // does not count.
    if (!s.best_point.empty() && (!has || accepted_only || s.better(s.best_point_obj, obj)) &&
        s.feasible(s.best_point.data())) {
        r.x = s.best_point;
        obj = s.best_point_obj;
        has = true;
    }
    r.has_solution = has;
    r.objval = obj;
    // The other solutions: points kept during the search that still satisfy
    // every row and lazy row, each once, best first.
    if (has) {
        std::vector<size_t> order;
        for (size_t k = 0; k < s.found.size(); ++k)
            if (!s.same_point(s.found[k], r.x) && s.feasible(s.found[k].data()))
                order.push_back(k);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return s.better(s.found_obj[a], s.found_obj[b]);
        });
        for (size_t k : order) {
            if (std::any_of(r.pool_x.begin(), r.pool_x.end(),
                            [&](const std::vector<double> &q) { return s.same_point(q, s.found[k]); }))
                continue;
            r.pool_x.push_back(s.found[k]);
            r.pool_obj.push_back(s.found_obj[k]);
        }
    }
    r.solcount = has ? 1 + static_cast<int>(r.pool_x.size()) : 0;
    double bound = Cbc_getBestPossibleObjValue(m);
    r.objbound = std::fabs(bound) < 1e50 ? s.caller(s.capped(bound)) : s.state.best_bound;

    if (status == 0) {
        if (has)
            r.status = kOptimal;
        else if (Cbc_isContinuousUnbounded(m))
            r.status = kInfOrUnbd;   // settled by the caller when asked
        else if (o.cutoff < kInf && o.cutoff > -kInf)
            r.status = kCutoff;
        else
            r.status = kInfeasible;
    } else if (status == 1 || status == 5) {
        switch (secondary) {
        case 1: r.status = (o.cutoff < kInf && o.cutoff > -kInf) ? kCutoff : kInfeasible; break;
        case 2: r.status = kOptimal; break;
        // Without a node limit of ours, CBC's own Ctrl-C handler stopped it.
        case 3: r.status = o.node_limit < 2e9 ? kNodeLimit : kInterrupted; break;
        case 4:
            r.status = (o.work_limit < o.time_limit && r.runtime >= o.work_limit) ? kWorkLimit
                                                                                  : kTimeLimit;
            break;
        case 6: r.status = kSolutionLimit; break;
        case 7: r.status = kInfOrUnbd; break;   // settled by the caller when asked
        case 8: r.status = kIterationLimit; break;
        default: r.status = s.stop_status ? s.stop_status : kInterrupted; break;
        }
        if (s.stop_status)
            r.status = s.stop_status;
    } else {
        r.status = kNumeric;
    }
    // Stopped by the adapter's own cuts: what CBC concluded after them
    // (infeasible, its bound) says nothing about the model.
    if (s.stopped_by_cuts) {
        r.status = s.stop_status;
        r.objbound = s.state.best_bound;
    }
    // Rounds that brought nothing new: the best point kept, optimal when
    // the bound of the rounds proves it within the gap tolerances.
    if (s.gave_up) {
        r.objbound = s.state.best_bound;
        const double gap = std::fabs(obj - r.objbound);
        const bool proven = has && std::fabs(r.objbound) < kInf &&
                            (!s.better(r.objbound, obj) || gap <= o.mip_gap_abs ||
                             gap <= o.mip_gap * std::fabs(obj));
        r.status = !has ? kInterrupted : proven ? kOptimal : kSuboptimal;
    }
    // A search with an LP cut short by a stop proves nothing: CBC may have
    // taken the LP's point for its node's answer.
    if (s.lp_stopped && s.stop_status)
        r.status = s.stop_status;
    // A search that a stop or the time limit ended, with no point found,
    // proves nothing: CBC may call what is left of it infeasible (a stop
    // given at a moment the adapter's cuts do not cover).
    if (!has && r.status == kInfeasible) {
        if (s.stop_status)
            r.status = s.stop_status;
        else if (r.runtime >= o.time_limit)
            r.status = kTimeLimit;
    }
    if (r.status == kInfeasible || r.status == kInfOrUnbd || r.status == kUnbounded ||
        r.status == kCutoff) {
        r.has_solution = false;
        r.x.clear();
        r.solcount = 0;
        r.pool_x.clear();
        r.pool_obj.clear();
    }
    if (r.has_solution) {
        if (r.status == kOptimal)
            r.objbound = s.better(r.objbound, r.objval) ? r.objbound : r.objval;
        double denom = std::fabs(r.objval);
        r.mipgap = denom > 0 ? std::fabs(r.objval - r.objbound) / denom
                             : (r.objval == r.objbound ? 0.0 : kInf);
    } else if (r.status != kInfeasible && r.status != kInfOrUnbd && r.status != kUnbounded &&
               r.status != kCutoff && r.status != kNumeric) {
        r.has_bound = std::fabs(r.objbound) < kInf;
    }
    if (s.logging()) {
        s.state.runtime = r.runtime;
        s.state.nodecount = std::max(s.state.nodecount, r.nodecount);
        if (r.has_solution) {
            s.state.best_obj = r.objval;
            s.state.solcount = std::max(s.state.solcount, 1);
        }
        s.state.best_bound = r.objbound;
        s.log_explored(r);
        char buf[200];
        if (o.user_callback) {
            std::snprintf(buf, sizeof buf, "Lazy constraints added: %zu, user cuts added: %d",
                          s.lazy.size(), s.user_cuts);
            o.log(buf);
        }
        if (r.has_solution)
            std::snprintf(buf, sizeof buf, "Best objective %.9e, best bound %.9e, gap %.4f%%",
                          r.objval, r.objbound, 100 * std::min(r.mipgap, 1e9));
        else
            std::snprintf(buf, sizeof buf, "No solution found");
        o.log(buf);
        if (!s.generators.empty())
            o.log("Cut generators:" + s.generators);
        o.log("");
    }
    // A member at CBC's own infinity is no point of the model.
    if (free_members) {
        bool huge = r.has_solution && std::fabs(r.objval) >= kHuge;
        for (size_t j = 0; r.has_solution && j < r.x.size() && !huge; ++j)
            huge = std::fabs(r.x[j]) >= kHuge;
        if (huge) {
            r.status = kNumeric;
            r.has_solution = false;
            r.x.clear();
            r.solcount = 0;
            return r;
        }
    }
    if ((r.status == kInfOrUnbd || r.status == kUnbounded) && !p.sos_type.empty()) {
        Result b = solve_by_branching(p, o, on_node, std::move(r));
        if (sets_open && branching_depth == 0)
            sure_of_rays(p, ray_verdict, relaxed, b);
        return b;
    }
    if (sets_open && branching_depth == 0)
        sure_of_rays(p, ray_verdict, relaxed, r);
    // CBC may fail on a model the reformulation found without a point (a
    // row 0 >= 1): the relaxation's verdict settles it.
    if (sets_open && relaxed == kInfeasible && r.status == kNumeric && !r.has_solution)
        r.status = kInfeasible;
    return r;
}

}   // namespace hvx::solve
