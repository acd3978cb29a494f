#pragma once

#include "engine/models/tonquil_variant.h"

#include <array>

namespace corvenna {

struct TonquilConstants {
    // The frame counts for which a Tonquil synthesizer model exists.
    static constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
    static constexpr int maxFrames = 2048; // the largest bucket: the most predicted frames of one chunk
    static constexpr int sampleRate = 24000;
    static constexpr int hopLength = 256;     // output samples per frame
    static constexpr int encoderTokens = 512; // the encoder's fixed input length
    static constexpr int maxPhonemeChunkChars = 240;
    static constexpr float defaultNoiseScale = 0.667f;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr double edgeFadeMs = 5.0; // the fade at both ends of a chunk: 120 samples at 24 kHz

    // Channels of the latent frames the synthesizer model takes.
    static constexpr int interChannels(TonquilVariant variant) {
        return variant == TonquilVariant::micro ? 192 : 128;
    }
};

} // namespace corvenna
