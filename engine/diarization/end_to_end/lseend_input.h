#pragma once

#include "engine/diarization/end_to_end/lseend_metadata.h"
#include "engine/diarization/end_to_end/lseend_state.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model_configuration.h"

#include <cstdint>
#include <optional>
#include <span>

namespace corvenna {

// The reusable inputs and outputs of one LS-EEND stream: it serves "features", "valid_mask" and the six state
// inputs by name, and its prediction options make the model write "probs" and the six new states straight
// into its own arrays, so the state passes from one prediction to the next without a copy. No lock: it
// belongs to one stream.
class LSEENDInput : public platform::neural::FeatureProvider {
public:
    // A missing state is created at zero; allocation errors pass through.
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Replacing the state makes its arrays the state inputs and outputs from the next prediction on.
    void setState(LSEENDState state);
    const platform::neural::MultiArrayPtr& melFeatures() const { return melFeatures_; }
    const platform::neural::MultiArrayPtr& decoderMask() const { return decoderMask_; }
    const platform::neural::MultiArrayPtr& outputProbs() const { return outputProbs_; }
    const platform::neural::PredictionOptions& predictionOptions() const { return predictionOptions_; }
    std::int64_t warmupFrames = 0; // leading output frames of the chunk that predict() drops

    std::set<std::string> featureNames() const override;
    std::optional<platform::neural::FeatureValue> featureValue(std::string_view name) const override;

    // Copies one chunk's mask, then its mel features (LSEENDError invalidInputSize "Input size mismatch:
    // new=<given> expected=<count>" for a buffer of another size). warmupFrames: the given count, or the
    // number of zeros in the mask.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    void resetState() { state_.reset(); }

private:
    void registerOutputBackings();

    LSEENDState state_;
    platform::neural::MultiArrayPtr melFeatures_;
    platform::neural::MultiArrayPtr decoderMask_;
    platform::neural::MultiArrayPtr outputProbs_;
    platform::neural::PredictionOptions predictionOptions_;
};

} // namespace corvenna
