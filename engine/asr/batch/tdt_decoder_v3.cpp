#include "engine/asr/batch/tdt_decoder_v3.h"

#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/encoder_frame_view.h"
#include "engine/asr/batch/reusable_joint_input_provider.h"
#include "engine/asr/batch/tdt_duration_mapping.h"
#include "engine/asr/batch/token_language_filter.h"
#include "engine/foundation/ane_memory_utils.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/ml_multi_array_data.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureValue;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

// The prediction network's four inputs over long-lived tensors, without a map per step.
class DecoderStepInputs : public platform::neural::FeatureProvider {
public:
    DecoderStepInputs(MultiArrayPtr targets, MultiArrayPtr targetLength, const TdtDecoderState& state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}

    std::set<std::string> featureNames() const override {
        return {"targets", "target_length", "h_in", "c_in"};
    }
    std::optional<FeatureValue> featureValue(std::string_view name) const override {
        if (name == "targets")
            return FeatureValue(targets_);
        if (name == "target_length")
            return FeatureValue(targetLength_);
        if (name == "h_in")
            return FeatureValue(state_.hiddenState);
        if (name == "c_in")
            return FeatureValue(state_.cellState);
        return std::nullopt;
    }

private:
    MultiArrayPtr targets_;
    MultiArrayPtr targetLength_;
    const TdtDecoderState& state_;
};

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

// A softmax probability of one logit over all top-K logits; 0 when it cannot be formed.
float topKProbability(float logit, std::span<const float> logits) {
    const float largest = largestLogit(logits);
    if (!std::isfinite(largest))
        return 0;
    float sum = 0;
    for (const float value : logits)
        sum += std::exp(value - largest);
    if (!(sum > 0))
        return 0;
    return std::exp(logit - largest) / sum;
}

// One decode call's working tensors and its bookkeeping.
class WindowDecoder {
public:
    WindowDecoder(TdtDecoderV3& owner, const TdtDecodeInput& input, TdtDecoderState& state,
                  std::stop_token stop)
        : owner_(owner), input_(input), state_(state), stop_(std::move(stop)), tdt_(owner.config.tdtConfig()),
          blank_(tdt_.blankId) {}

    TdtHypothesis run();

private:
    struct Decision {
        std::int64_t label = 0;
        float score = 0;
        std::int64_t duration = 0;
    };

    MultiArrayPtr runNetwork(std::int64_t label);
    void prepareProjection(std::int64_t label);
    Decision jointStep(std::int64_t frame, bool rewrite);
    void record(std::int64_t label, std::int64_t frame, float score, std::int64_t duration);
    void consume(std::int64_t label);
    void finalFlush(std::int64_t endOfMainLoop);

    TdtDecoderV3& owner_;
    const TdtDecodeInput& input_;
    TdtDecoderState& state_;
    std::stop_token stop_;
    const TdtConfig& tdt_;
    std::int64_t blank_;

    TdtHypothesis hypothesis_;
    std::optional<EncoderFrameView> frames_;
    std::int64_t effectiveLength_ = 0;
    std::int64_t lastIndex_ = 0;
    std::optional<std::int64_t> lastToken_;
    MultiArrayPtr projection_;             // of the last token the network consumed
    const MultiArray* prepared_ = nullptr; // the projection now in the decoder step
    MultiArrayPtr targets_, targetLength_, encoderStep_, decoderStep_;
    MultiArrayPtr tokenIdBacking_, tokenProbBacking_, durationBacking_;
    std::optional<ReusableJointInputProvider> jointInputs_;
    std::optional<DecoderStepInputs> decoderInputs_;
    platform::neural::PredictionOptions networkOptions_;
};

MultiArrayPtr WindowDecoder::runNetwork(std::int64_t label) {
    targets_->data<std::int32_t>()[0] = static_cast<std::int32_t>(label);
    TdtDecoderState& working = *hypothesis_.decState;
    setOutputBackings(networkOptions_, {{"h_out", working.hiddenState}, {"c_out", working.cellState}});
    const auto output = input_.decoderModel->prediction(*decoderInputs_, networkOptions_);
    working.update(output);
    auto projection = output.multiArray("decoder");
    if (!projection)
        throw ASRError::processingFailed("Invalid decoder output");
    projection_ = projection;
    return projection;
}

void WindowDecoder::prepareProjection(std::int64_t label) {
    if (!projection_)
        runNetwork(label);
    if (prepared_ != projection_.get()) {
        TdtModelInference::normalizeDecoderProjection(*projection_, decoderStep_);
        prepared_ = projection_.get();
    }
}

WindowDecoder::Decision WindowDecoder::jointStep(std::int64_t frame, bool rewrite) {
    const bool needsTopK = input_.language.has_value();
    auto joint = owner_.modelInference.runJointPrepared(
        *frames_, frame, *decoderStep_, *input_.jointModel, *encoderStep_, encoderStep_->data<float>(),
        encoderStep_->strides()[1], *jointInputs_, tokenIdBacking_, tokenProbBacking_, durationBacking_,
        needsTopK);
    Decision decision{joint.token, clampedScore(joint.probability), 0};
    if (rewrite && input_.language) {
        if (decision.label != blank_) {
            TdtDecoderV3::tokenLanguageFilter(decision.label, decision.score, joint.topKIds, joint.topKLogits,
                                              input_.language, input_.vocabulary, blank_);
        }
        if (rawValue(*input_.language) == "fr" && joint.topKIds && joint.topKLogits && input_.vocabulary) {
            TdtDecoderV3::applyEnglishBlocklist(decision.label, decision.score, *joint.topKIds,
                                                *joint.topKLogits, *input_.vocabulary, blank_);
        }
    }
    // A negative bin would move time backwards and never end the window.
    decision.duration =
        std::max<std::int64_t>(0, TdtDurationMapping::mapDurationBin(joint.durationBin, tdt_.durationBins));
    return decision;
}

void WindowDecoder::record(std::int64_t label, std::int64_t frame, float score, std::int64_t duration) {
    const std::int64_t global = frame + input_.globalFrameOffset;
    if (input_.emitTokensAfterGlobalFrame && global < *input_.emitTokensAfterGlobalFrame) {
        hypothesis_.suppressedTokens.push_back(label);
        hypothesis_.suppressedTimestamps.push_back(global);
        return;
    }
    hypothesis_.ySequence.push_back(label);
    hypothesis_.timestamps.push_back(global);
    hypothesis_.tokenConfidences.push_back(score);
    hypothesis_.score += score;
    hypothesis_.tokenDurations.push_back(duration);
}

void WindowDecoder::consume(std::int64_t label) {
    lastToken_ = label;
    runNetwork(label);
}

TdtHypothesis WindowDecoder::run() {
    hypothesis_.decState = state_;
    if (input_.encoderSequenceLength < 2)
        return hypothesis_;
    frames_.emplace(input_.encoderOutput, input_.encoderSequenceLength, owner_.config.encoderHiddenSize());
    lastToken_ = state_.lastToken;

    std::int64_t t = input_.contextFrameAdjustment;
    if (input_.initialTimeIndexOverride) {
        t = *input_.initialTimeIndexOverride;
    } else if (state_.timeJump) {
        const std::int64_t jump = *state_.timeJump;
        t = jump == 0 && input_.contextFrameAdjustment == 0
                ? 25
                : std::max<std::int64_t>(0, jump + input_.contextFrameAdjustment);
    }
    effectiveLength_ = std::min(input_.encoderSequenceLength, input_.actualAudioFrames);
    lastIndex_ = effectiveLength_ - 1;
    if (t >= effectiveLength_) {
        TdtHypothesis empty;
        empty.decState = state_;
        return empty;
    }

    const std::int64_t hidden = owner_.config.encoderHiddenSize();
    targets_ = MultiArray::make({1, 1}, ElementType::Int32);
    targetLength_ = MultiArray::make({1}, ElementType::Int32);
    targetLength_->data<std::int32_t>()[0] = 1;
    encoderStep_ = ANEMemoryUtils::createAlignedArray({1, hidden, 1}, ElementType::Float32, true);
    decoderStep_ = ANEMemoryUtils::createAlignedArray({1, TdtDecoderState::predictionWidth, 1},
                                                      ElementType::Float32, true);
    if (encoderStep_->strides().size() < 2)
        throw ASRError::processingFailed("Encoder step tensor reports fewer than two strides");
    jointInputs_.emplace(encoderStep_, decoderStep_);
    tokenIdBacking_ = MultiArray::make({1, 1, 1}, ElementType::Int32);
    tokenProbBacking_ = MultiArray::make({1, 1, 1}, ElementType::Float32);
    durationBacking_ = MultiArray::make({1, 1, 1}, ElementType::Int32);
    decoderInputs_.emplace(targets_, targetLength_, *hypothesis_.decState);
    projection_ = state_.predictorOutput;

    if (!state_.lastToken && !state_.predictorOutput) {
        resetData(*state_.hiddenState, 0);
        resetData(*state_.cellState, 0);
        runNetwork(blank_);
    }

    std::int64_t tokenCount = 0;
    std::int64_t lastEmissionFrame = -1;
    std::int64_t emissionsAtFrame = 0;
    while (t < effectiveLength_) {
        throwIfStopped(stop_);
        prepareProjection(lastToken_.value_or(blank_));
        Decision decision = jointStep(std::min(t, lastIndex_), true);
        if (decision.duration == 0) {
            if (decision.label == blank_ || (t == lastEmissionFrame && emissionsAtFrame > 0))
                decision.duration = 1;
        }
        std::int64_t next = t + decision.duration;
        while (decision.label == blank_ && next < effectiveLength_) {
            t = next;
            throwIfStopped(stop_);
            decision = jointStep(std::min(t, lastIndex_), true);
            if (decision.label == blank_ && decision.duration == 0)
                decision.duration = 1;
            next = t + decision.duration;
        }
        if (decision.label == blank_ || next >= effectiveLength_) {
            t = next;
            continue;
        }
        if (++tokenCount > tdt_.maxTokensPerChunk) {
            t = next;
            break;
        }
        record(decision.label, t, decision.score, decision.duration);
        consume(decision.label);

        bool forceOn = false;
        if (t == lastEmissionFrame) {
            if (++emissionsAtFrame >= tdt_.maxSymbolsPerStep)
                forceOn = true;
            else
                t = next;
        } else if (tdt_.maxSymbolsPerStep <= 1) {
            forceOn = true;
        } else {
            emissionsAtFrame = 1;
            lastEmissionFrame = t;
            t = next;
        }
        if (forceOn) {
            t = std::min(next + 1, lastIndex_);
            emissionsAtFrame = 0;
            lastEmissionFrame = -1;
        }
    }

    if (input_.isLastChunk)
        finalFlush(t);

    state_.hiddenState = hypothesis_.decState->hiddenState;
    state_.cellState = hypothesis_.decState->cellState;
    state_.predictorOutput = projection_;
    state_.lastToken = lastToken_;
    const auto defaults = ASRConstants::defaultPunctuationTokenIds();
    const auto& punctuation = input_.punctuationTokenIds ? *input_.punctuationTokenIds : defaults;
    if (lastToken_ && punctuation.contains(*lastToken_))
        state_.predictorOutput.reset();
    state_.timeJump = input_.isLastChunk ? std::nullopt : std::optional<std::int64_t>(t - effectiveLength_);
    hypothesis_.lastToken = lastToken_;
    return hypothesis_;
}

void WindowDecoder::finalFlush(std::int64_t endOfMainLoop) {
    if (tdt_.maxSymbolsPerStep < 1)
        return;
    std::int64_t flushLabel = lastToken_.value_or(blank_);
    std::int64_t position = endOfMainLoop;
    std::int64_t blanks = 0;
    const std::int64_t lastFrame = frames_->count() - 1;
    for (int step = 0; step < tdt_.maxSymbolsPerStep; ++step) {
        if (blanks >= tdt_.consecutiveBlankLimit)
            break;
        throwIfStopped(stop_);
        prepareProjection(flushLabel);
        const std::int64_t candidates[] = {
            std::min(lastFrame, position), std::min(lastFrame, lastIndex_),
            std::min(lastFrame, std::max<std::int64_t>(0, effectiveLength_ - 2))};
        Decision decision = jointStep(candidates[step % 3], false);
        if (decision.label == blank_) {
            ++blanks;
        } else {
            record(decision.label, std::min(position, lastIndex_), decision.score, decision.duration);
            flushLabel = decision.label;
            consume(decision.label);
            blanks = 0;
        }
        decision.duration = std::max<std::int64_t>(decision.duration, 1);
        position = std::min(position + decision.duration, effectiveLength_);
    }
}

} // namespace

float clampedScore(float probability) {
    if (!std::isfinite(probability))
        return 0;
    return std::max(std::min(probability, 1.0f), 0.0f);
}

TdtDecoderV3::TdtDecoderV3(ASRConfig configValue) : config(std::move(configValue)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeInput& input, TdtDecoderState& decoderState,
                                              std::stop_token stop) {
    return WindowDecoder(*this, input, decoderState, std::move(stop)).run();
}

const std::set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<std::int64_t> ids{506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535,
                                            1647, 1714, 1842, 1868, 1960, 1974, 1976, 2336, 2530, 2681, 2783,
                                            3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020, 4223, 4250, 4333,
                                            4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score,
                                       const std::optional<std::vector<std::int64_t>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const TokenVocabulary* vocabulary,
                                       std::int64_t blankId) {
    if (label == blankId || !language || !vocabulary || vocabulary->empty() || !topKIds || !topKLogits ||
        topKIds->empty())
        return;
    const auto piece = vocabulary->find(label);
    if (piece == vocabulary->end())
        return;
    const Script wanted = script(*language);
    if (TokenLanguageFilter::matches(piece->second, wanted))
        return;
    const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
    if (!choice)
        return;
    label = choice->tokenId;
    score = clampedScore(choice->probability);
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score,
                                         std::span<const std::int64_t> topKIds,
                                         std::span<const float> topKLogits, const TokenVocabulary& vocabulary,
                                         std::int64_t blankId) {
    const auto& blocked = englishBlocklistIds();
    if (label == blankId || !blocked.contains(label))
        return;
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0)
        return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = topKIds[i];
        if (id == blankId || blocked.contains(id))
            continue;
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end() || !TokenLanguageFilter::matches(piece->second, Script::latin))
            continue;
        if (!best || topKLogits[i] > topKLogits[*best])
            best = i;
    }
    if (!best)
        return;
    label = topKIds[*best];
    score = topKProbability(topKLogits[*best], topKLogits.first(n));
}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& base) : config(base) {
    if (base.tdtConfig().blankId != blankId) {
        auto fields = base.fields();
        fields.tdtConfig.blankId = blankId;
        config = ASRConfig(fields);
    }
}

TdtHypothesis TdtDecoderV2::decodeWithTimings(TdtDecodeInput input, TdtDecoderState& decoderState,
                                              std::stop_token stop) {
    input.language.reset();
    input.vocabulary = nullptr;
    return TdtDecoderV3(config).decodeWithTimings(input, decoderState, std::move(stop));
}

} // namespace corvenna
