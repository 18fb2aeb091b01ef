// util_unit.cpp: the module-level helper functions of the unit `util`.
#include "binding/number.h"
#include "matrix/matrix.h"
#include "binding/units.h"
#include "objects/objects.h"

namespace halvexpy {

namespace {

PyObject *module_isscalar(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    // Fast path for the usual call with one positional argument. Other forms, such as value=3 by
    // keyword, go through spec.parse().
    if (nargs == 1 && !kwnames)
        return boolean(is_number(args[0]));
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    return boolean(is_number(v[0]));
}

}   // namespace

int unit_util(PyObject *module)
{
    // The || chain binds in the order written and stops at the first failure. bind_function()
    // signals failure by a null result, the other binders by a negative one.
    if (!bind_function(
            module,
            {"_isscalar", module_isscalar, {"value"}, "True when float(value) succeeds."}) ||
        bind_simpleexpr(module) < 0 || matrix::bind_shape_helpers(module) < 0 ||
        bind_index_extractors(module) < 0 || matrix::bind_array_helpers(module) < 0)
        return -1;
    return 0;
}

}   // namespace halvexpy
