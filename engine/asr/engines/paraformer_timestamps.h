#pragma once

#include "engine/asr/batch/token_vocabulary.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// One output token of the Paraformer recogniser with its time in the input audio.
struct TimestampedSegment {
    double startTime = 0; // seconds, never negative
    double endTime = 0;
    std::string text; // never empty

    bool operator==(const TimestampedSegment&) const = default;
};

// Token times from a finer integrate-and-fire pass over the firing weights (three 20 ms sub-steps per encoder
// frame), snapped to the voiced stretch of the audio nearest each firing.
namespace ParaformerTimestamps {

// Indices where the running weight sum reaches `threshold` (1 is then taken off; an index appears at most
// once).
std::vector<std::int64_t> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
// The RMS of each whole hop of the samples (a last partial hop is ignored); empty when a hop is not shorter
// than the audio.
std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
// The centred moving mean over `window` values, clipped at the ends; unchanged unless 1 < window < size.
std::vector<float> smooth(std::span<const float> values, int window);
// The element at (size − 1) × q (truncated) of the sorted values; 0 for none.
float percentile(std::span<const float> values, float q);

// The segments of the decoder's best ids (one per token position) given the frames' firing weights and the
// whole input audio at 16 kHz. Ids below 3 and ids without a piece are skipped; pieces ending in "@@" are
// joined with the next one.
std::vector<TimestampedSegment> decodeWithTimestamps(std::span<const int> tokenIds,
                                                     const TokenVocabulary& vocabulary,
                                                     std::span<const float> alphas,
                                                     std::span<const float> audio);

} // namespace ParaformerTimestamps
} // namespace corvenna
