// cbc_exact.hpp: the search a handler's rounds fall back on when CBC cannot
// settle a point that is integral only within its tolerance.  Internal to
// the CBC adapter.
#pragma once

#include "solve/adapters/cbc_adapter.hpp"
#include "solve/adapters/cbc_search.hpp"

namespace hvx::solve::cbc {

// A branch and bound of its own over the LPs of `lp`, with the rows of the
// model and every lazy row known so far, whose candidates have their integer
// columns whole and the continuous ones solved again for them: a candidate
// is a point that holds every row as written, or none.  Each is shown to the
// handler, whose lazy rows join the LPs.  Fills r (status, point, bound) and
// returns true once it settles the model or a limit stops it; false, with r
// untouched, when it cannot search (an LP unbounded or failed) or spends
// Search::exact_budget nodes without a point, so the rounds' own verdict
// stands.
bool exact_search(Search &s, const LpSolve &lp, Result &r);

}   // namespace hvx::solve::cbc
