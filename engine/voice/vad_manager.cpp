#include "engine/voice/vad_manager.h"

#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/voice/finite_samples.h"
#include "engine/voice/speech_sample_ranges.h"
#include "engine/voice/vad_error.h"
#include "platform/ascii.h"
#include "platform/task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int64_t kContext = VadState::contextLength;
constexpr std::int64_t kStateSize = 128;
constexpr std::size_t kBlock = static_cast<std::size_t>(VadManager::chunkSize);

// The output of a name in the list: an exact name first, then (for each name in turn) the first feature, in
// the set's order, whose lower-cased name contains it.
MultiArrayPtr featureValue(const DictionaryFeatureProvider& result,
                           std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        if (auto array = result.multiArray(name))
            return array;
    }
    const auto featureNames = result.featureNames();
    for (const auto name : names) {
        const std::string wanted = platform::ascii::lowercased(name);
        for (const auto& feature : featureNames) {
            if (platform::ascii::lowercased(feature).find(wanted) == std::string::npos)
                continue;
            if (auto array = result.multiArray(feature))
                return array;
            break;
        }
    }
    return nullptr;
}

// The first `count` values of an output as 32-bit floats, whatever its element type and layout. An output
// with fewer values is refused rather than read past its end.
std::vector<float> leadingValues(const MultiArray& output, std::string_view name, std::int64_t count) {
    if (output.count() < count) {
        throw VadError::modelProcessingFailed(std::string(name) + " holds " + std::to_string(output.count()) +
                                              " values; " + std::to_string(count) + " are needed");
    }
    return platform::neural::floatValues(output, count);
}

} // namespace

VadManager::VadManager(VadConfig config, const DownloadProgressHandler& progressHandler, std::stop_token stop)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    loadUnifiedModel(MLModelConfigurationUtils::defaultModelsDirectory(), progressHandler, stop);
    logger_.info("VAD system initialized in " + number_text::fixed(secondsSince(start), 2) + "s");
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const DownloadProgressHandler& progressHandler, std::stop_token stop)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    loadUnifiedModel(modelDirectory / "Models", progressHandler, stop);
    logger_.info("VAD system initialized in " + number_text::fixed(secondsSince(start), 2) + "s");
}

VadManager::VadManager(VadConfig config, std::shared_ptr<platform::neural::Model> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

void VadManager::loadUnifiedModel(const std::filesystem::path& modelsDirectory,
                                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    const auto models = ModelHub::loadModels(Repo::vad, names, modelsDirectory, config_.computeUnits,
                                             std::nullopt, DownloadConfig::defaults(), progressHandler, stop);
    const auto found = models.find(ModelNames::VAD::sileroVadFile);
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    if (!vadModel_)
        throw VadError::notInitialized();
    requireFiniteSamples(chunk);
    return processChunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& state) {
    const auto start = std::chrono::steady_clock::now();
    // The block is exactly 4096 samples: cut, or extended with its last sample (zeros when empty).
    std::span<const float> block = chunk.first(std::min(chunk.size(), kBlock));
    std::vector<float> extended;
    if (block.size() < kBlock) {
        extended.assign(block.begin(), block.end());
        extended.resize(kBlock, block.empty() ? 0.0f : block.back());
        block = extended;
    }
    VadState next;
    next.context.assign(block.end() - kContext, block.end());
    auto output = processUnifiedModel(block, state);
    next.hiddenState = std::move(output.hidden);
    next.cellState = std::move(output.cell);
    const double elapsed = secondsSince(start);
    return {output.probability, output.probability >= config_.defaultThreshold, elapsed, std::move(next)};
}

VadManager::BlockOutput VadManager::processUnifiedModel(std::span<const float> block, const VadState& state) {
    try {
        return runModel(block, state);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

// audio_input [1, 4160]: the context, then the block; hidden_state and cell_state [1, 128].
VadManager::BlockOutput VadManager::runModel(std::span<const float> block, const VadState& state) {
    const auto audio = memoryOptimizer_.getPooledBuffer(
        "vad_audio_input", {1, kContext + VadManager::chunkSize}, ElementType::Float32);
    const auto hidden =
        memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, kStateSize}, ElementType::Float32);
    const auto cell =
        memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, kStateSize}, ElementType::Float32);
    const auto first = [](std::span<const float> values, std::int64_t most) {
        return values.first(std::min(values.size(), static_cast<std::size_t>(most)));
    };
    memoryOptimizer_.optimizedCopy({}, *audio, 0, true);
    memoryOptimizer_.optimizedCopy(first(state.context, kContext), *audio, 0, false);
    memoryOptimizer_.optimizedCopy(block, *audio, kContext, false);
    memoryOptimizer_.optimizedCopy(first(state.hiddenState, kStateSize), *hidden, 0, true);
    memoryOptimizer_.optimizedCopy(first(state.cellState, kStateSize), *cell, 0, true);

    const DictionaryFeatureProvider input(
        {{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
    const auto result = vadModel_->prediction(input);

    const auto probability = featureValue(result, {"vad_output"});
    if (!probability) {
        logger_.error("No vad output found");
        throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHidden = featureValue(result, {"new_hidden_state"});
    if (!newHidden) {
        logger_.error("No new hidden state output found");
        throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCell = featureValue(result, {"new_cell_state"});
    if (!newCell) {
        logger_.error("No new cell state output found");
        throw VadError::modelProcessingFailed("No new cell state output");
    }
    BlockOutput output;
    output.probability = leadingValues(*probability, "vad_output", 1).front();
    output.hidden = leadingValues(*newHidden, "new_hidden_state", kStateSize);
    output.cell = leadingValues(*newCell, "new_cell_state", kStateSize);
    return output;
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples, stop);
}

// Blocks of 4096 from the start (the last one holds the rest), the state carried from each to the next.
void VadManager::forEachBlock(std::span<const float> samples, std::stop_token stop,
                              const std::function<void(VadResult&&)>& take) {
    if (samples.empty())
        return;
    if (!vadModel_)
        throw VadError::notInitialized();
    requireFiniteSamples(samples);
    VadState state = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += kBlock) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        auto result =
            processChunkLocked(samples.subspan(start, std::min(kBlock, samples.size() - start)), state);
        state = result.outputState;
        take(std::move(result));
    }
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples,
                                                             std::stop_token stop) {
    std::vector<VadResult> results;
    results.reserve((samples.size() + kBlock - 1) / kBlock);
    forEachBlock(samples, stop, [&](VadResult&& result) { results.push_back(std::move(result)); });
    return results;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples, std::stop_token stop) {
    return processAudioSamples(samples, stop);
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& file, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    const auto samples = audioConverter_.resampleAudioFile(file);
    return processAudioSamplesLocked(samples, stop);
}

std::vector<VadResult> VadManager::process(const PcmBufferView& buffer, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamplesLocked(samples, stop);
}

// The same blocks and states as processAudioSamples, keeping only each block's probability.
std::vector<float> VadManager::blockProbabilities(std::span<const float> samples, std::stop_token stop) {
    std::vector<float> probabilities;
    probabilities.reserve((samples.size() + kBlock - 1) / kBlock);
    forEachBlock(samples, stop, [&](VadResult&& result) { probabilities.push_back(result.probability); });
    return probabilities;
}

std::vector<VadSegment> VadManager::segmentsOf(std::span<const float> probabilities,
                                               std::int64_t totalSamples,
                                               const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (probabilities.empty() || totalSamples < 1)
        return segments;
    const float threshold = config.speechThreshold(config_.defaultThreshold);
    for (const auto& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        const auto start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const auto end = std::clamp<std::int64_t>(range.end, 0, totalSamples);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig& config, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return segmentSpeechLocked(samples, config, stop);
}

std::vector<VadSegment> VadManager::segmentSpeechLocked(std::span<const float> samples,
                                                        const VadSegmentationConfig& config,
                                                        std::stop_token stop) {
    config.validate();
    const auto probabilities = blockProbabilities(samples, stop);
    return segmentsOf(probabilities, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results,
                                                  std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    config.validate();
    std::vector<float> probabilities(results.size());
    std::transform(results.begin(), results.end(), probabilities.begin(),
                   [](const VadResult& result) { return result.probability; });
    std::lock_guard lock(mutex_);
    return segmentsOf(probabilities, totalSamples, config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config,
                                                               std::stop_token stop) {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    for (const auto& segment : segmentSpeechLocked(samples, config, stop)) {
        const auto start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const auto end = std::clamp<std::int64_t>(segment.endSample(sampleRate), 0, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + std::max(start, end));
    }
    return pieces;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    std::lock_guard lock(mutex_);
    if (chunk.size() > kBlock) {
        throw std::invalid_argument("A streaming piece holds " + std::to_string(chunk.size()) +
                                    " samples; the detector analyses at most " + std::to_string(kBlock) +
                                    " per call");
    }
    config.validate();
    if (!vadModel_)
        throw VadError::notInitialized();
    requireFiniteSamples(chunk);
    if (chunk.empty())
        return {state, std::nullopt, 0.0f};

    auto block = processChunkLocked(chunk, state.modelState);
    const auto pieceSize = static_cast<std::int64_t>(chunk.size());
    const std::int64_t processed = state.processedSamples + pieceSize;
    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float silenceThreshold = config.silenceThreshold(config_.defaultThreshold);
    const std::int64_t pad = config.speechPadSamples();
    const std::int64_t minSilence = config.minSilenceSamples();

    VadStreamResult result{state, std::nullopt, block.probability};
    result.state.modelState = std::move(block.outputState);
    result.state.processedSamples = processed;
    auto& next = result.state;
    if (block.probability >= speechThreshold) {
        next.tempEndSample.reset();
        if (!next.triggered) {
            next.triggered = true;
            result.event =
                VadStreamEvent{VadStreamEvent::Kind::speechStart,
                               std::max<std::int64_t>(state.processedSamples - pad, 0), std::nullopt};
        }
    } else if (block.probability < silenceThreshold && next.triggered) {
        if (!next.tempEndSample)
            next.tempEndSample = processed;
        if (processed - *next.tempEndSample >= minSilence) {
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                          std::max<std::int64_t>(*next.tempEndSample + pad - pieceSize, 0),
                                          std::nullopt};
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    if (result.event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        const double seconds = static_cast<double>(result.event->sampleIndex) / sampleRate;
        result.event->time = std::round(seconds * scale) / scale;
    }
    return result;
}

} // namespace corvenna
