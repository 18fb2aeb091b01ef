// model_genconstr.cpp: the general-constraint and SOS members of Model:
// addGenConstrMax ... addGenConstrTan, addGenConstrIndicator with its scalar
// worker _addSingleGenConstrIndicator, addSOS, and the readers
// getGenConstrMax ... getGenConstrIndicator and getSOS.
//
// Every builder makes exactly one library call and appends one handle
// numbered -1 only after that call succeeded: a refused argument, wherever
// it sits in a list, leaves the library model and the handle lists as they
// were.  Native arrays live in std::vector for the one call, so every exit
// releases them.
//
// Readers ask the library for a count first and size their arrays from it;
// the lists they build never reach past that count, whatever the second
// call reports.
#include "binding/forward.h"
#include "model/model_state.h"
#include "binding/module_class.h"
#include "binding/number.h"
#include "expr/expr_api.h"
#include "model/model.h"
#include "objects/handle_common.h"

#include <climits>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace halvexpy {

namespace {

// Serves as the neutral start of the MAX and MIN constants and as the threshold from which the
// NORM reader reports a true infinity.
constexpr double kInfinity = 1e100;   // HVX.INFINITY

// ---------------------------------------------------------------- arguments

// A name or options text as the library takes it; None is "".
class Text : public LibraryText {
public:
    // None skips the conversion and leaves the text as it was constructed, so the result is the
    // empty text as long as an object is set just once, as Commit does.
    bool set(PyObject *o) { return o == Py_None || LibraryText::set(o); }
};

// A real number as the library's doubles take it (a text is refused).
bool real(PyObject *o, double &out) { return real_value(o, out); }

// A 32-bit C int: a float is truncated, a bool gives 0 or 1; a text is
// refused (TypeError), and OverflowError outside the 32-bit range.
bool integer(PyObject *o, int &out) { return int32_value(o, out); }

// The library model of `self`; null with "Model has already been freed".
HVXmodel *lib(PyObject *self) { return model_ptr(self); }

// The position of a variable argument of this model (-1 with an exception).
int var_position(PyObject *v, PyObject *self) { return extract_varlike_cindex(v, self); }

// obj.__cindex__() as a C int; kBadIndex with an exception.
int cindex(PyObject *obj)
{
    // A failed __cindex__ and a value that to_int refuses both end in kBadIndex. Other negative
    // values are returned as they are, which is why callers test kBadIndex and a negative position
    // separately: the first already has an exception, the second still needs one.
    Ref r = Ref::steal(handle_cindex_of(obj));
    int out = 0;
    if (!r || !to_int(r.get(), out))
        return kBadIndex;
    return out;
}

// Hands back the null of raise_error, so that a function returning PyObject * can raise and leave
// in one statement. In operands, which returns bool, the result is dropped and false is returned
// instead.
PyObject *invalid(const char *text) { return raise_error(HVX_ERROR_INVALID_ARGUMENT, text); }

// The new handle once the library holds the object.
PyObject *appended(PyObject *self, int rc, HandleKind kind)
{
    // Callers may write the library call itself as the argument rc; it has then finished before
    // this body runs. A nonzero code becomes an exception that reads its details from the model,
    // and no handle is appended.
    if (rc != 0)
        return raise_error(rc, self);
    return model_append_new(self, kind);
}

// A tupledict stands for the list of its values.
// The operand list of MAX, MIN, AND and OR is a list of variables; an MVar
// (no length) is refused with the call that gives its variables as a list.
bool not_a_matrix(PyObject *vars, const char *method)
{
    // False covers both a failed class check and an actual MVar. An exception is set in either
    // case, so the caller just returns null.
    int mvar = isinstance_module_class(vars, "MVar");
    if (mvar < 0)
        return false;
    if (mvar) {
        PyErr_Format(PyExc_TypeError,
                     "Model.%s takes its operands as a list of variables, not an MVar: pass "
                     "mvar.tolist() (mvar.reshape(-1).tolist() for more than one dimension)",
                     method);
        return false;
    }
    return true;
}

Ref values_of(PyObject *vars)
{
    // An empty Ref means that an exception is set. A tupledict is turned into a list because
    // iterating over a dict gives its keys, whereas the constraint needs the variables stored as
    // its values. Other objects are handed on unconverted.
    int td = isinstance_module_class(vars, "tupledict");
    if (td < 0)
        return Ref();
    if (td)
        return Ref::steal(
            PySequence_List(Ref::steal(PyObject_CallMethodNoArgs(vars, intern("values"))).get()));
    return Ref::borrow(vars);
}

// Walks at most len(vars) items of `vars`: variables go into `ind`, numbers
// (when `fold` is given) into the constant.  An iterable that yields more
// than its length announced ends the walk there.
template <class Fold>
bool operands(PyObject *self, PyObject *vars, std::vector<int> &ind, Fold fold)
{
    // The length bounds the walk below. Once it passes int32_count, the number of collected
    // positions fits an int too, since at most one is stored per item; the builders rely on this
    // when they cast ind.size().
    Py_ssize_t n = PyObject_Length(vars);
    int count = 0;
    if (n < 0 || !int32_count(n, count))
        return false;
    Ref it = Ref::steal(PyObject_GetIter(vars));
    if (!it)
        return false;
    // Reserves for the case that every item is a variable; folded numbers leave part of it unused.
    ind.reserve(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        Ref item = Ref::steal(PyIter_Next(it.get()));
        // PyIter_Next returns null both at the end and on an error, and just the pending exception
        // tells them apart. A walk that ends before n items is accepted with what it has
        // collected.
        if (!item) {
            if (PyErr_Occurred())
                return false;
            break;
        }
        // The MVar lookup runs just for items that are not a Var, so the common case is spared it.
        // A negative result is an error and must leave here, because the test below would take -1
        // as true.
        int mvar = 0;
        if (!is_var(item.get()) && (mvar = isinstance_module_class(item.get(), "MVar")) < 0)
            return false;
        if (is_var(item.get()) || mvar) {
            int pos = var_position(item.get(), self);
            if (pos < 0)
                return false;
            ind.push_back(pos);
            continue;
        }
        // The callback has three answers: negative for a pending exception, 0 for an item it does
        // not accept, positive for a number it has absorbed. An absorbed number leaves no entry in
        // ind.
        int folded = fold(item.get());
        if (folded < 0)
            return false;
        if (!folded) {
            invalid("Invalid data in vars array");
            return false;
        }
    }
    return true;
}

// Accepts nothing, so that operands refuses numbers for AND, OR and NORM with the same message as
// other foreign items.
int no_numbers(PyObject *) { return 0; }

// The name (and options) as the library takes them and the library model:
// the last checks of a builder before its one library call.
struct Commit {
    // The texts live in this object, and the library gets pointers into them through c_str(), so
    // the Commit has to outlive the call that uses it. The builders keep it as a local until they
    // return.
    Text name, options;
    HVXmodel *m = nullptr;
    bool ready(PyObject *self, PyObject *name_arg, PyObject *options_arg = Py_None)
    {
        // Builders without an options argument leave options_arg at None, which passes. The model
        // pointer is fetched after both texts, so a bad text is reported before a freed model.
        if (!name.set(name_arg) || !options.set(options_arg))
            return false;
        m = lib(self);
        return m != nullptr;
    }
};

// The position of the first variable argument, once the model is set up.
int resultant(PyObject *self, PyObject *resvar)
{
    // The setup comes before the first position lookup. Both failures give -1, so a caller needs
    // just the one test for less than 0.
    if (model_setup(self) < 0)
        return -1;
    return var_position(resvar, self);
}

// ---------------------------------------------------------------- MAX, MIN, ABS, AND, OR, NORM

using NaryFn = int (*)(HVXmodel *, const char *, int, int, const int *, double);
using LogicFn = int (*)(HVXmodel *, const char *, int, int, const int *);

// One body for both constraints: Call picks the library function, IsMax the direction of the
// folding. Variables become positions and numbers are merged into the one constant the library
// takes. For MAX with constant 3 and operands [x, 5, y, 2] the library receives the positions of x
// and y and the constant 5; MIN with the same arguments receives 2.
template <NaryFn Call, bool IsMax>
PyObject *Model_addGenConstrMaxMin(PyObject *self, PyObject *resvar, PyObject *vars,
                                   PyObject *constant, PyObject *name)
{
    int res = resultant(self, resvar);
    if (res < 0)
        return nullptr;
    // Without a constant the start is the value that any ordinary number beats: -1e100 for MAX and
    // 1e100 for MIN. If no number is folded in, that value goes to the library as it is and means
    // no constant.
    double c = IsMax ? -kInfinity : kInfinity;
    if (constant != Py_None && !real(constant, c))
        return nullptr;
    if (!not_a_matrix(vars, IsMax ? "addGenConstrMax" : "addGenConstrMin"))
        return nullptr;
    Ref list = values_of(vars);
    if (!list)
        return nullptr;
    std::vector<int> ind;
    // Numbers fold into the constant as the built-in max (min) of the
    // constant and the number would: a NaN number changes nothing.
    auto fold = [&](PyObject *item) -> int {
        // The lambda changes c by reference, so c has its final value once operands has returned,
        // and the library call must come after that.
        double v = 0.0;
        if (!number_value(item, v))
            return 0;
        if (IsMax ? v > c : v < c)
            c = v;
        return 1;
    };
    if (!operands(self, list.get(), ind, fold))
        return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    // The cast cannot overflow, because operands has checked the length of the list against the
    // 32-bit range.
    int rc = Call(to.m, to.name.c_str(), res, static_cast<int>(ind.size()), ind.data(), c);
    return appended(self, rc, HandleKind::kGenConstr);
}

// A string literal cannot be a template argument, but an array with static storage can. These two
// arrays let the template below carry the method name for its error text.
constexpr char kAndName[] = "addGenConstrAnd";
constexpr char kOrName[] = "addGenConstrOr";

// AND and OR differ just in the library function and in the name shown when an MVar is refused.
// Unlike MAX and MIN there is no constant to fold into, so a number among the operands is an
// error.
template <LogicFn Call, const char *Method>
PyObject *Model_addGenConstrLogic(PyObject *self, PyObject *resvar, PyObject *vars, PyObject *name)
{
    int res = resultant(self, resvar);
    if (res < 0)
        return nullptr;
    if (!not_a_matrix(vars, Method))
        return nullptr;
    Ref list = values_of(vars);
    if (!list)
        return nullptr;
    std::vector<int> ind;
    if (!operands(self, list.get(), ind, no_numbers))
        return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    int rc = Call(to.m, to.name.c_str(), res, static_cast<int>(ind.size()), ind.data());
    return appended(self, rc, HandleKind::kGenConstr);
}

// Takes exactly one operand, so it needs no list walk: the position of argvar is looked up like
// that of the resultant, and both must belong to this model.
PyObject *Model_addGenConstrAbs(PyObject *self, PyObject *resvar, PyObject *argvar, PyObject *name)
{
    int res = resultant(self, resvar);
    if (res < 0)
        return nullptr;
    int arg = var_position(argvar, self);
    if (arg < 0)
        return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    return appended(self, HVXaddgenconstrAbs(to.m, to.name.c_str(), res, arg),
                    HandleKind::kGenConstr);
}

// Unlike the other operand lists, this one may be an MVar, provided it has one dimension. A
// tupledict gives its values, a one-dimensional MVar its tolist(), and anything else is walked as
// it stands.
PyObject *Model_addGenConstrNorm(PyObject *self, PyObject *resvar, PyObject *vars, PyObject *which,
                                 PyObject *name)
{
    int res = resultant(self, resvar);
    if (res < 0)
        return nullptr;
    int td = isinstance_module_class(vars, "tupledict");
    if (td < 0)
        return nullptr;
    Ref list;
    if (td) {
        list = values_of(vars);
    } else {
        int mvar = isinstance_module_class(vars, "MVar");
        if (mvar < 0)
            return nullptr;
        if (mvar) {
            Ref ndim = Ref::steal(get_attr(vars, "ndim"));
            Ref one = Ref::steal(PyLong_FromLong(1));
            // Folds three failures into -1: the ndim lookup, the creation of the 1 and the
            // comparison itself. The exception of whichever failed stays set.
            int differs = ndim && one ? PyObject_RichCompareBool(ndim, one, Py_NE) : -1;
            if (differs < 0)
                return nullptr;
            // For two or more dimensions tolist() would give nested lists, whose inner lists are
            // no variables, so the shape is refused here with a clearer message.
            if (differs) {
                PyErr_SetString(PyExc_TypeError, "Applicable only to 1-dim MVar");
                return nullptr;
            }
            list = Ref::steal(PyObject_CallMethodNoArgs(vars, intern("tolist")));
        } else {
            list = Ref::borrow(vars);
        }
    }
    // One check serves the three branches above, as values_of, tolist() and borrow all leave their
    // result in list.
    if (!list)
        return nullptr;
    std::vector<int> ind;
    if (!operands(self, list.get(), ind, no_numbers))
        return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    // The norm is converted after the name, so when both are bad the error about the name is the
    // one the user sees.
    double w = 0.0;
    if (!real(which, w))
        return nullptr;
    int rc = HVXaddgenconstrNorm(to.m, to.name.c_str(), res, static_cast<int>(ind.size()),
                                 ind.data(), w);
    return appended(self, rc, HandleKind::kGenConstr);
}

// ---------------------------------------------------------------- function constraints

// item i of `seq` as a double into out[i], for i < n.
bool doubles_at(PyObject *seq, Py_ssize_t i, double &out)
{
    // The Ref is tested before the conversion, so a failed item lookup, such as an index past the
    // end, returns false with the exception of that lookup.
    Ref item = Ref::steal(PySequence_GetItem(seq, i));
    return item && real(item.get(), out);
}

// xvar and yvar, in that order.
bool xy_positions(PyObject *self, PyObject *xvar, PyObject *yvar, int &x, int &y)
{
    // The name resultant is about position, not meaning: here it sets up the model and resolves
    // xvar, the first variable argument. yvar needs no second setup.
    x = resultant(self, xvar);
    if (x < 0)
        return false;
    y = var_position(yvar, self);
    return y >= 0;
}

// The breakpoints reach the library as two parallel arrays of the same length. For xpts [0, 1, 2]
// and ypts [1.5, 0, 3] count is 3 and the points are (0, 1.5), (1, 0) and (2, 3).
PyObject *Model_addGenConstrPWL(PyObject *self, PyObject *xvar, PyObject *yvar, PyObject *xpts,
                                PyObject *ypts, PyObject *name)
{
    int x = 0, y = 0;
    if (!xy_positions(self, xvar, yvar, x, y))
        return nullptr;
    // None is tested by hand so that the message names the argument; PyObject_Length would
    // complain about an object without a length.
    if (xpts == Py_None)
        return invalid("xpts is None");
    if (ypts == Py_None)
        return invalid("ypts is None");
    Py_ssize_t nx = PyObject_Length(xpts);
    if (nx < 0)
        return nullptr;
    Py_ssize_t ny = PyObject_Length(ypts);
    if (ny < 0)
        return nullptr;
    if (nx != ny)
        return raise_error(-1, "Arguments xpts and ypts must have the same length");
    // The lengths are already known to be equal, so one range check covers both arrays, and count
    // is what the library is given.
    int count = 0;
    if (!int32_count(nx, count))
        return nullptr;
    if (nx < 2)
        return invalid("Less than 2 points for PWL constraint");
    std::vector<double> xs(static_cast<size_t>(nx)), ys(static_cast<size_t>(nx));
    // Reads x and y of a point together, so the first bad entry in point order decides the
    // exception: a bad ypts[0] is reported before a bad xpts[1].
    for (Py_ssize_t i = 0; i < nx; ++i)
        if (!doubles_at(xpts, i, xs[size_t(i)]) || !doubles_at(ypts, i, ys[size_t(i)]))
            return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    int rc = HVXaddgenconstrPWL(to.m, to.name.c_str(), x, y, count, xs.data(), ys.data());
    return appended(self, rc, HandleKind::kGenConstr);
}

// The coefficients are passed on in the order given, highest power first as the help text shows:
// [2, 1.5, 0, 1] is 2 x^3 + 1.5 x^2 + 1. A list of n entries therefore has degree n - 1, and zeros
// must be written out to keep the others in place.
PyObject *Model_addGenConstrPoly(PyObject *self, PyObject *xvar, PyObject *yvar, PyObject *p,
                                 PyObject *name, PyObject *options)
{
    int x = 0, y = 0;
    if (!xy_positions(self, xvar, yvar, x, y))
        return nullptr;
    Py_ssize_t n = PyObject_Length(p);
    int count = 0;
    if (n < 0 || !int32_count(n, count))
        return nullptr;
    // An empty list is refused before anything is allocated. One coefficient is accepted.
    if (n == 0)
        return raise_error(-1, "Error: empty polynomial function");
    std::vector<double> coeffs(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!doubles_at(p, i, coeffs[size_t(i)]))
            return nullptr;
    Commit to;
    if (!to.ready(self, name, options))
        return nullptr;
    int rc =
        HVXaddgenconstrPoly(to.m, to.name.c_str(), x, y, count, coeffs.data(), to.options.c_str());
    return appended(self, rc, HandleKind::kGenConstr);
}

using FuncFn = int (*)(HVXmodel *, const char *, int, int, const char *);
using FuncAFn = int (*)(HVXmodel *, const char *, int, int, const char *, double);

// Shared by the functions without a parameter, such as EXP and SIN. The library function is a
// template argument, so each instantiation is a plain function that Forward can wrap without any
// stored state.
template <FuncFn Call>
PyObject *Model_addGenConstrFunc(PyObject *self, PyObject *xvar, PyObject *yvar, PyObject *name,
                                 PyObject *options)
{
    int x = 0, y = 0;
    if (!xy_positions(self, xvar, yvar, x, y))
        return nullptr;
    Commit to;
    if (!to.ready(self, name, options))
        return nullptr;
    return appended(self, Call(to.m, to.name.c_str(), x, y, to.options.c_str()),
                    HandleKind::kGenConstr);
}

// The same path with one extra number, a base or an exponent depending on Call. The library takes
// it last, after the options, although the Python signature has it straight after yvar.
template <FuncAFn Call>
PyObject *Model_addGenConstrFuncA(PyObject *self, PyObject *xvar, PyObject *yvar, PyObject *a,
                                  PyObject *name, PyObject *options)
{
    int x = 0, y = 0;
    if (!xy_positions(self, xvar, yvar, x, y))
        return nullptr;
    double av = 0.0;
    if (!real(a, av))
        return nullptr;
    Commit to;
    if (!to.ready(self, name, options))
        return nullptr;
    return appended(self, Call(to.m, to.name.c_str(), x, y, to.options.c_str(), av),
                    HandleKind::kGenConstr);
}

// ---------------------------------------------------------------- indicator

PyObject *sense_constant(const char *name, const char *fallback)
{
    return objects::hvx_sense(name, fallback);
}

// 1 when `sense` equals none of "<", "=", ">" (compared by != in that
// order), 0 when it is one of them, -1 with an exception.
int bad_sense(PyObject *sense)
{
    // The table pairs the name of a constant with its one-character text, and the order of its
    // rows is the order of the comparisons.
    static const char *const names[][2] = {
        {"LESS_EQUAL", "<"}, {"EQUAL", "="}, {"GREATER_EQUAL", ">"}};
    for (const auto &n : names) {
        Ref s = Ref::steal(sense_constant(n[0], n[1]));
        if (!s)
            return -1;
        // A result of 0 means that the sense equals this constant and ends the search with 0, a
        // negative one ends it with the error. The loop continues just while the values differ, so
        // reaching its end means that none matched. A sense of None gets there and is reported as
        // bad.
        int ne = PyObject_RichCompareBool(sense, s.get(), Py_NE);
        if (ne <= 0)
            return ne;
    }
    return 1;
}

// The worker with a flattened LinExpr's terms as two new lists.
PyObject *call_single(PyObject *self, PyObject *binvar, PyObject *binval, PyObject *linexpr,
                      PyObject *sense, PyObject *rhs, PyObject *name)
{
    // Rewrites "expression sense rhs" so that the left side holds just the variable terms. The
    // constant of the expression moves to the right, since the scalar worker has no parameter for
    // it.
    expr::LinearTerms t;
    if (expr::read_linear(linexpr, t) < 0)
        return nullptr;
    Ref vars = Ref::steal(PyList_New(static_cast<Py_ssize_t>(t.size())));
    Ref coeffs = Ref::steal(PyList_New(static_cast<Py_ssize_t>(t.size())));
    if (!vars || !coeffs)
        return nullptr;
    for (size_t i = 0; i < t.size(); ++i) {
        PyObject *c = PyFloat_FromDouble(t.coeffs[i]);
        if (!c)
            return nullptr;
        // PyList_SET_ITEM takes over a reference. The variable is borrowed from the terms and
        // needs Py_NewRef, whereas the new float is handed over as it is. Creating the float first
        // means that a failure leaves this pair of slots empty.
        PyList_SET_ITEM(vars.get(), Py_ssize_t(i), Py_NewRef(t.vars[i]));
        PyList_SET_ITEM(coeffs.get(), Py_ssize_t(i), c);
    }
    Ref constant = Ref::steal(PyFloat_FromDouble(t.constant));
    if (!constant)
        return nullptr;
    // With a right-hand side the constant is subtracted: 2x + 3 <= 10 becomes 2x <= 7. A null rhs
    // stands for zero, because the caller has already moved everything to the left: x + 3 <= 5
    // arrives as x - 2, and the right-hand side becomes 2.
    Ref right = Ref::steal(rhs ? PyNumber_Subtract(rhs, constant.get())
                               : PyNumber_Negative(constant.get()));
    if (!right)
        return nullptr;
    Ref empty;
    // The worker is handed "" in place of None. The Ref is declared outside the branch so that the
    // string stays alive until the call below has returned.
    if (name == Py_None) {
        empty = Ref::steal(PyUnicode_FromString(""));
        if (!empty)
            return nullptr;
        name = empty.get();
    }
    // The worker is called as a Python method of self, looked up by name. The count of 8 includes
    // self, which PyObject_VectorcallMethod expects as the first argument.
    PyObject *argv[] = {self, binvar, binval, vars.get(), coeffs.get(), sense, right.get(), name};
    return PyObject_VectorcallMethod(intern("_addSingleGenConstrIndicator"), argv, 8, nullptr);
}

// LinExpr(arg), flattened by the reader.
Ref make_linexpr(PyObject *arg)
{
    // The lookup gives a borrowed class, so it is not wrapped in a Ref. If it fails, a null is
    // stolen and the caller sees an empty Ref with the exception set.
    PyObject *cls = module_global("LinExpr");
    return Ref::steal(cls ? PyObject_CallOneArg(cls, arg) : nullptr);
}

// Passes the matrix form on unflattened: lhs and rhs stay as they are, without the constant moving
// that call_single does. The count of 7 includes self.
PyObject *call_nd(PyObject *self, PyObject *binvar, PyObject *binval, PyObject *lhs,
                  PyObject *sense, PyObject *rhs, PyObject *name)
{
    PyObject *argv[] = {self, binvar, binval, lhs, sense, rhs, name};
    return PyObject_VectorcallMethod(intern("_addNDGenConstrIndicator"), argv, 7, nullptr);
}

// Sorts the two calling forms into two workers. A temporary constraint brings its own sense and
// right-hand side, so separate ones are refused; the other form needs them. Either form goes to
// the matrix worker when the binary variable is an MVar or the left side is a matrix expression,
// and to the scalar worker otherwise.
PyObject *Model_addGenConstrIndicator(PyObject *self, PyObject *binvar, PyObject *binval,
                                      PyObject *lhs, PyObject *sense, PyObject *rhs, PyObject *name)
{
    if (model_setup(self) < 0)
        return nullptr;
    int binvar_nd = isinstance_module_class(binvar, "MVar");
    if (binvar_nd < 0)
        return nullptr;
    // Both arguments default to None in the Python signature, so anything else here was passed
    // explicitly and would compete with what the constraint already holds.
    if (is_tempconstr(lhs)) {
        if (sense != Py_None)
            return invalid(
                "Additional sense argument provided for general constraint of indicator type");
        if (rhs != Py_None)
            return invalid(
                "Additional rhs argument provided for general constraint of indicator type");
        Ref tl = Ref::steal(get_attr(lhs, "_lhs"));
        Ref ts = Ref::steal(get_attr(lhs, "_sense"));
        Ref tr = Ref::steal(get_attr(lhs, "_rhs"));
        if (!tl || !ts || !tr)
            return nullptr;
        // Just the left side is examined for a matrix shape. An MVar as binvar is enough by itself
        // to choose the matrix worker, even when the linear constraint is scalar.
        int nd = is_linear_matrix_expression(tl.get());
        if (nd < 0)
            return nullptr;
        if (nd || binvar_nd)
            return call_nd(self, binvar, binval, tl.get(), ts.get(), tr.get(), name);
        // Moves the right side to the left, so that variables on both sides end up in one
        // expression: x <= y + 1 becomes x - y - 1. call_single then gets a null rhs and turns the
        // constant -1 into the right-hand side 1.
        Ref diff = Ref::steal(PyNumber_Subtract(tl.get(), tr.get()));
        Ref e = diff ? make_linexpr(diff.get()) : Ref();
        if (!e)
            return nullptr;
        return call_single(self, binvar, binval, e.get(), ts.get(), nullptr, name);
    }
    int nd = is_linear_matrix_expression(lhs);
    if (nd < 0)
        return nullptr;
    // In this form the sense comes from the user and is checked before dispatch. The right-hand
    // side is left to the matrix worker, as it may be an array.
    if (nd || binvar_nd) {
        int bad = bad_sense(sense);
        if (bad < 0)
            return nullptr;
        if (bad)
            return invalid("Invalid sense argument for general constraint of indicator type");
        return call_nd(self, binvar, binval, lhs, sense, rhs, name);
    }
    // The three scalar kinds are all turned into a LinExpr, so a bare variable x becomes 1 x + 0
    // and a number an expression without terms. Anything else falls through to the message about
    // lhs.
    if (is_number(lhs) || is_var(lhs) || expr::is_linexpr(lhs)) {
        int bad = bad_sense(sense);
        if (bad < 0)
            return nullptr;
        if (bad)
            return invalid("Invalid sense argument for general constraint of indicator type");
        // Also catches an rhs that was left out, since its default None is not a number.
        if (!is_number(rhs))
            return invalid("Invalid rhs argument for general constraint of indicator type");
        Ref e = make_linexpr(lhs);
        if (!e)
            return nullptr;
        return call_single(self, binvar, binval, e.get(), sense, rhs, name);
    }
    return invalid("Invalid lhs argument for general constraint of indicator type");
}

// 1 when the model owns `v` and its index is at least 0; else raises
// "Variable not in model".
bool owned_position(PyObject *self, PyObject *v, int pos)
{
    // model_owns returns a plain bool, so a failure inside it shows up just as a pending exception
    // and has to be looked for before the result is used.
    bool own = model_owns(self, v);
    if (PyErr_Occurred())
        return false;
    // A variable can belong to the model and still have no usable position; a negative index would
    // otherwise reach the library as a column number.
    if (!own || pos < 0) {
        raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model");
        return false;
    }
    return true;
}

// Takes the constraint already split into variables, coefficients, sense and right-hand side, and
// makes the one library call. It is registered as a method of its own and therefore checks its
// arguments in full instead of relying on call_single.
PyObject *Model__addSingleGenConstrIndicator(PyObject *self, PyObject *binvar, PyObject *binval,
                                             PyObject *myvars, PyObject *mycoeffs, PyObject *sense,
                                             PyObject *rhs, PyObject *name)
{
    int bin = cindex(binvar);
    // kBadIndex comes with its own exception and must be tested first, because owned_position
    // would look at the pending exception and not at the index.
    if (bin == kBadIndex || !owned_position(self, binvar, bin))
        return nullptr;
    int val = 0;
    if (!integer(binval, val))
        return nullptr;
    // The length of myvars rules the loop, and mycoeffs is read at the same indices. If mycoeffs
    // is shorter, its item lookup raises at the first index it lacks, before the library is
    // called.
    Py_ssize_t n = PyObject_Length(myvars);
    int count = 0;
    if (n < 0 || !int32_count(n, count))
        return nullptr;
    std::vector<int> ind(static_cast<size_t>(n));
    std::vector<double> coef(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref v = Ref::steal(PySequence_GetItem(myvars, i));
        if (!v)
            return nullptr;
        int pos = cindex(v.get());
        if (pos == kBadIndex || !doubles_at(mycoeffs, i, coef[size_t(i)]))
            return nullptr;
        ind[size_t(i)] = pos;
        if (!owned_position(self, v.get(), pos))
            return nullptr;
    }
    // The library takes the sense as one character, so the first one is used: "<=" gives '<'. An
    // empty string has no item 0 and raises here.
    Ref first = Ref::steal(PySequence_GetItem(sense, 0));
    if (!first)
        return nullptr;
    PyObject *ord = module_global("ord");
    Ref code = Ref::steal(ord ? PyObject_CallOneArg(ord, first.get()) : nullptr);
    // PyLong_AsLong can return -1 as a value as well as an error, hence the extra look at the
    // exception. A failed ord lookup or call also gives -1 with its exception set, so the one test
    // covers these too.
    long c = code ? PyLong_AsLong(code.get()) : -1;
    if (c == -1 && PyErr_Occurred())
        return nullptr;
    double r = 0.0;
    if (!real(rhs, r))
        return nullptr;
    Commit to;
    if (!to.ready(self, name))
        return nullptr;
    // HVXclean2 takes the length by address and works on both arrays in place, so it may change
    // how many terms count. The library call must therefore use len, as count still holds the
    // original length.
    int len = count;
    HVXclean2(&len, ind.data(), coef.data());
    int rc = HVXaddgenconstrIndicator(to.m, to.name.c_str(), bin, val, len, ind.data(), coef.data(),
                                      static_cast<char>(c & 0xff), r);
    return appended(self, rc, HandleKind::kGenConstr);
}

// ---------------------------------------------------------------- SOS

PyObject *Model_addSOS(PyObject *self, PyObject *type, PyObject *vars, PyObject *wts)
{
    // Builds one set with a single library call. A set has no name, so Commit is not used, and the
    // model pointer is fetched once the variables and weights have been read.
    if (model_setup(self) < 0)
        return nullptr;
    Py_ssize_t n = PyObject_Length(vars);
    int count = 0;
    if (n < 0 || !int32_count(n, count))
        return nullptr;
    // The lengths are compared before any item is read, so a mismatch is reported as such and not
    // as an index error halfway through the list.
    if (wts != Py_None) {
        Py_ssize_t nw = PyObject_Length(wts);
        if (nw < 0)
            return nullptr;
        if (nw != n)
            return raise_error(0, "Length of weight list differs from length of variable list");
    }
    std::vector<int> ind(static_cast<size_t>(n));
    std::vector<double> wt(static_cast<size_t>(n));
    // The library takes arrays of types and of start offsets, one entry per set. With a single set
    // both shrink to one int passed by address, and its members start at offset 0.
    int beg = 0, t = 0;
    if (!integer(type, t))
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref v = Ref::steal(PySequence_GetItem(vars, i));
        if (!v)
            return nullptr;
        int pos = var_position(v.get(), self);
        if (pos < 0)
            return nullptr;
        ind[size_t(i)] = pos;
        // Without weights the members get 1, 2, 3 and so on, so the order of the list becomes the
        // order of the set: for [x, y, z] the weights are 1, 2 and 3.
        if (wts == Py_None)
            wt[size_t(i)] = double(i + 1);
        else if (!doubles_at(wts, i, wt[size_t(i)]))
            return nullptr;
    }
    HVXmodel *m = lib(self);
    if (!m)
        return nullptr;
    // The 1 is the number of sets and count the total number of members, which for a single set is
    // its own size.
    int rc = HVXaddsos(m, 1, count, &t, &beg, ind.data(), wt.data());
    return appended(self, rc, HandleKind::kSOS);
}

// ---------------------------------------------------------------- readers

// The handle's position, or -1 with an exception: a handle of another
// class or of another model would name a position of this model that holds
// something else, so both are refused, as is a handle without a position
// (HalvexError(NOT_IN_MODEL, text)).  Objects that are no handle fail at
// their __cindex__.
int reader_position(PyObject *self, PyObject *handle, HandleKind kind, const char *text)
{
    // The bounds 1 and 5 are the numeric values of the handle kinds tried here, and the cast
    // depends on them. If the enumeration changes its numbering or grows, this loop has to follow,
    // or a handle of the new kind would go on to the position lookup below.
    for (int k = 1; k <= 5; ++k) {
        const auto other = static_cast<HandleKind>(k);
        if (other != kind && is_handle(handle, other)) {
            Ref message = Ref::steal(PyUnicode_FromFormat("%s expected, not %s",
                                                          objects::kind_info(kind).name,
                                                          objects::kind_info(other).name));
            // If the message itself could not be built, its own exception is pending and is left
            // to stand; the result is -1 either way.
            if (message)
                raise_error(HVX_ERROR_INVALID_ARGUMENT, message.get());
            return -1;
        }
    }
    int pos = cindex(handle);
    // require_owned raises with the given text on its own, so nothing is raised here. The negative
    // position is tested afterwards and needs its own raise.
    if (pos == kBadIndex || !require_owned(self, handle, text))
        return -1;
    if (pos < 0) {
        raise_error(HVX_ERROR_NOT_IN_MODEL, text);
        return -1;
    }
    return pos;
}

constexpr const char *kGcNotInModel = "general constraint not in model";

// The model's own Var at position j (Model.__getVar).
PyObject *var_at(PyObject *self, int j)
{
    Ref index = Ref::steal(PyLong_FromLong(j));
    if (!index)
        return nullptr;
    // Python stores a method written __getVar in class Model under the name _Model__getVar, and
    // from C++ the mangled form must be spelled out. The count of 2 includes self.
    PyObject *argv[] = {self, index.get()};
    return PyObject_VectorcallMethod(intern("_Model__getVar"), argv, 2, nullptr);
}

// Turns library positions into a new list of Var objects. n may be 0, which gives an empty list
// without ind being read, so the null data() of an empty vector does no harm.
PyObject *var_list(PyObject *self, const int *ind, size_t n)
{
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list)
        return nullptr;
    for (size_t k = 0; k < n; ++k) {
        PyObject *v = var_at(self, ind[k]);
        if (!v)
            return nullptr;
        // The list takes over the new reference of var_at. On an early return the Ref drops the
        // partly filled list, whose unset slots are null, which list destruction accepts.
        PyList_SET_ITEM(list.get(), Py_ssize_t(k), v);
    }
    return list.release();
}

// (the model's Var at i, its Var at j, rest...) as a new tuple.
template <class... Rest> PyObject *two_vars(PyObject *self, int i, int j, Rest... rest)
{
    // The second variable is fetched just if the first succeeded, so no Python code runs with an
    // exception pending. PyTuple_Pack adds its own references, hence both Refs release theirs as
    // usual and the caller keeps its hold on the rest arguments.
    Ref vi = Ref::steal(var_at(self, i));
    Ref vj = vi ? Ref::steal(var_at(self, j)) : Ref();
    return vj ? PyTuple_Pack(2 + sizeof...(Rest), vi.get(), vj.get(), rest...) : nullptr;
}

// The counterpart of var_list for numbers. It follows the same ownership rule and also accepts an
// empty array.
PyObject *float_list(const double *val, size_t n)
{
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list)
        return nullptr;
    for (size_t k = 0; k < n; ++k) {
        PyObject *f = PyFloat_FromDouble(val[k]);
        if (!f)
            return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(k), f);
    }
    return list.release();
}

// A reader's handle position and the model pointer as the library takes it
// (null for a disposed model).
struct Reading {
    // Set by open and valid just after it has returned true. A reader keeps one of these for its
    // two library calls, so both use the same position and model.
    int pos = 0;
    HVXmodel *m = nullptr;
    bool open(PyObject *self, PyObject *handle, HandleKind kind = HandleKind::kGenConstr,
              const char *text = kGcNotInModel)
    {
        // The position is resolved first, so a foreign or removed handle is reported before the
        // model pointer is fetched. After success m may still be null, and the library call then
        // answers with its own error code.
        pos = reader_position(self, handle, kind, text);
        return pos >= 0 && model_ptr_or_null(self, m);
    }
};

using NaryGet = int (*)(HVXmodel *, int, int *, int *, int *, double *);
using LogicGet = int (*)(HVXmodel *, int, int *, int *, int *);

// MAX, MIN and NORM (with the double), AND and OR.
template <auto Get, bool HasValue, bool IsNorm>
PyObject *Model_getGenConstrNary(PyObject *self, PyObject *genconstr)
{
    // Asks the library twice: the first call passes no array and learns the resultant, the length
    // and the value; the second fills an array of that length. Passing null for what is already
    // known keeps the first answers in place.
    Reading r;
    if (!r.open(self, genconstr))
        return nullptr;
    int res = 0, n = 0;
    double value = 0.0;
    int rc = 0;
    // Getters with and without the double have different signatures, so Get is declared auto and
    // the branch is chosen at compile time. A plain if would have to compile both calls and fail
    // for one of them.
    if constexpr (HasValue)
        rc = Get(r.m, r.pos, &res, &n, nullptr, &value);
    else
        rc = Get(r.m, r.pos, &res, &n, nullptr);
    if (rc != 0)
        return raise_error(rc, self);
    // A negative count is treated as 0, because its conversion to size_t would ask for an enormous
    // vector. With no operands the second call is skipped and the list comes out empty.
    std::vector<int> ind(static_cast<size_t>(std::max(n, 0)));
    if (n > 0) {
        if constexpr (HasValue)
            rc = Get(r.m, r.pos, nullptr, nullptr, ind.data(), nullptr);
        else
            rc = Get(r.m, r.pos, nullptr, nullptr, ind.data());
        if (rc != 0)
            return raise_error(rc, self);
    }
    Ref vars = Ref::steal(var_list(self, ind.data(), ind.size()));
    if (!vars)
        return nullptr;
    // The library's infinity is any value from 1e100 up, whereas Python code expects float inf. A
    // norm of 1e100 is thus returned as inf, and 2 stays 2. MAX and MIN constants are not
    // converted.
    if (IsNorm && value >= kInfinity)
        value = HUGE_VAL;
    Ref resvar = Ref::steal(var_at(self, res));
    if (!resvar)
        return nullptr;
    // The O format adds references of its own, so the Refs can release theirs on return.
    if constexpr (HasValue)
        return Py_BuildValue("(OOd)", resvar.get(), vars.get(), value);
    else
        return PyTuple_Pack(2, resvar.get(), vars.get());
}

// The data has a fixed size, so one library call is enough and no array is needed.
PyObject *Model_getGenConstrAbs(PyObject *self, PyObject *genconstr)
{
    Reading r;
    if (!r.open(self, genconstr))
        return nullptr;
    int res = 0, arg = 0;
    int rc = HVXgetgenconstrAbs(r.m, r.pos, &res, &arg);
    if (rc != 0)
        return raise_error(rc, self);
    return two_vars(self, res, arg);
}

// Returns (xvar, yvar, xpts, ypts). The first call passes null for both arrays to learn the number
// of breakpoints, and the second fills them.
PyObject *Model_getGenConstrPWL(PyObject *self, PyObject *genconstr)
{
    Reading r;
    if (!r.open(self, genconstr))
        return nullptr;
    int x = 0, y = 0, n = 0;
    int rc = HVXgetgenconstrPWL(r.m, r.pos, &x, &y, &n, nullptr, nullptr);
    if (rc != 0)
        return raise_error(rc, self);
    const size_t count = static_cast<size_t>(std::max(n, 0));
    std::vector<double> xs(count), ys(count);
    // The second call gets a length variable of its own, so that nothing it writes there can
    // change count, which sized the vectors and gives the lists their length.
    int n2 = n;
    if (count > 0 && (rc = HVXgetgenconstrPWL(r.m, r.pos, &x, &y, &n2, xs.data(), ys.data())) != 0)
        return raise_error(rc, self);
    Ref xl = Ref::steal(float_list(xs.data(), count));
    Ref yl = xl ? Ref::steal(float_list(ys.data(), count)) : Ref();
    return yl ? two_vars(self, x, y, xl.get(), yl.get()) : nullptr;
}

// Works like the PWL reader with one array in place of two. The coefficients come back in the
// order in which the library stores them.
PyObject *Model_getGenConstrPoly(PyObject *self, PyObject *genconstr)
{
    Reading r;
    if (!r.open(self, genconstr))
        return nullptr;
    int x = 0, y = 0, n = 0;
    int rc = HVXgetgenconstrPoly(r.m, r.pos, &x, &y, &n, nullptr);
    if (rc != 0)
        return raise_error(rc, self);
    const size_t count = static_cast<size_t>(std::max(n, 0));
    std::vector<double> p(count);
    int n2 = n;
    if (count > 0 && (rc = HVXgetgenconstrPoly(r.m, r.pos, &x, &y, &n2, p.data())) != 0)
        return raise_error(rc, self);
    Ref pl = Ref::steal(float_list(p.data(), count));
    return pl ? two_vars(self, x, y, pl.get()) : nullptr;
}

using FuncGet = int (*)(HVXmodel *, int, int *, int *);
using FuncAGet = int (*)(HVXmodel *, int, int *, int *, double *);

// Serves the function constraints with and without a parameter. Nothing here has a variable
// length, so there is one library call, and HasA decides at compile time between the two
// signatures.
template <auto Get, bool HasA> PyObject *Model_getGenConstrFunc(PyObject *self, PyObject *genconstr)
{
    Reading r;
    if (!r.open(self, genconstr))
        return nullptr;
    int x = 0, y = 0;
    double a = 0.0;
    int rc = 0;
    if constexpr (HasA)
        rc = Get(r.m, r.pos, &x, &y, &a);
    else
        rc = Get(r.m, r.pos, &x, &y);
    if (rc != 0)
        return raise_error(rc, self);
    // The two branches build tuples of different lengths, (xvar, yvar, a) or (xvar, yvar). The
    // float must stay referenced until two_vars has packed it, which av ensures.
    if constexpr (HasA) {
        Ref av = Ref::steal(PyFloat_FromDouble(a));
        return av ? two_vars(self, x, y, av.get()) : nullptr;
    } else {
        return two_vars(self, x, y);
    }
}

// Returns the parts in the order (binvar, binval, expr, sense, rhs). As with the other readers of
// variable length, the scalars and the number of terms come from the first call and the arrays
// from the second.
PyObject *Model_getGenConstrIndicator(PyObject *self, PyObject *genconstr)
{
    Ref handle = Ref::borrow(genconstr);
    int nd = isinstance_module_class(genconstr, "MGenConstr");
    if (nd < 0)
        return nullptr;
    // An MGenConstr is replaced by the handle its item() returns, and reader_position then checks
    // that one. handle owns the new object for the rest of the function.
    if (nd && !(handle = Ref::steal(PyObject_CallMethodNoArgs(genconstr, intern("item")))))
        return nullptr;
    Reading r;
    if (!r.open(self, handle.get()))
        return nullptr;
    int bin = 0, binval = 0, n = 0;
    char sense = 0;
    double rhs = 0.0;
    int rc =
        HVXgetgenconstrIndicator(r.m, r.pos, &bin, &binval, &n, nullptr, nullptr, &sense, &rhs);
    if (rc != 0)
        return raise_error(rc, self);
    const size_t count = static_cast<size_t>(std::max(n, 0));
    std::vector<int> ind(count);
    std::vector<double> val(count);
    // The nulls stand for the values the first call has already delivered. A constraint without
    // terms skips this call and yields an expression with no variables.
    if (count > 0 && (rc = HVXgetgenconstrIndicator(r.m, r.pos, nullptr, nullptr, nullptr,
                                                    ind.data(), val.data(), nullptr, nullptr)) != 0)
        return raise_error(rc, self);
    // held owns the Var references, while vars is the plain pointer array that new_linexpr takes.
    // The pointers stay valid when held grows, because just the Refs move and not the objects they
    // refer to.
    std::vector<Ref> held;
    std::vector<PyObject *> vars;
    for (size_t k = 0; k < count; ++k) {
        held.push_back(Ref::steal(var_at(self, ind[k])));
        if (!held.back())
            return nullptr;
        vars.push_back(held.back().get());
    }
    // The expression gets the constant 0, since the constant part of the constraint is returned
    // separately as rhs. The antecedent variable is fetched just if the expression was built.
    Ref expr = Ref::steal(expr::new_linexpr(0.0, count, val.data(), vars.data()));
    Ref bv = expr ? Ref::steal(var_at(self, bin)) : Ref();
    if (!bv)
        return nullptr;
    // sense is a single char without a terminator, so its length 1 is passed along and the result
    // is a one-character string.
    return Py_BuildValue("(OiOs#d)", bv.get(), binval, expr.get(), &sense, Py_ssize_t(1), rhs);
}

// Queries a range of one set that starts at the position of the handle. The first call passes null
// arrays and yields the number of members; the second delivers type, members and weights.
PyObject *Model_getSOS(PyObject *self, PyObject *sos)
{
    Reading r;
    if (!r.open(self, sos, HandleKind::kSOS, "SOS not in model"))
        return nullptr;
    int n = 0;
    int rc = HVXgetsos(r.m, &n, nullptr, nullptr, nullptr, nullptr, r.pos, 1);
    if (rc != 0)
        return raise_error(rc, self);
    const size_t count = static_cast<size_t>(std::max(n, 0));
    std::vector<int> ind(count);
    std::vector<double> wt(count);
    int n2 = 0, type = 0, beg = 0;
    // This call is made even for a set without members, because the type is asked for nowhere
    // else.
    rc = HVXgetsos(r.m, &n2, &type, &beg, ind.data(), wt.data(), r.pos, 1);
    if (rc != 0)
        return raise_error(rc, self);
    // The lists follow the second count, within what the first one sized.
    const size_t used = std::min(count, static_cast<size_t>(std::max(n2, 0)));
    // Both lists are cut to the same length, so each variable keeps its weight. If the first count
    // is 3 and the second 2, two pairs are returned; with a second count of 5 it would be 3.
    Ref vars = Ref::steal(var_list(self, ind.data(), used));
    Ref wts = vars ? Ref::steal(float_list(wt.data(), used)) : Ref();
    if (!wts)
        return nullptr;
    return Py_BuildValue("(iOO)", type, vars.get(), wts.get());
}

// ---------------------------------------------------------------- help texts

// Help texts are assembled once from their parts and kept for the process.
std::deque<std::string> g_docs;

// The returned pointer stays valid as the container grows, because a deque does not move its
// existing elements when one is appended. A vector could relocate its strings, and short ones keep
// their characters inside the object, so earlier pointers would dangle.
const char *keep(std::string s) { return g_docs.emplace_back(std::move(s)).c_str(); }

// Copies its arguments into one new string, so callers may pass c_str() of temporaries; these need
// to live just until the call returns. args must end with a line break, as the text after it
// starts with a single one to leave a blank line.
const char *builder_doc(const char *kind, const char *routine, const char *args,
                        const char *example)
{
    return keep(std::string("ROUTINE:\n  ") + routine +
                "\n\nPURPOSE:\n  Add a general constraint of type " + kind +
                " to the model.\n\nARGUMENTS:\n" + args +
                "\nRETURN VALUE:\n  The created general constraint object.\n\nEXAMPLE:\n  " +
                example);
}

const char *const kNameArg = "  name (string): Constraint name (default is no name)\n";
const char *const kOptionsArg =
    "  options (string): String to specify options for PWL approximiation\n";
const char *const kXYArgs =
    "  xvar (Var): x variable for constraint\n  yvar (Var): y variable for constraint\n";

// extra is placed between the operands and the name, the same place its argument has in the
// signatures of MAX, MIN and NORM. An empty string adds nothing, as for AND and OR.
const char *nary_doc(const char *kind, const char *routine, const char *extra, const char *example)
{
    std::string args = "  resvar (Var): The resultant variable\n"
                       "  vars (list of Var): The argument variables\n";
    args += extra;
    args += "  name (string): The constraint name (default is no name)\n";
    return builder_doc(kind, routine, args.c_str(), example);
}

// Puts extra between the two variables and the name, matching the order of p and a in the
// signatures. The function constraints without a parameter pass an empty string.
const char *func_doc(const char *kind, const char *routine, const char *extra, const char *example)
{
    std::string args = kXYArgs;
    args += extra;
    args += kNameArg;
    args += kOptionsArg;
    return builder_doc(kind, routine, args.c_str(), example);
}

const char *reader_doc(const char *kind, const char *result, const char *lines)
{
    // The example unpacks the names the RETURN VALUE lists, "A tuple (...)".
    std::string names = lines;
    // Takes the first pair of parentheses, so the tuple must come before lines such as "resvar
    // (Var)". From "  A tuple (xvar, yvar, a) with" the example becomes "(xvar, yvar, a) =
    // model.getGenConstr...". Without a pair in the right order the name "result" is used.
    size_t open = names.find('('), close = names.find(')');
    names = open != std::string::npos && close > open ? names.substr(open, close - open + 1)
                                                      : std::string("result");
    return keep(std::string("ROUTINE:\n  getGenConstr") + result +
                "(genconstr)\n\nPURPOSE:\n  Obtain all data associated with a general "
                "constraint of type " +
                kind + ".\n\nARGUMENTS:\n  genconstr (GenConstr): The general constraint of type " +
                kind + " whose data is being queried\n\nRETURN VALUE:\n" + lines +
                "\nEXAMPLE:\n  " + names + " = model.getGenConstr" + result +
                "(model.getGenConstrs()[0])");
}

// Returns a string by value, so that callers can append a line for the third entry before keeping
// it. With last set to "constant" the tuple reads (resvar, vars, constant), and without it
// (resvar, vars).
std::string nary_result(const char *kind, const char *last = nullptr)
{
    return std::string("  A tuple (resvar, vars") + (last ? std::string(", ") + last : "") +
           ") with\n  resvar (Var): Resultant variable of " + kind +
           " constraint\n  vars (list of Var): Operand variables of " + kind + " constraint\n";
}

const char *const kXYResult =
    "  xvar (Var): x variable for constraint\n  yvar (Var): y variable for constraint\n";

}   // namespace

// Each entry ties a Python name to an instantiated function, its parameter list with defaults, and
// mostly a help text. The parameter strings must stay in the order of the C++ parameters after
// self, and the text after '=' is the default the function receives when the argument is left out.
void model_genconstr_members(ClassBuilder &b)
{
    const char *const kConstantArg = "  constant (float): The constant of the constraint\n";
    b.method(
        {"addSOS",
         Forward<Model_addSOS>,
         {"self", "type", "vars", "wts=None"},
         keep("ROUTINE:\n  addSOS(type, vars, wts)\n\nPURPOSE:\n  Add an SOS constraint to the "
              "model.\n\nARGUMENTS:\n  type (int): SOS type 1 (HVX.SOS_TYPE1) or type 2 "
              "(HVX.SOS_TYPE2)\n  vars (list of Var): Variables in SOS\n  wts (list of float): "
              "Weights for variables in SOS\n\nRETURN VALUE:\n  The created SOS object.\n\n"
              "EXAMPLE:\n  sos = model.addSOS(HVX.SOS_TYPE1, [x, y, z])")});
    // The boolean must agree with the library function next to it: true folds numbers towards the
    // larger value, false towards the smaller. A mismatched pair would still compile.
    b.method({"addGenConstrMax",
              Forward<Model_addGenConstrMaxMin<HVXaddgenconstrMax, true>>,
              {"self", "resvar", "vars", "constant=None", "name=''"},
              nary_doc("MAX", "addGenConstrMax(resvar, vars, constant, name)", kConstantArg,
                       "genconstr = model.addGenConstrMax(z, [x, y], 3.0)")});
    b.method({"addGenConstrMin",
              Forward<Model_addGenConstrMaxMin<HVXaddgenconstrMin, false>>,
              {"self", "resvar", "vars", "constant=None", "name=''"},
              nary_doc("MIN", "addGenConstrMin(resvar, vars, constant, name)", kConstantArg,
                       "genconstr = model.addGenConstrMin(z, [x, y], 3.0)")});
    b.method({"addGenConstrAbs",
              Forward<Model_addGenConstrAbs>,
              {"self", "resvar", "argvar", "name=''"},
              builder_doc("ABS", "addGenConstrAbs(resvar, argvar, name)",
                          "  resvar (Var): The resultant variable\n"
                          "  argvar (Var): The argument variable\n"
                          "  name (string): The constraint name (default is no name)\n",
                          "genconstr = model.addGenConstrAbs(z, x)")});
    b.method({"addGenConstrAnd",
              Forward<Model_addGenConstrLogic<HVXaddgenconstrAnd, kAndName>>,
              {"self", "resvar", "vars", "name=''"},
              nary_doc("AND", "addGenConstrAnd(resvar, vars, name)", "",
                       "genconstr = model.addGenConstrAnd(z, [x, y])")});
    b.method({"addGenConstrOr",
              Forward<Model_addGenConstrLogic<HVXaddgenconstrOr, kOrName>>,
              {"self", "resvar", "vars", "name=''"},
              nary_doc("OR", "addGenConstrOr(resvar, vars, name)", "",
                       "genconstr = model.addGenConstrOr(z, [x, y])")});
    b.method({"addGenConstrNorm",
              Forward<Model_addGenConstrNorm>,
              {"self", "resvar", "vars", "which", "name=''"},
              nary_doc("NORM", "addGenConstrNorm(resvar, vars, which, name)",
                       "  which (float): The norm to take (0, 1, 2, or any value of "
                       "HVX.INFINITY or more for the infinity norm)\n",
                       "genconstr = model.addGenConstrNorm(z, [x, y], 2)")});
    b.method(
        {"addGenConstrIndicator",
         Forward<Model_addGenConstrIndicator>,
         {"self", "binvar", "binval", "lhs", "sense=None", "rhs=None", "name=''"},
         keep("ROUTINE:\n  addGenConstrIndicator(binvar, binval, lhs, sense, rhs, name)\n\n"
              "PURPOSE:\n  Add a general constraint of type INDICATOR to the model.\n\n"
              "ARGUMENTS:\n  HVX.GENCONSTR_INDICATOR, option 1:\n"
              "  binvar (Var or MVar): Antecedent variable of indicator constraint\n"
              "  binval (bool or ndarray): Value of antecedent variable that activates the "
              "linear constraint\n"
              "  lhs (float, Var, LinExpr, MVar, or MLinExpr): Left-hand side expression of the "
              "linear constraint triggered by the indicator\n"
              "  sense (str): Sense of the linear constraint (e.g. HVX.LESS_EQUAL)\n"
              "  rhs (float or ndarray): Right-hand side value of the linear constraint\n"
              "  name (string): Constraint name (default is no name)\n"
              "  HVX.GENCONSTR_INDICATOR, option 2:\n"
              "  binvar (Var or MVar): Antecedent variable of indicator constraint\n"
              "  binval (bool or ndarray): Value of antecedent variable that activates the "
              "linear constraint\n"
              "  lhs (TempConstr): Linear constraint triggered by indicator\n"
              "  name (string): Constraint name (default is no name)\n\n"
              "RETURN VALUE:\n  The created general constraint object.\n\n"
              "EXAMPLE:\n  genconstr = model.addGenConstrIndicator(z, 0, 2*x1 - 1.5*x2 + 3.0*x3 "
              "== 4.5, name=\"myIndicatorConstr\")")});
    // Registered without a help text. call_single finds the worker under this name, so a rename
    // has to be made in both places, and its eight parameters match the argument array built
    // there.
    b.method({"_addSingleGenConstrIndicator",
              Forward<Model__addSingleGenConstrIndicator>,
              {"self", "binvar", "binval", "myvars", "mycoeffs", "sense", "rhs", "name"}});
    // The argument text is a temporary string whose characters last until the end of this full
    // expression, by which time builder_doc has copied them.
    b.method({"addGenConstrPWL",
              Forward<Model_addGenConstrPWL>,
              {"self", "xvar", "yvar", "xpts", "ypts", "name=''"},
              builder_doc("PWL", "addGenConstrPWL(xvar, yvar, xpts, ypts, name)",
                          (std::string(kXYArgs) +
                           "  xpts (list of float): x coordinates for the breakpoints\n"
                           "  ypts (list of float): y coordinates for the breakpoints\n" +
                           kNameArg)
                              .c_str(),
                          "genconstr = model.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3], "
                          "\"myPWLConstr\")")});
    b.method({"addGenConstrPoly",
              Forward<Model_addGenConstrPoly>,
              {"self", "xvar", "yvar", "p", "name=''", "options=''"},
              func_doc("POLY", "addGenConstrPoly(xvar, yvar, p, name, options)",
                       "  p (list of float): Coefficients for polynomial function\n",
                       "genconstr = model.addGenConstrPoly(x, y, [2, 1.5, 0, 1])\n"
                       "  for y = 2 x^3 + 1.5 x^2 + 1")});
    // A table row per function constraint without a parameter. The template instantiation differs
    // from row to row, so it is stored already wrapped and the loop below needs no knowledge of
    // it.
    struct Plain {
        const char *name, *kind;
        Impl impl;
    };
    const Plain plain[] = {
        {"addGenConstrExp", "EXP", Forward<Model_addGenConstrFunc<HVXaddgenconstrExp>>},
        {"addGenConstrLogistic", "LOGISTIC",
         Forward<Model_addGenConstrFunc<HVXaddgenconstrLogistic>>},
        {"addGenConstrLog", "LOG", Forward<Model_addGenConstrFunc<HVXaddgenconstrLog>>},
        {"addGenConstrSin", "SIN", Forward<Model_addGenConstrFunc<HVXaddgenconstrSin>>},
        {"addGenConstrCos", "COS", Forward<Model_addGenConstrFunc<HVXaddgenconstrCos>>},
        {"addGenConstrTan", "TAN", Forward<Model_addGenConstrFunc<HVXaddgenconstrTan>>},
    };
    // The routine line and the example are derived from the method name, so a further function
    // needs just a row in the table. For addGenConstrSin the example reads "genconstr =
    // model.addGenConstrSin(x, y)".
    for (const Plain &f : plain)
        b.method({f.name,
                  f.impl,
                  {"self", "xvar", "yvar", "name=''", "options=''"},
                  func_doc(f.kind, keep(std::string(f.name) + "(xvar, yvar, name, options)"), "",
                           keep(std::string("genconstr = model.") + f.name + "(x, y)"))});
    // As above, with the description of the parameter and a written-out example added, since the
    // example needs a sensible number for a.
    struct WithA {
        const char *name, *kind, *a_text, *example;
        Impl impl;
    };
    const WithA with_a[] = {
        {"addGenConstrExpA", "EXPA", "Base of exponential function",
         "genconstr = model.addGenConstrExpA(x, y, 3)",
         Forward<Model_addGenConstrFuncA<HVXaddgenconstrExpA>>},
        {"addGenConstrLogA", "LOGA", "Base of logarithmic function",
         "genconstr = model.addGenConstrLogA(x, y, 10)",
         Forward<Model_addGenConstrFuncA<HVXaddgenconstrLogA>>},
        {"addGenConstrPow", "POW", "The exponent of the function",
         "genconstr = model.addGenConstrPow(x, y, 2)",
         Forward<Model_addGenConstrFuncA<HVXaddgenconstrPow>>},
    };
    // The parameter a has no default and stands before name, in the place where the template takes
    // it.
    for (const WithA &f : with_a)
        b.method({f.name,
                  f.impl,
                  {"self", "xvar", "yvar", "a", "name=''", "options=''"},
                  func_doc(f.kind, keep(std::string(f.name) + "(xvar, yvar, a, name, options)"),
                           keep(std::string("  a (float): ") + f.a_text + "\n"), f.example)});

    b.method({"getSOS",
              Forward<Model_getSOS>,
              {"self", "sos"},
              keep("ROUTINE:\n  getSOS(sos)\n\nPURPOSE:\n  Obtain all variables and weights "
                   "associated with an SOS constraint.\n\nARGUMENTS:\n  sos (SOS): The SOS "
                   "constraint whose variables and weights are being queried\n\nRETURN VALUE:\n"
                   "  A tuple that contains the SOS type (1 or 2), the list of member\n"
                   "  Var objects, and the associated SOS weights.\n\nEXAMPLE:\n"
                   "  (type, vars, weights) = model.getSOS(model.getSOSs()[0])")});

    // The shared beginning of the line about the constant in the MAX and MIN reader texts. Being a
    // std::string, it also lets the pieces around it be joined with +.
    const std::string value_of = "  constant (float): Constant of ";
    b.method({"getGenConstrMax",
              Forward<Model_getGenConstrNary<HVXgetgenconstrMax, true, false>>,
              {"self", "genconstr"},
              reader_doc("MAX", "Max",
                         keep(nary_result("MAX", "constant") + value_of + "MAX constraint\n"))});
    b.method({"getGenConstrMin",
              Forward<Model_getGenConstrNary<HVXgetgenconstrMin, true, false>>,
              {"self", "genconstr"},
              reader_doc("MIN", "Min",
                         keep(nary_result("MIN", "constant") + value_of + "MIN constraint\n"))});
    b.method({"getGenConstrAbs",
              Forward<Model_getGenConstrAbs>,
              {"self", "genconstr"},
              reader_doc("ABS", "Abs",
                         "  A tuple (resvar, argvar) with\n"
                         "  resvar (Var): Resultant variable of ABS constraint\n"
                         "  argvar (Var): Argument variable of ABS constraint\n")});
    b.method({"getGenConstrAnd",
              Forward<Model_getGenConstrNary<HVXgetgenconstrAnd, false, false>>,
              {"self", "genconstr"},
              reader_doc("AND", "And", keep(nary_result("AND")))});
    b.method({"getGenConstrOr",
              Forward<Model_getGenConstrNary<HVXgetgenconstrOr, false, false>>,
              {"self", "genconstr"},
              reader_doc("OR", "Or", keep(nary_result("OR")))});
    b.method({"getGenConstrNorm",
              Forward<Model_getGenConstrNary<HVXgetgenconstrNorm, true, true>>,
              {"self", "genconstr"},
              reader_doc("NORM", "Norm",
                         keep(nary_result("NORM", "which") + "  which (float): Which norm?\n"))});
    b.method({"getGenConstrIndicator",
              Forward<Model_getGenConstrIndicator>,
              {"self", "genconstr"},
              keep("ROUTINE:\n  getGenConstrIndicator(genconstr)\n\nPURPOSE:\n  Obtain all data "
                   "associated with a general constraint of type INDICATOR.\n\nARGUMENTS:\n"
                   "  genconstr (GenConstr): The general constraint of type INDICATOR whose data "
                   "is being queried\n\nRETURN VALUE:\n  binvar (Var): Antecedent variable\n"
                   "  binval (bool): Value of the antecedent variable that activates the "
                   "constraint\n  expr (LinExpr): Left-hand side of the linear constraint\n"
                   "  sense (str): Sense of the linear constraint\n  rhs (float): Right-hand side "
                   "of the linear constraint\n\nEXAMPLE:\n  (binvar, binval, expr, sense, rhs) = "
                   "model.getGenConstrIndicator(model.getGenConstrs()[0])")});
    b.method({"getGenConstrPWL",
              Forward<Model_getGenConstrPWL>,
              {"self", "genconstr"},
              reader_doc("PWL", "PWL",
                         keep(std::string("  A tuple (xvar, yvar, xpts, ypts) with\n") + kXYResult +
                              "  xpts (list of float): x coordinates for the breakpoints\n"
                              "  ypts (list of float): y coordinates for the breakpoints\n"))});
    b.method({"getGenConstrPoly",
              Forward<Model_getGenConstrPoly>,
              {"self", "genconstr"},
              reader_doc("POLY", "Poly",
                         keep(std::string("  A tuple (xvar, yvar, p) with\n") + kXYResult +
                              "  p (list of float): Coefficients for polynomial function\n"))});
    // suffix is the part of the method name after getGenConstr, and reader_doc uses it to spell
    // the routine and the example as well.
    struct ReadPlain {
        const char *suffix, *kind;
        Impl impl;
    };
    const ReadPlain rplain[] = {
        {"Exp", "EXP", Forward<Model_getGenConstrFunc<HVXgetgenconstrExp, false>>},
        {"Log", "LOG", Forward<Model_getGenConstrFunc<HVXgetgenconstrLog, false>>},
        {"Logistic", "LOGISTIC", Forward<Model_getGenConstrFunc<HVXgetgenconstrLogistic, false>>},
        {"Sin", "SIN", Forward<Model_getGenConstrFunc<HVXgetgenconstrSin, false>>},
        {"Cos", "COS", Forward<Model_getGenConstrFunc<HVXgetgenconstrCos, false>>},
        {"Tan", "TAN", Forward<Model_getGenConstrFunc<HVXgetgenconstrTan, false>>},
    };
    // The method name is assembled here and kept like the help texts, so its characters outlive
    // this statement.
    for (const ReadPlain &r : rplain)
        b.method({keep(std::string("getGenConstr") + r.suffix),
                  r.impl,
                  {"self", "genconstr"},
                  reader_doc(r.kind, r.suffix,
                             keep(std::string("  A tuple (xvar, yvar) with\n") + kXYResult))});
    struct ReadA {
        const char *suffix, *kind, *a_text;
        Impl impl;
    };
    const ReadA ra[] = {
        {"ExpA", "EXPA", "Base of exponential function",
         Forward<Model_getGenConstrFunc<HVXgetgenconstrExpA, true>>},
        {"LogA", "LOGA", "Base of logarithmic function",
         Forward<Model_getGenConstrFunc<HVXgetgenconstrLogA, true>>},
        {"Pow", "POW", "The exponent of the function",
         Forward<Model_getGenConstrFunc<HVXgetgenconstrPow, true>>},
    };
    // The true in each row's instantiation has to go together with the three-part tuple described
    // here, since HasA is what adds the third entry to the result.
    for (const ReadA &r : ra)
        b.method({keep(std::string("getGenConstr") + r.suffix),
                  r.impl,
                  {"self", "genconstr"},
                  reader_doc(r.kind, r.suffix,
                             keep(std::string("  A tuple (xvar, yvar, a) with\n") + kXYResult +
                                  "  a (float): " + r.a_text + "\n"))});
}

}   // namespace halvexpy
