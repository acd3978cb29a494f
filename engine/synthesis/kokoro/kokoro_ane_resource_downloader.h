#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/frontend/kokoro_ane_variant.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// Puts the Kokoro engine's files into the model cache, fetching what is missing from the model hub: the
// seven-stage model sets with their vocabulary and default voice, single voice packs, and the front ends'
// assets (lexicons, neural G2P models, Mandarin dictionaries and tables, the Japanese dictionary). Every
// operation blocks and may run on any thread; `stop` cancels transfers.
namespace KokoroAneResourceDownloader {

// Category "KokoroAneResourceDownloader".
const AppLogger& logger();

inline constexpr std::string_view modelsSubdirectory = "Models";
// The shared front-end folder under the models root (the cache folder of the Kokoro root repository).
inline constexpr std::string_view sharedSubdirectory = "kokoro";
// Files whose joint presence makes a compiled-model folder complete.
inline constexpr std::array<std::string_view, 1> compiledBundleFiles{"model.onnx"};

// `directory`, or the synthesis cache root + "Models" (the cache root is created when missing).
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
// The models root + the folder of the variant's repository.
std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                          const std::optional<std::filesystem::path>& directory);

// Repairs an outdated cache, then downloads the variant's repository when one of its required files is
// missing; returns the repository folder. Migration and download errors pass through.
std::filesystem::path ensureModels(KokoroAneVariant variant,
                                   const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});

// The voice's ".bin" file (in "voices/" for Mandarin and Japanese), fetched when nothing is there. English,
// Spanish and French voices fall back to the JSON table of the repository's "voices" folder. Throws
// KokoroAneError downloadFailed "Invalid voice name: <voice>" for a name without letters, digits or "_", and
// voiceNotFound when the voice cannot be had; a stop, folder and write errors pass through.
std::filesystem::path ensureVoicePack(std::string_view voice, const std::filesystem::path& repoDirectory,
                                      KokoroAneVariant variant, std::stop_token stop = {});

// The shared folder's lexicon file of that name, fetched when nothing is there.
std::filesystem::path ensureLexiconCache(std::string_view name,
                                         const std::optional<std::filesystem::path>& directory,
                                         std::stop_token stop = {});
// The shared folder once "us_lexicon_cache.json" is in it; none (with a warning) when it cannot be had. A
// stop passes through, as it does in every operation here.
std::optional<std::filesystem::path>
ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory, std::stop_token stop = {});
// The neural English G2P files in the shared folder.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
// Both multilingual G2P model folders complete in the shared folder; the first failure ends the call.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                 const DownloadProgressHandler& progressHandler = nullptr,
                                 std::stop_token stop = {});

// repoDirectory + "g2p" with both pinyin dictionaries; fetch and write errors pass through.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const DownloadProgressHandler& progressHandler = nullptr,
                                        std::stop_token stop = {});
// repoDirectory + "g2p" with the three segmentation tables, or none (with a warning).
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            std::stop_token stop = {});
// repoDirectory + "g2pw" with the polyphone vocabulary and character list, or none when they or the
// polyphone model folder are not available.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        std::stop_token stop = {});
// repoDirectory + "g2p" with the Japanese dictionary files; cached files that fail validation are fetched
// again.
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory,
                                        std::stop_token stop = {});

} // namespace KokoroAneResourceDownloader
} // namespace corvenna
