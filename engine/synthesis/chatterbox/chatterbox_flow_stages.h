#pragma once

#include "engine/foundation/split_mix64.h"
#include "engine/synthesis/chatterbox/chatterbox_tables.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The two audio stages of both Chatterbox engines: the flow model turns the voice's prompt tokens and the
// speech tokens into a mel spectrogram, the vocoder turns its generated frames into 24 kHz samples, which are
// cut to length, silenced for 20 ms and faded in over the next 20 ms. Both draw from the synthesis's one
// generator, flow first.
struct ChatterboxFlowStages {
    struct Buckets {
        std::int64_t tokens = 500;  // token positions of the flow model
        std::int64_t frames = 1000; // mel frames of the flow output and the vocoder input
    };

    // "mel" of the flow model: 80 channel rows of `frames` values. Throws ChatterboxError::processingFailed
    // when the output is missing, too short or not finite; model errors pass through.
    static std::vector<float> runFlow(const platform::neural::Model& flow,
                                      const ChatterboxTables::Voice& voice,
                                      std::span<const std::int64_t> speechTokens, const Buckets& buckets,
                                      SplitMix64& generator);

    // The samples of the vocoder over the melFrames frames that follow the prompt's. `noise`, when given, is
    // the harmonic noise drawn ahead (drawNoise at the generator's position after the phases); the
    // generator moves past it all the same.
    static std::vector<float> runVocoder(const platform::neural::Model& vocoder, std::span<const float> mel,
                                         std::int64_t melFrames, std::int64_t promptTokens,
                                         const Buckets& buckets, SplitMix64& generator,
                                         platform::neural::MultiArrayPtr noise = nullptr);

    // The generator as runVocoder finds it after the phases, when runFlow for `totalTokens` prompt and speech
    // tokens starts from `generator`: so the vocoder's noise can be drawn while the flow model runs.
    static SplitMix64 afterFlowAndPhases(SplitMix64 generator, std::int64_t totalTokens);

    // An array for the vocoder's harmonic noise over `frames` frames, [1, 9, frames × 480], not yet filled.
    static platform::neural::MultiArrayPtr noiseArray(std::int64_t frames);
    // Fills it with Gaussians from `generator` on, on up to four threads.
    static void drawNoise(SplitMix64 generator, platform::neural::MultiArray& noise);

    // The single-precision constant just below π that the phases and the fade use (bits 0x40490FDA).
    static constexpr float pi = 3.1415925F;
};

} // namespace corvenna
