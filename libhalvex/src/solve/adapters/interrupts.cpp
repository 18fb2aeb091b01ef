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

SigintScope::SigintScope(std::atomic<bool> &armed, std::atomic<bool> &terminate)
{
    if (!armed.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    for (auto &s : g_sigint_targets) {
        std::atomic<bool> *expected = nullptr;
        if (s.compare_exchange_strong(expected, &terminate)) {
            slot_ = &s;
            break;
        }
    }
    if (!slot_)
        return;   // more armed solves than slots: this one runs without Ctrl-C
    if (g_sigint_scopes == 0) {
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGINT, &sa, &g_sigint_previous) != 0) {
            slot_->store(nullptr);
            slot_ = nullptr;
            return;
        }
    }
    ++g_sigint_scopes;
}

SigintScope::~SigintScope()
{
    if (!slot_)
        return;
    std::lock_guard<std::mutex> lock(g_sigint_mutex);
    slot_->store(nullptr);
    if (--g_sigint_scopes == 0)
        sigaction(SIGINT, &g_sigint_previous, nullptr);
}

}   // namespace hvx::solve
