#include "app/capture/microphone_recorder.h"

#include "app/capture/audio_input_device.h"
#include "app/capture/capture_folder.h"
#include "app/capture/capture_write_failure.h"
#include "app/library/provider_error.h"
#include "platform/file_removal.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vellorquin {
namespace {

// Where the capture thread finds the sink: set before the stream starts and unchanged until it has stopped.
struct SinkSlot {
    std::shared_ptr<MicrophoneAudioSink> sink;
};

std::string selectionFailure(const platform::AudioCaptureError& error) {
    return "Could not select the microphone (PulseAudio " + std::to_string(error.code()) + ").";
}

} // namespace

MicrophoneRecorder::MicrophoneRecorder(platform::MainQueue& queue,
                                       std::shared_ptr<platform::AudioCapture> capture, CaptureKind kind)
    : queue_(queue), capture_(std::move(capture)), kind_(kind) {}

MicrophoneRecorder::~MicrophoneRecorder() {
    cancel();
}

platform::Task<void> MicrophoneRecorder::start(std::string deviceUID) {
    // A second start while the first is still opening the device is the same as one while recording.
    if (isRecording_ || *starting_)
        co_return;
    co_await platform::checkCancellation();
    *starting_ = true;
    // Cleared however the start ends, also when its coroutine is destroyed unfinished after this recorder
    // (the queue that holds it goes last as the program ends): so it holds the flag, never this recorder.
    struct Starting {
        std::shared_ptr<bool> flag;
        ~Starting() { *flag = false; }
    } starting{starting_};

    auto slot = std::make_shared<SinkSlot>();
    platform::CaptureCallbacks callbacks{
        .block =
            [slot](std::span<const float> block) {
                slot->sink->append({slot->sink->sampleRate(), slot->sink->channels(), block});
            },
        .failed = {}, // a device that goes away ends the recording where it was; the file stays usable
    };
    // Listing and opening talk to the sound server, so they run off the main thread.
    auto open = [capture = capture_, deviceUID,
                 callbacks]() -> std::unique_ptr<platform::AudioCaptureStream> {
        if (!deviceUID.empty()) {
            const auto devices = AudioInputDevice::available(*capture);
            if (std::ranges::none_of(devices, [&](const auto& device) { return device.id == deviceUID; }))
                throw ProviderError(std::string(kUnavailableMessage));
        }
        try {
            return capture->recordInput(deviceUID, callbacks);
        } catch (const platform::AudioCaptureError& error) {
            if (deviceUID.empty())
                throw;
            if (error.kind() == platform::AudioCaptureError::Kind::noSuchSource)
                throw ProviderError(std::string(kUnavailableMessage));
            throw ProviderError(selectionFailure(error));
        }
    };
    auto stream = co_await platform::background(open);

    const auto format = stream->format();
    if (format.sampleRate <= 0 || format.channels < 1)
        throw ProviderError(std::string(kNoInputMessage));
    const auto file = newCaptureFile(kind_);
    auto sink = std::make_shared<MicrophoneAudioSink>(file, format.sampleRate, format.channels);
    sink->setLiveBufferHandler(liveBufferHandler_);
    // Said on the main thread at once, while this capture still runs.
    sink->setWriteFailureHandler(
        [this, alive = std::weak_ptr<int>(lifetime_), failed = std::weak_ptr<MicrophoneAudioSink>(sink)] {
            queue_.post([this, alive, failed] {
                if (!alive.expired() && sink_ && sink_ == failed.lock() && writeFailureHandler_)
                    writeFailureHandler_();
            });
        });
    slot->sink = sink;
    try {
        stream->start();
    } catch (...) {
        stream.reset();
        sink->closeFile();
        platform::removeIgnoringErrors(file);
        throw;
    }

    stream_ = std::move(stream);
    sink_ = std::move(sink);
    recordingPath_ = file;
    isRecording_ = true;
    meterTimer_ = platform::RepeatingTimer::schedule(
        queue_, std::chrono::milliseconds(50), [this] { level_ = sink_ ? sink_->measuredLevel() : 0.0f; });
}

std::filesystem::path MicrophoneRecorder::stop(bool captureLiveWhisperTail) {
    if (!stream_ || !sink_ || recordingPath_.empty() || !isRecording_)
        throw ProviderError(std::string(kNotActiveMessage));
    stream_->stop();
    finalSnapshot_.reset();
    if (captureLiveWhisperTail) {
        try {
            finalSnapshot_ = sink_->timedSnapshot();
        } catch (const std::exception&) {
            finalSnapshot_.reset();
        }
    }
    const auto error = sink_->closeFile();
    const auto file = recordingPath_;
    reset();
    // What reached the disk stays for the caller to keep.
    if (error)
        throw CaptureWriteFailure::of(error, {{file, kind_}});
    return file;
}

void MicrophoneRecorder::cancel() {
    if (stream_)
        stream_->stop();
    if (sink_)
        sink_->closeFile();
    if (!recordingPath_.empty()) {
        platform::removeIgnoringErrors(recordingPath_);
    }
    reset();
}

void MicrophoneRecorder::setLiveBufferHandler(PcmBufferHandler handler) {
    liveBufferHandler_ = std::move(handler);
    if (sink_)
        sink_->setLiveBufferHandler(liveBufferHandler_);
}

void MicrophoneRecorder::reset() {
    meterTimer_.invalidate();
    meterTimer_ = {};
    stream_.reset();
    sink_.reset();
    recordingPath_.clear();
    isRecording_ = false;
    level_ = 0;
}

} // namespace vellorquin
