/*
 * Supplies the low-level text work for reading and writing model files. A file is read whole into
 * one string, through zlib when its name ends in ".gz"; LineReader then hands out its lines and
 * split cuts a line into tokens. Lines and tokens are views into that string, so it has to outlive
 * them. The number parsers return false on a bad token and leave the message to the caller, while
 * the file calls and parse_error throw. The only shared state is the table of zlib functions,
 * filled once on first use.
 */
#include "formats/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>

#include "formats/image.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

namespace {

// zlib is loaded on the first ".gz" file only, so the library carries no
// build-time dependency on its headers; the runtime library is present
// wherever HiGHS runs.
struct Zlib {
    using Open = void *(*)(const char *, const char *);
    using Read = int (*)(void *, void *, unsigned);
    using Write = int (*)(void *, const void *, unsigned);
    using Close = int (*)(void *);
    Open open = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    Close close = nullptr;
    // True only when all four functions were found; the pointers must not be called otherwise.
    bool ok = false;
};

const Zlib &zlib()
{
    static Zlib z;
    static std::once_flag once;
    // call_once lets several threads ask at the same time. A failed load is not tried again, and
    // the library is kept open because the pointers lead into it.
    std::call_once(once, [] {
        void *h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return;
        z.open = reinterpret_cast<Zlib::Open>(dlsym(h, "gzopen"));
        z.read = reinterpret_cast<Zlib::Read>(dlsym(h, "gzread"));
        z.write = reinterpret_cast<Zlib::Write>(dlsym(h, "gzwrite"));
        z.close = reinterpret_cast<Zlib::Close>(dlsym(h, "gzclose"));
        z.ok = z.open && z.read && z.write && z.close;
    });
    return z;
}

bool is_gz(std::string_view path)
{
    // The name must have something before the suffix, so ".gz" alone counts as a plain file, while
    // "A.GZ" is compressed.
    return path.size() > 3 && equals_ci(path.substr(path.size() - 3), ".gz");
}

// Built by append, as the default names below.
std::string quoted(const std::string &path)
{
    return std::string("'").append(printable(path)) + "'";
}

std::string read_gz(const std::string &path)
{
    const Zlib &z = zlib();
    if (!z.ok)
        fail(HVX_ERROR_FILE_READ,
             "cannot read compressed file " + quoted(path) + ": zlib is not available");
    // gzopen can fail without setting errno, for instance when memory runs out. Clearing it first
    // keeps an older error out of the message.
    errno = 0;
    void *f = z.open(path.c_str(), "rb");
    if (!f)
        fail(HVX_ERROR_FILE_READ,
             "cannot open file " + quoted(path) +
                 (errno ? std::string(" (") + std::strerror(errno) + ")" : ""));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        // gzread returns the bytes delivered, 0 at the end and a negative number on an error. Data
        // without a gzip header is passed through unchanged, so a plain file named ".gz" reads
        // too.
        int n = z.read(f, buf, sizeof buf);
        if (n < 0) {
            // The handle has no owner that would close it, so it must be closed before fail
            // throws.
            z.close(f);
            fail(HVX_ERROR_FILE_READ,
                 "cannot read compressed file " + quoted(path) + ": corrupt data");
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    z.close(f);
    return out;
}

void write_gz(const std::string &path, std::string_view data)
{
    const Zlib &z = zlib();
    if (!z.ok)
        fail(HVX_ERROR_FILE_WRITE,
             "cannot write compressed file " + quoted(path) + ": zlib is not available");
    void *f = z.open(path.c_str(), "wb");
    if (!f)
        fail(HVX_ERROR_FILE_WRITE,
             "cannot open file " + quoted(path) + " for writing" +
                 (errno ? std::string(" (") + std::strerror(errno) + ")" : ""));
    size_t pos = 0;
    while (pos < data.size()) {
        // gzwrite takes an unsigned length but returns an int, and pieces of at most 1 GiB fit
        // both. Data of 2.5 GiB goes out in three calls; empty data needs none.
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - pos, 1u << 30));
        if (z.write(f, data.data() + pos, chunk) != static_cast<int>(chunk)) {
            z.close(f);
            fail(HVX_ERROR_FILE_WRITE, "cannot write file " + quoted(path));
        }
        pos += chunk;
    }
    // gzclose writes out what zlib still holds back, so a full disk may show only here.
    if (z.close(f) != 0)
        fail(HVX_ERROR_FILE_WRITE, "cannot write file " + quoted(path));
}

// Closes the file on each way out of read_file, thrown errors included.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

}   // namespace

std::string read_file(const std::string &path)
{
    if (is_gz(path))
        return read_gz(path);
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        fail(HVX_ERROR_FILE_READ,
             "cannot open file " + quoted(path) + " (" + std::strerror(errno) + ")");
    std::string out;
    struct stat st;
    // The size is only a hint that saves regrowing the string. The loop reads to the end whatever
    // it says, so pipes and files that change size work as well.
    if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    if (std::ferror(f.get()))
        fail(HVX_ERROR_FILE_READ,
             "cannot read file " + quoted(path) + " (" + std::strerror(errno) + ")");
    return out;
}

void write_file(const std::string &path, std::string_view data)
{
    if (is_gz(path))
        return write_gz(path, data);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail(HVX_ERROR_FILE_WRITE,
             "cannot open file " + quoted(path) + " for writing (" + std::strerror(errno) + ")");
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a failed write, and its result
    // counts because it flushes the last buffer.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        fail(HVX_ERROR_FILE_WRITE, "cannot write file " + quoted(path));
}

std::string file_kind(std::string_view path)
{
    if (is_gz(path))
        path.remove_suffix(3);
    size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "dir.d/model" has no kind, while
    // "dir.d/model.LP.gz" gives "lp".
    size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "";
    std::string ext(path.substr(dot + 1));
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string printable(std::string_view s, size_t max)
{
    std::string out;
    size_t i = 0;
    // The limit is tested before each character, in bytes. A multi-byte character is added whole,
    // so the text can pass max by a few bytes, and the "..." for a cut text comes on top.
    while (i < s.size() && out.size() < max) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c >= 0x20 && c != 0x7f ? static_cast<char>(c) : '?');
            ++i;
            continue;
        }
        if (size_t n = utf8_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    if (i < s.size())
        out.append("...");
    return out;
}

std::string utf8_text(std::string_view s)
{
    if (valid_utf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        if (size_t n = utf8_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Each bad byte is replaced on its own and grows from one byte to three; the valid
            // text around it is kept.
            out.append("\xEF\xBF\xBD");   // U+FFFD
            ++i;
        }
    }
    return out;
}

void parse_error(const std::string &file, size_t line, std::string_view what)
{
    // The whole message goes through printable, so control characters from a file name or a token
    // do not reach it, and a very long token is cut.
    fail(HVX_ERROR_FILE_READ,
         printable("file '" + file + "', line " + std::to_string(line) + ": " + std::string(what),
                   400));
}

bool LineReader::next(std::string_view &line)
{
    // After a final '\n' nothing is left, so "a\nb\n" gives two lines and no empty third one. On a
    // last line without '\n', pos_ ends one past the size, which this test covers too.
    if (pos_ >= text_.size())
        return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos)
        end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
}

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

int split(std::string_view line, std::string_view *out, int max)
{
    int n = 0;
    size_t i = 0, len = line.size();
    while (true) {
        while (i < len && is_blank(line[i]))
            ++i;
        if (i >= len)
            return n;
        size_t b = i;
        while (i < len && !is_blank(line[i]))
            ++i;
        // One token too many is reported as max + 1, with the first max tokens stored: "a b c"
        // with max 2 returns 3 and holds "a" and "b". The test comes before the store, so out is
        // not overrun.
        if (n == max)
            return max + 1;
        out[n++] = line.substr(b, i - b);
    }
}

bool equals_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, without regard to the locale; other bytes must match
        // exactly.
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equals_ci(s.substr(0, prefix.size()), prefix);
}

// tok must come without its sign: a leading '-' would end the scan before any digit and give 0.
double out_of_range_value(std::string_view tok)
{
    // from_chars leaves its output untouched on a range error, so the
    // direction is read from the text: the decimal exponent of the first
    // significant digit decides between overflow and underflow.
    long long lead = 0;   // exponent of the first nonzero digit, without the 'e' part
    bool seen_dot = false, seen_digit = false;
    size_t i = 0;
    for (; i < tok.size(); ++i) {
        char c = tok[i];
        if (c == '.') {
            seen_dot = true;
        } else if (c >= '0' && c <= '9') {
            if (!seen_digit && c == '0') {
                if (seen_dot)
                    --lead;
                continue;
            }
            if (!seen_digit) {
                seen_digit = true;
                // Before the dot the first nonzero digit starts at 0 and each further digit adds
                // one, so "123" gives 2. After the dot the zeros already counted are included, so
                // "0.05" gives -2.
                lead = seen_dot ? lead - 1 : 0;
            } else if (!seen_dot) {
                ++lead;
            }
        } else {
            break;
        }
    }
    if (!seen_digit)
        return 0.0;
    long long exp = 0;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E' || tok[i] == 'd' || tok[i] == 'D')) {
        ++i;
        bool neg = false;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
            neg = tok[i++] == '-';
        for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i)
            if (exp < 1000000000)
                exp = exp * 10 + (tok[i] - '0');
        if (neg)
            exp = -exp;
    }
    // The value is known to be out of range, so the sign of the sum is enough: "123e400" gives 402
    // and infinity, "0.001e-400" gives -403 and zero.
    return lead + exp > 0 ? HUGE_VAL : 0.0;
}

bool parse_double(std::string_view tok, double &out)
{
    if (tok.empty())
        return false;
    bool neg = false;
    // The sign is taken off here because from_chars does not accept '+', and out_of_range_value
    // needs a bare number. A second sign, as in "+-1", is refused.
    if (tok[0] == '+' || tok[0] == '-') {
        neg = tok[0] == '-';
        tok.remove_prefix(1);
        if (tok.empty() || tok[0] == '+' || tok[0] == '-')
            return false;
    }
    double v = 0.0;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (p != tok.data() + tok.size()) {
        // Fortran exponents ("1.5D+02") still occur in old files.
        size_t d = tok.find_first_of("dD");
        if (d == std::string_view::npos || d == 0)
            return false;
        std::string copy(tok);
        // from_chars stops at the 'D', so "1.5D+02" is parsed again as "1.5e+02" and gives 150.
        // The end is compared within copy, since p2 points into it and not into tok.
        copy[d] = 'e';
        auto [p2, ec2] = std::from_chars(copy.data(), copy.data() + copy.size(), v);
        if (p2 != copy.data() + copy.size() || ec2 == std::errc::invalid_argument)
            return false;
        ec = ec2;
    }
    if (ec == std::errc::invalid_argument || std::isnan(v))
        return false;
    // Overflow reads as infinity, underflow as zero: the value is still the
    // nearest meaningful one, and each format decides where infinity fits.
    if (ec == std::errc::result_out_of_range)
        v = out_of_range_value(tok);
    // out is written only here, so a refused token leaves the caller's value alone.
    out = neg ? -v : v;
    return true;
}

bool parse_int(std::string_view tok, int &out)
{
    if (!tok.empty() && tok[0] == '+')
        tok.remove_prefix(1);
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), out);
    // The whole token must be used up, and a number outside int fails through ec.
    return ec == std::errc() && p == tok.data() + tok.size() && !tok.empty();
}

void append_double(std::string &out, double v)
{
    // Anything at or beyond kInf is written as kInf itself, so infinite values have one spelling
    // in a file.
    if (v >= kInf)
        v = kInf;
    else if (v <= -kInf)
        v = -kInf;
    char buf[32];
    // to_chars gives the shortest text that reads back as the same double, at most 24 characters,
    // so the buffer suffices.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, p);
}

void append_double17(std::string &out, double v)
{
    char buf[40];
    // Fixed at 17 digits, enough for an exact return but longer: 0.1 comes out as
    // 0.10000000000000001, where append_double writes 0.1. Infinite values are not clamped here.
    int n = std::snprintf(buf, sizeof buf, "%.17g", v);
    out.append(buf, static_cast<size_t>(n));
}

// Built by append: "C" + std::string inlines an insert on which GCC 12
// warns falsely (-Wrestrict).
std::string default_col_name(int i) { return std::string("C").append(std::to_string(i)); }
std::string default_row_name(int i) { return std::string("R").append(std::to_string(i)); }
// The prefix differs from that of linear rows, so index 3 gives R3 for one and QC3 for the other.
std::string default_qc_name(int i) { return std::string("QC").append(std::to_string(i)); }

}   // namespace hvx::fmt
