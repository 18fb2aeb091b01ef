// cbc_semi.hpp: semi-continuous and semi-integer columns as columns CBC
// takes.
//
// CBC has no column that is either 0 or within [l, u].  Such a column x
// becomes a plain one (integer for a semi-integer column) beside a column
// of its own that says whether it is on:
//  - both bounds finite: a binary z with the rows x - l z >= 0 and
//    x - u z <= 0 (z = 0 holds x at 0, z = 1 within [l, u]);
//  - one bound infinite (l > 0 with u infinite, or u < 0 with l infinite):
//    a column w in [0, 1] that is 1 when x is off, the row x + l w >= l
//    (x + u w <= u) and the SOS1 set {x, w}: w = 0 leaves x within its
//    range, x = 0 needs w = 1, and no big-M is needed.
// A range that holds 0 ([-1, 2], [0, inf)) asks nothing more of x.
//
// The new columns and rows come after the problem's own, so the caller's
// columns (the model's, which a callback sees and sets) keep their places;
// points over the caller's columns are completed with the new columns'
// values, and results are cut back to the caller's columns and rows.
#pragma once

#include <vector>

#include "solve/adapters/problem.hpp"

namespace hvx::solve::cbc {

class SemiColumns {
public:
    // True when p has a semi-continuous or semi-integer column.
    static bool present(const Problem &p);

    // p with its semi-continuous and semi-integer columns written as above.
    Problem rewrite(const Problem &p);

    // Appends to x (the values of the problem's own columns) the values of
    // the new columns: each column is taken as on where it lies nearer its
    // range than 0.  Points of another length are left as they are.
    void complete(std::vector<double> &x) const;

    // The column of the problem's own that new column j stands for (j
    // itself for one of its own).
    int own_column(int j) const;

    // The result cut back to the problem's own columns and rows.
    void restore(Result &r) const;

private:
    struct Switch {
        int col;   // the semi-continuous column
        int aux;   // z (1: on) or, with `off`, w (1: off)
        bool off;
        double lo, hi;   // the range x takes when on
    };
    std::vector<Switch> switches_;
    int ncols_ = 0, nrows_ = 0;
};

}   // namespace hvx::solve::cbc
