/*
 * Carries a model between the store's ModelData and the ModelImage that file code works on.
 * Towards a file, image_of copies the committed state, with columns and rows known by their
 * position. From a file, model_from_image checks the sums, queues variables, rows, objective and
 * the other constraints on a new ModelData, and commits them with one update. Variables must come
 * first because everything else refers to them by index, and scenarios come after the update
 * because they are written straight into the committed image. An Error raised on the way in is
 * given the file's name.
 */
#include "formats/store_glue.hpp"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/text.hpp"
#include "registry/error.hpp"
#include "store/env.hpp"
#include "store/genconstr.hpp"

namespace hvx::fmt {

// Kinds are copied between image and store as plain numbers in both directions, with no
// translation, so a change of numbering on one side has to stop the build.
static_assert(int(kGcMax) == int(hvx::kGenMax) && int(kGcIndicator) == int(hvx::kGenIndicator) &&
                  int(kGcPwl) == int(hvx::kGenPwl) && int(kGcPoly) == int(hvx::kGenPoly) &&
                  int(kGcLogistic) == int(hvx::kGenLogistic),
              "the file kinds of general constraints follow the store's numbering");

ModelImage image_of(const ModelData &m)
{
    const Image &g = m.img;
    // This runs before anything is copied: a deleted variable has no position that an index in the
    // image could name.
    for (size_t i = 0; i < g.gencons.size(); ++i)
        if (g.gencons[i].dangling)
            fail(HVX_ERROR_NOT_SUPPORTED, "general constraint " + std::to_string(i) +
                                              " refers to a deleted variable");

    ModelImage out;
    out.name = g.name;
    out.sense = g.sense;
    out.obj_constant = g.objcon;
    const size_t n = g.vars.n;
    out.obj.resize(n);
    out.lb.resize(n);
    out.ub.resize(n);
    out.vtype.resize(n);
    out.col_names.resize(n);
    for (size_t j = 0; j < n; ++j) {
        out.obj[j] = g.vars.obj.get(j);
        out.lb[j] = g.vars.lb.get(j);
        out.ub[j] = g.vars.ub.get(j);
        out.vtype[j] = g.vars.vtype.get(j);
        out.col_names[j] = g.vars.name.get(j);
    }
    const size_t nr = g.rows.n;
    // The loop below pushes one end per row, nr in all, so the leading 0 has to be in row_beg
    // already. Rows with 2 and 3 entries then give 0, 2, 5, and row i spans row_beg[i] up to
    // row_beg[i + 1].
    out.row_beg.reserve(nr + 1);
    out.row_ind.reserve(size_t(g.nnz));
    out.row_val.reserve(size_t(g.nnz));
    out.row_sense.resize(nr);
    out.rhs.resize(nr);
    out.row_names.resize(nr);
    for (size_t i = 0; i < nr; ++i) {
        for (const Nz &z : g.rows.nz.get(i)) {
            out.row_ind.push_back(z.j);
            out.row_val.push_back(z.v);
        }
        out.row_beg.push_back(out.row_ind.size());
        out.row_sense[i] = g.row_sense(i);
        out.rhs[i] = g.row_rhs(i);
        out.row_names[i] = g.rows.name.get(i);
        if (g.rows.range.get(i)) {
            double lo = g.row_lo(i), hi = g.row_hi(i);
            // Only a row with two finite, different sides needs a range entry; sense and rhs
            // already describe the others. A row from 2 to 8 gets one, a row from 5 to 5 does not.
            // Entries come out in ascending row order, which model_from_image relies on.
            if (lo > -kInf && hi < kInf && lo != hi)
                out.ranges.push_back({int(i), lo, hi});
        }
    }
    out.q.reserve(g.q.size());
    // Two types share the name QTerm: the store's has i, j, v and the image's has row, col, val,
    // hence the explicit hvx::.
    for (const hvx::QTerm &t : g.q)
        out.q.push_back({t.i, t.j, t.v});
    for (const QConstr &c : g.qconstrs) {
        QConstrImage qc;
        qc.name = c.name;
        qc.sense = c.sense;
        qc.rhs = c.rhs;
        for (const Nz &z : c.lin) {
            qc.lind.push_back(z.j);
            qc.lval.push_back(z.v);
        }
        for (const hvx::QTerm &t : c.quad)
            qc.q.push_back({t.i, t.j, t.v});
        out.qconstrs.push_back(std::move(qc));
    }
    for (const Sos &s : g.sos)
        out.sos.push_back({s.type, s.ind, s.wt});
    for (const GenConstr &c : g.gencons)
        out.gencons.push_back(gencon_image(c));
    // A column whose curve has no points is left out, so its plain objective coefficient is all
    // that describes it.
    for (const auto &[j, f] : g.pwl)
        if (!f.x.empty())
            out.pwl.push_back({j, f.x, f.y});
    // One objective is written as a block only when it carries settings of
    // its own (a name, a priority, ...): a plain model keeps a plain file.
    auto plain = [](const Objective &o) {
        return o.name.empty() && o.priority == 0 && o.weight == 1.0 && o.abstol == 1e-6 &&
               o.reltol == 0.0;
    };
    // With several objectives all of them are listed, plain or not, so that their position k is
    // kept.
    if (g.num_obj > 1 || (g.num_obj == 1 && !plain(g.objn[0]))) {
        for (int k = 0; k < g.num_obj; ++k) {
            const Objective &o = g.objn[size_t(k)];
            ObjectiveImage oi;
            oi.name = o.name;
            oi.priority = o.priority;
            oi.weight = o.weight;
            oi.abstol = o.abstol;
            oi.reltol = o.reltol;
            // The first objective's coefficients and constant are already in out.obj and
            // out.obj_constant, so its entry holds settings only. model_from_image fills them in
            // again from there.
            if (k > 0) {
                oi.constant = o.con;
                for (size_t j = 0; j < n; ++j)
                    if (double v = o.coef.get(j); v != 0.0) {
                        oi.ind.push_back(int(j));
                        oi.val.push_back(v);
                    }
            }
            out.objectives.push_back(std::move(oi));
        }
    }
    // The count is clamped before the cast, since a negative int would turn into a huge size_t.
    out.scenarios.resize(size_t(std::max(g.num_scen, 0)));
    for (size_t k = 0; k < out.scenarios.size(); ++k) {
        const Scenario &sc = g.scen[k];
        ScenarioImage &si = out.scenarios[k];
        si.name = sc.name;
        // A scenario lists only what it changes: kUndef marks an entry left as in the base model,
        // and an unallocated column means no changes of that sort at all.
        auto changes = [](const Column<double> &col, size_t count,
                          std::vector<ScenarioImage::Change> &list) {
            if (!col.allocated())
                return;
            for (size_t i = 0; i < count; ++i)
                if (double v = col.get(i); v != kUndef)
                    list.push_back({int(i), v});
        };
        changes(sc.lb, n, si.lb);
        changes(sc.ub, n, si.ub);
        changes(sc.obj, n, si.obj);
        // Right-hand sides belong to rows, so this list runs to nr while the three above run to n.
        changes(sc.rhs, nr, si.rhs);
    }
    return out;
}

GenConstrImage gencon_image(const GenConstr &c)
{
    GenConstrImage gc;
    gc.type = c.type;
    gc.name = c.name;
    gc.refs = c.refs;
    gc.vars = c.vars;
    gc.vals = c.vals;
    gc.data = c.data;
    gc.sense = c.sense;
    // Other kinds have no such settings, and their options text stays empty. model_from_image puts
    // this text behind the library defaults when it builds the constraint again.
    if (is_function_kind(c.type))
        gc.options = gc_options_text(c.func_pieces, c.func_piece_length, c.func_piece_error,
                                     c.func_piece_ratio, c.func_nonlinear);
    return gc;
}

namespace {

// A file may name one column or product several times and the readers sum
// them; the sums are what the model keeps and what a written file holds (an
// objective square twice over in MPS), so they must be finite as each
// written number is.
void check_sums(const ModelImage &img)
{
    // The message has no file name here; the catch in model_from_image adds it, so the call has to
    // stay inside that try block.
    auto refuse = [](const char *what) { throw Error{HVX_ERROR_FILE_READ, what}; };
    for (double v : img.obj)
        if (!finite_coef(v))
            refuse("coefficient must be finite");
    for (double v : img.row_val)
        if (!finite_coef(v))
            refuse("coefficient must be finite");
    // Terms are summed under the ordered pair, so (2,5) and (5,2) land on one key. The scale
    // applies to squares only: with 2.0, a square with coefficient 3 is tested as 6, because the
    // doubled number is what has to be finite in a written file.
    auto quadratic = [&](const std::vector<QTerm> &q, double diagonal_scale) {
        std::map<std::pair<int, int>, double> merged;
        for (const QTerm &t : q)
            merged[{std::min(t.row, t.col), std::max(t.row, t.col)}] += t.val;
        for (const auto &[ij, v] : merged)
            if (!finite_coef(ij.first == ij.second ? diagonal_scale * v : v))
                refuse("quadratic coefficient must be finite");
    };
    quadratic(img.q, 2.0);
    for (const QConstrImage &c : img.qconstrs) {
        // Linear entries of a quadratic constraint may repeat a column, so they are added up per
        // column before the test. Two finite numbers can have an infinite sum.
        std::map<int, double> lin;
        for (size_t k = 0; k < c.lind.size(); ++k)
            lin[c.lind[k]] += c.lval[k];
        for (const auto &[j, v] : lin)
            if (!finite_coef(v))
                refuse("coefficient must be finite");
        // Squares in constraints are tested as they stand, without the doubling used for the
        // objective.
        quadratic(c.q, 1.0);
    }
}

}   // namespace

std::shared_ptr<ModelData> model_from_image(const ModelImage &img, HVXenv &env,
                                            const std::string &file)
{
    // Names are settled here, once: bytes that are not UTF-8 become U+FFFD,
    // so that every later read of a name gives valid text.
    std::deque<std::string> repaired;
    // The store calls take C strings, so the text behind each pointer must stay in place until the
    // call is done. A deque does not move its elements when it grows; a vector would, and pointers
    // handed out earlier would dangle. An empty name becomes a null pointer, meaning unnamed.
    auto name_of = [&](const std::string &s) -> const char * {
        if (s.empty())
            return nullptr;
        if (valid_utf8(s))
            return s.c_str();
        return repaired.emplace_back(utf8_text(s)).c_str();
    };
    auto d = std::make_shared<ModelData>();
    d->env = clone_env(env);
    d->creator = &env;
    d->img.name = utf8_text(img.name);
    // Two-sided rows of a file are rows, whatever UpdateMode says: latch a
    // mode that never adds range slack columns.
    d->pend.update_mode = 0;
    try {
        check_sums(img);
        const int n = img.num_cols();
        std::vector<const char *> names(size_t(n), nullptr);
        for (int j = 0; j < n; ++j)
            names[size_t(j)] = name_of(img.col_names[size_t(j)]);
        // The columns are added with no matrix entries; each row brings its own below.
        d->add_vars(n, 0, nullptr, nullptr, nullptr, img.obj.data(), img.lb.data(), img.ub.data(),
                    img.vtype.data(), names.data());

        // This cursor moves only on a match, so img.ranges must be sorted by row with one entry
        // per row. With ranges on rows 1 and 4, it waits at the first until i is 1, then at the
        // second until i is 4. An entry out of order would block those after it, and their rows
        // would be added by sense and rhs.
        size_t next_range = 0;
        for (int i = 0; i < img.num_rows(); ++i) {
            // The image needs one more row_beg entry than it has rows, since each row reads its
            // end from the next entry.
            size_t b = img.row_beg[size_t(i)], e = img.row_beg[size_t(i) + 1];
            const int *ind = img.row_ind.data() + b;
            const double *val = img.row_val.data() + b;
            const char *name = name_of(img.row_names[size_t(i)]);
            if (next_range < img.ranges.size() && img.ranges[next_range].row == i) {
                const RangeImage &g = img.ranges[next_range++];
                d->add_range(int(e - b), ind, val, g.lower, g.upper, name);
            } else {
                d->add_constr(int(e - b), ind, val, img.row_sense[size_t(i)], img.rhs[size_t(i)],
                              name);
            }
        }

        // add_vars has already given the columns their linear coefficients, so a model with sense
        // 1, no constant and no quadratic terms needs no call. When the call is made, it is handed
        // the complete objective, linear terms included.
        if (img.sense != 1 || img.obj_constant != 0.0 || !img.q.empty()) {
            std::vector<int> lind;
            std::vector<double> lval;
            for (int j = 0; j < n; ++j)
                if (img.obj[size_t(j)] != 0.0) {
                    lind.push_back(j);
                    lval.push_back(img.obj[size_t(j)]);
                }
            std::vector<int> qr, qc;
            std::vector<double> qv;
            for (const QTerm &t : img.q) {
                qr.push_back(t.row);
                qc.push_back(t.col);
                qv.push_back(t.val);
            }
            d->set_objective(img.sense, img.obj_constant, int(lind.size()), lind.data(),
                             lval.data(), int(qv.size()), qr.data(), qc.data(), qv.data());
        }

        for (const QConstrImage &c : img.qconstrs) {
            std::vector<int> qr, qc;
            std::vector<double> qv;
            for (const QTerm &t : c.q) {
                qr.push_back(t.row);
                qc.push_back(t.col);
                qv.push_back(t.val);
            }
            d->add_qconstr(int(c.lind.size()), c.lind.data(), c.lval.data(), int(qv.size()),
                           qr.data(), qc.data(), qv.data(), c.sense, c.rhs, name_of(c.name));
        }

        // The sets are laid end to end, and beg takes the length of ind before a set is appended:
        // sets of 3 and 2 members give beg 0, 3 and a total of 5. The total is taken from ind
        // alone, so each set needs as many weights as members.
        if (!img.sos.empty()) {
            std::vector<int> types, beg, ind;
            std::vector<double> wt;
            for (const SosImage &s : img.sos) {
                types.push_back(s.type);
                beg.push_back(int(ind.size()));
                ind.insert(ind.end(), s.ind.begin(), s.ind.end());
                wt.insert(wt.end(), s.weight.begin(), s.weight.end());
            }
            d->add_sos(int(types.size()), int(ind.size()), types.data(), beg.data(), ind.data(),
                       wt.data());
        }

        for (const GenConstrImage &c : img.gencons) {
            const char *name = name_of(c.name);
            const int nv = int(c.vars.size());
            GenConstr rec;
            switch (c.type) {
            case kGenMax:
            case kGenMin:
            case kGenAnd:
            case kGenOr:
            case kGenNorm:
                // The last argument is an optional extra number, 0 when the image has none.
                rec = make_genconstr_nary(c.type, name, c.refs.at(0), nv, c.vars.data(),
                                          c.data.empty() ? 0.0 : c.data[0]);
                break;
            case kGenAbs: rec = make_genconstr_abs(name, c.refs.at(0), c.refs.at(1)); break;
            case kGenIndicator:
                // For this kind data holds two numbers: the first goes in as an integer before the
                // linear part, the second follows the sense. vals must run parallel to vars.
                rec = make_genconstr_indicator(name, c.refs.at(0), int(c.data.at(0)), nv,
                                               c.vars.data(), c.vals.data(), c.sense, c.data.at(1));
                break;
            case kGenPwl: {
                // data holds all x values followed by all y values: 6 numbers make 3 points, with
                // x at 0 to 2 and y at 3 to 5.
                const int np = int(c.data.size() / 2);
                rec = make_genconstr_pwl(name, c.refs.at(0), c.refs.at(1), np, c.data.data(),
                                         c.data.data() + np);
                break;
            }
            default: {
                if (!is_function_kind(c.type))
                    fail(HVX_ERROR_FILE_READ, "unknown kind of general constraint");
                // Options the file leaves out take the library defaults, not
                // the reading environment's settings: the file holds them all.
                std::string opts = std::string(gc_default_options()) + " " + c.options;
                // A polynomial passes the whole of data as its coefficients, with their count. The
                // other functions take at most one number from it, as the last argument, or 0 when
                // there is none.
                const bool poly = c.type == kGenPoly;
                rec = make_genconstr_function(*d->env, c.type, name, c.refs.at(0), c.refs.at(1),
                                              poly ? int(c.data.size()) : 0,
                                              poly ? c.data.data() : nullptr, opts.c_str(),
                                              c.data.empty() || poly ? 0.0 : c.data[0]);
            }
            }
            d->add_genconstr(std::move(rec));
        }
        for (const PwlObjImage &f : img.pwl)
            d->set_pwl_obj(f.col, int(f.x.size()), f.x.data(), f.y.data());
        // A list of objectives is set on top of the objective above. Entry 0 takes its
        // coefficients and constant from the image's main objective, as image_of leaves them out
        // of the entry; later entries bring their own.
        if (!img.objectives.empty()) {
            std::vector<int> lind;
            std::vector<double> lval;
            for (int j = 0; j < n; ++j)
                if (img.obj[size_t(j)] != 0.0) {
                    lind.push_back(j);
                    lval.push_back(img.obj[size_t(j)]);
                }
            for (size_t k = 0; k < img.objectives.size(); ++k) {
                const ObjectiveImage &o = img.objectives[k];
                const bool primary = k == 0;
                d->set_objective_n(int(k), o.priority, o.weight, o.abstol, o.reltol,
                                   o.name.empty() ? nullptr : name_of(o.name),
                                   primary ? img.obj_constant : o.constant,
                                   primary ? int(lind.size()) : int(o.ind.size()),
                                   primary ? lind.data() : o.ind.data(),
                                   primary ? lval.data() : o.val.data());
            }
        }
        // Everything so far is only queued. The commit fills in the counts of variables and rows
        // that the scenario columns below are sized by.
        d->update();
        if (!img.scenarios.empty()) {
            // Scenario values go straight into the committed image: the new
            // model has no cache yet that they could leave stale.
            Image &g = d->img;
            g.num_scen = int(img.scenarios.size());
            g.scen.resize(img.scenarios.size());
            // The pending count is set along with the committed one, so that the two agree.
            d->pend.num_scen = g.num_scen;
            const size_t nv = g.vars.n, nrow = g.rows.n;
            for (size_t k = 0; k < img.scenarios.size(); ++k) {
                const ScenarioImage &si = img.scenarios[k];
                Scenario &sc = g.scen[k];
                sc.name = utf8_text(si.name);
                // Only changed entries are set; the third argument is the full length of the
                // column, nv for variables and nrow for rows.
                for (const ScenarioImage::Change &c : si.lb)
                    sc.lb.set(size_t(c.index), c.value, nv);
                for (const ScenarioImage::Change &c : si.ub)
                    sc.ub.set(size_t(c.index), c.value, nv);
                for (const ScenarioImage::Change &c : si.obj)
                    sc.obj.set(size_t(c.index), c.value, nv);
                for (const ScenarioImage::Change &c : si.rhs)
                    sc.rhs.set(size_t(c.index), c.value, nrow);
            }
        }
    } catch (const Error &e) {
        // The error code is kept and only the text grows. The unfinished model is released with d,
        // so the caller gets either a complete model or an error.
        fail(e.code, "file '" + file + "': " + e.text);
    }
    return d;
}

}   // namespace hvx::fmt
