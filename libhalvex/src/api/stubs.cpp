// Entry points whose area is not built yet.  Each one refuses with 10024
// (or does nothing, for the calls without a result) until its area lands.
#include "halvex.h"
#include "store/objects.hpp"

extern "C" {

// Weak linkage lets a strong definition of the same name elsewhere in the link take over without a
// duplicate symbol error; without the attribute the two would clash.
__attribute__((weak)) int HVXtunemodel(HVXmodel *model)
{
    return hvx::unsupported(model, "HVXtunemodel");
}

// The index is not range-checked: a negative i gets the same refusal as 0.
__attribute__((weak)) int HVXgettuneresult(HVXmodel *model, int i)
{
    return hvx::unsupported(model, "HVXgettuneresult");
}

// Null is the only signal here: nothing is written to the model's last_error, so a caller that
// looks there for a reason finds whatever an earlier call left.
__attribute__((weak)) HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num) { return nullptr; }

__attribute__((weak)) HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num) { return nullptr; }

__attribute__((weak)) void HVXdiscardmultiobjenvs(HVXmodel *model) {}

__attribute__((weak)) void HVXdiscardconcurrentenvs(HVXmodel *model) {}

// A refusal leaves *relaxedP untouched, so callers must test the return code before using the
// pointer. The same holds for the other calls here that would hand back a model.
__attribute__((weak)) int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP)
{
    return hvx::unsupported(model, "HVXrelaxmodel");
}

__attribute__((weak)) int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP)
{
    return hvx::unsupported(model, "HVXfixmodel");
}

__attribute__((weak)) int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP)
{
    return hvx::unsupported(model, "HVXpresolvemodel");
}

__attribute__((weak)) int HVXdualmodel(HVXmodel *model, HVXmodel **dualP)
{
    return hvx::unsupported(model, "HVXdualmodel");
}

__attribute__((weak)) int HVXfeasibility(HVXmodel *model, HVXmodel **feasP)
{
    return hvx::unsupported(model, "HVXfeasibility");
}

__attribute__((weak)) int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP)
{
    return hvx::unsupported(model, "HVXlinearizemodel");
}

__attribute__((weak)) int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP)
{
    return hvx::unsupported(model, "HVXsinglescenariomodel");
}

__attribute__((weak)) int HVXconverttofixed(HVXmodel *model)
{
    return hvx::unsupported(model, "HVXconverttofixed");
}

// The penalty arrays are not read and *feasobjP is not set, so null or wrongly sized arrays go
// unnoticed here.
__attribute__((weak)) int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax,
                                       double *lbpen, double *ubpen, double *rhspen,
                                       double *feasobjP)
{
    return hvx::unsupported(model, "HVXfeasrelax");
}

__attribute__((weak)) int HVXsingularvectors(HVXmodel *model, double *first, double *second)
{
    return hvx::unsupported(model, "HVXsingularvectors");
}

// The batchid buffer is not written; one passed in uninitialized stays that way.
__attribute__((weak)) int HVXoptimizebatch(HVXmodel *model, char *batchid)
{
    return hvx::unsupported(model, "HVXoptimizebatch");
}

// The environment is the handle passed on, so the message lands in its last_error, and *batchP
// keeps its old value.
__attribute__((weak)) int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP)
{
    return hvx::unsupported(env, "HVXgetbatch");
}

__attribute__((weak)) HVXenv *HVXgetbatchenv(HVXbatch *batch) { return nullptr; }

// The static type of the handle picks the overload of unsupported, so this one is checked as
// Kind::kBatch.
__attribute__((weak)) int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP)
{
    return hvx::unsupported(batch, "HVXgetbatchattrflags");
}

__attribute__((weak)) int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP)
{
    return hvx::unsupported(batch, "HVXgetbatchintattr");
}

__attribute__((weak)) int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP)
{
    return hvx::unsupported(batch, "HVXgetbatchstrattr");
}

// A count of 0 means a loop over indexes 0 to count - 1 never reaches HVXgetbatchattrname, which
// would refuse.
__attribute__((weak)) int HVXgetnumbatchattributes(HVXenv *env) { return 0; }

__attribute__((weak)) int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP)
{
    return hvx::unsupported(env, "HVXgetbatchattrname");
}

__attribute__((weak)) int HVXupdatebatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXupdatebatch");
}

__attribute__((weak)) int HVXabortbatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXabortbatch");
}

__attribute__((weak)) int HVXretrybatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXretrybatch");
}

__attribute__((weak)) int HVXdiscardbatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXdiscardbatch");
}

// Nothing is released and the caller's pointer is not cleared.
__attribute__((weak)) int HVXfreebatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXfreebatch");
}

__attribute__((weak)) int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP)
{
    return hvx::unsupported(batch, "HVXgetbatchjsonsolution");
}

// The file is never opened, so an existing one of that name keeps its contents.
__attribute__((weak)) int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename)
{
    return hvx::unsupported(batch, "HVXwritebatchjsonsolution");
}

}   // extern "C"
