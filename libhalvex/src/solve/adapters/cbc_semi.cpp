// cbc_semi.cpp: semi-continuous and semi-integer columns as columns CBC
// takes (see cbc_semi.hpp).
#include "solve/adapters/cbc_semi.hpp"

#include <algorithm>
#include <cmath>

#include "solve/adapters/cbc_common.hpp"

namespace hvx::solve::cbc {

namespace {

bool semi(int k) { return k == int(VarKind::kSemiContinuous) || k == int(VarKind::kSemiInteger); }

int add_column(Problem &q, double lo, double hi, int kind)
{
    if (q.kind.empty())
        q.kind.assign(size_t(q.ncols), 0);
    q.cost.push_back(0.0);
    q.col_lo.push_back(lo);
    q.col_hi.push_back(hi);
    q.kind.push_back(kind);
    return q.ncols++;
}

}   // namespace

bool SemiColumns::present(const Problem &p)
{
    return std::any_of(p.kind.begin(), p.kind.end(), semi);
}

Problem SemiColumns::rewrite(const Problem &p)
{
    Problem q = p;
    ncols_ = p.ncols;
    nrows_ = p.nrows;
    switches_.clear();
    std::vector<RangeRow> rows;
    for (int j = 0; j < p.ncols && size_t(j) < p.kind.size(); ++j) {
        const int k = p.kind[size_t(j)];
        if (!semi(k))
            continue;
        q.kind[size_t(j)] =
            k == int(VarKind::kSemiInteger) ? int(VarKind::kInteger) : int(VarKind::kContinuous);
        const double lo = p.col_lo[size_t(j)], hi = p.col_hi[size_t(j)];
        if (lo <= 0.0 && hi >= 0.0)
            continue;   // 0 lies within the range: x is a plain column
        if (lo > hi) {   // no range at all: only 0 is left
            q.col_lo[size_t(j)] = q.col_hi[size_t(j)] = 0.0;
            continue;
        }
        q.col_lo[size_t(j)] = std::min(0.0, lo);
        q.col_hi[size_t(j)] = std::max(0.0, hi);
        if (lo > -kInf && hi < kInf) {
            const int z = add_column(q, 0.0, 1.0, int(VarKind::kInteger));
            rows.push_back({{j, z}, {1.0, -lo}, 0.0, kInf});
            rows.push_back({{j, z}, {1.0, -hi}, -kInf, 0.0});
            switches_.push_back({j, z, false, lo, hi});
            continue;
        }
        // One side without a bound, the range off 0 on the other: the
        // finite end e holds x beyond it unless w says x is off.
        const int w = add_column(q, 0.0, 1.0, int(VarKind::kContinuous));
        if (lo > 0.0)
            rows.push_back({{j, w}, {1.0, lo}, lo, kInf});
        else
            rows.push_back({{j, w}, {1.0, hi}, -kInf, hi});
        q.sos_type.push_back(1);
        if (q.sos_start.empty())
            q.sos_start.push_back(0);
        q.sos_index.push_back(j);
        q.sos_index.push_back(w);
        q.sos_weight.push_back(1.0);
        q.sos_weight.push_back(2.0);
        q.sos_start.push_back(int(q.sos_index.size()));
        switches_.push_back({j, w, true, lo, hi});
    }
    append_rows(q, rows);
    if (!q.start.empty())
        complete(q.start);
    return q;
}

void SemiColumns::complete(std::vector<double> &x) const
{
    if (x.size() != size_t(ncols_))
        return;
    x.resize(size_t(ncols_) + switches_.size(), 0.0);
    for (const Switch &s : switches_) {
        const double v = x[size_t(s.col)];
        double on;
        if (!std::isfinite(v) || std::fabs(v) >= kInf)
            on = v;   // not given (a start's 1e101): the new column is not either
        else
            on = std::max({s.lo - v, v - s.hi, 0.0}) < std::fabs(v) ? 1.0 : 0.0;
        if (std::isfinite(on) && std::fabs(on) < kInf && s.off)
            on = 1.0 - on;
        x[size_t(s.aux)] = on;
    }
}

int SemiColumns::own_column(int j) const
{
    if (j < ncols_)
        return j;
    for (const Switch &s : switches_)
        if (s.aux == j)
            return s.col;
    return -1;
}

void SemiColumns::restore(Result &r) const
{
    strip_columns_and_rows(r, ncols_, nrows_);
    for (std::vector<double> &x : r.pool_x)
        if (x.size() > size_t(ncols_))
            x.resize(size_t(ncols_));
    // A ray or a proof of the rewritten problem speaks of its rows.
    r.has_unbd_ray = r.has_farkas = false;
    r.unbd_ray.clear();
    r.farkas_dual.clear();
}

}   // namespace hvx::solve::cbc
