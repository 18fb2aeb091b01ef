// Building calls: variables, rows, quadratic constraints, SOS, coefficient
// changes, objectives, and the clean helpers.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "api/entry.hpp"
#include "halvex.h"

using hvx::Access;
using hvx::ModelData;

namespace {

// Merges entries with equal keys into their first occurrence, in place;
// `same(k)` reports whether entry k repeats an earlier key and returns where
// that one now lives.  Returns the kept count.
template <class KeyAt, class Move, class Add>
int merge_in_place(int n, KeyAt key_at, Move move, Add add)
{
    // Slots 0 to out - 1 hold the distinct keys seen so far, in order of first appearance. out
    // never exceeds k, so moves cannot overwrite an entry still to be read. Keys 5, 3, 5 with
    // values 1, 2, 4 end as 5, 3 with values 5, 2, and the result is 2.
    int out = 0;
    // Both branches give the same result; the limit only decides how earlier keys are found. At 16
    // entries the direct search makes at most 120 comparisons and needs no allocation.
    if (n <= 16) {
        // A short row (most rows are) is searched directly: the kept
        // entries are the first `out`, each key moved along with it.
        for (int k = 0; k < n; ++k) {
            const uint64_t key = key_at(k);
            int at = 0;
            while (at < out && key_at(at) != key)
                ++at;
            if (at < out) {
                add(at, k);
            } else {
                // Until the first duplicate turns up, out equals k and the entry is already in
                // place.
                if (out != k)
                    move(out, k);
                ++out;
            }
        }
        return out;
    }
    // Maps each key to the slot its first occurrence now fills, not to its original position.
    std::unordered_map<uint64_t, int> first;
    first.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        // emplace leaves an existing key untouched, so for a duplicate it->second is still the
        // first slot. out is offered as the slot but used up only when the key is new.
        auto [it, fresh] = first.emplace(key_at(k), out);
        if (fresh) {
            if (out != k)
                move(out, k);
            ++out;
        } else
            add(it->second, k);
    }
    return out;
}

}   // namespace

extern "C" {

// Like the other building calls here, this forwards its arguments untested under write access;
// checking them is left to the ModelData method.
int HVXaddvar(HVXmodel *model, int numnz, int *vind, double *vval, double obj, double lb, double ub,
              char vtype, const char *varname)
{
    return hvx::enter_model(model, "HVXaddvar", Access::kWrite, [&](ModelData &m) {
        m.add_var(numnz, vind, vval, obj, lb, ub, vtype, varname);
    });
}

// The whole block goes to add_vars in one entry to the model, not as repeated add_var calls.
int HVXaddvars(HVXmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval,
               double *obj, double *lb, double *ub, char *vtype, char **varnames)
{
    return hvx::enter_model(model, "HVXaddvars", Access::kWrite, [&](ModelData &m) {
        m.add_vars(numvars, numnz, vbeg, vind, vval, obj, lb, ub, vtype, varnames);
    });
}

// Repeated indices are not merged at this level. HVXclean2 works on the same index and value
// layout, so a caller can run it on cind and cval first.
int HVXaddconstr(HVXmodel *model, int numnz, int *cind, double *cval, char sense, double rhs,
                 const char *constrname)
{
    return hvx::enter_model(model, "HVXaddconstr", Access::kWrite, [&](ModelData &m) {
        m.add_constr(numnz, cind, cval, sense, rhs, constrname);
    });
}

int HVXaddconstrs(HVXmodel *model, int numconstrs, int numnz, int *cbeg, int *cind, double *cval,
                  char *sense, double *rhs, char **constrnames)
{
    return hvx::enter_model(model, "HVXaddconstrs", Access::kWrite, [&](ModelData &m) {
        m.add_constrs(numconstrs, numnz, cbeg, cind, cval, sense, rhs, constrnames);
    });
}

// Takes two bounds in place of the sense and right-hand side of HVXaddconstr.
int HVXaddrangeconstr(HVXmodel *model, int numnz, int *cind, double *cval, double lower,
                      double upper, const char *constrname)
{
    return hvx::enter_model(model, "HVXaddrangeconstr", Access::kWrite, [&](ModelData &m) {
        m.add_range(numnz, cind, cval, lower, upper, constrname);
    });
}

// The linear part has the layout HVXclean2 accepts, and the quadratic triples have that of
// HVXclean3.
int HVXaddqconstr(HVXmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow,
                  int *qcol, double *qval, char sense, double rhs, const char *QCname)
{
    return hvx::enter_model(model, "HVXaddqconstr", Access::kWrite, [&](ModelData &m) {
        m.add_qconstr(numlnz, lind, lval, numqnz, qrow, qcol, qval, sense, rhs, QCname);
    });
}

int HVXchgcoeffs(HVXmodel *model, int cnt, int *cind, int *vind, double *val)
{
    return hvx::enter_model(model, "HVXchgcoeffs", Access::kWrite,
                            [&](ModelData &m) { m.chg_coeffs(cnt, cind, vind, val); });
}

int HVXaddsos(HVXmodel *model, int numsos, int nummembers, int *types, int *beg, int *ind,
              double *weight)
{
    return hvx::enter_model(model, "HVXaddsos", Access::kWrite, [&](ModelData &m) {
        m.add_sos(numsos, nummembers, types, beg, ind, weight);
    });
}

// Linear and quadratic terms travel in one call, so the whole objective is handed over in a single
// entry to the model.
int HVXsetobjective(HVXmodel *model, int sense, double constant, int lnz, const int *lind,
                    const double *lval, int qnz, const int *qrow, const int *qcol,
                    const double *qval)
{
    return hvx::enter_model(model, "HVXsetobjective", Access::kWrite, [&](ModelData &m) {
        m.set_objective(sense, constant, lnz, lind, lval, qnz, qrow, qcol, qval);
    });
}

// Carries linear terms only; there are no quadratic arguments as in HVXsetobjective.
int HVXsetobjectiven(HVXmodel *model, int index, int priority, double weight, double abstol,
                     double reltol, const char *name, double constant, int lnz, const int *lind,
                     const double *lval)
{
    return hvx::enter_model(model, "HVXsetobjectiven", Access::kWrite, [&](ModelData &m) {
        m.set_objective_n(index, priority, weight, abstol, reltol, name, constant, lnz, lind, lval);
    });
}

int HVXsetpwlobj(HVXmodel *model, int var, int npts, const double *x, const double *y)
{
    return hvx::enter_model(model, "HVXsetpwlobj", Access::kWrite,
                            [&](ModelData &m) { m.set_pwl_obj(var, npts, x, y); });
}

// The clean helpers keep the first occurrence of each index (so terms stay
// in the order they were written) and leave bad indices for the add call.
int HVXclean2(int *lenP, int *ind, double *val)
{
    if (!lenP)
        return HVX_ERROR_NULL_ARGUMENT;
    const int n = *lenP;
    // Zero, one or a negative length has nothing to merge, and returning here lets such a call
    // pass null arrays.
    if (n <= 1)
        return 0;
    if (!ind || !val)
        return HVX_ERROR_NULL_ARGUMENT;
    // Strictly increasing indices cannot repeat, so input such as 2, 5, 9 returns untouched after
    // one pass. Equal neighbours fail the test and go on to the merge, as does unsorted input
    // without repeats, which the merge leaves in its order.
    bool increasing = true;
    for (int k = 1; k < n && increasing; ++k)
        increasing = ind[k] > ind[k - 1];
    if (increasing)
        return 0;
    // There is no handle to report on, hence run_unowned; the hash map may throw when memory runs
    // out, and that must not escape a C call. Indices 4, 1, 4 with values 1, 2, 3 become 4, 1 with
    // values 4, 2 and length 2. Sums that come to zero are kept as entries.
    return hvx::run_unowned([&] {
        *lenP = merge_in_place(
            n, [&](int k) { return uint64_t(uint32_t(ind[k])); },
            [&](int to, int from) {
                ind[to] = ind[from];
                val[to] = val[from];
            },
            [&](int to, int from) { val[to] += val[from]; });
    });
}

// Does for index pairs what HVXclean2 does for single indices. Pairs are ordered, so (1, 2) and
// (2, 1) count as different and are not added together.
int HVXclean3(int *lenP, int *ind0, int *ind1, double *val)
{
    if (!lenP)
        return HVX_ERROR_NULL_ARGUMENT;
    const int n = *lenP;
    if (n <= 1)
        return 0;
    if (!ind0 || !ind1 || !val)
        return HVX_ERROR_NULL_ARGUMENT;
    bool increasing = true;
    // Compares by ind0 first and by ind1 on a tie; strict order again rules out repeats.
    for (int k = 1; k < n && increasing; ++k)
        increasing = ind0[k] > ind0[k - 1] || (ind0[k] == ind0[k - 1] && ind1[k] > ind1[k - 1]);
    if (increasing)
        return 0;
    // The key packs ind0 into the high 32 bits and ind1 into the low ones: (1, 2) gives 4294967298
    // and (2, 1) gives 8589934593. The casts to uint32_t matter for negative indices: without them
    // the sign bits of ind1 would spread over the high half and make different pairs collide.
    return hvx::run_unowned([&] {
        *lenP = merge_in_place(
            n, [&](int k) { return (uint64_t(uint32_t(ind0[k])) << 32) | uint32_t(ind1[k]); },
            [&](int to, int from) {
                ind0[to] = ind0[from];
                ind1[to] = ind1[from];
                val[to] = val[from];
            },
            [&](int to, int from) { val[to] += val[from]; });
    });
}

}   // extern "C"
