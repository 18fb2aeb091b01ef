// model_building.cpp: adding variables and constraints one at a time.
//
// addVar, addLConstr, the shared row adder __addConstr, addRange, addQConstr
// and the addConstr dispatch.  Invariants every builder here keeps:
//  - one library add call per object; its index and value arrays are local
//    vectors, released on every exit;
//  - a handle is appended to the model's list only after the library took
//    the object, and every object the library took gets its handle, so the
//    lists stay in step with the library model (the update mode is read
//    before the add call for that reason);
//  - a refused call adds nothing: all checks run before the add call.
#include "model/model_building.h"

#include "binding/calls.h"
#include "binding/library_epoch.h"
#include "binding/module_class.h"
#include "binding/number.h"
#include "containers/containers.h"
#include "expr/expr_api.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace halvexpy {

namespace building {

PyObject *replace_error(PyObject *exc_type, int code, const char *text)
{
    // Interrupts and exits pass untouched: they are not argument errors.
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        return nullptr;
    PyObject *replaced = PyErr_GetRaisedException();
    if (exc_type)
        PyErr_SetString(exc_type, text);
    else
        raise_error(code, text);
    PyObject *err = PyErr_GetRaisedException();
    if (!err) {
        Py_XDECREF(replaced);
        return nullptr;
    }
    PyException_SetContext(err, replaced);   // steals `replaced`
    PyErr_SetRaisedException(err);
    return nullptr;
}

}   // namespace building

using namespace building;

namespace {

// HVXclean2 over a row (repeats summed into their first place), which
// leaves a row of distinct indices as it is.  A row of at most two
// increasing runs (a family's sum with a term or another sum after it) is
// checked for a repeat by one merge walk and left untouched without one;
// only other rows pay for the library's merge.
void clean_row(int &n, int *ind, double *val)
{
    int split = 1;
    while (split < n && ind[split] > ind[split - 1])
        ++split;
    if (split >= n)
        return;   // increasing: nothing repeats
    int end = split + 1;
    while (end < n && ind[end] > ind[end - 1])
        ++end;
    if (end == n) {
        int a = 0, b = split;
        while (a < split && b < n && ind[a] != ind[b]) {
            if (ind[a] < ind[b])
                ++a;
            else
                ++b;
        }
        if (a == split || b == n)
            return;
    }
    HVXclean2(&n, ind, val);
}

// ---------------------------------------------------------------- helpers

// The model's capsule and library pointer for one call.
struct Target {
    Ref capsule;   // the model's own capsule: every new handle shares it
    HVXmodel *ptr = nullptr;

    // Fails with "Model has already been freed" for a disposed model.
    bool open(PyObject *model)
    {
        capsule = Ref::steal(model_live_capsule(model));
        if (!capsule)
            return false;
        if (!unwrap(capsule.get(), ptr))
            return false;
        if (!ptr) {
            raise_model_freed();
            return false;
        }
        return true;
    }
};

// The NUL-terminated bytes that _stringtobytes(name) gives: a str's UTF-8
// (read in place), bytes as they stand; anything else through
// _stringtobytes, kept alive by `holder`.
const char *name_text(PyObject *name, Ref &holder)
{
    if (PyUnicode_CheckExact(name) || PyBytes_CheckExact(name))
        return library_text(name);
    holder = Ref::steal(string_to_bytes(name));
    return holder ? library_text(holder.get()) : nullptr;
}

// The sense byte: the first character of `sense` (sense[0]).
bool first_char(PyObject *sense, char &out)
{
    if (PyUnicode_Check(sense) && PyUnicode_GET_LENGTH(sense) > 0) {
        out = static_cast<char>(PyUnicode_READ_CHAR(sense, 0) & 0xff);
        return true;
    }
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref item = zero ? Ref::steal(PyObject_GetItem(sense, zero)) : Ref();
    return item && to_char(item, out);
}

// A bound as the row adder computes with it: a real number (text is refused
// the way arithmetic with a float refuses it).
bool bound_value(PyObject *o, double &out)
{
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    return real_value(o, out);
}

bool exact_kind(PyObject *obj, HandleKind kind)
{
    return exact_handle_kind(obj) == static_cast<int>(kind);
}

// obj.__cindex__() as a C int; Var and Constr handles (of exactly those
// classes, whose members are known) are read directly.
bool cindex_of(PyObject *obj, int &out)
{
    if (exact_kind(obj, HandleKind::kVar)) {
        // The raw index straight from the handle's own attributes, as the
        // handle's __cindex__ reads it (a queued removal decoded).
        PyObject *cmodel, *entry;
        if (handle_entries_in_place(obj, HandleKind::kVar, cmodel, entry) &&
            PyLong_CheckExact(entry)) {
            int overflow = 0;
            long v = PyLong_AsLongAndOverflow(entry, &overflow);
            if (!overflow && v >= INT_MIN && v <= INT_MAX) {
                out = decode_index(static_cast<int>(v));
                return true;
            }
        }
        static PyObject *key = intern("_colno");
        Ref raw = Ref::steal(PyObject_GenericGetAttr(obj, key));
        if (!raw || !to_int(raw, out))
            return false;
        out = decode_index(out);
        return true;
    }
    if (exact_kind(obj, HandleKind::kConstr)) {
        out = handle_cindex(obj, HandleKind::kConstr);
        return out != kBadIndex;
    }
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(obj, intern("__cindex__")));
    return r && to_int(r, out);
}

// The position of a variable in a row: refused with "Variable not in model"
// when it belongs to another model or is not numbered (-1) or removed (-2).
// With a batch, a variable whose entries the batch reads in place is decided
// from them.
bool row_position(PyObject *capsule, PyObject *var, int &pos, HandleBatch *batch = nullptr)
{
    PyObject *theirs = batch ? batch->capsule(var) : nullptr;
    if (theirs) {
        int raw = batch->index(var);
        if (raw == kBadIndex)
            return false;
        pos = decode_index(raw);
    } else if (!cindex_of(var, pos)) {
        return false;
    }
    PyObject *entry_cmodel, *entry_index;
    if (!theirs && handle_entries_in_place(var, HandleKind::kVar, entry_cmodel, entry_index))
        theirs = entry_cmodel;
    int own = theirs == capsule ? 1 : same_model(var, capsule);
    if (own < 0)
        return false;
    if (!own || pos < 0) {
        raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model");
        return false;
    }
    return true;
}

// A new Var or Constr handle appended to its list, numbered by its position
// in immediate update mode.  New reference.
PyObject *append_numbered(PyObject *list, HandleKind kind, PyObject *capsule, bool numbered)
{
    int index = numbered ? static_cast<int>(PyList_GET_SIZE(list)) : -1;
    Ref h = Ref::steal(new_handle(kind, capsule, index));
    if (!h || PyList_Append(list, h) < 0)
        return nullptr;
    return h.release();
}

// The model's handle list of one kind (set up before).  New reference.
PyObject *handle_list(PyObject *model, HandleKind kind)
{
    Ref list = Ref::steal(model_list(model, kind));
    if (list && !PyList_Check(list.get())) {
        PyErr_SetString(PyExc_TypeError, "the model's handle list is not a list");
        return nullptr;
    }
    return list.release();
}

// Immediate update mode (the UpdateMode parameter is 1): 1, 0, or -1.
int immediate_mode(PyObject *model)
{
    int mode = model_updatemode(model);
    if (mode < 0)
        return PyErr_Occurred() ? -1 : 0;
    return mode == 1 ? 1 : 0;
}

PyObject *attr(PyObject *obj, const char *name) { return PyObject_GetAttr(obj, intern(name)); }

// ---------------------------------------------------------------- addVar

const char kAddVarDoc[] =
    "ROUTINE:\n  addVar(lb=0.0, ub=HVX.INFINITY, obj=0.0, vtype=HVX.CONTINUOUS,\n"
    "         name=\"\", column=None)\n\n"
    "PURPOSE:\n  Add one decision variable to the model.\n\n"
    "ARGUMENTS:\n"
    "  lb (float): lower bound.\n"
    "  ub (float): upper bound.\n"
    "  obj (float): objective coefficient.\n"
    "  vtype (str): type, its first character: 'C', 'B', 'I', 'S' or 'N'.\n"
    "  name (str): name; \"\" gives the variable no name.\n"
    "  column (Column): coefficients of the variable in existing constraints.\n\n"
    "RETURN VALUE:\n  The new Var.\n\n"
    "EXAMPLE:\n  x = model.addVar(lb=1.0, ub=2.0, vtype=HVX.INTEGER, name=\"x\")";

// The column's terms as index and value arrays; the column is normalised in
// place first.  Every constraint must be a numbered one of this model.
bool column_arrays(PyObject *capsule, PyObject *column, std::vector<int> &ind,
                   std::vector<double> &val)
{
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(column, intern("_normalize")));
    if (!r)
        return false;
    Ref size = Ref::steal(PyObject_CallMethodNoArgs(column, intern("size")));
    int n = 0;
    if (!size || !to_int(size, n))
        return false;
    Ref constrs = Ref::steal(attr(column, "_constrs"));
    Ref coeffs = constrs ? Ref::steal(attr(column, "_coeffs")) : Ref();
    if (!coeffs)
        return false;
    ind.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
    val.assign(ind.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        Ref c = Ref::steal(PySequence_GetItem(constrs, i));
        int pos = 0;
        if (!c || !cindex_of(c, pos))
            return false;
        int own = pos < 0 ? 0 : same_model(c, capsule);
        if (own < 0)
            return false;
        if (!own) {
            raise_error(HVX_ERROR_NOT_IN_MODEL, "Constraint not in model");
            return false;
        }
        ind[i] = pos;
        Ref coeff = Ref::steal(PySequence_GetItem(coeffs, i));
        if (!coeff || !real_value(coeff, val[i]))
            return false;
    }
    return true;
}

// The bounds and the objective coefficient are converted before anything
// else: a refused call has touched nothing.
PyObject *Model_addVar(PyObject *self, double lb, double ub, double obj, PyObject *vtype,
                       PyObject *name, PyObject *column)
{
    Target t;
    if (!t.open(self) || model_setup(self) < 0)
        return nullptr;

    std::vector<int> ind;
    std::vector<double> val;
    bool has_column = column != Py_None;
    if (has_column && !column_arrays(t.capsule, column, ind, val))
        return nullptr;

    char type = 0;
    if (!first_char(vtype, type))
        return nullptr;

    Ref name_holder;
    const char *cname = nullptr;
    int no_name = PyObject_RichCompareBool(name, empty_str(), Py_EQ);
    if (no_name < 0)
        return nullptr;
    if (!no_name && !(cname = name_text(name, name_holder)))
        return nullptr;

    int numbered = immediate_mode(self);
    Ref list = numbered < 0 ? Ref() : Ref::steal(handle_list(self, HandleKind::kVar));
    if (!list)
        return nullptr;
    int code = HVXaddvar(t.ptr, static_cast<int>(ind.size()), has_column ? ind.data() : nullptr,
                         has_column ? val.data() : nullptr, obj, lb, ub, type, cname);
    if (code)
        return raise_error(code, self);
    return append_numbered(list, HandleKind::kVar, t.capsule, numbered == 1);
}

// ---------------------------------------------------------------- addLConstr

const char kAddLConstrDoc[] =
    "ROUTINE:\n  addLConstr(lhs, sense=None, rhs=None, name=\"\")\n\n"
    "PURPOSE:\n  Add one linear constraint, faster than addConstr: the terms go\n"
    "  straight to the solver without an expression for the difference.\n\n"
    "ARGUMENTS:\n"
    "  lhs: a TempConstr (x + y <= 1), or the left side (LinExpr, Var or\n"
    "       number), or True / False.\n"
    "  sense: the sense ('<', '>' or '='); with a TempConstr, the name.\n"
    "  rhs: the right side (LinExpr, Var or number).\n"
    "  name (str): name of the constraint.\n\n"
    "RETURN VALUE:\n  The new Constr.\n\n"
    "EXAMPLE:\n  c = model.addLConstr(x + 2 * y, HVX.LESS_EQUAL, 4, \"c0\")\n"
    "  c = model.addLConstr(x + y >= 1, \"c1\")";

// One side of an addLConstr row.
struct LSide {
    int count = 0;   // number of terms; -1 for one variable
    expr::LinearTerms terms;   // the terms of an exact LinExpr
    PyObject *single = nullptr;   // borrowed: the one variable when count is -1

    size_t width() const { return count < 0 ? 1 : static_cast<size_t>(count); }
};

bool exact_linexpr(PyObject *o) { return Py_TYPE(o) == expr::linexpr_type(); }

bool read_lside(PyObject *o, LSide &s)
{
    if (expr::read_linear(o, s.terms) < 0)
        return false;
    s.count = static_cast<int>(s.terms.size());
    return true;
}

// Writes a side's terms at `pos` with `sign`.  Only the owner is tested: an
// unnumbered or removed variable goes to the library, which judges it.  A
// variable of another model is refused with ERROR_NOT_IN_MODEL, reported
// through `foreign` so that the caller keeps that error.
bool fill_lside(PyObject *capsule, const LSide &s, double sign, int *ind, double *val, size_t pos,
                bool &foreign)
{
    auto put = [&](PyObject *var, double coeff, size_t at) {
        int index = 0;
        if (!cindex_of(var, index))
            return false;
        PyObject *theirs, *raw;
        int own = handle_entries_in_place(var, HandleKind::kVar, theirs, raw) && theirs == capsule
                      ? 1
                      : same_model(var, capsule);
        if (own < 0)
            return false;
        if (!own) {
            foreign = true;
            raise_error(HVX_ERROR_NOT_IN_MODEL, "Variable not in model");
            return false;
        }
        ind[at] = index;
        val[at] = coeff;
        return true;
    };
    if (s.count < 0)
        return put(s.single, sign, pos);
    for (size_t i = 0; i < s.terms.size(); ++i)
        if (!put(s.terms.vars[i], sign * s.terms.coeffs[i], pos + i))
            return false;
    return true;
}

// The library call and the handle, shared by the forms of addLConstr.
PyObject *lconstr_add(PyObject *self, Target &t, std::vector<int> &ind, std::vector<double> &val,
                      bool clean, char sense, double rhs, PyObject *name)
{
    Ref name_holder;
    const char *cname = name_text(name, name_holder);
    if (!cname)
        return nullptr;
    int n = static_cast<int>(ind.size());
    if (clean)
        clean_row(n, ind.data(), val.data());
    int numbered = immediate_mode(self);
    Ref list = numbered < 0 ? Ref() : Ref::steal(handle_list(self, HandleKind::kConstr));
    if (!list)
        return nullptr;
    int code = HVXaddconstr(t.ptr, n, clean ? ind.data() : nullptr, clean ? val.data() : nullptr,
                            sense, rhs, cname);
    if (code)
        return raise_error(code, self);
    return append_numbered(list, HandleKind::kConstr, t.capsule, numbered == 1);
}

// The left side of a linear row: a LinExpr, one Var, or a number; `c` is
// set to minus its constant.  false with an exception.
bool read_left(PyObject *lhs, LSide &left, double &c)
{
    if (exact_linexpr(lhs)) {
        if (!read_lside(lhs, left))
            return false;
        c = 0.0 - left.terms.constant;
    } else if (is_var(lhs)) {
        left.count = -1;
        left.single = lhs;
    } else {
        double d = 0.0;
        if (!to_double(lhs, d))
            return false;
        c = 0.0 - d;
    }
    return true;
}

// A family's sum (lhs) against a plain number (rhs): the row's terms read
// in place, c the right-hand side.  false (no exception) for any other pair,
// which the caller reads as usual.  Runs no Python code.
bool recalled_lrow(PyObject *capsule, PyObject *lhs, PyObject *rhs, std::vector<int> &ind,
                   std::vector<double> &val, double &c)
{
    if (!PyFloat_CheckExact(rhs) && !PyLong_CheckExact(rhs))
        return false;
    const double d = PyFloat_CheckExact(rhs) ? PyFloat_AS_DOUBLE(rhs) : PyLong_AsDouble(rhs);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();   // out of range: the usual path refuses it
        return false;
    }
    double constant = 0.0;
    if (!recall_linear_columns(capsule, lhs, ind, val, constant))
        return false;
    c = 0.0 - constant;
    c += d;
    return true;
}

// A second positional argument (`second`, None when absent) names the row
// only while `name` is left empty; otherwise the call is refused with
// `refusal`.  false with the exception set.
bool second_argument_names(PyObject *second, PyObject *&name, const char *refusal)
{
    if (second == Py_None)
        return true;
    int plain = PyObject_RichCompareBool(name, empty_str(), Py_EQ);
    if (plain < 0)
        return false;
    if (!plain) {
        raise_error(0, refusal);
        return false;
    }
    name = second;
    return true;
}

// The TempConstr form's row, named by its second argument when given.
PyObject *lconstr_temp_add(PyObject *self, Target &t, std::vector<int> &ind,
                           std::vector<double> &val, char sense_byte, double c, PyObject *sense,
                           PyObject *name)
{
    if (!second_argument_names(sense, name, "Invalid sense or name to Model.addLConstr"))
        return nullptr;
    return lconstr_add(self, t, ind, val, true, sense_byte, c, name);
}

PyObject *lconstr_temp(PyObject *self, Target &t, PyObject *tc, PyObject *sense, PyObject *rhs,
                       PyObject *name, bool &foreign)
{
    if (rhs != Py_None)
        return raise_error(0, "Invalid argument to Model.addLConstr");
    Ref tsense, lhs, trhs;
    char sense_byte = 0;
    if (PyObject *side[3]; tempconstr_sides_in_place(tc, side)) {
        lhs = Ref::borrow(side[0]);
        tsense = Ref::borrow(side[1]);
        trhs = Ref::borrow(side[2]);
        if (!to_char(tsense, sense_byte))
            return nullptr;
    } else {
        tsense = Ref::steal(attr(tc, "_sense"));
        if (!tsense || !to_char(tsense, sense_byte))
            return nullptr;
        lhs = Ref::steal(attr(tc, "_lhs"));
        trhs = lhs ? Ref::steal(attr(tc, "_rhs")) : Ref();
        if (!trhs)
            return nullptr;
    }
    double c = 0.0, d = 0.0;
    {
        std::vector<int> ind;
        std::vector<double> val;
        if (recalled_lrow(t.capsule, lhs, trhs, ind, val, c))
            return lconstr_temp_add(self, t, ind, val, sense_byte, c, sense, name);
    }

    LSide left, right;
    if (!read_left(lhs.get(), left, c))
        return nullptr;
    if (to_double(trhs, d)) {
        c += d;
    } else {
        if (!PyErr_ExceptionMatches(PyExc_Exception))
            return nullptr;
        PyErr_Clear();
        if (exact_linexpr(trhs)) {
            if (!read_lside(trhs, right))
                return nullptr;
            c += right.terms.constant;
        } else {
            right.count = -1;   // taken as one variable, tested when filled
            right.single = trhs.get();
        }
    }

    size_t p = left.width();
    std::vector<int> ind(p + right.width());
    std::vector<double> val(ind.size());
    if (!fill_lside(t.capsule, left, 1.0, ind.data(), val.data(), 0, foreign) ||
        !fill_lside(t.capsule, right, -1.0, ind.data(), val.data(), p, foreign))
        return nullptr;
    return lconstr_temp_add(self, t, ind, val, sense_byte, c, sense, name);
}

PyObject *lconstr_pieces(PyObject *self, Target &t, PyObject *lhs, PyObject *sense, PyObject *rhs,
                         PyObject *name, bool &foreign)
{
    double c = 0.0, d = 0.0;
    if (PyUnicode_Check(sense) && PyUnicode_GET_LENGTH(sense) > 0) {
        // The sense is read without running Python code, as the number is.
        std::vector<int> ind;
        std::vector<double> val;
        char sense_byte = 0;
        if (recalled_lrow(t.capsule, lhs, rhs, ind, val, c) && first_char(sense, sense_byte))
            return lconstr_add(self, t, ind, val, true, sense_byte, c, name);
    }
    LSide left, right;
    if (!read_left(lhs, left, c))
        return nullptr;
    if (exact_linexpr(rhs)) {
        if (!read_lside(rhs, right))
            return nullptr;
        c += right.terms.constant;
    } else if (is_var(rhs)) {
        right.count = -1;
        right.single = rhs;
    } else if (to_double(rhs, d)) {
        c += d;
    } else {
        if (!PyErr_ExceptionMatches(PyExc_Exception))
            return nullptr;
        PyErr_Clear();   // without a sense the right side is ignored
        if (sense != Py_None)
            return raise_error(0, "Invalid argument to Model.addLConstr");
    }

    size_t p = left.width();
    size_t n = p + right.width();
    if (n > 0) {
        char sense_byte = 0;
        if (!first_char(sense, sense_byte))
            return nullptr;
        std::vector<int> ind(n);
        std::vector<double> val(n);
        if (!fill_lside(t.capsule, left, 1.0, ind.data(), val.data(), 0, foreign) ||
            !fill_lside(t.capsule, right, -1.0, ind.data(), val.data(), p, foreign))
            return nullptr;
        return lconstr_add(self, t, ind, val, true, sense_byte, c, name);
    }
    std::vector<int> ind;
    std::vector<double> val;
    if (sense == Py_None) {
        // The truth-value form: True is the row 0 <= 0, False 0 <= -1.
        if (rhs != Py_None || !PyBool_Check(lhs))
            return raise_error(0, "Invalid argument to Model.addLConstr");
        return lconstr_add(self, t, ind, val, false, '<', c != 0.0 ? 0.0 : -1.0, name);
    }
    char sense_byte = 0;
    if (!first_char(sense, sense_byte))
        return nullptr;
    return lconstr_add(self, t, ind, val, false, sense_byte, c, name);
}

PyObject *Model_addLConstr(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs,
                           PyObject *name)
{
    Target t;
    if (!t.open(self) || model_setup(self) < 0)
        return nullptr;
    bool foreign = false;
    PyObject *r = is_tempconstr(lhs) ? lconstr_temp(self, t, lhs, sense, rhs, name, foreign)
                                     : lconstr_pieces(self, t, lhs, sense, rhs, name, foreign);
    if (r || foreign)
        return r;
    // One error for every refusal after the set-up; the cause stays
    // reachable as the context.
    return replace_error(nullptr, 0, "Invalid argument to Model.addLConstr");
}

// ---------------------------------------------------------------- the row adder

// Fills index and value arrays from a linear part, each variable tested.
// A row's time goes to waiting on the memory of its variables: their
// entries are read in place, fetched a few terms ahead.
bool fill_row(PyObject *capsule, const expr::LinearTerms &terms, std::vector<int> &ind,
              std::vector<double> &val)
{
    const auto n = static_cast<Py_ssize_t>(terms.size());
    ind.resize(terms.size());
    val.resize(terms.size());
    // Setting up a batch costs a few lookups: a short row reads each
    // variable the generic way.
    std::optional<HandleBatch> batch;
    if (n >= 8)
        batch.emplace(HandleKind::kVar);
    PyObject *const *vars = terms.vars.data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (batch)
            batch->ahead(vars, i, n);
        if (!row_position(capsule, vars[i], ind[i], batch ? &*batch : nullptr))
            return false;
        val[i] = terms.coeffs[i];
    }
    return true;
}

PyObject *add_quadratic_row(PyObject *self, Target &t, PyObject *expr, PyObject *sense,
                            PyObject *lower, PyObject *upper, PyObject *name)
{
    // The library's quadratic constraint takes one bound: a range would
    // silently lose its lower bound.
    double lo = 0.0;
    if (!bound_value(lower, lo))
        return nullptr;
    if (lo > -kInfinity)
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Range constraints cannot be quadratic");

    expr::QuadraticTerms q;
    if (expr::read_quadratic(expr, q) < 0)
        return nullptr;
    std::vector<int> lind;
    std::vector<double> lval;
    if (!fill_row(t.capsule, q.linear, lind, lval))
        return nullptr;
    int ln = static_cast<int>(lind.size());
    clean_row(ln, lind.data(), lval.data());

    size_t qn = q.size();
    std::vector<int> rows(qn), cols(qn);
    std::vector<double> qval(qn);
    for (size_t i = 0; i < qn; ++i) {
        if (!row_position(t.capsule, q.vars1[i], rows[i]) ||
            !row_position(t.capsule, q.vars2[i], cols[i]))
            return nullptr;
        qval[i] = q.coeffs[i];
    }
    int qcount = static_cast<int>(qn);
    HVXclean3(&qcount, rows.data(), cols.data(), qval.data());

    double up = 0.0;
    if (!bound_value(upper, up))
        return nullptr;
    up -= q.linear.constant;
    char sense_byte = 0;
    if (!first_char(sense, sense_byte))
        return nullptr;
    Ref name_holder;
    const char *cname = name_text(name, name_holder);
    Ref list = cname ? Ref::steal(handle_list(self, HandleKind::kQConstr)) : Ref();
    if (!list)
        return nullptr;
    int code = HVXaddqconstr(t.ptr, ln, lind.data(), lval.data(), qcount, rows.data(), cols.data(),
                             qval.data(), sense_byte, up, cname);
    if (code)
        return raise_error(code, self);
    // A quadratic constraint is numbered by the next update in every mode.
    return append_numbered(list, HandleKind::kQConstr, t.capsule, false);
}

// Model.__addConstr(expr - rhs, sense, lower, upper, name) for a number
// rhs (0.0: the expression as it stands).  Taking rhs apart spares a
// LinExpr for the difference on the common path `expr <= number`.
//
// `minus` (a Var or a LinExpr of the base type, or null) is subtracted from
// the expression term by term, as `expr - minus` would, without making that
// difference: the row `x <= y` reads both sides in place.
PyObject *add_row(PyObject *self, PyObject *expr, PyObject *sense, PyObject *lower, PyObject *upper,
                  PyObject *name, double rhs = 0.0, bool count_range = false,
                  PyObject *minus = nullptr)
{
    Target t;
    if (!t.open(self) || model_setup(self) < 0)
        return nullptr;
    // A NaN lower bound would read as "none" below, leaving a one-sided row
    // where a range was asked for (and counted): refused before anything is
    // added.
    if (PyFloat_Check(lower) && std::isnan(PyFloat_AS_DOUBLE(lower)))
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Range bound is NaN");
    Ref made;
    PyObject *one_var = nullptr;
    if (is_var(expr)) {
        one_var = expr;
    } else if (!expr::is_linexpr(expr) && !expr::is_quadexpr(expr)) {
        if (!is_number(expr))
            return raise_error(0, "Invalid argument to Model.addConstr");
        // The constructor refuses a NaN constant.
        made = Ref::steal(
            PyObject_CallOneArg(reinterpret_cast<PyObject *>(expr::linexpr_type()), expr));
        if (!made)
            return nullptr;
        expr = made.get();
    }
    if (expr::is_quadexpr(expr))
        return add_quadratic_row(self, t, expr, sense, lower, upper, name);

    expr::LinearTerms terms;
    std::vector<int> ind;
    std::vector<double> val;
    // A sum of a family's variables comes with their positions.  When the
    // sense and bounds are read without running Python code (nothing can
    // change the expression or write a handle until the row's arrays are
    // filled), its terms are read in place.
    const bool recalled = !one_var && !minus && PyUnicode_Check(sense) && PyUnicode_GET_LENGTH(sense) > 0 &&
                          PyFloat_CheckExact(upper) && PyFloat_CheckExact(lower) &&
                          recall_linear_columns(t.capsule, expr, ind, val, terms.constant);
    if (recalled) {
        // read: the positions are in ind
    } else if (one_var) {
        terms.vars.push_back(Py_NewRef(one_var));
        terms.coeffs.push_back(1.0);
    } else if (expr::read_linear(expr, terms) < 0) {
        return nullptr;
    }
    if (minus && is_var(minus)) {
        terms.vars.push_back(Py_NewRef(minus));
        terms.coeffs.push_back(-1.0);
    } else if (minus) {
        expr::LinearTerms right;
        if (expr::read_linear(minus, right) < 0)
            return nullptr;
        for (size_t k = 0; k < right.size(); ++k) {
            terms.vars.push_back(Py_NewRef(right.vars[k]));
            terms.coeffs.push_back(-right.coeffs[k]);
        }
        terms.constant -= right.constant;
    }
    char sense_byte = 0;
    if (!first_char(sense, sense_byte))
        return nullptr;
    double up = 0.0, lo = 0.0;
    if (!bound_value(upper, up) || !bound_value(lower, lo))
        return nullptr;
    double constant = terms.constant - rhs;
    up -= constant;
    bool range = lo > -kInfinity;
    if (range)
        lo -= constant;

    if (!recalled) {
        ind.resize(terms.size());
        if (recall_term_columns(t.capsule, terms.vars.data(), terms.size(), ind.data()))
            val = terms.coeffs;
        else if (!fill_row(t.capsule, terms, ind, val))
            return nullptr;
    }
    int n = static_cast<int>(ind.size());
    clean_row(n, ind.data(), val.data());
    Ref name_holder;
    const char *cname = name_text(name, name_holder);
    if (!cname)
        return nullptr;
    int numbered = immediate_mode(self);
    Ref list = numbered < 0 ? Ref() : Ref::steal(handle_list(self, HandleKind::kConstr));
    if (!list)
        return nullptr;
    int code = range ? HVXaddrangeconstr(t.ptr, n, ind.data(), val.data(), lo, up, cname)
                     : HVXaddconstr(t.ptr, n, ind.data(), val.data(), sense_byte, up, cname);
    if (code)
        return raise_error(code, self);
    Ref handle = Ref::steal(append_numbered(list, HandleKind::kConstr, t.capsule, numbered == 1));
    if (!handle)
        return nullptr;
    // In immediate mode the library gives a range a slack column at the
    // update when both bounds it received reach their limits or neither
    // does; the placeholders follow the very same bounds (shifted by the
    // expression's constant), so the two never disagree.
    if (count_range && range && numbered == 1 && (lo <= -1e25) == (up >= 1e25) &&
        model_count_range(self) < 0)
        return nullptr;
    return handle.release();
}

// Model.__addConstr: adds one linear or range row from its parts.
PyObject *Model_addConstrRow(PyObject *self, PyObject *expr, PyObject *sense, PyObject *lower,
                             PyObject *upper, PyObject *name)
{
    return add_row(self, expr, sense, lower, upper, name);
}

PyObject *less_equal()
{
    static PyObject *s = PyUnicode_InternFromString("<");
    return s;
}

PyObject *minus_infinity()
{
    static PyObject *v = PyFloat_FromDouble(-kInfinity);
    return v;
}

PyObject *zero_float()
{
    static PyObject *v = PyFloat_FromDouble(0.0);
    return v;
}

// ---------------------------------------------------------------- addRange

const char kAddRangeDoc[] =
    "ROUTINE:\n  addRange(expr, lower, upper, name=\"\")\n\n"
    "PURPOSE:\n  Add a range constraint lower <= expr <= upper.  Bounds beyond\n"
    "  1e25 in magnitude are taken as 1e25.\n\n"
    "ARGUMENTS:\n"
    "  expr: a linear expression (LinExpr or Var).\n"
    "  lower (float): lower bound.\n"
    "  upper (float): upper bound.\n"
    "  name (str): name of the constraint.\n\n"
    "RETURN VALUE:\n  The new Constr.\n\n"
    "EXAMPLE:\n  c = model.addRange(x + y, 1.0, 2.0, \"r0\")";

PyObject *range_limit(bool upper)
{
    static PyObject *lo = PyFloat_FromDouble(-1e25);
    static PyObject *hi = PyFloat_FromDouble(1e25);
    return upper ? hi : lo;
}

PyObject *add_range(PyObject *self, PyObject *expr, PyObject *lower, PyObject *upper,
                    PyObject *name)
{
    Target t;
    if (!t.open(self) || model_setup(self) < 0)
        return nullptr;
    PyObject *lo_limit = range_limit(false), *hi_limit = range_limit(true);
    int below = PyObject_RichCompareBool(lo_limit, lower, Py_GT);
    int above = below < 0 ? -1 : PyObject_RichCompareBool(hi_limit, upper, Py_LT);
    if (above < 0)
        return nullptr;
    // The row adder counts the range's placeholder once the row exists: a
    // refused range leaves none behind.
    return add_row(self, expr, less_equal(), below ? lo_limit : lower, above ? hi_limit : upper,
                   name, 0.0, true);
}

// 1 when `expr` belongs to the matrix layer (an MVar, MLinExpr or
// MQuadExpr), which the single-row entries do not take: the refusal then
// names the entry and the call that adds such constraints.
int refuse_matrix_side(PyObject *expr, const char *message)
{
    for (const char *cls : {"MLinExpr", "MQuadExpr", "MVar"}) {
        int r = isinstance_module_class(expr, cls);
        if (r < 0)
            return -1;
        if (r) {
            raise_error(0, message);
            return 1;
        }
    }
    return 0;
}

PyObject *Model_addRange(PyObject *self, PyObject *expr, PyObject *lower, PyObject *upper,
                         PyObject *name)
{
    if (refuse_matrix_side(expr, "Invalid argument to Model.addRange: add a range of a matrix "
                                 "expression with Model.addConstr(expr >= lower) and "
                                 "Model.addConstr(expr <= upper)") != 0)
        return nullptr;
    return add_range(self, expr, lower, upper, name);
}

// A True or False left side: the row 0 <= 0, always met, or 1 <= 0, never.
PyObject *add_truth_row(PyObject *self, PyObject *lhs, PyObject *name)
{
    Ref constant = Ref::steal(PyLong_FromLong(lhs == Py_True ? 0 : 1));
    if (!constant)
        return nullptr;
    return add_row(self, constant, less_equal(), minus_infinity(), zero_float(), name);
}

// lhs - rhs for the (lhs, sense, rhs) form; a None lhs is refused with
// `none_message`.  New reference, or NULL with an exception.
PyObject *lhs_minus_rhs(PyObject *lhs, PyObject *rhs, const char *none_message)
{
    if (lhs == Py_None)
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, none_message);
    return PyNumber_Subtract(lhs, rhs);
}

// ---------------------------------------------------------------- addQConstr

const char kAddQConstrDoc[] =
    "ROUTINE:\n  addQConstr(lhs, sense=None, rhs=None, name=\"\")\n\n"
    "PURPOSE:\n  Add a quadratic constraint.\n\n"
    "ARGUMENTS:\n"
    "  lhs: a TempConstr (x*x + y*y <= 1), or the left side.\n"
    "  sense: the sense ('<', '>' or '='); with a TempConstr, the name.\n"
    "  rhs: the right side.\n"
    "  name (str): name of the constraint.\n\n"
    "RETURN VALUE:\n  The new QConstr (a Constr when the constraint is linear).\n\n"
    "EXAMPLE:\n  qc = model.addQConstr(x*x + y*y <= 1, \"disc\")";

const char kQConstrMatrix[] = "Invalid argument to Model.addQConstr: add a constraint of a "
                              "matrix expression with Model.addConstr";

PyObject *Model_addQConstr(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs,
                           PyObject *name)
{
    if (is_tempconstr(lhs)) {
        Ref l = Ref::steal(attr(lhs, "_lhs"));
        Ref r = l ? Ref::steal(attr(lhs, "_rhs")) : Ref();
        Ref diff = r ? Ref::steal(PyNumber_Subtract(l, r)) : Ref();
        Ref s = diff ? Ref::steal(attr(lhs, "_sense")) : Ref();
        if (!s || refuse_matrix_side(diff, kQConstrMatrix) != 0)
            return nullptr;
        return add_row(self, diff, s, minus_infinity(), zero_float(),
                       sense != Py_None ? sense : name);
    }
    if (PyBool_Check(lhs)) {
        return add_truth_row(self, lhs, name);
    }
    Ref diff = Ref::steal(
        lhs_minus_rhs(lhs, rhs, "Invalid None value for lhs when calling Model.addQConstr"));
    if (!diff || refuse_matrix_side(diff, kQConstrMatrix) != 0)
        return nullptr;
    return add_row(self, diff, sense, minus_infinity(), zero_float(), name);
}

// ---------------------------------------------------------------- addConstr

const char kAddConstrDoc[] =
    "ROUTINE:\n  addConstr(constr, name=\"\")\n\n"
    "PURPOSE:\n  Add one constraint written with operators: linear or quadratic\n"
    "  comparisons, ranges (expr == [lb, ub]), general expressions\n"
    "  (z == max_(x, y)), indicators ((b == 1) >> (x <= 2)) and matrix\n"
    "  comparisons.\n\n"
    "ARGUMENTS:\n"
    "  constr (TempConstr): the constraint; True or False add a constraint\n"
    "    that always or never holds.\n"
    "  name (str): name of the constraint.\n\n"
    "RETURN VALUE:\n  The new Constr, QConstr, GenConstr, MConstr, MQConstr or\n"
    "  MGenConstr.\n\n"
    "EXAMPLE:\n  c = model.addConstr(x + y <= 1, \"c0\")\n"
    "  g = model.addConstr(z == max_(x, y))\n\n"
    "NOTE:\n  The form addConstr(lhs, sense, rhs, name) is deprecated.";

PyObject *equal_sense()
{
    static PyObject *s = PyUnicode_InternFromString("=");
    return s;
}

PyObject *name_key()
{
    static PyObject *kw = Py_BuildValue("(s)", "name");
    return kw;
}

// Calls self.<method>(*args, name=name), a builder that other parts of the
// model supply; a clear error while the class has none.
PyObject *call_builder(PyObject *self, const char *method, const char *what,
                       std::initializer_list<PyObject *> args, PyObject *name)
{
    Ref found =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), method));
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
        PyErr_Format(PyExc_NotImplementedError, "%s cannot be added: Model.%s is not available",
                     what, method);
        return nullptr;
    }
    std::vector<PyObject *> stack;
    stack.push_back(self);
    stack.insert(stack.end(), args.begin(), args.end());
    stack.push_back(name);
    // self and the positional arguments; the name follows as the keyword.
    return PyObject_VectorcallMethod(intern(method), stack.data(), stack.size() - 1, name_key());
}

// The variable of a side `1.0 * var` (coefficient within 1e-6 of 1): 1 with
// `var` and the side's constant, 0 when the side is anything else, -1.
int single_var_side(PyObject *side, Ref &var, double &constant)
{
    if (!expr::is_linexpr(side))
        return 0;
    expr::LinearTerms t;
    if (expr::read_linear(side, t) < 0)
        return -1;
    if (t.size() != 1 || !is_var(t.vars[0]) || !(std::fabs(t.coeffs[0] - 1.0) < 1e-6))
        return 0;
    var = Ref::borrow(t.vars[0]);
    constant = t.constant;
    return 1;
}

// A general expression on the right: the left side must be one variable,
// without a constant (it could not reach the general constraint).
PyObject *dispatch_genexpr(PyObject *self, PyObject *tlhs, PyObject *tsense, PyObject *trhs,
                           PyObject *name)
{
    int eq = PyObject_RichCompareBool(tsense, equal_sense(), Py_EQ);
    if (eq < 0)
        return nullptr;
    Ref var;
    double constant = 0.0;
    int single = eq ? single_var_side(tlhs, var, constant) : 0;
    if (single < 0)
        return nullptr;
    if (!single || constant != 0.0)
        return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                           "General expressions can only be equal to a single var");
    Ref method = Ref::steal(attr(trhs, "_addAsConstr"));
    if (!method)
        return nullptr;
    PyObject *stack[] = {self, var.get(), name};
    return PyObject_Vectorcall(method, stack, 2, name_key());
}

PyObject *indicator_refused()
{
    return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                       "Indicator constraints can only be triggered by a "
                       "single binary variable at a given value");
}

// (trigger) >> (constraint): the trigger is `var == value` (a constant of
// the trigger's left side moves to the value) or a matrix comparison of
// variables with values.
PyObject *dispatch_indicator(PyObject *self, PyObject *trigger, PyObject *triggered, PyObject *name)
{
    Ref tlhs = Ref::steal(attr(trigger, "_lhs"));
    if (!tlhs)
        return nullptr;
    Ref binvar, binval;
    int matrix = expr::is_linexpr(tlhs) ? 0 : isinstance_module_class(tlhs, "MLinExpr");
    if (matrix < 0)
        return nullptr;
    if (matrix) {
        PyObject *convert = module_global("_convert_mle_to_predvar_predval");
        Ref pair = convert ? Ref::steal(PyObject_CallOneArg(convert, tlhs)) : Ref();
        Ref seq =
            pair ? Ref::steal(PySequence_Fast(pair, "cannot unpack non-iterable object")) : Ref();
        if (!seq)
            return nullptr;
        if (PySequence_Fast_GET_SIZE(seq.get()) != 2) {
            PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd",
                         PySequence_Fast_GET_SIZE(seq.get()));
            return nullptr;
        }
        binvar = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), 0));
        binval = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), 1));
        if (binvar.get() == Py_None)
            binvar = Ref();
    } else {
        binval = Ref::steal(attr(trigger, "_rhs"));
        if (!binval)
            return nullptr;
        double constant = 0.0;
        int single = single_var_side(tlhs, binvar, constant);
        if (single < 0)
            return nullptr;
        if (single && constant != 0.0) {
            // b + c == v triggers at b == v - c.
            double value = 0.0;
            if (!is_number(binval) || !to_double(binval, value))
                return indicator_refused();
            binval = Ref::steal(PyFloat_FromDouble(value - constant));
            if (!binval)
                return nullptr;
        }
    }
    if (!binvar)
        return indicator_refused();
    Ref tsense = Ref::steal(attr(trigger, "_sense"));
    if (!tsense)
        return nullptr;
    int eq = PyObject_RichCompareBool(tsense, equal_sense(), Py_EQ);
    if (eq < 0)
        return nullptr;
    if (!eq)
        return indicator_refused();
    return call_builder(self, "addGenConstrIndicator", "Indicator constraints",
                        {binvar.get(), binval.get(), triggered}, name);
}

int is_real(PyObject *o)
{
    if (PyFloat_Check(o) || PyLong_Check(o))
        return 1;
    PyObject *numbers = module_global("numbers");
    Ref real = numbers ? Ref::steal(PyObject_GetAttrString(numbers, "Real")) : Ref();
    return real ? PyObject_IsInstance(o, real) : -1;
}

PyObject *dispatch_range(PyObject *self, PyObject *tlhs, PyObject *bounds, PyObject *name)
{
    if (PyTuple_Check(bounds))
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Range constraint requires a list [lb,ub]");
    if (PyList_GET_SIZE(bounds) != 2)
        return raise_error(HVX_ERROR_INVALID_ARGUMENT, "Range constraint requires two values");
    Ref lb = Ref::borrow(PyList_GET_ITEM(bounds, 0));
    Ref ub = Ref::borrow(PyList_GET_ITEM(bounds, 1));
    for (PyObject *b : {lb.get(), ub.get()}) {
        int real = is_real(b);
        if (real < 0)
            return nullptr;
        if (!real)
            return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                               "Range constraint requires numeric values");
    }
    if (model_overrides(self, ModelMethod::kAddRange))
        return call_method(self, "addRange", {tlhs, lb.get(), ub.get(), name});
    return add_range(self, tlhs, lb, ub, name);
}

PyObject *dispatch_temp(PyObject *self, PyObject *tc, PyObject *name)
{
    Ref sides[3];
    if (!tempconstr_sides(tc, sides))
        return nullptr;
    Ref &tlhs = sides[0], &tsense = sides[1], &trhs = sides[2];
    // Scalar expressions and variables are never matrix operands; the class
    // tests are spared on the common path.
    bool scalar_side = expr::is_linexpr(tlhs) || expr::is_quadexpr(tlhs) || is_var(tlhs);
    if (!scalar_side) {
        int m = isinstance_module_class(tlhs, "MLinExpr");
        if (m < 0)
            return nullptr;
        if (m)
            return call_builder(self, "_addNDConstr", "Matrix constraints",
                                {tlhs.get(), tsense.get()}, name);
        m = isinstance_module_class(tlhs, "MQuadExpr");
        if (m < 0)
            return nullptr;
        if (m)
            return call_builder(self, "_addNDQConstr", "Matrix quadratic constraints",
                                {tlhs.get(), tsense.get()}, name);
        if (is_genexpr(tlhs))
            return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                               "General expressions can only appear on the "
                               "right hand side of a constraint");
    }
    if (is_genexpr(trhs))
        return dispatch_genexpr(self, tlhs, tsense, trhs, name);
    int eq = PyObject_RichCompareBool(tsense, intern("I"), Py_EQ);
    if (eq < 0)
        return nullptr;
    if (eq)
        return dispatch_indicator(self, tlhs, trhs, name);
    if (PyList_Check(trhs) || PyTuple_Check(trhs)) {
        eq = PyObject_RichCompareBool(tsense, equal_sense(), Py_EQ);
        if (eq < 0)
            return nullptr;
        if (eq)
            return dispatch_range(self, tlhs, trhs, name);
    }
    if (expr::is_linexpr(tlhs) && (PyFloat_CheckExact(trhs) || PyLong_CheckExact(trhs))) {
        double rhs = PyFloat_CheckExact(trhs) ? PyFloat_AS_DOUBLE(trhs) : PyLong_AsDouble(trhs);
        if (rhs == -1.0 && PyErr_Occurred())
            PyErr_Clear();   // out of the double range: the subtraction reports it
        else if (!std::isnan(rhs))
            return add_row(self, tlhs, tsense, minus_infinity(), zero_float(), name, rhs);
    }
    // A plain expression against one variable or another plain expression
    // (x <= y, x + y <= 2 * z): the row is read from both sides.
    if (exact_linexpr(tlhs) && (exact_kind(trhs, HandleKind::kVar) || exact_linexpr(trhs)))
        return add_row(self, tlhs, tsense, minus_infinity(), zero_float(), name, 0.0, false,
                       trhs);
    Ref diff = Ref::steal(PyNumber_Subtract(tlhs, trhs));
    if (!diff)
        return nullptr;
    return add_row(self, diff, tsense, minus_infinity(), zero_float(), name);
}

PyObject *g_own_addconstr = nullptr;   // strong: the function bound as Model.addConstr

PyObject *Model_addConstr(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs,
                          PyObject *name)
{
    return add_constr(self, lhs, sense, rhs, name);
}

}   // namespace

PyObject *building::add_constr(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs,
                               PyObject *name)
{
    if (is_tempconstr(lhs)) {
        // The documented call is addConstr(tc, name): a second positional
        // argument names the constraint on every path.
        PyObject *cname = sense != Py_None ? sense : name;
        if (rhs == Py_None && PyUnicode_CheckExact(cname)) {
            Py_ssize_t size = 0;
            const char *text = PyUnicode_AsUTF8AndSize(cname, &size);
            if (text && !std::memchr(text, 0, static_cast<size_t>(size))) {
                RowRun run(self, false);
                PyObject *made = nullptr;
                int taken = add_short_row(run, lhs, text, made);
                if (taken)
                    return taken > 0 ? made : nullptr;
            } else if (!text) {
                PyErr_Clear();   // the general path reports it
            }
        }
        return dispatch_temp(self, lhs, cname);
    }
    if (PyBool_Check(lhs)) {
        if (rhs != Py_None)
            return raise_error(0, "Invalid argument to Model.addConstr");
        if (!second_argument_names(sense, name, "Invalid argument to Model.addConstr"))
            return nullptr;
        return add_truth_row(self, lhs, name);
    }
    // A bare expression or variable: its subtraction of None would only
    // complain about NoneType.
    if (lhs != Py_None && sense == Py_None && rhs == Py_None) {
        PyErr_Format(PyExc_TypeError,
                     "Model.addConstr() takes a constraint written with <=, >= or ==, such as "
                     "addConstr(x + y <= 3), not a lone %.200s; or call "
                     "addLConstr(lhs, sense, rhs)",
                     Py_TYPE(lhs)->tp_name);
        return nullptr;
    }
    Ref diff = Ref::steal(
        lhs_minus_rhs(lhs, rhs, "Invalid None value for lhs when calling Model.addConstr"));
    if (!diff)
        return nullptr;
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "Deprecated, pass a TempConstr or use Model.addLConstr", 1) < 0)
        return nullptr;
    return add_row(self, diff, sense, minus_infinity(), zero_float(), name);
}

bool building::RowRun::ready()
{
    if (epoch_ != 0 && epoch_ == library_epoch::current())
        return true;
    epoch_ = 0;
    Target t;
    int numbered = -1;
    Ref list;
    if (t.open(model_) && model_setup(model_) == 0 && (numbered = immediate_mode(model_)) >= 0)
        list = Ref::steal(handle_list(model_, HandleKind::kConstr));
    if (!list) {
        PyErr_Clear();
        return false;
    }
    capsule_ = std::move(t.capsule);
    ptr_ = t.ptr;
    list_ = std::move(list);
    numbered_ = numbered == 1;
    epoch_ = library_epoch::current();
    return true;
}

int building::add_short_row(RowRun &run, PyObject *tc, const char *cname, PyObject *&out)
{
    // Rows of up to this many terms go to the library from arrays on the
    // stack; longer ones take the general path.
    constexpr size_t kShort = 16;
    PyObject *side[3];
    if (!tempconstr_sides_in_place(tc, side))
        return 0;
    PyObject *lhs = side[0], *sense = side[1], *rhs = side[2];
    if (!PyUnicode_CheckExact(sense) || PyUnicode_GET_LENGTH(sense) != 1)
        return 0;
    const Py_UCS4 ch = PyUnicode_READ_CHAR(sense, 0);
    if (ch != '<' && ch != '>' && ch != '=')
        return 0;
    expr::LinearView left, right;
    if (!expr::view_linear(lhs, left) || left.n > kShort)
        return 0;
    PyObject *const var_type = var_class();
    double rhs_value = 0.0;
    PyObject *right_var = nullptr;
    if (PyFloat_CheckExact(rhs)) {
        rhs_value = PyFloat_AS_DOUBLE(rhs);
    } else if (PyLong_CheckExact(rhs)) {
        rhs_value = PyLong_AsDouble(rhs);
        if (rhs_value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return 0;
        }
    } else if (reinterpret_cast<PyObject *>(Py_TYPE(rhs)) == var_type) {
        right_var = rhs;
    } else if (!expr::view_linear(rhs, right)) {
        return 0;
    }
    if (std::isnan(rhs_value))
        return 0;
    const size_t n = left.n + (right_var ? 1 : right.n);
    if (n > kShort || !run.ready())
        return 0;
    int ind[kShort];
    double val[kShort];
    // Each variable must be exactly a Var, numbered in this model, with its
    // entries where the class keeps them; anything else (a refusal
    // included) is the general path's.
    auto put = [&](PyObject *var, double coeff, size_t at) {
        if (reinterpret_cast<PyObject *>(Py_TYPE(var)) != var_type)
            return false;
        int raw = kBadIndex;
        if (run.vars_) {
            if (run.vars_->capsule(var) != run.capsule_.get())
                return false;
            raw = run.vars_->index(var);
        } else {
            PyObject *theirs, *entry;
            if (!handle_entries_in_place(var, HandleKind::kVar, theirs, entry) ||
                theirs != run.capsule_.get() || !PyLong_CheckExact(entry))
                return false;
            int overflow = 0;
            const long v = PyLong_AsLongAndOverflow(entry, &overflow);
            if (!overflow && v > kBadIndex && v <= INT_MAX)
                raw = static_cast<int>(v);
        }
        if (raw == kBadIndex) {
            PyErr_Clear();
            return false;
        }
        ind[at] = decode_index(raw);
        val[at] = coeff;
        return ind[at] >= 0;
    };
    for (size_t k = 0; k < left.n; ++k)
        if (!put(left.terms[k].var[0], left.terms[k].coeff, k))
            return 0;
    double constant = left.constant;
    if (right_var) {
        if (!put(right_var, -1.0, left.n))
            return 0;
    } else {
        for (size_t k = 0; k < right.n; ++k)
            if (!put(right.terms[k].var[0], -right.terms[k].coeff, left.n + k))
                return 0;
        constant -= right.constant;
    }
    // As the general path computes it: the row's constant moved to the
    // right-hand side.
    constant = constant - rhs_value;
    double up = 0.0;
    up -= constant;
    int count = static_cast<int>(n);
    HVXclean2(&count, ind, val);
    int code = HVXaddconstr(run.ptr_, count, ind, val, static_cast<char>(ch & 0xff), up, cname);
    if (code) {
        raise_error(code, run.model_);
        return -1;
    }
    PyObject *list = run.list_.get();
    Ref index = Ref::steal(PyLong_FromSsize_t(run.numbered_ ? PyList_GET_SIZE(list) : -1));
    Ref handle = !index        ? Ref()
                 : run.constrs_ ? Ref::steal(run.constrs_->make(run.capsule_.get(), index.get()))
                                : Ref::steal(new_constr(run.capsule_.get(), index.get()));
    if (!handle || PyList_Append(list, handle.get()) < 0)
        return -1;
    out = handle.release();
    return 1;
}

int building::own_addconstr(PyObject *model)
{
    Ref found = Ref::steal(
        PyObject_GetAttr(reinterpret_cast<PyObject *>(Py_TYPE(model)), intern("addConstr")));
    return found ? found.get() == g_own_addconstr : -1;
}

void model_building_members(ClassBuilder &b)
{
    b.method({"addVar",
              Forward<Model_addVar>,
              {"self", "lb=0.0", "ub=1e100", "obj=0.0", "vtype='C'", "name=''", "column=None"},
              kAddVarDoc});
    b.method({"addLConstr",
              Forward<Model_addLConstr>,
              {"self", "lhs", "sense=None", "rhs=None", "name=''"},
              kAddLConstrDoc});
    model_private_method(b, {"__addConstr",
                             Forward<Model_addConstrRow>,
                             {"self", "expr", "sense", "lower", "upper", "name"}});
    b.method({"addConstr",
              Forward<Model_addConstr>,
              {"self", "lhs", "sense=None", "rhs=None", "name=''"},
              kAddConstrDoc});
    if (!b.failed())
        g_own_addconstr = Py_XNewRef(PyDict_GetItemString(b.dict(), "addConstr"));
    b.method({"addQConstr",
              Forward<Model_addQConstr>,
              {"self", "lhs", "sense=None", "rhs=None", "name=''"},
              kAddQConstrDoc});
    b.method({"addRange",
              Forward<Model_addRange>,
              {"self", "expr", "lower", "upper", "name=''"},
              kAddRangeDoc});
    key_members(b);
    family_members(b);
}

}   // namespace halvexpy
