#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvenna {

// What the multilingual recogniser's chunk loop leans on: the loudness gate's two process-wide settings and
// the Float32 tensor copies that build the encoder's mel input and cut single time steps out of model
// outputs. Sources are read through their own strides; arrays made here are dense. Sizes a caller gets wrong
// end with std::out_of_range rather than a read or write outside an array.
struct MultilingualChunkTensors {
    // A float in the C locale's form with an optional sign, the whole text; no leading white space.
    static std::optional<float> parseFloat(std::string_view text);
    // CORVENNA_VAD_RMS_THRESHOLD: a float strictly between 0 and 1, else 0 (the gate is off). The whole text
    // must be a number in the C locale's form; leading white space or an empty text fails.
    static float parseVadRmsThreshold(std::optional<std::string_view> value);
    // CORVENNA_VAD_HANGOVER_CHUNKS: a decimal integer above 0, else 2.
    static std::int64_t parseVadHangoverChunks(std::optional<std::string_view> value);
    // The settings of this process, read from the environment on first use.
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();

    // [1, melFeatures, totalMelFrames]: the cache from frame 0 (zeros without one), the chunk's frames from
    // frame preEncodeCache on (those past the end dropped), zeros elsewhere.
    static platform::neural::MultiArrayPtr prependMelCache(const platform::neural::MultiArray* melCache,
                                                           const platform::neural::MultiArray& chunkMel,
                                                           std::int64_t totalMelFrames,
                                                           std::int64_t melFeatures,
                                                           std::int64_t preEncodeCache);
    // The chunk mel's last min(T, preEncodeCache) frames, [1, melFeatures, k].
    static platform::neural::MultiArrayPtr extractMelCache(const platform::neural::MultiArray& chunkMel,
                                                           std::int64_t melFeatures,
                                                           std::int64_t preEncodeCache);

    // Step 0 of a decoder output [1, H, U] as [1, H, 1].
    static platform::neural::MultiArrayPtr
    sliceDecoderOutput(const platform::neural::MultiArray& decoderOutput);
    // Frame t of an encoder output [1, D, T'] into a dense buffer of at least D elements, or as a new [1, D,
    // 1].
    static void fillEncoderStep(platform::neural::MultiArray& buffer,
                                const platform::neural::MultiArray& encoded, std::int64_t timeIndex);
    static platform::neural::MultiArrayPtr extractEncoderStep(const platform::neural::MultiArray& encoded,
                                                              std::int64_t timeIndex);
    // Frame t of a projected encoder output [1, T', P] into a dense buffer of at least P elements, or as a
    // new [1, 1, P].
    static void fillEncoderProjStep(platform::neural::MultiArray& buffer,
                                    const platform::neural::MultiArray& projected, std::int64_t timeIndex);
    static platform::neural::MultiArrayPtr
    extractEncoderProjStep(const platform::neural::MultiArray& projected, std::int64_t timeIndex);
};

} // namespace corvenna
