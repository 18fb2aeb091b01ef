// iis.hpp: an irreducible infeasible subsystem by a deletion filter.
#pragma once

#include <functional>
#include <vector>

#include "solve/highs_adapter.hpp"

namespace hvx::solve {

// Per member: 1 keep, 0 exclude, -1 let the filter decide.
struct IisForce {
    std::vector<int> row, lb, ub;
};

struct IisResult {
    bool feasible = false;   // the problem was feasible: no IIS
    bool minimal = false;
    bool interrupted = false;
    std::vector<char> row, lb, ub;   // 1 for members of the IIS
};

// `step` is called after each filter step with (rows kept, bounds kept,
// members still to test); returning true stops the filter (the result is
// then not minimal).
IisResult compute_iis(const Problem &p, const IisForce &force, const Options &o,
                      const std::function<bool(int, int, int)> &step);

}   // namespace hvx::solve
