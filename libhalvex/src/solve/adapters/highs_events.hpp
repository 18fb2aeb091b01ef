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

// The figures of a run that the adapter reads back, as HiGHS's info holds
// them; every one 0 while the info is not valid (as a read by name then
// reports nothing).
struct HighsRunInfo {
    int simplex_iteration_count = 0, ipm_iteration_count = 0;
    int64_t mip_node_count = 0;
    int primal_solution_status = 0, dual_solution_status = 0, basis_validity = 0;
};

// Reads them from the instance `highs` without a lookup by name.
HighsRunInfo highs_run_info(void *highs);

// The `threads` option the instance `highs` holds, read without a lookup.
int highs_threads_option(void *highs);

// The worker count of the HiGHS scheduler of the calling thread.  Only to be
// called right after a run on this thread went through, which leaves that
// scheduler in place.
int highs_scheduler_threads();

}   // namespace hvx::solve
