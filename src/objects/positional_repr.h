// positional_repr.h: the printed form of SOS and GenConstr handles, which
// show their position instead of a name.
#pragma once

#include "objects/handle_common.h"

namespace halvexpy::objects {

template <HandleKind K>
PyObject *Positional_repr(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          const ArgSpec &spec)
{
    PyObject *v[1];
    if (!spec.parse(args, nargs, kwnames, v))
        return nullptr;
    int raw = read_index(v[0], K);
    if (raw == kBadIndex)
        return nullptr;
    const char *name = kind_info(K).name;
    if (raw == -1)
        return PyUnicode_FromFormat("<halvex.%s *Awaiting Model Update*>", name);
    if (raw == -2)
        return PyUnicode_FromFormat("<halvex.%s *Removed*>", name);
    if (raw < -2)
        return PyUnicode_FromFormat("<halvex.%s %d (Removed)>", name, decode_index(raw));
    return PyUnicode_FromFormat("<halvex.%s %d>", name, raw);
}

}  // namespace halvexpy::objects
