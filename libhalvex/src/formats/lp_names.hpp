// lp_names.hpp: the characters of a name in an LP file, shared by the reader
// and the writer so that every name the writer keeps reads back as one name.
// A name starts with a letter, a byte above 127 or one of the listed marks,
// and goes on with those, digits, '.' and '/'.
#pragma once

namespace hvx::fmt {

inline bool lp_name_start(unsigned char c)
{
    if (c >= 128 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '"':
    case '#':
    case '$':
    case '%':
    case '&':
    case '(':
    case ')':
    case ',':
    case ';':
    case '?':
    case '@':
    case '_':
    case '`':
    case '\'':
    case '{':
    case '}':
    case '|':
    case '~': return true;
    default: return false;
    }
}

inline bool lp_name_char(unsigned char c)
{
    return lp_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

}   // namespace hvx::fmt
