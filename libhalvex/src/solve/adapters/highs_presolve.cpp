// highs_presolve.cpp: a quiet HiGHS instance that presolves a problem, for
// the presolved model and for the columns presolve keeps.
#include "solve/adapters/highs_adapter.hpp"
#include "solve/adapters/highs_internal.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hvx::solve {

using namespace highs;

namespace {

// A quiet instance holding p for HiGHS's presolve; take() is false for what
// that presolve does not take (quadratic content, semi-continuous columns).
struct PresolveInstance {
    void *h = nullptr;
    bool is_mip = false;
    ~PresolveInstance()
    {
        if (h)
            Highs_destroy(h);
    }
    bool take(const Problem &p)
    {
        if (!p.q_val.empty())
            return false;
        for (int k : p.kind) {
            if (k == static_cast<int>(VarKind::kSemiContinuous) ||
                k == static_cast<int>(VarKind::kSemiInteger))
                return false;
            is_mip |= k != 0;
        }
        h = Highs_create();
        if (!h)
            return false;
        Highs_setBoolOptionValue(h, "output_flag", 0);
        return pass_lp(h, p, is_mip);
    }
    // Presolve ran and left a model (not one it found infeasible or unbounded).
    bool presolved()
    {
        if (Highs_presolve(h) == kHighsStatusError)
            return false;
        switch (Highs_getModelStatus(h)) {
        case kHighsModelStatusInfeasible:
        case kHighsModelStatusUnboundedOrInfeasible:
        case kHighsModelStatusUnbounded: return false;
        default: return true;
        }
    }
};

}   // namespace

bool presolve(const Problem &p, Problem &out)
{
    PresolveInstance inst;
    if (!inst.take(p))
        return false;
    void *h = inst.h;
    const bool is_mip = inst.is_mip;
    if (!inst.presolved())
        return false;
    HighsInt nc = Highs_getPresolvedNumCol(h), nr = Highs_getPresolvedNumRow(h),
             nz = Highs_getPresolvedNumNz(h);
    // Presolve also ends with nothing left when it finds the model
    // infeasible or unbounded, which its model status does not tell: an
    // empty result stands only for a model that has an optimum.
    if (nc == 0) {
        if (Highs_run(h) == kHighsStatusError ||
            Highs_getModelStatus(h) != kHighsModelStatusOptimal)
            return false;
    }
    std::vector<double> cost(nc), lo(nc), hi(nc), rl(nr), rh(nr), val(nz);
    std::vector<HighsInt> start(static_cast<size_t>(nc) + 1, 0), index(nz), integ(nc, 0);
    HighsInt sense = kHighsObjSenseMinimize;
    double offset = 0;
    if (Highs_getPresolvedLp(h, kHighsMatrixFormatColwise, &nc, &nr, &nz, &sense, &offset,
                             cost.data(), lo.data(), hi.data(), rl.data(), rh.data(), start.data(),
                             index.data(), val.data(),
                             is_mip ? integ.data() : nullptr) == kHighsStatusError)
        return false;
    auto from_highs = [](double v) { return v >= kInf ? kInf : (v <= -kInf ? -kInf : v); };
    out = Problem{};
    out.ncols = nc;
    out.nrows = nr;
    out.sense = sense == kHighsObjSenseMaximize ? -1 : 1;
    out.offset = offset;
    out.cost = cost;
    if (out.sense != p.sense) {
        // Presolve may hand back a maximisation as the minimisation of the
        // negated objective; turn it back, so that both have one optimum.
        for (double &c : out.cost)
            c = 0.0 - c;   // no negative zeros
        out.offset = 0.0 - out.offset;
        out.sense = p.sense;
    }
    out.col_lo.resize(nc);
    out.col_hi.resize(nc);
    for (HighsInt j = 0; j < nc; ++j) {
        out.col_lo[j] = from_highs(lo[j]);
        out.col_hi[j] = from_highs(hi[j]);
    }
    out.row_lo.resize(nr);
    out.row_hi.resize(nr);
    for (HighsInt i = 0; i < nr; ++i) {
        out.row_lo[i] = from_highs(rl[i]);
        out.row_hi[i] = from_highs(rh[i]);
    }
    out.kind.assign(integ.begin(), integ.end());
    out.a_start.assign(start.begin(), start.end());
    out.a_start[nc] = nz;
    out.a_index.assign(index.begin(), index.begin() + nz);
    out.a_value.assign(val.begin(), val.begin() + nz);
    return true;
}

bool presolve_kept_columns(const Problem &p, std::vector<char> &kept)
{
    PresolveInstance inst;
    if (!inst.take(p))
        return false;
    void *h = inst.h;
    // The presolved problem keeps the names of the columns it keeps: each
    // column is named by its position.
    char name[32];
    for (int j = 0; j < p.ncols; ++j) {
        std::snprintf(name, sizeof name, "%d", j);
        if (Highs_passColName(h, j, name) == kHighsStatusError)
            return false;
    }
    if (!inst.presolved())
        return false;
    const HighsInt nc = Highs_getPresolvedNumCol(h);
    // Nothing left also stands for an infeasible or unbounded model.
    if (nc == 0 && (Highs_run(h) == kHighsStatusError ||
                    Highs_getModelStatus(h) != kHighsModelStatusOptimal))
        return false;
    kept.assign(size_t(p.ncols), 0);
    std::vector<char> text(kHighsMaximumStringLength + 1, 0);
    for (HighsInt j = 0; j < nc; ++j) {
        if (Highs_getPresolvedColName(h, j, text.data()) == kHighsStatusError)
            return false;
        char *end = nullptr;
        const long at = std::strtol(text.data(), &end, 10);
        if (end == text.data() || *end != 0 || at < 0 || at >= p.ncols)
            return false;
        kept[size_t(at)] = 1;
    }
    return true;
}

}   // namespace hvx::solve
