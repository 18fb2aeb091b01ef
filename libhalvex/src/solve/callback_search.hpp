// callback_search.hpp: a search on CBC with the callback's node handler.
#pragma once

#include <cstddef>
#include <functional>

#include "solve/adapters/problem.hpp"
#include "solve/listener.hpp"

namespace hvx::solve {

// The CBC path: every node LP fires MIPNODE, every incumbent candidate
// MIPSOL, and progress events MIP and POLLING.
Result solve_with_cbc(const Problem &p, int model_cols, Options &o, const Listener &listen,
                      const std::function<double()> &elapsed,
                      const std::function<bool()> &stop_asked, size_t &lazy_given);

}   // namespace hvx::solve
