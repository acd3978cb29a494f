#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"

#include "engine/foundation/seed_state.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"

#include <algorithm>

namespace corvenna::ChatterboxMLSupport {
namespace {

using platform::neural::ElementType;

std::string stridesText(const platform::neural::Strides& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i)
        text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

ChatterboxError strideError(const platform::neural::Strides& strides) {
    return ChatterboxError::processingFailed("innermost stride " + stridesText(strides) + " unsupported");
}

ChatterboxError typeError(std::int32_t code) {
    return ChatterboxError::processingFailed("unexpected MLMultiArray dataType " + std::to_string(code));
}

} // namespace

std::vector<float> floatBuffer(const platform::neural::MultiArray& array) {
    if (array.strides().empty() || array.strides().back() != 1)
        throw strideError(array.strides());
    if (array.type() != ElementType::Float16 && array.type() != ElementType::Float32)
        throw typeError(platform::neural::typeCode(array.type()));
    return platform::neural::floatValues(array);
}

void seedState(platform::neural::State& state, const platform::neural::MultiArray& keys,
               const platform::neural::MultiArray& values, std::int64_t layerCount,
               std::int64_t layerElements) {
    try {
        corvenna::seedState(state, keys, values, {.layerCount = layerCount, .layerElements = layerElements});
    } catch (const SeedStateError& error) {
        switch (error.kind()) {
        case SeedStateError::Kind::innermostStride:
            throw strideError(error.strides);
        case SeedStateError::Kind::elementType:
            throw typeError(error.typeCode);
        default:
            throw ChatterboxError::processingFailed(error.what());
        }
    }
}

CacheGeometry cacheGeometry(const platform::neural::State& state) {
    const auto names = state.bufferNames();
    const auto holds = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    CacheGeometry geometry;
    while (holds("kv_k_" + std::to_string(geometry.layerCount)))
        ++geometry.layerCount;
    if (geometry.layerCount == 0)
        throw ChatterboxError::processingFailed("decode state holds no \"kv_k_0\"");
    geometry.layerElements = state.buffer("kv_k_0")->count();
    return geometry;
}

} // namespace corvenna::ChatterboxMLSupport
