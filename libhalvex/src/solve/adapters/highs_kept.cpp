// highs_kept.cpp: the HiGHS instance a model keeps between its solves, and
// the changes of a continuous linear problem passed to it as changes, so
// that a re-solve starts from the last basis.
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/highs_internal.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace hvx::solve {

namespace highs {
namespace {

// What apply_options sets, for telling whether a kept instance already holds
// the options of the next run.
struct AppliedOptions {
    double time_limit, iteration_limit, node_limit, mip_gap, mip_gap_abs, feasibility_tol,
        optimality_tol, int_feas_tol, bar_conv_tol, cutoff, best_obj_stop, heuristics;
    int bar_iter_limit, solution_limit, threads, seed, method, presolve, crossover, symmetry,
        scale_flag;
    bool output, is_mip, has_q;
    bool operator==(const AppliedOptions &) const = default;
};

AppliedOptions applied_options(const Options &o, bool is_mip, bool has_q)
{
    return {o.time_limit,    o.iteration_limit, o.node_limit,      o.mip_gap,
            o.mip_gap_abs,   o.feasibility_tol, o.optimality_tol,  o.int_feas_tol,
            o.bar_conv_tol,  o.cutoff,          o.best_obj_stop,   o.heuristics,
            o.bar_iter_limit, o.solution_limit, o.threads,         o.seed,
            o.method,        o.presolve,        o.crossover,       o.symmetry,
            o.scale_flag,    bool(o.log) && o.solver_log,
            is_mip,          has_q};
}

// The arrays pass_changes fills for HiGHS, kept with the instance so that a
// re-solve loop does not allocate them anew.
struct ChangeScratch {
    std::vector<HighsInt> set;
    std::vector<double> v1, v2;
};

// The instance a model keeps, and the problem it holds as last handed over
// (only while that is a continuous linear problem: `last` is then the
// reference the next problem is compared with).
struct Kept : KeptSolver {
    void *h = nullptr;
    Problem last;
    bool linear = false;
    // The options h holds, as apply_options set them (while options_known).
    AppliedOptions options{};
    bool options_known = false;
    // Whether h's last run was an interior point run of an LP (-1 none yet).
    int last_ipm = -1;
    std::vector<double> activity;   // row values of the last run, while its ranges wait
    ChangeScratch scratch;
    ~Kept() override
    {
        if (h)
            Highs_destroy(h);
    }

    // h still holds `last` and the basis of `s`, which came from its last
    // run: the ranges are read as run() would have read them then.
    void fill_ranging(Result &s) override
    {
        if (!linear || !s.has_basis || s.x.size() != size_t(last.ncols) ||
            s.vbasis.size() != size_t(last.ncols) || s.cbasis.size() != size_t(last.nrows) ||
            activity.size() != size_t(last.nrows))
            return;
        Result r;
        r.x = s.x;
        r.vbasis = s.vbasis;
        r.cbasis = s.cbasis;
        r.row_activity = activity;
        highs::fill_ranging(h, last, r);
        if (!r.has_ranging)
            return;
        take_ranging(s, r);
    }

    double condition(bool exact) override
    {
        const HighsInt m = Highs_getNumRow(h);
        if (!h || m <= 0 || (exact && m > kExactKappaRows))
            return -1.0;
        const size_t rows = static_cast<size_t>(m);
        std::vector<HighsInt> basic(rows), index(rows);
        if (Highs_getBasicVariables(h, basic.data()) != kHighsStatusOk)
            return -1.0;
        // ||B||_1: the largest column sum, 1 for a row's logical.
        const HighsInt nz = std::max<HighsInt>(Highs_getNumNz(h), 1);
        std::vector<HighsInt> cidx(static_cast<size_t>(nz));
        std::vector<double> cval(static_cast<size_t>(nz));
        double norm = 0;
        for (HighsInt v : basic) {
            if (v < 0) {
                norm = std::max(norm, 1.0);
                continue;
            }
            HighsInt got = 0, cnz = 0, start = 0;
            double cost, lo, hi;
            if (Highs_getColsByRange(h, v, v, &got, &cost, &lo, &hi, &cnz, &start, cidx.data(),
                                     cval.data()) != kHighsStatusOk)
                return -1.0;
            double sum = 0;
            for (HighsInt k = 0; k < cnz; ++k)
                sum += std::fabs(cval[size_t(k)]);
            norm = std::max(norm, sum);
        }
        // ||B^-1||_1: every column of the inverse, or Hager's estimate from
        // solves with B and its transpose.
        std::vector<double> y(rows), z(rows), rhs(rows);
        HighsInt ynz = 0;
        auto col_sum = [&](const std::vector<double> &v) {
            double s = 0;
            for (double e : v)
                s += std::fabs(e);
            return s;
        };
        double inverse = 0;
        if (exact) {
            for (HighsInt c = 0; c < m; ++c) {
                std::fill(y.begin(), y.end(), 0.0);
                if (Highs_getBasisInverseCol(h, c, y.data(), &ynz, index.data()) != kHighsStatusOk)
                    return -1.0;
                inverse = std::max(inverse, col_sum(y));
            }
            return norm * inverse;
        }
        std::fill(rhs.begin(), rhs.end(), 1.0 / double(m));
        for (int pass = 0; pass < 5; ++pass) {
            std::fill(y.begin(), y.end(), 0.0);
            if (Highs_getBasisSolve(h, rhs.data(), y.data(), &ynz, index.data()) != kHighsStatusOk)
                return -1.0;
            inverse = std::max(inverse, col_sum(y));
            for (HighsInt i = 0; i < m; ++i)
                z[size_t(i)] = y[size_t(i)] >= 0 ? 1.0 : -1.0;
            std::vector<double> w(rows, 0.0);
            if (Highs_getBasisTransposeSolve(h, z.data(), w.data(), &ynz, index.data()) !=
                kHighsStatusOk)
                return -1.0;
            size_t best = 0;
            double dot = 0;
            for (size_t i = 0; i < size_t(m); ++i) {
                dot += w[i] * rhs[i];
                if (std::fabs(w[i]) > std::fabs(w[best]))
                    best = i;
            }
            if (std::fabs(w[best]) <= dot)
                break;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            rhs[best] = 1.0;
        }
        return norm * inverse;
    }
};

bool ok(HighsInt status) { return status != kHighsStatusError; }

// The (row, value) entries of column j of q on rows below `rows`, sorted.
std::vector<std::pair<int, double>> column_entries(const Problem &q, int j, int rows)
{
    std::vector<std::pair<int, double>> e;
    for (int k = q.a_start[j]; k < q.a_start[j + 1]; ++k)
        if (q.a_index[k] < rows)
            e.emplace_back(q.a_index[k], q.a_value[k]);
    std::sort(e.begin(), e.end());
    return e;
}

// True when `stood` names positions below n in increasing order.
bool ordered_below(const std::vector<int> &stood, int n)
{
    int prev = -1;
    for (int v : stood) {
        if (v <= prev || v >= n)
            return false;
        prev = v;
    }
    return true;
}

// Removes from h, which holds `old`, the columns and rows that no entry of
// `stood_cols` and `stood_rows` names, and writes into `out` what h then
// holds.  False when the maps do not fit `old` or HiGHS refuses.
bool drop_removed(void *h, const Problem &old, const std::vector<int> &stood_cols,
                  const std::vector<int> &stood_rows, Problem &out)
{
    if (!ordered_below(stood_cols, old.ncols) || !ordered_below(stood_rows, old.nrows))
        return false;
    std::vector<int> row_now(static_cast<size_t>(old.nrows), -1);
    for (size_t i = 0; i < stood_rows.size(); ++i)
        row_now[size_t(stood_rows[i])] = int(i);
    std::vector<HighsInt> gone;
    for (int i = 0; i < old.nrows; ++i)
        if (row_now[size_t(i)] < 0)
            gone.push_back(i);
    if (!gone.empty() && !ok(Highs_deleteRowsBySet(h, HighsInt(gone.size()), gone.data())))
        return false;
    gone.clear();
    for (int j = 0, k = 0; j < old.ncols; ++j) {
        if (k < int(stood_cols.size()) && stood_cols[size_t(k)] == j)
            ++k;
        else
            gone.push_back(j);
    }
    if (!gone.empty() && !ok(Highs_deleteColsBySet(h, HighsInt(gone.size()), gone.data())))
        return false;

    out.ncols = int(stood_cols.size());
    out.nrows = int(stood_rows.size());
    out.sense = old.sense;
    out.offset = old.offset;
    out.a_start.assign(1, 0);
    for (int j : stood_cols) {
        out.cost.push_back(old.cost[size_t(j)]);
        out.col_lo.push_back(old.col_lo[size_t(j)]);
        out.col_hi.push_back(old.col_hi[size_t(j)]);
        for (int t = old.a_start[size_t(j)]; t < old.a_start[size_t(j) + 1]; ++t)
            if (int row = row_now[size_t(old.a_index[size_t(t)])]; row >= 0) {
                out.a_index.push_back(row);
                out.a_value.push_back(old.a_value[size_t(t)]);
            }
        out.a_start.push_back(int(out.a_index.size()));
    }
    for (int i : stood_rows) {
        out.row_lo.push_back(old.row_lo[size_t(i)]);
        out.row_hi.push_back(old.row_hi[size_t(i)]);
    }
    return true;
}

// Hands p to h as the changes from `held`, which h holds, after removing
// what no longer stands (see solve_kept).  False when p is not the held
// problem with changes HiGHS takes in place, or when HiGHS refuses a
// change; the caller then hands p over whole.
bool pass_changes(void *h, const Problem &held, const Problem &p,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows,
                  ChangeScratch &scratch)
{
    Problem kept_part;
    const bool removed = int(stood_cols.size()) < held.ncols || int(stood_rows.size()) < held.nrows;
    if (removed && !drop_removed(h, held, stood_cols, stood_rows, kept_part))
        return false;
    const Problem &old = removed ? kept_part : held;
    const int oc = old.ncols, orow = old.nrows;
    if (p.ncols < oc || p.nrows < orow || p.a_start.size() != size_t(p.ncols) + 1 ||
        old.a_start.size() != size_t(oc) + 1)
        return false;
    if (p.sense != old.sense &&
        !ok(Highs_changeObjectiveSense(h, p.sense < 0 ? kHighsObjSenseMaximize
                                                      : kHighsObjSenseMinimize)))
        return false;
    if (p.offset != old.offset && !ok(Highs_changeObjectiveOffset(h, p.offset)))
        return false;

    // Costs and bounds of the columns it holds, and bounds of its rows: one
    // change goes by the single-entry call, which spares HiGHS copying and
    // sorting a set.
    std::vector<HighsInt> &set = scratch.set;
    std::vector<double> &v1 = scratch.v1, &v2 = scratch.v2;
    set.clear();
    v1.clear();
    for (int j = 0; j < oc; ++j)
        if (p.cost[j] != old.cost[j]) {
            set.push_back(j);
            v1.push_back(p.cost[j]);
        }
    if (set.size() == 1 && !ok(Highs_changeColCost(h, set[0], v1[0])))
        return false;
    if (set.size() > 1 &&
        !ok(Highs_changeColsCostBySet(h, HighsInt(set.size()), set.data(), v1.data())))
        return false;
    // The bounds that moved among the first `n`, by `one` or `by_set`.
    auto change_bounds = [&](int n, const std::vector<double> &lo, const std::vector<double> &hi,
                             const std::vector<double> &old_lo, const std::vector<double> &old_hi,
                             auto one, auto by_set) {
        set.clear();
        v1.clear();
        v2.clear();
        for (int k = 0; k < n; ++k)
            if (lo[k] != old_lo[k] || hi[k] != old_hi[k]) {
                set.push_back(k);
                v1.push_back(to_highs(lo[k]));
                v2.push_back(to_highs(hi[k]));
            }
        if (set.size() == 1)
            return ok(one(h, set[0], v1[0], v2[0]));
        return set.empty() ||
               ok(by_set(h, HighsInt(set.size()), set.data(), v1.data(), v2.data()));
    };
    if (!change_bounds(oc, p.col_lo, p.col_hi, old.col_lo, old.col_hi, Highs_changeColBounds,
                       Highs_changeColsBoundsBySet) ||
        !change_bounds(orow, p.row_lo, p.row_hi, old.row_lo, old.row_hi, Highs_changeRowBounds,
                       Highs_changeRowsBoundsBySet))
        return false;

    // Without new rows, the columns it holds with the same entries as
    // before, compared whole: only new columns are left to hand over.
    const size_t held_nz = old.a_index.size();
    const bool same_entries =
        p.nrows == orow && p.a_index.size() >= held_nz &&
        std::equal(old.a_start.begin(), old.a_start.end(), p.a_start.begin()) &&
        std::equal(old.a_index.begin(), old.a_index.end(), p.a_index.begin()) &&
        std::equal(old.a_value.begin(), old.a_value.end(), p.a_value.begin());

    // Coefficients of the columns and rows it holds; the entries of those
    // columns on new rows go with the new rows.
    std::vector<HighsInt> new_row_count(size_t(p.nrows - orow) + 1, 0);
    for (int j = 0; j < oc && !same_entries; ++j) {
        const int ob = old.a_start[j], oe = old.a_start[j + 1];
        int k = ob;
        bool same = true;
        for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t) {
            const int row = p.a_index[t];
            if (row >= orow) {
                ++new_row_count[size_t(row - orow) + 1];
                continue;
            }
            if (k >= oe || old.a_index[k] != row || old.a_value[k] != p.a_value[t])
                same = false;
            ++k;
        }
        if (same && k == oe)
            continue;
        // Changed in place: zero what went, set what is new or different.
        auto was = column_entries(old, j, orow), now = column_entries(p, j, orow);
        size_t a = 0, b = 0;
        while (a < was.size() || b < now.size()) {
            if (b == now.size() || (a < was.size() && was[a].first < now[b].first)) {
                if (!ok(Highs_changeCoeff(h, was[a].first, j, 0.0)))
                    return false;
                ++a;
            } else if (a == was.size() || now[b].first < was[a].first) {
                if (!ok(Highs_changeCoeff(h, now[b].first, j, now[b].second)))
                    return false;
                ++b;
            } else {
                if (was[a].second != now[b].second &&
                    !ok(Highs_changeCoeff(h, now[b].first, j, now[b].second)))
                    return false;
                ++a;
                ++b;
            }
        }
    }

    // New rows, with their entries in the columns it holds (row-wise).
    if (p.nrows > orow) {
        const int nr = p.nrows - orow;
        for (int i = 0; i < nr; ++i)
            new_row_count[size_t(i) + 1] += new_row_count[size_t(i)];
        std::vector<HighsInt> rstart(new_row_count.begin(), new_row_count.end() - 1);
        std::vector<HighsInt> fill(new_row_count.begin(), new_row_count.end() - 1);
        const HighsInt nnz = new_row_count.back();
        std::vector<HighsInt> rindex(size_t(nnz), 0);
        std::vector<double> rvalue(size_t(nnz), 0.0);
        for (int j = 0; j < oc; ++j)
            for (int t = p.a_start[j]; t < p.a_start[j + 1]; ++t)
                if (p.a_index[t] >= orow) {
                    HighsInt &at = fill[size_t(p.a_index[t] - orow)];
                    rindex[size_t(at)] = j;
                    rvalue[size_t(at)] = p.a_value[t];
                    ++at;
                }
        std::vector<double> lo(static_cast<size_t>(nr)), hi(static_cast<size_t>(nr));
        for (int i = 0; i < nr; ++i) {
            lo[size_t(i)] = to_highs(p.row_lo[size_t(orow + i)]);
            hi[size_t(i)] = to_highs(p.row_hi[size_t(orow + i)]);
        }
        if (!ok(Highs_addRows(h, nr, lo.data(), hi.data(), nnz, rstart.data(), rindex.data(),
                              rvalue.data())))
            return false;
    }

    // New columns, with all their entries.
    if (p.ncols > oc) {
        const int nc = p.ncols - oc;
        const int base = p.a_start[oc];
        std::vector<HighsInt> cstart(static_cast<size_t>(nc));
        for (int j = 0; j < nc; ++j)
            cstart[size_t(j)] = p.a_start[size_t(oc + j)] - base;
        std::vector<HighsInt> cindex(p.a_index.begin() + base, p.a_index.end());
        std::vector<double> lo(static_cast<size_t>(nc)), hi(static_cast<size_t>(nc));
        for (int j = 0; j < nc; ++j) {
            lo[size_t(j)] = to_highs(p.col_lo[size_t(oc + j)]);
            hi[size_t(j)] = to_highs(p.col_hi[size_t(oc + j)]);
        }
        if (!ok(Highs_addCols(h, nc, p.cost.data() + oc, lo.data(), hi.data(),
                              HighsInt(cindex.size()), cstart.data(), cindex.data(),
                              p.a_value.data() + base)))
            return false;
    }
    return true;
}

}   // namespace
}   // namespace highs

using namespace highs;

Result solve_kept(Problem &&given, const Options &o, std::unique_ptr<KeptSolver> &keep,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows)
{
    const Problem &p = given;
    if (no_integer_point(p, o)) {
        keep.reset();   // the next solve builds its instance afresh
        Result r;
        r.status = kInfeasible;
        return r;
    }
    auto *k = dynamic_cast<Kept *>(keep.get());
    const bool fresh = !k;
    if (!k) {
        auto made = std::make_unique<Kept>();
        made->h = Highs_create();
        if (!made->h)
            return solve_highs(p, o);
        k = made.get();
        keep = std::move(made);
    }
    const bool is_mip = is_mip_problem(p), has_q = !p.q_val.empty();
    const bool linear = !is_mip && !has_q && p.start.empty();
    // Options are set afresh, so none of an earlier solve lingers, unless
    // the instance holds exactly these from the last run of a continuous
    // linear problem (a re-solve loop then spares HiGHS's reset and the
    // lookup of every option by name).
    const AppliedOptions wanted = applied_options(o, is_mip, has_q);
    if (!linear || !k->options_known || !(k->options == wanted)) {
        if (!fresh)
            Highs_resetOptions(k->h);
        apply_options(k->h, o, is_mip, has_q);
        k->options = wanted;
    }
    k->options_known = linear;
    const bool changed =
        linear && k->linear && pass_changes(k->h, k->last, p, stood_cols, stood_rows, k->scratch);
    k->linear = false;
    if (!changed) {
        // Handed over whole, as to a new instance: nothing of the last
        // model, solution or basis stays.
        if (!fresh)
            Highs_clearModel(k->h);
        Result r;
        if (!pass_whole(k->h, p, r)) {
            k->last = Problem{};
            return r;
        }
    }
    // A continuous linear problem is kept, taken rather than copied, as the
    // reference the next one is compared with; q is the problem from here on.
    if (linear) {
        k->last = std::move(given);
        k->linear = true;
    } else {
        k->last = Problem{};
    }
    const Problem &q = linear ? k->last : given;
    // HiGHS's simplex, run on an instance whose last run was an interior
    // point run of an LP (or the other way round), works on data of the other
    // solver and writes past its arrays: the instance starts such a run from
    // nothing.
    const int ipm = !is_mip && !has_q && o.method == 2;
    if (k->last_ipm >= 0 && k->last_ipm != ipm)
        Highs_clearSolver(k->h);
    k->last_ipm = ipm;
    bool options_changed = false;
    Result r = run(k->h, q, o, linear, &options_changed);
    if (options_changed)
        k->options_known = false;
    k->activity.clear();
    if (r.ranging_deferred)
        k->activity = r.row_activity;
    return r;
}

}   // namespace hvx::solve
