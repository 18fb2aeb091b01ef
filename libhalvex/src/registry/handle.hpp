// handle.hpp: the header every library object begins with, and the registry
// of live handles.
//
// Headers are never freed: a freed object keeps its header as a tombstone
// (alive == false) so a stale pointer is recognised and refused, and its
// address is never handed out again.  Pointers the registry has never seen
// are refused without being read.
#pragma once

#include <cstdint>
#include <string>

namespace hvx {

enum class Kind : uint32_t { kEnv = 1, kModel = 2, kBatch = 3, kCbData = 4 };

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    bool alive = true;
    std::string last_error;
};

namespace registry {
void add(const Handle *h);
// True when `p` is a handle of kind `k` that the registry knows (alive or not).
bool known(const void *p, Kind k);
}   // namespace registry

const char *kind_name(Kind k);

}   // namespace hvx
