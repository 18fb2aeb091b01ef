// generator.h: the generator objects that the module's generator methods
// return.  A NativeGenerator runs nothing when it is created: its step
// function is called on each advance, so work and warnings happen while the
// caller iterates, as they would in a Python generator.  The type counts as a
// collections.abc.Generator.
#pragma once

#include <functional>

#include "binding/binding.h"

namespace halvexpy {

// Returns a new reference to the next item, or nullptr: with an exception set
// on failure, without one when the generator is exhausted.  Called with
// first == true on the first advance.
using GeneratorStep = std::function<PyObject *()>;

PyObject *make_generator(GeneratorStep step, const char *qualname);

// True for objects of the native generator type.
bool is_native_generator(PyObject *o);

}   // namespace halvexpy

namespace halvexpy {
// Replaces inspect.isgenerator by a wrapper that also recognises the module's
// generator objects (called by the unit that imports inspect).
int install_isgenerator_hook(PyObject *module, PyObject *inspect);
}   // namespace halvexpy
