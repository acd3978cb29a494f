#include "engine/asr/streaming/rnnt_decoder.h"

#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

MultiArrayPtr zeroState() {
    return MultiArray::make({RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, ElementType::Float32);
}

MultiArrayPtr output(const platform::neural::FeatureProvider& provider, const std::string& name) {
    auto array = provider.multiArray(name);
    if (!array)
        throw RnntDecoderError::missingOutput(name);
    return array;
}

std::int32_t firstAsInt32(const MultiArray& array) {
    if (array.count() < 1)
        throw ASRError::processingFailed("The joint network's token_id output is empty");
    return static_cast<std::int32_t>(array.value(0));
}

// A state output must have the shape of the state it replaces.
MultiArrayPtr stateOutput(const platform::neural::FeatureProvider& provider, const std::string& name) {
    auto array = output(provider, name);
    const platform::neural::Shape expected{RnntDecoder::layers, 1, RnntDecoder::hiddenSize};
    if (array->shape() != expected || array->type() != ElementType::Float32) {
        throw ASRError::processingFailed("RNNT decoder output " + name + " has shape " +
                                         platform::neural::describeShape(array->shape()) +
                                         ", expected Float32 " + platform::neural::describeShape(expected));
    }
    return array;
}

} // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<platform::neural::Model> decoderModel,
                         std::shared_ptr<platform::neural::Model> jointModel,
                         std::shared_ptr<platform::neural::Model> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)), hState_(zeroState()), cState_(zeroState()) {}

void RnntDecoder::resetState() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = blankId;
}

MultiArrayPtr RnntDecoder::targets() const {
    auto array = MultiArray::make({1, 1}, ElementType::Int32);
    array->data<std::int32_t>()[0] = lastToken_;
    return array;
}

RnntDecoder::Step RnntDecoder::referenceStep(const MultiArrayPtr& encoderStep) {
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->data<std::int32_t>()[0] = 1;
    const platform::neural::DictionaryFeatureProvider decoderInput(
        FeatureMap{{"targets", targets()}, {"target_length", length}, {"h_in", hState_}, {"c_in", cState_}});
    const auto decoderOutput = decoderModel_->prediction(decoderInput);
    auto decoderStep = output(decoderOutput, "decoder");
    if (decoderStep->rank() == 3 && decoderStep->shape()[2] >= 2)
        decoderStep = StreamingAsrUtils::timeStep(*decoderStep, decoderStep->shape()[2] - 1);
    const platform::neural::DictionaryFeatureProvider jointInput(
        FeatureMap{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
    const auto jointOutput = jointModel_->prediction(jointInput);
    const auto token = firstAsInt32(*output(jointOutput, "token_id"));
    return {token, stateOutput(decoderOutput, "h_out"), stateOutput(decoderOutput, "c_out")};
}

RnntDecoder::Step RnntDecoder::fusedStep(const MultiArrayPtr& encoderStep) {
    const platform::neural::DictionaryFeatureProvider input(FeatureMap{
        {"targets", targets()}, {"h_in", hState_}, {"c_in", cState_}, {"encoder_step", encoderStep}});
    const auto result = fusedModel_->prediction(input);
    const auto token = firstAsInt32(*output(result, "token_id"));
    return {token, stateOutput(result, "h_out"), stateOutput(result, "c_out")};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MultiArray& encoderOutput,
                                                     std::int64_t /*timeOffset*/, std::int64_t skipFrames,
                                                     std::optional<std::int64_t> validOutLen,
                                                     std::stop_token stop) {
    if (encoderOutput.rank() != 3 || encoderOutput.shape()[0] < 1) {
        throw ASRError::processingFailed("Expected an encoder output of shape [1, D, T], got " +
                                         platform::neural::describeShape(encoderOutput.shape()));
    }
    const auto frames = encoderOutput.shape()[2];
    const auto end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = StreamingAsrUtils::timeStep(encoderOutput, t);
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            if (stop.stop_requested())
                throw platform::CancellationError();
            const auto step = fusedModel_ ? fusedStep(encoderStep) : referenceStep(encoderStep);
            if (step.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (step.token == blankId)
                break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(t);
            lastToken_ = step.token;
            hState_ = step.h;
            cState_ = step.c;
        }
    }
    return result;
}

} // namespace corvenna
