#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// The shape of 32-bit float audio in memory. Interleaved samples are frame-major (L R L R ...);
// non-interleaved ones hold one run of all frames per channel, channel after channel.
struct AudioFormat {
    double sampleRate = 16000;
    int channelCount = 1;
    bool interleaved = false;

    // The engines' working form: one channel, not interleaved.
    static AudioFormat monoFloat(double sampleRate) { return {sampleRate, 1, false}; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Borrowed float audio with its format; `samples` holds frameLength() × channelCount values.
struct PcmBufferView {
    AudioFormat format;
    std::span<const float> samples;

    std::size_t frameLength() const {
        return format.channelCount > 0 ? samples.size() / static_cast<std::size_t>(format.channelCount) : 0;
    }
};

// Float audio that owns its samples.
struct PcmBuffer {
    AudioFormat format;
    std::vector<float> samples;

    PcmBufferView view() const { return {format, samples}; }
    std::size_t frameLength() const { return view().frameLength(); }
};

// Sample encodings a capture stream delivers, little-endian as the sound server hands them over.
enum class CaptureSampleFormat { int16, int32, float32 };

struct CaptureFormat {
    double sampleRate = 0;
    int channelCount = 0;
    CaptureSampleFormat sampleFormat = CaptureSampleFormat::float32;
    bool interleaved = true;

    std::size_t bytesPerSample() const { return sampleFormat == CaptureSampleFormat::int16 ? 2 : 4; }
};

// One block of raw captured audio as the capture layer receives it: the bytes of whole frames and the
// description of their format, which a damaged or foreign block may lack.
struct CaptureSampleBuffer {
    std::optional<CaptureFormat> format;
    std::span<const std::byte> data;
};

// A rate the way the engine's diagnostics print doubles: "16000.0", "22050.5".
std::string describeRate(double hertz);

} // namespace corvenna
