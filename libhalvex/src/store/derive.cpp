// derive.cpp: derived models, conversion to fixed, the feasibility
// relaxation's artificial variables, and the per-model solve environments.
//
// A derived model is edited directly in its fresh copy (no cache of the copy
// exists yet); objects it gains are added through the building calls and
// committed by one update.  In-place transforms of a live model use the
// building calls and attribute writes only, so its caches stay right.
#include "store/derive.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "registry/error.hpp"
#include "store/attr.hpp"
#include "store/env.hpp"

namespace hvx {

namespace {

bool is_integer_type(char t) { return t != 'C'; }

std::unique_ptr<ModelData> fresh_copy(const ModelData &m)
{
    auto d = m.copy_committed();
    // Rows come over as they are; nothing added here is a counted range.
    d->pend.update_mode = 0;
    return d;
}

void drop_discrete_structure(Image &g)
{
    g.sos.clear();
    g.gencons.clear();
}

// Every integer-type variable of g becomes continuous, with the bounds
// `bounds(j, type, lb, ub)` leaves in lb and ub; the structures that only
// make sense for discrete variables go.
template <class Bounds> void make_continuous(Image &g, Bounds bounds)
{
    VarStore &v = g.vars;
    for (size_t j = 0; j < v.n; ++j) {
        char t = v.vtype.get(j);
        if (!is_integer_type(t))
            continue;
        double lb = v.lb.get(j), ub = v.ub.get(j);
        bounds(j, t, lb, ub);
        v.vtype.set(j, 'C', v.n);
        v.lb.set(j, lb, v.n);
        v.ub.set(j, ub, v.n);
    }
    drop_discrete_structure(g);
}

// The value an integer-type variable is fixed at: integral types are
// rounded, so that tolerances of the solve do not leak into the bounds.
double fix_value(char t, double x) { return (t == 'B' || t == 'I') ? std::round(x) : x; }

const std::vector<double> &solution_values(const ModelData &m)
{
    if (m.sol.sol_count < 1 || m.sol.x.size() < m.img.vars.n)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the model has no solution to fix the variables at");
    return m.sol.x;
}

bool is_binary(const Image &g, int j)
{
    char t = g.vars.vtype.get(j);
    if (t == 'B')
        return true;
    const auto [lo, hi] = bound_hull(g, size_t(j));
    return t == 'I' && lo >= 0.0 && hi <= 1.0;
}

bool is_bounded(const Image &g, int j)
{
    const auto [lo, hi] = bound_hull(g, size_t(j));
    return lo > -kInf && hi < kInf;
}

}   // namespace

std::pair<double, double> bound_hull(const Image &g, size_t j)
{
    double lo = g.vars.lb.get(j), hi = g.vars.ub.get(j);
    for (const Scenario &s : g.scen) {
        if (double v = s.lb.get(j); v != kUndef)
            lo = std::min(lo, v);
        if (double v = s.ub.get(j); v != kUndef)
            hi = std::max(hi, v);
    }
    return {lo, hi};
}

// ---------------------------------------------------------------- derived models

std::unique_ptr<ModelData> relaxed_copy(const ModelData &m)
{
    auto d = fresh_copy(m);
    make_continuous(d->img, [](size_t, char t, double &lb, double &ub) {
        if (t == 'B') {
            lb = std::max(lb, 0.0);
            ub = std::min(ub, 1.0);
        } else if (t == 'S' || t == 'N') {
            lb = std::min(lb, 0.0);
        }
    });
    return d;
}

std::unique_ptr<ModelData> fixed_copy(const ModelData &m)
{
    const std::vector<double> &x = solution_values(m);
    auto d = fresh_copy(m);
    make_continuous(
        d->img, [&x](size_t j, char t, double &lb, double &ub) { lb = ub = fix_value(t, x[j]); });
    return d;
}

std::unique_ptr<ModelData> feasibility_copy(const ModelData &m)
{
    auto d = fresh_copy(m);
    Image &g = d->img;
    g.vars.obj.clear();
    g.q.clear();
    g.pwl.clear();
    g.objcon = 0.0;
    g.num_obj = 0;
    g.objn.assign(1, Objective{});
    d->pend.num_obj = 0;
    return d;
}

namespace {

// One row or one column's bound pair as the dual sees it: its sides in the
// base model and in each scenario (a side without a bound is +-kInf).
struct SidePair {
    double lo = -kInf, hi = kInf;
    std::vector<double> slo, shi;   // per scenario
};

// What the scenarios of the dual change: ScenNObj, ScenNLB and ScenNUB of
// its variables, ScenNRHS of its rows.
struct DualScenarioData {
    struct Entry {
        int index;
        double value;
    };
    std::vector<std::vector<Entry>> obj, lb, ub, rhs;
    explicit DualScenarioData(size_t count) : obj(count), lb(count), ub(count), rhs(count) {}
};

}   // namespace

std::unique_ptr<ModelData> dual_copy(const ModelData &m)
{
    const Image &g = m.img;
    for (size_t j = 0; j < g.vars.n; ++j)
        if (is_integer_type(g.vars.vtype.get(j)))
            fail(HVX_ERROR_NOT_FOR_MIP, "the dual model exists for continuous models only");
    if (!g.sos.empty() || !g.gencons.empty())
        fail(HVX_ERROR_NOT_FOR_MIP, "the dual model exists for continuous models only");
    if (!g.qconstrs.empty() || !g.pwl.empty() || g.num_obj > 1)
        fail(HVX_ERROR_NOT_SUPPORTED,
             "the dual model exists for linear models and convex quadratic objectives only");

    // Primal: opt c'x + q(x) + c0 over lo <= Ax <= hi, l <= x <= u, with
    // q(x) = sum v x_i x_j convex for the sense.  Each finite row side and
    // bound becomes one dual variable y whose sign follows the side and the
    // primal sense; each column becomes the row A'y + w - grad q(z) = c over
    // a free copy z of the columns that q holds (the Wolfe dual), and the
    // objective is sides'y + c0 - q(z).  For a convex q the dual's optimal
    // value is the primal's, whichever the sense (z then has the gradient of
    // a primal optimum; where q is flat it need not be one).
    //
    // A multi-scenario model gives a multi-scenario dual whose scenario k is
    // the dual of the primal's scenario k: a primal cost becomes a dual right
    // side, a primal side or bound a dual cost.  A side finite in some
    // scenarios only has its dual variable held at 0 where it is infinite.
    const int s = g.sense < 0 ? -1 : 1;
    const size_t nscen = size_t(std::max(g.num_scen, 0));
    auto d = std::make_unique<ModelData>();
    d->pend.update_mode = 0;
    d->img.name = g.name;
    d->img.sense = -s;
    d->img.objcon = g.objcon;
    const int n = static_cast<int>(g.vars.n);
    for (int j = 0; j < n; ++j)
        d->add_constr(0, nullptr, nullptr, '=', g.vars.obj.get(j), nullptr);
    DualScenarioData sd(nscen);
    for (size_t k = 0; k < nscen; ++k)
        for (int j = 0; j < n; ++j)
            if (double v = g.scen[k].obj.get(size_t(j)); v != kUndef)
                sd.rhs[k].push_back({j, v});

    const double ge_lo = s > 0 ? 0.0 : -kInf, ge_hi = s > 0 ? kInf : 0.0;
    const double le_lo = s > 0 ? -kInf : 0.0, le_hi = s > 0 ? 0.0 : kInf;
    int next = 0;   // the next dual variable
    std::vector<int> ind;
    std::vector<double> val;
    auto add_dual = [&](double obj, double lb, double ub) {
        d->add_var(static_cast<int>(ind.size()), ind.data(), val.data(), obj, lb, ub, 'C', nullptr);
        return next++;
    };
    // The dual variable of one side, when the side is finite in the base
    // model or in a scenario.
    auto add_side = [&](double base, const std::vector<double> &scen, bool lower) {
        auto finite = [lower](double v) { return lower ? v > -kInf : v < kInf; };
        const double lo = lower ? ge_lo : le_lo, hi = lower ? ge_hi : le_hi;
        bool any = finite(base);
        for (double v : scen)
            any = any || finite(v);
        if (!any)
            return;
        const bool here = finite(base);
        const int y = add_dual(here ? base : 0.0, here ? lo : 0.0, here ? hi : 0.0);
        for (size_t k = 0; k < scen.size(); ++k) {
            const double v = scen[k];
            if (finite(v)) {
                if (!here || v != base)
                    sd.obj[k].push_back({y, v});
                if (!here) {
                    sd.lb[k].push_back({y, lo});
                    sd.ub[k].push_back({y, hi});
                }
            } else if (here) {
                sd.lb[k].push_back({y, 0.0});
                sd.ub[k].push_back({y, 0.0});
            }
        }
    };
    // The dual variables of one row or bound pair: a free one for an
    // equality that every scenario keeps an equality, else one per side.
    auto add_duals = [&](const SidePair &p) {
        bool equality = p.lo == p.hi;
        for (size_t k = 0; k < nscen && equality; ++k)
            equality = p.slo[k] == p.shi[k];
        if (equality) {
            const int y = add_dual(p.lo, -kInf, kInf);
            for (size_t k = 0; k < nscen; ++k)
                if (p.slo[k] != p.lo)
                    sd.obj[k].push_back({y, p.slo[k]});
            return;
        }
        add_side(p.lo, p.slo, true);
        add_side(p.hi, p.shi, false);
    };
    SidePair pair;
    pair.slo.resize(nscen);
    pair.shi.resize(nscen);
    for (size_t i = 0; i < g.rows.n; ++i) {
        ind.clear();
        val.clear();
        for (const Nz &z : g.rows.nz.get(i)) {
            ind.push_back(z.j);
            val.push_back(z.v);
        }
        pair.lo = g.row_lo(i);
        pair.hi = g.row_hi(i);
        const char sense = g.row_sense(i);
        for (size_t k = 0; k < nscen; ++k) {
            pair.slo[k] = pair.lo;
            pair.shi[k] = pair.hi;
            // A right side given for a two-sided row is not used, as in
            // the scenario's own model.
            const double v = g.scen[k].rhs.get(i);
            if (v == kUndef || g.rows.range.get(i))
                continue;
            if (sense != '<')
                pair.slo[k] = v;
            if (sense != '>')
                pair.shi[k] = v;
        }
        add_duals(pair);
    }
    for (int j = 0; j < n; ++j) {
        ind.assign(1, j);
        val.assign(1, 1.0);
        pair.lo = g.vars.lb.get(size_t(j));
        pair.hi = g.vars.ub.get(size_t(j));
        for (size_t k = 0; k < nscen; ++k) {
            const Scenario &sc = g.scen[k];
            const double lb = sc.lb.get(size_t(j)), ub = sc.ub.get(size_t(j));
            pair.slo[k] = lb != kUndef ? lb : pair.lo;
            pair.shi[k] = ub != kUndef ? ub : pair.hi;
        }
        add_duals(pair);
    }

    // The free copies z of the columns q holds: column j of the dual rows
    // gets -d q / d x_j, and the objective -q(z).
    std::map<int, int> copy_of;
    for (const QTerm &t : g.q) {
        copy_of.emplace(t.i, 0);
        copy_of.emplace(t.j, 0);
    }
    std::map<int, std::map<int, double>> gradient;   // copy -> dual row -> coefficient
    for (const QTerm &t : g.q) {
        if (t.i == t.j) {
            gradient[t.i][t.i] -= 2.0 * t.v;
        } else {
            gradient[t.j][t.i] -= t.v;
            gradient[t.i][t.j] -= t.v;
        }
    }
    for (auto &[j, z] : copy_of) {
        ind.clear();
        val.clear();
        for (const auto &[row, v] : gradient[j])
            if (v != 0.0) {
                ind.push_back(row);
                val.push_back(v);
            }
        z = add_dual(0.0, -kInf, kInf);
    }
    d->update();
    Image &dg = d->img;
    for (const QTerm &t : g.q)
        dg.q.push_back({copy_of[t.i], copy_of[t.j], -t.v});

    if (nscen > 0) {
        dg.num_scen = g.num_scen;
        dg.scen.resize(nscen);
        d->pend.num_scen = g.num_scen;
        const size_t nv = dg.vars.n, nr = dg.rows.n;
        for (size_t k = 0; k < nscen; ++k) {
            Scenario &sc = dg.scen[k];
            sc.name = g.scen[k].name;
            for (const auto &e : sd.obj[k])
                sc.obj.set(size_t(e.index), e.value, nv);
            for (const auto &e : sd.lb[k])
                sc.lb.set(size_t(e.index), e.value, nv);
            for (const auto &e : sd.ub[k])
                sc.ub.set(size_t(e.index), e.value, nv);
            for (const auto &e : sd.rhs[k])
                sc.rhs.set(size_t(e.index), e.value, nr);
        }
    }
    return d;
}

std::unique_ptr<ModelData> products_linearized_copy(const ModelData &m)
{
    auto d = fresh_copy(m);
    const Image &g = d->img;
    const int n = static_cast<int>(g.vars.n);
    int next = n;
    std::map<std::pair<int, int>, int> products;
    // One new variable per distinct product; -1 when the product stays.
    auto product = [&](int i, int j) -> int {
        if (i > j)
            std::swap(i, j);
        auto it = products.find({i, j});
        if (it != products.end())
            return it->second;
        int z = -1;
        const int b = is_binary(g, i) ? i : (is_binary(g, j) ? j : -1);
        const int y = b == i ? j : i;
        if (b >= 0 && (is_binary(g, y) || is_bounded(g, y))) {
            const auto [lo, hi] = is_binary(g, y) ? std::pair{0.0, 1.0} : bound_hull(g, size_t(y));
            z = next++;
            d->add_var(0, nullptr, nullptr, 0.0, std::min(lo, 0.0), std::max(hi, 0.0), 'C',
                       nullptr);
            for (const ProductRow &r : product_rows(lo, hi, true, true)) {
                int ind[3];
                double val[3];
                int nz = 0;
                for (const auto &[col, v] : {std::pair{z, r.z_coef}, {b, r.b_coef}, {y, r.s_coef}})
                    if (v != 0.0) {
                        ind[nz] = col;
                        val[nz++] = v;
                    }
                d->add_constr(nz, ind, val, r.sense, r.rhs, nullptr);
            }
        }
        products[{i, j}] = z;
        return z;
    };
    // Splits quadratic terms into linear terms (added to `lin`) and the rest.
    auto split = [&](const std::vector<QTerm> &q, std::map<int, double> &lin,
                     std::vector<QTerm> &rest) {
        for (const QTerm &t : q) {
            if (t.i == t.j && is_binary(g, t.i)) {
                lin[t.i] += t.v;   // x * x == x for a binary
                continue;
            }
            int z = product(t.i, t.j);
            if (z < 0)
                rest.push_back(t);
            else
                lin[z] += t.v;
        }
    };

    bool changed = false;
    std::map<int, double> obj;
    std::vector<QTerm> objq;
    split(g.q, obj, objq);
    if (objq.size() != g.q.size())
        changed = true;

    struct Replaced {
        std::map<int, double> lin;
        std::vector<QTerm> quad;
        const QConstr *src;
    };
    std::vector<Replaced> replaced;
    std::vector<int> dropped;
    for (size_t k = 0; k < g.qconstrs.size(); ++k) {
        const QConstr &qc = g.qconstrs[k];
        Replaced r{{}, {}, &qc};
        split(qc.quad, r.lin, r.quad);
        if (r.quad.size() == qc.quad.size())
            continue;
        for (const Nz &z : qc.lin)
            r.lin[z.j] += z.v;
        dropped.push_back(static_cast<int>(k));
        replaced.push_back(std::move(r));
    }
    if (!changed && replaced.empty())
        return d;

    auto flatten = [](const std::map<int, double> &terms, std::vector<int> &ind,
                      std::vector<double> &val) {
        ind.clear();
        val.clear();
        for (const auto &[j, v] : terms)
            if (v != 0.0) {
                ind.push_back(j);
                val.push_back(v);
            }
    };
    std::vector<int> ind, qr, qc;
    std::vector<double> val, qv;
    auto quad_arrays = [&](const std::vector<QTerm> &q) {
        qr.clear();
        qc.clear();
        qv.clear();
        for (const QTerm &t : q) {
            qr.push_back(t.i);
            qc.push_back(t.j);
            qv.push_back(t.v);
        }
    };
    if (changed) {
        for (int j = 0; j < n; ++j)
            if (double c = g.vars.obj.get(j); c != 0.0)
                obj[j] += c;
        flatten(obj, ind, val);
        quad_arrays(objq);
        d->set_objective(0, g.objcon, static_cast<int>(ind.size()), ind.data(), val.data(),
                         static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data());
    }
    if (!dropped.empty())
        d->mark_deleted(kObjQConstr, static_cast<int>(dropped.size()), dropped.data());
    for (const Replaced &r : replaced) {
        flatten(r.lin, ind, val);
        const char *name = r.src->name.empty() ? nullptr : r.src->name.c_str();
        if (r.quad.empty()) {
            d->add_constr(static_cast<int>(ind.size()), ind.data(), val.data(), r.src->sense,
                          r.src->rhs, name);
        } else {
            quad_arrays(r.quad);
            d->add_qconstr(static_cast<int>(ind.size()), ind.data(), val.data(),
                           static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data(),
                           r.src->sense, r.src->rhs, name);
        }
    }
    return d;
}

std::vector<ProductRow> product_rows(double lo, double hi, bool lower, bool upper)
{
    std::vector<ProductRow> out;
    // z >= lo b and z <= hi b are z's own bounds where lo (hi) is 0.
    if (lower) {
        if (lo != 0.0)
            out.push_back({1.0, -lo, 0.0, '>', 0.0});
        out.push_back({1.0, -hi, -1.0, '>', -hi});   // z >= s - hi (1 - b)
    }
    if (upper) {
        if (hi != 0.0)
            out.push_back({1.0, -hi, 0.0, '<', 0.0});
        out.push_back({1.0, -lo, -1.0, '<', -lo});   // z <= s - lo (1 - b)
    }
    return out;
}

std::unique_ptr<ModelData> scenario_copy(const ModelData &m, int scenario)
{
    if (m.img.num_scen <= 0)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the model has no scenarios");
    if (scenario < 0 || scenario >= m.img.num_scen)
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE, "scenario " + std::to_string(scenario) +
                                               " out of range (" + std::to_string(m.img.num_scen) +
                                               " scenarios)");
    auto d = fresh_copy(m);
    Image &g = d->img;
    const Scenario &sc = m.img.scen[static_cast<size_t>(scenario)];
    for (size_t j = 0; j < g.vars.n; ++j) {
        if (double v = sc.lb.get(j); v != kUndef)
            g.vars.lb.set(j, v, g.vars.n);
        if (double v = sc.ub.get(j); v != kUndef)
            g.vars.ub.set(j, v, g.vars.n);
        if (double v = sc.obj.get(j); v != kUndef)
            g.vars.obj.set(j, v, g.vars.n);
    }
    for (size_t i = 0; i < g.rows.n; ++i)
        if (double v = sc.rhs.get(i); v != kUndef && !g.rows.range.get(i))
            g.rows.rhs.set(i, v, g.rows.n);
    if (!sc.name.empty())
        g.name = sc.name;
    g.num_scen = 0;
    g.scen.clear();
    d->pend.num_scen = 0;
    return d;
}

// ---------------------------------------------------------------- in place

void convert_to_fixed(ModelData &m)
{
    m.update();
    const std::vector<double> x = solution_values(m);
    const Image &g = m.img;
    for (size_t j = 0; j < g.vars.n; ++j) {
        char t = g.vars.vtype.get(j);
        if (!is_integer_type(t))
            continue;
        double val = fix_value(t, x[j]);
        const int e = static_cast<int>(j);
        attr_set_element(m, "LB", e, val);
        attr_set_element(m, "UB", e, val);
        attr_set_element(m, "VType", e, 'C');
    }
    std::vector<int> all(std::max(g.sos.size(), g.gencons.size()));
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = static_cast<int>(k);
    if (!g.sos.empty())
        m.mark_deleted(kObjSos, static_cast<int>(g.sos.size()), all.data());
    if (!g.gencons.empty())
        m.mark_deleted(kObjGenConstr, static_cast<int>(g.gencons.size()), all.data());
    m.update();
}

void check_relaxation_type(int type)
{
    if (type < 0 || type > 2)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "invalid relaxation objective type " + std::to_string(type) + " (0, 1 or 2)");
}

Relaxation add_relaxation(ModelData &m, int type, const double *lbpen, const double *ubpen,
                          const double *rhspen, double bigm)
{
    check_relaxation_type(type);
    if (type == 2 && !(bigm > 0.0 && bigm < kInf))
        fail(HVX_ERROR_INVALID_ARGUMENT, "FeasRelaxBigM must be positive and finite");
    m.update();
    const Image &g = m.img;
    const size_t n = g.vars.n, rows = g.rows.n;
    auto check = [](const double *pen, size_t count, const char *what) {
        if (!pen)
            return;
        for (size_t k = 0; k < count; ++k)
            if (std::isnan(pen[k]) || pen[k] < 0.0)
                fail(HVX_ERROR_INVALID_ARGUMENT, std::string(what) + " penalty " +
                                                     std::to_string(k) +
                                                     " must be a non-negative number");
    };
    check(lbpen, n, "lower bound");
    check(ubpen, n, "upper bound");
    check(rhspen, rows, "constraint");

    // Everything to relax is read from the committed image before the first
    // change; new objects are numbered after the committed ones.
    // Every added column and row is named after what it relaxes, so that
    // users can read the violations back: a row's "<row>_under" (its
    // activity below the lower side) and "<row>_over" (above the upper),
    // a bound's "<var>_under_lb" / "<var>_over_ub" with the row "<var>_lb" /
    // "<var>_ub" that now holds the bound, and a counted violation's switch
    // "<artificial>_on" with its row "<artificial>_switch".
    struct BoundItem {
        int var;
        double bound, pen;
        bool lower;
        std::string name;
    };
    struct RowItem {
        int row;
        double coef, pen;
        std::string name;
    };
    std::string buf;
    std::vector<BoundItem> bounds;
    std::vector<RowItem> sides;
    for (size_t j = 0; j < n; ++j) {
        const int v = static_cast<int>(j);
        if (lbpen && lbpen[j] < kInf && g.vars.lb.get(j) > -kInf)
            bounds.push_back(
                {v, g.vars.lb.get(j), lbpen[j], true, std::string(m.var_name(j, buf))});
        if (ubpen && ubpen[j] < kInf && g.vars.ub.get(j) < kInf)
            bounds.push_back(
                {v, g.vars.ub.get(j), ubpen[j], false, std::string(m.var_name(j, buf))});
    }
    for (size_t i = 0; rhspen && i < rows; ++i) {
        if (!(rhspen[i] < kInf))
            continue;
        const int r = static_cast<int>(i);
        const double lo = g.row_lo(i), hi = g.row_hi(i);
        const std::string name(m.row_name(i, buf));
        if (lo > -kInf)
            sides.push_back({r, 1.0, rhspen[i], name + "_under"});   // a x + s >= lo
        if (hi < kInf && !(lo == hi))
            sides.push_back({r, -1.0, rhspen[i], name + "_over"});   // a x - s <= hi
        else if (lo == hi)
            sides.push_back({r, -1.0, rhspen[i], name + "_over"});   // both ways for an equation
    }

    // How far each violation may need to go: the most its row side can be
    // violated within the bounds that stay, when that is finite, with a
    // margin.  It bounds the artificial variable of a linear or counted
    // relaxation, and it is the weight of a counted violation's switch (see
    // below).  A sum of squares over continuous variables leaves it
    // unbounded: HiGHS's QP solver ended bounded ones in a solve error
    // (optimal, with rows broken); over integer variables the bound stays
    // (unbounded, the QP solves inside the MIQP path cycled).
    std::vector<double> reach(sides.size() + bounds.size(), kInf);
    bool integer = false;
    for (size_t j = 0; j < n && !integer; ++j)
        integer = g.vars.vtype.get(j) != 'C';
    {
        std::vector<double> lo(n), hi(n);
        for (size_t j = 0; j < n; ++j) {
            lo[j] = g.vars.lb.get(j);
            hi[j] = g.vars.ub.get(j);
            const char t = g.vars.vtype.get(j);
            if (t == 'S' || t == 'N') {
                lo[j] = std::min(lo[j], 0.0);
                hi[j] = std::max(hi[j], 0.0);
            }
        }
        for (const BoundItem &b : bounds)
            (b.lower ? lo : hi)[size_t(b.var)] = b.lower ? -kInf : kInf;
        for (size_t k = 0; k < sides.size(); ++k) {
            const RowItem &s = sides[k];
            // The row's activity at its least (under) or its most (over).
            double act = 0.0;
            for (const Nz &z : g.rows.nz.get(size_t(s.row))) {
                if (z.v == 0.0)
                    continue;
                const bool low = (z.v > 0) == (s.coef > 0);
                const double v = low ? lo[z.j] : hi[z.j];
                if (std::fabs(v) >= kInf) {
                    act = s.coef > 0 ? -kInf : kInf;
                    break;
                }
                act += z.v * v;
            }
            if (std::fabs(act) < kInf) {
                const double r = std::max(0.0, s.coef > 0 ? g.row_lo(size_t(s.row)) - act
                                                          : act - g.row_hi(size_t(s.row)));
                reach[k] = r + 1e-6 * (1.0 + r);
            }
        }
    }

    Relaxation out;
    int next = static_cast<int>(n);
    int next_row = static_cast<int>(rows);
    std::vector<std::string> names;   // of the artificial columns
    auto new_art = [&](double pen, RelaxItem item, int numnz, const int *ind, const double *val,
                       const std::string &name) {
        m.add_var(numnz, ind, val, 0.0, 0.0, type == 1 && !integer ? kInf : reach[out.art.size()], 'C', name.c_str());
        out.art.push_back(next);
        out.pen.push_back(pen);
        out.item.push_back(item);
        names.push_back(name);
        return next++;
    };
    for (const RowItem &s : sides)
        new_art(s.pen, {s.row, s.coef > 0 ? '>' : '<'}, 1, &s.row, &s.coef, s.name);
    for (const BoundItem &b : bounds) {
        int a = new_art(b.pen, {b.var, b.lower ? 'L' : 'U'}, 0, nullptr, nullptr,
                        b.name + (b.lower ? "_under_lb" : "_over_ub"));
        const int ind[] = {b.var, a};
        const double val[] = {1.0, b.lower ? 1.0 : -1.0};
        m.add_constr(2, ind, val, b.lower ? '>' : '<', b.bound,
                     (b.name + (b.lower ? "_lb" : "_ub")).c_str());
        ++next_row;
        attr_set_element(m, b.lower ? "LB" : "UB", b.var, b.lower ? -kInf : kInf);
    }
    if (type == 2) {
        // A violation within half the feasibility tolerance is no violation
        // and needs no switch: the solver holds a counted relaxation's rows
        // to its integrality tolerance (kCountIntTol, see feas_relax), and a
        // row that every point of the least count breaks by 1e-7 (a chain
        // of equations through a row met with equality) would otherwise
        // cost its switch.  The other half covers what a switch that is off
        // lets through and the solver's rounding.
        const double tol = get_dbl_param(*m.env, "FeasibilityTol");
        const double free_violation = 0.5 * tol;
        // A switch is whole within the integrality tolerance, and one that
        // is off lets its violation through by its weight times that: at
        // weight 1e6 (FeasRelaxBigM) and a switch at 4.7e-11, 4.7e-5
        // uncounted.  A light switch ties the violation to itself.  A heavy
        // one ties it to whole units of at most `step`, an integer column
        // that a switch within the tolerance of 0 leaves within it too (a
        // unit within kCountUnitTol lets a quarter of the feasibility
        // tolerance through at most, within kCountIntTol a tenth of that).
        // Units are held whole only up to 1e6 (doubles of 4e10 are 8e-6
        // apart): a violation past a million units is not counted, as one
        // past FeasRelaxBigM.
        const double step = 0.25 * tol / kCountUnitTol;
        constexpr double kMostUnits = 1e6;
        for (size_t k = 0; k < out.art.size(); ++k) {
            const int a = out.art[k];
            const int on = next++;
            m.add_var(0, nullptr, nullptr, 0.0, 0.0, 1.0, 'B', (names[k] + "_on").c_str());
            out.ind.push_back(on);
            // The switch weighs the most its violation can reach within the
            // bounds that stay (FeasRelaxBigM where that is infinite).
            const double weight = std::min({bigm, reach[k], step * kMostUnits});
            if (weight <= step) {
                const int ind[] = {a, on};
                const double val[] = {1.0, -weight};
                m.add_constr(2, ind, val, '<', free_violation, (names[k] + "_switch").c_str());
                out.sw.push_back(next_row++);
                continue;
            }
            // Units that make up the weight exactly: the violation reaches
            // as far as a light switch lets it.
            const double units = std::ceil(weight / step);
            const double unit = weight / units;
            const int u = next++;
            m.add_var(0, nullptr, nullptr, 0.0, 0.0, units, 'I', (names[k] + "_units").c_str());
            out.units.push_back(u);
            {
                const int ind[] = {a, u};
                const double val[] = {1.0, -unit};
                m.add_constr(2, ind, val, '<', free_violation, (names[k] + "_units").c_str());
                out.sw.push_back(next_row++);
            }
            const int ind[] = {u, on};
            const double val[] = {1.0, -units};
            m.add_constr(2, ind, val, '<', 0.0, (names[k] + "_switch").c_str());
            ++next_row;
        }
    }
    m.update();
    return out;
}

RelaxObjective relaxation_objective(const Relaxation &r, int type)
{
    RelaxObjective o;
    for (size_t k = 0; k < r.art.size(); ++k) {
        if (r.pen[k] == 0.0)
            continue;
        if (type == 1) {
            o.qind.push_back(r.art[k]);
            o.qval.push_back(r.pen[k]);
        } else {
            o.lind.push_back(type == 2 ? r.ind[k] : r.art[k]);
            o.lval.push_back(r.pen[k]);
        }
    }
    return o;
}

// ---------------------------------------------------------------- solve envs

SolveEnvs::~SolveEnvs()
{
    for (HVXenv *e : multiobj)
        free_env(e);
    for (HVXenv *e : concurrent)
        free_env(e);
}

namespace {

SolveEnvs *solve_envs_of(const ModelData &m)
{
    return dynamic_cast<SolveEnvs *>(m.solve_envs.get());
}

}   // namespace

HVXenv *solve_env(ModelData &m, bool multiobj, int num)
{
    if (num < 0 || num >= SolveEnvs::kMax || !m.env)
        return nullptr;
    SolveEnvs *s = solve_envs_of(m);
    if (!s) {
        auto fresh = std::make_shared<SolveEnvs>();
        s = fresh.get();
        m.solve_envs = std::move(fresh);
    }
    HVXenv *&slot = multiobj ? s->multiobj[num] : s->concurrent[num];
    if (!slot)
        slot = clone_env(*m.env);
    return slot;
}

void discard_solve_envs(ModelData &m, bool multiobj)
{
    SolveEnvs *s = solve_envs_of(m);
    if (!s)
        return;
    for (HVXenv *&e : multiobj ? s->multiobj : s->concurrent) {
        free_env(e);
        e = nullptr;
    }
}

HVXenv *existing_solve_env(const ModelData &m, bool multiobj, int num)
{
    const SolveEnvs *s = solve_envs_of(m);
    if (!s || num < 0 || num >= SolveEnvs::kMax)
        return nullptr;
    HVXenv *e = multiobj ? s->multiobj[num] : s->concurrent[num];
    return registry::alive(e, Kind::kEnv) ? e : nullptr;
}

}   // namespace hvx
