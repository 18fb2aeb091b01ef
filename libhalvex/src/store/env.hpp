// env.hpp: what the rest of the library uses of an environment.
//
// Every model owns an environment of its own, a copy of the one it was
// created on (parameters and log callback); the model area creates it with
// clone_env and frees it with the model.
#pragma once

#include <string>
#include <string_view>

#include "store/objects.hpp"

namespace hvx {

// A new, started environment whose parameters and log callback copy `src`.
// Registered like every handle.
HVXenv *clone_env(const HVXenv &src);

// Frees an environment's body and leaves its header as a tombstone.
void free_env(HVXenv *env);

// Typed parameter reads by (case-insensitive) name; an unknown name or a
// wrong type throws Error{kUnknownParameter / kInvalidArgument}.
int get_int_param(const HVXenv &env, std::string_view name);
double get_dbl_param(const HVXenv &env, std::string_view name);
std::string get_str_param(const HVXenv &env, std::string_view name);

// One log line under the environment's output rules (OutputFlag,
// LogToConsole, LogFile).  A trailing newline is added when missing.
void log_line(HVXenv &env, std::string_view text);

}  // namespace hvx
