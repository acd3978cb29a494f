#include "engine/asr/batch/encoder_cache_manager.h"

#include "engine/foundation/ml_multi_array_data.h"

namespace corvenna {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

MultiArrayPtr EncoderCacheManager::createZeroArray(const platform::neural::Shape& shape,
                                                   ElementType dataType) {
    auto array = MultiArray::make(shape, dataType);
    resetData(*array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, ElementType::Float32);
    caches.time = createZeroArray(config.timeShape, ElementType::Float32);
    caches.len = createZeroArray(config.lenShape, ElementType::Int32);
    return caches;
}

EncoderCacheManager::Caches
EncoderCacheManager::extractCachesFromOutput(const platform::neural::FeatureProvider& output,
                                             std::string_view channelKey, std::string_view timeKey,
                                             std::string_view lenKey) {
    return {output.multiArray(channelKey), output.multiArray(timeKey), output.multiArray(lenKey)};
}

} // namespace corvenna
