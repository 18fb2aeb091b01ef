// tempconstr.cpp: the temporary constraint `TempConstr` (unit tempconstr).
//
// A TempConstr carries `_lhs`, `_sense` and `_rhs` from a comparison to the
// model method that consumes it.  It checks nothing about its sides; the
// only work at construction, when a side is a matrix expression, is folding
// the sides into lhs - rhs, so that the consumers see one matrix expression
// compared with 0.0.
#include "objects/handle_common.h"

#include "cpython/cpython.h"

#include <initializer_list>

namespace halvexpy {

using namespace objects;

namespace {

PyObject *g_tempconstr_class = nullptr;   // strong, process lifetime

const char *const kTempConstrDoc =
    "Temporary constraint object: the intermediate result of building a\n"
    "constraint with overloaded operators (x + y <= 1, z == max_(x, y),\n"
    "(b == 1) >> (x <= 2)).  Pass it to Model.addConstr to add it to a model.";

// Operands that are never matrix objects: the common comparisons with
// numbers, variables and expressions skip the matrix-class lookups.
bool plainly_scalar(PyObject *o)
{
    return o == Py_None || PyFloat_CheckExact(o) || PyLong_CheckExact(o) || is_var(o) ||
           is_expression(o) || is_genexpr(o) || is_tempconstr(o);
}

// 1 when `o` is an instance of one of the module's classes `names`, which
// are read by name; plainly scalar operands are 0 at once.  -1 on error.
int instance_of_any(PyObject *o, std::initializer_list<const char *> names)
{
    if (plainly_scalar(o))
        return 0;
    for (const char *cls : names) {
        int r = isinstance_module_class(o, cls);
        if (r != 0)
            return r;
    }
    return 0;
}

// item()'s ValueError for an MVar of another size than one set equal to a
// general expression, said with the call to use: a general constraint has
// one resultant variable.
void many_resultants(PyObject *mvar)
{
    Ref shape = shape_instead_of_error(mvar);
    if (!shape)
        return;
    PyErr_Format(PyExc_ValueError,
                 "MVar of shape %R set equal to a general expression, which has one resultant "
                 "variable: add one constraint per element, such as "
                 "model.addConstr(mvar[i] == abs_(x[i]))",
                 shape.get());
}

// Applies the folding rules to lhs and rhs in place (both new references).
bool fold_operands(Ref &lhs, Ref &rhs)
{
    if (plainly_scalar(lhs.get()) && plainly_scalar(rhs.get()))
        return true;
    int lhs_mvar = isinstance_module_class(lhs.get(), "MVar");
    if (lhs_mvar < 0)
        return false;
    if (lhs_mvar && is_genexpr(rhs.get())) {
        // A one-element matrix variable set equal to a general expression
        // stands for its sole variable.
        Ref item = Ref::steal(PyObject_CallMethodNoArgs(lhs.get(), intern("item")));
        if (!item) {
            if (PyErr_ExceptionMatches(PyExc_ValueError))
                many_resultants(lhs.get());
            return false;
        }
        PyObject *linexpr = module_global("LinExpr");
        if (!linexpr)
            return false;
        Ref expr = Ref::steal(PyObject_CallOneArg(linexpr, item.get()));
        if (!expr)
            return false;
        lhs = std::move(expr);
        return true;
    }
    int matrix = lhs_mvar ? 1 : is_matrix_expression(lhs.get());
    if (matrix == 0)
        matrix = is_matrix_expression(rhs.get());
    if (matrix < 0)
        return false;
    if (matrix) {
        Ref diff = Ref::steal(PyNumber_Subtract(lhs.get(), rhs.get()));
        if (!diff)
            return false;
        Ref zero = Ref::steal(PyFloat_FromDouble(0.0));
        if (!zero)
            return false;
        lhs = std::move(diff);
        rhs = std::move(zero);
    }
    return true;
}

// The names of the three sides, in the order they are set.
PyObject *side_name(int k)
{
    static PyObject *const names[3] = {intern("_lhs"), intern("_sense"), intern("_rhs")};
    return names[k];
}

// Stores the three sides through `store` (the instance's setattr path).
template <class Store>
bool init_sides(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs, Store store)
{
    Ref l = Ref::borrow(lhs);
    Ref r = Ref::borrow(rhs);
    if (!fold_operands(l, r))
        return false;
    return store(self, side_name(0), l.get()) == 0 && store(self, side_name(1), sense) == 0 &&
           store(self, side_name(2), r.get()) == 0;
}

// Where the three sides of an instance of the TempConstr class itself live
// in its inline values, found on the class and confirmed on an instance
// made the generic way.  Holds while the class keeps its version tag and
// its shared key table (a descriptor of one of the names, added to the
// class, moves the tag).
struct SideSlots {
    PyTypeObject *type = nullptr;
    unsigned int version = 0;
    cpython::KeysStamp keys;
    int slot[3] = {-1, -1, -1};
    bool found = false;   // the three slots exist and differ
    bool confirmed = false;   // an instance read back the same through them
};
SideSlots g_sides;

// The slots when they are known to hold for the class, else null.
const int *known_side_slots()
{
    if (!kSpeedCaches || !cpython::kInlineValues || !g_tempconstr_class)
        return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(g_tempconstr_class);
    const unsigned int version = cpython::type_version(type);
    const cpython::KeysStamp keys = cpython::shared_keys_stamp(type);
    if (g_sides.type != type || version == 0 || g_sides.version != version ||
        !(g_sides.keys == keys)) {
        g_sides = SideSlots{};
        g_sides.type = type;
        g_sides.version = version;
        g_sides.keys = keys;
        if (version == 0 || !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) ||
            !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
            type->tp_getattro != PyObject_GenericGetAttr ||
            type->tp_setattro != PyObject_GenericSetAttr)
            return nullptr;
        for (int k = 0; k < 3; ++k) {
            if (cpython::type_lookup(type, side_name(k)))
                return nullptr;
            g_sides.slot[k] = cpython::shared_key_slot(type, side_name(k));
            if (g_sides.slot[k] < 0)
                return nullptr;
        }
        const int *sl = g_sides.slot;
        g_sides.found = sl[0] != sl[1] && sl[1] != sl[2] && sl[0] != sl[2];
        return nullptr;
    }
    return g_sides.found && g_sides.confirmed ? g_sides.slot : nullptr;
}

// After the generic store on a new instance: the slots are relied on once
// its inline values hold exactly what was stored, in that order.
void confirm_side_slots(PyObject *self)
{
    if (!g_sides.found || g_sides.confirmed || Py_TYPE(self) != g_sides.type)
        return;
    PyObject **values = cpython::inline_values(self);
    if (!values)
        return;
    PyObject *read[3];
    for (int k = 0; k < 3; ++k) {
        read[k] = cpython::generic_getattr_quiet(self, side_name(k));
        if (!read[k])
            PyErr_Clear();
    }
    bool same = true;
    for (int k = 0; k < 3; ++k) {
        same = same && read[k] && values[g_sides.slot[k]] == read[k];
        Py_XDECREF(read[k]);
    }
    if (same)
        g_sides.confirmed = true;
    else
        g_sides.found = false;
}

PyObject *TempConstr_init(PyObject *self, PyObject *lhs, PyObject *sense, PyObject *rhs)
{
    if (!init_sides(self, lhs, sense, rhs, PyObject_SetAttr))
        return nullptr;
    return none();
}

// str() of the side stored under `attr`.
PyObject *side_text(PyObject *self, const char *attr)
{
    Ref side = Ref::steal(PyObject_GetAttr(self, intern(attr)));
    return side ? PyObject_Str(side.get()) : nullptr;
}

PyObject *TempConstr_repr(PyObject *self)
{
    Ref lhs_text = Ref::steal(side_text(self, "_lhs"));
    if (!lhs_text)
        return nullptr;
    const char *op = " == ";
    struct Choice {
        const char *constant, *fallback, *text;
    };
    for (const Choice &c :
         {Choice{"LESS_EQUAL", "<", " <= "}, Choice{"GREATER_EQUAL", ">", " >= "}}) {
        Ref sense = Ref::steal(PyObject_GetAttr(self, intern("_sense")));
        if (!sense)
            return nullptr;
        Ref constant = Ref::steal(hvx_sense(c.constant, c.fallback));
        if (!constant)
            return nullptr;
        int eq = PyObject_RichCompareBool(sense.get(), constant.get(), Py_EQ);
        if (eq < 0)
            return nullptr;
        if (eq) {
            op = c.text;
            break;
        }
    }
    Ref rhs_text = Ref::steal(side_text(self, "_rhs"));
    if (!rhs_text)
        return nullptr;
    return PyUnicode_FromFormat("<halvex.TempConstr: %U%s%U>", lhs_text.get(), op, rhs_text.get());
}

PyObject *TempConstr_rshift(PyObject *self, PyObject *other)
{
    Ref indicator = Ref::steal(PyUnicode_FromString("I"));
    if (!indicator)
        return nullptr;
    return new_tempconstr(self, indicator.get(), other);
}

PyObject *tempconstr_compare(PyObject *, PyObject *)
{
    return raise_error(0, "Constraint comparison not implemented");
}

PyObject *TempConstr_bool(PyObject *)
{
    return raise_error(0, "Constraint has no bool value (are you trying \"lb <= expr <= ub\"?)");
}

}   // namespace

PyObject *tempconstr_class() { return g_tempconstr_class; }

bool is_tempconstr(PyObject *o) { return is_of_class(o, g_tempconstr_class); }

int is_matrix_expression(PyObject *o)
{
    return instance_of_any(o, {"MVar", "MLinExpr", "MQuadExpr"});
}

int is_linear_matrix_expression(PyObject *o) { return instance_of_any(o, {"MVar", "MLinExpr"}); }

PyObject *new_tempconstr(PyObject *lhs, PyObject *sense, PyObject *rhs)
{
    if (!g_tempconstr_class) {
        PyErr_SetString(PyExc_RuntimeError, "TempConstr class is not ready");
        return nullptr;
    }
    static PyObject *empty = PyTuple_New(0);
    if (!empty)
        return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(g_tempconstr_class);
    const int *slots = known_side_slots();
    Ref self = Ref::steal(PyBaseObject_Type.tp_new(type, empty, nullptr));
    if (!self)
        return nullptr;
    if (slots && plainly_scalar(lhs) && plainly_scalar(rhs)) {
        // What the generic store does for the three entries of a new
        // instance: each value into its slot, the slots into the order
        // record in the order set.
        PyObject **values = cpython::inline_values(self.get());
        if (values && !values[slots[0]] && !values[slots[1]] && !values[slots[2]] &&
            cpython::record_inline_sets(values, slots, 3)) {
            values[slots[0]] = Py_NewRef(lhs);
            values[slots[1]] = Py_NewRef(sense);
            values[slots[2]] = Py_NewRef(rhs);
            return self.release();
        }
    }
    if (!init_sides(self.get(), lhs, sense, rhs, PyObject_GenericSetAttr))
        return nullptr;
    if (!slots)
        confirm_side_slots(self.get());
    return self.release();
}

bool tempconstr_sides_in_place(PyObject *tc, PyObject *sides[3])
{
    if (Py_TYPE(tc) != reinterpret_cast<PyTypeObject *>(g_tempconstr_class))
        return false;
    const int *slots = known_side_slots();
    PyObject **values = slots ? cpython::inline_values(tc) : nullptr;
    if (!values || !values[slots[0]] || !values[slots[1]] || !values[slots[2]])
        return false;
    for (int k = 0; k < 3; ++k)
        sides[k] = values[slots[k]];
    return true;
}

bool tempconstr_sides(PyObject *tc, Ref sides[3])
{
    if (Py_TYPE(tc) == reinterpret_cast<PyTypeObject *>(g_tempconstr_class)) {
        if (const int *slots = known_side_slots()) {
            PyObject **values = cpython::inline_values(tc);
            if (values && values[slots[0]] && values[slots[1]] && values[slots[2]]) {
                for (int k = 0; k < 3; ++k)
                    sides[k] = Ref::borrow(values[slots[k]]);
                return true;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        sides[k] = Ref::steal(PyObject_GetAttr(tc, side_name(k)));
        if (!sides[k])
            return false;
    }
    return true;
}

int unit_tempconstr(PyObject *module)
{
    ClassBuilder b("TempConstr", kTempConstrDoc);
    b.method({"__init__", Forward<TempConstr_init>, {"self", "lhs", "sense", "rhs"}})
        .method({"__repr__", Forward<TempConstr_repr>, {"self"}})
        .method({"__rshift__", Forward<TempConstr_rshift>, {"self", "other"}})
        .method({"__le__", Forward<tempconstr_compare>, {"self", "rhs"}})
        .method({"__ge__", Forward<tempconstr_compare>, {"self", "rhs"}})
        .method({"__bool__", Forward<TempConstr_bool>, {"self"}});
    return finish_class(b, module, g_tempconstr_class);
}

}   // namespace halvexpy
