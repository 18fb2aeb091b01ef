// cbc_incumbent.hpp: the best point a CBC search keeps itself.
//
// The adapter keeps the best accepted candidate, checked against the
// caller's rows, bounds, integrality, SOS and lazy rows, and reports it when
// it beats what CBC reports: points proposed by the handler cannot be handed
// to a running CBC search, and with a cut callback installed CBC can end
// with an incumbent worse than one it accepted during the search.
#pragma once

#include <cstddef>
#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve::cbc {

struct Incumbent {
    // Checks against p's rows and the search's lazy rows, at o's
    // integrality tolerance until a round tightens it.
    Incumbent(const Problem &p, const Options &o, const std::vector<Row> &lazy)
        : p(&p), o(&o), lazy(&lazy), int_tol(o.int_feas_tol)
    {
    }

    const Problem *p;
    const Options *o;
    const std::vector<Row> *lazy;   // every lazy row of the search
    // The integrality tolerance of the checks, and of CBC's rounds.
    double int_tol;
    std::vector<double> point;   // best accepted candidate, checked by us
    double point_obj = 0;
    // Every point kept as `point`, in the order found: the solutions the
    // search reports.  A point carried into the next round as its start is
    // not kept again, however often CBC takes it as its incumbent.
    std::vector<std::vector<double>> found;
    std::vector<double> found_obj;
    std::vector<double> activity, whole;
    // The best candidate of this round that the handler accepted and the
    // adapter did not keep for that reason alone (its integer columns, made
    // whole, break a row): CBC may take it all the same, prune every node
    // against it and then turn it down, as its final check of its
    // incumbent rounds those columns.  A round that ends with nothing as
    // good kept proves nothing below it (an optimum 16% better was lost
    // so): the next round runs with an integrality tolerance below the
    // point's largest distance from a whole value.
    double edge_obj = 0;
    double edge_frac = 0;   // 0 when no such candidate was seen

    // Forgets what the last round saw (edge_frac): at the start of a round.
    void new_round() { edge_frac = 0; }

    double objective(const double *x) const;
    bool better(double a, double b) const { return p->sense * a < p->sense * b; }

    // True when x satisfies the caller's bounds, rows, SOS and lazy rows.
    bool feasible(const double *x);

    // Brings every column of x within its bounds.  CBC's candidates may
    // hold a column outside them by up to its tolerances (a binary at
    // 1.0000038); the point shown, kept and reported has none outside.
    void within_bounds(std::vector<double> &x) const;

    // True when the rows and the first `nlazy` lazy rows hold at x with its
    // integer columns whole, as CBC checks its own incumbents: a column
    // inside the integrality tolerance must not be what satisfies them.
    // With made_whole false, at x as it is.  `tol` is the tolerance of the
    // rows, 0 for the caller's feasibility tolerance (a point kept with a
    // row broken by more is reported as it is).
    bool holds_whole(const double *x, size_t nlazy, bool made_whole = true, double tol = 0);

    // The largest distance of an integer column of x from a whole value.
    double fraction(const double *x) const;

    // Keeps x when it is a feasible point better than the one kept; true
    // when it is kept.
    bool consider(const double *x, double obj);

    // True when a and b are the same point up to the tolerances (CBC's
    // copy of a candidate may differ from the one shown by rounding).
    bool same_point(const std::vector<double> &a, const std::vector<double> &b) const;

    bool integral(const double *x) const { return integral(x, int_tol); }
    bool integral(const double *x, double tol) const;
};

}   // namespace hvx::solve::cbc
