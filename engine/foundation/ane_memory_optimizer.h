#pragma once

#include "engine/foundation/ane_memory_utils.h"
#include "engine/foundation/diarizer_error.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace corvenna {

// A pool of aligned model-input arrays kept by name, plus copies into them and views of them. Pool
// operations take one lock each; the arrays themselves are shared by every caller of a key and are not
// guarded, so callers of one key take turns writing them.
class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // A new aligned, zero-filled array; any failure is DiarizerError memoryAllocationFailed.
    platform::neural::MultiArrayPtr createAlignedArray(const platform::neural::Shape& shape,
                                                       platform::neural::ElementType dataType) const;

    // The pooled array of the key when it has this shape and type (with whatever its last user left in it);
    // otherwise a new zero-filled one that replaces it in the pool. On failure the pool is unchanged.
    platform::neural::MultiArrayPtr getPooledBuffer(const std::string& key,
                                                    const platform::neural::Shape& shape,
                                                    platform::neural::ElementType dataType);
    // A new zero-filled array under the key, replacing any older one.
    void initializePooledBuffer(const std::string& key, const platform::neural::Shape& shape,
                                platform::neural::ElementType dataType);
    void clearBufferPool();

    // Copies as many source values as fit into the destination's elements offset, offset + 1, ... (in linear
    // order) and, when pad is set, zeroes the elements after them. Does nothing unless the destination is
    // Float32. Throws platform::neural::ArrayError for an offset outside 0 ... the destination's element
    // count.
    void optimizedCopy(std::span<const float> source, platform::neural::MultiArray& destination,
                       std::int64_t offset, bool pad) const;

    // A view with the strides of the layout rule; DiarizerError invalidArrayBounds when it would pass the end
    // of the source (see ANEMemoryUtils::createZeroCopyView).
    platform::neural::MultiArrayPtr createZeroCopyView(platform::neural::MultiArray& source,
                                                       const platform::neural::Shape& shape,
                                                       std::int64_t offset) const;

private:
    std::mutex bufferLock_;
    std::map<std::string, platform::neural::MultiArrayPtr, std::less<>> bufferPool_;
};

} // namespace corvenna
