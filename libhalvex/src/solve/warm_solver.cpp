// warm_solver.cpp: the model's solver state over the HiGHS adapter's kept
// instance.
#include "solve/warm_solver.hpp"

#include <utility>

#include "solve/adapters/highs_adapter.hpp"

namespace hvx::solve {

namespace {

struct WarmHighs : SolverState {
    std::unique_ptr<KeptSolver> kept;

    // The adapter works on a Result, so the basis and primal values are lent to it through a
    // temporary one; s is left as it was when no ranges come back.
    void fill_ranging(Solution &s) override
    {
        if (!kept)
            return;
        Result r;
        r.has_basis = s.has_basis;
        r.x = s.x;
        r.vbasis = s.vbasis;
        r.cbasis = s.cbasis;
        kept->fill_ranging(r);
        if (!r.has_ranging)
            return;
        take_ranging(s, r);
    }

    double condition(bool exact) override { return kept ? kept->condition(exact) : -1.0; }
};

}   // namespace

Result solve_kept(Problem &&p, const Options &o, std::unique_ptr<SolverState> &keep,
                  const std::vector<int> &stood_cols, const std::vector<int> &stood_rows)
{
    auto *w = dynamic_cast<WarmHighs *>(keep.get());
    // A cast from null also yields null, so a first solve and a state of another type both build a
    // new WarmHighs, replacing what keep held.
    if (!w) {
        auto made = std::make_unique<WarmHighs>();
        w = made.get();
        keep = std::move(made);
    }
    return solve_kept(std::move(p), o, w->kept, stood_cols, stood_rows);
}

}   // namespace hvx::solve
