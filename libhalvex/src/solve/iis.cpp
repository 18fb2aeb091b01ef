// iis.cpp: deletion filter over rows and finite bounds.
//
// A member is dropped for good when the system stays infeasible without it;
// otherwise it is restored.  What survives is irreducible: dropping any one
// of its members makes the rest feasible.  Feasibility is checked with a zero
// objective (integrality kept), so an unbounded answer cannot occur.
#include "solve/iis.hpp"

#include <algorithm>
#include <functional>

namespace hvx::solve {

namespace {

constexpr double kInf = 1e100;

struct Member {
    int kind;   // 0 row, 1 lower bound, 2 upper bound
    int index;
};

bool infeasible(const Problem &p, const Options &base, bool &stopped)
{
    Options o;
    o.time_limit = base.time_limit;
    o.threads = base.threads;
    o.feasibility_tol = base.feasibility_tol;
    o.int_feas_tol = base.int_feas_tol;
    o.interrupt = base.interrupt;
    o.dual_reductions = 0;
    Result r = solve(p, o);
    if (r.status == kInterrupted || r.status == kTimeLimit)
        stopped = true;
    return r.status == kInfeasible || r.status == kInfOrUnbd;
}

}   // namespace

IisResult compute_iis(const Problem &orig, const IisForce &force, const Options &o,
                      const std::function<bool(int, int, int)> &step)
{
    IisResult res;
    Problem p = orig;
    std::fill(p.cost.begin(), p.cost.end(), 0.0);
    p.q_row.clear();
    p.q_col.clear();
    p.q_val.clear();
    p.offset = 0.0;
    p.start.clear();
    bool stopped = false;
    if (!infeasible(p, o, stopped)) {
        res.feasible = !stopped;
        res.interrupted = stopped;
        return res;
    }
    auto forced = [](const std::vector<int> &f, int i) { return f.empty() ? -1 : f[i]; };

    // Excluded members are relaxed from the start; the system must still be
    // infeasible with them gone, else they cannot be left out.
    std::vector<Member> candidates;
    for (int i = 0; i < p.nrows; ++i) {
        int f = forced(force.row, i);
        if (f == 0) {
            p.row_lo[i] = -kInf;
            p.row_hi[i] = kInf;
        } else if (f < 0)
            candidates.push_back({0, i});
    }
    for (int j = 0; j < p.ncols; ++j) {
        int fl = forced(force.lb, j), fu = forced(force.ub, j);
        if (fl == 0)
            p.col_lo[j] = -kInf;
        else if (fl < 0 && p.col_lo[j] > -kInf)
            candidates.push_back({1, j});
        if (fu == 0)
            p.col_hi[j] = kInf;
        else if (fu < 0 && p.col_hi[j] < kInf)
            candidates.push_back({2, j});
    }
    // Integrality of binaries is kept, but their implied 0/1 box is a bound
    // like any other.
    res.row.assign(p.nrows, 0);
    res.lb.assign(p.ncols, 0);
    res.ub.assign(p.ncols, 0);
    if (!infeasible(p, o, stopped)) {
        // The forced exclusions made the system feasible: report the members
        // forced in, which is all that can be said.
        res.interrupted = stopped;
        for (int i = 0; i < p.nrows; ++i)
            res.row[i] = forced(force.row, i) == 1;
        for (int j = 0; j < p.ncols; ++j) {
            res.lb[j] = forced(force.lb, j) == 1;
            res.ub[j] = forced(force.ub, j) == 1;
        }
        return res;
    }
    // Deletion filter in halving chunks: a chunk whose removal keeps the
    // system infeasible goes at once; otherwise it is split, down to single
    // members, which are kept when their removal makes the system feasible.
    // Removals only shrink the system, so every kept member stays necessary.
    auto relax = [&](const Member &m, std::vector<double> &saved) {
        if (m.kind == 0) {
            saved.push_back(p.row_lo[m.index]);
            saved.push_back(p.row_hi[m.index]);
            p.row_lo[m.index] = -kInf;
            p.row_hi[m.index] = kInf;
        } else if (m.kind == 1) {
            saved.push_back(p.col_lo[m.index]);
            p.col_lo[m.index] = -kInf;
        } else {
            saved.push_back(p.col_hi[m.index]);
            p.col_hi[m.index] = kInf;
        }
    };
    auto restore = [&](const Member &m, const std::vector<double> &saved, size_t &k) {
        if (m.kind == 0) {
            p.row_lo[m.index] = saved[k++];
            p.row_hi[m.index] = saved[k++];
        } else if (m.kind == 1)
            p.col_lo[m.index] = saved[k++];
        else
            p.col_hi[m.index] = saved[k++];
    };
    auto keep = [&](const Member &m) {
        (m.kind == 0 ? res.row : m.kind == 1 ? res.lb : res.ub)[m.index] = 1;
    };
    int kept_rows = 0, kept_bounds = 0;
    int remaining = static_cast<int>(candidates.size());
    std::function<void(size_t, size_t)> filter = [&](size_t lo, size_t hi) {
        if (lo >= hi)
            return;
        if (res.interrupted) {
            for (size_t k = lo; k < hi; ++k)
                keep(candidates[k]);
            return;
        }
        std::vector<double> saved;
        for (size_t k = lo; k < hi; ++k)
            relax(candidates[k], saved);
        bool still = infeasible(p, o, stopped);
        if (stopped)
            res.interrupted = true;
        if (still && !stopped) {
            remaining -= static_cast<int>(hi - lo);
            return;
        }
        size_t pos = 0;
        for (size_t k = lo; k < hi; ++k)
            restore(candidates[k], saved, pos);
        if (hi - lo == 1 || res.interrupted) {
            for (size_t k = lo; k < hi; ++k) {
                keep(candidates[k]);
                (candidates[k].kind == 0 ? kept_rows : kept_bounds) += 1;
            }
            remaining -= static_cast<int>(hi - lo);
            if (step && !res.interrupted && step(kept_rows, kept_bounds, remaining))
                res.interrupted = true;
            return;
        }
        size_t mid = lo + (hi - lo) / 2;
        filter(lo, mid);
        filter(mid, hi);
    };
    filter(0, candidates.size());
    // Members forced in belong to the subsystem as well.
    for (int i = 0; i < p.nrows; ++i)
        if (forced(force.row, i) == 1)
            res.row[i] = 1;
    for (int j = 0; j < p.ncols; ++j) {
        if (forced(force.lb, j) == 1 && orig.col_lo[j] > -kInf)
            res.lb[j] = 1;
        if (forced(force.ub, j) == 1 && orig.col_hi[j] < kInf)
            res.ub[j] = 1;
    }
    res.minimal = !res.interrupted;
    return res;
}

}   // namespace hvx::solve
