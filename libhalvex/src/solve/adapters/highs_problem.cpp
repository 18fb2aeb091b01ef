// highs_problem.cpp: a Problem handed to a HiGHS instance, and what the
// instance holds read back: the point, basis, rays and ranges.
#include "solve/adapters/highs_internal.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace hvx::solve::highs {

// Hands the linear part of p to HiGHS, and for a MIP the integrality of its
// columns: bounds at the library's infinity become HiGHS's, and a problem
// without a column start list gets the empty one.  False when HiGHS refused
// the model.
bool pass_lp(void *h, const Problem &p, bool is_mip)
{
    std::vector<double> clo(p.ncols), chi(p.ncols), rlo(p.nrows), rhi(p.nrows);
    for (int j = 0; j < p.ncols; ++j) {
        clo[j] = to_highs(p.col_lo[j]);
        chi[j] = to_highs(p.col_hi[j]);
    }
    for (int i = 0; i < p.nrows; ++i) {
        rlo[i] = to_highs(p.row_lo[i]);
        rhi[i] = to_highs(p.row_hi[i]);
    }
    // The matrix goes as it is: HiGHS copies it, and its integers are ours.
    static_assert(std::is_same_v<HighsInt, int>, "HiGHS built with 32-bit indices");
    std::vector<int> no_entries;
    if (p.a_start.empty())
        no_entries.assign(static_cast<size_t>(p.ncols) + 1, 0);
    const int *astart = p.a_start.empty() ? no_entries.data() : p.a_start.data();
    if (Highs_passLp(h, p.ncols, p.nrows, static_cast<HighsInt>(p.a_index.size()),
                     kHighsMatrixFormatColwise,
                     p.sense < 0 ? kHighsObjSenseMaximize : kHighsObjSenseMinimize, p.offset,
                     p.cost.data(), clo.data(), chi.data(), rlo.data(), rhi.data(), astart,
                     p.a_index.data(), p.a_value.data()) == kHighsStatusError)
        return false;
    if (is_mip && p.ncols > 0) {
        std::vector<HighsInt> integ(p.kind.begin(), p.kind.end());
        Highs_changeColsIntegralityByRange(h, 0, p.ncols - 1, integ.data());
    }
    return true;
}

double info_double(void *h, const char *name, double dflt)
{
    double v = dflt;
    if (Highs_getDoubleInfoValue(h, name, &v) != kHighsStatusOk)
        return dflt;
    return v;
}

// HiGHS hands out -0.0 (a zero reduced cost of a maximisation, a value
// moved onto a zero bound); users and files see 0.
void drop_negative_zeros(std::vector<double> &v)
{
    for (double &x : v)
        x += 0.0;   // -0.0 + 0.0 is +0.0; every other value is unchanged
}

// Lower-triangular column-wise Hessian with 0.5 x'Hx == sum q x_i x_j.
void build_hessian(const Problem &p, std::vector<HighsInt> &start, std::vector<HighsInt> &index,
                   std::vector<double> &value)
{
    std::map<std::pair<int, int>, double> entries;   // (col, row), row >= col
    for (size_t k = 0; k < p.q_val.size(); ++k) {
        int i = p.q_row[k], j = p.q_col[k];
        int r = std::max(i, j), c = std::min(i, j);
        double v = p.q_val[k] * (i == j ? 2.0 : 1.0);
        entries[{c, r}] += v;
    }
    start.assign(static_cast<size_t>(p.ncols) + 1, 0);
    for (const auto &[key, v] : entries)
        if (v != 0.0)
            ++start[static_cast<size_t>(key.first) + 1];
    for (int c = 0; c < p.ncols; ++c)
        start[c + 1] += start[c];
    index.clear();
    value.clear();
    for (const auto &[key, v] : entries)
        if (v != 0.0) {
            index.push_back(key.second);
            value.push_back(v);
        }
    start.pop_back();
}

// HiGHS ranges each column's cost, the active bound of a nonbasic column and
// each row's active bound.  A bound that is not active (every bound of a
// basic column, the other bound of a nonbasic one) can move freely away from
// the column's value: down to no limit for a lower bound, up to no limit for
// an upper one, and only as far as the value on the other side.
void fill_ranging(void *h, const Problem &p, Result &r)
{
    const size_t nc = static_cast<size_t>(p.ncols), nr = static_cast<size_t>(p.nrows);
    std::vector<double> cu(nc), cuo(nc), cd(nc), cdo(nc), bu(nc), buo(nc), bd(nc), bdo(nc);
    std::vector<HighsInt> cui(nc), cuu(nc), cdi(nc), cdu(nc), bui(nc), buu(nc), bdi(nc), bdu(nc);
    std::vector<double> ru(nr), ruo(nr), rd(nr), rdo(nr);
    std::vector<HighsInt> rui(nr), ruu(nr), rdi(nr), rdu(nr);
    if (Highs_getRanging(h, cu.data(), cuo.data(), cui.data(), cuu.data(), cd.data(), cdo.data(),
                         cdi.data(), cdu.data(), bu.data(), buo.data(), bui.data(), buu.data(),
                         bd.data(), bdo.data(), bdi.data(), bdu.data(), ru.data(), ruo.data(),
                         rui.data(), ruu.data(), rd.data(), rdo.data(), rdi.data(),
                         rdu.data()) != kHighsStatusOk)
        return;
    r.sa_obj_low.resize(nc);
    r.sa_obj_up.resize(nc);
    r.sa_lb_low.assign(nc, -kInf);
    r.sa_lb_up.resize(nc);
    r.sa_ub_low.resize(nc);
    r.sa_ub_up.assign(nc, kInf);
    for (size_t j = 0; j < nc; ++j) {
        r.sa_obj_low[j] = from_highs(cd[j]);
        r.sa_obj_up[j] = from_highs(cu[j]);
        const double x = r.x[j];
        r.sa_lb_up[j] = x;
        r.sa_ub_low[j] = x;
        if (r.vbasis[j] == -1) {
            r.sa_lb_low[j] = from_highs(bd[j]);
            r.sa_lb_up[j] = from_highs(bu[j]);
        } else if (r.vbasis[j] == -2) {
            r.sa_ub_low[j] = from_highs(bd[j]);
            r.sa_ub_up[j] = from_highs(bu[j]);
        }
    }
    r.sa_rhs_low.resize(nr);
    r.sa_rhs_up.resize(nr);
    // The right-hand side of a row whose slack is basic can move away from
    // the row's activity without limit, and towards it until it reaches it.
    for (size_t i = 0; i < nr; ++i) {
        const bool below = p.row_hi[i]<kInf, above = p.row_lo[i]> - kInf;
        if (r.cbasis[i] == 0 && below != above) {
            r.sa_rhs_low[i] = below ? r.row_activity[i] : -kInf;
            r.sa_rhs_up[i] = below ? kInf : r.row_activity[i];
        } else {
            r.sa_rhs_low[i] = from_highs(rd[i]);
            r.sa_rhs_up[i] = from_highs(ru[i]);
        }
    }
    r.has_ranging = true;
}

// The violation that a dual ray y proves: rows weighted by y (a positive
// weight on a row's lower side, a negative one on its upper side) give
// (A'y)x >= y'b, while the column bounds allow at most max (A'y)x; the proof
// is y'b minus that maximum, positive for a certificate.  NaN when a needed
// side or bound is infinite.
double farkas_violation(const Problem &p, const std::vector<double> &y)
{
    double rhs = 0.0;
    for (int i = 0; i < p.nrows; ++i) {
        if (y[i] == 0.0)
            continue;
        double side = y[i] > 0 ? p.row_lo[i] : p.row_hi[i];
        if (side <= -kInf || side >= kInf)
            return NAN;
        rhs += y[i] * side;
    }
    double most = 0.0;
    for (int j = 0; j < p.ncols; ++j) {
        double c = 0.0;
        if (!p.a_start.empty())
            for (int k = p.a_start[j]; k < p.a_start[j + 1]; ++k)
                c += p.a_value[k] * y[p.a_index[k]];
        if (std::abs(c) < 1e-12)
            continue;
        double bound = c > 0 ? p.col_hi[j] : p.col_lo[j];
        if (bound <= -kInf || bound >= kInf)
            return NAN;
        most += c * bound;
    }
    return rhs - most;
}

void fill_rays(void *h, const Problem &p, Result &r)
{
    HighsInt has = 0;
    if (r.status == kUnbounded) {
        std::vector<double> ray(static_cast<size_t>(p.ncols));
        if (Highs_getPrimalRay(h, &has, ray.data()) == kHighsStatusOk && has) {
            drop_negative_zeros(ray);
            r.unbd_ray = std::move(ray);
            r.has_unbd_ray = true;
        }
    } else if (r.status == kInfeasible) {
        std::vector<double> ray(static_cast<size_t>(p.nrows));
        if (Highs_getDualRay(h, &has, ray.data()) == kHighsStatusOk && has) {
            // The ray's sign is HiGHS's own; the one that proves a positive
            // violation under the weighting above is kept.
            double proof = farkas_violation(p, ray);
            if (!(proof > 0)) {
                for (double &v : ray)
                    v = -v;
                proof = farkas_violation(p, ray);
            }
            if (proof > 0) {
                drop_negative_zeros(ray);
                r.farkas_dual = std::move(ray);
                r.farkas_proof = proof;
                r.has_farkas = true;
            }
        }
    }
}

bool is_mip_problem(const Problem &p)
{
    return std::any_of(p.kind.begin(), p.kind.end(), [](int k) { return k != 0; });
}

// Hands the whole problem to h, replacing whatever it held.  False with
// r's status and error set when HiGHS refuses it.
bool pass_whole(void *h, const Problem &p, Result &r)
{
    const bool is_mip = is_mip_problem(p);
    const bool has_q = !p.q_val.empty();
    if (!pass_lp(h, p, is_mip)) {
        r.status = kNumeric;
        r.error = "HiGHS refused the model";
        r.failure = Failure::kRefused;
        return false;
    }
    if (has_q) {
        std::vector<HighsInt> qs, qi;
        std::vector<double> qv;
        build_hessian(p, qs, qi, qv);
        if (!qv.empty() && Highs_passHessian(h, p.ncols, static_cast<HighsInt>(qv.size()),
                                             kHighsHessianFormatTriangular, qs.data(), qi.data(),
                                             qv.data()) == kHighsStatusError) {
            r.status = kNumeric;
            r.error = "HiGHS refused the quadratic objective";
            r.failure = Failure::kRefused;
            return false;
        }
    }
    if (!p.start.empty()) {
        std::vector<HighsInt> idx;
        std::vector<double> val;
        for (int j = 0; j < p.ncols; ++j)
            if (p.start[j] != 1e101) {
                idx.push_back(j);
                val.push_back(p.start[j]);
            }
        if (!idx.empty())
            Highs_setSparseSolution(h, static_cast<HighsInt>(idx.size()), idx.data(), val.data());
    }
    return true;
}

// The point of a model HiGHS calls empty: every variable at its bound
// nearest zero, as the costs are zero.
void empty_model_point(const Problem &p, bool is_mip, double sign, Result &r)
{
    for (int j = 0; j < p.ncols; ++j) {
        double lo = p.col_lo[j], hi = p.col_hi[j];
        double v = 0.0;
        if (lo > 0)
            v = lo;
        else if (hi < 0)
            v = hi;
        if (p.cost[j] * sign > 0 && lo > -kInf)
            v = lo;
        else if (p.cost[j] * sign < 0 && hi < kInf)
            v = hi;
        r.x[j] = v;
    }
    r.objval = p.offset;
    for (int j = 0; j < p.ncols; ++j)
        r.objval += p.cost[j] * r.x[j];
    r.has_duals = !is_mip;
    r.rc = p.cost;
}

// The basis of an LP's optimum, in the library's numbering.
void read_basis(void *h, const Problem &p, Result &r)
{
    // Read straight into the result's arrays and mapped there.
    r.vbasis.resize(p.ncols);
    r.cbasis.resize(p.nrows);
    if (Highs_getBasis(h, r.vbasis.data(), r.cbasis.data()) == kHighsStatusOk) {
        r.has_basis = true;
        auto map = [](HighsInt s) {
            switch (s) {
            case kHighsBasisStatusBasic: return 0;
            case kHighsBasisStatusUpper: return -2;
            case kHighsBasisStatusZero: return -3;
            default: return -1;
            }
        };
        for (int &s : r.vbasis)
            s = map(s);
        for (int &s : r.cbasis)
            s = s == kHighsBasisStatusBasic ? 0 : -1;
    } else {
        r.vbasis.clear();
        r.cbasis.clear();
    }
}

}   // namespace hvx::solve::highs
