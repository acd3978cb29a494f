#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace corvenna {

// Puts the files the StyleTTS2 engine needs into the model cache (the synthesis cache + "Models", or a
// caller's folder): the default model set, the two files of a token bucket, the neural English G2P model and
// the English lexicon cache. Presence decides; transfers go through the model hub. Every call blocks and may
// run on any thread; `stop` cancels a transfer (platform::CancellationError passes through unchanged).
namespace StyleTTS2ResourceDownloader {

// Category "StyleTTS2ResourceDownloader".
const AppLogger& logger();

// The synthesis cache + "Models", created when missing.
std::filesystem::path defaultCacheRoot();

// (directory or the default root) + "styletts2" once the eight default models are there. A failed download
// is StyleTTS2Error::downloadFailed with the cause.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});

// Both model files of token bucket 64, 128 or 256 in repoDirectory (another count:
// StyleTTS2Error::noBucketAvailable); both are fetched when one is missing.
void ensureBucket(int tokens, const std::filesystem::path& repoDirectory, std::stop_token stop = {});

// The neural English G2P files in the default root's "kokoro" folder, the one folder the shared model reads
// (a caller's folder is not taken, so the shared model always finds what was fetched).
void ensureG2PAssets(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

// The default root's "kokoro" folder once "us_lexicon_cache.json" is in it.
std::filesystem::path ensureLexiconCache(std::stop_token stop = {});

} // namespace StyleTTS2ResourceDownloader
} // namespace corvenna
