#pragma once

#include "engine/asr/streaming/unified_config.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvenna {

// Greedy RNN-T decoding for the unified model over a prediction network ("targets", "target_length", "h_in",
// "c_in" to "decoder", "h_out", "c_out") and a single-step joint decision ("encoder_step", "decoder_step" to
// "token_id" and an optional "token_prob"). The last token and the states that go into the prediction
// network with it run on from call to call. One owner; not safe for concurrent use.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0; // global encoder frame
        float prob = 0.0f;
        bool operator==(const Emission&) const = default;
    };

    // Throws std::invalid_argument for a negative maxSymbolsPerFrame or a blank outside the 32-bit range.
    UnifiedRnntDecoder(std::shared_ptr<platform::neural::Model> decoderModel,
                       std::shared_ptr<platform::neural::Model> jointDecisionModel, UnifiedConfig config);

    // Zero states; the last token becomes blank.
    void reset();

    // Decodes local frames [first, end) of an encoder output [1, H, T] (callers keep the range within
    // [0, T)); frames are reported as globalFrameOffset + local frame. Throws ASRError.processingFailed when
    // an output is missing, the runtime's errors, and platform::CancellationError when stop is requested
    // (checked before every frame). On any error the stored state stays as it was before the call.
    std::vector<Emission> decode(const platform::neural::MultiArray& encoded, std::int64_t first,
                                 std::int64_t end, std::int64_t globalFrameOffset, std::stop_token stop = {});

    std::int32_t lastToken() const { return lastToken_; }
    const platform::neural::MultiArrayPtr& hState() const { return hState_; }
    const platform::neural::MultiArrayPtr& cState() const { return cState_; }

private:
    struct DecoderStep {
        platform::neural::MultiArrayPtr decoder;
        platform::neural::MultiArrayPtr h;
        platform::neural::MultiArrayPtr c;
    };
    DecoderStep runDecoder(std::int32_t token, const platform::neural::MultiArrayPtr& h,
                           const platform::neural::MultiArrayPtr& c) const;
    platform::neural::MultiArrayPtr zeroState() const;

    std::shared_ptr<platform::neural::Model> decoderModel_;
    std::shared_ptr<platform::neural::Model> jointDecisionModel_;
    UnifiedConfig config_;
    platform::neural::MultiArrayPtr hState_;
    platform::neural::MultiArrayPtr cState_;
    std::int32_t lastToken_ = 0;
};

} // namespace corvenna
