// model_problem.cpp: the committed image as a Problem, the env's parameters
// as Options.
#include "solve/model_problem.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "registry/error.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

// The n values of a column into `out`: the stored array in one copy, or the
// default throughout when the column was never written.
template <class T> void read_column(const Column<T> &c, size_t n, T *out)
{
    if (n == 0)
        return;
    if (c.allocated())
        std::copy_n(&c.get(0), n, out);
    else
        std::fill_n(out, n, c.def());
}

// One entry on its way to its column: the row it comes from, its column and
// its value.
struct Dealt {
    int row, col;
    double v;
};

// The rows' entries column-wise into p (a_start, a_index, a_value), each
// column's entries by rising row, as the model's column view has them,
// without going through that view, which a change of shape would have it
// rebuild first.  Scattered straight from the rows, nearly every entry of a
// large matrix would land on a cache line of its own; instead the rows are
// first dealt out to runs of neighbouring columns (a few streams written in
// order), and each run is then scattered within a stretch of the result
// small enough to stay in cache.  Both passes keep the rows' order.
void fill_columns(const Image &img, Problem &p)
{
    const size_t n = size_t(p.ncols), m = img.rows.n;
    p.a_start.assign(n + 1, 0);
    size_t nnz = 0;
    for (size_t i = 0; i < m; ++i) {
        const std::vector<Nz> &row = img.rows.nz.get(i);
        for (const Nz &z : row)
            ++p.a_start[size_t(z.j) + 1];
        nnz += row.size();
    }
    for (size_t j = 0; j < n; ++j)
        p.a_start[j + 1] += p.a_start[j];
    p.a_index.resize(nnz);
    p.a_value.resize(nnz);
    std::vector<int> fill(p.a_start.begin(), p.a_start.end() - 1);
    auto place = [&](int row, int col, double v) {
        const size_t at = size_t(fill[size_t(col)]++);
        p.a_index[at] = row;
        p.a_value[at] = v;
    };
    // Runs of 2^shift columns, about kRunEntries entries each on average
    // (more when that would make more than kMaxRuns runs).
    constexpr size_t kRunEntries = size_t(1) << 14, kMaxRuns = 256;
    if (nnz <= 4 * kRunEntries) {
        for (size_t i = 0; i < m; ++i)
            for (const Nz &z : img.rows.nz.get(i))
                place(int(i), z.j, z.v);
        return;
    }
    const size_t per_run = std::max(kRunEntries, nnz / kMaxRuns);
    int shift = 0;
    while ((n >> (shift + 1)) > 0 && (nnz << (shift + 1)) <= per_run * n)
        ++shift;
    // A run's entries are dealt to where its columns' entries end up.
    const size_t runs = ((n - 1) >> shift) + 1;
    std::vector<size_t> next(runs);
    for (size_t b = 0; b < runs; ++b)
        next[b] = size_t(p.a_start[b << shift]);
    std::unique_ptr<Dealt[]> dealt(new Dealt[nnz]);
    for (size_t i = 0; i < m; ++i)
        for (const Nz &z : img.rows.nz.get(i))
            dealt[next[size_t(z.j) >> shift]++] = {int(i), z.j, z.v};
    for (size_t k = 0; k < nnz; ++k)
        place(dealt[k].row, dealt[k].col, dealt[k].v);
}

}   // namespace

Problem build_problem(const ModelData &m)
{
    const Image &img = m.img;
    Problem p;
    const size_t n = img.vars.n;
    p.ncols = static_cast<int>(n);
    p.nrows = static_cast<int>(img.rows.n);
    p.sense = img.sense < 0 ? -1 : 1;
    p.offset = img.objcon;
    p.cost.resize(n);
    p.col_lo.resize(n);
    p.col_hi.resize(n);
    p.kind.assign(n, 0);
    read_column(img.vars.obj, n, p.cost.data());
    read_column(img.vars.lb, n, p.col_lo.data());
    read_column(img.vars.ub, n, p.col_hi.data());
    const Column<char> &vtype = img.vars.vtype;
    if (vtype.allocated() || vtype.def() != 'C')
        for (size_t j = 0; j < n; ++j)
            switch (vtype.get(j)) {
            case 'B':
                p.kind[j] = 1;
                p.col_lo[j] = std::max(p.col_lo[j], 0.0);
                p.col_hi[j] = std::min(p.col_hi[j], 1.0);
                break;
            case 'I': p.kind[j] = 1; break;
            case 'S': p.kind[j] = 2; break;
            case 'N': p.kind[j] = 3; break;
            default: break;
            }
    p.row_lo.resize(p.nrows);
    p.row_hi.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i) {
        p.row_lo[i] = img.row_lo(i);
        p.row_hi[i] = img.row_hi(i);
    }
    fill_columns(img, p);
    for (const QTerm &t : img.q) {
        p.q_row.push_back(t.i);
        p.q_col.push_back(t.j);
        p.q_val.push_back(t.v);
    }
    if (!img.starts.empty()) {
        const Column<double> &s = img.starts[0];
        bool any = !s.allocated() && s.def() != kUndef && n > 0;
        for (size_t j = 0; j < n && !any && s.allocated(); ++j)
            any = s.get(j) != kUndef;
        if (any) {
            p.start.resize(n);
            read_column(s, n, p.start.data());
        }
    }
    p.sos_start.push_back(0);
    for (const Sos &s : img.sos) {
        p.sos_type.push_back(s.type);
        p.sos_index.insert(p.sos_index.end(), s.ind.begin(), s.ind.end());
        p.sos_weight.insert(p.sos_weight.end(), s.wt.begin(), s.wt.end());
        p.sos_start.push_back(static_cast<int>(p.sos_index.size()));
    }
    return p;
}

const SolveParams &solve_params()
{
    static const SolveParams k;
    return k;
}

Options build_options(const ModelData &m, const HVXenv *env)
{
    const HVXenv &e = env ? *env : *m.env;
    const SolveParams &k = solve_params();
    Options o;
    o.user_callback = m.callback != nullptr;
    o.time_limit = get_dbl_param(e, k.time_limit);
    o.iteration_limit = get_dbl_param(e, k.iteration_limit);
    o.bar_iter_limit = get_int_param(e, k.bar_iter_limit);
    o.node_limit = get_dbl_param(e, k.node_limit);
    o.solution_limit = get_int_param(e, k.solution_limit);
    o.mip_gap = get_dbl_param(e, k.mip_gap);
    o.mip_gap_abs = get_dbl_param(e, k.mip_gap_abs);
    o.feasibility_tol = get_dbl_param(e, k.feasibility_tol);
    o.optimality_tol = get_dbl_param(e, k.optimality_tol);
    o.int_feas_tol = get_dbl_param(e, k.int_feas_tol);
    o.bar_conv_tol = get_dbl_param(e, k.bar_conv_tol);
    o.heuristics = get_dbl_param(e, k.heuristics);
    o.threads = get_int_param(e, k.threads);
    o.seed = get_int_param(e, k.seed);
    o.method = get_int_param(e, k.method);
    o.presolve = get_int_param(e, k.presolve);
    o.crossover = get_int_param(e, k.crossover);
    o.dual_reductions = get_int_param(e, k.dual_reductions);
    o.infunbd_info = get_int_param(e, k.inf_unbd_info);
    const int sense = m.img.sense < 0 ? -1 : 1;
    double cutoff = get_dbl_param(e, k.cutoff);
    if (cutoff < kInf && cutoff > -kInf)
        o.cutoff = sense * cutoff;
    double stop = get_dbl_param(e, k.best_obj_stop);
    if (stop > -kInf && stop < kInf)
        o.best_obj_stop = sense * stop;
    o.best_bd_stop = get_dbl_param(e, k.best_bd_stop);
    o.work_limit = get_dbl_param(e, k.work_limit);
    o.display_interval = get_int_param(e, k.display_interval);
    o.symmetry = get_int_param(e, k.symmetry);
    o.scale_flag = get_int_param(e, k.scale_flag);
    o.cuts = get_int_param(e, k.cuts);
    o.clique_cuts = get_int_param(e, k.clique_cuts);
    o.cover_cuts = get_int_param(e, k.cover_cuts);
    o.flow_cover_cuts = get_int_param(e, k.flow_cover_cuts);
    o.implied_cuts = get_int_param(e, k.implied_cuts);
    o.mir_cuts = get_int_param(e, k.mir_cuts);
    o.lift_project_cuts = get_int_param(e, k.lift_project_cuts);
    o.zero_half_cuts = get_int_param(e, k.zero_half_cuts);
    o.cut_passes = get_int_param(e, k.cut_passes);
    o.mip_focus = get_int_param(e, k.mip_focus);
    o.var_branch = get_int_param(e, k.var_branch);
    // Numerical care as tighter tolerances: each step of NumericFocus takes
    // the feasibility, optimality and integrality tolerances down tenfold,
    // to 1e-9 at most (HiGHS holds a MIP's rows to the integrality one);
    // IntegralityFocus takes the integrality tolerance to 1e-9, where a
    // big-M row no longer lets an integer at 1e-6 count as 0.
    if (const int focus = get_int_param(e, k.numeric_focus); focus > 0) {
        const double step = std::pow(10.0, focus);
        for (double *tol : {&o.feasibility_tol, &o.optimality_tol, &o.int_feas_tol})
            *tol = std::max(std::min(*tol, 1e-9), *tol / step);
    }
    if (get_int_param(e, k.integrality_focus) > 0)
        o.int_feas_tol = std::min(o.int_feas_tol, 1e-9);
    return o;
}

void check_supported(const ModelData &m, bool cbc)
{
    const Image &img = m.img;
    if (!img.sos.empty() && !cbc)
        fail(HVX_ERROR_NOT_SUPPORTED, "SOS constraints are not supported by this solver");
}

void check_single_scenario(const ModelData &m)
{
    if (m.img.num_scen > 0)
        fail(HVX_ERROR_NOT_SUPPORTED,
             "multi-scenario models cannot be relaxed by this solver");
}

Problem committed_problem(const ModelData &m) { return build_problem(m); }

Options model_options(const ModelData &m) { return build_options(m); }

void check_solvable(const ModelData &m)
{
    check_supported(m);
    check_single_scenario(m);
}

}   // namespace hvx::solve
