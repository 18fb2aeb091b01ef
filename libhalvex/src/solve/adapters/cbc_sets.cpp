// cbc_sets.cpp: SOS sets on CBC: a point that breaks a set mended, sets
// branched on where CBC cannot, and the rays of a relaxation that the sets
// may cut off settled on a bounded problem.
#include "solve/adapters/cbc_sets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include "solve/adapters/cbc_common.hpp"

namespace hvx::solve::cbc {

// Answers questions about problems with SOS sets by solving related problems in which bounds that
// hold members at 0 stand in for a set, or the sets are left out as a relaxation. The smaller
// problems go to the LpSolve passed in, or back into solve_cbc() when a side still needs a search
// or rays are settled. relaxation_answers() leaves its LP point in a Result that support_answers()
// can take up and improve, while choices_answer() and solve_by_branching() split the problem
// itself. Points found on a changed problem are tested against the sets of p before they count as
// answers, save where the bounds already enforce the sets.
thread_local bool settling_rays = false;
// Raised while a side of solve_by_branching() is being solved, so it counts how many branchings
// enclose the current solve. Like settling_rays it is per thread: solves on other threads neither
// see nor disturb it.
thread_local int branching_depth = 0;

namespace {

// q (a copy of p) with each of p's sets held to the members that x leans on
// most (sos_support()): the others fixed at 0 and the sets dropped.  False
// when a member that must go to 0 may not.
bool hold_to_support(const Problem &p, const std::vector<double> &x, Problem &q)
{
    // A column in several sets stays free only if each of them leans on it; one set that does not
    // is enough to fix it at 0.
    for (size_t k = 0; k < p.sos_type.size(); ++k) {
        const std::vector<int> on = sos_support(p, k, x);
        for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t) {
            const int j = p.sos_index[t];
            if (std::find(on.begin(), on.end(), j) != on.end())
                continue;
            // The test reads p's bounds, not q's, so a value the caller has already fixed in q
            // gives way to 0. On false q is left half changed and must be thrown away.
            if (0.0 < p.col_lo[j] || 0.0 > p.col_hi[j])
                return false;
            q.col_lo[j] = q.col_hi[j] = 0.0;
        }
    }
    // With at most the supporting members off 0, the bounds alone enforce the sets, and q can go
    // to a solver that knows no sets.
    q.clear_sos();
    return true;
}


}   // namespace

// True only on a proof: the sets and the objective are dropped, which can only add points, so
// infeasibility of what is left carries over to p. A search that ends at the node limit gives
// false, which says nothing about p. Without a column of kind kInteger there is nothing to test.
bool integers_infeasible(const Problem &p, const Options &o, const LpSolve &lp)
{
    if (std::none_of(p.kind.begin(), p.kind.end(),
                     [](int k) { return k == static_cast<int>(VarKind::kInteger); }))
        return false;
    Problem q = p;
    q.start.clear();
    q.clear_sos();
    q.drop_objective();
    Options so = o.side_solve();
    so.int_feas_tol = o.int_feas_tol;
    so.node_limit = kSupportNodes;
    const Result r = lp(q, so);
    return r.status == kInfeasible;
}


// Repairs x by an LP: integer columns are fixed at their rounded values, the sets are held to the
// members x leans on, and the continuous columns are solved again under p's objective. x is
// replaced only on success, so after false the caller still has its old point.
bool mend_sos_point(const Problem &p, const Options &o, const LpSolve &lp, std::vector<double> &x)
{
    Problem q = p;
    q.start.clear();
    for (int j = 0; j < p.ncols; ++j)
        if (!p.kind.empty() && p.kind[j] != 0) {
            const double v = std::clamp(std::round(x[j]), p.col_lo[j], p.col_hi[j]);
            if (v < p.col_lo[j] || v > p.col_hi[j])
                return false;
            q.col_lo[j] = q.col_hi[j] = v;
        }
    // The integer columns are fixed by their bounds now, so without kinds this is a plain LP.
    q.kind.clear();
    if (!hold_to_support(p, x, q))
        return false;
    Options qo;
    qo.feasibility_tol = o.feasibility_tol;
    qo.optimality_tol = o.optimality_tol;
    qo.threads = 1;
    Result r = lp(q, qo);
    // The sets are tested on p, since q no longer has them. The tolerance is ten times the
    // feasibility tolerance and at least 1e-5.
    if (!r.has_solution || r.status != kOptimal ||
        !sos_satisfied(p, r.x, std::max(o.feasibility_tol, 1e-6) * 10))
        return false;
    x = std::move(r.x);
    return true;
}

// p with set k confined to the members at positions first to last - 1 in weight order; the other
// sets stay whole. The positions refer to the sorted order, not to the order in which p stores the
// members.
Problem restrict_set(const Problem &p, size_t k, size_t first, size_t last)
{
    Problem q = p;
    std::vector<std::pair<double, int>> order;
    for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
        order.push_back({p.sos_weight[t], p.sos_index[t]});
    // Ties in weight are broken by column index, so that both sides of a branching see the same
    // order.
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
        // A set with no more members left than may be nonzero asks nothing: two members of an SOS2
        // set, or one of an SOS1 set. Dropping it is what lets repeated branching come to an end.
        if (cut && last - first <= size_t(p.sos_type[c]))
            continue;
        q.sos_type.push_back(p.sos_type[c]);
        for (int t = p.sos_start[c]; t < p.sos_start[c + 1]; ++t) {
            if (cut) {
                // Looks a stored member up by weight and column to learn its sorted position; the
                // members kept stay in p's storage order.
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

// Splits the first set of p in two, solves both sides and merges their results. p must have at
// least one set. `unbounded` is the result of the search that came before: its time and counts are
// added to those here, and it is what is returned when a side proves unbounded.
Result solve_by_branching(const Problem &p, const Options &o, const LpSolve &lp,
                          const NodeHandler &on_node, Result unbounded)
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
    // The halves of an SOS2 set share the member at mid, since two neighbours may be nonzero
    // together. With 5 members mid is 2 and the sides are positions 0-2 and 2-4: the pair (1, 2)
    // lies in the first, (2, 3) in the second. An SOS1 set needs no overlap and splits into 0-1
    // and 2-4.
    const std::pair<size_t, size_t> halves[2] = {{0, two ? mid + 1 : mid}, {mid, n}};
    // A side solved within `limit` seconds; without a point when its range
    // is empty.
    auto solve_side = [&](size_t h, double limit, bool &empty) {
        const Problem q = restrict_set(p, 0, halves[h].first, halves[h].second);
        empty = false;
        for (int j = 0; j < q.ncols && !empty; ++j)
            empty = q.col_lo[size_t(j)] > q.col_hi[size_t(j)];
        Result side;
        if (empty)
            return side;
        ++branching_depth;
        // Lowers the depth again on every way out, an exception included.
        struct Leave {
            ~Leave() { --branching_depth; }
        } leave;
        quiet.time_limit = limit;
        side = solve_cbc(q, quiet, lp, on_node, {});
        // A side without sets whose relaxation is unbounded is unbounded
        // when it has a point at all.
        if ((side.status == kInfOrUnbd || side.status == kUnbounded) && q.sos_type.empty()) {
            // The same side without its objective asks only whether a point exists. If none does,
            // the side is infeasible and must not make the whole problem unbounded.
            Problem f = q;
            f.drop_objective();
            quiet.time_limit = std::max(0.0, o.time_limit - spent());
            const Result fr = solve_cbc(f, quiet, lp, {}, {});
            if (fr.status == kInfeasible)
                side.status = kInfeasible;
        }
        return side;
    };
    // The first side gets half the time left: one that its search cannot
    // close (CBC's bound stuck a little above its incumbent) took all of it,
    // and the better point of the other side was never looked at.  It has
    // the time left over once the other side is done.
    Result sides[2];
    bool empty[2] = {false, false};
    const bool shared = o.time_limit < 1e30;
    sides[0] = solve_side(0, shared ? std::max(0.0, o.time_limit - spent()) / 2
                                    : std::max(0.0, o.time_limit - spent()),
                          empty[0]);
    const auto unbounded_side = [](const Result &r) {
        return r.status == kInfOrUnbd || r.status == kUnbounded;
    };
    // Within the gap of a point better than the bound of a side ended at
    // the time limit: the point settles it.
    auto within = [&](double obj, double bound) {
        // How much worse obj is than bound, whichever way p optimises; a point better than the
        // bound gives a negative gap and passes. Minimising with mip_gap 1e-4, a point of 100
        // against a bound of 99.995 has a gap of 0.005, within the 0.01 allowed.
        const double gap = p.sense * (obj - bound);
        return gap <= std::max(o.mip_gap * std::fabs(obj), o.mip_gap_abs) + 1e-9;
    };
    // True when the point of the other side settles the open one, so that searching the open side
    // further could gain no more than the gap.
    auto beaten = [&](const Result &open, const Result &other) {
        return other.has_solution && (open.has_solution || open.has_bound) &&
               std::fabs(open.objbound) < kInf && within(other.objval, open.objbound);
    };
    double nodes = unbounded.nodecount, iters = unbounded.itercount;
    // Pass 0 looks at the side solved above, pass 1 solves the other, and pass 2 goes back to the
    // first if it ran out of time, time is left and the other side's point does not settle it.
    // That solve starts anew and its result replaces the earlier one, but the nodes and iterations
    // of both are counted.
    for (int pass = 0; pass < 3; ++pass) {
        const size_t h = pass == 1 ? 1 : 0;
        if (pass == 1)
            sides[1] = solve_side(1, std::max(0.0, o.time_limit - spent()), empty[1]);
        else if (pass == 2 && shared && sides[0].status == kTimeLimit &&
                 o.time_limit - spent() > 0 && !beaten(sides[0], sides[1]))
            sides[0] = solve_side(0, std::max(0.0, o.time_limit - spent()), empty[0]);
        else if (pass == 2)
            break;
        // The sides are restrictions of p, so one unbounded side makes p unbounded whatever the
        // other holds.
        if (unbounded_side(sides[h])) {
            unbounded.runtime = spent();
            return unbounded;
        }
        nodes += sides[h].nodecount;
        iters += sides[h].itercount;
    }
    Result best;
    bool any = false;
    int open_status = 0;   // a side that ended without a verdict
    // The least bound over the sides with a point or without a verdict, on
    // the objective minimised: the side with the best point proves nothing
    // of the other, which may have ended (at the time limit) without a
    // point and with a bound beyond that point.
    double bound = kInf;
    bool open_bound = false;
    for (size_t h = 0; h < 2; ++h) {
        Result &side = sides[h];
        if (empty[h]) {
            if (!any)
                best.status = kInfeasible;
            continue;
        }
        // The first side without a verdict gives its status to the merged result below, even when
        // the other side is optimal.
        if (side.status != kOptimal && side.status != kInfeasible && !open_status)
            open_status = side.status;
        if (side.status != kInfeasible) {
            open_bound = true;
            const bool cut = side.status == kCutoff && o.cutoff < kInf && o.cutoff > -kInf;
            const bool bounded = (side.has_solution || side.has_bound || side.status == kOptimal) &&
                                 side.status != kNumeric &&
                                 std::fabs(side.objbound) < kInf;
            // Taken before the side may be moved into best. A side stopped by the cutoff has no
            // point better than it, so the cutoff is its bound; a side that ended with numerical
            // trouble, or without a finite bound, leaves the whole problem unbounded from below.
            bound = std::min(bound, cut       ? p.sense * o.cutoff
                                    : bounded ? p.sense * side.objbound
                                              : -kInf);
        }
        if (side.has_solution && (!any || p.sense * side.objval < p.sense * best.objval)) {
            best = std::move(side);
            any = true;
        } else if (!any && side.status == kInfeasible) {
            best = std::move(side);
        }
    }
    if (open_status)
        best.status = open_status;
    if (open_bound) {
        // Keeps the bound from passing the best point. Minimising, a side optimal at 10 and one
        // stopped at the time limit with bound 12 give min(10, 12) = 10, and the result becomes
        // optimal; with bound 9 the gap of 1 stays open.
        if (best.has_solution)
            bound = std::min(bound, p.sense * best.objval);
        best.objbound = p.sense * bound;
        // Sides ended at the time limit whose bounds the best point meets.
        if (open_status == kTimeLimit && best.has_solution && within(best.objval, best.objbound))
            best.status = kOptimal;
        if (best.has_solution) {
            const double denom = std::fabs(best.objval);
            const double gap = std::fabs(best.objval - best.objbound);
            best.mipgap = denom > 0 ? gap / denom : gap == 0 ? 0.0 : kInf;
        } else {
            best.has_bound = std::fabs(bound) < kInf && best.status != kCutoff;
        }
    }
    best.runtime = spent();
    best.nodecount = nodes;
    best.itercount = iters;
    return best;
}

// True as soon as one set member lacks a finite bound on either side; false when there are no
// sets.
bool free_set_member(const Problem &p)
{
    for (int j : p.sos_index)
        if (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf)
            return true;
    return false;
}

bool unbounded_column(const Problem &p)
{
    for (int j = 0; j < p.ncols; ++j)
        if (p.col_lo[size_t(j)] <= -kInf || p.col_hi[size_t(j)] >= kInf)
            return true;
    return false;
}

// Looks for a point of p and a direction that improves the objective for ever from there, both
// within the same support of each set. One problem q holds both: the columns of x, and beside them
// those of d. Returns kUnbounded with the point when the pair passes the checks against p, 0 when
// no direction improves, and -1 when nothing is settled. `point` is written only with kUnbounded.
int settle_rays(const Problem &p, const Options &o, const LpSolve &lp, std::vector<double> &point)
{
    const int n = p.ncols;
    std::vector<char> used(size_t(n), 0);
    // A column counts as used when it has an entry in a row or belongs to a set; the others cannot
    // affect feasibility beyond their own bounds.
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
    // The first p.nrows rows hold the point, the second p.nrows the direction.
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
        // The point's column carries no cost: q optimises the direction alone, and any feasible
        // point will do.
        col[size_t(j)] = add_col(lo, hi, 0.0, p.kind.empty() ? 0 : p.kind[size_t(j)]);
        if (lo > -kInf && hi < kInf)
            continue;
        // A direction may move only towards a side without a bound: a column in [0, inf) gets d in
        // [0, 1], a free one [-1, 1]. A ray can be scaled at will, so the box loses none and keeps
        // q's objective finite.
        dir[size_t(j)] =
            add_col(lo > -kInf ? 0.0 : -1.0, hi < kInf ? 0.0 : 1.0, p.cost[size_t(j)], 0);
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
        // Along a ray a finite side of a row may not be approached without end, so its right side
        // becomes 0: a row held at 2 or more asks that the row's value on d be at least 0.
        row.lo = p.row_lo[size_t(i)] > -kInf ? 0.0 : -kInf;
        row.hi = p.row_hi[size_t(i)] < kInf ? 0.0 : kInf;
    }
    // Only now, as the loops above find rows by position. A row of p without terms goes too; the
    // check at the end still tests its value, 0, against p's sides.
    std::erase_if(rows, [](const RangeRow &row) {
        return row.ind.empty() || (row.lo <= -kInf && row.hi >= kInf);
    });
    // w >= s x + t d for every sign s, t the column and its direction may take.
    std::vector<int> member(size_t(n), -1);
    // One w for each column, also when it is in several sets. The rows force w up to |x| + |d|, so
    // w = 0 holds both at 0: for a free column with x = 3 and d = -0.5, the signs (1, -1) give w
    // >= 3.5.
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
        // Signs that the bounds rule out get no row; a column that can only be 0 gets none at all.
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
    // The sets keep their types and weights but now act on the w columns, so a member switched off
    // is off in the point and the direction alike.
    for (int j : p.sos_index)
        q.sos_index.push_back(member[size_t(j)]);
    Options qo = o;
    qo.log = nullptr;
    qo.solver_log = false;
    qo.user_callback = false;
    qo.on_progress = nullptr;
    // The caller's cutoff and stopping values are in terms of p's objective, while q's is the
    // slope of a direction; left in place they could end the solve early. The log and callbacks
    // would likewise report on another problem.
    qo.cutoff = kInf;
    qo.best_obj_stop = -kInf;
    qo.best_bd_stop = kInf;
    qo.solution_limit = 2000000000;
    struct Nested {
        Nested() { settling_rays = true; }
        ~Nested() { settling_rays = false; }
    } nested;
    Result r = solve_cbc(q, qo, lp, {}, {});
    if (!r.has_solution || r.status != kOptimal)
        return -1;
    // The point and the direction, checked against p as it stands.
    std::vector<double> x(size_t(n), 0.0), d(size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        // A column in no row and no set was left out of q; it sits at the value nearest 0 within
        // its bounds.
        x[size_t(j)] = col[size_t(j)] >= 0
                           ? r.x[size_t(col[size_t(j)])]
                           : std::clamp(0.0, p.col_lo[size_t(j)], p.col_hi[size_t(j)]);
        if (dir[size_t(j)] >= 0)
            d[size_t(j)] = r.x[size_t(dir[size_t(j)])];
    }
    double scale = 1.0, ray = 0.0;
    for (int j = 0; j < n; ++j) {
        scale = std::max(scale, std::fabs(p.cost[size_t(j)]));
        ray += p.sense * p.cost[size_t(j)] * d[size_t(j)];
    }
    // The improvement must stand out from rounding, relative to the largest cost: with a cost of
    // 500 the slope has to be below -5e-4. Written as a negation so that a NaN counts as no ray.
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
        // Beyond the tolerance, a direction may not point at a finite bound: a long enough step
        // would break it.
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
        // The point is held to the row with a slack that grows with its sides (about 0.01 for a
        // side of 1000 at a tolerance of 1e-5). The direction gets the bare tolerance, as its
        // right side is 0.
        if ((lo > -kInf && (ax[size_t(i)] < lo - slack || ad[size_t(i)] < -tol)) ||
            (hi < kInf && (ax[size_t(i)] > hi + slack || ad[size_t(i)] > tol)))
            return -1;
    }
    // The sum of sizes is nonzero wherever the point or the direction is. A point on one member of
    // an SOS1 set with a direction along another passes each test alone but fails here.
    std::vector<double> both(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        both[size_t(j)] = std::fabs(x[size_t(j)]) + std::fabs(d[size_t(j)]);
    if (!sos_satisfied(p, both, tol))
        return -1;
    point = std::move(x);
    return kUnbounded;
}

// Replaces a claim of unboundedness in r; other results pass untouched. A verdict of -1,
// settle_rays()' answer when it settles nothing, leaves the question open as kInfOrUnbd. Otherwise
// an infeasible relaxation makes p infeasible, and failing that the claim becomes kNumeric.
void sure_of_rays(const Problem &p, int verdict, int relaxed, Result &r)
{
    if (r.status != kInfOrUnbd && r.status != kUnbounded)
        return;
    r.status = verdict == -1 ? kInfOrUnbd : relaxed == kInfeasible ? kInfeasible : kNumeric;
    r.has_solution = false;
    r.x.clear();
    r.solcount = 0;
    // No bound at all: -inf when minimising, +inf when maximising.
    r.objbound = -p.sense * kInf;
}

// Solves p as an LP without integrality and sets; its optimum is p's when it happens to satisfy
// both. `relaxed` gets the LP's status in any case. `out` is filled as soon as the LP has an
// optimum, also when false is returned, so it holds a point and a bound to go on from.
bool relaxation_answers(const Problem &p, const Options &o, const LpSolve &lp, Result &out,
                        int &relaxed)
{
    Problem q = p;
    q.kind.clear();
    q.clear_sos();
    q.start.clear();
    Options lo = o.side_solve();
    Result r = lp(q, lo);
    relaxed = r.status;
    if (r.status != kOptimal || !r.has_solution || r.x.size() < size_t(p.ncols))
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
    // Stricter than the solver's tolerances, with 1e-9 for integers and 0 for sets, because the
    // point is taken as p's optimum without a search.
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j)
        if (p.kind[size_t(j)] != 0 &&
            std::fabs(out.x[size_t(j)] - std::round(out.x[size_t(j)])) > 1e-9)
            return false;
    return sos_satisfied(p, out.x, 0.0);
}

// Tries to prove a point optimal without a search over the sets: a point found with the sets held
// to a support is accepted if it lies within the gap of a bound valid for p. `relaxation` gives
// the starting point and bound and is replaced by the answer; on false it is unchanged.
bool support_answers(const Problem &p, const Options &o, const LpSolve &lp, Result &relaxation)
{
    if (!relaxation.has_solution || relaxation.x.size() < size_t(p.ncols))
        return false;
    Options so = o.side_solve();
    so.mip_gap = o.mip_gap;
    so.mip_gap_abs = o.mip_gap_abs;
    so.int_feas_tol = o.int_feas_tol;
    // A look, not a search: a MIP the support leaves hard (integers without
    // finite bounds, infeasible by integer arithmetic alone) is CBC's.
    so.node_limit = kSupportNodes;
    const double tol = std::max(o.feasibility_tol, 1e-6) * 10;
    double bound = relaxation.objval;
    double runtime = relaxation.runtime, iters = relaxation.itercount;
    auto answer = [&](Result &&r) {
        relaxation = std::move(r);
        relaxation.status = kOptimal;
        relaxation.is_mip = true;
        // The bound is reported only while it lies on the proper side of the point; a point that
        // beats it by rounding takes its own objective as bound.
        relaxation.objbound = p.sense * (relaxation.objval - bound) > 0 ? bound : relaxation.objval;
        relaxation.runtime = runtime;
        relaxation.itercount = iters;
        relaxation.solcount = 1;
        relaxation.pool_x.clear();
        relaxation.pool_obj.clear();
        return true;
    };
    auto within_gap = [&](const Result &r) {
        const double gap = p.sense * (r.objval - bound);
        return gap <= std::max(o.mip_gap * std::fabs(r.objval), o.mip_gap_abs) + 1e-9;
    };
    // With integer columns, the MIP without the sets: its bound holds for p
    // (stronger than the relaxation's), and its point leans on the sets
    // with whole integers.
    std::vector<double> lean = relaxation.x;
    if (std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; })) {
        Problem q = p;
        q.start.clear();
        q.clear_sos();
        Result r = lp(q, so);
        runtime += r.runtime;
        iters += r.itercount;
        // A search ended at the node limit still has a valid bound. It is used only when tighter
        // than the relaxation's.
        if ((r.status == kOptimal || r.status == kNodeLimit) && std::fabs(r.objbound) < kInf &&
            p.sense * (r.objbound - bound) > 0)
            bound = r.objbound;
        if (r.status == kOptimal && r.has_solution && r.x.size() >= size_t(p.ncols) &&
            sos_satisfied(p, r.x, tol) && within_gap(r))
            return answer(std::move(r));
        if (r.has_solution && r.x.size() >= size_t(p.ncols))
            lean = std::move(r.x);
    }
    Problem q = p;
    q.start.clear();
    if (!hold_to_support(p, lean, q))
        return false;
    Result r = lp(q, so);
    runtime += r.runtime;
    iters += r.itercount;
    // The optimum of the restricted problem bounds nothing in p, which is why the gap is taken to
    // `bound`. Minimising with bound 10 and mip_gap 1e-4, a point of 10.0005 is accepted, as about
    // 0.001 is allowed.
    if (r.status != kOptimal || !r.has_solution || r.x.size() < size_t(p.ncols) ||
        !sos_satisfied(p, r.x, tol) || !within_gap(r))
        return false;
    return answer(std::move(r));
}

// Solves p by trying each way to pick one member from every set, the others held at 0. It applies
// to SOS1 sets only and to at most kChoices combinations: sets of 3 and 4 members make 12. On
// false `out` is untouched.
bool choices_answer(const Problem &p, const Options &o, const LpSolve &lp, Result &out)
{
    const size_t nsets = p.sos_type.size();
    // A double, since the product over many sets could overflow an integer.
    double count = 1;
    for (size_t k = 0; k < nsets; ++k) {
        if (p.sos_type[k] != 1)
            return false;
        count *= double(p.sos_start[k + 1] - p.sos_start[k]);
    }
    if (nsets == 0 || count > kChoices)
        return false;
    const auto t0 = std::chrono::steady_clock::now();
    auto spent = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    Options so = o.side_solve();
    so.mip_gap = o.mip_gap;
    so.mip_gap_abs = o.mip_gap_abs;
    so.int_feas_tol = o.int_feas_tol;
    so.cutoff = o.cutoff;
    so.node_limit = kChoiceNodes;
    const bool cut = o.cutoff < kInf && o.cutoff > -kInf;
    Result best;
    bool any = false;
    // The least bound over the choices, on the objective minimised: a choice
    // without a point better than the cutoff bounds nothing below it.
    double bound = cut ? o.cutoff : kInf;
    double iters = 0, nodes = 0;
    std::vector<size_t> pick(nsets, 0);
    for (bool more = true; more;) {
        Problem q = p;
        q.start.clear();
        bool empty = false;
        // A column in several sets is free only when it is the pick of each of them. Narrowing the
        // bounds towards 0, rather than setting them, shows a member that cannot be 0 as an empty
        // range, and that choice is skipped.
        for (size_t k = 0; k < nsets; ++k)
            for (int t = p.sos_start[k]; t < p.sos_start[k + 1]; ++t)
                if (size_t(t - p.sos_start[k]) != pick[k]) {
                    const size_t j = size_t(p.sos_index[size_t(t)]);
                    q.col_lo[j] = std::max(q.col_lo[j], 0.0);
                    q.col_hi[j] = std::min(q.col_hi[j], 0.0);
                    empty = empty || q.col_lo[j] > q.col_hi[j];
                }
        q.clear_sos();
        if (!empty) {
            // The choices share one time limit, counted from the start of this call.
            so.time_limit = std::max(0.0, o.time_limit - spent());
            Result r = lp(q, so);
            iters += r.itercount;
            nodes += r.nodecount;
            if (r.status == kOptimal && r.has_solution && r.x.size() >= size_t(p.ncols)) {
                // Read before r may be moved into best.
                bound = std::min(bound, p.sense * r.objbound);
                if (!any || p.sense * r.objval < p.sense * best.objval) {
                    best = std::move(r);
                    any = true;
                }
            } else if (r.status != kInfeasible && r.status != kCutoff) {
                return false;   // a choice left open: the search is CBC's
            }
        }
        // The next choice, as an odometer over the sets' members.
        more = false;
        // With sets of 2 and 3 members the picks run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2);
        // then both wheels wrap to 0, `more` stays false and the loop ends.
        for (size_t k = 0; k < nsets && !more; ++k) {
            if (++pick[k] < size_t(p.sos_start[k + 1] - p.sos_start[k]))
                more = true;
            else
                pick[k] = 0;
        }
    }
    if (any) {
        out = std::move(best);
        out.status = kOptimal;
        out.objbound = std::min(p.sense * out.objval, bound) * p.sense;
        out.solcount = 1;
        out.pool_x.clear();
        out.pool_obj.clear();
    } else {
        out = Result{};
        // Under a finite cutoff the solves may have dropped points that are no better than it, so
        // the lack of a point does not prove p infeasible.
        out.status = cut ? kCutoff : kInfeasible;
        out.objbound = p.sense * kInf;
    }
    out.is_mip = true;
    out.runtime = spent();
    out.itercount = iters;
    out.nodecount = nodes;
    return true;
}

}   // namespace hvx::solve::cbc
