// Callback-time entry points: what a callback may ask and do.
//
// Each call first resolves its callback data: NULL and unknown pointers give
// 10002 without a text (there is no handle to carry one); data whose
// callback has ended gives 10011.  Errors are reported on the model being
// solved.  The answers come from the copy the callback data holds.
#include <cstring>
#include <string>

#include <cmath>

#include "api/entry.hpp"
#include "halvex.h"
#include "registry/cbdata.hpp"
#include "solve/objectives.hpp"
#include "solve/optimize.hpp"

namespace {

using hvx::CbData;

// What codes: (code, type 1 int / 2 double / 3 string, array).
struct WhatInfo {
    int code, type, array;
};
// The thousands of a code name the where value it belongs to, so 4001 sits with where 4; cb_get
// relies on this. A code added here also needs a case in cb_get's switch, and its type must match
// what that case writes.
const WhatInfo kWhats[] = {
    {1000, 1, 0}, {1001, 1, 0}, {1002, 1, 0}, {1003, 1, 0}, {1004, 1, 0}, {2000, 2, 0},
    {2001, 2, 0}, {2002, 2, 0}, {2003, 2, 0}, {2004, 1, 0}, {3000, 2, 0}, {3001, 2, 0},
    {3002, 2, 0}, {3003, 1, 0}, {3004, 1, 0}, {3005, 2, 0}, {3006, 2, 0}, {3007, 1, 0},
    {3008, 1, 0}, {4001, 2, 1}, {4002, 2, 0}, {4003, 2, 0}, {4004, 2, 0}, {4005, 2, 0},
    {4006, 1, 0}, {4007, 1, 0}, {4008, 1, 0}, {5001, 1, 0}, {5002, 2, 1}, {5003, 2, 0},
    {5004, 2, 0}, {5005, 2, 0}, {5006, 1, 0}, {5007, 1, 0}, {5008, 1, 0}, {5009, 1, 0},
    {6001, 3, 0}, {6002, 2, 0}, {6003, 2, 0}, {7001, 1, 0}, {7002, 2, 0}, {7003, 2, 0},
    {7004, 2, 0}, {7005, 2, 0}, {7006, 2, 0}, {8001, 1, 0}, {8002, 1, 0}, {8003, 2, 1},
    {9001, 1, 0}, {9002, 1, 0}, {9003, 1, 0}, {9004, 1, 0}, {9005, 1, 0}, {9006, 1, 0},
};

// Scans the table from the start. The pointer refers to static storage, so it stays usable;
// nullptr means the code is unknown, and both callers have to test for that.
const WhatInfo *find_what(int what)
{
    for (const auto &w : kWhats)
        if (w.code == what)
            return &w;
    return nullptr;
}

// Returns the code it was given, so a check can report and leave in a single return statement.
int cb_fail(CbData &cb, int code, const std::string &text)
{
    // The text is written into the model's handle, so the handle must still be live; otherwise the
    // text is dropped and only the code reaches the caller.
    if (hvx::live(cb.model))
        cb.model->last_error = text;
    return code;
}

// Runs `body(cb)` for callback data that is still valid.  The entry's name
// (second argument) names the call at its site; a refusal here reads nothing
// through the pointer, so it has no text to carry.
template <class F> int enter_cbdata(void *cbdata, const char *, F &&body)
{
    // The registry judges the bare pointer value, so this switch has to come before the casts and
    // the first read through cbdata.
    switch (hvx::registry::state(cbdata, hvx::Kind::kCbData)) {
    case hvx::registry::State::kUnknown: return HVX_ERROR_NULL_ARGUMENT;
    case hvx::registry::State::kDead: return HVX_ERROR_CALLBACK;   // nothing is read through it
    case hvx::registry::State::kAlive: break;
    }
    // The pointer is taken as the Handle base first and then narrowed to CbData. Casting void *
    // straight to CbData would skip any adjustment between base and derived addresses.
    return body(*static_cast<CbData *>(static_cast<hvx::Handle *>(cbdata)));
}

// Answers one query in a fixed order: the where code, the what code, the result pointer, then the
// value. The first check that fails decides the code and text, and resultP is written only after
// all of them pass.
int cb_get(CbData &cb, int where, int what, void *resultP)
{
    if (where != cb.where)
        return cb_fail(cb, HVX_ERROR_CALLBACK,
                       "HVXcbget: where code " + std::to_string(where) +
                           " is not the current one (" + std::to_string(cb.where) + ")");
    const WhatInfo *w = find_what(what);
    // These two codes skip the thousands test below, so 6002 is answered at where 3 although 6002
    // / 1000 is 6. The where argument must still equal the current one.
    bool anywhere = what == 6002 || what == 6003;
    // Shared by the check below and by the switch's default, so both refusals carry the same text.
    auto unavailable = [&] {
        return cb_fail(cb, HVX_ERROR_CALLBACK,
                       "HVXcbget: what code " + std::to_string(what) +
                           " is not available at where code " + std::to_string(where));
    };
    // Integer division drops the last three digits: 5002 / 1000 is 5, so that code passes only at
    // where 5. A number missing from the table, negative ones included, is refused by the null
    // test first.
    if (!w || (!anywhere && what / 1000 != where))
        return unavailable();
    if (!resultP)
        return cb_fail(cb, HVX_ERROR_NULL_ARGUMENT, "HVXcbget: no result pointer");
    const bool p = cb.has_progress;
    // The caller's pointer is untyped, so it must point to a double for type 2 codes and to an int
    // for type 1 codes. A mismatch cannot be detected here.
    auto put_d = [&](double v) { *static_cast<double *>(resultP) = v; };
    auto put_i = [&](int v) { *static_cast<int *>(resultP) = v; };
    // MIP figures: those of the search where there is one.
    const bool s = cb.in_search;
    // Falls back in steps: the search's own figure, then the progress objective, then infinity
    // when neither exists. The bound on the next line does the same but ends at minus infinity.
    const double best = s ? cb.best_obj : p ? cb.objval : hvx::kInf;
    const double bound = s ? cb.best_bound : p ? cb.objbound : -hvx::kInf;
    const double nodes = (s || p) ? cb.nodecount : 0;
    // One known solution is enough to switch: solcount 0 gives 1, and solcount 1 or more gives 2.
    const int phase = cb.solcount > 0 ? 2 : 1;   // searching, or improving an incumbent
    // Copies ncols doubles, so the caller's array must have room for that many; with 3 columns, 24
    // bytes are written. A missing or too short source vector is refused, because copying it would
    // read past its end.
    auto put_vector = [&](const char *name) {
        if (!cb.solution || cb.solution_len < cb.ncols)
            return cb_fail(cb, HVX_ERROR_DATA_NOT_AVAILABLE,
                           std::string("HVXcbget: ") + name + " not available at this callback");
        std::memcpy(resultP, cb.solution, sizeof(double) * static_cast<size_t>(cb.ncols));
        return 0;
    };
    switch (what) {
    case 6002: put_d(cb.runtime); return 0;
    case 6003: put_d(cb.runtime); return 0;
    // Hands out a pointer into the string held by the callback data, not a copy. A caller that
    // wants the text after the callback has to copy it, since changing or destroying that string
    // invalidates the pointer.
    case 6001: *static_cast<const char **>(resultP) = cb.message.c_str(); return 0;
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1004: put_i(0); return 0;
    case 2000: put_d(p ? cb.itercount : 0); return 0;
    case 2001: put_d(p ? cb.objval : 0); return 0;
    case 2002:
    case 2003: put_d(0); return 0;
    case 2004: put_i(0); return 0;
    case 3000: put_d(best); return 0;
    case 3001: put_d(bound); return 0;
    case 3002: put_d(nodes); return 0;
    case 3003: put_i(cb.solcount); return 0;
    case 3004: put_i(cb.cutcount); return 0;
    case 3005: put_d(cb.nodes_left); return 0;
    case 3006: put_d((s || p) ? cb.itercount : 0); return 0;
    case 3007: put_i(cb.open_scenarios); return 0;
    case 3008: put_i(phase); return 0;
    case 4001: return put_vector("MIPSOL_SOL");
    // A node's own objective comes first, then the progress objective; without either, the answer
    // is the same best value that 4003 gives.
    case 4002: put_d(cb.node ? cb.node_obj : p ? cb.objval : best); return 0;
    case 4003: put_d(best); return 0;
    case 4004: put_d(bound); return 0;
    case 4005: put_d(nodes); return 0;
    case 4006: put_i(cb.solcount); return 0;
    case 4007: put_i(cb.open_scenarios); return 0;
    case 4008: put_i(phase); return 0;
    case 5001: put_i(cb.lp_status); return 0;
    case 5002: return put_vector("MIPNODE_REL");
    case 5003: put_d(best); return 0;
    case 5004: put_d(bound); return 0;
    case 5005: put_d(nodes); return 0;
    case 5006: put_i(cb.solcount); return 0;
    case 5007: put_i(cb.branch_col); return 0;
    case 5008: put_i(cb.open_scenarios); return 0;
    case 5009: put_i(phase); return 0;
    case 7001: put_i(p ? static_cast<int>(cb.itercount) : 0); return 0;
    case 7002:
    case 7003:
    case 7004:
    case 7005:
    case 7006: put_d(0); return 0;
    case 8001:
    case 8002: put_i(cb.objcnt); return 0;   // every pass reported has found a solution
    case 8003:
        if (!cb.solution || cb.solution_len < cb.ncols)
            return cb_fail(cb, HVX_ERROR_DATA_NOT_AVAILABLE,
                           "HVXcbget: no solution at this callback");
        std::memcpy(resultP, cb.solution, sizeof(double) * static_cast<size_t>(cb.ncols));
        return 0;
    case 9001:
    case 9002:
    case 9003:
    case 9004:
    case 9005:
    // Maps 9001 to 9006 onto entries 0 to 5, so 9003 reads iis[2]. The case labels keep the index
    // in that range.
    case 9006: put_i(cb.iis[what - 9001]); return 0;
    // Catches a code that is listed in kWhats but has no case above.
    default: return unavailable();
    }
}

// Checks a row handed in from a callback into a local copy.
int take_row(CbData &cb, const char *fn, int len, const int *ind, const double *val, char sense,
             double rhs, hvx::solve::Row &row)
{
    // Everything is checked before row is touched, so a refusal leaves the caller's Row as it was.
    // The name starts each message, so the text shows which entry was called.
    const std::string name(fn);
    if (len < 0)
        return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT, name + ": negative length");
    // Null arrays are accepted for length 0, which yields a row with no terms and just a sense and
    // a right side.
    if (len > 0 && (!ind || !val))
        return cb_fail(cb, HVX_ERROR_NULL_ARGUMENT, name + ": no index or value array");
    if (sense != '<' && sense != '>' && sense != '=')
        return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT, name + ": sense must be '<', '>' or '='");
    // The isfinite test is needed for NaN, which would pass the comparison because comparisons
    // with NaN are false. The second test refuses magnitudes that reach kInf, of either sign.
    if (!std::isfinite(rhs) || std::fabs(rhs) >= hvx::kInf)
        return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT, name + ": right side is not finite");
    // Valid indices run from 0 to ncols - 1: with 3 variables, 2 is accepted and 3 is refused. The
    // first bad entry ends the check.
    for (int k = 0; k < len; ++k) {
        if (ind[k] < 0 || ind[k] >= cb.ncols)
            return cb_fail(cb, HVX_ERROR_INDEX_OUT_OF_RANGE,
                           name + ": variable index " + std::to_string(ind[k]) + " out of range (" +
                               std::to_string(cb.ncols) + " variables)");
        if (!std::isfinite(val[k]))
            return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT, name + ": coefficient is not finite");
    }
    // The row owns copies, so the caller may reuse or free its arrays as soon as the entry
    // returns.
    row.ind.assign(ind, ind + len);
    row.val.assign(val, val + len);
    row.sense = sense;
    row.rhs = rhs;
    return 0;
}

}   // namespace

extern "C" {

int HVXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP)
{
    return enter_cbdata(cbdata, "HVXgetcbwhatinfo", [&](CbData &cb) {
        // Looks the code up without comparing it with the current where, so a callback can ask
        // about codes that belong to other callbacks.
        const WhatInfo *w = find_what(what);
        if (!w)
            return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT,
                           "HVXgetcbwhatinfo: unknown what code " + std::to_string(what));
        // Both outputs are optional; a null pointer just skips that answer.
        if (typeP)
            *typeP = w->type;
        if (arrayflagP)
            *arrayflagP = w->array;
        return 0;
    });
}

int HVXcbget(void *cbdata, int where, int what, void *resultP)
{
    return enter_cbdata(cbdata, "HVXcbget",
                        [&](CbData &cb) { return cb_get(cb, where, what, resultP); });
}

int HVXcbproceed(void *cbdata)
{
    // The body does nothing, so the result tells only whether the callback data is still valid.
    return enter_cbdata(cbdata, "HVXcbproceed", [](CbData &) { return 0; });
}

int HVXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense,
             double cutrhs)
{
    return enter_cbdata(cbdata, "HVXcbcut", [&](CbData &cb) {
        // The where code alone is not enough: the cut is stored on the node, so a node must be
        // attached as well.
        if (cb.where != hvx::solve::kMipNode || !cb.node)
            return cb_fail(cb, HVX_ERROR_CALLBACK, "HVXcbcut: only allowed at MIPNODE callbacks");
        hvx::solve::Row row;
        // take_row has already recorded the text, so its code is passed on unchanged.
        if (int rc = take_row(cb, "HVXcbcut", cutlen, cutind, cutval, cutsense, cutrhs, row))
            return rc;
        // The cut is only queued on the node here; nothing is solved or tightened within this
        // call.
        cb.node->cuts.push_back(std::move(row));
        return 0;
    });
}

int HVXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval, char lazysense,
              double lazyrhs)
{
    return enter_cbdata(cbdata, "HVXcblazy", [&](CbData &cb) {
        // An incumbent without a node is one of HiGHS's, in the cut loop of a
        // MIP with quadratic content: that search has no way to take a row.
        if (cb.where == hvx::solve::kMipSol && !cb.node)
            return cb_fail(cb, HVX_ERROR_CALLBACK,
                           "HVXcblazy: lazy constraints are not supported in a MIP with a "
                           "quadratic objective, quadratic rows or cones (solved by cuts over "
                           "HiGHS); they are taken at MIPNODE and MIPSOL of other MIPs");
        // A MIPSOL callback without a node has already returned above with its own text, so here
        // the node test matters for MIPNODE.
        if ((cb.where != hvx::solve::kMipNode && cb.where != hvx::solve::kMipSol) || !cb.node)
            return cb_fail(cb, HVX_ERROR_CALLBACK,
                           "HVXcblazy: only allowed at MIPNODE and MIPSOL callbacks");
        hvx::solve::Row row;
        if (int rc = take_row(cb, "HVXcblazy", lazylen, lazyind, lazyval, lazysense, lazyrhs, row))
            return rc;
        // Lazy rows go to a list of their own, apart from the cuts that HVXcbcut queues.
        cb.node->lazy.push_back(std::move(row));
        return 0;
    });
}

int HVXcbsolution(void *cbdata, const double *solution, double *objvalP)
{
    return enter_cbdata(cbdata, "HVXcbsolution", [&](CbData &cb) {
        if (cb.where != hvx::solve::kMip && cb.where != hvx::solve::kMipSol &&
            cb.where != hvx::solve::kMipNode)
            return cb_fail(cb, HVX_ERROR_CALLBACK,
                           "HVXcbsolution: only allowed at MIP, MIPSOL and MIPNODE callbacks");
        if (!cb.actions)
            return cb_fail(cb, HVX_ERROR_CALLBACK,
                           "HVXcbsolution: this callback cannot take a solution");
        // A null array is accepted only when the model has no variables, since there is then
        // nothing to read.
        if (!solution && cb.ncols > 0)
            return cb_fail(cb, HVX_ERROR_NULL_ARGUMENT, "HVXcbsolution: no solution array");
        // Runs propose at once and hands its return value to the caller if objvalP is given. The
        // call returns 0 whatever that value is, so success does not mean the solution was
        // accepted.
        double obj = cb.actions->propose(solution);
        if (objvalP)
            *objvalP = obj;
        return 0;
    });
}

int HVXcbstoponemultiobj(HVXmodel *model, void *cbdata, int objnum)
{
    return enter_cbdata(cbdata, "HVXcbstoponemultiobj", [&](CbData &cb) {
        const std::string fn = "HVXcbstoponemultiobj: ";
        hvx::solve::PassControl *passes = cb.passes;
        // The pass control doubles as the sign of a multi-objective solve; without it there is no
        // pass to stop.
        if (!passes)
            return cb_fail(cb, HVX_ERROR_CALLBACK,
                           fn + "only allowed in callbacks of a multi-objective solve");
        // A null model and a wrong model share the text but differ in code: null argument for the
        // first, invalid argument for the second.
        if (model != cb.model)
            return cb_fail(cb, model ? HVX_ERROR_INVALID_ARGUMENT : HVX_ERROR_NULL_ARGUMENT,
                           fn + "the model is not the one being solved");
        // Valid passes run from 0 to count - 1. With count 3 and current 1, asking for 0 is
        // refused as not current; with current 3, even 3 is refused because no pass is running.
        if (objnum != passes->current || passes->current >= passes->count)
            return cb_fail(cb, HVX_ERROR_INVALID_ARGUMENT,
                           fn + "objective pass " + std::to_string(objnum) +
                               (passes->current < passes->count
                                    ? " is not the current pass " + std::to_string(passes->current)
                                    : " is not running; every pass has ended"));
        // Only raises a flag and returns; the callback goes on running after this call.
        passes->stop = true;
        return 0;
    });
}

}   // extern "C"
