#pragma once

#include "engine/diarization/end_to_end/nemotron3_config.h"
#include "engine/diarization/end_to_end/nemotron3_models.h"
#include "engine/diarization/end_to_end/nemotron3_state_updater.h"
#include "engine/diarization/end_to_end/nemotron3_streaming_frontend.h"
#include "engine/foundation/app_logger.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// The Nemotron-3 speaker diarizer: 16 kHz mono audio in, for every 10 ms the activity probability of each of
// 8 speaker columns out; the speaker cache keeps a speaker in its column for the whole stream. Streaming
// (append, process what is complete, finish) or one whole recording at a time. No lock: one caller.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };
    struct Probabilities {
        std::vector<float> probabilities; // frameCount rows of 8
        std::int64_t frameCount = 0;
    };

    // Nemotron3Error invalidState for a configuration outside its ranges.
    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config& config() const { return config_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }

    // Samples at 16 kHz. Nemotron3Error invalidState after finishStream() (until reset()), or for samples
    // that are not finite; nothing is appended then.
    void appendAudio(std::span<const float> samples);
    // Every chunk the audio so far completes.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // The first call ends the stream and runs what is left (never more frames than mel frames exist);
    // later calls return nothing.
    std::vector<Nemotron3ChunkResult> finishStream();
    void reset();
    // One chunk cut by the caller (mel frames as the front end gives them).
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

    // A whole recording; chunks whose core frames the speech mask (one entry per mel frame, true = speech)
    // marks silent are skipped with zeros. Starts by resetting the stream.
    Probabilities processComplete(std::span<const float> samples,
                                  const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    // Runs of probabilities above threshold per speaker, at least minDurationSeconds long (in 32-bit
    // floats), by start.
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities,
                                                  std::int64_t frameCount, std::int64_t numSpeakers,
                                                  float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    struct Timed {
        Nemotron3ChunkResult result;
        Nemotron3Models::Output output;
        double inferenceSeconds = 0;
        double updateSeconds = 0;
    };
    Timed runAndUpdate(const Nemotron3Chunk& chunk);
    std::vector<Nemotron3ChunkResult> chunkLoop(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

} // namespace corvenna
