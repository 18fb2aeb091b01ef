// iis.cpp: deletion filter over rows and finite bounds, and over every
// member of a model.
//
// A member is dropped for good when the system stays infeasible without it;
// otherwise it is restored.  What survives is irreducible: dropping any one
// of its members makes the rest feasible.  Feasibility is checked with a zero
// objective (integrality kept), so an unbounded answer cannot occur.
#include "solve/iis.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "registry/error.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/model_problem.hpp"
#include "solve/optimize.hpp"
#include "solve/solving_scope.hpp"
#include "store/env.hpp"

namespace hvx::solve {

namespace {

constexpr double kInf = 1e100;

struct Member {
    int kind;   // 0 row, 1 lower bound, 2 upper bound
    int index;
};

// Whether p has no point, solved within what is left of the context's
// time; `stopped` set when the stop or the limit ended the solve.
bool infeasible(const Problem &p, const SolveContext &ctx, bool &stopped)
{
    const Options &base = ctx.settings();
    Options o;
    o.time_limit = ctx.time_left();
    if (o.time_limit <= 0) {
        stopped = true;
        return false;
    }
    o.threads = base.threads;
    o.feasibility_tol = base.feasibility_tol;
    o.int_feas_tol = base.int_feas_tol;
    o.interrupt = &ctx.stop_flag();
    o.dual_reductions = 0;
    Result r = solve_highs(p, o);
    if (r.status == kInterrupted || r.status == kTimeLimit)
        stopped = true;
    return r.status == kInfeasible || r.status == kInfOrUnbd;
}

}   // namespace

IisResult compute_iis(const Problem &orig, const IisForce &force, const SolveContext &ctx,
                      const std::function<bool(int, int, int)> &step)
{
    IisResult res;
    Problem p = orig;
    p.drop_objective();
    p.start.clear();
    bool stopped = false;
    if (!infeasible(p, ctx, stopped)) {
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
    if (!infeasible(p, ctx, stopped)) {
        // The forced exclusions made the system feasible: report the members
        // forced in, which is all that can be said.
        res.interrupted = stopped;
        res.excluded_feasible = !stopped;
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
        bool still = infeasible(p, ctx, stopped);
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

// ---------------------------------------------------------------- every kind

namespace {

enum MemberKind { kRow = 0, kLower, kUpper, kSos, kQConstr, kGenConstr };

enum class Verdict { kInfeasible, kFeasible, kStopped, kUndecided };

// A copy of the model's committed image with the objective dropped, on a
// quiet environment of its own, whose members are switched off and on:
// rows and bounds by relaxing them, SOS sets, quadratic rows and general
// constraints by leaving them out.
class Trial {
public:
    Trial(const ModelData &m, const SolveContext &ctx) : d_(m.copy_committed()), ctx_(ctx)
    {
        d_->env = clone_env(*m.env);
        HVXenv &e = *d_->env;
        set_log_callback(e, nullptr, nullptr);
        set_int_param(e, "OutputFlag", 0);
        // Only feasibility is asked: no objective limit may end a solve.
        set_dbl_param(e, "Cutoff", kInf);
        Image &g = d_->img;
        g.sense = 1;
        g.objcon = 0.0;
        g.vars.obj = Column<double>(0.0);
        g.q.clear();
        g.pwl.clear();
        g.num_obj = 0;
        g.objn.assign(1, Objective{});
        g.num_scen = 0;
        g.scen.clear();
        g.num_start = 0;
        g.starts.assign(1, Column<double>(kUndef));
        const size_t sets_before = g.sos.size();
        add_indicator_forms();
        n_sos0_ = sets_before;
        lb_ = g.vars.lb;
        ub_ = g.vars.ub;
        sense_ = g.rows.sense;
        rhs_ = g.rows.rhs;
        range_ = g.rows.range;
        range_lo_ = g.rows.range_lo;
        range_hi_ = g.rows.range_hi;
        sos_ = g.sos;
        qc_ = g.qconstrs;
        gc_ = g.gencons;
        on_[kSos].assign(n_sos0_, 1);
        on_[kQConstr].assign(qc_.size(), 1);
        on_[kGenConstr].assign(gc_.size(), 1);
        dirty_ = true;
        sync();
    }

    const Image &image() const { return d_->img; }

    // From here on a step this solver cannot decide keeps its member.
    void start_filter() { filtering_ = true; }

    // A row or bound moved far out instead of dropped: when the model is
    // feasible so, it is feasible without the member too.  For the steps
    // where a general constraint needs the bound (or the row that bounds its
    // variables) that dropping the member takes away.
    bool widen(int kind, int i)
    {
        Image &g = d_->img;
        const size_t k = size_t(i);
        auto far = [](double v) { return kWiden * std::max(1.0, std::fabs(v)); };
        switch (kind) {
        case kLower: g.vars.lb.set(k, lb_.get(k) - far(lb_.get(k)), g.vars.n); return true;
        case kUpper: g.vars.ub.set(k, ub_.get(k) + far(ub_.get(k)), g.vars.n); return true;
        case kRow: {
            set(kRow, i, true);
            const double l = g.row_lo(k), h = g.row_hi(k);
            g.rows.range.set(k, 1, g.rows.n);
            g.rows.range_lo.set(k, l > -kInf ? l - far(l) : -kInf, g.rows.n);
            g.rows.range_hi.set(k, h < kInf ? h + far(h) : kInf, g.rows.n);
            return true;
        }
        default: return false;
        }
    }

    void set(int kind, int i, bool on)
    {
        Image &g = d_->img;
        const size_t k = size_t(i);
        switch (kind) {
        case kRow:
            if (on) {
                g.rows.sense.set(k, sense_.get(k), g.rows.n);
                g.rows.rhs.set(k, rhs_.get(k), g.rows.n);
                g.rows.range.set(k, range_.get(k), g.rows.n);
                g.rows.range_lo.set(k, range_lo_.get(k), g.rows.n);
                g.rows.range_hi.set(k, range_hi_.get(k), g.rows.n);
            } else {
                g.rows.range.set(k, 0, g.rows.n);
                g.rows.sense.set(k, '<', g.rows.n);
                g.rows.rhs.set(k, kInf, g.rows.n);
            }
            break;
        case kLower: g.vars.lb.set(k, on ? lb_.get(k) : -kInf, g.vars.n); break;
        case kUpper: g.vars.ub.set(k, on ? ub_.get(k) : kInf, g.vars.n); break;
        default:
            on_[kind][k] = on ? 1 : 0;
            dirty_ = true;
            break;
        }
    }

    // Whether the members switched on admit no solution.
    Verdict check()
    {
        if (ctx_.stopped() || ctx_.out_of_time())
            return Verdict::kStopped;
        sync();
        Verdict v = open_sets_split();
        if (v == Verdict::kUndecided && filtering_ && !forms_.empty()) {
            // Indicators that cannot become big-M rows here are decided as
            // rows with a slack that an SOS set ties to the indicator.
            sos_form_ = true;
            dirty_ = true;
            sync();
            v = open_sets_split();
            sos_form_ = false;
            dirty_ = true;
        }
        return v;
    }

private:
    // The form of an indicator b = v -> a x (sense) rhs that needs no bound:
    // the row a x - s <= rhs (a x + s >= rhs, or both slacks for =) whose
    // slacks s >= 0 form an SOS1 set with b (with 1 - b when v is 0), so
    // that they are zero whenever the indicator holds.  Its rows and sets
    // come after the model's own and are switched on in place of the
    // general constraint only when asked for.
    struct IndicatorForm {
        size_t gc;
        std::vector<int> rows;
        std::vector<size_t> sets;
    };

    void add_indicator_forms()
    {
        ModelData &d = *d_;
        for (size_t k = 0; k < d.img.gencons.size(); ++k) {
            const GenConstr c = d.img.gencons[k];
            if (c.type != kGenIndicator || c.dangling || c.refs.empty() || c.refs[0] < 0 ||
                c.data.size() < 2)
                continue;
            IndicatorForm f{k, {}, {}};
            auto new_var = [&](double lo, double hi) {
                const int j = int(d.ext_count(kObjVar));
                d.add_var(0, nullptr, nullptr, 0.0, lo, hi, 'C', nullptr);
                return j;
            };
            int trigger = c.refs[0];
            if (c.data[0] == 0.0) {
                trigger = new_var(0.0, 1.0);
                const int ind[2] = {trigger, c.refs[0]};
                const double val[2] = {1.0, 1.0};
                d.add_constr(2, ind, val, '=', 1.0, nullptr);
            }
            std::vector<int> ind(c.vars.begin(), c.vars.end());
            std::vector<double> val(c.vals.begin(), c.vals.end());
            std::vector<int> slacks;
            if (c.sense != '>') {
                slacks.push_back(new_var(0.0, kInf));
                val.push_back(-1.0);
            }
            if (c.sense != '<') {
                slacks.push_back(new_var(0.0, kInf));
                val.push_back(1.0);
            }
            ind.insert(ind.end(), slacks.begin(), slacks.end());
            f.rows.push_back(int(d.ext_count(kObjConstr)));
            d.add_constr(int(ind.size()), ind.data(), val.data(), c.sense, c.data[1], nullptr);
            for (int s : slacks) {
                const int type = 1, beg = 0;
                const int members[2] = {s, trigger};
                const double weights[2] = {1.0, 2.0};
                f.sets.push_back(d.ext_count(kObjSos));
                d.add_sos(1, 2, &type, &beg, members, weights);
            }
            forms_.push_back(std::move(f));
        }
        if (!forms_.empty())
            d.update();
    }

    // SOS sets with a member whose bound is infinite cannot become binaries,
    // so they are decided by trying each place the nonzero members may take
    // (each member for SOS1, each adjacent pair for SOS2), with the other
    // members fixed at zero: plain linear problems.  Beyond kMaxSplits
    // places, the sets go to the solver's own SOS branching, as they do in
    // an optimize of the model, within the same time limit.
    Verdict open_sets_split()
    {
        Image &g = d_->img;
        std::vector<size_t> open;
        size_t combos = 1;
        for (size_t k = 0; k < g.sos.size(); ++k) {
            const Sos &set = g.sos[k];
            bool bounded = true;
            for (int j : set.ind)
                bounded = bounded && (g.vars.vtype.get(size_t(j)) == 'B' ||
                                      (g.vars.lb.get(size_t(j)) > -kInf &&
                                       g.vars.ub.get(size_t(j)) < kInf));
            if (bounded)
                continue;
            open.push_back(k);
            combos *= std::max<size_t>(1, set.ind.size() + 1 - size_t(set.type));
            if (combos > kMaxSplits)
                return solve_once();
        }
        if (open.empty())
            return solve_once();
        const std::vector<Sos> sets = g.sos;
        std::vector<Sos> rest;
        for (size_t k = 0; k < sets.size(); ++k)
            if (std::find(open.begin(), open.end(), k) == open.end())
                rest.push_back(sets[k]);
        const Column<double> lb = g.vars.lb, ub = g.vars.ub;
        Verdict out = Verdict::kInfeasible;
        for (size_t c = 0; c < combos && out != Verdict::kFeasible; ++c) {
            g.vars.lb = lb;
            g.vars.ub = ub;
            size_t code = c;
            bool possible = true;
            for (size_t k : open) {
                const Sos &set = sets[k];
                const size_t windows = std::max<size_t>(1, set.ind.size() + 1 - size_t(set.type));
                const size_t w = code % windows;
                code /= windows;
                // Members in weight order; those outside the window are zero.
                std::vector<std::pair<double, int>> order;
                for (size_t t = 0; t < set.ind.size(); ++t)
                    order.push_back({set.wt[t], set.ind[t]});
                std::sort(order.begin(), order.end());
                for (size_t t = 0; t < order.size(); ++t) {
                    if (t >= w && t < w + size_t(set.type))
                        continue;
                    const size_t j = size_t(order[t].second);
                    if (g.vars.lb.get(j) > 0.0 || g.vars.ub.get(j) < 0.0)
                        possible = false;
                    g.vars.lb.set(j, 0.0, g.vars.n);
                    g.vars.ub.set(j, 0.0, g.vars.n);
                }
            }
            if (!possible)
                continue;
            g.sos = rest;
            const Verdict v = solve_once();
            if (v == Verdict::kFeasible || v == Verdict::kStopped)
                out = v;
            else if (v == Verdict::kUndecided)
                out = Verdict::kUndecided;
            if (v == Verdict::kStopped)
                break;
        }
        g.vars.lb = lb;
        g.vars.ub = ub;
        g.sos = sets;
        d_->data_restored();
        return out;
    }

    Verdict solve_once()
    {
        if (ctx_.stopped() || ctx_.out_of_time())
            return Verdict::kStopped;
        d_->data_restored();
        try {
            solve_image(*d_, [](const Event &) {}, ctx_.child(*d_));
        } catch (const Error &e) {
            // A general constraint without the bound its reformulation needs
            // (the whole model must be solvable, though).
            if (e.code == HVX_ERROR_NOT_SUPPORTED && filtering_)
                return Verdict::kUndecided;
            throw;
        }
        const Solution &s = d_->sol;
        if (s.sol_count >= 1)
            return Verdict::kFeasible;
        switch (s.status) {
        case kInfeasible:
        case kInfOrUnbd:
        case kCutoff: return Verdict::kInfeasible;
        case kOptimal:
        case kUnbounded: return Verdict::kFeasible;
        default: break;
        }
        if (ctx_.stopped() || ctx_.out_of_time())
            return Verdict::kStopped;
        return Verdict::kUndecided;
    }

    static constexpr size_t kMaxSplits = 256;
    static constexpr double kWiden = 1e4;

    // The SOS sets, quadratic rows and general constraints switched on.
    void sync()
    {
        if (!dirty_)
            return;
        dirty_ = false;
        Image &g = d_->img;
        auto pick = [&](auto &out, const auto &all, const std::vector<char> &on) {
            out.clear();
            for (size_t k = 0; k < on.size(); ++k)
                if (on[k])
                    out.push_back(all[k]);
        };
        std::vector<char> gc_on = on_[kGenConstr];
        std::vector<char> sets_on = on_[kSos];
        sets_on.resize(sos_.size(), 0);
        for (const IndicatorForm &f : forms_) {
            const bool rows = sos_form_ && gc_on[f.gc];
            if (rows)
                gc_on[f.gc] = 0;
            for (int r : f.rows)
                set(kRow, r, rows);
            for (size_t k : f.sets)
                sets_on[k] = rows ? 1 : 0;
        }
        pick(g.sos, sos_, sets_on);
        pick(g.qconstrs, qc_, on_[kQConstr]);
        pick(g.gencons, gc_, gc_on);
        d_->data_restored();
    }

    std::unique_ptr<ModelData> d_;
    const SolveContext &ctx_;
    Column<double> lb_, ub_, rhs_, range_lo_, range_hi_;
    Column<char> sense_, range_;
    std::vector<Sos> sos_;
    std::vector<QConstr> qc_;
    std::vector<GenConstr> gc_;
    std::vector<char> on_[6];
    std::vector<IndicatorForm> forms_;
    size_t n_sos0_ = 0;   // the model's own SOS sets; the forms' come after
    bool sos_form_ = false;
    bool dirty_ = false;
    bool filtering_ = false;
};

}   // namespace

IisResult compute_model_iis(const ModelData &m, const SolveContext &ctx,
                            const std::function<bool(int, int, int)> &step)
{
    IisResult res;
    Trial trial(m, ctx);
    const Image &g = m.img;
    const size_t nv = g.vars.n, nr = g.rows.n;
    res.row.assign(nr, 0);
    res.lb.assign(nv, 0);
    res.ub.assign(nv, 0);
    res.sos.assign(g.sos.size(), 0);
    res.qconstr.assign(g.qconstrs.size(), 0);
    res.genconstr.assign(g.gencons.size(), 0);

    Verdict v = trial.check();
    if (v == Verdict::kUndecided)
        fail(HVX_ERROR_NOT_SUPPORTED, "the solver cannot decide whether the model is infeasible");
    if (v != Verdict::kInfeasible) {
        res.interrupted = v == Verdict::kStopped;
        res.feasible = v == Verdict::kFeasible;
        return res;
    }

    // The force flag of each member, and the members it leaves to the filter.
    auto force = [&](int kind, size_t i) {
        switch (kind) {
        case kRow: return g.rows.iis_force.get(i);
        case kLower: return g.vars.iis_lb_force.get(i);
        case kUpper: return g.vars.iis_ub_force.get(i);
        case kSos: return g.sos[i].iis_force;
        case kQConstr: return g.qconstrs[i].iis_force;
        default: return g.gencons[i].iis_force;
        }
    };
    auto flags = [&](int kind) -> std::vector<char> & {
        switch (kind) {
        case kRow: return res.row;
        case kLower: return res.lb;
        case kUpper: return res.ub;
        case kSos: return res.sos;
        case kQConstr: return res.qconstr;
        default: return res.genconstr;
        }
    };
    // A bound is a member when it is finite; a binary's box belongs to its
    // type, so only a bound inside it is.
    auto bound_member = [&](int kind, size_t j) {
        const char t = g.vars.vtype.get(j);
        const double lo = g.vars.lb.get(j), hi = g.vars.ub.get(j);
        if (kind == kLower)
            return t == 'B' ? lo > 0.0 : lo > -kInf;
        return t == 'B' ? hi < 1.0 : hi < kInf;
    };
    struct Member {
        int kind;
        int index;
    };
    std::vector<Member> candidates;
    // The other kinds go first: once they are out, the remaining steps solve
    // plain linear problems.
    auto consider = [&](int kind, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if ((kind == kLower || kind == kUpper) && !bound_member(kind, i))
                continue;
            const int f = force(kind, i);
            if (f == 0)
                trial.set(kind, int(i), false);
            else if (f < 0)
                candidates.push_back({kind, int(i)});
        }
    };
    consider(kGenConstr, g.gencons.size());
    consider(kQConstr, g.qconstrs.size());
    consider(kSos, g.sos.size());
    consider(kRow, nr);
    consider(kLower, nv);
    consider(kUpper, nv);
    auto forced_in = [&] {
        for (int kind = kRow; kind <= kGenConstr; ++kind) {
            const size_t count = flags(kind).size();
            for (size_t i = 0; i < count; ++i)
                if (force(kind, i) == 1 &&
                    (kind == kRow || kind >= kSos || bound_member(kind, i)))
                    flags(kind)[i] = 1;
        }
    };

    trial.start_filter();
    v = trial.check();
    if (v != Verdict::kInfeasible) {
        // The members forced out leave a feasible model (or one that cannot
        // be decided): the members forced in are all that can be said.
        res.interrupted = v == Verdict::kStopped;
        res.excluded_feasible = v == Verdict::kFeasible;
        forced_in();
        return res;
    }

    bool undecided = false;
    int kept_constrs = 0, kept_bounds = 0;
    int remaining = int(candidates.size());
    std::function<void(size_t, size_t)> filter = [&](size_t lo, size_t hi) {
        if (lo >= hi)
            return;
        auto keep_all = [&] {
            for (size_t k = lo; k < hi; ++k) {
                const Member &c = candidates[k];
                flags(c.kind)[size_t(c.index)] = 1;
                (c.kind == kLower || c.kind == kUpper ? kept_bounds : kept_constrs) += 1;
            }
            remaining -= int(hi - lo);
        };
        if (res.interrupted) {
            keep_all();
            return;
        }
        for (size_t k = lo; k < hi; ++k)
            trial.set(candidates[k].kind, candidates[k].index, false);
        const Verdict got = trial.check();
        if (got == Verdict::kInfeasible) {
            remaining -= int(hi - lo);
            return;
        }
        for (size_t k = lo; k < hi; ++k)
            trial.set(candidates[k].kind, candidates[k].index, true);
        if (got == Verdict::kStopped)
            res.interrupted = true;
        if (hi - lo == 1 || res.interrupted) {
            if (got == Verdict::kUndecided && !res.interrupted) {
                // Feasible with the member moved far out is feasible without it.
                const Member &c = candidates[lo];
                Verdict wide = Verdict::kUndecided;
                if (trial.widen(c.kind, c.index)) {
                    wide = trial.check();
                    trial.set(c.kind, c.index, true);
                }
                if (wide == Verdict::kStopped)
                    res.interrupted = true;
                else if (wide != Verdict::kFeasible)
                    undecided = true;
            }
            keep_all();
            if (step && !res.interrupted && step(kept_constrs, kept_bounds, remaining))
                res.interrupted = true;
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        filter(lo, mid);
        filter(mid, hi);
    };
    filter(0, candidates.size());
    forced_in();
    res.minimal = !res.interrupted && !undecided;
    return res;
}

void run_iis(ModelData &m, const Listener &listen)
{
    m.update();
    const Image &g = m.img;
    const bool other_kinds = !g.qconstrs.empty() || !g.gencons.empty() || !g.sos.empty();
    // The linear rows and bounds first: where they conflict on their own,
    // the IIS is found among them with plain solves.
    Problem p = build_problem(m);
    p.sos_type.clear();
    p.sos_start.clear();
    p.sos_index.clear();
    p.sos_weight.clear();
    IisForce force;
    force.row.resize(p.nrows);
    for (int i = 0; i < p.nrows; ++i)
        force.row[i] = g.rows.iis_force.get(i);
    force.lb.resize(p.ncols);
    force.ub.resize(p.ncols);
    for (int j = 0; j < p.ncols; ++j) {
        force.lb[j] = g.vars.iis_lb_force.get(j);
        force.ub[j] = g.vars.iis_ub_force.get(j);
    }
    SolvingScope scope(m);
    SigintScope sigint(m.sigint_armed, m.terminate);
    const SolveContext ctx(m, m.terminate);
    ctx.log("Computing Irreducible Inconsistent Subsystem (IIS)...");
    // The library has one way to an IIS: the deletion filter of iis.cpp.
    if (const int method = ctx.params().iis_method; method != -1)
        ctx.log("IISMethod " + std::to_string(method) + " has no effect on this solver");
    if (m.callback)
        listen({kPolling, nullptr, 0.0, nullptr, nullptr});
    auto step = [&](int constrs, int bounds, int left) {
        if (m.callback) {
            int info[6] = {constrs, constrs + left, constrs, bounds, bounds + left, bounds};
            listen({kIis, nullptr, 0.0, nullptr, info});
        }
        return m.terminate.load();
    };
    IisResult r = compute_iis(p, force, ctx, step);
    if (other_kinds && (r.feasible || r.excluded_feasible))
        r = compute_model_iis(m, ctx, step);
    if (r.feasible)
        fail(HVX_ERROR_IIS_NOT_INFEASIBLE, "Cannot compute IIS on a feasible model");
    // Members forced in belong to the IIS whichever filter found it.
    auto forced_in = [](auto const &objs, std::vector<char> &flags) {
        flags.resize(objs.size(), 0);
        for (size_t k = 0; k < objs.size(); ++k)
            if (objs[k].iis_force == 1)
                flags[k] = 1;
    };
    forced_in(g.sos, r.sos);
    forced_in(g.qconstrs, r.qconstr);
    forced_in(g.gencons, r.genconstr);
    if (r.excluded_feasible) {
        // Only the members forced in can be reported; without any there is
        // nothing that conflicts.
        bool any = false;
        for (const auto *v : {&r.row, &r.lb, &r.ub, &r.sos, &r.qconstr, &r.genconstr})
            any = any || std::any_of(v->begin(), v->end(), [](char c) { return c != 0; });
        if (!any)
            fail(HVX_ERROR_IIS_NOT_INFEASIBLE,
                 "Cannot compute IIS: the members left after those forced out are feasible");
    }
    Solution &s = m.sol;
    s.has_iis = true;
    s.iis_minimal = r.minimal ? 1 : 0;
    s.iis_constr = r.row;
    s.iis_lb = r.lb;
    s.iis_ub = r.ub;
    s.iis_sos = r.sos;
    s.iis_qconstr = r.qconstr;
    s.iis_genconstr = r.genconstr;
    m.results_changed();
    int constrs = 0, bounds = 0;
    for (const auto *v : {&r.row, &r.sos, &r.qconstr, &r.genconstr})
        for (char c : *v)
            constrs += c;
    for (size_t j = 0; j < r.lb.size(); ++j)
        bounds += r.lb[j] + r.ub[j];
    char buf[120];
    std::snprintf(buf, sizeof buf, "IIS computed: %d constraints and %d bounds%s", constrs, bounds,
                  r.minimal ? "" : " (not minimal)");
    log_line(*m.env, buf);
}

}   // namespace hvx::solve
