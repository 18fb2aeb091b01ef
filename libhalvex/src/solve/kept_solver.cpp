// kept_solver.cpp: the model's solver state over the HiGHS adapter's kept
// instance.
#include "solve/kept_solver.hpp"

#include <utility>

#include "solve/adapters/highs_adapter.hpp"

namespace hvx::solve {

namespace {

// Holds the adapter's instance inside the model, so ranging and condition queries after a solve
// reach the instance that solve_on_kept_instance handed to solve_kept.
struct KeptHighs : SolverState {
    std::unique_ptr<KeptSolver> kept;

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
        // Without ranges, s is left untouched.
        if (!r.has_ranging)
            return;
        take_ranging(s, r);
    }

    double condition(bool exact) override { return kept ? kept->condition(exact) : -1.0; }
};

}   // namespace

Result solve_on_kept_instance(ModelData &m, Problem &&p, const Options &o)
{
    // Null both for an empty slot and for another SolverState type; either way the slot is
    // replaced below.
    auto *w = dynamic_cast<KeptHighs *>(m.kept_solver.get());
    if (!w) {
        auto made = std::make_unique<KeptHighs>();
        // Taken before the move, which leaves made null.
        w = made.get();
        m.kept_solver = std::move(made);
    }
    return solve_kept(std::move(p), o, w->kept, m.solved_cols, m.solved_rows);
}

}   // namespace hvx::solve
