#include "app/capture/system_audio_recorder_service.h"

#include "app/capture/capture_folder.h"
#include "app/capture/capture_write_failure.h"
#include "app/library/provider_error.h"
#include "platform/file_removal.h"

#include <system_error>

namespace vellorquin {
namespace {

constexpr std::string_view kNothingCaptured =
    "No system audio was captured. Play audio and check the sound output in system settings.";
constexpr std::string_view kNoOutput = "No sound output is available for system audio capture.";

} // namespace

SystemAudioSink::SystemAudioSink(const std::filesystem::path& file) {
    // In fragments, so that a crash keeps what was recorded up to its last second.
    writer_.emplace(file, kSampleRate, kChannels, kBitRate, platform::audio::M4aLayout::fragmented);
}

void SystemAudioSink::append(std::span<const float> interleaved) {
    if (interleaved.size() < kChannels)
        return;
    std::function<void()> failed;
    {
        std::lock_guard lock(mutex_);
        if (captureError_ || finished_ || !writer_)
            return;
        started_ = true;
        totalFrames_ += static_cast<std::int64_t>(interleaved.size() / kChannels);
        try {
            writer_->write(interleaved);
        } catch (...) {
            captureError_ = std::current_exception();
            writeFailed_ = true;
            failed = writeFailureHandler_;
        }
        // The block that failed still reaches the preview; the ones after it do not.
        appendPreview(interleaved);
    }
    if (failed)
        failed(); // outside the lock: the handler may ask the sink for its state
}

void SystemAudioSink::setWriteFailureHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    writeFailureHandler_ = std::move(handler);
}

std::exception_ptr SystemAudioSink::writeFailure() const {
    std::lock_guard lock(mutex_);
    return writeFailed_ ? captureError_ : nullptr;
}

std::int64_t SystemAudioSink::totalFrames() const {
    std::lock_guard lock(mutex_);
    return totalFrames_;
}

void SystemAudioSink::appendPreview(std::span<const float> interleaved) {
    const std::size_t frames = interleaved.size() / kChannels;
    if (!preview_) {
        try {
            preview_ = std::make_shared<MicrophoneAudioSink>(std::nullopt, kSampleRate, 1);
        } catch (const std::exception&) {
            return;
        }
    }
    mono_.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        mono_[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
    const PcmBufferView block{kSampleRate, 1, mono_};
    preview_->append(block);
    if (liveBufferHandler_)
        liveBufferHandler_(block);
}

void SystemAudioSink::fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!captureError_)
        captureError_ = std::move(error);
}

std::filesystem::path SystemAudioSink::snapshot() {
    std::shared_ptr<MicrophoneAudioSink> preview;
    {
        std::lock_guard lock(mutex_);
        if (captureError_)
            std::rethrow_exception(captureError_);
        preview = preview_;
    }
    if (!preview)
        throw AudioSnapshotError::notReady();
    // The preview has a lock of its own and writes the file outside it.
    return preview->timedSnapshot().path;
}

void SystemAudioSink::prepareFinish() {
    std::lock_guard lock(mutex_);
    if (captureError_)
        std::rethrow_exception(captureError_);
    if (!started_)
        throw ProviderError(std::string(kNothingCaptured));
    finished_ = true;
}

void SystemAudioSink::finish() {
    std::lock_guard lock(mutex_);
    if (!writer_)
        throw ProviderError("Could not finish system audio recording.");
    writer_->close();
}

void SystemAudioSink::cancelWriting() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    writer_.reset();
}

void SystemAudioSink::setLiveBufferHandler(PcmBufferHandler handler) {
    std::lock_guard lock(mutex_);
    liveBufferHandler_ = std::move(handler);
}

SystemAudioRecorderService::SystemAudioRecorderService(platform::MainQueue& queue,
                                                       std::shared_ptr<platform::AudioCapture> capture)
    : queue_(queue), capture_(std::move(capture)) {}

SystemAudioRecorderService::~SystemAudioRecorderService() {
    discard();
}

platform::Task<void> SystemAudioRecorderService::start() {
    if (isRecording_ || *starting_)
        co_return;
    *starting_ = true;
    // Cleared however the start ends, also when its coroutine is destroyed unfinished after this service (the
    // queue that holds it goes last as the program ends): so it holds the flag, never this service.
    struct Starting {
        std::shared_ptr<bool> flag;
        ~Starting() { *flag = false; }
    } starting{starting_};

    const auto file = newCaptureFile(CaptureKind::meetingSystem);
    auto sink = std::make_shared<SystemAudioSink>(file);
    sink->setLiveBufferHandler(liveBufferHandler_);
    // Said on the main thread at once, while this capture still runs.
    sink->setWriteFailureHandler(
        [this, alive = std::weak_ptr<int>(lifetime_), failed = std::weak_ptr<SystemAudioSink>(sink)] {
            queue_.post([this, alive, failed] {
                if (!alive.expired() && sink_ && sink_ == failed.lock() && writeFailureHandler_)
                    writeFailureHandler_();
            });
        });
    platform::CaptureCallbacks callbacks{
        .block = [sink](std::span<const float> block) { sink->append(block); },
        .failed =
            [sink](const std::string& message) {
                sink->fail(std::make_exception_ptr(ProviderError(message)));
            },
    };
    auto open = [capture = capture_, callbacks] {
        try {
            auto opened =
                capture->recordOutput({SystemAudioSink::kSampleRate, SystemAudioSink::kChannels}, callbacks);
            opened->start();
            return opened;
        } catch (const platform::AudioCaptureError& error) {
            if (error.kind() == platform::AudioCaptureError::Kind::noOutput)
                throw ProviderError(std::string(kNoOutput));
            throw;
        }
    };
    std::unique_ptr<platform::AudioCaptureStream> stream;
    std::exception_ptr failure;
    try {
        stream = co_await platform::background(open);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The writer made the file at once: a start that fails leaves nothing behind.
        sink->cancelWriting();
        platform::removeIgnoringErrors(file);
        std::rethrow_exception(failure);
    }
    stream_ = std::move(stream);
    sink_ = std::move(sink);
    outputPath_ = file;
    isRecording_ = true;
}

platform::Task<std::filesystem::path> SystemAudioRecorderService::stop() {
    if (!stream_ || !sink_ || outputPath_.empty())
        throw ProviderError(std::string(kNotActiveMessage));
    // Once stop() returns no block is being written or will be.
    stream_->stop();
    auto sink = sink_;
    const auto file = outputPath_;
    if (const std::exception_ptr writeFailure = sink->writeFailure()) {
        // The file ends where the disk refused it; it stays for the caller to keep, not finished further.
        sink->cancelWriting();
        clear();
        throw CaptureWriteFailure::of(writeFailure, {{file, CaptureKind::meetingSystem}});
    }
    auto finish = [sink] { sink->finish(); };
    std::exception_ptr failure;
    try {
        sink->prepareFinish();
        co_await platform::background(finish);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sink->cancelWriting();
        clear();
        // The disk refused the rest of the file (the other track may have filled it first): what reached it
        // is the recording, kept as a refused write is.
        if (CaptureWriteFailure::isRefusedWrite(failure))
            throw CaptureWriteFailure::of(failure, {{file, CaptureKind::meetingSystem}});
        // Cut short (the run ends), it was finished all the same: what was recorded stays.
        if (!platform::isCancellation(failure))
            platform::removeIgnoringErrors(file);
        std::rethrow_exception(failure);
    }
    clear();
    co_return file;
}

platform::Task<void> SystemAudioRecorderService::cancel() {
    discard();
    co_return;
}

void SystemAudioRecorderService::leave() noexcept {
    if (stream_)
        stream_->stop();
    if (sink_)
        sink_->cancelWriting(); // its writer finishes the file as it goes
    clear();
}

void SystemAudioRecorderService::setLiveBufferHandler(PcmBufferHandler handler) {
    liveBufferHandler_ = std::move(handler);
    if (sink_)
        sink_->setLiveBufferHandler(liveBufferHandler_);
}

void SystemAudioRecorderService::discard() {
    if (stream_)
        stream_->stop();
    if (sink_)
        sink_->cancelWriting();
    if (!outputPath_.empty())
        platform::removeIgnoringErrors(outputPath_);
    clear();
}

void SystemAudioRecorderService::clear() {
    stream_.reset();
    sink_.reset();
    outputPath_.clear();
    isRecording_ = false;
}

} // namespace vellorquin
