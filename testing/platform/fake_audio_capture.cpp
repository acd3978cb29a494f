#include "testing/platform/fake_audio_capture.h"

#include <mutex>
#include <optional>
#include <utility>

namespace platform {

struct FakeAudioCapture::State {
    std::mutex mutex;
    std::optional<AudioCaptureError> nextFailure;
    std::optional<AudioCaptureError> nextStartFailure;
    CaptureCallbacks input; // set once the stream is started
    CaptureCallbacks output;
};

namespace {

class FakeStream final : public AudioCaptureStream {
public:
    FakeStream(std::shared_ptr<FakeAudioCapture::State> state,
               CaptureCallbacks FakeAudioCapture::State::*slot, CaptureFormat format,
               CaptureCallbacks callbacks)
        : state_(std::move(state)), slot_(slot), format_(format), callbacks_(std::move(callbacks)) {}
    ~FakeStream() override { stop(); }

    CaptureFormat format() const override { return format_; }
    void start() override {
        std::lock_guard lock(state_->mutex);
        if (auto failure = std::exchange(state_->nextStartFailure, std::nullopt))
            throw *failure;
        started_ = true;
        (*state_).*slot_ = callbacks_;
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        if (std::exchange(started_, false))
            (*state_).*slot_ = {};
    }

private:
    std::shared_ptr<FakeAudioCapture::State> state_;
    CaptureCallbacks FakeAudioCapture::State::*slot_;
    CaptureFormat format_;
    CaptureCallbacks callbacks_;
    bool started_ = false;
};

bool deliver(FakeAudioCapture::State& state, CaptureCallbacks FakeAudioCapture::State::*slot,
             std::span<const float> samples) {
    std::lock_guard lock(state.mutex);
    auto& callbacks = state.*slot;
    if (!callbacks.block)
        return false;
    callbacks.block(samples);
    return true;
}

bool breakStream(FakeAudioCapture::State& state, CaptureCallbacks FakeAudioCapture::State::*slot,
                 const std::string& message) {
    std::lock_guard lock(state.mutex);
    auto callbacks = std::exchange(state.*slot, {});
    if (!callbacks.block)
        return false;
    if (callbacks.failed)
        callbacks.failed(message);
    return true;
}

} // namespace

FakeAudioCapture::FakeAudioCapture() : state_(std::make_shared<State>()) {}
FakeAudioCapture::~FakeAudioCapture() = default;

std::vector<AudioInputSource> FakeAudioCapture::inputSources() {
    if (listingFails)
        throw AudioCaptureError(AudioCaptureError::Kind::serverUnavailable, 0, "No sound server is running.");
    return sources;
}

std::unique_ptr<AudioCaptureStream> FakeAudioCapture::recordInput(const std::string& sourceName,
                                                                  CaptureCallbacks callbacks) {
    recordedSources.push_back(sourceName);
    std::lock_guard lock(state_->mutex);
    if (auto failure = std::exchange(state_->nextFailure, std::nullopt))
        throw *failure;
    return std::make_unique<FakeStream>(state_, &State::input, inputFormat, std::move(callbacks));
}

std::unique_ptr<AudioCaptureStream> FakeAudioCapture::recordOutput(CaptureFormat format,
                                                                   CaptureCallbacks callbacks) {
    ++outputRecordings;
    std::lock_guard lock(state_->mutex);
    if (auto failure = std::exchange(state_->nextFailure, std::nullopt))
        throw *failure;
    return std::make_unique<FakeStream>(state_, &State::output, format, std::move(callbacks));
}

void FakeAudioCapture::failNextRecord(AudioCaptureError error) {
    std::lock_guard lock(state_->mutex);
    state_->nextFailure = std::move(error);
}

void FakeAudioCapture::failNextStart(AudioCaptureError error) {
    std::lock_guard lock(state_->mutex);
    state_->nextStartFailure = std::move(error);
}

bool FakeAudioCapture::deliverInput(std::span<const float> samples) {
    return deliver(*state_, &State::input, samples);
}
bool FakeAudioCapture::deliverOutput(std::span<const float> samples) {
    return deliver(*state_, &State::output, samples);
}
bool FakeAudioCapture::breakInput(const std::string& message) {
    return breakStream(*state_, &State::input, message);
}
bool FakeAudioCapture::breakOutput(const std::string& message) {
    return breakStream(*state_, &State::output, message);
}

bool FakeAudioCapture::inputRunning() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<bool>(state_->input.block);
}

bool FakeAudioCapture::outputRunning() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<bool>(state_->output.block);
}

} // namespace platform
