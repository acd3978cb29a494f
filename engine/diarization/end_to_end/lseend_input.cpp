#include "engine/diarization/end_to_end/lseend_input.h"

#include "engine/diarization/end_to_end/lseend_error.h"
#include "engine/foundation/ane_memory_utils.h"

#include <algorithm>

namespace corvenna {
namespace {

namespace neural = platform::neural;

void copyInto(neural::MultiArray& target, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != target.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(target.count()));
    std::copy(values.begin(), values.end(), target.data<float>());
}

} // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(
          neural::MultiArray::make({1, metadata.melFrames(), metadata.nMels}, neural::ElementType::Float32)),
      decoderMask_(neural::MultiArray::make({metadata.chunkSize}, neural::ElementType::Float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      neural::ElementType::Float32, false)) {
    registerOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    registerOutputBackings();
}

void LSEENDInput::registerOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv()},
        {"enc_scale_new", state_.encRetScale()},
        {"enc_conv_cache_new", state_.encConvCache()},
        {"cnn_window_new", state_.cnnWindow()},
        {"dec_kv_new", state_.decRetKv()},
        {"dec_scale_new", state_.decRetScale()},
    };
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features",   "enc_kv", "enc_scale", "enc_conv_cache",
            "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<neural::FeatureValue> LSEENDInput::featureValue(std::string_view name) const {
    if (name == "features")
        return neural::FeatureValue(melFeatures_);
    if (name == "valid_mask")
        return neural::FeatureValue(decoderMask_);
    if (name == "enc_kv")
        return neural::FeatureValue(state_.encRetKv());
    if (name == "enc_scale")
        return neural::FeatureValue(state_.encRetScale());
    if (name == "enc_conv_cache")
        return neural::FeatureValue(state_.encConvCache());
    if (name == "cnn_window")
        return neural::FeatureValue(state_.cnnWindow());
    if (name == "dec_kv")
        return neural::FeatureValue(state_.decRetKv());
    if (name == "dec_scale")
        return neural::FeatureValue(state_.decRetScale());
    return std::nullopt;
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFramesValue) {
    copyInto(*decoderMask_, decoderMask);
    copyInto(*melFeatures_, melFeatures);
    this->warmupFrames = warmupFramesValue.value_or(
        static_cast<std::int64_t>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f)));
}

} // namespace corvenna
