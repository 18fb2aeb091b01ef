// argument_helpers.cpp: _extract_varlike_cindex, _extract_constrlike_cindex
// and _simpleexpr, which resolve the loosely typed arguments of the model
// methods.  They hold no state, make no library call and never change their
// argument.  The unit that owns the names binds them through
// bind_object_helpers().
#include "binding/number.h"
#include "objects/handle_common.h"

#include <string_view>

namespace halvexpy {

// Turns loosely typed arguments into either a library position or a normalized expression. The two
// extractors follow one path: accept a handle or unwrap a one-element matrix object, get its
// position, and test it and, if a model is given, its ownership. simpleexpr instead tries one type
// after another and builds a LinExpr or QuadExpr. Failure travels as -1 or a null pointer with a
// Python exception set, so callers pass it on without wording it again.
extern int g_assertions;   // the interpreter's __debug__, read at load

using namespace objects;

namespace {

// The position __cindex__() gives for any handle object.
int cindex_of(PyObject *handle)
{
    if (is_var(handle))
        return handle_cindex(handle, HandleKind::kVar);
    if (is_constr(handle))
        return handle_cindex(handle, HandleKind::kConstr);
    if (is_qconstr(handle))
        return handle_cindex(handle, HandleKind::kQConstr);
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(handle, intern("__cindex__")));
    if (!r)
        return kBadIndex;
    int out = 0;
    return to_int(r.get(), out) ? out : kBadIndex;
}

// model._owns(handle): 1, 0 or -1.
int owns(PyObject *model, PyObject *handle)
{
    Ref r = Ref::steal(PyObject_CallMethodOneArg(model, intern("_owns"), handle));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// The ValueError of item() on a matrix object of another size than one,
// said in words that name what to pass instead.
void not_one_element(PyObject *source, const char *cls)
{
    Ref shape = shape_instead_of_error(source);
    if (!shape)
        return;
    const bool vars = std::string_view(cls) == "MVar";
    PyErr_Format(PyExc_ValueError,
                 "%s of shape %R given where one %s is expected: pass a single element, such "
                 "as %s[0]%s",
                 cls, shape.get(), vars ? "variable" : "constraint", vars ? "mvar" : "mconstr",
                 vars ? ", or, where a list of variables is taken, mvar.tolist()" : "");
}

// The single element of a one-element matrix object, or the object itself.
// `kinds` names the matrix classes to unwrap.
Ref element_of(PyObject *source, std::initializer_list<const char *> kinds, bool &found)
{
    found = false;
    for (const char *cls : kinds) {
        int r = isinstance_module_class(source, cls);
        if (r < 0)
            return Ref();
        if (r) {
            found = true;
            Ref one = Ref::steal(PyObject_CallMethodNoArgs(source, intern("item")));
            // Only a ValueError is reworded; another exception from item() reaches the caller
            // unchanged.
            if (!one && PyErr_ExceptionMatches(PyExc_ValueError))
                not_one_element(source, cls);
            return one;
        }
    }
    return Ref::borrow(source);
}

// Returns -1 even when str() fails; that failure's own exception then stands instead of the
// TypeError.
int not_a(PyObject *source, const char *what)
{
    Ref text = Ref::steal(PyObject_Str(source));
    if (text)
        PyErr_Format(PyExc_TypeError, "%U is not a %s", text.get(), what);
    return -1;
}

int not_in_model(const char *message)
{
    raise_error(HVX_ERROR_NOT_IN_MODEL, message);
    return -1;
}

// Takes ownership of `expr` and lets null through, so a constructor call can be nested directly in
// the argument. The result of _normalize() is dropped and `expr` itself is returned, so only
// changes made in place count.
PyObject *normalized(Ref expr)
{
    if (!expr)
        return nullptr;
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(expr.get(), intern("_normalize")));
    return r ? expr.release() : nullptr;
}

PyObject *call_class(const char *name, PyObject *arg)
{
    PyObject *cls = module_global(name);
    return cls ? PyObject_CallOneArg(cls, arg) : nullptr;
}

// Number of quadratic terms of a QuadExpr: -1 with an exception.
Py_ssize_t quad_size(PyObject *q)
{
    Ref n = Ref::steal(PyObject_CallMethodNoArgs(q, intern("size")));
    // A size beyond Py_ssize_t raises OverflowError rather than being clipped.
    return n ? PyNumber_AsSsize_t(n.get(), PyExc_OverflowError) : -1;
}

// ---------------------------------------------------------------- Python side

// The Python form of an extractor: the position as int.
template <int (*Extract)(PyObject *, PyObject *)>
PyObject *py_extract(PyObject *source, PyObject *model)
{
    int pos = Extract(source, model);
    return pos < 0 ? nullptr : PyLong_FromLong(pos);
}

}   // namespace

int extract_varlike_cindex(PyObject *source, PyObject *model)
{
    Ref var;
    if (is_var(source)) {
        var = Ref::borrow(source);
    } else {
        bool found = false;
        var = element_of(source, {"MVar"}, found);
        if (!var)
            return -1;
        if (!found)
            return not_a(source, "variable");
    }
    // From here on `var` may be the element taken out of an MVar, so position and ownership are
    // those of the element, not of the matrix object.
    int pos = cindex_of(var.get());
    if (pos == kBadIndex)
        return -1;
    // Ownership before position: a foreign variable is refused whatever its
    // state.
    if (model && model != Py_None) {
        int own = owns(model, var.get());
        if (own < 0)
            return -1;
        if (!own)
            return not_in_model("Variable not in model");
    }
    if (pos < 0)
        return not_in_model("Variable not in model");
    return pos;
}

// Works like extract_varlike_cindex, but accepts linear and quadratic constraints alike and tests
// the position before ownership. A constraint with a negative position is therefore refused
// without calling _owns(). The position alone does not tell which of the two kinds it belongs to.
int extract_constrlike_cindex(PyObject *source, PyObject *model)
{
    Ref constr;
    if (is_constr(source) || is_qconstr(source)) {
        constr = Ref::borrow(source);
    } else {
        bool found = false;
        constr = element_of(source, {"MConstr", "MQConstr"}, found);
        if (!constr)
            return -1;
        if (!found)
            return not_a(source, "constraint");
    }
    int pos = cindex_of(constr.get());
    if (pos == kBadIndex)
        return -1;
    if (pos < 0)
        return not_in_model("Constraint not in model");
    if (model && model != Py_None) {
        int own = owns(model, constr.get());
        if (own < 0)
            return -1;
        if (!own)
            return not_in_model("Constraint not in model");
    }
    return pos;
}

// The tests run from plain constants and variables to quadratic expressions, and the first match
// decides. A quadratic input with no quadratic terms comes back as a linear expression, so callers
// can get either class. An isinstance test that raises ends the search at once.
PyObject *simpleexpr(PyObject *arg)
{
    // Anything float() accepts is a constant, whatever its type.
    if (is_number(arg) || is_var(arg))
        return normalized(Ref::steal(call_class("LinExpr", arg)));
    PyObject *linexpr = module_global("LinExpr");
    if (!linexpr)
        return nullptr;
    int r = PyObject_IsInstance(arg, linexpr);
    if (r < 0)
        return nullptr;
    // _normalize() runs on what the constructor returns, not on `arg` directly.
    if (r)
        return normalized(Ref::steal(PyObject_CallOneArg(linexpr, arg)));
    r = is_linear_matrix_expression(arg);
    if (r < 0)
        return nullptr;
    if (r) {
        Ref item = Ref::steal(PyObject_CallMethodNoArgs(arg, intern("item")));
        return item ? PyObject_CallOneArg(linexpr, item.get()) : nullptr;
    }
    r = isinstance_module_class(arg, "MQuadExpr");
    if (r < 0)
        return nullptr;
    if (r) {
        // This is the C++ form of a Python assert: a true _is_compact raises AssertionError
        // without a message, and when __debug__ is off the attribute is not even read.
        if (g_assertions) {
            Ref compact = Ref::steal(PyObject_GetAttr(arg, intern("_is_compact")));
            int c = compact ? PyObject_IsTrue(compact.get()) : -1;
            if (c < 0)
                return nullptr;
            if (c) {
                PyErr_SetNone(PyExc_AssertionError);
                return nullptr;
            }
        }
        Ref item = Ref::steal(PyObject_CallMethodNoArgs(arg, intern("item")));
        if (!item)
            return nullptr;
        Py_ssize_t n = quad_size(item.get());
        // A negative size alone is no proof of failure, hence the second look at the pending
        // exception.
        if (n < 0 && PyErr_Occurred())
            return nullptr;
        if (n == 0)
            return normalized(
                Ref::steal(PyObject_CallMethodNoArgs(item.get(), intern("getLinExpr"))));
        return normalized(std::move(item));
    }
    PyObject *quadexpr = module_global("QuadExpr");
    if (!quadexpr)
        return nullptr;
    r = PyObject_IsInstance(arg, quadexpr);
    if (r < 0)
        return nullptr;
    if (r) {
        Py_ssize_t n = quad_size(arg);
        if (n < 0 && PyErr_Occurred())
            return nullptr;
        if (n == 0) {
            // The linear part goes through LinExpr() once more before it is normalized, unlike the
            // matrix case above, which normalizes the result of getLinExpr() directly.
            Ref lin = Ref::steal(PyObject_CallMethodNoArgs(arg, intern("getLinExpr")));
            return lin ? normalized(Ref::steal(PyObject_CallOneArg(linexpr, lin.get()))) : nullptr;
        }
        return normalized(Ref::steal(PyObject_CallOneArg(quadexpr, arg)));
    }
    return raise_error(-1, "Unable to convert argument to an expression");
}

int bind_simpleexpr(PyObject *module)
{
    return bind_function(module, {"_simpleexpr", Forward<simpleexpr>, {"arg"}}) ? 0 : -1;
}

// The first failed binding stops the second from being tried. Both names share py_extract, which
// turns a negative position into a null result and relies on the extractor having set the
// exception.
int bind_index_extractors(PyObject *module)
{
    if (!bind_function(module, {"_extract_varlike_cindex",
                                Forward<py_extract<extract_varlike_cindex>>,
                                {"source", "model=None"}}) ||
        !bind_function(module, {"_extract_constrlike_cindex",
                                Forward<py_extract<extract_constrlike_cindex>>,
                                {"source", "model=None"}}))
        return -1;
    return 0;
}

}   // namespace halvexpy
