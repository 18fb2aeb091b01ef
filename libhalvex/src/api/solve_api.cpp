// HVX entry points of solving and callbacks; the work is in solve/optimize.cpp.
#include "halvex.h"
#include "solve/optimize.hpp"

extern "C" {

int HVXsetcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata)
{
    return hvx::entry::setcallbackfunc(model, cb, usrdata);
}

void HVXsetsignal(HVXmodel *model) { hvx::entry::setsignal(model); }

void HVXterminate(HVXmodel *model) { hvx::entry::terminate(model); }

int HVXoptimize(HVXmodel *model) { return hvx::entry::optimize(model); }

int HVXcomputeIIS(HVXmodel *model) { return hvx::entry::computeIIS(model); }

int HVXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP)
{
    return hvx::entry::getcbwhatinfo(cbdata, what, typeP, arrayflagP);
}

int HVXcbget(void *cbdata, int where, int what, void *resultP)
{
    return hvx::entry::cbget(cbdata, where, what, resultP);
}

int HVXcbproceed(void *cbdata) { return hvx::entry::cbproceed(cbdata); }

int HVXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense,
             double cutrhs)
{
    return hvx::entry::cbcut(cbdata, cutlen, cutind, cutval, cutsense, cutrhs);
}

int HVXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval, char lazysense,
              double lazyrhs)
{
    return hvx::entry::cblazy(cbdata, lazylen, lazyind, lazyval, lazysense, lazyrhs);
}

int HVXcbsolution(void *cbdata, const double *solution, double *objvalP)
{
    return hvx::entry::cbsolution(cbdata, solution, objvalP);
}

int HVXcbstoponemultiobj(HVXmodel *model, void *cbdata, int objnum)
{
    return hvx::entry::cbstoponemultiobj(model, cbdata, objnum);
}

}   // extern "C"
