#pragma once

#include "platform/json.h"

#include <cstdint>
#include <string_view>

namespace corvenna {

// The hyper-parameters an LS-EEND model carries as JSON under its metadata entry "config". Keys are read in
// snake case (chunk_size) or as the field names themselves (chunkSize); every one is required.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0; // model frames per chunk
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0; // speaker slots in the output
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0; // mel frames of context around each chunk
    std::int64_t subsampling = 0; // mel frames per model frame
    std::int64_t convDelay = 0;   // output delay in model frames
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // (chunkSize − 1) × subsampling + 2 × contextSize + 1
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two not below winLength (1 for 1, 0 for 0 or less).
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nHeads > 0 ? nUnits / nHeads : 0; }

    // The decoder's errors (platform::JsonDecodeError) for a missing key or a value of the wrong type.
    static LSEENDMetadata fromJson(const platform::Json& json, std::string_view path);
    // The field names as keys, in declaration order.
    platform::Json toJson() const;

    // LSEENDError initializationFailed naming the first value that gives no meaningful geometry: sizes and
    // counts below 1, negative context or delay, a right context below 0 (contextSize < subsampling − 1 or
    // nFFT ÷ 2 < hopLength), a frame duration that is not positive, or sizes beyond 2^20.
    void validate() const;

    friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
};

} // namespace corvenna
