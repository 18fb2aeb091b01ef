// genexpr.cpp: general expressions (unit genexpr): `GenExpr`, its six kinds
// and the functions abs_, and_/all_, or_/any_, max_, min_ and norm.
//
// A general expression only records its arguments; the model's builder of
// its kind checks them when _addAsConstr adds the constraint.
#include "objects/handle_common.h"

#include <array>

namespace halvexpy {

using namespace objects;

namespace {

// Set when unit_genexpr finishes the base class, and read by is_genexpr. The kinds find their base
// through the module's `GenExpr` name instead.
PyObject *g_genexpr_class = nullptr;   // strong, process lifetime

// Up to two attribute names; unused slots are nullptr.
using Names = std::array<const char *, 2>;

// One row describes a kind completely: the templates below read it for the constructor, the
// printed form and the builder call. Both Names fields are filled from the front, because loops
// over them stop at the first nullptr.
struct GenExprKind {
    const char *cls;
    const char *function;   // the module function that builds it
    const char *function_doc;
    Names attrs;   // constructor parameters, in order
    const char *format;   // printed form, "{:s}" per placeholder
    Names shown;   // attributes filling the placeholders
    const char *builder;   // the model method that adds it
};

// The values index both kKinds and g_kind_classes, so the order here must match the rows of the
// table, and a new kind also needs a larger g_kind_classes.
enum Kind { kAbs, kAnd, kOr, kMax, kMin, kNorm };

// `attrs` and `shown` may differ in order. GenExprNorm is constructed as (argvars, which) but
// prints `which` first, so a `which` of 2 gives text starting "<halvex.GenExprNorm-2: (".
const GenExprKind kKinds[] = {
    {"GenExprAbs",
     "abs_",
     "Return expression for the absolute value of argvar",
     {"argvar", nullptr},
     "<halvex.GenExprAbs: ({:s})>",
     {"argvar", nullptr},
     "addGenConstrAbs"},
    {"GenExprAnd",
     "and_",
     "Return expression for logical 'and' ",
     {"argvars", nullptr},
     "<halvex.GenExprAnd: ({:s})>",
     {"argvars", nullptr},
     "addGenConstrAnd"},
    {"GenExprOr",
     "or_",
     "Return expression for logical 'or' ",
     {"argvars", nullptr},
     "<halvex.GenExprOr: ({:s})>",
     {"argvars", nullptr},
     "addGenConstrOr"},
    {"GenExprMax",
     "max_",
     "Return expression for maximum",
     {"argvars", "constant"},
     "<halvex.GenExprMax: ({:s}), constant={:s}>",
     {"argvars", "constant"},
     "addGenConstrMax"},
    {"GenExprMin",
     "min_",
     "Return expression for minimum",
     {"argvars", "constant"},
     "<halvex.GenExprMin: ({:s}), constant={:s}>",
     {"argvars", "constant"},
     "addGenConstrMin"},
    {"GenExprNorm",
     "norm",
     "Return expression for norm of a vector",
     {"argvars", "which"},
     "<halvex.GenExprNorm-{:s}: ({:s})>",
     {"which", "argvars"},
     "addGenConstrNorm"},
};

// Indexed by Kind. make_kind_class fills an entry, and make_kind calls it, so a class must be made
// before its factory is used.
PyObject *g_kind_classes[6] = {};   // strong, process lifetime

const char *const kGenExprDoc = "General expression class, used to build general constraints.";

// ---------------------------------------------------------------- flattening

// Joins the positional arguments into one list: each argument is added to
// the running result with `+=` (a tupledict by its values); an argument for
// which that fails in any way is appended as one item instead.
PyObject *concat_args(PyObject *const *args, Py_ssize_t n)
{
    Ref result = Ref::steal(PyList_New(0));
    if (!result)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *arg = args[i];
        Ref joined;
        // A negative answer means the check itself raised. It skips the addition, and the argument
        // is then appended whole like one whose `+=` failed.
        int td = isinstance_module_class(arg, "tupledict");
        if (td >= 0) {
            Ref taken = td ? Ref::steal(PyObject_CallMethodNoArgs(arg, intern("values")))
                           : Ref::borrow(arg);
            // With arguments [x, y] and z, the first addition gives [x, y]; if adding z fails, z
            // is appended and the result is [x, y, z]. A string is iterable, so `+=` on a list
            // takes it apart into characters.
            if (taken)
                joined = Ref::steal(PyNumber_InPlaceAdd(result.get(), taken.get()));
        }
        if (joined) {
            result = std::move(joined);
            continue;
        }
        PyErr_Clear();
        // `+=` may return an object of another type, for example when the argument's own addition
        // takes over, so the result is not certain to be a list still. In that case its `append`
        // method is used.
        if (PyList_CheckExact(result.get())) {
            if (PyList_Append(result.get(), arg) < 0)
                return nullptr;
        } else {
            Ref r = Ref::steal(PyObject_CallMethodOneArg(result.get(), intern("append"), arg));
            if (!r)
                return nullptr;
        }
    }
    return result.release();
}

PyObject *module_special_gcargs_concat(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                       const ArgSpec &spec)
{
    // Parsing here only checks the call against the spec, for instance for unexpected keywords;
    // the positional arguments are then read straight from `args`.
    Parsed<1> p(spec, args, nargs, kwnames);
    if (!p)
        return nullptr;
    return concat_args(args, nargs);
}

// ---------------------------------------------------------------- GenExpr

PyObject *genexpr_compare(PyObject *, PyObject *)
{
    return raise_error(HVX_ERROR_INVALID_ARGUMENT,
                       "General expressions can only be the right hand side part of an "
                       "assignment to a single variable");
}

// ---------------------------------------------------------------- the kinds

template <int I>
PyObject *Kind_init(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ArgSpec &spec)
{
    // Room for `self` and at most two attributes. v[0] is `self`, hence k starts at 1. The spec's
    // parameters are made from the same `attrs` in make_kind_class, so v[1] and v[2] line up with
    // the names.
    PyObject *v[3];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    size_t k = 1;
    for (const char *attr : kKinds[I].attrs)
        if (attr && PyObject_SetAttrString(v[0], attr, v[k++]) < 0)
            return nullptr;
    return none();
}

PyObject *kind_repr(PyObject *self, int kind)
{
    // The bound `format` method holds its own reference to the format string, so it outlives the
    // temporary Ref.
    Ref format = Ref::steal(PyObject_GetAttrString(
        Ref::steal(PyUnicode_FromString(kKinds[kind].format)).get(), "format"));
    if (!format)
        return nullptr;
    PyObject *texts[2] = {};
    Ref owned[2];
    size_t n = 0;
    for (const char *attr : kKinds[kind].shown) {
        if (!attr)
            break;
        Ref value = Ref::steal(PyObject_GetAttrString(self, attr));
        if (!value)
            return nullptr;
        // "{:s}" accepts strings only, so a list or None must be turned into text first. `owned`
        // keeps these strings alive while `texts` lends them to the call.
        owned[n] = Ref::steal(PyObject_Str(value.get()));
        if (!owned[n])
            return nullptr;
        texts[n] = owned[n].get();
        ++n;
    }
    return PyObject_Vectorcall(format.get(), texts, n, nullptr);
}

PyObject *kind_add_as_constr(PyObject *self, PyObject *model, PyObject *resvar, PyObject *name,
                             int kind)
{
    Ref method = Ref::steal(PyObject_GetAttrString(model, kKinds[kind].builder));
    if (!method)
        return nullptr;
    // Builder arguments: resvar, the stored attributes in constructor
    // order, name.
    Ref attrs[2];
    // Four slots fit the longest call: GenExprMax gives (resvar, argvars, constant, name), while
    // GenExprAbs gives (resvar, argvar, name) with n = 3. The attributes are read at this point,
    // so a value reassigned after construction is the one used.
    PyObject *call[4] = {resvar};
    size_t n = 1;
    for (const char *attr : kKinds[kind].attrs) {
        if (!attr)
            break;
        attrs[n - 1] = Ref::steal(PyObject_GetAttrString(self, attr));
        if (!attrs[n - 1])
            return nullptr;
        call[n] = attrs[n - 1].get();
        ++n;
    }
    call[n++] = name;
    return PyObject_Vectorcall(method.get(), call, n, nullptr);
}

// Builds a kind's object from the factory's parsed arguments.
PyObject *make_kind(int kind, std::initializer_list<PyObject *> values)
{
    // Holds two values because no constructor takes more, so `values` must not be longer. The
    // pointers are borrowed; the caller keeps the objects alive during the call.
    PyObject *argv[2];
    size_t n = 0;
    for (PyObject *value : values)
        argv[n++] = value;
    return PyObject_Vectorcall(g_kind_classes[kind], argv, n, nullptr);
}

// The argument is stored as given, without the flattening that variadic_factory does.
PyObject *abs_(PyObject *argvar) { return make_kind(kAbs, {argvar}); }

template <int I>
PyObject *variadic_factory(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                           const ArgSpec &spec)
{
    Parsed<2> p(spec, args, nargs, kwnames);
    if (!p)
        return nullptr;
    // Keyword values lie after the first `nargs` entries, so they stay out of the list: max_(x, y,
    // constant=3) flattens x and y, and 3 arrives as p[1]. p[1] is read for max and min only,
    // whose specs have that second parameter.
    Ref argvars = Ref::steal(concat_args(args, nargs));
    if (!argvars)
        return nullptr;
    if (I == kMax || I == kMin)
        return make_kind(I, {argvars.get(), p[1]});
    return make_kind(I, {argvars.get()});
}

// `argvars` is kept as the same object, so a list that the caller changes later also changes in
// the expression.
PyObject *norm(PyObject *argvars, PyObject *which) { return make_kind(kNorm, {argvars, which}); }

template <int I> int make_kind_class(PyObject *module)
{
    const GenExprKind &k = kKinds[I];
    std::vector<std::string_view> params{"self"};
    for (const char *attr : k.attrs)
        if (attr)
            params.emplace_back(attr);
    ClassBuilder b(k.cls);
    b.method({"__init__", Kind_init<I>, params})
        .method({"__repr__", Forward<kind_repr, I>, {"self"}})
        .method(
            {"_addAsConstr", Forward<kind_add_as_constr, I>, {"self", "model", "resvar", "name"}});
    // The base is looked up in the module, so unit_genexpr must have finished GenExpr before it
    // makes the first kind.
    PyObject *base = module_global("GenExpr");
    if (!base)
        return -1;
    return finish_class(b, module, g_kind_classes[I], base);
}

// Binds a factory and its alias.
bool bind_factory(PyObject *module, const FunctionDef &def, const char *alias = nullptr)
{
    if (!bind_function(module, def))
        return false;
    Ref fn = Ref::steal(PyObject_GetAttrString(module, def.name));
    if (!fn)
        return false;
    // The alias is bound to whatever the module holds under the name now.
    return !alias || PyObject_SetAttrString(module, alias, fn.get()) == 0;
}

}   // namespace

PyObject *genexpr_class() { return g_genexpr_class; }

bool is_genexpr(PyObject *o) { return is_of_class(o, g_genexpr_class); }

int unit_genexpr(PyObject *module)
{
    if (!bind_function(module, {"_special_gcargs_concat", module_special_gcargs_concat, {"*args"}}))
        return -1;

    ClassBuilder b("GenExpr", kGenExprDoc);
    b.method({"__ne__", Forward<genexpr_compare>, {"self", "other"}})
        .method({"__eq__", Forward<genexpr_compare>, {"self", "other"}});
    if (finish_class(b, module, g_genexpr_class) < 0)
        return -1;

    // The chain stops at the first failure, and its order matters: each class is made before the
    // factory that calls it. Parts already bound to the module stay there when a later step fails.
    if (make_kind_class<kAbs>(module) < 0 ||
        !bind_factory(module, {"abs_", Forward<abs_>, {"argvar"}, kKinds[kAbs].function_doc}) ||
        make_kind_class<kAnd>(module) < 0 ||
        !bind_factory(module,
                      {"and_", variadic_factory<kAnd>, {"*args"}, kKinds[kAnd].function_doc},
                      "all_") ||
        make_kind_class<kOr>(module) < 0 ||
        !bind_factory(module, {"or_", variadic_factory<kOr>, {"*args"}, kKinds[kOr].function_doc},
                      "any_") ||
        make_kind_class<kMax>(module) < 0 ||
        !bind_factory(module, {"max_",
                               variadic_factory<kMax>,
                               {"*args", "constant=None"},
                               kKinds[kMax].function_doc}) ||
        make_kind_class<kMin>(module) < 0 ||
        !bind_factory(module, {"min_",
                               variadic_factory<kMin>,
                               {"*args", "constant=None"},
                               kKinds[kMin].function_doc}) ||
        make_kind_class<kNorm>(module) < 0 ||
        !bind_factory(module,
                      {"norm", Forward<norm>, {"argvars", "which"}, kKinds[kNorm].function_doc}))
        return -1;
    return 0;
}

}   // namespace halvexpy
