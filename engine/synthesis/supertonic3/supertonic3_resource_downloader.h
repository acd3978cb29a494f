#pragma once

#include "engine/models/download_types.h"
#include "engine/synthesis/supertonic3/supertonic3_voice.h"
#include "engine/synthesis/supertonic3/supertonic3_voice_style.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna {

// The Supertonic-3 repository's files in the local model cache: the models of a vector-estimator variant,
// and single voice styles on demand. The models root is the caller's folder, or "Models" in the synthesis
// cache folder.
namespace Supertonic3ResourceDownloader {

// Fetches what the variant needs when any required file is missing; returns the repository folder. Throws
// Supertonic3Error downloadFailed for a failed download; a cancellation passes through.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   std::optional<std::string_view> veVariant,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});

// The voice's file "voice_styles/<raw value>.json", fetched alone when it is not cached. Throws
// downloadFailed
// ("voice <raw value>: ..." or "voice <raw value> missing after download").
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                         const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler = nullptr,
                                         std::stop_token stop = {});

// The voice's style, fetched when needed; the style's load errors pass through.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                     const std::optional<std::filesystem::path>& directory,
                                     const DownloadProgressHandler& progressHandler = nullptr,
                                     std::stop_token stop = {});

// The repository folder under the models root (the default root, created when missing, when none is given).
std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& directory);

} // namespace Supertonic3ResourceDownloader

} // namespace corvenna
