// handle.hpp: the header every library object begins with, and the registry
// that hands out and retires handles.
//
// Handles live in address ranges reserved per kind, and an address is
// handed out once only: a stale pointer can never name a newer object, so
// it is recognised and refused (known, but not alive) for as long as the
// process runs.  Pointers the registry has never handed out are refused
// without being read.
//
// A retired handle is destroyed once a few hundred later handles have been
// retired (a caller still unwinding from the call that freed it may read
// it until then), and the pages of destroyed handles go back to the system:
// memory follows the number of live handles, not of all handles ever made.
// Nothing is ever read through a retired pointer to decide that it is
// dead: the registry answers from its own tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace hvx {

enum class Kind : uint32_t { kEnv = 1, kModel = 2, kBatch = 3, kCbData = 4 };

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    std::string last_error;
};

namespace registry {

// Storage for a new handle of kind `k`, at an address never used before.
// Throws std::bad_alloc when no address range can be reserved.
void *allocate(Kind k, size_t size);
// `h` (made in allocate's storage) is alive from now on.
void add(const Handle *h);
// `h` is dead from now on; it is destroyed later.
void retire(Handle *h);

// A new live handle of type T (which names its kind as T::kKind).
template <class T> T *make()
{
    void *p = allocate(T::kKind, sizeof(T));
    T *h = new (p) T();
    add(h);
    return h;
}

enum class State { kUnknown, kAlive, kDead };
// What `p` is as a handle of kind `k`: never handed out as one (or NULL),
// alive, or retired.
State state(const void *p, Kind k);
inline bool known(const void *p, Kind k) { return state(p, k) != State::kUnknown; }
inline bool alive(const void *p, Kind k) { return state(p, k) == State::kAlive; }

}   // namespace registry

const char *kind_name(Kind k);
// The error text of a retired handle of kind `k`.
const char *dead_text(Kind k);

}   // namespace hvx
