// model_quality.cpp: the solution-quality figures, computed from the stored
// solution and the committed image when first read.
//
// Sign convention of the duals (minimisation; negated for maximisation):
// a '<' row has Pi <= 0, a '>' row Pi >= 0; RC = c + grad(Q) - A'Pi.
#include <algorithm>
#include <cmath>
#include <vector>

#include "store/model.hpp"

namespace hvx {

namespace {

// Running maximum, sum and position of the violations fed to add(). Zero, negative and NaN values
// are dropped by the negated test, so callers may pass signed differences. On a tie the first
// position stays. idx is also 0 when nothing was violated, so it means something only when max is
// above 0.
struct Tally {
    double max = 0, sum = 0;
    int idx = 0;
    void add(double v, size_t i)
    {
        if (!(v > 0.0))
            return;
        sum += v;
        if (v > max) {
            max = v;
            idx = int(i);
        }
    }
};

// Reads past the end as 0, so a missing or short solution vector is judged as if its remaining
// entries were zero.
double at(const std::vector<double> &v, size_t i) { return i < v.size() ? v[i] : 0.0; }

// Returns the total magnitude that would have to vanish for the set to hold: the sum of |x| less
// the best part allowed to stay, which is one member, or two neighbours for type 2. With type 2
// and ordered values 1, 0, 2 the total is 3, the best neighbouring pair keeps 2, and the result is
// 1.
double sos_violation(const Sos &s, const std::vector<double> &x)
{
    std::vector<size_t> order(s.ind.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Neighbours are defined by ascending weight, not by storage order, so the pair test below
    // needs this order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.wt[a] < s.wt[b]; });
    std::vector<double> v;
    double total = 0;
    for (size_t k : order) {
        v.push_back(std::fabs(at(x, size_t(s.ind[k]))));
        total += v.back();
    }
    double keep = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        keep = std::max(keep, v[k]);
        if (s.type == 2 && k + 1 < v.size())
            keep = std::max(keep, v[k] + v[k + 1]);
    }
    return total - keep;
}

// Evaluates a piecewise-linear function stored as n x values followed by n y values, with x
// ascending. For {0, 1, 3, 0, 2, 2} and xv = 0.5 the first segment gives 0 + 2 * 0.5 / 1 = 1.
// Outside the points the first or last segment is extended, so xv = -1 gives -2. Fewer than two
// points clear ok.
double pwl_value(const std::vector<double> &d, double xv, bool &ok)
{
    size_t n = d.size() / 2;
    const double *px = d.data(), *py = d.data() + n;
    ok = n >= 2;
    if (!ok)
        return 0;
    if (xv <= px[0])
        return px[1] == px[0] ? py[0] : py[0] + (py[1] - py[0]) * (xv - px[0]) / (px[1] - px[0]);
    for (size_t k = 1; k < n; ++k)
        if (xv <= px[k]) {
            if (px[k] == px[k - 1])
                return py[k];
            return py[k - 1] + (py[k] - py[k - 1]) * (xv - px[k - 1]) / (px[k] - px[k - 1]);
        }
    // Past the last point the final segment goes on with its slope; a vertical final segment has
    // none, so the last y is held.
    double dx = px[n - 1] - px[n - 2];
    return dx == 0 ? py[n - 1] : py[n - 1] + (py[n - 1] - py[n - 2]) * (xv - px[n - 1]) / dx;
}

// |y - f(x)| for a general constraint, 0 when it cannot be judged.
double gen_violation(const GenConstr &c, const std::vector<double> &x)
{
    // A dangling constraint is skipped before its references are read as positions in x.
    if (c.dangling)
        return 0;
    auto xv = [&](int j) { return at(x, size_t(j)); };
    auto ref = [&](size_t k) { return k < c.refs.size() ? xv(c.refs[k]) : 0.0; };
    auto datum = [&](size_t k) { return k < c.data.size() ? c.data[k] : 0.0; };
    // The role of refs depends on the type: max, min, abs, and, or and norm hold their result in
    // refs[0], while the function types read the argument t from refs[0] and the result y from
    // refs[1].
    double y = ref(1), t = ref(0), f = 0;
    switch (c.type) {
    case kGenMax:
    case kGenMin: {
        bool is_max = c.type == kGenMax;
        double cst = datum(0);
        // A constant of infinite size counts as absent, so the first variable then seeds the
        // extremum. With neither constant nor variables there is nothing to compare and the
        // violation is 0.
        bool any = std::fabs(cst) < kInf;
        f = any ? cst : 0;
        for (int j : c.vars) {
            f = !any ? xv(j) : (is_max ? std::max(f, xv(j)) : std::min(f, xv(j)));
            any = true;
        }
        return any ? std::fabs(ref(0) - f) : 0;
    }
    case kGenAbs: return std::fabs(ref(0) - std::fabs(ref(1)));
    case kGenAnd:
    case kGenOr: {
        if (c.vars.empty())
            return 0;
        f = c.type == kGenAnd ? 1.0 : 0.0;
        for (int j : c.vars)
            f = c.type == kGenAnd ? std::min(f, xv(j)) : std::max(f, xv(j));
        return std::fabs(t - f);
    }
    case kGenNorm: {
        double which = datum(0);
        for (int j : c.vars) {
            double a = std::fabs(xv(j));
            if (which == 0)
                f += a != 0 ? 1 : 0;
            else if (which == 1)
                f += a;
            else if (which == 2)
                f += a * a;
            else
                f = std::max(f, a);
        }
        if (which == 2)
            f = std::sqrt(f);
        return std::fabs(t - f);
    }
    case kGenIndicator: {
        // Both sides are rounded, so a binary at 0.9999999 still switches on a constraint that
        // waits for 1. When the indicator is off, the linear part is not judged at all.
        if (std::lround(t) != std::lround(datum(0)))
            return 0;
        double act = 0;
        for (size_t k = 0; k < c.vars.size(); ++k)
            act += at(c.vals, k) * xv(c.vars[k]);
        double rhs = datum(1);
        if (c.sense == '<')
            return std::max(act - rhs, 0.0);
        if (c.sense == '>')
            return std::max(rhs - act, 0.0);
        return std::fabs(act - rhs);
    }
    case kGenPwl: {
        bool ok;
        f = pwl_value(c.data, t, ok);
        return ok ? std::fabs(y - f) : 0;
    }
    // Horner's scheme with the highest power first: data {2, 3, 1} at t = 2 runs 2, 7, 15, which
    // is 2*4 + 3*2 + 1.
    case kGenPoly:
        for (double p : c.data)
            f = f * t + p;
        break;
    case kGenExp: f = std::exp(t); break;
    case kGenExpA: f = std::pow(datum(0), t); break;
    case kGenLog: f = std::log(t); break;
    case kGenLogA: f = std::log(t) / std::log(datum(0)); break;
    case kGenPow: f = std::pow(t, datum(0)); break;
    case kGenSin: f = std::sin(t); break;
    case kGenCos: f = std::cos(t); break;
    case kGenTan: f = std::tan(t); break;
    case kGenLogistic: f = 1.0 / (1.0 + std::exp(-t)); break;
    default: return 0;
    }
    // Outside the function's domain, such as the logarithm of a negative t, f is not finite and
    // the constraint reports 0, which keeps NaN and infinity out of the sums.
    return std::isfinite(f) ? std::fabs(y - f) : 0;
}

}   // namespace

// Computes all figures on the first call and returns the cached object afterwards, so whatever
// changes the solution or the image must reset quality_ first.
const Quality &ModelData::quality() const
{
    if (quality_)
        return *quality_;
    auto q = std::make_unique<Quality>();
    const Image &g = img;
    const std::vector<double> &x = sol.x;

    Tally bound, constr, resid, integ;
    for (size_t j = 0; j < g.vars.n; ++j) {
        double v = at(x, j), lb = g.vars.lb.get(j), ub = g.vars.ub.get(j);
        double vio = std::max({lb - v, v - ub, 0.0});
        char t = g.vars.vtype.get(j);
        // These two types may also sit at 0 outside their bounds, so the nearer target counts:
        // with bounds 2 to 5 and v = 0.5 the violation is 0.5, not 1.5.
        if (t == 'S' || t == 'N')
            vio = std::min(vio, std::fabs(v));
        bound.add(vio, j);
        if (t == 'B' || t == 'I' || t == 'N')
            integ.add(std::fabs(v - std::nearbyint(v)), j);
    }
    // One position runs on through rows, quadratic constraints, SOS sets and general constraints.
    // With 3 rows and 2 quadratic constraints the first SOS set is 5, so reordering these loops
    // changes the meaning of constr_idx.
    size_t idx = 0;
    for (size_t i = 0; i < g.rows.n; ++i, ++idx) {
        double act = 0;
        for (const Nz &z : g.rows.nz.get(i))
            act += z.v * at(x, size_t(z.j));
        double lo = g.row_lo(i), hi = g.row_hi(i);
        constr.add(std::max({lo - act, act - hi, 0.0}), idx);
        resid.add(std::fabs(act - g.row_rhs(i)), i);
    }
    for (const auto &qc : g.qconstrs) {
        double act = 0;
        for (const Nz &z : qc.lin)
            act += z.v * at(x, size_t(z.j));
        for (const QTerm &t : qc.quad)
            act += t.v * at(x, size_t(t.i)) * at(x, size_t(t.j));
        // May be negative when the constraint holds with room to spare; Tally::add ignores that.
        double vio = qc.sense == '<'   ? act - qc.rhs
                     : qc.sense == '>' ? qc.rhs - act
                                       : std::fabs(act - qc.rhs);
        constr.add(vio, idx++);
    }
    for (const auto &s : g.sos)
        constr.add(sos_violation(s, x), idx++);
    for (const auto &c : g.gencons)
        constr.add(gen_violation(c, x), idx++);

    q->bound_vio = bound.max, q->bound_sum = bound.sum, q->bound_idx = bound.idx;
    q->constr_vio = constr.max, q->constr_sum = constr.sum, q->constr_idx = constr.idx;
    q->resid = resid.max, q->resid_sum = resid.sum, q->resid_idx = resid.idx;
    q->int_vio = integ.max, q->int_sum = integ.sum, q->int_idx = integ.idx;

    if (sol.has_duals) {
        q->duals = true;
        const double sgn = g.sense < 0 ? -1.0 : 1.0;
        Tally dual, dres, compl_;
        // Starts as the objective gradient and, once the row loop has subtracted A'Pi, holds the
        // reduced cost implied by the duals.
        std::vector<double> grad(g.vars.n);
        for (size_t j = 0; j < g.vars.n; ++j)
            grad[j] = g.vars.obj.get(j);
        // Each term adds to both of its variables, which also yields the factor 2 on the diagonal:
        // 3*x0*x0 at x0 = 2 adds 6 twice, giving 12.
        for (const QTerm &t : g.q) {
            grad[size_t(t.i)] += t.v * at(x, size_t(t.j));
            grad[size_t(t.j)] += t.v * at(x, size_t(t.i));
        }
        for (size_t i = 0; i < g.rows.n; ++i) {
            double pi = sgn * at(sol.pi, i);
            // A range row can be active at either side, so its dual may have either sign and is
            // not checked.
            char s = g.rows.range.get(i) ? 0 : g.rows.sense.get(i);
            double vio = s == '<' ? std::max(pi, 0.0) : s == '>' ? std::max(-pi, 0.0) : 0.0;
            dual.add(vio, i);
            // Uses the dual as stored, without sgn: the stationarity equation is the same for both
            // senses, only the sign test above depends on them.
            for (const Nz &z : g.rows.nz.get(i))
                grad[size_t(z.j)] -= z.v * at(sol.pi, i);
        }
        for (size_t j = 0; j < g.vars.n; ++j) {
            double rc = at(sol.rc, j);
            dres.add(std::fabs(grad[j] - rc), j);
            double v = at(x, j), lb = g.vars.lb.get(j), ub = g.vars.ub.get(j);
            // Complementarity weighs |rc| by the distance to the nearest finite bound: bounds 0 to
            // 10, v = 2 and rc = 0.5 give 1. A free variable has no bound to excuse a reduced
            // cost, so it counts with weight 1.
            double dist = kInf;
            if (lb > -kInf)
                dist = std::min(dist, std::fabs(v - lb));
            if (ub < kInf)
                dist = std::min(dist, std::fabs(ub - v));
            compl_.add(std::fabs(rc) * (dist >= kInf ? 1.0 : dist), j);
        }
        q->dual_vio = dual.max, q->dual_sum = dual.sum, q->dual_idx = dual.idx;
        q->dresid = dres.max, q->dresid_sum = dres.sum, q->dresid_idx = dres.idx;
        q->compl_vio = compl_.max, q->compl_sum = compl_.sum, q->compl_idx = compl_.idx;
    }
    // Published only when complete, so an exception during the computation leaves no half-filled
    // cache.
    quality_ = std::move(q);
    return *quality_;
}

}   // namespace hvx
