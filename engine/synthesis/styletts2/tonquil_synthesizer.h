#pragma once

#include "engine/models/tonquil_variant.h"
#include "engine/synthesis/styletts2/tonquil_model_store.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// One chunk of Tonquil tokens to 24 kHz samples in [-1, 1]: the encoder's prior and log-durations, whole
// frames per token, latent frames drawn from the prior with seeded noise, the synthesizer model of the
// smallest fitting frame bucket, then trim, edge fade and clamp. Keeps no state; calls may run at once.
class TonquilSynthesizer {
public:
    TonquilSynthesizer(std::shared_ptr<TonquilModelStore> store, TonquilVariant variant);

    // Throws TonquilError: inputProcessingFailed for 0 or more than 512 tokens, a speed of 0 or not a number
    // (before any model runs), a duration that is not a finite number or all durations 0; durationOverflow
    // above 2048 frames; predictionFailed for a failed prediction, a missing, mistyped, short or non-finite
    // output; notInitialized without an encoder; the store's errors for a bucket model. `stop` is checked
    // before each model call.
    std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed, std::stop_token stop = {}) const;

    // synthesize() in its three steps, so that a caller can draw one chunk's latent frames (host work only)
    // while the model of another chunk runs: encode() runs the encoder and finds the frames and the bucket
    // model, drawLatent() draws the latent frames, render() runs the bucket model and finishes the samples.
    struct Encoded {
        platform::neural::FloatView mean;
        platform::neural::FloatView logScale;
        std::vector<double> durations; // whole frames per token
        int frames = 0;
        TonquilModelStore::Synthesizer synthesizer;
    };
    Encoded encode(std::span<const std::int32_t> tokens, float speed, std::stop_token stop = {}) const;
    // [1, channels, bucket] latent frames, zero after the frames.
    platform::neural::MultiArrayPtr drawLatent(const Encoded& encoded, float noiseScale,
                                               std::uint64_t noiseSeed) const;
    std::vector<float> render(const Encoded& encoded, platform::neural::MultiArrayPtr latent,
                              std::stop_token stop = {}) const;

    // A linear fade over min(n / 2, 120) samples at both ends: sample i and n − 1 − i times i / L.
    static void edgeFade(std::vector<float>& samples);

private:
    std::shared_ptr<TonquilModelStore> store_;
    TonquilVariant variant_;
};

} // namespace corvenna
