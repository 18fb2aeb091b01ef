// util_unit.cpp: the module-level helper functions of the unit `util`.
#include "binding/attrutil.h"
#include "module/units.h"
#include "objects/objects.h"

namespace halvexpy {

int unit_util(PyObject *module)
{
    if (bind_isscalar(module) < 0 || bind_object_helpers(module) < 0)
        return -1;
    return 0;
}

}   // namespace halvexpy
