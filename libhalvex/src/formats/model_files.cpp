#include "formats/model_files.hpp"

#include "formats/text.hpp"
#include "registry/error.hpp"

namespace hvx::fmt {

bool is_model_file(std::string_view path)
{
    std::string k = file_kind(path);
    return k == "mps" || k == "lp";
}

bool is_attr_file(std::string_view path)
{
    std::string k = file_kind(path);
    return k == "mst" || k == "hnt" || k == "ord" || k == "bas" || k == "attr";
}

ModelImage read_model_file(const std::string &path)
{
    std::string k = file_kind(path);
    if (k != "mps" && k != "lp")
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "'" + printable(path) + "' is not a model file (.mps or .lp)");
    std::string text = read_file(path);
    return k == "mps" ? read_mps(text, path) : read_lp(text, path);
}

void write_model_file(const ModelImage &m, const std::string &path, const LogFn &log)
{
    std::string k = file_kind(path);
    if (k != "mps" && k != "lp")
        fail(HVX_ERROR_INVALID_ARGUMENT,
             "'" + printable(path) + "' is not a model file (.mps or .lp)");
    write_file(path, k == "mps" ? write_mps(m, log) : write_lp(m, log));
}

}   // namespace hvx::fmt
