// cbc_adapter.cpp: hands a Problem to CBC through its C interface and reads
// the outcome back.
//
// The node handler rides on CBC's cut-generator callback (cbc_search.cpp).
// CBC does not keep the rows it hands back: they leave its node LPs as any
// cut does, and after reduced-cost fixing it may restart on fewer columns,
// where the handler cannot follow.  Its restart is switched off at its first
// incumbent (see incumbent_callback()).  The search runs in rounds: when
// lazy rows have to be handed again, or CBC restarts all the same, the round
// ends and the next one solves the model with every lazy row so far as a
// row of its own, from the best point kept.  A lazy row is thus handed to a
// round at most until it becomes a model row.  Between rounds the adapter
// fixes by reduced cost itself, from the root duals of the round, and the
// next round holds only the columns still free (cbc_columns.cpp).
//
// The adapter keeps the best accepted candidate itself (cbc_incumbent.cpp).
// Where CBC cannot settle a point that is integral only within its
// tolerance (it shows the same node LP for ever, or the rounds would end
// without a claim of optimality on such a point), a branch and bound of the
// adapter's own, whose candidates have their integer columns whole, takes
// the search over (cbc_exact.cpp).
//
// CBC always sees a minimisation: a maximisation is handed over with its
// costs negated.  Set to maximise and given a MIP start, CBC pruned every
// node better than the start (as if its cutoff came from the start's
// objective with the wrong sign) and reported the start as optimal.
// Objective values read back from CBC are therefore in the minimised sense,
// without the offset, and go through ColumnMap::caller().
#include "solve/adapters/cbc_adapter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "Cbc_C_Interface.h"

#include "solve/adapters/cbc_common.hpp"
#include "solve/adapters/cbc_exact.hpp"
#include "solve/adapters/cbc_search.hpp"
#include "solve/adapters/cbc_semi.hpp"
#include "solve/adapters/cbc_sets.hpp"

namespace hvx::solve {

namespace cbc {
namespace {

constexpr double kHuge = 1e15;   // beyond any value a finite optimum of ours takes

// The content of p that CBC cannot take, as the message that refuses it;
// null when it takes p.
const char *refusal(const Problem &p)
{
    if (!p.q_val.empty())
        return "quadratic objectives are not supported by the CBC solver";
    return nullptr;
}

// p with its semi-continuous columns rewritten (cbc_semi.hpp): the handler
// sees and proposes points over p's columns, which stay first; a branch on
// a column that says whether x is on is shown as a branch on x.
Result solve_without_semi(const Problem &p, const Options &o, const LpSolve &lp,
                          const NodeHandler &on_node, std::vector<std::vector<double>> proposals)
{
    SemiColumns semi;
    const Problem q = semi.rewrite(p);
    for (std::vector<double> &x : proposals)
        semi.complete(x);
    NodeHandler handler;
    if (on_node)
        handler = [&](NodeView &v) {
            v.branch_col = v.branch_col < 0 ? -1 : semi.own_column(v.branch_col);
            on_node(v);
            for (std::vector<double> &x : v.proposals)
                semi.complete(x);
        };
    Result r = solve_cbc(q, o, lp, handler, std::move(proposals));
    semi.restore(r);
    return r;
}

// The search of p before its first round: the points to show first, and
// its log's header.
void start_search(Search &s, std::vector<std::vector<double>> &proposals)
{
    for (auto &pt : proposals)
        if (static_cast<int>(pt.size()) == s.p->ncols)
            s.deferred.push_back(std::move(pt));
    // The table's header comes before its first line.
    s.log.header();
    s.progress(Progress::kPolling);
}

// Sets beside columns without a finite bound: CBC takes a node whose LP
// is unbounded for one without a point and prunes it, although the sets
// below it may leave a finite optimum or a ray.  Where the relaxation is
// bounded so is every LP below it, and CBC searches; elsewhere a ray
// that the sets keep is looked for on a bounded problem (settle_rays),
// and the sets are branched on here until the relaxation is bounded.
struct OpenSets {
    bool open = false;   // sets beside columns without a finite bound
    bool free_members = false;   // a member of a set without a finite bound
    int ray_verdict = -2;   // what settle_rays found; -2: not looked for
    int relaxed = 0;   // the status of p's continuous relaxation
    Result relaxation;   // its optimum, when it answers p
    bool answered = false;
    bool no_point = false;   // the rows over integer columns have none (integers_infeasible())
    // The relaxation has no finite optimum: the sets are branched on here.
    bool open_relaxation() const
    {
        return open && (relaxed == kUnbounded || relaxed == kInfOrUnbd);
    }
};

OpenSets look_at_sets(const Problem &p, const Options &o, const LpSolve &lp)
{
    OpenSets sets;
    sets.open = !settling_rays && !p.sos_type.empty() && unbounded_column(p);
    sets.free_members = sets.open && free_set_member(p);
    sets.answered = sets.open && relaxation_answers(p, o, lp, sets.relaxation, sets.relaxed);
    // Once, on the whole problem: the sides that solve_by_branching solves
    // are CBC's (there, hundreds of such looks cost seconds).
    // Few sets are settled by their choices first: the look at the support
    // solves the MIP without the sets, which HiGHS can take the whole time
    // limit over, with a few nodes, where integers without finite bounds
    // have no point (each choice, holding all members but one at 0, it
    // settled at once).
    if (sets.free_members && !sets.answered && sets.relaxed == kOptimal && !o.user_callback &&
        branching_depth == 0) {
        sets.answered = choices_answer(p, o, lp, sets.relaxation) ||
                        support_answers(p, o, lp, sets.relaxation);
    }
    if (sets.open && !sets.answered && sets.relaxed != kInfeasible && !o.user_callback &&
        branching_depth == 0)
        sets.no_point = integers_infeasible(p, o, lp);
    return sets;
}

// The answer of p when the sets settle it before CBC searches: a ray the
// sets keep, the relaxation's optimum, or the sets branched on here.  False
// when CBC is to search.
bool settled_by_sets(Search &s, const Problem &p, const Options &o, const LpSolve &lp,
                     const NodeHandler &on_node, bool proposed, OpenSets &sets, Result &r)
{
    // A verdict without a point, with the log's end.
    auto no_point = [&] {
        r.runtime = s.elapsed();
        if (s.log.logging()) {
            s.state.runtime = r.runtime;
            s.log.explored(r);
            o.log("No solution found");
            o.log("");
        }
        return true;
    };
    // Integers without finite bounds that a row holds to values it cannot
    // take: CBC and HiGHS branch on them for as long as they are let run.
    if (sets.open && branching_depth == 0 &&
        row_without_integer_point(p, 10 * std::max(o.feasibility_tol, 1e-6))) {
        r.status = kInfeasible;
        return no_point();
    }
    if (sets.no_point) {
        r.status = kInfeasible;
        return no_point();
    }
    const bool open_relaxation = sets.open_relaxation();
    if (open_relaxation && branching_depth == 0) {
        std::vector<double> point;
        sets.ray_verdict = settle_rays(p, o, lp, point);
        if (sets.ray_verdict == kUnbounded) {
            r.status = kUnbounded;
            r.objbound = -p.sense * kInf;
            return no_point();
        }
    }
    if (sets.free_members && sets.answered && !o.user_callback && !proposed && p.start.empty()) {
        r = std::move(sets.relaxation);
        if (!r.has_solution)
            return no_point();
        r.runtime = s.elapsed();
        if (s.log.logging()) {
            s.state.runtime = r.runtime;
            s.state.best_obj = r.objval;
            s.state.best_bound = r.objbound;
            s.state.solcount = 1;
            s.log.line(true);
            o.log("");
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "Explored 0 nodes (%.0f simplex iterations) in %.2f seconds", r.itercount,
                          r.runtime);
            o.log(buf);
            std::snprintf(buf, sizeof buf, "Best objective %.9e, best bound %.9e, gap 0.0000%%",
                          r.objval, r.objbound);
            o.log(buf);
            o.log("");
        }
        return true;
    }
    if (open_relaxation) {
        Result open;
        open.is_mip = true;
        open.status = kInfOrUnbd;
        open.objbound = -p.sense * kInf;
        open.runtime = s.elapsed();
        r = solve_by_branching(p, o, lp, on_node, std::move(open));
        if (branching_depth == 0)
            sure_of_rays(p, sets.ray_verdict, sets.relaxed, r);
        return true;
    }
    return false;
}

// What run_rounds() throws where CBC's search threw.
struct CbcThrew {
    std::string what;
};

// After a round that ended of itself: where a candidate integral only
// within the integrality tolerance, its integer columns whole breaking a
// row, was better than any point kept, the round proves nothing below it.
// CBC took such a candidate for integral, dropped it at its own check and
// left its node without branching: x1 at 0.999998 where x1 <= 0.999998
// holds, an optimum at x1 = 0 lost and the model called infeasible.  The
// next round runs with an integrality tolerance below that distance.
void tighten_past_edge(Search &s, double bound_before)
{
    const double tighter = s.kept.edge_frac / 10;
    if (s.round.tighter_tol == 0 && s.kept.edge_frac > 0 && tighter >= Search::kTightestTol &&
        tighter < s.kept.int_tol &&
        (s.kept.point.empty() || s.kept.better(s.kept.edge_obj, s.kept.point_obj))) {
        s.round.tighter_tol = tighter;
        if (!s.round.restarting())
            s.restart(RoundEnd::kTighterTol);
        s.state.best_bound = bound_before;
    }
}

// After a round that ended of itself, with a callback of the caller's:
// another round is due also where CBC's incumbent is no point kept, or
// where CBC's root bound propagation alone ended it infeasible.
void check_round(Search &s, const Problem &p, Cbc_Model *m, double bound_before)
{
    const double *xc = Cbc_bestSolution(m);
    if ((xc && s.round_void(xc)) || (!s.round.restarting() && s.took_unkept())) {
        s.restart(RoundEnd::kVoid);
        s.state.best_bound = bound_before;
    }
    if (!s.round.restarting() && !s.round.node_seen && s.propagate && p.sos_type.empty() &&
        Cbc_isProvenInfeasible(m) && !Cbc_bestSolution(m)) {
        s.propagate = false;
        s.restart(RoundEnd::kUnpropagated);
    }
    tighten_past_edge(s, bound_before);
}

// What the next round brings that the one ended (restarting) did not, by
// how it ended: a tighter integrality tolerance, an unscaled model or no
// root bound propagation.  Any is news; the caller counts the rest (lazy
// rows, a better point, columns fixed).
bool carry_over(Search &s)
{
    Round &r = s.round;
    bool news = false;
    switch (r.end) {
    case RoundEnd::kUnpropagated:
        news = true;   // propagation is off from now on (check_round())
        [[fallthrough]];
    case RoundEnd::kTighterTol:
    case RoundEnd::kUnscaled:
    case RoundEnd::kVoid:
        // A void round may ask for either (round_void()), and any round
        // ended of itself for a tighter one (check_round()).
        if (r.tighter_tol > 0) {
            s.kept.int_tol = r.tighter_tol;
            news = true;
        }
        if (r.unscale && !s.unscaled) {
            s.unscaled = true;
            news = true;
        }
        break;
    case RoundEnd::kRestart:
    case RoundEnd::kFinished:
    case RoundEnd::kExact:
    case RoundEnd::kNothingNew:
        break;
    }
    return news;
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
// `m` holds the CBC model of the last round once this returns.
void run_rounds(Search &s, const Problem &p, const Options &o, bool handler, Cbc_Model *&m)
{
    size_t lazy_before = 0;
    double best_before = kInf;
    for (;;) {
        s.start_round();
        m = new_round(p, o, s, handler);
        s.state.nodes_left = 0;   // the open nodes of this round's search, once known
        s.kept.new_round();
        s.cols.new_round();
        const double bound_before = s.state.best_bound;
        try {
            Cbc_solve(m);
        } catch (const std::exception &e) {
            // CBC threw out of its own search (a negative array length,
            // seen with 2,000 SOS2 sets over continuous columns); deleting
            // the model it leaves behind frees memory twice, so it is let go.
            m = nullptr;
            s.round.search = nullptr;
            s.round.search_lp = nullptr;
            throw CbcThrew{e.what()};
        }
        // CBC's search object is gone with the search.
        s.round.search = nullptr;
        // A round that ended of itself with an incumbent the adapter does not
        // hold proves nothing, its bound included: another round follows.
        if (handler && o.user_callback && !s.round.restarting() && !s.stop_status)
            check_round(s, p, m, bound_before);
        else if (handler && !s.round.restarting() && !s.stop_status)
            tighten_past_edge(s, bound_before);
        s.count(Cbc_getNodeCount(m), std::max<double>(Cbc_getIterationCount(m), s.round.lp_iters));
        s.end_round();
        ++s.rounds;
        if (!s.round.restarting() || s.stop_status)
            break;
        const double best = s.kept.point.empty() ? kInf : p.sense * s.kept.point_obj;
        const bool news = carry_over(s);
        // A round that brought nothing new no longer restarts for lazy rows
        // handed again; a second one in a row ends the search.
        const bool fixed = s.cols.fix_by_reduced_cost(s.kept) > 0;
        const bool progress =
            s.lazy.size() > lazy_before || best < best_before || fixed || news;
        if (!progress && !s.use_start) {
            s.round.end = RoundEnd::kNothingNew;
            break;
        }
        s.keep_restarting = s.keep_restarting && progress;
        s.use_start = progress;
        lazy_before = s.lazy.size();
        best_before = best;
        Cbc_deleteModel(m);
        m = nullptr;
    }
}

// The point of the last round `m` into r (with the other solutions kept),
// or the best point kept where CBC's does not stand.
void read_point(Search &s, const Problem &p, const Options &o, const LpSolve &lp, bool handler,
                Cbc_Model *m, Result &r)
{
    const double *best = Cbc_bestSolution(m);
    bool has = best != nullptr;
    double obj = 0;
    if (has) {
        s.cols.expand(best, r.x);
        obj = s.kept.objective(r.x.data());
        // CBC's incumbent must respect the lazy rows as well; when it does
        // not, the best point kept by us stands in for it.
        for (const Row &row : s.lazy)
            if (row.violation(r.x.data()) > 10 * o.feasibility_tol) {
                has = false;
                r.x.clear();
                break;
            }
        if (has && !sos_satisfied(p, r.x, std::max(o.feasibility_tol, 1e-6) * 10)) {
            has = mend_sos_point(p, o, lp, r.x);
            if (has)
                obj = s.kept.objective(r.x.data());
            else
                r.x.clear();
        }
    }
    // CBC's last word on its incumbent is an LP over the model's rows with
    // the integer columns fixed: the continuous columns may move to another
    // point of the same objective, one that breaks a lazy row the handler
    // never had to give (it accepted the incumbent as it was).  With a
    // handler the point reported is one it accepted and the adapter checked.
    // With a callback of the caller's that is one of the points kept, as the
    // callback saw it: CBC's copy of it, re-solved with the integer columns
    // rounded, may have moved by up to the tolerances and break a lazy row
    // the callback never gave (a round that ended of itself showed CBC's
    // point to the callback, which kept it if it took it: see round_void()).
    // Without a callback of the caller's, CBC's stands also when it is
    // better than every one kept beyond the gap allowed.
    const auto shown =
        !has || !handler
            ? s.kept.found.end()
            : std::find_if(s.kept.found.begin(), s.kept.found.end(),
                           [&](const std::vector<double> &q) { return s.kept.same_point(q, r.x); });
    const bool unknown = has && handler && shown == s.kept.found.end();
    bool accepted_only = false;
    if (has && o.user_callback && handler && !unknown && s.kept.feasible(shown->data())) {
        r.x = *shown;
        obj = s.kept.objective(r.x.data());
    } else if (has && o.user_callback && handler) {
        has = false;
        r.x.clear();
    } else if (unknown && !o.user_callback && !s.kept.point.empty()) {
        const double slack =
            std::max({o.mip_gap_abs, o.mip_gap * std::fabs(obj), 1e-9 * (1 + std::fabs(obj))});
        accepted_only =
            !(s.kept.better(obj, s.kept.point_obj) && std::fabs(obj - s.kept.point_obj) > slack);
    }
    // A kept point made infeasible by lazy rows added after it was kept
    // does not count.
    if (!s.kept.point.empty() && (!has || accepted_only || s.kept.better(s.kept.point_obj, obj)) &&
        s.kept.feasible(s.kept.point.data())) {
        r.x = s.kept.point;
        obj = s.kept.point_obj;
        has = true;
    }
    r.has_solution = has;
    r.objval = obj;
    // The other solutions: points kept during the search that still satisfy
    // every row and lazy row, each once, best first.
    if (has) {
        std::vector<size_t> order;
        for (size_t k = 0; k < s.kept.found.size(); ++k)
            if (!s.kept.same_point(s.kept.found[k], r.x) && s.kept.feasible(s.kept.found[k].data()))
                order.push_back(k);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return s.kept.better(s.kept.found_obj[a], s.kept.found_obj[b]);
        });
        for (size_t k : order) {
            if (std::any_of(r.pool_x.begin(), r.pool_x.end(), [&](const std::vector<double> &q) {
                    return s.kept.same_point(q, s.kept.found[k]);
                }))
                continue;
            r.pool_x.push_back(s.kept.found[k]);
            r.pool_obj.push_back(s.kept.found_obj[k]);
        }
    }
    r.solcount = has ? 1 + static_cast<int>(r.pool_x.size()) : 0;
}

// True when the bound of the rounds proves a point of objective obj
// optimal within the gap tolerances.
bool proven_by_rounds(const Search &s, const Options &o, double obj)
{
    const double bound = s.state.best_bound, gap = std::fabs(obj - bound);
    return std::fabs(bound) < kInf &&
           (!s.kept.better(bound, obj) || gap <= o.mip_gap_abs || gap <= o.mip_gap * std::fabs(obj));
}

// True when the answer r of the search of cbc_exact.cpp stands: not where
// the rounds kept a point that holds and that r lacks, or beats beyond the
// gap it prunes within (its LPs lost that point).
bool exact_stands(Search &s, const Options &o, const Result &r)
{
    if (s.kept.point.empty() || !s.kept.feasible(s.kept.point.data()))
        return true;
    if (!r.has_solution)
        return false;
    const double slack = std::max(
        {o.mip_gap_abs, o.mip_gap * std::fabs(r.objval), 1e-9 * (1 + std::fabs(r.objval))});
    return !(s.kept.better(s.kept.point_obj, r.objval) &&
             std::fabs(s.kept.point_obj - r.objval) > slack);
}

// The status and bound of the search that ended with the round `m`, from
// CBC's and the adapter's own reasons.
void read_status(Search &s, const Options &o, Cbc_Model *m, Result &r)
{
    const int status = Cbc_status(m), secondary = Cbc_secondaryStatus(m);
    const bool has = r.has_solution;
    const double obj = r.objval;
    double bound = Cbc_getBestPossibleObjValue(m);
    r.objbound =
        std::fabs(bound) < 1e50 ? s.cols.caller(s.cols.capped(bound, s.kept)) : s.state.best_bound;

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
        case 3:
            r.status = std::min(o.node_limit, s.budget->node_limit) < 2e9 ? kNodeLimit : kInterrupted;
            break;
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
    if (s.round.end == RoundEnd::kNothingNew) {
        r.objbound = s.state.best_bound;
        // Without a point nothing was stopped: the rounds failed to settle
        // the model.
        r.status = !has ? kNumeric : proven_by_rounds(s, o, obj) ? kOptimal : kSuboptimal;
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
    // A round without CBC's root bound propagation that fails where one with
    // it ended infeasible leaves that verdict, also when the rounds that
    // followed ended the search NUMERIC themselves (a point offered again
    // and again that breaks a row as written).
    if (!s.propagate && r.status == kNumeric && !has)
        r.status = kInfeasible;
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
            r.objbound = s.kept.better(r.objbound, r.objval) ? r.objbound : r.objval;
        double denom = std::fabs(r.objval);
        r.mipgap = denom > 0 ? std::fabs(r.objval - r.objbound) / denom
                             : (r.objval == r.objbound ? 0.0 : kInf);
    } else if (r.status != kInfeasible && r.status != kInfOrUnbd && r.status != kUnbounded &&
               r.status != kCutoff && r.status != kNumeric) {
        r.has_bound = std::fabs(r.objbound) < kInf;
    }
}

// The search's closing lines.
void log_end(Search &s, const Options &o, const Result &r)
{
    if (s.log.logging()) {
        s.state.runtime = r.runtime;
        s.state.nodecount = std::max(s.state.nodecount, r.nodecount);
        if (r.has_solution) {
            s.state.best_obj = r.objval;
            s.state.solcount = std::max(s.state.solcount, 1);
        }
        s.state.best_bound = r.objbound;
        s.log.explored(r);
        char buf[200];
        if (o.user_callback) {
            std::snprintf(buf, sizeof buf, "Lazy constraints added: %zu, user cuts added: %d",
                          s.lazy.size(), s.log.user_cuts);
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
}

}   // namespace
}   // namespace cbc

Result solve_cbc(const Problem &p, const Options &o, const LpSolve &lp, const NodeHandler &on_node,
                 std::vector<std::vector<double>> proposals)
{
    using namespace cbc;
    // The rounds, and the searches made on the side, spend from one budget.
    if (!o.budget) {
        Budget local;
        Options with;
        return solve_cbc(p, with_budget(o, with, local), lp, on_node, std::move(proposals));
    }
    if (SemiColumns::present(p))
        return solve_without_semi(p, o, lp, on_node, std::move(proposals));
    Result r;
    r.is_mip = true;
    if (const char *why = refusal(p)) {
        r.error = why;
        r.failure = Failure::kRefused;
        return r;
    }
    Search s(p, o, on_node ? &on_node : nullptr);
    const bool proposed = !proposals.empty();
    start_search(s, proposals);
    if (int why = s.stop_reason()) {
        r.status = why;
        r.runtime = s.elapsed();
        return r;
    }
    OpenSets sets = look_at_sets(p, o, lp);
    if (settled_by_sets(s, p, o, lp, on_node, proposed, sets, r))
        return r;
    Cbc_Model *m = nullptr;
    struct Free {
        Cbc_Model *&m;
        ~Free()
        {
            if (m)
                Cbc_deleteModel(m);
        }
    } free_model{m};
    try {
        run_rounds(s, p, o, on_node != nullptr, m);
    } catch (const CbcThrew &e) {
        r.status = kNumeric;
        r.error = "CBC failed on the model (" + e.what + ")";
        r.failure = Failure::kSolverError;
        r.runtime = s.elapsed();
        return r;
    }
    r.runtime = s.elapsed();
    r.itercount = s.iters_before;
    r.nodecount = s.nodes_before;
    // CBC called a model infeasible whose rows an integral point meets
    // within the tolerance: 0.001 x1 + 0.005 x2 + 0.007 x3 = -0.0104202 is
    // 2e-8 off there, and CBC's LPs hold rows of such small coefficients
    // after scaling, far tighter.  With a callback (whose lazy rows HiGHS
    // cannot take) the search of cbc_exact.cpp looks for a point, within a
    // budget of nodes; past it the verdict stands.
    if (s.round.end != RoundEnd::kExact && on_node && o.user_callback && p.sos_type.empty() &&
        !s.stop_status && s.round.end != RoundEnd::kNothingNew && s.kept.point.empty() &&
        Cbc_isProvenInfeasible(m) && !Cbc_bestSolution(m)) {
        s.round.end = RoundEnd::kExact;
        s.exact_budget = Search::kExactBudget;
    }
    // Rounds that gave up, each ended on the same point CBC's LPs hold
    // within their tolerance and the callback turns down (x2 over by 2.8e-7
    // between a row of coefficients in the thousands and one near 4, with
    // x3 at 1 where x3 at 0 is the optimum): without a point, or with one
    // their bound does not prove, the search without CBC goes on within
    // its budget, its LPs over the rows as written and its points with
    // their integer columns whole.  Past the budget the rounds' verdict
    // stands.
    const bool gave_up = s.round.end == RoundEnd::kNothingNew && on_node && o.user_callback &&
                         p.sos_type.empty() && !s.stop_status &&
                         (s.kept.point.empty() || !proven_by_rounds(s, o, s.kept.point_obj));
    if (gave_up)
        s.exact_budget = Search::kExactBudget;
    if (s.round.end == RoundEnd::kExact || gave_up) {
        // The search without CBC: its answer stands once it has one.
        const int verdict = s.stop_status;
        s.stop_status = 0;
        if (exact_search(s, lp, r) && exact_stands(s, o, r)) {
            r.runtime = s.elapsed();
            log_end(s, o, r);
            return r;
        }
        s.stop_status = verdict;
    }
    read_point(s, p, o, lp, on_node != nullptr, m, r);
    read_status(s, o, m, r);
    log_end(s, o, r);
    // A member at CBC's own infinity is no point of the model.
    if (sets.free_members) {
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
        Result b = solve_by_branching(p, o, lp, on_node, std::move(r));
        if (sets.open && branching_depth == 0)
            sure_of_rays(p, sets.ray_verdict, sets.relaxed, b);
        return b;
    }
    if (sets.open && branching_depth == 0)
        sure_of_rays(p, sets.ray_verdict, sets.relaxed, r);
    // CBC may fail on a model the reformulation found without a point (a
    // row 0 >= 1): the relaxation's verdict settles it.
    if (sets.open && sets.relaxed == kInfeasible && r.status == kNumeric && !r.has_solution)
        r.status = kInfeasible;
    return r;
}

}   // namespace hvx::solve
