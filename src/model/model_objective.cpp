// model_objective.cpp: Model.setObjective, setObjectiveN, getObjective and
// the piecewise-linear objectives.
//
// The objective lives only in the library model: the setters copy the terms
// of an expression into one library call, and getObjective builds a new
// expression from the library's coefficients each time.  Compact matrix
// expressions are handed whole to setMObjective, without building scalar
// expressions from them.
#include "binding/calls.h"
#include "binding/forward.h"
#include "binding/module_class.h"
#include "containers/containers.h"
#include "env/env_util.h"
#include "expr/expr_api.h"
#include "model/model.h"
#include "objects/objects.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace halvexpy {

namespace {

// ---------------------------------------------------------------- helpers

// Truth value of obj.<name>: 1, 0, or -1 with an exception.
int attr_truth(PyObject *obj, const char *name)
{
    Ref v = Ref::steal(get_attr(obj, name));
    return v ? PyObject_IsTrue(v) : -1;
}

// Unpacks a result triple into three new references.
bool unpack3(PyObject *seq, Ref &a, Ref &b, Ref &c)
{
    Ref fast = Ref::steal(PySequence_Fast(seq, "expected a sequence of three items"));
    if (!fast)
        return false;
    if (PySequence_Fast_GET_SIZE(fast.get()) != 3) {
        PyErr_Format(PyExc_ValueError, "expected 3 values to unpack (got %zd)",
                     PySequence_Fast_GET_SIZE(fast.get()));
        return false;
    }
    PyObject **items = PySequence_Fast_ITEMS(fast.get());
    a = Ref::borrow(items[0]);
    b = Ref::borrow(items[1]);
    c = Ref::borrow(items[2]);
    return true;
}

// Row 0 of A.toarray() (a dense float64 vector), or None when A is None.
PyObject *first_dense_row(PyObject *A)
{
    if (A == Py_None)
        return none();
    Ref dense = Ref::steal(call_method(A, "toarray", {}));
    if (!dense)
        return nullptr;
    return PySequence_GetItem(dense, 0);
}

// The position of a term's variable, refused unless the variable belongs to
// this model and is numbered.  The ownership test comes first.
bool term_position(PyObject *var, long raw_index, PyObject *capsule, int &out)
{
    Ref var_capsule = Ref::steal(expr::var_cmodel(var));
    if (!var_capsule)
        return false;
    int owns = PyObject_RichCompareBool(var_capsule, capsule, Py_EQ);
    if (owns < 0)
        return false;
    long index = decode_index(raw_index);
    if (!owns || index < 0) {
        raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model");
        return false;
    }
    out = static_cast<int>(index);
    return true;
}

// ---------------------------------------------------------------- setObjective

// A compact MLinExpr of one element: its row of A, its constant and its
// variables go to setMObjective.  item() refuses any other element count.
PyObject *set_compact_linear(PyObject *self, PyObject *expr, PyObject *sense)
{
    Ref triple = Ref::steal(call_method(expr, "_extract_Axb", {}));
    Ref A, x, b;
    if (!triple || !unpack3(triple, A, x, b))
        return nullptr;
    Ref item = Ref::steal(call_method(b, "item", {}));
    if (!item)
        return nullptr;
    Ref constant = Ref::steal(PyNumber_Float(item));
    if (!constant)
        return nullptr;
    Ref c = Ref::steal(first_dense_row(A));
    if (!c)
        return nullptr;
    Ref method = Ref::steal(get_attr(self, "setMObjective"));
    if (!method)
        return nullptr;
    PyObject *call_args[] = {Py_None, c.get(), constant.get(), x.get(), sense};
    Ref kwnames = Ref::steal(Py_BuildValue("(ss)", "xc", "sense"));
    if (!kwnames)
        return nullptr;
    return PyObject_Vectorcall(method, call_args, 3, kwnames);
}

// A compact MQuadExpr of one element.  Its linear part may itself be compact
// or in full form; a full one is read from a normalised copy of its element.
PyObject *set_compact_quadratic(PyObject *self, PyObject *expr, PyObject *sense)
{
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy)
        return nullptr;
    Ref triple = Ref::steal(call_method(expr, "_extract_xQy", {}));
    Ref x, Q, y;
    if (!triple || !unpack3(triple, x, Q, y))
        return nullptr;
    Ref ndle = Ref::steal(get_attr(expr, "_ndle"));
    if (!ndle)
        return nullptr;
    int compact = attr_truth(ndle, "_is_compact");
    if (compact < 0)
        return nullptr;
    Ref c, xc, constant;
    if (compact) {
        Ref lin = Ref::steal(call_method(ndle, "_extract_Axb", {}));
        Ref A, b;
        if (!lin || !unpack3(lin, A, xc, b))
            return nullptr;
        constant = Ref::steal(call_method(b, "item", {}));
        if (!constant)
            return nullptr;
        c = Ref::steal(first_dense_row(A));
        if (!c)
            return nullptr;
    } else {
        Ref element = Ref::steal(call_method(ndle, "item", {}));
        if (!element || expr::normalize(element) < 0)
            return nullptr;
        expr::LinearTerms terms;
        if (expr::read_linear(element, terms) < 0)
            return nullptr;
        Py_ssize_t n = static_cast<Py_ssize_t>(terms.size());
        Ref coeffs = Ref::steal(PyList_New(n));
        Ref vars = Ref::steal(PyList_New(n));
        if (!coeffs || !vars)
            return nullptr;
        for (Py_ssize_t k = 0; k < n; ++k) {
            PyObject *coeff = PyFloat_FromDouble(terms.coeffs[static_cast<size_t>(k)]);
            if (!coeff)
                return nullptr;
            PyList_SET_ITEM(coeffs.get(), k, coeff);
            PyList_SET_ITEM(vars.get(), k, Py_NewRef(terms.vars[static_cast<size_t>(k)]));
        }
        Ref array = Ref::steal(get_attr(numpy, "array"));
        Ref float64 = Ref::steal(get_attr(numpy, "float64"));
        if (!array || !float64)
            return nullptr;
        c = Ref::steal(PyObject_CallFunctionObjArgs(array, coeffs.get(), float64.get(), nullptr));
        if (!c)
            return nullptr;
        PyObject *mvar = module_global("MVar");   // borrowed
        if (!mvar)
            return nullptr;
        xc = Ref::steal(PyObject_CallMethodOneArg(mvar, intern("fromlist"), vars));
        if (!xc)
            return nullptr;
        constant = Ref::steal(PyFloat_FromDouble(terms.constant));
        if (!constant)
            return nullptr;
    }
    Ref constant_float = Ref::steal(PyNumber_Float(constant));
    if (!constant_float)
        return nullptr;
    Ref method = Ref::steal(get_attr(self, "setMObjective"));
    if (!method)
        return nullptr;
    PyObject *call_args[] = {Q.get(),  c.get(), constant_float.get(), x.get(), y.get(),
                             xc.get(), sense};
    return PyObject_Vectorcall(method, call_args, 7, nullptr);
}

// The scalar route: one linear source, at most one quadratic source, their
// terms checked and copied into one HVXsetobjective call.  Linear terms go
// as they stand (repeats and zeros included); the quadratic terms go from a
// normalised copy.
PyObject *set_scalar(PyObject *self, PyObject *expr, PyObject *sense, bool full_mquad)
{
    Ref linear, quadratic;
    if (expr::is_linexpr(expr)) {
        linear = Ref::borrow(expr);
    } else if (expr::is_quadexpr(expr)) {
        linear = Ref::borrow(expr::quadexpr_linear(expr));
        if (!linear)
            return nullptr;
        quadratic = Ref::borrow(expr);
    } else if (full_mquad) {
        Ref ndle = Ref::steal(get_attr(expr, "_ndle"));
        if (!ndle)
            return nullptr;
        linear = Ref::steal(call_method(ndle, "item", {}));
        if (!linear)
            return nullptr;
        Ref qearr = Ref::steal(get_attr(expr, "_qearr"));
        if (!qearr)
            return nullptr;
        quadratic = Ref::steal(call_method(qearr, "item", {}));
        if (!quadratic)
            return nullptr;
    } else {
        linear = Ref::steal(call_global("_simpleexpr", {expr}));
        if (!linear)
            return nullptr;
        if (expr::is_quadexpr(linear)) {
            quadratic = std::move(linear);
            linear = Ref::borrow(expr::quadexpr_linear(quadratic));
            if (!linear)
                return nullptr;
        }
    }

    // The positions of a family's prod come with it (its terms then read in
    // place); other terms are read from their handles, all of them before
    // any is judged.
    Ref capsule = Ref::steal(model_capsule(self));
    if (!capsule)
        return nullptr;
    expr::LinearTerms lin;
    std::vector<int> lind;
    std::vector<double> lval;
    const bool in_place = recall_linear_columns(capsule, linear, lind, lval, lin.constant);
    bool recalled = in_place;
    if (!in_place) {
        if (expr::read_linear(linear, lin) < 0)
            return nullptr;
        lind.resize(lin.size());
        recalled = recall_term_columns(capsule, lin.vars.data(), lin.size(), lind.data());
    }
    if (!recalled) {
        lin.colnos.resize(lin.size());
        for (size_t k = 0; k < lin.size(); ++k)
            if (expr::var_colno(lin.vars[k], lin.colnos[k]) < 0)
                return nullptr;
    }

    // sense: None is 0, an int stays as it is, anything else goes through
    // int(); the 32-bit range is checked only when the call is made.
    Ref sense_int;
    if (sense == Py_None)
        sense_int = Ref::steal(PyLong_FromLong(0));
    else if (PyLong_Check(sense))
        sense_int = Ref::borrow(sense);
    else
        sense_int = Ref::steal(PyNumber_Long(sense));
    // A word such as 'max' is no sense code: say which values are.
    if (!sense_int && PyUnicode_Check(sense) && PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError,
                     "sense must be HVX.MINIMIZE (1) or HVX.MAXIMIZE (-1), not %R", sense);
    }
    if (!sense_int)
        return nullptr;

    if (!in_place)
        lval = lin.coeffs;
    for (size_t k = 0; !recalled && k < lin.size(); ++k)
        if (!term_position(lin.vars[k], lin.colnos[k], capsule, lind[k]))
            return nullptr;

    expr::QuadraticTerms quad;
    if (quadratic) {
        expr::QuadraticTerms given;
        if (expr::read_quadratic(quadratic, given) < 0)
            return nullptr;
        if (given.size() > 0) {
            Ref copy = Ref::steal(expr::new_quadexpr(0.0, 0, nullptr, nullptr, given.size(),
                                                     given.coeffs.data(), given.vars1.data(),
                                                     given.vars2.data()));
            if (!copy || expr::normalize(copy) < 0 || expr::read_quadratic(copy, quad, true) < 0)
                return nullptr;
        }
    }
    std::vector<int> qrow(quad.size()), qcol(quad.size());
    for (size_t k = 0; k < quad.size(); ++k) {
        if (!term_position(quad.vars1[k], quad.colnos1[k], capsule, qrow[k]) ||
            !term_position(quad.vars2[k], quad.colnos2[k], capsule, qcol[k]))
            return nullptr;
    }

    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    int sense_code;
    if (!to_int(sense_int, sense_code))
        return nullptr;
    int rc = HVXsetobjective(m, sense_code, lin.constant, static_cast<int>(lind.size()), lind.data(),
                             lval.data(), static_cast<int>(quad.size()), qrow.data(), qcol.data(),
                             quad.coeffs.data());
    if (rc != 0)
        return raise_error(rc, self);
    return none();
}

PyObject *Model_setObjective(PyObject *self, PyObject *expr, PyObject *sense)
{
    if (!Ref::steal(call_method(self, "_Model__setup", {})))
        return nullptr;
    // Fast path for the common scalar forms: no matrix class to ask.
    if (expr::is_linexpr(expr) || expr::is_quadexpr(expr) || expr::is_var(expr))
        return set_scalar(self, expr, sense, false);
    int is_mlin = isinstance_module_class(expr, "MLinExpr");
    if (is_mlin < 0)
        return nullptr;
    if (is_mlin) {
        int compact = attr_truth(expr, "_is_compact");
        if (compact < 0)
            return nullptr;
        if (compact)
            return set_compact_linear(self, expr, sense);
    }
    int is_mquad = isinstance_module_class(expr, "MQuadExpr");
    if (is_mquad < 0)
        return nullptr;
    if (is_mquad) {
        int compact = attr_truth(expr, "_is_compact");
        if (compact < 0)
            return nullptr;
        if (compact)
            return set_compact_quadratic(self, expr, sense);
    }
    return set_scalar(self, expr, sense, is_mquad != 0);
}

// ---------------------------------------------------------------- getObjective

// The nonzero coefficients of `coeffs` (one per variable of `vars`) with
// their variables, as a new LinExpr with the given constant.
PyObject *linear_objective(PyObject *vars, PyObject *coeffs, PyObject *constant_obj)
{
    double constant;
    if (!to_double(constant_obj, constant))
        return nullptr;
    Ref cfast = Ref::steal(PySequence_Fast(coeffs, "attribute values must be a sequence"));
    Ref vfast = Ref::steal(PySequence_Fast(vars, "variables must be a sequence"));
    if (!cfast || !vfast)
        return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(cfast.get());
    if (PySequence_Fast_GET_SIZE(vfast.get()) < n)
        n = PySequence_Fast_GET_SIZE(vfast.get());
    std::vector<double> kept_coeffs;
    std::vector<PyObject *> kept_vars;   // borrowed from vfast
    for (Py_ssize_t i = 0; i < n; ++i) {
        double c;
        if (!to_double(PySequence_Fast_GET_ITEM(cfast.get(), i), c))
            return nullptr;
        if (c != 0.0) {   // 0.0 and -0.0 give no term; NaN does
            kept_coeffs.push_back(c);
            kept_vars.push_back(PySequence_Fast_GET_ITEM(vfast.get(), i));
        }
    }
    return expr::new_linexpr(constant, kept_coeffs.size(), kept_coeffs.data(), kept_vars.data());
}

// Reads the linear part through the attributes `coeff_attr` (per variable)
// and `constant_attr` (model).
PyObject *read_linear_objective(PyObject *self, PyObject *vars, const char *coeff_attr,
                                const char *constant_attr)
{
    Ref constant =
        Ref::steal(PyObject_CallMethodOneArg(self, intern("getAttr"), intern(constant_attr)));
    if (!constant)
        return nullptr;
    Ref coeffs = Ref::steal(
        PyObject_CallMethodObjArgs(self, intern("getAttr"), intern(coeff_attr), vars, nullptr));
    if (!coeffs)
        return nullptr;
    return linear_objective(vars, coeffs, constant);
}

// The indexed read: objective `index` through ObjN and ObjNCon, with
// objNumber switched for the read and set back on every way out.  A failure
// of the read wins over a failure of setting the value back.
PyObject *read_indexed_objective(PyObject *self, PyObject *vars, PyObject *index)
{
    Ref params = Ref::steal(get_attr(self, "params"));
    if (!params)
        return nullptr;
    Ref saved = Ref::steal(get_attr(params, "objNumber"));
    if (!saved)
        return nullptr;
    Ref switched = Ref::steal(
        PyObject_CallMethodObjArgs(self, intern("setParam"), intern("objNumber"), index, nullptr));
    if (!switched)
        return nullptr;
    Ref result = Ref::steal(read_linear_objective(self, vars, "ObjN", "ObjNCon"));
    PyObject *pending = PyErr_GetRaisedException();
    Ref restored = Ref::steal(PyObject_CallMethodObjArgs(
        self, intern("setParam"), intern("objNumber"), saved.get(), nullptr));
    if (pending) {
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        return nullptr;
    }
    if (!restored)
        return nullptr;
    return result.release();
}

// Adds the model's quadratic objective terms to `linear`: the LinExpr itself
// when there are none, else a new QuadExpr with `linear` as its linear part.
PyObject *with_quadratic_terms(PyObject *self, Ref linear)
{
    Ref nobj = Ref::steal(PyObject_CallMethodOneArg(self, intern("getAttr"), intern("NumQNZs")));
    if (!nobj)
        return nullptr;
    long n = PyLong_AsLong(nobj);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    if (n == 0)
        return linear.release();

    std::vector<int> qrow(static_cast<size_t>(n)), qcol(static_cast<size_t>(n));
    std::vector<double> qval(static_cast<size_t>(n));
    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    int count = 0;
    int rc = HVXgetq(m, &count, qrow.data(), qcol.data(), qval.data());
    if (rc != 0)
        return raise_error(rc, self);
    if (count < 0 || count > n)
        count = static_cast<int>(n);

    Ref vars = Ref::steal(get_attr(self, "_Model__vars"));
    if (!vars)
        return nullptr;
    std::vector<Ref> held;   // keeps the looked-up handles alive
    held.reserve(2 * static_cast<size_t>(count));
    std::vector<PyObject *> vars1, vars2;
    for (int i = 0; i < count; ++i) {
        Ref first = Ref::steal(PySequence_GetItem(vars, qrow[static_cast<size_t>(i)]));
        if (!first)
            return nullptr;
        Ref second = Ref::steal(PySequence_GetItem(vars, qcol[static_cast<size_t>(i)]));
        if (!second)
            return nullptr;
        vars1.push_back(first.get());
        vars2.push_back(second.get());
        held.push_back(std::move(first));
        held.push_back(std::move(second));
    }
    expr::LinearTerms lin;
    if (expr::read_linear(linear, lin) < 0)
        return nullptr;
    return expr::new_quadexpr(lin.constant, lin.size(), lin.coeffs.data(), lin.vars.data(),
                              static_cast<size_t>(count), qval.data(), vars1.data(), vars2.data());
}

PyObject *Model_getObjective(PyObject *self, PyObject *index)
{
    Ref vars = Ref::steal(call_method(self, "getVars", {}));
    if (!vars)
        return nullptr;
    if (index == Py_None) {
        Ref linear = Ref::steal(read_linear_objective(self, vars, "Obj", "ObjCon"));
        if (!linear)
            return nullptr;
        return with_quadratic_terms(self, std::move(linear));
    }
    Ref linear = Ref::steal(read_indexed_objective(self, vars, index));
    if (!linear)
        return nullptr;
    // Only objective 0 shares the model's quadratic terms.
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    int above = PyObject_RichCompareBool(index, zero, Py_GT);
    if (above < 0)
        return nullptr;
    if (above)
        return linear.release();
    return with_quadratic_terms(self, std::move(linear));
}

// ---------------------------------------------------------------- setObjectiveN

// Objective `index` of a multi-objective model becomes the linear `expr`
// with its priority, weight, tolerances and name.  The terms go as they
// stand; the argument conversions follow the term walk.
PyObject *Model_setObjectiveN(PyObject *self, PyObject *expr, PyObject *index, PyObject *priority,
                              PyObject *weight, PyObject *abstol, PyObject *reltol, PyObject *name)
{
    if (!Ref::steal(call_method(self, "_Model__setup", {})))
        return nullptr;
    int quad = expr::is_quadexpr(expr) ? 1 : isinstance_module_class(expr, "MQuadExpr");
    if (quad < 0)
        return nullptr;
    if (quad)
        return raise_error(-1, "Objective must be linear for multi-objective model");
    Ref linear;
    if (expr::is_linexpr(expr))
        linear = Ref::borrow(expr);
    else
        linear = Ref::steal(call_global("_simpleexpr", {expr}));
    if (!linear)
        return nullptr;
    expr::LinearTerms lin;
    if (expr::read_linear(linear, lin, true) < 0)
        return nullptr;
    Ref capsule = Ref::steal(model_capsule(self));
    if (!capsule)
        return nullptr;
    std::vector<int> lind(lin.size());
    for (size_t k = 0; k < lin.size(); ++k)
        if (!term_position(lin.vars[k], lin.colnos[k], capsule, lind[k]))
            return nullptr;

    Ref name_bytes = Ref::steal(string_to_bytes(name));
    if (!name_bytes)
        return nullptr;
    if (!PyBytes_Check(name_bytes.get())) {
        PyErr_SetString(PyExc_TypeError, "name must encode to bytes");
        return nullptr;
    }
    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    int index_v = 0, priority_v = 0;
    double weight_v = 0.0, abstol_v = 0.0, reltol_v = 0.0;
    if (!env_support::number_to_int(index, index_v) ||
        !env_support::number_to_int(priority, priority_v) || !real_value(weight, weight_v) ||
        !real_value(abstol, abstol_v) || !real_value(reltol, reltol_v))
        return nullptr;
    int rc = HVXsetobjectiven(m, index_v, priority_v, weight_v, abstol_v, reltol_v,
                              PyBytes_AS_STRING(name_bytes.get()), lin.constant,
                              static_cast<int>(lin.size()), lind.data(), lin.coeffs.data());
    if (rc != 0)
        return raise_error(rc, self);
    return none();
}

// ---------------------------------------------------------------- PWL objectives

PyObject *not_a_var() { return raise_error(-1, "First argument must be a Var"); }

// The variable's breakpoints go to the library as given: order and count
// are the library's to judge, and so is the position of a variable of this
// model (one awaiting an update gives -1, which the library refuses).
PyObject *Model_setPWLObj(PyObject *self, PyObject *var, PyObject *x, PyObject *y)
{
    if (!is_var(var))
        return not_a_var();
    Py_ssize_t len[2];
    if (!lengths({x, y}, len))
        return nullptr;
    const Py_ssize_t nx = len[0];
    if (nx != len[1])
        return raise_error(-1, "Arguments x and y must have the same length");
    if (nx > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return nullptr;
    }
    std::vector<double> xs(static_cast<size_t>(nx)), ys(static_cast<size_t>(nx));
    for (Py_ssize_t i = 0; i < nx; ++i) {
        Ref xi = Ref::steal(PySequence_GetItem(x, i));
        if (!xi || !real_value(xi, xs[static_cast<size_t>(i)]))
            return nullptr;
        Ref yi = Ref::steal(PySequence_GetItem(y, i));
        if (!yi || !real_value(yi, ys[static_cast<size_t>(i)]))
            return nullptr;
    }
    Ref pos = Ref::steal(handle_cindex_of(var));
    int position = 0;
    if (!pos || !env_support::number_to_int(pos, position) ||
        !require_owned(self, var, "Variable not in model"))
        return nullptr;
    HVXmodel *m = model_ptr(self);
    if (!m)
        return nullptr;
    int rc = HVXsetpwlobj(m, position, static_cast<int>(nx), xs.data(), ys.data());
    if (rc != 0)
        return raise_error(rc, self);
    return none();
}

// The breakpoints as (x, y) float pairs, in the library's order.  The
// variable must be this model's and numbered at the last update.
PyObject *Model_getPWLObj(PyObject *self, PyObject *var)
{
    if (!is_var(var))
        return not_a_var();
    Ref pos = Ref::steal(handle_cindex_of(var));
    int position = 0;
    if (!pos || !env_support::number_to_int(pos, position))
        return nullptr;
    Ref capsule = Ref::steal(model_live_capsule(self));
    if (!capsule || !require_owned_by(capsule, var, "Variable not in model"))
        return nullptr;
    if (model_setup(self) < 0)
        return nullptr;
    Ref live = Ref::steal(model_state(self, "_Model__livevars"));
    long nlive = live ? PyLong_AsLong(live) : -1;
    if (nlive == -1 && PyErr_Occurred())
        return nullptr;
    if (position < 0 || position >= nlive)
        return raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model");
    HVXmodel *m = nullptr;
    if (!unwrap(capsule.get(), m))
        return nullptr;
    int npts = 0;
    int rc = HVXgetpwlobj(m, position, &npts, nullptr, nullptr);
    if (rc != 0)
        return raise_error(rc, self);
    std::vector<double> xs(static_cast<size_t>(std::max(npts, 0))), ys(xs.size());
    rc = HVXgetpwlobj(m, position, &npts, xs.data(), ys.data());
    if (rc != 0)
        return raise_error(rc, self);
    npts = std::min(npts, static_cast<int>(xs.size()));
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    for (int i = 0; i < npts; ++i) {
        Ref pair = Ref::steal(
            Py_BuildValue("(dd)", xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)]));
        if (!pair || PyList_Append(result, pair) < 0)
            return nullptr;
    }
    return result.release();
}

// ---------------------------------------------------------------- docs

const char kSetObjectiveDoc[] =
    "ROUTINE:\n  setObjective(expr, sense=None)\n\n"
    "PURPOSE:\n  Replace the model's objective.\n\n"
    "ARGUMENTS:\n  expr: the new objective, a number, Var, LinExpr or QuadExpr, or a\n"
    "  matrix variable or matrix expression of one element.\n"
    "  sense (optional): HVX.MINIMIZE or HVX.MAXIMIZE; by default the\n"
    "  ModelSense attribute decides.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.setObjective(x + 2 * y, HVX.MAXIMIZE)";

const char kGetObjectiveDoc[] =
    "ROUTINE:\n  getObjective(index=None)\n\n"
    "PURPOSE:\n  Read the model's objective back as a new expression.\n\n"
    "ARGUMENTS:\n  index (int, optional): the number of one objective of a\n"
    "  multi-objective model; by default the model's objective.\n\n"
    "RETURN VALUE:\n  A LinExpr, or a QuadExpr when the objective has quadratic terms\n"
    "  (objective numbers above 0 are always linear).\n\n"
    "EXAMPLE:\n  obj = model.getObjective()\n  print(obj.getValue())";

const char kSetObjectiveNDoc[] =
    "ROUTINE:\n  setObjectiveN(expr, index, priority=0, weight=1.0, abstol=1e-6,\n"
    "  reltol=0.0, name='')\n\n"
    "PURPOSE:\n  Set one objective of a multi-objective model.\n\n"
    "ARGUMENTS:\n  expr: the objective, a linear expression (a number, Var or LinExpr).\n"
    "  index (int): the objective's number.\n"
    "  priority (int): objectives of higher priority are optimized first.\n"
    "  weight (float): weight of the objective among those of its priority.\n"
    "  abstol, reltol (float): how much the objective may degrade, absolutely\n"
    "  and relatively, when objectives of lower priority are optimized.\n"
    "  name (string): the objective's name.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.setObjectiveN(cost, 0, priority=2)\n"
    "  model.setObjectiveN(emissions, 1, priority=1)";

const char kSetPWLObjDoc[] =
    "ROUTINE:\n  setPWLObj(var, x, y)\n\n"
    "PURPOSE:\n  Give a variable a piecewise-linear objective in place of its linear\n"
    "  objective coefficient.\n\n"
    "ARGUMENTS:\n  var (Var): the variable.\n"
    "  x (list of float): the x coordinates of the breakpoints, non-decreasing.\n"
    "  y (list of float): the y coordinates, as many as x.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.setPWLObj(x, [0, 1, 3], [0, 2, 3])";

const char kGetPWLObjDoc[] =
    "ROUTINE:\n  getPWLObj(var)\n\n"
    "PURPOSE:\n  Read the breakpoints of a variable's piecewise-linear objective.\n\n"
    "ARGUMENTS:\n  var (Var): the variable.\n\n"
    "RETURN VALUE:\n  A list of (x, y) pairs; empty when the variable has none.\n\n"
    "EXAMPLE:\n  print(model.getPWLObj(x))";

}   // namespace

void model_objective_members(ClassBuilder &b)
{
    b.method({"setObjective",
              Forward<Model_setObjective>,
              {"self", "expr", "sense=None"},
              kSetObjectiveDoc});
    b.method({"setObjectiveN",
              Forward<Model_setObjectiveN>,
              {"self", "expr", "index", "priority=0", "weight=1.0", "abstol=1e-06", "reltol=0.0",
               "name=''"},
              kSetObjectiveNDoc});
    b.method(
        {"getObjective", Forward<Model_getObjective>, {"self", "index=None"}, kGetObjectiveDoc});
    b.method({"setPWLObj", Forward<Model_setPWLObj>, {"self", "var", "x", "y"}, kSetPWLObjDoc});
    b.method({"getPWLObj", Forward<Model_getPWLObj>, {"self", "var"}, kGetPWLObjDoc});
}

}   // namespace halvexpy
