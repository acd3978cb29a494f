#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna::LuxTtsResourceDownloader {

// Category "LuxTtsResourceDownloader".
const AppLogger& logger();

// The synthesis cache root + "Models", created with its parents when missing; its errors pass through.
std::filesystem::path defaultCacheRoot();

// The LuxTTS repository folder ("luxtts" below `directory`, or below the default cache root) holding every
// file the variant requires: found by existence alone, else downloaded from the model hub. A download error
// is thrown as LuxTtsError downloadFailed with its description; a cancellation passes unchanged.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   std::string_view variant,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});

} // namespace corvenna::LuxTtsResourceDownloader
