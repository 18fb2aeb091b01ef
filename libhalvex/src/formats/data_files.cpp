/*
 * Moves data between a model and text files: starts, hints, priorities, bases, attributes,
 * solutions and infeasible subsystems. The two dispatchers at the end pick a reader or writer from
 * the file kind. Readers collect index and value lists while they parse and hand them to the
 * attribute store once the text has been accepted; writers fetch whole attributes, build the text
 * in memory and write it last. Both directions take object names from the same naming step, which
 * is what lets a file find its objects again in the model it came from.
 */
#include "formats/data_files.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/genconstr_text.hpp"
#include "formats/json.hpp"
#include "formats/model_files.hpp"
#include "formats/names.hpp"
#include "formats/param_file.hpp"
#include "formats/store_glue.hpp"
#include "formats/text.hpp"
#include "registry/error.hpp"
#include "store/attr.hpp"
#include "store/env.hpp"

namespace hvx::fmt {

namespace {

// Does nothing for a model without an environment, so callers need no check of their own. The text
// may hold names taken from a file, which is why it goes through printable first.
void log(ModelData &m, const std::string &text)
{
    if (m.env)
        log_line(*m.env, printable(text, 400));
}

// The list attribute calls take explicit indices, so touching every object needs the identity
// list: n = 3 gives 0, 1, 2.
std::vector<int> all_of(size_t n)
{
    std::vector<int> ind(n);
    std::iota(ind.begin(), ind.end(), 0);
    return ind;
}

// Effective names of every variable (or every row), in index order.
std::vector<std::string> names_of(const ModelData &m, bool row)
{
    // The name calls share one scratch buffer, so each result is copied into its own string before
    // the next call can reuse the buffer.
    std::vector<std::string> out(row ? m.img.rows.n : m.img.vars.n);
    std::string buf;
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = std::string(row ? m.row_name(k, buf) : m.var_name(k, buf));
    return out;
}

// One attribute over the first n objects of its kind, in index order.
template <class T> std::vector<T> values_of_all(ModelData &m, const char *attr, size_t n)
{
    // T has to match the attribute's own type, since attr_get_list fills the array directly. n
    // must be the number of objects of that kind and fit in an int.
    std::vector<int> ind = all_of(n);
    std::vector<T> out(n);
    attr_get_list(m, attr, int(n), ind.data(), out.data());
    return out;
}

// One record field read as a number or as a priority; a bad one ends the
// read with the file and line.
double number_field(std::string_view v, const std::string &file, size_t line)
{
    double x;
    if (!parse_double(v, x))
        parse_error(file, line, "invalid number '" + std::string(v) + "'");
    // Starts and hints are points: an infinite one (or one too large to
    // read) means nothing.
    if (!std::isfinite(x))
        parse_error(file, line, "value out of range '" + std::string(v) + "'");
    return x;
}

// The whole field must read as an int; a priority such as 2.5 that parse_int refuses ends the read
// and is not rounded.
int priority_field(std::string_view v, const std::string &file, size_t line)
{
    int p;
    if (!parse_int(v, p))
        parse_error(file, line, "invalid priority '" + std::string(v) + "'");
    return p;
}

// Names as the data files carry them.  A record's name is the rest of its
// line once the values are taken from its end, trimmed, and a line that
// starts with '#' is a comment; a basis line splits at blanks; an attribute
// file keys JSON objects by name.  A name that would not read back as
// itself (empty, a blank at either end, a leading '#', a control character
// such as a line break, a blank in a basis file) or that repeats an earlier
// one is written as the default name of its position, as the model files
// do, and the readers look names up the same way: a file read into the
// model it was written from finds every object.
enum class NameForm { kRecord, kBasis, kJson };

// Tells whether a name survives a write and a read in the given form. For example "x y" is fine in
// a record, where the name is whatever is left of the values, but not in a basis file, where it
// would split into two fields.
bool data_name_ok(std::string_view n, NameForm form)
{
    if (n.empty())
        return false;
    // JSON keys are quoted strings, so any name that is not empty can be carried, blanks and '#'
    // included.
    if (form == NameForm::kJson)
        return true;
    if (n.front() == '#' || n.front() == ' ' || n.back() == ' ')
        return false;
    // The loop variable is unsigned so that bytes above 127, as in UTF-8 names, are not taken for
    // negative values and rejected as control characters.
    for (unsigned char c : n)
        if (c < ' ' || c == 127 || (form == NameForm::kBasis && c == ' '))
            return false;
    return true;
}

// The writers and NameIndex both get their names here. Changing the rule for one side only would
// make files written from a model miss objects when read back into it.
std::vector<std::string> file_names(const ModelData &m, bool row, NameForm form)
{
    return written_names(
               names_of(m, row), [form](std::string_view n) { return data_name_ok(n, form); },
               row ? default_row_name : default_col_name)
        .names;
}

// The objects of one kind by the names a data file gives them.
class NameIndex {
public:
    // Keeps references to the model and to the file name, so both must outlive the index. The
    // names are worked out once here; a later change of names in the model is not seen.
    NameIndex(ModelData &m, bool row, NameForm form, const std::string &file)
        : m_(m), row_(row), file_(file)
    {
        std::vector<std::string> names = file_names(m, row, form);
        at_.reserve(names.size());
        // emplace keeps an entry that is already there, so if two positions had the same name the
        // lower index would be found.
        for (size_t k = 0; k < names.size(); ++k)
            at_.emplace(std::move(names[k]), int(k));
    }
    // The object with this name, or -1 after one log line.
    int find(std::string_view name)
    {
        // An unknown name is not an error: the caller gets -1 and drops that record, so a file can
        // be read into a model that lacks some of its objects.
        auto it = at_.find(std::string(name));
        if (it != at_.end())
            return it->second;
        log(m_, std::string("Unknown ") + (row_ ? "constraint" : "variable") + " '" +
                    std::string(name) + "' in file '" + file_ + "' skipped");
        return -1;
    }

private:
    ModelData &m_;
    bool row_;
    const std::string &file_;
    std::unordered_map<std::string, int> at_;
};

// ---------------------------------------------------------------- reading

// Lines of "name v1 ... vk": the last k fields are values, the rest of the
// line (blanks included) is the name.  '#' lines and empty lines are skipped.
template <class F>
void each_record(std::string_view text, const std::string &file, int k, int k_min, F &&f)
{
    // Fields are taken from the end of the line because the name may hold blanks. With k = 2, "x y
    // 1.5 3" first gives vals[1] = "3", then vals[0] = "1.5", and leaves "x y" as the name.
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        std::string_view s = trim(line);
        if (s.empty() || s[0] == '#')
            continue;
        // Room for four values, so k must not exceed 4; the callers here ask for one or two.
        std::string_view vals[4];
        int got = 0;
        std::string_view rest = s;
        // Stops early when no blank is left, so that the first word stays as the name and is never
        // taken as a value. A line of one word therefore has got = 0 and is refused below.
        while (got < k) {
            size_t sp = rest.find_last_of(" \t");
            if (sp == std::string_view::npos)
                break;
            vals[k - 1 - got] = rest.substr(sp + 1);
            rest = trim(rest.substr(0, sp));
            ++got;
        }
        if (got < k_min || rest.empty())
            parse_error(file, lines.number(),
                        "expected a name and " + std::to_string(k_min) +
                            (k_min == 1 ? " value" : " values"));
        // Fewer values than k: shift so that vals[0..got) hold them.
        if (got < k)
            for (int i = 0; i < got; ++i)
                vals[i] = vals[k - got + i];
        // The views point into the file text, so a callback that wants to keep a name or value
        // must copy it.
        f(rest, vals, got, lines.number());
    }
}

// Also used for solution files, which have the same "name value" lines; their objective line
// starts with '#' and is skipped as a comment.
void read_starts(ModelData &m, std::string_view text, const std::string &file)
{
    NameIndex vars(m, false, NameForm::kRecord, file);
    std::vector<int> ind;
    std::vector<double> val;
    each_record(text, file, 1, 1,
                [&](std::string_view name, std::string_view *v, int, size_t line) {
                    // The value is checked before the name is looked up, so a malformed number
                    // ends the read even on a line whose variable is unknown.
                    double x = number_field(v[0], file, line);
                    int j = vars.find(name);
                    if (j < 0)
                        return;
                    ind.push_back(j);
                    val.push_back(x);
                });
    // Reached only after every line has been parsed, so a bad line late in the file leaves the
    // starts as they were. Variables the file does not name are not in the list.
    attr_set_list(m, "Start", int(ind.size()), ind.data(), val.data());
}

// Collects three parallel lists, with the same position in each for one variable. They are pushed
// together after the name is found, so an unknown variable leaves no gap in any of them.
void read_hints(ModelData &m, std::string_view text, const std::string &file)
{
    NameIndex vars(m, false, NameForm::kRecord, file);
    std::vector<int> ind, pri;
    std::vector<double> val;
    each_record(text, file, 2, 1,
                [&](std::string_view name, std::string_view *v, int got, size_t line) {
                    double x = number_field(v[0], file, line);
                    // The priority is optional and counts as 0 when only the value is given.
                    int p = got > 1 ? priority_field(v[1], file, line) : 0;
                    int j = vars.find(name);
                    if (j < 0)
                        return;
                    ind.push_back(j);
                    val.push_back(x);
                    pri.push_back(p);
                });
    // Two writes with one index list: the value and the priority of a hint are separate
    // attributes.
    attr_set_list(m, "VarHintVal", int(ind.size()), ind.data(), val.data());
    attr_set_list(m, "VarHintPri", int(ind.size()), ind.data(), pri.data());
}

// Works like read_starts but with integers. A variable without a line keeps the priority it has,
// and because write_priorities leaves out zeros, reading its file does not reset other variables
// to 0.
void read_priorities(ModelData &m, std::string_view text, const std::string &file)
{
    NameIndex vars(m, false, NameForm::kRecord, file);
    std::vector<int> ind, pri;
    each_record(text, file, 1, 1,
                [&](std::string_view name, std::string_view *v, int, size_t line) {
                    int p = priority_field(v[0], file, line);
                    int j = vars.find(name);
                    if (j < 0)
                        return;
                    ind.push_back(j);
                    pri.push_back(p);
                });
    attr_set_list(m, "BranchPriority", int(ind.size()), ind.data(), pri.data());
}

// MPS basis form: every column starts nonbasic at its lower bound and every
// row basic; XU/XL make a column basic and a row nonbasic, UL and LL put a
// column at its upper or lower bound.
void read_basis(ModelData &m, std::string_view text, const std::string &file)
{
    // The codes are those of VBasis and CBasis: 0 is basic, -1 nonbasic at the lower bound and,
    // for columns, -2 nonbasic at the upper bound. The starting values are the default state that
    // the lines below then change.
    std::vector<int> vb(m.img.vars.n, -1), cb(m.img.rows.n, 0);
    NameIndex vars(m, false, NameForm::kBasis, file), rows(m, true, NameForm::kBasis, file);
    LineReader lines(text);
    std::string_view line;
    bool ended = false;
    while (!ended && lines.next(line)) {
        if (line.empty() || line[0] == '*' || trim(line).empty())
            continue;
        std::string_view tok[4];
        int n = split(line, tok, 3);
        // A line that starts in the first column is a section line, and one that starts with a
        // blank is a data line. The writer therefore puts a blank before each XU, XL and UL. The
        // model name after NAME is not compared with anything.
        if (!is_blank(line[0])) {
            if (equals_ci(tok[0], "ENDATA"))
                ended = true;
            else if (!equals_ci(tok[0], "NAME"))
                parse_error(file, lines.number(), "unknown section '" + std::string(tok[0]) + "'");
            continue;
        }
        std::string_view kind = tok[0];
        bool pair = equals_ci(kind, "XU") || equals_ci(kind, "XL");
        bool single = equals_ci(kind, "UL") || equals_ci(kind, "LL");
        // XU and XL need a column and a row name, three fields with the kind; UL and LL need only
        // the column, two fields.
        if ((!pair && !single) || n != (pair ? 3 : 2))
            parse_error(file, lines.number(), "expected XU, XL, UL or LL with its names");
        int j = vars.find(tok[1]);
        // The two halves of a pair are applied separately, so if one name is unknown the other
        // still takes effect. XU and XL have the same result here: the row is marked -1 either
        // way.
        if (pair) {
            int i = rows.find(tok[2]);
            if (j >= 0)
                vb[size_t(j)] = 0;
            if (i >= 0)
                cb[size_t(i)] = -1;
        } else if (j >= 0) {
            vb[size_t(j)] = equals_ci(kind, "UL") ? -2 : -1;
        }
    }
    // A file cut short is refused here, before either attribute is written. Lines after ENDATA are
    // not looked at.
    if (!ended)
        parse_error(file, lines.number(), "missing ENDATA");
    std::vector<int> iv = all_of(vb.size()), ic = all_of(cb.size());
    // Every column and row is written, not just those in the file, so the basis read replaces the
    // earlier one completely.
    attr_set_list(m, "VBasis", int(vb.size()), iv.data(), vb.data());
    attr_set_list(m, "CBasis", int(cb.size()), ic.data(), cb.data());
}

// One attribute's values from an attribute file, checked and ready to apply.
struct AttrWrites {
    // Keeps the spelling first met in the file; later spellings that differ only in case are added
    // to the same entry.
    std::string name;
    int type = 0;
    bool model = false;   // a model attribute: `ind` is unused
    // Runs parallel to the value vector chosen by `type`: position p in `ind` is the object that
    // receives value p. The value vectors of the other types stay empty.
    std::vector<int> ind;
    std::vector<char> c;
    std::vector<int> i;
    std::vector<double> d;
    std::vector<std::string> s;
};

// The whole file is checked before anything is queued; each attribute is
// then queued with one list write.
void read_attr_file(ModelData &m, std::string_view text, const std::string &file)
{
    JsonValue doc = parse_json(text, file);
    // Reports through the error that fail raises. The code after each check relies on it having
    // held, so this must not return to its caller.
    auto bad = [&](const std::string &what) {
        fail(HVX_ERROR_FILE_READ, "file '" + file + "': " + what);
    };
    if (doc.kind != JsonValue::kObject)
        bad("an attribute file holds one JSON object");
    std::vector<AttrWrites> writes;
    NameIndex var_names(m, false, NameForm::kJson, file),
        constr_names(m, true, NameForm::kJson, file);
    // Checks one JSON value against the attribute's type and appends it to the matching vector. It
    // does not touch `ind`; the caller adds the object index, and has to do so for each value it
    // keeps.
    auto add_value = [&](AttrWrites &w, const JsonValue &v) {
        const std::string &attr = w.name;
        switch (w.type) {
        case kTypeChar:
            if (v.kind != JsonValue::kString || v.str.size() != 1)
                bad("attribute " + attr + " takes a one-character string");
            w.c.push_back(v.str[0]);
            break;
        case kTypeInt:
            // The range is tested before the cast, because converting a double that does not fit
            // in an int is undefined in C++. So 3 is accepted, while 3.5 and 1e10 are refused.
            if (v.kind != JsonValue::kNumber || v.num != std::floor(v.num) || v.num < INT_MIN ||
                v.num > INT_MAX)
                bad("attribute " + attr + " takes an integer");
            w.i.push_back(int(v.num));
            break;
        case kTypeDbl:
            if (v.kind != JsonValue::kNumber)
                bad("attribute " + attr + " takes a number");
            // Checked here, as the write will check it: a number out of
            // range (a coefficient of 1e400) refuses the file, not a write.
            try {
                // Called only for its check; the value itself is stored below as it was read. The
                // error is raised again through bad so that the message names the file.
                attr_checked_value(attr.c_str(), v.num);
            } catch (const Error &e) {
                bad("attribute " + attr + ": " + e.text);
            }
            w.d.push_back(v.num);
            break;
        default:
            if (v.kind != JsonValue::kString)
                bad("attribute " + attr + " takes a string");
            w.s.push_back(v.str);
        }
    };
    // Finds or creates the entry for an attribute after checking that it exists, belongs to this
    // section and can be set. The reference points into `writes` and may be left dangling when a
    // later call adds an entry, so it must be used up before the next call.
    auto writes_for = [&](const std::string &attr, int kind,
                          const std::string &section) -> AttrWrites & {
        int type = 0, akind = 0, settable = 0;
        try {
            attr_info(attr.c_str(), &type, &akind, &settable);
        } catch (const Error &) {
            bad("unknown attribute '" + attr + "'");
        }
        if (akind != kind)
            bad("attribute " + attr + " does not belong in section '" + section + "'");
        if (!settable)
            bad("attribute " + attr + " cannot be set");
        // Attribute names match without regard to case, so "start" and "Start" end in one list
        // write rather than two.
        for (AttrWrites &w : writes)
            if (equals_ci(w.name, attr))
                return w;
        AttrWrites w;
        w.name = attr;
        w.type = type;
        w.model = kind == kObjModel;
        writes.push_back(std::move(w));
        return writes.back();
    };
    for (const auto &[section, body] : doc.members) {
        // Section names, unlike attribute names, must match exactly, case included.
        int kind = section == "Vars"      ? kObjVar
                   : section == "Constrs" ? kObjConstr
                   : section == "Model"   ? kObjModel
                                          : -1;
        if (kind < 0)
            bad("unknown section '" + section + "' (Vars, Constrs or Model)");
        if (body.kind != JsonValue::kObject)
            bad("section '" + section + "' must be a JSON object");
        if (kind == kObjModel) {
            for (const auto &[attr, v] : body.members)
                add_value(writes_for(attr, kind, section), v);
            continue;
        }
        for (const auto &[obj, attrs] : body.members) {
            if (attrs.kind != JsonValue::kObject)
                bad("entry '" + obj + "' must be a JSON object");
            // Looked up once per object, so an unknown one is logged once however many attributes
            // it has.
            int k = (kind == kObjConstr ? constr_names : var_names).find(obj);
            for (const auto &[attr, v] : attrs.members) {
                AttrWrites &w = writes_for(attr, kind, section);
                if (k < 0) {   // still checked, then dropped with its unknown object
                    // The scratch entry gives add_value somewhere to put the value, so that a
                    // wrong type in the entry of an unknown object still refuses the file. Nothing
                    // is added to the real entry, whose indices and values stay in step.
                    AttrWrites scratch;
                    scratch.name = w.name;
                    scratch.type = w.type;
                    add_value(scratch, v);
                    continue;
                }
                add_value(w, v);
                w.ind.push_back(k);
            }
        }
    }
    // From here on the file has passed its checks. Entries are applied in the order in which their
    // attributes first appeared.
    for (AttrWrites &w : writes) {
        const char *a = w.name.c_str();
        if (w.model) {   // in file order; the last value wins at the update
            for (int v : w.i)
                attr_set(m, a, v);
            for (double v : w.d)
                attr_set(m, a, v);
            for (const std::string &v : w.s)
                attr_set(m, a, v.c_str());
            continue;
        }
        int n = int(w.ind.size());
        switch (w.type) {
        case kTypeChar: attr_set_list(m, a, n, w.ind.data(), w.c.data()); break;
        case kTypeInt: attr_set_list(m, a, n, w.ind.data(), w.i.data()); break;
        case kTypeDbl: attr_set_list(m, a, n, w.ind.data(), w.d.data()); break;
        default: {
            // The pointers refer to the strings held in w.s, which must not be changed or moved
            // until the write below has returned.
            std::vector<char *> p;
            for (std::string &v : w.s)
                p.push_back(v.data());
            attr_set_list(m, a, n, w.ind.data(), p.data());
        }
        }
    }
}

// ---------------------------------------------------------------- writing

void write_solution(ModelData &m, const std::string &path)
{
    const size_t n = m.img.vars.n;
    double obj;
    attr_get(m, "ObjVal", &obj);
    std::vector<double> x = values_of_all<double>(m, "X", n);
    write_solution_file(m, path, x.data(), obj);
}

// One line per variable with a defined value, after the header line; with
// priorities, each line ends with the variable's.
void write_var_values(ModelData &m, const std::string &path, const char *header, const char *attr,
                      const char *pri_attr)
{
    const size_t n = m.img.vars.n;
    std::vector<double> x = values_of_all<double>(m, attr, n);
    // Left empty when there is no priority attribute, so it may be indexed only under the same
    // test, as the loop does.
    std::vector<int> pri = pri_attr ? values_of_all<int>(m, pri_attr, n) : std::vector<int>();
    std::vector<std::string> names = file_names(m, false, NameForm::kRecord);
    std::string out = std::string(header) + "\n";
    for (size_t j = 0; j < n; ++j) {
        // Leaving a variable out is how an undefined value is expressed; it has no text form. For
        // hints this also drops the priority of a variable that has no hint value.
        if (x[j] == kUndef)
            continue;
        out.append(names[j]);
        out.push_back(' ');
        append_double(out, x[j]);
        if (pri_attr)
            out.append(" " + std::to_string(pri[j]) + "\n");
        else
            out.push_back('\n');
    }
    write_file(path, out);
}

void write_starts(ModelData &m, const std::string &path)
{
    write_var_values(m, path, "# MIP start", "Start", nullptr);
}

void write_hints(ModelData &m, const std::string &path)
{
    write_var_values(m, path, "# Variable hints", "VarHintVal", "VarHintPri");
}

// Only nonzero priorities get a line, so a model that uses none gives a file with just the header.
void write_priorities(ModelData &m, const std::string &path)
{
    const size_t n = m.img.vars.n;
    std::vector<int> pri = values_of_all<int>(m, "BranchPriority", n);
    std::vector<std::string> names = file_names(m, false, NameForm::kRecord);
    std::string out = "# Branching priorities\n";
    for (size_t j = 0; j < n; ++j)
        if (pri[j] != 0)
            out.append(names[j] + " " + std::to_string(pri[j]) + "\n");
    write_file(path, out);
}

// Basic columns are paired with nonbasic rows (XU for a row at its upper
// side, XL otherwise); columns at their upper bound are UL.  A superbasic
// column has no form here and reads back at its lower bound.
void write_basis(ModelData &m, const std::string &path)
{
    const size_t n = m.img.vars.n, nr = m.img.rows.n;
    std::vector<int> vb = values_of_all<int>(m, "VBasis", n),
                     cb = values_of_all<int>(m, "CBasis", nr);
    std::vector<std::string> cols = file_names(m, false, NameForm::kBasis),
                             rows = file_names(m, true, NameForm::kBasis);
    std::string out = "NAME " + m.img.name + "\n";
    // Runs forward over the rows once, across all columns. A basis has as many basic members as
    // there are rows, so basic columns and nonbasic rows are equal in number and the pairing uses
    // up both. Which row goes with which column has no meaning of its own.
    size_t r = 0;
    for (size_t j = 0; j < n; ++j) {
        if (vb[j] == 0) {
            // With vb = 0, -1, 0 and cb = -1, 0, -1, the first column is paired with row 0, the
            // second gets no line, and the third skips the basic row 1 and takes row 2.
            while (r < nr && cb[r] != -1)
                ++r;
            if (r == nr)
                continue;
            out.append(m.img.row_sense(r) == '<' ? " XU " : " XL ");
            out.append(cols[j] + " " + rows[r] + "\n");
            // Moves past the row just used, so that no row is named in two pairs.
            ++r;
        } else if (vb[j] == -2) {
            // A column at its lower bound needs no line, since that is the state read_basis starts
            // from.
            out.append(" UL " + cols[j] + "\n");
        }
    }
    out.append("ENDATA\n");
    write_file(path, out);
}

struct AttrSpec {
    const char *name;
    int type;
    // Held as a double for every type: integer attributes cast it back before comparing, and
    // string attributes ignore it and count an empty string as the default.
    double def;
};

// A value equal to the default listed here is left out of the file, so the default must agree with
// the attribute's real one or set values would be lost. Each name must also be settable and belong
// to variables, or read_attr_file would refuse the file.
const AttrSpec kVarAttrs[] = {
    {"Start", kTypeDbl, kUndef},  {"VarHintVal", kTypeDbl, kUndef},
    {"VarHintPri", kTypeInt, 0},  {"BranchPriority", kTypeInt, 0},
    {"Partition", kTypeInt, 0},   {"PoolIgnore", kTypeInt, 0},
    {"IISLBForce", kTypeInt, -1}, {"IISUBForce", kTypeInt, -1},
    {"PStart", kTypeDbl, kUndef}, {"PreFixVal", kTypeDbl, kUndef},
    {"VTag", kTypeStr, 0},
};
// The same rules as for the variable table, with attributes of constraints.
const AttrSpec kConstrAttrs[] = {
    {"IISConstrForce", kTypeInt, -1},
    {"DStart", kTypeDbl, kUndef},
    {"Lazy", kTypeInt, 0},
    {"CTag", kTypeStr, 0},
};

// The non-default values of the settable attributes that are not model
// data, one JSON object per object that has any.
template <size_t N>
void attr_section(ModelData &m, std::string &out, const char *title, const AttrSpec (&specs)[N],
                  size_t n, const std::vector<std::string> &names)
{
    // Attributes are fetched one at a time for all objects, while the file groups them by object.
    // Each object therefore has its own text here that grows as the outer loop goes through the
    // attributes; one that stays empty means the object is left out.
    std::vector<std::string> entries(n);
    std::vector<int> ind = all_of(n);
    std::vector<double> d(n);
    std::vector<int> iv(n);
    std::vector<char *> sv(n);
    for (const AttrSpec &a : specs) {
        std::vector<std::string> strs;
        if (a.type == kTypeDbl)
            attr_get_list(m, a.name, int(n), ind.data(), d.data());
        else if (a.type == kTypeInt)
            attr_get_list(m, a.name, int(n), ind.data(), iv.data());
        else {
            // The strings are copied straight after the fetch, so the comparison below does not
            // depend on how long the returned pointers stay valid. A null pointer counts as an
            // empty string.
            attr_get_list(m, a.name, int(n), ind.data(), sv.data());
            strs.assign(n, std::string());
            for (size_t k = 0; k < n; ++k)
                strs[k] = sv[k] ? sv[k] : "";
        }
        for (size_t k = 0; k < n; ++k) {
            std::string &e = entries[k];
            // Puts a separator before every attribute but the object's first, using the text so
            // far to tell which it is.
            auto key = [&] {
                e.append(e.empty() ? "" : ", ");
                append_json_string(e, a.name);
                e.append(": ");
            };
            if (a.type == kTypeDbl && d[k] != a.def) {
                key();
                append_json_number(e, d[k]);
            } else if (a.type == kTypeInt && iv[k] != int(a.def)) {
                key();
                e.append(std::to_string(iv[k]));
            } else if (a.type == kTypeStr && !strs[k].empty()) {
                key();
                append_json_string(e, strs[k]);
            }
        }
    }
    append_json_string(out, title);
    out.append(": {");
    bool first = true;
    for (size_t k = 0; k < n; ++k) {
        if (entries[k].empty())
            continue;
        out.append(first ? "\n  " : ",\n  ");
        first = false;
        append_json_string(out, names[k]);
        out.append(": {" + entries[k] + "}");
    }
    // With no entries the section closes on the same line as an empty object, which the reader
    // accepts.
    out.append(first ? "}" : "\n}");
}

// Writes the Vars and Constrs sections that read_attr_file knows; model attributes are not
// written. The names come from file_names in JSON form, the form the reader uses for its lookup.
void write_attrs(ModelData &m, const std::string &path)
{
    std::string out = "{";
    attr_section(m, out, "Vars", kVarAttrs, m.img.vars.n, file_names(m, false, NameForm::kJson));
    out.append(",\n");
    attr_section(m, out, "Constrs", kConstrAttrs, m.img.rows.n,
                 file_names(m, true, NameForm::kJson));
    out.append("}\n");
    write_file(path, out);
}

// The members of the IIS as an LP model: its rows, quadratic constraints,
// SOS sets and general constraints, the columns they use, and only the
// bounds that belong to the IIS (the others are relaxed).  A member that is
// unnamed, or whose name the file cannot carry, is written with the default
// name of its place in the model, not of its place in the file, so that the
// file never names a member after another one.  The objective is left out,
// so it is built from the store and not from the model file image.
void write_iis(ModelData &m, const std::string &path)
{
    const Solution &s = m.sol;
    if (!s.has_iis)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "no IIS available (compute one first)");
    // An index past the end of a flag vector counts as not in the IIS, so the vectors may be
    // shorter than the model's lists.
    auto flag = [](const std::vector<char> &v, size_t k) { return k < v.size() && v[k] != 0; };
    const Image &g = m.img;
    const size_t n = g.vars.n;
    // Maps a variable of the model to its column in the output, or -1 while it has none.
    // Everything copied below must go through this map, because the output numbers its columns in
    // order of first use.
    std::vector<int> col(n, -1);
    ModelImage out;
    out.name = g.name;
    // Rows and quadratic rows share one set of labels in an LP file.
    std::unordered_set<std::string> cols_seen, rows_seen, gcs_seen;
    // The first member with a name keeps it, and a later one with the same name gets the fallback.
    // The set is shared by rows and quadratic constraints; columns and general constraints each
    // have their own.
    auto label = [](std::unordered_set<std::string> &seen, const std::string &name,
                    std::string fallback) {
        return lp_name_writable(name) && seen.insert(name).second ? name : fallback;
    };
    // Adds the column at its first use and returns the same index after that, so a variable in
    // several members appears once. For a variable with bounds 0 and 10 of which only the lower is
    // in the IIS, the column runs from 0 to infinity.
    auto use = [&](int j) {
        size_t k = size_t(j);
        if (col[k] < 0)
            col[k] = out.add_col(label(cols_seen, g.vars.name.get(k), default_col_name(j)), 0.0,
                                 flag(s.iis_lb, k) ? g.vars.lb.get(k) : -kInf,
                                 flag(s.iis_ub, k) ? g.vars.ub.get(k) : kInf, g.vars.vtype.get(k));
        return col[k];
    };
    for (size_t i = 0; i < g.rows.n; ++i) {
        if (!flag(s.iis_constr, i))
            continue;
        std::vector<int> ind;
        std::vector<double> val;
        for (const Nz &z : g.rows.nz.get(i)) {
            ind.push_back(use(z.j));
            val.push_back(z.v);
        }
        int r = out.add_row(ind.data(), val.data(), ind.size(), g.row_sense(i), g.row_rhs(i),
                            label(rows_seen, g.rows.name.get(i), default_row_name(int(i))));
        // A range is added only when both sides are finite and differ; otherwise the sense and
        // right-hand side given to add_row stand alone.
        if (g.rows.range.get(i)) {
            double lo = g.row_lo(i), hi = g.row_hi(i);
            if (lo > -kInf && hi < kInf && lo != hi)
                out.ranges.push_back({r, lo, hi});
        }
    }
    for (size_t k = 0; k < g.qconstrs.size(); ++k) {
        if (!flag(s.iis_qconstr, k))
            continue;
        const QConstr &c = g.qconstrs[k];
        QConstrImage qc;
        qc.name = label(rows_seen, c.name, default_qc_name(int(k)));
        qc.sense = c.sense;
        qc.rhs = c.rhs;
        for (const Nz &z : c.lin) {
            qc.lind.push_back(use(z.j));
            qc.lval.push_back(z.v);
        }
        // Elements of a braced list are evaluated from left to right, so the column of t.i is
        // added before that of t.j and the column order is the same on every run.
        for (const hvx::QTerm &t : c.quad)
            qc.q.push_back({use(t.i), use(t.j), t.v});
        out.qconstrs.push_back(std::move(qc));
    }
    for (size_t k = 0; k < g.sos.size(); ++k) {
        if (!flag(s.iis_sos, k))
            continue;
        // The weights can be copied whole because every member of the set is kept in its order, so
        // `ind` and the weights stay parallel.
        SosImage set{g.sos[k].type, {}, g.sos[k].wt};
        for (int j : g.sos[k].ind)
            set.ind.push_back(use(j));
        out.sos.push_back(std::move(set));
    }
    for (size_t k = 0; k < g.gencons.size(); ++k) {
        if (!flag(s.iis_genconstr, k))
            continue;
        const GenConstr &c = g.gencons[k];
        // Its indices can no longer be mapped to columns, so the write stops. The file is written
        // only at the very end, so none has been started.
        if (c.dangling)
            fail(HVX_ERROR_NOT_SUPPORTED, "general constraint " + std::to_string(k) +
                                              " refers to a deleted variable");
        GenConstrImage gc = gencon_image(c);
        gc.name = label(gcs_seen, c.name, "GC" + std::to_string(k));
        // The image starts with the model's variable indices; both lists are rewritten in place to
        // output columns.
        for (int &j : gc.refs)
            j = use(j);
        for (int &j : gc.vars)
            j = use(j);
        out.gencons.push_back(std::move(gc));
    }
    // Picks up variables whose bounds are in the IIS though no member written above uses them. For
    // a variable that already has a column this changes nothing.
    for (size_t j = 0; j < n; ++j)
        if (flag(s.iis_lb, j) || flag(s.iis_ub, j))
            use(int(j));
    write_file(path, write_lp(out, [&](std::string_view t) { log(m, std::string(t)); }));
}

}   // namespace

// The kind is settled from the path before the file is opened, so a model file or an unknown type
// is refused without reading it. Parameter files go to the environment rather than the model, so
// they need a model that has one.
void read_data_file(ModelData &m, const std::string &path)
{
    std::string kind = file_kind(path);
    if (kind == "mps" || kind == "lp")
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "'" + printable(path) + "' is a model file: use read() for model files");
    if (kind == "prm") {
        read_param_file(*m.env, path.c_str());
        return;
    }
    if (kind != "sol" && kind != "mst" && kind != "hnt" && kind != "ord" && kind != "bas" &&
        kind != "attr")
        fail(HVX_ERROR_INVALID_ARGUMENT, "unknown file type of '" + printable(path) + "'");
    std::string text = read_file(path);
    // Used only in messages. It must live through the reader call, because NameIndex keeps a
    // reference to it.
    const std::string shown = printable(path);
    if (kind == "sol" || kind == "mst")
        read_starts(m, text, shown);
    else if (kind == "hnt")
        read_hints(m, text, shown);
    else if (kind == "ord")
        read_priorities(m, text, shown);
    else if (kind == "bas")
        read_basis(m, text, shown);
    else
        read_attr_file(m, text, shown);
}

// A kind added here must also go into writable_file, and into read_data_file if it is to be read
// back.
void write_any_file(ModelData &m, const std::string &path)
{
    std::string kind = file_kind(path);
    auto logger = [&](std::string_view t) { log(m, std::string(t)); };
    if (kind == "mps" || kind == "lp") {
        m.update();
        write_model_file(image_of(m), path, logger);
    } else if (kind == "mst" || kind == "hnt" || kind == "ord" || kind == "bas" || kind == "attr") {
        // Changes to the model are queued until an update, so they are applied first; otherwise
        // the file would show the state before them. The solution, JSON, parameter and IIS
        // branches write without an update.
        m.update();
        if (kind == "mst")
            write_starts(m, path);
        else if (kind == "hnt")
            write_hints(m, path);
        else if (kind == "ord")
            write_priorities(m, path);
        else if (kind == "bas")
            write_basis(m, path);
        else
            write_attrs(m, path);
    } else if (kind == "sol") {
        write_solution(m, path);
    } else if (kind == "json") {
        write_file(path, json_solution(m));
    } else if (kind == "prm") {
        write_param_file(*m.env, path.c_str());
    } else if (kind == "ilp") {
        write_iis(m, path);
    } else {
        fail(HVX_ERROR_INVALID_ARGUMENT, "unknown file type of '" + printable(path) + "'");
    }
}

// Looks only at the file kind and must list the same kinds as write_any_file. A true result does
// not mean the write will succeed: an IIS file, for instance, still needs a computed IIS.
bool writable_file(const std::string &path)
{
    static const char *const kKinds[] = {"mps", "lp",  "mst", "hnt",  "ord", "bas",
                                         "attr", "sol", "json", "prm", "ilp"};
    const std::string kind = file_kind(path);
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [&](const char *k) { return kind == k; });
}

std::string json_solution(ModelData &m)
{
    int status = 0, sol_count = 0, bar_iter = 0;
    attr_get(m, "Status", &status);
    if (status == 1)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE,
             "no solution information (the model has not been solved since its last change)");
    attr_get(m, "SolCount", &sol_count);
    attr_get(m, "BarIterCount", &bar_iter);
    std::string out = "{\"SolutionInfo\": {\"Status\": " + std::to_string(status);
    // Appends one numeric field to the open SolutionInfo object, with its leading comma, so
    // something must already have been written there. With needs_solution, an attribute that is
    // not available is left out instead of being queried.
    auto dbl = [&](const char *name, bool needs_solution) {
        if (needs_solution && !attr_available(m, name))
            return;
        double v;
        attr_get(m, name, &v);
        out.append(", \"");
        out.append(name);
        out.append("\": ");
        append_json_number(out, v);
    };
    dbl("Runtime", false);
    dbl("Work", false);
    dbl("ObjVal", true);
    dbl("ObjBound", true);
    dbl("MIPGap", true);
    dbl("IterCount", false);
    out.append(", \"BarIterCount\": " + std::to_string(bar_iter));
    dbl("NodeCount", false);
    // Closes SolutionInfo but not the outer object, which stays open for the optional sections and
    // is closed on the last append. Each section starts with its own comma for that reason.
    out.append(", \"SolCount\": " + std::to_string(sol_count) + "}");
    if (sol_count >= 1) {
        const size_t n = m.img.vars.n;
        std::vector<int> ind = all_of(n);
        std::vector<double> x(n), rc;
        attr_get_list(m, "X", int(n), ind.data(), x.data());
        // Reduced costs are included only when they are available, so a reader of the JSON cannot
        // count on an RC field.
        bool duals = attr_available(m, "RC");
        if (duals) {
            rc.resize(n);
            attr_get_list(m, "RC", int(n), ind.data(), rc.data());
        }
        std::string buf;
        out.append(",\n \"Vars\": [");
        for (size_t j = 0; j < n; ++j) {
            out.append(j ? ",\n  {\"VarName\": " : "\n  {\"VarName\": ");
            // The model's own names are used here and not those of file_names: entries are array
            // elements in index order, so a repeated name does no harm.
            append_json_string(out, m.var_name(j, buf));
            out.append(", \"X\": ");
            append_json_number(out, x[j]);
            if (duals) {
                out.append(", \"RC\": ");
                append_json_number(out, rc[j]);
            }
            out.push_back('}');
        }
        out.append("]");
        // Constraint results need both a solution and the detail parameter at 1; Pi is added under
        // the same kind of test as RC.
        if (m.env && get_int_param(*m.env, "JSONSolDetail") == 1) {
            const size_t nr = m.img.rows.n;
            std::vector<int> ir = all_of(nr);
            std::vector<double> slack(nr), pi;
            attr_get_list(m, "Slack", int(nr), ir.data(), slack.data());
            bool has_pi = attr_available(m, "Pi");
            if (has_pi) {
                pi.resize(nr);
                attr_get_list(m, "Pi", int(nr), ir.data(), pi.data());
            }
            out.append(",\n \"Constrs\": [");
            for (size_t i = 0; i < nr; ++i) {
                out.append(i ? ",\n  {\"ConstrName\": " : "\n  {\"ConstrName\": ");
                append_json_string(out, m.row_name(i, buf));
                out.append(", \"Slack\": ");
                append_json_number(out, slack[i]);
                if (has_pi) {
                    out.append(", \"Pi\": ");
                    append_json_number(out, pi[i]);
                }
                out.push_back('}');
            }
            out.append("]");
        }
    }
    if (m.sol.has_scen) {
        // Each scenario of a multi-scenario solve: its objective value and
        // bound (+-1e100 when it has none) and, when it has a solution, its
        // values in the order of "Vars".
        out.append(",\n \"Scenarios\": [");
        for (size_t k = 0; k < m.sol.scen.size(); ++k) {
            const ScenarioResult &r = m.sol.scen[k];
            out.append(k ? ",\n  {\"ScenNName\": " : "\n  {\"ScenNName\": ");
            // A result with no matching scenario in the model gets an empty name, which avoids
            // reading past the end of the list.
            append_json_string(out, k < m.img.scen.size() ? m.img.scen[k].name : std::string());
            out.append(", \"ScenNObjVal\": ");
            append_json_number(out, r.obj_val);
            out.append(", \"ScenNObjBound\": ");
            append_json_number(out, r.obj_bound);
            if (r.has_x) {
                out.append(", \"ScenNX\": [");
                for (size_t j = 0; j < r.x.size(); ++j) {
                    if (j)
                        out.append(", ");
                    append_json_number(out, r.x[j]);
                }
                out.push_back(']');
            }
            out.push_back('}');
        }
        out.append("]");
    }
    out.append("}\n");
    return out;
}

// x must hold a value for every variable of the model, in index order. Unlike write_var_values,
// this writes a line for each variable and skips none.
void write_solution_file(const ModelData &m, const std::string &path, const double *x,
                         double objval)
{
    const size_t n = m.img.vars.n;
    std::vector<std::string> names = file_names(m, false, NameForm::kRecord);
    // The leading '#' makes this line a comment for read_starts, so a solution file can be read
    // back as a start.
    std::string out = "# Objective value = ";
    append_double17(out, objval);
    out.push_back('\n');
    for (size_t j = 0; j < n; ++j) {
        out.append(names[j]);
        out.push_back(' ');
        append_double17(out, x[j]);
        out.push_back('\n');
    }
    write_file(path, out);
}

}   // namespace hvx::fmt
