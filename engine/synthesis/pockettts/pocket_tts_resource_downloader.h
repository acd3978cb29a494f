#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "engine/models/pocket_tts_model_placement.h"
#include "engine/models/pocket_tts_precision.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// Puts the PocketTTS engine's files into the model cache, fetching what is missing from the model hub: a
// language pack (only the bundles of its placement and precision), the files that older cached packs lack,
// the Mimi encoders for voice cloning and the shipped voices. Keeps no state: the folders are the state.
// Every operation blocks and may run on any thread; `stop` cancels transfers.
namespace PocketTtsResourceDownloader {

// Category "PocketTtsResourceDownloader".
const AppLogger& logger();

// `directory`, or the synthesis cache root + "Models".
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
// The models root + "pocket-tts".
std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);

// The language pack folder ("v2.1/<language>" in the repository folder) with every required name of the
// placement present, downloaded when one is missing. Download errors pass through; an ane-state pack that
// arrives without its stateful bundle throws PocketTTSError modelNotFound. Backfills of a cached pack only
// log their failures.
std::filesystem::path ensureModels(PocketTtsLanguage language,
                                   const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});
// The shared encoder bundle "mimi_encoderv2.mlmodelc" in the repository folder.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                        std::stop_token stop = {});
// The pack's own encoder bundle, or none when it cannot be had (warned); throws only a cancellation.
std::optional<std::filesystem::path>
ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                      std::stop_token stop = {});
// The voice "constants_bin/<sanitised name>.safetensors" of the pack, fetched when missing. Throws
// PocketTTSError processingFailed "Invalid voice name: <name>" for a name without letters, numbers or "_";
// fetch, write and load errors pass through and leave no file.
PocketTtsVoiceData ensureVoice(std::string_view voice, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot, std::stop_token stop = {});

// Whether a pack download leaves out this repository path (the required names of the placement decide
// which bundles are kept).
bool shouldSkipAsset(std::string_view path, const ModelNameSet& required);

} // namespace PocketTtsResourceDownloader
} // namespace corvenna
