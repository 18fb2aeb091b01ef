// expr_operators.cpp: the number protocol and the comparisons of LinExpr and
// QuadExpr.
//
// Each binary slot serves both operand orders: it runs the forward method
// when the left operand is an expression of the type and, when that gives
// NotImplemented or the left operand is something else, the reflected method
// when the right operand is one.  Unknown operands (matrix objects, None,
// lists) give NotImplemented so that the other operand's methods can answer.
// Binary + is where chains grow: it copies the left operand's head block and
// hangs a block of 200 or more terms behind a new empty head.
#include "expr/expr_internal.h"

#include <cmath>

namespace halvexpy::expr {

namespace {

// Bounds the copying done by binary +. lin_copy takes the head block only, so a sum built one term
// at a time with + copies fewer than 200 older terms per step instead of the whole sum so far. The
// size is tested after the add, so a block can hold more than this.
constexpr Py_ssize_t kBlockTerms = 200;

PyObject *not_implemented() { Py_RETURN_NOTIMPLEMENTED; }

// Returns a borrowed reference; callers must not release it. An int rather than a float keeps
// Python's own arithmetic for integer operands: -1 * 3 stays the int -3.
PyObject *minus_one()
{
    static PyObject *v = PyLong_FromLong(-1);   // kept for the process
    return v;
}

// Operand classes: LinExpr takes Var, LinExpr and numbers; QuadExpr takes
// QuadExpr as well.
bool lin_takes(PyObject *o) { return is_linexpr(o) || is_var(o) || is_number(o); }
bool quad_takes(PyObject *o) { return is_quadexpr(o) || lin_takes(o); }

// A result whose head block reached the block size goes behind a new, empty
// head of the same type.
PyObject *wrap_lin(LinExprObject *r)
{
    // Takes over the caller's reference to r: r is returned, moved behind the new head or dropped
    // on failure. With 199 terms r comes back unchanged; with 200 the caller gets a head with no
    // terms and constant 0.0, so the sum over the chain is still r's value.
    if (r->terms.size() < kBlockTerms)
        return reinterpret_cast<PyObject *>(r);
    LinExprObject *w = lin_new(0.0);
    if (!w) {
        Py_DECREF(r);
        return nullptr;
    }
    // The reference moves into cont without a new count, so r must not be released after this.
    w->cont = reinterpret_cast<PyObject *>(r);
    return reinterpret_cast<PyObject *>(w);
}

PyObject *wrap_quad(QuadExprObject *r)
{
    // Both the quadratic terms and the head block of the linear part are copied by later
    // additions, so either one reaching the limit is enough. r->lin may be null and is tested
    // first.
    bool full =
        r->terms.size() >= kBlockTerms || (r->lin && as_lin(r->lin)->terms.size() >= kBlockTerms);
    if (!full)
        return reinterpret_cast<PyObject *>(r);
    LinExprObject *lin = lin_new(0.0);
    QuadExprObject *w = lin ? quad_new_from_lin(lin) : nullptr;
    if (!w) {
        Py_DECREF(r);
        return nullptr;
    }
    w->cont = reinterpret_cast<PyObject *>(r);
    return reinterpret_cast<PyObject *>(w);
}

// self - other for an operand the type takes: self + (-1 * other).
template <bool (*takes)(PyObject *)> PyObject *sub_fwd(PyObject *self, PyObject *other)
{
    if (!takes(other))
        return not_implemented();
    // The product is a new object, so other keeps its value. Going through PyNumber_Add rather
    // than adding directly lets the + slot do the chaining: e - 3 runs as e + (-3).
    Ref n = Ref::steal(PyNumber_Multiply(minus_one(), other));
    return n ? PyNumber_Add(self, n) : nullptr;
}

// A binary slot for both operand orders (see the file comment).
template <bool (*is)(PyObject *), binaryfunc forward, binaryfunc reflected>
PyObject *both_orders(PyObject *a, PyObject *b)
{
    // A null result is an error already set and leaves here as well; NotImplemented alone leads on
    // to the reflected try. LinExpr + QuadExpr shows the full path: lin_add_fwd refuses the right
    // operand, this slot answers NotImplemented, and Python then calls QuadExpr's slot, where b
    // matches and expr_radd runs.
    if (is(a)) {
        PyObject *r = forward(a, b);
        if (r != Py_NotImplemented)
            return r;
        // NotImplemented came back as a new reference and has to be given up before the second
        // attempt.
        Py_DECREF(r);
    }
    if (is(b))
        return reflected(b, a);
    return not_implemented();
}

PyObject *expr_negative(PyObject *a) { return PyNumber_Multiply(a, minus_one()); }

// ---------------------------------------------------------------- LinExpr

PyObject *lin_add_fwd(PyObject *self, PyObject *other)
{
    if (!lin_takes(other))
        return not_implemented();
    // The terms go into a copy of the head, so self is unchanged, while the older blocks behind it
    // are shared by both. A chained right operand is added as one flat run of terms.
    LinExprObject *r = lin_copy(as_lin(self));
    if (!r)
        return nullptr;
    if (!lin_add(r, other, nullptr)) {
        Py_DECREF(r);
        return nullptr;
    }
    return wrap_lin(r);
}

PyObject *lin_mul_fwd(PyObject *self, PyObject *other)
{
    // The result type depends on the operands. A side without terms acts as a plain number and
    // keeps the product linear: LinExpr(3) * (x + 2) gives 3x + 6. Two operands that both have
    // terms, or a Var on the right, give a QuadExpr.
    bool ovar = is_var(other);
    bool olin = !ovar && is_linexpr(other);
    if (!ovar && !olin && !is_number(other))
        return not_implemented();
    LinExprObject *e = as_lin(self);
    // lin_size flattens self first. That matters because wrap_lin makes heads with no terms of
    // their own, which would otherwise pass for constants here.
    Py_ssize_t n = lin_size(e);
    if (n < 0)
        return nullptr;
    if (n == 0) {
        // A plain constant on the left: c times the right operand.
        Ref r = Ref::steal(lin_from(other));
        Ref c = Ref::steal(PyFloat_FromDouble(e->constant));
        if (!r || !c || !lin_mul(as_lin(r.get()), c))
            return nullptr;
        return r.release();
    }
    if (olin) {
        LinExprObject *o = as_lin(other);
        Py_ssize_t m = lin_size(o);
        if (m < 0)
            return nullptr;
        if (m == 0) {
            Ref r = Ref::steal(reinterpret_cast<PyObject *>(lin_copy(e)));
            Ref c = Ref::steal(PyFloat_FromDouble(o->constant));
            if (!r || !c || !lin_mul(as_lin(r.get()), c))
                return nullptr;
            return r.release();
        }
    }
    if (ovar || olin) {
        // The copy of the left operand becomes the linear part of a new quadratic expression,
        // which quad_mul then multiplies in place by the right operand.
        LinExprObject *lin = lin_copy(e);
        QuadExprObject *q = lin ? quad_new_from_lin(lin) : nullptr;
        Ref r = Ref::steal(reinterpret_cast<PyObject *>(q));
        if (!r || !quad_mul(q, other))
            return nullptr;
        return r.release();
    }
    Ref r = Ref::steal(reinterpret_cast<PyObject *>(lin_copy(e)));
    if (!r || !lin_mul(as_lin(r.get()), other))
        return nullptr;
    return r.release();
}

PyObject *LinExpr_nb_true_divide(PyObject *a, PyObject *b)
{
    // Python also calls this slot when the expression is the divisor, as in 1 / e; that case is
    // declined here.
    if (!is_linexpr(a))
        return not_implemented();
    double d;
    if (!number_value(b, d))
        return refuse("Divisor must be a constant");
    if (d == 0.0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "float division");
        return nullptr;
    }
    // Division is multiplication by the reciprocal, so e / 4 scales by 0.25. With a divisor such
    // as 3 the reciprocal is rounded first, and a coefficient may differ in its last bit from a
    // direct division.
    Ref r = Ref::steal(PyFloat_FromDouble(1.0 / d));
    return r ? PyNumber_Multiply(a, r) : nullptr;
}

PyObject *LinExpr_nb_power(PyObject *a, PyObject *b, PyObject *mod)
{
    if (!is_linexpr(a))
        return not_implemented();
    static PyObject *two = PyLong_FromLong(2);
    // Equality under Python's rules decides, so 2 and 2.0 both count as the square. Any other
    // exponent, or a modulus, is declined. The square of an expression without terms stays a
    // LinExpr, as lin_mul_fwd decides.
    int eq = PyObject_RichCompareBool(b, two, Py_EQ);
    if (eq < 0)
        return nullptr;
    if (!eq || mod != Py_None)
        return not_implemented();
    return PyNumber_Multiply(a, a);
}

PyObject *LinExpr_nb_inplace_subtract(PyObject *self, PyObject *other)
{
    return lin_isub(self, other);
}

// ---------------------------------------------------------------- QuadExpr

PyObject *quad_add_fwd(PyObject *self, PyObject *other)
{
    if (!quad_takes(other))
        return not_implemented();
    QuadExprObject *r = quad_copy(as_quad(self));
    if (!r)
        return nullptr;
    // On failure the partly extended copy is dropped and self has not been touched.
    if (!quad_add(r, other, nullptr)) {
        Py_DECREF(r);
        return nullptr;
    }
    return wrap_quad(r);
}

PyObject *quad_mul_fwd(PyObject *self, PyObject *other)
{
    if (!quad_takes(other))
        return not_implemented();
    // Var, LinExpr and QuadExpr operands are all passed on; quad_mul decides which products it
    // accepts.
    Ref r = Ref::steal(reinterpret_cast<PyObject *>(quad_copy(as_quad(self))));
    if (!r || !quad_mul(as_quad(r.get()), other))
        return nullptr;
    return r.release();
}

PyObject *QuadExpr_nb_true_divide(PyObject *a, PyObject *b)
{
    if (!is_quadexpr(a))
        return not_implemented();
    double d;
    // A zero divisor gets the same refusal as a non-number, unlike in LinExpr division. The order
    // of the tests keeps d from being read when number_value did not set it.
    if (!number_value(b, d) || d == 0.0)
        return refuse("Divisor must be a constant");
    Ref r = Ref::steal(PyFloat_FromDouble(1.0 / d));
    return r ? PyNumber_Multiply(a, r) : nullptr;
}

PyObject *QuadExpr_nb_inplace_add(PyObject *self, PyObject *other)
{
    // NotImplemented from an in-place slot makes Python fall back to the binary one, so the other
    // operand still gets its turn.
    if (!quad_takes(other))
        return not_implemented();
    if (!quad_add(as_quad(self), other, nullptr))
        return nullptr;
    // Python rebinds the name to whatever is returned, hence a new reference to self.
    return Py_NewRef(self);
}

PyObject *QuadExpr_nb_inplace_subtract(PyObject *self, PyObject *other)
{
    if (!quad_takes(other))
        return not_implemented();
    static PyObject *m1 = PyFloat_FromDouble(-1.0);
    if (!quad_add(as_quad(self), other, m1))
        return nullptr;
    return Py_NewRef(self);
}

PyObject *QuadExpr_nb_inplace_multiply(PyObject *self, PyObject *other)
{
    if (!quad_takes(other))
        return not_implemented();
    // Changes the object itself, so every other name bound to it sees the product.
    if (!quad_mul(as_quad(self), other))
        return nullptr;
    return Py_NewRef(self);
}

}   // namespace

// ---------------------------------------------------------------- shared entries

PyObject *expr_radd(PyObject *self, PyObject *other) { return PyNumber_Add(self, other); }

// Swapping the operands is enough because the product does not depend on their order. If the
// forward method declines, PyNumber_Multiply still tries the other operand's slot before raising
// TypeError.
PyObject *expr_rmul(PyObject *self, PyObject *other) { return PyNumber_Multiply(self, other); }

// other - self for an operand the type takes: other + (-1 * self).
template <bool (*takes)(PyObject *)> PyObject *sub_reflected(PyObject *self, PyObject *other)
{
    if (!takes(other))
        return not_implemented();
    // Negates self and adds it to the left operand: 5 - x becomes 5 + (-1 * x). Operand order is
    // kept in the addition, so a number on the left reaches the reflected + of the negated
    // expression.
    Ref n = Ref::steal(PyNumber_Multiply(minus_one(), self));
    return n ? PyNumber_Add(other, n) : nullptr;
}

PyObject *LinExpr_rsub(PyObject *self, PyObject *other)
{
    return sub_reflected<lin_takes>(self, other);
}

PyObject *QuadExpr_rsub(PyObject *self, PyObject *other)
{
    return sub_reflected<quad_takes>(self, other);
}

PyObject *expr_richcompare(PyObject *self, PyObject *other, int op)
{
    // Comparisons build constraint objects instead of truth values. The exception is e == None,
    // which gives False so that ordinary None tests work. Strict < and > end in the default
    // branch.
    switch (op) {
    case Py_EQ:
        if (other == Py_None)
            Py_RETURN_FALSE;
        return make_tempconstr(self, "EQUAL", "=", other);
    case Py_LE: return make_tempconstr(self, "LESS_EQUAL", "<", other);
    case Py_GE: return make_tempconstr(self, "GREATER_EQUAL", ">", other);
    case Py_NE: return refuse0("Inequality constraints not supported");
    default: PyErr_SetNone(PyExc_NotImplementedError); return nullptr;
    }
}

PyObject *lin_iadd(PyObject *self, PyObject *other)
{
    LinExprObject *e = as_lin(self);
    // The test against self keeps append_copy from reading the vector it is growing. Subclass
    // instances, chained operands and list forms take the general route below.
    if (Py_IS_TYPE(other, &LinExprType) && other != self) {
        // The `expr += c * x` path: a flat operand in vector form is copied
        // over directly (adding 1.0 times its constant is adding it).
        LinExprObject *o = as_lin(other);
        if (!o->cont && !o->terms.is_list_form() && !e->terms.is_list_form()) {
            e->terms.vec().append_copy(o->terms.vec().data(), o->terms.vec().size());
            e->constant += o->constant;
            return Py_NewRef(self);
        }
    }
    if (is_linexpr(other)) {
        if (!lin_add(e, other, nullptr))
            return nullptr;
        return Py_NewRef(self);
    }
    if (is_var(other)) {
        if (!e->terms.append(1.0, &other))
            return nullptr;
        return Py_NewRef(self);
    }
    if (is_number(other)) {
        if (!lin_add(e, other, nullptr))
            return nullptr;
        return Py_NewRef(self);
    }
    return not_implemented();
}

PyObject *lin_isub(PyObject *self, PyObject *other)
{
    if (!lin_takes(other))
        return not_implemented();
    // An exact float multiplier takes the plain arithmetic path in lin_add. Terms are not merged:
    // subtracting x from an expression holding x leaves both 1.0 x and -1.0 x until _normalize
    // runs.
    static PyObject *m1 = PyFloat_FromDouble(-1.0);
    if (!lin_add(as_lin(self), other, m1))
        return nullptr;
    return Py_NewRef(self);
}

PyObject *lin_imul(PyObject *self, PyObject *other)
{
    if (!lin_takes(other))
        return not_implemented();
    double d;
    // Only a numeric factor is applied in place. For a Var or an expression the product is a new
    // object, possibly a QuadExpr, and the name is rebound to it while the old object keeps its
    // value.
    if (number_value(other, d)) {
        Ref f = Ref::steal(PyFloat_FromDouble(d));
        if (f && lin_mul(as_lin(self), f))
            return Py_NewRef(self);
        // The error from the in-place try is dropped, as the binary product below is run next and
        // gives the result or raises its own error.
        PyErr_Clear();
    }
    return PyNumber_Multiply(self, other);
}

// No in-place division is set, so e /= 2 runs nb_true_divide and yields a new object.
PyNumberMethods LinExpr_as_number = [] {
    PyNumberMethods n{};
    n.nb_add = Guard<both_orders<is_linexpr, lin_add_fwd, expr_radd>>;
    n.nb_subtract = Guard<both_orders<is_linexpr, sub_fwd<lin_takes>, LinExpr_rsub>>;
    n.nb_multiply = Guard<both_orders<is_linexpr, lin_mul_fwd, expr_rmul>>;
    n.nb_power = Guard<LinExpr_nb_power>;
    n.nb_negative = Guard<expr_negative>;
    n.nb_inplace_add = Guard<lin_iadd>;
    n.nb_inplace_subtract = Guard<LinExpr_nb_inplace_subtract>;
    n.nb_inplace_multiply = Guard<lin_imul>;
    n.nb_true_divide = Guard<LinExpr_nb_true_divide>;
    return n;
}();

// Differs from the LinExpr table in having no nb_power entry.
PyNumberMethods QuadExpr_as_number = [] {
    PyNumberMethods n{};
    n.nb_add = Guard<both_orders<is_quadexpr, quad_add_fwd, expr_radd>>;
    n.nb_subtract = Guard<both_orders<is_quadexpr, sub_fwd<quad_takes>, QuadExpr_rsub>>;
    n.nb_multiply = Guard<both_orders<is_quadexpr, quad_mul_fwd, expr_rmul>>;
    n.nb_negative = Guard<expr_negative>;
    n.nb_inplace_add = Guard<QuadExpr_nb_inplace_add>;
    n.nb_inplace_subtract = Guard<QuadExpr_nb_inplace_subtract>;
    n.nb_inplace_multiply = Guard<QuadExpr_nb_inplace_multiply>;
    n.nb_true_divide = Guard<QuadExpr_nb_true_divide>;
    return n;
}();

}   // namespace halvexpy::expr
