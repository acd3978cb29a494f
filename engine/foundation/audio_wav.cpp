#include "engine/foundation/audio_wav.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

constexpr std::size_t kHeaderSize = 44;
// The RIFF size field holds 36 + data bytes in 32 bits.
constexpr std::uint64_t kLargestDataSize = 0xFFFFFFFFull - 36;

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

void putTag(std::uint8_t* at, const char (&tag)[5]) {
    std::memcpy(at, tag, 4);
}

std::int16_t toPcm16(float value) {
    if (std::isnan(value))
        return 32767;
    const float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    return static_cast<std::int16_t>(clamped * 32767.0f); // truncates toward zero
}

} // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    if (!std::isfinite(sampleRate) || sampleRate < 0 || 2 * sampleRate >= 4294967296.0) {
        throw std::invalid_argument("A WAVE file cannot state the sample rate " + std::to_string(sampleRate) +
                                    " Hz.");
    }
    const std::uint64_t dataSize = 2 * static_cast<std::uint64_t>(samples.size());
    if (dataSize > kLargestDataSize) {
        throw std::length_error(std::to_string(samples.size()) +
                                " samples are more than one WAVE file can hold.");
    }

    float peak = 0;
    for (const float sample : samples) {
        if (std::fabs(sample) > peak)
            peak = std::fabs(sample);
    }
    const bool scale = normalize && peak > 0;

    std::vector<std::uint8_t> bytes(kHeaderSize + dataSize);
    std::uint8_t* header = bytes.data();
    putTag(header, "RIFF");
    put32(header + 4, static_cast<std::uint32_t>(36 + dataSize));
    putTag(header + 8, "WAVE");
    putTag(header + 12, "fmt ");
    put32(header + 16, 16);
    put16(header + 20, 1); // PCM
    put16(header + 22, 1); // mono
    put32(header + 24, static_cast<std::uint32_t>(sampleRate));
    put32(header + 28, static_cast<std::uint32_t>(2 * sampleRate));
    put16(header + 32, 2);
    put16(header + 34, 16);
    putTag(header + 36, "data");
    put32(header + 40, static_cast<std::uint32_t>(dataSize));

    std::uint8_t* out = bytes.data() + kHeaderSize;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float value = scale ? samples[i] / peak : samples[i];
        put16(out + 2 * i, static_cast<std::uint16_t>(toPcm16(value)));
    }
    return bytes;
}

} // namespace corvenna
