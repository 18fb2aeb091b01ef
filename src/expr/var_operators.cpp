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
#include "cpython/cpython.h"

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

PyObject *le_body(PyObject *self, PyObject *other)
{
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "LESS_EQUAL", "<", other) : nullptr;
}

PyObject *ge_body(PyObject *self, PyObject *other)
{
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "GREATER_EQUAL", ">", other) : nullptr;
}

PyObject *eq_body(PyObject *self, PyObject *other)
{
    if (other == Py_None)
        Py_RETURN_FALSE;
    Ref lhs = one_term(self);
    return lhs ? make_tempconstr(lhs, "EQUAL", "=", other) : nullptr;
}

PyObject *ne_body(PyObject *, PyObject *other)
{
    if (other == Py_None)
        Py_RETURN_TRUE;
    return refuse0("Inequality constraints not supported");
}

VAR_BINARY(var_le, { return le_body(self, other); })
VAR_BINARY(var_ge, { return ge_body(self, other); })
VAR_BINARY(var_eq, { return eq_body(self, other); })
VAR_BINARY(var_ne, { return ne_body(self, other); })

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

// The comparison methods by operator (Py_LT .. Py_GE) as the class body
// binds them, kept when the class is made; null for the operators the
// class leaves to object.
PyObject *g_own_compare[6] = {};
PyObject *(*const kCompareBody[6])(PyObject *, PyObject *) = {nullptr, le_body, eq_body,
                                                                ne_body, nullptr, ge_body};

// The class's comparison slot.  The interpreter's generic slot looks the
// operator's method up on the class and calls it; while that method is
// still the class's own, its body runs here directly.  Anything else is
// called the way the generic slot calls it.
PyObject *var_richcompare(PyObject *self, PyObject *other, int op)
{
    static PyObject *const names[6] = {intern("__lt__"), intern("__le__"), intern("__eq__"),
                                       intern("__ne__"), intern("__gt__"), intern("__ge__")};
    if (op < Py_LT || op > Py_GE)
        Py_RETURN_NOTIMPLEMENTED;
    PyTypeObject *type = Py_TYPE(self);
    PyObject *fn = names[op] ? cpython::type_lookup(type, names[op]) : nullptr;
    if (!fn)
        Py_RETURN_NOTIMPLEMENTED;
    if (fn == g_own_compare[op] && kCompareBody[op])
        return kCompareBody[op](self, other);
    Ref held = Ref::borrow(fn);
    if (PyType_HasFeature(Py_TYPE(fn), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        PyObject *args[2] = {self, other};
        return PyObject_Vectorcall(fn, args, 2, nullptr);
    }
    if (descrgetfunc get = Py_TYPE(fn)->tp_descr_get) {
        Ref bound = Ref::steal(get(fn, self, reinterpret_cast<PyObject *>(type)));
        return bound ? PyObject_CallOneArg(bound, other) : nullptr;
    }
    return PyObject_CallOneArg(fn, other);
}

}   // namespace

void var_operator_members(ClassBuilder &cb)
{
    // None of them calls the library: calling one keeps copies of library
    // values.
    auto def = [](const char *name, Impl impl, std::vector<std::string_view> params) {
        return FunctionDef{name, impl, std::move(params), nullptr, true};
    };
    cb.method(def("__le__", var_le, {"self", "rhs"}))
        .method(def("__ge__", var_ge, {"self", "rhs"}))
        .method(def("__eq__", var_eq, {"self", "rhs"}))
        .method(def("__ne__", var_ne, {"self", "rhs"}))
        .method(def("__add__", var_add, {"self", "expr"}))
        .method(def("__radd__", var_add, {"self", "expr"}))
        .method(def("__iadd__", var_add, {"self", "expr"}))
        .method(def("__sub__", var_sub, {"self", "expr"}))
        .method(def("__rsub__", var_rsub, {"self", "expr"}))
        .method(def("__isub__", var_sub, {"self", "expr"}))
        .method(def("__mul__", var_mul, {"self", "expr"}))
        .method(def("__rmul__", var_mul, {"self", "expr"}))
        .method(def("__imul__", var_imul, {"self", "expr"}))
        .method(def("__div__", var_truediv, {"self", "constant"}))
        .method(def("__truediv__", var_truediv, {"self", "constant"}))
        .method(def("__neg__", var_neg, {"self"}))
        .method(def("__pow__", var_pow, {"self", "exponent"}));
}

int install_var_compare(PyObject *cls)
{
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    const char *const names[6] = {nullptr, "__le__", "__eq__", "__ne__", nullptr, "__ge__"};
    PyObject *dict = type->tp_dict;
    for (int op = Py_LT; op <= Py_GE; ++op) {
        if (!names[op])
            continue;
        PyObject *fn = PyDict_GetItemString(dict, names[op]);
        if (!fn)
            return 0;   // the class body changed: the generic slot stays
        g_own_compare[op] = Py_NewRef(fn);
    }
    cpython::set_richcompare(type, Guard<var_richcompare>);
    return 0;
}

}   // namespace halvexpy
