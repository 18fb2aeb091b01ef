// Entry points whose area is not built yet.  Each refuses with 10024 and a
// text naming the call (the calls without a result do nothing, and those
// returning a handle return NULL).  Building an entry means deleting it
// here and defining it in its area's file; a name defined twice, or not at
// all, is a link error.
#include <string>

#include "api/entry.hpp"
#include "halvex.h"

namespace {

template <class H> int not_built(H *h, const char *fn)
{
    if (int rc = hvx::check_handle(h, hvx::kind_of<H>(), fn))
        return rc;
    h->last_error = std::string(fn) + ": not supported by this library build";
    return HVX_ERROR_NOT_SUPPORTED;
}

}   // namespace

extern "C" {

int HVXtunemodel(HVXmodel *model) { return not_built(model, "HVXtunemodel"); }

int HVXgettuneresult(HVXmodel *model, int i) { return not_built(model, "HVXgettuneresult"); }

HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num) { return nullptr; }

HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num) { return nullptr; }

void HVXdiscardmultiobjenvs(HVXmodel *model) {}

void HVXdiscardconcurrentenvs(HVXmodel *model) {}

int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP)
{
    return not_built(model, "HVXrelaxmodel");
}

int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP) { return not_built(model, "HVXfixmodel"); }

int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP)
{
    return not_built(model, "HVXpresolvemodel");
}

int HVXdualmodel(HVXmodel *model, HVXmodel **dualP) { return not_built(model, "HVXdualmodel"); }

int HVXfeasibility(HVXmodel *model, HVXmodel **feasP) { return not_built(model, "HVXfeasibility"); }

int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP)
{
    return not_built(model, "HVXlinearizemodel");
}

int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP)
{
    return not_built(model, "HVXsinglescenariomodel");
}

int HVXconverttofixed(HVXmodel *model) { return not_built(model, "HVXconverttofixed"); }

int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax, double *lbpen, double *ubpen,
                 double *rhspen, double *feasobjP)
{
    return not_built(model, "HVXfeasrelax");
}

int HVXsingularvectors(HVXmodel *model, double *first, double *second)
{
    return not_built(model, "HVXsingularvectors");
}

int HVXoptimizebatch(HVXmodel *model, char *batchid)
{
    return not_built(model, "HVXoptimizebatch");
}

int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP)
{
    return not_built(env, "HVXgetbatch");
}

HVXenv *HVXgetbatchenv(HVXbatch *batch) { return nullptr; }

int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP)
{
    return not_built(batch, "HVXgetbatchattrflags");
}

int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP)
{
    return not_built(batch, "HVXgetbatchintattr");
}

int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP)
{
    return not_built(batch, "HVXgetbatchstrattr");
}

int HVXgetnumbatchattributes(HVXenv *env) { return 0; }

int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP)
{
    return not_built(env, "HVXgetbatchattrname");
}

int HVXupdatebatch(HVXbatch *batch) { return not_built(batch, "HVXupdatebatch"); }

int HVXabortbatch(HVXbatch *batch) { return not_built(batch, "HVXabortbatch"); }

int HVXretrybatch(HVXbatch *batch) { return not_built(batch, "HVXretrybatch"); }

int HVXdiscardbatch(HVXbatch *batch) { return not_built(batch, "HVXdiscardbatch"); }

int HVXfreebatch(HVXbatch *batch) { return not_built(batch, "HVXfreebatch"); }

int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP)
{
    return not_built(batch, "HVXgetbatchjsonsolution");
}

int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename)
{
    return not_built(batch, "HVXwritebatchjsonsolution");
}

}   // extern "C"
