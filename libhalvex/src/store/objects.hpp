// objects.hpp: the three public handle types.  Their bodies (EnvData,
// ModelData, BatchData) are defined by the store; freeing an object drops
// its body and retires its handle (registry/handle.hpp).
#pragma once

#include <memory>

#include "registry/handle.hpp"

namespace hvx {
struct EnvData;
struct ModelData;
struct BatchData;
}   // namespace hvx

struct HVXenv : hvx::Handle {
    static constexpr hvx::Kind kKind = hvx::Kind::kEnv;
    HVXenv() : Handle(kKind) {}
    std::shared_ptr<hvx::EnvData> data;
};

struct HVXmodel : hvx::Handle {
    static constexpr hvx::Kind kKind = hvx::Kind::kModel;
    HVXmodel() : Handle(kKind) {}
    std::shared_ptr<hvx::ModelData> data;
};

struct HVXbatch : hvx::Handle {
    static constexpr hvx::Kind kKind = hvx::Kind::kBatch;
    HVXbatch() : Handle(kKind) {}
    std::shared_ptr<hvx::BatchData> data;
};
