// route.cpp: which way a model's solve goes.
#include "solve/route.hpp"

#include "store/env.hpp"
#include "store/params.hpp"

namespace hvx::solve {

// A MIP solved with a callback runs on CBC, which sees every node LP and
// every incumbent candidate; without a callback HiGHS solves it.  So does a
// continuous model whose callback gives lazy rows (LazyConstraints 1): its
// LP points are the candidates shown at MIPSOL, and a lazy row they break
// sends the search on (a quadratic objective stays with HiGHS, as CBC
// takes none).
bool runs_on_cbc(const ModelData &m)
{
    if (!m.callback)
        return false;
    if (!m.img.sos.empty() ||
        (m.img.q.empty() && get_int_param(*m.env, "LazyConstraints") != 0))
        return true;
    for (size_t j = 0; j < m.img.vars.n; ++j)
        if (m.img.vars.vtype.get(j) != 'C')
            return true;
    return false;
}

}   // namespace hvx::solve
