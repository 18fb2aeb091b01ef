// cbc_columns.hpp: the columns CBC holds in a round of a search, and the
// fixing by reduced cost that decides them.
//
// Fixing by reduced cost across rounds.  Once the search holds a point,
// CBC fixes the columns whose reduced costs at the root exceed the gap
// and restarts on the others, where the handler cannot follow.  The
// adapter fixes them itself instead, from the root duals of the round,
// and the next round starts on the caller's columns with those bounds:
// no point better than the one kept is lost, so a round that ends
// optimal proves the point kept optimal.
#pragma once

#include <vector>

#include "solve/adapters/cbc_common.hpp"
#include "solve/adapters/cbc_incumbent.hpp"
#include "solve/adapters/problem.hpp"

class OsiSolverInterface;

namespace hvx::solve::cbc {

struct ColumnMap {
    // p's columns, all of them held, at p's bounds, with the costs CBC sees.
    explicit ColumnMap(const Problem &p);

    const Problem *p;
    std::vector<double> cost_min;   // the costs CBC sees (minimised, no offset)
    std::vector<double> lo_now, hi_now;   // column bounds of this round
    int fixed_count = 0;   // columns whose bounds fixing has tightened
    double dual_bound = -kInf;   // best bound from the duals of this round's root
    std::vector<double> dual_rc;   // the reduced costs that go with dual_bound
    std::vector<double> dual_y, dual_d;
    // The column bounds that go with dual_bound: this round's, tightened
    // by CBC's own root reductions.
    std::vector<double> dual_lo, dual_hi, lo_seen, hi_seen;
    bool root_seen = false;   // lo_seen and hi_seen hold the root's bounds
    // The columns CBC holds in this round: once columns are fixed by
    // reduced cost they are left out of the rounds that follow (CBC counts
    // fixed columns towards its restart, so fixing them by bounds alone
    // would not keep it from restarting).  keep[k] is the caller's column
    // of CBC's column k, at[j] CBC's column of the caller's column j (-1
    // when left out, at its fixed value lo_now[j]); fixed_obj is the
    // objective of the columns left out, in CBC's sense.
    std::vector<int> keep, at;
    double fixed_obj = 0;

    // Forgets the root duals of the last round: at the start of a round,
    // once its model is made (which reads dual_bound for its gap).
    void new_round();

    // The caller's point of CBC's point xc.
    void expand(const double *xc, std::vector<double> &x) const;

    // A row over the caller's columns as a row over CBC's: the terms of
    // the columns left out move to the right side.
    Row for_cbc(const Row &r) const;

    // A lower bound on the objective CBC sees (no offset) over every point
    // that satisfies the rows of the LP `si` (the model's, the lazy rows
    // and cuts, all valid for the search) within this round's column
    // bounds, from the LP's row duals: sum of y_i times the row side the
    // sign of y_i selects plus, for each column, its reduced cost times the
    // bound its sign selects.  The duals need not be optimal for this to
    // hold.  The column bounds of the round's first LP, the root's after
    // CBC's reductions, tighten the round's (an LP with every integer
    // column fixed is CBC's check of a candidate, fixed at it, and does not
    // count as the first); the bounds of later LPs, at nodes or in CBC's
    // heuristics, are not valid for the search and play no part.  Kept
    // when it beats the one kept.
    void record_duals(OsiSolverInterface *si);

    // Tightens the bounds of the integer columns that cannot move from
    // the bound of their reduced cost in a point better than the one kept;
    // the number tightened.  The point kept stays within the new bounds.
    int fix_by_reduced_cost(const Incumbent &kept);

    // A bound of the search, in CBC's sense, from one of a round whose
    // columns are fixed by reduced cost: that round holds every point
    // better than the one kept, not the others.
    double capped(double bound, const Incumbent &kept) const;

    // An objective value of the problem CBC sees, in the caller's sense.
    double caller(double v) const { return p->sense * (v + fixed_obj) + p->offset; }
};

}   // namespace hvx::solve::cbc
