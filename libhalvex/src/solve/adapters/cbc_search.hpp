// cbc_search.hpp: a CBC search with a node handler, as the adapter runs it
// in rounds, and the plumbing that shows CBC's node LPs and candidates to
// the handler.  Internal to the CBC adapter.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "Cbc_C_Interface.h"
#include "CoinMessageHandler.hpp"

#include "solve/adapters/cbc_columns.hpp"
#include "solve/adapters/cbc_common.hpp"
#include "solve/adapters/cbc_incumbent.hpp"
#include "solve/adapters/cbc_log.hpp"
#include "solve/adapters/node_handler.hpp"
#include "solve/adapters/problem.hpp"

class CbcModel;

namespace hvx::solve::cbc {

// A message handler that prints nothing: CBC and its LP solver log
// through the adapter, never to stdout.
class Silent : public CoinMessageHandler {
public:
    int print() override { return 0; }
    CoinMessageHandler *clone() const override { return new Silent(*this); }
};

// How a round ends.  A round ends with CBC's search unless the adapter ends
// it first for one of the others, each of which but kExact asks for another
// round (see run_rounds()).
enum class RoundEnd {
    kFinished,   // CBC's search ended (by itself, a limit or a stop): so do the rounds
    kRestart,   // lazy rows came back, or CBC restarted on fewer columns: they become rows
    kTighterTol,   // a point integral only within the tolerance: Round::tighter_tol next
    kUnscaled,   // a point CLP held only after scaling: the next rounds run unscaled
    kVoid,   // CBC's incumbent is no point kept: the round proves nothing (see round_void())
    kUnpropagated,   // infeasible by CBC's root bound propagation alone: again without it
    kExact,   // a point CBC cannot settle: the search of cbc_exact.cpp takes over
    kNothingNew,   // a second round in a row brought nothing new: the rounds give up
                   // (the search of cbc_exact.cpp goes on where that settles nothing)
};

// What one CBC model of the search (a round) holds, made fresh for each.
struct Round {
    explicit Round(size_t lazy_in_model = 0) : lazy_in_model(lazy_in_model) {}

    // True when the round ends for another round to follow.
    bool restarting() const
    {
        return end != RoundEnd::kFinished && end != RoundEnd::kExact &&
               end != RoundEnd::kNothingNew;
    }

    RoundEnd end = RoundEnd::kFinished;
    // An integral node LP whose integer columns, made whole, break a row
    // of the model or a lazy row: b at 6.7e-7 under x + y <= 1e6 b, inside
    // the integrality tolerance.  Neither CBC (which checks its candidates
    // with the integer columns whole) nor the adapter takes it, and CBC,
    // finding nothing to branch on, offers it again for ever or drops the
    // node with every point below it (an optimum 20% better was lost so).
    // The next round runs at once with an integrality tolerance below the
    // point's largest distance from a whole value, so that CBC branches
    // there; the adapter's own checks use the same one.  Below
    // Search::kTightestTol the search ends once the point has come back
    // Search::kOfferedAgain times: it is no answer.
    // The tolerance of the next round, 0 when unchanged: set by
    // kTighterTol, and by kVoid where CBC's incumbent asks for it.
    double tighter_tol = 0;
    // The next rounds run unscaled (see Search::unscaled): by kUnscaled, and
    // by kVoid where CBC's incumbent breaks a row as written.
    bool unscale = false;
    double cbc_best = kInf;   // the objective of CBC's incumbent in this round (CBC's sense)
    size_t lazy_in_model = 0;   // lazy rows that are rows of this round's model
    int cbc_cols = 0;   // columns CBC holds: the problem's and the guard column, if any
    // CBC's search object of this round, known from its first incumbent on:
    // it tells the open nodes, the branch that led to a node and the counts
    // of the nodes and iterations CBC's dives process without a node LP of
    // their own (the generator never sees those).
    CbcModel *search = nullptr;
    const void *search_lp = nullptr;   // the LP of the last cut-generator call
    int handed_again = 0;   // lazy rows handed to this round more than once
    // An integral node LP the handler accepted, yet CBC did not take (see
    // Search::kOfferedAgain), and how often it came back.
    std::vector<double> last_offer;
    int offered_again = 0;
    // The last node LP, and how often it came back (see Search::kStalled).
    std::vector<double> last_node;
    int stalled = 0;
    bool node_seen = false;   // the cut generator has seen an LP of this round
    double nodes = 0, iters = 0;   // of this round, as far as seen
    // The simplex iterations of this round's LPs, counted as they are made
    // (StopEvents): CBC tells its own count only between nodes.
    double lp_iters = 0;
};

// A CBC search with a node handler, over the rounds it takes: what lives
// for the whole search, and the round under way.
struct Search {
    // The search of p under o, shown to on_node (null: none), before its
    // first round; its clock starts here.
    Search(const Problem &p, const Options &o, const NodeHandler *on_node);

    const Problem *p;
    const Options *o;
    const NodeHandler *on_node;
    std::chrono::steady_clock::time_point t0;
    SearchState state;
    std::vector<Row> lazy;   // every lazy row of this search
    Silent silent;   // the handler of CBC and its LP solver: see prepare_lp_solver()
    std::deque<std::vector<double>> deferred;   // proposals waiting for the next node
    double step = 0;   // the step by which a new incumbent must beat the last one
    int stop_status = 0;   // why the search was stopped by us, 0 while running
    bool lp_stopped = false;   // an LP was cut short by a stop (StopEvents)
    bool stopped_by_cuts = false;   // stop_now() has ended the search
    std::string generators;   // CBC's own cut generators in the search, for the log
    bool keep_restarting = true;   // rounds may start for lazy rows handed again
    bool use_start = true;   // the round starts from the best point kept
    int rounds = 0;
    static constexpr int kRestartAgain = 10;
    // An integral node LP the handler accepted, yet CBC did not take: with
    // its integer columns whole the point breaks a lazy row, which CBC only
    // holds as a cut and checks without it, or a row CBC holds to its
    // scaled tolerance (a row of coefficients near 0.01 broken by 4e-8).
    // CBC then offers the same point at node after node; once it comes back
    // kOfferedAgain times, a new round runs with a tighter integrality
    // tolerance (see Round::tighter_tol) or makes the lazy rows rows of the
    // model.
    static constexpr int kOfferedAgain = 3;
    // CLP holds its rows to its tolerance after scaling: CBC took a point,
    // integral, that breaks a row by 1.6e-5 as written, and the rounds that
    // followed took it again, turned down each time, until they gave up.
    // Once the point a round ends with breaks a row as written, or after a
    // tighter integrality tolerance (see Round::tighter_tol), the rounds run
    // unscaled, and their LPs hold the rows as written.
    bool unscaled = false;
    // CBC shows the same node LP again and again with no new lazy row
    // handed back: x2 at 7.99999955 under a bound of 8 that CBC holds,
    // integral to CBC but not to a tightened tolerance here, so that CBC
    // neither branches nor takes the point (its own check with x2 at 8
    // fails).  Once it comes back kStalled times, and where the rounds
    // would end without a claim of optimality (see on_cut_callback()), the
    // search goes on without CBC, its candidates made whole (cbc_exact.cpp).
    static constexpr int kStalled = 100;
    // The nodes that search may take before it leaves the rounds' verdict
    // as it was (unless it found a point): a check of CBC's verdict, or of
    // the rounds' end on a point offered again, is not to run to the time
    // limit.  A search CBC stalled has no verdict to keep: no budget.
    double exact_budget = kInf;
    static constexpr double kExactBudget = 2000;
    // CBC's bound propagation before the root LP called feasible models
    // infeasible (x0 in [-7, 0], x2 in [0, 11] integer under
    // 2.846 x0 + 1.349 x2 = -10.331, met at (-6, 5)), and a model unbounded
    // along a column in no row.  A round it ends infeasible before any node
    // LP is solved again without it (kUnpropagated); what that round fails
    // to settle leaves the verdict as it was.
    bool propagate = true;   // CBC's root bound propagation is on
    static constexpr double kTightestTol = 1e-12;
    double nodes_before = 0, iters_before = 0;   // of the rounds so far
    // What the search may take, with the side solves it makes (o's).
    Budget *budget = nullptr;
    std::vector<double> scratch;

    Incumbent kept;   // the best point kept, and the checks a point passes first
    ColumnMap cols;   // the columns of this round
    SearchLog log;
    Round round;   // the round under way, or the last one once the rounds end

    // Makes the round of a new CBC model the one under way.
    void start_round() { round = Round(lazy.size()); }

    // Ends the round under way for `why`, another round to follow (a
    // RoundEnd that restarts).
    void restart(RoundEnd why) { round.end = why; }

    // Raises the counts of this round to what CBC tells, and the search's
    // to the rounds before and this one: they never go back, also from one
    // round to the next.
    void count(double nodes, double iters);

    // Adds what the round under way took to the budget and to the counts of
    // the rounds so far; at the end of a round.
    void end_round();

    // The caller's column whose branch led to the node CBC is solving on
    // `lp`: the branch of the node it was taken from (CBC makes a node's
    // own record after its LP).  -1 at the root, before CBC's search object
    // is known, and for branches on no single column (SOS sets).
    int branch_column(const void *lp) const;

    double elapsed() const;

    // True when CBC holds an incumbent at least as good as a point of
    // objective obj (the caller's sense).
    bool cbc_holds(double obj) const;

    // True when CBC took an incumbent in this round better than any point
    // kept: one the handler never saw (CBC takes some without the cut
    // generator's check at solutions, 43.6 beside 49.1 kept, where lazy
    // rows cut off every point of 43.6) or one it turned down.  CBC prunes
    // against it and drops it at its final check, and ends "optimal" with
    // its bound at the worse point it falls back to: the round proves
    // nothing.
    bool took_unkept() const;

    // Keeps x when it is a feasible point better than the one kept, and
    // counts it as a solution of the search.
    void consider(const double *x, double obj);

    // Why the search should stop now, 0 to go on.
    int stop_reason();

    void progress(Progress::Kind kind);

    // Shows a candidate, its columns brought within their bounds, to the
    // handler and keeps it when feasible; true when no lazy row rejects it.
    bool show_candidate(const double *x, int depth, std::vector<Row> &cuts_out,
                        std::deque<std::vector<double>> &queue);

    // True when the same row (same terms, sense and right side) is a lazy
    // row already: it is kept once.
    bool known(const Row &r) const;

    void take(NodeView &v, std::vector<Row> &cuts_out, std::deque<std::vector<double>> &queue);

    // Proposed points go through the candidate stage one by one.  What the
    // handler proposes while it looks at one of them waits for the next
    // node, so a handler that proposes at every candidate cannot keep a node
    // busy for ever.
    void try_proposals(std::deque<std::vector<double>> &queue, int depth,
                       std::vector<Row> &cuts_out);

    // True when the incumbent CBC ended a round with (xc, over CBC's
    // columns) is none of the points the handler accepted and the adapter
    // checked: CBC takes points that break a lazy row by less than its own
    // tolerance (the adapter then handed the row again and never showed the
    // point), and with the point goes every node it pruned against it, so
    // the round proves nothing.  The point is shown to the handler first,
    // which may accept it or give the lazy rows it breaks; a point that is
    // integral only within the integrality tolerance sets a tighter one for
    // the next round, as at a node.
    bool round_void(const double *xc);

    // Ends the search from inside the cut generator.  CBC looks at its own
    // limits and at the progress callback only between nodes, and a node
    // can keep CBC busy for long (or, before the objective step was set,
    // for ever); a pair of global cuts no point satisfies makes every open
    // node infeasible, so CBC stops at once.  The incumbent CBC holds
    // fails the same cuts and is dropped: the best point kept here stands
    // in for it.
    void stop_now(void *cuts, bool for_good = true);

    // Hands a row over the caller's columns to CBC as a global cut.
    void hand(void *cuts, const Row &row) const;

    // The objective, in CBC's sense, at most that of the point kept less
    // the step a new incumbent must make: every point CBC may still take
    // satisfies it.
    Row cutoff_row() const;

    // A call of CBC's cut generator: the node LP (and the candidate it may
    // be) shown to the handler, its rows handed to CBC, and the round or
    // the search ended when due.
    void on_cut_callback(void *osi, void *cuts, int level);
};

// The callbacks a round hands to CBC (see new_round()), each with the Search
// as its user data.
void cut_callback(void *osi, void *cuts, void *app, int level, int pass);
int incumbent_callback(void *cbc_model, double obj, int, char **, double *, void *app);
int progress_callback(Cbc_Model *, const Cbc_ProgressInfo *info, void *app);

// The LP solver of a round, quiet and stopped with the search.
void prepare_lp_solver(Cbc_Model *m, Search &s);

// One CBC model of a round: the problem, with the lazy rows of the rounds
// before as rows of its own and their best point as its MIP start.
Cbc_Model *new_round(const Problem &p, const Options &o, Search &s, bool handler);

}   // namespace hvx::solve::cbc
