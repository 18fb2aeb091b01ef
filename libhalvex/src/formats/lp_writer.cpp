// LP writer.  The objective lists every column in index order (zero
// coefficients included): LP files have no declarations, and a reader
// numbers columns by first appearance, so this keeps the order through a
// round trip.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/lp_names.hpp"
#include "formats/model_files.hpp"
#include "formats/names.hpp"
#include "formats/text.hpp"

namespace hvx::fmt {

namespace {

// Ignores case and compares whole words: "Free" and "END" are refused, "bounds1" passes.
// lp_name_ok calls this, so a model name that a reader could take for a section heading or a value
// is replaced by a default name.
bool lp_keyword(std::string_view n)
{
    // A heading of several words is covered through its first word ("subject", "such"), since a
    // name holds no blanks and can only clash with one word.
    static const char *const kWords[] = {
        "minimize", "minimum", "min",      "maximize", "maximum",  "max",     "subject",
        "such",     "st",      "s.t.",     "bounds",   "bound",    "general", "generals",
        "gen",      "integer", "integers", "binary",   "binaries", "bin",     "semi-continuous",
        "semi",     "semis",   "sos",      "end",      "free",     "inf",     "infinity"};
    for (const char *w : kWords)
        if (equals_ci(n, w))
            return true;
    return false;
}

// Judges a name that is already in its LP spelling: not empty, within kMaxNameLength, no keyword,
// and made of accepted characters, with a separate test for the first one. run() and labels() pass
// it to written_names as the test for keeping a name.
bool lp_name_ok(std::string_view n)
{
    // The test for an empty name has to come first, because the next check reads n[0].
    if (n.empty() || n.size() > kMaxNameLength || lp_keyword(n))
        return false;
    // The cast keeps bytes above 127 from turning into negative values where char is signed.
    if (!lp_name_start(static_cast<unsigned char>(n[0])))
        return false;
    for (unsigned char c : n)
        if (!lp_name_char(c))
            return false;
    return true;
}

// Subscripted names (x[a,1]) are written with parentheses, x(a,1): in LP
// files a bracket opens a quadratic part, and other readers refuse brackets
// in names, so this spelling is the one every reader keeps.
std::vector<std::string> lp_spelling(std::vector<std::string> names)
{
    // Callers change the spelling before written_names sees the names. In a model with both "x[1]"
    // and "x(1)" the two are then equal at that point and get sorted out there, instead of
    // clashing in the file.
    for (std::string &n : names)
        for (char &ch : n) {
            if (ch == '[')
                ch = '(';
            else if (ch == ']')
                ch = ')';
        }
    return names;
}

// Builds the LP text of one model in out_. run() fills cols_, rows_ and qcs_ first, because the
// sections print these names and not the model's own. Objective, rows and type lists go through
// put(), which breaks long lines by means of col_; the other sections append whole lines to out_.
// An object serves one call of run(), which moves the text out, and the model and the log function
// are held by reference, so both must outlive it.
class LpWriter {
public:
    LpWriter(const ModelImage &m, const LogFn &log) : m_(m), log_(log) {}
    std::string run();

private:
    // Appends one token, breaking lines that grow long.
    void put(std::string_view tok)
    {
        // The 1 counts the blank before the token. With col_ at 230 a token of 9 characters still
        // fits, since that makes 240, and one of 10 moves to a new line. While one_line_ is set, a
        // row may grow past the limit.
        if (col_ + tok.size() + 1 > 240 && !one_line_) {
            out_.append("\n  ");
            col_ = 2;
        } else {
            out_.push_back(' ');
            ++col_;
        }
        out_.append(tok);
        col_ += tok.size();
    }
    void newline()
    {
        out_.push_back('\n');
        col_ = 0;
    }
    // Turns values at or beyond kInf into the signed words, so bounds and right sides that are
    // infinite in the model stay infinite in the file. Finite values go through append_double.
    std::string num(double v)
    {
        std::string s;
        if (v >= kInf)
            return "+inf";
        if (v <= -kInf)
            return "-inf";
        append_double(s, v);
        return s;
    }
    // "+ 3 x", "- x", or "3 x" as the first term.
    void term(double v, std::string_view var, bool first, bool keep_one = false)
    {
        // The sign is a token of its own and the number after it is the magnitude, so -3 as a
        // later term gives "- 3 x" and not "+ -3 x".
        if (v < 0 || !first)
            put(v < 0 ? "-" : "+");
        double a = v < 0 ? -v : v;
        if (a != 1.0 || keep_one)
            put(num(a));
        put(var);
    }
    // Has to be called at the start of a line, since it sets col_ from the name alone; the 2
    // stands for the leading blank and the colon.
    void label(const std::string &name)
    {
        out_.push_back(' ');
        out_.append(name);
        out_.push_back(':');
        col_ = name.size() + 2;
    }
    void quad(const std::vector<QTerm> &q, double scale, bool first);
    void linear(const int *ind, const double *val, size_t n);
    void bounds();
    void lists();
    void general_constraints();
    void pwl_objectives();
    void objectives();
    void scenarios();
    // Names of general constraints and objectives: kept when they read back
    // as themselves, else the default of their position; unnamed stay so
    // when `keep_unnamed`.
    std::vector<std::string> labels(const std::vector<std::string> &names, const char *prefix,
                                    bool keep_unnamed);
    // "x + 2 y - z" with a "0" for no terms, on one line.
    std::string terms(const std::vector<int> &ind, const std::vector<double> &val);

    const ModelImage &m_;
    const LogFn &log_;
    std::string out_;
    // Width of the current line as put(), label() and newline() know it. Text appended to out_
    // directly is not counted, so code that mixes the two sets col_ itself, as lists() does.
    size_t col_ = 0;
    bool one_line_ = false;   // the row is read up to its line end (ranges, rows without terms)
    // Names as they appear in the file, by index of the column, the linear row and the quadratic
    // constraint.
    std::vector<std::string> cols_, rows_, qcs_;
    // Counts replaced names outside of columns and rows, for the note that run() logs at the end.
    int other_replaced_ = 0;
};

// Changes the spelling, lets written_names replace what lp_name_ok refuses, and adds the number of
// replacements to other_replaced_. A default name is the prefix and the index, so index 4 with
// prefix "GC" gives GC4.
std::vector<std::string> LpWriter::labels(const std::vector<std::string> &names,
                                          const char *prefix, bool keep_unnamed)
{
    WrittenNames w = written_names(lp_spelling(names), lp_name_ok, [prefix](int i) {
        return std::string(prefix).append(std::to_string(i));
    });
    other_replaced_ += w.replaced;
    // The test looks at the caller's names, not at w.names: an entry that was empty there is
    // emptied again, whatever written_names put in its place.
    if (keep_unnamed)
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k].empty())
                w.names[k].clear();
    // The names are a member of a local object, which a plain return would copy; the explicit move
    // avoids that.
    return std::move(w.names);
}

// Builds its text apart from out_, so no line break can get in; general_constraints() and
// objectives() need that for their one-line records. cols_ must be filled before the call.
std::string LpWriter::terms(const std::vector<int> &ind, const std::vector<double> &val)
{
    std::string out;
    for (size_t k = 0; k < ind.size(); ++k) {
        double v = val[k];
        if (v == 0.0)
            continue;
        // The sign depends on what was written so far and not on k, so a zero coefficient in front
        // leaves no stray plus: values 0, 2, -1 on x, y, z give "2 y - z".
        if (!out.empty())
            out.append(v < 0 ? " - " : " + ");
        else if (v < 0)
            out.append("- ");
        double a = std::fabs(v);
        if (a != 1.0) {
            append_double(out, a);
            out.push_back(' ');
        }
        out.append(cols_[size_t(ind[k])]);
    }
    return out.empty() ? "0" : out;
}

// One line per constraint, "name: r = max(x, y, 3)": arguments are
// separated by a comma and a blank, since names may hold commas and
// parentheses but never blanks.
void LpWriter::general_constraints()
{
    if (m_.gencons.empty())
        return;
    // Unnamed constraints get a default name here, because every line of this section starts with
    // "name:".
    std::vector<std::string> label = labels(names_of(m_.gencons), "GC", false);
    out_.append("General Constraints\n");
    auto col = [&](int j) -> const std::string & { return cols_[size_t(j)]; };
    for (size_t k = 0; k < m_.gencons.size(); ++k) {
        const GenConstrImage &c = m_.gencons[k];
        // A function and a piecewise-linear constraint set y = f(x) with
        // refs {x, y}; the other kinds name their result first.
        const bool func = c.type == kGcPwl || gc_is_function(c.type);
        // For an indicator the variable before the equals sign is its binary, so the line reads "
        // GC0: b = 1 -> x + y <= 4".
        std::string line = " " + label[k] + ": " + col(c.refs[func ? 1 : 0]) + " = ";
        auto list = [&](const std::vector<int> &vars) {
            for (size_t p = 0; p < vars.size(); ++p) {
                if (p)
                    line.append(", ");
                line.append(col(vars[p]));
            }
        };
        auto numbers = [&](const double *v, size_t n, const char *sep) {
            for (size_t p = 0; p < n; ++p) {
                if (p)
                    line.append(sep);
                append_double(line, v[p]);
            }
        };
        // gc_kind_word gives null for a number outside the known kinds, so the constraints in the
        // model must have a valid type by now.
        std::string word = gc_kind_word(c.type);
        for (char &ch : word)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        switch (c.type) {
        case kGcMax:
        case kGcMin: {
            line.append(word).push_back('(');
            list(c.vars);
            double k0 = c.data[0];
            // A constant of -infinity cannot change a maximum, nor +infinity a minimum, so it is
            // left out. Without variables the constant stands alone, as in "max(3)".
            if (c.type == kGcMax ? k0 > -kInf : k0 < kInf) {
                if (!c.vars.empty())
                    line.append(", ");
                append_double(line, k0);
            }
            line.push_back(')');
            break;
        }
        case kGcAbs: line.append("abs(").append(col(c.refs[1])).push_back(')'); break;
        case kGcAnd:
        case kGcOr:
            line.append(word).push_back('(');
            list(c.vars);
            line.push_back(')');
            break;
        case kGcNorm: {
            double w = c.data[0];
            // The order of the norm becomes part of the word: 2 gives "norm2(", and a value at or
            // beyond kInf gives "norminf(". The infinite case must be split off before the
            // conversion to int, which cannot hold it.
            line.append(w >= kInf ? "norminf(" : "norm" + std::to_string(int(w)) + "(");
            list(c.vars);
            line.push_back(')');
            break;
        }
        case kGcIndicator:
            line.append(c.data[0] != 0.0 ? "1 -> " : "0 -> ");
            line.append(terms(c.vars, c.vals));
            line.append(c.sense == '<' ? " <= " : c.sense == '>' ? " >= " : " = ");
            line.append(num(c.data[1]));
            break;
        // The first half of data holds the x values and the second half the y values, so {0, 1, 2,
        // 0, 1, 4} is written as "(0, 0) (1, 1) (2, 4)".
        case kGcPwl: {
            size_t n = c.data.size() / 2;
            line.append("pwl(").append(col(c.refs[0])).append(":");
            for (size_t p = 0; p < n; ++p) {
                line.append(" (");
                append_double(line, c.data[p]);
                line.append(", ");
                append_double(line, c.data[n + p]);
                line.push_back(')');
            }
            line.push_back(')');
            break;
        }
        // The function kinds: the argument, then a colon and the numbers where the kind has any,
        // as in "y = poly(x: 3, 0, 1)". The options follow the closing parenthesis, already in
        // their Key=Value form.
        default:
            line.append(word).push_back('(');
            line.append(col(c.refs[0]));
            if (c.type == kGcPoly || gc_has_parameter(c.type)) {
                line.append(": ");
                numbers(c.data.data(), c.data.size(), ", ");
            }
            line.push_back(')');
            if (!c.options.empty())
                line.append(" ").append(c.options);
        }
        out_.append(line).push_back('\n');
    }
}

// Writes "[ ... ]" with each coefficient multiplied by `scale`; `first` tells that nothing
// precedes the bracket in this row, so no plus is needed. Squares are written as "x ^ 2", products
// as "x * y".
void LpWriter::quad(const std::vector<QTerm> &q, double scale, bool first)
{
    if (!first)
        put("+");
    put("[");
    bool f = true;
    for (const QTerm &t : q) {
        if (t.val == 0.0)
            continue;
        double v = t.val * scale;
        if (v < 0 || !f)
            put(v < 0 ? "-" : "+");
        double a = v < 0 ? -v : v;
        if (a != 1.0) {
            // A finite term doubled for "/ 2" may reach 1e100: written as
            // the number it is, not as infinity, so that it reads back.
            std::string digits;
            append_double(digits, a);
            put(digits);
        }
        put(cols_[static_cast<size_t>(t.row)]);
        if (t.row == t.col) {
            put("^");
            put("2");
        } else {
            put("*");
            put(cols_[static_cast<size_t>(t.col)]);
        }
        // Cleared only once a term is written, so that skipped zeros at the front do not give the
        // first visible term a plus sign.
        f = false;
    }
    put("]");
}

// Writes the nonzero terms of a row. A row left without terms gets a "0", so that there is an
// expression in front of its sense.
void LpWriter::linear(const int *ind, const double *val, size_t n)
{
    bool first = true;
    for (size_t k = 0; k < n; ++k) {
        if (val[k] == 0.0)
            continue;
        term(val[k], cols_[static_cast<size_t>(ind[k])], first);
        first = false;
    }
    if (first)
        put("0");
}

void LpWriter::bounds()
{
    out_.append("Bounds\n");
    for (size_t c = 0; c < cols_.size(); ++c) {
        double lb = m_.lb[c], ub = m_.ub[c];
        char t = m_.vtype[c];
        const std::string &n = cols_[c];
        if (t == 'B') {
            // The Binaries list gives [0, 1]; only a narrower range is
            // written, as an unbounded one would make it a general integer
            // for readers that keep the bounds.
            lb = std::max(lb, 0.0);
            // Together with the line above this cuts the range to [0, 1]: stored bounds of
            // -infinity and +infinity count as the plain binary range and give no line, while [1,
            // 1] is written as "1 <= x <= 1".
            ub = std::min(ub, 1.0);
            if (lb == 0.0 && ub == 1.0)
                continue;
            out_.append(" ").append(num(lb)).append(" <= ").append(n).append(" <= ");
            out_.append(num(ub)).append("\n");
            continue;
        }
        // Zero to infinity is the default range of an LP column, so such a column needs no line.
        if (lb == 0.0 && ub >= kInf)
            continue;
        out_.push_back(' ');
        // The order of the cases matters. A range of -infinity to 5 reaches the last one and is
        // written with both ends, "-inf <= x <= 5", because "x <= 5" alone would leave the default
        // lower bound of 0 in force; that short form is kept for a lower bound of exactly 0.
        if (lb <= -kInf && ub >= kInf)
            out_.append(n + " free");
        else if (lb == ub)
            out_.append(n + " = " + num(lb));
        else if (lb == 0.0)
            out_.append(n + " <= " + num(ub));
        else if (ub >= kInf)
            out_.append(n + " >= " + num(lb));
        else
            out_.append(num(lb) + " <= " + n + " <= " + num(ub));
        out_.push_back('\n');
    }
}

void LpWriter::lists()
{
    // Writes one list of columns whose type passes `pick`. The title waits for the first match, so
    // a model without such columns gets no empty section.
    auto section = [&](const char *title, auto pick) {
        bool any = false;
        for (size_t c = 0; c < cols_.size(); ++c) {
            if (!pick(m_.vtype[c]))
                continue;
            if (!any) {
                out_.append(title);
                out_.push_back('\n');
                col_ = 0;
                any = true;
            }
            put(cols_[c]);
        }
        if (any)
            newline();
    };
    section("Binaries", [](char t) { return t == 'B'; });
    // Type 'N' is both integer and semi-continuous, so its columns appear in this list and in the
    // next one.
    section("Generals", [](char t) { return t == 'I' || t == 'N'; });
    section("Semi-Continuous", [](char t) { return t == 'S' || t == 'N'; });
    if (m_.sos.empty())
        return;
    out_.append("SOS\n");
    for (size_t k = 0; k < m_.sos.size(); ++k) {
        const SosImage &s = m_.sos[k];
        out_.append(" s" + std::to_string(k) + (s.type == 2 ? ": S2 ::" : ": S1 ::"));
        // The prefix just appended went past put(), so its width is set by hand: " s0: S1 ::" has
        // 10 characters, and a longer set number makes this a slight underestimate.
        col_ = 10;
        for (size_t p = 0; p < s.ind.size(); ++p) {
            // Name and weight form one token, as in "x:3", so a line break cannot fall between
            // them.
            std::string w = cols_[static_cast<size_t>(s.ind[p])] + ":";
            append_double(w, s.weight[p]);
            put(w);
        }
        newline();
    }
}

void LpWriter::pwl_objectives()
{
    if (m_.pwl.empty())
        return;
    out_.append("PWL Objectives\n");
    for (const PwlObjImage &f : m_.pwl) {
        // The column name takes the place of a label here: " x: (0, 0) (1, 2)" gives the function
        // of column x.
        std::string line = " " + cols_[size_t(f.col)] + ":";
        for (size_t p = 0; p < f.x.size(); ++p) {
            line.append(" (");
            append_double(line, f.x[p]);
            line.append(", ");
            append_double(line, f.y[p]);
            line.push_back(')');
        }
        out_.append(line).push_back('\n');
    }
}

// The first objective takes its terms from the objective section above;
// the others carry theirs after "::".
void LpWriter::objectives()
{
    if (m_.objectives.empty())
        return;
    // Unnamed objectives stay unnamed, and their lines start directly with "priority".
    std::vector<std::string> label = labels(names_of(m_.objectives), "O", true);
    out_.append("Multiple Objectives\n");
    for (size_t k = 0; k < m_.objectives.size(); ++k) {
        const ObjectiveImage &o = m_.objectives[k];
        std::string line = " ";
        if (!label[k].empty())
            line.append(label[k]).append(": ");
        line.append("priority ").append(std::to_string(o.priority)).append(" weight ");
        append_double(line, o.weight);
        line.append(" abstol ");
        append_double(line, o.abstol);
        line.append(" reltol ");
        append_double(line, o.reltol);
        if (k > 0) {
            line.append(" :: ").append(terms(o.ind, o.val));
            // The sign is written apart from the magnitude, so an objective with terms x + 2 y and
            // constant -5 ends in ":: x + 2 y - 5".
            if (o.constant != 0.0) {
                line.append(o.constant < 0 ? " - " : " + ");
                append_double(line, std::fabs(o.constant));
            }
        }
        out_.append(line).push_back('\n');
    }
}

// A scenario line, then one line per value it changes: "lb x 2", "ub x 4",
// "obj x 3" for a column, "rhs c1 5" for a row.
void LpWriter::scenarios()
{
    if (m_.scenarios.empty())
        return;
    const std::vector<std::string> label =
        scenario_names(names_of(m_.scenarios), true, other_replaced_);
    out_.append("Multiple Scenarios\n");
    for (size_t k = 0; k < m_.scenarios.size(); ++k) {
        const ScenarioImage &sc = m_.scenarios[k];
        out_.append(" scenario");
        if (!label[k].empty())
            out_.append(" ").append(label[k]);
        out_.push_back('\n');
        auto changes = [&](const char *word, const std::vector<ScenarioImage::Change> &list,
                           const std::vector<std::string> &names) {
            // Names come from the lists that run() built, so a replaced column or row name is the
            // same here as in the rows above. Values go through num(), which lets a scenario set a
            // bound to infinity.
            for (const ScenarioImage::Change &c : list)
                out_.append("  ").append(word).append(" ").append(names[size_t(c.index)])
                    .append(" ").append(num(c.value)).push_back('\n');
        };
        changes("lb", sc.lb, cols_);
        changes("ub", sc.ub, cols_);
        changes("obj", sc.obj, cols_);
        changes("rhs", sc.rhs, rows_);
    }
}

// Settles all names first, then writes objective, rows, quadratic constraints, bounds and the
// remaining sections, and reports replaced names last.
std::string LpWriter::run()
{
    WrittenNames c = written_names(lp_spelling(m_.col_names), lp_name_ok, default_col_name);
    // Row and quadratic constraint labels share one name space in LP files.
    std::vector<std::string> all(m_.row_names);
    // The quadratic constraints are appended after the rows, so that written_names sees one list
    // and catches a name used in both. Index i at or beyond nrows is quadratic constraint i -
    // nrows.
    for (const QConstrImage &qc : m_.qconstrs)
        all.push_back(qc.name);
    all = lp_spelling(std::move(all));
    int nrows = m_.num_rows();
    WrittenNames r = written_names(all, lp_name_ok, [nrows](int i) {
        return i < nrows ? default_row_name(i) : default_qc_name(i - nrows);
    });
    cols_ = std::move(c.names);
    all = std::move(r.names);
    // The names are copied, not moved, out of `all`, because the choice of the objective's label
    // below still looks through the whole list.
    rows_.assign(all.begin(), all.begin() + nrows);
    qcs_.assign(all.begin() + nrows, all.end());

    std::string title = m_.name;
    // The title stands in a comment that ends with its line; a line break inside the name would
    // turn the rest of it into model text.
    for (char &ch : title)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    out_.append("\\ Problem name: " + title + "\n");
    out_.append(m_.sense < 0 ? "Maximize\n" : "Minimize\n");
    // The objective's label must differ from all row and constraint labels, so another name is
    // taken when a row is already called "obj".
    std::string obj = unused_name("obj", all);
    label(obj);
    bool first = true;
    for (size_t k = 0; k < cols_.size(); ++k) {
        term(m_.obj[k], cols_[k], first, m_.obj[k] == 0.0);
        first = false;
    }
    if (!m_.q.empty()) {
        // The coefficients are doubled because the bracket is followed by "/ 2": a term of 3 x y
        // is written as "[ 6 x * y ] / 2".
        quad(m_.q, 2.0, first);
        put("/");
        put("2");
        first = false;
    }
    // A model without columns and quadratic terms still gets a number here, even a 0, so that the
    // objective is not left empty.
    if (m_.obj_constant != 0.0 || first) {
        if (m_.obj_constant < 0 || !first)
            put(m_.obj_constant < 0 ? "-" : "+");
        put(num(m_.obj_constant < 0 ? -m_.obj_constant : m_.obj_constant));
    }
    newline();

    out_.append("Subject To\n");
    // Finds the range of a row by its index; null means that the row has none. The pointers lead
    // into m_.ranges, which does not change while writing.
    std::vector<const RangeImage *> range(static_cast<size_t>(m_.num_rows()), nullptr);
    for (const RangeImage &g : m_.ranges)
        range[static_cast<size_t>(g.row)] = &g;
    for (size_t i = 0; i < rows_.size(); ++i) {
        label(rows_[i]);
        size_t b = m_.row_beg[i], e = m_.row_beg[i + 1];
        // The reader ends "lo <= expr" and "0 <= rhs" with their line.
        one_line_ =
            range[i] != nullptr || std::all_of(m_.row_val.begin() + static_cast<std::ptrdiff_t>(b),
                                               m_.row_val.begin() + static_cast<std::ptrdiff_t>(e),
                                               [](double v) { return v == 0.0; });
        // A ranged row is written with both ends, "2 <= x + y <= 8", and then takes its right side
        // from the range and not from m_.rhs.
        if (range[i]) {
            put(num(range[i]->lower));
            put("<=");
        }
        linear(m_.row_ind.data() + b, m_.row_val.data() + b, e - b);
        char s = m_.row_sense[i];
        put(range[i] || s == '<' ? "<=" : s == '>' ? ">=" : "=");
        put(num(range[i] ? range[i]->upper : m_.rhs[i]));
        newline();
        // Back to normal wrapping, since the quadratic constraints below may be broken over
        // several lines.
        one_line_ = false;
    }
    for (size_t k = 0; k < m_.qconstrs.size(); ++k) {
        const QConstrImage &qc = m_.qconstrs[k];
        label(qcs_[k]);
        bool any = false;
        for (size_t p = 0; p < qc.lind.size(); ++p)
            if (qc.lval[p] != 0.0) {
                term(qc.lval[p], cols_[static_cast<size_t>(qc.lind[p])], !any);
                any = true;
            }
        // The bracket is written even when it holds no term: it is what
        // makes the row a quadratic constraint when read back.
        quad(qc.q, 1.0, !any);
        put(qc.sense == '<' ? "<=" : qc.sense == '>' ? ">=" : "=");
        put(num(qc.rhs));
        newline();
    }
    bounds();
    lists();
    general_constraints();
    pwl_objectives();
    objectives();
    scenarios();
    out_.append("End\n");
    // Has to come after the sections above, because they add to other_replaced_ as they write
    // their labels.
    std::string note = replaced_names_note("LP", c.replaced, r.replaced, other_replaced_);
    if (!note.empty() && log_)
        log_(note);
    return std::move(out_);
}

}   // namespace

std::string write_lp(const ModelImage &m, const LogFn &log) { return LpWriter(m, log).run(); }

bool lp_name_writable(std::string_view name)
{
    // Looks at one name by itself: "x[1]" passes as x(1), but whether another column has the same
    // name cannot be seen here.
    return lp_name_ok(lp_spelling({std::string(name)})[0]);
}

}   // namespace hvx::fmt
