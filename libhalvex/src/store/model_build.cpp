// model_build.cpp: the building calls of the store.  Each checks all of its
// input into local copies first; the model changes only when every check
// passed, so a refused call adds nothing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <unordered_map>

#include "registry/error.hpp"
#include "store/model.hpp"

namespace hvx {

namespace {

// An objective index must lie in 0..99999 for set_objective_n to accept it, which also keeps its
// index + 1 far from overflowing an int.
constexpr int kMaxSelectorCount = 100000;   // objectives, scenarios, start vectors

// Singular wording for check_index, whose message pairs it with the plural from kind_plural.
const char *kind_noun(int kind)
{
    switch (kind) {
    case kObjVar: return "variable";
    case kObjConstr: return "constraint";
    case kObjSos: return "SOS constraint";
    case kObjQConstr: return "quadratic constraint";
    case kObjGenConstr: return "general constraint";
    default: return "object";
    }
}

const char *kind_plural(int kind)
{
    switch (kind) {
    case kObjVar: return "variables";
    case kObjConstr: return "constraints";
    case kObjSos: return "SOS constraints";
    case kObjQConstr: return "quadratic constraints";
    case kObjGenConstr: return "general constraints";
    default: return "objects";
    }
}

// Must run before a count is used as a size: a negative int turned into size_t would ask reserve
// for an enormous amount. Zero passes.
void check_count(long long n, const char *what)
{
    if (n < 0)
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("negative ") + what + " " + std::to_string(n));
}

// Objects are numbered by int: a model never holds more than INT_MAX of a
// kind, counting pending additions.
void check_room(size_t have, long long more, const char *what)
{
    // The sum is formed in long long because it could overflow an int. Holding 2147483647 and
    // adding 1 gives 2147483648, which is refused, while reaching exactly INT_MAX is allowed.
    if (static_cast<long long>(have) + more > INT_MAX)
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("too many ") + what + ": " +
                                             std::to_string(have) + " + " + std::to_string(more) +
                                             " exceeds " + std::to_string(INT_MAX));
}

void check_array(const void *p, long long n, const char *what)
{
    // A null array is accepted when its count is zero, so callers may pass null for an empty part.
    // A negative count would pass here too, which is why check_count goes first.
    if (n > 0 && !p)
        fail(HVX_ERROR_NULL_ARGUMENT, std::string("NULL ") + what + " array");
}

// The counts and arrays of a linear part (index, coefficient) and a
// quadratic part (row, column, coefficient).
void check_lin_quad(int lnz, const int *lind, const double *lval, int qnz, const int *qrow,
                    const int *qcol, const double *qval)
{
    check_count(lnz, "linear nonzero count");
    check_count(qnz, "quadratic nonzero count");
    check_array(lind, lnz, "linear index");
    check_array(lval, lnz, "linear coefficient");
    check_array(qrow, qnz, "quadratic row");
    check_array(qcol, qnz, "quadratic column");
    check_array(qval, qnz, "quadratic coefficient");
}

void check_index(long long i, size_t n, int kind)
{
    // The index equal to n is already out of range, and with n at zero no index is accepted.
    // Taking i as long long lets int callers pass negative values unchanged into the message.
    if (i < 0 || size_t(i) >= n)
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE, std::string(kind_noun(kind)) + " index " +
                                               std::to_string(i) + " out of range (" +
                                               std::to_string(n) + " " + kind_plural(kind) + ")");
}

// The starts of `count` packed rows or columns of `numnz` entries: each
// within 0..numnz and none before the one ahead of it.
void check_starts(const int *beg, int count, int numnz, const char *what, const char *object)
{
    // Each row ends where the next begins and the last ends at numnz. Starts {0, 2, 2} with 5
    // entries give 0..2, an empty row at 2, and 2..5. Starts {0, 3, 2} fail at row 1, since 3 lies
    // past its end 2.
    for (int k = 0; k < count; ++k) {
        int end = k + 1 < count ? beg[k + 1] : numnz;
        // Testing end against numnz as well keeps a too large following start from being accepted
        // as the end of this row. The first start need not be 0; entries before it then belong to
        // no row.
        if (beg[k] < 0 || beg[k] > end || end > numnz)
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 std::string(what) + " starts not ascending within 0.." + std::to_string(numnz) +
                     " at " + object + " " + std::to_string(k));
    }
}

// A null name is stored as an empty string; building a std::string straight from a null pointer
// would be undefined.
std::string name_of(const char *name) { return name ? std::string(name) : std::string(); }

// Pairs (index, value) checked against n objects of `kind`, values finite.
void check_pairs(int len, const int *ind, const double *val, size_t n, int kind, const char *what)
{
    // The common case, every pair good, decided inline; the first bad one
    // then fails through the checks that word the error.
    for (int k = 0; k < len; ++k) {
        // The value test is written as a negated "less than" so that NaN is caught too: a
        // comparison with NaN is false, and the negation makes it bad.
        if (ind[k] < 0 || size_t(ind[k]) >= n || !(std::fabs(val[k]) < kInf)) {
            // The index is judged before the value, so a pair wrong in both respects is reported
            // for its index.
            check_index(ind[k], n, kind);
            checked_coef(val[k], what);
        }
    }
}

// Merges checked pairs into `out`: repeats summed into the first occurrence,
// zeros dropped.  `mk` is a marker with at least n entries, all -1.
void merge_pairs(int len, const int *ind, const double *val, std::vector<int> &mk,
                 std::vector<Nz> &out)
{
    // Whatever the vector held is discarded, so one vector can be reused for row after row. The
    // entries are assumed to have passed check_pairs, because the indices are used below to
    // address the marker directly.
    out.clear();
    out.reserve(size_t(len));
    // Increasing indices (the rows of a sparse matrix) repeat none.
    int k = 1;
    // Compares neighbours only, stopping at the first index that does not rise. With zero or one
    // entry k is already at len, so the quick path below takes these rows as well.
    while (k < len && ind[k] > ind[k - 1])
        ++k;
    if (k >= len) {
        for (k = 0; k < len; ++k)
            if (val[k] != 0.0)
                out.push_back({ind[k], val[k]});
        // This path has not touched the marker, so there is nothing to reset.
        return;
    }
    for (int k = 0; k < len; ++k) {
        // The marker holds the position in `out` of an index already seen, or -1. Pairs (3, 2.0),
        // (1, 5.0), (3, -2.0) put index 3 at position 0 and index 1 at position 1, then add -2.0
        // to position 0. That sum is 0, so only (1, 5.0) remains.
        int &slot = mk[size_t(ind[k])];
        if (slot < 0) {
            slot = int(out.size());
            out.push_back({ind[k], val[k]});
        } else
            out[size_t(slot)].v += val[k];
    }
    // Restores the -1 entries that the next merge relies on, touching just the indices used here
    // rather than the whole marker. It has to precede the erase: an entry that summed to zero
    // would otherwise vanish from `out` with its marker still set.
    for (const Nz &z : out)
        mk[size_t(z.j)] = -1;
    // Zeros are removed only after summing, since a value of zero may still gain from a later
    // repeat and a nonzero one may cancel.
    out.erase(std::remove_if(out.begin(), out.end(), [](const Nz &z) { return z.v == 0.0; }),
              out.end());
}

// A row as a sparse matrix's row usually comes: indices strictly increasing
// and below n, values finite.  Such a row is stored (its zeros dropped)
// after one test of its entries, instead of the checks and the merge; false
// for any other row, which those then take.
bool take_increasing_row(int len, const int *ind, const double *val, size_t n,
                         std::vector<Nz> &out)
{
    out.clear();
    // An empty row returns before ind[0] is read, so null arrays do no harm here.
    if (len <= 0)
        return true;
    // Increasing from a first index >= 0 to a last one below n: all within.
    bool ok = ind[0] >= 0 && size_t(ind[len - 1]) < n;
    int zeros = 0;
    // The tests are gathered into one flag without leaving the loop early. Together with the first
    // and last index tests, strict increase proves that the indices between are in range and that
    // none repeats.
    for (int k = 1; k < len; ++k)
        ok &= ind[k] > ind[k - 1];
    for (int k = 0; k < len; ++k) {
        // False for NaN as well as for infinite values, so both send the row on to the checks that
        // report them.
        ok &= std::fabs(val[k]) < kInf;
        zeros += val[k] == 0.0;
    }
    if (!ok)
        return false;
    // The size is exact because the zeros were counted: 4 entries with 1 zero give 3. The loop
    // below writes through a raw pointer and must store exactly that many.
    out.resize(size_t(len - zeros));
    Nz *w = out.data();
    // With no zeros counted, the value test is skipped for the whole row.
    for (int k = 0; k < len; ++k)
        if (!zeros || val[k] != 0.0)
            *w++ = {ind[k], val[k]};
    return true;
}

// A short row of distinct indices below n with finite values (as a row
// written out by hand usually is, in any order): stored in its order, zeros
// dropped, without the marker that merge_pairs needs; false for any other
// row.
bool take_distinct_short_row(int len, const int *ind, const double *val, size_t n,
                             std::vector<Nz> &out)
{
    constexpr int kShort = 8;
    // Comparing every pair is cheap only for short rows: 8 entries need 28 comparisons. Longer
    // ones go to the marker instead.
    if (len > kShort)
        return false;
    bool ok = true;
    int zeros = 0;
    for (int k = 0; k < len; ++k) {
        ok &= ind[k] >= 0 && size_t(ind[k]) < n && std::fabs(val[k]) < kInf;
        zeros += val[k] == 0.0;
        // Compares the entry with those before it, which covers each pair once. A repeat clears
        // the flag, because the values would then have to be summed.
        for (int l = 0; l < k; ++l)
            ok &= ind[l] != ind[k];
    }
    // A refusal leaves `out` as it was; merge_pairs clears it before filling it.
    if (!ok)
        return false;
    out.clear();
    out.resize(size_t(len - zeros));
    Nz *w = out.data();
    for (int k = 0; k < len; ++k)
        if (!zeros || val[k] != 0.0)
            *w++ = {ind[k], val[k]};
    return true;
}

// Quadratic triples checked against n variables; identical (i, j) merged.
void merge_triples(int len, const int *row, const int *col, const double *val, size_t n,
                   std::vector<QTerm> &out)
{
    // Unlike merge_pairs, this function does its own checking, in a full pass before `out` is
    // touched. Callers therefore run it while their result is still local.
    for (int k = 0; k < len; ++k) {
        check_index(row[k], n, kObjVar);
        check_index(col[k], n, kObjVar);
        checked_coef(val[k], "quadratic coefficient");
    }
    out.clear();
    out.reserve(size_t(len));
    std::unordered_map<uint64_t, size_t> seen;
    seen.reserve(size_t(len));
    for (int k = 0; k < len; ++k) {
        // Row in the upper 32 bits and column in the lower give each ordered pair its own key: (1,
        // 2) becomes 4294967298. The pairs (1, 2) and (2, 1) get different keys and stay separate
        // terms.
        uint64_t key = (uint64_t(uint32_t(row[k])) << 32) | uint32_t(col[k]);
        // The stored value is the position the term will take if it is new. For a known key
        // emplace inserts nothing and returns the existing entry, whose position receives the sum.
        auto [it, fresh] = seen.emplace(key, out.size());
        if (fresh)
            out.push_back({row[k], col[k], val[k]});
        else
            out[it->second].v += val[k];
    }
    // Erasing shifts the later terms, so the positions in `seen` no longer hold after this and
    // must not be used.
    out.erase(std::remove_if(out.begin(), out.end(), [](const QTerm &t) { return t.v == 0.0; }),
              out.end());
}

}   // namespace

// ---------------------------------------------------------------- variables

namespace {

void push_var(VarStore &s, double obj, double lb, double ub, char vtype, std::string name)
{
    // The old count goes to every column, and s.n advances only after the last push, so the
    // columns stay aligned on the same variable.
    const size_t n = s.n;
    s.lb.push(lb, n);
    s.ub.push(ub, n);
    s.obj.push(obj, n);
    s.vtype.push(vtype, n);
    s.name.push(std::move(name), n);
    s.n = n + 1;
}

}   // namespace

// Checks the variable and its column, merges the column into a local vector, and then queues the
// variable and its nonzeros. The nonzeros do not live in the variable record: they become
// operations that name a constraint and the new variable.
void ModelData::add_var(int numnz, const int *vind, const double *vval, double obj, double lb,
                        double ub, char vtype, const char *name)
{
    latched_update_mode();
    check_count(numnz, "nonzero count");
    check_array(vind, numnz, "constraint index");
    check_array(vval, numnz, "coefficient");
    // The returned values replace the arguments, so it is the checked results that get stored.
    obj = checked_coef(obj, "objective coefficient");
    lb = checked_bound(lb, "lower bound");
    ub = checked_bound(ub, "upper bound");
    checked_vtype(vtype);
    const size_t nrows = ext_count(kObjConstr);
    check_pairs(numnz, vind, vval, nrows, kObjConstr, "coefficient");

    std::vector<Nz> col;
    merge_pairs(numnz, vind, vval, var_marker(nrows), col);
    // Read before push_var, while the count of variables is still the index the new one will take.
    const int j = int(ext_count(kObjVar));
    push_var(pend.vars, obj, lb, ub, vtype, name_of(name));
    for (const Nz &z : col)
        pend.ops.push_back({OpKind::kColNz, 0, z.j, j, 0, 0, z.v});
    pend.data_changed = true;
    // The flag is only ever raised here. A column that is empty after merging, for example because
    // its values cancelled, leaves it as it was.
    pend.matrix_changed |= !col.empty();
}

void ModelData::add_vars(int numvars, int numnz, const int *vbeg, const int *vind,
                         const double *vval, const double *obj, const double *lb, const double *ub,
                         const char *vtype, const char *const *names)
{
    latched_update_mode();
    check_count(numvars, "variable count");
    check_count(numnz, "nonzero count");
    // With no variables the call ends before any array is looked at, and a positive numnz is
    // ignored.
    if (numvars == 0)
        return;
    check_room(ext_count(kObjVar), numvars, "variables");
    // When numnz is zero the start and entry arrays are not read and may be null.
    if (numnz > 0) {
        check_array(vbeg, numvars, "column start");
        check_array(vind, numnz, "constraint index");
        check_array(vval, numnz, "coefficient");
        check_starts(vbeg, numvars, numnz, "column", "variable");
    }
    const size_t nrows = ext_count(kObjConstr);
    check_pairs(numnz, vind, vval, nrows, kObjConstr, "coefficient");
    // Checked in full before anything is stored, then stored from the
    // caller's arrays (no copies of a million values held meanwhile).
    for (int k = 0; k < numvars; ++k) {
        // The attribute arrays are optional, so each is tested for null before it is checked. The
        // defaults are supplied when the values are stored.
        if (obj)
            checked_coef(obj[k], "objective coefficient");
        if (lb)
            checked_bound(lb[k], "lower bound");
        if (ub)
            checked_bound(ub[k], "upper bound");
        if (vtype)
            checked_vtype(vtype[k]);
    }

    // j0 numbers variables across the model, while n below counts the pending ones only. With 10
    // variables in the model and 2 more pending, n is 2, j0 is 12, and the second new variable (k
    // = 1) becomes 13.
    const size_t j0 = ext_count(kObjVar);
    VarStore &s = pend.vars;
    const size_t n = s.n, count = size_t(numvars);
    // The check loop drops what checked_bound returns, so bounds at or beyond the infinity value
    // are brought to exactly plus or minus kInf here.
    auto bound = [](double v) { return v >= kInf ? kInf : v <= -kInf ? -kInf : v; };
    // Missing arrays give a lower bound of 0, an infinite upper bound, objective coefficient 0,
    // type 'C' and empty names.
    s.lb.push_each(count, n, [&](size_t k) { return lb ? bound(lb[k]) : 0.0; });
    s.ub.push_each(count, n, [&](size_t k) { return ub ? bound(ub[k]) : kInf; });
    s.obj.push_each(count, n, [&](size_t k) { return obj ? obj[k] : 0.0; });
    s.vtype.push_each(count, n, [&](size_t k) { return vtype ? vtype[k] : 'C'; });
    s.name.push_each(count, n, [&](size_t k) { return names ? name_of(names[k]) : std::string(); });
    s.n = n + count;
    if (numnz > 0) {
        // One marker serves every column, which works because merge_pairs hands it back filled
        // with -1.
        std::vector<int> &mk = var_marker(nrows);
        std::vector<Nz> col;
        for (int k = 0; k < numvars; ++k) {
            // The same slicing that check_starts approved: starts {0, 2} with 5 entries give the
            // first variable entries 0 and 1, the second entries 2 to 4.
            int beg = vbeg[k], end = k + 1 < numvars ? vbeg[k + 1] : numnz;
            merge_pairs(end - beg, vind + beg, vval + beg, mk, col);
            for (const Nz &z : col)
                pend.ops.push_back({OpKind::kColNz, 0, z.j, int(j0) + k, 0, 0, z.v});
            pend.matrix_changed |= !col.empty();
        }
    }
    pend.data_changed = true;
}

// ---------------------------------------------------------------- linear rows

namespace {

// A new row starts with its range flag at 0 and both limits at 0.0. add_range sets them afterwards
// for a two-sided row.
void push_row(RowStore &s, std::vector<Nz> nz, char sense, double rhs, std::string name)
{
    const size_t n = s.n;
    s.nz.push(std::move(nz), n);
    s.sense.push(sense, n);
    s.rhs.push(rhs, n);
    s.name.push(std::move(name), n);
    s.range.push(0, n);
    s.range_lo.push(0.0, n);
    s.range_hi.push(0.0, n);
    s.n = n + 1;
}

}   // namespace

// The mirror of add_var, but the merged entries are stored in the row itself, so no coefficient
// operations are queued and matrix_changed is left alone.
void ModelData::add_constr(int numnz, const int *cind, const double *cval, char sense, double rhs,
                           const char *name)
{
    latched_update_mode();
    check_count(numnz, "nonzero count");
    check_array(cind, numnz, "variable index");
    check_array(cval, numnz, "coefficient");
    checked_sense(sense, "constraint sense");
    rhs = checked_bound(rhs, "right-hand side");
    const size_t nvars = ext_count(kObjVar);
    check_pairs(numnz, cind, cval, nvars, kObjVar, "coefficient");

    std::vector<Nz> row;
    merge_pairs(numnz, cind, cval, var_marker(nvars), row);
    push_row(pend.rows, std::move(row), sense, rhs, name_of(name));
    pend.data_changed = true;
}

void ModelData::add_constrs(int numconstrs, int numnz, const int *cbeg, const int *cind,
                            const double *cval, const char *sense, const double *rhs,
                            const char *const *names)
{
    latched_update_mode();
    check_count(numconstrs, "constraint count");
    check_count(numnz, "nonzero count");
    if (numconstrs == 0)
        return;
    check_room(ext_count(kObjConstr), numconstrs, "constraints");
    // Sense and right-hand side are required for every row, whereas add_vars falls back to
    // defaults for its missing arrays.
    check_array(sense, numconstrs, "sense");
    check_array(rhs, numconstrs, "right-hand side");
    if (numnz > 0) {
        check_array(cbeg, numconstrs, "row start");
        check_array(cind, numnz, "variable index");
        check_array(cval, numnz, "coefficient");
        check_starts(cbeg, numconstrs, numnz, "row", "constraint");
    }
    // Keeps the values checked_bound returned, so that the pending rows receive those and not the
    // caller's raw numbers.
    std::vector<double> r(size_t(numconstrs), 0.0);
    for (int k = 0; k < numconstrs; ++k) {
        checked_sense(sense[k], "constraint sense");
        r[size_t(k)] = checked_bound(rhs[k], "right-hand side");
    }
    // Each row is checked and then merged while its entries are at hand;
    // the rows join the model once every one of them passed, each column
    // of the pending rows grown once for all of them.
    const size_t nvars = ext_count(kObjVar);
    // Rows are built here before later ones have been checked; a bad later row then costs only
    // this local vector and leaves the pending rows untouched.
    std::vector<std::vector<Nz>> built(static_cast<size_t>(numconstrs));
    if (numnz > 0) {
        std::vector<int> &mk = var_marker(nvars);
        for (int k = 0; k < numconstrs; ++k) {
            int beg = cbeg[k], end = k + 1 < numconstrs ? cbeg[k + 1] : numnz;
            // Cheapest test first. Indices 2, 5, 9 are taken as increasing; 9, 2, 5 by the
            // short-row test; 2, 5, 2 repeats an index and falls through to the checks and the
            // merge. A row with a bad index or value fails both tests and is reported by
            // check_pairs.
            if (take_increasing_row(end - beg, cind + beg, cval + beg, nvars, built[size_t(k)]) ||
                take_distinct_short_row(end - beg, cind + beg, cval + beg, nvars,
                                        built[size_t(k)]))
                continue;
            // Must come before the merge, which writes to the marker at these indices. A failure
            // here also leaves the marker at -1 for later calls.
            check_pairs(end - beg, cind + beg, cval + beg, nvars, kObjVar, "coefficient");
            merge_pairs(end - beg, cind + beg, cval + beg, mk, built[size_t(k)]);
        }
    }
    RowStore &s = pend.rows;
    const size_t n = s.n, count = size_t(numconstrs);
    // The rows are moved out of `built`, which must not be read after this.
    s.nz.append_moved(std::move(built), n);
    s.sense.push_each(count, n, [&](size_t k) { return sense[k]; });
    s.rhs.push_each(count, n, [&](size_t k) { return r[k]; });
    s.name.push_each(count, n,
                     [&](size_t k) { return names ? name_of(names[k]) : std::string(); });
    s.range.push_each(count, n, [](size_t) { return char(0); });
    s.range_lo.push_each(count, n, [](size_t) { return 0.0; });
    s.range_hi.push_each(count, n, [](size_t) { return 0.0; });
    s.n = n + count;
    pend.data_changed = true;
}

void ModelData::add_range(int numnz, const int *cind, const double *cval, double lower,
                          double upper, const char *name)
{
    const int mode = latched_update_mode();
    check_count(numnz, "nonzero count");
    check_array(cind, numnz, "variable index");
    check_array(cval, numnz, "coefficient");
    lower = checked_bound(lower, "lower bound");
    upper = checked_bound(upper, "upper bound");
    const size_t nvars = ext_count(kObjVar);
    check_pairs(numnz, cind, cval, nvars, kObjVar, "coefficient");

    std::vector<Nz> row;
    merge_pairs(numnz, cind, cval, var_marker(nvars), row);
    // Taken before push_row, so it is the index of the row about to be added.
    const int r = int(ext_count(kObjConstr));
    // A counted range gets a slack column at the update (the module numbers
    // a placeholder variable for it); any other range is a two-sided row.
    const bool counted = mode == 1 && ((lower <= -1e25) == (upper >= 1e25));
    // Counted applies in mode 1 when both limits are finite or both infinite by the 1e25 test. A
    // range of 2..8 qualifies; one with a lower limit of 2 and an infinite upper limit does not.
    if (counted) {
        // The row is stored as an equality with right-hand side 0, and its limits travel
        // separately in pend.ranges under the row index.
        push_row(pend.rows, std::move(row), '=', 0.0, name_of(name));
        pend.ranges.push_back({r, lower, upper});
    } else {
        // The row also gets an ordinary sense and right-hand side. Limits 2..8 become '<' 8,
        // 2..infinity becomes '>' 2, no lower limit with upper 8 becomes '<' 8, and 5..5 becomes
        // '=' 5.
        char sense = lower == upper ? '=' : (upper >= 1e25 ? '>' : '<');
        double rhs = sense == '<' ? upper : lower;
        push_row(pend.rows, std::move(row), sense, rhs, name_of(name));
        RowStore &s = pend.rows;
        // The row just pushed is the last one. Its flag and both limits are set here, since the
        // single right-hand side cannot carry a two-sided range such as 2..8.
        const size_t i = s.n - 1;
        s.range.set(i, 1, s.n);
        s.range_lo.set(i, lower, s.n);
        s.range_hi.set(i, upper, s.n);
    }
    pend.data_changed = true;
}

// ---------------------------------------------------------------- other kinds

void ModelData::add_qconstr(int numlnz, const int *lind, const double *lval, int numqnz,
                            const int *qrow, const int *qcol, const double *qval, char sense,
                            double rhs, const char *name)
{
    check_lin_quad(numlnz, lind, lval, numqnz, qrow, qcol, qval);
    checked_sense(sense, "constraint sense");
    rhs = checked_bound(rhs, "right-hand side");
    const size_t nvars = ext_count(kObjVar);
    // Only the linear part is checked here; merge_triples below checks the quadratic part itself.
    check_pairs(numlnz, lind, lval, nvars, kObjVar, "linear coefficient");

    // Filled locally because merge_triples can still refuse a term; pend is changed only once both
    // parts are complete.
    QConstr qc;
    merge_triples(numqnz, qrow, qcol, qval, nvars, qc.quad);
    merge_pairs(numlnz, lind, lval, var_marker(nvars), qc.lin);
    qc.sense = sense;
    qc.rhs = rhs;
    qc.name = name_of(name);
    pend.qconstrs.push_back(std::move(qc));
    pend.data_changed = true;
}

void ModelData::add_sos(int numsos, int nummembers, const int *types, const int *beg,
                        const int *ind, const double *weight)
{
    check_count(numsos, "SOS count");
    check_count(nummembers, "member count");
    if (numsos == 0)
        return;
    check_array(types, numsos, "SOS type");
    check_array(beg, numsos, "SOS start");
    check_array(ind, nummembers, "member index");
    const size_t nvars = ext_count(kObjVar);
    // The sets are collected here and moved to the model after the last one passed, so an error in
    // a later set adds none of the earlier ones.
    std::vector<Sos> add(static_cast<size_t>(numsos));
    for (int k = 0; k < numsos; ++k) {
        if (types[k] != 1 && types[k] != 2)
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 "invalid SOS type " + std::to_string(types[k]) + " (1 or 2)");
        // Starts are tested as the sets are read, before any member of the set is touched. An
        // empty set is accepted.
        int b = beg[k], e = k + 1 < numsos ? beg[k + 1] : nummembers;
        if (b < 0 || b > e || e > nummembers)
            fail(HVX_ERROR_INVALID_ARGUMENT, "SOS starts not ascending within 0.." +
                                                 std::to_string(nummembers) + " at set " +
                                                 std::to_string(k));
        Sos &s = add[size_t(k)];
        s.type = types[k];
        for (int t = b; t < e; ++t) {
            check_index(ind[t], nvars, kObjVar);
            // Without weights the members are weighted 1, 2, 3 and so on in the order given,
            // starting again at 1 in each set.
            double w = weight ? weight[t] : double(t - b + 1);
            s.ind.push_back(ind[t]);
            s.wt.push_back(checked_coef(w, "SOS weight"));
        }
        // A copy is sorted so that s.wt keeps its pairing with s.ind. Equal weights end up side by
        // side: 3, 1, 3 sorts to 1, 3, 3 and is refused. The comparison is exact, with no
        // tolerance.
        std::vector<double> w = s.wt;
        std::sort(w.begin(), w.end());
        if (std::adjacent_find(w.begin(), w.end()) != w.end())
            fail(HVX_ERROR_DUPLICATES, "repeated weight in SOS set " + std::to_string(k));
    }
    for (auto &s : add)
        pend.sos.push_back(std::move(s));
    pend.data_changed = true;
}

void ModelData::add_genconstr(GenConstr rec)
{
    // References and variables in the record are both held to the current variable count, pending
    // additions included.
    const size_t nvars = ext_count(kObjVar);
    for (int r : rec.refs)
        check_index(r, nvars, kObjVar);
    for (int j : rec.vars)
        check_index(j, nvars, kObjVar);
    for (double v : rec.vals)
        checked_coef(v, "coefficient");
    // Infinite values are let through in this array and only NaN is refused, which is looser than
    // the coefficient check applied to vals.
    for (double v : rec.data)
        if (std::isnan(v))
            fail(HVX_ERROR_INVALID_ARGUMENT, "NaN value");
    // Overwrites whatever the caller's record carried, now that its indices have been found in
    // range.
    rec.dangling = false;
    pend.gencons.push_back(std::move(rec));
    pend.data_changed = true;
}

// ---------------------------------------------------------------- coefficients

void ModelData::chg_coeffs(int cnt, const int *cind, const int *vind, const double *val)
{
    check_count(cnt, "coefficient count");
    check_array(cind, cnt, "constraint index");
    check_array(vind, cnt, "variable index");
    check_array(val, cnt, "coefficient");
    const size_t nrows = ext_count(kObjConstr), nvars = ext_count(kObjVar);
    // A first pass checks every triple before the second queues any, so a bad last entry leaves
    // the queue unchanged.
    for (int k = 0; k < cnt; ++k) {
        check_index(cind[k], nrows, kObjConstr);
        check_index(vind[k], nvars, kObjVar);
        checked_coef(val[k], "coefficient");
    }
    // Changes are queued in call order and not merged, so the same position may appear more than
    // once.
    for (int k = 0; k < cnt; ++k)
        pend.ops.push_back({OpKind::kChgCoeff, 0, cind[k], vind[k], 0, 0, val[k]});
    // An empty call leaves both flags as they were.
    if (cnt > 0)
        pend.data_changed = pend.matrix_changed = true;
}

// ---------------------------------------------------------------- objectives

void ModelData::set_objective(int sense, double constant, int lnz, const int *lind,
                              const double *lval, int qnz, const int *qrow, const int *qcol,
                              const double *qval)
{
    if (sense != 0 && sense != 1 && sense != -1)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "invalid objective sense " + std::to_string(sense) + " (-1, 0 or 1)");
    constant = checked_coef(constant, "objective constant");
    check_lin_quad(lnz, lind, lval, qnz, qrow, qcol, qval);
    const size_t nvars = ext_count(kObjVar);
    check_pairs(lnz, lind, lval, nvars, kObjVar, "objective coefficient");

    ObjectiveChange c;
    merge_triples(qnz, qrow, qcol, qval, nvars, c.q);
    merge_pairs(lnz, lind, lval, var_marker(nvars), c.lin);
    // The index -1 tells this change apart from those of set_objective_n, whose indices are 0 or
    // more.
    c.index = -1;
    c.sense = sense;
    c.constant = constant;
    // Records how many variables existed at the time of the call; the indices in this change were
    // checked against that number.
    c.nvars = nvars;
    // The operation carries the position of its change in pend.objs, so it must be queued before
    // the push. With 2 changes waiting it stores 2, which is where the new one lands.
    pend.ops.push_back({OpKind::kObjective, 0, 0, 0, 0, uint32_t(pend.objs.size()), 0.0});
    pend.objs.push_back(std::move(c));
    pend.data_changed = true;
}

void ModelData::set_objective_n(int index, int priority, double weight, double abstol,
                                double reltol, const char *name, double constant, int lnz,
                                const int *lind, const double *lval)
{
    if (index < 0 || index >= kMaxSelectorCount)
        fail(HVX_ERROR_INVALID_ARGUMENT, "invalid objective index " + std::to_string(index));
    if (std::isnan(weight) || std::fabs(weight) >= kInf)
        fail(HVX_ERROR_INVALID_ARGUMENT, "objective weight must be finite");
    // Written as "not at least zero" so that NaN is refused together with negative values.
    // Infinite tolerances pass and are capped at kInf below.
    if (!(abstol >= 0.0) || !(reltol >= 0.0))
        fail(HVX_ERROR_INVALID_ARGUMENT, "objective tolerances must be non-negative");
    constant = checked_coef(constant, "objective constant");
    check_count(lnz, "linear nonzero count");
    check_array(lind, lnz, "linear index");
    check_array(lval, lnz, "linear coefficient");
    const size_t nvars = ext_count(kObjVar);
    check_pairs(lnz, lind, lval, nvars, kObjVar, "objective coefficient");

    ObjectiveChange c;
    merge_pairs(lnz, lind, lval, var_marker(nvars), c.lin);
    c.index = index;
    c.priority = priority;
    c.weight = weight;
    c.abstol = abstol >= kInf ? kInf : abstol;
    c.reltol = reltol >= kInf ? kInf : reltol;
    c.name = name_of(name);
    c.constant = constant;
    c.nvars = nvars;
    pend.ops.push_back({OpKind::kObjective, 0, 0, 0, 0, uint32_t(pend.objs.size()), 0.0});
    pend.objs.push_back(std::move(c));
    // Setting objective 3 raises the count to at least 4. A lower index later does not reduce it.
    pend.num_obj = std::max(pend.num_obj, index + 1);
    pend.data_changed = true;
}

void ModelData::set_pwl_obj(int var, int npts, const double *x, const double *y)
{
    check_index(var, ext_count(kObjVar), kObjVar);
    // Zero points are accepted, with null arrays allowed in that case, but a single point is
    // refused.
    if (npts < 0 || npts == 1)
        fail(HVX_ERROR_INVALID_PIECEWISE_OBJ, "invalid number of points " + std::to_string(npts));
    check_array(x, npts, "x");
    check_array(y, npts, "y");
    // Breakpoints are finite numbers below the infinity value, as those of a
    // piecewise-linear general constraint are.
    auto point = [](double v, const char *what) {
        if (!std::isfinite(v) || std::fabs(v) >= kInf)
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 std::string("invalid ") + what + " " + std::to_string(v));
    };
    // This pass comes before the order test, which a NaN would slip through because its
    // comparisons are false.
    for (int k = 0; k < npts; ++k) {
        point(x[k], "x point");
        point(y[k], "y point");
    }
    int equal_run = 1;
    for (int k = 1; k < npts; ++k) {
        if (x[k] < x[k - 1])
            fail(HVX_ERROR_INVALID_PIECEWISE_OBJ,
                 "x values decrease at point " + std::to_string(k));
        // Counts how many points in a row share an x. Two are allowed, so 1, 2, 2, 3 passes and
        // can describe a jump; 2, 2, 2 is refused at point 2, counting from 0.
        equal_run = x[k] == x[k - 1] ? equal_run + 1 : 1;
        if (equal_run > 2)
            fail(HVX_ERROR_INVALID_PIECEWISE_OBJ,
                 "more than two equal x values at point " + std::to_string(k));
    }
    Pwl f;
    f.x.assign(x, x + npts);
    f.y.assign(y, y + npts);
    // As with objectives, the operation stores the position the function takes in pend.pwls and so
    // is queued before the push.
    pend.ops.push_back({OpKind::kPwlObj, 0, var, 0, 0, uint32_t(pend.pwls.size()), 0.0});
    pend.pwls.push_back(std::move(f));
    pend.data_changed = true;
}

}   // namespace hvx
