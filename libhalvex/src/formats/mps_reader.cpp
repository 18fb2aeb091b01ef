// MPS reader, free and fixed form.
//
// The file is first read as free MPS (fields separated by white space).
// When that fails, it is read again by fixed columns, which allows names
// with blanks; if both fail, the error of the reading that got further is
// reported.  Sections: NAME, OBJSENSE, OBJNAME, ROWS, COLUMNS (with MARKER
// INTORG/INTEND), RHS (a value on the objective row is the negated
// objective constant), RANGES, BOUNDS (UP LO FX FR MI PL BV LI UI SC),
// QUADOBJ, QMATRIX, QSECTION, QCMATRIX, SOS, and this library's own
// GENERALCONSTR, PIECEWISEOBJ and MULTIOBJ (their lines are split at blanks
// in free and fixed form alike, as SOS lines are; see halvex.h).  Sections
// of other dialects that this library cannot hold are refused with
// HVX_ERROR_NOT_SUPPORTED.
// Text after ENDATA is ignored.  Sections may repeat and come in any order
// as long as a name is defined before it is used (rows before RHS, RANGES
// and QCMATRIX, columns before BOUNDS and the quadratic sections); COLUMNS
// entries are matched to rows only at the end, so they may come first.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/model_files.hpp"
#include "formats/name_index.hpp"
#include "formats/text.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

namespace {

constexpr double kMpsInf = 1e30;   // bounds and sides at or beyond are infinite
// Stand in for an index for rows that do not become constraints: the objective, and the N rows
// besides it, whose entries are dropped. find_row returns a value below kFreeRow for an unknown
// name, so callers can tell the three apart.
constexpr int kObjRow = -1;
constexpr int kFreeRow = -2;

// The section that the data lines belong to. header() sets it, run() picks the handler by it, and
// kEnd stops the reading.
enum class Sec {
    kNone,
    kObjsense,
    kObjname,
    kRows,
    kColumns,
    kRhs,
    kRanges,
    kBounds,
    kQuadobj,
    kQmatrix,
    kQcmatrix,
    kSos,
    kGenConstr,
    kPwlObj,
    kMultiObj,
    kScenarios,
    kEnd
};

// Column fields of fixed MPS (0-based start, length); the value fields
// take a little slack because many "fixed" files overrun them.
constexpr size_t kFieldStart[6] = {1, 4, 14, 24, 39, 49};
// The fourth field, for example, covers offsets 24 to 38 and so reaches right up to the fifth one
// at 39.
constexpr size_t kFieldLen[6] = {2, 8, 8, 15, 8, 64};

// Views into the line. In fixed form the index says which field it is and a missing one is empty;
// in free form the tokens are packed to the front, so the handlers work out from n which one was
// left out.
struct Fields {
    std::string_view f[6];
    int n = 0;   // number of tokens (free) or of the last non-empty field (fixed)
};

// Used for bounds, right sides and the ends of ranges; coefficients have to be finite instead. A
// value that is not a number fails both comparisons and comes back unchanged, which is why
// bounds_line tests for it afterwards.
double to_inf(double v)
{
    if (v >= kMpsInf)
        return kInf;
    if (v <= -kMpsInf)
        return -kInf;
    return v;
}

// Thrown inside this reader only. It keeps the line number apart from the text, so that read_mps
// can compare how far the two readings got before it reports one of them through fail().
struct ParseFailure {
    size_t line;
    int code;
    std::string text;
};

// One reading of the text in one form. Each data line goes straight into m_ where that is
// possible; what depends on later lines (matrix entries, integer marks, ranges, quadratic rows) is
// kept in side arrays that finish() turns into the model. An object serves one call of run(),
// which moves the model out. The views it keeps lead into the caller's text, which must stay in
// place until then.
class MpsReader {
public:
    MpsReader(std::string_view text, const std::string &file, bool fixed)
        : text_(text), file_(file), fixed_(fixed)
    {
    }

    ModelImage run();

private:
    // Quotes line_no_, so a check made after its line was read has to set line_no_ first, as
    // close_record() and resolve_entries() do. Since it does not return, the handlers go on
    // without an else.
    [[noreturn]] void error(std::string_view what, int code = HVX_ERROR_FILE_READ)
    {
        throw ParseFailure{line_no_, code,
                           printable("file '" + file_ + "', line " + std::to_string(line_no_) +
                                         ": " + std::string(what),
                                     400)};
    }
    double number(std::string_view tok)
    {
        double v;
        if (!parse_double(tok, v))
            error("invalid number '" + std::string(tok) + "'");
        return v;
    }

    void header(std::string_view line);
    Fields fields(std::string_view line) const;
    void rows_line(std::string_view line, const Fields &f);
    void columns_line(std::string_view line, const Fields &f);
    void rhs_line(const Fields &f, bool ranges);
    void bounds_line(const Fields &f);
    void quad_line(const Fields &f);
    void sos_line(std::string_view line);
    void record_line(std::string_view line);
    // Checks the general constraint or objective whose records were read
    // last, once its records are complete.
    void close_record();
    int known_column(std::string_view name);
    double record_number(std::string_view tok, bool finite);
    int column(std::string_view name);
    int find_column(std::string_view name);
    int find_row(std::string_view name);
    void resolve_entries();
    void finish();

    std::string_view text_;
    const std::string &file_;
    bool fixed_;
    // The line that error() quotes: run() sets it for each line, and the late checks move it back
    // to the line at fault.
    size_t line_no_ = 0;
    Sec sec_ = Sec::kNone;

    ModelImage m_;
    // Name of the objective row, from OBJNAME or, without that, from the first N row.
    std::string_view obj_name_;
    // OBJNAME has to come before the ROWS lines to have an effect, because rows_line decides about
    // each N row at once.
    bool obj_named_ = false;
    bool obj_seen_ = false;
    NameIndex rows_;
    NameIndex cols_;

    // COLUMNS entries, in file order: first with their row names, then
    // resolved; turned into rows at the end.
    struct Entry {
        // A view into the text, kept until resolve_entries() looks it up.
        std::string_view row;
        int col;
        uint32_t line;
        double val;
    };
    std::vector<Entry> entries_;
    // Three parallel arrays with row, column and value of each nonzero entry of a constraint row.
    std::vector<int> t_row_, t_col_;
    std::vector<double> t_val_;
    // Column of the last COLUMNS line, or -1. The lines of a column normally follow each other, so
    // one comparison of names saves most lookups.
    int cur_col_ = -1;
    std::string_view cur_col_name_;
    bool in_int_ = false;
    // One mark per column: 1 when it was first seen between INTORG and INTEND or has an LI or UI
    // bound. finish() derives the final type from it.
    std::vector<char> is_int_;

    std::string_view rhs_set_, range_set_, bound_set_;
    bool rhs_set_seen_ = false, range_set_seen_ = false, bound_set_seen_ = false;
    // By row index, and sized only when a range turns up, so both arrays may be shorter than the
    // number of rows until finish() extends them.
    std::vector<double> range_val_;
    std::vector<char> has_range_;
    std::vector<unsigned char> bound_flags_;   // 1 lower given, 2 upper given

    int qc_row_ = -1;
    std::vector<int> qc_rows_;   // rows that hold a QCMATRIX, in order
    // From the row index to the place of its terms in qc_terms_.
    std::unordered_map<int, size_t> qc_of_row_;
    std::vector<std::vector<QTerm>> qc_terms_;
    bool quad_full_ = false;   // QMATRIX: both triangles listed
    // The set that member lines add to, or null when none is open. It points into m_.sos, whose
    // growth can move the elements, so sos_line sets it again after each new set.
    SosImage *sos_ = nullptr;
    // The record that the following ARG, POINT, COEF and OPTION lines add
    // to: a general constraint, a piecewise-linear objective or an objective.
    enum class Open { kNone, kGenConstr, kPwlObj, kObjective } open_ = Open::kNone;
    size_t open_line_ = 0;
    // Opens a record on the current line for the lines that follow.
    void open_record(Open kind)
    {
        open_ = kind;
        open_line_ = line_no_;
    }
    std::unordered_set<int> pwl_cols_;   // columns with a piecewise-linear objective
    // Entry k belongs to the k-th RHS change, counted through all scenarios in order. finish()
    // walks both together to name the line of a change it refuses.
    std::vector<size_t> scen_rhs_lines_;   // lines of the scenarios' RHS records, in order
};

// Hands each data line to the handler of its section and, once ENDATA is reached, lets finish()
// build the rows. A text without ENDATA fails even when all its sections were read.
ModelImage MpsReader::run()
{
    // A COLUMNS entry takes at least ~16 bytes of text: reserving from the
    // text size avoids regrowing the largest arrays.
    entries_.reserve(text_.size() / 16);
    LineReader lines(text_);
    std::string_view line;
    while (lines.next(line)) {
        line_no_ = lines.number();
        // A star makes a comment only in the first position; further on it belongs to the data.
        if (line.empty() || line[0] == '*')
            continue;
        if (trim(line).empty())
            continue;
        // The first character decides: a section key starts at the left edge and data lines are
        // indented. A data line that is not indented is therefore taken for a section and refused,
        // in both forms.
        if (!is_blank(line[0])) {
            header(line);
            if (sec_ == Sec::kEnd)
                break;
            continue;
        }
        switch (sec_) {
        // error() throws, so the case needs no break.
        case Sec::kNone: error("data line outside of a section");
        case Sec::kObjsense: {
            std::string_view s = trim(line);
            if (equals_ci(s, "MAX") || equals_ci(s, "MAXIMIZE"))
                m_.sense = -1;
            else if (equals_ci(s, "MIN") || equals_ci(s, "MINIMIZE"))
                m_.sense = 1;
            else
                error("invalid objective sense '" + std::string(s) + "'");
            break;
        }
        case Sec::kObjname:
            // When the section holds several lines, the last one counts.
            obj_name_ = trim(line);
            obj_named_ = true;
            break;
        // These two handlers get the raw line as well: fixed row names may run past their field,
        // and markers are recognised by their quotes.
        case Sec::kRows: rows_line(line, fields(line)); break;
        case Sec::kColumns: columns_line(line, fields(line)); break;
        case Sec::kRhs: rhs_line(fields(line), false); break;
        case Sec::kRanges: rhs_line(fields(line), true); break;
        case Sec::kBounds: bounds_line(fields(line)); break;
        case Sec::kQuadobj:
        case Sec::kQmatrix:
        case Sec::kQcmatrix: quad_line(fields(line)); break;
        case Sec::kSos: sos_line(line); break;
        case Sec::kGenConstr:
        case Sec::kPwlObj:
        case Sec::kMultiObj:
        case Sec::kScenarios: record_line(line); break;
        case Sec::kEnd: break;
        }
    }
    // header() has closed the last record when ENDATA was found. This call covers a text that
    // stops early, where the incomplete record is reported before the missing ENDATA.
    close_record();
    if (sec_ != Sec::kEnd) {
        line_no_ = lines.number();
        error("missing ENDATA");
    }
    finish();
    return std::move(m_);
}

// Sections whose header only switches the section; `bare` ones take no
// text after the key.
struct SectionKey {
    const char *key;
    Sec sec;
    bool bare;
};
// After RHS, RANGES, BOUNDS and ENDATA further text on the line is accepted and ignored; after the
// other keys it is an error.
const SectionKey kPlainSections[] = {
    {"ROWS", Sec::kRows, true},       {"COLUMNS", Sec::kColumns, true},
    {"RHS", Sec::kRhs, false},        {"RANGES", Sec::kRanges, false},
    {"BOUNDS", Sec::kBounds, false},  {"QUADOBJ", Sec::kQuadobj, true},
    {"QMATRIX", Sec::kQmatrix, true}, {"SOS", Sec::kSos, true},
    {"GENERALCONSTR", Sec::kGenConstr, true}, {"PIECEWISEOBJ", Sec::kPwlObj, true},
    {"MULTIOBJ", Sec::kMultiObj, true}, {"MULTISCENARIO", Sec::kScenarios, true},
    {"ENDATA", Sec::kEnd, false},
};
// Tried only when no known section matches. Their error code makes read_mps stop at once, since
// reading the text again by fixed columns would not help.
const char *const kUnsupportedSections[] = {"INDICATORS", "GENCONS",  "PWLOBJ",    "CSECTION",
                                            "USERCUTS",   "LAZYCONS", "SCENARIOS", "OBJECTIVES"};

void MpsReader::header(std::string_view line)
{
    // The next section cannot add to an open record, so it is complete now and has to be checked
    // while it is still the last one in its list.
    close_record();
    std::string_view tok[3];
    int n = split(line, tok, 2);
    std::string_view key = tok[0];
    // Everything from the second token to the end of the line, with inner blanks kept: "NAME  my
    // model" gives "my model".
    std::string_view rest =
        n > 1 ? trim(line.substr(static_cast<size_t>(tok[1].data() - line.data())))
              : std::string_view{};
    auto no_rest = [&] {
        if (!rest.empty())
            error("unexpected text after " + std::string(key));
    };
    if (equals_ci(key, "NAME")) {
        // NAME leaves the section at kNone, so it is accepted as long as no section has begun.
        if (sec_ != Sec::kNone)
            error("NAME after the first section");
        m_.name = std::string(rest);
        sec_ = Sec::kNone;
    } else if (equals_ci(key, "OBJSENSE") || equals_ci(key, "OBJSENCE")) {
        // The sense may follow on the same line or on a data line of its own; the section is
        // switched in both cases so that run() accepts the second form.
        sec_ = Sec::kObjsense;
        if (!rest.empty()) {
            if (equals_ci(rest, "MAX") || equals_ci(rest, "MAXIMIZE"))
                m_.sense = -1;
            else if (equals_ci(rest, "MIN") || equals_ci(rest, "MINIMIZE"))
                m_.sense = 1;
            else
                error("invalid objective sense '" + std::string(rest) + "'");
        }
    } else if (equals_ci(key, "OBJNAME")) {
        sec_ = Sec::kObjname;
        if (!rest.empty()) {
            obj_name_ = rest;
            obj_named_ = true;
        }
    } else if (equals_ci(key, "QSECTION") || equals_ci(key, "QCMATRIX")) {
        // QSECTION on the objective row is QMATRIX; on another row QCMATRIX.
        if (rest.empty())
            error(std::string(key) + " needs a row name");
        // Needs the row to be known already, so ROWS has to come before this section.
        int r = find_row(rest);
        if (r == kObjRow) {
            sec_ = Sec::kQmatrix;
            quad_full_ = true;
            return;
        }
        // N rows other than the objective also have a negative number and are refused with the
        // unknown ones: they are not stored, so there is nothing to attach terms to.
        if (r < 0)
            error("unknown row '" + std::string(rest) + "' in " + std::string(key));
        if (qc_of_row_.count(r))
            error("second quadratic section for row '" + std::string(rest) + "'");
        // The size is taken before the new list is added, which makes it the index of that list.
        qc_of_row_[r] = qc_terms_.size();
        qc_terms_.emplace_back();
        qc_rows_.push_back(r);
        qc_row_ = r;
        sec_ = Sec::kQcmatrix;
    } else {
        for (const SectionKey &k : kPlainSections) {
            if (!equals_ci(key, k.key))
                continue;
            if (k.bare)
                no_rest();
            sec_ = k.sec;
            // Set anew by each objective section, so that a QUADOBJ after a QMATRIX is not treated
            // as listing both triangles. An SOS header closes the open set, so its first line has
            // to be an S1 or S2 line.
            if (sec_ == Sec::kQuadobj || sec_ == Sec::kQmatrix)
                quad_full_ = sec_ == Sec::kQmatrix;
            else if (sec_ == Sec::kSos)
                sos_ = nullptr;
            return;
        }
        for (const char *k : kUnsupportedSections)
            if (equals_ci(key, k))
                error("section " + std::string(key) + " is not supported", HVX_ERROR_NOT_SUPPORTED);
        error("unknown section '" + std::string(key) + "'");
    }
}

// Splits a line in the form of this reading. The handlers pick the parts by fixed index or by
// token count, depending on the form.
Fields MpsReader::fields(std::string_view line) const
{
    Fields out;
    if (fixed_) {
        for (int i = 0; i < 6; ++i) {
            // A short line simply leaves the remaining fields empty; the handlers decide whether
            // those were needed.
            if (kFieldStart[i] >= line.size())
                break;
            out.f[i] = trim(line.substr(kFieldStart[i], kFieldLen[i]));
            if (!out.f[i].empty())
                out.n = i + 1;
        }
        return out;
    }
    out.n = split(line, out.f, 6);
    return out;
}

// Adds a constraint row with right side 0, which holds unless an RHS line changes it, or notes an
// N row under kObjRow or kFreeRow.
void MpsReader::rows_line(std::string_view line, const Fields &fl)
{
    std::string_view type, name;
    if (fixed_) {
        // Fixed rows may carry blanks in the name: take the rest of the line.
        type = fl.f[0];
        name =
            line.size() > kFieldStart[1] ? trim(line.substr(kFieldStart[1])) : std::string_view{};
    } else {
        if (fl.n != 2)
            error("a ROWS line needs a type and a name");
        type = fl.f[0];
        name = fl.f[1];
    }
    if (name.empty() || type.size() != 1)
        error("a ROWS line needs a type and a name");
    // Clears the bit that separates lower from upper case in ASCII, so 'n' becomes 'N' and both
    // spellings are accepted.
    char t = static_cast<char>(type[0] & ~0x20);
    if (rows_.find(name) != NameIndex::kMissing)
        error("duplicate row name '" + std::string(name) + "'");
    if (t == 'N') {
        // With OBJNAME only the row of that name is the objective, wherever it stands among the N
        // rows; without it the first N row is.
        bool is_obj = obj_named_ ? name == obj_name_ : !obj_seen_;
        if (is_obj) {
            obj_seen_ = true;
            obj_name_ = name;
            rows_.insert(name, kObjRow);
        } else {
            // The name is kept so that entries on this row can be recognised and dropped and do
            // not count as naming an unknown row.
            rows_.insert(name, kFreeRow);
        }
        return;
    }
    char sense;
    switch (t) {
    case 'L': sense = '<'; break;
    case 'G': sense = '>'; break;
    case 'E': sense = '='; break;
    default: error("invalid row type '" + std::string(type) + "'");
    }
    // The index is taken before the arrays grow, so it is the place of the new row in all of them.
    int r = m_.num_rows();
    m_.row_sense.push_back(sense);
    m_.rhs.push_back(0.0);
    m_.row_names.emplace_back(name);
    rows_.insert(name, r);
}

// An unknown name gives kFreeRow - 1, that is -3. Callers that accept N rows test for less than
// kFreeRow, those that need a constraint test for less than 0.
int MpsReader::find_row(std::string_view name)
{
    int r = rows_.find(name);
    return r == NameIndex::kMissing ? kFreeRow - 1 : r;
}

// Looks a column up without adding it, for the sections that refer to columns of COLUMNS. Gives -1
// when there is none.
int MpsReader::find_column(std::string_view name)
{
    if (cur_col_ >= 0 && name == cur_col_name_)
        return cur_col_;
    int c = cols_.find(name);
    return c == NameIndex::kMissing ? -1 : c;
}

// Finds the column of a COLUMNS line or adds it, and makes it the current one. Other sections must
// use find_column, or a misspelled name would become a new column.
int MpsReader::column(std::string_view name)
{
    if (cur_col_ >= 0 && name == cur_col_name_)
        return cur_col_;
    // A column listed again later keeps its first integrality.
    int c = cols_.find(name);
    if (c == NameIndex::kMissing) {
        // The column, its index entry and its integer mark are added together, so that is_int_
        // stays in step with the columns of the model.
        c = m_.add_col(std::string(name));
        cols_.insert(name, c);
        is_int_.push_back(in_int_ ? 1 : 0);
    }
    cur_col_ = c;
    cur_col_name_ = name;
    return c;
}

void MpsReader::columns_line(std::string_view line, const Fields &fl)
{
    // Markers: name 'MARKER' 'INTORG' (free), or the same in fields 2, 3, 5.
    std::string_view tok[4];
    // Most lines hold no quote and skip the extra split; nt then stays 0 and the line is read as
    // data. A line with a quote is a marker only if its second token is 'MARKER'.
    int nt = line.find('\'') == std::string_view::npos ? 0 : split(line, tok, 3);
    if (nt >= 3 && equals_ci(tok[1], "'MARKER'")) {
        std::string_view kind = tok[2];
        if (equals_ci(kind, "'INTORG'")) {
            in_int_ = true;
        } else if (equals_ci(kind, "'INTEND'")) {
            in_int_ = false;
        } else {
            error("invalid marker '" + std::string(kind) + "'");
        }
        // Forgets the current column, so that the next line looks its column up by name.
        cur_col_ = -1;
        return;
    }
    std::string_view cname, r1, v1, r2, v2;
    if (fixed_) {
        cname = fl.f[1];
        r1 = fl.f[2];
        v1 = fl.f[3];
        r2 = fl.f[4];
        v2 = fl.f[5];
        // The second pair must be there in full or not at all.
        if (cname.empty() || r1.empty() || v1.empty() || (r2.empty() != v2.empty()))
            error("a COLUMNS line needs a column, a row and a value");
    } else {
        // Other counts fail here. This is also where a fixed file with blanks in its names tends
        // to fail as free form, after which read_mps tries the fixed columns.
        if (fl.n != 3 && fl.n != 5)
            error("a COLUMNS line needs a column and one or two row-value pairs");
        cname = fl.f[0];
        r1 = fl.f[1];
        v1 = fl.f[2];
        if (fl.n == 5) {
            r2 = fl.f[3];
            v2 = fl.f[4];
        }
    }
    int c = column(cname);
    // Row names are resolved in one batch at the end (resolve_entries),
    // where their lookups can be overlapped.
    auto entry = [&](std::string_view rname, std::string_view vtok) {
        double v = number(vtok);
        if (!finite_coef(v))
            error("coefficient of column '" + std::string(cname) + "' must be finite");
        // Keeps the line number with the entry, because an unknown row is found only after the
        // whole text was read.
        entries_.push_back({rname, c, static_cast<uint32_t>(line_no_), v});
    };
    entry(r1, v1);
    if (!r2.empty())
        entry(r2, v2);
}

// Looks up the row of each COLUMNS entry. Objective entries are added to the costs at once,
// entries of constraint rows become triplets, and those on other N rows are dropped, as are zeros.
void MpsReader::resolve_entries()
{
    constexpr size_t kAhead = 16;
    const size_t n = entries_.size();
    // Each hash is computed once and serves both the prefetching and the lookup.
    std::vector<uint64_t> hashes(n);
    for (size_t k = 0; k < n; ++k)
        hashes[k] = NameIndex::hash(entries_[k].row);
    // Starts the first 16 lookups, since the loop below only asks for slots 16 places ahead and
    // would leave these out.
    for (size_t k = 0; k < std::min(n, kAhead); ++k)
        rows_.prefetch_slot(hashes[k]);
    for (size_t k = 0; k < n; ++k) {
        // In step k the table slot for entry k + 16 and the record for entry k + 8 are requested,
        // so both have had time to arrive when the lookup reaches them.
        if (k + kAhead < n)
            rows_.prefetch_slot(hashes[k + kAhead]);
        if (k + kAhead / 2 < n)
            rows_.prefetch_entry(hashes[k + kAhead / 2]);
        const Entry &e = entries_[k];
        int r = rows_.find(e.row, hashes[k]);
        if (r == NameIndex::kMissing) {
            // Moves the error back to the line of the entry; line_no_ stands at the end of the
            // text by now.
            line_no_ = e.line;
            error("unknown row '" + std::string(e.row) + "'");
        }
        if (r == kObjRow)
            m_.obj[static_cast<size_t>(e.col)] += e.val;
        else if (r >= 0 && e.val != 0.0) {
            t_row_.push_back(r);
            t_col_.push_back(e.col);
            t_val_.push_back(e.val);
        }
    }
    // Swapping with an empty vector gives the memory back before the rows are built, which clear()
    // would not do.
    std::vector<Entry>().swap(entries_);
}

// Reads the lines of RHS and, with `ranges` set, of RANGES, which have the same layout: an
// optional set name and one or two pairs of row and value.
void MpsReader::rhs_line(const Fields &fl, bool ranges)
{
    std::string_view set, r1, v1, r2, v2;
    if (fixed_) {
        set = fl.f[1];
        r1 = fl.f[2];
        v1 = fl.f[3];
        r2 = fl.f[4];
        v2 = fl.f[5];
        if (r1.empty() || v1.empty() || (r2.empty() != v2.empty()))
            error(std::string(ranges ? "a RANGES" : "an RHS") + " line needs a row and a value");
    } else {
        int base;
        // The count tells whether there is a set name: "RHS c1 4" has three tokens and names one,
        // "c1 4" has two and does not.
        if (fl.n == 3 || fl.n == 5) {
            set = fl.f[0];
            base = 1;
        } else if (fl.n == 2 || fl.n == 4) {
            base = 0;
        } else {
            error(std::string(ranges ? "a RANGES" : "an RHS") +
                  " line needs one or two row-value pairs");
        }
        r1 = fl.f[base];
        v1 = fl.f[base + 1];
        if (fl.n - base == 4) {
            r2 = fl.f[base + 2];
            v2 = fl.f[base + 3];
        }
    }
    // Only the first set of a section counts, as in every MPS dialect.
    std::string_view &first = ranges ? range_set_ : rhs_set_;
    bool &seen = ranges ? range_set_seen_ : rhs_set_seen_;
    // The first line settles the set, even when it has no name; lines of other sets are then
    // skipped without a look at their rows.
    if (!seen) {
        first = set;
        seen = true;
    } else if (set != first) {
        return;
    }
    auto entry = [&](std::string_view rname, std::string_view vtok) {
        int r = find_row(rname);
        // Lets the objective and other N rows through, as their numbers are not below kFreeRow.
        if (r < kFreeRow)
            error("unknown row '" + std::string(rname) + "'");
        double v = number(vtok);
        if (ranges) {
            // A range on an N row has no meaning and is ignored.
            if (r == kObjRow || r == kFreeRow)
                return;
            // A later ROWS section may have added rows since the last range.
            if (has_range_.size() < static_cast<size_t>(m_.num_rows())) {
                has_range_.resize(static_cast<size_t>(m_.num_rows()), 0);
                range_val_.resize(static_cast<size_t>(m_.num_rows()), 0.0);
            }
            // Only noted here, because the right side it refers to may still follow; finish()
            // combines the two. A second range on the row replaces the first.
            has_range_[static_cast<size_t>(r)] = 1;
            range_val_[static_cast<size_t>(r)] = v;
            return;
        }
        // A value of -10 on the objective row gives a constant of 10. On other N rows the value is
        // dropped.
        if (r == kObjRow)
            m_.obj_constant = -v;
        else if (r >= 0)
            m_.rhs[static_cast<size_t>(r)] = to_inf(v);
    };
    entry(r1, v1);
    if (!r2.empty())
        entry(r2, v2);
}

// Applies one bound line at once to the column, which must be known. Several lines for a column
// act in file order, with bound_flags_ noting which ends were given.
void MpsReader::bounds_line(const Fields &fl)
{
    std::string_view type, set, cname, vtok;
    auto needs_value = [](std::string_view t) {
        return !(equals_ci(t, "FR") || equals_ci(t, "MI") || equals_ci(t, "PL") ||
                 equals_ci(t, "BV") || equals_ci(t, "SC"));
    };
    if (fixed_) {
        type = fl.f[0];
        set = fl.f[1];
        cname = fl.f[2];
        vtok = fl.f[3];
    } else {
        // In free form the set name, the value or both may be missing. Four tokens have both and
        // two have neither; with three, the type decides, and for a type that can do without a
        // value the known column names do.
        if (fl.n < 2 || fl.n > 4)
            error("a BOUNDS line needs a type, a column and a value");
        type = fl.f[0];
        if (fl.n == 4) {
            set = fl.f[1];
            cname = fl.f[2];
            vtok = fl.f[3];
        } else if (fl.n == 2) {
            cname = fl.f[1];
        } else if (needs_value(type)) {
            cname = fl.f[1];
            vtok = fl.f[2];
        } else if (find_column(fl.f[1]) >= 0 && find_column(fl.f[2]) < 0) {
            // If the second token is a column and the third is not, the third is the value.
            // Otherwise the second is the set name, as in "FR BND x".
            cname = fl.f[1];   // "BV x 1": a value without a set name
            vtok = fl.f[2];
        } else {
            set = fl.f[1];
            cname = fl.f[2];
        }
    }
    if (cname.empty())
        error("a BOUNDS line needs a column");
    if (!bound_set_seen_) {
        bound_set_ = set;
        bound_set_seen_ = true;
    } else if (set != bound_set_) {
        return;
    }
    int c = find_column(cname);
    if (c < 0)
        error("unknown column '" + std::string(cname) + "'");
    if (vtok.empty() && needs_value(type))
        error("bound " + std::string(type) + " needs a value");
    // The 0 is a filler for types without a value; SC looks at vtok itself to tell "none" from 0.
    double v = vtok.empty() ? 0.0 : number(vtok);
    size_t k = static_cast<size_t>(c);
    // COLUMNS may have added columns since the last bound line.
    if (bound_flags_.size() < m_.obj.size())
        bound_flags_.resize(m_.obj.size(), 0);
    double &lb = m_.lb[k];
    double &ub = m_.ub[k];
    // Tells a lower bound of 0 that was given from the default 0. UP -5 alone makes the lower
    // bound infinite, but together with LO 0 it stays 0, in whichever order the two lines come.
    unsigned char &flags = bound_flags_[k];
    if (equals_ci(type, "UP")) {
        ub = to_inf(v);
        // An upper bound below zero on a column with the default lower
        // bound makes the column free below, as MPS always did.
        if (v < 0 && lb == 0.0 && !(flags & 1))
            lb = -kInf;
        flags |= 2;
    } else if (equals_ci(type, "LO")) {
        lb = to_inf(v);
        flags |= 1;
    } else if (equals_ci(type, "FX")) {
        lb = ub = to_inf(v);
        flags |= 3;
    } else if (equals_ci(type, "FR")) {
        lb = -kInf;
        ub = kInf;
        flags |= 3;
    } else if (equals_ci(type, "MI")) {
        lb = -kInf;
        flags |= 1;
    } else if (equals_ci(type, "PL")) {
        ub = kInf;
        flags |= 2;
    } else if (equals_ci(type, "BV")) {
        // finish() changes only columns of type 'C' to integer, so one listed between markers
        // stays binary.
        m_.vtype[k] = 'B';
        lb = 0.0;
        ub = 1.0;
        flags |= 3;
    } else if (equals_ci(type, "LI")) {
        // Setting the type here keeps the column out of the binary convention in finish(): with LI
        // 0 and no upper bound it stays a general integer, whereas LO 0 on a marked column gives
        // [0, 1].
        m_.vtype[k] = 'I';
        is_int_[k] = 1;
        lb = to_inf(v);
        flags |= 1;
    } else if (equals_ci(type, "UI")) {
        m_.vtype[k] = 'I';
        is_int_[k] = 1;
        ub = to_inf(v);
        if (v < 0 && lb == 0.0 && !(flags & 1))
            lb = -kInf;
        flags |= 2;
    } else if (equals_ci(type, "SC")) {
        // Without a value there is no upper limit. A column that is also marked as integer becomes
        // type 'N' in finish().
        m_.vtype[k] = 'S';
        ub = vtok.empty() ? kInf : to_inf(v);
        flags |= 2;
    } else {
        error("invalid bound type '" + std::string(type) + "'");
    }
    if (std::isnan(lb) || std::isnan(ub))
        error("invalid bound");
}

// Adds one entry to the quadratic constraint that is open or to the objective. The smaller column
// index goes first, so that (x, y) and (y, x) meet in the same term when merge_terms sums them.
void MpsReader::quad_line(const Fields &fl)
{
    std::string_view c1, c2, vtok;
    if (fixed_) {
        c1 = fl.f[1];
        c2 = fl.f[2];
        vtok = fl.f[3];
    } else {
        if (fl.n != 3)
            error("a quadratic line needs two columns and a value");
        c1 = fl.f[0];
        c2 = fl.f[1];
        vtok = fl.f[2];
    }
    int i = find_column(c1);
    if (i < 0)
        error("unknown column '" + std::string(c1) + "'");
    int j = find_column(c2);
    if (j < 0)
        error("unknown column '" + std::string(c2) + "'");
    double v = number(vtok);
    if (!finite_coef(v))
        error("quadratic coefficient must be finite");
    if (v == 0.0)
        return;
    if (sec_ == Sec::kQcmatrix) {
        // x'Qx with Q listed in full: the entries (i, j) and (j, i) together
        // make the term of x_i x_j.
        qc_terms_[qc_of_row_[qc_row_]].push_back({std::min(i, j), std::max(i, j), v});
        return;
    }
    // Objective: 1/2 x'Qx.  QUADOBJ lists one triangle, QMATRIX both.
    double term = (i == j) ? v / 2 : (quad_full_ ? v / 2 : v);
    // With QUADOBJ one line "x y 2" gives 2 x y. With QMATRIX the lines "x y 2" and "y x 2" give 1
    // each, which merge_terms adds to the same 2. A diagonal entry of 4 gives 2 x^2 in both.
    m_.q.push_back({std::min(i, j), std::max(i, j), term});
}

// Reads either the start of a set, S1 or S2, or one member of the set that is open. Further text
// on the start line is ignored, so names of sets are not kept.
void MpsReader::sos_line(std::string_view line)
{
    std::string_view tok[5];
    int n = split(line, tok, 4);
    if ((equals_ci(tok[0], "S1") || equals_ci(tok[0], "S2")) && n >= 1) {
        m_.sos.emplace_back();
        sos_ = &m_.sos.back();
        sos_->type = tok[0][1] - '0';
        return;
    }
    if (!sos_)
        error("SOS member before an S1 or S2 line");
    std::string_view cname, wtok;
    // A member is written as "x 3" or as "x:3". The last colon parts the second form, so a column
    // "a:b" still works in "a:b:3".
    if (n == 2) {
        cname = tok[0];
        wtok = tok[1];
    } else if (n == 1 && tok[0].rfind(':') != std::string_view::npos) {
        size_t p = tok[0].rfind(':');
        cname = tok[0].substr(0, p);
        wtok = tok[0].substr(p + 1);
    } else {
        error("an SOS member line needs a column and a weight");
    }
    int c = find_column(cname);
    if (c < 0)
        error("unknown column '" + std::string(cname) + "'");
    double w = number(wtok);
    if (!finite_coef(w))
        error("SOS weight must be finite");
    sos_->ind.push_back(c);
    sos_->weight.push_back(w);
}


int MpsReader::known_column(std::string_view name)
{
    int c = find_column(name);
    if (c < 0)
        error("unknown column '" + std::string(name) + "'");
    return c;
}

// With `finite` unset an infinite value gets through, for fields where it has a meaning, such as a
// bound or the constant of a maximum; the caller or the closing check then deals with it.
double MpsReader::record_number(std::string_view tok, bool finite)
{
    double v = number(tok);
    if (finite && !finite_coef(v))
        error("'" + std::string(tok) + "' must be a finite number");
    return v;
}

// Does nothing when no record is open. It relies on the open record being the last one of its
// list, so it has to run before another one is added.
void MpsReader::close_record()
{
    if (open_ == Open::kNone)
        return;
    size_t here = line_no_;
    // A fault in the whole record, such as too few points, is reported at the line that opened it.
    // The current line is put back afterwards, as the caller goes on with it.
    line_no_ = open_line_;
    std::string why;
    if (open_ == Open::kGenConstr) {
        GenConstrImage &c = m_.gencons.back();
        if (c.type == kGcPwl) {
            // Moves the waiting y values behind the x values, which gives the layout that gc_check
            // and the LP writer expect: points (0, 5) and (1, 7) become {0, 1, 5, 7}.
            c.data.insert(c.data.end(), c.vals.begin(), c.vals.end());
            c.vals.clear();
        } else if (c.type == kGcIndicator) {
            // Repeated variables are summed before the check, so gc_check sees the final
            // coefficients and refuses a sum that is no longer finite.
            merge_repeats(c.vars, c.vals);
        }
        why = gc_check(c);
    }
    else if (open_ == Open::kPwlObj)
        why = pwl_obj_check(m_.pwl.back().x, m_.pwl.back().y);
    else {
        ObjectiveImage &o = m_.objectives.back();
        merge_repeats(o.ind, o.val);
        why = objective_check(o);
    }
    open_ = Open::kNone;
    if (!why.empty())
        error(why);
    line_no_ = here;
}

// Reads one line of the sections with records. A line that names a kind, VAR or OBJ closes the
// record before it and opens a new one; ARG, POINT, COEF, OPTION and CONST add to the open one.
// Scenarios stay outside of this scheme and are checked line by line.
void MpsReader::record_line(std::string_view line)
{
    std::string_view t[8];
    const int n = split(line, t, 7);
    std::string_view key = t[0];
    // Limits the number of tokens on the line, the key included, and has to come before the reads
    // of t beyond the key.
    auto count = [&](int lo, int hi) {
        if (n < lo)
            error("the " + std::string(key) + " record is cut short");
        if (n > hi)
            error("too many fields in the " + std::string(key) + " record");
    };
    if (sec_ == Sec::kGenConstr) {
        int type = gc_kind_of(key);
        if (type >= 0) {
            // Must come before push_back below, since close_record() works on the last constraint
            // in the list.
            close_record();
            GenConstrImage c;
            c.type = type;
            switch (type) {
            case kGcMax:
            case kGcMin:
            case kGcNorm:
                count(4, 4);
                c.refs = {known_column(t[2])};
                // The constant of a maximum or minimum, or the order of a norm. Infinity is a
                // proper value for both, so it is not refused here.
                c.data = {record_number(t[3], false)};
                // Limits the constant to the range from -kInf to kInf, the ends at which the LP
                // writer leaves it out. The order of a norm becomes infinite from 1e30 on.
                if (type != kGcNorm)
                    c.data[0] = std::max(-kInf, std::min(kInf, c.data[0]));
                else if (c.data[0] >= kMpsInf)
                    c.data[0] = kInf;
                break;
            case kGcAnd:
            case kGcOr:
                count(3, 3);
                c.refs = {known_column(t[2])};
                break;
            case kGcIndicator: {
                count(6, 6);
                c.refs = {known_column(t[2])};
                int v;
                if (!parse_int(t[3], v) || (v != 0 && v != 1))
                    error("an indicator takes the value 0 or 1");
                if (t[4].size() != 1)
                    error("invalid sense '" + std::string(t[4]) + "'");
                // The sense is given by the same letters as in ROWS, in either case.
                switch (t[4][0] & ~0x20) {
                case 'L': c.sense = '<'; break;
                case 'G': c.sense = '>'; break;
                case 'E': c.sense = '='; break;
                default: error("invalid sense '" + std::string(t[4]) + "'");
                }
                // Layout of an indicator's data: the value of the binary that switches the row on,
                // then the right side.
                c.data = {double(v), to_inf(record_number(t[5], false))};
                break;
            }
            default:
                count(gc_has_parameter(type) ? 5 : 4, gc_has_parameter(type) ? 5 : 4);
                // The two variables are kept in file order. For a function the first is the
                // argument and the second the result; for ABS it is the other way round, which is
                // how the LP writer prints them.
                c.refs = {known_column(t[2]), known_column(t[3])};
                if (gc_has_parameter(type))
                    c.data = {record_number(t[4], true)};
            }
            c.name = std::string(t[1]);
            m_.gencons.push_back(std::move(c));
            open_record(Open::kGenConstr);
            return;
        }
        if (open_ != Open::kGenConstr)
            error("unknown kind of general constraint '" + std::string(key) + "'");
        GenConstrImage &c = m_.gencons.back();
        if (equals_ci(key, "ARG")) {
            if (c.type == kGcIndicator) {
                count(3, 3);
                c.vars.push_back(known_column(t[1]));
                c.vals.push_back(record_number(t[2], true));
            } else if (c.type <= kGcNorm && c.type != kGcAbs) {
                // Depends on the order of the kind numbers: those up to kGcNorm, without kGcAbs,
                // take a plain list of variables. A new kind placed among them would be accepted
                // here too.
                count(2, 2);
                c.vars.push_back(known_column(t[1]));
            } else {
                error(std::string(gc_kind_word(c.type)) + " constraints take no ARG records");
            }
        } else if (equals_ci(key, "POINT") && c.type == kGcPwl) {
            count(3, 3);
            // The y values wait in `vals` until the constraint is complete.
            c.data.push_back(record_number(t[1], true));
            c.vals.push_back(record_number(t[2], true));
        } else if (equals_ci(key, "COEF") && c.type == kGcPoly) {
            count(2, 2);
            c.data.push_back(record_number(t[1], true));
        } else if (equals_ci(key, "OPTION") && gc_is_function(c.type)) {
            count(2, 2);
            // Checked on the spot, so that the message names the line of the option and not the
            // start of the constraint.
            if (std::string why = gc_check_options(t[1]); !why.empty())
                error(why);
            // Several OPTION records are joined with blanks into the form that gc_check_options
            // splits again.
            if (!c.options.empty())
                c.options.push_back(' ');
            c.options.append(t[1]);
        } else {
            error("unexpected " + std::string(key) + " record");
        }
        return;
    }
    if (sec_ == Sec::kPwlObj) {
        if (equals_ci(key, "VAR")) {
            close_record();
            count(2, 2);
            int col = known_column(t[1]);
            // insert() reports whether the column is new, so a second function for the same column
            // is refused.
            if (!pwl_cols_.insert(col).second)
                error("second piecewise-linear objective for '" + std::string(t[1]) + "'");
            m_.pwl.push_back({col, {}, {}});
            open_record(Open::kPwlObj);
        } else if (equals_ci(key, "POINT") && open_ == Open::kPwlObj) {
            count(3, 3);
            m_.pwl.back().x.push_back(record_number(t[1], true));
            m_.pwl.back().y.push_back(record_number(t[2], true));
        } else {
            error("unexpected " + std::string(key) + " record");
        }
        return;
    }
    if (sec_ == Sec::kScenarios) {
        // SCENARIO [name], then LB, UB and OBJ records of columns and RHS
        // records of rows: "key name value".  The scenario's name runs to the
        // end of its line.
        if (equals_ci(key, "SCENARIO")) {
            // The name is the rest of the line: it may hold blanks.
            if (m_.scenarios.size() >= kMaxScenarios)
                error("too many scenarios");
            m_.scenarios.emplace_back();
            // Length of the line up to the end of the key, taken from the two pointers because the
            // key is a view into the line.
            const size_t after = size_t(key.data() + key.size() - line.data());
            m_.scenarios.back().name = std::string(trim(line.substr(after)));
            return;
        }
        if (m_.scenarios.empty())
            error("a scenario's records come after its SCENARIO record");
        ScenarioImage &sc = m_.scenarios.back();
        count(3, 3);
        if (equals_ci(key, "RHS")) {
            const int r = find_row(t[1]);
            // Refuses the objective and other N rows too, since a right side can only be changed
            // on a stored row.
            if (r < 0)
                error("unknown row '" + std::string(t[1]) + "'");
            sc.rhs.push_back({r, to_inf(record_number(t[2], false))});
            // Has to be added together with each RHS change, or finish() would name the wrong
            // line.
            scen_rhs_lines_.push_back(line_no_);
        } else if (equals_ci(key, "LB")) {
            sc.lb.push_back({known_column(t[1]), to_inf(record_number(t[2], false))});
        } else if (equals_ci(key, "UB")) {
            sc.ub.push_back({known_column(t[1]), to_inf(record_number(t[2], false))});
        } else if (equals_ci(key, "OBJ")) {
            // A cost must be finite, unlike the bounds and right sides above, which may be
            // infinite.
            sc.obj.push_back({known_column(t[1]), record_number(t[2], true)});
        } else {
            error("unexpected " + std::string(key) + " record");
        }
        return;
    }
    // MULTIOBJ
    if (equals_ci(key, "OBJ")) {
        close_record();
        // The key, priority, weight and two tolerances, with an optional name at the end.
        count(5, 6);
        if (m_.objectives.size() >= kMaxObjectives)
            error("too many objectives");
        ObjectiveImage o;
        if (!parse_int(t[1], o.priority))
            error("invalid priority '" + std::string(t[1]) + "'");
        o.weight = record_number(t[2], false);
        o.abstol = record_number(t[3], false);
        o.reltol = record_number(t[4], false);
        if (n == 6)
            o.name = std::string(t[5]);
        m_.objectives.push_back(std::move(o));
        open_record(Open::kObjective);
        return;
    }
    if (open_ != Open::kObjective)
        error("unexpected " + std::string(key) + " record");
    // Only the number of objectives tells which one is open: with one in the list it is the first,
    // whose terms are in m_.obj already.
    if (m_.objectives.size() == 1)
        error("the first objective takes its terms from the objective row");
    ObjectiveImage &o = m_.objectives.back();
    if (equals_ci(key, "ARG")) {
        count(3, 3);
        o.ind.push_back(known_column(t[1]));
        o.val.push_back(record_number(t[2], true));
    } else if (equals_ci(key, "CONST")) {
        count(2, 2);
        // Several CONST records add up.
        o.constant += record_number(t[1], true);
    } else {
        error("unexpected " + std::string(key) + " record");
    }
}

// Sums terms on the same pair of columns into the first of them (pairs are
// already ordered (min, max)); zero sums are dropped.
void merge_terms(std::vector<QTerm> &terms)
{
    std::unordered_map<uint64_t, size_t> at;
    std::vector<QTerm> out;
    out.reserve(terms.size());
    for (const QTerm &t : terms) {
        // Packs both column indices into one 64-bit key, the first in the upper half, so (1, 2)
        // and (2, 1) differ. Callers therefore order each pair beforehand.
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(t.row)) << 32) |
                       static_cast<uint32_t>(t.col);
        // out.size() is the place the term takes if its pair is new; for a known pair the stored
        // place stays, and the value is added there.
        auto [it, fresh] = at.emplace(key, out.size());
        if (fresh)
            out.push_back(t);
        else
            out[it->second].val += t.val;
    }
    terms.clear();
    for (const QTerm &t : out)
        if (t.val != 0.0)
            terms.push_back(t);
}

// Turns what was collected into the final model, in an order that matters: entries get their rows
// first, then the column types and the ranges are settled, then the matrix is built, and last the
// quadratic rows are taken out, which renumbers the others.
void MpsReader::finish()
{
    t_row_.reserve(entries_.size());
    t_col_.reserve(entries_.size());
    t_val_.reserve(entries_.size());
    resolve_entries();
    merge_terms(m_.q);
    for (std::vector<QTerm> &terms : qc_terms_)
        merge_terms(terms);
    size_t ncols = m_.obj.size();
    size_t nrows = m_.row_sense.size();
    bound_flags_.resize(ncols, 0);
    is_int_.resize(ncols, 0);
    for (size_t c = 0; c < ncols; ++c) {
        // Columns that BOUNDS gave a type are left alone, apart from a semi-continuous one that is
        // also integer, which becomes 'N'.
        if (!is_int_[c] || m_.vtype[c] != 'C') {
            if (m_.vtype[c] == 'S' && is_int_[c])
                m_.vtype[c] = 'N';
            continue;
        }
        // For a marked column without an upper bound: no lower bound or LO 0 gives [0, 1], LO 2
        // gives 2 to infinity, and MI leaves both ends open.
        m_.vtype[c] = 'I';
        // Integer columns without an upper bound are binary by convention,
        // unless a lower bound says otherwise.
        if (!(bound_flags_[c] & 2))
            m_.ub[c] = (bound_flags_[c] & 1) && m_.lb[c] != 0.0 ? kInf : 1.0;
    }

    // Ranges become two-sided rows.  Rows named after the last range have
    // none.
    if (!has_range_.empty()) {
        has_range_.resize(nrows, 0);
        range_val_.resize(nrows, 0.0);
        for (size_t r = 0; r < nrows; ++r) {
            if (!has_range_[r])
                continue;
            // A quadratic constraint has one sense and one right side, so it cannot hold two ends.
            // This also makes sure that no range is left on a row that is taken out below.
            if (qc_of_row_.count(static_cast<int>(r))) {
                line_no_ = 0;
                throw ParseFailure{0, HVX_ERROR_NOT_SUPPORTED,
                                   printable("file '" + file_ +
                                                 "': range on quadratic constraint '" +
                                                 m_.row_names[r] + "' is not supported",
                                             400)};
            }
            // With a right side of 10 and a range of 4, an L row becomes [6, 10] and a G row [10,
            // 14]; the sign of R does not matter for these two.
            double R = range_val_[r], b = m_.rhs[r], lo, hi;
            switch (m_.row_sense[r]) {
            case '<':
                lo = b - std::fabs(R);
                hi = b;
                break;
            case '>':
                lo = b;
                hi = b + std::fabs(R);
                break;
            default:
                // On an E row the sign gives the direction: right side 10 with R = 4 means [10,
                // 14], with R = -4 it means [6, 10].
                if (R >= 0) {
                    lo = b;
                    hi = b + R;
                } else {
                    lo = b + R;
                    hi = b;
                }
            }
            lo = to_inf(lo);
            hi = to_inf(hi);
            // Only a row with two different finite ends is stored as a range. A range of 0 gives
            // an equation, and an infinite end leaves an ordinary one-sided row.
            if (lo == hi) {
                m_.row_sense[r] = '=';
                m_.rhs[r] = lo;
            } else if (lo <= -kInf) {
                m_.row_sense[r] = '<';
                m_.rhs[r] = hi;
            } else if (hi >= kInf) {
                m_.row_sense[r] = '>';
                m_.rhs[r] = lo;
            } else {
                // A ranged row is stored as '<' with its upper end as right side, whatever its
                // type was in the file.
                m_.row_sense[r] = '<';
                m_.rhs[r] = hi;
                m_.ranges.push_back({static_cast<int>(r), lo, hi});
            }
        }
    }

    // Triplets to rows: a counting sort by row keeps column order within
    // each row; repeated entries are summed, zero sums dropped.
    std::vector<size_t> beg(nrows + 1, 0);
    // Counts are stored one place further on, so that after the summing beg[r] is where row r
    // starts and beg[r + 1] where it ends. Rows with 2 and 3 entries give {0, 2, 5}.
    for (int r : t_row_)
        ++beg[static_cast<size_t>(r) + 1];
    for (size_t r = 0; r < nrows; ++r)
        beg[r + 1] += beg[r];
    std::vector<int> ind(t_row_.size());
    std::vector<double> val(t_row_.size());
    {
        // Holds the next free place of each row and leaves beg unchanged for the loop below.
        std::vector<size_t> next(beg.begin(), beg.end() - 1);
        for (size_t k = 0; k < t_row_.size(); ++k) {
            size_t p = next[static_cast<size_t>(t_row_[k])]++;
            ind[p] = t_col_[k];
            val[p] = t_val_[k];
        }
    }
    // Frees the triplets, which are no longer needed once ind and val hold the same entries.
    std::vector<int>().swap(t_row_);
    std::vector<int>().swap(t_col_);
    std::vector<double>().swap(t_val_);
    // For each column, where its entry of the current row stands in the output, or -1.
    std::vector<long> where(ncols, -1);
    size_t out = 0;
    m_.row_beg.assign(1, 0);
    m_.row_beg.reserve(nrows + 1);
    for (size_t r = 0; r < nrows; ++r) {
        size_t start = out;
        for (size_t p = beg[r]; p < beg[r + 1]; ++p) {
            size_t c = static_cast<size_t>(ind[p]);
            // The column has occurred in this row before, so the value is added to the earlier
            // entry.
            if (where[c] >= static_cast<long>(start)) {
                val[static_cast<size_t>(where[c])] += val[p];
                continue;
            }
            where[c] = static_cast<long>(out);
            // Packing in place works because `out` does not get ahead of p, so no entry is
            // overwritten before it is read.
            ind[out] = ind[p];
            val[out] = val[p];
            ++out;
        }
        // Second pass over the row: drops entries whose sum is zero and sets `where` back to -1.
        // Without that reset a dropped entry could mislead the next row, because `out` moves back
        // and an old place may then lie at or after the new start.
        size_t keep = start;
        for (size_t p = start; p < out; ++p) {
            where[static_cast<size_t>(ind[p])] = -1;
            if (val[p] != 0.0) {
                ind[keep] = ind[p];
                val[keep] = val[p];
                ++keep;
            }
        }
        out = keep;
        // The end of this row is the start of the next, so row_beg ends up with one entry more
        // than there are rows.
        m_.row_beg.push_back(out);
    }
    ind.resize(out);
    val.resize(out);
    m_.row_ind = std::move(ind);
    m_.row_val = std::move(val);

    // Rows with a quadratic part leave the linear rows.
    if (!qc_rows_.empty()) {
        std::vector<char> is_qc(nrows, 0);
        for (int r : qc_rows_)
            is_qc[static_cast<size_t>(r)] = 1;
        // A scenario gives right sides of linear rows only.
        size_t k = 0;
        // Runs while the changes still carry the original row numbers. k counts all RHS changes,
        // in the order in which record_line noted their lines.
        for (const ScenarioImage &sc : m_.scenarios)
            for (const ScenarioImage::Change &c : sc.rhs) {
                if (is_qc[static_cast<size_t>(c.index)]) {
                    line_no_ = scen_rhs_lines_[k];
                    error("a scenario takes no right side of quadratic constraint '" +
                          m_.row_names[static_cast<size_t>(c.index)] + "'");
                }
                ++k;
            }
        // Copies name, sense, right side and linear part first, because the rebuilding below moves
        // the row names away. Constraints keep the order of their sections in the file.
        for (int r : qc_rows_) {
            QConstrImage qc;
            size_t rr = static_cast<size_t>(r);
            qc.name = m_.row_names[rr];
            qc.sense = m_.row_sense[rr];
            qc.rhs = m_.rhs[rr];
            for (size_t p = m_.row_beg[rr]; p < m_.row_beg[rr + 1]; ++p) {
                qc.lind.push_back(m_.row_ind[p]);
                qc.lval.push_back(m_.row_val[p]);
            }
            qc.q = std::move(qc_terms_[qc_of_row_[r]]);
            m_.qconstrs.push_back(std::move(qc));
        }
        ModelImage lin;
        // From old to new row number, with -1 for the rows taken out: if row 1 of 3 is quadratic,
        // the result is {0, -1, 1}.
        std::vector<int> new_row(nrows, -1);
        for (size_t r = 0; r < nrows; ++r) {
            if (is_qc[r])
                continue;
            new_row[r] =
                lin.add_row(m_.row_ind.data() + m_.row_beg[r], m_.row_val.data() + m_.row_beg[r],
                            m_.row_beg[r + 1] - m_.row_beg[r], m_.row_sense[r], m_.rhs[r],
                            std::move(m_.row_names[r]));
        }
        // Ranges and scenarios still hold old numbers. None of them can map to -1, since both were
        // refused above for quadratic rows.
        for (RangeImage &g : m_.ranges)
            g.row = new_row[static_cast<size_t>(g.row)];
        for (ScenarioImage &sc : m_.scenarios)
            for (ScenarioImage::Change &c : sc.rhs)
                c.index = new_row[static_cast<size_t>(c.index)];
        // Only the row arrays are replaced; columns, objective and the other parts of m_ stay as
        // they are.
        m_.row_beg = std::move(lin.row_beg);
        m_.row_ind = std::move(lin.row_ind);
        m_.row_val = std::move(lin.row_val);
        m_.row_sense = std::move(lin.row_sense);
        m_.rhs = std::move(lin.rhs);
        m_.row_names = std::move(lin.row_names);
    }
}

}   // namespace

// Uses a new reader for each form, so nothing from a failed first reading gets into the second.
// Only the free reading runs when it succeeds.
ModelImage read_mps(std::string_view text, const std::string &file)
{
    ParseFailure first{0, 0, {}};
    try {
        return MpsReader(text, file, false).run();
    } catch (const ParseFailure &e) {
        // The text was understood but asks for something the library cannot hold, so a second
        // reading could only hide this message behind another one.
        if (e.code == HVX_ERROR_NOT_SUPPORTED)
            fail(e.code, e.text);
        first = e;
    }
    try {
        return MpsReader(text, file, true).run();
    } catch (const ParseFailure &e) {
        // The reading that failed further down is taken to be the right form for the file. On a
        // tie the error of the free reading is reported.
        const ParseFailure &best = e.line > first.line ? e : first;
        fail(best.code, best.text);
    }
}

}   // namespace hvx::fmt
