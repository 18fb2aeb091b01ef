// model_entry.hpp: the entry wrapper of every call on a model.
//
// Besides the handle check of hvx::enter it refuses calls that would race
// with a running solve: while a model is being solved, modifying calls fail
// with 10017 from every thread, and reads fail from every thread but the
// solving one (callbacks run there and may read committed data).
#pragma once

#include <thread>

#include "registry/error.hpp"
#include "store/model.hpp"

namespace hvx {

enum class Access { kRead, kWrite };

template <class F> int enter_model(HVXmodel *model, const char *fn, Access access, F &&body)
{
    return enter(model, Kind::kModel, fn, [&](HVXmodel &h) {
        if (!h.data)
            fail(HVX_ERROR_NULL_ARGUMENT, "model has been freed");
        ModelData &m = *h.data;
        if (m.solving.load(std::memory_order_acquire) &&
            (access == Access::kWrite || std::this_thread::get_id() != m.solve_thread))
            fail(HVX_ERROR_OPTIMIZATION_IN_PROGRESS, "optimization in progress on this model");
        body(m);
    });
}

}   // namespace hvx
