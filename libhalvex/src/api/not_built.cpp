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

int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant)
{
    return not_built(model, "HVXaddgenconstrMax");
}

int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant)
{
    return not_built(model, "HVXaddgenconstrMin");
}

int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar, int argvar)
{
    return not_built(model, "HVXaddgenconstrAbs");
}

int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{
    return not_built(model, "HVXaddgenconstrAnd");
}

int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{
    return not_built(model, "HVXaddgenconstrOr");
}

int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                        double which)
{
    return not_built(model, "HVXaddgenconstrNorm");
}

int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar, int binval, int nvars,
                             const int *ind, const double *val, char sense, double rhs)
{
    return not_built(model, "HVXaddgenconstrIndicator");
}

int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar, int npts,
                       const double *xpts, const double *ypts)
{
    return not_built(model, "HVXaddgenconstrPWL");
}

int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar, int plen,
                        const double *p, const char *options)
{
    return not_built(model, "HVXaddgenconstrPoly");
}

int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return not_built(model, "HVXaddgenconstrExp");
}

int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a)
{
    return not_built(model, "HVXaddgenconstrExpA");
}

int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return not_built(model, "HVXaddgenconstrLog");
}

int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a)
{
    return not_built(model, "HVXaddgenconstrLogA");
}

int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                       double a)
{
    return not_built(model, "HVXaddgenconstrPow");
}

int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return not_built(model, "HVXaddgenconstrSin");
}

int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return not_built(model, "HVXaddgenconstrCos");
}

int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return not_built(model, "HVXaddgenconstrTan");
}

int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar, int yvar,
                            const char *options)
{
    return not_built(model, "HVXaddgenconstrLogistic");
}

int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP)
{
    return not_built(model, "HVXgetgenconstrMax");
}

int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP)
{
    return not_built(model, "HVXgetgenconstrMin");
}

int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP, int *argvarP)
{
    return not_built(model, "HVXgetgenconstrAbs");
}

int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{
    return not_built(model, "HVXgetgenconstrAnd");
}

int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{
    return not_built(model, "HVXgetgenconstrOr");
}

int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                        double *whichP)
{
    return not_built(model, "HVXgetgenconstrNorm");
}

int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP, int *binvalP,
                             int *nvarsP, int *ind, double *val, char *senseP, double *rhsP)
{
    return not_built(model, "HVXgetgenconstrIndicator");
}

int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *nptsP,
                       double *xpts, double *ypts)
{
    return not_built(model, "HVXgetgenconstrPWL");
}

int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *plenP,
                        double *p)
{
    return not_built(model, "HVXgetgenconstrPoly");
}

int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrExp");
}

int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    return not_built(model, "HVXgetgenconstrExpA");
}

int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrLog");
}

int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    return not_built(model, "HVXgetgenconstrLogA");
}

int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    return not_built(model, "HVXgetgenconstrPow");
}

int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrSin");
}

int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrCos");
}

int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrTan");
}

int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return not_built(model, "HVXgetgenconstrLogistic");
}

}   // extern "C"
