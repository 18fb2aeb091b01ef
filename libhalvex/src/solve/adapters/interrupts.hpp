// interrupts.hpp: Ctrl-C during a solve.
//
// HVXsetsignal arms a model; its next solve holds a SigintScope, which
// installs a SIGINT handler that only sets the terminate flags of the solves
// running armed (async-signal-safe: atomic loads and stores), and the last
// of them to end restores the previous handler.  Every armed solve stops,
// whichever thread runs it.  Nothing here knows about models or a solver.
#pragma once

#include <atomic>

namespace hvx::solve {

// Held for the length of one solve.  When `armed` is set (it is cleared
// here), Ctrl-C sets `terminate` until the scope ends.
class SigintScope {
public:
    SigintScope(std::atomic<bool> &armed, std::atomic<bool> &terminate);
    // A call that solves while its caller's own handler stays in charge
    // (the feasibility relaxation): Ctrl-C sets `terminate` and reaches
    // that handler too.  Nothing is installed where the caller has no
    // handler of its own (the default action, or the signal ignored).
    explicit SigintScope(std::atomic<bool> &terminate);
    ~SigintScope();
    SigintScope(const SigintScope &) = delete;
    SigintScope &operator=(const SigintScope &) = delete;

private:
    std::atomic<std::atomic<bool> *> *slot_ = nullptr;
    bool passes_on_ = false;

    bool take_slot(std::atomic<bool> &terminate);
};

// Puts the library's Ctrl-C handler back when a solver replaced it during
// a solve armed for Ctrl-C (CBC's LP solver installs its own for each LP,
// which would take the signal and end only that LP).  Cheap: one query.
void keep_sigint_handler();

}   // namespace hvx::solve
