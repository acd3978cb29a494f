#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The selection steps that compress a streaming diarizer's speaker cache, shared by the Sortformer and
// Nemotron-3 state updaters. Score tables are frame-major (frame f, speaker s at f × speakers + s); −∞ marks
// a disabled entry, and a score that is not a number is treated as disabled.
namespace corvenna::speaker_cache_scoring {

// −∞ for every entry whose probability is not above 0.5 (or not a number); among the others, once a speaker
// has at least minPositiveScores frames with probability above 0.5 and a positive score, its entries with a
// score of 0 or less become −∞ too.
void disableLowScores(std::span<float> scores, std::span<const float> predictions, std::int64_t frames,
                      std::int64_t speakers, std::int64_t minPositiveScores);

// Adds `boost` to each speaker's min(k, frames) highest finite scores (the earlier frame wins among equals).
void boostTopKScores(std::span<float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k,
                     float boost);

// The k best entries of the table flattened speaker-major (entry = frame + frames × speaker; the smaller
// entry wins among equal scores), as cache slots in ascending entry order: each slot is the entry's frame, or
// none (a silence slot) for an unfilled or −∞ entry and for a frame among the last `silenceFrames`. So the
// slots list speaker 0's frames in time order, then speaker 1's, and so on.
std::vector<std::optional<std::int64_t>> topKIndices(std::span<const float> scores, std::int64_t frames,
                                                     std::int64_t speakers, std::int64_t k,
                                                     std::int64_t silenceFrames);

// What a compression keeps: `cacheLength` slots, each speaker's block closing with `silenceFramesPerSpeaker`
// silence slots; the boost and positive-score counts are these shares of a speaker's quota, cacheLength ÷
// speakers − silenceFramesPerSpeaker frames (each count truncated).
struct CacheSelection {
    std::int64_t cacheLength = 0;
    std::int64_t silenceFramesPerSpeaker = 0;
    float boostLatest = 0;     // added to the scores of the frames from cacheLength on
    float strongBoostRate = 0; // these get ln 4
    float weakBoostRate = 0;   // these get ln 2, after the strong boost
    float minPosScoresRate = 0;
};

// The compressed cache's slots for the log-scores of `frames` cache frames and their predictions: weak
// entries disabled, the newest frames boosted, each speaker's best frames boosted strongly then weakly, the
// silence frames appended as +∞ rows and the best entries taken (topKIndices).
std::vector<std::optional<std::int64_t>> selectCacheSlots(std::vector<float> scores,
                                                          std::span<const float> predictions,
                                                          std::int64_t frames, std::int64_t speakers,
                                                          const CacheSelection& selection);

} // namespace corvenna::speaker_cache_scoring
