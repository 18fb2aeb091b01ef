// interrupts.cpp: the SIGINT handler of armed solves and its slots.
#include "solve/adapters/interrupts.hpp"

#include <csignal>
#include <cstddef>
#include <mutex>

namespace hvx::solve {

namespace {

constexpr size_t kSigintSlots = 256;
std::atomic<std::atomic<bool> *> g_sigint_targets[kSigintSlots];
std::mutex g_sigint_mutex;   // guards the handler's installation and the count
size_t g_sigint_scopes = 0;
struct sigaction g_sigint_previous{};
// Scopes that pass Ctrl-C on to the handler installed before them.
std::atomic<int> g_sigint_passing{0};
// That handler, for the signal handler to call (null when none).
std::atomic<void (*)(int)> g_sigint_next{nullptr};

extern "C" void on_sigint(int sig)
{
    for (auto &slot : g_sigint_targets)
        if (std::atomic<bool> *t = slot.load())
            t->store(true);
    if (g_sigint_passing.load() > 0)
        if (void (*next)(int) = g_sigint_next.load())
            next(sig);
}

// The handler a scope that passes Ctrl-C on would call: a plain handler
// function, not the default action, the signal ignored or one of ours.
void (*plain_handler(const struct sigaction &sa))(int)
{
    if ((sa.sa_flags & SA_SIGINFO) || sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN ||
        sa.sa_handler == on_sigint)
        return nullptr;
    return sa.sa_handler;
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

SigintScope::SigintScope(std::atomic<bool> &armed, std::atomic<bool> &terminate)
{
    if (!armed.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    take_slot(terminate);
}

SigintScope::SigintScope(std::atomic<bool> &terminate)
{
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    struct sigaction now{};
    if (sigaction(SIGINT, nullptr, &now) != 0)
        return;
    void (*next)(int) = g_sigint_scopes > 0 ? plain_handler(g_sigint_previous) : plain_handler(now);
    if (!next)
        return;
    if (!take_slot(terminate))
        return;
    g_sigint_next.store(next);
    g_sigint_passing.fetch_add(1);
    passes_on_ = true;
}

// Takes a slot for `terminate` and installs the handler for the first
// scope; the caller holds the mutex.
bool SigintScope::take_slot(std::atomic<bool> &terminate)
{
    for (auto &s : g_sigint_targets) {
        std::atomic<bool> *expected = nullptr;
        if (s.compare_exchange_strong(expected, &terminate)) {
            slot_ = &s;
            break;
        }
    }
    if (!slot_)
        return false;   // more armed solves than slots: this one runs without Ctrl-C
    if (g_sigint_scopes == 0) {
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGINT, &sa, &g_sigint_previous) != 0) {
            slot_->store(nullptr);
            slot_ = nullptr;
            return false;
        }
    }
    ++g_sigint_scopes;
    return true;
}

SigintScope::~SigintScope()
{
    if (!slot_)
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    slot_->store(nullptr);
    if (passes_on_)
        g_sigint_passing.fetch_sub(1);
    if (--g_sigint_scopes == 0)
        sigaction(SIGINT, &g_sigint_previous, nullptr);
}

}   // namespace hvx::solve
