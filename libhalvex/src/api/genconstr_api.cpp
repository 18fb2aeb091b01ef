// General-constraint entries: one builder and one reader per kind.  The
// builders check into a record (store/genconstr.cpp) and queue it; the
// readers answer from the committed image in the two-call pattern, writing
// only the outputs whose pointers are given.
#include "api/entry.hpp"
#include "halvex.h"
#include "store/genconstr.hpp"

using hvx::Access;
using hvx::GenConstr;
using hvx::ModelData;

namespace {

// Runs make inside the entry body, after the handle and solve checks, and passes its record
// straight to add_genconstr. A make that fails therefore queues nothing. The lambda receives the
// model because the function kinds need its env, while the other kinds ignore it.
template <class Make> int add(HVXmodel *model, const char *fn, Make make)
{
    return hvx::enter_model(model, fn, Access::kWrite,
                            [&](ModelData &m) { m.add_genconstr(make(m)); });
}

// Common path of the readers: genconstr_of_kind gets both the index and the expected kind before
// read sees the record, so each read lambda can rely on the refs and data layout of its own kind.
// Access is kRead, so a callback on the solving thread may call these readers.
template <class Read> int get(HVXmodel *model, const char *fn, int i, int type, Read read)
{
    return hvx::enter_model(model, fn, Access::kRead,
                            [&](ModelData &m) { read(hvx::genconstr_of_kind(m, i, type)); });
}

// T is deduced from both arguments and the two must agree exactly, which is why callers convert
// sizes with int(...) first. Passing a size_t beside an int pointer would not compile.
template <class T> void put(T *p, T v)
{
    if (p)
        *p = v;
}

// Operand lists: the count, and the entries when the array is given.
void put_vars(const GenConstr &c, int *nvarsP, int *vars)
{
    // The count is written whether or not the array is given, so a first call with vars NULL can
    // return 3 and a second call can then fill vars[0] to vars[2].
    put(nvarsP, int(c.vars.size()));
    // No capacity is passed in, so the caller's array must have room for the full count.
    if (vars)
        for (size_t k = 0; k < c.vars.size(); ++k)
            vars[k] = c.vars[k];
}

// For the kinds that relate two variables, refs[0] holds x and refs[1] holds y. Abs uses the same
// two slots but is read directly under its own output names.
void put_xy(const GenConstr &c, int *xvarP, int *yvarP)
{
    put(xvarP, c.refs[0]);
    put(yvarP, c.refs[1]);
}

}   // namespace

extern "C" {

int HVXaddgenconstrMax(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant)
{
    // The five list kinds share make_genconstr_nary. Its last argument is one double whose meaning
    // depends on the kind: the constant for Max and Min, the which value for Norm, and 0.0 for And
    // and Or.
    return add(model, "HVXaddgenconstrMax", [&](ModelData &) {
        return hvx::make_genconstr_nary(hvx::kGenMax, name, resvar, nvars, vars, constant);
    });
}

int HVXaddgenconstrMin(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                       double constant)
{
    // Differs from the Max builder only in the kind passed; the constant goes into the same slot.
    return add(model, "HVXaddgenconstrMin", [&](ModelData &) {
        return hvx::make_genconstr_nary(hvx::kGenMin, name, resvar, nvars, vars, constant);
    });
}

int HVXaddgenconstrAnd(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{
    // The call takes no constant, so the shared builder's last argument is fixed at 0.0, and
    // HVXgetgenconstrAnd has no output for it.
    return add(model, "HVXaddgenconstrAnd", [&](ModelData &) {
        return hvx::make_genconstr_nary(hvx::kGenAnd, name, resvar, nvars, vars, 0.0);
    });
}

int HVXaddgenconstrOr(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars)
{
    // As with And, the trailing 0.0 only fills the shared builder's last argument.
    return add(model, "HVXaddgenconstrOr", [&](ModelData &) {
        return hvx::make_genconstr_nary(hvx::kGenOr, name, resvar, nvars, vars, 0.0);
    });
}

int HVXaddgenconstrNorm(HVXmodel *model, const char *name, int resvar, int nvars, const int *vars,
                        double which)
{
    // Here which travels in the slot that Max and Min use for their constant, and
    // HVXgetgenconstrNorm reads it back from data[0].
    return add(model, "HVXaddgenconstrNorm", [&](ModelData &) {
        return hvx::make_genconstr_nary(hvx::kGenNorm, name, resvar, nvars, vars, which);
    });
}

int HVXaddgenconstrAbs(HVXmodel *model, const char *name, int resvar, int argvar)
{
    // With exactly one operand there is no list to pass, so this kind has its own builder, and its
    // reader finds both variables in refs.
    return add(model, "HVXaddgenconstrAbs",
               [&](ModelData &) { return hvx::make_genconstr_abs(name, resvar, argvar); });
}

int HVXaddgenconstrIndicator(HVXmodel *model, const char *name, int binvar, int binval, int nvars,
                             const int *ind, const double *val, char sense, double rhs)
{
    // ind and val are parallel arrays of nvars entries forming the linear part. The binary
    // variable, its trigger value, the sense and the right-hand side complete the record.
    return add(model, "HVXaddgenconstrIndicator", [&](ModelData &) {
        return hvx::make_genconstr_indicator(name, binvar, binval, nvars, ind, val, sense, rhs);
    });
}

int HVXaddgenconstrPWL(HVXmodel *model, const char *name, int xvar, int yvar, int npts,
                       const double *xpts, const double *ypts)
{
    // xpts and ypts are parallel: entry k of each gives point k, and npts counts points, not
    // doubles.
    return add(model, "HVXaddgenconstrPWL", [&](ModelData &) {
        return hvx::make_genconstr_pwl(name, xvar, yvar, npts, xpts, ypts);
    });
}

int HVXaddgenconstrPoly(HVXmodel *model, const char *name, int xvar, int yvar, int plen,
                        const double *p, const char *options)
{
    // The only function kind that passes a coefficient array. It has no separate parameter a, so
    // the last argument is 0.0. The env handed over is the model's own, not the one the caller
    // created the model from.
    return add(model, "HVXaddgenconstrPoly", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenPoly, name, xvar, yvar, plen, p,
                                            options, 0.0);
    });
}

int HVXaddgenconstrExp(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    // Length 0 with a null array stands for "no coefficients", and the final 0.0 fills the slot
    // that ExpA, LogA and Pow use for a.
    return add(model, "HVXaddgenconstrExp", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenExp, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXaddgenconstrExpA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a)
{
    // Unlike plain Exp, this kind forwards a, which HVXgetgenconstrExpA returns from data[0].
    return add(model, "HVXaddgenconstrExpA", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenExpA, name, xvar, yvar, 0, nullptr,
                                            options, a);
    });
}

int HVXaddgenconstrLog(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    // Takes no a, so the last argument is 0.0; the logarithm with a given a is the separate kind
    // kGenLogA.
    return add(model, "HVXaddgenconstrLog", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenLog, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXaddgenconstrLogA(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                        double a)
{
    // The value a is forwarded as it came, so any check on its range belongs to
    // make_genconstr_function.
    return add(model, "HVXaddgenconstrLogA", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenLogA, name, xvar, yvar, 0, nullptr,
                                            options, a);
    });
}

int HVXaddgenconstrPow(HVXmodel *model, const char *name, int xvar, int yvar, const char *options,
                       double a)
{
    // Same shape as ExpA and LogA. The kind constant alone tells the shared builder what a means.
    return add(model, "HVXaddgenconstrPow", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenPow, name, xvar, yvar, 0, nullptr,
                                            options, a);
    });
}

int HVXaddgenconstrSin(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    // The remaining kinds, Sin to Logistic, depend on x and y alone, so they pass no coefficients
    // and 0.0 for a. Options are still forwarded.
    return add(model, "HVXaddgenconstrSin", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenSin, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXaddgenconstrCos(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return add(model, "HVXaddgenconstrCos", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenCos, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXaddgenconstrTan(HVXmodel *model, const char *name, int xvar, int yvar, const char *options)
{
    return add(model, "HVXaddgenconstrTan", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenTan, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXaddgenconstrLogistic(HVXmodel *model, const char *name, int xvar, int yvar,
                            const char *options)
{
    // A new function kind without parameters can follow this pattern: a builder with its own kind
    // constant, and a reader that passes the same constant to get.
    return add(model, "HVXaddgenconstrLogistic", [&](ModelData &m) {
        return hvx::make_genconstr_function(*m.env, hvx::kGenLogistic, name, xvar, yvar, 0, nullptr,
                                            options, 0.0);
    });
}

int HVXgetgenconstrMax(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP)
{
    // Reverses the Max builder: refs[0] is the result variable, vars the operand list and data[0]
    // the constant. Each output is optional on its own.
    return get(model, "HVXgetgenconstrMax", genconstr, hvx::kGenMax, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put_vars(c, nvarsP, vars);
        put(constantP, c.data[0]);
    });
}

int HVXgetgenconstrMin(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                       double *constantP)
{
    // The layout matches Max, but the kind passed to get differs, so the two readers are not
    // interchangeable.
    return get(model, "HVXgetgenconstrMin", genconstr, hvx::kGenMin, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put_vars(c, nvarsP, vars);
        put(constantP, c.data[0]);
    });
}

int HVXgetgenconstrAnd(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{
    // The result variable and operands are the whole answer; nothing is read from data for And or
    // Or.
    return get(model, "HVXgetgenconstrAnd", genconstr, hvx::kGenAnd, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put_vars(c, nvarsP, vars);
    });
}

int HVXgetgenconstrOr(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars)
{
    return get(model, "HVXgetgenconstrOr", genconstr, hvx::kGenOr, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put_vars(c, nvarsP, vars);
    });
}

int HVXgetgenconstrNorm(HVXmodel *model, int genconstr, int *resvarP, int *nvarsP, int *vars,
                        double *whichP)
{
    // data[0] carries which here, in the place where Max and Min keep their constant.
    return get(model, "HVXgetgenconstrNorm", genconstr, hvx::kGenNorm, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put_vars(c, nvarsP, vars);
        put(whichP, c.data[0]);
    });
}

int HVXgetgenconstrAbs(HVXmodel *model, int genconstr, int *resvarP, int *argvarP)
{
    // The argument variable sits in refs[1] rather than in vars, so put_vars would not return it.
    return get(model, "HVXgetgenconstrAbs", genconstr, hvx::kGenAbs, [&](const GenConstr &c) {
        put(resvarP, c.refs[0]);
        put(argvarP, c.refs[1]);
    });
}

int HVXgetgenconstrIndicator(HVXmodel *model, int genconstr, int *binvarP, int *binvalP,
                             int *nvarsP, int *ind, double *val, char *senseP, double *rhsP)
{
    return get(model, "HVXgetgenconstrIndicator", genconstr, hvx::kGenIndicator,
               [&](const GenConstr &c) {
                   put(binvarP, c.refs[0]);
                   // The trigger value is kept among the doubles in data, so it is converted back
                   // to int, which also lets put deduce a single type.
                   put(binvalP, int(c.data[0]));
                   put_vars(c, nvarsP, ind);
                   // Coefficients are kept in vals, apart from the indices in vars. ind and val
                   // can be requested separately, and entry k of one belongs to entry k of the
                   // other.
                   if (val)
                       for (size_t k = 0; k < c.vals.size(); ++k)
                           val[k] = c.vals[k];
                   put(senseP, c.sense);
                   // data[1] is the right-hand side because data[0] is taken by the trigger value.
                   put(rhsP, c.data[1]);
               });
}

int HVXgetgenconstrPWL(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *nptsP,
                       double *xpts, double *ypts)
{
    return get(model, "HVXgetgenconstrPWL", genconstr, hvx::kGenPwl, [&](const GenConstr &c) {
        put_xy(c, xvarP, yvarP);
        // All x values are stored first, then all y values. With 3 points data holds 6 doubles, n
        // is 3, x lies at 0 to 2 and y at 3 to 5, so ypts[1] comes from data[4].
        const size_t n = c.data.size() / 2;
        put(nptsP, int(n));
        // The loop tests each pointer separately, so a caller may fetch only one of the two
        // coordinates.
        for (size_t k = 0; k < n; ++k) {
            if (xpts)
                xpts[k] = c.data[k];
            if (ypts)
                ypts[k] = c.data[n + k];
        }
    });
}

int HVXgetgenconstrPoly(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, int *plenP,
                        double *p)
{
    return get(model, "HVXgetgenconstrPoly", genconstr, hvx::kGenPoly, [&](const GenConstr &c) {
        put_xy(c, xvarP, yvarP);
        // For this kind the whole of data is the coefficient list, so its size is plen and the
        // array p needs that many entries.
        put(plenP, int(c.data.size()));
        if (p)
            for (size_t k = 0; k < c.data.size(); ++k)
                p[k] = c.data[k];
    });
}

int HVXgetgenconstrExp(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrExp", genconstr, hvx::kGenExp,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

int HVXgetgenconstrExpA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    // The three kinds with a parameter, ExpA, LogA and Pow, read it from data[0]. The readers of
    // the other function kinds skip data, except Poly.
    return get(model, "HVXgetgenconstrExpA", genconstr, hvx::kGenExpA, [&](const GenConstr &c) {
        put_xy(c, xvarP, yvarP);
        put(aP, c.data[0]);
    });
}

int HVXgetgenconstrLog(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrLog", genconstr, hvx::kGenLog,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

int HVXgetgenconstrLogA(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    return get(model, "HVXgetgenconstrLogA", genconstr, hvx::kGenLogA, [&](const GenConstr &c) {
        put_xy(c, xvarP, yvarP);
        put(aP, c.data[0]);
    });
}

int HVXgetgenconstrPow(HVXmodel *model, int genconstr, int *xvarP, int *yvarP, double *aP)
{
    return get(model, "HVXgetgenconstrPow", genconstr, hvx::kGenPow, [&](const GenConstr &c) {
        put_xy(c, xvarP, yvarP);
        put(aP, c.data[0]);
    });
}

int HVXgetgenconstrSin(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrSin", genconstr, hvx::kGenSin,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

int HVXgetgenconstrCos(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrCos", genconstr, hvx::kGenCos,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

int HVXgetgenconstrTan(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrTan", genconstr, hvx::kGenTan,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

int HVXgetgenconstrLogistic(HVXmodel *model, int genconstr, int *xvarP, int *yvarP)
{
    return get(model, "HVXgetgenconstrLogistic", genconstr, hvx::kGenLogistic,
               [&](const GenConstr &c) { put_xy(c, xvarP, yvarP); });
}

}   // extern "C"
