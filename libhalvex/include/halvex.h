/* halvex.h: the C interface of libhalvex110.so.

   Every int function returns 0 on success or one of the HVX_ERROR_ codes
   below, except the counts, type and yes/no queries, whose lines say what
   they return.  A NULL, unknown or freed handle gives 10002 (NULL from the
   functions returning a handle, nothing from the void ones).  A failing call
   leaves its reason on the handle it was given (HVXgeterrormsg,
   HVXgetmerrormsg); a successful one leaves the text unchanged.  Texts the
   library returns are owned by it and valid until the next call on the same
   object; only the JSON texts are the caller's, released with HVXfree.
   Arrays whose count is 0 may be NULL. */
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

/* ---- environments */
/* New unstarted env with default parameters in *envP (given even when the call fails, to carry the
   reason); API major version other than 11, apitype other than 0 or a non-NULL reserved: 10003. */
int HVXemptyenvadvinternal(HVXenv **envP, int apitype, int major, int minor, int technical,
                           void *r1, void *r2, void *r3, void *r4, void *r5, void *r6, void *r7);
/* Starts the env (again: no-op); remote-service parameters set: 10022, cloud ones: 10028. */
int HVXstartenv(HVXenv *env);
/* Frees a user env and its tuning envs; models made on it keep their own copies. No log output. */
void HVXfreeenv(HVXenv *env);
/* Installs the env's log callback (NULL removes it); every later log line of the env reaches it. */
int HVXsetlogcallbackfuncenv(HVXenv *env, HVXlogfn cb, void *usrdata);
/* Sends the text verbatim as one log line of the env before returning; NULL or freed env: no-op. */
void HVXmsg(HVXenv *env, const char *message);
/* The env's last error text (library-owned); a fixed text for NULL, unknown or freed envs. */
const char *HVXgeterrormsg(HVXenv *env);
/* Writes the library version 11.0.3 to the non-NULL outputs. */
void HVXversion(int *majorP, int *minorP, int *technicalP);
/* The static text "linux64". */
const char *HVXplatform(void);
/* 1 when running in a container, else 0. */
int HVXisContainer(void);
/* No remote communication exists: writes nothing and returns 0 for a live env. */
int HVXgetcommstats(HVXenv *env, double *recvtimeP, double *recvbytesP, double *recvmsgsP,
                    double *sendtimeP, double *sendbytesP, double *sendmsgsP);
/* ---- parameters (names are matched without regard to case) */
/* The number of parameters (175); 0 for a NULL or freed env. */
int HVXgetnumparams(HVXenv *env);
/* Canonical name of parameter i (library-owned) in *paramnameP; i out of range: 10006. */
int HVXgetparamname(HVXenv *env, int i, char **paramnameP);
/* Type of the named parameter (1 int, 2 double, 3 string), -1 when unknown; case is ignored. */
int HVXgetparamtype(HVXenv *env, const char *paramname);
/* Flag bits of the parameter (0x20: secret, never shown) in *flagsP; unknown name: 10007. */
int HVXgetparamflags(HVXenv *env, const char *paramname, int *flagsP);
/* Current, min, max and default of an int parameter into the non-NULL outputs; 10007, 10003. */
int HVXgetintparaminfo(HVXenv *env, const char *paramname, int *valueP, int *minP, int *maxP,
                       int *defP);
/* The same for a double parameter; infinite limits read +-1e100. */
int HVXgetdblparaminfo(HVXenv *env, const char *paramname, double *valueP, double *minP,
                       double *maxP, double *defP);
/* Copies the current value and the default (at most 511 bytes each) into the non-NULL buffers. */
int HVXgetstrparaminfo(HVXenv *env, const char *paramname, char *valueP, char *defP);
/* Copies up to size-1 bytes of a string value into value and its full length to *requiredlenP. */
int HVXgetlongstrparam(HVXenv *env, const char *paramname, char *value, int size,
                       int *requiredlenP);
/* Sets an int parameter; unknown: 10007, wrong type: 10003, outside [min, max]: 10008. */
int HVXsetintparam(HVXenv *env, const char *paramname, int value);
/* Sets a double parameter (beyond +-1e100 stored as +-1e100); NaN: 10003; 10007, 10008. */
int HVXsetdblparam(HVXenv *env, const char *paramname, double value);
/* Sets a string parameter; longer than 511 bytes: 10008; a LogFile that cannot be opened: 10013. */
int HVXsetstrparam(HVXenv *env, const char *paramname, const char *value);
/* Puts every parameter back to its library default. */
int HVXresetparams(HVXenv *env);
/* Applies a parameter file line by line (earlier lines stay on failure); 10012, 10007, 10008. */
int HVXreadparams(HVXenv *env, const char *filename);
/* Writes the non-default, non-secret parameters to a parameter file; 10013. */
int HVXwriteparams(HVXenv *env, const char *filename);
/* ---- attributes: reads see the committed model, writes wait for the next update */
/* Type (0 char, 1 int, 2 double, 3 string), object kind and settable flag into the non-NULL
   outputs; unknown name: 10004. */
int HVXgetattrinfo(HVXmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                   int *settableP);
/* The number of model attributes; 0 for a NULL or freed model. */
int HVXgetnumattributes(HVXmodel *model);
/* Canonical name of attribute i (library-owned) in *attrnameP; 10006. */
int HVXgetattrname(HVXmodel *model, int i, char **attrnameP);
/* Value of an int model attribute; nothing is written on failure (10004, 10003, 10005). */
int HVXgetintattr(HVXmodel *model, const char *attrname, int *valueP);
/* Value of a double model attribute (infinite: +-1e100); nothing written on failure. */
int HVXgetdblattr(HVXmodel *model, const char *attrname, double *valueP);
/* Value of a string model attribute (library-owned); nothing written on failure. */
int HVXgetstrattr(HVXmodel *model, const char *attrname, char **valueP);
/* Queues a write of an int model attribute for the next update; read-only or bad value: 10003. */
int HVXsetintattr(HVXmodel *model, const char *attrname, int newvalue);
/* Queues a write of a double model attribute; read-only, NaN or bad value: 10003. */
int HVXsetdblattr(HVXmodel *model, const char *attrname, double newvalue);
/* Queues a write of a string model attribute; read-only: 10003. */
int HVXsetstrattr(HVXmodel *model, const char *attrname, const char *newvalue);
/* Char attribute of one committed object; 10006 out of range, 10005 pending or unavailable. */
int HVXgetcharattrelement(HVXmodel *model, const char *attrname, int element, char *valueP);
/* Int attribute of one committed object; as HVXgetcharattrelement. */
int HVXgetintattrelement(HVXmodel *model, const char *attrname, int element, int *valueP);
/* Double attribute of one committed object; as HVXgetcharattrelement. */
int HVXgetdblattrelement(HVXmodel *model, const char *attrname, int element, double *valueP);
/* String attribute (library-owned) of one committed object; as HVXgetcharattrelement. */
int HVXgetstrattrelement(HVXmodel *model, const char *attrname, int element, char **valueP);
/* Queues a char attribute write for one object (pending objects allowed); 10006, 10003. */
int HVXsetcharattrelement(HVXmodel *model, const char *attrname, int element, char newvalue);
/* Queues an int attribute write for one object; as HVXsetcharattrelement. */
int HVXsetintattrelement(HVXmodel *model, const char *attrname, int element, int newvalue);
/* Queues a double attribute write for one object; as HVXsetcharattrelement. */
int HVXsetdblattrelement(HVXmodel *model, const char *attrname, int element, double newvalue);
/* Queues a string attribute write for one object; as HVXsetcharattrelement. */
int HVXsetstrattrelement(HVXmodel *model, const char *attrname, int element, const char *newvalue);
/* values[k] = the char attribute of object ind[k]; every index is checked before anything is
   written (10006). */
int HVXgetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *values);
/* The same for an int attribute. */
int HVXgetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *values);
/* The same for a double attribute. */
int HVXgetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *values);
/* The same for a string attribute (library-owned texts). */
int HVXgetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **values);
/* Queues the char writes for objects ind[k]: all of them or, on any bad index or value, none. */
int HVXsetcharattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char *newvalues);
/* The same for an int attribute. */
int HVXsetintattrlist(HVXmodel *model, const char *attrname, int len, int *ind, int *newvalues);
/* The same for a double attribute. */
int HVXsetdblattrlist(HVXmodel *model, const char *attrname, int len, int *ind, double *newvalues);
/* The same for a string attribute. */
int HVXsetstrattrlist(HVXmodel *model, const char *attrname, int len, int *ind, char **newvalues);
/* Nothing to prefetch: 0 for a known name, 10004 for an unknown one. */
int HVXprefetchattr(HVXmodel *model, const char *attrname);
/* 1 when a read of the attribute would succeed now, else 0 (also for unknown names). */
int HVXisattravailable(HVXmodel *model, const char *attrname);
/* ---- models */
/* New model in *modelP on its own copy of env, with numvars initial variables; unstarted env:
   10003; the error text goes to env. */
int HVXnewmodel(HVXenv *env, HVXmodel **modelP, const char *Pname, int numvars, double *obj,
                double *lb, double *ub, char *vtype, char **varnames);
/* The model's own env, alive as long as the model; NULL for a NULL or freed model. */
HVXenv *HVXgetenv(HVXmodel *model);
/* Installs the log callback of the model's env (NULL removes it). */
int HVXsetlogcallbackfunc(HVXmodel *model, HVXlogfn cb, void *usrdata);
/* The model's last error text (library-owned); a fixed text for NULL, unknown or freed models. */
const char *HVXgetmerrormsg(HVXmodel *model);
/* Frees the model and its env; NULL or already freed: no-op, 0. */
int HVXfreemodel(HVXmodel *model);
/* Applies every pending change in call order and commits; reads then see the result. */
int HVXupdatemodel(HVXmodel *model);
/* Marks variables for deletion at the next update (committed-plus-pending numbering); 10006. */
int HVXdelvars(HVXmodel *model, int numdel, int *ind);
/* The same for linear constraints. */
int HVXdelconstrs(HVXmodel *model, int numdel, int *ind);
/* The same for SOS constraints. */
int HVXdelsos(HVXmodel *model, int numdel, int *ind);
/* The same for quadratic constraints. */
int HVXdelqconstrs(HVXmodel *model, int numdel, int *ind);
/* The same for general constraints. */
int HVXdelgenconstrs(HVXmodel *model, int numdel, int *ind);
/* Discards the solution (Status 1); clearall != 0 also clears starts, hints, basis and IIS flags. */
int HVXreset(HVXmodel *model, int clearall);
/* A copy of the committed model on a copy of targetenv (NULL: the model's env) in *copyP; the
   error text goes to the source model. */
int HVXcopymodeltoenv(HVXmodel *model, HVXenv *targetenv, HVXmodel **copyP);
/* ---- building: additions are pending until the next update; a refused call adds nothing */
/* Adds a pending variable with an optional column; bad type byte or NaN: 10003; bad row: 10006. */
int HVXaddvar(HVXmodel *model, int numnz, int *vind, double *vval, double obj, double lb, double ub,
              char vtype, const char *varname);
/* Adds numvars pending variables; NULL arrays give the defaults (0, 0, 1e100, 'C', unnamed). */
int HVXaddvars(HVXmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval,
               double *obj, double *lb, double *ub, char *vtype, char **varnames);
/* Adds a pending linear row (sense <, > or =); repeated indices summed, zeros dropped; 10003, 10006. */
int HVXaddconstr(HVXmodel *model, int numnz, int *cind, double *cval, char sense, double rhs,
                 const char *constrname);
/* Adds numconstrs pending rows as HVXaddconstr does, row i holding entries cbeg[i] up to
   cbeg[i+1] (numnz for the last); cbeg, cind and cval may be NULL when numnz is 0, constrnames
   when the rows are unnamed.  Every row is checked before any is added. */
int HVXaddconstrs(HVXmodel *model, int numconstrs, int numnz, int *cbeg, int *cind, double *cval,
                  char *sense, double *rhs, char **constrnames);
/* Adds a pending row lower <= expr <= upper; NaN: 10003. */
int HVXaddrangeconstr(HVXmodel *model, int numnz, int *cind, double *cval, double lower,
                      double upper, const char *constrname);
/* Adds a pending quadratic constraint (stored and readable; not solved); 10003, 10006. */
int HVXaddqconstr(HVXmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow,
                  int *qcol, double *qval, char sense, double rhs, const char *QCname);
/* Queues cnt coefficient changes (0 removes the nonzero); pending rows and columns allowed. */
int HVXchgcoeffs(HVXmodel *model, int cnt, int *cind, int *vind, double *val);
/* Merges repeated indices of (ind, val) into their first occurrence in place; *lenP = kept count. */
int HVXclean2(int *lenP, int *ind, double *val);
/* The same for (ind0, ind1, val) triples: only identical pairs merge. */
int HVXclean3(int *lenP, int *ind0, int *ind1, double *val);
/* Adds numsos pending SOS constraints of type 1 or 2 (else 10003); repeated weights: 10018. */
int HVXaddsos(HVXmodel *model, int numsos, int nummembers, int *types, int *beg, int *ind,
              double *weight);
/* Adds resvar = max(vars..., constant); -1e100 means no constant. */
int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant);
/* Adds resvar = min(vars..., constant); +1e100 means no constant. */
int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant);
/* Adds resvar = |argvar|. */
int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar, int argvar);
/* Adds resvar = AND of the binary vars. */
int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars);
/* Adds resvar = OR of the binary vars. */
int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars);
/* Adds resvar = the which-norm (0, 1, 2 or >= 1e100 for infinity, else 10003) of vars. */
int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                        double which);
/* Adds binvar = binval (0 or 1) implies sum val*x (sense) rhs. */
int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar, int binval, int nvars,
                             const int *ind, const double *val, char sense, double rhs);
/* Adds yvar = the piecewise-linear function of xvar through npts points (x non-decreasing). */
int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar, int npts,
                       const double *xpts, const double *ypts);
/* Adds yvar = the polynomial p (highest power first) of xvar. */
int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar, int plen,
                        const double *p, const char *options);
/* Adds yvar = e^xvar; options: blank-separated Key=Value function settings. */
int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
/* Adds yvar = a^xvar (a > 0). */
int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a);
/* Adds yvar = ln xvar. */
int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
/* Adds yvar = log_a xvar (a > 0, a != 1). */
int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a);
/* Adds yvar = xvar^a. */
int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                       double a);
/* Adds yvar = sin xvar. */
int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
/* Adds yvar = cos xvar. */
int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
/* Adds yvar = tan xvar. */
int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar, const char *options);
/* Adds yvar = 1 / (1 + e^-xvar). */
int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar, int yvar,
                            const char *options);
/* ---- readers of the committed model (NULL outputs are skipped; arrays sized by a first call) */
/* Lowest committed variable index with that (effective) name in *indexP, -1 when none. */
int HVXgetvarbyname(HVXmodel *model, const char *name, int *indexP);
/* The same for linear constraints. */
int HVXgetconstrbyname(HVXmodel *model, const char *name, int *indexP);
/* The committed coefficient of (constr, var), 0.0 when none is stored; 10006. */
int HVXgetcoeff(HVXmodel *model, int constr, int var, double *valP);
/* Columns start..start+len-1: the count always, offsets, rows and values when the arrays are given. */
int HVXXgetvars(HVXmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval, int start,
                int len);
/* Rows start..start+len-1 in stored order, in the same two-call pattern. */
int HVXXgetconstrs(HVXmodel *model, size_t *numnzP, size_t *cbeg, int *cind, double *cval,
                   int start, int len);
/* Rows start..start+len-1 in one call; more than INT_MAX nonzeros: 10025. */
int HVXgetconstrs(HVXmodel *model, int *numnzP, int *cbeg, int *cind, double *cval, int start,
                  int len);
/* A quadratic constraint's linear and quadratic parts: counts always, arrays when given. */
int HVXgetqconstr(HVXmodel *model, int qconstr, int *numlnzP, int *lind, double *lval, int *numqnzP,
                  int *qrow, int *qcol, double *qval);
/* SOS start..start+len-1: total members always, types, offsets, members and weights when given. */
int HVXgetsos(HVXmodel *model, int *nummembersP, int *sostype, int *beg, int *ind, double *weight,
              int start, int len);
/* Reads a MAX constraint: counts and scalars when their pointers are given, vars when given. */
int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP);
/* Reads a MIN constraint, as HVXgetgenconstrMax. */
int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP);
/* Reads an ABS constraint. */
int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP, int *argvarP);
/* Reads an AND constraint. */
int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars);
/* Reads an OR constraint. */
int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars);
/* Reads a NORM constraint. */
int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                        double *whichP);
/* Reads an indicator constraint. */
int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP, int *binvalP,
                             int *nvarsP, int *ind, double *val, char *senseP, double *rhsP);
/* Reads a PWL constraint. */
int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *nptsP,
                       double *xpts, double *ypts);
/* Reads a POLY constraint. */
int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *plenP,
                        double *p);
/* Reads an EXP constraint. */
int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* Reads an EXPA constraint. */
int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
/* Reads a LOG constraint. */
int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* Reads a LOGA constraint. */
int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
/* Reads a POW constraint. */
int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP);
/* Reads a SIN constraint. */
int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* Reads a COS constraint. */
int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* Reads a TAN constraint. */
int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* Reads a LOGISTIC constraint. */
int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP, int *yvarP);
/* ---- objectives */
/* Replaces the whole primary objective (pending): sense, constant, linear and Q terms. */
int HVXsetobjective(HVXmodel *model, int sense, double constant, int lnz, const int *lind,
                    const double *lval, int qnz, const int *qrow, const int *qcol,
                    const double *qval);
/* Sets objective index of a multi-objective model with its priority, weight, tolerances and name. */
int HVXsetobjectiven(HVXmodel *model, int index, int priority, double weight, double abstol,
                     double reltol, const char *name, double constant, int lnz, const int *lind,
                     const double *lval);
/* Writes the committed Q terms (NumQNZs of them) in stored order and their count. */
int HVXgetq(HVXmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval);
/* Queues a piecewise-linear objective for var (npts 0 removes it); a point that is not finite
   or reaches 1e100 in magnitude: 10003; bad order or count: 10026. */
int HVXsetpwlobj(HVXmodel *model, int var, int npts, const double *x, const double *y);
/* The point count of var's PWL objective always, the points when the arrays are given. */
int HVXgetpwlobj(HVXmodel *model, int var, int *nptsP, double *x, double *y);
/* ---- solving and callbacks */
/* Installs the solver callback and its user data on the model (NULL removes it). */
int HVXsetcallbackfunc(HVXmodel *model, HVXcallbackfn cb, void *usrdata);
/* Arms Ctrl-C for the next solve of the model: SIGINT then interrupts it (Status 11). */
void HVXsetsignal(HVXmodel *model);
/* Updates and solves; every outcome is a Status (0 returned); 10017, 10020, 10024, 10014. */
int HVXoptimize(HVXmodel *model);
/* Asks the running solve of the model to stop; lock-free, from any thread; no-op without one. */
void HVXterminate(HVXmodel *model);
/* Type (1 int, 2 double, 3 string) and array flag of a what code; 10003 unknown, 10011 stale. */
int HVXgetcbwhatinfo(void *cbdata, int what, int *typeP, int *arrayflagP);
/* Writes the value of a what code at the current where; wrong where or what: 10011. */
int HVXcbget(void *cbdata, int where, int what, void *resultP);
/* Offers a (partial) solution at MIP, MIPSOL or MIPNODE; its objective in *objvalP. */
int HVXcbsolution(void *cbdata, const double *solution, double *objvalP);
/* Adds a cut at a MIPNODE callback; elsewhere 10011. */
int HVXcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval, char cutsense,
             double cutrhs);
/* Adds a lazy constraint at a MIPNODE or MIPSOL callback; elsewhere 10011. */
int HVXcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval, char lazysense,
              double lazyrhs);
/* Asks the solve to move to its next phase; 10011 for stale callback data. */
int HVXcbproceed(void *cbdata);
/* From a callback of a multi-objective solve, stops pass objnum (the one under way; between passes
   the next) at its next check and goes on with the next pass; not such a solve: 10011, another
   pass: 10003. */
int HVXcbstoponemultiobj(HVXmodel *model, void *cbdata, int objnum);
/* ---- IIS, tuning, solve envs, derived and in-place models */
/* Updates and computes an IIS into the IIS attributes; feasible model: 10015. */
int HVXcomputeIIS(HVXmodel *model);
/* Updates and tunes the model's parameters; results counted by TuneResultCount. */
int HVXtunemodel(HVXmodel *model);
/* Loads tuning result i into the model's env; 10006. */
int HVXgettuneresult(HVXmodel *model, int i);
/* Tunes the models together, reporting in env's log; NULL or freed model: 10002, mixed types:
   10031. */
int HVXtunemodels(HVXenv *env, int count, HVXmodel **models);
/* Tuning env num of env (made on first use, owned by env); NULL for a bad num or env. */
HVXenv *HVXgettuneenv(HVXenv *env, int num);
/* Frees every tuning env of env; their pointers are refused afterwards. */
void HVXdiscardtuneenvs(HVXenv *env);
/* The env of multi-objective pass num (owned by the model); NULL for a bad num or model. */
HVXenv *HVXgetmultiobjenv(HVXmodel *model, int num);
/* The env of concurrent solver num (owned by the model); NULL for a bad num or model. */
HVXenv *HVXgetconcurrentenv(HVXmodel *model, int num);
/* Frees the model's multi-objective envs. */
void HVXdiscardmultiobjenvs(HVXmodel *model);
/* Frees the model's concurrent envs. */
void HVXdiscardconcurrentenvs(HVXmodel *model);
/* New model in *relaxedP with integrality, SOS and general constraints dropped. */
int HVXrelaxmodel(HVXmodel *model, HVXmodel **relaxedP);
/* New model in *fixedP with the integer variables fixed at the MIP solution; none: 10005. */
int HVXfixmodel(HVXmodel *model, HVXmodel **fixedP);
/* New presolved model in *presolvedP. */
int HVXpresolvemodel(HVXmodel *model, HVXmodel **presolvedP);
/* New model in *dualP, the LP dual (of a convex QP its Wolfe dual, over a free copy of the
   columns its objective holds), whose optimal value is the primal's; a multi-scenario model
   gives the multi-scenario model of its scenarios' duals.  MIP: 10016; a non-convex QP: 10020;
   quadratic rows, piecewise-linear or several objectives: 10024. */
int HVXdualmodel(HVXmodel *model, HVXmodel **dualP);
/* New model in *feasP with a zero objective. */
int HVXfeasibility(HVXmodel *model, HVXmodel **feasP);
/* New model in *linearizedP with general constraints replaced by linear rows. */
int HVXlinearizemodel(HVXmodel *model, HVXmodel **linearizedP);
/* New model in *singleP for scenario ScenarioNumber; no scenarios: 10005. */
int HVXsinglescenariomodel(HVXmodel *model, HVXmodel **singleP);
/* Fixes the integer variables at the MIP solution in place, committed at once; none: 10005. */
int HVXconverttofixed(HVXmodel *model);
/* Adds penalised violation columns in place, committed at once; the relaxation's objective in
   *feasobjP. */
int HVXfeasrelax(HVXmodel *model, int relaxobjtype, int minrelax, double *lbpen, double *ubpen,
                 double *rhspen, double *feasobjP);
/* Writes NumConstrs values to each array: left singular vectors for the largest and smallest
   singular value of A. */
int HVXsingularvectors(HVXmodel *model, double *first, double *second);
/* ---- files */
/* Model files hold general constraints, piecewise-linear objectives, several objectives and
   scenarios in sections of their own (files without them are plain LP and MPS that other tools
   read).

   LP, after the SOS section, one line each; names hold no blank, so arguments are separated by
   a comma and a blank (names may hold commas and parentheses):
     General Constraints
      name: r = max(x, y, 3)           min(...) alike; the constant is optional
      name: r = abs(x)
      name: r = and(x, y)              or(...) alike
      name: r = norm2(x, y)            norm0, norm1, norm2, norminf
      name: b = 1 -> x + 2 y <= 4      b = 0 -> ...; <=, >= or =
      name: y = pwl(x: (0, 0) (1, 2) (3, 3))
      name: y = poly(x: 3, 0, -1)      coefficients from the highest power down
      name: y = exp(x)                 log, sin, cos, tan, logistic alike
      name: y = expa(x: 2)             loga(x: 10), pow(x: 2.5): base or exponent
   A function line may end with options, FuncPieces=-1 FuncPieceError=0.01 (FuncPieces,
   FuncPieceLength, FuncPieceError, FuncPieceRatio, FuncNonlinear); those not given take the
   library defaults, not the reading environment's parameters.  The label is optional.
     PWL Objectives
      x: (0, 0) (1, 1) (2, 3)          the variable, then its breakpoints
     Multiple Objectives
      Cost: priority 2 weight 1 abstol 1e-06 reltol 0
      Time: priority 1 weight 0.5 abstol 1e-06 reltol 0.1 :: 2 z + 3
   The first objective takes its terms from the objective section; each later one lists its
   linear terms and constant after "::".  The block is written for several objectives, or for
   one with settings of its own (name, priority, weight, tolerances).
     Multiple Scenarios
      scenario low demand              the name runs to the line's end; then one line
                                       per value the scenario gives:
       lb x 2                          lb, ub and obj of a column, rhs of a row;
       ub y +inf                       +inf and -inf for no bound
       rhs c1 5
      scenario                         an unnamed scenario
   Each header is two words alone on its line.  An indicator written in Subject To among the
   rows, "c1: b = 1 -> x + y <= 3", is read as that general constraint.

   MPS, after the quadratic and SOS sections, one record per line (fields split at blanks in
   free and fixed form alike; names in these sections hold no blank):
     GENERALCONSTR
      MAX|MIN   name  r  constant       then ARG x per operand (constant 1e+100: none)
      AND|OR    name  r                 then ARG x
      NORM      name  r  which          which 0, 1, 2 or 1e+100; then ARG x
      ABS       name  r  x
      INDICATOR name  b  0|1  L|G|E  rhs   then ARG x coefficient
      PWL       name  x  y              then POINT x y
      POLY      name  x  y              then COEF c, highest power first
      EXP|LOG|SIN|COS|TAN|LOGISTIC name x y;  EXPA|LOGA|POW name x y a
      OPTION    Key=Value               after a function constraint
     PIECEWISEOBJ
      VAR x, then POINT x y
     MULTIOBJ
      OBJ priority weight abstol reltol [name], then ARG x coefficient and CONST c (not for
      the first objective, whose terms are the objective row's)
     MULTISCENARIO
      SCENARIO [name] (to the line's end), then LB x value, UB x value, OBJ x value and
      RHS row value

   Names that would not read back as themselves are written as default names (GC<k> for
   general constraints, O<k> for objectives, S<k> for scenarios), with one log line.  Bad input
   in these sections (unknown kind, wrong count, a NaN or infinite breakpoint, an unknown
   variable or row, a line cut short) gives 10012 naming the line, and no model. */
/* New committed model read from an MPS or LP file in *modelP; 10012 (text names the line),
   10003; the text goes to env. */
int HVXreadmodel(HVXenv *env, const char *filename, HVXmodel **modelP);
/* Reads an attribute, solution or parameter file into the model; a model file: 10003; 10012. */
int HVXread(HVXmodel *model, const char *filename);
/* Writes the model or its data by file extension; unknown extension: 10003, no data: 10005, 10013;
   a model file of a model with a general constraint on a deleted variable: 10024. */
int HVXwrite(HVXmodel *model, const char *filename);
/* 1 when the name ends in .mps or .lp (optionally .gz), else 0; no file access. */
int HVXismodelfile(const char *filename);
/* 1 for .mst, .hnt, .ord, .bas or .attr (optionally .gz), else 0. */
int HVXisattrfile(const char *filename);
/* The JSON solution in *jsonP, malloc'ed: release it with HVXfree; no solution: 10005. */
int HVXgetjsonsolution(HVXmodel *model, char **jsonP);
/* Releases a text the library returned malloc'ed; NULL: no-op. */
void HVXfree(void *ptr);
/* ---- batch requests */
/* Submits the updated model to the batch service; its ID into batchid (513 bytes); 10022. */
int HVXoptimizebatch(HVXmodel *model, char *batchid);
/* Opens batch request batchid in *batchP; malformed or unknown ID: 10003; 10022. */
int HVXgetbatch(HVXenv *env, const char *batchid, HVXbatch **batchP);
/* The batch's own env, freed with the batch; NULL for a NULL or freed batch. */
HVXenv *HVXgetbatchenv(HVXbatch *batch);
/* Flags of a batch attribute (low bits: type; 0x10: read-only); unknown name: 10004. */
int HVXgetbatchattrflags(HVXbatch *batch, const char *attrname, int *flagsP);
/* Value of an int batch attribute. */
int HVXgetbatchintattr(HVXbatch *batch, const char *attrname, int *valueP);
/* Value of a string batch attribute (library-owned). */
int HVXgetbatchstrattr(HVXbatch *batch, const char *attrname, char **valueP);
/* The number of batch attributes; 0 for a NULL or freed env. */
int HVXgetnumbatchattributes(HVXenv *env);
/* Name of batch attribute index (library-owned) in *attrnameP. */
int HVXgetbatchattrname(HVXenv *env, int index, char **attrnameP);
/* Re-reads the request's state into the batch attributes; discarded request: 10003. */
int HVXupdatebatch(HVXbatch *batch);
/* Aborts a created or submitted request; any other state: 10003. */
int HVXabortbatch(HVXbatch *batch);
/* Resubmits a failed or aborted request; any other state: 10003. */
int HVXretrybatch(HVXbatch *batch);
/* Deletes the stored request; the handle keeps its attributes. */
int HVXdiscardbatch(HVXbatch *batch);
/* Frees the handle and its env; the stored request stays. */
int HVXfreebatch(HVXbatch *batch);
/* The stored JSON solution in *jsonP, malloc'ed (release with HVXfree); not completed: 10005. */
int HVXgetbatchjsonsolution(HVXbatch *batch, char **jsonP);
/* Writes the stored JSON solution to filename; not completed: 10005; 10013. */
int HVXwritebatchjsonsolution(HVXbatch *batch, const char *filename);
#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
