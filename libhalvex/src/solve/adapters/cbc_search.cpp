// cbc_search.cpp: the node handler's plumbing of a CBC search: CBC's cut
// generator, incumbent and progress callbacks, and the LP solver's stops.
//
// The node handler rides on CBC's cut-generator callback, called at every
// node LP (howOften 1) and at every integral point CBC is about to accept
// (atSolution 1).  Preprocessing is off while a handler is installed, so the
// generator's solver has exactly the caller's columns, and CBC runs on one
// thread, so every handler call happens on the calling thread.  Cuts and lazy
// rows go back as global row cuts; a candidate that violates one is
// rejected by CBC and its node LP re-solved.
#include "solve/adapters/cbc_search.hpp"

#include <algorithm>
#include <cmath>

#include "CbcBranchingObject.hpp"
#include "CbcCutGenerator.hpp"
#include "CbcHeuristic.hpp"
#include "CbcModel.hpp"
#include "CbcNode.hpp"
#include "CbcTree.hpp"
#include "ClpEventHandler.hpp"
#include "ClpSimplex.hpp"
#include "ClpSolve.hpp"
#include "OsiClpSolverInterface.hpp"
#include "OsiSolverInterface.hpp"

#include "solve/adapters/interrupts.hpp"

namespace hvx::solve::cbc {

Search::Search(const Problem &p, const Options &o, const NodeHandler *on_node)
    : p(&p), o(&o), on_node(on_node), kept(p, o, lazy), cols(p),
      log(o, state, lazy, on_node != nullptr)
{
    state.best_obj = p.sense * kInf;
    state.best_bound = -p.sense * kInf;
    budget = o.budget;
    t0 = std::chrono::steady_clock::now();
}

void Search::count(double nodes, double iters)
{
    round.nodes = std::max(round.nodes, nodes);
    round.iters = std::max(round.iters, iters);
    if (CbcModel *search = round.search) {
        round.nodes =
            std::max(round.nodes, double(search->getNodeCount() + search->getExtraNodeCount()));
        round.iters = std::max(
            round.iters, double(search->getIterationCount() + search->numberExtraIterations()));
    }
    state.nodecount = std::max(state.nodecount, nodes_before + round.nodes);
    state.itercount = std::max(state.itercount, iters_before + round.iters);
}

void Search::end_round()
{
    budget->spend(round.iters, round.nodes);
    nodes_before += round.nodes;
    iters_before += round.iters;
    round.nodes = round.iters = round.lp_iters = 0;
}

int Search::branch_column(const void *lp) const
{
    CbcModel *search = round.search;
    if (!search || search->solver() != lp)
        return -1;
    const CbcNode *node = search->currentNode();
    const auto *branch =
        node ? dynamic_cast<const CbcBranchingObject *>(node->branchingObject()) : nullptr;
    const CbcObject *object = branch ? branch->object() : nullptr;
    const int c = object ? object->columnNumber() : -1;
    return c >= 0 && c < static_cast<int>(cols.keep.size()) ? cols.keep[c] : -1;
}

double Search::elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool Search::cbc_holds(double obj) const
{
    if (round.cbc_best >= kInf)
        return false;
    const double v = p->sense * (obj - p->offset) - cols.fixed_obj;
    return round.cbc_best <= v + 1e-9 * (1 + std::fabs(v));
}

bool Search::took_unkept() const
{
    if (round.cbc_best >= kInf)
        return false;
    if (kept.point.empty())
        return true;
    const double v = p->sense * (kept.point_obj - p->offset) - cols.fixed_obj;
    return round.cbc_best < v - std::max(step, 1e-9 * (1 + std::fabs(v)));
}

void Search::consider(const double *x, double obj)
{
    if (!kept.consider(x, obj))
        return;
    state.solcount = std::max(state.solcount, static_cast<int>(kept.found.size()));
    if (o->on_incumbent)
        o->on_incumbent(x, p->ncols, obj);
}

int Search::stop_reason()
{
    if (stop_status)
        return stop_status;
    if (o->interrupt && o->interrupt->load())
        return kInterrupted;
    if (budget->reached(std::max(round.iters, round.lp_iters), round.nodes))
        return budget->out;
    double t = elapsed();
    if (o->work_limit < kInf && o->work_limit < o->time_limit && t >= o->work_limit)
        return kWorkLimit;
    if (o->time_limit < kInf && t >= o->time_limit)
        return kTimeLimit;
    const int s = p->sense;
    if (state.solcount > 0 && o->best_obj_stop > -kInf && s * state.best_obj <= o->best_obj_stop)
        return kUserObjLimit;
    if (o->best_bd_stop < kInf && o->best_bd_stop > -kInf && state.best_bound > -kInf &&
        state.best_bound < kInf && s * state.best_bound >= s * o->best_bd_stop)
        return kUserObjLimit;
    return 0;
}

void Search::progress(Progress::Kind kind)
{
    state.runtime = elapsed();
    log.line(false);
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

bool Search::show_candidate(const double *candidate, int depth, std::vector<Row> &cuts_out,
                            std::deque<std::vector<double>> &queue)
{
    // The handler sees the point that is kept and reported, its columns
    // within their bounds, and the objective at that point.
    std::vector<double> shown(candidate, candidate + p->ncols);
    kept.within_bounds(shown);
    const double *x = shown.data();
    const double obj = kept.objective(x);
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

bool Search::known(const Row &r) const
{
    for (const Row &q : lazy)
        if (q.sense == r.sense && q.rhs == r.rhs && q.ind == r.ind && q.val == r.val)
            return true;
    return false;
}

void Search::take(NodeView &v, std::vector<Row> &cuts_out, std::deque<std::vector<double>> &queue)
{
    for (Row &r : v.cuts)
        cuts_out.push_back(std::move(r));
    for (Row &r : v.lazy) {
        cuts_out.push_back(r);
        if (!known(r))
            lazy.push_back(std::move(r));
    }
    state.cutcount += static_cast<int>(v.cuts.size() + v.lazy.size());
    log.user_cuts += static_cast<int>(v.cuts.size());
    for (auto &pt : v.proposals)
        if (static_cast<int>(pt.size()) == p->ncols)
            queue.push_back(std::move(pt));
}

void Search::try_proposals(std::deque<std::vector<double>> &queue, int depth,
                           std::vector<Row> &cuts_out)
{
    std::deque<std::vector<double>> later;
    while (!queue.empty()) {
        std::vector<double> pt = std::move(queue.front());
        queue.pop_front();
        if (!show_candidate(pt.data(), depth, cuts_out, later))
            continue;
        kept.within_bounds(pt);
        const double obj = kept.objective(pt.data());
        bool improves = state.solcount == 0 || kept.better(obj, state.best_obj);
        if (!improves)
            continue;
        state.best_obj = obj;
    }
    for (auto &pt : later)
        deferred.push_back(std::move(pt));
}

bool Search::round_void(const double *xc)
{
    std::vector<double> x;
    cols.expand(xc, x);
    kept.within_bounds(x);
    // A point kept that a lazy row given since breaks (x0 at 3.000001 kept,
    // then CBC's own check with x0 at 3 brought the row) no longer stands.
    for (auto &q : kept.found)
        if (kept.same_point(q, x) && kept.feasible(q.data()))
            return false;
    if (kept.feasible(x.data())) {
        std::vector<Row> cuts_out;
        std::deque<std::vector<double>> queue;
        const bool taken = show_candidate(x.data(), 0, cuts_out, queue);
        for (auto &pt : queue)
            deferred.push_back(std::move(pt));
        if (taken && kept.feasible(x.data()))
            return false;
    }
    if (kept.integral(x.data()) && !kept.holds_whole(x.data(), lazy.size()) &&
        kept.holds_whole(x.data(), lazy.size(), false)) {
        const double tighter = kept.fraction(x.data()) / 10;
        if (tighter >= kTightestTol && tighter < kept.int_tol)
            round.tighter_tol = tighter;
    }
    // CBC's point breaks a row as written by more than the caller's
    // tolerance: CLP held it only after scaling (an equality broken by
    // 5.4e-6, the model infeasible).  The handler turns such a point down
    // and CBC, its rows unchanged, ends the next round on it again.
    if (!kept.holds_whole(x.data(), lazy.size(), false, o->feasibility_tol))
        round.unscale = true;
    return true;
}

void Search::stop_now(void *cuts, bool for_good)
{
    if (p->ncols == 0)
        return;
    stopped_by_cuts = stopped_by_cuts || for_good;
    int j = 0;
    double one = 1.0;
    OsiCuts_addGlobalRowCut(cuts, 1, &j, &one, 'L', -1.0);
    OsiCuts_addGlobalRowCut(cuts, 1, &j, &one, 'G', 1.0);
}

void Search::hand(void *cuts, const Row &row) const
{
    const Row r = cols.for_cbc(row);
    OsiCuts_addGlobalRowCut(cuts, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                            r.sense == '='   ? 'E'
                            : r.sense == '>' ? 'G'
                                             : 'L',
                            r.rhs);
}

Row Search::cutoff_row() const
{
    Row r;
    for (int j = 0; j < p->ncols; ++j)
        if (cols.cost_min[j] != 0) {
            r.ind.push_back(j);
            r.val.push_back(cols.cost_min[j]);
        }
    r.sense = '<';
    r.rhs = p->sense * (kept.point_obj - p->offset) - std::max(step, o->mip_gap_abs);
    return r;
}

void Search::on_cut_callback(void *osi, void *cuts, int level)
{
    if (int why = stop_reason()) {
        stop_status = why;
        stop_now(cuts);
        return;
    }
    if (round.restarting()) {
        stop_now(cuts, false);
        return;
    }
    const int n = p->ncols;
    round.node_seen = true;
    if (Osi_getNumCols(osi) != round.cbc_cols) {
        // A restart on fewer columns: see run_rounds().
        if (on_node) {
            restart(RoundEnd::kRestart);
            stop_now(cuts, false);
        }
        return;
    }
    const double *sol = Osi_getColSolution(osi);
    if (!sol)
        return;
    if (level == 0 && on_node)
        cols.record_duals(static_cast<OsiSolverInterface *>(osi));
    round.search_lp = osi;
    CbcModel *search = round.search;
    if (search && search->solver() == osi && search->tree())
        state.nodes_left = search->tree()->size();
    // Until CBC's search object is known, the iterations of the LP
    // solves shown here.
    count(0,
          search ? 0 : round.iters + static_cast<OsiSolverInterface *>(osi)->getIterationCount());
    cols.expand(sol, scratch);
    const double *x = scratch.data();
    double obj = kept.objective(x);
    std::vector<Row> added;
    const size_t lazy_at_call = lazy.size();
    std::deque<std::vector<double>> queue, waiting = std::move(deferred);
    deferred.clear();
    // Points proposed earlier (a MIP start, injected ones) come first.
    try_proposals(waiting, level, added);
    // Lazy rows hold for the rest of the search: CBC's pool does not
    // always bring them back, so a node LP that violates one gets it again.
    for (size_t k = round.lazy_in_model; k < lazy.size(); ++k)
        if (lazy[k].violation(x) > o->feasibility_tol) {
            added.push_back(lazy[k]);
            ++round.handed_again;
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
    // The candidate, its columns brought within their bounds, breaks a lazy
    // row that x holds: CBC holds x3 at -6e-6 under its bound 0 to meet a
    // lazy row, which x3 at 0 breaks.  The handler gives that row again,
    // CBC's LP already holds it, and the same point comes back at node
    // after node: it is counted as offered again, and the same remedies
    // follow (a tighter integrality tolerance, a round unscaled, or the
    // end of the search without a claim of optimality).
    bool off_bounds = false;
    if (kept.integral(x)) {
        bool cut_off = false;
        for (const Row &r : added)
            if (r.violation(x) > o->feasibility_tol)
                cut_off = true;
        const bool taken = !cut_off && show_candidate(x, level, added, queue);
        off_bounds = !cut_off && !taken &&
                     std::all_of(lazy.begin(), lazy.end(), [&](const Row &r) {
                         return r.violation(x) <= o->feasibility_tol;
                     });
        if ((taken && added.empty()) || off_bounds) {
            offered = true;
            if (!round.last_offer.empty() && kept.same_point(round.last_offer, {x, x + n}))
                ++round.offered_again;
            else
                round.last_offer.assign(x, x + n), round.offered_again = 0;
        }
    }
    try_proposals(queue, level, added);

    for (const Row &added_row : added)
        hand(cuts, added_row);
    // Lazy rows that CBC keeps only as cuts leave its node LPs, and its
    // bound with them: once they come back, a new round makes them rows
    // of the model.
    const size_t fresh = lazy.size() - round.lazy_in_model;
    const bool edge =
        offered && !kept.holds_whole(x, lazy.size()) && kept.holds_whole(x, lazy.size(), false);
    // The handler took the point, yet it breaks a row as written (an
    // equality by 1.016e-5, held by CLP only after scaling), so it is not
    // kept: CBC, which holds it feasible, offers it at the same node again
    // and again.  The same remedies follow as for a point off its bounds.
    const bool off_rows = offered && !kept.holds_whole(x, lazy.size(), false);
    const bool again = offered && round.offered_again >= kOfferedAgain && o->user_callback;
    const double tighter = kept.fraction(x) / 10;
    const bool can_tighten = tighter >= kTightestTol && tighter < kept.int_tol;
    const bool restarted = round.restarting();
    if (on_node && !restarted && again && can_tighten) {
        round.tighter_tol = tighter;
        restart(RoundEnd::kTighterTol);
        stop_now(cuts, false);
    } else if (on_node && !restarted && again && cbc_holds(obj) && !kept.point.empty() &&
               !kept.better(obj, kept.point_obj)) {
        // CBC took the point (or one as good) and still offers it at
        // the same node, as when the rows fix the objective: no point
        // below the node beats the one kept, and a cut on the objective
        // at that point ends it as CBC's cutoff should have.
        hand(cuts, cutoff_row());
        round.offered_again = 0;
    } else if (on_node && !restarted && (off_bounds || off_rows) && again && fresh == 0 &&
               !unscaled) {
        round.unscale = true;
        restart(RoundEnd::kUnscaled);
        stop_now(cuts, false);
    } else if (on_node && !restarted && (edge || off_bounds || off_rows) && again && fresh == 0) {
        // The verdict of the rounds, unless the search without CBC settles
        // the model within its budget.
        stop_status = kept.point.empty() ? kNumeric : kSuboptimal;
        if (p->sos_type.empty())
            round.end = RoundEnd::kExact;
        exact_budget = kExactBudget;
        stop_now(cuts);
        return;
    }
    // The same node LP, and no lazy row it had not seen: a row handed again
    // (x0 at -6 breaks a lazy row by 9.5e-6 that CBC holds as a row of its
    // model, scaled) changes nothing either.
    if (lazy.size() == lazy_at_call && !round.last_node.empty() &&
        kept.same_point(round.last_node, {x, x + n}))
        ++round.stalled;
    else
        round.last_node.assign(x, x + n), round.stalled = 0;
    if (on_node && o->user_callback && !round.restarting() && round.stalled >= kStalled &&
        p->sos_type.empty()) {
        stop_status = kept.point.empty() ? kNumeric : kSuboptimal;
        round.end = RoundEnd::kExact;
        stop_now(cuts);
        return;
    }
    if (on_node && !round.restarting() && fresh > 0 && round.offered_again >= kOfferedAgain) {
        restart(RoundEnd::kRestart);
        stop_now(cuts, false);
    }
    if (on_node && keep_restarting && !round.restarting() && fresh > 0 &&
        round.handed_again >= kRestartAgain) {
        restart(RoundEnd::kRestart);
        stop_now(cuts, false);
    }
    progress(Progress::kPolling);
    if (int why = stop_reason()) {
        stop_status = why;
        stop_now(cuts);
    }
}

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
    s->round.cbc_best = std::min(s->round.cbc_best, obj);
    s->round.offered_again = 0;
    cbc->setSpecialOptions(cbc->specialOptions() & ~(512 | 32768));
    if (cbc->specialOptions() & (1 << 26))
        for (int k = 0; k < cbc->numberHeuristics(); ++k)
            cbc->heuristic(k)->setWhen(0);
    if (s->round.search_lp && cbc->solver() == s->round.search_lp) {
        s->round.search = cbc;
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
        double obj = s->cols.caller(info->primal);
        if (s->state.solcount == 0 || s->kept.better(obj, s->state.best_obj))
            s->state.best_obj = obj;
    }
    // With a handler every incumbent CBC takes has been shown as a candidate
    // and counted there once; the start of a later round is CBC's incumbent
    // again but no new solution.
    if (info->kind == CBC_PROGRESS_INCUMBENT)
        s->state.solcount = s->on_node ? std::max(s->state.solcount, 1) : s->state.solcount + 1;
    // A round ended by the adapter's own cuts ends "infeasible", with a
    // bound that says nothing about the model.
    if (info->has_bound && !s->round.restarting() && !s->stopped_by_cuts)
        s->state.best_bound = s->cols.caller(s->cols.capped(info->dual, s->kept));
    s->count(info->nodes, 0);
    // CBC empties its tree before its final report, also when a limit
    // stopped it with nodes still open.
    if (info->kind != CBC_PROGRESS_FINAL && s->round.search && s->round.search->tree())
        s->state.nodes_left = s->round.search->tree()->size();
    s->progress(Progress::kMip);
    s->progress(Progress::kPolling);
    if (int why = s->stop_reason()) {
        s->stop_status = why;
        return 1;
    }
    return s->round.restarting() ? 1 : 0;
}

namespace {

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
        if (which == endOfIteration)
            ++s_->round.lp_iters;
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

}   // namespace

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

}   // namespace hvx::solve::cbc
