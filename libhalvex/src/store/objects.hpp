// objects.hpp: the three public handle types.  Their bodies (EnvData,
// ModelData, BatchData) are defined by the store; a freed object drops its
// body and keeps the header as a tombstone.
#pragma once

#include <memory>

#include "registry/handle.hpp"

namespace hvx {
struct EnvData;
struct ModelData;
struct BatchData;
}   // namespace hvx

struct HVXenv : hvx::Handle {
    HVXenv() : Handle(hvx::Kind::kEnv) {}
    std::shared_ptr<hvx::EnvData> data;
};

struct HVXmodel : hvx::Handle {
    HVXmodel() : Handle(hvx::Kind::kModel) {}
    std::shared_ptr<hvx::ModelData> data;
};

struct HVXbatch : hvx::Handle {
    HVXbatch() : Handle(hvx::Kind::kBatch) {}
    std::shared_ptr<hvx::BatchData> data;
};
