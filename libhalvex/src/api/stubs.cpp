// Entry points whose area is not built yet.  Each one refuses with 10024
// (or does nothing, for the calls without a result) until its area lands.
#include "halvex.h"
#include "store/objects.hpp"

extern "C" {

__attribute__((weak)) int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar,
                                             int nvars, const int *vars, double constant)
{
    return hvx::unsupported(model, "HVXaddgenconstrMax");
}

__attribute__((weak)) int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar,
                                             int nvars, const int *vars, double constant)
{
    return hvx::unsupported(model, "HVXaddgenconstrMin");
}

__attribute__((weak)) int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar,
                                             int argvar)
{
    return hvx::unsupported(model, "HVXaddgenconstrAbs");
}

__attribute__((weak)) int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar,
                                             int nvars, const int *vars)
{
    return hvx::unsupported(model, "HVXaddgenconstrAnd");
}

__attribute__((weak)) int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar,
                                            int nvars, const int *vars)
{
    return hvx::unsupported(model, "HVXaddgenconstrOr");
}

__attribute__((weak)) int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar,
                                              int nvars, const int *vars, double which)
{
    return hvx::unsupported(model, "HVXaddgenconstrNorm");
}

__attribute__((weak)) int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar,
                                                   int binval, int nvars, const int *ind,
                                                   const double *val, char sense, double rhs)
{
    return hvx::unsupported(model, "HVXaddgenconstrIndicator");
}

__attribute__((weak)) int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar,
                                             int npts, const double *xpts, const double *ypts)
{
    return hvx::unsupported(model, "HVXaddgenconstrPWL");
}

__attribute__((weak)) int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar,
                                              int plen, const double *p, const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrPoly");
}

__attribute__((weak)) int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrExp");
}

__attribute__((weak)) int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar,
                                              const char *options, double a)
{
    return hvx::unsupported(model, "HVXaddgenconstrExpA");
}

__attribute__((weak)) int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrLog");
}

__attribute__((weak)) int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar,
                                              const char *options, double a)
{
    return hvx::unsupported(model, "HVXaddgenconstrLogA");
}

__attribute__((weak)) int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options, double a)
{
    return hvx::unsupported(model, "HVXaddgenconstrPow");
}

__attribute__((weak)) int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrSin");
}

__attribute__((weak)) int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrCos");
}

__attribute__((weak)) int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar,
                                             const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrTan");
}

__attribute__((weak)) int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar,
                                                  int yvar, const char *options)
{
    return hvx::unsupported(model, "HVXaddgenconstrLogistic");
}

__attribute__((weak)) int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP,
                                             int *nvarsP, int *vars, double *constantP)
{
    return hvx::unsupported(model, "HVXgetgenconstrMax");
}

__attribute__((weak)) int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP,
                                             int *nvarsP, int *vars, double *constantP)
{
    return hvx::unsupported(model, "HVXgetgenconstrMin");
}

__attribute__((weak)) int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP,
                                             int *argvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrAbs");
}

__attribute__((weak)) int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP,
                                             int *nvarsP, int *vars)
{
    return hvx::unsupported(model, "HVXgetgenconstrAnd");
}

__attribute__((weak)) int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP,
                                            int *nvarsP, int *vars)
{
    return hvx::unsupported(model, "HVXgetgenconstrOr");
}

__attribute__((weak)) int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP,
                                              int *nvarsP, int *vars, double *whichP)
{
    return hvx::unsupported(model, "HVXgetgenconstrNorm");
}

__attribute__((weak)) int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP,
                                                   int *binvalP, int *nvarsP, int *ind, double *val,
                                                   char *senseP, double *rhsP)
{
    return hvx::unsupported(model, "HVXgetgenconstrIndicator");
}

__attribute__((weak)) int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP,
                                             int *nptsP, double *xpts, double *ypts)
{
    return hvx::unsupported(model, "HVXgetgenconstrPWL");
}

__attribute__((weak)) int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP,
                                              int *yvarP, int *plenP, double *p)
{
    return hvx::unsupported(model, "HVXgetgenconstrPoly");
}

__attribute__((weak)) int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrExp");
}

__attribute__((weak)) int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP,
                                              int *yvarP, double *aP)
{
    return hvx::unsupported(model, "HVXgetgenconstrExpA");
}

__attribute__((weak)) int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrLog");
}

__attribute__((weak)) int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP,
                                              int *yvarP, double *aP)
{
    return hvx::unsupported(model, "HVXgetgenconstrLogA");
}

__attribute__((weak)) int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP,
                                             double *aP)
{
    return hvx::unsupported(model, "HVXgetgenconstrPow");
}

__attribute__((weak)) int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrSin");
}

__attribute__((weak)) int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrCos");
}

__attribute__((weak)) int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrTan");
}

__attribute__((weak)) int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP,
                                                  int *yvarP)
{
    return hvx::unsupported(model, "HVXgetgenconstrLogistic");
}

__attribute__((weak)) int HVXtunemodel(HVXmodel *model)
{
    return hvx::unsupported(model, "HVXtunemodel");
}

__attribute__((weak)) int HVXgettuneresult(HVXmodel *model, int i)
{
    return hvx::unsupported(model, "HVXgettuneresult");
}

__attribute__((weak)) HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num) { return nullptr; }

__attribute__((weak)) HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num) { return nullptr; }

__attribute__((weak)) void HVXdiscardmultiobjenvs(HVXmodel *model) {}

__attribute__((weak)) void HVXdiscardconcurrentenvs(HVXmodel *model) {}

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

__attribute__((weak)) int HVXoptimizebatch(HVXmodel *model, char *batchid)
{
    return hvx::unsupported(model, "HVXoptimizebatch");
}

__attribute__((weak)) int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP)
{
    return hvx::unsupported(env, "HVXgetbatch");
}

__attribute__((weak)) HVXenv *HVXgetbatchenv(HVXbatch *batch) { return nullptr; }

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

__attribute__((weak)) int HVXfreebatch(HVXbatch *batch)
{
    return hvx::unsupported(batch, "HVXfreebatch");
}

__attribute__((weak)) int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP)
{
    return hvx::unsupported(batch, "HVXgetbatchjsonsolution");
}

__attribute__((weak)) int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename)
{
    return hvx::unsupported(batch, "HVXwritebatchjsonsolution");
}

}   // extern "C"
