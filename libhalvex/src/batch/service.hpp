// service.hpp: the batch service behind HVXoptimizebatch and the batch
// handle calls.
//
// A request lives in a back end (backend.hpp) that any process of the same
// user reaches: its model, its parameters (secrets are never written), its
// state and, once solved, its JSON solution.  The state moves CREATED ->
// SUBMITTED -> COMPLETED, FAILED or ABORTED, always as one atomic change, so
// another process following the request sees one state or the next, never a
// torn one.  A request is solved by whoever first claims it; a claim dies
// with its process, so a request whose solver died is picked up again by
// the next one that looks, never lost.
//
// IDs are made here; any other text is refused before the back end is
// asked, so an ID can never name a path or key outside the service's own.
#pragma once

#include <memory>
#include <string>

#include "store/model.hpp"

namespace hvx::batch {

// Request states as the BatchStatus attribute numbers them.
enum Status : int {
#define HVX_BATCH_STATUS(name, id, code) k##id = code,
#include "hvx_status_table.inc"
#undef HVX_BATCH_STATUS
};

struct State {
    int status = kCreated;
    int error_code = 0;
    std::string error_message;
};

class Backend;

// 10022 unless the env selects the batch service (JHBatchMode 1 and
// JHManager "local" or a "redis://" address).
void check_configured(const HVXenv &env);

// 10003 "Invalid batch ID" for anything not of the form the service makes.
void check_id(const char *id);

// True when submitted requests are left to workers (or to HVXupdatebatch):
// HALVEX_BATCH_DEFER=1 in the process environment.
bool deferred();

// Stores the committed model with its env's parameters as a new request and
// returns its ID; the request is solved at once unless deferred.
std::string submit(ModelData &m);

// Solves the request when it is SUBMITTED and nobody else holds its claim;
// returns whether this call solved it.
bool process(Backend &b, const std::string &id);

void abort(Backend &b, const std::string &id);   // CREATED or SUBMITTED -> ABORTED
void retry(Backend &b, const std::string &id);   // FAILED or ABORTED -> SUBMITTED
void discard(Backend &b, const std::string &id);
// The stored JSON solution; 10005 unless the request is COMPLETED.
std::string solution(Backend &b, const std::string &id);

}   // namespace hvx::batch

namespace hvx {

// The body of a batch handle: the request's ID, its back end, its own env
// (freed with the handle) and the attributes as loaded at open or at the
// last update.
struct BatchData {
    BatchData() = default;
    BatchData(const BatchData &) = delete;
    BatchData &operator=(const BatchData &) = delete;
    ~BatchData();

    HVXenv *env = nullptr;
    std::shared_ptr<batch::Backend> backend;
    std::string id;
    batch::State state;
    std::string out_text;   // the last string attribute handed out
};

}   // namespace hvx
