// model_files.hpp: MPS and LP model files over the neutral ModelImage.
//
// Readers take the file's text and its name (for messages); every syntax
// error throws Error{HVX_ERROR_FILE_READ} naming the file and the line, and sections
// this library cannot hold throw Error{HVX_ERROR_NOT_SUPPORTED}.  Writers return the
// text; names that the format cannot carry are replaced by default names
// and reported through `log` in one line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "formats/image.hpp"

namespace hvx::fmt {

using LogFn = std::function<void(std::string_view)>;

ModelImage read_mps(std::string_view text, const std::string &file);
ModelImage read_lp(std::string_view text, const std::string &file);

std::string write_mps(const ModelImage &m, const LogFn &log);
std::string write_lp(const ModelImage &m, const LogFn &log);
// Whether an LP file can carry `name` (in its LP spelling, subscripts in
// parentheses); a name it cannot carry, or one repeated within its kind, is
// written as the default name of its place in the file.
bool lp_name_writable(std::string_view name);

// By extension: ".mps" or ".lp", optionally followed by ".gz".
bool is_model_file(std::string_view path);
// ".mst", ".hnt", ".ord", ".bas" or ".attr", optionally followed by ".gz".
bool is_attr_file(std::string_view path);

// Reads a model file chosen by its extension.
ModelImage read_model_file(const std::string &path);
// Writes a model file chosen by its extension.
void write_model_file(const ModelImage &m, const std::string &path, const LogFn &log);

}   // namespace hvx::fmt
