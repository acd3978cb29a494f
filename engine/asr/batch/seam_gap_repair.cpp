#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "engine/asr/batch/word_piece_text.h"
#include "engine/foundation/number_text.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace corvenna {
namespace {

constexpr std::int64_t kFrame = 1280;
constexpr double kFrameSeconds = 0.08;
constexpr int kMaxPasses = 3;
constexpr std::int64_t kMaxAttempts = 32;
constexpr std::int64_t kAnchorFrames = 6;

float windowRms(const std::vector<float>& samples) {
    float sum = 0;
    for (const float sample : samples)
        sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

} // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    std::vector<float> window(static_cast<std::size_t>(kFrame));
    for (std::int64_t start = 0; start + kFrame <= totalSamples_; start += kFrame) {
        std::fill(window.begin(), window.end(), 0.0f);
        sampleSource_->copySamples(window, start, kFrame);
        float sum = 0;
        for (const float sample : window)
            sum += sample * sample;
        if (sum > 0) // digital silence does not count; NaN does not either
            levels.push_back(std::sqrt(sum / static_cast<float>(kFrame)));
    }
    if (levels.empty())
        return 0.008f;
    std::sort(levels.begin(), levels.end());
    const std::size_t n = levels.size();
    const auto at = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.75));
    return std::min(std::max(0.3f * levels[at], 0.0005f), 0.008f);
}

double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    std::int64_t count = 0;
    for (std::int64_t a = from; a + kFrame <= to; a += kFrame) {
        if (windowRms(readSamples(a, kFrame)) > threshold)
            ++count;
    }
    return static_cast<double>(count) * kFrameSeconds;
}

std::vector<TokenTuple>
ChunkProcessor::repairSeamGaps(const std::vector<TokenTuple>& tokens, AsrManager& manager,
                               std::int64_t decoderLayers, std::int64_t maxModelSamples, double minGapSeconds,
                               float speechRmsThreshold, const std::optional<std::set<std::int64_t>>& safe,
                               const TokenVocabulary& vocabulary, std::optional<Language> language,
                               std::stop_token stop) const {
    // A smallest gap beyond what 64-bit frame counts hold (infinity included), or NaN, is met by no gap.
    const double gapFrames = minGapSeconds / kFrameSeconds;
    if (!(gapFrames < 0x1p63))
        return tokens;
    const std::int64_t minGapFrames = gapFrames < 2 ? 2 : static_cast<std::int64_t>(gapFrames);
    const std::int64_t window = std::max<std::int64_t>(kFrame, (maxModelSamples - 160) / kFrame * kFrame);
    const auto piece = [&](std::int64_t id) -> const std::string* {
        const auto found = vocabulary.find(id);
        return found == vocabulary.end() ? nullptr : &found->second;
    };
    const auto punctuationOnly = [&](std::int64_t id) {
        const auto* text = piece(id);
        return text && word_piece_text::isPunctuationOrSymbolOnly(*text);
    };
    const auto repeats = [&](std::int64_t candidate, std::int64_t anchor) {
        if (candidate == anchor)
            return true;
        const auto* a = piece(candidate);
        const auto* b = piece(anchor);
        return a && b &&
               platform::unicode::canonicallyEqual(platform::unicode::lowercased(*a),
                                                   platform::unicode::lowercased(*b));
    };

    std::vector<TokenTuple> result = tokens;
    std::set<std::int64_t> tried;
    std::int64_t attempts = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::vector<TokenTuple> recovered;
        for (std::size_t j = 0; j + 1 < result.size(); ++j) {
            if (attempts > kMaxAttempts - 1)
                break;
            const std::int64_t gapStart = result[j].timestamp + std::max<std::int64_t>(result[j].duration, 1);
            const std::int64_t gapEnd = result[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || tried.contains(gapStart))
                continue;
            const std::int64_t gapStartSample = gapStart * kFrame;
            const std::int64_t gapEndSample = std::min(totalSamples_, gapEnd * kFrame);
            if (gapStartSample >= gapEndSample ||
                speechLikeSeconds(gapStartSample, gapEndSample, speechRmsThreshold) < 0.5)
                continue;

            tried.insert(gapStart);
            const std::int64_t candidates[] = {gapStartSample,
                                               (gapStartSample + gapEndSample) / 2 - window / 2};
            for (const std::int64_t candidate : candidates) {
                std::int64_t start = std::min(candidate, totalSamples_ - window);
                start = std::max<std::int64_t>(start, 0) / kFrame * kFrame;
                const std::int64_t end = std::min(totalSamples_, start + window);
                if (start >= end)
                    continue;
                TdtDecoderState state = TdtDecoderState::make(decoderLayers);
                state.reset();
                const std::int64_t n = end - start;
                std::vector<float> samples = readSamples(start, n);
                if (n < maxModelSamples)
                    samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
                AsrManager::InferenceRequest request;
                request.originalLength = n;
                request.actualAudioFrames = (n + kFrame - 1) / kFrame;
                request.isLastChunk = start + window >= totalSamples_;
                request.globalFrameOffset = start / kFrame;
                request.language = language;
                const auto decoded = manager.executeMLInferenceWithTimings(samples, state, request, stop);
                const auto& hypothesis = decoded.hypothesis;

                std::vector<TokenTuple> found;
                const std::size_t count = hypothesis.ySequence.size();
                if (count > 0 && decoded.encoderSequenceLength != 0 &&
                    hypothesis.timestamps.size() == count && hypothesis.tokenConfidences.size() == count) {
                    const bool durations = hypothesis.tokenDurations.size() == count;
                    for (std::size_t k = 0; k < count; ++k) {
                        const std::int64_t t = hypothesis.timestamps[k];
                        if (t > gapStart && t < gapEnd - 1) {
                            found.push_back({hypothesis.ySequence[k], t, hypothesis.tokenConfidences[k],
                                             durations ? hypothesis.tokenDurations[k] : 0});
                        }
                    }
                }

                std::size_t before = 0;
                for (std::size_t p = j; p >= 1; --p) {
                    if (!punctuationOnly(result[p].token)) {
                        before = p;
                        break;
                    }
                }
                std::size_t after = result.size() - 1;
                for (std::size_t q = j + 1; q + 1 < result.size(); ++q) {
                    if (!punctuationOnly(result[q].token)) {
                        after = q;
                        break;
                    }
                }
                const TokenTuple& anchorBefore = result[before];
                const TokenTuple& anchorAfter = result[after];

                auto first = found.begin();
                if (safe) {
                    while (first != found.end() && !safe->contains(first->token))
                        ++first;
                }
                while (first != found.end() && repeats(first->token, anchorBefore.token) &&
                       std::llabs(first->timestamp - anchorBefore.timestamp) <= kAnchorFrames)
                    ++first;
                auto last = found.end();
                while (last != first && repeats((last - 1)->token, anchorAfter.token) &&
                       std::llabs(anchorAfter.timestamp - (last - 1)->timestamp) <= kAnchorFrames)
                    --last;
                if (safe) {
                    while (first != last && (!safe->contains(first->token) || punctuationOnly(first->token)))
                        ++first;
                }
                if (first == last)
                    continue;
                logger_.info("Seam-gap repair: recovered " + std::to_string(last - first) + " tokens in " +
                             number_text::fixed(static_cast<double>(gapStart) * kFrameSeconds, 2) +
                             "s\u2013" + number_text::fixed(static_cast<double>(gapEnd) * kFrameSeconds, 2) +
                             "s gap");
                recovered.insert(recovered.end(), first, last);
                break;
            }
            ++attempts;
        }
        if (recovered.empty())
            break;
        result.insert(result.end(), recovered.begin(), recovered.end());
        std::stable_sort(result.begin(), result.end(),
                         [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    }
    return result;
}

} // namespace corvenna
