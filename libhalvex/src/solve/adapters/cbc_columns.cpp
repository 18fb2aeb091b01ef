// cbc_columns.cpp: the columns of a CBC round, and their fixing by reduced
// cost.
#include "solve/adapters/cbc_columns.hpp"

#include <algorithm>
#include <cmath>

#include "CoinPackedMatrix.hpp"
#include "OsiSolverInterface.hpp"

namespace hvx::solve::cbc {

ColumnMap::ColumnMap(const Problem &p)
    : p(&p), cost_min(p.cost), lo_now(p.col_lo), hi_now(p.col_hi)
{
    if (p.sense < 0)
        for (double &c : cost_min)
            c = -c;
}

// An empty dual_rc is enough to stop fix_by_reduced_cost, so the stale dual_lo and dual_hi may
// stay.
void ColumnMap::new_round()
{
    dual_bound = -kInf;
    dual_rc.clear();
    root_seen = false;
}

void ColumnMap::expand(const double *xc, std::vector<double> &x) const
{
    // Columns left out keep lo_now, their fixed value; those held are overwritten from xc.
    x.assign(lo_now.begin(), lo_now.end());
    for (size_t k = 0; k < keep.size(); ++k)
        x[keep[k]] = xc[k];
}

Row ColumnMap::for_cbc(const Row &r) const
{
    if (keep.size() == static_cast<size_t>(p->ncols))
        return r;
    Row c;
    c.sense = r.sense;
    c.rhs = r.rhs;
    for (size_t k = 0; k < r.ind.size(); ++k) {
        const int j = r.ind[k];
        if (at[j] < 0) {
            // With b left out at 2, 2a + 3b <= 10 becomes 2a <= 4.
            c.rhs -= r.val[k] * lo_now[j];
        } else {
            c.ind.push_back(at[j]);
            c.val.push_back(r.val[k]);
        }
    }
    return c;
}

void ColumnMap::record_duals(OsiSolverInterface *si)
{
    if (!si->isProvenOptimal())
        return;
    const int m = si->getNumRows();
    const double *y = si->getRowPrice();
    const double *rlo = si->getRowLower(), *rhi = si->getRowUpper();
    const CoinPackedMatrix *a = si->getMatrixByCol();
    if (!y || !rlo || !rhi || !a || a->getNumCols() < static_cast<int>(keep.size()))
        return;
    dual_y.assign(m, 0.0);
    double bound = fixed_obj;
    // A multiplier whose row side is infinite stays zero in dual_y, which can weaken the bound but
    // keeps it valid.
    for (int i = 0; i < m; ++i) {
        if (y[i] > 0 && rlo[i] > -1e30) {
            dual_y[i] = y[i];
            bound += y[i] * rlo[i];
        } else if (y[i] < 0 && rhi[i] < 1e30) {
            dual_y[i] = y[i];
            bound += y[i] * rhi[i];
        }
    }
    const double *clo = si->getColLower(), *chi = si->getColUpper();
    // Stays true only if no held integer column can still move.
    bool at_candidate = true;
    for (size_t c = 0; c < keep.size() && at_candidate; ++c)
        if (!p->kind.empty() && p->kind[keep[c]] == static_cast<int>(VarKind::kInteger) &&
            clo[c] < chi[c])
            at_candidate = false;
    if (!root_seen) {
        lo_seen = lo_now;
        hi_seen = hi_now;
    }
    if (!root_seen && !at_candidate) {
        root_seen = true;
        for (size_t c = 0; c < keep.size(); ++c) {
            const int j = keep[c];
            lo_seen[j] = std::max(lo_seen[j], clo[c]);
            hi_seen[j] = std::min(hi_seen[j], chi[c]);
            // Crossed bounds drop this LP. As root_seen is already set, later LPs of the round use
            // the untightened bounds.
            if (lo_seen[j] > hi_seen[j]) {
                lo_seen = lo_now;
                hi_seen = hi_now;
                return;
            }
        }
    }
    const CoinBigIndex *start = a->getVectorStarts();
    const int *len = a->getVectorLengths(), *ind = a->getIndices();
    const double *val = a->getElements();
    dual_d.assign(p->ncols, 0.0);
    for (size_t c = 0; c < keep.size(); ++c) {
        const int j = keep[c];
        // Recomputed from dual_y rather than read from the solver, because the bound holds only if
        // the reduced costs match the multipliers actually kept.
        double d = cost_min[j];
        for (CoinBigIndex k = start[c]; k < start[c] + len[c]; ++k)
            if (ind[k] < m)
                d -= dual_y[ind[k]] * val[k];
        dual_d[j] = d;
        if (d > 0) {
            // A reduced cost that pushes towards an infinite bound gives no finite bound, so the
            // LP is dropped and the earlier best stays.
            if (lo_seen[j] <= -kInf)
                return;
            bound += d * lo_seen[j];
        } else if (d < 0) {
            if (hi_seen[j] >= kInf)
                return;
            bound += d * hi_seen[j];
        }
    }
    if (bound > dual_bound) {
        dual_bound = bound;
        dual_rc = dual_d;
        dual_lo = lo_seen;
        dual_hi = hi_seen;
    }
}

int ColumnMap::fix_by_reduced_cost(const Incumbent &kept)
{
    if (kept.point.empty() || dual_rc.empty() || dual_bound <= -kInf)
        return 0;
    // The kept objective in CBC's minimised sense without offset; dual_bound already includes
    // fixed_obj, so the two compare directly.
    const double cutoff = p->sense * (kept.point_obj - p->offset);
    const double room = cutoff - dual_bound + 1e-7 * (1 + std::fabs(cutoff));
    if (room < 0)
        return 0;
    int count = 0;
    for (int j = 0; j < p->ncols; ++j) {
        if (p->kind.empty() || p->kind[j] != static_cast<int>(VarKind::kInteger) ||
            lo_now[j] >= hi_now[j])
            continue;
        const double d = dual_rc[j];
        if (d > 0) {
            // With cutoff 100, dual_bound 90, d = 4 and dual_lo 0, room is just over 10 and hi is
            // 2: moving to 3 would add 12 and pass the cutoff.
            double hi = std::floor(dual_lo[j] + room / d + 1e-9);
            // A bound that would cut off the kept point is not applied.
            if (hi < hi_now[j] && kept.point[j] <= hi + kept.int_tol) {
                hi_now[j] = std::max(hi, lo_now[j]);
                ++count;
            }
        } else if (d < 0) {
            // The mirror case: a negative reduced cost holds the column near its upper bound, so
            // the lower one rises.
            double lo = std::ceil(dual_hi[j] - room / -d - 1e-9);
            if (lo > lo_now[j] && kept.point[j] >= lo - kept.int_tol) {
                lo_now[j] = std::min(lo, hi_now[j]);
                ++count;
            }
        }
    }
    fixed_count += count;
    return count;
}

double ColumnMap::capped(double bound, const Incumbent &kept) const
{
    if (fixed_count == 0 || kept.point.empty())
        return bound;
    // fixed_obj comes off because caller() adds it back. Minimising without offset, a kept point
    // of 50 and fixed_obj 5 cap a round bound of 60 at 45, which caller() reports as 50.
    return std::min(bound, p->sense * (kept.point_obj - p->offset) - fixed_obj);
}

}   // namespace hvx::solve::cbc
