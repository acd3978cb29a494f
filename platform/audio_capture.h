#pragma once

#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Recording from the sound server: its input devices, and what its default output plays.
namespace platform {

// A recording device of the sound server that is not the monitor of an output.
struct AudioInputSource {
    std::string name;        // the server's stable name; what the settings store as the chosen microphone
    std::string description; // the name shown to the user
    std::uint32_t index = 0; // the server's object index, valid while the server runs

    friend bool operator==(const AudioInputSource&, const AudioInputSource&) = default;
};

// Captured blocks are interleaved 32-bit float frames in this format.
struct CaptureFormat {
    int sampleRate = 0;
    int channels = 0;

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

class AudioCaptureError : public Error {
public:
    enum class Kind {
        serverUnavailable, // no sound server could be reached
        noSuchSource,      // the named device does not exist (any more)
        noOutput,          // the server has no default output to record
        streamFailed,      // the server refused or ended the stream
    };

    // `code` is the sound server's error number (0 when there is none).
    AudioCaptureError(Kind kind, int code, const std::string& message)
        : Error(message), kind_(kind), code_(code) {}
    Kind kind() const noexcept { return kind_; }
    int code() const noexcept { return code_; }

private:
    Kind kind_;
    int code_;
};

struct CaptureCallbacks {
    // Every captured block, on the capture thread; it must return quickly. Gaps the server reports are
    // delivered as silence, so the blocks together keep the recording's time line.
    std::function<void(std::span<const float> interleaved)> block;
    // The stream ended on its own (device removed, server gone), on the capture thread; no block follows.
    std::function<void(const std::string& message)> failed;
};

// A recording, connected and paused until start(). Destroying it stops it.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;

    virtual CaptureFormat format() const = 0;
    // Begins delivery. Throws AudioCaptureError (streamFailed) when the server refuses.
    virtual void start() = 0;
    // Stops delivery: once it returns, no callback runs or will run. Never call it from a callback.
    // Harmless when already stopped.
    virtual void stop() = 0;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    // The input devices in the server's order, monitors of outputs left out. Throws AudioCaptureError when
    // the server cannot be asked.
    virtual std::vector<AudioInputSource> inputSources() = 0;

    // Records an input device (by name; empty for the default input) in its own rate and channel count; any
    // source can be named, monitors included. Throws AudioCaptureError (noSuchSource, serverUnavailable,
    // streamFailed).
    virtual std::unique_ptr<AudioCaptureStream> recordInput(const std::string& sourceName,
                                                            CaptureCallbacks callbacks) = 0;

    // Records what the default output plays, converted by the server to `format`. While such a recording
    // runs, this process's own playback is kept out of it. Throws AudioCaptureError (noOutput,
    // serverUnavailable, streamFailed).
    virtual std::unique_ptr<AudioCaptureStream> recordOutput(CaptureFormat format,
                                                             CaptureCallbacks callbacks) = 0;
};

} // namespace platform
