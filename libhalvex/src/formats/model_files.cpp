/*
 * Chooses between the MPS and LP code by a path's extension, and holds the rules for general
 * constraints, piecewise-linear objectives and multiple objectives that the MPS reader applies to
 * finished records. The checks share one convention: an empty string means accepted, and other
 * text is the message for the user. One option table serves both the code that writes function
 * options and the code that checks them, so names and defaults are kept in a single place for the
 * two.
 */
#include "formats/model_files.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "formats/genconstr_text.hpp"

#include "formats/text.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

bool is_model_file(std::string_view path)
{
    std::string k = file_kind(path);
    return k == "mps" || k == "lp";
}

bool is_attr_file(std::string_view path)
{
    std::string k = file_kind(path);
    return k == "mst" || k == "hnt" || k == "ord" || k == "bas" || k == "attr";
}

// The extension is checked before the file is opened, so a path of the wrong kind is reported as
// an invalid argument and not as a read error.
ModelImage read_model_file(const std::string &path)
{
    std::string k = file_kind(path);
    if (k != "mps" && k != "lp")
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "'" + printable(path) + "' is not a model file (.mps or .lp)");
    std::string text = read_file(path);
    return k == "mps" ? read_mps(text, path) : read_lp(text, path);
}

void write_model_file(const ModelImage &m, const std::string &path, const LogFn &log)
{
    std::string k = file_kind(path);
    if (k != "mps" && k != "lp")
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "'" + printable(path) + "' is not a model file (.mps or .lp)");
    // The whole text is built before write_file is called, so an error thrown by a writer leaves
    // an existing file as it was.
    write_file(path, k == "mps" ? write_mps(m, log) : write_lp(m, log));
}

}   // namespace hvx::fmt

// ---------------------------------------------------------------- general constraints in files

namespace hvx::fmt {

namespace {

// Indexed by the kind number, so the order must follow the kGc constants. The MPS reader matches
// its records against these words, and the LP writer prints them in lower case.
const char *const kGcWords[kGcKinds] = {"MAX",       "MIN", "ABS",  "AND", "OR",   "NORM",
                                        "INDICATOR", "PWL", "POLY", "EXP", "EXPA", "LOG",
                                        "LOGA",      "POW", "SIN",  "COS", "TAN",  "LOGISTIC"};

// The approximation options: name, whether the value is a whole number,
// its range and the library default.
struct FuncOption {
    const char *key;
    bool integer;
    double lo, hi, dflt;
};
// The order matters: gc_options_text pairs its five arguments with these entries by position.
const FuncOption kFuncOptions[] = {
    {"FuncPieces", true, -2, 2000000000, 0},       {"FuncPieceLength", false, 1e-5, 1e6, 1e-2},
    {"FuncPieceError", false, 1e-6, 1e6, 1e-3},    {"FuncPieceRatio", false, -1, 1, -1},
    {"FuncNonlinear", true, 0, 1, 0},
};

}   // namespace

const char *gc_kind_word(int type) { return type >= 0 && type < kGcKinds ? kGcWords[type] : nullptr; }

// Gives -1 for an unknown word, which the MPS reader uses to tell the start of a constraint from
// the records that belong to one.
int gc_kind_of(std::string_view word)
{
    for (int k = 0; k < kGcKinds; ++k)
        if (equals_ci(word, kGcWords[k]))
            return k;
    return -1;
}

// Lists only the options that differ from their defaults, parted by blanks. With 100000 pieces and
// all else at the default the result is "FuncPieces=100000"; with nothing changed it is empty.
std::string gc_options_text(int func_pieces, double piece_length, double piece_error,
                            double piece_ratio, int nonlinear)
{
    const double v[5] = {double(func_pieces), piece_length, piece_error, piece_ratio,
                         double(nonlinear)};
    std::string out;
    for (int k = 0; k < 5; ++k) {
        if (v[k] == kFuncOptions[k].dflt)
            continue;
        if (!out.empty())
            out.push_back(' ');
        out.append(kFuncOptions[k].key).push_back('=');
        // Whole-number options go as integers: the shortest double text of
        // 100000 is "1e+05", which their reader refuses.
        if (kFuncOptions[k].integer)
            out += std::to_string(static_cast<long long>(v[k]));
        else
            append_double(out, v[k]);
    }
    return out;
}

const char *gc_default_options()
{
    // Written out by hand, so a default changed in kFuncOptions has to be changed here too.
    return "FuncPieces=0 FuncPieceLength=0.01 FuncPieceError=0.001 FuncPieceRatio=-1 "
           "FuncNonlinear=0";
}

// Takes the text option by option and returns at the first bad one. Keys may be in any case, and
// an empty or blank text is accepted.
std::string gc_check_options(std::string_view opts)
{
    std::string_view tok[2];
    while (true) {
        int n = split(opts, tok, 1);
        if (n == 0)
            return {};
        std::string_view item = tok[0];
        // Cuts off everything up to the end of the token. The subtraction of pointers works
        // because the token is a view into opts itself.
        opts = opts.substr(size_t(item.data() + item.size() - opts.data()));
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            return "option '" + std::string(item) + "' is not Key=Value";
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        const FuncOption *o = nullptr;
        for (const FuncOption &f : kFuncOptions)
            if (equals_ci(key, f.key))
                o = &f;
        if (!o)
            return "unknown option '" + std::string(key) + "'";
        double v;
        int iv;
        bool ok = o->integer ? parse_int(value, iv) : parse_double(value, v);
        if (o->integer)
            v = iv;
        // The range test is written in the negated form so that a value that is not a number fails
        // it as well.
        if (!ok || !(v >= o->lo && v <= o->hi))
            return "bad value '" + std::string(value) + "' of option " + o->key;
    }
}

// Sums repeated indices into their first place and keeps the order: indices {3, 1, 3} with values
// {1, 2, 4} become {3, 1} with {5, 2}. A sum of zero stays in the list.
void merge_repeats(std::vector<int> &ind, std::vector<double> &val)
{
    std::unordered_map<int, size_t> at;
    size_t k = 0;
    for (size_t p = 0; p < ind.size(); ++p) {
        // k is the place a new index would take; for a repeat, emplace leaves the stored place
        // alone. Writing in place works because k does not get ahead of p.
        auto [it, fresh] = at.emplace(ind[p], k);
        if (fresh) {
            ind[k] = ind[p];
            val[k++] = val[p];
        } else {
            val[it->second] += val[p];
        }
    }
    ind.resize(k);
    val.resize(k);
}

// Checks the number of result and argument variables first, then the data of each kind. The size
// tests stand before the reads of c.data[0], so a record cut short gives a message and no read
// past the end.
std::string gc_check(const GenConstrImage &c)
{
    auto finite = [](double v) { return std::isfinite(v) && std::fabs(v) < kInf; };
    size_t nrefs = 2;
    switch (c.type) {
    case kGcMax:
    case kGcMin:
    case kGcAnd:
    case kGcOr:
    case kGcNorm: nrefs = 1; break;
    case kGcIndicator: nrefs = 1; break;
    default: break;
    }
    if (c.type < 0 || c.type >= kGcKinds)
        return "unknown kind of general constraint";
    if (c.refs.size() != nrefs)
        return "wrong number of variables";
    switch (c.type) {
    case kGcMax:
    case kGcMin:
        if (c.data.size() != 1 || std::isnan(c.data[0]))
            return "invalid constant";
        break;
    case kGcNorm:
        if (c.data.size() != 1 ||
            !(c.data[0] == 0.0 || c.data[0] == 1.0 || c.data[0] == 2.0 || c.data[0] >= kInf))
            return "a norm is 0, 1, 2 or infinity";
        break;
    case kGcIndicator:
        if (c.data.size() != 2 || (c.data[0] != 0.0 && c.data[0] != 1.0))
            return "an indicator takes the value 0 or 1";
        // data holds the triggering value and then the right side, which may be infinite but must
        // be a number.
        if (std::isnan(c.data[1]))
            return "invalid right-hand side";
        if (c.sense != '<' && c.sense != '>' && c.sense != '=')
            return "invalid sense";
        if (c.vals.size() != c.vars.size())
            return "wrong number of coefficients";
        for (double v : c.vals)
            if (!finite(v))
                return "coefficient must be finite";
        break;
    case kGcPwl: {
        size_t n = c.data.size() / 2;
        if (c.data.size() % 2 || n < 2)
            return "a piecewise-linear function needs at least 2 points";
        for (double v : c.data)
            if (!finite(v))
                return "breakpoints must be finite";
        // Equal neighbours are accepted, which allows a jump: x values 0, 1, 1, 2 pass, while 0,
        // 2, 1 fail at point 2, counted from 0.
        for (size_t k = 1; k < n; ++k)
            if (c.data[k] < c.data[k - 1])
                return "x values decrease at point " + std::to_string(k);
        break;
    }
    case kGcPoly:
        if (c.data.empty())
            return "a polynomial needs at least one coefficient";
        for (double v : c.data)
            if (!finite(v))
                return "coefficient must be finite";
        break;
    case kGcExpA:
    case kGcLogA:
    case kGcPow:
        if (c.data.size() != 1 || !finite(c.data[0]))
            return c.type == kGcPow ? "invalid exponent" : "invalid base";
        if (c.type != kGcPow && c.data[0] <= 0.0)
            return "the base must be positive";
        if (c.type == kGcLogA && c.data[0] == 1.0)
            return "base 1 has no logarithm";
        break;
    default: break;
    }
    if (!c.options.empty()) {
        if (!gc_is_function(c.type))
            return "only function constraints take options";
        return gc_check_options(c.options);
    }
    return {};
}

std::string pwl_obj_check(const std::vector<double> &x, const std::vector<double> &y)
{
    if (x.size() != y.size() || x.size() < 2)
        return "a piecewise-linear objective needs at least 2 points";
    // Length of the current run of equal x values. Two describe a jump, a third has no meaning: 0,
    // 1, 1, 2 pass, while 0, 1, 1, 1 are refused at point 3.
    int equal_run = 1;
    for (size_t k = 0; k < x.size(); ++k) {
        if (!std::isfinite(x[k]) || !std::isfinite(y[k]) || std::fabs(x[k]) >= kInf ||
            std::fabs(y[k]) >= kInf)
            return "breakpoints must be finite";
        if (k == 0)
            continue;
        if (x[k] < x[k - 1])
            return "x values decrease at point " + std::to_string(k);
        equal_run = x[k] == x[k - 1] ? equal_run + 1 : 1;
        if (equal_run > 2)
            return "more than two equal x values at point " + std::to_string(k);
    }
    return {};
}

std::string objective_check(const ObjectiveImage &o)
{
    if (!std::isfinite(o.weight) || std::fabs(o.weight) >= kInf)
        return "objective weight must be finite";
    // Negated so that a tolerance that is not a number is refused together with the negative ones.
    if (!(o.abstol >= 0.0) || !(o.reltol >= 0.0))
        return "objective tolerances must be non-negative";
    if (!std::isfinite(o.constant) || std::fabs(o.constant) >= kInf)
        return "objective constant must be finite";
    for (double v : o.val)
        if (!finite_coef(v) || std::isnan(v))
            return "coefficient must be finite";
    return {};
}

}   // namespace hvx::fmt
