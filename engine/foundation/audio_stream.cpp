#include "engine/foundation/audio_stream.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvenna {
namespace {

// Sample positions stay far inside 64 bits so that sums of them cannot overflow.
constexpr double kLargestSamplePosition = 4611686018427387904.0; // 2^62

std::string describe(AudioStreamError::Code code) {
    switch (code) {
    case AudioStreamError::Code::bufferTooSmall:
        return "The audio stream's buffer cannot hold one chunk.";
    case AudioStreamError::Code::invalidChunkSkip:
        return "The audio stream's chunk skip must be at least one sample and at most one chunk.";
    case AudioStreamError::Code::invalidChunkDuration:
        return "The audio stream's chunk duration must be at least one sample.";
    }
    return "The audio stream cannot be set up.";
}

} // namespace

AudioStreamError::AudioStreamError(Code code) : Error(describe(code)), code_(code) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate,
                         std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy), converter_(AudioFormat::monoFloat(sampleRate)) {
    chunkSize_ = samplesAt(chunkDuration_);
    skipSize_ = samplesAt(chunkSkip_);
    if (chunkSize_ < 1)
        throw AudioStreamError(AudioStreamError::Code::invalidChunkDuration);
    if (skipSize_ < 1 || skipSize_ > chunkSize_)
        throw AudioStreamError(AudioStreamError::Code::invalidChunkSkip);
    const std::int64_t capacity = samplesAt(bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_));
    if (capacity < chunkSize_)
        throw AudioStreamError(AudioStreamError::Code::bufferTooSmall);
    if (!std::isfinite(streamStartTime))
        throw std::invalid_argument("The audio stream's start time must be finite.");
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The zeros already in the buffer count as written.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        writeIndex_ = 0;
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        writeIndex_ = 0;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

std::int64_t AudioStream::samplesAt(double seconds) const {
    const double samples = seconds * sampleRate_;
    if (!(std::fabs(samples) < kLargestSamplePosition)) {
        throw std::invalid_argument("The audio stream cannot place " + std::to_string(seconds) + " s at " +
                                    std::to_string(sampleRate_) + " Hz.");
    }
    return std::llround(samples); // half away from zero
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Callback callback) {
    auto stored = std::make_shared<const Callback>(std::move(callback));
    std::unique_lock lock(mutex_);
    callback_ = std::move(stored);
}

void AudioStream::bindAsync(Callback operation, Executor executor) {
    if (!executor)
        executor = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    bind([operation = std::move(operation), executor = std::move(executor)](std::vector<float> chunk,
                                                                            double start) {
        executor([operation, chunk = std::move(chunk), start]() mutable {
            try {
                operation(std::move(chunk), start);
            } catch (...) {
                // Nobody waits for the job, so there is no one to hand the failure to.
            }
        });
    });
}

void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    callback_.reset();
}

std::shared_ptr<const AudioStream::Callback> AudioStream::currentCallback() const {
    std::shared_lock lock(mutex_);
    return callback_;
}

void AudioStream::forgetOldest(std::int64_t count) {
    if (count < writeIndex_)
        std::copy(buffer_.begin() + count, buffer_.begin() + writeIndex_, buffer_.begin());
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// How many of `count` incoming samples to store so that the buffer ends at most at `cap`; on overflow the
// oldest samples go so that it ends at `shift` (cap ≥ shift). Afterwards writeIndex_ + result ≤ cap.
std::int64_t AudioStream::prepareToAppend(std::int64_t count, std::int64_t cap, std::int64_t shift) {
    std::int64_t end = writeIndex_ + count;
    if (end > cap) {
        forgetOldest(end - shift);
        end = shift;
    }
    if (end < 1) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0)
        return count;
    const std::int64_t stored = count + writeIndex_;
    writeIndex_ = 0;
    return stored;
}

// Fixed skip keeps the buffer full to capacity on overflow; most recent keeps one chunk of the newest
// samples.
std::int64_t AudioStream::appendShift() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::append(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t stored = prepareToAppend(count, capacity(), appendShift());
    std::copy(samples.end() - stored, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += stored;
}

// Silence before a block of `before` samples, leaving room for that block.
void AudioStream::appendZeros(std::int64_t count, std::int64_t before) {
    const std::int64_t stored = prepareToAppend(count, capacity() - before, appendShift() - before);
    std::fill_n(buffer_.begin() + writeIndex_, stored, 0.0f);
    writeIndex_ += stored;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> time) {
    if (samples.empty())
        return;
    {
        std::unique_lock lock(mutex_);
        const auto count = static_cast<std::int64_t>(samples.size());
        if (time) {
            // The time is when the block ends; compare it with where the block would end if appended as is.
            const std::int64_t expectedEnd = samplesAt(bufferStartTime_) + writeIndex_ + count;
            const std::int64_t gap = samplesAt(*time) - expectedEnd;
            if (gap > 0) {
                appendZeros(gap, count);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples);
    }
    auto callback = currentCallback();
    if (!callback)
        return;
    while (std::optional<Chunk> chunk = readChunkIfAvailable()) {
        (*callback)(std::move(chunk->samples), chunk->startTime);
        callback = currentCallback();
        if (!callback)
            return;
    }
}

void AudioStream::write(const PcmBufferView& buffer, std::optional<double> time) {
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), time);
}

void AudioStream::write(const CaptureSampleBuffer& sampleBuffer, std::optional<double> time) {
    const std::vector<float> samples = converter_.resampleSampleBuffer(sampleBuffer);
    write(std::span<const float>(samples), time);
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(mutex_);
    return readChunkLocked();
}

std::optional<AudioStream::Chunk> AudioStream::readChunkLocked() {
    if (writeIndex_ < temporaryChunkSize_)
        return std::nullopt;
    Chunk chunk;
    const bool full = temporaryChunkSize_ == chunkSize_;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.samples.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        chunk.startTime = bufferStartTime_;
        if (full)
            forgetOldest(skipSize_);
    } else {
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        chunk.samples.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        chunk.startTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        if (full)
            forgetOldest(writeIndex_ - overlapSize());
    }
    if (!full)
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    return chunk;
}

} // namespace corvenna
