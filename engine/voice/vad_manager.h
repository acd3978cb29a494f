#pragma once

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_converter.h"
#include "engine/models/download_types.h"
#include "engine/voice/vad_config.h"
#include "engine/voice/vad_result.h"
#include "engine/voice/vad_segment.h"
#include "engine/voice/vad_segmentation_config.h"
#include "engine/voice/vad_stream_result.h"
#include "engine/voice/vad_stream_state.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The Silero voice-activity detector: the speech probability of each 4096-sample block of 16 kHz mono audio,
// speech segments of whole signals, and speech start and end events of a live stream. The model is recurrent;
// the caller carries its state from block to block (VadResult::outputState, VadStreamState).
//
// Every public call takes the manager's lock, so calls from several threads run one at a time (they share the
// manager's pooled input arrays). Sample arrays are taken as 16 kHz mono; files and buffers are converted.
// Samples that are NaN or infinite are refused (std::invalid_argument) before any model call.
class VadManager {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t chunkSize = 4096; // samples per model call (256 ms)

    // Loads the model from the repository `vad` under the library's models root, downloading it when needed.
    // The model repository's errors pass through after its recovery; VadError::modelLoadingFailed when the
    // loaded set lacks the model.
    explicit VadManager(VadConfig config = VadConfig::defaults(),
                        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // The same below `modelDirectory`: the models root is modelDirectory/"Models".
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // Uses the given model; never downloads.
    VadManager(VadConfig config, std::shared_ptr<platform::neural::Model> vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }
    bool isAvailable() const { return vadModel_ != nullptr; }

    // One block: cut to its first 4096 samples or extended by repeating its last sample (zeros when empty).
    // No state means VadState::initial(). Throws VadError (notInitialized, modelProcessingFailed).
    VadResult processChunk(std::span<const float> chunk,
                           const std::optional<VadState>& inputState = std::nullopt);

    // One result per 4096-sample block, in order, the state carried from block to block; an empty signal
    // gives no results and no model call. `stop` ends the run with platform::CancellationError.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples, std::stop_token stop = {});
    std::vector<VadResult> process(std::span<const float> samples, std::stop_token stop = {});
    // An audio file of any format the converter reads, or a PCM buffer, converted to 16 kHz mono first;
    // conversion errors pass through unchanged.
    std::vector<VadResult> process(const std::filesystem::path& file, std::stop_token stop = {});
    std::vector<VadResult> process(const PcmBufferView& buffer, std::stop_token stop = {});

    // The speech segments of a signal, in time order. Keeps one probability per block while it runs.
    // Throws std::invalid_argument for a configuration that fails validate().
    std::vector<VadSegment>
    segmentSpeech(std::span<const float> samples,
                  const VadSegmentationConfig& config = VadSegmentationConfig::defaults(),
                  std::stop_token stop = {});
    // The segments of block results already computed for a signal of totalSamples samples.
    std::vector<VadSegment>
    segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                  const VadSegmentationConfig& config = VadSegmentationConfig::defaults());
    // The samples of each segment of segmentSpeech.
    std::vector<std::vector<float>>
    segmentSpeechAudio(std::span<const float> samples,
                       const VadSegmentationConfig& config = VadSegmentationConfig::defaults(),
                       std::stop_token stop = {});

    static VadStreamState makeStreamState() { return VadStreamState::initial(); }
    // One live block of at most 4096 samples (callers feed 4096; a longer piece is refused with
    // std::invalid_argument, since what lies past 4096 samples would never be analysed). An empty piece
    // changes nothing, makes no model call and has probability 0. Event times, when returnSeconds is set, are
    // rounded to timeResolution decimal places. The model's errors leave the state as it was.
    VadStreamResult
    processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                          const VadSegmentationConfig& config = VadSegmentationConfig::defaults(),
                          bool returnSeconds = false, int timeResolution = 1);

private:
    struct BlockOutput {
        float probability = 0;
        std::vector<float> hidden;
        std::vector<float> cell;
    };

    void loadUnifiedModel(const std::filesystem::path& modelsDirectory,
                          const DownloadProgressHandler& progressHandler, std::stop_token stop);
    VadResult processChunkLocked(std::span<const float> chunk, const VadState& state);
    BlockOutput processUnifiedModel(std::span<const float> block, const VadState& state);
    BlockOutput runModel(std::span<const float> block, const VadState& state);
    void forEachBlock(std::span<const float> samples, std::stop_token stop,
                      const std::function<void(VadResult&&)>& take);
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples, std::stop_token stop);
    std::vector<float> blockProbabilities(std::span<const float> samples, std::stop_token stop);
    std::vector<VadSegment> segmentsOf(std::span<const float> probabilities, std::int64_t totalSamples,
                                       const VadSegmentationConfig& config) const;
    std::vector<VadSegment> segmentSpeechLocked(std::span<const float> samples,
                                                const VadSegmentationConfig& config, std::stop_token stop);

    mutable std::mutex mutex_;
    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::neural::Model> vadModel_;
};

} // namespace corvenna
