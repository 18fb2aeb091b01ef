// model.cpp: the committed image, the update that commits pending changes,
// deletions, reset and copies.
#include "store/model.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "registry/error.hpp"
#include "store/attr.hpp"
#include "store/env.hpp"

namespace hvx {

// ---------------------------------------------------------------- image

Image::Image() : objn(1), starts(1, Column<double>(kUndef)) {}

// A two-sided row whose upper side is at or beyond 1e25 reads as '>' (the
// module clamps infinite range bounds to +-1e25).
char Image::row_sense(size_t i) const
{
    // For a ranged row the stored sense and right-hand side are not consulted; both are derived
    // from the two range bounds.
    if (!rows.range.get(i))
        return rows.sense.get(i);
    double lo = rows.range_lo.get(i), hi = rows.range_hi.get(i);
    if (lo == hi)
        return '=';
    return hi >= 1e25 ? '>' : '<';
}

double Image::row_rhs(size_t i) const
{
    if (!rows.range.get(i))
        return rows.rhs.get(i);
    // A range [2, 8] reads as '<' 8 and [2, 1e30] as '>' 2. For '=' both bounds are equal, so the
    // lower one serves.
    return row_sense(i) == '<' ? rows.range_hi.get(i) : rows.range_lo.get(i);
}

double Image::row_lo(size_t i) const
{
    if (rows.range.get(i)) {
        double lo = rows.range_lo.get(i);
        // Range bounds count as infinite from 1e25 on, but callers test against kInf, so the value
        // is translated here; row_hi() does the same for the upper side.
        return lo <= -1e25 ? -kInf : lo;
    }
    char s = rows.sense.get(i);
    return s == '<' ? -kInf : rows.rhs.get(i);
}

double Image::row_hi(size_t i) const
{
    if (rows.range.get(i)) {
        double hi = rows.range_hi.get(i);
        return hi >= 1e25 ? kInf : hi;
    }
    char s = rows.sense.get(i);
    return s == '>' ? kInf : rows.rhs.get(i);
}

// ---------------------------------------------------------------- model

ModelData::~ModelData()
{
    // A model made by copy_committed() has no environment until its caller assigns one, hence the
    // test.
    if (env)
        free_env(env);
}

size_t ModelData::count(int kind) const
{
    switch (kind) {
    case kObjVar: return img.vars.n;
    case kObjConstr: return img.rows.n;
    case kObjSos: return img.sos.size();
    case kObjQConstr: return img.qconstrs.size();
    case kObjGenConstr: return img.gencons.size();
    default: return 1;
    }
}

size_t ModelData::ext_count(int kind) const
{
    // Objects marked for deletion still count until update() runs. With 5 committed and 2 pending
    // variables the new ones are numbers 5 and 6, and queued changes address them that way.
    switch (kind) {
    case kObjVar: return img.vars.n + pend.vars.n;
    case kObjConstr: return img.rows.n + pend.rows.n;
    case kObjSos: return img.sos.size() + pend.sos.size();
    case kObjQConstr: return img.qconstrs.size() + pend.qconstrs.size();
    case kObjGenConstr: return img.gencons.size() + pend.gencons.size();
    default: return 1;
    }
}

int ModelData::latched_update_mode()
{
    // The parameter is read at the first call that needs it and then held, so changing UpdateMode
    // in the middle of a batch of changes does not affect that batch. A model without an
    // environment uses 1.
    if (pend.update_mode < 0)
        pend.update_mode = env ? get_int_param(*env, "UpdateMode") : 1;
    return pend.update_mode;
}

std::vector<int> &ModelData::var_marker(size_t n)
{
    // The buffer only grows, and just its new entries are set to -1. Old entries come back as they
    // were left, so a caller relying on -1 must restore what it wrote.
    if (marker_.size() < n)
        marker_.resize(n, -1);
    return marker_;
}

void ModelData::invalidate_caches(bool matrix, bool names, bool data)
{
    // clear() alone would keep the capacity, so shrink_to_fit() asks for the memory of the column
    // copy to be given back.
    if (matrix) {
        col_valid_ = false;
        col_beg_.clear();
        col_beg_.shrink_to_fit();
        col_nz_.clear();
        col_nz_.shrink_to_fit();
    }
    if (names) {
        var_names_.reset();
        row_names_.reset();
    }
    if (data) {
        stats_.reset();
        quality_.reset();
    }
}

void ModelData::discard_solution()
{
    // The quality figures go with the solution here, and with the data in invalidate_caches(), so
    // they cannot outlive either.
    sol = Solution();
    quality_.reset();
}

// ---------------------------------------------------------------- update

namespace {

void resize_var_extras(Image &g)
{
    // The coefficients of further objectives, the scenario values and the starts run parallel to
    // the variables. The length is taken from g.vars.n, so that must be updated before this is
    // called.
    for (auto &o : g.objn)
        o.coef.resize(g.vars.n);
    for (auto &s : g.scen) {
        s.lb.resize(g.vars.n);
        s.ub.resize(g.vars.n);
        s.obj.resize(g.vars.n);
    }
    for (auto &s : g.starts)
        s.resize(g.vars.n);
}

// Drops the entries of marked objects from a map of where objects stood
// (ModelData::solved_cols): objects past its end were added since it was
// made and stay past its end, since removal keeps the order.
void drop_marked(std::vector<int> &stood, const std::vector<uint8_t> &mark)
{
    // The marks may be shorter than the map, and what lies past their end is kept. A map 4, 9, 7
    // with the second object marked becomes 4, 7.
    size_t k = 0;
    for (size_t j = 0; j < stood.size(); ++j)
        if (j >= mark.size() || !mark[j])
            stood[k++] = stood[j];
    stood.resize(k);
}

// keep[i] = new position of object i, or -1; returns the new count.
size_t keep_map(const std::vector<uint8_t> &mark, size_t n, std::vector<int> &keep)
{
    // Marks 0, 1, 0, 0 give the map 0, -1, 1, 2 and the count 3. Objects past the end of the marks
    // were added after the marking and are kept.
    keep.assign(n, 0);
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
        keep[i] = (i < mark.size() && mark[i]) ? -1 : int(k++);
    return k;
}

template <class T>
void compact_vector(std::vector<T> &v, const std::vector<int> &keep, size_t new_n)
{
    // A new position is never above the old one, so going upward overwrites only entries already
    // moved or dropped. Entries that stay put are skipped, because moving an object onto itself
    // may empty it.
    for (size_t i = 0; i < v.size(); ++i)
        if (keep[i] >= 0 && size_t(keep[i]) != i)
            v[size_t(keep[i])] = std::move(v[i]);
    v.resize(new_n);
}

// Built by append: "R" + std::string inlines an insert on which GCC 12
// warns falsely (-Wrestrict).
std::string default_row_name(size_t i) { return std::string("R").append(std::to_string(i)); }

}   // namespace

void ModelData::update()
{
    Pending &p = pend;
    // With nothing queued only the latched UpdateMode is released; the solution and the caches
    // stay.
    if (p.empty()) {
        p.update_mode = -1;
        return;
    }
    Image &g = img;

    // New objects, in extended numbering order.
    if (p.vars.n) {
        // The old length is where the pending entries begin, so it has to be saved before the
        // count is raised.
        const size_t n0 = g.vars.n;
        g.vars.each(p.vars, [&](auto &col, auto &add) { col.append(add, n0, p.vars.n); });
        g.vars.n += p.vars.n;
        resize_var_extras(g);
    }
    if (p.rows.n) {
        const size_t n0 = g.rows.n;
        for (size_t i = 0; i < p.rows.n; ++i)
            g.nnz += int64_t(p.rows.nz.get(i).size());
        g.rows.each(p.rows, [&](auto &col, auto &add) { col.append(add, n0, p.rows.n); });
        g.rows.n += p.rows.n;
        // Scenarios hold a right-hand side per row and must keep pace with the row count.
        for (auto &s : g.scen)
            s.rhs.resize(g.rows.n);
    }
    for (auto &q : p.qconstrs)
        g.qconstrs.push_back(std::move(q));
    for (auto &s : p.sos)
        g.sos.push_back(std::move(s));
    for (auto &c : p.gencons)
        g.gencons.push_back(std::move(c));

    // Queued writes use extended numbers: they need the new objects in place and must run before a
    // deletion shifts positions. With 5 variables, a new one and variable 2 deleted, a write to
    // variable 5 has to land before that variable becomes number 4.
    apply_ops();

    // Range slack columns: named now, placed after the deletions.
    struct Slack {
        int row;
        double lo, hi;
        std::string name;
    };
    std::vector<Slack> slacks;
    slacks.reserve(p.ranges.size());
    // r.row is an extended number too, so the name must be read before the rows are compacted and
    // another row takes that position.
    for (const auto &r : p.ranges)
        slacks.push_back({r.row, r.lower, r.upper, g.rows.name.get(size_t(r.row))});

    // Declared outside the block because the slack columns need it afterwards. It stays empty when
    // no row is deleted, which means that row numbers did not change.
    std::vector<int> row_keep;
    if (p.ndel) {
        std::vector<int> keep;
        auto &dv = p.del[kObjVar];
        if (std::find(dv.begin(), dv.end(), uint8_t(1)) != dv.end()) {
            drop_marked(solved_cols, dv);
            delete_vars(dv);
        }
        auto &dr = p.del[kObjConstr];
        if (std::find(dr.begin(), dr.end(), uint8_t(1)) != dr.end()) {
            drop_marked(solved_rows, dr);
            size_t n = keep_map(dr, g.rows.n, row_keep);
            // The nonzeros of the deleted rows are subtracted while those rows can still be read;
            // compaction drops them.
            for (size_t i = 0; i < g.rows.n; ++i)
                if (row_keep[i] < 0)
                    g.nnz -= int64_t(g.rows.nz.get(i).size());
            g.each_row_column([&](auto &col) { col.compact(row_keep, n); });
            g.rows.n = n;
        }
        auto &ds = p.del[kObjSos];
        if (!ds.empty()) {
            size_t n = keep_map(ds, g.sos.size(), keep);
            compact_vector(g.sos, keep, n);
        }
        auto &dq = p.del[kObjQConstr];
        if (!dq.empty()) {
            size_t n = keep_map(dq, g.qconstrs.size(), keep);
            compact_vector(g.qconstrs, keep, n);
        }
        auto &dg = p.del[kObjGenConstr];
        if (!dg.empty()) {
            size_t n = keep_map(dg, g.gencons.size(), keep);
            compact_vector(g.gencons, keep, n);
        }
    }

    // One column per counted range, after every other variable:
    // row  a x - s = 0  with  lower <= s <= upper.
    for (auto &s : slacks) {
        // If row 1 is deleted, a range on row 3 now belongs to row 2, and an unnamed row gives the
        // slack the name "RgR2". If the ranged row itself was deleted this is -1, and the default
        // name falls back on the old number.
        int row = row_keep.empty() ? s.row : row_keep[size_t(s.row)];
        std::string name = s.name;
        if (name.empty())
            name = default_row_name(size_t(row >= 0 ? row : s.row));
        const size_t j = g.vars.n;
        g.vars.lb.push(s.lo <= -kInf ? -kInf : s.lo, j);
        g.vars.ub.push(s.hi >= kInf ? kInf : s.hi, j);
        g.vars.each([&](auto &col) {
            // every other column takes its default for the new entry
            col.resize(j + 1);
        });
        g.vars.name.set(j, "Rg" + name, j + 1);
        g.vars.n = j + 1;
        // Each slack is a full variable, so the objectives, scenarios and starts need an entry for
        // it as well.
        resize_var_extras(g);
        // The slack of a deleted row is still added as a column but enters no row. Otherwise 2 <=
        // x + y <= 8 becomes x + y - s = 0 with s in [2, 8].
        if (row >= 0) {
            g.rows.nz.mut(size_t(row), g.rows.n).push_back({int(j), -1.0});
            ++g.nnz;
        }
    }

    // Objects added or deleted change positions, names and the matrix shape.
    const bool shape = p.vars.n || p.rows.n || !p.del[kObjVar].empty() ||
                       !p.del[kObjConstr].empty() || !p.ranges.empty();
    // Read before the pending state is replaced, since it is needed again at the end.
    const bool data_changed = p.data_changed;
    invalidate_caches(shape || p.matrix_changed, shape || p.names_changed, data_changed || shape);
    p = Pending();
    // The pending state carries these counts as well, and a fresh one must start from the
    // committed values.
    p.num_obj = g.num_obj;
    p.num_scen = g.num_scen;
    p.num_start = g.num_start;
    // Without a change of data the solution survives the update.
    if (data_changed)
        discard_solution();
}

void ModelData::apply_ops()
{
    Image &g = img;
    // Operations run in the order they were queued, so a later write to the same place overrides
    // an earlier one.
    for (const Op &op : pend.ops) {
        switch (op.kind) {
        case OpKind::kAttr: apply_attr_write(*this, op); break;
        case OpKind::kColNz:
            // Appends without looking for an existing entry, unlike kChgCoeff, so a repeated pair
            // of row and variable would leave two entries in the row.
            g.rows.nz.mut(size_t(op.elem), g.rows.n).push_back({op.sel, op.dval});
            ++g.nnz;
            break;
        case OpKind::kChgCoeff: {
            auto &row = g.rows.nz.mut(size_t(op.elem), g.rows.n);
            auto it =
                std::find_if(row.begin(), row.end(), [&](const Nz &z) { return z.j == op.sel; });
            // A zero erases an existing entry and is ignored for a missing one, so this path
            // stores no explicit zeros. nnz changes just when an entry appears or disappears, not
            // when a value is overwritten.
            if (it != row.end()) {
                if (op.dval == 0.0) {
                    row.erase(it);
                    --g.nnz;
                } else
                    it->v = op.dval;
            } else if (op.dval != 0.0) {
                row.push_back({op.sel, op.dval});
                ++g.nnz;
            }
            break;
        }
        case OpKind::kObjective: apply_objective(pend.objs[op.sidx]); break;
        case OpKind::kPwlObj:
            // A function without points stands for removal; erasing a variable that has none does
            // nothing.
            if (pend.pwls[op.sidx].x.empty())
                g.pwl.erase(op.elem);
            else
                g.pwl[op.elem] = std::move(pend.pwls[op.sidx]);
            break;
        }
    }
}

void ModelData::apply_objective(const ObjectiveChange &c)
{
    Image &g = img;
    const size_t n = g.vars.n;
    // Indices up to 0 write to the main objective column, higher ones to an entry of objn. The old
    // coefficients are zeroed first, so those not listed do not survive.
    if (c.index <= 0) {
        // An unallocated column has nothing to clear. Only the first c.nvars entries are zeroed:
        // with nvars 5 and 7 variables, numbers 5 and 6 keep the coefficients they came with.
        if (g.vars.obj.allocated())
            for (size_t j = 0; j < c.nvars; ++j)
                g.vars.obj.set(j, 0.0, n);
        for (const Nz &z : c.lin)
            g.vars.obj.set(size_t(z.j), z.v, n);
        g.objcon = c.constant;
        // A negative index replaces the whole single objective, quadratic part included, and a
        // sense of 0 keeps the current one. It must return here, as the code below uses the index
        // to address objn. Index 0 leaves the quadratic terms and the sense alone.
        if (c.index < 0) {
            g.q = c.q;
            if (c.sense != 0)
                g.sense = c.sense;
            return;
        }
    } else {
        // Setting objective 3 when only 0 exists also creates 1 and 2 with default values. The
        // reference is taken after the resize, which may move the entries.
        if (g.objn.size() < size_t(c.index) + 1)
            g.objn.resize(size_t(c.index) + 1);
        Objective &o = g.objn[size_t(c.index)];
        if (o.coef.allocated())
            for (size_t j = 0; j < c.nvars; ++j)
                o.coef.set(j, 0.0, n);
        for (const Nz &z : c.lin)
            o.coef.set(size_t(z.j), z.v, n);
        o.con = c.constant;
    }
    // Objective 0 keeps its coefficients and constant in the main image, but its priority, weight,
    // tolerances and name live in objn[0] like those of the others.
    Objective &o = g.objn[size_t(c.index)];
    o.priority = c.priority;
    o.weight = c.weight;
    o.abstol = c.abstol;
    o.reltol = c.reltol;
    o.name = c.name;
    g.num_obj = std::max(g.num_obj, c.index + 1);
}

// Removes the marked variables everywhere they are referenced.  Structural
// references of general constraints make the constraint dangling instead.
void ModelData::delete_vars(const std::vector<uint8_t> &mark)
{
    // Variables are referred to by position throughout the image, so each list is filtered and
    // renumbered with the same map. The map keeps its old length, which lets old indices be looked
    // up after vars.n has shrunk.
    Image &g = img;
    std::vector<int> keep;
    const size_t n = keep_map(mark, g.vars.n, keep);
    auto gone = [&](int j) { return keep[size_t(j)] < 0; };

    g.each_var_column([&](auto &col) { col.compact(keep, n); });
    g.vars.n = n;

    for (size_t i = 0; i < g.rows.n; ++i) {
        if (g.rows.nz.get(i).empty())
            continue;
        auto &row = g.rows.nz.mut(i, g.rows.n);
        // With variable 1 gone, the entries (0, 2), (1, 5), (2, 3) become (0, 2), (1, 3). Writing
        // into the row being read works because k never passes the entry read.
        size_t k = 0;
        for (const Nz &z : row)
            if (!gone(z.j))
                row[k++] = {keep[size_t(z.j)], z.v};
        // Uses the old length, so it has to come before the resize.
        g.nnz -= int64_t(row.size() - k);
        row.resize(k);
    }
    auto filter_q = [&](std::vector<QTerm> &q) {
        size_t k = 0;
        // A product vanishes when either factor does; the other factor leaves no linear term
        // behind.
        for (const QTerm &t : q)
            if (!gone(t.i) && !gone(t.j))
                q[k++] = {keep[size_t(t.i)], keep[size_t(t.j)], t.v};
        q.resize(k);
    };
    filter_q(g.q);
    for (auto &qc : g.qconstrs) {
        size_t k = 0;
        for (const Nz &z : qc.lin)
            if (!gone(z.j))
                qc.lin[k++] = {keep[size_t(z.j)], z.v};
        qc.lin.resize(k);
        filter_q(qc.quad);
    }
    for (auto &s : g.sos) {
        // Members and weights are parallel and are compacted together. A set that loses all its
        // members stays in the list, so the numbers of the other sets do not move.
        size_t k = 0;
        for (size_t t = 0; t < s.ind.size(); ++t)
            if (!gone(s.ind[t])) {
                s.ind[k] = keep[size_t(s.ind[t])];
                s.wt[k++] = s.wt[t];
            }
        s.ind.resize(k);
        s.wt.resize(k);
    }
    for (auto &c : g.gencons) {
        for (int &r : c.refs) {
            // -1 marks a reference lost in an earlier deletion; it must not be used as an index
            // into the map.
            if (r < 0)
                continue;
            if (gone(r)) {
                // The record stays in its place so that later constraints keep their numbers, and
                // genconstr() refuses to hand it out from now on.
                c.dangling = true;
                r = -1;
            } else
                r = keep[size_t(r)];
        }
        // Operands, unlike references, may simply go: MAX over x1, x2, x3 without x2 becomes MAX
        // over x1, x3. Only kinds with coefficients fill vals, hence the tests for an empty list.
        size_t k = 0;
        for (size_t t = 0; t < c.vars.size(); ++t)
            if (!gone(c.vars[t])) {
                c.vars[k] = keep[size_t(c.vars[t])];
                if (!c.vals.empty())
                    c.vals[k] = c.vals[t];
                ++k;
            }
        c.vars.resize(k);
        if (!c.vals.empty())
            c.vals.resize(k);
    }
    if (!g.pwl.empty()) {
        // The keys of a std::map cannot be changed in place, so the functions move to a new map
        // under their new numbers.
        std::map<int, Pwl> moved;
        for (auto &[j, f] : g.pwl)
            if (!gone(j))
                moved.emplace(keep[size_t(j)], std::move(f));
        g.pwl.swap(moved);
    }
}

// ---------------------------------------------------------------- deletions

void ModelData::mark_deleted(int kind, int num, const int *ind)
{
    if (num < 0)
        fail(HVX_ERROR_INVALID_ARGUMENT, "negative count " + std::to_string(num));
    if (num > 0 && !ind)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL index array");
    const size_t n = ext_count(kind);
    static const char *const what[] = {"",
                                       "variable",
                                       "constraint",
                                       "SOS constraint",
                                       "quadratic constraint",
                                       "general constraint"};
    // All indices are checked before the first mark is set, so a call that fails marks nothing.
    for (int k = 0; k < num; ++k)
        if (ind[k] < 0 || size_t(ind[k]) >= n)
            fail(HVX_ERROR_INDEX_OUT_OF_RANGE, std::string(what[kind]) + " index " +
                                                   std::to_string(ind[k]) + " out of range (" +
                                                   std::to_string(n) + ")");
    auto &mark = pend.del[kind];
    for (int k = 0; k < num; ++k) {
        size_t i = size_t(ind[k]);
        // The marks are created on first use and sized for all objects known now, pending ones
        // included. Objects added later lie past the end and count as kept.
        if (mark.size() <= i)
            mark.resize(std::max(i + 1, n), 0);
        // A repeated index is counted once: the list 4, 4 raises ndel by one.
        if (!mark[i]) {
            mark[i] = 1;
            ++pend.ndel;
            pend.data_changed = true;
        }
    }
}

// ---------------------------------------------------------------- reset, copy

void ModelData::reset(bool clearall)
{
    discard_solution();
    // The next solve starts from nothing, not from the kept basis.
    kept_solver.reset();
    // A plain reset stops here and keeps starts, hints, priorities and bases; the rest belongs to
    // clearall.
    if (!clearall)
        return;
    Image &g = img;
    for (auto &s : g.starts)
        s.clear();
    // One start always remains, though emptied, as in a new image, even though the count is 0.
    g.starts.resize(1);
    g.num_start = 0;
    // Queued operations may still refer to starts counted here, so the pending count is cleared
    // only when none are waiting.
    if (pend.ops.empty())
        pend.num_start = 0;
    // Clears what guides or annotates a solve. Bounds, types, the objective and the rows
    // themselves are left as they are.
    auto &v = g.vars;
    v.pstart.clear();
    v.hint_val.clear();
    v.hint_pri.clear();
    v.branch_pri.clear();
    v.partition.clear();
    v.vbasis.clear();
    v.iis_lb_force.clear();
    v.iis_ub_force.clear();
    auto &r = g.rows;
    r.dstart.clear();
    r.cbasis.clear();
    r.iis_force.clear();
    r.lazy.clear();
    for (auto &s : g.sos)
        s.iis_force = -1;
    for (auto &q : g.qconstrs)
        q.iis_force = -1;
    for (auto &c : g.gencons)
        c.iis_force = -1;
    tune_result_count = 0;
    tune.reset();
}

const GenConstr &ModelData::genconstr(long long i) const
{
    // The wide index type lets an oversized number reach this check without being narrowed. Only
    // committed constraints count, so one still pending is out of range until update().
    if (i < 0 || size_t(i) >= img.gencons.size())
        fail(HVX_ERROR_INDEX_OUT_OF_RANGE, "general constraint index " + std::to_string(i) +
                                               " out of range (" +
                                               std::to_string(img.gencons.size()) + ")");
    const GenConstr &c = img.gencons[size_t(i)];
    if (c.dangling)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE,
             "general constraint " + std::to_string(i) + " refers to a deleted variable");
    return c;
}

std::unique_ptr<ModelData> ModelData::copy_committed() const
{
    auto d = std::make_unique<ModelData>();
    d->img = img;
    // As in update(), the pending counts must match the image, or later changes would number
    // objectives, scenarios and starts from the wrong base.
    d->pend.num_obj = img.num_obj;
    d->pend.num_scen = img.num_scen;
    d->pend.num_start = img.num_start;
    return d;
}

// ---------------------------------------------------------------- value checks

double checked_bound(double v, const char *what)
{
    // NaN fails both comparisons below and would otherwise be returned as a valid bound. Values
    // beyond kInf are clamped, so 1e150 and an IEEE infinity are both stored as kInf.
    if (std::isnan(v))
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string(what) + " is NaN");
    if (v >= kInf)
        return kInf;
    if (v <= -kInf)
        return -kInf;
    return v;
}

double checked_coef(double v, const char *what)
{
    if (std::isnan(v))
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string(what) + " is NaN");
    // Unlike a bound, a coefficient has no meaning at infinity, so it is refused instead of
    // clamped.
    if (std::fabs(v) >= kInf)
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string(what) + " is infinite");
    return v;
}

char checked_sense(char c, const char *what)
{
    // The message shows the byte as a number because it may be unprintable; the unsigned cast
    // keeps bytes above 127 from showing as negative.
    if (c != '<' && c != '>' && c != '=')
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("invalid ") + what + " (byte " +
                                             std::to_string(int(static_cast<unsigned char>(c))) +
                                             "; expected '<', '>' or '=')");
    return c;
}

char checked_vtype(char c)
{
    // Only capital letters are accepted; 'b' is refused like any other unknown byte.
    if (c != 'C' && c != 'B' && c != 'I' && c != 'S' && c != 'N')
        fail(HVX_ERROR_INVALID_ARGUMENT, "invalid variable type (byte " +
                                             std::to_string(int(static_cast<unsigned char>(c))) +
                                             "; expected C, B, I, S or N)");
    return c;
}

}   // namespace hvx
