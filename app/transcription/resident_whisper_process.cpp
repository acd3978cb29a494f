#include "app/transcription/resident_whisper_process.h"

#include "app/library/provider_error.h"
#include "app/transcription/local_process.h"
#include "platform/task.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vellorquin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

platform::SpawnOptions launchOptions(const std::filesystem::path& executable, const std::string& model,
                                     const std::string& language) {
    platform::SpawnOptions options;
    options.executable = executable.string();
    options.arguments = {model, language.empty() ? std::string("auto") : language};
    options.environment = LocalProcessEnvironment::sanitized(platform::currentEnvironment());
    options.standardInput = platform::Redirect::pipe();
    options.standardOutput = platform::Redirect::pipe();
    options.standardError = platform::Redirect::null(); // the worker's diagnostics are not read
    return options;
}

// The next wait: at most one poll slice, never past the deadline.
milliseconds nextWait(Clock::time_point deadline, milliseconds slice) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::clamp(left, milliseconds(0), slice);
}

void appendLittleEndian(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xffu));
}

} // namespace

ResidentWhisperProcess::ResidentWhisperProcess(const std::filesystem::path& executable,
                                               const std::string& model, const std::string& language,
                                               ResidentWhisperTiming timing)
    : process_(launchOptions(executable, model, language)), timing_(timing) {}

ResidentWhisperProcess::~ResidentWhisperProcess() {
    terminate();
}

std::string ResidentWhisperProcess::frame(std::span<const float> samples) {
    std::string bytes;
    bytes.reserve(4 + 4 * samples.size());
    appendLittleEndian(bytes, static_cast<std::uint32_t>(samples.size()));
    for (const float sample : samples)
        appendLittleEndian(bytes, std::bit_cast<std::uint32_t>(sample));
    return bytes;
}

void ResidentWhisperProcess::waitUntilReady(std::stop_token stop) {
    const LocalWhisperReply reply = exchange({}, timing_.readyTimeout, stop);
    if (reply.ready != true || reply.protocol != 1)
        throw ProviderError(std::string(kUnsupportedProtocol));
}

LocalWhisperReply ResidentWhisperProcess::infer(std::span<const float> samples, std::stop_token stop) {
    const bool finite = std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
    if (samples.size() < kMinWindowSamples || samples.size() > kMaxWindowSamples || !finite)
        throw ProviderError(std::string(kInvalidWindow));
    return exchange(frame(samples), timing_.windowTimeout, stop);
}

LocalWhisperReply ResidentWhisperProcess::exchange(std::string_view request, milliseconds timeout,
                                                   const std::stop_token& stop) {
    std::lock_guard lock(exchangeMutex_);
    try {
        if (!request.empty())
            send(request, timeout, stop);
        return LocalWhisperReply::decode(receiveLine(timeout, stop));
    } catch (...) {
        // A failed exchange leaves the child out of step with its requests: it is never reused.
        terminate();
        throw;
    }
}

// One frame with a deadline: a worker that stops reading its input must not block the caller for ever.
void ResidentWhisperProcess::send(std::string_view request, milliseconds timeout,
                                  const std::stop_token& stop) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    for (;;) {
        const platform::WriteResult result =
            process_.write(request.substr(sent), nextWait(deadline, timing_.pollSlice));
        sent += result.written;
        switch (result.status) {
        case platform::IoStatus::ok:
            return;
        case platform::IoStatus::closed:
            throw platform::SystemError(
                std::string("Could not write to the local live worker: ") + std::strerror(EPIPE), EPIPE);
        case platform::IoStatus::timedOut:
        case platform::IoStatus::tooLong:
            break;
        }
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (Clock::now() >= deadline)
            throw ProviderError(std::string(kTimedOut));
    }
}

// The next line of the child's output. A line already buffered (the second of two that came in one read)
// is taken at once, even after the deadline.
std::string ResidentWhisperProcess::receiveLine(milliseconds timeout, const std::stop_token& stop) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        platform::ReadResult result;
        try {
            result = process_.readLine(kMaxBufferedBytes, nextWait(deadline, timing_.pollSlice));
        } catch (const platform::SystemError&) {
            throw ProviderError(std::string(kPipeFailed));
        }
        switch (result.status) {
        case platform::IoStatus::ok:
            return std::move(result.bytes);
        case platform::IoStatus::closed:
            throw ProviderError(std::string(kStopped));
        case platform::IoStatus::tooLong:
            throw ProviderError(std::string(kExceededBound));
        case platform::IoStatus::timedOut:
            break;
        }
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (Clock::now() >= deadline)
            throw ProviderError(std::string(kTimedOut));
    }
}

void ResidentWhisperProcess::terminate() {
    try {
        if (!process_.running())
            return;
        process_.terminate();
        if (process_.running())
            process_.kill();
        // SIGKILL cannot be caught, so this returns as soon as the kernel has ended the child.
        process_.wait();
    } catch (const platform::Error&) {
        // Reaped elsewhere: Subprocess then never signals that id again, and there is nothing left to stop.
    }
}

std::optional<platform::ExitStatus> ResidentWhisperProcess::exitStatus() {
    try {
        return process_.tryWait();
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

} // namespace vellorquin
