// env.hpp: what the rest of the library uses of an environment.
//
// Every model owns an environment of its own, a copy of the one it was
// created on (parameters and log callback); the model area creates it with
// clone_env and frees it with the model.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvex.h"
#include "store/objects.hpp"
#include "store/params.hpp"

namespace hvx {

// A new, started environment whose parameters and log callback copy `src`.
// Registered like every handle.
HVXenv *clone_env(const HVXenv &src);

// Frees an environment's body (and the tuning environments it owns) and
// leaves its header as a tombstone.
void free_env(HVXenv *env);

// False until HVXstartenv succeeded; copies are started from birth.
bool env_started(const HVXenv &env);

// Installs (cb != NULL) or removes the environment's log callback.
void set_log_callback(HVXenv &env, HVXlogfn cb, void *usrdata);

// Typed parameter reads by (case-insensitive) name; an unknown name or a
// wrong type throws Error{HVX_ERROR_UNKNOWN_PARAMETER / HVX_ERROR_INVALID_ARGUMENT}.
int get_int_param(const HVXenv &env, std::string_view name);
double get_dbl_param(const HVXenv &env, std::string_view name);
std::string get_str_param(const HVXenv &env, std::string_view name);

// The same reads by parameter number (param_id), which checked the type:
// no name to lower and hash on a path run on every solve.
int get_int_param(const HVXenv &env, int i);
double get_dbl_param(const HVXenv &env, int i);
const ParamValues &env_params(const HVXenv &env);

// Typed parameter writes, with the checks and the "Set parameter" log line
// of the HVXset*param calls.  Errors throw (10007, 10003, 10008, 10013).
void set_int_param(HVXenv &env, std::string_view name, int value);
void set_dbl_param(HVXenv &env, std::string_view name, double value);
void set_str_param(HVXenv &env, std::string_view name, std::string_view value);

// The tuning environments created so far (HVXgettuneenv), by number.
std::vector<HVXenv *> tune_envs(const HVXenv &env);

// One log line under the environment's output rules (OutputFlag,
// LogToConsole, LogFile).  A trailing newline is added when missing.
void log_line(HVXenv &env, std::string_view text);

}   // namespace hvx
