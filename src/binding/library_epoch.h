// library_epoch.h: a counter that moves whenever the library's state may
// have changed, for the binding's copies of library values.
//
// The library changes only inside calls the module makes, and the module
// makes them only from its own functions: every call of a module function
// or method (the one entry of NativeFunction) moves the counter when it
// starts and when it returns, unless the function is marked as one that
// only reads.  While any thread has given the interpreter lock up around a
// solve, the library may change at any moment, and no copy is trusted at
// all; the log entry, which runs Python code in the middle of a library
// call, moves the counter on both sides of it too.
//
// A copy taken at one value of the counter, with no solve under way, is
// what the library answers for as long as the counter keeps that value.
// Everything here runs under the interpreter lock.
#pragma once

#include <cstdint>

namespace halvexpy::library_epoch {

inline uint64_t g_epoch = 1;
inline int g_unlocked = 0;   // sections that gave the interpreter lock up

inline void changed() { ++g_epoch; }
inline uint64_t current() { return g_epoch; }
// True while library values may be copied and the copies used.
inline bool steady() { return g_unlocked == 0; }

}   // namespace halvexpy::library_epoch
