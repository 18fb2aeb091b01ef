// redis_backend.cpp: requests kept in a Redis server that any number of
// machines share (JHManager "redis://host[:port][/db]").
//
// Keys, all under the prefix "hvxb:":
//   hvxb:<id>        hash: model, params (secrets never written), status,
//                    errorcode, errormessage, solution
//   hvxb:pending     set of the IDs in state SUBMITTED (what workers serve)
//   hvxb:<id>:claim  the claim of the process solving the request: a random
//                    token with a short expiry that the solving process
//                    renews from a thread of its own; when that process
//                    dies the claim runs out and the request is served again
// Every state change is one Lua script, so it is atomic on the server.
//
// The password is the ServerPassword parameter, which is never written to a
// file or a log line; a password inside the URL is refused, since the URL is
// an ordinary parameter.
#include "batch/backend.hpp"
#include "registry/error.hpp"

#ifdef HVX_WITH_REDIS

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

namespace hvx::batch {

namespace {

// Has to stay well above kRenewMillis so that a late renewal does not cost the claim: set at 0 ms
// it would lapse at 3000, but the renewal near 1000 moves that to about 4000.
constexpr int kClaimMillis = 3000;   // expiry of a claim not renewed
constexpr int kRenewMillis = 1000;

struct Address {
    std::string host;
    int port = 6379;
    int db = 0;
};

Address parse_url(const std::string &url)
{
    std::string rest = url.substr(std::strlen("redis://"));
    if (rest.find('@') != std::string::npos)
        fail(HVX_ERROR_SECURITY, "put the batch service password in ServerPassword, not in "
                                 "JHManager");
    Address a;
    size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    if (slash != std::string::npos && slash + 1 < rest.size()) {
        try {
            a.db = std::stoi(rest.substr(slash + 1));
        } catch (...) {
            fail(HVX_ERROR_INVALID_ARGUMENT, "bad database number in JHManager");
        }
    }
    size_t colon = hostport.rfind(':');
    a.host = hostport.substr(0, colon);
    if (colon != std::string::npos) {
        try {
            a.port = std::stoi(hostport.substr(colon + 1));
        } catch (...) {
            fail(HVX_ERROR_INVALID_ARGUMENT, "bad port in JHManager");
        }
    }
    if (a.host.empty())
        fail(HVX_ERROR_INVALID_ARGUMENT, "no host in JHManager");
    return a;
}

// Owns one hiredis reply and frees it on scope exit, also when a check throws before the data is
// used. It must not be copied, since both copies would free the same pointer.
struct Reply {
    redisReply *r = nullptr;
    ~Reply()
    {
        if (r)
            freeReplyObject(r);
    }
};

// A blocking connection, authenticated and on its database once constructed. A hiredis context
// must not be used by two threads at once, which is why RedisClaim opens its own instead of
// borrowing the back end's.
class Connection {
public:
    Connection(const Address &a, const std::string &password, double timeout)
    {
        timeval tv{static_cast<long>(timeout), 0};
        c_ = redisConnectWithTimeout(a.host.c_str(), a.port, tv);
        if (!c_ || c_->err)
            fail(HVX_ERROR_NETWORK, "cannot reach the batch service at " + a.host + ":" +
                                        std::to_string(a.port) + ": " +
                                        (c_ ? c_->errstr : "out of memory"));
        redisSetTimeout(c_, tv);
        // AUTH comes before SELECT, because a server that requires a password refuses other
        // commands until then. It bypasses run() so that a refusal is reported as a security error
        // instead of a network one; %b takes the length, so spaces in the password survive.
        if (!password.empty()) {
            Reply r{static_cast<redisReply *>(
                redisCommand(c_, "AUTH %b", password.data(), password.size()))};
            check(r, "authentication");
            if (r.r->type == REDIS_REPLY_ERROR)
                fail(HVX_ERROR_SECURITY, "the batch service refused the password");
        }
        if (a.db != 0)
            command_int({"SELECT", std::to_string(a.db)});
    }
    ~Connection()
    {
        if (c_)
            redisFree(c_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs one command given as separate (binary-safe) arguments.
    void run(const std::vector<std::string> &args, Reply &out)
    {
        std::vector<const char *> argv;
        std::vector<size_t> lens;
        for (const std::string &s : args) {
            argv.push_back(s.data());
            lens.push_back(s.size());
        }
        // out must come in empty: a reply it already held would be overwritten without being
        // freed.
        out.r = static_cast<redisReply *>(
            redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data()));
        check(out, args.front().c_str());
        if (out.r->type == REDIS_REPLY_ERROR)
            fail(HVX_ERROR_NETWORK, std::string("the batch service refused ") + args.front() +
                                        ": " + std::string(out.r->str, out.r->len));
    }

    long long command_int(const std::vector<std::string> &args)
    {
        Reply r;
        run(args, r);
        return r.r->type == REDIS_REPLY_INTEGER ? r.r->integer : 0;
    }

private:
    void check(const Reply &r, const char *what)
    {
        if (!r.r)
            fail(HVX_ERROR_NETWORK, std::string("the batch service did not answer (") + what +
                                        "): " + (c_->errstr[0] ? c_->errstr : "no reply"));
    }
    redisContext *c_ = nullptr;
};

std::string key(const std::string &id) { return "hvxb:" + id; }

// Changes the status if the current one is among those listed. KEYS are the request hash and the
// pending set; ARGV holds the ID, new status, error code, message and solution, then from index 6
// the statuses it may leave. Returns -1 for a missing request, 0 when the current status is not
// listed, 1 when changed. The literal '2' has to match kSubmitted: entering it adds the ID to the
// pending set, entering another status removes it.
const char kTransition[] =
    "local s = redis.call('HGET', KEYS[1], 'status')\n"
    "if not s then return -1 end\n"
    "for i = 6, #ARGV do\n"
    "  if s == ARGV[i] then\n"
    "    redis.call('HSET', KEYS[1], 'status', ARGV[2], 'errorcode', ARGV[3],\n"
    "               'errormessage', ARGV[4])\n"
    "    if ARGV[5] ~= '' then redis.call('HSET', KEYS[1], 'solution', ARGV[5])\n"
    "    elseif ARGV[2] == '2' then redis.call('HDEL', KEYS[1], 'solution') end\n"
    "    if ARGV[2] == '2' then redis.call('SADD', KEYS[2], ARGV[1])\n"
    "    else redis.call('SREM', KEYS[2], ARGV[1]) end\n"
    "    return 1\n"
    "  end\n"
    "end\n"
    "return 0\n";

// Compares the token and moves the expiry in one script; as two commands, the claim could lapse
// and pass to another process in between, and this one would extend a claim it does not own.
const char kRenew[] = "if redis.call('GET', KEYS[1]) == ARGV[1] then\n"
                      "  return redis.call('PEXPIRE', KEYS[1], ARGV[2]) end\n"
                      "return 0\n";

// The token test keeps a holder whose claim has already expired from deleting the claim of the
// process that took over.
const char kRelease[] =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end\n"
    "return 0\n";

// Holds the claim key and renews it until destroyed.
class RedisClaim : public Claim {
public:
    RedisClaim(Address a, std::string password, double timeout, std::string claim_key,
               std::string token)
        : a_(std::move(a)), password_(std::move(password)), timeout_(timeout),
          key_(std::move(claim_key)), token_(std::move(token))
    {
        renewer_ = std::thread([this] { renew(); });
    }
    ~RedisClaim() override
    {
        {
            // Setting stop_ under the mutex closes the gap between the renewer's test of it and
            // its sleep, where the notification would be lost and join() would wait out the
            // interval.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // Joined before the release so that no renewal can follow it, and before the members the
        // thread uses are destroyed.
        renewer_.join();
        try {
            Connection c(a_, password_, timeout_);
            c.command_int({"EVAL", kRelease, "1", key_, token_});
        } catch (...) {
            // The claim runs out by itself.
        }
    }

private:
    void renew()
    {
        try {
            Connection c(a_, password_, timeout_);
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for returns false after 1000 ms without a stop, which runs a renewal, and true
            // as soon as stop_ is seen. The mutex is held during the command, so the destructor
            // may have to wait for one exchange to finish.
            while (!wake_.wait_for(lock, std::chrono::milliseconds(kRenewMillis),
                                   [this] { return stop_; }))
                c.command_int({"EVAL", kRenew, "1", key_, token_, std::to_string(kClaimMillis)});
        } catch (...) {
            // Without renewal the claim runs out and another process may
            // solve the request again; its outcome is stored only once.
        }
    }

    Address a_;
    std::string password_;
    double timeout_;
    std::string key_, token_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread renewer_;
};

class RedisBackend : public Backend {
public:
    RedisBackend(const std::string &url, std::string password, double timeout)
        : a_(parse_url(url)), password_(std::move(password)), timeout_(timeout),
          c_(a_, password_, timeout_)
    {
    }

    // HSETNX reserves the ID by writing its status, so of two creators drawing the same ID one
    // gets 0 and draws again. While the other fields are filled in, the request is CREATED and not
    // in the pending set; the transition at the end is what shows it to workers.
    std::string create(const std::string &model, const std::string &params) override
    {
        for (;;) {
            std::string id = new_id();
            Reply r;
            c_.run({"HSETNX", key(id), "status", std::to_string(kCreated)}, r);
            if (r.r->integer == 0)
                continue;   // taken: draw again
            c_.command_int({"HSET", key(id), "model", model, "params", params, "errorcode", "0",
                            "errormessage", ""});
            transition(id, {kCreated}, {kSubmitted, 0, ""}, nullptr);
            return id;
        }
    }

    bool exists(const std::string &id) override { return c_.command_int({"EXISTS", key(id)}) == 1; }

    // HMGET answers with one element per field, nil for an absent one, so a missing request shows
    // as a nil status and not as an error reply.
    State state(const std::string &id) override
    {
        Reply r;
        c_.run({"HMGET", key(id), "status", "errorcode", "errormessage"}, r);
        if (r.r->type != REDIS_REPLY_ARRAY || r.r->elements != 3 ||
            r.r->element[0]->type != REDIS_REPLY_STRING)
            fail(HVX_ERROR_INVALID_ARGUMENT, "Unknown batch ID");
        auto text = [&](size_t i) {
            const redisReply *e = r.r->element[i];
            return e->type == REDIS_REPLY_STRING ? std::string(e->str, e->len) : std::string();
        };
        State s;
        s.status = state_number(text(0), "status");
        s.error_code = text(1).empty() ? 0 : state_number(text(1), "errorcode");
        check_status(s.status);
        s.error_message = text(2);
        return s;
    }

    // Returns false and leaves the request untouched when its status is not in from. The from list
    // is appended last because the script reads it from index 6 to the end, so new arguments
    // cannot simply be added after it.
    bool transition(const std::string &id, std::initializer_list<int> from, const State &to,
                    const std::string *solution) override
    {
        std::vector<std::string> args{"EVAL",
                                      kTransition,
                                      "2",
                                      key(id),
                                      "hvxb:pending",
                                      id,
                                      std::to_string(to.status),
                                      std::to_string(to.error_code),
                                      to.error_message,
                                      solution ? *solution : std::string()};
        for (int s : from)
            args.push_back(std::to_string(s));
        long long r = c_.command_int(args);
        if (r < 0)
            fail(HVX_ERROR_INVALID_ARGUMENT, "Unknown batch ID");
        return r == 1;
    }

    // SET with NX and PX creates the key and its expiry in one step, so a process dying right
    // after it leaves no lasting claim. If the key exists the reply is nil instead of a status,
    // and the caller gets null. The token comes from new_id() for its randomness; it names no
    // request.
    std::unique_ptr<Claim> claim(const std::string &id) override
    {
        std::string token = new_id();
        Reply r;
        c_.run({"SET", key(id) + ":claim", token, "NX", "PX", std::to_string(kClaimMillis)}, r);
        if (r.r->type != REDIS_REPLY_STATUS)
            return nullptr;
        return std::make_unique<RedisClaim>(a_, password_, timeout_, key(id) + ":claim", token);
    }

    void inputs(const std::string &id, std::string &model, std::string &params) override
    {
        Reply r;
        c_.run({"HMGET", key(id), "model", "params"}, r);
        if (r.r->type != REDIS_REPLY_ARRAY || r.r->elements != 2 ||
            r.r->element[0]->type != REDIS_REPLY_STRING)
            fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request's model is missing");
        model.assign(r.r->element[0]->str, r.r->element[0]->len);
        if (r.r->element[1]->type == REDIS_REPLY_STRING)
            params.assign(r.r->element[1]->str, r.r->element[1]->len);
    }

    std::string solution(const std::string &id) override
    {
        Reply r;
        c_.run({"HGET", key(id), "solution"}, r);
        if (r.r->type != REDIS_REPLY_STRING)
            fail(HVX_ERROR_DATA_NOT_AVAILABLE, "the request has no solution");
        return std::string(r.r->str, r.r->len);
    }

    // With the claim key gone too, a solver still at work finds its renewals do nothing, and
    // process() learns from exists() that there is no request left to store the outcome in.
    void remove(const std::string &id) override
    {
        c_.command_int({"DEL", key(id), key(id) + ":claim"});
        c_.command_int({"SREM", "hvxb:pending", id});
    }

    std::string log_path(const std::string &) override { return std::string(); }

private:
    Address a_;
    std::string password_;
    double timeout_;
    // Declared last: members are built in this order, and the connection reads the address,
    // password and timeout above it.
    Connection c_;
};

}   // namespace

std::shared_ptr<Backend> redis_backend(const std::string &url, const std::string &password,
                                       double timeout)
{
    return std::make_shared<RedisBackend>(url, password, timeout);
}

}   // namespace hvx::batch

#else

namespace hvx::batch {

std::shared_ptr<Backend> redis_backend(const std::string &, const std::string &, double)
{
    fail(HVX_ERROR_NETWORK, "this library was built without the Redis batch service");
}

}   // namespace hvx::batch

#endif
