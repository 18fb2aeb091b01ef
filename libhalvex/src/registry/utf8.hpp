// utf8.hpp: checks of UTF-8 text, for every layer that takes text in.
#pragma once

#include <cstddef>
#include <string_view>

namespace hvx {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (overlong forms and surrogates included).
inline size_t utf8_length(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    size_t n = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k)
        ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok && n == 2)
        ok = c >= 0xc2;
    if (ok && n == 3) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        ok = !(c == 0xe0 && d < 0xa0) && !(c == 0xed && d >= 0xa0);
    }
    if (ok && n == 4) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        ok = c <= 0xf4 && !(c == 0xf0 && d < 0x90) && !(c == 0xf4 && d >= 0x90);
    }
    return ok ? n : 0;
}

// Whether all of s is valid UTF-8.
inline bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

}   // namespace hvx
