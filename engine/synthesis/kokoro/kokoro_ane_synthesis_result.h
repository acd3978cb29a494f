#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// Milliseconds per stage of one synthesis; the last three belong to the bucketed newer generation.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // The ten fields added in field order.
    double totalMs() const;
    friend bool operator==(const KokoroAneStageTimings&, const KokoroAneStageTimings&) = default;
};

// What one Kokoro synthesis returns: mono samples at sampleRate and what the models made of the input.
struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 24000;
    std::int64_t encoderTokens = 0; // token ids fed to the models, boundary tokens included
    std::int64_t acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    KokoroAneStageTimings timings;
    bool usedFastVocoder = false;

    double durationSeconds() const;

    // The pieces one after another: samples, ids and durations appended without gap, counts and timings
    // summed, the first piece's rate (24000 for none), the fast-vocoder flag only when every piece has it.
    // The normalised text and the phonemes are left for the caller.
    static KokoroAneSynthesisResult concatenating(std::span<const KokoroAneSynthesisResult> results);
};

} // namespace corvenna
