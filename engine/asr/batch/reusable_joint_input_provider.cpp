#include "engine/asr/batch/reusable_joint_input_provider.h"

namespace corvenna {

ReusableJointInputProvider::ReusableJointInputProvider(platform::neural::MultiArrayPtr encoderStep,
                                                       platform::neural::MultiArrayPtr decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<platform::neural::FeatureValue>
ReusableJointInputProvider::featureValue(std::string_view name) const {
    if (name == "encoder_step")
        return platform::neural::FeatureValue(encoderStep_);
    if (name == "decoder_step")
        return platform::neural::FeatureValue(decoderStep_);
    return std::nullopt;
}

} // namespace corvenna
