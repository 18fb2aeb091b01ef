// data_files.hpp: files of model data beside the model itself: solutions,
// MIP starts, hints, branching priorities, bases, attribute files,
// parameter files, IIS models and the JSON solution.
//
// Reading goes through the attribute engine, so every value becomes a
// pending write applied at the next update, exactly as if set by hand.
// Object names are matched to committed effective names; an unknown name
// is skipped with one log line.
#pragma once

#include <string>

#include "store/model.hpp"

namespace hvx::fmt {

// Reads a data file chosen by extension: .sol and .mst (into Start), .hnt,
// .ord, .bas, .attr, .prm (into the model env).  A model file gives
// HVX_ERROR_INVALID_ARGUMENT; an unknown extension too.
void read_data_file(ModelData &m, const std::string &path);

// Writes any file chosen by extension.  Model and attribute files are
// written from the committed image after an implicit update; the others
// from the state at this moment.
void write_any_file(ModelData &m, const std::string &path);

// Writes the solution file (.sol) of the point x (one value per variable)
// with objective `objval`, as write_any_file writes the solution of a solve.
void write_solution_file(const ModelData &m, const std::string &path, const double *x,
                         double objval);

// True when write_any_file knows the extension of `path` (a .gz suffix
// after it included).
bool writable_file(const std::string &path);

// The JSON solution text of the committed results (HVX_ERROR_DATA_NOT_AVAILABLE when
// the model has not been solved since its last change).
std::string json_solution(ModelData &m);

}   // namespace hvx::fmt
