// containers.h: C++ access to tuplelist and tupledict for the building code.
#pragma once

#include "binding/binding.h"

#include <vector>

namespace halvexpy {

// tuplelist(data, wild): data NULL means empty.  New reference.
PyObject *tuplelist_new(PyObject *data, PyObject *wild);
// A new tuplelist with wildcard `wild` holding the members of `members`, a
// plain list the caller made and gives up (left empty), checked as the
// constructor checks them.  New reference.
PyObject *tuplelist_adopt(PyObject *members, PyObject *wild);
// Drops every index of a tuplelist.
bool reset_tuplelist_index(PyObject *self);
// tuplelist.select with the pattern tuple `vals`.  New reference.
PyObject *select_tuplelist(PyObject *self, PyObject *vals);
// The wildcard a tuplelist's select compares against, and the dict of its
// selection indexes, which every mutation through its methods replaces by
// a new one.  New references.
PyObject *tuplelist_wildcard(PyObject *self);
PyObject *tuplelist_indexes(PyObject *self);

// A new empty tupledict (of the module's class).  New reference.
PyObject *tupledict_new();
// tupledict.setord(ord) and clean.
bool set_tupledict_order(PyObject *self, PyObject *ord);
bool reset_tupledict_index(PyObject *self);
// Positions as the dict's insertion order (a family built in key order).
bool set_insertion_order(PyObject *self);

// Column positions that the building calls pass on instead of reading each
// variable's handle again.  addVars notes the positions it gave a family
// numbered at once (`handles`, a list, holds the variables at positions
// base, base + 1, ...); tupledict.sum and prod over that family leave the
// positions of the terms of the expression they made, and the row and
// objective builders recall them for an expression holding exactly those
// variables in that order.  Both hold while no handle entry was written
// (g_handle_writes) and only for the model of `capsule`: a model keeps
// every handle it made alive until it writes the handle's index, so an
// address stands for the same handle meanwhile.  Addresses only, no
// references to the variables.
void note_family_columns(PyObject *family, PyObject *capsule, PyObject *handles, Py_ssize_t base);
// addVars's family `family` over the index sets `indexes` (a tuple), its
// values `handles` (a list, in key order): when the sets are consecutive
// ints, the family's item lookup of such keys reads the value's position
// off the key while the dict stays unchanged.
void note_family_grid(PyObject *family, PyObject *indexes, PyObject *handles);
// Fills cols[0..n) with the positions of vars[0..n) in the model of
// `capsule` when the last expression made from a family held exactly these
// variables, and forgets them (they serve one builder); false (nothing
// written, no exception) otherwise.
bool recall_term_columns(PyObject *capsule, PyObject *const *vars, size_t n, int *cols);
// The same for a LinExpr holding exactly such variables, read in place (no
// reference taken to any): its positions into cols, its coefficients into
// coeffs (both resized) and its constant.  For a flat LinExpr of the base
// type in vector form (expr::view_linear); false (no exception, the
// positions still kept) for anything else, which the caller reads with
// expr::read_linear.  Runs no Python code, so it stands in for read_linear
// wherever nothing between that read and the use of its terms runs any.
bool recall_linear_columns(PyObject *capsule, PyObject *linexpr, std::vector<int> &cols,
                           std::vector<double> &coeffs, double &constant);

// dict[key] from the dict storage itself (borrowed); KeyError(key), worded
// as dict lookup words it, when absent.
PyObject *dict_item(PyObject *dict, PyObject *key);

}   // namespace halvexpy
