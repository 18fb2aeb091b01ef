// cbc_exact.cpp: the search a handler's rounds fall back on.
//
// CBC's LPs hold bounds and rows to its primal tolerance, and it calls a
// column integral once its value, brought within the node's bounds, is near
// a whole one.  A model whose rows meet only with an integer column 4.5e-7
// below its bound (x2 at 7.99999955 where x2 >= 8 follows from a row) then
// has a root LP that CBC neither branches on (x2 is 8 to it) nor takes (its
// own check with x2 at 8 fails), and it shows that node again and again
// until the time limit.  Here every candidate has its integer columns made
// whole first and the continuous ones solved again for them, so a point is
// either one that holds every row as written or no point at all; a node
// whose LP is integral within the tolerance while its rounded point fails
// is split on a column it leaves free, three ways (below, at and above the
// rounded value), until the integer columns are all fixed.
#include "solve/adapters/cbc_exact.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace hvx::solve::cbc {

namespace {

struct Node {
    std::vector<double> lo, hi;   // the column bounds of the node
    double bound;   // the LP bound of its parent (the caller's sense)
    int depth;
};

class Exact {
public:
    Exact(Search &s, const LpSolve &lp) : s_(s), p_(*s.p), o_(*s.o), lp_(lp)
    {
        q_ = p_;
        q_.kind.clear();
        q_.start.clear();
        q_.clear_sos();
        for (int j = 0; j < p_.ncols; ++j)
            if (!p_.kind.empty() && p_.kind[j] == static_cast<int>(VarKind::kInteger))
                ints_.push_back(j);
    }

    // False when the search cannot go on (see exact_search()).
    bool run(Result &r);

private:
    Search &s_;
    const Problem &p_;
    const Options &o_;
    const LpSolve &lp_;
    Problem q_;   // the LP: the rows of the model and the lazy rows so far
    size_t in_lp_ = 0;   // lazy rows that are rows of q_
    std::vector<int> ints_;
    std::vector<double> best_;
    double best_obj_ = 0;
    double pruned_ = kInf;   // the least bound of the nodes pruned within the gap (minimised)
    double nodes_ = 0, iters_ = 0;

    // The objective minimised.
    double min(double v) const { return p_.sense * v; }

    // True when a node of bound v may hold a point better than the best
    // by more than the gap allowed; a node pruned within the gap leaves
    // its bound.
    bool improves(double v)
    {
        // The caller's cutoff (on the objective minimised) prunes as a point
        // of that objective would.
        const bool cut = o_.cutoff < kInf && o_.cutoff > -kInf;
        if (best_.empty())
            return !cut || min(v) < o_.cutoff - 1e-9 * (1 + std::fabs(o_.cutoff));
        const double b = min(best_obj_);
        const double slack = std::max(
            {o_.mip_gap_abs, o_.mip_gap * std::fabs(best_obj_), 1e-9 * (1 + std::fabs(best_obj_))});
        if (min(v) < b - slack && (!cut || min(v) < o_.cutoff))
            return true;
        pruned_ = std::min(pruned_, min(v));
        return false;
    }

    void sync()
    {
        std::vector<RangeRow> rows;
        for (; in_lp_ < s_.lazy.size(); ++in_lp_) {
            const Row &l = s_.lazy[in_lp_];
            rows.push_back(
                {l.ind, l.val, l.sense == '<' ? -kInf : l.rhs, l.sense == '>' ? kInf : l.rhs});
        }
        if (!rows.empty())
            append_rows(q_, rows);
    }

    // The LP of a node, its rows widened by `widen` on each finite side.
    // The LP solver holds rows to its tolerance after scaling: it called
    // 0.001 x1 + 0.007 x3 = 0.01100002 infeasible over x1 <= 4, x3 <= 1,
    // where x1 = 4, x3 = 1 is 2.2e-8 off.  Widened by the feasibility
    // tolerance, an LP found infeasible holds no point within it.
    Result solve(const Node &nd, double widen, double lp_tol = 0)
    {
        sync();
        q_.col_lo = nd.lo;
        q_.col_hi = nd.hi;
        const std::vector<double> row_lo = q_.row_lo, row_hi = q_.row_hi;
        for (int i = 0; i < q_.nrows && widen > 0; ++i) {
            if (q_.row_lo[i] > -kInf)
                q_.row_lo[i] -= widen;
            if (q_.row_hi[i] < kInf)
                q_.row_hi[i] += widen;
        }
        Result lr = run_lp(q_, lp_tol);
        q_.row_lo = row_lo;
        q_.row_hi = row_hi;
        return lr;
    }

    // One LP of the search, its rows held to lp_tol (0: the caller's
    // feasibility tolerance), counted as a node.
    Result run_lp(const Problem &q, double lp_tol)
    {
        Options lo = o_.side_solve();
        lo.time_limit = std::max(0.0, o_.time_limit - s_.elapsed());
        lo.threads = 1;
        if (lp_tol > 0)
            lo.feasibility_tol = lp_tol;
        Result lr = lp_(q, lo);
        if (lr.status == kInfOrUnbd) {
            lo.presolve = 0;
            lr = lp_(q, lo);
        }
        ++nodes_;
        iters_ += lr.itercount;
        s_.budget->spend(0, 1);   // the LP spent its iterations itself
        s_.state.nodecount += 1;
        s_.state.itercount += lr.itercount;
        return lr;
    }

    // The least t by which the rows of the leaf's LP, each widened by t on
    // its finite sides, meet (kInf when the LP fails): the LP over the
    // columns and t, minimising t, its rows held far tighter than the
    // tolerance.
    double least_violation(const Node &leaf)
    {
        const int n = q_.ncols;
        Problem u;
        u.ncols = n + 1;
        u.cost.assign(n + 1, 0.0);
        u.cost[n] = 1;
        u.col_lo = leaf.lo;
        u.col_hi = leaf.hi;
        u.col_lo.push_back(0);
        u.col_hi.push_back(kInf);
        // Each finite side of a row is a row of its own, with t beside it.
        std::vector<int> below(q_.nrows, -1), above(q_.nrows, -1);
        for (int i = 0; i < q_.nrows; ++i) {
            if (q_.row_lo[i] > -kInf) {
                below[i] = u.nrows++;
                u.row_lo.push_back(q_.row_lo[i]);
                u.row_hi.push_back(kInf);
            }
            if (q_.row_hi[i] < kInf) {
                above[i] = u.nrows++;
                u.row_lo.push_back(-kInf);
                u.row_hi.push_back(q_.row_hi[i]);
            }
        }
        u.a_start.push_back(0);
        const bool entries = !q_.a_start.empty();   // a problem without rows may have none
        for (int j = 0; j < n; ++j) {
            for (int k = entries ? q_.a_start[j] : 0; k < (entries ? q_.a_start[j + 1] : 0); ++k)
                for (int side : {below[q_.a_index[k]], above[q_.a_index[k]]})
                    if (side >= 0) {
                        u.a_index.push_back(side);
                        u.a_value.push_back(q_.a_value[k]);
                    }
            u.a_start.push_back(static_cast<int>(u.a_index.size()));
        }
        for (int i = 0; i < q_.nrows; ++i)
            for (int side : {below[i], above[i]})
                if (side >= 0) {
                    u.a_index.push_back(side);
                    u.a_value.push_back(side == below[i] ? 1.0 : -1.0);
                }
        u.a_start.push_back(static_cast<int>(u.a_index.size()));
        const Result lr = run_lp(u, tight_tol(0));
        if (lr.status != kOptimal || !lr.has_solution || static_cast<int>(lr.x.size()) != n + 1)
            return kInf;
        return std::max(0.0, lr.x[n]);
    }

    // The tolerance of the LPs that look for a point within the feasibility
    // tolerance where t of it is taken already: a tenth of what is left,
    // and no tighter than the LP solver takes.
    double tight_tol(double t) const
    {
        return std::max(kTightestLpTol, (o_.feasibility_tol - t) / 10);
    }
    static constexpr double kTightestLpTol = 1e-10;

    // The point of a leaf whose integer columns are z, in xz: the LP of its
    // rows as written, then widened by a quarter of the tolerance, within
    // the margin exact() asks.  Where neither holds, the rows may still
    // meet only within more than that margin: two equalities over x0 and
    // x1 whose lines cross 6.7e-7 apart in x1 at x0 = -5, each met there
    // within 9.2e-7 at best.  The least widening t that meets them is
    // found first; below the tolerance, the rows widened by half of what
    // is left above t, held tighter than the rest, give the point.
    // False when the leaf holds no point (or its LPs fail).
    bool leaf_point(const Node &leaf, const std::vector<double> &z, std::vector<double> &xz)
    {
        Result lf = solve(leaf, 0);
        xz = lf.x;
        if (lf.status == kOptimal && lf.has_solution && exact(xz, z))
            return true;
        lf = solve(leaf, o_.feasibility_tol / 4);
        xz = lf.x;
        if (lf.status == kOptimal && lf.has_solution && exact(xz, z))
            return true;
        if (s_.stop_reason())
            return false;
        const double t = least_violation(leaf);
        if (t >= o_.feasibility_tol)
            return false;
        const double widen = std::max(o_.feasibility_tol / 4, (t + o_.feasibility_tol) / 2);
        lf = solve(leaf, widen, tight_tol(widen));
        xz = lf.x;
        return lf.status == kOptimal && lf.has_solution &&
               exact(xz, z, widen + (o_.feasibility_tol - widen) / 2);
    }

    // x with its integer columns at z, its others within their bounds, when
    // that holds every row and lazy row as written, within half the
    // feasibility tolerance (or `within`, where the rows meet only beyond
    // that: see leaf_point()): a row met only at the tolerance itself
    // (0.005857 x2 + 0.008 x4 = -0.041 at x2 = -7, x4 = 0) is no margin to
    // report a point on.
    bool exact(std::vector<double> &x, const std::vector<double> &z, double within = 0)
    {
        if (static_cast<int>(x.size()) != p_.ncols)
            return false;
        s_.kept.within_bounds(x);
        for (int j : ints_) {
            // A bound that is no whole value (x1 <= 2.9999995) does not
            // let the column round past it.
            if (z[j] < p_.col_lo[j] - o_.feasibility_tol ||
                z[j] > p_.col_hi[j] + o_.feasibility_tol)
                return false;
            x[j] = z[j];
        }
        return s_.kept.holds_whole(x.data(), s_.lazy.size(), false,
                                   within > 0 ? within : o_.feasibility_tol / 2);
    }

    // Shows a point that holds every row to the handler, with the points it
    // proposes after it; true when the handler took the first.
    bool offer(std::vector<double> x, int depth)
    {
        std::deque<std::vector<double>> queue;
        bool first = true, taken_first = false;
        for (int shown = 0; shown < 100; ++shown) {
            std::vector<Row> cuts;
            const bool taken = s_.show_candidate(x.data(), depth, cuts, queue);
            if (taken) {
                const double obj = s_.kept.objective(x.data());
                if (best_.empty() || s_.kept.better(obj, best_obj_)) {
                    best_ = x;
                    best_obj_ = obj;
                    s_.state.best_obj = obj;
                    s_.state.solcount = std::max(s_.state.solcount, 1);
                }
            }
            taken_first = taken_first || (first && taken);
            first = false;
            // A proposal counts when its integer columns are whole as given.
            bool next = false;
            while (!queue.empty() && !next) {
                x = std::move(queue.front());
                queue.pop_front();
                const std::vector<double> z = x;
                next = std::all_of(ints_.begin(), ints_.end(),
                                   [&](int j) { return z[j] == std::round(z[j]); }) &&
                       exact(x, z);
            }
            if (!next)
                break;
        }
        return taken_first;
    }

    // The distance of v from a whole value.
    static double frac(double v) { return std::fabs(v - std::round(v)); }
};

bool Exact::run(Result &r)
{
    // Points the rounds kept that hold every row as written, with their
    // integer columns whole, are points of this search too.
    for (size_t k = 0; k < s_.kept.found.size(); ++k) {
        std::vector<double> x = s_.kept.found[k], z = x;
        for (int j : ints_)
            z[j] = std::round(z[j]);
        if (exact(x, z) && x == s_.kept.found[k] &&
            (best_.empty() || s_.kept.better(s_.kept.found_obj[k], best_obj_))) {
            best_ = x;
            best_obj_ = s_.kept.found_obj[k];
        }
    }
    std::vector<Node> open;
    open.push_back({p_.col_lo, p_.col_hi, -p_.sense * kInf, 0});
    int stopped = 0;
    while (!open.empty()) {
        if (int why = s_.stop_reason()) {
            stopped = why;
            break;
        }
        // Past its budget the search leaves the rounds' verdict, unless it
        // found a point: the model then has one, the optimum unproven.
        if (nodes_ >= s_.exact_budget) {
            if (best_.empty())
                return false;
            stopped = kSuboptimal;
            break;
        }
        s_.progress(Progress::kPolling);
        Node nd = std::move(open.back());
        open.pop_back();
        if (!improves(nd.bound))
            continue;
        const size_t lazy_before = s_.lazy.size();
        const Result lr = solve(nd, o_.feasibility_tol);
        if (lr.status == kInfeasible)
            continue;
        if (lr.status != kOptimal || !lr.has_solution ||
            static_cast<int>(lr.x.size()) != p_.ncols) {
            if (int why = s_.stop_reason()) {
                open.push_back(std::move(nd));
                stopped = why;
                break;
            }
            return false;
        }
        nd.bound = lr.objval;
        if (!improves(nd.bound))
            continue;
        std::vector<double> x = lr.x;
        for (int j : ints_)
            x[j] = std::clamp(x[j], nd.lo[j], nd.hi[j]);
        // A column fractional beyond the tolerance: the usual two branches.
        int jf = -1;
        double most = o_.int_feas_tol;
        for (int j : ints_)
            if (frac(x[j]) > most) {
                most = frac(x[j]);
                jf = j;
            }
        if (jf >= 0) {
            Node up = nd, down = std::move(nd);
            up.lo[jf] = std::ceil(x[jf]);
            down.hi[jf] = std::floor(x[jf]);
            const bool up_first = x[jf] - std::floor(x[jf]) >= 0.5;
            open.push_back(up_first ? std::move(down) : up);
            open.push_back(up_first ? std::move(up) : std::move(down));
            ++open.back().depth;
            ++open[open.size() - 2].depth;
            continue;
        }
        // Integral within the tolerance: the point with those columns whole.
        std::vector<double> z = x;
        for (int j : ints_)
            z[j] = std::round(x[j]);
        Node leaf = nd;
        for (int j : ints_)
            leaf.lo[j] = leaf.hi[j] = z[j];
        bool taken = false;
        for (int tries = 0; tries < 20; ++tries) {
            std::vector<double> xz;
            if (!leaf_point(leaf, z, xz))
                break;
            const size_t before = s_.lazy.size();
            taken = offer(xz, nd.depth);
            // Turned down with new lazy rows: the leaf again with them.
            if (taken || s_.lazy.size() == before)
                break;
        }
        bool fixed = true;
        for (int j : ints_)
            fixed = fixed && nd.lo[j] == nd.hi[j];
        if (fixed || (taken && !improves(nd.bound)))
            continue;
        // New lazy rows change the node's LP: it is solved again.
        if (s_.lazy.size() > lazy_before) {
            open.push_back(std::move(nd));
            continue;
        }
        // Three branches on the free column farthest from a whole value.
        int jb = -1;
        double far = -1;
        for (int j : ints_)
            if (nd.lo[j] < nd.hi[j] && frac(lr.x[j]) > far) {
                far = frac(lr.x[j]);
                jb = j;
            }
        Node below = nd, above = nd, at = std::move(nd);
        below.hi[jb] = z[jb] - 1;
        above.lo[jb] = z[jb] + 1;
        at.lo[jb] = at.hi[jb] = z[jb];
        for (Node *c : {&above, &below, &at})
            if (c->lo[jb] <= c->hi[jb]) {
                ++c->depth;
                open.push_back(std::move(*c));
            }
    }
    r.nodecount += nodes_;
    r.itercount += iters_;
    r.pool_x.clear();
    r.pool_obj.clear();
    r.has_solution = !best_.empty();
    r.x = best_;
    r.objval = best_obj_;
    r.solcount = r.has_solution ? 1 : 0;
    double bound = std::min(pruned_, r.has_solution ? min(best_obj_) : kInf);
    for (const Node &nd : open)
        bound = std::min(bound, min(nd.bound));
    const bool cut = o_.cutoff < kInf && o_.cutoff > -kInf;
    r.status = stopped ? stopped : r.has_solution ? kOptimal : cut ? kCutoff : kInfeasible;
    r.has_bound = false;
    if (stopped && bound > -kInf && bound < kInf && !r.has_solution)
        r.has_bound = true;
    r.objbound = bound >= kInf || bound <= -kInf ? -p_.sense * kInf : p_.sense * bound;
    if (!stopped && !r.has_solution)
        r.objbound = p_.sense * kInf;
    r.mipgap = 0;
    if (r.has_solution) {
        const double denom = std::fabs(r.objval);
        r.mipgap = denom > 0 ? std::fabs(r.objval - r.objbound) / denom
                             : (r.objval == r.objbound ? 0.0 : kInf);
    }
    s_.state.best_bound = r.objbound;
    s_.state.nodes_left = static_cast<double>(open.size());
    return true;
}

}   // namespace

bool exact_search(Search &s, const LpSolve &lp, Result &r)
{
    Exact e(s, lp);
    return e.run(r);
}

}   // namespace hvx::solve::cbc
