// Entry points whose area is not built yet.  Each one refuses with 10024
// (or does nothing, for the calls without a result) until its area lands.
#include "halvex.h"
#include "store/objects.hpp"

extern "C" {

__attribute__((weak)) int HVXgetattrinfo(HVXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP, int *settableP)
{ return hvx::unsupported(model, "HVXgetattrinfo"); }

__attribute__((weak)) int HVXgetnumattributes(HVXmodel *model)
{ return 0; }

__attribute__((weak)) int HVXgetattrname(HVXmodel *model, int i, char **attrnameP)
{ return hvx::unsupported(model, "HVXgetattrname"); }

__attribute__((weak)) int HVXgetintattr(HVXmodel *model, const char *attrname, int *valueP)
{ return hvx::unsupported(model, "HVXgetintattr"); }

__attribute__((weak)) int HVXgetdblattr(HVXmodel *model, const char *attrname, double *valueP)
{ return hvx::unsupported(model, "HVXgetdblattr"); }

__attribute__((weak)) int HVXgetstrattr(HVXmodel *model, const char *attrname, char **valueP)
{ return hvx::unsupported(model, "HVXgetstrattr"); }

__attribute__((weak)) int HVXsetintattr(HVXmodel *model, const char *attrname, int newvalue)
{ return hvx::unsupported(model, "HVXsetintattr"); }

__attribute__((weak)) int HVXsetdblattr(HVXmodel *model, const char *attrname, double newvalue)
{ return hvx::unsupported(model, "HVXsetdblattr"); }

__attribute__((weak)) int HVXsetstrattr(HVXmodel *model, const char *attrname, const char *newvalue)
{ return hvx::unsupported(model, "HVXsetstrattr"); }

__attribute__((weak)) int HVXgetcharattrelement(HVXmodel *model, const char *attrname, int element, char *valueP)
{ return hvx::unsupported(model, "HVXgetcharattrelement"); }

__attribute__((weak)) int HVXgetintattrelement(HVXmodel *model, const char *attrname, int element, int *valueP)
{ return hvx::unsupported(model, "HVXgetintattrelement"); }

__attribute__((weak)) int HVXgetdblattrelement(HVXmodel *model, const char *attrname, int element, double *valueP)
{ return hvx::unsupported(model, "HVXgetdblattrelement"); }

__attribute__((weak)) int HVXgetstrattrelement(HVXmodel *model, const char *attrname, int element, char **valueP)
{ return hvx::unsupported(model, "HVXgetstrattrelement"); }

__attribute__((weak)) int HVXsetcharattrelement(HVXmodel *model, const char *attrname, int element, char newvalue)
{ return hvx::unsupported(model, "HVXsetcharattrelement"); }

__attribute__((weak)) int HVXsetintattrelement(HVXmodel *model, const char *attrname, int element, int newvalue)
{ return hvx::unsupported(model, "HVXsetintattrelement"); }

__attribute__((weak)) int HVXsetdblattrelement(HVXmodel *model, const char *attrname, int element, double newvalue)
{ return hvx::unsupported(model, "HVXsetdblattrelement"); }

__attribute__((weak)) int HVXsetstrattrelement(HVXmodel *model, const char *attrname, int element, const char *newvalue)
{ return hvx::unsupported(model, "HVXsetstrattrelement"); }

__attribute__((weak)) int HVXgetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *values)
{ return hvx::unsupported(model, "HVXgetcharattrlist"); }

__attribute__((weak)) int HVXgetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *values)
{ return hvx::unsupported(model, "HVXgetintattrlist"); }

__attribute__((weak)) int HVXgetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *values)
{ return hvx::unsupported(model, "HVXgetdblattrlist"); }

__attribute__((weak)) int HVXgetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **values)
{ return hvx::unsupported(model, "HVXgetstrattrlist"); }

__attribute__((weak)) int HVXsetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *newvalues)
{ return hvx::unsupported(model, "HVXsetcharattrlist"); }

__attribute__((weak)) int HVXsetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *newvalues)
{ return hvx::unsupported(model, "HVXsetintattrlist"); }

__attribute__((weak)) int HVXsetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *newvalues)
{ return hvx::unsupported(model, "HVXsetdblattrlist"); }

__attribute__((weak)) int HVXsetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **newvalues)
{ return hvx::unsupported(model, "HVXsetstrattrlist"); }

__attribute__((weak)) int HVXprefetchattr(HVXmodel *model, const char *attrname)
{ return hvx::unsupported(model, "HVXprefetchattr"); }

__attribute__((weak)) int HVXisattravailable(HVXmodel *model, const char *attrname)
{ return 0; }

__attribute__((weak)) int HVXnewmodel(HVXenv *env, HVXmodel **modelP, const char *Pname, int numvars, double *obj, double *lb, double *ub, char *vtype, char **varnames)
{ return hvx::unsupported(env, "HVXnewmodel"); }

__attribute__((weak)) HVXenv *HVXgetenv(HVXmodel *model)
{ return nullptr; }

__attribute__((weak)) int HVXsetlogcallbackfunc(HVXmodel *model, HVXlogfn cb, void *usrdata)
{ return hvx::unsupported(model, "HVXsetlogcallbackfunc"); }

__attribute__((weak)) int HVXfreemodel(HVXmodel *model)
{ return hvx::unsupported(model, "HVXfreemodel"); }

__attribute__((weak)) int HVXupdatemodel(HVXmodel *model)
{ return hvx::unsupported(model, "HVXupdatemodel"); }

__attribute__((weak)) int HVXdelvars(HVXmodel *model, int numdel, int *ind)
{ return hvx::unsupported(model, "HVXdelvars"); }

__attribute__((weak)) int HVXdelconstrs(HVXmodel *model, int numdel, int *ind)
{ return hvx::unsupported(model, "HVXdelconstrs"); }

__attribute__((weak)) int HVXdelsos(HVXmodel *model, int numdel, int *ind)
{ return hvx::unsupported(model, "HVXdelsos"); }

__attribute__((weak)) int HVXdelqconstrs(HVXmodel *model, int numdel, int *ind)
{ return hvx::unsupported(model, "HVXdelqconstrs"); }

__attribute__((weak)) int HVXdelgenconstrs(HVXmodel *model, int numdel, int *ind)
{ return hvx::unsupported(model, "HVXdelgenconstrs"); }

__attribute__((weak)) int HVXreset(HVXmodel *model, int clearall)
{ return hvx::unsupported(model, "HVXreset"); }

__attribute__((weak)) int HVXcopymodeltoenv(HVXmodel *model, HVXenv *targetenv, HVXmodel **copyP)
{ return hvx::unsupported(model, "HVXcopymodeltoenv"); }

__attribute__((weak)) int HVXaddvar(HVXmodel *model, int numnz, int *vind, double *vval, double obj, double lb, double ub, char vtype, const char *varname)
{ return hvx::unsupported(model, "HVXaddvar"); }

__attribute__((weak)) int HVXaddvars(HVXmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval, double *obj, double *lb, double *ub, char *vtype, char **varnames)
{ return hvx::unsupported(model, "HVXaddvars"); }

__attribute__((weak)) int HVXaddconstr(HVXmodel *model, int numnz, int *cind, double *cval, char sense, double rhs, const char *constrname)
{ return hvx::unsupported(model, "HVXaddconstr"); }

__attribute__((weak)) int HVXaddrangeconstr(HVXmodel *model, int numnz, int *cind, double *cval, double lower, double upper, const char *constrname)
{ return hvx::unsupported(model, "HVXaddrangeconstr"); }

__attribute__((weak)) int HVXaddqconstr(HVXmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow, int *qcol, double *qval, char sense, double rhs, const char *QCname)
{ return hvx::unsupported(model, "HVXaddqconstr"); }

__attribute__((weak)) int HVXchgcoeffs(HVXmodel *model, int cnt, int *cind, int *vind, double *val)
{ return hvx::unsupported(model, "HVXchgcoeffs"); }

__attribute__((weak)) int HVXclean2(int *lenP, int *ind, double *val)
{ return 10024; }

__attribute__((weak)) int HVXclean3(int *lenP, int *ind0, int *ind1, double *val)
{ return 10024; }

__attribute__((weak)) int HVXaddsos(HVXmodel *model, int numsos, int nummembers, int *types, int *beg, int *ind, double *weight)
{ return hvx::unsupported(model, "HVXaddsos"); }

__attribute__((weak)) int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars, double constant)
{ return hvx::unsupported(model, "HVXaddgenconstrMax"); }

__attribute__((weak)) int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars, double constant)
{ return hvx::unsupported(model, "HVXaddgenconstrMin"); }

__attribute__((weak)) int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar, int argvar)
{ return hvx::unsupported(model, "HVXaddgenconstrAbs"); }

__attribute__((weak)) int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{ return hvx::unsupported(model, "HVXaddgenconstrAnd"); }

__attribute__((weak)) int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{ return hvx::unsupported(model, "HVXaddgenconstrOr"); }

__attribute__((weak)) int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars, double which)
{ return hvx::unsupported(model, "HVXaddgenconstrNorm"); }

__attribute__((weak)) int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar, int binval, int nvars, const int *ind, const double *val, char sense, double rhs)
{ return hvx::unsupported(model, "HVXaddgenconstrIndicator"); }

__attribute__((weak)) int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar, int npts, const double *xpts, const double *ypts)
{ return hvx::unsupported(model, "HVXaddgenconstrPWL"); }

__attribute__((weak)) int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar, int plen, const double *p, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrPoly"); }

__attribute__((weak)) int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrExp"); }

__attribute__((weak)) int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options, double a)
{ return hvx::unsupported(model, "HVXaddgenconstrExpA"); }

__attribute__((weak)) int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrLog"); }

__attribute__((weak)) int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options, double a)
{ return hvx::unsupported(model, "HVXaddgenconstrLogA"); }

__attribute__((weak)) int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar, const char *options, double a)
{ return hvx::unsupported(model, "HVXaddgenconstrPow"); }

__attribute__((weak)) int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrSin"); }

__attribute__((weak)) int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrCos"); }

__attribute__((weak)) int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrTan"); }

__attribute__((weak)) int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{ return hvx::unsupported(model, "HVXaddgenconstrLogistic"); }

__attribute__((weak)) int HVXgetvarbyname(HVXmodel *model, const char *name, int *indexP)
{ return hvx::unsupported(model, "HVXgetvarbyname"); }

__attribute__((weak)) int HVXgetconstrbyname(HVXmodel *model, const char *name, int *indexP)
{ return hvx::unsupported(model, "HVXgetconstrbyname"); }

__attribute__((weak)) int HVXgetcoeff(HVXmodel *model, int constr, int var, double *valP)
{ return hvx::unsupported(model, "HVXgetcoeff"); }

__attribute__((weak)) int HVXXgetvars(HVXmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval, int start, int len)
{ return hvx::unsupported(model, "HVXXgetvars"); }

__attribute__((weak)) int HVXXgetconstrs(HVXmodel *model, size_t *numnzP, size_t *cbeg, int *cind, double *cval, int start, int len)
{ return hvx::unsupported(model, "HVXXgetconstrs"); }

__attribute__((weak)) int HVXgetconstrs(HVXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval, int start, int len)
{ return hvx::unsupported(model, "HVXgetconstrs"); }

__attribute__((weak)) int HVXgetqconstr(HVXmodel *model, int qconstr, int *numlnzP, int *lind, double *lval, int *numqnzP, int *qrow, int *qcol, double *qval)
{ return hvx::unsupported(model, "HVXgetqconstr"); }

__attribute__((weak)) int HVXgetsos(HVXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind, double *weight, int start, int len)
{ return hvx::unsupported(model, "HVXgetsos"); }

__attribute__((weak)) int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars, double *constantP)
{ return hvx::unsupported(model, "HVXgetgenconstrMax"); }

__attribute__((weak)) int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars, double *constantP)
{ return hvx::unsupported(model, "HVXgetgenconstrMin"); }

__attribute__((weak)) int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP, int *argvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrAbs"); }

__attribute__((weak)) int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{ return hvx::unsupported(model, "HVXgetgenconstrAnd"); }

__attribute__((weak)) int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{ return hvx::unsupported(model, "HVXgetgenconstrOr"); }

__attribute__((weak)) int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars, double *whichP)
{ return hvx::unsupported(model, "HVXgetgenconstrNorm"); }

__attribute__((weak)) int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP, int *binvalP, int *nvarsP, int *ind, double *val, char *senseP, double *rhsP)
{ return hvx::unsupported(model, "HVXgetgenconstrIndicator"); }

__attribute__((weak)) int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *nptsP, double *xpts, double *ypts)
{ return hvx::unsupported(model, "HVXgetgenconstrPWL"); }

__attribute__((weak)) int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *plenP, double *p)
{ return hvx::unsupported(model, "HVXgetgenconstrPoly"); }

__attribute__((weak)) int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrExp"); }

__attribute__((weak)) int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{ return hvx::unsupported(model, "HVXgetgenconstrExpA"); }

__attribute__((weak)) int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrLog"); }

__attribute__((weak)) int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{ return hvx::unsupported(model, "HVXgetgenconstrLogA"); }

__attribute__((weak)) int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{ return hvx::unsupported(model, "HVXgetgenconstrPow"); }

__attribute__((weak)) int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrSin"); }

__attribute__((weak)) int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrCos"); }

__attribute__((weak)) int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrTan"); }

__attribute__((weak)) int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{ return hvx::unsupported(model, "HVXgetgenconstrLogistic"); }

__attribute__((weak)) int HVXsetobjective(HVXmodel *model, int sense, double constant, int lnz, const int *lind, const double *lval, int qnz, const int *qrow, const int *qcol, const double *qval)
{ return hvx::unsupported(model, "HVXsetobjective"); }

__attribute__((weak)) int HVXsetobjectiven(HVXmodel *model, int index, int priority, double weight, double abstol, double reltol, const char *name, double constant, int lnz, const int *lind, const double *lval)
{ return hvx::unsupported(model, "HVXsetobjectiven"); }

__attribute__((weak)) int HVXgetq(HVXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval)
{ return hvx::unsupported(model, "HVXgetq"); }

__attribute__((weak)) int HVXsetpwlobj(HVXmodel *model, int var, int npts, const double *x, const double *y)
{ return hvx::unsupported(model, "HVXsetpwlobj"); }

__attribute__((weak)) int HVXgetpwlobj(HVXmodel *model, int var, int *nptsP, double *x, double *y)
{ return hvx::unsupported(model, "HVXgetpwlobj"); }

__attribute__((weak)) int HVXsetcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata)
{ return hvx::unsupported(model, "HVXsetcallbackfunc"); }

__attribute__((weak)) void HVXsetsignal(HVXmodel *model)
{}

__attribute__((weak)) int HVXoptimize(HVXmodel *model)
{ return hvx::unsupported(model, "HVXoptimize"); }

__attribute__((weak)) void HVXterminate(HVXmodel *model)
{}

__attribute__((weak)) int HVXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP)
{ return hvx::unsupported(cbdata, "HVXgetcbwhatinfo"); }

__attribute__((weak)) int HVXcbget(void *cbdata, int where, int what, void *resultP)
{ return hvx::unsupported(cbdata, "HVXcbget"); }

__attribute__((weak)) int HVXcbsolution(void *cbdata, const double *solution, double *objvalP)
{ return hvx::unsupported(cbdata, "HVXcbsolution"); }

__attribute__((weak)) int HVXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense, double cutrhs)
{ return hvx::unsupported(cbdata, "HVXcbcut"); }

__attribute__((weak)) int HVXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval, char lazysense, double lazyrhs)
{ return hvx::unsupported(cbdata, "HVXcblazy"); }

__attribute__((weak)) int HVXcbproceed(void *cbdata)
{ return hvx::unsupported(cbdata, "HVXcbproceed"); }

__attribute__((weak)) int HVXcbstoponemultiobj(HVXmodel *model, void *cbdata, int objnum)
{ return hvx::unsupported(model, "HVXcbstoponemultiobj"); }

__attribute__((weak)) int HVXcomputeIIS(HVXmodel *model)
{ return hvx::unsupported(model, "HVXcomputeIIS"); }

__attribute__((weak)) int HVXtunemodel(HVXmodel *model)
{ return hvx::unsupported(model, "HVXtunemodel"); }

__attribute__((weak)) int HVXgettuneresult(HVXmodel *model, int i)
{ return hvx::unsupported(model, "HVXgettuneresult"); }

__attribute__((weak)) HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num)
{ return nullptr; }

__attribute__((weak)) HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num)
{ return nullptr; }

__attribute__((weak)) void HVXdiscardmultiobjenvs(HVXmodel *model)
{}

__attribute__((weak)) void HVXdiscardconcurrentenvs(HVXmodel *model)
{}

__attribute__((weak)) int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP)
{ return hvx::unsupported(model, "HVXrelaxmodel"); }

__attribute__((weak)) int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP)
{ return hvx::unsupported(model, "HVXfixmodel"); }

__attribute__((weak)) int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP)
{ return hvx::unsupported(model, "HVXpresolvemodel"); }

__attribute__((weak)) int HVXdualmodel(HVXmodel *model, HVXmodel **dualP)
{ return hvx::unsupported(model, "HVXdualmodel"); }

__attribute__((weak)) int HVXfeasibility(HVXmodel *model, HVXmodel **feasP)
{ return hvx::unsupported(model, "HVXfeasibility"); }

__attribute__((weak)) int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP)
{ return hvx::unsupported(model, "HVXlinearizemodel"); }

__attribute__((weak)) int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP)
{ return hvx::unsupported(model, "HVXsinglescenariomodel"); }

__attribute__((weak)) int HVXconverttofixed(HVXmodel *model)
{ return hvx::unsupported(model, "HVXconverttofixed"); }

__attribute__((weak)) int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax, double *lbpen, double *ubpen, double *rhspen, double *feasobjP)
{ return hvx::unsupported(model, "HVXfeasrelax"); }

__attribute__((weak)) int HVXsingularvectors(HVXmodel *model, double *first, double *second)
{ return hvx::unsupported(model, "HVXsingularvectors"); }

__attribute__((weak)) int HVXreadmodel(HVXenv *env, const char *filename, HVXmodel **modelP)
{ return hvx::unsupported(env, "HVXreadmodel"); }

__attribute__((weak)) int HVXread(HVXmodel *model, const char *filename)
{ return hvx::unsupported(model, "HVXread"); }

__attribute__((weak)) int HVXwrite(HVXmodel *model, const char *filename)
{ return hvx::unsupported(model, "HVXwrite"); }

__attribute__((weak)) int HVXismodelfile(const char *filename)
{ return 0; }

__attribute__((weak)) int HVXisattrfile(const char *filename)
{ return 0; }

__attribute__((weak)) int HVXgetjsonsolution(HVXmodel *model, char **jsonP)
{ return hvx::unsupported(model, "HVXgetjsonsolution"); }

__attribute__((weak)) void HVXfree(void *ptr)
{}

__attribute__((weak)) int HVXoptimizebatch(HVXmodel *model, char *batchid)
{ return hvx::unsupported(model, "HVXoptimizebatch"); }

__attribute__((weak)) int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP)
{ return hvx::unsupported(env, "HVXgetbatch"); }

__attribute__((weak)) HVXenv *HVXgetbatchenv(HVXbatch *batch)
{ return nullptr; }

__attribute__((weak)) int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP)
{ return hvx::unsupported(batch, "HVXgetbatchattrflags"); }

__attribute__((weak)) int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP)
{ return hvx::unsupported(batch, "HVXgetbatchintattr"); }

__attribute__((weak)) int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP)
{ return hvx::unsupported(batch, "HVXgetbatchstrattr"); }

__attribute__((weak)) int HVXgetnumbatchattributes(HVXenv *env)
{ return 0; }

__attribute__((weak)) int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP)
{ return hvx::unsupported(env, "HVXgetbatchattrname"); }

__attribute__((weak)) int HVXupdatebatch(HVXbatch *batch)
{ return hvx::unsupported(batch, "HVXupdatebatch"); }

__attribute__((weak)) int HVXabortbatch(HVXbatch *batch)
{ return hvx::unsupported(batch, "HVXabortbatch"); }

__attribute__((weak)) int HVXretrybatch(HVXbatch *batch)
{ return hvx::unsupported(batch, "HVXretrybatch"); }

__attribute__((weak)) int HVXdiscardbatch(HVXbatch *batch)
{ return hvx::unsupported(batch, "HVXdiscardbatch"); }

__attribute__((weak)) int HVXfreebatch(HVXbatch *batch)
{ return hvx::unsupported(batch, "HVXfreebatch"); }

__attribute__((weak)) int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP)
{ return hvx::unsupported(batch, "HVXgetbatchjsonsolution"); }

__attribute__((weak)) int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename)
{ return hvx::unsupported(batch, "HVXwritebatchjsonsolution"); }

}  // extern "C"
