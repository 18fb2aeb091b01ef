// column_memo.h: dropping the column positions that the matrix code keeps
// between calls (recall_columns in matrix.h), for the model code, which
// includes no NumPy header.
#pragma once

#include "binding/binding.h"

namespace halvexpy::matrix {

// Drops the kept positions, and the memory holding them, when they belong
// to the model of `capsule` (a disposed model has no columns to recall).
void forget_columns(PyObject *capsule);

}   // namespace halvexpy::matrix
