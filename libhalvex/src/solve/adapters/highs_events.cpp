// highs_events.cpp: HiGHS's events (log lines, solver progress) delivered to
// the adapter through HiGHS's own C++ callback.
//
// HiGHS's C callback entry wraps every event in a conversion that copies the
// instance's user-solution buffer (one value per column) and allocates for it,
// twice per event; the simplex raises an event at every iteration, so on a
// large LP that copy costs as much as a good share of the iterations.  The
// C++ entry hands over HiGHS's own structures without any copy.
//
// libhighs is built with the pre-C++11 string layout, which its C++ entry's
// signature carries; this file alone is compiled with that layout (see
// libhalvex/CMakeLists.txt) and nothing of it but plain types crosses into
// the rest of the library.
#include "solve/adapters/highs_events.hpp"

#include <string>

#include "Highs.h"
#include "parallel/HighsParallel.h"

namespace hvx::solve {

bool set_highs_events(void *highs, HighsEventFn fn, void *user)
{
    if (!highs || !fn)
        return false;
    auto relay = [fn](int type, const std::string &message, const HighsCallbackOutput *out,
                      HighsCallbackInput *in, void *data) {
        HighsEvent e;
        e.type = type;
        e.message = message.c_str();
        if (out) {
            e.has_data = true;
            e.running_time = out->running_time;
            e.simplex_iteration_count = out->simplex_iteration_count;
            e.ipm_iteration_count = out->ipm_iteration_count;
            e.objective_function_value = out->objective_function_value;
            e.mip_node_count = out->mip_node_count;
            e.mip_total_lp_iterations = out->mip_total_lp_iterations;
            e.mip_primal_bound = out->mip_primal_bound;
            e.mip_dual_bound = out->mip_dual_bound;
            e.mip_solution = out->mip_solution.data();
            e.mip_solution_size = static_cast<int>(out->mip_solution.size());
        }
        e.can_interrupt = in != nullptr;
        if (fn(e, data) && in)
            in->user_interrupt = true;
    };
    return static_cast<Highs *>(highs)->setCallback(relay, user) != HighsStatus::kError;
}

HighsRunInfo highs_run_info(void *highs)
{
    HighsRunInfo out;
    if (!highs)
        return out;
    const HighsInfo &info = static_cast<Highs *>(highs)->getInfo();
    if (!info.valid)
        return out;
    out.simplex_iteration_count = info.simplex_iteration_count;
    out.ipm_iteration_count = info.ipm_iteration_count;
    out.mip_node_count = info.mip_node_count;
    out.primal_solution_status = info.primal_solution_status;
    out.dual_solution_status = info.dual_solution_status;
    out.basis_validity = info.basis_validity;
    return out;
}

int highs_threads_option(void *highs)
{
    return highs ? static_cast<int>(static_cast<Highs *>(highs)->getOptions().threads) : 0;
}

int highs_scheduler_threads()
{
    // The scheduler is in place, so this only reads its size.
    highs::parallel::initialize_scheduler();
    return highs::parallel::num_threads();
}

}   // namespace hvx::solve
