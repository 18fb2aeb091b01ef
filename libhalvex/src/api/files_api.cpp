// Model files, data files and the JSON solution.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/entry.hpp"
#include "formats/data_files.hpp"
#include "formats/model_files.hpp"
#include "formats/store_glue.hpp"
#include "formats/text.hpp"
#include "halvex.h"
#include "store/env.hpp"

namespace {

// Both checks come before the return because it builds a std::string from the pointer, which is
// undefined for NULL. Callers run it inside the entry wrapper's body, where hvx::fail is used to
// report errors.
std::string file_arg(const char *filename)
{
    if (!filename)
        hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL file name");
    if (!*filename)
        hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "empty file name");
    return filename;
}

}   // namespace

extern "C" {

int HVXreadmodel(HVXenv *env, const char *filename, HVXmodel **modelP)
{
    // Cleared before hvx::enter runs, so the caller sees NULL on every failure, including a
    // refused env handle.
    if (modelP)
        *modelP = nullptr;
    return hvx::enter(env, hvx::Kind::kEnv, "HVXreadmodel", [&](HVXenv &e) {
        if (!modelP)
            hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL model pointer");
        if (!hvx::env_started(e))
            hvx::fail(HVX_ERROR_INVALID_ARGUMENT, "environment has not been started");
        std::string path = file_arg(filename);
        // Reading and converting come before the handle is made, so a file that fails in either
        // step leaves no empty model registered.
        hvx::fmt::ModelImage img = hvx::fmt::read_model_file(path);
        auto data = hvx::fmt::model_from_image(img, e, hvx::fmt::printable(path));
        auto *h = hvx::registry::make<HVXmodel>();
        h->data = std::move(data);
        *modelP = h;
    });
}

int HVXread(HVXmodel *model, const char *filename)
{
    return hvx::enter_model(model, "HVXread", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        hvx::fmt::read_data_file(m, file_arg(filename));
    });
}

int HVXwrite(HVXmodel *model, const char *filename)
{
    // Writing a file asks for kWrite access, so it is refused during a solve even on the solving
    // thread.
    return hvx::enter_model(model, "HVXwrite", hvx::Access::kWrite, [&](hvx::ModelData &m) {
        hvx::fmt::write_any_file(m, file_arg(filename));
    });
}

int HVXismodelfile(const char *filename)
{
    // There is no handle here to carry an error, so a NULL name simply answers 0.
    return filename && hvx::fmt::is_model_file(filename) ? 1 : 0;
}

int HVXisattrfile(const char *filename)
{
    return filename && hvx::fmt::is_attr_file(filename) ? 1 : 0;
}

int HVXgetjsonsolution(HVXmodel *model, char **jsonP)
{
    return hvx::enter_model(model, "HVXgetjsonsolution", hvx::Access::kRead,
                            [&](hvx::ModelData &m) {
                                if (!jsonP)
                                    hvx::fail(HVX_ERROR_NULL_ARGUMENT, "NULL output pointer");
                                std::string text = hvx::fmt::json_solution(m);
                                // The text leaves through malloc because HVXfree releases it with
                                // std::free. The extra byte holds the terminating NUL, so a
                                // 10-character text takes 11 bytes.
                                char *p = static_cast<char *>(std::malloc(text.size() + 1));
                                if (!p)
                                    throw std::bad_alloc();
                                std::memcpy(p, text.c_str(), text.size() + 1);
                                *jsonP = p;
                            });
}

// Passing NULL does nothing, as std::free defines.
void HVXfree(void *ptr) { std::free(ptr); }

}   // extern "C"
