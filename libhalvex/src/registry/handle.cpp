#include "registry/handle.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace hvx {

namespace {

// Address space reserved per range: untouched pages cost nothing, so this
// is only an upper bound on the handles of one range.  Smaller ranges are
// tried where the process may not reserve that much.
constexpr size_t kRangeBytes = size_t(1) << 34;
constexpr size_t kMinRangeBytes = size_t(1) << 24;
// Retired handles stay readable until this many later ones were retired.
constexpr size_t kQuarantine = 512;

// Under the leak checker, handle storage must be scanned for pointers like
// the heap: it is declared in chunks as it comes into use.
extern "C" void __lsan_register_root_region(const void *, size_t) __attribute__((weak));
constexpr size_t kRootChunk = size_t(1) << 20;

size_t page_size()
{
    static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

// One reserved address range of one kind, cut into equal slots handed out
// in address order.
struct Range {
    Kind kind;
    char *base;
    size_t bytes;
    size_t slot;
    size_t used = 0;   // bytes handed out
    size_t rooted = 0;   // bytes declared to the leak checker
    // Destroyed slots per page, for pages not yet given back (slots smaller
    // than a page); a full page is given back and leaves the table.
    std::unordered_map<size_t, uint32_t> dead_in_page;

    bool holds(const void *p) const
    {
        auto *c = static_cast<const char *>(p);
        return c >= base && c < base + used && (size_t(c - base) % slot) == 0;
    }
};

struct Registry {
    std::mutex mutex;
    std::vector<Range> ranges;
    std::unordered_map<const void *, Kind> live;
    std::deque<Handle *> retired;   // oldest first
    // The live handle found last, with its kind in the low bits (handles
    // sit at slot boundaries of 64 bytes or more): calls on one model in a
    // row are answered without the lock.  Written only under the lock and
    // cleared before its handle leaves `live`, so it never names a handle
    // that is not alive.
    std::atomic<uintptr_t> last_alive{0};
};

constexpr uintptr_t kTagBits = 63;
uintptr_t tagged(const void *p, Kind k) { return reinterpret_cast<uintptr_t>(p) | uintptr_t(k); }

Registry &reg()
{
    static auto *r = new Registry();   // lives past exit: handles may be freed late
    return *r;
}

size_t slot_size(size_t size)
{
    size_t s = 64;
    while (s < size && s < page_size())
        s *= 2;
    if (s < size)   // larger than a page: whole pages
        s = (size + page_size() - 1) / page_size() * page_size();
    return s;
}

Range &reserve(Registry &r, Kind k, size_t slot)
{
    for (size_t bytes = kRangeBytes; bytes >= kMinRangeBytes; bytes /= 2) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            r.ranges.push_back(Range{k, static_cast<char *>(p), bytes, slot, 0, 0, {}});
            return r.ranges.back();
        }
    }
    throw std::bad_alloc();
}

// Gives back the pages of a destroyed slot once nothing else lives on them.
void release_slot(Range &g, char *p)
{
    const size_t page = page_size();
    if (g.slot >= page) {
        madvise(p, g.slot, MADV_DONTNEED);
        return;
    }
    size_t index = size_t(p - g.base) / page;
    uint32_t &dead = g.dead_in_page[index];
    if (++dead < page / g.slot)
        return;
    g.dead_in_page.erase(index);
    madvise(g.base + index * page, page, MADV_DONTNEED);
}

Range *range_of(Registry &r, const void *p)
{
    for (Range &g : r.ranges)
        if (g.holds(p))
            return &g;
    return nullptr;
}

}   // namespace

namespace registry {

void *allocate(Kind k, size_t size)
{
    Registry &r = reg();
    const size_t slot = slot_size(size);
    std::lock_guard<std::mutex> lock(r.mutex);
    Range *g = nullptr;
    for (Range &c : r.ranges)
        if (c.kind == k && c.slot == slot && c.used + slot <= c.bytes)
            g = &c;
    if (!g)
        g = &reserve(r, k, slot);
    void *p = g->base + g->used;
    g->used += slot;
    for (; __lsan_register_root_region && g->rooted < g->used; g->rooted += kRootChunk)
        __lsan_register_root_region(g->base + g->rooted, kRootChunk);
    return p;
}

void add(const Handle *h)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.emplace(h, h->kind);
}

void retire(Handle *h)
{
    Registry &r = reg();
    Handle *oldest = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.last_alive.load(std::memory_order_relaxed) == tagged(h, h->kind))
            r.last_alive.store(0, std::memory_order_release);
        if (!r.live.erase(h))
            return;   // retired already
        r.retired.push_back(h);
        if (r.retired.size() <= kQuarantine)
            return;
        oldest = r.retired.front();
        r.retired.pop_front();
    }
    // Destroyed outside the lock: a body may free further handles.
    oldest->~Handle();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (Range *g = range_of(r, oldest))
        release_slot(*g, reinterpret_cast<char *>(oldest));
}

State state(const void *p, Kind k)
{
    if (!p)
        return State::kUnknown;
    Registry &r = reg();
    if ((reinterpret_cast<uintptr_t>(p) & kTagBits) == 0 &&
        r.last_alive.load(std::memory_order_acquire) == tagged(p, k))
        return State::kAlive;
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(p);
    if (it != r.live.end()) {
        if (it->second != k)
            return State::kUnknown;
        r.last_alive.store(tagged(p, k), std::memory_order_release);
        return State::kAlive;
    }
    const Range *g = range_of(r, p);
    return g && g->kind == k ? State::kDead : State::kUnknown;
}

}   // namespace registry

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::kEnv: return "Environment";
    case Kind::kModel: return "Model";
    case Kind::kBatch: return "Batch";
    case Kind::kCbData: return "Callback data";
    }
    return "Object";
}

const char *dead_text(Kind k)
{
    switch (k) {
    case Kind::kEnv: return "Environment has been freed";
    case Kind::kModel: return "Model has been freed";
    case Kind::kBatch: return "Batch has been freed";
    case Kind::kCbData: return "callback data no longer valid";
    }
    return "Object has been freed";
}

}   // namespace hvx
