#include "engine/asr/multilingual/multilingual_greedy_decoder.h"

#include "engine/asr/multilingual/multilingual_chunk_tensors.h"
#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"
#include "platform/task.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

enum class Path { fusedNoEncProj, fusedArgmax, fused, bare };

const platform::neural::PredictionOptions noOptions;

// The options of one per-step model, or none.
const platform::neural::PredictionOptions&
optionsOf(const MultilingualGreedyDecoder::Options& options,
          platform::neural::PredictionOptions MultilingualStepPredictionOptions::*model) {
    return options.predictionOptions ? options.predictionOptions->*model : noOptions;
}

struct Step {
    std::int32_t token;
    MultiArrayPtr h;
    MultiArrayPtr c;
};

MultiArrayPtr required(const platform::neural::FeatureProvider& result, const char* name,
                       const std::string& failure) {
    auto array = result.multiArray(name);
    if (!array)
        throw ASRError::processingFailed(failure);
    return array;
}

// h_out and c_out become the next state as they are, so they must have the state's shape.
MultiArrayPtr stateOutput(const platform::neural::FeatureProvider& result, const char* name,
                          const std::string& failure, const MultiArray& previous) {
    auto array = required(result, name, failure);
    if (array->shape() != previous.shape() || array->type() != ElementType::Float32) {
        throw ASRError::processingFailed(std::string("Decoder output ") + name + " has shape " +
                                         platform::neural::describeShape(array->shape()) +
                                         ", expected Float32 " +
                                         platform::neural::describeShape(previous.shape()));
    }
    return array;
}

Path choosePath(const MultilingualDecoderModels& models, bool hasProjection, bool biased) {
    if (models.decoderJointNoEncProj && hasProjection)
        return Path::fusedNoEncProj;
    // The bias acts on logits: the argmax model is passed over while a logits path exists.
    if (models.decoderJointArgmax && (!biased || !(models.decoderJoint || (models.decoder && models.joint))))
        return Path::fusedArgmax;
    if (models.decoderJoint)
        return Path::fused;
    if (models.decoder && models.joint)
        return Path::bare;
    throw ASRError::processingFailed(
        "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

void requireShapes(const MultiArray& encoded, const MultiArray* encoderProj,
                   const MultilingualDecoderState& start) {
    if (encoded.rank() != 3 || encoded.shape()[0] != 1) {
        throw ASRError::processingFailed("Expected an encoder output of shape [1, D, T], got " +
                                         platform::neural::describeShape(encoded.shape()));
    }
    if (encoderProj) {
        const auto& shape = encoderProj->shape();
        if (encoderProj->rank() != 3 || shape[0] != 1 || shape[1] != encoded.shape()[2] ||
            shape[2] != MultilingualGreedyDecoder::projectedWidth) {
            throw ASRError::processingFailed("Expected a projected encoder output of shape [1, " +
                                             std::to_string(encoded.shape()[2]) + ", 640], got " +
                                             platform::neural::describeShape(shape));
        }
    }
    if (!start.h || !start.c)
        throw ASRError::notInitialized();
}

// The per-step model calls of one chunk, with the token inputs and frame buffers they share.
class Stepper {
public:
    Stepper(const MultilingualDecoderModels& models, const MultiArray& encoded, const MultiArray* encoderProj,
            const MultilingualGreedyDecoder::Options& options, std::int32_t blankIdx)
        : models_(models), encoded_(encoded), encoderProj_(encoderProj), options_(options),
          blankIdx_(blankIdx), useProjection_(encoderProj && models.decoderJointNoEncProj),
          token_(MultiArray::make({1, 1}, ElementType::Int32)),
          tokenLength_(MultiArray::make({1}, ElementType::Int32)),
          encoderStep_(MultiArray::make({1, encoded.shape()[1], 1}, ElementType::Float32)),
          projectedStep_(
              MultiArray::make({1, 1, MultilingualGreedyDecoder::projectedWidth}, ElementType::Float32)) {
        tokenLength_->data<std::int32_t>()[0] = 1;
    }

    void enterFrame(std::int64_t t) {
        MultilingualChunkTensors::fillEncoderStep(*encoderStep_, encoded_, t);
        if (useProjection_)
            MultilingualChunkTensors::fillEncoderProjStep(*projectedStep_, *encoderProj_, t);
    }

    FeatureMap tokenInputs(const MultilingualDecoderState& state) {
        if (options_.freshTokenArrays) {
            auto token = MultiArray::make({1, 1}, ElementType::Int32);
            token->data<std::int32_t>()[0] = state.token;
            auto length = MultiArray::make({1}, ElementType::Int32);
            length->data<std::int32_t>()[0] = 1;
            return {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}};
        }
        token_->data<std::int32_t>()[0] = state.token;
        return {{"token", token_}, {"token_length", tokenLength_}, {"h_in", state.h}, {"c_in", state.c}};
    }

    // The token of one step's logits, with the bias when there is one.
    std::int32_t choose(const MultiArray& logits) const {
        return MultilingualGreedyDecoder::selectToken(logits, options_.bias, blankIdx_);
    }

    // One decoding step on the entered frame; the bare pair's failures carry the caller's texts.
    Step step(const MultilingualDecoderState& state, const char* decoderFailure, const char* jointFailure) {
        auto inputs = tokenInputs(state);
        switch (choosePath(models_, useProjection_, options_.bias != nullptr)) {
        case Path::fusedNoEncProj: {
            inputs.emplace("encoder_proj", projectedStep_);
            return logitsStep(*models_.decoderJointNoEncProj, inputs, state,
                              optionsOf(options_, &MultilingualStepPredictionOptions::decoderJointNoEncProj),
                              "B3+B1 fused decoder_joint_noencproj failed");
        }
        case Path::fusedArgmax: {
            inputs.emplace("encoder", encoderStep_);
            const auto out = models_.decoderJointArgmax->prediction(
                DictionaryFeatureProvider(inputs),
                optionsOf(options_, &MultilingualStepPredictionOptions::decoderJointArgmax));
            const std::string failure = "Triple-fused decoder_joint_argmax failed";
            const auto tokenId = required(out, "token_id", failure);
            if (tokenId->count() < 1)
                throw ASRError::processingFailed(failure);
            return {static_cast<std::int32_t>(tokenId->value(0)),
                    stateOutput(out, "h_out", failure, *state.h),
                    stateOutput(out, "c_out", failure, *state.c)};
        }
        case Path::fused: {
            inputs.emplace("encoder", encoderStep_);
            return logitsStep(*models_.decoderJoint, inputs, state,
                              optionsOf(options_, &MultilingualStepPredictionOptions::decoderJoint),
                              "Fused decoder_joint failed");
        }
        case Path::bare: {
            const auto decoded =
                models_.decoder->prediction(DictionaryFeatureProvider(inputs),
                                            optionsOf(options_, &MultilingualStepPredictionOptions::decoder));
            const auto slice = MultilingualChunkTensors::sliceDecoderOutput(
                *required(decoded, "decoder_out", decoderFailure));
            const auto h = stateOutput(decoded, "h_out", decoderFailure, *state.h);
            const auto c = stateOutput(decoded, "c_out", decoderFailure, *state.c);
            const auto joined = models_.joint->prediction(
                DictionaryFeatureProvider(FeatureMap{{"encoder", encoderStep_}, {"decoder", slice}}),
                optionsOf(options_, &MultilingualStepPredictionOptions::joint));
            return {choose(*required(joined, "logits", jointFailure)), h, c};
        }
        }
        throw ASRError::processingFailed("Unknown decode path");
    }

private:
    Step logitsStep(const platform::neural::Model& model, const FeatureMap& inputs,
                    const MultilingualDecoderState& state, const platform::neural::PredictionOptions& options,
                    const std::string& failure) const {
        const auto out = model.prediction(DictionaryFeatureProvider(inputs), options);
        return {choose(*required(out, "logits", failure)), stateOutput(out, "h_out", failure, *state.h),
                stateOutput(out, "c_out", failure, *state.c)};
    }

    const MultilingualDecoderModels& models_;
    const MultiArray& encoded_;
    const MultiArray* encoderProj_;
    const MultilingualGreedyDecoder::Options& options_;
    std::int32_t blankIdx_;
    bool useProjection_;
    MultiArrayPtr token_;
    MultiArrayPtr tokenLength_;
    MultiArrayPtr encoderStep_;
    MultiArrayPtr projectedStep_;
};

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

void emit(MultilingualGreedyDecoder::ChunkResult& result, const Step& step, std::int64_t frame,
          const MultilingualGreedyDecoder::EmitCallback& onEmit) {
    result.newTokens.push_back(step.token);
    result.state = {step.token, step.h, step.c};
    if (onEmit)
        onEmit(step.token, frame);
}

std::int64_t batchFrames(const platform::neural::Model& batched) {
    const auto* input = batched.description().input("encoder_proj");
    if (input && input->multiArrayConstraint && input->multiArrayConstraint->shape.size() >= 2 &&
        input->multiArrayConstraint->shape[1] >= 1)
        return input->multiArrayConstraint->shape[1];
    return MultilingualGreedyDecoder::defaultBatchFrames;
}

} // namespace

MultilingualStepPredictionOptions
MultilingualStepPredictionOptions::of(const MultilingualDecoderModels& models) {
    const auto make = [](const std::shared_ptr<platform::neural::Model>& model) {
        return MultilingualModelBundles::makePredictionOptions(model.get())
            .value_or(platform::neural::PredictionOptions{});
    };
    return {make(models.decoder),
            make(models.joint),
            make(models.decoderJoint),
            make(models.decoderJointArgmax),
            make(models.decoderJointNoEncProj),
            make(models.jointNoEncProjBatched)};
}

std::int32_t MultilingualGreedyDecoder::selectToken(const MultiArray& logits, NemotronVocabularyBias* bias,
                                                    std::int32_t blankIdx) {
    if (logits.count() < 1)
        throw ASRError::processingFailed("The joint network's logits are empty");
    const float* values =
        logits.type() == ElementType::Float32 && logits.isContiguous() ? logits.data<float>() : nullptr;
    std::int64_t plain = 0;
    if (values) {
        plain = static_cast<std::int64_t>(vector_ops::firstMaxIndex(
            std::span<const float>(values, static_cast<std::size_t>(logits.count()))));
    } else {
        double bestValue = -std::numeric_limits<double>::infinity();
        for (std::int64_t i = 0; i < logits.count(); ++i) {
            const double value = logits.value(i);
            if (value > bestValue) {
                plain = i;
                bestValue = value;
            }
        }
    }
    if (!bias)
        return static_cast<std::int32_t>(plain);
    const auto logitAt = [&](std::int64_t i) {
        return values ? static_cast<double>(values[i]) : logits.value(i);
    };
    return static_cast<std::int32_t>(bias->choose(plain, logits.count(), logitAt, blankIdx));
}

std::int32_t MultilingualGreedyDecoder::selectRowToken(const MultiArray& logits, std::int64_t row,
                                                       std::int32_t blankIdx) {
    std::int32_t best = blankIdx;
    double bestValue = std::numeric_limits<float>::lowest();
    for (std::int64_t v = 0; v < logits.shape()[3]; ++v) {
        const double value = logits.valueAt({0, row, 0, v});
        if (value > bestValue) {
            best = static_cast<std::int32_t>(v);
            bestValue = value;
        }
    }
    return best;
}

MultilingualGreedyDecoder::ChunkResult
MultilingualGreedyDecoder::decode(const MultilingualDecoderModels& models, const MultiArray& encoded,
                                  const MultiArray* encoderProj, const MultilingualDecoderState& start,
                                  std::int32_t blankIdx, const EmitCallback& onEmit, std::stop_token stop,
                                  const Options& options) {
    requireShapes(encoded, encoderProj, start);
    ChunkResult result{start, {}, {}};
    Stepper stepper(models, encoded, encoderProj, options, blankIdx);
    for (std::int64_t t = 0; t < encoded.shape()[2]; ++t) {
        stepper.enterFrame(t);
        for (int emitted = 0; emitted < maxTokensPerFrame; ++emitted) {
            checkStop(stop);
            const auto step = stepper.step(result.state, "Decoder failed", "Joint failed");
            if (step.token == blankIdx)
                break;
            emit(result, step, t, onEmit);
        }
    }
    return result;
}

MultilingualGreedyDecoder::ChunkResult MultilingualGreedyDecoder::decodeSpeculative(
    const MultilingualDecoderModels& models, const MultiArray& encoded, const MultiArray& encoderProj,
    const MultilingualDecoderState& start, std::int32_t blankIdx, const EmitCallback& onEmit,
    std::stop_token stop, const Options& options) {
    requireShapes(encoded, &encoderProj, start);
    if (!models.decoder || !models.jointNoEncProjBatched)
        throw ASRError::notInitialized();
    ChunkResult result{start, {}, {}};
    const auto frames = encoded.shape()[2];
    const auto window = batchFrames(*models.jointNoEncProjBatched);
    auto batch = MultiArray::make({1, window, projectedWidth}, ElementType::Float32);
    auto* rows = batch->data<float>();
    Stepper stepper(models, encoded, &encoderProj, options, blankIdx);

    std::int64_t t = 0;
    while (t < frames) {
        checkStop(stop);
        const auto width = std::min(frames - t, window);
        const auto decoded =
            models.decoder->prediction(DictionaryFeatureProvider(stepper.tokenInputs(result.state)),
                                       optionsOf(options, &MultilingualStepPredictionOptions::decoder));
        const std::string decoderFailure = "Speculative decoder failed";
        const auto slice =
            MultilingualChunkTensors::sliceDecoderOutput(*required(decoded, "decoder_out", decoderFailure));
        const auto h = stateOutput(decoded, "h_out", decoderFailure, *result.state.h);
        const auto c = stateOutput(decoded, "c_out", decoderFailure, *result.state.c);
        for (std::int64_t i = 0; i < window; ++i) {
            for (std::int64_t j = 0; j < projectedWidth; ++j)
                rows[i * projectedWidth + j] =
                    i < width ? static_cast<float>(encoderProj.valueAt({0, t + i, j})) : 0.0f;
        }
        const auto joined = models.jointNoEncProjBatched->prediction(
            DictionaryFeatureProvider(FeatureMap{{"encoder_proj", batch}, {"decoder", slice}}),
            optionsOf(options, &MultilingualStepPredictionOptions::jointNoEncProjBatched));
        const auto logits = required(joined, "logits", "Speculative joint_noencproj_batched failed");
        if (logits->rank() < 4 || logits->shape()[1] < width || logits->shape()[3] < 1) {
            throw ASRError::processingFailed("Expected batched logits of shape [1, " +
                                             std::to_string(window) + ", 1, V], got " +
                                             platform::neural::describeShape(logits->shape()));
        }
        ++result.speculative.windowsTotal;
        std::int64_t hit = -1;
        std::int32_t hitToken = blankIdx;
        for (std::int64_t i = 0; i < width && hit < 0; ++i) {
            hitToken = selectRowToken(*logits, i, blankIdx);
            if (options.bias) {
                hitToken = static_cast<std::int32_t>(options.bias->choose(
                    hitToken, logits->shape()[3],
                    [&](std::int64_t v) {
                        return logits->valueAt({0, i, 0, v});
                    },
                    blankIdx));
            }
            if (hitToken != blankIdx)
                hit = i;
        }
        if (hit < 0) {
            ++result.speculative.windowsAllBlank;
            t += width;
            continue;
        }
        ++result.speculative.windowsHitNonBlank;
        const auto frame = t + hit;
        emit(result, {hitToken, h, c}, frame, onEmit);
        stepper.enterFrame(frame);
        for (int drained = 0; drained < maxDrainTokens; ++drained) {
            checkStop(stop);
            const auto step = stepper.step(result.state, "Drain decoder failed", "Drain joint failed");
            if (step.token == blankIdx)
                break;
            emit(result, step, frame, onEmit);
        }
        t = frame + 1;
    }
    return result;
}

} // namespace corvenna
