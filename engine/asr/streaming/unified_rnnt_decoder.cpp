#include "engine/asr/streaming/unified_rnnt_decoder.h"

#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"

#include <limits>
#include <stdexcept>

namespace corvenna {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::neural::Model> decoderModel,
                                       std::shared_ptr<platform::neural::Model> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config) {
    if (config_.maxSymbolsPerFrame < 0)
        throw std::invalid_argument("maxSymbolsPerFrame must not be negative");
    if (config_.blankIdx < std::numeric_limits<std::int32_t>::min() ||
        config_.blankIdx > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("The blank id does not fit a 32-bit integer");
    reset();
}

MultiArrayPtr UnifiedRnntDecoder::zeroState() const {
    return MultiArray::make({config_.decoderLayers, 1, config_.decoderHidden}, ElementType::Float32);
}

void UnifiedRnntDecoder::reset() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const MultiArrayPtr& h,
                                                               const MultiArrayPtr& c) const {
    auto targets = MultiArray::make({1, 1}, ElementType::Int32);
    targets->data<std::int32_t>()[0] = token;
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->data<std::int32_t>()[0] = 1;
    const DictionaryFeatureProvider input(
        FeatureMap{{"targets", targets}, {"target_length", length}, {"h_in", h}, {"c_in", c}});
    const auto output = decoderModel_->prediction(input);
    DecoderStep step{output.multiArray("decoder"), output.multiArray("h_out"), output.multiArray("c_out")};
    if (!step.decoder || !step.h || !step.c)
        throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MultiArray& encoded,
                                                                     std::int64_t first, std::int64_t end,
                                                                     std::int64_t globalFrameOffset,
                                                                     std::stop_token stop) {
    std::int32_t token = lastToken_;
    MultiArrayPtr h = hState_;
    MultiArrayPtr c = cState_;
    DecoderStep next = runDecoder(token, h, c);
    std::vector<Emission> emissions;
    for (std::int64_t t = first; t < end; ++t) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const MultiArrayPtr step = StreamingAsrUtils::timeStep(encoded, t);
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const DictionaryFeatureProvider input(
                FeatureMap{{"encoder_step", step}, {"decoder_step", next.decoder}});
            const auto output = jointDecisionModel_->prediction(input);
            const auto id = output.multiArray("token_id");
            if (!id || id->count() < 1)
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto decided = static_cast<std::int32_t>(id->value(0));
            if (decided == config_.blankIdx)
                break;
            const auto prob = output.multiArray("token_prob");
            emissions.push_back({decided, globalFrameOffset + t,
                                 prob && prob->count() > 0 ? static_cast<float>(prob->value(0)) : 0.0f});
            h = next.h;
            c = next.c;
            next = runDecoder(decided, h, c);
            token = decided;
        }
    }
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    return emissions;
}

} // namespace corvenna
