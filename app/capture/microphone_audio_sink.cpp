#include "app/capture/microphone_audio_sink.h"

#include "app/capture/capture_folder.h"
#include "platform/file_removal.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vellorquin {

MicrophoneAudioSink::MicrophoneAudioSink(std::optional<std::filesystem::path> file, int sampleRate,
                                         int channels)
    : sampleRate_(sampleRate), channels_(channels),
      capacity_(static_cast<std::int64_t>(static_cast<double>(sampleRate) * kRingSeconds)),
      samples_(static_cast<std::size_t>(capacity_ * channels), 0.0f) {
    if (file)
        file_.emplace(*file, sampleRate, channels, platform::audio::WavSampleFormat::float32);
}

void MicrophoneAudioSink::append(const PcmBufferView& buffer) {
    std::function<void()> failed;
    {
        std::lock_guard lock(mutex_);
        if (!appendLocked(buffer))
            failed = writeFailureHandler_;
    }
    if (failed)
        failed(); // outside the lock: the handler may ask the sink for its state
}

bool MicrophoneAudioSink::appendLocked(const PcmBufferView& buffer) {
    if (error_)
        return true;
    // A block in another format cannot go into this file or ring; none arrives from a running capture.
    if (buffer.channels != channels_ || buffer.sampleRate != sampleRate_)
        return true;
    if (file_) {
        try {
            file_->write(buffer.samples);
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t frames = buffer.samples.size() / channels;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float* frame = buffer.samples.data() + i * channels;
        std::copy(frame, frame + channels,
                  samples_.begin() + static_cast<std::ptrdiff_t>(position_ * channels_));
        sum += static_cast<double>(frame[0]) * frame[0];
        position_ = (position_ + 1) % capacity_;
    }
    const auto n = static_cast<std::int64_t>(frames);
    count_ = std::min(count_ + n, capacity_);
    totalFrames_ += n;
    measuredLevel_ =
        n > 0 ? std::min(static_cast<float>(std::sqrt(sum / static_cast<double>(n)) * 3.0), 1.0f) : 0.0f;
    if (liveBufferHandler_)
        liveBufferHandler_(buffer);
    return true;
}

void MicrophoneAudioSink::setWriteFailureHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    writeFailureHandler_ = std::move(handler);
}

LocalWhisperSnapshot MicrophoneAudioSink::timedSnapshot() {
    std::vector<float> recent;
    double end = 0;
    {
        std::lock_guard lock(mutex_);
        if (error_)
            std::rethrow_exception(error_);
        if (count_ < 1)
            throw AudioSnapshotError::notReady();
        const std::int64_t start = (position_ + capacity_ - count_) % capacity_;
        recent.resize(static_cast<std::size_t>(count_ * channels_));
        // Two runs: from the oldest frame to the end of the ring, then from its beginning.
        const std::int64_t first = std::min(count_, capacity_ - start);
        const auto begin = samples_.begin();
        std::copy(begin + start * channels_, begin + (start + first) * channels_, recent.begin());
        std::copy(begin, begin + (count_ - first) * channels_, recent.begin() + first * channels_);
        end = static_cast<double>(totalFrames_) / sampleRate_;
    }
    const auto file = newPreviewFile("wav");
    try {
        platform::audio::WavWriter writer(file, sampleRate_, channels_,
                                          platform::audio::WavSampleFormat::float32);
        writer.write(recent);
        writer.close();
    } catch (...) {
        platform::removeIgnoringErrors(file);
        throw;
    }
    return {file, end};
}

float MicrophoneAudioSink::measuredLevel() const {
    std::lock_guard lock(mutex_);
    return measuredLevel_;
}

void MicrophoneAudioSink::setLiveBufferHandler(PcmBufferHandler handler) {
    std::lock_guard lock(mutex_);
    liveBufferHandler_ = std::move(handler);
}

std::exception_ptr MicrophoneAudioSink::closeFile() {
    std::lock_guard lock(mutex_);
    if (file_) {
        try {
            file_->close();
        } catch (...) {
            // A file that could not be completed is as broken as one that could not be written.
            if (!error_)
                error_ = std::current_exception();
        }
        file_.reset();
    }
    return error_;
}

std::int64_t MicrophoneAudioSink::totalFrames() const {
    std::lock_guard lock(mutex_);
    return totalFrames_;
}

std::int64_t MicrophoneAudioSink::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace vellorquin
