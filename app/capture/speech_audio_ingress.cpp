#include "app/capture/speech_audio_ingress.h"

#include <utility>

namespace vellorquin {

std::optional<SpeechBufferTransfer> SpeechBufferTransfer::copy(const PcmBufferView& buffer) {
    if (buffer.channels <= 0 || buffer.samples.size() < static_cast<std::size_t>(buffer.channels))
        return std::nullopt;
    const std::size_t whole = buffer.samples.size() / static_cast<std::size_t>(buffer.channels) *
                              static_cast<std::size_t>(buffer.channels);
    return SpeechBufferTransfer{
        buffer.sampleRate, buffer.channels,
        std::vector<float>(buffer.samples.begin(),
                           buffer.samples.begin() + static_cast<std::ptrdiff_t>(whole))};
}

void SpeechAudioIngress::open(const platform::Uuid& run) {
    std::lock_guard lock(mutex_);
    run_ = run;
    queued_.clear();
}

std::optional<platform::Uuid> SpeechAudioIngress::enqueue(Item item,
                                                          const std::optional<platform::Uuid>& expectedRun) {
    std::lock_guard lock(mutex_);
    if (!run_ || (expectedRun && *expectedRun != *run_))
        return std::nullopt;
    queued_.push_back(std::move(item));
    return run_;
}

std::vector<SpeechAudioIngress::Item> SpeechAudioIngress::drain(const platform::Uuid& run, bool close) {
    std::lock_guard lock(mutex_);
    if (!run_ || *run_ != run)
        return {};
    if (close)
        run_.reset();
    return std::exchange(queued_, {});
}

} // namespace vellorquin
