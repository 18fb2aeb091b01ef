// genconstr.hpp: building and reading the records of general constraints.
//
// A builder checks its arguments into a GenConstr record (layout in
// model.hpp) and throws Error on the first bad value; the entry then hands
// the record to ModelData::add_genconstr, which checks the variable indices
// and queues it.  Nothing reaches the model before every check passed.
//
// Readers look up a committed constraint and insist on its kind: a reader of
// one kind given a constraint of another is refused with 10003.
#pragma once

#include "store/model.hpp"

namespace hvx {

// MAX, MIN (value: the constant), AND, OR (value unused) and NORM (value:
// which; 0, 1, 2 or >= 1e100, stored as 1e100 for the infinity norm).
GenConstr make_genconstr_nary(int type, const char *name, int resvar, int nvars, const int *vars,
                              double value);
GenConstr make_genconstr_abs(const char *name, int resvar, int argvar);
GenConstr make_genconstr_indicator(const char *name, int binvar, int binval, int nvars,
                                   const int *ind, const double *val, char sense, double rhs);
GenConstr make_genconstr_pwl(const char *name, int xvar, int yvar, int npts, const double *xpts,
                             const double *ypts);
// The function kinds (POLY to LOGISTIC).  `p` and `plen` are POLY's
// coefficients, `a` the number of EXPA, LOGA and POW.  The approximation
// attributes start at the environment's parameters; `options` ("" or blank
// separated Key=Value pairs) overrides them.
GenConstr make_genconstr_function(const HVXenv &env, int type, const char *name, int xvar, int yvar,
                                  int plen, const double *p, const char *options, double a);

// Committed constraint i of kind `type` (10006, 10005, or 10003 for a
// constraint of another kind).
const GenConstr &genconstr_of_kind(const ModelData &m, int i, int type);

// "MAX", "INDICATOR", ... for messages.
const char *genconstr_kind_name(int type);

}   // namespace hvx
