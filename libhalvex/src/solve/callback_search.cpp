// callback_search.cpp: a search on CBC with the callback's node handler,
// and the points the callback injects.
#include "solve/callback_search.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/highs_adapter.hpp"
#include "solve/sos_rows.hpp"
#include "store/model.hpp"

namespace hvx::solve {

namespace {

// Points injected by a callback: completed and checked at once, then
// queued until the search shows its next node, where they go through the
// candidate stage like any other.
struct Injected : Actions {
    const Problem &p;
    const Options &o;
    int given_cols;   // the model's own columns, which a caller's point covers
    std::vector<std::vector<double>> queue;

    Injected(const Problem &pr, const Options &op, int cols) : p(pr), o(op), given_cols(cols) {}

    // Given values are clamped to their bounds, integer ones rounded, and
    // all of them fixed; the rest is solved for, as an LP when every integer
    // variable is given, else as a MIP with a node limit.
    double propose(const double *given) override
    {
        Problem q = p;
        q.start.clear();
        q.clear_sos();
        bool all_int = true;
        int count = 0;
        for (int j = 0; j < p.ncols; ++j) {
            double v = given && j < given_cols ? given[j] : kUndef;
            const int kind = p.kind.empty() ? 0 : p.kind[j];
            const bool semi =
                kind == int(VarKind::kSemiContinuous) || kind == int(VarKind::kSemiInteger);
            const bool integer =
                kind == int(VarKind::kInteger) || kind == int(VarKind::kSemiInteger);
            if (std::isnan(v) || std::fabs(v) >= kInf) {
                all_int = all_int && kind == 0;
                continue;
            }
            ++count;
            // A semi-continuous column nearer 0 than its range is off.
            const double off_by = std::max({p.col_lo[j] - v, v - p.col_hi[j], 0.0});
            if (semi && std::fabs(v) <= off_by)
                v = 0.0;
            else
                v = std::clamp(v, p.col_lo[j], p.col_hi[j]);
            if (integer)
                v = std::round(v);
            q.col_lo[j] = q.col_hi[j] = v;
            if (semi)
                q.kind[j] = 0;   // held at v: HiGHS would still let it go to 0
        }
        const double none = p.sense < 0 ? -kInf : kInf;
        // A point that gives no value at all (every one NaN or undefined)
        // is no point: it cannot be used.
        if (count == 0 && given_cols > 0)
            return none;
        if (all_int)
            q.kind.clear();
        Options qo;
        qo.feasibility_tol = o.feasibility_tol;
        qo.int_feas_tol = o.int_feas_tol;
        qo.node_limit = 1000;
        qo.threads = 1;
        Result r = solve_highs(q, qo);
        if (!r.has_solution || static_cast<int>(r.x.size()) != p.ncols ||
            !sos_satisfied(p, r.x, o.feasibility_tol))
            return none;
        queue.push_back(std::move(r.x));
        return r.objval;
    }
};

}   // namespace

// The CBC path: every node LP fires MIPNODE, every incumbent candidate
// MIPSOL, and progress events MIP and POLLING.
Result solve_with_cbc(const Problem &p, int model_cols, Options &o, const Listener &listen,
                      const std::function<double()> &elapsed,
                      const std::function<bool()> &stop_asked, size_t &lazy_given)
{
    Injected injected(p, o, model_cols);
    // The search's figures live as long as the search: `state` points at
    // them while it runs, `seen` keeps the last for the closing callback.
    const SearchState *state = nullptr;
    SearchState seen;
    double last_poll = -1.0;
    o.on_progress = [&](const Progress &pr) {
        if (state)
            seen = *state;
        Event ev{kMip, &pr, elapsed(), nullptr, nullptr, 0, state, nullptr, &injected};
        if (pr.kind != Progress::kMip) {
            if (ev.runtime - last_poll < 0.1)
                return stop_asked();
            last_poll = ev.runtime;
            ev.where = kPolling;
            ev.actions = nullptr;
        }
        listen(ev);
        return stop_asked();
    };
    NodeHandler on_node = [&](NodeView &v) {
        state = v.state;
        seen = *state;
        const int where = v.kind == NodeView::kCandidate ? kMipSol : kMipNode;
        listen({where, nullptr, elapsed(), nullptr, nullptr, 0, v.state, &v, &injected});
        lazy_given += v.lazy.size();
        for (auto &pt : injected.queue)
            v.proposals.push_back(std::move(pt));
        injected.queue.clear();
    };
    // A MIP start is completed like an injected point and shown first.
    if (!p.start.empty())
        injected.propose(p.start.data());
    Result r = solve_cbc(p, o, solve_highs, on_node, std::move(injected.queue));
    injected.queue.clear();
    // The search is over: one last MIP callback with the final figures.
    SearchState last = seen;
    last.runtime = r.runtime;
    // The counts of every round, never below those reported during the search.
    last.nodecount = std::max(last.nodecount, r.nodecount);
    last.itercount = std::max(last.itercount, r.itercount);
    last.solcount = r.solcount;
    // A search that ran to its end leaves no open node.
    if (r.status == kOptimal || r.status == kInfeasible || r.status == kInfOrUnbd ||
        r.status == kUnbounded || r.status == kCutoff)
        last.nodes_left = 0;
    if (r.has_solution)
        last.best_obj = r.objval;
    last.best_bound = r.objbound;
    // Points injected here are completed and valued, but the search that
    // could take them is over.
    listen({kMip, nullptr, elapsed(), nullptr, nullptr, 0, &last, nullptr, &injected});
    return r;
}

}   // namespace hvx::solve
