// service.cpp: the batch service over any back end: submission, solving a
// request, and the state changes the batch handle asks for.
#include "batch/service.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <thread>

#include "batch/backend.hpp"
#include "formats/data_files.hpp"
#include "formats/model_files.hpp"
#include "formats/param_file.hpp"
#include "formats/store_glue.hpp"
#include "registry/error.hpp"
#include "solve/optimize.hpp"
#include "store/env.hpp"
#include "store/env_data.hpp"

namespace hvx::batch {

namespace {

constexpr const char kPrefix[] = "hvxb-";
// The five characters of kPrefix, then two hex digits for each of the 16 random bytes.
constexpr size_t kIdLength = 5 + 32;

// Solves a stored request: the state it leads to, and the solution text of
// a completed one.
State solve_request(Backend &b, const std::string &id, std::string &json)
{
    // A library error or standard exception inside the try block, from missing inputs to a failed
    // solve, becomes a FAILED state instead of leaving this function, so process() can store it.
    State out;
    HVXenv *base = new_env();
    try {
        std::string model, params;
        b.inputs(id, model, params);
        fmt::ModelImage img = fmt::read_mps(model, "model.mps");
        std::shared_ptr<ModelData> m = fmt::model_from_image(img, *base, "model.mps");
        read_param_text(*m->env, params, "params.prm");
        // The request's own log, whatever log file the submitter used.
        set_str_param(*m->env, "LogFile", b.log_path(id));
        solve::run_optimize(*m, {});
        json = fmt::json_solution(*m);
        out.status = kCompleted;
    } catch (const Error &e) {
        out = {kFailed, e.code, e.text};
    } catch (const std::bad_alloc &) {
        out = {kFailed, HVX_ERROR_OUT_OF_MEMORY, "out of memory"};
    } catch (const std::exception &e) {
        out = {kFailed, HVX_ERROR_INTERNAL, e.what()};
    }
    // The local model and image went out of scope with the try block, so the env they were built
    // on is freed after them.
    free_env(base);
    return out;
}

}   // namespace

// getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
// from got until 16 are in. The high digit of a byte comes first: 0xaf becomes "af".
std::string new_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(HVX_ERROR_INTERNAL, std::string("no random bytes: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id = kPrefix;
    for (unsigned char c : bytes) {
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

void check_id(const char *id)
{
    if (!id)
        fail(HVX_ERROR_NULL_ARGUMENT, "NULL batch ID");
    const size_t n = std::strlen(id);
    bool ok = n == kIdLength && std::strncmp(id, kPrefix, 5) == 0;
    for (size_t i = 5; ok && i < n; ++i)
        ok = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    if (!ok)
        fail(HVX_ERROR_INVALID_ARGUMENT, "Invalid batch ID");
}

// The negated range test also refuses NaN, for which both comparisons are false, and it precedes
// the cast, which is undefined outside the range of int. 3.0 gives 3; 2.5 is refused.
int state_number(double v, const char *what)
{
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v))
        fail(HVX_ERROR_FILE_READ, std::string("the request's state is corrupt: ") + what +
                                      " is not a whole number in range");
    return static_cast<int>(v);
}

// from_chars stops at the first character that does not fit, so the end pointer is compared as
// well: "12x" parses as 12 but is refused.
int state_number(std::string_view text, const char *what)
{
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty())
        fail(HVX_ERROR_FILE_READ, std::string("the request's state is corrupt: ") + what +
                                      " is not a whole number in range");
    return v;
}

void check_status(int status)
{
    if (status < kCreated || status > kCompleted)
        fail(HVX_ERROR_FILE_READ,
             "the request's state is corrupt: unknown status " + std::to_string(status));
}

bool deferred()
{
    const char *d = std::getenv("HALVEX_BATCH_DEFER");
    return d && std::strcmp(d, "1") == 0;
}

// The back end is opened first, so a bad configuration is reported before the model is updated or
// read.
std::string submit(ModelData &m)
{
    std::shared_ptr<Backend> b = backend_for(*m.env);
    m.update();
    std::string model, params;
    {
        // The caller runs without the interpreter lock: other threads'
        // calls on this model are refused while it is being read, as
        // during a solve.
        struct Reading {
            ModelData &m;
            explicit Reading(ModelData &md) : m(md)
            {
                // Written before the release store, so a thread that sees solving as true through
                // an acquire load also sees which thread set it.
                m.solve_thread = std::this_thread::get_id();
                m.solving.store(true, std::memory_order_release);
            }
            // Clears the flag also when writing the model throws; otherwise the model would stay
            // marked as solving.
            ~Reading() { m.solving.store(false, std::memory_order_release); }
        } reading(m);
        HVXenv &log_env = *m.env;
        model = fmt::write_mps(fmt::image_of(m),
                               [&](std::string_view line) { log_line(log_env, line); });
        params = param_text(*m.env);
    }
    std::string id = b->create(model, params);
    if (!deferred())
        process(*b, id);
    return id;
}

// The claim is taken before the status is read: in the other order, another process could finish
// and release its claim between the two steps, and the request would be solved twice. The claim
// lives until return, so it also covers storing the outcome.
bool process(Backend &b, const std::string &id)
{
    std::unique_ptr<Claim> claim = b.claim(id);
    if (!claim)
        return false;   // being solved in another process
    if (b.state(id).status != kSubmitted)
        return false;
    std::string json;
    State outcome = solve_request(b, id, json);
    // The Redis transition() throws for a request that no longer exists, so a discard during the
    // solve is caught here and still counts as solved.
    if (!b.exists(id))
        return true;   // discarded meanwhile
    // An abort while the solve ran wins over its outcome.
    b.transition(id, {kSubmitted}, outcome, outcome.status == kCompleted ? &json : nullptr);
    return true;
}

// A running solve is not stopped; its later move from SUBMITTED finds ABORTED, returns false and
// so drops the outcome.
void abort(Backend &b, const std::string &id)
{
    if (!b.transition(id, {kCreated, kSubmitted}, {kAborted, 0, ""}, nullptr))
        fail(HVX_ERROR_INVALID_ARGUMENT, "only a created or submitted request can be aborted");
}

void retry(Backend &b, const std::string &id)
{
    if (!b.transition(id, {kFailed, kAborted}, {kSubmitted, 0, ""}, nullptr))
        fail(HVX_ERROR_INVALID_ARGUMENT, "only a failed or aborted request can be retried");
    if (!deferred())
        process(b, id);
}

void discard(Backend &b, const std::string &id)
{
    b.state(id);   // 10003 for an unknown request
    b.remove(id);
}

// Existence is tested first because the Redis state() would report a discarded request as an
// unknown ID instead.
std::string solution(Backend &b, const std::string &id)
{
    if (!b.exists(id))
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request has been discarded");
    if (b.state(id).status != kCompleted)
        fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request has no solution (not completed)");
    return b.solution(id);
}

void check_configured(const HVXenv &env)
{
    const std::string manager = get_str_param(env, "JHManager");
    if (get_int_param(env, "JHBatchMode") != 1 ||
        (manager != "local" && manager.rfind("redis://", 0) != 0))
        fail(HVX_ERROR_NETWORK, "Batch optimization needs JHBatchMode=1 and JHManager=local "
                                "(or a redis:// address)");
}

std::shared_ptr<Backend> backend_for(const HVXenv &env)
{
    check_configured(env);
    const std::string manager = get_str_param(env, "JHManager");
    if (manager == "local")
        return folder_backend();
    return redis_backend(manager, get_str_param(env, "ServerPassword"),
                         get_int_param(env, "ServerTimeout"));
}

}   // namespace hvx::batch
