// backend.hpp: where batch requests are kept.
//
// One interface, two back ends: a store folder on this machine (the
// default, JHManager "local") and a Redis server shared by any number of
// machines (JHManager "redis://host:port[/db]", built when hiredis is
// found).  The service logic (service.cpp) is the same over both; a back
// end keeps the requests and makes each state change atomic.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "batch/service.hpp"
#include "store/objects.hpp"

namespace hvx::batch {

// The exclusive right to solve one request; given up when destroyed, and
// lost when its process dies.
struct Claim {
    virtual ~Claim() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // A new request in state SUBMITTED holding the model and parameter
    // texts; returns its ID.
    virtual std::string create(const std::string &model, const std::string &params) = 0;
    // false when the back end holds no request of that ID.
    virtual bool exists(const std::string &id) = 0;
    // The request's state; 10003 "Unknown batch ID" when there is none.
    virtual State state(const std::string &id) = 0;
    // Atomically: when the state is one of `from`, it becomes `to` (and the
    // solution, when given, is stored with it).  False when the state was
    // another one.  A request moved back to SUBMITTED loses its solution.
    virtual bool transition(const std::string &id, std::initializer_list<int> from, const State &to,
                            const std::string *solution) = 0;
    // The claim, or null while another process holds it.
    virtual std::unique_ptr<Claim> claim(const std::string &id) = 0;
    virtual void inputs(const std::string &id, std::string &model, std::string &params) = 0;
    // The stored solution (10005 when there is none).
    virtual std::string solution(const std::string &id) = 0;
    virtual void remove(const std::string &id) = 0;
    // Where the solve of a request logs; empty for no log file.
    virtual std::string log_path(const std::string &id) = 0;
};

// The back end an environment's JHManager selects; 10022 when the env does
// not select the batch service (JHBatchMode 1 and a known JHManager).
std::shared_ptr<Backend> backend_for(const HVXenv &env);

std::shared_ptr<Backend> folder_backend();
// Connects to the Redis server of a "redis://" JHManager; the password, when
// the server wants one, is the ServerPassword parameter.
std::shared_ptr<Backend> redis_backend(const std::string &url, const std::string &password,
                                       double timeout);

// A number of a stored request state: a whole number within int, else the
// state is corrupt (10012); a status outside CREATED..COMPLETED likewise.
int state_number(double v, const char *what);
int state_number(std::string_view text, const char *what);
void check_status(int status);

// "hvxb-" and 32 lowercase hex digits from the kernel's random source.
std::string new_id();

}   // namespace hvx::batch
