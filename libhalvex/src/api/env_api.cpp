// Environment entry points: creation, start, free, log output, tuning
// environments, communication statistics.
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "halvex.h"
#include "api/entry.hpp"
#include "solve/optimize.hpp"
#include "solve/tune.hpp"
#include "store/env.hpp"
#include "store/env_data.hpp"

extern "C" {

int HVXemptyenvadvinternal(HVXenv **envP, int apitype, int major, int minor, int technical,
                           void *r1, void *r2, void *r3, void *r4, void *r5, void *r6, void *r7)
{
    if (!envP)
        return HVX_ERROR_NULL_ARGUMENT;
    *envP = nullptr;
    HVXenv *env = nullptr;
    if (int rc = hvx::run_unowned([&] {
            env = hvx::new_env();
            hvx::body(*env).user_owned = true;
        }))
        return rc;
    // The environment is handed out even when the call fails: its error
    // text is how the caller learns why.
    *envP = env;
    return hvx::run_guarded(*env, "HVXemptyenvadvinternal", [&] {
        if (major != 11)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT,
                      "Library version 11.0.3 cannot serve API version " + std::to_string(major) +
                          "." + std::to_string(minor) + "." + std::to_string(technical));
        if (apitype != 0)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "unknown API type " + std::to_string(apitype));
        for (void *r : {r1, r2, r3, r4, r5, r6, r7})
            if (r)
                hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "reserved arguments must be NULL");
    });
}

int HVXstartenv(HVXenv *env)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXstartenv", [&](HVXenv &e) { hvx::start_env(e); });
}

void HVXfreeenv(HVXenv *env)
{
    // Environments owned by a model, a batch or another environment are
    // freed with their owner; freeing one here would break that owner.
    if (hvx::live(env) && env->data->user_owned)
        hvx::free_env(env);
}

int HVXsetlogcallbackfuncenv(HVXenv *env, HVXlogfn cb, void *usrdata)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXsetlogcallbackfuncenv",
                      [&](HVXenv &e) { hvx::set_log_callback(e, cb, usrdata); });
}

void HVXmsg(HVXenv *env, const char *message)
{
    if (!hvx::live(env) || !message)
        return;
    try {
        hvx::emit(*env, message);
    } catch (...) {
        // A void entry has no way to report; the line is lost.
    }
}

int HVXisContainer(void)
{
    struct stat st;
    if (std::getenv("container"))
        return 1;
    return stat("/.dockerenv", &st) == 0 || stat("/run/.containerenv", &st) == 0 ? 1 : 0;
}

int HVXgetcommstats(HVXenv *env, double * /*recvtimeP*/, double * /*recvbytesP*/,
                    double * /*recvmsgsP*/, double * /*sendtimeP*/, double * /*sendbytesP*/,
                    double * /*sendmsgsP*/)
{
    // No remote communication exists, so there is nothing to report.
    return hvx::enter(env, hvx::Kind::kEnv, "HVXgetcommstats", [](HVXenv &) {});
}

int HVXtunemodels(HVXenv *env, int count, HVXmodel **models)
{
    return hvx::enter(env, hvx::Kind::kEnv, "HVXtunemodels", [&](HVXenv &e) {
        if (count < 0)
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "negative model count " + std::to_string(count));
        if (count == 0)
            return;
        if (!models)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "no model array");
        std::vector<hvx::ModelData *> data;
        for (int i = 0; i < count; ++i) {
            if (!hvx::live(models[i]))
                hvx::fail(HVX_ERROR_NULL_ARGUMENT,
                          "model " + std::to_string(i) + " is NULL or has been freed");
            data.push_back(models[i]->data.get());
        }
        hvx::solve::tune_models(e, data);
    });
}

HVXenv *HVXgettuneenv(HVXenv *env, int num)
{
    if (!hvx::live(env))
        return nullptr;
    HVXenv *t = nullptr;
    hvx::run_guarded(*env, "HVXgettuneenv", [&] { t = hvx::tune_env(*env, num); });
    return t;
}

void HVXdiscardtuneenvs(HVXenv *env)
{
    if (hvx::live(env))
        hvx::run_guarded(*env, "HVXdiscardtuneenvs", [&] { hvx::discard_tune_envs(*env); });
}

}   // extern "C"
