// optimize.hpp: the solving area's side of its HVX entry points.
#pragma once

#include "halvex.h"

namespace hvx::entry {

int setcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata);
void setsignal(HVXmodel *model);
void terminate(HVXmodel *model);
int optimize(HVXmodel *model);
int computeIIS(HVXmodel *model);
int getcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP);
int cbget(void *cbdata, int where, int what, void *resultP);
int cbproceed(void *cbdata);
int cbcut(void *cbdata, int, const int *, const double *, char, double);
int cblazy(void *cbdata, int, const int *, const double *, char, double);
int cbsolution(void *cbdata, const double *, double *);
int cbstoponemultiobj(HVXmodel *model, void *cbdata, int);

}   // namespace hvx::entry
