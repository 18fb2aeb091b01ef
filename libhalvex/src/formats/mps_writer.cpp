// MPS writer (free form, fields aligned so short names also read as fixed
// MPS).  Every bound is written so that this library's reader gives it back
// exactly: integer columns always carry their upper bound (the reader makes
// integer columns without one binary), and a negative upper bound on a
// column with lower bound 0 is preceded by an explicit LO 0.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/model_files.hpp"
#include "formats/names.hpp"
#include "formats/text.hpp"

namespace hvx::fmt {

namespace {

bool mps_name_ok(std::string_view n)
{
    // 'MARKER' in the second field of a COLUMNS line opens or closes an
    // integer section, whatever row it was meant to name.
    if (n.empty() || n.size() > kMaxNameLength || n == "'MARKER'")
        return false;
    for (unsigned char c : n)
        if (c <= ' ' || c == 127)
            return false;
    return true;
}

class MpsWriter {
public:
    MpsWriter(const ModelImage &m, const LogFn &log) : m_(m), log_(log) {}
    std::string run();

private:
    void field(std::string_view s, size_t width)
    {
        out_.append(s);
        out_.append(s.size() < width ? width - s.size() : 1, ' ');
    }
    void value(double v)
    {
        append_double(out_, v);
        out_.push_back('\n');
    }
    void bound(const char *type, const std::string &col, double v, bool with_value = true)
    {
        out_.push_back(' ');
        out_.append(type);
        out_.append(" BND       ");
        if (!with_value) {
            out_.append(col);
            out_.push_back('\n');
            return;
        }
        field(col, 10);
        value(v);
    }
    // A binary whose bounds narrow [0, 1] is written as an integer column
    // with those bounds: readers take no bound after BV.
    bool narrowed_binary(size_t c) const
    {
        return m_.vtype[c] == 'B' && (m_.lb[c] > 0.0 || m_.ub[c] < 1.0);
    }
    void names();
    void rows();
    void columns();
    void rhs();
    void bounds();
    void quadratic();
    void sos();
    void general_constraints();
    void pwl_objectives();
    void objectives();
    void scenarios();
    // Names of general constraints and objectives: kept when the format
    // carries them, else the default of their position.
    std::vector<std::string> labels(const std::vector<std::string> &names, const char *prefix);
    // One record: the key, then the fields, aligned as the other sections.
    void record(std::string_view key, std::initializer_list<std::string> rest)
    {
        out_.push_back(' ');
        field(key, 10);
        size_t k = 0;
        for (const std::string &f : rest) {
            if (++k == rest.size())
                out_.append(f);
            else
                field(f, 10);
        }
        out_.push_back('\n');
    }
    static std::string num(double v)
    {
        std::string s;
        append_double(s, v);
        return s;
    }

    const ModelImage &m_;
    const LogFn &log_;
    std::string out_;
    std::vector<std::string> cols_;
    std::vector<std::string> rows_;   // linear rows, then quadratic constraints
    std::string obj_;
    int other_replaced_ = 0, replaced_cols_ = 0, replaced_rows_ = 0;
};

std::vector<std::string> MpsWriter::labels(const std::vector<std::string> &names,
                                           const char *prefix)
{
    WrittenNames w = written_names(names, mps_name_ok, [prefix](int i) {
        return std::string(prefix).append(std::to_string(i));
    });
    other_replaced_ += w.replaced;
    return std::move(w.names);
}

// GENERALCONSTR: a header record per constraint (its kind, its name, its
// variables and numbers), then its operands (ARG), breakpoints (POINT),
// coefficients (COEF) and options (OPTION), one record per line.
void MpsWriter::general_constraints()
{
    if (m_.gencons.empty())
        return;
    std::vector<std::string> label = labels(names_of(m_.gencons), "GC");
    out_.append("GENERALCONSTR\n");
    auto col = [&](int j) { return cols_[size_t(j)]; };
    for (size_t k = 0; k < m_.gencons.size(); ++k) {
        const GenConstrImage &c = m_.gencons[k];
        const std::string &name = label[k];
        const char *kind = gc_kind_word(c.type);
        switch (c.type) {
        case kGcMax:
        case kGcMin:
        case kGcNorm: record(kind, {name, col(c.refs[0]), num(c.data[0])}); break;
        case kGcAnd:
        case kGcOr: record(kind, {name, col(c.refs[0])}); break;
        case kGcAbs: record(kind, {name, col(c.refs[0]), col(c.refs[1])}); break;
        case kGcIndicator: {
            const char *sense = c.sense == '<' ? "L" : c.sense == '>' ? "G" : "E";
            record(kind, {name, col(c.refs[0]), num(c.data[0]), sense, num(c.data[1])});
            for (size_t p = 0; p < c.vars.size(); ++p)
                record("ARG", {col(c.vars[p]), num(c.vals[p])});
            continue;
        }
        default:
            if (gc_has_parameter(c.type))
                record(kind, {name, col(c.refs[0]), col(c.refs[1]), num(c.data[0])});
            else
                record(kind, {name, col(c.refs[0]), col(c.refs[1])});
        }
        if (c.type == kGcPwl) {
            size_t n = c.data.size() / 2;
            for (size_t p = 0; p < n; ++p)
                record("POINT", {num(c.data[p]), num(c.data[n + p])});
        } else if (c.type == kGcPoly) {
            for (double v : c.data)
                record("COEF", {num(v)});
        } else {
            for (int j : c.vars)
                record("ARG", {col(j)});
        }
        std::string_view opts = c.options, tok[2];
        while (split(opts, tok, 1) > 0) {
            record("OPTION", {std::string(tok[0])});
            opts = opts.substr(size_t(tok[0].data() + tok[0].size() - opts.data()));
        }
    }
}

void MpsWriter::pwl_objectives()
{
    if (m_.pwl.empty())
        return;
    out_.append("PIECEWISEOBJ\n");
    for (const PwlObjImage &f : m_.pwl) {
        record("VAR", {cols_[size_t(f.col)]});
        for (size_t p = 0; p < f.x.size(); ++p)
            record("POINT", {num(f.x[p]), num(f.y[p])});
    }
}

// MULTIOBJ: per objective "OBJ priority weight abstol reltol [name]"; the
// first takes its terms from the objective row, the others list theirs
// (ARG column value) and their constant (CONST value).
void MpsWriter::objectives()
{
    if (m_.objectives.empty())
        return;
    std::vector<std::string> label = labels(names_of(m_.objectives), "O");
    out_.append("MULTIOBJ\n");
    for (size_t k = 0; k < m_.objectives.size(); ++k) {
        const ObjectiveImage &o = m_.objectives[k];
        std::string pri = std::to_string(o.priority);
        if (o.name.empty())
            record("OBJ", {pri, num(o.weight), num(o.abstol), num(o.reltol)});
        else
            record("OBJ", {pri, num(o.weight), num(o.abstol), num(o.reltol), label[k]});
        for (size_t p = 0; p < o.ind.size(); ++p)
            if (o.val[p] != 0.0)
                record("ARG", {cols_[size_t(o.ind[p])], num(o.val[p])});
        if (o.constant != 0.0)
            record("CONST", {num(o.constant)});
    }
}

// MULTISCENARIO: "SCENARIO [name]" per scenario (the name runs to the end
// of its line), then a record per value it changes: LB, UB and OBJ of a
// column, RHS of a row.
void MpsWriter::scenarios()
{
    if (m_.scenarios.empty())
        return;
    const std::vector<std::string> label =
        scenario_names(names_of(m_.scenarios), false, other_replaced_);
    out_.append("MULTISCENARIO\n");
    for (size_t k = 0; k < m_.scenarios.size(); ++k) {
        const ScenarioImage &sc = m_.scenarios[k];
        if (label[k].empty())
            out_.append(" SCENARIO\n");
        else
            record("SCENARIO", {label[k]});
        auto changes = [&](const char *key, const std::vector<ScenarioImage::Change> &list,
                           const std::vector<std::string> &of) {
            for (const ScenarioImage::Change &c : list)
                record(key, {of[size_t(c.index)], num(c.value)});
        };
        changes("LB", sc.lb, cols_);
        changes("UB", sc.ub, cols_);
        changes("OBJ", sc.obj, cols_);
        changes("RHS", sc.rhs, rows_);
    }
}

void MpsWriter::names()
{
    WrittenNames c = written_names(m_.col_names, mps_name_ok, default_col_name);
    std::vector<std::string> all(m_.row_names);
    for (const QConstrImage &qc : m_.qconstrs)
        all.push_back(qc.name);
    int nrows = m_.num_rows();
    WrittenNames r = written_names(all, mps_name_ok, [nrows](int i) {
        return i < nrows ? default_row_name(i) : default_qc_name(i - nrows);
    });
    cols_ = std::move(c.names);
    rows_ = std::move(r.names);
    obj_ = unused_name("OBJ", rows_);
    replaced_cols_ = c.replaced;
    replaced_rows_ = r.replaced;
}

void MpsWriter::rows()
{
    out_.append("ROWS\n N  ");
    out_.append(obj_);
    out_.push_back('\n');
    std::vector<char> is_range(static_cast<size_t>(m_.num_rows()), 0);
    for (const RangeImage &g : m_.ranges)
        is_range[static_cast<size_t>(g.row)] = 1;
    auto row = [&](char sense, const std::string &name) {
        out_.append(sense == '<' ? " L  " : sense == '>' ? " G  " : " E  ");
        out_.append(name);
        out_.push_back('\n');
    };
    for (int r = 0; r < m_.num_rows(); ++r)
        row(is_range[static_cast<size_t>(r)] ? '>' : m_.row_sense[static_cast<size_t>(r)],
            rows_[static_cast<size_t>(r)]);
    for (size_t k = 0; k < m_.qconstrs.size(); ++k)
        row(m_.qconstrs[k].sense, rows_[static_cast<size_t>(m_.num_rows()) + k]);
}

void MpsWriter::columns()
{
    size_t ncols = static_cast<size_t>(m_.num_cols());
    size_t nrows = static_cast<size_t>(m_.num_rows());
    // Column-wise copy of the linear rows and the linear parts of the
    // quadratic constraints (row numbers continue after the linear rows).
    std::vector<size_t> beg(ncols + 1, 0);
    for (int c : m_.row_ind)
        ++beg[static_cast<size_t>(c) + 1];
    for (const QConstrImage &qc : m_.qconstrs)
        for (int c : qc.lind)
            ++beg[static_cast<size_t>(c) + 1];
    for (size_t c = 0; c < ncols; ++c)
        beg[c + 1] += beg[c];
    std::vector<size_t> row(beg[ncols]);
    std::vector<double> val(beg[ncols]);
    std::vector<size_t> next(beg.begin(), beg.end() - 1);
    for (size_t r = 0; r < nrows; ++r)
        for (size_t p = m_.row_beg[r]; p < m_.row_beg[r + 1]; ++p) {
            size_t q = next[static_cast<size_t>(m_.row_ind[p])]++;
            row[q] = r;
            val[q] = m_.row_val[p];
        }
    for (size_t k = 0; k < m_.qconstrs.size(); ++k) {
        const QConstrImage &qc = m_.qconstrs[k];
        for (size_t p = 0; p < qc.lind.size(); ++p) {
            if (qc.lval[p] == 0.0)
                continue;
            size_t q = next[static_cast<size_t>(qc.lind[p])]++;
            row[q] = nrows + k;
            val[q] = qc.lval[p];
        }
    }

    out_.append("COLUMNS\n");
    bool in_int = false;
    int marker = 0;
    for (size_t c = 0; c < ncols; ++c) {
        char t = m_.vtype[c];
        bool integer = t == 'I' || t == 'N' || narrowed_binary(c);
        if (integer != in_int) {
            out_.append("    MARKER" + std::to_string(marker++) + "  'MARKER'  ");
            out_.append(integer ? "'INTORG'\n" : "'INTEND'\n");
            in_int = integer;
        }
        const std::string &name = cols_[c];
        bool any = false;
        if (m_.obj[c] != 0.0) {
            out_.append("    ");
            field(name, 10);
            field(obj_, 10);
            value(m_.obj[c]);
            any = true;
        }
        for (size_t p = beg[c]; p < next[c]; ++p) {
            if (val[p] == 0.0)
                continue;
            out_.append("    ");
            field(name, 10);
            field(rows_[row[p]], 10);
            value(val[p]);
            any = true;
        }
        if (!any) {
            // A column needs one entry to exist.
            out_.append("    ");
            field(name, 10);
            field(obj_, 10);
            out_.append("0\n");
        }
    }
    if (in_int)
        out_.append("    MARKER" + std::to_string(marker) + "  'MARKER'  'INTEND'\n");
}

void MpsWriter::rhs()
{
    std::vector<const RangeImage *> range(static_cast<size_t>(m_.num_rows()), nullptr);
    for (const RangeImage &g : m_.ranges)
        range[static_cast<size_t>(g.row)] = &g;
    out_.append("RHS\n");
    if (m_.obj_constant != 0.0) {
        out_.append("    RHS       ");
        field(obj_, 10);
        value(-m_.obj_constant);
    }
    auto entry = [&](const std::string &name, double v) {
        if (v == 0.0)
            return;
        out_.append("    RHS       ");
        field(name, 10);
        value(v);
    };
    for (size_t r = 0; r < static_cast<size_t>(m_.num_rows()); ++r)
        entry(rows_[r], range[r] ? range[r]->lower : m_.rhs[r]);
    for (size_t k = 0; k < m_.qconstrs.size(); ++k)
        entry(rows_[static_cast<size_t>(m_.num_rows()) + k], m_.qconstrs[k].rhs);
    if (m_.ranges.empty())
        return;
    out_.append("RANGES\n");
    for (const RangeImage &g : m_.ranges) {
        // Written as G rows: [lower, lower + R].  When rounding would move
        // the upper bound, the width is nudged until it reads back exactly.
        double R = g.upper - g.lower;
        for (int k = 0; k < 4 && g.lower + R != g.upper; ++k)
            R = std::nextafter(R, g.lower + R < g.upper ? HUGE_VAL : -HUGE_VAL);
        out_.append("    RNG       ");
        field(rows_[static_cast<size_t>(g.row)], 10);
        value(R);
    }
}

void MpsWriter::bounds()
{
    std::string saved;
    saved.swap(out_);
    for (size_t c = 0; c < static_cast<size_t>(m_.num_cols()); ++c) {
        const std::string &n = cols_[c];
        double lb = m_.lb[c], ub = m_.ub[c];
        bool lfree = lb <= -kInf, ufree = ub >= kInf;
        switch (m_.vtype[c]) {
        case 'B':
            // BV alone gives [0, 1], and wider bounds do not bind.  Following
            // BV with PL or UP would make it a general integer for readers
            // that apply the lines in order.
            if (!narrowed_binary(c)) {
                bound("BV", n, 0, false);
                break;
            }
            lb = std::max(lb, 0.0);
            ub = std::min(ub, 1.0);
            if (lb == ub) {
                bound("FX", n, lb);
                break;
            }
            if (lb != 0.0)
                bound("LO", n, lb);
            bound("UP", n, ub);
            break;
        case 'S':
        case 'N':
            bound("SC", n, ufree ? kInf : ub);
            if (lb != 0.0)
                lfree ? bound("MI", n, 0, false) : bound("LO", n, lb);
            break;
        case 'I':
            if (lb == ub && !lfree && !ufree) {
                bound("FX", n, lb);
                break;
            }
            if (lfree)
                bound("MI", n, 0, false);
            else if (lb != 0.0 || ub < 0.0)
                bound("LO", n, lb);
            ufree ? bound("PL", n, 0, false) : bound("UP", n, ub);
            break;
        default:
            if (lb == ub && !lfree && !ufree) {
                bound("FX", n, lb);
            } else if (lfree && ufree) {
                bound("FR", n, 0, false);
            } else {
                if (lfree)
                    bound("MI", n, 0, false);
                else if (lb != 0.0 || ub < 0.0)
                    bound("LO", n, lb);
                if (!ufree)
                    bound("UP", n, ub);
            }
        }
    }
    saved.swap(out_);
    if (!saved.empty()) {
        out_.append("BOUNDS\n");
        out_.append(saved);
    }
}

void MpsWriter::quadratic()
{
    if (!m_.q.empty()) {
        // 1/2 x'Qx, one triangle: the diagonal entry is twice the term.
        out_.append("QUADOBJ\n");
        for (const QTerm &t : m_.q) {
            if (t.val == 0.0)
                continue;
            out_.append("    ");
            field(cols_[static_cast<size_t>(t.row)], 10);
            field(cols_[static_cast<size_t>(t.col)], 10);
            value(t.row == t.col ? 2 * t.val : t.val);
        }
    }
    for (size_t k = 0; k < m_.qconstrs.size(); ++k) {
        // x'Qx in full: an off-diagonal term is split over (i, j) and (j, i).
        out_.append("QCMATRIX   ");
        out_.append(rows_[static_cast<size_t>(m_.num_rows()) + k]);
        out_.push_back('\n');
        for (const QTerm &t : m_.qconstrs[k].q) {
            if (t.val == 0.0)
                continue;
            const std::string &a = cols_[static_cast<size_t>(t.row)];
            const std::string &b = cols_[static_cast<size_t>(t.col)];
            out_.append("    ");
            field(a, 10);
            field(b, 10);
            if (t.row == t.col) {
                value(t.val);
                continue;
            }
            value(t.val / 2);
            out_.append("    ");
            field(b, 10);
            field(a, 10);
            value(t.val / 2);
        }
    }
}

void MpsWriter::sos()
{
    if (m_.sos.empty())
        return;
    out_.append("SOS\n");
    for (size_t k = 0; k < m_.sos.size(); ++k) {
        const SosImage &s = m_.sos[k];
        out_.append(s.type == 2 ? " S2 SOS  s" : " S1 SOS  s");
        out_.append(std::to_string(k));
        out_.push_back('\n');
        for (size_t p = 0; p < s.ind.size(); ++p) {
            out_.append("    ");
            field(cols_[static_cast<size_t>(s.ind[p])], 10);
            value(s.weight[p]);
        }
    }
}

std::string MpsWriter::run()
{
    names();
    std::string title = m_.name;
    for (char &ch : title)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    out_.append(title.empty() ? "NAME\n" : "NAME          " + title + "\n");
    if (m_.sense < 0)
        out_.append("OBJSENSE\n    MAX\n");
    rows();
    columns();
    rhs();
    bounds();
    quadratic();
    sos();
    general_constraints();
    pwl_objectives();
    objectives();
    scenarios();
    out_.append("ENDATA\n");
    std::string note = replaced_names_note("MPS", replaced_cols_, replaced_rows_, other_replaced_);
    if (!note.empty() && log_)
        log_(note);
    return std::move(out_);
}

}   // namespace

std::string write_mps(const ModelImage &m, const LogFn &log) { return MpsWriter(m, log).run(); }

}   // namespace hvx::fmt
