#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {
class MappedFile;
}

namespace corvenna {

// Random access to every mono sample of a recording, for readers that should not need it all in memory.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;

    // Copies up to `count` samples starting at sample `offset` (a negative offset counts as 0) to the start
    // of `destination` and returns how many. Out-of-range requests copy fewer samples or none; the rest of
    // the destination is left as it was. Throws std::out_of_range when `count` exceeds the destination.
    std::int64_t copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const;

protected:
    // The samples [offset, offset + count), already checked to lie inside the source.
    virtual void copyRange(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

// Samples held in memory.
class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }

private:
    void copyRange(float* destination, std::int64_t offset, std::int64_t count) const override;

    std::vector<float> samples_;
};

// Samples in a temporary file of raw native-endian 32-bit floats, mapped into memory. A value: copies share
// the mapping and the file, and cleanup() on any copy removes the file for all (the mapping stays readable
// until the last copy goes). Reading from several threads at once is safe.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    static constexpr std::int64_t floatStride = 4; // bytes per sample

    // Maps the file; throws platform::SystemError when it cannot.
    explicit DiskBackedAudioSampleSource(std::filesystem::path file);

    const std::filesystem::path& filePath() const { return file_; }
    std::int64_t sampleCount() const override { return sampleCount_; }

    // Removes the temporary file; a failure (the file already gone, say) is ignored.
    void cleanup() const;

private:
    void copyRange(float* destination, std::int64_t offset, std::int64_t count) const override;

    std::shared_ptr<const platform::MappedFile> mappedData_;
    std::filesystem::path file_;
    std::int64_t sampleCount_ = 0;
};

// Every failure of the factory; what() is "Processing failed: " and the message.
class AudioSourceError : public Error {
public:
    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }

    const std::string& message() const { return message_; }

private:
    explicit AudioSourceError(const std::string& message)
        : Error("Processing failed: " + message), message_(message) {}

    std::string message_;
};

struct DiskBackedSourceResult {
    DiskBackedAudioSampleSource source;
    double loadDuration = 0; // seconds of wall-clock time the whole call took
};

// Streams an audio file, block by block, into a memory-mapped temporary sample file in the per-user
// temporary folder, so that a long recording never has to exist as one array.
class AudioSourceFactory {
public:
    AudioSourceFactory();

    // Mono 32-bit float at targetSampleRate Hz in "corvenna-streaming-<UUID>.raw", created 0600 with O_EXCL.
    // The caller owns the file and calls cleanup() when done reading; a failure removes it again. Throws
    // AudioSourceError.
    DiskBackedSourceResult makeDiskBackedSource(const std::filesystem::path& file,
                                                int targetSampleRate) const;

    // Output frames per block for a 16384-frame input block: ceil(outputRate × 16384 ÷ inputRate), at least
    // 1024. Throws std::invalid_argument for rates that are not positive and finite or a block beyond 32
    // bits.
    static std::int64_t outputBlockFrames(double inputRate, double outputRate);

private:
    AppLogger logger_;
};

} // namespace corvenna
