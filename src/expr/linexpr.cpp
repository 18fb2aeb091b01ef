// linexpr.cpp: LinExpr, the native linear expression: the record and its
// construction, chaining and flattening, term editing, normal form, scaling,
// values and printing, and the unit that adds the Python-level methods.
//
// Record (expr_internal.h): `constant` is this block's constant, `terms` the
// block's parallel term lists, `cont` the next older block.  The value of an
// expression is the sum over its chain.  Terms are kept in adding order;
// nothing merges or drops terms except _normalize.
#include "expr/expr_internal.h"

#include "binding/handles.h"
#include "binding/iterable.h"

#include <cmath>
#include <new>
#include <unordered_map>

namespace halvexpy::expr {

namespace {

// Borrowed link to the next older block, null at the oldest one.
PyObject *lin_next(PyObject *o) { return as_lin(o)->cont; }

// Finite test of a coefficient given with a variable: float(v), refused when
// NaN or infinite.  Conversion errors pass through.
bool finite_coeff(PyObject *v, double &out)
{
    if (!as_double(v, out))
        return false;
    if (std::isnan(out) || std::isinf(out))
        return refuse_b("Coefficient is Nan or Inf");
    return true;
}

// o == value under Python equality, with the plain number cases inline.
int equals_number(PyObject *o, double as_float, double value)
{
    // Exact floats and ints are compared through the value already converted. Other types,
    // subclasses included, may define their own equality, so Python is asked. The result is 1, 0,
    // or -1 with an exception set.
    if (PyFloat_CheckExact(o) || PyLong_CheckExact(o))
        return as_float == value;
    Ref v = Ref::steal(PyFloat_FromDouble(value));
    if (!v)
        return -1;
    return PyObject_RichCompareBool(o, v, Py_EQ);
}

LinExprObject *lin_alloc(PyTypeObject *type)
{
    // tp_alloc hands out raw zeroed memory, so the term store has to be constructed in place, and
    // the deallocator destroys it explicitly. The store is only constructed here; lin_new and
    // lin_init install the terms.
    PyObject *o = type->tp_alloc(type, 0);
    if (!o)
        return nullptr;
    LinExprObject *e = as_lin(o);
    e->constant = 0.0;
    e->cont = nullptr;
    new (&e->terms) TermStore<1>();
    return e;
}

void set_cont(LinExprObject *e, PyObject *cont)
{
    PyObject *old = e->cont;
    // Takes its own reference to the new link before the old one is released, so passing the
    // current link again works.
    e->cont = Py_XNewRef(cont);
    Py_XDECREF(old);
}

// Adds mult times a LinExpr argument (arg may be self).
bool lin_add_linexpr(LinExprObject *self, LinExprObject *arg, PyObject *mult)
{
    OwnedTerms<1> tmp;
    const Term<1> *src;
    size_t n;
    double aconst;
    // Three ways to reach the argument's terms: a chain is flattened into tmp, list form is
    // collected into tmp, and vector form is read where it lies. In the last case src points into
    // the argument's own storage and holds only while that is unchanged.
    if (arg->cont) {
        // All blocks take part; the argument itself stays as it is.
        if (!lin_collect_flat(arg, tmp, aconst))
            return false;
        src = tmp.data();
        n = tmp.size();
    } else if (arg->terms.is_list_form()) {
        if (!arg->terms.collect(tmp))
            return false;
        aconst = arg->constant;
        src = tmp.data();
        n = tmp.size();
    } else {
        src = arg->terms.vec().data();
        n = arg->terms.vec().size();
        aconst = arg->constant;
    }

    double m = 1.0;
    // No multiplier, an exact float or any int, bool included, is computed in C++ doubles.
    // Everything else goes through Python arithmetic further down.
    bool plain = !mult || PyFloat_CheckExact(mult) || PyLong_Check(mult);
    if (plain && mult && !as_double(mult, m))
        return false;
    if (plain) {
        // Computed first but stored only after the terms are in, so a failed extend leaves the
        // constant as it was. Adding 2x + 3 to itself with multiplier 2 gives the constant 3 + 2 *
        // 3 = 9 and the terms 2x and 4x.
        double newconst = self->constant + m * aconst;
        if (m == 1.0) {
            if (!self->terms.extend(src, n))
                return false;
        } else {
            // Scaled in a copy because src may be the argument's own storage, whose coefficients
            // must stay as they are.
            std::vector<Term<1>> scaled(src, src + n);
            for (Term<1> &t : scaled)
                t.coeff = m * t.coeff;
            if (!self->terms.extend(scaled.data(), n))
                return false;
        }
        self->constant = newconst;
        return true;
    }
    // Another kind of multiplier (a NumPy scalar, a fraction, ...): Python's
    // own arithmetic decides, the constant first.  Its code may run, so the
    // argument's terms are read from a snapshot.
    if (src != tmp.data()) {
        tmp.append_copy(src, n);
        src = tmp.data();
    }
    Ref c = Ref::steal(PyFloat_FromDouble(aconst));
    if (!c)
        return false;
    // mult is the left operand, so its type has the first say in the product; the sum below is
    // likewise left to Python and then converted to a double.
    Ref prod = Ref::steal(PyNumber_Multiply(mult, c));
    if (!prod)
        return false;
    Ref own = Ref::steal(PyFloat_FromDouble(self->constant));
    if (!own)
        return false;
    Ref sum = Ref::steal(PyNumber_Add(own, prod));
    double newconst;
    if (!sum || !as_double(sum, newconst))
        return false;
    // The scaled terms are gathered completely before self is extended, so an exception from any
    // multiplication leaves self without a partial addition.
    OwnedTerms<1> scaled;
    scaled.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Ref ci = Ref::steal(PyFloat_FromDouble(src[i].coeff));
        if (!ci)
            return false;
        Ref pi = Ref::steal(PyNumber_Multiply(mult, ci));
        double d;
        if (!pi || !as_double(pi, d))
            return false;
        scaled.push(d, src[i].var[0]);
    }
    if (!self->terms.extend(scaled.data(), scaled.size()))
        return false;
    self->constant = newconst;
    return true;
}

// mult * number as Python computes it, into a float for addConstant.
bool lin_add_number(LinExprObject *self, PyObject *num, PyObject *mult)
{
    bool plain_num = PyFloat_CheckExact(num) || PyLong_CheckExact(num);
    // An exact int multiplier does not qualify here; the Python product below handles it, so that
    // 2 * 3 is formed as an int before the conversion.
    if (plain_num && (!mult || PyFloat_CheckExact(mult))) {
        double m = mult ? PyFloat_AS_DOUBLE(mult) : 1.0;
        double v;
        if (!as_double(num, v))
            return false;
        double c = m * v;
        // Tests the product, not the inputs: 0.0 times infinity is refused as NaN, while an
        // infinite constant is accepted.
        if (std::isnan(c))
            return refuse_b("Constant is Nan");
        self->constant += c;
        return true;
    }
    // Owns the default multiplier for the rest of the function, since mult itself is a borrowed
    // pointer.
    Ref one;
    if (!mult) {
        one = Ref::steal(PyFloat_FromDouble(1.0));
        if (!one)
            return false;
        mult = one.get();
    }
    Ref prod = Ref::steal(PyNumber_Multiply(mult, num));
    return prod && lin_add_constant(self, prod);
}

}   // namespace

// The text of one variable in a printed expression: its name, or its printed
// form while it awaits the update or was removed.
bool var_text(PyObject *var, std::string &out)
{
    // _safename gives a sequence whose items are the name, the awaiting flag and the removed flag,
    // read by index.
    Ref safe = Ref::steal(PyObject_CallMethodNoArgs(var, intern("_safename")));
    if (!safe)
        return false;
    Ref name = Ref::steal(PySequence_GetItem(safe, 0));
    Ref awaiting = Ref::steal(PySequence_GetItem(safe, 1));
    Ref removed = Ref::steal(PySequence_GetItem(safe, 2));
    if (!name || !awaiting || !removed)
        return false;
    int a = PyObject_IsTrue(awaiting);
    // Any nonzero a, the error value -1 included, skips the second truth test, so no Python code
    // runs while an exception is pending.
    int r = a ? 0 : PyObject_IsTrue(removed);
    if (a < 0 || r < 0)
        return false;
    Ref text = (a || r) ? Ref::steal(PyObject_Repr(var)) : Ref::steal(PyObject_Str(name));
    if (!text)
        return false;
    Py_ssize_t len;
    const char *s = PyUnicode_AsUTF8AndSize(text, &len);
    if (!s)
        return false;
    // s points into text and is valid only as long as that object lives, so the bytes are copied
    // here.
    out.append(s, static_cast<size_t>(len));
    return true;
}

// ---------------------------------------------------------------- making

// Records of the base type without a chain are parked here when freed and
// handed out again by lin_new: the one-term expressions that `c * x` makes
// and `+=` consumes then cost no allocation.  A parked record is untracked,
// holds no references and keeps its (small) term storage.
namespace {
constexpr int kParkedMax = 64;
// Used as a stack: entries 0 to g_nparked - 1 are parked records, and the one parked last is
// handed out first.
LinExprObject *g_parked[kParkedMax];
int g_nparked = 0;
}   // namespace

LinExprObject *lin_new(double constant)
{
    if (g_nparked > 0) {
        LinExprObject *e = g_parked[--g_nparked];
        // Gives the record its type and a reference count of one again. The term store needs no
        // install, since LinExpr_dealloc emptied it and kept it in vector form. Tracking comes
        // last, once the fields the collector visits are set.
        PyObject_Init(reinterpret_cast<PyObject *>(e), &LinExprType);
        e->constant = constant;
        e->cont = nullptr;
        PyObject_GC_Track(e);
        return e;
    }
    LinExprObject *e = lin_alloc(&LinExprType);
    if (!e)
        return nullptr;
    e->constant = constant;
    // Puts a fresh record into vector form with no terms, the same state a parked one has. Callers
    // such as lin_new_term use vec() at once and depend on it.
    e->terms.install(OwnedTerms<1>());
    return e;
}

LinExprObject *lin_new_term(double coeff, PyObject *var)
{
    LinExprObject *e = lin_new(0.0);
    if (!e)
        return nullptr;
    // The coefficient is stored without a finite test; that is left to the caller.
    e->terms.vec().push(coeff, var);
    return e;
}

LinExprObject *lin_copy(LinExprObject *e)
{
    // Copies the head block and shares the chain behind it. Additions write to the head and
    // flattening builds new storage, so the shared blocks are not altered through either
    // expression. The copy has the base type even when e is a subclass instance.
    OwnedTerms<1> t;
    if (!e->terms.collect(t))
        return nullptr;
    LinExprObject *r = lin_new(e->constant);
    if (!r)
        return nullptr;
    r->terms.install(std::move(t));
    r->cont = Py_XNewRef(e->cont);
    return r;
}

void lin_install(LinExprObject *e, double constant, OwnedTerms<1> &&terms)
{
    e->constant = constant;
    e->terms.install(std::move(terms));
    // The chain goes last: freeing its blocks can run other code, and by then the record already
    // holds its complete new value.
    Py_CLEAR(e->cont);
}

// ---------------------------------------------------------------- chaining

bool lin_collect_flat(LinExprObject *e, OwnedTerms<1> &terms, double &constant)
{
    // Owning references keep the blocks alive while their terms are read. The walk goes from the
    // oldest block to the head so that terms come out in adding order: a head with z in front of a
    // block with x and y gives x, y, z. constant is written only on success, whereas terms may be
    // partly filled after a failure.
    std::vector<Ref> blocks;
    if (!chain_blocks(reinterpret_cast<PyObject *>(e), lin_next, blocks))
        return false;
    double c = 0.0;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        LinExprObject *b = as_lin(it->get());
        c += b->constant;
        if (!b->terms.collect(terms))
            return false;
    }
    constant = c;
    return true;
}

bool lin_flatten(LinExprObject *e)
{
    // An expression without a chain returns at once, so callers can ask for flattening freely.
    if (!e->cont)
        return true;
    OwnedTerms<1> t;
    double c;
    if (!lin_collect_flat(e, t, c))
        return false;
    lin_install(e, c, std::move(t));
    return true;
}

bool lin_flatten_self(LinExprObject *e)
{
    // Reading by position, the size, the constant, scaling, removal and evaluation all come
    // through here first, because they need the whole expression in one block. The method name is
    // handed over with the worker, so _flatten has to stay bound under it.
    return worker_or_method(e, &LinExprType, lin_flatten, "_flatten");
}

Py_ssize_t lin_size(LinExprObject *e)
{
    if (!lin_flatten_self(e))
        return -1;
    // Counts stored terms, so x + x has size 2 and terms with coefficient zero count too. -1 means
    // an exception is set.
    return e->terms.size();
}

bool lin_get_constant(LinExprObject *e, double &out)
{
    // The head's constant is only its own share: behind a new head made by wrap_lin the whole
    // constant sits in an older block while the head holds 0.0.
    if (!lin_flatten_self(e))
        return false;
    out = e->constant;
    return true;
}

// ---------------------------------------------------------------- construction

PyObject *lin_from(PyObject *arg);

namespace {

bool lin_init_pairs(LinExprObject *self, PyObject *pairs)
{
    PyObject *varcls = var_class();
    Ref it = Ref::steal(PyObject_GetIter(pairs));
    if (!it)
        return false;
    static PyObject *zero = PyLong_FromLong(0);
    static PyObject *one = PyLong_FromLong(1);
    // PyIter_Next returns null both at the end and on an error; the return statement after the
    // loop tells the two apart.
    while (Ref t = Ref::steal(PyIter_Next(it))) {
        // Exact tuples of two or more items are read directly. Anything else is indexed through
        // Python, where an item that is too short raises its own exception. Each pair is
        // (coefficient, variable), and the variable is checked first.
        bool fast = PyTuple_CheckExact(t.get()) && PyTuple_GET_SIZE(t.get()) >= 2;
        Ref var =
            fast ? Ref::borrow(PyTuple_GET_ITEM(t.get(), 1)) : Ref::steal(PyObject_GetItem(t, one));
        if (!var)
            return false;
        if (!is_var_of(var, varcls))
            return refuse_b("Second tuple member should be a Var");
        Ref coeff = fast ? Ref::borrow(PyTuple_GET_ITEM(t.get(), 0))
                         : Ref::steal(PyObject_GetItem(t, zero));
        if (!coeff)
            return false;
        double r;
        if (!real_value(coeff, r))
            return false;
        if (std::isnan(r) || std::isinf(r))
            return refuse_b("Coefficient is Nan or Inf");
        double c;
        if (!as_double(coeff, c))
            return false;
        PyObject *v = var.get();
        // Terms go in one at a time, so the pairs before a bad one are already in self when the
        // error returns.
        if (!self->terms.append(c, &v))
            return false;
    }
    return !PyErr_Occurred();
}

bool lin_init_lists(LinExprObject *self, PyObject *coeffs, PyObject *vars)
{
    Py_ssize_t len[2];
    // Both arguments need a length, and unequal lengths are refused before any element is
    // converted.
    if (!lengths({coeffs, vars}, len))
        return false;
    if (len[0] != len[1])
        return refuse_b("Linear expression arguments of different length");
    Ref cseq = Ref::steal(PySequence_Fast(coeffs, "coefficients must be iterable"));
    if (!cseq)
        return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(cseq.get());
    std::vector<double> cs;
    cs.reserve(static_cast<size_t>(n));
    // The size is read again on each pass, because PySequence_Fast returns a list as it is and a
    // conversion can run Python code that changes that list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(cseq.get()); ++i) {
        double c;
        if (!as_double(PySequence_Fast_GET_ITEM(cseq.get(), i), c))
            return false;
        cs.push_back(c);
    }
    self->constant = 0.0;
    // A separate pass after all conversions, so an element that cannot be converted is reported
    // ahead of an earlier NaN or infinity.
    for (double c : cs)
        if (std::isnan(c) || std::isinf(c))
            return refuse_b("Coefficient is Nan or Inf");
    Ref vseq = Ref::steal(PySequence_Fast(vars, "variables must be iterable"));
    if (!vseq)
        return false;
    PyObject *varcls = var_class();
    OwnedTerms<1> t;
    t.reserve(cs.size());
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(vseq.get()); ++i) {
        PyObject *v = PySequence_Fast_GET_ITEM(vseq.get(), i);
        if (!is_var_of(v, varcls))
            return refuse_b("Second argument should be a list of Var");
        // Guards the index into cs in case the sequence of variables yields more items than its
        // length promised; the test after the loop catches fewer.
        if (static_cast<size_t>(i) >= cs.size())
            return refuse_b("Linear expression arguments of different length");
        t.push(cs[static_cast<size_t>(i)], v);
    }
    if (t.size() != cs.size())
        return refuse_b("Linear expression arguments of different length");
    // Installed in one go after every check, so a refused argument leaves the term store as it
    // was.
    self->terms.install(std::move(t));
    return true;
}

}   // namespace

bool lin_init(LinExprObject *self, PyObject *arg1, PyObject *arg2)
{
    // Running the initialiser again on a chained expression starts afresh:
    // only the copy form takes a chain, the source's own.
    if (self->cont && !(arg2 == Py_None && is_linexpr(arg1)))
        set_cont(self, nullptr);
    // The one-argument form. Cases are tried in this order: None, a number equal to zero, a Var,
    // an iterable of pairs, another LinExpr, and last a nonzero number. The fields are reset first
    // because several branches add into self.
    if (arg2 == Py_None) {
        self->constant = 0.0;
        self->terms.install(OwnedTerms<1>());
        if (arg1 == Py_None)
            return true;
        double v;
        if (number_value(arg1, v)) {
            int z = equals_number(arg1, v, 0.0);
            if (z < 0)
                return false;
            // Zero, the default argument, is complete after the reset above.
            if (z)
                return true;
        }
        if (is_var(arg1))
            return lin_add(self, arg1, nullptr);
        int iter = is_iterable(arg1);
        if (iter < 0)
            return false;
        if (iter)
            return lin_init_pairs(self, arg1);
        if (is_linexpr(arg1)) {
            // Copies the source's head block and shares its chain, as lin_copy does, but into an
            // existing object that may be a subclass instance.
            LinExprObject *src = as_lin(arg1);
            OwnedTerms<1> t;
            if (!src->terms.collect(t))
                return false;
            self->constant = src->constant;
            self->terms.install(std::move(t));
            set_cont(self, src->cont);
            return true;
        }
        double r;
        // Nonzero numbers arrive here, as do objects no earlier case knows; for the latter the
        // failed conversion supplies the error.
        if (!real_value(arg1, r))
            return false;
        if (std::isnan(r))
            return refuse_b("Constant is Nan");
        return lin_add(self, arg1, nullptr);
    }
    if (is_var(arg2)) {
        double c;
        if (!as_double(arg1, c))
            return false;
        // Built aside and installed, so that any terms from an earlier initialisation are
        // replaced.
        OwnedTerms<1> t;
        t.push(c, arg2);
        self->constant = 0.0;
        self->terms.install(std::move(t));
        return true;
    }
    return lin_init_lists(self, arg1, arg2);
}

PyObject *lin_from(PyObject *arg)
{
    // lin_alloc is enough because lin_init installs the terms. The caller owns the result, which
    // is always of the base type.
    LinExprObject *e = lin_alloc(&LinExprType);
    if (!e)
        return nullptr;
    if (!lin_init(e, arg, Py_None)) {
        Py_DECREF(e);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(e);
}

// ---------------------------------------------------------------- editing

bool lin_add(LinExprObject *self, PyObject *arg, PyObject *mult)
{
    // No class is both a LinExpr and a Var, so the cheaper test goes first.
    if (is_linexpr(arg))
        return lin_add_linexpr(self, as_lin(arg), mult);
    if (is_var(arg)) {
        double m = 1.0;
        // A multiplier on a variable becomes its coefficient and must be finite; without one the
        // coefficient is 1.0.
        if (mult && !finite_coeff(mult, m))
            return false;
        // Goes to the head block without flattening, since the value is the sum over all blocks
        // and a term counts the same in any of them.
        return self->terms.append(m, &arg);
    }
    if (is_number(arg))
        return lin_add_number(self, arg, mult);
    return unsupported_linear_argument(arg);
}

bool lin_add_constant(LinExprObject *self, PyObject *constant)
{
    double c;
    if (!as_double(constant, c))
        return false;
    // Only NaN is refused; an infinite constant is added.
    if (std::isnan(c))
        return refuse_b("Constant is Nan");
    self->constant += c;
    return true;
}

bool lin_add_terms(LinExprObject *self, PyObject *coeffs, PyObject *vars)
{
    PyObject *varcls = var_class();
    // A single Var selects the one-term form, where coeffs is one number. Otherwise both arguments
    // have to be iterable.
    if (is_var_of(vars, varcls)) {
        double c;
        if (!finite_coeff(coeffs, c))
            return false;
        return self->terms.append(c, &vars);
    }
    for (PyObject *o : {coeffs, vars}) {
        int it = is_iterable(o);
        if (it < 0)
            return false;
        if (!it)
            return refuse_b("Unrecognized arguments");
    }
    // Private lists let generators be read once and keep the items in place while coefficient
    // conversion runs Python code.
    Ref vl = Ref::steal(PySequence_List(vars));
    if (!vl)
        return false;
    Ref cl = Ref::steal(PySequence_List(coeffs));
    if (!cl)
        return false;
    Py_ssize_t n = PyList_GET_SIZE(cl.get());
    if (n != PyList_GET_SIZE(vl.get()))
        return refuse_b("Array lengths don't match");
    if (n == 0)
        return true;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_var_of(PyList_GET_ITEM(vl.get(), i), varcls))
            return refuse_b("Second argument should be a list of Var");
    // The entries hold plain pointers to the variables; vl keeps those alive until extend has run.
    // Nothing reaches self before all checks have passed.
    std::vector<Term<1>> add(static_cast<size_t>(n));
    bool bad = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!as_double(PyList_GET_ITEM(cl.get(), i), add[static_cast<size_t>(i)].coeff)) {
            // Whatever the conversion raised is replaced by one uniform message.
            PyErr_Clear();
            return refuse_b("First argument should be a list of floats");
        }
        add[static_cast<size_t>(i)].var[0] = PyList_GET_ITEM(vl.get(), i);
    }
    // Runs after the conversions, so a list such as [nan, None] is reported as not being floats
    // rather than for its NaN.
    for (const Term<1> &t : add)
        if (std::isnan(t.coeff) || std::isinf(t.coeff))
            bad = true;
    if (bad)
        return refuse_b("Coefficient is Nan or Inf");
    return self->terms.extend(add.data(), add.size());
}

bool lin_remove(LinExprObject *self, PyObject *which)
{
    // Positions count over the whole expression, oldest term first, so the chain has to be merged
    // before one is looked up.
    if (!lin_flatten_self(self))
        return false;
    // Bools are ints to Python, so True removes the term at position 1.
    if (PyLong_Check(which)) {
        static const int order[2] = {1, 0};
        return self->terms.del_item(which, order);
    }
    // Any other kind of object matches no term and is accepted without effect.
    if (!is_var(which))
        return true;
    OwnedTerms<1> snap;
    if (!self->terms.collect(snap))
        return false;
    OwnedTerms<1> kept;
    for (size_t i = 0; i < snap.size(); ++i) {
        // sameAs is called on a snapshot because it can run Python code. Every match is left out:
        // removing x from 2x + 3y + 4x leaves 3y. The result is installed after the loop, so an
        // exception keeps the old terms.
        Ref same = Ref::steal(PyObject_CallMethodOneArg(snap[i].var[0], intern("sameAs"), which));
        if (!same)
            return false;
        int t = PyObject_IsTrue(same);
        if (t < 0)
            return false;
        if (!t)
            kept.push(snap[i].coeff, snap[i].var[0]);
    }
    self->terms.install(std::move(kept));
    return true;
}

void lin_clear(LinExprObject *self)
{
    self->constant = 0.0;
    self->terms.install(OwnedTerms<1>());
    // Gives up this expression's hold on the chain; blocks shared with other expressions live on
    // in those.
    Py_CLEAR(self->cont);
}

// ---------------------------------------------------------------- scaling

bool lin_mul(LinExprObject *self, PyObject *arg)
{
    double m;
    if (!number_value(arg, m))
        return refuse_b("Invalid argument to LinExpr multiplication");
    // A factor of one returns before flattening and leaves the chain as it is. NaN is not equal to
    // one and goes on to the refusal below.
    int one = equals_number(arg, m, 1.0);
    if (one < 0)
        return false;
    if (one)
        return true;
    if (std::isnan(m) || std::isinf(m))
        return refuse_b("Multiplier is Nan or Inf");
    // Older blocks may be shared with copies, so they cannot be scaled where they are. Flattening
    // gives self one block of its own, after which 3 times 2x + 1 becomes 6x + 3.
    if (!lin_flatten_self(self))
        return false;
    if (!self->terms.scale(m))
        return false;
    // Follows the terms, so a failed scale leaves the constant unscaled.
    self->constant = m * self->constant;
    return true;
}

// ---------------------------------------------------------------- normal form

namespace {

PyObject *instance_attr(PyObject *obj, PyObject *name)
{
    // The generic lookup skips any __getattribute__ or __getattr__ of the class. Only when it
    // finds nothing is the full lookup run; errors other than AttributeError pass through.
    PyObject *v = PyObject_GenericGetAttr(obj, name);
    if (v || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return v;
    PyErr_Clear();
    return PyObject_GetAttr(obj, name);
}

}   // namespace

bool read_var_key(PyObject *var, VarKey &key)
{
    static PyObject *colno_name = intern("_colno");
    static PyObject *cmodel_name = intern("_cmodel");
    Ref colno = Ref::steal(instance_attr(var, colno_name));
    if (!colno)
        return false;
    long c = PyLong_AsLong(colno);
    if (c == -1 && PyErr_Occurred())
        return false;
    // A column number identifies a variable only within one model, so the key pairs it with the
    // model's identity. Zero stands for no model.
    key.colno = c;
    key.model = 0;
    Ref cmodel = Ref::steal(PyObject_GenericGetAttr(var, cmodel_name));
    if (!cmodel) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return false;
        PyErr_Clear();   // no model recorded: keyed by position alone
        return true;
    }
    // Separate capsule objects can wrap the same pointer, so the pointer inside is the identity
    // and not the capsule. Passing the capsule's own name satisfies the name check of
    // PyCapsule_GetPointer.
    if (PyCapsule_CheckExact(cmodel.get())) {
        void *p = PyCapsule_GetPointer(cmodel, PyCapsule_GetName(cmodel));
        if (!p && PyErr_Occurred())
            return false;
        key.model = reinterpret_cast<uintptr_t>(p);
    } else if (cmodel.get() != Py_None) {
        key.model = reinterpret_cast<uintptr_t>(cmodel.get());
    }
    return true;
}

// Finds the first position of each key among keys[0..n): first[i] is i for a
// first occurrence, else the position of the earlier term with that key.
void first_occurrences(const std::vector<VarKey> &keys, std::vector<size_t> &first)
{
    size_t n = keys.size();
    first.resize(n);
    if (n == 0)
        return;
    // The usual case: one model and positions in a compact range.  A dense
    // table then replaces the hash map.
    bool one_model = true;
    long lo = keys[0].colno, hi = keys[0].colno;
    for (const VarKey &k : keys) {
        one_model = one_model && k.model == keys[0].model;
        lo = std::min(lo, k.colno);
        hi = std::max(hi, k.colno);
    }
    // Subtracting as unsigned avoids signed overflow when the two positions lie far apart.
    unsigned long span = static_cast<unsigned long>(hi) - static_cast<unsigned long>(lo);
    // Limits the table to roughly the size of the input, so a few widely spread positions do not
    // allocate a huge one. Positions 5, 9, 5 give lo = 5, span = 4 and a table of five slots, and
    // first becomes 0, 1, 0.
    if (one_model && span < 4 * n + 1024) {
        constexpr size_t kNone = static_cast<size_t>(-1);
        std::vector<size_t> table(span + 1, kNone);
        for (size_t i = 0; i < n; ++i) {
            size_t &slot = table[static_cast<size_t>(keys[i].colno - lo)];
            if (slot == kNone)
                slot = i;
            first[i] = slot;
        }
        return;
    }
    std::unordered_map<VarKey, size_t, VarKeyHash> map;
    map.reserve(n);
    // emplace leaves an existing entry alone, so the stored index is always that of the earliest
    // term with the key.
    for (size_t i = 0; i < n; ++i)
        first[i] = map.emplace(keys[i], i).first->second;
}

bool lin_normalize(LinExprObject *self)
{
    // Flattening first brings equal variables from different blocks together. Terms then merge
    // into their first occurrence and keep that order: 2x + 3y - 2x + z becomes 3y + z. The
    // constant is not touched.
    if (!lin_flatten_self(self))
        return false;
    OwnedTerms<1> snap;
    if (!self->terms.collect(snap))
        return false;
    size_t n = snap.size();
    std::vector<VarKey> keys(n);
    for (size_t i = 0; i < n; ++i)
        if (!read_var_key(snap[i].var[0], keys[i]))
            return false;
    std::vector<size_t> first;
    first_occurrences(keys, first);
    for (size_t i = 0; i < n; ++i)
        if (first[i] != i) {
            // first[i] is smaller than i and is itself a first occurrence, so sums build up from
            // left to right and no merged term is used as a target.
            snap[first[i]].coeff = snap[first[i]].coeff + snap[i].coeff;
            snap[i].coeff = 0.0;
        }
    OwnedTerms<1> kept;
    // The test is for exact zero. A remainder from rounding, such as 0.1 + 0.2 - 0.3, is kept as a
    // tiny coefficient.
    for (size_t i = 0; i < n; ++i)
        if (snap[i].coeff != 0.0)
            kept.push(snap[i].coeff, snap[i].var[0]);
    self->terms.install(std::move(kept));
    return true;
}

// ---------------------------------------------------------------- values and printing

PyObject *lin_get_value(LinExprObject *self)
{
    if (!lin_flatten_self(self))
        return nullptr;
    // Reading x can run Python code, so the loop works on a snapshot that holds the variables.
    OwnedTerms<1> snap;
    if (!self->terms.collect(snap))
        return nullptr;
    double value = self->constant;
    static PyObject *x_name = intern("x");
    for (size_t i = 0; i < snap.size(); ++i) {
        Ref x = Ref::steal(PyObject_GetAttr(snap[i].var[0], x_name));
        double xv;
        if (!x || !as_double(x, xv))
            return nullptr;
        // Starts from the constant and adds term by term: 2x + 1 at x = 3 gives 1 + 2 * 3 = 7. A
        // variable that occurs twice is read twice.
        value = value + snap[i].coeff * xv;
    }
    return PyFloat_FromDouble(value);
}

PyObject *lin_pretty(LinExprObject *self)
{
    if (!lin_flatten_self(self))
        return nullptr;
    OwnedTerms<1> snap;
    if (!self->terms.collect(snap))
        return nullptr;
    double constant = self->constant;
    std::string out;
    if (constant != 0.0) {
        if (!append_float_text(out, constant))
            return nullptr;
    } else if (snap.empty()) {
        // Without this an expression with no terms and a zero constant would print as empty text.
        out = "0.0";
    }
    for (size_t i = 0; i < snap.size(); ++i) {
        // The separator is always a plus, and a negative coefficient keeps its own sign after it.
        // It is left out before the first term when no constant was printed.
        if (i != 0 || constant != 0.0)
            out += " + ";
        if (snap[i].coeff != 1.0) {
            if (!append_float_text(out, snap[i].coeff))
                return nullptr;
            out += ' ';
        }
        if (!var_text(snap[i].var[0], out))
            return nullptr;
    }
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace");
}

// ---------------------------------------------------------------- Python-level methods

namespace {

PyObject *LinExpr_dbgprint(LinExprObject *self)
{
    auto fixed6 = [](double v) {
        // Large enough for any double in this format: the greatest has 309 digits before the
        // point, plus sign, point, six decimals and the terminator.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%f", v);
        return std::string(buf);
    };
    auto count = [](LinExprObject *b, std::string &out) {
        Py_ssize_t n;
        if (b->terms.is_list_form()) {
            PyObject *vars = b->terms.list(1);
            // In list form the variable list can be missing, which is reported the way Python
            // reports len() of None.
            if (!vars)
                return none_field_error("object of type 'NoneType' has no len()");
            n = PyList_GET_SIZE(vars);
        } else {
            n = static_cast<Py_ssize_t>(b->terms.vec().size());
        }
        out += std::to_string(n);
        return true;
    };
    std::vector<Ref> blocks;
    // Walks the chain without flattening it, so the output shows the blocks as they are stored.
    // blocks[0] is self, whose line is written first; the older blocks follow on lines of their
    // own.
    if (!chain_blocks(reinterpret_cast<PyObject *>(self), lin_next, blocks))
        return nullptr;
    std::string text = "<DBGLinExpr len=";
    if (!count(self, text))
        return nullptr;
    text += " const=" + fixed6(self->constant);
    if (blocks.size() == 1) {
        text += ">";
    } else {
        for (size_t i = 1; i < blocks.size(); ++i) {
            LinExprObject *b = as_lin(blocks[i].get());
            text += "\n  |  <DBGLinExpr ";
            if (!count(b, text))
                return nullptr;
            text += " const=" + fixed6(b->constant) + ">";
        }
        text += " >";
    }
    Ref s =
        Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!s)
        return nullptr;
    PyObject *print = builtin("print");
    if (!print)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallOneArg(print, s));
    return r ? none() : nullptr;
}

// Looks at the link directly; any of the reading methods would flatten the chain and change the
// answer.
PyObject *LinExpr_is_nested(LinExprObject *self) { return boolean(self->cont != nullptr); }

PyObject *LinExpr_addConstant(LinExprObject *self, PyObject *constant)
{
    return done(lin_add_constant(self, constant));
}

PyObject *LinExpr_addTerms(LinExprObject *self, PyObject *newcoeffs, PyObject *newvars)
{
    return done(lin_add_terms(self, newcoeffs, newvars));
}

PyObject *LinExpr_size(LinExprObject *self)
{
    // The call flattens a chained expression as a side effect; its value stays the same.
    Py_ssize_t n = lin_size(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject *LinExpr_getConstant(LinExprObject *self)
{
    double c;
    return lin_get_constant(self, c) ? PyFloat_FromDouble(c) : nullptr;
}

PyObject *LinExpr_getCoeff(LinExprObject *self, PyObject *i)
{
    // Index i counts over the whole expression, so the chain has to be merged first. List 0 holds
    // the coefficients and list 1, used by getVar, the variables.
    if (!lin_flatten_self(self))
        return nullptr;
    return self->terms.item(0, i);
}

PyObject *LinExpr_getVar(LinExprObject *self, PyObject *i)
{
    if (!lin_flatten_self(self))
        return nullptr;
    return self->terms.item(1, i);
}

PyObject *LinExpr_clear(LinExprObject *self)
{
    lin_clear(self);
    return none();
}

const char kAddDoc[] =
    "ROUTINE:\n"
    "  add(expr, mult=1.0)\n\n"
    "PURPOSE:\n"
    "  Add an expression, a variable or a constant, times a multiplier, into this\n"
    "  expression.\n\n"
    "ARGUMENTS:\n"
    "  expr: A LinExpr, a Var or a constant.\n"
    "  mult (float, optional): Multiplier for the argument.\n\n"
    "EXAMPLE:\n"
    "  expr = x + y\n"
    "  expr.add(z, 2.0)\n";

const char kAddConstantDoc[] = "ROUTINE:\n"
                               "  addConstant(constant)\n\n"
                               "PURPOSE:\n"
                               "  Add a constant into this expression.\n\n"
                               "ARGUMENTS:\n"
                               "  constant (float): The constant to add.\n\n"
                               "EXAMPLE:\n"
                               "  expr.addConstant(2.0)\n";

const char kAddTermsDoc[] =
    "ROUTINE:\n"
    "  addTerms(coeffs, vars)\n\n"
    "PURPOSE:\n"
    "  Add one term, or a list of terms, into this expression.\n\n"
    "ARGUMENTS:\n"
    "  coeffs: The coefficient (float) or the coefficients (list of float).\n"
    "  vars: The variable (Var) or the variables (list of Var).\n\n"
    "EXAMPLE:\n"
    "  expr.addTerms(1.0, x)\n"
    "  expr.addTerms([2.0, 3.0], [y, z])\n";

const char kSizeDoc[] = "ROUTINE:\n"
                        "  size()\n\n"
                        "PURPOSE:\n"
                        "  The number of terms in this expression.\n\n"
                        "ARGUMENTS:\n"
                        "  None.\n\n"
                        "RETURN VALUE:\n"
                        "  The number of terms (int).\n\n"
                        "EXAMPLE:\n"
                        "  print(expr.size())\n";

const char kGetConstantDoc[] = "ROUTINE:\n"
                               "  getConstant()\n\n"
                               "PURPOSE:\n"
                               "  The constant term of this expression.\n\n"
                               "ARGUMENTS:\n"
                               "  None.\n\n"
                               "RETURN VALUE:\n"
                               "  The constant (float).\n\n"
                               "EXAMPLE:\n"
                               "  print(expr.getConstant())\n";

const char kGetCoeffDoc[] = "ROUTINE:\n"
                            "  getCoeff(i)\n\n"
                            "PURPOSE:\n"
                            "  The coefficient of term i of this expression.\n\n"
                            "ARGUMENTS:\n"
                            "  i (int): Index of the term.\n\n"
                            "RETURN VALUE:\n"
                            "  The coefficient (float).\n\n"
                            "EXAMPLE:\n"
                            "  print(expr.getCoeff(0))\n";

const char kGetVarDoc[] = "ROUTINE:\n"
                          "  getVar(i)\n\n"
                          "PURPOSE:\n"
                          "  The variable of term i of this expression.\n\n"
                          "ARGUMENTS:\n"
                          "  i (int): Index of the term.\n\n"
                          "RETURN VALUE:\n"
                          "  The variable (Var).\n\n"
                          "EXAMPLE:\n"
                          "  print(expr.getVar(0).varName)\n";

const char kRemoveDoc[] =
    "ROUTINE:\n"
    "  remove(item)\n\n"
    "PURPOSE:\n"
    "  Remove the term at a position, or every term of a variable, from this\n"
    "  expression.\n\n"
    "ARGUMENTS:\n"
    "  item: The position of the term (int) or the variable (Var).\n\n"
    "EXAMPLE:\n"
    "  expr.remove(0)\n"
    "  expr.remove(x)\n";

const char kClearDoc[] = "ROUTINE:\n"
                         "  clear()\n\n"
                         "PURPOSE:\n"
                         "  Remove every term and set the constant to 0.\n\n"
                         "EXAMPLE:\n"
                         "  expr.clear()\n";

const char kCopyDoc[] = "ROUTINE:\n"
                        "  copy()\n\n"
                        "PURPOSE:\n"
                        "  A copy of this expression.\n\n"
                        "EXAMPLE:\n"
                        "  expr2 = expr.copy()\n";

}   // namespace

// ---------------------------------------------------------------- the type

namespace {

PyObject *LinExpr_tp_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // Arguments are left to __init__. An object made by __new__ alone has a constructed but not
    // installed term store, which is how the unpickling code receives it.
    return reinterpret_cast<PyObject *>(lin_alloc(type));
}

int LinExpr_tp_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    // The common positional calls skip the argument parser. An empty keyword dictionary counts as
    // none; keywords or too many arguments go to the parser, which also words the errors.
    if ((!kwds || PyDict_GET_SIZE(kwds) == 0) && nargs <= 2) {
        PyObject *arg1 = nargs > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        PyObject *arg2 = nargs > 1 ? PyTuple_GET_ITEM(args, 1) : Py_None;
        if (!arg1) {   // LinExpr(): the default 0.0 gives the empty expression
            as_lin(self)->constant = 0.0;
            as_lin(self)->terms.install(OwnedTerms<1>());
            // Needed when __init__ runs again on an expression that already has a chain.
            set_cont(as_lin(self), nullptr);
            return 0;
        }
        return lin_init(as_lin(self), arg1, arg2) ? 0 : -1;
    }
    static const ArgSpec spec("LinExpr.__init__", {"self", "arg1=0.0", "arg2=None"});
    PyObject *v[3];
    if (!parse_init(spec, self, args, kwds, v))
        return -1;
    return lin_init(as_lin(self), v[1], v[2]) ? 0 : -1;
}

void LinExpr_dealloc(PyObject *o)
{
    LinExprObject *e = as_lin(o);
    // Comes first so that the collector cannot visit a record that is being taken apart.
    PyObject_GC_UnTrack(o);
    if (!e->cont) {
        // Nothing chained behind it: no deep recursion to guard against.
        if (Py_IS_TYPE(o, &LinExprType) && e->terms.reusable()) {
            // Emptied before the count is tested: releasing variables can run code that frees
            // other expressions and parks them, which changes g_nparked. Subclass instances are
            // not parked, as lin_new hands records out as the base type.
            e->terms.vec().clear_keep_capacity();
            if (g_nparked < kParkedMax) {
                g_parked[g_nparked++] = e;
                return;
            }
        }
        // Reached by subclass instances, by stores that cannot be reused and when the parking
        // array is full. The explicit destructor call matches the placement new in lin_alloc.
        e->terms.~TermStore<1>();
        Py_TYPE(o)->tp_free(o);
        return;
    }
    // The trashcan engages only for the function installed as tp_dealloc,
    // which is this one behind its guard.
    Py_TRASHCAN_BEGIN(o, Guard<LinExpr_dealloc>) Py_CLEAR(e->cont);
    e->terms.~TermStore<1>();
    Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_END
}

int LinExpr_traverse(PyObject *o, visitproc visit, void *arg)
{
    LinExprObject *e = as_lin(o);
    // Reports the references held by the terms and the link to the older block, so that cycles
    // running through a variable or the chain can be found.
    if (int r = e->terms.traverse(visit, arg))
        return r;
    Py_VISIT(e->cont);
    return 0;
}

int LinExpr_tp_clear(PyObject *o)
{
    LinExprObject *e = as_lin(o);
    // Breaks reference cycles by dropping what traverse reports. The store itself stays
    // constructed, because the deallocator still runs its destructor afterwards.
    e->terms.clear_all();
    Py_CLEAR(e->cont);
    return 0;
}

}   // namespace

PyTypeObject LinExprType = make_expr_type<LinExprObject, LinExpr_dealloc, LinExpr_traverse,
                                          LinExpr_tp_clear, LinExpr_tp_init, LinExpr_tp_new>();

}   // namespace halvexpy::expr

namespace halvexpy {

int unit_linexpr(PyObject *module)
{
    using namespace expr;
    // Python-level names with their parameter lists; a text such as mult=1.0 carries the default
    // value. _flatten must keep its name, as lin_flatten_self passes it on as a string.
    const std::vector<FunctionDef> defs = {
        {"_asprettystring", Forward<Expr_asprettystring<LinExprObject>>, {"self"}},
        {"_dbgprint", Forward<LinExpr_dbgprint>, {"self"}},
        {"_is_nested", Forward<LinExpr_is_nested>, {"self"}},
        {"_flatten", Forward<Expr_flatten<LinExprObject>>, {"self"}},
        {"_normalize", Forward<Expr_normalize<LinExprObject>>, {"self"}},
        {"add", Forward<Expr_add<LinExprObject>>, {"self", "arg1", "mult=1.0"}, kAddDoc},
        {"addConstant", Forward<LinExpr_addConstant>, {"self", "constant"}, kAddConstantDoc},
        {"addTerms", Forward<LinExpr_addTerms>, {"self", "newcoeffs", "newvars"}, kAddTermsDoc},
        {"_mul", Forward<Expr_mul<LinExprObject>>, {"self", "arg1"}},
        {"size", Forward<LinExpr_size>, {"self"}, kSizeDoc},
        {"getConstant", Forward<LinExpr_getConstant>, {"self"}, kGetConstantDoc},
        {"getCoeff", Forward<LinExpr_getCoeff>, {"self", "i"}, kGetCoeffDoc},
        {"getVar", Forward<LinExpr_getVar>, {"self", "i"}, kGetVarDoc},
        {"getValue", Forward<Expr_getValue<LinExprObject>>, {"self"}, kExprGetValueDoc},
        {"remove", Forward<Expr_remove<LinExprObject>>, {"self", "which"}, kRemoveDoc},
        {"clear", Forward<LinExpr_clear>, {"self"}, kClearDoc},
        {"copy", Forward<Expr_copy<LinExprObject>>, {"self"}, kCopyDoc},
    };
    return bind_expr_unit(module, &LinExprType, "LinExpr", defs);
}

}   // namespace halvexpy
