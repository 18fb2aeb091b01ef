/*
 * Turns JSON text into a tree of JsonValue nodes, and appends strings and numbers to a text as
 * JSON. Reading is a recursive descent with one cursor: document() calls value(), which calls
 * itself for nested arrays and objects and string() for keys and strings, and each step leaves the
 * cursor just past what it consumed. A mistake goes to error(), which works out the line from the
 * cursor and does not return. The reader and the string writer share utf8_len(), so the reader
 * refuses the malformed bytes that the writer replaces.
 */
#include "formats/json.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "formats/text.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

namespace {

// Encodes one code point in one to four bytes: the first byte carries the length mark and the top
// bits, each later byte six more bits. U+20AC takes the three-byte branch and gives e2 82 ac.
// Surrogates are not refused here, so the caller must have paired them first.
void append_utf8(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Length of the valid UTF-8 sequence starting at s[i] (0 when invalid).
size_t utf8_len(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80             ? 1
               : (c & 0xe0) == 0xc0 ? 2
               : (c & 0xf0) == 0xe0 ? 3
               : (c & 0xf8) == 0xf0 ? 4
                                    : 0;
    // The length test comes before the loop, so a sequence cut off by the end of the text is
    // refused without reading past it.
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return 0;
    unsigned char d = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // The bit patterns alone would admit forms that UTF-8 forbids: overlong ones (c0 80, e0 80
    // 80), surrogates (ed a0 80 is U+D800) and values above U+10FFFF (f4 90 80 80). The first two
    // bytes are enough to tell them.
    if ((n == 2 && c < 0xc2) || (n == 3 && ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0))) ||
        (n == 4 && (c > 0xf4 || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90))))
        return 0;
    return n;
}

// Holds a view of the text and a reference to the file name, so both must outlive it. i_ never
// passes the end of t_, which word() needs because substr() throws for a start beyond the end.
class Parser {
public:
    Parser(std::string_view t, const std::string &f) : t_(t), file_(f) {}

    JsonValue document()
    {
        JsonValue v = value(0);
        skip();
        // Trailing blanks are fine, but a second value is an error: "1 2" stops here with the
        // cursor on the 2.
        if (i_ != t_.size())
            error("unexpected text after the JSON value");
        return v;
    }

private:
    [[noreturn]] void error(std::string_view what)
    {
        // The line is counted from the newlines before the cursor, and only when an error is
        // raised, so parsing itself keeps no line count.
        size_t line = 1;
        for (size_t k = 0; k < i_ && k < t_.size(); ++k)
            line += t_[k] == '\n';
        parse_error(file_, line, what);
    }
    void skip()
    {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
            ++i_;
    }
    // Consumes w when the text goes on with it and leaves the cursor alone otherwise. substr()
    // shortens at the end of the text, so a cut-off word simply compares unequal.
    bool word(std::string_view w)
    {
        if (t_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }
    JsonValue value(int depth)
    {
        // The outermost value has depth 0, so 64 levels may nest inside it; the limit bounds the
        // recursion and with it the stack.
        if (depth > 64)
            error("JSON nested too deeply");
        skip();
        if (i_ >= t_.size())
            error("unexpected end of JSON text");
        JsonValue v;
        char c = t_[i_];
        if (c == '{') {
            v.kind = JsonValue::kObject;
            ++i_;
            skip();
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return v;
            }
            // After a comma the loop asks for a quote again, so {"a":1,} is an error.
            for (;;) {
                skip();
                if (i_ >= t_.size() || t_[i_] != '"')
                    error("expected a member name");
                std::string key = string();
                skip();
                if (i_ >= t_.size() || t_[i_] != ':')
                    error("expected ':'");
                ++i_;
                v.members.push_back({std::move(key), value(depth + 1)});
                skip();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == '}') {
                    ++i_;
                    return v;
                }
                error("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::kArray;
            ++i_;
            skip();
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return v;
            }
            // After a comma value() must find an element, so [1,] fails on the bracket, which
            // starts no value.
            for (;;) {
                v.items.push_back(value(depth + 1));
                skip();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == ']') {
                    ++i_;
                    return v;
                }
                error("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::kString;
            v.str = string();
            return v;
        }
        if (word("true")) {
            v.kind = JsonValue::kBool;
            v.b = true;
            return v;
        }
        if (word("false")) {
            v.kind = JsonValue::kBool;
            return v;
        }
        if (word("null"))
            return v;
        // The run of number characters is gathered loosely and parse_double() judges it as a
        // whole. An empty run means a character that starts no value.
        size_t b = i_;
        while (i_ < t_.size() &&
               (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' ||
                t_[i_] == '+' || t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E'))
            ++i_;
        if (b == i_ || !parse_double(t_.substr(b, i_ - b), v.num))
            error("invalid JSON value");
        v.kind = JsonValue::kNumber;
        return v;
    }
    // Reads four hex digits in either case, with the cursor just after the u. The length is tested
    // once ahead, so the loop needs no bounds test.
    unsigned hex4()
    {
        if (i_ + 4 > t_.size())
            error("invalid \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = t_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= unsigned(h - 'A' + 10);
            else
                error("invalid \\u escape");
        }
        return v;
    }
    // Expects the cursor on the opening quote and leaves it past the closing one. The result is a
    // copy with its escapes resolved.
    std::string string()
    {
        ++i_;   // opening quote
        std::string out;
        for (;;) {
            if (i_ >= t_.size())
                error("unterminated string");
            char c = t_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                error("control character in string");
            if (c != '\\') {
                size_t n = utf8_len(t_, i_);
                if (n == 0)
                    error("invalid UTF-8 in string");
                out.append(t_.substr(i_, n));
                i_ += n;
                continue;
            }
            ++i_;
            if (i_ >= t_.size())
                error("unterminated string");
            char e = t_[i_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xd800 && cp < 0xdc00) {
                    if (!word("\\u"))
                        error("unpaired surrogate");
                    unsigned lo = hex4();
                    if (lo < 0xdc00 || lo >= 0xe000)
                        error("unpaired surrogate");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                } else if (cp >= 0xdc00 && cp < 0xe000) {
                    error("unpaired surrogate");
                }
                append_utf8(out, cp);
                break;
            }
            default: error("invalid escape");
            }
        }
    }

    std::string_view t_;
    const std::string &file_;
    size_t i_ = 0;
};

}   // namespace

void append_json_string(std::string &out, std::string_view s)
{
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out.append(buf);
            ++i;
        } else {
            size_t n = utf8_len(s, i);
            if (n == 0) {
                // These three bytes are U+FFFD. Only one input byte is skipped, so good text right
                // after a bad byte is kept.
                out.append("\xef\xbf\xbd");
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }
    out.push_back('"');
}

void append_json_number(std::string &out, double v)
{
    if (std::isnan(v)) {
        out.append("null");
        return;
    }
    if (std::isinf(v))
        v = v > 0 ? 1e100 : -1e100;
    append_double17(out, v);
}

JsonValue parse_json(std::string_view text, const std::string &file)
{
    // The parser lives only for this expression and the tree owns its strings, so `text` is needed
    // no longer than the call.
    return Parser(text, file).document();
}

}   // namespace hvx::fmt
