#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvenna::LuxTtsContinuation {

// The pure operations that let the LuxTTS manager speak a long text as consecutive spans, each voiced with
// the previous span's audio as its prompt: span sizes and cuts, pause allowances, speech and pause detection
// in generated audio, prompt fitting and joining. No state; safe from any thread.

using TokenIdSet = std::unordered_set<std::int64_t>;

// A half-open range of analysis windows.
struct WindowRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const WindowRange&, const WindowRange&) = default;
};

struct SpeechRuns {
    std::vector<WindowRange> runs; // ascending
    std::int64_t windowSize =
        1; // samples per window: window k covers k × windowSize ..< (k + 1) × windowSize
    friend bool operator==(const SpeechRuns&, const SpeechRuns&) = default;
};

// The largest text-token count of one span: at most 255 − promptTokenCount and 102, and with a prompt of
// known pace few enough that a span's frames stay within 468; at least 1.
std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

// Balanced spans of at most maxTokens (which must be positive) tokens, cut just after a boundary token near
// each balanced target when one is within a quarter span.
std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, std::int64_t maxTokens,
                                              const TokenIdSet& boundaryTokenIds);

// The pause tokens of the span, not counting the boundary tokens at its end.
std::int64_t expectedPauseCount(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                                const TokenIdSet& boundaryTokenIds);

// Relative positions (character index / character count) of the text's marks that pause speech without a
// pause token: three full stops (one entry), "…", quotes, brackets and guillemets.
std::vector<double> textPausePositions(std::string_view text);

// One count per span: each position goes to the span holding that share of the tokens.
std::vector<std::int64_t> spanPauseAllowances(std::span<const std::int64_t> spanLengths,
                                              std::span<const double> positions);

// Cuts or zero-pads the samples to max(frames, 0) × 256.
void fitPromptLength(std::vector<float>& samples, std::int64_t frames);

// Whether the span ends in pause punctuation: its last token that is not a boundary-but-not-pause token
// (a space) is a pause token. False for an empty span or one of such tokens only.
bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                              const TokenIdSet& boundaryTokenIds);

// Runs of at least 50 ms of 10-ms windows louder than 45 dB below the peak.
SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate);

// Gaps of at least 80 ms between neighbouring runs.
std::int64_t innerPauseCount(const SpeechRuns& runs, std::int64_t sampleRate);

// Appends the chunk, blending its first min(chunk, output, crossfadeSamples) samples linearly over the
// output's tail.
void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output,
                         std::int64_t crossfadeSamples);

} // namespace corvenna::LuxTtsContinuation
