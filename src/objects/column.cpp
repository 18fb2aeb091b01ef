// column.cpp: the column record `Column` (unit column).
//
// A column is a pair of parallel lists in the instance dictionary:
// `_coeffs` (floats) and `_constrs` (Constr handles).  Invariants kept by
// every method: both lists have the same length and every constraint is a
// Constr.  Each method checks and converts all of its input before it
// touches either list, so a refused call leaves the column as it was.
#include "binding/iterable.h"
#include "objects/handle_common.h"

#include <unordered_map>
#include <vector>

namespace halvexpy {

using namespace objects;

namespace {

// Filled in through finish_class when unit_column runs. Column_copy calls it and is_column tests
// against it, so both depend on that setup having been done.
PyObject *g_column_class = nullptr;   // strong, process lifetime

const char *const kColumnDoc =
    "Halvex column object.\n\n"
    "ROUTINE:\n"
    "  Column(coeffs=None, constrs=None)\n\n"
    "PURPOSE:\n"
    "  The constraint coefficients of one variable: a list of (coefficient,\n"
    "  linear constraint) pairs.  Pass it to Model.addVar to place a new\n"
    "  variable into existing constraints; Model.getCol returns one.\n\n"
    "ARGUMENTS:\n"
    "  coeffs: A coefficient, or a list of coefficients.\n"
    "  constrs: A Constr, or a list of Constr objects of the same length.\n\n"
    "RETURN VALUE:\n"
    "  A new column; empty when both arguments are omitted.\n\n"
    "EXAMPLE:\n"
    "  col = Column([1.0, 2.0], [c0, c1])\n\n"
    "NOTES:\n"
    "  Methods: addTerms, remove, getCoeff, getConstr, size, clear, copy.\n";

const char *const kAddTermsDoc =
    "ROUTINE:\n"
    "  addTerms(coeffs, constrs)\n\n"
    "PURPOSE:\n"
    "  Append one term, or one term per pair of list elements.\n\n"
    "ARGUMENTS:\n"
    "  coeffs: A coefficient, or a list of coefficients.\n"
    "  constrs: A Constr, or a list of Constr objects of the same length.\n\n"
    "RETURN VALUE:\n"
    "  None.\n\n"
    "EXAMPLE:\n"
    "  col.addTerms([1.0, 2.0], [c0, c1])\n";

const char *const kSizeDoc = "ROUTINE:\n"
                             "  size()\n\n"
                             "PURPOSE:\n"
                             "  The number of terms in the column.\n\n"
                             "RETURN VALUE:\n"
                             "  An int.\n\n"
                             "EXAMPLE:\n"
                             "  n = col.size()\n";

const char *const kGetCoeffDoc = "ROUTINE:\n"
                                 "  getCoeff(i)\n\n"
                                 "PURPOSE:\n"
                                 "  The coefficient of term i.\n\n"
                                 "ARGUMENTS:\n"
                                 "  i (int): The position of the term.\n\n"
                                 "RETURN VALUE:\n"
                                 "  A float.\n\n"
                                 "EXAMPLE:\n"
                                 "  print(col.getCoeff(0))\n";

const char *const kGetConstrDoc = "ROUTINE:\n"
                                  "  getConstr(i)\n\n"
                                  "PURPOSE:\n"
                                  "  The constraint of term i.\n\n"
                                  "ARGUMENTS:\n"
                                  "  i (int): The position of the term.\n\n"
                                  "RETURN VALUE:\n"
                                  "  A Constr.\n\n"
                                  "EXAMPLE:\n"
                                  "  print(col.getConstr(0))\n";

const char *const kRemoveDoc = "ROUTINE:\n"
                               "  remove(which)\n\n"
                               "PURPOSE:\n"
                               "  Remove the term at a position, or every term of a constraint.\n\n"
                               "ARGUMENTS:\n"
                               "  which: An int position, or a Constr.\n\n"
                               "RETURN VALUE:\n"
                               "  None.\n\n"
                               "EXAMPLE:\n"
                               "  col.remove(0)\n"
                               "  col.remove(c1)\n";

const char *const kClearDoc = "ROUTINE:\n"
                              "  clear()\n\n"
                              "PURPOSE:\n"
                              "  Remove every term.\n\n"
                              "RETURN VALUE:\n"
                              "  None.\n\n"
                              "EXAMPLE:\n"
                              "  col.clear()\n";

const char *const kCopyDoc =
    "ROUTINE:\n"
    "  copy()\n\n"
    "PURPOSE:\n"
    "  A new column with the same terms (the constraint objects are shared).\n\n"
    "RETURN VALUE:\n"
    "  A Column.\n\n"
    "EXAMPLE:\n"
    "  col2 = col.copy()\n";

// Passes on the result of raise_error, so a method can return this call directly. append_lists
// reports by bool, so it drops the value and returns false itself.
PyObject *refuse(const char *message) { return raise_error(HVX_ERROR_INVALID_ARGUMENT, message); }

// float(o) as a new reference.
PyObject *to_float(PyObject *o) { return PyNumber_Float(o); }

// Binds the attributes to the given list objects and leaves the contents of the old ones alone.
// The attributes take their own references, so the callers' Refs may go out of scope afterwards.
bool set_lists(PyObject *self, PyObject *coeffs, PyObject *constrs)
{
    return PyObject_SetAttr(self, intern("_coeffs"), coeffs) == 0 &&
           PyObject_SetAttr(self, intern("_constrs"), constrs) == 0;
}

// Both lists, as new references; false with an exception.
bool get_lists(PyObject *self, Ref &coeffs, Ref &constrs)
{
    coeffs = Ref::steal(PyObject_GetAttr(self, intern("_coeffs")));
    // The conditional skips the second lookup once the first has failed, so it does not run with
    // an exception pending, and `constrs` alone then tells whether both lookups worked. The Refs
    // hold the column's own list objects, not copies: Column_normalize and Column_remove change
    // the column by writing through them.
    constrs = coeffs ? Ref::steal(PyObject_GetAttr(self, intern("_constrs"))) : Ref();
    return bool(constrs);
}

// Replaces both lists by the terms (coeff, constr) among the first `n` for
// which keep(coeff, constr) is 1; keep gives -1 with an exception to stop.
template <class Keep>
bool keep_terms(PyObject *self, PyObject *coeffs, PyObject *constrs, Py_ssize_t n, Keep keep)
{
    // Kept terms go into fresh lists, in their old order, and the column is switched over only
    // after the loop. A failure in `keep` or in an append therefore leaves the attributes bound to
    // the lists they had. With n = 0 the column gets two new empty lists.
    Ref new_coeffs = Ref::steal(PyList_New(0));
    Ref new_constrs = Ref::steal(PyList_New(0));
    if (!new_coeffs || !new_constrs)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Owned references are needed because `keep` may run Python comparison code, and a
        // borrowed item could be freed if that code changed the list. If the list became shorter,
        // PySequence_GetItem raises instead of reading past the end.
        Ref coeff = Ref::steal(PySequence_GetItem(coeffs, i));
        Ref constr = coeff ? Ref::steal(PySequence_GetItem(constrs, i)) : Ref();
        if (!constr)
            return false;
        int kept = keep(coeff.get(), constr.get());
        if (kept < 0)
            return false;
        if (kept && (PyList_Append(new_coeffs.get(), coeff.get()) < 0 ||
                     PyList_Append(new_constrs.get(), constr.get()) < 0))
            return false;
    }
    return set_lists(self, new_coeffs.get(), new_constrs.get());
}

// Refuses a call with a message naming the types of its arguments: `format`
// holds one %U per argument given (one or two).
PyObject *refuse_types(const char *format, PyObject *a, PyObject *b = nullptr)
{
    // str() of a type gives text such as "<class 'float'>", so Column(2.0, 3) is refused with "No
    // constructor available for Column(<class 'float'>, <class 'int'>)".
    Ref t1 = Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(a))));
    Ref t2 = b ? Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(Py_TYPE(b)))) : Ref();
    // An empty t2 is an error only if `b` was given; with one argument it is the normal case. The
    // two PyUnicode_FromFormat calls below exist so that the number of values passed matches the
    // number of %U in `format`.
    if (!t1 || (b && !t2))
        return nullptr;
    Ref text = Ref::steal(b ? PyUnicode_FromFormat(format, t1.get(), t2.get())
                            : PyUnicode_FromFormat(format, t1.get()));
    if (!text)
        return nullptr;
    return raise_error(HVX_ERROR_INVALID_ARGUMENT, text.get());
}

// Binds two new lists instead of emptying the old ones, so a list object that someone took from
// the attribute earlier keeps its contents.
bool set_empty(PyObject *self)
{
    Ref c = Ref::steal(PyList_New(0));
    Ref k = Ref::steal(PyList_New(0));
    return c && k && set_lists(self, c.get(), k.get());
}

// Appends the items of `items` to the list held under `attr`.
bool extend_attr(PyObject *self, const char *attr, PyObject *items)
{
    Ref target = Ref::steal(PyObject_GetAttr(self, intern(attr)));
    if (!target)
        return false;
    // The call goes through the attribute's own `extend` method, so an object other than a list
    // also works here if it has one.
    Ref r = Ref::steal(PyObject_CallMethodOneArg(target.get(), intern("extend"), items));
    return bool(r);
}

bool append_attr(PyObject *self, const char *attr, PyObject *item)
{
    Ref target = Ref::steal(PyObject_GetAttr(self, intern(attr)));
    if (!target)
        return false;
    // An exact list takes the direct C API call. Anything else, a list subclass included, goes
    // through its `append` method so that an override is respected.
    if (PyList_CheckExact(target.get()))
        return PyList_Append(target.get(), item) == 0;
    Ref r = Ref::steal(PyObject_CallMethodOneArg(target.get(), intern("append"), item));
    return bool(r);
}

// One term: float(coeff) and the constraint.
bool append_single(PyObject *self, PyObject *coeff, PyObject *constr)
{
    // Conversion comes first, so a coefficient that float() rejects is refused before anything is
    // appended. An int 2 is stored as 2.0. The constraint is not checked here: Column_init and
    // Column_addTerms both test is_constr before they call.
    Ref value = Ref::steal(to_float(coeff));
    return value && append_attr(self, "_coeffs", value.get()) &&
           append_attr(self, "_constrs", constr);
}

// The list form: checks lengths and constraint types, converts every
// coefficient, then appends both.  `bad_constr` is the refusal text for an
// element that is not a Constr.
bool append_lists(PyObject *self, PyObject *coeffs, PyObject *constrs, const char *bad_constr)
{
    Py_ssize_t len[2];
    if (!lengths({coeffs, constrs}, len))
        return false;
    const Py_ssize_t ncoeffs = len[0];
    // Two coefficients with one constraint give len = {2, 1} and are refused here, before any
    // element is looked at.
    if (ncoeffs != len[1]) {
        refuse("Array lengths don't match");
        return false;
    }
    // A private copy, so the objects checked in the loop are the ones appended at the end, even if
    // converting a coefficient runs Python code that changes the caller's list. It also provides
    // the real list that PyList_GET_SIZE and PyList_GET_ITEM require.
    Ref constr_list = Ref::steal(PySequence_List(constrs));
    if (!constr_list)
        return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(constr_list.get()); ++i)
        if (!is_constr(PyList_GET_ITEM(constr_list.get(), i))) {
            refuse(bad_constr);
            return false;
        }
    Ref values = Ref::steal(PyList_New(0));
    Ref it = Ref::steal(PyObject_GetIter(coeffs));
    if (!values || !it)
        return false;
    while (PyObject *item = PyIter_Next(it.get())) {
        // PyIter_Next hands over a new reference; `owned` releases it on the early return as well
        // as at the end of each pass.
        Ref owned = Ref::steal(item);
        Ref value = Ref::steal(to_float(item));
        if (!value || PyList_Append(values.get(), value.get()) < 0)
            return false;
    }
    // PyIter_Next returns null both at the end and on failure, so this test is what tells a
    // finished iteration from one that raised halfway.
    if (PyErr_Occurred())
        return false;
    return extend_attr(self, "_coeffs", values.get()) &&
           extend_attr(self, "_constrs", constr_list.get());
}

PyObject *Column_init(PyObject *self, PyObject *coeffs, PyObject *constrs)
{
    // The attributes must exist before the append helpers run, because those look up the lists and
    // add to them. This is also all that Column() needs to be a valid empty column.
    if (!set_empty(self))
        return nullptr;
    // None counts as omitted only when both arguments are None. Column([1.0]) goes on to the type
    // refusal at the end, and Column(None, c0) fails in the float conversion.
    if (coeffs == Py_None && constrs == Py_None)
        return none();
    // The result has three values: positive for iterable, 0 for not, negative with an exception
    // set. The list form needs both arguments to be iterable, so the second is asked only if the
    // first said yes, and the single negative test below covers both calls.
    int list_form = is_iterable(coeffs);
    if (list_form > 0)
        list_form = is_iterable(constrs);
    if (list_form < 0)
        return nullptr;
    if (list_form) {
        if (!append_lists(self, coeffs, constrs, "Only linear constraints allowed"))
            return nullptr;
        return none();
    }
    if (is_constr(constrs)) {
        if (!append_single(self, coeffs, constrs))
            return nullptr;
        return none();
    }
    return refuse_types("No constructor available for Column(%U, %U)", coeffs, constrs);
}

PyObject *Column_repr(PyObject *self)
{
    Ref coeffs, constrs;
    if (!get_lists(self, coeffs, constrs))
        return nullptr;
    Ref pieces = Ref::steal(PyList_New(0));
    Ref head = Ref::steal(PyUnicode_FromString("<halvex.Column: "));
    if (!pieces || !head || PyList_Append(pieces.get(), head.get()) < 0)
        return nullptr;
    Py_ssize_t n = PyObject_Length(coeffs.get());
    if (n < 0)
        return nullptr;
    Ref attr = Ref::steal(PyUnicode_FromString("ConstrName"));
    if (!attr)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref coeff = Ref::steal(PySequence_GetItem(coeffs.get(), i));
        Ref constr = coeff ? Ref::steal(PySequence_GetItem(constrs.get(), i)) : Ref();
        if (!constr)
            return nullptr;
        // The name is asked of the constraint for each term, so printing a column fails with that
        // call's exception if a constraint cannot give its name.
        Ref name =
            Ref::steal(PyObject_CallMethodOneArg(constr.get(), intern("getAttr"), attr.get()));
        if (!name)
            return nullptr;
        // Each piece carries its own trailing space: coefficient 1.0 with the name c0 gives "1.0
        // c0 ", so a space also stands before the closing bracket of a column that has terms.
        Ref piece = Ref::steal(PyUnicode_FromFormat("%S %S ", coeff.get(), name.get()));
        if (!piece || PyList_Append(pieces.get(), piece.get()) < 0)
            return nullptr;
    }
    Ref tail = Ref::steal(PyUnicode_FromString(">"));
    if (!tail || PyList_Append(pieces.get(), tail.get()) < 0)
        return nullptr;
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty)
        return nullptr;
    return PyUnicode_Join(empty.get(), pieces.get());
}

// Merges repeated constraints and drops zero terms. Coefficients [1.0, 2.0, 3.0] on [c0, c1, c0]
// first become [4.0, 2.0, 0], and the filter then leaves [4.0, 2.0] on [c0, c1]. Terms that cancel
// disappear: 1.0 and -1.0 on c0 leave an empty column.
PyObject *Column_normalize(PyObject *self)
{
    Ref coeffs, constrs;
    if (!get_lists(self, coeffs, constrs))
        return nullptr;
    Py_ssize_t n = PyObject_Length(coeffs.get());
    if (n < 0)
        return nullptr;
    // Constr has identity equality and hash, so the first occurrence is
    // found by object identity.
    std::unordered_map<PyObject *, Py_ssize_t> first;
    first.reserve(static_cast<size_t>(n));
    // The map's keys are bare pointers that own nothing. Holding a reference to each key stops its
    // address from being reused by another object during the loop, which would make two different
    // constraints look the same.
    std::vector<Ref> keep_alive;   // constraints used as keys
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref constr = Ref::steal(PySequence_GetItem(constrs.get(), i));
        if (!constr)
            return nullptr;
        // emplace leaves an existing entry alone, so pos->second stays the index of the first
        // occurrence and later repeats are all added to that one place.
        auto [pos, fresh] = first.emplace(constr.get(), i);
        if (fresh) {
            keep_alive.push_back(std::move(constr));
            continue;
        }
        Ref a = Ref::steal(PySequence_GetItem(coeffs.get(), pos->second));
        Ref b = a ? Ref::steal(PySequence_GetItem(coeffs.get(), i)) : Ref();
        Ref sum = b ? Ref::steal(PyNumber_Add(a.get(), b.get())) : Ref();
        // A repeat is set to zero, not deleted, so the indexes stored in `first` and the bound `n`
        // stay right while the lists are walked.
        if (!sum || PySequence_SetItem(coeffs.get(), pos->second, sum.get()) < 0 ||
            PySequence_SetItem(coeffs.get(), i, zero.get()) < 0)
            return nullptr;
    }
    auto nonzero = [&](PyObject *coeff, PyObject *) {
        // The int 0 compares equal to 0.0 and -0.0, so terms that were zero from the start are
        // dropped too, while NaN is unequal to it and is kept. A failed comparison gives -1, which
        // is the stop signal of keep_terms.
        return PyObject_RichCompareBool(coeff, zero.get(), Py_NE);
    };
    if (!keep_terms(self, coeffs.get(), constrs.get(), n, nonzero))
        return nullptr;
    return none();
}

PyObject *Column_addTerms(PyObject *self, PyObject *coeffs, PyObject *constrs)
{
    // A single Constr is recognised before iterability is asked, and `coeffs` must then pass
    // float(): a list of coefficients with one Constr raises from that conversion.
    if (is_constr(constrs)) {
        if (!append_single(self, coeffs, constrs))
            return nullptr;
        return none();
    }
    int iterable = is_iterable(constrs);
    if (iterable < 0)
        return nullptr;
    if (iterable) {
        if (!append_lists(self, coeffs, constrs, "Second argument should be a list of Constr"))
            return nullptr;
        return none();
    }
    return refuse_types("Unsupported data type (%U) for constraint argument", constrs);
}

PyObject *Column_size(PyObject *self)
{
    // Counting one list is enough, because both have the same length.
    Ref coeffs = Ref::steal(PyObject_GetAttr(self, intern("_coeffs")));
    if (!coeffs)
        return nullptr;
    Py_ssize_t n = PyObject_Length(coeffs.get());
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

// getCoeff and getConstr: item i of the list under `attr`.
PyObject *column_item(PyObject *self, PyObject *i, const char *attr)
{
    Ref list = Ref::steal(PyObject_GetAttr(self, intern(attr)));
    if (!list)
        return nullptr;
    // The index reaches the list unchanged, so Python's own rules apply: -1 is the last term and a
    // position out of range raises IndexError.
    return PyObject_GetItem(list.get(), i);
}

// These are named arrays because a string literal cannot be a template argument, and
// Forward<column_item, ...> in unit_column needs the attribute name as one.
constexpr char kCoeffsAttr[] = "_coeffs";
constexpr char kConstrsAttr[] = "_constrs";

PyObject *Column_remove(PyObject *self, PyObject *which)
{
    Ref coeffs, constrs;
    if (!get_lists(self, coeffs, constrs))
        return nullptr;
    if (PyLong_Check(which)) {
        // `_constrs` goes first, so a position out of range fails before either list has changed;
        // with equal lengths the second deletion then finds the same position. Negative positions
        // count from the end. A bool passes PyLong_Check, so True means position 1.
        if (PyObject_DelItem(constrs.get(), which) < 0 || PyObject_DelItem(coeffs.get(), which) < 0)
            return nullptr;
        return none();
    }
    if (!is_constr(which))
        return none();
    Py_ssize_t n = PyObject_Length(coeffs.get());
    if (n < 0)
        return nullptr;
    auto other = [which](PyObject *, PyObject *constr) {
        // Py_NE keeps the terms of other constraints. PyObject_RichCompareBool answers 0 at once
        // for the same object, so repeated occurrences of `which` are all dropped; a constraint
        // that is not in the column removes nothing and raises no error.
        return PyObject_RichCompareBool(constr, which, Py_NE);
    };
    if (!keep_terms(self, coeffs.get(), constrs.get(), n, other))
        return nullptr;
    return none();
}

PyObject *Column_clear(PyObject *self) { return set_empty(self) ? none() : nullptr; }

PyObject *Column_copy(PyObject *self)
{
    Ref coeffs, constrs;
    if (!get_lists(self, coeffs, constrs))
        return nullptr;
    // Passing the lists to the constructor takes its list form, where append_lists fills new
    // lists, so later changes to either column do not reach the other. The class called is
    // g_column_class and not the type of `self`, so a subclass instance is copied to a plain
    // Column.
    return PyObject_CallFunctionObjArgs(g_column_class, coeffs.get(), constrs.get(), nullptr);
}

}   // namespace

PyObject *column_class() { return g_column_class; }

bool is_column(PyObject *o) { return is_of_class(o, g_column_class); }

int unit_column(PyObject *module)
{
    ClassBuilder b("Column", kColumnDoc);
    // The `=None` defaults are what Column_init sees as Py_None for an omitted argument. The names
    // in each entry follow the parameter order of the C++ function, so the two have to be changed
    // together.
    b.method({"__init__", Forward<Column_init>, {"self", "coeffs=None", "constrs=None"}})
        .method({"__repr__", Forward<Column_repr>, {"self"}})
        .method({"_normalize", Forward<Column_normalize>, {"self"}})
        .method({"addTerms", Forward<Column_addTerms>, {"self", "coeffs", "constrs"}, kAddTermsDoc})
        .method({"size", Forward<Column_size>, {"self"}, kSizeDoc})
        .method({"getCoeff", Forward<column_item, kCoeffsAttr>, {"self", "i"}, kGetCoeffDoc})
        .method({"getConstr", Forward<column_item, kConstrsAttr>, {"self", "i"}, kGetConstrDoc})
        .method({"remove", Forward<Column_remove>, {"self", "which"}, kRemoveDoc})
        .method({"clear", Forward<Column_clear>, {"self"}, kClearDoc})
        .method({"copy", Forward<Column_copy>, {"self"}, kCopyDoc});
    return finish_class(b, module, g_column_class);
}

}   // namespace halvexpy
