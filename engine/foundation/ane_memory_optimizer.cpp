#include "engine/foundation/ane_memory_optimizer.h"

#include <algorithm>
#include <cstring>

namespace corvenna {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

MultiArrayPtr ANEMemoryOptimizer::createAlignedArray(const Shape& shape, ElementType dataType) const {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

MultiArrayPtr ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const Shape& shape,
                                                  ElementType dataType) {
    std::lock_guard lock(bufferLock_);
    const auto found = bufferPool_.find(key);
    if (found != bufferPool_.end() && found->second->shape() == shape && found->second->type() == dataType) {
        return found->second;
    }
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const Shape& shape,
                                                ElementType dataType) {
    std::lock_guard lock(bufferLock_);
    bufferPool_[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MultiArray& destination,
                                       std::int64_t offset, bool pad) const {
    if (destination.type() != ElementType::Float32)
        return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count) {
        throw platform::neural::ArrayError("Copy offset " + std::to_string(offset) +
                                           " lies outside a model input of " + std::to_string(count) +
                                           " elements");
    }
    const std::int64_t n = std::min(static_cast<std::int64_t>(source.size()), count - offset);
    float* data = destination.data<float>();
    if (destination.isContiguous()) {
        if (n > 0)
            std::memcpy(data + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
        if (pad)
            std::fill(data + offset + n, data + count, 0.0f);
        return;
    }
    // Padded rows: the elements are not adjacent, so each goes to its own place.
    for (std::int64_t i = 0; i < n; ++i)
        data[destination.offsetOf(offset + i)] = source[static_cast<std::size_t>(i)];
    if (pad) {
        for (std::int64_t i = offset + n; i < count; ++i)
            data[destination.offsetOf(i)] = 0.0f;
    }
}

MultiArrayPtr ANEMemoryOptimizer::createZeroCopyView(MultiArray& source, const Shape& shape,
                                                     std::int64_t offset) const {
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape, std::nullopt);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        throw DiarizerError::invalidArrayBounds();
    }
}

} // namespace corvenna
