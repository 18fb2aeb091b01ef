// expr_internal.h: the records of LinExpr and QuadExpr and the workers the
// expression files share.  Code outside src/expr uses expr_api.h instead.
//
// Invariants of both records:
//  - `cont` (the `_continue` field) leads to the next older block of the
//    chain that binary + builds; a block reachable through it is never
//    changed again, so it may be shared by any number of heads.  In-place
//    operations touch only the head's own fields; readers flatten first.
//  - the term store keeps the parallel lists (`_coeffs`, `_vars` or
//    `_vars1`, `_vars2`) in vector or list form (term_store.h).
//  - a record made by tp_new alone holds None in every object field and
//    0.0 as constant; the initialisers and C++ constructors install vector
//    form.
#pragma once

#include "binding/binding.h"
#include "binding/forward.h"
#include "binding/handles.h"
#include "binding/number.h"
#include "binding/var_class.h"
#include "expr/expr_api.h"
#include "expr/term_store.h"

#include <functional>
#include <string>
#include <vector>

namespace halvexpy::expr {

struct LinExprObject {
    PyObject_HEAD double constant;   // `_constant` of this block
    PyObject *cont;   // strong: older block (LinExpr or subclass), or null for None
    TermStore<1> terms;   // `_coeffs`, `_vars`
};

struct QuadExprObject {
    PyObject_HEAD PyObject
        *lin;   // strong: linear part and constant (`__linexpr`), or null for None
    PyObject *cont;   // strong: older block (QuadExpr or subclass), or null for None
    TermStore<2> terms;   // `_coeffs`, `_vars1`, `_vars2`
};

extern PyTypeObject LinExprType;
extern PyTypeObject QuadExprType;

inline LinExprObject *as_lin(PyObject *o) { return reinterpret_cast<LinExprObject *>(o); }
inline QuadExprObject *as_quad(PyObject *o) { return reinterpret_cast<QuadExprObject *>(o); }

// ---------------------------------------------------------------- shared helpers (common.cpp)

// HalvexError with the invalid-argument code and a fixed message.
PyObject *refuse(const char *message);
inline bool refuse_b(const char *message)
{
    refuse(message);
    return false;
}
bool refuse_text(PyObject *message);
// HalvexError with the literal code 0.
PyObject *refuse0(const char *message);

// Parses tp_init's tuple and dictionary with an ArgSpec whose first
// parameter is self.
bool parse_init(const ArgSpec &spec, PyObject *self, PyObject *args, PyObject *kwds,
                PyObject **out);

// Puts Python-level function objects into a native type's dictionary.
int put_methods(PyTypeObject *type, const char *owner, const std::vector<FunctionDef> &defs);
// The expression units' common part: binds the module's `math` global and
// puts the methods into the type.
int bind_expr_unit(PyObject *module, PyTypeObject *type, const char *owner,
                   const std::vector<FunctionDef> &defs);

// The C worker for the base type, the named method for a subclass that may
// override it.
template <class Obj>
inline bool worker_or_method(Obj *o, PyTypeObject *base, bool (*worker)(Obj *), const char *method)
{
    if (Py_IS_TYPE(o, base))
        return worker(o);
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(reinterpret_cast<PyObject *>(o), intern(method)));
    return static_cast<bool>(r);
}

// "Unsupported type (...) for LinExpr addition argument"; always false.
bool unsupported_linear_argument(PyObject *arg);

// Key of a variable in the normal form: its model (the library pointer of
// its `_cmodel` capsule) and its raw `_colno`.  Variables of two models never
// share a key, even at equal positions.
struct VarKey {
    uintptr_t model;
    long colno;
    bool operator==(const VarKey &o) const { return model == o.model && colno == o.colno; }
};
struct VarKeyHash {
    size_t operator()(const VarKey &k) const
    {
        return std::hash<uintptr_t>()(k.model) * 1000003u ^ std::hash<long>()(k.colno);
    }
};
bool read_var_key(PyObject *var, VarKey &key);
// first[i] = position of the first term whose key equals keys[i].
void first_occurrences(const std::vector<VarKey> &keys, std::vector<size_t> &first);

// TempConstr(lhs, HVX.<sense_name>, rhs); the sense literal stands in while
// the constants class is not bound.
PyObject *make_tempconstr(PyObject *lhs, const char *sense_name, const char *sense_literal,
                          PyObject *rhs);

// The text of a variable in a printed expression: its name, or its printed
// form while it awaits the update or was removed.
bool var_text(PyObject *var, std::string &out);

// str() of a float as Python writes it.
bool append_float_text(std::string &out, double v);

// Walks a chain from `head` through `cont` links and appends strong
// references to every block, head first.  A chain that loops back on itself
// (only __setstate__ can build one) is refused instead of walked forever.
bool chain_blocks(PyObject *head, PyObject *(*next)(PyObject *), std::vector<Ref> &out);

// ---------------------------------------------------------------- LinExpr (linexpr.cpp)

// New flat LinExpr of the base type: constant and no terms / one term.
LinExprObject *lin_new(double constant);
LinExprObject *lin_new_term(double coeff, PyObject *var);
// LinExpr(e): head terms copied, chain shared; base type.
LinExprObject *lin_copy(LinExprObject *e);
// LinExpr(arg) for the one-argument forms (arg2 None).
PyObject *lin_from(PyObject *arg);
// LinExpr.__init__(arg1, arg2).
bool lin_init(LinExprObject *self, PyObject *arg1, PyObject *arg2);

// `self._flatten()`: the C worker for the base type, the method for a
// subclass that may override it.
bool lin_flatten_self(LinExprObject *e);
bool lin_flatten(LinExprObject *e);
// Flattened content of e (all blocks, oldest first) without changing e.
bool lin_collect_flat(LinExprObject *e, OwnedTerms<1> &terms, double &constant);
// size() and getConstant() (both flatten).
Py_ssize_t lin_size(LinExprObject *e);
bool lin_get_constant(LinExprObject *e, double &out);

// The editing workers; mult may be null for the default 1.0.
bool lin_add(LinExprObject *self, PyObject *arg, PyObject *mult);
bool lin_add_constant(LinExprObject *self, PyObject *constant);
bool lin_add_terms(LinExprObject *self, PyObject *coeffs, PyObject *vars);
bool lin_remove(LinExprObject *self, PyObject *which);
bool lin_mul(LinExprObject *self, PyObject *arg);
void lin_clear(LinExprObject *self);
bool lin_normalize(LinExprObject *self);
PyObject *lin_get_value(LinExprObject *self);
PyObject *lin_pretty(LinExprObject *self);

// Installs flat content (vector form) in e: constant, terms, no chain.
void lin_install(LinExprObject *e, double constant, OwnedTerms<1> &&terms);

// ---------------------------------------------------------------- QuadExpr (quadexpr.cpp)

QuadExprObject *quad_new_from_lin(LinExprObject *lin);   // steals lin
QuadExprObject *quad_copy(QuadExprObject *q);
bool quad_flatten_self(QuadExprObject *q);
bool quad_flatten(QuadExprObject *q);
bool quad_add(QuadExprObject *self, PyObject *expr, PyObject *mult);
bool quad_add_terms(QuadExprObject *self, PyObject *coeffs, PyObject *vars, PyObject *vars2);
bool quad_remove(QuadExprObject *self, PyObject *which);
void quad_clear_terms(QuadExprObject *self);
PyObject *quad_get_value(QuadExprObject *q);
bool quad_mul(QuadExprObject *self, PyObject *expr);
// The linear part (borrowed), or null with the AttributeError that reading
// `attr` from None gives.
LinExprObject *quad_lin(QuadExprObject *q, const char *attr);
bool quad_normalize(QuadExprObject *q);
PyObject *quad_pretty(QuadExprObject *q);

// ---------------------------------------------------------------- operators (expr_operators.cpp)

extern PyNumberMethods LinExpr_as_number;
extern PyNumberMethods QuadExpr_as_number;
// Comparisons build temporary constraints, alike for both types.
PyObject *expr_richcompare(PyObject *self, PyObject *other, int op);

// The reflected methods of the method tables (self + other etc. through
// Python's full protocol).
PyObject *expr_radd(PyObject *self, PyObject *other);
PyObject *expr_rmul(PyObject *self, PyObject *other);
PyObject *LinExpr_rsub(PyObject *self, PyObject *other);
PyObject *QuadExpr_rsub(PyObject *self, PyObject *other);

// The in-place workers the Var operators reuse (new reference, possibly
// NotImplemented).
PyObject *lin_iadd(PyObject *self, PyObject *other);
PyObject *lin_isub(PyObject *self, PyObject *other);
PyObject *lin_imul(PyObject *self, PyObject *other);

// ---------------------------------------------------------------- pickling (expr_pickle.cpp)

PyObject *LinExpr_reduce(PyObject *self, PyObject *);
PyObject *LinExpr_setstate(PyObject *self, PyObject *state);
PyObject *QuadExpr_reduce(PyObject *self, PyObject *);
PyObject *QuadExpr_setstate(PyObject *self, PyObject *state);

// ---------------------------------------------------------------- what both types share

// What the shared code below needs to know of each expression type.
template <class Obj> struct ExprTraits;

template <> struct ExprTraits<LinExprObject> {
    static constexpr const char *tp_name = "halvexpy.LinExpr";
    static constexpr const char *tp_doc =
        "LinExpr(arg1=0.0, arg2=None)\n--\n\n"
        "A linear expression: a constant plus a list of (coefficient, variable)\n"
        "terms.  Usually built with operators on variables (2 * x + y - 3) or\n"
        "with quicksum(); comparing one with <=, >= or == makes a constraint for\n"
        "Model.addConstr.\n\n"
        "Forms: LinExpr() (empty), LinExpr(5.0) (a constant), LinExpr(x),\n"
        "LinExpr(2.0, x), LinExpr([1.0, 2.0], [x, y]), LinExpr([(1.0, x), (2.0, y)])\n"
        "and LinExpr(expr) (a copy).\n\n"
        "Methods: add, addConstant, addTerms, size, getConstant, getCoeff, getVar,\n"
        "getValue, remove, clear, copy.";
    static constexpr const char *label = "LinExpr";
    static PyTypeObject *type() { return &LinExprType; }
    static bool check(PyObject *o) { return is_linexpr(o); }
    static PyObject *pretty(LinExprObject *e) { return lin_pretty(e); }
    static constexpr auto flatten = lin_flatten, normalize = lin_normalize;
    static constexpr auto add = lin_add;
    static constexpr auto mul = lin_mul, remove = lin_remove;
    static constexpr auto value = lin_get_value;
    static constexpr auto copy = lin_copy;
    static constexpr PyNumberMethods *as_number = &LinExpr_as_number;
    static constexpr binaryfunc rsub = LinExpr_rsub, reduce = LinExpr_reduce,
                                setstate = LinExpr_setstate;
};

template <> struct ExprTraits<QuadExprObject> {
    static constexpr const char *tp_name = "halvexpy.QuadExpr";
    static constexpr const char *tp_doc =
        "QuadExpr(expr=None)\n--\n\n"
        "A quadratic expression: a linear part (a LinExpr) plus a list of\n"
        "(coefficient, variable, variable) terms.  Usually built with operators\n"
        "(x * x + 2 * x * y - y), or from a linear expression or variable:\n"
        "QuadExpr(expr).  Comparing one with <=, >= or == makes a quadratic\n"
        "constraint for Model.addConstr; Model.setObjective takes it as objective.\n\n"
        "Methods: add, addConstant, addTerms, size, getLinExpr, getCoeff, getVar1,\n"
        "getVar2, getValue, remove, clear, copy.";
    static constexpr const char *label = "QuadExpr";
    static PyTypeObject *type() { return &QuadExprType; }
    static bool check(PyObject *o) { return is_quadexpr(o); }
    static PyObject *pretty(QuadExprObject *q) { return quad_pretty(q); }
    static constexpr auto flatten = quad_flatten, normalize = quad_normalize;
    static constexpr auto add = quad_add;
    static constexpr auto mul = quad_mul, remove = quad_remove;
    static constexpr auto value = quad_get_value;
    static constexpr auto copy = quad_copy;
    static constexpr PyNumberMethods *as_number = &QuadExpr_as_number;
    static constexpr binaryfunc rsub = QuadExpr_rsub, reduce = QuadExpr_reduce,
                                setstate = QuadExpr_setstate;
};

// TypeError for a method called on an object of another type; null.
PyObject *wrong_self(PyObject *o, const char *tp_name);

inline PyObject *done(bool ok) { return ok ? none() : nullptr; }

}   // namespace halvexpy::expr

namespace halvexpy::forward_detail {

// `self` of the expression methods: an instance of the type or a subclass,
// else the TypeError a method of the type gives for a foreign object.
template <class Obj> struct ExprSelf {
    static bool convert(PyObject *o, Obj *&out, const ArgSpec &, size_t)
    {
        if (!expr::ExprTraits<Obj>::check(o)) {
            expr::wrong_self(o, expr::ExprTraits<Obj>::tp_name);
            return false;
        }
        out = reinterpret_cast<Obj *>(o);
        return true;
    }
};
template <> struct Arg<expr::LinExprObject *> : ExprSelf<expr::LinExprObject> {};
template <> struct Arg<expr::QuadExprObject *> : ExprSelf<expr::QuadExprObject> {};

}   // namespace halvexpy::forward_detail

namespace halvexpy::expr {

// ---------------------------------------------------------------- members both types have

// Written once over the traits; each type binds them as
// Forward<Expr_<name><Obj>> beside its own members.
template <class Obj> PyObject *Expr_asprettystring(Obj *self)
{
    return ExprTraits<Obj>::pretty(self);
}
template <class Obj> PyObject *Expr_flatten(Obj *self)
{
    return done(ExprTraits<Obj>::flatten(self));
}
template <class Obj> PyObject *Expr_normalize(Obj *self)
{
    return done(ExprTraits<Obj>::normalize(self));
}
template <class Obj> PyObject *Expr_add(Obj *self, PyObject *expr, PyObject *mult)
{
    return done(ExprTraits<Obj>::add(self, expr, mult));
}
template <class Obj> PyObject *Expr_mul(Obj *self, PyObject *arg)
{
    return done(ExprTraits<Obj>::mul(self, arg));
}
template <class Obj> PyObject *Expr_getValue(Obj *self) { return ExprTraits<Obj>::value(self); }

// Both expression classes describe getValue in the same words.
inline constexpr char kExprGetValueDoc[] =
    "ROUTINE:\n"
    "  getValue()\n\n"
    "PURPOSE:\n"
    "  Compute the value of the expression, using the current solution.\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "RETURN VALUE:\n"
    "  The computed expression value.\n\n"
    "EXAMPLE:\n"
    "  print(model.getObjective().getValue())\n";

template <class Obj> PyObject *Expr_remove(Obj *self, PyObject *which)
{
    return done(ExprTraits<Obj>::remove(self, which));
}
template <class Obj> PyObject *Expr_copy(Obj *self)
{
    return reinterpret_cast<PyObject *>(ExprTraits<Obj>::copy(self));
}

// str(): `_asprettystring()`, through the method for a subclass.
template <class Obj> PyObject *expr_str(PyObject *self)
{
    if (Py_IS_TYPE(self, ExprTraits<Obj>::type()))
        return ExprTraits<Obj>::pretty(reinterpret_cast<Obj *>(self));
    return PyObject_CallMethodNoArgs(self, intern("_asprettystring"));
}

template <class Obj> PyObject *expr_repr(PyObject *self)
{
    Ref text = Ref::steal(expr_str<Obj>(self));
    if (!text)
        return nullptr;
    return PyUnicode_FromFormat("<halvex.%s: %S>", ExprTraits<Obj>::label, text.get());
}

template <class Obj> PyObject *expr_repr_method(PyObject *self, PyObject *)
{
    return expr_repr<Obj>(self);
}

// The native method table of each type.
template <class Obj>
inline PyMethodDef expr_methods[] = {
    {"__repr__", Guard<expr_repr_method<Obj>>, METH_NOARGS, nullptr},
    {"__radd__", Guard<expr_radd>, METH_O, nullptr},
    {"__rsub__", Guard<ExprTraits<Obj>::rsub>, METH_O, nullptr},
    {"__rmul__", Guard<expr_rmul>, METH_O, nullptr},
    {"__reduce__", Guard<ExprTraits<Obj>::reduce>, METH_NOARGS, nullptr},
    {"__setstate__", Guard<ExprTraits<Obj>::setstate>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The type object: the slots both types fill alike, and each one's workers,
// every one guarded.
template <class Obj, auto Dealloc, auto Traverse, auto Clear, auto Init, auto New>
PyTypeObject make_expr_type()
{
    using T = ExprTraits<Obj>;
    PyTypeObject t = static_type_object();
    t.tp_name = T::tp_name;
    t.tp_doc = T::tp_doc;
    t.tp_basicsize = sizeof(Obj);
    t.tp_dealloc = Guard<Dealloc>;
    t.tp_repr = Guard<expr_repr<Obj>>;
    t.tp_as_number = T::as_number;
    t.tp_hash = PyObject_HashNotImplemented;
    t.tp_str = Guard<expr_str<Obj>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = Guard<Traverse>;
    t.tp_clear = Guard<Clear>;
    t.tp_richcompare = Guard<expr_richcompare>;
    t.tp_methods = expr_methods<Obj>;
    t.tp_init = Guard<Init>;
    t.tp_new = Guard<New>;
    return t;
}

}   // namespace halvexpy::expr
