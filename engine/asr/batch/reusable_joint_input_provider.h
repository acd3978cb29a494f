#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/multi_array.h"

namespace corvenna {

// Hands the joint model its two long-lived step tensors without building a feature set per step.
class ReusableJointInputProvider : public platform::neural::FeatureProvider {
public:
    ReusableJointInputProvider(platform::neural::MultiArrayPtr encoderStep,
                               platform::neural::MultiArrayPtr decoderStep);

    const platform::neural::MultiArrayPtr& encoderStep() const { return encoderStep_; }
    const platform::neural::MultiArrayPtr& decoderStep() const { return decoderStep_; }

    // {"decoder_step", "encoder_step"}.
    std::set<std::string> featureNames() const override;
    // A value over the encoder step for "encoder_step", over the decoder step for "decoder_step", none
    // otherwise; nothing is copied.
    std::optional<platform::neural::FeatureValue> featureValue(std::string_view name) const override;

private:
    platform::neural::MultiArrayPtr encoderStep_; // [1, H, 1] Float32
    platform::neural::MultiArrayPtr decoderStep_; // [1, 640, 1] Float32
};

} // namespace corvenna
