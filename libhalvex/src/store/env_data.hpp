// env_data.hpp: the body of an environment.
//
// Invariants: `log_file` is open exactly when the LogFile parameter is not
// empty, and names that file; copies of an environment share its open log
// file until one of them changes LogFile.  Tuning environments are owned
// here and tombstoned with their owner.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "halvex.h"
#include "store/params.hpp"

namespace hvx {

constexpr int kMaxTuneEnvs = 64;

// An append-mode log file; one mutex serialises the lines of every
// environment writing to it.
struct LogSink {
    explicit LogSink(std::FILE *f) : file(f) {}
    ~LogSink() { std::fclose(file); }
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;
    std::FILE *file;
    std::mutex mutex;
};

struct EnvData {
    ParamValues params;
    bool started = false;
    // Only environments made by HVXemptyenvadvinternal belong to the caller;
    // model, tuning and other copies are freed by their owner.
    bool user_owned = false;
    // Guards the three output fields below: a solve may log from its own
    // thread while the caller's thread changes LogFile or the callback.
    // Never held while a line is written or delivered.
    mutable std::mutex output_mutex;
    HVXlogfn log_cb = nullptr;
    void *log_usrdata = nullptr;
    std::shared_ptr<LogSink> log_file;
    std::array<HVXenv *, kMaxTuneEnvs> tune{};
};

// A new registered environment with default parameters, not started.
HVXenv *new_env();

// The body of a live environment.
EnvData &body(const HVXenv &env);

}   // namespace hvx

namespace hvx {

// Services of the environment entry points.
void start_env(HVXenv &env);
HVXenv *tune_env(HVXenv &env, int num);   // NULL for num outside [0, 64)
void discard_tune_envs(HVXenv &env);
// Every parameter back to its default; the log file is closed.
void reset_params(EnvData &d);
// Delivers `text` exactly as given (no newline added) under the output rules.
void emit(HVXenv &env, std::string_view text);

}   // namespace hvx
