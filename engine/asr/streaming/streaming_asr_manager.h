#pragma once

#include "engine/foundation/audio_format.h"

#include <functional>
#include <stop_token>
#include <string>

namespace corvenna {

// What every live recogniser offers: audio buffers in, a growing transcript out. Implementations serialise
// their calls with one mutex and call the partial callback without holding it, after each processed chunk;
// a callback must not call back into the recogniser synchronously. Processing calls check the stop token
// between chunks and decoder steps and end with platform::CancellationError when it is requested, leaving the
// state as after a failed chunk.
class StreamingAsrManager {
public:
    using TranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    virtual std::string displayName() const = 0;
    // Ready with the default model location, downloading what the cache lacks.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono and keeps it; runs no model. A buffer the converter refuses, or one
    // holding a NaN or infinite sample, throws and appends nothing.
    virtual void appendAudio(const PcmBufferView& buffer) = 0;
    // Runs every complete chunk of the kept audio.
    virtual void processBufferedAudio(std::stop_token stop = {}) = 0;
    // Runs what is left (padded) and returns the utterance's text.
    virtual std::string finish(std::stop_token stop = {}) = 0;
    // Forgets audio and text and returns the models' state to the start; models stay loaded.
    virtual void reset() = 0;
    // Resets and releases the models.
    virtual void cleanup() = 0;
    // The callback receives the whole transcript so far, from the processing thread.
    virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

} // namespace corvenna
