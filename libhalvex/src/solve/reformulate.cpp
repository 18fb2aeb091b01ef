// reformulate.cpp: general constraints and SOS sets as linear rows (see
// reformulate.hpp).
//
// Bounds: every big-M comes from the bounds in `lo`/`hi`, which start as the
// Problem's column bounds and are tightened by propagation over the linear
// rows and the general constraints before any reformulation.  They are used
// for the M values; where a reformulation relies on one beyond what its rows
// enforce (a sign that drops a row, a function's domain), the bound is
// imposed by a row of its own (Builder::impose).  The Problem's column
// bounds are left as they are.
#include "solve/reformulate.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "registry/error.hpp"
#include "solve/model_problem.hpp"
#include "solve/set_order.hpp"
#include "solve/sos_rows.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

constexpr double kInfinite = 1e100;
constexpr int kMaxPieces = 20000;   // largest approximation we build
constexpr double kDerived = 1e10;   // largest bound propagation derives

bool finite(double v) { return v > -kInfinite && v < kInfinite; }

// What rounding leaves of a bound near v: bounds derived along different
// rows of the same value may cross by this much.
double rounding(double v) { return 1e-9 * (1.0 + std::fabs(v)); }

// lo > hi beyond the rounding that propagation leaves.
bool empty_range(double lo, double hi)
{
    return finite(lo) && finite(hi) && lo > hi + rounding(hi);
}

struct Term {
    int j;
    double v;
};

struct NewRow {
    std::vector<Term> terms;
    double lo, hi;
};

class Builder {
public:
    Builder(const ModelData &m, Problem &p, const RunParams &params)
        : m_(m), p_(p), params_(params)
    {
        lo_ = p.col_lo;
        hi_ = p.col_hi;
        feas_tol_ = params.feasibility_tol;
        if (p_.kind.size() < size_t(p_.ncols))
            p_.kind.resize(size_t(p_.ncols), 0);
    }

    // ---- bounds

    void propagate();
    // The working bounds, after propagate().
    void bounds(std::vector<double> &lo, std::vector<double> &hi) const
    {
        lo = lo_;
        hi = hi_;
    }

    // ---- the kinds

    void add(size_t i, const GenConstr &c);
    void add_sos(size_t k, const Sos &s, bool &native, std::vector<int> &members);
    void hold_set(const Sos &s);
    void sos2_rows(const std::vector<int> &chain, double cap);
    std::vector<Reformulation::Cone> cones;
    std::vector<Reformulation::Exact> exact;
    bool convex_ok = false;   // one-sided rows for results on their convex side
    // An indicator whose big-M rows need a bound that stays infinite may
    // become a row with a slack instead, the slack and the indicator in an
    // SOS1 set of their own (`sets`), for a solver that branches on SOS.
    bool sos_ok = false;
    // SOS2 chains (sets and PWL weights) left to the solver's set branching
    // rather than Gray-code rows: see chains_by_branching().
    bool chains_native = false;
    // Per model column, how many general constraints and sets use it (2 for
    // two or more), -1 where no weights may stand in for it (see
    // substitutable_columns()); empty: for none.
    std::vector<signed char> substitutable;
    std::vector<Reformulation::Substituted> substituted;
    struct Set {
        std::vector<int> ind;
        std::vector<double> wt;
        std::string what;   // the constraint it comes from, for messages
        int type = 1;
    };
    std::vector<Set> sets;
    // The solve's stop and deadline, polled by the long building steps
    // (none: the build runs to its end).
    const SolveContext *stop = nullptr;

    // Appends the new columns and rows to the Problem.
    void finish();
    bool changed() const { return !rows_.empty() || p_.ncols > ncols0_; }

private:
    const ModelData &m_;
    Problem &p_;
    std::vector<double> lo_, hi_;
    double feas_tol_ = 1e-6;
    const RunParams params_;
    std::vector<NewRow> rows_;
    int ncols0_ = p_.ncols;
    size_t current_ = 0;   // general constraint being reformulated (messages)
    std::string buf_;
    bool infeasible_ = false;   // the bounds prove that no point satisfies the model
    std::unique_ptr<RowView> by_rows_;   // the model's rows, once an SOS2 set asks

    // ---- columns and rows

    int column(double lo, double hi, bool integer)
    {
        p_.col_lo.push_back(lo);
        p_.col_hi.push_back(hi);
        p_.cost.push_back(0.0);
        p_.kind.push_back(integer ? 1 : 0);
        if (!p_.start.empty())
            p_.start.push_back(kUndef);
        lo_.push_back(lo);
        hi_.push_back(hi);
        return p_.ncols++;
    }
    int binary() { return column(0.0, 1.0, true); }
    // How far apart two bounds near v may be and still be one value: the
    // rounding of propagation, or the solver's feasibility tolerance.
    double slack(double v) const { return std::max(rounding(v), feas_tol_); }
    // A model column used as a binary: integral, within [0, 1].
    void make_binary(int j)
    {
        p_.kind[size_t(j)] = 1;
        p_.col_lo[size_t(j)] = std::max(p_.col_lo[size_t(j)], 0.0);
        p_.col_hi[size_t(j)] = std::min(p_.col_hi[size_t(j)], 1.0);
        lo_[size_t(j)] = std::max(lo_[size_t(j)], 0.0);
        hi_[size_t(j)] = std::min(hi_[size_t(j)], 1.0);
    }
    void row(std::vector<Term> terms, double lo, double hi)
    {
        rows_.push_back({std::move(terms), lo, hi});
    }
    void eq(std::vector<Term> terms, double rhs) { row(std::move(terms), rhs, rhs); }
    void le(std::vector<Term> terms, double rhs) { row(std::move(terms), -kInfinite, rhs); }
    void ge(std::vector<Term> terms, double rhs) { row(std::move(terms), rhs, kInfinite); }

    // Throws BuildStopped once the solve is asked to stop or its time limit
    // has passed.
    void poll() const
    {
        if (!stop)
            return;
        if (stop->stopped())
            throw BuildStopped{kInterrupted};
        if (stop->out_of_time())
            throw BuildStopped{kTimeLimit};
    }

    // ---- messages

    std::string gc_label()
    {
        const GenConstr &c = m_.img.gencons[current_];
        std::string name(m_.gc_name(current_, buf_));
        return std::string("general constraint ") + name + " (" + kind_name(c.type) + ")";
    }
    std::string var_label(int j)
    {
        if (j >= ncols0_)
            return "an auxiliary variable";
        return "variable " + std::string(m_.var_name(size_t(j), buf_));
    }
    static const char *kind_name(int type)
    {
        static const char *const names[] = {"MAX",       "MIN", "ABS",  "AND", "OR",   "NORM",
                                            "INDICATOR", "PWL", "POLY", "EXP", "EXPA", "LOG",
                                            "LOGA",      "POW", "SIN",  "COS", "TAN",  "LOGISTIC"};
        return type >= 0 && type <= kGenLogistic ? names[type] : "unknown";
    }
    [[noreturn]] void refuse(const std::string &why)
    {
        fail(HVX_ERROR_NOT_SUPPORTED, gc_label() + ": " + why);
    }
    double need_lo(int j)
    {
        if (!finite(lo_[size_t(j)]))
            refuse(var_label(j) + " needs a finite lower bound for the reformulation");
        return lo_[size_t(j)];
    }
    double need_hi(int j)
    {
        if (!finite(hi_[size_t(j)]))
            refuse(var_label(j) + " needs a finite upper bound for the reformulation");
        return hi_[size_t(j)];
    }

    // ---- building blocks

    bool convex_side(int r, int dir, double bound_ok);
    int abs_of(int x);
    void extremum(int r, const std::vector<int> &xs, double constant, bool is_max);
    void piecewise(int x, int y, std::vector<double> xs, std::vector<double> ys);
    bool pwl_by_weights(int x, int y, const std::vector<double> &xs, const std::vector<double> &ys);
    bool pwl_at_integers(int x, int y, const std::vector<double> &xs,
                         const std::vector<double> &ys);
    bool integral_column(int x);
    void function(const GenConstr &c);
    void indicator(const GenConstr &c);
    void indicator_by_sos(const GenConstr &c);
    void implies(int b, bool on, int x, char sense, double rhs);
    void count_nonzeros(int r, const std::vector<int> &xs);
    int set_off_unless(int w);

    // x >= lo and x <= hi hold in the solved problem: a row for each bound
    // beyond the column's own, and the working bounds narrowed to them; an
    // empty range marks the model infeasible.  For bounds that the
    // reformulation relies on beyond what its rows enforce.
    void impose(int x, double lo, double hi);

    // ---- propagation helpers
    bool tighten(int j, double lo, double hi);
    bool propagate_rows(const std::vector<std::vector<Term>> &rows);
    bool propagate_gencons();
};

// ---------------------------------------------------------------- propagation

bool Builder::tighten(int j, double lo, double hi)
{
    const size_t k = size_t(j);
    if (p_.kind[k] != 0) {
        lo = std::ceil(lo - 1e-6);
        hi = std::floor(hi + 1e-6);
    }
    // A bound derived beyond kDerived says nothing a solver could keep to
    // (a big-M of that size swamps its tolerances); it is left infinite.
    if (std::fabs(lo) > kDerived)
        lo = -kInfinite;
    if (std::fabs(hi) > kDerived)
        hi = kInfinite;
    bool changed = false;
    auto gain = [](double old, double now) {
        return !finite(old) || std::fabs(now - old) > 1e-7 * (1.0 + std::fabs(old));
    };
    // Bounds that cross by no more than rounding meet at one value: a column
    // fixed there, not an empty range (which would drop every candidate of a
    // MIN or MAX it is in).
    if (finite(lo) && finite(hi_[k]) && lo > hi_[k] && lo - hi_[k] <= slack(hi_[k]))
        lo = hi_[k];
    if (finite(lo) && lo > lo_[k] && gain(lo_[k], lo)) {
        lo_[k] = lo;
        changed = true;
    }
    if (finite(hi) && finite(lo_[k]) && hi < lo_[k] && lo_[k] - hi <= slack(lo_[k]))
        hi = lo_[k];
    if (finite(hi) && hi < hi_[k] && gain(hi_[k], hi)) {
        hi_[k] = hi;
        changed = true;
    }
    return changed;
}

// Activity bounds of each row; a column's bound follows from the row's other
// terms when those are all finite.
bool Builder::propagate_rows(const std::vector<std::vector<Term>> &rows)
{
    bool changed = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const double rlo = p_.row_lo[i], rhi = p_.row_hi[i];
        double minact = 0, maxact = 0;
        int mininf = 0, maxinf = 0;
        // A bound is judged before it is scaled: a coefficient below 1
        // brings an infinite one within range, and the sums then lose
        // the finite terms to rounding.
        auto ends = [&](const Term &t) {
            const double l = lo_[size_t(t.j)], u = hi_[size_t(t.j)];
            const double a = finite(t.v > 0 ? l : u) ? t.v * (t.v > 0 ? l : u) : -kInfinite;
            const double b = finite(t.v > 0 ? u : l) ? t.v * (t.v > 0 ? u : l) : kInfinite;
            return std::pair{a, b};
        };
        for (const Term &t : rows[i]) {
            const auto [a, b] = ends(t);
            if (finite(a))
                minact += a;
            else
                ++mininf;
            if (finite(b))
                maxact += b;
            else
                ++maxinf;
        }
        for (const Term &t : rows[i]) {
            const auto [a, b] = ends(t);
            // Rest of the row without this term.
            bool rest_min = finite(a) ? mininf == 0 : mininf == 1;
            bool rest_max = finite(b) ? maxinf == 0 : maxinf == 1;
            double min_rest = minact - (finite(a) ? a : 0.0);
            double max_rest = maxact - (finite(b) ? b : 0.0);
            double lo = -kInfinite, hi = kInfinite;
            // t.v * x <= rhi - min_rest and >= rlo - max_rest.
            if (finite(rhi) && rest_min) {
                double bound = (rhi - min_rest) / t.v;
                (t.v > 0 ? hi : lo) = bound;
            }
            if (finite(rlo) && rest_max) {
                double bound = (rlo - max_rest) / t.v;
                (t.v > 0 ? lo : hi) = bound;
            }
            if (tighten(t.j, lo, hi))
                changed = true;
        }
    }
    return changed;
}

bool Builder::propagate_gencons()
{
    bool changed = false;
    for (const GenConstr &c : m_.img.gencons) {
        if (c.dangling)
            continue;
        switch (c.type) {
        case kGenMax:
        case kGenMin: {
            const bool mx = c.type == kGenMax;
            const double k = c.data[0];
            double lo = finite(k) ? k : -kInfinite, hi = finite(k) ? k : -kInfinite;
            if (!mx) {
                lo = finite(k) ? k : kInfinite;
                hi = finite(k) ? k : kInfinite;
            }
            for (int j : c.vars) {
                lo = mx ? std::max(lo, lo_[size_t(j)]) : std::min(lo, lo_[size_t(j)]);
                hi = mx ? std::max(hi, hi_[size_t(j)]) : std::min(hi, hi_[size_t(j)]);
            }
            if (!c.vars.empty() || finite(k))
                changed |= tighten(c.refs[0], lo, hi);
            // Every operand lies below the max (above the min).
            for (int j : c.vars)
                changed |= mx ? tighten(j, -kInfinite, hi_[size_t(c.refs[0])])
                              : tighten(j, lo_[size_t(c.refs[0])], kInfinite);
            break;
        }
        case kGenAbs: {
            const int r = c.refs[0], x = c.refs[1];
            const double l = lo_[size_t(x)], u = hi_[size_t(x)];
            double hi = std::max(std::fabs(l), std::fabs(u));
            double lo = l > 0 ? l : (u < 0 ? -u : 0.0);
            changed |= tighten(r, lo, finite(l) && finite(u) ? hi : kInfinite);
            const double rh = hi_[size_t(r)];
            if (finite(rh))
                changed |= tighten(x, -rh, rh);
            break;
        }
        case kGenNorm: {
            const int r = c.refs[0];
            double sum = 0, mx = 0;
            bool bounded = true;
            for (int j : c.vars) {
                double a = std::max(std::fabs(lo_[size_t(j)]), std::fabs(hi_[size_t(j)]));
                bounded = bounded && finite(lo_[size_t(j)]) && finite(hi_[size_t(j)]);
                sum += c.data[0] == 2.0 ? a * a : a;
                mx = std::max(mx, a);
            }
            double hi = c.data[0] >= kInfinite ? mx : (c.data[0] == 2.0 ? std::sqrt(sum) : sum);
            if (c.data[0] != 0.0)
                changed |= tighten(r, 0.0, bounded ? hi : kInfinite);
            const double rh = hi_[size_t(r)];
            if (finite(rh) && c.data[0] != 0.0)
                for (int j : c.vars)
                    changed |= tighten(j, -rh, rh);
            break;
        }
        default: break;
        }
    }
    return changed;
}

void Builder::propagate()
{
    std::vector<std::vector<Term>> rows(size_t(p_.nrows));
    for (int j = 0; j < ncols0_; ++j)
        for (int k = p_.a_start[size_t(j)]; k < p_.a_start[size_t(j) + 1]; ++k)
            if (p_.a_value[size_t(k)] != 0.0)
                rows[size_t(p_.a_index[size_t(k)])].push_back({j, p_.a_value[size_t(k)]});
    for (int round = 0; round < 20; ++round) {
        bool changed = propagate_rows(rows);
        changed |= propagate_gencons();
        if (!changed)
            break;
    }
}

void Builder::impose(int x, double lo, double hi)
{
    const size_t k = size_t(x);
    if (p_.kind[k] != 0) {   // an integer column takes the integers within
        lo = finite(lo) ? std::ceil(lo - 1e-9 * std::fabs(lo)) : lo;
        hi = finite(hi) ? std::floor(hi + 1e-9 * std::fabs(hi)) : hi;
    }
    if (empty_range(std::max(lo, lo_[k]), std::min(hi, hi_[k]))) {
        infeasible_ = true;
        return;
    }
    if (finite(lo) && lo > p_.col_lo[k])
        ge({{x, 1.0}}, lo);
    if (finite(hi) && hi < p_.col_hi[k])
        le({{x, 1.0}}, hi);
    lo_[k] = std::max(lo_[k], lo);
    hi_[k] = std::min(hi_[k], hi);
}

// ---------------------------------------------------------------- MAX, MIN, ABS

// r = max(xs..., constant) (is_max) or min: r is at least (most) every
// candidate and equals the one a binary selects.
void Builder::extremum(int r, const std::vector<int> &xs, double constant, bool is_max)
{
    const double s = is_max ? 1.0 : -1.0;
    const bool has_const = is_max ? constant > -kInfinite : constant < kInfinite;
    if (xs.empty() && !has_const)
        refuse("no operands and no constant");
    // In the max form: y = s * value; bounds of y.
    auto ylo = [&](int j) { return is_max ? lo_[size_t(j)] : -hi_[size_t(j)]; };
    auto yhi = [&](int j) { return is_max ? hi_[size_t(j)] : -lo_[size_t(j)]; };
    const double yc = s * constant;
    for (int j : xs)
        ge({{r, s}, {j, -s}}, 0.0);   // s*(r - x) >= 0
    if (has_const)
        row({{r, 1.0}}, is_max ? constant : -kInfinite, is_max ? kInfinite : constant);
    if (xs.size() + (has_const ? 1 : 0) == 1) {
        if (!xs.empty())
            eq({{r, 1.0}, {xs[0], -1.0}}, 0.0);
        else
            eq({{r, 1.0}}, constant);
        return;
    }
    // A candidate below another's lower bound can never be the maximum; one
    // below it by no more than rounding stays (the bound that supplies the
    // floor may itself have come a hair above its own upper bound).
    double floor = has_const ? yc : -kInfinite;
    for (int j : xs)
        floor = std::max(floor, ylo(j));
    double top = has_const ? yc : -kInfinite;
    for (int j : xs)
        top = std::max(top, yhi(j));
    auto below = [&](double v) { return finite(v) && finite(floor) && v < floor - slack(floor); };
    auto dropped = [&](int j) { return below(yhi(j)); };
    bool open = !finite(std::min(yhi(r), top));   // a bound a big-M needs is infinite
    for (int j : xs)
        open = open || (!dropped(j) && !finite(ylo(j)));
    if (open && sos_ok) {
        // Without big-M: s*(r - x) = t, t >= 0, in an SOS1 set with the
        // operand's binary z; the z sum to 1, so one t is 0.
        const std::string what = "general constraint " + std::string(m_.gc_name(current_, buf_));
        std::vector<Term> pick;
        auto choice = [&](std::vector<Term> terms, double rhs) {
            const int t = column(0.0, kInfinite, false);
            const int z = binary();
            terms.push_back({t, -1.0});
            eq(std::move(terms), rhs);
            sets.push_back({{t, z}, {1.0, 2.0}, what});
            pick.push_back({z, 1.0});
        };
        for (int j : xs)
            if (!dropped(j))
                choice({{r, s}, {j, -s}}, 0.0);
        if (has_const && !below(yc))
            choice({{r, s}}, yc);
        eq(std::move(pick), 1.0);
        return;
    }
    double ry = std::min(yhi(r), top);
    if (!finite(ry))
        refuse(var_label(r) + " needs a finite " + (is_max ? "upper" : "lower") +
               " bound for the reformulation");
    std::vector<Term> pick;
    for (int j : xs) {
        if (dropped(j))
            continue;
        if (!finite(ylo(j)))
            refuse(var_label(j) + " needs a finite " + (is_max ? "lower" : "upper") +
                   " bound for the reformulation");
        const int z = binary();
        // r's bound may sit under the operand's lower one by rounding.
        const double big = std::max(ry - ylo(j), 0.0);
        // s*(r - x) + big * z <= big
        le({{r, s}, {j, -s}, {z, big}}, big);
        pick.push_back({z, 1.0});
    }
    if (has_const && !below(yc)) {
        const int z = binary();
        const double big = std::max(ry - yc, 0.0);
        le({{r, s}, {z, big}}, big + yc);   // s*r + big*z <= big + yc
        pick.push_back({z, 1.0});
    }
    eq(std::move(pick), 1.0);
}

// True when the model pushes column r of the current general constraint
// only down (dir -1) or only up (dir 1): a continuous model column of one
// objective whose cost does not pull it the other way, in no other general
// constraint, quadratic term or SOS set, and in linear rows only on the side
// that moving it that way keeps.  Its bound on the side it is pushed to
// must not cut the value: `bound_ok` is where the value always stays
// (at least it when pushed down, at most it when pushed up).
bool Builder::convex_side(int r, int dir, double bound_ok)
{
    if (!convex_ok || r < 0 || r >= ncols0_ || p_.kind[size_t(r)] != 0 || m_.img.num_obj > 1)
        return false;
    const double lo = p_.col_lo[size_t(r)], hi = p_.col_hi[size_t(r)];
    if (dir < 0 ? finite(lo) && !(lo <= bound_ok) : finite(hi) && !(hi >= bound_ok))
        return false;
    const int sense = p_.sense < 0 ? -1 : 1;
    if (dir * sense * p_.cost[size_t(r)] > 0)
        return false;   // the objective pulls it the wrong way
    for (size_t k = 0; k < p_.q_row.size(); ++k)
        if (p_.q_row[k] == r || p_.q_col[k] == r)
            return false;
    for (int k = p_.a_start[size_t(r)]; k < p_.a_start[size_t(r) + 1]; ++k) {
        const double a = p_.a_value[size_t(k)];
        const int i = p_.a_index[size_t(k)];
        // Moving r by dir moves the row's activity by a * dir.
        if (a * dir > 0 ? finite(p_.row_hi[size_t(i)]) : finite(p_.row_lo[size_t(i)]))
            return false;
    }
    return only_result_of(m_.img, current_, r);
}

// A column equal to |x|.
int Builder::abs_of(int x)
{
    if (sos_ok && (!finite(lo_[size_t(x)]) || !finite(hi_[size_t(x)]))) {
        // |x| = max(x, -x) in the set form of extremum(), which needs no bound.
        const int neg = column(-hi_[size_t(x)], -lo_[size_t(x)], false);
        eq({{neg, 1.0}, {x, 1.0}}, 0.0);
        const int t = column(0.0, kInfinite, false);
        extremum(t, {x, neg}, -kInfinite, true);
        return t;
    }
    const double l = need_lo(x), u = need_hi(x);
    // A sign that propagation found is enforced, not only assumed: the
    // shortcuts drop the rows that would enforce it.
    if (l >= 0) {
        impose(x, 0.0, kInfinite);
        return x;
    }
    const int t = column(0.0, std::max(-l, u), false);
    if (u <= 0) {
        impose(x, -kInfinite, 0.0);
        eq({{t, 1.0}, {x, 1.0}}, 0.0);
        return t;
    }
    ge({{t, 1.0}, {x, -1.0}}, 0.0);
    ge({{t, 1.0}, {x, 1.0}}, 0.0);
    const int z = binary();   // 1: x >= 0
    // z = 1: t <= x;  z = 0: t <= -x.
    const double m1 = std::max(-l, u) - l;   // t - x <= m1 always
    const double m2 = std::max(-l, u) + u;   // t + x <= m2 always
    le({{t, 1.0}, {x, -1.0}, {z, m1}}, m1);
    le({{t, 1.0}, {x, 1.0}, {z, -m2}}, 0.0);
    return t;
}

// ---------------------------------------------------------------- PWL

// y = f(x) for the piecewise-linear f through (xs, ys): weights on the
// breakpoints in an SOS2 chain (sos2_rows).  With a jump, the incremental
// form: one fill fraction per piece, each piece entered only when the one
// before is full (binaries between them), a vertical piece (the jump)
// entered wholly or not at all.
void Builder::piecewise(int x, int y, std::vector<double> xs, std::vector<double> ys)
{
    // Extend by the outer pieces where x may leave the breakpoints.
    const size_t n = xs.size();
    auto slope = [&](size_t a, size_t b) {
        return xs[b] != xs[a] ? (ys[b] - ys[a]) / (xs[b] - xs[a]) : 0.0;
    };
    const double first = slope(0, 1), last = slope(n - 2, n - 1);
    // Towards a side without a bound (where sets may be branched on), the
    // end piece goes on as a ray e >= 0 that an SOS1 set lets leave 0 only
    // at the end breakpoint (see ray() below).
    // (A function's approximation stays within its range.)
    const bool rays = sos_ok && m_.img.gencons[current_].type == kGenPwl;
    const bool open_lo = rays && lo_[size_t(x)] < xs.front() && !finite(lo_[size_t(x)]);
    const bool open_hi = rays && hi_[size_t(x)] > xs.back() && !finite(hi_[size_t(x)]);
    if (lo_[size_t(x)] < xs.front() && !open_lo) {
        const double l = need_lo(x);
        xs.insert(xs.begin(), l);
        ys.insert(ys.begin(), ys.front() - first * (xs[1] - l));
    }
    if (hi_[size_t(x)] > xs.back() && !open_hi) {
        const double u = need_hi(x);
        ys.push_back(ys.back() + last * (u - xs.back()));
        xs.push_back(u);
    }
    const size_t pieces = xs.size() - 1;
    std::vector<Term> xrow{{x, 1.0}}, yrow{{y, 1.0}};
    const std::string what = "general constraint " + std::string(m_.gc_name(current_, buf_));
    // x and y beyond the end: x - ... -/+ e, y - ... -/+ slope e, with e in
    // an SOS1 set beside `off`, a column that is 0 only at the end.
    auto ray = [&](bool up, int off) {
        const int e = column(0.0, kInfinite, false);
        xrow.push_back({e, up ? -1.0 : 1.0});
        yrow.push_back({e, up ? -last : first});
        sets.push_back({{e, off}, {1.0, 2.0}, what});
    };
    if (std::adjacent_find(xs.begin(), xs.end(), std::greater_equal<double>()) == xs.end()) {
        // No jump: weights on the breakpoints, an SOS2 chain over them.
        if (!open_lo && !open_hi &&
            (pwl_at_integers(x, y, xs, ys) || pwl_by_weights(x, y, xs, ys)))
            return;
        std::vector<Term> sum;
        std::vector<int> chain;
        for (size_t k = 0; k <= pieces; ++k) {
            const int w = column(0.0, 1.0, false);
            chain.push_back(w);
            sum.push_back({w, 1.0});
            xrow.push_back({w, -xs[k]});
            yrow.push_back({w, -ys[k]});
        }
        if (open_lo)
            ray(false, set_off_unless(chain.front()));
        if (open_hi)
            ray(true, set_off_unless(chain.back()));
        eq(std::move(sum), 1.0);
        eq(std::move(xrow), 0.0);
        eq(std::move(yrow), 0.0);
        if (chains_native) {
            std::vector<double> order;
            for (size_t k = 0; k < chain.size(); ++k)
                order.push_back(double(k + 1));
            sets.push_back({chain, std::move(order), what, 2});
            return;
        }
        sos2_rows(chain, 1.0);
        return;
    }
    int before = -1;   // fill fraction of the previous piece
    int first_fill = -1;
    for (size_t k = 0; k < pieces; ++k) {
        const double dx = xs[k + 1] - xs[k], dy = ys[k + 1] - ys[k];
        const int d = column(0.0, 1.0, dx == 0.0);
        if (dx != 0.0)
            xrow.push_back({d, -dx});
        if (dy != 0.0)
            yrow.push_back({d, -dy});
        if (before >= 0) {
            const int b = binary();   // piece k-1 full, piece k may start
            le({{d, 1.0}, {b, -1.0}}, 0.0);
            le({{b, 1.0}, {before, -1.0}}, 0.0);
        }
        before = d;
        if (first_fill < 0)
            first_fill = d;
    }
    // Below the first breakpoint no piece is entered; above the last, all
    // are full.
    if (open_lo)
        ray(false, first_fill);
    if (open_hi)
        ray(true, set_off_unless(before));
    eq(std::move(xrow), xs.front());
    eq(std::move(yrow), ys.front());
}

// y = f(x) by the weights of an SOS2 chain alone (branched on or by its
// Gray-code rows), x and y put in terms of them afterwards (substitute()): for x and y continuous columns that only
// this constraint and linear terms use, when x's bounds hold at every
// breakpoint kept (those within the bounds, which must fall on breakpoints)
// and y's bounds at the values there.  The solved problem then has neither
// the two rows that link x and y to the weights nor entries in x and y.
// False (nothing built) where it does not apply.
bool Builder::pwl_by_weights(int x, int y, const std::vector<double> &xs,
                             const std::vector<double> &ys)
{
    if (m_.img.gencons[current_].type != kGenPwl)
        return false;   // a function's approximation keeps its rows
    if (x == y || size_t(x) >= substitutable.size() || size_t(y) >= substitutable.size() ||
        substitutable[size_t(x)] != 1 || substitutable[size_t(y)] != 1)
        return false;
    size_t first = 0, last = xs.size() - 1;
    const double xl = p_.col_lo[size_t(x)], xh = p_.col_hi[size_t(x)];
    if (xl > xs.front()) {
        first = size_t(std::find(xs.begin(), xs.end(), xl) - xs.begin());
        if (first == xs.size())
            return false;   // the bound cuts a piece
    }
    if (xh < xs.back()) {
        const auto at = std::find(xs.begin(), xs.end(), xh);
        if (at == xs.end())
            return false;
        last = size_t(at - xs.begin());
    }
    if (last <= first)
        return false;
    const double yl = p_.col_lo[size_t(y)], yh = p_.col_hi[size_t(y)];
    for (size_t k = first; k <= last; ++k)
        if (ys[k] < yl || ys[k] > yh)
            return false;
    Reformulation::Substituted sub{x, y, {}, {}, {}};
    std::vector<Term> sum;
    std::vector<double> order;
    for (size_t k = first; k <= last; ++k) {
        const int w = column(0.0, 1.0, false);
        sub.w.push_back(w);
        sub.xs.push_back(xs[k]);
        sub.ys.push_back(ys[k]);
        sum.push_back({w, 1.0});
        order.push_back(double(order.size() + 1));
    }
    eq(std::move(sum), 1.0);
    if (chains_native)
        sets.push_back({sub.w, std::move(order),
                        "general constraint " + std::string(m_.gc_name(current_, buf_)), 2});
    else
        sos2_rows(sub.w, 1.0);
    substituted.push_back(std::move(sub));
    return true;
}

// y = f(x) for an integer x of finite bounds (or one that the rows hold
// integral: integral_column()): x takes one of the integers within them,
// so one binary per value, exactly one of them on, with f's value there
// gives y exactly: x = sum v b_v, y = sum f(v) b_v, sum b = 1.
// Its relaxation is the convex hull of those points, as tight as the
// chain's, and every vertex of it that satisfies the sum is integral: no
// chain, no Gray-code bits, and x's integrality comes with the binaries.
// Taken where the values are not many more than the breakpoints (a curve
// with a breakpoint at each integer has as many); false (nothing built)
// otherwise.  `xs` covers x's bounds (piecewise() extended it).
bool Builder::pwl_at_integers(int x, int y, const std::vector<double> &xs,
                              const std::vector<double> &ys)
{
    if (!integral_column(x))
        return false;
    const double lo = std::ceil(lo_[size_t(x)] - 1e-9), hi = std::floor(hi_[size_t(x)] + 1e-9);
    if (!finite(lo) || !finite(hi) || hi < lo || hi - lo + 1 > 2.0 * double(xs.size()) + 2)
        return false;
    std::vector<Term> sum, xrow{{x, 1.0}}, yrow{{y, 1.0}};
    size_t k = 0;   // the piece [xs[k], xs[k + 1]] that holds v
    for (double v = lo; v <= hi; v += 1.0) {
        while (k + 2 < xs.size() && xs[k + 1] < v)
            ++k;
        double f = ys[k] + (ys[k + 1] - ys[k]) * (v - xs[k]) / (xs[k + 1] - xs[k]);
        if (v == xs[k])
            f = ys[k];
        else if (v == xs[k + 1])
            f = ys[k + 1];
        const int b = binary();
        sum.push_back({b, 1.0});
        if (v != 0.0)
            xrow.push_back({b, -v});
        if (f != 0.0)
            yrow.push_back({b, -f});
    }
    eq(std::move(sum), 1.0);
    eq(std::move(xrow), 0.0);
    eq(std::move(yrow), 0.0);
    return true;
}

// Whether column x is integral at every point that keeps the rows: an
// integer column, or one that an equality row of the model fixes to an
// integer combination of integer columns (a x + sum c_j z_j = b with every
// c_j / a and b / a whole), as a net lead time between integer service
// times is.
bool Builder::integral_column(int x)
{
    if (p_.kind[size_t(x)] == int(VarKind::kInteger))
        return true;
    if (x >= p_.ncols || p_.kind[size_t(x)] != 0)
        return false;
    auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 1e-9; };
    for (int k = p_.a_start[size_t(x)]; k < p_.a_start[size_t(x) + 1]; ++k) {
        const int i = p_.a_index[size_t(k)];
        const double a = p_.a_value[size_t(k)];
        if (a == 0.0 || p_.row_lo[size_t(i)] != p_.row_hi[size_t(i)] ||
            !whole(p_.row_lo[size_t(i)] / a))
            continue;
        if (!by_rows_)
            by_rows_ = std::make_unique<RowView>(p_);
        const RowView &rv = *by_rows_;
        if (size_t(i) + 1 >= rv.start.size())
            continue;
        bool fixes = true;
        for (int e = rv.start[size_t(i)]; e < rv.start[size_t(i) + 1] && fixes; ++e) {
            const int j = rv.col[size_t(e)];
            const bool integer = p_.kind[size_t(j)] == int(VarKind::kInteger);
            fixes = j == x || (integer && whole(rv.val[size_t(e)] / a));
        }
        if (fixes)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- function constraints

double eval(const GenConstr &c, double x)
{
    switch (c.type) {
    case kGenPoly: {
        double v = 0;
        for (double a : c.data)
            v = v * x + a;
        return v;
    }
    case kGenExp: return std::exp(x);
    case kGenExpA: return std::pow(c.data[0], x);
    case kGenLog: return std::log(x);
    case kGenLogA: return std::log(x) / std::log(c.data[0]);
    case kGenPow: return std::pow(x, c.data[0]);
    case kGenSin: return std::sin(x);
    case kGenCos: return std::cos(x);
    case kGenTan: return std::tan(x);
    default: return 1.0 / (1.0 + std::exp(-x));   // LOGISTIC
    }
}

// Largest distance above (first) and below (second) f of the chord from a to b.
std::pair<double, double> chord_error(const GenConstr &c, double a, double b, double fa, double fb)
{
    double above = 0, below = 0;
    constexpr int kSamples = 24;
    for (int s = 1; s < kSamples; ++s) {
        const double t = a + (b - a) * s / kSamples;
        const double chord = fa + (fb - fa) * (t - a) / (b - a);
        const double d = chord - eval(c, t);
        above = std::max(above, d);
        below = std::max(below, -d);
    }
    return {above, below};
}

// About how many pieces the halving below makes on [l, u] for the error
// `tol`: a chord over h on which f bends by f'' is off by about f'' h^2 / 8,
// so a stretch over which f's slope changes by d (second difference of 512
// samples) needs about sqrt(d / (8 tol)) of them.  0 when f is not finite at
// a sample.  Costs 513 evaluations, a small share of what the halving costs.
double pieces_estimate(const GenConstr &c, double l, double u, double tol)
{
    constexpr int kSamples = 512;
    const double h = (u - l) / kSamples;
    double f0 = eval(c, l), f1 = eval(c, l + h), sum = 0;
    for (int k = 2; k <= kSamples; ++k) {
        const double f2 = eval(c, k == kSamples ? u : l + h * k);
        if (!std::isfinite(f0) || !std::isfinite(f1) || !std::isfinite(f2))
            return 0;
        sum += std::sqrt(std::fabs(f2 - 2 * f1 + f0) / (8 * tol));
        f0 = f1;
        f1 = f2;
    }
    return sum;
}

void Builder::function(const GenConstr &c)
{
    if (c.func_nonlinear == 1)
        refuse("FuncNonlinear 1 asks for nonlinear handling, which this solver does not offer; "
               "set it to 0 for a piecewise-linear approximation");
    const int x = c.refs[0], y = c.refs[1];
    const double maxval = params_.func_max_val;
    double l = lo_[size_t(x)], u = hi_[size_t(x)];
    const double yl = lo_[size_t(y)], yu = hi_[size_t(y)];
    const double ycap = std::min(finite(yu) ? yu : maxval, maxval);
    const double tiny = 1e-6;
    // [need_l, need_u]: where x must lie, from the function's domain and
    // from the bounds of y; enforced, since outside the approximation below
    // is extended linearly.  Caps from FuncMaxVal narrow [l, u] only.
    double need_l = -kInfinite, need_u = kInfinite;
    switch (c.type) {
    case kGenExp:
    case kGenExpA: {
        const double base = c.type == kGenExp ? std::numbers::e : c.data[0];
        if (base != 1.0 && ycap > 0) {
            const double edge = std::log(ycap) / std::log(base);   // where a^x reaches the cap
            if (base > 1.0)
                u = std::min(u, edge);
            else
                l = std::max(l, edge);
            if (finite(yu) && yu <= maxval)
                (base > 1.0 ? need_u : need_l) = edge;
            if (yl > 0) {
                const double low = std::log(yl) / std::log(base);
                if (base > 1.0)
                    l = std::max(l, low);
                else
                    u = std::min(u, low);
                (base > 1.0 ? need_l : need_u) = low;
            }
        }
        l = std::max(l, -maxval);
        u = std::min(u, maxval);
        break;
    }
    case kGenLog:
    case kGenLogA: {
        const double base = c.type == kGenLog ? std::numbers::e : c.data[0];
        l = std::max(l, tiny);
        // x > 0: taken as x >= tiny unless y's lower bound allows less.
        need_l = finite(yl) && base > 1.0 ? std::pow(base, yl) : tiny;
        // log_a x <= ycap (a > 1) bounds x from above; a < 1 from below.
        if (base > 1.0) {
            u = std::min(u, std::pow(base, std::min(ycap, 700.0 / std::log(base))));
            if (finite(yu) && yu <= maxval && yu <= 700.0 / std::log(base))
                need_u = std::pow(base, yu);
        }
        if (finite(yl) && base > 1.0)
            l = std::max(l, std::pow(base, yl));
        u = std::min(u, maxval);
        break;
    }
    case kGenPow: {
        const double a = c.data[0];
        const bool integer = a == std::floor(a);
        if (integer && a < 0) {
            // 1 / x^|a|: on one side of the pole at 0, never across it.
            if (l < 0 && u > 0)
                refuse("the range of x contains the pole at 0");
            if (l >= 0) {
                l = std::max(l, tiny);
                need_l = tiny;
            } else {
                u = std::min(u, -tiny);
                need_u = -tiny;
            }
        } else if (!integer) {
            l = std::max(l, a < 0 ? tiny : 0.0);
            need_l = a < 0 ? tiny : 0.0;
        }
        if (a > 0 && !finite(u) && l >= 0)
            u = std::pow(ycap, 1.0 / a);
        if (a > 0 && !finite(l) && integer && static_cast<long long>(a) % 2 == 0)
            l = -std::pow(ycap, 1.0 / a);
        if (a > 0 && !finite(l) && integer && static_cast<long long>(a) % 2 != 0)
            l = finite(yl) ? -std::pow(-std::min(yl, 0.0), 1.0 / a) : -std::pow(ycap, 1.0 / a);
        break;
    }
    case kGenLogistic:
        l = std::max(l, -maxval);
        u = std::min(u, maxval);
        break;
    default: break;   // POLY, SIN, COS, TAN: the bounds of x as they are
    }
    impose(x, need_l, need_u);
    if (infeasible_)
        return;
    if (!finite(l))
        refuse(var_label(x) + " needs a finite lower bound for the approximation");
    if (!finite(u))
        refuse(var_label(x) + " needs a finite upper bound for the approximation");
    if (l > u)
        l = u;   // x beyond a FuncMaxVal cap: the outermost value continues
    if (c.type == kGenTan) {
        const double pi = std::numbers::pi;
        if (std::floor((l - pi / 2) / pi) != std::floor((u - pi / 2) / pi) ||
            std::fmod(std::fabs(l - pi / 2), pi) == 0.0)
            refuse("the range of x contains a pole of the tangent");
    }
    // Breakpoints.
    std::vector<double> xs;
    const double ratio = c.func_piece_ratio;
    if (l == u) {
        xs = {l, u};
    } else if (c.func_pieces >= 2 || c.func_pieces == 1) {
        double count =
            c.func_pieces >= 2 ? c.func_pieces : std::ceil((u - l) / c.func_piece_length);
        if (count > kMaxPieces)
            refuse("the approximation would need " + std::to_string(static_cast<long long>(count)) +
                   " pieces; shorten the range of x or lengthen the pieces");
        const int n = std::max(1, static_cast<int>(count));
        for (int k = 0; k <= n; ++k)
            xs.push_back(k == n ? u : l + (u - l) * k / n);
    } else {
        // Pieces halved until each chord is within the error allowed (half
        // of it when the pieces are shifted below or above f afterwards).
        const double tol = c.func_piece_error * (ratio >= 0 ? 0.5 : 1.0);
        // A polynomial with many terms costs as many operations per value:
        // one that plainly needs far more pieces than allowed is refused
        // before the halving (which makes at least about as many).
        if (c.type == kGenPoly && pieces_estimate(c, l, u, tol) > 4.0 * kMaxPieces)
            refuse("the approximation would need more than " + std::to_string(kMaxPieces) +
                   " pieces; shorten the range of x or raise FuncPieceError");
        std::vector<std::pair<double, double>> stack{{l, u}};
        xs.push_back(l);
        while (!stack.empty()) {
            poll();
            auto [a, b] = stack.back();
            stack.pop_back();
            auto [above, below] = chord_error(c, a, b, eval(c, a), eval(c, b));
            if (std::max(above, below) > tol && b - a > 1e-9 * (1.0 + std::fabs(a))) {
                if (xs.size() + stack.size() > size_t(kMaxPieces))
                    refuse("the approximation would need more than " + std::to_string(kMaxPieces) +
                           " pieces; shorten the range of x or raise FuncPieceError");
                const double mid = 0.5 * (a + b);
                stack.push_back({mid, b});
                stack.push_back({a, mid});
            } else
                xs.push_back(b);
        }
    }
    std::vector<double> ys;
    for (double t : xs) {
        poll();
        const double v = eval(c, t);
        if (!std::isfinite(v))
            refuse("the function has no finite value at x = " + std::to_string(t));
        ys.push_back(v);
    }
    if (ratio >= 0 && xs.size() >= 2) {
        // Shift below f (ratio 0), above it (1) or in between.
        double above = 0, below = 0;
        for (size_t k = 0; k + 1 < xs.size(); ++k) {
            if (xs[k + 1] == xs[k])
                continue;
            poll();
            auto [a, b] = chord_error(c, xs[k], xs[k + 1], ys[k], ys[k + 1]);
            above = std::max(above, a);
            below = std::max(below, b);
        }
        for (double &v : ys)
            v += -(1.0 - ratio) * above + ratio * below;
    }
    piecewise(x, y, std::move(xs), std::move(ys));
}

// ---------------------------------------------------------------- INDICATOR

void Builder::indicator(const GenConstr &c)
{
    const int b = c.refs[0];
    const bool on_one = c.data[0] != 0.0;
    const double rhs = c.data[1];
    make_binary(b);
    if (sos_ok)
        for (size_t k = 0; k < c.vars.size(); ++k) {
            const int j = c.vars[k];
            const double a = c.vals[k];
            const bool up = c.sense != '>' && !finite(a > 0 ? hi_[size_t(j)] : lo_[size_t(j)]);
            const bool down = c.sense != '<' && !finite(a > 0 ? lo_[size_t(j)] : hi_[size_t(j)]);
            if (a != 0.0 && (up || down)) {
                indicator_by_sos(c);
                return;
            }
        }
    double minact = 0, maxact = 0;
    for (size_t k = 0; k < c.vars.size(); ++k) {
        const int j = c.vars[k];
        const double a = c.vals[k];
        if (a == 0.0)
            continue;
        // The bound each side of the row needs.
        if (c.sense != '>') {
            maxact += a > 0 ? a * need_hi(j) : a * need_lo(j);
        }
        if (c.sense != '<') {
            minact += a > 0 ? a * need_lo(j) : a * need_hi(j);
        }
    }
    std::vector<Term> lin;
    for (size_t k = 0; k < c.vars.size(); ++k)
        lin.push_back({c.vars[k], c.vals[k]});
    // With z = b (on_one) or 1 - b: a x <= rhs + M (1 - z).
    if (c.sense != '>') {
        const double big = maxact - rhs;
        if (big > 0) {
            auto terms = lin;
            if (on_one) {
                terms.push_back({b, big});
                le(std::move(terms), rhs + big);
            } else {
                terms.push_back({b, -big});
                le(std::move(terms), rhs);
            }
        }
    }
    if (c.sense != '<') {
        const double big = rhs - minact;
        if (big > 0) {
            auto terms = lin;
            if (on_one) {
                terms.push_back({b, -big});
                ge(std::move(terms), rhs - big);
            } else {
                terms.push_back({b, big});
                ge(std::move(terms), rhs);
            }
        }
    }
}

// b = v -> a x (sense) rhs without big-M: a x - s <= rhs (a x + s >= rhs;
// a x - s + t = rhs), s, t >= 0, each in an SOS1 set with z, z = b (1 - b
// when v is 0).  Where z is 1 the sets hold the slacks at 0 and the row is
// the indicator's; where z is 0, they take up whatever a x needs.
void Builder::indicator_by_sos(const GenConstr &c)
{
    const int b = c.refs[0];
    const double rhs = c.data[1];
    int z = b;
    if (c.data[0] == 0.0) {
        z = column(0.0, 1.0, true);   // 1 - b, binary like b
        eq({{z, 1.0}, {b, 1.0}}, 1.0);
    }
    std::vector<Term> terms;
    for (size_t k = 0; k < c.vars.size(); ++k)
        terms.push_back({c.vars[k], c.vals[k]});
    const int slack = column(0.0, kInfinite, false);
    terms.push_back({slack, c.sense == '>' ? 1.0 : -1.0});
    const std::string what = "general constraint " + std::string(m_.gc_name(current_, buf_));
    switch (c.sense) {
    case '<': le(std::move(terms), rhs); break;
    case '>': ge(std::move(terms), rhs); break;
    default: {
        // Not one free slack: CBC's branching holds a set member at 0 by
        // its upper bound alone.
        const int t = column(0.0, kInfinite, false);
        terms.push_back({t, 1.0});
        eq(std::move(terms), rhs);
        sets.push_back({{t, z}, {1.0, 2.0}, what});
        break;
    }
    }
    sets.push_back({{slack, z}, {1.0, 2.0}, what});
}

// b = on -> x (sense) rhs, as an indicator constraint of its own: big-M
// rows where x has the bound they need, else the set form.
void Builder::implies(int b, bool on, int x, char sense, double rhs)
{
    GenConstr c;
    c.type = kGenIndicator;
    c.refs = {b};
    c.vars = {x};
    c.vals = {1.0};
    c.sense = sense;
    c.data = {on ? 1.0 : 0.0, rhs};
    indicator(c);
}

// r = the number of the xs that are not 0.  Per operand two binaries, p for
// x > 0 and n for x < 0, at most one of them 1: p = 0 holds x <= 0 and
// p = 1 holds x >= delta (n likewise), so r = sum (p + n) counts exactly the
// operands away from 0.  delta is ten times the feasibility tolerance: a
// value within the tolerance of 0 is 0, and one between the two cannot be
// taken (a point the tolerance lets sit on x >= delta is still clearly not
// 0).  Over bounds the rows are big-M rows, over a side without a bound the
// set form of the indicators.
void Builder::count_nonzeros(int r, const std::vector<int> &xs)
{
    const double delta = 10 * feas_tol_;
    std::vector<Term> sum{{r, 1.0}};
    std::vector<std::pair<int, int>> seen;   // operand, its first binary
    for (int x : xs) {
        const auto at = std::find_if(seen.begin(), seen.end(),
                                     [&](const std::pair<int, int> &e) { return e.first == x; });
        if (at != seen.end()) {   // a repeated operand: each place counts
            sum.push_back({at->second, -1.0});
            sum.push_back({at->second + 1, -1.0});
            continue;
        }
        const int pos = binary(), neg = binary();
        seen.push_back({x, pos});
        le({{pos, 1.0}, {neg, 1.0}}, 1.0);
        implies(pos, false, x, '<', 0.0);
        implies(neg, false, x, '>', 0.0);
        implies(pos, true, x, '>', delta);
        implies(neg, true, x, '<', -delta);
        sum.push_back({pos, -1.0});
        sum.push_back({neg, -1.0});
    }
    eq(std::move(sum), 0.0);
}

// A column v = 1 - w, in [0, 1]: a column in an SOS1 set with v is held at
// 0 unless w is 1.
int Builder::set_off_unless(int w)
{
    const int v = column(0.0, 1.0, false);
    eq({{v, 1.0}, {w, 1.0}}, 1.0);
    return v;
}

// ---------------------------------------------------------------- dispatch

void Builder::add(size_t i, const GenConstr &c)
{
    current_ = i;
    if (c.dangling)
        refuse("it refers to a deleted variable");
    switch (c.type) {
    case kGenMax:
    case kGenMin: {
        const bool is_max = c.type == kGenMax;
        const int r = c.refs[0];
        const double s = is_max ? 1.0 : -1.0;
        // A repeated operand is one candidate: without this, each copy got
        // a binary of its own, and 20,000 copies of ten variables made a
        // model whose presolve outlasted any time limit.
        std::vector<int> vars = c.vars;
        std::sort(vars.begin(), vars.end());
        vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
        // The value never falls below (MIN: rises above) this.
        double floor = is_max ? c.data[0] : -c.data[0];
        for (int j : vars)
            floor = std::max(floor, is_max ? p_.col_lo[size_t(j)] : -p_.col_hi[size_t(j)]);
        const bool some =
            !vars.empty() || (is_max ? c.data[0] > -kInfinite : c.data[0] < kInfinite);
        if (some && convex_side(r, is_max ? -1 : 1, s * floor)) {
            for (int j : vars)
                ge({{r, s}, {j, -s}}, 0.0);   // s*(r - x) >= 0
            if (is_max ? c.data[0] > -kInfinite : c.data[0] < kInfinite)
                row({{r, 1.0}}, is_max ? c.data[0] : -kInfinite, is_max ? kInfinite : c.data[0]);
            exact.push_back({c.type, r, vars, c.data[0], 0.0});
            break;
        }
        extremum(r, vars, c.data[0], is_max);
        break;
    }
    case kGenAbs: {
        const int r = c.refs[0], x = c.refs[1];
        if (r == x) {
            ge({{x, 1.0}}, 0.0);   // x = |x| holds exactly for x >= 0
            break;
        }
        if (convex_side(r, -1, 0.0)) {
            ge({{r, 1.0}, {x, -1.0}}, 0.0);
            ge({{r, 1.0}, {x, 1.0}}, 0.0);
            exact.push_back({c.type, r, {x}, 0.0, 0.0});
            break;
        }
        const int t = abs_of(x);
        eq({{r, 1.0}, {t, -1.0}}, 0.0);
        break;
    }
    case kGenAnd:
    case kGenOr: {
        const int r = c.refs[0];
        make_binary(r);
        for (int j : c.vars)
            make_binary(j);
        const bool is_and = c.type == kGenAnd;
        if (c.vars.empty()) {
            eq({{r, 1.0}}, is_and ? 1.0 : 0.0);
            break;
        }
        std::vector<Term> sum{{r, 1.0}};
        for (int j : c.vars) {
            if (is_and)
                le({{r, 1.0}, {j, -1.0}}, 0.0);
            else
                ge({{r, 1.0}, {j, -1.0}}, 0.0);
            sum.push_back({j, -1.0});
        }
        // AND: r >= sum - (n - 1); OR: r <= sum.
        if (is_and)
            ge(std::move(sum), -double(c.vars.size() - 1));
        else
            le(std::move(sum), 0.0);
        break;
    }
    case kGenNorm: {
        const int r = c.refs[0];
        const double which = c.data[0];
        if (which == 0.0) {
            count_nonzeros(r, c.vars);
            break;
        }
        if (which == 2.0) {
            ge({{r, 1.0}}, 0.0);
            // r never exceeds the norm of the operands' far ends, which the
            // cone alone leaves r free to pass where r is pushed up.
            const double top = hi_[size_t(r)];
            if (finite(top) && top < p_.col_hi[size_t(r)])
                le({{r, 1.0}}, top);
            cones.push_back({r, c.vars, int(i), convex_side(r, -1, 0.0)});
            break;
        }
        if ((which == 1.0 || which >= kInfinite) && convex_side(r, -1, 0.0)) {
            // r >= sum t_j with t_j >= |x_j| (1), or r >= |x_j| (infinity).
            std::vector<Term> sum{{r, 1.0}};
            for (int j : c.vars) {
                int t = r;
                if (which == 1.0) {
                    t = column(0.0, kInfinite, false);
                    sum.push_back({t, -1.0});
                }
                ge({{t, 1.0}, {j, -1.0}}, 0.0);
                ge({{t, 1.0}, {j, 1.0}}, 0.0);
            }
            if (which == 1.0)
                ge(std::move(sum), 0.0);
            ge({{r, 1.0}}, 0.0);
            exact.push_back({c.type, r, c.vars, 0.0, which});
            break;
        }
        std::vector<int> abs;
        for (int j : c.vars)
            abs.push_back(abs_of(j));
        if (which == 1.0) {
            std::vector<Term> sum{{r, 1.0}};
            for (int t : abs)
                sum.push_back({t, -1.0});
            eq(std::move(sum), 0.0);
        } else {
            extremum(r, abs, abs.empty() ? 0.0 : -kInfinite, true);
        }
        break;
    }
    case kGenIndicator: indicator(c); break;
    case kGenPwl: {
        const size_t n = c.data.size() / 2;
        std::vector<double> xs(c.data.begin(), c.data.begin() + long(n));
        std::vector<double> ys(c.data.begin() + long(n), c.data.end());
        piecewise(c.refs[0], c.refs[1], std::move(xs), std::move(ys));
        break;
    }
    default: function(c); break;
    }
}

// A member of an SOS1 set whose bounds exclude 0 is nonzero at every
// point: the set's other members are held at 0, and two such members leave
// no point at all.  (SOS2 sets are left to their own rows: holding their
// far members by rows slows CBC's set branching down.)
void Builder::hold_set(const Sos &s)
{
    if (s.type != 1)
        return;
    int on = -1;
    for (int j : s.ind)
        if (lo_[size_t(j)] > slack(0.0) || hi_[size_t(j)] < -slack(0.0)) {
            if (on >= 0 && on != j) {
                infeasible_ = true;
                return;
            }
            on = j;
        }
    if (on < 0)
        return;
    for (int j : s.ind)
        if (j != on)
            impose(j, 0.0, 0.0);
}

// SOS sets whose members all have finite bounds become binaries: SOS1 one
// binary per member, at most one on; SOS2 (in weight order) the Gray-code
// bits of sos_rows.hpp, about log2(n) binaries.  The others are left to CBC's branching
// (`native`, over `members`), which holds a member at 0 by its upper bound
// alone: a member that may go negative stands in the set as a column
// u >= |x| of its own, which that bound holds at 0 with x.
void Builder::add_sos(size_t k, const Sos &s, bool &native, std::vector<int> &members)
{
    // A set of no more members than its type allows every point: CBC's
    // branching on it over members without a finite bound only runs into
    // their huge values.
    if (s.ind.size() <= size_t(s.type))
        return;
    const bool branch = chains_native && s.type == 2;
    for (int j : s.ind)
        if (branch || !finite(lo_[size_t(j)]) || !finite(hi_[size_t(j)])) {
            native = true;
            members.clear();
            for (int x : s.ind) {
                if (lo_[size_t(x)] >= 0) {
                    members.push_back(x);
                    continue;
                }
                const int u = column(0.0, kInfinite, false);
                ge({{u, 1.0}, {x, -1.0}}, 0.0);
                ge({{u, 1.0}, {x, 1.0}}, 0.0);
                members.push_back(u);
            }
            return;
        }
    std::vector<std::pair<double, int>> order;
    for (size_t t = 0; t < s.ind.size(); ++t)
        order.push_back({s.wt[t], s.ind[t]});
    std::sort(order.begin(), order.end());
    const size_t n = order.size();
    if (n <= size_t(s.type))
        return;   // nothing to forbid
    if (s.type == 2) {
        std::vector<int> chain;
        double pair = 0.0;   // the most two neighbours reach together
        bool nonneg = true;
        for (size_t t = 0; t < n; ++t) {
            chain.push_back(order[t].second);
            nonneg = nonneg && lo_[size_t(chain.back())] >= 0;
            if (t > 0)
                pair = std::max(pair, hi_[size_t(chain[t - 1])] + hi_[size_t(chain[t])]);
        }
        double cap = kInfinite;
        if (nonneg) {
            if (!by_rows_)
                by_rows_ = std::make_unique<RowView>(p_);
            cap = row_cap_of_sum(p_, *by_rows_, chain, lo_, hi_);
            if (!(cap < pair))
                cap = kInfinite;   // each member's own bound says more
        }
        sos2_rows(chain, std::max(cap, 0.0));
        return;
    }
    const size_t nb = s.type == 1 ? n : n - 1;
    std::vector<int> bins;
    std::vector<Term> one;
    for (size_t t = 0; t < nb; ++t) {
        bins.push_back(binary());
        one.push_back({bins.back(), 1.0});
    }
    le(std::move(one), 1.0);
    for (size_t t = 0; t < n; ++t) {
        const int j = order[t].second;
        std::vector<Term> on;   // binaries that let member t be nonzero
        if (s.type == 1)
            on.push_back({bins[t], 1.0});
        else {
            if (t > 0)
                on.push_back({bins[t - 1], 1.0});
            if (t < nb)
                on.push_back({bins[t], 1.0});
        }
        const double l = lo_[size_t(j)], u = hi_[size_t(j)];
        if (u > 0) {   // x <= u * on
            std::vector<Term> terms{{j, 1.0}};
            for (const Term &b : on)
                terms.push_back({b.j, -u});
            le(std::move(terms), 0.0);
        }
        if (l < 0) {   // x >= l * on
            std::vector<Term> terms{{j, 1.0}};
            for (const Term &b : on)
                terms.push_back({b.j, -l});
            ge(std::move(terms), 0.0);
        }
    }
    (void)k;
}

// The SOS2 chain of columns `chain` (in order) by the Gray-code bits of
// sos_rows.hpp, one binary per bit.  With `cap` finite (members >= 0 whose
// sum stays within it) each bit holds its points by one row a side,
// sum <= cap z and sum <= cap (1 - z); otherwise each point by rows of its
// own bounds, l z <= x <= u z (and with 1 - z).
void Builder::sos2_rows(const std::vector<int> &chain, double cap)
{
    const GrayBits g = gray_bits(chain.size());
    for (size_t l = 0; l < g.bits(); ++l) {
        const int z = binary();
        for (int side = 0; side < 2; ++side) {
            const std::vector<int> &held = side == 0 ? g.one[l] : g.zero[l];
            // side 0: x <= u z;  side 1: x <= u (1 - z), i.e. x + u z <= u.
            const double sz = side == 0 ? -1.0 : 1.0;
            if (cap < kInfinite) {
                std::vector<Term> terms;
                for (int k : held)
                    terms.push_back({chain[size_t(k)], 1.0});
                terms.push_back({z, sz * cap});
                le(std::move(terms), side == 0 ? 0.0 : cap);
                continue;
            }
            for (int k : held) {
                const int j = chain[size_t(k)];
                const double lo = lo_[size_t(j)], hi = hi_[size_t(j)];
                if (hi > 0)
                    le({{j, 1.0}, {z, sz * hi}}, side == 0 ? 0.0 : hi);
                if (lo < 0)
                    ge({{j, 1.0}, {z, sz * lo}}, side == 0 ? 0.0 : lo);
            }
        }
    }
}

void Builder::finish()
{
    if (infeasible_)
        row({}, 1.0, kInfinite);   // 0 >= 1: no point satisfies the model
    std::vector<RangeRow> rows;
    rows.reserve(rows_.size());
    // A variable may stand in a row more than once (an operand repeated, the
    // result among the operands, an indicator's binary in its own row): its
    // coefficients are summed into one entry.
    std::vector<int> slot(size_t(p_.ncols), -1);
    for (const NewRow &r : rows_) {
        RangeRow out{{}, {}, r.lo, r.hi};
        for (const Term &t : r.terms) {
            int &at = slot[size_t(t.j)];
            if (at >= 0) {
                out.val[size_t(at)] += t.v;
                continue;
            }
            at = static_cast<int>(out.ind.size());
            out.ind.push_back(t.j);
            out.val.push_back(t.v);
        }
        for (int j : out.ind)
            slot[size_t(j)] = -1;
        rows.push_back(std::move(out));
    }
    append_rows(p_, rows);
}

}   // namespace

bool only_result_of(const Image &img, size_t g, int r)
{
    for (size_t k = 0; k < img.gencons.size(); ++k) {
        const GenConstr &c = img.gencons[k];
        const bool in_refs = std::find(c.refs.begin(), c.refs.end(), r) != c.refs.end();
        const bool in_vars = std::find(c.vars.begin(), c.vars.end(), r) != c.vars.end();
        if (in_vars || (k != g && in_refs))
            return false;
        if (k == g && c.refs.size() > 1 &&
            std::find(c.refs.begin() + 1, c.refs.end(), r) != c.refs.end())
            return false;
    }
    for (const QConstr &qc : img.qconstrs) {
        for (const Nz &z : qc.lin)
            if (z.j == r)
                return false;
        for (const QTerm &t : qc.quad)
            if (t.i == r || t.j == r)
                return false;
    }
    for (const Sos &sos : img.sos)
        if (std::find(sos.ind.begin(), sos.ind.end(), r) != sos.ind.end())
            return false;
    return true;
}

void Reformulation::restore(Result &r) const
{
    if (r.has_solution)
        for (const Substituted &s : substituted) {
            if (s.w.empty() || size_t(s.w.back()) >= r.x.size())
                continue;
            double x = 0, y = 0;
            for (size_t k = 0; k < s.w.size(); ++k) {
                x += s.xs[k] * r.x[size_t(s.w[k])];
                if (s.y >= 0)
                    y += s.ys[k] * r.x[size_t(s.w[k])];
            }
            r.x[size_t(s.x)] = x;
            if (s.y >= 0)
                r.x[size_t(s.y)] = y;
        }
    if (r.has_solution)
        for (const Dropped &d : dropped) {
            const Substituted &s = substituted[size_t(d.sub)];
            if (size_t(d.row) >= r.row_activity.size() || size_t(s.w.back()) >= r.x.size())
                continue;
            double sum = 0;
            for (int j : s.w)
                sum += r.x[size_t(j)];
            r.row_activity[size_t(d.row)] = d.rhs * sum;
        }
    if (r.has_solution)
        for (const Exact &e : exact) {
            if (size_t(e.r) >= r.x.size())
                continue;
            auto at = [&](int j) { return r.x[size_t(j)]; };
            double v = 0;
            switch (e.type) {
            case kGenMax:
            case kGenMin: {
                const bool is_max = e.type == kGenMax;
                v = e.constant;
                for (int j : e.x)
                    v = is_max ? std::max(v, at(j)) : std::min(v, at(j));
                break;
            }
            case kGenAbs: v = std::fabs(at(e.x[0])); break;
            default:   // NORM 1 or infinity
                for (int j : e.x)
                    v = e.which == 1.0 ? v + std::fabs(at(j)) : std::max(v, std::fabs(at(j)));
                break;
            }
            r.x[size_t(e.r)] = v;
        }
    const bool larger = r.x.size() > size_t(ncols) || r.rc.size() > size_t(ncols) ||
                        r.pi.size() > size_t(nrows) || r.row_activity.size() > size_t(nrows);
    if (!larger)
        return;
    strip_columns_and_rows(r, ncols, nrows);
    // A basis of the larger problem is no basis of the model.
    r.has_basis = false;
    r.vbasis.clear();
    r.cbasis.clear();
}

// SOS2 chains go to the solver's set branching (CBC's: HiGHS has none) when
// they are the model's only discrete part: no integer column, no quadratic
// term, every set SOS2 and every general constraint a PWL one without a jump.
// A branch on a set fixes the bounds of the members on one side of a point,
// so the node LPs stay those of the weights alone; over the Gray-code bits
// each node's LP also carries the bits' rows, and on long chains (curves of
// hundreds of points) those nodes cost many times more.  With integer columns
// or other binaries beside them the chains keep their rows, for HiGHS's
// search.
static bool chains_by_branching(const ModelData &m, const Problem &p)
{
    const Image &img = m.img;
    if (!img.q.empty() || !img.qconstrs.empty())
        return false;
    bool some = false;
    for (const Sos &s : img.sos) {
        if (s.type != 2)
            return false;
        some = true;
    }
    for (const GenConstr &c : img.gencons) {
        if (c.type != kGenPwl)
            return false;
        const size_t n = c.data.size() / 2;
        for (size_t k = 1; k < n; ++k)
            if (!(c.data[k] > c.data[k - 1]))
                return false;   // a jump: the incremental form's binaries
        some = true;
    }
    for (int j = 0; j < p.ncols; ++j)
        if (p.kind[size_t(j)] != 0)
            return false;
    return some;
}

// Per model column, whether weights may stand in for it: -1 where not
// (integral or semi-continuous, a start value given), else how many general
// constraints and sets use it (2 for more), counting a set or a
// piecewise-linear objective as two.  A PWL constraint's x and y must be
// used by it alone, the column a row links to a set's weights by none.
// Empty (none) with a callback, which sees the solved problem's points,
// several objectives, whose costs are taken from the model's columns, a
// quadratic term, or neither a PWL constraint nor an SOS2 set.
static std::vector<signed char> substitutable_columns(const ModelData &m, const Problem &p)
{
    const Image &img = m.img;
    if (m.callback || img.num_obj > 1 || !img.q.empty() || !img.qconstrs.empty() ||
        (std::none_of(img.gencons.begin(), img.gencons.end(),
                      [](const GenConstr &c) { return c.type == kGenPwl; }) &&
         std::none_of(img.sos.begin(), img.sos.end(), [](const Sos &s) { return s.type == 2; })))
        return {};
    const size_t n = std::min(img.vars.n, size_t(p.ncols));
    std::vector<int> uses(n, 0);
    auto use = [&](int j, int times) {
        if (j >= 0 && size_t(j) < n)
            uses[size_t(j)] += times;
    };
    for (const GenConstr &c : img.gencons) {
        for (int j : c.refs)
            use(j, 1);
        for (int j : c.vars)
            use(j, 1);
    }
    for (const Sos &s : img.sos)
        for (int j : s.ind)
            use(j, 2);
    for (const auto &[j, f] : img.pwl)
        use(j, 2);
    std::vector<signed char> ok(n, -1);
    for (size_t j = 0; j < n; ++j)
        if (p.kind[j] == 0 && (p.start.empty() || p.start[j] >= kUndef))
            ok[j] = static_cast<signed char>(std::min(uses[j], 2));
    return ok;
}

// Rows that link a model column v to the members w_k of an SOS2 set the
// model writes: a v + sum c_k w_k = b beside a row sum w_k = 1 (any common
// coefficient) over exactly the members, all >= 0.  Then v = sum V_k w_k
// with V_k = (b - c_k) / a, a convex combination of the V_k: where v's
// bounds contain them all and nothing but linear rows and the objective
// use v, v is substituted like a PWL constraint's x (as `subs`, y = -1)
// and the linking row, which then says b sum w_k = b, is dropped
// (`dropped`: its activity is b sum w_k).
static void set_links(const ModelData &m, const Problem &p, int nrows,
                      const std::vector<signed char> &substitutable,
                      std::vector<Reformulation::Substituted> &subs,
                      std::vector<Reformulation::Dropped> &dropped)
{
    const Image &img = m.img;
    if (substitutable.empty() ||
        std::none_of(img.sos.begin(), img.sos.end(), [](const Sos &s) { return s.type == 2; }))
        return;
    const RowView rows(p);
    std::vector<int> member(size_t(p.ncols), -1);   // position in the set
    std::vector<char> seen(size_t(p.nrows), 0), taken(substitutable.size(), 0);
    for (const Reformulation::Substituted &s : subs)
        for (int j : {s.x, s.y})
            if (j >= 0 && size_t(j) < taken.size())
                taken[size_t(j)] = 1;
    for (const Sos &s : img.sos) {
        const size_t n = s.ind.size();
        if (s.type != 2 || n < 3)
            continue;
        bool ok = true;
        for (size_t k = 0; k < n && ok; ++k) {
            const int j = s.ind[k];
            ok = j >= 0 && j < p.ncols && member[size_t(j)] < 0 && p.col_lo[size_t(j)] >= 0;
            if (ok)
                member[size_t(j)] = int(k);
        }
        std::vector<int> candidates;
        if (ok)
            for (int j : s.ind)
                for (int e = p.a_start[size_t(j)]; e < p.a_start[size_t(j) + 1]; ++e) {
                    const int i = p.a_index[size_t(e)];
                    if (i < nrows && !seen[size_t(i)] &&
                        rows.start[size_t(i) + 1] - rows.start[size_t(i)] <= int(n) + 1) {
                        seen[size_t(i)] = 1;
                        candidates.push_back(i);
                    }
                }
        // The row sum w_k = 1.
        bool convex = false;
        for (int i : candidates) {
            const int b = rows.start[size_t(i)], e = rows.start[size_t(i) + 1];
            if (e - b != int(n) || p.row_lo[size_t(i)] != p.row_hi[size_t(i)])
                continue;
            const double t = rows.val[size_t(b)];
            bool all = t != 0.0 && p.row_lo[size_t(i)] == t;
            for (int q = b; q < e && all; ++q)
                all = member[size_t(rows.col[size_t(q)])] >= 0 && rows.val[size_t(q)] == t;
            convex = convex || all;
        }
        for (int i : candidates) {
            const int b = rows.start[size_t(i)], e = rows.start[size_t(i) + 1];
            const double rhs = p.row_lo[size_t(i)];
            if (!convex || rhs != p.row_hi[size_t(i)] || !finite(rhs))
                continue;
            int v = -1;
            double a = 0.0;
            std::vector<double> c(n, 0.0);
            bool link = true;
            for (int q = b; q < e && link; ++q) {
                const int j = rows.col[size_t(q)];
                if (member[size_t(j)] >= 0)
                    c[size_t(member[size_t(j)])] += rows.val[size_t(q)];
                else if (v < 0) {
                    v = j;
                    a = rows.val[size_t(q)];
                } else
                    link = false;
            }
            if (!link || v < 0 || a == 0.0 || size_t(v) >= substitutable.size() ||
                substitutable[size_t(v)] != 0 || taken[size_t(v)])
                continue;
            Reformulation::Substituted sub{v, -1, {}, {}, {}};
            for (size_t k = 0; k < n; ++k) {
                const double value = (rhs - c[k]) / a;
                link = link && value >= p.col_lo[size_t(v)] && value <= p.col_hi[size_t(v)];
                sub.w.push_back(s.ind[k]);
                sub.xs.push_back(value);
            }
            if (!link)
                continue;
            taken[size_t(v)] = 1;
            dropped.push_back({i, rhs, int(subs.size())});
            subs.push_back(std::move(sub));
        }
        for (int i : candidates)
            seen[size_t(i)] = 0;
        for (int j : s.ind)
            if (j >= 0 && j < p.ncols)
                member[size_t(j)] = -1;
    }
}

// Puts x and y of each substituted PWL constraint in terms of its weights:
// an entry a of x in a row becomes a * xs[k] on weight k in that row (y
// likewise with ys), the objective too; x and y are left without entries
// or cost, fixed at a value within their bounds (restore() gives them theirs).
static void substitute(Problem &p, const std::vector<Reformulation::Substituted> &subs,
                       const std::vector<Reformulation::Dropped> &dropped)
{
    if (subs.empty())
        return;
    const size_t n = size_t(p.ncols);
    // Per weight column the (substitution, position) pairs it stands in
    // for, as a list through `next` (several columns may share a set's).
    struct Use {
        int sub, at, next;
    };
    std::vector<Use> uses;
    std::vector<int> first(n, -1);
    std::vector<char> gone(n, 0), off(size_t(p.nrows), 0);
    for (const Reformulation::Dropped &d : dropped)
        off[size_t(d.row)] = 1;
    for (size_t s = 0; s < subs.size(); ++s) {
        for (int j : {subs[s].x, subs[s].y})
            if (j >= 0)
                gone[size_t(j)] = 1;
        for (size_t k = 0; k < subs[s].w.size(); ++k) {
            int &head = first[size_t(subs[s].w[k])];
            uses.push_back({int(s), int(k), head});
            head = int(uses.size()) - 1;
        }
    }
    std::vector<int> start{0}, index;
    std::vector<double> value;
    index.reserve(p.a_index.size());
    value.reserve(p.a_value.size());
    std::vector<int> slot(size_t(p.nrows), -1);
    auto put = [&](int i, double v) {
        int &at = slot[size_t(i)];
        if (at >= 0) {
            value[size_t(at)] += v;
            return;
        }
        at = int(index.size());
        index.push_back(i);
        value.push_back(v);
    };
    auto column_into = [&](int j, double scale) {
        if (j < 0)
            return;
        for (int e = p.a_start[size_t(j)]; e < p.a_start[size_t(j) + 1]; ++e)
            if (!off[size_t(p.a_index[size_t(e)])])
                put(p.a_index[size_t(e)], p.a_value[size_t(e)] * scale);
    };
    for (size_t j = 0; j < n; ++j) {
        const size_t begin = index.size();
        if (!gone[j])
            column_into(int(j), 1.0);
        for (int u = first[j]; u >= 0; u = uses[size_t(u)].next) {
            const Reformulation::Substituted &s = subs[size_t(uses[size_t(u)].sub)];
            const size_t k = size_t(uses[size_t(u)].at);
            column_into(s.x, s.xs[k]);
            p.cost[j] += p.cost[size_t(s.x)] * s.xs[k];
            if (s.y >= 0) {
                column_into(s.y, s.ys[k]);
                p.cost[j] += p.cost[size_t(s.y)] * s.ys[k];
            }
        }
        // Entries that cancel are dropped.
        size_t keep = begin;
        for (size_t t = begin; t < index.size(); ++t) {
            slot[size_t(index[t])] = -1;
            if (value[t] != 0.0) {
                index[keep] = index[t];
                value[keep] = value[t];
                ++keep;
            }
        }
        index.resize(keep);
        value.resize(keep);
        start.push_back(int(keep));
    }
    p.a_start = std::move(start);
    p.a_index = std::move(index);
    p.a_value = std::move(value);
    for (const Reformulation::Dropped &d : dropped) {
        p.row_lo[size_t(d.row)] = -kInfinite;
        p.row_hi[size_t(d.row)] = kInfinite;
    }
    for (const Reformulation::Substituted &s : subs)
        for (int j : {s.x, s.y}) {
            if (j < 0)
                continue;
            const size_t c = size_t(j);
            p.cost[c] = 0.0;
            const double v = std::clamp(0.0, p.col_lo[c], p.col_hi[c]);
            p.col_lo[c] = p.col_hi[c] = v;
        }
}

// Whether the interchangeable SOS sets of the solved problem may be ordered
// (set_order.hpp): its answer is one optimum of one objective, which the
// ordering rows keep, and nothing asks for the points they cut off (a
// callback's, a solution pool's, a start's), nor for the search without
// them (Symmetry 0).  Quadratic terms and cones are not in the rows the
// swaps are checked against.
// The parameters of a derivation that builds what a solve would.
static RunParams derivation_params(const ModelData &m)
{
    return m.env ? run_params(*m.env) : RunParams{};
}

static bool may_order_sets(const ModelData &m, const Problem &p, const Reformulation &rf,
                           const RunParams &params)
{
    const Image &img = m.img;
    if (m.callback || !m.env || img.num_obj > 1 || !img.q.empty() || !img.qconstrs.empty() ||
        !p.q_val.empty() || !rf.cones.empty() || p.sos_type.size() < 2)
        return false;
    if (params.symmetry == 0 || params.pool_search_mode != 0)
        return false;
    return std::all_of(p.start.begin(), p.start.end(), [](double v) { return v >= kUndef; });
}

// A semi-continuous or semi-integer column x in {0} U [lo, hi] with lo < 0
// is no column the back ends take (HiGHS's have a range above 0).  When
// the range holds 0 the set is the range itself, and x is a plain column.
// When the range lies below 0, x = -y with y a new column of x's kind over
// [-hi, -lo], tied to x by the row x + y = 0, and x a plain column over
// [lo, 0].  True when p changed: such a problem is solved afresh, not on
// an instance kept from the model's last solve.
static bool mirror_negative_semi(Problem &p)
{
    bool changed = false;
    std::vector<RangeRow> ties;
    const int n = p.ncols;
    for (int j = 0; j < n && size_t(j) < p.kind.size(); ++j) {
        const int k = p.kind[size_t(j)];
        if (k != int(VarKind::kSemiContinuous) && k != int(VarKind::kSemiInteger))
            continue;
        const double lo = p.col_lo[size_t(j)], hi = p.col_hi[size_t(j)];
        if (!(lo < 0.0) || lo > hi)
            continue;
        const int plain = k == int(VarKind::kSemiInteger) ? int(VarKind::kInteger)
                                                         : int(VarKind::kContinuous);
        p.kind[size_t(j)] = plain;
        changed = true;
        if (hi >= 0.0)
            continue;
        p.col_hi[size_t(j)] = 0.0;
        p.col_lo.push_back(-hi);
        p.col_hi.push_back(lo > -kInf ? -lo : kInf);
        p.cost.push_back(0.0);
        p.kind.push_back(k);
        if (!p.start.empty()) {
            const double v = p.start[size_t(j)];
            p.start.push_back(v >= kUndef || v <= -kUndef ? kUndef : -v);
        }
        ties.push_back({{j, p.ncols}, {1.0, 1.0}, 0.0, 0.0});
        ++p.ncols;
    }
    if (!ties.empty())
        append_rows(p, ties);
    return changed;
}

Reformulation reformulate(const ModelData &m, Problem &p, const SolveContext &ctx)
{
    Reformulation out;
    out.ncols = p.ncols;
    out.nrows = p.nrows;
    const Image &img = m.img;
    // Sets after the model's own come from piecewise-linear objectives
    // (objectives.hpp): they stay, after those built here.
    const size_t own = std::min(img.sos.size(), p.sos_type.size());
    for (size_t k = own; k < p.sos_type.size(); ++k)
        out.sos_what.push_back("the piecewise-linear objective");
    if (img.gencons.empty() && img.sos.empty()) {
        out.native_sos = !p.sos_type.empty();
        out.changed = mirror_negative_semi(p);
        return out;
    }
    std::vector<int> kept_type(p.sos_type.begin() + long(own), p.sos_type.end());
    std::vector<int> kept_start, kept_index;
    std::vector<double> kept_weight;
    for (size_t k = own; k < p.sos_type.size(); ++k) {
        kept_start.push_back(static_cast<int>(kept_index.size()));
        kept_index.insert(kept_index.end(), p.sos_index.begin() + p.sos_start[k],
                          p.sos_index.begin() + p.sos_start[k + 1]);
        kept_weight.insert(kept_weight.end(), p.sos_weight.begin() + p.sos_start[k],
                           p.sos_weight.begin() + p.sos_start[k + 1]);
    }
    std::vector<std::string> kept_what = std::move(out.sos_what);
    out.sos_what.clear();
    Builder b(m, p, ctx.params());
    b.stop = &ctx;
    b.convex_ok = true;
    b.sos_ok = true;
    b.chains_native = chains_by_branching(m, p);
    b.substitutable = substitutable_columns(m, p);
    b.propagate();
    for (const Sos &s : img.sos)
        b.hold_set(s);
    for (size_t i = 0; i < img.gencons.size(); ++i)
        b.add(i, img.gencons[i]);
    // SOS sets: reformulated ones leave the Problem's list, the rest stay.
    std::vector<int> type, start{0}, index;
    std::vector<double> weight;
    for (size_t k = 0; k < img.sos.size(); ++k) {
        const Sos &s = img.sos[k];
        bool native = false;
        std::vector<int> members;
        b.add_sos(k, s, native, members);
        if (native) {
            out.sos_what.push_back("SOS constraint " + std::to_string(k));
            type.push_back(s.type);
            index.insert(index.end(), members.begin(), members.end());
            weight.insert(weight.end(), s.wt.begin(), s.wt.end());
            start.push_back(static_cast<int>(index.size()));
        }
    }
    for (const Builder::Set &set : b.sets) {
        type.push_back(set.type);
        index.insert(index.end(), set.ind.begin(), set.ind.end());
        weight.insert(weight.end(), set.wt.begin(), set.wt.end());
        start.push_back(static_cast<int>(index.size()));
        out.sos_what.push_back(set.what);
    }
    for (size_t k = 0; k < kept_type.size(); ++k) {
        const size_t end = k + 1 < kept_start.size() ? size_t(kept_start[k + 1]) : kept_index.size();
        type.push_back(kept_type[k]);
        index.insert(index.end(), kept_index.begin() + kept_start[k], kept_index.begin() + long(end));
        weight.insert(weight.end(), kept_weight.begin() + kept_start[k],
                      kept_weight.begin() + long(end));
        start.push_back(static_cast<int>(index.size()));
        out.sos_what.push_back(kept_what[k]);
    }
    p.sos_type = std::move(type);
    p.sos_start = std::move(start);
    p.sos_index = std::move(index);
    p.sos_weight = std::move(weight);
    out.native_sos = !p.sos_type.empty();
    out.cones = std::move(b.cones);
    out.exact = std::move(b.exact);
    out.changed = b.changed();
    b.finish();
    set_links(m, p, out.nrows, b.substitutable, b.substituted, out.dropped);
    substitute(p, b.substituted, out.dropped);
    out.substituted = std::move(b.substituted);
    out.changed = out.changed || !out.substituted.empty();
    if (may_order_sets(m, p, out, ctx.params()))
        out.changed = order_interchangeable_sets(p) > 0 || out.changed;
    if (mirror_negative_semi(p))
        out.changed = true;
    return out;
}

void propagated_bounds(const ModelData &m, const Problem &p, std::vector<double> &lo,
                       std::vector<double> &hi)
{
    Problem work = p;
    Builder b(m, work, derivation_params(m));
    b.propagate();
    b.bounds(lo, hi);
}

Reformulation reformulate_gencons(const ModelData &m, Problem &p, const std::vector<char> &which)
{
    Reformulation out;
    out.ncols = p.ncols;
    out.nrows = p.nrows;
    const std::vector<GenConstr> &gencons = m.img.gencons;
    if (std::none_of(which.begin(), which.end(), [](char w) { return w != 0; }))
        return out;
    Builder b(m, p, derivation_params(m));
    b.propagate();
    for (size_t i = 0; i < gencons.size() && i < which.size(); ++i)
        if (which[i])
            b.add(i, gencons[i]);
    out.cones = std::move(b.cones);
    out.changed = b.changed();
    b.finish();
    return out;
}

}   // namespace hvx::solve
