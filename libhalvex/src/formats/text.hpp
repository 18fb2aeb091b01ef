// text.hpp: what every file format shares: whole-file input and output
// (".gz" names are inflated and deflated), line scanning, number parsing and
// printing, and the parse error that names the file and the line.
//
// File names are used exactly as given: no expansion, no shell, and no
// other file is opened.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "registry/utf8.hpp"

namespace hvx::fmt {

// The whole content of `path`; a name ending in ".gz" (any case) is
// inflated.  Failure throws Error{HVX_ERROR_FILE_READ} naming the file.
std::string read_file(const std::string &path);

// Replaces `path` with `data` (deflated for ".gz").  Failure throws
// Error{HVX_ERROR_FILE_WRITE} naming the file.
void write_file(const std::string &path, std::string_view data);

// The lower-cased extension without a trailing ".gz": "mps" for "a.MPS.gz".
std::string file_kind(std::string_view path);

// A copy of `s` fit for messages: valid UTF-8 and printable characters are
// kept, anything else becomes '?', and long texts are cut.
std::string printable(std::string_view s, size_t max = 200);

// Throws Error{HVX_ERROR_FILE_READ} with "file 'f', line n: what".
// `s` with each byte that is not part of a valid UTF-8 sequence (see
// registry/utf8.hpp) replaced by U+FFFD.  Names read from files pass
// through it once, so every later read of a name is valid text.
std::string utf8_text(std::string_view s);

[[noreturn]] void parse_error(const std::string &file, size_t line, std::string_view what);

// Splits a text into lines (LF or CRLF); `number` is 1-based.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view &line);
    size_t number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

// Blanks separate fields: the space and every control character but the
// line feed, which LineReader has already taken.
inline bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trim(std::string_view s);

// Splits at white space into at most `max` tokens; returns the number of
// tokens found, which is max + 1 when more were present.
int split(std::string_view line, std::string_view *out, int max);

bool equals_ci(std::string_view a, std::string_view b);
bool starts_with_ci(std::string_view s, std::string_view prefix);

// Parses a whole token as a double: an optional sign, decimal or exponent
// forms, "inf"/"infinity" in any case.  NaN and trailing text fail.
bool parse_double(std::string_view tok, double &out);
// The value of an unsigned decimal token that std::from_chars found out of
// range: HUGE_VAL when it overflows, 0 when it underflows.
double out_of_range_value(std::string_view tok);
bool parse_int(std::string_view tok, int &out);

// The shortest text that reads back as the same double, with +-1e100 for
// infinite values.
void append_double(std::string &out, double v);
// "%.17g"-style text, the form of solution files.
void append_double17(std::string &out, double v);

// Default names of unnamed objects, by position.
std::string default_col_name(int i);
std::string default_row_name(int i);
std::string default_qc_name(int i);

}   // namespace hvx::fmt
