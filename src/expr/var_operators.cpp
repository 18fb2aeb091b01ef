// var_operators.cpp: the arithmetic and comparison operators of Var.
//
// A variable carries no arithmetic of its own: each operator wraps it into a
// new one-term LinExpr (1.0 * x) and returns what that expression's in-place
// operator returns, NotImplemented included.  Multiplication tries a number
// first, division inverts its divisor, power takes only 2, and the
// comparisons build a TempConstr.  No operator changes the variable.
#include "binding/handles.h"
#include "expr/expr_internal.h"
#include "objects/objects.h"

namespace halvexpy {

namespace {

using namespace expr;

// Unpacks (self, operand) with the positional call checked inline.
bool two_args(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec,
              PyObject *&self, PyObject *&other)
{
    if (nargs == 2 && !kwnames) {
        self = args[0];
        other = args[1];
        return true;
    }
    PyObject *v[2];
    if (!spec.parse(args, nargs, kwnames, v))
        return false;
    self = v[0];
    other = v[1];
    return true;
}

Ref one_term(PyObject *x) { return Ref::steal(reinterpret_cast<PyObject *>(lin_new_term(1.0, x))); }

#define VAR_BINARY(fn, body)                                                                      \
    PyObject *fn(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec) \
    {                                                                                             \
        PyObject *self, *other;                                                                   \
        if (!two_args(args, nargs, kwnames, spec, self, other))                                   \
            return nullptr;                                                                       \
        body                                                                                      \
    }

VAR_BINARY(var_le, {
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "LESS_EQUAL", "<", other) : nullptr;
})

VAR_BINARY(var_ge, {
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "GREATER_EQUAL", ">", other) : nullptr;
})

VAR_BINARY(var_eq, {
    if (other == Py_None)
        Py_RETURN_FALSE;
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "EQUAL", "=", other) : nullptr;
})

VAR_BINARY(var_ne, {
    if (other == Py_None)
        Py_RETURN_TRUE;
    return refuse0("Inequality constraints not supported");
})

VAR_BINARY(var_add, {
    Ref e = one_term(self);
    return e ? lin_iadd(e, other) : nullptr;
})

VAR_BINARY(var_sub, {
    Ref e = one_term(self);
    return e ? lin_isub(e, other) : nullptr;
})

VAR_BINARY(var_rsub, {
    Ref e = one_term(self);
    return e ? PyNumber_Subtract(other, e) : nullptr;
})

// x * expr and expr * x: a number becomes the coefficient untested; anything
// else is the one-term expression's in-place product.
VAR_BINARY(var_mul, {
    double c;
    if (number_value(other, c))
        return reinterpret_cast<PyObject *>(lin_new_term(c, self));
    Ref e = one_term(self);
    return e ? lin_imul(e, other) : nullptr;
})

VAR_BINARY(var_imul, {
    Ref e = one_term(self);
    return e ? lin_imul(e, other) : nullptr;
})

VAR_BINARY(var_truediv, {
    double d;
    if (!number_value(other, d) || d == 0.0)
        return refuse("Divisor must be a constant");
    Ref e = one_term(self);
    Ref r = Ref::steal(PyFloat_FromDouble(1.0 / d));
    return e && r ? lin_imul(e, r) : nullptr;
})

// The exponent counts as 2 when it is an int or float of value 2, or equals 2
// under Python equality (so True does not).
VAR_BINARY(var_pow, {
    int two;
    if (PyLong_Check(other)) {
        int overflow;
        two = PyLong_AsLongAndOverflow(other, &overflow) == 2 && !overflow;
    } else if (PyFloat_Check(other)) {
        two = PyFloat_AS_DOUBLE(other) == 2.0;
    } else {
        static PyObject *v2 = PyLong_FromLong(2);
        two = PyObject_RichCompareBool(other, v2, Py_EQ);
        if (two < 0)
            return nullptr;
    }
    if (!two)
        Py_RETURN_NOTIMPLEMENTED;
    return PyNumber_Multiply(self, self);
})

#undef VAR_BINARY

PyObject *var_neg(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    PyObject *self;
    if (nargs == 1 && !kwnames) {
        self = args[0];
    } else {
        PyObject *v[1];
        if (!spec.parse(args, nargs, kwnames, v))
            return nullptr;
        self = v[0];
    }
    static PyObject *m1 = PyLong_FromLong(-1);
    Ref e = one_term(self);
    return e ? lin_imul(e, m1) : nullptr;
}

}   // namespace

void var_operator_members(ClassBuilder &cb)
{
    cb.method({"__le__", var_le, {"self", "rhs"}})
        .method({"__ge__", var_ge, {"self", "rhs"}})
        .method({"__eq__", var_eq, {"self", "rhs"}})
        .method({"__ne__", var_ne, {"self", "rhs"}})
        .method({"__add__", var_add, {"self", "expr"}})
        .method({"__radd__", var_add, {"self", "expr"}})
        .method({"__iadd__", var_add, {"self", "expr"}})
        .method({"__sub__", var_sub, {"self", "expr"}})
        .method({"__rsub__", var_rsub, {"self", "expr"}})
        .method({"__isub__", var_sub, {"self", "expr"}})
        .method({"__mul__", var_mul, {"self", "expr"}})
        .method({"__rmul__", var_mul, {"self", "expr"}})
        .method({"__imul__", var_imul, {"self", "expr"}})
        .method({"__div__", var_truediv, {"self", "constant"}})
        .method({"__truediv__", var_truediv, {"self", "constant"}})
        .method({"__neg__", var_neg, {"self"}})
        .method({"__pow__", var_pow, {"self", "exponent"}});
}

}   // namespace halvexpy
