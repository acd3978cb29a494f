#pragma once

#include "platform/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// A voice-style file: {"style_ttl": {"data", "dims", "type"}, "style_dp": {...}}; every key required.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data; // outermost dimension first
        std::vector<std::int64_t> dims;
        std::string type; // carried, not interpreted

        static Component fromJson(const platform::Json& json, std::string_view path);
        platform::Json toJson() const;
        bool operator==(const Component&) const = default;
    };

    Component styleTtl;
    Component styleDp;

    static Supertonic3VoiceStyleData fromJson(const platform::Json& json, std::string_view path = {});
    platform::Json toJson() const;
    bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

// A voice style checked and flattened for the models: "style_ttl" [1, 50, 256] and "style_dp" [1, 8, 16].
struct Supertonic3VoiceStyle {
    std::string name; // the file's name without folder and extension ("M1")
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Throws Supertonic3Error: voiceStyleLoadFailed for a file that cannot be read or decoded,
    // voiceStyleShapeMismatch when "style_ttl" (checked first) or "style_dp" has other dims. Values that do
    // not fill their dims are left for the synthesizer's tensor builder to refuse.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

} // namespace corvenna
