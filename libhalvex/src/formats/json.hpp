// json.hpp: the little JSON this library writes (solutions, attribute
// files) and reads (attribute files).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvx::fmt {

// Appends `s` as a JSON string (quoted, escaped; invalid UTF-8 bytes become
// U+FFFD so the text stays valid UTF-8).
void append_json_string(std::string &out, std::string_view s);
// Appends a number in "%.17g" form; NaN is written as null, an IEEE
// infinity as +-1e100.
void append_json_number(std::string &out, double v);

struct JsonMember;

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool b = false;
    double num = 0.0;
    std::string str;
    std::vector<JsonValue> items;
    // Members in file order (keys may repeat; later ones win when applied).
    // A vector of a type completed below: a std::pair holding JsonValue
    // could not be named inside JsonValue itself.
    std::vector<JsonMember> members;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Parses a whole JSON text.  Errors throw Error{HVX_ERROR_FILE_READ} naming `file`
// and the line.
JsonValue parse_json(std::string_view text, const std::string &file);

}   // namespace hvx::fmt
