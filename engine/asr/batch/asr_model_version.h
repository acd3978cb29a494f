#pragma once

#include "engine/models/repo.h"
#include "platform/enum_names.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The generations of Parakeet TDT model sets the batch recogniser runs.
enum class AsrModelVersion { v2, v3, vondrel, tessaly, quorin2, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 7> kAllAsrModelVersions{
    AsrModelVersion::v2,      AsrModelVersion::v3,         AsrModelVersion::vondrel, AsrModelVersion::tessaly,
    AsrModelVersion::quorin2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// The multilingual family that shares one vocabulary and decodes with language hints: v3, vondrel, tessaly,
// quorin2.
bool isV3Family(AsrModelVersion version);
// The token the decoder treats as blank: 1024 (v2, tdtCtc110m), 8192 (the v3 family), 3072 (tdtJa).
std::int64_t blankId(AsrModelVersion version);
// Layers of the prediction network: 1 for tdtCtc110m, 2 otherwise.
std::int64_t decoderLayers(AsrModelVersion version);
// Width of one encoder frame: 512 for tdtCtc110m, 1024 otherwise.
std::int64_t encoderHiddenSize(AsrModelVersion version);
// tdtCtc110m only: its preprocessor contains the encoder.
bool hasFusedEncoder(AsrModelVersion version);
Repo repository(AsrModelVersion version);
// The case name ("v2", "tdtCtc110m", ...).
std::string_view caseName(AsrModelVersion version);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::AsrModelVersion> {
    using V = corvenna::AsrModelVersion;
    static constexpr std::array<std::pair<V, std::string_view>, 7> names{{
        {V::v2, "v2"},
        {V::v3, "v3"},
        {V::vondrel, "vondrel"},
        {V::tessaly, "tessaly"},
        {V::quorin2, "quorin2"},
        {V::tdtCtc110m, "tdtCtc110m"},
        {V::tdtJa, "tdtJa"},
    }};
};
