// cbc_log.cpp: the lines of a CBC search's own log.
#include "solve/adapters/cbc_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hvx::solve::cbc {

// A magnitude of kInf or more, in either sign, prints as a dash; anything else gets six
// significant digits, so 1234567 becomes 1.23457e+06.
std::string SearchLog::number(double v)
{
    if (std::fabs(v) >= kInf)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The gap is relative to the incumbent's magnitude: an objective of 200 with a bound of 190 gives
// 5.00%. It needs both a point and a finite bound.
std::string SearchLog::gap_text() const
{
    if (state->solcount == 0 || std::fabs(state->best_bound) >= kInf)
        return "-";
    double denom = std::fabs(state->best_obj);
    double gap = denom > 0 ? std::fabs(state->best_obj - state->best_bound) / denom : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", 100 * gap);
    return buf;
}

void SearchLog::header()
{
    if (!logging())
        return;
    o->log("");
    o->log(o->user_callback ? "Branch and cut with a callback (CBC)" : "Branch and cut (CBC)");
    o->log("");
    o->log("     Nodes  Incumbent      BestBound      Gap      Lazy    Cuts     Time");
    // The first unforced line waits a full interval.
    next_line = std::max(1.0, o->display_interval);
}

void SearchLog::explored(const Result &r)
{
    line(true);
    o->log("");
    char buf[200];
    std::snprintf(buf, sizeof buf, "Explored %.0f nodes (%.0f simplex iterations) in %.2f seconds",
                  r.nodecount, r.itercount, r.runtime);
    o->log(buf);
}

void SearchLog::line(bool force)
{
    if (!logging() || (!force && state->runtime < next_line))
        return;
    char buf[160];
    // With no point yet, kInf is passed so that number() leaves a dash in the incumbent column.
    std::snprintf(buf, sizeof buf, "%10.0f  %-13s  %-13s  %-7s  %6zu  %6d  %6.0fs",
                  state->nodecount, number(state->solcount ? state->best_obj : kInf).c_str(),
                  number(state->best_bound).c_str(), gap_text().c_str(), lazy->size(), user_cuts,
                  state->runtime);
    o->log(buf);
    // The floor of one second also ends the loop below: a zero step would never pass the runtime.
    const double every = std::max(1.0, o->display_interval);
    // Skips the intervals already missed: with a step of 5, next_line at 5 and runtime 17, it
    // moves to 20, so a long pause yields one line, not three.
    while (next_line <= state->runtime)
        next_line += every;
}

}   // namespace hvx::solve::cbc
