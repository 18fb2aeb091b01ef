// model_coeffs.cpp: Model.getCoeff, chgCoeff, getCol, getRow and getQCRow.
//
// Each reader asks the library twice (the size, then the data) and builds a
// new result from the model's own handles; nothing is kept on the model and
// nothing calls update.  Linear and quadratic constraints are numbered
// separately, so every argument is checked for its kind first: a QConstr
// given where a Constr is due (or a Constr for a Var) would otherwise name
// another object at the same position.  For the same reason every handle
// must be this model's own: another model's names a position there.
#include "binding/forward.h"
#include "binding/module_class.h"
#include "env/env_util.h"
#include "expr/expr_api.h"
#include "model/model.h"
#include "objects/handle_common.h"

#include <vector>

namespace halvexpy {

namespace {

// ---------------------------------------------------------------- arguments

// The kind a handle (or a one-element matrix object) stands for: 0 when it
// is none of the handle classes.  -1 with an exception.
int kind_of(PyObject *o)
{
    // The loop relies on the HandleKind values running from 1 to 5 in the order of the table in
    // kind_name. A kind numbered 6 would fall through here and be taken for no handle at all.
    for (int k = 1; k <= 5; ++k)
        if (is_handle(o, static_cast<HandleKind>(k)))
            return k;
    // Reached only for objects that are no plain handle. Each matrix class counts as the kind of
    // its elements, so an MConstr gives 2 and passes where a Constr is due, while an MVar in the
    // same place is refused as a Var.
    static const struct {
        const char *cls;
        int kind;
    } kMatrix[] = {{"MVar", 1}, {"MConstr", 2}, {"MQConstr", 4}, {"MGenConstr", 5}};
    for (const auto &m : kMatrix) {
        // The result has three outcomes: negative is a failed check and must be passed on as -1,
        // positive is a match, and zero moves on to the next class.
        int r = isinstance_module_class(o, m.cls);
        if (r != 0)
            return r < 0 ? -1 : m.kind;
    }
    return 0;
}

const char *kind_name(int kind)
{
    // Slot 0 is a filler that lets the kind serve directly as the index; numbers outside 1 to 5
    // give the empty string instead of reading past the table.
    static const char *const names[] = {"", "Var", "Constr", "SOS", "QConstr", "GenConstr"};
    return kind >= 1 && kind <= 5 ? names[kind] : "";
}

// Refuses a handle of another kind than `want` (other objects are left to
// the caller's own checks).  false with HalvexError set.
bool check_kind(PyObject *o, HandleKind want, const char *role)
{
    int kind = kind_of(o);
    if (kind < 0)
        return false;
    // With `want` kVar (1) and a Constr handle (2), the message reads "Variable must be a Var, not
    // a Constr". Kind 0 passes, so an unrelated object is refused later, when its position is
    // asked for.
    if (kind != 0 && kind != static_cast<int>(want)) {
        Ref text = Ref::steal(PyUnicode_FromFormat(
            "%s must be a %s, not a %s", role, kind_name(static_cast<int>(want)), kind_name(kind)));
        // If formatting the text failed, that exception is already pending and is left in place.
        if (text)
            raise_error(HVX_ERROR_INVALID_ARGUMENT, text.get());
        return false;
    }
    return true;
}

// __cindex__() of the argument as a 32-bit position; false with an exception.
bool cindex(PyObject *o, int &out)
{
    Ref pos = Ref::steal(handle_cindex_of(o));
    // When the `__cindex__` step fails, `out` is not written, so callers must not use it after a
    // false result.
    return pos && env_support::number_to_int(pos, out);
}

// The live count of variables or linear constraints (numbered at the last
// update).  false with an exception.
bool live_count(PyObject *model, const char *key, long &out)
{
    // Setup runs before the stored count is read. `key` is the attribute name in its mangled form,
    // as in `_Model__livevars`.
    if (model_setup(model) < 0)
        return false;
    Ref v = Ref::steal(model_state(model, key));
    if (!v)
        return false;
    // PyLong_AsLong returns -1 both for the number -1 and for a failure, so only a pending
    // exception marks the failure.
    out = PyLong_AsLong(v);
    return !(out == -1 && PyErr_Occurred());
}

// A position checked against a live count.
bool within(PyObject *model, int pos, const char *key, const char *message)
{
    long live = 0;
    if (!live_count(model, key, live))
        return false;
    // Valid positions run from 0 to live - 1. With 3 live entries, position 2 passes, while 3 and
    // -1 are both refused with the caller's message.
    if (pos < 0 || pos >= live) {
        raise_error(HVX_ERROR_NOT_IN_MODEL, message);
        return false;
    }
    return true;
}

bool library(PyObject *model, HVXmodel *&m)
{
    // Callers return at once on false and raise nothing themselves, so they count on model_ptr to
    // have set the exception.
    m = model_ptr(model);
    return m != nullptr;
}

// The handle at a position of one of the model's lists (borrowed from the
// list, which `list` keeps alive).
PyObject *handle_at(PyObject *list, int pos)
{
    // PyList_GET_ITEM does no bounds check, and the positions come from the library, so a list
    // shorter than the library's numbering must be caught here.
    if (pos < 0 || pos >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return PyList_GET_ITEM(list, pos);
}

// ---------------------------------------------------------------- single coefficients

PyObject *Model_getCoeff(PyObject *self, PyObject *constr, PyObject *var)
{
    // The variable is checked first, so when both arguments are of the wrong kind the message is
    // about the variable.
    if (!check_kind(var, HandleKind::kVar, "Variable") ||
        !check_kind(constr, HandleKind::kConstr, "Constraint"))
        return nullptr;
    int vpos = 0, cpos = 0;
    if (!cindex(var, vpos) || !cindex(constr, cpos))
        return nullptr;
    // The capsule is fetched once and serves both ownership checks and the pointer unwrapped
    // below, so the handles are compared with the very model that is read.
    Ref capsule = Ref::steal(model_live_capsule(self));
    if (!capsule || !require_owned_by(capsule, var, "Variable not in model") ||
        !require_owned_by(capsule, constr, "Constraint not in model"))
        return nullptr;
    // Ownership does not prove that a handle has a live position, so both positions are checked
    // against the counts before the library sees them.
    if (!within(self, vpos, "_Model__livevars", "Variable not in model") ||
        !within(self, cpos, "_Model__liveconstrs", "Constraint not in model"))
        return nullptr;
    HVXmodel *m = nullptr;
    if (!unwrap(capsule.get(), m))
        return nullptr;
    double value = 0.0;
    // The library takes the constraint position before the variable position. Both are plain ints,
    // so the compiler would not notice a swap.
    int rc = HVXgetcoeff(m, cpos, vpos, &value);
    if (rc != 0)
        return raise_error(rc, self);
    return PyFloat_FromDouble(value);
}

PyObject *Model_chgCoeff(PyObject *self, PyObject *constr, PyObject *var, PyObject *newvalue)
{
    // The extract helpers receive the model as well as the handle and return a negative number on
    // failure. This replaces the separate position, owner and range steps of getCoeff.
    int vpos = extract_varlike_cindex(var, self);
    if (vpos < 0)
        return nullptr;
    if (!check_kind(constr, HandleKind::kConstr, "Constraint"))
        return nullptr;
    int cpos = extract_constrlike_cindex(constr, self);
    if (cpos < 0)
        return nullptr;
    double value = 0.0;
    // The number is converted after both handles have been accepted, so a bad handle is reported
    // before a bad value.
    if (!real_value(newvalue, value))
        return nullptr;
    HVXmodel *m = nullptr;
    if (!library(self, m))
        return nullptr;
    // The library call takes arrays of constraint positions, variable positions and values. With a
    // count of 1, the addresses of the three locals serve as arrays of one element.
    int rc = HVXchgcoeffs(m, 1, &cpos, &vpos, &value);
    if (rc != 0)
        return raise_error(rc, self);
    return none();
}

// ---------------------------------------------------------------- columns and rows

// The library's two-call reader for one column or row.
using VectorReader = int (*)(HVXmodel *, size_t *, size_t *, int *, double *, int, int);

// Fills `ind` and `val` in parallel: entry i of one belongs to entry i of the other. For a column
// with 3 nonzeros the first call sets count to 3, both vectors grow to 3, and the second call
// fills them. On false an exception is set.
bool read_vector(PyObject *self, VectorReader reader, int pos, std::vector<int> &ind,
                 std::vector<double> &val)
{
    HVXmodel *m = nullptr;
    if (!library(self, m))
        return false;
    size_t count = 0;
    // Null arrays ask for the count alone; the trailing 1 asks for a single row or column starting
    // at `pos`.
    int rc = reader(m, &count, nullptr, nullptr, nullptr, pos, 1);
    if (rc != 0) {
        raise_error(rc, self);
        return false;
    }
    ind.resize(count);
    val.resize(count);
    // The reader wants a start offset for each vector requested. Only one is requested, so a
    // single element is room enough, and its value is not used afterwards.
    size_t beg = 0;
    rc = reader(m, &count, &beg, ind.data(), val.data(), pos, 1);
    if (rc != 0) {
        raise_error(rc, self);
        return false;
    }
    // resize filled the vectors with zeros. If the second call reports fewer entries, the unused
    // tail must go, or it would be read as extra entries at position 0.
    if (count < ind.size()) {
        ind.resize(count);
        val.resize(count);
    }
    return true;
}

PyObject *Model_getCol(PyObject *self, PyObject *var)
{
    if (!check_kind(var, HandleKind::kVar, "Variable"))
        return nullptr;
    int pos = 0;
    if (!cindex(var, pos) || !require_owned(self, var, "Variable not in model") ||
        !within(self, pos, "_Model__livevars", "Variable not in model"))
        return nullptr;
    std::vector<int> ind;
    std::vector<double> val;
    if (!read_vector(self, HVXXgetvars, pos, ind, val))
        return nullptr;
    // Entries of a column are numbered by constraint, so the positions in `ind` are looked up in
    // the constraint list; getRow does the reverse.
    Ref constrs = Ref::steal(model_list(self, HandleKind::kConstr));
    if (!constrs)
        return nullptr;
    Py_ssize_t n = static_cast<Py_ssize_t>(ind.size());
    Ref coeffs = Ref::steal(PyList_New(n));
    Ref handles = Ref::steal(PyList_New(n));
    if (!coeffs || !handles)
        return nullptr;
    // PyList_SET_ITEM takes over a reference. The handle is only borrowed from `constrs` and needs
    // a new one, while the fresh float is handed over as it is. An early return may leave empty
    // slots, which a list can be destroyed with.
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *c = handle_at(constrs, ind[static_cast<size_t>(i)]);
        if (!c)
            return nullptr;
        PyList_SET_ITEM(handles.get(), i, Py_NewRef(c));
        PyObject *v = PyFloat_FromDouble(val[static_cast<size_t>(i)]);
        if (!v)
            return nullptr;
        PyList_SET_ITEM(coeffs.get(), i, v);
    }
    PyObject *column = column_class();
    if (!column)
        return raise_error(-1, "Column class is not available");
    // Column receives the coefficients first and the constraints second.
    return PyObject_CallFunctionObjArgs(column, coeffs.get(), handles.get(), nullptr);
}

PyObject *Model_getRow(PyObject *self, PyObject *constr)
{
    if (!check_kind(constr, HandleKind::kConstr, "Constraint"))
        return nullptr;
    int pos = extract_constrlike_cindex(constr, self);
    if (pos < 0)
        return nullptr;
    std::vector<int> ind;
    std::vector<double> val;
    if (!read_vector(self, HVXXgetconstrs, pos, ind, val))
        return nullptr;
    Ref vars = Ref::steal(model_list(self, HandleKind::kVar));
    if (!vars)
        return nullptr;
    std::vector<PyObject *> handles(ind.size());   // borrowed from `vars`
    for (size_t i = 0; i < ind.size(); ++i)
        if (!(handles[i] = handle_at(vars, ind[i])))
            return nullptr;
    // The constant is 0.0 because the right-hand side is not part of the result: a row 2x + 3y <=
    // 5 comes back as 2x + 3y. `vars` must stay alive up to this call, since the handle array
    // holds no references.
    return expr::new_linexpr(0.0, ind.size(), val.data(), handles.data());
}

PyObject *Model_getQCRow(PyObject *self, PyObject *qc)
{
    if (!check_kind(qc, HandleKind::kQConstr, "Constraint"))
        return nullptr;
    int pos = extract_constrlike_cindex(qc, self);
    if (pos < 0)
        return nullptr;
    HVXmodel *m = nullptr;
    if (!library(self, m))
        return nullptr;
    // A quadratic constraint has two parts with separate counts: position and value for the linear
    // terms, and row, column and value for the quadratic ones. For x*x + 2 x*y + 3 x, that is one
    // linear and two quadratic terms.
    int nlin = 0, nquad = 0;
    int rc = HVXgetqconstr(m, pos, &nlin, nullptr, nullptr, &nquad, nullptr, nullptr, nullptr);
    if (rc != 0)
        return raise_error(rc, self);
    // Raising a negative count to 0 keeps the conversion to size_t from turning it into a huge
    // length.
    std::vector<int> lind(static_cast<size_t>(std::max(nlin, 0)));
    std::vector<double> lval(lind.size());
    std::vector<int> qrow(static_cast<size_t>(std::max(nquad, 0))), qcol(qrow.size());
    std::vector<double> qval(qrow.size());
    rc = HVXgetqconstr(m, pos, &nlin, lind.data(), lval.data(), &nquad, qrow.data(), qcol.data(),
                       qval.data());
    if (rc != 0)
        return raise_error(rc, self);
    // The smaller of buffer size and reported count is kept, so counts of 3 and then 5 still leave
    // 3. Only `lind` and `qrow` are cut; their sizes are the term counts used from here on, and
    // the other arrays may be longer.
    lind.resize(std::min(lind.size(), static_cast<size_t>(std::max(nlin, 0))));
    qrow.resize(std::min(qrow.size(), static_cast<size_t>(std::max(nquad, 0))));
    Ref vars = Ref::steal(model_list(self, HandleKind::kVar));
    if (!vars)
        return nullptr;
    std::vector<PyObject *> lvars(lind.size()), vars1(qrow.size()), vars2(qrow.size());
    for (size_t i = 0; i < lind.size(); ++i)
        if (!(lvars[i] = handle_at(vars, lind[i])))
            return nullptr;
    // Each quadratic term needs a handle for both factors; for a square the two positions are the
    // same and so are the handles.
    for (size_t i = 0; i < qrow.size(); ++i)
        if (!(vars1[i] = handle_at(vars, qrow[i])) || !(vars2[i] = handle_at(vars, qcol[i])))
            return nullptr;
    return expr::new_quadexpr(0.0, lind.size(), lval.data(), lvars.data(), qrow.size(), qval.data(),
                              vars1.data(), vars2.data());
}

// ---------------------------------------------------------------- docs

const char kGetCoeffDoc[] =
    "ROUTINE:\n  getCoeff(constr, var)\n\n"
    "PURPOSE:\n  Read one coefficient of the linear constraint matrix.\n\n"
    "ARGUMENTS:\n  constr (Constr): the constraint.\n  var (Var): the variable.\n\n"
    "RETURN VALUE:\n  The coefficient (0.0 when the variable is not in the constraint).\n\n"
    "EXAMPLE:\n  print(model.getCoeff(c0, x))";

const char kChgCoeffDoc[] =
    "ROUTINE:\n  chgCoeff(constr, var, newvalue)\n\n"
    "PURPOSE:\n  Change one coefficient of the linear constraint matrix.  The change\n"
    "  takes effect at the next update.\n\n"
    "ARGUMENTS:\n  constr (Constr): the constraint.\n  var (Var): the variable.\n"
    "  newvalue (float): the new coefficient.\n\n"
    "RETURN VALUE:\n  None.\n\n"
    "EXAMPLE:\n  model.chgCoeff(c0, x, 2.0)";

const char kGetColDoc[] =
    "ROUTINE:\n  getCol(var)\n\n"
    "PURPOSE:\n  Read the column of a variable: its coefficients in the linear\n"
    "  constraints.\n\n"
    "ARGUMENTS:\n  var (Var): the variable.\n\n"
    "RETURN VALUE:\n  A Column.\n\n"
    "EXAMPLE:\n  col = model.getCol(x)";

const char kGetRowDoc[] = "ROUTINE:\n  getRow(constr)\n\n"
                          "PURPOSE:\n  Read the left-hand side of a linear constraint.\n\n"
                          "ARGUMENTS:\n  constr (Constr): the constraint.\n\n"
                          "RETURN VALUE:\n  A LinExpr (without the right-hand side).\n\n"
                          "EXAMPLE:\n  print(model.getRow(c0))";

const char kGetQCRowDoc[] = "ROUTINE:\n  getQCRow(qc)\n\n"
                            "PURPOSE:\n  Read the left-hand side of a quadratic constraint.\n\n"
                            "ARGUMENTS:\n  qc (QConstr): the constraint.\n\n"
                            "RETURN VALUE:\n  A QuadExpr (without the right-hand side).\n\n"
                            "EXAMPLE:\n  print(model.getQCRow(qc0))";

}   // namespace

void model_coeff_members(ClassBuilder &b)
{
    // The argument names follow the parameter order of the C++ function, `self` included, so a
    // change to one list must be made in the other.
    b.method({"getCoeff", Forward<Model_getCoeff>, {"self", "constr", "var"}, kGetCoeffDoc});
    b.method(
        {"chgCoeff", Forward<Model_chgCoeff>, {"self", "constr", "var", "newvalue"}, kChgCoeffDoc});
    b.method({"getCol", Forward<Model_getCol>, {"self", "var"}, kGetColDoc});
    b.method({"getRow", Forward<Model_getRow>, {"self", "constr"}, kGetRowDoc});
    b.method({"getQCRow", Forward<Model_getQCRow>, {"self", "qc"}, kGetQCRowDoc});
}

}   // namespace halvexpy
