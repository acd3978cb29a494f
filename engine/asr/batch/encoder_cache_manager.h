#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/multi_array.h"

#include <string_view>

namespace corvenna {

// The zeroed state tensors a cache-aware streaming encoder starts a stream with, and the updated caches read
// back from its output.
struct EncoderCacheManager {
    struct CacheConfig {
        platform::neural::Shape channelShape;
        platform::neural::Shape timeShape;
        platform::neural::Shape lenShape;
    };
    struct Caches {
        platform::neural::MultiArrayPtr channel;
        platform::neural::MultiArrayPtr time;
        platform::neural::MultiArrayPtr len;
    };

    // A new array of that shape and type holding zeros. Throws the runtime layer's error for a shape it
    // refuses.
    static platform::neural::MultiArrayPtr createZeroArray(const platform::neural::Shape& shape,
                                                           platform::neural::ElementType dataType);
    // Float32 channel and time caches and an Int32 length cache, all zero.
    static Caches createInitialCaches(const CacheConfig& config);
    // The three named multi-arrays of the output; null for a name it lacks or that is not a multi-array.
    static Caches extractCachesFromOutput(const platform::neural::FeatureProvider& output,
                                          std::string_view channelKey, std::string_view timeKey,
                                          std::string_view lenKey);
};

} // namespace corvenna
