// solving_scope.hpp: what holds while a model is being solved: the model
// marked as solving, and Ctrl-C armed for it.
#pragma once

#include <atomic>
#include <thread>

#include "store/model.hpp"

namespace hvx::solve {

// Puts the library's Ctrl-C handler back when a solver replaced it during
// a solve armed for Ctrl-C (CBC's LP solver installs its own for each LP,
// which would take the signal and end only that LP).  Cheap: one query.
void keep_sigint_handler();

// Ctrl-C for the scope when the model was armed for it (HVXsetsignal).
struct SigintScope {
    std::atomic<std::atomic<bool> *> *slot = nullptr;
    explicit SigintScope(ModelData &m);
    ~SigintScope();
    SigintScope(const SigintScope &) = delete;
    SigintScope &operator=(const SigintScope &) = delete;
};

// Marks the model as being solved by this thread for the scope.
struct SolvingScope {
    ModelData &m;
    explicit SolvingScope(ModelData &md) : m(md)
    {
        m.solve_thread = std::this_thread::get_id();
        m.terminate.store(false);
        m.solving.store(true, std::memory_order_release);
    }
    ~SolvingScope() { m.solving.store(false, std::memory_order_release); }
};

}   // namespace hvx::solve
