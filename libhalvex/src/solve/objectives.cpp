// objectives.cpp: piecewise-linear objectives and multi-objective passes
// over one Problem.
//
// A piecewise-linear objective f of variable x through the breakpoints
// (X_k, Y_k) becomes columns lambda_k >= 0 with cost Y_k and the rows
//     sum lambda_k = 1,   x - sum X_k lambda_k - r+ + r- = 0,
// where the rays r+ (cost: last slope) and r- (cost: minus first slope)
// carry x beyond the breakpoints.  For a convex f (concave when maximising)
// the cheapest combination lies on the graph of f, so nothing more is
// needed.  For any other f the lambdas form an SOS2 chain (only the two end
// points of one segment may be used), by about log2(K) binaries.  A ray needs no binary
// when taking it early can never undercut f (every slope at most the last
// one and no upward jump, for r+); otherwise the outermost breakpoint is
// moved out to the variable's bound, and towards an infinite bound the ray
// is held at 0 by an SOS1 set until the outermost lambda is 1.
#include "solve/objectives.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "registry/error.hpp"
#include "solve/own_cuts.hpp"
#include "solve/sos_rows.hpp"

namespace hvx::solve {

namespace {

// Collects new rows and columns and the entries the new rows put into the
// problem's existing columns; finish() merges those into the column-wise
// matrix in one pass.
class Extender {
public:
    explicit Extender(Problem &p) : p_(p), old_cols_(p.ncols), extra_(size_t(p.ncols)) {}

    int add_row(double lo, double hi)
    {
        p_.row_lo.push_back(lo);
        p_.row_hi.push_back(hi);
        return p_.nrows++;
    }

    // Entry of a new row in an existing column.
    void old_entry(int col, int row, double v) { extra_[size_t(col)].push_back({row, v}); }

    // A new column with its entries (rows must exist already).
    int add_col(double cost, double lo, double hi, int kind,
                std::initializer_list<std::pair<int, double>> entries)
    {
        if (p_.kind.empty())
            p_.kind.assign(size_t(p_.ncols), 0);
        p_.cost.push_back(cost);
        p_.col_lo.push_back(lo);
        p_.col_hi.push_back(hi);
        p_.kind.push_back(kind);
        if (!p_.start.empty())
            p_.start.push_back(kUndef);
        for (const auto &[row, v] : entries) {
            p_.a_index.push_back(row);
            p_.a_value.push_back(v);
        }
        p_.a_start.push_back(int(p_.a_index.size()));
        return p_.ncols++;
    }

    void add_entry_to_new_col(int row, double v)   // to the column added last
    {
        p_.a_index.push_back(row);
        p_.a_value.push_back(v);
        p_.a_start.back() = int(p_.a_index.size());
    }

    void finish()
    {
        size_t added = 0;
        for (const auto &e : extra_)
            added += e.size();
        if (added == 0)
            return;
        std::vector<int> start(size_t(p_.ncols) + 1, 0), index;
        std::vector<double> value;
        index.reserve(p_.a_index.size() + added);
        value.reserve(index.capacity());
        for (int j = 0; j < p_.ncols; ++j) {
            for (int k = p_.a_start[size_t(j)]; k < p_.a_start[size_t(j) + 1]; ++k) {
                index.push_back(p_.a_index[size_t(k)]);
                value.push_back(p_.a_value[size_t(k)]);
            }
            if (j < old_cols_)
                for (const auto &[row, v] : extra_[size_t(j)]) {
                    index.push_back(row);
                    value.push_back(v);
                }
            start[size_t(j) + 1] = int(index.size());
        }
        p_.a_start = std::move(start);
        p_.a_index = std::move(index);
        p_.a_value = std::move(value);
        for (auto &e : extra_)
            e.clear();
    }

private:
    Problem &p_;
    int old_cols_;
    std::vector<std::vector<std::pair<int, double>>> extra_;
};

bool steeper(double a, double b)   // a > b beyond rounding
{
    return a > b + 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

void add_one_pwl(Extender &ext, Problem &p, int j, const Pwl &f)
{
    const size_t n = f.x.size();
    if (n < 2)
        return;
    const double sense = p.sense < 0 ? -1.0 : 1.0;
    auto vertical = [&](size_t k) { return f.x[k + 1] == f.x[k]; };
    auto slope = [&](size_t k) { return (f.y[k + 1] - f.y[k]) / (f.x[k + 1] - f.x[k]); };

    // The rays continue the first and the last sloped segment.
    double first = 0.0, last = 0.0;
    for (size_t k = 0; k + 1 < n; ++k)
        if (!vertical(k)) {
            first = slope(k);
            break;
        }
    for (size_t k = n - 1; k > 0; --k)
        if (!vertical(k - 1)) {
            last = slope(k - 1);
            break;
        }

    // All judged in the minimising direction (g = sense * f).
    bool convex = true, right_free = true, left_free = true;
    double prev = -std::numeric_limits<double>::infinity();
    for (size_t k = 0; k + 1 < n; ++k) {
        if (vertical(k)) {
            convex = false;
            double jump = sense * (f.y[k + 1] - f.y[k]);
            right_free = right_free && jump <= 0;
            left_free = left_free && jump >= 0;
            continue;
        }
        double s = sense * slope(k);
        if (steeper(prev, s))
            convex = false;
        prev = s;
        right_free = right_free && !steeper(s, sense * last);
        left_free = left_free && !steeper(sense * first, s);
    }

    std::vector<double> X(f.x), Y(f.y);
    const double lo = p.col_lo[size_t(j)], hi = p.col_hi[size_t(j)];
    bool ray_left = false, ray_right = false;
    // A ray that taking early could undercut f, towards a side without a
    // bound: an SOS1 set holds it at 0 unless the end breakpoint's weight is
    // 1 (with a column 1 - lambda beside it).
    bool held_left = false, held_right = false;
    if (lo < X.front()) {
        if (left_free || lo <= -kInf)
            ray_left = true, held_left = !left_free;
        else {
            X.insert(X.begin(), lo);
            Y.insert(Y.begin(), f.y.front() - first * (f.x.front() - lo));
        }
    }
    if (hi > X.back()) {
        if (right_free || hi >= kInf)
            ray_right = true, held_right = !right_free;
        else {
            X.push_back(hi);
            Y.push_back(f.y.back() + last * (hi - f.x.back()));
        }
    }

    p.cost[size_t(j)] = 0.0;   // the linear coefficient is ignored meanwhile
    const size_t K = X.size();
    const int sum_row = ext.add_row(1.0, 1.0);
    const int link_row = ext.add_row(0.0, 0.0);
    const int left_end = held_left ? ext.add_row(1.0, 1.0) : -1;   // v + lambda_0 = 1
    const int right_end = held_right ? ext.add_row(1.0, 1.0) : -1;   // v + lambda_K = 1
    ext.old_entry(j, link_row, 1.0);
    // Not convex: the lambdas form an SOS2 chain, by the Gray-code bits of
    // sos_rows.hpp (per bit, sum of its held lambdas <= z or <= 1 - z).
    const GrayBits bits = convex ? GrayBits{} : gray_bits(K);
    std::vector<int> bit_rows;
    std::vector<std::vector<int>> rows_of(K);
    for (size_t l = 0; l < bits.bits(); ++l) {
        bit_rows.push_back(ext.add_row(-kInf, 0.0));
        for (int k : bits.one[l])
            rows_of[size_t(k)].push_back(bit_rows.back());
        bit_rows.push_back(ext.add_row(-kInf, 1.0));
        for (int k : bits.zero[l])
            rows_of[size_t(k)].push_back(bit_rows.back());
    }
    for (size_t k = 0; k < K; ++k) {
        ext.add_col(Y[k], 0.0, 1.0, 0, {{sum_row, 1.0}, {link_row, -X[k]}});
        for (int row : rows_of[k])
            ext.add_entry_to_new_col(row, 1.0);
        if (k == 0 && left_end >= 0)
            ext.add_entry_to_new_col(left_end, 1.0);
        if (k + 1 == K && right_end >= 0)
            ext.add_entry_to_new_col(right_end, 1.0);
    }
    auto hold = [&](int ray, int end_row) {
        const int v = ext.add_col(0.0, 0.0, 1.0, 0, {{end_row, 1.0}});
        p.sos_type.push_back(1);
        p.sos_index.insert(p.sos_index.end(), {ray, v});
        p.sos_weight.insert(p.sos_weight.end(), {1.0, 2.0});
        p.sos_start.push_back(static_cast<int>(p.sos_index.size()));
    };
    if (ray_right) {
        const int ray = ext.add_col(last, 0.0, kInf, 0, {{link_row, -1.0}});
        if (held_right)
            hold(ray, right_end);
    }
    if (ray_left) {
        const int ray = ext.add_col(-first, 0.0, kInf, 0, {{link_row, 1.0}});
        if (held_left)
            hold(ray, left_end);
    }
    for (size_t l = 0; l < bits.bits(); ++l)
        ext.add_col(0.0, 0.0, 1.0, 1, {{bit_rows[2 * l], -1.0}, {bit_rows[2 * l + 1], 1.0}});
}

// Passes by priority, highest first; objectives of one priority together.
std::vector<std::vector<size_t>> group_passes(const Image &img)
{
    std::vector<size_t> order(size_t(img.num_obj));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return img.objn[a].priority > img.objn[b].priority;
    });
    std::vector<std::vector<size_t>> passes;
    for (size_t k : order) {
        if (passes.empty() || img.objn[passes.back().front()].priority != img.objn[k].priority)
            passes.emplace_back();
        passes.back().push_back(k);
    }
    return passes;
}

}   // namespace

int count_passes(const Image &img) { return int(group_passes(img).size()); }

void add_pwl_objectives(Problem &p, const Image &img)
{
    Extender ext(p);
    const int ncols = p.ncols;
    for (const auto &[j, f] : img.pwl)
        if (j >= 0 && j < ncols)
            add_one_pwl(ext, p, j, f);
    ext.finish();
}

Result solve_objectives(const ModelData &m, Problem &p,
                        const std::function<Options(int pass)> &options_for,
                        const std::function<Result(const Problem &, const Options &)> &solve_pass,
                        const std::function<bool(int passes, const Result &)> &after_pass,
                        PassControl &control, std::vector<double> &objn_values,
                        const PassCuts *cuts)
{
    const Image &img = m.img;
    const size_t nobj = size_t(img.num_obj);
    const size_t ncols = size_t(p.ncols);
    std::vector<std::vector<double>> costs(nobj);
    std::vector<double> offsets(nobj, 0.0);
    costs[0] = p.cost;   // objective 0 is the model's own (piecewise-linear parts included)
    offsets[0] = p.offset;
    for (size_t k = 1; k < nobj; ++k) {
        costs[k].assign(ncols, 0.0);
        for (size_t j = 0; j < img.vars.n && j < ncols; ++j)
            costs[k][j] = img.objn[k].coef.get(j);
        offsets[k] = img.objn[k].con;
    }
    // Objective 0's quadratic terms, in its own pass only.
    std::vector<QTerm> quad;
    for (size_t k = 0; k < p.q_val.size(); ++k)
        quad.push_back({p.q_row[k], p.q_col[k], p.q_val[k]});
    if (!quad.empty() && !cuts)
        fail(HVX_ERROR_NOT_SUPPORTED,
             "several objectives with a quadratic objective are not supported on this path");
    // The quadratic rows that hold the passes' quadratic objectives.
    std::vector<QConstr> held;

    const std::vector<std::vector<size_t>> passes = group_passes(img);

    const bool maximise = p.sense < 0;
    Result best, last;
    bool have = false;
    double runtime = 0, itercount = 0, nodecount = 0, bar_itercount = 0;
    int done = 0;
    control.count = int(passes.size());
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        std::vector<double> cost(ncols, 0.0);
        double offset = 0.0, abstol = 0.0, reltol = 0.0, quad_weight = 0.0;
        for (size_t k : passes[pass]) {
            const Objective &o = img.objn[k];
            for (size_t j = 0; j < ncols; ++j)
                cost[j] += o.weight * costs[k][j];
            offset += o.weight * offsets[k];
            abstol = std::max(abstol, o.abstol);
            reltol = std::max(reltol, o.reltol);
            if (k == 0)
                quad_weight = o.weight;
        }
        // The weight scales a form convex for the sense (checked before
        // the solve); a negative one turns it the other way.
        if (!quad.empty() && quad_weight < 0.0)
            fail(HVX_ERROR_Q_NOT_PSD, "the quadratic objective with its weight " +
                                          std::to_string(quad_weight) +
                                          " in its pass is not convex");
        const bool quadratic = !quad.empty() && quad_weight > 0.0;
        p.cost = cost;
        p.offset = offset;
        p.q_row.clear();
        p.q_col.clear();
        p.q_val.clear();
        if (quadratic)
            for (const QTerm &t : quad) {
                p.q_row.push_back(t.i);
                p.q_col.push_back(t.j);
                p.q_val.push_back(quad_weight * t.v);
            }
        Result r;
        if (control.stop) {
            // Stopped before it began (from a callback between passes): it
            // ends as a solve stopped at its first check would.
            r.status = kInterrupted;
            r.is_mip = std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; });
        } else if (cuts) {
            r = solve_with_own_cuts(m, *cuts->rf, *cuts->params, p, options_for(int(pass)), cuts->integral, held,
                                    solve_pass);
        } else {
            r = solve_pass(p, options_for(int(pass)));
        }
        // A pass that ended because a callback stopped it (not one that was
        // done before it looked) lets the solve go on.
        const bool stopped = control.stop && r.status == kInterrupted;
        control.stop = false;
        control.current = int(pass) + 1;
        runtime += r.runtime;
        itercount += r.itercount;
        nodecount += r.nodecount;
        bar_itercount += r.bar_itercount;
        // A bound without a solution speaks of the model's objective only
        // when the first pass optimises that objective alone.
        if (r.has_bound && !(pass == 0 && passes[0].size() == 1 && passes[0][0] == 0 &&
                             img.objn[0].weight == 1.0))
            r.has_bound = false;
        if (!r.has_solution && stopped) {
            // Nothing found to hold its objective to: the best solution so
            // far stands, and the next pass is not bounded by this one.
            ++done;
            const int status = r.status;
            if (have)
                last = best;
            else
                last = std::move(r);
            last.status = status;
            if (after_pass(done, last) || pass + 1 == passes.size())
                break;
            continue;
        }
        if (!r.has_solution) {
            if (!have || r.status == kUnbounded || r.status == kInfOrUnbd) {
                last = std::move(r);
            } else {
                // A limit or an interruption is reported with the solution
                // so far; a pass made infeasible by rounding is not.
                last = std::move(best);
                if (r.status != kInfeasible && r.status != kNumeric)
                    last.status = r.status;
            }
            have = last.has_solution;
            break;
        }
        ++done;
        have = true;
        best = r;
        last = std::move(r);
        if (after_pass(done, best) || pass + 1 == passes.size())
            break;
        if (!quadratic && std::all_of(cost.begin(), cost.end(), [](double c) { return c == 0.0; }))
            continue;
        const double opt = best.objval;
        const double allowed = std::max(abstol, reltol * std::fabs(opt));
        const double edge = maximise ? opt - offset - allowed : opt - offset + allowed;
        if (quadratic) {
            // Held by a quadratic row, which the later passes cut in.
            QConstr row;
            for (size_t j = 0; j < ncols; ++j)
                if (cost[j] != 0.0)
                    row.lin.push_back({int(j), cost[j]});
            for (const QTerm &t : quad)
                row.quad.push_back({t.i, t.j, quad_weight * t.v});
            row.sense = maximise ? '>' : '<';
            row.rhs = edge;
            row.name = "objective " + std::to_string(passes[pass].front()) + " (held)";
            held.push_back(std::move(row));
        } else {
            Extender ext(p);
            const int row = maximise ? ext.add_row(edge, kInf) : ext.add_row(-kInf, edge);
            for (size_t j = 0; j < ncols; ++j)
                if (cost[j] != 0.0)
                    ext.old_entry(int(j), row, cost[j]);
            ext.finish();
        }
        if (best.is_mip)
            p.start = best.x;   // the pass's solution is feasible for the next one
    }

    last.runtime = runtime;
    last.itercount = itercount;
    last.nodecount = nodecount;
    last.bar_itercount = bar_itercount;
    objn_values.assign(nobj, 0.0);
    if (have && last.x.size() >= ncols) {
        for (size_t k = 0; k < nobj; ++k) {
            double v = offsets[k];
            for (size_t j = 0; j < ncols; ++j)
                v += costs[k][j] * last.x[j];
            if (k == 0)
                for (const QTerm &t : quad)
                    v += t.v * last.x[size_t(t.i)] * last.x[size_t(t.j)];
            objn_values[k] = v;
        }
        last.objval = objn_values[0];
        last.objbound = objn_values[0];
        last.mipgap = 0.0;
    }
    return last;
}

}   // namespace hvx::solve
