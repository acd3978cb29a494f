#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/word_piece_text.h"
#include "engine/foundation/decimal_integer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvenna {
namespace {

constexpr double kFrameSeconds = ASRConstants::secondsPerEncoderFrame;

// TDT_EMISSION_DELAY_FRAMES as a whole number, read on every call; 1 when missing, empty or malformed.
std::int64_t emissionDelayFrames() {
    const char* text = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (text == nullptr || *text == '\0')
        return 1;
    return parseDecimalInteger(text).value_or(1);
}

// frame - delay, saturating at the ends of the 64-bit range, and never below 0.
std::int64_t startFrame(std::int64_t frame, std::int64_t delay) {
    std::int64_t moved = 0;
    if (__builtin_sub_overflow(frame, delay, &moved))
        moved =
            delay < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return std::max<std::int64_t>(moved, 0);
}

struct TimedRecord {
    std::int64_t id;
    std::int64_t frame;
    float confidence;
    std::int64_t duration;
};

} // namespace

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const std::int64_t> tokenIds,
                                                        std::span<const std::int64_t> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const std::int64_t> tokenDurations) const {
    const std::size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n)
        return {};
    const bool durationsGiven = !tokenDurations.empty();
    const std::size_t count = durationsGiven ? std::min(n, tokenDurations.size()) : n;
    std::vector<TimedRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(
            {tokenIds[i], timestamps[i], confidences[i], durationsGiven ? tokenDurations[i] : 0});
    std::stable_sort(records.begin(), records.end(),
                     [](const TimedRecord& a, const TimedRecord& b) { return a.frame < b.frame; });

    const std::int64_t delay = emissionDelayFrames();
    const auto pieces = vocabulary();
    std::vector<TokenTiming> timings;
    timings.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        const double start = static_cast<double>(startFrame(record.frame, delay)) * kFrameSeconds;
        double end = start + kFrameSeconds;
        if (durationsGiven && record.duration > 0) {
            end = start + std::max(static_cast<double>(record.duration) * kFrameSeconds, kFrameSeconds);
        } else if (i + 1 < records.size()) {
            const double nextStart =
                static_cast<double>(startFrame(records[i + 1].frame, delay)) * kFrameSeconds;
            end = std::max(nextStart, start + kFrameSeconds);
        }
        end = std::max(end, start + 0.001);
        std::string text;
        if (const auto found = pieces->find(record.id); found != pieces->end())
            text = found->second;
        else
            text = "token_" + std::to_string(record.id);
        timings.push_back(
            {word_piece_text::withBoundariesAsSpaces(text), record.id, start, end, record.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      std::span<const float> tokenConfidences) const {
    if (isEmpty)
        return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (const float confidence : tokenConfidences)
        sum += confidence;
    float mean = sum / static_cast<float>(tokenCount);
    mean = std::isnan(mean) ? ASRConstants::maxConfidence : std::min(mean, ASRConstants::maxConfidence);
    return std::max(mean, ASRConstants::minConfidence);
}

} // namespace corvenna
