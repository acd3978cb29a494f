#pragma once

#include "platform/neural/multi_array.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvenna {

// A pool of idle aligned multi-arrays by shape and element type, so that a recogniser running the same
// shapes chunk after chunk does not allocate per chunk. Operations run one at a time.
class MLArrayCache {
public:
    struct CacheKey {
        platform::neural::Shape shape;
        platform::neural::ElementType dataType;

        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    static constexpr int maxCacheSize = 100; // idle arrays in all, shared evenly by the keys

    // The last idle array of that shape and type, as its last user left it; otherwise a new zero-filled
    // aligned array. Throws what ANEMemoryUtils::createAlignedArray throws.
    platform::neural::MultiArrayPtr getArray(const platform::neural::Shape& shape,
                                             platform::neural::ElementType dataType);
    // Keeps the array for reuse while its key holds fewer than maxCacheSize / (number of keys) arrays;
    // otherwise drops it. An array that is already idle in the cache is not added twice.
    void returnArray(platform::neural::MultiArrayPtr array);
    // Makes min(100 / n, 5) zero-filled arrays for each of the n pairs (none, but an empty list, when n >
    // 100), replacing what the key held. A pair whose arrays cannot be made keeps what it had. Never throws.
    void
    prewarm(const std::vector<std::pair<platform::neural::Shape, platform::neural::ElementType>>& shapes);

    // Drops every idle array; arrays handed out stay with their users.
    void clear();

    std::size_t idleCount(const platform::neural::Shape& shape, platform::neural::ElementType dataType) const;
    std::size_t keyCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<platform::neural::MultiArrayPtr>, CacheKeyHash> cache_;
};

// The one cache of the process, made on first use.
MLArrayCache& sharedMLArrayCache();

} // namespace corvenna
