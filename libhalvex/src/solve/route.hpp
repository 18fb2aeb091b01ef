// route.hpp: which way a model's solve goes.
#pragma once

#include "store/model.hpp"

namespace hvx::solve {

// A MIP solved with a callback runs on CBC, which sees every node LP and
// every incumbent candidate; without a callback HiGHS solves it.  So does a
// continuous model whose callback gives lazy rows (LazyConstraints 1): its
// LP points are the candidates shown at MIPSOL, and a lazy row they break
// sends the search on (a quadratic objective stays with HiGHS, as CBC
// takes none).
bool runs_on_cbc(const ModelData &m);

}   // namespace hvx::solve
