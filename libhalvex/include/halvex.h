/* halvex.h: the C interface of libhalvex110.so. */
#ifndef HALVEX_H
#define HALVEX_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)
typedef struct HVXenv HVXenv;
typedef struct HVXmodel HVXmodel;
typedef struct HVXbatch HVXbatch;
typedef int (*HVXcallbackfn)(void *model, void *cbdata, int where, void *usrdata);
typedef int (*HVXlogfn)(char *msg, void *usrdata);

/* Return codes: 0 is success, every other code is one of these. */
enum HVXerror {
#define HVX_ERROR(name, code, listed, text) HVX_ERROR_##name = code,
#include "hvx_error_table.inc"
#undef HVX_ERROR
};

/* 2.1 environment */
int HVXemptyenvadvinternal(HVXenv **envP, int apitype, int major, int minor, int technical,
                           void *r1, void *r2, void *r3, void *r4, void *r5, void *r6, void *r7);
int HVXstartenv(HVXenv *env);
void HVXfreeenv(HVXenv *env);
int HVXsetlogcallbackfuncenv(HVXenv *env, HVXlogfn cb, void *usrdata);
void HVXmsg(HVXenv *env, const char *message);
const char *HVXgeterrormsg(HVXenv *env);
void HVXversion(int *majorP, int *minorP, int *technicalP);
const char *HVXplatform(void);
int HVXisContainer(void);
int HVXgetcommstats(HVXenv *env, double *recvtimeP, double *recvbytesP, double *recvmsgsP,
                    double *sendtimeP, double *sendbytesP, double *sendmsgsP);
/* 2.2 parameters */
int HVXgetnumparams(HVXenv *env);
int HVXgetparamname(HVXenv *env, int i, char **paramnameP);
int HVXgetparamtype(HVXenv *env, const char *paramname);
int HVXgetparamflags(HVXenv *env, const char *paramname, int *flagsP);
int HVXgetintparaminfo(HVXenv *env, const char *paramname, int *valueP, int *minP, int *maxP,
                       int *defP);
int HVXgetdblparaminfo(HVXenv *env, const char *paramname, double *valueP, double *minP,
                       double *maxP, double *defP);
int HVXgetstrparaminfo(HVXenv *env, const char *paramname, char *valueP, char *defP);
int HVXgetlongstrparam(HVXenv *env, const char *paramname, char *value, int size,
                       int *requiredlenP);
int HVXsetintparam(HVXenv *env, const char *paramname, int value);
int HVXsetdblparam(HVXenv *env, const char *paramname, double value);
int HVXsetstrparam(HVXenv *env, const char *paramname, const char *value);
int HVXresetparams(HVXenv *env);
int HVXreadparams(HVXenv *env, const char *filename);
int HVXwriteparams(HVXenv *env, const char *filename);
/* 3.1 attributes */
int HVXgetattrinfo(HVXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                   int *settableP);
int HVXgetnumattributes(HVXmodel *model);
int HVXgetattrname(HVXmodel *model, int i, char **attrnameP);
int HVXgetintattr(HVXmodel *model, const char *attrname, int *valueP);
int HVXgetdblattr(HVXmodel *model, const char *attrname, double *valueP);
int HVXgetstrattr(HVXmodel *model, const char *attrname, char **valueP);
int HVXsetintattr(HVXmodel *model, const char *attrname, int newvalue);
int HVXsetdblattr(HVXmodel *model, const char *attrname, double newvalue);
int HVXsetstrattr(HVXmodel *model, const char *attrname, const char *newvalue);
int HVXgetcharattrelement(HVXmodel *model, const char *attrname, int element, char *valueP);
int HVXgetintattrelement(HVXmodel *model, const char *attrname, int element, int *valueP);
int HVXgetdblattrelement(HVXmodel *model, const char *attrname, int element, double *valueP);
int HVXgetstrattrelement(HVXmodel *model, const char *attrname, int element, char **valueP);
int HVXsetcharattrelement(HVXmodel *model, const char *attrname, int element, char newvalue);
int HVXsetintattrelement(HVXmodel *model, const char *attrname, int element, int newvalue);
int HVXsetdblattrelement(HVXmodel *model, const char *attrname, int element, double newvalue);
int HVXsetstrattrelement(HVXmodel *model, const char *attrname, int element, const char *newvalue);
int HVXgetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *values);
int HVXgetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *values);
int HVXgetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *values);
int HVXgetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **values);
int HVXsetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *newvalues);
int HVXsetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *newvalues);
int HVXsetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *newvalues);
int HVXsetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **newvalues);
int HVXprefetchattr(HVXmodel *model, const char *attrname);
int HVXisattravailable(HVXmodel *model, const char *attrname);
/* 5.1 models */
int HVXnewmodel(HVXenv *env, HVXmodel **modelP, const char *Pname, int numvars, double *obj,
                double *lb, double *ub, char *vtype, char **varnames);
HVXenv *HVXgetenv(HVXmodel *model);
int HVXsetlogcallbackfunc(HVXmodel *model, HVXlogfn cb, void *usrdata);
const char *HVXgetmerrormsg(HVXmodel *model);
int HVXfreemodel(HVXmodel *model);
int HVXupdatemodel(HVXmodel *model);
int HVXdelvars(HVXmodel *model, int numdel, int *ind);
int HVXdelconstrs(HVXmodel *model, int numdel, int *ind);
int HVXdelsos(HVXmodel *model, int numdel, int *ind);
int HVXdelqconstrs(HVXmodel *model, int numdel, int *ind);
int HVXdelgenconstrs(HVXmodel *model, int numdel, int *ind);
int HVXreset(HVXmodel *model, int clearall);
int HVXcopymodeltoenv(HVXmodel *model, HVXenv *targetenv, HVXmodel **copyP);
/* 6 building */
int HVXaddvar(HVXmodel *model, int numnz, int *vind, double *vval, double obj, double lb, double ub,
              char vtype, const char *varname);
int HVXaddvars(HVXmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval,
               double *obj, double *lb, double *ub, char *vtype, char **varnames);
int HVXaddconstr(HVXmodel *model, int numnz, int *cind, double *cval, char sense, double rhs,
                 const char *constrname);
int HVXaddrangeconstr(HVXmodel *model, int numnz, int *cind, double *cval, double lower,
                      double upper, const char *constrname);
int HVXaddqconstr(HVXmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow,
                  int *qcol, double *qval, char sense, double rhs, const char *QCname);
int HVXchgcoeffs(HVXmodel *model, int cnt, int *cind, int *vind, double *val);
int HVXclean2(int *lenP, int *ind, double *val);
int HVXclean3(int *lenP, int *ind0, int *ind1, double *val);
int HVXaddsos(HVXmodel *model, int numsos, int nummembers, int *types, int *beg, int *ind,
              double *weight);
int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant);
int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant);
int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar, int argvar);
int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars);
int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars);
int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                        double which);
int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar, int binval, int nvars,
                             const int *ind, const double *val, char sense, double rhs);
int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar, int npts,
                       const double *xpts, const double *ypts);
int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar, int plen,
                        const double *p, const char *options);
int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a);
int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a);
int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                       double a);
int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar, int yvar,
                            const char *options);
/* 7 readers */
int HVXgetvarbyname(HVXmodel *model, const char *name, int *indexP);
int HVXgetconstrbyname(HVXmodel *model, const char *name, int *indexP);
int HVXgetcoeff(HVXmodel *model, int constr, int var, double *valP);
int HVXXgetvars(HVXmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval, int start,
                int len);
int HVXXgetconstrs(HVXmodel *model, size_t *numnzP, size_t *cbeg, int *cind, double *cval,
                   int start, int len);
int HVXgetconstrs(HVXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval, int start,
                  int len);
int HVXgetqconstr(HVXmodel *model, int qconstr, int *numlnzP, int *lind, double *lval, int *numqnzP,
                  int *qrow, int *qcol, double *qval);
int HVXgetsos(HVXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind, double *weight,
              int start, int len);
int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP);
int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP);
int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP, int *argvarP);
int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars);
int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars);
int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                        double *whichP);
int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP, int *binvalP,
                             int *nvarsP, int *ind, double *val, char *senseP, double *rhsP);
int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *nptsP,
                       double *xpts, double *ypts);
int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *plenP,
                        double *p);
int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* 8 objectives */
int HVXsetobjective(HVXmodel *model, int sense, double constant, int lnz, const int *lind,
                    const double *lval, int qnz, const int *qrow, const int *qcol,
                    const double *qval);
int HVXsetobjectiven(HVXmodel *model, int index, int priority, double weight, double abstol,
                     double reltol, const char *name, double constant, int lnz, const int *lind,
                     const double *lval);
int HVXgetq(HVXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval);
int HVXsetpwlobj(HVXmodel *model, int var, int npts, const double *x, const double *y);
int HVXgetpwlobj(HVXmodel *model, int var, int *nptsP, double *x, double *y);
/* 9 optimize and callbacks */
int HVXsetcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata);
void HVXsetsignal(HVXmodel *model);
int HVXoptimize(HVXmodel *model);
void HVXterminate(HVXmodel *model);
int HVXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP);
int HVXcbget(void *cbdata, int where, int what, void *resultP);
int HVXcbsolution(void *cbdata, const double *solution, double *objvalP);
int HVXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense,
             double cutrhs);
int HVXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval, char lazysense,
              double lazyrhs);
int HVXcbproceed(void *cbdata);
int HVXcbstoponemultiobj(HVXmodel *model, void *cbdata, int objnum);
/* 10 IIS, tuning, solve envs, derived and in-place models */
int HVXcomputeIIS(HVXmodel *model);
int HVXtunemodel(HVXmodel *model);
int HVXgettuneresult(HVXmodel *model, int i);
int HVXtunemodels(HVXenv *env, int count, HVXmodel **models);
HVXenv *HVXgettuneenv(HVXenv *env, int num);
void HVXdiscardtuneenvs(HVXenv *env);
HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num);
HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num);
void HVXdiscardmultiobjenvs(HVXmodel *model);
void HVXdiscardconcurrentenvs(HVXmodel *model);
int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP);
int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP);
int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP);
int HVXdualmodel(HVXmodel *model, HVXmodel **dualP);
int HVXfeasibility(HVXmodel *model, HVXmodel **feasP);
int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP);
int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP);
int HVXconverttofixed(HVXmodel *model);
int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax, double *lbpen, double *ubpen,
                 double *rhspen, double *feasobjP);
int HVXsingularvectors(HVXmodel *model, double *first, double *second);
/* 11 files */
int HVXreadmodel(HVXenv *env, const char *filename, HVXmodel **modelP);
int HVXread(HVXmodel *model, const char *filename);
int HVXwrite(HVXmodel *model, const char *filename);
int HVXismodelfile(const char *filename);
int HVXisattrfile(const char *filename);
int HVXgetjsonsolution(HVXmodel *model, char **jsonP);
void HVXfree(void *ptr);
/* 12 batch */
int HVXoptimizebatch(HVXmodel *model, char *batchid); /* 513-byte buffer */
int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP);
HVXenv *HVXgetbatchenv(HVXbatch *batch);
int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP);
int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP);
int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP);
int HVXgetnumbatchattributes(HVXenv *env);
int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP);
int HVXupdatebatch(HVXbatch *batch);
int HVXabortbatch(HVXbatch *batch);
int HVXretrybatch(HVXbatch *batch);
int HVXdiscardbatch(HVXbatch *batch);
int HVXfreebatch(HVXbatch *batch);
int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP);
int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename);
#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
