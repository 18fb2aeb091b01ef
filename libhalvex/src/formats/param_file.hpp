// param_file.hpp: parameter files, one "Name value" per line.
#pragma once

#include <string>
#include <string_view>

#include "store/objects.hpp"

namespace hvx {

// Reading applies the lines in order through the parameter set calls; a
// failure names the file and line and leaves the earlier lines applied
// (10012 unreadable or malformed, 10007, 10003, 10008).  Writing stores the
// non-default, non-secret parameters (10013 on failure).
void read_param_file(HVXenv &env, const char *path);
void write_param_file(const HVXenv &env, const char *path);

// The same as text: `source` names it in messages.
void read_param_text(HVXenv &env, std::string_view text, const std::string &source);
std::string param_text(const HVXenv &env);

}   // namespace hvx
