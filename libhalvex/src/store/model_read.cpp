// model_read.cpp: derived reads of the committed image: effective names and
// name lookup, the column cache, slacks, statistics and the fingerprint.
// Caches are dropped by every update that changed something.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "store/model.hpp"

namespace hvx {

// ---------------------------------------------------------------- names

namespace {

// The returned view points either into the stored string or into buf, so the caller must keep buf
// alive and unchanged while using it. An empty stored name means the object goes by prefix plus
// position, such as C7.
std::string_view effective(const std::string &stored, const char *prefix, size_t i,
                           std::string &buf)
{
    if (!stored.empty())
        return stored;
    buf = prefix;
    buf += std::to_string(i);
    return buf;
}

// Position i when `name` is exactly prefix + decimal i (no sign, no leading
// zero), else -1.
long long default_position(std::string_view name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return -1;
    std::string_view digits = name.substr(prefix.size());
    // Gives each position a single spelling: C0 and C7 match, C07 does not.
    if (digits.size() > 1 && digits[0] == '0')
        return -1;
    long long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Text left over after the digits, as in C12x, or a number too large for long long means this
    // is no generated name.
    if (ec != std::errc() || p != digits.data() + digits.size() || v < 0)
        return -1;
    return v;
}

// Finds the lowest position whose effective name matches, or -1. Stored names come from an index
// built on first use; generated names are worked out from the text and never enter the index, so a
// model without names costs no table. The keys are views into the stored strings, so the index
// must be dropped before those strings change or move.
template <class Store>
int lookup(const Store &s, std::string_view name, const char *prefix,
           std::unique_ptr<std::unordered_map<std::string_view, int>> &index)
{
    if (!index) {
        index = std::make_unique<std::unordered_map<std::string_view, int>>();
        if (s.name.allocated())
            for (size_t i = 0; i < s.n; ++i) {
                const std::string &nm = s.name.get(i);
                if (!nm.empty())
                    index->emplace(nm, int(i));   // keeps the lowest position
            }
    }
    long long best = -1;
    auto it = index->find(name);
    if (it != index->end())
        best = it->second;
    long long d = default_position(name, prefix);
    // A generated name counts only if that object has no stored name. If object 5 is stored as C2
    // and object 2 is unnamed, C2 finds 2; once object 2 gets another name, it finds 5.
    if (d >= 0 && size_t(d) < s.n && s.name.get(size_t(d)).empty() && (best < 0 || d < best))
        best = d;
    return int(best);
}

}   // namespace

std::string_view ModelData::var_name(size_t j, std::string &buf) const
{
    return effective(img.vars.name.get(j), "C", j, buf);
}

std::string_view ModelData::row_name(size_t i, std::string &buf) const
{
    return effective(img.rows.name.get(i), "R", i, buf);
}

std::string_view ModelData::qc_name(size_t i, std::string &buf) const
{
    return effective(img.qconstrs[i].name, "QC", i, buf);
}

std::string_view ModelData::gc_name(size_t i, std::string &buf) const
{
    return effective(img.gencons[i].name, "GC", i, buf);
}

int ModelData::var_by_name(std::string_view name) const
{
    return lookup(img.vars, name, "C", var_names_);
}

int ModelData::row_by_name(std::string_view name) const
{
    return lookup(img.rows, name, "R", row_names_);
}

// ---------------------------------------------------------------- columns

void ModelData::column(size_t j, const Nz *&begin, const Nz *&end) const
{
    // The matrix is stored by rows, so the first request transposes all of it and later requests
    // only slice the result. The pointers handed out refer to this cache and die with it.
    if (!col_valid_) {
        const size_t n = img.vars.n;
        col_beg_.assign(n + 1, 0);
        // Counts go one slot to the right so that the running sum turns them into start offsets:
        // column sizes 2, 0, 1 become 0, 2, 0, 1 and then 0, 2, 2, 3. The last entry is the total
        // count.
        for (size_t i = 0; i < img.rows.n; ++i)
            for (const Nz &z : img.rows.nz.get(i))
                ++col_beg_[size_t(z.j) + 1];
        for (size_t k = 0; k < n; ++k)
            col_beg_[k + 1] += col_beg_[k];
        col_nz_.resize(col_beg_[n]);
        // Separate write cursors, since col_beg_ itself must keep the starts.
        std::vector<size_t> fill(col_beg_.begin(), col_beg_.end() - 1);
        // Rows are visited in ascending order, so the entries of each column come out sorted by
        // row. The index in these entries is the row, not the column.
        for (size_t i = 0; i < img.rows.n; ++i)
            for (const Nz &z : img.rows.nz.get(i))
                col_nz_[fill[size_t(z.j)]++] = {int(i), z.v};
        col_valid_ = true;
    }
    // A column without entries gives begin equal to end.
    begin = col_nz_.data() + col_beg_[j];
    end = col_nz_.data() + col_beg_[j + 1];
}

// ---------------------------------------------------------------- slacks

namespace {

// Indexes x without a range check, unlike the reads in the quality code, so callers first make
// sure x covers every variable.
double row_activity(const std::vector<Nz> &row, const std::vector<double> &x)
{
    double a = 0.0;
    for (const Nz &z : row)
        a += z.v * x[size_t(z.j)];
    return a;
}

// Each stored quadratic term counts once as v * xi * xj; nothing is doubled for i != j. The same
// precondition on x holds as for row_activity.
double qc_activity(const QConstr &qc, const std::vector<double> &x)
{
    double a = 0.0;
    for (const Nz &z : qc.lin)
        a += z.v * x[size_t(z.j)];
    for (const QTerm &t : qc.quad)
        a += t.v * x[size_t(t.i)] * x[size_t(t.j)];
    return a;
}

}   // namespace

// Prefers the slack stored with the solution and otherwise derives it as right-hand side minus
// activity: 10 against an activity of 7 gives 3, and a '>' row with surplus gives a negative
// value. Without a full x the answer is 0.
double ModelData::slack(size_t row) const
{
    if (row < sol.slack.size())
        return sol.slack[row];
    if (sol.x.size() < img.vars.n)
        return 0.0;
    return img.row_rhs(row) - row_activity(img.rows.nz.get(row), sol.x);
}

// Same order of sources as slack(): the stored value, then 0 if x is incomplete, then right-hand
// side minus linear and quadratic activity.
double ModelData::qc_slack(size_t qc) const
{
    if (qc < sol.qc_slack.size())
        return sol.qc_slack[qc];
    if (sol.x.size() < img.vars.n)
        return 0.0;
    return img.qconstrs[qc].rhs - qc_activity(img.qconstrs[qc], sol.x);
}

// ---------------------------------------------------------------- statistics

namespace {

// Smallest and largest magnitude of the nonzero values seen: -4, 0 and 0.5 give lo 0.5 and hi 4.
// If only zeros or nothing came in, both stay 0.
struct Range {
    double lo = 0, hi = 0;
    bool any = false;
    void add(double v)
    {
        v = std::fabs(v);
        if (v == 0.0)
            return;
        // The first value must set both ends; otherwise the initial lo of 0 would win each later
        // minimum.
        if (!any) {
            lo = hi = v;
            any = true;
            return;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // For bounds and right-hand sides, where an infinite value means no limit and would swamp the
    // maximum.
    void add_finite(double v)
    {
        if (std::fabs(v) < kInf)
            add(v);
    }
};

}   // namespace

// Gathers the figures in one pass on the first call and serves the cached object until stats_ is
// reset.
const ModelStats &ModelData::model_stats() const
{
    if (stats_)
        return *stats_;
    auto s = std::make_unique<ModelStats>();
    const Image &g = img;
    Range coef, bound, obj, rhs, qcrhs, qccoef, qclcoef, qobj;
    for (size_t i = 0; i < g.rows.n; ++i) {
        for (const Nz &z : g.rows.nz.get(i))
            coef.add(z.v);
        // A range row contributes its two limits instead of rhs, and a side that is open in its
        // own direction is left out.
        if (g.rows.range.get(i)) {
            if (g.rows.range_lo.get(i) > -1e25)
                rhs.add_finite(g.rows.range_lo.get(i));
            if (g.rows.range_hi.get(i) < 1e25)
                rhs.add_finite(g.rows.range_hi.get(i));
        } else
            rhs.add_finite(g.rows.rhs.get(i));
    }
    for (size_t j = 0; j < g.vars.n; ++j) {
        bound.add_finite(g.vars.lb.get(j));
        bound.add_finite(g.vars.ub.get(j));
        obj.add(g.vars.obj.get(j));
        char t = g.vars.vtype.get(j);
        // A binary counts in both num_int and num_bin, while a type such as 'S' only makes the
        // model discrete.
        if (t == 'B' || t == 'I' || t == 'N')
            ++s->num_int;
        if (t == 'B')
            ++s->num_bin;
        if (t != 'C')
            s->discrete = true;
    }
    for (const auto &qc : g.qconstrs) {
        qcrhs.add_finite(qc.rhs);
        for (const QTerm &t : qc.quad)
            qccoef.add(t.v);
        for (const Nz &z : qc.lin)
            qclcoef.add(z.v);
        // Only quadratic terms are counted here; the linear ones go into the coefficient range
        // alone.
        s->num_qcnz += int64_t(qc.quad.size());
    }
    for (const QTerm &t : g.q)
        qobj.add(t.v);
    s->num_pwl = int(g.pwl.size());
    // SOS sets and general constraints make a model discrete even if each variable is continuous;
    // piecewise-linear objectives do not set the flag here.
    if (!g.sos.empty() || !g.gencons.empty())
        s->discrete = true;
    s->max_coeff = coef.hi, s->min_coeff = coef.lo;
    s->max_bound = bound.hi, s->min_bound = bound.lo;
    s->max_obj = obj.hi, s->min_obj = obj.lo;
    s->max_rhs = rhs.hi, s->min_rhs = rhs.lo;
    s->max_qcrhs = qcrhs.hi, s->min_qcrhs = qcrhs.lo;
    s->max_qccoeff = qccoef.hi, s->min_qccoeff = qccoef.lo;
    s->max_qclcoeff = qclcoef.hi, s->min_qclcoeff = qclcoef.lo;
    s->max_qobj = qobj.hi, s->min_qobj = qobj.lo;
    stats_ = std::move(s);
    return *stats_;
}

// FNV-1a over the model data (names and other labels excluded).
uint32_t ModelData::fingerprint() const
{
    // Each byte is xored in and then multiplied, with unsigned wraparound, so the result depends
    // on order: the same terms stored in another sequence give another value.
    uint32_t h = 2166136261u;
    auto mix = [&](const void *p, size_t n) {
        auto *b = static_cast<const unsigned char *>(p);
        for (size_t k = 0; k < n; ++k) {
            h ^= b[k];
            h *= 16777619u;
        }
    };
    // Hashes the bit pattern, so 0.0 and -0.0 count as different although they compare equal.
    auto num = [&](double v) { mix(&v, sizeof v); };
    // Widens to 64 bits first, so a char, an int and a count all feed eight bytes whatever their
    // own size.
    auto whole = [&](int64_t v) { mix(&v, sizeof v); };
    const Image &g = img;
    whole(int64_t(g.vars.n));
    whole(int64_t(g.rows.n));
    whole(g.sense);
    num(g.objcon);
    for (size_t j = 0; j < g.vars.n; ++j) {
        num(g.vars.lb.get(j));
        num(g.vars.ub.get(j));
        num(g.vars.obj.get(j));
        whole(g.vars.vtype.get(j));
    }
    for (size_t i = 0; i < g.rows.n; ++i) {
        for (const Nz &z : g.rows.nz.get(i)) {
            whole(z.j);
            num(z.v);
        }
        // Sense and both limits go in through the row helpers rather than the raw columns, so
        // plain and range rows are hashed by the same three steps.
        whole(g.row_sense(i));
        num(g.row_lo(i));
        num(g.row_hi(i));
    }
    for (const QTerm &t : g.q) {
        whole(t.i);
        whole(t.j);
        num(t.v);
    }
    for (const auto &qc : g.qconstrs) {
        for (const Nz &z : qc.lin) {
            whole(z.j);
            num(z.v);
        }
        for (const QTerm &t : qc.quad) {
            whole(t.i);
            whole(t.j);
            num(t.v);
        }
        whole(qc.sense);
        num(qc.rhs);
    }
    for (const auto &s : g.sos) {
        whole(s.type);
        for (size_t k = 0; k < s.ind.size(); ++k) {
            whole(s.ind[k]);
            num(s.wt[k]);
        }
    }
    for (const auto &c : g.gencons) {
        whole(c.type);
        for (int r : c.refs)
            whole(r);
        for (int j : c.vars)
            whole(j);
        for (double v : c.vals)
            num(v);
        for (double v : c.data)
            num(v);
        whole(c.sense);
    }
    return h;
}

}   // namespace hvx
