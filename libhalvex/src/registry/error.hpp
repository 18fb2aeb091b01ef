// error.hpp: the exception thrown below the entry points.
//
// Code below the entries reports a refusal by throwing hvx::Error with one
// of the HVX_ERROR_ codes of halvex.h and a text naming the cause; the entry
// that catches it prefixes the call's name and keeps the text on the handle.
#pragma once

#include <string>

#include "halvex.h"

namespace hvx {

struct Error {
    int code;
    std::string text;
};

[[noreturn]] inline void fail(int code, std::string text) { throw Error{code, std::move(text)}; }

}   // namespace hvx
