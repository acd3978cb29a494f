#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One recognised token with its time in the audio. A token that starts a word begins with "▁" or a space.
struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0; // seconds from the start of the audio
    double endTime = 0;
    float confidence = 0; // 0...1

    static TokenTiming fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// Seconds spent per stage of one recognition.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0; // speed as a multiple of real time
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization; // percent

    // Eight lines without a final line feed, e.g. "- Encoder: 0.125s" and "- GPU Utilization: N/A".
    std::string summary() const;

    static ASRPerformanceMetrics fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

// What a recogniser hands back for one utterance. The JSON keys are the field names; absent optionals are
// left out, and unknown keys are ignored when reading.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;       // seconds of audio
    double processingTime = 0; // seconds of wall-clock time
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms; // found by keyword spotting
    std::optional<std::vector<std::string>> ctcAppliedTerms;  // written into text by rescoring

    // duration / processingTime in single precision; infinite when processingTime is 0.
    float rtfx() const;

    // A copy with the text and both term lists replaced (an absent list makes the field absent).
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    static ASRResult fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace corvenna
