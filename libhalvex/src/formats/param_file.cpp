// Parameter files: one "Name value" per line; empty lines and lines whose
// first non-blank character is '#' are skipped.  A string value is the rest
// of the line, trimmed, with one pair of surrounding double quotes removed;
// the writer quotes exactly the values that would not survive that reading.
//
// Values only ever reach the typed set calls: nothing in a file is executed
// or used as a path except the LogFile value, which names the log file.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "formats/param_file.hpp"
#include "formats/text.hpp"
#include "registry/error.hpp"
#include "store/env.hpp"
#include "store/env_data.hpp"
#include "store/params.hpp"

namespace hvx {

namespace {

// '\n' is left out because read_param_text cuts the text there first; '\r' is in, so the end of a
// CRLF line goes away with the blanks.
constexpr const char *kBlanks = " \t\r\f\v";

std::string_view trim(std::string_view s)
{
    size_t a = s.find_first_not_of(kBlanks);
    if (a == std::string_view::npos)
        return {};
    size_t b = s.find_last_not_of(kBlanks);
    return s.substr(a, b - a + 1);
}

// A '+' may stand where a '-' could, not before one.
bool unsigned_after_plus(std::string_view &text)
{
    // std::from_chars takes a leading '-' but no '+', so the '+' is cut here: "+5" goes on as "5"
    // and "+-5" is refused. A lone "+" returns true with empty text, which from_chars then
    // rejects.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        return text.empty() || (text.front() != '-' && text.front() != '+');
    }
    return true;
}

bool parse_int(std::string_view text, long long &out)
{
    if (!unsigned_after_plus(text))
        return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // Both tests are needed: "12x" parses as 12 but stops before the 'x'. A number too big for
    // long long also gives false, so apply reports it as invalid, not as out of range.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_double(std::string_view text, double &out)
{
    if (!unsigned_after_plus(text))
        return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ptr != text.data() + text.size())
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large reads as infinite, too small as zero.
        bool neg = text.front() == '-';
        // from_chars sets no value on a range error, so the size is judged from the text without
        // its sign: "-1e999" becomes -kInfinity and "1e-999" becomes 0.
        double v = fmt::out_of_range_value(neg ? text.substr(1) : text);
        out = v == 0.0 ? 0.0 : (neg ? -kInfinity : kInfinity);
        return true;
    }
    return r.ec == std::errc();
}

void apply(HVXenv &env, std::string_view name, std::string_view value)
{
    int i = require_param(name);
    const ParamDef &d = param_table()[i];
    // A name alone on its line ends here. A string can still be set to empty by writing "" after
    // the name, since the two quotes count as a value at this point.
    if (value.empty())
        fail(HVX_ERROR_FILE_READ, "missing value for parameter " + std::string(d.name));
    switch (d.type) {
    case kIntParam: {
        long long v = 0;
        if (!parse_int(value, v))
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 "invalid integer value '" + std::string(value) + "' for parameter " + d.name);
        // Parsing into long long first lets 3000000000 be reported as out of range; a direct cast
        // to int would change the value without notice.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            fail(HVX_ERROR_VALUE_OUT_OF_RANGE,
                 "value " + std::string(value) + " out of range for parameter " + d.name);
        set_int_param(env, d.name, static_cast<int>(v));
        break;
    }
    case kDblParam: {
        double v = 0;
        if (!parse_double(value, v))
            fail(HVX_ERROR_INVALID_ARGUMENT,
                 "invalid number '" + std::string(value) + "' for parameter " + d.name);
        set_dbl_param(env, d.name, v);
        break;
    }
    default:
        // The size test keeps a lone quote from counting as both ends of a pair; it stays as the
        // value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        set_str_param(env, d.name, value);
    }
}

bool needs_quotes(const std::string &s)
{
    // An empty value would read as missing, and a value with a quote at both ends would lose that
    // pair, so it gets a second one for apply to strip. One blank in the middle is enough for
    // quotes too.
    return s.empty() || s.find_first_of(kBlanks) != std::string::npos || s.front() == '"' ||
           s.back() == '"';
}

}   // namespace

void read_param_text(HVXenv &env, std::string_view text, const std::string &source)
{
    int number = 0;
    while (!text.empty()) {
        // Skipped lines count too, so the number in a message matches what an editor shows.
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        size_t gap = line.find_first_of(kBlanks);
        std::string_view name = line.substr(0, gap);
        std::string_view value =
            gap == std::string_view::npos ? std::string_view{} : trim(line.substr(gap));
        try {
            apply(env, name, value);
        } catch (const Error &e) {
            // The code stays that of the failed set call; only the text gains its place in the
            // source.
            throw Error{e.code, source + ", line " + std::to_string(number) + ": " + e.text};
        }
    }
}

void read_param_file(HVXenv &env, const char *path)
{
    if (!path)
        fail(HVX_ERROR_NULL_ARGUMENT, "no file name");
    std::error_code ec;
    // On Linux a directory can be opened like a file and fails only when read, so it is caught
    // first. If the check itself fails, ec takes the error and the open below reports the problem.
    if (std::filesystem::is_directory(path, ec))
        fail(HVX_ERROR_FILE_READ, std::string("cannot read '") + path + "': it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(HVX_ERROR_FILE_READ,
             std::string("cannot open '") + path + "': " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail(HVX_ERROR_FILE_READ, std::string("error reading '") + path + "'");
    read_param_text(env, text, path);
}

std::string param_text(const HVXenv &env)
{
    const EnvData &d = body(env);
    std::string out = "# Parameter settings\n";
    auto table = param_table();
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const ParamDef &p = table[i];
        // Secrets never go to a file, whatever their value.
        if ((p.flags & kSecretParam) || d.params.is_default(i))
            continue;
        out += p.name;
        out += ' ';
        if (p.type == kIntParam) {
            out += std::to_string(static_cast<int>(d.params.num(i)));
        } else if (p.type == kDblParam) {
            char buf[40];
            // 17 significant digits bring back the same double when read; the longest such text is
            // well under 40 characters.
            std::snprintf(buf, sizeof buf, "%.17g", d.params.num(i));
            out += buf;
        } else {
            const std::string &s = d.params.str(i);
            out += needs_quotes(s) ? '"' + s + '"' : s;
        }
        out += '\n';
    }
    return out;
}

void write_param_file(const HVXenv &env, const char *path)
{
    if (!path)
        fail(HVX_ERROR_NULL_ARGUMENT, "no file name");
    // The text is complete before fopen empties the old file, so a failure while building it
    // leaves that file as it was.
    const std::string out = param_text(env);
    std::FILE *f = std::fopen(path, "we");
    if (!f)
        fail(HVX_ERROR_FILE_WRITE,
             std::string("cannot write '") + path + "': " + std::strerror(errno));
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that it runs even after a failed write; it also flushes, so a full
    // disk may show only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        fail(HVX_ERROR_FILE_WRITE, std::string("error writing '") + path + "'");
}

}   // namespace hvx
