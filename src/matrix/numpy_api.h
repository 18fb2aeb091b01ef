// numpy_api.h: NumPy's C API for the matrix layer, imported at first use.
//
// Importing halvexpy never imports NumPy: nothing here runs while the module
// loads.  Every matrix entry that touches arrays calls numpy_ready() first,
// which imports NumPy's C API once per process; when NumPy is missing the
// ImportError propagates from that entry.  Include this header instead of
// NumPy's own, so that every source file shares the one API table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// Built against NumPy 2 headers, usable with every NumPy the package accepts.
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL halvexpy_numpy_api
#ifndef HALVEXPY_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <initializer_list>

namespace halvexpy::matrix {

// Imports NumPy's C API (once); false with ImportError set.
bool numpy_ready();

// The numpy module, borrowed (valid once numpy_ready() returned true).
PyObject *numpy_module();

// numpy.<name>, new reference.
PyObject *numpy_attr(const char *name);

// scipy.sparse.<name>, new reference; SciPy is imported at the first call
// (ImportError when it is missing).
PyObject *sparse_attr(const char *name);

// The one way the matrix layer calls NumPy's and SciPy's Python functions:
// numpy.<fn>(*args, **kwargs) and scipy.sparse.<fn>(*args, **kwargs), new
// reference.  (Arrays themselves are made and read through the C API.)
PyObject *numpy_call(const char *fn, std::initializer_list<PyObject *> args,
                     PyObject *kwargs = nullptr);
PyObject *sparse_call(const char *fn, std::initializer_list<PyObject *> args,
                      PyObject *kwargs = nullptr);

// scipy.sparse.issparse(o) as 1 or 0; -1 with an exception (ImportError when
// SciPy is missing).  SciPy is imported at the first call.
int is_sparse(PyObject *o);

}   // namespace halvexpy::matrix
