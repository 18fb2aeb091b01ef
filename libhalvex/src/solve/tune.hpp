// tune.hpp: tuning a set of models.
#pragma once

#include <span>

#include "store/model.hpp"

namespace hvx::solve {

// Tunes the committed models together and reports the trials in the env's log.
void tune_models(HVXenv &env, std::span<ModelData *const> models);

}   // namespace hvx::solve
