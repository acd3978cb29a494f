#include "engine/voice/vad_segment.h"

#include "engine/foundation/number_text.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

std::int64_t sampleAt(const char* field, double time, double sampleRate) {
    const double product = std::trunc(time * sampleRate);
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0) {
        throw std::invalid_argument("VadSegment." + std::string(field) + " " + number_text::shortest(time) +
                                    " at " + number_text::shortest(sampleRate) +
                                    " Hz is not a sample index that fits 64 bits");
    }
    return static_cast<std::int64_t>(product);
}

} // namespace

std::int64_t VadSegment::startSample(double sampleRate) const {
    return sampleAt("startTime", startTime, sampleRate);
}

std::int64_t VadSegment::endSample(double sampleRate) const {
    return sampleAt("endTime", endTime, sampleRate);
}

std::int64_t VadSegment::sampleCount(double sampleRate) const {
    const std::int64_t start = startSample(sampleRate);
    const std::int64_t end = endSample(sampleRate);
    std::int64_t count = 0;
    if (__builtin_sub_overflow(end, start, &count))
        throw std::invalid_argument("VadSegment's sample count at " + number_text::shortest(sampleRate) +
                                    " Hz does not fit 64 bits");
    return count;
}

} // namespace corvenna
