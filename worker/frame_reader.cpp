#include "worker/frame_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vellorquin::live {

namespace {

bool readExactly(std::istream& in, void* destination, std::size_t size) {
    in.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    return in.good() && static_cast<std::size_t>(in.gcount()) == size;
}

uint32_t fromLittleEndian(uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) | (value >> 24);
    }
    return value;
}

// By the bits without the sign: NaN and the infinities have every exponent bit set, so they lie above
// every finite magnitude, and finite floats order like their bits.
bool isUsableBits(uint32_t bits) {
    return (bits & 0x7fffffffu) <= std::bit_cast<uint32_t>(kLargestSampleMagnitude);
}

} // namespace

bool isValidFrameCount(uint32_t count) {
    return count >= kMinFrameSamples && count <= kMaxFrameSamples;
}

FrameOutcome readFrame(std::istream& in, std::vector<float>& samples) {
    uint32_t count = 0;
    if (!readExactly(in, &count, sizeof count))
        return FrameOutcome::endOfInput;
    count = fromLittleEndian(count);
    if (count == 0)
        return FrameOutcome::endOfInput;
    if (!isValidFrameCount(count))
        return FrameOutcome::countOutOfRange;

    samples.assign(count, 0.0f);
    if (!readExactly(in, samples.data(), count * sizeof(float)))
        return FrameOutcome::endOfInput;
    for (float& sample : samples) {
        const uint32_t bits = fromLittleEndian(std::bit_cast<uint32_t>(sample));
        if (!isUsableBits(bits))
            return FrameOutcome::unusableSample;
        sample = std::bit_cast<float>(bits);
    }
    return FrameOutcome::audio;
}

bool isSilent(std::span<const float> samples) {
    return std::all_of(samples.begin(), samples.end(),
                       [](float sample) { return std::fabs(sample) <= kSilenceThreshold; });
}

ExitStatus exitStatusFor(FrameOutcome outcome) {
    switch (outcome) {
    case FrameOutcome::countOutOfRange:
        return ExitStatus::countOutOfRange;
    case FrameOutcome::unusableSample:
        return ExitStatus::unusableSample;
    case FrameOutcome::audio:
    case FrameOutcome::endOfInput:
        break;
    }
    return ExitStatus::finished;
}

} // namespace vellorquin::live
