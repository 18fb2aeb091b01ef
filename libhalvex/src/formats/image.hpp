// image.hpp: the neutral model image that model files are read into and
// written from.  It knows nothing of the store or of HiGHS; one glue file
// moves it to and from a model's committed state.
//
// Invariants of a well-formed image:
//  - the column arrays (obj, lb, ub, vtype, col_names) all have num_cols()
//    entries, the row arrays (row_sense, rhs, row_names) num_rows() entries,
//    and row_beg has num_rows() + 1 offsets starting at 0;
//  - every column index in rows, Q terms, quadratic constraints and SOS is
//    below num_cols(); no stored coefficient is zero;
//  - infinite bounds are +-1e100 (kInf); an empty name means unnamed;
//  - a range row appears once in `ranges`, sorted by row; its row_sense and
//    rhs hold the one-sided reading ('<' with the upper bound).
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace hvx::fmt {

constexpr double kInf = 1e100;

// Coefficients and weights read from a file must be finite numbers below
// kInf, which a writer could only put as infinity.
inline bool finite_coef(double v) { return std::fabs(v) < kInf; }

// The term val * x_row * x_col of an objective or a quadratic constraint.
struct QTerm {
    int row;
    int col;
    double val;
};

struct QConstrImage {
    std::string name;
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<QTerm> q;
    char sense = '<';
    double rhs = 0.0;
};

struct SosImage {
    int type = 1;   // 1 or 2
    std::vector<int> ind;
    std::vector<double> weight;
};

// One general constraint, in the store's own layout (kind numbers as
// GenConstrType; refs, vars, vals and data per kind as the store keeps them).
// `options` holds the approximation settings of a function kind that differ
// from the library defaults, "Key=Value" separated by blanks.
struct GenConstrImage {
    int type = 0;
    std::string name;
    std::vector<int> refs;
    std::vector<int> vars;
    std::vector<double> vals;
    std::vector<double> data;
    char sense = 0;
    std::string options;
};

// A piecewise-linear objective on column `col`.
struct PwlObjImage {
    int col = 0;
    std::vector<double> x, y;
};

// Objective k of several.  Objective 0 keeps its terms in obj and
// obj_constant; only its settings are used here.
struct ObjectiveImage {
    std::string name;
    int priority = 0;
    double weight = 1.0;
    double abstol = 1e-6;
    double reltol = 0.0;
    double constant = 0.0;
    std::vector<int> ind;
    std::vector<double> val;
};

// Scenario k of a multi-scenario model: the values it gives in place of
// the base model's (ScenNLB, ScenNUB, ScenNObj by column, ScenNRHS by row),
// each list in ascending index order.
struct ScenarioImage {
    struct Change {
        int index;
        double value;
    };
    std::string name;
    std::vector<Change> lb, ub, obj, rhs;
};

struct RangeImage {
    int row;
    double lower;
    double upper;
};

struct ModelImage {
    std::string name;
    int sense = 1;   // 1 minimise, -1 maximise
    double obj_constant = 0.0;

    std::vector<double> obj, lb, ub;
    std::vector<char> vtype;   // C, B, I, S, N
    std::vector<std::string> col_names;

    std::vector<size_t> row_beg{0};
    std::vector<int> row_ind;
    std::vector<double> row_val;
    std::vector<char> row_sense;   // <, >, =
    std::vector<double> rhs;
    std::vector<std::string> row_names;
    std::vector<RangeImage> ranges;

    std::vector<QTerm> q;
    std::vector<QConstrImage> qconstrs;
    std::vector<SosImage> sos;
    std::vector<GenConstrImage> gencons;
    std::vector<PwlObjImage> pwl;
    std::vector<ObjectiveImage> objectives;   // empty for a model with one plain objective
    std::vector<ScenarioImage> scenarios;   // NumScenarios entries

    int num_cols() const { return static_cast<int>(obj.size()); }
    int num_rows() const { return static_cast<int>(row_sense.size()); }
    size_t num_nz() const { return row_ind.size(); }

    // Appends a column with the library defaults; returns its index.
    int add_col(std::string col_name, double cost = 0.0, double lower = 0.0, double upper = kInf,
                char type = 'C')
    {
        obj.push_back(cost);
        lb.push_back(lower);
        ub.push_back(upper);
        vtype.push_back(type);
        col_names.push_back(std::move(col_name));
        return num_cols() - 1;
    }

    // Appends a row whose nonzeros are (ind[k], val[k]); zeros are skipped.
    int add_row(const int *ind, const double *val, size_t n, char s, double r, std::string row_name)
    {
        for (size_t k = 0; k < n; ++k)
            if (val[k] != 0.0) {
                row_ind.push_back(ind[k]);
                row_val.push_back(val[k]);
            }
        row_beg.push_back(row_ind.size());
        row_sense.push_back(s);
        rhs.push_back(r);
        row_names.push_back(std::move(row_name));
        return num_rows() - 1;
    }
};

}   // namespace hvx::fmt
