// solving_scope.hpp: what holds while a model is being solved: the model
// marked as solving (Ctrl-C for it: adapters/interrupts.hpp).
#pragma once

#include <atomic>
#include <thread>

#include "solve/adapters/interrupts.hpp"
#include "store/model.hpp"

namespace hvx::solve {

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
