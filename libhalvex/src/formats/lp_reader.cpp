// LP reader.  Sections: Minimize/Maximize (label, linear terms, constants,
// a quadratic part "[ ... ] / 2"), Subject To (rows "expr op rhs",
// "rhs op expr", ranges "lo <= expr <= hi", quadratic "[ ... ]" parts),
// Bounds, Generals, Binaries, Semi-Continuous, SOS and End.  Section words
// are recognised at the start of a line only; "\" starts a comment.
// Columns are numbered in order of first appearance.  The sections General
// Constraints, PWL Objectives and Multiple Objectives (syntax in halvex.h)
// are kept line by line and read after the rest, so they name only columns
// the other sections brought in; so is Multiple Scenarios.  An indicator
// written in Subject To among the rows ("c1: b = 1 -> x + y <= 3", as other
// tools write them) is read as the general constraint it is.
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/lp_names.hpp"
#include "formats/model_files.hpp"
#include "formats/text.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

namespace {

// Numbers never carry a sign: '+' and '-' come as kSign, so "-3" is two tokens. kEnd closes each
// token list.
enum class Tok {
    kName,
    kNumber,
    kSign,
    kOp,
    kColon,
    kDColon,
    kLBrack,
    kRBrack,
    kCaret,
    kStar,
    kSlash,
    kArrow,
    kSection,
    kEnd
};
// Section ids, carried in Token::num of a kSection token. Those from kGenConstrSec on also tag the
// lines kept in raw_.
enum Section {
    kObjMin,
    kObjMax,
    kRowsSec,
    kBoundsSec,
    kGeneralsSec,
    kBinariesSec,
    kSemiSec,
    kSosSec,
    kEndSec,
    // Sections read line by line (their lines are kept whole, not tokenized).
    kGenConstrSec,
    kPwlObjSec,
    kObjectivesSec,
    kScenariosSec
};

// `text` is a view and not a copy, so the file's text must stay alive as long as its tokens are
// used.
struct Token {
    Tok kind;
    std::string_view text;
    double num = 0.0;   // number value, sign (+1/-1), section id
    char op = 0;   // '<', '>', '='
    size_t line = 0;
};

// A name runs over name characters and over subscripts in brackets, as in
// x[a,1] or y[-1.5]: a bracket that opens a token starts a quadratic part,
// one inside a name belongs to it.  A subscript left open ends the name
// before its bracket.
size_t name_end(std::string_view s, size_t i)
{
    // `end` moves only while depth is 0, which is how an open subscript is given back: "x[a,1]"
    // returns 6, "x[a" returns 1. Signs count as name characters only inside a subscript.
    size_t n = s.size(), end = i;
    int depth = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // A closing bracket at depth 0 belongs to a quadratic part, so in "[ x * y]" the name
            // is y.
            if (depth == 0)
                break;
            --depth;
        } else if (!(lp_name_char(c) || (depth > 0 && (c == '-' || c == '+')))) {
            break;
        }
        ++i;
        if (depth == 0)
            end = i;
    }
    return end;
}

bool is_inf_word(std::string_view s) { return equals_ci(s, "inf") || equals_ci(s, "infinity"); }

// Bounds and sides at or beyond 1e30 are infinite, as in MPS files.
double to_inf(double v)
{
    // The result is exactly kInf or -kInf, so later code can compare with those. A NaN passes
    // through unchanged, which is why right-hand sides are tested with isnan().
    if (v >= 1e30)
        return kInf;
    if (v <= -1e30)
        return -kInf;
    return v;
}

// A parsed sum. Terms stay in written order and a column may occur several times; summing is left
// to the user of the expression.
struct Expr {
    std::vector<int> ind;
    std::vector<double> val;
    std::vector<QTerm> q;
    double constant = 0.0;
    bool quadratic = false;   // it has a bracketed part, even an empty one
    bool has_vars() const { return !ind.empty() || quadratic; }
};

// Works in two passes: tokenize() turns the text into toks_ and raw_, then run() walks toks_ with
// pos_ and reads raw_ last. cols_ and row_names_ are keyed by views into the text, so the text
// must outlive the reader. An object serves for one run, which moves the image out.
class LpReader {
public:
    LpReader(std::string_view text, const std::string &file) : text_(text), file_(file) {}
    ModelImage run();

private:
    [[noreturn]] void error(size_t line, std::string_view what, int code = HVX_ERROR_FILE_READ)
    {
        fail(code, printable("file '" + file_ + "', line " + std::to_string(line) + ": " +
                                 std::string(what),
                             400));
    }
    // A section header or the end of the file is reported as a section that stopped too early,
    // since quoting its text would mislead.
    [[noreturn]] void unexpected(const Token &t)
    {
        if (t.kind == Tok::kEnd || t.kind == Tok::kSection)
            error(t.line, "unexpected end of section");
        error(t.line, "unexpected '" + std::string(t.text) + "'");
    }

    void tokenize();
    void tokenize_line(std::string_view s, size_t line);
    bool section_word(std::string_view &s, size_t line);

    // Beyond the list this gives the closing kEnd token again, so lookahead needs no bounds
    // checks. toks_ must not be empty.
    const Token &peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
    const Token &next() { return toks_[std::min(pos_++, toks_.size() - 1)]; }
    bool at_stop() const { return peek().kind == Tok::kSection || peek().kind == Tok::kEnd; }

    int column(std::string_view name);
    Expr expression(size_t one_line = 0);
    void quad_part(Expr &e, double sign);
    double constant_value();
    bool value_at(size_t &k, double &v) const;
    void objective();
    void constraint();
    bool indicator_ahead() const;
    void indicator(size_t line, std::string name);
    void bound_line(size_t first, size_t last);
    void type_list(int section);
    void sos_line(size_t first, size_t last);
    static void add_term(Expr &e, int col, double v);

    struct RawLine {
        int section;
        size_t line;
        std::string_view text;
    };
    static int raw_section(std::string_view s);
    int known_column(std::string_view name, size_t line);
    // A linear expression with an optional "op rhs" after it, parsed by the
    // tokenizer of the other sections; names must be known columns.
    Expr line_expression(std::string_view text, size_t line, char *op, double *rhs);
    void general_constraint(const RawLine &l);
    void pwl_objective(const RawLine &l);
    void objective_entry(const RawLine &l);
    void scenario_line(const RawLine &l);
    void raw_sections();

    std::string_view text_;
    const std::string &file_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    ModelImage m_;
    std::unordered_map<std::string_view, int> cols_;
    std::unordered_set<std::string_view> row_names_;   // names given to rows so far
    std::vector<unsigned char> bound_flags_;   // 1 lower given, 2 upper given
    std::vector<RawLine> raw_;
    std::unordered_set<int> pwl_cols_;   // columns with a piecewise-linear objective
    std::unordered_map<std::string_view, int> rows_by_name_;   // built for the scenarios
    bool known_only_ = false;   // column(): refuse names not seen before
    size_t known_line_ = 0;
};

// On success it pushes the section token and cuts s down to what follows the header, so "Minimize
// x + y" goes on with "x + y". On failure s and toks_ are untouched and the line counts as
// ordinary text.
bool LpReader::section_word(std::string_view &s, size_t line)
{
    std::string_view w[2];
    int n = split(s, w, 1);
    if (n == 0)
        return false;
    std::string_view first = w[0];
    auto after = [&](std::string_view word) {
        // The words are views into s, so a pointer difference gives the offset of the text behind
        // a word.
        return trim(s.substr(static_cast<size_t>(word.data() - s.data()) + word.size()));
    };
    int sec = -1;
    std::string_view rest;
    if (equals_ci(first, "minimize") || equals_ci(first, "minimum") || equals_ci(first, "min") ||
        equals_ci(first, "minimise")) {
        sec = kObjMin;
    } else if (equals_ci(first, "maximize") || equals_ci(first, "maximum") ||
               equals_ci(first, "max") || equals_ci(first, "maximise")) {
        sec = kObjMax;
    } else if (equals_ci(first, "st") || equals_ci(first, "s.t.") || equals_ci(first, "st.")) {
        sec = kRowsSec;
    } else if (equals_ci(first, "subject") || equals_ci(first, "such")) {
        // These two words need a second one, and either goes with "to" or "that". Without it the
        // line is no header, so a variable named such can still start one.
        std::string_view r = after(first), w2[2];
        if (split(r, w2, 1) >= 1 && (equals_ci(w2[0], "to") || equals_ci(w2[0], "that"))) {
            toks_.push_back({Tok::kSection, first, double(kRowsSec), 0, line});
            s = after(w2[0]);
            return true;
        }
        return false;
    } else if (equals_ci(first, "bounds") || equals_ci(first, "bound")) {
        sec = kBoundsSec;
    } else if (equals_ci(first, "general") || equals_ci(first, "generals") ||
               equals_ci(first, "gen") || equals_ci(first, "integer") ||
               equals_ci(first, "integers")) {
        sec = kGeneralsSec;
    } else if (equals_ci(first, "binary") || equals_ci(first, "binaries") ||
               equals_ci(first, "bin")) {
        sec = kBinariesSec;
    } else if (equals_ci(first, "semi-continuous") || equals_ci(first, "semi") ||
               equals_ci(first, "semis")) {
        sec = kSemiSec;
    } else if (equals_ci(first, "sos")) {
        sec = kSosSec;
    } else if (equals_ci(first, "end")) {
        sec = kEndSec;
    }
    if (sec < 0)
        return false;
    rest = after(first);
    toks_.push_back({Tok::kSection, first, double(sec), 0, line});
    s = rest;
    return true;
}

// Appends the tokens of one line, without a closing kEnd. line_expression() uses it too, on part
// of a line.
void LpReader::tokenize_line(std::string_view s, size_t line)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (is_blank(static_cast<char>(c))) {
            ++i;
            continue;
        }
        size_t b = i;
        // A '.' starts a number only before a digit; otherwise it falls to the default case below,
        // as no name starts with one.
        if ((c >= '0' && c <= '9') ||
            (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
            double v = 0.0;
            // from_chars takes the longest number it can: "3x" gives 3 and the name x, but "3e2"
            // is 300 and not 3 times e2.
            auto [p, ec] = std::from_chars(s.data() + i, s.data() + n, v);
            if (ec == std::errc::invalid_argument)
                error(line, "invalid number");
            // The number is well formed but does not fit a double; out_of_range_value() chooses
            // the value from its text.
            if (ec == std::errc::result_out_of_range)
                v = out_of_range_value(s.substr(i, static_cast<size_t>(p - (s.data() + i))));
            i = static_cast<size_t>(p - s.data());
            toks_.push_back({Tok::kNumber, s.substr(b, i - b), v, 0, line});
            continue;
        }
        if (lp_name_start(c)) {
            i = name_end(s, i);
            toks_.push_back({Tok::kName, s.substr(b, i - b), 0.0, 0, line});
            continue;
        }
        Token t{Tok::kEnd, s.substr(b, 1), 0.0, 0, line};
        ++i;
        switch (c) {
        case '+':
            t.kind = Tok::kSign;
            t.num = 1;
            break;
        case '-':
            // "->" has to become one token here, or its '>' would pass for a comparison.
            if (i < n && s[i] == '>') {
                t.kind = Tok::kArrow;
                ++i;
            } else {
                t.kind = Tok::kSign;
                t.num = -1;
            }
            break;
        case '<':
        case '>':
            t.kind = Tok::kOp;
            t.op = static_cast<char>(c);
            // '<' and '<=' mean the same, so the '=' is swallowed without a trace in the token.
            if (i < n && s[i] == '=')
                ++i;
            break;
        case '=':
            t.kind = Tok::kOp;
            t.op = '=';
            // "=<" and "=>" are accepted as '<' and '>'.
            if (i < n && (s[i] == '<' || s[i] == '>'))
                t.op = s[i++];
            break;
        case ':':
            t.kind = Tok::kColon;
            // A double colon marks an SOS header, so it must not look like the colon after a label
            // or a member name.
            if (i < n && s[i] == ':') {
                t.kind = Tok::kDColon;
                ++i;
            }
            break;
        case '[': t.kind = Tok::kLBrack; break;
        case ']': t.kind = Tok::kRBrack; break;
        case '^': t.kind = Tok::kCaret; break;
        case '*': t.kind = Tok::kStar; break;
        case '/': t.kind = Tok::kSlash; break;
        default: error(line, "unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
        }
        // The text was first cut at one character; this widens it to cover marks of two.
        t.text = s.substr(b, i - b);
        toks_.push_back(t);
    }
}

// Fills toks_ and, for the line-by-line sections, raw_. Such a section leaves its header token in
// toks_ but none of its lines. raw_sec is the section in force, or -1 outside these sections.
void LpReader::tokenize()
{
    LineReader lines(text_);
    std::string_view line;
    bool ended = false;
    int raw_sec = -1;
    while (!ended && lines.next(line)) {
        size_t no = lines.number();
        size_t bs = line.find('\\');
        // Everything from the first backslash on is comment. "Problem name:" (13 characters) names
        // the model only while no token has been read; later on it is a comment like others.
        if (bs != std::string_view::npos) {
            std::string_view comment = trim(line.substr(bs + 1));
            if (starts_with_ci(comment, "Problem name:") && toks_.empty())
                m_.name = std::string(trim(comment.substr(13)));
            line = line.substr(0, bs);
        }
        std::string_view s = trim(line);
        if (s.empty())
            continue;
        // This test must come before section_word(), which would take "General Constraints" as the
        // header Generals followed by a variable named Constraints.
        if (int raw = raw_section(s); raw >= 0) {
            toks_.push_back({Tok::kSection, s, double(raw), 0, no});
            raw_sec = raw;
            continue;
        }
        // An ordinary header also ends a line-by-line section, so an entry there cannot begin with
        // a separate word such as max or bin. After End the loop stops and later lines are not
        // read.
        if (section_word(s, no)) {
            raw_sec = -1;
            if (toks_.back().num == double(kEndSec))
                ended = true;
        } else if (raw_sec >= 0) {
            raw_.push_back({raw_sec, no, s});
            continue;
        }
        tokenize_line(s, no);
    }
    // The closing token that peek(), next() and at_stop() rely on; even an empty text gets one.
    toks_.push_back({Tok::kEnd, "", 0.0, 0, lines.number()});
}

// Finds a column or adds it with the default bounds, so a mere mention in Bounds or a type list
// creates one. New keys are the views passed in and must point into the file's text. While
// known_only_ is set nothing is added.
int LpReader::column(std::string_view name)
{
    auto it = cols_.find(name);
    if (it != cols_.end())
        return it->second;
    if (known_only_)
        error(known_line_, "unknown variable '" + std::string(name) + "'");
    int c = m_.add_col(std::string(name));
    cols_.emplace(name, c);
    return c;
}

void LpReader::add_term(Expr &e, int col, double v)
{
    e.ind.push_back(col);
    e.val.push_back(v);
}

// Reads "[ ... ]" and an optional division, starting at the bracket. The terms wait in a local
// list because the divisor comes last: "- [ 4 x ^ 2 + 2 x * y ] / 2" has the scale -0.5 and yields
// -2 for x * x and -1 for x * y.
void LpReader::quad_part(Expr &e, double sign)
{
    const Token &open = next();   // '['
    std::vector<QTerm> terms;
    bool first = true;
    while (peek().kind != Tok::kRBrack) {
        double s = 1.0;
        bool had_sign = false;
        while (peek().kind == Tok::kSign) {
            s *= next().num;
            had_sign = true;
        }
        // Terms after the first need a sign. A bracket never closed ends here or at the name test
        // below, since the stop token is neither a sign nor a name.
        if (!first && !had_sign)
            unexpected(peek());
        double coef = 1.0;
        if (peek().kind == Tok::kNumber)
            coef = next().num;
        if (peek().kind != Tok::kName)
            unexpected(peek());
        int a = column(next().text);
        int b;
        if (peek().kind == Tok::kCaret) {
            next();
            const Token &p = next();
            if (p.kind != Tok::kNumber || p.num != 2.0)
                error(p.line, "only squares may appear in a quadratic part");
            b = a;
        } else if (peek().kind == Tok::kStar) {
            next();
            if (peek().kind != Tok::kName)
                unexpected(peek());
            b = column(next().text);
        } else {
            error(peek().line, "a quadratic part holds only products and squares");
        }
        terms.push_back({a, b, s * coef});
        first = false;
    }
    next();   // ']'
    // constraint() goes by this flag and not by e.q, which stays empty when the coefficients are
    // all zero.
    e.quadratic = true;
    double scale = sign;
    if (peek().kind == Tok::kSlash) {
        next();
        const Token &d = next();
        if (d.kind != Tok::kNumber || d.num == 0.0)
            error(d.line, "a quadratic part can only be divided by a nonzero number");
        scale /= d.num;
    }
    // Without "/ 2" the bracket holds the terms themselves.
    for (QTerm &t : terms) {
        // The test follows the scaling, since a small divisor can push a coefficient out of range.
        // Zeros are dropped because the image stores none.
        t.val *= scale;
        if (!finite_coef(t.val))
            error(open.line, "quadratic coefficient must be finite");
        if (t.val != 0.0)
            e.q.push_back(t);
    }
}

// With `one_line` set, the expression ends with its line unless that line
// ends in a sign: after a leading constant ("5 >= x"), a sign at the start
// of the next line begins the next row.
Expr LpReader::expression(size_t one_line)
{
    // Reads terms until a section stop, a token that starts no term or, after the first term, one
    // without a sign before it. Consecutive signs multiply, so "- - x" is x. Constants add up in
    // e.constant, and an expression without terms comes back empty rather than as an error.
    Expr e;
    bool first = true;
    while (!at_stop() && (one_line == 0 || peek().line == one_line)) {
        double sign = 1.0;
        bool had_sign = false;
        size_t save = pos_;
        while (peek().kind == Tok::kSign) {
            sign *= next().num;
            had_sign = true;
        }
        if (!first && !had_sign) {
            pos_ = save;
            break;
        }
        const Token &t = peek();
        if (t.kind == Tok::kNumber) {
            double v = next().num;
            // A number is a coefficient when a name follows, as in "3 x". If that name is the
            // label of the next row ("3 c2:") or the word inf, the number is a constant.
            if (peek().kind == Tok::kName && peek(1).kind != Tok::kColon &&
                !is_inf_word(peek().text)) {
                if (!finite_coef(v))
                    error(t.line, "coefficient must be finite");
                add_term(e, column(next().text), sign * v);
                if (peek().kind == Tok::kCaret || peek().kind == Tok::kStar)
                    error(peek().line, "products belong inside [ ]");
            } else {
                e.constant += sign * v;
            }
        } else if (t.kind == Tok::kName && !(peek(1).kind == Tok::kColon)) {
            // The word inf counts as a number here, so "-inf <= x" has the constant -1e100 on its
            // left and makes no column.
            if (is_inf_word(t.text)) {
                next();
                e.constant += sign * kInf;
            } else {
                add_term(e, column(next().text), sign);
                if (peek().kind == Tok::kCaret || peek().kind == Tok::kStar)
                    error(peek().line, "products belong inside [ ]");
            }
        } else if (t.kind == Tok::kLBrack) {
            quad_part(e, sign);
        } else if (had_sign) {
            // A sign with no term behind it is an error. Without a sign the token is left for the
            // caller, such as the comparison of a row.
            unexpected(t);
        } else {
            break;
        }
        first = false;
        // The limit moves to the line of the last token read. At a '+' that ends the line the
        // signs are skipped without a line test, so the term on the next line is read and that
        // line becomes the new limit.
        if (one_line != 0)
            one_line = toks_[pos_ - 1].line;
    }
    return e;
}

// Reads signs and then a single number or inf, not a sum. A variable here is an error, so a row
// keeps its variables on one side of a comparison.
double LpReader::constant_value()
{
    double sign = 1.0;
    while (peek().kind == Tok::kSign)
        sign *= next().num;
    const Token &t = next();
    if (t.kind == Tok::kNumber)
        return sign * t.num;
    if (t.kind == Tok::kName && is_inf_word(t.text))
        return sign * kInf;
    unexpected(t);
}

// Reads the objective right after its section token. The optional label is skipped and not kept,
// and the expression must reach the end of the section.
void LpReader::objective()
{
    if (peek().kind == Tok::kName && peek(1).kind == Tok::kColon) {
        next();
        next();
    }
    Expr e = expression();
    if (!at_stop())
        unexpected(peek());
    // Adding instead of assigning sums repeated columns: "x + 2 x" gives the cost 3.
    for (size_t k = 0; k < e.ind.size(); ++k)
        m_.obj[static_cast<size_t>(e.ind[k])] += e.val[k];
    m_.q = std::move(e.q);
    if (std::fabs(e.constant) >= kInf)
        error(peek().line, "objective constant must be finite");
    m_.obj_constant = e.constant;
}

// Reads one row from its label to its right-hand side and stores it as an indicator, a quadratic
// constraint or a linear row. A row is not tied to a line of its own: the next one starts where
// this one's last token ends.
void LpReader::constraint()
{
    size_t line = peek().line;
    std::string name;
    if (peek().kind == Tok::kName && peek(1).kind == Tok::kColon) {
        // Row names are unique, as in MPS files, where rows are found by name.
        if (!row_names_.insert(peek().text).second)
            error(line, "duplicate row name '" + std::string(peek().text) + "'");
        name = std::string(next().text);
        next();
    }
    // This has to be asked before expression() runs, since "b = 1" would otherwise be read as a
    // complete row and the arrow left behind.
    if (indicator_ahead()) {
        indicator(line, std::move(name));
        return;
    }
    Expr lhs = expression();
    if (peek().kind == Tok::kArrow)
        error(peek().line, "an indicator is written 'b = 1 -> expression op rhs'");
    if (peek().kind != Tok::kOp)
        unexpected(peek());
    const Token &op_tok = next();
    char op1 = op_tok.op;
    if (peek().kind == Tok::kArrow)
        error(peek().line, "an indicator is written 'b = 1 -> expression op rhs'");
    Expr body;
    char sense;
    double rhs;
    bool range = false;
    double lo = 0.0, hi = 0.0;
    // Without variables on the left, the expression stands after the operator: "5 >= x", "3 <= x
    // <= 8", or a constant on both sides.
    if (!lhs.has_vars()) {
        body = expression(op_tok.line);
        if (peek().kind == Tok::kOp) {
            char op2 = next().op;
            double third = constant_value();
            if (op1 != op2 || op1 == '=')
                error(line, "a range needs two '<=' or two '>='");
            if (body.quadratic)
                error(line, "a quadratic constraint cannot be a range");
            // The constant inside the body moves to both sides: "3 <= x + 1 <= 8" gives a = 2 and
            // b = 7, hence lo = 2 and hi = 7. With '>=' twice the first side is the upper one, so
            // the two swap.
            double a = to_inf(lhs.constant - body.constant), b = to_inf(third - body.constant);
            lo = op1 == '<' ? a : b;
            hi = op1 == '<' ? b : a;
            range = true;
            sense = '<';
            rhs = hi;
        } else if (!body.has_vars()) {
            // Both sides are constants, as in "0 <= 5": the row has no terms, keeps its operator
            // and gets the right-hand side 5 - 0.
            sense = op1;
            rhs = body.constant - lhs.constant;
        } else {
            // The variables move to the left, so the operator turns round: "5 >= x + 1" becomes x
            // <= 4.
            sense = op1 == '<' ? '>' : op1 == '>' ? '<' : '=';
            rhs = lhs.constant - body.constant;
        }
    } else {
        body = std::move(lhs);
        sense = op1;
        rhs = constant_value() - body.constant;
    }
    // The difference of two infinities is NaN, and to_inf() would let it through.
    if (std::isnan(rhs) || std::isnan(lo))
        error(line, "invalid right-hand side");
    rhs = to_inf(rhs);
    for (double v : body.val)
        if (!finite_coef(v))
            error(line, "coefficient must be finite");
    // Quadratic constraints leave before the summing below: their linear terms go on as written,
    // repeats included.
    if (body.quadratic) {
        QConstrImage qc;
        qc.name = std::move(name);
        qc.lind = std::move(body.ind);
        qc.lval = std::move(body.val);
        qc.q = std::move(body.q);
        qc.sense = sense;
        qc.rhs = rhs;
        m_.qconstrs.push_back(std::move(qc));
        return;
    }
    // Repeated columns are summed into their first place.
    std::unordered_map<int, size_t> seen;
    std::vector<int> ind;
    std::vector<double> val;
    // `seen` maps a column to its place in ind: "x + y + 2 x" gives 3 for x and 1 for y. A sum of
    // zero stays here and is dropped by add_row().
    for (size_t k = 0; k < body.ind.size(); ++k) {
        auto [it, fresh] = seen.emplace(body.ind[k], ind.size());
        if (fresh) {
            ind.push_back(body.ind[k]);
            val.push_back(body.val[k]);
        } else {
            val[it->second] += body.val[k];
        }
    }
    // Only two different finite sides stay a range. "-inf <= x <= 5" becomes x <= 5 and "4 <= x <=
    // 4" becomes x = 4. With both sides infinite the row is kept, with '<' and kInf, so its name
    // and index still exist.
    if (range) {
        if (lo <= -kInf && hi >= kInf) {
            sense = '<';
            rhs = kInf;
        } else if (lo == hi) {
            sense = '=';
            rhs = lo;
            range = false;
        } else if (lo <= -kInf) {
            sense = '<';
            rhs = hi;
            range = false;
        } else if (hi >= kInf) {
            sense = '>';
            rhs = lo;
            range = false;
        }
    }
    int r = m_.add_row(ind.data(), val.data(), ind.size(), sense, rhs, std::move(name));
    // In the case of two infinite sides `range` is still true, hence the second test. Rows are
    // added in file order, so m_.ranges comes out sorted by row as the image demands.
    if (range && !(lo <= -kInf && hi >= kInf))
        m_.ranges.push_back({r, lo, hi});
}

// "b = 1 ->" (or "b = 0 ->") opens an indicator among the rows.
bool LpReader::indicator_ahead() const
{
    // Looks ahead without consuming anything. k starts behind "b =" and skips the signs before the
    // number. The arrow decides: "x = 1" without one is a plain row.
    size_t k = 2;
    while (peek(k).kind == Tok::kSign)
        ++k;
    return peek().kind == Tok::kName && !is_inf_word(peek().text) && peek(1).kind == Tok::kOp &&
           peek(1).op == '=' && peek(k).kind == Tok::kNumber && peek(k + 1).kind == Tok::kArrow;
}

// An indicator written among the rows, "b = 1 -> x + y <= 3", is the
// general constraint its General Constraints line would give.
void LpReader::indicator(size_t line, std::string name)
{
    // constraint() has already taken the label, and indicator_ahead() has checked the kinds of the
    // tokens up to the arrow, so those are stepped over here without another test.
    GenConstrImage c;
    c.type = kGcIndicator;
    c.name = std::move(name);
    c.refs = {column(next().text)};
    next();   // '='
    const double binval = constant_value();
    next();   // '->'
    Expr body = expression();
    if (body.quadratic)
        error(line, "an indicator's row is linear");
    if (peek().kind != Tok::kOp)
        error(peek().line, "an indicator is written 'b = 1 -> expression op rhs'");
    c.sense = next().op;
    const double rhs = to_inf(constant_value() - body.constant);
    if (std::isnan(rhs))
        error(line, "invalid right-hand side");
    for (double v : body.val)
        if (!finite_coef(v))
            error(line, "coefficient must be finite");
    c.vars = std::move(body.ind);
    c.vals = std::move(body.val);
    merge_repeats(c.vars, c.vals);
    // Holds the value of b and then the right-hand side: "b = 1 -> x + y + 1 <= 3" gives {1, 2},
    // the body's constant having moved over. Repeats are merged by now, so gc_check() sees the
    // final sums.
    c.data = {binval, rhs};
    if (std::string why = gc_check(c); !why.empty())
        error(line, why);
    m_.gencons.push_back(std::move(c));
}

// Reads a number or inf with its signs at token k, leaving pos_ alone. k moves past the value on
// success and stays put on failure, so bound_line() can try a value and fall back to a name. It
// knows nothing of the line's end; callers compare k with `last`.
bool LpReader::value_at(size_t &k, double &v) const
{
    double sign = 1.0;
    size_t i = k;
    while (i < toks_.size() && toks_[i].kind == Tok::kSign)
        sign *= toks_[i++].num;
    if (i >= toks_.size())
        return false;
    if (toks_[i].kind == Tok::kNumber)
        v = sign * toks_[i].num;
    else if (toks_[i].kind == Tok::kName && is_inf_word(toks_[i].text))
        v = sign * kInf;
    else
        return false;
    k = i + 1;
    return true;
}

// Reads the tokens from `first` up to but not including `last`, one line of Bounds: "x free", "v
// op x", "v op x op v" or "x op v". A value is tried before a column, because inf is a name token
// and "inf >= x" must not create a column of that name.
void LpReader::bound_line(size_t first, size_t last)
{
    size_t line = toks_[first].line;
    auto bad = [&] { error(line, "invalid bound"); };
    auto col_at = [&](size_t k) {
        if (toks_[k].kind != Tok::kName || is_inf_word(toks_[k].text))
            bad();
        int c = column(toks_[k].text);
        // A bound may be the first mention of a column, so the flags have to grow along with the
        // columns before they are written.
        if (bound_flags_.size() < m_.obj.size())
            bound_flags_.resize(m_.obj.size(), 0);
        return c;
    };
    // var_left tells on which side of the operator the variable stood. "2 <= x <= 5" comes here
    // twice: with '<', 2 and false for the lower bound, then with '<', 5 and true for the upper.
    auto set = [&](int c, char op, double v, bool var_left) {
        size_t k = static_cast<size_t>(c);
        v = to_inf(v);
        // "x <= v" and "v >= x" bound from above.
        bool upper = var_left ? op == '<' : op == '>';
        if (op == '=') {
            // An equality fixes the column and counts as giving both bounds.
            m_.lb[k] = m_.ub[k] = v;
            bound_flags_[k] |= 3;
        } else if (upper) {
            m_.ub[k] = v;
            bound_flags_[k] |= 2;
        } else {
            m_.lb[k] = v;
            bound_flags_[k] |= 1;
        }
    };
    size_t n = last - first;
    // The word is special only as the second of exactly two tokens, so "free <= 3" still bounds a
    // column named free.
    if (n == 2 && toks_[first + 1].kind == Tok::kName && equals_ci(toks_[first + 1].text, "free")) {
        int c = col_at(first);
        m_.lb[static_cast<size_t>(c)] = -kInf;
        m_.ub[static_cast<size_t>(c)] = kInf;
        bound_flags_[static_cast<size_t>(c)] |= 3;
        return;
    }
    size_t k = first;
    double v1;
    if (value_at(k, v1)) {
        // v op x [op v]
        if (k >= last || toks_[k].kind != Tok::kOp)
            bad();
        char op1 = toks_[k++].op;
        if (k >= last)
            bad();
        int c = col_at(k++);
        set(c, op1, v1, false);
        if (k == last)
            return;
        if (toks_[k].kind != Tok::kOp)
            bad();
        char op2 = toks_[k++].op;
        double v2;
        if (!value_at(k, v2) || k != last)
            bad();
        set(c, op2, v2, true);
        return;
    }
    int c = col_at(k++);
    if (k >= last || toks_[k].kind != Tok::kOp)
        bad();
    char op = toks_[k++].op;
    double v;
    if (!value_at(k, v) || k != last)
        bad();
    set(c, op, v, true);
}

// Names run on over any number of lines until the next section. A column not seen before is
// created.
void LpReader::type_list(int section)
{
    while (!at_stop()) {
        const Token &t = next();
        if (t.kind != Tok::kName)
            unexpected(t);
        int c = column(t.text);
        size_t k = static_cast<size_t>(c);
        if (bound_flags_.size() < m_.obj.size())
            bound_flags_.resize(m_.obj.size(), 0);
        char &vt = m_.vtype[k];
        // A binary gets the bounds 0 and 1 except where Bounds has already given one: after "x <=
        // 0" the upper bound stays 0 and only the lower is set.
        if (section == kBinariesSec) {
            vt = 'B';
            if (!(bound_flags_[k] & 1))
                m_.lb[k] = 0.0;
            if (!(bound_flags_[k] & 2))
                m_.ub[k] = 1.0;
        } else if (section == kGeneralsSec) {
            // A column listed both as integer and as semi-continuous ends as 'N', whichever list
            // comes first. An earlier 'B' is replaced by 'I'.
            vt = (vt == 'S' || vt == 'N') ? 'N' : 'I';
        } else {
            vt = (vt == 'I' || vt == 'N') ? 'N' : 'S';
        }
    }
}

// Reads one line of the SOS section: a header ("s1: S1 ::" or "S1 ::"), members ("x:1 y:2"), or a
// header with members behind it. Members go to the set opened last, so a set may run over several
// lines.
void LpReader::sos_line(size_t first, size_t last)
{
    size_t line = toks_[first].line;
    size_t k = first;
    // The test against `last` makes a short line fail a pattern instead of matching tokens of the
    // next line.
    auto is = [&](size_t i, Tok kind) { return i < last && toks_[i].kind == kind; };
    bool header = false;
    // Both forms leave k on the type word. A label before it is passed over and not stored, as
    // SosImage has no name.
    if (is(k, Tok::kName) && is(k + 1, Tok::kColon) && is(k + 2, Tok::kName) &&
        is(k + 3, Tok::kDColon))
        k += 2, header = true;
    else if (is(k, Tok::kName) && is(k + 1, Tok::kDColon))
        header = true;
    if (header) {
        std::string_view type = toks_[k].text;
        if (!equals_ci(type, "S1") && !equals_ci(type, "S2"))
            error(line, "SOS type must be S1 or S2");
        m_.sos.emplace_back();
        // The word is S1 or S2 at this point, so its second character is the digit of the type.
        m_.sos.back().type = type[1] - '0';
        k += 2;
    } else if (m_.sos.empty()) {
        error(line, "SOS member before an S1 or S2 set");
    }
    SosImage &s = m_.sos.back();
    while (k < last) {
        // The weight may carry a sign: writers put negative weights as "x:-2".
        size_t w = k + 2;
        double sign = is(w, Tok::kSign) ? toks_[w++].num : 1.0;
        if (!is(k, Tok::kName) || !is(k + 1, Tok::kColon) || !is(w, Tok::kNumber))
            error(line, "an SOS member is written name:weight");
        double weight = sign * toks_[w].num;
        if (!finite_coef(weight))
            error(line, "SOS weight must be finite");
        s.ind.push_back(column(toks_[k].text));
        s.weight.push_back(weight);
        k = w + 1;
    }
}


// The headers of the line-by-line sections are two words alone on their
// line, so that no line of the other sections can be taken for one.
int LpReader::raw_section(std::string_view s)
{
    std::string_view w[3];
    if (split(s, w, 2) != 2)
        return -1;
    if (equals_ci(w[0], "general") && equals_ci(w[1], "constraints"))
        return kGenConstrSec;
    if (equals_ci(w[0], "pwl") && equals_ci(w[1], "objectives"))
        return kPwlObjSec;
    if (equals_ci(w[0], "multiple") && equals_ci(w[1], "objectives"))
        return kObjectivesSec;
    if (equals_ci(w[0], "multiple") && equals_ci(w[1], "scenarios"))
        return kScenariosSec;
    return -1;
}

// Unlike column() this never adds a column. The line is passed in because a kept line has no token
// to take it from.
int LpReader::known_column(std::string_view name, size_t line)
{
    if (name.empty())
        error(line, "a variable name is missing");
    auto it = cols_.find(name);
    if (it == cols_.end())
        error(line, "unknown variable '" + std::string(name) + "'");
    return it->second;
}

// Swaps in a token list made from this text alone, so that expression() and constant_value() work
// on it unchanged, and puts the old list and position back at the end. op and rhs are both null
// for a bare expression, or both set for "expr op rhs".
Expr LpReader::line_expression(std::string_view text, size_t line, char *op, double *rhs)
{
    std::vector<Token> saved;
    saved.swap(toks_);
    size_t saved_pos = pos_;
    pos_ = 0;
    tokenize_line(text, line);
    toks_.push_back({Tok::kEnd, "", 0.0, 0, line});
    // From here on column() refuses new names and reports this line. The flag is cleared on the
    // normal way out only, as an error ends the whole reading.
    known_only_ = true;
    known_line_ = line;
    Expr e = expression();
    if (e.quadratic)
        error(line, "a quadratic part is not allowed here");
    if (op) {
        if (peek().kind != Tok::kOp)
            error(line, peek().kind == Tok::kEnd ? "the line ends before its comparison"
                                                 : "expected <=, >= or =");
        *op = next().op;
        *rhs = to_inf(constant_value() - e.constant);
        if (std::isnan(*rhs))
            error(line, "invalid right-hand side");
    }
    // Anything left over is an error: a second comparison, or any comparison when the caller asked
    // for none.
    if (peek().kind != Tok::kEnd)
        unexpected(peek());
    for (double v : e.val)
        if (!finite_coef(v))
            error(line, "coefficient must be finite");
    known_only_ = false;
    toks_.swap(saved);
    pos_ = saved_pos;
    return e;
}

namespace {

// A leading "name:" label; empty when the line has none.
std::string_view take_label(std::string_view &s)
{
    // The first word is a label when its only colon is its last character: "gc1:" qualifies, while
    // "gc1::", a lone ":" and "gc1 :" do not. s then moves past the label; otherwise it is
    // unchanged.
    size_t end = 0;
    while (end < s.size() && !is_blank(s[end]))
        ++end;
    std::string_view first = s.substr(0, end);
    if (first.size() < 2 || first.back() != ':' || first.find(':') != first.size() - 1)
        return {};
    s = trim(s.substr(end));
    return first.substr(0, first.size() - 1);
}

// "(x0, y0) (x1, y1) ...", the pairs optionally separated by commas; ""
// or what is wrong.
std::string breakpoints(std::string_view s, std::vector<double> &xs, std::vector<double> &ys)
{
    // Appends to xs and ys in step: "(0, 0) (1, 2)" gives {0, 1} and {0, 2}. An empty text gives
    // no points and no complaint here.
    size_t i = 0;
    auto skip = [&](bool commas) {
        while (i < s.size() && (is_blank(s[i]) || (commas && s[i] == ',')))
            ++i;
    };
    // Reads one number and the mark that must follow it, ',' after x and ')' after y. Blanks may
    // stand on either side of the number.
    auto value = [&](char stop, double &v) {
        skip(false);
        size_t b = i;
        while (i < s.size() && s[i] != stop && s[i] != ')' && s[i] != ',' && !is_blank(s[i]))
            ++i;
        if (!parse_double(s.substr(b, i - b), v))
            return false;
        skip(false);
        if (i >= s.size() || s[i] != stop)
            return false;
        ++i;
        return true;
    };
    skip(true);
    while (i < s.size()) {
        double x, y;
        if (s[i] != '(')
            return "a breakpoint is written (x, y)";
        ++i;
        if (!value(',', x) || !value(')', y))
            return "a breakpoint is written (x, y) with two numbers";
        xs.push_back(x);
        ys.push_back(y);
        skip(true);
    }
    return {};
}

bool number_start(std::string_view t)
{
    // No name starts with a digit, '.' or a sign, so the first character is enough to tell a
    // number from a variable.
    return !t.empty() && ((t[0] >= '0' && t[0] <= '9') || t[0] == '.' || t[0] == '+' ||
                          t[0] == '-');
}

}   // namespace

// Reads "y = kind(...)" or "b = 1 -> expr op rhs", each with an optional label. Every kind fills c
// in its own layout of refs, vars and data, and gc_check() judges the result before it is kept.
void LpReader::general_constraint(const RawLine &l)
{
    const size_t line = l.line;
    std::string_view s = l.text;
    GenConstrImage c;
    c.name = std::string(take_label(s));
    // The name ends by its characters and not at a blank, so "y=abs(x)" needs none.
    size_t e = name_end(s, 0);
    if (e == 0)
        error(line, "a general constraint starts with its result variable");
    int result = known_column(s.substr(0, e), line);
    s = trim(s.substr(e));
    if (s.empty() || s[0] != '=')
        error(line, "expected '=' after the result variable");
    s = trim(s.substr(1));
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        // b = 1 -> expression op rhs
        size_t arrow = s.find("->");
        if (arrow == std::string_view::npos)
            error(line, "an indicator is written 'b = 1 -> ...'");
        int binval;
        if (!parse_int(trim(s.substr(0, arrow)), binval) || (binval != 0 && binval != 1))
            error(line, "an indicator takes the value 0 or 1");
        char op;
        double rhs;
        Expr body = line_expression(s.substr(arrow + 2), line, &op, &rhs);
        c.type = kGcIndicator;
        c.refs = {result};
        c.vars = std::move(body.ind);
        c.vals = std::move(body.val);
        merge_repeats(c.vars, c.vals);
        c.sense = op;
        c.data = {double(binval), rhs};
    } else {
        // The first '(' and the last ')' enclose the arguments, so inner ones stay whole, as in
        // "pwl(x: (0, 0) (1, 2))" or in a variable named x(1). What follows the last one is the
        // tail.
        size_t open = s.find('(');
        size_t close = s.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            error(line, "expected 'kind(...)' or an indicator after '='");
        std::string_view word = trim(s.substr(0, open));
        std::string_view body = trim(s.substr(open + 1, close - open - 1));
        std::string_view tail = trim(s.substr(close + 1));
        int type = gc_kind_of(word);
        double which = 0.0;
        // The norm's number is part of the word: "norm2" sets `which` to 2 and "norminf" to kInf.
        // A bare "norm" is refused below.
        if (type < 0 && word.size() > 4 && starts_with_ci(word, "norm")) {
            std::string_view w = word.substr(4);
            type = kGcNorm;
            if (equals_ci(w, "inf"))
                which = kInf;
            else if (w == "0" || w == "1" || w == "2")
                which = w[0] - '0';
            else
                type = -1;
        }
        if (type < 0 || type == kGcIndicator || (type == kGcNorm && word.size() == 4))
            error(line, "unknown kind of general constraint '" + std::string(word) + "'");
        c.type = type;
        // "name: numbers" for the kinds that carry numbers.
        std::string_view numbers;
        // For these kinds the text before the first colon is the variable: "pow(x: 2)" leaves "x"
        // in body and "2" in numbers.
        bool colon = type == kGcPwl || type == kGcPoly || gc_has_parameter(type);
        if (colon) {
            size_t p = body.find(':');
            if (p == std::string_view::npos)
                error(line, "expected 'x: ...' in " + std::string(word) + "(...)");
            numbers = trim(body.substr(p + 1));
            body = trim(body.substr(0, p));
        }
        // Arguments: separated by a comma and a blank (names hold no blank).
        std::vector<std::string_view> args;
        {
            std::string_view tok[2], rest = body;
            std::vector<std::string_view> words;
            while (split(rest, tok, 1) > 0) {
                words.push_back(tok[0]);
                rest = rest.substr(size_t(tok[0].data() + tok[0].size() - rest.data()));
            }
            // A comma may be part of a name, so it separates only with a blank after it: "x, y"
            // and "x , y" are two arguments, "x,y" is one name. A lone comma where an argument is
            // due means that one is missing.
            for (size_t k = 0; k < words.size(); ++k) {
                std::string_view t = words[k];
                if (t == ",")
                    error(line, "an argument is missing");
                if (k + 1 < words.size()) {
                    if (words[k + 1] == ",")
                        ++k;
                    else if (t.back() == ',')
                        t.remove_suffix(1);
                    else
                        error(line, "arguments are separated by ', '");
                }
                args.push_back(t);
            }
        }
        auto one_var = [&] {
            if (args.size() != 1)
                error(line, std::string(word) + "(...) takes one variable");
            return known_column(args[0], line);
        };
        switch (type) {
        case kGcMax:
        case kGcMin: {
            // Constants fold into one number, starting from the value that changes nothing:
            // "max(x, 3, 5)" gives vars {x} and data {5}. A max without constants keeps -1e100.
            double k0 = type == kGcMax ? -kInf : kInf;
            for (std::string_view a : args) {
                double v;
                if (number_start(a)) {
                    if (!parse_double(a, v))
                        error(line, "invalid number '" + std::string(a) + "'");
                    k0 = type == kGcMax ? std::max(k0, v) : std::min(k0, v);
                } else {
                    c.vars.push_back(known_column(a, line));
                }
            }
            c.refs = {result};
            c.data = {std::max(-kInf, std::min(kInf, k0))};
            break;
        }
        // Here the result comes first in refs and the argument second; the piecewise-linear and
        // function kinds below have them the other way round.
        case kGcAbs: c.refs = {result, one_var()}; break;
        case kGcAnd:
        case kGcOr:
        case kGcNorm:
            for (std::string_view a : args)
                c.vars.push_back(known_column(a, line));
            c.refs = {result};
            if (type == kGcNorm)
                c.data = {which};
            break;
        case kGcPwl: {
            c.refs = {one_var(), result};
            std::vector<double> xs, ys;
            if (std::string why = breakpoints(numbers, xs, ys); !why.empty())
                error(line, why);
            // All x come first and then all y, so "(0, 0) (1, 2)" is stored as {0, 1, 0, 2}.
            c.data = xs;
            c.data.insert(c.data.end(), ys.begin(), ys.end());
            break;
        }
        default: {
            // The function kinds are left. A polynomial may list several numbers, the kinds with a
            // parameter need exactly one, and the others have no number part.
            c.refs = {one_var(), result};
            if (colon) {
                std::string_view tok[2], rest = numbers;
                while (split(rest, tok, 1) > 0) {
                    std::string_view t = tok[0];
                    rest = rest.substr(size_t(t.data() + t.size() - rest.data()));
                    if (t.back() == ',')
                        t.remove_suffix(1);
                    double v;
                    if (!parse_double(t, v))
                        error(line, "invalid number '" + std::string(t) + "'");
                    c.data.push_back(v);
                }
                if (gc_has_parameter(type) && c.data.size() != 1)
                    error(line, std::string(word) + "(...) takes one number");
            }
            // For these kinds the text after the parenthesis is the list of options. Clearing the
            // tail keeps the test below, meant for the other kinds, from refusing it.
            c.options = std::string(tail);
            tail = {};
        }
        }
        if (!tail.empty())
            error(line, "unexpected '" + std::string(tail) + "'");
    }
    if (std::string why = gc_check(c); !why.empty())
        error(line, why);
    m_.gencons.push_back(std::move(c));
}

// The variable's name ends at the first colon, which no name can contain. A second entry for the
// same column is refused, not merged.
void LpReader::pwl_objective(const RawLine &l)
{
    std::string_view s = l.text;
    size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        error(l.line, "a piecewise-linear objective is written 'x: (x0, y0) (x1, y1) ...'");
    std::string_view name = trim(s.substr(0, colon));
    PwlObjImage f;
    f.col = known_column(name, l.line);
    if (!pwl_cols_.insert(f.col).second)
        error(l.line, "second piecewise-linear objective for '" + std::string(name) + "'");
    if (std::string why = breakpoints(s.substr(colon + 1), f.x, f.y); !why.empty())
        error(l.line, why);
    if (std::string why = pwl_obj_check(f.x, f.y); !why.empty())
        error(l.line, why);
    m_.pwl.push_back(std::move(f));
}

// Reads an entry such as "cost: Priority 2 Weight 1 :: x + y". Entries count in file order. The
// first is objective 0, whose terms are already in m_.obj, so it must not have a "::" part.
void LpReader::objective_entry(const RawLine &l)
{
    const size_t line = l.line;
    std::string_view s = l.text;
    ObjectiveImage o;
    o.name = std::string(take_label(s));
    std::string_view settings = s, terms;
    size_t sep = s.find("::");
    if (sep != std::string_view::npos) {
        settings = s.substr(0, sep);
        terms = s.substr(sep + 2);
        if (m_.objectives.empty())
            error(line, "the first objective takes its terms from the objective section");
    }
    std::string_view tok[3];
    while (true) {
        // Settings come as pairs of word and value, and each round cuts the pair just read off the
        // front. Those not mentioned keep the defaults of ObjectiveImage.
        int n = split(settings, tok, 2);
        if (n == 0)
            break;
        if (n == 1)
            error(line, "'" + std::string(tok[0]) + "' needs a value");
        settings = settings.substr(size_t(tok[1].data() + tok[1].size() - settings.data()));
        double v;
        bool ok = parse_double(tok[1], v);
        if (equals_ci(tok[0], "priority")) {
            // A priority is an integer, so the verdict of parse_int() replaces that of
            // parse_double().
            ok = parse_int(tok[1], o.priority);
        } else if (equals_ci(tok[0], "weight")) {
            o.weight = v;
        } else if (equals_ci(tok[0], "abstol")) {
            o.abstol = v;
        } else if (equals_ci(tok[0], "reltol")) {
            o.reltol = v;
        } else {
            error(line, "unknown objective setting '" + std::string(tok[0]) + "'");
        }
        if (!ok)
            error(line, "invalid value '" + std::string(tok[1]) + "'");
    }
    if (sep != std::string_view::npos) {
        // A constant among the terms is allowed and becomes the objective's own; a comparison is
        // not.
        Expr e = line_expression(terms, line, nullptr, nullptr);
        o.ind = std::move(e.ind);
        o.val = std::move(e.val);
        o.constant = e.constant;
        merge_repeats(o.ind, o.val);
    }
    if (m_.objectives.size() >= kMaxObjectives)
        error(line, "too many objectives");
    if (std::string why = objective_check(o); !why.empty())
        error(line, why);
    m_.objectives.push_back(std::move(o));
}

// "scenario [name]" opens a scenario (the name runs to the line's end); each
// line after it sets one value of it: "lb x 2", "ub x +inf", "obj x 3" (a
// column) or "rhs c1 5" (a row).
void LpReader::scenario_line(const RawLine &l)
{
    const size_t line = l.line;
    std::string_view tok[4];
    const int n = split(l.text, tok, 3);
    if (equals_ci(tok[0], "scenario")) {
        // The name is the rest of the line: it may hold blanks.
        if (m_.scenarios.size() >= kMaxScenarios)
            error(line, "too many scenarios");
        m_.scenarios.emplace_back();
        // l.text was trimmed by tokenize(), so tok[0] stands at its very start and cutting off its
        // length leaves the name.
        m_.scenarios.back().name = std::string(trim(l.text.substr(tok[0].size())));
        return;
    }
    if (m_.scenarios.empty())
        error(line, "a scenario's values come after its 'scenario' line");
    if (n != 3)
        error(line, "a scenario value is written 'lb|ub|obj|rhs name value'");
    ScenarioImage &sc = m_.scenarios.back();
    // `list` is the vector the value will go to, and `row` says whether the name is looked up
    // among the rows or the columns.
    std::vector<ScenarioImage::Change> *list = nullptr;
    bool row = false;
    if (equals_ci(tok[0], "lb")) {
        list = &sc.lb;
    } else if (equals_ci(tok[0], "ub")) {
        list = &sc.ub;
    } else if (equals_ci(tok[0], "obj")) {
        list = &sc.obj;
    } else if (equals_ci(tok[0], "rhs")) {
        list = &sc.rhs;
        row = true;
    } else {
        error(line, "unknown scenario value '" + std::string(tok[0]) + "' (lb, ub, obj or rhs)");
    }
    int index;
    if (row) {
        // Built at the first rhs line, when the linear rows are complete. The keys are views of
        // the strings in m_.row_names, which must not change afterwards. Quadratic constraints are
        // stored elsewhere and cannot be named here.
        if (rows_by_name_.empty())
            for (size_t i = 0; i < m_.row_names.size(); ++i)
                if (!m_.row_names[i].empty())
                    rows_by_name_.emplace(m_.row_names[i], int(i));
        auto it = rows_by_name_.find(tok[1]);
        if (it == rows_by_name_.end())
            error(line, "unknown row '" + std::string(tok[1]) + "'");
        index = it->second;
    } else {
        index = known_column(tok[1], line);
    }
    double v;
    if (!parse_double(tok[2], v))
        error(line, "invalid number '" + std::string(tok[2]) + "'");
    // A cost must be finite, while bounds and right-hand sides may be infinite: "ub x 1e30" stores
    // kInf.
    if (list == &sc.obj) {
        if (!finite_coef(v))
            error(line, "coefficient must be finite");
    } else {
        v = to_inf(v);
    }
    list->push_back({index, v});
}

// Reads the kept lines in file order. Indicators found among the rows are in m_.gencons by now, so
// they come before those of the General Constraints section.
void LpReader::raw_sections()
{
    for (const RawLine &l : raw_) {
        switch (l.section) {
        case kGenConstrSec: general_constraint(l); break;
        case kPwlObjSec: pwl_objective(l); break;
        case kScenariosSec: scenario_line(l); break;
        default: objective_entry(l);
        }
    }
}

// Tokenizes the text and hands the tokens of each section to its reader, which moves pos_ past
// what it used. Since a column is made at its first mention, the order of the sections settles the
// column numbers.
ModelImage LpReader::run()
{
    tokenize();
    int section = -1;
    while (peek().kind != Tok::kEnd) {
        if (peek().kind == Tok::kSection) {
            section = static_cast<int>(next().num);
            if (section == kEndSec)
                break;
            // The objective is read at once and has to end at a section stop, so the default case
            // below is left for tokens ahead of the first header.
            if (section == kObjMin || section == kObjMax) {
                m_.sense = section == kObjMax ? -1 : 1;
                objective();
            }
            continue;
        }
        switch (section) {
        case kRowsSec: constraint(); break;
        case kBoundsSec:
        case kSosSec: {
            // In Bounds and SOS nothing but the line's end separates two entries, so the tokens
            // sharing this line number are passed on as one.
            size_t first = pos_, line = peek().line;
            while (pos_ < toks_.size() && toks_[pos_].line == line &&
                   toks_[pos_].kind != Tok::kSection && toks_[pos_].kind != Tok::kEnd)
                ++pos_;
            if (section == kBoundsSec)
                bound_line(first, pos_);
            else
                sos_line(first, pos_);
            break;
        }
        case kGeneralsSec:
        case kBinariesSec:
        case kSemiSec: type_list(section); break;
        // tokenize() keeps the lines of these sections out of toks_, so no token is expected under
        // their headers.
        case kGenConstrSec:
        case kPwlObjSec:
        case kObjectivesSec:
        case kScenariosSec: unexpected(peek());
        default: error(peek().line, "text before the objective section");
        }
    }
    raw_sections();
    // A member is not moved by a plain return, so std::move saves a copy of the whole image.
    return std::move(m_);
}

}   // namespace

ModelImage read_lp(std::string_view text, const std::string &file)
{
    // The reader and its views end with this expression, while the image holds strings of its own.
    return LpReader(text, file).run();
}

}   // namespace hvx::fmt
