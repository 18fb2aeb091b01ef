// Environments: life cycle, typed parameter access with its log lines, log
// output and tuning environments.
//
// Log lines are delivered without any library lock held around the user's
// callback: the callback may re-enter the library (even free this very
// environment), and another thread may be waiting for the interpreter lock
// that the callback takes.  Locks guard only the snapshot of the output
// fields and the write to a log file.
#include "store/env.hpp"

#include <cerrno>
#include <cstring>

#include "registry/error.hpp"
#include "store/env_data.hpp"

namespace hvx {

namespace {

struct Known {
    int output_flag = find_param("OutputFlag");
    int log_to_console = find_param("LogToConsole");
    int log_file = find_param("LogFile");
    int jobhost = find_param("Jobhost");
    int worker_pool = find_param("WorkerPool");
    int jh_router = find_param("JHRouter");
    int jh_manager = find_param("JHManager");
    int cloud_host = find_param("CloudHost");
    int cloud_pool = find_param("CloudPool");
};

const Known &known()
{
    static const Known k;
    return k;
}

HVXenv *register_env(std::shared_ptr<EnvData> data)
{
    auto *env = registry::make<HVXenv>();
    env->data = std::move(data);
    return env;
}

void log_change(HVXenv &env, const ParamDef &d, const EnvData &data, int i)
{
    std::string line = std::string("Set parameter ") + d.name;
    if (!(d.flags & kSecretParam))
        line += " to value " + format_param_value(d, data.params.num(i), data.params.str(i));
    log_line(env, line);
}

std::shared_ptr<LogSink> open_log(const std::string &path)
{
    // Append mode: several environments, runs and processes share one log.
    std::FILE *f = std::fopen(path.c_str(), "ae");
    if (!f)
        fail(HVX_ERROR_FILE_WRITE, "cannot open log file '" + path + "': " + std::strerror(errno));
    return std::make_shared<LogSink>(f);
}

}   // namespace

HVXenv *new_env() { return register_env(std::make_shared<EnvData>()); }

EnvData &body(const HVXenv &env)
{
    // A freed environment has dropped its body before its handle was retired.
    if (!env.data)
        fail(HVX_ERROR_NULL_ARGUMENT, "Environment has been freed");
    return *env.data;
}

HVXenv *clone_env(const HVXenv &src)
{
    const EnvData &from = body(src);
    auto data = std::make_shared<EnvData>();
    data->params = from.params;
    data->started = true;
    std::lock_guard<std::mutex> lock(from.output_mutex);
    data->log_cb = from.log_cb;
    data->log_usrdata = from.log_usrdata;
    data->log_file = from.log_file;
    return register_env(std::move(data));
}

void free_env(HVXenv *env)
{
    if (!registry::alive(env, Kind::kEnv))
        return;
    if (env->data)
        discard_tune_envs(*env);
    std::shared_ptr<EnvData> body = std::move(env->data);
    registry::retire(env);
}

bool env_started(const HVXenv &env) { return body(env).started; }

void set_log_callback(HVXenv &env, HVXlogfn cb, void *usrdata)
{
    EnvData &d = body(env);
    std::lock_guard<std::mutex> lock(d.output_mutex);
    d.log_cb = cb;
    d.log_usrdata = cb ? usrdata : nullptr;
}

void start_env(HVXenv &env)
{
    EnvData &d = body(env);
    if (d.started)
        return;
    const Known &k = known();
    // No remote or cloud service exists behind this library; saying so at
    // start beats a later failure deep inside a solve.
    for (int i : {k.cloud_host, k.cloud_pool})
        if (!d.params.str(i).empty())
            fail(HVX_ERROR_CLOUD,
                 std::string("No cloud service available (") + param_table()[i].name + " is set)");
    for (int i : {k.jobhost, k.worker_pool, k.jh_router})
        if (!d.params.str(i).empty())
            fail(HVX_ERROR_NETWORK,
                 std::string("No remote service available (") + param_table()[i].name + " is set)");
    // JHManager "local" selects the batch service on this machine, a
    // "redis://" address the one shared through that Redis server.
    const std::string &manager = d.params.str(k.jh_manager);
    if (!manager.empty() && manager != "local" && manager.rfind("redis://", 0) != 0)
        fail(HVX_ERROR_NETWORK, "No remote service available (JHManager is set)");
    d.started = true;
}

int get_int_param(const HVXenv &env, std::string_view name)
{
    int i = require_param(name);
    require_type(i, kIntParam);
    return static_cast<int>(body(env).params.num(i));
}

double get_dbl_param(const HVXenv &env, std::string_view name)
{
    int i = require_param(name);
    require_type(i, kDblParam);
    return body(env).params.num(i);
}

int get_int_param(const HVXenv &env, int i)
{
    return static_cast<int>(body(env).params.num(i));
}

double get_dbl_param(const HVXenv &env, int i) { return body(env).params.num(i); }

const ParamValues &env_params(const HVXenv &env) { return body(env).params; }

std::string get_str_param(const HVXenv &env, std::string_view name)
{
    int i = require_param(name);
    require_type(i, kStrParam);
    return body(env).params.str(i);
}

void set_int_param(HVXenv &env, std::string_view name, int value)
{
    int i = require_param(name);
    EnvData &d = body(env);
    if (d.params.set_int(i, value))
        log_change(env, param_table()[i], d, i);
}

void set_dbl_param(HVXenv &env, std::string_view name, double value)
{
    int i = require_param(name);
    EnvData &d = body(env);
    if (d.params.set_dbl(i, value))
        log_change(env, param_table()[i], d, i);
}

void set_str_param(HVXenv &env, std::string_view name, std::string_view value)
{
    int i = require_param(name);
    EnvData &d = body(env);
    ParamValues::check_str(i, value);
    if (d.params.str(i) == value)
        return;
    if (i == known().log_file) {
        // Open the new file first: a file that cannot be opened leaves the
        // old value and the old file in place.
        std::shared_ptr<LogSink> sink = value.empty() ? nullptr : open_log(std::string(value));
        std::lock_guard<std::mutex> lock(d.output_mutex);
        d.log_file.swap(sink);
    }
    d.params.set_str(i, value);
    log_change(env, param_table()[i], d, i);
}

void reset_params(EnvData &d)
{
    d.params.reset();
    std::shared_ptr<LogSink> old;
    std::lock_guard<std::mutex> lock(d.output_mutex);
    d.log_file.swap(old);
}

std::vector<HVXenv *> tune_envs(const HVXenv &env)
{
    std::vector<HVXenv *> out;
    for (HVXenv *t : body(env).tune)
        if (t)
            out.push_back(t);
    return out;
}

HVXenv *tune_env(HVXenv &env, int num)
{
    if (num < 0 || num >= kMaxTuneEnvs)
        return nullptr;
    EnvData &d = body(env);
    if (!d.tune[num]) {
        // A parameter copy: the tuner reads its settings, nobody reads its log.
        HVXenv *t = clone_env(env);
        set_log_callback(*t, nullptr, nullptr);
        d.tune[num] = t;
    }
    return d.tune[num];
}

void discard_tune_envs(HVXenv &env)
{
    EnvData &d = body(env);
    for (HVXenv *&t : d.tune) {
        free_env(t);
        t = nullptr;
    }
}

void emit(HVXenv &env, std::string_view text)
{
    // Held for the whole call: the callback may free the environment.
    std::shared_ptr<EnvData> keep = env.data;
    if (!keep)
        return;
    const Known &k = known();
    if (keep->params.num(k.output_flag) == 0)
        return;
    std::shared_ptr<LogSink> sink;
    HVXlogfn cb;
    void *usrdata;
    {
        std::lock_guard<std::mutex> lock(keep->output_mutex);
        sink = keep->log_file;
        cb = keep->log_cb;
        usrdata = keep->log_usrdata;
    }
    if (sink) {
        std::lock_guard<std::mutex> lock(sink->mutex);
        std::fwrite(text.data(), 1, text.size(), sink->file);
        std::fflush(sink->file);
    }
    if (cb && keep->params.num(k.log_to_console) != 0) {
        std::string line(text);
        cb(line.data(), usrdata);
    }
}

void log_line(HVXenv &env, std::string_view text)
{
    if (!text.empty() && text.back() == '\n') {
        emit(env, text);
        return;
    }
    std::string line(text);
    line += '\n';
    emit(env, line);
}

}   // namespace hvx
