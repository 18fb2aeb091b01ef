// genconstr.cpp: the records of general constraints (see genconstr.hpp).
#include "store/genconstr.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "registry/error.hpp"
#include "store/env.hpp"

namespace hvx {

namespace {

// Each builder fills a fresh record in one fixed layout: refs holds the variables with a role of
// their own (the result, the indicator's binary, or x then y), vars and vals the operand list, and
// data the numbers. The small checkers throw on a bad argument, so a caller gets a complete record
// or none. Variable indices are copied as given, without a range check at this stage. For the
// function kinds the environment's parameters are read first and the option string is laid over
// them. The table here is indexed by the kind number, so its order must follow the kind constants.
const char *const kKindNames[] = {"MAX",       "MIN", "ABS",  "AND", "OR",   "NORM",
                                  "INDICATOR", "PWL", "POLY", "EXP", "EXPA", "LOG",
                                  "LOGA",      "POW", "SIN",  "COS", "TAN",  "LOGISTIC"};

std::string name_of(const char *name) { return name ? std::string(name) : std::string(); }

void check_operands(int n, const void *p, const char *what)
{
    // The count is tested before the pointer, so an empty list may come as 0 and NULL, and -1 with
    // NULL is reported as a bad count.
    if (n < 0)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             std::string("negative ") + what + " count " + std::to_string(n));
    if (n > 0 && !p)
        fail(HVX_ERROR_NULL_ARGUMENT, std::string("NULL ") + what + " array");
}

double finite(double v, const char *what)
{
    // NaN needs the isfinite test: compared with kInf it gives false and would pass. The second
    // test also refuses finite values from kInf up, which count as infinite here.
    if (!std::isfinite(v) || std::fabs(v) >= kInf)
        fail(HVX_ERROR_INVALID_ARGUMENT, std::string("invalid ") + what + " " + std::to_string(v));
    return v;
}

bool same_key(std::string_view a, std::string_view b)
{
    // Equal lengths are what keep b[k] in range below; they also stop a mere prefix such as
    // "FuncPiece" from matching "FuncPieces".
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

template <class T> T parse_number(std::string_view text, std::string_view key)
{
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed: "12x" stops at the x, and "2.5" read as an int stops at the
    // point, so both are refused. A number too large for T sets ec.
    if (ec != std::errc() || end != text.data() + text.size())
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "bad value '" + std::string(text) + "' for option " + std::string(key));
    return v;
}

// Applies "Key=Value ..." to the approximation attributes of `c`, with the
// ranges of the attributes themselves.
void apply_options(GenConstr &c, std::string_view opts)
{
    size_t pos = 0;
    while (pos < opts.size()) {
        while (pos < opts.size() && std::isspace(static_cast<unsigned char>(opts[pos])))
            ++pos;
        size_t end = pos;
        while (end < opts.size() && !std::isspace(static_cast<unsigned char>(opts[end])))
            ++end;
        // Only blanks were left, as after the pair in "FuncPieces=5 ". Going on would refuse the
        // empty item as not Key=Value.
        if (end == pos)
            break;
        std::string_view item = opts.substr(pos, end - pos);
        pos = end;
        size_t eq = item.find('=');
        // Refuses "FuncPieces", "=5" and "FuncPieces=". Blanks around the sign fail too, since
        // "FuncPieces = 5" is split at its blanks and the first item has no '='.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size())
            fail(HVX_ERROR_INVALID_ARGUMENT, "option '" + std::string(item) + "' is not Key=Value");
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        auto in = [&](double v, double lo, double hi) {
            // Written as a negated range test so that NaN, which from_chars accepts as the text
            // "nan", fails it as well.
            if (!(v >= lo && v <= hi))
                fail(HVX_ERROR_INVALID_ARGUMENT, "value " + std::string(value) + " of option " +
                                                     std::string(key) + " out of range");
            return v;
        };
        // Every int is exact as a double, so the trip through the range check and back loses
        // nothing. When a key is repeated, the later pair wins.
        if (same_key(key, "FuncPieces"))
            c.func_pieces = static_cast<int>(in(parse_number<int>(value, key), -2, 2000000000));
        else if (same_key(key, "FuncPieceLength"))
            c.func_piece_length = in(parse_number<double>(value, key), 1e-5, 1e6);
        else if (same_key(key, "FuncPieceError"))
            c.func_piece_error = in(parse_number<double>(value, key), 1e-6, 1e6);
        else if (same_key(key, "FuncPieceRatio"))
            c.func_piece_ratio = in(parse_number<double>(value, key), -1.0, 1.0);
        else if (same_key(key, "FuncNonlinear"))
            c.func_nonlinear = static_cast<int>(in(parse_number<int>(value, key), 0, 1));
        else
            fail(HVX_ERROR_INVALID_ARGUMENT, "unknown option '" + std::string(key) + "'");
    }
}

}   // namespace

const char *genconstr_kind_name(int type)
{
    return type >= 0 && type <= kGenLogistic ? kKindNames[type] : "unknown";
}

GenConstr make_genconstr_nary(int type, const char *name, int resvar, int nvars, const int *vars,
                              double value)
{
    check_operands(nvars, vars, "operand");
    GenConstr c;
    c.type = type;
    c.name = name_of(name);
    c.refs = {resvar};
    c.vars.assign(vars, vars + nvars);
    // Has to precede the clamp below: std::min(kInf, NaN) gives kInf, so a NaN constant would turn
    // into an infinite one unnoticed. It applies to AND and OR too, although they store no number.
    if (std::isnan(value))
        fail(HVX_ERROR_INVALID_ARGUMENT, "NaN value");
    if (type == kGenMax || type == kGenMin)
        c.data = {std::max(-kInf, std::min(kInf, value))};
    else if (type == kGenNorm) {
        // Anything from kInf up becomes exactly kInf, so readers can compare for equality. Other
        // norms must match exactly: 1.5 is refused.
        if (value >= kInf)
            value = kInf;
        else if (value != 0.0 && value != 1.0 && value != 2.0)
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 "invalid norm " + std::to_string(value) + " (0, 1, 2 or infinity)");
        c.data = {value};
    }
    return c;
}

GenConstr make_genconstr_abs(const char *name, int resvar, int argvar)
{
    GenConstr c;
    c.type = kGenAbs;
    c.name = name_of(name);
    c.refs = {resvar, argvar};
    return c;
}

GenConstr make_genconstr_indicator(const char *name, int binvar, int binval, int nvars,
                                   const int *ind, const double *val, char sense, double rhs)
{
    check_operands(nvars, ind, "index");
    check_operands(nvars, val, "coefficient");
    if (binval != 0 && binval != 1)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "invalid indicator value " + std::to_string(binval) + " (0 or 1)");
    GenConstr c;
    c.type = kGenIndicator;
    c.name = name_of(name);
    c.refs = {binvar};
    c.sense = checked_sense(sense, "constraint sense");
    // Repeated variables are summed into the first occurrence and zeros
    // dropped, as for linear rows.
    for (int k = 0; k < nvars; ++k) {
        double v = checked_coef(val[k], "coefficient");
        // For indices 1, 2, 1 with coefficients 1, 2, -1 this loop leaves variables 1, 2 with sums
        // 0, 2, and the pass after it keeps variable 2 alone.
        size_t t = 0;
        while (t < c.vars.size() && c.vars[t] != ind[k])
            ++t;
        if (t == c.vars.size()) {
            c.vars.push_back(ind[k]);
            c.vals.push_back(v);
        } else
            c.vals[t] += v;
    }
    // Zeros go only after all sums are complete, since a sum may pass through 0 and leave it
    // again. k never overtakes t, so the pass can work in place.
    size_t k = 0;
    for (size_t t = 0; t < c.vars.size(); ++t)
        if (c.vals[t] != 0.0) {
            c.vars[k] = c.vars[t];
            c.vals[k++] = c.vals[t];
        }
    c.vars.resize(k);
    c.vals.resize(k);
    // Readers find the triggering value at data[0] and the right-hand side, clamped to the
    // infinite range, at data[1].
    c.data = {double(binval), checked_bound(rhs, "right-hand side")};
    return c;
}

GenConstr make_genconstr_pwl(const char *name, int xvar, int yvar, int npts, const double *xpts,
                             const double *ypts)
{
    check_operands(npts, xpts, "x point");
    check_operands(npts, ypts, "y point");
    if (npts < 2)
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "a piecewise-linear function needs at least 2 points, got " + std::to_string(npts));
    GenConstr c;
    c.type = kGenPwl;
    c.name = name_of(name);
    c.refs = {xvar, yvar};
    // All x values come first, then all y values: with 3 points x sits at 0 to 2 and y at 3 to 5.
    c.data.resize(2 * size_t(npts));
    for (int k = 0; k < npts; ++k) {
        c.data[size_t(k)] = finite(xpts[k], "x point");
        c.data[size_t(npts + k)] = finite(ypts[k], "y point");
        // Equal neighbours pass, so a function may jump at one x; only a decrease is refused.
        if (k > 0 && xpts[k] < xpts[k - 1])
            fail(HVX_ERROR_INVALID_ARGUMENT, "x points decrease at point " + std::to_string(k));
    }
    return c;
}

GenConstr make_genconstr_function(const HVXenv &env, int type, const char *name, int xvar, int yvar,
                                  int plen, const double *p, const char *options, double a)
{
    GenConstr c;
    c.type = type;
    c.name = name_of(name);
    c.refs = {xvar, yvar};
    if (type == kGenPoly) {
        check_operands(plen, p, "coefficient");
        if (plen < 1)
            fail(HVX_ERROR_INVALID_ARGUMENT, "a polynomial needs at least one coefficient");
        for (int k = 0; k < plen; ++k)
            c.data.push_back(finite(p[k], "coefficient"));
    } else if (type == kGenExpA || type == kGenLogA || type == kGenPow) {
        finite(a, type == kGenPow ? "exponent" : "base");
        // A power may have any finite exponent, negative ones included, while a base must be
        // positive. Base 1 is refused for LOGA alone, where the logarithm would divide by log 1 =
        // 0.
        if (type != kGenPow && a <= 0.0)
            fail(HVX_ERROR_INVALID_ARGUMENT, "base " + std::to_string(a) + " is not positive");
        if (type == kGenLogA && a == 1.0)
            fail(HVX_ERROR_INVALID_ARGUMENT, "base 1 has no logarithm");
        c.data = {a};
    }
    // The parameter values are copied into the record, so changing the environment later does not
    // alter this constraint. They must be set before apply_options, which overwrites just the keys
    // it is given.
    c.func_pieces = get_int_param(env, "FuncPieces");
    c.func_piece_length = get_dbl_param(env, "FuncPieceLength");
    c.func_piece_error = get_dbl_param(env, "FuncPieceError");
    c.func_piece_ratio = get_dbl_param(env, "FuncPieceRatio");
    c.func_nonlinear = get_int_param(env, "FuncNonlinear");
    apply_options(c, options ? options : "");
    return c;
}

const GenConstr &genconstr_of_kind(const ModelData &m, int i, int type)
{
    // The lookup throws for a bad index or a dangling constraint before the kind is compared. The
    // reference points into the model's committed list and must not be kept across an update,
    // which may move the records.
    const GenConstr &c = m.genconstr(i);
    if (c.type != type)
        fail(HVX_ERROR_INVALID_ARGUMENT, "general constraint " + std::to_string(i) +
                                             " is of type " + genconstr_kind_name(c.type) +
                                             ", not " + genconstr_kind_name(type));
    return c;
}

}   // namespace hvx
