#include "engine/foundation/asr_result.h"

#include <charconv>

namespace corvenna {
namespace {

using platform::Json;
using platform::JsonObjectReader;

// A 32-bit value written as its own shortest decimal form, so that 0.9f is stored as 0.9 and not as the
// digits of its double widening (0.8999999761581421).
Json floatJson(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double widened = value;
    std::from_chars(text, end, widened);
    return widened;
}

JsonObjectReader objectReader(const Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    return JsonObjectReader(json, path);
}

// printf's "%.Nf" in the "C" locale, whatever locale the process runs in.
std::string fixed(double value, int decimals) {
    char text[512]; // the largest double has 309 integer digits
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

} // namespace

TokenTiming TokenTiming::fromJson(const Json& json, std::string_view path) {
    const auto reader = objectReader(json, path);
    return TokenTiming{reader.required<std::string>("token"), reader.required<std::int64_t>("tokenId"),
                       reader.required<double>("startTime"), reader.required<double>("endTime"),
                       reader.required<float>("confidence")};
}

Json TokenTiming::toJson() const {
    return Json{{"token", token},
                {"tokenId", tokenId},
                {"startTime", startTime},
                {"endTime", endTime},
                {"confidence", floatJson(confidence)}};
}

std::string ASRPerformanceMetrics::summary() const {
    return "Performance Metrics:\n- Preprocessor: " + fixed(preprocessorTime, 3) +
           "s\n- Encoder: " + fixed(encoderTime, 3) + "s\n- Decoder: " + fixed(decoderTime, 3) +
           "s\n- Total: " + fixed(totalProcessingTime, 3) + "s\n- RTFx: " + fixed(rtfx, 1) +
           "x real-time\n- Peak Memory: " + fixed(peakMemoryMB, 1) + " MB\n- GPU Utilization: " +
           (gpuUtilization ? fixed(*gpuUtilization, 1) + "%" : std::string("N/A"));
}

ASRPerformanceMetrics ASRPerformanceMetrics::fromJson(const Json& json, std::string_view path) {
    const auto reader = objectReader(json, path);
    return ASRPerformanceMetrics{reader.required<double>("preprocessorTime"),
                                 reader.required<double>("encoderTime"),
                                 reader.required<double>("decoderTime"),
                                 reader.required<double>("totalProcessingTime"),
                                 reader.required<float>("rtfx"),
                                 reader.required<float>("peakMemoryMB"),
                                 reader.optional<float>("gpuUtilization")};
}

Json ASRPerformanceMetrics::toJson() const {
    Json json{{"preprocessorTime", preprocessorTime},
              {"encoderTime", encoderTime},
              {"decoderTime", decoderTime},
              {"totalProcessingTime", totalProcessingTime},
              {"rtfx", floatJson(rtfx)},
              {"peakMemoryMB", floatJson(peakMemoryMB)}};
    if (gpuUtilization)
        json["gpuUtilization"] = floatJson(*gpuUtilization);
    return json;
}

float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

ASRResult ASRResult::fromJson(const Json& json, std::string_view path) {
    const auto reader = objectReader(json, path);
    return ASRResult{reader.required<std::string>("text"),
                     reader.required<float>("confidence"),
                     reader.required<double>("duration"),
                     reader.required<double>("processingTime"),
                     reader.optional<std::vector<TokenTiming>>("tokenTimings"),
                     reader.optional<ASRPerformanceMetrics>("performanceMetrics"),
                     reader.optional<std::vector<std::string>>("ctcDetectedTerms"),
                     reader.optional<std::vector<std::string>>("ctcAppliedTerms")};
}

Json ASRResult::toJson() const {
    Json json{{"text", text},
              {"confidence", floatJson(confidence)},
              {"duration", duration},
              {"processingTime", processingTime}};
    if (tokenTimings)
        json["tokenTimings"] = platform::encodeJson(*tokenTimings);
    if (performanceMetrics)
        json["performanceMetrics"] = performanceMetrics->toJson();
    if (ctcDetectedTerms)
        json["ctcDetectedTerms"] = *ctcDetectedTerms;
    if (ctcAppliedTerms)
        json["ctcAppliedTerms"] = *ctcAppliedTerms;
    return json;
}

} // namespace corvenna
