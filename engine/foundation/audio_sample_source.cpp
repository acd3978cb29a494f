#include "engine/foundation/audio_sample_source.h"

#include "engine/foundation/audio_format.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/file_removal.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/private_file_writer.h"
#include "platform/uuid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace corvenna {
namespace {

namespace audio = platform::audio;

constexpr std::int64_t kInputBlockFrames = 16384; // 0x4000
constexpr std::int64_t kMinimumOutputBlockFrames = 1024;
// The reader fills any block size, so a block is capped to keep memory small for extreme rate ratios.
constexpr std::int64_t kLargestOutputBlockFrames = std::int64_t{1} << 20;
constexpr int kMaxSampleRate = 768000; // the FFmpeg layer's limit

std::string describeFileFormat(const audio::AudioFileInfo& info) {
    return "<" + describeRate(info.sampleRate) + " Hz, " + std::to_string(info.channels) + " ch, " +
           info.codec + " in " + info.container + ">";
}

// Removes the temporary file on every way out unless the caller has taken ownership of it: it holds the
// user's audio and must not be left behind by a failure.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(std::filesystem::path file) : file_(std::move(file)) {}
    ~TemporaryFileGuard() {
        if (!released_) {
            platform::removeIgnoringErrors(file_);
        }
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    void release() { released_ = true; }

private:
    std::filesystem::path file_;
    bool released_ = false;
};

} // namespace

std::int64_t AudioSampleSource::copySamples(std::span<float> destination, std::int64_t offset,
                                            std::int64_t count) const {
    if (count > 0 && static_cast<std::uint64_t>(count) > destination.size()) {
        throw std::out_of_range("Cannot copy " + std::to_string(count) + " samples into room for " +
                                std::to_string(destination.size()) + ".");
    }
    const std::int64_t total = sampleCount();
    if (count <= 0 || total == 0)
        return 0;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= total)
        return 0;
    const std::int64_t n = std::min(count, total - start);
    copyRange(destination.data(), start, n);
    return n;
}

void ArrayAudioSampleSource::copyRange(float* destination, std::int64_t offset, std::int64_t count) const {
    std::memcpy(destination, samples_.data() + offset, static_cast<std::size_t>(count) * sizeof(float));
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::filesystem::path file)
    : mappedData_(std::make_shared<const platform::MappedFile>(file)), file_(std::move(file)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->size()) / floatStride) {}

void DiskBackedAudioSampleSource::copyRange(float* destination, std::int64_t offset,
                                            std::int64_t count) const {
    std::memcpy(destination, mappedData_->bytes().data() + offset * floatStride,
                static_cast<std::size_t>(count * floatStride));
}

void DiskBackedAudioSampleSource::cleanup() const {
    platform::removeIgnoringErrors(file_);
}

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::int64_t AudioSourceFactory::outputBlockFrames(double inputRate, double outputRate) {
    if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0 || outputRate <= 0)
        throw std::invalid_argument("Sample rates must be positive and finite.");
    const double frames = std::ceil(outputRate * static_cast<double>(kInputBlockFrames) / inputRate);
    if (!(frames <= 4294967295.0))
        throw std::invalid_argument("The conversion block would exceed 2^32 frames.");
    return std::max(static_cast<std::int64_t>(frames), kMinimumOutputBlockFrames);
}

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& file,
                                                                int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    bool logged = false;
    try {
        // The reader mixes down and resamples as it decodes: it is this conversion's converter.
        std::optional<audio::AudioFileReader> reader;
        if (targetSampleRate < 1 || targetSampleRate > kMaxSampleRate) {
            const audio::AudioFileReader unconverted(file);
            throw AudioSourceError::processingFailed("Unsupported audio format " +
                                                     describeFileFormat(unconverted.fileInfo()) +
                                                     "; failed to create converter");
        }
        reader.emplace(file, targetSampleRate, 1);
        const audio::AudioFileInfo& info = reader->fileInfo();

        const std::filesystem::path temporary =
            platform::paths::temporaryFolder() /
            ("corvenna-streaming-" + platform::Uuid::random().string() + ".raw");
        std::optional<platform::PrivateFileWriter> writer;
        try {
            writer.emplace(temporary);
        } catch (const std::exception&) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporary.string());
        }
        TemporaryFileGuard guard(temporary);

        logger_.debug("Streaming conversion " + describeRate(info.sampleRate) + "Hz×" +
                      std::to_string(info.channels) + "ch → " + describeRate(targetSampleRate) + "Hz×1ch");

        std::int64_t written = 0;
        try {
            const std::int64_t blockFrames =
                std::min(outputBlockFrames(info.sampleRate, targetSampleRate), kLargestOutputBlockFrames);
            std::vector<float> block(static_cast<std::size_t>(blockFrames));
            for (;;) {
                std::size_t frames = 0;
                try {
                    frames = reader->read(block);
                } catch (const audio::AudioFileError& error) {
                    throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") +
                                                             error.what());
                }
                if (frames == 0)
                    break;
                writer->write(std::as_bytes(std::span<const float>(block.data(), frames)));
                written += static_cast<std::int64_t>(frames);
            }
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            logged = true;
            throw;
        }

        writer->sync();
        writer->close();
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(temporary, sizeError);
        if (!sizeError)
            logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source(temporary);
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        guard.release();
        const double loadDuration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return {std::move(source), loadDuration};
    } catch (const AudioSourceError& error) {
        if (!logged)
            logger_.error(error.message());
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

} // namespace corvenna
