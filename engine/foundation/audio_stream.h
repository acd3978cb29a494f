#pragma once

#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_format.h"
#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace corvenna {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,  // consecutive chunks start exactly one skip apart; a backlog is delivered chunk by chunk
    useMostRecent, // each chunk is the most recent window; a backlog larger than one skip is dropped
};

enum class AudioStreamStartupStrategy {
    startSilent,      // the overlap of the first chunk is silence: the first chunk is due after one skip
    rampUpChunkSize,  // chunks grow from one skip to the full size in steps of one skip
    waitForFullChunk, // the first chunk is due after a full chunk of audio
};

class AudioStreamError : public Error {
public:
    enum class Code { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// Cuts audio that arrives in pieces of any length, optionally stamped with stream times, into fixed-length,
// possibly overlapping chunks of mono float samples. Chunks are pulled (readChunkIfAvailable) or pushed to a
// bound callback as soon as a write completes them. Gaps in the times are filled with silence, overlaps are
// written over, and the fixed-capacity buffer drops its oldest samples when it overflows.
//
// Thread-safe: a readers-writer lock guards the buffer and the callback; the callback runs on the writing
// thread outside the lock, so it may call unbind(), hasNewChunk() or readChunkIfAvailable().
class AudioStream {
public:
    // Called with each chunk and the stream time of its first sample; may throw, which ends the write.
    using Callback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;
    // Runs a job later, on some thread; the asynchronous binds hand each chunk to one.
    using Executor = std::function<void(std::function<void()> job)>;

    struct Chunk {
        std::vector<float> samples;
        double startTime = 0;
    };

    // chunkSkip absent: equal to the duration (no overlap). bufferCapacitySeconds absent: skip + duration.
    // Throws AudioStreamError for sizes that round below one sample, a skip longer than a chunk, or a
    // capacity below one chunk; std::invalid_argument for a sample rate the converter cannot deliver or
    // durations and times whose sample counts are not finite 64-bit values.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    // Replaces any bound callback.
    void bind(Callback callback);
    // The same, with each chunk converted to another growable sequence of floats first.
    template <class Sequence>
    requires(!std::is_same_v<Sequence, std::vector<float>>) void bind(
        std::function<void(Sequence chunk, double chunkStartTime)> callback) {
        bind([callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(Sequence(std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end())),
                     start);
        });
    }
    // Each chunk goes to a new job on the executor (by default a new detached thread); the write does not
    // wait, and jobs may finish in any order. A failure inside a job is dropped.
    void bindAsync(Callback operation, Executor executor = {});
    void unbind();

    // Appends the samples; with a time (the stream time at which the block ends) a gap before them is filled
    // with silence and an overlap with the buffered tail is written over. Delivers every chunk that became
    // due to the bound callback and passes on its failure (the samples stay written).
    void write(std::span<const float> samples, std::optional<double> time = std::nullopt);
    // The same after converting the buffer to mono float at the stream's rate; conversion errors write
    // nothing.
    void write(const PcmBufferView& buffer, std::optional<double> time = std::nullopt);
    void write(const CaptureSampleBuffer& sampleBuffer, std::optional<double> time = std::nullopt);

    // The next chunk when one is due, taking it from the buffer; none otherwise, changing nothing.
    std::optional<Chunk> readChunkIfAvailable();

    // What `body` returns for the next chunk, converted to Sequence; none when no chunk is due.
    template <class Sequence, class Body> auto withChunkIfAvailable(Body&& body) {
        using Result = std::invoke_result_t<Body, Sequence, double>;
        std::optional<Chunk> chunk = readChunkIfAvailable();
        if (!chunk)
            return std::optional<Result>();
        return std::optional<Result>(body(Sequence(std::make_move_iterator(chunk->samples.begin()),
                                                   std::make_move_iterator(chunk->samples.end())),
                                          chunk->startTime));
    }

private:
    std::int64_t samplesAt(double seconds) const;
    void forgetOldest(std::int64_t count);
    std::int64_t prepareToAppend(std::int64_t count, std::int64_t cap, std::int64_t shift);
    std::int64_t appendShift() const;
    void append(std::span<const float> samples);
    void appendZeros(std::int64_t count, std::int64_t before);
    std::optional<Chunk> readChunkLocked();
    std::shared_ptr<const Callback> currentCallback() const;

    // Fixed after construction; read without the lock.
    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_ = 0;
    std::int64_t skipSize_ = 0;
    AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex mutex_;
    std::int64_t writeIndex_ = 0; // valid samples at the start of buffer_; −k: the next k samples are dropped
    std::shared_ptr<const Callback> callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_; // its size is the capacity and never changes
    AudioConverter converter_;
};

} // namespace corvenna
