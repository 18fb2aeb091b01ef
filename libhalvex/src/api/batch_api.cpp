// Batch requests: submission, the batch handle and its attributes.
//
// Failures of the calls on a handle are reported on the handle's own env
// (HVXgetbatchenv), which lives exactly as long as the handle; opening a
// handle reports on the env it was asked on, submission on the model.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "api/entry.hpp"
#include "batch/backend.hpp"
#include "batch/service.hpp"
#include "formats/text.hpp"
#include "halvex.h"
#include "store/env.hpp"

namespace hvx {

// Opens, queries and steers batch requests through a handle whose BatchData holds the request ID,
// the backend, a private env and a snapshot of the request's state. HVXoptimizebatch submits a
// model and yields the ID, and HVXgetbatch turns an ID into a handle. The attribute getters answer
// from the snapshot without asking the backend; opening, updating, aborting and retrying refresh
// it, so a caller waiting for progress must call HVXupdatebatch between reads. Destroying the body
// also frees its env, so an env obtained from the handle must not be used after HVXfreebatch.
BatchData::~BatchData() { free_env(env); }

}   // namespace hvx

namespace {

// The numbers are visible to callers, because HVXgetbatchattrflags returns them in its low bits.
enum BatchAttrType { kBatchInt = 1, kBatchStr = 3 };
// Shares no bit with the type codes, so the two can be joined with OR and taken apart again.
constexpr int kReadOnly = 0x10;

// One row of the attribute table; type holds a BatchAttrType value.
struct BatchAttr {
    const char *name;
    int type;
};

constexpr BatchAttr kBatchAttrs[] = {
#define I kBatchInt
#define S kBatchStr
#define HVX_BATCH_ATTR(name, type, summary) {#name, type},
#include "hvx_attr_table.inc"
#undef HVX_BATCH_ATTR
#undef I
#undef S
};
constexpr int kNumBatchAttrs = sizeof kBatchAttrs / sizeof kBatchAttrs[0];

// Matches without regard to case and returns the row number, or -1 for a null or unknown name.
int find_batch_attr(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kNumBatchAttrs; ++i)
        if (strcasecmp(kBatchAttrs[i].name, name) == 0)
            return i;
    return -1;
}

// Runs `body` on a live batch handle; the text of a failure goes to the
// handle's env.
template <class F> int enter_batch(HVXbatch *batch, const char *fn, F &&body)
{
    // Must come first: the line below dereferences batch->data.
    if (int rc = hvx::check_handle(batch, hvx::Kind::kBatch, fn))
        return rc;
    hvx::BatchData &b = *batch->data;
    // With no live env to hold the error text, the failure is guarded on the batch handle itself.
    if (!hvx::live(b.env))
        return hvx::run_guarded(*batch, fn, [&] { body(b); });
    return hvx::run_guarded(*b.env, fn, [&] { body(b); });
}

// Never returns without a row: an unknown name leaves through fail, so callers use the reference
// untested. A null name is reported as an empty one.
const BatchAttr &attr_of(const char *name)
{
    int i = find_batch_attr(name);
    if (i < 0)
        hvx::fail(HVX_ERROR_UNKNOWN_ATTRIBUTE,
                  "unknown batch attribute '" + hvx::fmt::printable(name ? name : "") + "'");
    return kBatchAttrs[i];
}

}   // namespace

extern "C" {

int HVXoptimizebatch(HVXmodel *model, char *batchid)
{
    return hvx::enter_model(model, "HVXoptimizebatch", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        // Tested before submitting, so that no request is created whose ID could not be handed
        // back.
        if (!batchid)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL batch ID buffer");
        std::string id = hvx::batch::submit(m);
        // Copies the terminator as well. The buffer's size is not passed in, so the caller must
        // provide room for the whole ID plus one byte.
        std::memcpy(batchid, id.c_str(), id.size() + 1);
    });
}

int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP)
{
    // Cleared before anything can fail, so that after an error the caller holds null and not a
    // stale handle.
    if (batchP)
        *batchP = nullptr;
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetbatch", [&](HVXenv &e) {
        if (!batchP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL batch pointer");
        hvx::batch::check_configured(e);
        hvx::batch::check_id(batchid);
        auto data = std::make_shared<hvx::BatchData>();
        data->id = batchid;
        data->backend = hvx::batch::backend_for(e);
        data->state = data->backend->state(data->id);
        // The handle gets its own clone, so errors on the batch do not overwrite those on the
        // caller's env. From here on BatchData owns the clone, and its destructor frees it if a
        // later step throws.
        data->env = hvx::clone_env(e);
        auto *h = hvx::registry::make<HVXbatch>();
        h->data = std::move(data);
        *batchP = h;
    });
}

// Returns a borrowed env, or null for a handle that is not live; no error is recorded either way.
HVXenv *HVXgetbatchenv(HVXbatch *batch)
{
    if (!hvx::live(batch) || !batch->data)
        return nullptr;
    return batch->data->env;
}

int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP)
{
    return enter_batch(batch, "HVXgetbatchattrflags", [&](hvx::BatchData &) {
        const BatchAttr &a = attr_of(attrname);
        // For example, a string attribute yields 3 | 0x10 = 19 and an integer one 1 | 0x10 = 17.
        if (!flagsP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL flags pointer");
        *flagsP = a.type | kReadOnly;
    });
}

int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP)
{
    return enter_batch(batch, "HVXgetbatchintattr", [&](hvx::BatchData &b) {
        const BatchAttr &a = attr_of(attrname);
        // Past this test there are two outcomes: BatchStatus gives the status, any other integer
        // row gives the error code. A new integer row in the table needs its own case here.
        if (a.type != kBatchInt)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, std::string(a.name) + " is not an integer");
        if (!valueP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL value pointer");
        *valueP = std::string_view(a.name) == "BatchStatus" ? b.state.status : b.state.error_code;
    });
}

int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP)
{
    return enter_batch(batch, "HVXgetbatchstrattr", [&](hvx::BatchData &b) {
        const BatchAttr &a = attr_of(attrname);
        if (a.type != kBatchStr)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, std::string(a.name) + " is not a string");
        if (!valueP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL value pointer");
        // The text is copied into the handle, so the returned pointer holds only until the next
        // string read on this handle or until it is freed.
        b.out_text = std::string_view(a.name) == "BatchID" ? b.id : b.state.error_message;
        *valueP = b.out_text.data();
    });
}

int HVXgetnumbatchattributes(HVXenv *env) { return hvx::live(env) ? kNumBatchAttrs : 0; }

int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetbatchattrname", [&](HVXenv &) {
        if (index < 0 || index >= kNumBatchAttrs)
            hvx::fail(HVX_ERROR_INDEX_OUT_OF_RANGE,
                      "batch attribute index " + std::to_string(index) + " out of range");
        if (!attrnameP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL name pointer");
        *attrnameP = const_cast<char *>(kBatchAttrs[index].name);
    });
}

int HVXupdatebatch(HVXbatch *batch)
{
    return enter_batch(batch, "HVXupdatebatch", [](hvx::BatchData &b) {
        // In deferred mode the request is processed inside this call, before the state is read, so
        // the new snapshot already reflects that work.
        if (hvx::batch::deferred())
            hvx::batch::process(*b.backend, b.id);
        b.state = b.backend->state(b.id);
    });
}

int HVXabortbatch(HVXbatch *batch)
{
    return enter_batch(batch, "HVXabortbatch", [](hvx::BatchData &b) {
        hvx::batch::abort(*b.backend, b.id);
        b.state = b.backend->state(b.id);
    });
}

int HVXretrybatch(HVXbatch *batch)
{
    return enter_batch(batch, "HVXretrybatch", [](hvx::BatchData &b) {
        hvx::batch::retry(*b.backend, b.id);
        b.state = b.backend->state(b.id);
    });
}

// Unlike abort and retry, this does not refresh the snapshot, so the attributes keep their earlier
// values.
int HVXdiscardbatch(HVXbatch *batch)
{
    return enter_batch(batch, "HVXdiscardbatch",
                       [](hvx::BatchData &b) { hvx::batch::discard(*b.backend, b.id); });
}

int HVXfreebatch(HVXbatch *batch)
{
    // A handle that fails the check is ignored and the call still returns 0.
    if (hvx::check_handle(batch, hvx::Kind::kBatch, "HVXfreebatch"))
        return 0;
    // The handle is retired before the body (and with it the batch env)
    // goes; later calls are refused.  The request itself stays in the store.
    auto body = std::move(batch->data);
    hvx::registry::retire(batch);
    body.reset();
    return 0;
}

int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP)
{
    if (jsonP)
        *jsonP = nullptr;
    return enter_batch(batch, "HVXgetbatchjsonsolution", [&](hvx::BatchData &b) {
        if (!jsonP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL output pointer");
        std::string text = hvx::batch::solution(*b.backend, b.id);
        // Allocated with malloc because the text passes to a C caller, who then owns it.
        char *p = static_cast<char *>(std::malloc(text.size() + 1));
        if (!p)
            throw std::bad_alloc();
        std::memcpy(p, text.c_str(), text.size() + 1);
        *jsonP = p;
    });
}

int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename)
{
    return enter_batch(batch, "HVXwritebatchjsonsolution", [&](hvx::BatchData &b) {
        if (!filename || !*filename)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "no file name");
        // Fetched before the file is opened, since opening for write truncates: a failed fetch
        // leaves an existing file as it was.
        std::string text = hvx::batch::solution(*b.backend, b.id);
        std::FILE *f = std::fopen(filename, "we");
        if (!f)
            hvx::fail(HVX_ERROR_FILE_WRITE,
                      std::string("cannot write '") + hvx::fmt::printable(filename) + "'");
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that it runs even after a short write. Its result counts too,
        // because buffered data may fail to reach the file only at this point.
        ok = std::fclose(f) == 0 && ok;
        if (!ok)
            hvx::fail(HVX_ERROR_FILE_WRITE,
                      std::string("error writing '") + hvx::fmt::printable(filename) + "'");
    });
}

}   // extern "C"
