#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>

namespace corvenna {

// The prediction network's state that a caller carries from one decode call to the next, so that consecutive
// windows of one recording continue one another. Copies share the two tensors (the decoder rewrites them in
// place); independentCopy() makes a snapshot.
struct TdtDecoderState {
    static constexpr std::int64_t predictionWidth = 640; // width of the network's state and projection

    platform::neural::MultiArrayPtr hiddenState; // [layers, 1, 640] Float32
    platform::neural::MultiArrayPtr cellState;   // [layers, 1, 640] Float32
    // The last non-blank token the decoder found, emitted or held back.
    std::optional<std::int64_t> lastToken;
    // The network's "decoder" output for the last token it consumed; null when none is cached.
    platform::neural::MultiArrayPtr predictorOutput;
    // Where the previous call stopped, in frames from the end of its valid frames; none after a last window.
    std::optional<std::int64_t> timeJump;

    // A zeroed state over aligned tensors. Throws what the aligned allocation throws.
    explicit TdtDecoderState(std::int64_t decoderLayers);
    // The same, throwing corvenna::Error "Failed to allocate decoder state: " and the cause when the tensors
    // cannot be had.
    static TdtDecoderState make(std::int64_t decoderLayers);
    // A deep copy with tensors of its own, the last token and time jump, and no cached projection.
    static TdtDecoderState independentCopy(const TdtDecoderState& other);

    // Adopts the output's "h_out" and "c_out" multi-arrays, each when present.
    void update(const platform::neural::FeatureProvider& output);
    // Back to the state of a new one: zero tensors, no last token, projection or time jump.
    void reset();

private:
    TdtDecoderState() = default;
};

} // namespace corvenna
