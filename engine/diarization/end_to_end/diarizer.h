#pragma once

#include "engine/diarization/end_to_end/diarizer_chunk_result.h"
#include "engine/diarization/end_to_end/diarizer_speaker.h"
#include "engine/diarization/end_to_end/diarizer_timeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace corvenna {

// The common face of the streaming end-to-end diarizers. Audio is mono 32-bit float; a source rate of none
// means the samples already are at targetSampleRate(), any other rate is converted first. Samples that are
// not finite are refused before anything is queued or run. `stop` cancels long work between model runs with
// platform::CancellationError.
class Diarizer {
public:
    // (samples processed so far, total samples, chunks processed so far)
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // Models are loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Finalized model frames produced since the last reset.
    virtual std::int64_t numFramesProcessed() const = 0;
    // The rate, frame rate and slot count of the model; may be absent while no model is loaded.
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The timeline that receives every model output of this diarizer.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Queues audio (an empty span changes nothing) without necessarily running the model.
    virtual void addAudio(std::span<const float> samples,
                          std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Runs the model on queued audio that is ready and returns the timeline's update; none when nothing was.
    virtual std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) = 0;
    // addAudio, then process().
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate,
                                                          std::stop_token stop = {}) = 0;
    // A whole recording on a fresh stream (streaming state cleared, timeline reset keeping its speakers when
    // keepingEnrolledSpeakers says so; none keeps them only when nothing was produced since the last reset),
    // finalized at the end when asked. Returns timeline().
    virtual std::shared_ptr<DiarizerTimeline>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                    bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = nullptr,
                    std::stop_token stop = {}) = 0;
    // The same for an audio file, read and converted to mono at targetSampleRate().
    virtual std::shared_ptr<DiarizerTimeline>
    processComplete(const std::filesystem::path& audioFile,
                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                    bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = nullptr,
                    std::stop_token stop = {}) = 0;
    // Clears the streaming state and resets the timeline removing its speakers; models stay loaded.
    virtual void reset() = 0;
    // Releases the models and the streaming state.
    virtual void cleanup() = 0;
    // Runs the model on one person's speech and names the slot it lands in (through the timeline's
    // upsertSpeaker); the enrolment audio leaves no predictions or segments in the timeline. None when the
    // enrolment fails.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName,
                                                           std::stop_token stop = {}) = 0;
    // End of stream: processes what is queued (the end padded as the model needs), finalizes the timeline and
    // returns the last update; none when nothing was left or the stream was already finalized.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) = 0;
};

} // namespace corvenna
