// service.hpp: the batch service behind HVXoptimizebatch and the batch
// handle calls.
//
// A request lives in a store that any process of the same user reaches:
// its model, its parameters (secrets are never written), its state and,
// once solved, its JSON solution.  The state moves CREATED -> SUBMITTED ->
// COMPLETED, FAILED or ABORTED, always as one atomic change under the
// request's lock, so another process following the request sees one state
// or the next, never a torn one.  A request is solved by whoever first
// claims it; a claim dies with its process, so a request whose solver died
// is picked up again by the next one that looks, never lost.
//
// IDs are made here ("hvxb-" and 32 lowercase hex digits from the kernel's
// random source); any other text is refused before any file is touched, so
// an ID can never name a path outside the store.
#pragma once

#include <string>

#include "store/model.hpp"

namespace hvx::batch {

enum Status : int { kCreated = 1, kSubmitted = 2, kAborted = 3, kFailed = 4, kCompleted = 5 };

struct State {
    int status = kCreated;
    int error_code = 0;
    std::string error_message;
};

// 10022 unless the env selects the service (JHBatchMode 1, JHManager "local").
void check_configured(const HVXenv &env);

// 10003 "Invalid batch ID" for anything not made by submit().
void check_id(const char *id);

// Stores the committed model with its env's parameters as a new request and
// returns its ID.  The request is solved at once unless requests are left to
// workers (HALVEX_BATCH_DEFER=1).
std::string submit(ModelData &m);

// The request's state; 10003 "Unknown batch ID" when the store has none.
State load(const std::string &id);

// Solves the request when it is SUBMITTED and nobody else holds its claim;
// returns whether this call solved it.
bool process(const std::string &id);

// True when submitted requests are left to workers or to HVXupdatebatch.
bool deferred();

void abort(const std::string &id);   // CREATED or SUBMITTED -> ABORTED
void retry(const std::string &id);   // FAILED or ABORTED -> SUBMITTED (then solved unless deferred)
void discard(const std::string &id);   // the request's data is removed

// The stored JSON solution; 10005 unless the request is COMPLETED.
std::string solution(const std::string &id);

}   // namespace hvx::batch

namespace hvx {

// The body of a batch handle: the request's ID, its own env (freed with the
// handle) and the attributes as loaded at open or at the last update.
struct BatchData {
    BatchData() = default;
    BatchData(const BatchData &) = delete;
    BatchData &operator=(const BatchData &) = delete;
    ~BatchData();

    HVXenv *env = nullptr;
    std::string id;
    batch::State state;
    std::string out_text;   // the last string attribute handed out
};

}   // namespace hvx
