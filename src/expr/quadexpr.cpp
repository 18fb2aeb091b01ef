// quadexpr.cpp: QuadExpr, the native quadratic expression: a linear part
// (its own LinExpr object, which holds the constant) plus terms
// coefficient * Var * Var.  Construction, chaining, term editing, normal
// form, products, values, printing and the unit that adds the Python-level
// methods.
//
// Record (expr_internal.h): `lin` the linear part, `terms` the quadratic
// terms of this block, `cont` the next older block.  Everything linear is
// handed to the linear part, so the linear rules and messages hold here too.
#include "expr/expr_internal.h"

#include "binding/handles.h"

#include <cmath>
#include <new>
#include <unordered_map>

namespace halvexpy::expr {

namespace {

// The step that quad_collect_flat gives chain_blocks to walk from a block to the next older one.
// The pointer is borrowed, and null marks the oldest block.
PyObject *quad_next(PyObject *o) { return as_quad(o)->cont; }

// Makes a record with no linear part, no older block and a store whose lists are all None. It
// isn't usable until quad_init or quad_new_from_lin has set the linear part and installed a term
// vector.
QuadExprObject *quad_alloc(PyTypeObject *type)
{
    PyObject *o = type->tp_alloc(type, 0);
    if (!o)
        return nullptr;
    QuadExprObject *q = as_quad(o);
    q->lin = nullptr;
    q->cont = nullptr;
    // tp_alloc gives plain memory, so the store's constructor has to be run by hand.
    // QuadExpr_dealloc holds the matching explicit destructor call.
    new (&q->terms) TermStore<2>();
    return q;
}

// Puts the new reference in place before dropping the old one, since a decref may run code that
// looks at the field. This order also keeps the object alive when value is what the field already
// holds. Null is allowed and empties the field.
void set_field(PyObject *&field, PyObject *value)   // value borrowed
{
    PyObject *old = field;
    field = Py_XNewRef(value);
    Py_XDECREF(old);
}

// mult times each coefficient, mult on the left, as Python multiplies.
bool scale_by(PyObject *mult, OwnedTerms<2> &t)
{
    // A null multiplier means none was given, so the coefficients stay as they are.
    if (!mult)
        return true;
    // Exact floats and all ints, bool included, are converted once and multiplied natively: 2 on a
    // coefficient of 1.5 gives 3.0.
    if (PyFloat_CheckExact(mult) || PyLong_Check(mult)) {
        double m;
        if (!as_double(mult, m))
            return false;
        for (size_t i = 0; i < t.size(); ++i)
            t[i].coeff = m * t[i].coeff;
        return true;
    }
    // Any other multiplier is applied through its own Python multiplication, once per coefficient,
    // and each result must convert to a double. The loop writes into the caller's own term vector,
    // not into an expression's store.
    for (size_t i = 0; i < t.size(); ++i) {
        Ref c = Ref::steal(PyFloat_FromDouble(t[i].coeff));
        if (!c)
            return false;
        Ref p = Ref::steal(PyNumber_Multiply(mult, c));
        if (!p || !as_double(p, t[i].coeff))
            return false;
    }
    return true;
}

// Flattened content of q (every block, oldest first) without changing q:
// quadratic terms, and the linear parts added up as the linear part's add
// would add them.
bool quad_collect_flat(QuadExprObject *q, OwnedTerms<2> &quad, OwnedTerms<1> &lin, double &lconst)
{
    // The blocks are held here during the walk, because converting coefficients of a store in list
    // form may run Python code that changes the chain.
    std::vector<Ref> blocks;
    if (!chain_blocks(reinterpret_cast<PyObject *>(q), quad_next, blocks))
        return false;
    double c = 0.0;
    // The chain is collected from q towards older blocks, so it is read backwards. If q continues
    // to A and A to B, the terms come out as B, A, q, the order in which they were added.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        QuadExprObject *b = as_quad(it->get());
        if (!b->terms.collect(quad))
            return false;
        if (!b->lin)
            return unsupported_linear_argument(Py_None);
        double bc;
        // Each block's linear part may be a chain of its own, so it is flattened too. Its terms
        // are appended to lin, while its constant comes back separately in bc: blocks with
        // constants 1.0 and 2.5 give 3.5.
        if (!lin_collect_flat(as_lin(b->lin), lin, bc))
            return false;
        c += bc;
    }
    lconst = c;
    return true;
}

// Gives worker_or_method both the native worker and the Python method name, as quad_flatten_self
// does for flattening, so the choice between the two is made in one place.
bool lin_normalize_self(LinExprObject *e)
{
    return worker_or_method(e, &LinExprType, lin_normalize, "_normalize");
}

}   // namespace

// Gives the linear part as a borrowed pointer. If it is missing, the result is null with the
// AttributeError Python raises for an attribute of None; attr is the name that appears in that
// message.
LinExprObject *quad_lin(QuadExprObject *q, const char *attr)
{
    if (q->lin)
        return as_lin(q->lin);
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", attr);
    return nullptr;
}

// ---------------------------------------------------------------- making

QuadExprObject *quad_new_from_lin(LinExprObject *lin)
{
    QuadExprObject *q = quad_alloc(&QuadExprType);
    if (!q) {
        // The reference to lin is taken over even on failure, so a caller that has released it,
        // such as quad_copy, must not drop it again.
        Py_DECREF(lin);
        return nullptr;
    }
    q->lin = reinterpret_cast<PyObject *>(lin);
    // Installing an empty vector takes the store out of its None state. Without it, size() and
    // collect() would raise TypeError for a new expression instead of seeing zero terms.
    q->terms.install(OwnedTerms<2>());
    return q;
}

// Copies the linear part and this block's terms but shares the older blocks through cont, so a
// long chain isn't walked. The copy's terms are in vector form even if q's are in lists that
// Python code shares.
QuadExprObject *quad_copy(QuadExprObject *q)
{
    Ref lin = q->lin ? Ref::steal(reinterpret_cast<PyObject *>(lin_copy(as_lin(q->lin))))
                     : Ref::steal(lin_from(Py_None));
    if (!lin)
        return nullptr;
    // The terms are collected before the new record exists, so a failed conversion leaves nothing
    // half built.
    OwnedTerms<2> t;
    if (!q->terms.collect(t))
        return nullptr;
    QuadExprObject *r = quad_new_from_lin(as_lin(lin.release()));
    if (!r)
        return nullptr;
    r->terms.install(std::move(t));
    r->cont = Py_XNewRef(q->cont);
    return r;
}

// Replaces the whole content of self. The new linear part and terms are built in locals first, so
// a failure leaves the old content in place, and passing self as expr still reads its terms before
// they are replaced.
bool quad_init(QuadExprObject *self, PyObject *expr)
{
    if (is_quadexpr(expr)) {
        QuadExprObject *src = as_quad(expr);
        Ref lin = src->lin ? Ref::steal(reinterpret_cast<PyObject *>(lin_copy(as_lin(src->lin))))
                           : Ref::steal(lin_from(Py_None));
        if (!lin)
            return false;
        OwnedTerms<2> t;
        if (!src->terms.collect(t))
            return false;
        set_field(self->lin, lin);
        self->terms.install(std::move(t));
        set_field(self->cont, src->cont);
        return true;
    }
    // Everything that isn't a QuadExpr, including the default None, is turned into the linear part
    // by lin_from, and the quadratic part starts empty.
    Ref lin = Ref::steal(lin_from(expr));
    if (!lin)
        return false;
    set_field(self->lin, lin);
    self->terms.install(OwnedTerms<2>());
    // Running the initialiser again on a chained expression starts afresh.
    set_field(self->cont, nullptr);
    return true;
}

// ---------------------------------------------------------------- chaining

bool quad_flatten(QuadExprObject *q)
{
    // A chained expression is folded into this block, its linear parts included. Without a chain
    // only the linear part needs flattening, and the quadratic store is left alone, so lists
    // already handed out remain its storage.
    if (q->cont) {
        LinExprObject *own = quad_lin(q, "clear");
        if (!own)
            return false;
        OwnedTerms<2> quad;
        OwnedTerms<1> lin;
        double lconst;
        // Everything is gathered into locals before the first change. A failed conversion
        // therefore leaves the chain as it was.
        if (!quad_collect_flat(q, quad, lin, lconst))
            return false;
        q->terms.install(std::move(quad));
        // The result goes into the existing linear object rather than a new one, so a reference
        // obtained from getLinExpr still refers to this expression's linear part. The chain is
        // dropped last, once its content is in this block.
        lin_install(own, lconst, std::move(lin));
        Py_CLEAR(q->cont);
        return true;
    }
    LinExprObject *own = quad_lin(q, "_flatten");
    return own && lin_flatten_self(own);
}

// The entry used by the other operations here, which don't call quad_flatten directly. It passes
// the worker and the method name on to worker_or_method.
bool quad_flatten_self(QuadExprObject *q)
{
    return worker_or_method(q, &QuadExprType, quad_flatten, "_flatten");
}

// ---------------------------------------------------------------- editing

bool quad_add(QuadExprObject *self, PyObject *expr, PyObject *mult)
{
    // Adding None succeeds and changes nothing, and mult isn't even looked at.
    if (expr == Py_None)
        return true;
    if (is_linexpr(expr) || is_var(expr) || is_number(expr)) {
        LinExprObject *own = quad_lin(self, "add");
        return own && lin_add(own, expr, mult);
    }
    if (!is_quadexpr(expr))
        return refuse_b("Invalid argument to QuadExpr addition");
    QuadExprObject *arg = as_quad(expr);
    // The argument's quadratic terms are copied into this local vector before self changes.
    // Scaling then leaves the argument untouched, and adding an expression to itself doesn't read
    // terms that are being appended.
    OwnedTerms<2> quad;
    Ref arglin;
    if (arg->cont) {
        // All blocks take part; the argument itself stays as it is.
        OwnedTerms<1> lin;
        double lconst;
        if (!quad_collect_flat(arg, quad, lin, lconst))
            return false;
        // lin_add takes a single object, so the collected linear terms and constant of a chained
        // argument are wrapped in a temporary LinExpr.
        LinExprObject *flat = lin_new(lconst);
        if (!flat)
            return false;
        flat->terms.install(std::move(lin));
        arglin = Ref::steal(reinterpret_cast<PyObject *>(flat));
    } else {
        if (!arg->terms.collect(quad))
            return false;
        arglin = Ref::borrow(arg->lin ? arg->lin : Py_None);
    }
    // The linear part goes first: a refusal by lin_add returns before any quadratic term is scaled
    // or appended.
    LinExprObject *own = quad_lin(self, "add");
    if (!own || !lin_add(own, arglin, mult))
        return false;
    if (!scale_by(mult, quad))
        return false;
    // The terms are appended without merging. Adding 3 x*y with mult 2 to an expression that
    // already has x*y leaves both x*y and 6 x*y, until quad_normalize combines them.
    return self->terms.extend(quad.data(), quad.size());
}

bool quad_add_terms(QuadExprObject *self, PyObject *coeffs, PyObject *vars, PyObject *vars2)
{
    // Without a second variable the terms are linear and go to the linear part.
    if (vars2 == Py_None) {
        LinExprObject *own = quad_lin(self, "addTerms");
        return own && lin_add_terms(own, coeffs, vars);
    }
    PyObject *varcls = var_class();
    // The single-term form: both variables are Var objects and coeffs is one number. If only one
    // of them is a Var, the call falls through to the array form below.
    if (is_var_of(vars, varcls) && is_var_of(vars2, varcls)) {
        double c;
        if (!as_double(coeffs, c))
            return false;
        if (std::isnan(c) || std::isinf(c))
            return refuse_b("Coefficient is Nan or Inf");
        PyObject *vs[2] = {vars, vars2};
        return self->terms.append(c, vs);
    }
    // The lengths are compared before any item is looked at, so a mismatch is reported ahead of a
    // wrong item type. Three empty arguments succeed with nothing added.
    Py_ssize_t len[3];
    if (!lengths({coeffs, vars, vars2}, len))
        return false;
    const Py_ssize_t n = len[0];
    if (n != len[1] || n != len[2])
        return refuse_b("Array lengths don't match");
    if (n == 0)
        return true;
    // PySequence_Fast gives a list or tuple back as it is and turns other iterables into a new
    // list. The unchecked item macros below rely on that.
    Ref v1 = Ref::steal(PySequence_Fast(vars, "vars must be iterable"));
    if (!v1)
        return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v1.get()); ++i)
        if (!is_var_of(PySequence_Fast_GET_ITEM(v1.get(), i), varcls))
            return refuse_b("Second argument should be a list of Var");
    Ref v2 = Ref::steal(PySequence_Fast(vars2, "vars2 must be iterable"));
    if (!v2)
        return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v2.get()); ++i)
        if (!is_var_of(PySequence_Fast_GET_ITEM(v2.get(), i), varcls))
            return refuse_b("Third argument should be a list of Var");
    Ref cs = Ref::steal(PySequence_Fast(coeffs, "coeffs must be iterable"));
    if (!cs)
        return false;
    // Compared again on the real sequences, because an object's reported length may differ from
    // the number of items its iterator yields, and the loop below indexes all three up to m.
    Py_ssize_t m = PySequence_Fast_GET_SIZE(cs.get());
    if (m != PySequence_Fast_GET_SIZE(v1.get()) || m != PySequence_Fast_GET_SIZE(v2.get()))
        return refuse_b("Array lengths don't match");
    // These records carry borrowed variables; the store takes its own references when extend
    // copies them.
    std::vector<Term<2>> add(static_cast<size_t>(m));
    for (Py_ssize_t i = 0; i < m; ++i) {
        Term<2> &t = add[static_cast<size_t>(i)];
        if (!as_double(PySequence_Fast_GET_ITEM(cs.get(), i), t.coeff))
            return false;
        t.var[0] = PySequence_Fast_GET_ITEM(v1.get(), i);
        t.var[1] = PySequence_Fast_GET_ITEM(v2.get(), i);
    }
    // All coefficients are checked before the first append. With coeffs [1.0, nan] nothing is
    // added, not even the valid first term.
    for (const Term<2> &t : add)
        if (std::isnan(t.coeff) || std::isinf(t.coeff))
            return refuse_b("Coefficient is Nan or Inf");
    return self->terms.extend(add.data(), add.size());
}

bool quad_remove(QuadExprObject *self, PyObject *which)
{
    // Flattening first makes positions count over all blocks, and lets removal by variable reach
    // terms in older ones.
    if (!quad_flatten_self(self))
        return false;
    // An int is a position among the quadratic terms, with negative values counting from the end,
    // so -1 removes the last. The linear part isn't touched in this case.
    if (PyLong_Check(which)) {
        // Coefficients first, then the first and second variables. The order shows only in list
        // form, where each list is edited on its own and an error stops the remaining deletions.
        static const int order[3] = {0, 1, 2};
        return self->terms.del_item(which, order);
    }
    // Anything that is neither an int nor a Var is ignored without an error, though the expression
    // has been flattened by then.
    if (!is_var(which))
        return true;
    // sameAs is called as a Python method and could change the expression, so the loop works on a
    // snapshot.
    OwnedTerms<2> snap;
    if (!self->terms.collect(snap))
        return false;
    OwnedTerms<2> kept;
    static PyObject *same_as = intern("sameAs");
    for (size_t i = 0; i < snap.size(); ++i) {
        bool drop = false;
        // One match in either position is enough, and the second comparison is then skipped.
        // Removing x from x*y, z*x, y*z keeps only y*z.
        for (int k = 0; k < 2 && !drop; ++k) {
            Ref same = Ref::steal(PyObject_CallMethodOneArg(snap[i].var[k], same_as, which));
            if (!same)
                return false;
            int t = PyObject_IsTrue(same);
            if (t < 0)
                return false;
            drop = t != 0;
        }
        if (!drop)
            kept.push(snap[i].coeff, snap[i].var);
    }
    // Installed once every comparison has succeeded, so an error in sameAs leaves the quadratic
    // terms unchanged. The linear terms of the variable go afterwards.
    self->terms.install(std::move(kept));
    LinExprObject *own = quad_lin(self, "remove");
    return own && lin_remove(own, which);
}

// Drops the quadratic terms and the older blocks only. The linear part of this block is left to
// the caller, as QuadExpr_clear shows.
void quad_clear_terms(QuadExprObject *self)
{
    self->terms.install(OwnedTerms<2>());
    Py_CLEAR(self->cont);
}

// ---------------------------------------------------------------- products

bool quad_mul(QuadExprObject *self, PyObject *expr)
{
    double m;
    if (number_value(expr, m)) {
        // Every refusal comes before any change, flattening included.
        if (std::isnan(m))
            return refuse_b("Constant is Nan");
        if (std::isinf(m))
            return refuse_b("Multiplier is Nan or Inf");
        // Scaling touches this block alone, so the older ones have to be folded in first. A
        // multiplier of 0 keeps the quadratic terms, with zero coefficients, until quad_normalize
        // drops them.
        if (!quad_flatten_self(self))
            return false;
        LinExprObject *own = quad_lin(self, "_mul");
        if (!own || !lin_mul(own, expr))
            return false;
        // The converted multiplier scales the quadratic part as well, so a
        // numeric text scales both parts alike.
        return self->terms.scale(m);
    }
    // From here the multiplier isn't a number. Flattening comes first so that the count below also
    // sees quadratic terms from older blocks.
    if (!quad_flatten_self(self))
        return false;
    Py_ssize_t nq = self->terms.size();
    if (nq < 0)
        return false;
    // A product with a variable or linear expression would be of degree three. The test counts
    // terms, so even a term with coefficient 0 causes the refusal.
    if (nq > 0)
        return refuse_b("Invalid argument to QuadExpr multiplication");
    bool var = is_var(expr);
    if (!var && !is_linexpr(expr))
        return refuse_b("Invalid argument to QuadExpr multiplication");
    LinExprObject *own = quad_lin(self, "_mul");
    if (!own)
        return false;
    // Both factors are copied before anything is installed. The multiplier may be this
    // expression's own linear part, as in squaring x + 1 through getLinExpr.
    OwnedTerms<1> lt;
    if (!own->terms.collect(lt))
        return false;
    double a0 = own->constant;
    // Each linear term gains the variable and the constant becomes its coefficient: (2x + 3) * y
    // gives the quadratic term 2 x*y, the linear term 3y and constant 0. A zero constant adds no
    // linear term.
    if (var) {
        OwnedTerms<2> qt;
        qt.reserve(lt.size());
        for (size_t i = 0; i < lt.size(); ++i) {
            PyObject *vs[2] = {lt[i].var[0], expr};
            qt.push(lt[i].coeff, vs);
        }
        OwnedTerms<1> nl;
        if (a0 != 0.0)
            nl.push(a0, expr);
        self->terms.install(std::move(qt));
        lin_install(own, 0.0, std::move(nl));
        return true;
    }
    LinExprObject *mexpr = as_lin(expr);
    OwnedTerms<1> mt;
    double b0;
    // A chained multiplier is collected across its blocks without being flattened itself.
    if (mexpr->cont) {
        if (!lin_collect_flat(mexpr, mt, b0))
            return false;
    } else {
        if (!mexpr->terms.collect(mt))
            return false;
        b0 = mexpr->constant;
    }
    OwnedTerms<2> qt;
    qt.reserve(lt.size() * mt.size());
    // Every pair of terms gives one quadratic term. For (2x + 3) * (4y + 5) this is 8 x*y; the
    // loops below add 10x and 12y, and the constant becomes 15.
    for (size_t i = 0; i < lt.size(); ++i)
        for (size_t j = 0; j < mt.size(); ++j) {
            PyObject *vs[2] = {lt[i].var[0], mt[j].var[0]};
            qt.push(lt[i].coeff * mt[j].coeff, vs);
        }
    // Equal variables aren't merged: (x + 1) * (x + 1) leaves x twice in the linear part. A zero
    // constant on one side skips the other side's linear terms altogether.
    OwnedTerms<1> nl;
    if (b0 != 0.0)
        for (size_t i = 0; i < lt.size(); ++i)
            nl.push(b0 * lt[i].coeff, lt[i].var[0]);
    if (a0 != 0.0)
        for (size_t j = 0; j < mt.size(); ++j)
            nl.push(a0 * mt[j].coeff, mt[j].var[0]);
    self->terms.install(std::move(qt));
    lin_install(own, a0 * b0, std::move(nl));
    return true;
}

// ---------------------------------------------------------------- normal form

namespace {

// Identifies a product by its two variables in order, so (a, b) and (b, a) are different keys.
// quad_normalize orders each pair before comparing.
struct PairKey {
    VarKey a, b;
    bool operator==(const PairKey &o) const { return a == o.a && b == o.b; }
};
// One hash is multiplied before the xor. A plain xor would give 0 for every square, where both
// keys are equal, and put them all in one bucket.
struct PairKeyHash {
    size_t operator()(const PairKey &k) const
    {
        VarKeyHash h;
        return h(k.a) * 0x9E3779B97F4A7C15ull ^ h(k.b);
    }
};

// Orders by column, then by model when the columns are equal. The comparison is strict, so a
// square is never swapped.
bool key_greater(const VarKey &x, const VarKey &y)
{
    return x.colno > y.colno || (x.colno == y.colno && x.model > y.model);
}

}   // namespace

bool quad_normalize(QuadExprObject *q)
{
    // Terms can be merged only when they are all in one block.
    if (!quad_flatten_self(q))
        return false;
    LinExprObject *own = quad_lin(q, "_normalize");
    if (!own || !lin_normalize_self(own))
        return false;
    OwnedTerms<2> snap;
    if (!q->terms.collect(snap))
        return false;
    size_t n = snap.size();
    // keys[i] describes snap[i], so the swap below has to be made in both. It only exchanges two
    // owned pointers and needs no reference counting.
    std::vector<PairKey> keys(n);
    for (size_t i = 0; i < n; ++i) {
        if (!read_var_key(snap[i].var[0], keys[i].a) || !read_var_key(snap[i].var[1], keys[i].b))
            return false;
        // Puts the lower key first so that y*x and x*y meet under one key: columns (5, 2) become
        // (2, 5).
        if (key_greater(keys[i].a, keys[i].b)) {
            std::swap(snap[i].var[0], snap[i].var[1]);
            std::swap(keys[i].a, keys[i].b);
        }
    }
    std::unordered_map<PairKey, size_t, PairKeyHash> first;
    first.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // emplace keeps an existing entry, so j is the index of the first term with this key, and
        // j equals i when the product is new.
        size_t j = first.emplace(keys[i], i).first->second;
        if (j != i) {
            // The first occurrence collects the sum and the later one is zeroed, which marks it
            // for removal. With 2 x*y, 3 y*x and -5 x*y, the first goes to 5 and then 0, so all
            // three disappear.
            snap[j].coeff = snap[j].coeff + snap[i].coeff;
            snap[i].coeff = 0.0;
        }
    }
    OwnedTerms<2> kept;
    // Drops merged duplicates, sums that cancelled and terms that were zero from the start. The
    // others keep the order of their first appearance.
    for (size_t i = 0; i < n; ++i)
        if (snap[i].coeff != 0.0)
            kept.push(snap[i].coeff, snap[i].var);
    q->terms.install(std::move(kept));
    return true;
}

// ---------------------------------------------------------------- values and printing

PyObject *quad_get_value(QuadExprObject *q)
{
    if (!quad_flatten_self(q))
        return nullptr;
    LinExprObject *own = quad_lin(q, "getValue");
    if (!own)
        return nullptr;
    Ref linval = Ref::steal(lin_get_value(own));
    double value;
    if (!linval || !as_double(linval, value))
        return nullptr;
    // Reading x from a variable is a Python attribute lookup, so the values are combined over a
    // snapshot of the terms.
    OwnedTerms<2> snap;
    if (!q->terms.collect(snap))
        return nullptr;
    static PyObject *x_name = intern("x");
    for (size_t i = 0; i < snap.size(); ++i) {
        double xv[2];
        for (int k = 0; k < 2; ++k) {
            Ref x = Ref::steal(PyObject_GetAttr(snap[i].var[k], x_name));
            if (!x || !as_double(x, xv[k]))
                return nullptr;
        }
        // The order of operations is fixed because floating-point results depend on it. With a
        // linear value of 1 and a term 2 x*y at x = 3, y = 4, this gives 1 + (2 * 3) * 4 = 25.
        value = value + (snap[i].coeff * xv[0]) * xv[1];
    }
    return PyFloat_FromDouble(value);
}

// Writes the linear text followed by the quadratic terms in brackets; x*x and x*y with coefficient
// 1 add " + [ x ^ 2 + x * y ]". Without quadratic terms the linear text is returned alone.
PyObject *quad_pretty(QuadExprObject *q)
{
    if (!quad_flatten_self(q))
        return nullptr;
    LinExprObject *own = quad_lin(q, "_asprettystring");
    if (!own)
        return nullptr;
    Ref lintext = Ref::steal(lin_pretty(own));
    if (!lintext)
        return nullptr;
    OwnedTerms<2> snap;
    if (!q->terms.collect(snap))
        return nullptr;
    if (snap.empty())
        return lintext.release();
    Py_ssize_t len;
    // s points into the buffer of lintext, which has to stay alive until the text is copied into
    // out.
    const char *s = PyUnicode_AsUTF8AndSize(lintext, &len);
    if (!s)
        return nullptr;
    std::string out(s, static_cast<size_t>(len));
    out += " + [ ";
    static PyObject *same_as = intern("sameAs");
    for (size_t i = 0; i < snap.size(); ++i) {
        if (i != 0)
            out += " + ";
        std::string coeff;
        // A coefficient of 1 is left out. A negative one keeps its sign after the " + " separator,
        // which is the same for every term.
        if (snap[i].coeff != 1.0) {
            if (!append_float_text(coeff, snap[i].coeff))
                return nullptr;
            coeff += ' ';
        }
        std::string t1, t2;
        if (!var_text(snap[i].var[0], t1) || !var_text(snap[i].var[1], t2))
            return nullptr;
        // Whether a term is a square is decided by sameAs, not by comparing pointers, so two
        // objects for the same variable still print as a square.
        Ref same = Ref::steal(PyObject_CallMethodOneArg(snap[i].var[0], same_as, snap[i].var[1]));
        if (!same)
            return nullptr;
        int sq = PyObject_IsTrue(same);
        if (sq < 0)
            return nullptr;
        out += coeff;
        out += t1;
        if (sq) {
            out += " ^ 2";
        } else {
            out += " * ";
            out += t2;
        }
    }
    out += " ]";
    // Bytes that aren't valid UTF-8 become replacement characters instead of making printing fail.
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace");
}

// ---------------------------------------------------------------- Python-level methods

namespace {

PyObject *QuadExpr_addConstant(QuadExprObject *self, PyObject *constant)
{
    LinExprObject *own = quad_lin(self, "addConstant");
    return done(own && lin_add_constant(own, constant));
}

PyObject *QuadExpr_addTerms(QuadExprObject *self, PyObject *coeffs, PyObject *vars, PyObject *vars2)
{
    return done(quad_add_terms(self, coeffs, vars, vars2));
}

// Counts after flattening, so terms from older blocks are included. A store whose coefficient list
// is None gives -1 with the exception already set.
PyObject *QuadExpr_size(QuadExprObject *self)
{
    if (!quad_flatten_self(self))
        return nullptr;
    Py_ssize_t n = self->terms.size();
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

// The caller gets a live object: changing it changes this expression.
PyObject *QuadExpr_getLinExpr(QuadExprObject *self)
{
    if (!quad_flatten_self(self))
        return nullptr;
    return Py_NewRef(self->lin ? self->lin : Py_None);
}

// Shared by the three getters. k is the store's list number: 0 for coefficients, 1 for first
// variables, 2 for second variables. The index follows Python list rules, so negative positions
// and slices work too.
PyObject *item_after_flatten(QuadExprObject *self, int k, PyObject *i)
{
    if (!quad_flatten_self(self))
        return nullptr;
    return self->terms.item(k, i);
}

PyObject *QuadExpr_getCoeff(QuadExprObject *self, PyObject *i)
{
    return item_after_flatten(self, 0, i);
}

PyObject *QuadExpr_getVar1(QuadExprObject *self, PyObject *i)
{
    return item_after_flatten(self, 1, i);
}

PyObject *QuadExpr_getVar2(QuadExprObject *self, PyObject *i)
{
    return item_after_flatten(self, 2, i);
}

PyObject *QuadExpr_clear(QuadExprObject *self)
{
    // The linear part is looked up before anything is cleared, so a missing one leaves the
    // quadratic terms alone. No flattening is needed, as the older blocks are simply dropped.
    LinExprObject *own = quad_lin(self, "clear");
    if (!own)
        return nullptr;
    lin_clear(own);
    quad_clear_terms(self);
    return none();
}

// These texts are attached to their methods in the table in unit_quadexpr. The methods whose names
// start with an underscore have no text there.
const char kAddDoc[] =
    "ROUTINE:\n"
    "  add(expr, mult=1.0)\n\n"
    "PURPOSE:\n"
    "  Add an expression, a variable or a constant, times a multiplier, into this\n"
    "  quadratic expression.\n\n"
    "ARGUMENTS:\n"
    "  expr: A QuadExpr, a LinExpr, a Var or a constant.\n"
    "  mult (float, optional): Multiplier for the argument.\n\n"
    "EXAMPLE:\n"
    "  qexpr.add(x * x, 2.0)\n";

const char kAddConstantDoc[] = "ROUTINE:\n"
                               "  addConstant(constant)\n\n"
                               "PURPOSE:\n"
                               "  Add a constant into this quadratic expression.\n\n"
                               "ARGUMENTS:\n"
                               "  constant (float): The constant to add.\n\n"
                               "EXAMPLE:\n"
                               "  qexpr.addConstant(2.0)\n";

const char kAddTermsDoc[] =
    "ROUTINE:\n"
    "  addTerms(coeffs, vars)\n"
    "  addTerms(coeffs, vars, vars2)\n\n"
    "PURPOSE:\n"
    "  Add linear terms (without vars2) or quadratic terms (with vars2) into\n"
    "  this quadratic expression.\n\n"
    "ARGUMENTS:\n"
    "  coeffs: The coefficient (float) or the coefficients (list of float).\n"
    "  vars: The variable (Var) or the variables (list of Var).\n"
    "  vars2: The second variable or variables of the quadratic terms.\n\n"
    "EXAMPLE:\n"
    "  qexpr.addTerms(1.0, x)\n"
    "  qexpr.addTerms([2.0, 3.0], [x, y], [x, z])\n";

const char kSizeDoc[] = "ROUTINE:\n"
                        "  size()\n\n"
                        "PURPOSE:\n"
                        "  The number of quadratic terms in this expression.\n\n"
                        "ARGUMENTS:\n"
                        "  None.\n\n"
                        "RETURN VALUE:\n"
                        "  The number of quadratic terms (int).\n\n"
                        "EXAMPLE:\n"
                        "  print(qexpr.size())\n";

const char kGetLinExprDoc[] =
    "ROUTINE:\n"
    "  getLinExpr()\n\n"
    "PURPOSE:\n"
    "  The linear part of this quadratic expression (the object itself, not a\n"
    "  copy).\n\n"
    "ARGUMENTS:\n"
    "  None.\n\n"
    "RETURN VALUE:\n"
    "  The linear part (LinExpr).\n\n"
    "EXAMPLE:\n"
    "  print(qexpr.getLinExpr())\n";

const char kGetCoeffDoc[] = "ROUTINE:\n"
                            "  getCoeff(i)\n\n"
                            "PURPOSE:\n"
                            "  The coefficient of quadratic term i.\n\n"
                            "ARGUMENTS:\n"
                            "  i (int): Index of the term.\n\n"
                            "RETURN VALUE:\n"
                            "  The coefficient (float).\n\n"
                            "EXAMPLE:\n"
                            "  print(qexpr.getCoeff(0))\n";

const char kGetVar1Doc[] = "ROUTINE:\n"
                           "  getVar1(i)\n\n"
                           "PURPOSE:\n"
                           "  The first variable of quadratic term i.\n\n"
                           "ARGUMENTS:\n"
                           "  i (int): Index of the term.\n\n"
                           "RETURN VALUE:\n"
                           "  The variable (Var).\n\n"
                           "EXAMPLE:\n"
                           "  print(qexpr.getVar1(0).varName)\n";

const char kGetVar2Doc[] = "ROUTINE:\n"
                           "  getVar2(i)\n\n"
                           "PURPOSE:\n"
                           "  The second variable of quadratic term i.\n\n"
                           "ARGUMENTS:\n"
                           "  i (int): Index of the term.\n\n"
                           "RETURN VALUE:\n"
                           "  The variable (Var).\n\n"
                           "EXAMPLE:\n"
                           "  print(qexpr.getVar2(0).varName)\n";

const char kRemoveDoc[] =
    "ROUTINE:\n"
    "  remove(item)\n\n"
    "PURPOSE:\n"
    "  Remove the quadratic term at a position, or every term (quadratic and\n"
    "  linear) of a variable.\n\n"
    "ARGUMENTS:\n"
    "  item: The position of the quadratic term (int) or the variable (Var).\n\n"
    "EXAMPLE:\n"
    "  qexpr.remove(0)\n"
    "  qexpr.remove(x)\n";

const char kClearDoc[] = "ROUTINE:\n"
                         "  clear()\n\n"
                         "PURPOSE:\n"
                         "  Remove every term and set the constant to 0.\n\n"
                         "EXAMPLE:\n"
                         "  qexpr.clear()\n";

const char kCopyDoc[] = "ROUTINE:\n"
                        "  copy()\n\n"
                        "PURPOSE:\n"
                        "  A copy of this quadratic expression.\n\n"
                        "EXAMPLE:\n"
                        "  qexpr2 = qexpr.copy()\n";

// ---------------------------------------------------------------- the type

PyObject *QuadExpr_tp_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // The arguments are left to QuadExpr_tp_init. An object whose initialiser hasn't run has no
    // linear part, which quad_lin reports as an AttributeError.
    return reinterpret_cast<PyObject *>(quad_alloc(type));
}

int QuadExpr_tp_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // The usual calls, with at most one positional argument and no keywords, skip the argument
    // parser. A call with no argument acts as if None had been passed.
    if ((!kwds || PyDict_GET_SIZE(kwds) == 0) && nargs <= 1)
        return quad_init(as_quad(self), nargs ? PyTuple_GET_ITEM(args, 0) : Py_None) ? 0 : -1;
    static const ArgSpec spec("QuadExpr.__init__", {"self", "expr=None"});
    PyObject *v[2];
    if (!parse_init(spec, self, args, kwds, v))
        return -1;
    return quad_init(as_quad(self), v[1]) ? 0 : -1;
}

void QuadExpr_dealloc(PyObject *o)
{
    // Untracking comes first so that the garbage collector can't visit the object while its fields
    // are being torn down.
    PyObject_GC_UnTrack(o);
    // The trashcan engages only for the function installed as tp_dealloc,
    // which is this one behind its guard.
    Py_TRASHCAN_BEGIN(o, Guard<QuadExpr_dealloc>) QuadExprObject *q = as_quad(o);
    Py_CLEAR(q->lin);
    // Dropping the last reference to an older block deallocates it from within this call, and so
    // on down the chain. The trashcan limits how deeply such calls nest.
    Py_CLEAR(q->cont);
    // The store was built with placement new, so its destructor must run before the memory is
    // freed; it gives back the references to the variables or lists.
    q->terms.~TermStore<2>();
    Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_END
}

// Reports every reference the record owns to the garbage collector, whichever form the terms are
// in. A new owned field has to be added here and to QuadExpr_tp_clear.
int QuadExpr_traverse(PyObject *o, visitproc visit, void *arg)
{
    QuadExprObject *q = as_quad(o);
    Py_VISIT(q->lin);
    if (int r = q->terms.traverse(visit, arg))
        return r;
    Py_VISIT(q->cont);
    return 0;
}

// Breaks reference cycles by returning the record to its state after allocation. The store stays
// constructed, so the later deallocation can still destroy it.
int QuadExpr_tp_clear(PyObject *o)
{
    QuadExprObject *q = as_quad(o);
    Py_CLEAR(q->lin);
    q->terms.clear_all();
    Py_CLEAR(q->cont);
    return 0;
}

}   // namespace

PyTypeObject QuadExprType = make_expr_type<QuadExprObject, QuadExpr_dealloc, QuadExpr_traverse,
                                           QuadExpr_tp_clear, QuadExpr_tp_init, QuadExpr_tp_new>();

}   // namespace halvexpy::expr

namespace halvexpy {

int unit_quadexpr(PyObject *module)
{
    using namespace expr;
    // Ties each Python name to its worker and argument list, with defaults written in the text:
    // vars2=None is what sends a two-argument addTerms to the linear part. The Expr_ entries are
    // templates instantiated for this record type.
    const std::vector<FunctionDef> defs = {
        {"_asprettystring", Forward<Expr_asprettystring<QuadExprObject>>, {"self"}},
        {"_flatten", Forward<Expr_flatten<QuadExprObject>>, {"self"}},
        {"_normalize", Forward<Expr_normalize<QuadExprObject>>, {"self"}},
        {"add", Forward<Expr_add<QuadExprObject>>, {"self", "expr", "mult=1.0"}, kAddDoc},
        {"addConstant", Forward<QuadExpr_addConstant>, {"self", "constant"}, kAddConstantDoc},
        {"addTerms",
         Forward<QuadExpr_addTerms>,
         {"self", "coeffs", "vars", "vars2=None"},
         kAddTermsDoc},
        {"_mul", Forward<Expr_mul<QuadExprObject>>, {"self", "expr"}},
        {"size", Forward<QuadExpr_size>, {"self"}, kSizeDoc},
        {"getLinExpr", Forward<QuadExpr_getLinExpr>, {"self"}, kGetLinExprDoc},
        {"getCoeff", Forward<QuadExpr_getCoeff>, {"self", "i"}, kGetCoeffDoc},
        {"getVar1", Forward<QuadExpr_getVar1>, {"self", "i"}, kGetVar1Doc},
        {"getVar2", Forward<QuadExpr_getVar2>, {"self", "i"}, kGetVar2Doc},
        {"getValue", Forward<Expr_getValue<QuadExprObject>>, {"self"}, kExprGetValueDoc},
        {"remove", Forward<Expr_remove<QuadExprObject>>, {"self", "which"}, kRemoveDoc},
        {"clear", Forward<QuadExpr_clear>, {"self"}, kClearDoc},
        {"copy", Forward<Expr_copy<QuadExprObject>>, {"self"}, kCopyDoc},
    };
    return bind_expr_unit(module, &QuadExprType, "QuadExpr", defs);
}

}   // namespace halvexpy
