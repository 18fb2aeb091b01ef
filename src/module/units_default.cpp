// Weak stand-ins for source units that are not part of this build; a unit's
// own definition replaces them at link time.
#include "module/units.h"

namespace halvexpy {

#define HALVEXPY_WEAK_UNIT(name) \
    __attribute__((weak)) int unit_##name(PyObject *) { return 0; }
HALVEXPY_UNITS(HALVEXPY_WEAK_UNIT)
#undef HALVEXPY_WEAK_UNIT

__attribute__((weak)) int ready_expression_types(PyObject *) { return 0; }
__attribute__((weak)) int ready_support_types(PyObject *) { return 0; }
__attribute__((weak)) int bind_expression_reconstructors(PyObject *) { return 0; }
__attribute__((weak)) int callbackstub(void *, void *, int, void *) { return 0; }
__attribute__((weak)) int logcallbackstub(char *, void *) { return 0; }

}   // namespace halvexpy
