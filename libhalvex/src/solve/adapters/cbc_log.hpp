// cbc_log.hpp: a CBC search's own log (CBC's is off): a table line every
// display_interval seconds and a summary at the end, in the caller's sense,
// through Options::log.  It is written while a node handler watches the
// search.
#pragma once

#include <string>
#include <vector>

#include "solve/adapters/cbc_common.hpp"
#include "solve/adapters/node_handler.hpp"
#include "solve/adapters/problem.hpp"

namespace hvx::solve::cbc {

struct SearchLog {
    SearchLog(const Options &o, const SearchState &state, const std::vector<Row> &lazy,
              bool watched)
        : o(&o), state(&state), lazy(&lazy), watched(watched)
    {
    }

    const Options *o;
    const SearchState *state;   // where the search stands
    const std::vector<Row> *lazy;   // the search's lazy rows, counted
    bool watched;   // a node handler watches the search
    double next_line = 0;
    int user_cuts = 0;   // the cuts the handler gave
    bool logging() const { return watched && o->log && o->solver_log; }

    static std::string number(double v);
    std::string gap_text() const;

    // The table's header.
    void header();

    // The search's last progress line and the count of what it explored.
    void explored(const Result &r);

    // A table line once display_interval has passed since the last one, or
    // at once when forced.
    void line(bool force);
};

}   // namespace hvx::solve::cbc
