#include "engine/foundation/ml_array_cache.h"

#include "engine/foundation/ane_memory_utils.h"

#include <algorithm>
#include <functional>

namespace corvenna {

using platform::neural::ElementType;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t hash = std::hash<std::size_t>{}(key.shape.size());
    const auto combine = [&hash](std::size_t value) {
        hash ^= value + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
    };
    for (const std::int64_t dimension : key.shape)
        combine(std::hash<std::int64_t>{}(dimension));
    combine(std::hash<std::int32_t>{}(platform::neural::typeCode(key.dataType)));
    return hash;
}

MultiArrayPtr MLArrayCache::getArray(const Shape& shape, ElementType dataType) {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
        MultiArrayPtr array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(MultiArrayPtr array) {
    if (!array)
        return;
    std::lock_guard lock(mutex_);
    const std::size_t limit = maxCacheSize / std::max<std::size_t>(1, cache_.size());
    CacheKey key{array->shape(), array->type()};
    const auto found = cache_.find(key);
    const std::size_t held = found == cache_.end() ? 0 : found->second.size();
    if (held >= limit)
        return;
    if (found == cache_.end()) {
        cache_.emplace(std::move(key), std::vector<MultiArrayPtr>{std::move(array)});
        return;
    }
    // Handing one array to two callers would let them overwrite each other's data.
    if (std::find(found->second.begin(), found->second.end(), array) != found->second.end())
        return;
    found->second.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<Shape, ElementType>>& shapes) {
    if (shapes.empty())
        return;
    std::lock_guard lock(mutex_);
    const std::size_t n = shapes.size();
    if (n > static_cast<std::size_t>(maxCacheSize)) {
        for (const auto& [shape, dataType] : shapes)
            cache_[CacheKey{shape, dataType}].clear();
        return;
    }
    const std::size_t perKey = std::min<std::size_t>(maxCacheSize / n, 5);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MultiArrayPtr> arrays;
        try {
            for (std::size_t i = 0; i < perKey; ++i)
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            continue; // this shape keeps what it had
        }
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::idleCount(const Shape& shape, ElementType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache;
    return cache;
}

} // namespace corvenna
