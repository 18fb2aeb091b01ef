// private_member.h: members whose Python name begins with two underscores.
#pragma once

#include "binding/binding.h"

namespace halvexpy {

// Moves the member `name` ("__setup") of the class being built to its
// class-private key ("_Model__setup" for class "Model"), where a member
// defined in a class body is stored; the function keeps its own __name__.
// A failure marks the builder failed.
void make_private(ClassBuilder &b, const char *class_name, const char *name);

}   // namespace halvexpy
