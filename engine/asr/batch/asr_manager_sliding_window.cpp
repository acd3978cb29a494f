#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/sequence_matcher.h"
#include "engine/foundation/asr_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvenna {
namespace {

constexpr std::int64_t kEmissionMargin = 5;
constexpr std::int64_t kToleranceWithoutReset = ASRConstants::duplicateFrameTolerance;
constexpr std::int64_t kToleranceAfterReset = 10;
constexpr std::int64_t kSeamJitter = 5;
constexpr std::size_t kMaxOverlap = 12;
constexpr std::int64_t kMaxSearchLength = 15;

struct TimedToken {
    std::int64_t id;
    std::int64_t timestamp; // -1 when unknown
};

std::vector<TimedToken> timed(std::span<const std::int64_t> ids,
                              const std::optional<std::vector<std::int64_t>>& timestamps) {
    const bool known = timestamps && timestamps->size() == ids.size();
    std::vector<TimedToken> result;
    result.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        result.push_back({ids[i], known ? (*timestamps)[i] : -1});
    return result;
}

template <class T> void dropFront(std::vector<T>& values, std::size_t count) {
    values.erase(values.begin(),
                 values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

} // namespace

AsrManager::Deduplication AsrManager::removeDuplicateTokenSequence(
    std::span<const std::int64_t> previous, std::span<const std::int64_t> current, std::size_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
    const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
    const std::set<std::int64_t>& punctuationTokens) const {
    Deduplication result{{current.begin(), current.end()}, 0};
    if (previous.empty() || current.empty())
        return result;
    auto currentFrames = currentTimestamps;
    if (previous.back() == current.front() && punctuationTokens.contains(current.front())) {
        dropFront(result.deduped, 1);
        if (currentFrames)
            dropFront(*currentFrames, 1);
        result.removedCount = 1;
    }
    const auto before = timed(previous, previousTimestamps);
    const auto after = timed(result.deduped, currentFrames);
    const auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        return a.id == b.id && (a.timestamp < 0 || b.timestamp < 0 ||
                                std::llabs(a.timestamp - b.timestamp) <= frameTolerance);
    };
    if (const auto match = SequenceMatcher::findSuffixPrefixMatch(
            std::span<const TimedToken>(before), std::span<const TimedToken>(after),
            static_cast<std::int64_t>(maxOverlap), matcher)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        dropFront(result.deduped, static_cast<std::size_t>(match->length));
        result.removedCount += static_cast<std::size_t>(match->length);
        return result;
    }
    const std::int64_t boundary = config_.tdtConfig().boundarySearchFrames;
    const std::int64_t searchLength = std::min(static_cast<std::int64_t>(previous.size()), kMaxSearchLength);
    if (const auto match = SequenceMatcher::findBoundedSubstringMatch(std::span<const TimedToken>(before),
                                                                      std::span<const TimedToken>(after),
                                                                      searchLength, boundary, matcher)) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                      " at currStart=" + std::to_string(match->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundary) + ")");
        const auto removed = static_cast<std::size_t>(match->rightStartIndex + match->length);
        dropFront(result.deduped, removed);
        result.removedCount += removed;
    }
    return result;
}

AsrManager::ChunkTranscription
AsrManager::transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                            std::span<const std::int64_t> previousTokens,
                            const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                            std::int64_t globalFrameOffset, bool isLastChunk,
                            std::optional<Language> language, std::stop_token stop) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            throw ASRError::processingFailed("Audio sample " + std::to_string(i) +
                                             " is not a finite number (NaN or infinity)");
        }
    }
    auto [padded, realLength] = frameAlignedAudio(samples, previousTokens.empty());
    if (static_cast<std::int64_t>(padded.size()) < ASRConstants::maxModelSamples)
        padded.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);

    const auto pieces = vocabulary();
    const auto previousPieces = piecesOf(previousTokens, *pieces);
    const bool reset = !previousTokens.empty() && previousTokenTimestamps.has_value();
    std::optional<std::size_t> trailingStart;
    InferenceRequest request;
    request.originalLength = realLength;
    request.isLastChunk = isLastChunk;
    request.language = language;
    if (reset) {
        const auto& frames = *previousTokenTimestamps;
        if (frames.size() == previousTokens.size())
            trailingStart = trailingWordStartIndex(previousPieces);
        std::int64_t anchor = 0;
        if (trailingStart)
            anchor = frames[*trailingStart];
        else if (!frames.empty())
            anchor = *std::max_element(frames.begin(), frames.end());
        decoderState = TdtDecoderState::make(decoderLayerCount());
        request.emitTokensAfterGlobalFrame =
            std::max<std::int64_t>(0, anchor - globalFrameOffset - kEmissionMargin);
        request.initialTimeIndexOverride = 0;
    }
    const auto decoded = executeMLInferenceWithTimings(padded, decoderState, request, std::move(stop));
    const auto& hypothesis = decoded.hypothesis;

    ChunkTranscription result;
    result.encoderSequenceLength = decoded.encoderSequenceLength;
    result.tokens = hypothesis.ySequence;
    result.timestamps = hypothesis.timestamps;
    result.confidences = hypothesis.tokenConfidences;
    std::vector<std::int64_t> streamFrames = result.timestamps;
    for (auto& frame : streamFrames)
        frame += globalFrameOffset;

    std::span<const std::int64_t> dedupPrevious = previousTokens;
    std::optional<std::vector<std::int64_t>> dedupPreviousFrames = previousTokenTimestamps;
    std::int64_t tolerance = reset ? kToleranceAfterReset : kToleranceWithoutReset;
    if (reset && trailingStart) {
        std::vector<std::int64_t> suppressedFrames = hypothesis.suppressedTimestamps;
        for (auto& frame : suppressedFrames)
            frame += globalFrameOffset;
        const auto seam = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, *trailingStart, result.tokens, streamFrames,
            piecesOf(result.tokens, *pieces), previousPieces, piecesOf(hypothesis.suppressedTokens, *pieces),
            suppressedFrames, kSeamJitter, kToleranceAfterReset);
        if (seam.droppedCurrent > 0) {
            dropFront(result.tokens, seam.droppedCurrent);
            dropFront(result.timestamps, seam.droppedCurrent);
            dropFront(streamFrames, seam.droppedCurrent);
            dropFront(result.confidences, seam.droppedCurrent);
        }
        if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(seam.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(seam.droppedCurrent) +
                          " leading current token(s)");
        }
        result.droppedPreviousTokens = static_cast<std::int64_t>(seam.droppedPrevious);
        dedupPrevious = previousTokens.first(*trailingStart);
        dedupPreviousFrames = std::vector<std::int64_t>(previousTokenTimestamps->begin(),
                                                        previousTokenTimestamps->begin() +
                                                            static_cast<std::ptrdiff_t>(*trailingStart));
        tolerance = kToleranceAfterReset;
    }

    const auto deduplicated = removeDuplicateTokenSequence(
        dedupPrevious, result.tokens, kMaxOverlap, dedupPreviousFrames,
        dedupPreviousFrames ? std::optional<std::vector<std::int64_t>>(streamFrames) : std::nullopt,
        tolerance, *punctuationTokenIds());
    result.tokens = deduplicated.deduped;
    dropFront(result.timestamps, deduplicated.removedCount);
    dropFront(result.confidences, deduplicated.removedCount);
    return result;
}

} // namespace corvenna
