// store_glue.hpp: the one place where model files meet the model store.
// The readers and writers see only ModelImage; these two calls move it to
// and from a model's committed state.
#pragma once

#include <memory>

#include "formats/image.hpp"
#include "store/model.hpp"

namespace hvx::fmt {

// The committed model as an image.  A general constraint on a deleted
// variable, which no file can hold, throws Error{HVX_ERROR_NOT_SUPPORTED}.
ModelImage image_of(const ModelData &m);

// A general constraint as a file holds it: its variables by their place in
// the model, the options of a function constraint as text.
GenConstrImage gencon_image(const GenConstr &c);

// A new model body on a copy of `env`, holding `img` as its committed
// state.  Two-sided rows stay rows (no range slack columns).  `file` names
// the source in messages.
std::shared_ptr<ModelData> model_from_image(const ModelImage &img, HVXenv &env,
                                            const std::string &file);

}   // namespace hvx::fmt
