// solving_scope.cpp: Ctrl-C during a solve.
#include "solve/solving_scope.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

namespace hvx::solve {

namespace {

// Ctrl-C during a solve: HVXsetsignal arms a model; its next solve installs a
// SIGINT handler that only sets the terminate flags of the solves running
// armed (async-signal-safe: atomic loads and stores), and the last of them
// to end restores the previous handler.  Every armed solve stops, whichever
// thread runs it.
constexpr size_t kSigintSlots = 256;
std::atomic<std::atomic<bool> *> g_sigint_targets[kSigintSlots];
std::mutex g_sigint_mutex;   // guards the handler's installation and the count
size_t g_sigint_scopes = 0;
struct sigaction g_sigint_previous{};

extern "C" void on_sigint(int)
{
    for (auto &slot : g_sigint_targets)
        if (std::atomic<bool> *t = slot.load())
            t->store(true);
}

}   // namespace

void keep_sigint_handler()
{
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    if (g_sigint_scopes == 0)
        return;
    struct sigaction now{};
    if (sigaction(SIGINT, nullptr, &now) != 0 || now.sa_handler == on_sigint)
        return;
    struct sigaction sa{};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

SigintScope::SigintScope(ModelData &m)
{
    if (!m.sigint_armed.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    for (auto &s : g_sigint_targets) {
        std::atomic<bool> *expected = nullptr;
        if (s.compare_exchange_strong(expected, &m.terminate)) {
            slot = &s;
            break;
        }
    }
    if (!slot)
        return;   // more armed solves than slots: this one runs without Ctrl-C
    if (g_sigint_scopes == 0) {
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGINT, &sa, &g_sigint_previous) != 0) {
            slot->store(nullptr);
            slot = nullptr;
            return;
        }
    }
    ++g_sigint_scopes;
}

SigintScope::~SigintScope()
{
    if (!slot)
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    slot->store(nullptr);
    if (--g_sigint_scopes == 0)
        sigaction(SIGINT, &g_sigint_previous, nullptr);
}

}   // namespace hvx::solve
