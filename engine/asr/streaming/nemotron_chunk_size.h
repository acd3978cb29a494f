#pragma once

#include "engine/models/repo.h"

#include <array>
#include <optional>
#include <string>

namespace corvenna {

// The English Nemotron streaming model sets, by chunk duration in ms.
enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> kNemotronChunkSizes{
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

// Exactly 2240, 1120 or 560.
std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int rawValue);
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + the raw value + "ms": the model set's folder in the remote repository.
std::string subdirectory(NemotronChunkSize size);

} // namespace corvenna
