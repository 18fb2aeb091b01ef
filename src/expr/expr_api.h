// expr_api.h: how the rest of the module reads, writes and makes LinExpr and
// QuadExpr objects without going through Python attribute access.
//
// The records:
//  - LinExpr: a constant plus terms coefficient * Var, in the order added.
//  - QuadExpr: a linear part (a LinExpr object of its own) plus terms
//    coefficient * Var * Var.
//  Binary + may leave an expression chained (its terms spread over blocks);
//  every reader below flattens first, in place, which keeps the value.
//  Terms are not merged and zero coefficients are kept until normalize().
//
// Typical use by a builder:
//
//     expr::LinearTerms t;
//     if (expr::read_linear(obj, t, /*with_colno=*/true) < 0)
//         return nullptr;
//     for (size_t i = 0; i < t.size(); ++i)
//         use(t.coeffs[i], t.vars[i], decode_index(t.colnos[i]));
//
// All functions need the interpreter lock.  Functions returning int give 0
// on success and -1 with a Python exception set.
#pragma once

#include "binding/binding.h"
#include "binding/var_class.h"
#include "expr/term_store.h"
#include "objects/objects.h"

#include <vector>

namespace halvexpy {

// Adds the arithmetic and comparison operators to the Var class under
// construction (called by the Var class body after `sameAs`).
void var_operator_members(ClassBuilder &cb);

// The module function quicksum(list).
PyObject *quicksum_impl(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const ArgSpec &spec);

namespace expr {

// ---------------------------------------------------------------- types

PyTypeObject *linexpr_type();
PyTypeObject *quadexpr_type();
bool is_linexpr(PyObject *o);   // instance of LinExpr or of a subclass
bool is_quadexpr(PyObject *o);   // instance of QuadExpr or of a subclass
// The Var test of binding/var_class.h, also reachable as expr::is_var.
using halvexpy::is_var;

// ---------------------------------------------------------------- reading

// Joins the chain of a LinExpr or QuadExpr (and of a QuadExpr's linear part)
// into its head, in adding order.
int flatten(PyObject *expr);

// Merges the terms of equal variables (same model and same `_colno`) into
// their first occurrence, orders each quadratic pair by `_colno` and drops
// zero coefficients; flattens first.  The constant is unchanged.
int normalize(PyObject *expr);

// A snapshot of a flattened linear expression.  It holds its own reference
// to every variable, so it stays valid whatever Python code runs meanwhile.
struct LinearTerms {
    double constant = 0.0;
    std::vector<double> coeffs;
    std::vector<PyObject *> vars;   // strong
    std::vector<long> colnos;   // raw `_colno` per term, when asked for

    LinearTerms() = default;
    LinearTerms(const LinearTerms &) = delete;
    LinearTerms &operator=(const LinearTerms &) = delete;
    LinearTerms(LinearTerms &&) noexcept;
    LinearTerms &operator=(LinearTerms &&) noexcept;
    ~LinearTerms();
    size_t size() const { return coeffs.size(); }
    void clear();
};

struct QuadraticTerms {
    LinearTerms linear;
    std::vector<double> coeffs;
    std::vector<PyObject *> vars1;   // strong
    std::vector<PyObject *> vars2;   // strong
    std::vector<long> colnos1;   // when asked for
    std::vector<long> colnos2;

    QuadraticTerms() = default;
    QuadraticTerms(const QuadraticTerms &) = delete;
    QuadraticTerms &operator=(const QuadraticTerms &) = delete;
    ~QuadraticTerms();
    size_t size() const { return coeffs.size(); }
    void clear();
};

// Flattens `linexpr` (a LinExpr) and copies its terms into `out` (replacing
// what it held).  with_colno also reads each variable's `_colno`.
int read_linear(PyObject *linexpr, LinearTerms &out, bool with_colno = false);
// The same for a QuadExpr: linear part into out.linear, quadratic terms into
// the rest.
int read_quadratic(PyObject *quadexpr, QuadraticTerms &out, bool with_colno = false);

// A flat LinExpr of the base type in vector form, seen in place: its
// constant and its term records, no reference taken to any variable.  Valid
// only while no Python code runs (nothing may change or free the
// expression meanwhile).
struct LinearView {
    double constant = 0.0;
    const Term<1> *terms = nullptr;
    size_t n = 0;
};
// Fills `out` for such an expression; false (no exception) for anything
// else (another type or a subclass, a chain, list form), which is read with
// read_linear.
bool view_linear(PyObject *linexpr, LinearView &out);

// The linear part of a QuadExpr (borrowed; the object getLinExpr returns),
// flattened; null with an exception when the record holds none.
PyObject *quadexpr_linear(PyObject *quadexpr);

// ---------------------------------------------------------------- variables

// The raw object index `_colno` of a Var (instance attribute).
int var_colno(PyObject *var, long &colno);
// decode_index (objects/objects.h) gives the position it stands for.
// The Var's `_cmodel` capsule (new reference; None once detached).
PyObject *var_cmodel(PyObject *var);

// ---------------------------------------------------------------- making and editing

// New flat LinExpr of the base type with the given terms; vars are borrowed
// Var objects.  Nothing is tested (the caller's arrays come from the library
// or from checked input).
PyObject *new_linexpr(double constant, size_t n, const double *coeffs, PyObject *const *vars);
// New flat LinExpr 1.0 * vars[0] + ... + 1.0 * vars[n-1] when every variable
// is exactly of `type`; null without an exception when one is not (nothing
// made: the caller sums another way), null with one on failure.  The
// variables must be held elsewhere for the call.
PyObject *new_linexpr_sum(PyTypeObject *type, size_t n, PyObject *const *vars);
// New flat QuadExpr: linear part as new_linexpr(constant, nlin, ...) and n
// quadratic terms.
PyObject *new_quadexpr(double constant, size_t nlin, const double *lincoeffs,
                       PyObject *const *linvars, size_t n, const double *coeffs,
                       PyObject *const *vars1, PyObject *const *vars2);

// Appends a term / adds to the constant of a LinExpr's head block, as
// LinExpr.addTerms(coeff, var) and addConstant do (no finite test here).
int linexpr_append(PyObject *linexpr, double coeff, PyObject *var);
int linexpr_add_constant(PyObject *linexpr, double constant);

// The linear part of a QuadExpr handed out (new reference, flattened) and
// replaced by a new empty LinExpr: the QuadExpr keeps its quadratic terms.
PyObject *quadexpr_detach_linear(PyObject *quadexpr);

// ---------------------------------------------------------------- matrix elements
//
// The element work of the matrix expressions, which keep one LinExpr per
// element and change those objects in place (so that every holder of an
// element sees the change).  Each refuses an object that is not a LinExpr
// with TypeError "Cannot convert <type> to LinExpr".

// Checks that `o` is a LinExpr; false with that TypeError.
bool linexpr_element(PyObject *o);
// LinExpr.copy(): head terms copied, older chained blocks shared.
PyObject *linexpr_copy(PyObject *linexpr);
// Replaces the whole content: constant, n terms (borrowed vars), no chain.
int linexpr_set(PyObject *linexpr, double constant, size_t n, const double *coeffs,
                PyObject *const *vars);
// target takes source's constant, a copy of its head terms and its chain
// (shared).  target == source changes nothing.
int linexpr_assign(PyObject *target, PyObject *source);
// target += source: a single-block source appends its head terms and adds
// its constant; a chained one is added as LinExpr.add adds it.
int linexpr_extend(PyObject *target, PyObject *source);
// LinExpr.clear(), LinExpr._mul(m), getConstant(), getValue().
int linexpr_clear(PyObject *linexpr);
int linexpr_scale(PyObject *linexpr, double m);
int linexpr_constant(PyObject *linexpr, double &out);
PyObject *linexpr_value(PyObject *linexpr);
// The head block's constant and terms copied into `out` (strong
// references); older chained blocks are not read.
int linexpr_head(PyObject *linexpr, LinearTerms &out);

}   // namespace expr
}   // namespace halvexpy
