#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_format.h"
#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

class AudioConverterError : public Error {
public:
    enum class Code {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // "Audio conversion failed: " and the underlying error's message, or "Unknown error" without one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Code code() const noexcept { return code_; }
    // The status of sampleBufferCopyFailed; 0 for the other cases.
    std::int32_t status() const noexcept { return status_; }

private:
    AudioConverterError(Code code, const std::string& message, std::int32_t status = 0)
        : Error(message), code_(code), status_(status) {}

    Code code_;
    std::int32_t status_;
};

// The status of sampleBufferCopyFailed when a capture block's bytes are not a whole number of frames.
inline constexpr std::int32_t kPartialFrameStatus = -22; // -EINVAL

// Turns outside audio into the engines' form: 32-bit float samples at one rate, delivered mono. Files go
// through the platform's FFmpeg reader, which mixes down and resamples in one pass; buffers of one or two
// channels go through FFmpeg's band-limited resampler; buffers of three or more channels are averaged and
// resampled linearly. Holds no mutable state after construction: callers that do not overlap may share one.
class AudioConverter {
public:
    // Mono, non-interleaved, at sampleRate.
    explicit AudioConverter(double sampleRate, bool debug = false);
    // The given target, or mono non-interleaved at 16000 Hz. The rate must be a whole number of hertz from 1
    // to 768000 and the channel count 1 to 64; anything else throws std::invalid_argument.
    explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt, bool debug = false);

    const AudioFormat& targetFormat() const { return targetFormat_; }

    // The whole file, mixed down to mono at the target rate. The reader's AudioFileError passes unchanged
    // when the file cannot be opened or its first read fails; a read that fails later ends the audio there.
    std::vector<float> resampleAudioFile(const std::filesystem::path& file) const;

    // Channel 0 of the buffer in the target format: a copy when the buffer already has it.
    std::vector<float> resampleBuffer(const PcmBufferView& buffer) const;

    // Mono samples at `sampleRate` to the target rate; equal rates return the input unchanged.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;

    // A captured block in the target format (always converted).
    std::vector<float> resampleSampleBuffer(const CaptureSampleBuffer& sampleBuffer) const;

    // The captured block's samples as floats in the block's own rate, channel count and interleaving.
    PcmBuffer extractPcmBuffer(const CaptureSampleBuffer& sampleBuffer) const;

private:
    bool isTargetFormat(const AudioFormat& format) const;
    std::vector<float> convertBuffer(const PcmBufferView& buffer, const AudioFormat& format) const;
    std::vector<float> linearResample(const PcmBufferView& buffer, const AudioFormat& format) const;

    AppLogger logger_;
    bool debug_;
    AudioFormat targetFormat_;
};

} // namespace corvenna
