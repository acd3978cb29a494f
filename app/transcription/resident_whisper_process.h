#pragma once

#include "app/transcription/local_whisper_reply.h"
#include "platform/subprocess.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace vellorquin {

// The resident worker as live recognition holds it, so that a test double can stand in for the child
// program. Blocking: waitUntilReady and infer are called from background threads, and the service shares
// the object with them (std::shared_ptr).
class ResidentWhisperServing {
public:
    virtual ~ResidentWhisperServing() = default;

    // Returns when the worker has announced a supported protocol.
    virtual void waitUntilReady(std::stop_token stop) = 0;
    // The worker's reply to one window of samples (mono, 16 kHz).
    virtual LocalWhisperReply infer(std::span<const float> samples, std::stop_token stop) = 0;
    // Stops the worker. Harmless when repeated; may be called from any thread, also while another thread
    // waits in infer or waitUntilReady (which then fail).
    virtual void terminate() = 0;
};

// Tests shorten the waits; the application uses the defaults.
struct ResidentWhisperTiming {
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(120);
    std::chrono::milliseconds windowTimeout = std::chrono::seconds(45);
    // The longest single wait on the pipes, which bounds how late a stop request is noticed.
    std::chrono::milliseconds pollSlice{100};
};

// One running vellorquin-live for one model and one language, driven over its standard input and output:
// one request frame in, one JSON line out, strictly one exchange at a time. Any failed exchange stops the
// child for good; the object is then not reused. The child is always reaped: by terminate() when it was
// stopped, at the latest by the destructor; a reaped child is never signalled.
class ResidentWhisperProcess final : public ResidentWhisperServing {
public:
    static constexpr std::size_t kMinWindowSamples = 1'600;   // 0.1 s at 16 kHz
    static constexpr std::size_t kMaxWindowSamples = 256'000; // 16 s at 16 kHz
    // Reply bytes held while waiting for a line feed; a child that writes more without one is stopped.
    static constexpr std::size_t kMaxBufferedBytes = 262'144;

    static constexpr std::string_view kUnsupportedProtocol = "Unsupported local live protocol.";
    static constexpr std::string_view kTimedOut =
        "Local live recognition timed out. The full recording is preserved for local recovery.";
    static constexpr std::string_view kPipeFailed = "Local live recognition pipe failed.";
    static constexpr std::string_view kStopped =
        "Local live recognition stopped. The recording continues for recovery.";
    static constexpr std::string_view kExceededBound = "Local live recognition response exceeded its bound.";
    static constexpr std::string_view kInvalidWindow = "Invalid local audio window.";

    // Launches the executable with the model path and the language ("auto" for an empty language), the
    // sanitized environment, standard error discarded, and returns without waiting for it. Throws the
    // platform's launch error.
    ResidentWhisperProcess(const std::filesystem::path& executable, const std::string& model,
                           const std::string& language, ResidentWhisperTiming timing = {});
    // Stops the child as terminate() does.
    ~ResidentWhisperProcess() override;

    ResidentWhisperProcess(const ResidentWhisperProcess&) = delete;
    ResidentWhisperProcess& operator=(const ResidentWhisperProcess&) = delete;

    // Reads the ready line; it must be {"ready":true,"protocol":1}. Any other line throws ProviderError
    // kUnsupportedProtocol and leaves the child running (the caller stops it). Exchange failures as for
    // infer.
    void waitUntilReady(std::stop_token stop = {}) override;

    // Sends one window and returns the worker's reply line, decoded. A window of fewer than kMinWindowSamples
    // or more than kMaxWindowSamples samples, or with a sample that is not finite, throws ProviderError
    // kInvalidWindow without touching the child. Otherwise failures stop the child and throw: ProviderError
    // kTimedOut, kPipeFailed, kStopped (end of the reply pipe: the child exited) or kExceededBound;
    // platform::JsonDecodeError for a line that is not a reply; platform::SystemError when the frame cannot
    // be written; platform::CancellationError when `stop` is requested during the exchange.
    LocalWhisperReply infer(std::span<const float> samples, std::stop_token stop = {}) override;

    // SIGTERM, then SIGKILL at once when the child still runs, and reaps it. Does nothing once it has ended.
    void terminate() override;

    // The request frame of a window: the sample count as unsigned 32-bit little-endian, then the samples as
    // little-endian IEEE-754 32-bit floats; no header, no padding.
    static std::string frame(std::span<const float> samples);

    pid_t pid() const { return process_.pid(); }
    // How the child ended, once it has ended (it is reaped then); empty while it runs.
    std::optional<platform::ExitStatus> exitStatus();

private:
    LocalWhisperReply exchange(std::string_view request, std::chrono::milliseconds timeout,
                               const std::stop_token& stop);
    void send(std::string_view request, std::chrono::milliseconds timeout, const std::stop_token& stop);
    std::string receiveLine(std::chrono::milliseconds timeout, const std::stop_token& stop);

    platform::Subprocess process_;
    ResidentWhisperTiming timing_;
    std::mutex exchangeMutex_; // one exchange at a time: each reply answers the request written before it
};

} // namespace vellorquin
