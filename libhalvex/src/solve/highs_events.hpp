// highs_events.hpp: HiGHS's callback events as plain values, for the HiGHS
// adapter (highs_adapter.cpp) only.
#pragma once

#include <cstdint>

namespace hvx::solve {

// One event of a running HiGHS instance; the numbers are HiGHS's own
// callback data (meaningful for the event types that carry them).
struct HighsEvent {
    int type = 0;   // HiGHS's callback type (kHighsCallback...)
    const char *message = "";   // the log text of a logging event
    bool has_data = false;
    bool can_interrupt = false;
    double running_time = 0, objective_function_value = 0;
    int simplex_iteration_count = 0, ipm_iteration_count = 0;
    int64_t mip_node_count = 0, mip_total_lp_iterations = 0;
    double mip_primal_bound = 0, mip_dual_bound = 0;
    const double *mip_solution = nullptr;
    int mip_solution_size = 0;
};

// Returns true to interrupt the run.
using HighsEventFn = bool (*)(const HighsEvent &, void *user);

// Sends the events of the HiGHS instance `highs` (a handle from
// Highs_create) to fn with `user`, replacing any callback it had; the event
// types are started and stopped with Highs_startCallback/Highs_stopCallback.
// False when HiGHS refuses.
bool set_highs_events(void *highs, HighsEventFn fn, void *user);

}   // namespace hvx::solve
