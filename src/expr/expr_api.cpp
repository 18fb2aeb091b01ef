// expr_api.cpp: the C++ interface of expr_api.h over the two records.
#include "expr/expr_api.h"

#include "expr/expr_internal.h"
#include "objects/objects.h"

namespace halvexpy::expr {

namespace {

// Drops every reference held in v and leaves it empty. The entries must be non-null, since
// Py_DECREF does not test for that.
void release_all(std::vector<PyObject *> &v)
{
    // A Py_DECREF may free an object and run Python code. Emptying v first means such code never
    // finds pointers in it that are already released.
    std::vector<PyObject *> old;
    old.swap(v);
    for (PyObject *o : old)
        Py_DECREF(o);
}

// An instance attribute read the way `obj.name` finds it for a handle.
PyObject *handle_attr(PyObject *obj, PyObject *name)
{
    // The generic lookup does not go through a type's own attribute hook. Only when it ends in
    // AttributeError is the full lookup tried; any other exception is passed on as it is.
    PyObject *v = PyObject_GenericGetAttr(obj, name);
    if (v || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return v;
    PyErr_Clear();
    return PyObject_GetAttr(obj, name);
}

// Returns -1 so that an int function can set the TypeError and leave in one statement;
// quadexpr_linear ignores the value and returns null.
int wrong_type(PyObject *o, const char *expected)
{
    PyErr_Format(PyExc_TypeError, "expected %s, got %.200s", expected, Py_TYPE(o)->tp_name);
    return -1;
}

}   // namespace

LinearTerms::LinearTerms(LinearTerms &&o) noexcept
    : constant(o.constant), coeffs(std::move(o.coeffs)), vars(std::move(o.vars)),
      colnos(std::move(o.colnos))
{
    // The references now belong to this object. The source's vars must be empty, or its destructor
    // would release them a second time.
    o.vars.clear();
}

LinearTerms &LinearTerms::operator=(LinearTerms &&o) noexcept
{
    // On self-assignment clear() would release the very terms about to be moved, so that case is
    // skipped.
    if (this != &o) {
        // Overwriting a vector of raw pointers does not release what they refer to, so the old
        // references are dropped here first.
        clear();
        constant = o.constant;
        coeffs = std::move(o.coeffs);
        vars = std::move(o.vars);
        colnos = std::move(o.colnos);
        o.vars.clear();
    }
    return *this;
}

LinearTerms::~LinearTerms() { release_all(vars); }

void LinearTerms::clear()
{
    constant = 0.0;
    coeffs.clear();
    colnos.clear();
    release_all(vars);
}

// Runs Py_DECREF, so the interpreter lock must be held here too. The linear member releases its
// own variables in its own destructor.
QuadraticTerms::~QuadraticTerms()
{
    release_all(vars1);
    release_all(vars2);
}

void QuadraticTerms::clear()
{
    linear.clear();
    coeffs.clear();
    colnos1.clear();
    colnos2.clear();
    release_all(vars1);
    release_all(vars2);
}

PyTypeObject *linexpr_type() { return &LinExprType; }
PyTypeObject *quadexpr_type() { return &QuadExprType; }
bool is_linexpr(PyObject *o) { return PyObject_TypeCheck(o, &LinExprType); }
bool is_quadexpr(PyObject *o) { return PyObject_TypeCheck(o, &QuadExprType); }

// Picks the worker by type and turns its bool into 0 or -1. The _self workers let a subclass's own
// flatten method take part, so Python code may run here.
int flatten(PyObject *expr)
{
    if (is_linexpr(expr))
        return lin_flatten_self(as_lin(expr)) ? 0 : -1;
    if (is_quadexpr(expr))
        return quad_flatten_self(as_quad(expr)) ? 0 : -1;
    return wrong_type(expr, "LinExpr or QuadExpr");
}

int normalize(PyObject *expr)
{
    if (is_linexpr(expr))
        return lin_normalize(as_lin(expr)) ? 0 : -1;
    if (is_quadexpr(expr))
        return quad_normalize(as_quad(expr)) ? 0 : -1;
    return wrong_type(expr, "LinExpr or QuadExpr");
}

int var_colno(PyObject *var, long &colno)
{
    static PyObject *name = intern("_colno");
    Ref v = Ref::steal(handle_attr(var, name));
    if (!v)
        return -1;
    // -1 is also a valid long, so only a pending exception marks a failure. colno is written after
    // this test and keeps its old value on error.
    long c = PyLong_AsLong(v);
    if (c == -1 && PyErr_Occurred())
        return -1;
    colno = c;
    return 0;
}

PyObject *var_cmodel(PyObject *var)
{
    static PyObject *name = intern("_cmodel");
    return handle_attr(var, name);
}

namespace {

// Copies one block only and does not follow cont. Callers that want the whole expression flatten
// first; linexpr_head relies on getting just the head.
int fill_linear(LinExprObject *e, LinearTerms &out, bool with_colno)
{
    // Collected before out is cleared, so a failed collect leaves the caller's old content in
    // place.
    OwnedTerms<1> snap;
    if (!e->terms.collect(snap))
        return -1;
    out.clear();
    out.constant = e->constant;
    out.coeffs.reserve(snap.size());
    out.vars.reserve(snap.size());
    for (size_t i = 0; i < snap.size(); ++i) {
        out.coeffs.push_back(snap[i].coeff);
        out.vars.push_back(Py_NewRef(snap[i].var[0]));
    }
    // A separate pass, because reading an attribute may run Python code; by now out holds its own
    // reference to each variable. If a read fails, out keeps the terms, with 0 in the colnos not
    // yet read.
    if (with_colno) {
        out.colnos.resize(snap.size());
        for (size_t i = 0; i < snap.size(); ++i)
            if (var_colno(out.vars[i], out.colnos[i]) < 0)
                return -1;
    }
    return 0;
}

}   // namespace

int read_linear(PyObject *linexpr, LinearTerms &out, bool with_colno)
{
    if (!is_linexpr(linexpr))
        return wrong_type(linexpr, "LinExpr");
    LinExprObject *e = as_lin(linexpr);
    if (!lin_flatten_self(e))
        return -1;
    return fill_linear(e, out, with_colno);
}

int read_quadratic(PyObject *quadexpr, QuadraticTerms &out, bool with_colno)
{
    if (!is_quadexpr(quadexpr))
        return wrong_type(quadexpr, "QuadExpr");
    QuadExprObject *q = as_quad(quadexpr);
    if (!quad_flatten_self(q))
        return -1;
    LinExprObject *lin = quad_lin(q, "getLinExpr");
    // From here on a failure leaves out partly replaced: the linear part may be new while the
    // quadratic vectors are still the old ones.
    if (!lin || fill_linear(lin, out.linear, with_colno) < 0)
        return -1;
    OwnedTerms<2> snap;
    if (!q->terms.collect(snap))
        return -1;
    // The quadratic fields are emptied one by one because out.clear() would also wipe out.linear,
    // which has just been filled.
    out.coeffs.clear();
    out.colnos1.clear();
    out.colnos2.clear();
    release_all(out.vars1);
    release_all(out.vars2);
    for (size_t i = 0; i < snap.size(); ++i) {
        out.coeffs.push_back(snap[i].coeff);
        out.vars1.push_back(Py_NewRef(snap[i].var[0]));
        out.vars2.push_back(Py_NewRef(snap[i].var[1]));
    }
    if (with_colno) {
        out.colnos1.resize(snap.size());
        out.colnos2.resize(snap.size());
        for (size_t i = 0; i < snap.size(); ++i)
            if (var_colno(out.vars1[i], out.colnos1[i]) < 0 ||
                var_colno(out.vars2[i], out.colnos2[i]) < 0)
                return -1;
    }
    return 0;
}

bool view_linear(PyObject *linexpr, LinearView &out)
{
    // An exact type test, unlike is_linexpr: a subclass may override flattening, so its fields are
    // not read directly.
    if (Py_TYPE(linexpr) != &LinExprType)
        return false;
    const LinExprObject *e = as_lin(linexpr);
    // A chain has further terms in older blocks, and list form has no term array to point at.
    if (e->cont || e->terms.is_list_form())
        return false;
    out.constant = e->constant;
    out.terms = e->terms.vec().data();
    out.n = e->terms.vec().size();
    return true;
}

PyObject *quadexpr_linear(PyObject *quadexpr)
{
    if (!is_quadexpr(quadexpr)) {
        wrong_type(quadexpr, "QuadExpr");
        return nullptr;
    }
    QuadExprObject *q = as_quad(quadexpr);
    if (!quad_flatten_self(q))
        return nullptr;
    // Borrowed from the QuadExpr: a caller that goes on to replace q->lin must take its own
    // reference first, as quadexpr_detach_linear does.
    return reinterpret_cast<PyObject *>(quad_lin(q, "getLinExpr"));
}

PyObject *new_linexpr(double constant, size_t n, const double *coeffs, PyObject *const *vars)
{
    return guarded([&]() -> PyObject * {
        LinExprObject *e = lin_new(constant);
        if (!e)
            return nullptr;
        // hold owns the new object while it is filled, so leaving early frees it; release() passes
        // the reference to the caller.
        Ref hold = Ref::steal(reinterpret_cast<PyObject *>(e));
        OwnedTerms<1> &t = e->terms.vec();
        t.reserve(n);
        for (size_t i = 0; i < n; ++i)
            t.push(coeffs[i], vars[i]);
        return hold.release();
    });
}

PyObject *new_linexpr_sum(PyTypeObject *type, size_t n, PyObject *const *vars)
{
    return guarded([&]() -> PyObject * {
        LinExprObject *e = lin_new(0.0);
        if (!e)
            return nullptr;
        Ref hold = Ref::steal(reinterpret_cast<PyObject *>(e));
        // A variable of another type gives null with no exception set, so callers must check for
        // an exception before treating null as an error. hold then frees the unused expression.
        return e->terms.vec().push_ones_of(type, vars, n) ? hold.release() : nullptr;
    });
}

PyObject *new_quadexpr(double constant, size_t nlin, const double *lincoeffs,
                       PyObject *const *linvars, size_t n, const double *coeffs,
                       PyObject *const *vars1, PyObject *const *vars2)
{
    return guarded([&]() -> PyObject * {
        PyObject *lin = new_linexpr(constant, nlin, lincoeffs, linvars);
        if (!lin)
            return nullptr;
        // The reference to lin is handed over here, so this function does not release it on any
        // path.
        QuadExprObject *q = quad_new_from_lin(as_lin(lin));
        if (!q)
            return nullptr;
        Ref hold = Ref::steal(reinterpret_cast<PyObject *>(q));
        OwnedTerms<2> &t = q->terms.vec();
        t.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            PyObject *vs[2] = {vars1[i], vars2[i]};
            t.push(coeffs[i], vs);
        }
        return hold.release();
    });
}

int linexpr_append(PyObject *linexpr, double coeff, PyObject *var)
{
    if (!is_linexpr(linexpr))
        return wrong_type(linexpr, "LinExpr");
    // Py_None only stands for success: it is tested against null, so no reference to it is taken
    // or dropped. The term goes into the head block, without flattening, which leaves shared older
    // blocks untouched.
    bool ok = guarded([&]() -> PyObject * {
        return as_lin(linexpr)->terms.append(coeff, &var) ? Py_None : nullptr;
    });
    return ok ? 0 : -1;
}

int linexpr_add_constant(PyObject *linexpr, double constant)
{
    if (!is_linexpr(linexpr))
        return wrong_type(linexpr, "LinExpr");
    as_lin(linexpr)->constant += constant;
    return 0;
}

PyObject *quadexpr_detach_linear(PyObject *quadexpr)
{
    PyObject *lin = quadexpr_linear(quadexpr);
    if (!lin)
        return nullptr;
    // lin is borrowed from the QuadExpr, so it needs a reference of its own to outlive the release
    // of prev below.
    Ref old = Ref::borrow(lin);
    // Made before the QuadExpr is touched, so a failure leaves it whole. The constant leaves with
    // the old linear part, and the QuadExpr restarts at 0.0.
    LinExprObject *fresh = lin_new(0.0);
    if (!fresh)
        return nullptr;
    QuadExprObject *q = as_quad(quadexpr);
    PyObject *prev = q->lin;
    // The new part is stored before the old reference is dropped, so q->lin never points at a
    // released object.
    q->lin = reinterpret_cast<PyObject *>(fresh);
    Py_XDECREF(prev);
    return old.release();
}

bool linexpr_element(PyObject *o)
{
    if (is_linexpr(o))
        return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
                 "LinExpr");
    return false;
}

PyObject *linexpr_copy(PyObject *linexpr)
{
    if (!linexpr_element(linexpr))
        return nullptr;
    return guarded(
        [&]() -> PyObject * { return reinterpret_cast<PyObject *>(lin_copy(as_lin(linexpr))); });
}

int linexpr_set(PyObject *linexpr, double constant, size_t n, const double *coeffs,
                PyObject *const *vars)
{
    if (!linexpr_element(linexpr))
        return -1;
    bool ok = guarded([&]() -> PyObject * {
        // The terms are built aside and installed at the end, so a failure while building leaves
        // the expression as it was.
        OwnedTerms<1> t;
        t.reserve(n);
        for (size_t i = 0; i < n; ++i)
            t.push(coeffs[i], vars[i]);
        lin_install(as_lin(linexpr), constant, std::move(t));
        return Py_None;
    });
    return ok ? 0 : -1;
}

int linexpr_assign(PyObject *target, PyObject *source)
{
    if (!linexpr_element(target) || !linexpr_element(source))
        return -1;
    if (target == source)
        return 0;
    bool ok = guarded([&]() -> PyObject * {
        LinExprObject *s = as_lin(source);
        OwnedTerms<1> t;
        if (!s->terms.collect(t))
            return nullptr;
        // The source's terms and chain are secured before lin_install drops the target's old
        // content, as that release may run code that changes the source.
        Ref cont = Ref::borrow(s->cont);
        LinExprObject *d = as_lin(target);
        lin_install(d, s->constant, std::move(t));
        // Must follow lin_install, which leaves the target without a chain. The reference held by
        // cont moves into the field.
        d->cont = cont.release();
        return Py_None;
    });
    return ok ? 0 : -1;
}

int linexpr_extend(PyObject *target, PyObject *source)
{
    if (!linexpr_element(target) || !linexpr_element(source))
        return -1;
    bool ok = guarded([&]() -> PyObject * {
        LinExprObject *d = as_lin(target), *s = as_lin(source);
        if (s->cont)
            return lin_add(d, source, nullptr) ? Py_None : nullptr;
        // Copying the terms first makes target == source work: x + 1 extended by itself becomes x
        // + x + 2, with the two x terms kept apart.
        OwnedTerms<1> t;
        if (!s->terms.collect(t))
            return nullptr;
        if (!d->terms.extend(t.data(), t.size()))
            return nullptr;
        // Added last, so a failed extend leaves the constant unchanged.
        d->constant = d->constant + s->constant;
        return Py_None;
    });
    return ok ? 0 : -1;
}

int linexpr_clear(PyObject *linexpr)
{
    if (!linexpr_element(linexpr))
        return -1;
    lin_clear(as_lin(linexpr));
    return 0;
}

int linexpr_scale(PyObject *linexpr, double m)
{
    if (!linexpr_element(linexpr))
        return -1;
    // lin_mul takes a Python object, so the factor is boxed as a float and held until the call is
    // over.
    Ref mult = Ref::steal(PyFloat_FromDouble(m));
    if (!mult)
        return -1;
    return guarded([&]() -> PyObject * {
        return lin_mul(as_lin(linexpr), mult.get()) ? Py_None : nullptr;
    })
               ? 0
               : -1;
}

int linexpr_constant(PyObject *linexpr, double &out)
{
    if (!linexpr_element(linexpr))
        return -1;
    // Flattens on the way, so a chained expression changes its form in place though not its value.
    return lin_get_constant(as_lin(linexpr), out) ? 0 : -1;
}

PyObject *linexpr_value(PyObject *linexpr)
{
    if (!linexpr_element(linexpr))
        return nullptr;
    return guarded([&]() -> PyObject * { return lin_get_value(as_lin(linexpr)); });
}

// Leaves the chain as it is. For a head y + 1 over an older block x + 3, out receives the constant
// 1 and the term y only.
int linexpr_head(PyObject *linexpr, LinearTerms &out)
{
    if (!linexpr_element(linexpr))
        return -1;
    return guarded([&]() -> PyObject * {
        return fill_linear(as_lin(linexpr), out, false) < 0 ? nullptr : Py_None;
    })
               ? 0
               : -1;
}

}   // namespace halvexpy::expr

namespace halvexpy {

// Instances of subclasses count as well, and no exception is set for other objects.
bool is_expression(PyObject *o) { return expr::is_linexpr(o) || expr::is_quadexpr(o); }

}   // namespace halvexpy
